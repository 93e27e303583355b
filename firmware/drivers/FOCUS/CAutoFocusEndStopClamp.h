// The learning end-stop clamp of the position-sensing focus drivers: a
// target is held inside the bottom and top end stops, and a lens that stays
// off the position a first-order model of the drive predicts, while still,
// teaches the clamp where a stop really is (each stop once per arming).
// The drivers differ only in the rule's data.
#pragma once

#include "lumo/lumoTypes.h"

struct sApsEndStopClamp {
  float a, b, prevModel, lastErr, minErr, maxErr;
  i32 prevDrive, lastOut, prevOut;
  u16 settle, threshold, maxRetries, retryStep, retries, events;
  u8 learnBottom, learnTop, stable[2];
  i32 bottom, top, mode;
};

struct sApsEndStopClampRule {
  // The bottom learns only from an error below the model, the top only
  // from one above it.
  bool learnBySign;
  // The largest distance of a touched top (before its 2,560 margin) above
  // the bottom that is learned.
  i32 topSpanMax;
  // Mode 2's observation threshold and retry increment; whether it also
  // clears the event count.
  u16 mode2Threshold, mode2RetryStep;
  bool mode2ClearsEvents;
};

// The position-sensing family's rule, and the AD5842's.
extern sApsEndStopClampRule const kApsEndStopClampFamily;
extern sApsEndStopClampRule const kApsEndStopClampAD5842;

// Defaults: model a = 0.1367, b = 0.7267, threshold and retry increment 60,
// no retries, both stops armed at -25,600 and 115,200, mode 0.
sApsEndStopClamp ApsEndStopClampDefaults();
// One control cycle: `out` receives the target limited to the stops (the
// target itself in mode 0).
void ApsEndStopClampCompute(sApsEndStopClamp& c, sApsEndStopClampRule const& rule, i32 target, i32 drive, i32* out);
// A new mode; mode 2 re-arms both stops at -28,160 and 120,320.
void ApsEndStopClampModeSet(sApsEndStopClamp& c, sApsEndStopClampRule const& rule, i32 mode);

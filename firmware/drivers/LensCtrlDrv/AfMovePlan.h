// The focus move driver's arithmetic, kept apart from the driver so that it
// runs on tables: one soft-landing step (position and 16.16 fraction, and the
// delay before the next step), the settle time of a new move, how many frames
// a request needs before its position can be reported, and whether a request
// lands in the current frame. Positions are actuator codes; times are µs.
#pragma once

#include "lumo/lumoTypes.h"

// One direction's soft-landing and slew settings.
struct sAfSlewSettings {
  u16 vcmSoftLandingStepSize;
  u16 vcmSoftLandingLimit;
  u32 vcmSoftLandingDelay;
  u32 vcmSoftLandingStepDelay;
  u32 buffer;
  u16 slrStepSize;
  u16 slrLimit;
  u32 slrStepDelay;
  u8 stepControl;
  u8 maxStep;
  u8 rate;
};

// The move in progress. "infinity" moves toward lower positions, "macro"
// toward higher ones.
struct sAfMoveRecord {
  u16 start;
  u16 target;
  u16 restore;
  i16 difference;  // start - target
  sAfSlewSettings infinity;
  sAfSlewSettings macro;
  u8 slewRateControl;
  u32 nextPosition;
  u16 nextFraction;  // 16.16 fixed point below nextPosition
  u32 stepDelay;
  u8 multiStepDebug;
  u8 extraFrameDelay;
  u8 synchronous;
};

// The construction defaults of both directions and of the record.
void AfMoveRecordDefaults(sAfMoveRecord* m);

// What a step depends on besides the record.
struct sAfStepInputs {
  u16 current;             // the actuator's current position
  bool fastMove;           // this move goes at once
  bool ringingStepsAllowed;  // host option for quarter steps
  bool ringingEnabled;     // the actuator's ringing control
  u32 apsRunMode;
};

// One soft-landing step from the actuator's position (plus the record's
// fraction) toward the record's target. Moves of one or two codes go in
// quarter steps when stepping is enabled; longer ones go at once.
void AfGetNextMove(sAfMoveRecord const& m, sAfStepInputs const& in, u32* position, u16* fraction, u32* delay);

// What the first step of a new move depends on besides the step inputs.
struct sAfPrepareInputs {
  bool synchronous;
  bool standby;  // the actuator is in standby
  u32 settlingTime;
  u32 infinityToStandbyDelayNs;
  u32 standbyToInfinityDelayNs;
};

// Prepares the record for a move to its target: slew control on, the first
// step computed, and the settle time returned (also kept as the step delay).
u32 AfPrepareToMove(sAfMoveRecord* m, sAfStepInputs const& in, sAfPrepareInputs const& p);

// What the frame timing of one request depends on.
struct sAfTimingInputs {
  u32 settle;       // µs the move needs
  u32 periodUs;     // frame period (RVSYNC to RVSYNC)
  u32 imageHeight;  // rows of the processing window's output
  u32 windowPerMille;  // the focus window's extent as a fraction of the image, /1000
  bool synchronous;
  u32 focusMode;  // mode 4 counts one more frame
  bool inVerticalBlank;
  bool longMove;  // mode 4 with the target beyond the record's threshold
};

struct sAfTiming {
  u32 framesRemaining;  // the driver's frames-remaining counter
  u16 frames;           // frames the request waits before it lands
  u32 settle;           // the request's settle time
  u32 rowCorrection;    // µs of rows before the focus window's end
  u8 warning;           // bit 0: unexpected zero delay; bit 1: zero image height
};

sAfTiming AfFrameTiming(sAfTimingInputs const& in);

// Whether a new request lands in the frame it is made in.
bool AfLandsNow(sAfTiming const& t, u32 frameTimeUs, u32 requestAgeUs, u32 periodUs, bool frameStartBeforeLastUpdate,
                bool earlyLanding);

// Whether a queued request lands at this frame's update; its frames counter
// is counted down.
bool AfDelayedLands(u16* frames, u32 settle, u32 rowCorrection, u32 frameTimeUs, u32 requestAgeUs, u32 periodUs,
                    bool earlyLanding);

/*
 * Limits each focus target to two end stops and learns where they are. Each ApsEndStopClampCompute
 * call compares the previous output with a first-order model of the drive, and a steady error
 * during stillness moves a stop. ApsEndStopClampModeSet arms the learning; all state lives in the
 * caller's sApsEndStopClamp.
 */
#include "drivers/FOCUS/CAutoFocusEndStopClamp.h"

#include <math.h>

// The span is an i32, so this maximum excludes nothing.
sApsEndStopClampRule const kApsEndStopClampFamily = {true, 0x7FFFFFFF, 10, 10, false};
sApsEndStopClampRule const kApsEndStopClampAD5842 = {false, 104959, 60, 60, true};

sApsEndStopClamp ApsEndStopClampDefaults() {
  // The values are positional and must follow the field order of the struct.
  return sApsEndStopClamp{0.1367f, 0.7267f, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, 60, 0, 0, 1, 1, {0, 0}, -25600, 115200, 0};
}

void ApsEndStopClampCompute(sApsEndStopClamp& c, sApsEndStopClampRule const& rule, i32 target, i32 drive, i32* out) {
  if (c.mode == 0) {
    if (out != nullptr) *out = target;
    return;
  }
  i32 d = c.lastOut - c.prevOut;
  if (d < 0) d = -d;
  float model = c.b * c.prevModel + c.a * float(c.prevDrive + drive);
  float err = float(c.lastOut) - model;
  float w = 0;
  if (d <= 256) {
    // Settled: the error spread is observed from the 30th still cycle on.
    ++c.settle;
    if (c.settle == 30) c.minErr = c.maxErr = err;
    if (c.settle >= 31) {
      if (err < c.minErr) c.minErr = err;
      if (err > c.maxErr) c.maxErr = err;
      // With a threshold of 10 the error first counts on the 31st still cycle, with 60 on the
      // 61st.
      w = c.settle > c.threshold ? 1.0f : 0.0f;
    }
  } else {
    c.settle = 0;
    c.stable[0] = c.stable[1];
  }
  float e = err * w;
  c.stable[1] = fabsf(e) < 768.0f ? 1 : 0;
  float spread = fabsf(c.maxErr - c.minErr);
  if (c.stable[1] == 0 && spread < 512.0f) {
    // A stop touched: the lens rests where the model does not put it.
    i32 const x = c.lastOut - i32(e);
    if (c.lastOut < 12800 && (!rule.learnBySign || e < 0)) {
      // The stop is set 2,560 inside the modelled place: an output of -20,000 with an error of
      // -5,000 gives x = -15,000 and a bottom of -12,440.
      if (x >= -28159 && x < 23040 && c.learnBottom != 0) c.bottom = x + 2560, c.learnBottom = 0, ++c.events;
    } else if (c.lastOut > 38400 && (!rule.learnBySign || e > 0)) {
      i32 const span = x - c.bottom;
      if (span > 28160 && span <= rule.topSpanMax && c.learnTop != 0) c.top = x - 2560, c.learnTop = 0;
    }
  } else if (c.stable[1] == 0) {
    // Still moving: observe again, with a longer threshold, a few times.
    if (c.retries < c.maxRetries)
      c.settle = 29, ++c.retries, c.threshold = u16(c.retryStep + 30);
    else
      ++c.events;
  }
  c.lastErr = err;
  c.prevModel = model;
  c.prevDrive = drive;
  // Limiting comes after learning, so a stop learned in this cycle already bounds this output.
  i32 o = target < c.bottom ? c.bottom : (target > c.top ? c.top : target);
  c.prevOut = c.lastOut;
  c.lastOut = o;
  if (out != nullptr) *out = o;
}

void ApsEndStopClampModeSet(sApsEndStopClamp& c, sApsEndStopClampRule const& rule, i32 mode) {
  c.mode = mode;
  if (mode == 2) {
    c.threshold = rule.mode2Threshold, c.maxRetries = 100, c.retryStep = rule.mode2RetryStep, c.retries = 0;
    c.learnBottom = c.learnTop = 1;
    if (rule.mode2ClearsEvents) c.events = 0;
    c.top = 120320, c.bottom = -28160;
  } else if (mode == 0) {
    c.retries = 0;
  }
}

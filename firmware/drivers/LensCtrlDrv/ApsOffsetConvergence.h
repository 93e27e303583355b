// When the focus offset estimator has converged or run out of time: checked
// by the stability monitor after each of its samples. Kept apart from the
// driver so that it runs on tables; the driver applies the returned actions.
#pragma once

#include "lumo/lumoTypes.h"

struct sApsConvergenceState {
  u32 applicationsSinceCheck;
  float accum, accumAtCheck, largestChange;
  float gain;  // the estimator's integrator gain
  u32 convergenceCount;
  u32 timeoutCount, timeoutLimit;
  u8 offsetCalActive, switchOnFailure;
};

enum : u32 {
  kApsConvergenceApplications = 200,  // applications between two checks
};

enum eApsMonitorAction : u32 {
  kApsMonitorCalEnded = 1u << 0,    // converged: status cleared, offset estimated, monitor off
  kApsMonitorTimedOut = 1u << 1,    // the calibration stopped on its timeout
  kApsMonitorModeSwitch = 1u << 2,  // fall back to backup
  kApsMonitorSnapshot = 1u << 3,    // snapshot the start-up statistics
};

struct sApsMonitorResult {
  u32 actions;
  u32 statusOr;  // status bits to set
};

// One sample's convergence check and timeout count. motionHoldOff is the
// motion hold-off counter; validCount the actuator's sensor-valid count.
sApsMonitorResult ApsMonitorConvergenceStep(sApsConvergenceState* s, u32 motionHoldOff, i16 validCount);

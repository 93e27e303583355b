/*
 * Decides, one sample at a time, whether an estimate has settled in two stages or its time is up.
 * All memory is in the caller's state, which is changed in place, while the returned bits tell the
 * caller what to do. The convergence check runs before the timeout, so a calibration that ends in
 * a call cannot also time out in it.
 */
#include "drivers/LensCtrlDrv/ApsOffsetConvergence.h"

namespace {

// A coarse first convergence, then a finer one at a lower gain.
constexpr float kFirstThreshold = 5.0f, kLaterThreshold = 2.0f, kFineGain = 0.01f;
constexpr u32 kStatusTimeout = 0x4, kStatusTimeoutMotion = 0x8, kStatusConvergedOnce = 0x10;

}  // namespace

sApsMonitorResult ApsMonitorConvergenceStep(sApsConvergenceState* s, u32 motionHoldOff, i16 validCount) {
  sApsMonitorResult r{0, 0};
  // While the hold-off is nonzero a due check is postponed, not dropped, as the count is left
  // alone.
  if (s->applicationsSinceCheck >= kApsConvergenceApplications && motionHoldOff == 0) {
    float const threshold = s->convergenceCount == 0 ? kFirstThreshold : kLaterThreshold;
    if (s->largestChange < threshold) {
      // Ending takes two passes: one below 5, which lowers the gain, then one below 2. A failed
      // check between them does not undo the first.
      if (s->convergenceCount >= 1) {
        s->offsetCalActive = 0;
        s->switchOnFailure = 0;
        r.actions |= kApsMonitorCalEnded | kApsMonitorSnapshot;
      }
      ++s->convergenceCount;
      if (s->convergenceCount >= 1) s->gain = kFineGain;
    }
    s->applicationsSinceCheck = 0;
    s->largestChange = 0.0f;
    s->accumAtCheck = s->accum;
  }
  if (s->timeoutCount < s->timeoutLimit) {
    if (validCount == 1) ++s->timeoutCount;
    // Reached with equality only in the call that makes the last count, so the timeout is reported
    // once.
    if (s->timeoutCount == s->timeoutLimit && s->offsetCalActive != 0) {
      bool const switchOnFailure = s->switchOnFailure != 0;
      s->offsetCalActive = 0;
      s->switchOnFailure = 0;
      r.actions |= kApsMonitorTimedOut;
      if (s->convergenceCount == 0) {
        r.statusOr |= kStatusTimeout;
        if (motionHoldOff > 2) r.statusOr |= kStatusTimeoutMotion;
        if (switchOnFailure) r.actions |= kApsMonitorModeSwitch;
        r.actions |= kApsMonitorSnapshot;
      } else if (s->convergenceCount == 1) {
        r.statusOr |= kStatusConvergedOnce;
      }
    }
  }
  return r;
}

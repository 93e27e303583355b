// The offset estimator's convergence checks and its timeout, on tables.
#include <gtest/gtest.h>

#include "drivers/LensCtrlDrv/ApsOffsetConvergence.h"

namespace {

// Drives the convergence step from hand-set states, so that a check or a timeout is reached in a
// few calls. The start state has a calibration running at the coarse gain with its counters at
// zero; the cases set the counters they need, then compare the returned actions, the status bits
// and the state left behind. The limit of 4000 keeps the timeout out of the convergence cases,
// which make at most three calls.
sApsConvergenceState Active() {
  sApsConvergenceState s{};
  s.gain = 0.05f;
  s.timeoutLimit = 4000;
  s.offsetCalActive = 1;
  s.switchOnFailure = 1;
  return s;
}

// 200 applications whose accumulated offset moved by at most change.
void Apply(sApsConvergenceState* s, float change) {
  // Overwrites the count and the largest change rather than adding to them, so a refused check
  // leaves nothing behind for the next one.
  s->applicationsSinceCheck = kApsConvergenceApplications;
  s->largestChange = change;
  s->accum += change;
}

TEST(ApsOffsetConvergence, CoarseThenFineConvergenceEndsTheCalibration) {
  sApsConvergenceState s = Active();
  Apply(&s, 3.0f);  // inside the first check's 5
  sApsMonitorResult r = ApsMonitorConvergenceStep(&s, 0, 1);
  EXPECT_EQ(r.actions, 0u);
  EXPECT_EQ(s.convergenceCount, 1u);
  EXPECT_FLOAT_EQ(s.gain, 0.01f);
  EXPECT_EQ(s.applicationsSinceCheck, 0u);
  EXPECT_EQ(s.largestChange, 0.0f);
  // The reference moves up to the present sum, here 3, so the next check measures only what is
  // added after it.
  EXPECT_EQ(s.accumAtCheck, s.accum);
  Apply(&s, 3.0f);  // not inside the later checks' 2
  r = ApsMonitorConvergenceStep(&s, 0, 1);
  EXPECT_EQ(r.actions, 0u);
  EXPECT_EQ(s.convergenceCount, 1u);
  EXPECT_EQ(s.offsetCalActive, 1);
  Apply(&s, 1.0f);
  r = ApsMonitorConvergenceStep(&s, 0, 1);
  EXPECT_EQ(r.actions, kApsMonitorCalEnded | kApsMonitorSnapshot);
  EXPECT_EQ(r.statusOr, 0u);
  EXPECT_EQ(s.convergenceCount, 2u);
  EXPECT_EQ(s.offsetCalActive, 0);
  EXPECT_EQ(s.switchOnFailure, 0);
}

TEST(ApsOffsetConvergence, NoCheckWhileMovingOrTooFewApplications) {
  struct {
    char const* what;
    u32 applications, holdOff;
  } const cases[] = {{"motion hold-off", 200, 1}, {"199 applications", 199, 0}};
  for (auto const& c : cases) {
    sApsConvergenceState s = Active();
    s.applicationsSinceCheck = c.applications;
    // Well inside the first check's 5, so only the hold-off or the missing 200th application can
    // prevent the check.
    s.largestChange = 0.5f;
    ApsMonitorConvergenceStep(&s, c.holdOff, 1);
    EXPECT_EQ(s.convergenceCount, 0u) << c.what;
    EXPECT_EQ(s.applicationsSinceCheck, c.applications) << c.what;
    EXPECT_EQ(s.largestChange, 0.5f) << c.what;
  }
}

TEST(ApsOffsetConvergence, TimeoutStopsTheCalibrationWithItsStatus) {
  struct {
    char const* what;
    u32 convergences, holdOff;
    u8 active, switchOnFailure;
    // A hold-off of 3 adds 0x8 to the status while 2 does not; after one convergence the timeout
    // reports 0x10 and asks for neither a mode switch nor a snapshot.
    u32 wantActions, wantStatus;
  } const cases[] = {
      {"never converged", 0, 0, 1, 1, kApsMonitorTimedOut | kApsMonitorModeSwitch | kApsMonitorSnapshot, 0x4},
      {"never converged, moving", 0, 3, 1, 1, kApsMonitorTimedOut | kApsMonitorModeSwitch | kApsMonitorSnapshot,
       0x4 | 0x8},
      {"no switch on failure", 0, 2, 1, 0, kApsMonitorTimedOut | kApsMonitorSnapshot, 0x4},
      {"converged once", 1, 0, 1, 1, kApsMonitorTimedOut, 0x10},
      {"calibration already over", 2, 0, 0, 0, 0, 0},
  };
  for (auto const& c : cases) {
    sApsConvergenceState s = Active();
    // With a limit of 3 the third counted sample is the one that times out; the uncounted call
    // before it must not bring that forward.
    s.timeoutLimit = 3;
    s.convergenceCount = c.convergences;
    s.offsetCalActive = c.active;
    s.switchOnFailure = c.switchOnFailure;
    // Samples without a valid sensor reading do not count.
    EXPECT_EQ(ApsMonitorConvergenceStep(&s, c.holdOff, 0).actions, 0u) << c.what;
    EXPECT_EQ(ApsMonitorConvergenceStep(&s, c.holdOff, 1).actions, 0u) << c.what;
    EXPECT_EQ(ApsMonitorConvergenceStep(&s, c.holdOff, 1).actions, 0u) << c.what;
    sApsMonitorResult r = ApsMonitorConvergenceStep(&s, c.holdOff, 1);
    EXPECT_EQ(r.actions, c.wantActions) << c.what;
    EXPECT_EQ(r.statusOr, c.wantStatus) << c.what;
    EXPECT_EQ(s.offsetCalActive, 0) << c.what;
    // The timeout fires once.
    r = ApsMonitorConvergenceStep(&s, c.holdOff, 1);
    EXPECT_EQ(r.actions | r.statusOr, 0u) << c.what;
    // Four valid samples were given, yet the count stays at the limit, also for the calibration
    // that was already over.
    EXPECT_EQ(s.timeoutCount, 3u) << c.what;
  }
}

}  // namespace

// The focus move driver's steps, settle times, frame timing and landing, on
// tables.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/LensCtrlDrv/AfMovePlan.h"

namespace {

struct sPos {
  u32 position;
  u16 fraction;
  bool operator==(sPos const& o) const { return position == o.position && fraction == o.fraction; }
};

// Builds a move from the default record. The difference is start minus target, so it is positive
// toward infinity, the lower codes: 100 to 98 gives 2, and 100 to 101 gives -1.
sAfMoveRecord Move(u16 start, u16 target, u8 stepControl) {
  sAfMoveRecord m;
  AfMoveRecordDefaults(&m);
  m.start = start;
  m.target = target;
  m.difference = static_cast<i16>(start - target);
  m.infinity.stepControl = m.macro.stepControl = stepControl;
  return m;
}

// The inputs under which short moves are stepped: no fast move, ringing steps allowed, the
// actuator's ringing control on and run mode 0.
sAfStepInputs Stepping(u16 current) { return {current, false, true, true, 0}; }

// Runs a move as the driver does: prepare, then one step after each elapsed
// delay until the actuator stands on the target with no fraction left.
std::vector<sPos> RunMove(sAfMoveRecord m, sAfStepInputs in, std::vector<u32>* delays) {
  std::vector<sPos> steps;
  AfPrepareToMove(&m, in, {false, false, 25000, 0, 0});
  // The bound turns a plan that never reaches its target into a wrong list of steps instead of an
  // endless loop.
  for (int guard = 0; guard < 16; ++guard) {
    steps.push_back({m.nextPosition, m.nextFraction});
    // Only the whole code is fed back as the current position; the fraction reached so far stays
    // in the record.
    in.current = static_cast<u16>(m.nextPosition);
    // Both conditions are needed. Going down from 100 to 98, the step {98, 32768} already has the
    // target's code but still stands half a code above it.
    if (in.current == m.target && m.nextFraction == 0) break;
    u32 delay = 0;
    AfGetNextMove(m, in, &m.nextPosition, &m.nextFraction, &delay);
    if (delays != nullptr) delays->push_back(delay);
  }
  return steps;
}

TEST(AfMovePlan, ShortMovesGoInFourQuarterSteps) {
  std::vector<u32> delays;
  auto up = RunMove(Move(100, 101, 1), Stepping(100), &delays);
  EXPECT_EQ(up, (std::vector<sPos>{{100, 16384}, {100, 32768}, {100, 49152}, {101, 0}}));
  // trunc(3000 x 0.95 x 0.25), the infinity step delay, in both directions.
  EXPECT_EQ(delays, (std::vector<u32>{712, 712, 712}));
  auto down = RunMove(Move(100, 98, 1), Stepping(100), nullptr);
  // Two codes in four steps make half a code each: 99.5, 99, 98.5 and 98.
  EXPECT_EQ(down, (std::vector<sPos>{{99, 32768}, {99, 0}, {98, 32768}, {98, 0}}));
}

// Each case breaks one condition for stepping. Three codes is just past the two that the stepped
// case above still divides; the other short moves cover one code and differ only in a switch or
// the run mode.
TEST(AfMovePlan, MovesWithoutSteppingGoToTheTargetAtOnce) {
  struct {
    char const* what;
    u16 start, target;
    u8 stepControl;
    sAfStepInputs in;
  } const cases[] = {
      {"three codes", 100, 103, 1, Stepping(100)},
      {"long move down", 400, 10, 1, Stepping(400)},
      {"step control off", 100, 101, 0, Stepping(100)},
      {"closed-loop run mode", 100, 101, 1, {100, false, true, true, 1}},
      {"ringing steps not allowed", 100, 101, 1, {100, false, false, true, 2}},
      {"actuator ringing control off", 100, 101, 1, {100, false, true, false, 6}},
  };
  for (auto const& c : cases) {
    auto steps = RunMove(Move(c.start, c.target, c.stepControl), c.in, nullptr);
    // A single entry means that preparing the move already chose the target, so no step delay was
    // asked for.
    EXPECT_EQ(steps, (std::vector<sPos>{{c.target, 0}})) << c.what;
  }
}

TEST(AfMovePlan, StepDelayFollowsDirectionAndFastMove) {
  struct {
    char const* what;
    u16 current, target;
    bool fast;
    u32 wantDelay;
  } const cases[] = {
      {"toward infinity", 200, 100, false, 3000},
      {"toward macro", 100, 200, false, 1000},
      {"fast move takes the longer delay", 100, 200, true, 3000},
      {"already there", 150, 150, false, 16667},
  };
  for (auto const& c : cases) {
    sAfMoveRecord m = Move(c.current, c.target, 0);
    u32 position = 0, delay = 0;
    // Starts at a value no case expects, so the check fails if the call leaves the fraction
    // unwritten.
    u16 fraction = 1;
    AfGetNextMove(m, {c.current, c.fast, false, false, 0}, &position, &fraction, &delay);
    EXPECT_EQ(delay, c.wantDelay) << c.what;
    EXPECT_EQ(position, c.target) << c.what;
    EXPECT_EQ(fraction, 0) << c.what;
  }
}

// The inputs are, in order, synchronous, from standby, the settle time in microseconds, and the
// park and wake delays in nanoseconds. Hence 7000000 is expected back as 7000 and 4000000 as 4000.
// A lens already on the target settles for 25000 only if the move started elsewhere; with start
// and target equal the result is 0.
TEST(AfMovePlan, SettleTimeOfANewMove) {
  struct {
    char const* what;
    u16 start, current, target;
    sAfPrepareInputs p;
    u32 want;
  } const cases[] = {
      {"toward infinity", 300, 300, 100, {false, false, 25000, 0, 0}, 3000},
      {"toward macro", 100, 100, 300, {false, false, 25000, 0, 0}, 1000},
      // The lens got there on its own: wait for it to settle.
      {"already at a new target", 100, 300, 300, {false, false, 25000, 0, 0}, 25000},
      {"no move at all", 300, 300, 300, {false, false, 25000, 0, 0}, 0},
      {"synchronous park", 300, 300, 0, {true, false, 25000, 7000000, 0}, 7000},
      {"from standby", 0, 0, 300, {false, true, 25000, 0, 4000000}, 4000},
  };
  for (auto const& c : cases) {
    sAfMoveRecord m = Move(c.start, c.target, 0);
    // Preparing has to replace this stale value with the target, even when the lens does not need
    // to move.
    m.nextPosition = 77;  // left from an earlier move
    EXPECT_EQ(AfPrepareToMove(&m, Stepping(c.current), c.p), c.want) << c.what;
    EXPECT_EQ(m.stepDelay, c.want) << c.what;
    EXPECT_EQ(m.slewRateControl, 1) << c.what;
    EXPECT_EQ(m.nextPosition, c.target) << c.what;
  }
}

constexpr u32 kP = 33333;  // 30 frames a second

// A request in focus mode 0, neither synchronous, in blank nor a long move, with an image height
// of 1000 and a window figure of 500. The row correction is then 33333 x 500 / 1000, truncated to
// 16666.
sAfTimingInputs Timing(u32 settle) { return {settle, kP, 1000, 500, false, 0, false, false}; }

// A synchronous request and focus mode 4 each add one frame period to the settle time, 10000 +
// 33333 = 43333, while a long move keeps its 70000 and gets no row correction. A zero image height
// or frame period gives a row correction of 0, and only the missing height raises a warning.
TEST(AfMovePlan, FramesARequestWaits) {
  struct {
    char const* what;
    sAfTimingInputs in;
    u32 wantRemaining;
    u16 wantFrames;
    u32 wantSettle, wantRowCorrection;
    u8 wantWarning;
  } const cases[] = {
      {"no move", Timing(0), 0, 0, 0, 16666, 0},
      {"inside the window rows", Timing(10000), 2, 1, 10000, 16666, 0},
      {"inside the window rows in blank", {10000, kP, 1000, 500, false, 0, true, false}, 1, 0, 10000, 16666, 0},
      // 40 ms: one whole frame, and past the window's rows in the next.
      {"past the window rows in blank", {40000, kP, 1000, 500, false, 0, true, false}, 2, 1, 40000, 16666, 0},
      {"synchronous", {10000, kP, 1000, 500, true, 0, false, false}, 2, 1, 43333, 16666, 0},
      {"focus mode 4", {10000, kP, 1000, 500, false, 4, false, false}, 3, 2, 43333, 16666, 0},
      {"long move", {70000, kP, 1000, 500, false, 4, false, true}, 4, 2, 70000, 0, 0},
      {"long move without settle", {0, kP, 1000, 500, false, 4, false, true}, 2, 0, 0, 0, 1},
      {"no image height", {10000, kP, 0, 500, false, 0, false, false}, 2, 1, 10000, 0, 2},
      {"no frame period", {10000, 0, 1000, 500, false, 0, false, false}, 2, 1, 10000, 0, 0},
  };
  for (auto const& c : cases) {
    sAfTiming t = AfFrameTiming(c.in);
    EXPECT_EQ(t.framesRemaining, c.wantRemaining) << c.what;
    EXPECT_EQ(t.frames, c.wantFrames) << c.what;
    EXPECT_EQ(t.settle, c.wantSettle) << c.what;
    EXPECT_EQ(t.rowCorrection, c.wantRowCorrection) << c.what;
    EXPECT_EQ(t.warning, c.wantWarning) << c.what;
  }
}

TEST(AfMovePlan, ARequestLandsInItsFrameOnlyWhenItSettlesInTime) {
  // Settling for 10000 from 5000 into the frame ends at 15000, ahead of the row correction of
  // 16666.
  sAfTiming const quick = AfFrameTiming(Timing(10000));  // waits one frame
  sAfTiming const slow = AfFrameTiming(Timing(40000));
  struct {
    char const* what;
    sAfTiming t;
    u32 frameTime, age;
    // Two pairs of cases isolate the flags: turning early off stops the quick request from
    // landing, and startBeforeUpdate lets the slow one land at the same frame time of 30000. With
    // no frames to wait, a request lands even with early off.
    bool startBeforeUpdate, early, want;
  } const cases[] = {
      {"settles before the window is read", quick, 5000, 0, false, true, true},
      {"early landing off", quick, 5000, 0, false, false, false},
      {"too slow for this frame", slow, 30000, 0, false, true, false},
      {"frame time past the period", slow, 40000, 0, false, true, false},
      {"a frame's update still to come", slow, 30000, 0, true, true, true},
      {"no frames to wait", AfFrameTiming(Timing(0)), 30000, 0, false, false, true},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(AfLandsNow(c.t, c.frameTime, c.age, kP, c.startBeforeUpdate, c.early), c.want) << c.what;
  }
}

TEST(AfMovePlan, QueuedRequestsCountDownTheirFrames) {
  // Without early landing a request waiting three frames lands at the third
  // update.
  u16 frames = 3;
  std::vector<bool> landed;
  // Each call stands for one frame update and lowers the caller's counter through the pointer: 3,
  // 2, 1, 0. The request lands on the call that brings it to 0.
  for (int i = 0; i < 3; ++i) landed.push_back(AfDelayedLands(&frames, 80000, 0, 0, 0, kP, false));
  EXPECT_EQ(landed, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(frames, 0);
  // Early landing: old enough by two frames' reach.
  frames = 3;
  EXPECT_TRUE(AfDelayedLands(&frames, 80000, 0, 0, 33333, kP, true));
  // A request younger than the frame does not wrap into a landing.
  frames = 3;
  // In unsigned arithmetic 0 minus 30000 would be 4294937296, which would pass for a very old
  // request.
  EXPECT_FALSE(AfDelayedLands(&frames, 40000, 0, 30000, 0, 1000, true));
  // An update that does not land the request still uses up one of its frames.
  EXPECT_EQ(frames, 2);
}

}  // namespace

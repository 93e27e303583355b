// The one-shot's jitter direction search and step set-up as pure operations
// of the contrast core, on tables of frame rates and window scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "filters/AF/CAFAFE.h"

namespace {

using Frame = CAFAFE::sJitterFrame;

Frame FrameAt(u16 fps, u16 small, u16 medium, u16 large, u8 flag = 0) {
  Frame f;
  f.frameRate = u16(fps << 8);
  f.smallStep = small;
  f.mediumStep = medium;
  f.largeStep = large;
  f.flag = flag;
  return f;
}

struct StepCase {
  u16 fps;
  bool useBlur, fromTuning, direct;
  u8 flag;
  u16 small, medium, large;
  u16 stepMin, stepAfterDecrease, stepMax, stepDelta, stepSize;
};

// Coarse steps: 900 ms holds 10 frames at 30 fps (256/10 = 25), 5 at 15 fps
// (51, held to 256/10) and 17 at 60 fps (15); 500 ms with the blur metric
// holds 5 at 30 fps and 2 at 15 fps, held to 256/6 (42) or with flag 1 256/7
// (36).
TEST(JitterSearch, StepSetUpFromFrameTimeAndTuning) {
  StepCase const cases[] = {
      {30, false, false, false, 0, 4, 5, 10, 5, 10, 25, 2, 10},
      {15, false, false, false, 0, 4, 5, 10, 5, 10, 25, 2, 10},
      {60, false, false, false, 0, 4, 5, 10, 5, 10, 15, 2, 10},
      {30, false, false, false, 0, 8, 16, 32, 16, 32, 32, 5, 32},  // large above the coarse step
      {30, true, false, false, 0, 4, 5, 10, 5, 10, 42, 2, 10},
      {30, true, false, false, 1, 4, 5, 10, 5, 10, 36, 2, 10},
      {15, true, false, false, 1, 4, 5, 10, 5, 10, 36, 2, 10},
      {30, true, true, false, 0, 4, 5, 10, 4, 5, 25, 2, 5},  // from tuning: 900 ms, divisor 10
      {60, true, true, false, 0, 4, 13, 10, 4, 13, 15, 3, 13},
      {30, false, false, true, 0, 4, 5, 30, 10, 10, 10, 2, 10},
      {15, true, false, true, 0, 4, 5, 30, 10, 10, 10, 2, 10},
      // Tuning before direct; with direct stepDelta keeps the reset's 5.
      {30, false, true, true, 0, 4, 16, 30, 4, 16, 30, 5, 16},
      {0, false, false, false, 0, 4, 5, 10, 5, 10, 25, 2, 10},  // no frame rate: one frame
  };
  for (auto const& c : cases) {
    CAFAFE core;
    core.matrixParams.tensorStepFromTuning = c.fromTuning;
    core.peakPassed = 1;
    core.decreaseLimit = 7;
    core.InitAdaptiveStepSizeParams(FrameAt(c.fps, c.small, c.medium, c.large, c.flag), 0, c.useBlur, c.direct);
    SCOPED_TRACE(testing::Message() << c.fps << " fps blur " << c.useBlur << " tuning " << c.fromTuning << " direct "
                                    << c.direct << " flag " << int(c.flag));
    EXPECT_EQ(core.stepMin, c.stepMin);
    EXPECT_EQ(core.stepAfterDecrease, c.stepAfterDecrease);
    EXPECT_EQ(core.stepMax, c.stepMax);
    EXPECT_EQ(core.stepDelta, c.stepDelta);
    EXPECT_EQ(core.stepSize, c.stepSize);
    EXPECT_EQ(core.peakPassed, 0);
    EXPECT_EQ(core.decreaseLimit, 2);
  }
}

// Four windows, band-2 and band-3 scores of the three jitter samples each.
struct Jitter {
  u64 band2[3][4], band3[3][4];
};

// The rising and falling curves bend upwards (A0 + A2 > 2 A1): their
// curvature term warns on a jitter down, which shrinks the step (30 - 3)
// and so the margin to 81.
constexpr Jitter Rising = {{{100, 100, 100, 100}, {110, 110, 110, 110}, {121, 121, 121, 121}},
                           {{100, 100, 100, 100}, {110, 110, 110, 110}, {121, 121, 121, 121}}};
constexpr Jitter Falling = {{{121, 121, 121, 121}, {110, 110, 110, 110}, {100, 100, 100, 100}},
                            {{121, 121, 121, 121}, {110, 110, 110, 110}, {100, 100, 100, 100}}};
// Windows 0 and 1 fall, 2 and 3 rise.
constexpr Jitter Split = {{{120, 120, 100, 100}, {110, 110, 110, 110}, {100, 100, 120, 120}},
                          {{120, 120, 100, 100}, {110, 110, 110, 110}, {100, 100, 120, 120}}};
// Band 2 rises, band 3 falls.
constexpr Jitter Band3Falls = {{{100, 100, 100, 100}, {110, 110, 110, 110}, {121, 121, 121, 121}},
                               {{121, 121, 121, 121}, {110, 110, 110, 110}, {100, 100, 100, 100}}};

void Scores(CAFAFE& core, u64 const band2[4], u64 const band3[4]) {
  u64 bands[kAFBands][16] = {};
  u64 score[16] = {};
  u8 active[16] = {1, 1, 1, 1};
  u8 weights[16] = {1, 1, 1, 1};
  for (int w = 0; w < 4; ++w) {
    bands[2][w] = band2[w];
    bands[3][w] = band3[w];
    score[w] = band2[w];
  }
  core.SetFrameScores(score, active, weights, bands);
}

// Runs the four jitter frames from `start`: the lens stays for phases 0 and
// 1 and is at the jitter positions for phases 2 and 3 (tuning steps 8, 20,
// 30 at 30 fps: the jitter step is 20, the margin 3 x 30).
void RunJitter(CAFAFE& core, u16 start, Jitter const& j, u32 hint = 0) {
  Frame f = FrameAt(30, 8, 20, 30);
  f.lensPosition = start;
  core.oneShot = CAFAFE::kJitter;
  Scores(core, j.band2[0], j.band3[0]);
  core.GetScanDirectionFromFocusCurve(f, hint, true, false, false, false);
  ASSERT_EQ(core.jitterPhase, 1u);
  for (u32 k = 0; k < 3; ++k) {
    if (k > 0) f.lensPosition = core.jitterPositions[k - 1];
    Scores(core, j.band2[k], j.band3[k]);
    core.GetScanDirectionFromFocusCurve(f, hint, true, false, false, false);
    if (k < 2) {
      EXPECT_EQ(core.jitterDecided, 0);
      EXPECT_EQ(core.jitterTargetPosition, core.jitterPositions[k]);
    }
  }
  EXPECT_EQ(core.jitterDecided, 1);
  EXPECT_EQ(core.jitterPhase, 0u);
  EXPECT_EQ(core.oneShot, CAFAFE::kScan);
}

struct DecisionCase {
  char const* name;
  u16 start;
  Jitter const* scores;
  s16 scanDirection;
  u8 up, down, cont;
  u16 scanPos0, stepSize;
  bool giveUp;
};

TEST(JitterSearch, DirectionFromTheWindowVotes) {
  DecisionCase const cases[] = {
      // Up from 40 (positions 40, 60, 80).
      {"rising up: on from the jitter", 40, &Rising, 1, 0, 0, 1, 40, 30, false},
      {"falling up near the bottom: from 0", 40, &Falling, 1, 1, 0, 0, 0, 8, false},
      {"band 3 alone falling decides", 40, &Band3Falls, 1, 1, 0, 0, 0, 8, false},
      {"tie below the middle: up", 40, &Split, 1, 1, 0, 0, 0, 8, false},
      // Down from 150 (150, 130, 110).
      {"falling down: up from the last jitter position", 150, &Falling, 1, 0, 0, 0, 110, 8, false},
      {"rising down from high: give up values", 200, &Rising, -1, 0, 0, 1, 200, 27, true},
      {"falling down near the top: from 255", 230, &Falling, -1, 0, 1, 0, 255, 30, true},
      {"tie above the middle: down from 255", 200, &Split, -1, 0, 1, 0, 255, 30, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    CAFAFE core;
    RunJitter(core, c.start, *c.scores);
    EXPECT_EQ(core.scanDirection, c.scanDirection);
    EXPECT_EQ(core.jitterGoUp, c.up);
    EXPECT_EQ(core.jitterGoDown, c.down);
    EXPECT_EQ(core.jitterContinue, c.cont);
    EXPECT_EQ(core.scanPos[0], c.scanPos0);
    EXPECT_EQ(core.stepSize, c.stepSize);
    EXPECT_EQ(core.matrixParams.matrixModeConfig[0] == 50, c.giveUp);
    if (c.giveUp) {
      EXPECT_EQ(core.matrixParams.tensorHoldValue, 75);
      EXPECT_EQ(core.matrixParams.tensorThreshold, 20000.0f);
      EXPECT_EQ(core.matrixParams.tensorBestPosSelectMode, 2u);
    }
  }
  // Hinted up and rising into the top margin (160, 180, 200): reversed.
  CAFAFE top;
  RunJitter(top, 160, Rising, 1);
  EXPECT_EQ(top.jitterDirection, 1);
  EXPECT_EQ(top.scanDirection, -1);
  EXPECT_EQ(top.jitterGoDown, 1);
  EXPECT_EQ(top.jitterContinue, 0);
  EXPECT_EQ(top.scanPos[0], 255);
  // Hinted down and rising into the bottom margin (100, 80, 60): reversed.
  CAFAFE bottom;
  RunJitter(bottom, 100, Rising, 2);
  EXPECT_EQ(bottom.jitterDirection, -1);
  EXPECT_EQ(bottom.scanDirection, 1);
  EXPECT_EQ(bottom.jitterGoUp, 1);
  EXPECT_EQ(bottom.jitterContinue, 0);
  EXPECT_EQ(bottom.scanPos[0], 0);
}

TEST(JitterSearch, ContinuedScanTakesTheJitterSamples) {
  CAFAFE core;
  RunJitter(core, 40, Rising);
  EXPECT_EQ(core.scanPos[0], 40);
  EXPECT_EQ(core.scanPos[1], 60);
  EXPECT_EQ(core.scanPos[2], 80);
  EXPECT_EQ(core.scanPos[3], 110);
  EXPECT_EQ(core.curScanPositionIndex, 2);
  EXPECT_EQ(core.trackCount, 3u);
  EXPECT_EQ(core.continuedScan, 1);
  EXPECT_GT(core.band2Slope[0], 0);
  EXPECT_FLOAT_EQ(core.jitterVotes[1], 4);
  // The last sample's region scores are the pre-measurements.
  EXPECT_EQ(core.bandPreMeasurement[2], 121u);
  EXPECT_EQ(core.bandPreMeasurement[3], 121u);
  EXPECT_EQ(core.band3Previous, 121u);

  // A scan that starts afresh forgets the jitter's samples and step history.
  CAFAFE fresh;
  RunJitter(fresh, 40, Falling);
  ASSERT_EQ(fresh.jitterGoUp, 1);
  EXPECT_EQ(fresh.continuedScan, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(fresh.scanScore[k], 0u);
  EXPECT_EQ(fresh.preMeasurement, 0u);
  EXPECT_EQ(fresh.bandPreMeasurement[3], 0u);
  EXPECT_EQ(fresh.band3Previous, 0u);
  EXPECT_EQ(fresh.lastStepDelta, 20);
  EXPECT_EQ(fresh.prevStepDelta, 20);
  EXPECT_EQ(fresh.slope3, 0);
}

TEST(JitterSearch, WindowWeightsOfZeroDoNotVote) {
  // Three of four windows fall, but with weight 0: the rising one decides.
  Jitter j = Falling;
  for (int k = 0; k < 3; ++k) j.band2[k][3] = j.band3[k][3] = Rising.band2[k][3];
  CAFAFE core;
  float const w2[4] = {0, 0, 0, 1}, w3[4] = {0, 0, 0, 1};
  ASSERT_TRUE(core.SetOneShotJitterWinWeights(w2, w3, 4));
  RunJitter(core, 40, j);
  EXPECT_FLOAT_EQ(core.jitterVotes[0], 0);
  EXPECT_FLOAT_EQ(core.jitterVotes[1], 1);
  EXPECT_EQ(core.jitterContinue, 1);
  EXPECT_EQ(core.scanDirection, 1);

  // All weights 0: no vote, a tie, decided by the lens (80 is below 127).
  CAFAFE none;
  float const zero[4] = {0, 0, 0, 0};
  ASSERT_TRUE(none.SetOneShotJitterWinWeights(zero, zero, 4));
  RunJitter(none, 40, Falling);
  EXPECT_EQ(none.jitterContinue, 0);
  EXPECT_EQ(none.jitterGoUp, 1);
  EXPECT_EQ(none.scanPos[0], 0);
}

struct EndCase {
  char const* name;
  u16 lens;
  u32 hint;
  bool direct;
  u16 target;
  s16 scanDirection;
  u8 up, down;
  u16 scanPos0, stepSize;
};

// Decided on the first frame: a jitter that would leave the range, and a
// direct move (whose start 32 short of the target stays on the scale).
TEST(JitterSearch, RangeEndsAndDirectMoveDecideAtOnce) {
  EndCase const cases[] = {
      {"t < 0", 10, 2, false, 0, 1, 1, 0, 0, 8},
      {"t >= 255", 220, 1, false, 0, -1, 0, 1, 255, 30},
      {"t of 254 jitters", 214, 1, false, 0, 0, 0, 0, 0, 0},
      {"direct up", 100, 0, true, 200, 1, 1, 0, 168, 10},
      {"direct down", 100, 0, true, 10, -1, 0, 1, 42, 10},
      {"direct up near 0", 10, 0, true, 20, 1, 1, 0, 0, 10},
      {"direct down near 255", 250, 0, true, 240, -1, 0, 1, 255, 10},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    CAFAFE core;
    Frame f = FrameAt(30, 8, 20, 30);
    f.lensPosition = c.lens;
    f.targetPosition = c.target;
    core.oneShot = CAFAFE::kJitter;
    core.GetScanDirectionFromFocusCurve(f, c.hint, false, false, false, c.direct);
    if (c.scanDirection == 0) {
      EXPECT_EQ(core.jitterDecided, 0);
      EXPECT_EQ(core.jitterPhase, 1u);
      EXPECT_EQ(core.jitterPositions[1], 254);
      continue;
    }
    EXPECT_EQ(core.jitterDecided, 1);
    EXPECT_EQ(core.jitterPhase, 0u);
    EXPECT_EQ(core.oneShot, CAFAFE::kScan);
    EXPECT_EQ(core.scanDirection, c.scanDirection);
    EXPECT_EQ(core.jitterGoUp, c.up);
    EXPECT_EQ(core.jitterGoDown, c.down);
    EXPECT_EQ(core.scanPos[0], c.scanPos0);
    EXPECT_EQ(core.stepSize, c.stepSize);
    // Only a downward scan from the top without a direct move gives up.
    EXPECT_EQ(core.matrixParams.matrixModeConfig[0] == 50, !c.direct && c.down == 1);
  }
}

TEST(JitterSearch, PhaseAboveThreeDoesNothing) {
  CAFAFE core;
  core.jitterPhase = 4;
  core.scanPos[0] = 77;
  Frame f = FrameAt(30, 8, 20, 30);
  f.lensPosition = 10;
  core.GetScanDirectionFromFocusCurve(f, 0, false, false, false, true);
  EXPECT_EQ(core.jitterPhase, 4u);
  EXPECT_EQ(core.jitterDecided, 0);
  EXPECT_EQ(core.scanPos[0], 77);
  EXPECT_EQ(core.lensPosition, 10);
}


struct StepCurve {
  char const* name;
  u64 band2[6], band3[6];
  u32 n;
  u16 steps[6];
  u8 peakPassed;
};

// The scan's step over samples 20 positions apart (stepMin 10, after a
// decrease 40, max 60, delta 5, from 20): the first two samples have no
// slope and grow the step.
TEST(JitterSearch, StepSizeFollowsTheBandCurves) {
  StepCurve const cases[] = {
      {"accelerating climb grows", {100, 200, 400, 800, 1600}, {100, 200, 400, 800, 1600}, 5, {25, 30, 35, 40, 45}, 0},
      // Bending over the top warns and shrinks; the slope's zero crossing
      // grows again, the next warning shrinks.
      {"cap", {100, 400, 900, 1000, 850, 400}, {100, 400, 900, 1000, 850, 400}, 6, {25, 30, 35, 30, 35, 30}, 0},
      // Two falls without a warning take the step after a decrease.
      {"falls", {1600, 800, 400, 200}, {1600, 800, 400, 200}, 4, {25, 30, 30, 40}, 0},
      // Band 2 crosses, then band 3: two crossings mark the peak passed.
      {"crossings", {100, 400, 900, 300, 200}, {100, 400, 900, 1000, 850}, 5, {25, 30, 35, 40, 45}, 1},
      {"no band-3 score", {100, 200, 400}, {100, 0, 400}, 3, {25, 60, 60}, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    CAFAFE core;
    core.oneShot = CAFAFE::kScan;
    core.stepMin = 10;
    core.stepAfterDecrease = 40;
    core.stepMax = 60;
    core.stepDelta = 5;
    core.stepSize = 20;
    for (u32 i = 0; i < c.n; ++i) {
      core.scanPos[i] = u16(20 * i);
      core.scanBand2[i] = c.band2[i];
      core.scanBand3[i] = c.band3[i];
      s16 const h = core.GetStepSizeFromFocusCurve(i);
      EXPECT_EQ(core.stepSize, c.steps[i]) << "sample " << i;
      if (i > 0) {
        EXPECT_EQ(h, 20);
      }
    }
    EXPECT_EQ(core.peakPassed, c.peakPassed);
  }
}

}  // namespace

namespace {

// A one-shot driven frame by frame as the focus filter drives it: the
// frame's window band scores follow a curve peaking at `peak` (window 0's
// band 2 and band 3 and the frame score), the lens goes where the core asks.
struct DriveResult {
  std::vector<u16> lens;  // the lens position of each frame the core took
  u16 final = 0;
  bool done = false;
};

DriveResult Drive(CAFAFE& core, double peak, u16 start, CAFAFE::sSingleAFFlags const& flags, Frame words) {
  auto curve = [peak](u16 p) {
    double const d = (p - peak) / 50.0;
    return u64(100000 + 400000 * std::exp(-d * d));
  };
  DriveResult r;
  u8 active[16] = {1}, weights[16] = {1};
  u16 at = start;
  core.SetSingleAF(flags, words, 0);
  core.OneShotStart(at);
  for (int frame = 0; frame < 120 && core.oneShot != CAFAFE::kIdle; ++frame) {
    u64 perWindow[16] = {curve(at)}, bands[kAFBands][16] = {};
    bands[2][0] = curve(at);
    bands[3][0] = curve(at) / 2;
    core.SetFrameScores(perWindow, active, weights, bands);
    r.lens.push_back(at);
    u16 target = at;
    if (core.Step(curve(at), at, &target)) at = target;
    if (core.oneShot == CAFAFE::kDone) r.done = true;
  }
  r.final = at;
  return r;
}

Frame Words(u16 attempts) {
  Frame f = FrameAt(30, 10, 20, 30);
  f.attemptCount = attempts;
  return f;
}

}  // namespace

// The adaptive scan after the jitter: from the lens at 100 the jitter takes
// 100, 120 and 140 (up, away from the nearer end); a curve rising along it
// continues the scan from 140 upwards, in steps that follow the curve's
// shape, until the slope turns past the peak; one rising away from it turns
// the scan down from the jitter's last position. Either way the search ends
// near the peak.
TEST(SingleShotProcess, AdaptiveScanAfterTheJitter) {
  CAFAFE::sSingleAFFlags flags;
  flags.adaptiveScan = flags.jitterStart = true;
  struct Case {
    double peak;
    int direction;  // of the scan after the jitter
  } const cases[] = {{200, 1}, {40, -1}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.peak);
    CAFAFE core;
    DriveResult const r = Drive(core, c.peak, 100, flags, Words(9));
    ASSERT_TRUE(r.done) << "the search did not end";
    ASSERT_GE(r.lens.size(), 6u);
    EXPECT_EQ(std::vector<u16>(r.lens.begin(), r.lens.begin() + 4), (std::vector<u16>{100, 100, 120, 140}));
    EXPECT_EQ(core.jitterContinue, c.direction == 1 ? 1 : 0);
    EXPECT_EQ(core.scanDirection, c.direction);
    // The steps of the scan proper: not all one size.
    std::vector<int> steps;
    for (u32 i = 1; i + 1 < u32(core.lastValidIndex) && i < CAFAFE::kMaxPositions; ++i)
      steps.push_back(int(core.scanPos[i + 1]) - int(core.scanPos[i]));
    ASSERT_GE(steps.size(), 3u);
    EXPECT_NE(*std::min_element(steps.begin(), steps.end()), *std::max_element(steps.begin(), steps.end()));
    for (int s : steps) EXPECT_EQ(s > 0 ? 1 : s < 0 ? -1 : 0, c.direction) << "one way";
    EXPECT_NEAR(r.final, c.peak, 8);
    EXPECT_EQ(core.trackCount, u32(core.lastValidIndex)) << "one logged position a sample";
  }
}

// Below the restart limit (5) of attempts the adaptive scan starts at once
// from the list's first position (0) and steps up; without the tuning's
// steps in the frame words the scan takes the preset positions instead.
TEST(SingleShotProcess, DirectStartAndNoTuningSteps) {
  CAFAFE::sSingleAFFlags flags;
  flags.adaptiveScan = flags.jitterStart = true;
  {
    CAFAFE core;
    DriveResult const r = Drive(core, 150, 100, flags, Words(0));
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.lens[1], 0) << "the scan's first sample";
    EXPECT_EQ(core.jitterDecided, 0) << "no jitter";
    EXPECT_NEAR(r.final, 150, 8);
  }
  {
    CAFAFE core;
    Frame none = Words(9);
    none.smallStep = none.mediumStep = none.largeStep = 0;
    DriveResult const r = Drive(core, 150, 100, flags, none);
    ASSERT_TRUE(r.done);
    std::vector<u16> const defaults{0, 32, 64, 96, 128, 160, 192, 224, 255};
    for (u16 p : defaults) EXPECT_NE(std::find(r.lens.begin(), r.lens.end(), p), r.lens.end()) << p;
    EXPECT_FALSE(core.activeFlags.adaptiveScan);
  }
}

// The early-out ends a scan of the preset positions past the peak; with the
// cubic fit it never does: the scan runs to the last position.
TEST(SingleShotProcess, CubicFitScansToTheLastPosition) {
  for (bool cubic : {false, true}) {
    SCOPED_TRACE(cubic);
    CAFAFE core;
    u8 const bytes[4] = {1, 1, 2, 56};
    ASSERT_TRUE(core.SetEarlyOutParam(bytes));
    CAFAFE::sSingleAFFlags flags;
    flags.useCubrix = cubic;
    DriveResult const r = Drive(core, 60, 0, flags, Words(0));
    ASSERT_TRUE(r.done);
    EXPECT_EQ(core.scanPos[core.curScanPositionIndex], cubic ? 255 : 128) << "the last sample";
    EXPECT_NEAR(r.final, 60, 8);
  }
}

// The single-AF region's kind from the mode, the window weights (all 16,
// by statistics window, active or not) and the windows' roles.
TEST(SingleShotProcess, RegionKind) {
  struct Case {
    u16 focusMode;
    u32 weighted;  // windows 0 .. weighted-1 carry a weight
    bool secondary;
    int slave;
    u32 kind;
  } const cases[] = {
      {1, 16, false, -1, 1}, {1, 15, false, -1, 0}, {1, 16, true, -1, 2},
      {0, 16, false, -1, 0}, {0, 16, true, -1, 2},  {1, 16, false, 2, 0},
  };
  for (Case const& c : cases) {
    CAFAFE core;
    core.focusMode = c.focusMode;
    core.SetWindowRoles(false, 0xFFFF, c.secondary, 3, 0);
    core.SetSlaveWindowID(c.slave);
    u64 perWindow[16] = {};
    u8 active[16] = {1, 1}, weights[16] = {};  // two active windows; the weights of all 16
    for (u32 w = 0; w < c.weighted; ++w) weights[w] = 1;
    core.SetFrameScores(perWindow, active, weights, nullptr);
    EXPECT_EQ(core.GetSingleAFRoiType(), c.kind) << c.focusMode << " " << c.weighted << " " << c.secondary;
    EXPECT_EQ(core.singleAFRoiType, c.kind);
  }
}

// Peak tracking with the adaptive steps as pure operations of the contrast
// core: the step-size rules on tables of slopes and flags, the sweep's
// window votes, the search on a focus curve, and the refusal without the
// tuning steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "filters/AF/CAFAFE.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

using Frame = CAFAFE::sJitterFrame;

// Tuning steps 8, 12, 20 at 30 fps: stepMin 12, stepAfterDecrease 20,
// stepMax 25 (the coarse step), stepDelta 2.
Frame Words(u16 fps = 30, u16 small = 8, u16 medium = 12, u16 large = 20) {
  Frame f;
  f.frameRate = u16(fps << 8);
  f.smallStep = small;
  f.mediumStep = medium;
  f.largeStep = large;
  return f;
}

// A core with its track tables.
struct TrackCore : CAFAFE {
  std::vector<u64> tables = std::vector<u64>(u32(kAFBands) * kHillMax * 16);
  TrackCore() {
    u64* band[kAFBands];
    for (u32 b = 0; b < kAFBands; ++b) band[b] = tables.data() + b * u32(kHillMax) * 16;
    AttachTrackTables(band);
  }
};

CAFAFE::sPeakTrackingFlags Adaptive(bool on = true) {
  CAFAFE::sPeakTrackingFlags t;
  t.useBands = true;
  t.adaptiveStep = on;
  return t;
}

// Four windows with their band-2 and band-3 scores; the score is their
// band-2 sum.
u64 Windows(CAFAFE& core, u64 const band2[4], u64 const band3[4]) {
  u64 bands[kAFBands][16] = {};
  u64 score[16] = {};
  u8 active[16] = {1, 1, 1, 1};
  u8 weights[16] = {1, 1, 1, 1};
  u64 sum = 0;
  for (int w = 0; w < 4; ++w) {
    bands[2][w] = band2[w];
    bands[3][w] = band3[w];
    score[w] = band2[w];
    sum += band2[w];
  }
  core.SetFrameScores(score, active, weights, bands);
  return sum;
}

// Each window with the same scores.
u64 Scores(CAFAFE& core, u64 band2, u64 band3) {
  u64 const a[4] = {band2, band2, band2, band2}, b[4] = {band3, band3, band3, band3};
  return Windows(core, a, b);
}

// A focus curve: band 2 wide, band 3 narrower, both over a floor.
struct Curve {
  double peak;
  u64 Band(u16 p, double width) const {
    double const d = (p - peak) / width;
    return u64(20000 + 200000 * std::exp(-0.5 * d * d));
  }
  u64 band2(u16 p) const { return Band(p, 45); }
  u64 band3(u16 p) const { return Band(p, 30); }
};

struct Track {
  u16 final = 0;
  unsigned frames = 0;
  std::vector<u16> positions;     // the lens at each frame
  std::vector<u32> searchSteps;   // ptStep after each search frame
  bool endedByMove = false;
};

Track RunTrack(CAFAFE& core, Curve const& c, u16 start, u32 direction, CAFAFE::sPeakTrackingFlags flags,
               Frame words, unsigned limit = 120) {
  Track t;
  u16 at = start;
  core.PeakTrackingStart(at, direction, 3);
  for (; t.frames < limit && core.peakTracking != CAFAFE::kPtIdle; ++t.frames) {
    t.positions.push_back(at);
    words.lensPosition = at;
    core.SetPeakTrackingAF(flags, words);
    u64 const score = Scores(core, c.band2(at), c.band3(at));
    bool const searching = core.peakTracking == CAFAFE::kPtSearch;
    u16 target = at;
    if (core.PeakTrackingStep(score, at, &target)) at = target;
    if (searching) {
      t.searchSteps.push_back(core.ptStep);
      if (core.peakTracking == CAFAFE::kPtMove) t.endedByMove = true;
    }
  }
  t.final = at;
  EXPECT_EQ(core.peakTracking, CAFAFE::kPtIdle) << "the track did not end";
  return t;
}

// The step bounds of Words() in the core.
void Bounds(CAFAFE& core) {
  core.stepMin = 12;
  core.stepAfterDecrease = 20;
  core.stepMax = 25;
  core.stepDelta = 2;
  core.decreaseLimit = 2;
}

}  // namespace

// The search's step from the slopes and flags of the frame: a band-3 score
// of 0 (the frame's or the previous) takes the largest step; a zero
// crossing grows it; a curvature warning shrinks it (not below stepMin);
// then the band-3 slope: rising while shrinking shrinks, falling counts and
// at the limit takes stepAfterDecrease, else it grows. An undefined slope
// grows; the step is not held to the bounds afterwards.
TEST(PeakTrackingAdaptive, StepSizeRules) {
  double const nan = NAN;
  struct Case {
    char const* name;
    u64 band3, previous;
    u8 crossing, warning, shrinking;
    double slope3;
    u16 stepIn, countIn;
    u16 step, count;
    u8 shrinkingOut;
  } const cases[] = {
      {"no band-3 score", 0, 100, 1, 1, 1, -1, 16, 1, 25, 0, 0},
      {"no previous score", 100, 0, 0, 0, 1, 0.1, 16, 1, 25, 0, 0},
      {"zero crossing grows", 100, 110, 1, 1, 1, -1, 16, 0, 18, 1, 0},
      {"zero crossing at the top", 100, 110, 1, 0, 0, -1, 24, 0, 25, 1, 0},
      {"curvature shrinks", 100, 90, 0, 1, 0, 0.1, 20, 1, 18, 0, 1},
      {"curvature not below stepMin", 100, 90, 0, 1, 0, 0.1, 13, 1, 12, 0, 1},
      {"rising while shrinking", 100, 90, 0, 0, 1, 0.1, 20, 1, 18, 0, 1},
      {"rising grows", 100, 90, 0, 0, 0, 0.1, 20, 1, 22, 0, 0},
      {"falling counts", 100, 110, 0, 0, 0, -0.1, 16, 0, 16, 1, 0},
      {"falling shrinks while shrinking", 100, 110, 0, 0, 1, -0.1, 16, 0, 14, 1, 1},
      {"falling at the limit", 100, 110, 0, 0, 1, -0.1, 16, 1, 20, 2, 0},
      {"undefined slope grows", 100, 100, 0, 0, 1, nan, 16, 1, 18, 0, 0},
      {"not clamped afterwards", 100, 110, 0, 0, 0, -0.1, 40, 0, 40, 1, 0},
  };
  for (Case const& k : cases) {
    TrackCore core;
    Bounds(core);
    core.ptFrameBand[3] = k.band3;
    core.bandPreMeasurement[3] = k.previous;
    core.bandPeakMeasurement[3] = 500;
    core.slopeZeroCrossing = k.crossing;
    core.curvatureWarning = k.warning;
    core.stepShrinking = k.shrinking;
    core.slope3 = k.slope3;
    core.stepSize = k.stepIn;
    core.decreaseCount = k.countIn;
    core.GetPeakTrackingStepSizeFromFocusCurve(7);
    EXPECT_EQ(core.stepSize, k.step) << k.name;
    EXPECT_EQ(core.decreaseCount, k.count) << k.name;
    EXPECT_EQ(core.stepShrinking, k.shrinkingOut) << k.name;
    EXPECT_EQ(core.peakPassed, 0) << k.name;
    EXPECT_EQ(core.band3Current, k.band3) << k.name;
    EXPECT_EQ(core.band3Previous, k.previous) << k.name;
    EXPECT_EQ(core.band3Max, 500u) << k.name;
  }
}

// Two zero crossings in a row pass the peak; one does not, and a frame
// between them without one restarts the count.
TEST(PeakTrackingAdaptive, TwoZeroCrossingsPassThePeak) {
  TrackCore core;
  Bounds(core);
  core.ptFrameBand[3] = 100;
  core.bandPreMeasurement[3] = 120;
  core.stepSize = 16;
  core.slopeZeroCrossing = 1;
  core.GetPeakTrackingStepSizeFromFocusCurve(0);
  EXPECT_EQ(core.peakPassed, 0);
  core.slopeZeroCrossing = 0;
  core.slope3 = 0.2;
  core.GetPeakTrackingStepSizeFromFocusCurve(0);  // grows, the count restarts
  EXPECT_EQ(core.decreaseCount, 0);
  core.slopeZeroCrossing = 1;
  core.GetPeakTrackingStepSizeFromFocusCurve(0);
  EXPECT_EQ(core.peakPassed, 0);
  core.GetPeakTrackingStepSizeFromFocusCurve(0);
  EXPECT_EQ(core.peakPassed, 1);
  EXPECT_EQ(core.stepSize, 24) << "16 + 2 (crossing) + 2 (rise) + 2 + 2";
  EXPECT_EQ(core.band3Difference, -20);
}

namespace {

// Runs one sweep of an adaptive track from `start` upwards with the
// windows' bands per sample; returns the state after the third sample.
using Sample = u64[4];
struct SweepCase {
  char const* name;
  Sample band2[3], band3[3];
  u32 state;
};

u32 Sweep(CAFAFE& core, u16 start, Sample const band2[3], Sample const band3[3], Frame words = Words()) {
  core.PeakTrackingStart(start, 1, 3);
  u16 at = start, target = 0;
  words.lensPosition = at;
  core.SetPeakTrackingAF(Adaptive(), words);
  core.PeakTrackingStep(Windows(core, band2[0], band3[0]), at, &target);  // the sweep starts
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(core.peakTracking, CAFAFE::kPtSweep);
    EXPECT_EQ(target, start + k * core.ptStep);
    at = target;
    core.PeakTrackingStep(Windows(core, band2[k], band3[k]), at, &target);
  }
  return core.peakTracking;
}

}  // namespace

// The sweep steps by stepAfterDecrease from the tuning (20) and decides at
// its third sample on the windows' slope votes: rising in a band goes on,
// falling in a band turns round, a tie sweeps again from the last sample.
// The first two samples decide nothing however much the score changes.
TEST(PeakTrackingAdaptive, SweepVotesDecideOnwardsOrReverse) {
#define SAME(a, b, c) {{a, a, a, a}, {b, b, b, b}, {c, c, c, c}}
  // Windows 0 and 1 rise, 2 and 3 fall.
#define SPLIT {{100, 100, 200, 200}, {150, 150, 150, 150}, {200, 200, 100, 100}}
  SweepCase const cases[] = {
      {"rising", SAME(100, 150, 200), SAME(100, 150, 200), CAFAFE::kPtOnwards},
      {"falling", SAME(200, 150, 100), SAME(200, 150, 100), CAFAFE::kPtReverse},
      {"band 3 rises alone", SPLIT, SAME(100, 110, 120), CAFAFE::kPtOnwards},
      {"band 3 falls alone", SPLIT, SAME(120, 110, 100), CAFAFE::kPtReverse},
      {"band 2 rises, band 3 falls: rising is tested first", SAME(100, 110, 120), SAME(120, 110, 100),
       CAFAFE::kPtOnwards},
      {"flat: a slope of 0 votes rising", SAME(100, 100, 100), SAME(100, 100, 100), CAFAFE::kPtOnwards},
      {"split votes: a tie", SPLIT, SPLIT, CAFAFE::kPtResweep},
  };
#undef SAME
#undef SPLIT
  for (SweepCase const& k : cases) {
    TrackCore core;
    EXPECT_EQ(Sweep(core, 100, k.band2, k.band3), k.state) << k.name;
    EXPECT_EQ(core.ptStep, 20u) << k.name;
    if (k.state == CAFAFE::kPtOnwards) {
      EXPECT_EQ(core.ptBest, 140) << k.name;
      EXPECT_EQ(core.jitterSampleCount, 3) << k.name;
    }
    if (k.state == CAFAFE::kPtReverse) {
      EXPECT_EQ(core.ptDirection, -1) << k.name;
      EXPECT_EQ(core.ptReversals, 1) << k.name;
      EXPECT_EQ(core.ptBest, 140) << k.name;
    }
    if (k.state == CAFAFE::kPtResweep) {
      EXPECT_EQ(core.ptSweepCount, 1) << k.name;
    }
  }
  // A sweep takes stepMin (12) with the small peak-tracking step, unless
  // the frame rate is 240 fps or more.
  Sample const flat[3] = {{100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 100, 100}};
  TrackCore small;
  small.matrixParams.tensorPeakTrackSmallStep = 1;
  Sweep(small, 100, flat, flat);
  EXPECT_EQ(small.ptStep, 12u);
  TrackCore fast;
  fast.matrixParams.tensorPeakTrackSmallStep = 1;
  Sweep(fast, 100, flat, flat, Words(240));
  EXPECT_EQ(fast.ptStep, fast.stepAfterDecrease);
}

// After three reversals a sweep returns to the reference through state 5
// at its next sample, whatever the votes: the move keeps the reference.
TEST(PeakTrackingAdaptive, ThreeReversalsReturnToTheReference) {
  TrackCore core;
  core.positionScorePos = 60;
  u64 const falling[3] = {200, 150, 100};
  u16 target = 0;
  core.PeakTrackingStart(100, 1, 3);
  Frame w = Words();
  core.SetPeakTrackingAF(Adaptive(), w);
  u16 at = 100;
  unsigned frames = 0;
  while (core.peakTracking != CAFAFE::kPtBackFromSweep && frames++ < 40) {
    int const k = core.peakTracking == CAFAFE::kPtSweep ? core.jitterSampleIndex : 0;
    core.PeakTrackingStep(Scores(core, falling[k], falling[k]), at, &target);
    at = target;
  }
  ASSERT_EQ(core.peakTracking, CAFAFE::kPtBackFromSweep);
  EXPECT_EQ(core.ptReversals, 3);
  EXPECT_EQ(core.ptMoveTarget, 60);
  while (core.peakTracking != CAFAFE::kPtIdle && frames++ < 60) {
    core.PeakTrackingStep(Scores(core, 500, 500), at, &target);
    at = target;
  }
  EXPECT_EQ(at, 60);
  EXPECT_EQ(core.positionScorePos, 60);
  EXPECT_EQ(core.positionScore, 0u) << "a return decided in the sweep keeps the old reference";
}

// The search's start: the histories restart at the search's first
// position with undefined slopes (no zero crossing, no curvature warning),
// the step comes from the step rules with the counter 0, and the sweep's
// samples start the tracking history.
TEST(PeakTrackingAdaptive, SearchStartRestartsTheHistories) {
  TrackCore core;
  Sample const rising[3] = {{100, 100, 100, 100}, {150, 150, 150, 150}, {200, 200, 200, 200}};
  ASSERT_EQ(Sweep(core, 100, rising, rising), CAFAFE::kPtOnwards);
  core.slope2 = core.slope3 = 0.5;
  u16 target = 0;
  core.PeakTrackingStep(Scores(core, 200, 200), 140, &target);
  EXPECT_EQ(core.peakTracking, CAFAFE::kPtSearch);
  EXPECT_EQ(core.ptSearchStepCount, 1u);
  EXPECT_EQ(core.hillTrackCount, 3u);
  EXPECT_EQ(core.posHist[0], 0);
  EXPECT_EQ(core.posHist[1], 0);
  EXPECT_EQ(core.posHist[2], 140);
  EXPECT_EQ(core.lastStepDelta, 140);
  EXPECT_EQ(core.prevStepDelta, 0);
  EXPECT_TRUE(std::isnan(core.slope2));
  EXPECT_TRUE(std::isnan(core.slope3));
  EXPECT_TRUE(std::isnan(core.prevSlope3)) << "the slopes become the previous ones after the frame";
  EXPECT_EQ(core.slopeZeroCrossing, 0);
  EXPECT_EQ(core.curvatureWarning, 0);
  // The sweep started at stepSize 20 (the large step); the undefined slope grows it.
  EXPECT_EQ(core.ptStep, 22u);
  EXPECT_EQ(target, 162);
}

// An adaptive track on a focus curve from either side: the sweep finds
// the way, the search steps vary with the curve, stop only once past the
// peak with more than four samples, and the lens ends near the peak with
// the reference taken there.
TEST(PeakTrackingAdaptive, SearchEndsPastThePeakOnACurve) {
  struct Case {
    double peak;
    u16 start;
    u32 direction;
  } const cases[] = {{150, 60, 0}, {90, 200, 0}, {170, 40, 2}, {120, 100, 0}};
  for (Case const& k : cases) {
    TrackCore core;
    Curve const c{k.peak};
    Track const t = RunTrack(core, c, k.start, k.direction, Adaptive(), Words());
    EXPECT_TRUE(core.ptAdaptive);
    EXPECT_NEAR(t.final, k.peak, 8) << "peak " << k.peak << " from " << k.start;
    EXPECT_EQ(core.positionScorePos, t.final);
    EXPECT_LT(t.frames, 50u) << "peak " << k.peak << " from " << k.start;
    EXPECT_TRUE(t.endedByMove) << "peak " << k.peak << " from " << k.start;
    EXPECT_GE(core.hillTrackCount, 5u) << "the peak test needs more than four samples";
    // The samples either side of the final position: the search passed it.
    u16 lo = 255, hi = 0;
    for (u32 i = 0; i < core.hillTrackCount; ++i) {
      lo = std::min(lo, core.hillPos[i]);
      hi = std::max(hi, core.hillPos[i]);
    }
    EXPECT_LT(lo, t.final);
    EXPECT_GT(hi, t.final);
  }
}

// The adaptive search's step follows the curve: it grows on the climb and
// shrinks or turns near the top, unlike the fixed search step.
TEST(PeakTrackingAdaptive, SearchStepFollowsTheCurve) {
  TrackCore core;
  Curve const c{200};
  Track const t = RunTrack(core, c, 30, 1, Adaptive(), Words());
  ASSERT_GE(t.searchSteps.size(), 3u);
  u32 lo = 255, hi = 0;
  for (u32 s : t.searchSteps) {
    lo = std::min(lo, s);
    hi = std::max(hi, s);
    EXPECT_GE(s, core.stepMin);
    EXPECT_LE(s, core.stepMax);
  }
  EXPECT_LT(lo, hi) << "the step changed along the search";
  EXPECT_NEAR(t.final, 200, 8);
}

// Without the tuning steps in the frame words the adaptive track is
// refused, once in the log, and runs frame for frame as a track without
// the flag.
TEST(PeakTrackingAdaptive, RefusedWithoutTuningSteps) {
  fwtest::HeapOnTestMemory(1 << 20);
  CLogger* logger = fwtest::NewLogCapture();
  Curve const c{140};
  for (u16 missing = 0; missing < 3; ++missing) {
    Frame w = Words();
    (missing == 0 ? w.smallStep : missing == 1 ? w.mediumStep : w.largeStep) = 0;
    TrackCore off, refused;
    Track const a = RunTrack(off, c, 70, 0, Adaptive(false), w);
    fwtest::LogText().clear();
    Track const b = RunTrack(refused, c, 70, 0, Adaptive(true), w);
    EXPECT_FALSE(refused.ptAdaptive);
    EXPECT_EQ(a.positions, b.positions) << "missing step " << missing;
    EXPECT_EQ(a.final, b.final);
    std::string const& log = fwtest::LogText();
    EXPECT_NE(log.find("no tuning steps"), std::string::npos) << log;
    // A second track of the same core logs nothing more.
    fwtest::LogText().clear();
    RunTrack(refused, c, 70, 0, Adaptive(true), w);
    EXPECT_EQ(fwtest::LogText().find("no tuning steps"), std::string::npos);
  }
  // A core without track tables refuses the adaptive steps as well.
  fwtest::LogText().clear();
  CAFAFE off, bare;
  Track const a = RunTrack(off, c, 70, 0, Adaptive(false), Words());
  Track const b = RunTrack(bare, c, 70, 0, Adaptive(true), Words());
  EXPECT_FALSE(bare.ptAdaptive);
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_NE(fwtest::LogText().find("no track tables"), std::string::npos) << fwtest::LogText();
  delete logger;
}

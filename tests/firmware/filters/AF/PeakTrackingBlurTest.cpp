// Peak tracking on the blur metric as pure operations of the contrast core:
// the sweep's stale frames and B0 rules, the blur step of the search, the
// adaptive search on a blur curve, and the end estimate over the blur
// objects' tile history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "filters/AF/CAFAFE.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

using Frame = CAFAFE::sJitterFrame;

void HeapUp() {
  static bool up = false;
  if (!up) fwtest::HeapOnTestMemory(8u << 20);
  up = true;
}

// A core with its blur tables and track tables; the blur output has
// object 0 active with four tiles.
struct BlurTrackCore : CAFAFE {
  std::vector<u64> tables = std::vector<u64>(u32(kAFBands) * kHillMax * 16);
  sBlurMOutput b{};
  explicit BlurTrackCore(bool blurTables = true) {
    HeapUp();
    if (blurTables) {
      EXPECT_TRUE(AllocateBlurMHistory());
    }
    u64* band[kAFBands];
    for (u32 k = 0; k < kAFBands; ++k) band[k] = tables.data() + k * u32(kHillMax) * 16;
    AttachTrackTables(band);
    Object(0, 4);
    SetBlurMStats(&b);
  }
  void Object(u32 o, double tiles) {
    b.sets[0].object[o].tileCount = tiles;
    b.sets[0].object[o].scale = 1;
    b.sets[0].active[o] = 1;
  }
  // The frame's blur output: metrics 0 and 1 of every tile at `sharp`,
  // metrics 2 and 3 in range, taken with the lens at `seen`.
  void Blur(double sharp, u16 seen) {
    for (u32 j = 0; j < kBlurMTiles; ++j)
      for (u32 m = 0; m < kBlurMMetrics; ++m)
        for (u32 o = 0; o < kBlurMObjects; ++o)
          b.tiles[j][m][o] = m < 2 ? float(sharp) : (m == 2 ? 0.5f : 0.6f);
    b.lensPosition = seen;
    ProcessBlurMTileStats();
  }
};

// Tuning steps 8, 12, 20 at 30 fps (with the blur budget: stepMin 12,
// stepAfterDecrease 20, stepMax 42).
Frame Words(u16 at) {
  Frame f;
  f.lensPosition = at;
  f.smallStep = 8;
  f.mediumStep = 12;
  f.largeStep = 20;
  return f;
}

CAFAFE::sPeakTrackingFlags Flags(bool adaptive, bool blur = true) {
  CAFAFE::sPeakTrackingFlags t;
  t.useBands = true;
  t.adaptiveStep = adaptive;
  t.useBlur = blur;
  return t;
}

// One frame of a track with the lens at `at`, B0 = `sharp` seen at `seen`,
// the contrast score `score`; returns the lens for the next frame.
u16 Frame1(BlurTrackCore& core, CAFAFE::sPeakTrackingFlags f, u16 at, double sharp, u64 score, u16 seen) {
  // Four windows whose band-2 and band-3 scores rise along the whole
  // range: their early-out never stops a search.
  u64 bands[kAFBands][16] = {}, perWindow[16] = {};
  u8 active[16] = {1, 1, 1, 1}, weights[16] = {1, 1, 1, 1};
  for (u32 w = 0; w < 4; ++w) perWindow[w] = bands[2][w] = bands[3][w] = 1000 + 100 * u64(at);
  core.SetFrameScores(perWindow, active, weights, bands);
  core.Blur(sharp, seen);
  core.SetPeakTrackingAF(f, Words(at));
  u16 target = at;
  return core.PeakTrackingStep(score, at, &target) ? target : at;
}

// A frame of the blur output taken with the lens elsewhere is no sweep
// sample: the index, the sweep's extremes, the previous measurements and
// the target stay; the next frame from the lens takes the sample.
TEST(PeakTrackingBlur, StaleFrameIsSkippedInTheSweep) {
  BlurTrackCore core;
  auto const f = Flags(false);
  core.PeakTrackingStart(100, 1, 3);
  u16 at = Frame1(core, f, 100, 2.0, 1000, 100);  // the sweep is planned
  ASSERT_EQ(core.peakTracking, CAFAFE::kPtSweep);
  at = Frame1(core, f, at, 2.0, 1000, 100);  // sample 0
  ASSERT_EQ(core.jitterSampleIndex, 1);
  EXPECT_EQ(at, 113);
  double const pre = core.blurPreMeasurement[0];
  u16 const next = Frame1(core, f, at, 1.0, 5000, 100);  // B0 of 1.0 from the lens at 100
  EXPECT_EQ(next, 113);
  EXPECT_EQ(core.jitterSampleIndex, 1);
  EXPECT_EQ(core.peakTracking, CAFAFE::kPtSweep) << "a fall of B0 by half would reverse";
  EXPECT_EQ(core.sweepMinBlur[0], 2.0);
  EXPECT_EQ(core.preMeasurement, 1000u);
  EXPECT_EQ(core.blurPreMeasurement[0], pre);
  at = Frame1(core, f, at, 2.0, 1000, 113);
  EXPECT_EQ(core.jitterSampleIndex, 2);
  EXPECT_EQ(at, 126);
}

// Without the adaptive steps, on a flat contrast score, B0 decides: a fall
// of more than 4 percent below the sweep's maximum reverses, a rise of more
// than 4 percent above its minimum at the sweep's end goes onwards; 4
// percent either way is none. Without the blur metric the same frames
// only sweep again.
TEST(PeakTrackingBlur, NonAdaptiveSweepReversesAndGoesOnByB0) {
  struct Case {
    char const* name;
    bool blur;
    double b0[3];  // at 100, 113, 126
    u32 state;
    int direction;
    u16 best;
  } const cases[] = {
      {"B0 falls 5 percent", true, {20, 19, 19}, CAFAFE::kPtReverse, -1, 113},
      {"B0 falls 4 percent", true, {25, 24, 24}, CAFAFE::kPtResweep, 1, 126},
      {"B0 rises 5 percent", true, {20, 20.5, 21}, CAFAFE::kPtOnwards, 1, 126},
      {"B0 rises 4 percent", true, {25, 25.5, 26}, CAFAFE::kPtResweep, 1, 126},
      {"the minimum is B0's", true, {20.5, 20, 21}, CAFAFE::kPtOnwards, 1, 126},
      {"no blur: a fall", false, {20, 19, 19}, CAFAFE::kPtResweep, 1, 126},
      {"no blur: a rise", false, {20, 20.5, 21}, CAFAFE::kPtResweep, 1, 126},
  };
  for (Case const& k : cases) {
    BlurTrackCore core;
    auto const f = Flags(false, k.blur);
    core.PeakTrackingStart(100, 1, 3);
    u16 at = Frame1(core, f, 100, k.b0[0], 1000, 100);
    for (int s = 0; s < 3 && core.peakTracking == CAFAFE::kPtSweep; ++s) {
      ASSERT_EQ(at, 100 + 13 * s) << k.name;
      at = Frame1(core, f, at, k.b0[s], 1000, at);
    }
    EXPECT_EQ(core.peakTracking, k.state) << k.name;
    EXPECT_EQ(core.ptDirection, k.direction) << k.name;
    EXPECT_EQ(core.ptBest, k.best) << k.name;
    if (k.blur) {
      EXPECT_EQ(core.sweepMaxBlur[0], std::max(k.b0[0], std::max(k.b0[1], k.b0[2]))) << k.name;
    }
  }
  // The onwards search starts its history with the sweep's samples and its
  // blur peak is the sweep maximum's.
  BlurTrackCore core;
  auto const f = Flags(false);
  core.PeakTrackingStart(100, 1, 3);
  u16 at = Frame1(core, f, 100, 20, 1000, 100);
  double const b0[3] = {20, 20.5, 21};
  for (double v : b0) at = Frame1(core, f, at, v, 1000, at);
  ASSERT_EQ(core.peakTracking, CAFAFE::kPtOnwards);
  Frame1(core, f, at, 21, 1000, at);
  EXPECT_EQ(core.peakTracking, CAFAFE::kPtSearch);
  ASSERT_EQ(core.hillTrackCount, 3u);
  EXPECT_EQ(core.hillBlur[0][1], 20.5);
  EXPECT_EQ(core.blurTileHistory[0][1 * CAFAFE::kBlurHistoryStride + 4 * 3], 20.5) << "object 0's fourth tile";
  EXPECT_EQ(core.blurPeakMeasurement[0], 21);
}

// Without the adaptive steps the search's peak is B0's: a B0 above the
// blur peak is the new peak, one 4 percent or more below it ends the
// search, less goes on; the flat contrast score decides nothing.
TEST(PeakTrackingBlur, NonAdaptiveSearchPeakIsB0s) {
  struct Case {
    char const* name;
    double b0;
    u32 state;
    double peak;
  } const cases[] = {
      {"B0 above the peak", 26, CAFAFE::kPtSearch, 26},
      {"B0 4 percent below", 24, CAFAFE::kPtMove, 25},
      {"B0 3 percent below", 24.25, CAFAFE::kPtSearch, 25},
  };
  for (Case const& k : cases) {
    BlurTrackCore core;
    auto const f = Flags(false);
    core.PeakTrackingStart(100, 1, 3);
    u16 at = Frame1(core, f, 100, 24, 1000, 100);
    double const b0[3] = {24, 24.5, 25};
    for (double v : b0) at = Frame1(core, f, at, v, 1000, at);
    ASSERT_EQ(core.peakTracking, CAFAFE::kPtOnwards) << k.name;
    at = Frame1(core, f, at, 25, 1000, at);
    ASSERT_EQ(core.peakTracking, CAFAFE::kPtSearch) << k.name;
    ASSERT_EQ(core.blurPeakMeasurement[0], 25) << k.name;
    Frame1(core, f, at, k.b0, 1000, at);
    EXPECT_EQ(core.peakTracking, k.state) << k.name;
    EXPECT_EQ(core.blurPeakMeasurement[0], k.peak) << k.name;
  }
}

// The track's blur step: the one-shot's blur validity and rules without
// sample-index conditions, held to stepMin .. stepMax, and from i = 4 the
// average with min(distance to the predicted zero, stepMax).
TEST(PeakTrackingBlur, StepRules) {
  double const nan = NAN;
  struct Case {
    char const* name;
    double b0, b2, b3, preB2, preB3;
    u8 crossing, warning;
    u16 stepIn;
    u32 i;
    s16 direction;
    double zero;
    u16 step;
  } const cases[] = {
      {"in range grows", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 16, 0, 1, 0, 18},
      {"B0 of 0", 0.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 16, 0, 1, 0, 42},
      {"B2 not a number", 2.0, nan, 0.6, 0.5, 0.6, 0, 0, 16, 0, 1, 0, 42},
      {"previous B2 of 0", 2.0, 0.5, 0.6, 0.0, 0.6, 0, 0, 16, 0, 1, 0, 42},
      {"B3 of 0.75", 2.0, 0.5, 0.75, 0.5, 0.6, 0, 0, 16, 0, 1, 0, 42},
      {"previous B3 of 0.8", 2.0, 0.5, 0.6, 0.5, 0.8, 0, 0, 16, 0, 1, 0, 42},
      {"crossing at sample 0 grows", 2.0, 0.5, 0.6, 0.5, 0.6, 1, 1, 16, 0, 1, 0, 18},
      {"warning at sample 0 shrinks", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 1, 16, 0, 1, 0, 14},
      {"held up to stepMin", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 5, 0, 1, 0, 12},
      {"zero ahead before sample 4", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 16, 3, 1, 130, 18},
      {"zero 30 ahead: min(30, 42)", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 16, 4, 1, 130, 24},
      {"zero 60 ahead: min(60, 42)", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 16, 4, 1, 160, 30},
      {"zero 10 ahead", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 16, 4, 1, 110, 14},
      {"zero behind", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 16, 4, 1, 90, 18},
      {"zero ahead going down", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 16, 4, -1, 90, 14},
      {"zero within one position", 2.0, 0.5, 0.6, 0.5, 0.6, 0, 0, 16, 4, -1, 99.5, 12},
      {"B2 negative: no prediction", 2.0, -0.1, 0.6, 0.5, 0.6, 0, 0, 16, 4, 1, 110, 42},
  };
  for (Case const& k : cases) {
    BlurTrackCore core;
    core.stepMin = 12;
    core.stepAfterDecrease = 20;
    core.stepMax = 42;
    core.stepDelta = 2;
    core.decreaseLimit = 2;
    double const frame[4] = {k.b0, 2.0, k.b2, k.b3}, pre[4] = {1.9, 1.9, k.preB2, k.preB3};
    memcpy(core.ptFrameBlur, frame, sizeof frame);
    memcpy(core.blurPreMeasurement, pre, sizeof pre);
    core.blurPeakMeasurement[0] = 3.0;
    core.blurZeroCrossing = k.crossing;
    core.blurCurvatureWarning = k.warning;
    core.slope3 = 0.01;
    core.blurStepSize = k.stepIn;
    core.posHist[2] = 100;
    core.scanDirection = k.direction;
    core.blurPredictedZero = k.zero;
    core.GetPeakTrackingStepSizeFromBlurMSharpnessCurve(k.i);
    EXPECT_EQ(core.blurStepSize, k.step) << k.name;
    EXPECT_EQ(core.blurB0Max, 3.0) << k.name;
  }
}

// The adaptive search on a blur curve peaked at 150, the contrast score
// following B0 as the filter scores it: the sweep's tile votes go onwards,
// the search steps on the blur curves, every third frame's output lags at
// the lens's previous position and is skipped, and the search ends on the
// blur stop test past the peak with more than four samples.
TEST(PeakTrackingBlur, AdaptiveSearchEndsOnTheBlurStopTest) {
  for (bool lag : {false, true}) {
    SCOPED_TRACE(lag);
    BlurTrackCore core;
    auto const f = Flags(true);
    auto sharp = [](u16 p) {
      double const d = (p - 150) / 40.0;
      return 0.2 + 2.0 * std::exp(-d * d);
    };
    core.PeakTrackingStart(70, 1, 3);
    u16 at = 70, before = 70;
    u32 stale = 0, searchFrames = 0;
    bool endedInSearch = false, stopTest = false;
    u32 samplesAtEnd = 0;
    for (u32 n = 0; n < 120 && core.peakTracking != CAFAFE::kPtIdle; ++n) {
      bool const late = lag && n % 3 == 2 && at != before;
      u16 const seen = late ? before : at;
      u32 const state = core.peakTracking, samples = core.hillTrackCount;
      u32 const index = u32(core.jitterSampleIndex);
      u16 const next = Frame1(core, f, at, sharp(seen), u64(sharp(seen) * 1048576), seen);
      if (late && (state == CAFAFE::kPtSweep || state == CAFAFE::kPtSearch)) {
        stale++;
        EXPECT_EQ(core.hillTrackCount, samples);
        EXPECT_EQ(u32(core.jitterSampleIndex), index);
        EXPECT_EQ(core.peakTracking, state);
      }
      if (state == CAFAFE::kPtSearch) {
        searchFrames++;
        EXPECT_GE(core.ptStep, core.stepMin);
        if (core.peakTracking == CAFAFE::kPtMove) {
          endedInSearch = true;
          samplesAtEnd = core.hillTrackCount;
          stopTest = core.blurZeroCrossing != 0 || core.PtBlurEarlyOut();
        }
      }
      before = at;
      at = next;
    }
    EXPECT_EQ(core.peakTracking, CAFAFE::kPtIdle) << "the track did not end";
    EXPECT_TRUE(endedInSearch);
    EXPECT_TRUE(stopTest);
    EXPECT_GT(samplesAtEnd, 4u);
    EXPECT_GT(searchFrames, 2u);
    EXPECT_EQ(stale > 0, lag);
    EXPECT_EQ(core.stepMax, 42) << "the blur budget's steps";
    // Every history position is a frame seen at its own lens position.
    for (u32 k = 0; k < core.hillTrackCount; ++k)
      EXPECT_NEAR(core.hillBlur[0][k], sharp(core.hillPos[k]), 1e-6) << k;
    // Soon past the peak, not at the end of the range.
    EXPECT_LT(*std::max_element(core.hillPos, core.hillPos + core.hillTrackCount), 210);
    EXPECT_NEAR(at, 150, 12);
    u16 const blurEnd = core.PtBlurEstimate();
    EXPECT_NEAR(blurEnd, 150, 8);
  }
}

// The end estimate over the tile history: object 0's or object 2's alone;
// for object 1, whose estimate the blur estimator always marks as its own
// default, the mean (truncated) with object 0's.
TEST(PeakTrackingBlur, EstimateMeansObjectsOneAndZero) {
  BlurTrackCore core;
  for (u32 o = 0; o < 3; ++o) core.Object(o, 4);
  core.ProcessBlurMTileStats();
  double const peak[3] = {140, 100, 100};  // objects 1 and 2 alike
  core.hillTrackCount = 9;
  for (u32 i = 0; i < 9; ++i) {
    core.hillPos[i] = u16(60 + 20 * i);
    for (u32 o = 0; o < 3; ++o)
      for (u32 j = 0; j < 4; ++j)
        for (u32 m = 0; m < kBlurMMetrics; ++m) {
          double const d = (core.hillPos[i] - peak[o]) / 40.0;
          double const v = m < 2 ? 0.2 + 2.0 * std::exp(-d * d) : (m == 2 ? 0.5 : 0.6);
          core.blurTileHistory[m][i * CAFAFE::kBlurHistoryStride + o + 4 * j] = v;
        }
  }
  core.ptBest = 77;
  core.blurColumn = 0;
  u16 const e0 = core.PtBlurEstimate();
  core.blurColumn = 2;
  u16 const e2 = core.PtBlurEstimate();
  EXPECT_NEAR(e0, 140, 6);
  EXPECT_NEAR(e2, 100, 6);
  core.blurColumn = 1;
  EXPECT_EQ(core.PtBlurEstimate(), u16((float(e2) + float(e0)) / 2));
}

// Without the blur tables a blur track logs it once and keeps no tiles:
// no tile votes and no estimate, while its B0 rules stand.
TEST(PeakTrackingBlur, WithoutTablesLogsOnceAndKeepsNoTiles) {
  HeapUp();
  CLogger* logger = fwtest::NewLogCapture();
  BlurTrackCore core(false);
  for (int track = 0; track < 2; ++track) {
    fwtest::LogText().clear();
    core.PeakTrackingStart(100, 1, 3);
    u16 at = Frame1(core, Flags(false), 100, 20, 1000, 100);
    double const b0[2] = {20, 19};
    for (double v : b0) at = Frame1(core, Flags(false), at, v, 1000, at);
    EXPECT_EQ(core.peakTracking, CAFAFE::kPtReverse) << track;
    bool const logged = fwtest::LogText().find("no blur tables") != std::string::npos;
    EXPECT_EQ(logged, track == 0) << fwtest::LogText();
  }
  bool rising = true, falling = true;
  core.PtSweepBlurVotes(2, &rising, &falling);
  EXPECT_FALSE(rising || falling) << "no tiles vote: a tie";
  core.ptBest = 77;
  core.hillTrackCount = 3;
  EXPECT_EQ(core.PtBlurEstimate(), 77);
  EXPECT_FALSE(core.PtBlurEarlyOut());
  delete logger;
}

}  // namespace

// The focus hint's reference bands from seven frames of window scores and
// values (and three blur-metric series), its window weights, the tuning
// chosen from the focus-now request, the attempt count, the frame rate,
// the camera and the platform, and its three scene-change detectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "filters/AF/AFFocusHint.h"

namespace {

sAFHintWindow Window(std::initializer_list<u64> scores, std::initializer_list<float> values) {
  sAFHintWindow w;
  std::memset(&w, 0, sizeof w);
  std::copy(scores.begin(), scores.end(), w.scoreHistory);
  std::copy(values.begin(), values.end(), w.valueHistory);
  return w;
}

// A spread history gets mean -/+ 3.25 deviations; seven equal entries
// collapse to the fallback (85 % of the mean) and the mean; a deviation
// too large for the mean (mean / deviation below 3.25) takes the fallback
// lower bound too.
TEST(FocusHintBands, MeanAndDeviationOrTheFallback) {
  sAFHintTuning const t;
  sAFHintWindow w[3] = {
      Window({1000, 1010, 990, 1000, 1020, 980, 1000}, {10, 10.1f, 9.9f, 10, 10.2f, 9.8f, 10}),
      Window({5000, 5000, 5000, 5000, 5000, 5000, 5000}, {2, 2, 2, 2, 2, 2, 2}),
      Window({100, 300, 100, 300, 100, 300, 100}, {1, 3, 1, 3, 1, 3, 1}),
  };
  ASSERT_TRUE(SetAcceptableFocusBands(w, 3, true, t));
  // Window 0: mean 1000, deviation sqrt(1000 / 6) = 12 (truncated).
  EXPECT_EQ(w[0].scoreMean7, 1000u);
  EXPECT_EQ(w[0].scoreStd7, 12u);
  EXPECT_EQ(w[0].scoreLower, 961u);  // 1000 - 3.25 x 12
  EXPECT_EQ(w[0].scoreUpper, 1039u);
  EXPECT_NEAR(w[0].valueLower, 10 - 3.25 * std::sqrt(0.1 / 6), 1e-4);
  EXPECT_NEAR(w[0].valueUpper, 10 + 3.25 * std::sqrt(0.1 / 6), 1e-4);
  EXPECT_EQ(w[1].scoreLower, 4250u);
  EXPECT_EQ(w[1].scoreUpper, 5000u);
  EXPECT_FLOAT_EQ(w[1].valueLower, 1.7f);
  EXPECT_FLOAT_EQ(w[1].valueUpper, 2.0f);
  // Window 2: mean 185 (integer), deviation 106: 185 / 106 = 1 < 3.25.
  EXPECT_EQ(w[2].scoreLower, 185u * 85 / 100);
  EXPECT_EQ(w[2].scoreUpper, u64(185 + 3.25 * 106));
  EXPECT_NEAR(w[2].valueLower, (13.0 / 7) * 0.85, 1e-5);
  for (auto const& x : w) EXPECT_EQ(x.windowWeight, 1u);
}

// The 15-window layout weighs the centre window (7) eight times a corner;
// a window 15 has no place in it and is refused with its band untouched.
TEST(FocusHintBands, FifteenWindowWeights) {
  EXPECT_EQ(HintWindowWeight(7), 8 * HintWindowWeight(0));
  EXPECT_EQ(HintWindowWeight(14), 2u);
  EXPECT_EQ(HintWindowWeight(15), 0u);
  sAFHintWindow w[16];
  for (auto& x : w) x = Window({100, 100, 100, 100, 100, 100, 100}, {1, 1, 1, 1, 1, 1, 1});
  w[15].scoreLower = 77;
  EXPECT_FALSE(SetAcceptableFocusBands(w, 16, false, sAFHintTuning{}));
  EXPECT_EQ(w[7].windowWeight, 16u);
  EXPECT_FLOAT_EQ(w[7].jitterWeightsA, 16.0f);
  EXPECT_EQ(w[15].scoreLower, 77u);
  EXPECT_FALSE(SetAcceptableFocusBands(w, 17, true, sAFHintTuning{})) << "more than 16 windows";
  EXPECT_FALSE(SetAcceptableFocusBands(nullptr, 1, true, sAFHintTuning{}));
}

// Version 3's blur bands: the first series mean -/+ blurBandLow/High
// deviations (even below 0); the other two mean - blurBandLow2 deviations,
// or mean x fallback where that would be negative; the score bands as
// version 1's.
TEST(FocusHintBands, BlurSeriesBands) {
  sAFHintTuning t;
  t.blurBandLow = t.blurBandHigh = 2.0;
  t.blurBandLow2 = t.blurBandHigh2 = 9.0;
  t.blurBandFallback = 0.7;
  sAFHintWindow w = Window({1000, 1010, 990, 1000, 1020, 980, 1000}, {1, 1, 1, 1, 1, 1, 1});
  double const spread[7] = {10, 12, 8, 10, 14, 6, 10};  // mean 10, deviation sqrt(40 / 6)
  for (u32 i = 0; i < 7; ++i) {
    w.blurHistory[0][i] = spread[i] - 9;
    w.blurHistory[1][i] = spread[i];
    w.blurHistory[2][i] = 100 + spread[i];
  }
  ASSERT_TRUE(SetAcceptableFocusBandsV3(&w, 1, true, t));
  double const sd = std::sqrt(40.0 / 6);
  EXPECT_NEAR(w.blurStd7[0], sd, 1e-9);
  EXPECT_NEAR(w.blurLower[0], 1 - 2 * sd, 1e-9) << "no fallback for the first series";
  EXPECT_NEAR(w.blurUpper[0], 1 + 2 * sd, 1e-9);
  EXPECT_NEAR(w.blurLower[1], 10 * 0.7, 1e-9) << "10 - 9 deviations is negative";
  EXPECT_NEAR(w.blurUpper[1], 10 + 9 * sd, 1e-9);
  EXPECT_NEAR(w.blurLower[2], 110 - 9 * sd, 1e-9);
  EXPECT_EQ(w.scoreLower, 961u);
  // Window 15 of the 15-window layout is refused with its blur bands too.
  sAFHintWindow ws[16] = {};
  ws[15].blurLower[0] = 5;
  EXPECT_FALSE(SetAcceptableFocusBandsV3(ws, 16, false, t));
  EXPECT_EQ(ws[15].blurLower[0], 5);
}

// The tuning's rows, by request kind, defocus, wait byte, frame rate,
// attempt count, platform and channel.
TEST(FocusHintTuning, RowsByRequestRateAndPlatform) {
  struct Case {
    char const* name;
    u32 kind, attempts;
    double fps;
    bool wait, defocus;
    u32 platform, channel;
    u64 band, fallback;
    float stableRatio, stablePct;
    u32 trigger, deferral, captureMode, warmUp;
    float motion, angle;
  };
  Case const cases[] = {
      {"no request", 0, 0, 30, false, false, 0, 0, 300, 85, 0.666f, 7, 5, 1, 1, 7, 0.02f, 0.088f},
      {"no request, defocus", 0, 0, 30, false, true, 0, 0, 300, 85, 0.666f, 7, 5, 15, 1, 7, 0.02f, 0.088f},
      {"defocus at 240 fps", 1, 4, 240, true, true, 0, 0, 300, 85, 0.666f, 7, 30, 15, 1, 7, 0.02f, 0.088f},
      {"defocus, no wait", 2, 4, 30, false, true, 0, 0, 300, 85, 0.666f, 7, 5, 15, 1, 7, 0.02f, 0.088f},
      // Attempt 4: base 325; attempts below 6 take 0.35.
      {"defocus, wait, attempt 4", 1, 4, 30, true, true, 0, 0, 325, 90, 0.35f, 2.5f, 9, 15, 1, 7, 0.02f, 0.088f},
      // Attempt 10: the base moves from 325 to 450 over attempts 5 to 15.
      {"defocus, wait, attempt 10", 1, 10, 30, true, true, 0, 0, 387, 90, 0.4f, 2.5f, 9, 15, 1, 7, 0.02f, 0.088f},
      {"defocus, wait, attempt 16", 1, 16, 30, true, true, 0, 0, 450, 85, 0.666f, 7, 15, 15, 1, 7, 0.02f, 0.088f},
      {"wait, attempt 2", 1, 2, 30, true, false, 0, 0, 250, 95, 0.45f, 1.5f, 7, 0, 1, 7, 0.02f, 0.088f},
      {"wait, attempt 7", 1, 7, 30, true, false, 0, 0, 350, 95, 0.55f, 1.5f, 7, 0, 1, 7, 0.02f, 0.088f},
      {"wait at 60 fps", 1, 2, 60, true, false, 0, 0, 250, 95, 0.45f, 1.5f, 14, 0, 1, 7, 0.02f, 0.088f},
      {"no wait, platform 81", 1, 2, 30, false, false, 81, 0, 750, 85, 0.5f, 10, 5, 0, 0, 5, 0.007f, 0.066f},
      {"no wait, platform 81, channel 1", 1, 2, 30, false, false, 81, 1, 240, 85, 0.5f, 10, 5, 0, 0, 5, 0.007f,
       0.066f},
      {"no wait, platform 40", 2, 2, 30, false, false, 40, 0, 240, 85, 0.5f, 10, 5, 0, 0, 5, 0.007f, 0.066f},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    sAFHintTuningInput in;
    in.focusNowKind = c.kind;
    in.attemptCount = c.attempts;
    in.frameRate = u16(c.fps * 256);
    in.waitPdaf = c.wait;
    in.defocus = c.defocus;
    in.platform = c.platform;
    in.channel = c.channel;
    sAFHintTuning t;
    UpdateFocusHintTuningV1(in, &t);
    EXPECT_EQ(t.scoreBandLowPct, c.band);
    EXPECT_EQ(t.scoreBandHighPct, c.band);
    EXPECT_NEAR(t.valueBandLowPct, float(c.band), 1.0f);
    EXPECT_EQ(t.scoreBandFallbackPct, c.fallback);
    EXPECT_FLOAT_EQ(t.stableRatio, c.stableRatio);
    EXPECT_FLOAT_EQ(t.scoreStablePct, c.stablePct);
    EXPECT_FLOAT_EQ(t.valueStablePct, c.stablePct);
    EXPECT_EQ(t.triggerCount, c.trigger);
    EXPECT_EQ(t.deferralLimit, c.deferral);
    EXPECT_EQ(t.captureMode, c.captureMode);
    EXPECT_EQ(t.warmUpFrames, c.warmUp);
    EXPECT_FLOAT_EQ(t.motionThreshold, c.motion);
    EXPECT_FLOAT_EQ(t.maxScanAngleLimit, c.angle);
  }
  // Kinds other than 0 to 2 keep the band rows in force.
  sAFHintTuning t;
  t.triggerCount = 42;
  t.scoreBandLowPct = 123;
  sAFHintTuningInput in;
  in.focusNowKind = 5;
  UpdateFocusHintTuningV1(in, &t);
  EXPECT_EQ(t.triggerCount, 42u);
  EXPECT_EQ(t.scoreBandLowPct, 123u);
  EXPECT_EQ(t.regionSizePct, 80u);
}

// Version 3's rows: the blur multipliers, fallback, stability percentages,
// counts and deferral by request kind, channel, wait byte, frame rate,
// defocus and attempt count.
TEST(FocusHintTuning, VersionThreeRows) {
  struct Case {
    char const* name;
    u32 kind, attempts, channel;
    double fps;
    bool wait, defocus, p749;
    double low, low2, fallback;
    float blurPct;
    u32 trigger, deferral;
  };
  // kb: 4.0 up to attempt 5, 3.5 at attempt 10 (3.25 with property 749: 3.125).
  Case const cases[] = {
      {"no request, channel 1", 0, 0, 1, 30, false, false, false, 3.0, 10.0, 0.5, 20, 5, 0},
      {"no request, defocus", 0, 0, 0, 30, false, true, false, 2.0, 9.0, 0.7, 20, 5, 15},
      {"no wait, channel 1", 1, 3, 1, 30, false, false, false, 3.0, 10.0, 0.5, 11, 5, 0},
      {"wait at 240 fps", 2, 3, 0, 240, true, true, false, 2.0, 9.0, 0.7, 11, 5, 15},
      {"wait, defocus, attempt 3", 1, 3, 0, 30, true, true, false, 4.0, 18.0, 0.75, 4, 9, 15},
      {"wait, defocus, attempt 10, channel 1", 1, 10, 1, 30, true, true, false, 3.5, 3.5 * 3.33, 0.55, 4, 9, 15},
      {"wait, attempt 10, property 749", 2, 10, 0, 30, true, false, true, 3.125, 3.125 * 4.5, 0.8, 2.5f, 7, 0},
      {"wait at 60 fps, channel 1", 1, 0, 1, 60, true, false, false, 4.0, 4.0 * 3.33, 0.6, 2.5f, 14, 0},
      {"wait, attempt 16", 1, 16, 0, 30, true, false, false, 3.0, 13.5, 0.7, 11, 15, 0},
      {"wait, defocus, attempt 20, channel 1", 2, 20, 1, 30, true, true, false, 3.0, 9.99, 0.5, 11, 15, 15},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    sAFHintTuningInput in;
    in.focusNowKind = c.kind;
    in.attemptCount = c.attempts;
    in.channel = c.channel;
    in.frameRate = u16(c.fps * 256);
    in.waitPdaf = c.wait;
    in.defocus = c.defocus;
    in.property749 = c.p749;
    sAFHintTuning t;
    t.stableRatio = 0.35f;
    UpdateFocusHintTuningV3(in, &t);
    EXPECT_NEAR(t.blurBandLow, c.low, 1e-9);
    EXPECT_NEAR(t.blurBandHigh, c.low, 1e-9);
    EXPECT_NEAR(t.blurBandLow2, c.low2, 1e-9);
    EXPECT_NEAR(t.blurBandHigh2, c.low2, 1e-9);
    EXPECT_NEAR(t.blurBandFallback, c.fallback, 1e-9);
    for (float p : t.blurStablePct) EXPECT_FLOAT_EQ(p, c.blurPct);
    EXPECT_FLOAT_EQ(t.scoreStablePct, 7);
    EXPECT_EQ(t.triggerCount, c.trigger);
    EXPECT_EQ(t.deferralLimit, c.deferral);
    EXPECT_EQ(t.scoreBandLowPct, 300u);
    EXPECT_FLOAT_EQ(t.stableRatio, 0.666f);
    EXPECT_EQ(t.captureMode, 1u);
    EXPECT_FLOAT_EQ(t.motionThreshold, 0.02f);
    EXPECT_FLOAT_EQ(t.maxScanAngleLimit, 0.088f);
  }
  // Other kinds keep the rows.
  sAFHintTuning t;
  t.triggerCount = 42;
  t.blurBandLow = 1.5;
  sAFHintTuningInput in;
  in.focusNowKind = 7;
  UpdateFocusHintTuningV3(in, &t);
  EXPECT_EQ(t.triggerCount, 42u);
  EXPECT_DOUBLE_EQ(t.blurBandLow, 1.5);
}

// The region words, the zoom's band scale and a focus-now's gain scale.
TEST(FocusHintTuning, RegionZoomAndGainScales) {
  sAFHintTuning t;
  sAFHintTuningInput in;
  in.focusNowKind = 1;
  in.attemptCount = 7;
  UpdateFocusHintTuningV1(in, &t);
  EXPECT_EQ(t.regionSizePct, 98u);
  EXPECT_DOUBLE_EQ(t.regionFactor, 1.75);
  EXPECT_EQ(t.regionCountMultiplier, 2u);
  EXPECT_FLOAT_EQ(t.scoreBandScale, 1.0f) << "no zoom, gain below 64";
  EXPECT_FLOAT_EQ(t.valueBandScale, 7.0f);
  // The partner camera after a role change, no request.
  in = {};
  in.channel = 1;
  in.multiCamFocus = in.roleChanged = true;
  UpdateFocusHintTuningV1(in, &t);
  EXPECT_DOUBLE_EQ(t.regionFactor, 0.95);
  EXPECT_EQ(t.regionCountMultiplier, 1u);
  EXPECT_EQ(t.regionSizePct, 98u);
  // Zoom: an 8x crop (125 thousandths) gives r = 8: 8 x 0.02 + 0.9; a
  // crop of 50 thousandths (r = 20, beyond 11) counts as no zoom; on the
  // partner camera r = 8 lies above its upper bound of 5.
  struct Zoom {
    u32 crop, channel;
    bool pair;
    float scale;
  } const zooms[] = {{125, 0, false, 1.06f}, {50, 0, false, 1.0f}, {125, 1, true, 1.1f}, {250, 1, true, 1.06f}};
  for (Zoom const& z : zooms) {
    in = {};
    in.width = 4000;
    in.height = 3000;
    in.cropPermille = z.crop;
    in.channel = z.channel;
    in.multiCamFocus = z.pair;
    UpdateFocusHintTuningV1(in, &t);
    EXPECT_NEAR(t.scoreBandScale, z.scale, 1e-5) << z.crop;
    EXPECT_NEAR(t.valueBandScale, 5 * z.scale, 1e-5) << z.crop;
  }
  // A focus-now at gain 100 (product 100 x 2^24, cap above it): score
  // scale 0.010714 x 100 + 0.31429, value 0.0035714 x 100 + 0.77143.
  in = {};
  in.focusNowKind = 2;
  in.gainProduct = u64(100) << 24;
  in.maxGainCap = 128 << 8;
  UpdateFocusHintTuningV1(in, &t);
  EXPECT_NEAR(t.scoreBandScale, 1.38569, 1e-4);
  EXPECT_NEAR(t.valueBandScale, 7 * 1.12857, 1e-4);
  // The cap holds the gain: 200 capped at 64 -> 64.
  in.gainProduct = u64(200) << 24;
  in.maxGainCap = 64 << 8;
  UpdateFocusHintTuningV1(in, &t);
  EXPECT_NEAR(t.scoreBandScale, 0.010714 * 64 + 0.31429, 1e-4);
}

// The scene-change detector on a steady scene that then changes: frames of
// 16 windows at a level with a little flicker (the blur series likewise),
// the bands captured after the warm-up (capture mode 0: without the
// capture flags), then a new level.
struct HintRun {
  CAFFocusHint hint;
  sAFHintFrame f;
  int frame = 0;
  int version;
  explicit HintRun(int v = 1) : version(v) {
    hint.tuning.captureMode = 0;
    f.windowCount = 16;
    f.gravityValid = true;
    f.gravity[1] = -1;
  }
  bool Step() {
    return version == 1 ? hint.GetFocusHint(f) : version == 2 ? hint.GetFocusHintV2(f) : hint.GetFocusHintV3(f);
  }
  // Frames at `level` until a hint or `n` frames; the frame of the hint
  // (counted from the call), or -1.
  int Run(u64 level, int n, std::function<void(sAFHintFrame&, int)> const& each = {}) {
    for (int i = 0; i < n; ++i, ++frame) {
      for (u32 w = 0; w < 16; ++w) {
        f.score[w] = level + (frame % 2 ? 5 : 0);
        f.value[w] = float(level) / 100;
        for (auto& b : f.blur) b[w] = double(f.score[w]);
      }
      f.gravity[0] = 0;
      f.searchRunning = f.pdafMoving = f.pdafFocusNowPending = false;
      f.aeState = 0;
      if (each) each(f, i);
      if (Step()) return i;
    }
    return -1;
  }
};

TEST(FocusHintDetector, SteadySceneHoldsAChangedOneStarts) {
  for (int v = 1; v <= 3; ++v) {
    SCOPED_TRACE(v);
    HintRun r(v);
    EXPECT_EQ(r.Run(1000, 60), -1) << "a steady scene";
    EXPECT_EQ(r.hint.bandsValid, 1u);
    EXPECT_EQ(r.hint.version, v);
    // Versions 1 and 2: the seven-frame means settle on the new level over
    // 7 frames; then triggerCount (5) frames out of band and steady start a
    // search. Version 3 without a focus-now counts a series out of band
    // while it still moves.
    int const at = r.Run(2000, 40);
    EXPECT_GE(at, v == 3 ? 5 - 1 : 7 + 5 - 1);
    EXPECT_LE(at, v == 3 ? 5 + 1 : 7 + 5 + 2);
    EXPECT_EQ(r.hint.bandsValid, 0u) << "a start drops the bands";
    // Right after, the warm-up holds it off even though the scene changes.
    EXPECT_EQ(r.Run(3000, int(r.hint.tuning.warmUpFrames)), -1);
  }
}

// Nothing starts while a search or the exposure runs, or while phase
// detection serves a focus-now; version 1 holds off while the camera moves
// (a motion above the threshold in any of the last three frames) or phase
// detection moves the lens. Once it is over: the motion left version 1's
// bands invalid and marked versions 2 and 3 as moving, and the focus-now
// left the bands as they were, so the changed scene starts a search; a
// search or an exposure change drops them, so they are taken anew on the
// scene as it is. Versions 2 and 3 go on through a phase-detection move.
TEST(FocusHintDetector, MotionSearchesAndFocusNowHoldItOff) {
  struct Case {
    char const* name;
    std::function<void(sAFHintFrame&, int)> each;
    bool startsAfter, v2StartsDuring;
  } const cases[] = {
      {"moving", [](sAFHintFrame& f, int i) { f.gravity[0] = 0.03f * float(i % 2); }, true, false},
      {"searching", [](sAFHintFrame& f, int) { f.searchRunning = true; }, false, false},
      {"exposure", [](sAFHintFrame& f, int) { f.aeState = 1; }, false, false},
      {"focus-now", [](sAFHintFrame& f, int) { f.pdafFocusNowPending = true; }, true, false},
      {"phase-detection move", [](sAFHintFrame& f, int) { f.pdafMoving = true; }, false, true},
  };
  for (int v = 1; v <= 3; ++v) {
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", version " << v);
      HintRun r(v);
      ASSERT_EQ(r.Run(1000, 30), -1);
      bool const during = r.Run(2000, 60, c.each) != -1;
      EXPECT_EQ(during, v != 1 && c.v2StartsDuring);
      if (!during) {
        EXPECT_EQ(r.Run(2000, 40) != -1, c.startsAfter);
      }
    }
  }
}

// A role change lets a steady second start a search before triggerCount;
// a tracked region that appears with none in the metadata starts at once.
TEST(FocusHintDetector, RoleChangeAndTrackedRegion) {
  HintRun r;
  r.hint.tuning.triggerCount = 100;
  ASSERT_EQ(r.Run(1000, 30), -1);
  EXPECT_EQ(r.Run(2000, 60), -1) << "triggerCount 100";
  r.hint.roleChanged = 1;
  EXPECT_NE(r.Run(2000, 40), -1);
  EXPECT_EQ(r.hint.roleChanged, 0u);
  HintRun t;
  ASSERT_EQ(t.Run(1000, 30), -1);
  int const at = t.Run(1000, 5, [](sAFHintFrame& f, int) {
    f.secondary = 3;
    f.secondarySize = 40;
  });
  EXPECT_EQ(at, 0);
  EXPECT_EQ(t.hint.regionPresent, 1u);
}

// Versions 2 and 3: a tracked region (secondary window 3, its size beside
// the metadata's region) that appears makes triggerCount 10, so a search
// starts 10 evaluated frames after the capture even on a steady scene.
// After it, a moving camera (one frame of motion, or a search tilted beyond
// maxScanAngleLimit) counts every window as changed, so a steady scene
// starts again, unless the tracked region is of the search's size and the
// tilt was within the limit.
TEST(FocusHintDetector, RegionAndMovingVersionTwo) {
  struct Case {
    char const* name;
    bool similar, tilt, starts;
  } const cases[] = {
      {"motion, region of the same size", true, false, false},
      {"motion, region of another size", false, false, true},
      {"tilt, region of the same size", true, true, true},
      {"tilt, region of another size", false, true, true},
  };
  for (int v = 2; v <= 3; ++v) {
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", version " << v);
      HintRun r(v);
      auto region = [&](sAFHintFrame& f, int) {
        f.secondary = 3;
        f.secondarySize = 40u << 16 | 30u;
        f.trackedRegionWidth = c.similar ? 40 : 10;
        f.trackedRegionSize = c.similar ? 30 : 10;
      };
      EXPECT_EQ(r.Run(1000, 40, region), 7 + 10 - 1) << "warm-up, then 10 frames";
      EXPECT_EQ(r.hint.regionAppeared, 0u);
      EXPECT_EQ(r.hint.regionSizeSimilar, c.similar ? 1u : 0u);
      // The filter's tuning gives the count anew every frame.
      r.hint.tuning.triggerCount = 5;
      if (c.tilt) {
        EXPECT_EQ(r.Run(1000, 40, [&](sAFHintFrame& f, int i) {
          region(f, i);
          f.maxScanAngle = 0.1f;
        }) != -1, c.starts);
      } else {
        ASSERT_EQ(r.Run(1000, 10, region), -1);
        EXPECT_EQ(r.hint.moving, 0u);
        ASSERT_EQ(r.Run(1000, 1, [&](sAFHintFrame& f, int i) {
          region(f, i);
          f.gravity[0] = 0.05f;
        }), -1);
        EXPECT_EQ(r.hint.moving, 1u);
        EXPECT_EQ(r.Run(1000, 40, region) != -1, c.starts);
      }
      if (c.starts) {
        EXPECT_EQ(r.hint.moving, 0u) << "a start clears it";
      }
    }
  }
}

// Version 3 on the blur series alone (the scores stay): without a focus-now
// (and for kinds other than 1 and 2) a series out of its band counts as
// changed even while it jumps from frame to frame; a focus-now of kind 1
// or 2 needs it out of band and steady; `moving` counts for every kind.
TEST(FocusHintDetector, VersionThreeBlurSeriesByKind) {
  struct Case {
    u32 kind;
    bool jumping, moving, starts;
  } const cases[] = {
      {0, true, false, true},  {5, true, false, true},  {1, true, false, false}, {2, true, false, false},
      {1, false, false, true}, {1, true, true, true},   {2, true, true, true},   {0, false, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.jumping ? ", jumping" : ", steady")
                                    << (c.moving ? ", moving" : ""));
    HintRun r(3);
    r.f.focusNowKind = c.kind;
    ASSERT_EQ(r.Run(1000, 30), -1);
    if (c.moving) {
      ASSERT_EQ(r.Run(1000, 1, [](sAFHintFrame& f, int) { f.gravity[0] = 0.05f; }), -1);
    }
    // Series 2 leaves its band: to 1000 and 10000 in turn (seven-frame
    // means 26 % apart, beyond the 20 % stability) or to 2000 for good.
    int const at = r.Run(1000, 40, [&](sAFHintFrame& f, int i) {
      for (u32 w = 0; w < 16; ++w) f.blur[1][w] = c.jumping ? (i % 2 ? 10000.0 : 1000.0) : 2000.0;
    });
    EXPECT_EQ(at != -1, c.starts);
    if (!c.moving && !c.starts) {
      EXPECT_EQ(r.hint.blurOutOfBand[1], 0u);
    }
    if (at == -1 && !c.starts) {
      EXPECT_GT(r.hint.blurStableWeight[0], 0u) << "series 1 is steady";
    }
  }
}

}  // namespace

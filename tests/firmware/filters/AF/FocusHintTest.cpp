// The focus hint's reference bands from seven frames of window scores and
// values, its window weights, and the tuning chosen from the focus-now
// request, the attempt count, the frame rate, the camera and the platform.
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
// 16 windows at a level with a little flicker, the bands captured after the
// warm-up (capture mode 0: without the capture flags), then a new level.
struct HintRun {
  CAFFocusHint hint;
  sAFHintFrame f;
  int frame = 0;
  HintRun() {
    hint.tuning.captureMode = 0;
    f.windowCount = 16;
    f.gravityValid = true;
    f.gravity[1] = -1;
  }
  // Frames at `level` until a hint or `n` frames; the frame of the hint
  // (counted from the call), or -1.
  int Run(u64 level, int n, std::function<void(sAFHintFrame&, int)> const& each = {}) {
    for (int i = 0; i < n; ++i, ++frame) {
      for (u32 w = 0; w < 16; ++w) {
        f.score[w] = level + (frame % 2 ? 5 : 0);
        f.value[w] = float(level) / 100;
      }
      f.gravity[0] = 0;
      f.searchRunning = f.pdafFocusNowPending = false;
      f.aeState = 0;
      if (each) each(f, i);
      if (hint.Frame(f)) return i;
    }
    return -1;
  }
};

TEST(FocusHintDetector, SteadySceneHoldsAChangedOneStarts) {
  HintRun r;
  EXPECT_EQ(r.Run(1000, 60), -1) << "a steady scene";
  EXPECT_EQ(r.hint.bandsValid, 1u);
  // The seven-frame means settle on the new level over 7 frames; then
  // triggerCount (5) frames out of band and steady start a search.
  int const at = r.Run(2000, 40);
  EXPECT_GE(at, 7 + 5 - 1);
  EXPECT_LE(at, 7 + 5 + 2);
  EXPECT_EQ(r.hint.bandsValid, 0u) << "a start drops the bands";
  // Right after, the warm-up holds it off even though the scene changes.
  EXPECT_EQ(r.Run(3000, int(r.hint.tuning.warmUpFrames)), -1);
}

// Nothing starts while the camera moves (a motion above the threshold in
// any of the last three frames), while a search or the exposure runs, or
// while phase detection serves a focus-now. Once it is over: the motion
// left the bands invalid and the focus-now left them as they were, so the
// changed scene starts a search; a search or an exposure change drops them,
// so they are taken anew on the scene as it is.
TEST(FocusHintDetector, MotionSearchesAndFocusNowHoldItOff) {
  struct Case {
    char const* name;
    std::function<void(sAFHintFrame&, int)> each;
    bool startsAfter;
  } const cases[] = {
      {"moving", [](sAFHintFrame& f, int i) { f.gravity[0] = 0.03f * float(i % 2); }, true},
      {"searching", [](sAFHintFrame& f, int) { f.searchRunning = true; }, false},
      {"exposure", [](sAFHintFrame& f, int) { f.aeState = 1; }, false},
      {"focus-now", [](sAFHintFrame& f, int) { f.pdafFocusNowPending = true; }, true},
  };
  for (Case const& c : cases) {
    HintRun r;
    ASSERT_EQ(r.Run(1000, 30), -1);
    EXPECT_EQ(r.Run(2000, 60, c.each), -1) << c.name;
    EXPECT_EQ(r.Run(2000, 40) != -1, c.startsAfter) << c.name;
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

}  // namespace

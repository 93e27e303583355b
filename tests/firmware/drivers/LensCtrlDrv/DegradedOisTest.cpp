// The degraded stabilisation mode: its delayed window, its filter, the
// drift it learns while the lens is held and the target it then gives.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drivers/LensCtrlDrv/DegradedOISMode.h"

namespace {

// Checks the degraded mode from its parts upwards: first the delayed window and the filter alone,
// then the whole mode fed with synthetic rates. Run mode 7 learns the drift, the first update in
// mode 8 decides whether the learned mean is usable, and the following ones integrate the rate
// into a target, so the order of the feeds matters. Another run mode throws the learning away.
TEST(DegradedOis, WindowSumsTheSamplesBeforeTheNewestLag) {
  DegradedOISModeBuffer b;
  ASSERT_EQ(b.setup(3, 2, 5), 0u);
  std::vector<float> fed;
  for (int i = 1; i <= 12; ++i) {
    b.exchange(static_cast<float>(i));
    fed.push_back(static_cast<float>(i));
    // Expected: the up to 3 samples that precede the newest 2.
    float want = 0;
    int n = static_cast<int>(fed.size());
    // k counts back from the newest sample, so k = 2 skips the lag of two. After sample 5 this
    // gives 3 + 2 + 1 = 6, after sample 12 it gives 10 + 9 + 8 = 27, and up to sample 2 it gives
    // 0.
    for (int k = 2; k < 5 && k < n; ++k) want += fed[n - 1 - k];
    EXPECT_FLOAT_EQ(b.sum(), want) << "after sample " << i;
    EXPECT_EQ(b.full(), n >= 5) << i;
    EXPECT_EQ(b.windowCount(), static_cast<u32>(std::min(n, 5))) << i;
  }
  DegradedOISModeBuffer bad;
  EXPECT_EQ(bad.setup(3, 3, 6), static_cast<u32>(kDegOisErrWindow));
  // A buffer whose setup was refused has no window to write into; the exchange must record that as
  // an error of its own.
  bad.exchange(1);
  EXPECT_EQ(bad.errors() & kDegOisErrBuffer, static_cast<u32>(kDegOisErrBuffer));
}

TEST(DegradedOis, FilterNormalisesByA0AndRefusesBadDescriptions) {
  DegradedOISModeIIRFilter plain, scaled, unset, bad;
  DegradedOISModeIIRFilterConfigParams p{2, 0.2f, 0.3f, 0.1f, 1.0f, -0.5f, 0.25f};
  // Each coefficient is twice that of the first set, a0 included, so dividing by a0 = 2 must give
  // the same filter.
  DegradedOISModeIIRFilterConfigParams p2{2, 0.4f, 0.6f, 0.2f, 2.0f, -1.0f, 0.5f};
  ASSERT_EQ(plain.setParams(&p), 0u);
  ASSERT_EQ(scaled.setParams(&p2), 0u);
  // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 on a step.
  double y1 = 0, y2 = 0, x1 = 0, x2 = 0;
  for (int i = 0; i < 6; ++i) {
    // The feedback signs are already applied: a1 = -0.5 becomes +0.5 y1 and a2 = 0.25 becomes
    // -0.25 y2. The first three outputs are 0.2, 0.6 and 0.85.
    double y = 0.2 * 1 + 0.3 * x1 + 0.1 * x2 + 0.5 * y1 - 0.25 * y2;
    x2 = x1, x1 = 1, y2 = y1, y1 = y;
    EXPECT_NEAR(plain.update(1), y, 1e-6);
    EXPECT_NEAR(scaled.update(1), y, 1e-6);
  }
  EXPECT_FLOAT_EQ(unset.update(5), 0.0f);
  EXPECT_EQ(unset.errors(), static_cast<u32>(kDegOisErrFilterUnset));
  // Each description breaks one rule only: the first has a usable a0 but order 3, the second a
  // valid order but an a0 of 0, which cannot be divided by.
  DegradedOISModeIIRFilterConfigParams order3{3, 1, 0, 0, 1, 0, 0}, zeroA0{1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(bad.setParams(&order3), static_cast<u32>(kDegOisErrFilter));
  EXPECT_EQ(bad.setParams(&zeroA0), static_cast<u32>(kDegOisErrFilter));
  EXPECT_FALSE(bad.ready());
}

TEST(DegradedOis, RefusedConfigurations) {
  struct {
    char const* what;
    void (*edit)(DegradedOISModeConfigParams&);
    u32 bit;
    bool stillConfigured;  // a refused window keeps the old configuration
  } const cases[] = {
      {"lag equal to window", [](DegradedOISModeConfigParams& c) { c.windowLength = 200, c.lag = 200; },
       kDegOisErrWindow, true},
      {"window + lag at 300", [](DegradedOISModeConfigParams& c) { c.windowLength = 200, c.lag = 100; },
       kDegOisErrWindow, true},
      {"16 section means", [](DegradedOISModeConfigParams& c) { c.sectionMeans = 16; }, kDegOisErrRing, false},
      {"filter order 3", [](DegradedOISModeConfigParams& c) { c.outputFilter.order = 3; }, kDegOisErrFilter, false},
      {"sample rate 0", [](DegradedOISModeConfigParams& c) { c.sampleRate = 0; }, kDegOisErrLimit, false},
      {"NaN spread limit", [](DegradedOISModeConfigParams& c) { c.spreadLimit = NAN; }, kDegOisErrLimit, false},
  };
  for (auto const& k : cases) {
    DegradedOISMode m("DegradedOISMode", nullptr);
    // Starting from the defaults leaves the row's edit as the only reason for a refusal.
    DegradedOISModeConfigParams c = DegradedOISMode::Defaults();
    k.edit(c);
    m.setParams(&c);
    EXPECT_EQ(m.errors() & k.bit, k.bit) << k.what;
    EXPECT_EQ(m.configured(), k.stillConfigured) << k.what;
    if (!k.stillConfigured) {
      DegradedOISModeInputs in{8, 10, 10, 1, 1};
      // Values that differ from the input offsets of 10, so an update that merely passed the
      // offsets through would show up.
      float x = 123, y = 456;
      m.update(&in, &x, &y);
      EXPECT_EQ(m.status(), static_cast<u32>(kDegOisNotConfigured)) << k.what;
      EXPECT_EQ(x, 123.0f);
      EXPECT_EQ(y, 456.0f);
      EXPECT_EQ(m.errors() & kDegOisErrUnconfigured, static_cast<u32>(kDegOisErrUnconfigured));
    }
  }
}

// Drives `n` updates of `mode` with the rates of `rate` (time in s from 0 at
// the first call over the whole run) and returns the last outputs.
struct Rig {
  DegradedOISMode m{"DegradedOISMode", nullptr};
  // Runs on across calls to Feed, so the motion keeps its phase when the run mode changes;
  // restarting it would put a jump into the rate.
  int k = 0;
  float x = 0, y = 0;
  template <class F>
  void Feed(int mode, int n, F rate, float ox = 0, float oy = 0) {
    for (int i = 0; i < n; ++i, ++k) {
      double t = k / 200.0;
      DegradedOISModeInputs in{mode, static_cast<float>(rate(t, 0)), static_cast<float>(rate(t, 1)), ox, oy};
      m.update(&in, &x, &y);
    }
  }
};

TEST(DegradedOis, AConstantDriftIsLearnedAndCompensatedExactly) {
  Rig r;
  auto drift = [](double, int axis) { return axis == 0 ? 150.0 : -80.0; };
  // After 259 updates the mode is still priming, and the target is just the offset passed in.
  r.Feed(7, 259, drift, 3, -2);
  EXPECT_EQ(r.m.status(), static_cast<u32>(kDegOisPriming));
  EXPECT_FLOAT_EQ(r.x, 3.0f);
  EXPECT_FLOAT_EQ(r.y, -2.0f);
  r.Feed(7, 200, drift, 3, -2);
  EXPECT_NEAR(r.m.mean(0), 150.0, 1e-3);
  EXPECT_NEAR(r.m.mean(1), -80.0, 1e-3);
  EXPECT_NEAR(r.m.variance(0), 0.0, 1.0);
  EXPECT_NEAR(r.m.spread(0), 0.0, 1e-3);
  // The decision takes one update of its own, with its own status, before the compensating status
  // appears.
  r.Feed(8, 1, drift, 3, -2);
  EXPECT_EQ(r.m.status(), static_cast<u32>(kDegOisDecided));
  EXPECT_TRUE(r.m.meanValid());
  // 400 updates are 2 s at 200 Hz. Uncompensated, 150 um/s would carry x 300 um away from its
  // offset of 3, so holding it within 1e-3 shows that the mean is subtracted from the rate.
  for (int i = 0; i < 400; ++i) {
    r.Feed(8, 1, drift, 3, -2);
    ASSERT_NEAR(r.x, 3.0, 1e-3) << i;
    ASSERT_NEAR(r.y, -2.0, 1e-3) << i;
  }
  EXPECT_EQ(r.m.status(), static_cast<u32>(kDegOisCompensatingFiltered));
}

TEST(DegradedOis, ShakeIsFollowedAndTheDriftIsNot) {
  // 2 Hz shake on a 60 um/s drift: learn for 3 s, then follow for 2 s. The
  // target must track the shake's own displacement since the switch.
  double const a = 200, w = 2 * M_PI * 2, d = 60;
  auto motion = [&](double t, int axis) { return d + a * std::cos(w * t + axis); };
  double errs[2];
  for (int comp = 0; comp < 2; ++comp) {
    Rig r;
    DegradedOISModeConfigParams c = DegradedOISMode::Defaults();
    c.compensateMean = static_cast<u8>(comp);
    // With the output filter on, its own response would be mixed into the error measured here.
    c.filterOutput = 0;
    r.m.setParams(&c);
    r.Feed(7, 600, motion);
    r.Feed(8, 1, motion);
    ASSERT_TRUE(r.m.meanValid());
    // Taken after the deciding update, so the reference displacement starts at zero where the
    // target starts to move.
    double t0 = r.k / 200.0, worst = 0;
    for (int i = 0; i < 400; ++i) {
      r.Feed(8, 1, motion);
      double t = r.k / 200.0;
      // The integral of a cos(wt) from t0 to t, without the drift term. Its amplitude a / w is
      // about 16 um, small beside the 120 um that the drift adds in 2 s.
      double shake = a / w * (std::sin(w * t) - std::sin(w * t0));
      worst = std::fmax(worst, std::fabs(r.x - shake));
    }
    errs[comp] = worst;
  }
  std::printf("degraded mode, worst target error over 2 s: %.2f um uncompensated, %.2f um compensated\n", errs[0],
              errs[1]);
  EXPECT_GT(errs[0], 100.0);  // 60 um/s for 2 s
  EXPECT_LT(errs[1], 5.0);
}

// Goes through the ways a mean can be unusable. Learning for 100 updates is shorter than the
// priming time, and the sines have variances of amplitude² / 2, that is 80000 for 400 and 320000
// for 800. The smaller one may still be held; the larger one is refused although holding is
// allowed.
TEST(DegradedOis, TooFewSamplesOrTooMuchMotionDoNotCompensate) {
  struct {
    char const* what;
    int learn;
    double amplitude;
    u8 holdAllowed;
    u32 status;
  } const cases[] = {
      {"window not yet full, still", 100, 0, 1, kDegOisHolding},
      {"window not yet full, hold forbidden", 100, 0, 0, kDegOisNoMeanFiltered},
      {"shake above the variance limit, hold allowed", 600, 400, 1, kDegOisHolding},
      {"shake above the holding limit", 600, 800, 1, kDegOisNoMean},
  };
  for (auto const& k : cases) {
    Rig r;
    DegradedOISModeConfigParams c = DegradedOISMode::Defaults();
    c.holdAllowed = k.holdAllowed;
    r.m.setParams(&c);
    auto motion = [&](double t, int) { return 20 + k.amplitude * std::sin(2 * M_PI * 2 * t); };
    r.Feed(7, k.learn, motion);
    r.Feed(8, 50, motion);
    EXPECT_FALSE(r.m.meanValid()) << k.what;
    EXPECT_EQ(r.m.status(), k.status) << k.what;
    EXPECT_TRUE(std::isfinite(r.x)) << k.what;
    if (k.status == kDegOisNoMean) {
      // Feed passes offsets of 0 here, so an exact 0 means that none of the motion was integrated
      // into the target.
      EXPECT_EQ(r.x, 0.0f) << k.what;
    }
  }
}

TEST(DegradedOis, OtherRunModesResetAndLeaveTheOutputs) {
  Rig r;
  auto drift = [](double, int) { return 100.0; };
  r.Feed(7, 300, drift);
  ASSERT_NEAR(r.m.mean(0), 100.0, 1e-3);
  // Neither value matches the offsets of 1 in the input, so both staying put proves that an
  // inactive mode does not write its outputs.
  float x = 7, y = 8;
  DegradedOISModeInputs in{5, 100, 100, 1, 1};
  r.m.update(&in, &x, &y);
  EXPECT_EQ(r.m.status(), static_cast<u32>(kDegOisInactive));
  EXPECT_EQ(x, 7.0f);
  EXPECT_EQ(y, 8.0f);
  // The mean was 100 just before, so a single update in another run mode is enough to clear it.
  EXPECT_EQ(r.m.mean(0), 0.0f);
  // After the reset learning starts over: a mode-8 start gives no valid mean.
  r.Feed(8, 50, drift);
  EXPECT_FALSE(r.m.meanValid());
  // A NaN rate reaches neither the statistics nor the target.
  DegradedOISModeInputs nan{8, NAN, NAN, 0, 0};
  r.m.update(&nan, &x, &y);
  EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

}  // namespace

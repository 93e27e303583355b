// The stability monitor on synthetic step responses: overshoot, ripple, the
// steady state and the offset it hands to the estimator.
#include <gtest/gtest.h>

#include "drivers/LensCtrlDrv/ApsStabilityMonitor.h"

namespace {

constexpr i32 kTarget = 25600;  // 100 µm
constexpr float kModelOffset = 3.0f;

// The sensed position after a 100 µm step: up in five ticks, 5 µm over, then
// settled, with a square wave of the given amplitude once settled.
float Response(u32 k, float noise) {
  static float const rise[] = {20, 40, 60, 80, 100, 105, 103, 101};
  if (k < 8) return rise[k];
  return 100.0f + ((k & 1) != 0 ? noise : -noise);
}

TEST(ApsStabilityMonitor, SettledStepGivesOvershootAndTheModelOffset) {
  struct {
    char const* what;
    u32 holdOff;
    float zNoise, zGNoise;
    i16 validCount;
    bool wantApply;
  } const cases[] = {
      {"settled", 0, 0.0f, 0.0f, 1, true},
      {"small ripple", 0, 0.5f, 0.5f, 1, true},
      {"no valid sensor count", 0, 0.0f, 0.0f, 0, false},
      {"moving", 2, 0.0f, 0.0f, 1, false},
      {"sensed position ringing", 0, 3.0f, 0.0f, 1, false},
      {"model position ringing", 0, 0.0f, 1.5f, 1, false},
  };
  for (auto const& c : cases) {
    CApsStabilityMonitor m;
    int applied = 0, firstApply = -1;
    for (u32 k = 0; k < 40; ++k) {
      float const z = Response(k, c.zNoise);
      float const zG = (k < 8 ? z : 100.0f + ((k & 1) != 0 ? c.zGNoise : -c.zGNoise)) + kModelOffset;
      if (m.Update(kTarget, zG, z, c.holdOff, c.validCount)) {
        ++applied;
        if (firstApply < 0) firstApply = static_cast<int>(k);
      }
    }
    EXPECT_EQ(applied > 0, c.wantApply) << c.what;
    EXPECT_TRUE(m.OvershootDetectionStopped()) << c.what;
    if (!c.wantApply) continue;
    EXPECT_EQ(firstApply, 25) << c.what;
    EXPECT_NEAR(m.ToApply(), kModelOffset, 1e-3f) << c.what;
    EXPECT_NEAR(m.Overshoot(), 5.0f, 1e-3f) << c.what;
    EXPECT_NEAR(m.OvershootPercent(), 5.0f, 1e-3f) << c.what;
    EXPECT_NEAR(m.Ripple(), 2 * c.zNoise, 1e-4f) << c.what;
  }
}

TEST(ApsStabilityMonitor, ANewTargetStartsTheStepAfresh) {
  CApsStabilityMonitor m;
  for (u32 k = 0; k < 30; ++k) m.Update(kTarget, 100.0f + kModelOffset, Response(k, 0.0f), 0, 1);
  ASSERT_TRUE(m.SteadyStateValid());
  EXPECT_FALSE(m.Update(kTarget + 2560, 103.0f + kModelOffset, 100.0f, 0, 1));
  EXPECT_FALSE(m.SteadyStateValid());
  EXPECT_EQ(m.ToApply(), 0.0f);
  EXPECT_EQ(m.SamplesSinceStep(), 1u);
  EXPECT_FALSE(m.OvershootDetectionStopped());
  // Non-finite positions are not taken in.
  EXPECT_FALSE(m.Update(kTarget + 2560, 0.0f, 0.0f / 0.0f, 0, 1));
  EXPECT_EQ(m.SamplesSinceStep(), 1u);
}

}  // namespace

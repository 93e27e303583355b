// Side information that steers the white point: the flicker detector's
// verdict, the scene classifier's hints and the skin gains.
#include "AWBCoreFixture.h"

namespace awbtest {
namespace {

TEST_F(AWBCore, FlickerVerdictMovesTheDaylightWeight) {
  struct Step {
    uint32_t status;
    int16_t weight;
    uint8_t mode;
  } const steps[] = {
      {3, 4, 2}, {3, 4, 2},   // a repeat changes the mode only
      {0, 2, 0},              // 0 after 3: down by 2
      {3, 6, 2}, {1, 2, 1},   // 1 after 3: down by 4
      {1, 2, 1}, {2, 2, 0},   // 2 after 1: mode 0
      {1, 0, 1},              // 1 after 2: down by 4, not below 0
  };
  for (Step const& s : steps) {
    int chroma[2] = {65536, -32768};
    core->SetFlickerDetectionResult(s.status, chroma, 0);
    uint32_t st;
    uint8_t mode;
    int16_t w;
    core->GetFlickerState(&st, &mode, &w);
    EXPECT_EQ(st, s.status);
    EXPECT_EQ(w, s.weight) << "status " << s.status;
    EXPECT_EQ(mode, s.mode) << "status " << s.status;
  }
  for (int i = 0; i < 40; ++i) {
    core->SetFlickerDetectionResult(0, nullptr, 0);
    core->SetFlickerDetectionResult(3, nullptr, 0);
  }
  uint32_t st;
  uint8_t mode;
  int16_t w;
  core->GetFlickerState(&st, &mode, &w);
  EXPECT_EQ(w, 64);
}

TEST_F(AWBCore, SceneHintsRing) {
  for (uint32_t i = 0; i < 33; ++i) core->SetSceneClassificationHint(i == 32, false, i, i == 0 ? 1.5f : 0.5f);
  EXPECT_EQ(core->SceneHistory(0), (32u << 8) + 128);  // the 33rd overwrote the first
  EXPECT_EQ(core->SceneHistory(1), (1u << 8) + 128);
  EXPECT_EQ(core->SceneHistoryIndex(), 1);
  core->MinimalReset();
  core->SetSceneClassificationHint(false, false, 2, 1.0f);
  EXPECT_EQ(core->SceneHistory(0), (2u << 8) + 255);  // confidence 1.0 or more: 255
  uint32_t snow = 9;
  core->PropertyRead(1027, &snow);
  EXPECT_EQ(snow, 0u);
}

// Daylight flicker verdicts move the polygon towards the daylight one, which
// (narrow at lux 400) moves a warm white point.
TEST_F(AWBCore, FlickerAssistChangesTheWhitePoint) {
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {2800, 400});
  RunFrames(stats, 18);
  float x0, y0;
  core->GetWhitePoint(&x0, &y0);
  core->SetFlickerAWBEnable(true);
  core->SetFlickerDetectionResult(3, nullptr, 0);
  RunFrames(stats, 30);
  float x1, y1;
  core->GetWhitePoint(&x1, &y1);
  EXPECT_NE(x0, x1);
  EXPECT_FLOAT_EQ(core->InternalParams().sceneHintWeight, 64 / 256.0f);
}

TEST_F(AWBCore, SkinGainsWithoutAFaceFollowTheNormalGains) {
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  core->PropertyWrite(1026, 1);  // spatial CCM
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {4000, 400});
  RunFrames(stats, 30);
  uint32_t skin[3], g[3];
  float alpha;
  core->GetSkinGains(skin, &alpha);
  core->GetPreCCMGain(g);
  EXPECT_EQ(alpha, 0.0f);
  EXPECT_NEAR(skin[0], g[0], 3);
  EXPECT_NEAR(skin[2], g[2], 3);
  sAWBMetaData md;
  core->GetMetaData(&md);
  EXPECT_EQ(md.skinGainsValid, 1);
}

}  // namespace
}  // namespace awbtest

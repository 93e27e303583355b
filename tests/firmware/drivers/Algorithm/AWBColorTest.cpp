// Colour temperature of a white point and back, the colour-correction
// matrix by colour temperature and light level, its desaturation and
// colour-space conversion, the display colour of a temperature.
#include <cmath>

#include "AWBCoreFixture.h"
#include "hostdrv/tuning.h"

namespace awbtest {
namespace {

TEST_F(AWBCore, ColourTemperatureOfAWhitePoint) {
  struct Case {
    float x;
    uint32_t cct;
  } const cases[] = {
      {5809 / 256.0f, 2500}, {30.0f, 2500}, {2757 / 256.0f, 6500}, {2.0f, 6500},
      {4808 / 256.0f, 3192}, {3364 / 256.0f, 4997},
  };
  for (Case const& c : cases) EXPECT_EQ(core->GetCCTFromColorRatio(c.x), c.cct) << c.x;
  // Between rows the temperature is linear in mired: half way from 3192 K to
  // 3721 K in x is half way in mired.
  float mid = (4808 + 4255) / 2.0f / 256.0f;
  double mired = (1e6 / 3192 + 1e6 / 3721) / 2;
  EXPECT_NEAR(core->GetCCTFromColorRatio(mid), 1e6 / mired, 2.0);
  // And back: x and y of a temperature, clamped to the table's ends.
  for (uint32_t t : {2500u, 2900u, 3721u, 4500u, 6000u, 6500u}) {
    float x = core->GetColorRatioXFromCCT(t);
    EXPECT_NEAR(core->GetCCTFromColorRatio(x), t, t * 0.002) << t;
  }
  EXPECT_FLOAT_EQ(core->GetColorRatioXFromCCT(1000), 5809 / 256.0f);
  EXPECT_FLOAT_EQ(core->GetColorRatioYFromCCT(20000), 4797 / 256.0f);
}

// The matrix worked out independently from the default terms (stored
// column by column) and strength curve.
void ReferenceCCM(float x, float y, double strength, int out[3][3]) {
  static double const T[6][9] = {
      {1348, 749, 278, 95, 713, -47, -622, -641, 590},      {-2048, -700, -75, 760, -850, 656, 1288, 1550, -581},
      {-239, -354, -155, -69, 328, 351, 309, 26, -196},     {1017, 219, 10, -494, 397, -601, -523, -617, 591},
      {172, 122, 49, -17, -50, -127, -154, -72, 78},        {586, -147, -49, -427, 401, -392, -160, -254, 441},
  };
  for (int r = 0; r < 3; ++r) {
    double v[3], s = 0;
    for (int c = 0; c < 3; ++c) {
      int k = 3 * c + r;
      v[c] = T[0][k] + T[1][k] * x / 16 + T[2][k] * y / 16 + T[3][k] * x * x / 256 + T[4][k] * y * y / 256 +
             strength * T[5][k];
      s += v[c];
    }
    for (int c = 0; c < 3; ++c) {
      double e = v[c] * 4096 / s;
      out[r][c] = int(std::min(16383.0, std::round(e)));
    }
  }
}

TEST_F(AWBCore, ColourCorrectionFollowsTemperatureAndLight) {
  sTuningCurvePoint const strength = {4, {5, 10, 30, 100}, {313, 341, 392, 455}};
  i16 terms[6][9] = {
      {1348, 749, 278, 95, 713, -47, -622, -641, 590},      {-2048, -700, -75, 760, -850, 656, 1288, 1550, -581},
      {-239, -354, -155, -69, 328, 351, 309, 26, -196},     {1017, 219, 10, -494, 397, -601, -523, -617, 591},
      {172, 122, 49, -17, -50, -127, -154, -72, 78},        {586, -147, -49, -427, 401, -392, -160, -254, 441},
  };
  struct Case {
    uint32_t cct;
    uint16_t lux;
    double strength;  // the curve's weight at the (limited) lux
  } const cases[] = {
      {2500, 5, 313 / 256.0},   {2800, 1, 313 / 256.0}, {3200, 10, 341 / 256.0}, {4000, 20, (341 + 392) / 512.0},
      {5000, 30, 392 / 256.0},  {6500, 100, 455 / 256.0}, {6500, 5000, 455 / 256.0},
  };
  int previousRed = 0;
  for (Case const& c : cases) {
    float x = core->GetColorRatioXFromCCT(c.cct), y = core->GetColorRatioYFromCCT(c.cct);
    int m[3][3], want[3][3];
    ASSERT_TRUE(core->InterpCCMfromBases(x, y, c.lux, m, strength, terms));
    ReferenceCCM(x, y, c.strength, want);
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[r][k], want[r][k], 1) << c.cct << " K, " << r << "," << k;
      EXPECT_NEAR(m[r][0] + m[r][1] + m[r][2], 4096, 2) << c.cct << " K row " << r;
    }
    if (c.lux == 5 || c.lux == 1) previousRed = m[0][0];
  }
  EXPECT_GT(previousRed, 4096);  // a colour matrix, not the identity
}

TEST_F(AWBCore, MatrixRowThatSumsToZeroKeepsTheLastMatrix) {
  // Row 0 of the constant term: 1, -1, 0, every other term 0.
  i16 terms[6][9] = {{1, 0, 0, -1, 4096, 0, 0, 0, 4096}};
  int m[3][3] = {{4096, 1, 2}, {3, 4096, 4}, {5, 6, 4096}};
  int before[3][3];
  std::memcpy(before, m, sizeof m);
  sTuningCurvePoint const strength = {2, {5, 100}, {256, 256}};
  EXPECT_FALSE(core->InterpCCMfromBases(10, 10, 100, m, strength, terms));
  EXPECT_EQ(std::memcmp(m, before, sizeof m), 0);
  EXPECT_NE(LogText().find("sums to 0"), std::string::npos);
  // Through the frame step: the matrix of the frame before stays.
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {5000, 400});
  RunFrames(stats, 2);
  int last[9], now[9];
  core->GetCCM(last);
  core->SetCCM2DCoefficient(terms);
  RunFrames(stats, 1);
  core->GetCCM(now);
  EXPECT_EQ(std::memcmp(last, now, sizeof now), 0);
}

TEST_F(AWBCore, ColourSpaceConversion) {
  int id[3][3] = {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}};
  int m[3][3];
  std::memcpy(m, id, sizeof m);
  CAWBAFE::RGBColorSpaceConversion(kAWBColorspaceSRGB, m);
  EXPECT_EQ(std::memcmp(m, id, sizeof m), 0);
  CAWBAFE::RGBColorSpaceConversion(kAWBColorspaceP3, m);
  EXPECT_EQ(m[0][0], 3369);  // 0.822462 x 4096, rounded
  EXPECT_EQ(m[0][1], 727);
  EXPECT_EQ(m[2][2], 3729);
  std::memcpy(m, id, sizeof m);
  m[0][0] = 16000;
  CAWBAFE::RGBColorSpaceConversion(kAWBColorspaceRec2020, m);
  EXPECT_EQ(m[0][0], 10038);  // 0.6274039 x 16000
  EXPECT_EQ(m[1][0], 1106);
}

// The reported matrix is converted once per computed matrix: frames that
// compute none (locked after start-up) report the same matrix, not one
// converted again and again.
TEST_F(AWBCore, ConvertedMatrixOfALockedCore) {
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  ASSERT_EQ(core->SetRgbColorspace(kAWBColorspaceP3), 0);
  core->PropertyWrite(1024, 1);
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {4000, 400});
  RunFrames(stats, 16);
  sAWBMetaData first, later;
  core->GetMetaData(&first);
  RunFrames(stats, 3);  // locked: nothing is computed
  core->GetMetaData(&later);
  EXPECT_EQ(std::memcmp(first.ccm, later.ccm, sizeof first.ccm), 0);
  // A frame that computes the matrix again reports its conversion.
  core->PropertyWrite(1024, 0);
  RunFrames(stats, 1);
  int m[3][3];
  core->GetCCM(&m[0][0]);
  CAWBAFE::RGBColorSpaceConversion(kAWBColorspaceP3, m);
  core->GetMetaData(&later);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(int16_t(later.ccm[i]), m[i / 3][i % 3]) << i;
}

TEST_F(AWBCore, LowLightDesaturation) {
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {5000, 400});
  sAWBFrameInput f = Frame();
  f.exposureValue = 100, f.exposureLimit = 400;
  // Below the gain threshold: factor 1, the matrix as computed.
  for (int i = 0; i < 18; ++i) {
    core->SetStats(stats.Record(), nullptr);
    core->Process(&f);
  }
  sAWBMetaData md;
  core->GetMetaData(&md);
  EXPECT_EQ(md.ccmDesat, 256);
  int full[9];
  core->GetCCM(full);
  // At 16x gain: d = sqrt((100 / 400) x 1023 / 4096) = 0.2499.
  f.gain[1] = 4096, f.gain[2] = 256;
  core->SetStats(stats.Record(), nullptr);
  core->Process(&f);
  core->GetMetaData(&md);
  double d = std::sqrt(0.25 * 1023.0 / 4096.0);
  EXPECT_NEAR(md.ccmDesat / 256.0, d, 1.0 / 256);
  int m[9];
  core->GetCCM(m);
  EXPECT_NEAR(m[1], d * full[1], 3);
  EXPECT_NEAR(m[0], (1 - d) * 4096 + d * full[0], 3);
  // A zero exposure limit is no limit to divide by: factor 1.
  f.exposureLimit = 0;
  core->SetStats(stats.Record(), nullptr);
  core->Process(&f);
  core->GetMetaData(&md);
  EXPECT_EQ(md.ccmDesat, 256);
}

TEST_F(AWBCore, DisplayColourOfATemperature) {
  uint16_t rgb[3];
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {5000, 400});
  // The reset's stored colour of 4,000 K.
  sAWBMetaData md;
  core->GetMetaData(&md);
  EXPECT_EQ(md.cctRGB[0], 65535);
  EXPECT_EQ(md.cctRGB[1], 62209);
  EXPECT_EQ(md.cctRGB[2], 57303);
  // Computed: daylight at 250 mired (0.382367, 0.383683) through the
  // XYZ-to-sRGB matrix, normalised to the largest channel, gamma 1/2.2.
  ASSERT_TRUE(core->calculateRGBFromCCT(4000, rgb));
  EXPECT_EQ(rgb[0], 65535);
  EXPECT_NEAR(rgb[1], 54762, 12);
  EXPECT_NEAR(rgb[2], 41047, 12);
  uint16_t warm[3];
  ASSERT_TRUE(core->calculateRGBFromCCT(2500, warm));
  EXPECT_LT(warm[2], rgb[2]);
  RunFrames(stats, 18, 400);
  // In the dark the display colour is 4000 K's whatever the temperature.
  RunFrames(stats, 1, 0);
  uint16_t dark[3];
  ASSERT_TRUE(core->calculateRGBFromCCT(2500, dark));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dark[i], rgb[i]);
}

}  // namespace
}  // namespace awbtest

namespace awbtest {
namespace {

// The host driver's module tuning is made in the core's chroma space: its
// chroma bins are the core's for any raw colour, and the core's matrix of
// its 2-D terms at each calibration light's white point is the matrix the
// host fitted there.
TEST_F(AWBCore, HostTuningInTheCoresTerms) {
  struct Rgb {
    float r, g, b;
  } const colours[] = {{100, 100, 100}, {150, 100, 60}, {60, 100, 150}, {200, 120, 40}, {30, 80, 20}, {255, 10, 3}};
  for (Rgb const& c : colours) {
    float hx, hy, cx, cy;
    hostdrv::ChromaBin(c.r, c.g, c.b, &hx, &hy);
    core->GetBinIndices(&cx, &cy, c.r, c.g, c.b, kAWBStateRGB);
    EXPECT_NEAR(hx, cx, 1e-4) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(hy, cy, 1e-4) << c.r << " " << c.g << " " << c.b;
  }
  hostdrv::ModuleTuning const& t = hostdrv::WorldModuleTuning();
  sTuningCurvePoint const strength = {4, {5, 10, 30, 100}, {313, 341, 392, 455}};
  for (int l = 0; l < hostdrv::ModuleTuning::kLights; ++l) {
    int m[3][3];
    ASSERT_TRUE(core->InterpCCMfromBases(t.white.rows[l].x / 256.0f, t.white.rows[l].y / 256.0f, 400, m, strength,
                                         t.ccmTerms));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k / 3][k % 3] / 4096.0, t.fit[l].matrix[k], 0.01) << t.fit[l].kelvin;
  }
}

}  // namespace
}  // namespace awbtest

// The flash white point: the flash's point from the LED mix, the ambient
// point projected onto the ellipse around it, and the flash's share of the
// light from the brightness before and during the flash.
#include <cmath>

#include "AWBCoreFixture.h"

namespace awbtest {
namespace {

using P = CDualLEDsWhitePointProjector;

// Gains whose ambient white point is the given chromaticity, through the
// configuration's matrix A (ratios to XYZ) solved by a few Newton steps.
void GainsFor(sDualLEDsWhitePointProjectionConfig const& c, float x, float y, float* gr, float* gb) {
  float const* A = c.v;
  double r = 1, b = 1;
  for (int it = 0; it < 50; ++it) {
    auto xy = [&](double rr, double bb, double* ox, double* oy) {
      double X = A[0] * rr + A[1] + A[2] * bb, Y = A[3] * rr + A[4] + A[5] * bb, Z = A[6] * rr + A[7] + A[8] * bb;
      *ox = X / (X + Y + Z), *oy = Y / (X + Y + Z);
    };
    double fx, fy, ax, ay, bx, by, e = 1e-6;
    xy(r, b, &fx, &fy);
    xy(r + e, b, &ax, &ay);
    xy(r, b + e, &bx, &by);
    double j00 = (ax - fx) / e, j01 = (bx - fx) / e, j10 = (ay - fy) / e, j11 = (by - fy) / e;
    double det = j00 * j11 - j01 * j10, dx = x - fx, dy = y - fy;
    r += (j11 * dx - j01 * dy) / det, b += (-j10 * dx + j00 * dy) / det;
  }
  *gr = float(1 / r), *gb = float(1 / b);
}

TEST_F(AWBCore, FlashMixFromTheLedShare) {
  P p;
  p.ParamInit(1, 0.3f, kFlashLEDClassic, nullptr, nullptr);
  float const u = 0.315f;  // s = 0.05, k = 1.05
  float const* c = ledWhitePointProjectionConfigClassic.v;
  EXPECT_NEAR(p.xf, P::Poly(c + 48, u), 1e-6);
  EXPECT_NEAR(p.yf, P::Poly(c + 54, u), 1e-6);
  EXPECT_NEAR(p.w, P::Poly(c + 60, u), 1e-6);
  // A calibrated module: the flash point between the two LEDs' points.
  sPerModuleLEDCalibData cal{};
  cal.valid = 1, cal.led1RG = 0.6f, cal.led1BG = 0.7f, cal.led2RG = 0.6f, cal.led2BG = 0.7f;
  p.ParamInit(1, 0.3f, kFlashLEDClassic, &cal, nullptr);
  double X = c[0] * 0.6 + c[1] + c[2] * 0.7, Y = c[3] * 0.6 + c[4] + c[5] * 0.7, Z = c[6] * 0.6 + c[7] + c[8] * 0.7;
  EXPECT_NEAR(p.xf, X / (X + Y + Z), 1e-5);
  EXPECT_GE(p.w, 0.01f);
  EXPECT_GE(p.h, 0.01f);
  // An unknown LED type keeps the configuration chosen before.
  p.ParamInit(1, 0.3f, eFlashLEDType(5), nullptr, nullptr);
  EXPECT_EQ(p.config, &ledWhitePointProjectionConfigClassic);
}

TEST_F(AWBCore, FlashWeightFromBrightnessRatios) {
  P p;
  p.ParamInit(0.8f, 0.3f, kFlashLEDClassic, nullptr, nullptr);
  float gr0, gb0;
  GainsFor(ledWhitePointProjectionConfigClassic, p.xf, p.yf, &gr0, &gb0);  // ambient = the flash's point
  struct Case {
    uint32_t a1, a2, a3, l1, l2, l3;
    float weight;
  } const cases[] = {
      {500, 0, 0, 400, 0, 0, 0.8f * 0.25f},     // a1 >= l1: r = 1, R1 gives 0.25
      {0, 0, 0, 100, 0, 0, 0.8f},               // r = 0.01: R1 gives 1
      {100, 0, 0, 300, 0, 0, 0.8f * (1 - (1 / 3.0f - 0.2f) / 0.3f * 0.5f)},
      {500, 1, 1, 400, 9999, 9999, 0.8f * 0.25f},  // classic: a2, a3, l2, l3 not read
      {0, 0, 0, 0, 0, 0, 0.8f * 0.25f},         // both 0: divisor 1, r = 1
  };
  for (Case const& k : cases) {
    float gr = gr0, gb = gb0, fr = 0, fb = 0, w = -1, m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_TRUE(p.WhitePointProject(k.a1, k.a2, k.a3, k.l1, k.l2, k.l3, &gr, &gb, &fr, &fb, m, &w));
    EXPECT_NEAR(w, k.weight, 1e-4) << k.a1 << " " << k.l1;
    // Inside the ellipse nothing moves: the mixed gains are the ambient ones.
    EXPECT_NEAR(gr, gr0, 2e-3);
    EXPECT_NEAR(gb, gb0, 2e-3);
    EXPECT_EQ(m[1], 0.0f);  // classic never blends the CCM
  }
}

TEST_F(AWBCore, AmbientFarFromTheFlashIsPulledTowardsIt) {
  P p;
  p.ParamInit(1, 0.3f, kFlashLEDDeepRed, nullptr, nullptr);
  float gr, gb;
  GainsFor(*p.config, p.xf + 0.08f, p.yf + 0.02f, &gr, &gb);
  float fr = 0, fb = 0, w = 0, m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float gr0 = gr, gb0 = gb;
  ASSERT_TRUE(p.WhitePointProject(0, 0, 0, 100, 100, 100, &gr, &gb, &fr, &fb, m, &w));
  EXPECT_GT(w, 0);
  EXPECT_LT(w, 1);
  EXPECT_NE(gr, gr0);
  EXPECT_NE(gb, gb0);
  EXPECT_NE(m[1], 0.0f);  // deep red blends its flash CCM in
  EXPECT_TRUE(std::isfinite(fr) && fr > 0 && std::isfinite(fb) && fb > 0);
  // Gains of 0 have no white point: refused, outputs untouched.
  float z = 0, one = 1, w2 = -1;
  EXPECT_FALSE(p.WhitePointProject(0, 0, 0, 1, 1, 1, &z, &one, &fr, &fb, m, &w2));
  EXPECT_EQ(w2, -1);
}

TEST_F(AWBCore, FlashFrameThroughTheCore) {
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {4000, 400});
  RunFrames(stats, 18);
  uint32_t before[3];
  core->GetPreCCMGain(before);
  core->SetFlashStateForHistAWB(1, 50, 50, 50);  // just turned on
  EXPECT_EQ(core->ComputeAmbientLuxLevel(5000), 50);
  core->ProjectFlashWP(1, 0.3f, kFlashLEDDisplay, nullptr);
  uint16_t fg[3];
  float w;
  core->GetFlashGains(fg, &w);
  EXPECT_GT(w, 0);
  EXPECT_EQ(fg[1], 4096);
  uint32_t after[3];
  core->GetPreCCMGain(after);
  EXPECT_NE(after[0], before[0]);
  bool stable = false;
  core->GetStability(&stable);
  EXPECT_TRUE(stable);  // the display type reports stable at once
  core->SetFlashStateForHistAWB(1, 50, 50, 50);  // steady
  EXPECT_EQ(core->ComputeAmbientLuxLevel(5000), 5000);
}

// Capture's gain chain of the scene-lux estimate set so that a tile's value
// is (R + 2 G + B) / N of its filter-0 sums and the lux is that value.
sAWBSceneLuxInput UnitChain() {
  sAWBSceneLuxInput in{};
  in.valid = 1;
  in.exposureFactor = 1024;
  in.captureGainR = in.captureGainB = 8192;  // (1024 x 8192) >> 13 = 1024
  in.digitalGain = in.ispGain = 256;
  in.channelGain[0] = in.channelGain[1] = in.channelGain[2] = 16384;  // kR = kB = 1024, kG = 2048
  in.shift = 0, in.factor = 1, in.time = 1, in.scale = 256;
  return in;
}

TEST_F(AWBCore, SceneLuxDuringAFlashTransitionFromTheTiles) {
  core->SetSensorClockFreq(100000);
  StatsBuffer stats;
  Uniform(stats, 0, 0, 0, 0);  // 12 x 8 tiles
  _TILE_Stat_Elem* t = stats.Tiles();
  for (uint32_t i = 0; i < 96; ++i) {
    uint32_t m = (i * 37) % 96 + 1;  // the means 1..96, in no order
    t[i].n[0] = 64, t[i].r[0] = t[i].g[0] = t[i].b[0] = m * 64;
  }
  core->SetStats(stats.Record(), nullptr);
  struct Case {
    char const* what;
    sAWBSceneLuxInput in;
    uint16_t want[3];  // scene, lower, upper
  } cases[] = {
      // value 4 m: mean of the lowest 96 - 8, values at 95 / 4 and 95 x 0.75
      {"unit chain", UnitChain(), {4 * 89 / 2, 4 * 24, 4 * 72}},
      {"no exposure time", UnitChain(), {0, 0, 0}},
      {"beyond 16 bits", UnitChain(), {65535, 65535, 65535}},
      {"sensor clock over time", UnitChain(), {4 * 89 / 2 / 4, 4 * 24 / 4, 4 * 72 / 4}},
      {"a time whose product wraps to 0", UnitChain(), {0, 0, 0}},
  };
  cases[1].in.time = 0;
  cases[2].in.shift = 10;
  cases[3].in.time = 4;
  cases[4].in.time = 1ull << 59;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t out[3] = {1, 1, 1};
    core->EstimateCurrentSceneLuxLevel(c.in, out);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.want[i]) << i;
  }
  // A tile without pixels counts as 0 (the lowest value).
  t[5].n[0] = 0;
  uint16_t out[3];
  core->EstimateCurrentSceneLuxLevel(UnitChain(), out);
  EXPECT_LT(out[0], 4 * 89 / 2);

  // Through a frame: the transition takes the estimate, a frame without
  // the capture's chain keeps the lux it had.
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  RunFrames(stats, 18, 700);
  sAWBFrameInput f = Frame(700);
  f.luxEstimate = UnitChain();
  core->SetStats(stats.Record(), nullptr);
  core->SetFlashStateForHistAWB(1, 900, 900, 900);  // just turned on
  core->Process(&f);
  sAWBMetaData md;
  core->GetMetaData(&md);
  EXPECT_EQ(md.lux[0], out[0]);
  EXPECT_EQ(md.lux[1], out[1]);
  EXPECT_EQ(md.lux[2], out[2]);
  EXPECT_EQ(core->InternalParams().lux, out[0] < 900 ? out[0] : 900);
  core->SetFlashStateForHistAWB(0, 900, 900, 900);  // just turned off
  f.luxEstimate.valid = 0;
  core->Process(&f);
  core->GetMetaData(&md);
  EXPECT_EQ(md.lux[0], out[0]);
}

}  // namespace
}  // namespace awbtest

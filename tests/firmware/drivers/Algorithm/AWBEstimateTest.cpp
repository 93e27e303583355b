// The white-point estimate of the automatic scheme on statistics of the
// world's colour chart, its damping, the projection onto the illuminant
// polygon, and frames that give it nothing to work with.
#include <cmath>
#include <cstdio>

#include "AWBCoreFixture.h"

namespace awbtest {
namespace {

struct Light {
  double kelvin;
};

class AWBEstimate : public AWBCore, public ::testing::WithParamInterface<Light> {};

TEST_P(AWBEstimate, ColourChartGivesTheIlluminantsTemperature) {
  LoadWorldTuning();
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {GetParam().kelvin, 400});
  RunFrames(stats, 24);
  double cct = core->GetCCT();
  std::printf("illuminant %.0f K: estimated %.0f K (%+.2f %%)\n", GetParam().kelvin, cct,
              100 * (cct - GetParam().kelvin) / GetParam().kelvin);
  EXPECT_NEAR(cct, GetParam().kelvin, 0.05 * GetParam().kelvin);
  EXPECT_EQ(core->InternalParams().insufficient, 0);
  EXPECT_EQ(core->InternalParams().statsValid, 1);
  // The gains whiten the chart's neutral patches.
  world::Linear b = world::IlluminantBalance({GetParam().kelvin, 400});
  uint32_t g[3];
  core->GetPreCCMGain(g);
  EXPECT_NEAR(b.r * g[0] / 4096.0, b.g, 0.08);
  EXPECT_NEAR(b.b * g[2] / 4096.0, b.g, 0.08);
  bool stable = false;
  core->GetStability(&stable);
  EXPECT_TRUE(stable);
}

INSTANTIATE_TEST_SUITE_P(Illuminants, AWBEstimate, ::testing::Values(Light{2800}, Light{4000}, Light{5000}, Light{6500}),
                         [](auto const& info) { return std::to_string(int(info.param.kelvin)) + "K"; });

TEST_F(AWBCore, ConvergedWhitePointMovesAnEighthOfABinPerFrame) {
  LoadWorldTuning();
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  StatsBuffer warm, cool;
  FromWorld(warm, {world::SceneKind::kColourChart}, {2800, 400});
  FromWorld(cool, {world::SceneKind::kColourChart}, {6500, 400});
  RunFrames(warm, 20);
  float x0, y0;
  core->GetWhitePoint(&x0, &y0);
  float px = x0, py = y0;
  for (int i = 0; i < 12; ++i) {
    RunFrames(cool, 1);
    float x, y;
    core->GetWhitePoint(&x, &y);
    EXPECT_LE(std::fabs(x - px), 0.125f + 1e-5f) << "frame " << i;
    EXPECT_LE(std::fabs(y - py), 0.125f + 1e-5f) << "frame " << i;
    px = x, py = y;
  }
  EXPECT_LT(px, x0 - 1.0f);  // on its way to the cooler white point
}

TEST_F(AWBCore, ProjectionOntoThePolygon) {
  // The default polygon at lux 1 (row 0): P0 (1977, 5828), P1 (5481, 5828),
  // P2 (5773, 3223), P3 (3711, 2364), P4 (1977, 2535).
  sAWBPoint poly[6][5] = {{{1977, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {1977, 2535}}};
  struct Case {
    float x, y, wantX, wantY;
  } const cases[] = {
      {12.0f, 25.0f, 12.0f, 5828 / 256.0f},        // above the top edge: straight down
      {24.0f, 10.0f, 5773 / 256.0f, 3223 / 256.0f}, // right of P2 and below it: P2
      {12.3456f, 15.4321f, 12.3456f, 15.4321f},     // inside: unchanged, not rounded
      {5.0f, 15.0f, 1977 / 256.0f, 15.0f},         // left of the left edge
  };
  for (Case const& c : cases) {
    float lb = -1, y = c.y;
    float x = core->ComputeProjection(0, &lb, c.x, &y, poly);
    EXPECT_FLOAT_EQ(x, c.wantX) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(y, c.wantY) << c.x << "," << c.y;
    EXPECT_GE(lb, 1977 / 256.0f - 1e-4f);
  }
}

// Frames that carry no usable grey: the result stays finite and inside the
// tables, and the start-up fallback is the histogram's centre.
TEST_F(AWBCore, FramesWithoutUsableStatistics) {
  struct Case {
    char const* what;
    double r, g, b;
    uint32_t n;
  } const cases[] = {
      {"black", 0, 0, 0, 1024},
      {"saturated", 255, 255, 255, 1024},
      {"no pixels", 40, 40, 40, 0},
      {"one colour, far from grey", 200, 10, 3, 1024},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    core->InitialReset(true);
    core->SetScheme(kAWBSchemeAuto);
    core->MinimalReset();
    StatsBuffer stats;
    Uniform(stats, c.r, c.g, c.b, c.n);
    RunFrames(stats, 3);
    float x, y;
    core->GetWhitePoint(&x, &y);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
    uint32_t g[3];
    core->GetPreCCMGain(g);
    for (uint32_t v : g) EXPECT_TRUE(v >= 2048 && v <= 65535) << v;
    EXPECT_GE(core->GetCCT(), 2500u);
    EXPECT_LE(core->GetCCT(), 6500u);
    int m[9];
    core->GetCCM(m);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[r * 3] + m[r * 3 + 1] + m[r * 3 + 2], 4096, 3);
    // Run on past start-up: converged-phase fallbacks hold the point too.
    RunFrames(stats, 20);
    core->GetWhitePoint(&x, &y);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
  }
  // Black and saturated tiles fail the luma window: the empty histogram's
  // start-up point is its centre.
  core->InitialReset(true);
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  StatsBuffer black;
  Uniform(black, 0, 0, 0, 1024);
  RunFrames(black, 1);
  EXPECT_FLOAT_EQ(core->InternalParams().statsX, 15.5f);
  EXPECT_FLOAT_EQ(core->InternalParams().statsY, 15.5f);
}

TEST_F(AWBCore, NoStatisticsRecordAtAll) {
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  sAWBFrameInput f = Frame();
  for (int i = 0; i < 20; ++i) {
    core->SetStats(nullptr, nullptr);
    core->Process(&f);
  }
  float x, y;
  core->GetWhitePoint(&x, &y);
  EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
  core->Process(nullptr);  // no frame metadata either
  core->GetWhitePoint(&x, &y);
  EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

TEST_F(AWBCore, GreyWorldSchemeOnTheChart) {
  LoadWorldTuning();
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kGreyCard}, {3200, 400});
  RunFrames(stats, 2);  // scheme 2: nobody chose one
  EXPECT_EQ(core->GetScheme(), kAWBSchemeGreyWorld);
  EXPECT_NEAR(core->GetCCT(), 3200, 0.05 * 3200);
  // With no tile counted, the built-in grey.
  StatsBuffer empty;
  Uniform(empty, 0, 0, 0, 0);
  RunFrames(empty, 1);
  uint32_t g[3];
  core->GetPreCCMGain(g);
  EXPECT_EQ(g[0], uint32_t(1.8581543 * 4096 + 0.5));
  EXPECT_EQ(g[2], uint32_t(2.2419434 * 4096 + 0.5));
}

TEST_F(AWBCore, LockAfterStartupFreezesFromTheSeventeenthFrame) {
  LoadWorldTuning();
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  core->PropertyWrite(1024, 1);
  StatsBuffer warm, cool;
  FromWorld(warm, {world::SceneKind::kColourChart}, {2800, 400});
  FromWorld(cool, {world::SceneKind::kColourChart}, {6500, 400});
  RunFrames(warm, 16);
  uint32_t before = core->GetCCT();
  RunFrames(cool, 5);
  EXPECT_EQ(core->GetCCT(), before);
}

}  // namespace
}  // namespace awbtest

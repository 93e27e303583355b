// The white-point estimate of the automatic scheme on statistics of the
// world's colour chart, its damping, the projection onto the illuminant
// polygon, and frames that give it nothing to work with.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AWBCoreFixture.h"
#include "drivers/Algorithm/3A/CAWBAFE/sCIspMetaDataSharedAWB.h"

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

// The core with its white points and filtered histogram in reach, for the
// estimate's helpers as pure functions.
class CoreProbe : public CAWBAFE {
 public:
  CoreProbe() : CAWBAFE("AWBPROBE", nullptr) {}
  void SetFiltered(u32 const* h) { std::memcpy(histF, h, sizeof histF); }
  void SetPoints(float tx, float ty, float cx, float cy) { xt = tx, yt = ty, xc = cx, yc = cy; }
  float TargetX() const { return xt; }
};

sAWBPoint const kDefaultPolygons[6][5] = {
    {{1977, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {1977, 2535}},
    {{2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185}},
    {{2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185}},
    {{2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185}},
    {{2758, 5828}, {5050, 5828}, {5155, 3360}, {3711, 2364}, {2758, 3079}},
    {{3080, 4802}, {3260, 4802}, {3260, 4476}, {3170, 4476}, {3080, 4476}},
};

TEST_F(AWBCore, HalfResolutionProbabilityMap) {
  static u32 h[1024];
  float p[256];
  CAWBAFE::MakeHalfResProbHist(h, p);  // empty: every cell counts 1
  for (float v : p) EXPECT_FLOAT_EQ(v, 1 / 256.0f);
  h[10 * 32 + 6] = 250, h[10 * 32 + 7] = 250, h[11 * 32 + 6] = 250, h[11 * 32 + 7] = 250;  // one 2 x 2 block
  CAWBAFE::MakeHalfResProbHist(h, p);
  EXPECT_FLOAT_EQ(p[5 * 16 + 3], 1000 / 1255.0f);
  EXPECT_FLOAT_EQ(p[0], 1 / 1255.0f);
}

// The relative entropy of the histogram's shape against the frame before
// sets how far the target may move: a still scene is damped hard, a changed
// one follows at once.
TEST_F(AWBCore, TemporalCoherenceDampsAStillScene) {
  CoreProbe p;
  static u32 a[1024], b[1024];
  a[12 * 32 + 12] = 5000, a[20 * 32 + 18] = 2000;
  b[2 * 32 + 28] = 7000;
  struct Case {
    char const* what;
    u32 const* next;
    u16 lux;
    u16 strength;  // (3 s + 128) >> 2 from the first frame's 128
  } const cases[] = {
      {"same shape, dark", a, 50, (3 * 19 + 128) >> 2},       // s = low-lux table at k = 0
      {"same shape, bright", a, 9000, (3 * 3 + 128) >> 2},    // s = high-lux table at k = 0
      {"same shape, between", a, 2550, (3 * 11 + 128) >> 2},  // half way: 19 + (3 - 19) / 2
      {"changed shape", b, 400, (3 * 192 + 128) >> 2},        // k saturates at 255
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    p.InitialReset(true);
    p.SetFiltered(a);
    p.SetPoints(20, 20, 10, 10);
    p.TemporalCoherenceGainFiltering(c.lux);  // no map before: nothing moves
    EXPECT_EQ(p.TemporalStrength(), 128);
    EXPECT_EQ(p.RelativeEntropy(), 0u);
    EXPECT_FLOAT_EQ(p.TargetX(), 20);
    p.SetFiltered(c.next);
    p.TemporalCoherenceGainFiltering(c.lux);
    EXPECT_EQ(p.TemporalStrength(), c.strength);
    EXPECT_FLOAT_EQ(p.TargetX(), (20.0f * c.strength + 10.0f * (256 - c.strength)) / 256);
    if (c.next == a)
      EXPECT_EQ(p.RelativeEntropy(), 0u);
    else
      EXPECT_GT(p.RelativeEntropy(), 4096u);
  }
  // The strength tables rise to 192 and stay there.
  for (int k = 1; k < 256; ++k) {
    EXPECT_GE(CAWBAFE::relativeEntropy2IIRFilterStrengthLowLux[k],
              CAWBAFE::relativeEntropy2IIRFilterStrengthLowLux[k - 1]);
    EXPECT_GE(CAWBAFE::relativeEntropy2IIRFilterStrengthHighLux[k],
              CAWBAFE::relativeEntropy2IIRFilterStrengthHighLux[k - 1]);
  }
  EXPECT_EQ(CAWBAFE::relativeEntropy2IIRFilterStrengthLowLux[128], 152);
  EXPECT_EQ(CAWBAFE::relativeEntropy2IIRFilterStrengthLowLux[194], 191);
  EXPECT_EQ(CAWBAFE::relativeEntropy2IIRFilterStrengthLowLux[195], 192);
  EXPECT_EQ(CAWBAFE::relativeEntropy2IIRFilterStrengthHighLux[80], 18);
  EXPECT_EQ(CAWBAFE::relativeEntropy2IIRFilterStrengthHighLux[195], 191);
  EXPECT_EQ(CAWBAFE::relativeEntropy2IIRFilterStrengthHighLux[196], 192);
}

// A still scene damps the target hard, a change of scene lets it follow;
// either way the point ends where the undamped estimate ends.
TEST_F(AWBCore, TemporalCoherenceThroughTheFrames) {
  LoadWorldTuning();
  StatsBuffer warm, cool;
  FromWorld(warm, {world::SceneKind::kColourChart}, {2800, 400});
  FromWorld(cool, {world::SceneKind::kColourChart}, {6500, 400});
  uint32_t reached[2];
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "filtered" : "unfiltered");
    core->InitialReset(true);
    LoadWorldTuning();
    core->SetTemporalCoherenceFilter(on);
    core->SetScheme(kAWBSchemeAuto);
    core->MinimalReset();
    RunFrames(warm, 30);
    if (on) {
      EXPECT_LT(core->TemporalStrength(), 40);
      EXPECT_LT(core->RelativeEntropy(), 410u);  // 0.1
    }
    RunFrames(cool, 1);
    if (on) {
      EXPECT_GT(core->RelativeEntropy(), 410u);
      EXPECT_GT(core->TemporalStrength(), 40);
      sCIspMetaDataSharedAWB h{};
      sAWBMetaData md;
      core->GetMetaData(&md, &h);
      EXPECT_EQ(h.relativeEntropy, core->RelativeEntropy());
    } else {
      EXPECT_EQ(core->TemporalStrength(), 128);
    }
    RunFrames(cool, 120);
    reached[on] = core->GetCCT();
  }
  EXPECT_NEAR(reached[1], reached[0], 0.03 * reached[0]);
}

TEST_F(AWBCore, FallbackWhitePointFromTheBandsBesideThePolygon) {
  CoreProbe p;
  // At 400 lux (and 200) the default polygon is P0 (10.22, 22.77), P1 (21.41,
  // 22.77), P2 (22.55, 12.59), P3 (14.50, 9.23), P4 (10.22, 12.44).
  struct Mass {
    int row, col;
    u32 v;
  };
  struct Case {
    char const* what;
    u16 lux;
    u32 count;
    float xc, yc;
    Mass mass[2];
    u32 result;
    float x, y;
  } const cases[] = {
      {"empty", 400, 0, 15, 17, {}, 0, 0, 0},
      // w = W(C2, 500.5) 0.4775 x W(C3, 1283.3) 0.4238 x W(C4) 0.9961 = 0.2016
      {"left band", 400, 0, 15, 17, {{18, 5, 1000}}, 1, 14.036f, 17.302f},
      {"left band, statistics near the threshold", 400, 1024, 15, 17, {{18, 5, 1000}}, 1, 15, 17},
      // nearer: W(C3, 686.1) 0.5, so w = 0.2378
      {"left band, current point left of it", 400, 0, 8, 17, {{18, 5, 1000}}, 1, 8, 17.357f},
      {"left band with 50 % of the mass", 400, 0, 15, 17, {{18, 5, 500}, {16, 16, 500}}, 0, 0, 0},
      // w = 0.4775 x W(C5, 1850.1) 0.1284 x W(C6, 200) 0.6338 = 0.0389
      {"right band", 200, 0, 15, 17, {{15, 25, 1000}}, 2, 15.281f, 16.942f},
      {"right band above 399 lux", 1000, 0, 15, 17, {{15, 25, 1000}}, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    static u32 W[1024];
    std::memset(W, 0, sizeof W);
    for (Mass const& m : c.mass) W[m.row * 32 + m.col] += m.v;
    p.SetPoints(c.xc, c.yc, c.xc, c.yc);
    float x = -1, y = -1;
    EXPECT_EQ(p.calculateWPNoEnoughStats(c.lux, c.count, 512, kDefaultPolygons, W, &x, &y), c.result);
    EXPECT_NEAR(x, c.x, 2e-3f);
    EXPECT_NEAR(y, c.y, 2e-3f);
  }
}

// After convergence the frames turn to a bluish light outside the weighted
// band along the locus: too few statistics inside it. The unlocked white
// point follows the mass left of the polygon, the locked one stays.
TEST_F(AWBCore, UnlockedWhitePointLeavesTheCurrentPoint) {
  LoadWorldTuning();
  float wx, wy;
  core->GetBinIndices(&wx, &wy, 50, 100, 120, kAWBStateRGB);
  ASSERT_LT(wx, 8.0f);  // left of the polygon, within its rows
  ASSERT_TRUE(wy > 23 && wy < 28);
  StatsBuffer chart, blue;
  FromWorld(chart, {world::SceneKind::kColourChart}, {4000, 400});
  Uniform(blue, 50, 100, 120, 2000);
  for (bool unlock : {false, true}) {
    SCOPED_TRACE(unlock ? "unlocked" : "locked");
    core->SetUnlockWPEnable(unlock);
    core->SetScheme(kAWBSchemeAuto);
    core->MinimalReset();
    RunFrames(chart, 20);
    float x0, y0;
    core->GetWhitePoint(&x0, &y0);
    RunFrames(blue, 12);
    sAWBInternalParams const& ip = core->InternalParams();
    EXPECT_EQ(ip.insufficient, 1);
    float x, y;
    core->GetWhitePoint(&x, &y);
    if (unlock) {
      EXPECT_LT(ip.statsX, x0 - 1.0f);
      EXPECT_LT(x, x0 - 0.5f);
    } else {
      EXPECT_FLOAT_EQ(ip.statsX, x0);
      EXPECT_FLOAT_EQ(x, x0);
      EXPECT_FLOAT_EQ(y, y0);
    }
  }
}

// The neutral-target scheme on the AWB window's record: start-up frames run
// grey world; then a window with enough pixels pulls the point 64/255 of
// the way to its own chroma point, and a window with too few pixels or a
// black one keeps the point and reports not stable.
TEST_F(AWBCore, NeutralTargetFollowsTheWindow) {
  struct Case {
    char const* what;
    double r, g, b;  // window means (the record sums twice the mean)
    uint32_t n;      // 1,536 pixels is the window's threshold here
    bool moves;
  } const cases[] = {
      {"warm window", 150, 100, 50, 4096, true},
      {"too few pixels", 150, 100, 50, 1535, false},
      {"black window", 0, 0, 0, 4096, false},
      {"no pixels", 150, 100, 50, 0, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    core->InitialReset(true);
    LoadWorldTuning();
    core->SetScheme(kAWBSchemeNeutralTarget);
    StatsBuffer stats;
    FromWorld(stats, {world::SceneKind::kGreyCard}, {5000, 400});
    _TILE_Stat_Elem w{};
    for (int f = 0; f < 4; ++f) {
      w.r[f] = uint32_t(2 * c.r * c.n), w.g[f] = uint32_t(2 * c.g * c.n), w.b[f] = uint32_t(2 * c.b * c.n);
      w.n[f] = c.n;
    }
    std::memcpy(stats.Misc() + kFEStatPackedWindowBytes, &w, sizeof w);
    RunFrames(stats, 16);  // start-up: grey world, stable
    bool stable = false;
    core->GetStability(&stable);
    EXPECT_TRUE(stable);
    float x0, y0;
    core->GetWhitePoint(&x0, &y0);
    uint32_t g0[3];
    core->GetPreCCMGain(g0);
    RunFrames(stats, 1);
    float x, y;
    core->GetWhitePoint(&x, &y);
    core->GetStability(&stable);
    EXPECT_EQ(stable, c.moves);
    if (!c.moves) {
      EXPECT_EQ(x, x0);
      EXPECT_EQ(y, y0);
      uint32_t g[3];
      core->GetPreCCMGain(g);
      EXPECT_EQ(std::memcmp(g, g0, sizeof g), 0);
      continue;
    }
    float xn, yn;
    core->GetBinIndices(&xn, &yn, float(c.r), float(c.g), float(c.b), kAWBStateRGB);
    // Integer bins throughout: each point truncated, then the blend.
    EXPECT_NEAR(x, (64 * xn + 191 * x0) / 255, 2.0);
    EXPECT_NEAR(y, (64 * yn + 191 * y0) / 255, 2.0);
    EXPECT_EQ(x, std::floor(x));
    EXPECT_GT(x, x0 + 0.5f);  // a warm window moves the point to warmer bins
  }
}

}  // namespace
}  // namespace awbtest

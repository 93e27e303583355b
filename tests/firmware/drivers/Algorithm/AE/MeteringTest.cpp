// Brightness estimation and the metering modes on synthetic tile grids.
#include <cmath>

#include "AEMeterFixture.h"
#include "AWBStats.h"

namespace {

using aetest::AEMeterCore;

sAEMeterWork gWork;

TEST(AEMeter, PseudoLumaOfOneElement) {
  sAEChannelMultipliers const unit = AEMeterMultipliers(nullptr);
  sAEChannelMultipliers norm2 = unit;
  norm2.norm = 0x4000;
  struct Case {
    char const* what;
    u32 r, g, b, n;
    sAEChannelMultipliers k;
    u32 y;
  } const cases[] = {
      {"grey 50", 5000, 5000, 5000, 100, unit, 200},
      {"saturated sums clip at 256 per pixel", 30000, 30000, 30000, 100, unit, 1024},
      {"no pixels", 5000, 5000, 5000, 0, unit, 0},
      {"green only", 0, 10000, 0, 100, unit, 250},
      {"normalisation 2.0", 5000, 5000, 5000, 100, norm2, 400},
      {"black", 0, 0, 0, 100, unit, 0},
  };
  for (auto const& c : cases)
    EXPECT_EQ(AEMeterPseudoY(c.r, c.g, c.b, c.n, c.k, kAEDefaultPseudoYWeights), c.y) << c.what;
}

TEST(AEMeter, MultipliersFollowTheFrameGains) {
  static sMetaData meta;
  sFEStatFrameMeta fm{};
  fm.statsPreGain = 256, fm.digitalGainMultiplier = 512, fm.statsGainR = 0x8000, fm.statsGainB = 0x2000;
  fm.digitalGain = 0x2000;
  memcpy(meta.owners + kFEStatFrameMetaOffset, &fm, sizeof fm);
  sAEChannelMultipliers k = AEMeterMultipliers(&meta);
  EXPECT_EQ(k.kR, 65536u);  // pre-gain x red x multiplier: 1 x 2 x 2 in units of 0x4000
  EXPECT_EQ(k.kG, 32768u);
  EXPECT_EQ(k.kB, 16384u);
  // Red only, 50 per pixel: four times the red weight's share.
  EXPECT_EQ(AEMeterPseudoY(5000, 0, 0, 100, k, kAEDefaultPseudoYWeights), 200u);
  // The ISP's digital gain of 2 is already in the statistics (their IBLC
  // stage applies it): the multipliers stay as they are.
  meta.gains[2] = 512;
  k = AEMeterMultipliers(&meta);
  EXPECT_EQ(k.kR, 65536u);
  EXPECT_EQ(k.kG, 32768u);
  EXPECT_EQ(k.kB, 16384u);
}

TEST(AEMeter, SortedStatisticsLeaveTheBrightestOut) {
  static tAETileGrid v;
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) v[r][c] = 255 - (r * 16 + c);  // 0..255, brightest first
  sAESortedStats s = AEMeterSortedStats(v, 16, 16, gWork);
  EXPECT_FLOAT_EQ(s.average, 119.5f);  // the 16 brightest left out
  EXPECT_FLOAT_EQ(s.low, 63.0f);
  EXPECT_FLOAT_EQ(s.high, 191.0f);
  s = AEMeterSortedStats(v, 1, 1, gWork);
  EXPECT_FLOAT_EQ(s.average, 255.0f);  // the only tile
  s = AEMeterSortedStats(v, 3, 2, gWork);     // 255 254 253 / 239 238 237: two left out
  EXPECT_FLOAT_EQ(s.average, (237 + 238 + 239 + 253) / 4.0f);
  s = AEMeterSortedStats(v, 0, 16, gWork);
  EXPECT_FLOAT_EQ(s.average, 0.0f);
}

TEST(AEMeter, RankingAndOutlierClipping) {
  static tAETileGrid v, w, ranks;
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) v[r][c] = 100, w[r][c] = 1;
  v[0][0] = 500;
  AEMeterRankWindows(v, 16, 16, ranks, gWork);
  EXPECT_EQ(ranks[0][0], 255u);
  EXPECT_EQ(ranks[15][15], 254u);  // equal values: the later tile ranks brighter
  EXPECT_EQ(ranks[0][1], 0u);

  // Ranks of an arbitrary grid: a tile's rank counts the tiles darker than it
  // and the equal ones before it in row order.
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 32; ++c) v[r][c] = (r * 7919 + c * 104729) % 13;
  AEMeterRankWindows(v, 32, 16, ranks, gWork);
  for (u32 i = 0; i < 512; ++i) {
    u32 expect = 0;
    for (u32 j = 0; j < 512; ++j) {
      u32 const a = v[j / 32][j % 32], b = v[i / 32][i % 32];
      expect += a < b || (a == b && j < i);
    }
    ASSERT_EQ(ranks[i / 32][i % 32], expect) << i;
  }
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) v[r][c] = 100;
  v[0][0] = 500;

  // Three bright outliers left out of the weighted mean.
  v[3][4] = v[9][9] = 1000;
  bool none = true;
  EXPECT_EQ(AEMeterWeightedSum(v, w, 16, 16, 3, ranks, &none, gWork), 100u);
  EXPECT_FALSE(none);
  EXPECT_GT(AEMeterWeightedSum(v, w, 16, 16, 0, ranks, &none, gWork), 100u);
  // Among equal values the last in row order goes first: the weight on
  // (15,15) is lost with clip 4, (15,14)'s is kept.
  w[15][15] = 1000, w[15][14] = 0;
  v[15][15] = v[15][14] = 100;
  EXPECT_EQ(AEMeterWeightedSum(v, w, 16, 16, 4, ranks, &none, gWork), 100u);
}

TEST(AEMeter, WeightedMeanFallbacks) {
  static tAETileGrid v, w, ranks;
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) v[r][c] = r < 8 ? 100 : 300;
  bool none = false;
  EXPECT_EQ(AEMeterWeightedSum(v, w, 16, 16, 0, ranks, &none, gWork), 200u);  // all weights 0: plain mean
  EXPECT_FALSE(none);
  EXPECT_EQ(AEMeterWeightedSum(v, w, 16, 16, 256, ranks, &none, gWork), 0u);  // every tile clipped
  EXPECT_TRUE(none);
  EXPECT_EQ(AEMeterWeightedSum(v, w, 0, 0, 0, ranks, &none, gWork), 0u);
  EXPECT_TRUE(none);
}

TEST(AEMeter, SceneDynamicWeights) {
  // Centre and inner ring at C, one surround region (label 3) at M.
  struct Case {
    char const* what;
    u32 C, M;
    u32 weight3, centre;
    u32 mask;
  } const cases[] = {
      {"upper band from 128: bright gets p1", 100, 200, 48, 96, 0x04},
      {"a bright region's mean above 255 gets half", 100, 300, 24, 96, 0x04},
      {"upper band below 128: half of p1", 60, 200, 24, 96, 0x04},
      {"dark region: p3 - M/2, centre loses p4", 200, 50, 71, 84, 0},
      {"inside the bands: p2", 100, 110, 64, 96, 0},
  };
  static tAETileGrid v, weights;
  sCAESceneDynamicMeteringParams const p = kAESceneDynamicDefaults;
  for (auto const& c : cases) {
    for (u32 r = 0; r < 16; ++r)
      for (u32 col = 0; col < 16; ++col) {
        u32 const label = kAESceneRegionMap[r][col];
        v[r][col] = label == 3 ? c.M : (label >= 9 ? c.C : c.C);  // other surround regions sit at C
      }
    sCAESceneDynamicMeteringResults res{};
    EXPECT_EQ(AEMeterSceneAE(v, 16, 16, p, weights, &res), c.mask) << c.what;
    EXPECT_EQ(weights[0][6], c.weight3) << c.what;  // label 3
    EXPECT_EQ(weights[7][7], c.centre) << c.what;   // label 10
    EXPECT_EQ(weights[4][6], c.centre - 8) << c.what;  // label 9: c - p5
    EXPECT_EQ(res.centreMean, c.C);
    EXPECT_EQ(res.brightWeight, 48u);
  }
  // Every surround region dark: the centre weight stops at p2.
  for (u32 r = 0; r < 16; ++r)
    for (u32 col = 0; col < 16; ++col) v[r][col] = kAESceneRegionMap[r][col] >= 9 ? 200 : 10;
  AEMeterSceneAE(v, 16, 16, p, weights, nullptr);
  EXPECT_EQ(weights[7][7], 64u);
  // A ring reduction beyond the centre weight leaves the ring at 0.
  sCAESceneDynamicMeteringParams q = p;
  q.p5 = 1000;
  AEMeterSceneAE(v, 16, 16, q, weights, nullptr);
  EXPECT_EQ(weights[4][6], 0u);
}

TEST(AEMeter, CentreWeightTables) {
  static u16 t[16][16], z[16][16];
  AEMeterCentreWeights(1, 1, t);
  u32 sum = 0;
  for (auto& row : t)
    for (u16 w : row) sum += w;
  EXPECT_EQ(sum, 16384u);
  EXPECT_EQ(t[7][8], 103u);
  EXPECT_EQ(t[0][15], 25u);
  // 2x zoom in height only: rows fall off faster than columns.
  AEMeterCentreWeights(2, 1, z);
  EXPECT_LT(z[0][7], z[7][0]);
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) EXPECT_EQ(z[r][c], z[15 - r][15 - c]);
  // The profile follows the normal distribution's area per tile ring (a
  // reference from the host's error function, at 1.5x and 3x zoom).
  for (float ratio : {1.5f, 3.0f}) {
    double p[8], sum = 0;
    for (int k = 0; k < 8; ++k) sum += p[k] = std::erf((k + 1) / (8.9 / ratio)) - std::erf(k / (8.9 / ratio));
    AEMeterCentreWeights(ratio, ratio, z);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        double const w = 0.5 * (p[i] * 63.94788 / sum) * (p[j] * 63.94788 / sum) + 0.5 * kAECentreQuadrant[i][j] + 0.5;
        EXPECT_EQ(z[8 + i][8 + j], u16(w)) << ratio << " " << i << "," << j;
      }
  }
  // Ratios beyond 4 are clamped.
  AEMeterCentreWeights(9, 9, t);
  AEMeterCentreWeights(4, 4, z);
  EXPECT_EQ(memcmp(t, z, sizeof t), 0);
}

TEST(AEMeter, LuxLevels) {
  struct Case {
    float brightness;
    u16 factor;
    u64 eit;
    float lux;
  } const cases[] = {
      {200, 256, 467000, 3020},  // 46.7 MHz x 200 x 32 x 472 / (467000 x 100000)
      {200, 512, 467000, 6041},
      {200, 256, 10, 65535},
      {200, 256, 0, 0},
      {0, 256, 467000, 0},
  };
  for (auto const& c : cases)
    EXPECT_EQ(AEMeterLux(c.brightness, c.factor, c.eit, 46700000, 472, 5), c.lux) << c.eit;
  EXPECT_EQ(AEMeterForcedLuxBrightness(3020, 467000, 0, 472, 5), 0.0f);
}

TEST_F(AEMeterCore, CentreWeightedMeteringOfUniformAndBrightCentreGrids) {
  Fill(100);
  EXPECT_EQ(Frame(), 400u);
  EXPECT_EQ(core->sceneLux, 6041u);  // 400 at 10 ms
  for (u32 r = 6; r < 10; ++r)
    for (u32 c = 6; c < 10; ++c) Tile(r, c, 200);
  // (1604 x 800 + 14780 x 400) / 16384
  EXPECT_EQ(Frame(), 439u);
  EXPECT_EQ(core->maxTileChange, 400u);
  EXPECT_EQ(core->maxTileBrightness, 800u);
  EXPECT_EQ(core->minTileBrightness, 400u);
}

TEST_F(AEMeterCore, SceneDynamicMeteringOfABacklitGrid) {
  // A dark subject in the centre and inner ring against a bright surround.
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) Tile(r, c, kAESceneRegionMap[r][c] >= 9 ? 25 : 250);
  u32 const centreWeighted = Frame();
  core->StartSceneDynamicMetering();
  u32 const scene = Frame();
  EXPECT_EQ(core->sceneDynamicResults.brightRegionMask, 0xFFu);
  EXPECT_EQ(core->sceneDynamicResults.centreMean, 100u);
  // Surround at half p1 (24), ring 88, centre 96, unmetered tiles 0.
  EXPECT_EQ(scene, (128u * 24 * 1000 + 32 * 88 * 100 + 16 * 96 * 100) / (128 * 24 + 32 * 88 + 16 * 96));
  EXPECT_LT(scene, centreWeighted);
  core->StopSceneDynamicMetering();
  EXPECT_EQ(core->meteringMode, u32(kAEMeterCentreWeighted));
  EXPECT_EQ(core->sceneDynamicResults.brightRegionMask, 0u);
  EXPECT_EQ(core->sceneDynamicResults.centreMean, 0u);
}

TEST_F(AEMeterCore, FloatingWindowMetering) {
  core->meteringMode = kAEMeterFloatingWindows;
  Fill(100);
  record[0xA4] = 1;
  u8* sums = record + aetest::kMiscOffset + 0x1300 + 0x180;
  auto window = [&](u32 k, u32 v) {
    Hdr32(4 + 0x10 + 4 * k, 1);
    u32 const s = v * 100, n = 100;
    for (u32 off : {0x00u, 0x10u, 0x20u}) memcpy(sums + 0x60 * k + off, &s, 4);
    memcpy(sums + 0x60 * k + 0x30, &n, 4);
  };
  core->meteredBrightness = 77;
  EXPECT_EQ(Frame(), 77u);  // no window enabled: the metered value stays
  window(1, 50);
  EXPECT_EQ(Frame(), 200u);
  window(3, 150);
  EXPECT_EQ(Frame(), 400u);  // mean of 200 and 600
}

TEST_F(AEMeterCore, BrightnessFilterOverFrames) {
  struct Case {
    u8 speed;
    u32 expected;  // 400 then 800
  } const cases[] = {{255, 800}, {0, 400}, {128, 600}};
  for (auto const& c : cases) {
    core->brightnessConvSpeed = c.speed;
    Fill(100);
    Frame(true);
    Fill(200);
    EXPECT_EQ(Frame(false), c.expected) << int(c.speed);
  }
  // Converging immediately skips the filter.
  core->brightnessConvSpeed = 0;
  core->convergeImmediately = true;
  Fill(50);
  EXPECT_EQ(Frame(false), 200u);
}

TEST_F(AEMeterCore, DegenerateStatisticsNeverDivideByZero) {
  struct Case {
    char const* what;
    u32 v, n;
    u32 brightness;
  } const cases[] = {
      {"no pixels", 100, 0, 1},
      {"black", 0, 100, 1},
      {"saturated", 100000, 100, 1024},
  };
  for (auto const& c : cases) {
    Fill(c.v, c.n);
    EXPECT_EQ(Frame(), c.brightness) << c.what;
  }
  core->currentEIT = 0;
  Fill(100);
  Frame();
  EXPECT_EQ(core->sceneLux, 0u);
  // No statistics bound, or an empty grid: the estimate holds.
  EXPECT_EQ(Frame(), 400u);
  core->SetStats(&meta, nullptr, nullptr, nullptr, 0);
  core->EstimateCurrentBrightness();
  EXPECT_EQ(core->curSceneBrightnessEstimate, 400u);
  Grid(0, 0, 1024, 768);
  EXPECT_EQ(Frame(), 400u);
  EXPECT_EQ(core->numTilePixels, 0u);
  // Every tile left out of the weighted mean.
  Grid(16, 16, 1024, 768);
  core->outlierClipCnt = 256;
  core->DbgLevelSet(10);
  EXPECT_EQ(Frame(), 1u);
  EXPECT_NE(fwtest::LogText().find("AECORE0: The sum of weights is 0."), std::string::npos);
  // A tile block smaller than the grid is not read.
  core->outlierClipCnt = 0;
  Hdr32(kFEStatHdrTileSize, 64 * 255);
  EXPECT_EQ(Frame(), 1u);
  EXPECT_NE(fwtest::LogText().find("too small"), std::string::npos);
}

TEST_F(AEMeterCore, GridsBeyondTheMatricesAreRefused) {
  Fill(100);
  EXPECT_EQ(Frame(), 400u);
  Grid(16, 17, 1024, 768);
  Fill(50);
  EXPECT_EQ(Frame(), 400u);  // refused: the estimate holds
  EXPECT_EQ(core->numTilesY, 0u);
  EXPECT_NE(fwtest::LogText().find("refused"), std::string::npos);
  Grid(32, 16, 2048, 768);
  Fill(100);
  EXPECT_EQ(Frame(), 400u);  // the widest grid: columns 16..31 carry no centre weight
  EXPECT_EQ(core->numTilePixels, 2048u * 768 / 512 >> 4);
}

TEST_F(AEMeterCore, ForcedLuxReadsNoTiles) {
  core->forcedLux = 3020;
  core->SetStats(&meta, nullptr, nullptr, nullptr, 0);
  core->EstimateCurrentBrightness();
  EXPECT_EQ(core->sceneLux, 3020u);
  EXPECT_EQ(core->curSceneBrightnessEstimate, 199u);  // 467000 x 1e5 x 3020 / 46.7e6 / (32 x 472)
  core->currentEIT = 934000;                           // twice the time: the brightness follows
  core->EstimateCurrentBrightness();
  EXPECT_EQ(core->curSceneBrightnessEstimate, 399u);
}

TEST_F(AEMeterCore, ZoomRebuildsTheCentreWeightsUnlessTheHostSetThem) {
  static u16 def[16][16];
  AEMeterCentreWeights(1, 1, def);
  EXPECT_EQ(memcmp(def, CAEAFE::centreWeightTable, sizeof def), 0);  // the shared table starts at the default
  core->AdjustTileWeightingMatrix(1000, 1000, 500, 1000);
  EXPECT_EQ(core->tileWeights[7][8], CAEAFE::centreWeightTable[7][8]);
  u32 const zoomed = core->tileWeights[0][7];
  core->tileWeightsHostSet = true;
  core->tileWeights[0][7] = 5;
  core->AdjustTileWeightingMatrix(1000, 1000, 1000, 1000);
  EXPECT_EQ(core->tileWeights[0][7], 5u);
  EXPECT_NE(CAEAFE::centreWeightTable[0][7], zoomed);  // the shared table follows the zoom
  core->AdjustTileWeightingMatrix(1000, 1000, 0, 0);   // no region: no zoom
  EXPECT_EQ(CAEAFE::centreWeightTable[0][7], 51u);
}

TEST_F(AEMeterCore, FlashToneMappingFactor) {
  Fill(100);
  Frame();
  core->CalculateFlashLTMAdjustment();
  EXPECT_EQ(core->flashLTMFactor, 1.0f);
  core->slowSyncActive = 1;
  core->slowSyncPredictedBrightness = 600;
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) core->flashTileWeights[r][c] = 1;
  core->CalculateFlashLTMAdjustment();
  EXPECT_FLOAT_EQ(core->flashLTMFactor, 1.5f);
  Fill(0);
  Frame();
  core->CalculateFlashLTMAdjustment();
  EXPECT_FLOAT_EQ(core->flashLTMFactor, 600.0f);  // no brightness: the prediction itself
}

// Statistics rendered from the world by the statistics block's model: the
// estimate is proportional to the exposure until the sensor saturates.
TEST_F(AEMeterCore, RenderedFramesMeterInProportionToTheExposure) {
  awbtest::StatsOptions o;
  o.tilesX = o.tilesY = 16;
  o.tilePixels = 16;
  o.noise = false;
  world::Scene grey;  // an 18% card
  auto meter = [&](double seconds) {
    awbtest::StatsBuffer b;
    o.exposureSeconds = seconds;
    awbtest::FromWorld(b, grey, {5000, 400}, o);
    core->SetStats(&meta, b.Record(), nullptr, nullptr, 0);
    core->firstFrame = true;
    core->EstimateCurrentBrightness();
    return double(core->curSceneBrightnessEstimate);
  };
  double const one = meter(0.001), two = meter(0.002);
  EXPECT_GT(one, 20);
  EXPECT_NEAR(two / one, 2.0, 0.1);
  double const saturated = meter(1.0);
  EXPECT_GT(saturated, 900);
  EXPECT_LE(saturated, 1024);
}

}  // namespace

// The noise model on tables of models and gains: stored rows, their
// interpolation by gain, the computed path, the per-level output, the cache,
// the look-up by sensor id and the defect-correction curve.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fwtest/capture.h"
#include "service/CNoiseModel.h"

namespace {

class NoiseModel : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory();
    nm = new CNoiseModel("NoiseModel", nullptr, 4);
  }
  void TearDown() override { delete nm; }
  std::vector<u32> Grid(u8 ch, u16 gain, bool rows = true, u16 post = 256, u16 digital = 256) {
    std::vector<u32> out(19);
    nm->GetStdTable(ch, false, false, false, rows, false, 0, gain, digital, 0, post, CNoiseModel::noiseLevelGrid, 19,
                    out.data(), true);
    return out;
  }
  CNoiseModel* nm;
};

// c = 1.0, a = b = 2.0: no read noise after the gain, so the read noise
// scales with the gain: entry(g, 0) = 2^22 x 2g, rounded.
constexpr sSensorNoiseModel kEqual{1, 65536, 2 * 65536, 2 * 65536};

TEST_F(NoiseModel, RowsScaleWithTheGainAndLevelsAddShotNoise) {
  nm->SensorNoiseModelSet(0, 0x314, &kEqual, 0, false);
  auto const* e = nm->EntryGet(0);
  for (int r = 0; r < 5; ++r) {
    double g = CNoiseModel::noiseGainGrid[r] / 256.0;
    for (int i = 0; i < 19; ++i) {
      double L = CNoiseModel::noiseLevelGrid[i];
      double want = 4194304.0 * std::sqrt(g * g * 4.0 + g * L) + 0.5;
      EXPECT_NEAR(double(e->defaultModeTable[r][i]), want, want * 1e-6 + 1) << r << " " << i;
    }
  }
  EXPECT_EQ(e->sensorId, 0x314u);
}

TEST_F(NoiseModel, BadModelsGiveZeros) {
  sSensorNoiseModel const zero{0, 0, 0, 0};
  sSensorNoiseModel const bBelowA{1, 65536, 3 * 65536, 2 * 65536};  // b^2 < a^2: the variance is not a number
  for (auto const* m : {&zero, &bBelowA}) {
    nm->SensorNoiseModelSet(1, 7, m, 0, false);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(nm->EntryGet(1)->defaultModeTable[2][i], 0u);
  }
}

TEST_F(NoiseModel, StoredRowsAreInterpolatedByGain) {
  nm->SensorNoiseModelSet(0, 1, &kEqual, 0, false);
  auto const* e = nm->EntryGet(0);
  struct Case {
    u16 gain;
    int lo, hi;
  } const cases[] = {{200, 0, 0}, {256, 0, 0}, {384, 0, 1}, {768, 1, 2}, {3072, 3, 4}, {4096, 4, 4}};
  for (auto const& c : cases) {
    nm->SensorNoiseModelSet(0, 1, &kEqual, 0, false);
    auto g = Grid(0, c.gain);
    for (int i = 0; i < 19; ++i) {
      double want = double(e->defaultModeTable[c.lo][i]);
      if (c.hi != c.lo) {
        double gl = CNoiseModel::noiseGainGrid[c.lo], gh = CNoiseModel::noiseGainGrid[c.hi];
        want = std::floor(
            (e->defaultModeTable[c.lo][i] * (gh - c.gain) + e->defaultModeTable[c.hi][i] * (c.gain - gl)) / (gh - gl));
      }
      EXPECT_NEAR(double(g[i]), want, want * 1e-6 + 2) << c.gain << " " << i;
    }
  }
}

TEST_F(NoiseModel, LevelsBetweenTheGridInterpolateAndTheCacheServesEqualGains) {
  nm->SensorNoiseModelSet(0, 1, &kEqual, 0, false);
  auto grid = Grid(0, 512);
  u16 levels[4] = {0, 600, 1500, 512};
  u32 out[4];
  nm->GetStdTable(0, false, false, false, true, false, 0, 512, 256, 0, 256, levels, 4, out, true);
  EXPECT_EQ(out[0], grid[0]);
  EXPECT_EQ(out[1], u32((u64(grid[16]) * (768 - 600) + u64(grid[17]) * (600 - 512)) / 256));
  EXPECT_EQ(out[2], grid[18]);
  EXPECT_EQ(out[3], grid[16]);
  // Same flags and gains after a model change: the new model answers, as
  // it does on a fresh service; the same model again gives the same values.
  sSensorNoiseModel const other{1, 65536, 65536, 65536};
  nm->SensorNoiseModelSet(0, 1, &other, 0, false);
  std::vector<u32> const changed = Grid(0, 512);
  EXPECT_NE(changed, grid);
  nm->SensorNoiseModelSet(0, 1, &kEqual, 0, false);
  EXPECT_EQ(Grid(0, 512), grid);
  nm->SensorNoiseModelSet(0, 1, &other, 0, false);
  EXPECT_EQ(Grid(0, 512), changed);
}

TEST_F(NoiseModel, PostGainDropsPointsAndUnknownIdsUseEntryZero) {
  nm->SensorNoiseModelSet(0, 0x229, &kEqual, 0, false);
  auto plain = Grid(0, 256, false);
  auto post = Grid(0, 256, false, 512);
  // Twice the gain after the model: level 512's point moves to 256 with half
  // its value; the first point (K = 1) is dropped.
  EXPECT_EQ(post[8], plain[16] / 2);
  EXPECT_EQ(post[16], plain[18] / 2 + (plain[18] / 2 - plain[17] / 2) * (512 - 511) / (511 - 384));
  fwtest::LogText().clear();
  std::vector<u32> byId(19);
  nm->DbgLevelSet(10);
  fwtest::CaptureLogger();
  nm->GetStdTableByID(0xABC, false, false, false, false, false, 0, 256, 256, 0, 256, CNoiseModel::noiseLevelGrid, 19,
                      byId.data(), true);
  EXPECT_EQ(byId, plain);
  EXPECT_NE(fwtest::LogText().find("No matched sensor found for ID=0xabc! Choose the default sensorID=0x229"),
            std::string::npos);
}

TEST_F(NoiseModel, DefectCorrectionCurveMatchesItsClosedForm) {
  sSensorNoiseModel const m{1, 2 * 65536, 3 * 65536, 4 * 65536};
  u16 levels[5] = {0, 64, 256, 512, 1023};
  for (u16 gain : {256, 512, 1024, 4096}) {
    u32 out[5];
    computeNoiseModelCurve(&m, gain, 8, levels, 5, out);
    double c = 2, a = 3, b = 4, g = gain / 256.0;
    double P = b * b + a * a, Q = b * b + a * a / 64;
    double x2 = P * 1.0332 - Q * 1.0481, y2 = Q * 2.064 - P * 1.0481;
    for (int i = 0; i < 5; ++i) {
      double want = c * 256 * std::sqrt(g * levels[i] / c + g * g * x2 + y2) + 0.5;
      EXPECT_NEAR(double(out[i]), want, want * 1e-4 + 1) << gain << " " << levels[i];
    }
  }
}

}  // namespace

// The ISP coefficient calculations as pure functions on tables: scaler set
// choice and the sets' layout, colour conversions, noise kernels, the
// inverse-noise format, the SBM mix curve, the HPP slope grid and the GDC
// line budget.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters/AlgoControl/AlgoMisc.h"
#include "lumo/lumoHeap.h"

namespace {

class AlgoMiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alignas(64) static unsigned char heap[1 << 16];
    _lumoHeapInit(heap, sizeof heap);
    AlgoMisc::mpInstance = nullptr;
    AlgoMisc::CreateInstance();
    m = AlgoMisc::mpInstance;
    ASSERT_NE(m, nullptr);
  }
  void TearDown() override {
    delete AlgoMisc::mpInstance;
    AlgoMisc::mpInstance = nullptr;
  }
  AlgoMisc* m = nullptr;
};

TEST_F(AlgoMiscTest, ScalerSetsByRatio) {
  struct {
    u32 r;
    int bes, fscl;
  } const cases[] = {
      {0x8000, 0, 1},   {0xFFFF, 0, 1},   {0x10000, 1, 0},  {0x10001, 2, 2},  {0x107CF, 2, 2},
      {0x107D0, 3, 3},  {0x1D4DD, 8, 8},  {0x1D4E0, 8, 9},  {0x1D560, 8, 9},  {0x1D561, 9, 9},
      {0x20021, 10, 10}, {0x23354, 11, 11}, {0x23355, 11, 12}, {0x2CCEE, 11, 13}, {0x2CCEF, 12, 13},
      {0x30021, 12, 13}, {0x30022, 12, 14}, {0x399BA, 12, 14}, {0x399BB, 13, 14}, {0x40000, 13, 14},
  };
  for (auto const& c : cases) {
    i8 b = -1, b4 = -1, f = -1;
    EXPECT_EQ(m->GetBESCoeffs(c.r, &b), AlgoMisc::mBESCoeffTable[c.bes]) << std::hex << c.r;
    EXPECT_EQ(m->GetBESCoeffs4Taps(c.r, &b4), AlgoMisc::mBESCoeffTable4Taps[c.bes]) << std::hex << c.r;
    EXPECT_EQ(m->GetFSCLCoeffs(c.r, &f), AlgoMisc::mGentleFlatCoeffTable[c.fscl]) << std::hex << c.r;
    EXPECT_EQ(b, c.bes) << std::hex << c.r;
    EXPECT_EQ(b4, c.bes) << std::hex << c.r;
    EXPECT_EQ(f, c.fscl) << std::hex << c.r;
  }
}

TEST_F(AlgoMiscTest, CoefficientSetsKeepTheirLayout) {
  auto phaseSum = [](i16 const* set, u32 phases, u32 p) {
    int s = 0;
    for (u32 t = 0; t < 9; ++t) s += set[t * phases + p];
    return s;
  };
  for (u32 k = 0; k < AlgoMisc::kBESSets; ++k)
    for (u32 p = 0; p < 8; ++p) {
      EXPECT_EQ(phaseSum(AlgoMisc::mBESCoeffTable[k], 8, p), 8192) << k << "/" << p;
      EXPECT_EQ(phaseSum(AlgoMisc::mBESCoeffTable4Taps[k], 8, p), 8192) << k << "/" << p;
      for (u32 t : {0u, 1u, 6u, 7u, 8u}) EXPECT_EQ(AlgoMisc::mBESCoeffTable4Taps[k][t * 8 + p], 0) << k << "/" << t;
    }
  for (u32 k = 0; k < AlgoMisc::kFSCLSets; ++k)
    for (u32 p = 0; p < 16; ++p) EXPECT_EQ(phaseSum(AlgoMisc::mGentleFlatCoeffTable[k], 16, p), 8192) << k << "/" << p;
  // FSCL set 0 passes through: the centre tap only, in every phase.
  for (u32 t = 0; t < 9; ++t)
    for (u32 p = 0; p < 16; ++p) EXPECT_EQ(AlgoMisc::mGentleFlatCoeffTable[0][t * 16 + p], t == 4 ? 8192 : 0);
  // Phase 0 of the unit-ratio BES set is a pass-through too.
  EXPECT_EQ(AlgoMisc::mBESCoeffTable[1][4 * 8], 8192);
}

TEST_F(AlgoMiscTest, ColourConversionsInvert) {
  i16 const id[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  i16 out[9];
  m->CalcMBNRCSC1Coeffs(id, out);
  EXPECT_EQ(std::vector<i16>(out, out + 9), std::vector<i16>(id, id + 9));
  i16 const diag[9] = {8192, 0, 0, 0, 4096, 0, 0, 0, 2048};
  m->CalcSBMwMixCSCCoeffs(diag, out);
  EXPECT_EQ(std::vector<i16>(out, out + 9), (std::vector<i16>{2048, 0, 0, 0, 4096, 0, 0, 0, 8192}));
  // A full matrix times its computed inverse comes back near the identity.
  i16 const rgb2yuv[9] = {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333};
  m->CalcMBNRCSC1Coeffs(rgb2yuv, out);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += rgb2yuv[i * 3 + k] / 4096.0 * out[k * 3 + j] / 4096.0;
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 2e-3) << i << j;
    }
  // The second conversion folds the white-balance gains in: G from the mean
  // of the two greens.
  u16 const g[4] = {8192, 4096, 2048, 4096};  // Gr, R, B, Gb
  m->CalcMBNRCSC2Coeffs(id, g, out);
  EXPECT_EQ(std::vector<i16>(out, out + 9), (std::vector<i16>{4096, 0, 0, 0, 2731, 0, 0, 0, 8192}));
  // A singular matrix gives the identity rather than a division by zero.
  i16 const singular[9] = {4096, 4096, 0, 4096, 4096, 0, 0, 0, 4096};
  m->CalcMBNRCSC1Coeffs(singular, out);
  EXPECT_EQ(std::vector<i16>(out, out + 9), std::vector<i16>(id, id + 9));
  // Offsets swap and negate.
  i32 const a[3] = {1, 2, 3}, b[3] = {-4, 5, 6};
  i32 r1[3], r2[3];
  m->CalcSBMwMixCSCOffset(a, b, r1, r2);
  EXPECT_EQ(std::vector<i32>(r1, r1 + 3), (std::vector<i32>{4, -5, -6}));
  EXPECT_EQ(std::vector<i32>(r2, r2 + 3), (std::vector<i32>{-1, -2, -3}));
}

TEST_F(AlgoMiscTest, NoiseFilterKernels) {
  i8 k1[25], k2[25];
  // Mode 1 with no luma strength: the centre alone.
  memset(k2, 7, sizeof k2);
  m->CalcMBNRNFCoeff(256, 0, 0, 0.0f, 1, false, k1, k2);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(k1[i], i == 12 ? 64 : 0) << i;
  // Mode 1, luma 128: sigma 0.9, all five weights; chroma sigma 1.8.
  m->CalcMBNRNFCoeff(256, 128, 128, 0.0f, 1, false, k1, k2);
  std::vector<i8> const want1 = {0, 3, 5, 3, 0, 3, 19, 35, 19, 3, 5, 35, 64, 35, 5, 3, 19, 35, 19, 3, 0, 3, 5, 3, 0};
  EXPECT_EQ(std::vector<i8>(k1, k1 + 25), want1);
  EXPECT_EQ(k2[12], 64);
  EXPECT_EQ(k2[11], 55);  // 64 e^(-1 / 6.48)
  EXPECT_EQ(k2[0], 19);   // 64 e^(-8 / 6.48)
  // Mode 0: the gain curve scales luma (0.8 at 64x), only the inner ring, and
  // the chroma kernel cleared.
  memset(k2, 7, sizeof k2);
  m->CalcMBNRNFCoeff(64 * 256, 144, 0, 0.0f, 0, false, k1, k2);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(k2[i], 0);
  EXPECT_EQ(k1[12], 64);
  EXPECT_EQ(k1[7], 35);  // sigma 0.8 x 144 / 128 = 0.9
  EXPECT_EQ(k1[6], 19);
  EXPECT_EQ(k1[2], 0);
  EXPECT_EQ(k1[0], 0);
}

TEST_F(AlgoMiscTest, InverseNoiseFormat) {
  u32 const X[2] = {0, 65536}, flat[2] = {1000, 1000}, ramp[2] = {0, 65536};
  u32 out[65];
  m->CalcMBNRinvStdMemValue(0, X, flat, 2, out, 128);
  // 65536 / (0.8 x 1000) = 81.92 = 2^6 x 1.28.
  for (u32 i = 0; i < 65; ++i) EXPECT_EQ(out[i], (6u << 16) | 18350u) << i;
  m->CalcMBNRinvStdMemValue(0, X, ramp, 2, out, 128);
  // Zero noise at the start saturates; 65536 / (0.8 x 65536) = 1.25 = 2^0 x 1.25.
  EXPECT_EQ(out[0], (31u << 16) | 65535u);
  EXPECT_EQ(out[64], (0u << 16) | 16384u);
  // Large noise: negative exponents in six bits.
  u32 const big[2] = {4000000, 4000000};
  m->CalcMBNRinvStdMemValue(0, X, big, 2, out, 128);
  EXPECT_EQ(out[10], (u32(-6 & 63) << 16) | 20363u);  // 65536 / 3.2e6 = 2^-6 x 1.31072
}

TEST_F(AlgoMiscTest, MixCurveOfIdentities) {
  u32 c33[33], c257[257];
  for (u32 i = 0; i < 33; ++i) c33[i] = 2048 * i;
  for (u32 i = 0; i < 257; ++i) c257[i] = 256 * i;
  u16 out[257];
  m->CalcSBMwMixLut(nullptr, nullptr, c33, c257, out);
  for (u32 i = 0; i < 257; ++i) EXPECT_EQ(out[i], i <= 128 ? 256 * i : 32768u) << i;
  // A map that halves the curve halves the output over the input axis.
  u32 half[257];
  for (u32 i = 0; i < 257; ++i) half[i] = 128 * i;
  m->CalcSBMwMixLut(half, nullptr, c33, c257, out);
  EXPECT_EQ(out[32], 4096);
  EXPECT_EQ(out[64], 8192);
  EXPECT_EQ(out[256], 32768);
}

TEST_F(AlgoMiscTest, HPPSlopesCappedPerNode) {
  // Two cells in one row: a doubling curve and the identity, input cells
  // padded (60 apart), output padded (99 apart).
  static sCalcHPPGridLutConfig c;
  memset(&c, 0, sizeof c);
  u16 curves[120] = {};
  for (u32 n = 0; n < 33; ++n) {
    curves[n] = u16(std::min<u32>(4096 * n, 65535));
    curves[60 + n] = u16(std::min<u32>(2048 * n, 65535));
  }
  c.cols = 2, c.rows = 1;
  c.curves = curves;
  c.inStride = sizeof curves;
  for (u32 i = 0; i < 257; ++i) c.mapIn[i] = c.mapOut[i] = 256 * i;
  c.unityGain = 1;
  c.inPadded = 1, c.outPadded = 1;
  u16 out[2 * 99] = {};
  m->CalcHPPGridLut(&c, sizeof out, out);
  EXPECT_EQ(out[0], 1536);  // 2.0 capped at 1.5
  EXPECT_EQ(out[1], 1710);  // 1.67
  EXPECT_EQ(out[2], 1894);  // 1.85
  for (u32 n = 3; n < 12; ++n) EXPECT_EQ(out[n], 2048) << n;
  for (u32 n = 0; n < 20; ++n) EXPECT_EQ(out[99 + n], 1024) << n;
  EXPECT_EQ(out[33], 0);  // between the padded cells nothing is written
  // A gain of 2.0 on the identity equals the doubling curve.
  u16 out2[2 * 99] = {};
  c.unityGain = 0, c.gain = 8192;
  m->CalcHPPGridLut(&c, sizeof out2, out2);
  for (u32 n = 0; n < 20; ++n) EXPECT_EQ(out2[99 + n], out[n]) << n;
}

TEST_F(AlgoMiscTest, GdcLineBudget) {
  sGdcCfg g{};
  g.pixelScale = 1000.0f;
  EXPECT_EQ(m->CalcMaxInputTileLines(101, 101, &g), 0u);
  // A constant radial term of 100 halves every radius: the displacement runs
  // from R / 512 to R / 2, R the corner distance 70.71.
  g.radialA[0] = 100.0;
  EXPECT_EQ(m->CalcMaxInputTileLines(101, 101, &g), 36u);
  // The centre offset moves the farthest corner.
  g.centerX = 20.0f;
  EXPECT_EQ(m->CalcMaxInputTileLines(101, 101, &g), u32(std::ceil(std::hypot(70.0, 50.0) * (0.5 - 1.0 / 512))));
  // No scale or a zero size: no budget, no division by zero.
  g.pixelScale = 0.0f;
  EXPECT_EQ(m->CalcMaxInputTileLines(101, 101, &g), 0u);
  EXPECT_EQ(m->CalcMaxInputTileLines(0, 0, &g), 0u);
}

TEST(AlgoMiscHelpers, IntegerInterpolationForms) {
  i32 const xs[3] = {0, 10, 10}, ys[3] = {0, 100, 300}, qs[4] = {-5, 5, 10, 20};
  i32 out[4];
  LinearInterpolate(xs, ys, 3, qs, 4, out);
  EXPECT_EQ(out[0], -50);  // extrapolated along the first segment
  EXPECT_EQ(out[1], 50);
  EXPECT_EQ(out[2], 0);    // both distances zero on the zero-width segment
  EXPECT_EQ(out[3], 100);  // beyond a zero-width last segment: its left value
  i32 const grid[3] = {0, 1000, 4000};
  i32 g[5] = {7, 7, 7, 7, 7};
  LinearInterpolate(0, 100, 200, grid, 50, 50, 250, g);
  EXPECT_EQ(std::vector<i32>(g, g + 5), (std::vector<i32>{500, 1000, 2500, 4000, 5500}));
  LinearInterpolate(0, 100, 200, grid, 50, 50, 0, g);  // end below start: nothing
  EXPECT_EQ(g[0], 500);
  float const a[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
  float inv[9], p[9];
  ASSERT_TRUE(Get3x3MatrixInverse(a, inv));
  MatrixMultiply(a, 3, 3, inv, 3, 3, p);
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(p[i], i % 4 == 0 ? 1.0f : 0.0f);
  MatrixMultiply(a, 3, 0, inv, 3, 3, p);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p[i], 0.0f);
}

}  // namespace

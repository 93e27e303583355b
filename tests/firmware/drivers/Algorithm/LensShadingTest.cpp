// Lens-shading profiles, normalisation and the hardware tables as pure
// functions on calibration tables.
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <vector>

#include "drivers/Algorithm/LSC/CLensShadingVano.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

enum { kGr = 0, kR = 1, kB = 2, kGb = 3 };

// A calibration of W x H points per plane, planes one after the other with a
// row pitch of twice the width, each point's gain from f(plane, c, r).
template <class F>
std::unique_ptr<sCIspCmdNorrowChLSCConfigure> Calibration(u16 W, u16 H, u16 step, F f) {
  auto cal = std::make_unique<sCIspCmdNorrowChLSCConfigure>();
  memset(cal.get(), 0, sizeof *cal);
  cal->calibWidth = u16(2 * step * (W - 1));
  cal->calibHeight = u16(2 * step * (H - 1));
  for (u32 p = 0; p < 4; ++p) {
    sLSCPlaneDescr& d = cal->planes[p];
    d = {0, step, step, u16(p * W * H), u16(2 * W), 0, 0, W, H};
    for (u32 r = 0; r < H; ++r)
      for (u32 c = 0; c < W; ++c) {
        u16 const v = f(p, c, r);
        cal->data[d.dataOffset + c + r * W] = v;
        if (v > d.maxGain) d.maxGain = v;
      }
  }
  return cal;
}

// Radial falloff corrected by gains rising to the corners, red the most.
u16 Vignette(u32 p, u32 c, u32 r, u32 W, u32 H) {
  float const x = (float(c) / (W - 1) - 0.5f) * 2, y = (float(r) / (H - 1) - 0.5f) * 2;
  float const d2 = (x * x + y * y) / 2;
  float const v = p == kR ? 0.5f : p == kB ? 0.35f : 0.4f;
  return u16(8192.0f / (1.0f - v * d2));
}

// The readout the calibration covers unchanged.
sLSParamsCropped FullReadout(sCIspCmdNorrowChLSCConfigure const& cal) {
  sLSParamsCropped ro = {};
  ro.imageWidth = ro.outputWidth = ro.unchangedWidth = ro.noRegridWidth = cal.calibWidth;
  ro.imageHeight = ro.outputHeight = ro.unchangedHeight = ro.noRegridHeight = cal.calibHeight;
  ro.cropWidth = cal.calibWidth, ro.cropHeight = cal.calibHeight;
  return ro;
}

class LensShading : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    logger = fwtest::NewLogCapture();
    ls = new CLensShadingVano();
    profile = std::make_unique<sLensShadingProfile>();
  }
  void TearDown() override {
    delete ls;
    delete logger;
  }
  CLogger* logger = nullptr;
  CLensShadingVano* ls = nullptr;
  std::unique_ptr<sLensShadingProfile> profile;
};

// Strength 256 keeps the calibration; 0 keeps only the colour shading: Gr
// becomes unity and the other planes keep their ratio to it.
TEST_F(LensShading, StrengthBlendsTheLuminanceShading) {
  auto cal = Calibration(17, 13, 32, [](u32 p, u32 c, u32 r) { return Vignette(p, c, r, 17, 13); });
  cal->data[5 + 3 * 17] = 0;  // a Gr gain of 0 is copied unchanged
  sLSParamsCropped const ro = FullReadout(*cal);
  static u8 const kPlane[4] = {kGr, kGb, kR, kB};
  ASSERT_EQ(ls->GenerateLSProfile(cal.get(), &ro, false, 1.0f, 256, false, profile.get()), 17);
  for (u32 k = 0; k < 4; ++k)
    for (u32 i = 0; i < 17 * 13; ++i)
      ASSERT_EQ(profile->planes[k][i], cal->data[cal->planes[kPlane[k]].dataOffset + i]) << k << " " << i;
  ASSERT_EQ(ls->GenerateLSProfile(cal.get(), &ro, false, 1.0f, 0, false, profile.get()), 17);
  EXPECT_EQ(profile->planes[0][5 + 3 * 17], 0);
  EXPECT_EQ(profile->planes[2][5 + 3 * 17], cal->data[cal->planes[kR].dataOffset + 5 + 3 * 17]);
  for (u32 i = 0; i < 17 * 13; ++i) {
    if (i == 5 + 3 * 17) continue;
    // Columns 0-15 in floating point, column 16 in fixed point (its
    // truncated reciprocal loses up to G / 4096).
    EXPECT_NEAR(profile->planes[0][i], 8192, 4) << i;
    float const want = float(cal->data[cal->planes[kR].dataOffset + i]) / cal->data[i] * 8192.0f;
    EXPECT_NEAR(profile->planes[2][i], want, 8) << i;
  }
  EXPECT_EQ(profile->gridWidth, 17);
  EXPECT_EQ(profile->gridHeight, 13);
  EXPECT_EQ(profile->normalisation, 8192u);
  EXPECT_EQ(profile->normalised, 0);
  EXPECT_EQ(profile->planePointers[3], profile->planes[3]);
}

TEST_F(LensShading, NormalisationMapsTheLargestGainToUnity) {
  auto cal = Calibration(17, 13, 32, [](u32 p, u32 c, u32 r) { return u16(c == 4 && r == 2 && p == kR ? 16384 : 8192); });
  sLSParamsCropped const ro = FullReadout(*cal);
  struct {
    float gain;
    u16 top, unity;
    u32 M;
  } const cases[] = {{1.0f, 8192, 4096, 16384}, {1.1f, 7447, 3723, 18022}};
  for (auto const& c : cases) {
    ls->GenerateLSProfile(cal.get(), &ro, true, c.gain, 256, false, profile.get());
    EXPECT_EQ(profile->planes[2][4 + 2 * 17], c.top) << c.gain;
    EXPECT_EQ(profile->planes[0][0], c.unity) << c.gain;
    EXPECT_EQ(profile->normalisation, c.M) << c.gain;
    EXPECT_EQ(profile->normalised, 1);
  }
  // The smallest colour ratios, 2^29 = 1: R/G is 1 away from the hot spot.
  EXPECT_EQ(profile->minRatio[0], 1u << 29);
  EXPECT_EQ(profile->minRatio[2], (1u << 29) / 16384 * 8192);
}

TEST_F(LensShading, ScalesAndTheMismatchMessage) {
  auto cal = Calibration(17, 13, 32, [](u32, u32, u32) { return u16(8192); });
  cal->calibWidth = 1008, cal->calibHeight = 756;
  sLSParamsCropped ro = FullReadout(*cal);
  ro.outputWidth = ro.unchangedWidth = 4000, ro.marginX = 8;
  ro.outputHeight = ro.unchangedHeight = 3000, ro.marginY = 6;
  ro.imageWidth = 4000, ro.imageHeight = 3000;
  fwtest::LogText().clear();
  ls->GenerateLSProfile(cal.get(), &ro, false, 1, 256, false, profile.get());
  EXPECT_EQ(fwtest::LogText(), "");
  EXPECT_EQ(profile->stepX, 128);  // 32 x 4
  EXPECT_EQ(profile->stepY, 128);
  EXPECT_EQ(profile->offsetX, 32u);
  ro.marginY = 5;  // 3020 is not a multiple of 756
  ls->GenerateLSProfile(cal.get(), &ro, false, 1, 256, false, profile.get());
  EXPECT_NE(fwtest::LogText().find("fullResHeight 3020  lsCalibHeight 756 not match!"), std::string::npos);
  // Binned: both scales 1/2. A calibration size of 0 keeps the scale 1.
  ro.binned = 1;
  ls->GenerateLSProfile(cal.get(), &ro, false, 1, 256, false, profile.get());
  EXPECT_EQ(profile->stepX, 16);
  ro.binned = 0, cal->calibWidth = 0, cal->calibHeight = 0;
  ls->GenerateLSProfile(cal.get(), &ro, false, 1, 256, false, profile.get());
  EXPECT_EQ(profile->stepX, 32);
}

TEST_F(LensShading, HalfColumnModeTakesEverySecondColumn) {
  auto cal = Calibration(17, 13, 32, [](u32 p, u32 c, u32 r) { return u16(8192 + 100 * c + r + p); });
  sLSParamsCropped ro = FullReadout(*cal);
  ro.halfColumnAllowed = 1;
  ASSERT_EQ(ls->GenerateLSProfile(cal.get(), &ro, false, 1, 256, true, profile.get()), 9);
  for (u32 j = 0; j < 9; ++j) EXPECT_EQ(profile->planes[0][j], 8192 + 100 * (j == 8 ? 16 : 2 * j)) << j;
  EXPECT_EQ(profile->planes[0][9], 8192 + 1);  // row 1 follows at stride 9
}

// Calibrations outside the format are refused without a read past the data.
TEST_F(LensShading, CalibrationsOutsideTheFormat) {
  struct {
    char const* what;
    void (*bend)(sCIspCmdNorrowChLSCConfigure&);
  } const cases[] = {
      {"65 columns", [](sCIspCmdNorrowChLSCConfigure& c) { c.planes[2].gridWidth = 65; }},
      {"49 rows", [](sCIspCmdNorrowChLSCConfigure& c) { c.planes[1].gridHeight = 49; }},
      {"plane beyond 12288", [](sCIspCmdNorrowChLSCConfigure& c) { c.planes[3].dataOffset = 12288 - 100; }},
      {"pitch beyond 12288", [](sCIspCmdNorrowChLSCConfigure& c) { c.planes[0].rowPitch = 2000; }},
  };
  for (auto const& c : cases) {
    auto cal = Calibration(64, 48, 16, [](u32, u32, u32) { return u16(8192); });
    sLSParamsCropped const ro = FullReadout(*cal);
    EXPECT_TRUE(CLensShading::CalibrationFits(cal.get())) << c.what;
    c.bend(*cal);
    EXPECT_FALSE(CLensShading::CalibrationFits(cal.get())) << c.what;
    EXPECT_EQ(ls->GenerateLSProfile(cal.get(), &ro, true, 1, 256, false, profile.get()), 0) << c.what;
    EXPECT_EQ(ls->SetLSParamFullImage(cal.get(), true), -1) << c.what;
  }
}

TEST_F(LensShading, NormalizeAdjustedProfileBySelection) {
  auto cal = Calibration(4, 3, 32, [](u32 p, u32 c, u32) { return u16(c == 1 && p == kB ? 16384 : 8192 + 1024 * p); });
  sLSParamsCropped const ro = FullReadout(*cal);
  struct {
    eLSNormSelect select;
    bool split, alternate;
    eLSCNormalizationType type;
    u16 point1B, point0Gr, divisor0;  // plane B (3) at point 1, Gr at point 0, divisor of point 0
  } const cases[] = {
      {kLSNormGlobalMax, false, false, kLSCNormGlobalMax, 8192, 4096, 16384},
      {eLSNormSelect(7), false, false, kLSCNormNone, 16384, 8192, 8192},
      {kLSNormPointMin, false, false, kLSCNormPointMin, 16384, 8192, 8192},
      {kLSNormPointMax, false, false, kLSCNormPointMax, 8192, 5957, 11264},  // Gb, 11264, is point 0's largest
      {kLSNormAuto, true, true, kLSCNormPointMax, 8192, 5957, 11264},
      {kLSNormAuto, false, true, kLSCNormGlobalMax, 16384, 8192, 8192},
  };
  for (auto const& c : cases) {
    ls->GenerateLSProfile(cal.get(), &ro, false, 1, 256, false, profile.get());
    u16 perPoint[12] = {};
    eLSCNormalizationType type = eLSCNormalizationType(99);
    CLensShading::NormalizeAdjustedProfile(profile.get(), c.split, c.select, c.alternate, perPoint, &type);
    EXPECT_EQ(type, c.type) << c.select;
    EXPECT_EQ(profile->planes[3][1], c.point1B) << c.select;
    EXPECT_EQ(profile->planes[0][0], c.point0Gr) << c.select;
    EXPECT_EQ(perPoint[0], c.divisor0) << c.select;
  }
}

// The full-image table: per grid row an (R, Gr) row and a (Gb, B) row, the
// pitch 4 x width rounded up to 64 bytes; its record and a profile's.
TEST_F(LensShading, HardwareTablesAndRecords) {
  EXPECT_EQ(CLensShading::TablePitch(17), 128u);
  EXPECT_EQ(CLensShading::TablePitch(16), 64u);
  auto cal = Calibration(17, 13, 32, [](u32 p, u32 c, u32 r) { return u16(1000 * p + 10 * r + c); });
  ASSERT_EQ(ls->SetLSParamFullImage(cal.get(), false), 0);
  u8 const* t = ls->FullImageTable();
  auto at = [&](u32 row, u32 half) { return u16(t[row * 128 + 2 * half] | t[row * 128 + 2 * half + 1] << 8); };
  // Grid row 2, column 3: R, Gr then Gb, B.
  EXPECT_EQ(at(4, 6), 1000 + 23);
  EXPECT_EQ(at(4, 7), 23);
  EXPECT_EQ(at(5, 6), 3023);
  EXPECT_EQ(at(5, 7), 2023);
  EXPECT_EQ(ls->FullGridWidth(), 17);
  // Normalised: by the largest descriptor maximum x 1.1, rounded.
  ASSERT_EQ(ls->SetLSParamFullImage(cal.get(), true), 0);
  u32 const m = u32(float(3000 + 120 + 16) * 1.1f);
  EXPECT_EQ(at(4, 6), ((1023u << 13) + m / 2) / m);

  sLSParamsCropped ro = FullReadout(*cal);
  ro.marginX = 16, ro.marginY = 8, ro.shiftX = ro.shiftY = 1;
  uLensShadingConfiguration rec = {};
  ls->GetLSParamsCroppedImage(cal.get(), &ro, false, &rec);
  auto u16at = [&](u32 o) { return u32(rec.bytes[o] | rec.bytes[o + 1] << 8); };
  auto u32at = [&](u32 o) { return u16at(o) | u16at(o + 2) << 16; };
  EXPECT_EQ(rec.bytes[0], 1);
  EXPECT_EQ(u16at(4), 15u);
  EXPECT_EQ(u16at(8), 8u);
  EXPECT_EQ(u16at(10), 4u);
  EXPECT_EQ(u32at(16), (1ull << 32) / 256);
  EXPECT_EQ(u32at(32), 128u);

  std::vector<u8> table(CLensShading::kTableBytes, 0);
  uLensShadingConfiguration prec = {};
  u64 const address = u64(reinterpret_cast<uintptr_t>(table.data()));
  for (u32 i = 0; i < 8; ++i) prec.bytes[24 + i] = u8(address >> (8 * i));
  ls->GenerateLSProfile(cal.get(), &ro, false, 1, 256, false, profile.get());
  ASSERT_EQ(ls->GetLSParamsFromProfile(profile.get(), &prec), 0);
  EXPECT_EQ(table[4 * 128 + 12] | table[4 * 128 + 13] << 8, 1023);  // R of (2, 3)
  EXPECT_EQ(u16at(20), 0u);
  EXPECT_EQ(prec.bytes[20], 17);  // the full-image grid
  profile->gridWidth = 65;
  EXPECT_EQ(ls->GetLSParamsFromProfile(profile.get(), &prec), -1);
}

// A crop re-grids a linear calibration onto a grid over the crop: the
// bilinear values follow the line; the profile then reads the cropped data.
TEST_F(LensShading, CroppedReadoutRegrids) {
  auto cal = Calibration(17, 13, 32, [](u32, u32 c, u32 r) { return u16(8192 + 64 * c + 32 * r); });
  sLSParamsCropped ro = FullReadout(*cal);  // 1024 x 768 calibration area
  ro.outputWidth = 512, ro.outputHeight = 384, ro.cropX = 512, ro.cropY = 384, ro.cropWidth = 512, ro.cropHeight = 384;
  ASSERT_EQ(ls->GenerateLSParamFESCroppedImage(cal.get(), &ro, false), 0);
  // Steps 512 / 32 + 1 = 17 and 384 / 24 + 1 = 17; positions from 256 (the
  // crop's half) in steps of 17 calibration pixels.
  EXPECT_EQ(ls->CroppedStepX(), 17);
  EXPECT_EQ(ls->CroppedStepY(), 17);
  for (u32 r : {0u, 5u, 11u})
    for (u32 c : {0u, 7u, 15u}) {
      u32 const px = ((512 + c * 1024 * 17) >> 10) + 256, py = ((512 + r * 1024 * 17) >> 10) + 192;
      float const want = 8192 + 64.0f * px / 32 + 32.0f * py / 32;
      EXPECT_NEAR(ls->CroppedCalibration()[c + r * 17], want, 1.01) << r << "," << c;
    }
  ASSERT_EQ(ls->GenerateLSProfile(cal.get(), &ro, false, 1, 256, false, profile.get()), 17);
  EXPECT_EQ(profile->planes[0][7 + 5 * 17], ls->CroppedCalibration()[7 + 5 * 17]);
  EXPECT_EQ(profile->stepX, 17);
  EXPECT_EQ(profile->imageWidth, 512u);
}

TEST_F(LensShading, OrderedCoefficientsByFirstPixel) {
  auto cal = Calibration(2, 2, 32, [](u32 p, u32, u32) { return u16(p); });
  u8 const want[4][4] = {{kGr, kR, kB, kGb}, {kR, kGr, kGb, kB}, {kB, kGb, kGr, kR}, {kGb, kB, kR, kGr}};
  for (u32 t = 0; t < 4; ++t) {
    CLensShading::sLSCoeffs k = {};
    CLensShading::GetOrderedCoeffs(eFEFirstPixelType(t), cal.get(), &k);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(*k.c[i], want[t][i]) << t << " " << i;
  }
  CLensShading::sLSCoeffs k = {};
  CLensShading::GetOrderedCoeffs(eFEFirstPixelType(4), cal.get(), &k);
  EXPECT_EQ(k.c[0], nullptr);
}

}  // namespace

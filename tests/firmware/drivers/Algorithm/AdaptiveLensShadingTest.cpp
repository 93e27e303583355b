// Adaptive lens shading by colour temperature (method 1) on tables of
// profiles, colour temperatures and frame values.
#include <gtest/gtest.h>

#include <memory>

#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

class AdaptiveLS : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    logger = fwtest::NewLogCapture();
    als = new CAdaptiveLS2();
    profile = std::make_unique<sLensShadingProfile>();
    memset(profile.get(), 0, sizeof *profile);
    // 17 x 13 grid over a 1024 x 768 calibration, red rising with the column.
    profile->gridWidth = 17, profile->gridHeight = 13, profile->stepX = profile->stepY = 16;
    for (u32 i = 0; i < 17 * 13; ++i) profile->planes[2][i] = u16(8192 + 100 * (i % 17));
    als->SetParamsFullImage(1024, 768);
    als->SetParamsCroppedImage(nullptr, profile.get());
    als->SetEnable(true, kALSMethodReference);
  }
  void TearDown() override {
    delete als;
    delete logger;
  }
  u16 Red(u32 r, u32 c) const { return profile->planes[2][r * 17 + c]; }
  CLogger* logger = nullptr;
  CAdaptiveLS2* als = nullptr;
  std::unique_ptr<sLensShadingProfile> profile;
};

TEST_F(AdaptiveLS, DistanceMapAndReferences) {
  // Centre (256, 192) of the 512 x 384 plane: grid point (12, 16) is on it.
  EXPECT_EQ(als->Distance(12, 16), 0u);
  EXPECT_EQ(als->Distance(0, 0), 320u);  // sqrt(256^2 + 192^2)
  EXPECT_EQ(als->Distance(0, 1), 307u);  // 306.6 rounded
  // At the centre every multiplier is 1; table 1 (all zero) everywhere.
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(als->Reference(k, 12, 16), Red(12, 16)) << k;
  for (u32 c = 0; c < 17; ++c) EXPECT_EQ(als->Reference(1, 0, c), Red(0, c)) << c;
  // At distance 320 the default polynomials give 4025, 3898 and 4055 / 4096.
  EXPECT_EQ(als->Reference(0, 0, 0), 8192 * 4025 / 4096);
  EXPECT_EQ(als->Reference(2, 0, 0), 8192 * 3898 / 4096);
  EXPECT_EQ(als->Reference(3, 0, 0), 8192 * 4055 / 4096);
}

TEST_F(AdaptiveLS, BlendByColourTemperature) {
  struct {
    eALSCOpMode mode;
    u32 cct;
    int lo, hi;  // references blended half and half (lo == hi: one alone)
  } const cases[] = {
      {kALSCOpAll, 5000, 1, 2}, {kALSCOpAll, 9000, 3, 3}, {kALSCOpAll, 1000, 0, 0}, {kALSCOpAll, 4000, 1, 1},
      {kALSCOpAll, 3000, 0, 1}, {kALSCOpInner, 3000, 1, 1}, {kALSCOpInner, 7000, 2, 2}, {kALSCOpOuter, 5000, 0, 3},
  };
  for (auto const& c : cases) {
    als->SetALSCOperationMode(c.mode);
    als->UpdateALS(c.cct, profile.get());
    u32 const want = (u32(als->Reference(c.lo, 0, 0)) + als->Reference(c.hi, 0, 0)) / 2;
    EXPECT_NEAR(Red(0, 0), want, 1) << c.mode << " " << c.cct;
    EXPECT_EQ(als->CurrentCCT(), c.cct);
  }
}

TEST_F(AdaptiveLS, HalfImagePatternAndZeroPolynomial) {
  als->EnableHalfALSC(true);
  als->UpdateALS(8000, profile.get());
  for (u32 c = 0; c < 17; ++c)
    EXPECT_EQ(Red(0, c), als->Reference(c >= 8 ? 1 : 3, 0, c)) << c;
  als->EnableHalfALSC(false);
  i64 const zero[4] = {};
  EXPECT_EQ(als->SetALSPolynomialTable(3, 4, 8000, zero), 0);
  u16 const before = Red(0, 0);
  als->UpdateALS(8000, profile.get());
  EXPECT_EQ(Red(0, 0), before);
}

// A table number of 4 or more or a count above four is refused and leaves
// the tables alone.
TEST_F(AdaptiveLS, PolynomialTablesAreBounded) {
  i64 const c[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(als->SetALSPolynomialTable(4, 4, 5000, c), 1);
  EXPECT_EQ(als->SetALSPolynomialTable(0, 16, 5000, c), 1);
  EXPECT_EQ(als->SetALSPolynomialTable(0, 5, 5000, c), 1);
  EXPECT_EQ(als->SetCCTTableForALS(5, nullptr), 1);
  u8 count = 0;
  u32 cct = 0;
  i64 got[4] = {};
  EXPECT_EQ(als->GetALSPolynomialTable(0, &count, &cct, got), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(cct, 2000u);
  EXPECT_EQ(got[1], -13792700416LL);
  EXPECT_EQ(als->GetALSPolynomialTable(4, &count, &cct, got), 1);
  EXPECT_EQ(als->SetALSPolynomialTable(2, 3, 6100, c), 0);
  EXPECT_EQ(als->GetALSPolynomialTable(2, &count, &cct, got), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(cct, 6100u);
  EXPECT_EQ(got[2], 3);
}

TEST_F(AdaptiveLS, ColourTemperatureFollowsTheTarget) {
  sLsConfigMeta m = {};
  m.lux = 1000, m.cctValid = 1;
  u32 cct = 4000;
  // The first frame after enabling takes the incoming value.
  EXPECT_EQ(als->UpdateT(&m, &cct), 1);
  EXPECT_EQ(cct, 4000u);
  // Valid and at the target: no update.
  EXPECT_EQ(als->UpdateT(&m, &cct), 0);
  als->SetCCTFilter(kALSCFilterRecursive);
  als->SetCCTConvSpeed(64, 255);
  als->SetALSManualCCT(1, 6000);
  EXPECT_EQ(als->UpdateT(&m, &cct), 1);
  EXPECT_EQ(cct, 4501u);
  // Manual 7000 within limits 3000-6500; at full lux the limits close on 4000 K.
  als->SetCCTFilter(kALSCFilterNone);
  als->SetALSManualCCT(1, 7000);
  als->SetCCTLimits(3000, 6500);
  EXPECT_EQ(als->UpdateT(&m, &cct), 1);
  EXPECT_EQ(cct, 6500u);
  m.lux = 65535;
  EXPECT_EQ(als->UpdateT(&m, &cct), 1);
  EXPECT_EQ(cct, 4000u);
  // Not valid, or suspended: kept.
  m.cctValid = 0;
  cct = 5000;
  EXPECT_EQ(als->UpdateT(&m, &cct), 0);
  EXPECT_EQ(cct, 5000u);
  m.cctValid = 1;
  als->SuspendALSUpdates(true);
  EXPECT_EQ(als->UpdateT(&m, &cct), 0);
  // Leaving suspension takes the incoming value again.
  als->SuspendALSUpdates(false);
  EXPECT_EQ(als->UpdateT(&m, &cct), 1);
}

TEST_F(AdaptiveLS, EnableAndTheMethodTwoSkeleton) {
  als->SetEnable(false, kALSMethodThumbnail);
  EXPECT_FALSE(als->IsEnabled());
  EXPECT_EQ(als->CurrentCCT(), 4000u);
  u16 const before = Red(0, 0);
  als->UpdateALS(8000, profile.get());
  EXPECT_EQ(Red(0, 0), before);
  sALS2state s;
  memset(&s, 0xAB, sizeof s);
  als->getALS2state(&s);
  EXPECT_EQ(s.history[0], 0);
  EXPECT_EQ(s.method, u32(kALSMethodThumbnail));
  EXPECT_EQ(als->prepareThumbnailGainMaps(32, 24, 4, 4, 0, 0, 65536, 65536), 0);
  fwtest::LogText().clear();
  als->ALSFastmodeEnable(true);
  EXPECT_EQ(fwtest::LogText(), "CAdaptiveLS::ALSFastmodeEnable(1) line 843: setting fastModeEn = 1 \n");
  EXPECT_TRUE(als->FastMode());
}

}  // namespace

// Adaptive lens shading by colour temperature (method 1) on tables of
// profiles, colour temperatures and frame values.
#include <gtest/gtest.h>

#include <cmath>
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

TEST_F(AdaptiveLS, DisableAndFastMode) {
  als->SetEnable(false, kALSMethodThumbnail);
  EXPECT_FALSE(als->IsEnabled());
  EXPECT_EQ(als->CurrentCCT(), 4000u);
  u16 const before = Red(0, 0);
  als->UpdateALS(8000, profile.get());
  EXPECT_EQ(Red(0, 0), before);
  sALS2state s;
  memset(&s, 0xAB, sizeof s);
  als->getALS2state(&s);
  EXPECT_EQ(s.history[0], 0xFFFF);
  EXPECT_EQ(s.method, u32(kALSMethodThumbnail));
  fwtest::LogText().clear();
  als->ALSFastmodeEnable(true);
  EXPECT_EQ(fwtest::LogText(), "CAdaptiveLS::ALSFastmodeEnable(1) line 843: setting fastModeEn = 1 \n");
  EXPECT_TRUE(als->FastMode());
}

}  // namespace

namespace {

// Method 2 on a 17 x 13 grid over a 4096 x 3024 image (steps 128 x 126)
// with a 32 x 24 thumbnail of 128 x 126 cells.
class AdaptiveLS2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    logger = fwtest::NewLogCapture();
    als = new CAdaptiveLS2();
    als->SetCameraChannel(0, 4096, 3024, 128, 126, 17, 13);
    als->SetEnable(true, kALSMethodThumbnail);
    ASSERT_EQ(als->prepareThumbnailGainMaps(4096, 3024, 128, 126, 0, 0, 65536, 65536), 1);
    ASSERT_EQ(als->Cells(), 768u);
    profile = std::make_unique<sLensShadingProfile>();
    memset(profile.get(), 0, sizeof *profile);
    profile->gridWidth = 17, profile->gridHeight = 13;
    for (auto& plane : profile->planes)
      for (u32 i = 0; i < 17 * 13; ++i) plane[i] = 10000;
  }
  void TearDown() override {
    delete als;
    delete logger;
  }
  // Statistics ratios whose red and blue shading profile k flattens, with a
  // little texture so that no score is exactly 0.
  void SceneOf(u32 k) {
    for (u32 i = 0; i < 768; ++i) {
      float const t = 1.0f + 0.002f * float(i % 7);
      red[i] = 32768.0f / als->ThumbMap(false, k, i) * t;
      blue[i] = 32768.0f / als->ThumbMap(true, k, i) * t;
      rmask[i] = bmask[i] = 1;
    }
  }
  i16 Apply() {
    als->ApplyALS2(0, 0, -1, profile.get(), red, blue, rmask, bmask, false, false);
    return als->CurrentProfile();
  }
  CLogger* logger = nullptr;
  CAdaptiveLS2* als = nullptr;
  std::unique_ptr<sLensShadingProfile> profile;
  float red[768], blue[768];
  u8 rmask[768], bmask[768];
};

TEST_F(AdaptiveLS2Test, ThumbnailMapsOfTheBuiltInLibrary) {
  // Profile 0: mean 33078 at the centre, its red corners 6000 lower.
  u32 const centre = 12 * 32 + 16, corner = 0;
  EXPECT_NEAR(als->ThumbMap(false, 0, centre), 33078, 20);
  EXPECT_NEAR(als->ThumbMap(false, 0, corner), 33078 - 6000 * 0.92, 150);
  EXPECT_NEAR(als->ThumbMap(true, 62, corner), 32768 + (3000 - 6200) * 0.92, 150);
  // The same geometry again is kept; a scale of 0 gives cells at 0.
  EXPECT_EQ(als->prepareThumbnailGainMaps(4096, 3024, 128, 126, 0, 0, 65536, 65536), 1);
  EXPECT_EQ(als->prepareThumbnailGainMaps(4096, 3024, 0, 126, 0, 0, 65536, 65536), 0);
}

// After a reset every candidate is scored in one call: the profile that
// flattens the scene is chosen at once, and its maps correct the profile.
TEST_F(AdaptiveLS2Test, SearchSettlesOnTheFlatteningProfile) {
  for (u32 k : {7u, 40u}) {
    SetUp();
    SceneOf(k);
    als->StartSearch(8000, 256);
    EXPECT_EQ(Apply(), i16(k));
    EXPECT_EQ(als->SelectionState(), u32(CAdaptiveLS2::kSelectIdle));
    // The smoothed maps move toward the target by 1/32 a frame (weight 248).
    u16 const firstCorner = profile->planes[2][0];
    float const want = 10000.0f * als->TargetMap(false, 0) / 32768;
    int settle = -1;
    for (int f = 1; f <= 200; ++f) {
      for (auto& plane : profile->planes)
        for (u32 i = 0; i < 17 * 13; ++i) plane[i] = 10000;
      Apply();
      if (f == 30) {
        float const progress = (profile->planes[2][0] - firstCorner) / (want - firstCorner);
        EXPECT_NEAR(progress, 1 - std::pow(31.0f / 32, 30.0f), 0.02) << k;
      }
      if (settle < 0 && std::fabs(profile->planes[2][0] - want) <= 0.02f * std::fabs(want - firstCorner)) settle = f;
    }
    printf("profile %u chosen on the first frame; corner red %u to %.0f, within 2%% of the step after %d frames\n", k,
           firstCorner, want, settle);
    EXPECT_GE(profile->planes[2][0], 8192);
    TearDown();
  }
  SetUp();
}

// While running, a search scores three candidates a call: the 63 of the full
// search take 21 frames, the two of list 1 one frame.
TEST_F(AdaptiveLS2Test, SearchIsSpreadOverFrames) {
  SceneOf(20);
  Apply();  // the reset frame: no statistics yet, nothing chosen
  EXPECT_EQ(als->CurrentProfile(), -1);
  als->StartSearch(8000, 256);  // between the brightness thresholds: mode kept
  EXPECT_EQ(Apply(), 20);       // right after the reset: all at once
  SceneOf(33);
  als->StartSearch(8000, 256);
  int frames = 0;
  while (als->CurrentProfile() == 20 && frames < 40) Apply(), ++frames;
  EXPECT_EQ(frames, 21);
  EXPECT_EQ(als->CurrentProfile(), 33);
  sALS2state s;
  als->getALS2state(&s);
  EXPECT_EQ(s.history[0], 33);
  EXPECT_EQ(s.history[1], 20);
  EXPECT_EQ(s.history[2], 0xFFFF);
  EXPECT_EQ(s.stampDiff[0], 21);  // 21 frames after the oldest (empty) entry
  EXPECT_EQ(s.method, 2u);
  // A bright scene switches the next search to candidate list 1.
  als->StartSearch(20000, 256);
  frames = 0;
  while (als->SelectionState() != CAdaptiveLS2::kSelectIdle && frames < 40) Apply(), ++frames;
  EXPECT_EQ(als->SearchMode(), 1);
}

TEST_F(AdaptiveLS2Test, HostLibrariesOutsideTheFormatAreRefused) {
  auto host = std::make_unique<sCIspCmdChAls2ProfileSet>();
  CAdaptiveLS2::BuiltInProfile(1, &host->body);
  struct {
    char const* what;
    void (*bend)(sALS2Profile&);
  } const cases[] = {
      {"count 64", [](sALS2Profile& p) { p.fullCount = 64; }},
      {"candidates 64", [](sALS2Profile& p) { p.candidates2Count = 64; }},
      {"candidate 63", [](sALS2Profile& p) { p.candidates1[1] = 63; }},
      {"nodes 66", [](sALS2Profile& p) { p.nodeCountX = 66; }},
      {"nodes 50", [](sALS2Profile& p) { p.nodeCountY = 50; }},
  };
  for (auto const& c : cases) {
    auto bad = std::make_unique<sCIspCmdChAls2ProfileSet>(*host);
    c.bend(bad->body);
    als->ProfileSet(bad.get());
    EXPECT_NE(als->Library(), &bad->body) << c.what;
  }
  als->ProfileSet(host.get());
  EXPECT_EQ(als->Library(), &host->body);
  EXPECT_EQ(als->Library()->nodeX[64], 1376);
}

TEST_F(AdaptiveLS2Test, ForcedProfileAndTheUnityBound) {
  // A stored frame's profile applied directly from its target maps.
  als->ApplyALS2(0, 0, 40, profile.get(), nullptr, nullptr, nullptr, nullptr, true, true);
  EXPECT_EQ(profile->planes[2][0], 8192);  // capped at unity
  for (auto& plane : profile->planes)
    for (u32 i = 0; i < 17 * 13; ++i) plane[i] = 10000;
  als->ApplyALS2BaseProfile(40, profile.get(), true, false, false);
  EXPECT_EQ(profile->planes[2][6 * 17 + 8], u16(10000.0f * als->TargetMap(false, 6 * 17 + 8) / 32768 + 0.5f));
  // A negative index or a disabled corrector changes nothing.
  for (auto& plane : profile->planes)
    for (u32 i = 0; i < 17 * 13; ++i) plane[i] = 10000;
  als->ApplyALS2(0, 0, -1, profile.get(), nullptr, nullptr, nullptr, nullptr, true, true);
  EXPECT_EQ(profile->planes[2][0], 10000);
  als->SetEnable(false, kALSMethodThumbnail);
  als->ApplyALS2BaseProfile(40, profile.get(), true, false, false);
  EXPECT_EQ(profile->planes[2][0], 10000);
}

}  // namespace

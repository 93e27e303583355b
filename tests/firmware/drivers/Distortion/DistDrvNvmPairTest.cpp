// The distortion driver on a camera pair's module memories as the module
// parsers read them: generation-one modules (distortion layout 0xC305 with
// the 0x9020 extrinsic) and generation-two modules (0xC306 with the 0x9030
// extrinsic). Each lens's focal length, pixel size and centres come from the
// fields the parser filled, the other lens's pose from the pair's extrinsic,
// and the GDC table from the coefficients of the lens's own model; the image
// size picks the radius table; a pair whose extrinsic belongs to the other
// generation is refused its tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/controller/target/CIspPlatform.h"
#include "drivers/Distortion/CDistDrv.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "nvmimage.h"

namespace {

using nvmgen::Json;

// One module's records as its parser gives them.
struct Records {
  bool ok = false;
  sDistortionCalData dist;
  sExtBaseCalData ext;
};

Records Parse(Json const& description) {
  Records r;
  std::string error;
  std::vector<uint8_t> image = nvmgen::Build(description, &error);
  EXPECT_EQ(error, "");
  CNVMParserDualCamera* p = CNVMParserDualCamera::IsSupported("Tele", nullptr, image.data(), image.size(), 0x0505);
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return r;
  std::memset(&r.dist, 0, sizeof r.dist);
  std::memset(&r.ext, 0, sizeof r.ext);
  r.ok = p->GetDistortionCalData(&r.dist) == 0 && p->GetExtBaseCalData(&r.ext) == 0;
  delete p;
  return r;
}

// A module of generation 1 or 2: focal length `efl` mm, the optical centre
// (ocX, ocY) mm from the sensor's centre, 1.25 um pixels, a 3.5 mm valid
// radius; a second-order and a fourth-order distortion term growing with
// the image distance; the pair's extrinsic translated by (tx, 1.5, -0.25) mm.
// A generation-1 module with `posture` says in its dual build information
// how the pair lay when it was calibrated.
Json Module(int generation, double efl, double ocX, double ocY, double tx, int posture = -1) {
  Json blocks = Json::array();
  if (generation == 1) {
    Json f = {{"efl", efl},
              {"radius", 3.5},
              {"oc_x", ocX},
              {"oc_y", ocY},
              {"dis_oc_x", ocX / 2},
              {"dis_oc_y", ocY / 2},
              {"base_approx_inverse_coef_order", {-0.5, 0.05, 0, 0, 0, 0, 0}},
              {"dynamic_approx_inverse_coef_order", {-0.125, 0.0078125, 0, 0, 0, 0, 0}},
              {"pixSize_um", 1.25}};
    blocks.push_back({{"kind", "buildInfo"}, {"revision", 2}, {"fields", {{"cameraProject", 0x24}}}});
    if (posture >= 0)
      blocks.push_back({{"kind", "dualBuildInfo"}, {"revision", 1}, {"fields", {{"posture", posture}}}});
    blocks.push_back({{"kind", "distCal"}, {"revision", 5}, {"fields", f}});
    blocks.push_back({{"kind", "extCal"},
                      {"revision", 2},
                      {"fields", {{"transX", tx}, {"transY", 1.5}, {"transZ", -0.25}}}});
    return {{"header", 1}, {"blocks", blocks}};
  }
  Json f = {{"efl", efl},
            {"radius", 3.5},
            {"oc_x", ocX},
            {"oc_y", ocY},
            {"dis_oc_x", ocX / 2},
            {"dis_oc_y", ocY / 2},
            {"baseInverseCoef", {0.25, -0.5, 0.05, 0, 0, 0, 0, 0}},
            {"dynInverseCoef", {0, -0.125, 0.0078125, 0, 0, 0, 0, 0}},
            {"pixelSize", 1.25}};
  blocks.push_back({{"kind", "buildInfo"},
                    {"revision", 1},
                    {"fields", {{"cameraProject", 0x2C}, {"cameraBuild", 0x50}}}});
  blocks.push_back({{"kind", "extCal"},
                    {"revision", 4},
                    {"fields", {{"model", 3}, {"teleWide", {{"trans", {tx, 1.5, -0.25}}, {"rot", {0, 0, 0}}}}}}});
  blocks.push_back({{"kind", "distCal"}, {"revision", 1}, {"fields", f}});
  return {{"header", 3}, {"blocks", blocks}};
}

class DistDrvNvmPair : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(16 << 20);
    log = fwtest::NewLogCapture();
    CIspPlatformIDSet(160);
  }
  void TearDown() override {
    CIspPlatformIDSet(0);
    delete log;
  }
  CLogger* log = nullptr;
};

double Read(void const* record, u32 at) {
  double v;
  std::memcpy(&v, static_cast<u8 const*>(record) + at, 8);
  return v;
}

// The lens's eight polynomial coefficients (percent, in rho^0 ... rho^14)
// at an image distance of s mm, from the parsed record's named fields.
void Coefficients(sDistortionCalData const& d, double s, double c[8]) {
  for (int k = 0; k < 8; ++k) c[k] = 0;
  if (d.version == 0xC306) {
    for (int k = 0; k < 8; ++k) c[k] = Read(d.c306.baseInverseCoef, 8 * k) + Read(d.c306.dynInverseCoef, 8 * k) * s;
  } else {
    // Orders 2 ... 14: no constant term.
    for (int k = 1; k < 8; ++k)
      c[k] = Read(d.c30x.base_approx_inverse_coef_order, 8 * (k - 1)) +
             Read(d.c30x.dynamic_approx_inverse_coef_order, 8 * (k - 1)) * s;
  }
}

// Both generations: the pair loads, each lens's model follows its own
// record, the destination lens stands where the extrinsic puts it, and the
// GDC tables of both lenses are the polynomial's radial corrections at the
// lens's 1 m image distance.
TEST_F(DistDrvNvmPair, EachGenerationsPairGivesItsLensesAndTables) {
  struct Case {
    int generation;
    u32 distVersion, extVersion;
    u16 windows[2][2];  // window 1 (lens 1), window 2 (lens 0)
  } const cases[] = {
      // No window words in generation 1: the platform's (160) 4:3 windows.
      {1, 0xC305, 0x9020, {{640, 512}, {640, 480}}},
      // Generation 2's words: width 672, 4:3 height 480 for this pair type.
      {2, 0xC306, 0x9030, {{672, 480}, {672, 480}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.generation);
    // Lens 0 the source (wide), lens 1 the destination (tele).
    Records wide = Parse(Module(c.generation, 4.25, 0.0125, -0.025, 9.5));
    Records tele = Parse(Module(c.generation, 6.0, -0.05, 0.0375, 9.5));
    ASSERT_TRUE(wide.ok && tele.ok);
    ASSERT_EQ(wide.dist.version, c.distVersion);
    ASSERT_EQ(tele.ext.version, c.extVersion);
    CDistDrv d("DistDrv", nullptr, 0, true);
    for (u32 l = 0; l < 2; ++l) d.SetSensorSize(l, 4000, 3000);
    d.SetCalibrationData(1, &tele.dist, &tele.ext);
    d.SetCalibrationData(0, &wide.dist, &wide.ext);
    d.SetImageSize(0, 4000, 3000);
    ASSERT_EQ(d.SetImageSize(1, 4000, 3000), 0);
    EXPECT_EQ(d.Flags() & 0x7F, 0x7F) << std::hex << d.Flags();
    EXPECT_TRUE(d.NewStaticGDCTable(0) && d.NewStaticGDCTable(1));
    for (u32 k = 0; k < 2; ++k)
      for (u32 i = 0; i < 2; ++i) EXPECT_EQ(d.OutputWindows()[k][i], c.windows[k][i]) << "window " << k + 1;

    struct Lens {
      double efl, ocX, ocY;
      sDistortionCalData const* dist;
    } const lenses[2] = {{4.25, 0.0125, -0.025, &wide.dist}, {6.0, -0.05, 0.0375, &tele.dist}};
    for (u32 l = 0; l < 2; ++l) {
      SCOPED_TRACE(l);
      sDistStatic st;
      sDistortion p;
      ASSERT_EQ(d.GetDistortionStatic(l, &st), 0);
      ASSERT_EQ(d.GetDistortionParams(l, &p), 0);
      EXPECT_FLOAT_EQ(st.pixelSizeMm, 0.00125f);
      EXPECT_NEAR(st.focalPx, lenses[l].efl / 0.00125, 0.01);
      EXPECT_NEAR(p.maxRadiusMm, 3.5, 1e-3);
      // The centres: mm over the pixel size from the sensor's middle.
      EXPECT_NEAR(p.centre1[0], lenses[l].ocX / 0.00125 + 2000, 0.05);
      EXPECT_NEAR(p.centre1[1], lenses[l].ocY / 0.00125 + 1500, 0.05);
      EXPECT_NEAR(p.centre2[0], lenses[l].ocX / 2 / 0.00125 + 2000, 0.05);
      EXPECT_EQ(p.imageDistance, (i32)std::floor(lenses[l].efl * 1000 / (1000 - lenses[l].efl) * 256000));

      // The static table at the 1 m image distance about centre 1.
      s16 table[256];
      u32 maxRadius = 0;
      ASSERT_EQ(d.GetStaticGDCMemTable(table, l, &maxRadius), 0);
      double const cx = p.centre1[0], cy = p.centre1[1];
      double far = 0;
      for (double x : {1.0, 4000.0})
        for (double y : {1.0, 3000.0}) far = std::max(far, std::floor(std::hypot(x - cx, y - cy)));
      EXPECT_EQ(maxRadius, (u32)far);
      double coef[8];
      Coefficients(*lenses[l].dist, p.imageDistance / 256000.0, coef);
      for (u32 i : {0u, 40u, 100u, 160u, 255u}) {
        double const r = std::min({far, 16.0 * i, 3.5 / 0.00125}), rho = r * 0.00125;
        double D = 0;
        for (int k = 7; k >= 0; --k) D = D * rho * rho + coef[k];
        double const want = r * (1 / (1 + D / 100) - 1) * 256;
        EXPECT_NEAR(table[i], want, 1.5) << "entry " << i;
      }
      EXPECT_GT(std::abs(table[160]), 200) << "a real correction";
    }
    // Lens 1's pose: the extrinsic's translation with x and y turned.
    sDistStatic st1;
    d.GetDistortionStatic(1, &st1);
    EXPECT_NE(st1.poseValid, 0);
    EXPECT_NEAR(st1.pose[0][3], -9.5, 1e-4);
    EXPECT_NEAR(st1.pose[1][3], -1.5, 1e-4);
    EXPECT_NEAR(st1.pose[2][3], -0.25, 1e-4);
    EXPECT_NEAR(st1.pose[0][0], 1.0, 1e-9);
  }
}

// Lens 1's image size picks the shared radius table by its half diagonal; a
// size beyond the largest table is refused with a line and changes nothing.
TEST_F(DistDrvNvmPair, ImageSizeOfTheDestinationPicksTheRadiusTable) {
  Records wide = Parse(Module(2, 4.25, 0, 0, 9.5)), tele = Parse(Module(2, 6.0, 0, 0, 9.5));
  ASSERT_TRUE(wide.ok && tele.ok);
  CDistDrv d("DistDrv", nullptr, 0, true);
  for (u32 l = 0; l < 2; ++l) d.SetSensorSize(l, 4000, 3000);
  d.SetCalibrationData(1, &tele.dist, &tele.ext);
  d.SetCalibrationData(0, &wide.dist, &wide.ext);
  struct Case {
    u16 w, h;
    int result;
    float last;  // the radius table's last entry afterwards
  } const cases[] = {{1920, 1080, 0, 2040}, {4000, 3000, 0, 4080}, {1280, 720, 0, 1020}, {8000, 6000, -1, 1020}};
  for (Case const& c : cases) {
    fwtest::LogText().clear();
    EXPECT_EQ(d.SetImageSize(1, c.w, c.h), c.result) << c.w;
    EXPECT_FLOAT_EQ(CDistDrv::RadiusTable()[255], c.last) << c.w;
    EXPECT_EQ(fwtest::LogText().find("Not supported size radius") != std::string::npos, c.result != 0) << c.w;
  }
}

// The posture correction measures gravity against the calibration's
// posture: a generation-1 pair calibrated lying flat (posture 1) has no
// shift with the device lying flat and one when it stands on its side; a
// pair calibrated standing (posture 0) the other way round.
TEST_F(DistDrvNvmPair, PostureShiftIsMeasuredFromTheCalibrationsPosture) {
  struct Case {
    int posture;
    _sVector3d gravity;
    bool shifted;
  } const cases[] = {{1, {0, 0, 1}, false}, {1, {-1, 0, 0}, true}, {0, {-1, 0, 0}, false}, {0, {0, 0, 1}, true}};
  for (Case const& c : cases) {
    Records wide = Parse(Module(1, 4.25, 0, 0, 9.5, c.posture)), tele = Parse(Module(1, 6.0, 0, 0, 9.5, c.posture));
    ASSERT_TRUE(wide.ok && tele.ok);
    ASSERT_EQ(wide.dist.dual_info_CalibrationPosture, c.posture);
    CDistDrv d("DistDrv", nullptr, 0, true);
    for (u32 l = 0; l < 2; ++l) d.SetSensorSize(l, 4000, 3000);
    d.SetCalibrationData(1, &tele.dist, &tele.ext);
    d.SetCalibrationData(0, &wide.dist, &wide.ext);
    ASSERT_EQ(d.CenterXYAdjust(nullptr, nullptr, &c.gravity), 0);
    for (u32 l = 0; l < 2; ++l) {
      sDistortion p;
      d.GetDistortionParams(l, &p);
      double const shift = std::hypot(p.postureShift[0], p.postureShift[1]);
      EXPECT_EQ(shift > 0.5, c.shifted) << "posture " << c.posture << " lens " << l << ": " << shift;
      EXPECT_NEAR(p.principal[0], p.centre1[0] - p.postureShift[0], 1e-3);
      EXPECT_NEAR(p.principal[1], p.centre1[1] - p.postureShift[1], 1e-3);
    }
  }
}

// A pair whose lens records are of generation 2 but whose extrinsic is of
// generation 1 would read the lens's coefficients from the other model's
// layout: both tables are refused with a line and none is marked new.
TEST_F(DistDrvNvmPair, AnExtrinsicOfTheOtherGenerationIsRefusedItsTables) {
  Records wide = Parse(Module(2, 4.25, 0, 0, 9.5)), tele = Parse(Module(2, 6.0, 0, 0, 9.5));
  Records old = Parse(Module(1, 6.0, 0, 0, 9.5));
  ASSERT_TRUE(wide.ok && tele.ok && old.ok);
  ASSERT_EQ(old.ext.version, 0x9020u);
  CDistDrv d("DistDrv", nullptr, 0, true);
  for (u32 l = 0; l < 2; ++l) d.SetSensorSize(l, 4000, 3000);
  d.SetCalibrationData(1, &tele.dist, &old.ext);
  d.SetCalibrationData(0, &wide.dist, &old.ext);
  d.SetImageSize(0, 4000, 3000);
  fwtest::LogText().clear();
  d.SetImageSize(1, 4000, 3000);
  s16 table[256];
  for (u32 l = 0; l < 2; ++l) {
    EXPECT_FALSE(d.NewStaticGDCTable(l)) << l;
    EXPECT_EQ(d.GetGDCMemTable(table, l, 256000, nullptr, false), -1) << l;
    EXPECT_EQ(d.GetStaticGDCMemTable(table, l, nullptr), -1) << l;
  }
  EXPECT_NE(fwtest::LogText().find("does not fit"), std::string::npos) << fwtest::LogText();
}

}  // namespace

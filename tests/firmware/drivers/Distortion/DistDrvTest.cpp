// The back pair's distortion driver on hand-made module records: which
// calibration versions load and what each model kind gives, the lens pose
// from each extrinsic layout, the centres a sensor size derives, the answers
// of the records' queries before and after a load, the output windows, the
// GDC tables and the crop window on the other camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "common/controller/target/CIspPlatform.h"
#include "drivers/Distortion/CDistDrv.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

// A 1764-byte calibration record of a version with its model values put at
// the offsets that version's layout reads.
struct Cal {
  alignas(8) u8 b[kDistCalBytes] = {};
  explicit Cal(u32 version) { std::memcpy(b, &version, 4); }
  void D(u32 at, double v) { std::memcpy(b + at, &v, 8); }
  void F(u32 at, float v) { std::memcpy(b + at, &v, 4); }
  sDistortionCalData const* Get() const { return reinterpret_cast<sDistortionCalData const*>(b); }
};

struct Ext {
  alignas(8) u8 b[sizeof(sExtBaseCalData)] = {};
  explicit Ext(u32 version) { std::memcpy(b, &version, 4); }
  void D(u32 at, double v) { std::memcpy(b + at, &v, 8); }
  void F(u32 at, float v) { std::memcpy(b + at, &v, 4); }
  sExtBaseCalData const* Get() const { return reinterpret_cast<sExtBaseCalData const*>(b); }
};

class DistDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    log = fwtest::NewLogCapture();
    CIspPlatformIDSet(160);
  }
  void TearDown() override {
    CIspPlatformIDSet(0);
    delete log;
  }
  CLogger* log = nullptr;
};

// Each model kind's focal length, radius, pixel size and centres come from
// its own offsets; the centres follow only once the lens has a sensor size.
TEST_F(DistDrv, EachModelKindLoadsItsOwnLayoutAndOtherVersionsAreRefused) {
  struct Case {
    u32 version;
    bool loads;
  } const cases[] = {{0xC301, true}, {0xC305, true}, {0xC401, true}, {0xC306, true},
                     {0xC300, false}, {0xC307, false}, {0xC400, false}};
  for (Case const& c : cases) {
    Cal cal(c.version);
    // focal 4 mm, radius 3 mm, pixel 2 um, centres (0.02, -0.01) and (0.004, 0.006) mm
    if (c.version == 0xC401) {
      cal.F(4 + 8, 4.0f), cal.F(4 + 12, 3.0f), cal.D(1716, 2.0);
      cal.F(4 + 16, 0.02f), cal.F(4 + 20, -0.01f), cal.F(4 + 24, 0.004f), cal.F(4 + 28, 0.006f);
    } else if (c.version == 0xC306) {
      cal.D(4 + 0, 4.0), cal.D(4 + 8, 3.0), cal.D(428, 2.0);
      cal.D(4 + 16, 0.02), cal.D(4 + 24, -0.01), cal.D(4 + 32, 0.004), cal.D(4 + 40, 0.006);
    } else {
      cal.D(4 + 16, 4.0), cal.D(4 + 24, 3.0), cal.D(1716, 2.0);
      cal.D(4 + 32, 0.02), cal.D(4 + 40, -0.01), cal.D(4 + 48, 0.004), cal.D(4 + 56, 0.006);
    }
    CDistDrv d("DistDrv", nullptr, 0, true);
    fwtest::LogText().clear();
    d.SetCalibrationData(0, cal.Get(), nullptr);
    sDistStatic st;
    sDistortion p;
    EXPECT_EQ(d.GetDistortionStatic(0, &st), c.loads ? 0 : 1) << std::hex << c.version;
    if (!c.loads) {
      EXPECT_NE(fwtest::LogText().find("NVM Distortion data version unsupported"), std::string::npos);
      EXPECT_FLOAT_EQ(st.pixelSizeMm, 0.001f);  // the default stays
      continue;
    }
    EXPECT_FLOAT_EQ(st.pixelSizeMm, 0.002f) << std::hex << c.version;
    EXPECT_FLOAT_EQ(st.focalPx, 2000.0f);
    EXPECT_EQ(0, std::memcmp(st.calibration, cal.b, kDistCalBytes));
    d.GetDistortionParams(0, &p);
    EXPECT_FLOAT_EQ(p.maxRadiusMm, 3.0f);
    // The image distance of an object at 1 m: 4 * 1000 / 996 mm in 1/256,000 mm.
    EXPECT_EQ(p.imageDistance, (i32)std::floor(4000.0 / 996.0 * 256000.0));
    EXPECT_EQ(d.Flags() & CDistDrv::kLens0Centres, 0) << "no centres without a sensor size";
    d.SetSensorSize(0, 101, 60);
    d.GetDistortionParams(0, &p);
    // centre = mm / pixel size + (size + 1) / 2, halved as integers
    EXPECT_NEAR(p.centre1[0], 10.0f + 51, 1e-3) << std::hex << c.version;
    EXPECT_NEAR(p.centre1[1], -5.0f + 30, 1e-3);
    EXPECT_NEAR(p.centre2[0], 2.0f + 51, 1e-3);
    EXPECT_NEAR(p.centre2[1], 3.0f + 30, 1e-3);
    EXPECT_EQ(p.sensorSize[0], 101u);
    EXPECT_NE(d.Flags() & CDistDrv::kLens0Centres, 0);
  }
}

// A record without a pixel size keeps the lens's default and says so; a
// second load of a lens keeps the first record.
TEST_F(DistDrv, BadPixelSizeKeepsTheDefaultAndASecondLoadIsIgnored) {
  Cal first(0xC301), second(0xC301);
  first.D(4 + 16, 1.4);  // focal 1.4 mm, no pixel size
  second.D(4 + 16, 7.0), second.D(1716, 1.0);
  CDistDrv d("DistDrv", nullptr, 0, true);
  fwtest::LogText().clear();
  d.SetCalibrationData(1, first.Get(), nullptr);
  EXPECT_NE(fwtest::LogText().find("BAD NVM data for pixSize_um field, USING DEFAULTS"), std::string::npos);
  d.SetCalibrationData(2, second.Get(), nullptr);  // lens 2 is lens 1
  sDistStatic st;
  EXPECT_EQ(d.GetDistortionStatic(1, &st), 0);
  EXPECT_FLOAT_EQ(st.pixelSizeMm, 0.0014f);
  EXPECT_FLOAT_EQ(st.focalPx, 1000.0f);
  EXPECT_EQ(0, std::memcmp(st.calibration, first.b, kDistCalBytes));
}

// The lens-1 pose is the extrinsic [R | R t] seen with x and y turned: a
// quarter turn about z and a translation along x give R t along y.
TEST_F(DistDrv, TheExtrinsicOfEachLayoutGivesTheOtherLensItsPose) {
  double const tx = 2.0, az = 90.0;
  struct Case {
    char const* what;
    u32 version, pairType, lens;
    void (*fill)(Ext&, double, double);
    bool present;
  } const cases[] = {
      {"floats", 0xC400, 0, 0, [](Ext& e, double t, double a) { e.F(4, (float)t), e.F(4 + 20, (float)a); }, true},
      {"doubles", 0x9020, 0, 0, [](Ext& e, double t, double a) { e.D(4, t), e.D(4 + 40, a); }, true},
      {"pair 1 interleaved", 0x1234, 1, 1,
       [](Ext& e, double t, double a) { e.D(4 + 8, t), e.D(4 + 8 * 11, a), e.b[101] = 1; }, true},
      {"lens 2", 0x1234, 0, 2, [](Ext& e, double t, double a) { e.D(12, t), e.D(92, a), e.b[101] = 1; }, true},
      {"other pair type", 0x1234, 5, 0, [](Ext& e, double t, double a) { e.D(4, t), e.D(84, a), e.b[100] = 1; }, true},
      {"pair 0 marked absent", 0x1234, 0, 0, [](Ext& e, double t, double a) { e.D(4, t), e.D(84, a); }, false},
  };
  for (Case const& c : cases) {
    Ext ext(c.version);
    c.fill(ext, tx, az);
    Cal cal(0xC301);
    cal.D(1716, 1.0);
    CDistDrv d("DistDrv", nullptr, c.pairType, true);
    fwtest::LogText().clear();
    d.SetCalibrationData(c.lens, cal.Get(), ext.Get());
    sDistStatic st;
    d.GetDistortionStatic(1, &st);
    EXPECT_EQ((d.Flags() & CDistDrv::kExtrinsicSet) != 0, c.present) << c.what;
    EXPECT_EQ(st.poseValid, c.present ? 1 : 0) << c.what;
    if (!c.present) continue;
    double const want[3][4] = {{0, -1, 0, 0}, {1, 0, 0, -tx}, {0, 0, 1, 0}};
    for (u32 i = 0; i < 3; i++)
      for (u32 j = 0; j < 4; j++) EXPECT_NEAR(st.pose[i][j], want[i][j], 1e-6) << c.what << " " << i << j;
    EXPECT_NEAR(d.Extrinsic()[1][3], tx, 1e-6) << c.what;
  }
}

// Queries answer what is loaded: nothing, the other lens only, or the lens.
TEST_F(DistDrv, QueriesSayWhetherTheLensWasLoaded) {
  CDistDrv d("DistDrv", nullptr, 0, true);
  sDistStatic st;
  sDistortion p;
  EXPECT_EQ(d.GetDistortionStatic(0, &st), 1);
  EXPECT_EQ(st.poseValid, 0) << "no calibration at all: the copy's pose is not valid";
  EXPECT_EQ(d.GetDistortionParams(0, &p), 1);
  EXPECT_EQ(p.version, CDistDrv::kRecordVersion);
  EXPECT_STREQ(p.name, "src");
  EXPECT_EQ(d.GetDistortionParams(0, nullptr), -1);
  EXPECT_EQ(d.GetDistortionParams(3, &p), -1);
  EXPECT_EQ(d.GetDistortionStatic(0, nullptr), -1);
  Cal cal(0xC301);
  cal.D(1716, 1.0);
  d.SetCalibrationData(0, cal.Get(), nullptr);
  d.SetCalibrationData(3, cal.Get(), nullptr);  // no such lens: refused
  EXPECT_EQ(d.Flags() & CDistDrv::kLens1Cal, 0);
  fwtest::LogText().clear();
  EXPECT_EQ(d.GetDistortionStatic(0, &st), 0);
  EXPECT_EQ(d.GetDistortionStatic(1, &st), 1);
  EXPECT_EQ(d.GetDistortionParams(1, &p), 1);
  EXPECT_STREQ(p.name, "dst");
  d.SetCalibrationData(0, nullptr, nullptr);
  EXPECT_NE(fwtest::LogText().find("Invalid NULL distorition calibration param"), std::string::npos);
  // A lens without a sensor size has no table; a crop needs somewhere to go.
  s16 table[256];
  EXPECT_EQ(d.GetStaticGDCMemTable(table, 0, nullptr), -1);
  EXPECT_EQ(d.GetCropWindow(nullptr, nullptr, 0, 0, nullptr, 0.0f), -1);
}

// A lens-1 image size picks the radius table that covers its half diagonal
// and scales both lenses by lens 1's sensor width; lens 0's size scales
// nothing; sizes the table cannot cover, empty sizes and unknown lenses are
// refused and change nothing.
TEST_F(DistDrv, ImageSizeSelectsTheRadiusTableAndTheImageScale) {
  struct Case {
    u32 lens;
    u16 w, h;
    int result;
    float radius, scale;
    char const* log;
  } const cases[] = {
      {1, 1920, 1080, 0, 2040, 4000.0f / 1920, nullptr},  // half diagonal 1101.5
      {1, 4000, 3000, 0, 4080, 1.0f, nullptr},            // 2500
      {1, 640, 480, 0, 1020, 6.25f, nullptr},             // 400
      {1, 1632, 1224, 0, 2040, 4000.0f / 1632, nullptr},  // exactly 1020
      {1, 6528, 4896, 0, 4080, 4000.0f / 6528, nullptr},  // exactly 4080
      {2, 2000, 1500, 0, 2040, 2.0f, nullptr},            // lens 2 is lens 1
      {0, 640, 480, 0, 4080, 1.0f, nullptr},
      {1, 8000, 6000, -1, 4080, 1.0f, "Not supported size radius 5000"},
      {1, 0, 480, -1, 4080, 1.0f, "has no size"},
      {0, 640, 0, -1, 4080, 1.0f, "has no size"},
      {3, 640, 480, -1, 4080, 1.0f, "Unsupported lens type!"},
  };
  for (Case const& c : cases) {
    CDistDrv d("DistDrv", nullptr, 0, true);
    d.SetSensorSize(1, 4000, 3000);
    fwtest::LogText().clear();
    std::string const what = std::to_string(c.lens) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(d.SetImageSize(c.lens, c.w, c.h), c.result) << what;
    float const* r = CDistDrv::RadiusTable();
    EXPECT_FLOAT_EQ(r[255], c.radius) << what;
    EXPECT_FLOAT_EQ(r[51], c.radius / 5) << what;
    EXPECT_EQ(r[0], 0.0f);
    sDistortion p0, p1;
    d.GetDistortionParams(0, &p0), d.GetDistortionParams(1, &p1);
    EXPECT_FLOAT_EQ(p0.imageScale, c.scale) << what;
    EXPECT_FLOAT_EQ(p1.imageScale, c.scale) << what;
    if (c.log) {
      EXPECT_NE(fwtest::LogText().find(c.log), std::string::npos) << what << fwtest::LogText();
    }
  }
}

// Both lenses calibrated at 2 um pixels with centres on the sensor centre
// (51, 31) of a 101 x 61 sensor.
struct Pair {
  explicit Pair(u32 version, u8 posture = 0, u32 extVersion = 0) : d("DistDrv", nullptr, 0, true) {
    Cal cal(version);
    cal.D(version == 0xC306 ? 428 : 1716, 2.0);
    cal.b[1740] = posture;
    Ext ext(extVersion);
    for (u32 l = 0; l < 2; l++) {
      d.SetSensorSize(l, 101, 61);
      d.SetCalibrationData(l, cal.Get(), extVersion ? ext.Get() : nullptr);
    }
  }
  sDistortion Params(u32 lens) const {
    sDistortion p;
    d.GetDistortionParams(lens, &p);
    return p;
  }
  CDistDrv d;
};

// The posture shift follows the gravity against the posture the module was
// calibrated in (micrometres through the table, then pixels), or the
// 0xC400 extrinsic's pixel tables; no gravity and no motion service means
// no shift. Every centre moves by the lens's shift.
TEST_F(DistDrv, PostureShiftFollowsGravityAgainstTheCalibrationPosture) {
  _sVector3d const side = {-1, 0, 0}, flat = {0, 0, 1}, none = {0, 0, 0};
  struct Case {
    char const* what;
    u32 version;
    u8 posture;
    u32 ext;
    _sVector3d const* g;
    float shift[2][2];  // lens, axis
  } const cases[] = {
      {"calibrated on its side, held so", 0xC301, 0, 0, &side, {{0, 0}, {0, 0}}},
      // the sin phi and cos theta cos phi terms, in um against (-1, 0, 0), halved by the pixel
      {"calibrated on its side, lying flat", 0xC301, 0, 0, &flat,
       {{-1.034086f / 2, -2.510263f / 2}, {0.8949f / 2, (0.5483f - 3.727f) / 2}}},
      {"posture byte ignored before 0xC303", 0xC302, 1, 0, &flat,
       {{-1.034086f / 2, -2.510263f / 2}, {0.8949f / 2, (0.5483f - 3.727f) / 2}}},
      {"calibrated flat, lying flat", 0xC303, 1, 0, &flat, {{0, 0}, {0, 0}}},
      {"0xC400 tables, lying flat", 0xC401, 0, 0xC400, &flat, {{3.584013f, 12.828378f}, {-0.742388f, 9.533527f}}},
      {"no gravity", 0xC301, 0, 0, nullptr, {{0, 0}, {0, 0}}},
      // theta = phi = 0, the side opposite the calibration's: twice the cos theta terms, halved by the pixel
      {"zero gravity reads as (1, 0, 0)", 0xC301, 0, 0, &none, {{0, -2.510263f}, {0.4507f, -3.727f}}},
  };
  for (Case const& c : cases) {
    Pair pr(c.version, c.posture, c.ext);
    ASSERT_EQ(pr.d.Flags() & (CDistDrv::kLens0Centres | CDistDrv::kLens1Centres),
              CDistDrv::kLens0Centres | CDistDrv::kLens1Centres);
    EXPECT_EQ(pr.d.CenterXYAdjust(nullptr, nullptr, c.g), 0) << c.what;
    for (u32 l = 0; l < 2; l++) {
      sDistortion const p = pr.Params(l);
      float const centre[2] = {51, 31};
      for (u32 a = 0; a < 2; a++) {
        std::string const at = std::string(c.what) + " lens " + std::to_string(l) + " axis " + std::to_string(a);
        EXPECT_NEAR(p.postureShift[a], c.shift[l][a], 1e-4) << at;
        EXPECT_NEAR(p.centre1Shifted[a], centre[a] - c.shift[l][a], 1e-4) << at;
        EXPECT_NEAR(p.principal[a], centre[a] - c.shift[l][a], 1e-4) << at;
        EXPECT_NEAR(p.centre2Adjusted[a], centre[a] - c.shift[l][a], 1e-4) << at;
      }
      EXPECT_EQ(p.gravity[2], c.g ? c.g->z : 0.0f) << c.what;
    }
  }
}

// A correction moves the principal point and the second centre of its own
// lens, in pixels; given for one lens only, the other lens keeps its points
// though its shift is renewed; a correction that is not a number is refused.
TEST_F(DistDrv, CentreCorrectionMovesOnlyTheLensItIsGivenFor) {
  _sVector3d const side = {-1, 0, 0}, flat = {0, 0, 1};
  Pair pr(0xC301);
  ASSERT_EQ(pr.d.CenterXYAdjust(nullptr, nullptr, &flat), 0);
  sDistortion const before0 = pr.Params(0);
  sCenterCorrection const c1 = {4, -6, 40};  // um: (2, -3) pixels
  ASSERT_EQ(pr.d.CenterXYAdjust(nullptr, &c1, &side), 0);
  sDistortion const p0 = pr.Params(0), p1 = pr.Params(1);
  EXPECT_EQ(p0.postureShift[0], 0.0f);
  for (u32 a = 0; a < 2; a++) {
    EXPECT_EQ(p0.principal[a], before0.principal[a]) << a;
    EXPECT_EQ(p0.centre2Adjusted[a], before0.centre2Adjusted[a]) << a;
  }
  EXPECT_NEAR(p1.centre1Shifted[0], 51, 1e-4);
  EXPECT_NEAR(p1.principal[0], 53, 1e-4);
  EXPECT_NEAR(p1.principal[1], 28, 1e-4);
  EXPECT_NEAR(p1.centre2Adjusted[0], 53, 1e-4);
  EXPECT_NEAR(p1.centre2Adjusted[1], 28, 1e-4);

  sCenterCorrection const bad = {std::nanf(""), 0, 40};
  fwtest::LogText().clear();
  EXPECT_EQ(pr.d.CenterXYAdjust(&bad, nullptr, &flat), -1);
  EXPECT_NE(fwtest::LogText().find("centre correction is not a number"), std::string::npos);
  sDistortion const after1 = pr.Params(1);
  EXPECT_EQ(after1.postureShift[0], p1.postureShift[0]) << "a refused call changes nothing";
  EXPECT_EQ(after1.principal[0], p1.principal[0]);
}

// The output windows: the calibration records' window words when both
// records have them, else the platform's table once lens 0 has an image, by
// the aspect (wide above 1.4); an unknown platform keeps them and says so.
TEST_F(DistDrv, OutputWindowsComeFromTheRecordsOrThePlatform) {
  using W = u16[2][2];
  struct Case {
    char const* what;
    u32 platform, pairType;
    u16 imageW, imageH;  // lens 0's image, 0: none
    float aspect;
    bool records;  // both records carry window words
    u16 want[2][2];
    char const* log;
  } const cases[] = {
      {"group 1, 4:3 image", 160, 0, 4000, 3000, 0, false, {{640, 512}, {640, 480}}, nullptr},
      {"group 1, wide image", 224, 0, 1920, 1080, 0, false, {{640, 400}, {640, 360}}, nullptr},
      {"group 1, wide aspect given", 44, 0, 4000, 3000, 1.78f, false, {{640, 400}, {640, 360}}, nullptr},
      {"group 2, wide", 81, 0, 1920, 1080, 0, false, {{672, 360}, {640, 360}}, nullptr},
      {"group 3, pair type 1", 172, 1, 4000, 3000, 0, false, {{1224, 936}, {1152, 864}}, nullptr},
      {"group 3, pair type 1, wide", 175, 1, 4000, 3000, 1.5f, false, {{1224, 720}, {1152, 648}}, nullptr},
      {"group 3, pair type 0", 173, 0, 4000, 3000, 0, false, {{672, 480}, {640, 480}}, nullptr},
      {"no image: the constructor's 4:3", 160, 0, 0, 0, 1.78f, false, {{640, 512}, {640, 480}}, nullptr},
      {"records, 4:3", 999, 0, 4000, 3000, 0, true, {{800, 600}, {700, 500}}, nullptr},
      {"records, wide", 160, 0, 4000, 3000, 1.78f, true, {{800, 450}, {700, 400}}, nullptr},
      {"records, pair type 1's words", 160, 1, 4000, 3000, 0, true, {{900, 700}, {760, 560}}, nullptr},
      {"unknown platform", 100, 0, 4000, 3000, 0, false, {{0, 0}, {0, 0}}, "Unsurpported platform"},
  };
  for (Case const& c : cases) {
    CIspPlatformIDSet(c.platform);
    fwtest::LogText().clear();
    CDistDrv d("DistDrv", nullptr, c.pairType, true);
    if (c.platform == 100) {
      EXPECT_NE(fwtest::LogText().find("Unsurpported platform 100!"), std::string::npos);
    }
    if (c.records) {
      // Lens 1's words give window 1, lens 0's window 2; pair type 1 reads
      // the words two bytes on.
      u16 const words[2][6] = {{700, 760, 500, 560, 400, 420}, {800, 900, 600, 700, 450, 500}};
      for (u32 l = 0; l < 2; l++) {
        Cal cal(0xC301);
        cal.D(1716, 1.0);
        std::memcpy(cal.b + 1742, words[l], sizeof words[l]);
        d.SetCalibrationData(l, cal.Get(), nullptr);
      }
    }
    if (c.imageW != 0) d.SetImageSize(0, c.imageW, c.imageH);
    fwtest::LogText().clear();
    d.UpdateOutputSize(c.aspect);
    W const& w = d.OutputWindows();
    for (u32 i = 0; i < 2; i++)
      for (u32 j = 0; j < 2; j++) EXPECT_EQ(w[i][j], c.want[i][j]) << c.what << " " << i << j;
    if (c.log) {
      EXPECT_NE(fwtest::LogText().find(c.log), std::string::npos) << c.what;
    }
  }
  // A record with a zero word leaves the windows to the platform.
  CIspPlatformIDSet(160);
  CDistDrv d("DistDrv", nullptr, 0, true);
  Cal cal(0xC301);
  cal.D(1716, 1.0);
  u16 const words[6] = {800, 0, 600, 0, 0, 0};  // no wide height
  std::memcpy(cal.b + 1742, words, sizeof words);
  d.SetCalibrationData(0, cal.Get(), nullptr), d.SetCalibrationData(1, cal.Get(), nullptr);
  d.SetImageSize(0, 1920, 1080);
  EXPECT_EQ(d.OutputWindows()[0][1], 400);
}

// A calibrated pair of 4000 x 3000 sensors with 1 um pixels and centres on
// the sensor centre (2000, 1500): lens 0 of 4 mm (4000 px), lens 1 of 2 mm
// (2000 px); the extrinsic's translation moves lens 1 along x (in mm).
// Coefficients are put by `coef` into each lens's record.
struct Module {
  explicit Module(u32 pairType = 0, double tx = 0, u32 version = 0xC301, u32 extVersion = 0x9020,
                  void (*coef)(Cal&) = nullptr)
      : d("DistDrv", nullptr, pairType, true) {
    Ext ext(extVersion);
    if (extVersion == 0xC400) {
      ext.F(4, (float)tx);
    } else {
      ext.D(4, tx);
      ext.b[100] = ext.b[101] = 1;  // the interleaved layouts' present bytes
    }
    double const focal[2] = {4.0, 2.0};
    for (u32 l = 0; l < 2; l++) {
      Cal cal(version);
      if (version == 0xC401) {
        cal.F(4 + 8, (float)focal[l]), cal.F(4 + 12, 3.0f), cal.D(1716, 1.0);
      } else if (version == 0xC306) {
        cal.D(4, focal[l]), cal.D(4 + 8, 3.0), cal.D(428, 1.0);
      } else {
        cal.D(4 + 16, focal[l]), cal.D(4 + 24, 3.0), cal.D(1716, 1.0);
      }
      if (coef) coef(cal);
      d.SetSensorSize(l, 4000, 3000);
      d.SetCalibrationData(l, cal.Get(), ext.Get());
    }
    d.SetImageSize(0, 4000, 3000);
    d.SetImageSize(1, 4000, 3000);
  }
  sDistortion Params(u32 lens) const {
    sDistortion p;
    d.GetDistortionParams(lens, &p);
    return p;
  }
  sBTRect Crop(sBTRect* requested = nullptr, sBTRect* window = nullptr, int d1 = 0, int d0 = 0) {
    sBTRect c = {};
    EXPECT_EQ(d.GetCropWindow(&c, window, d1, d0, requested, 0.0f), 0);
    return c;
  }
  CDistDrv d;
};

void ExpectRect(sBTRect const& r, u32 x, u32 y, u32 w, u32 h, std::string const& what) {
  EXPECT_EQ(r.x, x) << what;
  EXPECT_EQ(r.y, y) << what;
  EXPECT_EQ(r.width, w) << what;
  EXPECT_EQ(r.height, h) << what;
}

// The crop on lens 1 covers lens 0's field: lens 0's centre mapped through
// the homography at 1 m, window 1's share of the fitted sensor scaled by
// the focal ratio; a baseline moves it by f1 * t / 1 m.
TEST_F(DistDrv, CropWindowMapsLensZerosFieldOntoLensOne) {
  struct Case {
    double tx;
    u32 x;
  } const cases[] = {
      // centre (2000.5, 1500.5) maps to (2000.25, 1500.25); the crop is
      // 0.5 x (3999 x 639/639, 2999 x 511/479 = 3199), plus one
      {0, 1000},
      // lens 1 sits -10 mm along x in its own axes: 2000 px x -10 / 1000
      {10, 980},
      {-5, 1010},
  };
  for (Case const& c : cases) {
    Module m(0, c.tx);
    sBTRect window = {};
    sBTRect const crop = m.Crop(nullptr, &window, 2 * 256000, 4 * 256000);
    std::string const what = "tx " + std::to_string(c.tx);
    ExpectRect(crop, c.x, 700, 2000, 1600, what);
    ExpectRect(window, 0, 0, 4000, 3000, what);  // window 2's 4:3 fills lens 0
    sDistortion const p0 = m.Params(0), p1 = m.Params(1);
    EXPECT_EQ(p1.window[0], c.x) << what;
    EXPECT_EQ(p1.window[2], 2000u) << what;
    EXPECT_EQ(p0.window[2], 4000u) << what;
    EXPECT_EQ(p0.imageDistance, 4 * 256000) << what;
    EXPECT_FLOAT_EQ(p0.imageDistancePx, 4000.0f) << what;  // 4 mm in 1 um pixels
    EXPECT_EQ(p1.imageDistance, 2 * 256000) << what;
  }
}

// With the vertical dead band a top moving by up to 2 rows stays, a larger
// move is shortened by 2; lens 1's principal point moves the crop.
TEST_F(DistDrv, CropTopMovesThroughTheDeadBand) {
  Module m;
  _sVector3d const side = {-1, 0, 0};  // the calibration posture: no shift
  struct Step {
    float dy;  // lens 1 centre correction, rows
    u32 top;
  } const steps[] = {{0, 700}, {1, 700}, {3, 701}, {7, 705}, {-2, 700}, {5, 703}};
  for (Step const& s : steps) {
    sCenterCorrection const c1 = {0, s.dy, 30};  // um = pixels here
    ASSERT_EQ(m.d.CenterXYAdjust(nullptr, &c1, &side), 0);
    EXPECT_EQ(m.Crop().y, s.top) << "dy " << s.dy;
  }
}

// A requested rectangle of lens 0 zooms: window 1 scaled by the focal ratio
// and the requested share of window 2, about the crop's centre; its aspect
// picks the windows; the window answered is the request.
TEST_F(DistDrv, RequestedRectangleZoomsTheCrop) {
  struct Case {
    sBTRect req;
    u32 x, y, w, h;
    u16 window1H;
  } const cases[] = {
      // centre (1999.5, 1499.5); z = 4000 / 2000 = 2: 640 x 512 halved, right - left
      {{0, 0, 640, 480}, 1840, 1372, 319, 255, 512},
      {{100, 60, 320, 240}, 1920, 1436, 159, 127, 512},  // z = 4
      // wide: windows 640 x 400 and 640 x 360, k = 1 / 2, z = 1
      {{0, 0, 1280, 720}, 1680, 1300, 639, 399, 400},
  };
  for (Case const& c : cases) {
    Module m;
    sBTRect req = c.req, window = {};
    sBTRect const crop = m.Crop(&req, &window);
    std::string const what = std::to_string(c.req.width) + "x" + std::to_string(c.req.height);
    ExpectRect(crop, c.x, c.y, c.w, c.h, what);
    ExpectRect(window, c.req.x, c.req.y, c.req.width, c.req.height, what);
    EXPECT_EQ(m.d.OutputWindows()[0][1], c.window1H) << what;
  }
}

// Lens 1's focal scale widens the crop by the same factor and scales its
// image distance; offsets and the valid flag are kept. Values that are not
// numbers, or no scale, are refused.
TEST_F(DistDrv, FocalScaleOfLensOneScalesTheCrop) {
  Module m;
  EXPECT_EQ(m.d.UpdatePrincipalOffsetAndPFLScale(1.5f, -2.5f, 2.0f, 1), 0);
  sBTRect const crop = m.Crop(nullptr, nullptr, 256000, 256000);
  // f1 = 4000 = f0: the whole fitted sensor less one, plus one
  EXPECT_EQ(crop.width, 4000u);
  EXPECT_EQ(crop.height, 3200u);
  sDistortion const p0 = m.Params(0), p1 = m.Params(1);
  EXPECT_FLOAT_EQ(p1.focalScaledPx, 4000.0f);
  EXPECT_FLOAT_EQ(p0.focalScaledPx, 4000.0f);
  EXPECT_EQ(p1.imageDistance, 512000);
  EXPECT_EQ(p0.imageDistance, 256000);
  EXPECT_EQ(p1.principalOffset[0], 1.5f);
  EXPECT_EQ(p1.principalOffset[1], -2.5f);
  EXPECT_EQ(p0.offsetValid, 1u);
  EXPECT_EQ(p1.offsetValid, 1u);

  for (float const bad : {0.0f, -1.0f, std::nanf("")})
    EXPECT_EQ(m.d.UpdatePrincipalOffsetAndPFLScale(0, 0, bad, 0), -1) << bad;
  EXPECT_EQ(m.d.UpdatePrincipalOffsetAndPFLScale(std::nanf(""), 0, 1, 0), -1);
  EXPECT_FLOAT_EQ(m.Params(1).focalScaledPx, 4000.0f) << "refused calls change nothing";
  m.d.Reset();
  EXPECT_FLOAT_EQ(m.Params(1).focalScaledPx, 2000.0f);
}

// The debug crop, once it has a width and a height, is the answer; all ones
// keeps a half, and a width of 0 switches it off.
TEST_F(DistDrv, DebugFixedCropOverridesTheCrop) {
  Module m;
  m.d.DbgFixedCropWindow(100u << 16 | 50, 0u << 16 | 480);
  ExpectRect(m.Crop(), 1000, 700, 2000, 1600, "no width: ignored");
  m.d.DbgFixedCropWindow(0xFFFFFFFFu, 640u << 16 | 480);
  ExpectRect(m.Crop(), 100, 50, 640, 480, "fixed");
  m.d.DbgFixedCropWindow(7u << 16 | 9, 0xFFFFFFFEu);
  ExpectRect(m.Crop(), 7, 9, 640, 480, "new origin, size kept");
  m.d.DbgFixedCropWindow(0xFFFFFFFFu, 0);
  EXPECT_EQ(m.Crop().width, 2000u) << "off again";
}

// Without calibration the crop is window 1 in the middle of lens 1's
// sensor; inputs the mapping cannot use are refused and change nothing.
TEST_F(DistDrv, CropWithoutCalibrationOrWithBadInput) {
  CDistDrv d("DistDrv", nullptr, 0, true);
  d.SetSensorSize(1, 4000, 3000);
  sBTRect crop = {};
  EXPECT_EQ(d.GetCropWindow(&crop, nullptr, 0, 0, nullptr, 0), 0);
  ExpectRect(crop, 1680, 1244, 640, 512, "not calibrated");
  d.SetSensorSize(1, 320, 200);
  EXPECT_EQ(d.GetCropWindow(&crop, nullptr, 0, 0, nullptr, 0), 0);
  ExpectRect(crop, 0, 0, 640, 512, "a sensor smaller than the window");

  Module m;
  sBTRect const before = m.Crop();
  sBTRect empty = {0, 0, 0, 480};
  fwtest::LogText().clear();
  EXPECT_EQ(m.d.GetCropWindow(&crop, nullptr, 0, 0, &empty, 0), -1);
  EXPECT_NE(fwtest::LogText().find("has no size"), std::string::npos);
  EXPECT_EQ(m.Params(1).window[0], before.x);
  // A focal scale times an image distance beyond 32 bits.
  ASSERT_EQ(m.d.UpdatePrincipalOffsetAndPFLScale(0, 0, 1e6f, 1), 0);
  fwtest::LogText().clear();
  EXPECT_EQ(m.d.GetCropWindow(&crop, nullptr, 1000000, 1000000, nullptr, 0), -1);
  EXPECT_NE(fwtest::LogText().find("outside 32 bits"), std::string::npos);
  EXPECT_EQ(m.Params(1).window[0], before.x);

  // No focal length in lens 0's record: nothing to map with.
  CDistDrv nf("DistDrv", nullptr, 0, true);
  Ext ext(0x9020);
  Cal cal(0xC301);
  cal.D(1716, 1.0);
  for (u32 l = 0; l < 2; l++) nf.SetSensorSize(l, 4000, 3000), nf.SetCalibrationData(l, cal.Get(), ext.Get());
  fwtest::LogText().clear();
  EXPECT_EQ(nf.GetCropWindow(&crop, nullptr, 0, 0, nullptr, 0), -1);
  EXPECT_NE(fwtest::LogText().find("cannot be mapped"), std::string::npos);

  // An unknown platform gives no windows to map.
  CIspPlatformIDSet(100);
  Module none;
  fwtest::LogText().clear();
  EXPECT_EQ(none.d.GetCropWindow(&crop, nullptr, 0, 0, nullptr, 0), -1);
  EXPECT_NE(fwtest::LogText().find("cannot be mapped"), std::string::npos);
}

// The pair of type 1 zooms about lens 0's centre seen by lens 1 (f1 / f0
// of its offset from lens 0's principal point); lens 1's radius tables are
// the identity and lens 0's follow its static table.
TEST_F(DistDrv, PairTypeOneZoomsAboutLensZerosCentre) {
  CIspPlatformIDSet(172);
  Module m(1);
  sBTRect window = {};
  sBTRect const crop = m.Crop(nullptr, &window);
  // centre (1999.5 - 2000) x 2000 / 4000 + 2000 = 1999.75; z = 2:
  // 1224 x 936 halved about it, right - left
  ExpectRect(crop, 1694, 1266, 611, 467, "pair type 1");
  ExpectRect(window, 0, 0, 1152, 864, "window 2 whole");
  float const* u1 = m.d.RadiusTables(1, false);
  EXPECT_EQ(u1[254], 0.0f);
  EXPECT_EQ(u1[255], 1.0f);
  s16 table[256];
  ASSERT_EQ(m.d.GetStaticGDCMemTable(table, 0, nullptr), 0);
  float const* u0 = m.d.RadiusTables(0, false);
  float const* d0 = m.d.RadiusTables(0, true);
  EXPECT_FLOAT_EQ(u0[255], 4.080f);
  EXPECT_FLOAT_EQ(d0[100], (1600.0f + table[100] / 256.0f) * 0.001f);
}

// The GDC table: the radial correction in 1/256 pixel, r (1/(1 + D/100) - 1)
// with D the polynomial in rho^2 whose coefficients are base + slope x the
// image distance in mm, r capped by the sensor's farthest corner and the
// lens's valid radius. Each model kind reads its own coefficients.
TEST_F(DistDrv, GdcTableCorrectsTheRadiusByEachModelsPolynomial) {
  struct Case {
    char const* what;
    u32 version, ext;
    void (*coef)(Cal&);
    double c0, c1, c2;  // the coefficients at an image distance of 2 mm
  } const cases[] = {
      {"kind A: rho^2 first", 0xC301, 0x9020,
       [](Cal& c) { c.D(4 + 288, 0.1), c.D(4 + 352, 0.05), c.D(4 + 296, 0.025); }, 0, 0.2, 0.025},
      {"kind B: with a constant", 0xC401, 0xC400,
       [](Cal& c) { c.F(4 + 32, 0.1f), c.F(4 + 64, 0.025f), c.F(4 + 36, 0.1f), c.F(4 + 68, 0.05f); }, 0.15, 0.2, 0},
      {"kind C: with a constant", 0xC306, 0x9030,
       [](Cal& c) { c.D(4 + 48, -0.1), c.D(4 + 56, 0.3), c.D(4 + 120, -0.05); }, -0.1, 0.2, 0},
      // corrections beyond 128 pixels saturate rather than wrap
      {"kind A: too strong", 0xC301, 0x9020, [](Cal& c) { c.D(4 + 288, 20.0); }, 0, 20, 0},
  };
  for (Case const& c : cases) {
    Module m(0, 0, c.version, c.ext, c.coef);
    s16 table[256];
    u32 maxRadius = 0;
    ASSERT_EQ(m.d.GetGDCMemTable(table, 0, 2 * 256000, &maxRadius, false), 0) << c.what;
    EXPECT_EQ(maxRadius, 2500u) << c.what;  // (2000, 1500) to the corner (4000, 3000)
    for (u32 i : {0u, 50u, 100u, 180u, 200u, 255u}) {
      // radius table 16 i; the corner caps at 2500, the 3 mm valid radius at 3000
      double const r = std::min(16.0 * i, 2500.0), rho = r / 1000;
      double const D = c.c0 + c.c1 * rho * rho + c.c2 * rho * rho * rho * rho;
      double const want = std::max(-32768.0, r * (1 / (1 + D / 100) - 1) * 256);
      EXPECT_NEAR(table[i], want, 1.0) << c.what << " at " << i;
    }
    EXPECT_LT(table[150], -1000) << c.what << ": a real correction";
  }
}

// The static tables follow a new lens-1 image width once every lens is
// ready: both computed at the 1 m image distance, marked new until done;
// the same width again marks nothing.
TEST_F(DistDrv, StaticTablesAreMarkedNewByANewImageWidth) {
  Module m(0, 0, 0xC301, 0x9020, [](Cal& c) { c.D(4 + 288, 1.0); });
  for (u32 l = 0; l < 2; l++) {
    EXPECT_TRUE(m.d.NewStaticGDCTable(l)) << l;
    s16 cached[256], fresh[256];
    u32 r1 = 0, r2 = 0;
    ASSERT_EQ(m.d.GetStaticGDCMemTable(cached, l, &r1), 0);
    ASSERT_EQ(m.d.GetGDCMemTable(fresh, l, m.Params(l).imageDistance, &r2, false), 0);
    EXPECT_EQ(0, std::memcmp(cached, fresh, sizeof cached)) << l;
    EXPECT_EQ(r1, r2);
    m.d.StaticGDCTableDone(l);
    EXPECT_FALSE(m.d.NewStaticGDCTable(l));
  }
  EXPECT_EQ(m.d.Flags() & CDistDrv::kLens1Image, 0);
  m.d.SetImageSize(1, 4000, 3000);
  EXPECT_FALSE(m.d.NewStaticGDCTable(0)) << "the same width";
  s16 before[256], after[256];
  m.d.GetStaticGDCMemTable(before, 0, nullptr);
  m.d.SetImageSize(1, 2000, 1500);  // scale 2, radius table 2040
  EXPECT_TRUE(m.d.NewStaticGDCTable(0));
  EXPECT_TRUE(m.d.NewStaticGDCTable(1));
  m.d.GetStaticGDCMemTable(after, 0, nullptr);
  EXPECT_NE(0, std::memcmp(before, after, sizeof before));
}

// Tables refuse what they cannot compute: no extrinsic yet, a null table,
// another lens, an extrinsic naming another model than the lens's record.
TEST_F(DistDrv, GdcTablesRefuseWhatTheyCannotCompute) {
  s16 table[256] = {};
  CDistDrv bare("DistDrv", nullptr, 0, true);
  Cal cal(0xC301);
  cal.D(1716, 1.0);
  for (u32 l = 0; l < 2; l++) bare.SetSensorSize(l, 4000, 3000), bare.SetCalibrationData(l, cal.Get(), nullptr);
  fwtest::LogText().clear();
  EXPECT_EQ(bare.GetGDCMemTable(table, 0, 0, nullptr, false), -1);
  EXPECT_NE(fwtest::LogText().find("GetGDCMemTable: ERROR - data not ready or null input."), std::string::npos);
  EXPECT_FALSE(bare.NewStaticGDCTable(0));
  EXPECT_EQ(bare.GetStaticGDCMemTable(table, 0, nullptr), -1) << "no extrinsic";

  Module m;
  EXPECT_EQ(m.d.GetGDCMemTable(nullptr, 0, 0, nullptr, false), -1);
  fwtest::LogText().clear();
  EXPECT_EQ(m.d.GetGDCMemTable(table, 2, 0, nullptr, false), -2);
  EXPECT_NE(fwtest::LogText().find("invalid lens type 2"), std::string::npos);
  EXPECT_EQ(m.d.GetStaticGDCMemTable(nullptr, 0, nullptr), -2);
  table[0] = 77;
  EXPECT_EQ(m.d.GetStaticGDCMemTable(table, 5, nullptr), 0);
  EXPECT_EQ(table[0], 77) << "another lens copies nothing";

  Module mismatch(0, 0, 0xC301, 0xC400);
  fwtest::LogText().clear();
  EXPECT_EQ(mismatch.d.GetGDCMemTable(table, 1, 0, nullptr, false), -1);
  EXPECT_NE(fwtest::LogText().find("does not fit"), std::string::npos);
  EXPECT_FALSE(mismatch.d.NewStaticGDCTable(1));
}

// The debug commands print through the info output: the extrinsic in both
// forms, sizes and centres, the coefficients, and after the 4032 x 3024
// set-up the crop or both lenses' tables; unknown commands and image
// distances an int cannot hold are refused before anything changes.
TEST_F(DistDrv, DebugCommandsPrintTheStateAndRunTheTestSetUp) {
  lumoPrintFn const saved = CObject::infoOutputterDefault;
  CObject::infoOutputterDefault = fwtest::LogPrint;
  int const a = 4 * 256000, b = 2 * 256000;  // image distances of lens 0 and lens 1
  struct Case {
    unsigned long long command, sub, a, b;
    bool calibrated;
    int result;
    std::vector<char const*> text;
  } const cases[] = {
      {0, 0, 0, 0, true, 0, {"bCropWinDeNoise : 0\n"}},
      {0, 5, 0, 0, true, 0, {"bCropWinDeNoise : 1\n"}},
      // the extrinsic [R | R t], then lens 1's pose with x and y turned
      {1, 0, 0, 0, true, 0,
       {"rMat:    1.000000, 0.000000, 0.000000\nrMat:    0.000000, 1.000000, 0.000000\n",
        "tVec:    10.000000, 0.000000, 0.000000\n\nrMat:    1.000000",
        "tVec:    -10.000000, -0.000000, 0.000000\n"}},
      {1, 1, 0, 0, true, 0,
       {"src:    4000, 3000, 0.001000\ndst:    4000, 3000, 0.001000\n",
        "src:    2000.000000, 1500.000000, 3999.99", "dst:    2000.000000, 1500.000000, 1999.99"}},
      // coefficients at the 1 m image distance: 0.5 + 0.25 x 4000 / 996 (lens 0), x 2000 / 998 (lens 1)
      {1, 2, 0, 0, true, 0,
       {"ext:    10.000000, 0.000000, 0.000000\next:    0.000000, 0.000000, 0.000000\n",
        "src:    0.000000, 1.504016, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000\n\n",
        "dst:    0.000000, 1.001002, 0.000000"}},
      // centres (2016, 1512) less the posture shift of a zero gravity (lens 0
      // (0, -5.02), lens 1 (0.90, -7.45) px); focal lengths 3999 and 1999 px:
      // lens 0's centre lands on (1995.4, 1517.2) with the baseline's -20 px,
      // the crop is 1999 / 3999 of the fitted 4031 x 3225
      {12, 0, a, b, true, 0, {"GetCropWindow: {988, 711, 2015, 1613}\n"}},
      {12, 1, a, b, true, 0, {"GetCropWindow: {988, 711, 2015, 1613}\n"}},
      {12, 0, a, b, false, 0, {"GetCropWindow: {1696, 1256, 640, 512}\n"}},  // centred, uncalibrated
      {12, 10, a, b, true, 0, {"SRC GDM Mem Table:\n#000:    0000, ", "DST GDM Mem Table:\n#000:    0000, "}},
      {12, 10, a, b, false, -1, {"data not ready"}},  // set up, but no table without calibration
      {1, 3, 0, 0, true, -1, {"unknown debug command 1.3"}},
      {2, 0, 0, 0, true, -1, {"unknown debug command 2.0"}},
      {12, 2, a, b, true, -1, {"unknown debug command 12.2"}},
      {12, 0, 1ull << 32, b, true, -1, {"out of range"}},
      {12, 10, a, ~0ull, true, -1, {"out of range"}},
  };
  for (Case const& c : cases) {
    Module m(0, 10, 0xC301, 0x9020, [](Cal& k) { k.D(4 + 288, 0.5), k.D(4 + 352, 0.25); });
    CDistDrv bare("DistDrv", nullptr, 0, true);
    CDistDrv& d = c.calibrated ? m.d : bare;
    for (u32 l = 0; l < 2; l++) d.StaticGDCTableDone(l);
    fwtest::LogText().clear();
    std::string const what = std::to_string(c.command) + "." + std::to_string(c.sub) + (c.calibrated ? "" : " bare");
    EXPECT_EQ(d.SpecialFn(c.command, c.sub, c.a, c.b), c.result) << what;
    std::string const out = fwtest::LogText();
    for (char const* t : c.text) EXPECT_NE(out.find(t), std::string::npos) << what << " wants " << t << " in\n" << out;
    sDistortion p0, p1;
    d.GetDistortionParams(0, &p0), d.GetDistortionParams(1, &p1);
    bool const setUp = c.command == 12 && c.sub != 2 && out.find("out of range") == std::string::npos;
    EXPECT_EQ(p1.sensorSize[0], setUp ? 4032u : c.calibrated ? 4000u : 0u) << what;
    if (setUp && c.calibrated) {
      EXPECT_TRUE(d.NewStaticGDCTable(0) && d.NewStaticGDCTable(1)) << what << ": tables recomputed";
      EXPECT_FLOAT_EQ(p1.imageScale, c.sub == 0 ? 1.0f : 4032.0f / 1440) << what;
    }
    if (c.command == 12 && c.sub == 10 && c.result == 0) {
      // Lens 0's table at a, lens 1's at b, both about the adjusted centre.
      for (u32 l = 0; l < 2; l++) {
        s16 t[256];
        ASSERT_EQ(d.GetGDCMemTable(t, l, l == 0 ? a : b, nullptr, true), 0);
        char line[96];
        std::snprintf(line, sizeof line, "#248:    %04d, %04d, %04d, %04d, %04d, %04d, %04d, %04d\n", t[248], t[249],
                      t[250], t[251], t[252], t[253], t[254], t[255]);
        size_t const at = out.find(l == 0 ? "SRC GDM" : "DST GDM");
        EXPECT_EQ(out.find(line, at), out.find("#248:", at)) << what << " lens " << l << " wants " << line;
      }
    }
  }

  // The dead band switched off lets the crop's top follow a one-row move.
  Module m;
  _sVector3d const side = {-1, 0, 0};
  sCenterCorrection const down = {0, 1, 30};
  EXPECT_EQ(m.Crop().y, 700u);
  m.d.SpecialFn(0, 0, 0, 0);
  m.d.CenterXYAdjust(nullptr, &down, &side);
  EXPECT_EQ(m.Crop().y, 701u);
  m.d.SpecialFn(0, 1, 0, 0);
  sCenterCorrection const down2 = {0, 2, 30};
  m.d.CenterXYAdjust(nullptr, &down2, &side);
  EXPECT_EQ(m.Crop().y, 701u) << "on again";
  CObject::infoOutputterDefault = saved;
}

}  // namespace

// The back pair's distortion driver on hand-made module records: which
// calibration versions load and what each model kind gives, the lens pose
// from each extrinsic layout, the centres a sensor size derives, and the
// answers of the records' queries before and after a load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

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
  }
  void TearDown() override { delete log; }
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
  // The operations not built yet change nothing and fail.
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

}  // namespace

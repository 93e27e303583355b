// The stabilisation library's per-frame core on tables: its set-up and
// refusals, the crop geometry, the rotation's homography, the crop fit, the
// band roll limit, and frame sequences (the first frame, zoom, one slice,
// the tripod and still windows, a correction too large for the crop).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "drivers/VIS/GVSCore.h"

namespace {

_sQuaternion Rot(double angle, double ax, double ay, double az) {
  double const s = std::sin(angle / 2);
  return {std::cos(angle / 2), ax * s, ay * s, az * s};
}

constexpr i32 kW = 1920, kH = 1080;

_sGVSOptionIn Options(u32 slices = 6, u32 rows = 32) {
  _sGVSOptionIn o;
  std::memset(&o, 0, sizeof o);
  o.reserved1 = 1, o.reserved4 = 1, o.reserved6 = 1;
  o.cropFitEnabled = 1;
  o.strengthPercent = 80;
  o.useCurrentTimes = 1;
  o.pixelScale = 1;
  o.slices = slices, o.rowsPerBand = rows;
  o.reserved36 = 0xFFFFFFFFu;
  o.inputWidth = kW, o.inputHeight = kH;
  o.marginRatio = 0.1f;
  o.cropMode = 1;
  o.outputWidth = 1600, o.outputHeight = 900;
  return o;
}

// A stream's core, set up as the driver does.
struct Stream {
  std::unique_ptr<_sGVSStorageCore> core = std::make_unique<_sGVSStorageCore>();
  std::unique_ptr<_sGVSPicInRaw> raw = std::make_unique<_sGVSPicInRaw>();
  std::unique_ptr<_sGVSPicInData> in = std::make_unique<_sGVSPicInData>();
  float bands[kGVSMaxBands][9];
  int frame = 0;
  explicit Stream(_sGVSOptionIn const& o = Options()) {
    EXPECT_EQ(_GVSProessInitCore(core.get(), &o), 0);
    _GVSProessInitCore2(core.get(), &o);
    _GVSInitHallContext(core.get());
    GVSSetupValidInputRect(core.get(), 0, 0, kW, kH);
  }
  // One 30 fps frame: 25 ms of readout over the rows, 10 ms exposure, the
  // attitude sampled every 2 ms about the frame time.
  int Step(std::function<_sQuaternion(double)> const& attitude, float zoom = 1.0f, double interval = 1.0 / 30) {
    _sGVSPicInRaw& r = *raw;
    std::memset(&r, 0, sizeof r);
    r.width = kW, r.height = kH;
    r.zoom = zoom;
    r.lensPosition = 100;
    r.camera.threshold = 48, r.camera.c0Below = 2742.1f, r.camera.c1Below = 0.9846f;
    r.camera.c0Above = 2750.2f, r.camera.c1Above = 0.7917f, r.camera.scale = 1, r.camera.sag = 36.67f;
    double const t = 1.0 + frame * interval;
    double const exposure = 0.010;
    std::memcpy(&r.exposure, &exposure, 8);
    r.readoutUs = 25000;
    r.readoutLines = r.sensorLines = r.readoutLines2 = kH;
    std::memcpy(&r.frameTime, &t, 8);
    r.attitudeCount = 40;
    for (u32 i = 0; i < 40; ++i) {
      _sGVSAttitudeSample s{};
      s.time = t - 0.03 + 0.002 * i;
      s.q = attitude(s.time);
      s.valid = 1;
      std::memcpy(&r.attitudes[i], &s, sizeof s);
    }
    ++frame;
    GVSSetupParameters(core.get(), kW, kH, 1600, 900);
    _GVSGetPicIn(raw.get(), in.get());
    return _GVSProcessOneFrame(core.get(), in.get(), bands);
  }
  i32 Bands() const {
    i32 n = 0;
    for (i32 r = core->context.cropY; r < kH - core->context.cropY; r += core->context.rowsPerBand) ++n;
    return n;
  }
};

void ExpectZoom(float const t[9], float zoom, double cx, double cy) {
  double const s = 1.0 / zoom;
  float const want[9] = {float(s), 0, float(cx * (1 - s)), 0, float(s), float(cy * (1 - s)), 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(t[i], want[i], 1e-3) << "element " << i;
}

void Map(float const t[9], double x, double y, double* u, double* v) {
  double const d = t[6] * x + t[7] * y + t[8];
  *u = (t[0] * x + t[1] * y + t[2]) / d;
  *v = (t[3] * x + t[4] * y + t[5]) / d;
}

TEST(GvsCore, SetUpStoresEveryValueAndRefusesSlicesAndBandsOutsideItsArrays) {
  struct {
    char const* name;
    u32 slices, rows;
    int rc;
  } const cases[] = {{"six slices of 32 rows", 6, 32, 0},
                     {"seven slices", 7, 32, -1},
                     {"no rows a band", 2, 0, -1},
                     {"1201 rows a band", 1, 1201, -1},
                     {"1200 rows a band", 1, 1200, 0}};
  for (auto const& c : cases) {
    _sGVSOptionIn o = Options(c.slices, c.rows);
    o.applyLensShift = 1;
    auto core = std::make_unique<_sGVSStorageCore>();
    EXPECT_EQ(_GVSProessInitCore(core.get(), &o), c.rc) << c.name;
    EXPECT_EQ(core->context.slices, i32(c.slices)) << c.name;
    EXPECT_EQ(core->context.rowsPerBand, i32(c.rows)) << c.name;
    EXPECT_EQ(core->applyLensShift, c.rc == 0 ? 1 : 0) << c.name;
    if (c.rc == 0) continue;
    // A frame on such a core computes nothing and writes no band.
    auto in = std::make_unique<_sGVSPicInData>();
    std::memset(in.get(), 0, sizeof *in);
    static float out[kGVSMaxBands][9];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(_GVSProcessOneFrame(core.get(), in.get(), out), -1) << c.name;
    EXPECT_EQ(reinterpret_cast<u8 const*>(out)[0], 0x5A) << c.name;
    EXPECT_EQ(core->frameCounter, 0u) << c.name;
  }
  // The margin's default and the initial strength and limit.
  _sGVSOptionIn o = Options();
  o.marginRatio = 0;
  auto core = std::make_unique<_sGVSStorageCore>();
  _GVSProessInitCore(core.get(), &o);
  EXPECT_FLOAT_EQ(core->marginRatio, 0.05f);
  EXPECT_FLOAT_EQ(core->baseStrength, 0.8f);
  EXPECT_EQ(core->resetPending, 1);
  EXPECT_EQ(core->context.warpMode, 5);
  EXPECT_EQ(core->reserved124, -1);
}

TEST(GvsCore, CropGeometryFromTheOutputSizeOrTheMargin) {
  struct {
    char const* name;
    u8 fromMargin;
    u32 mode;
    i32 cropX, cropY, cropW, cropH, bands;
  } const cases[] = {
      // (1920 - 1600) / 2 and (1080 - 900) / 2; 900 rows in 29 bands of 32.
      {"from the output size", 0, 1, 160, 90, 1600, 900, 29},
      // Margin 0.125: 1920 / 1.25 = 1536 (a multiple of 16), 1080 / 1.25 = 864 (of 8).
      {"from the margin", 1, 1, 192, 108, 1536, 864, 27},
      {"crop mode 0", 0, 0, 192, 108, 1536, 864, 27},
  };
  for (auto const& c : cases) {
    _sGVSOptionIn o = Options();
    o.marginRatio = 0.125f;
    o.cropFromMargin = c.fromMargin;
    o.cropMode = c.mode;
    auto core = std::make_unique<_sGVSStorageCore>();
    _GVSProessInitCore(core.get(), &o);
    _GVSProessInitCore2(core.get(), &o);
    EXPECT_EQ(core->cropX, c.cropX) << c.name;
    EXPECT_EQ(core->cropY, c.cropY) << c.name;
    EXPECT_EQ(core->cropWidth, c.cropW) << c.name;
    EXPECT_EQ(core->cropHeight, c.cropH) << c.name;
    EXPECT_EQ(core->bandCount, c.bands) << c.name;
    EXPECT_EQ(core->geometrySet, 1) << c.name;
  }
}

// The homography of a correction moves the principal point by f tan(theta):
// a turn about the device's x axis along the image's x, about its y axis
// along the image's y; a lens shift adds its pixels, a zoom scales about
// the principal point; without a focal length the rotation is left out.
TEST(GvsCore, TheRotationsHomographyMovesTheImageByTheFocalLengthTimesTheTangent) {
  auto core = std::make_unique<_sGVSStorageCore>();
  _sGVSOptionIn o = Options();
  o.applyLensShift = 1;
  _GVSProessInitCore(core.get(), &o);
  auto in = std::make_unique<_sGVSPicInData>();
  std::memset(in.get(), 0, sizeof *in);
  in->meta.focalLength = 2800;
  in->meta.lineRatio = 1;
  in->fullScaleShift = 1;
  double const cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0, th = 0.01, f = 2800;
  struct {
    char const* name;
    _sQuaternion q;
    _sPosition shift;
    float zoom, focal;
    double u, v;
  } const cases[] = {
      {"identity", {1, 0, 0, 0}, {0, 0}, 0, f, cx, cy},
      {"about x", Rot(th, 1, 0, 0), {0, 0}, 0, f, cx - f * std::tan(th), cy},
      {"about y", Rot(th, 0, 1, 0), {0, 0}, 0, f, cx, cy + f * std::tan(th)},
      {"a lens shift", {1, 0, 0, 0}, {3, -2}, 0, f, cx + 3, cy - 2},
      {"no focal length", Rot(th, 1, 0, 0), {0, 0}, 0, 0, cx, cy},
  };
  for (auto const& c : cases) {
    in->meta.focalLength = c.focal;
    in->meta.zoom = c.zoom;
    float h[9];
    GVSComputeTransformFromCameraMotion(&c.q, core.get(), in.get(), &c.shift, h);
    double u, v;
    Map(h, cx, cy, &u, &v);
    EXPECT_NEAR(u, c.u, 0.05) << c.name;
    EXPECT_NEAR(v, c.v, 0.05) << c.name;
    for (float e : h) EXPECT_TRUE(std::isfinite(e)) << c.name;
  }
  // A zoom of 2 maps the output's corner half way to the principal point.
  in->meta.focalLength = f;
  in->meta.zoom = 2;
  _sQuaternion const id{1, 0, 0, 0};
  float h[9];
  GVSComputeTransformFromCameraMotion(&id, core.get(), in.get(), nullptr, h);
  double u, v;
  Map(h, 0, 0, &u, &v);
  EXPECT_NEAR(u, cx / 2, 1e-3);
  EXPECT_NEAR(v, cy / 2, 1e-3);
}

TEST(GvsCore, TheCropFitScalesACorrectionBackUntilTheCornersStayInside) {
  _sGvsRect const frame{0, 0, kW, kH}, inner{400, 300, 1000, 400};
  // A shift of 100 pixels against a 160-pixel margin fits as it is; one of
  // 320 is scaled back to the margin (t = 159.5 / 320); where the valid
  // area is smaller than the crop not even the plain zoom fits.
  struct {
    char const* name;
    float h[9];
    _sGvsRect const* valid;
    int rc;
    float scale;
  } const cases[] = {
      {"inside", {1, 0, 100, 0, 1, 0, 0, 0, 1}, &frame, 0, 1.0f},
      {"scaled back", {1, 0, 320, 0, 1, 0, 0, 0, 1}, &frame, 0, 159.5f / 320},
      {"no fit", {1, 0, 100, 0, 1, 0, 0, 0, 1}, &inner, -1, -7},
  };
  for (auto const& c : cases) {
    float h[9];
    std::memcpy(h, c.h, sizeof h);
    float scale = -7;
    EXPECT_EQ(GVSFindBestPerspectiveTransform(h, kW, kH, 160, 90, c.valid, false, 0, &scale), c.rc) << c.name;
    EXPECT_NEAR(scale, c.scale, 1e-4) << c.name;
    if (c.rc != 0) {
      EXPECT_EQ(std::memcmp(h, c.h, sizeof h), 0) << c.name;
    }
    // Every corner of the crop lands inside after the fit.
    for (double x : {160.0, kW - 161.0})
      for (double y : {90.0, kH - 91.0}) {
        if (c.rc != 0) continue;
        double u, v;
        Map(h, x, y, &u, &v);
        EXPECT_GE(u, 0.5 - 1e-3) << c.name;
        EXPECT_LE(u, kW - 1.5 + 1e-3) << c.name;
      }
  }
}

TEST(GvsCore, TheRollLimitHoldsABandsEndsWithinTheirLimitAboutItsMiddle) {
  struct {
    i32 width;
    double rise, after;
  } const cases[] = {{1920, 30, 20.999}, {4032, 30, 8.999}, {1920, 15, 15}, {4032, -30, -8.999}};
  for (auto const& c : cases) {
    i32 const cropX = 100, row = 500;
    double const xL = cropX, xR = c.width - 1 - cropX, xc = (xL + xR) / 2;
    float t[9] = {1, 0, 0, float(c.rise / (xR - xL)), 1, 0, 0, 0, 1};
    double u, yMid0, yMid1, yL, yR;
    Map(t, xc, row, &u, &yMid0);
    _sGvsRect const valid{0, 0, c.width, 4000};
    GVSLimitBandRoll(t, c.width, cropX, row, &valid);
    Map(t, xL, row, &u, &yL);
    Map(t, xR, row, &u, &yR);
    Map(t, xc, row, &u, &yMid1);
    EXPECT_NEAR(yR - yL, c.after, 1e-3) << c.width << " " << c.rise;
    EXPECT_NEAR(yMid1, yMid0, 1e-3) << c.width << " " << c.rise;
  }
}

TEST(GvsCore, TheFirstFrameGivesThePlainZoomAndLaterFramesCorrectTheShake) {
  Stream s;
  auto shake = [](double t) { return Rot(0.01 * std::sin(2 * M_PI * 2 * t), 1, 0, 0); };
  ASSERT_EQ(s.Step(shake), 0);
  double const cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
  for (i32 b = 0; b < s.Bands(); ++b) ExpectZoom(s.bands[b], 1.0f, cx, cy);
  EXPECT_EQ(s.core->resetPending, 0);
  // Later frames: the bands move the image against the measured turn, less
  // the smoothed path, so the middle band's shift follows f tan of the
  // correction's angle.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(s.Step(shake), 0);
  EXPECT_EQ(s.core->frameCounter, 21u);
  _sQuaternion c;
  std::memcpy(&c, &s.core->corrections[3], sizeof c);
  double const angle = 2 * std::atan2(c.x, c.w);
  double u, v;
  Map(s.bands[s.Bands() / 2], cx, cy, &u, &v);
  EXPECT_GT(std::fabs(angle), 1e-4);
  EXPECT_NEAR(u - cx, -s.in->meta.focalLength * std::tan(angle), 3.0);
  for (i32 b = 0; b < s.Bands(); ++b)
    for (float e : s.bands[b]) ASSERT_TRUE(std::isfinite(e));
}

TEST(GvsCore, ZoomIsRaisedToTheMarginsLeastAndAZeroIntervalGivesRatioOne) {
  Stream s;
  auto still = [](double) { return _sQuaternion{1, 0, 0, 0}; };
  s.Step(still);
  ASSERT_EQ(s.Step(still, 0.5f), 0);
  // max((1919 - 320) / 1917.5, (1079 - 180) / 1077.5)
  EXPECT_NEAR(s.in->meta.zoom, std::fmax(1599.0 / 1917.5, 899.0 / 1077.5), 1e-6);
  s.Step(still, 1.0f, 0.0);  // the same reference time as the last frame
  s.Step(still, 1.0f, 0.0);
  double r;
  std::memcpy(&r, &s.core->rateRatio, sizeof r);
  EXPECT_EQ(r, 1.0);
}

TEST(GvsCore, WithOneSliceEveryBandIsBandZero) {
  Stream s(Options(1, 64));
  auto shake = [](double t) { return Rot(0.01 * std::sin(2 * M_PI * 2 * t), 0.6, 0.8, 0); };
  for (int i = 0; i < 5; ++i) ASSERT_EQ(s.Step(shake), 0);
  ASSERT_GT(s.Bands(), 1);
  for (i32 b = 1; b < s.Bands(); ++b) EXPECT_EQ(std::memcmp(s.bands[b], s.bands[0], sizeof s.bands[0]), 0) << b;
}

TEST(GvsCore, AStillDeviceIsATripodUntilOneMovingFrameAndAgainOnceItLeavesTheWindow) {
  Stream s;
  auto still = [](double) { return _sQuaternion{1, 0, 0, 0}; };
  s.Step(still);  // the reset frame
  s.Step(still);
  EXPECT_TRUE(s.core->tripod);
  int const jolt = s.frame;
  s.Step([](double) { return Rot(0.02, 0, 1, 0); });
  EXPECT_FALSE(s.core->tripod);
  int backAt = -1;
  for (int i = 0; i < 70 && backAt < 0; ++i) {
    s.Step(still);
    if (s.core->tripod) backAt = s.frame - 1 - jolt;
  }
  // The moving frame leaves the 60-frame still window 60 frames on (its
  // return to still moved too).
  EXPECT_GE(backAt, 60);
  EXPECT_LE(backAt, 62);
}

// Tripod over three seconds of motion: the still bounds take a device held
// still or shaken by hand (the strength then rises to its most) and refuse
// a swing or a pan, once its first fast frame is in the window.
TEST(GvsCore, TripodIsHeldStillOrShakenByHandButNotSwungOrPanned) {
  struct Case {
    char const* what;
    double degrees, hertz;    // a sine about an axis in the image plane
    double degreesPerSecond;  // a pan about the same axis
    bool tripod;
  } const cases[] = {
      {"held still", 0, 0, 0, true},
      {"hand shake, 0.5 deg at 2 Hz", 0.5, 2, 0, true},
      {"swing, 2 deg at 1 Hz", 2, 1, 0, false},
      {"pan, 10 deg a second", 0, 0, 10, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Stream s;
    double const a = c.degrees * M_PI / 180, w = c.degreesPerSecond * M_PI / 180;
    auto path = [&](double t) { return Rot(a * std::sin(2 * M_PI * c.hertz * t) + w * t, 0.6, 0.8, 0); };
    s.Step(path);  // the reset frame
    int tripodFrames = 0;
    for (int i = 0; i < 90; ++i) {
      ASSERT_EQ(s.Step(path), 0);
      if (i >= 30) tripodFrames += s.core->tripod != 0;
    }
    EXPECT_EQ(tripodFrames, c.tripod ? 60 : 0);
  }
}

TEST(GvsCore, ACorrectionThatCannotBeFittedFallsBackToThePlainZoom) {
  Stream s;
  auto still = [](double) { return _sQuaternion{1, 0, 0, 0}; };
  s.Step(still);
  s.Step(still);
  s.Step([](double) { return Rot(0.01, 0, 1, 0); });
  EXPECT_EQ(s.core->context.fallback, 0);
  // A valid input area inside the crop: even the plain zoom's corners lie
  // outside it, under any share of the correction.
  GVSSetupValidInputRect(s.core.get(), 300, 200, 1300, 700);
  s.Step([](double) { return Rot(0.02, 0, 1, 0); });
  EXPECT_EQ(s.core->context.fallback, 1);
  double const cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
  for (i32 b = 0; b < s.Bands(); ++b) ExpectZoom(s.bands[b], 1.0f, cx, cy);
}

TEST(GvsCore, TheFirstHallSampleIsTheMeanAndLaterOnesAreHighPassed) {
  Stream s;
  s.core->hallRaw = 0;
  auto in = std::make_unique<_sGVSPicInData>();
  std::memset(in.get(), 0, sizeof *in);
  in->hallCount = 2;
  _sGVSHallSample const a{4, -2, 1.0}, b{6, -2, 1.001};
  std::memcpy(&in->hall[0], &a, sizeof a);
  std::memcpy(&in->hall[1], &b, sizeof b);
  GVSAddRawHallDataIntoRing(s.core.get(), in.get());
  _sPosition p0, p1;
  std::memcpy(&p0, &s.core->hallRing.positions[0], sizeof p0);
  std::memcpy(&p1, &s.core->hallRing.positions[1], sizeof p1);
  EXPECT_EQ(p0.x, 0.0f);
  EXPECT_EQ(p0.y, 0.0f);
  EXPECT_NEAR(p1.x, 2.0, 1e-5);  // 6 - the mean, still 4 after one step of 0.006
  double t;
  std::memcpy(&t, &s.core->hallRing.times[1], sizeof t);
  EXPECT_DOUBLE_EQ(t, 1.004);
  EXPECT_EQ(s.core->hallRing.writeIndex, 2u);
}

}  // namespace

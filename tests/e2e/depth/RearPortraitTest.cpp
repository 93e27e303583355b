// The rear pair as the depth engine sees it: the world renders the tele
// camera's frame and the wide camera's window over the same field at the
// engine's input size, from each camera's pose and intrinsics; the engine's
// matching of the tele picture against the wide gives the shift of every
// pixel, and a depth calibration built from the same rig numbers turns it
// into millimetres. Planes at 400 and 700 mm come back within the depth
// bounds; a tele camera shifted down shows as the vertical offset the line
// fit measures. The figures are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "depth_engine.h"
#include "filters/GDE/GMSLineFitting.h"
#include "filters/GDE/GlentTypes.h"
#include "fwtest/framework.h"
#include "rig.h"

namespace {

// The engine's input: 640 x 480 of each camera; its output at half that.
constexpr uint32_t kW = 640, kH = 480, kOw = 320, kOh = 240;

struct Pair {
  world::RigCamera tele, wide;
};

// The tele's whole frame, and the wide's centre window over the tele's
// field (the ratio of their focal lengths), both brought to 640 x 480.
Pair EnginePair(double teleShiftRows = 0) {
  world::RigCamera const t = world::RearTele(), w = world::RearWide();
  Pair p;
  p.tele = world::Window(t, 0, 0, t.width, t.height, kW, kH);
  p.tele.cy += teleShiftRows;
  double const ww = t.width * w.focalMm / t.focalMm, wh = t.height * w.focalMm / t.focalMm;
  p.wide = world::Window(w, w.cx + 0.5 - ww / 2, w.cy + 0.5 - wh / 2, ww, wh, kW, kH);
  return p;
}

// The rear calibration record from the same numbers: camera 3 the tele
// (the picture), camera 1 the wide (the reference side) with its centre
// relative to the tele's, the image size the engine's input.
void BuildRearCalibration(Pair const& p, sCIspCmdChGlentCalibration* c) {
  std::memset(c, 0, sizeof(*c));
  c->version = 3;
  auto model = [](world::RigCamera const& k) {
    return sGlentCameraModel{k.pitchMm, k.focalMm, k.cx * k.pitchMm, k.cy * k.pitchMm, {}, {}};
  };
  c->camera3 = model(p.tele);
  c->camera1 = model(p.wide);
  for (int i = 0; i < 3; ++i) c->camera1Centre[i] = p.wide.centreMm[i] - p.tele.centreMm[i];
  for (int i = 0; i < 9; ++i) c->camera1Rotation[i] = p.wide.rotation[i];
  c->imageWidth = static_cast<u16>(kW);
  c->imageHeight = static_cast<u16>(kH);
}

// Millimetres of a shift code (1/32 pixel): f b over the disparity, f the
// tele's focal length in pixels and b the distance between the centres.
double DistanceOf(sCIspCmdChGlentCalibration const& c, uint16_t code) {
  int32_t const sh = (code & 0x2000) ? int32_t(code) - 0x4000 : int32_t(code);
  double const f = c.camera3.focalLength / c.camera3.pixelPitch;
  double const b = std::hypot(c.camera1Centre[0], c.camera1Centre[1], c.camera1Centre[2]);
  return sh > 0 ? f * b / (sh / 32.0) : 0.0;
}

struct Views {
  std::vector<uint8_t> tele, wide;
  std::vector<float> truth;  // the tele's surface distance
};
Views Render(Pair const& p, world::DepthLayout const& layout) {
  Views v;
  v.tele.resize(size_t(kW) * kH), v.wide.resize(size_t(kW) * kH);
  world::RenderView(p.tele, layout, v.tele.data(), kW, &v.truth);
  world::RenderView(p.wide, layout, v.wide.data(), kW);
  return v;
}

// Output pixels away from the borders where the window and the search
// leave the frame.
template <typename F>
void Inner(F f) {
  uint32_t const mx = 2 + (isp::DepthEngineModel::kSearch + isp::DepthEngineModel::kHalf) / 2, my = 6;
  for (uint32_t y = my; y + my < kOh; ++y)
    for (uint32_t x = mx; x + mx < kOw; ++x) f(x, y);
}

// A device point and its distance for the world's own check: the pair sees
// a point f b / Z apart along the rows and at the same row.
TEST(RearPortraitWorld, PairSeesAPointFbOverZApartOnOneRow) {
  Pair const p = EnginePair();
  EXPECT_NEAR(p.tele.FocalPx(), p.wide.FocalPx(), 1e-9);
  for (double z : {300.0, 400.0, 700.0, 1500.0}) {
    for (double x : {-40.0, 0.0, 25.0}) {
      double const point[3] = {x, 12.0, z};
      double ut, vt, uw, vw;
      ASSERT_TRUE(world::Project(p.tele, point, &ut, &vt));
      ASSERT_TRUE(world::Project(p.wide, point, &uw, &vw));
      EXPECT_NEAR(uw - ut, p.tele.FocalPx() * world::kRearBaselineMm / z, 1e-9);
      EXPECT_NEAR(vw, vt, 1e-9);
    }
  }
  double const behind[3] = {0, 0, -10};
  EXPECT_FALSE(world::Project(p.tele, behind, nullptr, nullptr));
}

// Planes at 400 and 700 mm: at least 95 % of the inner output pixels
// matched, the median depth error under 1.5 % and the 95th percentile under
// 4 %.
TEST(RearPortrait, PlanesComeBackAtTheirDistance) {
  Pair const p = EnginePair();
  sCIspCmdChGlentCalibration cal;
  BuildRearCalibration(p, &cal);
  for (double z : {400.0, 700.0}) {
    SCOPED_TRACE(z);
    world::DepthLayout layout;
    layout.planeMm = z;
    layout.featureMm = 0.004 * z;  // a few pixels a feature at any distance
    layout.seed = 5;
    Views const v = Render(p, layout);
    std::vector<uint16_t> shift =
        isp::DepthEngineModel::Match(v.tele.data(), v.wide.data(), kW, kH, kW, kOw, kOh);
    std::vector<double> err;
    size_t counted = 0;
    Inner([&](uint32_t x, uint32_t y) {
      ++counted;
      uint16_t const c = shift[y * size_t(kOw) + x];
      if (c == isp::DepthEngineModel::kInvalidShift) return;
      double const truth = v.truth[(2 * y + 1) * size_t(kW) + 2 * x + 1];
      err.push_back(std::fabs(DistanceOf(cal, c) - truth) / truth);
    });
    ASSERT_FALSE(err.empty());
    std::sort(err.begin(), err.end());
    double const valid = double(err.size()) / counted, median = err[err.size() / 2],
                 p95 = err[err.size() * 95 / 100];
    std::printf("rear pair, plane %.0f mm: %.1f %% valid, median error %.2f %%, 95th percentile %.2f %%\n", z,
                100 * valid, 100 * median, 100 * p95);
    EXPECT_GE(valid, 0.95);
    EXPECT_LT(median, 0.015);
    EXPECT_LT(p95, 0.04);
  }
}

// A box in front of the plane keeps both distances: the pixels on the box
// and those on the plane each come back at their own.
TEST(RearPortrait, BoxBeforeAPlaneKeepsBothDistances) {
  Pair const p = EnginePair();
  sCIspCmdChGlentCalibration cal;
  BuildRearCalibration(p, &cal);
  world::DepthLayout layout;
  layout.planeMm = 700, layout.featureMm = 2.0, layout.seed = 9;
  layout.box = {-60, -40, 20, 40, 450};
  Views const v = Render(p, layout);
  std::vector<uint16_t> shift = isp::DepthEngineModel::Match(v.tele.data(), v.wide.data(), kW, kH, kW, kOw, kOh);
  for (double z : {450.0, 700.0}) {
    std::vector<double> err;
    Inner([&](uint32_t x, uint32_t y) {
      // Only pixels whose whole window lies on one surface.
      for (int j = -6; j <= 6; j += 6)
        for (int i = -6; i <= 6; i += 6)
          if (v.truth[(2 * y + 1 + j) * size_t(kW) + 2 * x + 1 + i] != float(z)) return;
      uint16_t const c = shift[y * size_t(kOw) + x];
      if (c != isp::DepthEngineModel::kInvalidShift) err.push_back(std::fabs(DistanceOf(cal, c) - z) / z);
    });
    ASSERT_GT(err.size(), 500u) << z;
    std::sort(err.begin(), err.end());
    std::printf("rear pair, box scene: %.0f mm surface median error %.2f %% over %zu pixels\n", z,
                100 * err[err.size() / 2], err.size());
    EXPECT_LT(err[err.size() / 2], 0.015) << z;
  }
}

// The tele camera shifted 0.75 rows down: the engine's vertical offsets and
// its points (packed as its points channel packs them) show it, and the
// line fit over the points reports the offset; an aligned pair reports
// none. (The engine model finds its matches on one row, so offsets of a
// pixel or more leave it few valid pixels.)
TEST(RearPortrait, TeleShiftShowsInTheVerticalOffsetAndTheLineFit) {
  world::DepthLayout layout;
  layout.planeMm = 500, layout.featureMm = 2.0, layout.seed = 3;
  for (double rows : {0.0, 0.75}) {
    Pair const p = EnginePair(rows);
    Views const v = Render(p, layout);
    std::vector<uint16_t> vertical;
    std::vector<uint16_t> shift =
        isp::DepthEngineModel::Match(v.tele.data(), v.wide.data(), kW, kH, kW, kOw, kOh, &vertical);
    std::vector<double> dy;
    std::vector<sCIspGMSPoint> points;
    auto signedCode = [](uint16_t s) { return (s & 0x2000) ? int32_t(s) - 0x4000 : int32_t(s); };
    Inner([&](uint32_t x, uint32_t y) {
      uint16_t const s = shift[y * size_t(kOw) + x], e = vertical[y * size_t(kOw) + x];
      if (s == isp::DepthEngineModel::kInvalidShift || e == isp::DepthEngineModel::kInvalidShift) return;
      dy.push_back(signedCode(e) / 32.0);
      // The engine's packing of a point (its GMS output).
      uint32_t const u = 2 * x + 1, w = 2 * y + 1;
      int32_t const a = signedCode(s) + int32_t(56.5 * 32), b = signedCode(e) + 16;
      uint64_t const pt = uint64_t((u / 2) & 0xFFFF) | uint64_t((w / 2) & 0xFFF) << 16 | uint64_t(a) << 28 |
                          uint64_t(b < 0 ? b + 8192 : b) << 42;
      sCIspGMSPoint q;
      std::memcpy(&q, &pt, 8);
      if (points.size() < 8000 && (x + y) % 3 == 0) points.push_back(q);
    });
    ASSERT_FALSE(dy.empty());
    std::sort(dy.begin(), dy.end());
    double const median = dy[dy.size() / 2];
    double coarse = 0, factor = 1, offset = 0;
    bool coarseValid = false, factorValid = false, offsetValid = false;
    fwtest::FrameworkStart start;
    start.stack = 65536;
    ASSERT_TRUE(fwtest::RunFramework(start, [&] {
      ASSERT_TRUE(GMSLoopInit());
      GMSLineFittingCalcScaleOffset(u32(points.size()), points.data(), 1.0, float(kOw), float(kOh), &coarse, &factor,
                                    &offset, &coarseValid, &factorValid, &offsetValid);
      GMSLoopDeInit();
    }));
    std::printf("rear pair, tele shifted %.2f rows: vertical offset median %.2f px over %zu pixels; line fit offset "
                "%s %.2f, factor %s %.4f\n",
                rows, median, dy.size(), offsetValid ? "valid" : "none", offset, factorValid ? "valid" : "none",
                factor);
    // The tele's rows lie lower: its match in the wide is that many rows up.
    EXPECT_NEAR(median, -rows, 0.25);
    EXPECT_EQ(offsetValid, rows != 0);
    if (offsetValid) {
      EXPECT_NEAR(offset, -rows, 0.3);
    }
    EXPECT_FALSE(factorValid);  // no scale error between the two
  }
}

}  // namespace

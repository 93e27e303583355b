// The rear pair as the depth engine sees it: the world renders the tele
// camera's frame and the wide camera's window over the same field at the
// engine's input size, from each camera's pose and intrinsics; the engine's
// matching of the tele picture against the wide gives the shift of every
// pixel, and a depth calibration built from the same rig numbers turns it
// into millimetres. Planes at 400 and 700 mm come back within the depth
// bounds; a tele camera shifted down shows as the vertical offset the line
// fit measures. Through the depth filter, a rendered pair's shift map
// reaches the host's list with the plane's distance and the line fit
// reports the tele's shift to capture. The figures are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "IspEngine/CIspHwResourceServiceVuno.h"
#include "depth_engine.h"
#include "filters/Framevault/FramevaultFrameMeta.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/GDE/GMSLineFitting.h"
#include "filters/GDE/GlentTypes.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "host_driver.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CISRManager.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CEnvironment.h"
#include "rig.h"
#include "world.h"
#include "service/PowerControlService/CPowerControlService.h"
#include "../../firmware/filters/GDE/GDEPinRig.h"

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

// Millimetres of a shift (1/32 pixel, the reference's column less the
// picture's): f b over the disparity, f the tele's focal length in pixels
// and b the distance between the centres.
double DistanceOfShift(sCIspCmdChGlentCalibration const& c, int32_t sh) {
  double const f = c.camera3.focalLength / c.camera3.pixelPitch;
  double const b = std::hypot(c.camera1Centre[0], c.camera1Centre[1], c.camera1Centre[2]);
  return sh > 0 ? f * b / (sh / 32.0) : 0.0;
}

// The same of the matcher's code (its signed 14 bits).
double DistanceOf(sCIspCmdChGlentCalibration const& c, uint16_t code) {
  return DistanceOfShift(c, (code & 0x2000) ? int32_t(code) - 0x4000 : int32_t(code));
}

// The same of a shift map value: the negated displacement it holds above
// the pass's image shift.
double DistanceOfMap(sCIspCmdChGlentCalibration const& c, uint16_t value) {
  return DistanceOfShift(c, int32_t(std::lround(-32.0 * isp::DepthEngineModel::Displacement(
                                value, isp::DepthEngine().LastImageShiftX()))));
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

// The rear cameras' raw frames of a scene laid out in depth, as their
// sensors render them (a Bayer mosaic with noise), keep the pair's
// disparity: each frame's 2 x 2 cells taken to 8-bit luma and matched give
// the planes' distances within the depth bounds, and the box's.
TEST(RearPortraitWorld, RawFramesOfTheDepthSceneHoldThePlanesDisparity) {
  Pair const p = EnginePair();
  sCIspCmdChGlentCalibration cal;
  BuildRearCalibration(p, &cal);
  world::Illuminant light;
  world::RawRequest rq;
  rq.width = 2 * kW, rq.height = 2 * kH;
  // The texture's brightest just below the full well.
  rq.exposureSeconds = 8000.0 / ((world::kLayoutDark + world::kLayoutSpan) * light.lux * 30000.0);
  auto luma = [&](world::Scene const& scene, uint64_t seed) {
    std::vector<uint16_t> raw(size_t(rq.width) * rq.height);
    world::RawRequest r = rq;
    r.seed = seed;
    world::RenderRaw(scene, light, r, raw.data(), rq.width * 2);
    double const top = world::ExpectedDn(world::kLayoutDark + world::kLayoutSpan, light, r) - r.blackLevel;
    std::vector<uint8_t> y(size_t(kW) * kH);
    for (uint32_t j = 0; j < kH; ++j)
      for (uint32_t i = 0; i < kW; ++i) {
        uint16_t const* a = &raw[size_t(2 * j) * rq.width + 2 * i];
        double const m = (a[0] + a[1] + a[rq.width] + a[rq.width + 1]) / 4.0 - r.blackLevel;
        y[size_t(j) * kW + i] = uint8_t(std::clamp(std::lround(255.0 * m / top), 0l, 255l));
      }
    return y;
  };
  struct Case {
    double planeMm;
    world::DepthLayout::Box box;
  };
  for (Case const& c : {Case{400, {}}, Case{700, {}}, Case{700, {-60, -40, 20, 40, 450}}}) {
    world::Scene scene;
    scene.kind = world::SceneKind::kDepthLayout;
    scene.layout.planeMm = c.planeMm, scene.layout.featureMm = 0.004 * c.planeMm, scene.layout.seed = 5;
    scene.layout.box = c.box;
    scene.view = p.tele;
    std::vector<uint8_t> const tele = luma(scene, 1);
    scene.view = p.wide;
    std::vector<uint8_t> const wide = luma(scene, 2);
    std::vector<float> truth;
    std::vector<uint8_t> unused(size_t(kW) * kH);
    world::RenderView(p.tele, scene.layout, unused.data(), kW, &truth);
    std::vector<uint16_t> shift = isp::DepthEngineModel::Match(tele.data(), wide.data(), kW, kH, kW, kOw, kOh);
    std::vector<double> err;
    size_t counted = 0;
    Inner([&](uint32_t x, uint32_t y) {
      // Pixels whose window lies on one surface.
      float const z = truth[(2 * y + 1) * size_t(kW) + 2 * x + 1];
      for (int j = -6; j <= 6; j += 6)
        for (int i = -6; i <= 6; i += 6)
          if (truth[(2 * y + 1 + j) * size_t(kW) + 2 * x + 1 + i] != z) return;
      ++counted;
      uint16_t const code = shift[y * size_t(kOw) + x];
      if (code != isp::DepthEngineModel::kInvalidShift) err.push_back(std::fabs(DistanceOf(cal, code) - z) / z);
    });
    ASSERT_FALSE(err.empty());
    std::sort(err.begin(), err.end());
    double const valid = double(err.size()) / counted, median = err[err.size() / 2],
                 p95 = err[err.size() * 95 / 100];
    std::printf("rear pair's raw frames, plane %.0f mm%s: %.1f %% valid, median error %.2f %%, 95th percentile "
                "%.2f %%\n",
                c.planeMm, c.box.distanceMm > 0 ? " with a box at 450 mm" : "", 100 * valid, 100 * median, 100 * p95);
    EXPECT_GE(valid, 0.95);
    EXPECT_LT(median, 0.015);
    EXPECT_LT(p95, 0.04);
  }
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

// ---- the pair through the depth filter ----

constexpr uint64_t kHostPMU = 0x2000;

using gdetest::Shared;

// The shared rig: maps of the output size at 2 bytes a sample.
struct Rig : gdetest::PortraitRig {
  void Build() {
    BuildPools(kW, kH, 2 * kOw, kOh);
    Wire();
  }
};

// One rear frame with its sync tag, as the video flow's synchronised
// output hands it over: `bytes` its image (kW bytes a row).
void Post(Rig& rig, u32 channel, u32 tag, std::vector<uint8_t> const& bytes) {
  CBuffer* img = rig.images->Get(0);
  CBuffer* meta = rig.metas->Get(0);
  CBuffer* host = rig.hosts->Get(0);
  ASSERT_TRUE(img && meta && host);
  std::memcpy(img->address[0], bytes.data(), std::min<size_t>(bytes.size(), img->size[0]));
  auto* m = static_cast<sMetaData*>(meta->address[0]);
  std::memset(m, 0, sizeof(*m));
  m->frameTimestamp = 1000 + tag;
  m->crop[2] = kW, m->crop[3] = kH;
  FramevaultFrameMeta(m)->captureStatus = FvGroupSizeSet(tag, 2);
  GDEFrameMeta(m)->depthRequest = 0xFFFFFFFFu;
  u8* r = static_cast<u8*>(host->address[0]);
  std::memset(r, 0, 4096);
  u32 const offsets[2][2] = {{0, 268}, {44, 1536}};
  for (auto const& o : offsets) std::memcpy(r + 20 + 4 * o[0], &o[1], 4);
  lumoMsgBuffRef msg{};
  msg.count = 3;
  msg.buffers[0] = img, msg.buffers[1] = meta, msg.buffers[2] = host;
  msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  ASSERT_EQ((channel == 0 ? rig.wideIn : rig.teleIn)->Post(reinterpret_cast<lumoMsg*>(&msg), 0), 0);
  for (u64 i = 0; i < msg.count; ++i) msg.buffers[i]->Release();
}

using gdetest::Next;
using gdetest::ReleaseList;

class RearPortraitFilter : public fwtest::BoardTest {
 protected:
  void OnRig(std::function<void(Rig&)> body) {
    static std::function<void(Rig&)> run;
    run = std::move(body);
    ASSERT_TRUE(RunInTask([] { gdetest::RunOnRig<Rig>(kHostPMU, 162, run); }, {}, 120 * board::kSecond));
  }
};

// The engine's read side for the rendered pair: the tele picture in 8-bit
// samples, the wide in the packed 4-bit form its channel reads (a row of
// kW / 2 bytes a line at the image's stride), 640 x 480 in, 320 x 240 out,
// and the region the line fit's quadrants are taken about. The rear
// register sets that program these are not built: the test writes them.
void ProgramReadSide() {
  isp::DepthEngineModel& e = isp::DepthEngine();
  auto w = [&](uint32_t offset, uint32_t value) { e.Write(offset, value, 4); };
  w(0x2E04C, 0), w(0x24014, 0);
  w(CGDEDrv::kRmaSize0, kH << 16 | kW), w(CGDEDrv::kRmaSize1, kH << 16 | kW);
  w(0x2E080, kH << 16 | (kW / 4));
  w(CGDEDrv::kRgSize, (kOh - 1) << 16 | (kOw - 1));
  w(CGDEDrv::kRgRoi0, (kOw - 8) << 16), w(CGDEDrv::kRgRoi0 + 4, (kOh - 8) << 16);
}

std::vector<uint8_t> Packed(std::vector<uint8_t> const& img) {
  std::vector<uint8_t> out(img.size(), 0);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; x += 2)
      out[y * size_t(kW) + x / 2] = uint8_t((img[y * size_t(kW) + x] >> 4) | (img[y * size_t(kW) + x + 1] >> 4) << 4);
  return out;
}

// A pair of world renders through the filter: the shift map reaches the
// host's list with the plane's distance; the engine's points of the pair
// feed the line fit, whose result goes to capture with the loop's new id:
// the y value takes 0.6 of the 0.75-row offset the tele's shift makes; an
// aligned pair reports nothing and keeps the loop's id.
TEST_F(RearPortraitFilter, PairGivesThePlaneAtTheHostAndTheLineFitReportsTheTeleShift) {
  OnRig([](Rig& rig) {
    CGDEProc& gde = *rig.gde;
    ASSERT_EQ(gde.OutputConfig(0, {4, u16(kOw), u16(kOh), 0}), 0);
    std::vector<uint8_t> const blank(size_t(kW) * kH, 128);
    // The first pair puts the rear register type in force.
    Post(rig, 1, 1, blank);
    Post(rig, 0, 1, blank);
    lumoMsgBuffRef m{};
    ASSERT_TRUE(Next(rig.framePipe, &m));
    ReleaseList(m);
    ASSERT_EQ(gde.RegsType(), 7u);
    ASSERT_EQ(gde.SDoFLoop().id, 0);
    world::DepthLayout layout;
    layout.planeMm = 500, layout.featureMm = 2.0, layout.seed = 3;
    u32 tag = 2;
    for (double rows : {0.0, 0.75}) {
      SCOPED_TRACE(rows);
      Views const v = Render(EnginePair(rows), layout);
      ProgramReadSide();
      Post(rig, 0, tag, Packed(v.wide));
      Post(rig, 1, tag, v.tele);
      ++tag;
      ASSERT_TRUE(Next(rig.framePipe, &m));
      // The shift map (slot 0, second in the list) at the host: the plane's
      // distance through the calibration of the same numbers.
      ASSERT_EQ(m.count, 7u);
      ASSERT_NE(m.buffers[1], nullptr);
      if (rows == 0.0) {
        sCIspCmdChGlentCalibration cal;
        BuildRearCalibration(EnginePair(), &cal);
        std::vector<double> err;
        size_t counted = 0;
        Inner([&](uint32_t x, uint32_t y) {
          ++counted;
          uint16_t c;
          std::memcpy(&c, static_cast<u8 const*>(m.buffers[1]->address[0]) + y * size_t(2 * kOw) + 2 * x, 2);
          if (c != isp::DepthEngineModel::kInvalidShift) err.push_back(std::fabs(DistanceOfMap(cal, c) - 500.0) / 500.0);
        });
        ASSERT_FALSE(err.empty());
        std::sort(err.begin(), err.end());
        double const valid = double(err.size()) / counted, median = err[err.size() / 2],
                     p95 = err[err.size() * 95 / 100];
        std::printf("rear pair through the filter, plane 500 mm at the host: %.1f %% valid, median error %.2f %%, "
                    "95th percentile %.2f %%\n",
                    100 * valid, 100 * median, 100 * p95);
        EXPECT_GE(valid, 0.95);
        EXPECT_LT(median, 0.015);
        EXPECT_LT(p95, 0.04);
      }
      ReleaseList(m);
      u32 const points = gde.SDoFLastPoints();
      EXPECT_GE(points, 540u);
      lumoMsgBuffRef fit{};
      bool const reported = Next(rig.fitPipe, &fit);
      std::printf("rear pair through the filter, tele shifted %.2f rows: %u points, loop id %u", rows,
                  (unsigned)points, (unsigned)gde.SDoFLoop().id);
      if (!reported) {
        std::printf(", no report\n");
        EXPECT_EQ(rows, 0.0);
        EXPECT_EQ(gde.SDoFLoop().id, 0);
        continue;
      }
      double x, y, factor;
      u16 id;
      std::memcpy(&x, fit.extra, 8), std::memcpy(&y, fit.extra + 8, 8), std::memcpy(&factor, fit.extra + 16, 8);
      std::memcpy(&id, fit.extra + 24, 2);
      std::printf(", reported x %.3f y %.3f factor %.4f id %u\n", x, y, factor, (unsigned)id);
      EXPECT_NE(rows, 0.0);
      EXPECT_EQ(fit.count, 1u);
      EXPECT_EQ(fit.buffers[0], nullptr);
      EXPECT_EQ(lumoMsgSize(fit.header), LUMO_MSG_BUFFREF_BASE + 32);
      EXPECT_EQ(id, 1);
      EXPECT_DOUBLE_EQ(x, 0.0);
      EXPECT_NEAR(y, 0.6 * rows, 0.6 * 0.3);  // the tele's rows lower: dy positive
      EXPECT_DOUBLE_EQ(factor, 1.0);
    }
  });
}

// The tele camera shifted down: the engine's vertical offsets and its points
// (packed as its points channel packs them) show it, and the line fit over
// the points reports the offset; an aligned pair reports none. Matching on
// the picture's own row sees 0.75 rows; 3 rows need the matching's row
// search.
TEST(RearPortrait, TeleShiftShowsInTheVerticalOffsetAndTheLineFit) {
  world::DepthLayout layout;
  layout.planeMm = 500, layout.featureMm = 2.0, layout.seed = 3;
  struct Case {
    double rows;
    int search;  // rows the matching searches
  };
  for (Case c : {Case{0.0, 0}, Case{0.75, 0}, Case{3.0, 4}, Case{0.0, 4}}) {
    double const rows = c.rows;
    Pair const p = EnginePair(rows);
    Views const v = Render(p, layout);
    std::vector<uint16_t> vertical;
    std::vector<uint16_t> shift =
        isp::DepthEngineModel::Match(v.tele.data(), v.wide.data(), kW, kH, kW, kOw, kOh, &vertical, c.search);
    std::vector<double> dy;
    std::vector<sCIspGMSPoint> points;
    auto signedCode = [](uint16_t s) { return (s & 0x2000) ? int32_t(s) - 0x4000 : int32_t(s); };
    Inner([&](uint32_t x, uint32_t y) {
      uint16_t const s = shift[y * size_t(kOw) + x], e = vertical[y * size_t(kOw) + x];
      if (s == isp::DepthEngineModel::kInvalidShift || e == isp::DepthEngineModel::kInvalidShift) return;
      // The vertical map's displacement (the picture's row less the
      // reference's, the negated matcher offset; no image shift here).
      uint16_t const m = isp::DepthEngineModel::VerticalMapValue(e, 0);
      if (m == isp::DepthEngineModel::kInvalidShift) return;
      dy.push_back(isp::DepthEngineModel::VerticalDisplacement(m, 0));
      // The engine's packing of a point (its GMS output): a and b hold the
      // displacements, the negated shift and offset.
      uint32_t const u = 2 * x + 1, w = 2 * y + 1;
      int32_t const a = int32_t(56.5 * 32) - signedCode(s), b = 16 - signedCode(e);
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
    std::printf("rear pair, tele shifted %.2f rows (rows searched %d): vertical offset median %.2f px over %zu "
                "pixels; line fit offset %s %.2f, factor %s %.4f\n",
                rows, c.search, median, dy.size(), offsetValid ? "valid" : "none", offset, factorValid ? "valid" : "none",
                factor);
    // The tele's rows lie lower: the picture's row less the reference's is
    // that many rows, and the line fit's offset (its mean, scale 1) with it.
    EXPECT_NEAR(median, rows, 0.25);
    EXPECT_EQ(offsetValid, rows != 0);
    if (offsetValid) {
      EXPECT_NEAR(offset, rows, 0.3);
    }
    EXPECT_FALSE(factorValid);  // no scale error between the two
  }
}

}  // namespace

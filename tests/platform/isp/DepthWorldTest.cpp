// The infrared camera's view of the projector's dots as the world renders
// it, matched by the depth engine's arithmetic against a render of the same
// dots on the reference plane: the shift of every matched pixel gives the
// scene's true distance back, on planes and on a box in front of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "depth_engine.h"
#include "world.h"

namespace {

// The rig: a 1120-pixel-wide infrared camera, the projector 25 mm beside it;
// renders at half size, the engine's output at half of that.
constexpr uint32_t kW = 560, kH = 656, kOw = 280, kOh = 328;
constexpr double kRefPlane = 550.0, kScale = double(kW) / 1120.0;

world::Scene DotScene(double planeMm, world::ProjectedDots::Box box = {}) {
  world::Scene s;
  s.reflectance = 0.18;
  s.dots.lit = true;
  s.dots.planeMm = planeMm;
  s.dots.box = box;
  s.dots.baselineMm = 25, s.dots.focalPx = 1100, s.dots.widthPx = 1120;
  s.dots.luxAt1m = 50, s.dots.sigmaPx = 1.2, s.dots.count = 20000, s.dots.seed = 7;
  return s;
}

// A monochrome 10-bit render taken to the engine's 8 bits.
std::vector<uint8_t> Render(world::Scene const& scene, uint64_t seed, bool monochrome = true) {
  world::Illuminant light;
  light.lux = 20;
  world::RawRequest rq;
  rq.width = kW, rq.height = kH, rq.exposureSeconds = 0.001, rq.bitDepth = 10, rq.blackLevel = 16;
  rq.monochrome = monochrome, rq.seed = seed;
  std::vector<uint16_t> raw(size_t(kW) * kH);
  world::RenderRaw(scene, light, rq, raw.data(), kW * 2);
  std::vector<uint8_t> out(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) out[i] = uint8_t(std::min<uint32_t>(raw[i] >> 2, 255));
  return out;
}

// Millimetres of a shift code (1/32 render pixel): the reference plane's
// shift plus the match's, f b over it.
double DistanceOf(world::ProjectedDots const& dots, uint16_t code) {
  int32_t sh = (code & 0x2000) ? int32_t(code) - 0x4000 : int32_t(code);
  double fb = dots.focalPx * dots.baselineMm * kScale;
  return fb / (fb / kRefPlane - sh / 32.0);
}

struct Figures {
  double valid = 0, median = 0, p95 = 0;
};

// Valid share and relative depth errors over output pixels where `truth`
// gives a distance (0: not counted).
template <class Truth>
Figures Measure(std::vector<uint16_t> const& shift, world::ProjectedDots const& dots, Truth truth) {
  std::vector<double> err;
  size_t counted = 0;
  for (uint32_t y = 0; y < kOh; ++y)
    for (uint32_t x = 0; x < kOw; ++x) {
      double z = truth(x, y);
      if (z <= 0) continue;
      ++counted;
      uint16_t c = shift[y * size_t(kOw) + x];
      if (c != isp::DepthEngineModel::kInvalidShift) err.push_back(std::fabs(DistanceOf(dots, c) - z) / z);
    }
  Figures f;
  if (err.empty() || counted == 0) return f;
  std::sort(err.begin(), err.end());
  f.valid = double(err.size()) / counted;
  f.median = err[err.size() / 2];
  f.p95 = err[err.size() * 95 / 100];
  return f;
}

// Whether an output pixel's window and search lie inside the frame: the
// engine answers nothing at the borders.
bool Inner(uint32_t x, uint32_t y) {
  uint32_t const m = 2 + (isp::DepthEngineModel::kSearch + isp::DepthEngineModel::kHalf) / 2;
  return x >= m && x + m < kOw && y >= 4 && y + 4 < kOh;
}

TEST(DepthWorld, PlanesOfDotsGiveTheirDistanceBack) {
  std::vector<uint8_t> ref = Render(DotScene(kRefPlane), 1);
  for (double z : {400.0, 700.0}) {
    world::Scene scene = DotScene(z);
    std::vector<uint8_t> pic = Render(scene, 2);
    std::vector<uint16_t> shift = isp::DepthEngineModel::Match(pic.data(), ref.data(), kW, kH, kW, kOw, kOh);
    Figures f = Measure(shift, scene.dots, [&](uint32_t x, uint32_t y) { return Inner(x, y) ? z : 0.0; });
    std::printf("plane %.0f mm: %.1f %% valid, median error %.2f %%, 95th percentile %.2f %%\n", z, 100 * f.valid,
                100 * f.median, 100 * f.p95);
    EXPECT_GE(f.valid, 0.95) << z;
    EXPECT_LT(f.median, 0.015) << z;
    EXPECT_LT(f.p95, 0.04) << z;
  }
}

// A box at 450 mm over part of a plane at 750: each surface's own distance,
// away from the box's edges.
TEST(DepthWorld, BoxInFrontOfAPlaneKeepsBothDistances) {
  world::ProjectedDots::Box box{0.35, 0.3, 0.65, 0.7, 450};
  world::Scene scene = DotScene(750, box);
  std::vector<uint16_t> shift = isp::DepthEngineModel::Match(Render(scene, 3).data(),
                                                             Render(DotScene(kRefPlane), 1).data(), kW, kH, kW, kOw, kOh);
  auto inBox = [&](uint32_t x, uint32_t y, double margin) {
    double u = (x + 0.5) / kOw, v = (y + 0.5) / kOh;
    return u > box.u0 + margin && u < box.u1 - margin && v > box.v0 + margin && v < box.v1 - margin;
  };
  Figures onBox = Measure(shift, scene.dots, [&](uint32_t x, uint32_t y) { return inBox(x, y, 0.05) ? 450.0 : 0.0; });
  Figures onPlane = Measure(shift, scene.dots, [&](uint32_t x, uint32_t y) {
    return Inner(x, y) && !inBox(x, y, -0.1) ? 750.0 : 0.0;
  });
  std::printf("box 450 mm: %.1f %% valid, median %.2f %%; plane 750 mm: %.1f %% valid, median %.2f %%\n",
              100 * onBox.valid, 100 * onBox.median, 100 * onPlane.valid, 100 * onPlane.median);
  EXPECT_GE(onBox.valid, 0.9);
  EXPECT_LT(onBox.median, 0.015);
  EXPECT_GE(onPlane.valid, 0.9);
  EXPECT_LT(onPlane.median, 0.015);
}

// The dots fall with the square of the distance, light only monochrome
// renders and only while the projector is on.
TEST(DepthWorld, DotsFallWithDistanceAndLightOnlyTheInfraredCamera) {
  auto mean = [](std::vector<uint8_t> const& img) {
    double s = 0;
    for (uint8_t v : img) s += v;
    return s / img.size();
  };
  world::Scene off = DotScene(400);
  off.dots.lit = false;
  double const floor = mean(Render(off, 4));
  double const near = mean(Render(DotScene(400), 4)) - floor, far = mean(Render(DotScene(800), 4)) - floor;
  std::printf("dot light above the floor: %.2f at 400 mm, %.2f at 800 mm\n", near, far);
  EXPECT_GT(far, 0.5);
  EXPECT_NEAR(near / far, 4.0, 0.4);
  EXPECT_NEAR(mean(Render(DotScene(400), 4, false)), mean(Render(off, 4, false)), 1e-9);
}

// A rolled infrared camera: a patch of the rolled render left of the
// centre sits higher than in the unrolled one, a patch right of it lower,
// by the roll times its columns from the centre (0.02 rad x 200 px = 4
// rows), and the centre's patch does not move.
TEST(DepthWorld, RolledCameraTurnsTheDotsAboutTheFramesCentre) {
  world::Scene scene = DotScene(600);
  std::vector<uint8_t> const flat = Render(scene, 5);
  scene.dots.turnZRad = 0.02;
  std::vector<uint8_t> const rolled = Render(scene, 5);
  // The rows (within +-10) a 40 x 40 patch of the unrolled render centred
  // on (x, y) moved by in the rolled one: the least sum of differences.
  auto rowsMoved = [&](int x, int y) {
    int best = 0;
    long bestSad = -1;
    for (int d = -10; d <= 10; ++d) {
      long sad = 0;
      for (int v = -20; v < 20; ++v)
        for (int u = -20; u < 20; ++u)
          sad += std::abs(int(flat[size_t(y + v) * kW + x + u]) - int(rolled[size_t(y + v + d) * kW + x + u]));
      if (bestSad < 0 || sad < bestSad) bestSad = sad, best = d;
    }
    return best;
  };
  struct Row {
    int x, rows;
  } const rows[] = {{int(kW) / 2 - 200, -4}, {int(kW) / 2, 0}, {int(kW) / 2 + 200, 4}};
  for (Row const& r : rows) {
    int const moved = rowsMoved(r.x, int(kH) / 2);
    std::printf("patch at column %d: %d rows\n", r.x, moved);
    EXPECT_NEAR(moved, r.rows, 1) << "column " << r.x;
  }
}

}  // namespace

// The image moving over the sensor: a track that holds still renders as no
// track does, a steady shift moves the picture by its pixels, and a moving
// image is skewed by the rolling shutter and smeared over each exposure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "world.h"

namespace {

std::vector<uint16_t> Render(world::Scene const& scene, world::RawRequest const& rq) {
  std::vector<uint16_t> px(size_t(rq.width) * rq.height);
  world::Illuminant dim;
  dim.lux = 20;  // a white card half the full well in 10 ms
  world::RenderRaw(scene, dim, rq, px.data(), rq.width * 2);
  return px;
}

world::RawRequest Request(uint32_t width, uint32_t height) {
  world::RawRequest rq;
  rq.width = width, rq.height = height;
  rq.exposureSeconds = 0.010;
  rq.lineSeconds = 100e-6;
  rq.frameStartSeconds = 1.0;
  rq.bitDepth = 12;
  return rq;
}

world::ImageMotion Track(double du, double dv, size_t samples = 200) {
  world::ImageMotion m;
  m.start = 0.99, m.step = 0.0002;
  m.du.assign(samples, du), m.dv.assign(samples, dv);
  return m;
}

TEST(ImageMotion, StillOrUnusableTracksRenderAsNoTrack) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  chart.blur = 0.004;
  chart.vignetting = 0.3;
  world::RawRequest rq = Request(96, 64);
  std::vector<uint16_t> const still = Render(chart, rq);
  world::ImageMotion nan = Track(0.01, 0), uneven = Track(0.01, 0), flat = Track(0.01, 0);
  nan.du[7] = std::numeric_limits<double>::quiet_NaN();
  uneven.dv.pop_back();
  flat.step = 0;
  world::ImageMotion const zero = Track(0, 0);
  struct {
    char const* name;
    world::ImageMotion const* motion;
  } const cases[] = {{"held at no shift", &zero},
                     {"a sample not a number", &nan},
                     {"axes of unequal length", &uneven},
                     {"no step", &flat}};
  for (auto const& c : cases) {
    rq.motion = c.motion;
    EXPECT_EQ(Render(chart, rq), still) << c.name;
  }
}

TEST(ImageMotion, ASteadyShiftMovesThePictureByItsPixels) {
  world::Scene gradient;
  gradient.kind = world::SceneKind::kGradient;
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  for (world::Scene const* scene : {&gradient, &chart}) {
    world::RawRequest rq = Request(128, 96);
    rq.noise = false;
    std::vector<uint16_t> const still = Render(*scene, rq);
    // Right by 6 pixels and down by 4: pixel (x, y) sees what (x - 6, y - 4) saw.
    world::ImageMotion const m = Track(6.0 / 128, 4.0 / 96);
    rq.motion = &m;
    std::vector<uint16_t> const moved = Render(*scene, rq);
    int differ = 0;
    for (uint32_t y = 4; y < 96; ++y)
      for (uint32_t x = 6; x < 128; ++x) differ += moved[y * 128 + x] != still[(y - 4) * 128 + x - 6];
    EXPECT_EQ(differ, 0);
    EXPECT_NE(moved, still);
  }
}

// Where a row's bright patch begins: the left edge's half-level crossing
// and its 10 % to 90 % rise, in pixels.
struct Edge {
  double at, rise;
};
Edge LeftEdge(std::vector<uint16_t> const& px, uint32_t width, uint32_t y) {
  // Green pixels of an RGGB row pair only: row y even, its odd columns.
  std::vector<double> g;
  for (uint32_t x = 1; x < width; x += 2) g.push_back(px[size_t(y) * width + x]);
  double const lo = g.front(), hi = *std::max_element(g.begin(), g.end());
  auto cross = [&](double share) {
    double const level = lo + (hi - lo) * share;
    for (size_t i = 1; i < g.size(); ++i)
      if (g[i - 1] < level && g[i] >= level) return 2.0 * (i - 1 + (level - g[i - 1]) / (g[i] - g[i - 1])) + 1;
    return -1.0;
  };
  return {cross(0.5), cross(0.9) - cross(0.1)};
}

TEST(ImageMotion, TheRollingShutterSkewsAMovingImageAndEachExposureSmearsIt) {
  world::Scene scene;
  scene.reflectance = 0.1;
  scene.patch.width = 0.3, scene.patch.height = 0.8;
  scene.patch.u = 0.4, scene.patch.v = 0.5;
  scene.patch.reflectance = 0.8;
  uint32_t const width = 400, height = 100;
  world::RawRequest rq = Request(width, height);
  rq.noise = false;
  // The image runs right at 2 frame widths a second: 8 pixels in a 10 ms
  // exposure, and 8 more from the first row to the last (10 ms of readout).
  world::ImageMotion m;
  m.start = 0.98, m.step = 0.0005;
  for (int i = 0; i < 100; ++i) m.du.push_back(2.0 * (m.start + i * m.step - 1.0)), m.dv.push_back(0);
  rq.motion = &m;
  std::vector<uint16_t> const px = Render(scene, rq);
  Edge const top = LeftEdge(px, width, 20), bottom = LeftEdge(px, width, 80);
  // Row y's mean shift: 2 widths a second at the middle of its exposure
  // (pixel x's centre at x + 0.5).
  auto expected = [&](uint32_t y) { return (0.25 + 2.0 * (y * 100e-6 + 0.005)) * width - 0.5; };
  std::printf("left edge: row 20 at %.2f px (expected %.2f), rise %.2f px; row 80 at %.2f px (expected %.2f)\n", top.at,
              expected(20), top.rise, bottom.at, expected(80));
  EXPECT_NEAR(top.at, expected(20), 0.3);
  EXPECT_NEAR(bottom.at, expected(80), 0.3);
  // A linear smear of 8 pixels rises from 10 % to 90 % over 6.4 of them.
  EXPECT_NEAR(top.rise, 6.4, 1.0);
  EXPECT_NEAR(bottom.rise, 6.4, 1.0);
  // Held still the edge is sharp.
  rq.motion = nullptr;
  EXPECT_LT(LeftEdge(Render(scene, rq), width, 20).rise, 2.5);
}

}  // namespace

// A finger over the lens: a dark, warm, soft-edged disc over the corner it
// comes in from, drawn over the scene, nowhere else; no finger leaves the
// render word for word as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "world.h"

namespace {

constexpr uint32_t kW = 160, kH = 120;

std::vector<uint16_t> Render(world::Scene const& scene) {
  world::RawRequest rq;
  rq.width = kW, rq.height = kH, rq.exposureSeconds = 0.001, rq.noise = false, rq.bitDepth = 12;
  std::vector<uint16_t> raw(size_t(kW) * kH);
  world::RenderRaw(scene, world::Illuminant{}, rq, raw.data(), kW * 2);
  return raw;
}

// Mean of one Bayer site (RGGB: 0 red, 3 blue) over a block of 2 x 2 cells.
double Site(std::vector<uint16_t> const& raw, uint32_t x0, uint32_t y0, uint32_t side, int site) {
  double sum = 0;
  int n = 0;
  for (uint32_t y = y0 + (site >> 1); y < y0 + side; y += 2)
    for (uint32_t x = x0 + (site & 1); x < x0 + side; x += 2) sum += raw[size_t(y) * kW + x] - 64, ++n;
  return sum / n;
}

TEST(FingerRender, DarkWarmSoftCornerOverTheScene) {
  world::Scene open;
  open.kind = world::SceneKind::kCheckerboard;
  world::Scene covered = open;
  covered.finger.radius = 0.5, covered.finger.u = 0, covered.finger.v = 0;
  std::vector<uint16_t> const a = Render(open), b = Render(covered);
  // Deep in the corner: the skin, dark and red over blue.
  double const red = Site(b, 0, 0, 8, 0), green = Site(b, 0, 0, 8, 1), blue = Site(b, 0, 0, 8, 3);
  EXPECT_LT(green, 0.2 * Site(a, 0, 0, 8, 1) + 1);
  EXPECT_GT(red, 2.5 * blue);
  // The edge is soft: towards the centre the finger gives way step by step.
  double const onEdge = world::FingerCoverage(covered.finger, 0.5 / 1.3333, 0, 4.0 / 3.0);
  EXPECT_GT(onEdge, 0.1);
  EXPECT_LT(onEdge, 0.9);
  // The opposite corner is the scene's.
  for (uint32_t y = kH - 20; y < kH; ++y)
    for (uint32_t x = kW - 20; x < kW; ++x) ASSERT_EQ(a[size_t(y) * kW + x], b[size_t(y) * kW + x]);
  // A finger of no radius, or of a radius not finite, is none.
  for (double r : {0.0, -0.3, std::nan("")}) {
    world::Scene none = open;
    none.finger.radius = r;
    EXPECT_EQ(Render(none), a);
  }
}

}  // namespace

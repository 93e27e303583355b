// The back-end scaler's band warp on planes: each band's rows read through
// their own transform, bilinear samples exact on a linear plane, clamped
// edges, points that are not finite, refusals, and the transform of a
// coarser plane.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "isp_warp.h"

namespace {

using isp::warp::Transform;

// Linear in u and v, so blending neighbouring samples gives the exact value between them: at
// (2.25, 1.5) it is 6.75 + 7.5 + 1 = 15.25.
double Ramp(double u, double v) { return 3 * u + 5 * v + 1; }

std::vector<float> RampPlane(uint32_t w, uint32_t h) {
  std::vector<float> p(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p[y * w + x] = float(Ramp(x, y));
  return p;
}

TEST(BandWarp, EachBandsRowsReadThroughTheirOwnTransform) {
  uint32_t const W = 64, H = 48, w = 40, h = 30;
  std::vector<float> const in = RampPlane(W, H);
  // Both transforms keep every output pixel's point inside the 64 x 48 input (u stays below 45, v
  // below 32), so no clamping enters and Ramp(u, v) is the value to expect.
  Transform const bands[2] = {
      {{1, 0, 2.25f, 0, 1, 1.5f, 0, 0, 1}},                    // rows 0-9: a shift
      {{0.98f, 0.02f, 6, -0.03f, 1.01f, 4, 1e-4f, 2e-4f, 1}},  // rows 10-29: a mild perspective
  };
  std::vector<float> out(size_t(w) * h, -1);
  // Two bands of 10 rows cover only rows 0-19 of the 30; the last band has to serve rows 20-29 as
  // well.
  ASSERT_TRUE(isp::warp::WarpPlane(in.data(), W, H, W, out.data(), w, h, w, bands, 2, 10));
  double worst = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double u, v;
      ASSERT_TRUE(isp::warp::MapPoint(bands[y < 10 ? 0 : 1], x, y, &u, &v));
      worst = std::fmax(worst, std::fabs(out[y * w + x] - Ramp(u, v)));
    }
  EXPECT_LT(worst, 1e-3);
  // Worked out by hand from the first band's shift, so a mistake that WarpPlane and MapPoint share
  // would still show here.
  EXPECT_NEAR(out[0], Ramp(2.25, 1.5), 1e-4);
}

TEST(BandWarp, PointsOffThePlaneClampAndPointsThatAreNotFiniteReadTheCentre) {
  uint32_t const W = 16, H = 12;
  std::vector<float> const in = RampPlane(W, H);
  float const nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    char const* name;
    Transform t;
    // Far left maps x 3 to u = -97, held to 0; far below maps y 4 to v = 104, held to row 11. A
    // zero weight divides by zero, and the centre it falls back to is pixel (8, 6), value 55.
    double want;  // at output (3, 4)
  } const cases[] = {
      {"far left", {{1, 0, -100, 0, 1, 0, 0, 0, 1}}, Ramp(0, 4)},
      {"far below", {{1, 0, 0, 0, 1, 100, 0, 0, 1}}, Ramp(3, H - 1)},
      {"no weight", {{1, 0, 0, 0, 1, 0, 0, 0, 0}}, Ramp(W / 2, H / 2)},
      {"not a number", {{nan, 0, 0, 0, 1, 0, 0, 0, 1}}, Ramp(W / 2, H / 2)},
  };
  for (auto const& c : cases) {
    std::vector<float> out(W * H, -1);
    // One band of 4 rows for 12, so the checked row 4 is the first one past the band's own rows.
    ASSERT_TRUE(isp::warp::WarpPlane(in.data(), W, H, W, out.data(), W, H, W, &c.t, 1, 4)) << c.name;
    EXPECT_NEAR(out[4 * W + 3], c.want, 1e-4) << c.name;
    for (float v : out) ASSERT_TRUE(std::isfinite(v)) << c.name;
  }
}

TEST(BandWarp, NoBandsNoRowsOrAnEmptyPlaneAreRefusedAndLeaveTheOutput) {
  std::vector<float> const in = RampPlane(8, 8);
  Transform const id{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  struct {
    char const* name;
    uint32_t count, rows, inW, outStride;
  } const cases[] = {{"no bands", 0, 4, 8, 8},
                     {"no rows", 1, 0, 8, 8},
                     {"empty input", 1, 4, 0, 8},
                     {"a stride shorter than the row", 1, 4, 8, 7}};
  for (auto const& c : cases) {
    // The ramp is never below 1, so a single written sample would differ from the -1 fill.
    std::vector<float> out(64, -1);
    EXPECT_FALSE(isp::warp::WarpPlane(in.data(), c.inW, 8, 8, out.data(), 8, 8, c.outStride, &id, c.count, c.rows))
        << c.name;
    EXPECT_EQ(out, std::vector<float>(64, -1)) << c.name;
  }
}

TEST(BandWarp, ACoarserPlanesTransformMapsItsPixelsWhereTheFullOneDoes) {
  Transform const t{{1.01f, 0.02f, 7.5f, -0.015f, 0.99f, -3.25f, 2e-5f, -1e-5f, 1}};
  Transform const half = isp::warp::ForCoarserPlane(t, 2);
  // Coarse pixel c stands at fine position 2 c + 0.5.
  for (double cx : {0.0, 13.0, 40.0})
    for (double cy : {0.0, 9.0, 30.0}) {
      double fu, fv, hu, hv;
      ASSERT_TRUE(isp::warp::MapPoint(t, 2 * cx + 0.5, 2 * cy + 0.5, &fu, &fv));
      ASSERT_TRUE(isp::warp::MapPoint(half, cx, cy, &hu, &hv));
      // Input and output planes are both halved, so the fine result goes back through c = (f -
      // 0.5) / 2; a plain shift of 7.5 would become 3.75.
      EXPECT_NEAR(hu, (fu - 0.5) / 2, 1e-3);
      EXPECT_NEAR(hv, (fv - 0.5) / 2, 1e-3);
    }
}

}  // namespace

// The register generator's camera geometry as pure functions on tables:
// interpolation in its three search forms, the radial map, projection,
// transfer through a plane against the homography and the epipolar
// constraint, and the distortion resampler's radial table against its
// sample grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "filters/GDE/GlentGeometry.h"
#include "fwtest/framework.h"

namespace {

using MathLibs::Mat3;
using MathLibs::MatrixDyn;
using MathLibs::Vec3;
using Cam = MathLibs::_CamParams<double>;

// Each test body runs inside the framework as a lambda; a failed ASSERT in it ends that body, not
// the function that called OnBoard.
void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 60 * board::kSecond));
}

MatrixDyn Row(std::vector<double> const& v) {
  MatrixDyn m(1, static_cast<uint32_t>(v.size()));
  std::copy(v.begin(), v.end(), m.data);
  return m;
}

// Piecewise-linear reference: the segment whose end lies above q, clamped
// to the first and last segments.
double Reference(std::vector<double> const& x, std::vector<double> const& y, double q) {
  // upper_bound finds the first x above q, and the segment starts one entry before it. With x =
  // {3, 3.5, 4}, q = 3.5 gives k = 2 and then segment 1, so a query on an entry returns that
  // entry's y. q = 9 gives k = 3, limited to segment 1, whose line is extended. Needs at least two
  // entries and strictly rising x.
  size_t k = std::upper_bound(x.begin(), x.end(), q) - x.begin();
  k = k == 0 ? 0 : std::min(k - 1, x.size() - 2);
  return y[k] + (y[k + 1] - y[k]) * (q - x[k]) / (x[k + 1] - x[k]);
}

// A radial distortion: distorted = ideal * (1 + k1 * ideal^2), 256 entries
// up to 2,000 calibration pixels.
struct Lens {
  // Entry 255 is exactly 2000. With k1 = 2e-8 the factor there is 1 + 2e-8 * 4e6 = 1.08, so 2000
  // maps to 2160.
  std::vector<double> ideal, distorted;
  explicit Lens(double k1) {
    for (int i = 0; i < 256; ++i) {
      double r = 2000.0 * i / 255.0;
      ideal.push_back(r);
      distorted.push_back(r * (1.0 + k1 * r * r));
    }
  }
};

// The camera keeps pointers into the lens vectors, so the lens must outlive it and must not be
// resized. pos needs three values. The rotation is stored row by row, a turn about the y axis by
// yaw.
Cam Camera(Lens& lens, double focal, double cx, double cy, double scale, std::vector<double> pos, double yaw) {
  Cam c{};
  c.focal = focal, c.centerX = cx, c.centerY = cy, c.pixelScale = scale;
  c.lutSize = static_cast<uint32_t>(lens.ideal.size());
  c.radiusIdeal = lens.ideal.data();
  c.radiusDistorted = lens.distorted.data();
  for (int i = 0; i < 3; ++i) c.position[i] = pos[i];
  double cs = std::cos(yaw), sn = std::sin(yaw);
  double r[9] = {cs, 0, sn, 0, 1, 0, -sn, 0, cs};
  std::copy(r, r + 9, c.rotation);
  return c;
}

// Divides by the third homogeneous coordinate, so w must not be zero for the pixels passed in.
void Apply(Mat3 const& h, double u, double v, double& uo, double& vo) {
  double w = h(2, 0) * u + h(2, 1) * v + h(2, 2);
  uo = (h(0, 0) * u + h(0, 1) * v + h(0, 2)) / w;
  vo = (h(1, 0) * u + h(1, 1) * v + h(1, 2)) / w;
}

TEST(GlentGeometry, InterpolationAgreesInEverySearchFormAndExtrapolatesAtBothEnds) {
  OnBoard([] {
    // Short tables are scanned, long ones searched; uniform ones indexed.
    for (size_t n : {2u, 7u, 100u, 101u, 150u}) {
      for (bool uniform : {false, true}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " uniform " << uniform);
        std::vector<double> x, y;
        for (size_t i = 0; i < n; ++i) {
          double t = static_cast<double>(i);
          // The non-uniform spacing grows along the table, from 0.51 upwards, so an index computed
          // from a constant step would pick wrong segments.
          x.push_back(uniform ? 3.0 + 0.5 * t : 3.0 + 0.5 * t + 0.01 * t * t);
          y.push_back(std::sin(0.3 * t) + 0.1 * t);
        }
        std::vector<double> q = {-4.0, x[0], 0.5 * (x[0] + x[1]), x[n - 1], x[n - 1] + 7.5};
        for (size_t i = 0; i < n; i += 3) q.push_back(x[i]);
        for (size_t i = 0; i + 1 < n; i += 5) q.push_back(x[i] + 0.37 * (x[i + 1] - x[i]));
        // InterpLinearSorted is given its queries in rising order. The other form gets the same
        // row, so both are checked against one set of expected values.
        std::sort(q.begin(), q.end());
        // out starts empty and sorted starts as 1 x 1; both calls have to resize their result to
        // the number of queries, as the column checks below confirm.
        MatrixDyn mx = Row(x), my = Row(y), mq = Row(q), out, sorted(1, 1);
        ASSERT_EQ(MathLibs::InterpLinear(mx, my, mq, out, uniform), 0);
        ASSERT_EQ(MathLibs::InterpLinearSorted(mx, my, mq, sorted), 0);
        ASSERT_EQ(out.cols, q.size());
        ASSERT_EQ(sorted.cols, q.size());
        for (size_t i = 0; i < q.size(); ++i) {
          double want = Reference(x, y, q[i]);
          EXPECT_NEAR(out.data[i], want, 1e-12) << "query " << q[i];
          EXPECT_NEAR(sorted.data[i], want, 1e-12) << "query " << q[i];
        }
        for (size_t i = 0; i < n; i += 3) {
          MatrixDyn hit = Row({x[i]}), o;
          ASSERT_EQ(MathLibs::InterpLinear(mx, my, hit, o, uniform), 0);
          EXPECT_NEAR(o.data[0], y[i], 1e-12);
        }
      }
    }
    MatrixDyn one = Row({1.0}), q = Row({0.5}), out;
    EXPECT_EQ(MathLibs::InterpLinear(one, one, q, out, false), -1);
    MatrixDyn x3 = Row({1, 2, 3}), y2 = Row({1, 2});
    EXPECT_EQ(MathLibs::InterpLinear(x3, y2, q, out, false), -1);
  });
}

TEST(GlentGeometry, RadialMapScalesByTheMappedRadiusAndClamps) {
  OnBoard([] {
    Lens lens(2e-8);
    uint32_t n = 256;
    MatrixDyn pts(2, 4), out(2, 4);
    // The radii are 0, 500, 1500 and 2500. The last lies past the table's end at 2000, so without
    // a clamp it follows the extended last segment.
    double const px[4] = {0.0, 300.0, -1200.0, 2500.0}, py[4] = {0.0, -400.0, 900.0, 0.0};
    for (int i = 0; i < 4; ++i) pts(0, i) = px[i], pts(1, i) = py[i];
    ASSERT_EQ(MathLibs::ApplyRadialMap(pts, lens.ideal.data(), lens.distorted.data(), n, out, false, true, false,
                                       false, 0.0),
              0);
    // At the centre the ratio of radii would be 0 / 0, so exact zeros are expected here and the
    // loop below starts at 1.
    EXPECT_EQ(out(0, 0), 0.0);
    EXPECT_EQ(out(1, 0), 0.0);
    for (int i = 1; i < 4; ++i) {
      double r = std::hypot(px[i], py[i]);
      double ratio = Reference(lens.ideal, lens.distorted, r) / r;
      EXPECT_NEAR(out(0, i), px[i] * ratio, 1e-9);
      EXPECT_NEAR(out(1, i), py[i] * ratio, 1e-9);
    }
    // Back through the inverse direction: the distorted points return.
    MatrixDyn back(2, 4);
    // The arrays keep their order; the second flag, now false, selects the direction from
    // distorted to ideal. The point at radius 2500, outside the table, is left out of the
    // comparison.
    ASSERT_EQ(MathLibs::ApplyRadialMap(out, lens.ideal.data(), lens.distorted.data(), n, back, false, false, false,
                                       false, 0.0),
              0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back(0, i), px[i], 0.05);
    // Clamped: beyond the clamp radius the ratio is that at the clamp radius.
    ASSERT_EQ(MathLibs::ApplyRadialMap(pts, lens.ideal.data(), lens.distorted.data(), n, out, true, true, false,
                                       false, 1000.0),
              0);
    // At radius 1000 the ratio is about 1 + 2e-8 * 1e6 = 1.02, so x = -1200 goes to about -1224.
    // The point at radius 500 is inside the clamp and keeps its own ratio.
    double atClamp = Reference(lens.ideal, lens.distorted, 1000.0) / 1000.0;
    EXPECT_NEAR(out(0, 2), -1200.0 * atClamp, 1e-9);
    EXPECT_NEAR(out(0, 3), 2500.0 * atClamp, 1e-9);
    double r1 = 500.0;
    EXPECT_NEAR(out(0, 1), 300.0 * Reference(lens.ideal, lens.distorted, r1) / r1, 1e-9);
    // Three output columns for four points are refused, and so is a one-entry table, which has no
    // segment to interpolate on.
    MatrixDyn wrong(2, 3);
    EXPECT_EQ(MathLibs::ApplyRadialMap(pts, lens.ideal.data(), lens.distorted.data(), n, wrong, false, true, false,
                                       false, 0.0),
              -1);
    EXPECT_EQ(MathLibs::ApplyRadialMap(pts, lens.ideal.data(), lens.distorted.data(), 1, out, false, true, false,
                                       false, 0.0),
              -1);
  });
}

TEST(GlentGeometry, ProjectionFollowsPoseFocalLengthAndDistortion) {
  OnBoard([] {
    Lens lens(3e-8);
    Cam b = Camera(lens, 1400.0, 1010.0, 760.0, 2.0, {40.0, -5.0, 3.0}, 0.05);
    struct Point {
      double x, y, z;
    };
    // The first point is 1000 ahead of the camera along the world's z axis. The yaw alone moves it
    // off the image centre, to x = -1400 * tan(0.05), about -70 before distortion.
    std::vector<Point> world = {{40.0, -5.0, 1003.0}, {150.0, 60.0, 700.0}, {-300.0, 210.0, 1500.0}};
    MatrixDyn p(3, 3), u(1, 3), v(1, 3);
    for (int i = 0; i < 3; ++i) p(0, i) = world[i].x, p(1, i) = world[i].y, p(2, i) = world[i].z;
    ASSERT_EQ(MathLibs::ProjectWorldToPixels(b, p, u, v), 0);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      // Into the camera's frame with the transposed rotation, then pinhole
      // and the radial distortion.
      double d[3] = {world[i].x - 40.0, world[i].y + 5.0, world[i].z - 3.0};
      double q[3];
      // Entries r, 3 + r and 6 + r form column r of the row-ordered rotation, which is what makes
      // this the transposed product.
      for (int r = 0; r < 3; ++r) q[r] = b.rotation[r] * d[0] + b.rotation[3 + r] * d[1] + b.rotation[6 + r] * d[2];
      double x = 1400.0 * q[0] / q[2], y = 1400.0 * q[1] / q[2];
      double rad = std::hypot(x, y);
      double ratio = rad == 0.0 ? 1.0 : Reference(lens.ideal, lens.distorted, rad) / rad;
      // Focal length, centre and distortion work in calibration pixels; dividing by the pixel
      // scale of 2 comes last, after the centre is added.
      EXPECT_NEAR(u.data[i], (1010.0 + x * ratio) / 2.0, 1e-9);
      EXPECT_NEAR(v.data[i], (760.0 + y * ratio) / 2.0, 1e-9);
    }
    MatrixDyn flat(2, 3);
    EXPECT_EQ(MathLibs::ProjectWorldToPixels(b, flat, u, v), -1);
    MatrixDyn shortRow(1, 2);
    EXPECT_EQ(MathLibs::ProjectWorldToPixels(b, p, shortRow, v), -1);
  });
}

TEST(GlentGeometry, TransferThroughAPlaneMatchesItsHomographyAndTheEpipolarLine) {
  OnBoard([] {
    Lens none(0.0), bent(4e-8);
    // The normal is not of unit length (about 0.996). The homography and the transfer get the same
    // vector and distance, so their results can be compared directly.
    Vec3 tilted{{0.1, -0.05, 0.99}};
    double const planeD = 600.0;
    // Identical cameras: identity homography, transfer returns the pixel.
    {
      Cam a = Camera(bent, 1300.0, 980.0, 740.0, 2.0, {12.0, 3.0, -4.0}, 0.02);
      Mat3 h;
      ASSERT_EQ(RegsUpdate_calcHomographyCoefficients(a, a, tilted, planeD, h), 0);
      // Indices 0, 4 and 8 are the diagonal. The tolerance is tight because the matrix ignores the
      // bent lens; the transfer below goes through the distortion tables and is allowed 0.02
      // pixels.
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(h.data[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12) << i;
      double uo = 0, vo = 0;
      ASSERT_EQ(RegsUpdate_ApplyHomographyBetweenCams(planeD, tilted, a, a, 100.0, 620.0, uo, vo), 0);
      EXPECT_NEAR(uo, 100.0, 0.02);
      EXPECT_NEAR(vo, 620.0, 0.02);
    }
    // Distortion-free pair: the transfer is the pinhole homography, and
    // every transferred pixel lies on its epipolar line.
    Cam a = Camera(none, 1300.0, 980.0, 740.0, 2.0, {0.0, 0.0, 0.0}, 0.0);
    Cam b = Camera(none, 1450.0, 1020.0, 700.0, 1.5, {50.0, 4.0, -2.0}, -0.08);
    Mat3 h, hz, hd, f;
    // The overload without a normal must match the normal (0, 0, 1) exactly, entry by entry. The
    // matrix is scaled so that its last entry is 1, which makes the entries comparable.
    ASSERT_EQ(RegsUpdate_calcHomographyCoefficients(a, b, tilted, planeD, h), 0);
    ASSERT_EQ(RegsUpdate_calcHomographyCoefficients(a, b, Vec3{{0, 0, 1}}, planeD, hz), 0);
    ASSERT_EQ(RegsUpdate_calcHomographyCoefficients(a, b, planeD, hd), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(hz.data[i], hd.data[i]) << i;
    EXPECT_EQ(h(2, 2), 1.0);
    ASSERT_EQ(RegsUpdate_CalcFundamentalMatrix(a, b, f), 0);
    // The first pixel is camera a's centre, 980 / 2 and 740 / 2.
    double const pix[][2] = {{490.0, 370.0}, {10.0, 20.0}, {900.0, 700.0}, {250.0, 600.0}};
    for (auto const& px : pix) {
      SCOPED_TRACE(testing::Message() << px[0] << "," << px[1]);
      double uo = 0, vo = 0, hu = 0, hv = 0;
      ASSERT_EQ(RegsUpdate_ApplyHomographyBetweenCams(planeD, tilted, a, b, px[0], px[1], uo, vo), 0);
      Apply(h, px[0], px[1], hu, hv);
      EXPECT_NEAR(uo, hu, 1e-6);
      EXPECT_NEAR(vo, hv, 1e-6);
      double xa[3] = {px[0], px[1], 1.0}, xb[3] = {uo, vo, 1.0};
      // F times the pixel in a gives a line in b. The product with the pixel in b, divided by the
      // length of the line's first two coefficients, is the signed distance from that line in
      // pixels.
      auto epi = [&](double const* xbv) {
        double s = 0;
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) s += xbv[r] * f(r, c) * xa[c];
        // The line's distance in pixels.
        double l0 = f(0, 0) * xa[0] + f(0, 1) * xa[1] + f(0, 2);
        double l1 = f(1, 0) * xa[0] + f(1, 1) * xa[1] + f(1, 2);
        return s / std::hypot(l0, l1);
      };
      EXPECT_NEAR(epi(xb), 0.0, 1e-6);
      // A counter-check: a pixel moved 3 rows down must be measurably off the line, so a near-zero
      // distance above says something about the transfer.
      double off[3] = {uo, vo + 3.0, 1.0};
      EXPECT_GT(std::fabs(epi(off)), 0.5);
    }
  });
}

// The resampler's sample grid: i * 2^(E-1) for the first four, then
// (i - 2) * 2^E.
double Sample(uint32_t i, uint32_t e) { return i < 4 ? i * std::ldexp(1.0, e - 1) : (i - 2) * std::ldexp(1.0, e); }

TEST(GlentGeometry, DistortionTableFollowsItsSampleGridCoefficientAndClamp) {
  OnBoard([] {
    Lens lens(5e-8);
    // n is the number of entries, e the power of two of the sample grid, s the power of two by
    // which the coefficient is scaled, and inverse selects distorted to ideal.
    struct Shape {
      uint32_t n, e, s;
      bool inverse;
      double halfW, halfH, scale;
    };
    // The shapes of the DSC, prediction and RGS/RFV callers.
    Shape const shapes[] = {{128, 14, 12, true, 640.0, 480.0, 2.0}, {32, 16, 12, true, 320.0, 240.0, 4.0},
                            {64, 14, 11, true, 552.0, 656.0, 1.0},  {64, 14, 11, false, 552.0, 656.0, 1.0},
                            {128, 12, 12, false, 800.0, 600.0, 1.5}};
    for (Shape const& sh : shapes) {
      SCOPED_TRACE(testing::Message() << "N " << sh.n << " E " << sh.e << " inverse " << sh.inverse);
      double coef = -1;
      MatrixDyn t = RegsUpdate_buildLUTForDUC1100(256, lens.ideal.data(), lens.distorted.data(), sh.n, sh.e, sh.scale,
                                                  -1.0, 0.7, sh.halfW, sh.halfH, sh.s, sh.inverse, &coef);
      ASSERT_EQ(t.rows, 1u);
      ASSERT_EQ(t.cols, sh.n);
      // The coefficient places the last sample, (n - 3) * 2^e, at the corner's squared radius. For
      // n = 64, e = 14, s = 11 and 552 x 656 it is 61 * 16384 / 735040 * 2048 = 2784.6, rounded to
      // 2785.
      double wantK = std::round(std::ldexp(1.0, sh.e) * (sh.n - 3) / (sh.halfW * sh.halfW + sh.halfH * sh.halfH) *
                                std::ldexp(1.0, sh.s));
      EXPECT_EQ(coef, wantK);
      double k = wantK / std::ldexp(1.0, sh.s);
      EXPECT_EQ(t.data[0], 0.0);  // 1 + offset at the centre
      auto const& from = sh.inverse ? lens.distorted : lens.ideal;
      auto const& to = sh.inverse ? lens.ideal : lens.distorted;
      for (uint32_t i = 1; i < sh.n; ++i) {
        // Samples are squared radii times k, hence the square root; scale then turns the radius
        // into calibration pixels. The corner radii of these shapes reach about 1600 at most,
        // within the table, and the offsets stay under 0.7, so the clamp itself is tested by the
        // strong lens below.
        double r = sh.scale * std::sqrt(Sample(i, sh.e) / k);
        double rc = std::min(r, lens.ideal.back());
        double want = std::clamp(Reference(from, to, rc) / rc - 1.0, -0.7, 0.7);
        EXPECT_NEAR(t.data[i], want, 1e-12) << "entry " << i;
        EXPECT_LE(std::fabs(t.data[i]), 0.7);
      }
    }
    // The prediction grid: 64 samples, the last 61 * 16384, its radius the
    // corner's.
    EXPECT_EQ(Sample(63, 14), 61.0 * 16384.0);
    double coef = 0;
    // The temporary vectors live until the end of this statement, so their pointers are valid for
    // the call but not after it.
    MatrixDyn corner = RegsUpdate_buildLUTForDUC1100(2, std::vector<double>{0, 1}.data(),
                                                     std::vector<double>{0, 1}.data(), 64, 14, 1.0, 0.0, 10.0,
                                                     552.0, 656.0, 11, false, &coef);
    ASSERT_EQ(corner.cols, 64u);
    // Dividing by 2048 undoes the shift of 11. The radius comes out near 857.3, and the tolerance
    // covers the rounding of the coefficient.
    EXPECT_NEAR(std::sqrt(61.0 * 16384.0 / (coef / 2048.0)), std::hypot(552.0, 656.0), 2.0);
    // Strong distortion is clamped symmetrically.
    Lens strong(-1e-6);
    // With k1 = -1e-6 the distorted radius turns negative beyond 1000 and is raised to 0 here. The
    // ratio is then 0 and the offset -1, which the limit of 0.7 turns into -0.7. This call also
    // passes a null coefficient pointer.
    for (double& d : strong.distorted) d = std::max(d, 0.0);
    MatrixDyn c = RegsUpdate_buildLUTForDUC1100(256, strong.ideal.data(), strong.distorted.data(), 64, 14, 2.0,
                                                -1.0, 0.7, 800, 600, 11, false, nullptr);
    ASSERT_EQ(c.cols, 64u);
    EXPECT_EQ(*std::min_element(c.data, c.data + 64), -0.7);
    // No table: zeros, and a zero coefficient.
    coef = 5;
    // A length of 0 is accepted with null arrays and zero half sizes: the result has its full 32
    // columns, and the coefficient is overwritten with 0.
    MatrixDyn z = RegsUpdate_buildLUTForDUC1100(0, nullptr, nullptr, 32, 16, 1.0, -1.0, 0.7, 0.0, 0.0, 12, true, &coef);
    ASSERT_EQ(z.cols, 32u);
    EXPECT_EQ(coef, 0.0);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(z.data[i], 0.0);
  });
}

TEST(GlentGeometry, DistortionTableRefusesDegenerateShapes) {
  OnBoard([] {
    Lens lens(1e-8);
    double const* in = lens.ideal.data();
    double const* dt = lens.distorted.data();
    struct Case {
      char const* what;
      uint32_t len, n, e, s;
      double halfW, halfH;
    };
    // Two zero half sizes would divide by zero. Three entries make n - 3, and with it the
    // coefficient, 0. 61 * 2^30 does not fit in 32 bits. In the last case 2 * 61 / 2e12 rounds to
    // 0, and no radius could be derived from such a coefficient.
    Case const cases[] = {
        {"zero half size", 256, 64, 14, 11, 0.0, 0.0}, {"one-entry table", 1, 64, 14, 11, 500, 400},
        {"index shift 0", 256, 64, 0, 11, 500, 400},    {"coefficient shift 32", 256, 64, 14, 32, 500, 400},
        {"grid past 32 bits", 256, 64, 30, 0, 500, 400}, {"three entries", 256, 3, 14, 11, 500, 400},
        {"coefficient rounds to 0", 256, 64, 1, 0, 1e6, 1e6},
    };
    for (Case const& c : cases) {
      double coef = 7;
      MatrixDyn t = RegsUpdate_buildLUTForDUC1100(c.len, in, dt, c.n, c.e, 1.0, -1.0, 0.7, c.halfW, c.halfH, c.s,
                                                  false, &coef);
      // A refusal returns an empty matrix and leaves the coefficient at 7, unlike the length of 0
      // in the test above, which yields a table of zeros. A caller has to check Empty() before it
      // uses the coefficient.
      EXPECT_TRUE(t.Empty()) << c.what;
      EXPECT_EQ(coef, 7.0) << c.what;
    }
  });
}

}  // namespace

// The interaction calibration's analysis on tables: the quadratic surface
// over the nine stabiliser points (exact surfaces, the least-squares answer
// for a disturbed one, and points that fix no surface), and the carrying of
// two coefficient sets to the end stops (the identity when the measurements
// sit on the stops, a linear variation recovered, degenerate spans refused).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "drivers/LensCtrlDrv/ApsSphIntrFit.h"

namespace {

// The calibration's nine stabiliser points, in position units.
constexpr double kX[kSphIntrPoints] = {0, 85, 60, 0, -60, -85, -60, 0, 60};
constexpr double kY[kSphIntrPoints] = {0, 0, 60, 85, 60, 0, -60, -85, -60};

double Surface(double const* c, double x, double y) {
  return c[0] + c[1] * x + c[2] * x * x + c[3] * y + c[4] * x * y + c[5] * y * y;
}

TEST(ApsSphIntrFit, ExactSurfacesAreRecovered) {
  double const cases[][kSphIntrTerms] = {
      {-480, 0.2, 0.0, -0.1, 0.0, 0.0},
      {512.5, -0.35, 1.5e-3, 0.12, -2e-3, 8e-4},
      {0, 0, 0, 0, 0, 0},
      {3.25, 0, -4e-3, 0, 6e-3, 0},
  };
  for (auto const& want : cases) {
    double z[kSphIntrPoints], c[kSphIntrTerms];
    for (int i = 0; i < kSphIntrPoints; ++i) z[i] = Surface(want, kX[i], kY[i]);
    ASSERT_EQ(SphIntrSurfaceFit(kX, kY, z, c), 0);
    for (int k = 0; k < kSphIntrTerms; ++k) EXPECT_NEAR(c[k], want[k], 1e-9 * (1 + std::fabs(want[k]))) << k;
  }
}

// Nine points, six coefficients: a disturbed point leaves a residual, and
// the least-squares answer's residual is orthogonal to every used column.
TEST(ApsSphIntrFit, DisturbedPointsGiveTheLeastSquaresSurface) {
  double const base[kSphIntrTerms] = {100, 0.2, 1e-3, -0.3, 5e-4, -2e-3};
  double z[kSphIntrPoints], c[kSphIntrTerms];
  for (int i = 0; i < kSphIntrPoints; ++i) z[i] = Surface(base, kX[i], kY[i]) + (i == 2 ? 3.0 : i == 7 ? -1.5 : 0.0);
  ASSERT_EQ(SphIntrSurfaceFit(kX, kY, z, c), 0);
  double r[kSphIntrPoints], rr = 0;
  for (int i = 0; i < kSphIntrPoints; ++i) r[i] = z[i] - Surface(c, kX[i], kY[i]), rr += r[i] * r[i];
  EXPECT_GT(rr, 0.1);
  for (int k = 0; k < kSphIntrTerms; ++k) {
    double dot = 0;
    for (int i = 0; i < kSphIntrPoints; ++i) {
      double const col[kSphIntrTerms] = {1, kX[i], kX[i] * kX[i], kY[i], kX[i] * kY[i], kY[i] * kY[i]};
      dot += col[k] * r[i];
    }
    EXPECT_NEAR(dot, 0.0, 1e-6) << k;
  }
}

// A stabiliser that stayed at the centre, or moved along one axis only,
// fixes no surface: refused, the coefficients zero.
TEST(ApsSphIntrFit, PointsThatFixNoSurfaceAreRefused) {
  double const zero[kSphIntrPoints] = {};
  double const line[kSphIntrPoints] = {0, 85, 60, 0, -60, -85, -60, 0, 60};
  double z[kSphIntrPoints];
  for (int i = 0; i < kSphIntrPoints; ++i) z[i] = 10 + i;
  struct {
    char const* what;
    double const *x, *y;
  } const cases[] = {{"at the centre", zero, zero}, {"along x", line, zero}, {"along y", zero, line}};
  for (auto const& k : cases) {
    double c[kSphIntrTerms] = {1, 1, 1, 1, 1, 1};
    EXPECT_NE(SphIntrSurfaceFit(k.x, k.y, z, c), 0) << k.what;
    for (double v : c) EXPECT_EQ(v, 0.0) << k.what;
  }
}

TEST(ApsSphIntrExtrapolate, MeasurementsOnTheStopsAreTheSetsAtTheStops) {
  double const a[kSphIntrTerms] = {1, 2, 3, 4, 5, 6}, b[kSphIntrTerms] = {-6, 5, -4, 3, -2, 1};
  double first[kSphIntrTerms], second[kSphIntrTerms];
  ASSERT_EQ(SphIntrExtrapolate(a, b, 40.0, 160.0, 40.0, 160.0, first, second), 0);
  for (int k = 0; k < kSphIntrTerms; ++k) {
    EXPECT_DOUBLE_EQ(first[k], a[k]) << k;
    EXPECT_DOUBLE_EQ(second[k], b[k]) << k;
  }
}

// Coefficients varying linearly along the travel, measured at 105 % of the
// first stop and 95 % of the second (either order of the stops): the sets
// at the stops are the variation's ends.
TEST(ApsSphIntrExtrapolate, ALinearVariationIsCarriedToBothStops) {
  double const atFirst[kSphIntrTerms] = {-480, 0.2, 1e-3, -0.1, 2e-3, 0};
  double const atSecond[kSphIntrTerms] = {480, 0.5, -1e-3, 0.3, 2e-3, 4e-4};
  struct {
    double p1, p2;
  } const stops[] = {{40, 160}, {-20, 90}, {150, 30}};
  for (auto const& s : stops) {
    double const posA = 1.05 * s.p1, posB = 0.95 * s.p2;
    double const tA = (posA - s.p1) / (s.p2 - s.p1), tB = (posB - s.p1) / (s.p2 - s.p1);
    double cA[kSphIntrTerms], cB[kSphIntrTerms], first[kSphIntrTerms], second[kSphIntrTerms];
    for (int k = 0; k < kSphIntrTerms; ++k) {
      cA[k] = atFirst[k] + (atSecond[k] - atFirst[k]) * tA;
      cB[k] = atFirst[k] + (atSecond[k] - atFirst[k]) * tB;
    }
    ASSERT_EQ(SphIntrExtrapolate(cA, cB, posA, posB, s.p1, s.p2, first, second), 0) << s.p1;
    for (int k = 0; k < kSphIntrTerms; ++k) {
      EXPECT_NEAR(first[k], atFirst[k], 1e-9 * (1 + std::fabs(atFirst[k]))) << s.p1 << " " << k;
      EXPECT_NEAR(second[k], atSecond[k], 1e-9 * (1 + std::fabs(atSecond[k]))) << s.p1 << " " << k;
    }
  }
}

TEST(ApsSphIntrExtrapolate, DegenerateGeometryIsRefused) {
  double const inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  double const a[kSphIntrTerms] = {1, 2, 3, 4, 5, 6}, b[kSphIntrTerms] = {6, 5, 4, 3, 2, 1};
  double big[kSphIntrTerms] = {1, 2, 3, 4, 5, 1e308};
  struct {
    char const* what;
    double posA, posB, p1, p2;
    double const* cB;
  } const cases[] = {
      {"stops at one position", 42, 152, 100, 100, b},
      {"both stops 0", 0, 0, 0, 0, b},
      {"measurements at one position", 80, 80, 40, 160, b},
      {"a position that is not finite", nan, 152, 40, 160, b},
      {"a stop that is not finite", 42, 152, 40, inf, b},
      {"a coefficient carried beyond the range", 42, 43, 40, 160, big},
  };
  for (auto const& c : cases) {
    double first[kSphIntrTerms] = {9, 9, 9, 9, 9, 9}, second[kSphIntrTerms] = {9, 9, 9, 9, 9, 9};
    EXPECT_NE(SphIntrExtrapolate(a, c.cB, c.posA, c.posB, c.p1, c.p2, first, second), 0) << c.what;
    for (int k = 0; k < kSphIntrTerms; ++k) {
      EXPECT_EQ(first[k], 0.0) << c.what;
      EXPECT_EQ(second[k], 0.0) << c.what;
    }
  }
}

}  // namespace

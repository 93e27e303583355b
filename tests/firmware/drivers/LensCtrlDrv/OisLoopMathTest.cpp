// The stabilisation loop's arithmetic on tables.
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/LensCtrlDrv/OisLoopMath.h"

namespace {

constexpr sOisEndStops kStops{25600, -25600, 25600, -25600};

TEST(OisLoopMath, GravityOffsetStaysInsideTheStops) {
  struct {
    i32 x, y;
    sOisEndStops stops;
    i32 wantX, wantY;
  } const cases[] = {
      {0, 0, kStops, 0, 0},
      {20000, -20000, kStops, 25600 - 18688, -25600 + 18688},
      {-30000, 30000, kStops, -25600 + 18688, 25600 - 18688},
      // An asymmetric window.
      {30000, 0, {40000, -5000, 25600, -25600}, 40000 - 18688, 0},
      {0, 0, {40000, -5000, 25600, -25600}, -5000 + 18688, 0},
      // A window narrower than twice the margin: the lower bound wins.
      {0, 5000, {10000, -10000, 10000, -10000}, 8688, 8688},
  };
  for (auto const& c : cases) {
    i32 x = c.x, y = c.y;
    OisGravityOffsetConstrained(&x, &y, c.stops);
    EXPECT_EQ(x, c.wantX) << c.x;
    EXPECT_EQ(y, c.wantY) << c.y;
  }
}

TEST(OisLoopMath, DisturbanceEstimateFollowsTheSlowOffsetOnly) {
  // A 30 um sag (position minus drive) with a 20 um, 80 Hz ripple: the
  // estimate reaches the sag within a second and does not ripple.
  COisDisturbanceEstimator e;
  double lo = 1e9, hi = -1e9;
  int reached = -1;
  for (int k = 0; k < 2000; ++k) {
    i32 ripple = static_cast<i32>(20 * 256 * std::sin(2 * M_PI * 80 * k / 1000.0));
    e.Update(30 * 256 + ripple, -10 * 256, 0, 0, kStops);
    if (reached < 0 && std::abs(e.X() - 30 * 256) < 256) reached = k;
    if (k >= 1500) lo = std::fmin(lo, e.X()), hi = std::fmax(hi, e.X());
  }
  std::printf("disturbance estimate within 1 um of a 30 um sag after %d ticks; ripple %.2f um p-p\n", reached,
              (hi - lo) / 256);
  EXPECT_GT(reached, 50);
  EXPECT_LT(reached, 1000);
  EXPECT_NEAR(e.X(), 30 * 256, 64);
  EXPECT_NEAR(e.Y(), -10 * 256, 64);
  EXPECT_LT(hi - lo, 0.5 * 256);  // 40 um p-p in
  // The estimate is kept inside the end stops however far the input goes.
  COisDisturbanceEstimator big;
  for (int k = 0; k < 3000; ++k) big.Update(2000000000, -2000000000, -2000000000, 2000000000, kStops);
  EXPECT_EQ(big.X(), 25600);
  EXPECT_EQ(big.Y(), -25600);
}

TEST(OisLoopMath, SettlingMeasurementAndItsStatistics) {
  struct {
    char const* what;
    i32 (*pos)(int tick, int axis);
    i32 wantX, wantY;
  } const cases[] = {
      {"inside from tick 0 counts as 15", [](int, int) { return 100; }, 15, 15},
      {"x enters at tick 3 and stays", [](int k, int a) { return a == 0 ? (k < 3 ? 5000 : 640) : -640; }, 3, 15},
      {"x enters at tick 6, y never", [](int k, int a) { return a == 0 ? (k < 6 ? 5000 : -300) : 1000; }, 6, 15},
      {"x leaves again at tick 12, y enters at 1",
       [](int k, int a) { return a == 0 ? (k == 12 ? 700 : 0) : k < 1 ? -641 : 0; }, 13, 1},
  };
  COisSettlingEstimator s;
  u32 maxX = 0, sumX = 0;
  for (auto const& c : cases) {
    s.Start(12800, -6400);
    ASSERT_TRUE(s.Running());
    int k = 0;
    while (!s.Step(c.pos(k, 0), c.pos(k, 1))) ASSERT_LT(++k, 15) << c.what;
    EXPECT_EQ(k, 14) << c.what;
    EXPECT_TRUE(s.Done());
    EXPECT_FALSE(s.Running());
    EXPECT_EQ(s.SettleTick(0), c.wantX) << c.what;
    EXPECT_EQ(s.SettleTick(1), c.wantY) << c.what;
    s.UpdateStats();
    maxX = std::max(maxX, static_cast<u32>(c.wantX));
    sumX += static_cast<u32>(c.wantX);
  }
  EXPECT_EQ(s.Count(), 4u);
  EXPECT_EQ(s.Stat(0).maximum, maxX);
  EXPECT_EQ(s.Stat(0).sum, sumX);
  EXPECT_FLOAT_EQ(s.Stat(0).average, static_cast<float>(sumX / 4));  // integer division
  EXPECT_EQ(s.Stat(2).maximum, 12800u);
  EXPECT_EQ(s.Stat(3).sum, 4u * 6400u);
  // A stopped measurement does not advance.
  EXPECT_FALSE(s.Step(0, 0));
}

TEST(OisLoopMath, TargetCancelsTheAttitudeChangeByFTanTheta) {
  double const f = 1013760.0;  // 3.96 mm
  auto rot = [](double th, double ax, double ay, double az) {
    return _sQuaternion{std::cos(th / 2), ax * std::sin(th / 2), ay * std::sin(th / 2), az * std::sin(th / 2)};
  };
  double const th = 0.5 * M_PI / 180;
  struct {
    _sQuaternion d;
    double wantX, wantY;
  } const cases[] = {
      {rot(th, 1, 0, 0), -f * std::tan(th), 0},
      {rot(-th, 1, 0, 0), f * std::tan(th), 0},
      {rot(th, 0, 1, 0), 0, f * std::tan(th)},
      {rot(0.3, 0, 0, 1), 0, 0},  // roll about the optical axis moves no lens
  };
  for (auto const& c : cases) {
    i32 x = 1, y = 1;
    OisMotionDataToTarget(c.d, f, &x, &y);
    EXPECT_NEAR(x, c.wantX, 2.0 + 1e-6 * std::fabs(c.wantX)) << c.d.x << " " << c.d.y;
    EXPECT_NEAR(y, c.wantY, 2.0 + 1e-6 * std::fabs(c.wantY)) << c.d.x << " " << c.d.y;
  }
  // At and near 90 degrees: (0, 0) or saturated, never an overflowed
  // conversion (the end stops then hold the lens).
  for (double a : {M_PI / 2, M_PI / 2 - 1e-6}) {
    i32 x = 1, y = 1;
    OisMotionDataToTarget(rot(a, 1, 0, 0), f, &x, &y);
    EXPECT_TRUE(x == 0 || x == INT32_MIN || x == INT32_MAX) << x;
    EXPECT_EQ(y, 0);
  }
}

TEST(OisLoopMath, RatesIntegrateToTheTargetOfAShake) {
  // 0.5 degree, 2 Hz shake about x and y (records every 5 ms): the summed
  // rate steps rebuild the target of the attitude itself.
  double const f = 1689600.0, amp = 0.5 * M_PI / 180;
  auto attitude = [&](double t) {
    double ax = amp * std::sin(2 * M_PI * 2 * t), ay = 0.6 * amp * std::cos(2 * M_PI * 2 * t);
    _sQuaternion qx{std::cos(ax / 2), std::sin(ax / 2), 0, 0}, qy{std::cos(ay / 2), 0, std::sin(ay / 2), 0};
    return _GVSMultiplyQuaternions(&qx, &qy);
  };
  COisRateFromAttitude rates;
  _sQuaternion q0 = attitude(0);
  double sumX = 0, sumY = 0, worst = 0;
  for (int k = 1; k <= 200; ++k) {
    _sQuaternion q = attitude(k * 0.005);
    _sQuaternion r = _GVSMultiplyByInverseOfQuaternion(&q, &q0);
    float rx = 0, ry = 0;
    // Every tenth record comes with no usable interval: taken as 5 ms.
    rates.Rates(r, f, k % 10 == 0 ? 0.0 : 0.005, &rx, &ry);
    ASSERT_TRUE(std::isfinite(rx) && std::isfinite(ry));
    sumX += rx * 0.005, sumY += ry * 0.005;
    i32 tx = 0, ty = 0;
    OisMotionDataToTarget(r, f, &tx, &ty);
    worst = std::fmax(worst, std::fmax(std::fabs(sumX - tx), std::fabs(sumY - ty)));
  }
  std::printf("rates summed over 1 s of shake: worst gap to the attitude's target %.3f um\n", worst / 256);
  EXPECT_LT(worst, 0.25 * 256);  // of a 57 um swing
}

}  // namespace

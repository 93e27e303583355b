// The field end-stop calibration's edge finder and gravity regression, on
// synthetic sweeps and runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drivers/LensCtrlDrv/ApsFieldCalMath.h"

namespace {

constexpr float kScale = -0.7327797f;

// The lens follows the drive down 5 codes a sample until it rests on the stop
// at sample k.
std::vector<float> Sweep(int n, int k, float sign) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(sign * (1000.0f - 5.0f * (i < k ? i : k)));
  return v;
}

TEST(ApsFieldCalMath, EdgeFinderLandsOnTheEndStop) {
  struct {
    int n, k;
    float sign;
    int want;
  } const cases[] = {
      {200, 40, 1.0f, 51},
      {200, 150, 1.0f, 161},
      {200, 80, -1.0f, 91},  // the other sensor polarity
      // An edge close to the sweep's end: the last sample, never past it.
      {200, 190, 1.0f, 199},
      // Too short to search: the first candidate.
      {12, 4, 1.0f, 10},
  };
  for (auto const& c : cases) {
    auto v = Sweep(c.n, c.k, c.sign);
    int const i = ApsFieldCalEdge(v.data(), c.n, kScale);
    EXPECT_EQ(i, c.want) << c.k;
    ASSERT_LT(i, c.n);
    EXPECT_EQ(v[i], v[c.k]) << c.k;
  }
}

TEST(ApsFieldCalMath, EdgeFinderRefusesBadSweepsAndYieldsPerSample) {
  auto v = Sweep(200, 40, 1.0f);
  EXPECT_EQ(ApsFieldCalEdge(nullptr, 10, kScale), 0);
  EXPECT_EQ(ApsFieldCalEdge(v.data(), 0, kScale), 0);
  EXPECT_EQ(ApsFieldCalEdge(v.data(), kApsFieldCalMaxSamples + 1, kScale), 0);
  EXPECT_EQ(ApsFieldCalEdge(v.data(), 200, 0.0f), 0);
  int yields = 0;
  ApsFieldCalEdge(v.data(), 200, kScale, [](void* c) { ++*static_cast<int*>(c); }, &yields);
  EXPECT_EQ(yields, 200);
}

TEST(ApsFieldCalMath, RegressionStartsFromTheModuleAndFollowsTheRuns) {
  // A first run on the module's own line leaves its neutral position and sag.
  sApsFieldRegression r{};
  sApsFieldFit f = ApsFieldRegressionAdd(&r, 120.0f, 8.0f, 1.0f, 120.0f);
  EXPECT_NEAR(f.a, 120.0f, 1e-3f);
  EXPECT_NEAR(f.twoC, 8.0f, 1e-3f);
  EXPECT_EQ(r.count, 3);
  // Runs of another module line at many attitudes pull the fit onto it; the
  // two starting runs keep a weight of 2 / (n + 2).
  float const g[] = {1.0f, 0.5f, -1.0f, 0.0f, -0.5f, 0.8f};
  for (int i = 0; i < 300; ++i) {
    float const gi = g[i % 6];
    f = ApsFieldRegressionAdd(&r, 120.0f, 8.0f, gi, 100.0f + 3.0f * (1.0f - gi));
  }
  EXPECT_NEAR(f.a, 100.0f, 0.5f);
  EXPECT_NEAR(f.twoC, 6.0f, 0.2f);
  EXPECT_EQ(r.count, 303);
}

TEST(ApsFieldCalMath, SingularMeansGiveFiniteFits) {
  // Means of runs that all saw the same attitude.
  sApsFieldRegression r{1.0f, 0.0f, 0.0f, 0.0f, 50.0f, 0.0f, 4};
  sApsFieldFit f = ApsFieldRegressionAdd(&r, 0.0f, 0.0f, 1.0f, 50.0f);
  EXPECT_TRUE(std::isfinite(f.a));
  EXPECT_TRUE(std::isfinite(f.twoC));
}

}  // namespace

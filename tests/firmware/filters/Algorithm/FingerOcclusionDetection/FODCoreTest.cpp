// The finger-occlusion numeric steps as pure functions on tables: the
// area-averaging shrink over a normalised rectangle, the grid difference
// and the probability of a pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "filters/Algorithm/FingerOcclusionDetection/FOD.h"

namespace {

using Small = float[4][FOD::kSmall];

// Four channels of a 4 x 4 grid after the logarithmic scale: a scene of
// bright and dark blocks, or a finger (dark, reddish, flat).
void Scene(Small& g, float bright = 40000.0f, float dark = 2000.0f) {
  for (u32 k = 0; k < 4; ++k)
    for (u32 i = 0; i < FOD::kSmall; ++i) g[k][i] = FOD::LogScale(((i % 4) / 2 + (i / 4) / 2) % 2 ? bright : dark);
}
void Finger(Small& g) {
  for (u32 k = 0; k < 4; ++k)
    for (u32 i = 0; i < FOD::kSmall; ++i) g[k][i] = FOD::LogScale(k == 0 ? 2500.0f : 800.0f);
}

TEST(FingerOcclusionResize, ShrinksOverRectangles) {
  // An 8 x 8 ramp (value = 10 x row + column).
  std::vector<float> ramp(64);
  for (u32 i = 0; i < 64; ++i) ramp[i] = float(10 * (i / 8) + i % 8);
  struct Case {
    char const* name;
    float corners[8];
    int result;
    float first, last;  // destination cells 0 and 15
  };
  Case const cases[] = {
      {"whole grid: means of 2 x 2 blocks", {0, 0, 1, 0, 0, 1, 1, 1}, 1, 5.5f, 71.5f},
      {"corners outside [0, 1] clamped", {-0.2f, -1, 1.3f, -1, -0.2f, 2, 1.3f, 2}, 1, 5.5f, 71.5f},
      {"not a rectangle", {0, 0, 1, 0.1f, 0, 1, 1, 1}, 0, 0, 0},
      {"would enlarge", {0, 0, 0.25f, 0, 0, 1, 0.25f, 1}, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    float d[16] = {};
    float corners[8];
    std::memcpy(corners, c.corners, sizeof corners);
    EXPECT_EQ(FOD::Resize2(ramp.data(), 8, 8, 4, 4, d, corners), c.result);
    EXPECT_NEAR(d[0], c.first, 1e-3);
    EXPECT_NEAR(d[15], c.last, 1e-3);
  }
  // A 6 x 6 constant shrunk by 1.5: the partial weights add up to the area.
  std::vector<float> flat(36, 7.0f);
  float d[16] = {}, whole[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  ASSERT_EQ(FOD::Resize2(flat.data(), 6, 6, 4, 4, d, whole), 1);
  for (float v : d) EXPECT_NEAR(v, 7.0f, 1e-4);
  // The central half of the ramp (a crop of scale 1): cells 2-5 of rows 2-5.
  float centre[16] = {}, half[8] = {0.25f, 0.25f, 0.75f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f};
  ASSERT_EQ(FOD::Resize2(ramp.data(), 8, 8, 4, 4, centre, half), 1);
  EXPECT_NEAR(centre[0], 22.0f, 1e-4);
  EXPECT_NEAR(centre[15], 55.0f, 1e-4);
}

TEST(FingerOcclusionResize, CropToTheOtherCamerasView) {
  struct Case {
    char const* name;
    float z;
    sFloatRect w0, w1;
    float left, top, right, bottom;
  };
  Case const cases[] = {
      {"same view", 1.0f, {0, 0, 1, 1}, {0, 0, 1, 1}, 0, 0, 1, 1},
      {"half the field, centred", 0.5f, {0, 0, 1, 1}, {0, 0, 1, 1}, 0.25f, 0.25f, 0.75f, 0.75f},
      // Camera 0's window the left half of its frame: the centre crop in
      // the window's own coordinates.
      {"camera 0 windowed", 0.5f, {0, 0, 0.5f, 1}, {0, 0, 1, 1}, 0.5f, 0.25f, 1.5f, 0.75f},
      {"other camera's window offset", 0.5f, {0, 0, 1, 1}, {0.2f, 0.1f, 0.5f, 0.5f}, 0.35f, 0.3f, 0.6f, 0.55f},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    float k[8];
    FOD::CropCorners(c.z, c.w0, c.w1, k);
    float const want[8] = {c.left, c.top, c.right, c.top, c.left, c.bottom, c.right, c.bottom};
    for (u32 i = 0; i < 8; ++i) EXPECT_NEAR(k[i], want[i], 1e-6) << i;
  }
}

TEST(FingerOcclusionDetection, DifferenceOfGrids) {
  Small a, b;
  Scene(a), Scene(b);
  EXPECT_EQ(FOD::OcclusionDetection(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], 4, 4), 0u);
  // Only a brightness offset: mean removal leaves 0.4 x the offset (x4 for
  // channel 3 at 0).
  float A[3][16], B[3][16], z3a[16] = {}, z3b[16] = {};
  for (u32 k = 0; k < 3; ++k)
    for (u32 i = 0; i < 16; ++i) A[k][i] = float(100 * i), B[k][i] = float(100 * i + 100);
  EXPECT_EQ(FOD::OcclusionDetection(A[0], A[1], A[2], z3a, B[0], B[1], B[2], z3b, 4, 4), 160u);
  EXPECT_EQ(FOD::OcclusionDetection(A[0], nullptr, A[2], z3a, B[0], B[1], B[2], z3b, 4, 4), 0u);
}

TEST(FingerOcclusionDetection, ProbabilityOfDetectionValues) {
  struct Case {
    float s, p;
  };
  Case const cases[] = {{0.0f, 0.0f}, {0.3f, 0.1713f}, {0.6f, 0.82622f}, {0.9556f, 1.0f}, {3.0f, 1.0f}};
  for (Case const& c : cases) EXPECT_NEAR(FOD::Probability(c.s), c.p, 1e-4) << "s = " << c.s;
}

TEST(FingerOcclusionDetection, PairsOfCameras) {
  float const expected = 2.8286f;
  struct Case {
    char const* name;
    bool covered;
    double exposureB;  // camera A: 1000 x 1
    bool high;
  };
  Case const cases[] = {
      {"finger over camera A", true, 2828.6, true},
      {"equal grids", false, 2828.6, false},
      {"finger, exposures 2.9 % off", true, 2828.6 * 1.029, true},
      {"finger, exposures 3 % off", true, 2828.6 * 1.03, false},
      {"finger, exposures 5 % under", true, 2828.6 * 0.95, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Small a, b;
    if (c.covered)
      Finger(a);
    else
      Scene(a);
    Scene(b);
    float const p = FOD::PairProbability(a, b, 1000.0, 1, c.exposureB, 1, expected);
    if (c.high)
      EXPECT_GT(p, 0.8f);
    else
      EXPECT_EQ(p, 0.0f);
  }
}

}  // namespace

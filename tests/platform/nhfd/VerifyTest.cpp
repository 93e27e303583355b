// The kit's verification on drawn patches: faces bright, dim and with
// soft features pass; flat, inverted, eyeless, mouthless, noisy and
// half-face patches and bad sizes do not; a face is fitted in a widened
// patch at its own size and place.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nhfd/verify.h"

namespace {

using namespace nhfd;

struct Look {
  int skin, eye, mouth;  // sample levels
  bool eyes = true, hasMouth = true;
};

// A face patch of `side` samples: skin, two eyes and a mouth where an
// upright face has them.
std::vector<uint8_t> Patch(uint32_t side, Look const& l) {
  std::vector<uint8_t> p(side * side, uint8_t(l.skin));
  auto fill = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, int v) {
    for (uint32_t y = side * y0 / 100; y < side * y1 / 100; ++y)
      for (uint32_t x = side * x0 / 100; x < side * x1 / 100; ++x) p[y * side + x] = uint8_t(v);
  };
  if (l.eyes) fill(20, 35, 28, 42, l.eye), fill(65, 80, 28, 42, l.eye);
  if (l.hasMouth) fill(35, 65, 74, 84, l.mouth);
  return p;
}

TEST(NhfdVerify, FacesAndNotFaces) {
  struct Case {
    char const* what;
    uint32_t side;
    Look look;
    bool face;
  } const kCases[] = {
      {"bright face", 24, {180, 60, 90}, true},
      {"dim face (backlit)", 24, {40, 15, 22}, true},
      {"soft features", 64, {150, 120, 130}, true},
      {"smallest patch", 8, {180, 60, 90}, true},
      {"flat patch", 24, {128, 128, 128}, false},
      {"bright eyes and mouth", 24, {60, 180, 160}, false},
      {"no eyes", 24, {180, 60, 90, false, true}, false},
      {"no mouth", 24, {180, 60, 90, true, false}, false},
  };
  for (Case const& c : kCases) {
    std::vector<uint8_t> const p = Patch(c.side, c.look);
    uint32_t const score = VerifyPatch(p.data(), c.side, c.side);
    EXPECT_EQ(score != 0, c.face) << c.what << ": score " << score;
    EXPECT_LE(score, 1000u) << c.what;
  }
}

// Windows of a scene with one face (skin 190 from 5 % to 95 % of its side,
// eyes 50, mouth 80) at (40, 40) on a background of 100: a window on the
// whole face is one, windows half on the face and half beside it are not
// (the mouth's half taken for an eye, the background for the other eye).
TEST(NhfdVerify, HalfAFaceBesideTheBackgroundIsNone) {
  constexpr uint32_t kW = 160;
  struct Case {
    uint32_t face;
    int x, y, side;  // the window, from the face's corner
    bool isFace;
  } const kCases[] = {
      {48, 0, 0, 48, true},    {64, 0, 0, 64, true},    {48, 24, 26, 32, false},
      {48, -6, 26, 32, false}, {64, -12, 32, 48, false}, {64, 24, 32, 48, false},
  };
  for (Case const& c : kCases) {
    std::vector<uint8_t> scene(kW * kW, 100);
    auto fill = [&](double x0, double y0, double x1, double y1, uint8_t v) {
      for (uint32_t r = 40 + uint32_t(y0 * c.face); r < 40 + uint32_t(y1 * c.face); ++r)
        for (uint32_t q = 40 + uint32_t(x0 * c.face); q < 40 + uint32_t(x1 * c.face); ++q) scene[r * kW + q] = v;
    };
    fill(0.05, 0, 0.95, 1, 190), fill(0.15, 0.28, 0.40, 0.42, 50), fill(0.60, 0.28, 0.85, 0.42, 50);
    fill(0.30, 0.74, 0.70, 0.84, 80);
    uint8_t const* window = &scene[size_t(40 + c.y) * kW + size_t(40 + c.x)];
    EXPECT_EQ(VerifyPatch(window, uint32_t(c.side), kW) != 0, c.isFace)
        << "face " << c.face << ", window at " << c.x << "," << c.y << " of " << c.side;
  }
}

// A face drawn in a patch twice its candidate's side: the features' square
// at the face's size and place, and the outline's rows with it; a face
// taller than its features' square (forehead and chin beyond it) keeps its
// width and has its own height.
TEST(NhfdVerify, FitFindsTheFaceAtItsSizeAndPlace) {
  constexpr uint32_t kSide = 32;
  struct Case {
    uint32_t x, y, side;    // the features' square drawn in the patch, samples
    uint32_t above, below;  // skin beyond it
  } const kCases[] = {{8, 8, 16, 0, 0}, {10, 10, 12, 0, 0}, {5, 5, 22, 0, 0}, {9, 6, 16, 0, 0},
                      {4, 7, 20, 0, 0}, {8, 9, 16, 4, 2},   {6, 10, 18, 5, 3}};
  for (Case const& c : kCases) {
    std::vector<uint8_t> p(kSide * kSide, 100);
    std::vector<uint8_t> const f = Patch(c.side, {190, 50, 80});
    for (uint32_t y = 0; y < c.side; ++y)
      for (uint32_t x = 0; x < c.side; ++x) p[(c.y + y) * kSide + c.x + x] = f[y * c.side + x];
    for (uint32_t y = c.y - c.above; y < c.y + c.side + c.below; ++y)
      for (uint32_t x = c.x + c.side / 4; x < c.x + c.side * 3 / 4; ++x)
        if (y < c.y || y >= c.y + c.side) p[y * kSide + x] = 190;
    PatchFit fit;
    ASSERT_NE(FitPatch(p.data(), kSide, &fit), 0u) << "face at " << c.x << "," << c.y << " side " << c.side;
    // Within two samples on every edge; the outline within one.
    EXPECT_NEAR(int(fit.x), int(c.x), 2) << c.side;
    EXPECT_NEAR(int(fit.y), int(c.y), 2) << c.side;
    EXPECT_NEAR(int(fit.x + fit.side), int(c.x + c.side), 2) << c.side;
    EXPECT_NEAR(int(fit.y + fit.side), int(c.y + c.side), 2) << c.side;
    EXPECT_NEAR(int(fit.top), int(c.y - c.above), 1) << c.side;
    EXPECT_NEAR(int(fit.top + fit.height), int(c.y + c.side + c.below), 1) << c.side;
    // The search's band sums on the patch's table judge the box as the
    // direct sums over its window do.
    EXPECT_EQ(VerifyPatch(&p[fit.y * kSide + fit.x], fit.side, kSide), fit.score) << c.side;
  }
  std::vector<uint8_t> const flat(kSide * kSide, 128);
  PatchFit fit{1, 1, 1, 1, 1, 1};
  EXPECT_EQ(FitPatch(flat.data(), kSide, &fit), 0u);
  EXPECT_EQ(fit.side, 0u);
  EXPECT_EQ(FitPatch(nullptr, kSide, &fit), 0u);
  EXPECT_EQ(FitPatch(flat.data(), kSide, nullptr), 0u);
  EXPECT_EQ(FitPatch(flat.data(), 7, &fit), 0u);
  EXPECT_EQ(FitPatch(flat.data(), kMaxFitSide + 1, &fit), 0u);
}

TEST(NhfdVerify, NoisePatchesAndBadArguments) {
  uint32_t passed = 0;
  uint32_t seed = 12345;
  std::vector<uint8_t> p(32 * 32);
  for (int n = 0; n < 200; ++n) {
    for (uint8_t& v : p) seed = seed * 1103515245u + 12345u, v = uint8_t(seed >> 24);
    passed += VerifyPatch(p.data(), 32, 32) != 0;
  }
  EXPECT_LE(passed, 2u) << "noise patches taken for faces";
  // A face under sensor noise (+-8 levels) is still one.
  uint32_t noisyFaces = 0;
  for (int n = 0; n < 50; ++n) {
    std::vector<uint8_t> f = Patch(32, {150, 70, 95});
    for (uint8_t& v : f) seed = seed * 1103515245u + 12345u, v = uint8_t(int(v) + int(seed >> 28) - 8);
    noisyFaces += VerifyPatch(f.data(), 32, 32) != 0;
  }
  EXPECT_EQ(noisyFaces, 50u);

  std::vector<uint8_t> const face = Patch(24, {180, 60, 90});
  EXPECT_EQ(VerifyPatch(nullptr, 24, 24), 0u);
  EXPECT_EQ(VerifyPatch(face.data(), 7, 24), 0u);
  EXPECT_EQ(VerifyPatch(face.data(), 24, 23), 0u);
  EXPECT_EQ(VerifyPatch(face.data(), 257, 300), 0u);
  // A face in a wider buffer: the stride is honoured.
  std::vector<uint8_t> wide(24 * 40, 0);
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 24; ++x) wide[y * 40 + x] = face[y * 24 + x];
  EXPECT_EQ(VerifyPatch(wide.data(), 24, 40), VerifyPatch(face.data(), 24, 24));
}

}  // namespace

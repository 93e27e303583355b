// The kit's verification on drawn patches: faces bright, dim and with
// soft features pass; flat, inverted, eyeless, mouthless and noisy patches
// and bad sizes do not.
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

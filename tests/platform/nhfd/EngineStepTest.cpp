// The kit on the engine model's TME scan: a face moving across a textured
// map is found, verified on patches cut from the map and tracked under one
// identity with its box near the true one (a part of the face that TME
// also takes is not a second face); maps without a face give none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FaceMaps.h"
#include "fd_engine.h"
#include "nhfd/step.h"

namespace {

using namespace nhfd;
using M = isp::FdEngineModel;
constexpr uint32_t kW = 320, kH = 240;
Scale const kScale{kW, kH, 2 * kW, 2 * kH};

std::vector<uint8_t> Map(double x, double y, uint32_t size, uint32_t seed) { return FaceMap(kW, kH, x, y, size, seed); }

std::vector<uint8_t> Tme(std::vector<uint8_t> const& map) {
  uint32_t per[M::kScales];
  std::vector<M::Candidate> const c = M::Scan(map.data(), kW, kH, kW, 64, per);
  std::vector<uint8_t> r(8 + c.size() * 8);
  uint32_t const n = uint32_t(c.size());
  std::memcpy(r.data(), &n, 4);
  if (n != 0) std::memcpy(r.data() + 8, c.data(), c.size() * 8);
  return r;
}

// Patches cut from the map over each asked box (nearest sample, clamped to
// the map's edges), as NORM cuts them unrotated.
int64_t Clamp(int64_t v, uint32_t n) { return v < 0 ? 0 : v >= int64_t(n) ? int64_t(n) - 1 : v; }

struct MapPatches {
  std::vector<uint8_t> const* map;
  uint8_t patches[kMaxCandidates][kPatchSide * kPatchSide];
  uint32_t asked = 0;
  static int Ask(void* ctx, Candidate const* c, uint32_t n, uint32_t side, uint8_t const** out) {
    MapPatches* s = static_cast<MapPatches*>(ctx);
    s->asked += n;
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t v = 0; v < side; ++v)
        for (uint32_t u = 0; u < side; ++u) {
          // Work 1/256 pixel to map pixel: half the work image.
          int64_t const x = (int64_t(c[i].r.x) + int64_t(c[i].r.w) * (2 * u + 1) / (2 * side)) / 512;
          int64_t const y = (int64_t(c[i].r.y) + int64_t(c[i].r.h) * (2 * v + 1) / (2 * side)) / 512;
          s->patches[i][v * side + u] = (*s->map)[size_t(Clamp(y, kH)) * kW + size_t(Clamp(x, kW))];
        }
      out[i] = s->patches[i];
    }
    return 0;
  }
};

TEST(NhfdOnEngineScan, MovingFaceTrackedUnderOneIdentity) {
  Tracker t;
  TrackerInit(&t, 30, 8);
  MapPatches src;
  uint32_t id = 0, steps = 0, changes = 0;
  double errorSum = 0;
  uint32_t const size = 48;
  for (uint32_t step = 0; step < 90; ++step) {
    // 0.2 frame widths a second at 30 steps a second.
    double const x = 40 + step * 0.2 * kW / 30, y = 90;
    std::vector<uint8_t> const map = Map(x, y, size, 7 + step);
    std::vector<uint8_t> const rec = Tme(map);
    src.map = &map;
    StepCounts k{};
    ASSERT_EQ(Step(&t, rec.data(), uint32_t(rec.size()), kScale, {&src, &MapPatches::Ask, nullptr}, &k), 0);
    Track const* f = TrackerReported(&t, 0);
    if (step == 0) continue;
    ASSERT_NE(f, nullptr) << "step " << step;
    Track const* g = TrackerReported(&t, 1);
    EXPECT_EQ(g, nullptr) << "step " << step << ": a second face at map x " << (g ? g->r.x / 512 : 0);
    if (id != 0 && f->id != id) ++changes;
    id = f->id;
    // The box's centre against the true one, in frame widths.
    double const cx = (f->r.x + f->r.w / 2) / 512.0, cy = (f->r.y + f->r.h / 2) / 512.0;
    double const tx = x + size / 2.0, ty = y + size / 2.0;
    errorSum += std::hypot(cx - tx, cy - ty) / kW;
    ++steps;
  }
  double const mean = errorSum / steps;
  std::printf("kit on the TME scan: %u steps, identity changes %u, mean centre error %.2f %% of the width\n", steps,
              changes, 100 * mean);
  EXPECT_EQ(changes, 0u);
  EXPECT_LT(mean, 0.04);
  EXPECT_GE(src.asked, 89u) << "patches asked at every step";
}

TEST(NhfdOnEngineScan, NoFaceOnPlainBlocksAndBars) {
  Tracker t;
  TrackerInit(&t, 30, 8);
  MapPatches src;
  uint32_t candidates = 0;
  for (uint32_t step = 0; step < 30; ++step) {
    // Texture with a plain bright block and a block of dark and bright bars.
    std::vector<uint8_t> map = Map(0, 0, 0, 99 + step);
    for (uint32_t r = 60; r < 120; ++r)
      for (uint32_t c = 100; c < 160; ++c) map[r * kW + c] = 200;
    for (uint32_t r = 60; r < 160; ++r)
      for (uint32_t c = 180; c < 300; ++c) map[r * kW + c] = uint8_t((c / 8) % 2 ? 200 : 40);
    std::vector<uint8_t> const rec = Tme(map);
    src.map = &map;
    StepCounts k{};
    Step(&t, rec.data(), uint32_t(rec.size()), kScale, {&src, &MapPatches::Ask, nullptr}, &k);
    candidates += k.candidates;
    EXPECT_EQ(TrackerReported(&t, 0), nullptr) << "step " << step;
  }
  std::printf("faceless maps: %u TME candidates over 30 steps, no face\n", candidates);
}

struct Face {
  uint32_t x, y, size;
};

// Faces drawn over one textured map.
std::vector<uint8_t> Faces(std::vector<Face> const& faces, uint32_t seed) {
  std::vector<uint8_t> m = Map(0, 0, 0, seed);
  for (Face const& f : faces) {
    std::vector<uint8_t> const one = Map(f.x, f.y, f.size, seed);
    for (uint32_t r = f.y; r < f.y + f.size; ++r)
      for (uint32_t c = f.x; c < f.x + f.size; ++c) m[r * kW + c] = one[r * kW + c];
  }
  return m;
}

// Faces of several sizes, close to each other and at the map's edges: one
// track per face, its box within a few map pixels of the face's, and none
// on the background (neither on a box half on a face and half beside it,
// nor on a part of a face).
TEST(NhfdOnEngineScan, OneTrackPerFaceAtItsSize) {
  struct Case {
    char const* what;
    std::vector<Face> faces;
  } const kCases[] = {
      {"48, 64 and 32 apart", {{20, 30, 48}, {150, 100, 64}, {250, 40, 32}}},
      {"two 48s 8 apart and a 32 below", {{40, 60, 48}, {96, 60, 48}, {60, 124, 32}}},
      {"at the corners and the left edge", {{0, 0, 48}, {256, 176, 64}, {0, 150, 32}}},
      {"a 96 beside a 24", {{100, 60, 96}, {220, 100, 24}}},
  };
  constexpr double kEdge = 6;  // map pixels
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.what);
    Tracker t;
    TrackerInit(&t, 30, 8);
    MapPatches src;
    for (uint32_t step = 0; step < 6; ++step) {
      std::vector<uint8_t> const map = Faces(c.faces, 31 + step);
      std::vector<uint8_t> const rec = Tme(map);
      src.map = &map;
      ASSERT_EQ(Step(&t, rec.data(), uint32_t(rec.size()), kScale, {&src, &MapPatches::Ask, nullptr}, nullptr), 0);
    }
    std::vector<bool> matched(c.faces.size(), false);
    for (uint32_t i = 0; Track const* f = TrackerReported(&t, i); ++i) {
      double const x = f->r.x / 512.0, y = f->r.y / 512.0, side = f->r.w / 512.0;
      bool found = false;
      for (size_t j = 0; j < c.faces.size(); ++j) {
        Face const& g = c.faces[j];
        double const e = std::max({std::fabs(x - g.x), std::fabs(y - g.y), std::fabs(x + side - g.x - g.size),
                                   std::fabs(y + side - g.y - g.size)});
        if (e > kEdge) continue;
        EXPECT_FALSE(matched[j]) << "a second track on face " << j;
        matched[j] = found = true;
      }
      std::printf("  %s: track at %.1f %.1f side %.1f%s\n", c.what, x, y, side, found ? "" : " (no face)");
      EXPECT_TRUE(found) << "a track at " << x << " " << y << " side " << side << " on no face";
    }
    for (size_t j = 0; j < c.faces.size(); ++j) EXPECT_TRUE(matched[j]) << "face " << j << " not tracked at its box";
  }
}

}  // namespace

// The kit on the engine model's TME scan: a face moving across a textured
// map is found, verified on patches cut from the map and tracked under one
// identity with its box near the true one (a part of the face that TME
// also takes is not a second face); maps without a face give none.
#include <gtest/gtest.h>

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

// Patches cut from the map over each candidate's box (nearest sample), as
// NORM cuts them unrotated.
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
          s->patches[i][v * side + u] = (*s->map)[size_t(y) * kW + size_t(x)];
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

}  // namespace

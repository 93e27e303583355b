// The kit's face box against the face's own size and place: faces drawn as
// the world draws them (an upright ellipse three quarters as wide as it is
// tall, eyes, brows and mouth) on a 320 x 180 map, scanned by the engine
// model's TME and fitted on patches cut from the map; from the smallest
// face TME takes to one that fills most of the map's height, in the middle
// and against its edges. The box is as wide as the face and as tall, each
// edge near the true box's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fd_engine.h"
#include "nhfd/step.h"
#include "world.h"

namespace {

using namespace nhfd;
using M = isp::FdEngineModel;
constexpr uint32_t kW = 320, kH = 180;
Scale const kScale{kW, kH, kW, kH};

struct Face {
  double cx, cy, height;  // map pixels
};

// A grey textured map with the faces, each pixel the mean of 4 x 4 samples
// of the world's face reflectance (the map is an average of a larger
// picture), levels as the stream's maps show them (grey 109, skin 149).
std::vector<uint8_t> Render(std::vector<Face> const& faces, uint32_t seed) {
  std::vector<uint8_t> m(size_t(kW) * kH);
  world::Face wf;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      double sum = 0;
      bool onFace = false;
      for (uint32_t sy = 0; sy < 4; ++sy)
        for (uint32_t sx = 0; sx < 4; ++sx) {
          double level = 0.16;
          for (Face const& f : faces) {
            double const b = f.height / 2, a = b * world::kFaceAspect;
            world::Linear at;
            if (world::FaceReflectance(wf, (x + (sx + 0.5) / 4 - f.cx) / a, (y + (sy + 0.5) / 4 - f.cy) / b, &at))
              level = at.g, onFace = true;
          }
          sum += 272 * std::sqrt(level);
        }
      seed = seed * 1103515245u + 12345u;
      m[size_t(y) * kW + x] = uint8_t(std::lround(sum / 16) + (onFace ? 0 : int((seed >> 16) % 3) - 1));
    }
  return m;
}

std::vector<uint8_t> Tme(std::vector<uint8_t> const& map) {
  uint32_t per[M::kScales];
  std::vector<M::Candidate> const c = M::Scan(map.data(), kW, kH, kW, 64, per);
  std::vector<uint8_t> r(8 + c.size() * 8);
  uint32_t const n = uint32_t(c.size());
  std::memcpy(r.data(), &n, 4);
  if (n != 0) std::memcpy(r.data() + 8, c.data(), c.size() * 8);
  return r;
}

// Patches cut from the map over each asked box by nearest sample, clamped
// to the map's edges, as NORM cuts them unrotated.
struct MapPatches {
  std::vector<uint8_t> const* map;
  uint8_t patches[kMaxCandidates][kPatchSide * kPatchSide];
  static int Ask(void* ctx, Candidate const* c, uint32_t n, uint32_t side, uint8_t const** out) {
    MapPatches* s = static_cast<MapPatches*>(ctx);
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t v = 0; v < side; ++v)
        for (uint32_t u = 0; u < side; ++u) {
          int64_t const x = (int64_t(c[i].r.x) + int64_t(c[i].r.w) * (2 * u + 1) / (2 * side)) >> 8;
          int64_t const y = (int64_t(c[i].r.y) + int64_t(c[i].r.h) * (2 * v + 1) / (2 * side)) >> 8;
          s->patches[i][v * side + u] =
              (*s->map)[size_t(std::clamp<int64_t>(y, 0, kH - 1)) * kW + size_t(std::clamp<int64_t>(x, 0, kW - 1))];
        }
      out[i] = s->patches[i];
    }
    return 0;
  }
};

TEST(NhfdFaceSize, TheBoxFollowsTheFaceAtEverySizeAndPlace) {
  struct Case {
    char const* what;
    Face face;
  } const kCases[] = {
      {"20 high, the smallest TME takes", {160, 90, 20}},
      {"27 high", {100, 70, 27}},
      {"36 high (a fifth of the map)", {160, 81, 36}},
      {"36 high, other phase", {163, 84, 36}},
      {"45 high", {150, 95, 45}},
      {"54 high", {170, 90, 54}},
      {"72 high", {160, 90, 72}},
      {"90 high", {160, 90, 90}},
      {"120 high", {160, 90, 120}},
      {"36 high at the left edge", {14, 90, 36}},
      {"36 high at the top edge", {160, 19, 36}},
      {"54 high pressed into the bottom right corner", {299.75, 153, 54}},
      {"90 high at the right edge", {285, 90, 90}},
  };
  // Each edge within 8% of the face's height of its true box (a square box
  // between the ellipse's width and height would be 6-12% off on two edges).
  constexpr double kEdge = 0.08;
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.what);
    Face const& g = c.face;
    Tracker t;
    TrackerInit(&t, 30, 8);
    MapPatches src;
    for (uint32_t step = 0; step < 3; ++step) {
      std::vector<uint8_t> const map = Render({g}, 17 + step);
      std::vector<uint8_t> const rec = Tme(map);
      src.map = &map;
      ASSERT_EQ(Step(&t, rec.data(), uint32_t(rec.size()), kScale, {&src, &MapPatches::Ask, nullptr}, nullptr), 0);
    }
    Track const* f = TrackerReported(&t, 0);
    ASSERT_NE(f, nullptr) << "no face";
    EXPECT_EQ(TrackerReported(&t, 1), nullptr) << "a second face";
    double const x = f->r.x / 256.0, y = f->r.y / 256.0, w = f->r.w / 256.0, h = f->r.h / 256.0;
    double const hw = g.height / 2 * world::kFaceAspect, hh = g.height / 2;
    double const e = std::max({std::fabs(x - (g.cx - hw)), std::fabs(y - (g.cy - hh)), std::fabs(x + w - (g.cx + hw)),
                               std::fabs(y + h - (g.cy + hh))}) /
                     g.height;
    std::printf("  %-36s box %6.1f %6.1f %5.1f x %5.1f (true %6.1f %6.1f %5.1f x %5.1f): edges within %4.1f%%\n",
                c.what, x, y, w, h, g.cx - hw, g.cy - hh, 2 * hw, 2 * hh, 100 * e);
    EXPECT_LT(e, kEdge) << "of the face's height";
  }
}

}  // namespace

// Faces in the world: a render draws each face where its box says it is at
// the frame's time, rolled and moved, with its dark eyes, brows and mouth on
// lighter skin; the boxes a test reads are the faces' true places.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "world.h"

namespace {

constexpr uint32_t kW = 320, kH = 240;

struct Render {
  std::vector<uint16_t> px;
  double background;
  uint16_t at(double x, double y) const { return px[size_t(y) * kW + size_t(x)]; }
};

// A monochrome render without noise of `scene` at virtual time `t` (the
// exposure's middle).
Render Draw(world::Scene const& scene, double t) {
  world::RawRequest rq;
  rq.width = kW, rq.height = kH;
  rq.exposureSeconds = 0.002;
  rq.frameStartSeconds = t - rq.exposureSeconds / 2;
  rq.noise = false;
  rq.monochrome = true;
  rq.blackLevel = 0;
  rq.bitDepth = 14;
  world::Illuminant const light{5000, 400};
  Render r;
  r.px.resize(size_t(kW) * kH);
  world::RenderRaw(scene, light, rq, r.px.data(), kW * 2);
  r.background = world::ExpectedDn(scene.reflectance, light, rq);
  return r;
}

// The rendered face's extent (pixels unlike the background) against its box
// turned by its roll, and its features where the roll puts them.
TEST(WorldFaces, AFaceLiesInItsBoxAtItsTimeRolledAndMoved) {
  struct Case {
    char const* what;
    double height, u, v, roll, uPerSecond, vPerSecond, t;
  } const cases[] = {
      {"still, upright", 0.3, 0.5, 0.5, 0, 0, 0, 0},
      {"small, off centre", 0.15, 0.25, 0.3, 0, 0, 0, 0},
      {"rolled a quarter turn", 0.3, 0.5, 0.5, M_PI / 2, 0, 0, 0},
      {"rolled 30 degrees", 0.25, 0.6, 0.45, M_PI / 6, 0, 0, 0},
      {"moving, 2 s on", 0.2, 0.3, 0.5, 0, 0.2, -0.05, 2},
  };
  for (Case const& c : cases) {
    world::Scene scene;
    scene.faces[0] = {c.height, c.u, c.v, c.uPerSecond, c.vPerSecond, c.roll, 0.3};
    world::FaceBox box;
    ASSERT_TRUE(world::FaceAt(scene, 0, c.t, double(kW) / kH, &box)) << c.what;
    Render const r = Draw(scene, c.t);
    double x0 = kW, y0 = kH, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        if (std::fabs(r.at(x, y) - r.background) > 0.1 * r.background)
          x0 = std::min<double>(x0, x), y0 = std::min<double>(y0, y), x1 = std::max<double>(x1, x + 1),
          y1 = std::max<double>(y1, y + 1);
    // The box's centre and the rolled ellipse's half extents, in pixels.
    double const cx = (box.u0 + box.u1) / 2 * kW, cy = (box.v0 + box.v1) / 2 * kH;
    double const a = (box.u1 - box.u0) / 2 * kW, b = (box.v1 - box.v0) / 2 * kH;
    EXPECT_NEAR(cx, c.u * kW + c.uPerSecond * c.t * kW, 1e-9) << c.what;
    EXPECT_NEAR(b, c.height * kH / 2, 1e-9) << c.what;
    EXPECT_NEAR(a, b * world::kFaceAspect, 1e-9) << c.what;
    double const co = std::cos(c.roll), si = std::sin(c.roll);
    double const hx = std::sqrt(a * a * co * co + b * b * si * si), hy = std::sqrt(a * a * si * si + b * b * co * co);
    EXPECT_NEAR(x0, cx - hx, 1.5) << c.what;
    EXPECT_NEAR(x1, cx + hx, 1.5) << c.what;
    EXPECT_NEAR(y0, cy - hy, 1.5) << c.what;
    EXPECT_NEAR(y1, cy + hy, 1.5) << c.what;
    // A point (s, t) of the face's own frame on the rendered frame.
    auto seen = [&](double s, double t) {
      double const p = s * a, q = t * b;
      return r.at(cx + p * co - q * si, cy + p * si + q * co);
    };
    double const skin = seen(0, 0.2);
    EXPECT_GT(skin, 1.5 * r.background) << c.what;
    for (double side : {-1.0, 1.0}) {
      EXPECT_NEAR(seen(side * 0.45, -0.2), world::kEyeShare * skin, 0.02 * skin) << c.what << " eye";
      EXPECT_NEAR(seen(side * 0.45, -0.45), world::kBrowShare * skin, 0.02 * skin) << c.what << " brow";
    }
    EXPECT_NEAR(seen(0, 0.55), world::kMouthShare * skin, 0.02 * skin) << c.what << " mouth";
    EXPECT_NEAR(seen(0, -0.2), skin, 0.02 * skin) << c.what << " bridge";
  }
}

// Several faces: each in its own box, the later drawn over the earlier where
// they meet; a face whose numbers are unusable, or an index past the table,
// has no box and draws nothing.
TEST(WorldFaces, SeveralFacesAndFacesThatAreNot) {
  world::Scene scene = world::FacesScene();
  Render const r = Draw(scene, 0);
  unsigned faces = 0;
  for (unsigned i = 0; i < world::kMaxFaces; ++i) {
    world::FaceBox box;
    if (!world::FaceAt(scene, i, 0, double(kW) / kH, &box)) continue;
    ++faces;
    double const cx = (box.u0 + box.u1) / 2 * kW, cy = (box.v0 + box.v1) / 2 * kH;
    EXPECT_GT(r.at(cx, cy + 0.2 * (box.v1 - box.v0) / 2 * kH), 1.5 * r.background) << i;
  }
  EXPECT_EQ(faces, 3u);
  {  // the render's wall time with and without the faces (a figure, not a gate)
    world::RawRequest rq;
    rq.width = 1280, rq.height = 960, rq.exposureSeconds = 0.002;
    std::vector<uint16_t> px(size_t(rq.width) * rq.height);
    double ms[2];
    world::RenderRaw(world::Scene{}, world::Illuminant{}, rq, px.data(), rq.width * 2);  // tables made
    for (int with = 0; with < 2; ++with) {
      auto const t0 = std::chrono::steady_clock::now();
      world::RenderRaw(with ? scene : world::Scene{}, world::Illuminant{}, rq, px.data(), rq.width * 2);
      ms[with] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    std::printf("render of 1280 x 960: %.2f ms wall with three faces, %.2f ms without\n", ms[1], ms[0]);
  }

  world::Scene odd;
  odd.faces[0] = {0.3, 0.5, 0.5, 0, 0, NAN, 0.3};
  odd.faces[1] = {-0.2, 0.5, 0.5, 0, 0, 0, 0.3};
  odd.faces[2] = {0.3, INFINITY, 0.5, 0, 0, 0, 0.3};
  world::FaceBox box;
  for (unsigned i = 0; i < 3; ++i) EXPECT_FALSE(world::FaceAt(odd, i, 0, 1.0, &box)) << i;
  EXPECT_FALSE(world::FaceAt(scene, world::kMaxFaces, 0, 1.0, &box));
  EXPECT_FALSE(world::FaceAt(scene, 0, 0, 0.0, &box));
  Render const blank = Draw(odd, 0);
  for (uint16_t p : blank.px) ASSERT_NEAR(p, blank.background, 1);

  // Two faces on one spot: the second's eyes show, not the first's skin.
  world::Scene two;
  two.faces[0] = {0.3, 0.5, 0.5, 0, 0, 0, 0.3};
  two.faces[1] = {0.3, 0.5, 0.5, 0, 0, M_PI, 0.3};  // upside down: its eyes below the centre
  Render const both = Draw(two, 0);
  double const b = 0.3 * kH / 2, a = b * world::kFaceAspect;
  EXPECT_LT(both.at(kW / 2 + 0.45 * a, kH / 2 + 0.2 * b), 0.5 * both.background);
}

}  // namespace

// The infrared camera's world: ambient infrared plus the flood illuminator,
// which falls with distance and lights only monochrome renders while it is
// on; faces at their distance over the scene, with glasses or a hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "world.h"

namespace {

constexpr uint32_t kW = 160, kH = 120;

struct Frame {
  std::vector<uint16_t> px = std::vector<uint16_t>(size_t(kW) * kH);
  // The mean less the black level over a rectangle of fractions.
  double Mean(double u0, double v0, double u1, double v1) const {
    double sum = 0;
    int n = 0;
    for (uint32_t y = uint32_t(v0 * kH); y < uint32_t(v1 * kH); ++y)
      for (uint32_t x = uint32_t(u0 * kW); x < uint32_t(u1 * kW); ++x, ++n) sum += px[size_t(y) * kW + x];
    return n ? sum / n - 64 : 0;
  }
};

// Fine steps (14 bits, gain 4) so that levels compare to a fraction of 1 %.
world::RawRequest Request(bool monochrome = true, double exposureSeconds = 0.0005) {
  world::RawRequest rq;
  rq.width = kW, rq.height = kH;
  rq.exposureSeconds = exposureSeconds;
  rq.bitDepth = 14;
  rq.analogGain = 4;
  rq.noise = false;
  rq.monochrome = monochrome;
  return rq;
}

Frame Render(world::Scene const& s, double ambientLux, world::RawRequest const& rq = Request()) {
  Frame f;
  world::Illuminant light;
  light.lux = ambientLux;
  world::RenderRaw(s, light, rq, f.px.data(), kW * 2);
  return f;
}

world::Scene FaceScene(double distanceMm) {
  world::Scene s;
  s.reflectance = 0.2;
  s.infraredFaceCount = 1;
  s.infraredFaces[0] = {0.3, 0.2, 0.7, 0.8, distanceMm, 0.45, false, false};
  s.flood = {true, 40, 1500};
  return s;
}

TEST(InfraredScene, FloodFallsWithDistanceAndLightsOnlyInfraredRendersWhileOn) {
  // The face's level over the ambient one is the flood's share: it falls
  // as 1 / Z^2, and the background at 1.5 m gets the flood's share there.
  double const ambient = 50;
  double share[2];
  double const distances[2] = {300, 600};
  for (int i = 0; i < 2; ++i) {
    world::Scene s = FaceScene(distances[i]);
    double const lit = Render(s, ambient).Mean(0.35, 0.3, 0.65, 0.7);
    s.flood.lit = false;
    double const unlit = Render(s, ambient).Mean(0.35, 0.3, 0.65, 0.7);
    EXPECT_GT(unlit, 0);
    share[i] = (lit - unlit) / unlit;
    EXPECT_NEAR(share[i], world::InfraredIrradiance(FaceScene(distances[i]), ambient, distances[i]) / ambient - 1,
                0.02 * share[i]);
  }
  EXPECT_NEAR(share[0] / share[1], 4.0, 0.05);
  world::Scene s = FaceScene(300);
  double const back = Render(s, ambient, Request(true, 0.004)).Mean(0, 0, 0.2, 1);
  s.flood.lit = false;
  double const backUnlit = Render(s, ambient, Request(true, 0.004)).Mean(0, 0, 0.2, 1);
  EXPECT_NEAR(back / backUnlit, 1 + 40 / (1.5 * 1.5) / ambient, 0.02);
  // A colour render does not see the flood (nor is the face drawn).
  s.flood.lit = true;
  Frame const colour = Render(s, ambient, Request(false));
  s.flood.lit = false;
  EXPECT_NEAR(colour.Mean(0.35, 0.3, 0.65, 0.7), Render(s, ambient, Request(false)).Mean(0.35, 0.3, 0.65, 0.7), 0.5);
  // With no ambient light the flood alone lights the face.
  s.flood.lit = true;
  EXPECT_GT(Render(s, 0).Mean(0.35, 0.3, 0.65, 0.7), 20);
  s.flood.lit = false;
  EXPECT_LT(Render(s, 0).Mean(0.35, 0.3, 0.65, 0.7), 0.5);
}

TEST(InfraredScene, GlassesAndAHandAndTheNearerFace) {
  world::Scene s = FaceScene(400);
  // Glasses: the lenses' band glints far above the skin; the cheeks do not.
  s.infraredFaces[0].glasses = true;
  Frame f = Render(s, 2);
  double const skin = f.Mean(0.38, 0.55, 0.62, 0.65);
  double const lens = f.Mean(0.3 + 0.4 * 0.27, 0.2 + 0.6 * 0.33, 0.3 + 0.4 * 0.33, 0.2 + 0.6 * 0.37);
  EXPECT_GT(lens, 5 * skin);
  // A hand, nearer, over the lower half: more flood there than on the skin.
  s.infraredFaces[0].glasses = false;
  s.infraredFaces[0].hand = true;
  f = Render(s, 2);
  EXPECT_GT(f.Mean(0.35, 0.6, 0.65, 0.75), 1.5 * f.Mean(0.35, 0.25, 0.65, 0.4));
  world::InfraredPoint const p = world::InfraredSeen(s, 0.5, 0.7);
  EXPECT_TRUE(p.face);
  EXPECT_DOUBLE_EQ(p.distanceMm, 240);
  // Two faces overlapping: the nearer is seen; outside both, the background.
  s.infraredFaces[0].hand = false;
  s.infraredFaceCount = 2;
  s.infraredFaces[1] = {0.5, 0.2, 0.9, 0.8, 250, 0.3, false, false};
  EXPECT_DOUBLE_EQ(world::InfraredSeen(s, 0.6, 0.5).distanceMm, 250);
  EXPECT_DOUBLE_EQ(world::InfraredSeen(s, 0.4, 0.5).distanceMm, 400);
  world::InfraredPoint const b = world::InfraredSeen(s, 0.1, 0.1);
  EXPECT_FALSE(b.face);
  EXPECT_DOUBLE_EQ(b.distanceMm, 1500);
  // Degenerate faces and a count past the table are ignored.
  s.infraredFaces[0] = {0.7, 0.2, 0.3, 0.8, 400, 0.45, false, false};
  s.infraredFaces[1].distanceMm = 0;
  s.infraredFaceCount = 99;
  EXPECT_FALSE(world::InfraredSeen(s, 0.6, 0.5).face);
  Render(s, 2);  // no out-of-range read
}

}  // namespace

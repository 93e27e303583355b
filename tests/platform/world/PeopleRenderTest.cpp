// People in a scene: upright figures in their true boxes, drawn over the
// scene in their reflectance (a later one over an earlier), in every render.
#include <gtest/gtest.h>

#include <vector>

#include "world.h"

namespace {

TEST(WorldPeople, AFigureFillsItsBoxAsAHeadTrunkAndLegs) {
  struct Case {
    double s, t;
    bool on;
  } const cases[] = {
      {0.5, 0.12, true},   {0.3, 0.05, false},  // head, beside it
      {0.02, 0.3, true},   {0.98, 0.6, true},   // shoulders to the box's edges
      {0.2, 0.9, true},    {0.5, 0.9, false},   // a leg, between the legs
      {0.95, 0.9, false},  {0.5, 1.0, false},   // outside the legs, below the box
  };
  for (Case const& c : cases) EXPECT_EQ(world::OnFigure(c.s, c.t), c.on) << c.s << ", " << c.t;
}

TEST(WorldPeople, RendersShowThemOnAGreyCard) {
  world::Scene scene;
  scene.reflectance = 0.5;
  scene.people[0] = {0.25, 0.25, 0.25, 0.5, 0.04};
  scene.people[1] = {0.3, 0.3, 0.25, 0.5, 0.3};  // over the first
  scene.peopleCount = 2;
  world::RawRequest rq;
  rq.width = 64, rq.height = 48, rq.monochrome = true, rq.noise = false, rq.exposureSeconds = 0.001;
  std::vector<uint16_t> px(64 * 48);
  world::RenderRaw(scene, world::Illuminant{}, rq, px.data(), 64 * 2);
  auto at = [&](double u, double v) { return px[uint32_t(v * 48) * 64 + uint32_t(u * 64)]; };
  uint16_t const card = at(0.9, 0.9), dark = at(0.27, 0.55), light = at(0.45, 0.55);
  EXPECT_LT(dark, card);    // the first figure's trunk, outside the second
  EXPECT_LT(light, card);   // the second figure's trunk, over the first
  EXPECT_GT(light, dark);
  EXPECT_EQ(at(0.05, 0.05), card);
  scene.peopleCount = 0;
  std::vector<uint16_t> none(64 * 48);
  world::RenderRaw(scene, world::Illuminant{}, rq, none.data(), 64 * 2);
  EXPECT_EQ(none[uint32_t(0.55 * 48) * 64 + uint32_t(0.27 * 64)], card);
}

}  // namespace

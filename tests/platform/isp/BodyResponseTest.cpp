// The body detector's response job as the ISP model writes it: only a job
// whose coefficients carry a body model's map layout, the bytes a test
// set, and by default the maps of the captured scene's people (or of the
// people a test names): each person's root byte at the level, filter and
// cell whose box fits it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "isp_body_response.h"

namespace {

// A 64 x 48 image, 3 levels, 2 filters (anchors -1 and -0.5 cells across),
// a 3 x 4 cell root; level 1 (8 pixels a cell) has its root map at 0 and
// its part map at 100, both 2 bytes a cell and 12 a row.
std::vector<uint8_t> Layout() {
  std::vector<uint32_t> w(256, 0);
  auto f = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
  };
  uint32_t const head[] = {0x524D5044, 1, 3, 2, 2, 1, 3, 4, 64, 48, 4096};
  std::memcpy(w.data(), head, sizeof head);
  w[16] = f(-1), w[17] = f(-1), w[18] = f(-0.5f), w[19] = f(-1);
  for (uint32_t L = 0; L < 3; ++L) {
    uint32_t* l = &w[48 + 12 * L];
    l[0] = f(4.0f * float(1u << L)), l[1] = 6, l[2] = 3;
    l[3] = 1000 * L, l[4] = 2, l[5] = 12, l[6] = 1000 * L + 100, l[7] = 2, l[8] = 12;
  }
  std::vector<uint8_t> b(1024);
  std::memcpy(b.data(), w.data(), 1024);
  return b;
}

struct Job {
  std::vector<uint8_t> coef = Layout(), out = std::vector<uint8_t>(64 * 64, 0xEE);
  isp::vision::Plane Coef() { return {coef.data(), 1024, 1, 1024}; }
  isp::vision::Plane Out() { return {out.data(), 64, 64, 64}; }
};

world::Person At(double x, double y) { return {x / 64, y / 48, 24.0 / 64, 32.0 / 48}; }

TEST(BodyResponseModel, WritesOnlyJobsWithABodyLayout) {
  isp::BodyResponse model;
  Job j;
  j.coef[0] ^= 1;  // not the magic
  EXPECT_FALSE(model.Write(j.Coef(), j.Out()));
  EXPECT_EQ(j.out[0], 0xEE);
  isp::vision::Plane shortCoef{j.coef.data(), 512, 1, 512};
  j.coef = Layout();
  EXPECT_FALSE(model.Write(shortCoef, j.Out()));  // the layout cut short
  EXPECT_EQ(model.Written(), 0u);
  model.SetBytes({1, 2, 3});
  ASSERT_TRUE(model.Write(j.Coef(), j.Out()));
  EXPECT_EQ(j.out[2], 3);
  EXPECT_EQ(j.out[3], 0);  // the rest zeroed
  EXPECT_EQ(j.out[4095], 0);
  EXPECT_EQ(model.Written(), 1u);
}

TEST(BodyResponseModel, PlacesTheCapturedScenesPeople) {
  isp::BodyResponse model;
  world::Scene scene;
  // Level 1 fits 24 x 32 pixels; at x = 16 filter 0 fits exactly (cell 2),
  // at x = 28 filter 1 (cell 3); both on cell row 1.
  scene.people[0] = At(16, 8), scene.people[1] = At(28, 8);
  scene.peopleCount = 2;
  model.Captured(scene);
  Job j;
  ASSERT_TRUE(model.Write(j.Coef(), j.Out()));
  std::vector<uint32_t> set;
  for (uint32_t i = 0; i < j.out.size(); ++i)
    if (j.out[i] != 0) set.push_back(i);
  EXPECT_EQ(set, (std::vector<uint32_t>{1000 + 12 + 4, 1000 + 12 + 6 + 1, 1100 + 12 + 4, 1100 + 12 + 6 + 1}));
  EXPECT_EQ(j.out[1016], 200);
  EXPECT_EQ(j.out[1116], 80);
  // People a test names replace the scene's until it gives them back.
  model.SetPeople(std::vector<world::Person>{At(16, 8)});
  Job k;
  ASSERT_TRUE(model.Write(k.Coef(), k.Out()));
  EXPECT_EQ(k.out[1019], 0);
  model.SetPeople(std::nullopt);
  Job l;
  ASSERT_TRUE(model.Write(l.Coef(), l.Out()));
  EXPECT_EQ(l.out[1019], 200);
}

}  // namespace

// The kit's tracker on sequences of candidates: identities kept across
// steps, smoothing, confirmation, faces lost and found, the face cap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "nhfd/track.h"

namespace {

using namespace nhfd;

Candidate C(int x, int y, int side, uint32_t score = 800) { return {{x * 256, y * 256, side * 256, side * 256}, score, 0}; }

std::vector<uint32_t> Ids(Tracker const& t) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; Track const* k = TrackerReported(&t, i); ++i) ids.push_back(k->id);
  return ids;
}

TEST(NhfdTrack, OverlapOfRectangles) {
  struct Case {
    Rect a, b;
    uint32_t percent;
  } const kCases[] = {
      {{0, 0, 2560, 2560}, {0, 0, 2560, 2560}, 100},
      {{0, 0, 2560, 2560}, {1280, 0, 2560, 2560}, 33},  // half over: 1/3 of the union
      {{0, 0, 2560, 2560}, {2560, 0, 2560, 2560}, 0},   // touching
      {{0, 0, 0, 2560}, {0, 0, 2560, 2560}, 0},         // empty
      {{-2560, -2560, 5120, 5120}, {0, 0, 2560, 2560}, 25},
  };
  for (Case const& c : kCases) EXPECT_EQ(OverlapPercent(c.a, c.b), c.percent) << c.a.x << " " << c.b.x;
}

// A still face: reported from its second sighting, with one identity, at
// its place.
TEST(NhfdTrack, AStillFaceIsConfirmedAndKeepsItsIdentity) {
  Tracker t;
  TrackerInit(&t, 50, 10);
  Candidate const c = C(100, 80, 60);
  TrackerUpdate(&t, &c, 1);
  EXPECT_TRUE(Ids(t).empty());
  for (int i = 0; i < 10; ++i) TrackerUpdate(&t, &c, 1);
  ASSERT_EQ(Ids(t), std::vector<uint32_t>{1});
  Track const* k = TrackerReported(&t, 0);
  EXPECT_EQ(k->r.x, 100 * 256);
  EXPECT_EQ(k->r.w, 60 * 256);
  EXPECT_EQ(k->hits, 11u);
}

// A face moving 2 pixels a step for 90 steps: one identity; with smoothing
// 50 it trails by one step's motion, with 0 not at all.
TEST(NhfdTrack, AMovingFaceKeepsOneIdentityAndTrailsByItsSmoothing) {
  for (uint32_t smoothing : {0u, 50u, 80u}) {
    Tracker t;
    TrackerInit(&t, smoothing, 10);
    for (int i = 0; i < 90; ++i) {
      Candidate const c = C(50 + 2 * i, 60, 40);
      TrackerUpdate(&t, &c, 1);
    }
    ASSERT_EQ(Ids(t), std::vector<uint32_t>{1}) << smoothing;
    double const lag = (50.0 + 2 * 89) - TrackerReported(&t, 0)->r.x / 256.0;
    double const expected = 2.0 * smoothing / (100.0 - smoothing);
    EXPECT_NEAR(lag, expected, 0.1) << smoothing;
  }
}

// Faces missed for up to three steps keep their identity; longer, they are
// dropped and come back as new faces. A far jump is another face.
TEST(NhfdTrack, LostAndFoundFaces) {
  struct Case {
    char const* name;
    int gap;       // steps without the face
    int dx;        // where it comes back, in pixels
    uint32_t id;   // the identity reported after two more sightings
  } const kCases[] = {
      {"no gap", 0, 0, 1},
      {"three steps gone", 3, 0, 1},
      {"four steps gone", 4, 0, 2},
      {"back far away", 0, 200, 2},
  };
  for (Case const& c : kCases) {
    Tracker t;
    TrackerInit(&t, 50, 10);
    Candidate const a = C(100, 100, 50);
    for (int i = 0; i < 3; ++i) TrackerUpdate(&t, &a, 1);
    for (int i = 0; i < c.gap; ++i) TrackerUpdate(&t, nullptr, 0);
    Candidate const b = C(100 + c.dx, 100, 50);
    for (int i = 0; i < 2; ++i) TrackerUpdate(&t, &b, 1);
    std::vector<uint32_t> const ids = Ids(t);
    ASSERT_FALSE(ids.empty()) << c.name;
    EXPECT_EQ(ids.back(), c.id) << c.name;
  }
}

// Three faces keep three identities whatever the order of their
// candidates; a cap of two keeps the two best-scored new ones.
TEST(NhfdTrack, SeveralFacesAndTheCap) {
  Tracker t;
  TrackerInit(&t, 50, 10);
  Candidate three[3] = {C(10, 10, 40), C(200, 10, 60), C(100, 150, 80)};
  TrackerUpdate(&t, three, 3);
  std::swap(three[0], three[2]);
  TrackerUpdate(&t, three, 3);
  EXPECT_EQ(Ids(t), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(TrackerReported(&t, 2)->r.x, 100 * 256);

  Tracker capped;
  TrackerInit(&capped, 50, 2);
  Candidate scored[3] = {C(10, 10, 40, 300), C(200, 10, 60, 900), C(100, 150, 80, 600)};
  for (int i = 0; i < 2; ++i) TrackerUpdate(&capped, scored, 3);
  ASSERT_EQ(Ids(capped).size(), 2u);
  EXPECT_EQ(TrackerReported(&capped, 0)->r.x, 200 * 256);
  EXPECT_EQ(TrackerReported(&capped, 1)->r.x, 100 * 256);
}

}  // namespace

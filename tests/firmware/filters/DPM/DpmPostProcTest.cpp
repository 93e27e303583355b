// The body detector's post-processing as pure functions on response maps:
// model choice, the stored models' layouts, suppression, two people,
// recovery of a lost person and its limit, smoothing and the inner box.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DpmScene.h"
#include "filters/DPM/DpmPostProc.h"

namespace {

using namespace dpm;
using dpmtest::Person;

// Builds a configuration by model number, feeds it hand-made input and checks what comes back. The
// first tests call model choice, layout checks and suppression directly; the later ones go through
// Track, which keeps one configuration, one state and one response buffer across frames. Place
// draws people into that buffer, dpmPostProcessing turns it into candidates, and the state it
// leaves behind shapes the next frame. Frame order therefore matters within a Track, and tests
// needing a clean history make a new one.
TEST(BodyDetectorModel, ChoiceByGravityAndHeight) {
  struct Case {
    bool known;
    float x, y;
    u32 orientation;
    bool wide;
    u32 model;
  };
  // The model is the orientation index plus 4 when wide: gravity along -y gives 1, so the first
  // row expects 1 + 4 = 5. Sideways gravity gives 0 or 2, and either the sign of x or the
  // orientation flag swaps them. On a tie of |x| and |y| the vertical reading wins.
  Case const cases[] = {
      {true, 0.0f, -9.8f, 0, true, 5},   // 288 lines, gravity along -y
      {false, 5.0f, 0.0f, 1, false, 0},  // no motion reading
      {false, 5.0f, 0.0f, 1, true, 4},
      {true, 3.0f, 3.0f, 0, false, 3},   // |x| = |y|: vertical, y >= 0
      {true, 3.0f, -3.0f, 0, false, 1},
      {true, 0.0f, 0.0f, 0, false, 3},
      {true, 9.8f, 1.0f, 1, false, 0},   // along +x, orientation 1
      {true, 9.8f, 1.0f, 0, false, 2},
      {true, -9.8f, 1.0f, 0, false, 0},
      {true, -9.8f, 1.0f, 1, true, 6},
  };
  for (Case const& c : cases)
    EXPECT_EQ(ModelIndex(OrientationIndex(c.known, c.x, c.y, c.orientation), c.wide), c.model)
        << c.x << ", " << c.y << " o " << c.orientation << (c.wide ? " wide" : "");
}

TEST(BodyDetectorModel, StoredModelsFitAndDamagedOnesAreRefused) {
  auto cfg = std::make_unique<DPMPostProcCfgType>();
  for (u32 m = 0; m < kModels; ++m) {
    ModelConfigurationBuild(m, cfg.get());
    EXPECT_TRUE(ConfigurationFits(*cfg, kResponseBytes)) << "model " << m;
    EXPECT_EQ(cfg->levelCount, m < 4 ? 7u : 6u);
    EXPECT_NEAR(cfg->levelScale[cfg->levelCount - 1], m < 4 ? 32.0f : 25.3984f, 1e-3);
  }
  struct Damage {
    char const* name;
    void (*apply)(DPMPostProcCfgType&);
  };
  Damage const damages[] = {
      {"41 levels", [](DPMPostProcCfgType& c) { c.levelCount = 41; }},
      {"no part group", [](DPMPostProcCfgType& c) { c.partGroupSize = 0; }},
      {"17 filters", [](DPMPostProcCfgType& c) { c.filterCount = 17; }},
      {"root map past the buffer", [](DPMPostProcCfgType& c) { c.rootLayout[3].offset = kResponseBytes - 10; }},
      {"inner template wider than the root", [](DPMPostProcCfgType& c) { c.innerWidth = 2 * c.rootWidth + 1; }},
  };
  // Every byte is above the 200 that Place uses for a clear person, so a count of 0 below comes
  // from the refusal and not from empty maps.
  std::vector<u8> response(kResponseBytes, 0xFF);
  auto state = std::make_unique<DPMStateType>();
  std::vector<sCandidate> c(kMaxCandidates);
  std::vector<u16> lists(2 * kMaxCandidates);
  for (Damage const& d : damages) {
    // Rebuilt on each pass because the damage is done in place; otherwise one case's fault would
    // still be there to refuse the next.
    ModelConfigurationBuild(0, cfg.get());
    d.apply(*cfg);
    EXPECT_FALSE(ConfigurationFits(*cfg, kResponseBytes)) << d.name;
    EXPECT_EQ(dpmPostProcessing(*cfg, state.get(), response.data(), kResponseBytes, c.data(),
                                reinterpret_cast<u16(*)[kMaxCandidates]>(lists.data())),
              0u)
        << d.name;
  }
}

sCandidate Box(float x, float y, float w, float h, float score) {
  sCandidate c{};
  c.x = x, c.y = y, c.width = w, c.height = h, c.score = score;
  return c;
}

TEST(BodyDetectorSuppression, OverlapsAndOrder) {
  auto cfg = std::make_unique<DPMPostProcCfgType>();
  ModelConfigurationBuild(0, cfg.get());
  u16 lists[2][kMaxCandidates];
  struct Case {
    char const* name;
    float containment;
    std::vector<sCandidate> in;
    std::vector<float> keptScores;
  };
  // Edges are inclusive: a box from 0 with width 10 reaches column 10 and meets one starting at
  // 10, but not one starting at 11. In the last case the small box covers only 900 of the big
  // one's 10,000 pixels, yet the big one goes, so overlap is not measured against the larger area.
  std::vector<Case> const cases = {
      {"one candidate as is", 0.7f, {Box(5, 5, 10, 10, -0.2f)}, {-0.2f}},
      {"identical boxes: the better", 0.7f, {Box(5, 5, 10, 10, 0.5f), Box(5, 5, 10, 10, 1.5f)}, {1.5f}},
      {"touching boxes share a column", 0.1f, {Box(0, 0, 10, 10, 1.0f), Box(10, 0, 10, 10, 2.0f)}, {2.0f}},
      {"a column apart", 0.1f, {Box(0, 0, 10, 10, 1.0f), Box(11, 0, 10, 10, 2.0f)}, {2.0f, 1.0f}},
      {"inside a bigger box", 0.7f, {Box(0, 0, 100, 100, 1.0f), Box(20, 20, 30, 30, 3.0f), Box(200, 0, 9, 9, 2.0f)},
       {3.0f, 2.0f}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    cfg->containmentThreshold = c.containment;
    // Suppression works in place, leaving the survivors at the front with the best score first, so
    // each case runs on a copy.
    std::vector<sCandidate> v = c.in;
    u32 const n = nmsMergeBBox(*cfg, (u32)v.size(), v.data(), lists);
    ASSERT_EQ(n, c.keptScores.size());
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(v[i].score, c.keptScores[i]);
  }
}

// Frames through one channel's state.
struct Track {
  std::unique_ptr<DPMPostProcCfgType> cfg = std::make_unique<DPMPostProcCfgType>();
  std::unique_ptr<DPMStateType> state = std::make_unique<DPMStateType>();
  std::vector<u8> response = std::vector<u8>(kResponseBytes);
  std::vector<sCandidate> c = std::vector<sCandidate>(kMaxCandidates);
  u16 lists[2][kMaxCandidates];
  Track() {
    ModelConfigurationBuild(0, cfg.get());
    std::memset(state.get(), 0, sizeof *state);
    state->reinitialise = 1;
  }
  // Clears the maps before drawing, so nobody carries over from the last frame except through the
  // state. The reinitialise flag set by the constructor holds for the first call only; later calls
  // build on the history.
  u32 Frame(std::vector<Person> const& people) {
    std::fill(response.begin(), response.end(), 0);
    for (Person const& p : people) dpmtest::Place(*cfg, response.data(), p);
    u32 const n = dpmPostProcessing(*cfg, state.get(), response.data(), kResponseBytes, c.data(), lists);
    state->reinitialise = 0;
    return n;
  }
};

TEST(BodyDetectorPostProcessing, TwoPeopleTwoBoxes) {
  Track t;
  Person const a{60, 40, 90, 100}, b{300, 128, 140, 160};
  ASSERT_EQ(t.Frame({a, b}), 2u);
  for (Person const& p : {a, b}) {
    // Pairs each person with the nearer candidate by x, so the test does not depend on output
    // order. The 5 % tolerances allow for Place rounding to a whole cell and the closest level.
    sCandidate const& k = std::fabs(t.c[0].x - p.x) < std::fabs(t.c[1].x - p.x) ? t.c[0] : t.c[1];
    EXPECT_NEAR(k.x, p.x, 0.05f * p.width);
    EXPECT_NEAR(k.y, p.y, 0.05f * p.height);
    EXPECT_NEAR(k.width, p.width, 0.05f * p.width);
    EXPECT_NEAR(k.height, p.height, 0.05f * p.height);
    // Place gives every filter the same response, so this also pins the tie to the first filter.
    EXPECT_EQ(k.filter, 0u);
  }
  EXPECT_EQ(t.state->previousCount, 2u);
  // Fourteen people: all found; the state keeps ten.
  std::vector<Person> crowd;
  // Seven columns 60 pixels apart and two rows 180 apart: boxes 55 wide leave 5 pixels between
  // neighbours, so none should suppress another.
  for (u32 i = 0; i < 14; ++i) crowd.push_back(Person{10.0f + 60.0f * (i % 7), 10.0f + 180.0f * (i / 7), 55, 60});
  EXPECT_EQ(t.Frame(crowd), 14u);
  EXPECT_EQ(t.state->previousCount, 10u);
}

TEST(BodyDetectorPostProcessing, InnerBoxOfAnOutlinedBest) {
  Track t;
  // Strength 250 against the default 200 puts the outlined person first, which the checks on c[0]
  // rely on.
  Person const a{60, 40, 90, 100, 250, true}, b{300, 128, 140, 160};
  ASSERT_EQ(t.Frame({a, b}), 2u);
  ASSERT_EQ(t.c[0].inner, 1u);
  float const s = t.cfg->levelScale[t.c[0].level];
  // Inner cells are half a root cell. Place starts the outline at 2 * cellX + 2 inner cells, which
  // is cellX + 1 root cells, and the height is halved for the same reason.
  EXPECT_FLOAT_EQ(t.c[0].innerX, s * (t.c[0].cellX + 1));
  EXPECT_FLOAT_EQ(t.c[0].innerY, s * (t.c[0].cellY + 1));
  EXPECT_FLOAT_EQ(t.c[0].innerHeight, s * t.cfg->innerHeight / 2);
  EXPECT_EQ(t.c[1].inner, 0u);
  EXPECT_EQ(t.c[1].innerScore, -1000000.0f);  // looked for in the best box only
}

TEST(BodyDetectorPostProcessing, LostPersonRecoveredFromWeakCandidatesFifteenTimes) {
  Track t;
  Person const a{60, 40, 90, 100}, b{300, 128, 140, 160}, c{200, 200, 55, 60};
  Person weak = c;
  weak.strength = 29;  // score about -0.5: weak, not strong
  // The strong first frame puts the third person into the state; the weak response that follows
  // can only be recovered against that record.
  ASSERT_EQ(t.Frame({a, b, c}), 3u);
  for (u32 frame = 0; frame < 15; ++frame) ASSERT_EQ(t.Frame({a, b, weak}), 3u) << "frame " << frame;
  EXPECT_EQ(t.state->recoveryRuns, 15u);
  // The sixteenth weak frame in a row exceeds the limit: the person is dropped and the run counter
  // returns to 0.
  EXPECT_EQ(t.Frame({a, b, weak}), 2u);
  EXPECT_EQ(t.state->recoveryRuns, 0u);
  // Without a weak candidate nothing comes back either.
  Track u;
  ASSERT_EQ(u.Frame({a, b, c}), 3u);
  EXPECT_EQ(u.Frame({a, b}), 2u);
}

TEST(BodyDetectorPostProcessing, SmoothingAgainstThePreviousFrame) {
  Person const first{120, 80, 90, 100}, moved{130, 90, 90, 100};
  struct Case {
    float weight, expectX;
  };
  for (Case const c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}}) {
    Track t;
    t.cfg->smoothingWeight = c.weight;
    ASSERT_EQ(t.Frame({first}), 1u);
    // Copied before the next Frame call, which overwrites the candidates.
    float const x0 = t.c[0].x;
    ASSERT_EQ(t.Frame({moved}), 1u);
    // Repeats Place's rounding to the nearest cell to get the unsmoothed x. Weight 1 must give
    // exactly this, and weight 0 must stay at the first frame's x0.
    float const x1raw = t.cfg->levelScale[t.c[0].level] * std::lround(moved.x / t.cfg->levelScale[t.c[0].level]);
    EXPECT_FLOAT_EQ(t.c[0].x, c.weight * x1raw + (1.0f - c.weight) * x0) << "weight " << c.weight;
  }
}

}  // namespace

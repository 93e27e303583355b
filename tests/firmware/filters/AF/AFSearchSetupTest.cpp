// The one-shot search's lens positions (classic and second-generation
// layouts, the focus-range restriction, the phase-detection seeding) and
// the words the search set-up hands to the contrast core, on tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "filters/AF/AFSearchSetup.h"

namespace {

std::vector<int> List(sAFSearchSetup const& r) {
  return std::vector<int>(r.searchPositions, r.searchPositions + r.searchPositionCount);
}

std::vector<int> Steps(int from, int to, int step) {
  std::vector<int> v;
  for (int p = from; p <= to; p += step) v.push_back(p);
  return v;
}

// A record laid out linearly over the whole lens range.
sAFSearchSetup Linear(u32 n, u32 start) {
  sAFSearchSetup r;
  r.positionKnee = 0.0f;
  r.peakPrediction = 1;
  r.searchPositionCount = n;
  r.scanRangeLow = 0;
  r.scanRangeHigh = 255;
  r.scanStart = start;
  r.startAtLow = start == 0;
  return r;
}

// Configuration entry 3 of an otherwise empty table steps by
// window / scale x factor through the response (slope a, knee b).
struct Config {
  sAFSearchConfigEntry table[kAFStatsConfigEntries];
  sAFSearchInputs in;
  Config(s16 window, float factor, float a, float b, float scale = 1.0f) {
    table[3].windowWord = window;
    table[3].stepFactor = factor;
    table[3].slopeA = a;
    table[3].kneeB = b;
    table[3].threshold = 900.0f;
    table[3].restartWord = 6;
    table[3].defaultWord = 33;
    in.configTable = table;
    in.configIndex = 3;
    in.windowScale = scale;
  }
};

// The start values with the default range (13 to 255 for the classic
// statistics outside hint state 4) give the tuned 13-position list.
TEST(AFSearchClassic, StartValuesGiveTheTunedList) {
  sAFSearchSetup r;
  getDefaultFocusScanRange(r, false, 0);
  EXPECT_EQ(r.scanRangeLow, 13u);
  EXPECT_EQ(r.scanStart, 13u);
  sAFSearchCoreCalls const calls = setupSearchPositions(r, false, sAFSearchInputs{});
  ASSERT_TRUE(calls.positionsValid);
  EXPECT_TRUE(calls.setSearchPositions);
  EXPECT_FALSE(calls.tensorModeConfig);
  EXPECT_EQ(List(r), (std::vector<int>{13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255}));
  EXPECT_EQ(r.startAtLow, 1);
  EXPECT_EQ(r.rangeRestricted, 0);
  EXPECT_EQ(calls.peakPrediction, 1);
  EXPECT_EQ(std::vector<int>(calls.earlyOut, calls.earlyOut + 4), (std::vector<int>{1, 1, 2, 56}));
  EXPECT_FALSE(calls.setJitterWeights);

  // Hint state 4 and the second-generation statistics keep the lens minimum.
  sAFSearchSetup r4;
  getDefaultFocusScanRange(r4, false, 4);
  EXPECT_EQ(r4.scanRangeLow, 0u);
  sAFSearchSetup rn;
  getDefaultFocusScanRange(rn, true, 0);
  EXPECT_EQ(rn.scanStart, 0u);
  // A lens minimum above the alternate low end stays.
  sAFSearchSetup rh;
  rh.lensRangeMin = 20;
  getDefaultFocusScanRange(rh, false, 0);
  EXPECT_EQ(rh.scanRangeLow, 20u);
}

// Linear, inverse (knee 0 without peak prediction) and a single position;
// a start inside the range spaces by n and wraps what passes the high end,
// and a step whose even spacing passes the end lands on the end itself.
TEST(AFSearchClassic, ResponsesWrapAndSinglePosition) {
  sAFSearchSetup lin = Linear(6, 0);
  ASSERT_TRUE(computeAFSearchPositions(lin, 0));
  EXPECT_EQ(List(lin), (std::vector<int>{0, 51, 102, 153, 204, 255}));

  sAFSearchSetup inv = Linear(5, 0);
  inv.peakPrediction = 0;
  ASSERT_TRUE(computeAFSearchPositions(inv, 0));
  EXPECT_EQ(List(inv), (std::vector<int>{0, 81, 149, 206, 255}));

  sAFSearchSetup wrap = Linear(4, 128);
  ASSERT_TRUE(computeAFSearchPositions(wrap, 0));
  EXPECT_EQ(List(wrap), (std::vector<int>{128, 192, 1, 64}));

  sAFSearchSetup end = Linear(4, 100);
  ASSERT_TRUE(computeAFSearchPositions(end, 0));
  EXPECT_EQ(List(end), (std::vector<int>{100, 164, 255, 36}));

  sAFSearchSetup one = Linear(1, 0);
  ASSERT_TRUE(computeAFSearchPositions(one, 0));
  EXPECT_EQ(List(one), (std::vector<int>{0}));
  sAFSearchSetup oneMid = Linear(1, 90);
  ASSERT_TRUE(computeAFSearchPositions(oneMid, 0));
  EXPECT_EQ(List(oneMid), (std::vector<int>{90}));

  // From the low end the last position is the high end, even where the
  // response's arithmetic lands a rounding error above it.
  sAFSearchSetup tuned;
  tuned.scanRangeLow = tuned.scanStart = 13;
  tuned.scanRangeHigh = 240;
  tuned.searchPositionCount = 20;
  ASSERT_TRUE(computeAFSearchPositions(tuned, 0));
  EXPECT_EQ(tuned.searchPositions[0], 13);
  EXPECT_EQ(tuned.searchPositions[19], 240);
  for (u32 i = 1; i < 20; ++i) EXPECT_GT(tuned.searchPositions[i], tuned.searchPositions[i - 1]) << i;

  // Every position is held inside the lens range.
  sAFSearchSetup held = Linear(6, 0);
  held.lensRangeMin = 20;
  held.lensRangeMax = 200;
  ASSERT_TRUE(computeAFSearchPositions(held, 0));
  EXPECT_EQ(List(held), (std::vector<int>{20, 51, 102, 153, 200, 200}));
}

// Counts, lens ranges and responses with no defined value are refused and
// the list in force stays; a flat upper slope stays inside the lens range.
TEST(AFSearchClassic, BadSetUpsKeepTheList) {
  struct Case {
    char const* what;
    void (*set)(sAFSearchSetup&);
  } const cases[] = {
      {"no positions", [](sAFSearchSetup& r) { r.searchPositionCount = 0; }},
      {"257 positions", [](sAFSearchSetup& r) { r.searchPositionCount = 257; }},
      {"lens min above max", [](sAFSearchSetup& r) { r.lensRangeMin = 200, r.lensRangeMax = 100; }},
      {"negative knee", [](sAFSearchSetup& r) { r.positionKnee = -5.0f; }},
      {"pole at the low end", [](sAFSearchSetup& r) { r.positionSlopeLow = 0.0f, r.positionSlopeHigh = 13.0f; }},
  };
  for (Case const& c : cases) {
    sAFSearchSetup r;
    getDefaultFocusScanRange(r, false, 0);
    std::memset(r.searchPositions, 0x5A, sizeof r.searchPositions);
    c.set(r);
    u32 const count = r.searchPositionCount;
    EXPECT_FALSE(computeAFSearchPositions(r, 0)) << c.what;
    EXPECT_EQ(r.searchPositionCount, count) << c.what;
    for (u8 p : r.searchPositions) ASSERT_EQ(p, 0x5A) << c.what;
    // The set-up then asks the core for no new list.
    sAFSearchCoreCalls const calls = setupSearchPositions(r, false, sAFSearchInputs{});
    EXPECT_FALSE(calls.positionsValid) << c.what;
    EXPECT_FALSE(calls.setSearchPositions) << c.what;
  }

  sAFSearchSetup flat;
  getDefaultFocusScanRange(flat, false, 0);
  flat.positionSlopeHigh = 0.0f;
  flat.lensRangeMax = 240;
  ASSERT_TRUE(computeAFSearchPositions(flat, 0));
  for (int p : List(flat)) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 240);
  }
}

// Mode 1 keeps from two below the position nearest 128 to the end, mode 2
// up to two past the one nearest 102, other modes the whole list.
TEST(AFSearchRestriction, ModesNarrowTheList) {
  struct Case {
    u32 mode;
    std::vector<int> list;
    u8 restricted;
    float high, low;
  } const cases[] = {
      {0, {13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255}, 0, 1.0f, 0.0f},
      {1, {86, 107, 128, 149, 171, 192, 213, 234, 255}, 1, 1.0f, 0.5f},
      {2, {13, 31, 48, 66, 86, 107, 128, 149}, 1, 0.4f, 0.0f},
      {3, {13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255}, 0, 1.0f, 0.0f},
      {7, {13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255}, 0, 1.0f, 0.0f},
  };
  for (Case const& c : cases) {
    sAFSearchSetup r;
    getDefaultFocusScanRange(r, false, 0);
    sAFSearchInputs in;
    in.restrictionMode = c.mode;
    ASSERT_TRUE(setupSearchPositions(r, false, in).setSearchPositions) << c.mode;
    EXPECT_EQ(List(r), c.list) << "mode " << c.mode;
    EXPECT_EQ(r.rangeRestricted, c.restricted) << c.mode;
    EXPECT_EQ(r.rangeFractionHigh, c.high) << c.mode;
    EXPECT_EQ(r.rangeFractionLow, c.low) << c.mode;
  }

  // A list started at 200 wraps after 248; the first position nearest 128
  // (120, tied with 136) comes after the one nearest 255 (248), so the kept
  // run is reversed, from two past 120 down to two below 248.
  sAFSearchSetup wrapped = Linear(16, 200);
  ASSERT_TRUE(computeAFSearchPositions(wrapped, 0));
  ASSERT_EQ(List(wrapped),
            (std::vector<int>{200, 216, 232, 248, 9, 25, 41, 57, 73, 88, 104, 120, 136, 152, 168, 184}));
  ASSERT_TRUE(computeAFSearchPositions(wrapped, 1));
  EXPECT_EQ(List(wrapped), (std::vector<int>{152, 136, 120, 104, 88, 73, 57, 41, 25, 9, 248, 232, 216}));
  EXPECT_EQ(wrapped.rangeRestricted, 1);
}

// Step 60 through an identity response gives 0, 60, ..., 240, 255; the
// piecewise and inverse responses rescale so that the largest is 255; the
// list is copied for the tensor estimators.
TEST(AFSearchNewStats, StepsThroughTheResponse) {
  struct Case {
    char const* what;
    s16 window;
    float factor, a, b, scale;
    std::vector<int> list;
  } const cases[] = {
      {"identity, step 60", 120, 1.0f, 1.0f, 1000.0f, 2.0f, {0, 60, 120, 180, 240, 255}},
      {"piecewise a 2 b 50", 60, 1.0f, 2.0f, 50.0f, 1.0f, {0, 37, 87, 162, 236, 255}},
      {"inverse b 1", 30, 2.0f, 0.0f, 1.0f, 1.0f, {0, 252, 254, 255, 255, 255}},
      {"first step above 252", 253, 1.0f, 1.0f, 1000.0f, 1.0f, {0, 255}},
      {"step 252 exactly", 252, 1.0f, 1.0f, 1000.0f, 1.0f, {0, 252, 255}},
  };
  for (Case const& c : cases) {
    Config cfg(c.window, c.factor, c.a, c.b, c.scale);
    sAFSearchSetup r;
    ASSERT_TRUE(computeNewStatsAFSearchPositions(r, cfg.in)) << c.what;
    EXPECT_EQ(List(r), c.list) << c.what;
    EXPECT_EQ(r.tensorPositionCount, c.list.size()) << c.what;
    EXPECT_EQ(std::vector<int>(r.tensorPositions, r.tensorPositions + r.tensorPositionCount), c.list) << c.what;
  }

  // A step of 0.5 would make 506 values: the list stops at 256, ending on 255.
  Config fine(1, 0.5f, 1.0f, 1000.0f);
  sAFSearchSetup r;
  ASSERT_TRUE(computeNewStatsAFSearchPositions(r, fine.in));
  ASSERT_EQ(r.searchPositionCount, 256u);
  EXPECT_EQ(r.searchPositions[255], 255);
  EXPECT_EQ(r.searchPositions[1], 1);  // 0.5 rounds half up
  EXPECT_EQ(r.searchPositions[254], 127);
}

// The restriction narrows the second-generation list; the tensor copy keeps
// the full layout.
TEST(AFSearchNewStats, RestrictionAfterTheCopy) {
  Config cfg(20, 1.0f, 1.0f, 1000.0f);
  cfg.in.restrictionMode = 1;
  sAFSearchSetup r;
  ASSERT_TRUE(computeNewStatsAFSearchPositions(r, cfg.in));
  // 128 is nearest 120 (index 6): kept from index 4 to the end.
  std::vector<int> upper = Steps(80, 240, 20);
  upper.push_back(255);
  EXPECT_EQ(List(r), upper);
  EXPECT_EQ(r.rangeRestricted, 1);
  EXPECT_EQ(r.tensorPositionCount, 14u);
}

// Table index, window scale, step and response that give no list are
// refused; the list in force stays.
TEST(AFSearchNewStats, BadConfigurationsKeepTheList) {
  struct Case {
    char const* what;
    void (*set)(Config&);
  } const cases[] = {
      {"no table", [](Config& c) { c.in.configTable = nullptr; }},
      {"index 8", [](Config& c) { c.in.configIndex = 8; }},
      {"window scale 0", [](Config& c) { c.in.windowScale = 0.0f; }},
      {"window scale NaN", [](Config& c) { c.in.windowScale = NAN; }},
      {"window word 0", [](Config& c) { c.table[3].windowWord = 0; }},
      {"negative factor", [](Config& c) { c.table[3].stepFactor = -1.0f; }},
      {"tiny scale, infinite step", [](Config& c) { c.in.windowScale = 1e-38f, c.table[3].stepFactor = 1e30f; }},
      {"response never positive", [](Config& c) { c.table[3].slopeA = 0.0f, c.table[3].kneeB = 300.0f; }},
  };
  for (Case const& c : cases) {
    Config cfg(60, 1.0f, 1.0f, 1000.0f);
    c.set(cfg);
    sAFSearchSetup r;
    std::memset(r.searchPositions, 0x5A, sizeof r.searchPositions);
    EXPECT_FALSE(computeNewStatsAFSearchPositions(r, cfg.in)) << c.what;
    EXPECT_EQ(r.searchPositionCount, 13u) << c.what;
    EXPECT_EQ(r.tensorPositionCount, 0u) << c.what;
    for (u8 p : r.searchPositions) ASSERT_EQ(p, 0x5A) << c.what;
    sAFSearchCoreCalls const calls = setupSearchPositions(r, true, cfg.in);
    EXPECT_FALSE(calls.setSearchPositions) << c.what;
    EXPECT_FALSE(calls.tensorModeConfig) << c.what;
  }
}

// A seeded search narrows the list around the first and last candidates,
// reversed when the first lies above the last, once; bad candidate
// records leave the list whole, and a range restriction takes precedence.
TEST(AFSearchNewStats, PhaseDetectionSeeding) {
  std::vector<int> full = Steps(0, 240, 20);
  full.push_back(255);  // 14 positions
  struct Case {
    char const* what;
    std::vector<u8> candidates;
    s32 count;
    u32 mode;
    std::vector<int> list;
    u8 seededAfter;
  } const cases[] = {
      {"ascending", {100, 150, 200}, 3, 0, Steps(60, 240, 20), 0},
      {"descending", {200, 150, 100}, 3, 0, {240, 220, 200, 180, 160, 140, 120, 100, 80, 60}, 0},
      {"near the ends", {5, 250}, 2, 0, full, 0},
      {"descending to the end", {250, 10}, 2, 0, {255, 240, 220, 200, 180, 160, 140, 120, 100, 80, 60, 40, 20, 0}, 0},
      {"one candidate", {100}, 1, 0, full, 0},
      {"no candidates", {}, 0, 0, full, 0},
      {"33 candidates", std::vector<u8>(33, 100), 33, 0, full, 0},
      {"negative count", {100, 200}, -1, 0, full, 0},
      {"restricted range first", {100, 200}, 2, 1, {}, 1},
  };
  for (Case const& c : cases) {
    Config cfg(20, 1.0f, 1.0f, 1000.0f);
    cfg.in.pdafCandidates = c.candidates.empty() ? nullptr : c.candidates.data();
    cfg.in.pdafCandidateCount = c.count;
    cfg.in.restrictionMode = c.mode;
    sAFSearchSetup r;
    r.pdafSeededSearch = 1;
    ASSERT_TRUE(computeNewStatsAFSearchPositions(r, cfg.in)) << c.what;
    if (!c.list.empty()) {
      EXPECT_EQ(List(r), c.list) << c.what;
    }
    EXPECT_EQ(r.pdafSeededSearch, c.seededAfter) << c.what;
  }

  // Without the seeded flag the candidates are not read.
  Config cfg(20, 1.0f, 1.0f, 1000.0f);
  u8 const cand[2] = {100, 200};
  cfg.in.pdafCandidates = cand;
  cfg.in.pdafCandidateCount = 2;
  sAFSearchSetup r;
  ASSERT_TRUE(computeNewStatsAFSearchPositions(r, cfg.in));
  EXPECT_EQ(List(r), full);
}

// The default position from the metadata's words and gravity, 42 when it
// reaches 127 or falls below 0; the minimum contrast from the hint's scale.
TEST(AFSearchWords, DefaultPositionAndMinimumContrast) {
  struct Case {
    s32 low, high, offset;
    float gz, c;
    int position, minContrast;
  } const cases[] = {
      {20, 100, 5, 0.0f, 0.0f, 65, 21},     // (80 x 0.5 x 1) + 20 + 5
      {20, 100, 5, -1.0f, 6.0f, 25, 20},    // lens pointing down: the low word
      {20, 100, 5, 0.6f, 9.0f, 89, 20},     // 19.5 rounds away from zero
      {20, 100, 5, 1.0f, 12.0f, 105, 19},   // up: the high word
      {20, 100, 6, 1.0f, 0.0f, 106, 21},
      {20, 140, 6, 1.0f, 0.0f, 42, 21},     // 146
      {0, 126, 0, 1.0f, 0.0f, 126, 21},     // the last below 127
      {0, 127, 0, 1.0f, 0.0f, 42, 21},      // 127 itself
      {-50, -50, 0, 0.0f, 0.0f, 42, 21},    // negative: large as unsigned
      {0, 0, 0, 0.0f, 200.0f, 0, 0},        // 21 - 33.3 is held at 0
      {0, 0, 0, 0.0f, NAN, 0, 21},          // no scale: as 0
      {20, 100, 5, NAN, 0.0f, 42, 21},      // no gravity: the fallback
  };
  for (Case const& c : cases) {
    sAFSearchSetup r;
    sAFSearchInputs in;
    in.defaultPositionLow = c.low;
    in.defaultPositionHigh = c.high;
    in.defaultPositionOffset = c.offset;
    in.gravityZ = c.gz;
    in.contrastScale = c.c;
    setupSearchPositions(r, false, in);
    EXPECT_EQ(r.matrixModeConfig[4], c.position) << c.low << " " << c.high << " " << c.offset << " " << c.gz;
    EXPECT_EQ(r.matrixModeConfig[3], c.minContrast) << c.c;
  }
}

// Percentile and early-out count by option A, adaptive steps and the
// attempt count; the drop ratio 56 goes into the early-out bytes.
TEST(AFSearchWords, PercentileAndEarlyOutCount) {
  struct Case {
    bool optionA, adaptive;
    u16 attempts;
    u32 kind;
    bool newStats, hintStarted;
    int percentile, count;
  } const cases[] = {
      {false, false, 0, 0, false, false, 75, 2},
      {true, false, 50, 0, false, false, 50, 1},
      {true, false, 51, 0, false, false, 75, 1},
      {false, true, 0, 0, false, false, 75, 1},
      // Adaptive steps on a focus-now without the hint: percentile 50.
      {false, true, 100, 2, true, false, 50, 1},
      {false, true, 100, 2, true, true, 75, 1},
      {false, true, 100, 2, false, false, 75, 1},  // classic: no tensor words
  };
  for (Case const& c : cases) {
    sAFSearchSetup r;
    Config cfg(60, 1.0f, 1.0f, 1000.0f);
    cfg.in.cbafSearchOptionA = c.optionA;
    cfg.in.adaptiveStep = c.adaptive;
    cfg.in.focusAttemptCount = c.attempts;
    cfg.in.focusNowKind = c.kind;
    cfg.in.hintStarted = c.hintStarted;
    sAFSearchCoreCalls const calls = setupSearchPositions(r, c.newStats, cfg.in);
    EXPECT_EQ(r.matrixModeConfig[0], c.percentile) << c.optionA << c.adaptive << " " << c.attempts << " " << c.kind;
    EXPECT_EQ(r.matrixModeConfig[1], c.count);
    EXPECT_EQ(r.matrixModeConfig[2], 56);
    EXPECT_EQ(r.tensorHoldValue, 75);
    EXPECT_EQ(calls.earlyOut[3], 56);
  }
}

// The filter-bank words: threshold and restart limit from the tuning, the
// focus-now overrides, the alternative threshold's enable, the large step by
// run mode, and option A's default position.
TEST(AFSearchWords, TensorWords) {
  struct Case {
    char const* what;
    bool optionA, adaptive, hint, multiCam, partnerHint;
    u32 kind, runMode;
    s32 afDefault;
    float threshold;
    int stepFromTuning, altEnable, largeStep, defaultPosition;
  } const cases[] = {
      {"plain", false, false, false, false, false, 0, 1, 0, 900.0f, 0, 0, 0, 0},
      {"focus-now kind 1", false, false, false, false, false, 1, 1, 0, 100.0f, 1, 0, 0, 0},
      {"kind 2 adaptive, no hint", false, true, false, false, false, 2, 1, 0, 20000.0f, 1, 0, 0, 0},
      {"kind 2 adaptive, hint", false, true, true, false, false, 2, 1, 0, 900.0f, 1, 1, 0, 0},
      {"kind 3 is no focus-now", false, false, false, false, false, 3, 1, 0, 900.0f, 0, 0, 0, 0},
      {"partner's hint", false, true, false, true, true, 2, 1, 0, 900.0f, 1, 1, 0, 0},
      {"own hint ignored with partner", false, true, true, true, false, 2, 1, 0, 20000.0f, 1, 0, 0, 0},
      {"A, run mode 1", true, false, false, false, false, 0, 1, 90, 900.0f, 0, 0, 1, 90},
      {"A, run mode 40", true, false, false, false, false, 0, 40, 0, 900.0f, 0, 0, 1, 33},
      {"A, run mode 0", true, false, false, false, false, 0, 0, 127, 900.0f, 0, 0, 0, 33},
      {"A, run mode 2", true, false, false, false, false, 0, 2, 126, 900.0f, 0, 0, 0, 126},
      {"A, run mode 4", true, false, false, false, false, 0, 4, 1, 900.0f, 0, 0, 0, 1},
      {"A, run mode 9", true, false, false, false, false, 0, 9, -3, 900.0f, 0, 0, 0, 33},
  };
  for (Case const& c : cases) {
    Config cfg(60, 1.0f, 1.0f, 1000.0f);
    cfg.in.cbafSearchOptionA = c.optionA;
    cfg.in.adaptiveStep = c.adaptive;
    cfg.in.hintStarted = c.hint;
    cfg.in.multiCamFocus = c.multiCam;
    cfg.in.partnerHintStarted = c.partnerHint;
    cfg.in.focusNowKind = c.kind;
    cfg.in.lensRunMode = c.runMode;
    cfg.in.afDefaultPosition = c.afDefault;
    cfg.in.focusAttemptCount = 77;
    cfg.in.focusNowWaitPdaf = true;
    cfg.in.lensChannel = 2;
    sAFSearchSetup r;
    sAFSearchCoreCalls const calls = setupSearchPositions(r, true, cfg.in);
    ASSERT_TRUE(calls.tensorModeConfig) << c.what;
    EXPECT_EQ(calls.tensorAltThreshold, 4250.0f);
    EXPECT_EQ(r.tensorThreshold, c.threshold) << c.what;
    EXPECT_EQ(r.tensorStepFromTuning, c.stepFromTuning) << c.what;
    EXPECT_EQ(r.tensorAltThresholdEnable, c.altEnable) << c.what;
    EXPECT_EQ(r.tensorLargeStep, c.largeStep) << c.what;
    EXPECT_EQ(r.matrixModeConfig[4], c.defaultPosition) << c.what;
    EXPECT_EQ(r.tensorRestartLimit, 6);
    EXPECT_EQ(r.tensorAttemptCount, 77);
    EXPECT_EQ(r.tensorBestPosSelectMode, 1u);
    EXPECT_EQ(r.tensorWaitPdaf, 1);
    EXPECT_EQ(r.tensorLensChannel, 2);
  }
}

// The start is clamped into the scan range and decides the early-out's
// second byte; option A hands no list to a scanning core; its jitter
// weights become 1.0 when all truncate to 0, and a window count above 16
// is not handed on.
TEST(AFSearchWords, StartListAndJitterWeights) {
  sAFSearchSetup below;
  getDefaultFocusScanRange(below, false, 0);
  below.scanStart = 5;
  EXPECT_EQ(setupSearchPositions(below, false, sAFSearchInputs{}).earlyOut[1], 1);
  EXPECT_EQ(below.scanStart, 13u);

  sAFSearchSetup above;
  above.scanRangeLow = 13;
  above.scanStart = 300;
  sAFSearchCoreCalls const calls = setupSearchPositions(above, false, sAFSearchInputs{});
  EXPECT_EQ(above.scanStart, 255u);
  EXPECT_EQ(above.startAtLow, 0);
  EXPECT_EQ(calls.earlyOut[1], 0);

  sAFSearchInputs scanning;
  scanning.coreCanTakePositions = false;
  sAFSearchSetup r;
  EXPECT_TRUE(setupSearchPositions(r, false, scanning).setSearchPositions);  // only option A waits
  scanning.cbafSearchOptionA = true;
  sAFSearchCoreCalls const a = setupSearchPositions(r, false, scanning);
  EXPECT_TRUE(a.positionsValid);
  EXPECT_FALSE(a.setSearchPositions);

  struct Case {
    float a0, a15, b3;
    u16 windows;
    bool optionA;
    float wantA0, wantA15, wantB3;
    bool set;
  } const cases[] = {
      {0.0f, 0.9f, 0.25f, 16, true, 1.0f, 1.0f, 1.0f, true},   // all truncate to 0
      {-0.9f, 0.0f, 0.0f, 15, true, 1.0f, 1.0f, 1.0f, true},
      {0.0f, 1.0f, 0.25f, 16, true, 0.0f, 1.0f, 0.25f, true},  // one whole weight keeps them
      {0.0f, NAN, 0.25f, 16, true, 0.0f, NAN, 0.25f, true},
      {0.0f, 0.0f, 0.25f, 17, true, 1.0f, 1.0f, 1.0f, false},  // count refused
      {0.0f, 0.0f, 0.25f, 16, false, 0.0f, 0.0f, 0.25f, false},
  };
  for (Case const& c : cases) {
    sAFSearchSetup w;
    w.jitterWeightsA[0] = c.a0;
    w.jitterWeightsA[15] = c.a15;
    w.jitterWeightsB[3] = c.b3;
    sAFSearchInputs in;
    in.cbafSearchOptionA = c.optionA;
    in.hintWindowCount = c.windows;
    sAFSearchCoreCalls const j = setupSearchPositions(w, false, in);
    EXPECT_EQ(j.setJitterWeights, c.set) << c.a15 << " " << c.windows;
    if (c.set) {
      EXPECT_EQ(j.jitterWindowCount, c.windows);
    }
    EXPECT_EQ(w.jitterWeightsA[0], c.wantA0);
    if (std::isnan(c.wantA15))
      EXPECT_TRUE(std::isnan(w.jitterWeightsA[15]));
    else
      EXPECT_EQ(w.jitterWeightsA[15], c.wantA15);
    EXPECT_EQ(w.jitterWeightsB[3], c.wantB3);
  }
}

}  // namespace

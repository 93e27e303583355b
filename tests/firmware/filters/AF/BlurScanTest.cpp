// The one-shot's blur-metric twins as pure operations of the contrast core,
// on tables of blur curves and blur-metric outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "filters/AF/CAFAFE.h"
#include "lumo/lumoHeap.h"

namespace {

using Frame = CAFAFE::sJitterFrame;

// The framework heap, once a process, for the blur tables.
void HeapUp() {
  alignas(64) static unsigned char heap[8u << 20];
  static bool up = false;
  if (!up) _lumoHeapInit(heap, sizeof heap);
  up = true;
}

// A core with its blur tables.
struct BlurCore : CAFAFE {
  BlurCore() {
    HeapUp();
    EXPECT_TRUE(AllocateBlurMHistory());
  }
};

// Blur curves B0 .. B3 (column 0) over scan positions: the core's blur
// summary entries 4 x i.
struct Curves {
  std::vector<u16> pos;
  std::vector<double> b0, b1, b2, b3;
};

// Runs the blur step over samples 0 .. n-1 of the curves from a step of 20
// (bounds 10 .. 60, delta 5); returns the step after each sample.
std::vector<u16> RunBlurStep(CAFAFE& core, Curves const& c, s16 direction = 1, u16 afterDecrease = 40) {
  core.oneShot = CAFAFE::kScan;
  core.stepMin = 10;
  core.stepMax = 60;
  core.stepDelta = 5;
  core.stepAfterDecrease = afterDecrease;
  core.blurStepSize = 20;
  core.scanDirection = direction;
  std::vector<u16> steps;
  for (u32 i = 0; i < c.pos.size(); ++i) {
    core.scanPos[i] = c.pos[i];
    core.blurTables->summary[0][4 * i] = c.b0[i];
    core.blurTables->summary[1][4 * i] = c.b1[i];
    core.blurTables->summary[2][4 * i] = c.b2[i];
    core.blurTables->summary[3][4 * i] = c.b3[i];
    core.GetStepSizeFromBlurMSharpnessCurve(i);
    steps.push_back(core.blurStepSize);
  }
  return steps;
}

std::vector<u16> Positions(u16 from, int step, u32 n) {
  std::vector<u16> p;
  for (u32 k = 0; k < n; ++k) p.push_back(u16(from + step * int(k)));
  return p;
}

std::vector<double> Const(double v, u32 n) { return std::vector<double>(n, v); }

TEST(BlurStep, ValidityOfTheBlurCurves) {
  // Sample 1 (or its predecessor) out of range takes stepMax; the same
  // curves in range grow by the delta.
  struct Case {
    char const* name;
    double b0, b2, b3;  // at sample 1
    double b2First;     // at sample 0
    u16 want;
  } const cases[] = {
      {"in range", 2.0, 0.5, 0.6, 0.5, 30},
      {"B0 of 0", 0.0, 0.5, 0.6, 0.5, 60},
      {"B2 of 0", 2.0, 0.0, 0.6, 0.5, 60},
      {"B3 of 0.75", 2.0, 0.5, 0.75, 0.5, 60},
      {"previous B2 of 0", 2.0, 0.5, 0.6, 0.0, 60},
      {"B2 not a number", 2.0, NAN, 0.6, 0.5, 60},
  };
  for (auto const& k : cases) {
    BlurCore core;
    Curves c{Positions(100, 10, 2), {1.0, k.b0}, {1.0, 2.0}, {k.b2First, k.b2}, {0.6, k.b3}};
    auto const steps = RunBlurStep(core, c);
    EXPECT_EQ(steps[1], k.want) << k.name;
  }
}

TEST(BlurStep, CurvatureShrinksAndDecreasesTakeTheAfterDecreaseStepClamped) {
  // A concave rise (1, 2, 2.5) warns at sample 2: the step shrinks.
  {
    BlurCore core;
    Curves c{Positions(100, 10, 3), {1, 2, 2.5}, {1, 2, 2.5}, Const(0.5, 3), Const(0.6, 3)};
    auto const steps = RunBlurStep(core, c);
    EXPECT_EQ(steps, (std::vector<u16>{25, 30, 25}));
    EXPECT_EQ(core.blurCurvatureWarning, 1);
    EXPECT_EQ(core.stepShrinking, 1);
  }
  // Two falls (4, 3, 2.5) reach decreaseLimit 2: stepAfterDecrease, held to
  // stepMax when it lies above.
  for (u16 after : {u16(40), u16(80)}) {
    BlurCore core;
    Curves c{Positions(100, 10, 3), {4, 3, 2.5}, {4, 3, 2.5}, Const(0.5, 3), Const(0.6, 3)};
    auto const steps = RunBlurStep(core, c, 1, after);
    EXPECT_EQ(steps[2], after < 60 ? after : 60) << after;
    EXPECT_EQ(core.decreaseCount, 2);
    EXPECT_EQ(core.blurCurvatureWarning, 0);
  }
  // The focus curve's state is not the blur step's: stepSize stays.
  BlurCore core;
  core.stepSize = 33;
  Curves c{Positions(100, 10, 3), {4, 3, 2.5}, {4, 3, 2.5}, Const(0.5, 3), Const(0.6, 3)};
  RunBlurStep(core, c);
  EXPECT_EQ(core.stepSize, 33);
}

TEST(BlurStep, ZeroCrossingsGrowTheStepAndTwoPassThePeak) {
  // B1 turns down at sample 3, B0 at sample 4: two crossings in a row.
  {
    BlurCore core;
    Curves c{Positions(100, 10, 5), {1, 2, 3, 4, 2}, {1, 2, 3, 1.5, 1}, Const(0.5, 5), Const(0.6, 5)};
    auto const steps = RunBlurStep(core, c);
    EXPECT_EQ(steps[3], steps[2] + 5);
    EXPECT_EQ(core.blurZeroCrossing, 1);
    EXPECT_EQ(core.decreaseCount, 2);
    EXPECT_EQ(core.peakPassed, 1);
    // The focus curve's own flag is not the blur one's.
    EXPECT_EQ(core.slopeZeroCrossing, 0);
  }
  // D = B3 - B2 turning up after falling is a crossing too.
  {
    BlurCore core;
    Curves c{Positions(100, 10, 4), {1, 2, 3, 4}, {1, 2, 3, 4}, Const(0.2, 4), {0.5, 0.4, 0.3, 0.5}};
    RunBlurStep(core, c);
    EXPECT_EQ(core.blurZeroCrossing, 1);
    EXPECT_EQ(core.decreaseCount, 1);
    EXPECT_EQ(core.peakPassed, 0);
  }
}

TEST(BlurStep, PredictionFromTheFittedLineFromSampleFour) {
  // B0 and B1 double each sample (the rules grow the step: 25, 30, 35, 40,
  // 45); D = B3 - B2 is a line through zero at `zero`. From sample 4, a
  // zero ahead takes the step halfway towards it, at most 2 x stepMax.
  struct Case {
    char const* name;
    u16 from;
    int step;
    u32 samples;
    double zero, slope;
    u16 want;
  } const cases[] = {
      {"ahead going up: (45 + 40) / 2", 100, 10, 5, 180.5, 0.005, 42},
      {"far ahead: (45 + 2 x 60) / 2", 0, 10, 5, 400, 0.001, 82},
      {"behind", 100, 10, 5, 120.5, 0.005, 45},
      {"before sample 4", 100, 10, 4, 180.5, 0.005, 40},
      {"under a step going down: stepMin", 180, -10, 5, 139.5, 0.005, 10},
  };
  for (auto const& k : cases) {
    Curves c;
    c.pos = Positions(k.from, k.step, k.samples);
    for (u32 i = 0; i < k.samples; ++i) {
      c.b0.push_back(double(1u << i));
      c.b1.push_back(double(1u << i));
      c.b2.push_back(0.5);
      c.b3.push_back(0.5 + k.slope * (double(c.pos[i]) - k.zero));
    }
    BlurCore core;
    EXPECT_EQ(RunBlurStep(core, c, s16(k.step > 0 ? 1 : -1)).back(), k.want) << k.name;
    EXPECT_NEAR(core.blurPredictedZero, k.zero > 255 ? 255 : k.zero, 1e-6) << k.name;
  }
  // B2 negative: out of range (stepMax) and no prediction; B2 of 0: out of
  // range, then halfway towards the zero.
  for (double b2 : {-0.1, 0.0}) {
    Curves c{Positions(100, 10, 5), {1, 2, 4, 8, 16}, {1, 2, 4, 8, 16}, Const(b2, 5), {}};
    for (u16 p : c.pos) c.b3.push_back(b2 + 0.005 * (p - 180.5));
    BlurCore core;
    EXPECT_EQ(RunBlurStep(core, c).back(), b2 < 0 ? 60 : (60 + 40) / 2) << b2;
  }
}

// Object o of the blur-metric output's set 0 active with `count` x `scale`
// tiles.
void SetObject(sBlurMOutput& b, u32 o, double count, double scale) {
  b.sets[0].object[o].tileCount = count;
  b.sets[0].object[o].scale = scale;
  b.sets[0].active[o] = 1;
}

// The jitter by the blur metric from `lens` going up, the frame tiles of
// sample k: metrics 0 and 1 of every object's tile j at tiles(k, j); `wait` makes the output of
// phases 2 and 3 come first from the wrong lens position.
void RunBlurJitter(CAFAFE& core, sBlurMOutput& b, u16 lens, std::function<float(u32, u32)> const& tiles,
                   bool wait = false) {
  Frame f;
  f.smallStep = 4;
  f.mediumStep = 8;
  f.largeStep = 16;
  core.oneShot = CAFAFE::kJitter;
  core.SetBlurMStats(&b);
  u16 at = lens;
  for (u32 call = 0; call < 8 && core.oneShot == CAFAFE::kJitter; ++call) {
    u32 const phase = core.jitterPhase;
    u32 const k = phase == 0 ? 0 : phase - 1;
    for (u32 j = 0; j < kBlurMTiles; ++j)
      for (u32 m = 0; m < kBlurMMetrics; ++m)
        for (u32 o = 0; o < kBlurMObjects; ++o) b.tiles[j][m][o] = m < 2 ? tiles(k, j) : (m == 2 ? 0.5f : 0.6f);
    f.lensPosition = at;
    b.lensPosition = at;
    if (wait && phase >= 2) {
      b.lensPosition = u16(at + 1);
      core.ProcessBlurMTileStats();
      s32 const target = core.jitterTargetPosition;
      core.GetScanDirectionFromBlurCurve(f, 1, true, false, true, false);
      EXPECT_EQ(core.jitterPhase, phase) << "phase " << phase << " waits";
      EXPECT_EQ(core.jitterTargetPosition, target);
      b.lensPosition = at;
    }
    core.ProcessBlurMTileStats();
    core.GetScanDirectionFromBlurCurve(f, 1, true, false, true, false);
    at = u16(core.jitterTargetPosition);
  }
}

TEST(BlurJitter, TheTileVoteDecidesUpDownOrTie) {
  // Tiles 0-3 of object 0 rise along the jitter, tiles 4-7 fall.
  auto split = [](u32 k, u32 j) { return j < 4 ? float(100 + 10 * k) : float(200 - 20 * k); };
  auto rising = [](u32 k, u32) { return float(100 + 10 * k); };
  auto falling = [](u32 k, u32) { return float(121 - 10 * k); };
  struct Case {
    char const* name;
    u16 lens;
    double count, scale;
    std::function<float(u32, u32)> tiles;
    s16 direction;
    u8 goUp, goDown, cont;
  } const cases[] = {
      {"rising: on upwards", 100, 4, 1, rising, 1, 0, 0, 1},
      {"falling: back down", 100, 4, 1, falling, -1, 0, 0, 0},
      {"count x scale: 4 rising tiles of 8", 100, 8, 0.5, split, 1, 0, 0, 1},
      {"all 8: a tie, towards the middle", 100, 8, 1, split, 1, 1, 0, 0},
      {"no tiles (0.8): a tie", 100, 4, 0.2, rising, 1, 1, 0, 0},
      {"no tiles above the middle: down", 140, 0, 1, rising, -1, 0, 1, 0},
  };
  for (auto const& c : cases) {
    BlurCore core;
    sBlurMOutput b{};
    SetObject(b, 0, c.count, c.scale);
    RunBlurJitter(core, b, c.lens, c.tiles);
    SCOPED_TRACE(c.name);
    ASSERT_EQ(core.oneShot, CAFAFE::kScan);
    EXPECT_EQ(core.jitterDecided, 1);
    EXPECT_EQ(core.jitterPhase, 0u);
    EXPECT_EQ(core.scanDirection, c.direction);
    EXPECT_EQ(core.jitterGoUp, c.goUp);
    EXPECT_EQ(core.jitterGoDown, c.goDown);
    EXPECT_EQ(core.jitterContinue, c.cont);
  }
}

TEST(BlurJitter, WaitsForTheOutputAtTheLensAndKeepsTheSamples) {
  BlurCore core;
  sBlurMOutput b{};
  SetObject(b, 0, 4, 1);
  RunBlurJitter(core, b, 100, [](u32 k, u32) { return float(100 + 10 * k); }, true);
  ASSERT_EQ(core.oneShot, CAFAFE::kScan);
  // The jitter step is stepMin (the medium step with the blur metric).
  EXPECT_EQ(core.jitterPositions[0], 108);
  EXPECT_EQ(core.jitterPositions[1], 116);
  // The three samples in the jitter tables, and (continued) in the scan's.
  for (u32 s = 0; s < 3; ++s) {
    EXPECT_DOUBLE_EQ(core.blurTables->jitterSummary[0][4 * s], 100 + 10 * s) << s;
    EXPECT_DOUBLE_EQ(core.blurTables->jitterTile[1][64 * s + 4 * 3], 100 + 10 * s) << s;
    EXPECT_DOUBLE_EQ(core.blurTables->summary[0][4 * s], 100 + 10 * s) << s;
  }
  EXPECT_DOUBLE_EQ(core.blurPreMeasurement[0], 120);
  EXPECT_EQ(core.continuedScan, 1);
  EXPECT_EQ(core.scanPos[2], 116);
}

TEST(BlurJitter, RangeEndTakesTheMediumStepAndAFreshScan) {
  BlurCore core;
  sBlurMOutput b{};
  SetObject(b, 0, 4, 1);
  core.blurTables->summary[0][0] = 7;  // an old sample of object 0
  core.blurPreMeasurement[1] = 3;
  RunBlurJitter(core, b, 250, [](u32, u32) { return 1.0f; });
  ASSERT_EQ(core.oneShot, CAFAFE::kScan);
  EXPECT_EQ(core.scanPos[0], 255);
  EXPECT_EQ(core.scanDirection, -1);
  EXPECT_EQ(core.jitterGoDown, 1);
  EXPECT_EQ(core.blurStepSize, 8);
  EXPECT_EQ(core.stepSize, 16);
  EXPECT_EQ(core.blurTables->summary[0][0], 0);
  EXPECT_EQ(core.blurPreMeasurement[1], 0);
}

TEST(BlurJitter, VotersStayWithinSixteenPlaces) {
  struct Case {
    char const* name;
    u16 column;
    double count0, count1, count2;
    u32 want, fromObject0;
  } const cases[] = {
      {"column 0", 0, 5, 9, 0, 5, 5},
      {"column 0, 20 tiles", 0, 20, 0, 0, 16, 16},
      {"column 1: object 0's, then 1's", 1, 5, 9, 0, 14, 5},
      {"column 1 over 16", 1, 12, 10, 0, 16, 12},
      {"column 2: its own", 2, 5, 9, 3, 3, 0},
      {"not a number", 0, NAN, 0, 0, 0, 0},
  };
  for (auto const& c : cases) {
    BlurCore core;
    sBlurMOutput b{};
    SetObject(b, 0, c.count0, 1);
    SetObject(b, 1, c.count1, 1);
    SetObject(b, 2, c.count2, 1);
    core.SetBlurMStats(&b);
    u8 object[16], tile[16];
    u32 const n = core.BlurMVoters(c.column, object, tile);
    EXPECT_EQ(n, c.want) << c.name;
    u32 from0 = 0;
    for (u32 k = 0; k < n; ++k) {
      if (object[k] == 0) {
        ++from0;
      } else {
        EXPECT_EQ(object[k], c.column) << c.name;
      }
    }
    EXPECT_EQ(from0, c.fromObject0) << c.name;
  }
}

TEST(BlurEarlyOut, EitherCurveStopsTheScan) {
  struct Case {
    char const* name;
    std::vector<double> c0, c1;
    u8 force;
    int stopAt;  // -1: never
  } const cases[] = {
      {"curve 0 falls below 3/4 of its peak", {1, 4, 3, 2}, {1, 1, 1, 1}, 0, 3},
      {"curve 1 alone", {1, 1, 1, 1}, {1, 4, 3, 2}, 0, 3},
      {"falls, but above the limit", {1, 4, 3.5, 3.2}, {1, 1, 1, 1}, 0, -1},
      {"peak at the first sample", {4, 3, 2, 1}, {1, 1, 1, 1}, 0, -1},
      {"peak at the first sample, forced", {4, 3, 2, 1}, {1, 1, 1, 1}, 1, 2},
  };
  for (auto const& c : cases) {
    BlurCore core;
    u8 const bytes[4] = {1, c.force, 2, 48};
    ASSERT_TRUE(core.SetEarlyOutParam(bytes));
    MatrixFocusDebug dbg{};
    int stop = -1;
    for (u32 i = 0; i < c.c0.size() && stop < 0; ++i) {
      core.scanPos[i] = u16(50 + 10 * i);
      core.blurTables->summary[0][4 * i] = c.c0[i];
      core.blurTables->summary[1][4 * i] = c.c1[i];
      core.curScanPositionIndex = int(i);
      core.UpdateBlurMScanPeaks(i);
      if (core.peakPredictTensorBlurMEarlyOut(&dbg, false, false) & 1) stop = int(i);
      core.UpdateScanPrevBlurMMeasurement(i, true);
    }
    EXPECT_EQ(stop, c.stopAt) << c.name;
    if (stop >= 0) {
      EXPECT_EQ(dbg.blurEarlyOut[0] | dbg.blurEarlyOut[1], 1) << c.name;
    }
  }
  // The peaks of both curves with their positions, indices and limits; a
  // curve-0 peak is the scan's best.
  BlurCore core;
  u8 const bytes[4] = {1, 0, 2, 32};
  ASSERT_TRUE(core.SetEarlyOutParam(bytes));
  double const c0[] = {1, 5, 2}, c1[] = {3, 2, 6};
  for (u32 i = 0; i < 3; ++i) {
    core.scanPos[i] = u16(20 * i);
    core.blurTables->summary[0][4 * i] = c0[i];
    core.blurTables->summary[1][4 * i] = c1[i];
    EXPECT_EQ(core.UpdateBlurMScanPeaks(i), i < 2) << i;
  }
  EXPECT_DOUBLE_EQ(core.blurPeakMeasurement[0], 5);
  EXPECT_EQ(core.blurBestPos[0], 20);
  EXPECT_EQ(core.blurBestScanIndex[0], 1);
  EXPECT_DOUBLE_EQ(core.blurEarlyOutLimit[0], 2.5);
  EXPECT_DOUBLE_EQ(core.blurPeakMeasurement[1], 6);
  EXPECT_EQ(core.blurBestPos[1], 40);
  EXPECT_EQ(core.blurBestScanIndex[1], 2);
  EXPECT_EQ(core.bestScanPos, 20);
  EXPECT_EQ(core.bestScanIndex, 1);
}

TEST(BlurHistory, StoreAndSaveMoveTilesAndMeans) {
  BlurCore core;
  ASSERT_TRUE(core.BlurMTileHistoryAllocated());
  sBlurMOutput b{};
  SetObject(b, 1, 3, 1);  // object 1: three tiles; objects 0, 2, 3 off
  for (u32 j = 0; j < kBlurMTiles; ++j)
    for (u32 m = 0; m < kBlurMMetrics; ++m)
      for (u32 o = 0; o < kBlurMObjects; ++o) b.tiles[j][m][o] = float(100 * m + 10 * o + j);
  core.SetBlurMStats(&b);
  core.ProcessBlurMTileStats();
  double* const* t = core.blurTileHistory;
  for (u32 e = 0; e < 256 * 64; ++e) t[2][e] = 9;  // stale entries

  core.UpdateOneShotBlurMScanData(5);
  for (u32 j = 0; j < 16; ++j) EXPECT_EQ(t[2][5 * 64 + 1 + 4 * j], j < 3 ? 210 + j : 0) << j;
  EXPECT_EQ(t[2][5 * 64 + 0], 9);  // object 0 is not active
  EXPECT_DOUBLE_EQ(core.blurTables->summary[2][1 + 4 * 5], 211);
  EXPECT_EQ(core.blurTables->summary[2][0 + 4 * 5], 0);

  core.UpdateOneShotJitterBlurMData(2);
  EXPECT_DOUBLE_EQ(core.blurTables->jitterTile[3][2 * 64 + 1 + 4 * 2], 312);
  EXPECT_DOUBLE_EQ(core.blurTables->jitterSummary[3][1 + 4 * 2], 311);
  core.SaveJitterBlurMScoreHistoryPerObjAtSinglePos(1, 2);
  EXPECT_DOUBLE_EQ(t[3][2 * 64 + 1 + 4 * 2], 312);
  EXPECT_DOUBLE_EQ(core.blurTables->summary[3][1 + 4 * 2], 311);

  // Save moves position 5 down to 4 for object 1 only.
  core.SaveBlurMScoreHistoryPerObjAtSinglePos(1, 4);
  EXPECT_DOUBLE_EQ(t[2][4 * 64 + 1 + 4 * 1], 211);
  EXPECT_EQ(t[2][4 * 64 + 2 + 4 * 1], 9);
  EXPECT_DOUBLE_EQ(core.blurTables->summary[2][1 + 4 * 4], 211);

  // The first three positions of the active objects start anew.
  core.InitScanAfterJitterBlurM();
  EXPECT_EQ(t[3][2 * 64 + 1 + 4 * 2], 0);
  EXPECT_EQ(core.blurTables->summary[3][1 + 4 * 2], 0);
  EXPECT_EQ(t[2][2 * 64 + 0], 9);
  EXPECT_DOUBLE_EQ(core.blurTables->summary[2][1 + 4 * 4], 211);

  // Out of the tables: nothing moves.
  double const last = t[0][255 * 64 + 1];
  core.SaveBlurMScoreHistoryPerObjAtSinglePos(1, 255);
  core.StoreBlurMScoreHistoryPerObjAtSinglePos(1, 256);
  core.StoreBlurMScoreHistoryPerObjAtSinglePos(4, 0);
  core.StoreJitterBlurMScoreHistoryPerObjAtSinglePos(1, 3);
  core.SaveJitterBlurMScoreHistoryPerObjAtSinglePos(1, 3);
  core.UpdateOneShotJitterBlurMData(3);
  core.UpdateOneShotBlurMScanData(256);
  EXPECT_EQ(t[0][255 * 64 + 1], last);

  // The estimators read the tile tables by metric.
  sBlurMTileScores const s = core.BlurMTileScores();
  EXPECT_EQ(s.curve[2], t[2]);
}

TEST(BlurHistory, WithoutTablesTheTwinsKeepNothing) {
  HeapUp();
  sBlurMOutput b{};
  SetObject(b, 0, 2, 1);
  b.tiles[0][0][0] = 4;
  b.tiles[1][0][0] = 6;
  // The summary block but no tile tables: only the means are kept.
  {
    lumoHeapFailAfter(1, 0);
    CAFAFE core;
    EXPECT_FALSE(core.AllocateBlurMHistory());
    lumoHeapFailNone();
    ASSERT_NE(core.blurTables, nullptr);
    EXPECT_FALSE(core.BlurMTileHistoryAllocated());
    EXPECT_EQ(core.BlurMTileScores().curve[0], nullptr);
    core.SetBlurMStats(&b);
    core.ProcessBlurMTileStats();
    core.UpdateOneShotBlurMScanData(0);
    EXPECT_DOUBLE_EQ(core.blurTables->summary[0][0], 5);
    // An active object without tiles has no mean: its samples are 0.
    SetObject(b, 0, 0, 1);
    core.ProcessBlurMTileStats();
    core.UpdateOneShotBlurMScanData(1);
    EXPECT_EQ(core.blurTables->summary[0][4], 0);
    // The tile tables come once the heap has room.
    EXPECT_TRUE(core.AllocateBlurMHistory());
    EXPECT_TRUE(core.BlurMTileHistoryAllocated());
    SetObject(b, 0, 2, 1);
  }
  // No tables at all: no samples, no voters, the step out of range, no
  // early-out.
  lumoHeapFailAfter(0, 0);
  CAFAFE core;
  EXPECT_FALSE(core.AllocateBlurMHistory());
  lumoHeapFailNone();
  EXPECT_EQ(core.blurTables, nullptr);
  core.SetBlurMStats(&b);
  core.ProcessBlurMTileStats();
  core.UpdateOneShotBlurMScanData(0);
  core.UpdateOneShotJitterBlurMData(0);
  core.SaveBlurMScoreHistoryPerObjAtSinglePos(0, 0);
  core.InitScanAfterJitterBlurM();
  core.BlurMScanReset();
  u8 object[16], tile[16];
  EXPECT_EQ(core.BlurMVoters(0, object, tile), 0u);
  core.stepMax = 60;
  core.GetStepSizeFromBlurMSharpnessCurve(0);
  EXPECT_EQ(core.blurStepSize, 60);
  core.curScanPositionIndex = 0;
  EXPECT_FALSE(core.UpdateBlurMScanPeaks(0));
  EXPECT_EQ(core.peakPredictTensorBlurMEarlyOut(nullptr, false, false), 0u);
}

}  // namespace

namespace {

// A one-shot on the blur metric with the bands, frame by frame as the
// focus filter drives it: object 0's four tiles sharpest at `peak` (metrics
// 0 and 1), metrics 2 and 3 in range; `lag` makes every third frame's
// output come from the lens's previous position.
struct BlurDrive {
  u16 final = 0;
  u32 frames = 0, staleFrames = 0;
  bool done = false;
};

BlurDrive DriveBlurScan(CAFAFE& core, double peak, bool lag) {
  sBlurMOutput b{};
  SetObject(b, 0, 4, 1);
  core.SetBlurMStats(&b);
  core.useBands = true;
  CAFAFE::sSingleAFFlags flags;
  flags.useBands = flags.useBlur = true;
  core.SetSingleAF(flags, Frame{}, 0);
  u8 active[16] = {1}, weights[16] = {1};
  BlurDrive r;
  u16 at = 0, before = 0;
  core.OneShotStart(at);
  for (; r.frames < 80 && core.oneShot != CAFAFE::kIdle; ++r.frames) {
    bool const stale = lag && r.frames % 3 == 2 && at != before;
    u16 const seen = stale ? before : at;
    double const d = (seen - peak) / 40.0;
    float const sharp = float(0.2 + 2.0 * std::exp(-d * d));
    for (u32 j = 0; j < kBlurMTiles; ++j)
      for (u32 m = 0; m < kBlurMMetrics; ++m)
        for (u32 o = 0; o < kBlurMObjects; ++o) b.tiles[j][m][o] = m < 2 ? sharp : (m == 2 ? 0.5f : 0.6f);
    b.lensPosition = seen;
    u64 perWindow[16] = {1000};
    core.SetFrameScores(perWindow, active, weights, nullptr);
    core.ComputeWeightedAFScore(nullptr, nullptr, true, nullptr, false, true);
    u32 const samples = core.scanCount;
    u16 target = at;
    bool const move = core.Step(core.searchScore, at, &target);
    if (stale) {
      r.staleFrames++;
      EXPECT_EQ(core.scanCount, samples) << "a frame of another position is no sample";
    }
    before = at;
    if (move) at = target;
    if (core.oneShot == CAFAFE::kDone) r.done = true;
  }
  r.final = at;
  return r;
}

}  // namespace

// The scan on the blur metric takes the preset positions, its samples into
// the blur tables (a frame whose output was taken at another lens position
// is none), and ends on the blur estimator's position for the object.
TEST(BlurScan, TheOneShotEndsOnTheBlurObjectsEstimate) {
  for (bool lag : {false, true}) {
    SCOPED_TRACE(lag);
    BlurCore core;
    BlurDrive const r = DriveBlurScan(core, 150, lag);
    ASSERT_TRUE(r.done) << "the search did not end";
    EXPECT_EQ(r.staleFrames > 0, lag);
    EXPECT_NEAR(r.final, 150, 8);
    // The blur estimator marks every estimate as its own (not the bands').
    EXPECT_EQ(core.estimators.matrixDefaultPositionUsed, 1);
    EXPECT_EQ(core.estimate, r.final);
    EXPECT_EQ(core.matrixParams.matrixModeConfig[0], 50) << "the blur estimate's percentile";
  }
}

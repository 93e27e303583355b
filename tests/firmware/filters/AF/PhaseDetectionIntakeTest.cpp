// Phase-detection results in the contrast core, as pure code: the blend
// curve lookup, the filtered target, the moves a result plans from the lens,
// the hold statuses' reference, and records the core refuses. Also the
// bounds of the host's jitter weights and tensor position table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "filters/AF/CAFAFE.h"
#include "filters/PDAF/PDAFResult.h"

namespace {

std::unique_ptr<CPDAFResult> Result(u32 status, float confidence, s16 position, float target, float weight = 0.5f) {
  auto r = std::make_unique<CPDAFResult>();
  std::memset(r.get(), 0, sizeof *r);
  r->status = status;
  r->confidence = confidence;
  r->position = position;
  r->lensTarget = target;
  // A flat blend weight at every distance.
  for (u32 i = 0; i < 8; ++i) r->blendCurve[i] = {float(i * 10), weight};
  return r;
}

TEST(PhaseDetectionCurve, PiecewiseLinearAndClampedAtBothEnds) {
  PDAF::CurvePoint const c[4] = {{0, 0.2f}, {10, 0.6f}, {10, 0.9f}, {30, 1.0f}};
  struct {
    float x, y;
  } const cases[] = {
      {-5, 0.2f}, {0, 0.2f}, {5, 0.4f},
      {10, 0.9f},                       // past the doubled node: from it to the last
      {20, 0.95f}, {30, 1.0f}, {99, 1.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.9f},  // no node above a NaN: the last pair, t 0
  };
  for (auto const& k : cases) EXPECT_NEAR(PDAF::EstimateCurve(c, 4, k.x), k.y, 1e-6) << k.x;
  // Nodes of the same x give the earlier node's y.
  PDAF::CurvePoint const same[2] = {{4, 0.3f}, {4, 0.7f}};
  EXPECT_FLOAT_EQ(PDAF::EstimateCurve(same, 2, 9), 0.3f);
  EXPECT_FLOAT_EQ(PDAF::EstimateCurve(c, 1, 50), 0.2f);
  EXPECT_EQ(PDAF::EstimateCurve(c, 0, 5), 0.0f);
  EXPECT_EQ(PDAF::EstimateCurve(nullptr, 4, 5), 0.0f);
}

// The moves from the lens at 100: near step 4 goes straight to a target
// within it, raises a small planned step to 4 towards the target (above or
// below), the largest step limits a long one, and a plain blend takes the
// weighted mean.
TEST(PhaseDetectionMove, NearStepBlendAndLargestStep) {
  struct Case {
    char const* what;
    u32 status;
    s16 nearStep, maxStep;
    float target, weight;
    u16 expect;
  } const cases[] = {
      {"within the near step", 2, 4, 0, 102, 0.1f, 102},
      {"a step of 1 raised to 4", 2, 4, 0, 110, 0.1f, 104},
      {"raised towards a target below", 3, 4, 0, 90, 0.0f, 96},
      {"blend halfway", 2, 0, 0, 140, 0.5f, 120},
      {"the largest step", 2, 0, 8, 140, 0.5f, 108},
      {"the largest step down", 2, 4, 8, 20, 1.0f, 92},
      {"a target past the top", 2, 0, 0, 400, 1.0f, 255},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CAFAFE core;
    core.bestScanPos = 100;
    auto r = Result(c.status, 2.0f, 100, c.target, c.weight);
    r->nearStep = c.nearStep;
    r->maxStep = c.maxStep;
    core.UpdatePDAF(*r);
    u16 target = 0;
    EXPECT_TRUE(core.ProcessPDAF(r.get(), 0, &target));
    EXPECT_EQ(target, c.expect);
    EXPECT_EQ(core.bestScanPos, c.expect);
    EXPECT_EQ(core.pdafTargetPosition, 100);
    EXPECT_EQ(core.pdaf, c.status);
  }
}

// The target filtered over frames by the confidence; a confidence of -1.0
// makes it the lens position, so the lens holds.
TEST(PhaseDetectionMove, FilteredTargetAndNoConfidenceHolds) {
  CAFAFE core;
  core.bestScanPos = 100;
  auto r = Result(2, 1.0f, 100, 120);
  core.UpdatePDAF(*r);
  EXPECT_FLOAT_EQ(core.pdafFiltered, 120) << "the first result is taken as it stands";
  r->lensTarget = 140;
  core.UpdatePDAF(*r);
  EXPECT_FLOAT_EQ(core.pdafFiltered, 130) << "(140 + 120 x 1) / 2";
  EXPECT_EQ(core.pdafPosition, 130);
  r->confidence = -1.0f;
  r->lensTarget = 200;
  r->nearStep = 4;
  core.UpdatePDAF(*r);
  EXPECT_FLOAT_EQ(core.pdafFiltered, 100);
  EXPECT_FLOAT_EQ(core.pdafTarget, 100);
  u16 target = 7;
  EXPECT_FALSE(core.ProcessPDAF(r.get(), 0, &target));
  EXPECT_EQ(core.bestScanPos, 100);
  EXPECT_EQ(target, 7);
}

// Statuses 0, 1 and 4 hold the lens and keep the frame's score with the
// planned position as the reference; 5 and above change nothing but the
// status; an active move counts as in progress.
TEST(PhaseDetectionMove, HoldStatusesKeepTheReferenceAndHigherOnesAreIgnored) {
  for (u32 status : {0u, 1u, 4u, 5u, 9u}) {
    SCOPED_TRACE(status);
    CAFAFE core;
    core.bestScanPos = 100;
    core.positionScore = 1;
    core.positionScorePos = 1;
    auto r = Result(status, 2.0f, 108, 150, 1.0f);
    r->activeFlag = 1;
    core.UpdatePDAF(*r);
    u16 target = 0;
    EXPECT_FALSE(core.ProcessPDAF(r.get(), 5555, &target));
    EXPECT_EQ(core.bestScanPos, 100);
    bool const holds = status < 5;
    EXPECT_EQ(core.positionScore, holds ? 5555u : 1u);
    EXPECT_EQ(core.positionScorePos, holds ? 108 : 1) << "the result's own position, weight 1";
    EXPECT_FALSE(core.IsPDAFInProcess());
  }
  CAFAFE core;
  core.bestScanPos = 50;
  auto r = Result(3, 2.0f, 50, 60);
  r->activeFlag = 1;
  core.UpdatePDAF(*r);
  core.ProcessPDAF(r.get(), 0, nullptr);
  EXPECT_TRUE(core.IsPDAFInProcess());
}

// Records whose confidence or target is not finite, or whose position is
// off the scale while it is the one used, are refused: the state in force
// stays.
TEST(PhaseDetectionMove, UnusableRecordsAreRefused) {
  float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  CAFAFE core;
  core.bestScanPos = 100;
  auto good = Result(2, 1.0f, 100, 120);
  core.UpdatePDAF(*good);
  ASSERT_EQ(core.pdafPosition, 120);
  auto const bad = {Result(2, nan, 100, 10), Result(2, 1.0f, 100, inf), Result(1, 1.0f, 300, 10),
                    Result(4, 1.0f, -2, 10)};
  for (auto const& r : bad) {
    core.UpdatePDAF(*r);
    EXPECT_FLOAT_EQ(core.pdafFiltered, 120);
    EXPECT_EQ(core.pdafPosition, 120);
  }
  // A target far outside the scale is clamped where it becomes a position.
  core.UpdatePDAF(*Result(2, 0.0f, 100, -4000));
  EXPECT_EQ(core.pdafPosition, 0);
}

// The host's jitter weights and tensor table take at most 16 and 256
// entries; a larger count is refused with everything in force kept.
TEST(ContrastCoreBounds, JitterWeightsAndTensorTableCounts) {
  CAFAFE core;
  float a[17], b[17];
  for (int i = 0; i < 17; ++i) a[i] = float(i), b[i] = float(-i);
  EXPECT_FALSE(core.SetOneShotJitterWinWeights(a, b, 17));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(core.jitterWinWeightBand2[i], 1.0f);
  EXPECT_TRUE(core.SetOneShotJitterWinWeights(a, b, 3));
  EXPECT_EQ(core.jitterWinWeightBand2[2], 2.0f);
  EXPECT_EQ(core.jitterWinWeightBand3[2], -2.0f);
  EXPECT_EQ(core.jitterWinWeightBand2[3], 1.0f);

  u8 table[300];
  for (int i = 0; i < 300; ++i) table[i] = u8(i * 2);
  auto set = [&](u8 const* t, u32 n) {
    return core.TensorModeConfigSet(250.0f, true, 4250.0f, kAFTensorBestPosPercentile, 3, true, 6, t, n, 75, false,
                                    true, 0);
  };
  EXPECT_TRUE(set(table, 5));
  MatrixFocusParameters const& p = core.matrixParams;
  EXPECT_EQ(p.tensorPositionTableLength, 5u);
  EXPECT_EQ(p.tensorPositionTable[4], 8);
  EXPECT_FLOAT_EQ(p.tensorPositionSlope[2], 2.0f);
  EXPECT_FLOAT_EQ(p.tensorThreshold, 250.0f);
  EXPECT_EQ(p.tensorRestartLimit, 6);
  EXPECT_EQ(p.tensorHoldValue, 75);
  EXPECT_FALSE(set(table, 257));
  EXPECT_FALSE(set(nullptr, 4));
  EXPECT_EQ(p.tensorPositionTableLength, 5u);
  EXPECT_EQ(p.tensorPositionTable[5], 0) << "nothing past the count was copied";
  EXPECT_TRUE(set(table, 256));
  EXPECT_EQ(p.tensorPositionTable[255], u8(510));
}

}  // namespace

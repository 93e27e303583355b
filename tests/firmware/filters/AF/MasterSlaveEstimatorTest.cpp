// The two-camera focus line (slave = slope x master + offset) learnt from
// pairs of positions: the first sample's starting state, the default policy
// that keeps the slope, the alternation of the other policy, samples out of
// range, and the outlier window that re-anchors the offset when its samples
// agree.
#include <gtest/gtest.h>

#include "bases/CSensorTuningParam.h"
#include "drivers/Algorithm/3A/CAMSAFWrapper.h"
#include "drivers/Algorithm/3A/MasterSlaveAFEstimator.h"

namespace {

using E = MasterSlaveAFEstimator;

// The defaults' line: slave = 2.72 x master - 4.2 (within the ranges for
// master 3.95 .. 4.04).
float OnLine(float m, float offset = -4.2f) { return 2.72f * m + offset; }

E Configured() {
  E e;
  e.setDefaultConfigParams();
  e.reset();
  return e;
}

void Feed(E& e, float m, float s, float t) {
  MasterSlaveAFEstimatorInputs const in{m, s, t};
  e.update(&in);
}

TEST(MasterSlaveEstimator, FirstSampleStartsFromTheDefaultsAndRefinesTheOffsetOnly) {
  E e = Configured();
  EXPECT_FLOAT_EQ(e.slope, 2.72f);
  EXPECT_FLOAT_EQ(e.offset, -4.2f);
  Feed(e, 4.0f, OnLine(4.0f) + 0.01f, 1.0f);
  EXPECT_EQ(e.measurementStatus, E::kAccepted);
  EXPECT_FLOAT_EQ(e.slope, 2.72f);
  EXPECT_FLOAT_EQ(e.slopeVariance, 0.02f);
  EXPECT_GT(e.offset, -4.2f) << "the offset moves towards the sample";
  EXPECT_LT(e.offset, -4.19f + 1e-6f);
  EXPECT_LT(e.offsetVariance, 0.01f);
  // The default policy keeps the slope whatever the samples say.
  for (int i = 0; i < 50; ++i) Feed(e, 3.96f + 0.0015f * i, OnLine(3.96f + 0.0015f * i, -4.19f), 2.0f + i);
  EXPECT_FLOAT_EQ(e.slope, 2.72f);
  EXPECT_EQ(e.estimationMode, 0u);
  EXPECT_NEAR(e.offset, -4.19f, 2e-3f);
}

TEST(MasterSlaveEstimator, PolicyZeroAlternatesBetweenOffsetAndSlope) {
  MasterSlaveAFEstimatorConfigParams p{};
  float const f[19] = {2.25e-6f, 2.5e-5f, 1.5e-6f, 1e-7f, 0.012f, 2e-5f, 1e-4f, 2.25e-6f, 0.02f, 0.01f,
                       3.95f,    4.04f,   6.55f,   6.75f, 2.72f,   -4.2f, 0,     0,        9.0f};
  p.a = 1;
  p.b = 0;
  for (int i = 0; i < 19; ++i) p.f[i] = f[i];
  p.c = 3;
  p.g[0] = 1e-4f;
  p.g[1] = 2.0f;
  E e;
  e.setConfigParams(&p);
  e.reset();
  std::vector<u32> modes;
  for (int i = 0; i < 200 && modes.size() < 3; ++i) {
    float const m = 3.96f + 0.0004f * float(i % 200);
    Feed(e, m, OnLine(m), 1.0f + float(i));
    if (modes.empty() || modes.back() != e.estimationMode) modes.push_back(e.estimationMode);
  }
  EXPECT_EQ(modes, (std::vector<u32>{0, 1, 0})) << "offset, then slope once the offset variance is below 2e-5, "
                                                   "then offset once the slope variance is below 0.012";
}

TEST(MasterSlaveEstimator, OutOfRangeAndUnconfiguredSamplesChangeNothing) {
  E e = Configured();
  Feed(e, 4.0f, OnLine(4.0f), 1.0f);
  float const offset = e.offset;
  u32 const status = e.measurementStatus;
  struct Case {
    float m, s;
    u32 flag;
  } const cases[] = {{4.05f, OnLine(4.0f), E::kMasterRange}, {3.9f, OnLine(4.0f), E::kMasterRange},
                     {4.0f, 6.8f, E::kSlaveRange},           {4.0f, 6.5f, E::kSlaveRange}};
  for (Case const& k : cases) {
    Feed(e, k.m, k.s, 2.0f);
    EXPECT_TRUE(e.errorFlags & k.flag) << k.m << " " << k.s;
    EXPECT_FLOAT_EQ(e.offset, offset);
    EXPECT_EQ(e.measurementStatus, status);
  }
  E raw;
  Feed(raw, 4.0f, OnLine(4.0f), 1.0f);
  EXPECT_EQ(raw.errorFlags, u32(E::kNotConfigured));
}

// Outliers that agree move the line: three in a row whose offsets agree
// within the variance threshold replace the offset by their mean (status
// 4); an accepted sample between them empties the window; an outlier at a
// new master maximum is never collected.
TEST(MasterSlaveEstimator, AgreeingOutliersReanchorTheOffset) {
  E e = Configured();
  for (int i = 0; i < 10; ++i) Feed(e, 3.96f + 0.001f * i, OnLine(3.96f + 0.001f * i), 1.0f + i);
  float const moved = -4.1f;  // the line has moved by 0.1 (slaves stay within 6.55 .. 6.75)
  Feed(e, 3.96f, OnLine(3.96f, moved), 20);
  EXPECT_EQ(e.measurementStatus, E::kRejected);
  Feed(e, 3.962f, OnLine(3.962f, moved), 21);
  EXPECT_EQ(e.measurementStatus, E::kRejected);
  Feed(e, 3.965f, OnLine(3.965f), 22);  // accepted: the window starts again
  EXPECT_EQ(e.measurementStatus, E::kAccepted);
  Feed(e, 3.96f, OnLine(3.96f, moved), 23);
  Feed(e, 3.962f, OnLine(3.962f, moved), 24);
  EXPECT_EQ(e.measurementStatus, E::kRejected);
  Feed(e, 3.965f, OnLine(3.965f, moved), 25);
  EXPECT_EQ(e.measurementStatus, E::kReanchored);
  EXPECT_NEAR(e.offset, moved, 1e-4f);
  EXPECT_FLOAT_EQ(e.slope, 2.72f);
  EXPECT_EQ(e.lastUpdateTime, 25.0f);
  // Past every accepted master position: rejected, not collected.
  E f = Configured();
  Feed(f, 3.96f, OnLine(3.96f), 1);
  for (int i = 0; i < 3; ++i) {
    Feed(f, 3.97f + 0.005f * i, OnLine(3.97f + 0.005f * i, moved), 2.0f + i);
    EXPECT_EQ(f.measurementStatus, E::kRejected) << i;
  }
  EXPECT_FLOAT_EQ(f.offset, -4.2f);
}

TEST(MasterSlaveEstimator, WrapperNormalisesFixedPointPositions) {
  CAMSAFWrapper w;
  EXPECT_EQ(w.GetMeasurementStatus(), -1) << "before Initialize";
  EXPECT_EQ(w.Initialize(nullptr), 0);
  EXPECT_FLOAT_EQ(w.GetSlope(), 2.72f);
  EXPECT_EQ(w.Update(i32(4.0f * 65536), i32(OnLine(4.0f, -4.15f) * 65536), 1.0f), 0);
  EXPECT_EQ(w.GetMeasurementStatus(), 0);
  EXPECT_GT(w.GetOffset(), -4.2f);
  EXPECT_LT(w.GetOffsetCovariance(), 0.01f);
}

}  // namespace

// History rings and the motion service: look-ups by time stamp and index at
// the edges, interpolation of gravity and attitude, the motion-safety
// states, and the registry's orientation table.
#include <cmath>
#include <cstring>
#include <vector>

#include "ServiceTestSupport.h"
#include "service/CMotionService.h"
#include "service/CServices.h"

namespace {

sMotionDataMeta Sample(uint64_t t, float g, uint32_t kind = 2) {
  sMotionDataMeta m{};
  m.timestamp = t;
  m.layout = kind;
  m.gravity = {g, -g, 2 * g};
  m.attitude = {1, 0, 0, 0};
  return m;
}

class Motion : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    motion = new CMotionService("Servicesmotion", nullptr, 1024, 20);
  }
  void TearDown() override { delete motion; }
  void Fill(std::vector<uint64_t> const& times) {
    for (uint64_t t : times) {
      sMotionDataMeta m = Sample(t, float(t) / 1000.0f);
      motion->AddMotionData(&m);
    }
  }
  struct Lookup {
    uint32_t result;
    uint64_t lower, upper;
    uint8_t hold;
  };
  Lookup Find(uint64_t t, uint8_t hold) {
    Lookup l{0, 99, 99, hold};
    l.result = motion->GetIndexByTs(t, &l.lower, &l.upper, &l.hold);
    return l;
  }
  CMotionService* motion = nullptr;
};

TEST_F(Motion, LookupsAtTheEdges) {
  EXPECT_EQ(Find(100, 1).result, 0xFFFFFFFFu);  // empty
  uint64_t index = 7;
  EXPECT_FALSE(motion->GetLatestIndex(&index));
  Fill({1000});
  // One entry: its own time stamp only, with or without hold.
  Lookup one = Find(1000, 0);
  EXPECT_EQ(one.result, 0u);
  EXPECT_EQ(one.lower, 0u);
  EXPECT_EQ(one.upper, 0u);
  EXPECT_EQ(Find(1001, 1).result, 0xFFFFFFFFu);
  EXPECT_EQ(Find(999, 1).result, 0xFFFFFFFFu);
  Fill({2000, 3000, 4000, 5000});
  struct {
    uint64_t t;
    uint8_t hold;
    uint32_t result;
    uint64_t lower, upper;
    uint8_t holdOut;
  } const cases[] = {
      {0, 0, 0, 4, 4, 0},                 // 0: the newest
      {1000, 0, 0, 0, 0, 0},              // the oldest exactly
      {5000, 0, 0, 4, 4, 0},              // the newest exactly
      {999, 1, 0xFFFFFFFFu, 99, 99, 1},   // before the oldest
      {5001, 0, 0xFFFFFFFFu, 99, 99, 0},  // after the newest, no hold (also a time in the future)
      {5001, 1, 0, 4, 0, 1},              // after the newest, held
      {2500, 0, 0, 1, 2, 0},              // bracketed
      {3000, 0, 0, 2, 2, 0},              // found by the search
      {4999, 0, 0, 3, 4, 0},
  };
  for (auto const& c : cases) {
    Lookup l = Find(c.t, c.hold);
    EXPECT_EQ(l.result, c.result) << c.t;
    EXPECT_EQ(l.lower, c.lower) << c.t;
    EXPECT_EQ(l.upper, c.upper) << c.t;
    EXPECT_EQ(l.hold, c.holdOut) << c.t;
  }
  ASSERT_TRUE(motion->GetLatestIndex(&index));
  EXPECT_EQ(index, 4u);
  EXPECT_NE(motion->GetRawMotionDataByIndex(0), nullptr);
  EXPECT_EQ(motion->GetRawMotionDataByIndex(5), nullptr);
  motion->Reset();
  EXPECT_EQ(Find(3000, 0).result, 0xFFFFFFFFu);
}

TEST_F(Motion, WrapAroundKeepsTheMarginUnreadable) {
  std::vector<uint64_t> times;
  for (uint64_t i = 1; i <= 1030; ++i) times.push_back(i * 100);
  Fill(times);
  EXPECT_EQ(motion->History().valid, 1022u);
  EXPECT_EQ(motion->History().Depth(), 1003u);
  uint64_t written = motion->History().written;
  EXPECT_EQ(motion->GetRawMotionDataByIndex(written - 1004), nullptr);
  ASSERT_NE(motion->GetRawMotionDataByIndex(written - 1003), nullptr);
  EXPECT_EQ(motion->GetRawMotionDataByIndex(written - 1003)->timestamp, (written - 1003 + 1) * 100);
  // The oldest readable time stamp and one just before it.
  uint64_t oldestTs = (written - 1003 + 1) * 100;
  EXPECT_EQ(Find(oldestTs, 0).result, 0u);
  EXPECT_EQ(Find(oldestTs - 1, 0).result, 0xFFFFFFFFu);
  Lookup mid = Find(oldestTs + 50, 0);
  EXPECT_EQ(mid.result, 0u);
  EXPECT_EQ(mid.upper - mid.lower, 1u);
  EXPECT_EQ(motion->GetRawMotionDataByIndex(mid.lower)->timestamp, oldestTs);
}

TEST_F(Motion, IncompleteSamplesEndTheSearch) {
  Fill({1000, 2000});
  sMotionDataMeta partial = Sample(3000, 3.0f, 1);
  motion->AddMotionData(&partial);
  Fill({4000});
  EXPECT_EQ(motion->GetRawMotionDataByIndex(2), nullptr);
  EXPECT_EQ(Find(3500, 0).result, 0xFFFFFFFFu);  // the search meets kind 1
  EXPECT_EQ(Find(4000, 0).result, 0u);
}

TEST_F(Motion, GravityAndAttitudeInterpolatedByTimeStamp) {
  sMotionDataMeta a = Sample(6000, 1.0f), b = Sample(12000, 3.0f);
  double const half = std::sqrt(0.5);
  b.attitude = {half, 0, 0, half};  // 90 degrees about z
  motion->AddMotionData(&a);
  motion->AddMotionData(&b);
  _sVector3d g{};
  ASSERT_EQ(motion->GetGravityByTs(6000, &g, false), 0u);
  EXPECT_FLOAT_EQ(g.x, 1.0f);  // at the lower time stamp: the lower entry
  ASSERT_EQ(motion->GetGravityByTs(7500, &g, false), 0u);
  EXPECT_FLOAT_EQ(g.x, 1.5f);
  EXPECT_FLOAT_EQ(g.y, -1.5f);
  EXPECT_FLOAT_EQ(g.z, 3.0f);
  EXPECT_EQ(motion->GetGravityByTs(13000, &g, false), 0xFFFFFFFFu);
  ASSERT_EQ(motion->GetGravityByTs(13000, &g, true), 0u);
  EXPECT_FLOAT_EQ(g.x, 3.0f);  // held
  _sQuaternion q{};
  ASSERT_EQ(motion->GetQuaternionByTs(9000, &q, false), 0u);  // halfway: 45 degrees
  EXPECT_NEAR(q.w, std::cos(M_PI / 8), 1e-6);
  EXPECT_NEAR(q.z, std::sin(M_PI / 8), 1e-6);
  EXPECT_NEAR(q.x, 0.0, 1e-9);
  ASSERT_EQ(motion->GetQuaternionByTs(12000, &q, false), 0u);
  EXPECT_NEAR(q.z, half, 1e-9);
  // The next sample turns 10 degrees further but comes in the other sign:
  // the look-up stays on the short arc (95 degrees halfway, not 185).
  sMotionDataMeta c = Sample(18000, 3.0f);
  double const a100 = 100 * M_PI / 180;
  c.attitude = {-std::cos(a100 / 2), 0, 0, -std::sin(a100 / 2)};
  motion->AddMotionData(&c);
  ASSERT_EQ(motion->GetQuaternionByTs(15000, &q, false), 0u);
  double angle = 2 * std::acos(std::fmin(1.0, std::fabs(q.w)));
  EXPECT_NEAR(angle, 95 * M_PI / 180, 1e-6);
}

TEST_F(Motion, SafetyStatesRefuseTimeStampsThatDoNotIncrease) {
  auto state = [](uint64_t t, uint8_t ring, uint8_t tag) {
    sRundelState s{};
    std::memcpy(s.bytes, &t, 8);
    s.bytes[14] = ring;
    s.bytes[20] = tag;
    return s;
  };
  sRundelState out{};
  EXPECT_EQ(motion->GetLatestRundelState(&out, 0), 0xFFFFFFFFu);
  sRundelState a = state(100, 0, 1), b = state(100, 0, 2), c = state(100, 1, 3), d = state(200, 0, 4);
  EXPECT_EQ(motion->AddRundelState(&a), 0u);
  EXPECT_EQ(motion->AddRundelState(&b), 0xFFFFFFFFu);  // same time, same ring
  EXPECT_EQ(motion->AddRundelState(&c), 0u);           // the other ring
  EXPECT_EQ(motion->AddRundelState(&d), 0u);
  ASSERT_EQ(motion->GetLatestRundelState(&out, 0), 0u);
  EXPECT_EQ(out.bytes[20], 4);
  ASSERT_EQ(motion->GetLatestRundelState(&out, 7), 0u);
  EXPECT_EQ(out.bytes[20], 3);
}

TEST(Services, CameraOrientationByPlatform) {
  EXPECT_EQ(CServices::CameraOrientation(0xA0, 2), 1u);
  EXPECT_EQ(CServices::CameraOrientation(0xA0, 4), 0u);
  EXPECT_EQ(CServices::CameraOrientation(0xA0, 0), 0u);
  EXPECT_EQ(CServices::CameraOrientation(0xA0, 9), 1u);
  EXPECT_EQ(CServices::CameraOrientation(0x20, 0), 0u);
  EXPECT_EQ(CServices::CameraOrientation(0x20, 4), 1u);
  EXPECT_EQ(CServices::CameraOrientation(0xC3, 3), 1u);
  EXPECT_EQ(CServices::CameraOrientation(0xA3, 1), 1u);  // not in the list
}

}  // namespace

// The lens service: characterisation matching, lens positions from focus
// codes, the Z and XY histories and their time-weighted means, the debug
// record and the per-channel values.
#include <cstring>
#include <vector>

#include "ServiceTestSupport.h"
#include "service/CLensService.h"

namespace {

class Lens : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    lens = new CLensService("Serviceslens", nullptr, 1024, 20);
  }
  void TearDown() override { delete lens; }
  // A host calibration payload: 12-byte header, then the words.
  static std::vector<uint32_t> Payload(uint32_t lensId, uint32_t actuator, uint32_t sensor, uint32_t integrator,
                                       double knee, double gravity) {
    std::vector<uint32_t> p(16, 0);
    p[3] = lensId, p[4] = actuator, p[5] = sensor, p[6] = integrator;
    double c[5] = {knee, 100.5, 0.5, 200.25, -1.5};
    for (int k = 0; k < 5; ++k) p[7 + k] = uint32_t(int32_t(c[k] * 65536.0));
    p[12] = uint32_t(gravity * 65536.0);
    return p;
  }
  void AddZ(uint64_t t, uint16_t start, uint16_t target, uint32_t kind, uint32_t us, uint32_t ch = 0) {
    _sLenPositionZ z{};
    z.timeStamp = t, z.startPosition = start, z.targetPosition = target, z.kind = kind, z.durationUs = us;
    ASSERT_EQ(lens->AddLenZPos(&z, ch), 0u) << t;
  }
  CLensService* lens = nullptr;
};

TEST_F(Lens, HostRecordsWaitForTheModuleAndMatchByFullIds) {
  // Before the identity: pending (at most 10; the eleventh is ignored).
  for (int i = 0; i < 11; ++i) {
    auto p = Payload(0x10 + i, 0x20, 0x229, 0x10, 48, 36.67);
    lens->SetLensCalibrationInfo(0, p.data());
  }
  EXPECT_EQ(lens->GetLenCharacterizationData(0), &CLensService::kDefault.value);
  std::vector<uint32_t> out(16, 0xEE);
  lens->GetLensCalibrationInfo(0, out.data());
  EXPECT_EQ(out[3], 0u);
  // The module: lens 0x15 agrees in bits 4-7 with the first pending record (0x10).
  lens->SetSensorModuleInfo(0, 0x229, 0x15, 0x20, 0x10);
  sLenCharacterizationValue const* v = lens->GetLenCharacterizationData(0);
  ASSERT_NE(v, &CLensService::kDefault.value);
  EXPECT_FLOAT_EQ(v->lensCoefficients[0], 48.0f);
  EXPECT_NEAR(v->gravityFactor, 36.67f, 1e-4);
  lens->GetLensCalibrationInfo(0, out.data());
  EXPECT_EQ(out[3], 1u);
  EXPECT_EQ(out[4], 0x10u);
  EXPECT_EQ(int32_t(out[8 + 1]), int32_t(100.5 * 65536));
  EXPECT_EQ(int32_t(out[8 + 4]), int32_t(-1.5 * 65536));
  // Channel 1's lens 0x25 agrees with none of the ten kept records (0x10 .. 0x19).
  lens->SetSensorModuleInfo(1, 0x229, 0x25, 0x20, 0x10);
  EXPECT_EQ(lens->GetLenCharacterizationData(1), &CLensService::kDefault.value);
  EXPECT_EQ(lens->GetLenCharacterizationData(4), nullptr);
}

TEST_F(Lens, KnownModuleMatchesAHostRecordOnlyWithFullIds) {
  lens->SetSensorModuleInfo(2, 0x229, 0x15, 0x20, 0x10);
  auto near = Payload(0x10, 0x20, 0x229, 0x10, 52, 36.67);
  lens->SetLensCalibrationInfo(2, near.data());  // lensId 0x10 is not 0x15: no match, not kept
  EXPECT_EQ(lens->GetLenCharacterizationData(2), &CLensService::kDefault.value);
  auto exact = Payload(0x15, 0, 0x229, 0x10, 40, 10.0);  // actuator 0: any
  lens->SetLensCalibrationInfo(2, exact.data());
  ASSERT_NE(lens->GetLenCharacterizationData(2), &CLensService::kDefault.value);
  EXPECT_FLOAT_EQ(lens->GetLenCharacterizationData(2)->lensCoefficients[0], 40.0f);
}

TEST_F(Lens, PositionFromFocusCodeAndGravity) {
  lens->SetSensorModuleInfo(0, 0x229, 0x10, 0x20, 0x10);
  auto p = Payload(0x10, 0x20, 0x229, 0x10, 48, 36.67);
  lens->SetLensCalibrationInfo(0, p.data());
  float pos = 0;
  EXPECT_EQ(lens->GetLenPosition(&pos, 1, 10, 0), 0xFFFFFFFFu);  // channel 1 not matched
  EXPECT_EQ(lens->GetLenPosition(&pos, 4, 10, 0), 0xFFFFFFFFu);
  struct {
    float code, gravity, position;
  } const cases[] = {
      {300, 0, 200.25f - 1.5f * 255},   // p = 255, above the knee
      {40, 1, 100.5f + 0.5f * 3},       // p = 40 - 36.67 -> 3, below the knee
      {10, 1, 100.5f},                  // negative -> 0
      {48.4f, 0, 200.25f - 1.5f * 48},  // rounds to 48: at the knee, the upper segment
      {47.4f, 0, 100.5f + 0.5f * 47},
  };
  for (auto const& c : cases) {
    ASSERT_EQ(lens->GetLenPosition(&pos, 0, c.code, c.gravity), 0u);
    EXPECT_FLOAT_EQ(pos, c.position) << c.code;
  }
}

TEST_F(Lens, ZHistoryLookupsAndMeans) {
  float avg = 0;
  EXPECT_EQ(lens->GetAvgZPos(100, 200, 0, &avg), 0xFFFFFFFFu);
  AddZ(1000, 100, 200, 1, 1000);  // a 1 ms move from 100 to 200
  _sLenPositionZ z{};
  z.timeStamp = 1000;
  EXPECT_EQ(lens->AddLenZPos(&z, 0), 0xFFFFFFFFu);  // not later than the newest
  ASSERT_EQ(lens->GetAvgZPos(1000, 7000, 0, &avg), 0u);
  EXPECT_FLOAT_EQ(avg, 150.0f);
  // One readable entry, a later time with hold: held at that entry.
  uint64_t lo = 9, up = 9;
  uint8_t hold = 1;
  ASSERT_EQ(lens->GetLenZIndexByTs(5000, &lo, &up, &hold, 0), 0u);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(up, 0u);
  EXPECT_EQ(hold, 1);
  AddZ(10000, 300, 300, 2, 0);
  AddZ(20000, 500, 500, 2, 0);
  ASSERT_EQ(lens->GetAvgZPos(12000, 18000, 0, &avg), 0u);
  EXPECT_FLOAT_EQ(avg, 300.0f);  // inside one resting entry
  ASSERT_EQ(lens->GetAvgZPos(15000, 25000, 0, &avg), 0u);
  EXPECT_FLOAT_EQ(avg, 400.0f);                                     // half at 300, half at 500
  EXPECT_EQ(lens->GetAvgZPos(5000, 20000, 0, &avg), 0xFFFFFFFFu);   // an entry at the end time
  EXPECT_EQ(lens->GetAvgZPos(500, 5000, 0, &avg), 0xFFFFFFFFu);     // before the oldest
  EXPECT_EQ(lens->GetAvgZPos(15000, 12000, 0, &avg), 0xFFFFFFF8u);  // start after end
  EXPECT_EQ(lens->GetAvgZPos(12000, 12000, 0, &avg), 0xFFFFFFF8u);  // no time covered
  EXPECT_EQ(lens->GetLenZByIndex(1, &z, 0), 0u);
  EXPECT_EQ(z.startPosition, 300);
  EXPECT_EQ(lens->GetLenZByIndex(3, &z, 0), 0xFFFFFFFFu);
  EXPECT_EQ(lens->GetLenZByIndex(0, &z, 5), 0xFFFFFFFFu);
}

TEST_F(Lens, DebugRecordCarriesTheNewEntries) {
  std::vector<uint8_t> rec(kLensDebugRecordSize, 0xCC);
  lens->GetLenServiceDebugInfo(rec.data(), kLensDebugRecordSize - 1, 0);  // too small: untouched
  EXPECT_EQ(rec[0], 0xCC);
  for (int i = 1; i <= 40; ++i) AddZ(uint64_t(i) * 100, uint16_t(i), uint16_t(i), 2, 0);
  lens->GetLenServiceDebugInfo(rec.data(), kLensDebugRecordSize, 0);
  uint32_t magic;
  uint16_t count;
  std::memcpy(&magic, &rec[0], 4);
  std::memcpy(&count, &rec[4], 2);
  EXPECT_EQ(magic, 0x10001u);
  EXPECT_EQ(count, 32);
  _sLenPositionZ first, last;
  std::memcpy(&first, &rec[8], 48);
  std::memcpy(&last, &rec[8 + 48 * 31], 48);
  EXPECT_EQ(first.startPosition, 9);  // the newest 32 of 40
  EXPECT_EQ(last.startPosition, 40);
  lens->GetLenServiceDebugInfo(rec.data(), kLensDebugRecordSize, 0);
  std::memcpy(&count, &rec[4], 2);
  EXPECT_EQ(count, 0);
}

TEST_F(Lens, XYAccumulatorsAndMeans) {
  // 6 MHz: 6000 ticks = 1 ms; d = (6000 << 18) / 6e6 = 262.
  _sLenPositionXY s{};
  s = LenPositionXY(6000, 1.0f, -1.0f);
  ASSERT_EQ(lens->AddLenXYPos(0, &s), 0u);
  s = LenPositionXY(12000, 1.0f, -1.0f);
  ASSERT_EQ(lens->AddLenXYPos(0, &s), 0u);
  s = LenPositionXY(18000, 3.0f, -3.0f);
  s.trackingTicks = 7;
  ASSERT_EQ(lens->AddLenXYPos(0, &s), 0u);
  s.timeStamp = 18000;
  EXPECT_EQ(lens->AddLenXYPos(0, &s), 0xFFFFFFFFu);
  float x = 9, y = 9;
  ASSERT_EQ(lens->GetAvgXYPos(0, 6000, 18000, &x, &y), 0u);
  // ((262 + 786) - 0) / 524
  EXPECT_NEAR(x, 2.0f, 0.01f);
  EXPECT_NEAR(y, -2.0f, 0.01f);
  ASSERT_EQ(lens->GetAvgXYPos(0, 6000, 6000, &x, &y), 0u);
  EXPECT_FLOAT_EQ(x, 1.0f);  // no time: the sample itself
  _sLenPositionXY back{};
  ASSERT_EQ(lens->GetLenXYByIndex(0, 2, &back), 0u);
  EXPECT_EQ(back.timeStamp, 18000u);
  EXPECT_EQ(back.trackingTicks, 7u);  // the whole sample comes back
  lens->ResetLenXY();
  EXPECT_EQ(lens->GetAvgXYPos(0, 6000, 18000, &x, &y), 0xFFFFFFFFu);
  EXPECT_EQ(x, 0.0f);
}

TEST_F(Lens, AbsolutePositionSystemTypes) {
  uint32_t const types[][2] = {{1, 2}, {2, 1}, {5, 0}, {9, 1}, {0, 0}, {10, 0}, {0xFFFFFFFF, 0}};
  for (auto const& t : types) {
    lens->SetApsRunMode(3, t[0]);
    EXPECT_EQ(lens->GetApsType(3), t[1]) << t[0];
  }
  lens->SetApsRunMode(4, 1);  // ignored
  EXPECT_EQ(lens->GetApsType(4), 0u);
  lens->SetLogicalOLPosFromDAC(1, 512);
  EXPECT_EQ(lens->GetLogicalOLPosFromDAC(1), 512);
}

}  // namespace

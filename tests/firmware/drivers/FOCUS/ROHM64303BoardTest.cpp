// The ROHM64303 against its chip model: found through the focus list after
// the ROHM64305 probe has refused it; refused without sensors, with another
// version, when its control write or identity read fails; its reset; the
// window in 10-bit units; parking; a move that settles; the West and East
// readings decoded and turned into the modelled lens position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "FocusSupport.h"
#include "drivers/FOCUS/CAutoFocusROHM64303.h"
#include "fwtest/board_test.h"
#include "rohm_actuators.h"

namespace {

using R64303 = fwtest::BoardTest;
using focustest::Info;
using focustest::NewBus;

void Attach(chips::ROHM64303Chip& chip) {
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::ROHM64303Chip& chip) {
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

// Each sensor reads k counts a micron from mid-travel (150 um): position =
// 150 + x / k, as C0 = 150 x 64 and C1 = 16384 / k.
sApsCalData Calibration(double kWest, double kEast) {
  sApsCalData c;
  memset(&c, 0, sizeof c);
  c.APS_West_C0 = c.APS_East_C0 = 150 * 64;
  c.APS_West_C1 = i16(std::lround(16384 / kWest));
  c.APS_East_C1 = i16(std::lround(16384 / kEast));
  return c;
}

TEST_F(R64303, FoundThroughTheListAndReset) {
  static chips::ROHM64303Chip chip;
  Attach(chip);
  static int id;
  static u32 errors;
  static u16 revision;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    focustest::InfoBuffer info = Info(1, 0);
    CAutoFocusDevice* d = nullptr;
    AutoFocusDiscover(0, "CamAutoFocus", focusArray, 0, bus, info.get(), CEnvironment::instance, &d);
    errors = bus->ErrorCountGet();
    id = d != nullptr ? d->IDGet() : -1;
    revision = d != nullptr ? static_cast<CAutoFocusROHM64303*>(d)->HwRevisionGet() : 0;
    KS_delay(0, 2);
  }));
  EXPECT_EQ(id, 0x64303);
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(revision, 3);
  // The probe's control word, then the reset's sequence in order.
  std::vector<std::pair<uint8_t, uint16_t>> const want = {
      {0x02, 0x0100}, {0x02, 0x0000}, {0x02, 0x0101}, {0x02, 0x0301}, {0x17, 0x0216}, {0x35, 0x0000},
      {0x34, 0x0000}, {0x06, 0x027D}, {0x03, 0x0400}, {0x14, 0x0050}, {0x15, 0x0050}};
  EXPECT_EQ(chip.writes, want);
  Detach(chip);
}

TEST_F(R64303, RefusedWithoutSensorsAnotherVersionOrAnswer) {
  enum Fault { kNoSensors, kVersion, kControlNack, kNoPower };
  for (Fault fault : {kNoSensors, kVersion, kControlNack, kNoPower}) {
    SCOPED_TRACE(int(fault));
    chips::ROHM64303Chip chip(fault == kVersion ? 4 : 3);
    chips::Bus(0).Attach(&chip);
    if (fault != kNoSensors) chips::Bus(0).Attach(&chip.stream);
    if (fault == kControlNack) chip.faults.nackAddress = true;
    if (fault == kNoPower) chip.rail = false;
    static CAutoFocusDevice* d;
    static u32 errors;
    ASSERT_TRUE(RunInTask([] {
      CSMBusController* bus = NewBus();
      focustest::InfoBuffer info = Info(1, 0xFFFF);
      d = CAutoFocusROHM64303::IsAttached(bus, "CamAutoFocus", CEnvironment::instance, info.get(), 0);
      errors = bus->ErrorCountGet();
    }));
    EXPECT_EQ(d, nullptr);
    // A failed sensor read is taken back; a refused control write is not.
    if (fault == kControlNack)
      EXPECT_GT(errors, 0u);
    else
      EXPECT_EQ(errors, 0u);
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Detach(&chip.stream);
    Shutdown();
  }
}

TEST_F(R64303, OldHardwareGetsNoConfigurationAndVersionZeroNoMoves) {
  static chips::ROHM64303Chip chip(0);
  Attach(chip);
  static int rc;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64303 af("CamAutoFocus", CEnvironment::instance, NewBus());
    rc = af.Reset();
    af.MoveToPosition(100);
    KS_delay(0, 2);
  }));
  EXPECT_EQ(rc, 0);  // the version read itself succeeded
  EXPECT_TRUE(Has("ERROR: deprecated hardware.  This device is not supported"));
  EXPECT_EQ(chip.Value(0x17), 0);
  EXPECT_TRUE(chip.codes.empty());
  Detach(chip);
}

// The window in 10-bit units, the logical moves, parking in two calls and
// unparking, and a move that settles within the settling time.
TEST_F(R64303, WindowParkingAndAMoveThatSettles) {
  static chips::ROHM64303Chip chip;
  Attach(chip);
  static u16 lim[4] = {};
  static int park[2], unpark[2];
  static u32 delays[2];
  static std::vector<uint16_t> codes;
  static size_t standbyWrites;
  static board::Time settled;
  static u32 settling;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64303 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.Reset();
    af.Standby(false);
    KS_delay(0, 2);
    chip.codes.clear();
    af.MoveToPosition(255);  // the construction's window 0..2047
    af.MoveToPosition(0);
    af.FocusLimitsSet(0, 2000);
    af.FocusLimitsGet(&lim[2], &lim[3]);
    af.MoveToPosition(0);
    af.MoveToPosition(255);
    af.FocusLimitsSet(0, 1023);
    af.MoveToPosition(0);
    park[0] = af.InfinityToStandby(&delays[0]);
    park[1] = af.InfinityToStandby(&delays[1]);
    size_t before = chip.codes.size();
    af.Standby(true);  // already in standby: nothing
    standbyWrites = chip.codes.size() - before;
    unpark[0] = af.StandbyToInfinity(nullptr);
    unpark[1] = af.StandbyToInfinity(nullptr);
    KS_delay(0, 100);
    af.MoveToPosition(220);
    settling = af.SettlingTimeGet();
    KS_delay(0, settling / 1000);
    settled = chip.lens.SettlingTime(0.02 * chip.lens.strokeUm);
    codes = chip.codes;
  }));
  EXPECT_EQ(lim[2], 0);
  EXPECT_EQ(lim[3], 1023);
  // 255 and 0 in the window 0..2047; 0 and 255 in the window 1..2046 and
  // again 0; the first landing call drives mid-scale, the second stands by;
  // unparking drives the lower end; the last move.
  u16 const last = u16(1 + (2046 * 220 >> 8));
  EXPECT_EQ(codes, (std::vector<uint16_t>{2040, 0, 1, u16(1 + (2046 * 255 >> 8)), 1, 1024, 1, last}));
  EXPECT_EQ(park[0], 1);
  EXPECT_EQ(park[1], 1);
  EXPECT_EQ(delays[0], 33333000u);
  EXPECT_EQ(delays[1], 33333000u);
  EXPECT_EQ(standbyWrites, 0u);
  EXPECT_EQ(unpark[0], 0);
  EXPECT_EQ(unpark[1], 1);
  EXPECT_LE(settled, board::Time(settling) * board::kMicrosecond);
  RecordProperty("settling_us", int(settled / board::kMicrosecond));
  std::printf("ROHM64303 logical move settles within 2 %% of stroke in %lld us\n",
              (long long)(settled / board::kMicrosecond));
  Detach(chip);
}

// The 12-bit readings as the packet carries them.
TEST_F(R64303, PacketDecoding) {
  struct Row {
    double west, east;
    i16 wantWest, wantEast;
  };
  for (Row r : {Row{-1, 2047, -1, 2047}, Row{-2048, 5, -2048, 5}, Row{0, -300, 0, -300}}) {
    SCOPED_TRACE(r.west);
    static chips::ROHM64303Chip* chip;
    chip = new chips::ROHM64303Chip();
    chip->countsPerUm[0] = chip->countsPerUm[1] = 0.0;
    chip->offsetCounts[0] = r.west, chip->offsetCounts[1] = r.east;
    Attach(*chip);
    static i16 w, e;
    ASSERT_TRUE(RunInTask([] {
      CAutoFocusROHM64303 af("CamAutoFocus", CEnvironment::instance, NewBus());
      af.ApsGetRawSensorMeasurement(&w, &e, nullptr, true);
    }));
    EXPECT_EQ(w, r.wantWest);
    EXPECT_EQ(e, r.wantEast);
    Detach(*chip);
    delete chip;
    Shutdown();
  }
}

// Across the travel the two sensors' estimates, each through its own
// calibration, read back where the modelled lens is; with identical sensors
// and calibrations the result is 256 x the single-sensor estimate.
TEST_F(R64303, PositionReadsBackTheModelledLens) {
  static chips::ROHM64303Chip chip;
  chip.countsPerUm[0] = 6.0, chip.countsPerUm[1] = 10.0;
  Attach(chip);
  static std::vector<double> model, estimate;
  static i32 same, single;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64303 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.Reset();
    af.Standby(false);
    sApsCalData c = Calibration(6.0, 10.0);
    af.APSCalibrationDataSet(&c);
    for (u16 p : {10, 60, 128, 190, 250}) {
      af.MoveToPosition(p);
      KS_delay(0, 60);
      i32 z = 0;
      af.APSGetPosition(&z, 0, 0, 0.0f, true);
      model.push_back(chip.lens.Position());
      estimate.push_back(z / 256.0);
    }
    sApsCalData s = Calibration(6.0, 6.0);
    af.APSCalibrationDataSet(&s);
    chip.countsPerUm[1] = 6.0;
    af.APSGetPosition(&same, 0, 0, 0.0f, true);
    i16 w;
    af.ApsGetRawSensorMeasurement(&w, nullptr, nullptr, false);
    single = i32(af.SensorPosition(0, w) * 256.0f);
  }));
  for (size_t i = 0; i < model.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(estimate[i], model[i], 0.5);
  }
  EXPECT_NEAR(same, single, 1);
  Detach(chip);
}

// Readings past the tables' ends follow the end segments instead of reading
// outside them (a saturated sensor, an uncalibrated driver).
TEST_F(R64303, ReadingsPastTheTablesStayInside) {
  static float pos[3];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64303 af("CamAutoFocus", CEnvironment::instance, nullptr);
    sApsCalData c = Calibration(8.0, 8.0);
    c.APS_West_A1 = 1024;  // a temperature term: the position's table is looked up too
    c.chiRef_W = 256, c.lambda_W = 1;
    af.APSCalibrationDataSet(&c);
    pos[0] = af.SensorPosition(0, 30000.0f);
    pos[1] = af.SensorPosition(0, -30000.0f);
    pos[2] = af.SensorPosition(1, 0.0f);
  }));
  EXPECT_TRUE(std::isfinite(pos[0]));
  EXPECT_TRUE(std::isfinite(pos[1]));
  EXPECT_GT(pos[0], 150.0f);
  EXPECT_LT(pos[1], 150.0f);
  EXPECT_NEAR(pos[2], 150.0f, 0.01f);
}

}  // namespace

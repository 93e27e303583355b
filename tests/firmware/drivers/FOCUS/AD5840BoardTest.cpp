// The AD5840 and AD5841 against their chip models: found through the
// stabilisation list by version and identity; their resets; the focus drive
// with its mode word, old-hardware sign register and DAC-limited gravity
// window; parking; moves that settle; the stabilised lens following a circle
// through each chip's own Hall calculation; the paced temperature reads; the
// calibration's hard stops, boost limit and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FocusSupport.h"
#include "ad5842.h"
#include "drivers/FOCUS/CAutoFocusAD5840.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using AD5840 = fwtest::BoardTest;
using focustest::Info;
using focustest::NewBus;

void Attach(chips::AD5840Chip& chip) {
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::AD5840Chip& chip) {
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

std::vector<uint16_t> WritesTo(chips::AD5840Chip const& chip, uint8_t reg) {
  std::vector<uint16_t> out;
  for (auto const& [r, v] : chip.writes)
    if (r == reg) out.push_back(v);
  return out;
}

TEST_F(AD5840, ProbeByVersionAndIdentity) {
  struct Case {
    bool ad5841;
    uint16_t version, identity;
    int fault;  // 0 none, 1 no power, 2 NACK
    int id;
  } const cases[] = {
      {false, 2, 0, 0, 0x5840},  {true, 1, 0, 0, 0x5841},
      {true, 2, 0, 0, -1},  // an AD5841 of another version: neither probe takes it
      {false, 2, 0x0003, 0, -1}, {false, 2, 0, 1, -1},
      {true, 1, 0, 2, -1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.ad5841 ? "AD5841" : "AD5840") << " version " << c.version << " fault "
                                    << c.fault);
    chips::AD5840Chip chip(c.ad5841, c.version, c.identity);
    if (c.fault == 1) chip.enable = false;
    if (c.fault == 2) chip.faults.nackAddress = true;
    Attach(chip);
    static int id;
    static u32 errors5840;
    ASSERT_TRUE(RunInTask(
        [] {
          CSMBusController* bus = NewBus();
          focustest::InfoBuffer info = Info(1, 0xFFFF, 1);
          CAutoFocusDevice* d = nullptr;
          AutoFocusDiscover(0, "CamAutoFocus", focusArray, 0, bus, info.get(), CEnvironment::instance, &d);
          id = d != nullptr ? d->IDGet() : -1;
          u32 before = bus->ErrorCountGet();
          CAutoFocusAD5840::IsAttached(bus, "CamAutoFocus", CEnvironment::instance, info.get(), 0);
          errors5840 = bus->ErrorCountGet() - before;
        },
        {}, 10 * board::kSecond));
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(errors5840, 0u);  // the AD5840's failed read is taken back
    Detach(chip);
    Shutdown();
  }
  // The AD5841's version read on an empty address stays counted.
  static u32 errors5841;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    u32 before = bus->ErrorCountGet();
    CAutoFocusAD5841::IsAttached(bus, "CamAutoFocus", CEnvironment::instance, nullptr, 0);
    errors5841 = bus->ErrorCountGet() - before;
  }));
  EXPECT_GT(errors5841, 0u);
}

TEST_F(AD5840, ResetsWriteTheirSetUpOnSupportedHardware) {
  static chips::AD5840Chip a(false, 2);
  Attach(a);
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5840 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sOisCalData c;
    af.OisCalibrationDataGet(&c);
    c.hallOffsetTrim[0] = 0x21, c.hallOffsetTrim[1] = 0x43;
    af.OisCalibrationDataSet(&c);
  }));
  EXPECT_EQ(a.Value(0x02), 0x00BF);
  EXPECT_EQ(a.Value(0x03), 0xE003);
  EXPECT_EQ(a.Value(0x04), 0x003F);
  EXPECT_EQ(a.Value(0x07), 0x1919);
  EXPECT_EQ(a.Value(0x08), 0x7809);
  EXPECT_EQ(a.Value(0x09), 0x4321);  // the trim after the set-up word
  EXPECT_EQ(a.Value(0x0A), 0x0268);
  Detach(a);
  Shutdown();

  static chips::AD5840Chip b(true, 1);
  Attach(b);
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5841 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.FocusARCControlSet(0x123);
    af.Reset();
    af.Info();
  }));
  EXPECT_TRUE(Has("CAutoFocusAD5841::Ois Calibration Data:"));
  EXPECT_TRUE(Has(" Using new calculation:               No"));
  EXPECT_EQ(WritesTo(b, 0x0C), (std::vector<uint16_t>{628, 0x123}));
  EXPECT_EQ(b.Value(0x02), 0x00BF);
  EXPECT_EQ(b.Value(0x0D), 0x03E9);
  EXPECT_EQ(b.Value(0x11), 0x1DE3);
  EXPECT_EQ(b.Value(0x12), 0x1010);
  EXPECT_EQ(b.Value(0x04), 0x1000);
  EXPECT_EQ(b.Value(0x07), 0x0000);  // the trim over the set-up's 0x8080
  Detach(b);
  Shutdown();

  for (bool is5841 : {false, true}) {
    SCOPED_TRACE(is5841);
    chips::AD5840Chip old(is5841, is5841 ? 2 : 1);
    Attach(old);
    static bool which;
    which = is5841;
    ASSERT_TRUE(RunInTask([] {
      if (which)
        CAutoFocusAD5841 af("CamAutoFocus", CEnvironment::instance, NewBus());
      else
        CAutoFocusAD5840 af("CamAutoFocus", CEnvironment::instance, NewBus());
    }));
    EXPECT_TRUE(Has("ERROR: deprecated hardware.  This device is not supported"));
    EXPECT_EQ(old.Value(0x03), 0);
    Detach(old);
    Shutdown();
  }
}

// The AD5840's mode word picks the small step for moves under 100 codes;
// parking compares with the code before the move (large) or after it
// (small); the focus drive on old hardware is 10 bits with a sign register;
// a strong focus drive leaves less for stabilisation. The AD5841's bottom is
// -1023.
TEST_F(AD5840, FocusDriveModeWordAndOldHardware) {
  static chips::AD5840Chip chip(false, 2);
  Attach(chip);
  static u16 modes[4];
  static i16 limits[2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5840 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.Standby(false);
    chip.drives.clear();
    af.MoveToPosition(255);  // 267 + (526 x 255 >> 8) = 790
    limits[0] = af.SphereDriveLimitGet();
    af.FocusLimitsSet(0, 1023);
    af.MoveToPosition(0);
    limits[1] = af.SphereDriveLimitGet();
    af.FocusLimitsSet(267, 792);
    af.MoveToPosition(207);  // 267 + (526 x 207 >> 8) = 692
    KS_delay(0, 2);
    modes[0] = chip.Value(0x0A);
    af.Standby(true);
    KS_delay(0, 2);
    modes[1] = chip.Value(0x0A);
    af.Standby(false);
    af.MoveToPosition(207);
    af.InfinityToStandby(nullptr);
    KS_delay(0, 2);
    modes[2] = chip.Value(0x0A);
  }));
  EXPECT_EQ(limits[0], 2046);  // 2237 from the formula, capped
  EXPECT_EQ(limits[1], 1862);
  EXPECT_EQ(modes[0], 0x0268);
  EXPECT_EQ(modes[1], 0x0368);
  EXPECT_EQ(modes[2], 0x0268);
  EXPECT_EQ(chip.drives, (std::vector<int16_t>{556, -1024, 360, 0, 360, 0}));
  Detach(chip);
  Shutdown();

  static chips::AD5840Chip old(false, 1);
  static chips::AD5840Chip b(true, 1);
  Attach(old);
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5840 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.Standby(false);
    af.FocusLimitsSet(0, 1023);
    af.MoveToPosition(0);
    af.MoveToPosition(200);
  }));
  EXPECT_EQ(old.drives, (std::vector<int16_t>{0, -1024, 2 * 800 - 1024, 0}));  // reset, moves, park
  EXPECT_EQ(old.Value(0x0F), 0x0000);                                          // positive again for the park
  Detach(old);
  Shutdown();

  Attach(b);
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5841 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.Standby(false);
    af.MoveToPosition(0);
    af.FocusEnable(false, 700);
    af.MoveToPosition(255);  // focus disabled: the fixed code
  }));
  EXPECT_EQ(b.drives, (std::vector<int16_t>{0, -1023, 2 * 700 - 1024, 2 * 700 - 1024}));
  Detach(b);
}

// DAC limiting narrows the limits by a margin from the sensitivity (or from
// the calibrated start step); gravity moves the window between them.
TEST_F(AD5840, DacLimitingAndGravity) {
  static chips::AD5840Chip chip(false, 2);
  Attach(chip);
  static u16 limited[2][2], window[3][2];
  static size_t repeat;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5840 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.Standby(false);
    af.FocusLimitsSet(100, 900);
    af.LimitedLimitsGet(&limited[0][0], &limited[0][1]);
    af.UpdateZGravity(1.0f, true);
    af.GravityLimitsGet(&window[0][0], &window[0][1]);
    af.UpdateZGravity(-1.0f, true);
    af.GravityLimitsGet(&window[1][0], &window[1][1]);
    af.UpdateZGravity(0.0f, true);
    af.GravityLimitsGet(&window[2][0], &window[2][1]);
    KS_delay(0, 2);
    size_t before = chip.writes.size();
    af.UpdateZGravity(0.0f, true);
    repeat = chip.writes.size() - before;
    sOisCalData c;
    af.OisCalibrationDataGet(&c);
    c.vcmStartStepDAC = 150, c.vcmStartStepDACValid = 1;
    af.OisCalibrationDataSet(&c);
    af.LimitedLimitsGet(&limited[1][0], &limited[1][1]);
  }));
  EXPECT_EQ(limited[0][0], 100 + 116);
  EXPECT_EQ(limited[0][1], 900 - 116);
  EXPECT_EQ(window[0][0], 216);
  EXPECT_EQ(window[0][1], 900);
  EXPECT_EQ(window[1][0], 100);
  EXPECT_EQ(window[1][1], 784);
  EXPECT_EQ(window[2][0], 158);
  EXPECT_EQ(window[2][1], 842);
  EXPECT_EQ(repeat, 0u);
  EXPECT_EQ(limited[1][0], 150 + 29);
  EXPECT_EQ(limited[1][1], 900 - 116);
  Detach(chip);
}

// For each chip: unparking, a move that settles within 2 % of the stroke
// inside the settling time, and parking at the centre.
TEST_F(AD5840, MovesSettleAndParkAtTheCentre) {
  for (bool is5841 : {false, true}) {
    SCOPED_TRACE(is5841);
    static chips::AD5840Chip* chip;
    chips::AD5840Chip c(is5841, is5841 ? 1 : 2);
    chip = &c;
    Attach(c);
    static bool which;
    which = is5841;
    static int unpark[2], park[2];
    static board::Time settled;
    static double at, target;
    ASSERT_TRUE(RunInTask([] {
      CAutoFocusAD5840Family* af;
      if (which)
        af = new CAutoFocusAD5841("CamAutoFocus", CEnvironment::instance, NewBus());
      else
        af = new CAutoFocusAD5840("CamAutoFocus", CEnvironment::instance, NewBus());
      af->Standby(false);
      unpark[0] = af->StandbyToInfinity(nullptr);
      unpark[1] = af->StandbyToInfinity(nullptr);
      KS_delay(0, 100);
      af->MoveToPosition(230);
      KS_delay(0, af->SettlingTimeGet() / 1000);
      target = chip->lens.Target();
      at = chip->lens.Position();
      settled = chip->lens.SettlingTime(0.02 * chip->lens.strokeUm);
      park[0] = af->InfinityToStandby(nullptr);
      park[1] = af->InfinityToStandby(nullptr);
      delete af;
    }));
    EXPECT_EQ(unpark[0], 0);
    EXPECT_EQ(unpark[1], 1);
    EXPECT_EQ(park[0], 1);
    EXPECT_EQ(park[1], 1);
    EXPECT_EQ(c.drives.back(), 0);
    EXPECT_NEAR(at, target, 0.02 * c.lens.strokeUm);
    EXPECT_LE(settled, 30 * board::kMillisecond);
    std::printf("%s focus step to logical 230: settled within 2 %% of stroke in %.2f ms\n",
                is5841 ? "AD5841" : "AD5840", double(settled) / 1e6);
    Detach(c);
    Shutdown();
  }
}

// A 5 Hz circle of 20 microns, read every 2 ms through the asynchronous
// measurement read and each chip's Hall calculation: the AD5840's with its
// drive coupling, the AD5841's older one with its two-thirds cross-axis
// coupling and boost-off scaling, and its newer one (each Hall reading
// corrected with the other axis's drive).
TEST_F(AD5840, TheLensFollowsACircle) {
  for (int variant = 0; variant < 3; ++variant) {
    bool is5841 = variant != 0;
    SCOPED_TRACE(variant);
    static chips::AD5840Chip* chip;
    chips::AD5840Chip c(is5841, is5841 ? 1 : 2);
    if (variant == 2) {
      c.ois.form = chips::OisStage::HallForm::kNewCrossed;
      c.ois.cal.hToMicrons[0] = c.ois.cal.hToMicrons[1] = 4000;
      c.ois.cal.micronsToB[0] = 4330, c.ois.cal.micronsToB[1] = 4361;
    }
    chip = &c;
    Attach(c);
    static bool which, newer;
    which = is5841;
    newer = variant == 2;
    static focustest::CircleFollow circle;
    ASSERT_TRUE(RunInTask(
        [] {
          CAutoFocusAD5840Family* af;
          if (which)
            af = new CAutoFocusAD5841("CamAutoFocus", CEnvironment::instance, NewBus());
          else
            af = new CAutoFocusAD5840("CamAutoFocus", CEnvironment::instance, NewBus());
          if (newer) {
            sOisCalData cal;
            af->OisCalibrationDataGet(&cal);
            cal.oisCalFlags = 0x08;
            cal.hToMicrons[0] = cal.hToMicrons[1] = 4000;
            cal.focusActuatorId = 0x20;
            af->OisCalibrationDataSet(&cal);
          }
          SEMA done = CSemaphorePool::instance->ObjectAcquire();
          af->StreamCompletionSet(u64(done));
          circle = focustest::FollowCircle(*af, done, chip->measuredUm);
          delete af;
        },
        {}, 5 * board::kSecond));
    EXPECT_EQ(circle.samples, 300u);
    EXPECT_LT(circle.worstFollow, 4.0) << "microns behind the motion";
    EXPECT_LT(circle.worstSense, 1.0) << "microns between the reading and the lens";
    std::printf("%s stabilisation, 5 Hz circle of 20 um: worst %.2f um behind, reading within %.2f um\n",
                variant == 0   ? "AD5840"
                : variant == 1 ? "AD5841 (older calculation)"
                               : "AD5841 (newer calculation)",
                circle.worstFollow, circle.worstSense);
    Detach(c);
    Shutdown();
  }
}

// 1000 short measurement reads, then one with the temperature; each chip
// converts its own temperature bits.
TEST_F(AD5840, PacedTemperatureReads) {
  for (bool is5841 : {false, true}) {
    SCOPED_TRACE(is5841);
    static chips::AD5840Chip* chip;
    chips::AD5840Chip c(is5841, is5841 ? 1 : 2);
    c.temperatureC = 40.5;
    chip = &c;
    Attach(c);
    static bool which;
    which = is5841;
    static unsigned longBefore, longAfter;
    static float paced, direct;
    ASSERT_TRUE(RunInTask(
        [] {
          CAutoFocusAD5840Family* af;
          if (which)
            af = new CAutoFocusAD5841("CamAutoFocus", CEnvironment::instance, NewBus());
          else
            af = new CAutoFocusAD5840("CamAutoFocus", CEnvironment::instance, NewBus());
          SEMA done = CSemaphorePool::instance->ObjectAcquire();
          af->StreamCompletionSet(u64(done));
          for (int k = 0; k < 1000; ++k) {
            KS_pend(done);
            af->OisTriggerPositionRead();
            KS_wait(done);
          }
          longBefore = chip->longMeasurements;
          KS_pend(done);
          af->OisTriggerPositionRead();
          KS_wait(done);
          longAfter = chip->longMeasurements;
          // The decode after the 1000th read refreshes the temperature.
          i16 hx, hy;
          for (int k = 0; k < 1001; ++k) af->OisGetRawSensorMeasurement(&hx, &hy, false);
          paced = af->OisLastTemperatureGet();
          direct = af->OisTemperatureGet();
          delete af;
        },
        {}, 10 * board::kSecond));
    EXPECT_EQ(longBefore, 0u);
    EXPECT_EQ(longAfter, 1u);
    EXPECT_EQ(paced, 40.0f);
    EXPECT_EQ(direct, 40.0f);
    Detach(c);
    Shutdown();
  }
}

// The AD5841's calibration: hard stops pulled in by 35 microns, the limited
// query's 90-micron clamp, the actuator type's ringing value, the boost-off
// drive limit; the AD5840's constrained position within its stops; records
// the conversions cannot use.
TEST_F(AD5840, CalibrationHardStopsBoostAndRefusals) {
  static chips::AD5840Chip chip(true, 1);
  Attach(chip);
  static i32 stops[3][4], raw[2], constrained[2][2];
  static int sat, rc[3];
  static u16 arc[2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5841 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sOisCalData c;
    af.OisCalibrationDataGet(&c);
    c.hardStopPX = 25600, c.hardStopNX = -25600, c.hardStopPY = 60000, c.hardStopNY = -60000;
    c.focusActuatorId = 0x10;
    rc[0] = af.OisCalibrationDataSet(&c);
    arc[0] = af.ArcControlGet();
    af.OisHardStopsGet(&stops[0][0], &stops[0][1], &stops[0][2], &stops[0][3], false, true);
    af.OisHardStopsGet(&stops[1][0], &stops[1][1], &stops[1][2], &stops[1][3], true, true);
    af.OisHardStopsGet(&stops[2][0], &stops[2][1], &stops[2][2], &stops[2][3], true, false);
    // 100 microns along X needs more than 682 codes with boost off.
    af.OisMoveToPosition(100 * 256, 0);
    af.OisGetRawActuatorValue(&raw[0], &raw[1]);
    sat = af.OisGetActuatorIsSaturated();
    c.focusActuatorId = 0x30;
    af.OisCalibrationDataSet(&c);
    arc[1] = af.ArcControlGet();
    c.micronsToB[1] = 0;
    rc[1] = af.OisCalibrationDataSet(&c);

    CAutoFocusAD5840 a("CamAutoFocus", CEnvironment::instance, NewBus());
    sOisCalData d;
    a.OisCalibrationDataGet(&d);
    d.hardStopPX = 50 * 256, d.hardStopNX = -25600, d.hardStopPY = 25600, d.hardStopNY = -25600;
    a.OisCalibrationDataSet(&d);
    // Within the coils' reach but past the stop; past the coils' reach.
    constrained[0][0] = 60 * 256, constrained[0][1] = 5 * 256;
    a.OisPositionConstrained(&constrained[0][0], &constrained[0][1]);
    constrained[1][0] = -200 * 256, constrained[1][1] = -10 * 256;
    a.OisPositionConstrained(&constrained[1][0], &constrained[1][1]);
    d.hToMicrons[0] = 0;
    rc[2] = a.OisCalibrationDataSet(&d);
  }));
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(arc[0], 671);
  EXPECT_EQ(arc[1], 0);  // an actuator type other than 1 or 2
  EXPECT_EQ(rc[1], 1);
  EXPECT_EQ(rc[2], 1);
  i32 const expect[3][4] = {
      {25600, -25600, 60000, -60000}, {16640, -16640, 53760 - 8960, -53760 + 8960}, {16640, -16640, 23040, -23040}};
  for (int q = 0; q < 3; ++q)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stops[q][i], expect[q][i]) << q << " " << i;
  EXPECT_LE(std::max(std::abs(raw[0]), std::abs(raw[1])), 682);
  EXPECT_EQ(std::max(std::abs(raw[0]), std::abs(raw[1])), 682);
  EXPECT_EQ(sat, 1);
  EXPECT_EQ(constrained[0][0], 50 * 256);
  EXPECT_EQ(constrained[0][1], 5 * 256);
  // Scaled back along its direction until the larger drive is 1023.
  EXPECT_NEAR(double(constrained[1][1]) / constrained[1][0], 10.0 / 200.0, 0.002);
  EXPECT_GT(constrained[1][0], -100 * 256);
  EXPECT_LT(constrained[1][0], -70 * 256);
  Detach(chip);
}

}  // namespace

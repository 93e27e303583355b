// The AD5842's stabilisation against its chip model: drives from wanted
// positions with their limits, saturation and hard stops; the stabilised
// lens following a motion through the asynchronous packet read; positions
// past the reporting range; the paced coil measurement and its temperature;
// calibration records the conversions cannot use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FocusSupport.h"
#include "ad5842.h"
#include "drivers/FOCUS/CAutoFocusAD5842.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using Ois = fwtest::BoardTest;
using focustest::NewBus;

constexpr i32 kHToMicrons = 4000;

// The module's stabilisation calibration in the newer form, as the chip
// model is built.
sOisCalData Calibration() {
  sOisCalData c;
  memset(&c, 0, sizeof c);
  c.oisCalFlags = 0x08;
  c.hToMicrons[0] = c.hToMicrons[1] = kHToMicrons;
  c.emCoupling[0] = c.emCoupling[1] = 61696;
  c.micronsToB[0] = 4330;
  c.micronsToB[1] = 4361;
  c.radiansFromXtoH[0] = 5 * float(M_PI) / 4;
  c.radiansFromXtoH[1] = 7 * float(M_PI) / 4;
  c.radiansFromXtoB[0] = 3 * float(M_PI) / 4;
  c.radiansFromXtoB[1] = 5 * float(M_PI) / 4;
  c.hardStopPX = 60000, c.hardStopNX = -30000, c.hardStopPY = 20000, c.hardStopNY = -20000;
  c.calFudgeFactor = 1.0f;
  c.focusActuatorId = 2 << 5;
  return c;
}

void Attach(chips::AD5842Chip& chip) {
  chip.ois.cal.hToMicrons[0] = chip.ois.cal.hToMicrons[1] = kHToMicrons;
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::AD5842Chip& chip) {
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

TEST_F(Ois, DrivesLimitsSaturationAndHardStops) {
  static chips::AD5842Chip chip;
  Attach(chip);
  static i32 far[2], boosted[2], limited[2], clamped[2], stops[3][4];
  static int sat[5];
  static u16 arc;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sOisCalData c = Calibration();
    ASSERT_EQ(af.OisCalibrationDataSet(&c), 0);
    arc = af.ArcValueGet();
    // Far past the coils' reach: each drive held at 784, or 1023 with boost.
    af.OisMoveToPosition(-2000000, 0);
    af.OisGetRawActuatorValue(&far[0], &far[1]);
    af.SphereBoostEnable(true);
    af.OisMoveToPosition(-2000000, 0);
    af.OisGetRawActuatorValue(&boosted[0], &boosted[1]);
    // Drives of 784 and 784 under a limit of 1000 on their sum: 500 each.
    af.SphereBoostEnable(false);
    af.SphereDriveLimitSet(1000);
    i32 x = i32(std::lround(784.0 * 256 * 65536 / 4330 * std::cos(3 * M_PI / 4) +
                            784.0 * 256 * 65536 / 4361 * std::cos(5 * M_PI / 4)) /
                256);
    i32 y = i32(std::lround(784.0 * 256 * 65536 / 4330 * std::sin(3 * M_PI / 4) +
                            784.0 * 256 * 65536 / 4361 * std::sin(5 * M_PI / 4)) /
                256);
    af.OisMoveToPosition(x * 2, y * 2);
    af.OisGetRawActuatorValue(&limited[0], &limited[1]);
    af.SphereDriveLimitSet(2046);
    // Saturation: at the coils' ends, at the drive sum's limit, and at 784
    // without boost only.
    struct {
      i32 x, y;
      bool boost;
    } const cases[] = {{1023, 0, false}, {800, 0, false}, {800, 0, true}, {1000, 1046, true}, {783, 783, false}};
    for (int i = 0; i < 5; ++i) {
      af.SphereBoostEnable(cases[i].boost);
      af.OisSetRawActuatorValue(cases[i].x, cases[i].y);
      sat[i] = af.OisGetActuatorIsSaturated();
    }
    // Drives past the 11-bit coils are held at their ends.
    af.OisSetRawActuatorValue(3000, -3000);
    af.OisGetRawActuatorValue(&clamped[0], &clamped[1]);
    af.OisHardStopsGet(&stops[0][0], &stops[0][1], &stops[0][2], &stops[0][3], false, false);
    af.OisHardStopsGet(&stops[1][0], &stops[1][1], &stops[1][2], &stops[1][3], true, true);
    af.OisHardStopsGet(&stops[2][0], &stops[2][1], &stops[2][2], &stops[2][3], true, false);
    KS_delay(0, 2);
  }));
  EXPECT_EQ(arc, 0x0384);  // actuator type 2
  EXPECT_EQ(std::abs(far[0]), 784);
  EXPECT_EQ(std::abs(far[1]), 784);
  EXPECT_EQ(std::abs(boosted[0]), 1023);
  EXPECT_EQ(limited[0], 500);
  EXPECT_EQ(limited[1], 500);
  EXPECT_EQ(sat[0], 1);
  EXPECT_EQ(sat[1], 1);
  EXPECT_EQ(sat[2], 0);
  EXPECT_EQ(sat[3], 1);
  EXPECT_EQ(sat[4], 0);
  EXPECT_EQ(clamped[0], 1023);
  EXPECT_EQ(clamped[1], -1023);
  EXPECT_EQ(chip.ois.drive[0], 1023);  // what the coils were given
  EXPECT_EQ(chip.ois.drive[1], -1023);
  i32 const raw[4] = {60000, -30000, 20000, -20000};
  i32 const inner[4] = {53760 - 8960, -30000 + 8960, 20000 - 8960, -20000 + 8960};
  i32 const limitedInner[4] = {23040, -21040, 11040, -11040};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(stops[0][i], raw[i]) << i;
    EXPECT_EQ(stops[1][i], inner[i]) << i;
    EXPECT_EQ(stops[2][i], limitedInner[i]) << i;
  }
  Detach(chip);
}

// The test moves the wanted position along a 5 Hz circle of 20 microns
// radius; the driver reads the lens every 2 ms through the asynchronous
// packet read and commands the next point. The lens follows within the lag
// of its own response, and the position read back is where the modelled
// lens was when its packet was taken.
TEST_F(Ois, TheLensFollowsACircle) {
  static chips::AD5842Chip chip;
  Attach(chip);
  static focustest::CircleFollow circle;
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
        sOisCalData c = Calibration();
        af.OisCalibrationDataSet(&c);
        SEMA done = CSemaphorePool::instance->ObjectAcquire();
        af.StreamCompletionSet(u64(done));
        circle = focustest::FollowCircle(af, done, &chip.measuredUm[1]);
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(circle.samples, 300u);
  EXPECT_GE(chip.packets, 400u);
  EXPECT_LT(circle.worstFollow, 4.0) << "microns behind the motion";
  EXPECT_LT(circle.worstSense, 1.0) << "microns between the reading and the lens";
  std::printf("AD5842 stabilisation, 5 Hz circle of 20 um: worst %.2f um behind, reading within %.2f um\n",
              circle.worstFollow, circle.worstSense);
  Detach(chip);
}

// The chip stops answering in the middle of a motion: the packet reads and
// drives fail on the bus (counted there) without holding up the caller, the
// last packet stays as it was read (a failed read leaves no garbage in it),
// and once the chip answers again the readings follow the lens again.
TEST_F(Ois, AChipThatStopsAnsweringMidMotion) {
  static chips::AD5842Chip chip;
  Attach(chip);
  static int signalled[2];
  static i16 before[2], during[2];
  static u32 errors[2];
  static double at, after;
  static board::Time silentFor;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, bus);
        sOisCalData c = Calibration();
        af.OisCalibrationDataSet(&c);
        SEMA done = CSemaphorePool::instance->ObjectAcquire();
        af.StreamCompletionSet(u64(done));
        auto step = [&](i32 x, i32 y) {
          af.OisMoveToPosition(x, y);
          KS_delay(0, 2);
          KS_pend(done);
          af.OisTriggerPositionRead();
          return KS_waitt(done, 20) == RC_GOOD ? 1 : 0;
        };
        i32 x = 0, y = 0;
        for (int k = 0; k < 50; ++k) signalled[0] = step(10 * 256, 0);
        af.OisGetPosition(&x, &y);
        at = x / 256.0;
        af.OisGetRawSensorMeasurement(&before[0], &before[1], false, nullptr, nullptr);
        errors[0] = bus->ErrorCountGet();
        chip.faults.nackAddress = chip.stream.faults.nackAddress = true;
        board::Time t0 = board::Now();
        for (int k = 0; k < 20; ++k) step(-10 * 256, 0);
        silentFor = board::Now() - t0;
        af.OisGetRawSensorMeasurement(&during[0], &during[1], false, nullptr, nullptr);
        errors[1] = bus->ErrorCountGet();
        chip.faults.nackAddress = chip.stream.faults.nackAddress = false;
        for (int k = 0; k < 50; ++k) signalled[1] = step(-10 * 256, 0);
        af.OisGetPosition(&x, &y);
        after = x / 256.0;
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(signalled[0], 1);
  EXPECT_EQ(signalled[1], 1);
  EXPECT_GT(errors[1], errors[0]);
  EXPECT_LE(silentFor, 20 * 22 * board::kMillisecond);  // no step waited past its time-out
  EXPECT_EQ(during[0], before[0]);
  EXPECT_EQ(during[1], before[1]);
  EXPECT_NEAR(at, 10.0, 1.0);
  EXPECT_NEAR(after, -10.0, 1.0);
  Detach(chip);
}

// The stabilised lens rests on its end stops: driven 60 um along each
// half-axis it stops at +40, -50, +35 and -45 um as the driver reads it
// back through the packet; the +Y stop, broken, lets it go where the coils
// push it, and left alone the stage's travel ends at +-rangeUm.
TEST_F(Ois, TheLensRestsOnItsEndStops) {
  static chips::AD5842Chip chip;
  chip.ois.EndStops(40.0, -50.0, 35.0, -45.0);
  chip.ois.EndStopBroken(2);
  Attach(chip);
  static double reached[4], other[4];
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
        sOisCalData c = Calibration();
        c.hardStopPX = c.hardStopPY = 25600, c.hardStopNX = c.hardStopNY = -25600;
        af.OisCalibrationDataSet(&c);
        SEMA done = CSemaphorePool::instance->ObjectAcquire();
        af.StreamCompletionSet(u64(done));
        for (int h = 0; h < 4; ++h) {
          i32 const to = (h % 2 == 0 ? 60 : -60) * 256;
          af.OisMoveToPosition(h < 2 ? to : 0, h < 2 ? 0 : to);
          KS_delay(0, 60);
          af.OisTriggerPositionRead();
          KS_waitt(done, 20);
          i32 x = 0, y = 0;
          af.OisGetPosition(&x, &y);
          reached[h] = (h < 2 ? x : y) / 256.0, other[h] = (h < 2 ? y : x) / 256.0;
        }
        af.OisMoveToPosition(0, 0);
        CSemaphorePool::instance->Return(long(done));
      },
      {}, 5 * board::kSecond));
  double const stops[4] = {40.0, -50.0, 60.0, -45.0};
  for (int h = 0; h < 4; ++h) {
    EXPECT_NEAR(reached[h], stops[h], 1.0) << h;
    EXPECT_NEAR(other[h], 0.0, 1.0) << h;
  }
  EXPECT_DOUBLE_EQ(chip.ois.EndStopUm(0), 40.0);
  EXPECT_DOUBLE_EQ(chip.ois.EndStopUm(2), 100.0);  // broken: the end of the travel
  std::printf("AD5842 stabiliser driven 60 um each way: %+.2f %+.2f %+.2f %+.2f um (stops +40 -50 broken -45)\n",
              reached[0], reached[1], reached[2], reached[3]);
  Detach(chip);
  chip.ois.EndStops(100.0, -100.0, 100.0, -100.0);
}

// A calibration whose Hall gain puts the lens past +-500 microns reports
// the range's ends; the neutral position follows the neutral Hall reading.
TEST_F(Ois, PositionsPastTheRangeAndTheNeutralPosition) {
  static chips::AD5842Chip chip;
  Attach(chip);
  static i32 pos[2];
  static float neutral[2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sOisCalData c = Calibration();
    c.hToMicrons[0] = c.hToMicrons[1] = kHToMicrons * 100;
    c.neutralHallPosition[0] = 256 * 10;  // 10 counts
    af.OisCalibrationDataSet(&c);
    af.GetNeutralOisPosition(&neutral[0], &neutral[1]);
    // Push the lens to (-60, -60) microns once the queued drives are out:
    // 100 times as far for the driver.
    KS_delay(0, 5);
    chip.ois.x.DriveUm(40), chip.ois.y.DriveUm(40);
    KS_delay(0, 50);
    af.OisGetPosition(&pos[0], &pos[1], true);
  }));
  // Hall X 10 counts at the neutral position, seen along 5 pi / 4.
  double n = -10.0 * kHToMicrons * 100 / 256.0;
  EXPECT_NEAR(neutral[0], std::cos(5 * M_PI / 4) * n / 256.0, 0.05);
  EXPECT_NEAR(neutral[1], std::sin(5 * M_PI / 4) * n / 256.0, 0.05);
  EXPECT_EQ(pos[0], -128000);
  EXPECT_EQ(pos[1], -128000);
  Detach(chip);
}

// Register selections of the coil measurement on the bus.
size_t CoilReads() {
  size_t n = 0;
  for (auto const& t : chips::Bus(0).transfers)
    if (t.address == 0x1C && !t.read && t.bytes.size() == 1 && t.bytes[0] == 0x1D) ++n;
  return n;
}

// The coil is measured on the 1001st packet decode without a read and on
// every decode with one; with the calibration's resistance at its reference
// temperature, its temperature follows the resistance.
TEST_F(Ois, CoilMeasurementPacingAndTemperature) {
  static chips::AD5842Chip chip;
  Attach(chip);
  static size_t paced, eager;
  static float coil[2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData aps;
    memset(&aps, 0, sizeof aps);
    aps.vcmSensitivity = 2.2f;
    aps.coil_res = 14 * 256, aps.coil_init_temp = 25 * 256;
    af.APSCalibrationDataSet(&aps);
    chip.coilOhms = 14.0 * (1 + 0.004 * (40 - 25));
    size_t before = CoilReads();
    i16 hx, hy;
    for (int i = 0; i < 1001; ++i) af.OisGetRawSensorMeasurement(&hx, &hy, false, nullptr, nullptr);
    paced = CoilReads() - before;
    before = CoilReads();
    for (int i = 0; i < 3; ++i) af.OisGetRawSensorMeasurement(&hx, &hy, true, nullptr, nullptr);
    eager = CoilReads() - before;
    af.ApsGetCoilTemp(coil);
  }));
  EXPECT_EQ(paced, 1u);
  EXPECT_EQ(eager, 3u);
  EXPECT_NEAR(coil[0], 14.84, 0.02);
  EXPECT_NEAR(coil[1], 40.0, 0.5);
  Detach(chip);
}

// Records the conversions cannot divide by are refused and the driver keeps
// the calibration it had: no drive grows from them.
TEST_F(Ois, CalibrationsTheConversionsCannotUse) {
  static chips::AD5842Chip chip;
  Attach(chip);
  static int rc[4];
  static i32 drive[2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sOisCalData good = Calibration();
    af.OisCalibrationDataSet(&good);
    sOisCalData c = good;
    c.micronsToB[0] = 0;
    rc[0] = af.OisCalibrationDataSet(&c);
    c = good;
    c.radiansFromXtoB[1] = c.radiansFromXtoB[0];  // both coils along one axis
    rc[1] = af.OisCalibrationDataSet(&c);
    c = good;
    c.oisCalFlags = 0;  // the older form divides by the coupling
    c.emCoupling[1] = 0;
    rc[2] = af.OisCalibrationDataSet(&c);
    rc[3] = af.OisCalibrationDataSet(nullptr);
    af.OisMoveToPosition(10 * 256, 0);
    af.OisGetRawActuatorValue(&drive[0], &drive[1]);
  }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rc[i], 1) << i;
  // 10 microns along X with the good calibration's coils.
  double D = 256 * (std::sin(3 * M_PI / 4) * std::cos(5 * M_PI / 4) - std::cos(3 * M_PI / 4) * std::sin(5 * M_PI / 4));
  EXPECT_EQ(drive[0], int((-std::sin(5 * M_PI / 4) * 2560 * 4330 / D) / 256));
  EXPECT_EQ(drive[1], int((std::sin(3 * M_PI / 4) * 2560 * 4361 / D) / 256));
  Detach(chip);
}

}  // namespace

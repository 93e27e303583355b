// The AD5843's stabilisation against its chip model: the measurement stream
// decoded into lens positions, drives from wanted positions with their
// limits, saturation, and the stabilised lens following a motion the test
// feeds in, read back through the asynchronous measurement read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FocusSupport.h"
#include "actuators.h"
#include "drivers/FOCUS/CAutoFocusAD5843.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using Ois = fwtest::BoardTest;
using focustest::NewBus;

// The module's stabilisation calibration, as its memory would give it and as
// the chip model is built.
sOisCalData Calibration() {
  sOisCalData c;
  memset(&c, 0, sizeof c);
  c.hToMicrons[0] = c.hToMicrons[1] = 4000;
  c.emCoupling[0] = c.emCoupling[1] = 61696;
  c.micronsToB[0] = 4330;
  c.micronsToB[1] = 4361;
  c.radiansFromXtoH[0] = 5 * float(M_PI) / 4;
  c.radiansFromXtoH[1] = 7 * float(M_PI) / 4;
  c.radiansFromXtoB[0] = 3 * float(M_PI) / 4;
  c.radiansFromXtoB[1] = 5 * float(M_PI) / 4;
  c.hardStopPX = 60000, c.hardStopNX = -30000, c.hardStopPY = 30000, c.hardStopNY = -30000;
  c.hallOffsetTrim[0] = 0x11, c.hallOffsetTrim[1] = 0x22;
  c.calFudgeFactor = 1.0f;
  return c;
}

void Attach(chips::AD5843Chip& chip) {
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::AD5843Chip& chip) {
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

TEST_F(Ois, DrivesLimitsSaturationAndHardStops) {
  static chips::AD5843Chip chip;
  Attach(chip);
  static int sat[3];
  static i32 raw[2], stops[4], inner[4];
  static uint16_t trim;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    sOisCalData c = Calibration();
    af.OisCalibrationDataSet(&c);
    af.OisSetRawActuatorValue(1023, 0);
    sat[0] = af.OisGetActuatorIsSaturated();
    af.OisSetRawActuatorValue(800, 0);
    sat[1] = af.OisGetActuatorIsSaturated();
    af.SphereBoostEnable(true);
    sat[2] = af.OisGetActuatorIsSaturated();
    af.SphereBoostEnable(false);
    // A position far past the coils' reach: each drive held at 784.
    af.OisMoveToPosition(-2000000, 0);
    af.OisGetRawActuatorValue(&raw[0], &raw[1]);
    af.OisHardStopsGet(&stops[0], &stops[1], &stops[2], &stops[3], false);
    af.OisHardStopsGet(&inner[0], &inner[1], &inner[2], &inner[3], true);
    KS_delay(0, 2);
  }));
  trim = chip.Value(7);
  EXPECT_EQ(sat[0], 1);
  EXPECT_EQ(sat[1], 1);
  EXPECT_EQ(sat[2], 0);
  EXPECT_EQ(std::abs(raw[0]), 784);
  EXPECT_EQ(std::abs(raw[1]), 784);
  EXPECT_EQ(chip.oisDrive[0], raw[0]);
  EXPECT_EQ(chip.oisDrive[1], raw[1]);
  EXPECT_EQ(stops[0], 60000);
  EXPECT_EQ(inner[0], 44800);
  EXPECT_EQ(inner[1], -30000 + 8960);
  EXPECT_EQ(trim, 0x2211);
  Detach(chip);
}

// The test moves the wanted position along a 5 Hz circle of 20 microns
// radius; the driver reads the lens every 2 ms and commands the next point.
// The lens follows within the lag of its own response, and the position read
// back is where the modelled lens was when it was measured.
TEST_F(Ois, TheLensFollowsAMotion) {
  static chips::AD5843Chip chip;
  Attach(chip);
  static focustest::CircleFollow circle;
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
        sOisCalData c = Calibration();
        af.OisCalibrationDataSet(&c);
        SEMA done = CSemaphorePool::instance->ObjectAcquire();
        af.StreamCompletionSet(u64(done));
        circle = focustest::FollowCircle(af, done, chip.measuredUm);
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(circle.samples, 300u);
  EXPECT_GE(chip.measurements, 400u);
  EXPECT_LT(circle.worstFollow, 4.0) << "microns behind the motion";
  EXPECT_LT(circle.worstSense, 1.0) << "microns between the reading and the lens";
  Detach(chip);
}

// The measurement's decoding: Hall X from bytes 0 and 1 (signed 12 bits),
// the orientation of module 23, and the lens temperature from bytes 7, 8.
TEST_F(Ois, MeasurementDecodingAndOrientation) {
  static chips::AD5843Chip chip;
  Attach(chip);
  static i32 plain[2], turned[2];
  static float temperature;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    sOisCalData c = Calibration();
    af.OisCalibrationDataSet(&c);
    chip.temperatureC = 40.0;
    af.OisGetRawSensorMeasurement(&plain[0], &plain[1]);
    temperature = af.GetLensTemperture();
    af.ModuleSet(23, 1, 'P', 0);
    af.OisGetRawSensorMeasurement(&turned[0], &turned[1], false, nullptr, nullptr);
  }));
  EXPECT_EQ(turned[0], plain[1]);
  EXPECT_EQ(turned[1], -plain[0]);
  EXPECT_NEAR(temperature, 40.0, 0.2);
  Detach(chip);
}

}  // namespace

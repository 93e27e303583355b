// The AD5842's absolute position sensing against its chip model, whose West
// and East sensors answer along the curves the module's calibration gives:
// both estimators read back where the modelled lens is; open-loop moves land
// where they aim and a loop closed on the estimate rejects a push the open
// loop cannot see; the offset setters, nominal focal length and end-stop
// clamp; a calibration without a sensitivity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FocusSupport.h"
#include "ad5842.h"
#include "drivers/FOCUS/CAutoFocusAD5842.h"
#include "fwtest/board_test.h"

namespace {

using Aps = fwtest::BoardTest;
using focustest::NewBus;

// Sensor curves as the calibration stores them (C0 x 2^-6, C1 x 2^-14,
// C2 x 2^-24 microns by raw value) and as the chip model answers them.
struct Curves {
  i16 w[3], e[3];
};
constexpr Curves kLinear{{9600, 1201, 0}, {9600, -1201, 0}};
constexpr Curves kBent{{9600, 1201, 100}, {9600, -1201, 80}};
constexpr Curves kSteep{{9600, 1400, 0}, {9600, -1400, 0}};  // the infinity stop inside the sensors' range

sApsCalData Calibration(Curves const& c) {
  sApsCalData a;
  memset(&a, 0, sizeof a);
  a.APS_West_C0 = c.w[0], a.APS_West_C1 = c.w[1], a.APS_West_C2 = c.w[2];
  a.APS_East_C0 = c.e[0], a.APS_East_C1 = c.e[1], a.APS_East_C2 = c.e[2];
  a.vcmSensitivity = 2.2f;
  // The delta model of the linear pair: z = C0 + C1 (W - E) / 2.
  a.APS_Delta_C0 = 150.0f;
  a.APS_Delta_C1 = 1201.0f / 16384.0f;
  // The lens at rest (85 microns) reads (85 - 150) / C1 on the difference.
  a.apsNeutralRawDelta = i16(std::lround((85.0 - 150.0) / (1201.0 / 16384.0)));
  return a;
}

void Attach(chips::AD5842Chip& chip, Curves const& c) {
  double const s[3] = {1.0 / 64, 1.0 / 16384, 1.0 / 16777216.0};
  for (int i = 0; i < 3; ++i) chip.west.k[i] = c.w[i] * s[i], chip.east.k[i] = c.e[i] * s[i];
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::AD5842Chip& chip) {
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

// The per-sensor estimator inverts each bent curve by its table and reads
// back the lens where its packet was taken, over the travel.
TEST_F(Aps, PerSensorEstimateReadsBackTheLens) {
  static chips::AD5842Chip chip;
  Attach(chip, kBent);
  static std::vector<std::pair<double, double>> got;  // estimate, lens
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration(kBent);
    af.APSCalibrationDataSet(&c);
    af.Standby(false);
    af.FocusLimitsSet(0, 1023);
    got.clear();
    for (u16 p : {110, 128, 160, 200, 230}) {
      af.MoveToPosition(p);
      KS_delay(0, 60);
      i32 z = 0;
      af.APSGetPosition(&z, 0, 0, 0.0f, true);
      got.emplace_back(z / 256.0, chip.measuredUm[0]);
    }
  }));
  ASSERT_EQ(got.size(), 5u);
  for (auto const& [z, lens] : got) EXPECT_NEAR(z, lens, 0.8) << "lens at " << lens;
  EXPECT_GT(got.back().second - got.front().second, 150.0);  // the travel was covered
  Detach(chip);
}

// The sensors drift 2 counts a degree, West up and East down, and the lens
// is 20 degrees above the calibration's temperature: uncorrected, both
// estimates are off by about 3 microns; with the recalibrated per-sensor
// betas and the delta model's beta they read the lens again.
TEST_F(Aps, TemperatureDriftIsCorrected) {
  static chips::AD5842Chip chip;
  chip.westDrift = 2.0, chip.eastDrift = -2.0;
  chip.temperatureC = 45.0;
  Attach(chip, kLinear);
  static double lens, raw[2], corrected[2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration(kLinear);
    c.ApsInitialTemp_W = c.ApsInitialTemp_E = 25 * 256;
    c.ApsInitialTemp_Delta = 25.0f;
    af.APSCalibrationDataSet(&c);
    af.Standby(false);
    af.FocusLimitsSet(0, 1023);
    af.MoveToPosition(160);
    KS_delay(0, 60);
    i32 z = 0;
    af.LensTemperatureSet(45.0f);
    af.APSGetPosition(&z, 0, 0, 0.0f, true);
    lens = chip.measuredUm[0];
    raw[0] = z / 256.0;
    af.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, false);
    raw[1] = z / 256.0;
    // Recalibrated betas (counts a degree, x 256); the delta model's in counts a degree.
    af.SetRecalibratedBetaValues(i16(2 * 256), i16(-2 * 256));
    c.beta_W = 2 * 256, c.beta_E = -2 * 256, c.beta_Delta = 2.0f;
    af.APSCalibrationDataSet(&c);
    af.LensTemperatureSet(45.0f);
    af.APSGetPosition(&z, 0, 0, 0.0f, true);  // the calibration's set-up left its own values in the packet
    corrected[0] = z / 256.0;
    af.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, false);
    corrected[1] = z / 256.0;
  }));
  double const slope = 1201.0 / 16384.0;  // microns a count
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    // West reads 40 counts high (the lens further out), East 40 counts low:
    // each estimate moves by 40 counts' worth.
    EXPECT_NEAR(raw[k] - lens, 40 * slope, 0.8);
    EXPECT_NEAR(corrected[k], lens, 0.8);
  }
  Detach(chip);
}

// The stabilised lens held at (30, -20) microns shifts the West sensor by
// 1.5 and -1 counts a micron and the East by -0.5 and 0.75: the focus
// estimates move with it unless the interaction sets (per sensor, and the
// delta model's) take it out, with the stabilisation position lens control
// reads.
TEST_F(Aps, StabilisationInteractionIsCorrected) {
  static chips::AD5842Chip chip;
  chip.westPerUm[0] = 1.5, chip.westPerUm[1] = -1.0;
  chip.eastPerUm[0] = -0.5, chip.eastPerUm[1] = 0.75;
  chip.ois.cal.hToMicrons[0] = chip.ois.cal.hToMicrons[1] = 4000;
  Attach(chip, kLinear);
  static double lens, plain[2], corrected[2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration(kLinear);
    c.W_ois_inter_c1 = i16(1.5 * 256), c.W_ois_inter_c3 = i16(-1.0 * 256);
    c.E_ois_inter_c1 = i16(-0.5 * 256), c.E_ois_inter_c3 = i16(0.75 * 256);
    c.ois_inter_c1 = (1.5f - -0.5f) / 2, c.ois_inter_c3 = (-1.0f - 0.75f) / 2;
    c.apsCalibrationOption = 0x01;  // the coefficients as they are
    sOisCalData o;
    af.OisCalibrationDataGet(&o);
    o.oisCalFlags = 0x08;
    o.hToMicrons[0] = o.hToMicrons[1] = 4000;
    o.focusActuatorId = 2 << 5;
    af.OisCalibrationDataSet(&o);
    af.APSCalibrationDataSet(&c);
    af.Standby(false);
    af.FocusLimitsSet(0, 1023);
    af.MoveToPosition(150);
    af.OisMoveToPosition(30 * 256, -20 * 256);
    KS_delay(0, 60);
    i32 x = 0, y = 0, z = 0;
    af.OisGetPosition(&x, &y, true);
    af.ApsFlagsSet(false, false);
    af.APSGetPosition(&z, x, y, 0.0f, true);
    lens = chip.measuredUm[0];
    plain[0] = z / 256.0;
    af.APSDeltaGetPosition(&z, x, y, 0.0f, false, false);
    plain[1] = z / 256.0;
    af.ApsFlagsSet(true, false);
    af.APSGetPosition(&z, x, y, 0.0f, false);
    corrected[0] = z / 256.0;
    af.APSDeltaGetPosition(&z, x, y, 0.0f, false, false);
    corrected[1] = z / 256.0;
  }));
  double const slope = 1201.0 / 16384.0;
  // (W - E) / 2 moves by ((1.5 + 0.5) 30 + (-1 - 0.75) (-20)) / 2 counts.
  double shift = ((1.5 + 0.5) * 30 + (-1.0 - 0.75) * -20) / 2 * slope;
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(plain[k] - lens, shift, 0.8);
    EXPECT_NEAR(corrected[k], lens, 0.8);
  }
  Detach(chip);
}

// Since calibration the West sensor reads 30 counts high and the East 30
// low. Lens control rests the lens on its infinity stop with the factory's
// end-stop drive and hands the readings to the field recalibration: the
// per-sensor estimate, off by 30 counts' worth before, reads the lens after.
TEST_F(Aps, FieldRecalibrationAtTheEndStop) {
  static chips::AD5842Chip chip;
  chip.westShift = 30, chip.eastShift = -30;
  Attach(chip, kSteep);
  static double lens[2], before, after;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration(kSteep);
    double const slope = 1400.0 / 16384.0;
    c.endstop_offset_W = i16(std::lround(-150.0 / slope)), c.endstop_offset_E = i16(std::lround(150.0 / slope));
    c.endstop_sensor_temp = 25 * 256;
    c.endstopDacA = c.endstopDacB = -1023;
    af.APSCalibrationDataSet(&c);
    af.Standby(false);
    af.FocusLimitsSet(0, 1023);
    af.MoveToPosition(150);
    KS_delay(0, 60);
    i32 z = 0;
    af.APSGetPosition(&z, 0, 0, 0.0f, true);
    before = z / 256.0, lens[0] = chip.measuredUm[0];
    af.ApsSetRawActuatorValue(-1023);
    KS_delay(0, 60);
    i16 hx, hy, w = 0, e = 0;
    af.OisGetRawSensorMeasurement(&hx, &hy, true, &w, &e);
    af.SetRecalibratedApsRawOffsetValue(w, e, 25.0f, -1023, 0, 0);
    af.MoveToPosition(150);
    KS_delay(0, 60);
    af.APSGetPosition(&z, 0, 0, 0.0f, true);
    after = z / 256.0, lens[1] = chip.measuredUm[0];
  }));
  EXPECT_NEAR(before - lens[0], 30 * 1400.0 / 16384.0, 0.8);
  EXPECT_NEAR(after, lens[1], 0.8);
  Detach(chip);
}

// Open-loop moves with gravity along the axis at +1 (no sag): the lens lands
// where the move aims, within a drive code, and the delta estimator reads it
// back. Gives the virtual settling time of an open-loop step.
TEST_F(Aps, OpenLoopMovesLandAndTheDeltaEstimateReadsThem) {
  static chips::AD5842Chip chip;
  Attach(chip, kLinear);
  struct Row {
    double target, lens, estimate;
    i32 expected;
  };
  static std::vector<Row> rows;
  static i32 neutral;
  static board::Time settled;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration(kLinear);
    af.APSCalibrationDataSet(&c);
    neutral = af.NeutralPositionGet();
    af.Standby(false);
    af.UpdateZGravity(1.0f, false);
    rows.clear();
    for (double t : {60.0, 140.0, 280.0, 120.0}) {
      i32 expected = 0;
      af.APSMoveToPositionOL(i32(t * 256), &expected);
      KS_delay(0, 60);
      if (t == 280.0) settled = chip.lens.SettlingTime(0.02 * chip.lens.strokeUm);
      i32 z = 0;
      af.APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
      rows.push_back({t, chip.measuredUm[0], z / 256.0, expected});
    }
  }));
  EXPECT_NEAR(neutral / 256.0, 85.0, 0.1);
  double const umPerCode = 2.2 / 8.9;
  for (Row const& r : rows) {
    SCOPED_TRACE(r.target);
    EXPECT_NEAR(r.lens, r.target, umPerCode + 0.8);
    EXPECT_NEAR(r.estimate, r.lens, 0.8);
    EXPECT_NEAR(r.expected / 256.0, r.target - 85.0, umPerCode + 0.1);  // the drive's own travel
  }
  EXPECT_LE(settled, 30 * board::kMillisecond);
  std::printf("AD5842 open-loop step 140 -> 280 um: settled within 2 %% of stroke in %.2f ms\n", double(settled) / 1e6);
  Detach(chip);
}

// A loop closed on the delta estimate (integral action on the closed-loop
// move) holds the lens at its target against a push of 25 microns that the
// open-loop move cannot see. Gives the virtual time the loop takes to bring
// a 120-micron step within 2 % of the stroke.
TEST_F(Aps, ALoopClosedOnTheEstimateRejectsAPush) {
  static chips::AD5842Chip chip;
  Attach(chip, kLinear);
  static double openLoopError, closedLoopError;
  static int settleMs;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration(kLinear);
    af.APSCalibrationDataSet(&c);
    af.Standby(false);
    af.UpdateZGravity(1.0f, false);
    double const target = 200.0;
    af.APSMoveToPositionOL(i32(80 * 256), nullptr);
    KS_delay(0, 60);
    chip.lens.Disturb(-25.0);
    af.APSMoveToPositionOL(i32(target * 256), nullptr);
    KS_delay(0, 60);
    openLoopError = chip.lens.Position() - target;
    // Integral loop at 1 kHz on the estimate; the effort is the drive's
    // travel from the rest position.
    af.APSMoveToPositionOL(i32(80 * 256), nullptr);
    KS_delay(0, 60);
    double effort = (80.0 - 85.0) * 256;
    settleMs = -1;
    for (int k = 0; k < 200; ++k) {
      i32 z = 0;
      af.APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
      effort += 0.15 * (target * 256 - z);
      af.APSMoveToPosition(i32(effort), nullptr);
      KS_delay(0, 1);
      bool inside = std::fabs(chip.lens.Position() - target) < 0.02 * chip.lens.strokeUm;
      if (!inside) settleMs = -1;
      if (inside && settleMs < 0) settleMs = k + 1;
    }
    closedLoopError = chip.lens.Position() - target;
  }));
  EXPECT_LT(openLoopError, -20.0);
  EXPECT_NEAR(closedLoopError, 0.0, 1.0);
  EXPECT_GT(settleMs, 0);
  EXPECT_LE(settleMs, 60);
  std::printf(
      "AD5842 closed loop on the estimate, 80 -> 200 um against a 25 um push: within 2 %% of stroke after %d ms\n",
      settleMs);
  Detach(chip);
}

// Offsets: a correction up to 1 mm adds to the reference offset, a larger
// value replaces it, a relative one goes to the estimate's offset. The
// nominal focal length by module; the end-stop clamp in mode 2 holds the top
// until it learns a touched stop, once.
TEST_F(Aps, OffsetsFocalLengthAndEndStopClamp) {
  static chips::AD5842Chip chip;
  Attach(chip, kLinear);
  static i32 offsets[3], zoff, nominal[2];
  static i32 clampedFar, top[3], out;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration(kLinear);
    c.cameraModule = 26;
    af.APSCalibrationDataSet(&c);
    i32 base = af.PflOffsetGet();
    af.SetRecalibratedOffsetValue(256000, false);
    offsets[0] = af.PflOffsetGet() - base;
    af.SetRecalibratedOffsetValue(256001, false);
    offsets[1] = af.PflOffsetGet();
    af.SetRecalibratedOffsetValue(300000, true);
    zoff = af.ZOffsetGet();
    offsets[2] = af.PflOffsetGet();
    nominal[0] = i32(af.GetNominalEFL());
    c.cameraModule = 24;
    af.APSCalibrationDataSet(&c);
    nominal[1] = i32(af.GetNominalEFL());

    af.setEndStopClampFlag(2);
    af.APSEndStopClampCompute(200000, 0, &clampedFar);
    top[0] = af.APSTopEndStopGet();
    // A long settled phase at 70000 with the drive model 1000 short of it:
    // a residual past 3 microns with no spread, at the top: the top is
    // learnt once, 10 microns inside the touch.
    for (int k = 0; k < 100; ++k) af.APSEndStopClampCompute(70000, 69000, &out);
    top[1] = af.APSTopEndStopGet();
    for (int k = 0; k < 100; ++k) af.APSEndStopClampCompute(60000, 55000, &out);
    top[2] = af.APSTopEndStopGet();
  }));
  EXPECT_EQ(offsets[0], 256000);
  EXPECT_EQ(offsets[1], 256001);
  EXPECT_EQ(zoff, 300000 - 256001);
  EXPECT_EQ(offsets[2], 256001);
  EXPECT_EQ(nominal[0], 432537);
  EXPECT_EQ(nominal[1], 393216);
  EXPECT_TRUE(Has("the new clamping mode is 2"));
  EXPECT_EQ(clampedFar, 120320);
  EXPECT_EQ(top[0], 120320);
  EXPECT_LT(top[1], 70000 - 2560);
  EXPECT_GT(top[1], 70000 - 2560 - 1100);
  EXPECT_EQ(top[2], top[1]);  // learnt once
  EXPECT_EQ(out, 60000);
  Detach(chip);
}

// The reference focus of a build 0x40 module: the sensors' values at the
// reference are estimated and the offset is what separates that estimate
// from the reference's image distance. Optical focus positions and Z
// estimates from image distances invert each other; the distortion factor
// of these builds comes from the optical focus position.
TEST_F(Aps, ReferenceFocusAndFocalConversions) {
  static chips::AD5842Chip chip;
  Attach(chip, kLinear);
  static i32 offset, optical, back, ddf, viaBase, distanceViaBase, distance;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration(kLinear);
    c.cameraBuild = 0x40;
    c.aps_W_ADC_PFL = -682, c.aps_E_ADC_PFL = 682;  // the lens 100 microns out
    c.aps_PFL_value = 4.2f * 65536;
    c.EFL = c.aps_EFL = 4 * 65536;
    af.APSCalibrationDataSet(&c);
    offset = af.PflOffsetGet();
    optical = af.APSGetOpticalFocusPosition(150 * 256);
    back = i32(af.APSGetZEstimateFromDi(u32(optical)));
    ddf = i32(af.ApsGetDDF());
    // The lens controller's tick converts through the base class.
    CAutoFocusDevice const& base = af;
    viaBase = base.APSGetOpticalFocusPosition(150 * 256);
    distanceViaBase = base.APSGetObjectDistance(optical);
    distance = af.APSGetObjectDistance(optical);
  }));
  EXPECT_EQ(viaBase, optical);
  EXPECT_EQ(distanceViaBase, distance);
  EXPECT_NE(distance, 0);
  double z1 = 256 * (150.0 + 1201.0 / 16384.0 * -682);
  EXPECT_NEAR(offset, 4.2 * 256000 - z1, 2);
  EXPECT_NEAR(optical, (offset + 150 * 256) * 256 * 0.001, 1);
  EXPECT_NEAR(back, 150 * 256, 5);
  EXPECT_EQ(ddf, i32(i64(optical) * 1000 / 256));
  Detach(chip);
}

// Without a sensitivity no drive holds a position: the open-loop and
// closed-loop moves refuse and write nothing, the estimate still reads.
TEST_F(Aps, ACalibrationWithoutSensitivity) {
  static chips::AD5842Chip chip;
  Attach(chip, kLinear);
  static int rc[2];
  static size_t writes;
  static i32 z;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration(kLinear);
    c.vcmSensitivity = 0;
    af.APSCalibrationDataSet(&c);
    af.Standby(false);
    KS_delay(0, 5);
    chip.drives.clear();
    rc[0] = af.APSMoveToPositionOL(200 * 256, nullptr);
    rc[1] = af.APSMoveToPositionResult(50 * 256, nullptr);
    KS_delay(0, 5);
    writes = chip.drives.size();
    af.APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
  }));
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(rc[1], 1);
  EXPECT_EQ(writes, 0u);
  EXPECT_NEAR(z / 256.0, chip.measuredUm[0], 0.8);
  Detach(chip);
}

}  // namespace

// The AD5843's absolute position sensing against its chip model: the
// estimate reads back where the modelled lens is, the open-loop move lands
// where the voice-coil model says, a closed loop on the estimate settles a
// step and rejects a push the open loop cannot, and the end-stop clamp,
// velocity filter and distance conversions behave as lens control expects.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FocusSupport.h"
#include "actuators.h"
#include "drivers/FOCUS/CAutoFocusAD5843.h"
#include "fwtest/board_test.h"

namespace {

using Aps = fwtest::BoardTest;
using focustest::NewBus;

// A calibration matching the chip model: the sensors read 8 counts a micron
// either side of mid-travel, the lens rests at mid-travel with no drive, and
// the coil moves it stroke / 2047 um a code.
constexpr double kStroke = 200.0, kMid = kStroke / 2;

sApsCalData Calibration() {
  float umPerMa = float(kStroke * 6.8233333 / 2047.0);
  sApsCalData c;
  memset(&c, 0, sizeof c);
  c.apsBlockFlags = 1;  // orientation bits differ: the two sensors see the magnet oppositely
  c.APS_Delta_C0 = float(kMid), c.APS_Delta_C1 = 0.125f;
  c.APS_Lin_C0 = float(kMid), c.APS_Lin_C1 = 0.125f;
  c.pAps_B_zPos = float(kMid);
  c.vcmSensitivity = umPerMa, c.vcmSensitivityInv = 1.0f / umPerMa;
  c.aps_vcm_c0_mAum = float(-kMid) / umPerMa, c.aps_vcm_c1_mAum = 1.0f / umPerMa;
  c.aps_vcm_c0_ummA = float(kMid), c.aps_vcm_c1_ummA = umPerMa;
  return c;
}

void Attach(chips::AD5843Chip& chip) {
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::AD5843Chip& chip) {
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

CAutoFocusAD5843* NewAps() {
  auto* af = new CAutoFocusAD5843("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
  sApsCalData c = Calibration();
  af->APSCalibrationDataSet(&c);
  af->GravityZSet(1.0f);  // the model has no sag
  return af;
}

// Open-loop moves across the travel: the lens goes where the voice-coil
// model puts it and the estimate reads the modelled position back.
TEST_F(Aps, EstimateReadsBackTheModelledPosition) {
  static chips::AD5843Chip chip;
  Attach(chip);
  static std::vector<double> want, model, estimate, zlin;
  static i32 neutral;
  want = {20, 60, 100, 140, 180};
  model.clear(), estimate.clear(), zlin.clear();
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843* af = NewAps();
    neutral = af->ApsNeutralGet();
    for (double um : want) {
      i32 out = 0;
      af->APSMoveToPositionOL(i32(um * 256), &out);
      KS_delay(0, 60);
      i32 z = 0;
      af->APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
      model.push_back(chip.lens.Position());
      estimate.push_back(z / 256.0);
      zlin.push_back(af->ApsZLinGet() / 256.0);
    }
    delete af;
  }));
  EXPECT_EQ(neutral, i32(kMid * 256));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    EXPECT_NEAR(model[i], want[i], 1.0);      // the voice-coil model is the chip's
    EXPECT_NEAR(estimate[i], model[i], 1.0);  // sensing noise and quantisation only
    EXPECT_NEAR(zlin[i], model[i], 1.0);
  }
  Detach(chip);
}

// Lens control on the estimate: an integrating loop every millisecond through
// the closed-loop move. A 60 um step settles inside 1 um; a 20 um push on the
// lens is rejected, where the open-loop drive leaves the lens displaced.
TEST_F(Aps, ClosedLoopTracksAStepAndRejectsAPush) {
  static chips::AD5843Chip chip;
  Attach(chip);
  static board::Time settled, start;
  static double afterPush, openLoopPushed, target;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843* af = NewAps();
    target = 160.0;
    i32 neutral = af->ApsNeutralGet();
    float command = 0;  // displacement from neutral, 1/256 um
    auto cycle = [&](board::Time* lastOut) {
      i32 z = 0;
      af->APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
      command += 0.25f * float(i32(target * 256) - z);
      i32 out = 0;
      af->APSMoveToPosition(i32(command), &out);
      KS_delay(0, 1);
      if (lastOut != nullptr && std::fabs(chip.lens.Position() - target) > 1.0) *lastOut = board::Now();
    };
    (void)neutral;
    start = board::Now();
    settled = start;
    for (int i = 0; i < 300; ++i) cycle(&settled);
    chip.lens.Disturb(20.0);
    for (int i = 0; i < 300; ++i) cycle(nullptr);
    afterPush = chip.lens.Position();
    chip.lens.Disturb(0.0);

    // The same push under an open-loop hold.
    af->APSMoveToPositionOL(i32(target * 256), nullptr);
    KS_delay(0, 100);
    chip.lens.Disturb(20.0);
    KS_delay(0, 200);
    openLoopPushed = chip.lens.Position();
    chip.lens.Disturb(0.0);
    delete af;
  }));
  board::Time settling = settled - start;
  EXPECT_LT(settling, 150 * board::kMillisecond);
  EXPECT_NEAR(afterPush, target, 1.0);
  EXPECT_GT(std::fabs(openLoopPushed - target), 10.0);
  RecordProperty("settling_us", int(settling / board::kMicrosecond));
  std::printf("closed-loop 60 um step settles within 1 um in %lld us\n", (long long)(settling / board::kMicrosecond));
  Detach(chip);
}

// Open-loop targets past the drive range hold the end of the range; with the
// top end stop set, targets past it are lowered to it; the velocity
// open-loop move writes drive 0 three times, then the filtered drive.
TEST_F(Aps, LimitsEndStopsAndVelocityFilter) {
  static chips::AD5843Chip chip;
  Attach(chip);
  static i32 farOut, stopOut;
  static std::vector<int16_t> farDrives, velDrives;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843* af = NewAps();
    af->APSMoveToPositionOL(1000 * 256, &farOut);
    KS_delay(0, 2);
    farDrives = chip.drives;
    sApsCalData c = Calibration();
    c.aps_bottomEndStop_zPos = 20.0f, c.aps_topEndStop_zPos = 170.0f;
    af->APSCalibrationDataSet(&c);
    af->APSMoveToPositionOL(190 * 256, &stopOut);
    KS_delay(0, 2);
    size_t before = chip.drives.size();
    af->APSCalibrationDataSet(&c);
    for (int i = 0; i < 5; ++i) {
      af->APSMoveToPositionVelOL(150 * 256, nullptr);
      KS_delay(0, 1);
    }
    velDrives.assign(chip.drives.begin() + long(before), chip.drives.end());
    delete af;
  }));
  ASSERT_FALSE(farDrives.empty());
  EXPECT_EQ(farDrives.back(), 1023);
  EXPECT_EQ(farOut, i32(1023.0f * 256.0f / (1.0f / float(kStroke * 6.8233333 / 2047.0)) /
                        6.8233333f));  // the displacement the limited drive stands for
  EXPECT_EQ(stopOut, 170 * 256);
  ASSERT_EQ(velDrives.size(), 5u);
  EXPECT_EQ(velDrives[0], 0);
  EXPECT_EQ(velDrives[1], 0);
  EXPECT_EQ(velDrives[2], 0);
  EXPECT_GT(velDrives[3], 0);
  EXPECT_GT(velDrives[4], velDrives[3]);  // the filter still climbing toward 50 um out
  Detach(chip);
}

// Without a bus: a refused open-loop write is not taken for the lens's drive;
// the end-stop clamp's modes; distances and focus offsets.
TEST_F(Aps, EndStopClampAndDistances) {
  static i32 mode0, mode1, top2, bottom2, hyper, offsets[3];
  static i16 refused;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, nullptr, 0x3C, false);
    sApsCalData c0 = Calibration();
    af.APSCalibrationDataSet(&c0);
    af.APSMoveToPositionOL(150 * 256, nullptr);  // no bus: the write is refused
    refused = af.FocusDriveGet();
    af.APSEndStopClampCompute(200000, 0, &mode0);
    af.setEndStopClampFlag(1);
    af.APSEndStopClampCompute(200000, 0, &mode1);
    af.setEndStopClampFlag(2);
    top2 = af.APSTopEndStopGet(), bottom2 = af.APSBottomEndStopGet();
    sApsCalData c = Calibration();
    c.cameraModule = 24;
    af.APSCalibrationDataSet(&c);
    af.GetHyperFocalObjectDistance(262144, nullptr, &hyper);
    af.SetRecalibratedOffsetValue(300000, false);  // large: replaces the offset
    offsets[0] = af.FocusOffsetGet();
    af.SetRecalibratedOffsetValue(1000, false);  // small: a correction on top
    offsets[1] = af.FocusOffsetGet();
    af.SetRecalibratedOffsetValue(301500, true);  // relative: the difference only
    offsets[2] = af.ZOffsetGet();
  }));
  EXPECT_EQ(refused, 0);  // not recorded as written, so the next move retries
  EXPECT_EQ(mode0, 200000);
  EXPECT_EQ(mode1, 115200);
  EXPECT_EQ(top2, 120320);
  EXPECT_EQ(bottom2, -28160);
  EXPECT_EQ(hyper, 333 << 8);
  EXPECT_EQ(offsets[0], 300000);
  EXPECT_EQ(offsets[1], 301000);
  EXPECT_EQ(offsets[2], 500);
}

}  // namespace

namespace {

using ApsRange = fwtest::BoardTest;

// The raw sensor value the chip model reports at z microns.
i16 RawAt(double z) { return i16(std::lround(8.0 * (z - kMid))); }

// The calibration's linear range: the four points (linear bottom and top at
// 30 and 170 um, the end stops at 10 and 190 um) through the estimate, the
// slopes toward the laser-measured ends, and the window lens control
// searches in. Without the laser points the margins are fixed.
TEST_F(ApsRange, LinearRangeFromTheFourPoints) {
  struct Case {
    i32 laserBottom, laserTop;
    i32 bottom, top;
    float slope;
  } const cases[] = {
      {0, 0, 30 * 256 - 6400, 170 * 256 + 7680, 1.0f},
      // Slopes 5120 / 5632; the top lowered toward the top end stop (an early build).
      {32 * 256, 168 * 256, i32(3840.0f * (5120.0f / 5632.0f) + 2560.0f), i32(190 * 256 - 1280.0f * (5120.0f / 5632.0f)),
       5120.0f / 5632.0f},
  };
  static Case c;
  static i32 got[2], endstop;
  static float slopes[2];
  for (Case const& k : cases) {
    SCOPED_TRACE(k.laserBottom);
    c = k;
    ASSERT_TRUE(RunInTask([] {
      CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, nullptr, 0x3C, false);
      sApsCalData cal = Calibration();
      cal.endstopCodeA = u16(RawAt(30)), cal.endstopCodeB = u16(RawAt(170));
      cal.endstop_MI_Delta = RawAt(10), cal.endstopCodeC = u16(RawAt(190));
      cal.aps_bottomEndStop_zPos = 10.0f, cal.aps_topEndStop_zPos = 190.0f;
      cal.linear_zLaser_BottomLin = c.laserBottom, cal.linear_zLaser_TopLin = c.laserTop;
      af.APSCalibrationDataSet(&cal);
      got[0] = af.LinearBottomGet(), got[1] = af.LinearTopGet();
      slopes[0] = af.LinearSlopeGet(0), slopes[1] = af.LinearSlopeGet(1);
      endstop = af.BottomEndstopGet();
    }));
    EXPECT_NEAR(got[0], c.bottom, 2);
    EXPECT_NEAR(got[1], c.top, 2);
    EXPECT_NEAR(slopes[0], c.slope, 1e-3);
    EXPECT_NEAR(slopes[1], c.slope, 1e-3);
    EXPECT_NEAR(endstop, 10 * 256, 2);
    Shutdown();
  }
}

// The focus window's limits from the macro distance: at 100 mm the macro
// end gives up 94 codes; at 10 mm the margin would pass the native window,
// and the limit stays inside it. The infinity limit sits 25 um below the
// laser-measured linear bottom.
TEST_F(ApsRange, DacLimitsStayInsideTheNativeWindow) {
  static u16 inf[2], mac[2];
  ASSERT_TRUE(RunInTask([] {
    for (int i = 0; i < 2; ++i) {
      CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, nullptr, 0x3C, false);
      sApsCalData cal = Calibration();
      cal.macroLimitDistance = i == 0 ? 100.0f : 10.0f;
      cal.EFL = 4 << 16;
      cal.infdPeak = 100, cal.mcupPeak = 1900;
      cal.linear_zLaser_BottomLin = 40 * 256;
      af.APSCalibrationDataSet(&cal);
      inf[i] = af.DacLimitInfGet(), mac[i] = af.DacLimitMacGet();
    }
  }));
  // 100 mm: travel 0.1667 mm = 1706 codes of 0.0977 um; 1900 - 1706 - 100 = 94.
  EXPECT_NEAR(mac[0], 2047 - 94, 1);
  EXPECT_EQ(mac[1], 2047);
  // 15 um: -127.5 mA, -870 codes, absolute 154.
  EXPECT_NEAR(inf[0], 154, 1);
  EXPECT_NEAR(inf[1], 154, 1);
}

// The velocity filter on the raw drive request: drive 0 for the first
// four calls, then the filtered request, which converges on it.
TEST_F(ApsRange, MaintainDriveConvergesOnTheRequest) {
  static chips::AD5843Chip chip;
  Attach(chip);
  static std::vector<int16_t> drives;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843* af = NewAps();
    af->Standby(false);
    af->NativeFocusLimitsSet(0, 2047);
    af->MoveToPositionVelOL(192, 0);  // request 512
    chip.drives.clear();
    for (int i = 0; i < 30; ++i) af->APSMaintainDACVelOL();
    KS_delay(0, 2);
    drives = chip.drives;
    delete af;
  }));
  ASSERT_GE(drives.size(), 5u);
  EXPECT_GT(drives[0], 0);
  EXPECT_LE(drives[0], 512);
  for (size_t i = 1; i < drives.size(); ++i) EXPECT_GE(drives[i], drives[i - 1]);
  EXPECT_NEAR(drives[drives.size() - 2], 512, 2);
  Detach(chip);
}

}  // namespace

namespace {

using ApsStops = fwtest::BoardTest;

// The drive window near the bottom end stop, plain, shifted by the whole sag
// when asked, by the gravity's share once gravity is known; a measured end
// stop 2 um above the calibrated one offsets the estimate by 2 um.
TEST_F(ApsStops, BottomStopWindowAndOffset) {
  static i16 plain[2], sagged[2], known[2];
  static u32 valid[2];
  static i32 before, after;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, nullptr, 0x3C, false);
    sApsCalData c = Calibration();
    c.Bottom_endStop_DAC = -1000, c.linear_Bottom_Delta_DAC = -900;
    c.endstop_MI_Delta = RawAt(10);
    af.APSCalibrationDataSet(&c);
    valid[0] = af.ApsGetBzNearEndStop(&plain[0], &plain[1], false);
    af.ApsGetBzNearEndStop(&sagged[0], &sagged[1], true);
    af.UpdateZGravity(1.0f, false);
    valid[1] = af.ApsGetBzNearEndStop(&known[0], &known[1], true);
    af.SetAPSRaw(i16(2 * RawAt(10)), 0, 0.0f);
    af.APSDeltaGetPosition(&before, 0, 0, 0.0f, false, false);
    af.ApsSetZOffsetBottomStop(12.0f);
    af.APSDeltaGetPosition(&after, 0, 0, 0.0f, false, false);
  }));
  EXPECT_EQ(valid[0], 0u);
  EXPECT_EQ(valid[1], 1u);
  EXPECT_EQ(plain[0], -900);
  EXPECT_EQ(plain[1], -1000);
  EXPECT_LT(sagged[0], -900);
  EXPECT_EQ(sagged[0] - plain[0], sagged[1] - plain[1]);
  EXPECT_EQ(known[0], -900);  // face up: no share of the sag
  EXPECT_EQ(known[1], -1000);
  EXPECT_NEAR(before / 256.0, 10.0, 0.05);
  EXPECT_NEAR(after / 256.0, 8.0, 0.05);
}

}  // namespace

// The AD5844's stabilisation and position sensing against its chip model:
// the drive's three transports, the Hall readings' swap and signs, a circle
// followed in open loop and through the chip's closed stabilisation loop,
// calibration records refused, and the focus position read back in open and
// closed focus loop with the module tables of this chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FocusSupport.h"
#include "ad5844.h"
#include "drivers/FOCUS/CAutoFocusAD5844.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using AD5844Ois = fwtest::BoardTest;
using AD5844Aps = fwtest::BoardTest;
using focustest::NewBus;

// The module's stabilisation record, as the chip model is built.
sOisCalData OisCalibration() {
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
  c.hToBScaling[0] = c.hToBScaling[1] = 1.0f;
  c.hardStopPX = c.hardStopPY = 30000, c.hardStopNX = c.hardStopNY = -30000;
  c.calFudgeFactor = 1.0f;
  c.signHx[0] = c.signHx[1] = 1;
  return c;
}

void Attach(chips::AD5844Chip& chip) {
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::AD5844Chip& chip) {
  chip.Halt();
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

std::vector<uint16_t> WritesTo(chips::AD5844Chip const& chip, uint8_t reg) {
  std::vector<uint16_t> v;
  for (auto const& [r, value] : chip.writes)
    if (r == reg) v.push_back(value);
  return v;
}

CAutoFocusAD5844* NewOis() {
  auto* af = new CAutoFocusAD5844("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
  sOisCalData c = OisCalibration();
  EXPECT_EQ(af->OisCalibrationDataSet(&c), 0);
  return af;
}

// The same drive (100, -100) with PWM mode 2 through each transport:
// registers 4 and 5 while the loop is enabled but open, the stream once it
// is disabled again (forced: the codes did not change); a repeat sends
// nothing. Closed, the drive is a position target on the stream.
TEST_F(AD5844Ois, DriveTransportsFollowTheLoopState) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static std::vector<std::vector<uint8_t>> streamed;
  static uint16_t reg4, reg5;
  static size_t repeatTransfers;
  static std::vector<uint8_t> closedTarget;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = NewOis();
    af->OisInnerLoopEnable(true);
    af->OisSetRawActuatorValue(100, -100);
    KS_delay(0, 2);
    reg4 = chip.Value(4), reg5 = chip.Value(5);
    size_t before = chips::Bus(0).transfers.size();
    af->OisSetRawActuatorValue(100, -100);
    KS_delay(0, 2);
    repeatTransfers = chips::Bus(0).transfers.size() - before;
    af->OisInnerLoopEnable(false);
    chip.streamWrites.clear();
    af->OisDacWrite(100, -100, true);
    KS_delay(0, 2);
    streamed = chip.streamWrites;
    af->OisInnerLoopEnable(true);
    af->OisInnerLoopClose(true);
    chip.streamWrites.clear();
    af->OisMoveToPosition(10 * 256, 0, nullptr, nullptr);  // 10 microns on X
    KS_delay(0, 2);
    if (!chip.streamWrites.empty()) closedTarget = chip.streamWrites.back();
    af->OisInnerLoopClose(false);
    af->OisInnerLoopEnable(false);
  }));
  EXPECT_EQ(streamed, (std::vector<std::vector<uint8_t>>{{0x87, 0x64, 0x9C}}));
  EXPECT_EQ(reg4, 0x1064);
  EXPECT_EQ(reg5, 0x079C);
  EXPECT_EQ(repeatTransfers, 0u);
  // 10 microns x 4330 / 256 = 169 codes on X, 0 on Y.
  EXPECT_EQ(closedTarget, (std::vector<uint8_t>{0x80, 169, 0}));
  Detach(chip);
}

// Hall readings (100, 200) with the swap bit and the signs (+1, -1) of the
// record come out as (200, -100); the lens temperature from bytes 7 and 8.
TEST_F(AD5844Ois, HallSwapSignsAndTemperature) {
  static chips::AD5844Chip chip;
  chip.oisX.noiseUm = chip.oisY.noiseUm = 0;
  chip.ois.neutralHall[0] = 100 * 256, chip.ois.neutralHall[1] = 200 * 256;
  chip.temperatureC = 40.0;
  Attach(chip);
  static i32 plain[2], swapped[2];
  static float temperature;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = NewOis();
    KS_delay(0, 200);  // the lens at rest in the centre
    af->OisGetRawSensorMeasurement(&plain[0], &plain[1], true, nullptr, nullptr);
    temperature = af->GetLensTemperture();
    sOisCalData c = OisCalibration();
    c.oisCalFlags = 0x10;
    c.signHx[1] = -1;
    af->OisCalibrationDataSet(&c);
    af->OisGetRawSensorMeasurement(&swapped[0], &swapped[1], true, nullptr, nullptr);
  }));
  EXPECT_EQ(plain[0], 100);
  EXPECT_EQ(plain[1], 200);
  EXPECT_EQ(swapped[0], 200);
  EXPECT_EQ(swapped[1], -100);
  EXPECT_NEAR(temperature, 40.0, 0.2);
  Detach(chip);
}

// The chip takes its packet when it acknowledges the read's address: a
// read whose bytes the chip stretches to 2.8 ms, started as the open stage
// sets off from rest, still reads the rest however far the lens has gone by
// the read's end; the next read finds it there.
TEST_F(AD5844Ois, ThePacketHoldsThePositionsOfItsReadsStart) {
  static chips::AD5844Chip chip;
  chip.oisX.noiseUm = chip.oisY.noiseUm = 0;
  Attach(chip);
  static i32 atStart[2], after[2];
  static double movedUm;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = NewOis();
    KS_delay(0, 200);
    af->OisSetRawActuatorValue(600, 0);
    chip.stream.faults.stretch = 200 * board::kMicrosecond;
    af->OisGetRawSensorMeasurement(&atStart[0], &atStart[1], true, nullptr, nullptr);
    movedUm = chip.oisX.Position() - chip.oisRangeUm;
    chip.stream.faults.stretch = 0;
    af->OisGetRawSensorMeasurement(&after[0], &after[1], true, nullptr, nullptr);
    delete af;
  }));
  std::printf("stretched read: Hall %d %d at its start, the lens %.1f um off the centre at its end; next read %d %d\n",
              atStart[0], atStart[1], movedUm, after[0], after[1]);
  EXPECT_GT(std::fabs(movedUm), 5.0);
  // The drive's own field on the Hall plates is in both readings alike.
  i32 const field = i32(std::lround(61696 / 65536.0 * 600));
  EXPECT_NEAR(atStart[0], field, 2);
  EXPECT_NEAR(atStart[1], 0, 2);
  EXPECT_GT(std::hypot(after[0] - field, after[1]), 100.0);
  Detach(chip);
}

// A record without its field divisors is refused and changes nothing.
TEST_F(AD5844Ois, ACalibrationWithoutDivisorsIsRefused) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static int refused;
  static size_t writes;
  static i32 stops[4];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = NewOis();
    KS_delay(0, 2);
    chip.writes.clear();
    sOisCalData c = OisCalibration();
    c.micronsToB[1] = 0;
    c.hardStopPX = 1;
    refused = af->OisCalibrationDataSet(&c);
    KS_delay(0, 2);
    writes = chip.writes.size();
    af->OisHardStopsGet(&stops[0], &stops[1], &stops[2], &stops[3], false);
  }));
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(writes, 0u);
  EXPECT_EQ(stops[0], 30000);
  Detach(chip);
}

struct Follow {
  double worstFollow = 0, worstSense = 0;
  unsigned samples = 0;
};

// A 5 Hz circle of 20 microns radius, commanded every 2 ms; the lens read
// back through the asynchronous packet read. Returns the worst distance of
// the lens from the commanded point and of the reading from the lens.
Follow Circle(CAutoFocusAD5844* af, chips::AD5844Chip& chip) {
  Follow f;
  SEMA done = CSemaphorePool::instance->ObjectAcquire();
  af->StreamCompletionSet(u64(done));
  for (int k = 0; k < 400; ++k) {
    double t = k * 0.002;
    double wx = 20.0 * std::cos(2 * M_PI * 5 * t), wy = 20.0 * std::sin(2 * M_PI * 5 * t);
    af->OisMoveToPosition(i32(wx * 256), i32(wy * 256), nullptr, nullptr);
    KS_delay(0, 2);
    KS_pend(done);
    af->OisTriggerPositionRead();
    KS_wait(done);
    i32 x, y;
    af->OisGetPosition(&x, &y, false);
    if (k < 100) continue;  // the lens joins the motion
    ++f.samples;
    f.worstFollow = std::max(f.worstFollow, std::hypot(chip.OisPositionUm(0) - wx, chip.OisPositionUm(1) - wy));
    f.worstSense = std::max(f.worstSense, std::hypot(x / 256.0 - chip.OisPositionUm(0), y / 256.0 - chip.OisPositionUm(1)));
  }
  return f;
}

// The lens follows in open loop (within the lag of its own response) and
// through the chip's closed loop, and in both the reading is where it is.
TEST_F(AD5844Ois, TheLensFollowsACircleInOpenAndClosedLoop) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static Follow open, closed;
  static unsigned ticks;
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusAD5844* af = NewOis();
        open = Circle(af, chip);
        af->OisInnerLoopEnable(true);
        for (u32 tick = 0; !af->OisInnerLoopSettled(tick); ++tick) KS_delay(0, 1);
        af->OisInnerLoopClose(true);
        closed = Circle(af, chip);
        ticks = chip.loopTicks;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(open.samples, 300u);
  EXPECT_EQ(closed.samples, 300u);
  EXPECT_GT(ticks, 7000u);  // the chip's loop ran all along
  EXPECT_LT(open.worstFollow, 4.0) << "microns behind the motion";
  EXPECT_LT(closed.worstFollow, 1.5) << "microns behind the motion";
  EXPECT_LT(open.worstSense, 1.5);
  EXPECT_LT(closed.worstSense, 1.5);
  RecordProperty("open_follow_um_x100", int(open.worstFollow * 100));
  RecordProperty("closed_follow_um_x100", int(closed.worstFollow * 100));
  std::printf("circle of 20 um at 5 Hz: worst %.2f um open loop, %.2f um closed loop\n", open.worstFollow,
              closed.worstFollow);
  Detach(chip);
}

// ---- position sensing ----

constexpr double kStroke = 200.0, kMid = kStroke / 2;

// Matches the chip model: 8 counts a micron either side of mid-travel, the
// lens at mid-travel without drive, stroke / 2047 microns a code.
sApsCalData ApsCalibration(u8 module = 0) {
  float umPerMa = float(kStroke * 6.8233333 / 2047.0);
  sApsCalData c;
  memset(&c, 0, sizeof c);
  c.cameraModule = module;
  c.apsBlockFlags = 1;
  c.APS_Delta_C0 = float(kMid), c.APS_Delta_C1 = 0.125f;
  c.APS_Lin_C0 = float(kMid), c.APS_Lin_C1 = 0.125f;
  c.pAps_B_zPos = float(kMid);
  c.vcmSensitivity = umPerMa, c.vcmSensitivityInv = 1.0f / umPerMa;
  c.vcmSensitivityHP = 1.0f;
  c.aps_vcm_c0_mAum = float(-kMid) / umPerMa, c.aps_vcm_c1_mAum = 1.0f / umPerMa;
  c.aps_vcm_c0_ummA = float(kMid), c.aps_vcm_c1_ummA = umPerMa;
  return c;
}

// Moves across the travel in open loop and then with the focus loop closed
// in the chip: the estimate reads back the modelled lens both ways.
TEST_F(AD5844Aps, EstimateReadsBackTheModelledPositionInOpenAndClosedLoop) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static std::vector<double> model[2], estimate[2];
  static u32 param;
  static uint16_t reg42, reg43;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* af = new CAutoFocusAD5844("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
        sApsCalData c = ApsCalibration();
        af->APSCalibrationDataSet(&c);
        af->GravityZSet(1.0f);
        af->Reset();  // lens control re-initialises with the calibration's loop data
        af->Standby(false);
        param = af->FocusLoopParameterGet();
        KS_delay(0, 2);
        reg42 = chip.Value(0x42), reg43 = chip.Value(0x43);
        for (int loop = 0; loop < 2; ++loop) {
          if (loop == 1) {
            af->ApsInnerLoopEnable(true);
            af->ApsInnerLoopClose(true);
          }
          for (u16 p : {30, 90, 128, 170, 230}) {
            af->MoveToPosition(p);
            KS_delay(0, 60);
            i32 z = 0;
            af->APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
            model[loop].push_back(chip.lens.Position());
            estimate[loop].push_back(z / 256.0);
          }
        }
      },
      {}, 5 * board::kSecond));
  // 0.125 x 0.5 / 1.0 x 1023 / 150 x 2^14 = 6983
  EXPECT_EQ(param, 6983u);
  EXPECT_EQ(reg42, 6983 >> 4);
  EXPECT_EQ(reg43, (6983 & 0xF) << 12 | 5);
  for (int loop = 0; loop < 2; ++loop)
    for (size_t i = 0; i < model[loop].size(); ++i) {
      SCOPED_TRACE(loop * 10 + int(i));
      EXPECT_NEAR(estimate[loop][i], model[loop][i], 1.0);
    }
  Detach(chip);
}

// The velocity-filtered open-loop move: no drive for the first four calls,
// then the filtered target, on which the lens lands; the reported value is
// the displacement of the drive written.
TEST_F(AD5844Aps, VelocityOpenLoopMoveLandsOnTheTarget) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static std::vector<int16_t> drives;
  static double at;
  static i32 reported;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* af = new CAutoFocusAD5844("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
        sApsCalData c = ApsCalibration();
        af->APSCalibrationDataSet(&c);
        af->GravityZSet(1.0f);
        af->Standby(false);
        chip.drives.clear();
        for (int i = 0; i < 60; ++i) {
          af->APSMoveToPositionVelOL(150 * 256, &reported);
          KS_delay(0, 1);
        }
        KS_delay(0, 60);
        at = chip.lens.Position();
        drives = chip.drives;
      },
      {}, 5 * board::kSecond));
  ASSERT_FALSE(drives.empty());
  EXPECT_NEAR(at, 150.0, 1.0);
  EXPECT_NEAR(drives.back(), 50.0 * 2047.0 / kStroke, 2.0);
  EXPECT_NEAR(reported / 256.0, 50.0, 0.2);
  Detach(chip);
}

// This chip's module tables: module 44 is a wide module (Bz window to 896),
// module 60 a tele one (to 960); the end-stop clamp in mode 0 still holds a
// target inside the calibration's end stops.
TEST_F(AD5844Aps, ModuleTablesAndTheEndStopClamp) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static float wide, tele;
  static i32 clamped[2];
  ASSERT_TRUE(RunInTask([] {
    auto* af = new CAutoFocusAD5844("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    for (u8 module : {44, 60}) {
      sApsCalData c = ApsCalibration(module);
      c.Bz_emCoupling_n_Delta = 1.0f, c.Bz_emCoupling_p_Delta = 2.0f;
      c.aps_bottomEndStop_zPos = 10.0f, c.aps_topEndStop_zPos = 190.0f;
      af->APSCalibrationDataSet(&c);
      (module == 44 ? wide : tele) = af->ApsBzCorrection(900.0f);
    }
    af->APSEndStopClampCompute(-5 * 256, 0, &clamped[0]);
    af->APSEndStopClampCompute(250 * 256, 0, &clamped[1]);
  }));
  EXPECT_FLOAT_EQ(wide, 1800.0f);
  EXPECT_NEAR(tele, 900.0f * (2.0f * 1348.0f / 1408.0f + 60.0f / 1408.0f), 0.5f);
  EXPECT_EQ(clamped[0], 10 * 256);
  EXPECT_EQ(clamped[1], 190 * 256);
  Detach(chip);
}

}  // namespace

namespace {

using AD5844Feedback = fwtest::BoardTest;

// Hybrid feedback: between the end stops' signals it is the estimate itself
// (the quadratic), past them the quadratic's tangent; zLin stays linear. The
// focus coil's self-interaction word goes to the chip when it changes, and
// only then.
TEST_F(AD5844Feedback, HybridFeedbackAndTheSelfInteractionWord) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static i32 zInside, zLinInside;
  static u32 fbInside, fbOutside;
  static std::vector<uint16_t> selfWords;
  ASSERT_TRUE(RunInTask([] {
    auto* af = new CAutoFocusAD5844("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    sApsCalData c = ApsCalibration(44);
    c.APS_Delta_C2 = 1e-4f;
    c.endstop_MI_Delta = -720, c.endstopCodeC = u16(i16(720));
    c.useHybridZFeedback = 1;
    c.hwAfInteraction = 1;
    c.Bz_emCoupling_n_Delta = 0.01f, c.Bz_emCoupling_p_Delta = 0.03f;
    af->APSCalibrationDataSet(&c);
    af->Reset();
    KS_delay(0, 2);
    chip.writes.clear();
    af->SetAPSRaw(800, 0, 0.0f);  // signal 400
    af->APSDeltaGetPosition(&zInside, 0, 0, 0.0f, false, false);
    zLinInside = af->ApsZLinGet();
    fbInside = af->APSGetLastZFeedbackValue();
    af->SetAPSRaw(1600, 0, 0.0f);  // signal 800
    af->APSDeltaGetPosition(nullptr, 0, 0, 0.0f, false, false);
    fbOutside = af->APSGetLastZFeedbackValue();
    KS_delay(0, 2);
    selfWords = WritesTo(chip, 0x44);
  }));
  EXPECT_EQ(i32(fbInside), zInside);
  EXPECT_NEAR(zInside / 256.0, 100 + 0.125 * 400 + 1e-4 * 400 * 400, 0.05);
  EXPECT_NEAR(zLinInside / 256.0, 100 + 0.125 * 400, 0.05);
  double tangent = (100 + 0.125 * 720 + 1e-4 * 720 * 720) + (0.125 + 2e-4 * 720) * 80;
  EXPECT_NEAR(fbOutside / 256.0, tangent, 0.05);
  // k at drive 0 inside the window -448..896: 0.03 x 1/3 + 0.01 x 2/3.
  EXPECT_EQ(selfWords, (std::vector<uint16_t>{uint16_t(i32(2.0f * (0.03f / 3 + 0.02f / 3) * 2048.0f))}));
  Detach(chip);
}

}  // namespace

namespace {

using AD5844Model = fwtest::BoardTest;

// With the nonlinear-gain flag, the Hall-to-position gain on X grows with
// the position read: hxx + xs x k (k the linear term of the record's pair).
TEST_F(AD5844Model, NonlinearGainsBendTheHallToPositionMap) {
  static chips::AD5844Chip chip;
  chip.oisX.noiseUm = chip.oisY.noiseUm = 0;
  chip.ois.radiansH[0] = 0, chip.ois.radiansH[1] = M_PI / 2;
  Attach(chip);
  static i32 linear[2], bent[2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = NewOis();
    sOisCalData c = OisCalibration();
    c.radiansFromXtoH[0] = 0, c.radiansFromXtoH[1] = float(M_PI / 2);
    af->OisCalibrationDataSet(&c);
    af->OisSetRawActuatorValue(-300, -300);
    KS_delay(0, 100);
    af->OisGetPosition(&linear[0], &linear[1], true);
    c.oisCalFlags = 0x02;
    c.sph_H0_quad_x[0] = 0.01f;
    af->OisCalibrationDataSet(&c);
    af->OisSetRawActuatorValue(-300, -300);
    KS_delay(0, 100);
    af->OisGetPosition(&bent[0], &bent[1], true);
  }));
  ASSERT_GT(std::abs(linear[0]), 256 * 5);
  double hxx = 4000.0 / 256.0, fx = linear[0] / hxx;
  EXPECT_NEAR(bent[0], linear[0] + linear[0] / 256.0 * 0.01 * fx, 2.0);
  EXPECT_NEAR(bent[1], linear[1], 2.0);
  Detach(chip);
}

// The end-stop window follows the calibrated stop: at the bottom the lower
// of the linear code and the stop + 30, at the top the higher of the linear
// code and the stop - 30; the offset's reference is the top stop's zLin
// when the calibration refers to it.
TEST_F(AD5844Model, EndStopWindowAndOffsetFollowTheCalibratedStop) {
  static i16 window[2][2];
  static float besc[2];
  ASSERT_TRUE(RunInTask([] {
    for (int top = 0; top < 2; ++top) {
      CAutoFocusAD5844 af("CamAutoFocus", CEnvironment::instance, nullptr, 0x3C, false);
      sApsCalData c = ApsCalibration(44);
      c.topEndStopCalibration = u8(top);
      c.Bottom_endStop_DAC = -1000, c.linear_Bottom_Delta_DAC = -900;
      c.Top_endStop_DAC = 1000, c.linear_Top_Delta_DAC = 900;
      c.endstop_MI_Delta = -720, c.endstopCodeC = u16(i16(720));  // 10 and 190 um
      af.APSCalibrationDataSet(&c);
      af.ApsGetBzNearEndStop(&window[top][0], &window[top][1], top != 0);
      af.ApsSetZOffsetBottomStop(top != 0 ? 191.0f : 11.0f);
      besc[top] = af.BescEstimateGet();
    }
  }));
  EXPECT_EQ(window[0][0], -970);
  EXPECT_EQ(window[0][1], -1000);
  EXPECT_EQ(window[1][0], 970);
  EXPECT_EQ(window[1][1], 1000);
  EXPECT_NEAR(besc[0], 8.0f, 0.05f);  // 1 um at 0.125 um a count
  EXPECT_NEAR(besc[1], 8.0f, 0.05f);
}

// The distance and depth-of-field figures of this chip's modules.
TEST_F(AD5844Model, DistancesHyperfocalAndTheGravityWindow) {
  struct Hyper {
    u8 module;
    float nc;
  } const hyper[] = {{54, 0.004f}, {36, 0.0048f}, {44, 0.00504f}};
  static float nc[3];
  static i32 h[3], distance[5];
  // Image distances (16.16 mm) around the 4 mm focal length.
  static i32 const imageDistance[5] = {(4 << 16) + 65, (4 << 16) + 6554, 5 << 16, i32(3.9 * 65536), 3 << 16};
  static float window[2][2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844 af("CamAutoFocus", CEnvironment::instance, nullptr, 0x3C, false);
    u8 const modules[3] = {54, 36, 44};
    for (int i = 0; i < 3; ++i) {
      sApsCalData c = ApsCalibration(modules[i]);
      c.EFL = 4 << 16;
      af.APSCalibrationDataSet(&c);
      af.GetHyperFocalObjectDistance(4 << 16, &nc[i], &h[i]);
    }
    for (int i = 0; i < 5; ++i) distance[i] = af.APSGetObjectDistance(imageDistance[i]);
    sApsCalData c = ApsCalibration(44);
    c.apsModeFlagA = 1;
    c.Bottom_endStop_DAC = -900, c.Top_endStop_DAC = 900;
    af.APSCalibrationDataSet(&c);
    af.UpdateZGravity(1.0f, false);
    window[0][0] = af.BzWindowGet(2), window[0][1] = af.BzWindowGet(3);
    af.UpdateZGravity(-1.0f, false);
    window[1][0] = af.BzWindowGet(2), window[1][1] = af.BzWindowGet(3);
  }));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(int(hyper[i].module));
    EXPECT_FLOAT_EQ(nc[i], hyper[i].nc);
    EXPECT_EQ(h[i], i32((4.0f + 16.0f / hyper[i].nc) * 0.1f) << 8);
  }
  // r = 1/(E/256) - 1/(di/256): from 1e-4 up the distance is 1,000; below
  // -1e-4 it is held at -1e-4; in between 0.1 / r.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    double r = 1.0 / 1024.0 - 1.0 / (imageDistance[i] / 256.0);
    double want = r >= 1e-4 ? 1000.0 : 0.1 / std::max(r, -1e-4);
    EXPECT_NEAR(distance[i], want, std::fabs(want) * 2e-3 + 1.0);
  }
  EXPECT_FLOAT_EQ(window[0][0], -900.0f);
  EXPECT_FLOAT_EQ(window[0][1], 900.0f);
  EXPECT_NE(window[1][0], -900.0f);
  EXPECT_FLOAT_EQ(window[1][1] - window[1][0], 1800.0f);
}

}  // namespace

namespace {

using AD5844Clamp = fwtest::BoardTest;

// Gain scheduling in the end-stop clamp: a target step of more than 10 um
// rewrites the loop's gain as the set gain x (C0 + C1 x target), held to
// 0.95..1.05; smaller steps write nothing.
TEST_F(AD5844Clamp, TheClampSchedulesTheLoopGain) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static std::vector<uint16_t> gains;
  ASSERT_TRUE(RunInTask([] {
    auto* af = new CAutoFocusAD5844("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    sApsCalData c = ApsCalibration(44);
    c.APS_Delta_C2 = 1e-5f;  // C0 = 1 - 2e-5 x 100 / 0.125^2 = 0.872, C1 = 2e-5 / 0.125^2 = 0.00128
    c.innerLoopGainChange = 1;
    c.aps_bottomEndStop_zPos = 5.0f, c.aps_topEndStop_zPos = 195.0f;
    af->APSCalibrationDataSet(&c);
    af->ApsInnerLoopGainSet(5.0f);
    KS_delay(0, 2);
    chip.writes.clear();
    i32 out;
    for (i32 um : {150, 151, 10}) af->APSEndStopClampCompute(um * 256, 0, &out);
    KS_delay(0, 2);
    gains = WritesTo(chip, 0x47);
  }));
  // 150 um: factor 1.064, held to 1.05: gain 5.25, P = 0x15000; 10 um: 0.885
  // held to 0.95: gain 4.75, P = 0x13000.
  EXPECT_EQ(gains, (std::vector<uint16_t>{0x2A00, 0x2600}));
  Detach(chip);
}

}  // namespace

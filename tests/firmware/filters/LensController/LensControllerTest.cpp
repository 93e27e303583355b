// The lens controller: LC commands reach its task; LC 1 makes a channel's lens
// driver with the per-tick read its actuator needs; a started channel runs
// the 1 kHz control tick (one position read per tick), the last stopped
// channel stops it; a forced thermal shutdown puts the channel into safe mode
// at the next tick and LC 66 brings it back; unsupported commands are refused;
// the dynamic supply voltage follows the coil currents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FocusSupport.h"
#include "drivers/FOCUS/CAutoFocusROHM64305.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "fwtest/board_test.h"
#include "rohm_actuators.h"
#include "service/CLensService.h"

namespace {

using LensController = fwtest::BoardTest;

struct Counts {
  u32 tickMode = 99, rateRunning = 0, rateStopped = 1;
  u64 ticks = 0, reads = 0, done = 0, readsAfterStop = 0, chipReads = 0;
  u16 started = 0;
  u32 tsdBefore = 9, tsdAfter = 0, tsdRecovered = 9;
  u8 safe = 0;
};

// The ROHM64305 (focus with position sensors, no stabiliser): tick mode 2;
// 200 ms of ticks with the focus loop's run mode 1 start 200 reads, each
// completed; nothing is read after the channel's stop.
TEST_F(LensController, StartedChannelReadsOncePerTickUntilItsStop) {
  static chips::ROHM64305Chip chip;
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
  static Counts c;
  ASSERT_TRUE(RunInTask([] {
    // The configurator lends the control timer; its bus 0 serves the actuator.
    auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    KS_delay(0, 2);
    auto* af = new CAutoFocusROHM64305("CamAutoFocus", CEnvironment::instance, conf->SMBInstanceGet(0), 9);
    af->Reset();
    af->Standby(false);
    auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
    lc->Start();
    lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr);
    auto* d = static_cast<CLensCtrlDrv*>(lc->LensDriverGet(0));
    ASSERT_NE(d, nullptr);
    c.tickMode = d->TickModeGet();
    if (CLensService::instance == nullptr) new CLensService("TESTLensService", CEnvironment::instance, 64, 4);
    lc->ChannelStart(0);
    CLensService::instance->SetApsRunMode(0, 1);
    unsigned const before = chip.stream.reads;
    KS_delay(0, 200);
    c.rateRunning = lc->RateGet();
    c.started = lc->StartedCountGet();
    c.ticks = lc->TicksGet();
    c.reads = d->ReadsStartedGet();
    c.done = d->ReadsDoneGet();
    c.chipReads = chip.stream.reads - before;
    // A forced thermal shutdown: safe mode at the next tick, LC 66 recovers.
    c.tsdBefore = d->TsdCountGet();
    d->SpecialFn(0, 0, 0, 0);
    KS_delay(0, 3);
    c.tsdAfter = d->TsdCountGet();
    c.safe = d->InSafeModeGet();
    lc->Recover(0);
    c.tsdRecovered = d->TsdCountGet();
    lc->ChannelStop(0, 100);
    c.rateStopped = lc->RateGet();
    u64 const r = d->ReadsStartedGet();
    KS_delay(0, 50);
    c.readsAfterStop = d->ReadsStartedGet() - r;
    lc->TearDown();
    delete lc;
  }));
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
  std::printf("ticks %llu, reads started %llu, completed %llu, chip packets %llu\n", (unsigned long long)c.ticks,
              (unsigned long long)c.reads, (unsigned long long)c.done, (unsigned long long)c.chipReads);
  EXPECT_EQ(c.tickMode, CLensCtrlDrv::kTickAps);
  EXPECT_EQ(c.rateRunning, 1000u);
  EXPECT_EQ(c.started, 1);
  EXPECT_NEAR(double(c.ticks), 200.0, 2.0);
  EXPECT_NEAR(double(c.reads), 200.0, 2.0);
  EXPECT_GE(c.done + 1, c.reads);
  EXPECT_NEAR(double(c.chipReads), double(c.reads), 1.0);
  EXPECT_EQ(c.tsdBefore, 0u);
  EXPECT_EQ(c.tsdAfter, 1u);
  EXPECT_EQ(c.safe, 1);
  EXPECT_EQ(c.tsdRecovered, 0u);
  EXPECT_TRUE(Has("TSD condition detected, forcing backup modes! Occurance 1"));
  EXPECT_TRUE(Has("LensDrv0 ch  recovering"));
  EXPECT_EQ(c.rateStopped, 0u);
  EXPECT_EQ(c.readsAfterStop, 0u);
}

// Commands without a driver, unsupported ids and the no-effect ids: the
// proxy's caller sees 0 each time; only the unsupported ones are logged.
TEST_F(LensController, CommandsWithoutDriverAndUnsupportedIds) {
  static int rc[6];
  static u32 mode = 77;
  ASSERT_TRUE(RunInTask([] {
    auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
    lc->DbgLevelSet(10);
    lc->Start();
    sLCCmdWord r;
    memset(&r, 0, sizeof r);
    rc[0] = lc->Post(6, &r, sizeof r);
    rc[1] = lc->Post(58, &r, sizeof r);
    rc[2] = lc->Post(72, &r, sizeof r);
    rc[3] = lc->Post(57, &r, sizeof r);
    rc[4] = lc->ApsRunModeGet(2, &mode);  // no driver: the record comes back unfilled
    rc[5] = lc->SpecialFn(0, 0, 0, 1);
    delete lc;
  }));
  for (int r : rc) EXPECT_EQ(r, 0);
  EXPECT_EQ(mode, 0u);
  EXPECT_TRUE(Has("Unsupported command 6"));
  EXPECT_TRUE(Has("Unsupported command 58"));
  EXPECT_TRUE(Has("Unsupported command 72"));
  EXPECT_FALSE(Has("Unsupported command 57"));
}

// The supply code on a table: currents 0 at 25 degrees give 0.3 V + margin,
// lifted to 1.8 V (code 0); large currents reach the 3.0 V ceiling (code
// 192); a middle case by hand; platform 163 has no parameters.
TEST(LensDynamicVoltage, CodeFollowsCurrentsTemperatureAndLimits) {
  sLCDynamicVoltageParams const* p = CLensControllerVuno::DynamicVoltageParams(162);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(CLensControllerVuno::DynamicVoltageParams(163), nullptr);
  auto pack = [](i16 a, i16 b, i16 c) { return (u64)(u16)a | (u64)(u16)b << 16 | (u64)(u16)c << 32; };
  EXPECT_EQ(CLensControllerVuno::DynamicVoltageCode(*p, 0, 0, 25.0f, 0.2f), 0u);
  EXPECT_EQ(CLensControllerVuno::DynamicVoltageCode(*p, pack(1023, -1023, 1023), 0, 25.0f, 0.2f), 192u);
  // Coil 3 of channel 0 at 800 LSB (0.1171875 A), 40 degrees: k = 1.0606;
  // common = 0.1171875 k 0.072; series 0.3852; coil 16 ohm.
  double const i = 800 * 0.15 / 1024, k = 1 + 0.00404 * 15;
  double const v = 0.3 + i * k * 0.072 + i * k * 0.3852 + k * i * 16 + 0.2;
  u32 const want = u32((v - 1.8) / 0.00625);
  EXPECT_EQ(CLensControllerVuno::DynamicVoltageCode(*p, pack(0, 0, -800), 0, 40.0f, 0.2f), want);
}

}  // namespace

namespace {

// A module calibration matching the ROHM64305 model: the sensors read 8
// counts a micron from mid-travel (150 um), the coil moves the lens
// 300 / 2047 um a code; the resonance as the module memory gives it.
sApsCalData RohmCalibration(float f0, float q) {
  sApsCalData c;
  memset(&c, 0, sizeof c);
  float const s = float(300.0 / 2047.0) * 7.3107142f;
  c.cameraBuild = 64;
  c.APS_Delta_C0 = 150.0f, c.APS_Delta_C1 = 0.125f;
  c.APS_Lin_C0 = 150.0f, c.APS_Lin_C1 = 0.125f;
  c.pAps_B_zPos = 150.0f;
  c.vcmSensitivity = s, c.vcmSensitivityInv = 1.0f / s, c.vcmSensitivityHP = s;
  c.aps_vcm_c0_ummA = 150.0f, c.aps_vcm_c1_ummA = s;
  c.aps_vcm_c0_mAum = -150.0f / s, c.aps_vcm_c1_mAum = 1.0f / s;
  c.aps_vcm_d1_Delta = 1.0f / s;
  c.afResFrequency = f0, c.afResFrequencyQ = q;
  c.controllerVersion = 8, c.controllerVersionIL = 23, c.controllerVersionZEMBA = 23;
  return c;
}

struct Loop {
  double stepMs = -1, pushMs = -1, residualUm = 1e9, pushResidualUm = 1e9;
  u32 modeInUse = 0, requested = 0, requestedAfterBad = 0;
  int clampedHigh = 0;
};

// Closed loop (run mode 1) on the ROHM64305 model through the 1 kHz tick:
// a 100 um step (100 -> 200 um), then a 20 um push on the lens. The times
// are from the command (or the push) to the last millisecond the true lens
// position was outside +-1 um of the target.
Loop RunClosedLoop(fwtest::BoardTest& t, double naturalHz, double damping) {
  static chips::ROHM64305Chip chip;
  chip.lens.naturalHz = naturalHz, chip.lens.damping = damping;
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
  static Loop r;
  static double hz, zeta;
  r = Loop{}, hz = naturalHz, zeta = damping;
  EXPECT_TRUE(t.RunInTask([] {
    auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    KS_delay(0, 2);
    auto* af = new CAutoFocusROHM64305("CamAutoFocus", CEnvironment::instance, conf->SMBInstanceGet(0), 9);
    af->Reset();
    af->Standby(false);
    af->GravityZSet(1.0f);
    if (CLensService::instance == nullptr) new CLensService("TESTLensService", CEnvironment::instance, 64, 4);
    auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
    lc->Start();
    lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr);
    auto* d = static_cast<CLensCtrlDrv*>(lc->LensDriverGet(0));
    sApsCalData const cal = RohmCalibration(float(hz), float(0.5 / zeta));
    d->APSCalibrationDataSet(&cal);
    lc->ChannelStart(0);
    lc->ApsPositionSet(0, 100 * 256);
    lc->PropertyWrite(0, 1364, 1);  // the run mode through its property
    lc->ApsRunModeInUseGet(0, &r.modeInUse);
    lc->PropertyRead(0, 1364, &r.requested);
    lc->ApsRunModeSet(0, 12);  // out of range: refused, the mode stays
    lc->ApsRunModeGet(0, &r.requestedAfterBad);
    KS_delay(0, 150);
    auto settle = [](double targetUm, int span, double* lastOutMs, double* residual) {
      double worst = 0;
      for (int k = 1; k <= span; ++k) {
        KS_delay(0, 1);
        double const e = std::fabs(chip.lens.Position() - targetUm);
        if (e > 1.0) *lastOutMs = k;
        if (k > span - 50) worst = std::max(worst, e);
      }
      *residual = worst;
    };
    r.stepMs = 0;
    lc->ApsPositionSet(0, 200 * 256);
    settle(200.0, 150, &r.stepMs, &r.residualUm);
    r.pushMs = 0;
    chip.lens.Disturb(20.0);
    settle(200.0, 150, &r.pushMs, &r.pushResidualUm);
    chip.lens.Disturb(0.0);
    lc->ApsPositionSet(0, 300000);  // beyond +-256000: clamped
    r.clampedHigh = d->ApsTargetGet();
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }));
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
  std::printf("lens %.0f Hz damping %.2f: 100 um step settles to +-1 um in %.0f ms (residual %.3f um), "
              "20 um push rejected in %.0f ms (residual %.3f um)\n",
              naturalHz, damping, r.stepMs, r.residualUm, r.pushMs, r.pushResidualUm);
  return r;
}

}  // namespace

// The modelled actuator (80 Hz, damping 0.35), and one the law's tables were
// not fitted to (64 Hz, heavily damped).
TEST_F(LensController, ClosedLoopHoldsTheTargetAgainstAStepAndAPush) {
  Loop const r = RunClosedLoop(*this, 80.0, 0.35);
  EXPECT_EQ(r.modeInUse, 1u);
  EXPECT_EQ(r.requested, 1u);
  EXPECT_EQ(r.requestedAfterBad, 1u);  // run mode 12 refused
  // Measured from the command, which the next tick acts on.
  EXPECT_LE(r.stepMs, 32);
  EXPECT_LT(r.residualUm, 1.0);
  EXPECT_LE(r.pushMs, 50);
  EXPECT_LT(r.pushResidualUm, 1.0);
  EXPECT_EQ(r.clampedHigh, 256000);
}

TEST_F(LensController, ClosedLoopOnAnActuatorOutsideTheTuning) {
  Loop const r = RunClosedLoop(*this, 64.0, 0.5);
  EXPECT_LE(r.stepMs, 70);
  EXPECT_LT(r.residualUm, 1.0);
  EXPECT_LE(r.pushMs, 70);
  EXPECT_LT(r.pushResidualUm, 1.0);
}

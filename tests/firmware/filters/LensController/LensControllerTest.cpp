// The lens controller: LC commands reach its task; LC 1 makes a channel's lens
// driver with the per-tick read its actuator needs; a started channel runs
// the 1 kHz control tick (one position read per tick), the last stopped
// channel stops it; a forced thermal shutdown puts the channel into safe mode
// at the next tick and LC 66 brings it back; LC 62 moves the closed loop and
// its backup across the focus range; unsupported commands are refused;
// the dynamic supply voltage follows the coil currents; the host properties
// reach the focus loop and the stabiliser.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "FocusSupport.h"
#include "TestSensor.h"
#include "drivers/FOCUS/CAutoFocusAD5843.h"
#include "drivers/FOCUS/CAutoFocusAD5844.h"
#include "drivers/FOCUS/CAutoFocusROHM64293.h"
#include "drivers/FOCUS/CAutoFocusROHM64305.h"
#include "drivers/LensCtrlDrv/CApsModelDrv.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/LensCtrlDrv/LensFrameMeta.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/rtxc/CEnvironment.h"
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "fwtest/ois_calibration.h"
#include "ad5844.h"
#include "rohm_actuators.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

namespace {

using LensController = fwtest::BoardTest;

// An actuator model and its position stream (when it has one) on bus 0 while
// the guard lives; a model with a loop clock of its own has it stopped before
// it leaves.
template <class Chip>
class ChipOnBus {
 public:
  explicit ChipOnBus(Chip& chip) : chip_(chip) {
    chips::Bus(0).Attach(&chip_);
    if constexpr (requires { chip_.stream; }) chips::Bus(0).Attach(&chip_.stream);
  }
  ~ChipOnBus() {
    if constexpr (requires { chip_.Halt(); }) chip_.Halt();
    chips::Bus(0).Detach(&chip_);
    if constexpr (requires { chip_.stream; }) chips::Bus(0).Detach(&chip_.stream);
  }
  ChipOnBus(ChipOnBus const&) = delete;
  ChipOnBus& operator=(ChipOnBus const&) = delete;

 private:
  Chip& chip_;
};

size_t Occurrences(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Counts {
  u32 tickMode = 99, rateRunning = 0, rateStopped = 1;
  u64 ticks = 0, reads = 0, done = 0, readsAfterStop = 0, chipReads = 0;
  u16 started = 0;
  u32 tsdBefore = 9, tsdAfter = 0, tsdRecovered = 9;
  u8 safe = 0;
};

// On the test task: the configurator (its bus 0 serves the actuator), the
// ROHM64305 (focus with position sensors, no stabiliser) out of standby and
// a started lens controller with it as channel 0's focus actuator.
CLensControllerVuno* RohmOnChannelZero() {
  auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
  KS_delay(0, 2);
  auto* af = new CAutoFocusROHM64305("CamAutoFocus", CEnvironment::instance, conf->SMBInstanceGet(0), 9);
  af->Reset();
  af->Standby(false);
  auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
  lc->Start();
  lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr);
  return lc;
}

// The ROHM64305: tick mode 2;
// 200 ms of ticks with the focus loop's run mode 1 start 200 reads, each
// completed; nothing is read after the channel's stop.
TEST_F(LensController, StartedChannelReadsOncePerTickUntilItsStop) {
  static chips::ROHM64305Chip chip;
  ChipOnBus const onBus(chip);
  static Counts c;
  ASSERT_TRUE(RunInTask([] {
    // The configurator lends the control timer.
    CLensControllerVuno* lc = RohmOnChannelZero();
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

// A stabilisation mode switch the controller cannot carry out: channel 0's
// lens driver has a focus actuator and no stabiliser, channel 1 has no
// driver. Each drops the switch and answers capture's interrupt at once
// (signalled once per message); a channel without an interrupt attached
// stays quiet.
TEST_F(LensController, DroppedModeSwitchAnswersCapturesInterruptAtOnce) {
  static chips::ROHM64305Chip chip;
  ChipOnBus const onBus(chip);
  static int first[2] = {-1, -1}, second[2] = {-1, -1};
  ASSERT_TRUE(RunInTask([] {
    CLensControllerVuno* lc = RohmOnChannelZero();
    ASSERT_NE(lc->LensDriverGet(0), nullptr);
    SEMA const s[2] = {CSemaphorePool::instance->ObjectAcquire(), CSemaphorePool::instance->ObjectAcquire()};
    lc->OisInterruptAttach(0, s[0]);
    lc->OisInterruptAttach(1, s[1]);
    u8 const enter[8] = {8, 0, 0, 0, 1, 0, 0, 0};  // u32 mode 8, enter 1
    for (unsigned long ch = 0; ch < 3; ++ch) lc->DataProcessor(lc->IndexCompose(ch, 0, 0), sizeof enter, (void*)enter);
    for (int i = 0; i < 2; ++i) {
      first[i] = KS_waitt(s[i], 1);
      second[i] = KS_waitt(s[i], 1);
    }
    lc->OisInterruptAttach(0, 0);
    lc->OisInterruptAttach(1, 0);
    for (SEMA x : s) CSemaphorePool::instance->ObjectReturn(x);
    lc->TearDown();
    delete lc;
  }));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(first[i], RC_GOOD) << "channel " << i;
    EXPECT_NE(second[i], RC_GOOD) << "channel " << i;
  }
}

// Commands without a driver and the no-effect ids: the proxy's caller sees
// 0; unsupported ids are logged and their -1 reaches the caller, and so
// does the logged refusal of a calibration or calibration record for a
// channel without a driver.
TEST_F(LensController, CommandsWithoutDriverAndUnsupportedIds) {
  static int rc[6], calibration[3];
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
    sLCApsFieldCalibration field;
    sLCApsOffsetEstCal offset;
    sLCApsStartupCalStats stats;
    calibration[0] = lc->ApsFieldCalibration(1, &field);
    calibration[1] = lc->ApsOffsetEstCalibrationGet(1, &offset);
    calibration[2] = lc->ApsStartupCalibrationGet(1, &stats);
    delete lc;
  }));
  for (int r : calibration) EXPECT_EQ(r, -1);
  EXPECT_TRUE(Has("ch 1: no lens driver for LC 39"));
  EXPECT_EQ(rc[0], -1);
  EXPECT_EQ(rc[1], -1);
  EXPECT_EQ(rc[2], -1);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(rc[i], 0) << i;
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

// Made inside a task: the configurator (its bus 0 serves the actuator), an
// actuator of type A on it out of standby (at 1 g unless `gravity` is
// false), the lens service and a started lens controller with the actuator
// on channel 0. Answers the channel's driver; its calibration is not set.
template <typename A = CAutoFocusROHM64305>
CLensCtrlDrv* StartRohmChannel(CLensControllerVuno** controller, A** actuator = nullptr, bool gravity = true,
                               CImageSensor* sensor = nullptr) {
  auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
  KS_delay(0, 2);
  A* af;
  if constexpr (std::is_constructible_v<A, char const*, CObject*, CSMBusController*, int>)
    af = new A("CamAutoFocus", CEnvironment::instance, conf->SMBInstanceGet(0), 9);
  else
    af = new A("CamAutoFocus", CEnvironment::instance, conf->SMBInstanceGet(0));
  af->Reset();
  af->Standby(false);
  if constexpr (requires { af->GravityZSet(1.0f); }) {
    if (gravity) af->GravityZSet(1.0f);
  } else if (gravity) {
    af->UpdateZGravity(1.0f, false);
  }
  if (CLensService::instance == nullptr) new CLensService("TESTLensService", CEnvironment::instance, 64, 4);
  auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
  lc->Start();
  lc->SetupLensDeviceByChannel(0, af, nullptr, sensor, nullptr);
  *controller = lc;
  if (actuator != nullptr) *actuator = af;
  return static_cast<CLensCtrlDrv*>(lc->LensDriverGet(0));
}

// StartRohmChannel with the channel's calibration set and the channel
// started.
CLensCtrlDrv* StartCalibratedRohmChannel(CLensControllerVuno** controller, sApsCalData const& cal,
                                         CImageSensor* sensor = nullptr) {
  CLensCtrlDrv* d = StartRohmChannel<CAutoFocusROHM64305>(controller, nullptr, true, sensor);
  d->APSCalibrationDataSet(&cal);
  (*controller)->ChannelStart(0);
  return d;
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
Loop RunClosedLoop(fwtest::BoardTest& t, double naturalHz, double damping, u32 version = 8) {
  static chips::ROHM64305Chip chip;
  chip.lens.naturalHz = naturalHz, chip.lens.damping = damping;
  ChipOnBus const onBus(chip);
  static Loop r;
  static double hz, zeta;
  static u32 law;
  r = Loop{}, hz = naturalHz, zeta = damping, law = version;
  EXPECT_TRUE(t.RunInTask([] {
    CLensControllerVuno* lc;
    sApsCalData cal = RohmCalibration(float(hz), float(0.5 / zeta));
    cal.controllerVersion = law;
    CLensCtrlDrv* d = StartCalibratedRohmChannel(&lc, cal);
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
  std::printf(
      "law %u, lens %.0f Hz damping %.2f: 100 um step settles to +-1 um in %.0f ms (residual %.3f um), "
      "20 um push rejected in %.0f ms (residual %.3f um)\n",
      version, naturalHz, damping, r.stepMs, r.residualUm, r.pushMs, r.pushResidualUm);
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
  EXPECT_LE(r.stepMs, 30);
  EXPECT_LT(r.residualUm, 1.0);
  EXPECT_LE(r.pushMs, 50);
  EXPECT_LT(r.pushResidualUm, 1.0);
  EXPECT_EQ(r.clampedHigh, 256000);
}

// The fixed laws (versions 0 and 3 to 7) close the same loop on the
// modelled actuator, version 7 from its bumpless start; one case a law.
class LensControllerFixedLaw : public fwtest::BoardTest, public ::testing::WithParamInterface<u32> {};

TEST_P(LensControllerFixedLaw, HoldsTheTargetAgainstAStepAndAPush) {
  Loop const r = RunClosedLoop(*this, 80.0, 0.35, GetParam());
  EXPECT_EQ(r.modeInUse, 1u);
  EXPECT_LE(r.stepMs, 30);
  EXPECT_LT(r.residualUm, 1.0);
  EXPECT_LE(r.pushMs, 50);
  EXPECT_LT(r.pushResidualUm, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Versions, LensControllerFixedLaw, ::testing::Values(0u, 3u, 4u, 5u, 6u, 7u));

TEST_F(LensController, ClosedLoopOnAnActuatorOutsideTheTuning) {
  Loop const r = RunClosedLoop(*this, 64.0, 0.5);
  EXPECT_LE(r.stepMs, 70);
  EXPECT_LT(r.residualUm, 1.0);
  EXPECT_LE(r.pushMs, 70);
  EXPECT_LT(r.pushResidualUm, 1.0);
}

// A lens held for the supply voltage: where, the chip's last drive code, the
// focus coil's current code, the lens temperature, the supply code and the
// one the currents give.
struct SupplyHold {
  double at;  // microns, or a logical position
  int chipCode = 0, current = 0;
  float temperature = 0;
  u32 supply = 0, want = 0;
  u64 currents = 0;
};

// The board's platform id while the guard lives (the lens controller takes
// its supply parameters from it when it starts).
class OnPlatform {
 public:
  explicit OnPlatform(u32 id) : was_(CEnvironment::instance->platformID) { CEnvironment::instance->platformID = id; }
  ~OnPlatform() { CEnvironment::instance->platformID = was_; }
  OnPlatform(OnPlatform const&) = delete;
  OnPlatform& operator=(OnPlatform const&) = delete;

 private:
  u32 was_;
};

// Channel 0, started on platform 162 (a platform with supply parameters),
// holds the lens 150 ms at each of `holds` (`move` takes it there) and reads
// them; then the controller is stopped and freed.
template <size_t N>
void HoldForSupply(CLensControllerVuno* lc, CLensCtrlDrv* d, SupplyHold (&holds)[N], int (*chipCode)(),
                   void (*move)(CLensControllerVuno*, double)) {
  sLCDynamicVoltageParams const* p = CLensControllerVuno::DynamicVoltageParams(162);
  for (SupplyHold& h : holds) {
    move(lc, h.at);
    KS_delay(0, 150);
    h.chipCode = chipCode();
    h.currents = d->getCurret();
    h.current = (i16)(u16)(h.currents >> 32);
    i32 t = 0;
    d->LensTemperatureGet(&t);
    h.temperature = float(t) / 100.0f;
    h.supply = lc->DynamicVoltageCodeGet();
    h.want = CLensControllerVuno::DynamicVoltageCode(*p, h.currents, 0, h.temperature, lc->DynamicVoltageMarginGet());
  }
  lc->ChannelStop(0, 100);
  lc->TearDown();
  delete lc;
}

// The supply voltage's coil currents take the ROHM64305's focus coil as a
// signed current: its 11-bit code less mid-scale, in the chip's 0.13679 mA
// steps, as codes of 0.15/1024 A. Held in closed loop below, at and above
// mid-travel, each fifth tick's supply code is the one those currents give
// (the chip's code taken as a current read 1,024 at mid-travel, the 3.0 V
// ceiling, and more below it than above).
TEST_F(LensController, Rohm64305SupplyCodeFollowsTheFocusCoilsCurrent) {
  static chips::ROHM64305Chip chip;
  chip.lens.naturalHz = 80.0, chip.lens.damping = 0.35;
  ChipOnBus const onBus(chip);
  static SupplyHold holds[] = {{40.0}, {150.0}, {260.0}};
  ASSERT_TRUE(RunInTask([] {
    OnPlatform const board(162);
    CLensControllerVuno* lc;
    CLensCtrlDrv* d = StartCalibratedRohmChannel(&lc, RohmCalibration(80.0f, float(0.5 / 0.35)));
    lc->ApsRunModeSet(0, 1);
    HoldForSupply(
        lc, d, holds, [] { return chip.codes.empty() ? -1 : int(chip.codes.back()); },
        [](CLensControllerVuno* c, double um) { c->ApsPositionSet(0, i32(um * 256)); });
  }));
  for (SupplyHold const& h : holds) {
    double const amps = (h.chipCode - 1024) * 0.13678554e-3;
    std::printf("holding %.0f um: chip code %d, coil current %d (%.1f mA), %.2f C, supply code %u (want %u)\n", h.at,
                h.chipCode, h.current, amps * 1e3, h.temperature, h.supply, h.want);
    EXPECT_NEAR(h.current, amps * 1024 / 0.15, 1.0) << h.at;
    EXPECT_EQ(h.currents & 0xFFFFFFFFu, 0u) << h.at;  // no stabiliser coils
    EXPECT_EQ(h.supply, h.want) << h.at;
  }
  EXPECT_LT(holds[0].current, -500);  // below mid-travel the current is negative
  EXPECT_GT(holds[2].current, 500);
  EXPECT_LT(std::abs(holds[1].current), 120);
  EXPECT_EQ(holds[1].supply, 0u);  // near mid-travel the 1.8 V floor
  EXPECT_GT(holds[0].supply, 20u);
  EXPECT_GT(holds[2].supply, 20u);
  EXPECT_LT(holds[2].supply, 192u);
}

// The ROHM64293's code is unsigned around 512 (no current) at 8.525 codes a
// mA; the supply's coil current is the code the coil is driven with less 512
// as a signed current in 0.15/1024 A. The chip has no sensors: the channel
// stays in run mode 0 and the logical moves of LC 62 drive it, across focus
// limits 12 to 1012 and with a 1 V supply margin (at 58.5 mA code 74, at no
// current the 1.8 V floor; the chip's raw APS code 512 taken as a current
// read 75 mA and code 117 at every hold).
TEST_F(LensController, Rohm64293SupplyCodeFollowsTheFocusCoilsCurrent) {
  static chips::ROHM64293Chip chip;
  ChipOnBus const onBus(chip);
  static SupplyHold holds[] = {{0}, {128}, {255}};
  ASSERT_TRUE(RunInTask([] {
    OnPlatform const board(162);
    CLensControllerVuno* lc;
    CAutoFocusROHM64293* af;
    CLensCtrlDrv* d = StartRohmChannel<CAutoFocusROHM64293>(&lc, &af);
    af->NativeFocusLimitsSet(12, 1012);
    sApsCalData const cal = focustest::rohm64293::Calibration();
    d->APSCalibrationDataSet(&cal);
    lc->ChannelStart(0);
    lc->DynamicVoltageMarginSet(256);
    HoldForSupply(
        lc, d, holds, [] { return chip.code; },
        [](CLensControllerVuno* c, double p) { c->MoveToPosition(0, u16(p)); });
  }));
  for (SupplyHold const& h : holds) {
    double const amps = (h.chipCode - 512) / 8.525e3;
    std::printf("holding logical %.0f: chip code %d, coil current %d (%.1f mA), %.2f C, supply code %u (want %u)\n",
                h.at, h.chipCode, h.current, amps * 1e3, h.temperature, h.supply, h.want);
    EXPECT_NEAR(h.current, amps * 1024 / 0.15, 1.0) << h.at;
    EXPECT_EQ(h.currents & 0xFFFFFFFFu, 0u) << h.at;  // no stabiliser coils
    EXPECT_EQ(h.supply, h.want) << h.at;
  }
  EXPECT_EQ(holds[0].chipCode, 12);
  EXPECT_EQ(holds[1].chipCode, 512);
  EXPECT_EQ(holds[2].chipCode, 1009);
  EXPECT_LT(holds[0].current, -350);  // below mid-scale the current is negative
  EXPECT_GT(holds[2].current, 350);
  EXPECT_EQ(holds[1].supply, 0u);  // at no current the 1.8 V floor
  EXPECT_GT(holds[0].supply, 50u);
  EXPECT_GT(holds[2].supply, 50u);
  EXPECT_LT(holds[2].supply, 100u);
}

// ---- closed-loop moves (LC 62) ----

namespace {

struct MoveRun {
  i32 targetAt0 = 0, targetAt128 = 0, targetAt255 = 0, targetHostEnds = 0;
  u64 stepTicks = 0, pushTicks = 0;
  double stepResidualUm = 1e9, pushResidualUm = 1e9, rampWorstUm = 1e9, rampEndUm = 1e9;
  u16 logical = 0;
  u32 mode = 0;
};

// Closed loop (run mode 1) on the ROHM64305 model with the focus range set
// to 50..250 um (LC 38): LC 62 moves by logical position. From position 0
// to 128 (a 100 um move), a 20 um push, then the module warming 25 to 45
// degrees in 2 s with the magnet reading drifting 0.15 um a degree (the
// module memory's coefficient compensates it). Ticks are counted from the
// command or the push to the last tick the lens was outside +-1 um.
MoveRun RunClosedLoopMoves(fwtest::BoardTest& t) {
  static chips::ROHM64305Chip chip;
  chip.sensorOffsetUmPerC = 0.15, chip.temperatureC = 25.0;
  ChipOnBus const onBus(chip);
  static MoveRun r;
  r = MoveRun{};
  EXPECT_TRUE(t.RunInTask(
      [] {
        CLensControllerVuno* lc;
        CAutoFocusROHM64305* af;
        CLensCtrlDrv* d = StartRohmChannel(&lc, &af);
        sApsCalData cal = RohmCalibration(80.0f, float(0.5 / 0.35));
        cal.coil_res = 10 * 256, cal.coil_init_temp = 25 * 256;
        cal.ApsInitialTemp_Delta = 25.0f;
        cal.beta_Delta = float(0.15 * chip.countsPerUm);
        d->APSCalibrationDataSet(&cal);
        lc->ChannelStart(0);
        lc->AFSearchLimitsSet(0, 50 * 256, 250 * 256);
        lc->ApsRunModeSet(0, 1);
        lc->MoveToPosition(0, 0);
        KS_delay(0, 1200);  // a coil reading is in
        r.targetAt0 = d->ApsTargetGet();
        auto settle = [d](double targetUm, int span, u64* lastOut, double* residual) {
          u64 const t0 = d->ApsTicksGet();
          double worst = 0;
          for (int k = 1; k <= span; ++k) {
            KS_delay(0, 1);
            double const e = std::fabs(chip.lens.Position() - targetUm);
            if (e > 1.0) *lastOut = d->ApsTicksGet() - t0;
            if (k > span - 50) worst = std::max(worst, e);
          }
          *residual = worst;
        };
        lc->MoveToPosition(0, 128);
        KS_delay(0, 1);
        r.targetAt128 = d->ApsTargetGet();
        r.logical = af->CurrentPositionGet();
        double const target = r.targetAt128 / 256.0;
        settle(target, 150, &r.stepTicks, &r.stepResidualUm);
        chip.lens.Disturb(20.0);
        settle(target, 150, &r.pushTicks, &r.pushResidualUm);
        chip.lens.Disturb(0.0);
        KS_delay(0, 100);  // the push's release is a step of its own
        double worst = 0;
        for (int k = 0; k <= 3000; ++k) {
          chip.temperatureC = 25.0 + 20.0 * std::min(k, 2000) / 2000.0;
          KS_delay(0, 1);
          worst = std::max(worst, std::fabs(chip.lens.Position() - target));
        }
        r.rampWorstUm = worst;
        r.rampEndUm = chip.lens.Position() - target;
        lc->MoveToPosition(0, 255);
        KS_delay(0, 1);
        r.targetAt255 = d->ApsTargetGet();
        // Host ends far outside the loop's range: the target is clamped.
        lc->AFSearchLimitsSet(0, 0x80000000u, 0x7FFFFFFFu);
        lc->MoveToPosition(0, 255);
        KS_delay(0, 1);
        r.targetHostEnds = d->ApsTargetGet();
        r.mode = d->ApsModeGet();
        lc->ChannelStop(0, 100);
        lc->TearDown();
        delete lc;
      },
      {}, 10 * board::kSecond));
  chip.sensorOffsetUmPerC = 0, chip.temperatureC = 25.0;
  std::printf(
      "LC 62 in closed loop: 0 -> 128 (%.2f um) settles to +-1 um in %llu ticks (residual %.3f um), 20 um push "
      "rejected in %llu ticks (residual %.3f um); 25 to 45 degrees in 2 s: largest error %.3f um, %+.3f um at "
      "the end\n",
      r.targetAt128 / 256.0, (unsigned long long)r.stepTicks, r.stepResidualUm, (unsigned long long)r.pushTicks,
      r.pushResidualUm, r.rampWorstUm, r.rampEndUm);
  return r;
}

}  // namespace

// The logical ends are the range ends exactly; between them the point
// truncates toward zero. The move is the loop's, so it settles and holds as
// a target set directly does.
TEST_F(LensController, ClosedLoopMovesReachAndHoldTheirTarget) {
  MoveRun const r = RunClosedLoopMoves(*this);
  EXPECT_EQ(r.mode, 1u);
  EXPECT_EQ(r.targetAt0, 50 * 256);
  EXPECT_EQ(r.targetAt128, 50 * 256 + 200 * 256 * 128 / 255);
  EXPECT_EQ(r.targetAt255, 250 * 256);
  EXPECT_EQ(r.targetHostEnds, 256000);
  EXPECT_EQ(r.logical, 128);
  EXPECT_LE(r.stepTicks, 32u);
  EXPECT_LT(r.stepResidualUm, 1.0);
  EXPECT_LE(r.pushTicks, 50u);
  EXPECT_LT(r.pushResidualUm, 1.0);
  EXPECT_LT(r.rampWorstUm, 2.0);
}

// In the open-loop backup (mode 6) LC 62 sets both targets across their
// ranges, and a move repeated after the loop has driven lands where the
// first did. In mode 9 only the closed-loop target follows.
TEST_F(LensController, BackupModeMovesSetBothTargets) {
  static chips::ROHM64305Chip chip;
  ChipOnBus const onBus(chip);
  static i32 cl[3], ol[3], cl9;
  static u32 mode, ends[2];
  EXPECT_TRUE(RunInTask([] {
    CLensControllerVuno* lc;
    CAutoFocusROHM64305* af;
    CLensCtrlDrv* d = StartRohmChannel(&lc, &af);
    sApsCalData const cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    d->APSCalibrationDataSet(&cal);
    af->APSGetGCOLLinearEnds(&ends[0], &ends[1]);  // the open-loop model's, from the calibration
    lc->ChannelStart(0);
    lc->AFSearchLimitsSet(0, 50 * 256, 250 * 256);
    lc->ApsRunModeSet(0, 6);
    KS_delay(0, 20);
    mode = d->ApsModeGet();
    for (int i = 0; i < 3; ++i) {
      lc->MoveToPosition(0, i == 0 ? 51 : 255);
      KS_delay(0, 20);
      cl[i] = d->ApsTargetGet(), ol[i] = d->ApsOpenLoopTargetGet();
    }
    CLensService::instance->SetApsRunMode(0, 9);
    lc->MoveToPosition(0, 0);
    KS_delay(0, 2);
    cl9 = d->ApsTargetGet();
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }));
  i32 const oLow = i32(ends[0]), oHigh = i32(ends[1]);
  std::printf("open-loop ends %.2f and %.2f um: position 51 -> %.2f um, 255 -> %.2f um\n", oLow / 256.0,
              oHigh / 256.0, ol[0] / 256.0, ol[1] / 256.0);
  EXPECT_NE(oLow, oHigh);
  EXPECT_EQ(mode, 6u);
  EXPECT_EQ(cl[0], 50 * 256 + 200 * 256 * 51 / 255);
  EXPECT_EQ(ol[0], oLow + (oHigh - oLow) * 51 / 255);
  EXPECT_EQ(cl[1], 250 * 256);
  EXPECT_EQ(ol[1], oHigh);
  EXPECT_EQ(ol[2], ol[1]);
  EXPECT_EQ(cl9, 50 * 256);
}

// An actuator whose closed-to-open-loop map halves the logical position and
// counts its uses: the targets then tell which path a move took.
class HalvingRohm : public CAutoFocusROHM64305 {
 public:
  using CAutoFocusROHM64305::CAutoFocusROHM64305;
  u32 DoZtoOLMapping(u32 position) override {
    ++maps;
    return position / 2;
  }
  u32 maps = 0;
};

// Property 1475 sends LC 62's logical position in closed loop through the
// actuator's closed-to-open-loop map before it spans the focus range;
// clearing it moves by the position itself again.
TEST_F(LensController, ClosedLoopMovesThroughTheOpenLoopMapWhenEnabled) {
  static chips::ROHM64305Chip chip;
  ChipOnBus const onBus(chip);
  static u32 const pos[] = {21, 128, 255};
  static u32 mode, mapsOn, mapsOff;
  static i32 viaMap[3], direct[3];
  EXPECT_TRUE(RunInTask([] {
    CLensControllerVuno* lc;
    HalvingRohm* af;
    CLensCtrlDrv* d = StartRohmChannel(&lc, &af);
    sApsCalData const cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    d->APSCalibrationDataSet(&cal);
    lc->ChannelStart(0);
    lc->AFSearchLimitsSet(0, 50 * 256, 250 * 256);
    lc->ApsRunModeSet(0, 1);
    KS_delay(0, 20);
    mode = d->ApsModeGet();
    lc->PropertyWrite(0, 1475, 1);
    for (int i = 0; i < 3; ++i) {
      lc->MoveToPosition(0, pos[i]);
      KS_delay(0, 5);
      viaMap[i] = d->ApsTargetGet();
    }
    mapsOn = af->maps;
    lc->PropertyWrite(0, 1475, 0);
    for (int i = 0; i < 3; ++i) {
      lc->MoveToPosition(0, pos[i]);
      KS_delay(0, 5);
      direct[i] = d->ApsTargetGet();
    }
    mapsOff = af->maps - mapsOn;
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }));
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(mapsOn, 3u);
  EXPECT_EQ(mapsOff, 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(viaMap[i], i32(50 * 256 + 200 * 256 * (pos[i] / 2) / 255)) << pos[i];
    EXPECT_EQ(direct[i], i32(50 * 256 + 200 * 256 * pos[i] / 255)) << pos[i];
  }
}

// The drive-mode assists as the host's run-mode changes resolve them on the
// ROHM64305 (its assist is the current-source mode): raw drive from the
// closed loop runs on them; the open-loop backup keeps them on without
// counting them active, or turns them off when the model's open loop
// (property 1375) drives; a closed loop entered from the open family runs
// without them, except for an automatic start that must first find its
// offset and has no model-based open loop behind it.
TEST_F(LensController, RunModeChangesSwitchTheDriveAssists) {
  static chips::ROHM64305Chip chip;
  ChipOnBus const onBus(chip);
  struct Step {
    char const* what;
    u32 modelOpenLoop, mode;
    u8 on, active;
  };
  static Step const steps[] = {
      {"0 -> 1", 0, 1, 0, 0},
      {"1 -> 2: raw drive", 0, 2, 1, 1},
      {"2 -> 1", 0, 1, 0, 0},
      {"1 -> 6: backup on the assists", 0, 6, 1, 0},
      {"6 -> 4", 0, 4, 1, 1},
      {"4 -> 0: unchanged", 0, 0, 1, 1},
      {"0 -> 1 with the model's open loop", 1, 1, 0, 0},
      {"1 -> 6: the model's open loop drives", 1, 6, 0, 0},
      {"6 -> 2 with the model's open loop", 1, 2, 0, 0},
      {"2 -> 4", 0, 4, 1, 1},
      {"4 -> automatic, offset unknown", 0, 8, 1, 0},
  };
  static u8 seen[std::size(steps)][2];
  static u32 inUse[std::size(steps)];
  EXPECT_TRUE(RunInTask([] {
    CLensControllerVuno* lc;
    CAutoFocusROHM64305* af;
    CLensCtrlDrv* d = StartRohmChannel(&lc, &af);
    sApsCalData const cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    d->APSCalibrationDataSet(&cal);
    lc->ChannelStart(0);
    lc->ApsPositionSet(0, 100 * 256);
    for (size_t i = 0; i < std::size(steps); ++i) {
      lc->PropertyWrite(0, 1375, steps[i].modelOpenLoop);
      lc->ApsRunModeSet(0, steps[i].mode);
      seen[i][0] = af->IsrcOnGet(), seen[i][1] = af->AssistActiveGet();
      lc->ApsRunModeInUseGet(0, &inUse[i]);
      KS_delay(0, 5);
    }
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }, {}, 3 * board::kSecond));
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(inUse[i], steps[i].mode == 8 ? 1u : steps[i].mode) << steps[i].what;
    EXPECT_EQ(seen[i][0], steps[i].on) << steps[i].what;
    EXPECT_EQ(seen[i][1], steps[i].active) << steps[i].what;
  }
}

// ---- the AD5844: focus and stabilisation in one chip ----

namespace {

// A module calibration matching the AD5844 model: 8 counts a micron either
// side of mid-travel (100 um of a 200 um stroke), the lens at mid-travel
// without drive, 200 / 2047 um a code.
sApsCalData Ad5844Calibration(float f0, float q) {
  sApsCalData c = RohmCalibration(f0, q);
  float const s = float(200.0 / 2047.0) * 6.8233333f;
  c.apsBlockFlags = 1;
  c.APS_Delta_C0 = 100.0f, c.APS_Lin_C0 = 100.0f, c.pAps_B_zPos = 100.0f;
  c.vcmSensitivity = s, c.vcmSensitivityInv = 1.0f / s, c.vcmSensitivityHP = 1.0f;
  c.aps_vcm_c0_ummA = 100.0f, c.aps_vcm_c1_ummA = s;
  c.aps_vcm_c0_mAum = -100.0f / s, c.aps_vcm_c1_mAum = 1.0f / s;
  c.aps_vcm_d1_Delta = 1.0f / s;
  // The sensors' signal at the ends of the calibrated linear travel (30 and
  // 170 um): the open-loop model is valid between them. Without them the
  // range closes to the mid-travel code and no model sample is valid.
  c.endstopCodeA = u16(i16(8 * (30 - 100))), c.endstopCodeB = u16(i16(8 * (170 - 100)));
  return c;
}

// Made inside a task, as StartRohmChannel makes its channel: the AD5844 at
// 1 g out of standby as channel 0's focus actuator and its stabiliser, with
// `cal` given to the actuator and to the channel's driver. `apsPresent`, when
// given, takes the actuator's own position-sensing flag before any
// calibration reaches it. Answers the channel's driver. A, when given, is
// the AD5844's predecessor at the same address.
template <typename A = CAutoFocusAD5844>
CLensCtrlDrv* StartAd5844Channel(sApsCalData const& cal, CLensControllerVuno** controller, A** actuator = nullptr,
                                 CImageSensor* sensor = nullptr, u8* apsPresent = nullptr) {
  auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
  KS_delay(0, 2);
  auto* af = new A("CamAutoFocus", CEnvironment::instance, conf->SMBInstanceGet(0), 0x3C, false);
  if (apsPresent != nullptr) *apsPresent = af->ApsPresentGet();
  af->APSCalibrationDataSet(&cal);
  af->GravityZSet(1.0f);
  af->Reset();
  af->Standby(false);
  if (CLensService::instance == nullptr) new CLensService("TESTLensService", CEnvironment::instance, 64, 4);
  auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
  lc->Start();
  lc->SetupLensDeviceByChannel(0, af, af, sensor, nullptr);
  auto* d = static_cast<CLensCtrlDrv*>(lc->LensDriverGet(0));
  d->APSCalibrationDataSet(&cal);
  *controller = lc;
  if (actuator != nullptr) *actuator = af;
  return d;
}

}  // namespace

// Closed loop (run mode 1) on the AD5844 model. The module is found on the
// board as image capture finds it (the focus list, then the stabilisation
// list for a module that says it has a stabiliser), and handed over as the
// channel's focus actuator and its stabiliser as the image flow does; the
// test sets no position-sensing flag. A 100 um step (50 -> 150 um) settles
// within +-1 um and a 20 um push is rejected, timed from the command or the
// push to the last millisecond the true lens was outside +-1 um.
// `version`: the module's feedback law (the scheduled family's 8 unless given).
template <u32 version = 8>
void RunAd5844ClosedLoop(fwtest::BoardTest& t) {
  static chips::AD5844Chip chip;
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  ChipOnBus const onBus(chip);
  static Loop r;
  static u32 tickMode;
  static u8 aps;
  static int foundId;
  static double wallPerVirtualS;
  r = Loop{};
  foundId = 0;
  EXPECT_TRUE(t.RunInTask([] {
    auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    KS_delay(0, 2);
    focustest::InfoBuffer const info = focustest::Info(1, 0xFFFF, 1);
    CAutoFocusDevice* af = nullptr;
    AutoFocusDiscover(0, "CamAutoFocus", focusArray, 0, conf->SMBInstanceGet(0), info.get(), CEnvironment::instance,
                      &af);
    ASSERT_NE(af, nullptr);
    foundId = af->IDGet();
    ASSERT_EQ(foundId, 0x5844);
    sApsCalData cal = Ad5844Calibration(80.0f, float(0.5 / 0.35));
    cal.controllerVersion = version;
    // The chip announces its position sensing itself: nothing sets it here.
    aps = af->ApsPresentGet();
    af->APSCalibrationDataSet(&cal);
    static_cast<CAutoFocusAD5844*>(af)->GravityZSet(1.0f);
    af->Reset();
    af->Standby(false);
    if (CLensService::instance == nullptr) new CLensService("TESTLensService", CEnvironment::instance, 64, 4);
    auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
    lc->Start();
    lc->SetupLensDeviceByChannel(0, af, af->StabilisationDeviceGet(), nullptr, nullptr);
    auto* d = static_cast<CLensCtrlDrv*>(lc->LensDriverGet(0));
    d->APSCalibrationDataSet(&cal);
    tickMode = d->TickModeGet();
    lc->ChannelStart(0);
    lc->ApsPositionSet(0, 50 * 256);
    lc->ApsRunModeSet(0, 1);
    lc->ApsRunModeInUseGet(0, &r.modeInUse);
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
    auto const wall0 = std::chrono::steady_clock::now();
    lc->ApsPositionSet(0, 150 * 256);
    settle(150.0, 150, &r.stepMs, &r.residualUm);
    r.pushMs = 0;
    chip.lens.Disturb(20.0);
    settle(150.0, 150, &r.pushMs, &r.pushResidualUm);
    wallPerVirtualS = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count() / 0.3;
    chip.lens.Disturb(0.0);
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }, {}, 3 * board::kSecond));
  std::printf(
      "AD5844 80 Hz damping 0.35, law %u: 100 um step settles to +-1 um in %.0f ms (residual %.3f um), "
      "20 um push rejected in %.0f ms (residual %.3f um); the 1 kHz loop took %.3f s of wall time a virtual "
      "second\n",
      version, r.stepMs, r.residualUm, r.pushMs, r.pushResidualUm, wallPerVirtualS);
  EXPECT_EQ(foundId, 0x5844);
  EXPECT_EQ(aps, 1);
  EXPECT_EQ(tickMode, u32(CLensCtrlDrv::kTickApsOis));
  EXPECT_EQ(r.modeInUse, 1u);
  // Measured from the command, which the next tick acts on.
  EXPECT_LE(r.stepMs, 30);
  EXPECT_LT(r.residualUm, 1.0);
  EXPECT_LE(r.pushMs, 50);
  EXPECT_LT(r.pushResidualUm, 1.0);
}

TEST_F(LensController, Ad5844ClosedLoopHoldsTheTargetAgainstAStepAndAPush) { RunAd5844ClosedLoop(*this); }

// The fixed laws 0, 5 and 7 (from its bumpless start) on the AD5844 (no
// chip loop): the same step within 30 ms.
TEST_F(LensController, Ad5844FixedLaw0SettlesTheStepWithin30Ms) { RunAd5844ClosedLoop<0>(*this); }
TEST_F(LensController, Ad5844FixedLaw5SettlesTheStepWithin30Ms) { RunAd5844ClosedLoop<5>(*this); }
TEST_F(LensController, Ad5844FixedLaw7SettlesTheStepWithin30Ms) { RunAd5844ClosedLoop<7>(*this); }

// The AD5844's own focus loop under the driver's inner-loop state machine,
// on a module whose calibration names an inner-loop controller (17). Armed
// before the channel starts, the start selects that controller and enables
// the chip's loop; enabled while running, the main controller (8) stays.
// The chip's loop closes 40 ticks after the enable (its settle count); with
// it closed the lens holds targets across the travel within +-1 um (the
// worst of the last 30 ms of each 80 ms hold), on the module's resonance as
// its calibration gives it; disabling opens it again.
struct InnerLoopRun {
  int state[5];
  bool closed[5];
  u32 controller;
  double worstUm[3], settledMs[3];
  double pushMs, pushWorstUm;  // a 20 um push on the last target
  double shortUm[2], bareUm;   // a bare lens of the same suspension: short of its travel bareUm 30 and 400 ms after a drive
};
// The lens suspension's creep (shares and time constants, as chips::Lens).
struct Creep {
  double rho[2], tauS[2];
};
double const kInnerLoopTargetsUm[3] = {50.0, 137.5, 71.25};

InnerLoopRun RunAd5844InnerLoop(fwtest::BoardTest& test, bool armedBeforeStart, double naturalHz = 80.0,
                                double damping = 0.35, u32 innerLoopVersion = 17, float moduleQ = 0.0f,
                                Creep creep = Creep{{0.0, 0.0}, {0.005, 0.05}}) {
  static chips::AD5844Chip chip;
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  chip.lens.naturalHz = naturalHz, chip.lens.damping = damping;
  for (int i = 0; i < 2; ++i) chip.lens.creepRho[i] = creep.rho[i], chip.lens.creepTauS[i] = creep.tauS[i];
  ChipOnBus const onBus(chip);
  static InnerLoopRun r;
  static bool armed;
  static double hz, zeta;
  static u32 version;
  static float q;
  r = InnerLoopRun{}, armed = armedBeforeStart, hz = naturalHz, zeta = damping, version = innerLoopVersion;
  q = moduleQ > 0.0f ? moduleQ : float(0.5 / zeta);
  EXPECT_TRUE(test.RunInTask([] {
    {
      chips::Lens bare;
      bare.naturalHz = hz, bare.damping = zeta;
      for (int i = 0; i < 2; ++i) bare.creepRho[i] = chip.lens.creepRho[i], bare.creepTauS[i] = chip.lens.creepTauS[i];
      bare.DriveUm(100.0);
      r.bareUm = bare.Target();
      KS_delay(0, 30);
      r.shortUm[0] = r.bareUm - bare.Position();
      KS_delay(0, 370);
      r.shortUm[1] = r.bareUm - bare.Position();
    }
    sApsCalData cal = Ad5844Calibration(float(hz), q);
    cal.controllerVersionIL = version;
    CLensControllerVuno* lc;
    CLensCtrlDrv* d = StartAd5844Channel(cal, &lc);
    // The machine starts running with the channel only in a mode other
    // than 0.
    if (armed) d->ApsInnerLoopSet(true);
    lc->ApsRunModeSet(0, 1);
    if (armed) r.state[0] = d->ApsInnerLoopStateGet(), r.closed[0] = chip.FocusLoopClosed();
    lc->ChannelStart(0);
    lc->ApsPositionSet(0, i32(kInnerLoopTargetsUm[0] * 256));
    if (!armed) {
      KS_delay(0, 100);
      r.state[0] = d->ApsInnerLoopStateGet(), r.closed[0] = chip.FocusLoopClosed();
      d->ApsInnerLoopSet(true);
    }
    KS_delay(0, 20);
    r.state[1] = d->ApsInnerLoopStateGet();
    r.closed[1] = chip.FocusLoopClosed();
    KS_delay(0, 100);
    r.state[2] = d->ApsInnerLoopStateGet();
    r.closed[2] = chip.FocusLoopClosed();
    r.controller = d->ApsModelGet()->SelectedControllerVer();
    for (int t = 0; t < 3; ++t) {
      double const target = kInnerLoopTargetsUm[t];
      if (t > 0) lc->ApsPositionSet(0, i32(target * 256));
      for (int k = 1; k <= 80; ++k) {
        KS_delay(0, 1);
        double const e = std::fabs(chip.lens.Position() - target);
        if (e > 1.0) r.settledMs[t] = k;
        if (k > 50) r.worstUm[t] = std::max(r.worstUm[t], e);
      }
    }
    chip.lens.Disturb(20.0);
    for (int k = 1; k <= 80; ++k) {
      KS_delay(0, 1);
      double const e = std::fabs(chip.lens.Position() - kInnerLoopTargetsUm[2]);
      if (e > 1.0) r.pushMs = k;
      if (k > 50) r.pushWorstUm = std::max(r.pushWorstUm, e);
    }
    chip.lens.Disturb(0.0);
    r.state[3] = d->ApsInnerLoopStateGet();
    r.closed[3] = chip.FocusLoopClosed();
    d->ApsInnerLoopSet(false);
    KS_delay(0, 5);
    r.state[4] = d->ApsInnerLoopStateGet();
    r.closed[4] = chip.FocusLoopClosed();
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }, {}, 3 * board::kSecond));
  std::printf("AD5844 %.0f Hz damping %.2f, inner loop %s: states %d %d %d %d %d, chip loop closed %d %d %d %d %d, controller %u\n",
              naturalHz, damping, armedBeforeStart ? "armed before the start" : "enabled while running", r.state[0], r.state[1],
              r.state[2], r.state[3], r.state[4], r.closed[0], r.closed[1], r.closed[2], r.closed[3], r.closed[4],
              r.controller);
  for (int t = 0; t < 3; ++t) {
    std::printf("  target %.2f um: within +-1 um after %.0f ms, worst of the last 30 ms %.3f um\n",
                kInnerLoopTargetsUm[t], r.settledMs[t], r.worstUm[t]);
    EXPECT_LT(r.worstUm[t], 1.0) << kInnerLoopTargetsUm[t];
  }
  std::printf("  20 um push: within +-1 um after %.0f ms, worst of the last 30 ms %.3f um\n", r.pushMs,
              r.pushWorstUm);
  std::printf("  bare lens of this suspension, drive to %.2f um: %.2f um short after 30 ms, %.2f um after 400 ms\n",
              r.bareUm, r.shortUm[0], r.shortUm[1]);
  EXPECT_LT(r.pushWorstUm, 1.0);
  EXPECT_FALSE(r.closed[0]);
  EXPECT_EQ(r.state[1], CLensCtrlDrv::kIlRunningEnabled);
  EXPECT_FALSE(r.closed[1]);
  EXPECT_EQ(r.state[2], CLensCtrlDrv::kIlRunningClosed);
  EXPECT_TRUE(r.closed[2]);
  EXPECT_EQ(r.state[3], CLensCtrlDrv::kIlRunningClosed);
  EXPECT_TRUE(r.closed[3]);
  EXPECT_EQ(r.state[4], CLensCtrlDrv::kIlRunningOpen);
  EXPECT_FALSE(r.closed[4]);
  return r;
}

TEST_F(LensController, Ad5844InnerLoopClosesOnTheChipAndOpensAgain) {
  InnerLoopRun const r = RunAd5844InnerLoop(*this, true);
  EXPECT_EQ(r.state[0], CLensCtrlDrv::kIlStoppedEnable);
  EXPECT_EQ(r.controller, 17u);
}

// A module the test's other figures do not use: slower and less damped.
TEST_F(LensController, Ad5844InnerLoopHoldsOnASlowerLessDampedModule) {
  InnerLoopRun const r = RunAd5844InnerLoop(*this, true, 65.0, 0.25);
  EXPECT_EQ(r.controller, 17u);
}

// The Rusel laws (21, 22) as the module's inner-loop controller, on the
// modelled actuator, on a slower, less damped one, and on a visco-elastic
// suspension that creeps through 12 % of a move over 8 and 120 ms (a bare
// lens of it is still 4.8 um short of an 87 um move after 30 ms); the module's Q (0.8, 0.95)
// sets the chip loop's gain: each target (87.5 and 66.25 um moves) and the
// push settle within +-1 um within 30 ms and hold there.
class LensControllerRuselLaw : public fwtest::BoardTest,
                               public ::testing::WithParamInterface<std::tuple<u32, int>> {};

TEST_P(LensControllerRuselLaw, HoldsTargetsAndAPushWithTheChipsLoopClosed) {
  struct {
    double hz, zeta;
    float q;
    Creep creep;
  } const modules[3] = {{80.0, 0.35, 0.8f, {{0.0, 0.0}, {0.005, 0.05}}},
                        {65.0, 0.25, 0.95f, {{0.0, 0.0}, {0.005, 0.05}}},
                        {80.0, 0.35, 0.8f, {{0.05, 0.07}, {0.008, 0.12}}}};
  auto const [version, module] = GetParam();
  auto const m = modules[module];
  InnerLoopRun const r = RunAd5844InnerLoop(*this, true, m.hz, m.zeta, version, m.q, m.creep);
  EXPECT_EQ(r.controller, version);
  EXPECT_LE(r.settledMs[1], 30);
  EXPECT_LE(r.settledMs[2], 30);
  EXPECT_LE(r.pushMs, 30);
  // The bare creeping lens, its ringing gone after 30 ms: short of its
  // travel by what the creep shares still hold.
  if (m.creep.rho[0] + m.creep.rho[1] > 0.0) {
    int k = 0;
    for (double t : {0.030, 0.400}) {
      double const shortUm = r.bareUm * (m.creep.rho[0] * std::exp(-t / m.creep.tauS[0]) +
                                         m.creep.rho[1] * std::exp(-t / m.creep.tauS[1]));
      EXPECT_NEAR(r.shortUm[k++], shortUm, 0.05 + 0.1 * shortUm) << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, LensControllerRuselLaw,
                         ::testing::Combine(::testing::Values(21u, 22u), ::testing::Values(0, 1, 2)));

TEST_F(LensController, Ad5844InnerLoopEnabledWhileRunningKeepsTheMainLaw) {
  InnerLoopRun const r = RunAd5844InnerLoop(*this, false);
  EXPECT_EQ(r.state[0], CLensCtrlDrv::kIlRunningOpen);
  EXPECT_EQ(r.controller, 8u);
}

// The stabiliser's half of the AD5844's own loop, as the host drives it. A
// channel started in stabilisation mode 1 enables the chip's stabiliser
// loop; the firmware loop leaves the stabiliser alone until the loop closes
// (40 ticks, polled every 20), property 1322 opens and re-closes it, a
// thermal shutdown opens it and refuses 1322 until LC 66 recovers and
// starts it again, mode 4 and the channel's stop open and stop it.
TEST_F(LensController, Ad5844StabiliserInnerLoopFollowsStartModesAndProperty1322) {
  static chips::AD5844Chip chip;
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  ChipOnBus const onBus(chip);
  struct Seen {
    int state;
    bool closed;
    u64 steps;
  };
  static Seen s[12];
  static bool machine;
  for (Seen& x : s) x = Seen{-1, false, 0};
  EXPECT_TRUE(RunInTask([] {
    CLensControllerVuno* lc;
    CLensCtrlDrv* d = StartAd5844Channel(Ad5844Calibration(80.0f, float(0.5 / 0.35)), &lc);
    machine = d->OisInnerLoopFsmGet() != nullptr;
    auto seen = [d](Seen* x) { *x = Seen{d->OisInnerLoopStateGet(), chip.OisLoopClosed(), d->OisStepsGet()}; };
    seen(&s[0]);
    lc->OisRunModeSet(0, 1);
    lc->ChannelStart(0);
    KS_delay(0, 10);
    seen(&s[1]);
    KS_delay(0, 50);
    seen(&s[2]);
    KS_delay(0, 20);
    seen(&s[3]);
    // The chip's registers take a few milliseconds of bus time.
    lc->PropertyWrite(0, 1322, 0);
    KS_delay(0, 3);
    seen(&s[4]);
    lc->PropertyWrite(0, 1322, 1);
    KS_delay(0, 3);
    seen(&s[5]);
    KS_delay(0, 60);
    seen(&s[6]);
    d->SpecialFn(0, 0, 0, 0);  // thermal shutdown at the next tick
    KS_delay(0, 5);
    seen(&s[7]);
    lc->PropertyWrite(0, 1322, 1);
    KS_delay(0, 3);
    seen(&s[8]);
    lc->Recover(0);
    KS_delay(0, 60);
    seen(&s[9]);
    lc->OisRunModeSet(0, 4);
    KS_delay(0, 3);
    seen(&s[10]);
    lc->ChannelStop(0, 100);
    seen(&s[11]);
    lc->TearDown();
    delete lc;
  }, {}, 3 * board::kSecond));
  std::string const log = TerminalText();
  EXPECT_TRUE(machine);
  struct Case {
    char const* what;
    int state;
    bool closed;
  } const cases[] = {
      {"made idle", CLensCtrlDrv::kIlStopped, false},
      {"the start enables it", CLensCtrlDrv::kIlRunningEnabled, false},
      {"settled and closed", CLensCtrlDrv::kIlRunningClosed, true},
      {"stays closed", CLensCtrlDrv::kIlRunningClosed, true},
      {"1322 off opens it", CLensCtrlDrv::kIlRunningOpen, false},
      {"1322 on enables it again", CLensCtrlDrv::kIlRunningEnabled, false},
      {"and it closes again", CLensCtrlDrv::kIlRunningClosed, true},
      {"safe mode opens it", CLensCtrlDrv::kIlRunningOpen, false},
      {"1322 refused in safe mode", CLensCtrlDrv::kIlRunningOpen, false},
      {"LC 66 starts it again", CLensCtrlDrv::kIlRunningClosed, true},
      {"mode 4 opens it", CLensCtrlDrv::kIlRunningOpen, false},
      {"the stop", CLensCtrlDrv::kIlStopped, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(s[i].state, cases[i].state) << cases[i].what;
    EXPECT_EQ(s[i].closed, cases[i].closed) << cases[i].what;
  }
  // No firmware step while the chip's loop settles; steps once it is closed.
  EXPECT_EQ(s[1].steps, s[0].steps);
  EXPECT_GT(s[3].steps, s[2].steps);
  // The default law is not one for the chip's loop: each enable says so.
  EXPECT_EQ(Occurrences(log, "OisInnerLoopEnable: invalid CLOSE Loop controller 0"), 3u);
  if (HasFailure()) std::printf("%s", log.c_str());
}

// A stabilisation mode switch posted by capture ends when the driver's
// 50 ms switch timer signals (OisStream.ModeSwitchDoneComesBackToCapture-
// AsItsInterrupt). A driver made while no kernel timer was free has no
// switch timer: its switch ends at once (it waited for ever before), the
// pending byte clears and capture's interrupt is signalled once for each
// message.
TEST_F(LensController, ModeSwitchEndsAtOnceWithoutASwitchTimer) {
  static chips::AD5844Chip chip;
  ChipOnBus const onBus(chip);
  double ms[2] = {-1, -1};
  u32 mode[2] = {0, 0};
  u8 pending[2] = {1, 1};
  int more = RC_GOOD;
  size_t timers = 0;
  EXPECT_TRUE(RunInTask([&] {
    std::vector<CLKBLK*> taken;
    while (CLKBLK* t = CTimerPool::instance->Acquire()) taken.push_back(t);
    timers = taken.size();
    CLensControllerVuno* lc;
    CLensCtrlDrv* d = StartAd5844Channel(Ad5844Calibration(80.0f, float(0.5 / 0.35)), &lc);
    for (CLKBLK* t : taken) CTimerPool::instance->Return(t);
    SEMA const irq = CSemaphorePool::instance->ObjectAcquire();
    lc->OisInterruptAttach(0, irq);
    lc->ChannelStart(0);
    KS_delay(0, 5);
    u8 const messages[2][8] = {{8, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};  // enter mode 8, exit
    for (int i = 0; i < 2; ++i) {
      board::Time const from = board::Now();
      lc->DataProcessor(lc->IndexCompose(0, 0, 0), sizeof messages[i], (void*)messages[i]);
      mode[i] = d->OisModeGet();
      if (KS_waitt(irq, 200) == RC_GOOD) ms[i] = double(board::Now() - from) / double(board::kMillisecond);
      KS_delay(0, 1);
      pending[i] = d->OisSwitchPendingGet();
    }
    more = KS_waitt(irq, 60);
    lc->OisInterruptAttach(0, 0);
    CSemaphorePool::instance->ObjectReturn(irq);
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }, {}, 3 * board::kSecond));
  std::printf("no switch timer (%zu kernel timers taken): answered after %.1f ms (enter), %.1f ms (exit)\n", timers,
              ms[0], ms[1]);
  EXPECT_GT(timers, 0u);
  EXPECT_EQ(mode[0], 8u);
  EXPECT_EQ(mode[1], 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(ms[i], 0.0) << i;
    EXPECT_LE(ms[i], 2.0) << i;
    EXPECT_EQ(pending[i], 0) << i;
  }
  EXPECT_NE(more, RC_GOOD);
  EXPECT_NE(TerminalText().find("no mode-switch timer: the switch ends at once"), std::string::npos);
}

// The open-loop backup (run mode 6) on the AD5844 with and without the
// model's open-loop law (19, the reference shaping of a module whose
// calibration carries its visco-elastic model). The law is available from
// the calibration; with it the backup is entered without a jump (the lens
// stays within 2 um over the 50 ms after the switch from the closed loop)
// and a 50 um step of the open-loop target lands where the plain backup
// (property 1375 off) lands, with a fraction of its overshoot on a lightly
// damped module.
struct OpenLoopLeg {
  double entryUm = 1e9, overshootUm = 1e9, finalUm = 1e9;
  u32 controller = 0;
};
struct OpenLoopRun {
  u8 available = 9;
  OpenLoopLeg leg[2];  // plain, with the model's law
};

OpenLoopRun RunAd5844OpenLoopBackup(fwtest::BoardTest& test, double naturalHz, double damping) {
  static chips::AD5844Chip chip;
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  chip.lens.naturalHz = naturalHz, chip.lens.damping = damping;
  ChipOnBus const onBus(chip);
  static OpenLoopRun r;
  static double hz, zeta;
  r = OpenLoopRun{}, hz = naturalHz, zeta = damping;
  EXPECT_TRUE(test.RunInTask([] {
    sApsCalData cal = Ad5844Calibration(float(hz), float(0.5 / zeta));
    cal.controllerVersionZEMBA = 19;
    cal.zembaEnabled = 1;
    CLensControllerVuno* lc;
    CLensCtrlDrv* d = StartAd5844Channel(cal, &lc);
    r.available = d->ApsModelOpenLoopGet();
    lc->ChannelStart(0);
    for (int m = 0; m < 2; ++m) {
      OpenLoopLeg& g = r.leg[m];
      lc->ApsPositionSet(0, 80 * 256);
      lc->ApsRunModeSet(0, 1);
      KS_delay(0, 150);
      lc->PropertyWrite(0, 1375, u32(m));
      double const before = chip.lens.Position();
      lc->ApsRunModeSet(0, 6);
      g.controller = d->ApsModelGet()->SelectedControllerVer();
      g.entryUm = 0;
      for (int k = 0; k < 50; ++k) {
        KS_delay(0, 1);
        g.entryUm = std::max(g.entryUm, std::fabs(chip.lens.Position() - before));
      }
      lc->ApsPositionSet(0, 130 * 256);
      double peak = 0, sum = 0;
      for (int k = 1; k <= 150; ++k) {
        KS_delay(0, 1);
        peak = std::max(peak, chip.lens.Position());
        if (k > 130) sum += chip.lens.Position();
      }
      g.finalUm = sum / 20;
      g.overshootUm = peak - g.finalUm;
    }
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }, {}, 3 * board::kSecond));
  for (int m = 0; m < 2; ++m)
    std::printf("AD5844 %.0f Hz damping %.2f, open-loop backup %s: entry moved %.3f um, 50 um step lands at %.2f um, "
                "overshoot %.2f um, controller %u\n",
                naturalHz, damping, m ? "with the model's law" : "plain", r.leg[m].entryUm, r.leg[m].finalUm,
                r.leg[m].overshootUm, r.leg[m].controller);
  OpenLoopLeg const& plain = r.leg[0];
  OpenLoopLeg const& model = r.leg[1];
  EXPECT_EQ(r.available, 1);
  EXPECT_EQ(model.controller, 19u);
  EXPECT_LT(model.entryUm, 2.0);
  EXPECT_NEAR(model.finalUm, plain.finalUm, 2.0);
  EXPECT_GT(plain.overshootUm, 5.0);
  EXPECT_LT(model.overshootUm, plain.overshootUm / 3);
  return r;
}

TEST_F(LensController, Ad5844ModelOpenLoopBackupStepsWithoutRinging) { RunAd5844OpenLoopBackup(*this, 80.0, 0.35); }

// A module the figures above do not use: slower and less damped.
TEST_F(LensController, Ad5844ModelOpenLoopBackupOnASlowerLessDampedModule) {
  RunAd5844OpenLoopBackup(*this, 65.0, 0.25);
}

// ---- the lens sections of each frame's host record ----

namespace {

// A log of the focus section's layout holding samples at the given times.
std::vector<u8> LogAt(std::initializer_list<u64> times, u32 record) {
  std::vector<u8> log(4 + record * 8, 0);
  u16 n = 0;
  for (u64 t : times) {
    std::memcpy(&log[4 + n * record], &t, 8);
    log[4 + n * record + 8] = u8(n + 1);  // a tag behind the time code
    ++n;
  }
  std::memcpy(&log[2], &n, 2);
  return log;
}

u16 Count(u8 const* p) {
  u16 n;
  std::memcpy(&n, p + 2, 2);
  return n;
}

}  // namespace

// The hand-over splits a time-ordered log at the frame time: the samples up
// to and including t go to the section, the rest stay, in order, in front.
TEST(LensHostMetaData, LogHandOverSplitsAtTheFrameTime) {
  struct Case {
    u64 t;
    u32 delivered;
    u8 firstKept;  // tag of the log's new first sample (0: none left)
  } const cases[] = {
      {5, 0, 1},   // before every sample: nothing delivered, log intact
      {10, 1, 2},  // exactly the first
      {29, 2, 3},  // between samples
      {30, 3, 4},  // exactly a middle one
      {40, 4, 0},  // exactly the last
      {99, 4, 0},  // after every sample
  };
  for (Case const& c : cases) {
    std::vector<u8> log = LogAt({10, 20, 30, 40}, 12);
    std::vector<u8> section(log.size(), 0xEE);
    u32 const k = CLensCtrlDrv::LogHandOver(log.data(), section.data(), 12, c.t);
    EXPECT_EQ(k, c.delivered) << c.t;
    EXPECT_EQ(Count(log.data()), 4 - c.delivered) << c.t;
    if (c.delivered == 0) {
      EXPECT_EQ(section[2], 0xEE) << "count left unwritten";
    } else {
      EXPECT_EQ(Count(section.data()), c.delivered) << c.t;
      EXPECT_EQ(section[4 + 8], 1) << c.t;
      EXPECT_EQ(section[4 + (c.delivered - 1) * 12 + 8], c.delivered) << c.t;
    }
    if (c.firstKept != 0) {
      EXPECT_EQ(log[4 + 8], c.firstKept) << c.t;
    }
  }
  std::vector<u8> empty = LogAt({}, 12), section(empty.size(), 0);
  EXPECT_EQ(CLensCtrlDrv::LogHandOver(empty.data(), section.data(), 12, 50), 0u);
}

namespace {

template <typename T>
T At(u8 const* p, u32 off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

// What one frame's host record said about the lens.
struct LensFrame {
  u16 count = 0, version = 0;
  i32 lastTarget = 0, lastPosition = 0;
  u64 firstTime = 0, lastTime = 0;
  bool ordered = true;
  u32 runMode = 0, requested = 0, status = 0, marker = 0;
  i32 meanPosition = 0, meanTemperature = 0;
  // The frame mean object distance: host word 520, the internal record's,
  // and the loop's distance of the tick the frame was taken at.
  i32 meanDistance = 0, internalDistance = 0, tickDistance = 0;
  u8 statsFlag = 0, safe = 9, offsetEstimated = 9;
  u16 statsVersion = 0, reducedCount = 0;
  float positionStd = 0;
  u32 maxError = 0;
};

LensFrame Read(u8 const* rec, u32 size) {
  LensFrame f;
  auto sec = [&](u32 n, u32 need) { return CHostMetaDirectory::SectionGet(const_cast<u8*>(rec), size, n, need); };
  if (u8 const* s = sec(25, 61208)) {
    f.version = At<u16>(s, 0), f.count = At<u16>(s, 2);
    for (u32 i = 0; i < f.count; ++i) {
      u8 const* r = s + 4 + i * 120;
      u64 const t = At<u64>(r, 0);
      if (i == 0) f.firstTime = t;
      if (i > 0 && t <= f.lastTime) f.ordered = false;
      f.lastTime = t, f.lastTarget = At<i32>(r, 8), f.lastPosition = At<i32>(r, 12);
    }
  }
  if (u8 const* s = sec(56, 6124)) f.reducedCount = At<u16>(s, 2);
  if (u8 const* s = sec(50, 40)) {
    f.statsVersion = At<u16>(s, 0), f.statsFlag = s[2];
    f.positionStd = At<float>(s, 4), f.maxError = At<u32>(s, 20);
  }
  if (u8 const* s = sec(0, 760)) {
    f.meanPosition = At<i32>(s, 516), f.meanTemperature = At<i32>(s, 532), f.meanDistance = At<i32>(s, 520);
    f.requested = At<u32>(s, 592), f.runMode = At<u32>(s, 636), f.status = At<u32>(s, 668);
    f.marker = s[756], f.offsetEstimated = s[749];
  }
  if (u8 const* s = sec(3, 3393)) f.safe = s[3392];
  return f;
}

}  // namespace

// Frames posted to the lens controller's frame input while the closed loop
// runs on the ROHM64305 model: each host record gets the focus samples since
// the previous frame (target, sensed position, time-ordered), the frame's
// statistics and the lens words of section 0 (run mode, mean position); a
// 100 um step shows as a large error in the frame that holds it and as
// settled (|error| <= 1 um) in the frames after 33 ms. 600 ticks without a
// frame fill the log to 510 samples, and the lens held there keeps its coil
// drive among the driver's coil currents; a forced thermal shutdown shows
// once in section 3 and as the open-loop mode.
TEST_F(LensController, FramesCarryTheFocusLoopInTheirHostRecord) {
  static chips::ROHM64305Chip chip;
  chip.lens.naturalHz = 80.0, chip.lens.damping = 0.35;
  ChipOnBus const onBus(chip);
  static std::vector<LensFrame> frames;
  static LensFrame full, safe, afterSafe;
  static i16 focusDrive, rawDrive;
  static int chipCode;
  frames.clear();
  EXPECT_TRUE(RunInTask([] {
    CLensControllerVuno* lc;
    CLensCtrlDrv* d = StartRohmChannel(&lc);
    sApsCalData cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    cal.EFL = 4 * 65536;  // a 4 mm lens: the frames carry an object distance
    d->APSCalibrationDataSet(&cal);
    for (u32 field : {25u, 50u, 56u}) lc->HostMetaDataEnable(0, field, true);
    // The host record: the default sections and the lens ones.
    static CHostMetaDirectory dir;
    dir.Init(CHostMetaDirectory::sOptions{0, false, false});
    for (u32 s : {25u, 50u, 56u}) dir.Toggle(s);
    unsigned long size[1] = {dir.Length()};
    auto* hostPool = new CBufferPoolStatic("HOSTMETA", nullptr, 2, 1, size, nullptr, nullptr);
    unsigned long metaSize[1] = {sizeof(sMetaData)};
    auto* metaPool = new CBufferPoolStatic("META", nullptr, 2, 1, metaSize, nullptr, nullptr);
    auto* pipe = new CPipe("IC2LC", nullptr, 4);
    lc->BindInput(0, 0, 0, pipe);
    u32 seq = 0;
    auto frame = [&](bool withHost) {
      d->ProcessRVSync();  // the frame's rising vertical sync (no sensor interface here)
      CBuffer* host = withHost ? hostPool->Get(0) : nullptr;
      CBuffer* meta = metaPool->Get(0);
      if (host != nullptr) {
        std::memset(host->address[0], 0, host->size[0]);
        dir.OffsetsWrite(static_cast<sCIspMetaDataSharedHeader*>(host->address[0]), host->size[0]);
      }
      lumoMsgBuffRef r{};
      r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
      r.count = 7;
      r.buffers[1] = meta, r.buffers[2] = host;
      EXPECT_EQ(pipe->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
      KS_delay(0, 1);  // the controller's task takes the frame
      LensFrame f = host != nullptr ? Read(static_cast<u8*>(host->address[0]), host->size[0]) : LensFrame{};
      f.internalDistance = LensFrameMeta(static_cast<sMetaData*>(meta->address[0]))->objectDistance;
      i32 optical = 0;
      d->ApsDistanceGet(&f.tickDistance, &optical);
      if (host != nullptr) host->Release();
      meta->Release();
      return f;
    };
    lc->ChannelStart(0);
    lc->ApsPositionSet(0, 100 * 256);
    lc->ApsRunModeSet(0, 1);
    KS_delay(0, 150);
    frame(true);  // the run-up
    lc->ApsPositionSet(0, 200 * 256);
    for (int k = 0; k < 4; ++k) {
      KS_delay(0, 32);
      frames.push_back(frame(true));
    }
    frame(false);  // a frame without a host record
    KS_delay(0, 600);
    full = frame(true);
    // The tick keeps the focus coil's drive with the stabiliser's for the
    // supply voltage (bits 32-47 of the coil currents).
    focusDrive = (i16)(u16)(d->getCurret() >> 32);
    d->ApsActuatorGet(&rawDrive);
    chipCode = chip.codes.empty() ? -1 : chip.codes.back();
    d->SpecialFn(0, 0, 0, 0);  // thermal shutdown at the next tick
    KS_delay(0, 5);
    safe = frame(true);
    KS_delay(0, 5);
    afterSafe = frame(true);
    lc->ChannelStop(0, 100);
    lc->BindInput(0, 0, 0, nullptr);
    lc->TearDown();
    delete lc;
    delete pipe;
    delete hostPool;
    delete metaPool;
  }));
  ASSERT_EQ(frames.size(), 4u);
  for (size_t i = 0; i < frames.size(); ++i) {
    LensFrame const& f = frames[i];
    std::printf(
        "frame %zu: %u samples, target %.1f um, position %.2f um, mode %u, max |error| %.2f um, "
        "position sd %.2f um\n",
        i, f.count, f.lastTarget / 256.0, f.lastPosition / 256.0, f.runMode, f.maxError / 256.0, f.positionStd);
    EXPECT_EQ(f.version, 6);
    EXPECT_NEAR(f.count, 32, 2);
    EXPECT_EQ(f.reducedCount, f.count);
    EXPECT_TRUE(f.ordered);
    EXPECT_EQ(f.lastTarget, 200 * 256);
    EXPECT_EQ(f.runMode, 1u);
    EXPECT_EQ(f.requested, 1u);
    EXPECT_EQ(f.marker, 1u);
    EXPECT_EQ(f.offsetEstimated, 0);  // no offset scheme runs
    EXPECT_EQ(f.statsVersion, 7);
    EXPECT_EQ(f.statsFlag, 1);  // closed loop all frame
    EXPECT_EQ(f.safe, 0);
    EXPECT_NEAR(f.meanTemperature / 65536.0, 25.0, 5.0);
    if (i > 0) {
      EXPECT_GT(f.firstTime, frames[i - 1].lastTime);
    }
  }
  // The step is in the first frame; from 32 ms on the lens holds +-1 um.
  EXPECT_GT(frames[0].maxError, 90u * 256);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_LE(frames[i].maxError, 256u) << i;
    EXPECT_NEAR(frames[i].meanPosition / 256.0, 200.0, 1.0) << i;
    EXPECT_LT(frames[i].positionStd, 0.5f) << i;
    std::printf("frame %zu: mean object distance %.3f (internal record %.3f, the last tick's %.3f)\n", i,
                frames[i].meanDistance / 256.0, frames[i].internalDistance / 256.0, frames[i].tickDistance / 256.0);
    EXPECT_EQ(frames[i].internalDistance, frames[i].meanDistance) << i;
    EXPECT_NE(frames[i].meanDistance, 0) << i;
    EXPECT_NEAR(frames[i].meanDistance, frames[i].tickDistance, std::abs(frames[i].tickDistance) / 100 + 2) << i;
  }
  EXPECT_EQ(full.count, 510);
  EXPECT_EQ(full.reducedCount, 510);
  std::printf("holding 200 um: focus coil drive %d (raw drive %d, chip code %d)\n", focusDrive, rawDrive, chipCode);
  EXPECT_NEAR(focusDrive, (rawDrive - 1024) * 0.13678554 * 1024 / 150, 1.0);  // the code as a current
  EXPECT_GT(focusDrive, 100);  // 50 um beyond mid-travel
  EXPECT_GT(full.firstTime, frames.back().lastTime);
  std::printf(
      "after 600 ticks without a frame: %u samples; safe-mode frame: byte %u, mode %u, status %#x; "
      "next frame: byte %u, offset estimated %u\n",
      full.count, safe.safe, safe.runMode, safe.status, afterSafe.safe, afterSafe.offsetEstimated);
  EXPECT_EQ(safe.safe, 1);
  EXPECT_EQ(safe.runMode, 6u);
  EXPECT_NE(safe.status & CLensCtrlDrv::kApsStatusSafeMode, 0u);
  EXPECT_EQ(afterSafe.safe, 0);
  EXPECT_EQ(afterSafe.statsFlag, 0);  // open-loop backup all frame
  EXPECT_EQ(afterSafe.runMode, 6u);
  EXPECT_EQ(afterSafe.offsetEstimated, 1);  // the backup fall-back ends every calibration
}

// ---- the focus test script ----

// One line each: what the parser counts and the fields it stores.
TEST(LensTestScript, ParsingALine) {
  struct Case {
    char const* line;
    int counted;
    std::vector<float> fields;  // the first fields stored; the rest 0
  } const cases[] = {
      {"1 10 20 5", 3, {1, 10, 20, 5}},
      {"1", 0, {1}},       // no field followed by a space: no entry
      {"1 ", 1, {1}},      // a trailing space makes it one
      {"# 1 2 3", 0, {}},  // comments
      {"  / 1 2", 0, {}},
      {"", 0, {}},
      {"\t2 0 0 0 10 10 -9999", 6, {2, 0, 0, 0, 10, 10, -9999}},
      {"1 2 3 4 5 6 7 8 9", 8, {1, 2, 3, 4, 5, 6, 7, 8}},        // nine numbers: the first eight
      {"3 -1.5 +2.25 1.2.3  7", 4, {3, -1.5f, 2.25f, 1.2f, 7}},  // a second '.' ends a number
      {"-+-4 x 9", 2, {-4, 0, 9}},                               // a run of signs; a non-number is 0
  };
  for (Case const& c : cases) {
    std::string text = c.line;
    float f[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(CLensCtrlDrv::ParseScriptCmd(text.data(), f, 8, 10), c.counted) << c.line;
    for (size_t k = 0; k < 8; ++k)
      EXPECT_FLOAT_EQ(f[k], k < c.fields.size() ? c.fields[k] : 0.0f) << c.line << " " << k;
  }
  int ints[8] = {};
  std::string text = "12 -3 7";
  EXPECT_EQ(CLensCtrlDrv::ParseScriptCmd(text.data(), ints, 8, 0), 2);
  EXPECT_EQ(ints[0], 12);
  EXPECT_EQ(ints[1], -3);
  EXPECT_EQ(ints[2], 7);
}

namespace {

struct ScriptRun {
  int bad[4] = {9, 9, 9, 9}, loaded = 9, whileRunning = 9, appended = 9;
  u32 count = 0, appendedCount = 0;
  i32 entry[3][8] = {};
  u32 runningAfterStart = 0, runningAfterEnd = 9, indexAfterEnd = 9;
  i32 targets[3] = {0, 0, 0};
  int cleanWhileRunning = 9;
  u32 countAfterClean = 9;
};

}  // namespace

// A script loaded from the host window on the closed loop: the bad places
// are refused with -5 (an address past the window, a size that runs past it
// and one that would wrap size + 2), the text loads its three entries (CR LF
// gives an empty line, a comment and a one-field line load nothing), a load
// while it runs is refused, property 1840 starts it, the three ticks after
// set the targets and the disturbance of each entry and the script then
// stops by itself; an appending load keeps the old entries; clean empties it.
TEST_F(LensController, TestScriptLoadsFromTheHostWindowAndPlaysOnce) {
  static chips::ROHM64305Chip chip;
  ChipOnBus const onBus(chip);
  static ScriptRun r;
  r = ScriptRun{};
  EXPECT_TRUE(RunInTask([] {
    CLensControllerVuno* lc;
    CLensCtrlDrv* d = StartRohmChannel<CAutoFocusROHM64305>(&lc, nullptr, false);
    sApsCalData const cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    d->APSCalibrationDataSet(&cal);
    CEnvironment const* env = CEnvironment::instance;
    u64 const top = env->sharedBase + env->sharedSize;
    // The script's text near the top of the host window.
    u64 const at = top - 4096;
    char const text[] = "# focus steps\r\n1 0 0 120\n3 0 0 2 0 0 130\r\n4 0 0 -1000 0 0 140\n1\n";
    std::memcpy(reinterpret_cast<void*>(uintptr_t(at)), text, sizeof text - 1);
    u32 const size = sizeof text - 1;
    r.bad[0] = d->CmdAFTestScriptSet(0, size, 0, false);
    r.bad[1] = d->CmdAFTestScriptSet(0, 16, u32(top), false);
    r.bad[2] = d->CmdAFTestScriptSet(0, 8192, u32(at), false);
    r.bad[3] = d->CmdAFTestScriptSet(0, 0xFFFFFFFFu, u32(at), false);
    r.loaded = d->CmdAFTestScriptSet(0, size, u32(at), false);
    r.count = d->ScriptCountGet();
    for (u32 i = 0; i < 3 && i < r.count; ++i) std::memcpy(r.entry[i], d->ScriptEntryGet(i), sizeof r.entry[i]);
    lc->ChannelStart(0);
    lc->ApsRunModeSet(0, 1);
    KS_delay(0, 20);
    d->PropertyAccess(1840, 1, true);
    r.runningAfterStart = u32(d->PropertyAccess(1840, 0, false));
    r.whileRunning = d->CmdAFTestScriptSet(0, size, u32(at), false);
    r.cleanWhileRunning = d->PropertyAccess(1840, 0, true);
    for (int k = 0; k < 3; ++k) {
      KS_delay(0, 1);
      r.targets[k] = d->ApsTargetGet();
    }
    KS_delay(0, 3);
    r.runningAfterEnd = u32(d->PropertyAccess(1840, 3, true));
    r.indexAfterEnd = d->ScriptIndexGet();
    r.appended = d->CmdAFTestScriptSet(0, size, u32(at), true);
    r.appendedCount = d->ScriptCountGet();
    d->PropertyAccess(1840, 0, true);
    r.countAfterClean = d->ScriptCountGet();
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }));
  for (int b : r.bad) EXPECT_EQ(b, -5);
  EXPECT_EQ(r.loaded, 0);
  ASSERT_EQ(r.count, 3u);
  i32 const want[3][8] = {
      {1, 0, 0, 120 * 256, 0, 0, 0, 0}, {3, 0, 0, 2 * 256, 0, 0, 130, 0}, {4, 0, 0, -256000, 0, 0, 140, 0}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(r.entry[i][k], want[i][k]) << i << " " << k;
  EXPECT_EQ(r.runningAfterStart, 1u);
  EXPECT_EQ(r.whileRunning, -2);
  EXPECT_EQ(r.cleanWhileRunning, 1);  // refused: still running
  // One entry a tick; the replay comes before the tick's step, so the
  // target read after the tick is the entry's.
  EXPECT_EQ(r.targets[0], 120 * 256);
  EXPECT_EQ(r.targets[1], 130 * 256);
  EXPECT_EQ(r.targets[2], 140 * 256);
  EXPECT_EQ(r.runningAfterEnd, 0u);
  EXPECT_EQ(r.indexAfterEnd, 0u);
  EXPECT_EQ(r.appended, 0);
  EXPECT_EQ(r.appendedCount, 6u);
  EXPECT_EQ(r.countAfterClean, 0u);
  EXPECT_TRUE(Has("CHA-LensDrv0: 3 commands loaded (total commands 3)."));
  EXPECT_TRUE(Has("Script of ch 0 is running, cannot load new script."));
}

// ---- offset correction: schemes, parameters, the backup fall-back ----

namespace {

// The ROHM64305 driver with an offset estimate that the position estimate
// uses, so that the estimator's limit can be reached.
class LiveOffsetRohm : public CAutoFocusROHM64305 {
 public:
  using CAutoFocusROHM64305::ApsGetZOffsetEst;
  using CAutoFocusROHM64305::ApsSetZOffsetEst;
  using CAutoFocusROHM64305::CAutoFocusROHM64305;
  void ApsSetZOffsetEst(float z) override { estimate = z; }
  void ApsGetZOffsetEst(float* a, float* b, float* c) const override {
    if (a != nullptr) *a = estimate;
    if (b != nullptr) *b = 0.0f;
    if (c != nullptr) *c = 0.0f;
  }
  float estimate = 0.0f;
};

struct Flags {
  u8 es, sat, mon, cal, sw;
  bool operator==(Flags const& o) const {
    return es == o.es && sat == o.sat && mon == o.mon && cal == o.cal && sw == o.sw;
  }
};

chips::ROHM64305Chip* rohmChip;

// Runs `body` on a started channel 0 of the ROHM64305 model with its lens
// driver, inside the board's task.
template <class Body>
void WithRohmChannel(fwtest::BoardTest& t, Body body) {
  static chips::ROHM64305Chip chip;
  rohmChip = &chip;
  ChipOnBus const onBus(chip);
  static Body* run;
  run = &body;
  EXPECT_TRUE(t.RunInTask([] {
    CLensControllerVuno* lc;
    LiveOffsetRohm* af;
    CLensCtrlDrv* d = StartRohmChannel(&lc, &af);
    sApsCalData const cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    d->APSCalibrationDataSet(&cal);
    lc->ChannelStart(0);
    (*run)(lc, d, af);
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }));
}

}  // namespace

// Each scheme's calibration flags (a scheme that leaves a flag alone is
// reached from scheme 4, where every flag is on); the parameter record's
// scaled fields read back as whole numbers; an automatic start with the
// offset unknown runs closed loop with scheme 1, armed to fall back.
TEST_F(LensController, OffsetSchemesAndTheirParameterRecord) {
  static std::vector<Flags> got;
  static u32 statusAtStart, statusAfterRecord, modeAuto, schemeAuto;
  static sLCApsOffsetEstCal back;
  static float maxOffset;
  got.clear();
  WithRohmChannel(*this, [](CLensControllerVuno* lc, CLensCtrlDrv* d, LiveOffsetRohm*) {
    statusAtStart = d->ApsStatusGet();
    for (u32 s : {0u, 1u, 2u, 3u, 4u, 5u}) {
      lc->ApsOffsetCorrectionSchemeSet(0, 4);
      lc->ApsOffsetCorrectionSchemeSet(0, s);
      got.push_back({d->ApsEndStopRequestGet(), d->ApsSaturationRequestGet(), d->ApsMonitorEnabledGet(),
                     d->ApsOffsetCalActiveGet(), d->ApsSwitchOnFailureGet()});
    }
    sLCApsOffsetEstCal c;
    std::memset(&c, 0, sizeof c);
    c.scheme = 3, c.startEndStopCal = 1, c.offsetEstTimeout = 3000, c.maxOffset = 10240;
    c.satHighMargin = 500, c.satLowMargin = 700, c.esTimeout = 180, c.esFirstCommandTick = 10;
    c.esSettleTicks = 20, c.esRampStep = 1200, c.esVarianceThreshold = 1152;  // 4.5
    lc->ApsOffsetEstCalibrationSet(0, &c);
    statusAfterRecord = d->ApsStatusGet();
    maxOffset = d->ApsMaxOffsetGet();
    lc->ApsOffsetEstCalibrationGet(0, &back);
    d->ApsModeSet(8);
    modeAuto = d->ApsModeGet();
    schemeAuto = d->ApsOffsetSchemeGet();
  });
  std::vector<Flags> const want = {
      {0, 1, 0, 0, 0},                                                     // 0: saturation check left as it was
      {1, 1, 1, 0, 0},                                                     // 1: monitor left as it was
      {0, 1, 1, 1, 1}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 1}, {0, 1, 0, 0, 0},  // 5: refused, as scheme 0
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "scheme " << i;
  EXPECT_TRUE(Has("Invalid Offset estimate calibration mode 5"));
  EXPECT_EQ(statusAtStart, u32(CLensCtrlDrv::kApsStatusNotBegun));
  EXPECT_EQ(statusAfterRecord & CLensCtrlDrv::kApsStatusNotBegun, 0u);  // the end-stop request starts it
  EXPECT_FLOAT_EQ(maxOffset, 40.0f);
  EXPECT_EQ(back.scheme, 3u);
  EXPECT_EQ(back.startEndStopCal, 1);
  EXPECT_EQ(back.maxOffset, 40);
  EXPECT_EQ(back.esVarianceThreshold, 4u);
  EXPECT_EQ(back.esRampStep, 1200u);
  EXPECT_EQ(back.satHighMargin, 500);
  EXPECT_EQ(back.satLowMargin, 700);
  EXPECT_EQ(back.esTimeout, 180u);
  EXPECT_EQ(back.esFirstCommandTick, 10u);
  EXPECT_EQ(back.esSettleTicks, 20u);
  EXPECT_EQ(back.offsetEstTimeout, 3000u);
  EXPECT_EQ(modeAuto, 1u);
  EXPECT_EQ(schemeAuto, 1u);
}

// Forced backup (by command and by a thermal shutdown) holds mode 6 against
// closed-loop requests; LC 66 ends it and the automatic request closes the
// loop again. The estimator stops at the limit with a fall-back, its status
// bit and a statistics snapshot, and ignores a non-finite offset.
TEST_F(LensController, BackupIsForcedHeldAndReleased) {
  static u32 forcedMode, forcedStatus, safeMode, safeStatus, recoveredMode, recoveredStatus;
  static u32 failMode, failStatus;
  static float accumAfterNan, estimateAtFail;
  static sLCApsStartupCalStats stats;
  WithRohmChannel(*this, [](CLensControllerVuno* lc, CLensCtrlDrv* d, LiveOffsetRohm* af) {
    d->ApsModeSet(1);
    d->ApsOffsetForceBackupMode(true);
    d->ApsModeSet(1);
    forcedMode = d->ApsModeGet();
    forcedStatus = d->ApsStatusGet();
    d->ApsOffsetForceBackupMode(false);
    d->ApsModeSet(1);
    KS_delay(0, 20);
    d->SpecialFn(0, 0, 0, 0);  // thermal shutdown at the next tick
    KS_delay(0, 3);
    d->ApsModeSet(1);
    safeMode = d->ApsModeGet();
    safeStatus = d->ApsStatusGet();
    lc->Recover(0);
    KS_delay(0, 3);
    recoveredMode = d->ApsModeGet();
    recoveredStatus = d->ApsStatusGet();
    // The estimator: scheme 4 switches to the backup on failure; the
    // automatic request with the fall-back armed through its property.
    d->ApsModeSet(8);
    d->ApsOffsetCorrModeSet(4);
    lc->PropertyWrite(0, 1376, 1);
    d->ApsOffsetToApplySet(NAN);
    d->APSEstimateOffset(1);
    accumAfterNan = d->ApsOffsetAccumGet();
    d->ApsOffsetToApplySet(100.0f);  // 5 a step at gain 0.05
    for (int i = 0; i < 20 && d->ApsModeGet() != 6; ++i) d->APSEstimateOffset(1);
    failMode = d->ApsModeGet();
    failStatus = d->ApsStatusGet();
    estimateAtFail = af->estimate;
    lc->ApsStartupCalibrationGet(0, &stats);
  });
  std::printf(
      "forced: mode %u status %#x; safe mode: mode %u status %#x; recovered: mode %u status %#x; "
      "estimator fell back at %.1f, status %#x\n",
      forcedMode, forcedStatus, safeMode, safeStatus, recoveredMode, recoveredStatus, double(estimateAtFail),
      failStatus);
  EXPECT_EQ(forcedMode, 6u);
  EXPECT_NE(forcedStatus & CLensCtrlDrv::kApsStatusForcedBackup, 0u);
  EXPECT_TRUE(Has("Force backup mode"));
  EXPECT_EQ(safeMode, 6u);
  EXPECT_NE(safeStatus & CLensCtrlDrv::kApsStatusSafeMode, 0u);
  EXPECT_EQ(recoveredMode, 1u);
  EXPECT_EQ(recoveredStatus & CLensCtrlDrv::kApsStatusSafeMode, 0u);
  EXPECT_FLOAT_EQ(accumAfterNan, 0.0f);
  EXPECT_FLOAT_EQ(estimateAtFail, -45.0f);  // the first estimate beyond 40
  EXPECT_EQ(failMode, 6u);
  EXPECT_NE(failStatus & CLensCtrlDrv::kApsStatusOffsetTooLarge, 0u);
  EXPECT_EQ(stats.status, failStatus);
  EXPECT_EQ(stats.runMode, 6u);
  EXPECT_FLOAT_EQ(stats.offsetEst, -45.0f);
  EXPECT_EQ(stats.offsetEstimated, 1);
}

// ---- start-up calibrations in closed loop ----

namespace {

struct StartupRun {
  u32 mode = 0, status = 0, statsStatus = 0;
  u8 offsetEstimated = 0, esRequest = 1, satRequest = 1;
  int lowestCode = 9999, calTicks = 0;
  double lensAtStopUm = -1, bestMeanUm = 0, afterUm = -1;
};

// An automatic start with the offset unknown (scheme 1), optionally with a
// parameter record on top, ticked until both calibrations have ended; then
// a target 100 um from the stop. `verbose` turns the calibrations' lines on
// through property 1366.
StartupRun RunStartup(fwtest::BoardTest& t, sLCApsOffsetEstCal const* record, bool verbose = false) {
  static StartupRun r;
  static sLCApsOffsetEstCal const* rec;
  static bool lines;
  r = StartupRun{}, rec = record, lines = verbose;
  WithRohmChannel(t, [](CLensControllerVuno* lc, CLensCtrlDrv* d, LiveOffsetRohm*) {
    if (lines) lc->PropertyWrite(0, 1366, 1);
    d->ApsModeSet(8);
    if (rec != nullptr) lc->ApsOffsetEstCalibrationSet(0, rec);
    size_t const from = rohmChip->codes.size();
    for (; r.calTicks < 400 && (d->ApsEndStopRequestGet() || d->ApsSaturationRequestGet()); ++r.calTicks) {
      KS_delay(0, 1);
      if (d->ApsEndStopRunningGet()) r.lensAtStopUm = rohmChip->lens.Position();
    }
    for (size_t i = from; i < rohmChip->codes.size(); ++i)
      r.lowestCode = std::min<int>(r.lowestCode, rohmChip->codes[i]);
    r.mode = d->ApsModeGet(), r.status = d->ApsStatusGet();
    r.offsetEstimated = d->ApsOffsetEstimatedGet();
    r.esRequest = d->ApsEndStopRequestGet(), r.satRequest = d->ApsSaturationRequestGet();
    r.bestMeanUm = d->ApsEndStopBestMeanGet();
    sLCApsStartupCalStats stats;
    lc->ApsStartupCalibrationGet(0, &stats);
    r.statsStatus = stats.status;
    lc->ApsPositionSet(0, 100 * 256);
    KS_delay(0, 100);
    r.afterUm = rohmChip->lens.Position();
  });
  return r;
}

}  // namespace

// The end-stop calibration drives the lens onto its infinity stop, takes the
// sensed rest position there and hands the loop back, which then reaches a
// new target.
TEST_F(LensController, StartupCalibrationFindsTheStopAndClosesTheLoop) {
  StartupRun const ok = RunStartup(*this, nullptr);
  std::printf(
      "end stop found after %d ticks: lens %.2f um, sensed rest %.2f um, lowest code %d; "
      "100 um target reached at %.2f um\n",
      ok.calTicks, ok.lensAtStopUm, ok.bestMeanUm, ok.lowestCode, ok.afterUm);
  EXPECT_EQ(ok.mode, 1u);
  EXPECT_EQ(ok.status, 0u);
  EXPECT_EQ(ok.statsStatus, 0u);
  EXPECT_EQ(ok.offsetEstimated, 1);
  EXPECT_EQ(ok.lowestCode, 0);  // swept down onto the stop
  EXPECT_NEAR(ok.lensAtStopUm, 0.0, 0.5);
  EXPECT_NEAR(ok.bestMeanUm, 0.0, 2.0);  // the sensed position at rest on the stop
  EXPECT_GE(ok.calTicks, 140);           // the end stop is only accepted near the timeout
  EXPECT_LE(ok.calTicks, 152);
  EXPECT_NEAR(ok.afterUm, 100.0, 1.0);
  EXPECT_TRUE(Has("endstop detected"));
}

namespace {
// A scheme-1 record with the given end-stop timeout and sensor margin.
sLCApsOffsetEstCal StartupRecord(u32 esTimeout, i32 margin) {
  sLCApsOffsetEstCal rec;
  std::memset(&rec, 0, sizeof rec);
  rec.scheme = 1, rec.startEndStopCal = 1, rec.offsetEstTimeout = 4000, rec.maxOffset = 40 * 256;
  rec.satHighMargin = rec.satLowMargin = margin, rec.esTimeout = esTimeout;
  rec.esFirstCommandTick = 12, rec.esSettleTicks = 30, rec.esRampStep = 5, rec.esVarianceThreshold = 4 * 256;
  return rec;
}
void ExpectFallBack(StartupRun const& r, u32 bit) {
  EXPECT_EQ(r.mode, 6u);
  EXPECT_NE(r.status & bit, 0u);
  EXPECT_EQ(r.statsStatus, r.status);
  EXPECT_EQ(r.esRequest, 0);
  EXPECT_EQ(r.satRequest, 0);
  EXPECT_NEAR(r.afterUm, 100.0, 2.0);  // the backup mode still focuses
}
}  // namespace

// A timeout too short for the sweep, and sensor limits the readings exceed,
// each fall back to mode 6 with their status bit and a statistics snapshot.
TEST_F(LensController, StartupEndStopTimeoutFallsBack) {
  sLCApsOffsetEstCal const rec = StartupRecord(100, 600);
  ExpectFallBack(RunStartup(*this, &rec), CLensCtrlDrv::kApsStatusTimeout);
  EXPECT_TRUE(Has("endstop timeout"));
}

TEST_F(LensController, StartupSaturationCheckFallsBack) {
  sLCApsOffsetEstCal const rec = StartupRecord(150, 2045);  // limits -1 and 1
  ExpectFallBack(RunStartup(*this, &rec, true), CLensCtrlDrv::kApsStatusSensorStuck);
  EXPECT_TRUE(Has("sensors saturated"));
  // The calibrations' lines: each sample against its limits, the fall-back.
  EXPECT_TRUE(Has("ch0 #2: apse "));
  EXPECT_TRUE(Has("lim: [-1, 1], apsw"));
  EXPECT_TRUE(Has("ch 0 aps mode switched to 6"));
}

// ---- host recalibration entries ----

// The entry's two layouts (kind at 4 or 29), chosen by camera project and
// version; a project with no layout and a block too short for its layout
// leave the stored entry as it was.
TEST(LensRecalibration, LayoutFollowsTheProjectAndShortBlocksAreRefused) {
  auto block = [](int base) {
    std::vector<u8> b(64, 0xEE);
    u8 const entry[21] = {7,    0xAA, 0xBB, 0x01, 0x02, 0xFF, 0xFE, 0x00, 0x64, 0x19, 0x80,
                          0x01, 0x00, 0x10, 0x20, 0x30, 0x40, 0xFF, 0xF0, 0x00, 0x28};
    std::memcpy(b.data() + base, entry, sizeof entry);
    return b;
  };
  struct Case {
    u32 project, version;
    int base;
    u64 size;
    int result;
  } const cases[] = {
      {13, 1, 4, 64, 0}, {25, 0, 4, 64, 0},   {13, 22, 29, 64, 0}, {60, 3, 29, 64, 0},
      {99, 0, 4, 64, 1}, {14, 0, 29, 49, -1}, {14, 0, 29, 50, 0},  {44, 0, 4, 24, -1},
  };
  for (Case const& c : cases) {
    std::vector<u8> const b = block(c.base);
    CLensCtrlDrv::sApsRecalibration r{};
    r.kind = 99;
    int const got = CLensCtrlDrv::ApsRecalibrationParse(c.project, c.version, b.data(), c.size, &r);
    EXPECT_EQ(got, c.result) << "project " << c.project << " size " << c.size;
    if (got != 0) {
      EXPECT_EQ(r.kind, 99) << "project " << c.project;  // unchanged
      continue;
    }
    EXPECT_EQ(r.kind, 7);
    EXPECT_EQ(r.e, 0x0102);
    EXPECT_EQ(r.w, -2);
    EXPECT_EQ(r.code, 100);
    EXPECT_FLOAT_EQ(r.temperature, 25.5f);
    EXPECT_FLOAT_EQ(r.second, 1.0f);
    EXPECT_EQ(r.offset, 0x40302010);  // little-endian
    EXPECT_FLOAT_EQ(r.oisX, -1.0f);
    EXPECT_FLOAT_EQ(r.oisY, 2.5f);
  }
}

// ---- offset estimation in closed loop ----

namespace {

struct OffsetRun {
  double beforeUm = 0, afterUm = 0;  // true lens position minus the target
  int convergedMs = -1;
  u32 status = 0, convergences = 0, mode = 0;
  u8 estimated = 0, monitorOn = 1, calActive = 1;
  float accum = 0;
};

// Closed loop (run mode 1) on the ROHM64305 model whose magnet reading is
// off by `offsetUm`: the loop holds the sensed position on the target, so
// the lens sits off it until scheme 2's stability monitor has compared the
// sensed position with the open-loop model's and the estimator has taken
// the difference out. `accelG` is the module's acceleration in the one
// motion record given before the scheme starts.
template <typename Chip = chips::ROHM64305Chip>
OffsetRun RunOffsetEstimation(fwtest::BoardTest& t, double naturalHz, double damping, double offsetUm, double targetUm,
                              float accelG) {
  static Chip chip;
  chip.lens.naturalHz = naturalHz, chip.lens.damping = damping;
  chip.sensorOffsetUm = offsetUm;
  ChipOnBus const onBus(chip);
  static OffsetRun r;
  static double hz, zeta, target;
  static float accel;
  r = OffsetRun{}, hz = naturalHz, zeta = damping, target = targetUm, accel = accelG;
  EXPECT_TRUE(t.RunInTask(
      [] {
        CLensControllerVuno* lc;
        constexpr bool rohm = std::is_same_v<Chip, chips::ROHM64305Chip>;
        sApsCalData const cal =
            rohm ? RohmCalibration(float(hz), float(0.5 / zeta)) : Ad5844Calibration(float(hz), float(0.5 / zeta));
        CLensCtrlDrv* d = rohm ? StartRohmChannel(&lc) : StartAd5844Channel(cal, &lc);
        d->APSCalibrationDataSet(&cal);
        lc->ChannelStart(0);
        lc->ApsPositionSet(0, i32(target * 256));
        lc->ApsRunModeSet(0, 1);
        KS_delay(0, 200);
        r.beforeUm = chip.lens.Position() - target;
        sMotionDataMeta m;
        std::memset(&m, 0, sizeof m);
        m.acceleration[2] = accel;
        d->ApsMotionDataProcess(&m);
        lc->ApsOffsetCorrectionSchemeSet(0, 2);
        int ms = 0;
        for (; ms < 3000 && d->ApsOffsetCalActiveGet(); ++ms) KS_delay(0, 1);
        if (!d->ApsOffsetCalActiveGet()) r.convergedMs = ms;
        KS_delay(0, 100);
        r.afterUm = chip.lens.Position() - target;
        r.status = d->ApsStatusGet(), r.convergences = d->ApsConvergenceCountGet(), r.mode = d->ApsModeGet();
        r.estimated = d->ApsOffsetEstimatedGet(), r.monitorOn = d->ApsMonitorEnabledGet();
        r.calActive = d->ApsOffsetCalActiveGet(), r.accum = d->ApsOffsetAccumGet();
        lc->ChannelStop(0, 100);
        lc->TearDown();
        delete lc;
      },
      {}, 5 * board::kSecond));
  chip.sensorOffsetUm = 0;
  // What the estimate leaves of the sensor's offset.
  double const residualUm = offsetUm + double(r.accum);
  std::printf(
      "%s, lens %.0f Hz damping %.2f, sensor off by %+.1f um at %.0f um: error %+.3f um before, "
      "%+.3f um after (estimator %+.3f um, residual offset %+.3f um, %d convergences, ended after %d ms, "
      "status %#x)\n",
      std::is_same_v<Chip, chips::ROHM64305Chip> ? "ROHM64305" : "AD5844", naturalHz, damping, offsetUm, targetUm,
      r.beforeUm, r.afterUm, double(r.accum), residualUm, int(r.convergences), r.convergedMs, r.status);
  return r;
}

// The estimator converges twice, ends its calibration with status 0 and
// leaves the lens on target.
void ExpectOffsetTakenOut(OffsetRun const& r, double offsetUm) {
  EXPECT_NEAR(r.beforeUm, -offsetUm, 1.0);  // the loop held the offset sensor reading
  EXPECT_GT(r.convergedMs, 0);
  EXPECT_EQ(r.convergences, 2u);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.estimated, 1);
  EXPECT_EQ(r.monitorOn, 0);
  EXPECT_EQ(r.mode, 1u);
  EXPECT_NEAR(r.afterUm, 0.0, 1.0);
}

}  // namespace

// The modelled lens with the sensor reading high, and another lens with it
// reading low at another target.
TEST_F(LensController, OffsetEstimationTakesASensorOffsetOutOfTheClosedLoop) {
  ExpectOffsetTakenOut(RunOffsetEstimation(*this, 80.0, 0.35, 6.0, 200.0, 1.0f), 6.0);
}

TEST_F(LensController, OffsetEstimationOnAnotherLensAndTarget) {
  ExpectOffsetTakenOut(RunOffsetEstimation(*this, 64.0, 0.5, -9.0, 120.0, 1.0f), -9.0);
}

// The AD5844, whose position words come in the tick's packets: the
// saturation check sees the packet's two sensor values and the open-loop
// model is valid inside the module's linear travel. Its modelled lens with
// the sensor high at mid-travel, and a slower, less damped one with it low.
TEST_F(LensController, Ad5844OffsetEstimationTakesASensorOffsetOut) {
  ExpectOffsetTakenOut(RunOffsetEstimation<chips::AD5844Chip>(*this, 80.0, 0.35, 5.0, 100.0, 1.0f), 5.0);
}

TEST_F(LensController, Ad5844OffsetEstimationOnAnotherLensAndTarget) {
  ExpectOffsetTakenOut(RunOffsetEstimation<chips::AD5844Chip>(*this, 65.0, 0.25, -7.0, 140.0, 1.0f), -7.0);
}

// A sensor 45 um off needs an estimate beyond the 40 um allowed: the
// estimator stops there with status 0x20 and the monitor off.
TEST_F(LensController, OffsetEstimationStopsAtTheLargestAllowedOffset) {
  OffsetRun const r = RunOffsetEstimation(*this, 80.0, 0.35, 45.0, 150.0, 1.0f);
  EXPECT_NE(r.status & CLensCtrlDrv::kApsStatusOffsetTooLarge, 0u);
  EXPECT_EQ(r.monitorOn, 0);
  EXPECT_EQ(r.convergences, 0u);
  EXPECT_LT(r.accum, -40.0f);
  EXPECT_GT(r.accum, -42.0f);
}

// While the module moves (1.5 g), the monitor applies nothing.
TEST_F(LensController, OffsetEstimationWaitsWhileTheModuleMoves) {
  OffsetRun const r = RunOffsetEstimation(*this, 80.0, 0.35, 6.0, 200.0, 1.5f);
  EXPECT_EQ(r.convergences, 0u);
  EXPECT_FLOAT_EQ(r.accum, 0.0f);
  EXPECT_EQ(r.calActive, 1);
}

// ---- a temperature ramp in closed loop ----

namespace {

struct RampRun {
  double worstUm = 1e9;  // largest |lens - target| over the ramp and the second after it
  double endTemperature = 0;
  int convergedMs = -1;
  double residualUm = 0;  // the sensor's offset less the estimate, once estimated
};

// The model's magnet reading drifts 0.15 um a degree on top of a 5 um
// offset; the module memory carries the coil's resistance and, when
// `compensate`, the drift (in sensor counts a degree). The loop holds 150 um
// (the AD5844: 100 um, its mid-travel), scheme 2 estimates the offset at 25
// degrees, then the module warms from 25 to 55 degrees over 10 s.
template <typename Chip>
RampRun RunTemperatureRamp(fwtest::BoardTest& t, bool compensate) {
  static Chip chip;
  chip.sensorOffsetUm = 5.0, chip.sensorOffsetUmPerC = 0.15, chip.temperatureC = 25.0;
  ChipOnBus const onBus(chip);
  static RampRun r;
  static bool withDrift;
  r = RampRun{}, withDrift = compensate;
  EXPECT_TRUE(t.RunInTask(
      [] {
        CLensControllerVuno* lc;
        constexpr bool rohm = std::is_same_v<Chip, chips::ROHM64305Chip>;
        sApsCalData cal = rohm ? RohmCalibration(80.0f, float(0.5 / 0.35)) : Ad5844Calibration(80.0f, float(0.5 / 0.35));
        cal.coil_res = 10 * 256, cal.coil_init_temp = 25 * 256;
        cal.ApsInitialTemp_Delta = 25.0f;
        cal.beta_Delta = withDrift ? float(0.15 * chip.countsPerUm) : 0.0f;
        CLensCtrlDrv* d = rohm ? StartRohmChannel(&lc) : StartAd5844Channel(cal, &lc);
        d->APSCalibrationDataSet(&cal);
        lc->ChannelStart(0);
        double const target = rohm ? 150.0 : 100.0;
        lc->ApsPositionSet(0, i32(target * 256));
        lc->ApsRunModeSet(0, 1);
        KS_delay(0, 1200);  // a coil reading is in
        sMotionDataMeta m;
        std::memset(&m, 0, sizeof m);
        m.acceleration[2] = 1.0f;
        d->ApsMotionDataProcess(&m);
        lc->ApsOffsetCorrectionSchemeSet(0, 2);
        int ms = 0;
        for (; ms < 3000 && d->ApsOffsetCalActiveGet(); ++ms) KS_delay(0, 1);
        if (!d->ApsOffsetCalActiveGet()) r.convergedMs = ms;
        r.residualUm = chip.sensorOffsetUm + double(d->ApsOffsetAccumGet());
        double worst = 0;
        for (int k = 0; k <= 11000; ++k) {
          chip.temperatureC = 25.0 + 30.0 * std::min(k, 10000) / 10000.0;
          KS_delay(0, 1);
          worst = std::max(worst, std::fabs(chip.lens.Position() - target));
        }
        r.worstUm = worst;
        r.endTemperature = d->FilteredTemperatureGet();
        lc->ChannelStop(0, 100);
        lc->TearDown();
        delete lc;
      },
      {}, 20 * board::kSecond));
  chip.sensorOffsetUm = chip.sensorOffsetUmPerC = 0, chip.temperatureC = 25.0;
  std::printf(
      "%s, 25 to 55 degrees over 10 s, drift compensation %s: offset estimated in %d ms (residual offset "
      "%+.3f um), largest error %.3f um, filtered temperature at the end %.1f degrees\n",
      std::is_same_v<Chip, chips::ROHM64305Chip> ? "ROHM64305" : "AD5844", compensate ? "on" : "off", r.convergedMs,
      r.residualUm, r.worstUm, r.endTemperature);
  return r;
}

}  // namespace

TEST_F(LensController, TemperatureRampStaysWithinTwoMicrons) {
  RampRun const r = RunTemperatureRamp<chips::ROHM64305Chip>(*this, true);
  EXPECT_GT(r.convergedMs, 0);
  EXPECT_LT(r.worstUm, 2.0);
  EXPECT_NEAR(r.endTemperature, 55.0, 1.0);
}

TEST_F(LensController, TemperatureRampWithoutCompensationDrifts) {
  RampRun const r = RunTemperatureRamp<chips::ROHM64305Chip>(*this, false);
  EXPECT_GT(r.convergedMs, 0);
  EXPECT_GT(r.worstUm, 2.0);
}

// The AD5844, whose temperature comes in its packets: scheme 2 takes the
// 5 um offset out at 25 degrees, then the module memory's coefficient holds
// the lens within 2 um over the ramp (the tick's asynchronous reads carry
// the temperature too; taken from synchronous reads only, the correction
// stayed at its power-up value and moved the lens 8.4 um); without it the
// reading's drift moves the lens.
TEST_F(LensController, Ad5844TemperatureRampStaysWithinTwoMicrons) {
  RampRun const r = RunTemperatureRamp<chips::AD5844Chip>(*this, true);
  EXPECT_GT(r.convergedMs, 0);
  EXPECT_LT(r.worstUm, 2.0);
  EXPECT_NEAR(r.endTemperature, 55.0, 1.0);
}

TEST_F(LensController, Ad5844TemperatureRampWithoutCompensationDrifts) {
  RampRun const r = RunTemperatureRamp<chips::AD5844Chip>(*this, false);
  EXPECT_GT(r.convergedMs, 0);
  EXPECT_GT(r.worstUm, 2.0);
}

// The AD5844 model's thermal shutdown (its status bit, its sensors reading
// 0) in closed loop at 100 um: the next tick finds every sensor at zero with
// the chip reporting the shutdown and enters safe mode (backup, status bit
// 0x400); LC 66 after the chip cools recovers, restarting the loop on the
// neutral position, which it holds again.
TEST_F(LensController, Ad5844ThermalShutdownGivesSafeModeAndLc66Recovers) {
  static chips::AD5844Chip chip;
  ChipOnBus const onBus(chip);
  static u32 tsd[2], mode[2], status;
  static u8 safe[2];
  static double backUm, targetUm;
  ASSERT_TRUE(RunInTask(
      [] {
        CLensControllerVuno* lc;
        CLensCtrlDrv* d = StartAd5844Channel(Ad5844Calibration(80.0f, float(0.5 / 0.35)), &lc);
        lc->ChannelStart(0);
        lc->ApsPositionSet(0, 100 * 256);
        lc->ApsRunModeSet(0, 1);
        KS_delay(0, 200);
        chip.ThermalShutdown(true);
        KS_delay(0, 10);
        tsd[0] = d->TsdCountGet(), safe[0] = d->InSafeModeGet(), mode[0] = d->ApsModeGet();
        status = d->ApsStatusGet();
        chip.ThermalShutdown(false);
        lc->Recover(0);
        KS_delay(0, 300);
        tsd[1] = d->TsdCountGet(), safe[1] = d->InSafeModeGet(), mode[1] = d->ApsModeGet();
        targetUm = d->ApsTargetGet() / 256.0;
        backUm = chip.lens.Position() - targetUm;
        lc->ChannelStop(0, 100);
        lc->TearDown();
        delete lc;
      },
      {}, 5 * board::kSecond));
  std::printf("AD5844 thermal shutdown: tsd %u, safe %d, mode %u, status %#x; after LC 66: tsd %u, safe %d, "
              "mode %u, target %.2f um, error %+.3f um\n",
              tsd[0], safe[0], mode[0], status, tsd[1], safe[1], mode[1], targetUm, backUm);
  EXPECT_EQ(tsd[0], 1u);
  EXPECT_EQ(safe[0], 1);
  EXPECT_NE(status & 0x400u, 0u);
  EXPECT_TRUE(Has("All sensors zero"));
  EXPECT_EQ(tsd[1], 0u);
  EXPECT_EQ(safe[1], 0);
  EXPECT_EQ(mode[1], 1u);
  EXPECT_NEAR(backUm, 0.0, 1.0);
}

// The focal length the stabiliser reads follows the lens temperature lens
// control hands the AD5844 each tick (its 1 Hz filtered value): 4 mm at
// 25 degrees, 1.07 um a degree above it; a module memory without a nominal
// focal length gives none (0), not the temperature term alone.
TEST_F(LensController, Ad5844FocalLengthFollowsTheTickTemperature) {
  static chips::AD5844Chip chip;
  ChipOnBus const onBus(chip);
  static double efl[3];
  ASSERT_TRUE(RunInTask(
      [] {
        CLensControllerVuno* lc;
        CAutoFocusAD5844* af;
        sApsCalData cal = Ad5844Calibration(80.0f, float(0.5 / 0.35));
        cal.EFL = 4 * 65536, cal.EFL_Temp_Delta = 25.0f, cal.EFL_Model_Temp_COE = 1.07f;
        CLensCtrlDrv* d = StartAd5844Channel(cal, &lc, &af);
        (void)d;
        lc->ChannelStart(0);
        lc->ApsPositionSet(0, 100 * 256);
        lc->ApsRunModeSet(0, 1);
        chip.temperatureC = 25.0;
        KS_delay(0, 1000);
        efl[0] = af->ApsGetEFL() / 65536.0;
        chip.temperatureC = 45.0;
        KS_delay(0, 1500);
        efl[1] = af->ApsGetEFL() / 65536.0;
        cal.EFL = 0;
        af->APSCalibrationDataSet(&cal);
        efl[2] = af->ApsGetEFL();
        lc->ChannelStop(0, 100);
        lc->TearDown();
        delete lc;
      },
      {}, 5 * board::kSecond));
  chip.temperatureC = 25.0;
  std::printf("AD5844 focal length: %.5f mm at 25 degrees, %.5f mm at 45 degrees, %.0f without a nominal one\n",
              efl[0], efl[1], efl[2]);
  EXPECT_NEAR(efl[0], 4.0, 0.0005);
  EXPECT_NEAR(efl[1], 4.0 + 20 * 1.07e-3, 0.001);
  EXPECT_EQ(efl[2], 0.0);
}

// ---- field end-stop calibration ----

namespace {

// The camera module's sensor as the field calibration reads it: a project
// whose actuator takes unsigned codes, a module serial and a temperature.
class FieldSensor : public TestSensor {
 public:
  FieldSensor() : TestSensor(nullptr, 0x10, nullptr, 0) {}
  u32 GetProjectID() override { return 14; }
  float SensorTemperatureReadGet() override { return 31.5f; }
  // A module with gel damping on its focus actuator says so in its
  // stabilisation calibration record; the others give none.
  int OisCalDataGet(void* out) override {
    if (!focusGel) return 1;
    std::memset(out, 0, sizeof(sOisCalData));
    static_cast<sOisCalData*>(out)->autofocusDampingGel = 1;
    return 0;
  }
  bool focusGel = false;
  int InfoGet(sCImageSensorInfo* info) override {
    std::memset(info, 0, sizeof *info);
    std::strncpy(info->module.moduleSerialNumString, serial, sizeof info->module.moduleSerialNumString);
    return 0;
  }
  char serial[18] = "FM0451207A9";
};

// What a calibration command's run reports besides its record: its status,
// the status of the record handed back, the status after a device that
// moved, how long it took, the control ticks meanwhile and the mode left.
struct CalRun {
  int rc = -9, rcMoved = -9, rcSet = -9;
  double elapsedMs = 0;
  u64 ticksDuring = 99;
  u32 modeAfter = 0;
};

// Inside a task: runs `calibrate` on the channel of `d`, timed.
template <typename F>
void TimeCalibration(CLensCtrlDrv* d, CalRun& r, F&& calibrate) {
  u64 const t0 = board::Now(), ticks0 = d->ApsTicksGet();
  r.rc = calibrate();
  r.ticksDuring = d->ApsTicksGet() - ticks0;
  r.elapsedMs = double(board::Now() - t0) / 1e6;
  r.modeAfter = d->ApsModeGet();
}

// Inside a task: runs `calibrate` again once the motion service has seen
// the device move (`g` on acceleration axis `axis`).
template <typename F>
void CalibrateAfterAMove(CalRun& r, int axis, float g, F&& calibrate) {
  auto* motion = new CMotionService("Servicesmotion", nullptr, 64, 4);
  sMotionDataMeta m{};
  m.layout = kMotionKindComplete;
  m.acceleration[axis] = g;
  motion->AddMotionData(&m);
  r.rcMoved = calibrate();
  delete motion;
}

// What every calibration run shows: the module's serial in its record, a
// run of minMs to maxMs with no control tick meanwhile, raw mode left, its
// record taken back, and after a device that moved the motion bit alone,
// nothing measured.
template <typename Record>
void ExpectCalRun(CalRun const& r, Record const& rec, Record const& moved, double minMs, double maxMs) {
  EXPECT_STREQ(rec.serial, "FM0451207A9");
  EXPECT_GE(r.elapsedMs, minMs);
  EXPECT_LE(r.elapsedMs, maxMs);
  EXPECT_LE(r.ticksDuring, 1u);
  EXPECT_EQ(r.modeAfter, 2u);
  EXPECT_EQ(r.rcSet, 0);
  Record empty{};
  empty.status = kLCPlantCalMotion;
  EXPECT_EQ(r.rcMoved, 0);
  EXPECT_EQ(std::memcmp(&moved, &empty, sizeof empty), 0);
}

// Inside a task: stops channel 0 and takes the controller and the sensor down.
void StopChannel(CLensControllerVuno* lc, CImageSensor* sensor) {
  lc->ChannelStop(0, 100);
  lc->TearDown();
  delete lc;
  delete sensor;
}

// The model stage's geometry as the stabiliser calibrations take it.
template <typename Chip>
void ModelStage(Chip& chip, double const (&micronsToB)[2] = {2165, 2180}) {
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  chip.ois.micronsToB[0] = micronsToB[0], chip.ois.micronsToB[1] = micronsToB[1];
}

// The stabiliser's calibration with the Hall signs the model stage has.
sOisCalData ModelStageCalibration() {
  sOisCalData ois = fwtest::StabiliserCalibration();
  ois.signHx[0] = ois.signHx[1] = 1;
  return ois;
}

// Inside a task: StartAd5844Channel with `ois` given to the stabiliser and
// channel 0 started and left 50 ms.
template <typename A = CAutoFocusAD5844>
CLensCtrlDrv* StartAd5844Stage(sApsCalData const& cal, sOisCalData const& ois, CLensControllerVuno** lc,
                               CImageSensor* sensor) {
  A* af;
  CLensCtrlDrv* d = StartAd5844Channel<A>(cal, lc, &af, sensor);
  af->OisCalibrationDataSet(&ois);
  (*lc)->ChannelStart(0);
  KS_delay(0, 50);
  return d;
}

struct FieldRun {
  sLCApsFieldCalibration first{}, second{};
  int rc = -9;
  i32 storedAfterRefusal = -1, storedAfterTaking = -1;
  double elapsedMs = 0, lensUm = 0, sensedBeforeUm = 0, sensedAfterUm = 0;
  u64 ticksDuring = 99;
  u32 modeAfter = 0;
};

// The lens meets its infinity stop below code 614 (a module whose spring
// holds the lens there at 30 % drive); the sensors read it `offsetUm` high.
// LC 39 sweeps from mid-scale onto the stop; the host hands the record back
// for another module (refused), with unusable means (refused), and for this
// one (taken), and a second run then continues the regression.
FieldRun RunFieldCalibration(fwtest::BoardTest& t, double offsetUm) {
  static chips::ROHM64305Chip chip;
  chip.lens.liftOff = 0.3, chip.sensorOffsetUm = offsetUm;
  ChipOnBus const onBus(chip);
  static FieldRun r;
  r = FieldRun{};
  EXPECT_TRUE(t.RunInTask([] {
    CLensControllerVuno* lc;
    auto* sensor = new FieldSensor;
    CLensCtrlDrv* d = StartRohmChannel<CAutoFocusROHM64305>(&lc, nullptr, true, sensor);
    sApsCalData cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    cal.endstop_MI_Delta = -1200.0f;  // the stop's reading: 150 um below mid-travel at 8 counts a micron
    cal.vcmSag = 8.0f;
    d->APSCalibrationDataSet(&cal);
    lc->ChannelStart(0);
    lc->ApsRunModeSet(0, 2);
    lc->ApsActuatorSet(0, 1024);
    KS_delay(0, 100);
    r.sensedBeforeUm = d->ApsSensedPositionGet() / 256.0 - chip.lens.Position();
    u64 const t0 = board::Now(), ticks0 = d->ApsTicksGet();
    r.rc = lc->ApsFieldCalibration(0, &r.first);
    r.ticksDuring = d->ApsTicksGet() - ticks0;
    r.elapsedMs = double(board::Now() - t0) / 1e6;
    KS_delay(0, 50);
    r.modeAfter = d->ApsModeGet();
    r.lensUm = chip.lens.Position();
    r.sensedAfterUm = d->ApsSensedPositionGet() / 256.0 - r.lensUm;
    sLCApsFieldCalibration other = r.first;
    other.serial[0] = 'X';
    lc->ApsFieldCalibrationSet(0, &other);
    sLCApsFieldCalibration broken = r.first;
    broken.b[1] = NAN;
    lc->ApsFieldCalibrationSet(0, &broken);
    r.storedAfterRefusal = d->ApsFieldCalibrationGet().count;
    lc->ApsFieldCalibrationSet(0, &r.first);
    r.storedAfterTaking = d->ApsFieldCalibrationGet().count;
    lc->ApsFieldCalibration(0, &r.second);
    StopChannel(lc, sensor);
  }, {}, 5 * board::kSecond));
  sLCApsFieldCalibration const& f = r.first;
  std::printf(
      "field calibration (sensor %+.1f um): edge at code %d (W %d, E %d), stop %.3f um with the old offsets, "
      "%.3f um with the new; %.0f ms, %llu ticks meanwhile; sensed minus true %+.3f um before, %+.3f um after\n",
      offsetUm, f.code, f.rawW, f.rawE, f.zOldOffsets / 256.0, f.zNewOffsets / 256.0, r.elapsedMs,
      (unsigned long long)r.ticksDuring, r.sensedBeforeUm, r.sensedAfterUm);
  return r;
}

// The sweep's edge is where the lens came to rest on the stop; the edge's
// raw values become the new reference, so the stop reads where the module
// calibration puts it and the sensed position follows the lens again. Only
// the module's own, sound record is kept; the next run goes on from it.
void ExpectFieldCalibration(FieldRun const& r, double offsetUm) {
  sLCApsFieldCalibration const& f = r.first;
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(f.version, 2);
  EXPECT_LE(f.code, 614);  // on the stop, at most 14 samples past it
  EXPECT_GE(f.code, 614 - 14 * 5);
  double const rawAtStop = (offsetUm - 150.0) * 8.0;
  EXPECT_NEAR(f.rawW, rawAtStop, 8.0);
  EXPECT_NEAR(f.rawE, -rawAtStop, 8.0);
  EXPECT_NEAR(f.zOldOffsets / 256.0, offsetUm, 1.0);
  EXPECT_NEAR(f.zNewOffsets / 256.0, 0.0, 1.0);
  // No host recalibration was given: none is put back, the edge reads as
  // with the old offsets.
  EXPECT_EQ(f.zHostRecalibration, f.zOldOffsets);
  EXPECT_NEAR(f.commonMode, 0.0f, 4.0f);
  EXPECT_EQ(f.flags, 0u);
  EXPECT_EQ(f.temperature, 31 * 256 + 128);
  EXPECT_STREQ(f.serial, "FM0451207A9");
  // The running means start from the module's two virtual runs.
  EXPECT_EQ(f.count, 3);
  EXPECT_FLOAT_EQ(f.m[0], 1.0f);
  // The waits of the sweep (10 + 50 + 199 x 5 + 50 ms), nothing ticked.
  EXPECT_GE(r.elapsedMs, 1105.0);
  EXPECT_LE(r.elapsedMs, 1200.0);
  EXPECT_LE(r.ticksDuring, 1u);  // at most the tick already due when the command went
  EXPECT_EQ(r.modeAfter, 2u);
  EXPECT_NEAR(r.sensedBeforeUm, offsetUm, 1.0);
  EXPECT_NEAR(r.sensedAfterUm, 0.0, 1.0);
  EXPECT_EQ(r.storedAfterRefusal, 0);
  EXPECT_EQ(r.storedAfterTaking, 3);
  EXPECT_EQ(r.second.count, 4);
  EXPECT_NEAR(r.second.zNewOffsets / 256.0, 0.0, 1.0);
}

}  // namespace

TEST_F(LensController, FieldCalibrationTakesTheSensorOffsetAtTheStop) {
  ExpectFieldCalibration(RunFieldCalibration(*this, 6.0), 6.0);
  EXPECT_TRUE(Has("another module"));
  EXPECT_TRUE(Has("unusable running means"));
}

TEST_F(LensController, FieldCalibrationWithTheOffsetTheOtherWay) {
  ExpectFieldCalibration(RunFieldCalibration(*this, -9.0), -9.0);
}

// The host's object distance, focus offset, raw offsets and clamping mode on
// the ROHM64305 channel, a 4 mm lens whose module memory has a chart at 1 m
// sharp 150 um out. In run mode 3 the loop takes its target from the
// distance (in cm) every tick, the lens landing where the thin lens puts the
// image, and the tick reads the distance back from the sensed position.
// Distances under 1.0 have no reciprocal and are refused, the target kept.
// A focus offset of 10 um moves the lens 10 um in for the same object.
TEST_F(LensController, ObjectDistanceOffsetsAndClampingReachTheActuator) {
  static i32 farWords[2], nearWords[2];
  static double farUm, nearUm, offsetUm;
  static int rcSmall, rcNegative, rcOffset, rcClamp, rcRaw;
  static i32 targetBefore, targetAfter;
  static u32 clampMode, clampModeOff;
  static i32 top, bottom;
  WithRohmChannel(*this, [](CLensControllerVuno* lc, CLensCtrlDrv* d, LiveOffsetRohm* af) {
    sApsCalData cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    cal.EFL = 4 * 65536;
    cal.pflFitDistance[0] = 1000.0f, cal.pflFitZ[0] = 150.0f;
    d->APSCalibrationDataSet(&cal);
    af->APSGetFocusOffset(nullptr);
    lc->ApsRunModeSet(0, 3);
    lc->ApsDistanceSet(0, 2000 * 256);
    KS_delay(0, 200);
    lc->ApsDistanceGet(0, farWords);
    farUm = rohmChip->lens.Position();
    lc->ApsDistanceSet(0, 100 * 256);
    KS_delay(0, 200);
    lc->ApsDistanceGet(0, nearWords);
    nearUm = rohmChip->lens.Position();
    targetBefore = d->ApsTargetGet();
    rcSmall = lc->ApsDistanceSet(0, 255);
    rcNegative = lc->ApsDistanceSet(0, -25600);
    KS_delay(0, 5);
    targetAfter = d->ApsTargetGet();
    rcOffset = lc->ApsFocusOffsetOverwrite(0, 10 * 256, false);
    KS_delay(0, 200);
    offsetUm = rohmChip->lens.Position();
    rcRaw = lc->ApsRawOffset(0, -1152, 1152, 25 * 256, 0, 0, 0, 0);
    rcClamp = lc->APSClampingModeSet(0, 2);
    lc->APSClampingModeGet(0, &clampMode);
    top = af->APSTopEndStopGet(), bottom = af->APSBottomEndStopGet();
    lc->APSClampingModeSet(0, 0);
    lc->APSClampingModeGet(0, &clampModeOff);
  });
  std::printf("object at 20 m: lens %.2f um, read back %.1f cm; at 1 m: lens %.2f um, read back %.1f cm; "
              "a 10 um focus offset: lens %.2f um\n",
              farUm, farWords[0] / 256.0, nearUm, nearWords[0] / 256.0, offsetUm);
  // Image distances 1 / (1/4 - 1/20000) and 1 / (1/4 - 1/1000) mm less the
  // module's offset (4016.06 - 150 um).
  EXPECT_NEAR(farUm, 4000.80 - 3866.06, 0.5);
  EXPECT_NEAR(nearUm, 150.0, 0.5);
  EXPECT_NEAR(nearWords[0] / 256.0, 100.0, 2.0);
  EXPECT_GT(farWords[0] / 256.0, 1000.0);
  EXPECT_NEAR(nearWords[1] / 65536.0, 4.016, 0.002);  // the optical focus position, mm
  EXPECT_NE(rcSmall, 0);
  EXPECT_NE(rcNegative, 0);
  EXPECT_EQ(targetAfter, targetBefore);
  EXPECT_EQ(rcOffset, 0);
  EXPECT_NEAR(offsetUm, nearUm - 10.0, 0.5);
  EXPECT_EQ(rcRaw, 0);
  EXPECT_EQ(rcClamp, 0);
  EXPECT_EQ(clampMode, 2u);
  EXPECT_EQ(top, 120320);  // mode 2 resets the learned window
  EXPECT_EQ(bottom, -28160);
  EXPECT_EQ(clampModeOff, 0u);
}

// ---- the host properties of the lens driver ----

namespace {

// A module sensor that wants its focus moves synchronised to frames.
class SyncSensor : public TestSensor {
 public:
  SyncSensor() : TestSensor(nullptr, 0x10, nullptr, 0) {}
  u32 FocusSyncRequestGet() override { return 1; }
};

}  // namespace

// The property command on the AD5844 (focus sensing, a hardware inner loop
// and the stabiliser in one chip) with a sensor that wants frame-synchronised
// focus: each written property reaches its effect, the reads give the values
// back, and both controller selections are refused while the channel streams.
TEST_F(LensController, PropertiesReachTheFocusLoopAndTheStabiliser) {
  static chips::AD5844Chip chip;
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  ChipOnBus const onBus(chip);
  struct Seen {
    u32 apsController = 0, oisController = 0, arch = 0, afSync = 0;
    i32 offset = 0, offsetHuge = 0;
    int ilArmed = 0, ilClosed = 0, oisIlArmed = 0;
    float ilGain = 0;
    u32 apsWhileStarted = 0, oisWhileStarted = 0;
    u32 toBackupPlain = 0, toBackupModelOpenLoop = 0, modelOpenLoop = 0;
    u32 autoIgnored = 0, autoResolved = 0, autoRequested = 0, autoRead = 0, autoAfterBad = 0;
  };
  static Seen s;
  s = Seen{};
  EXPECT_TRUE(RunInTask([] {
    sApsCalData cal = Ad5844Calibration(80.0f, float(0.5 / 0.35));
    cal.controllerVersionIL = 17;
    cal.controllerVersionZEMBA = 19;  // the model-based open-loop law
    CLensControllerVuno* lc;
    CAutoFocusAD5844* af;
    CLensCtrlDrv* d = StartAd5844Channel(cal, &lc, &af, new SyncSensor);
    CApsModelDrv* model = d->ApsModelGet();

    // Stopped: the controllers, the architecture, the offset, the flags.
    lc->PropertyWrite(0, 1360, 1);
    lc->PropertyWrite(0, 1371, 10);
    s.apsController = model->SelectedControllerVer();
    lc->PropertyWrite(0, 1323, 3);
    s.oisController = d->OisModelGet()->SelectedControllerVer();
    lc->PropertyWrite(0, 1386, 3);
    s.arch = model->ControlArchGet();
    lc->PropertyWrite(0, 1390, 1234);
    s.offset = af->ManualOpticalOffsetGet();
    lc->PropertyWrite(0, 1390, 0xFFFFFFFFu);  // beyond a signed word: saturated
    s.offsetHuge = af->ManualOpticalOffsetGet();
    lc->PropertyWrite(0, 1476, 1);
    lc->PropertyRead(0, 1476, &s.afSync);
    lc->PropertyWrite(0, 1366, 1);
    lc->PropertyWrite(0, 1378, 1);
    lc->PropertyWrite(0, 1322, 1);
    s.oisIlArmed = d->OisInnerLoopStateGet();
    lc->PropertyWrite(0, 1389, 5 * 256);  // the inner loop's gain override, Q8
    lc->PropertyWrite(0, 1370, 1);
    s.ilArmed = d->ApsInnerLoopStateGet();
    lc->PropertyWrite(0, 1364, 1);  // a run-mode change: the factory sync's move

    // Streaming: the armed inner loop closes on the override's gain; the
    // controllers stay.
    lc->ChannelStart(0);
    lc->ApsPositionSet(0, 50 * 256);
    KS_delay(0, 120);
    s.ilClosed = d->ApsInnerLoopStateGet();
    s.ilGain = d->ApsInnerLoopGainGet();
    lc->PropertyWrite(0, 1371, 10);
    s.apsWhileStarted = model->SelectedControllerVer();
    lc->PropertyWrite(0, 1323, 7);
    s.oisWhileStarted = d->OisModelGet()->SelectedControllerVer();
    lc->ChannelStop(0, 100);

    // Into the backup: its own law only with the model's open loop, which
    // the calibration's open-loop law makes available and 1375 turns off.
    s.modelOpenLoop = d->ApsModelOpenLoopGet();
    lc->PropertyWrite(0, 1375, 0);
    lc->PropertyWrite(0, 1364, 6);
    s.toBackupPlain = model->SelectedControllerVer();
    lc->PropertyWrite(0, 1364, 1);
    lc->PropertyWrite(0, 1375, 1);
    lc->PropertyWrite(0, 1364, 6);
    s.toBackupModelOpenLoop = model->SelectedControllerVer();
    // The calibrations' and the monitor's lines.
    lc->PropertyWrite(0, 1364, 1);
    d->APSDoModeSwitch(true);
    d->ApsOffsetToApplySet(2.0f);
    d->APSEstimateOffset(1);
    // 1365 re-resolves only an automatic request.
    lc->PropertyWrite(0, 1364, 1);
    lc->PropertyWrite(0, 1365, 6);
    lc->ApsRunModeInUseGet(0, &s.autoIgnored);
    lc->PropertyWrite(0, 1364, 8);
    lc->PropertyWrite(0, 1365, 6);
    lc->ApsRunModeInUseGet(0, &s.autoResolved);
    lc->PropertyRead(0, 1364, &s.autoRequested);
    lc->PropertyRead(0, 1365, &s.autoRead);
    lc->PropertyWrite(0, 1365, 12);
    lc->ApsRunModeInUseGet(0, &s.autoAfterBad);
    lc->TearDown();
    delete lc;
  }, {}, 3 * board::kSecond));
  std::string const log = TerminalText();
  struct Case {
    char const* what;
    double got, want;
  } const cases[] = {
      {"1371 the focus law", double(s.apsController), 10},
      {"1323 the stabiliser's law", double(s.oisController), 3},
      {"1386 the control architecture", double(s.arch), 3},
      {"1390 the optical offset", double(s.offset), 1234},
      {"1390 a value beyond a signed word", double(s.offsetHuge), 2147483647.0},
      {"1476 read back", double(s.afSync), 1},
      {"1370 the inner loop armed", double(s.ilArmed), CLensCtrlDrv::kIlStoppedEnable},
      {"1370 the inner loop closed", double(s.ilClosed), CLensCtrlDrv::kIlRunningClosed},
      {"1389 the gain it closed on", double(s.ilGain), 5.0},
      {"1371 refused while streaming", double(s.apsWhileStarted), 17},
      {"1323 refused while streaming", double(s.oisWhileStarted), 3},
      {"the calibration's open-loop law", double(s.modelOpenLoop), 1},
      {"1364 backup without the model's open loop", double(s.toBackupPlain), 17},
      {"1375 backup with the model's open loop", double(s.toBackupModelOpenLoop), 19},
      {"1365 with a request that is not automatic", double(s.autoIgnored), 1},
      {"1365 with the automatic request", double(s.autoResolved), 6},
      {"1365 the request stays", double(s.autoRequested), 8},
      {"1365 read: the mode in force", double(s.autoRead), 6},
      {"1365 a mode out of range", double(s.autoAfterBad), 6},
      {"refusals logged", double(Occurrences(log, "CmdPropertyWrite: controller set fail while streaming")), 2},
      {"1360 prints the model", double(Occurrences(log, "controller [z]:")), 1},
      {"1366 the fall-back's line", double(Occurrences(log, "ch 0 aps mode switched to 6")), 1},
      {"1378 the estimator's line", double(Occurrences(log, "ch 0 SM2: Offset applied 2.000000")), 1},
      {"1476 the move of the first mode change",
       double(Occurrences(log, "ch 0 af sync enabled for factory. APS runmode set from 0 -> 1")), 1},
      {"1322 the stabiliser's inner loop armed", double(s.oisIlArmed), CLensCtrlDrv::kIlStoppedEnable},
  };
  for (Case const& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  if (HasFailure()) std::printf("%s", log.c_str());
}

// ---- focus plant identification ----

namespace {

struct PlantRun : CalRun {
  sLCAfIdentCalibration rec{}, noGain{}, moved{};
  int rcNoGain = -9;
  u16 codeAfter = 0;
  double heldErrUm = -1;  // closed loop after the calibration: |error| 60 ms after a 100 um target
};

// LC 51 on the ROHM64305 channel of an unsigned-code project (rest code
// 1024): the model lens (naturalHz, damping) is what the step and the sine
// identify, against the module's nominal 80 Hz and Q 1.43. An actuator
// whose module gives no coil sensitivity (gain 0), and a device that moved
// before the measurement, are run after. The module's nominal figures are
// 80 Hz and Q 1.43 unless given; after the runs the loop is closed again
// (mode 1) on a 100 um target.
PlantRun RunPlantCalibration(fwtest::BoardTest& t, double naturalHz, double damping, bool focusGel = false,
                             float nominalF0 = 80.0f, float nominalQ = float(0.5 / 0.35)) {
  static chips::ROHM64305Chip chip;
  chip.lens.naturalHz = naturalHz, chip.lens.damping = damping;
  ChipOnBus const onBus(chip);
  static PlantRun r;
  static bool gel;
  static float f0, q;
  r = PlantRun{}, gel = focusGel, f0 = nominalF0, q = nominalQ;
  EXPECT_TRUE(t.RunInTask([] {
    CLensControllerVuno* lc;
    auto* sensor = new FieldSensor;
    sensor->focusGel = gel;
    sApsCalData const cal = RohmCalibration(f0, q);
    CLensCtrlDrv* d = StartCalibratedRohmChannel(&lc, cal, sensor);
    KS_delay(0, 50);
    TimeCalibration(d, r, [&] { return lc->AfIdentCalibration(0, &r.rec); });
    r.codeAfter = chip.Code();
    r.rcSet = lc->AfIdentCalibrationSet(0, &r.rec);
    sApsCalData none = cal;
    none.vcmSensitivityHP = 0.0f;
    d->APSCalibrationDataSet(&none);
    r.rcNoGain = lc->AfIdentCalibration(0, &r.noGain);
    d->APSCalibrationDataSet(&cal);
    CalibrateAfterAMove(r, 1, 1.3f, [&] { return lc->AfIdentCalibration(0, &r.moved); });
    lc->ApsRunModeSet(0, 1);
    lc->ApsPositionSet(0, 100 * 256);
    KS_delay(0, 60);
    r.heldErrUm = std::fabs(chip.lens.Position() - 100.0);
    StopChannel(lc, sensor);
  }, {}, 10 * board::kSecond));
  std::printf("plant %.0f Hz, Q %.2f: identified f0 %.2f Hz, Q %.2f, gain ratio %.3f (status 0x%x); "
              "%.0f ms, %llu ticks meanwhile\n",
              naturalHz, 0.5 / damping, r.rec.f0 / 256.0, r.rec.q / 256.0, r.rec.gainRatio / 256.0,
              (unsigned)r.rec.status, r.elapsedMs, (unsigned long long)r.ticksDuring);
  return r;
}

// The model's resonance, quality and gain per code (300 um over 2047 codes,
// as the actuator assumes, raised by the plant's response at 10 Hz); the
// figures against the nominal module set the bits only beyond their
// bounds; the run takes its samples and waits with no control tick
// meanwhile and leaves raw mode at the rest code.
void ExpectPlantCalibration(PlantRun const& r, double hz, double damping, u32 status) {
  double const q = 0.5 / damping, w = 10.0 / hz;
  double const response = 1.0 / std::sqrt((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
  EXPECT_EQ(r.rc, 0);
  EXPECT_NEAR(r.rec.f0 / 256.0, hz, 0.05 * hz);
  EXPECT_NEAR(r.rec.q / 256.0, q, 0.15 * q);
  EXPECT_NEAR(r.rec.gainRatio / 256.0, response, 0.1);
  EXPECT_FLOAT_EQ(r.rec.f0Delta, 80.0f * 256 - r.rec.f0);
  EXPECT_NEAR(r.rec.qDelta, float(0.5 / 0.35) * 256 - r.rec.q, 1e-2);
  EXPECT_EQ(r.rec.status, status);
  EXPECT_EQ(r.rec.gel, 0u);
  // 10 ms of temperature, 1000 samples and the 10 ms restore.
  ExpectCalRun(r, r.rec, r.moved, 1020.0, 1100.0);
  EXPECT_EQ(r.codeAfter, 1024u);
  // No gain from the actuator: its own bit, no infinite field.
  EXPECT_EQ(r.rcNoGain, 0);
  EXPECT_EQ(r.noGain.gainRatio, 0.0f);
  EXPECT_EQ(r.noGain.status & kLCPlantCalGainUnknown, kLCPlantCalGainUnknown);
}

}  // namespace

TEST_F(LensController, FocusPlantIdentificationFindsTheModelsResonance) {
  ExpectPlantCalibration(RunPlantCalibration(*this, 80.0, 0.35), 80.0, 0.35, 0u);
}

TEST_F(LensController, FocusPlantIdentificationOfAnOffNominalModule) {
  ExpectPlantCalibration(RunPlantCalibration(*this, 65.0, 0.25), 65.0, 0.25, kLCPlantCalF0Off);
}

// A module whose calibration says its focus actuator has gel damping: the
// record carries the gel flag and the fit's four parameters (finite, not the
// failure's 9999), the resonance refined about the nominal 80 Hz; a device
// that moved still aborts with only the motion bit.
TEST_F(LensController, FocusPlantIdentificationAddsTheGelFitForAGelDampedModule) {
  PlantRun const r = RunPlantCalibration(*this, 80.0, 0.35, true);
  std::printf("gel fit: %g %g %g %g (offsets 32, 36, 24, 28)\n", r.rec.gel0, r.rec.gel1, r.rec.gel2, r.rec.gel3);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.rec.gel, 1u);
  for (float v : {r.rec.gel0, r.rec.gel1, r.rec.gel2, r.rec.gel3}) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_NE(v, 9999.0f);
  }
  EXPECT_NEAR(r.rec.f0 / 256.0, 80.0, 4.0);
  EXPECT_NEAR(r.rec.q / 256.0, 0.5 / 0.35, 0.15 * 0.5 / 0.35);
  EXPECT_EQ(r.rec.status, 0u);
  EXPECT_EQ(r.moved.status, kLCPlantCalMotion);
}

// A gel-damped module whose nominal figures leave nothing to fit against
// (a Q of 0.45 at or below the fit's 0.5, or no resonance at all): the gel
// flag stays 1 and all four gel fields read 9999; the rest of the record is
// measured as without gel (the refinement about the nominal resonance when
// there is one, the off-nominal bits from the nominal figures), the run
// takes its usual time and restores the actuator, and the loop closes again
// afterwards.
struct GelFailureCase {
  char const* what;
  float nominalF0, nominalQ;
  u32 status;
};
GelFailureCase const kGelFailureCases[] = {
    {"nominal_Q_0_45", 80.0f, 0.45f, 0u},
    {"no_nominal_resonance", 0.0f, float(0.5 / 0.35), kLCPlantCalF0Off},
};
void PrintTo(GelFailureCase const& c, std::ostream* os) { *os << c.what; }
class LensControllerGelFailure : public fwtest::BoardTest, public ::testing::WithParamInterface<GelFailureCase> {};

TEST_P(LensControllerGelFailure, WritesTheGelFailureAndCarriesOn) {
  GelFailureCase const c = GetParam();
  PlantRun const r = RunPlantCalibration(*this, 80.0, 0.35, true, c.nominalF0, c.nominalQ);
  std::printf("%s: gel %u, fields %g %g %g %g; closed loop after: error %.3f um 60 ms after the target\n", c.what,
              (unsigned)r.rec.gel, r.rec.gel0, r.rec.gel1, r.rec.gel2, r.rec.gel3, r.heldErrUm);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.rec.gel, 1u);
  for (float v : {r.rec.gel0, r.rec.gel1, r.rec.gel2, r.rec.gel3}) EXPECT_EQ(v, 9999.0f);
  EXPECT_NEAR(r.rec.f0 / 256.0, 80.0, 4.0);
  EXPECT_NEAR(r.rec.q / 256.0, 0.5 / 0.35, 0.15 * 0.5 / 0.35);
  EXPECT_FLOAT_EQ(r.rec.f0Delta, c.nominalF0 * 256 - r.rec.f0);
  EXPECT_EQ(r.rec.status, c.status);
  ExpectCalRun(r, r.rec, r.moved, 1020.0, 1100.0);
  EXPECT_EQ(r.codeAfter, 1024u);
  EXPECT_LT(r.heldErrUm, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Modules, LensControllerGelFailure, ::testing::ValuesIn(kGelFailureCases),
                         [](auto const& info) { return std::string(info.param.what); });

// ---- stabiliser plant identification ----

namespace {

struct SphereRun : CalRun {
  sLCSphIdentCalibration rec{}, moved{};
  int16_t driveAfter[2] = {1, 1};
};

// LC 49 on the AD5844 channel (focus and stabiliser in one chip), the
// stabiliser's open stage modelled per axis (hz, damping) against the
// module's nominal 120 Hz and Q 1 on both; then again after a device that
// moved.
SphereRun RunSpherePlantCalibration(fwtest::BoardTest& t, double const (&hz)[2], double const (&damping)[2]) {
  static chips::AD5844Chip chip;
  ModelStage(chip);
  chip.oisX.naturalHz = hz[0], chip.oisX.damping = damping[0];
  chip.oisY.naturalHz = hz[1], chip.oisY.damping = damping[1];
  ChipOnBus const onBus(chip);
  static SphereRun r;
  r = SphereRun{};
  EXPECT_TRUE(t.RunInTask([] {
    CLensControllerVuno* lc;
    auto* sensor = new FieldSensor;
    CLensCtrlDrv* d =
        StartAd5844Stage(Ad5844Calibration(80.0f, float(0.5 / 0.35)), ModelStageCalibration(), &lc, sensor);
    TimeCalibration(d, r, [&] { return lc->SphIdentCalibration(0, &r.rec); });
    r.driveAfter[0] = chip.oisDrive[0], r.driveAfter[1] = chip.oisDrive[1];
    r.rcSet = lc->SphIdentCalibrationSet(0, &r.rec);
    CalibrateAfterAMove(r, 2, -1.25f, [&] { return lc->SphIdentCalibration(0, &r.moved); });
    StopChannel(lc, sensor);
  }, {}, 10 * board::kSecond));
  std::printf("stage X %.0f Hz Q %.2f, Y %.0f Hz Q %.2f: identified X %.2f Hz Q %.2f gain %.3f, "
              "Y %.2f Hz Q %.2f gain %.3f (status 0x%x); %.0f ms, %llu ticks meanwhile\n",
              hz[0], 0.5 / damping[0], hz[1], 0.5 / damping[1], r.rec.f0X / 256.0, r.rec.qX / 256.0,
              r.rec.gainX / 256.0, r.rec.f0Y / 256.0, r.rec.qY / 256.0, r.rec.gainY / 256.0,
              (unsigned)r.rec.status, r.elapsedMs, (unsigned long long)r.ticksDuring);
  return r;
}

// Each axis's resonance, quality and gain (the stage's response at 10 Hz)
// are the model's; the differences are against the nominal 120 Hz and Q 1;
// the run blocks the tick and leaves the stage's raw drive at 0 in raw mode.
void ExpectSpherePlant(SphereRun const& r, double const (&hz)[2], double const (&damping)[2], u32 status) {
  float const f0[2] = {r.rec.f0X, r.rec.f0Y}, q[2] = {r.rec.qX, r.rec.qY}, gain[2] = {r.rec.gainX, r.rec.gainY};
  float const df0[2] = {r.rec.f0DeltaX, r.rec.f0DeltaY}, dq[2] = {r.rec.qDeltaX, r.rec.qDeltaY};
  EXPECT_EQ(r.rc, 0);
  for (int a = 0; a < 2; ++a) {
    double const want = 0.5 / damping[a], w = 10.0 / hz[a];
    double const response = 1.0 / std::sqrt((1 - w * w) * (1 - w * w) + (w / want) * (w / want));
    EXPECT_NEAR(f0[a] / 256.0, hz[a], 0.05 * hz[a]) << a;
    std::printf("axis %c: f0 %.2f Hz (model %.0f), Q %.3f (model %.3f), gain %.3f (model %.3f)\n", "XY"[a],
                f0[a] / 256.0, hz[a], q[a] / 256.0, want, gain[a] / 256.0, response);
    // The quality is the refinement's: the first estimates' correction maps
    // the damping estimates to 0.73 Q + 0.47 (1.2 for a Q of 1), and the
    // refinement, timing each reading from the step command to the start
    // of its read (when the chip takes the packet), finds the crossing
    // within its +-5 Hz.
    EXPECT_NEAR(q[a] / 256.0, want, 0.15 * want) << a;
    EXPECT_NEAR(gain[a] / 256.0, response, 0.1) << a;
    EXPECT_FLOAT_EQ(df0[a], 120.0f * 256 - f0[a]) << a;
    EXPECT_FLOAT_EQ(dq[a], 1.0f * 256 - q[a]) << a;
  }
  EXPECT_EQ(r.rec.status, status);
  EXPECT_EQ(r.rec.version, 0u);
  ExpectCalRun(r, r.rec, r.moved, 1020.0, 1100.0);
  EXPECT_EQ(r.driveAfter[0], 0);
  EXPECT_EQ(r.driveAfter[1], 0);
}

}  // namespace

TEST_F(LensController, StabiliserPlantIdentificationFindsEachAxisResonance) {
  double const hz[2] = {120, 120}, damping[2] = {0.5, 0.5};
  ExpectSpherePlant(RunSpherePlantCalibration(*this, hz, damping), hz, damping, 0u);
}

// An axis 20 Hz off the nominal, with a sharper resonance, sets the
// frequency bit; the other axis's figures stay its own.
TEST_F(LensController, StabiliserPlantIdentificationOfAnOffNominalAxis) {
  double const hz[2] = {120, 100}, damping[2] = {0.5, 0.3};
  ExpectSpherePlant(RunSpherePlantCalibration(*this, hz, damping), hz, damping, kLCPlantCalF0Off);
}

// A damped axis below the nominal (Q 1.25) and a sharp one (Q 3, which the
// first estimates' correction reads 2.66): both refined, within the
// nominal's bounds (8 Hz below it: 10 Hz off is the bound itself).
TEST_F(LensController, StabiliserPlantIdentificationOfADampedAndASharpAxis) {
  double const hz[2] = {112, 112}, damping[2] = {0.4, 0.5 / 3};
  ExpectSpherePlant(RunSpherePlantCalibration(*this, hz, damping), hz, damping, 0u);
}

// Without a stabiliser (the ROHM64305 senses its position but stabilises
// nothing) and on a channel without a lens driver the identification and
// the interaction calibration are refused and the caller's records are left
// as they were.
TEST_F(LensController, StabiliserPlantIdentificationNeedsAStabiliser) {
  static chips::ROHM64305Chip chip;
  ChipOnBus const onBus(chip);
  static int rc = 0, rcNoDriver = 0, rcIntr = 0, rcIntrNoDriver = 0;
  static sLCSphIdentCalibration rec;
  static sLCApsSphIntrCalibration intr;
  std::memset(&rec, 0xA5, sizeof rec);
  std::memset(&intr, 0xA5, sizeof intr);
  EXPECT_TRUE(RunInTask([] {
    CLensControllerVuno* lc;
    CLensCtrlDrv* d = StartRohmChannel(&lc);
    sApsCalData const cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    d->APSCalibrationDataSet(&cal);
    lc->ChannelStart(0);
    rc = lc->SphIdentCalibration(0, &rec);
    rcNoDriver = lc->SphIdentCalibration(1, &rec);
    rcIntr = lc->ApsSphIntrCalibration(0, &intr);
    rcIntrNoDriver = lc->ApsSphIntrCalibration(1, &intr);
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }));
  for (int r : {rc, rcNoDriver, rcIntr, rcIntrNoDriver}) EXPECT_NE(r, 0);
  sLCSphIdentCalibration untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  EXPECT_EQ(std::memcmp(&rec, &untouched, sizeof rec), 0);
  sLCApsSphIntrCalibration intrUntouched;
  std::memset(&intrUntouched, 0xA5, sizeof intrUntouched);
  EXPECT_EQ(std::memcmp(&intr, &intrUntouched, sizeof intr), 0);
}

// ---- focus-sensor and stabiliser interaction calibration ----

namespace {

struct InteractionRun : CalRun {
  sLCApsSphIntrCalibration rec{}, moved{};
  int16_t oisDriveAfter[2] = {1, 1}, focusDriveAfter = 0;
};

// The model's coupling of the stabiliser into the focus sensors (counts per
// x, x^2, y, x y, y^2 in um at the West and East sensors, growing by perUm
// of itself per um of focus travel above mid-travel), and the module's two
// heights of its interaction calibration (um of focus travel).
struct Coupling {
  double west[5], east[5], perUm;
  double heightN, heightM;
};

// LC 53 on the AD5844 channel of a wide module (module 23, whose dual
// heights the actuator finds with its neutral position), with the stage's
// geometry as the stabiliser identification has it; then again after a
// device that moved.
InteractionRun RunInteractionCalibration(fwtest::BoardTest& t, Coupling const& coupling) {
  static chips::AD5844Chip chip;
  ModelStage(chip);
  std::memcpy(chip.oisToFocusSensors[0], coupling.west, sizeof coupling.west);
  std::memcpy(chip.oisToFocusSensors[1], coupling.east, sizeof coupling.east);
  chip.oisCouplingPerUm = coupling.perUm;
  ChipOnBus const onBus(chip);
  static InteractionRun r;
  static Coupling c;
  r = InteractionRun{}, c = coupling;
  EXPECT_TRUE(t.RunInTask([] {
    CLensControllerVuno* lc;
    auto* sensor = new FieldSensor;
    sApsCalData cal = Ad5844Calibration(80.0f, float(0.5 / 0.35));
    cal.cameraModule = 23;
    // The raw values that put the lens at the two heights: 8 counts a um
    // from mid-travel.
    cal.ois_inter_c0 = float((c.heightN - 100) * 8), cal.ois_inter_c0_M = float((c.heightM - 100) * 8);
    CLensCtrlDrv* d = StartAd5844Stage(cal, ModelStageCalibration(), &lc, sensor);
    TimeCalibration(d, r, [&] { return lc->ApsSphIntrCalibration(0, &r.rec); });
    r.oisDriveAfter[0] = chip.oisDrive[0], r.oisDriveAfter[1] = chip.oisDrive[1];
    r.focusDriveAfter = chip.FocusDrive();
    r.rcSet = lc->ApsSphIntrCalibrationSet(0, &r.rec);
    CalibrateAfterAMove(r, 0, 1.21f, [&] { return lc->ApsSphIntrCalibration(0, &r.moved); });
    StopChannel(lc, sensor);
  }, {}, 10 * board::kSecond));
  std::printf("interaction: first stop");
  for (float v : r.rec.first) std::printf(" %.5g", v);
  std::printf(", second stop");
  for (float v : r.rec.second) std::printf(" %.5g", v);
  std::printf("; positions %.2f, %.2f um, spreads %.3f, %.3f um (status 0x%x); %.0f ms, %llu ticks meanwhile\n",
              r.rec.positionA / 256.0, r.rec.positionB / 256.0, r.rec.spreadA / 256.0, r.rec.spreadB / 256.0,
              (unsigned)r.rec.status, r.elapsedMs, (unsigned long long)r.ticksDuring);
  return r;
}

// The model's coefficients of the focus signal (the sensors' difference over
// two, counts) at a focus travel, and the spread over the nine points of the
// focus position they give (8 counts a um), in um.
void ModelSurface(Coupling const& c, double travelUm, double (&k)[5]) {
  for (int i = 0; i < 5; ++i) k[i] = (c.west[i] - c.east[i]) / 2 * (1 + c.perUm * (travelUm - 100));
}
double ModelSpread(Coupling const& c, double travelUm) {
  static double const x[9] = {0, 85, 60, 0, -60, -85, -60, 0, 60}, y[9] = {0, 0, 60, 85, 60, 0, -60, -85, -60};
  double k[5], z[9], mean = 0, sum = 0;
  ModelSurface(c, travelUm, k);
  for (int i = 0; i < 9; ++i) {
    z[i] = (k[0] * x[i] + k[1] * x[i] * x[i] + k[2] * y[i] + k[3] * x[i] * y[i] + k[4] * y[i] * y[i]) / 8;
    mean += z[i] / 9;
  }
  for (double v : z) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / 9);
}

// The run's duration, its blocked tick, the devices it leaves and the
// record of a device that moved, whatever the figures.
void ExpectInteractionFrame(InteractionRun const& r, double heightM) {
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.rec.version, 0u);
  // 10 ms of temperature, the 10 ms rest and its read, two 40 ms holds and
  // 2 x 9 x (64 + 16) ms at the points.
  ExpectCalRun(r, r.rec, r.moved, 1540.0, 1600.0);
  EXPECT_EQ(r.oisDriveAfter[0], 0);
  EXPECT_EQ(r.oisDriveAfter[1], 0);
  // Left at the code of the second position (200 um over 2047 codes).
  EXPECT_NEAR(r.focusDriveAfter, 0.95 * heightM / 200 * 2047 - 1024, 4);
}

}  // namespace

// The calibration's surfaces at 105 % of the first height and 95 % of the
// second, carried to the heights, are the model's coupling there; the
// positions are where the lens was held, the spreads the coupling's.
TEST_F(LensController, InteractionCalibrationFindsTheModelledCoupling) {
  Coupling const c = {{0.25, 2e-3, -0.15, 3e-3, -1.5e-3}, {-0.1, 0, 0.05, 0, 1e-3}, 2e-3, 40, 160};
  InteractionRun const r = RunInteractionCalibration(*this, c);
  ExpectInteractionFrame(r, c.heightM);
  double first[5], second[5];
  ModelSurface(c, c.heightN, first);
  ModelSurface(c, c.heightM, second);
  for (int k = 0; k < 5; ++k) {
    double const tolerance = k == 0 || k == 2 ? 0.01 : 2e-4;  // counts per um for c1 and c3, per um^2 else
    EXPECT_NEAR(r.rec.first[k], first[k], tolerance) << k;
    EXPECT_NEAR(r.rec.second[k], second[k], tolerance) << k;
  }
  EXPECT_NEAR(r.rec.positionA / 256.0, 1.05 * c.heightN, 0.5);
  EXPECT_NEAR(r.rec.positionB / 256.0, 0.95 * c.heightM, 0.5);
  EXPECT_NEAR(r.rec.spreadA / 256.0, ModelSpread(c, 1.05 * c.heightN), 0.1);
  EXPECT_NEAR(r.rec.spreadB / 256.0, ModelSpread(c, 0.95 * c.heightM), 0.1);
  EXPECT_EQ(r.rec.status, 0u);
}

// A module whose two heights coincide gives no span to carry the surfaces
// along: refused with its own bit and no coefficients, the positions and
// spreads still measured. A strong coupling spreads the focus position over
// more than 10 um at both positions.
TEST_F(LensController, InteractionCalibrationRefusesCoincidentHeights) {
  Coupling const c = {{3.0, 0, 2.0, 0, 0}, {0, 0, 0, 0, 0}, 0, 100, 100};
  InteractionRun const r = RunInteractionCalibration(*this, c);
  ExpectInteractionFrame(r, c.heightM);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(r.rec.first[k], 0.0f) << k;
    EXPECT_EQ(r.rec.second[k], 0.0f) << k;
  }
  EXPECT_NEAR(r.rec.positionA / 256.0, 105.0, 0.5);
  EXPECT_NEAR(r.rec.positionB / 256.0, 95.0, 0.5);
  EXPECT_GT(r.rec.spreadA / 256.0, 10.0);
  EXPECT_GT(r.rec.spreadB / 256.0, 10.0);
  EXPECT_EQ(r.rec.status, kLCPlantCalGeometry | kLCSphIntrSpreadA | kLCSphIntrSpreadB);
  EXPECT_TRUE(Has("APSSPhereCal: no span between the measurements"));
}

// ---- stabiliser end-stop calibration ----

namespace {

// The AD5844 module of an end-stop run: the stabiliser's end stops (um from
// the centre, +X, -X, +Y, -Y), a stop that gives way (-1 none), the coils'
// strength (chip and calibration alike) and the nominal stops of the
// module's record.
struct EndStopModule {
  double stopsUm[4];
  int broken = -1;
  double micronsToB[2] = {2165, 2180};
  i32 nominal[4] = {30000, -30000, 30000, -30000};
};

struct EndStopRun : CalRun {
  sLCSphEndStopCalibration rec{}, moved{};
  int16_t driveAfter[2] = {1, 1}, focusAfter = 1;
  double stopsUm[4] = {};  // where the model's stops are (a broken one: the end of the travel)
};

// LC 55 on the AD5844 channel (or, with Chip and A, the AD5843's) as the
// stabiliser's identification runs it; then again after a device that moved.
template <typename Chip = chips::AD5844Chip, typename A = CAutoFocusAD5844>
EndStopRun RunEndStopCalibration(fwtest::BoardTest& t, EndStopModule const& m) {
  static Chip chip;
  ModelStage(chip, m.micronsToB);
  chip.OisEndStops(m.stopsUm[0], m.stopsUm[1], m.stopsUm[2], m.stopsUm[3]);
  if (m.broken >= 0) chip.OisEndStopBroken(m.broken);
  ChipOnBus const onBus(chip);
  static EndStopRun r;
  static EndStopModule module;
  r = EndStopRun{}, module = m;
  for (int h = 0; h < 4; ++h) r.stopsUm[h] = chip.OisEndStopUm(h);
  EXPECT_TRUE(t.RunInTask([] {
    CLensControllerVuno* lc;
    auto* sensor = new FieldSensor;
    sOisCalData ois = ModelStageCalibration();
    ois.micronsToB[0] = i32(module.micronsToB[0]), ois.micronsToB[1] = i32(module.micronsToB[1]);
    ois.hardStopPX = module.nominal[0], ois.hardStopNX = module.nominal[1];
    ois.hardStopPY = module.nominal[2], ois.hardStopNY = module.nominal[3];
    CLensCtrlDrv* d = StartAd5844Stage<A>(Ad5844Calibration(80.0f, float(0.5 / 0.35)), ois, &lc, sensor);
    TimeCalibration(d, r, [&] { return lc->SphEndStopCalibration(0, &r.rec); });
    r.driveAfter[0] = chip.oisDrive[0], r.driveAfter[1] = chip.oisDrive[1];
    r.focusAfter = chip.FocusDrive();
    r.rcSet = lc->SphEndStopCalibrationSet(0, &r.rec);
    CalibrateAfterAMove(r, 0, 1.21f, [&] { return lc->SphEndStopCalibration(0, &r.moved); });
    StopChannel(lc, sensor);
  }, {}, 10 * board::kSecond));
  std::printf("end stops at %+.1f %+.1f %+.1f %+.1f um: reached %+.2f %+.2f %+.2f %+.2f um (status 0x%x); "
              "%.0f ms, %llu ticks meanwhile\n",
              r.stopsUm[0], r.stopsUm[1], r.stopsUm[2], r.stopsUm[3], r.rec.position[0] / 256.0,
              r.rec.position[1] / 256.0, r.rec.position[2] / 256.0, r.rec.position[3] / 256.0,
              (unsigned)r.rec.status, r.elapsedMs, (unsigned long long)r.ticksDuring);
  return r;
}

// Each half-axis reaches the model's stop within +-2.5 um, against the
// nominal stops; the run takes no longer than its probes and holds give
// (10 ms of temperature, at most 557 probes, four holds of 150 and the
// 10 ms restore) with no control tick meanwhile, and leaves the stabiliser's
// raw drive and the focus code at 0 in raw mode. A device that moved gives
// the motion bit alone.
void ExpectEndStops(EndStopRun const& r, EndStopModule const& m, u32 status) {
  EXPECT_EQ(r.rc, 0);
  for (int h = 0; h < 4; ++h) {
    EXPECT_NEAR(r.rec.position[h] / 256.0, r.stopsUm[h], 2.5) << h;
    EXPECT_EQ(r.rec.delta[h], m.nominal[h] - r.rec.position[h]) << h;
  }
  EXPECT_EQ(r.rec.status, status);
  EXPECT_EQ(r.rec.version, 0u);
  ExpectCalRun(r, r.rec, r.moved, 620.0, 10 + 557 + 4 * 150 + 10 + 5.0);
  EXPECT_EQ(r.driveAfter[0], 0);
  EXPECT_EQ(r.driveAfter[1], 0);
  EXPECT_EQ(r.focusAfter, 0);
}

}  // namespace

// Stops of four different reaches; the coils saturate beyond each, so each
// sweep ends at its stop; every half-axis is within 25600 of its nominal.
TEST_F(LensController, EndStopCalibrationFindsEachStop) {
  EndStopModule const m{{60.0, -45.0, 52.0, -70.0}};
  ExpectEndStops(RunEndStopCalibration(*this, m), m, 0u);
}

// Coils too weak to saturate inside the sweep's range: every sweep runs to
// its limit, the longest run. The +Y stop gives way, so the lens there goes
// to the end of its travel; the -X stop sits 2 um from the centre, more
// than 25600 inside its nominal.
TEST_F(LensController, EndStopCalibrationOfWeakCoilsABrokenAndAnObstructedStop) {
  EndStopModule m{{60.0, -2.0, 52.0, -70.0}, kLCHalfAxisPY, {600, 610}};
  EndStopRun const r = RunEndStopCalibration(*this, m);
  EXPECT_NEAR(r.stopsUm[kLCHalfAxisPY], 100.0, 1e-9);
  ExpectEndStops(r, m, kLCEndStopCalOff);
  EXPECT_GE(r.elapsedMs, 10 + 550 + 4 * 150.0);
}

// The AD5843, whose stabiliser the firmware drives open loop: its coils
// saturate past each stop and the stops hold the lens there.
TEST_F(LensController, EndStopCalibrationOnTheAd5843) {
  EndStopModule m{{48.0, -55.0, 40.0, -62.0}};
  EndStopRun const r = RunEndStopCalibration<chips::AD5843Chip, CAutoFocusAD5843>(*this, m);
  ExpectEndStops(r, m, 0u);
}

// ---- an actuator that stops answering ----

// Closed loop at 200 um on the ROHM64305 with frames at 30 fps: the
// actuator leaves the bus for 100 ms while a 20 um push acts. The reads left
// pending count as misses (no read restarted after the third); the first
// frame after it answers again clears the counts, reads resume, and the loop
// takes the lens back to its target without a wild drive.
TEST_F(LensController, ClosedLoopResumesAfterTheActuatorStopsAnswering) {
  static chips::ROHM64305Chip chip;
  ChipOnBus const onBus(chip);
  static double beforeUm, backMs, residualUm;
  static u64 readsAfter;
  static u16 lowest, highest;
  EXPECT_TRUE(RunInTask([] {
    CLensControllerVuno* lc;
    CLensCtrlDrv* d = StartRohmChannel(&lc);
    sApsCalData const cal = RohmCalibration(80.0f, float(0.5 / 0.35));
    d->APSCalibrationDataSet(&cal);
    lc->ChannelStart(0);
    lc->ApsPositionSet(0, 200 * 256);
    lc->ApsRunModeSet(0, 1);
    int ms = 0;
    auto run = [&](int span, auto&& each) {
      for (int k = 0; k < span; ++k, ++ms) {
        if (ms % 33 == 0) d->ProcessRVSync(), d->ProcessFVSync();
        KS_delay(0, 1);
        each(k);
      }
    };
    run(200, [](int) {});
    beforeUm = chip.lens.Position();
    chip.lens.Disturb(20.0);
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Detach(&chip.stream);
    run(100, [](int) {});
    chip.codes.clear();
    chips::Bus(0).Attach(&chip);
    chips::Bus(0).Attach(&chip.stream);
    u32 const afterFrom = chip.stream.reads;
    backMs = 0;
    run(200, [](int k) {
      if (std::fabs(chip.lens.Position() - 200.0) > 1.0) backMs = k + 1;
    });
    readsAfter = chip.stream.reads - afterFrom;
    residualUm = std::fabs(chip.lens.Position() - 200.0);
    lowest = chip.codes.empty() ? 0 : *std::min_element(chip.codes.begin(), chip.codes.end());
    highest = chip.codes.empty() ? 0 : *std::max_element(chip.codes.begin(), chip.codes.end());
    chip.lens.Disturb(0.0);
    lc->ChannelStop(0, 100);
    lc->TearDown();
    delete lc;
  }));
  std::printf("actuator silent 100 ms under a 20 um push: back within +-1 um %.0f ms after it answers again "
              "(residual %.3f um, %llu reads, codes %u..%u)\n",
              backMs, residualUm, (unsigned long long)readsAfter, lowest, highest);
  EXPECT_NEAR(beforeUm, 200.0, 1.0);
  EXPECT_LE(backMs, 33 + 50);  // the next frame, then the push's rejection
  EXPECT_LT(residualUm, 1.0);
  EXPECT_GE(readsAfter, 150u);
  // No swing toward a stop: the codes stay between those of 170 and 230 um
  // (2047 codes over the 300 um stroke).
  EXPECT_GE(lowest, 170 * 2047 / 300);
  EXPECT_LE(highest, 230 * 2047 / 300);
}

// The lens controller: LC commands reach its task; LC 1 makes a channel's lens
// driver with the per-tick read its actuator needs; a started channel runs
// the 1 kHz control tick (one position read per tick), the last stopped
// channel stops it; a forced thermal shutdown puts the channel into safe mode
// at the next tick and LC 66 brings it back; unsupported commands are refused;
// the dynamic supply voltage follows the coil currents.
#include <gtest/gtest.h>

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
  if (getenv("LENS_LOG")) std::printf("%s", TerminalText().c_str());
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

// The platform configurator brought up as the controller brings it up, on
// boards with and without the power-management chip: its bus controllers,
// the power supply it finds, clock and bandwidth requests, shared GPIO lines
// and the tunable mode it picks.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "board/board_devices.h"
#include "camera_board.h"
#include "common/misc/TunableManager.h"
#include "bases/CGPIODriver.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using Configurator = fwtest::BoardTest;

CSystemConfigurator* NewConfigurator() {
  auto* s = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
  if (CPowerSupply::instance != nullptr) CPowerSupply::instance->WaitHWReady();
  return s;
}

TEST_F(Configurator, BringsUpTheBusesAndThePowerChipAndPowersTheCameras) {
  static chips::CameraBoard board(0xC3A1);
  static bool found, dummies[4], modulesOn[4], modulesOffAfter[4], coefficients;
  static u32 mask;
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = NewConfigurator();
    found = s->PowerSupplyGet() != nullptr && s->PowerSupplyGet() == CPowerSupply::instance;
    coefficients = AlgoMisc::mpInstance != nullptr;
    mask = s->BusMaskGet();
    for (u32 b = 0; b < 4; ++b) dummies[b] = s->SMBInstanceGet(b)->IsDummy() != 0;
    for (int c = 0; c < 4; ++c) modulesOn[c] = board.Power().FedOn(&board.Module(c));
    delete s;
    for (int c = 0; c < 4; ++c) modulesOffAfter[c] = !board.Power().FedOn(&board.Module(c));
  }));
  EXPECT_TRUE(found);
  // The coefficient helpers live as long as the configurator.
  EXPECT_TRUE(coefficients);
  EXPECT_EQ(AlgoMisc::mpInstance, nullptr);
  EXPECT_EQ(mask, 0xFu);
  for (bool d : dummies) EXPECT_FALSE(d);
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(modulesOn[c]) << c;
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(modulesOffAfter[c]) << c;
  EXPECT_TRUE(Has("GPIODrvTulvane: 26"));
  EXPECT_TRUE(Has("PowerDiscoverSMB: 0x"));
  EXPECT_FALSE(Has("Power Supply Driver not found"));
  EXPECT_FALSE(Has("TESTMODE not enabled"));
  EXPECT_FALSE(Has("DVDD shorted"));
  EXPECT_EQ(CSystemConfigurator::instance, nullptr);
  EXPECT_EQ(CPowerSupply::instance, nullptr);
}

// Platform 160: channel 1 names no bus, so bus 1 gets a dummy controller
// and is not searched for the power chip.
TEST_F(Configurator, Platform160LeavesBus1AloneAndFindsNoChipThere) {
  static chips::CameraBoard board(160, false);
  static chips::TulvaneChip chip;
  chips::Bus(1).Attach(&chip);
  static bool dummy1, others, none;
  host::Config config;
  config.platformId = 160;
  ASSERT_TRUE(RunInTask(
      [] {
        CSystemConfigurator* s = NewConfigurator();
        dummy1 = s->SMBInstanceGet(1)->IsDummy() != 0;
        others =
            !s->SMBInstanceGet(0)->IsDummy() && !s->SMBInstanceGet(2)->IsDummy() && !s->SMBInstanceGet(3)->IsDummy();
        none = s->PowerSupplyGet() == nullptr && CPowerSupply::instance == nullptr;
        delete s;
      },
      config));
  chips::Bus(1).Detach(&chip);
  EXPECT_TRUE(dummy1);
  EXPECT_TRUE(others);
  EXPECT_TRUE(none);
  EXPECT_TRUE(Has("ERROR: Power Supply Driver not found!"));
  bool touched = false;
  for (auto const& t : chips::Bus(1).transfers) touched = touched || t.address == 0x40;
  EXPECT_FALSE(touched);
}

// A chip that holds the clock for ever: the probe fails with the bus's time
// out and the configurator goes on without a power supply.
TEST_F(Configurator, APowerChipThatNeverAnswersLeavesNoSupply) {
  static chips::CameraBoard board(0xC3A1);
  board.Power().faults.neverAnswers = true;
  static bool none;
  static board::Time took;
  ASSERT_TRUE(RunInTask(
      [] {
        board::Time const t0 = board::Now();
        CSystemConfigurator* s = NewConfigurator();
        took = board::Now() - t0;
        none = s->PowerSupplyGet() == nullptr;
        delete s;
      },
      {}, 10 * board::kSecond));
  EXPECT_TRUE(none);
  EXPECT_TRUE(Has("ERROR: Power Supply Driver not found!"));
  EXPECT_LT(took, 5 * board::kSecond);
}

// The requests reach the power-management processor's block: each one a
// scratch value and an interrupt bit; the same clock again, or a bandwidth
// within 11 MB/s of the last one, writes nothing; a bandwidth before the
// block is named is remembered only.
TEST_F(Configurator, ClockAndBandwidthRequestsReachTheBlockOnlyWhenTheyChange) {
  using Pmp = board::PmpBlock;
  static uint64_t const base = board::kPmpBase & ~0x400000000ull;  // as the host names it
  static sCIspPMPControlDescriptor freq{base + Pmp::kFrequency, base + Pmp::kInterrupt, 3},
      bw{base + Pmp::kBandwidth, base + Pmp::kInterrupt, 5};
  using R = std::vector<std::pair<uint32_t, uint32_t>>;  // interrupt bits, the value asked
  static R afterSetup, afterSame, afterSmall, afterBig;
  static u32 remembered;
  auto requests = [] {
    R r;
    for (auto const& q : board::Pmp().Requests()) r.push_back({q.bits, q.bits == 8 ? q.frequency : q.bandwidth});
    return r;
  };
  static R (*take)() = +requests;
  board::Pmp().Reset();
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = NewConfigurator();
    s->PMPBandWidthRequest(95);  // before set-up: remembered, not signalled
    s->PMPControlSetup(&freq, &bw);
    afterSetup = take();
    s->PMPFrequencyRequest(0);  // 411 again: nothing
    s->PMPFrequencyRequest(2);  // 533
    s->PMPFrequencyRequest(1);  // 533 again: nothing
    afterSame = take();
    s->PMPBandWidthRequest(100);  // 5 from 95: ignored
    s->PMPBandWidthRequest(85);   // 10 from 95: ignored
    afterSmall = take();
    s->PMPBandWidthRequest(84);   // 11 from 95
    s->PMPBandWidthRequest(95);   // 11 from 84
    s->PMPBandWidthRequest(0);    // released
    afterBig = take();
    remembered = s->PMPBandWidthGet();
    delete s;
  }));
  EXPECT_EQ(afterSetup, (R{{8, 411}}));
  EXPECT_EQ(afterSame, (R{{8, 411}, {8, 533}}));
  EXPECT_EQ(afterSmall, afterSame);
  EXPECT_EQ(afterBig, (R{{8, 411}, {8, 533}, {32, 84 | 84 << 16}, {32, 95 | 95 << 16}, {32, 0}}));
  EXPECT_EQ(board::Pmp().Status(), 8u | 32u);  // raised until the processor takes them
  EXPECT_EQ(remembered, 0u);
}

// A GPIO driver that records the levels it is asked for.
class LineRecorder : public CGPIODriver {
 public:
  LineRecorder() : CGPIODriver("GPIOTest", nullptr, 0, 4) {}
  int GpioSet(u32 line, bool on) override {
    sets.push_back({line, on});
    return 1;
  }
  int GpioRead(u32 line) override { return (int)line; }
  static std::vector<std::pair<u32, bool>> sets;
  static LineRecorder* instance;
};
std::vector<std::pair<u32, bool>> LineRecorder::sets;
LineRecorder* LineRecorder::instance;
CGPIODriver* Recorded() { return LineRecorder::instance; }

TEST_F(Configurator, SharedGpioLinesAreCountedAndUnknownOnesRefused) {
  static int results[6];
  static u32 reads[2];
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = NewConfigurator();
    results[0] = s->GpioSet(0, true);  // no table on this board
    LineRecorder::instance = new LineRecorder;
    static sGpioEntry const table[3] = {{Recorded, 1, "alone"}, {Recorded, 2, "shared"}, {Recorded, 9, "bad pin"}};
    static u32 const shared[1] = {1};
    s->GpioTableSet(table, 3, shared, 1);
    s->GpioSet(1, true);
    s->GpioSet(1, true);   // second client: no write
    s->GpioSet(1, false);  // one left: stays high
    s->GpioSet(1, false);  // last: low
    s->GpioSet(1, false);  // unbalanced: logged, stays low
    results[1] = s->GpioSet(0, true);
    results[2] = s->GpioSet(2, true);   // pin rejected by the driver
    results[3] = s->GpioSet(-1, true);  // outside the table
    results[4] = s->GpioIsrClear(7);
    results[5] = s->SpecialFn(9911, 1, 0, 0);
    reads[0] = s->GpioRead(1);
    reads[1] = s->GpioRead(3);
    s->GpioTableSet(nullptr, 0, nullptr, 0);
    delete LineRecorder::instance;
    delete s;
  }));
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(LineRecorder::sets, (std::vector<std::pair<u32, bool>>{{2, true}, {2, false}, {1, true}}));
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(results[2], 0);
  EXPECT_EQ(results[3], 0);
  EXPECT_EQ(results[4], 1);
  EXPECT_EQ(results[5], 0);
  EXPECT_EQ(reads[0], 2u);
  EXPECT_EQ(reads[1], 0u);
  EXPECT_TRUE(Has("gpio 1 unbalanced ON/OFF"));
  EXPECT_TRUE(Has("gpio 0 not exist!"));
  EXPECT_TRUE(Has("GPIOTest invalid gpio index 2"));
  EXPECT_TRUE(Has("gpio -1 not exist!"));
  EXPECT_TRUE(Has("gpio(1) = 2"));
}

TEST_F(Configurator, TunableModeFollowsTheCameraConfigurationAndStreamingMode) {
  static u32 modes[5];
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = NewConfigurator();
    auto* t = static_cast<VunoTunableManager*>(s->TunableManagerGet());
    if (t == nullptr) return;
    s->SysConfigGet()->cameraConfig = 15;
    s->IspHPerfBlockInit(0, false, 1u, false);
    modes[0] = t->CurrentModeGet();
    s->SysConfigGet()->cameraConfig = 12;
    s->IspHPerfBlockInit(2, false, 3u, false);
    modes[1] = t->CurrentModeGet();
    s->IspHPerfBlockInit(4, false, 1u, false);
    modes[2] = t->CurrentModeGet();
    s->SysConfigGet()->cameraConfig = 7;
    s->IspHPerfBlockInit(2, false, 1u, false);
    modes[3] = t->CurrentModeGet();
    s->IspHPerfBlockInit(0, false, true, false);  // the two-flag form: mode 7, no table
    modes[4] = t->CurrentModeGet();
    delete s;
  }));
  EXPECT_EQ(modes[0], 5u);
  EXPECT_EQ(modes[1], 3u);
  EXPECT_EQ(modes[2], 0u);
  EXPECT_EQ(modes[3], 4u);
  EXPECT_EQ(modes[4], 7u);
  EXPECT_TRUE(Has("unsupported tunableMode=7"));
}

TEST_F(Configurator, TheFourIspTimersAreLentInOrderAndReturned) {
  static CISPTimer* got[7];
  static CISPTimer* named[4];
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = NewConfigurator();
    for (int i = 0; i < 5; ++i) got[i] = s->ISPTimerGet();
    s->ISPTimerReturn(got[1]);
    s->ISPTimerReturn(reinterpret_cast<CISPTimer*>(s));  // none of the four: ignored
    got[5] = s->ISPTimerGet();
    got[6] = s->ISPTimerGet();
    for (int i = 0; i < 4; ++i) {
      char n[16];
      std::snprintf(n, sizeof n, "ISPTimer%d", i);
      named[i] = static_cast<CISPTimer*>(CObject::GetByName(n));
    }
    delete s;
  }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], named[i]) << i;
  EXPECT_NE(named[0], nullptr);
  EXPECT_EQ(got[4], nullptr);
  EXPECT_EQ(got[5], named[1]);
  EXPECT_EQ(got[6], nullptr);
  EXPECT_TRUE(Has("ISPTimerGet: NULL"));
}

}  // namespace

// Platform devices the firmware takes over at start-up and from the host,
// through the host driver model: the ISP's own GPIO lines on the platforms
// that have them, and the power-management unit the host names with
// CISP_CMD_SET_ISP_PMU_BASE, which the power control service then drives,
// also after a warm resume.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include <board/sim.h>

#include "board/board_devices.h"

#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/isp/CGPIODriverISP.h"
#include "fwtest/board_test.h"
#include "fwtest/power_unit.h"
#include "fwtest/suspend.h"
#include "service/PowerControlService/CPowerControlService.h"

namespace {

// ---- the ISP's GPIO lines ----

struct GpioCase {
  char const* name;
  uint32_t platform;
  bool driver;
};
class IspGpio : public fwtest::BoardTest, public testing::WithParamInterface<GpioCase> {};

TEST_P(IspGpio, TheConfiguratorTakesTheLinesOnItsPlatforms) {
  GpioCase const c = GetParam();
  host::Config config;
  if (c.platform != 0) config.platformId = c.platform;
  BootToReady(config);
  CGPIODriverISP* d = CGPIODriverISP::Instance();
  EXPECT_EQ(d != nullptr, c.driver);
  EXPECT_EQ(Has("GPIODrvISP 10\n"), c.driver) << TerminalText();
  if (d != nullptr) {
    EXPECT_EQ(d->Parent(), static_cast<CObject*>(CSystemConfigurator::instance));
    EXPECT_EQ(d->GpioLineCountGet(), 10u);
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, IspGpio,
                         testing::Values(GpioCase{"Default", 0, true}, GpioCase{"Platform44", 44, false},
                                         GpioCase{"Platform81", 81, false}, GpioCase{"Platform194", 194, false}),
                         [](testing::TestParamInfo<GpioCase> const& i) { return std::string(i.param.name); });

// ---- the power-management unit ----

constexpr uint64_t kHostPMU = 0x2000;                 // as the host names it
constexpr uint64_t kPMU = kHostPMU | 0x400000000ull;  // as the firmware reaches it

class PmuBase : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    BootToReady();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunUntil([&] { return host->Running(); }));
    ASSERT_NE(CPowerControlService::instance, nullptr);
    pmu.Map(kPMU);
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    pmu.Unmap();
  }
  uint16_t Set(uint64_t base) {
    std::optional<fwtest::Answer> a = Command(CISP_CMD_SET_ISP_PMU_BASE, 16, {uint32_t(base), uint32_t(base >> 32)});
    EXPECT_TRUE(a);
    return a ? a->Status() : 0xFFFF;
  }
  fwtest::LoggedPowerUnit pmu;
};

TEST_F(PmuBase, TheServiceDrivesTheUnitTheHostNamesAndAgainAfterAResume) {
  using Writes = fwtest::LoggedPowerUnit::Writes;
  // No unit named (address 0): the service stays without one.
  EXPECT_EQ(Set(0), 0);
  EXPECT_FALSE(CPowerControlService::instance->IsPMUValid());
  EXPECT_TRUE(pmu.writes.empty());

  EXPECT_EQ(Set(kHostPMU), 0);
  EXPECT_EQ(CPowerControlService::instance->PMUBaseGet(), kPMU);
  EXPECT_TRUE(Has("PowerControlSet: pPMUAddress 0x400002000")) << TerminalText();
  EXPECT_EQ(pmu.writes, (Writes{{4, 0x3F0}}));  // the depth domain goes down

  // After a warm resume the service takes the depth domain down again.
  ASSERT_TRUE(fwtest::Suspend(*this));
  ASSERT_TRUE(fwtest::Resume(*this));
  ASSERT_TRUE(RunUntil([&] { return Has("------- Resumed -------"); })) << TerminalText();
  EXPECT_EQ(pmu.writes, (Writes{{4, 0x3F0}, {4, 0x3F0}}));
  EXPECT_TRUE(Command(CISP_CMD_CONFIG_GET, 28));
}

// The power-management processor's requests: once the host names the
// request block, the pipeline clock is asked for 411 MHz, a clock selector
// of its own gives 533, the same value again asks nothing, and each request
// reaches the block's scratch register before its interrupt bit. Before the
// host names the block nothing is asked.
using PowerProcessor = fwtest::BoardTest;
TEST_F(PowerProcessor, ClockRequestsReachThePowerProcessorsBlock) {
  BootToReady();
  ASSERT_TRUE(RunUntil([&] { return host->Running(); }));
  board::PmpBlock const& pmp = board::Pmp();
  auto clock = [&](uint32_t selector) {
    std::optional<fwtest::Answer> a = Command(CISP_CMD_ISP_CLOCK_SET, 12, {selector});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Status(), 0);
  };
  clock(1);
  EXPECT_TRUE(pmp.Requests().empty());
  // The descriptors as the host gives them: addresses in the window the
  // firmware reaches with bit 34; frequency on interrupt bit 3, bandwidth on 5.
  uint64_t const base = board::kPmpBase & ~0x400000000ull;
  uint64_t const freq = base + board::PmpBlock::kFrequency, bw = base + board::PmpBlock::kBandwidth,
                 irq = base + board::PmpBlock::kInterrupt;
  std::optional<fwtest::Answer> a =
      Command(CISP_CMD_PMP_CTRL_SET, 48,
              {uint32_t(freq), uint32_t(freq >> 32), uint32_t(irq), uint32_t(irq >> 32), 3, uint32_t(bw),
               uint32_t(bw >> 32), uint32_t(irq), uint32_t(irq >> 32), 5});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
  clock(1);
  clock(1);
  clock(0);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (auto const& r : pmp.Requests()) got.push_back({r.bits, r.frequency});
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 411}, {8, 533}, {8, 411}}));
  EXPECT_EQ(pmp.Status(), 8u);
  for (auto const& r : pmp.Requests()) std::printf("PMP request at %.3f ms: bits %#x, %u MHz\n", r.at / 1e6, r.bits, r.frequency);
}

}  // namespace

// The ISP time base on the booted board: the time code against the board's
// generic counter, conversions and ISP_delay, the chip identification, the
// time-stamp frequency the host reads with CONFIG_GET, and the shared-memory
// users (linear allocator, memory dump).
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <string>
#include <vector>

#include "common/misc/CAllocatorLinear.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "isp_config_block.h"
#include "lumo/CLogger.h"
#include "lumo/CObject.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using TimeBaseOnBoard = fwtest::BoardTest;

TEST_F(TimeBaseOnBoard, TimeCodeKeepsStepWithTheGenericCounterOverAMinute) {
  struct {
    uint64_t t0, t1, c0, c1;
    uint32_t frequency, us;
  } r{};
  ASSERT_TRUE(RunInTask(
      [&r] {
        r.t0 = IspTimeCodeGet();
        r.c0 = board_counter();
        KS_delay(0, 60000);
        r.t1 = IspTimeCodeGet();
        r.c1 = board_counter();
        r.frequency = IspTimestampFrequency();
        r.us = ClockToMicroSecondConvert(uint32_t(r.t1 - r.t0));
      },
      {}, 70 * board::kSecond));
  EXPECT_EQ(r.frequency, 6000000u);
  uint64_t ticks = r.t1 - r.t0, counts = r.c1 - r.c0;
  EXPECT_GE(counts, 59ull * 24000000 + 23900000);
  // One time-code tick per four counts of the 24 MHz counter.
  EXPECT_LE(ticks * 4, counts + 4);
  EXPECT_GE(ticks * 4 + 4, counts);
  EXPECT_NEAR(double(r.us), double(counts) / 24.0, 64.0);  // single precision above 2^24 ticks
}

TEST_F(TimeBaseOnBoard, DelayWaitsOnTheTimeCode) {
  struct {
    uint64_t before, after;
  } d[3]{};
  uint32_t const ms[3] = {0, 5, 17};
  ASSERT_TRUE(RunInTask([&] {
    for (int i = 0; i < 3; ++i) {
      d[i].before = IspTimeCodeGet();
      ISP_delay(0, ms[i]);
      d[i].after = IspTimeCodeGet();
    }
  }));
  EXPECT_EQ(d[0].after, d[0].before);  // 0 ms: no wait at all
  for (int i = 1; i < 3; ++i) {
    EXPECT_GE(d[i].after - d[i].before, ms[i] * 6000ull - 600) << ms[i];
    EXPECT_LE(d[i].after - d[i].before, ms[i] * 6000ull + 6000 * 2) << ms[i];  // within the next kernel ticks
  }
}

// A stopped time code must not keep a delay waiting for ever (a sensor probe
// on a board whose ISP timer is off or not clocked): the wait ends after a
// bounded number of kernel ticks with an error line.
TEST_F(TimeBaseOnBoard, DelayWithTheTimeCodeStoppedEndsWithAnError) {
  uint32_t const ms[2] = {2, 40};
  board::Time took[2] = {};
  ASSERT_TRUE(RunInTask([&] {
    IspClockOff();
    for (int i = 0; i < 2; ++i) {
      board::Time t0 = board::Now();
      ISP_delay(0, ms[i]);
      took[i] = board::Now() - t0;
    }
  }));
  EXPECT_LE(took[0], (2 + 10 + 1) * board::kMillisecond);
  EXPECT_GE(took[1], 40 * board::kMillisecond);
  EXPECT_LE(took[1], (40 + 40 + 1) * board::kMillisecond);
  EXPECT_NE(TerminalText().find("ISP_delay: time code not running (40 ms asked)"), std::string::npos) << TerminalText();
}

TEST_F(TimeBaseOnBoard, ClockOffStopsTheTimeCodeAndTheDriverStartsItAgain) {
  uint64_t t[3] = {};
  ASSERT_TRUE(RunInTask([&t] {
    IspClockOff();
    t[0] = IspTimeCodeGet();
    KS_delay(0, 10);
    t[1] = IspTimeCodeGet();
    // The driver's reset runs the timer at 6 MHz again.
    IspSensorInputClockInit(0, 5, false);
    KS_delay(0, 10);
    t[2] = IspTimeCodeGet();
  }));
  EXPECT_EQ(t[1], t[0]);
  EXPECT_GE(t[2] - t[1], 10 * 6000ull - 6000);
  EXPECT_EQ(isp::Config().TimerControl(), isp::kTimerEnable | 2);
  // The sensor input clock of interface 0: enabled with its divider.
  EXPECT_EQ(board::HostRead(0x2122A8200ull, 4), 1u | 5u << 8);
  EXPECT_EQ(board::HostRead(0x2122A8214ull, 4), 0u);
}

TEST_F(TimeBaseOnBoard, ChipIdentificationByFamily) {
  struct {
    uint32_t family, revision;
    int id, rev;
  } const cases[] = {{8, 0x1C9, 9, 1},  {8, 0x1C8, 9, 0}, {9, 0x1D4, 10, 0}, {9, 0x1D5, 10, 1},
                     {10, 0x77, 11, 0}, {11, 0, 12, 0},   {7, 0, 2, 0},      {12, 0, 2, 0}};
  std::vector<std::pair<int, int>> got;
  ASSERT_TRUE(RunInTask([&got, &cases] {
    for (auto const& c : cases) {
      isp::Config().SetChipId(c.family, c.revision);
      got.emplace_back(ChipIDGet(), ChipRevGet());
    }
  }));
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, cases[i].id) << "family " << cases[i].family;
    EXPECT_EQ(got[i].second, cases[i].rev) << "family " << cases[i].family;
  }
  EXPECT_TRUE(Has("Pre-Vintal is not supported !!!")) << TerminalText();
}

TEST_F(TimeBaseOnBoard, ConfigGetReportsTheTimeStampFrequency) {
  BootToReady();
  std::optional<fwtest::Answer> a = Command(CISP_CMD_CONFIG_GET, 28);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
  EXPECT_EQ(a->U32(8), 6000000u);
}

TEST_F(TimeBaseOnBoard, LinearAllocatorWritesAddressesIntoSharedMemory) {
  struct {
    uint64_t d[3];
    uint64_t base, total;
    int allocated;
    bool inWindow;
    uint64_t afterFree;
  } r{};
  ASSERT_TRUE(RunInTask(
      [&r] {
        auto* a = new CAllocatorLinear(0, CAllocatorLinear::kSharedMemory);
        a->request(&r.d[0], 100, 64);
        a->request(&r.d[1], 4096, 64);
        a->request(&r.d[2], 10, 64);
        r.allocated = a->allocate();
        r.base = a->Base();
        r.total = a->Total();
        r.inWindow = board_in_shared_window(r.base, r.total) != 0;
        a->deallocate();
        r.afterFree = a->Base();
        delete a;
      },
      {}, 2 * board::kSecond));
  EXPECT_EQ(r.allocated, 1);
  EXPECT_TRUE(r.inWindow);
  EXPECT_EQ(r.total, 128u + 4096u + 64u);
  EXPECT_EQ(r.d[0], r.base);
  EXPECT_EQ(r.d[1], r.base + 128);
  EXPECT_EQ(r.d[2], r.base + 128 + 4096);
  EXPECT_EQ(r.afterFree, 0u);
}

TEST_F(TimeBaseOnBoard, MemoryDumpIsZeroedAndPrinted) {
  struct {
    bool instance;
    uint64_t size;
    bool zero;
  } r{};
  ASSERT_TRUE(RunInTask(
      [&r] {
        auto* dump = new CMemoryDump("SysConfiguratorMemDump", CEnvironment::instance, 1000);
        r.instance = CMemoryDump::instance == dump;
        r.size = dump->Size();
        r.zero = true;
        for (uint64_t i = 0; i < dump->Size() / 4; ++i) r.zero = r.zero && dump->Area()[i] == 0;
        dump->Area()[5] = 0xCAFEF00D;
        dump->Info(CLogger::Print);
        delete dump;
        r.instance = r.instance && CMemoryDump::instance == nullptr;
      },
      {}, 2 * board::kSecond));
  EXPECT_TRUE(r.instance);
  EXPECT_EQ(r.size, 1024u);
  EXPECT_TRUE(r.zero);
  EXPECT_TRUE(Has("  00000010 : 00000000 cafef00d 00000000 00000000")) << TerminalText();
  EXPECT_TRUE(Has("  000003f0 : ")) << TerminalText();
}

}  // namespace

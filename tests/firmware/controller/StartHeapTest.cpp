// START of all four channels on the default board: what it builds fits the
// heap the host gives, and on a heap too small for it the set-up fails with a
// logged error and an answer, never a halt. A set-up the heap fails at any
// point of its road leaves nothing behind: the next START sets it up.
#include <gtest/gtest.h>

#include <board/board_devices.h>
#include <board/sim.h>

#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "lumo/lumoHeap.h"

namespace {

class StartHeap : public fwtest::BoardTest {};

// Mode 1, channels 0-3: the four channels are set up in pairs.
constexpr uint32_t kStartAll = 0xF1;

TEST_F(StartHeap, AllFourChannelsFitTheHeapTheHostGives) {
  BootToReady();
  auto a = Command(CISP_CMD_START, 12, {kStartAll});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Status(), 0);
  RunFor(50 * board::kMillisecond);
  EXPECT_FALSE(board::CoreHalted());
  EXPECT_FALSE(Has("ASSERT")) << TerminalText();
  EXPECT_FALSE(Has("no memory")) << TerminalText();
  EXPECT_FALSE(Has("task not spawned")) << TerminalText();
  // The board still serves the host.
  auto c = Command(CISP_CMD_CONFIG_GET, 64);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Status(), 0);
}

// Under the sanitizer every task stack is twice as large, so the heap runs
// out at another step of the set-up than in the host build.
TEST_F(StartHeap, ATooSmallHeapFailsTheSetUpWithoutAHalt) {
  host::Config config;
  config.extraHeapSize = 0x1800000;  // far less than four channels take
  BootToReady(config);
  auto a = Command(CISP_CMD_START, 12, {kStartAll});
  ASSERT_TRUE(a.has_value()) << TerminalText();
  EXPECT_EQ(a->Status(), CISP_CMD_STATUS_FAILED) << TerminalText();
  RunFor(50 * board::kMillisecond);
  EXPECT_FALSE(board::CoreHalted());
  EXPECT_FALSE(Has("ASSERT")) << TerminalText();
  EXPECT_TRUE(Has("no memory") || Has("task not spawned")) << TerminalText();
  EXPECT_TRUE(Has("not set up\n")) << TerminalText();
  auto c = Command(CISP_CMD_CONFIG_GET, 64);
  ASSERT_TRUE(c.has_value());
}

// The heap fails at one point of a one-channel START (`count` 1), or runs
// dry there (`count` 0): `after` counts the allocations of the START before
// it (about 1,600 in all). The START answers FAILED or, where the set-up
// can do without what it did not get, DONE; never a halt or an assert. With
// the heap back, a second START sets the channel up.
struct HeapFault {
  char const* name;
  uint64_t after, count;
};

class StartHeapFault : public fwtest::BoardTest, public ::testing::WithParamInterface<HeapFault> {};

constexpr uint32_t kStartChannel0 = 0x11;

TEST_P(StartHeapFault, FailsWithoutAHaltAndASecondStartSetsTheChannelUp) {
  HeapFault const f = GetParam();
  BootToReady();
  lumoHeapFailAfter(f.after, f.count);
  auto a = Command(CISP_CMD_START, 12, {kStartChannel0});
  lumoHeapFailNone();
  ASSERT_TRUE(a.has_value()) << TerminalText();
  RunFor(20 * board::kMillisecond);
  EXPECT_FALSE(board::CoreHalted());
  EXPECT_FALSE(Has("ASSERT")) << TerminalText();
  if (f.count == 0) {
    EXPECT_EQ(a->Status(), CISP_CMD_STATUS_FAILED) << TerminalText();
  }
  if (a->Status() == CISP_CMD_STATUS_FAILED) {
    EXPECT_TRUE(Has("no memory") || Has("task not spawned")) << TerminalText();
    EXPECT_TRUE(Has("not set up\n")) << TerminalText();
  } else {
    EXPECT_EQ(a->Status(), 0) << TerminalText();
  }

  size_t const before = TerminalText().size();
  auto b = Command(CISP_CMD_START, 12, {kStartChannel0});
  ASSERT_TRUE(b.has_value()) << TerminalText();
  RunFor(20 * board::kMillisecond);
  std::string const retry = TerminalText().substr(before);
  EXPECT_EQ(b->Status(), 0) << retry;
  EXPECT_EQ(retry.find("not set up"), std::string::npos) << retry;
  EXPECT_EQ(retry.find("already set up"), std::string::npos) << retry;
  EXPECT_FALSE(board::CoreHalted());
}

INSTANTIATE_TEST_SUITE_P(
    Points, StartHeapFault,
    ::testing::Values(
        // The heap dry from there on: the back end, the flow-wide set-up
        // (pools, motion pipes, statistics filters), 3A filters, the
        // channel's filters and engine client, its pipes and pools, the
        // controller's host pools.
        HeapFault{"DryAtTheBackEnd", 10, 0}, HeapFault{"DryInTheFrameFlows", 120, 0},
        HeapFault{"DryInTheProcessingControl", 400, 0}, HeapFault{"DryAtTheFlowPools", 650, 0},
        HeapFault{"DryAtThe3AFilters", 900, 0}, HeapFault{"DryAtTheChannelFilters", 1150, 0},
        HeapFault{"DryAtTheChannelPools", 1350, 0}, HeapFault{"DryAtTheHostPools", 1500, 0},
        // One allocation refused, the others served.
        HeapFault{"OneAtTheBackEnd", 10, 1}, HeapFault{"OneInTheFrameFlows", 120, 1},
        HeapFault{"OneInTheProcessingControl", 400, 1}, HeapFault{"OneAtTheFlowPools", 650, 1},
        HeapFault{"OneAtThe3AFilters", 900, 1}, HeapFault{"OneAtTheChannelFilters", 1150, 1},
        HeapFault{"OneAtTheChannelPools", 1350, 1}, HeapFault{"OneAtTheHostPools", 1500, 1}),
    [](::testing::TestParamInfo<HeapFault> const& i) { return std::string(i.param.name); });

}  // namespace

#include <cstdlib>
#include <execinfo.h>
#include "lumo/lumoHeap.h"
extern "C" void (*gDebugFailHook)(u64);
namespace {
void Hook(u64 size) {
  void* f[24];
  int n = backtrace(f, 24);
  fprintf(stderr, "FAILED ALLOC %llu\n", (unsigned long long)size);
  backtrace_symbols_fd(f, n, 2);
}
TEST_F(StartHeap, DISABLED_Sweep) {
  BootToReady();
  uint64_t at = strtoull(getenv("FAIL_AT") ? getenv("FAIL_AT") : "0", nullptr, 0);
  uint64_t cnt = strtoull(getenv("FAIL_COUNT") ? getenv("FAIL_COUNT") : "1", nullptr, 0);
  uint32_t mask = (uint32_t)strtoul(getenv("START_WORD") ? getenv("START_WORD") : "0x11", nullptr, 0);
  uint64_t c0 = lumoHeapMallocCalls();
  if (getenv("HOOK")) gDebugFailHook = Hook;
  if (at != ~0ull) lumoHeapFailAfter(at, cnt);
  auto a = Command(CISP_CMD_START, 12, {mask});
  lumoHeapFailNone();
  uint64_t c1 = lumoHeapMallocCalls();
  printf("CALLS %llu status %d\n", (unsigned long long)(c1 - c0), a ? (int)a->Status() : -99);
  RunFor(50 * board::kMillisecond);
  EXPECT_FALSE(board::CoreHalted());
  EXPECT_FALSE(Has("ASSERT")) << TerminalText();
  auto b = Command(CISP_CMD_START, 12, {mask});
  ASSERT_TRUE(b.has_value());
  printf("RETRY status %d\n", (int)b->Status());
  EXPECT_EQ(b->Status(), 0) << TerminalText();
}
}  // namespace

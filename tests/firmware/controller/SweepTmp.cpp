/*
 * Sends the start command with a heap failure armed at point n, then sends it again with failures
 * off, and prints both outcomes as one line on stderr. Each point boots the board before arming,
 * so boot allocations are not hit. Environment variables choose the start argument and the range
 * of points, whose upper end is excluded: by default 0 to 1599.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <board/board_devices.h>
#include <board/sim.h>
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "lumo/lumoHeap.h"
extern "C" int lumoHeapTraceFail;
namespace {
class Sweep : public fwtest::BoardTest, public ::testing::WithParamInterface<int> {};
TEST_P(Sweep, Point) {
  int const n = GetParam();
  uint32_t start = getenv("SWEEP_START") ? (uint32_t)strtoul(getenv("SWEEP_START"), nullptr, 0) : 0x11;
  BootToReady();
  lumoHeapTraceFail = 1;
  lumoHeapFailAfter(n, 1);
  auto a = Command(CISP_CMD_START, 12, {start});
  lumoHeapFailNone();
  lumoHeapTraceFail = 0;
  int st = a.has_value() ? (int)a->Status() : -1;
  RunFor(20 * board::kMillisecond);
  bool halted = board::CoreHalted();
  bool as = Has("ASSERT");
  // Marks where the retry's text begins, so bad2 judges only what the second start printed.
  size_t const before = TerminalText().size();
  auto b = Command(CISP_CMD_START, 12, {start});
  RunFor(20 * board::kMillisecond);
  std::string const retry = TerminalText().substr(before);
  int st2 = b.has_value() ? (int)b->Status() : -1;
  bool bad2 = retry.find("not set up") != std::string::npos || retry.find("already set up") != std::string::npos || retry.find("no memory") != std::string::npos;
  fprintf(stderr, "SWEEP %d status=%d halt=%d assert=%d nomem=%d retry=%d bad2=%d halt2=%d\n", n, st, halted, as,
          (int)Has("no memory"), st2, bad2, board::CoreHalted());
}
int const lo = getenv("SWEEP_LO") ? atoi(getenv("SWEEP_LO")) : 0;
int const hi = getenv("SWEEP_HI") ? atoi(getenv("SWEEP_HI")) : 1600;
INSTANTIATE_TEST_SUITE_P(R, Sweep, ::testing::Range(lo, hi));
}

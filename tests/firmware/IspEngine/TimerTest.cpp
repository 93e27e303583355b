// The ISP timers against their model: callbacks at their virtual times, a
// finite count that stops the timer, the period limits, refusals, triggered
// counting.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <vector>

#include "drivers/isp/CISPTimerVuno.h"
#include "fwtest/board_test.h"
#include "isp_timers.h"
#include "lumo/lumoRegs.h"

namespace {

using IspTimerOnBoard = fwtest::BoardTest;

struct Log {
  std::vector<std::pair<unsigned long, board::Time>> calls;
};
void Tick(unsigned long n, void* user) { static_cast<Log*>(user)->calls.push_back({n, board::Now()}); }

TEST_F(IspTimerOnBoard, ThreeCallbacksAtTheirVirtualTimesThenStoppedWithInterruptsOff) {
  Log log;
  board::Time t0 = 0;
  u32 target = 0, enables = 9, refusedCount = 0, refusedStarted = 0, min = 0, max = 0, clamped = 0;
  bool startedAfter = true;
  ASSERT_TRUE(RunInTask([&] {
    CISPTimerVuno timer("ISPTimer2", nullptr, CISPTimerVuno::kBase + 0x20 * 2, 8 + 2, 24000000);
    min = timer.MinPeriod();
    max = timer.MaxPeriod();
    refusedCount = timer.Start(1000000, 0, Tick, &log, kTimerFreeRunning, 0x300000, 0);
    t0 = board::Now();
    EXPECT_EQ(timer.Start(1000000, 3, Tick, &log, kTimerFreeRunning, 0x300000, 0), 0u);
    target = timer.Target();
    refusedStarted = timer.Start(5000, 3, Tick, &log, kTimerFreeRunning, 0x300000, 0);
    KS_delay(0, 10);
    startedAfter = timer.Started();
    enables = lumoRegRead32(CISPTimerVuno::kBase + 0x20 * 2 + 0x10);
    timer.Start(0xFFFFFFFFu, -1, Tick, &log, kTimerFreeRunning, 0x300000, 0);
    clamped = timer.Period();
    timer.Stop();
  }));
  EXPECT_EQ(min, 42u);
  EXPECT_EQ(max, 0xFFFFFFFFu);  // 2^32 ticks at 24 MHz exceed 32 bits of nanoseconds
  EXPECT_EQ(target, 24000u);
  EXPECT_EQ(refusedCount, 0xFFFFFFFFu);
  EXPECT_EQ(refusedStarted, 0xFFFFFFFFu);
  ASSERT_EQ(log.calls.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(log.calls[i].first, i + 1);
    EXPECT_EQ(log.calls[i].second - t0, (i + 1) * board::kMillisecond);
  }
  EXPECT_FALSE(startedAfter);
  EXPECT_EQ(enables, 0u);
  EXPECT_EQ(clamped, 0xFFFFFFFFu);
}

TEST_F(IspTimerOnBoard, AnIndefiniteTimerRunsUntilStoppedAndATriggeredOneCountsEdges) {
  Log free, edges;
  ASSERT_TRUE(RunInTask([&] {
    CISPTimerVuno a("ISPTimer0", nullptr, CISPTimerVuno::kBase, 8, 24000000);
    CISPTimerVuno b("ISPTimer3", nullptr, CISPTimerVuno::kBase + 0x60, 11, 24000000);
    a.Start(250000, -1, Tick, &free, kTimerFreeRunning, 0x300000, 0);
    // Triggered: source 0x200000 is trigger input 1; a target of two edges.
    b.Start(84, 2, Tick, &edges, kTimerTriggered, 0x200000, 1);
    for (int i = 0; i < 4; ++i) {
      isp::Timers().Trigger(1);
      KS_delay(0, 1);
    }
    KS_delay(0, 6);
    a.Stop();
    KS_delay(0, 5);
  }));
  EXPECT_GE(free.calls.size(), 39u);  // 4 per ms for 10 ms, then nothing more
  EXPECT_LE(free.calls.size(), 44u);
  ASSERT_EQ(edges.calls.size(), 2u);  // two edges each, then stopped after its count of 2
}

}  // namespace

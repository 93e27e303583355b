// The kernel tick and the general-purpose timer on the board's generic
// timer and interrupt controller models.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <rtxc/sim.h>

#include <board/board_devices.h>
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include <board/board_tickless.h>
#include "lumo/CISRManager.h"
#include "lumo/CTimerManager.h"
#include "lumo/lumoArm.h"
#include "rtxcapi.h"

namespace {

class TimerTest : public fwtest::BoardTest {};

struct Calls {
  std::vector<u64> counts;
  std::vector<board::Time> times;
};

void Record(u64 iteration, void* argument) {
  auto* c = static_cast<Calls*>(argument);
  c->counts.push_back(iteration);
  c->times.push_back(board::Now());
}

TEST_F(TimerTest, CountedRunCallsBackAtEachReloadAndStops) {
  static Calls calls;
  calls = Calls{};
  static bool stopped = false;
  BootCore(
      [] {
        CPlatformISRManager isr("ISRManager", nullptr);
        CPlatformTimerManager gp("GPTimer0", nullptr, 100, 1000000000, 106, false);
        EXPECT_EQ(gp.Start(50, -1, Record, &calls), -1);           // below 100 ns
        EXPECT_EQ(gp.Start(2000000000u, -1, Record, &calls), -1);  // above 1 s
        EXPECT_EQ(gp.Start(1000000, 0, Record, &calls), -1);       // no iterations
        EXPECT_EQ(gp.Start(1000000, 3, Record, &calls), 0);
        EXPECT_EQ(gp.Start(1000000, 3, Record, &calls), -1);  // already started
        EXPECT_EQ(gp.PeriodSet(500000), -1);
        ArmEnableInterrupts();
        while (gp.Started()) ArmWaitForInterrupt();
        stopped = true;
        EXPECT_TRUE(board::Ic().TimerMasked(106));
      },
      10 * board::kMillisecond);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls.counts, (std::vector<u64>{1, 2, 3}));
  EXPECT_EQ(calls.times,
            (std::vector<board::Time>{1 * board::kMillisecond, 2 * board::kMillisecond, 3 * board::kMillisecond}));
}

TEST_F(TimerTest, EndlessRunKeepsGoingUntilStopped) {
  static Calls calls;
  calls = Calls{};
  static CPlatformTimerManager* gp = nullptr;
  BootCore(
      [] {
        new CPlatformISRManager("ISRManager", nullptr);
        gp = new CPlatformTimerManager("GPTimer0", nullptr, 100, 1000000000, 106, false);
        EXPECT_EQ(gp->Start(250000, -1, Record, &calls), 0);
        ArmEnableInterrupts();
        for (;;) ArmWaitForInterrupt();
      },
      0);
  board::RunUntil([] { return calls.counts.size() >= 40; }, board::kSecond);
  EXPECT_EQ(calls.counts.size(), 40u);
  EXPECT_EQ(calls.times.back(), 10 * board::kMillisecond);
  EXPECT_TRUE(gp->Started());
  EXPECT_EQ(gp->Iterations(), 40u);
}

TEST_F(TimerTest, InfoShowsTheRunState) {
  fwtest::Printed().clear();
  BootCore([] {
    CPlatformISRManager isr("ISRManager", nullptr);
    CPlatformTimerManager gp("GPTimer0", nullptr, 100, 1000000000, 106, false);
    gp.Start(1000000, 3, Record, nullptr);
    gp.Info(fwtest::CapturePrint);
    gp.Stop();
    gp.Info(fwtest::CapturePrint);
  });
  size_t body = fwtest::Printed().find("  RTOS timer");
  ASSERT_NE(body, std::string::npos) << fwtest::Printed();
  std::string first = fwtest::Printed().substr(body, fwtest::Printed().find("OBJECT", body) - body);
  char expected[1024];
  snprintf(expected, sizeof expected,
           "  RTOS timer = NO\n"
           "  Interrupt line = 106 [handle = %u]\n"
           "  started = YES [3 to go]\n"
           "  call-back = %p\n"
           "  max period [ns] = 1000000000\n"
           "  min period [ns] = 100\n"
           "  cur period [ns] = 1000000\n"
           "  Base address = 0x211000004\n"
           "  Reload mechanism = Manual\n",
           (3u << 16) | (10u << 8) | 5u, reinterpret_cast<void*>(Record));
  EXPECT_EQ(first, expected);
  EXPECT_NE(fwtest::Printed().find("  started = NO\n  call-back = (nil)\n"), std::string::npos) << fwtest::Printed();
}

TEST_F(TimerTest, ReloadAndUnits) {
  BootCore([] {
    CPlatformISRManager isr("ISRManager", nullptr);
    CPlatformTimerManager tick("RTOSTimer", nullptr, 100, 1000000000, 105, true);
    EXPECT_EQ(CTimerManager::rtosInstance, &tick);
    EXPECT_EQ(tick.PeriodSet(1000000), 0);
    EXPECT_EQ(CTimerManager::ticksPerSecond, 1000u);
    EXPECT_EQ(tick.Reload(), 24000u);
    EXPECT_EQ(tick.CountsToMs(93750), 1000u);
    EXPECT_EQ(tick.Start(1000000, -1, Record, nullptr), -1);  // the tick takes no counted run
    EXPECT_EQ(tick.PeriodSet(50), -1);
    EXPECT_EQ(tick.Period(), 1000000u);
  });
  EXPECT_TRUE(board::CoreHalted());
}

// The firmware's tick takes line 105 over from the kernel's built-in tick:
// KS_delay in a task ends through the timer interrupt path, and the kernel's
// time and the 24 MHz counter agree over a simulated minute.
struct TickRun {
  CPlatformTimerManager* tick = nullptr;
  board::Time woke = 0;
  TICKS wokeAt = 0;
  bool done = false;
};
TickRun gTick;

void DelayTask() {
  KS_delay(0, 250);
  gTick.woke = board::Now();
  gTick.wokeAt = KS_inqtime();
  KS_delay(0, 60000 - 250);
  gTick.done = true;
}

// The kernel with the firmware's tick on line 105 and the delaying task.
void StartTickAndDelayTask(bool tickless) {
  ASSERT_EQ(rtxc_kernel_create(nullptr), RC_GOOD);
  rtxc::SetBuiltinTick(false);
  if (tickless) board::InstallTicklessTick();
  new CPlatformISRManager("ISRManager", nullptr);
  gTick.tick = new CPlatformTimerManager("RTOSTimer", nullptr, 100, 1000000000, 105, true);
  gTick.tick->PeriodSet(1000000);
  static char stack[RTXC_STACK_BLOCK(16384)];
  TASK t = KS_alloc_task();
  KS_deftask(t, 50, stack, 16384, DelayTask);
  ArmEnableInterrupts();
  EXPECT_EQ(gTick.tick->Start(), 0);
  KS_execute(t);
  for (;;) ArmWaitForInterrupt();
}

TEST_F(TimerTest, KernelTickDrivesDelaysAndAgreesWithTheCounter) {
  gTick = TickRun{};
  BootCore([] { StartTickAndDelayTask(false); });
  ASSERT_TRUE(board::RunUntil([] { return gTick.done; }, 2 * 60 * board::kSecond));
  EXPECT_EQ(gTick.woke, 250 * board::kMillisecond);
  EXPECT_EQ(gTick.wokeAt, 250);
  EXPECT_EQ(KS_inqtime(), 60000);
  EXPECT_EQ(board_counter() / 24000, 60000u);
  EXPECT_EQ(board::Now(), 60 * board::kSecond);
  // The running count in units of 256 timer counts: each tick adds the
  // reload rounded to those units ((24000 + 128) >> 8 = 94).
  EXPECT_EQ(gTick.tick->CountGet(), 60000u * 94u);
}

// With tickless idle the tick timer expires only when the kernel needs it:
// the same delays end at the same times with a handful of interrupts.
TEST_F(TimerTest, TicklessIdleKeepsDelaysExactWithFewInterrupts) {
  gTick = TickRun{};
  BootCore([] { StartTickAndDelayTask(true); });
  ASSERT_TRUE(board::RunUntil([] { return gTick.done; }, 2 * 60 * board::kSecond));
  EXPECT_EQ(gTick.woke, 250 * board::kMillisecond);
  EXPECT_EQ(gTick.wokeAt, 250);
  EXPECT_EQ(KS_inqtime(), 60000);
  EXPECT_EQ(board::Now(), 60 * board::kSecond);
  EXPECT_LT(board::InterruptsTaken(), 1000u);
}

}  // namespace

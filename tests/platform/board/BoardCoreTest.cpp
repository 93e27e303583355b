// The board core: clock and events, run loop, register dispatch, busy-wait
// progress, interrupt mask and delivery, memory map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <board/sim.h>

namespace {

// Bodies and events append here, and the tests check the order afterwards from the host side.
// Comparisons are against the whole log, so a test that uses it relies on it being empty at the
// start.
std::vector<std::string> g_log;
// Entry takes no arguments, so the body reaches it through this pointer, which has to be set
// before the boot. Being a plain function pointer it accepts only lambdas without captures, which
// is why state shared with a body is static or global.
void (*g_body)() = nullptr;

// Once the body returns, the core parks in the wait loop, so a run can end as idle when no event
// is left.
void Entry() {
  g_body();
  for (;;) board_wait_for_interrupt();
}

board::RunResult BootAndRun(void (*body)(), board::Time limit = board::kSecond) {
  g_body = body;
  board::Boot(Entry);
  return board::RunFor(limit);
}

TEST(Clock, EventsRunInTimeThenSchedulingOrderAndCanBeCancelled) {
  board::Boot([] {});
  using board::kMillisecond;
  board::ScheduleAt(2 * kMillisecond, [] { g_log.push_back("b"); });
  board::ScheduleAt(1 * kMillisecond, [] {
    g_log.push_back("a");
    board::ScheduleIn(1 * kMillisecond, [] { g_log.push_back("c"); });  // same instant as b, after it
    board::ScheduleIn(0, [] { g_log.push_back("a2"); });                // same instant, runs now
  });
  // Due at the same instant as "a" and scheduled before "a2", so a failed cancel would show up
  // between those two in the log.
  board::EventId gone = board::ScheduleAt(kMillisecond, [] { g_log.push_back("cancelled"); });
  EXPECT_TRUE(board::Cancel(gone));
  // The id is spent after the first cancel, so a second one reports false.
  EXPECT_FALSE(board::Cancel(gone));
  EXPECT_EQ(board::RunFor(board::kSecond), board::RunResult::kIdle);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a", "a2", "b", "c"}));
  // An idle run leaves the clock at the last event, here 2 ms, and does not advance it to the
  // one-second limit.
  EXPECT_EQ(board::Now(), 2 * kMillisecond);
}

TEST(Run, ConditionLimitAndIdle) {
  board::Boot([] {});
  static int fired = 0;
  for (int i = 1; i <= 3; ++i) board::ScheduleAt(i * board::kMillisecond, [] { ++fired; });
  // The run stops as soon as the condition holds, after the second event; the third stays queued
  // for 3 ms.
  EXPECT_TRUE(board::RunUntil([] { return fired == 2; }, board::kSecond));
  EXPECT_EQ(board::Now(), 2 * board::kMillisecond);
  // The limit is relative to now: 2 ms + 500 us = 2.5 ms, which falls short of the event at 3 ms.
  EXPECT_EQ(board::RunFor(500 * board::kMicrosecond), board::RunResult::kLimit);
  EXPECT_EQ(board::Now(), 2500 * board::kMicrosecond);  // the clock stands at the limit
  EXPECT_EQ(board::RunFor(board::kSecond), board::RunResult::kIdle);
  EXPECT_EQ(fired, 3);
}

TEST(Registers, LatchingMemoryAndDeviceDispatch) {
  struct Dev : board::Device {
    std::vector<std::string> seen;
    // The result encodes offset and width, so one number proves both arrived: offset 4 read 4 wide
    // gives 4 * 10 + 4 = 44.
    uint64_t Read(uint64_t off, unsigned w) override { return off * 10 + w; }
    void Write(uint64_t off, uint64_t v, unsigned w) override {
      seen.push_back(std::to_string(off) + "=" + std::to_string(v) + "/" + std::to_string(w));
    }
  };
  static Dev dev;
  BootAndRun([] {
    board_write32(0x210000000ull, 0xdeadbeef);
    g_log.push_back(std::to_string(board_read32(0x210000000ull) == 0xdeadbeef));
    // Little-endian order puts the upper half of 0xdeadbeef at offset 2.
    g_log.push_back(std::to_string(board_read16(0x210000002ull) == 0xdead));
    board_write64(0x210000ffcull, 0x1122334455667788ull);  // across a page
    g_log.push_back(std::to_string(board_read64(0x210000ffcull) == 0x1122334455667788ull));
    // The 8-byte write began 4 bytes before the page end, so its upper word has to be at the start
    // of the next page.
    g_log.push_back(std::to_string(board_read32(0x210001000ull) == 0x11223344));
    g_log.push_back(std::to_string(board_read8(0x2100ff000ull)));  // never written: 0
    board::MapDevice(0x211000000ull, 0x5000, &dev);
    board_write32(0x211000a04ull, 7);
    g_log.push_back(std::to_string(board_read32(0x211000004ull)));
    g_log.push_back(std::to_string(board_read8(0x211005000ull)));  // just past the device: latch
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"1", "1", "1", "1", "0", "44", "0"}));
  // Offsets are relative to the mapped base and logged in decimal: 0xa04 is 2564.
  EXPECT_EQ(dev.seen, (std::vector<std::string>{"2564=7/4"}));
  // Host reads go through the same device dispatch: 8 * 10 + 8 = 88.
  EXPECT_EQ(board::HostRead(0x211000008ull, 8), 88u);
}

TEST(Registers, PollingARegisterLetsVirtualTimeReachTheWriter) {
  BootAndRun([] {
    board::ScheduleAt(5 * board::kMillisecond, [] { board::HostWrite(0x2122a810cull, 1, 4); });
    // The loop makes no wait call, so the reads themselves have to let virtual time advance;
    // otherwise the event at 5 ms would never run and the loop would not end.
    while (board_read32(0x2122a810cull) == 0) {
    }
    g_log.push_back(std::to_string(board::Now()));
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"5000000"}));
}

TEST(Registers, PollWithNothingScheduledReturnsToTheHostSide) {
  static bool done = false;
  EXPECT_EQ(BootAndRun([] {
              while (board_read32(0x2122a8100ull) != 3) board_poll_wait();
              done = true;
            }),
            board::RunResult::kIdle);
  EXPECT_FALSE(done);
  board::HostWrite(0x2122a8100ull, 3, 4);  // the host answers
  // The body is not booted again: it resumes inside its polling loop, sees the 3 and finishes.
  board::RunFor(board::kSecond);
  EXPECT_TRUE(done);
}

int g_irqs = 0;
void* CountingEntry(void* frame) {
  ++g_irqs;
  // Lowering the line withdraws the request, so one raise counts as one interrupt.
  board::LowerLine(20);
  return frame;
}

TEST(Interrupts, ResetMaskedThenOnlyAtDefinedPointsWhileUnmasked) {
  BootAndRun([] {
    board_set_irq_entry(CountingEntry);
    g_log.push_back(std::to_string(board_irq_enabled()));  // out of reset: masked
    board::RaiseLine(20);
    (void)board_read32(0x210000000ull);
    g_log.push_back(std::to_string(g_irqs));
    board_irq_enable();  // taken here
    g_log.push_back(std::to_string(g_irqs));
    int was = board_irq_disable();
    board::RaiseLine(20);
    int nested = board_irq_disable();
    board_irq_restore(nested);  // still masked
    // Gives "1,10": still one interrupt, the outer disable found interrupts enabled (1), the
    // nested one found them masked (0).
    g_log.push_back(std::to_string(g_irqs) + "," + std::to_string(was) + std::to_string(nested));
    // Restoring the outer state unmasks, and the waiting line is taken at once, making the count
    // 2.
    board_irq_restore(was);
    g_log.push_back(std::to_string(g_irqs));
    board::RaiseLine(20);
    g_log.push_back(std::to_string(g_irqs));  // raising is no defined point
    board_write32(0x210000000ull, 1);
    g_log.push_back(std::to_string(g_irqs));
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"0", "0", "1", "1,10", "2", "2", "3"}));
}

TEST(Interrupts, IdleTakesThemAndWfiReturns) {
  BootAndRun([] {
    board_set_irq_entry(CountingEntry);
    board_irq_enable();
    board::ScheduleAt(7 * board::kMillisecond, [] { board::RaiseLine(20); });
    // With nothing else to do, the wait moves the clock to the event at 7 ms.
    board_wait_for_interrupt();
    g_log.push_back(std::to_string(g_irqs) + "@" + std::to_string(board::Now()));
    board_irq_disable();
    board::ScheduleIn(board::kMillisecond, [] { board::RaiseLine(20); });
    board_wait_for_interrupt();  // masked: wakes, does not take it
    g_log.push_back(std::to_string(g_irqs) + "@" + std::to_string(board::Now()));
    // The line raised during the masked wait is still pending and is taken here.
    board_irq_enable();
    g_log.push_back(std::to_string(g_irqs));
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"1@7000000", "1@8000000", "2"}));
}

TEST(Interrupts, BoardLineHandlersRunBeforeTheFirmwareEntryAndAnIrqSourceDecides) {
  BootAndRun([] {
    board_set_irq_entry(CountingEntry);
    board::SetLineHandler(105, [] {
      g_log.push_back("tick");
      board::LowerLine(105);
    });
    static bool controller_pending = false;
    board::SetIrqSource([] { return controller_pending; });
    board_irq_enable();
    board::RaiseLine(105);
    board::RaiseLine(20);  // masked in the controller: not pending
    (void)board_read32(0x210000000ull);
    g_log.push_back(std::to_string(g_irqs));
    controller_pending = true;
    // Following the line itself lets the entry's LowerLine end the request; a source that stayed
    // true would keep it pending.
    board::SetIrqSource([] { return board::LineRaised(20); });
    (void)board_read32(0x210000000ull);
    g_log.push_back(std::to_string(g_irqs));
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"tick", "0", "1"}));
}

TEST(Memory, RamWindowAliasAndBounds) {
  BootAndRun([] {});
  board_region heap = board_heap_region();
  EXPECT_GE(heap.base, BOARD_RAM_BASE + BOARD_RAM_GUARD);
  EXPECT_EQ(heap.base + heap.size, BOARD_RAM_BASE + BOARD_RAM_SIZE - 0x4000);
  auto* h = reinterpret_cast<unsigned char*>(heap.base);
  std::memset(h, 0x5a, 64);
  // Touching the first bytes and the very last one shows that both ends of the region are backed
  // by memory.
  h[heap.size - 1] = 1;
  board_region w = board_shared_window();
  EXPECT_EQ(w.base, BOARD_SHARED_BASE);
  // Volatile forces a real store and a real load through the two different addresses.
  auto* unc = reinterpret_cast<volatile uint32_t*>(w.base + 0x1000);
  auto* cached = reinterpret_cast<volatile uint32_t*>((w.base + 0x1000) | BOARD_SHARED_CACHED_ALIAS);
  *unc = 0x12345678;
  EXPECT_EQ(*cached, 0x12345678u);  // one object, two views
  EXPECT_TRUE(board_in_shared_window(w.base, w.size));
  EXPECT_TRUE(board_in_shared_window((w.base + 16) | BOARD_SHARED_CACHED_ALIAS, 16));
  EXPECT_FALSE(board_in_shared_window(w.base - 1, 2));
  EXPECT_FALSE(board_in_shared_window(w.base + w.size - 4, 8));
  // Base + 8 + UINT64_MAX wraps around to base + 7, so a check that only compared the computed end
  // would accept this range.
  EXPECT_FALSE(board_in_shared_window(w.base + 8, UINT64_MAX));
}

TEST(Core, CounterUartAndRestart) {
  BootAndRun([] {});
  board::RunUntil({}, 0);
  // An idle run stops at its last event, so this empty one is what carries the clock to 1 ms;
  // 24000 counts in that time make a 24 MHz counter.
  board::ScheduleAt(board::kMillisecond, [] {});
  board::RunFor(board::kSecond);
  EXPECT_EQ(board_counter(), 24000u);
  for (char c : std::string("hi\n")) board_uart_putc(c);
  EXPECT_EQ(board::UartText(), "hi\n");
  board::Shutdown();
  EXPECT_FALSE(board::Booted());
  BootAndRun([] { g_log.push_back("again"); });
  // Booting after a shutdown starts virtual time from zero again.
  EXPECT_EQ(board::Now(), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"again"}));
}

}  // namespace

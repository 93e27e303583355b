// The board's device models through their registers: interrupt controller,
// mailbox and doorbell block, generic timers, performance monitor, UART.
#include <gtest/gtest.h>

#include <board/sim.h>

#include <board/board_devices.h>

namespace {

using namespace board;

void Idle() {
  for (;;) board_wait_for_interrupt();
}

class DeviceModels : public ::testing::Test {
 protected:
  void SetUp() override { CoreBoot(Idle); }
  void TearDown() override { Shutdown(); }
  static uint32_t Rd(uint64_t pa) { return uint32_t(HostRead(pa, 4)); }
  static void Wr(uint64_t pa, uint32_t v) { HostWrite(pa, v, 4); }
  static constexpr uint64_t kEvent = kIcBase + 0x81C;
};

TEST_F(DeviceModels, EventRegisterHandsOutOneEventPerReadAndMasksIt) {
  EXPECT_EQ(Rd(kIcBase + 0xA04), 0xFFFFFFFFu);  // every line masked out of reset
  Ic().RaiseLine(40);
  Ic().RaiseLine(3);
  EXPECT_FALSE(Ic().Pending());
  Wr(kIcBase + 0xA80, 1u << 3);
  Wr(kIcBase + 0xA84, 1u << 8);
  EXPECT_EQ(Rd(kIcBase + 0xA04), ~(1u << 8));
  EXPECT_TRUE(Ic().Pending());
  EXPECT_TRUE(IrqPending());  // the controller drives the core's IRQ input
  EXPECT_EQ(Rd(kEvent), (1u << 16) | 3u);
  EXPECT_TRUE(Ic().LineMasked(3));
  EXPECT_EQ(Rd(kEvent), (1u << 16) | 40u);
  EXPECT_EQ(Rd(kEvent), 0u);
  EXPECT_FALSE(IrqPending());
  // An edge stays latched while its line is masked.
  Ic().RaiseLine(3);
  EXPECT_EQ(Rd(kEvent), 0u);
  Wr(kIcBase + 0xA80, 1u << 3);
  EXPECT_EQ(Rd(kEvent), (1u << 16) | 3u);

  // Mailbox sources: events 0 .. 3 behind their own mask bits.
  Ic().RaiseMailbox(2);
  EXPECT_EQ(Rd(kEvent), 0u);
  Wr(kIcBase + 0x4104, 0x1000);
  EXPECT_EQ(Rd(kEvent), (4u << 16) | 2u);
  EXPECT_EQ(Ic().MailboxMask() & 0x1000, 0x1000u);
  EXPECT_EQ(Rd(kEvent), 0u);

  // Lines raised by other device models count as level sources.
  Wr(kIcBase + 0xA88, 1u << 1);  // line 65
  RaiseLine(65);
  EXPECT_EQ(Rd(kEvent), (1u << 16) | 65u);
  Wr(kIcBase + 0xA88, 1u << 1);
  EXPECT_EQ(Rd(kEvent), (1u << 16) | 65u);  // still raised
  LowerLine(65);
  Wr(kIcBase + 0xA88, 1u << 1);
  EXPECT_EQ(Rd(kEvent), 0u);

  // Registers without side effects latch.
  Wr(kIcBase + 0x040, 1);
  EXPECT_EQ(Rd(kIcBase + 0x040), 1u);
}

TEST_F(DeviceModels, GenericTimerRaisesItsLineAtTheReload) {
  GenericTimer& t = Timers();
  EXPECT_EQ(t.Counter(), board_counter());
  t.SetValue(GenericTimer::kPhysical, 24000);
  t.SetControl(GenericTimer::kPhysical, GenericTimer::kEnable);
  // Routed and unmasked at the controller, as the timer manager starts it.
  Wr(kIcBase + 0xC00, 0x7 << 1);
  Wr(kIcBase + 0xC18, 2);
  RunFor(999 * kMicrosecond);
  EXPECT_FALSE(t.Asserted(GenericTimer::kPhysical));
  EXPECT_EQ(Rd(kEvent), 0u);
  RunUntil([&] { return t.Asserted(GenericTimer::kPhysical); }, kSecond);
  EXPECT_EQ(Now(), kMillisecond);
  EXPECT_EQ(t.Control(GenericTimer::kPhysical) & GenericTimer::kIStatus, GenericTimer::kIStatus);
  EXPECT_EQ(Rd(kEvent), (7u << 16) | 1u);
  EXPECT_TRUE(Ic().TimerMasked(kTickLine));
  EXPECT_EQ(Rd(kEvent), 0u);  // masked until the handler writes the unmask register

  // The virtual timer is line 106 (timer number 9); its interrupt mask holds it back.
  t.SetValue(GenericTimer::kVirtual, 240);
  t.SetControl(GenericTimer::kVirtual, GenericTimer::kEnable | GenericTimer::kIMask);
  Wr(kIcBase + 0xC04, 0x7 << 1);
  Wr(kIcBase + 0xC1C, 2);
  RunFor(20 * kMicrosecond);
  EXPECT_EQ(t.Control(GenericTimer::kVirtual) & GenericTimer::kIStatus, GenericTimer::kIStatus);
  EXPECT_EQ(Rd(kEvent), 0u);
  t.SetControl(GenericTimer::kVirtual, GenericTimer::kEnable);
  EXPECT_EQ(Rd(kEvent), (7u << 16) | 9u);

  // Disabling cancels the pending expiry: nothing is left to run.
  t.SetValue(GenericTimer::kPhysical, 24000);
  t.SetControl(GenericTimer::kPhysical, GenericTimer::kIMask);
  EXPECT_EQ(RunFor(kSecond), RunResult::kIdle);
  EXPECT_EQ(t.Fires(GenericTimer::kPhysical), 1u);
}

TEST_F(DeviceModels, DoorbellsInBothDirectionsAndMailboxRegisters) {
  constexpr uint64_t b = kMailboxBase;
  uint32_t rung = 0;
  Mailbox().onHostDoorbell = [&](uint32_t bits) { rung |= bits; };
  Mailbox().HostRing(1);
  Wr(b + 0x500, 1u << 3);  // the host side's set register
  EXPECT_EQ(Rd(b + 0x504), 0xAu);
  Wr(kIcBase + 0xA80, 0xF0);  // lines 4 .. 7
  EXPECT_EQ(Rd(kEvent), (1u << 16) | 5u);
  EXPECT_EQ(Rd(kEvent), (1u << 16) | 7u);
  Wr(b + 0x504, 1u << 1);  // firmware clears its doorbell
  EXPECT_EQ(Rd(b + 0x504), 0x8u);

  Wr(b + 0x508, 1u << 2);  // firmware rings the host
  EXPECT_EQ(rung, 0x4u);
  EXPECT_EQ(Mailbox().HostPending(), 0x4u);
  Wr(b + 0x50C, 1u << 2);  // the host side's clear register
  EXPECT_EQ(Mailbox().HostPending(), 0u);

  Wr(b + 0x100 + 4 * 7, 0x11223344);
  EXPECT_EQ(Mailbox().HostReadMailbox(7), 0x11223344u);
  Mailbox().HostWriteMailbox(3, 7);
  EXPECT_EQ(Rd(b + 0x10C), 7u);

  // Status words fire lines 8 .. 11 from 2 upwards (the ISP timers set them;
  // to the core they are the timers' write-one-to-clear status registers).
  Wr(kIcBase + 0xA80, 0xF00);
  Mailbox().SetStatusWord(2, 1);
  Wr(b + 0x504, 0xF);
  EXPECT_EQ(Rd(kEvent), 0u);
  Mailbox().SetStatusWord(2, 2);
  EXPECT_EQ(Rd(kEvent), (1u << 16) | 10u);
}

TEST_F(DeviceModels, PerformanceMonitorCountsCyclesWhileEnabled) {
  constexpr uint64_t p = kPmuBase;
  HostWrite(p + 0x018, (1ull << 8) | (1ull << 16) | (1ull << 40) | (1ull << 48), 8);
  Wr(p + 0x060, 0x11 << 16);  // counter 8 counts cycles
  ScheduleIn(kMillisecond, [] {});
  RunFor(kMillisecond);
  EXPECT_EQ(Rd(p + 0x100), 0u);  // monitor still disabled
  Wr(p + 0x008, 0xFF);
  ScheduleIn(kMillisecond, [] {});
  RunFor(kMillisecond);
  EXPECT_EQ(Rd(p + 0x100), 1000000u);
  EXPECT_EQ(Rd(p + 0x100 + 8 * 8), 1000000u);
  EXPECT_EQ(Rd(p + 0x100 + 8 * 3), 0u);
  HostWrite(p + 0x100, 0xFFFFFF00u, 8);
  ScheduleIn(kMicrosecond, [] {});
  RunFor(kMicrosecond);
  EXPECT_EQ(Rd(p + 0x100), 1000u - 0x100u);
  EXPECT_EQ(Rd(p + 0x0D0) & 1u, 1u);  // counter 0 wrapped
}

TEST_F(DeviceModels, UartCollectsWhatIsSent) {
  for (char c : std::string("ok\n")) Wr(kUartBase, uint8_t(c));
  EXPECT_EQ(Rd(kUartBase + 4) & 1u, 1u);
  EXPECT_EQ(Console().Output(), "ok\n");
  EXPECT_EQ(UartText(), "ok\n");
}

}  // namespace

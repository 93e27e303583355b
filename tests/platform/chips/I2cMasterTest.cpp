// The ISP's I2C master model driven through its registers from the host
// side: bytes take their bus time, status bits clear when written with one,
// the line follows the enabled status, the reset bit flushes both FIFOs, and
// a NACK drops the rest of its transfer.
#include <gtest/gtest.h>

#include <board/board_devices.h>
#include "i2c.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

constexpr uint64_t kBase = chips::kI2cBase;

class Master : public ::testing::Test {
 protected:
  void SetUp() override {
    chip.DefineRange(0x0100, 16);
    chip.Define(0x0000, 0x42, chips::Access::kReadOnly);
    chips::Bus(0).Attach(&chip);
    board::CoreBoot(Idle);
    W(chips::kControl, 4);  // 40 MHz / (4 x 16): 625 kHz, 1.6 us a bit
    W(chips::kIntEnable, 0x8A20000);
  }
  void TearDown() override {
    chips::Bus(0).Detach(&chip);
    board::Shutdown();
  }
  static void W(uint64_t off, uint32_t v) { board::HostWrite(kBase + off, v, 4); }
  static uint32_t R(uint64_t off) { return uint32_t(board::HostRead(kBase + off, 4)); }
  static void Settle() {
    board::ScheduleIn(board::kMillisecond, [] {});
    board::RunFor(board::kMillisecond);
  }
  chips::RegisterChip chip{0x36, 2};
};

TEST_F(Master, AWriteTakesItsBusTimeAndEndsWithTransferEnd) {
  W(chips::kTxFifo, 0x100 | 0x36 << 1);
  W(chips::kTxFifo, 0x01);
  W(chips::kTxFifo, 0x00);
  W(chips::kTxFifo, 0x200 | 0x5A);
  EXPECT_EQ(R(chips::kFifoStatus) & 0xFF, 4u);  // three waiting, one on the wire, inside a transfer
  board::Time start = board::Now();
  Settle();
  auto const& t = chips::Bus(0).transfers;
  ASSERT_EQ(t.size(), 1u);
  // Start and address (10 bits), three bytes (27), stop (1): 38 bits of 1.6 us.
  EXPECT_EQ(t[0].end - start, 38 * 1600u);
  EXPECT_EQ(chip.Value(0x0100), 0x5A);
  EXPECT_EQ(R(chips::kIntStatus) & chips::kXferEnd, chips::kXferEnd);
  EXPECT_TRUE(board::LineRaised(0));
  W(chips::kIntStatus, chips::kXferEnd);  // write one to clear
  EXPECT_EQ(R(chips::kIntStatus) & chips::kXferEnd, 0u);
  EXPECT_FALSE(board::LineRaised(0));
  EXPECT_EQ(R(chips::kFifoStatus), 0u);
}

TEST_F(Master, AReadFillsTheReceiveFifo) {
  W(chips::kTxFifo, 0x100 | 0x36 << 1);
  W(chips::kTxFifo, 0x00);
  W(chips::kTxFifo, 0x00);
  W(chips::kTxFifo, 0x100 | 0x36 << 1 | 1);
  W(chips::kTxFifo, 0x600 | 2);
  Settle();
  EXPECT_EQ((R(chips::kFifoStatus) >> 16) & 0xFF, 2u);
  EXPECT_EQ(R(chips::kIntStatus) & chips::kMrne, chips::kMrne);
  EXPECT_EQ(R(chips::kRxFifo), 0x42u);
  EXPECT_EQ(R(chips::kRxFifo), 0x00u);   // unmapped register reads 0
  EXPECT_EQ(R(chips::kRxFifo), 0x100u);  // empty
}

TEST_F(Master, ANackDropsTheRestOfItsTransferOnly) {
  W(chips::kTxFifo, 0x100 | 0x50 << 1);  // nobody at 0x50
  W(chips::kTxFifo, 0x01);
  W(chips::kTxFifo, 0x200 | 0x02);
  W(chips::kTxFifo, 0x100 | 0x36 << 1);
  W(chips::kTxFifo, 0x01);
  W(chips::kTxFifo, 0x03);
  W(chips::kTxFifo, 0x200 | 0x77);
  Settle();
  EXPECT_EQ(R(chips::kIntStatus) & (chips::kNack | chips::kXferEnd), chips::kNack | chips::kXferEnd);
  EXPECT_EQ(R(chips::kTransferStatus) >> 28, 0u);  // the next transfer went through
  EXPECT_EQ(chip.Value(0x0103), 0x77);
  EXPECT_EQ(chips::Bus(0).transfers.size(), 2u);
  EXPECT_FALSE(chips::Bus(0).transfers[0].acked);
}

TEST_F(Master, TheResetBitFlushesAndPinsAreSampled) {
  for (int i = 0; i < 10; ++i) W(chips::kTxFifo, 0x100 | 0x36 << 1);
  EXPECT_GT((R(chips::kFifoStatus) >> 8) & 0xFF, 0u);
  W(chips::kControl, 4 | 0x700);
  EXPECT_EQ(R(chips::kFifoStatus), 0u);
  EXPECT_EQ(R(chips::kControl), 4u);  // the reset bits do not stay
  chips::Bus(0).jam = true;
  W(chips::kCommand, 0x80000000u);
  EXPECT_EQ(R(chips::kIntStatus) & (chips::kSda | chips::kScl), uint32_t(chips::kScl));
  W(chips::kTxFifo, 0x100 | 0x36 << 1);
  Settle();
  EXPECT_EQ(R(chips::kIntStatus) & chips::kJam, chips::kJam);
  EXPECT_EQ(R(chips::kIntStatus) & chips::kXferEnd, 0u);  // no transfer happened
  EXPECT_FALSE(board::LineRaised(0));                     // jam is not an enabled source
}

TEST_F(Master, PowerAndChipFaults) {
  chip.rail = false;
  W(chips::kTxFifo, 0x100 | 0x36 << 1);
  W(chips::kTxFifo, 0x200 | 0x01);
  Settle();
  EXPECT_EQ(R(chips::kIntStatus) & chips::kNack, chips::kNack);
  W(chips::kIntStatus, 0xFFFFFFFFu);
  chip.rail = true;
  chip.faults.stretch = 100 * board::kMicrosecond;
  board::Time start = board::Now();
  W(chips::kTxFifo, 0x100 | 0x36 << 1);
  W(chips::kTxFifo, 0x01);
  W(chips::kTxFifo, 0x200 | 0x00);
  Settle();
  EXPECT_EQ(chips::Bus(0).transfers.back().end - start, (10 + 18 + 1) * 1600u + 2 * 100000u);
  W(chips::kIntStatus, 0xFFFFFFFFu);
  chip.faults = {};
  chip.faults.neverAnswers = true;
  W(chips::kTxFifo, 0x100 | 0x36 << 1);
  W(chips::kTxFifo, 0x200 | 0x01);
  board::ScheduleIn(20 * board::kMillisecond, [] {});
  board::RunFor(20 * board::kMillisecond);
  EXPECT_EQ(R(chips::kIntStatus) & chips::kMto, chips::kMto);
  EXPECT_EQ(R(chips::kTransferStatus) >> 28, uint32_t(chips::kXsTimeout));
}

}  // namespace

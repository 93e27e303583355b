// The camera module's EEPROM model behind the I2C master model, driven
// through the master's registers: random reads and their roll-over at the end
// of the part, address bits above the part size, page writes that wrap inside
// their page and land at the stop, the write cycle's refused address, the
// write-protect line and a part that stops answering.
#include <gtest/gtest.h>

#include <vector>

#include <board/board_devices.h>
#include "eeprom.h"
#include "i2c.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

constexpr uint64_t kBase = chips::kI2cBase;
constexpr uint32_t kAddr = chips::Eeprom::kAddress;

class EepromModel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> image(16384);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 8));
    part.Load(image);
    chips::Bus(0).Attach(&part);
    board::CoreBoot(Idle);
    W(chips::kControl, 4);
  }
  void TearDown() override {
    chips::Bus(0).Detach(&part);
    board::Shutdown();
  }
  static void W(uint64_t off, uint32_t v) { board::HostWrite(kBase + off, v, 4); }
  static uint32_t R(uint64_t off) { return uint32_t(board::HostRead(kBase + off, 4)); }
  static void Settle(board::Time span = board::kMillisecond) {
    board::ScheduleIn(span, [] {});
    board::RunFor(span);
  }
  // A random read: the address write, a repeated start, n bytes and a stop.
  std::vector<uint8_t> ReadAt(uint16_t address, unsigned n) {
    W(chips::kTxFifo, 0x100 | kAddr << 1);
    W(chips::kTxFifo, address >> 8);
    W(chips::kTxFifo, address & 0xFF);
    W(chips::kTxFifo, 0x100 | kAddr << 1 | 1);
    W(chips::kTxFifo, 0x600 | n);
    Settle();
    std::vector<uint8_t> out;
    for (uint32_t v = R(chips::kRxFifo); !(v & 0x100); v = R(chips::kRxFifo)) out.push_back(uint8_t(v));
    W(chips::kIntStatus, 0xFFFFFFFF);
    return out;
  }
  void WriteAt(uint16_t address, std::vector<uint8_t> const& data) {
    W(chips::kTxFifo, 0x100 | kAddr << 1);
    W(chips::kTxFifo, address >> 8);
    W(chips::kTxFifo, (address & 0xFF) | (data.empty() ? 0x200 : 0));
    for (size_t i = 0; i < data.size(); ++i) W(chips::kTxFifo, data[i] | (i + 1 == data.size() ? 0x200 : 0));
    Settle();
    W(chips::kIntStatus, 0xFFFFFFFF);
  }
  uint8_t At(size_t i) const { return part.Content()[i]; }
  chips::Eeprom part{16384};
};

TEST_F(EepromModel, RandomReadsRollOverAndIgnoreHighAddressBits) {
  EXPECT_EQ(ReadAt(0x0100, 3), (std::vector<uint8_t>{At(0x100), At(0x101), At(0x102)}));
  // 0x7FFE is 0x3FFE on a 16 KB part; the read rolls over to byte 0.
  EXPECT_EQ(ReadAt(0x7FFE, 4), (std::vector<uint8_t>{At(0x3FFE), At(0x3FFF), At(0), At(1)}));
  EXPECT_EQ(part.readStarts, (std::vector<unsigned>{0x100, 0x3FFE}));
  // A current-address read goes on from where the last one ended.
  W(chips::kTxFifo, 0x100 | kAddr << 1 | 1);
  W(chips::kTxFifo, 0x600 | 2);
  Settle();
  EXPECT_EQ(R(chips::kRxFifo), At(2));
  EXPECT_EQ(R(chips::kRxFifo), At(3));
}

TEST_F(EepromModel, PageWritesWrapInTheirPageLandAtTheStopAndBusyTheAddress) {
  uint8_t before = At(0x43F);
  // Four bytes from 0x3E: 0x3E, 0x3F, then 0x00 and 0x01 of the same page.
  WriteAt(0x003E, {0xA0, 0xA1, 0xA2, 0xA3});
  EXPECT_EQ(At(0x3E), 0xA0);
  EXPECT_EQ(At(0x3F), 0xA1);
  EXPECT_EQ(At(0x00), 0xA2);
  EXPECT_EQ(At(0x01), 0xA3);
  EXPECT_EQ(At(0x40), uint8_t(0x40 * 7));
  EXPECT_EQ(At(0x43F), before);
  // Inside the write cycle the address is not acknowledged.
  W(chips::kTxFifo, 0x100 | 0x200 | kAddr << 1);
  Settle(100 * board::kMicrosecond);
  EXPECT_FALSE(chips::Bus(0).transfers.back().acked);
  EXPECT_EQ(R(chips::kTransferStatus) >> 28, uint32_t(chips::kXsNackAddress));
  W(chips::kIntStatus, 0xFFFFFFFF);
  Settle(chips::Eeprom::kWriteCycle);
  EXPECT_EQ(ReadAt(0x003E, 2), (std::vector<uint8_t>{0xA0, 0xA1}));
  EXPECT_TRUE(chips::Bus(0).transfers.back().acked);
}

TEST_F(EepromModel, WriteProtectAndAPartThatStopsAnswering) {
  part.writeProtect = true;
  uint8_t old = At(0x200);
  WriteAt(0x0200, {0x55});
  EXPECT_EQ(At(0x200), old);
  part.writeProtect = false;
  // Two selections (one random read) acknowledged, then none.
  part.nackAfterSelects = int(part.selects + 2);
  EXPECT_EQ(ReadAt(0x0010, 2).size(), 2u);
  EXPECT_TRUE(ReadAt(0x0010, 2).empty());
  EXPECT_FALSE(chips::Bus(0).transfers.back().acked);
}

}  // namespace

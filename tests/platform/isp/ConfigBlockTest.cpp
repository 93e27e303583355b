// The ISP configuration block on the board's clock: the time code counts the
// 24 MHz reference divided by 2^divider while enabled, reads low word first,
// and takes the faults a test injects.
#include <gtest/gtest.h>

#include <board/board_devices.h>
#include "isp_config_block.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

class ConfigBlock : public ::testing::Test {
 protected:
  void SetUp() override { board::CoreBoot(Idle); }
  void TearDown() override { board::Shutdown(); }
  // Moves the board clock on by `span` (an idle board otherwise stops at once).
  static void Advance(board::Time span) {
    board::ScheduleIn(span, [] {});
    board::RunFor(span);
  }
  static uint64_t Code() {
    uint64_t low = board::HostRead(isp::kIspBase + isp::kTimeCodeLow, 4);
    return board::HostRead(isp::kIspBase + isp::kTimeCodeHigh, 4) << 32 | low;
  }
  static void Control(uint32_t v) { board::HostWrite(isp::kIspBase + isp::kTimerControl, v, 4); }
};

TEST_F(ConfigBlock, TimeCodeFollowsTheDividerAndTheEnableBit) {
  EXPECT_EQ(board::HostRead(isp::kIspBase + isp::kTimerControl, 4), isp::kTimerEnable | 2);  // reset value
  Advance(board::kSecond);
  EXPECT_EQ(Code(), 6000000u);
  Control(isp::kTimerEnable | 0);  // 24 MHz from now on
  Advance(board::kSecond);
  EXPECT_EQ(Code(), 30000000u);
  Control(0);  // stopped: the count stays
  Advance(board::kSecond);
  EXPECT_EQ(Code(), 30000000u);
  Control(isp::kTimerEnable | 3);
  Advance(board::kSecond);
  EXPECT_EQ(Code(), 33000000u);
  // The time code and the chip id are read-only.
  board::HostWrite(isp::kIspBase + isp::kTimeCodeLow, 5, 4);
  board::HostWrite(isp::kIspBase + isp::kChipId, 5, 4);
  EXPECT_EQ(Code(), 33000000u);
  EXPECT_EQ(board::HostRead(isp::kIspBase + isp::kChipId, 4), 10u << 16);
  // Other registers of the block latch.
  board::HostWrite(isp::kIspBase + 0x108, 0x1234, 4);
  EXPECT_EQ(board::HostRead(isp::kIspBase + 0x108, 4), 0x1234u);
}

TEST_F(ConfigBlock, HighWordIsLatchedByTheLowRead) {
  // Run past 2^32 ticks at 24 MHz (about 179 s).
  Control(isp::kTimerEnable | 0);
  Advance(179 * board::kSecond);
  uint64_t low = board::HostRead(isp::kIspBase + isp::kTimeCodeLow, 4);
  Advance(board::kSecond);  // the count carries into the high word meanwhile
  uint64_t high = board::HostRead(isp::kIspBase + isp::kTimeCodeHigh, 4);
  EXPECT_EQ(high << 32 | low, 179ull * 24000000u);
  EXPECT_EQ(board::HostRead(isp::kIspBase + isp::kTimeCodeLow, 8), 180ull * 24000000u);
}

TEST_F(ConfigBlock, InjectedFaultsStopOrSpeedTheCount) {
  Advance(board::kSecond);
  isp::Config().InjectStuck(true);
  Advance(board::kSecond);
  EXPECT_EQ(Code(), 6000000u);
  isp::Config().InjectStuck(false);
  isp::Config().InjectSpeed(2);
  Advance(board::kSecond);
  EXPECT_EQ(Code(), 18000000u);
}

}  // namespace

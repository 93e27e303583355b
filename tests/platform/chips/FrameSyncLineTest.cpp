// The frame-sync line between two sensor models, driven over their bus
// interfaces: a slave locks its frame starts to the master's within the
// line's latency and jitter whatever the clocks' error, free-runs while the
// line is cut and locks again at once after, and a slave programmed for a
// longer frame than its master misses pulses. Without the sync registers the
// two drift apart at their clocks' error.
#include <gtest/gtest.h>

#include <board/board_devices.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame_sync_line.h"
#include "imx314.h"
#include "vd56.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

void W8(chips::RegisterChip& s, uint16_t reg, uint8_t v) {
  ASSERT_TRUE(s.Select(false));
  s.Write(uint8_t(reg >> 8));
  s.Write(uint8_t(reg));
  s.Write(v);
  s.Stop();
}
void W16(chips::RegisterChip& s, uint16_t reg, uint16_t v) {
  W8(s, reg, uint8_t(v >> 8));
  W8(s, uint16_t(reg + 1), uint8_t(v));
}

constexpr board::Time kUs = 1000;

// Offset of each slave frame start (from `from` on) to the latest master
// frame start before it, in ns.
std::vector<board::Time> Offsets(chips::StreamingSensor const& master, chips::StreamingSensor const& slave,
                                 board::Time from = 0) {
  std::vector<board::Time> out;
  for (auto const& f : slave.frames) {
    if (f.start < from) continue;
    board::Time best = board::Time(-1);
    for (auto const& m : master.frames)
      if (m.start <= f.start) best = f.start - m.start;
    if (best != board::Time(-1)) out.push_back(best);
  }
  return out;
}

class FrameSync : public ::testing::Test {
 protected:
  void SetUp() override {
    board::CoreBoot(Idle);
    master.keepFrames = slave.keepFrames = true;
    line.Attach(&master);
    line.Attach(&slave);
  }
  void TearDown() override {
    master.Halt();
    slave.Halt();
    board::Shutdown();
  }
  // 2528 lines of 4616 clocks: 30 fps; the slave 3 lines shorter, as a
  // master-relative slave is programmed.
  void Start(bool sync, uint16_t slaveLines = 2525) {
    W16(master, 0x0166, 2528);
    W16(slave, 0x0166, slaveLines);
    if (sync) {
      W8(master, 0x012C, 2);
      W8(master, 0x40D5, 1);
      W8(slave, 0x012C, 3);
    }
    W8(master, 0x0100, 1);
    W8(slave, 0x0100, 1);
  }
  chips::FrameSyncLine line;
  chips::Imx314 master, slave;
};

// Locked for 10 s with 100 ppm between the clocks either way: every slave
// frame start within latency + jitter (2.5 us) of its master's, far inside
// 50 us; without the sync registers the same clocks drift past 50 us.
TEST_F(FrameSync, SlaveLocksWithinTheJitterAndFreeRunsWithoutSync) {
  struct Case {
    double masterPpm, slavePpm;
    bool sync;
  };
  for (Case c : {Case{0, 100, true}, Case{50, -50, true}, Case{0, 100, false}}) {
    master.Halt();
    slave.Halt();
    W8(master, 0x012C, 0);
    W8(slave, 0x012C, 0);
    master.frames.clear();
    slave.frames.clear();
    master.clockErrorPpm = c.masterPpm;
    slave.clockErrorPpm = c.slavePpm;
    Start(c.sync);
    board::Time const t0 = board::Now();
    board::RunFor(10 * board::kSecond);
    std::vector<board::Time> off = Offsets(master, slave, t0 + 100 * board::kMillisecond);
    ASSERT_GT(off.size(), 290u);
    board::Time worst = *std::max_element(off.begin(), off.end());
    std::printf("sync %d, clocks %+.0f / %+.0f ppm: %zu slave frames, worst offset %.3f us, missed %u\n",
                int(c.sync), c.masterPpm, c.slavePpm, off.size(), worst / 1e3, slave.pulsesMissed);
    if (c.sync) {
      EXPECT_LE(worst, line.latency + line.jitter);
      EXPECT_GE(*std::min_element(off.begin(), off.end()), line.latency);
      EXPECT_EQ(slave.framesWithoutPulse, 0u);
      // One slave frame per master frame.
      EXPECT_NEAR(double(slave.frames.size()), double(master.frames.size()), 1.0);
    } else {
      EXPECT_GT(worst, 50 * kUs);
    }
  }
}

// The line cut: the slave starts its frames by itself (after twice its own
// frame time) and drifts; restored, the next pulse locks it again.
TEST_F(FrameSync, ACutLineFreeRunsTheSlaveAndLockReturnsAtTheNextPulse) {
  slave.clockErrorPpm = 100;
  Start(true);
  board::RunFor(board::kSecond);
  line.Cut(true);
  board::Time const cut = board::Now();
  board::RunFor(board::kSecond);
  EXPECT_GT(slave.framesWithoutPulse, 10u);
  std::vector<board::Time> loose = Offsets(master, slave, cut + 100 * board::kMillisecond);
  EXPECT_GT(*std::max_element(loose.begin(), loose.end()), 50 * kUs);
  line.Cut(false);
  board::Time const restored = board::Now();
  size_t const before = slave.frames.size();
  board::RunFor(board::kSecond);
  // Frames after the restore until the first locked one.
  size_t lockedAt = 0;
  for (size_t i = before; i < slave.frames.size(); ++i) {
    board::Time s = slave.frames[i].start, best = ~board::Time(0);
    for (auto const& m : master.frames)
      if (m.start <= s) best = s - m.start;
    if (best <= line.latency + line.jitter) {
      lockedAt = i - before + 1;
      break;
    }
  }
  std::printf("line cut: %u frames without a pulse; locked again at frame %zu after restoring\n",
              slave.framesWithoutPulse, lockedAt);
  ASSERT_GT(lockedAt, 0u);
  EXPECT_LE(lockedAt, 3u);
  std::vector<board::Time> after = Offsets(master, slave, restored + 200 * board::kMillisecond);
  EXPECT_LE(*std::max_element(after.begin(), after.end()), line.latency + line.jitter);
}

// A slave programmed for a longer frame than its master's is not ready for
// the master's next pulse: it misses it and starts on the one after.
TEST_F(FrameSync, ALongerSlaveFrameMissesPulses) {
  Start(true, 2600);
  board::RunFor(board::kSecond);
  EXPECT_GT(slave.pulsesMissed, 10u);
  EXPECT_EQ(slave.framesWithoutPulse, 0u);
  EXPECT_NEAR(double(slave.frames.size()), master.frames.size() / 2.0, 2.0);
  for (board::Time o : Offsets(master, slave, 100 * board::kMillisecond)) EXPECT_LE(o, line.latency + line.jitter);
}

// The infrared sensor slaves by 0x0124 bit 0 and never masters; a sensor
// whose registers give it no role ignores the line.
TEST(FrameSyncRoles, RegistersGiveEachModelItsRole) {
  chips::Imx314 imx;
  chips::Vd56 ir;
  using Role = chips::StreamingSensor::SyncRole;
  EXPECT_EQ(imx.SyncRoleGet(), Role::kNone);
  imx.Set(0x012C, 2);
  EXPECT_EQ(imx.SyncRoleGet(), Role::kNone);  // output not enabled
  imx.Set(0x40D5, 1);
  EXPECT_EQ(imx.SyncRoleGet(), Role::kMaster);
  imx.Set(0x012C, 3);
  EXPECT_EQ(imx.SyncRoleGet(), Role::kSlave);
  EXPECT_EQ(ir.SyncRoleGet(), Role::kNone);
  ir.Set(0x0124, 1);
  EXPECT_EQ(ir.SyncRoleGet(), Role::kSlave);
}

}  // namespace

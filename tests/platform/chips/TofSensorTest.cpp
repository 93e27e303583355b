// The time-of-flight sensor model over its bus interface: banks written only
// inside an update and played through the bank cycle at their pulse counts,
// the PLL's lock, the internal frame sync and its delay, the spots' depth
// and phase from the scene, and the hold, DNL and fault behaviour.
#include <gtest/gtest.h>

#include <board/board_devices.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "tof_sensor.h"

namespace {

using chips::TofSensor;

void Idle() {
  for (;;) board_wait_for_interrupt();
}

void Wn(TofSensor& s, uint16_t reg, std::vector<uint8_t> const& bytes) {
  ASSERT_TRUE(s.Select(false));
  s.Write(uint8_t(reg >> 8));
  s.Write(uint8_t(reg));
  for (uint8_t b : bytes) s.Write(b);
  s.Stop();
}
void W8(TofSensor& s, uint16_t reg, uint8_t v) { Wn(s, reg, {v}); }

void Be32(std::vector<uint8_t>& b, unsigned at, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A later-revision bank: one modulation entry of `period` ticks, TE and TP
// pulses, every spot at (x, y), laser word 0x8D, frame id `id`.
std::vector<uint8_t> Bank(uint16_t id, uint32_t te, uint32_t tp, uint8_t x = 70, uint8_t y = 90, uint8_t period = 48) {
  std::vector<uint8_t> b(TofSensor::kBankBytes, 0);
  b[4] = uint8_t(id >> 8);
  b[5] = uint8_t(id);
  for (unsigned i = 0; i < TofSensor::kSpots; ++i) {
    b[6 + i] = x;
    b[150 + i] = y;
  }
  Be32(b, 1596, te);
  Be32(b, 1600, tp);
  b[1640 + 2] = period;
  b[1640 + 4] = 1;  // count 1, most significant byte first
  b[1640 + 130] = 0x8D;
  return b;
}

void Load(TofSensor& s, uint8_t bank, std::vector<uint8_t> const& b) {
  W8(s, TofSensor::kRegBankSelect, bank);
  Wn(s, TofSensor::kWindow, b);
}

class TofSensorModel : public ::testing::Test {
 protected:
  void SetUp() override { board::CoreBoot(Idle); }
  void TearDown() override {
    s.Halt();
    board::Shutdown();
  }
  // Banks 0 and 2 (1 ms and 2 ms of pulses at the fixed clock, ids 100 and
  // 102) committed, cycled 0, 2 with a 5 ms delay, internal sync, streaming.
  void Stream(bool startSync = true) {
    W8(s, TofSensor::kRegUpdate, 1);
    Load(s, 0, Bank(100, 25000, 5000));
    Load(s, 2, Bank(102, 50000, 5000));
    W8(s, TofSensor::kRegUpdate, 0);
    Wn(s, TofSensor::kRegFrameDelay, {0x00, 0x4C, 0x4B, 0x40});  // 5,000,000 ns
    Wn(s, TofSensor::kRegCycle, {0, 2, 4, 4, 2});
    W8(s, TofSensor::kRegSyncMode, 4);
    W8(s, TofSensor::kRegStream, 1);
    if (startSync) W8(s, TofSensor::kRegSyncControl, 1);
  }
  TofSensor s;
};

// Window bytes count only inside an update; the commit makes them play and
// the changed mask tells which pending bank differs from what plays. Frames
// take their bank's pulses at its period, the cycle's last place its
// integration and the delay; nothing is measured before the frame sync
// starts.
TEST_F(TofSensorModel, BanksCommittedInAnUpdatePlayThroughTheCycle) {
  EXPECT_EQ(s.Value(TofSensor::kRegId), 0x05);
  EXPECT_EQ(s.Value(TofSensor::kRegId + 1), 0x90);
  Load(s, 1, Bank(7, 1, 1));
  EXPECT_EQ(s.refusedWindowWrites, TofSensor::kBankBytes);
  EXPECT_EQ(s.PendingBank(1)[4], 0);
  W8(s, TofSensor::kRegUpdate, 1);
  Load(s, 1, Bank(7, 1, 1));
  EXPECT_EQ(s.Value(TofSensor::kRegChanged), 1u << 1);
  EXPECT_EQ(s.Bank(1)[5], 0);  // not playing before the commit
  W8(s, TofSensor::kRegUpdate, 0);
  EXPECT_EQ(s.Bank(1)[5], 7);
  EXPECT_EQ(s.Value(TofSensor::kRegChanged), 0);

  Stream(false);
  board::RunFor(20 * board::kMillisecond);
  EXPECT_TRUE(s.tofFrames.empty());  // internal sync not started
  W8(s, TofSensor::kRegSyncControl, 1);
  board::RunFor(100 * board::kMillisecond);
  ASSERT_GE(s.tofFrames.size(), 10u);
  for (size_t i = 0; i + 1 < s.tofFrames.size(); ++i) {
    TofSensor::TofFrame const& f = s.tofFrames[i];
    bool const first = f.bank == 0;
    EXPECT_EQ(f.bank, first ? 0 : 2) << i;
    EXPECT_EQ(f.id, first ? 100 : 102) << i;
    EXPECT_EQ(s.tofFrames[i + 1].bank, first ? 2 : 0) << i;
    // Bank 0's 1 ms of pulses; the cycle's last frame ends its 0.2 ms of
    // integration and waits the 5 ms delay.
    double const gap = double(s.tofFrames[i + 1].start - f.start) * 1e-6;
    EXPECT_NEAR(gap, first ? 1.0 : 5.2, 0.011) << i;
    EXPECT_TRUE(f.sent);
  }
  std::printf("%zu frames in 100 ms, cycle %.3f ms\n", s.tofFrames.size(),
              double(s.tofFrames[2].start - s.tofFrames[0].start) * 1e-6);
  uint16_t const count = uint16_t(s.Value(TofSensor::kRegFrameCount) << 8 | s.Value(TofSensor::kRegFrameCount + 1));
  EXPECT_EQ(count, s.tofFrames.size());
}

// Each spot measures the scene's distance where it lies: the round trip's
// phase at the modulation frequency (1 / (48 ticks of 1.2 GHz) = 25 MHz; a
// turn is 6 m of distance) and an amplitude falling with the distance
// squared. Halving the PLL value doubles the tick, halving every phase.
TEST_F(TofSensorModel, SpotsMeasureTheScenesDistanceAsPhase) {
  world::Scene scene;
  scene.infraredFaceCount = 1;
  scene.infraredFaces[0].u0 = 0.0;
  scene.infraredFaces[0].u1 = 0.5;
  scene.infraredFaces[0].v0 = 0.0;
  scene.infraredFaces[0].v1 = 1.0;
  scene.infraredFaces[0].distanceMm = 400;
  scene.flood.backgroundMm = 1500;
  s.render.scene = scene;
  W8(s, TofSensor::kRegUpdate, 1);
  Load(s, 0, Bank(1, 25000, 5000, 20, 90));   // on the face
  Load(s, 1, Bank(2, 25000, 5000, 120, 90));  // behind it
  W8(s, TofSensor::kRegUpdate, 0);
  Wn(s, TofSensor::kRegCycle, {0, 1, 4, 4, 2});
  W8(s, TofSensor::kRegStream, 1);
  board::RunFor(10 * board::kMillisecond);
  double const turnMm = 299792458.0 * 1000.0 / 25e6 / 2;  // 5,995.8 mm a turn
  auto phaseOf = [&](double mm, double turn) { return long(std::lround(std::fmod(mm / turn, 1.0) * 4096)) & 0xFFF; };
  ASSERT_GE(s.tofFrames.size(), 2u);
  TofSensor::Spot const near = s.tofFrames[0].spots[5], far = s.tofFrames[1].spots[5];
  EXPECT_DOUBLE_EQ(near.distanceMm, 400);
  EXPECT_DOUBLE_EQ(far.distanceMm, 1500);
  EXPECT_EQ(near.phase[0], phaseOf(400, turnMm));
  EXPECT_EQ(far.phase[0], phaseOf(1500, turnMm));
  EXPECT_NEAR(double(near.amplitude) / far.amplitude, 1500.0 * 1500.0 / (400.0 * 400.0), 0.2);
  std::printf("400 mm: phase %u amplitude %u; 1500 mm: phase %u amplitude %u\n", near.phase[0], near.amplitude,
              far.phase[0], far.amplitude);

  // PLL 400: relocks 100 us after the write, frames meanwhile measure nothing.
  Wn(s, TofSensor::kRegPll, {0x01, 0x90});
  EXPECT_FALSE(s.PllLocked());
  board::RunFor(50 * board::kMicrosecond);
  EXPECT_FALSE(s.PllLocked());
  board::RunFor(60 * board::kMicrosecond);
  EXPECT_TRUE(s.PllLocked());
  size_t const from = s.tofFrames.size();
  board::RunFor(10 * board::kMillisecond);
  ASSERT_GT(s.tofFrames.size(), from);
  TofSensor::TofFrame const& slow = s.tofFrames.back();
  EXPECT_EQ(slow.pll, 400);
  EXPECT_EQ(slow.spots[5].phase[0], phaseOf(slow.bank == 0 ? 400 : 1500, 2 * turnMm));
}

// The hold stands the cycle with no frame leaving; DNL frames are measured
// and not sent; an offset moves every spot by its shift (8-bit arithmetic)
// and takes the two bytes unless either is 0xFF; a PLL that never locks or
// a stalled sequencer measures nothing; a power loss empties the banks.
TEST_F(TofSensorModel, HoldDnlOffsetsAndFaults) {
  Stream();
  board::RunFor(20 * board::kMillisecond);
  W8(s, TofSensor::kRegHold, 1);
  EXPECT_EQ(s.Value(TofSensor::kRegStatus) & TofSensor::kStatusHeld, TofSensor::kStatusHeld);
  board::RunFor(2 * board::kMillisecond);  // the frame in flight ends
  size_t held = s.tofFrames.size();
  uint8_t const heldBank = s.tofFrames.back().bank;
  board::RunFor(20 * board::kMillisecond);
  EXPECT_EQ(s.tofFrames.size(), held);
  W8(s, TofSensor::kRegHold, 0);
  board::RunFor(10 * board::kMillisecond);
  ASSERT_GT(s.tofFrames.size(), held);
  EXPECT_NE(s.tofFrames[held].bank, heldBank);  // the cycle goes on where it stood

  W8(s, TofSensor::kRegDnl, 1);
  board::RunFor(3 * board::kMillisecond);
  size_t const dnlFrom = s.tofFrames.size();
  board::RunFor(20 * board::kMillisecond);
  ASSERT_GT(s.tofFrames.size(), dnlFrom);
  for (size_t i = dnlFrom; i < s.tofFrames.size(); ++i) {
    EXPECT_TRUE(s.tofFrames[i].dnl);
    EXPECT_FALSE(s.tofFrames[i].sent);
  }
  W8(s, TofSensor::kRegDnl, 0);

  struct Offset {
    int8_t dx, dy;
    uint8_t t0, t1;
    uint16_t mask;
    uint8_t x, y, b438, b439;
  } const offsets[] = {
      {10, -5, 3, 4, 0x3, 80, 85, 3, 4},       // shift and bytes
      {-90, 0, 0xFF, 9, 0x3, 246, 85, 3, 4},   // 80 - 90 wraps; 0xFF keeps the bytes
      {5, 5, 7, 8, 0x2, 246, 85, 7, 8},        // bytes only
  };
  W8(s, TofSensor::kRegUpdate, 1);
  W8(s, TofSensor::kRegBankSelect, 0);
  for (Offset const& o : offsets) {
    Wn(s, TofSensor::kRegShift,
       {uint8_t(o.dx), uint8_t(o.dy), o.t0, o.t1, uint8_t(o.mask >> 8), uint8_t(o.mask), 1});
    std::vector<uint8_t> const b = s.PendingBank(0);
    EXPECT_EQ(b[6 + 143], o.x);
    EXPECT_EQ(b[150], o.y);
    EXPECT_EQ(b[438], o.b438);
    EXPECT_EQ(b[439], o.b439);
  }
  W8(s, TofSensor::kRegUpdate, 0);
  EXPECT_EQ(s.Bank(0)[6], 246);

  struct Fault {
    char const* what;
    bool pll, stall;
  } const faults[] = {{"PLL never locks", true, false}, {"sequencer stalls", false, true}};
  for (Fault const& f : faults) {
    s.pllNeverLocks = f.pll;
    s.stall = f.stall;
    Wn(s, TofSensor::kRegPll, {0x03, 0x20});
    board::RunFor(5 * board::kMillisecond);
    size_t const n = s.tofFrames.size();
    board::RunFor(20 * board::kMillisecond);
    EXPECT_EQ(s.tofFrames.size(), n) << f.what;
    EXPECT_TRUE(s.Streaming()) << f.what;
    s.pllNeverLocks = s.stall = false;
  }
  s.PowerLoss();
  EXPECT_FALSE(s.Streaming());
  EXPECT_EQ(s.Bank(2)[5], 0);
  EXPECT_EQ(s.CycleLength(), 0);
}

}  // namespace

// The back pair on one frame-sync line: two IMX314 modules on sensor buses 0
// and 1, driven by their firmware drivers as the pair's machines drive them
// (master mode 1, slave mode 2 put in force on the streaming sensors), with
// 100 ppm between the sensors' clocks. Unsynchronised the frame starts drift
// apart at the clocks' error; synchronised every slave frame starts within
// the line's latency and jitter of its master's for 10 s; with the line cut
// the slave runs on its own, and it locks again within 3 frames of the line
// coming back. The slave runs 3 lines short of its master (as the pair
// programs it), which keeps it ready for the next pulse whatever the error:
// 3 lines are 39.6 us, 100 ppm of a 33.4 ms frame 3.3 us.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bases/CImageSensor.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX314/CImageSensorIMX314.h"
#include "frame_sync_line.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx314.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

constexpr board::Time kUs = 1000;
constexpr board::Time kBound = 50 * kUs;

struct Pair {
  chips::Imx314 master, slave;
  chips::FrameSyncLine line;
  Pair() {
    master.keepFrames = slave.keepFrames = true;
    slave.clockErrorPpm = 100;
    chips::Bus(0).Attach(&master);
    chips::Bus(1).Attach(&slave);
    line.Attach(&master);
    line.Attach(&slave);
  }
  ~Pair() {
    master.Halt();
    slave.Halt();
    chips::Bus(0).Detach(&master);
    chips::Bus(1).Detach(&slave);
  }
};
Pair* pair = nullptr;

// Each slave frame start in [from, to) against the master's latest before it.
std::vector<board::Time> Offsets(board::Time from, board::Time to) {
  std::vector<board::Time> out;
  for (auto const& f : pair->slave.frames) {
    if (f.start < from || f.start >= to) continue;
    board::Time best = ~board::Time(0);
    for (auto const& m : pair->master.frames)
      if (m.start <= f.start) best = f.start - m.start;
    if (best != ~board::Time(0)) out.push_back(best);
  }
  return out;
}

CImageSensor* Probe(u32 bus) {
  auto* smb = new CSMBusController(bus == 0 ? "Smb00" : "Smb01", CEnvironment::instance,
                                   (void*)(uintptr_t)(chips::kI2cBase + bus * chips::kI2cStride), bus, 20);
  KS_delay(0, 2);
  for (sImageSensorProbeEntry const* e = _sensorArrayZorvu_CH2; e->probe != nullptr; ++e)
    if (CImageSensor* s = e->probe(smb, bus == 0 ? "BackWide" : "BackTele", CEnvironment::instance, nullptr, 0, 0))
      return s;
  return nullptr;
}

// Phase boundaries on the virtual clock, set by the firmware task.
board::Time tFree, tSync, tCut, tRestore, tEnd;

using DualSyncStream = fwtest::BoardTest;

TEST_F(DualSyncStream, BackPairLocksToTheMasterWithinTheJitterAndRelocksAfterACut) {
  Pair p;
  pair = &p;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensor* m = Probe(0);
        CImageSensor* s = Probe(1);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(m->ConfigSet(0), 0);
        ASSERT_EQ(s->ConfigSet(0), 0);
        m->StreamingStart();
        s->StreamingStart();
        tFree = board::Now();
        KS_delay(0, 3000);
        // The pair's machines: the slave a few lines short of its master,
        // the master's mode first, then the slave's.
        s->TotalVSizeSet(m->TotalVSizeGet() - 3);
        m->MultiCameraSyncModeSet(1);
        EXPECT_EQ(m->MultiCameraSyncApply(), 0);
        s->MultiCameraSyncModeSet(2);
        EXPECT_EQ(s->MultiCameraSyncApply(), 0);
        tSync = board::Now();
        KS_delay(0, 10000);
        pair->line.Cut(true);
        tCut = board::Now();
        KS_delay(0, 1000);
        pair->line.Cut(false);
        tRestore = board::Now();
        KS_delay(0, 1000);
        tEnd = board::Now();
        s->StreamingStop();
        m->StreamingStop();
      },
      {}, 20 * board::kSecond));

  // Free-running: the offset moves by the clocks' error, past the bound.
  std::vector<board::Time> freeRun = Offsets(tFree + 100 * board::kMillisecond, tSync);
  ASSERT_GT(freeRun.size(), 60u);
  // Unwrapped: an offset that passes a frame boundary comes round again.
  double const period = 2528 * 4616 / chips::Imx314::kPixelClock * 1e9;
  double drift = 0;
  for (size_t i = 1; i < freeRun.size(); ++i) {
    double d = double(freeRun[i]) - double(freeRun[i - 1]);
    if (d > period / 2) d -= period;
    if (d < -period / 2) d += period;
    drift += d;
  }
  drift = std::abs(drift);
  std::printf("free-running 3 s: frame-start offset moved %.1f us (100 ppm of 3 s is 300 us)\n", drift / 1e3);
  EXPECT_GT(drift, double(kBound));

  // Synchronised from the first frame after the modes are in force.
  std::vector<board::Time> locked = Offsets(tSync + 200 * board::kMillisecond, tCut);
  ASSERT_GT(locked.size(), 290u);
  board::Time const worst = *std::max_element(locked.begin(), locked.end());
  std::printf("synchronised 10 s: %zu slave frames, worst frame-start offset %.3f us (bound 50 us; line latency "
              "%.1f us + jitter %.1f us)\n",
              locked.size(), worst / 1e3, p.line.latency / 1e3, p.line.jitter / 1e3);
  EXPECT_LE(worst, kBound);
  EXPECT_LE(worst, p.line.latency + p.line.jitter);

  // The cut line: the slave starts frames by itself.
  EXPECT_GT(p.slave.framesWithoutPulse, 5u);
  std::vector<board::Time> cut = Offsets(tCut + 100 * board::kMillisecond, tRestore);
  EXPECT_GT(*std::max_element(cut.begin(), cut.end()), kBound);
  std::vector<board::Time> back = Offsets(tRestore, tEnd);
  size_t relock = 0;
  for (size_t i = 0; i < back.size(); ++i)
    if (back[i] <= kBound) {
      relock = i + 1;
      break;
    }
  std::printf("line cut 1 s: %u slave frames without a pulse; locked again at slave frame %zu after restoring\n",
              p.slave.framesWithoutPulse, relock);
  ASSERT_GT(relock, 0u);
  EXPECT_LE(relock, 3u);
  for (size_t i = relock; i < back.size(); ++i) EXPECT_LE(back[i], kBound) << "frame " << i;
  pair = nullptr;
}

}  // namespace

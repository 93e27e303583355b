// The placeholder sensor on its simulated frame timer: frame starts and ends
// at the mode's rate on the core's task, a recording consumer that waits on
// the semaphores image capture attaches, and the end of streaming.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <vector>

#include "bases/CImageSensorDummy.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using Placeholder = fwtest::BoardTest;

// What the consumer saw: 'S' frame start, 'E' frame end, with the tick.
struct Seen {
  char what;
  // Absolute while the consumer task records it; Consume makes it relative to its own start
  // reading once that task has stopped.
  long tick;
};

struct Recording {
  std::vector<Seen> seen;
  u32 frames = 0;
};

// Runs one streaming session in the caller's task while a second task turns semaphore signals into
// entries of run. With stopAfterStart the session ends just after the first frame start and
// runTicks is ignored; otherwise it lasts runTicks.
void Consume(Recording& run, u32 mode, long runTicks, bool stopAfterStart) {
  auto* sensor = new CImageSensorDummy("Sensor0", CEnvironment::instance);
  CImageSensorDummyCore* core = sensor->SimulatedCoreGet();
  core->ConfigSet(mode);
  // Static because the consumer's lambda captures nothing and can reach only statics; they are set
  // before the task is spawned.
  static SEMA start, end1, end2;
  start = CSemaphorePool::instance->ObjectAcquire();
  end1 = CSemaphorePool::instance->ObjectAcquire();
  end2 = CSemaphorePool::instance->ObjectAcquire();
  sensor->AttachSema(start, end1, end2);
  static Recording* r;
  static bool stop;
  r = &run;
  stop = false;
  long t0 = fwtest::Ticks();
  fwtest::SpawnTask("CONSUMER", 40, [] {
    SEMA list[3] = {start, end1, 0};
    while (!stop) {
      // The 50-tick limit brings the task back to test stop when no frame signal comes; a
      // timed-out wait matches neither semaphore and records nothing.
      SEMA s = KS_waitmt(list, 50);
      if (s == start) r->seen.push_back({'S', fwtest::Ticks()});
      if (s == end1) {
        KS_wait(end2);  // both ends come together
        r->seen.push_back({'E', fwtest::Ticks()});
      }
    }
  });
  sensor->StreamingStartSimulate();
  if (stopAfterStart) {
    while (run.seen.empty()) KS_delay(0, 1);
    // Puts the stop well inside the frame: in mode 0 its own end would come 497 ticks after the
    // start.
    KS_delay(0, 2);
  } else {
    KS_delay(0, runTicks);
  }
  sensor->StreamingStopSimulate();
  // Leaves time for a frame end delivered by the stop to be recorded before the consumer is told
  // to quit.
  KS_delay(0, 100);
  stop = true;
  // Longer than the consumer's 50-tick wait, so that it has seen stop and left its loop before the
  // entries are rebased and the sensor is deleted.
  KS_delay(0, 60);
  for (auto& s : run.seen) s.tick -= t0;
  delete sensor;
}

TEST_F(Placeholder, TwoFramesASecondStartEvery500MsAndEnd497MsLater) {
  static Recording run;
  // 2100 ticks cover starts at 5, 505, 1005, 1505 and 2005, which gives four whole frames, or
  // eight entries, before the stop.
  ASSERT_TRUE(RunInTask([] { Consume(run, 0, 2100, false); }, {}, 10 * board::kSecond));
  // First start 5 ms after streaming starts, then every 500 ms.
  ASSERT_GE(run.seen.size(), 8u);
  for (size_t i = 0; i + 1 < 8; i += 2) {
    EXPECT_EQ(run.seen[i].what, 'S') << i;
    EXPECT_EQ(run.seen[i + 1].what, 'E') << i;
    EXPECT_EQ(run.seen[i].tick, 5 + 500 * long(i / 2)) << i;
    EXPECT_EQ(run.seen[i + 1].tick - run.seen[i].tick, 497) << i;
  }
}

TEST_F(Placeholder, ThirtyFramesASecondEnd30MsAfterTheirStart) {
  static Recording run;
  ASSERT_TRUE(RunInTask([] { Consume(run, 2, 200, false); }, {}, 10 * board::kSecond));
  ASSERT_GE(run.seen.size(), 10u);
  // The bound on i + 2 leaves out the last frame, whose end may come from the stop instead of the
  // timer. 30 ticks to the end and 3 to the next start make a 33-tick period.
  for (size_t i = 0; i + 2 < run.seen.size(); i += 2) {
    EXPECT_EQ(run.seen[i + 1].tick - run.seen[i].tick, 30) << i;
    EXPECT_EQ(run.seen[i + 2].tick - run.seen[i + 1].tick, 3) << i;
  }
}

TEST_F(Placeholder, StoppingMidFrameDeliversThatFramesEndOnce) {
  static Recording run;
  ASSERT_TRUE(RunInTask([] { Consume(run, 0, 0, true); }, {}, 10 * board::kSecond));
  ASSERT_EQ(run.seen.size(), 2u);
  EXPECT_EQ(run.seen[0].what, 'S');
  EXPECT_EQ(run.seen[1].what, 'E');
  EXPECT_LT(run.seen[1].tick - run.seen[0].tick, 100);  // at the stop, not at the frame's own end
}

TEST_F(Placeholder, AcceptsEverySettingAndDescribesItself) {
  static sCImageSensorInfo info;
  static int rc[8];
  static u32 id;
  static i16 current;
  static u32 line, frame, clock;
  ASSERT_TRUE(RunInTask([] {
    auto* sensor = new CImageSensorDummy("Sensor0", CEnvironment::instance);
    id = u32(sensor->IDGet());
    current = sensor->CurrentConfigGet();
    line = sensor->TotalHSizeGet();
    frame = sensor->TotalVSizeGet();
    clock = u32(sensor->MainClockGet());
    rc[0] = sensor->InfoGet(&info);
    rc[1] = sensor->ConfigSet(2);
    rc[2] = sensor->ConfigSet(3);  // four records, three of them settable
    rc[3] = sensor->ExposureUpdate(1000);
    rc[4] = sensor->AnalogGainUpdate(512);
    rc[5] = sensor->FrameRateSet(7680);
    rc[6] = sensor->StreamingStart();
    rc[7] = sensor->ConfigGet(3) != nullptr && sensor->ConfigGet(4) == nullptr ? 0 : 1;
  }));
  EXPECT_EQ(id, 0xBEEFu);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(line, 640u);
  EXPECT_EQ(frame, 480u);
  EXPECT_EQ(clock, 7663872u);
  EXPECT_EQ(info.busAddress, 0xBEEFu);
  EXPECT_EQ(info.busClock, 400000u);
  EXPECT_EQ(info.testPatterns, 0u);
  EXPECT_EQ(info.maxAnalogGain, 2048);
  EXPECT_EQ(info.outputSizeRegister, 0xFFFF);
  EXPECT_EQ(info.module.moduleOption, 0xFF);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(rc[2], 1);
  for (int i : {0, 3, 4, 5, 6, 7}) EXPECT_EQ(rc[i], 0) << i;
}

}  // namespace

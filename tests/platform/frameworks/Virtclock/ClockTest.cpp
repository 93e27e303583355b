// The stand-ins' one clock: the main run loop, libplinthc's waits, time of day
// and boot time, and Plinthlib's dates all read and move the same time.
// Every case runs in its own process (the clock's mode is per process).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Plinthlib/Plinthlib.h"
#include "Virtclock/Clock.h"
#include "Virtclock/RunLoop.h"
#include "plinthc/plinthc.h"
#include "plinthc/sysctl.h"

namespace {
double dateNow() {
  Id d = BqDate::now();
  return AsDate(d)->timeIntervalSince1970();
}
double hostTimeOfDay() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

TEST(Clock, HostClocksUntilSwitchedToVirtualTime) {
  ASSERT_FALSE(vclock::isVirtual());
  int64_t a = vclock::nowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(vclock::nowNs() - a, 15 * PC_NSEC_PER_MSEC);
  EXPECT_NEAR(dateNow(), hostTimeOfDay(), 1.0);
  vclock::advanceBy(PC_NSEC_PER_SEC * 100);  // moves only virtual time
  EXPECT_LT(vclock::nowNs() - a, 50 * PC_NSEC_PER_SEC);
  vclock::useVirtual();
  EXPECT_EQ(vclock::nowNs(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(vclock::nowNs(), 0);  // no wall time passes on it
  EXPECT_EQ(static_cast<int64_t>(dateNow() * 1e9), vclock::kDefaultWallEpochNs);
}

TEST(Clock, RunLoopPlinthcAndDatesReadOneTime) {
  auto& loop = MainRunLoop::main();  // the run loop runs on virtual time
  ASSERT_TRUE(vclock::isVirtual());
  vclock::setWallEpochNs(1733000000LL * PC_NSEC_PER_SEC);
  bool fired = false;
  loop.asyncAfter(2.5, [&] { fired = true; });
  loop.runFor(4.0);
  EXPECT_TRUE(fired);
  EXPECT_EQ(vclock::nowNs(), 4 * PC_NSEC_PER_SEC);
  EXPECT_EQ(pc_clock_now(), 4 * PC_NSEC_PER_SEC);
  pc_timeval tv = pc_gettimeofday();
  EXPECT_EQ(tv.tv_sec, 1733000004);
  EXPECT_EQ(tv.tv_usec, 0);
  EXPECT_DOUBLE_EQ(dateNow(), 1733000004.0);
  // Booted when the clock started: the uptime is the clock's reading.
  int mib[2] = {PC_CTL_KERN, PC_KERN_BOOTTIME};
  pc_timeval boot{};
  size_t len = sizeof boot;
  ASSERT_EQ(pc_sysctl(mib, 2, &boot, &len, nullptr, 0), 0);
  EXPECT_EQ(tv.tv_sec - boot.tv_sec, 4);
}

TEST(Clock, PlinthcTimeOutsMoveTheRunLoopsTime) {
  pc_clock_use_virtual();
  auto sem = pc_semaphore_create(0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(pc_semaphore_wait(sem, pc_time(PC_TIME_NOW, 30 * PC_NSEC_PER_SEC)), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
  EXPECT_DOUBLE_EQ(MainRunLoop::main().now(), 30.0);
  // The loop carries on from there, never back.
  bool fired = false;
  MainRunLoop::main().asyncAfter(1.0, [&] { fired = true; });
  MainRunLoop::main().runFor(1.0);
  EXPECT_TRUE(fired);
  EXPECT_EQ(pc_clock_now(), 31 * PC_NSEC_PER_SEC);
}

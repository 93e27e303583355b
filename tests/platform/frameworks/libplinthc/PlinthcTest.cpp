#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "plinthc/plinthc.h"

namespace {
double wallSeconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

TEST(PlinthcVirtualClock, SemaphoreTimeoutCostsNoWallTime) {
  pc_clock_use_virtual();
  auto t0 = std::chrono::steady_clock::now();
  pc_time_t v0 = pc_clock_now();
  auto s = pc_semaphore_create(0);
  EXPECT_NE(pc_semaphore_wait(s, pc_time(PC_TIME_NOW, 30 * PC_NSEC_PER_SEC)), 0);
  EXPECT_EQ(pc_clock_now() - v0, 30 * PC_NSEC_PER_SEC);
  EXPECT_LT(wallSeconds(t0), 1.0);
}

TEST(PlinthcVirtualClock, LateCompletionLosesAndEarlyOneWins) {
  pc_clock_use_virtual();
  pc_time_t v0 = pc_clock_now();
  auto q = pc_get_global_queue(PC_QOS_DEFAULT, 0);
  auto early = pc_semaphore_create(0);
  pc_after(pc_time(PC_TIME_NOW, 2 * PC_NSEC_PER_SEC), q, [early] { pc_semaphore_signal(early); });
  EXPECT_EQ(pc_semaphore_wait(early, pc_time(PC_TIME_NOW, 10 * PC_NSEC_PER_SEC)), 0);
  EXPECT_EQ(pc_clock_now() - v0, 2 * PC_NSEC_PER_SEC);
  auto late = pc_semaphore_create(0);
  pc_after(pc_time(PC_TIME_NOW, 20 * PC_NSEC_PER_SEC), q, [late] { pc_semaphore_signal(late); });
  EXPECT_NE(pc_semaphore_wait(late, pc_time(PC_TIME_NOW, 10 * PC_NSEC_PER_SEC)), 0);
  EXPECT_EQ(pc_clock_now() - v0, 12 * PC_NSEC_PER_SEC);
}

TEST(PlinthcVirtualClock, GroupWaitsForSleepingWorkers) {
  pc_clock_use_virtual();
  pc_time_t v0 = pc_clock_now();
  auto g = pc_group_create();
  std::atomic<int> done{0};
  for (int i = 1; i <= 5; i++)
    pc_group_async(g, pc_get_global_queue(PC_QOS_DEFAULT, 0), [i, &done] {
      pc_sleep_until(pc_time(PC_TIME_NOW, i * PC_NSEC_PER_SEC));
      done++;
    });
  EXPECT_EQ(pc_group_wait(g, pc_time(PC_TIME_NOW, 60 * PC_NSEC_PER_SEC)), 0);
  EXPECT_EQ(done.load(), 5);
  EXPECT_EQ(pc_clock_now() - v0, 5 * PC_NSEC_PER_SEC);  // parallel: the slowest, not the sum
  auto g2 = pc_group_create();
  pc_group_enter(g2);
  EXPECT_NE(pc_group_wait(g2, pc_time(PC_TIME_NOW, PC_NSEC_PER_SEC)), 0);
}

TEST(PlinthcQueues, SerialQueueRunsInOrderAndSyncWaits) {
  auto q = pc_queue_create("test.serial", PC_QUEUE_SERIAL);
  std::vector<int> order;
  for (int i = 0; i < 20; i++) pc_async(q, [i, &order] { order.push_back(i); });
  pc_sync(q, [] {});
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; i++) EXPECT_EQ(order[i], i);
}

TEST(PlinthcQueues, RealClockTimeoutAndOnce) {
  if (pc_clock_is_virtual()) GTEST_SKIP() << "needs a process of its own";
  auto s = pc_semaphore_create(0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(pc_semaphore_wait(s, pc_time(PC_TIME_NOW, 20 * PC_NSEC_PER_MSEC)), 0);
  EXPECT_GE(wallSeconds(t0), 0.019);
  pc_once_t once;
  int n = 0;
  for (int i = 0; i < 3; i++) pc_once(&once, [&] { n++; });
  EXPECT_EQ(n, 1);
}

TEST(PlinthcLog, RecordsByCategoryAndNotifyState) {
  pc_log_clear();
  pc_log_t h = pc_log_create("com.example", "6");
  EXPECT_EQ(h, pc_log_create("com.example", "6"));
  pc_log_write(h, PC_LOG_ERROR, "boom");
  auto r = pc_log_records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].category, "6");
  EXPECT_EQ(r[0].level, PC_LOG_ERROR);
  notify_set_state_for_name("n.a", 42);
  int tok = -1;
  uint64_t st = 0;
  ASSERT_EQ(notify_register_check("n.a", &tok), NOTIFY_STATUS_OK);
  EXPECT_EQ(notify_get_state(tok, &st), NOTIFY_STATUS_OK);
  EXPECT_EQ(st, 42u);
  EXPECT_EQ(notify_get_state(999, &st), NOTIFY_STATUS_INVALID_TOKEN);
  notify_set_failure_for_name("n.b", true, false);
  EXPECT_NE(notify_register_check("n.b", &tok), NOTIFY_STATUS_OK);
}

TEST(PlinthcVirtualClock, GroupNotifyAndMainQueue) {
  pc_clock_use_virtual();
  auto g = pc_group_create();
  std::atomic<int> order{0};
  int notified = -1;
  pc_group_async(g, pc_get_global_queue(PC_QOS_DEFAULT, 0), [&] {
    pc_sleep_until(pc_time(PC_TIME_NOW, PC_NSEC_PER_SEC));
    order = 1;
  });
  pc_group_notify(g, pc_get_main_queue(), [&] { notified = order.load(); });
  EXPECT_EQ(pc_group_wait(g, PC_TIME_FOREVER), 0);
  pc_main_drain();
  EXPECT_EQ(notified, 1);  // ran on the main queue, after the group's work
}

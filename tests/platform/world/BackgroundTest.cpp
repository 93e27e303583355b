// The models' workers: each work item runs exactly once, on a worker or on
// the thread that waits for it when none took it yet; a render run there is
// the render run on the board's thread; splits nest and run every part once;
// work begun ahead gives way, and a waiting thread helps with splits.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "world.h"

namespace {

TEST(Background, EachWorkItemRunsOnceWhoeverTakesIt) {
  unsigned const before = world::SetWorkers(1);
  EXPECT_EQ(world::Pending::Start([] {}), nullptr) << "one worker: the caller does the work itself";
  bool deferred = false;
  auto held = world::Pending::Defer([&] { deferred = true; });
  EXPECT_FALSE(held->Taken()) << "one worker: deferred work waits for its Wait";
  held->Wait();
  EXPECT_TRUE(deferred);
  unsigned const workers = 2;
  world::SetWorkers(workers);
  // The workers are held in the first items until the last has been
  // waited for: the last ones are still queued then and run here.
  std::atomic<bool> release{false};
  std::atomic<int> runs[16] = {};
  std::atomic<int> onWorker{0}, holding{0};
  std::vector<std::shared_ptr<world::Pending>> work;
  for (auto& r : runs)
    work.push_back(world::Pending::Start([&r, &onWorker, &release, &holding, hold = work.size() < workers] {
      ++r;
      onWorker += world::Pending::OnWorker();
      if (hold) ++holding;
      while (hold && !release.load()) std::this_thread::yield();
    }));
  for (auto const& w : work) ASSERT_NE(w, nullptr);
  while (holding.load() < int(workers)) std::this_thread::yield();
  work.back()->Wait();
  EXPECT_EQ(runs[15].load(), 1);
  EXPECT_EQ(onWorker.load(), int(workers)) << "only the held items ran on the workers so far";
  release = true;
  for (size_t i = 0; i < work.size(); ++i) {
    work[i]->Wait();
    EXPECT_TRUE(work[i]->Taken());
  }
  for (auto& w : work) w->Wait();  // a second wait returns at once
  for (auto const& r : runs) EXPECT_EQ(r.load(), 1);
  world::SetWorkers(before);
}

// Splits from the board's thread and from work on the workers, nested in
// each other, at one worker and at several: every part runs once.
TEST(Background, NestedSplitsRunEveryPartOnce) {
  unsigned const before = world::Workers();
  for (unsigned workers : {1u, 3u, 8u}) {
    world::SetWorkers(workers);
    std::atomic<int> parts[6][5] = {};
    auto nested = [&](unsigned outer) {
      world::Split(5, [&, outer](unsigned inner) { ++parts[outer][inner]; });
    };
    std::vector<std::shared_ptr<world::Pending>> work;
    for (unsigned k = 0; k < 3; ++k)
      if (auto w = world::Pending::Start([&, k] { nested(k); })) work.push_back(w);
    world::Split(3, [&](unsigned outer) { nested(3 + outer); });
    for (auto& w : work) w->Wait();
    for (unsigned k = 0; k < 3 && work.empty(); ++k) nested(k);
    for (auto const& outer : parts)
      for (auto const& p : outer) EXPECT_EQ(p.load(), 1) << workers << " workers";
  }
  world::SetWorkers(before);
}

// Holds `n` workers in work of their own until the returned release is set;
// returns once they are all held.
std::vector<std::shared_ptr<world::Pending>> HoldWorkers(unsigned n, std::atomic<bool>& release) {
  std::atomic<unsigned> held{0};
  std::vector<std::shared_ptr<world::Pending>> holds;
  for (unsigned i = 0; i < n; ++i)
    holds.push_back(world::Pending::Start([&held, &release] {
      ++held;
      while (!release.load()) std::this_thread::yield();
    }));
  while (held.load() < n) std::this_thread::yield();
  return holds;
}

// Work begun ahead of its need gives way: the one free worker takes what
// is queued without the flag first, whatever the order it was queued in.
TEST(Background, WorkBegunAheadGivesWayToWorkSomeoneNeeds) {
  unsigned const before = world::SetWorkers(2);
  std::atomic<bool> release{false}, go{false};
  auto holds = HoldWorkers(1, release);
  // The free worker is kept in a first item while the rest is queued.
  auto first = world::Pending::Start([&go] {
    while (!go.load()) std::this_thread::yield();
  });
  std::mutex m;
  std::vector<char> order;
  auto note = [&](char c) {
    return [&, c] {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(c);
    };
  };
  std::vector<std::shared_ptr<world::Pending>> work = {world::Pending::Start(note('a'), true),
                                                       world::Pending::Start(note('b'), true),
                                                       world::Pending::Start(note('X')),
                                                       world::Pending::Start(note('Y'))};
  go = true;
  first->Wait();
  while (!work.back()->Done() || !work[1]->Done()) std::this_thread::yield();
  for (auto& w : work) w->Wait();
  EXPECT_EQ(std::string(order.begin(), order.end()), "XYab");
  release = true;
  for (auto& h : holds) h->Wait();
  world::SetWorkers(before);
}

// A thread waiting for work a worker is at takes parts of the splits
// someone waits for meanwhile, instead of sleeping; every part runs once.
TEST(Background, AWaitingThreadTakesPartsOfASplitMeanwhile) {
  unsigned const before = world::SetWorkers(2);
  std::atomic<bool> release{false}, started{false};
  auto holds = HoldWorkers(1, release);
  std::thread::id const here = std::this_thread::get_id();
  std::atomic<int> runs[8] = {};
  std::atomic<int> ranHere{0};
  auto p = world::Pending::Start([&] {
    world::Split(8, [&](unsigned part) {
      ++runs[part];
      if (std::this_thread::get_id() == here) ++ranHere;
      if (part == 0) {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
  });
  while (!started.load()) std::this_thread::yield();
  p->Wait();
  for (auto const& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_GT(ranHere.load(), 0) << "the waiting thread took none of the split's parts";
  release = true;
  for (auto& h : holds) h->Wait();
  world::SetWorkers(before);
}

// The pool's figures count while they are switched on, and only then.
TEST(Background, PoolFiguresCountOnlyWhileOn) {
  unsigned const before = world::SetWorkers(3);
  auto busy = [](unsigned) {
    volatile double x = 0;
    for (int i = 0; i < 200000; ++i) x = x + i;
  };
  world::CountPoolFigures(true);
  world::PoolFigures const a = world::PoolFiguresNow();
  world::Split(6, busy);
  world::Pending::Start([&] { busy(0); })->Wait();
  world::PoolFigures const b = world::PoolFiguresNow();
  world::CountPoolFigures(false);
  EXPECT_EQ(b.splits - a.splits, 1u);
  EXPECT_EQ(b.parts - a.parts, 6u);
  EXPECT_LE(b.tasks - a.tasks, 1u) << "(the item runs here when no worker took it first)";
  EXPECT_GT(b.pieceSeconds, a.pieceSeconds);
  world::Split(6, busy);
  world::PoolFigures const c = world::PoolFiguresNow();
  EXPECT_EQ(c.splits, b.splits);
  EXPECT_EQ(c.pieceSeconds, b.pieceSeconds);
  world::SetWorkers(before);
}

// The one worker count WORLD_WORKERS and --workers take: digits only, 1 to 64.
TEST(Background, WorkerCountsOutsideOneTo64AreRefused) {
  struct Row {
    char const* text;
    unsigned want;  // 0: refused
  } const rows[] = {{"1", 1},  {"8", 8},   {"64", 64},  {"064", 64}, {"0", 0},   {"65", 0},     {"", 0},
                    {"-1", 0}, {"+8", 0},  {" 8", 0},   {"8 ", 0},   {"8x", 0},  {"0x8", 0},    {"eight", 0},
                    {"99999999999999999999", 0}};
  for (Row const& r : rows) {
    unsigned got = 77;
    EXPECT_EQ(world::ParseWorkers(r.text, &got), r.want != 0) << "\"" << r.text << "\"";
    EXPECT_EQ(got, r.want != 0 ? r.want : 77u) << "\"" << r.text << "\": a refused text leaves the count alone";
  }
  EXPECT_FALSE(world::ParseWorkers(nullptr, nullptr));
}

// The default is the processors this thread may run on, not the machine's.
TEST(Background, DefaultWorkersAreTheProcessorsThisRunMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(world::DefaultWorkers(), std::min(unsigned(CPU_COUNT(&all)), world::kMaxWorkers));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(world::DefaultWorkers(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// Renders on the workers at once, each splitting its rows or not, give the
// frame rendered on this thread word for word.
TEST(Background, RendersThereAreTheRenderHere) {
  unsigned const before = world::SetWorkers(4);
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  world::RawRequest rq;
  rq.width = 320;
  rq.height = 180;
  rq.exposureSeconds = 0.004;
  rq.seed = 77;
  std::vector<uint16_t> here(size_t(rq.width) * rq.height);
  world::RenderRaw(chart, {}, rq, here.data(), rq.width * 2);
  std::vector<std::vector<uint16_t>> there(6, std::vector<uint16_t>(here.size()));
  std::vector<std::shared_ptr<world::Pending>> work;
  for (auto& t : there)
    work.push_back(world::Pending::Start([&] { world::RenderRaw(chart, {}, rq, t.data(), rq.width * 2); }));
  for (auto& w : work) w->Wait();
  for (auto const& t : there) EXPECT_EQ(t, here);
  world::SetWorkers(before);
}

}  // namespace

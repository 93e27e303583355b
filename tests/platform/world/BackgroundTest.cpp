// The models' workers: each work item runs exactly once, on a worker or on
// the thread that waits for it when none took it yet; a render run there is
// the render run on the board's thread; splits nest and run every part once.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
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

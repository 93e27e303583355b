// Work begun ahead on background threads: each work item runs exactly once,
// on a background thread or on the thread that waits for it when none took
// it yet; a render run there is the render run on the board's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "background.h"
#include "world.h"

namespace {

TEST(Background, EachWorkItemRunsOnceWhoeverTakesIt) {
  unsigned const before = world::Pending::SetThreads(0);
  EXPECT_EQ(world::Pending::Start([] {}), nullptr) << "no threads: the caller does the work itself";
  world::Pending::SetThreads(1);
  // The one thread is held in the first item until the last has been
  // waited for: the last ones are still queued then and run here.
  std::atomic<bool> release{false};
  std::atomic<int> runs[16] = {};
  std::atomic<int> onBackground{0};
  std::atomic<bool> held{false};
  std::vector<std::shared_ptr<world::Pending>> work;
  for (auto& r : runs)
    work.push_back(world::Pending::Start([&r, &onBackground, &release, &held, first = work.empty()] {
      ++r;
      onBackground += world::Pending::OnBackgroundThread();
      if (first) held = true;
      while (first && !release.load()) std::this_thread::yield();
    }));
  for (auto const& w : work) ASSERT_NE(w, nullptr);
  // Taken comes before the item's body runs: wait for the body itself.
  while (!work[0]->Taken() || !held.load()) std::this_thread::yield();
  work.back()->Wait();
  EXPECT_EQ(runs[15].load(), 1);
  EXPECT_EQ(onBackground.load(), 1) << "only the held item ran on the background thread so far";
  release = true;
  for (size_t i = 0; i < work.size(); ++i) {
    work[i]->Wait();
    EXPECT_TRUE(work[i]->Taken());
  }
  for (auto& w : work) w->Wait();  // a second wait returns at once
  for (auto const& r : runs) EXPECT_EQ(r.load(), 1);
  world::Pending::SetThreads(before);
}

// Renders on background threads at once, their pools busy or not, give the
// frame rendered on this thread word for word.
TEST(Background, RendersThereAreTheRenderHere) {
  unsigned const before = world::Pending::SetThreads(4);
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
  world::Pending::SetThreads(before);
}

}  // namespace

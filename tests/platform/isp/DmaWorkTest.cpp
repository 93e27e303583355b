// Late pieces of model work: writes begun after the completion they belong
// to, into the windows whose readers wait for them. Whatever the workers,
// a reader that waits (WaitLateOver, WaitLate) and a later piece on the same
// memory see the late bytes; at most kLateHeld are held at once; only memory
// wholly inside a window counts as one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "background.h"
#include "dma_work.h"

namespace {

using isp::DmaWork;

// A late write of `fill` over `bytes`, slow enough that a reader that did
// not wait would see the old bytes.
std::shared_ptr<DmaWork> SlowFill(std::vector<uint8_t>& bytes, uint8_t fill) {
  return DmaWork::StartLate({{bytes.data(), bytes.size(), true}}, [&bytes, fill] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::memset(bytes.data(), fill, bytes.size());
  });
}

TEST(DmaWorkLate, ReadersThatWaitSeeTheLateBytesAtAnyWorkerCount) {
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    unsigned const before = world::SetWorkers(workers);
    std::vector<uint8_t> a(4096, 0), b(4096, 0), c(4096, 0), other(64, 7);
    DmaWork::AddLateWindow(a.data(), a.size());
    EXPECT_TRUE(DmaWork::InLateWindow(a.data() + 100, 200));
    EXPECT_FALSE(DmaWork::InLateWindow(a.data() + 4000, 200)) << "reaching past the window";
    EXPECT_FALSE(DmaWork::InLateWindow(other.data(), other.size()));

    // A reader of the written range waits; one of other memory does not need to.
    SlowFill(a, 1);
    DmaWork::WaitLateOver(other.data(), other.size());
    DmaWork::WaitLateOver(a.data() + 10, 1);
    EXPECT_EQ(a[10], 1);
    EXPECT_EQ(a[4095], 1);

    // A piece started later that reads the memory runs after the late write.
    SlowFill(a, 2);
    std::atomic<int> seen{-1};
    auto reader = DmaWork::Start({{a.data(), a.size(), false}}, [&] { seen = a[0]; });
    reader->Wait();
    EXPECT_EQ(seen.load(), 2);

    // A third late piece waits for the oldest: the held pieces stay bounded.
    SlowFill(a, 3);
    SlowFill(b, 4);
    SlowFill(c, 5);
    EXPECT_EQ(a[0], 3) << "the oldest ended before a piece beyond kLateHeld began";
    DmaWork::WaitLate();
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(c[0], 5);

    // A window's removal waits for the writes into it.
    SlowFill(a, 6);
    DmaWork::RemoveLateWindow(a.data());
    EXPECT_EQ(a[0], 6);
    EXPECT_FALSE(DmaWork::InLateWindow(a.data(), 1));
    DmaWork::WaitAll();
    world::SetWorkers(before);
  }
}

}  // namespace

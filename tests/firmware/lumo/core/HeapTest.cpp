// First-fit heap: sizes, splits, merges, regions and the accounting.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fwtest/capture.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr uint64_t A = 64;

struct Region {
  alignas(64) unsigned char bytes[64 * 1024];
};

// Walks the node list and checks the descriptor's counts against it.
void ExpectConsistent(sGeneralHeap const& h) {
  uint64_t freeBytes = 0, usedBytes = 0, blocks = 0, used = 0;
  sHeapNode const* prev = nullptr;
  for (sHeapNode const* n = h.head; n != nullptr; n = n->next) {
    EXPECT_EQ(n->prev, prev);
    EXPECT_EQ(n->data & ~uint64_t(3), uint64_t(uintptr_t(n)) + A);
    if (n->data & 1) {
      usedBytes += n->size;
      ++used;
    } else {
      freeBytes += n->size;
    }
    ++blocks;
    prev = n;
  }
  EXPECT_EQ(h.free, freeBytes);
  EXPECT_EQ(h.allocated, usedBytes);
  EXPECT_EQ(h.blocks, blocks);
  EXPECT_EQ(h.allocatedBlocks, used);
}

class Heap : public ::testing::Test {
 protected:
  void Init(size_t size, size_t offset = 0) { general_heap_init(&h, region.bytes + offset, size); }
  Region region{};
  sGeneralHeap h{};
};

TEST_F(Heap, TheRegionNodeEndsExactlyAtTheRegionEnd) {
  Init(1024);
  ASSERT_NE(h.head, nullptr);
  EXPECT_EQ(uintptr_t(h.head), uintptr_t(region.bytes));
  EXPECT_EQ(h.head->size, 1024 - A);
  EXPECT_EQ(h.free, 1024 - A);
  EXPECT_EQ(h.blocks, 1u);
  // An unaligned base starts the node at the next line.
  general_heap_init(&h, region.bytes + 10, 1024);
  EXPECT_EQ(uintptr_t(h.head), uintptr_t(region.bytes + 64));
  EXPECT_EQ(uintptr_t(h.head) + A + h.head->size, uintptr_t(region.bytes + 10 + 1024));
}

TEST_F(Heap, RequestsAreRoundedToTheLine) {
  Init(8192);
  struct {
    uint64_t request, used;
  } const cases[] = {{1, 64}, {64, 64}, {65, 128}, {0, 0}, {200, 256}};
  uint64_t allocated = 0, freeBefore = h.free;
  std::vector<void*> seen;
  for (auto const& c : cases) {
    void* p = general_malloc(&h, c.request);
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(uintptr_t(p) % A, 0u);
    for (void* q : seen) EXPECT_NE(p, q);
    seen.push_back(p);
    allocated += c.used;
    EXPECT_EQ(h.allocated, allocated) << c.request;
    // Each split costs the data plus one header.
    freeBefore -= c.used + A;
    EXPECT_EQ(h.free, freeBefore) << c.request;
  }
  ExpectConsistent(h);
}

TEST_F(Heap, ANodeOneHeaderLargerThanTheRequestIsHandedOutWhole) {
  Init(256 + A);  // head node of 256 bytes
  void* p = general_malloc(&h, 192);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(h.blocks, 1u);
  EXPECT_EQ(h.allocated, 256u);
  EXPECT_EQ(h.free, 0u);
  EXPECT_EQ(general_malloc(&h, 1), nullptr);
  ExpectConsistent(h);
}

TEST_F(Heap, NoAllocationReachesPastTheRegion) {
  // One header and 64 bytes: exactly one line of data, nothing more.
  Init(2 * A);
  unsigned char* p = static_cast<unsigned char*>(general_malloc(&h, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p + 64, region.bytes + 2 * A);
  EXPECT_EQ(general_malloc(&h, 1), nullptr);
  general_free(&h, p);
  // A region 129 bytes long still ends its node at its own end.
  Init(2 * A + 1);
  EXPECT_EQ(h.head->size, A + 1);
  void* a = general_malloc(&h, 64);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(h.blocks, 1u);  // 65 is not more than 64 + one header: no split into a 1-byte node
  ExpectConsistent(h);
}

TEST_F(Heap, FreeingNeighboursInEitherOrderMergesThem) {
  for (int order = 0; order < 2; ++order) {
    Init(4096);
    uint64_t fresh = h.free;
    void* a = general_malloc(&h, 64);
    void* b = general_malloc(&h, 64);
    void* c = general_malloc(&h, 64);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(h.blocks, 4u);
    general_free(&h, order == 0 ? a : b);
    general_free(&h, order == 0 ? b : a);
    EXPECT_EQ(h.blocks, 3u);  // a+b merged, c, the rest
    EXPECT_EQ(h.free, fresh - 3 * (64 + A) + 64 + 64 + A);
    ExpectConsistent(h);
    general_free(&h, c);
    EXPECT_EQ(h.blocks, 1u);
    EXPECT_EQ(h.free, fresh);
    EXPECT_EQ(h.allocated, 0u);
    EXPECT_EQ(h.allocatedWM, 3 * 64u);
    EXPECT_EQ(h.usedBlocksWM, 3u);
  }
}

TEST_F(Heap, FirstFitStartsAtTheRover) {
  Init(4096);
  void* a = general_malloc(&h, 64);
  void* b = general_malloc(&h, 64);
  EXPECT_GT(uintptr_t(b), uintptr_t(a));
  general_free(&h, a);  // the rover moves to the freed node
  EXPECT_EQ(general_malloc(&h, 64), a);
}

TEST_F(Heap, BadReleasesChangeNothing) {
  Init(4096);
  void* a = general_malloc(&h, 128);
  general_malloc(&h, 64);
  general_free(&h, a);
  sGeneralHeap before = h;
  general_free(&h, a);                           // second release
  general_free(&h, static_cast<char*>(a) + 64);  // middle of a block
  general_free(&h, static_cast<char*>(a) + 3);   // not a data area
  general_free(&h, nullptr);
  EXPECT_EQ(0, std::memcmp(&before, &h, sizeof h));
  ExpectConsistent(h);
}

TEST_F(Heap, AnAppendedRegionIsNeverMergedWithTheMainOne) {
  Init(1024);
  general_heap_append(&h, region.bytes + 1024, 1024);  // touching the main region
  EXPECT_EQ(h.blocks, 2u);
  EXPECT_EQ(h.free, 2 * (1024 - A));
  void* a = general_malloc(&h, 1024 - A);
  void* b = general_malloc(&h, 1024 - A);
  ASSERT_TRUE(a && b);
  general_free(&h, a);
  general_free(&h, b);
  EXPECT_EQ(h.blocks, 2u);
  EXPECT_EQ(h.free, 2 * (1024 - A));
  ExpectConsistent(h);
}

TEST_F(Heap, AnEmptyHeapGivesNothing) {
  Init(0);
  EXPECT_EQ(h.head, nullptr);
  EXPECT_EQ(general_malloc(&h, 1), nullptr);
  Init(A);  // room for a header only
  EXPECT_EQ(general_malloc(&h, 0), nullptr);
  general_heap_init(&h, nullptr, 4096);
  EXPECT_EQ(general_malloc(&h, 1), nullptr);
  // A region appended to an empty heap becomes its head.
  general_heap_append(&h, region.bytes, 1024);
  EXPECT_NE(general_malloc(&h, 1), nullptr);
}

TEST_F(Heap, HugeRequestsFail) {
  Init(4096);
  EXPECT_EQ(general_malloc(&h, ~uint64_t(0)), nullptr);
  EXPECT_EQ(general_malloc(&h, ~uint64_t(0) - 10), nullptr);
  ExpectConsistent(h);
}

// The firmware's own heap through its API.
int gLocks, gUnlocks;

TEST_F(Heap, FrameworkApiCallocLockHooksAndStatistics) {
  EXPECT_EQ(_lumoMalloc(16), nullptr);  // before the heap exists
  _lumoHeapInit(region.bytes, sizeof region.bytes);
  BSP_heap_multitasking([](void* arg) { gLocks += *static_cast<int*>(arg); },
                        [](void* arg) { gUnlocks += *static_cast<int*>(arg); }, new int(1));
  unsigned char* p = static_cast<unsigned char*>(_lumoCalloc(10, 13));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 130; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(_lumoCalloc(~size_t(0) / 2, 4), nullptr);
  EXPECT_EQ(heap_space_allocated(), 192u);
  _lumoFree(p);
  EXPECT_EQ(heap_space_free(), sizeof region.bytes - A);
  EXPECT_GT(gLocks, 0);
  EXPECT_EQ(gLocks, gUnlocks);
  _lumoHeapAddExtra(region.bytes + sizeof region.bytes, 0);  // empty extra region: nothing added
  EXPECT_EQ(lumoHeapDescriptor()->blocks, 1u);

  heap_stats(fwtest::CapturePrint);
  char want[1024];
  uint64_t f = sizeof region.bytes - A;
  lumo_snprintf(want, sizeof want,
                "\n    HEAP head node: %p\n         last node: %p\n       free memory: %zu [%#zx]\n"
                "  allocated memory: 0 [0]\n     memory blocks: 1\n  allocated blocks: 0\n"
                "      allocated wm: 192 [0xc0]\n    used blocks wm: 1\n",
                (void*)region.bytes, (void*)region.bytes, (size_t)f, (size_t)f);
  EXPECT_EQ(fwtest::Printed(), want);
}

}  // namespace

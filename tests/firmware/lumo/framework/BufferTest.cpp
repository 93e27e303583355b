// Buffers and the pool kinds: layouts, retain counts, returns to the pool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDiscrete.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CBufferPoolStatic.h"

namespace {

using fwtest::RunFirmware;

struct SizeCase {
  unsigned long count, planes;
  std::vector<unsigned long> size, align;
  unsigned long expected;
};

TEST(BufferPoolSizes, PoolAndBufferSizesFollowTheAlignmentAndCacheLine) {
  // Cache line 64: a = AlignmentGet(alignment); per plane (a-1)+(64-1)+count*roundup(size,a).
  const SizeCase cases[] = {
      {2, 1, {100}, {0}, 63 + 63 + 2 * 128},
      {2, 2, {100, 0}, {0, 0}, 63 + 63 + 2 * 128},  // a plane of size 0 adds nothing
      {3, 2, {64, 10}, {128, 1}, (127 + 63 + 3 * 128) + (63 + 63 + 3 * 64)},
      {4, 0, {}, {}, 0},
  };
  ASSERT_TRUE(RunFirmware([&] {
    for (auto const& c : cases) {
      EXPECT_EQ(CBufferPoolStatic::PoolSizeGet(c.count, c.planes, c.size.data(), c.align.data()), c.expected);
      if (c.count == 2 && c.planes == 1) {
        EXPECT_EQ(CBufferPoolDiscrete::BufferSizeGet(1, c.size.data(), c.align.data()), 63u + 63u + 128u);
      }
    }
    EXPECT_EQ(CBufferPool::AlignmentGet(0), 64u);
    EXPECT_EQ(CBufferPool::AlignmentGet(65), 128u);
    EXPECT_EQ(CBufferPool::ContainerGet(100, 0), 128u);
  }));
}

TEST(BufferPoolStatic, CarvesPlanesPlaneAfterPlaneFromItsBlock) {
  ASSERT_TRUE(RunFirmware([] {
    unsigned long size[2] = {100, 40}, align[2] = {0, 256}, stride[2] = {10, 4};
    CBufferPoolStatic pool("SP", nullptr, 3, 2, size, align, stride);
    ASSERT_EQ(pool.BufferInPoolGet(), 3);
    uintptr_t block = (uintptr_t)pool.Memory();
    ASSERT_NE(block, 0u);
    std::vector<CBuffer*> got;
    for (int k = 0; k < 3; k++) got.push_back(pool.Get(0));
    EXPECT_EQ(pool.Get(0), nullptr);
    uintptr_t p0 = (block + 63) / 64 * 64;
    uintptr_t p1 = ((p0 + 3 * 128 + 63) / 64 * 64 + 255) / 256 * 256;
    for (int k = 0; k < 3; k++) {
      CBuffer* b = got[k];
      EXPECT_EQ(b->planes, 2u);
      EXPECT_EQ((uintptr_t)b->address[0], p0 + k * 128);
      EXPECT_EQ((uintptr_t)b->address[1], p1 + k * 256);
      EXPECT_EQ(b->size[0], 100u);
      EXPECT_EQ(b->stride[1], 4u);
      EXPECT_EQ(b->GetRetain(), 1);
      EXPECT_TRUE(b->cached);
    }
    EXPECT_LE(p1 + 3 * 256, block + CBufferPoolStatic::PoolSizeGet(3, 2, size, align));
    EXPECT_EQ(pool.LowWaterMark(), 0u);
    for (CBuffer* b : got) b->Release();
    EXPECT_EQ(pool.BufferInPoolGet(), 3);
    EXPECT_EQ(pool.Exchanged(), 3u);
  }));
}

TEST(BufferPoolStatic, UsesTheCallersBlockAndRefusesOneTooSmallForTheLayout) {
  ASSERT_TRUE(RunFirmware([] {
    alignas(64) static unsigned char block[1024];
    unsigned long size[4] = {64, 0, 32, 16};
    CBufferPoolStatic pool("SPB", nullptr, block, sizeof block, 2, 4, size, nullptr, nullptr);
    EXPECT_EQ(pool.Memory(), (void*)block);
    CBuffer* b = pool.Get(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->planes, 4u);
    EXPECT_EQ(b->address[0], (void*)block);
    EXPECT_EQ(b->address[1], nullptr);  // a plane of size 0
    EXPECT_EQ(b->address[2], (void*)(block + 128));
    EXPECT_EQ(b->address[3], (void*)(block + 256));
    b->Release();
    unsigned long big[1] = {513};  // 576 bytes a buffer: two would run past the block
    EXPECT_EQ(pool.Configure(block, sizeof block, 2, 1, big, nullptr, nullptr), -1);
    EXPECT_EQ(pool.BufferInPoolGet(), 0);
    EXPECT_EQ(pool.Configure(block, sizeof block, 1, 1, big, nullptr, nullptr), 0);
    EXPECT_EQ(pool.BufferInPoolGet(), 1);
  }));
}

TEST(Buffer, CachedBufferIsCleanedAtItsLastReleaseWhenAWriteBackIsPending) {
  ASSERT_TRUE(RunFirmware([] {
    unsigned long size[1] = {64};
    CBufferPoolStatic pool("SP", nullptr, 1, 1, size, nullptr, nullptr);
    CBuffer* b = pool.Get(0);
    b->writeBackPending = true;
    b->Retain();
    b->Release();
    EXPECT_TRUE(b->writeBackPending);  // not the last release
    b->Release();
    EXPECT_FALSE(b->writeBackPending);
  }));
}

struct CallbackLog {
  int calls = 0;
  std::vector<int> counts;
  static void Fn(void* arg, CBuffer* b) {
    auto* self = static_cast<CallbackLog*>(arg);
    self->calls++;
    self->counts.push_back(b->retain);
  }
};

TEST(Buffer, RetainedTwiceNeedsThreeReleasesAndTheCallbackRunsOnEach) {
  ASSERT_TRUE(RunFirmware([] {
    unsigned long size[1] = {64};
    CBufferPoolStatic pool("SP", nullptr, 1, 1, size, nullptr, nullptr);
    CBuffer* b = pool.Get(0);
    ASSERT_NE(b, nullptr);
    CallbackLog log;
    b->releaseCallback = CallbackLog::Fn;
    b->releaseCallbackArg = &log;
    b->Retain();
    b->Retain();
    EXPECT_EQ(b->GetRetain(), 3);
    b->Release();
    b->Release();
    EXPECT_EQ(pool.BufferInPoolGet(), 0);
    b->Release();
    EXPECT_EQ(pool.BufferInPoolGet(), 1);
    EXPECT_EQ(b->GetRetain(), CBuffer::kIdle);
    EXPECT_EQ(log.calls, 3);
    EXPECT_EQ(log.counts, (std::vector<int>{2, 1, CBuffer::kIdle}));

    // Released once too often: it stays idle, is not returned twice, and only
    // the callback runs.
    b->releaseCallback = CallbackLog::Fn;
    b->Release();
    b->Retain();
    EXPECT_EQ(b->GetRetain(), CBuffer::kIdle);
    EXPECT_EQ(pool.BufferInPoolGet(), 1);
    EXPECT_EQ(pool.Exchanged(), 1u);
    EXPECT_EQ(log.calls, 4);

    // Get clears the callback and the payloads.
    CBuffer* again = pool.Get(0);
    EXPECT_EQ(again, b);
    EXPECT_EQ(again->releaseCallback, nullptr);
    EXPECT_EQ(again->payload[0], 0u);
    again->Release();
  }));
}

TEST(BufferPool, GetHonoursItsTimeoutAndKeepsTheLowWaterMark) {
  ASSERT_TRUE(RunFirmware([] {
    unsigned long size[1] = {32};
    CBufferPoolStatic pool("SP", nullptr, 2, 1, size, nullptr, nullptr);
    CBuffer* a = pool.Get(0);
    EXPECT_EQ(pool.LowWaterMark(), 1u);
    CBuffer* b = pool.Get(0);
    EXPECT_EQ(pool.LowWaterMark(), 0u);
    a->Release();
    EXPECT_EQ(pool.LowWaterMark(), 0u);
    CBuffer* c = pool.Get(-1);
    EXPECT_EQ(c, a);
    long t0 = fwtest::Ticks();
    EXPECT_EQ(pool.Get(0), nullptr);
    EXPECT_EQ(fwtest::Ticks(), t0);
    EXPECT_EQ(pool.Get(5), nullptr);
    EXPECT_EQ(fwtest::Ticks() - t0, 5);

    // A waiting Get gets the buffer another task releases.
    fwtest::SpawnTask("REL", 30, [b] {
      KS_delay(0, 3);
      b->Release();
    });
    t0 = fwtest::Ticks();
    EXPECT_EQ(pool.Get(10), b);
    EXPECT_EQ(fwtest::Ticks() - t0, 3);
    b->Release();
    c->Release();
  }));
}

TEST(BufferPool, WaitUntilFullAnswersWhetherEveryBufferCameBack) {
  ASSERT_TRUE(RunFirmware([] {
    unsigned long size[1] = {32};
    CBufferPoolStatic pool("SP", nullptr, 2, 1, size, nullptr, nullptr);
    long sema = CSemaphorePool::instance->ObjectAcquire();
    EXPECT_TRUE(pool.WaitUntilFull(sema, 0));
    CBuffer* a = pool.Get(0);
    EXPECT_FALSE(pool.WaitUntilFull(sema, 0));
    long t0 = fwtest::Ticks();
    EXPECT_FALSE(pool.WaitUntilFull(sema, 4));
    EXPECT_EQ(fwtest::Ticks() - t0, 4);
    fwtest::SpawnTask("REL", 30, [a] {
      KS_delay(0, 7);
      a->Release();
    });
    t0 = fwtest::Ticks();
    EXPECT_TRUE(pool.WaitUntilFull(sema, -1));
    EXPECT_EQ(fwtest::Ticks() - t0, 7);
    CSemaphorePool::instance->Return(sema);
  }));
}

TEST(BufferPoolDiscrete, AddedMemoryIsCarvedAndReconfiguringWaitsForBuffersInUse) {
  ASSERT_TRUE(RunFirmware([] {
    unsigned long size[2] = {100, 10}, align[2] = {128, 0};
    CBufferPoolDiscrete pool("DP", nullptr, 2, 2, size, align, nullptr);
    EXPECT_EQ(pool.BufferInPoolGet(), 0);
    alignas(128) static unsigned char mem[2][512];
    pool.Add(mem[0], 0x11);
    pool.Add(mem[1], 0x22);
    CBuffer* a = pool.Get(0);
    CBuffer* b = pool.Get(0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->tag, 0x11u);
    EXPECT_EQ(a->address[0], (void*)mem[0]);
    EXPECT_EQ((uintptr_t)a->address[1], (uintptr_t)mem[0] + 128);
    b->Release();

    // Reconfiguring while a is out prints the pool's Info and then waits for a.
    fwtest::SpawnTask("REL", 30, [a] {
      KS_delay(0, 6);
      a->Release();
    });
    fwtest::LogText().clear();
    long t0 = fwtest::Ticks();
    unsigned long size2[1] = {50};
    pool.Configure(1, size2, nullptr, nullptr);
    EXPECT_EQ(fwtest::Ticks() - t0, 6);
    EXPECT_NE(fwtest::LogText().find("OBJECT: DP"), std::string::npos);
    EXPECT_NE(fwtest::LogText().find("------------- Active Buffers -------------"), std::string::npos);
    EXPECT_EQ(pool.Added(), 0u);
    EXPECT_EQ(pool.BufferInPoolGet(), 0);
    pool.Add(mem[0], 0x33);
    CBuffer* c = pool.Get(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->planes, 1u);
    EXPECT_EQ(c->tag, 0x33u);
    c->Release();
  }));
}

// A manager that records what its pools hand back and can recycle them.
class RecordingManager : public CBufferPoolDynamicManager {
 public:
  struct Ret {
    unsigned long long tag;
    unsigned long planes;
    void const* addr0;
    bool empty;
  };
  RecordingManager() : CBufferPoolDynamicManager("PoolMan", nullptr) {}
  int GiveAccessToHost(unsigned long, unsigned long, CBuffer**, unsigned long, void*) override { return -1; }
  int ProcessH2T(void*, unsigned, unsigned) override { return -1; }
  bool Return(CBufferPool const* pool, unsigned long long tag, unsigned long planes, void const** address,
              bool empty) override {
    returns.push_back({tag, planes, address[0], empty});
    if (recycle) {
      ((CBufferPoolDynamic*)pool)->Add(tag, (void* const*)address);
      return true;
    }
    return false;
  }
  std::vector<Ret> returns;
  bool recycle = false;
};

TEST(BufferPoolDynamic, HostBuffersGoBackThroughTheManagerAtTheirLastRelease) {
  ASSERT_TRUE(RunFirmware([] {
    RecordingManager man;
    unsigned long size[1] = {4096}, stride[1] = {64};
    CBufferPoolDynamic pool("HP", nullptr, &man, false, 35, 2, 1, size, nullptr, stride, true);
    EXPECT_EQ(pool.PoolIndex(), 35u);
    EXPECT_FALSE(pool.ToBeWired());
    static unsigned char host[2][4096];
    void* a0[1] = {host[0]};
    void* a1[1] = {host[1]};
    pool.Add(0xA0, a0);
    pool.Add(0xA1, a1);
    EXPECT_EQ(pool.Received(), 2u);
    CBuffer* a = pool.Get(0);
    CBuffer* b = pool.Get(0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size[0], 4096u);
    EXPECT_EQ(a->stride[0], 64u);
    a->PayloadSet(100);
    a->Release();
    b->Release();
    ASSERT_EQ(man.returns.size(), 2u);
    EXPECT_EQ(man.returns[0].tag, 0xA0u);
    EXPECT_EQ(man.returns[0].addr0, (void const*)host[0]);
    EXPECT_FALSE(man.returns[0].empty);
    EXPECT_TRUE(man.returns[1].empty);  // every payload 0
    EXPECT_EQ(pool.Returned(), 2u);
    EXPECT_EQ(pool.BufferInPoolGet(), 0);

    // Recycled buffers go straight back into the pool and are not counted as returned.
    man.recycle = true;
    pool.Add(0xB0, a0);
    CBuffer* c = pool.Get(0);
    c->Release();
    EXPECT_EQ(pool.Returned(), 2u);
    EXPECT_EQ(pool.BufferInPoolGet(), 1);
    EXPECT_EQ(pool.Received(), 4u);
    EXPECT_EQ(pool.Exchanged(), 3u);

    // A compressed layout is kept only while plane 0's set-up is enabled.
    CBufferPool::sCompressBufferConfig cfg[4] = {};
    cfg[0].param[0] = 42;
    cfg[0].enabled = 1;
    pool.Configure(1, size, nullptr, stride, cfg);
    ASSERT_NE(pool.CompressConfig(), nullptr);
    EXPECT_EQ(pool.CompressConfig()[0].param[0], 42u);
    cfg[0].enabled = 0;
    pool.Configure(1, size, nullptr, stride, cfg);
    EXPECT_EQ(pool.CompressConfig(), nullptr);
  }));
}

TEST(BufferPoolDynamicDummy, LinkedBuffersAreHandedOutInUseUntilSparesRunOut) {
  ASSERT_TRUE(RunFirmware([] {
    RecordingManager man;
    CBufferPoolDynamicDummy pool("BPDummy", nullptr, &man, true, 29, 2);
    static unsigned char host[3][256];
    unsigned long sz[2] = {256, 128}, st[2] = {16, 8}, pl[2] = {256, 0};
    void* ad[2] = {host[0], host[1]};
    CBuffer* a = pool.BufferLink(7, 2, ad, sz, st, pl);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetRetain(), 1);
    EXPECT_EQ(a->planes, 2u);
    EXPECT_EQ(a->payload[0], 256u);
    EXPECT_EQ(a->size[1], 128u);
    CBuffer* b = pool.BufferLink(8, 1, ad, sz, st, pl);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pool.BufferLink(9, 1, ad, sz, st, pl), nullptr);
    EXPECT_EQ(pool.BufferInPoolGet(), 0);  // never on the free list
    a->Release();
    ASSERT_EQ(man.returns.size(), 1u);
    EXPECT_EQ(man.returns[0].tag, 7u);
    EXPECT_EQ(man.returns[0].planes, 2u);
    CBuffer* c = pool.BufferLink(9, 1, ad, sz, st, pl);
    EXPECT_NE(c, nullptr);
    b->Release();
    if (c) c->Release();
  }));
}

TEST(BufferPool, InfoListsLayoutCountsAndActiveBuffers) {
  ASSERT_TRUE(RunFirmware([] {
    unsigned long size[1] = {100};
    CBufferPoolStatic pool("SPInfo", nullptr, 2, 1, size, nullptr, nullptr);
    CBuffer* a = pool.Get(0);
    fwtest::Printed().clear();
    pool.Info(fwtest::CapturePrint);
    std::string const& t = fwtest::Printed();
    for (char const* line :
         {"OBJECT: SPInfo\n", "  total/max buffers = 2\n", "  data cached = TRUE\n", "  bundled blocks = 1\n",
          "    block[0] size = 100, alignment = 64, stride = 0\n", "  available = 1\n", "  in-use = 1, watermark = 1\n",
          "  buffers internally allocated = TRUE\n", "BUFFER: child of SPInfo\n", "  retain = 1\n",
          "  data blocks = 1\n"})
      EXPECT_NE(t.find(line), std::string::npos) << line;
    a->Release();
  }));
}

}  // namespace

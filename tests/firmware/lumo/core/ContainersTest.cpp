// FIFOs, element and index pools, message queues and interrupt buffers.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fwtest/capture.h"
#include "lumo/CFifo.h"
#include "lumo/CInterruptBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CMsgQueue.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

void* V(uintptr_t v) { return reinterpret_cast<void*>(v); }

std::string& gOut = fwtest::Printed();

class Containers : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    gOut.clear();
    new CLogger(fwtest::CaptureVPrint, lumo_vsnprintf);
  }
};

TEST_F(Containers, FifoKeepsOrderAndRefusesWhenFull) {
  CFifo f(4);
  for (uintptr_t i = 1; i <= 4; ++i) EXPECT_EQ(f.Put(V(i)), 0);
  EXPECT_EQ(f.Put(V(5)), -1);
  EXPECT_EQ(f.PeekByIndex(0), V(1));
  EXPECT_EQ(f.PeekByIndex(3), V(4));
  EXPECT_EQ(f.PeekByIndex(4), nullptr);
  for (uintptr_t i = 1; i <= 4; ++i) EXPECT_EQ(f.Get(), V(i));
  EXPECT_EQ(f.Get(), nullptr);
  EXPECT_EQ(f.PeekByIndex(0), nullptr);
  // Nodes are reused after a round trip.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(f.Put(V(7)), 0);
    EXPECT_EQ(f.Get(), V(7));
  }
  CList l(0);  // at least one node
  EXPECT_EQ(l.Put(V(1)), 0);
  EXPECT_EQ(l.Put(V(2)), -1);
}

TEST_F(Containers, FlushStopsAtANullValue) {
  CFifo f(4);
  f.Put(nullptr);
  f.Put(V(2));
  f.Flush();
  EXPECT_EQ(f.Count(), 1u);
  EXPECT_EQ(f.Get(), V(2));
}

TEST_F(Containers, PoolElementsAreAlignedZeroedAndInAddressOrder) {
  CPool p(3, 10, 8);
  std::vector<uintptr_t> got;
  for (int i = 0; i < 3; ++i) {
    auto* e = static_cast<unsigned char*>(p.Get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(uintptr_t(e) % 8, 0u);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(e[k], 0);
    got.push_back(uintptr_t(e));
  }
  EXPECT_EQ(got[1] - got[0], 16u);
  EXPECT_EQ(got[2] - got[1], 16u);
  EXPECT_EQ(p.Get(), nullptr);
  EXPECT_EQ(p.NetReturns(), -3);
  EXPECT_EQ(p.Return(V(got[0])), 0);
  EXPECT_EQ(p.NetReturns(), -2);
  CPool odd(2, 5, 0);  // alignment 0 counts as 1
  EXPECT_NE(odd.Get(), nullptr);
}

TEST_F(Containers, IndexPoolHandsIndexesOutInFifoOrder) {
  CIndexPool ip(4);
  EXPECT_EQ(ip.DbgLevelGet(), 10);
  EXPECT_EQ(ip.Get(), 0);
  EXPECT_EQ(ip.Get(), 1);
  EXPECT_EQ(ip.Return(0), 0);
  EXPECT_EQ(ip.Get(), 2);
  EXPECT_EQ(ip.Get(), 3);
  EXPECT_EQ(ip.Get(), 0);
  EXPECT_EQ(ip.Get(), -1);
  EXPECT_EQ(ip.InUse(), 4u);
}

TEST_F(Containers, IndexPoolRefusesBadIndexesWithAnErrorLine) {
  CIndexPool ip(4);
  EXPECT_EQ(ip.Return(4), -1);
  EXPECT_EQ(gOut, "ERR: lumo64_rtxc/lumo/CIndexPool, 53: index exceed the entries range : 4 4\n");
  gOut.clear();
  EXPECT_EQ(ip.Return(~0ul), -1);
  EXPECT_EQ(gOut, "ERR: lumo64_rtxc/lumo/CIndexPool, 47: Invalid Index\n");
  gOut.clear();
  ip.DbgLevelSet(9);
  EXPECT_EQ(ip.Return(9), -1);
  EXPECT_EQ(gOut, "");
  // All free: a second return of an index finds the FIFO full.
  EXPECT_EQ(ip.Return(1), -1);
}

TEST_F(Containers, MGB2RoundsUpToAPowerOfTwo) {
  struct {
    int n, want;
  } const cases[] = {{0, 2}, {-3, 2}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {32, 32}, {33, 64}};
  for (auto const& c : cases) EXPECT_EQ(MGB2(c.n), c.want) << c.n;
}

struct CmdLog {
  std::vector<unsigned long> ids;
  void* context = nullptr;
};
CmdLog gCmds;
void OnCmd(void* context, unsigned long id, unsigned long size, void const* data) {
  gCmds.context = context;
  gCmds.ids.push_back(id);
  EXPECT_EQ(size, 4u);
  uint32_t v;
  std::memcpy(&v, data, 4);
  EXPECT_EQ(v, id * 10);
}

TEST_F(Containers, MessageQueueEntriesOfEachKind) {
  CPool pool(12, CMsgQueue::kEntrySize, 1);
  int ctx = 0;
  CMsgQueue q(&pool, &ctx, 8);
  uint8_t bytes[176];
  for (int i = 0; i < 176; ++i) bytes[i] = uint8_t(i);
  CBuffer* bufs[2] = {reinterpret_cast<CBuffer*>(V(0x100)), reinterpret_cast<CBuffer*>(V(0x200))};
  EXPECT_EQ(q.Put(3, 2, bufs, 4, bytes), 0);
  EXPECT_EQ(q.Put(9, 176, bytes), 0);
  uint32_t arg = 70;
  EXPECT_EQ(q.Put(7, 4, &arg, OnCmd), 0);
  // Oversized payloads are refused without taking an entry.
  EXPECT_EQ(q.Put(1, 177, bytes), -1);
  EXPECT_EQ(q.Put(1, 161, bytes, OnCmd), -1);
  EXPECT_EQ(q.Put(1, 15, bufs, 0, nullptr), -1);
  EXPECT_EQ(q.Put(1, 1, bufs, 57, bytes), -1);
  EXPECT_EQ(pool.Count(), 9u);

  EXPECT_EQ(q.GetCmd(), nullptr);  // a buffer reference is at the head
  EXPECT_EQ(q.Count(), 3u);
  EXPECT_EQ(q.PeekByIndex(2)->type, CLIST_MSG_CMD);
  EXPECT_EQ(q.PeekByIndex(3), nullptr);
  sEntry* e = q.GetBuffRef();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->buffRef.pin, 3u);
  EXPECT_EQ(e->buffRef.count, 2u);
  EXPECT_EQ(e->buffRef.buffers[1], bufs[1]);
  EXPECT_EQ(e->buffRef.extraSize, 4u);
  EXPECT_EQ(0, std::memcmp(e->buffRef.extra, bytes, 4));
  pool.Return(e);
  eCListMsgCmdType type;
  e = q.Get(&type);
  EXPECT_EQ(type, CLIST_MSG_DATA);
  EXPECT_EQ(e->data.id, 9u);
  EXPECT_EQ(0, std::memcmp(e->data.data, bytes, 176));
  // An entry moved from another queue of the same owner.
  CMsgQueue other(&pool, &ctx, 8);
  EXPECT_EQ(other.Put(e), 0);
  EXPECT_EQ(other.Get(nullptr), e);
  pool.Return(e);
  arg = 80;
  q.Put(8, 4, &arg, OnCmd);
  q.ProcessCmd();
  EXPECT_EQ(gCmds.ids, (std::vector<unsigned long>{7, 8}));
  EXPECT_EQ(gCmds.context, &ctx);
  EXPECT_EQ(q.Count(), 0u);
  EXPECT_EQ(pool.Count(), 12u);
}

TEST_F(Containers, AFullQueueGivesTheRefusedEntryBack) {
  CPool pool(12, CMsgQueue::kEntrySize, 1);
  CMsgQueue a(&pool, nullptr, 8), b(&pool, nullptr, 8);
  uint32_t v = 1;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.Put(i, 4, &v), 0);
  EXPECT_EQ(a.Put(8, 4, &v), -1);
  EXPECT_EQ(pool.Count(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.Put(i, 4, &v), 0);
  EXPECT_EQ(b.Put(4, 4, &v), -1);  // the pool is empty now
  EXPECT_EQ(pool.Count(), 0u);
}

TEST_F(Containers, InterruptBufferHasOneRecordMoreThanItsDepth) {
  CInterruptBuffer ib("IB", nullptr, 7);
  EXPECT_EQ(ib.records, 8u);
  ASSERT_NE(ib.block, nullptr);
  for (int i = 0; i < 8 * 24; ++i) EXPECT_EQ(ib.block[i], 0);
  ib.writeIndex = 3;
  ib.errorCode = 0x1f;
  ib.Info(fwtest::CapturePrint);
  char want[256];
  lumo_snprintf(want, sizeof want, "  Depth(8) NodeBuf(0x%08x) wr(3) rd(0) rdCnt(0) wrCnt(0) errCode(0x1f) \n",
                (unsigned)(uintptr_t)ib.block);
  EXPECT_NE(fwtest::Printed().find(want), std::string::npos);
}

}  // namespace

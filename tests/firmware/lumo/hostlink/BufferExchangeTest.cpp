// The host buffer exchange driven by the host model: buffers lent on
// "BUF_H2T" (single and record forms) enter a host-fed pool; a frame's
// buffers go back in one delivery once all are released; an unused buffer
// goes back in a return record; bad records are refused and answered.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/rtxc/CEnvironment.h"
#include "rtxcapi.h"

namespace {

using HostLinkBoard = fwtest::BoardTest;

struct {
  CBufferPoolDynamicManagerSynch* manager = nullptr;
  CBufferPoolDynamic* pool = nullptr;
  long inPool = -1;
  u64 rejected = 0;
  std::vector<uint64_t> tags;
  bool lend = false;  // set by the firmware once the pool is attached
} gX;

// Builds the manager and one one-plane host pool (index 0), then waits until
// the host has lent `expect` buffers.
void SetUpExchange(long expect) {
  CEnvironment* env = CEnvironment::instance;
  gX.manager = new CBufferPoolDynamicManagerSynch("ISPPoolMan", env, 40, env->ChannelManagerGet("BUF_H2T"),
                                                  env->ChannelIndexGet("BUF_H2T"), env->ChannelManagerGet("BUF_T2H"),
                                                  env->ChannelIndexGet("BUF_T2H"), 62, true);
  unsigned long size[1] = {4096}, align[1] = {64}, stride[1] = {0};
  gX.pool = new CBufferPoolDynamic("HostPool00", env, gX.manager, false, 0, 8, 1, size, align, stride, true);
  gX.manager->Attach(0, gX.pool);
  gX.manager->Recycle(0, CBufferPoolDynamicManager::kRecycleOff);
  gX.lend = true;
  for (int i = 0; i < 200 && gX.pool->BufferInPoolGet() < expect; ++i) KS_delay(0, 1);
  gX.inPool = gX.pool->BufferInPoolGet();
}

// The host lends once the firmware's pool is attached.
void LendWhenAsked(host::HostDriver& h, std::function<void(host::HostDriver&)> lend) {
  fwtest::RepeatEvery(100 * board::kMicrosecond, 100 * board::kMicrosecond, [&h, lend] {
    if (!gX.lend) return false;
    lend(h);
    return true;
  });
}

uint32_t Buffer(host::HostDriver& h) { return h.Memory().Allocate(4096, 0x46524D00u); }

TEST_F(HostLinkBoard, LentBuffersComeBackAsOneDeliveryAndOneReturn) {
  gX = {};
  static std::vector<uint32_t> lent;
  prepareHost = [](host::HostDriver& h) {
    LendWhenAsked(h, [](host::HostDriver& h) {
      lent = {Buffer(h), Buffer(h), Buffer(h), Buffer(h)};
      h.LendBuffer(0, 0x100, lent[0]);
      h.LendBuffer(0, 0x101, lent[1]);
      host::BufferDescriptor a, b;
      a.plane[0] = lent[2], a.planes = 1, a.pool = 0, a.tag = 0x1000000102ull;
      b.plane[0] = lent[3], b.planes = 1, b.pool = 0, b.tag = 0x103;
      host::BufferDescriptor empty;  // plane count 0: skipped
      h.LendRecord({a, empty, b});
    });
  };
  RunInTask(
      [] {
        SetUpExchange(4);
        CBuffer* frame[2] = {gX.pool->Get(0), gX.pool->Get(0)};
        CBuffer* spare = gX.pool->Get(0);
        gX.tags = {CBufferPool::TagGet(frame[0]), CBufferPool::TagGet(frame[1]), CBufferPool::TagGet(spare)};
        gX.manager->GiveAccessToHost(7, 2, frame, 4, (void*)"priv");
        frame[1]->Release();
        KS_delay(0, 2);  // nothing goes out before the last release
        frame[0]->Release();
        spare->Release();  // never handed over: a return record
        KS_delay(0, 2);
      },
      {}, 2 * board::kSecond);
  EXPECT_EQ(gX.inPool, 4);
  // Three "BUF_H2T" messages answered: two single buffers (address 0) and the record.
  ASSERT_EQ(host->h2tAnswers.size(), 3u);
  for (const auto& a : host->h2tAnswers) EXPECT_EQ(a.argument, host::kH2TAnswer);
  EXPECT_EQ(host->h2tAnswers[0].address, 0u);
  EXPECT_NE(host->h2tAnswers[2].address, 0u);

  ASSERT_EQ(host->returned.size(), 2u);
  const auto& delivery = host->returned[0];
  EXPECT_EQ(delivery.type, host::kRecordDelivery);
  EXPECT_EQ(delivery.argument, 7u | host::kH2TRecordFlag);
  ASSERT_EQ(delivery.descriptors.size(), 2u);
  EXPECT_EQ(delivery.descriptors[0].tag, gX.tags[0]);  // the order of the hand-over
  EXPECT_EQ(delivery.descriptors[1].tag, gX.tags[1]);
  EXPECT_EQ(delivery.descriptors[0].planes, 1u);
  EXPECT_EQ(delivery.privateData, (std::vector<uint8_t>{'p', 'r', 'i', 'v'}));
  const auto& ret = host->returned[1];
  EXPECT_EQ(ret.type, host::kRecordReturn);
  EXPECT_EQ(ret.argument, host::kT2HReturnArgument);
  ASSERT_EQ(ret.descriptors.size(), 1u);
  EXPECT_EQ(ret.descriptors[0].tag, gX.tags[2]);
  EXPECT_EQ(ret.descriptors[0].size[0], 0u);
}

TEST_F(HostLinkBoard, BadLendingRecordsAreRefusedAndAnswered) {
  gX = {};
  prepareHost = [](host::HostDriver& h) {
    LendWhenAsked(h, [](host::HostDriver& h) {
      uint32_t a = Buffer(h), b = Buffer(h);
      host::BufferDescriptor d;
      d.plane[0] = a, d.planes = 1, d.tag = 1;
      d.pool = 99;  // no such pool
      h.LendRecord({d});
      d.pool = 0;
      h.LendRecord({d}, 10);  // count above nine
      host::BufferDescriptor five = d;
      five.planes = 5;  // more planes than a buffer has
      h.LendRecord({five});
      host::BufferDescriptor outside = d;
      outside.plane[0] = 0x00100000;  // firmware RAM
      h.LendRecord({outside});
      h.LendBuffer(0, 2, b);
      h.LendBuffer(0, 3, b);   // the same buffer twice
      h.LendBuffer(70, 4, a);  // pool index out of range
    });
  };
  RunInTask(
      [] {
        SetUpExchange(1);
        KS_delay(0, 5);
        gX.inPool = gX.pool->BufferInPoolGet();
        gX.rejected = gX.manager->Rejected();
      },
      {}, 2 * board::kSecond);
  EXPECT_EQ(gX.inPool, 1);  // only the first lending of b
  EXPECT_GE(gX.rejected, 5u);
  EXPECT_EQ(host->h2tAnswers.size(), 7u);  // every message answered
}

TEST_F(HostLinkBoard, AnAnsweredAddressThatIsNoRecordIsNotTaken) {
  gX = {};
  static uint32_t bogus;
  static u32 freeBefore, freeAfter, count;
  prepareHost = [](host::HostDriver& h) {
    bogus = h.Memory().Allocate(4096, 0x42414400u);
    std::memset(reinterpret_cast<void*>(uintptr_t(bogus)), 0xA5, 4096);
    h.spoilT2HAnswer = [](uint32_t) { return bogus; };
    LendWhenAsked(h, [](host::HostDriver& h) { h.LendBuffer(0, 0x100, Buffer(h)); });
  };
  RunInTask(
      [] {
        SetUpExchange(1);
        count = gX.manager->RecordCount();
        freeBefore = gX.manager->RecordsFree();
        gX.pool->Get(0)->Release();  // a return record; the host answers with another address
        KS_delay(0, 5);
        freeAfter = gX.manager->RecordsFree();
      },
      {}, 2 * board::kSecond);
  ASSERT_EQ(host->returned.size(), 1u);
  EXPECT_EQ(freeBefore, count);
  EXPECT_EQ(freeAfter, count - 1);  // the record is still out; the bogus address did not join the free records
  const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(bogus));
  for (int i = 0; i < 448; ++i) ASSERT_EQ(p[i], 0xA5) << i;
}

}  // namespace

// The output sync sink driven through its input pipes, as the pipeline's
// filters feed it, with a recording stand-in for the host buffer manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/misc/CIspMetaDataCrc.h"
#include "filters/Sink/CSyncSink.h"
#include "fwtest/capture.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

using namespace fwtest;

// Host manager stand-in: records each hand-over (input, buffer ids).
class RecordingManager : public CBufferPoolDynamicManager {
 public:
  RecordingManager() : CBufferPoolDynamicManager("RecMan", nullptr) {}
  int GiveAccessToHost(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) override {
    std::string s = "in" + std::to_string(pin) + ":";
    for (unsigned long i = 0; i < count; i++)
      s += " " + std::to_string(CSyncSink::BufferId(buffers[i])) + "/" +
           std::to_string(reinterpret_cast<uintptr_t>(buffers[i]) & 0xFFFF);
    given.push_back(s);
    raw.push_back(std::vector<CBuffer*>(buffers, buffers + count));
    return 0;
  }
  int ProcessH2T(void*, unsigned int, unsigned int) override { return -1; }
  std::vector<std::string> given;
  std::vector<std::vector<CBuffer*>> raw;
};

// A pool of buffers whose id is channel * 31 + port id.
class IdPool : public CBufferPoolStatic {
 public:
  IdPool(char const* name, unsigned long id, unsigned long count, unsigned long bytes = 64)
      : CBufferPoolStatic(name, nullptr, count, 1, Sizes(bytes), nullptr, nullptr) {
    poolIndex = id;
  }
  static unsigned long const* Sizes(unsigned long bytes) {
    static unsigned long s[1];
    s[0] = bytes;
    return s;
  }
};

lumoMsg List(std::vector<CBuffer*> const& buffers) {
  lumoMsg m;
  std::memset(&m, 0, sizeof m);
  auto* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
  r->count = buffers.size();
  for (size_t i = 0; i < buffers.size(); i++) r->buffers[i] = buffers[i];
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  return m;
}

// The sink with its task, started, channels 0 and 1 started, inputs 0..7 of
// both channels bound to pipes.
struct Rig {
  RecordingManager manager;
  CSyncSink sink{"FlowSink", nullptr, 40, 2, &manager};
  std::vector<CPipe*> pipes;
  Rig() {
    EXPECT_EQ(sink.Run(), 0);
    for (unsigned long c = 0; c < 2; c++)
      for (unsigned long i = 0; i < 8; i++) {
        std::string n = "SinkIn" + std::to_string(c * 8 + i);
        pipes.push_back(new CPipe(n.c_str(), nullptr, 16));
        sink.BindInput(c, 0, i, pipes.back());
      }
    sink.Start();
    sink.ChannelStart(0);
    sink.ChannelStart(1);
  }
  ~Rig() {
    sink.Stop();
    for (auto* p : pipes) delete p;
  }
  // Posts a buffer list to an input as a filter does: the pipe takes its
  // own references, the sender lets go of its own.
  void Post(unsigned long input, std::vector<CBuffer*> const& buffers) {
    lumoMsg m = List(buffers);
    pipes[input]->Post(&m, 0);
    for (CBuffer* b : buffers)
      if (b != nullptr) b->Release();
    KS_delay(0, 2);
  }
};

TEST(SyncSink, FramesLeaveInArrivalOrderOnceOtherHoldersRelease) {
  ASSERT_TRUE(RunFirmware([] {
    Rig rig;
    IdPool image("Img", 2, 4), stats("Sta", 3, 4);
    CBuffer* i1 = image.Get(0);
    CBuffer* s1 = stats.Get(0);
    CBuffer* i2 = image.Get(0);
    CBuffer* s2 = stats.Get(0);
    i1->Retain();  // another filter still holds frame 1's image
    rig.Post(0, {i1, s1});
    rig.Post(0, {i2, s2});
    EXPECT_TRUE(rig.manager.given.empty()) << "frame 2 must wait behind frame 1";
    EXPECT_EQ(rig.sink.QueueCount(0), 2u);
    i1->Release();  // the other holder lets go: both frames leave in order
    KS_delay(0, 2);
    ASSERT_EQ(rig.manager.raw.size(), 2u);
    EXPECT_EQ(rig.manager.raw[0], (std::vector<CBuffer*>{i1, s1}));
    EXPECT_EQ(rig.manager.raw[1], (std::vector<CBuffer*>{i2, s2}));
    EXPECT_EQ(rig.sink.QueueCount(0), 0u);
    // The sink released what it held: the buffers are back in their pools.
    EXPECT_EQ(image.BufferInPoolGet(), 4);
    EXPECT_EQ(stats.BufferInPoolGet(), 4);
  }));
}

TEST(SyncSink, PassThroughInputsGoStraightToTheHost) {
  ASSERT_TRUE(RunFirmware([] {
    Rig rig;
    IdPool p("P", 31 + 5, 2);  // channel 1, port 5
    CBuffer* a = p.Get(0);
    CBuffer* orphan = nullptr;
    rig.Post(8 + 1, {a, orphan});
    ASSERT_EQ(rig.manager.raw.size(), 1u);
    EXPECT_EQ(rig.manager.raw[0], (std::vector<CBuffer*>{a}));
    EXPECT_EQ(rig.manager.given[0].substr(0, 4), "in9:");
    EXPECT_EQ(p.BufferInPoolGet(), 2);
  }));
}

TEST(SyncSink, FifteenthFrameDropsTheOldest) {
  ASSERT_TRUE(RunFirmware([] {
    Rig rig;
    IdPool p("P", 2, 16);
    CBuffer* first = p.Get(0);
    first->Retain();  // held elsewhere: nothing can leave
    rig.Post(2, {first});
    std::vector<CBuffer*> rest;
    for (int k = 0; k < 14; k++) {
      CBuffer* b = p.Get(0);
      b->Retain();
      rest.push_back(b);
      rig.Post(2, {b});
    }
    EXPECT_EQ(rig.sink.QueueCount(0), 14u);
    EXPECT_EQ(rig.sink.Drops(0), 1u);
    EXPECT_EQ(rig.sink.WaterMark(0), 14u);
    EXPECT_TRUE(rig.manager.given.empty());
    // The dropped frame went back without delivery once its holder let go.
    first->Release();
    KS_delay(0, 2);
    EXPECT_TRUE(rig.manager.given.empty());
    EXPECT_EQ(first->GetRetain(), CBuffer::kIdle);
    for (CBuffer* b : rest) b->Release();
    KS_delay(0, 2);
    ASSERT_EQ(rig.manager.raw.size(), 14u);
    for (size_t k = 0; k < 14; k++) EXPECT_EQ(rig.manager.raw[k][0], rest[k]) << k;
    EXPECT_EQ(p.BufferInPoolGet(), 16);
  }));
}

TEST(SyncSink, MetadataOnlyRecordIsReleasedWithoutDelivery) {
  ASSERT_TRUE(RunFirmware([] {
    Rig rig;
    IdPool meta("Meta", 0, 2);  // port id 0
    CBuffer* m = meta.Get(0);
    rig.Post(3, {m});
    EXPECT_TRUE(rig.manager.given.empty());
    EXPECT_EQ(rig.sink.QueueCount(0), 0u);
    EXPECT_EQ(meta.BufferInPoolGet(), 2);
  }));
}

TEST(SyncSink, PassThroughRefreshesTheSectionZeroCheck) {
  ASSERT_TRUE(RunFirmware([] {
    Rig rig;
    unsigned long const bytes = 1024;
    IdPool meta("Meta", 0, 1, bytes);
    CBuffer* m = meta.Get(0);
    auto* rec = static_cast<uint8_t*>(m->address[0]);
    std::memset(rec, 0, bytes);
    uint32_t s0 = 512, s47 = 20 + 4 * 62;
    std::memcpy(rec + 20, &s0, 4);
    std::memcpy(rec + 20 + 4 * 47, &s47, 4);
    for (uint32_t k = 0; k < 16; k++) rec[s0 + k] = (uint8_t)(k * 7 + 1);
    auto* table = reinterpret_cast<sCIspMetaDataSharedCRC*>(rec + s47);
    uint16_t before = UpdateCrcNode(rec, table, 0, 16);
    rec[s0 + 3] ^= 0x5A;  // section 0 changes after its check was computed
    uint16_t expected = CRC16Truncated(reinterpret_cast<uint32_t const*>(rec + s0), 16, 512);
    ASSERT_NE(before, expected);
    IdPool img("Img", 4, 1);
    CBuffer* i = img.Get(0);
    rig.Post(4, {m, i});
    ASSERT_EQ(rig.manager.raw.size(), 1u);
    EXPECT_EQ(table->entry[0].check, expected);
    EXPECT_EQ(table->entry[0].length, 16u);
  }));
}

TEST(SyncSink, ChannelStopHandsQueuedFramesToTheHostInOrder) {
  ASSERT_TRUE(RunFirmware([] {
    Rig rig;
    IdPool p("P", 31 + 2, 4);
    std::vector<CBuffer*> held;
    for (int k = 0; k < 3; k++) {
      CBuffer* b = p.Get(0);
      b->Retain();
      held.push_back(b);
      rig.Post(8 + 0, {b});
    }
    EXPECT_EQ(rig.sink.QueueCount(1), 3u);
    rig.sink.ChannelStop(1);
    ASSERT_EQ(rig.manager.raw.size(), 3u);
    for (size_t k = 0; k < 3; k++) EXPECT_EQ(rig.manager.raw[k][0], held[k]);
    EXPECT_EQ(rig.sink.QueueCount(1), 0u);
    for (CBuffer* b : held) b->Release();
    EXPECT_EQ(p.BufferInPoolGet(), 4);
  }));
}

TEST(SyncSink, StoppingAPairedChannelReleasesItsBuffersFromTheMastersQueue) {
  ASSERT_TRUE(RunFirmware([] {
    Rig rig;
    rig.sink.SyncPairSet(1, 0);  // channel 1 is the slave of master channel 0
    IdPool own("Own", 31 + 2, 2), master("Mst", 2, 2);
    CBuffer* slaveFrame = own.Get(0);
    CBuffer* masterFrame = master.Get(0);
    slaveFrame->Retain();
    masterFrame->Retain();
    rig.Post(0, {slaveFrame});   // a channel-1 buffer queued on the master channel
    rig.Post(0, {masterFrame});  // behind it, a frame of the master's own
    rig.sink.ChannelStop(1);
    // The slave's buffer is released without delivery; its record stays
    // queued, empty, and the master's frame still waits for its holder.
    EXPECT_EQ(rig.sink.QueueCount(0), 2u);
    EXPECT_TRUE(rig.manager.given.empty());
    EXPECT_EQ(slaveFrame->GetRetain(), 1);
    slaveFrame->Release();
    EXPECT_EQ(own.BufferInPoolGet(), 2);
    masterFrame->Release();
    KS_delay(0, 2);
    ASSERT_EQ(rig.manager.raw.size(), 1u);
    EXPECT_EQ(rig.manager.raw[0][0], masterFrame);
    EXPECT_EQ(rig.sink.QueueCount(0), 0u);
  }));
}

TEST(SyncSink, InfoShowsTheQueueHead) {
  ASSERT_TRUE(RunFirmware([] {
    Rig rig;
    IdPool p("P", 2, 2);
    CBuffer* b = p.Get(0);
    b->Retain();
    rig.Post(0, {b});
    Printed().clear();
    rig.sink.Info(&CapturePrint);
    std::string text = Printed();
    EXPECT_NE(text.find("ch=0 SyncBufQSize=1, waterMark=1,drops=0"), std::string::npos) << text;
    EXPECT_NE(text.find("  SyncBufQ Head: buffers=1"), std::string::npos) << text;
    EXPECT_NE(text.find("    ID=2, RetainCnt=2"), std::string::npos) << text;
    b->Release();
  }));
}

}  // namespace

namespace {

// A synchronised frame with its metadata record: at delivery every section
// of the record has its check, the last one measured to the bytes the
// host is told the buffer holds (its payload), not to the plane's end.
TEST(SyncSink, DeliveredRecordCarriesTheChecksOfAllItsSections) {
  ASSERT_TRUE(RunFirmware([] {
    Rig rig;
    unsigned long const bytes = 1024;
    uint32_t const payload = 700;
    IdPool meta("Meta", 0, 1, bytes);
    CBuffer* m = meta.Get(0);
    auto* rec = static_cast<uint8_t*>(m->address[0]);
    std::memset(rec, 0, bytes);
    uint32_t const count = 62, s0 = 268, s47 = 368, s3 = 616;
    std::memcpy(rec + 16, &count, 4);
    std::memcpy(rec + 20, &s0, 4);
    std::memcpy(rec + 20 + 4 * 3, &s3, 4);
    std::memcpy(rec + 20 + 4 * 47, &s47, 4);
    for (uint32_t k = s0; k < s47; k++) rec[k] = (uint8_t)(k * 5 + 3);
    for (uint32_t k = s3; k < bytes; k++) rec[k] = (uint8_t)(k * 11 + 1);
    m->PayloadSet(payload);
    IdPool img("Img", 2, 1);
    CBuffer* i = img.Get(0);
    rig.Post(0, {m, i});
    ASSERT_EQ(rig.manager.raw.size(), 1u);
    auto* table = reinterpret_cast<sCIspMetaDataSharedCRC*>(rec + s47);
    EXPECT_EQ(table->entry[0].length, s47 - s0);
    EXPECT_EQ(table->entry[0].check, CRC16Truncated(reinterpret_cast<uint32_t const*>(rec + s0), s47 - s0, 512));
    EXPECT_EQ(table->entry[3].length, payload - s3);
    EXPECT_EQ(table->entry[3].check, CRC16Truncated(reinterpret_cast<uint32_t const*>(rec + s3), payload - s3, 512));
    EXPECT_EQ(table->entry[47].length, 0u);
  }));
}

}  // namespace

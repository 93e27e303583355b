// Pipes: kinds, retains and releases of listed buffers, drops, full queues.
#include <gtest/gtest.h>

#include "FwkObjects.h"
#include "lumo/CBufferPoolStatic.h"

namespace {

using namespace fwk;
using namespace fwtest;

struct PipeFixture {
  unsigned long size[1] = {64};
  CBufferPoolStatic pool{"SP", nullptr, 4, 1, size, nullptr, nullptr};
  CObject consumer{"CONSUMER", nullptr};
};

TEST(Pipe, RefusesUnknownKindsWithoutCountingThem) {
  ASSERT_TRUE(RunFirmware([] {
    CPipe pipe("P", nullptr, 4);
    for (uint32_t kind : {0x00u, 0x03u, 0x05u, 0x08u}) {
      lumoMsg m = DataMsg(1);
      m.header = lumoMsgHeader(kind, 0, 4);
      EXPECT_EQ(pipe.Post(&m, 0), -1) << kind;
    }
    EXPECT_EQ(pipe.Posted(), 0u);
    EXPECT_EQ(pipe.InUse(), 0u);
  }));
}

TEST(Pipe, RetainsListedBuffersAndHandsTheReferenceToTheConsumer) {
  ASSERT_TRUE(RunFirmware([] {
    PipeFixture f;
    CPipe pipe("P", nullptr, 4);
    pipe.AttachFilter(&f.consumer);
    CBuffer* b1 = f.pool.Get(0);
    CBuffer* b2 = f.pool.Get(0);
    lumoMsg m = BuffMsg({b1, nullptr, b2});
    EXPECT_EQ(pipe.Post(&m, 0), 0);
    EXPECT_EQ(b1->GetRetain(), 2);
    EXPECT_EQ(b2->GetRetain(), 2);
    EXPECT_EQ(pipe.BuffersInUse(), 2u);
    EXPECT_EQ(pipe.InUse(), 1u);
    lumoMsg out;
    EXPECT_EQ(pipe.Pend(&out, 0), 0);
    EXPECT_EQ(std::memcmp(&out, &m, sizeof m), 0);
    EXPECT_EQ(pipe.BuffersExchanged(), 2u);
    EXPECT_EQ(pipe.BuffersInUse(), 0u);
    EXPECT_EQ(b1->GetRetain(), 2);  // the reference now belongs to the consumer
    EXPECT_EQ(pipe.Pend(&out, 0), -1);
    for (CBuffer* b : {b1, b1, b2, b2}) b->Release();
    EXPECT_EQ(f.pool.BufferInPoolGet(), 4);
  }));
}

TEST(Pipe, WithoutConsumerDropsPostsAndRetainsNothing) {
  ASSERT_TRUE(RunFirmware([] {
    PipeFixture f;
    CPipe pipe("P", nullptr, 2);
    CBuffer* b1 = f.pool.Get(0);
    CBuffer* b2 = f.pool.Get(0);
    lumoMsg m = BuffMsg({b1, nullptr, b2});
    for (int i = 0; i < 3; i++) EXPECT_EQ(pipe.Post(&m, 0), 0);  // never full: nothing is queued
    EXPECT_EQ(pipe.Posted(), 3u);
    EXPECT_EQ(pipe.BuffersPosted(), 6u);
    EXPECT_EQ(pipe.InUse(), 0u);
    EXPECT_EQ(b1->GetRetain(), 1);
    lumoMsg out;
    EXPECT_EQ(pipe.Pend(&out, 0), -1);
    b1->Release();
    b2->Release();
  }));
}

TEST(Pipe, FullPipeRefusesAtOnceOrAfterTheTimeoutAndUndoesItsRetains) {
  ASSERT_TRUE(RunFirmware([] {
    PipeFixture f;
    CPipe pipe("P", nullptr, 2);
    pipe.AttachFilter(&f.consumer);
    CBuffer* b = f.pool.Get(0);
    lumoMsg m = BuffMsg({b});
    EXPECT_EQ(pipe.Post(&m, 0), 0);
    EXPECT_EQ(pipe.Post(&m, 0), 0);
    EXPECT_EQ(b->GetRetain(), 3);
    long t0 = Ticks();
    EXPECT_EQ(pipe.Post(&m, 0), -1);
    EXPECT_EQ(Ticks(), t0);
    EXPECT_EQ(pipe.Post(&m, 5), -1);
    EXPECT_EQ(Ticks() - t0, 5);
    EXPECT_EQ(b->GetRetain(), 3);
    EXPECT_EQ(pipe.Posted(), 2u);
    EXPECT_EQ(pipe.BuffersInUse(), 2u);
    EXPECT_EQ(pipe.Watermark(), 2u);

    // The consumer takes one after 3 ticks: a post waiting 10 ticks gets in.
    lumoMsg out;
    SpawnTask("TAKE", 30, [&] {
      KS_delay(0, 3);
      pipe.Pend(&out, 0);
    });
    t0 = Ticks();
    EXPECT_EQ(pipe.Post(&m, 10), 0);
    EXPECT_LE(Ticks() - t0, 4);
    EXPECT_EQ(pipe.InUse(), 2u);
    while (pipe.Pend(&out, 0) == 0) b->Release();
    b->Release();  // the one TAKE took
    b->Release();
    EXPECT_EQ(f.pool.BufferInPoolGet(), 4);
  }));
}

TEST(Pipe, MessagesComeOutInQueueOrderAndLaterPostsQueueBehindAWaitingOne) {
  ASSERT_TRUE(RunFirmware([] {
    PipeFixture f;
    CPipe pipe("P", nullptr, 1);
    pipe.AttachFilter(&f.consumer);
    lumoMsg m1 = DataMsg(1), m2 = DataMsg(2), m3 = DataMsg(3);
    EXPECT_EQ(pipe.Post(&m1, 0), 0);
    // A waits for room; B posts while A waits: B goes after A.
    int done = 0;
    SpawnTask("A", 30, [&] {
      EXPECT_EQ(pipe.Post(&m2, -1), 0);
      done++;
    });
    KS_delay(0, 2);
    SpawnTask("B", 31, [&] {
      EXPECT_EQ(pipe.Post(&m3, -1), 0);
      done++;
    });
    KS_delay(0, 2);
    std::vector<uint32_t> got;
    lumoMsg out;
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(pipe.Pend(&out, 20), 0);
      uint32_t v;
      std::memcpy(&v, out.payload, 4);
      got.push_back(v);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3}));
    while (done < 2) KS_delay(0, 1);  // the producers leave Post before the pipe goes
  }));
}

// The consumer unbinds a full pipe while a producer waits for room in it: the
// unbind must not wait for the producer, and the producer's message is then
// dropped as for a pipe without consumer.
TEST(Pipe, UnbindingAFullPipeWhileAProducerWaitsDoesNotDeadlock) {
  static long gate;
  static bool producerDone;
  static int producerResult;
  ASSERT_TRUE(RunFirmware([] {
    PipeFixture f;
    CPipe pipe("P", nullptr, 1);
    gate = CSemaphorePool::instance->ObjectAcquire();
    KS_pend(gate);
    struct Slow : TraceFilter {
      Slow() : TraceFilter("SLOW", 40, 1) {}
      int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long es, void* e) override {
        KS_wait(gate);  // holds the first message until the test opens the gate
        return TraceFilter::BufferProcessor(pin, count, b, es, e);
      }
    };
    Slow slow;
    slow.SpawnWith();
    slow.BindInput(0, &pipe);
    slow.Start();
    CBuffer* b = f.pool.Get(0);
    lumoMsg m = BuffMsg({b});
    EXPECT_EQ(pipe.Post(&m, 0), 0);  // taken by SLOW, which blocks in its handler
    KS_delay(0, 1);
    EXPECT_EQ(pipe.Post(&m, 0), 0);  // fills the pipe
    producerDone = false;
    SpawnTask("PROD", 30, [&] {
      producerResult = pipe.Post(&m, -1);  // waits for room
      producerDone = true;
    });
    KS_delay(0, 2);
    EXPECT_FALSE(producerDone);
    EXPECT_EQ(b->GetRetain(), 4);
    // A post waiting for room is not a queued message.
    EXPECT_EQ(pipe.InUse(), 1u);
    Printed().clear();
    pipe.Info(CapturePrint);
    EXPECT_NE(Printed().find("    in-use = 1, watermark = 1\n    free = 0\n"), std::string::npos) << Printed();
    KS_signal(gate);
    EXPECT_EQ(slow.BindInput(0, nullptr), 0);  // unbinds on SLOW's task
    KS_delay(0, 3);
    EXPECT_TRUE(producerDone);
    EXPECT_EQ(producerResult, 0);
    EXPECT_EQ(pipe.Consumer(), nullptr);
    EXPECT_EQ(slow.MessagesDropped(), 1u);
    EXPECT_EQ(b->GetRetain(), 1);  // every retain made for the three posts undone or released
    EXPECT_EQ(pipe.BuffersInUse(), 0u);
    b->Release();
    CSemaphorePool::instance->Return(gate);
  }));
}

TEST(Pipe, InfoOfAnUnattachedPipe) {
  ASSERT_TRUE(RunFirmware([] {
    CPipe pipe("PInfo", nullptr, 6);
    Printed().clear();
    pipe.Info(CapturePrint);
    std::string const& t = Printed();
    for (char const* line : {"OBJECT: PInfo\n", "  pool messages = 6\n", "  downstream filter = (nil) [<NONE>]\n",
                             "  messages:\n", "    posted = 0\n", "    free = 6\n", "  buffer ref messages:\n"})
      EXPECT_NE(t.find(line), std::string::npos) << line;
  }));
}

}  // namespace

// Three IO objects at different priorities pass frames over pipes: a source
// paced by a kernel timer, a processing stage that adds a statistics buffer,
// and a sink. The trace is the same on every run.
#include <gtest/gtest.h>

#include <cstdio>

#include "FwkObjects.h"
#include "lumo/CBufferPoolStatic.h"

namespace {

using namespace fwk;
using namespace fwtest;

std::vector<std::string> gTrace;

void Note(char const* who, char const* what, unsigned long value) {
  char line[96];
  std::snprintf(line, sizeof line, "%04ld %s %s %lu", Ticks(), who, what, value);
  gTrace.push_back(line);
}

lumoMsg ListOf(std::vector<CBuffer*> const& b, uint64_t seq) {
  lumoMsg m = BuffMsg(b);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq, LUMO_MSG_BUFFREF_BASE);
  return m;
}

class Source : public CFilter {
 public:
  Source() : CFilter("SRC", nullptr, 60, 0, 1, 1) {}
  int SignalProcessor(long) override {
    CBuffer* b = bufferPools[0]->Get(0);
    if (!b) {
      Note("SRC", "no buffer for frame", frame++);
      return 0;
    }
    b->tag = frame;
    b->PayloadSet(64);
    lumoMsg m = ListOf({b}, msgSequence++);
    int rc = outputPipes[0]->Post(&m, 0);
    Note("SRC", rc == 0 ? "sent frame" : "pipe full at frame", frame++);
    b->Release();
    return 0;
  }
  unsigned long frame = 0;
};

class Stage : public CFilter {
 public:
  Stage() : CFilter("MID", nullptr, 55, 1, 1, 1) {}
  int BufferProcessor(unsigned long /*pin*/, unsigned long /*count*/, CBuffer** b, unsigned long, void*) override {
    Note("MID", "frame", (unsigned long)b[0]->tag);
    CBuffer* stats = bufferPools[0]->Get(0);
    std::vector<CBuffer*> out = {b[0]};
    if (stats) {
      stats->tag = 1000 + b[0]->tag;
      out.push_back(stats);
    }
    lumoMsg m = ListOf(out, msgSequence++);
    outputPipes[0]->Post(&m, 0);
    for (CBuffer* x : out) x->Release();
    return 0;
  }
};

class Sink : public CFilter {
 public:
  Sink() : CFilter("SNK", nullptr, 65, 1, 0, 0) {}
  int BufferProcessor(unsigned long /*pin*/, unsigned long count, CBuffer** b, unsigned long, void*) override {
    // The sink is the least urgent: it holds the frame for two ticks.
    KS_delay(0, 2);
    for (unsigned long i = 0; i < count; i++) {
      Note("SNK", "release", (unsigned long)b[i]->tag);
      b[i]->Release();
    }
    received++;
    return 0;
  }
  int received = 0;
};

TEST(Scenario, ThreeObjectsExchangeBuffersWithTheSameTraceOnEveryRun) {
  static bool finished;
  static long poolLeft[2];
  ASSERT_TRUE(RunFirmware([] {
    unsigned long frameSize[1] = {4096}, statsSize[1] = {256};
    CBufferPoolStatic frames("Frames", nullptr, 3, 1, frameSize, nullptr, nullptr);
    CBufferPoolStatic stats("Stats", nullptr, 2, 1, statsSize, nullptr, nullptr);
    CPipe a("SRC2MID", nullptr, 2), b("MID2SNK", nullptr, 2);
    long tick = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    Source src;
    Stage mid;
    Sink snk;
    src.Spawn(1024, 1, &tick, false);
    mid.Spawn(1024, 0, nullptr, false);
    snk.Spawn(1024, 0, nullptr, false);
    src.BindOutput(0, &a);
    src.BindBufferPool(0, &frames);
    mid.BindInput(0, &a);
    mid.BindOutput(0, &b);
    mid.BindBufferPool(0, &stats);
    snk.BindInput(0, &b);
    snk.Start();
    mid.Start();
    src.Start();
    CLKBLK* timer = CTimerPool::instance->Acquire();
    KS_start_timer(timer, 1, 1, tick);  // a frame every tick: faster than the sink
    while (src.frame < 12) KS_delay(0, 1);
    KS_stop_timer(timer);
    CTimerPool::instance->Return(timer);
    KS_delay(0, 20);
    poolLeft[0] = frames.BufferInPoolGet();
    poolLeft[1] = stats.BufferInPoolGet();
    finished = true;
  }));
  ASSERT_TRUE(finished);
  EXPECT_EQ(poolLeft[0], 3);
  EXPECT_EQ(poolLeft[1], 2);
  std::string joined;
  for (auto const& l : gTrace) joined += l + "\n";
  // Frames come every tick but the sink holds each for two: the source runs
  // out of frame buffers every other tick and the stage out of statistics
  // buffers now and then; all come back in the end.
  const char* const kExpected =
      "0001 MID frame 0\n"
      "0001 SRC sent frame 0\n"
      "0002 MID frame 1\n"
      "0002 SRC sent frame 1\n"
      "0003 MID frame 2\n"
      "0003 SRC sent frame 2\n"
      "0003 SNK release 0\n"
      "0003 SNK release 1000\n"
      "0004 MID frame 3\n"
      "0004 SRC sent frame 3\n"
      "0005 SRC no buffer for frame 4\n"
      "0005 SNK release 1\n"
      "0005 SNK release 1001\n"
      "0006 MID frame 5\n"
      "0006 SRC sent frame 5\n"
      "0007 SRC no buffer for frame 6\n"
      "0007 SNK release 2\n"
      "0008 MID frame 7\n"
      "0008 SRC sent frame 7\n"
      "0009 SRC no buffer for frame 8\n"
      "0009 SNK release 3\n"
      "0009 SNK release 1003\n"
      "0010 MID frame 9\n"
      "0010 SRC sent frame 9\n"
      "0011 SRC no buffer for frame 10\n"
      "0011 SNK release 5\n"
      "0011 SNK release 1005\n"
      "0012 MID frame 11\n"
      "0012 SRC sent frame 11\n"
      "0013 SRC no buffer for frame 12\n"
      "0013 SNK release 7\n"
      "0015 SNK release 9\n"
      "0015 SNK release 1009\n"
      "0017 SNK release 11\n"
      "0017 SNK release 1011\n";
  EXPECT_EQ(joined, kExpected) << joined;
}

}  // namespace

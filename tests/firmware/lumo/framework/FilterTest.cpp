// Multi-channel filters and sinks: pin composition, channel start and stop.
#include <gtest/gtest.h>

#include "FwkObjects.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CMultiFilter.h"
#include "lumo/CMultiSink.h"

namespace {

using namespace fwk;
using namespace fwtest;
using Trace = std::vector<std::string>;

// Records the channel and data handlers in the order they run. Only the input side can be sized;
// the output side is fixed at 2 channels of 2 ports with one output and one pool each.
class TraceMulti : public CMultiFilter {
 public:
  TraceMulti(char const* name, unsigned long inCh, unsigned long inPorts, unsigned long inPer)
      : CMultiFilter(name, nullptr, 50, inCh, 2, inPorts, 2, inPer, 1, 1) {}
  int ChannelStarted(unsigned long c) override { return Note("chstart " + std::to_string(c)); }
  int ChannelStopped(unsigned long c) override {
    Note("chstop " + std::to_string(c));
    // Holds back the acknowledgement of the stop, so its sender goes on waiting until
    // SignalProcessor acknowledges it.
    if (deferStop) CmdDeferringRequest();
    return 0;
  }
  int DataProcessor(unsigned long pin, unsigned long, void* data) override {
    uint32_t v;
    // Copied rather than cast, so the payload needs no particular alignment. It must hold at least
    // the 4 bytes that DataMsg writes.
    std::memcpy(&v, data, 4);
    return Note("data pin" + std::to_string(pin) + " " + std::to_string(v));
  }
  int SignalProcessor(long) override {
    CmdAcknowledge();
    return Note("ack");
  }
  int Note(std::string const& s) {
    trace.push_back(s);
    return 0;
  }
  Trace trace;
  bool deferStop = false;
};

// A pin is (channel * ports + port) * inputs per port + index. With 3 ports of 2 inputs, channel
// 2, port 1, index 1 gives (2 * 3 + 1) * 2 + 1 = 15.
TEST(MultiFilter, PinsComposeFromChannelPortAndIndex) {
  ASSERT_TRUE(RunFirmware([] {
    TraceMulti f("MF", 4, 3, 2);
    EXPECT_EQ(f.Inputs(), 24u);
    EXPECT_EQ(f.Outputs(), 2u * 2u * 1u);
    EXPECT_EQ(f.Pools(), 4u);
    struct Case {
      unsigned long ch, port, idx, pin;
    } const cases[] = {{0, 0, 0, 0}, {2, 1, 1, 15}, {3, 2, 1, 23}, {1, 0, 0, 6}};
    for (auto const& c : cases) {
      EXPECT_EQ(f.IndexCompose(c.ch, c.port, c.idx), c.pin);
      EXPECT_EQ(f.IndexChannel(c.pin), c.ch);
      EXPECT_EQ(f.IndexPort(c.pin), c.port);
    }
    // Outputs and pools follow the same rule with their own sizes: (1 * 2 + 1) * 1 + 0 = 3, and (1
    // * 2 + 0) * 1 + 0 = 2.
    EXPECT_EQ(f.OutputIndexCompose(1, 1, 0), 3u);
    EXPECT_EQ(f.PoolIndexCompose(1, 0, 0), 2u);
    for (unsigned long p = 0; p < 24; p++) EXPECT_FALSE(f.InputEnabled(p));
  }));
}

TEST(MultiFilter, ChannelInputsDeliverOnlyBetweenChannelStartAndStop) {
  ASSERT_TRUE(RunFirmware([] {
    TraceMulti f("MF", 4, 3, 2);
    f.Spawn(1024, 0, nullptr, false);
    CPipe p6("P6", nullptr, 4), p11("P11", nullptr, 4), p12("P12", nullptr, 4);
    // Channel 1 owns pins 6 to 11, so these two pipes sit on its first and last pin, and the third
    // on pin 12, the first of channel 2.
    f.BindInput(1, 0, 0, &p6);
    f.BindInput(1, 2, 1, &p11);
    f.BindInput(2, 0, 0, &p12);
    f.Start();
    lumoMsg m = DataMsg(1);
    p6.Post(&m, 0);  // started, but channel 1 is not: dropped
    // The object is less urgent than this task and handles the message only while this task
    // sleeps.
    KS_delay(0, 1);
    EXPECT_EQ(f.MessagesDropped(), 1u);
    EXPECT_EQ(f.ChannelStart(1), 0);
    for (unsigned long p = 0; p < 24; p++) EXPECT_EQ(f.InputEnabled(p), p >= 6 && p <= 11) << p;
    EXPECT_TRUE(f.ChannelActive(1));
    lumoMsg a = DataMsg(2), b = DataMsg(3), c = DataMsg(4);
    p6.Post(&a, 0);
    p11.Post(&b, 0);
    p12.Post(&c, 0);
    KS_delay(0, 1);
    EXPECT_EQ(f.ChannelStop(1, -1), 0);
    EXPECT_FALSE(f.ChannelActive(1));
    p6.Post(&a, 0);
    KS_delay(0, 1);
    EXPECT_EQ(f.trace, (Trace{"chstart 1", "data pin6 2", "data pin11 3", "chstop 1"}));
    EXPECT_EQ(f.MessagesDropped(), 3u);  // before the start, channel 2's and after the stop
  }));
}

TEST(MultiFilter, BindsOutputsAndPoolsByChannelPortAndIndex) {
  ASSERT_TRUE(RunFirmware([] {
    TraceMulti f("MF", 2, 1, 1);
    f.Spawn(1024, 0, nullptr, false);
    CPipe out("OUT", nullptr, 2);
    unsigned long size[1] = {32};
    CBufferPoolStatic pool("SP", nullptr, 1, 1, size, nullptr, nullptr);
    f.BindOutput(1, 1, 0, &out);
    f.BindBufferPool(1, 0, 0, &pool);
    EXPECT_EQ(f.OutputPipe(3), &out);
    EXPECT_EQ(f.Pool(2), &pool);
    Printed().clear();
    f.Info(CapturePrint);
    // Pins 03 and 02 are the composed indexes of the output and the pool bound above.
    for (char const* line :
         {"  IN Channels = 2\n", "  OUT Channels = 2\n", "    Max outputs = 1\n", "    Max buffer pools = 1\n",
          "    pin [03] - pipe = ", "(OUT)\n", "    pin [02] - pool = ", "(SP)\n"})
      EXPECT_NE(Printed().find(line), std::string::npos) << line;
  }));
}

TEST(MultiFilter, ChannelStopThatTimesOutWarnsAndIsStillCarriedOut) {
  static long kick;
  ASSERT_TRUE(RunFirmware([] {
    kick = CSemaphorePool::instance->ObjectAcquire();
    // Takes one unit from the signal pool for the semaphore handed to Spawn, since the object
    // gives both back.
    CSignalPool::instance->Acquire();
    TraceMulti f("MFSTOP", 2, 1, 1);
    f.Spawn(1024, 1, &kick, false);
    f.Start();
    f.ChannelStart(1);
    f.deferStop = true;
    LogText().clear();
    long t0 = Ticks();
    EXPECT_NE(f.ChannelStop(1, 100), 0);
    // The stop waits for its full timeout, as the acknowledgement cannot come before kick is
    // signalled.
    EXPECT_EQ(Ticks() - t0, 100);
    EXPECT_NE(LogText().find("WRN: CMultiFilter, 178: MFSTOP [ch 1]: ChannelStop timed out!\n"), std::string::npos)
        << LogText();
    EXPECT_NE(LogText().find("OBJECT: MFSTOP"), std::string::npos);
    EXPECT_FALSE(f.ChannelActive(1));  // the stop ran; only its acknowledgement is late
    // Wakes SignalProcessor, which sends the acknowledgement still owed for the stop.
    KS_signal(kick);
    KS_delay(0, 1);
    EXPECT_EQ(f.trace.back(), "ack");
    EXPECT_EQ(f.ChannelStart(1), 0);  // and the object serves commands again
    EXPECT_TRUE(f.ChannelActive(1));
  }));
}

// Overwrites the stack below the caller, where the frames of calls that have
// returned lay.
__attribute__((noinline)) void StompStack() {
  // Volatile keeps the compiler from dropping writes that nobody reads, and noinline gives the
  // array a frame of its own below the caller.
  volatile unsigned char junk[8192];
  for (auto& c : junk) c = 0x5A;
}

// A stop sent without waiting returns at once; the object carries it out
// later, when the frame that built the command is long gone.
TEST(MultiFilter, ChannelStopWithoutWaitingIsCarriedOutAfterTheCallerReturned) {
  ASSERT_TRUE(RunFirmware([] {
    TraceMulti f("MFNOWAIT", 2, 1, 2);
    f.Spawn(1024, 0, nullptr, false);
    f.Start();
    f.ChannelStart(1);
    f.trace.clear();
    LogText().clear();
    long t0 = Ticks();
    EXPECT_EQ(f.ChannelStop(1, 0), 0);
    EXPECT_EQ(Ticks(), t0);
    EXPECT_TRUE(f.ChannelActive(1));  // not carried out yet: the object is less urgent
    // If the object still read the command from the old frame, it would now find 0x5A bytes
    // instead of the stop of channel 1.
    StompStack();
    KS_delay(0, 1);
    EXPECT_EQ(f.trace, (Trace{"chstop 1"}));
    EXPECT_FALSE(f.ChannelActive(1));
    // With one port of two inputs, channel 1 covers pins 2 and 3.
    EXPECT_FALSE(f.InputEnabled(2));
    EXPECT_FALSE(f.InputEnabled(3));
    EXPECT_EQ(LogText().find("ChannelStop timed out"), std::string::npos);
    EXPECT_EQ(f.ChannelStart(1), 0);
    EXPECT_TRUE(f.InputEnabled(3));
  }));
}

TEST(MultiSink, ChannelCoversItsPortsAndInputs) {
  ASSERT_TRUE(RunFirmware([] {
    struct Sink : CMultiSink {
      // Four channels with one port of two inputs: channel 3 covers pins 6 and 7, as (3 * 1 + 0) *
      // 2 = 6.
      Sink() : CMultiSink("SINK", nullptr, 50, 4, 1, 2) {}
    } s;
    EXPECT_EQ(s.Inputs(), 8u);
    EXPECT_EQ(s.Outputs(), 0u);
    EXPECT_EQ(s.IndexCompose(3, 0, 1), 7u);
    s.Spawn(1024, 0, nullptr, false);
    // Start is never called here: enabling a channel's pins does not depend on the object having
    // been started.
    EXPECT_EQ(s.ChannelStart(3), 0);
    for (unsigned long p = 0; p < 8; p++) EXPECT_EQ(s.InputEnabled(p), p == 6 || p == 7) << p;
    EXPECT_EQ(s.ChannelStop(3), 0);
    EXPECT_FALSE(s.InputEnabled(6));
    Printed().clear();
    s.Info(CapturePrint);
    EXPECT_NE(Printed().find("  IN Channels = 4\n    Max ports = 1\n    Max inputs = 2\n"), std::string::npos);
  }));
}

}  // namespace

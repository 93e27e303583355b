// IO objects: event precedence, framework commands, acknowledgements.
#include <gtest/gtest.h>

#include "FwkObjects.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/lumoHeap.h"

namespace {

using namespace fwk;
using namespace fwtest;
using Trace = std::vector<std::string>;

TEST(IOObject, ServesMailboxThenExtraSemaphoresThenInputsInPinOrder) {
  ASSERT_TRUE(RunFirmware([] {
    long extra = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();  // the object gives the unit back with the semaphore
    TraceFilter obj("OBJ", 50, 2);
    obj.SpawnWith({extra});
    CPipe p0("P0", nullptr, 4), p1("P1", nullptr, 4);
    obj.BindInput(0, &p0);
    obj.BindInput(1, &p1);
    obj.Start();
    obj.trace.clear();
    // OBJ is less urgent than this task: everything below waits for it at once.
    lumoMsg a = DataMsg(11), b = DataMsg(22), c = DataMsg(33);
    p1.Post(&a, 0);
    p0.Post(&b, 0);
    p1.Post(&c, 0);
    KS_signal(extra);
    sCIOObjectCmd cmd = Command(5);
    obj.Cmd(&cmd, 0);
    KS_delay(0, 1);
    EXPECT_EQ(obj.trace, (Trace{"cmd 5 size0 reply0", "signal " + std::to_string(extra), "data pin0 22", "data pin1 11",
                                "data pin1 33"}));
    EXPECT_EQ(obj.MessagesProcessed(), 3u);
    EXPECT_EQ(obj.DataProcessed(), 3u);
    EXPECT_EQ(obj.SignalsProcessed(), 1u);
  }));
}

TEST(IOObject, CommandsReachCmdProcessorWithTheirSizesAndReplyRoom) {
  ASSERT_TRUE(RunFirmware([] {
    TraceFilter obj("OBJ", 50, 1);
    obj.onCmd = [](TraceFilter*, long /*id*/, void* args) {
      uint64_t v;
      std::memcpy(&v, args, 8);
      v *= 10;
      std::memcpy(args, &v, 8);  // the reply, read by a waiting sender
    };
    obj.SpawnWith();
    CPipe pipe("P", nullptr, 4);
    obj.BindInput(0, &pipe);
    obj.Start();
    obj.trace.clear();
    sCIOObjectCmd cmd = Command(5, 16);
    cmd.ArgSet(0, 7);
    EXPECT_EQ(obj.Cmd(&cmd, -1), 0);
    EXPECT_EQ(cmd.Arg(0), 70u);
    EXPECT_EQ(cmd.sendingTask, (uint64_t)KS_inqtask());
    sCIOObjectCmd timed = Command(-4, 8);  // -4 is an ordinary id
    timed.ArgSet(0, 3);
    EXPECT_EQ(obj.Cmd(&timed, 50), 0);
    EXPECT_EQ(timed.Arg(0), 30u);
    lumoMsg in = InlineCmd(5, 1);
    pipe.Post(&in, 0);
    sCIOObjectCmd unknown = Command(12345);
    EXPECT_EQ(obj.Cmd(&unknown, -1), 0);  // served before the in-line command waiting on the pipe
    KS_delay(0, 1);
    EXPECT_EQ(obj.trace, (Trace{"cmd 5 size16 reply156", "cmd -4 size8 reply156", "cmd 12345 size0 reply156",
                                "cmd 5 size8 reply0"}));
    EXPECT_EQ(obj.InlineCmdsProcessed(), 1u);
    EXPECT_EQ(obj.CommandsProcessed(), 5u);  // the bind and the start included
  }));
}

TEST(IOObject, StartAndStopRunTheirHandlersOnlyOnAChange) {
  ASSERT_TRUE(RunFirmware([] {
    TraceFilter obj("OBJ", 50, 0);
    obj.SpawnWith();
    obj.Stop();
    obj.Start();
    obj.Start();
    obj.Stop();
    obj.Stop();
    EXPECT_EQ(obj.trace, (Trace{"started", "stopped"}));
  }));
}

TEST(IOObject, InputBeforeStartOrOnADisabledPinIsDroppedWithItsBuffers) {
  ASSERT_TRUE(RunFirmware([] {
    unsigned long size[1] = {64};
    CBufferPoolStatic pool("SP", nullptr, 2, 1, size, nullptr, nullptr);
    TraceFilter obj("OBJ", 50, 1);
    obj.SpawnWith();
    CPipe pipe("P", nullptr, 4);
    obj.BindInput(0, &pipe);
    CBuffer* a = pool.Get(0);
    CBuffer* b = pool.Get(0);
    lumoMsg m = BuffMsg({a, b});
    pipe.Post(&m, 0);
    a->Release();
    b->Release();
    KS_delay(0, 1);
    EXPECT_EQ(pool.BufferInPoolGet(), 2);
    EXPECT_EQ(obj.MessagesDropped(), 1u);
    EXPECT_EQ(obj.BuffersDropped(), 2u);
    EXPECT_TRUE(obj.trace.empty());
    // Once started the same message is served, and the base handler releases.
    obj.Start();
    a = pool.Get(0);
    m = BuffMsg({a});
    pipe.Post(&m, 0);
    a->Release();
    KS_delay(0, 1);
    EXPECT_EQ(pool.BufferInPoolGet(), 2);
    EXPECT_EQ(obj.BuffersProcessed(), 1u);
  }));
}

TEST(IOObject, DeferredAcknowledgementReleasesTheSenderLater) {
  static long kick;
  ASSERT_TRUE(RunFirmware([] {
    kick = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    struct Deferring : TraceFilter {
      Deferring() : TraceFilter("DEF", 50, 0) {}
      int CmdProcessor(unsigned long /*id*/, unsigned long, unsigned long, void* args) override {
        CmdDeferringRequest();
        pending = (uint8_t*)args;
        return 0;
      }
      int SignalProcessor(long) override {
        uint64_t v = 99;
        std::memcpy(pending, &v, 8);
        CmdAcknowledge();
        return 0;
      }
      uint8_t* pending = nullptr;
    };
    Deferring obj;
    obj.SpawnWith({kick});
    obj.Start();
    SpawnTask("KICK", 30, [] {
      KS_delay(0, 8);
      KS_signal(kick);
    });
    sCIOObjectCmd cmd = Command(1, 8);
    long t0 = Ticks();
    EXPECT_EQ(obj.Cmd(&cmd, -1), 0);
    EXPECT_EQ(Ticks() - t0, 8);
    EXPECT_EQ(cmd.Arg(0), 99u);
  }));
}

// A handler defers its command and the deferred work runs at once, releasing
// the command by its record while still inside the handler. The sender
// returns and frees its record; the end of the handler must not read it.
TEST(IOObject, ACommandReleasedInsideItsOwnHandlerIsNotReadAfterwards) {
  static std::vector<std::string> order;
  ASSERT_TRUE(RunFirmware([] {
    order.clear();
    struct Obj : TraceFilter {
      Obj() : TraceFilter("OBJ", 50, 0) {}
      int CmdProcessor(unsigned long, unsigned long, unsigned long, void*) override {
        sCIOObjectCmd* c = CurrentCmd();
        CmdDeferringRequest();
        CmdRelease(c);
        order.push_back(CurrentCmd() == nullptr ? "released" : "still current");
        return 0;
      }
    };
    Obj obj;
    obj.SpawnWith();
    obj.Start();
    auto* rec = new sCIOObjectCmd(Command(1, 8));
    EXPECT_EQ(obj.Cmd(rec, -1), 0);
    order.push_back("sender back");
    delete rec;
    KS_delay(0, 2);
    // The object goes on serving commands normally.
    sCIOObjectCmd next = Command(2);
    EXPECT_EQ(obj.Cmd(&next, -1), 0);
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"sender back", "released", "released"}));
}

// Two tasks wait on commands to one object at the same time. Each sender
// must be released by its own command's acknowledgement only, after its
// reply was written.
TEST(IOObject, ConcurrentWaitingSendersAreEachReleasedByTheirOwnAcknowledgement) {
  static long gate;
  static std::vector<std::string> order;
  ASSERT_TRUE(RunFirmware([] {
    gate = CSemaphorePool::instance->ObjectAcquire();
    KS_pend(gate);
    struct Obj : TraceFilter {
      Obj() : TraceFilter("OBJ", 50, 0) {}
      int CmdProcessor(unsigned long id, unsigned long, unsigned long, void* args) override {
        if (id == 1) KS_wait(gate);  // busy with the first command meanwhile
        uint64_t v = id * 100;
        std::memcpy(args, &v, 8);
        order.push_back("served " + std::to_string(id));
        return 0;
      }
    };
    Obj obj;
    obj.SpawnWith();
    obj.Start();
    obj.ShowCmdSendWarnMsg(false);
    bool doneA = false, doneB = false;
    SpawnTask("A", 32, [&] {
      sCIOObjectCmd c = Command(1, 8);
      obj.Cmd(&c, -1);
      order.push_back("A got " + std::to_string(c.Arg(0)));
      doneA = true;
    });
    SpawnTask("B", 31, [&] {  // more urgent than A, sends second
      KS_delay(0, 2);
      sCIOObjectCmd c = Command(2, 8);
      obj.Cmd(&c, -1);
      order.push_back("B got " + std::to_string(c.Arg(0)));
      doneB = true;
    });
    KS_delay(0, 5);
    EXPECT_TRUE(order.empty());
    KS_signal(gate);
    KS_delay(0, 5);
    EXPECT_TRUE(doneA && doneB);
    EXPECT_EQ(order, (Trace{"served 1", "A got 100", "served 2", "B got 200"}));
    CSemaphorePool::instance->Return(gate);
  }));
}

// A timed command that is given up after the object received it: the object
// finishes it later, and its reply must not land in the sender's record, whose
// memory the sender has reused by then.
TEST(IOObject, TimedOutCommandIsCompletedLaterWithoutTouchingTheSendersRecord) {
  static long kick;
  static int served;
  ASSERT_TRUE(RunFirmware([] {
    kick = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    served = 0;
    struct Obj : TraceFilter {
      Obj() : TraceFilter("OBJ", 50, 0) {}
      int CmdProcessor(unsigned long id, unsigned long, unsigned long, void* args) override {
        served++;
        if (id == 1) {
          CmdDeferringRequest();
          late = (uint8_t*)args;
        }
        return 0;
      }
      int SignalProcessor(long) override {
        std::memset(late, 0xEE, 156);  // the late reply
        CmdAcknowledge();
        return 0;
      }
      uint8_t* late = nullptr;
    };
    Obj obj;
    obj.SpawnWith({kick});
    obj.Start();
    auto* rec = new sCIOObjectCmd(Command(1, 8));
    long t0 = Ticks();
    EXPECT_EQ(obj.Cmd(rec, 5), -1);
    EXPECT_EQ(Ticks() - t0, 5);
    std::memset(rec, 0x5A, sizeof *rec);  // the sender reuses its memory
    KS_signal(kick);
    KS_delay(0, 2);
    EXPECT_EQ(served, 1);
    for (size_t i = 0; i < sizeof *rec; i++) ASSERT_EQ(((uint8_t*)rec)[i], 0x5A) << i;
    delete rec;
    // The object goes on serving commands normally.
    sCIOObjectCmd next = Command(2);
    EXPECT_EQ(obj.Cmd(&next, 5), 0);
    EXPECT_EQ(served, 2);
  }));
}

// A timed command still waiting in the mailbox when its sender gives up is
// processed later all the same (with its own copy of the record).
TEST(IOObject, TimedOutCommandNotYetReceivedIsStillProcessedLater) {
  static long gate;
  static std::vector<uint64_t> seen;
  ASSERT_TRUE(RunFirmware([] {
    gate = CSemaphorePool::instance->ObjectAcquire();
    KS_pend(gate);
    struct Obj : TraceFilter {
      Obj() : TraceFilter("OBJ", 50, 0) {}
      int CmdProcessor(unsigned long id, unsigned long, unsigned long reply, void* args) override {
        if (id == 1) KS_wait(gate);
        uint64_t v;
        std::memcpy(&v, args, 8);
        seen.push_back(id * 1000 + v + reply);
        std::memset(args, 0xEE, reply);  // a reply nobody reads any more
        return 0;
      }
    };
    Obj obj;
    obj.SpawnWith();
    obj.Start();
    sCIOObjectCmd busy = Command(1, 8);
    obj.Cmd(&busy, 0);  // keeps the object busy until the gate opens
    KS_delay(0, 1);
    auto* rec = new sCIOObjectCmd(Command(2, 8));
    rec->ArgSet(0, 7);
    EXPECT_EQ(obj.Cmd(rec, 3), -1);
    std::memset(rec, 0x5A, sizeof *rec);
    KS_signal(gate);
    KS_delay(0, 2);
    EXPECT_EQ(seen, (std::vector<uint64_t>{1000, 2000 + 7 + 156}));
    for (size_t i = 0; i < sizeof *rec; i++) ASSERT_EQ(((uint8_t*)rec)[i], 0x5A) << i;
    delete rec;
    CSemaphorePool::instance->Return(gate);
  }));
}

TEST(IOObject, SignalsAreServedWhileAStopsAcknowledgementIsDeferred) {
  static long kick;
  ASSERT_TRUE(RunFirmware([] {
    kick = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    struct Obj : TraceFilter {
      Obj() : TraceFilter("OBJ", 50, 0) {}
      int Stopped() override {
        CmdDeferringRequest();
        return Note("stopped");
      }
      int SignalProcessor(long) override {
        if (++signals == 2) CmdAcknowledge();  // the frame in flight is done
        return Note("signal");
      }
      int signals = 0;
    };
    Obj obj;
    obj.SpawnWith({kick});
    obj.Start();
    bool stopped = false;
    SpawnTask("STOPPER", 30, [&] {
      obj.Stop();
      stopped = true;
    });
    KS_delay(0, 1);
    EXPECT_FALSE(stopped);
    KS_signal(kick);
    KS_delay(0, 1);
    EXPECT_FALSE(stopped);
    KS_signal(kick);
    KS_delay(0, 1);
    EXPECT_TRUE(stopped);
    KS_signal(kick);  // stopped for good: ignored
    KS_delay(0, 1);
    EXPECT_EQ(obj.trace, (Trace{"started", "stopped", "signal", "signal"}));
    EXPECT_EQ(obj.SignalsProcessed(), 2u);
  }));
}

TEST(IOObject, SecondSenderWarningIsPrintedOncePerSwitchOn) {
  ASSERT_TRUE(RunFirmware([] {
    TraceFilter obj("WOBJ", 50, 0);
    obj.SpawnWith();
    LogText().clear();
    auto send = [&] {
      sCIOObjectCmd c = Command(3);
      obj.Cmd(&c, -1);
    };
    send();  // SpawnWith's task: this one (TEST) is the first sender
    SpawnTask("OTHER", 30, send);
    SpawnTask("OTHER2", 30, send);
    KS_delay(0, 2);
    std::string const warn =
        "\x1b[31m\">>>>>>> Tasks sending cmd to CIOObject WOBJ task1 name TEST task2 name OTHER\"\x1b[39m\n";
    EXPECT_EQ(LogText(), warn);
    obj.ShowCmdSendWarnMsg(true);
    SpawnTask("OTHER3", 30, send);
    KS_delay(0, 2);
    EXPECT_NE(LogText().find("task2 name OTHER3"), std::string::npos);
  }));
}

TEST(IOObject, IsTriggerRecognisesTheTriggerMessage) {
  struct Case {
    unsigned long size;
    uint32_t first;
    bool expected;
  } const cases[] = {
      {16, 0xFFFFFFFCu, true}, {20, 0xFFFFFFFCu, false}, {16, 0xFFFFFFFDu, false}, {8, 0xFFFFFFFCu, false}};
  for (auto const& c : cases) {
    uint32_t data[5] = {c.first, 0, 0, 0, 0};
    EXPECT_EQ(CIOObject::IsTrigger(c.size, data), c.expected) << c.size;
    EXPECT_EQ(data[2], c.expected ? kLumoReadyCode : 0u);
  }
}

TEST(IOObject, BindsOutOfRangeAreIgnoredAndDestructionUnbindsInputs) {
  ASSERT_TRUE(RunFirmware([] {
    CPipe in("IN", nullptr, 2), out("OUT", nullptr, 2);
    auto* obj = new TraceFilter("OBJ", 50, 1, 1, 1);
    obj->SpawnWith();
    EXPECT_EQ(obj->BindInput(1, &in), 0);  // the sender sees 0 either way
    EXPECT_EQ(obj->BindOutput(3, &out), 0);
    EXPECT_EQ(obj->InputPipe(0), nullptr);
    EXPECT_EQ(obj->OutputPipe(0), nullptr);
    obj->BindInput(0, &in);
    obj->BindOutput(0, &out);
    EXPECT_EQ(in.Consumer(), obj);
    EXPECT_EQ(obj->OutputPipe(0), &out);
    KS_delay(0, 1);  // the object finishes its last command
    Printed().clear();
    obj->Info(CapturePrint);
    for (char const* line :
         {"  Started = NO\n", "  inputs = 1, max = 1\n", "    pin [00] - pipe = ", "(IN)\n", "  outputs = 1, max = 1\n",
          "  buffer pools = 0, max = 1\n", "  Commands issued = 4, processed = 4 \n",
          "  Command log [Last issued first]:\n    [00000003] -> 0xfffffff7\n"
          "    [00000002] -> 0xfffffff9\n    [00000001] -> 0xfffffff7\n"
          "    [00000000] -> 0xfffffff9\n  Processed signals = 0\n  Delivered Messages = 0\n"})
      EXPECT_NE(Printed().find(line), std::string::npos) << line;
    long task = obj->Task();
    unsigned long semasBefore = CSemaphorePool::instance->Available();
    delete obj;
    EXPECT_FALSE(CTaskPool::instance->IsAlive(task));
    // Mailbox, acknowledgement, exit and the input pin's semaphore come back.
    EXPECT_EQ(CSemaphorePool::instance->Available(), semasBefore + 4);
    EXPECT_EQ(in.Consumer(), nullptr);
    lumoMsg m = DataMsg(1);
    EXPECT_EQ(in.Post(&m, 0), 0);
    EXPECT_EQ(in.InUse(), 0u);  // dropped
  }));
}

// The deleting task waits for the object's task to end. Here the task ends
// while the deleter sleeps, and a more urgent task spawns one that is given
// the same task number before the deleter looks again: the deletion still
// returns (it used to wait for the new task, which a channel set-up on a
// worker met when it deleted its face-detection processor while the other
// worker spawned one).
TEST(IOObject, DeletionReturnsWhenItsTaskNumberIsGivenAgainMeanwhile) {
  static long hold;
  ASSERT_TRUE(RunFirmware(
      [] {
        hold = CSemaphorePool::instance->ObjectAcquire();
        KS_pend(hold);
        auto* obj = new TraceFilter("OBJ", 60, 0);  // less urgent than this task (20)
        obj->SpawnWith();
        long const task = obj->Task();
        long again = 0;
        bool spawned = false;
        SpawnTask("SPAWNER", 10, [&] {
          while (CTaskPool::instance->IsAlive(task)) KS_delay(0, 1);
          again = SpawnTask("AFTER", 10, [] { KS_wait(hold); });
          spawned = true;
        });
        delete obj;
        EXPECT_TRUE(spawned);
        EXPECT_EQ(again, task) << "the number was not given again: nothing shown";
        EXPECT_TRUE(CTaskPool::instance->IsAlive(again));
        KS_signal(hold);
        KS_delay(0, 2);
        CSemaphorePool::instance->Return(hold);
      },
      20, 5 * board::kSecond));
}

// A Spawn that makes no task (the heap has no room for the wait list, or
// for the task's stack) gives back every semaphore and mailbox it took, the
// input pins' too; the extra semaphore stays the caller's. The object is
// not ready, is deleted without waiting for a task, and the next object
// spawns as usual.
TEST(IOObject, AFailedSpawnGivesBackItsSemaphoresAndMailbox) {
  ASSERT_TRUE(RunFirmware([] {
    struct Case {
      char const* what;
      uint64_t after;  // heap calls of the Spawn before the refused one
    } const cases[] = {{"no wait list", 0}, {"no stack", 1}};
    for (auto const& c : cases) {
      auto* obj = new TraceFilter("OBJ", 50, 2, 1, 1);
      long const extra = CSemaphorePool::instance->ObjectAcquire();
      ASSERT_NE(extra, 0) << c.what;
      unsigned long const semas = CSemaphorePool::instance->Available();
      unsigned long const boxes = CMailboxPool::instance->Available();
      lumoHeapFailAfter(c.after, 1);
      int const rc = obj->SpawnWith({extra});
      lumoHeapFailNone();
      EXPECT_EQ(rc, -1) << c.what;
      EXPECT_EQ(obj->Task(), 0) << c.what;
      EXPECT_FALSE(obj->Ready()) << c.what;
      EXPECT_EQ(CSemaphorePool::instance->Available(), semas) << c.what;
      EXPECT_EQ(CMailboxPool::instance->Available(), boxes) << c.what;
      delete obj;
      EXPECT_EQ(CSemaphorePool::instance->Available(), semas) << c.what;
      CSemaphorePool::instance->Return(extra);
    }
    auto* next = new TraceFilter("NEXT", 50, 2, 1, 1);
    EXPECT_EQ(next->SpawnWith(), 0);
    EXPECT_TRUE(next->Ready());
    delete next;
  }));
}

}  // namespace

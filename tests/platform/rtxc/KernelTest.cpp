// Kernel services on the simulated board, driven from tasks.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel_fixture.h"

using kt::Note;
using kt::Spawn;

namespace {

// Boot adds to the same log and does not clear it, so an expected string covers everything noted
// in the process up to that point, joined with single spaces.
std::string Log() { return kt::Joined(); }

// A lower number is more urgent, and the start-up context ranks below every task. Each Spawn from
// it therefore switches at once: H and M are already blocked in their waits when L starts.
TEST(Scheduling, SignalReadyingAMoreUrgentTaskSwitchesAtOnce) {
  kt::Boot([] {
    Spawn(10, [] {
      KS_wait(1);
      Note("H");
    });
    Spawn(30, [] {
      KS_wait(2);
      Note("M");
    });
    Spawn(20, [] {
      Note("L1");
      KS_signal(1);  // H waits on 1 and is more urgent
      Note("L2");
      KS_signal(2);  // M is less urgent: no switch
      Note("L3");
    });
  });
  EXPECT_EQ(Log(), "L1 H L2 L3 M");
}

TEST(Scheduling, ExecuteOfAMoreUrgentTaskSwitchesAtOnce) {
  kt::Boot([] {
    Spawn(20, [] {
      Note("A1");
      // Spawn ends in KS_execute, so a more urgent task runs to its end before this call returns.
      // The lazy one at 30 only becomes ready and runs once the task at 20 has ended.
      Spawn(10, [] { Note("urgent"); });
      Note("A2");
      Spawn(30, [] { Note("lazy"); });
      Note("A3");
    });
  });
  EXPECT_EQ(Log(), "A1 urgent A2 A3 lazy");
}

TEST(Scheduling, FirstComeFirstServedWithinAPriorityAndYield) {
  kt::Boot([] {
    // While this task runs, the three at 20 can only queue up as ready. Spawned straight from the
    // start-up context, "a" would start before "b" existed and its yield would have nobody to give
    // way to.
    Spawn(1, [] {  // a starter more urgent than all three
      for (const char* n : {"a", "b", "c"}) {
        std::string name = n;
        Spawn(20, [name] {
          Note(name + "1");
          // Yielding puts the caller behind the others of its priority, hence a1 b1 c1 before a2.
          KS_yield();
          Note(name + "2");
        });
      }
    });
  });
  EXPECT_EQ(Log(), "a1 b1 c1 a2 b2 c2");
}

TEST(Scheduling, PreemptedTaskResumesBeforeOthersOfItsPriority) {
  kt::Boot([] {
    Spawn(10, [] {
      KS_wait(1);
      Note("u");
    });
    // The starter makes both tasks at 20 ready before either runs, so b is already queued when a
    // is preempted. A preempted task that went to the back of its priority would give "a1 u b a2".
    Spawn(1, [] {
      Spawn(20, [] {
        Note("a1");
        KS_signal(1);  // the urgent task runs and ends
        Note("a2");
      });
      Spawn(20, [] { Note("b"); });
    });
  });
  EXPECT_EQ(Log(), "a1 u a2 b");
}

TEST(Scheduling, TheStartupContextWaitsAndRunsBelowEveryTask) {
  kt::Boot([] {
    Spawn(200, [] {
      Note("task");
      // Task 0 stands for the caller, and one tick is one millisecond of board time: a delay of 3
      // begun at 0 ends at 3. Blocking here is what first lets the start-up context go on to its
      // own note.
      KS_delay(0, 3);
      // Readies the start-up context, which still has to wait until this task ends; "signalled"
      // therefore comes before "start-woke".
      KS_signal(1);
      Note("signalled");
    });
    Note("start-waits");
    KS_wait(1);  // the idle context itself waits on the kernel
    Note("start-woke@" + std::to_string(kt::NowMs()) + " task" + std::to_string(KS_inqtask()));
  });
  EXPECT_EQ(Log(), "task start-waits signalled start-woke@3 task0");
}

TEST(Semaphores, WaitmServesTheFirstInListOrderAndLeavesTheOthersSignalled) {
  kt::Boot([] {
    KS_signal(3);
    KS_signal(1);
    // Zero ends the list. Semaphore 3 was signalled first, yet 1 is served first because it stands
    // earlier in the list; 3 keeps its signal for the second call.
    static const SEMA list[] = {1, 2, 3, 0};
    Note(std::to_string(KS_waitm(list)));
    Note(std::to_string(KS_inqsema(3)));  // still signalled: 0
    Note(std::to_string(KS_waitm(list)));
    Note(std::to_string(KS_inqsema(3)));  // taken: -1
  });
  EXPECT_EQ(Log(), "1 0 3 -1");
}

TEST(Semaphores, WaitmWokenByALaterSemaphoreStillServesListOrder) {
  kt::Boot([] {
    Spawn(20, [] {
      // The waiter is made ready by 2, but by the time it runs 1 is signalled as well. The first
      // call must return 1 and leave 2 signalled, or the second call would wait without end.
      static const SEMA list[] = {1, 2, 0};
      for (int i = 0; i < 2; ++i) Note("got" + std::to_string(KS_waitm(list)));
    });
    Spawn(10, [] {
      KS_delay(0, 1);
      KS_signal(2);  // wakes the waiter, which cannot run yet
      KS_signal(1);
      Note("signalled");
    });
  });
  EXPECT_EQ(Log(), "signalled got1 got2");
}

TEST(Semaphores, StatesAndPend) {
  kt::Boot([] {
    // An inquiry gives -1 for a semaphore without a signal, 0 for a signalled one and the task's
    // number while a task waits on it.
    Note(std::to_string(KS_inqsema(5)));
    KS_signal(5);
    KS_signal(5);  // one signal only
    Note(std::to_string(KS_inqsema(5)));
    KS_pend(5);
    Note(std::to_string(KS_inqsema(5)));
    TASK w = Spawn(10, [] { KS_wait(5); });
    Note(KS_inqsema(5) == w ? "waiter" : "?");
    // Numbers run from 1 to RTXC_DEFAULT_SEMAPHORES; the values just outside on both sides are
    // refused with 4.
    Note(std::to_string(KS_signal(0)) + "," + std::to_string(KS_signal(RTXC_DEFAULT_SEMAPHORES + 1)));
  });
  EXPECT_EQ(Log(), "-1 0 -1 waiter 4,4");
}

TEST(Queues, AttachedSemaphoreStaysSignalledWhileEntriesRemain) {
  kt::Boot([] {
    static long storage[4];
    KS_defqueue(1, sizeof(long), 4, storage, 0);
    // Ties semaphore 7 to the queue being not empty. Three waits in a row must pass without a
    // further put, so a wait that takes the signal must not hide the entries still queued.
    KS_defqsema(1, 7, QNE);
    for (long v : {11L, 22L, 33L}) KS_enqueue(1, &v);
    Spawn(10, [] {
      static const SEMA list[] = {7, 0};
      for (int i = 0; i < 3; ++i) {
        KS_waitm(list);
        long v = 0;
        KS_dequeue(1, &v);
        Note(std::to_string(v));
      }
      Note("sema" + std::to_string(KS_inqsema(7)));
      long v = 44;
      KS_enqueue(1, &v);
      Note("sema" + std::to_string(KS_inqsema(7)));
    });
  });
  EXPECT_EQ(Log(), "11 22 33 sema-1 sema0");
}

TEST(Queues, FullConditionAndWaitingWhileFull) {
  kt::Boot([] {
    static long storage[2];
    KS_defqueue(2, sizeof(long), 2, storage, 0);
    // Here the semaphore follows the queue being full: of two places, the first put leaves it at
    // -1 and the second signals it.
    KS_defqsema(2, 8, QF);
    long v = 1;
    KS_enqueue(2, &v);
    Note("full" + std::to_string(KS_inqsema(8)));
    KS_enqueue(2, &v);
    Note("full" + std::to_string(KS_inqsema(8)));
    // A put that does not wait returns 1 on a full queue and leaves the two entries as they are.
    Note("nowait" + std::to_string(KS_enqueue(2, &v)));
    Spawn(10, [] {
      long x = 3;
      KS_enqueuew(2, &x);  // waits for a free place
      Note("put");
    });
    KS_dequeue(2, &v);  // frees one: the waiter runs at once
    // Two entries less the one taken plus the waiter's one: the more urgent waiter has put its
    // entry before KS_dequeue returned.
    Note("n" + std::to_string(KS_inqqueue(2)));
  });
  EXPECT_EQ(Log(), "full-1 full0 nowait1 put n2");
}

// A timed put into a full queue gives up after its ticks without adding the
// entry, or succeeds once a taker frees a place in time; a waiting take ends
// with the next entry; KS_pendm resets every semaphore of its list.
TEST(Queues, TimedPutWaitingTakeAndPendList) {
  kt::Boot([] {
    static long storage[1];
    KS_defqueue(3, sizeof(long), 1, storage, 0);
    long v = 7;
    KS_enqueue(3, &v);
    Spawn(10, [] {
      long x = 8;
      // The first try runs from 0 to 4 and times out with 5. The second starts at 4 and gets the
      // place freed at 6, so it ends with 0 after 2 ms of its 10.
      for (TICKS ticks : {4, 10}) {
        auto t0 = kt::NowMs();
        KSRC rc = KS_enqueuet(3, &x, ticks);
        Note("put" + std::to_string(rc) + "@" + std::to_string(kt::NowMs() - t0));
        // Noted only after a failure: the count is still 1, so the entry given up was not left in
        // the queue.
        if (rc) Note("n" + std::to_string(KS_inqqueue(3)));
      }
    });
    Spawn(20, [] {
      KS_delay(0, 6);
      long y = 0;
      // The putter at 10 is more urgent than this task, so "put0@2" is noted before "took7"
      // although the take came first.
      KS_dequeuew(3, &y);  // frees the place the timed put waits for
      Note("took" + std::to_string(y));
      KS_dequeuew(3, &y);
      Note("took" + std::to_string(y));
      KS_dequeuew(3, &y);  // empty: waits for the next entry
      Note("took" + std::to_string(y));
    });
    Spawn(30, [] {
      KS_delay(0, 20);
      long z = 9;
      // The taker at 20 is waiting by now and preempts this task inside the put, hence "took9"
      // before "pend".
      KS_enqueue(3, &z);
      KS_signal(40);
      KS_signal(42);
      // 41 was never signalled; KS_pendm has to pass over it and still reach 42.
      static const SEMA list[] = {40, 41, 42, 0};
      KS_pendm(list);
      Note("pend" + std::to_string(KS_inqsema(40)) + std::to_string(KS_inqsema(42)));
    });
  });
  EXPECT_EQ(Log(), "put5@4 n1 put0@2 took7 took8 took9 pend-1-1");
}

TEST(Mailboxes, MessagesComeInPriorityThenArrivalOrder) {
  // The header must stay the first member: the pointer KS_receive returns is the header's and is
  // cast back to the whole message.
  struct Msg {
    RTXCMSG hdr;
    char name;
  };
  static Msg m[4] = {{{}, 'a'}, {{}, 'b'}, {{}, 'c'}, {{}, 'd'}};
  kt::Boot([] {
    KS_defmboxsema(1, 9);
    // The third argument is the priority, lower first: a has 3, b 1, c 2, d 1. That gives b and d
    // in order of arrival, then c, then a.
    KS_send(1, &m[0].hdr, 3, 0);
    KS_send(1, &m[1].hdr, 1, 0);
    KS_send(1, &m[2].hdr, 2, 0);
    KS_send(1, &m[3].hdr, 1, 0);
    Note(std::to_string(KS_inqmbox(1)) + "/" + std::to_string(KS_inqsema(9)));
    std::string order;
    while (RTXCMSG* r = KS_receive(1, 0)) order += reinterpret_cast<Msg*>(r)->name;
    Note(order);
    // Taking the last message also clears the mailbox's semaphore, which was signalled while four
    // were waiting.
    Note(std::to_string(KS_inqsema(9)));
  });
  EXPECT_EQ(Log(), "4/0 bdca -1");
}

TEST(Mailboxes, SendwWaitsForTheAcknowledgement) {
  static RTXCMSG msg;
  kt::Boot([] {
    Spawn(10, [] {
      Note("send");
      // Semaphore 20 carries the acknowledgement. The sender blocks here, which lets the receiver
      // run; taking the message alone does not release it, only KS_ack 5 ms later.
      KS_sendw(2, &msg, 1, 20);
      Note("acked@" + std::to_string(kt::NowMs()));
    });
    Spawn(20, [] {
      RTXCMSG* r = KS_receivew(2, 0);
      // The header's task field names the sender, 1 being the first number handed out on a fresh
      // board.
      Note(std::string("got") + (r == &msg ? "" : "?") + std::to_string(r->task));
      KS_delay(0, 5);
      KS_ack(r);  // the sender is more urgent: it runs at once
      Note("after-ack");
    });
  });
  EXPECT_EQ(Log(), "send got1 acked@5 after-ack");
}

TEST(Timeouts, TimedServicesGiveUpAfterTheirTicks) {
  static RTXCMSG msg;
  kt::Boot([] {
    Spawn(10, [] {
      auto timed = [](const char* what, const std::function<KSRC()>& call) {
        auto t0 = kt::NowMs();
        KSRC rc = call();
        Note(what + std::to_string(rc) + "@" + std::to_string(kt::NowMs() - t0));
      };
      // Nobody receives from this mailbox, so the wait for the acknowledgement runs its full 7
      // ticks. The message is withdrawn on timeout, as the count of 0 after it shows.
      timed("sendt", [] { return KS_sendt(3, &msg, 1, 30, 7); });
      Note("left" + std::to_string(KS_inqmbox(3)));
      static long storage[2];
      KS_defqueue(5, sizeof(long), 2, storage, 0);
      long v;
      timed("dequeuet", [&v] { return KS_dequeuet(5, &v, 4); });
      timed("waitt", [] { return KS_waitt(31, 12); });
      // Zero ticks means no waiting: the same timeout code comes back at once.
      Note("waitt0:" + std::to_string(KS_waitt(31, 0)));
      Note("lockt" + std::to_string(KS_lockt(1, 3)));
    });
    // First runs while the task at 10 waits in its timed send, so the lock is taken well before
    // KS_lockt asks for it. The long delay keeps the owner alive, and with it the lock.
    Spawn(20, [] {
      KS_lockw(1);  // held for ever
      KS_delay(0, 1000);
    });
  });
  EXPECT_EQ(Log(), "sendt5@7 left0 dequeuet5@4 waitt5@12 waitt0:5 lockt5");
}

TEST(Mailboxes, ReceiveFromOneSenderAndTimedReceive) {
  static RTXCMSG from_a, from_b;
  static TASK a;
  kt::Boot([] {
    std::memset(&from_a, 0xff, sizeof from_a);  // a header's fields hold anything before the first send
    a = Spawn(10, [] {
      KS_send(4, &from_a, 1, 0);
      KS_wait(60);  // stays alive: its number is not reused
    });
    Spawn(11, [] {
      KS_send(4, &from_b, 1, 0);
      KS_wait(60);
    });
    Spawn(20, [] {
      // A number that sent nothing to the mailbox. The result is null although two messages are
      // queued, and both stay there.
      Note(KS_receive(4, KS_inqtask() + 99) == nullptr ? "none-from-stranger" : "?");
      // Counts on task numbers being handed out in sequence on a fresh board. b's message is taken
      // from behind a's, which arrived first and is still there for the open receive.
      TASK b = a + 1;
      Note(KS_receive(4, b) == &from_b ? "b" : "?");
      Note(KS_receive(4, 0) == &from_a ? "a" : "?");
      auto t0 = kt::NowMs();
      RTXCMSG* m = KS_receivet(4, 0, 9);
      Note(std::string(m ? "?" : "timeout") + "@" + std::to_string(kt::NowMs() - t0));
    });
  });
  EXPECT_EQ(Log(), "none-from-stranger b a timeout@9");
}

TEST(Timeouts, SignalBeforeTheTimeoutEndsTheWaitEarly) {
  kt::Boot([] {
    Spawn(10, [] {
      // Returns 0 at 20 ms, when the signal comes, not at 50.
      KSRC rc = KS_waitt(3, 50);
      Note("waitt" + std::to_string(rc) + "@" + std::to_string(kt::NowMs()));
    });
    Spawn(20, [] {
      KS_delay(0, 20);
      KS_signal(3);
    });
  });
  EXPECT_EQ(Log(), "waitt0@20");
}

TEST(Timers, OneShotAndPeriodic) {
  kt::Boot([] {
    Spawn(10, [] {
      CLKBLK* one = KS_alloc_timer();
      CLKBLK* per = KS_alloc_timer();
      // First expiry after 15 ticks and a period of 0, so it fires once; the other fires at 10 and
      // then every 10. Four waits thus see 10, 15, 20 and 30 ms.
      KS_start_timer(one, 15, 0, 40);
      KS_start_timer(per, 10, 10, 41);
      static const SEMA list[] = {40, 41, 0};
      for (int i = 0; i < 4; ++i) {
        SEMA s = KS_waitm(list);
        Note(std::to_string(s) + "@" + std::to_string(kt::NowMs()));
      }
      KS_stop_timer(per);
      // Waits ten periods long, so a timer still running would be seen.
      Note(KS_waitt(41, 100) == RC_TIMEOUT ? "stopped" : "?");
      KS_free_timer(one);
      KS_free_timer(per);
    });
  });
  EXPECT_EQ(Log(), "41@10 40@15 41@20 41@30 stopped");
}

TEST(Timers, TheTableHasItsSize) {
  kt::Boot([] {
    int n = 0;
    while (KS_alloc_timer()) ++n;
    Note(std::to_string(n));
    int bogus;
    // A pointer that is not one of the table's timers is refused with 4.
    Note(std::to_string(KS_free_timer(reinterpret_cast<CLKBLK*>(&bogus))));
  });
  EXPECT_EQ(Log(), "32 4");
}

TEST(Resources, NestedLockAndPriorityInheritance) {
  static TASK low;
  kt::Boot([] {
    // The number is assigned only when Spawn returns, which is when the task first blocks in its
    // delay. It is read after that delay, so it is set by then.
    low = Spawn(50, [] {
      KS_lockw(1);
      KS_lockw(1);  // nested
      Note("L-locked");
      KS_delay(0, 2);  // the urgent task arrives and waits
      // At 2 ms this task and M both become ready. H has been waiting for the lock since 1 ms, so
      // its owner runs at 10 instead of 50 and goes ahead of M.
      Note("L-prio" + std::to_string(KS_inqpriority(0)));
      KS_unlock(1);
      // Two locks need two unlocks; the first leaves both the ownership and the raised priority in
      // place.
      Note("L-still-holds" + std::to_string(KS_inqres(1) == low));
      KS_unlock(1);  // the urgent task takes over at once
      // Back at its own 50, this task also falls behind M, so the note comes last.
      Note("L-prio" + std::to_string(KS_inqpriority(0)));
    });
    Spawn(10, [] {
      KS_delay(0, 1);
      Note("H-wants");
      KS_lockw(1);
      Note("H-locked");
      KS_unlock(1);
    });
    Spawn(30, [] {
      KS_delay(0, 2);
      Note("M-runs");  // must not run while L holds the lock H needs
    });
  });
  EXPECT_EQ(Log(), "L-locked H-wants L-prio10 L-still-holds1 H-locked M-runs L-prio50");
}

TEST(Resources, UnlockByAnotherTaskIsRefused) {
  kt::Boot([] {
    // The start-up context is the owner here. The task's unlock is refused with 6 and changes
    // nothing, so the owner's own still succeeds with 0.
    KS_lockw(2);
    Spawn(10, [] { Note(std::to_string(KS_unlock(2))); });
    Note(std::to_string(KS_unlock(2)));
  });
  EXPECT_EQ(Log(), "6 0");
}

TEST(Tasks, TerminatedTaskNeverRunsAgainAndItsNumberIsReused) {
  static TASK victim;
  kt::Boot([] {
    victim = Spawn(20, [] {
      for (;;) {
        Note("tick");
        KS_delay(0, 10);
      }
    });
    Spawn(10, [] {
      KS_delay(0, 25);
      Note("term" + std::to_string(KS_terminate(victim)));
      // Ten of the victim's periods: ticks came at 0, 10 and 20, and a fourth would show in the
      // log.
      KS_delay(0, 100);
      TASK again = KS_alloc_task();
      Note(again == victim ? "reused" : "other");
      // State 1 is a number allocated but not executed, so nothing of the ended task's state is
      // left in the reused slot.
      Note("state" + std::to_string(rtxc_task_state(victim)));
    });
  });
  EXPECT_EQ(Log(), "tick tick tick term0 reused state1");
}

TEST(Tasks, ATaskThatSuspendsItselfAndIsTerminatedNeverReturns) {
  static TASK self;
  kt::Boot([] {
    self = Spawn(20, [] {
      Note("before");
      KS_suspend(0);
      Note("never");
    });
    Spawn(30, [] {
      Note(std::to_string(rtxc_task_state(self) & RTXC_TS_SUSPENDED ? 1 : 0));
      KS_terminate(self);
      // Resuming a terminated task must not bring it back; the delay after it gives "never" the
      // chance to appear if it did.
      KS_resume(self);
      KS_delay(0, 5);
      Note("done");
    });
  });
  EXPECT_EQ(Log(), "before 1 done");
}

TEST(Tasks, ArgumentPriorityStackAndAllocation) {
  kt::Boot([] {
    // a stack of 4 KiB: the block holds what the port needs for it
    static char stack[RTXC_STACK_BLOCK(4096)];
    TASK t = KS_alloc_task();
    KS_deftask(t, 40, stack, 4096, [] {
      Note(static_cast<const char*>(KS_inqtask_arg(0)));
      Note(std::to_string(KS_inqpriority(0)));
    });
    // Set after the definition and before the start, as the task reads it in its first statement.
    KS_deftask_arg(t, const_cast<char*>("arg"));
    Note(std::to_string(rtxc_task_state(t)));
    // The watermark is 0 as long as the task has not run on its stack.
    Note(std::to_string(rtxc_task_stack_watermark(t)));
    KS_execute(t);
    Note(std::to_string(KS_execute(5000)));
    int n = 0;  // t is free again once it ended
    while (KS_alloc_task()) ++n;
    // All 128 numbers can be handed out, t among them.
    Note(std::to_string(n));
  });
  EXPECT_EQ(Log(), "1 0 arg 40 4 128");
}

TEST(Tasks, DefpriorityMovesATask) {
  kt::Boot([] {
    // Being more urgent than both, this task can still move a while it is only ready.
    Spawn(1, [] {
      TASK a = Spawn(50, [] { Note("a"); });
      Spawn(60, [] { Note("b"); });
      KS_defpriority(a, 70);  // now after b
    });
  });
  EXPECT_EQ(Log(), "b a");
}

// A device whose register write raises a line; used to raise interrupts from task code.
struct LineDevice : board::Device {
  uint64_t Read(uint64_t, unsigned) override { return 0; }
  void Write(uint64_t off, uint64_t v, unsigned) override {
    if (v)
      board::RaiseLine(static_cast<int>(off / 4));
    else
      board::LowerLine(static_cast<int>(off / 4));
  }
};

// Counts across all tests of the process and is never reset; the first interrupt test notes
// absolute counts and needs it to start at 0.
int g_isr = 0;
void* Entry(void* frame) {
  ++g_isr;
  // Lowered before the exit, since a line left raised would ask for the interrupt again.
  board::LowerLine(3);
  KS_ISRsignal(50);
  // KS_ISRexit decides which task goes on, so a task readied by the signal above can run straight
  // from the interrupt.
  return KS_ISRexit(frame, 0);
}

TEST(Interrupts, TakenOnlyWhileUnmaskedAndAtDefinedPoints) {
  static LineDevice dev;
  kt::Boot([] {
    board::MapDevice(0x200000000ull, 0x1000, &dev);
    board_set_irq_entry(Entry);
    Spawn(20, [] {
      int was = board_irq_disable();
      board_write32(0x200000000ull + 12, 1);  // raises line 3
      // With interrupts masked, neither a service nor the device read after it may take the
      // pending interrupt.
      KS_yield();
      (void)board_read32(0x200000000ull);
      Note("masked" + std::to_string(g_isr));
      board_irq_restore(was);  // taken right here
      Note("unmasked" + std::to_string(g_isr));
      board::RaiseLine(3);  // not a defined point by itself
      Note("raised" + std::to_string(g_isr));
      KS_inqsema(1);  // an inquiry of the kernel's tables is not one either
      KS_pend(1);     // a service is
      Note("service" + std::to_string(g_isr));
    });
  });
  EXPECT_EQ(Log(), "masked0 unmasked1 raised1 service2");
}

TEST(Interrupts, HandlerReadyingAMoreUrgentTaskPreemptsAtTheEndOfTheInterrupt) {
  static LineDevice dev;
  kt::Boot([] {
    board::MapDevice(0x200000000ull, 0x1000, &dev);
    board_set_irq_entry(Entry);
    Spawn(10, [] {
      KS_wait(50);
      Note("urgent");
    });
    Spawn(20, [] {
      Note("before");
      // Interrupts are enabled here, so the interrupt is taken during the write, and the task
      // waiting on 50 runs before "after" is noted.
      board_write32(0x200000000ull + 12, 1);
      Note("after");
    });
  });
  EXPECT_EQ(Log(), "before urgent after");
}

TEST(Interrupts, IdleInterruptsWakeTasks) {
  kt::Boot([] {
    board_set_irq_entry(Entry);
    board::ScheduleAt(3 * board::kMillisecond + 500, [] { board::RaiseLine(3); });
    Spawn(10, [] {
      KS_wait(50);
      // Board time counts nanoseconds: 3 ms plus 500 gives 3000500. The wake-up is not put off to
      // the next tick.
      Note("woke@" + std::to_string(board::Now()));
    });
  });
  EXPECT_EQ(Log(), "woke@3000500");
}

TEST(Tick, AnIdleSecondCostsOneTickInterrupt) {
  kt::Boot([] {
    Spawn(10, [] {
      // The difference counts only what the delay costs. One interrupt for 1000 ticks means the
      // board sleeps to the deadline, while kernel time still advances by the full 1000.
      uint64_t before = board::InterruptsTaken();
      KS_delay(0, 1000);
      Note("@" + std::to_string(kt::NowMs()) + " irqs" + std::to_string(board::InterruptsTaken() - before) + " time" +
           std::to_string(KS_inqtime()));
    });
  });
  EXPECT_EQ(Log(), "@1000 irqs1 time1000");
}

TEST(Tick, WithoutTheTickNothingTimesOut) {
  auto r = kt::Boot([] {
    // Without the tick nobody announces the passing of time: the delay's deadline stays pending at
    // 5 and the run ends idle.
    rtxc::SetBuiltinTick(false);
    Spawn(10, [] {
      KS_delay(0, 5);
      Note("woke");
    });
  });
  EXPECT_EQ(r, board::RunResult::kIdle);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(rtxc::NextDeadline(), 5);
}

TEST(Tick, KernelTimeCatchesUpAfterAJumpBetweenTicks) {
  kt::Boot([] {
    board_set_irq_entry(Entry);
    board::ScheduleAt(5 * board::kMillisecond + 300000, [] { board::RaiseLine(3); });
    Spawn(10, [] {
      KS_wait(50);  // woken at 5.3 ms by the device
      // Kernel time must first catch up to 5 at 5.3 ms, so one more tick ends at 6 ms. Counting
      // from a stale time would end the delay too early.
      KS_delay(0, 1);
      Note("@" + std::to_string(board::Now()));
    });
  });
  EXPECT_EQ(Log(), "@6000000");
}

std::string Scenario() {
  // Two runs are compared in one process, so each has to start from an empty log.
  kt::Log().clear();
  rtxc::EnableTrace(true);
  kt::Boot([] {
    board_set_irq_entry(Entry);
    // Interrupts at 3, 10, 17, 24 and 31 ms, each 123 ns off the tick.
    for (int i = 0; i < 5; ++i) board::ScheduleAt((7 * i + 3) * board::kMillisecond + 123, [] { board::RaiseLine(3); });
    static long storage[8];
    KS_defqueue(1, sizeof(long), 8, storage, 0);
    for (int p = 0; p < 4; ++p)
      Spawn(10 + p % 2, [p] {
        for (int i = 0; i < 6; ++i) {
          long v = p * 100 + i;
          // Odd tasks put entries at priority 11, even ones take them at 10. Semaphores, timeouts
          // and a shared queue thus mix, and a take that times out keeps its own p * 100 + i as
          // the value noted.
          if (p % 2) {
            KS_waitt(50, 3);
            KS_enqueuet(1, &v, 2);
          } else {
            KS_dequeuet(1, &v, 5);
            KS_delay(0, 1 + p);
          }
          Note(std::to_string(p) + ":" + std::to_string(v) + "@" + std::to_string(board::Now()));
        }
      });
  });
  // The trace is read while the board still exists, before the shutdown.
  std::string out = kt::Joined() + "\n" + rtxc::Trace();
  board::Shutdown();
  return out;
}

TEST(Determinism, TheSameScenarioGivesTheSameTrace) {
  std::string a = Scenario();
  std::string b = Scenario();
  // Guards the comparison: two empty or nearly empty traces would be equal as well.
  EXPECT_GT(a.size(), 200u);
  EXPECT_EQ(a, b);
}

}  // namespace

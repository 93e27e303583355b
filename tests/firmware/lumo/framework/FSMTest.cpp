// Table-driven state machines: table checks, run to completion, callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwtest/framework.h"
#include "lumo/CFSM.h"

namespace {

using fwtest::RunFirmware;
using Trace = std::vector<std::string>;

// The context passed to every callback. Each callback appends one entry to trace, so a test can
// compare the whole order of calls at once.
struct Ctx {
  Trace trace;
  void* machine = nullptr;
  // The number of the callback that is to fail by returning 1. The default -1 matches none, since
  // the template numbers used here are 1 to 3.
  int failEnter = -1, failExit = -1, failAction = -1;
  // An event for the next action to post from inside the machine; a negative value means none.
  int postFromAction = -1;
  std::vector<int> posted;
};

// The pointer must be the Ctx given to Create. A machine created with a null context can therefore
// be looked up, but must not be sent events that run these callbacks.
Ctx* C(void* c) { return static_cast<Ctx*>(c); }

template <int N>
int Enter(void* c, long repeat) {
  C(c)->trace.push_back("enter" + std::to_string(N) + " r" + std::to_string(repeat));
  return C(c)->failEnter == N ? 1 : 0;
}
template <int N>
int Exit(void* c, long repeat) {
  C(c)->trace.push_back("exit" + std::to_string(N) + " r" + std::to_string(repeat));
  return C(c)->failExit == N ? 1 : 0;
}
// N is the action's own tag, not a state: Action<3> sits on the transition from 1 to 3, and
// failAction is compared with this tag.
template <int N>
int Action(void* c) {
  Ctx* x = C(c);
  x->trace.push_back("action" + std::to_string(N));
  if (x->postFromAction >= 0) {
    int e = x->postFromAction;
    // Cleared before the post, so that the action run by the posted event does not post again and
    // keep the queue busy for ever.
    x->postFromAction = -1;
    x->posted.push_back(CFSM::instance->PostCallback(x->machine, e, nullptr));
  }
  return x->failAction == N ? 1 : 0;
}
void Done(void* c, int r) { C(c)->trace.push_back("done " + std::to_string(r)); }

// States 1, 2, 3. Event 10: 1->2, 11: 2->2 (self), 12: 2->1, 13: 1->1, 7: 1->3.
const sCFSMElem kTable[] = {
    FSMHeader("TESTFSM"),
    FSMState(1, "ONE", Enter<1>, Exit<1>),
    FSMTransition(10, "GO", 2, "TWO", Action<1>),
    FSMTransition(13, "SELF1", 1, "ONE", nullptr),
    FSMTransition(7, "JUMP", 3, "THREE", Action<3>),
    FSMState(2, "TWO", Enter<2>, Exit<2>),
    FSMTransition(11, "AGAIN", 2, "TWO", Action<2>),
    FSMTransition(12, "BACK", 1, "ONE", nullptr),
    FSMState(3, "THREE", nullptr),
    FSMEnd(),
};

// A manager with one machine built from kTable. The context holds the machine's handle as well,
// because callbacks get only the context and need the handle to post.
struct Machine {
  CFSM man{"FSMMan", nullptr};
  Ctx ctx;
  void* m = nullptr;
  // The 1 is the initial state and the last 10 is the debug level, as Get and DebugLevelSet show
  // in the tests below.
  explicit Machine(unsigned long depth = 8) {
    m = man.Create(kTable, &ctx, 1, depth, 0, 10);
    ctx.machine = m;
  }
  // Returns whether the event was accepted; what became of it arrives through Done as a "done"
  // entry in the trace.
  int Post(int e) { return man.PostCallback(m, e, Done); }
};

TEST(FSM, MalformedTablesAreRefusedWithTheirMessages) {
  struct Case {
    char const* what;
    std::vector<sCFSMElem> table;
    std::string log;
  };
  // The log is compared in full, so the number inside each message is part of what is expected. A
  // table without a header is refused with no message at all.
  std::vector<Case> cases = {
      {"duplicate state",
       {FSMHeader("X"), FSMState(3, "A", nullptr), FSMState(3, "B", nullptr), FSMEnd()},
       "ERR: lumo64_rtxc/lumo/CFSM, 414: The  [3, A] is duplicated.\n"},
      {"duplicate transition",
       {FSMHeader("X"), FSMState(1, "A", nullptr), FSMTransition(5, "E", 2, "B", nullptr),
        FSMTransition(5, "E", 2, "B", nullptr), FSMState(2, "B", nullptr), FSMEnd()},
       "ERR: lumo64_rtxc/lumo/CFSM, 446: The  [1, A] -> [2, B] transition is duplicated.\n"},
      {"invalid destination",
       {FSMHeader("X"), FSMState(1, "A", nullptr), FSMTransition(5, "E", 9, "NINE", nullptr), FSMEnd()},
       "ERR: lumo64_rtxc/lumo/CFSM, 462: The transition's destination [1, A] -> [9, NINE] is invalid.\n"},
      {"transition after the header",
       {FSMHeader("X"), FSMTransition(5, "E", 1, "A", nullptr), FSMState(1, "A", nullptr), FSMEnd()},
       "ERR: lumo64_rtxc/lumo/CFSM, 476: Invalid entry type [2].\n"},
      {"header after a state",
       {FSMHeader("X"), FSMState(1, "A", nullptr), FSMHeader("Y"), FSMEnd()},
       "ERR: lumo64_rtxc/lumo/CFSM, 476: Invalid entry type [0].\n"},
      {"no header", {FSMState(1, "A", nullptr), FSMEnd()}, ""},
  };
  ASSERT_TRUE(RunFirmware([&] {
    CFSM man("FSMMan", nullptr);
    for (auto const& c : cases) {
      // Each case starts from an empty log, otherwise the text of the previous refusal would be
      // compared too.
      fwtest::LogText().clear();
      EXPECT_EQ(man.Create(c.table.data(), nullptr, 1, 8, 0, 10), nullptr) << c.what;
      EXPECT_EQ(fwtest::LogText(), c.log) << c.what;
    }
    EXPECT_EQ(man.Create(nullptr, nullptr, 1, 8, 0, 10), nullptr);
    // A refused table leaves no half-built machine registered with the manager.
    EXPECT_EQ(man.TotGet(), 0);
  }));
}

TEST(FSM, EventRunsExitActionEnterInOrderAndReportsToItsDoneCallback) {
  ASSERT_TRUE(RunFirmware([] {
    Machine x;
    ASSERT_NE(x.m, nullptr);
    EXPECT_EQ(x.man.Get(x.m), 1);
    EXPECT_TRUE(x.ctx.trace.empty());  // no enter for the initial state
    EXPECT_EQ(x.Post(10), 0);
    EXPECT_EQ(x.ctx.trace, (Trace{"exit1 r0", "action1", "enter2 r0", "done 0"}));
    EXPECT_EQ(x.man.Get(x.m), 2);
    EXPECT_STREQ(x.man.GetLabel(x.m), "TWO");
    x.ctx.trace.clear();
    // The post still returns 0, because an event without a transition is accepted and only its
    // done callback tells of the miss.
    EXPECT_EQ(x.Post(99), 0);  // no transition: done(1), state kept
    EXPECT_EQ(x.ctx.trace, (Trace{"done 1"}));
    EXPECT_EQ(x.man.Get(x.m), 2);
  }));
}

// The count passed as repeat is 0 for a change of state and grows with each self transition. Here
// 11, 11 gives r1, r2; the miss on 99 starts again at r1; event 12 leaves state 2 with r0.
TEST(FSM, SelfTransitionsCountRepeatsUntilAnotherTransitionOrAMiss) {
  ASSERT_TRUE(RunFirmware([] {
    Machine x;
    x.Post(10);
    x.ctx.trace.clear();
    x.Post(11);
    x.Post(11);
    x.Post(99);  // a miss resets the count
    x.Post(11);
    x.Post(12);
    x.Post(10);
    EXPECT_EQ(x.ctx.trace, (Trace{"exit2 r1",  "action2", "enter2 r1", "done 0",  "exit2 r2",  "action2", "enter2 r2",
                                  "done 0",    "done 1",  "exit2 r1",  "action2", "enter2 r1", "done 0",  "exit2 r0",
                                  "enter1 r0", "done 0",  "exit1 r0",  "action1", "enter2 r0", "done 0"}));
  }));
}

// The done result names the step that failed: 2 for exit, 3 for the action, 4 for enter. Steps
// after the failed one are not run.
TEST(FSM, FailingCallbacksLeaveTheStateAndReportTheirResult) {
  struct Case {
    int enter, exit, action, result;
    Trace trace;
    char const* log;
  } const cases[] = {
      {-1,
       1,
       -1,
       2,
       {"exit1 r0", "done 2"},
       "ERR: lumo64_rtxc/lumo/CFSM, 1441: TESTFSM: STATUS EXITING FAILED (10, GO): [1, ONE]->[2, TWO]\n"},
      {-1,
       -1,
       1,
       3,
       {"exit1 r0", "action1", "done 3"},
       "ERR: lumo64_rtxc/lumo/CFSM, 1460: TESTFSM: ACTION FAILED (10, GO): [1, ONE]->[2, TWO]\n"},
      {2,
       -1,
       -1,
       4,
       {"exit1 r0", "action1", "enter2 r0", "done 4"},
       "ERR: lumo64_rtxc/lumo/CFSM, 1479: TESTFSM: STATUS ENTERING FAILED (10, GO): [1, ONE]->[2, TWO]\n"},
  };
  ASSERT_TRUE(RunFirmware([&] {
    for (auto const& c : cases) {
      // A fresh machine for each case, so every one starts in state 1 with an empty trace and just
      // one failing callback.
      Machine x;
      x.ctx.failEnter = c.enter;
      x.ctx.failExit = c.exit;
      x.ctx.failAction = c.action;
      fwtest::LogText().clear();
      EXPECT_EQ(x.Post(10), 0);
      EXPECT_EQ(x.ctx.trace, c.trace);
      // Even when enter of state 2 has already run and failed, the machine is still in state 1;
      // the exit and the action are not undone.
      EXPECT_EQ(x.man.Get(x.m), 1);
      EXPECT_EQ(fwtest::LogText(), c.log);
      x.man.Delete(x.m);
    }
  }));
}

TEST(FSM, EventsPostedFromACallbackRunAfterTheCurrentOneBeforeTheOuterPostReturns) {
  ASSERT_TRUE(RunFirmware([] {
    Machine x;
    x.ctx.postFromAction = 11;  // action of 10 posts 11
    EXPECT_EQ(x.Post(10), 0);
    // The nested post only queues event 11, so "done 0" of event 10 comes before "exit2". Event 11
    // was posted without a done callback and leaves no such entry of its own.
    EXPECT_EQ(x.ctx.trace, (Trace{"exit1 r0", "action1", "enter2 r0", "done 0", "exit2 r1", "action2", "enter2 r1"}));
    EXPECT_EQ(x.ctx.posted, (std::vector<int>{0}));
  }));
}

TEST(FSM, QueueDepthRoundsUpToAPowerOfTwoAndAFullQueueRefusesTheEvent) {
  // Static because the action is a plain function and the test body captures nothing, so neither
  // could reach ordinary locals.
  static int accepted, refused;
  ASSERT_TRUE(RunFirmware([] {
    struct Flood {
      static int Action(void* c) {
        Ctx* x = C(c);
        // Event 99 has no transition in this table, so the queued events drain later without
        // running this action again and flooding once more.
        for (int i = 0; i < 8; i++) (CFSM::instance->PostCallback(x->machine, 99, nullptr) == 0 ? accepted : refused)++;
        return 0;
      }
    };
    // A single state with a transition to itself: the action is its only callback, so nothing but
    // Done writes to the trace.
    const sCFSMElem table[] = {FSMHeader("FLOOD"), FSMState(1, nullptr, nullptr),
                               FSMTransition(10, nullptr, 1, nullptr, Flood::Action), FSMEnd()};
    CFSM man("FSMMan", nullptr);
    Ctx ctx;
    ctx.machine = man.Create(table, &ctx, 1, 5, 0, 10);  // depth 5: 8 entries
    ASSERT_NE(ctx.machine, nullptr);
    EXPECT_EQ(man.PostCallback(ctx.machine, 10, Done), 0);
    // Depth 5 becomes 8, and of the eight events posted while event 10 is being handled seven fit
    // and the last is refused.
    EXPECT_EQ(accepted, 7);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(ctx.trace, (Trace{"done 0"}));  // the refused event's done never runs (none was given)
  }));
}

TEST(FSM, SetTakesTheFirstTransitionToTheStateWhateverItsEvent) {
  ASSERT_TRUE(RunFirmware([] {
    Machine x;
    EXPECT_EQ(x.man.Set(x.m, 3), 0);  // reachable only through event 7
    // State 3 has no enter callback, so the trace ends with the action. Set takes no done callback
    // and reports through its return value.
    EXPECT_EQ(x.ctx.trace, (Trace{"exit1 r0", "action3"}));
    EXPECT_EQ(x.man.Get(x.m), 3);
    EXPECT_EQ(x.man.Set(x.m, 1), 1);  // no transition from 3
    EXPECT_EQ(x.man.Get(x.m), 3);
  }));
}

TEST(FSM, ManagerFindsMachinesNewestFirst) {
  ASSERT_TRUE(RunFirmware([] {
    CFSM man("FSMMan", nullptr);
    EXPECT_EQ(CFSM::instance, &man);
    // The table has no name of its own; "named" is given to Create instead, which is why NameGet
    // finds it and FSMByNameGet does not.
    const sCFSMElem anon[] = {FSMHeader(nullptr), FSMState(4, nullptr, nullptr), FSMEnd()};
    void* a = man.Create(kTable, nullptr, 1, 8, 0, 10);
    void* b = man.Create(anon, "named", nullptr, 4, 8, 0, 10);
    EXPECT_EQ(man.TotGet(), 2);
    EXPECT_EQ(man.FSMByIndexGet(0), b);
    EXPECT_EQ(man.FSMByIndexGet(1), a);
    EXPECT_EQ(man.FSMByIndexGet(2), nullptr);
    EXPECT_EQ(man.FSMByNameGet("TESTFSM"), a);
    EXPECT_EQ(man.FSMByNameGet("named"), nullptr);  // only table names count
    EXPECT_STREQ(man.NameGet(b), "named");
    EXPECT_TRUE(CFSM::IsFSM(a));
    // The setter returns the level it replaces, here the 10 passed to Create.
    EXPECT_EQ(man.DebugLevelSet(a, 3), 10);
    EXPECT_EQ(man.DebugLevelGet(a), 3);
    fwtest::Printed().clear();
    man.Info(fwtest::CapturePrint);
    EXPECT_NE(fwtest::Printed().find(" - TESTFSM - state: ONE\n"), std::string::npos) << fwtest::Printed();
    EXPECT_NE(fwtest::Printed().find("  [000] "), std::string::npos);
    man.Delete(b);
    EXPECT_EQ(man.TotGet(), 1);
    // Indexes move when a machine is deleted: a was at 1 and is now at 0, so an index must not be
    // kept as a handle.
    EXPECT_EQ(man.FSMByIndexGet(0), a);
  }));
}

}  // namespace

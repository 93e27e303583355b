// The two-channel stream machine as a table: requests in each state lead to
// the listed state and the pipeline operations of its action, seen through
// a recording of CDSCStreamOps; and the rules of the flow-type choice, rate
// class, clock level and sensor-interface queue chains as pure functions.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "controller/target/Vico/CDSControllerVicoStreamFSM.h"
#include "controller/target/Vuno/CDSControllerVunoFlowRules.h"

namespace {

// Records what the actions do, as short texts: "apply 0", "start 0 m1",
// "mode 1 m4", "stop 0", "post 0", "raw 1", "extras 0", "ack 0 yes".
class RecordingOps : public CDSCStreamOps {
 public:
  // StreamRecordGet hands out pointers into this array, so a flag an action changes can be read
  // back here after the event.
  sDSCChannelInfo records[4] = {};
  // These are channel numbers, not slots: a test that sets slot1 to 2 sees the slot 1 operations
  // recorded with a 2.
  u64 current = 0, slot0 = 0, slot1 = 1, contextSwitch = 0;
  bool session = false;
  // Result of StreamFlowStart alone. The other recorded operations return 0 through Add, so a
  // start is the only one a test can make fail.
  int failStart = 0;
  std::vector<std::string> ops;

  RecordingOps() {
    for (u64 c = 0; c < 4; ++c) records[c].channel = c;
  }
  // A who outside the three named values falls through to current.
  u64 StreamChannelGet(eWho who) override {
    return who == kSlot0 ? slot0 : who == kSlot1 ? slot1 : who == kContextSwitch ? contextSwitch : current;
  }
  sDSCChannelInfo* StreamRecordGet(u64 ch) override { return ch < 4 ? &records[ch] : nullptr; }
  bool StreamMultiCamSession() override { return session; }
  int StreamConfigurationApply(u64 ch) override { return Add("apply " + std::to_string(ch)); }
  int StreamRawConfigurationApply(u64 ch) override { return Add("raw " + std::to_string(ch)); }
  int StreamFlowStart(u64 ch, u32 mode) override {
    // Recorded before failStart is returned, so a failed start still leaves its text in ops.
    Add("start " + std::to_string(ch) + " m" + std::to_string(mode));
    return failStart;
  }
  int StreamFlowStop(u64 ch) override { return Add("stop " + std::to_string(ch)); }
  int StreamFlowPostStop(u64 ch) override { return Add("post " + std::to_string(ch)); }
  int StreamModeSet(u64 ch, u32 mode) override {
    return Add("mode " + std::to_string(ch) + " m" + std::to_string(mode));
  }
  int StreamStopExtras(u64 ch) override { return Add("extras " + std::to_string(ch)); }
  int StreamContextSwitchAck(u64 ch, bool accepted) override {
    return Add("ack " + std::to_string(ch) + (accepted ? " yes" : " no"));
  }
  int Add(std::string s) {
    ops.push_back(std::move(s));
    return 0;
  }
};

// The table walked as the framework machine walks it: the transition of the
// state for the event, its action, then the destination (unchanged when the
// action fails). Returns the result the done callback would get.
struct Walker {
  int state = DSC_IDLE;
  // Returns -1 for a state the table does not hold and kFSMNoTransition for an event the state
  // does not list; in both cases no action runs and state stays. No enter or exit hook and no done
  // callback is called here.
  int Post(CDSCStreamOps* ops, u32 event) {
    sCFSMElem const* s = nullptr;
    // The scan runs on to the end element after a match, so it relies on each state being listed
    // once, which the shape test checks.
    for (sCFSMElem const* e = fsmDSC; e->kind != kFSMElemEnd; ++e)
      if (e->kind == kFSMElemState && (int)e->w8.id == state) s = e;
    if (s == nullptr) return -1;
    // A state's transitions stand directly behind its element, so the first element of another
    // kind ends its list.
    for (sCFSMElem const* t = s + 1; t->kind == kFSMElemTransition; ++t) {
      if ((u32)t->w8.id != event) continue;
      // The return comes before the assignment of the destination; that order is what keeps the
      // state when an action fails.
      if (t->action(static_cast<CDSCStreamOps*>(ops)) != 0) return kFSMActionFailed;
      state = (int)t->w24.destination;
      return kFSMDone;
    }
    return kFSMNoTransition;
  }
};

TEST(StreamMachineTable, ShapeAndTheBindingsTheTextInsistsOn) {
  std::set<u32> states;
  u32 transitions = 0;
  sCFSMElem const* state = nullptr;
  std::set<u32> eventsOfState;
  // The walk below starts at element 1 because element 0 is the header.
  ASSERT_EQ(fsmDSC[0].kind, (u32)kFSMElemHeader);
  for (sCFSMElem const* e = fsmDSC + 1; e->kind != kFSMElemEnd; ++e) {
    if (e->kind == kFSMElemState) {
      EXPECT_TRUE(states.insert((u32)e->w8.id).second) << "state listed twice: " << e->w8.id;
      // Walker runs no enter or exit hooks, so its walks match the table only as long as all of
      // these are null.
      EXPECT_EQ(e->w24.enter, nullptr);
      EXPECT_EQ(e->w32.exit, nullptr);
      state = e;
      // An event may appear in many states but only once within a state, so the set starts afresh
      // for each.
      eventsOfState.clear();
      continue;
    }
    // Between the header and the end only states and transitions may stand; another kind would cut
    // a state's list short in Walker::Post.
    ASSERT_EQ(e->kind, (u32)kFSMElemTransition);
    ASSERT_NE(state, nullptr);
    // The casts to u32 turn a negative id into a huge one, so these upper bounds catch it too.
    EXPECT_LT((u32)e->w8.id, (u32)DSC_EV_COUNT);
    EXPECT_LT((u32)e->w24.destination, (u32)DSC_STATE_COUNT);
    EXPECT_NE(e->action, nullptr);
    EXPECT_TRUE(eventsOfState.insert((u32)e->w8.id).second) << "state " << state->w8.id << " event " << e->w8.id;
    ++transitions;
  }
  // The totals catch a row that was added or lost although the rest is well formed; a deliberate
  // change of the table has to change them as well.
  EXPECT_EQ(states.size(), 18u);
  EXPECT_EQ(transitions, 92u);

  // One recorder with zeroed records serves all the bindings, since only the result and the
  // destination are compared here, not the operations.
  RecordingOps ops;
  struct Binding {
    int from;
    u32 event;
    int to;
  } const bindings[] = {
      {DSC_S0_STANDBY_S1_STREAM, DSC_EV_S1_STOP, DSC_S1_STREAM},
      {DSC_S0_STREAM_S1_STANDBY, DSC_EV_S0_STOP, DSC_S0_STANDBY},
      {DSC_BOTH_STANDBY, DSC_EV_S0_STOP, DSC_S0_STANDBY},
      {DSC_BOTH_STANDBY, DSC_EV_S1_STOP, DSC_S1_STREAM},
  };
  for (Binding const& b : bindings) {
    Walker w{b.from};
    EXPECT_EQ(w.Post(&ops, b.event), kFSMDone);
    EXPECT_EQ(w.state, b.to) << "from " << b.from << " event " << b.event;
  }
}

// Channels 0 and 3 give the slot 0 events, channels 1 and 2 those of slot 1. The ids are plain
// numbers, so a reordered event enumeration fails here: a stop of channel 3 is 1, and 2 when it
// goes to standby; for channel 2 it is 4 and 5.
TEST(StreamMachineTable, EventIdsBySlot) {
  struct Case {
    u64 channel;
    u32 start, startDma, stop, standby, rawOn, rawOff;
  } const cases[] = {
      {0, 0, 10, 1, 2, 6, 7},
      {3, 0, 10, 1, 2, 6, 7},
      {1, 3, 11, 4, 5, 8, 9},
      {2, 3, 11, 4, 5, 8, 9},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(DSCStartEvent(c.channel, false), c.start);
    EXPECT_EQ(DSCStartEvent(c.channel, true), c.startDma);
    EXPECT_EQ(DSCStopEvent(c.channel, false), c.stop);
    EXPECT_EQ(DSCStopEvent(c.channel, true), c.standby);
    EXPECT_EQ(DSCRawEvent(c.channel, true), c.rawOn);
    EXPECT_EQ(DSCRawEvent(c.channel, false), c.rawOff);
  }
}

// Requests x states -> next state and the pipeline operations, in order.
TEST(StreamMachineTable, RequestsInStatesLeadToTheirActions) {
  // One request: the start state, the event, the channels behind the slots and the flags
  // beforehand, then the expected result, state and operations. The comparison covers the whole
  // list in order, so an empty list demands that nothing was done.
  struct Case {
    char const* what;
    int from;
    u32 event;
    u64 current, slot0, slot1;
    u8 standby, toStandby;  // of the current channel
    u32 flowType0, flowType1;  // of channels 0 and 1
    int result, to;
    std::vector<std::string> ops;
  };
  // Several rows put a slot on channel 2 or 3 to show that operations take the channel: with slot
  // 1 on channel 2, its DMA start gives "apply 2", "start 2 m1". The rejected context switch of
  // the idle state expects no "ack 0 no", because the walk calls no done callback.
  std::vector<Case> const cases = {
      {"idle: start in mode 2", DSC_IDLE, DSC_EV_S0_START, 0, 0, 1, 0, 0, 0, 0, kFSMDone, DSC_S0_STREAM,
       {"apply 0", "start 0 m2"}},
      {"idle: DMA start of slot 1", DSC_IDLE, DSC_EV_S1_START_DMA, 2, 0, 2, 0, 0, 0, 0, kFSMDone, DSC_S1_STREAM_DMA,
       {"apply 2", "start 2 m1"}},
      {"idle: raw start", DSC_IDLE, DSC_EV_S1_RAW_ON, 1, 0, 1, 0, 0, 0, 0, kFSMDone, DSC_S1_RAW, {"raw 1", "start 1 m5"}},
      {"idle: stop is not handled", DSC_IDLE, DSC_EV_S0_STOP, 0, 0, 1, 0, 0, 0, 0, kFSMNoTransition, DSC_IDLE, {}},
      {"idle: context switch is rejected", DSC_IDLE, DSC_EV_S0_CONTEXT_SWITCH, 0, 0, 1, 0, 0, 0, 0, kFSMNoTransition,
       DSC_IDLE, {}},
      {"stream: stop", DSC_S0_STREAM, DSC_EV_S0_STOP, 0, 0, 1, 0, 0, 0, 0, kFSMDone, DSC_IDLE,
       {"stop 0", "post 0", "extras 0"}},
      {"stream: standby parks", DSC_S0_STREAM, DSC_EV_S0_STANDBY, 0, 0, 1, 0, 1, 0, 0, kFSMDone, DSC_S0_STANDBY,
       {"mode 0 m0", "extras 0"}},
      {"standby: start resumes with mode 4", DSC_S0_STANDBY, DSC_EV_S0_START, 0, 0, 1, 1, 0, 0, 0, kFSMDone,
       DSC_S0_STREAM, {"mode 0 m4"}},
      {"slot 0 streams in flow type 2: slot 1 start switches it to mode 1", DSC_S0_STREAM, DSC_EV_S1_START, 1, 0, 1,
       0, 0, 2, 0, kFSMDone, DSC_BOTH_STREAM, {"mode 0 m1", "apply 1", "start 1 m1"}},
      {"slot 0 streams in flow type 3: left alone", DSC_S0_STREAM_DMA, DSC_EV_S1_START_DMA, 1, 0, 1, 0, 0, 3, 0,
       kFSMDone, DSC_BOTH_STREAM, {"apply 1", "start 1 m1"}},
      {"both: slot 0 stop restarts slot 1 with modes 0 and 4", DSC_BOTH_STREAM, DSC_EV_S0_STOP, 0, 0, 1, 0, 0, 0, 2,
       kFSMDone, DSC_S1_STREAM, {"stop 0", "post 0", "extras 0", "mode 1 m0", "mode 1 m4"}},
      {"both: slot 0 stop leaves slot 1 of flow type 1", DSC_BOTH_STREAM, DSC_EV_S0_STOP, 0, 0, 1, 0, 0, 0, 1,
       kFSMDone, DSC_S1_STREAM, {"stop 0", "post 0", "extras 0"}},
      {"both: slot 1 standby", DSC_BOTH_STREAM, DSC_EV_S1_STANDBY, 1, 0, 1, 0, 1, 0, 0, kFSMDone,
       DSC_S0_STREAM_S1_STANDBY, {"mode 1 m0", "extras 1", "mode 0 m0", "mode 0 m4"}},
      {"both: context switch of slot 1 accepted", DSC_BOTH_STREAM, DSC_EV_S1_CONTEXT_SWITCH, 0, 0, 1, 0, 0, 0, 0,
       kFSMDone, DSC_BOTH_STREAM, {"ack 1 yes"}},
      {"raw 0: slot 1 start in mode 1", DSC_S0_RAW, DSC_EV_S1_START, 1, 0, 1, 0, 0, 0, 0, kFSMDone,
       DSC_S0_RAW_S1_STREAM, {"apply 1", "start 1 m1"}},
      {"stream 0: raw on slot 1", DSC_S0_STREAM, DSC_EV_S1_RAW_ON, 1, 0, 1, 0, 0, 0, 0, kFSMDone,
       DSC_S0_STREAM_S1_RAW, {"mode 0 m1", "raw 1", "start 1 m5"}},
      {"standby 0: raw on slot 1 sets mode 5", DSC_S0_STANDBY, DSC_EV_S1_RAW_ON, 1, 0, 1, 0, 0, 0, 0, kFSMDone,
       DSC_S0_STANDBY_S1_RAW, {"raw 1", "mode 1 m5"}},
      {"standby 0: raw on slot 0 only clears the flag", DSC_S0_STANDBY, DSC_EV_S0_RAW_ON, 0, 0, 1, 1, 0, 0, 0,
       kFSMDone, DSC_S0_RAW, {}},
      {"both standby: slot 0 start resumes", DSC_BOTH_STANDBY, DSC_EV_S0_START, 3, 3, 1, 1, 0, 0, 0, kFSMDone,
       DSC_S0_STREAM_S1_STANDBY, {"mode 3 m4"}},
      {"both raw: slot 1 raw off", DSC_BOTH_RAW, DSC_EV_S1_RAW_OFF, 2, 0, 2, 0, 0, 0, 0, kFSMDone, DSC_S0_RAW,
       {"stop 2", "post 2", "extras 2"}},
  };
  for (Case const& c : cases) {
    RecordingOps ops;
    ops.current = c.current;
    ops.slot0 = c.slot0;
    ops.slot1 = c.slot1;
    // The current channel indexes the records directly, so a row's current must stay below 4.
    ops.records[c.current].standbyFlag = c.standby;
    ops.records[c.current].stopToStandbyFlag = c.toStandby;
    ops.records[0].flowType = c.flowType0;
    ops.records[1].flowType = c.flowType1;
    Walker w{c.from};
    EXPECT_EQ(w.Post(&ops, c.event), c.result) << c.what;
    EXPECT_EQ(w.state, c.to) << c.what;
    EXPECT_EQ(ops.ops, c.ops) << c.what;
  }
}

// One walker goes through parking, resuming and a real stop, so each step starts from the state
// and the flags the previous one left.
TEST(StreamMachineTable, StandbyFlagFollowsStopAndResume) {
  RecordingOps ops;
  Walker w{DSC_S0_STREAM};
  ops.records[0].stopToStandbyFlag = 1;
  ASSERT_EQ(w.Post(&ops, DSC_EV_S0_STANDBY), kFSMDone);
  EXPECT_EQ(ops.records[0].standbyFlag, 1);
  // Drops the texts of the standby, so that the comparison after the start sees only the resume.
  ops.ops.clear();
  ASSERT_EQ(w.Post(&ops, DSC_EV_S0_START), kFSMDone);
  EXPECT_EQ(ops.records[0].standbyFlag, 0);
  // Resumed, not reconfigured.
  EXPECT_EQ(ops.ops, (std::vector<std::string>{"mode 0 m4"}));
  // A real stop clears the flag; a multi-camera session skips the post-stop hook.
  ops.records[0].stopToStandbyFlag = 0;
  // The resume has just cleared the flag; without setting it again the check after the stop would
  // hold even if the stop never touched it.
  ops.records[0].standbyFlag = 1;
  // Outside a session the same stop also records "post 0" between the other two, as the table's
  // "stream: stop" row shows.
  ops.session = true;
  ops.ops.clear();
  ASSERT_EQ(w.Post(&ops, DSC_EV_S0_STOP), kFSMDone);
  EXPECT_EQ(ops.records[0].standbyFlag, 0);
  EXPECT_EQ(ops.ops, (std::vector<std::string>{"stop 0", "extras 0"}));
}

TEST(StreamMachineTable, FailingActionKeepsTheStateAndRejectedSwitchIsAcknowledged) {
  RecordingOps ops;
  ops.failStart = -1;
  Walker w{DSC_IDLE};
  EXPECT_EQ(w.Post(&ops, DSC_EV_S0_START_DMA), kFSMActionFailed);
  EXPECT_EQ(w.state, DSC_IDLE);
  // The failed start has left its texts behind; they must go before the acknowledgements are
  // compared.
  ops.ops.clear();
  // Differs from slot1, which is 1, so "ack 2 no" proves that the rejection takes the
  // kContextSwitch channel.
  ops.contextSwitch = 2;
  Ch1ContextSwitchRejected(static_cast<CDSCStreamOps*>(&ops), kFSMNoTransition);
  // A result of kFSMDone adds no acknowledgement here: the list below holds only the one from the
  // call for slot 1.
  Ch0ContextSwitchRejected(static_cast<CDSCStreamOps*>(&ops), kFSMDone);
  EXPECT_EQ(ops.ops, (std::vector<std::string>{"ack 2 no"}));
}

TEST(FlowRules, FlowTypeChoice) {
  // A forced value of all ones means that none is forced. The two rows before the last each change
  // one input of the last, and either change alone turns the tuning's type 1 into 3.
  struct Case {
    u32 forced, model;
    bool tuning;
    u32 tuningType, expected;
  } const cases[] = {
      {0x13, 0x303, true, 1, 3},           // forced, masked to 4 bits
      {0x2, 0xBEEF, false, 0, 2},          // forced wins over everything
      {0xFFFFFFFFu, 0x303, false, 1, 3},   // no tuning service
      {0xFFFFFFFFu, 0xBEEF, true, 1, 3},   // the placeholder sensor
      {0xFFFFFFFFu, 0x303, true, 1, 1},    // the tuning's pipeline type
  };
  for (Case const& c : cases)
    EXPECT_EQ(DSCFlowTypeChoose(c.forced, c.model, c.tuning, c.tuningType), c.expected) << std::hex << c.forced;
}

// Rates are in 1/256 frames per second: 0x1E00 is 7680 / 256 = 30. Each upper bound belongs to its
// class and one step more moves to the next, so 15 runs at 30 and 0x7801 at 240. The class numbers
// do not rise with the rate: 0, 2, 3, 1.
TEST(FlowRules, RateClassBoundaries) {
  struct Case {
    u16 rate;
    u32 cls;
    float pipelineRate;
  } const cases[] = {
      {0x1E00, 0, 30.0f}, {0x1E01, 2, 60.0f}, {0x3C00, 2, 60.0f},  {0x3C01, 3, 120.0f},
      {0x7800, 3, 120.0f}, {0x7801, 1, 240.0f}, {0x0F00, 0, 30.0f},
  };
  for (Case const& c : cases) {
    sDSCRateClass r = DSCRateClassOf(c.rate);
    EXPECT_EQ(r.rateClass, c.cls) << std::hex << c.rate;
    EXPECT_EQ(r.rate, c.pipelineRate) << std::hex << c.rate;
  }
}

TEST(FlowRules, PixelRateAndClockLevel) {
  // The processing rate, quartered by side-by-side, against the halved
  // scaler rate shifted by the pre-scale shift.
  EXPECT_EQ(DSCChannelPixelRate(30, 4000, 3000, 0, 4000, 3000, 0), 360000000ull);
  // Side-by-side cuts the processing rate from 360 to 90 million, so the halved scaler rate of 180
  // million is the larger and wins.
  EXPECT_EQ(DSCChannelPixelRate(30, 4000, 3000, 1, 4000, 3000, 0), 180000000ull);
  // Processing needs 30 million; the scaler's 360 million, halved and shifted right by 1, gives 90
  // million.
  EXPECT_EQ(DSCChannelPixelRate(30, 1000, 1000, 0, 4000, 3000, 1), 90000000ull);
  // The limit of 411 million is inclusive: the level changes one pixel per second above it.
  EXPECT_EQ(DSCClockControlLevel(411000000ull), 0u);
  EXPECT_EQ(DSCClockControlLevel(411000001ull), 2u);
}

TEST(FlowRules, QueueChains) {
  // counted is a bit mask, 0x9 being bits 0 and 3, and ~0u stands for no second interface. Among
  // the rows with one bit set, the chain is 5 on a non-zero chip revision and 4 on revision 0.
  struct Case {
    char const* what;
    u32 channel, counted;
    bool rev;
    u32 second[4];
    u32 expected[4];
  } const cases[] = {
      {"one channel: itself and its partner", 2, 0x4, true, {~0u, ~0u, ~0u, ~0u}, {0, 0, 5, 5}},
      {"one channel, revision 0", 0, 0x1, false, {~0u, ~0u, ~0u, ~0u}, {4, 4, 0, 0}},
      {"two counted", 0, 0x9, true, {~0u, ~0u, ~0u, ~0u}, {5, 0, 0, 5}},
      {"three counted, second interfaces mixed", 0, 0x7, false, {~0u, 1, ~0u, ~0u}, {2, 3, 2, 0}},
      {"four counted", 1, 0xF, true, {~0u, 1, ~0u, ~0u}, {1, 4, 1, 1}},
  };
  for (Case const& c : cases) {
    sDSCQueueChainInput in{};
    in.channel = c.channel;
    in.counted = c.counted;
    in.chipRevNonZero = c.rev;
    for (u32 i = 0; i < 4; ++i) {
      // Interface i belongs to index i, so a column of expected can be read as either.
      in.sif[i] = i;
      in.secondSif[i] = c.second[i];
    }
    // Left uninitialised, so the zeros expected for interfaces without a chain must be written by
    // the call itself.
    u32 chains[4];
    DSCQueueChainsGet(in, chains);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(chains[i], c.expected[i]) << c.what << " interface " << i;
  }
}

}  // namespace

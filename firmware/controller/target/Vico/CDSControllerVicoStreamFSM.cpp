// The two-channel stream state machine: its actions and its table.
#include "controller/target/Vico/CDSControllerVicoStreamFSM.h"

namespace {

// The cast back from void* is right only if the context was a CDSCStreamOps* when it was
// converted. An object of a derived class has to be converted to that base before it is handed
// over as the context.
CDSCStreamOps* O(void* context) { return static_cast<CDSCStreamOps*>(context); }
// Cur, S0 and S1 ask the ops object on every call and cache nothing, so an action that needs one
// channel for several steps keeps it in a local.
u64 Cur(void* c) { return O(c)->StreamChannelGet(CDSCStreamOps::kCurrent); }
u64 S0(void* c) { return O(c)->StreamChannelGet(CDSCStreamOps::kSlot0); }
u64 S1(void* c) { return O(c)->StreamChannelGet(CDSCStreamOps::kSlot1); }
// The record can be null; the helpers that dereference it test for that first and give -1, or flow
// type -1 in FlowTypeOf.
sDSCChannelInfo* R(void* c, u64 ch) { return O(c)->StreamRecordGet(ch); }

// A result that failed stays failed when later calls succeed.
int Or(int a, int b) { return a != 0 ? a : b; }

// Start of cur: resume a parked sensor with `resumeMode`, else apply the
// configuration and start the flow in `flowMode`.
int StartOrResume(void* c, u32 resumeMode, u32 flowMode) {
  u64 ch = Cur(c);
  sDSCChannelInfo* r = R(c, ch);
  if (r == nullptr) return -1;
  // The flag is set by StopOfCur when it parks the channel. That path never called StreamFlowStop,
  // so a mode change is enough here and the configuration is not applied again.
  if (r->standbyFlag) {
    // Cleared before the mode call, so whatever that call returns, the next start takes the full
    // configuration path.
    r->standbyFlag = 0;
    return O(c)->StreamModeSet(ch, resumeMode);
  }
  int rc = O(c)->StreamConfigurationApply(ch);
  // Both arguments are evaluated before Or is entered, so the flow start runs even when the
  // configuration failed. The first failure is what comes back: -1 then 0 gives -1, and 0 then 7
  // gives 7. The other uses of Or with a call as second argument behave the same way.
  return Or(rc, O(c)->StreamFlowStart(ch, flowMode));
}

// Changes only the flag and makes no stream call; the actions built on it rely on the parked
// channel staying as it is.
int ClearStandby(void* c) {
  sDSCChannelInfo* r = R(c, Cur(c));
  if (r == nullptr) return -1;
  r->standbyFlag = 0;
  return 0;
}

int FlowTypeOf(void* c, u64 ch) {
  sDSCChannelInfo* r = R(c, ch);
  // A missing record gives -1, which matches neither 1 nor 3, so callers treat that channel like
  // one of an ordinary flow type and still send it mode changes.
  return r != nullptr ? (int)r->flowType : -1;
}

// Stop of cur, shared by the four stop actions.
int StopOfCur(void* c) {
  u64 ch = Cur(c);
  sDSCChannelInfo* r = R(c, ch);
  if (r == nullptr) return -1;
  int rc;
  // The record's flag, not the event, chooses between a full stop and parking. The table gives
  // Ch0StopEvent for both DSC_EV_S0_STOP and DSC_EV_S0_STANDBY, so the flag has to agree with the
  // event by the time the action runs, or standbyFlag will not match the state entered.
  if (!r->stopToStandbyFlag) {
    rc = O(c)->StreamFlowStop(ch);
    r->standbyFlag = 0;
    // The post-stop step follows the flow stop and is left out during a multi-camera session;
    // parking never runs it.
    if (!O(c)->StreamMultiCamSession()) rc = Or(rc, O(c)->StreamFlowPostStop(ch));
  } else {
    rc = O(c)->StreamModeSet(ch, 0);
    // Set even when the mode call failed, so the next StartOrResume sends a mode instead of
    // configuring the channel.
    r->standbyFlag = 1;
  }
  // Runs after a full stop and after parking alike, whether or not the earlier step succeeded.
  return Or(rc, O(c)->StreamStopExtras(ch));
}

// The other slot back to mode 0 then 4, unless it runs in flow type 1 or 3.
int OtherRestart(void* c, u64 other) {
  int ft = FlowTypeOf(c, other);
  if (ft == 1 || ft == 3) return 0;
  int rc = O(c)->StreamModeSet(other, 0);
  // Mode 4 is also what a slot resumes with when it streams alone, so this takes the remaining
  // slot out of the mode 1 that a dual start gave it.
  return Or(rc, O(c)->StreamModeSet(other, 4));
}

int RawStart(void* c) {
  u64 ch = Cur(c);
  int rc = O(c)->StreamRawConfigurationApply(ch);
  // Raw capture has its own configuration call and starts the flow in mode 5; the configuration
  // has to come first.
  return Or(rc, O(c)->StreamFlowStart(ch, 5));
}

}  // namespace

// The actions, by the names the table gives them.
struct DSCActions {
  // The pair 4 and 2 is for a slot whose neighbour is idle or parked. When the neighbour is
  // streaming or raw, the table picks actions that pass 1 and 1.
  static int Ch0StartEvent(void* c) { return StartOrResume(c, 4, 2); }
  static int Ch1StartEvent(void* c) { return StartOrResume(c, 4, 2); }
  // Does not look at standbyFlag. The table uses it only from DSC_IDLE, and DSCDirectStart deals
  // with a parked channel before calling it.
  static int Ch0StartEventDMA(void* c) {
    u64 ch = Cur(c);
    int rc = O(c)->StreamConfigurationApply(ch);
    return Or(rc, O(c)->StreamFlowStart(ch, 1));
  }
  static int Ch1StartEventDMA(void* c) { return Ch0StartEventDMA(c); }
  static int Ch0RawStartEvent(void* c) { return RawStart(c); }
  static int Ch1RawStartEvent(void* c) { return RawStart(c); }
  // Starts in mode 1 because the other slot is active, but sends that raw slot nothing.
  static int Ch1StartEventInRawCh0Event(void* c) { return StartOrResume(c, 1, 1); }
  static int Ch0StartEventInRawCh1Event(void* c) { return StartOrResume(c, 1, 1); }
  static int Ch1StartEventDual(void* c) {
    // The slot already streaming is moved to mode 1 before the new one starts. With slot 0 started
    // alone in flow mode 2, a start of slot 1 sends mode 1 to slot 0, then configures slot 1 and
    // starts it in flow mode 1, or resumes it with mode 1 if it was parked. Flow type 3 is left
    // alone.
    int rc = FlowTypeOf(c, S0(c)) != 3 ? O(c)->StreamModeSet(S0(c), 1) : 0;
    return Or(rc, StartOrResume(c, 1, 1));
  }
  static int Ch0StartEventDual(void* c) {
    int rc = FlowTypeOf(c, S1(c)) != 3 ? O(c)->StreamModeSet(S1(c), 1) : 0;
    return Or(rc, StartOrResume(c, 1, 1));
  }
  static int Ch0StopEvent(void* c) { return StopOfCur(c); }
  static int Ch1StopEvent(void* c) { return StopOfCur(c); }
  static int Ch0StopEventDual(void* c) {
    int rc = StopOfCur(c);
    // The other slot is restarted only after the current one has been stopped or parked. The table
    // also uses this action when slot 0 leaves raw while slot 1 streams.
    return Or(rc, OtherRestart(c, S1(c)));
  }
  static int Ch1StopEventDual(void* c) {
    int rc = StopOfCur(c);
    return Or(rc, OtherRestart(c, S0(c)));
  }
  static int Ch1RawStartInCh0Event(void* c) {
    // Unlike the dual start, this sends mode 1 without looking at the other slot's flow type.
    int rc = O(c)->StreamModeSet(S0(c), 1);
    return Or(rc, RawStart(c));
  }
  static int Ch0RawStartInCh1Event(void* c) {
    int rc = O(c)->StreamModeSet(S1(c), 1);
    return Or(rc, RawStart(c));
  }
  static int Ch0Standby2RawEvent(void* c) { return ClearStandby(c); }
  static int Ch1Standby2RawEvent(void* c) { return ClearStandby(c); }
  static int Ch1RawStartInS0Event(void* c) {
    u64 ch = Cur(c);
    int rc = O(c)->StreamRawConfigurationApply(ch);
    // The 5 goes to StreamModeSet here, whereas RawStart gives it to StreamFlowStart.
    return Or(rc, O(c)->StreamModeSet(ch, 5));
  }
  static int Ch0RawStartInS1Event(void* c) { return Ch1RawStartInS0Event(c); }
  static int Ch0RawStartInS0R1Event(void* c) {
    // The streaming neighbour gets mode 1 as for any raw start beside it, while the parked slot
    // itself only loses its flag.
    int rc = O(c)->StreamModeSet(S1(c), 1);
    return Or(rc, ClearStandby(c));
  }
  static int Ch1RawStartInS1R0Event(void* c) {
    int rc = O(c)->StreamModeSet(S0(c), 1);
    return Or(rc, ClearStandby(c));
  }
  // The acknowledgement is the whole action: the table returns to the same state, and no mode or
  // flow changes here.
  static int Ch0ContextSwitchEvent(void* c) { return O(c)->StreamContextSwitchAck(S0(c), true); }
  static int Ch1ContextSwitchEvent(void* c) { return O(c)->StreamContextSwitchAck(S1(c), true); }
};

// A context switch the machine did not take (not handled in this state, or
// its action failed) is acknowledged as rejected.
void Ch0ContextSwitchRejected(void* context, int result) {
  // Nothing is sent on kFSMDone, because the action has then already acknowledged with true. In
  // DSC_S0_RAW, for instance, the table has no context switch entry, so the rejection comes from
  // here. The channel is the one recorded for the switch, not a slot's.
  if (result != kFSMDone) O(context)->StreamContextSwitchAck(O(context)->StreamChannelGet(CDSCStreamOps::kContextSwitch), false);
}
void Ch1ContextSwitchRejected(void* context, int result) {
  if (result != kFSMDone) O(context)->StreamContextSwitchAck(O(context)->StreamChannelGet(CDSCStreamOps::kContextSwitch), false);
}

// A channel parked in standby still has its flow running: it resumes in
// the DMA start's mode instead of being started again.
int DSCDirectStart(CDSCStreamOps* ops) {
  // This path runs outside the table, so no state is tracked and standbyFlag alone tells a parked
  // channel from a stopped one. A null record falls through to the DMA start.
  sDSCChannelInfo* r = R(ops, Cur(ops));
  if (r != nullptr && r->standbyFlag) {
    r->standbyFlag = 0;
    return ops->StreamModeSet(Cur(ops), 1);
  }
  return DSCActions::Ch0StartEventDMA(ops);
}
// Shares StopOfCur with the table, so stopToStandbyFlag can park the channel here too, and the
// next DSCDirectStart then resumes it.
int DSCDirectStop(CDSCStreamOps* ops) { return DSCActions::Ch0StopEvent(ops); }

using A = DSCActions;

#define S(id) FSMState(id, #id, nullptr)
// The action's name serves as both text and function: T(DSC_EV_S0_START, DSC_S0_STREAM,
// Ch0StartEvent) yields the string "Ch0StartEvent" and the pointer DSCActions::Ch0StartEvent, so
// the two cannot drift apart.
#define T(event, dest, action) FSMTransition(event, #action, dest, #dest, A::action)
// Position carries meaning: each transition belongs to the nearest state entry above it, so moving
// a line changes its source state. DSC_BOTH_STREAM does not remember a DMA start: from
// DSC_S1_STREAM_DMA, starting and then stopping slot 0 ends in DSC_S1_STREAM.
const sCFSMElem fsmDSC[] = {
    FSMHeader("fsmDSC"),
    S(DSC_IDLE),
    T(DSC_EV_S0_START, DSC_S0_STREAM, Ch0StartEvent),
    T(DSC_EV_S1_START, DSC_S1_STREAM, Ch1StartEvent),
    T(DSC_EV_S0_START_DMA, DSC_S0_STREAM_DMA, Ch0StartEventDMA),
    T(DSC_EV_S1_START_DMA, DSC_S1_STREAM_DMA, Ch1StartEventDMA),
    T(DSC_EV_S0_RAW_ON, DSC_S0_RAW, Ch0RawStartEvent),
    T(DSC_EV_S1_RAW_ON, DSC_S1_RAW, Ch1RawStartEvent),
    S(DSC_S0_RAW),
    T(DSC_EV_S0_STOP, DSC_IDLE, Ch0StopEvent),
    T(DSC_EV_S0_RAW_OFF, DSC_IDLE, Ch0StopEvent),
    T(DSC_EV_S1_START, DSC_S0_RAW_S1_STREAM, Ch1StartEventInRawCh0Event),
    T(DSC_EV_S1_RAW_ON, DSC_BOTH_RAW, Ch1RawStartEvent),
    S(DSC_S1_RAW),
    T(DSC_EV_S1_STOP, DSC_IDLE, Ch1StopEvent),
    T(DSC_EV_S1_RAW_OFF, DSC_IDLE, Ch1StopEvent),
    T(DSC_EV_S0_START, DSC_S0_STREAM_S1_RAW, Ch0StartEventInRawCh1Event),
    T(DSC_EV_S0_RAW_ON, DSC_BOTH_RAW, Ch0RawStartEvent),
    S(DSC_S0_STREAM),
    T(DSC_EV_S0_STOP, DSC_IDLE, Ch0StopEvent),
    T(DSC_EV_S0_STANDBY, DSC_S0_STANDBY, Ch0StopEvent),
    T(DSC_EV_S1_START, DSC_BOTH_STREAM, Ch1StartEventDual),
    T(DSC_EV_S1_START_DMA, DSC_BOTH_STREAM, Ch1StartEventDual),
    T(DSC_EV_S0_CONTEXT_SWITCH, DSC_S0_STREAM, Ch0ContextSwitchEvent),
    T(DSC_EV_S1_RAW_ON, DSC_S0_STREAM_S1_RAW, Ch1RawStartInCh0Event),
    S(DSC_S1_STREAM),
    T(DSC_EV_S1_STOP, DSC_IDLE, Ch1StopEvent),
    T(DSC_EV_S1_STANDBY, DSC_S1_STANDBY, Ch1StopEvent),
    T(DSC_EV_S0_START, DSC_BOTH_STREAM, Ch0StartEventDual),
    T(DSC_EV_S0_START_DMA, DSC_BOTH_STREAM, Ch0StartEventDual),
    T(DSC_EV_S1_CONTEXT_SWITCH, DSC_S1_STREAM, Ch1ContextSwitchEvent),
    T(DSC_EV_S0_RAW_ON, DSC_S0_RAW_S1_STREAM, Ch0RawStartInCh1Event),
    S(DSC_S0_STREAM_DMA),
    T(DSC_EV_S0_STOP, DSC_IDLE, Ch0StopEvent),
    T(DSC_EV_S0_STANDBY, DSC_S0_STANDBY, Ch0StopEvent),
    T(DSC_EV_S1_START, DSC_BOTH_STREAM, Ch1StartEventDual),
    T(DSC_EV_S1_START_DMA, DSC_BOTH_STREAM, Ch1StartEventDual),
    T(DSC_EV_S0_CONTEXT_SWITCH, DSC_S0_STREAM_DMA, Ch0ContextSwitchEvent),
    T(DSC_EV_S1_RAW_ON, DSC_S0_STREAM_S1_RAW, Ch1RawStartInCh0Event),
    S(DSC_S1_STREAM_DMA),
    T(DSC_EV_S1_STOP, DSC_IDLE, Ch1StopEvent),
    T(DSC_EV_S1_STANDBY, DSC_S1_STANDBY, Ch1StopEvent),
    T(DSC_EV_S0_START, DSC_BOTH_STREAM, Ch0StartEventDual),
    T(DSC_EV_S0_START_DMA, DSC_BOTH_STREAM, Ch0StartEventDual),
    T(DSC_EV_S1_CONTEXT_SWITCH, DSC_S1_STREAM_DMA, Ch1ContextSwitchEvent),
    T(DSC_EV_S0_RAW_ON, DSC_S0_RAW_S1_STREAM, Ch0RawStartInCh1Event),
    S(DSC_S0_STANDBY),
    T(DSC_EV_S0_STOP, DSC_IDLE, Ch0StopEvent),
    T(DSC_EV_S0_START, DSC_S0_STREAM, Ch0StartEvent),
    T(DSC_EV_S1_START, DSC_S0_STANDBY_S1_STREAM, Ch1StartEvent),
    T(DSC_EV_S0_RAW_ON, DSC_S0_RAW, Ch0Standby2RawEvent),
    T(DSC_EV_S1_RAW_ON, DSC_S0_STANDBY_S1_RAW, Ch1RawStartInS0Event),
    S(DSC_S1_STANDBY),
    T(DSC_EV_S1_STOP, DSC_IDLE, Ch1StopEvent),
    T(DSC_EV_S1_START, DSC_S1_STREAM, Ch1StartEvent),
    T(DSC_EV_S0_START, DSC_S0_STREAM_S1_STANDBY, Ch0StartEvent),
    T(DSC_EV_S1_RAW_ON, DSC_S1_RAW, Ch1Standby2RawEvent),
    T(DSC_EV_S0_RAW_ON, DSC_S0_RAW_S1_STANDBY, Ch0RawStartInS1Event),
    S(DSC_BOTH_STREAM),
    T(DSC_EV_S0_STOP, DSC_S1_STREAM, Ch0StopEventDual),
    T(DSC_EV_S1_STOP, DSC_S0_STREAM, Ch1StopEventDual),
    T(DSC_EV_S0_CONTEXT_SWITCH, DSC_BOTH_STREAM, Ch0ContextSwitchEvent),
    T(DSC_EV_S1_CONTEXT_SWITCH, DSC_BOTH_STREAM, Ch1ContextSwitchEvent),
    T(DSC_EV_S0_STANDBY, DSC_S0_STANDBY_S1_STREAM, Ch0StopEventDual),
    T(DSC_EV_S1_STANDBY, DSC_S0_STREAM_S1_STANDBY, Ch1StopEventDual),
    S(DSC_S0_STANDBY_S1_STREAM),
    T(DSC_EV_S0_STOP, DSC_S1_STREAM, Ch0StopEvent),
    T(DSC_EV_S0_START, DSC_BOTH_STREAM, Ch0StartEventDual),
    T(DSC_EV_S0_RAW_ON, DSC_S0_RAW_S1_STREAM, Ch0RawStartInS0R1Event),
    T(DSC_EV_S1_STANDBY, DSC_BOTH_STANDBY, Ch1StopEvent),
    T(DSC_EV_S1_STOP, DSC_S1_STREAM, Ch1StopEvent),
    S(DSC_S0_STREAM_S1_STANDBY),
    T(DSC_EV_S1_STOP, DSC_S0_STREAM, Ch1StopEvent),
    T(DSC_EV_S1_START, DSC_BOTH_STREAM, Ch1StartEventDual),
    T(DSC_EV_S1_RAW_ON, DSC_S0_STREAM_S1_RAW, Ch1RawStartInS1R0Event),
    T(DSC_EV_S0_STANDBY, DSC_BOTH_STANDBY, Ch0StopEvent),
    T(DSC_EV_S0_STOP, DSC_S0_STANDBY, Ch0StopEvent),
    S(DSC_BOTH_STANDBY),
    T(DSC_EV_S0_STOP, DSC_S0_STANDBY, Ch0StopEvent),
    T(DSC_EV_S1_STOP, DSC_S1_STREAM, Ch1StopEvent),
    T(DSC_EV_S0_START, DSC_S0_STREAM_S1_STANDBY, Ch0StartEvent),
    T(DSC_EV_S1_START, DSC_S0_STANDBY_S1_STREAM, Ch1StartEvent),
    T(DSC_EV_S0_RAW_ON, DSC_S0_RAW_S1_STANDBY, Ch0Standby2RawEvent),
    T(DSC_EV_S1_RAW_ON, DSC_S0_STANDBY_S1_RAW, Ch1Standby2RawEvent),
    S(DSC_S0_RAW_S1_STREAM),
    T(DSC_EV_S0_STOP, DSC_S1_STREAM, Ch0StopEventDual),
    T(DSC_EV_S0_RAW_OFF, DSC_S1_STREAM, Ch0StopEventDual),
    T(DSC_EV_S1_STOP, DSC_S0_RAW, Ch1StopEvent),
    T(DSC_EV_S1_STANDBY, DSC_S0_RAW_S1_STANDBY, Ch1StopEvent),
    S(DSC_S0_STREAM_S1_RAW),
    T(DSC_EV_S1_STOP, DSC_S0_STREAM, Ch1StopEventDual),
    T(DSC_EV_S1_RAW_OFF, DSC_S0_STREAM, Ch1StopEventDual),
    T(DSC_EV_S0_STOP, DSC_S1_RAW, Ch0StopEvent),
    T(DSC_EV_S0_STANDBY, DSC_S0_STANDBY_S1_RAW, Ch0StopEvent),
    S(DSC_S0_RAW_S1_STANDBY),
    T(DSC_EV_S0_STOP, DSC_S1_STANDBY, Ch0StopEvent),
    T(DSC_EV_S0_RAW_OFF, DSC_S1_STANDBY, Ch0StopEvent),
    T(DSC_EV_S1_START, DSC_S0_RAW_S1_STREAM, Ch1StartEventInRawCh0Event),
    T(DSC_EV_S1_STOP, DSC_S0_RAW, Ch1StopEvent),
    T(DSC_EV_S1_RAW_ON, DSC_BOTH_RAW, Ch1RawStartEvent),
    S(DSC_S0_STANDBY_S1_RAW),
    T(DSC_EV_S1_STOP, DSC_S0_STANDBY, Ch1StopEvent),
    T(DSC_EV_S1_RAW_OFF, DSC_S0_STANDBY, Ch1StopEvent),
    T(DSC_EV_S0_START, DSC_S0_STREAM_S1_RAW, Ch0StartEventInRawCh1Event),
    T(DSC_EV_S0_STOP, DSC_S1_RAW, Ch0StopEvent),
    T(DSC_EV_S0_RAW_ON, DSC_BOTH_RAW, Ch0RawStartEvent),
    S(DSC_BOTH_RAW),
    T(DSC_EV_S0_STOP, DSC_S1_RAW, Ch0StopEvent),
    T(DSC_EV_S0_RAW_OFF, DSC_S1_RAW, Ch0StopEvent),
    T(DSC_EV_S1_STOP, DSC_S0_RAW, Ch1StopEvent),
    T(DSC_EV_S1_RAW_OFF, DSC_S0_RAW, Ch1StopEvent),
    FSMEnd(),
};
#undef T
#undef S

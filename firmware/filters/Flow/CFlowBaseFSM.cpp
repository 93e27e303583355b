// The channel state machine of the frame flows.
#include "filters/Flow/CFlowBase.h"

namespace {

// A state row opens a group: the T rows after it, up to the next state row, are the ways out of
// that state, so moving a row changes its meaning.
constexpr sCFSMElem S(eFlowChState id) { return FSMState((uint32_t)id, nullptr, nullptr); }
constexpr sCFSMElem T(eFlowChEvent event, eFlowChState destination) {
  return FSMTransition((uint32_t)event, nullptr, (uint32_t)destination, nullptr, nullptr);
}

// Any event not listed under a state leaves the state unchanged.
constexpr sCFSMElem kTable[] = {
    FSMHeader("FlowChannel"),
    S(FLOW_CH_STOPPED),
    T(FLOW_CH_EV_STARTED, FLOW_CH_IDLE),
    S(FLOW_CH_IDLE),
    T(FLOW_CH_EV_SET_UP, FLOW_CH_SET_UP),
    T(FLOW_CH_EV_STOPPED, FLOW_CH_STOPPED),
    S(FLOW_CH_SET_UP),
    T(FLOW_CH_EV_START, FLOW_CH_RUNNING),
    T(FLOW_CH_EV_EXIT, FLOW_CH_IDLE),
    T(FLOW_CH_EV_STOP_DONE, FLOW_CH_SET_UP),
    S(FLOW_CH_RUNNING),
    T(FLOW_CH_EV_STOP_PENDING, FLOW_CH_DRAINING),
    T(FLOW_CH_EV_STOP_DONE, FLOW_CH_SET_UP),
    S(FLOW_CH_DRAINING),
    T(FLOW_CH_EV_DRAINED, FLOW_CH_SET_UP),
    T(FLOW_CH_EV_STOP_TIMEOUT, FLOW_CH_SET_UP),
    FSMEnd(),
};

}  // namespace

sCFSMElem const* FlowChannelFsmTable() { return kTable; }

// Gives null while there is no CFSM instance. The new machine begins in FLOW_CH_STOPPED, which
// lists only FLOW_CH_EV_STARTED, so a set-up event posted before that one has no effect.
void* FlowChannelFsmCreate(u32 channel, void* context) {
  if (CFSM::instance == nullptr) return nullptr;
  // The name keeps two decimal digits: channel 3 gives "FSMCh03", and 123 would give "FSMCh23".
  char name[16] = {'F', 'S', 'M', 'C', 'h', (char)('0' + (channel / 10) % 10), (char)('0' + channel % 10), 0};
  return CFSM::instance->Create(kTable, name, context, (int)FLOW_CH_STOPPED, kFlowBaseChannelQueueDepth, 0, 10);
}

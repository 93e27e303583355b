// The two-channel stream state machine fsmDSC: start, stop, standby, raw
// reprocessing and context-switch requests of the two pipelines that can
// stream at once. Slot 0 serves channels 0 and 3, slot 1 channels 1 and 2.
// The actions reach the pipelines only through CDSCStreamOps, so that the
// table can be exercised on its own.
#pragma once

#include "common/controller/target/CDSControllerBase.h"
#include "lumo/CFSM.h"

enum eDSCEvent : u32 {
  DSC_EV_S0_START = 0,
  DSC_EV_S0_STOP = 1,
  DSC_EV_S0_STANDBY = 2,
  DSC_EV_S1_START = 3,
  DSC_EV_S1_STOP = 4,
  DSC_EV_S1_STANDBY = 5,
  DSC_EV_S0_RAW_ON = 6,
  DSC_EV_S0_RAW_OFF = 7,
  DSC_EV_S1_RAW_ON = 8,
  DSC_EV_S1_RAW_OFF = 9,
  DSC_EV_S0_START_DMA = 10,
  DSC_EV_S1_START_DMA = 11,
  DSC_EV_S0_CONTEXT_SWITCH = 12,
  DSC_EV_S1_CONTEXT_SWITCH = 13,
  DSC_EV_COUNT = 14,
};

enum eDSCState : u32 {
  DSC_IDLE = 0,
  DSC_S0_STREAM = 1,
  DSC_S1_STREAM = 2,
  DSC_S0_STREAM_DMA = 3,
  DSC_S1_STREAM_DMA = 4,
  DSC_S0_STANDBY = 5,
  DSC_S1_STANDBY = 6,
  DSC_S0_STANDBY_S1_STREAM = 7,
  DSC_S0_STREAM_S1_STANDBY = 8,
  DSC_BOTH_STANDBY = 9,
  DSC_BOTH_STREAM = 10,
  DSC_S0_RAW = 11,
  DSC_S1_RAW = 12,
  DSC_S0_RAW_S1_STREAM = 13,
  DSC_S0_STREAM_S1_RAW = 14,
  DSC_S0_RAW_S1_STANDBY = 15,
  DSC_S0_STANDBY_S1_RAW = 16,
  DSC_BOTH_RAW = 17,
  DSC_STATE_COUNT = 18,
};

// The slot of a channel: 0 for channels 0 and 3, 1 for channels 1 and 2.
inline u32 DSCSlotOf(u64 channel) { return channel == 1 || channel == 2 ? 1 : 0; }
// Event ids by slot: base id plus 1 for the standby stop and the raw "off".
inline u32 DSCStartEvent(u64 channel, bool dma) {
  return dma ? (DSCSlotOf(channel) ? DSC_EV_S1_START_DMA : DSC_EV_S0_START_DMA)
             : (DSCSlotOf(channel) ? DSC_EV_S1_START : DSC_EV_S0_START);
}
inline u32 DSCStopEvent(u64 channel, bool standby) {
  return (DSCSlotOf(channel) ? DSC_EV_S1_STOP : DSC_EV_S0_STOP) + (standby ? 1 : 0);
}
inline u32 DSCRawEvent(u64 channel, bool on) {
  return (DSCSlotOf(channel) ? DSC_EV_S1_RAW_ON : DSC_EV_S0_RAW_ON) + (on ? 0 : 1);
}

// What the machine's actions do to the pipelines; the generation controller
// implements it, a test can record it.
class CDSCStreamOps {
 public:
  // The context-switch channel is the one whose notification is in progress.
  enum eWho : u32 { kCurrent = 0, kSlot0 = 1, kSlot1 = 2, kContextSwitch = 3 };
  virtual u64 StreamChannelGet(eWho who) = 0;
  virtual sDSCChannelInfo* StreamRecordGet(u64 channel) = 0;
  virtual bool StreamMultiCamSession() = 0;
  // The controller's per-start configuration, raw configuration.
  virtual int StreamConfigurationApply(u64 channel) = 0;
  virtual int StreamRawConfigurationApply(u64 channel) = 0;
  // The image flow's channel start in a streaming mode, its stop and its
  // post-stop hook.
  virtual int StreamFlowStart(u64 channel, u32 mode) = 0;
  virtual int StreamFlowStop(u64 channel) = 0;
  virtual int StreamFlowPostStop(u64 channel) = 0;
  // Image capture's streaming mode, waited for.
  virtual int StreamModeSet(u64 channel, u32 mode) = 0;
  // The temporal filter and motion history stops and the local raw output
  // disable that end every stop.
  virtual int StreamStopExtras(u64 channel) = 0;
  // Image capture's acknowledgement of a sensor context switch.
  virtual int StreamContextSwitchAck(u64 channel, bool accepted) = 0;

 protected:
  ~CDSCStreamOps() = default;
};

// The table (header, 18 states, their transitions, end).
extern const sCFSMElem fsmDSC[];

// Done callbacks of the context-switch events (context: CDSCStreamOps*).
void Ch0ContextSwitchRejected(void* context, int result);
void Ch1ContextSwitchRejected(void* context, int result);

// The start and stop of the current channel outside the machine, as the
// DMA start and the slot-0 stop actions do them (independent starts).
int DSCDirectStart(CDSCStreamOps* ops);
int DSCDirectStop(CDSCStreamOps* ops);

// Channel bookkeeping shared by the frame flows: the per-channel state
// machine, the job id that tags one engine job from submission to
// completion, and the depth of the acknowledgement pipe that the engine's
// completion callback posts into.
#pragma once

#include "common/imageflow/ImageFlowPipeTable.h"
#include "lumo/CFSM.h"
#include "lumo/lumoTypes.h"

// Where a channel of a flow is. The table has no actions: it only records the
// state, which job preparation and completion handling read.
enum eFlowChState : u32 {
  FLOW_CH_STOPPED = 0,   // the flow task is not running
  FLOW_CH_IDLE = 1,      // task running, channel not set up
  FLOW_CH_SET_UP = 2,    // engine client, interrupt and DMA managers taken
  FLOW_CH_RUNNING = 3,   // frames are turned into jobs
  FLOW_CH_DRAINING = 4,  // stop requested while jobs were pending
};

enum eFlowChEvent : u32 {
  FLOW_CH_EV_STARTED = 0,
  FLOW_CH_EV_STOPPED = 1,
  FLOW_CH_EV_SET_UP = 2,
  FLOW_CH_EV_START = 3,
  FLOW_CH_EV_STOP_PENDING = 4,
  FLOW_CH_EV_STOP_DONE = 5,
  FLOW_CH_EV_EXIT = 6,
  FLOW_CH_EV_DRAINED = 7,
  FLOW_CH_EV_STOP_TIMEOUT = 8,
};

// The transition table of every channel machine.
sCFSMElem const* FlowChannelFsmTable();

// Creates the machine "FSMCh" + two-digit channel (state FLOW_CH_STOPPED,
// event queue of 8, debug level 10) on the state-machine manager; null when
// there is no manager or it refuses.
void* FlowChannelFsmCreate(u32 channel, void* context);

enum : u32 {
  // Queued frames, pipeline-information records and jobs a channel keeps.
  kFlowBaseChannelQueueDepth = 8,
  // Jobs of one channel that can wait for their completion at once: each
  // holds a pipeline-information record, of which a channel has at most
  // kFlowBaseChannelQueueDepth. Every one of them may complete before the
  // flow task runs, so the acknowledgement pipe holds all of them.
  kFlowBaseJobsInFlightMax = kFlowBaseChannelQueueDepth,
};
static_assert((u32)kImageFlowAckPipeDepth >= (u32)kFlowBaseJobsInFlightMax,
              "the acknowledgement pipe holds every job in flight");

// Job id: bits 28-31 flow id, 24-27 channel, 8-23 frame sequence number
// (low 16 bits), 4-7 pass index, 0-3 step index.
constexpr u32 FlowJobId(u32 flow, u32 channel, u32 sequence, u32 pass, u32 step) {
  return (flow & 0xFu) << 28 | (channel & 0xFu) << 24 | (sequence & 0xFFFFu) << 8 | (pass & 0xFu) << 4 | (step & 0xFu);
}
constexpr u32 FlowJobIdFlow(u32 id) { return id >> 28; }
constexpr u32 FlowJobIdChannel(u32 id) { return (id >> 24) & 0xFu; }
constexpr u32 FlowJobIdSequence(u32 id) { return (id >> 8) & 0xFFFFu; }
constexpr u32 FlowJobIdPass(u32 id) { return (id >> 4) & 0xFu; }
constexpr u32 FlowJobIdStep(u32 id) { return id & 0xFu; }

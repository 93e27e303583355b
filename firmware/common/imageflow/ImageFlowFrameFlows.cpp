#include "common/imageflow/ImageFlowFrameFlows.h"

#include "filters/Flow/CVideoFlowVuno.h"

CMultiFilter* ImageFlowFrameFlowCreate(char const* name, CObject* parent, int priority, unsigned long channels) {
  return new CVideoFlowVuno(name, parent, priority, channels, channels);
}

void ImageFlowFrameFlowDelete(CMultiFilter* flow) { delete static_cast<CVideoFlowVuno*>(flow); }

unsigned ImageFlowFrameFlowChannelEnd(CMultiFilter* flow, unsigned long channel) {
  if (flow == nullptr) return FLOW_CH_IDLE;
  auto* f = static_cast<CVideoFlowVuno*>(flow);
  u32 const state = f->ChannelStateGet(channel);
  if (state == FLOW_CH_RUNNING || state == FLOW_CH_DRAINING) f->StopFlow(channel);
  if (state == FLOW_CH_SET_UP || state == FLOW_CH_RUNNING || state == FLOW_CH_DRAINING) f->ExitFlow(channel);
  return state;
}

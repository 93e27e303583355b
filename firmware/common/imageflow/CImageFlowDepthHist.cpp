// The channel's depth-histogram processor, for the host command controller.
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/DHP/CDepthHistProc.h"

CDepthHistProc* CImageFlow::DepthHistProcGet(unsigned long channel) const {
  sImageFlowChannelDescr const* d = ChannelDescrGet(channel);
  return d != nullptr ? d->hDepthHist : nullptr;
}

bool CImageFlow::DepthHistProcAttach(unsigned long channel, CDepthHistProc* filter) {
  if (ChannelDescrGet(channel) == nullptr) return false;
  chDescr[channel].hDepthHist = filter;
  return true;
}

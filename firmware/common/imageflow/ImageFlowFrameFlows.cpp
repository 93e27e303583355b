#include "common/imageflow/ImageFlowFrameFlows.h"

#include "filters/Flow/CVideoFlowVuno.h"

CMultiFilter* ImageFlowFrameFlowCreate(char const* name, CObject* parent, int priority, unsigned long channels) {
  return new CVideoFlowVuno(name, parent, priority, channels, channels);
}

void ImageFlowFrameFlowDelete(CMultiFilter* flow) { delete static_cast<CVideoFlowVuno*>(flow); }

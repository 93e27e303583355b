// Operations the configuration and information commands call whose owners
// have not joined yet: each answers failure and does nothing else.
#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"

int CDSControllerBase::PipelineFrequencyRequest(sDSCChannelInfo*) { return -1; }


// Operations the configuration and information commands call whose owners
// have not joined yet: each answers failure and does nothing else.
#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"

int CDSControllerBase::PipelineFrequencyRequest(sDSCChannelInfo*) { return -1; }

int CAlgoControl::SetMetaDataRequired(unsigned long, u32, bool, u32) { return -1; }
int CAlgoControl::GDEEnable(unsigned long, bool, bool) { return -1; }
int CAlgoControl::LTMMetaDataConfig(unsigned long, bool) { return -1; }
int CAlgoControl::VisionResCropSet(unsigned long, sBTRect const&, u32) { return -1; }
int CAlgoControl::VisionResSizeSet(unsigned long, u16, u16, u32) { return -1; }
int CAlgoControl::KeyPointConfigSet(unsigned long, u16, u16, u16, u16) { return -1; }
int CAlgoControl::KeyPointEnableSet(unsigned long, bool) { return -1; }
int CAlgoControl::KeyPointConfigGet(unsigned long, u16*, u16*, u16*, u16*) { return -1; }
int CAlgoControl::KeyPointEnableGet(unsigned long, u8*) { return -1; }

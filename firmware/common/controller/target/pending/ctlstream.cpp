// Operations of the controller that the channel start and stop call and
// that are not built yet: each answers failure.
#include "common/controller/target/CDSControllerBase.h"

int CDSControllerBase::ControlLoopInit(unsigned long, int) { return -1; }
int CDSControllerBase::ChannelConfigurationApply(sDSCChannelInfo*) { return -1; }
int CDSControllerBase::RawReprocessConfigurationApply(sDSCChannelInfo*) { return -1; }
int CDSControllerBase::DetermineFlowType(sDSCChannelInfo*) { return -1; }
int CDSControllerBase::AEEnable(unsigned long, bool) { return -1; }
int CDSControllerBase::AWBEnable(unsigned long, bool) { return -1; }
int CDSControllerBase::DefaultSetupAE(unsigned long) { return -1; }
int CDSControllerBase::DefaultSetupAF(unsigned long) { return -1; }
int CDSControllerBase::DefaultSetupAWB(unsigned long) { return -1; }
int CDSControllerBase::DefaultSetupLSC(unsigned long) { return -1; }
int CDSControllerBase::DefaultSetupToneCurve(unsigned long) { return -1; }

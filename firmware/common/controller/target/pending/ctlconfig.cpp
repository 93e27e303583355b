// Operations of the controller that other parts of it build; until they
// land they answer failure.
#include "common/controller/target/CDSControllerBase.h"

int CDSControllerBase::OutputConfigSet(sDSCChannelInfo*) { return -1; }
int CDSControllerBase::CropRegionSet(sDSCChannelInfo*) { return -1; }
int CDSControllerBase::StaticDPCSetup(sDSCChannelInfo*) { return -1; }
int CDSControllerBase::DetermineFlowType(sDSCChannelInfo*) { return -1; }
int CDSControllerBase::RawReprocessEnable(unsigned long, bool) { return -1; }
int CDSControllerBase::RawReprocessConfigurationUpdate(sDSCChannelInfo*, CBuffer*, bool) { return -1; }

// Operations of the generation controller that the channel start and stop
// call and that are not built yet: each answers failure.
#include "controller/target/Vico/CDSControllerVico.h"

int CDSControllerVico::SecondaryStatPipeConfig(sDSCChannelInfo*) { return -1; }
int CDSControllerVico::SecondaryStatPipeSetup(sDSCChannelInfo*) { return -1; }
int CDSControllerVico::ApplyZoomFactor(unsigned long, u16 const*, bool, bool, u16 const*, bool) { return -1; }
int CDSControllerVico::MasterChannelReset(unsigned long) { return -1; }
int CDSControllerVico::FEStatPipeInit(unsigned long, int, CObject*) { return -1; }

// Operations of the generation controller that the channel start and stop
// call and that are not built yet: each answers failure.
#include "controller/target/Vico/CDSControllerVico.h"

int CDSControllerVico::MasterChannelReset(unsigned long) { return -1; }

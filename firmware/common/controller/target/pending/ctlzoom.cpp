// Operations of neighbouring parts of the controller that the zoom calls,
// not built on this branch: each refuses.
#include "common/controller/target/CDSControllerBase.h"

int CDSControllerBase::ComputeMaxZoomFactor(unsigned long, sMaxZoomFactor*) { return -1; }

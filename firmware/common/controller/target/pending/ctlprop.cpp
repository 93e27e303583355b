// Operations of the camera controller that the property routing calls and
// whose owners are not built yet: they answer failure.
#include "common/controller/target/CDSControllerBase.h"

int CDSControllerBase::LTMRGBToneCurveEnable(unsigned long, bool) { return -1; }

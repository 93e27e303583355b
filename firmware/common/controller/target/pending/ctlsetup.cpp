// Operations of the controller that channel set-up and reset call and that
// are built elsewhere; until then they answer failure.
#include "common/controller/target/CDSControllerBase.h"

int CDSControllerBase::Set1xZoomFactor(unsigned long) { return -1; }
int CDSControllerBase::ProcessBackEndInit() { return -1; }
int CDSControllerBase::ProcessBackEndDeInit() { return -1; }

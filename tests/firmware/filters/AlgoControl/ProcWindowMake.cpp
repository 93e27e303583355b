// The processing-window service for the set-up tests (its rectangle type
// cannot share a translation unit with the block drivers').
#include "service/CProcWindowService.h"

void MakeProcWindowService() { new CProcWindowService("ProcWindow", nullptr, 4, 8); }

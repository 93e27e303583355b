#include "filters/AE/CAENorrow.h"

CAENorrow::CAENorrow(char const* name, CObject* parent, int priority, u32 uc)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, kOutputs, kPools), useCase(uc) {
  Spawn(2048, 0, nullptr, false);
}
CAENorrow::~CAENorrow() {}

CAENorrowIR::CAENorrowIR(char const* name, CObject* parent, int priority, unsigned long, u32 uc)
    : CAENorrow(name, parent, priority, uc) {}
CAENorrowIR::~CAENorrowIR() {}

int CAENorrow::PropertyWrite(unsigned long, u32, u32, int) { return -1; }
int CAENorrow::GAZNStart(unsigned long, u32, u32, u32, u32) { return -1; }
int CAENorrow::GAZNStop(unsigned long) { return -1; }

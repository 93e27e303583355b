#include "filters/AWB/CAWBNorrow.h"

CAWBNorrow::CAWBNorrow(char const* name, CObject* parent, int priority, u32 uc)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, kOutputs, kPools), useCase(uc) {
  Spawn(2048, 0, nullptr, false);
}
CAWBNorrow::~CAWBNorrow() {}

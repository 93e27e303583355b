#include "filters/PDAF/CPDAF.h"

CPDAF::CPDAF(char const* name, CObject* parent, int priority, u32)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, kOutputs, kPools) {
  Spawn(2048, 0, nullptr, false);
}
CPDAF::~CPDAF() {}
int CPDAF::rpcSetupChanged() { return -1; }

int CPDAF::setDebug(unsigned long, u32, bool) { return -1; }
int CPDAF::control(unsigned long, u32, void const*) { return -1; }
int CPDAF::focusHint(unsigned long) { return -1; }
int CPDAF::PropertyWrite(unsigned long, u32, u32, int) { return -1; }

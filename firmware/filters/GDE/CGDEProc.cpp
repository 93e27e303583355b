#include "filters/GDE/CGDEProc.h"

CGDEProc::CGDEProc(char const* name, CObject* parent, int priority, u32)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, kOutputs, kPools) {
  Spawn(2048, 0, nullptr, false);
}
CGDEProc::~CGDEProc() {}

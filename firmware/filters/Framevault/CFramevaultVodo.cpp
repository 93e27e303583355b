#include "filters/Framevault/CFramevaultVodo.h"

CFramevault::CFramevault(char const* name, CObject* parent, int priority)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, kOutputs, kPools) {
  Spawn(2048, 0, nullptr, false);
}
CFramevault::~CFramevault() {}
int CFramevault::Reset(unsigned long) { return -1; }
int CFramevault::FlushCapturedFrames(unsigned long) { return -1; }
int CFramevault::FlushMasterSlaveSyncFrames(unsigned long) { return -1; }
int CFramevault::CmdReleaseInternalBuffers(unsigned long) { return -1; }
int CFramevault::RegisterBankOpModeSet(unsigned long, u32) { return -1; }

CFramevaultVodo::CFramevaultVodo(char const* name, CObject* parent, int priority, u32, u32)
    : CFramevault(name, parent, priority) {}
CFramevaultVodo::~CFramevaultVodo() {}

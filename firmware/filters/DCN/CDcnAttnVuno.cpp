#include "filters/DCN/CDcnAttnVuno.h"

CDcnAttnVuno::CDcnAttnVuno(char const* name, CObject* parent, u32, int priority, u32 value, u32 channels)
    : CDcnProc(name, parent, priority, value, channels, 4, 2, 1) {
  Spawn(2048, 0, nullptr, false);
}

int CDcnAttnVuno::PropertyWrite(unsigned long, u32, u32) { return -1; }
int CDcnAttnVuno::SendCmdOnlineCustomizationSet(unsigned long, u8 const*) { return -1; }

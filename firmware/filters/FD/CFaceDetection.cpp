#include "filters/FD/CFaceDetection.h"

CVisionDetector::CVisionDetector(char const* name, CObject* parent, int priority, u32 in, u32 out, u32 pools)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, in, out, pools) {
  Spawn(2048, 0, nullptr, false);
}
CVisionDetector::~CVisionDetector() {}

CBEFDProcessorVuno::CBEFDProcessorVuno(char const* name, CObject* parent, int priority, unsigned long ch,
                                       u32 faces)
    : CFilter(name, parent, priority, 1, 3, 3), channel(u32(ch)), maxFaces(faces) {
  ConfigDefaults();
  if (channel < kChannels && inst[channel] == nullptr) inst[channel] = this;
  ++instanceCnt;
  Spawn(2048, 0, nullptr, false);
}

CFDDcnProc::CFDDcnProc(char const* name, CObject* parent, int priority)
    : CVisionDetector(name, parent, priority, 3, 2, 0) {}
int CFDDcnProc::PropertyWrite(unsigned long, u32, u32) { return -1; }
CFDDcnProcVuno::CFDDcnProcVuno(char const* name, CObject* parent, int priority, u32, u32)
    : CFDDcnProc(name, parent, priority) {}
int CFDDcnProcVuno::SendCmdOnlineCustomizationSet(unsigned long, u8 const*) { return -1; }
CDcnAttnVuno::CDcnAttnVuno(char const* name, CObject* parent, u32, int priority, u32, u32)
    : CVisionDetector(name, parent, priority, 2, 2, 0) {}
int CDcnAttnVuno::PropertyWrite(unsigned long, u32, u32) { return -1; }
int CDcnAttnVuno::SendCmdOnlineCustomizationSet(unsigned long, u8 const*) { return -1; }

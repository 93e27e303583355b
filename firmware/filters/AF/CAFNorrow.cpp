#include "filters/AF/CAFNorrow.h"

CAFBase::CAFBase(char const* name, CObject* parent, int priority)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, kOutputs, kPools) {
  Spawn(2048, 0, nullptr, false);
}
CAFBase::~CAFBase() {}
int CAFBase::BindInput(unsigned long c, unsigned long p, unsigned long i, CPipe* pipe) {
  return CMultiFilter::BindInput(c, p, i, pipe);
}
int CAFBase::BindOutput(unsigned long c, unsigned long p, unsigned long i, CPipe* pipe) {
  return CMultiFilter::BindOutput(c, p, i, pipe);
}
int CAFBase::BindBufferPool(unsigned long c, unsigned long p, unsigned long i, CBufferPool* pool) {
  return CMultiFilter::BindBufferPool(c, p, i, pool);
}
int CAFBase::ChannelStart(unsigned long c) { return CMultiFilter::ChannelStart(c); }
int CAFBase::ChannelStop(unsigned long c, int timeout) { return CMultiFilter::ChannelStop(c, timeout); }
int CAFBase::AllocateAFHistoryBuffers(unsigned long, u32, bool) { return -1; }

CAFNorrow::CAFNorrow(char const* name, CObject* parent, int priority, u32, u32) : CAFBase(name, parent, priority) {}
CAFNorrow::~CAFNorrow() {}

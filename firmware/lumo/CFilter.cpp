/*
 * Turns typed bind calls into framework commands: each packs a pin number and a pointer into two
 * 64-bit arguments, and FrameworkCmd blocks the caller until the object's own task has
 * acknowledged the command.
 */
#include "lumo/CFilter.h"

CFilter::CFilter(char const* name, CObject* parent, int priority, unsigned long inputs, unsigned long outputs,
                 unsigned long pools)
    : CIOObject(name, parent, priority, inputs, outputs, pools) {}

CFilter::~CFilter() {}

int CFilter::BindInput(unsigned long pin, CPipe* pipe) {
  return FrameworkCmd(kCIOObjectCmdBindInput, 2, pin, (uint64_t)(uintptr_t)pipe);
}

int CFilter::BindBufferPool(unsigned long pin, CBufferPool* pool) {
  return FrameworkCmd(kCIOObjectCmdBindBufferPool, 2, pin, (uint64_t)(uintptr_t)pool);
}

int CFilter::BindOutput(unsigned long pin, CPipe* pipe) {
  return FrameworkCmd(kCIOObjectCmdBindOutput, 2, pin, (uint64_t)(uintptr_t)pipe);
}

#include "lumo/lumoFwkPort.h"
#include "lumo/lumoArm.h"

int lumoIrqMask() { return ArmDisableInterrupts(); }

void lumoIrqRestore(int state) {
  if (state) ArmEnableInterrupts();
}

void lumoCacheClean(void const* address, size_t size) { WriteBackDataCacheRange(address, size); }

void lumoCacheInvalidate(void const* address, size_t size) { InvalidateDataCacheRange(address, size); }

unsigned long lumoCacheLine() {
  unsigned long line = ArmDataCacheLineLength();
  return line ? line : 64;
}

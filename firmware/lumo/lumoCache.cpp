// Data-cache maintenance by address range, for buffers shared with the host
// or with DMA engines.
#include "lumo/lumoArm.h"

namespace {

constexpr uintptr_t kLine = 64;

template <void (*LineOp)(uintptr_t)>
void RangeOp(const void* address, size_t size) {
  uintptr_t start = reinterpret_cast<uintptr_t>(address);
  uintptr_t end = start + size;
  if (size != 0) {
    for (uintptr_t line = start & ~(kLine - 1); line < end; line += kLine) LineOp(line);
  }
  ArmDataSyncBarrierInnerShareable();
  ArmInstructionSyncBarrier();
}

}  // namespace

extern "C" void WriteBackInvalidateDataCacheRange(const void* address, size_t size) {
  RangeOp<ArmCleanInvalidateDataCacheEntryByMVA>(address, size);
}

extern "C" void WriteBackDataCacheRange(const void* address, size_t size) {
  RangeOp<ArmCleanDataCacheEntryByMVA>(address, size);
}

extern "C" void InvalidateDataCacheRange(const void* address, size_t size) {
  RangeOp<ArmInvalidateDataCacheEntryByMVA>(address, size);
}

#include "common/misc/CAllocatorLinear.h"

#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHeap.h"

void* CAllocatorLinear::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void CAllocatorLinear::operator delete(void* p) noexcept { _lumoFree(p); }

CAllocatorLinear::CAllocatorLinear(u64 size, Type type)
    : type(type), id(-1), size(size), total(0), count(0), base(0), handle(0) {
  memset(offsets, 0, sizeof offsets);
  memset(destinations, 0, sizeof destinations);
}

CAllocatorLinear::~CAllocatorLinear() {
  deallocate();
  memset(offsets, 0, sizeof offsets);
  memset(destinations, 0, sizeof destinations);
  total = 0;
  count = 0;
}

int CAllocatorLinear::request(u64* destination, u64 bytes, u64 alignment) {
  if (count >= kMaxRequests || destination == nullptr) return 0;
  destinations[count] = destination;
  offsets[count] = total;
  ++count;
  u32 a = (u32)alignment;
  total += (u32)((u32)bytes + a - 1u) & (u32)-a;
  return 1;
}

int CAllocatorLinear::allocate() {
  if (type == kSharedMemory) {
    void* p = CSharedMemory::Malloc(total, 0x414C4F43u, 0, &handle, 0, "CAllocator.cpp", __LINE__);
    // A failed allocation leaves every destination as it was.
    if (p == nullptr) {
      CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "linear allocator: no shared memory for %llu bytes\n",
                     (unsigned long long)total);
      return 0;
    }
    base = (u64)(uintptr_t)p;
    id = 0;
  }
  for (u32 i = 0; i < count; ++i)
    if (destinations[i] != nullptr) *destinations[i] = base + offsets[i];
  return 1;
}

int CAllocatorLinear::deallocate() {
  if (type == kSharedMemory && base != 0) CSharedMemory::Free(reinterpret_cast<void*>(base), handle);
  base = 0;
  id = -1;
  memset(destinations, 0, sizeof destinations);
  return 1;
}

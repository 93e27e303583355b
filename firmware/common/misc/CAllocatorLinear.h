// A one-shot linear allocator: collects sized requests, takes one block of
// host shared memory for all of them and writes each request's address to
// the place the requester named.
#pragma once

#include "lumo/lumoTypes.h"

class CAllocatorLinear {
 public:
  enum Type : u32 { kSharedMemory = 0 };
  enum { kMaxRequests = 1000 };

  CAllocatorLinear(u64 size, Type type);
  ~CAllocatorLinear();
  // On the framework heap (null when it is exhausted).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // 1 when recorded; 0 for a 1001st request or a null destination.
  int request(u64* destination, u64 size, u64 alignment);
  // 1 when the block was taken and every address written; 0 when the shared
  // memory could not be had (no destination is touched then).
  int allocate();
  int deallocate();

  u64 Size() const { return size; }
  u64 Total() const { return total; }
  u32 Count() const { return count; }
  u64 Base() const { return base; }
  u64 Offset(u32 i) const { return i < count ? offsets[i] : 0; }

 private:
  Type type;
  s32 id;
  u64 size;
  u64 total;
  u32 count;
  u64 base;
  u32 handle;
  u64 offsets[kMaxRequests];
  u64* destinations[kMaxRequests];
};

// First-fit heap with in-place headers (see lumoHeap.h).
#include "lumo/lumoHeap.h"

#include <string.h>

namespace {

// Lock hooks, installed once the kernel runs.
lumoHeapLockFn gHeapLock;
lumoHeapLockFn gHeapUnlock;
void* gHeapLockArg;

sGeneralHeap gHeap;

// Injected allocation failures: calls gFailAt..gFailEnd-1 on the firmware's heap
// answer null while armed.
u64 gMallocCalls;
bool gFailArmed;
u64 gFailAt;
u64 gFailEnd;

inline void Lock() {
  if (gHeapLock != nullptr) gHeapLock(gHeapLockArg);
}
inline void Unlock() {
  if (gHeapUnlock != nullptr) gHeapUnlock(gHeapLockArg);
}

inline u64 Addr(void const* p) { return (u64)(uintptr_t)p; }
inline bool IsFree(sHeapNode const* n, u64 a) { return (n->data & ~LUMO_HEAP_SPLIT) == Addr(n) + a; }

// Node placed at base rounded up to the alignment, covering the region up to
// its end. The data area ends exactly at the region's end. Returns null when
// the region cannot hold a header and at least one byte.
sHeapNode* MakeRegionNode(void* base, u64 size, u64 a) {
  u64 start = Addr(base);
  u64 end = start + size;
  u64 node = (start + a - 1) & ~(a - 1);
  if (base == nullptr || end < start || node + a >= end) return nullptr;
  sHeapNode* n = reinterpret_cast<sHeapNode*>((uintptr_t)node);
  n->data = node + a;
  n->prev = nullptr;
  n->next = nullptr;
  n->size = end - a - node;
  return n;
}

}  // namespace

extern "C" {

void general_heap_init(sGeneralHeap* heap, void* base, u64 size) {
  memset(heap, 0, sizeof(*heap));
  heap->alignment = LUMO_HEAP_ALIGNMENT;
  sHeapNode* head = MakeRegionNode(base, size, heap->alignment);
  heap->head = head;
  heap->rover = head;
  if (head != nullptr) {
    heap->blocks = 1;
    heap->free = head->size;
  }
}

void general_heap_append(sGeneralHeap* heap, void* base, u64 size) {
  Lock();
  sHeapNode* m = MakeRegionNode(base, size, heap->alignment);
  if (m != nullptr) {
    if (heap->head == nullptr) {
      heap->head = heap->rover = m;
    } else {
      sHeapNode* last = heap->rover != nullptr ? heap->rover : heap->head;
      while (last->next != nullptr) last = last->next;
      m->prev = last;
      last->next = m;  // not adjacent: bit 1 stays clear, never merged
    }
    heap->free += m->size;
    heap->blocks += 1;
  }
  Unlock();
}

void* general_malloc(sGeneralHeap* heap, u64 size) {
  u64 const a = heap->alignment;
  if (size > ~(u64)0 - a) return nullptr;
  size = (size + a - 1) & ~(a - 1);
  Lock();
  if (heap == &gHeap) {
    u64 const call = gMallocCalls++;
    if (gFailArmed && call >= gFailAt && call < gFailEnd) {
      Unlock();
      return nullptr;
    }
  }
  sHeapNode* start = heap->rover;
  sHeapNode* n = start;
  sHeapNode* fit = nullptr;
  if (n != nullptr) {
    do {
      if (IsFree(n, a) && n->size >= size) {
        fit = n;
        break;
      }
      n = n->next != nullptr ? n->next : heap->head;
    } while (n != start);
  }
  if (fit == nullptr) {
    Unlock();
    return nullptr;
  }
  u64 s = fit->size;
  if (s > size + a) {
    sHeapNode* m = reinterpret_cast<sHeapNode*>((uintptr_t)(Addr(fit) + a + size));
    m->prev = fit;
    m->next = fit->next;
    m->size = s - size - a;
    m->data = (Addr(m) + a) | LUMO_HEAP_SPLIT;
    fit->next = m;
    fit->size = size;
    if (m->next != nullptr) m->next->prev = m;
    heap->rover = m;
    heap->blocks += 1;
    heap->free -= size + a;
  } else {
    heap->rover = fit->next != nullptr ? fit->next : heap->head;
    heap->free -= s;
  }
  heap->allocated += fit->size;
  heap->allocatedBlocks += 1;
  if (heap->allocated > heap->allocatedWM) heap->allocatedWM = heap->allocated;
  if (heap->allocatedBlocks > heap->usedBlocksWM) heap->usedBlocksWM = heap->allocatedBlocks;
  fit->data |= LUMO_HEAP_IN_USE;
  Unlock();
  return reinterpret_cast<void*>((uintptr_t)(Addr(fit) + a));
}

void general_free(sGeneralHeap* heap, void* pointer) {
  if (pointer == nullptr) return;
  u64 const a = heap->alignment;
  u64 p = Addr(pointer);
  // Data areas are always aligned; anything else is not one of ours.
  if ((p & (a - 1)) != 0 || p < a) return;
  Lock();
  sHeapNode* n = reinterpret_cast<sHeapNode*>((uintptr_t)(p - a));
  if ((n->data & ~LUMO_HEAP_SPLIT) != (p | LUMO_HEAP_IN_USE)) {
    Unlock();
    return;
  }
  n->data &= ~LUMO_HEAP_IN_USE;
  heap->allocatedBlocks -= 1;
  heap->allocated -= n->size;
  heap->free += n->size;
  sHeapNode* prev = n->prev;
  if (prev != nullptr && IsFree(prev, a) && (n->data & LUMO_HEAP_SPLIT) != 0) {
    prev->next = n->next;
    prev->size += a + n->size;
    if (n->next != nullptr) n->next->prev = prev;
    heap->blocks -= 1;
    heap->free += a;
    n = prev;
  }
  sHeapNode* next = n->next;
  if (next != nullptr && IsFree(next, a) && (next->data & LUMO_HEAP_SPLIT) != 0) {
    n->size += a + next->size;
    n->next = next->next;
    if (next->next != nullptr) next->next->prev = n;
    heap->blocks -= 1;
    heap->free += a;
  }
  heap->rover = n;
  Unlock();
}

u64 BSP_heap_init(void* base, u64 size) {
  gHeapLock = nullptr;
  gHeapUnlock = nullptr;
  gHeapLockArg = nullptr;
  gFailArmed = false;
  general_heap_init(&gHeap, base, size);
  return gHeap.alignment;
}

void BSP_heap_append(void* base, u64 size) { general_heap_append(&gHeap, base, size); }

void BSP_heap_multitasking(lumoHeapLockFn lock, lumoHeapLockFn unlock, void* argument) {
  gHeapLock = lock;
  gHeapUnlock = unlock;
  gHeapLockArg = argument;
}

u64 heap_space_free(void) { return gHeap.free; }
u64 heap_space_allocated(void) { return gHeap.allocated; }

void heap_stats(int (*print)(char const*, ...)) {
  if (print == nullptr) return;
  Lock();
  sGeneralHeap s = gHeap;
  Unlock();
  print("\n    HEAP head node: %p\n", (void*)s.head);
  print("         last node: %p\n", (void*)s.rover);
  print("       free memory: %zu [%#zx]\n", (size_t)s.free, (size_t)s.free);
  print("  allocated memory: %zu [%#zx]\n", (size_t)s.allocated, (size_t)s.allocated);
  print("     memory blocks: %zu\n", (size_t)s.blocks);
  print("  allocated blocks: %zu\n", (size_t)s.allocatedBlocks);
  print("      allocated wm: %zu [%#zx]\n", (size_t)s.allocatedWM, (size_t)s.allocatedWM);
  print("    used blocks wm: %zu\n", (size_t)s.usedBlocksWM);
}

sGeneralHeap* lumoHeapDescriptor(void) { return &gHeap; }

int _lumoHeapInit(void* base, u64 size) {
  BSP_heap_init(base, size);
  return 0;
}

int _lumoHeapAddExtra(void* base, u64 size) {
  BSP_heap_append(base, size);
  return 0;
}

void lumoHeapFailAfter(u64 after, u64 count) {
  Lock();
  gFailArmed = true;
  gFailAt = gMallocCalls + after;
  gFailEnd = count == 0 ? ~(u64)0 : gFailAt + count;
  Unlock();
}

void lumoHeapFailNone(void) {
  Lock();
  gFailArmed = false;
  Unlock();
}

u64 lumoHeapMallocCalls(void) { return gMallocCalls; }

void* _lumoMalloc(size_t size) { return general_malloc(&gHeap, size); }

void _lumoFree(void* pointer) { general_free(&gHeap, pointer); }

void* _lumoCalloc(size_t count, size_t size) {
  if (size != 0 && count > ~(size_t)0 / size) return nullptr;
  void* p = _lumoMalloc(count * size);
  if (p != nullptr) memset(p, 0, count * size);
  return p;
}

}  // extern "C"

#if LUMO_TARGET
// On the device the C allocator and the global operators are the framework
// heap too. The host build keeps its own, since the firmware shares the
// process with the board there.
extern "C" void* malloc(size_t size) { return _lumoMalloc(size); }
extern "C" void free(void* pointer) { _lumoFree(pointer); }
void* operator new(size_t size) { return _lumoMalloc(size); }
void* operator new[](size_t size) { return _lumoMalloc(size); }
void operator delete(void* p) noexcept { _lumoFree(p); }
void operator delete[](void* p) noexcept { _lumoFree(p); }
void operator delete(void* p, size_t) noexcept { _lumoFree(p); }
void operator delete[](void* p, size_t) noexcept { _lumoFree(p); }
#endif

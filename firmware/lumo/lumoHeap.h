// The framework heap: one first-fit heap with in-place node headers, grown
// once by an extra region and locked by a kernel resource once tasks run.
#pragma once

#include "lumo/lumoTypes.h"

extern "C" {

// Header of every heap block: one alignment unit in front of its data.
struct sHeapNode {
  u64 data;  // data area address; bit 0 in use, bit 1 split off its predecessor
  sHeapNode* prev;
  sHeapNode* next;
  u64 size;  // bytes of the data area
};

// Heap descriptor.
struct sGeneralHeap {
  u64 alignment;  // header size and granule (the data-cache line, 64)
  sHeapNode* head;
  sHeapNode* rover;  // where the next search starts ("last node")
  u64 allocated;
  u64 allocatedWM;
  u64 free;
  u64 blocks;
  u64 allocatedBlocks;
  u64 usedBlocksWM;
};

enum : u64 {
  LUMO_HEAP_ALIGNMENT = 64,
  LUMO_HEAP_IN_USE = 1,
  LUMO_HEAP_SPLIT = 2,
};

typedef void (*lumoHeapLockFn)(void*);

// Heap layer over the firmware's one descriptor.
u64 BSP_heap_init(void* base, u64 size);
void BSP_heap_append(void* base, u64 size);
void BSP_heap_multitasking(lumoHeapLockFn lock, lumoHeapLockFn unlock, void* argument);
u64 heap_space_free(void);
u64 heap_space_allocated(void);
void heap_stats(int (*print)(char const*, ...));

// The allocator on any descriptor (the firmware uses the one above).
void general_heap_init(sGeneralHeap* heap, void* base, u64 size);
void general_heap_append(sGeneralHeap* heap, void* base, u64 size);
void* general_malloc(sGeneralHeap* heap, u64 size);
void general_free(sGeneralHeap* heap, void* pointer);

// The firmware's descriptor (read-only use: statistics, tests).
sGeneralHeap* lumoHeapDescriptor(void);

// Framework heap API.
int _lumoHeapInit(void* base, u64 size);
int _lumoHeapAddExtra(void* base, u64 size);
void* _lumoMalloc(size_t size);
void _lumoFree(void* pointer);
void* _lumoCalloc(size_t count, size_t size);

// Fault injection: once `after` more calls of _lumoMalloc have gone by, the
// next `count` of them (0: all that follow) answer null, as an exhausted heap
// would. lumoHeapFailNone ends it; lumoHeapMallocCalls counts the calls.
void lumoHeapFailAfter(u64 after, u64 count);
void lumoHeapFailNone(void);
u64 lumoHeapMallocCalls(void);
}

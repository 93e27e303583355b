#include "lumo/CFifo.h"

#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

CFifo::CFifo(unsigned long cap)
    : nodes(nullptr), freeList(nullptr), head(nullptr), tail(nullptr), count(0), capacity(0) {
  if (cap < 1) cap = 1;
  nodes = static_cast<sNode*>(_lumoCalloc(cap, sizeof(sNode)));
  if (nodes == nullptr) return;
  capacity = cap;
  for (u64 i = 0; i < cap; ++i) nodes[i].next = i + 1 < cap ? &nodes[i + 1] : nullptr;
  freeList = nodes;
}

CFifo::~CFifo() { _lumoFree(nodes); }

int CFifo::Put(void const* value) {
  sNode* n = freeList;
  if (n == nullptr) return -1;
  freeList = n->next;
  n->next = nullptr;
  n->value = value;
  if (tail != nullptr)
    tail->next = n;
  else
    head = n;
  tail = n;
  ++count;
  return 0;
}

void* CFifo::Get() {
  sNode* n = head;
  if (n == nullptr) return nullptr;
  head = n->next;
  if (head == nullptr) tail = nullptr;
  --count;
  void* value = const_cast<void*>(n->value);
  n->next = freeList;
  freeList = n;
  return value;
}

void* CFifo::PeekByIndex(unsigned long i) const {
  sNode* n = head;
  for (unsigned long k = 0; n != nullptr && k < i; ++k) n = n->next;
  return n != nullptr ? const_cast<void*>(n->value) : nullptr;
}

void CFifo::Flush() {
  while (Get() != nullptr) {
  }
}

// ---------------------------------------------------------------------------

CPool::CPool(int n, unsigned long size, unsigned long alignment)
    : CFifo(n > 0 ? (unsigned long)n : 1), block(nullptr), netReturns(0), stride(0) {
  if (alignment < 1) alignment = 1;
  stride = (size + alignment - 1) / alignment * alignment;
  if (n <= 0 || nodes == nullptr) return;
  u64 total = (u64)n * (stride + alignment - 1);
  if (stride != 0 && total / (u64)n != stride + alignment - 1) return;
  block = static_cast<u8*>(_lumoCalloc(1, total != 0 ? total : 1));
  if (block == nullptr) return;
  uintptr_t first = ((uintptr_t)block + alignment - 1) / alignment * alignment;
  for (int i = 0; i < n; ++i) CFifo::Put(reinterpret_cast<void*>(first + (uintptr_t)i * stride));
}

CPool::~CPool() {
  while (CFifo::Get() != nullptr) {
  }
  _lumoFree(block);
}

void* CPool::Get() {
  void* e = CFifo::Get();
  if (e != nullptr) --netReturns;
  return e;
}

int CPool::Return(void const* element) {
  int r = CFifo::Put(element);
  if (r == 0) ++netReturns;
  return r;
}

// ---------------------------------------------------------------------------

CIndexPool::CIndexPool(unsigned long n) : CFifo(n), inUse(0), entries(0) {
  dbgLevel = 10;
  if (nodes == nullptr) return;
  entries = n;
  for (unsigned long i = 0; i < n; ++i) CFifo::Put(reinterpret_cast<void const*>((uintptr_t)(i + 1)));
}

long CIndexPool::Get() {
  void* v = CFifo::Get();
  if (v == nullptr) return -1;
  ++inUse;
  return (long)((uintptr_t)v - 1);
}

int CIndexPool::Return(unsigned long index) {
  if (index == ~0ul) {
    LUMO_ERROR_AT(dbgLevel, "lumo64_rtxc/lumo/CIndexPool", 47, "Invalid Index");
    return -1;
  }
  if (index >= entries) {
    LUMO_ERROR_AT(dbgLevel, "lumo64_rtxc/lumo/CIndexPool", 53, "index exceed the entries range : %zu %zu",
                  (size_t)index, (size_t)entries);
    return -1;
  }
  int r = CFifo::Put(reinterpret_cast<void const*>((uintptr_t)(index + 1)));
  if (r == 0 && inUse > 0) --inUse;
  return r;
}

// ---------------------------------------------------------------------------

extern "C" int MGB2(int n) {
  if (n <= 0) return 2;
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

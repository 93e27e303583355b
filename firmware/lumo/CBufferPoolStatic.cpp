#include "lumo/CBufferPoolStatic.h"
#include "lumo/lumoFwkPort.h"

unsigned long CBufferPoolStatic::PoolSizeGet(unsigned long count, unsigned long planes, unsigned long const size[],
                                             unsigned long const alignment[]) {
  return LayoutBytes(count, planes, size, alignment);
}

CBufferPoolStatic::CBufferPoolStatic(char const* name, CObject* parent, unsigned long n, unsigned long planes,
                                     unsigned long const size[], unsigned long const alignment[],
                                     unsigned long const stride[])
    : CBufferPool(name, parent, true, n, planes, size, alignment, stride),
      callerMemory(nullptr),
      memorySize(PoolSizeGet(n, planes, size, alignment)),
      memoryInUse(nullptr),
      carved(0),
      ownBlock(nullptr) {
  CBufferPoolStaticInit(stride);
}

CBufferPoolStatic::CBufferPoolStatic(char const* name, CObject* parent, void* memory, unsigned long msize,
                                     unsigned long n, unsigned long planes, unsigned long const size[],
                                     unsigned long const alignment[], unsigned long const stride[])
    : CBufferPool(name, parent, true, n, planes, size, alignment, stride),
      callerMemory(memory),
      memorySize(msize),
      memoryInUse(nullptr),
      carved(0),
      ownBlock(nullptr) {
  CBufferPoolStaticInit(stride);
}

bool CBufferPoolStatic::Ready() const {
  return CBufferPool::Ready() && (memorySize == 0 || memoryInUse != nullptr);
}

int CBufferPoolStatic::CBufferPoolStaticInit(unsigned long const stride[]) {
  void* block = callerMemory;
  if (!block && memorySize != 0) {
    block = _lumoMalloc(memorySize);
    ownBlock = block;
  }
  SparesCreate();
  unsigned long size[4], align[4];
  for (int i = 0; i < 4; i++) {
    size[i] = planeSize[i];
    align[i] = planeAlignment[i];
  }
  return Configure(block, memorySize, count, planeCount, size, align, stride);
}

int CBufferPoolStatic::Configure(void* memory, unsigned long msize, unsigned long n, unsigned long planes,
                                 unsigned long const size[], unsigned long const alignment[],
                                 unsigned long const stride[]) {
  TakeBack(carved);
  // A pool never holds more buffer objects than it was made with.
  if (n > count) n = count;
  LayoutSet(planes, size, alignment, stride);
  memoryInUse = memory;
  memorySize = msize;
  if (!freeQueue || !spareQueue) return -1;

  unsigned long line = lumoCacheLine();
  uintptr_t start[4] = {0, 0, 0, 0};
  unsigned long container[4] = {0, 0, 0, 0};
  uintptr_t base = (uintptr_t)memory;
  uintptr_t end = base + msize;
  for (unsigned long i = 0; i < planeCount; i++) {
    if (planeSize[i] == 0) continue;
    start[i] = RoundUp(base, planeAlignment[i]);
    container[i] = ContainerGet(planeSize[i], planeAlignment[i]);
    base = start[i] + RoundUp(n * container[i], line);
  }
  // A block too small for the layout carves nothing rather than handing
  // out planes beyond its end.
  if (planeCount && (memory == nullptr || base > end) && PoolSizeGet(n, planes, size, alignment)) return -1;

  for (unsigned long k = 0; k < n; k++) {
    CBuffer* b = nullptr;
    if (KS_dequeue(spareQueue, &b) != 0 || !b) break;
    void* addr[4];
    for (unsigned long i = 0; i < 4; i++)
      addr[i] = (i < planeCount && planeSize[i]) ? (void*)(start[i] + k * container[i]) : nullptr;
    BufferAssign(b, 0, addr);
    Enqueue(b);
    carved++;
  }
  return 0;
}

int CBufferPoolStatic::Return(CBuffer* buffer) { return ReturnToFreeList(buffer); }

CBufferPoolStatic::~CBufferPoolStatic() {
  TakeBack(carved);
  if (ownBlock) _lumoFree(ownBlock);
}

int CBufferPoolStatic::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = InfoBase();
  n += InfoCounts(carved);
  n += out("  buffers internally allocated = %s\n", (ownBlock && memoryInUse == ownBlock) ? "TRUE" : "FALSE");
  n += InfoActive();
  return n;
}

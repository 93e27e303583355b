#include "lumo/CBufferPoolDiscrete.h"
#include "lumo/lumoFwkPort.h"

unsigned long CBufferPoolDiscrete::BufferSizeGet(unsigned long planes, unsigned long const size[],
                                                 unsigned long const alignment[]) {
  return LayoutBytes(1, planes, size, alignment);
}

CBufferPoolDiscrete::CBufferPoolDiscrete(char const* name, CObject* parent, unsigned long n, unsigned long planes,
                                         unsigned long const size[], unsigned long const alignment[],
                                         unsigned long const stride[])
    : CBufferPool(name, parent, true, n), added(0) {
  CBufferPoolDiscreteInit(planes, size, alignment, stride);
}

int CBufferPoolDiscrete::CBufferPoolDiscreteInit(unsigned long planes, unsigned long const size[],
                                                 unsigned long const alignment[], unsigned long const stride[]) {
  SparesCreate();
  LayoutSet(planes, size, alignment, stride);
  return spareQueue ? 0 : -1;
}

int CBufferPoolDiscrete::Add(void* memory, uint64_t tag) {
  if (!spareQueue || !freeQueue) return -1;
  CBuffer* b = nullptr;
  KS_dequeuew(spareQueue, &b);
  unsigned long line = lumoCacheLine();
  uintptr_t base = (uintptr_t)memory;
  void* addr[4] = {nullptr, nullptr, nullptr, nullptr};
  for (unsigned long i = 0; i < planeCount; i++) {
    if (planeSize[i] == 0) continue;
    uintptr_t start = RoundUp(base, planeAlignment[i]);
    addr[i] = (void*)start;
    base = start + RoundUp(ContainerGet(planeSize[i], planeAlignment[i]), line);
  }
  BufferAssign(b, tag, addr);
  Enqueue(b);
  added++;
  return 0;
}

int CBufferPoolDiscrete::Configure(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                                   unsigned long const stride[]) {
  TakeBack(added);
  LayoutSet(planes, size, alignment, stride);
  return 0;
}

int CBufferPoolDiscrete::Return(CBuffer* buffer) { return ReturnToFreeList(buffer); }

CBufferPoolDiscrete::~CBufferPoolDiscrete() { TakeBack(added); }

int CBufferPoolDiscrete::Info() const { return InfoBase() + InfoCounts(added) + InfoActive(); }

#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/lumoFwkPort.h"

#include <string.h>

// Page wiring and the DMA check of the MMU object are configured off in this
// system, so no host pool wires its planes into the map.
static bool MMUWiringOrDMACheck(CMMU*) { return false; }

CBufferPoolDynamic::CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicManager* mgr, bool isCached,
                                       unsigned long index, unsigned long n, unsigned long planes,
                                       unsigned long const size[], unsigned long const alignment[],
                                       unsigned long const stride[], bool synced)
    : CBufferPool(name, parent, isCached, n),
      manager(mgr),
      mmu(nullptr),
      received(0),
      returned(0),
      toBeWired(false),
      toBeSynced(synced),
      ownSizes(false),
      linkFed(false),
      attachShort(false) {
  poolIndex = index;
  Init();
  Configure(planes, size, alignment, stride);
}

CBufferPoolDynamic::CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicManager* mgr, bool isCached,
                                       unsigned long index, unsigned long n, bool synced)
    : CBufferPoolDynamic(name, parent, mgr, isCached, index, n, synced, false) {}

CBufferPoolDynamic::CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicManager* mgr, bool isCached,
                                       unsigned long index, unsigned long n, bool synced, bool link)
    : CBufferPool(name, parent, isCached, n),
      manager(mgr),
      mmu(nullptr),
      received(0),
      returned(0),
      toBeWired(false),
      toBeSynced(synced),
      ownSizes(link),
      linkFed(link),
      attachShort(false) {
  poolIndex = index;
  Init();
}

void CBufferPoolDynamic::Init() {
  toBeWired = MMUWiringOrDMACheck(mmu);
  SparesCreate();
  AttachToManager();
}

void CBufferPoolDynamic::AttachToManager() {
  if (manager && manager->Attach(poolIndex, this) == CBufferPoolDynamicManager::kAttachNoMemory) attachShort = true;
}

bool CBufferPoolDynamic::Ready() const { return CBufferPool::Ready() && !attachShort; }

CBufferPoolDynamic::~CBufferPoolDynamic() {
  // A pool the manager never took must not detach what another holds.
  if (manager && !attachShort) manager->Detach(poolIndex);
  // Every buffer object comes back to the spare queue before it is deleted:
  // those on the free list are moved, the others are waited for.
  if (spareQueue) {
    CBuffer* b = nullptr;
    while (freeQueue && KS_dequeue(freeQueue, &b) == 0) KS_enqueuew(spareQueue, &b);
    while ((unsigned long)KS_inqqueue(spareQueue) < createdCount) KS_delay(0, 1);
  }
}

int CBufferPoolDynamic::Configure(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                                  unsigned long const stride[]) {
  if (manager && !attachShort) manager->Detach(poolIndex);
  LayoutSet(planes, size, alignment, stride);
  attachShort = false;
  AttachToManager();
  return attachShort ? -1 : 0;
}

int CBufferPoolDynamic::Configure(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                                  unsigned long const stride[], sCompressBufferConfig const cfg[]) {
  if (manager && !attachShort) manager->Detach(poolIndex);
  LayoutSet(planes, size, alignment, stride);
  if (cfg && cfg[0].enabled) {
    if (!compress) compress = (sCompressBufferConfig*)_lumoMalloc(4 * sizeof(sCompressBufferConfig));
    if (compress) memcpy(compress, cfg, 4 * sizeof(sCompressBufferConfig));
  } else if (compress) {
    _lumoFree(compress);
    compress = nullptr;
  }
  attachShort = false;
  AttachToManager();
  return attachShort ? -1 : 0;
}

int CBufferPoolDynamic::Add(uint64_t tag, void* const address[]) {
  if (!spareQueue || !freeQueue) return -1;
  CBuffer* b = nullptr;
  KS_dequeuew(spareQueue, &b);
  BufferAssign(b, tag, address);
  b->PayloadSet(0);
  if (cached) {
    b->writeBackPending = false;
    b->invalidatePending = false;
  }
  if (toBeSynced) b->syncEntry = nullptr;
  Enqueue(b);
  received++;
  return 0;
}

int CBufferPoolDynamic::Return(CBuffer* buffer) {
  exchanged++;
  uint64_t tag = buffer->tag;
  unsigned long planes = buffer->planes;
  void const* addr[4] = {nullptr, nullptr, nullptr, nullptr};
  bool empty = true;
  for (unsigned long i = 0; i < planes && i < 4; i++) {
    addr[i] = buffer->address[i];
    if (buffer->payload[i] != 0) empty = false;
  }
  if (spareQueue) KS_enqueuew(spareQueue, &buffer);
  bool recycled = manager ? manager->Return(this, tag, planes, addr, empty) : false;
  if (!recycled) returned++;
  return 0;
}

CBuffer* CBufferPoolDynamic::BufferLinkSpare(uint64_t tag, unsigned long planes, void* const address[],
                                             unsigned long const size[], unsigned long const stride[],
                                             unsigned long const payload[]) {
  CBuffer* b = nullptr;
  if (!spareQueue || KS_dequeue(spareQueue, &b) != 0 || !b) return nullptr;
  b->Link(tag, planes, address, size, stride, payload);
  // As for a buffer the host adds: the object's last delivery is over.
  if (toBeSynced) b->syncEntry = nullptr;
  return b;
}

int CBufferPoolDynamic::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = InfoBase();
  n += InfoCounts(createdCount - (unsigned long)(spareQueue ? KS_inqqueue(spareQueue) : 0));
  n += out("  Dynamic manager = %p, [%s], id = %d\n", (void*)manager, manager ? manager->Name() : "<NONE>",
           (int)poolIndex);
  n += out("  To be wired flag = %s\n", toBeWired ? "TRUE" : "FALSE");
  n += out("  To be synced flag = %s\n", toBeSynced ? "TRUE" : "FALSE");
  n += out("  received = %zu\n", (size_t)received);
  n += out("  returned = %zu (not necessarily all delivered yet)\n", (size_t)returned);
  n += InfoActive();
  return n;
}

CBufferPoolDynamicDummy::CBufferPoolDynamicDummy(char const* name, CObject* parent, CBufferPoolDynamicManager* mgr,
                                                 bool isCached, unsigned long index, unsigned long n)
    : CBufferPoolDynamic(name, parent, mgr, isCached, index, n, true, true) {}

CBuffer* CBufferPoolDynamicDummy::BufferLink(uint64_t tag, unsigned long planes, void* const address[],
                                             unsigned long const size[], unsigned long const stride[],
                                             unsigned long const payload[]) {
  return BufferLinkSpare(tag, planes, address, size, stride, payload);
}

CVideoBufferPoolDynamic::CVideoBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicManager* mgr,
                                                 bool isCached, unsigned long index, unsigned long n, bool own)
    : CBufferPoolDynamic(name, parent, mgr, isCached, index, n, false) {
  ownSizes = own;
}

CVideoBufferPoolDynamicDummy::CVideoBufferPoolDynamicDummy(char const* name, CObject* parent,
                                                           CBufferPoolDynamicManager* mgr, bool isCached,
                                                           unsigned long index, unsigned long n)
    : CBufferPoolDynamic(name, parent, mgr, isCached, index, n, false, true) {}

CBuffer* CVideoBufferPoolDynamicDummy::BufferLink(uint64_t tag, unsigned long planes, void* const address[],
                                                  unsigned long const size[], unsigned long const stride[],
                                                  unsigned long const payload[]) {
  return BufferLinkSpare(tag, planes, address, size, stride, payload);
}

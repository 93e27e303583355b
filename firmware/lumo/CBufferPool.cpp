#include "lumo/CBufferPool.h"
#include "lumo/lumoFwkPort.h"

#include <string.h>

unsigned long CBufferPool::AlignmentGet(unsigned long a) {
  unsigned long line = lumoCacheLine();
  if (a == 0) return line;
  return (a + line - 1) / line * line;
}

unsigned long CBufferPool::ContainerGet(unsigned long size, unsigned long a) {
  unsigned long al = AlignmentGet(a);
  return (size + al - 1) / al * al;
}

CBufferPool::CBufferPool(char const* name, CObject* parent, bool isCached, unsigned long n, unsigned long planes,
                         unsigned long const size[], unsigned long const alignment[], unsigned long const stride[])
    : CObject(name, parent), cached(isCached), count(n) {
  Init(planes, size, alignment, stride);
}

CBufferPool::CBufferPool(char const* name, CObject* parent, bool isCached, unsigned long n)
    : CObject(name, parent), cached(isCached), count(n) {
  Init(0, nullptr, nullptr, nullptr);
}

void CBufferPool::Init(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                       unsigned long const stride[]) {
  planeAddress = (uint64_t*)_lumoCalloc(4, sizeof(uint64_t));
  planeAlignment = (uint64_t*)_lumoCalloc(4, sizeof(uint64_t));
  planeSize = (uint64_t*)_lumoCalloc(4, sizeof(uint64_t));
  planeStride = (uint64_t*)_lumoCalloc(4, sizeof(uint64_t));
  planesAllocated = planeAddress && planeAlignment && planeSize && planeStride;
  if (!planesAllocated) {
    _lumoFree(planeAddress);
    _lumoFree(planeAlignment);
    _lumoFree(planeSize);
    _lumoFree(planeStride);
    memset(planeFallback, 0, sizeof planeFallback);
    planeAddress = planeFallback;
    planeAlignment = planeFallback + 4;
    planeSize = planeFallback + 8;
    planeStride = planeFallback + 12;
  }
  compress = nullptr;
  planeCount = 0;
  poolIndex = ~0UL;
  exchanged = 0;
  lowWater = count;
  created = count ? (CBuffer**)_lumoCalloc(count, sizeof(CBuffer*)) : nullptr;
  createdCount = 0;
  freeQueue = QueueCreate(&freeStorage, count);
  spareStorage = nullptr;
  spareQueue = 0;
  LayoutSet(planes, size, alignment, stride);
}

CBufferPool::~CBufferPool() {
  // The subclasses take their buffers back before this runs.
  QueueDestroy(freeQueue, freeStorage);
  QueueDestroy(spareQueue, spareStorage);
  BuffersDelete();
  if (created) _lumoFree(created);
  if (compress) _lumoFree(compress);
  if (planesAllocated) {
    _lumoFree(planeAddress);
    _lumoFree(planeAlignment);
    _lumoFree(planeSize);
    _lumoFree(planeStride);
  }
}

bool CBufferPool::Ready() const {
  if (!planesAllocated || !freeQueue || !InTree()) return false;
  return count == 0 || (created != nullptr && spareQueue != 0 && createdCount == count);
}

long CBufferPool::QueueCreate(uint64_t** storage, unsigned long depth) {
  *storage = nullptr;
  if (!CQueuePool::instance) return 0;
  long q = CQueuePool::instance->ObjectAcquire();
  if (!q) return 0;
  unsigned long d = depth ? depth : 1;
  *storage = (uint64_t*)_lumoCalloc(d, sizeof(uint64_t));
  if (!*storage) {
    CQueuePool::instance->Return(q);
    return 0;
  }
  KS_defqueue(q, sizeof(uint64_t), d, *storage, 0);
  return q;
}

void CBufferPool::QueueDestroy(long queue, uint64_t* storage) {
  if (queue && CQueuePool::instance) CQueuePool::instance->Return(queue);
  if (storage) _lumoFree(storage);
}

void CBufferPool::LayoutSet(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                            unsigned long const stride[]) {
  if (planes > 4) planes = 4;
  planeCount = planes;
  for (unsigned long i = 0; i < 4; i++) {
    bool in = i < planes;
    planeSize[i] = (in && size) ? size[i] : 0;
    planeAlignment[i] = (in && size && alignment) ? AlignmentGet(alignment[i]) : 0;
    if (in && size && !alignment) planeAlignment[i] = AlignmentGet(0);
    planeStride[i] = (in && stride) ? stride[i] : 0;
    planeAddress[i] = 0;
  }
}

void CBufferPool::SparesCreate() {
  spareQueue = QueueCreate(&spareStorage, count);
  for (unsigned long k = 0; k < count; k++) {
    CBuffer* b = BufferCreate();
    if (b && spareQueue) KS_enqueuew(spareQueue, &b);
  }
}

void CBufferPool::TakeBack(unsigned long& n) {
  if (n == 0 || !freeQueue || !spareQueue) return;
  if ((unsigned long)BufferInPoolGet() != n) Info();
  for (; n > 0; n--) {
    CBuffer* b = nullptr;
    KS_dequeuew(freeQueue, &b);
    KS_enqueuew(spareQueue, &b);
  }
}

int CBufferPool::ReturnToFreeList(CBuffer* buffer) {
  exchanged++;
  Enqueue(buffer);
  return 0;
}

unsigned long CBufferPool::LayoutBytes(unsigned long n, unsigned long planes, unsigned long const size[],
                                       unsigned long const alignment[]) {
  unsigned long line = lumoCacheLine();
  unsigned long total = 0;
  if (!size) return 0;
  for (unsigned long i = 0; i < planes && i < 4; i++) {
    if (size[i] == 0) continue;
    unsigned long a = AlignmentGet(alignment ? alignment[i] : 0);
    total += (a - 1) + (line - 1) + n * RoundUp(size[i], a);
  }
  return total;
}

int CBufferPool::InfoCounts(unsigned long handedOut) const {
  lumoPrintFn out = infoOutputter;
  long avail = BufferInPoolGet();
  int n = out("  available = %d\n", (int)avail);
  n += out("  in-use = %zu, watermark = %zu\n", (size_t)(handedOut - (unsigned long)avail), (size_t)(count - lowWater));
  return n;
}

CBuffer* CBufferPool::BufferCreate() {
  if (createdCount >= count || !created) return nullptr;
  CBuffer* b = new CBuffer(this, cached);
  if (b) created[createdCount++] = b;
  return b;
}

void CBufferPool::BuffersDelete() {
  for (unsigned long i = 0; i < createdCount; i++) delete created[i];
  createdCount = 0;
}

CBuffer* CBufferPool::Get(int timeout) {
  if (!freeQueue) return nullptr;
  CBuffer* b = nullptr;
  int rc;
  if (timeout == 0)
    rc = KS_dequeue(freeQueue, &b);
  else if (timeout > 0)
    rc = KS_dequeuet(freeQueue, &b, timeout);
  else
    rc = KS_dequeuew(freeQueue, &b);
  if (rc != 0 || !b) return nullptr;
  b->Activate();
  unsigned long left = (unsigned long)KS_inqqueue(freeQueue);
  if (left < lowWater) lowWater = left;
  return b;
}

bool CBufferPool::WaitUntilFull(long semaphore, int timeout) {
  if (!freeQueue) return false;
  if ((unsigned long)KS_inqqueue(freeQueue) == count) return true;
  if (timeout == 0) return false;
  KS_pend(semaphore);
  KS_defqsema(freeQueue, semaphore, QF);
  KSRC rc = timeout < 0 ? KS_wait(semaphore) : KS_waitt(semaphore, timeout);
  KS_defqsema(freeQueue, 0, QF);
  return rc == RC_GOOD;
}

long CBufferPool::BufferInPoolGet() const { return freeQueue ? (long)KS_inqqueue(freeQueue) : 0; }

void CBufferPool::BufferAssign(CBuffer* buffer, uint64_t tag, void* const address[]) {
  unsigned long sz[4], st[4];
  for (int i = 0; i < 4; i++) {
    sz[i] = planeSize[i];
    st[i] = planeStride[i];
  }
  buffer->Assign(tag, planeCount, address, sz, st);
}

void CBufferPool::Link(CBuffer* buffer, uint64_t tag, unsigned long planes, void* const address[],
                       unsigned long const size[], unsigned long const stride[], unsigned long const payload[]) {
  buffer->Link(tag, planes, address, size, stride, payload);
}

void CBufferPool::Enqueue(CBuffer* buffer) {
  if (freeQueue) KS_enqueuew(freeQueue, &buffer);
}

int CBufferPool::InfoBase() const {
  lumoPrintFn out = infoOutputter;
  int n = 0;
  n += CObject::Info();
  n += out("  ------------------------------------------\n");
  n += out("  total/max buffers = %d\n", (int)count);
  n += out("  data cached = %s\n", cached ? "TRUE" : "FALSE");
  n += out("  bundled blocks = %d\n", (int)planeCount);
  if (planeCount == 0) n += out("  There is no block descriptor because this is a dummy buffer pool.\n");
  for (unsigned long i = 0; i < planeCount; i++)
    n += out("    block[%d] size = %zu, alignment = %zu, stride = %zu\n", (int)i, (size_t)planeSize[i],
             (size_t)planeAlignment[i], (size_t)planeStride[i]);
  n += out("  exchanged = %zu\n", (size_t)exchanged);
  return n;
}

int CBufferPool::InfoActive() const {
  lumoPrintFn out = infoOutputter;
  int n = out("------------- Active Buffers -------------\n");
  for (unsigned long i = 0; i < createdCount; i++)
    if (created[i]->retain != CBuffer::kIdle) n += created[i]->Info(out);
  return n;
}

int CBufferPool::Info() const { return InfoBase() + InfoActive(); }

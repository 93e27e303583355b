/*
 * Keeps the memory planes, cache state and reference count of a buffer that may belong to a pool.
 * Activate or Link takes an idle buffer to one reference, Retain adds more, and the Release that
 * drops the last one marks it idle and returns it to its pool. Count changes run with interrupts
 * masked, while cache work and the pool return run after they are restored. Cache operations cover
 * the payload of each plane, so it must be set before them.
 */
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"

CBuffer::CBuffer(CBufferPool* owner, bool isCached)
    : pool(owner),
      tag(0),
      cached(isCached),
      planes(0),
      address{},
      size{},
      payload{},
      stride{},
      writeBackPending(false),
      invalidatePending(false),
      retain(kIdle),
      syncEntry(nullptr),
      releaseCallbackArg(nullptr),
      releaseCallback(nullptr),
      savedIntState(0) {}

CBuffer::~CBuffer() {}

void CBuffer::Assign(uint64_t newTag, unsigned long n, void* const addr[], unsigned long const sz[],
                     unsigned long const st[]) {
  // Extra planes are ignored, and a null array gives null addresses or zeros. Payloads are left
  // alone here; Link sets them.
  if (n > kPlanesMax) n = kPlanesMax;
  planes = n;
  for (unsigned long i = 0; i < n; i++) {
    address[i] = addr ? addr[i] : nullptr;
    size[i] = sz ? (uint32_t)sz[i] : 0;
    stride[i] = st ? (uint32_t)st[i] : 0;
  }
  tag = newTag;
  writeBackPending = false;
  invalidatePending = false;
}

void CBuffer::Link(uint64_t newTag, unsigned long n, void* const addr[], unsigned long const sz[],
                   unsigned long const st[], unsigned long const pl[]) {
  int s = lumoIrqMask();
  savedIntState = (uint32_t)s;
  // A buffer already in use keeps its count.
  if (retain == kIdle) retain = 1;
  lumoIrqRestore(s);
  Assign(newTag, n, addr, sz, st);
  for (unsigned long i = 0; i < planes; i++) payload[i] = pl ? (uint32_t)pl[i] : 0;
}

void CBuffer::PayloadSet(uint32_t n) {
  for (unsigned long i = 0; i < kPlanesMax; i++) payload[i] = n;
}

void CBuffer::Activate() {
  int s = lumoIrqMask();
  savedIntState = (uint32_t)s;
  // Only an idle buffer is reset, so a second call cannot wipe a user's payload or callback.
  if (retain == kIdle) {
    for (unsigned long i = 0; i < kPlanesMax; i++) payload[i] = 0;
    retain = 1;
    releaseCallback = nullptr;
    releaseCallbackArg = nullptr;
  }
  lumoIrqRestore(s);
}

void CBuffer::WriteBack() {
  // Returns with the pending flag unchanged when the buffer is not cached.
  if (!cached) return;
  for (unsigned long i = 0; i < planes; i++)
    if (address[i]) lumoCacheClean(address[i], payload[i]);
  writeBackPending = false;
}

void CBuffer::Invalidate() {
  if (!cached) return;
  for (unsigned long i = 0; i < planes; i++)
    if (address[i]) lumoCacheInvalidate(address[i], payload[i]);
  invalidatePending = false;
}

int32_t CBuffer::GetRetain() {
  int s = lumoIrqMask();
  int32_t r = retain;
  lumoIrqRestore(s);
  return r;
}

int CBuffer::Retain(bool, bool) {
  int s = lumoIrqMask();
  savedIntState = (uint32_t)s;
  // An idle buffer is not revived; the idle value is returned instead.
  if (retain >= 1) retain++;
  int32_t r = retain;
  lumoIrqRestore(s);
  return r;
}

int CBuffer::Release(bool, bool) {
  int s = lumoIrqMask();
  savedIntState = (uint32_t)s;
  bool last = false;
  // Taken before the buffer can go back to its pool and be handed out
  // again (which clears the callback).
  void (*cb)(void*, CBuffer*) = releaseCallback;
  void* cbArg = releaseCallbackArg;
  if (retain >= 1) {
    retain--;
    if (retain == 0) {
      retain = kIdle;
      last = true;
    }
  }
  // Read while masked, because after the return to the pool the count may belong to a new user.
  int32_t r = retain;
  lumoIrqRestore(s);
  if (last) {
    // The pending write-back has to finish before the pool can hand the memory to someone else.
    if (cached && writeBackPending) WriteBack();
    if (pool) pool->Return(this);
  }
  if (cb) cb(cbArg, this);
  return r;
}

int CBuffer::Info(int (*out)(char const*, ...)) const {
  // Without an output function the text goes to the logger; the result is the sum of what the
  // print calls returned.
  if (!out) out = CLogger::Print;
  int n = 0;
  if (pool)
    n += out("BUFFER: child of %s\n", pool->Name());
  else
    n += out("BUFFER: no parent\n");
  n += out("  this = %p, debug level = %d\n", (void const*)this, DbgLevelGet());
  n += out("  retain = %d\n", retain);
  n += out("  cached = %s\n", cached ? "TRUE" : "FALSE");
  if (cached) {
    n += out("  writeback = %s\n", writeBackPending ? "TRUE" : "FALSE");
    n += out("  invalidate = %s\n", invalidatePending ? "TRUE" : "FALSE");
  }
  n += out("  data blocks = %zu\n", (size_t)planes);
  for (unsigned long i = 0; i < planes; i++)
    n += out("    block[%zu] = %p, size =%u, stride = %u, payload = %u\n", (size_t)i, address[i], size[i], stride[i],
             payload[i]);
  return n;
}

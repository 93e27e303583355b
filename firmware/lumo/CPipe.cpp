#include "lumo/CPipe.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"

CPipe::CPipe(char const* name, CObject* parent, int d)
    : CObject(name, parent),
      storage(nullptr),
      lock(0),
      queue(0),
      depth(d),
      consumer(nullptr),
      semaphore(0),
      posted(0),
      exchanged(0),
      inUse(0),
      watermark(0),
      buffersPosted(0),
      buffersExchanged(0),
      buffersInUse(0),
      buffersWatermark(0),
      waiters(nullptr) {
  int n = depth > 0 ? depth : 1;
  storage = (lumoMsg*)_lumoMalloc((size_t)n * sizeof(lumoMsg));
  lock = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
  if (lock) KS_defres(lock, 1);
  queue = CQueuePool::instance ? CQueuePool::instance->ObjectAcquire() : 0;
  if (queue && storage) KS_defqueue(queue, sizeof(lumoMsg), n, storage, 0);
}

CPipe::~CPipe() {
  // A consumer that still holds the pipe would read a queue id the kernel
  // hands to the next pipe or pool made.
  if (consumer != nullptr) LUMO_ERR("%s: deleted while %s still takes from it", Name(), consumer->Name());
  if (queue) {
    if (semaphore) KS_defqsema(queue, 0, 0);
    CQueuePool::instance->Return(queue);
  }
  if (lock) CResourcePool::instance->Return(lock);
  if (storage) _lumoFree(storage);
}

void CPipe::AttachFilter(CObject* c) {
  KS_lockw(lock);
  consumer = c;
  KS_unlock(lock);
}

void CPipe::AttachSemaphore(long s) {
  KS_lockw(lock);
  if (queue) KS_defqsema(queue, s, 0);
  semaphore = s;
  KS_unlock(lock);
}

// Buffer pointers a message lists: the count word's low 32 bits, capped at the
// 14 places of the message so that a bad count never reads past it.
static uint64_t ListedBuffers(lumoMsg const* m) {
  if (lumoMsgKind(m->header) != LUMO_MSG_BUFFREF) return 0;
  uint64_t n = (uint32_t)((lumoMsgBuffRef const*)m)->count;
  return n > LUMO_MSG_BUFFREF_MAX ? LUMO_MSG_BUFFREF_MAX : n;
}

static uint64_t NonNullBuffers(lumoMsg const* m, uint64_t n) {
  lumoMsgBuffRef const* r = (lumoMsgBuffRef const*)m;
  uint64_t k = 0;
  for (uint64_t i = 0; i < n; i++)
    if (r->buffers[i]) k++;
  return k;
}

void CPipe::Retain(lumoMsg const* m, uint64_t n) {
  lumoMsgBuffRef const* r = (lumoMsgBuffRef const*)m;
  for (uint64_t i = 0; i < n; i++) {
    if (!r->buffers[i]) continue;
    r->buffers[i]->Reserve(false, 1);
    buffersInUse++;
    if (buffersInUse > buffersWatermark) buffersWatermark = buffersInUse;
  }
}

void CPipe::Unretain(lumoMsg const* m, uint64_t n) {
  lumoMsgBuffRef const* r = (lumoMsgBuffRef const*)m;
  for (uint64_t i = 0; i < n; i++) {
    if (!r->buffers[i]) continue;
    r->buffers[i]->Unreserve(false, 1);
    buffersInUse--;
  }
}

void CPipe::WaiterRemove(sWaiter* w) {
  for (sWaiter** p = &waiters; *p; p = &(*p)->next) {
    if (*p == w) {
      *p = w->next;
      return;
    }
  }
}

// One attempt to queue a message. The in-use count covers queued messages
// only (not posts still waiting for room); it is raised before the enqueue,
// which may hand the core to the consumer, and lowered again on a failure.
bool CPipe::Enqueue(lumoMsg const* m) {
  inUse++;
  if (KS_enqueue(queue, m) == 0) return true;
  inUse--;
  return false;
}

int CPipe::Post(lumoMsg const* m, int timeout) {
  if (!m) return -1;
  uint32_t kind = lumoMsgKind(m->header);
  if (kind != LUMO_MSG_DATA && kind != LUMO_MSG_BUFFREF && kind != LUMO_MSG_CMD) return -1;
  uint64_t listed = ListedBuffers(m);
  uint64_t nonNull = NonNullBuffers(m, listed);

  KS_lockw(lock);
  if (!consumer || !queue) {
    KS_unlock(lock);
    buffersPosted += nonNull;
    posted++;
    return 0;
  }
  Retain(m, listed);

  // Posts that wait for room queue up behind each other, in arrival order,
  // and wait without the lock, so that the consumer can unbind (and drain)
  // the pipe meanwhile. A post that finds others waiting waits behind them.
  bool queued = !waiters && Enqueue(m);
  bool dropped = false;
  if (!queued && timeout != 0) {
    sWaiter me = {nullptr};
    sWaiter** tail = &waiters;
    while (*tail) tail = &(*tail)->next;
    *tail = &me;
    int remaining = timeout;
    for (;;) {
      KS_unlock(lock);
      KS_delay(0, 1);
      KS_lockw(lock);
      if (!consumer) {
        dropped = true;
        break;
      }
      if (waiters == &me && Enqueue(m)) {
        queued = true;
        break;
      }
      if (timeout > 0 && --remaining <= 0) break;
    }
    WaiterRemove(&me);
  }
  if (!queued) {
    Unretain(m, listed);
    KS_unlock(lock);
    if (!dropped) return -1;
    buffersPosted += nonNull;
    posted++;
    return 0;
  }
  if (inUse > watermark) watermark = inUse;
  KS_unlock(lock);
  buffersPosted += nonNull;
  posted++;
  return 0;
}

int CPipe::Pend(lumoMsg* m, int timeout) {
  if (!m || !queue) return -1;
  int rc;
  if (timeout == 0)
    rc = KS_dequeue(queue, m);
  else if (timeout > 0)
    rc = KS_dequeuet(queue, m, timeout);
  else
    rc = KS_dequeuew(queue, m);
  if (rc != 0) return -1;
  uint64_t listed = ListedBuffers(m);
  lumoMsgBuffRef* r = (lumoMsgBuffRef*)m;
  for (uint64_t i = 0; i < listed; i++) {
    if (!r->buffers[i]) continue;
    r->buffers[i]->Claim(false);
    buffersExchanged++;
    buffersInUse--;
  }
  exchanged++;
  inUse--;
  return 0;
}

int CPipe::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CObject::Info();
  n += out("  pool messages = %d\n", depth);
  n += out("  downstream filter = %p [%s]\n", (void*)consumer, consumer ? consumer->Name() : "<NONE>");
  n += out("  Semaphores %#04x [%s]\n", (unsigned)semaphore, CSemaphorePool::SemaStatus(semaphore, nullptr));
  n += out("  messages:\n");
  n += out("    posted = %zu\n", (size_t)posted);
  n += out("    exchanged = %zu\n", (size_t)exchanged);
  n += out("    in-use = %zu, watermark = %zu\n", (size_t)inUse, (size_t)watermark);
  n += out("    free = %zu\n", (size_t)((uint64_t)depth - inUse));
  n += out("  buffer ref messages:\n");
  n += out("    posted = %zu\n", (size_t)buffersPosted);
  n += out("    exchanged = %zu\n", (size_t)buffersExchanged);
  n += out("    in-use = %zu, watermark = %zu\n", (size_t)buffersInUse, (size_t)buffersWatermark);
  return n;
}

/*
 * Shares out a fixed number of kernel objects. The id pools keep free ids in a kernel queue, the
 * signal pool is only a counter changed with IRQs masked, and the timer pool records the blocks it
 * gave out in a table guarded by a kernel resource. Construction order matters: the queue pool
 * lends the other id pools their list queues, and the resource pool supplies the timer pool's
 * lock, so those two must exist first and outlive their users.
 */
#include "lumo/rtxc/CRTOSObjectPool.h"

#include <board/board.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CTaskPool.h"

// ---------------------------------------------------------------------------
// Id pools

CRTOSObjectPool::CRTOSObjectPool(char const* objName, CObject* parentObject)
    : CObject(objName, parentObject), count(0), storage(nullptr), watermark(0), queue(0), first(0) {}

CRTOSObjectPool::~CRTOSObjectPool() { Stop(); }

// Fills the queue with n consecutive ids: firstId 2 and n 3 give 2, 3 and 4. Without a queue, ids
// or memory, or if the queue cannot be defined, storage stays null and count 0, and the pool
// behaves as empty.
void CRTOSObjectPool::Start(long firstId, unsigned long n) {
  first = firstId;
  count = 0;
  if (queue == 0 || n == 0) return;
  storage = static_cast<u64*>(_lumoMalloc(n * sizeof(u64)));
  if (storage == nullptr) return;
  if (KS_defqueue(queue, sizeof(u64), (int)n, storage, 0) != RC_GOOD) {
    _lumoFree(storage);
    storage = nullptr;
    return;
  }
  count = n;
  for (unsigned long i = 0; i < n; ++i) {
    u64 id = (u64)(firstId + (long)i);
    KS_enqueue(queue, &id);
  }
}

// The queue's body is freed, and a null storage marks the pool as closed: acquiring then gives 0
// and returning gives -1.
void CRTOSObjectPool::Stop() {
  _lumoFree(storage);
  storage = nullptr;
}

// Returns 0 when nothing is free, which cannot be mistaken for an id because the pools here start
// at 1 or 2.
long CRTOSObjectPool::ObjectAcquire() {
  if (storage == nullptr) return 0;
  u64 id = 0;
  if (KS_dequeue(queue, &id) != RC_GOOD) return 0;
  // Ids in use are the total less those still queued: with a count of 4 and 1 left, 3 are out, and
  // the watermark rises to 3 if it was lower.
  u64 out = count - (u64)KS_inqqueue(queue);
  if (out > watermark) watermark = (u32)out;
  return (long)id;
}

// With first 2 and count 3, ids 2 to 4 are accepted and 5 gives -1. Only the range is tested, so a
// caller must return an id just once.
int CRTOSObjectPool::ObjectReturn(long id) {
  // An id outside the pool's range would make the pool hand out a kernel
  // object it does not own; it is refused.
  if (storage == nullptr || id < first || id >= first + (long)count) return -1;
  u64 v = (u64)id;
  KS_enqueuew(queue, &v);
  return 0;
}

unsigned long CRTOSObjectPool::Available() const { return storage != nullptr ? (unsigned long)KS_inqqueue(queue) : 0; }

int CRTOSObjectPool::Info() const {
  int n = CObject::Info();
  size_t avail = Available();
  n += infoOutputter("  pool = %d\n", (int)count);
  n += infoOutputter("  in-use = %zu, watermark = %zu\n", (size_t)(count - avail), (size_t)watermark);
  n += infoOutputter("  free = %dzun\n", (int)avail);
  return n;
}

// Pools other than the queue pool keep their free ids in a queue of the queue pool.
static QUEUE ListQueueAcquire() { return CQueuePool::instance != nullptr ? CQueuePool::instance->ObjectAcquire() : 0; }
// Queue 0 means that no list queue was obtained, so there is nothing to give back.
static void ListQueueReturn(QUEUE q) {
  if (q != 0 && CQueuePool::instance != nullptr) CQueuePool::instance->Return(q);
}

CQueuePool* CQueuePool::instance;

CQueuePool::CQueuePool(char const* objName, CObject* parentObject, unsigned long n)
    : CRTOSObjectPool(objName, parentObject) {
  // This pool cannot borrow a list from itself, so one queue is set aside and the ids begin at 2.
  // For n = 5, ids 2 to 5 are handed out; n of 0 or 1 leaves the pool empty.
  queue = 1;  // queue 1 is the pool's own list
  Start(2, n > 1 ? n - 1 : 0);
  instance = this;
}

CQueuePool::~CQueuePool() {
  Stop();
  if (instance == this) instance = nullptr;
}

CMailboxPool* CMailboxPool::instance;

CMailboxPool::CMailboxPool(char const* objName, CObject* parentObject, unsigned long n)
    : CRTOSObjectPool(objName, parentObject) {
  // Gives 0 if the queue pool is absent or exhausted; Start then returns early and this pool stays
  // empty.
  queue = ListQueueAcquire();
  Start(1, n);
  instance = this;
}

CMailboxPool::~CMailboxPool() {
  // Stop comes before the queue is returned, so this pool no longer uses the list when another
  // owner can acquire it.
  Stop();
  ListQueueReturn(queue);
  if (instance == this) instance = nullptr;
}

CResourcePool* CResourcePool::instance;

CResourcePool::CResourcePool(char const* objName, CObject* parentObject, unsigned long n)
    : CRTOSObjectPool(objName, parentObject) {
  queue = ListQueueAcquire();
  Start(1, n);
  // CTimerPool takes its lock through this pointer, so a timer pool built earlier runs without
  // one.
  instance = this;
}

CResourcePool::~CResourcePool() {
  Stop();
  ListQueueReturn(queue);
  if (instance == this) instance = nullptr;
}

CSemaphorePool* CSemaphorePool::instance;

CSemaphorePool::CSemaphorePool(char const* objName, CObject* parentObject, unsigned long n)
    : CRTOSObjectPool(objName, parentObject) {
  queue = ListQueueAcquire();
  // Ids start at 1 and are consecutive, which Status relies on when it scans from 1 to count.
  Start(1, n);
  instance = this;
}

CSemaphorePool::~CSemaphorePool() {
  Stop();
  ListQueueReturn(queue);
  if (instance == this) instance = nullptr;
}

// A state that is neither of the two constants is taken as the number of the waiting task: 5 puts
// 5 in *task and reports a waiting task.
char const* CSemaphorePool::SemaStatus(long sema, long* task) {
  long state = KS_inqsema(sema);
  if (task != nullptr) *task = state > 0 ? state : 0;
  if (state == SEMA_DONE) return "Occurred, no task waiting";
  if (state == SEMA_PENDING) return "Not occurred, nobody waiting";
  return "Not occurred, task waiting";
}

// Walks the pool's whole id range, acquired or not, and lists the semaphores that have occurred or
// have a waiter; pending ones are skipped. The title is used only with separators.
int CSemaphorePool::Status(lumoPrintFn print, char const* title, bool separators) const {
  if (print == nullptr) return 0;
  int n = 0;
  if (separators) n += StringDelimiter(print, title);
  n += print("  Occurred semaphore list status:\n");
  for (u64 s = 1; s <= count; ++s) {
    long state = KS_inqsema((long)s);
    if (state == SEMA_PENDING) continue;
    if (state == SEMA_DONE) {
      n += print("    [%04u] no task waiting\n", (unsigned)s);
    } else {
      char const* label = CTaskPool::instance != nullptr ? CTaskPool::instance->AbsoluteLabelGet(state) : nullptr;
      n += print("    [%04u] task waiting [%04u: %s]\n", (unsigned)s, (unsigned)state, label != nullptr ? label : "");
    }
  }
  if (separators) n += StringDelimiter(print, nullptr);
  return n;
}

int CSemaphorePool::Info() const {
  int n = CRTOSObjectPool::Info();
  n += Status(CLogger::Print, nullptr, false);
  return n;
}

// ---------------------------------------------------------------------------
// Signal budget

CSignalPool* CSignalPool::instance;

// No ids are involved: the pool is a budget in which free plus the number in use equals total.
CSignalPool::CSignalPool(char const* objName, CObject* parentObject, unsigned long n)
    : CObject(objName, parentObject), total(n), free(n), exchanged(0), watermark(0) {
  instance = this;
}

CSignalPool::~CSignalPool() {
  if (instance == this) instance = nullptr;
}

int CSignalPool::Acquire() {
  // Masking IRQs keeps an interrupt handler from changing the counters between the test and the
  // update.
  int irq = board_irq_disable();
  int got = 0;
  if (free > 0) {
    free -= 1;
    exchanged += 1;
    if (total - free > watermark) watermark = total - free;
    got = 1;
  }
  board_irq_restore(irq);
  return got;
}

void CSignalPool::Return() {
  int irq = board_irq_disable();
  // The limit keeps surplus returns from raising the budget above total.
  if (free < total) free += 1;
  board_irq_restore(irq);
}

int CSignalPool::Info() const {
  int n = CObject::Info();
  n += infoOutputter("  pool = %d\n", (int)total);
  n += infoOutputter("  in-use = %zu, watermark = %zu\n", (size_t)(total - free), (size_t)watermark);
  n += infoOutputter("  free = %zu\n", (size_t)free);
  n += infoOutputter("  exchanged = %zu\n", (size_t)exchanged);
  return n;
}

// ---------------------------------------------------------------------------
// Timer blocks

CTimerPool* CTimerPool::instance;

CTimerPool::CTimerPool(char const* objName, CObject* parentObject, unsigned long n)
    : CObject(objName, parentObject),
      lock(0),
      table(nullptr),
      count(0),
      free(0),
      exchanged(0),
      watermark(0),
      cursor(0) {
  // A lock of 0 means none was available, and Acquire and Return then skip the locking.
  lock = CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0;
  if (lock != 0) KS_defres(lock, 1);
  table = static_cast<CLKBLK**>(_lumoCalloc(n, sizeof(CLKBLK*)));
  // If the table cannot be allocated, count and free stay 0 and Acquire gives null.
  if (table != nullptr) {
    count = n;
    free = (u32)n;
  }
  instance = this;
}

CTimerPool::~CTimerPool() {
  // Blocks still handed out are freed too, so their holders must be finished with them; the table
  // goes last because it is the only list of them.
  for (u64 i = 0; i < count; ++i)
    if (table[i] != nullptr) KS_free_timer(table[i]);
  _lumoFree(table);
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
  if (instance == this) instance = nullptr;
}

// A null slot is a free one, searched for circularly from cursor. The cursor stays on the slot
// just filled: with three empty slots the first call takes slot 0, and the second finds it
// occupied, steps on and takes slot 1. If the kernel has no timer, slot and counters are unchanged
// and null is returned.
CLKBLK* CTimerPool::Acquire() {
  if (lock != 0) KS_lockw(lock);
  CLKBLK* got = nullptr;
  if (free != 0 && count != 0) {
    for (u64 k = 0; k < count; ++k) {
      if (table[cursor] == nullptr) {
        got = KS_alloc_timer();
        if (got != nullptr) {
          table[cursor] = got;
          free -= 1;
          exchanged += 1;
          if (count - free > watermark) watermark = (u32)(count - free);
        }
        break;
      }
      cursor = cursor + 1 < count ? cursor + 1 : 0;
    }
  }
  if (lock != 0) KS_unlock(lock);
  return got;
}

// Searches backwards from cursor, where the latest block was placed, so returning blocks in
// reverse order finds them quickly. A block not in the table is left alone. The cursor stays on
// the emptied slot, which the next Acquire can reuse at once.
void CTimerPool::Return(CLKBLK* block) {
  if (block == nullptr) return;
  if (lock != 0) KS_lockw(lock);
  if (free < count) {
    for (u64 k = 0; k < count; ++k) {
      if (table[cursor] == block) {
        KS_free_timer(block);
        table[cursor] = nullptr;
        free += 1;
        break;
      }
      // Tested before subtracting, so slot 0 is followed by count - 1.
      cursor = cursor > 0 ? cursor - 1 : count - 1;
    }
  }
  if (lock != 0) KS_unlock(lock);
}

int CTimerPool::Info() const {
  int n = CObject::Info();
  n += infoOutputter("  pool = %d\n", (int)count);
  n += infoOutputter("  in-use = %ld, watermark = %ld\n", (long)(count - free), (long)watermark);
  n += infoOutputter("  free = %ld\n", (long)free);
  n += infoOutputter("  exchanged = %ld\n", (long)exchanged);
  return n;
}

// Queues: fixed-width entries in a ring the caller provides, with waits on a
// full or empty queue and semaphores signalled on its conditions.
#include <cstring>

#include "kernel_internal.h"

namespace rtxc::internal {
namespace {

// Keeps entries in a ring over the caller's memory. Enqueue and Dequeue loop until there is room
// or an entry, blocking on the queue's putters or getters in between; the KS_ calls pass them 0
// ticks to poll, -1 to wait for ever, or a limit. After a copy both refresh the condition
// semaphores, wake one waiter of the other side, and call Preempt last, since it may switch tasks.
bool CondHolds(const Queue& q, int c) {
  switch (c) {
    case QNE: return q.count > 0;
    case QF: return q.count == q.depth;
    case QNF: return q.count < q.depth;
    case QE: return q.count == 0;
  }
  return false;
}

// A condition that holds is signalled again on every change, not only when it first becomes true;
// one that fails has its semaphore cleared.
void CondUpdate(Queue& q) {
  for (int c = 0; c < 4; ++c) {
    if (!q.cond[c]) continue;
    if (CondHolds(q, c))
      SignalIfValid(q.cond[c]);
    else
      PendInternal(q.cond[c]);
  }
}

KSRC Enqueue(QUEUE qn, const void* entry, TICKS ticks) {
  Enter();
  if (!ValidQueue(qn) || !entry) return RC_NO_OBJECT;
  Queue& q = K().queues[static_cast<size_t>(qn)];
  if (!q.defined) return RC_NO_OBJECT;
  // -2 means not computed yet, as DeadlineAfter gives -1 or a tick. Set once, it bounds the whole
  // wait: 10 ticks from tick 100 end at 110, however often the task wakes to a full queue.
  TICKS dl = -2;
  for (;;) {
    if (q.count < q.depth) {
      // With depth 4, head 3 and count 2, the entry goes to slot (3 + 2) % 4 = 1.
      std::memcpy(q.storage + static_cast<size_t>((q.head + q.count) % q.depth) * q.width, entry, q.width);
      q.count++;
      CondUpdate(q);
      WakeBest(q.getters);
      Preempt();
      return RC_GOOD;
    }
    if (ticks == 0 || !CanBlock()) return RC_QUEUE_FULL;
    if (dl == -2) dl = DeadlineAfter(ticks);
    AddWait(q.putters, Cur());
    if (!Block(RTXC_TS_QUEUE, dl)) return RC_TIMEOUT;
  }
}

KSRC Dequeue(QUEUE qn, void* dest, TICKS ticks) {
  Enter();
  if (!ValidQueue(qn) || !dest) return RC_NO_OBJECT;
  Queue& q = K().queues[static_cast<size_t>(qn)];
  if (!q.defined) return RC_NO_OBJECT;
  TICKS dl = -2;
  for (;;) {
    if (q.count > 0) {
      std::memcpy(dest, q.storage + static_cast<size_t>(q.head) * q.width, q.width);
      q.head = (q.head + 1) % q.depth;
      q.count--;
      CondUpdate(q);
      // The free slot is not reserved: the woken putter tests count again in its loop.
      WakeBest(q.putters);
      Preempt();
      return RC_GOOD;
    }
    if (ticks == 0 || !CanBlock()) return RC_QUEUE_EMPTY;
    if (dl == -2) dl = DeadlineAfter(ticks);
    AddWait(q.getters, Cur());
    if (!Block(RTXC_TS_QUEUE, dl)) return RC_TIMEOUT;
  }
}

}  // namespace
}  // namespace rtxc::internal

using namespace rtxc::internal;

extern "C" {

KSRC KS_defqueue(QUEUE qn, size_t width, int depth, void* storage, int current) {
  Enter();
  if (!ValidQueue(qn)) return RC_NO_OBJECT;
  if (!storage || width == 0 || depth <= 0 || current < 0 || current > depth) return RC_ILLEGAL;
  Queue& q = K().queues[static_cast<size_t>(qn)];
  q.defined = true;
  q.width = width;
  q.depth = depth;
  q.storage = static_cast<unsigned char*>(storage);
  q.head = 0;
  // Entries already in storage count from slot 0: with 3 of 8, the next enqueue fills slot 3.
  q.count = current;
  CondUpdate(q);
  return RC_GOOD;
}

KSRC KS_enqueue(QUEUE q, const void* e) { return Enqueue(q, e, 0); }
KSRC KS_enqueuew(QUEUE q, const void* e) { return Enqueue(q, e, -1); }
KSRC KS_enqueuet(QUEUE q, const void* e, TICKS t) { return Enqueue(q, e, t); }
KSRC KS_dequeue(QUEUE q, void* d) { return Dequeue(q, d, 0); }
KSRC KS_dequeuew(QUEUE q, void* d) { return Dequeue(q, d, -1); }
KSRC KS_dequeuet(QUEUE q, void* d, TICKS t) { return Dequeue(q, d, t); }

int KS_inqqueue(QUEUE qn) {
  if (!ValidQueue(qn)) return 0;
  return K().queues[static_cast<size_t>(qn)].count;
}

KSRC KS_defqsema(QUEUE qn, SEMA s, int cond) {
  Enter();
  if (!ValidQueue(qn) || cond < 0 || cond > 3 || (s && !ValidSema(s))) return RC_NO_OBJECT;
  Queue& q = K().queues[static_cast<size_t>(qn)];
  q.cond[cond] = s;
  // On a queue not yet defined nothing is signalled here; the CondUpdate in KS_defqueue does it.
  if (s && q.defined && CondHolds(q, cond)) {
    SignalInternal(s);
    Preempt();
  }
  return RC_GOOD;
}

KSRC KS_purgequeue(QUEUE qn) {
  Enter();
  if (!ValidQueue(qn)) return RC_NO_OBJECT;
  Queue& q = K().queues[static_cast<size_t>(qn)];
  // The bytes stay in storage; only the indexes are reset. All putters are then woken to retry.
  q.head = q.count = 0;
  CondUpdate(q);
  while (!q.putters.Empty()) WakeBest(q.putters);
  Preempt();
  return RC_GOOD;
}

}  // extern "C"

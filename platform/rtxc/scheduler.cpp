// The scheduler: the ready set, waits and wake-ups, and the pick the board asks for.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel_internal.h"

namespace rtxc::internal {
namespace {

// The paint of a block's canary, to compare with.
struct Canary {
  unsigned char bytes[kStackCanary];
  Canary() { std::memset(bytes, kStackFill, sizeof bytes); }
};
const Canary kCanary;

// A task that wrote into the lowest bytes of its block has overrun it (and
// may have written over the memory below): the core stops with its name.
void CheckStack(const Tcb* t) {
  if (!t || !t->stack || !t->stacksize) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t->stack);
  size_t n = BlockBytes(*t) < kStackCanary ? BlockBytes(*t) : kStackCanary;
  if (std::memcmp(p, kCanary.bytes, n) != 0) {
    std::fprintf(stderr, "rtxc: task %ld ran out of its stack (%zu bytes, block of %zu at %p)\n", t->id, t->stacksize,
                 BlockBytes(*t), static_cast<const void*>(t->stack));
    std::fflush(stderr);
    std::abort();
  }
}

class Sched : public board::Scheduler {
 public:
  board::Context* Pick() override {
    Kernel& k = K();
    CheckStack(Cur());  // the task that leaves the core
    if (k.ready.empty()) return nullptr;
    Tcb* t = k.ready.begin()->second.head;
    if (k.trace && t != k.last_picked) {
      char line[64];
      std::snprintf(line, sizeof line, "t=%llu run %ld\n", static_cast<unsigned long long>(board::Now()), t->id);
      k.trace_text += line;
    }
    k.last_picked = t;
    return t->ctx;
  }
};

Sched g_sched;

}  // namespace

Tcb* WaitList::Best() const {
  Tcb* best = nullptr;
  uint64_t best_seq = 0;
  for (auto& [t, s] : w)
    if (!best || t->prio < best->prio || (t->prio == best->prio && s < best_seq)) {
      best = t;
      best_seq = s;
    }
  return best;
}

void AddWait(WaitList& l, Tcb* t) {
  l.w.emplace_back(t, ++K().seq);
  t->on.push_back(&l);
}

void RemoveFromAll(Tcb* t) {
  for (WaitList* l : t->on)
    for (size_t i = 0; i < l->w.size(); ++i)
      if (l->w[i].first == t) {
        l->w.erase(l->w.begin() + static_cast<long>(i));
        break;
      }
  t->on.clear();
}

// ---- ready set ----
void InsertReady(Tcb* t) {
  Bucket& b = K().ready[t->prio];
  Tcb* after = b.tail;  // keep ready order (a task moved between priorities keeps its place)
  while (after && after->ready_seq > t->ready_seq) after = after->rprev;
  t->rprev = after;
  t->rnext = after ? after->rnext : b.head;
  (t->rnext ? t->rnext->rprev : b.tail) = t;
  (after ? after->rnext : b.head) = t;
  t->in_ready = true;
}
void RemoveReady(Tcb* t) {
  if (!t->in_ready) return;
  auto it = K().ready.find(t->prio);
  Bucket& b = it->second;
  (t->rprev ? t->rprev->rnext : b.head) = t->rnext;
  (t->rnext ? t->rnext->rprev : b.tail) = t->rprev;
  t->rprev = t->rnext = nullptr;
  if (!b.head) K().ready.erase(it);
  t->in_ready = false;
}
void MakeReady(Tcb* t) {
  if (t->in_ready || t->state != 0) return;
  t->ready_seq = ++K().seq;
  InsertReady(t);
}
void SetPrio(Tcb* t, PRIORITY p) {
  if (t->prio == p) return;
  bool r = t->in_ready;
  RemoveReady(t);
  t->prio = p;
  if (r) InsertReady(t);
}

// Switches at once when a more urgent task became ready (task level only).
void Preempt() {
  if (Cur() && board::InterruptLevel() == 0) board::Reschedule();
}

// Ends a wait: the wait flags go, the task is ready unless suspended.
void Unblock(Tcb* t) {
  RemoveFromAll(t);
  ClearTaskDeadline(t);
  if (t->waiting_res) {
    RESOURCE r = t->waiting_res;
    t->waiting_res = 0;
    if (Tcb* o = K().res[static_cast<size_t>(r)].owner) Recompute(o);
  }
  t->state &= ~kWaitFlags;
  MakeReady(t);
}

// Blocks the caller until woken or until the absolute tick `dl` (-1 = for ever).
// Returns false when the time ran out.
bool Block(uint32_t flags, TICKS dl) {
  Tcb* t = Cur();
  t->timed_out = false;
  if (dl >= 0) {
    flags |= RTXC_TS_TIMEOUT;
    SetTaskDeadline(t, dl);
  }
  t->state |= flags;
  RemoveReady(t);
  board::Reschedule();
  return !t->timed_out;
}

void WakeBest(WaitList& l) {
  if (Tcb* w = l.Best()) Unblock(w);
}

void TaskMain(void* p) {
  Tcb* t = static_cast<Tcb*>(p);
  t->entry();
  KS_terminate(0);
}

board::Scheduler& KernelScheduler() { return g_sched; }

}  // namespace rtxc::internal

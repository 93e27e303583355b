// Resources: nestable locks handed to the most urgent waiter, with priority
// inheritance along chains of owners.
#include "kernel_internal.h"

namespace rtxc::internal {
namespace {

// Grants a free resource at once, counts nested locks by its owner, and otherwise queues the
// caller and lends its priority to the owner through Recompute. On release the lock passes
// straight to the best waiter, so a task woken in Lock already owns it and does not try again. The
// owner field, the nest count and each task's held list must change together, because Recompute
// derives priorities from them.
KSRC Lock(RESOURCE r, TICKS ticks) {
  Enter();
  if (!ValidRes(r)) return RC_NO_OBJECT;
  Tcb* t = Cur();
  if (!t) return RC_ILLEGAL;
  Res& rs = K().res[static_cast<size_t>(r)];
  if (!rs.owner) {
    rs.owner = t;
    rs.nest = 1;
    t->held.push_back(r);
    return RC_GOOD;
  }
  if (rs.owner == t) {
    rs.nest++;
    return RC_GOOD;
  }
  if (ticks == 0 || !CanBlock()) return RC_BUSY;
  AddWait(rs.waiters, t);
  t->waiting_res = r;
  // Needs the waiter listed first, as Recompute reads the waiters of what the owner holds.
  Recompute(rs.owner);
  if (!Block(RTXC_TS_RESOURCE, DeadlineAfter(ticks))) return RC_TIMEOUT;
  return RC_GOOD;  // the unlocking task handed the lock over
}

}  // namespace

// ---- priority inheritance ----
void Recompute(Tcb* t, int depth) {
  Kernel& k = K();
  // Starting from base lets a loan end as well as begin. Lower numbers are more urgent: base 20
  // with a waiter at 5 gives 5, and 20 again once that waiter is gone.
  PRIORITY p = t->base;
  for (RESOURCE r : t->held)
    for (auto& [w, s] : k.res[static_cast<size_t>(r)].waiters.w)
      if (w->prio < p) p = w->prio;
  if (p == t->prio) return;
  SetPrio(t, p);
  // A task that is itself waiting passes its new priority on to the owner it waits for; the depth
  // limit bounds the recursion if owners wait in a circle.
  if (t->waiting_res && depth < 64)
    if (Tcb* o = k.res[static_cast<size_t>(t->waiting_res)].owner) Recompute(o, depth + 1);
}

void ReleaseAll(Tcb* t) {
  Kernel& k = K();
  std::vector<RESOURCE> held = t->held;
  for (RESOURCE r : held) {
    Res& rs = k.res[static_cast<size_t>(r)];
    // hand over as KS_unlock does
    rs.nest = 0;
    // All nested locks end at once here, whatever the count was.
    rs.owner = nullptr;
    if (Tcb* w = rs.waiters.Best()) {
      rs.owner = w;
      rs.nest = 1;
      w->held.push_back(r);
      Unblock(w);
      Recompute(w);
    }
  }
  t->held.clear();
}

}  // namespace rtxc::internal

using namespace rtxc::internal;

extern "C" {

KSRC KS_defres(RESOURCE r, int) {
  Enter();
  if (!ValidRes(r)) return RC_NO_OBJECT;
  K().res[static_cast<size_t>(r)].defined = true;
  return RC_GOOD;
}

KSRC KS_lock(RESOURCE r) { return Lock(r, 0); }
KSRC KS_lockw(RESOURCE r) { return Lock(r, -1); }
KSRC KS_lockt(RESOURCE r, TICKS t) { return Lock(r, t); }

KSRC KS_unlock(RESOURCE r) {
  Enter();
  if (!ValidRes(r)) return RC_NO_OBJECT;
  Tcb* t = Cur();
  Res& rs = K().res[static_cast<size_t>(r)];
  if (!t || rs.owner != t) return RC_ILLEGAL;
  if (--rs.nest > 0) return RC_GOOD;
  for (size_t i = 0; i < t->held.size(); ++i)
    if (t->held[i] == r) {
      t->held.erase(t->held.begin() + static_cast<long>(i));
      break;
    }
  rs.owner = nullptr;
  if (Tcb* w = rs.waiters.Best()) {
    // Set before Unblock, which recomputes the priority of whoever owns the resource the task
    // waited for.
    rs.owner = w;
    rs.nest = 1;
    w->held.push_back(r);
    Unblock(w);
    Recompute(w);
  }
  // Works only after r has left the held list; otherwise its remaining waiters would still raise
  // this task.
  Recompute(t);
  Preempt();
  return RC_GOOD;
}

TASK KS_inqres(RESOURCE r) {
  if (!ValidRes(r)) return 0;
  Tcb* o = K().res[static_cast<size_t>(r)].owner;
  return o ? o->id : 0;
}

}  // extern "C"

// Tasks: allocation, definition, start, suspension, ends, priorities, delays,
// and the bookkeeping the firmware's task table shows.
#include <cstring>

#include "kernel_internal.h"

namespace rtxc::internal {
namespace {

// Bytes of the block, from its low end, that still hold the paint.
size_t UntouchedBytes(const Tcb& t) {
  size_t n = 0, size = BlockBytes(t);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t.stack);
  while (n < size && p[n] == kStackFill) ++n;
  return n;
}

}  // namespace
}  // namespace rtxc::internal

using namespace rtxc::internal;

extern "C" {

TASK KS_alloc_task(void) {
  Enter();
  Kernel& k = K();
  if (!k.running) return 0;
  for (TASK i = 1; i <= k.sizes.tasks; ++i) {
    Tcb& t = k.tasks[static_cast<size_t>(i)];
    if (!t.allocated && t.state == RTXC_TS_INACTIVE && !t.ctx) {
      t = Tcb{};
      t.id = i;
      t.allocated = true;
      return i;
    }
  }
  return 0;
}

KSRC KS_deftask(TASK task, PRIORITY prio, char* stack, size_t size, void (*entry)(void)) {
  Enter();
  if (!ValidTask(task) || !entry) return RC_NO_OBJECT;
  Tcb& t = K().tasks[static_cast<size_t>(task)];
  if (t.state != RTXC_TS_INACTIVE) return RC_ACTIVE;
  t.allocated = true;
  t.defined = true;
  t.base = t.prio = prio;
  t.stack = stack;
  t.stacksize = stack ? size : 0;
  t.entry = entry;
  if (t.stack) board::Fill(t.stack, BlockBytes(t), kStackFill);
  return RC_GOOD;
}

KSRC KS_deftask_arg(TASK task, void* arg) {
  Tcb* t = TaskOrSelf(task);
  if (!t) return RC_NO_OBJECT;
  t->arg = arg;
  return RC_GOOD;
}

void* KS_inqtask_arg(TASK task) {
  Tcb* t = TaskOrSelf(task);
  return t ? t->arg : nullptr;
}

KSRC KS_deffpu(TASK task, int on) {
  Tcb* t = TaskOrSelf(task);
  if (!t) return RC_NO_OBJECT;
  t->fpu = on;
  return RC_GOOD;
}

KSRC KS_execute(TASK task) {
  Enter();
  if (!ValidTask(task)) return RC_NO_OBJECT;
  Tcb& t = K().tasks[static_cast<size_t>(task)];
  if (!t.defined) return RC_NO_OBJECT;
  if (t.state != RTXC_TS_INACTIVE) return RC_ACTIVE;
  // The task runs on its own painted block; one without a block on the board's.
  t.ctx = t.stack && t.stacksize ? board::CreateContextOn(TaskMain, &t, t.stack, BlockBytes(t))
                                 : board::CreateContext(TaskMain, &t);
  board::SetContextData(t.ctx, &t);
  t.state = 0;
  MakeReady(&t);
  Preempt();
  return RC_GOOD;
}

KSRC KS_suspend(TASK task) {
  Enter();
  Tcb* t = TaskOrSelf(task);
  if (!t || t->id == 0 || t->state & RTXC_TS_INACTIVE) return RC_NO_OBJECT;
  t->state |= RTXC_TS_SUSPENDED;
  RemoveReady(t);
  if (t == Cur()) board::Reschedule();
  return RC_GOOD;
}

KSRC KS_resume(TASK task) {
  Enter();
  Tcb* t = TaskOrSelf(task);
  if (!t || t->id == 0 || t->state & RTXC_TS_INACTIVE) return RC_NO_OBJECT;
  t->state &= ~RTXC_TS_SUSPENDED;
  MakeReady(t);
  Preempt();
  return RC_GOOD;
}

KSRC KS_terminate(TASK task) {
  Enter();
  Tcb* t = TaskOrSelf(task);
  if (!t || t->id == 0) return RC_NO_OBJECT;
  if (t->state & RTXC_TS_INACTIVE) {
    t->allocated = t->defined = false;
    return RC_GOOD;
  }
  bool self = t == Cur();
  if (self && board::InterruptLevel()) return RC_ILLEGAL;
  RemoveFromAll(t);
  ClearTaskDeadline(t);
  RemoveReady(t);
  if (t->waiting_res) {
    RESOURCE r = t->waiting_res;
    t->waiting_res = 0;
    if (Tcb* o = K().res[static_cast<size_t>(r)].owner) Recompute(o);
  }
  ReleaseAll(t);
  board::Context* ctx = t->ctx;
  t->ctx = nullptr;
  t->state = RTXC_TS_INACTIVE;
  t->allocated = t->defined = false;
  if (self) board::ExitContext();
  board::DestroyContext(ctx);
  Preempt();
  return RC_GOOD;
}

TASK KS_inqtask(void) {
  Tcb* t = Cur();
  return t ? t->id : 0;
}

PRIORITY KS_inqpriority(TASK task) {
  Tcb* t = TaskOrSelf(task);
  return t ? t->prio : 0;
}

KSRC KS_defpriority(TASK task, PRIORITY prio) {
  Enter();
  Tcb* t = TaskOrSelf(task);
  if (!t || t->id == 0) return RC_NO_OBJECT;
  t->base = prio;
  Recompute(t);  // an inherited priority stays while a waiter needs it
  Preempt();
  return RC_GOOD;
}

void KS_yield(void) {
  Enter();
  Tcb* t = Cur();
  if (!t || !t->in_ready || board::InterruptLevel()) return;
  RemoveReady(t);
  t->ready_seq = ++K().seq;
  InsertReady(t);
  board::Reschedule();
}

KSRC KS_delay(TASK task, TICKS ticks) {
  Enter();
  Tcb* t = TaskOrSelf(task);
  if (!t || t != Cur()) return RC_ILLEGAL;  // only the caller can be delayed
  if (ticks <= 0) return RC_GOOD;
  if (!CanBlock()) return RC_ILLEGAL;
  Block(RTXC_TS_DELAY, DeadlineAfter(ticks));
  return RC_GOOD;
}

// ---- bookkeeping ----
// The control block's address as the firmware's task table shows it: a fixed
// address per task number inside the unmapped first page of firmware RAM, so
// the listing is the same in every run (host heap addresses change under
// ASLR) and nothing can dereference it.
void* rtxc_task_tcb(TASK task) {
  Tcb* t = TaskOrSelf(task);
  if (!t) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + 0x20 * t->id));
}

uint32_t rtxc_task_state(TASK task) {
  Tcb* t = TaskOrSelf(task);
  return t ? t->state : RTXC_TS_INACTIVE;
}

size_t rtxc_task_stack_watermark(TASK task) {
  Tcb* t = TaskOrSelf(task);
  if (!t || !t->stack) return 0;
  size_t const used = BlockBytes(*t) - UntouchedBytes(*t);
  size_t const own = (used + RTXC_STACK_HOST_FACTOR - 1) / RTXC_STACK_HOST_FACTOR;
  return own < t->stacksize ? own : t->stacksize;
}

}  // extern "C"

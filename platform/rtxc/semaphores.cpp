// Semaphores: signals, waits on one or several, and their states.
#include "kernel_internal.h"

namespace rtxc::internal {

// Hands a signal directly to the most urgent waiter, or latches it in signalled when nobody waits;
// repeated signals latch as one. WaitAny first consumes a latched signal in list order, and
// otherwise joins every listed semaphore's waiters and blocks until woke_by names the one that
// woke it. The KS_ calls check their arguments and turn its result, 0 for none, into return codes.
void SignalInternal(SEMA s) {
  Sema& m = K().semas[static_cast<size_t>(s)];
  if (Tcb* w = m.waiters.Best()) {
    w->woke_by = s;
    Unblock(w);
  } else {
    m.signalled = true;
  }
}

// Clears only a latched signal; tasks already waiting keep waiting. Numbers out of range, such as
// 0 for no semaphore, are ignored.
void PendInternal(SEMA s) {
  if (s >= 1 && s <= K().sizes.semaphores) K().semas[static_cast<size_t>(s)].signalled = false;
}

void SignalIfValid(SEMA s) {
  if (s >= 1 && s <= K().sizes.semaphores) SignalInternal(s);
}

SEMA WaitAny(const SEMA* list, TICKS ticks) {
  Kernel& k = K();
  if (!list) return 0;
  for (const SEMA* s = list; *s; ++s)
    if (ValidSema(*s) && k.semas[static_cast<size_t>(*s)].signalled) {
      k.semas[static_cast<size_t>(*s)].signalled = false;
      return *s;
    }
  if (ticks == 0 || !CanBlock()) return 0;
  Tcb* t = Cur();
  bool any = false;
  for (const SEMA* s = list; *s; ++s)
    if (ValidSema(*s)) {
      // The task joins several lists at once; Unblock takes it off all of them, so one wait uses
      // up one signal.
      AddWait(k.semas[static_cast<size_t>(*s)].waiters, t);
      any = true;
    }
  if (!any) return 0;
  t->woke_by = 0;
  if (!Block(RTXC_TS_SEMAPHORE, DeadlineAfter(ticks))) return 0;
  SEMA got = t->woke_by;
  // serve the first signalled semaphore in list order; the handed-over signal goes back
  for (const SEMA* s = list; *s && *s != got; ++s)
    if (ValidSema(*s) && k.semas[static_cast<size_t>(*s)].signalled) {
      k.semas[static_cast<size_t>(*s)].signalled = false;
      // Waiting on 3 then 5, with both signalled before the task runs: 5 was handed over and 3
      // latched. The task returns 3, and 5 goes to its next waiter or is latched.
      SignalInternal(got);
      return *s;
    }
  return got;
}

}  // namespace rtxc::internal

using namespace rtxc::internal;

extern "C" {

KSRC KS_signal(SEMA s) {
  Enter();
  if (!ValidSema(s)) return RC_NO_OBJECT;
  SignalInternal(s);
  Preempt();
  return RC_GOOD;
}

KSRC KS_signalm(const SEMA* list) {
  Enter();
  if (!list) return RC_NO_OBJECT;
  for (const SEMA* s = list; *s; ++s)
    if (ValidSema(*s)) SignalInternal(*s);
  // One switch after the whole list, so a woken task finds all the signals in place.
  Preempt();
  return RC_GOOD;
}

KSRC KS_ISRsignal(SEMA s) {
  if (!ValidSema(s)) return RC_NO_OBJECT;
  SignalInternal(s);  // a signal already pending stays one signal
  Preempt();
  return RC_GOOD;
}

KSRC KS_wait(SEMA s) {
  Enter();
  if (!ValidSema(s)) return RC_NO_OBJECT;
  SEMA list[2] = {s, 0};
  // With no time limit, 0 comes back when the caller cannot block, hence RC_ILLEGAL.
  return WaitAny(list, -1) == s ? RC_GOOD : RC_ILLEGAL;
}

KSRC KS_waitt(SEMA s, TICKS ticks) {
  Enter();
  if (!ValidSema(s)) return RC_NO_OBJECT;
  SEMA list[2] = {s, 0};
  // RC_TIMEOUT also covers a poll with 0 ticks that found no signal, and a caller that cannot
  // block.
  return WaitAny(list, ticks) == s ? RC_GOOD : RC_TIMEOUT;
}

void KS_pend(SEMA s) {
  Enter();
  if (ValidSema(s)) PendInternal(s);
}

void KS_pendm(const SEMA* list) {
  Enter();
  if (!list) return;
  for (const SEMA* s = list; *s; ++s)
    if (ValidSema(*s)) PendInternal(*s);
}

SEMA KS_waitm(const SEMA* list) {
  Enter();
  return WaitAny(list, -1);
}

SEMA KS_waitmt(const SEMA* list, TICKS ticks) {
  Enter();
  return WaitAny(list, ticks);
}

long KS_inqsema(SEMA s) {
  if (!ValidSema(s)) return SEMA_PENDING;
  Sema& m = K().semas[static_cast<size_t>(s)];
  // A waiting task's id takes precedence over the signalled state.
  if (Tcb* w = m.waiters.Best()) return w->id ? w->id : SEMA_PENDING;
  return m.signalled ? SEMA_DONE : SEMA_PENDING;
}

}  // extern "C"

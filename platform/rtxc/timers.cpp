// Time: the kernel's tick count, the deadlines of waiting tasks and timers, the
// built-in tickless tick, and the timer services.
#include "kernel_internal.h"

namespace rtxc::internal {
namespace {

// Keeps the deadlines of blocked tasks and armed timers in one ordered set, and asks the board for
// a single event at the earliest instead of one per tick. That event raises the tick line, whose
// handler brings the tick count up to date and runs Expire, which wakes timed-out tasks and
// signals timer semaphores. Code that changes the set calls ProgramTick afterwards, so that the
// event and the deadline listener follow the new earliest entry.
void TickHandler() {
  board::LowerLine(BOARD_LINE_KERNEL_TICK);
  KS_ISRtick();
}

}  // namespace

TICKS CatchUp() {
  Kernel& k = K();
  TICKS t = static_cast<TICKS>(board::Now() / kTickNs);
  // The count only moves forward.
  if (t > k.now) k.now = t;
  return k.now;
}

// Negative ticks mean no deadline, which Block takes as waiting for ever. Otherwise the result is
// absolute: 10 ticks at tick 100 give 110.
TICKS DeadlineAfter(TICKS ticks) { return ticks < 0 ? -1 : CatchUp() + ticks; }

void ProgramTick() {
  Kernel& k = K();
  // The tick is the first field of the key, so the first entry is the earliest; -1 stands for
  // none.
  TICKS next = k.deadlines.empty() ? -1 : std::get<0>(*k.deadlines.begin());
  if (next != k.last_deadline) {
    k.last_deadline = next;
    if (k.deadline_listener) k.deadline_listener(next);
  }
  if (!k.builtin_tick) return;
  if (next == k.tick_at) return;
  if (k.tick_at >= 0) board::Cancel(k.tick_event);
  k.tick_at = next;
  if (next < 0) return;
  board::Time at = static_cast<board::Time>(next) * kTickNs;
  k.tick_event = board::ScheduleAt(at, [] {
    // The event has fired, so it must not be cancelled later, and the same tick may be scheduled
    // again.
    K().tick_at = -1;
    board::RaiseLine(BOARD_LINE_KERNEL_TICK);
  });
}

void SetTaskDeadline(Tcb* t, TICKS dl) {
  Kernel& k = K();
  t->has_deadline = true;
  t->deadline = dl;
  t->deadline_seq = ++k.seq;
  // The sequence number keeps keys with equal ticks distinct and in the order they were set. The
  // third field is 0 for a task and 1 for a timer.
  k.deadlines.emplace(dl, t->deadline_seq, 0, t->id);
  ProgramTick();
}

void ClearTaskDeadline(Tcb* t) {
  if (!t->has_deadline) return;
  K().deadlines.erase(DeadlineKey(t->deadline, t->deadline_seq, 0, t->id));
  t->has_deadline = false;
  ProgramTick();
}

void Expire() {
  Kernel& k = K();
  while (!k.deadlines.empty() && std::get<0>(*k.deadlines.begin()) <= k.now) {
    DeadlineKey key = *k.deadlines.begin();
    k.deadlines.erase(k.deadlines.begin());
    long idx = std::get<3>(key);
    if (std::get<2>(key) == 0) {
      Tcb* t = &k.tasks[static_cast<size_t>(idx)];
      // The entry is already erased; clearing the flag keeps Unblock from removing it a second
      // time. timed_out then makes Block return false.
      t->has_deadline = false;
      t->timed_out = true;
      Unblock(t);
    } else {
      _clkblk& tb = k.timers[static_cast<size_t>(idx)];
      tb.armed = false;
      if (tb.cyclic > 0) {
        // Counted from the old deadline, not from now, so late handling causes no drift. With
        // deadline 100, cyclic 10 and now 125, the loop fires for 100, 110 and 120 and leaves 130
        // armed.
        tb.deadline += tb.cyclic;
        tb.armed = true;
        k.deadlines.emplace(tb.deadline, ++k.seq, 1, idx);
      }
      SignalIfValid(tb.sema);
    }
  }
  ProgramTick();
}

}  // namespace rtxc::internal

namespace rtxc {

using namespace rtxc::internal;

void SetBuiltinTick(bool on) {
  Kernel& k = K();
  k.builtin_tick = on;
  if (!k.running) return;
  if (on) {
    board::SetLineHandler(BOARD_LINE_KERNEL_TICK, TickHandler);
    // Matches neither a tick nor -1, so ProgramTick cannot take the event as already set.
    k.tick_at = -2;  // force reprogramming
    ProgramTick();
  } else {
    board::SetLineHandler(BOARD_LINE_KERNEL_TICK, nullptr);
    if (k.tick_at >= 0) board::Cancel(k.tick_event);
    k.tick_at = -1;
  }
}

TICKS NextDeadline() {
  Kernel& k = K();
  return k.deadlines.empty() ? -1 : std::get<0>(*k.deadlines.begin());
}

void SetDeadlineListener(std::function<void(TICKS)> listener) { K().deadline_listener = std::move(listener); }

}  // namespace rtxc

using namespace rtxc::internal;

extern "C" {

// ---- time and timers ----
TICKS KS_inqtime(void) { return K().running ? CatchUp() : 0; }

CLKBLK* KS_alloc_timer(void) {
  Enter();
  for (auto& tb : K().timers)
    if (!tb.allocated) {
      tb.allocated = true;
      tb.armed = false;
      tb.sema = 0;
      tb.cyclic = 0;
      return &tb;
    }
  return nullptr;
}

static _clkblk* ValidTimer(CLKBLK* p) {
  auto& v = K().timers;
  // The range is tested before allocated is read, so a pointer outside the table is not followed.
  if (!p || v.empty() || p < v.data() || p >= v.data() + v.size() || !p->allocated) return nullptr;
  return p;
}

static void Disarm(_clkblk* tb) {
  if (!tb->armed) return;
  Kernel& k = K();
  // The set is ordered by tick, so the timer's entry is found by its kind and index; an armed
  // timer has one entry.
  for (auto it = k.deadlines.begin(); it != k.deadlines.end(); ++it)
    if (std::get<2>(*it) == 1 && std::get<3>(*it) == tb->index) {
      k.deadlines.erase(it);
      break;
    }
  tb->armed = false;
  ProgramTick();
}

KSRC KS_free_timer(CLKBLK* p) {
  Enter();
  _clkblk* tb = ValidTimer(p);
  if (!tb) return RC_NO_OBJECT;
  // Must come before the block is given up, or its old deadline would fire for the next user.
  Disarm(tb);
  tb->allocated = false;
  return RC_GOOD;
}

KSRC KS_start_timer(CLKBLK* p, TICKS initial, TICKS cyclic, SEMA s) {
  Enter();
  _clkblk* tb = ValidTimer(p);
  if (!tb || (s && !ValidSema(s))) return RC_NO_OBJECT;
  Disarm(tb);
  tb->sema = s;
  tb->cyclic = cyclic > 0 ? cyclic : 0;
  // The first expiry is at least one tick ahead: initial 0 and cyclic 50 at tick 200 give 201,
  // then 251.
  tb->deadline = CatchUp() + (initial > 0 ? initial : 1);
  tb->armed = true;
  K().deadlines.emplace(tb->deadline, ++K().seq, 1, tb->index);
  ProgramTick();
  return RC_GOOD;
}

KSRC KS_restart_timer(CLKBLK* p, TICKS initial, TICKS cyclic) {
  _clkblk* tb = ValidTimer(p);
  if (!tb) return RC_NO_OBJECT;
  // Keeps the semaphore given at the last start.
  return KS_start_timer(p, initial, cyclic, tb->sema);
}

KSRC KS_stop_timer(CLKBLK* p) {
  Enter();
  _clkblk* tb = ValidTimer(p);
  if (!tb) return RC_NO_OBJECT;
  Disarm(tb);
  return RC_GOOD;
}

TICKS KS_inqtimer(CLKBLK* p) {
  _clkblk* tb = ValidTimer(p);
  // 0 stands for an unknown or stopped timer as well as for one that is due.
  if (!tb || !tb->armed) return 0;
  TICKS left = tb->deadline - CatchUp();
  return left > 0 ? left : 0;
}

TICKS rtxc_timer_convert_ms_to_ticks(unsigned long ms) {
  // one tick per millisecond
  return static_cast<TICKS>(ms);
}

void KS_ISRtick(void) {
  if (!K().running) return;
  // Expire compares with the stored count, so that is refreshed first. Several ticks may pass
  // between calls.
  CatchUp();
  Expire();
}

}  // extern "C"

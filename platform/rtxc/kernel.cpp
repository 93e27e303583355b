// The RTXC kernel services on the simulated board's single core.
//
// Each task runs on its own board context; the board asks the kernel (Pick)
// which one runs. The running task stays in the ready set, at the place it had;
// a task that becomes ready goes behind the tasks of its priority, so a
// preempted task resumes before them. Waits hand the signal, entry, message or
// lock to the woken task; queue and mailbox waiters try again when woken.
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <board/sim.h>
#include <rtxc/sim.h>
#include <rtxcapi.h>

struct _clkblk {
  int index = 0;
  bool allocated = false;
  bool armed = false;
  TICKS deadline = 0;
  TICKS cyclic = 0;
  SEMA sema = 0;
};

namespace rtxc {
namespace {

constexpr PRIORITY kIdlePriority = INT_MAX;
constexpr uint32_t kWaitFlags = RTXC_TS_SEMAPHORE | RTXC_TS_QUEUE | RTXC_TS_MAILBOX | RTXC_TS_RESOURCE |
                                RTXC_TS_DELAY | RTXC_TS_TIMEOUT;
constexpr unsigned char kStackFill = 0xA5;
// The lowest bytes of a task's block: written only by a task that ran out of it.
constexpr size_t kStackCanary = 64;

struct Tcb;

struct WaitList {
  std::vector<std::pair<Tcb*, uint64_t>> w;
  bool Empty() const { return w.empty(); }
  Tcb* Best() const;
};

struct Sema {
  bool signalled = false;
  WaitList waiters;
};

struct Queue {
  bool defined = false;
  size_t width = 0;
  int depth = 0;
  unsigned char* storage = nullptr;
  int head = 0;
  int count = 0;
  SEMA cond[4] = {};
  WaitList getters, putters;
};

struct Mbox {
  RTXCMSG* head = nullptr;
  int count = 0;
  SEMA sema = 0;
  WaitList receivers;
};

struct Res {
  bool defined = false;
  Tcb* owner = nullptr;
  int nest = 0;
  WaitList waiters;
};

struct Tcb {
  TASK id = 0;
  bool allocated = false;
  bool defined = false;
  PRIORITY base = 0;
  PRIORITY prio = 0;
  char* stack = nullptr;
  size_t stacksize = 0;
  void (*entry)() = nullptr;
  void* arg = nullptr;
  int fpu = 0;
  board::Context* ctx = nullptr;
  uint32_t state = RTXC_TS_INACTIVE;
  bool in_ready = false;
  uint64_t ready_seq = 0;
  Tcb* rprev = nullptr;  // neighbours in the ready list of its priority
  Tcb* rnext = nullptr;
  std::vector<WaitList*> on;  // wait lists the task is on
  SEMA woke_by = 0;
  bool timed_out = false;
  bool has_deadline = false;
  TICKS deadline = 0;
  uint64_t deadline_seq = 0;
  std::vector<RESOURCE> held;
  RESOURCE waiting_res = 0;
};

// Deadline entries: (tick, order, kind, index); kind 0 = task, 1 = timer.
using DeadlineKey = std::tuple<TICKS, uint64_t, int, long>;
// Ready tasks of one priority, in ready order.
struct Bucket {
  Tcb* head = nullptr;
  Tcb* tail = nullptr;
};

struct Kernel {
  bool running = false;
  RTXC_SYSGEN sizes{};
  std::vector<Tcb> tasks;  // index 0 = the start-up (idle) context
  std::vector<Sema> semas;
  std::vector<Queue> queues;
  std::vector<Mbox> mboxes;
  std::vector<Res> res;
  std::vector<_clkblk> timers;
  std::map<PRIORITY, Bucket> ready;
  std::set<DeadlineKey> deadlines;
  uint64_t seq = 0;
  TICKS now = 0;
  // built-in tick
  bool builtin_tick = true;
  board::EventId tick_event = 0;
  TICKS tick_at = -1;
  std::function<void(TICKS)> deadline_listener;
  TICKS last_deadline = -1;
  bool trace = false;
  std::string trace_text;
  Tcb* last_picked = nullptr;
};

Kernel& K() {
  static Kernel* k = new Kernel;
  return *k;
}

// Bytes of the block a task with a defined stack runs on.
size_t BlockBytes(const Tcb& t) { return RTXC_STACK_BLOCK(t.stacksize); }

// Bytes of the block, from its low end, that still hold the paint.
size_t UntouchedBytes(const Tcb& t) {
  size_t n = 0, size = BlockBytes(t);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t.stack);
  while (n < size && p[n] == kStackFill) ++n;
  return n;
}

// A task that wrote into the lowest bytes of its block has overrun it (and
// may have written over the memory below): the core stops with its name.
void CheckStack(const Tcb* t) {
  if (!t || !t->stack || !t->stacksize) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t->stack);
  size_t n = BlockBytes(*t) < kStackCanary ? BlockBytes(*t) : kStackCanary;
  for (size_t i = 0; i < n; ++i)
    if (p[i] != kStackFill) {
      std::fprintf(stderr, "rtxc: task %ld ran out of its stack (%zu bytes, block of %zu at %p)\n", t->id,
                   t->stacksize, BlockBytes(*t), static_cast<const void*>(t->stack));
      std::fflush(stderr);
      std::abort();
    }
}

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

Tcb* Cur() {
  if (!K().running) return nullptr;
  return static_cast<Tcb*>(board::ContextData(board::CurrentContext()));
}

bool ValidSema(SEMA s) { return K().running && s >= 1 && s <= K().sizes.semaphores; }
bool ValidQueue(QUEUE q) { return K().running && q >= 1 && q <= K().sizes.queues; }
bool ValidMbox(MBOX m) { return K().running && m >= 1 && m <= K().sizes.mailboxes; }
bool ValidRes(RESOURCE r) { return K().running && r >= 1 && r <= K().sizes.resources; }
bool ValidTask(TASK t) { return K().running && t >= 1 && t <= K().sizes.tasks; }

Tcb* TaskOrSelf(TASK t) {
  if (t == 0) return Cur();
  return ValidTask(t) ? &K().tasks[static_cast<size_t>(t)] : nullptr;
}

// Services that may wait need a task context at task level.
bool CanBlock() { return Cur() != nullptr && board::InterruptLevel() == 0; }

void Enter() { board::InterruptPoint(); }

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

// ---- deadlines and the tick ----
TICKS CatchUp() {
  Kernel& k = K();
  TICKS t = static_cast<TICKS>(board::Now() / kTickNs);
  if (t > k.now) k.now = t;
  return k.now;
}

TICKS DeadlineAfter(TICKS ticks) { return ticks < 0 ? -1 : CatchUp() + ticks; }

void ProgramTick() {
  Kernel& k = K();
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
    K().tick_at = -1;
    board::RaiseLine(BOARD_LINE_KERNEL_TICK);
  });
}

void SetTaskDeadline(Tcb* t, TICKS dl) {
  Kernel& k = K();
  t->has_deadline = true;
  t->deadline = dl;
  t->deadline_seq = ++k.seq;
  k.deadlines.emplace(dl, t->deadline_seq, 0, t->id);
  ProgramTick();
}

void ClearTaskDeadline(Tcb* t) {
  if (!t->has_deadline) return;
  K().deadlines.erase(DeadlineKey(t->deadline, t->deadline_seq, 0, t->id));
  t->has_deadline = false;
  ProgramTick();
}

void Recompute(Tcb* t, int depth = 0);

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

void SignalInternal(SEMA s) {
  Sema& m = K().semas[static_cast<size_t>(s)];
  if (Tcb* w = m.waiters.Best()) {
    w->woke_by = s;
    Unblock(w);
  } else {
    m.signalled = true;
  }
}

void PendInternal(SEMA s) {
  if (s >= 1 && s <= K().sizes.semaphores) K().semas[static_cast<size_t>(s)].signalled = false;
}

void SignalIfValid(SEMA s) {
  if (s >= 1 && s <= K().sizes.semaphores) SignalInternal(s);
}

void Expire() {
  Kernel& k = K();
  while (!k.deadlines.empty() && std::get<0>(*k.deadlines.begin()) <= k.now) {
    DeadlineKey key = *k.deadlines.begin();
    k.deadlines.erase(k.deadlines.begin());
    long idx = std::get<3>(key);
    if (std::get<2>(key) == 0) {
      Tcb* t = &k.tasks[static_cast<size_t>(idx)];
      t->has_deadline = false;
      t->timed_out = true;
      Unblock(t);
    } else {
      _clkblk& tb = k.timers[static_cast<size_t>(idx)];
      tb.armed = false;
      if (tb.cyclic > 0) {
        tb.deadline += tb.cyclic;
        tb.armed = true;
        k.deadlines.emplace(tb.deadline, ++k.seq, 1, idx);
      }
      SignalIfValid(tb.sema);
    }
  }
  ProgramTick();
}

// ---- priority inheritance ----
void Recompute(Tcb* t, int depth) {
  Kernel& k = K();
  PRIORITY p = t->base;
  for (RESOURCE r : t->held)
    for (auto& [w, s] : k.res[static_cast<size_t>(r)].waiters.w)
      if (w->prio < p) p = w->prio;
  if (p == t->prio) return;
  SetPrio(t, p);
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

// ---- scheduler seen by the board ----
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

void TaskMain(void* p) {
  Tcb* t = static_cast<Tcb*>(p);
  t->entry();
  KS_terminate(0);
}

void ResetKernel() {
  Kernel& k = K();
  bool trace = k.trace;
  k.~Kernel();
  new (&k) Kernel;
  k.trace = trace;
}

void TickHandler() {
  board::LowerLine(BOARD_LINE_KERNEL_TICK);
  KS_ISRtick();
}

// ---- semaphores ----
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
      SignalInternal(got);
      return *s;
    }
  return got;
}

// ---- queues ----
bool CondHolds(const Queue& q, int c) {
  switch (c) {
    case QNE: return q.count > 0;
    case QF: return q.count == q.depth;
    case QNF: return q.count < q.depth;
    case QE: return q.count == 0;
  }
  return false;
}

void CondUpdate(Queue& q) {
  for (int c = 0; c < 4; ++c) {
    if (!q.cond[c]) continue;
    if (CondHolds(q, c))
      SignalIfValid(q.cond[c]);
    else
      PendInternal(q.cond[c]);
  }
}

void WakeBest(WaitList& l) {
  if (Tcb* w = l.Best()) Unblock(w);
}

KSRC Enqueue(QUEUE qn, const void* entry, TICKS ticks) {
  Enter();
  if (!ValidQueue(qn) || !entry) return RC_NO_OBJECT;
  Queue& q = K().queues[static_cast<size_t>(qn)];
  if (!q.defined) return RC_NO_OBJECT;
  TICKS dl = -2;
  for (;;) {
    if (q.count < q.depth) {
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

// ---- mailboxes ----
void MboxSemaUpdate(Mbox& m) {
  if (!m.sema) return;
  if (m.count > 0)
    SignalIfValid(m.sema);
  else
    PendInternal(m.sema);
}

KSRC SendInternal(MBOX mb, RTXCMSG* msg, PRIORITY prio, SEMA sema) {
  if (!ValidMbox(mb) || !msg) return RC_NO_OBJECT;
  Mbox& m = K().mboxes[static_cast<size_t>(mb)];
  // the header's fields may hold anything before the first send; only a message
  // that is really queued here is refused
  for (RTXCMSG* q = m.head; q; q = q->link)
    if (q == msg) return RC_ILLEGAL;
  Tcb* t = Cur();
  msg->task = t ? t->id : 0;
  msg->priority = prio;
  msg->sema = sema;
  msg->state = 1;
  msg->link = nullptr;
  RTXCMSG** pp = &m.head;
  while (*pp && (*pp)->priority <= prio) pp = &(*pp)->link;
  msg->link = *pp;
  *pp = msg;
  m.count++;
  MboxSemaUpdate(m);
  WakeBest(m.receivers);
  return RC_GOOD;
}

bool Withdraw(MBOX mb, RTXCMSG* msg) {
  Mbox& m = K().mboxes[static_cast<size_t>(mb)];
  for (RTXCMSG** pp = &m.head; *pp; pp = &(*pp)->link)
    if (*pp == msg) {
      *pp = msg->link;
      msg->link = nullptr;
      msg->state = 0;
      m.count--;
      MboxSemaUpdate(m);
      return true;
    }
  return false;
}

RTXCMSG* Receive(MBOX mb, TASK sender, TICKS ticks) {
  Enter();
  if (!ValidMbox(mb)) return nullptr;
  Mbox& m = K().mboxes[static_cast<size_t>(mb)];
  TICKS dl = -2;
  for (;;) {
    for (RTXCMSG** pp = &m.head; *pp; pp = &(*pp)->link) {
      RTXCMSG* msg = *pp;
      if (sender && msg->task != sender) continue;
      *pp = msg->link;
      msg->link = nullptr;
      msg->state = 2;
      m.count--;
      MboxSemaUpdate(m);
      return msg;
    }
    if (ticks == 0 || !CanBlock()) return nullptr;
    if (dl == -2) dl = DeadlineAfter(ticks);
    AddWait(m.receivers, Cur());
    if (!Block(RTXC_TS_MAILBOX, dl)) return nullptr;
  }
}

// ---- resources ----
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
  Recompute(rs.owner);
  if (!Block(RTXC_TS_RESOURCE, DeadlineAfter(ticks))) return RC_TIMEOUT;
  return RC_GOOD;  // the unlocking task handed the lock over
}

}  // namespace

void SetBuiltinTick(bool on) {
  Kernel& k = K();
  k.builtin_tick = on;
  if (!k.running) return;
  if (on) {
    board::SetLineHandler(BOARD_LINE_KERNEL_TICK, TickHandler);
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

void EnableTrace(bool on) { K().trace = on; }
const std::string& Trace() { return K().trace_text; }

}  // namespace rtxc

using namespace rtxc;

extern "C" {

KSRC rtxc_kernel_create(const RTXC_SYSGEN* sizes) {
  Kernel& k = K();
  if (k.running || !board::Booted() || board::OnHost()) return RC_ILLEGAL;
  RTXC_SYSGEN s = sizes ? *sizes
                        : RTXC_SYSGEN{RTXC_DEFAULT_QUEUES, RTXC_DEFAULT_MAILBOXES, RTXC_DEFAULT_RESOURCES,
                                      RTXC_DEFAULT_SEMAPHORES, RTXC_DEFAULT_SIGNALS, RTXC_DEFAULT_TIMERS,
                                      RTXC_DEFAULT_TASKS};
  if (s.queues <= 0 || s.mailboxes <= 0 || s.resources <= 0 || s.semaphores <= 0 || s.signals <= 0 ||
      s.timers <= 0 || s.tasks <= 0)
    return RC_ILLEGAL;
  k.sizes = s;
  k.tasks.resize(static_cast<size_t>(s.tasks) + 1);
  for (size_t i = 0; i < k.tasks.size(); ++i) k.tasks[i].id = static_cast<TASK>(i);
  k.semas.resize(static_cast<size_t>(s.semaphores) + 1);
  k.queues.resize(static_cast<size_t>(s.queues) + 1);
  k.mboxes.resize(static_cast<size_t>(s.mailboxes) + 1);
  k.res.resize(static_cast<size_t>(s.resources) + 1);
  k.timers.resize(static_cast<size_t>(s.timers));
  for (size_t i = 0; i < k.timers.size(); ++i) k.timers[i].index = static_cast<int>(i);
  // the caller becomes task 0, the idle context
  Tcb& idle = k.tasks[0];
  idle.allocated = idle.defined = true;
  idle.base = idle.prio = kIdlePriority;
  idle.ctx = board::CurrentContext();
  idle.state = 0;
  board::SetContextData(idle.ctx, &idle);
  k.running = true;
  MakeReady(&idle);
  board::SetScheduler(&g_sched);
  board::AtShutdown([] { ResetKernel(); });
  SetBuiltinTick(k.builtin_tick);
  return RC_GOOD;
}

void rtxc_kernel_sizes(RTXC_SYSGEN* out) {
  if (out) *out = K().sizes;
}

int rtxc_kernel_running(void) { return K().running ? 1 : 0; }

// ---- queues ----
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
  q.head = q.count = 0;
  CondUpdate(q);
  while (!q.putters.Empty()) WakeBest(q.putters);
  Preempt();
  return RC_GOOD;
}

// ---- mailboxes ----
KSRC KS_defmboxsema(MBOX mb, SEMA s) {
  Enter();
  if (!ValidMbox(mb) || (s && !ValidSema(s))) return RC_NO_OBJECT;
  Mbox& m = K().mboxes[static_cast<size_t>(mb)];
  m.sema = s;
  if (s && m.count > 0) {
    SignalInternal(s);
    Preempt();
  }
  return RC_GOOD;
}

KSRC KS_send(MBOX mb, RTXCMSG* msg, PRIORITY prio, SEMA s) {
  Enter();
  KSRC rc = SendInternal(mb, msg, prio, s);
  Preempt();
  return rc;
}

KSRC KS_sendw(MBOX mb, RTXCMSG* msg, PRIORITY prio, SEMA s) {
  Enter();
  if (s && !ValidSema(s)) return RC_NO_OBJECT;
  if (s && !CanBlock()) return RC_ILLEGAL;
  KSRC rc = SendInternal(mb, msg, prio, s);
  if (rc != RC_GOOD || !s) {
    Preempt();
    return rc;
  }
  SEMA list[2] = {s, 0};
  WaitAny(list, -1);
  return RC_GOOD;
}

KSRC KS_sendt(MBOX mb, RTXCMSG* msg, PRIORITY prio, SEMA s, TICKS ticks) {
  Enter();
  if (s && !ValidSema(s)) return RC_NO_OBJECT;
  if (s && ticks != 0 && !CanBlock()) return RC_ILLEGAL;
  KSRC rc = SendInternal(mb, msg, prio, s);
  if (rc != RC_GOOD || !s) {
    Preempt();
    return rc;
  }
  SEMA list[2] = {s, 0};
  if (WaitAny(list, ticks) == s) return RC_GOOD;
  Withdraw(mb, msg);  // not received yet: it leaves the mailbox
  return RC_TIMEOUT;
}

RTXCMSG* KS_receive(MBOX mb, TASK t) { return Receive(mb, t, 0); }
RTXCMSG* KS_receivew(MBOX mb, TASK t) { return Receive(mb, t, -1); }
RTXCMSG* KS_receivet(MBOX mb, TASK t, TICKS ticks) { return Receive(mb, t, ticks); }

void KS_ack(RTXCMSG* msg) {
  Enter();
  if (!msg || !K().running) return;
  msg->state = 3;
  if (msg->sema && ValidSema(msg->sema)) {
    SignalInternal(msg->sema);
    Preempt();
  }
}

int KS_inqmbox(MBOX mb) {
  if (!ValidMbox(mb)) return 0;
  return K().mboxes[static_cast<size_t>(mb)].count;
}

// ---- semaphores ----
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
  return WaitAny(list, -1) == s ? RC_GOOD : RC_ILLEGAL;
}

KSRC KS_waitt(SEMA s, TICKS ticks) {
  Enter();
  if (!ValidSema(s)) return RC_NO_OBJECT;
  SEMA list[2] = {s, 0};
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
  if (Tcb* w = m.waiters.Best()) return w->id ? w->id : SEMA_PENDING;
  return m.signalled ? SEMA_DONE : SEMA_PENDING;
}

// ---- resources ----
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
    rs.owner = w;
    rs.nest = 1;
    w->held.push_back(r);
    Unblock(w);
    Recompute(w);
  }
  Recompute(t);
  Preempt();
  return RC_GOOD;
}

TASK KS_inqres(RESOURCE r) {
  if (!ValidRes(r)) return 0;
  Tcb* o = K().res[static_cast<size_t>(r)].owner;
  return o ? o->id : 0;
}

// ---- tasks ----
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
  if (t.stack) std::memset(t.stack, kStackFill, BlockBytes(t));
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
  if (!p || v.empty() || p < v.data() || p >= v.data() + v.size() || !p->allocated) return nullptr;
  return p;
}

static void Disarm(_clkblk* tb) {
  if (!tb->armed) return;
  Kernel& k = K();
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
  tb->deadline = CatchUp() + (initial > 0 ? initial : 1);
  tb->armed = true;
  K().deadlines.emplace(tb->deadline, ++K().seq, 1, tb->index);
  ProgramTick();
  return RC_GOOD;
}

KSRC KS_restart_timer(CLKBLK* p, TICKS initial, TICKS cyclic) {
  _clkblk* tb = ValidTimer(p);
  if (!tb) return RC_NO_OBJECT;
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
  if (!tb || !tb->armed) return 0;
  TICKS left = tb->deadline - CatchUp();
  return left > 0 ? left : 0;
}

TICKS rtxc_timer_convert_ms_to_ticks(unsigned long ms) {
  // one tick per millisecond
  return static_cast<TICKS>(ms);
}

// ---- interrupt level ----
void KS_ISRtick(void) {
  if (!K().running) return;
  CatchUp();
  Expire();
}

void* KS_ISRexit(void* frame, SEMA s) {
  if (s && ValidSema(s)) SignalInternal(s);
  return frame;
}

int rtxc_in_isr(void) { return board::InterruptLevel() > 0 ? 1 : 0; }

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

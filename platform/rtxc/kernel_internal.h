// The kernel's shared state and the internal operations its services share.
// Private to platform/rtxc: the firmware includes <rtxcapi.h>, tests and tools
// <rtxc/sim.h>.
//
// Each task runs on its own board context; the board asks the kernel (Pick)
// which one runs. The running task stays in the ready set, at the place it had;
// a task that becomes ready goes behind the tasks of its priority, so a
// preempted task resumes before them. Waits hand the signal, entry, message or
// lock to the woken task; queue and mailbox waiters try again when woken.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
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

namespace rtxc::internal {

constexpr PRIORITY kIdlePriority = INT_MAX;
constexpr uint32_t kWaitFlags =
    RTXC_TS_SEMAPHORE | RTXC_TS_QUEUE | RTXC_TS_MAILBOX | RTXC_TS_RESOURCE | RTXC_TS_DELAY | RTXC_TS_TIMEOUT;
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

inline Kernel& K() {
  static Kernel* k = new Kernel;
  return *k;
}

// Bytes of the block a task with a defined stack runs on.
inline size_t BlockBytes(const Tcb& t) { return RTXC_STACK_BLOCK(t.stacksize); }

inline Tcb* Cur() {
  if (!K().running) return nullptr;
  return static_cast<Tcb*>(board::ContextData(board::CurrentContext()));
}

inline bool ValidSema(SEMA s) { return K().running && s >= 1 && s <= K().sizes.semaphores; }
inline bool ValidQueue(QUEUE q) { return K().running && q >= 1 && q <= K().sizes.queues; }
inline bool ValidMbox(MBOX m) { return K().running && m >= 1 && m <= K().sizes.mailboxes; }
inline bool ValidRes(RESOURCE r) { return K().running && r >= 1 && r <= K().sizes.resources; }
inline bool ValidTask(TASK t) { return K().running && t >= 1 && t <= K().sizes.tasks; }

inline Tcb* TaskOrSelf(TASK t) {
  if (t == 0) return Cur();
  return ValidTask(t) ? &K().tasks[static_cast<size_t>(t)] : nullptr;
}

// Services that may wait need a task context at task level.
inline bool CanBlock() { return Cur() != nullptr && board::InterruptLevel() == 0; }

inline void Enter() { board::InterruptPoint(); }

// ---- scheduler (scheduler.cpp) ----
// The scheduler the board asks which task runs.
board::Scheduler& KernelScheduler();
void AddWait(WaitList& l, Tcb* t);
void RemoveFromAll(Tcb* t);
void InsertReady(Tcb* t);
void RemoveReady(Tcb* t);
void MakeReady(Tcb* t);
void SetPrio(Tcb* t, PRIORITY p);
// Switches at once when a more urgent task became ready (task level only).
void Preempt();
// Ends a wait: the wait flags go, the task is ready unless suspended.
void Unblock(Tcb* t);
// Blocks the caller until woken or until the absolute tick `dl` (-1 = for ever).
// Returns false when the time ran out.
bool Block(uint32_t flags, TICKS dl);
void WakeBest(WaitList& l);
// The body of every task's context: its entry, then its end.
void TaskMain(void* p);

// ---- deadlines and the tick (timers.cpp) ----
TICKS CatchUp();
TICKS DeadlineAfter(TICKS ticks);
void ProgramTick();
void SetTaskDeadline(Tcb* t, TICKS dl);
void ClearTaskDeadline(Tcb* t);
void Expire();

// ---- semaphores (semaphores.cpp) ----
void SignalInternal(SEMA s);
void PendInternal(SEMA s);
void SignalIfValid(SEMA s);
SEMA WaitAny(const SEMA* list, TICKS ticks);

// ---- priority inheritance (resources.cpp) ----
void Recompute(Tcb* t, int depth = 0);
void ReleaseAll(Tcb* t);

}  // namespace rtxc::internal

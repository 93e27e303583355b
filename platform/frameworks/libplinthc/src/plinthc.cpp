/*
 * Runs blocks, timers and waits for the process through one scheduler, S(), whose single lock also
 * guards the state inside queues, semaphores and groups. Blocks go through enqueueLocked() to
 * detached worker threads, or to the main queue's own list; semaphore, group and sleep waits end
 * in waitUntilLocked(). On virtual time, a thread about to block or a worker that has finished a
 * block calls maybeAdvanceLocked(), which moves the clock once nothing counted can run. Functions
 * ending in Locked expect the caller to hold the lock. Logs and notification state have stores and
 * locks of their own.
 */
#include "plinthc/plinthc.h"

#include "Virtclock/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

struct pc_queue {
  std::string label;
  bool serial = true;
  bool main = false;
  bool running = false;            // serial: a block is on a worker
  std::deque<pc_block_t> pending;  // serial and main: blocks waiting their turn
};

struct pc_semaphore {
  long count = 0;
};

struct pc_group {
  long count = 0;
  // Blocks to queue when count next drops to zero; they are handed over once and then forgotten.
  std::vector<std::pair<pc_queue_t, pc_block_t>> notify;
};

namespace {

// One blocked thread's entry, living on that thread's stack, so waitUntilLocked() must unlink it
// before it returns.
struct Waiter {
  pc_time_t deadline;
  const std::function<bool()>* ready;
  // Copied from tlsCounted: whether this thread's wait may hold back or trigger a jump of virtual
  // time.
  bool counted;
};

// One scheduler for every queue, timer and wait of the process. All state is
// under one lock, so the virtual clock can see at once whether any thread can
// still make progress before it jumps.
struct Sched {
  std::mutex m;
  std::condition_variable cv;
  bool virt = false;  // this scheduler moves the shared clock (pc_clock_use_virtual)
  int busy = 0;       // counted threads that are not blocked in a wait
  // Ordered by deadline, so begin() is the next timer to fire; timers with equal deadlines keep
  // their insertion order.
  std::multimap<pc_time_t, std::pair<pc_queue_t, pc_block_t>> timers;
  std::deque<std::pair<pc_queue_t, pc_block_t>> ready;
  int idleWorkers = 0;
  std::list<Waiter*> waiters;
  bool timerThread = false;
};

Sched& S() {
  static Sched* s = new Sched;  // outlives every worker thread
  return *s;
}

// True on workers and on the thread that switched to virtual time; other threads can wait, but
// their deadlines don't drive the clock.
thread_local bool tlsCounted = false;

// For callers that already hold the lock; pc_clock_now() takes it and would deadlock there.
pc_time_t nowLocked(Sched&) { return vclock::nowNs(); }

void workerMain();

// Main-queue blocks wait for pc_main_drain(), blocks of a busy serial queue wait behind the
// current one, and the rest become ready for a worker.
void enqueueLocked(Sched& s, pc_queue_t q, pc_block_t b) {
  if (q->main) {
    q->pending.push_back(std::move(b));
    s.cv.notify_all();
    return;
  }
  if (q->serial && q->running) {
    q->pending.push_back(std::move(b));
    return;
  }
  // Set as soon as the block is ready, not when it starts, so a second block queued before a
  // worker wakes still waits its turn.
  if (q->serial) q->running = true;
  s.ready.emplace_back(q, std::move(b));
  // Starts a worker when ready blocks outnumber idle workers: two ready blocks and one idle worker
  // add one thread. A block that waits on another block therefore can't starve it of a thread.
  if (static_cast<int>(s.ready.size()) > s.idleWorkers) std::thread(workerMain).detach();
  s.cv.notify_all();
}

void fireDueTimersLocked(Sched& s) {
  pc_time_t now = nowLocked(s);
  while (!s.timers.empty() && s.timers.begin()->first <= now) {
    auto node = s.timers.extract(s.timers.begin());
    enqueueLocked(s, node.mapped().first, std::move(node.mapped().second));
  }
}

// Virtual time: when no counted thread can run, jump to the next deadline.
void maybeAdvanceLocked(Sched& s) {
  if (!s.virt) return;
  while (s.busy <= 0 && s.ready.empty()) {
    pc_time_t next = PC_TIME_FOREVER;
    for (Waiter* w : s.waiters) {
      if (!w->counted) continue;
      // A waiter that is ready or past its deadline hasn't woken yet; jumping now would move time
      // before it gets to act.
      if ((*w->ready)() || vclock::nowNs() >= w->deadline) return;  // it is about to run
      next = std::min(next, w->deadline);
    }
    if (!s.timers.empty()) next = std::min(next, s.timers.begin()->first);
    if (next == PC_TIME_FOREVER) return;  // nothing can ever happen
    vclock::advanceTo(next);
    // With a wait limit at 30 s and a timer at 5 s, the clock stops at 5 s and a worker runs the
    // timer's block before any later jump.
    fireDueTimersLocked(s);
    s.cv.notify_all();
  }
}

// Blocks until `ready` holds or the deadline passes; true when `ready` held.
bool waitUntilLocked(std::unique_lock<std::mutex>& lk, const std::function<bool()>& ready, pc_time_t deadline) {
  Sched& s = S();
  // Tested before the deadline, so a wait whose deadline has already passed still succeeds when
  // its condition holds.
  if (ready()) return true;
  Waiter w{deadline, &ready, tlsCounted};
  s.waiters.push_back(&w);
  // Blocking takes this thread out of the busy count, which may make it the last one and let the
  // clock move below.
  if (w.counted) s.busy--;
  bool ok;
  for (;;) {
    if (ready()) {
      ok = true;
      break;
    }
    if (nowLocked(s) >= deadline) {
      ok = false;
      break;
    }
    maybeAdvanceLocked(s);
    // The lock was held throughout, but the clock may have moved, so both the condition and the
    // deadline are tested again before sleeping.
    if (ready()) {
      ok = true;
      break;
    }
    if (nowLocked(s) >= deadline) {
      ok = false;
      break;
    }
    // Virtual deadlines have no host instant to wait for; whatever moves the clock notifies cv
    // instead. PC_TIME_FOREVER needs no time limit either.
    if (s.virt || deadline == PC_TIME_FOREVER) {
      s.cv.wait(lk);
    } else {
      s.cv.wait_until(lk, vclock::hostInstant(deadline));
    }
  }
  s.waiters.remove(&w);
  if (w.counted) s.busy++;
  return ok;
}

// Takes ready blocks for the life of the process; the lock is held except while a block runs.
void workerMain() {
  tlsCounted = true;
  Sched& s = S();
  std::unique_lock<std::mutex> lk(s.m);
  for (;;) {
    s.idleWorkers++;
    s.cv.wait(lk, [&] { return !s.ready.empty(); });
    s.idleWorkers--;
    auto task = std::move(s.ready.front());
    s.ready.pop_front();
    // Counted before the lock is released, so the clock can't jump between taking the block and
    // running it.
    s.busy++;
    lk.unlock();
    task.second();
    // Destroys the captures while unlocked, since a destructor may call back into this library and
    // take the lock.
    task.second = nullptr;
    lk.lock();
    s.busy--;
    pc_queue_t q = task.first;
    if (q->serial) {
      if (!q->pending.empty()) {
        // Hands the queue's next block over with running still true, which keeps serial blocks in
        // order and one at a time.
        s.ready.emplace_back(q, std::move(q->pending.front()));
        q->pending.pop_front();
      } else {
        q->running = false;
      }
    }
    maybeAdvanceLocked(s);
    s.cv.notify_all();
  }
}

// Fires timers on host time. On virtual time it just parks, because the code that moves the clock
// fires them. A notify makes it read the earliest deadline again, as pc_after() may have added an
// earlier one.
void timerMain() {
  Sched& s = S();
  std::unique_lock<std::mutex> lk(s.m);
  for (;;) {
    if (!s.virt) fireDueTimersLocked(s);
    if (s.virt || s.timers.empty())
      s.cv.wait(lk);
    else
      s.cv.wait_until(lk, vclock::hostInstant(s.timers.begin()->first));
  }
}

}  // namespace

// ---- clock ----

pc_time_t pc_clock_now() {
  std::lock_guard<std::mutex> g(S().m);
  return nowLocked(S());
}

pc_time_t pc_time(pc_time_t when, int64_t delta) {
  if (when == PC_TIME_FOREVER) return PC_TIME_FOREVER;
  pc_time_t base = when == PC_TIME_NOW ? pc_clock_now() : when;
  // Saturates instead of overflowing: a base 5 ns short of PC_TIME_FOREVER plus 10 ns gives
  // PC_TIME_FOREVER.
  if (delta > 0 && base > PC_TIME_FOREVER - delta) return PC_TIME_FOREVER;
  return base + delta;
}

void pc_clock_use_virtual() {
  Sched& s = S();
  std::lock_guard<std::mutex> g(s.m);
  // A repeated call must not raise busy again, or the count would never reach zero and the clock
  // would stand still.
  if (s.virt) return;
  s.virt = true;
  vclock::useVirtual();
  tlsCounted = true;
  // The calling thread is running now, so it counts as busy until it blocks in a wait.
  s.busy++;
}

bool pc_clock_is_virtual() {
  std::lock_guard<std::mutex> g(S().m);
  return S().virt;
}

void pc_clock_advance(int64_t delta) {
  Sched& s = S();
  std::lock_guard<std::mutex> g(s.m);
  // Does nothing on host time, and virtual time can't be moved backwards.
  if (!s.virt || delta <= 0) return;
  vclock::advanceBy(delta);
  fireDueTimersLocked(s);
  s.cv.notify_all();
}

void pc_sleep_until(pc_time_t deadline) {
  std::unique_lock<std::mutex> lk(S().m);
  static const std::function<bool()> never = [] { return false; };
  waitUntilLocked(lk, never, deadline);
}

// ---- queues ----

pc_queue_t pc_queue_create(const char* label, pc_queue_attr attr) {
  auto* q = new pc_queue;  // queues live for the process, as the platform's do when retained
  q->label = label ? label : "";
  q->serial = attr == PC_QUEUE_SERIAL;
  return q;
}

pc_queue_t pc_get_global_queue(long qos, unsigned long) {
  static pc_queue_t qs[5] = {pc_queue_create("global.background", PC_QUEUE_CONCURRENT),
                             pc_queue_create("global.utility", PC_QUEUE_CONCURRENT),
                             pc_queue_create("global.default", PC_QUEUE_CONCURRENT),
                             pc_queue_create("global.user-initiated", PC_QUEUE_CONCURRENT),
                             pc_queue_create("global.user-interactive", PC_QUEUE_CONCURRENT)};
  long i = qos < -2 ? 0 : qos > 2 ? 4 : qos + 2;
  return qs[i];
}

pc_queue_t pc_get_main_queue() {
  static pc_queue_t q = [] {
    auto* m = pc_queue_create("main", PC_QUEUE_SERIAL);
    m->main = true;
    return m;
  }();
  return q;
}

const char* pc_queue_get_label(pc_queue_t q) { return q ? q->label.c_str() : ""; }

void pc_async(pc_queue_t q, pc_block_t block) {
  if (!q || !block) return;
  std::lock_guard<std::mutex> g(S().m);
  enqueueLocked(S(), q, std::move(block));
}

// Must not be called from a block running on the same serial queue: the new block would wait for
// that one, which waits here.
void pc_sync(pc_queue_t q, pc_block_t block) {
  if (!q || !block) return;
  // The main queue has no worker, so the block runs at once on the calling thread, ahead of blocks
  // already pending.
  if (q->main) {
    block();
    return;
  }
  auto sem = pc_semaphore_create(0);
  // Capturing block by reference works because the wait below keeps this frame alive until the
  // signal.
  pc_async(q, [&block, sem] {
    block();
    pc_semaphore_signal(sem);
  });
  pc_semaphore_wait(sem, PC_TIME_FOREVER);
}

void pc_after(pc_time_t deadline, pc_queue_t q, pc_block_t block) {
  if (!q || !block || deadline == PC_TIME_FOREVER) return;
  Sched& s = S();
  std::lock_guard<std::mutex> g(s.m);
  s.timers.emplace(deadline, std::make_pair(q, std::move(block)));
  // The timer thread starts with the first timer and is shared by later ones.
  if (!s.timerThread) {
    s.timerThread = true;
    std::thread(timerMain).detach();
  }
  if (!s.virt) fireDueTimersLocked(s);
  s.cv.notify_all();
}

void pc_main_drain() {
  pc_queue_t q = pc_get_main_queue();
  for (;;) {
    pc_block_t b;
    {
      std::lock_guard<std::mutex> g(S().m);
      if (q->pending.empty()) return;
      b = std::move(q->pending.front());
      q->pending.pop_front();
    }
    // Runs without the lock, so the block may queue more main blocks, which this loop then runs
    // too.
    b();
  }
}

// ---- semaphores ----

pc_semaphore_t pc_semaphore_create(long value) {
  if (value < 0) return nullptr;
  auto s = std::make_shared<pc_semaphore>();
  s->count = value;
  return s;
}

long pc_semaphore_signal(const pc_semaphore_t& sem) {
  if (!sem) return 0;
  std::lock_guard<std::mutex> g(S().m);
  sem->count++;
  S().cv.notify_all();
  return 0;
}

long pc_semaphore_wait(const pc_semaphore_t& sem, pc_time_t deadline) {
  if (!sem) return 1;
  std::unique_lock<std::mutex> lk(S().m);
  std::function<bool()> ready = [&] { return sem->count > 0; };
  if (!waitUntilLocked(lk, ready, deadline)) return 1;
  // Still under the lock that saw count above zero, so two waiters can't take the same unit.
  sem->count--;
  return 0;
}

// ---- groups ----

pc_group_t pc_group_create() { return std::make_shared<pc_group>(); }

void pc_group_enter(const pc_group_t& g) {
  if (!g) return;
  std::lock_guard<std::mutex> l(S().m);
  g->count++;
}

void pc_group_leave(const pc_group_t& g) {
  if (!g) return;
  Sched& s = S();
  std::lock_guard<std::mutex> l(s.m);
  // A leave without a matching enter is ignored, so count never goes below zero.
  if (g->count > 0 && --g->count == 0) {
    auto notify = std::move(g->notify);
    g->notify.clear();
    for (auto& n : notify) enqueueLocked(s, n.first, std::move(n.second));
  }
  s.cv.notify_all();
}

void pc_group_async(const pc_group_t& g, pc_queue_t q, pc_block_t block) {
  // Enters before queuing, so a wait that starts right after this call already sees the block as
  // outstanding.
  pc_group_enter(g);
  pc_async(q, [g, block = std::move(block)] {
    block();
    pc_group_leave(g);
  });
}

long pc_group_wait(const pc_group_t& g, pc_time_t deadline) {
  if (!g) return 1;
  std::unique_lock<std::mutex> lk(S().m);
  std::function<bool()> ready = [&] { return g->count == 0; };
  return waitUntilLocked(lk, ready, deadline) ? 0 : 1;
}

void pc_group_notify(const pc_group_t& g, pc_queue_t q, pc_block_t block) {
  if (!g || !q) return;
  Sched& s = S();
  std::lock_guard<std::mutex> l(s.m);
  // An empty group queues the block immediately; otherwise the last pc_group_leave() does.
  if (g->count == 0)
    enqueueLocked(s, q, std::move(block));
  else
    g->notify.emplace_back(q, std::move(block));
}

// ---- once ----

void pc_once(pc_once_t* flag, const pc_block_t& block) {
  // Shared by all flags, so a second caller returns after the block has finished. Being recursive,
  // it lets a block use pc_once() itself.
  static std::recursive_mutex m;
  std::lock_guard<std::recursive_mutex> g(m);
  if (flag->state) return;
  // Set before the block runs, so a nested call on the same flag returns instead of recursing.
  flag->state = 1;
  block();
}

// ---- logs ----

struct pc_log {
  std::string subsystem;
  std::string category;
};

namespace {
struct LogStore {
  std::mutex m;
  // A list, because callers keep pointers to its elements and adding handles must not move them.
  std::list<pc_log> handles;
  std::vector<pc_log_record> records;
};
LogStore& L() {
  static LogStore* l = new LogStore;
  return *l;
}
}  // namespace

pc_log_t pc_log_create(const char* subsystem, const char* category) {
  auto& l = L();
  std::lock_guard<std::mutex> g(l.m);
  std::string sub = subsystem ? subsystem : "", cat = category ? category : "";
  // The same subsystem and category give the same handle again.
  for (auto& h : l.handles)
    if (h.subsystem == sub && h.category == cat) return &h;
  l.handles.push_back({sub, cat});
  return &l.handles.back();
}

const char* pc_log_category(pc_log_t h) { return h ? h->category.c_str() : ""; }

const char* pc_log_level_name(pc_log_level level) {
  switch (level) {
    case PC_LOG_DEFAULT: return "default";
    case PC_LOG_INFO: return "info";
    case PC_LOG_DEBUG: return "debug";
    case PC_LOG_ERROR: return "error";
    case PC_LOG_FAULT: return "fault";
  }
  return "?";
}

void pc_log_write(pc_log_t h, pc_log_level level, const std::string& text) {
  auto& l = L();
  pc_log_record r{h ? h->subsystem : "", h ? h->category : "", level, text};
  // The environment is read at the first write; later changes to the variable have no effect.
  static const bool echo = std::getenv("PC_LOG_STDERR") != nullptr;
  std::lock_guard<std::mutex> g(l.m);
  if (echo)
    std::fprintf(stderr, "[%s:%s] <%s> %s\n", r.subsystem.c_str(), r.category.c_str(), pc_log_level_name(level),
                 text.c_str());
  l.records.push_back(std::move(r));
}

std::vector<pc_log_record> pc_log_records() {
  std::lock_guard<std::mutex> g(L().m);
  return L().records;
}

void pc_log_clear() {
  std::lock_guard<std::mutex> g(L().m);
  L().records.clear();
}

// ---- notifications ----

namespace {
struct NotifyStore {
  std::mutex m;
  std::map<std::string, uint64_t> state;
  // By name: first makes registering fail, second makes reading fail.
  std::map<std::string, std::pair<bool, bool>> failures;
  // A token is an index here. Entries are never removed, so tokens stay valid, and registering a
  // name twice gives two tokens.
  std::vector<std::string> tokens;
};
NotifyStore& N() {
  static NotifyStore* n = new NotifyStore;
  return *n;
}
}  // namespace

uint32_t notify_register_check(const char* name, int* out_token) {
  if (!name || !out_token) return NOTIFY_STATUS_INVALID_NAME;
  auto& n = N();
  std::lock_guard<std::mutex> g(n.m);
  auto f = n.failures.find(name);
  if (f != n.failures.end() && f->second.first) return NOTIFY_STATUS_FAILED;
  n.tokens.push_back(name);
  *out_token = static_cast<int>(n.tokens.size() - 1);
  return NOTIFY_STATUS_OK;
}

uint32_t notify_get_state(int token, uint64_t* state) {
  auto& n = N();
  std::lock_guard<std::mutex> g(n.m);
  if (!state || token < 0 || static_cast<size_t>(token) >= n.tokens.size()) return NOTIFY_STATUS_INVALID_TOKEN;
  const std::string& name = n.tokens[token];
  auto f = n.failures.find(name);
  // Looked up at each read, so a failure set after registration affects existing tokens.
  if (f != n.failures.end() && f->second.second) return NOTIFY_STATUS_FAILED;
  // A name whose state was never set reads as 0 with an OK status.
  auto it = n.state.find(name);
  *state = it == n.state.end() ? 0 : it->second;
  return NOTIFY_STATUS_OK;
}

void notify_set_state_for_name(const std::string& name, uint64_t state) {
  std::lock_guard<std::mutex> g(N().m);
  N().state[name] = state;
}

void notify_set_failure_for_name(const std::string& name, bool fail_register, bool fail_read) {
  std::lock_guard<std::mutex> g(N().m);
  N().failures[name] = {fail_register, fail_read};
}

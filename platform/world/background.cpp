#include "background.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace world {

namespace {
thread_local bool tWorker = false;
// While a worker runs work begun ahead (or a part of a split such work
// made): that work's flag, which stays set until someone waits for it.
thread_local std::atomic<bool> const* tAhead = nullptr;

// The pool's figures (PoolFigures), counted while gCount is set.
std::atomic<bool> gCount{false};
std::atomic<unsigned long long> gPieceNs{0}, gBlockedNs{0}, gWorkerBlockedNs{0}, gSplits{0}, gParts{0}, gTasks{0}, gWakes{0}, gIdleWakes{0};
thread_local unsigned tPieceDepth = 0;

unsigned long long ClockNs(clockid_t c) {
  timespec t{};
  clock_gettime(c, &t);
  return (unsigned long long)t.tv_sec * 1000000000ull + (unsigned long long)t.tv_nsec;
}

// Times a piece of work on its thread's processor clock; a piece inside
// another (a split's part run by the thread of the work that split) counts
// within the outer one.
class PieceClock {
 public:
  PieceClock() : on_(tPieceDepth++ == 0 && gCount.load(std::memory_order_relaxed)) {
    if (on_) t0_ = ClockNs(CLOCK_THREAD_CPUTIME_ID);
  }
  ~PieceClock() {
    --tPieceDepth;
    if (on_) gPieceNs += ClockNs(CLOCK_THREAD_CPUTIME_ID) - t0_;
  }
  PieceClock(PieceClock const&) = delete;
  PieceClock& operator=(PieceClock const&) = delete;

 private:
  bool on_;
  unsigned long long t0_ = 0;
};

// Times a wait for work another thread has, in wall time.
class BlockedClock {
 public:
  BlockedClock() : on_(gCount.load(std::memory_order_relaxed)) {
    if (on_) t0_ = ClockNs(CLOCK_MONOTONIC);
  }
  ~BlockedClock() {
    if (on_) (tWorker ? gWorkerBlockedNs : gBlockedNs) += ClockNs(CLOCK_MONOTONIC) - t0_;
  }
  BlockedClock(BlockedClock const&) = delete;
  BlockedClock& operator=(BlockedClock const&) = delete;

 private:
  bool on_;
  unsigned long long t0_ = 0;
};
}  // namespace

unsigned DefaultWorkers() {
  unsigned n = 0;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = unsigned(CPU_COUNT(&set));
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMaxWorkers);
}

bool ParseWorkers(char const* text, unsigned* workers) {
  if (text == nullptr || *text == '\0') return false;
  unsigned long v = 0;
  for (char const* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + unsigned(*c - '0');
    if (v > kMaxWorkers) return false;
  }
  if (v == 0) return false;
  *workers = unsigned(v);
  return true;
}

struct Pending::State {
  std::function<void()> work;
  std::atomic<int> stage{0};  // 0 queued, 1 running, 2 done
  std::atomic<bool> ahead{false};  // begun ahead of its need, and nobody waits for it yet
  std::mutex m;
  std::condition_variable done;
  // Runs the work when nobody took it yet; false when someone did.
  bool Take() {
    int queued = 0;
    if (!stage.compare_exchange_strong(queued, 1)) return false;
    {
      PieceClock clock;
      work();
    }
    work = nullptr;
    {
      std::lock_guard<std::mutex> lock(m);
      stage.store(2);
    }
    done.notify_all();
    return true;
  }
};

namespace {

// The workers: threads that take the parts of splits first (someone waits
// for them) and queued work next.
class Pool {
 public:
  static Pool& Instance() {
    static Pool pool;
    return pool;
  }
  unsigned Workers() const { return workers_.load(std::memory_order_relaxed); }
  // Threads taking work: none for one worker.
  unsigned Active() const {
    unsigned const n = Workers();
    return n > 1 ? n : 0;
  }
  unsigned Set(unsigned n) {
    n = std::clamp(n, 1u, kMaxWorkers);
    std::lock_guard<std::mutex> lock(m_);
    unsigned const threads = n > 1 ? n : 0;
    while (threads_.size() < threads) threads_.emplace_back([this, i = unsigned(threads_.size())] { Work(i); });
    unsigned const was = workers_.exchange(n);
    // Every thread looks again at whether it is within the count.
    wake_.notify_all();
    park_.notify_all();
    return was;
  }
  // The processor time of the worker threads so far.
  double WorkerSeconds() {
    std::lock_guard<std::mutex> lock(m_);
    unsigned long long ns = 0;
    for (auto& t : threads_) {
      clockid_t c;
      if (pthread_getcpuclockid(t.native_handle(), &c) == 0) ns += ClockNs(c);
    }
    return double(ns) * 1e-9;
  }
  void Queue(std::shared_ptr<Pending::State> s) {
    {
      std::lock_guard<std::mutex> lock(m_);
      tasks_.push_back(std::move(s));
      if (idle_ == 0) return;  // a thread at work takes it when it is done
    }
    wake_.notify_one();  // (only threads within the count wait there)
  }
  void Split(unsigned count, std::function<void(unsigned)> const& job) {
    if (count == 0) return;
    bool const counting = gCount.load(std::memory_order_relaxed);
    if (counting) ++gSplits, gParts += count;
    if (count == 1 || Active() == 0) {
      PieceClock clock;
      for (unsigned part = 0; part < count; ++part) job(part);
      return;
    }
    Group g{&job, count, 0, 0, tAhead, {}};
    std::unique_lock<std::mutex> lock(m_);
    groups_.push_back(&g);
    // As many idle threads as there are parts besides the one taken here.
    for (unsigned k = std::min(count - 1, idle_); k > 0; --k) wake_.notify_one();
    while (g.next < g.count) {
      unsigned const part = Claim(&g);
      lock.unlock();
      {
        PieceClock clock;
        job(part);
      }
      lock.lock();
      ++g.done;
    }
    if (g.done != g.count) {
      // Parts of other splits someone waits for, while this one's last parts run.
      while (g.done != g.count && HelpOnce(lock)) {
      }
      BlockedClock blocked;
      g.finished.wait(lock, [&] { return g.done == g.count; });
    }
  }
  // Runs one part of a split someone waits for, if there is one (under the
  // lock): a thread that would wait helps instead.
  bool HelpOnce(std::unique_lock<std::mutex>& lock) {
    Group* g = NextGroup(true);
    if (g == nullptr) return false;
    RunPart(g, lock);
    return true;
  }
  bool HelpOnce() {
    std::unique_lock<std::mutex> lock(m_);
    return HelpOnce(lock);
  }
  // Waits for the work in hand; what is still queued is dropped.
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      // Work never begun lets go of what it holds (which may hold its own handle).
      for (auto& s : tasks_) {
        int queued = 0;
        if (s->stage.compare_exchange_strong(queued, 2)) s->work = nullptr;
      }
      tasks_.clear();
    }
    wake_.notify_all();
    park_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  struct Group {
    std::function<void(unsigned)> const* job;
    unsigned count, next = 0, done = 0;
    std::atomic<bool> const* ahead;    // the flag of the work begun ahead that split, or null
    std::condition_variable finished;  // the splitting thread waits there for the last part
  };
  static bool Ahead(std::atomic<bool> const* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }
  // The split to take a part of: the first one someone waits for, else
  // (unless `due` only) the first begun ahead; null when there is none.
  Group* NextGroup(bool due) const {
    for (Group* g : groups_)
      if (!Ahead(g->ahead)) return g;
    return due || groups_.empty() ? nullptr : groups_.front();
  }
  // Runs one part (under the lock, let go while the part runs).
  void RunPart(Group* g, std::unique_lock<std::mutex>& lock) {
    unsigned const part = Claim(g);
    lock.unlock();
    {
      std::atomic<bool> const* const was = tAhead;
      tAhead = g->ahead;
      PieceClock clock;
      (*g->job)(part);
      tAhead = was;
    }
    lock.lock();
    if (++g->done == g->count) g->finished.notify_one();
  }
  Pool() {
#if defined(__GLIBC__)
    // The models take and free buffers of megabytes every frame (renders,
    // the statistics' copies and tables, the back end's planes): the
    // allocator keeps such memory for the next frame instead of handing it
    // back to the system and faulting its pages in again.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // (the largest the allocator takes)
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // One heap for every thread: a buffer freed by one worker is taken
    // again by the next, where heaps of their own would each keep theirs
    // (with many workers, hundreds of megabytes more).
    mallopt(M_ARENA_MAX, 1);
#endif
    unsigned n = DefaultWorkers();
    // A bad value is not taken (the simulator refuses it before it starts).
    char const* e = std::getenv("WORLD_WORKERS");
    if (e != nullptr && !ParseWorkers(e, &n))
      std::fprintf(stderr, "WORLD_WORKERS=\"%s\" is not 1 to %u: the models take %u workers\n", e, kMaxWorkers, n);
    Set(n);
  }
  // The next part of `g` (under the lock); the last one's taker takes the group off the list.
  unsigned Claim(Group* g) {
    unsigned const part = g->next++;
    if (g->next == g->count) groups_.erase(std::find(groups_.begin(), groups_.end(), g));
    return part;
  }
  // Thread `index` takes work while the count of threads is above it. A
  // thread with nothing to take sleeps (within the count on wake_, above it
  // on park_), and is woken one at a time for each piece of work there is.
  void Work(unsigned index) {
    tWorker = true;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      if (stop_) return;
      if (index >= Active()) {
        park_.wait(lock);
        continue;
      }
      if (groups_.empty() && tasks_.empty()) {
        ++idle_;
        wake_.wait(lock);
        --idle_;
        if (gCount.load(std::memory_order_relaxed))
          ++gWakes, gIdleWakes += groups_.empty() && tasks_.empty() ? 1 : 0;
        continue;
      }
      // Work someone waits for first: splits' parts, then queued work;
      // then the same begun ahead.
      Group* g = NextGroup(true);
      auto t = std::find_if(tasks_.begin(), tasks_.end(), [](auto const& s) { return !Ahead(&s->ahead); });
      if (g == nullptr && t == tasks_.end()) {
        g = NextGroup(false);
        t = tasks_.begin();
      }
      if (g != nullptr) {
        RunPart(g, lock);
        continue;
      }
      std::shared_ptr<Pending::State> s = std::move(*t);
      tasks_.erase(t);
      lock.unlock();
      if (gCount.load(std::memory_order_relaxed)) ++gTasks;
      tAhead = &s->ahead;
      s->Take();
      tAhead = nullptr;
      s = nullptr;
      lock.lock();
    }
  }
  std::atomic<unsigned> workers_{1};
  std::mutex m_;
  std::condition_variable wake_, park_;
  unsigned idle_ = 0;  // threads within the count asleep on wake_
  std::deque<std::shared_ptr<Pending::State>> tasks_;
  std::vector<Group*> groups_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace

unsigned SetWorkers(unsigned workers) { return Pool::Instance().Set(workers); }
unsigned Workers() { return Pool::Instance().Workers(); }

void CountPoolFigures(bool on) { gCount.store(on); }

PoolFigures PoolFiguresNow() {
  PoolFigures f;
  f.pieceSeconds = double(gPieceNs.load()) * 1e-9;
  f.blockedSeconds = double(gBlockedNs.load()) * 1e-9;
  f.workerBlockedSeconds = double(gWorkerBlockedNs.load()) * 1e-9;
  f.workerSeconds = Pool::Instance().WorkerSeconds();
  f.splits = gSplits.load(), f.parts = gParts.load(), f.tasks = gTasks.load();
  f.wakes = gWakes.load(), f.idleWakes = gIdleWakes.load();
  return f;
}
void Split(unsigned count, std::function<void(unsigned)> const& job) { Pool::Instance().Split(count, job); }

std::shared_ptr<Pending> Pending::Start(std::function<void()> work, bool ahead) {
  Pool& pool = Pool::Instance();
  if (pool.Active() == 0) return nullptr;
  auto s = std::make_shared<State>();
  s->work = std::move(work);
  s->ahead.store(ahead);
  pool.Queue(s);
  return std::make_shared<Pending>(std::move(s));
}

std::shared_ptr<Pending> Pending::Defer(std::function<void()> work, bool ahead) {
  Pool& pool = Pool::Instance();
  auto s = std::make_shared<State>();
  s->work = std::move(work);
  s->ahead.store(ahead);
  if (pool.Active() != 0) pool.Queue(s);
  return std::make_shared<Pending>(std::move(s));
}

void Pending::Wait() {
  if (s_->stage.load() == 2 || s_->Take()) return;
  // Someone waits for it now: the splits it makes come before work begun
  // ahead, and this thread takes their parts (and others') while it waits.
  s_->ahead.store(false);
  Pool& pool = Pool::Instance();
  while (s_->stage.load() != 2 && pool.HelpOnce()) {
  }
  BlockedClock blocked;
  std::unique_lock<std::mutex> lock(s_->m);
  s_->done.wait(lock, [this] { return s_->stage.load() == 2; });
}

bool Pending::Taken() const { return s_->stage.load() != 0; }
bool Pending::Done() const { return s_->stage.load() == 2; }
bool Pending::OnWorker() { return tWorker; }

}  // namespace world

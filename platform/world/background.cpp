#include "background.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sched.h>

#include <algorithm>
#include <atomic>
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
  std::mutex m;
  std::condition_variable done;
  // Runs the work when nobody took it yet; false when someone did.
  bool Take() {
    int queued = 0;
    if (!stage.compare_exchange_strong(queued, 1)) return false;
    work();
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
    wake_.notify_all();
    return was;
  }
  void Queue(std::shared_ptr<Pending::State> s) {
    {
      std::lock_guard<std::mutex> lock(m_);
      tasks_.push_back(std::move(s));
    }
    wake_.notify_all();  // (a thread above the count may be the one woken)
  }
  void Split(unsigned count, std::function<void(unsigned)> const& job) {
    if (count == 0) return;
    if (count == 1 || Active() == 0) {
      for (unsigned part = 0; part < count; ++part) job(part);
      return;
    }
    Group g{&job, count};
    std::unique_lock<std::mutex> lock(m_);
    groups_.push_back(&g);
    wake_.notify_all();
    while (g.next < g.count) {
      unsigned const part = Claim(&g);
      lock.unlock();
      job(part);
      lock.lock();
      ++g.done;
    }
    done_.wait(lock, [&] { return g.done == g.count; });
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
    for (auto& t : threads_) t.join();
  }

 private:
  struct Group {
    std::function<void(unsigned)> const* job;
    unsigned count, next = 0, done = 0;
  };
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
  // Thread `index` takes work while the count of threads is above it.
  void Work(unsigned index) {
    tWorker = true;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || (index < Active() && (!groups_.empty() || !tasks_.empty())); });
      if (stop_) return;
      if (!groups_.empty()) {
        Group* g = groups_.front();
        unsigned const part = Claim(g);
        lock.unlock();
        (*g->job)(part);
        lock.lock();
        if (++g->done == g->count) done_.notify_all();
        continue;
      }
      std::shared_ptr<Pending::State> s = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      s->Take();
      s = nullptr;
      lock.lock();
    }
  }
  std::atomic<unsigned> workers_{1};
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<Pending::State>> tasks_;
  std::vector<Group*> groups_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace

unsigned SetWorkers(unsigned workers) { return Pool::Instance().Set(workers); }
unsigned Workers() { return Pool::Instance().Workers(); }
void Split(unsigned count, std::function<void(unsigned)> const& job) { Pool::Instance().Split(count, job); }

std::shared_ptr<Pending> Pending::Start(std::function<void()> work) {
  Pool& pool = Pool::Instance();
  if (pool.Active() == 0) return nullptr;
  auto s = std::make_shared<State>();
  s->work = std::move(work);
  pool.Queue(s);
  return std::make_shared<Pending>(std::move(s));
}

std::shared_ptr<Pending> Pending::Defer(std::function<void()> work) {
  Pool& pool = Pool::Instance();
  auto s = std::make_shared<State>();
  s->work = std::move(work);
  if (pool.Active() != 0) pool.Queue(s);
  return std::make_shared<Pending>(std::move(s));
}

void Pending::Wait() {
  if (s_->stage.load() == 2 || s_->Take()) return;
  std::unique_lock<std::mutex> lock(s_->m);
  s_->done.wait(lock, [this] { return s_->stage.load() == 2; });
}

bool Pending::Taken() const { return s_->stage.load() != 0; }
bool Pending::Done() const { return s_->stage.load() == 2; }
bool Pending::OnWorker() { return tWorker; }

}  // namespace world

#include "background.h"

#include "world.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace world {

namespace {
thread_local bool tBackground = false;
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

class BackgroundThreads {
 public:
  static BackgroundThreads& Instance() {
    RenderThreads();  // the render's pool made first, so gone after this one
    static BackgroundThreads pool;
    return pool;
  }
  // As many threads as the render's pool has by default (WORLD_BACKGROUND_THREADS: another count, 0 none).
  BackgroundThreads() {
    unsigned n = RenderThreads();
    if (char const* e = std::getenv("WORLD_BACKGROUND_THREADS")) n = unsigned(std::strtoul(e, nullptr, 10));
    Set(n > 1 ? n : 0);
  }
  unsigned Count() const { return count_.load(std::memory_order_relaxed); }
  unsigned Set(unsigned n) {
    n = std::min(n, 16u);
    std::lock_guard<std::mutex> lock(m_);
    while (workers_.size() < n) workers_.emplace_back([this, i = unsigned(workers_.size())] { Work(i); });
    unsigned const was = count_.exchange(n);
    wake_.notify_all();
    return was;
  }
  void Queue(std::shared_ptr<Pending::State> s) {
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(std::move(s));
    }
    wake_.notify_all();  // (a worker above the count may be the one woken)
  }
  // Waits for the work in hand; what is still queued is dropped.
  ~BackgroundThreads() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      // Work never begun lets go of what it holds (which may hold its own handle).
      for (auto& s : queue_) {
        int queued = 0;
        if (s->stage.compare_exchange_strong(queued, 2)) s->work = nullptr;
      }
      queue_.clear();
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  // Worker `index` takes work while the count is above it.
  void Work(unsigned index) {
    tBackground = true;
    for (;;) {
      std::shared_ptr<Pending::State> s;
      {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return stop_ || (!queue_.empty() && index < count_.load()); });
        if (stop_) return;
        s = std::move(queue_.front());
        queue_.pop_front();
      }
      s->Take();
    }
  }
  std::atomic<unsigned> count_{0};
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Pending::State>> queue_;
  std::vector<std::thread> workers_;
  bool stop_ = false;
};

}  // namespace

std::shared_ptr<Pending> Pending::Start(std::function<void()> work) {
  BackgroundThreads& pool = BackgroundThreads::Instance();
  if (pool.Count() == 0) return nullptr;
  auto s = std::make_shared<State>();
  s->work = std::move(work);
  pool.Queue(s);
  return std::make_shared<Pending>(std::move(s));
}

std::shared_ptr<Pending> Pending::Defer(std::function<void()> work) {
  BackgroundThreads& pool = BackgroundThreads::Instance();
  auto s = std::make_shared<State>();
  s->work = std::move(work);
  if (pool.Count() != 0) pool.Queue(s);
  return std::make_shared<Pending>(std::move(s));
}

void Pending::Wait() {
  if (s_->stage.load() == 2 || s_->Take()) return;
  std::unique_lock<std::mutex> lock(s_->m);
  s_->done.wait(lock, [this] { return s_->stage.load() == 2; });
}

bool Pending::Taken() const { return s_->stage.load() != 0; }
bool Pending::Done() const { return s_->stage.load() == 2; }

unsigned Pending::SetThreads(unsigned threads) { return BackgroundThreads::Instance().Set(threads); }
unsigned Pending::Threads() { return BackgroundThreads::Instance().Count(); }
bool Pending::OnBackgroundThread() { return tBackground; }

}  // namespace world

#include "Virtclock/RunLoop.h"

#include "Virtclock/Clock.h"

#include <chrono>
#include <limits>

MainRunLoop& MainRunLoop::main() {
  static MainRunLoop* loop = [] {
    vclock::useVirtual();
    return new MainRunLoop;  // lives for the process
  }();
  return *loop;
}

uint64_t MainRunLoop::nowNs() const { return static_cast<uint64_t>(vclock::nowNs()); }

void MainRunLoop::async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> g(mu_);
    queue_.emplace(std::make_pair(nowNs(), seq_++), std::move(work));
  }
  cv_.notify_all();
}

void MainRunLoop::asyncAfter(double seconds, std::function<void()> work) {
  if (!(seconds > 0)) seconds = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    uint64_t due = nowNs() + static_cast<uint64_t>(seconds * 1e9 + 0.5);
    queue_.emplace(std::make_pair(due, seq_++), std::move(work));
  }
  cv_.notify_all();
}

BqTimerRef MainRunLoop::scheduleTimer(double seconds, std::function<void()> fire) {
  auto t = std::make_shared<BqTimer>();
  t->fire_ = std::move(fire);
  std::weak_ptr<BqTimer> weak = t;
  t->fireTime_ = now() + (seconds > 0 ? seconds : 0);
  asyncAfter(seconds, [weak] {
    auto timer = weak.lock();
    if (!timer || !timer->valid_ || !timer->fire_) return;
    auto f = std::move(timer->fire_);
    timer->valid_ = false;
    f();
  });
  return t;
}

void MainRunLoop::addPump(std::function<bool()> pump) {
  std::lock_guard<std::mutex> g(mu_);
  pumps_.push_back(std::move(pump));
}

bool MainRunLoop::runReady() {
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = queue_.begin();
    if (it == queue_.end() || it->first.first > nowNs()) return false;
    work = std::move(it->second);
    queue_.erase(it);
  }
  work();
  return true;
}

void MainRunLoop::drain() {
  for (;;) {
    bool did = false;
    while (runReady()) did = true;
    std::vector<std::function<bool()>> pumps;
    {
      std::lock_guard<std::mutex> g(mu_);
      pumps = pumps_;
    }
    for (auto& p : pumps) did = p() || did;
    if (!did) return;
  }
}

uint64_t MainRunLoop::nextTimerNs() {
  std::lock_guard<std::mutex> g(mu_);
  if (queue_.empty()) return std::numeric_limits<uint64_t>::max();
  return queue_.begin()->first.first;
}

void MainRunLoop::runUntil(uint64_t untilNs) {
  for (;;) {
    drain();
    uint64_t next = nextTimerNs();
    std::lock_guard<std::mutex> g(mu_);
    if (next > untilNs) {
      vclock::advanceTo(static_cast<int64_t>(untilNs));
      return;
    }
    vclock::advanceTo(static_cast<int64_t>(next));
  }
}

void MainRunLoop::waitForWork(int maxWaitMs) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait_for(lk, std::chrono::milliseconds(maxWaitMs),
               [this] { return !queue_.empty() && queue_.begin()->first.first <= nowNs(); });
}

void MainRunLoop::reset() {
  std::lock_guard<std::mutex> g(mu_);
  queue_.clear();
  vclock::reset();
}

namespace {
thread_local const SerialQueue* tCurrentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), alive_(std::make_shared<bool>(true)) {
  std::weak_ptr<bool> alive = alive_;
  MainRunLoop::main().addPump([this, alive] { return alive.lock() ? pump() : false; });
}

SerialQueue::~SerialQueue() {
  *alive_ = false;
  alive_.reset();
}

void SerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> g(mu_);
    pending_.push_back(std::move(work));
  }
  MainRunLoop::main().async([] {});  // wake the loop
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

bool SerialQueue::pump() {
  if (running_) return false;
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> g(mu_);
    batch.swap(pending_);
  }
  if (batch.empty()) return false;
  running_ = true;
  const SerialQueue* prev = tCurrentQueue;
  tCurrentQueue = this;
  for (auto& w : batch) w();
  tCurrentQueue = prev;
  running_ = false;
  return true;
}

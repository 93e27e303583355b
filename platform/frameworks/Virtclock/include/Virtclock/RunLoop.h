// The main run loop: timers and main-queue work in the stand-ins' one clock
// (Virtclock/Clock.h), which the loop switches to virtual time. Time moves only
// when the loop is told to run until a later instant (tests, replay, or a
// caller pacing it along the wall clock).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class BqTimer {
 public:
  void invalidate() {
    valid_ = false;
    fire_ = nullptr;
  }
  bool isValid() const { return valid_; }
  double fireTime() const { return fireTime_; }

 private:
  friend class MainRunLoop;
  bool valid_ = true;
  double fireTime_ = 0;
  std::function<void()> fire_;
};
using BqTimerRef = std::shared_ptr<BqTimer>;

class MainRunLoop {
 public:
  static MainRunLoop& main();

  // Virtual time in nanoseconds and in seconds ("media time").
  uint64_t nowNs() const;
  double now() const { return static_cast<double>(nowNs()) * 1e-9; }

  // Main-queue work; safe from any thread.
  void async(std::function<void()> work);
  void asyncAfter(double seconds, std::function<void()> work);
  // One-shot timer on the main run loop.
  BqTimerRef scheduleTimer(double seconds, std::function<void()> fire);

  // Runs every piece of work that is due now, without moving the clock.
  void drain();
  // Runs work and timers in time order up to `untilNs`, then leaves the clock there.
  void runUntil(uint64_t untilNs);
  void runFor(double seconds) { runUntil(nowNs() + static_cast<uint64_t>(seconds * 1e9 + 0.5)); }
  // Time of the next timer, or UINT64_MAX.
  uint64_t nextTimerNs();
  // Waits (wall clock) up to `maxWaitMs` for work posted from another thread.
  void waitForWork(int maxWaitMs);

  // Hooks run after every drain pass (serial queues pumped on the loop thread).
  void addPump(std::function<bool()> pump);
  // Back to time 0 with nothing scheduled (tests).
  void reset();

 private:
  struct Entry {
    uint64_t due;
    uint64_t seq;
    std::function<void()> work;
  };
  bool runReady();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t seq_ = 0;
  std::multimap<std::pair<uint64_t, uint64_t>, std::function<void()>> queue_;
  std::vector<std::function<bool()>> pumps_;
};

// A serial queue whose work runs on the run loop's thread, in order, after the
// main queue's ready work. Enqueueing is safe from any thread.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  void async(std::function<void()> work);
  bool isCurrent() const;
  const std::string& label() const { return label_; }

 private:
  bool pump();
  std::string label_;
  std::mutex mu_;
  std::vector<std::function<void()>> pending_;
  std::shared_ptr<bool> alive_;
  bool running_ = false;
};

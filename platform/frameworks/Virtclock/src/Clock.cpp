#include "Virtclock/Clock.h"

#include <atomic>
#include <ctime>

namespace vclock {
namespace {

struct State {
  std::atomic<bool> virt{false};
  std::atomic<int64_t> now{0};
  std::atomic<int64_t> epoch{kDefaultWallEpochNs};
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
};

State& S() {
  static State* s = new State;  // read by threads that outlive static teardown
  return *s;
}

}  // namespace

bool isVirtual() { return S().virt.load(std::memory_order_acquire); }

void useVirtual() {
  State& s = S();
  if (s.virt.exchange(true, std::memory_order_acq_rel)) return;
  s.now.store(0, std::memory_order_release);
}

int64_t nowNs() {
  State& s = S();
  if (s.virt.load(std::memory_order_acquire)) return s.now.load(std::memory_order_acquire);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - s.origin).count();
}

void advanceTo(int64_t ns) {
  State& s = S();
  if (!isVirtual()) return;
  int64_t cur = s.now.load(std::memory_order_acquire);
  while (ns > cur && !s.now.compare_exchange_weak(cur, ns, std::memory_order_acq_rel)) {
  }
}

void advanceBy(int64_t deltaNs) {
  if (deltaNs > 0 && isVirtual()) S().now.fetch_add(deltaNs, std::memory_order_acq_rel);
}

void reset() {
  if (isVirtual()) S().now.store(0, std::memory_order_release);
}

int64_t wallNs() {
  State& s = S();
  if (s.virt.load(std::memory_order_acquire))
    return s.epoch.load(std::memory_order_acquire) + s.now.load(std::memory_order_acquire);
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void setWallEpochNs(int64_t ns) { S().epoch.store(ns, std::memory_order_release); }
int64_t wallEpochNs() { return S().epoch.load(std::memory_order_acquire); }

std::chrono::steady_clock::time_point hostInstant(int64_t ns) { return S().origin + std::chrono::nanoseconds(ns); }

}  // namespace vclock

// Runs a kernel scenario on a freshly booted board: the start-up context
// creates the kernel, runs the scenario's set-up and then idles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <board/sim.h>
#include <rtxc/sim.h>
#include <rtxcapi.h>

namespace kt {

inline std::function<void()>& Setup() {
  static std::function<void()> f;
  return f;
}
inline std::vector<std::string>& Log() {
  static std::vector<std::string> l;
  return l;
}
inline void Note(const std::string& s) { Log().push_back(s); }
inline std::string Joined() {
  std::string out;
  for (auto& s : Log()) out += (out.empty() ? "" : " ") + s;
  return out;
}

inline void StartEntry() {
  if (rtxc_kernel_create(nullptr) != RC_GOOD) Note("kernel-create-failed");
  board_irq_enable();
  Setup()();
  for (;;) board_wait_for_interrupt();
}

// Boots a board running `setup` in the start-up context and runs it for at most `limit`.
inline board::RunResult Boot(std::function<void()> setup, board::Time limit = 10 * board::kSecond) {
  Setup() = std::move(setup);
  board::Boot(StartEntry);
  return board::RunFor(limit);
}

// A task running fn at the given priority; returns its number.
inline TASK Spawn(PRIORITY prio, std::function<void()> fn) {
  TASK t = KS_alloc_task();
  if (!t) return 0;
  static std::vector<std::unique_ptr<std::function<void()>>> keep;
  keep.push_back(std::make_unique<std::function<void()>>(std::move(fn)));
  auto* f = keep.back().get();
  KS_deftask(t, prio, nullptr, 0, [] { (*static_cast<std::function<void()>*>(KS_inqtask_arg(0)))(); });
  KS_deftask_arg(t, f);
  KS_execute(t);
  return t;
}

inline unsigned long long NowMs() { return board::Now() / board::kMillisecond; }

}  // namespace kt

// Model work started ahead of the board's need for it: a camera's raw
// render as soon as its frame's inputs are fixed (at frame start), its
// statistics as soon as their registers are latched. The work runs on
// threads of its own while the board goes on; the board waits for it where
// it needs the result. The work reads only what it was given (copies of the
// frame's inputs) and writes only its own result, so what it gives is the
// same whenever, and on whichever thread, it runs.
#pragma once

#include <functional>
#include <memory>

namespace world {

class Pending {
 public:
  // Queues `work`; null while background work is off (the caller does the
  // work itself, when it needs it).
  static std::shared_ptr<Pending> Start(std::function<void()> work);
  // Queues `work` as Start does while there are background threads; else
  // holds it until Wait (never null).
  static std::shared_ptr<Pending> Defer(std::function<void()> work);
  // Returns once the work has run: at once when it has, after it when a
  // thread is at it, else it runs here.
  void Wait();
  // Whether the work has run (or is running) without Wait.
  bool Taken() const;
  // Whether the work has run to its end.
  bool Done() const;

  // Threads for background work (0: none; at most 16). By default as many
  // as the render's threads (none when that is one), or the count in
  // WORLD_BACKGROUND_THREADS.
  static unsigned SetThreads(unsigned threads);
  static unsigned Threads();
  // True on a background thread: splits of the render and of the ISP model
  // take their pools only when free there, and else run on the thread.
  static bool OnBackgroundThread();

  struct State;
  explicit Pending(std::shared_ptr<State> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<State> s_;
};

}  // namespace world

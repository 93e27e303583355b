// The models' workers, and model work started ahead of the board's need for
// it: a camera's raw render as soon as its frame's inputs are fixed (at
// frame start), its statistics as soon as their registers are latched, a
// job's back end at its go. The work runs on the workers while the board
// goes on; the board waits for it where it needs the result. The work reads
// only what it was given (copies of the frame's inputs) and writes only its
// own result, so what it gives is the same whenever, and on whichever
// thread, it runs.
//
// One switch sets the workers: SetWorkers, or WORLD_WORKERS in the
// environment (1 to 64; by default the count of processors this process may
// run on, at most 64; the simulator's --workers sets it). 1 runs everything on the
// board's thread; n > 1 runs work ahead on n threads, which also take the
// pieces of every split (a render's bands of rows, the back end's and the
// statistics' stages), the thread that splits taking pieces too. The words
// the models give are the same at any count.
#pragma once

#include <functional>
#include <memory>

namespace world {

constexpr unsigned kMaxWorkers = 64;

// The workers (at least 1, at most kMaxWorkers); returns the count before.
unsigned SetWorkers(unsigned workers);
unsigned Workers();
// The count of processors this process may run on (its affinity), within 1
// .. kMaxWorkers: the workers when nothing sets them.
unsigned DefaultWorkers();
// A worker count as WORLD_WORKERS and --workers take it: decimal digits
// only, 1 to kMaxWorkers; false (and *workers untouched) for anything else.
bool ParseWorkers(char const* text, unsigned* workers);

// Runs job(part) for parts 0 .. count - 1 on the workers and the calling
// thread; returns when every part has run. Splits may nest.
void Split(unsigned count, std::function<void(unsigned)> const& job);

// The pool's own figures, counted while CountPoolFigures(true) (each piece
// then reads its thread's processor clock twice; off by default): the
// processor time inside pieces of work (split parts and queued work) on any
// thread, the processor time of the workers in all, the wall time the other
// threads (the board's) and the workers spent blocked on work another thread
// had, and counts.
struct PoolFigures {
  double pieceSeconds = 0;       // processor time inside pieces, every thread
  double workerSeconds = 0;      // processor time of the worker threads in all
  double blockedSeconds = 0;        // wall time threads other than the workers were blocked
  double workerBlockedSeconds = 0;  // the same for the workers (inside a piece that split)
  unsigned long long splits = 0, parts = 0, tasks = 0;
  unsigned long long wakes = 0, idleWakes = 0;  // a worker woken, and woken to nothing it could take
};
void CountPoolFigures(bool on);
PoolFigures PoolFiguresNow();

class Pending {
 public:
  // Queues `work`; null while there is one worker (the caller does the
  // work itself, when it needs it). Work begun `ahead` of its need (a render
  // at its frame's start, a frame's time before its frame's end needs it)
  // is taken, with the splits it makes, after all other work, until someone
  // waits for it.
  static std::shared_ptr<Pending> Start(std::function<void()> work, bool ahead = false);
  // Queues `work` as Start does while there are workers; else holds it
  // until Wait (never null).
  static std::shared_ptr<Pending> Defer(std::function<void()> work, bool ahead = false);
  // Returns once the work has run: at once when it has, after it when a
  // thread is at it (taking parts of splits someone waits for meanwhile),
  // else it runs here.
  void Wait();
  // Whether the work has run (or is running) without Wait.
  bool Taken() const;
  // Whether the work has run to its end.
  bool Done() const;
  // True on a worker thread.
  static bool OnWorker();

  struct State;
  explicit Pending(std::shared_ptr<State> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<State> s_;
};

}  // namespace world

// Cost of the kernel on the simulated board: a task switch (two tasks handing
// a semaphore back and forth) and an idle jump of virtual time.
#include <benchmark/benchmark.h>

#include <board/sim.h>
#include <rtxc/sim.h>
#include <rtxcapi.h>

namespace {

long g_rounds = 0;
long g_done = 0;
void (*g_setup)() = nullptr;

void Start() {
  rtxc_kernel_create(nullptr);
  board_irq_enable();
  g_setup();
  for (;;) board_wait_for_interrupt();
}

TASK Spawn(PRIORITY p, void (*fn)()) {
  TASK t = KS_alloc_task();
  KS_deftask(t, p, nullptr, 0, fn);
  KS_execute(t);
  return t;
}

// Two tasks of one priority: each signals the other's semaphore and waits on its own.
void BM_TaskSwitch(benchmark::State& state) {
  g_rounds = state.max_iterations;
  g_done = 0;
  g_setup = [] {
    Spawn(10, [] {
      for (long i = 0; i < g_rounds; ++i) {
        KS_wait(1);
        KS_signal(2);
      }
    });
    Spawn(10, [] {
      for (long i = 0; i < g_rounds; ++i) {
        KS_signal(1);
        KS_wait(2);
      }
      g_done = 1;
    });
  };
  board::Boot(Start);
  for (auto _ : state) {
    // the whole ping-pong runs inside the first iteration's Run; the others are empty
    if (!g_done) board::RunUntil([] { return g_done != 0; }, board::kSecond);
  }
  // two switches per round
  state.counters["switches"] = benchmark::Counter(2.0 * static_cast<double>(g_rounds), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(2 * g_rounds);
  board::Shutdown();
}
BENCHMARK(BM_TaskSwitch)->Iterations(200000);

// One task sleeping one virtual second at a time: every iteration is an idle
// jump of 1 s (one tick interrupt, one switch to and from the task).
void BM_IdleSecond(benchmark::State& state) {
  g_setup = [] {
    Spawn(10, [] {
      for (;;) {
        KS_delay(0, 1000);
        ++g_done;
      }
    });
  };
  g_done = 0;
  board::Boot(Start);
  for (auto _ : state) {
    long want = g_done + 1;
    board::RunUntil([want] { return g_done >= want; }, 2 * board::kSecond);
  }
  state.SetItemsProcessed(state.iterations());
  board::Shutdown();
}
BENCHMARK(BM_IdleSecond);

}  // namespace

BENCHMARK_MAIN();

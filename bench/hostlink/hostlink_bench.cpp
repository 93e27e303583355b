// The host link in wall-clock time: a full cold boot of the firmware against
// the host driver model, and a request/reply round trip on "DEBUG" (the same
// ring path as a command on "IO"). Virtual times are reported as counters.
#include <benchmark/benchmark.h>

#include <board/sim.h>

#include "fwtest/board.h"

namespace {

// Boots until the environment's last start-up line reaches the host; returns
// its virtual time.
board::Time BootToStartupEnd(fwtest::Board& b) {
  b.BootFromReset();
  b.RunToLine(fwtest::kStartupEnd);
  return board::Now();
}

void BM_ColdBoot(benchmark::State& state) {
  double virtualNs = 0;
  for (auto _ : state) {
    fwtest::Board b;
    virtualNs = double(BootToStartupEnd(b));
  }
  state.counters["virtual_us"] = virtualNs / 1000.0;
}
BENCHMARK(BM_ColdBoot)->Unit(benchmark::kMillisecond);

void BM_DebugRoundTrip(benchmark::State& state) {
  fwtest::Board b;
  BootToStartupEnd(b);
  auto& host = b.host;
  // Let the controller's start-up settle before measuring.
  board::RunFor(board::Now() + 10 * board::kMillisecond);
  board::Time start = board::Now();
  uint64_t n = 0;
  for (auto _ : state) {
    auto r = host->Debug(4);
    benchmark::DoNotOptimize(r.data());
    ++n;
  }
  state.counters["virtual_ns_per_trip"] = n ? double(board::Now() - start) / double(n) : 0;
}
BENCHMARK(BM_DebugRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

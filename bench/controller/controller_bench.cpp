// Cost of one host command round trip through the top controller on the
// simulated board: the host queues a command buffer and rings, the
// controller's task takes it, answers it and the host sees the answer.
// Reported: wall-clock time per round trip and task switches per round trip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <rtxc/sim.h>

#include "CtrlHarness.h"
#include "controller/target/eCIspCmdID.h"

namespace {

constexpr int kRounds = 1000;

size_t Runs(std::string const& trace) {
  size_t n = 0;
  for (size_t p = trace.find(" run "); p != std::string::npos; p = trace.find(" run ", p + 1)) ++n;
  return n;
}

void RoundTrips(benchmark::State& state, uint32_t id, uint32_t length, uint32_t word) {
  double switches = 0;
  for (auto _ : state) {
    double seconds = 0;
    ctrl::RunController([&](CDualStreamController*) {
      ctrl::Cmd cmd(id);
      rtxc::EnableTrace(true);
      size_t before = Runs(rtxc::Trace());
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kRounds; ++i) {
        cmd.SetU32(8, word);
        ctrl::Exchange(cmd, length, length);
        ctrl::Host().answers.clear();
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      switches = (double)(Runs(rtxc::Trace()) - before) / kRounds;
      rtxc::EnableTrace(false);
    });
    state.SetIterationTime(seconds / kRounds);
  }
  state.counters["task_switches"] = switches;
}

// A firmware-wide command answered inline.
void BM_GlobalCommandRoundTrip(benchmark::State& state) { RoundTrips(state, CISP_CMD_CONFIG_GET, 28, 0); }
// A channel command refused by the firmware state (powered, not started).
void BM_ChannelCommandRoundTrip(benchmark::State& state) {
  RoundTrips(state, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 64, 0);
}

}  // namespace

BENCHMARK(BM_GlobalCommandRoundTrip)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ChannelCommandRoundTrip)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();

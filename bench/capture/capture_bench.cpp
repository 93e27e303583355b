// One frame through the capture object's frame loop on the simulated board:
// the sensor-interface signals of a DMA frame (frame start, frame end, DMA
// done) raised one after the other, the capture task closing the frame,
// sending it with its record and arming the next. Reported: wall-clock time
// per frame and task switches per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <board/sim.h>
#include <rtxc/sim.h>

#include "CaptureStandIn.h"
#include "fwtest/framework.h"

namespace {

constexpr int kFrames = 2000;

size_t Runs(std::string const& trace) {
  size_t n = 0;
  for (size_t p = trace.find(" run "); p != std::string::npos; p = trace.find(" run ", p + 1)) ++n;
  return n;
}

void BM_CaptureDmaFrame(benchmark::State& state) {
  double switches = 0;
  for (auto _ : state) {
    double seconds = 0;
    fwtest::FrameworkStart start;
    start.stateMachines = true;
    start.stack = 16384;
    fwtest::RunFramework(
        start,
        [&] {
          ictest::Rig rig;
          rig.Stream();
          rtxc::EnableTrace(true);
          size_t before = Runs(rtxc::Trace());
          auto t0 = std::chrono::steady_clock::now();
          for (int i = 0; i < kFrames; ++i) {
            // Each signal is taken as soon as the raising task waits.
            KS_signal(rig.cap.Signal(kICSigFrameStart));
            KS_delay(0, 1);
            KS_signal(rig.cap.Signal(kICSigFrameEnd));
            KS_delay(0, 1);
            KS_signal(rig.cap.Signal(kICSigDmaDone));
            KS_delay(0, 1);
          }
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          switches = (double)(Runs(rtxc::Trace()) - before) / kFrames;
          rtxc::EnableTrace(false);
          if (rig.out.Posted() != (uint64_t)kFrames) state.SkipWithError("frames not delivered");
        },
        3600 * board::kSecond);
    state.SetIterationTime(seconds / kFrames);
  }
  state.counters["task_switches"] = switches;
}

}  // namespace

BENCHMARK(BM_CaptureDmaFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK_MAIN();

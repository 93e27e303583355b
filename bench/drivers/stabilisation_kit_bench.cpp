// The stabilisation library's per-sample work: an attitude look-up in a
// full 256-sample ring (the per-frame core makes up to seven a frame) and
// one step of the adaptive bandwidth controller (one a motion sample).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "drivers/VIS/GVSQuaternion.h"
#include "lumo/lumoHeap.h"

namespace {

_sQuaternion Rot(double a) { return {std::cos(a / 2), 0.3 * std::sin(a / 2), 0.2 * std::sin(a / 2), 0.93 * std::sin(a / 2)}; }

void BM_AttitudeLookUp(benchmark::State& state) {
  auto ring = std::make_unique<_sMotionDataContext>();
  std::memset(ring.get(), 0, sizeof *ring);
  for (u32 i = 0; i < 256; ++i) {
    double t = 10.0 + 0.005 * i;
    _sQuaternion q = Rot(0.001 * i);
    std::memcpy(&ring->times[i], &t, 8);
    std::memcpy(&ring->attitudes[i], &q, sizeof q);
  }
  _sQuaternion out{};
  double t = 10.3;
  for (auto _ : state) {
    GVSComputeQuaternionForTimeStamp(ring.get(), t, &out);
    t = t > 11.2 ? 10.3 : t + 0.0013;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AttitudeLookUp);

void BM_BandwidthStep(benchmark::State& state) {
  static unsigned char heap[1 << 16];
  _lumoHeapInit(heap, sizeof heap);
  ABWC_WorkerStruct workers{};
  initAdaptiveBandwidthControllerWorkers(&workers, nullptr);
  _sQuaternion s{1, 0, 0, 0}, out{};
  int k = 0;
  for (auto _ : state) {
    _sQuaternion raw = Rot(0.01 * std::sin(0.0126 * k++));
    perAxisAdaptiveBandwidthController(&raw, &s, 0.005, &workers, &out);
    benchmark::DoNotOptimize(out);
  }
  cleanAdaptiveBandwidthControllerWorkers(&workers);
}
BENCHMARK(BM_BandwidthStep);

}  // namespace

BENCHMARK_MAIN();

// Wall time of the white-balance core per frame: statistics of the colour
// chart recorded once (12 x 8 tiles), then the frame step the filter runs
// for every frame (statistics, flash state, frame rate, the estimate and
// the result record) in the converged phase. The second argument 1 adds
// the temporal-coherence filter, the unlocked white point and the host's
// white-balance section.
#include <benchmark/benchmark.h>

#include <cstdarg>

#include "AWBStats.h"
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "drivers/Algorithm/3A/CAWBAFE/sCIspMetaDataSharedAWB.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

int Quiet(char const*, va_list) { return 0; }

void Frame(benchmark::State& state) {
  alignas(64) static unsigned char heap[4 << 20];
  _lumoHeapInit(heap, sizeof heap);
  CLogger* logger = new CLogger(Quiet, lumo_vsnprintf);
  CAWBAFE* core = new CAWBAFE("AWBBENCH", nullptr);
  core->InitialReset(true);
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  bool const all = state.range(1) != 0;
  core->SetTemporalCoherenceFilter(all);
  core->SetUnlockWPEnable(all);
  sCIspMetaDataSharedAWB host{};
  awbtest::StatsOptions o;
  o.tilesX = uint32_t(state.range(0)), o.tilesY = uint32_t(state.range(0)) * 2 / 3;
  o.tilePixels = 384 / o.tilesX;
  awbtest::StatsBuffer a, b;
  awbtest::FromWorld(a, {world::SceneKind::kColourChart}, {4000, 400}, o);
  awbtest::FromWorld(b, {world::SceneKind::kColourChart}, {4100, 400}, o);
  sAWBFrameInput f{};
  f.lux[0] = f.lux[1] = f.lux[2] = 400;
  f.gain[0] = f.gain[1] = f.gain[2] = 256;
  f.exposureTime = 10000;
  f.exposureIndex = 100;
  sAWBMetaData md;
  uint32_t n = 0;
  for (auto _ : state) {
    core->SetStats((n++ & 1 ? a : b).Record(), nullptr);
    core->SetFlashStateForHistAWB(0, 400, 400, 400);
    core->SetFrameRateForHistAWB(7680);
    core->Process(&f);
    core->GetMetaData(&md, all ? &host : nullptr);
    benchmark::DoNotOptimize(md);
  }
  delete core;
  delete logger;
}
BENCHMARK(Frame)->Args({12, 0})->Args({24, 0})->Args({12, 1})->Args({24, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

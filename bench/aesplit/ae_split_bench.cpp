// Wall time of the AE core's per-frame split: the computed exposure program
// and the table-driven split over a sweep of targets from dark to bright,
// so every exposure mode and table segment is visited.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstring>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

int Quiet(char const*, va_list) { return 0; }

struct Core {
  Core() {
    alignas(64) static unsigned char heap[2 << 20];
    _lumoHeapInit(heap, sizeof heap);
    logger = new CLogger(Quiet, lumo_vsnprintf);
    ae = new CAEAFE("AECORE00", nullptr);
    ae->ExposureGainTableSet(0, eCAETableType(0), 0, nullptr, 0);
  }
  ~Core() {
    delete ae;
    delete logger;
  }
  CLogger* logger;
  CAEAFE* ae;
};

u64 Target(u32 n) { return 20000ull << ((n % 96) / 8); }  // 20,000 .. 41 M ticks, doubling

void ComputedSplit(benchmark::State& state) {
  Core c;
  EITUpdateParams p;
  memset(&p, 0, sizeof p);
  u32 n = 0;
  for (auto _ : state) {
    c.ae->SetParamsToMeetTargetEIT(Target(n++), &p, 0);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(ComputedSplit);

void TableSplit(benchmark::State& state) {
  Core c;
  EITUpdateParams p;
  memset(&p, 0, sizeof p);
  u32 n = 0;
  for (auto _ : state) {
    c.ae->SetParamsToMeetTargetEIT(Target(n++), eCAETableType(0), &p, false, false, 0, 0, 0.0f, -1);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(TableSplit);

}  // namespace

BENCHMARK_MAIN();

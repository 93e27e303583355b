// Wall time of the AE core's per-frame decision and publication: Process
// and GetMetaData on the core's own split, with the frame's brightness
// following the issued EIT of a scene whose light swings over 4 EV, so the
// core keeps converging, stepping and splitting.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

int Quiet(char const*, va_list) { return 0; }

// The core with the brightness of a scene instead of the statistics.
class SceneCore : public CAEAFE {
 public:
  SceneCore() : CAEAFE("AEBENCH0", nullptr) {}
  void EstimateCurrentBrightness() override {
    double const b = luminance * double(currentEIT);
    curSceneBrightnessEstimate = b > 1023 ? 1023 : b < 1 ? 1 : u32(b);
  }
  double luminance = 0;
};

void ProcessAndPublish(benchmark::State& state) {
  alignas(64) static unsigned char heap[2 << 20];
  _lumoHeapInit(heap, sizeof heap);
  CLogger* logger = new CLogger(Quiet, lumo_vsnprintf);
  SceneCore* ae = new SceneCore();
  ae->Reset();
  ae->SetVirtualFrameSize(1556, 1000, 4000, 46700000);
  ae->SetInitialEIT(200000);
  auto* meta = new sMetaData();
  memset(meta, 0, sizeof *meta);
  AEFrameMeta(meta)->aeActive = 1;
  auto* out = new sAEMetaData();
  u32 frame = 0;
  for (auto _ : state) {
    ae->luminance = 200.0 / 400000.0 * std::exp2(2.0 * std::sin(frame * 0.05));
    UnalignedStore(&meta->frameNumber, frame++);
    AEMetaSetAECounter(meta, ae->aeUpdateCounter);
    ae->Process(60u << 16, meta, nullptr, 0, false, false);
    ae->GetMetaData(meta, out, nullptr, nullptr, nullptr);
    if (out->updateMask) ++ae->aeUpdateCounter, out->updateMask = 0;
    benchmark::DoNotOptimize(out->exposure);
  }
  delete out;
  delete meta;
  delete ae;
  delete logger;
}
BENCHMARK(ProcessAndPublish);

}  // namespace

BENCHMARK_MAIN();

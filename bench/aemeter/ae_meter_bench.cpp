// Wall time of the auto-exposure brightness estimate per frame on statistics
// rendered once from the world (a 16 x 16 grid of a gradient scene, two
// frames alternating): the frame binding and the estimate of each metering
// mode (0 centre-weighted, 1 scene dynamic, 3 face with one face), with the
// three brightest tiles left out when the second argument is 1. Also the
// flicker detector on a 32-row profile of moving 120 Hz bands.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "AWBStats.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CFlickerDetection/CFlickerDetection.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

int Quiet(char const*, va_list) { return 0; }

void Estimate(benchmark::State& state) {
  alignas(64) static unsigned char heap[4 << 20];
  _lumoHeapInit(heap, sizeof heap);
  CLogger* logger = new CLogger(Quiet, lumo_vsnprintf);
  CAEAFE* core = new CAEAFE("AEBENCH", nullptr);
  static sMetaData meta;
  sFEStatFrameMeta fm{};
  fm.statsPreGain = 256, fm.digitalGainMultiplier = 256, fm.statsGainR = fm.statsGainB = 0x4000;
  fm.digitalGain = 0x2000;
  memcpy(meta.owners + kFEStatFrameMetaOffset, &fm, sizeof fm);
  awbtest::StatsOptions o;
  o.tilesX = o.tilesY = 16;
  o.tilePixels = 24;
  o.exposureSeconds = 0.002;
  awbtest::StatsBuffer a, b;
  world::Scene scene;
  scene.kind = world::SceneKind::kGradient;
  awbtest::FromWorld(a, scene, {5000, 400}, o);
  o.lux = 420;
  awbtest::FromWorld(b, scene, {5000, 420}, o);
  core->meteringMode = u32(state.range(0));
  core->outlierClipCnt = state.range(1) ? 3 : 0;
  core->brightnessConvSpeed = 128;
  core->currentEIT = 467000;
  if (core->meteringMode == kAEMeterFace) {
    sCIspFDProcDescr h{};
    h.width = h.height = 384, h.faceCount = 1;
    sCIspFDProcFaceDescr f{};
    f.x = 128, f.y = 96, f.w = 96, f.h = 96;
    core->SetFaceData(&h, &f, nullptr);
  }
  u32 n = 0;
  for (auto _ : state) {
    core->SetStats(&meta, (n & 1 ? a : b).Record(), nullptr, nullptr, 0);
    core->firstFrame = n++ == 0;
    core->EstimateCurrentBrightness();
    benchmark::DoNotOptimize(core->curSceneBrightnessEstimate);
  }
  state.counters["brightness"] = core->curSceneBrightnessEstimate;
  delete core;
  delete logger;
}
BENCHMARK(Estimate)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({3, 0})->Unit(benchmark::kMicrosecond);

void Flicker(benchmark::State& state) {
  alignas(64) static unsigned char heap[1 << 20];
  _lumoHeapInit(heap, sizeof heap);
  CFlickerDetection* det = new CFlickerDetection("AntiFlicker0", nullptr, kCAEAntiFlicker50Hz, 9);
  det->Config(48000000, 1600);
  static sAEMetaData applied;
  applied.Set<u32>(12, 30000);
  u32 rows[2][32];
  for (int f = 0; f < 2; ++f)
    for (int r = 0; r < 32; ++r) rows[f][r] = u32(4000 + 600 * std::sin(2 * M_PI * (r + 0.5) * 31.25 / 250 + 1.3 * f));
  u32 n = 0;
  // The exposure follows the frequency in use so that every frame is usable.
  for (auto _ : state) {
    applied.Set<u32>(12, det->Mode() == kCAEAntiFlicker50Hz ? 30000 : 33333);
    benchmark::DoNotOptimize(det->Process(rows[n++ & 1], 32, 1000, &applied, 0));
  }
  delete det;
}
BENCHMARK(Flicker)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();

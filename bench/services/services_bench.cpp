// The camera services' hot paths: a rectangle mapped between processing
// domains through the record of its frame, and a motion-history look-up by
// time stamp with interpolation.
#include <benchmark/benchmark.h>

#include <board/sim.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "lumo/lumoHeap.h"
#include "service/CMotionService.h"
#include "service/CProcWindowService.h"

namespace {

int Chip() { return 11; }

void Heap() {
  static unsigned char* heap = nullptr;
  if (heap == nullptr) {
    heap = new unsigned char[64 << 20];
    _lumoHeapInit(heap, 64 << 20);
  }
}

// A channel in history mode with 32 frames of windows: raw 4032 x 3024, a
// sensor crop, FES scaling by two, scaler 0 and the vision windows.
CProcWindowService* Windows() {
  Heap();
  CProcWindowServiceChipId = Chip;
  static CProcWindowService* pw = nullptr;
  if (pw != nullptr) return pw;
  pw = new CProcWindowService("ProcWin", nullptr, 4, 32);
  pw->FsclEnableSet(0, true, true);
  sProcWindowRect crops[15];
  sProcWindowSize sizes[13];
  for (auto& c : crops) c = {0, 0, 2016, 1512};
  for (auto& s : sizes) s = {2016, 1512};
  crops[0] = {16, 12, 4000, 3000};
  crops[1] = {0, 0, 4000, 3000};
  crops[2] = {0, 0, 4000, 3000};
  sizes[0] = {4032, 3024};
  sizes[1] = {2000, 1500};
  crops[3] = {100, 50, 1800, 1400};
  sizes[2] = {1920, 1440};
  crops[10] = {0, 0, 1920, 1440};
  sizes[9] = {640, 480};
  crops[11] = {40, 30, 560, 420};
  sizes[10] = {320, 240};
  for (uint32_t f = 1; f <= 40; ++f)
    pw->ProcWindowSet(0, f, crops, sizes, true, 0x7FFF, 0x1FFF, 1, 0, false, false, true, true);
  return pw;
}

void BM_MapAbsoluteRect(benchmark::State& state) {
  CProcWindowService* pw = Windows();
  sBTRect in{120, 80, 64, 48}, out{};
  uint32_t frame = 20;
  for (auto _ : state) {
    pw->MapAbsoluteRect(0, eProcWindowDomainVision1, eProcWindowDomainScaler0, &in, &out, frame, false);
    benchmark::DoNotOptimize(out);
    frame = frame == 40 ? 9 : frame + 1;
  }
}
BENCHMARK(BM_MapAbsoluteRect);

void BM_MotionLookupByTimeStamp(benchmark::State& state) {
  Heap();
  static CMotionService* motion = nullptr;
  if (motion == nullptr) {
    motion = new CMotionService("motion", nullptr, 1024, 20);
    for (uint64_t i = 1; i <= 5000; ++i) {  // wrapped: 1003 readable
      sMotionDataMeta m{};
      m.timestamp = i * 6000;
      m.layout = 2;
      m.gravity = {float(i), 0, 0};
      m.attitude = {1, 0, 0, 0};
      motion->AddMotionData(&m);
    }
  }
  uint64_t t = 4100 * 6000 + 1234;
  _sVector3d g{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(motion->GetGravityByTs(t, &g, false));
    benchmark::DoNotOptimize(g);
    t += 6000 * 7;
    if (t > 4990 * 6000) t = 4100 * 6000 + 1234;
  }
}
BENCHMARK(BM_MotionLookupByTimeStamp);

}  // namespace

BENCHMARK_MAIN();

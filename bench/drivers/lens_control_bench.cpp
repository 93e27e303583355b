// One control-law step of the focus loop per feedback architecture (the
// work of the 1 kHz tick between the sensor read and the drive), and the
// 9 x 9 singular-value decomposition of the interaction calibration.
#include <benchmark/benchmark.h>

#include <random>

#include "common/math/blaslite.h"
#include "drivers/LensCtrlDrv/CApsController.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "lumo/lumoHeap.h"

static void BM_ZorvuStep(benchmark::State& state) {
  CApsControllerZORVUNamed c("QJ controller 01");
  CNVMAPSControllerParam p{};
  p.afResFrequency = 80.0f, p.afResFrequencyQ = 1.43f;
  c.setNVMParameters(&p);
  c.setF0(80.0f);
  c.setControlArch(u32(state.range(0)));
  float y = 0, ff = 0;
  for (auto _ : state) {
    float const u = c.run(25600.0f, y, &ff);
    y += 0.01f * (u + ff - y);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ZorvuStep)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// One stabilisation step of both axes: the fixed pair (version 0) and the
// calibrated load pair with its feed-forward path (version 9), on a stage
// that follows the drive.
static void BM_OisStep(benchmark::State& state) {
  alignas(64) static unsigned char heap[1 << 20];
  static bool heapReady = false;
  if (!heapReady) _lumoHeapInit(heap, sizeof heap), heapReady = true;
  sOisCalData cal{};
  cal.sphResFreqHz[0] = cal.sphResFreqHz[1] = 80.0f;
  cal.sphResQ[0] = cal.sphResQ[1] = 1.0f;
  COisModelDrv m("OisModel0", nullptr);
  m.SetCalibrationData(&cal);
  m.SelectController(u32(state.range(0)));
  int px = 0, py = 0, k = 0;
  for (auto _ : state) {
    int ux = 0, uy = 0;
    int const t = (k++ & 255) * 40;
    m.Step(t, -t, px, py, &ux, &uy);
    px += (ux - px) / 8, py += (uy - py) / 8;
    benchmark::DoNotOptimize(ux);
  }
}
BENCHMARK(BM_OisStep)->Arg(0)->Arg(9);

static void BM_Svd9(benchmark::State& state) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0, 1);
  double base[81];
  for (double& v : base) v = g(rng);
  double A[81], U[81], s[9], VT[81];
  for (auto _ : state) {
    for (int i = 0; i < 81; ++i) A[i] = base[i];
    benchmark::DoNotOptimize(svd_os(9, A, U, s, VT));
  }
}
BENCHMARK(BM_Svd9);

BENCHMARK_MAIN();

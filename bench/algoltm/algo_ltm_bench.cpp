// Wall time of the processing controller's per-frame LTM geometry (the grid
// for the frame size, a slave's preview and still grids from its master's)
// and of the heavier coefficient calculations a set-up can ask for.
#include <benchmark/benchmark.h>

#include <cstring>

#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "lumo/lumoHeap.h"

namespace {

void LtmGeometry(benchmark::State& state) {
  sAlgoControlChDescr m, s;
  memset(&m, 0, sizeof m);
  memset(&s, 0, sizeof s);
  m.sizesValid = 1, m.yuvW = 1920, m.yuvH = 1080, m.fsclOutW = 4032, m.fsclOutH = 3024;
  m.ltmGrid = {0, 0, 240, 176};
  m.frameW = s.frameW = 4032, m.frameH = s.frameH = 3024;
  // The crop is the centred half of the 4032 x 3024 frame: 1008 + 2016 + 1008 = 4032 and 756 +
  // 1512 + 756 = 3024. Its size equals the slave's FSCL output.
  m.procCropCopy = {1008, 756, 2016, 1512};
  s.yuvW = 1920, s.yuvH = 1080, s.fsclOutW = 2016, s.fsclOutH = 1512;
  s.sensorCropSetup = {0, 0, 4032, 3024};
  // B is A scaled by 1.2 and shifted by 0.08 (0.1 becomes 0.2, 0.6 becomes 0.8), the same ratio
  // that the still call takes as 1.2f.
  float const A[4][2] = {{0.1f, 0.1f}, {0.6f, 0.1f}, {0.1f, 0.6f}, {0.6f, 0.6f}};
  float const B[4][2] = {{0.2f, 0.2f}, {0.8f, 0.2f}, {0.2f, 0.8f}, {0.8f, 0.8f}};
  u32 w = 1920;
  for (auto _ : state) {
    sLTMBlockGeometry g = CLTMCoreLTM5::GetLTMBlockSize(w, 1080, eLTMMode(0));
    benchmark::DoNotOptimize(g);
    AlgoSlavePreviewLtm(m, s, A, B);
    sAlgoRegion R;
    u16 bw, bh;
    i32 sx, sy;
    AlgoSlaveStillLtm(m, s, 1.2f, 2216, 1600, &R, &bw, &bh, &sx, &sy);
    benchmark::DoNotOptimize(R);
    // Alternate widths, so the reported time is a mean over both sizes.
    w = w == 1920 ? 4032 : 1920;
  }
}
BENCHMARK(LtmGeometry)->Unit(benchmark::kMicrosecond);

void Coefficients(benchmark::State& state) {
  alignas(64) static unsigned char heap[1 << 16];
  _lumoHeapInit(heap, sizeof heap);
  // The library may call this function several times, and each call re-initialises the heap. The
  // pointer is therefore cleared here and after the delete, so it never refers to an instance from
  // an earlier heap.
  AlgoMisc::mpInstance = nullptr;
  AlgoMisc::CreateInstance();
  AlgoMisc* a = AlgoMisc::mpInstance;
  // An 8 x 6 HPP grid of gamma-like curves.
  static u16 curves[6][8][33];
  static sCalcHPPGridLutConfig c;
  // Exponents run from 0.5 at cell (0,0) to 1.1 at (5,7). Each curve starts at 0 and ends at
  // 65535.
  for (u32 r = 0; r < 6; ++r)
    for (u32 k = 0; k < 8; ++k)
      for (u32 n = 0; n < 33; ++n) curves[r][k][n] = u16(65535.0 * __builtin_pow(n / 32.0, 0.5 + 0.05 * (r + k)));
  // The stride is in bytes and covers one row of cells: 8 curves x 33 points x 2 bytes = 528.
  c.cols = 8, c.rows = 6, c.curves = &curves[0][0][0], c.inStride = sizeof curves[0];
  for (u32 i = 0; i < 257; ++i) c.mapIn[i] = c.mapOut[i] = 256 * i;
  c.gain = 4096;
  static u16 out[6][8][33];
  u32 c33[33], c257[257], X[19], Y[19], inv[65];
  for (u32 i = 0; i < 33; ++i) c33[i] = 2048 * i;
  for (u32 i = 0; i < 257; ++i) c257[i] = 256 * i;
  // X rises strictly to 3641 x 18 = 65538, Y from 200 to 920.
  for (u32 i = 0; i < 19; ++i) X[i] = 3641 * i, Y[i] = 200 + 40 * i;
  u16 mix[257];
  for (auto _ : state) {
    a->CalcHPPGridLut(&c, sizeof out[0], &out[0][0][0]);
    a->CalcSBMwMixLut(nullptr, nullptr, c33, c257, mix);
    a->CalcMBNRinvStdMemValue(0, X, Y, 19, inv, 100);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(mix);
    benchmark::DoNotOptimize(inv);
  }
  delete a;
  AlgoMisc::mpInstance = nullptr;
}
BENCHMARK(Coefficients)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

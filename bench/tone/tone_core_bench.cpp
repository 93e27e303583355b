// Wall time of the tone-curve filter's per-frame core work: the histogram,
// the curve (two scenes in turn, so the curve keeps moving), the result and
// host records, and the HDR ratio step on the new curve.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstring>

#include "drivers/Algorithm/3A/CAEHdrExposureRatio/CAEHdrExposureRatio.h"
#include "drivers/Algorithm/3A/CToneCurveDrv/CToneCurveDrv.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

int Quiet(char const*, va_list) { return 0; }

void Frame(benchmark::State& state) {
  alignas(64) static unsigned char heap[1 << 20];
  _lumoHeapInit(heap, sizeof heap);
  CLogger* logger = new CLogger(Quiet, lumo_vsnprintf);
  CToneCurveDrv* drv = new CToneCurveDrv("ToneCurve00Dev", nullptr);
  CAEHdrExposureRatio* hdr = new CAEHdrExposureRatio("ToneCurve00HDRRatioDrv", nullptr);
  drv->Initialize(0);
  hdr->Initialize();
  static sRGBHistStats dark, bright;
  for (int i = 0; i < 256; i++) {
    dark.r[i] = dark.g[i] = dark.b[i] = dark.y[i] = i < 96 ? 4000 : 200;
    bright.r[i] = bright.g[i] = bright.b[i] = bright.y[i] = i > 160 ? 4000 : 200;
  }
  sAEHdrFrameInput in{512, 256, 2000, 1, 0, 0, 640, 480};
  static sToneCurveMetaData out;
  sAEHDRExposureOutputMeta rec;
  uint32_t n = 0;
  for (auto _ : state) {
    sRGBHistStats const* h = (n++ / 4) & 1 ? &dark : &bright;
    drv->BuildHistogram(h, HIST_SEL_SRC_RGBG, false);
    drv->Process(400, 256);
    drv->GetMetaData(&out);
    drv->GetHostMetaData(&out.host);
    hdr->BuildEndHist(h, &out);
    hdr->Process(in, &rec);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(rec);
  }
  delete hdr;
  delete drv;
  delete logger;
}
BENCHMARK(Frame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

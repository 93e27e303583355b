// The video stabilisation core's frame step: 1920 x 1080 input, 6 slices,
// 32-row bands (29 bands), the crop fit on, 40 attitude samples a frame of
// a 2 Hz shake; each iteration converts a frame input and steps the core.
// `stabilisation_core_bench frames N` steps N frames outside the benchmark
// (for callgrind: the difference of two counts is the frames' instructions).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drivers/VIS/GVSCore.h"

namespace {

_sQuaternion Shake(double t) {
  double const a = 0.01 * std::sin(2 * M_PI * 2 * t), s = std::sin(a / 2);
  return {std::cos(a / 2), 0.6 * s, 0.8 * s, 0};
}

// A stream stepped frame by frame.
struct Stream {
  std::unique_ptr<_sGVSStorageCore> core = std::make_unique<_sGVSStorageCore>();
  std::unique_ptr<_sGVSPicInRaw> raw = std::make_unique<_sGVSPicInRaw>();
  std::unique_ptr<_sGVSPicInData> in = std::make_unique<_sGVSPicInData>();
  float bands[kGVSMaxBands][9];
  int frame = 0;
  Stream() {
    _sGVSOptionIn o;
    std::memset(&o, 0, sizeof o);
    o.cropFitEnabled = 1, o.strengthPercent = 80, o.useCurrentTimes = 1, o.pixelScale = 1;
    o.slices = 6, o.rowsPerBand = 32, o.reserved36 = 0xFFFFFFFFu;
    o.inputWidth = 1920, o.inputHeight = 1080, o.marginRatio = 0.1f, o.cropMode = 1;
    o.outputWidth = 1600, o.outputHeight = 900;
    _GVSProessInitCore(core.get(), &o);
    _GVSProessInitCore2(core.get(), &o);
    GVSSetupValidInputRect(core.get(), 0, 0, 1920, 1080);
    std::memset(raw.get(), 0, sizeof *raw);
    raw->width = 1920, raw->height = 1080, raw->zoom = 1, raw->lensPosition = 100;
    raw->camera.threshold = 48, raw->camera.c0Below = 2742.1f, raw->camera.c1Below = 0.9846f;
    raw->camera.c0Above = 2750.2f, raw->camera.c1Above = 0.7917f, raw->camera.scale = 1;
    double const exposure = 0.01;
    std::memcpy(&raw->exposure, &exposure, 8);
    raw->readoutUs = 25000, raw->readoutLines = raw->sensorLines = raw->readoutLines2 = 1080;
    raw->attitudeCount = 40;
  }
  int Step() {
    double const t = 1.0 + frame++ / 30.0;
    std::memcpy(&raw->frameTime, &t, 8);
    for (u32 i = 0; i < 40; ++i) {
      _sGVSAttitudeSample s{};
      s.time = t - 0.03 + 0.002 * i;
      s.q = Shake(s.time);
      s.valid = 1;
      std::memcpy(&raw->attitudes[i], &s, sizeof s);
    }
    GVSSetupParameters(core.get(), 1920, 1080, 1600, 900);
    _GVSGetPicIn(raw.get(), in.get());
    return _GVSProcessOneFrame(core.get(), in.get(), bands);
  }
};

void BM_StabilisationFrame(benchmark::State& state) {
  static Stream stream;
  for (auto _ : state) benchmark::DoNotOptimize(stream.Step());
}
BENCHMARK(BM_StabilisationFrame);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "frames") == 0) {
    Stream stream;
    int const n = std::atoi(argv[2]);
    int failed = 0;
    for (int i = 0; i < n; ++i) failed += stream.Step() != 0;
    std::printf("%d frames, %d refused\n", n, failed);
    return failed != 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// The statistics block model's computation per frame, in wall-clock time,
// at statistics resolutions: a colour chart with eight AE/AWB windows, four
// AF windows with two horizontal and one 3 x 3 filter, tiles, both
// histograms, the colour histogram and the row sum programmed; then the
// same with the gain stages, a pixel filter on two tile slots, two
// thumbnails, the local histogram and the column FPNS on as well.
#include <benchmark/benchmark.h>

#include <vector>

#include "isp_fe_stats.h"
#include "world.h"

namespace {

void Program(std::vector<uint32_t>& bank, uint32_t w, uint32_t h) {
  auto R = [&](uint32_t off, uint32_t v) { bank[(0x3000 + off) / 4] = v; };
  R(0x000, w | h << 16);
  R(0x180, 1);
  for (uint32_t i = 0; i < 8; ++i) {
    R(0x860 + 4 * i, 0x80000000u);
    R(0x880 + 4 * i, (i * w / 16) | (i * h / 16) << 16);
    R(0x8A0 + 4 * i, (w - i * w / 16) | (h - i * h / 16) << 16);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    R(0x8DC + 4 * i, 0x80000000u);
    R(0x91C + 4 * i, (i * w / 8) | (i * h / 8) << 16);
    R(0x95C + 4 * i, (w - i * w / 8) | (h - i * h / 8) << 16);
  }
  R(0x9A0, 0x30 | 0x400);
  R(0x9B4, 0xC000);
  R(0x9B8, 0x4000);
  R(0x9C4, 0xC000);
  R(0x9CC, 0x4000);
  R(0xA3C, 4899);
  R(0xA40, 9617);
  R(0xA44, 1868);
  int16_t const k[9] = {-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916};
  for (uint32_t i = 0; i < 9; ++i) R(0xA48 + 4 * i, uint16_t(k[i]));
  R(0x8C4, 0);
  R(0x8C8, w | h << 16);
  R(0x8CC, (w / 16) | (h / 16) << 16);
  R(0xB24, 1);
  R(0xB70, 0);
  R(0xB74, w | h << 16);
  R(0xB80, 1);
  R(0xBA4, 0);
  R(0xBA8, w | h << 16);
  for (uint32_t i = 0; i < 4; ++i) R(0xB94 + 4 * i, 0x10000);
  for (uint32_t i = 0; i < 3; ++i) R(0xB34 + 4 * i, 0x10000);
  R(0x5D0, 1);
  R(0x5D4, 0);
  R(0x5D8, w | h << 16);
  R(0x8D0, 1);
  R(0x8D4, 0);
  R(0x8D8, w | h << 16);
}

void BM_FEStatsFrame(benchmark::State& state) {
  uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  std::vector<uint32_t> bank(0x20000 / 4);
  Program(bank, w, h);
  std::vector<uint16_t> px(size_t(w) * h);
  world::RawRequest rq;
  rq.width = w;
  rq.height = h;
  rq.exposureSeconds = 0.0005;
  world::RenderRaw({world::SceneKind::kColourChart}, {5000, 400}, rq, px.data(), w * 2);
  isp::RawFrame f{px.data(), w, h, w * 2, 10};
  isp::FEStatsResult r;
  for (auto _ : state) {
    isp::FEStatsBlocks::Compute(bank.data(), 0x3000, f, &r);
    benchmark::DoNotOptimize(r.words.data());
  }
  state.counters["pixels"] = double(w) * h;
}
BENCHMARK(BM_FEStatsFrame)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

void BM_FEStatsFrameEveryStage(benchmark::State& state) {
  uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  std::vector<uint32_t> bank(0x20000 / 4);
  Program(bank, w, h);
  auto R = [&](uint32_t off, uint32_t v) { bank[(0x3000 + off) / 4] = v; };
  for (uint32_t c = 0; c < 4; ++c) {
    R(0x410 + 4 * (5 + c), 0x1100);  // statistics gain stage
    R(0x2E0 + 4 * (5 + c), 0x1800);  // AF gain stage
  }
  R(0x6C8, 3);  // pixel filter 0: luma in [4000, 40000], tile slots 1 and 2
  R(0x7A8, 4000 | 40000u << 16);
  R(0x8C0, 0xF00F);
  R(0x2570, 1);  // thumbnails 0 (mean R) and 1 (maximum luma) of 8 x 8 boxes
  R(0x2574, 1 | 3 << 8 | 1 << 16);
  R(0x2588, 0);
  R(0x258C, w | h << 16);
  R(0x2594, 8 | 8 << 16);
  R(0x2598, 1u << 28);
  R(0x259C, 1 | 1 << 8);  // local histogram of G in blocks of 32 x 32
  R(0x25A0, 0);
  R(0x25A4, w | h << 16);
  R(0x25A8, 32 | 32 << 16);
  R(0x25BC, 2);  // column FPNS
  R(0x25C0, 0);
  R(0x25C4, w | h << 16);
  R(0x2950, 1), R(0x2964, 2 * (w / 8) * (h / 8));  // their DMAs: what they take is worked out
  R(0x2968, 1), R(0x297C, (w / 32) * (h / 32) * 32);
  R(0x2938, 1), R(0x2610, w);
  std::vector<uint16_t> px(size_t(w) * h);
  world::RawRequest rq;
  rq.width = w;
  rq.height = h;
  rq.exposureSeconds = 0.0005;
  world::RenderRaw({world::SceneKind::kColourChart}, {5000, 400}, rq, px.data(), w * 2);
  isp::RawFrame f{px.data(), w, h, w * 2, 10};
  isp::FEStatsResult r;
  for (auto _ : state) {
    isp::FEStatsBlocks::Compute(bank.data(), 0x3000, f, &r);
    benchmark::DoNotOptimize(r.words.data());
  }
  state.counters["pixels"] = double(w) * h;
}
BENCHMARK(BM_FEStatsFrameEveryStage)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

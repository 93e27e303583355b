// The ISP model's vision engines in wall-clock time on a VGA picture: the
// convolution engine (3 x 3 and 5 x 5, one filter) and the descriptor
// engine's 4:1 resizer; and one estimate of the convolution run-time model.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "IspEngine/Vuno/CIspConvPerfModelVuno.h"
#include "isp_vision.h"

namespace {

constexpr uint32_t kW = 640, kH = 480;

// The vector stands for the whole register bank in 32-bit words, so a byte offset is divided by 4
// to index it: 0x18000 becomes word 24576.
std::vector<uint32_t> ConvBank(uint32_t k) {
  std::vector<uint32_t> regs(0x20000 / 4, 0);
  uint32_t* img = &regs[(0x18000 + 0x68) / 4];
  img[0] = 1;
  img[2] = 4;
  img[3] = k | k << 6;
  // Positions where the filter lies wholly inside the picture: k = 5 gives 636 across and 476
  // down.
  img[138] = (kW - k + 1) | (kH - k + 1) << 15;
  regs[0x18000 / 4] = kW;
  regs[0x18004 / 4] = kH;
  return regs;
}

void BM_ModelConvolutionVga(benchmark::State& state) {
  uint32_t k = uint32_t(state.range(0));
  std::vector<uint32_t> regs = ConvBank(k);
  std::vector<uint8_t> in(kW * kH), out(kW * kH);
  for (uint32_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7);
  std::vector<int8_t> c(k * k, 1);
  for (auto _ : state) {
    // The base 0x18000 must be the one ConvBank filled in.
    isp::vision::Convolve(regs.data(), 0x18000, {in.data(), kW, kH, kW}, c.data(), c.size(),
                          {out.data(), kW, kH, kW});
    benchmark::DoNotOptimize(out.data());
  }
  // Items are input pixels, 307200 a run, whatever the filter size, so the two rates compare
  // directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_ModelConvolutionVga)->Arg(3)->Arg(5);

void BM_ModelResizeVgaToQqvga(benchmark::State& state) {
  std::vector<uint32_t> regs(0x20000 / 4, 0);
  uint32_t* r = &regs[0x145D8 / 4];
  // The output is 160 x 120, and 0x40000 is 4 * 65536, matching the ratios 640 / 160 and 480 /
  // 120.
  r[0] = 0x30, r[2] = 160 | 120 << 16, r[5] = r[6] = 0x40000;
  std::vector<uint8_t> in(kW * kH), out(160 * 120);
  for (auto _ : state) {
    isp::vision::Resize(regs.data(), {in.data(), kW, kH, kW}, {out.data(), 160, 120, 160});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ModelResizeVgaToQqvga);

void BM_ConvPerfModelEstimate(benchmark::State& state) {
  CIspConvPerfModelVuno m(0);
  std::vector<uint32_t> img(440, 0);
  img[0] = 1 | 3 << 8, img[3] = 3 | 3 << 6, img[138] = 638 | 478 << 15, img[140] = 478;
  // The model and its registers are set up outside the loop, so the estimate alone is timed;
  // DoNotOptimize keeps its unused result from being dropped.
  for (auto _ : state) benchmark::DoNotOptimize(m.Estimate(img.data(), kW, kH));
}
BENCHMARK(BM_ConvPerfModelEstimate);

}  // namespace

BENCHMARK_MAIN();

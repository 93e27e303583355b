// The back end of a raw-to-YUV job per full frame at the default sensor size
// (3264 x 2456, 10 bits): every stage programmed (black level, lens shading,
// defect correction, white balance, demosaic, colour matrix, gamma, colour
// conversion), then scaled into a 1920 x 1080 4:2:0 output. The argument is
// the number of threads the stages split their rows across.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <board/board_devices.h>

#include "isp_back_end.h"
#include "isp_model.h"
#include "world.h"

namespace {

// A rendered raw frame is pushed repeatedly through the back-end model, whose registers are
// written once beforehand. Process turns the raw data into a picture using bank 0's settings, and
// two Write calls then store its luma and chroma in the board's shared window. The core is booted
// first because that window holds the lens grid and both output planes. Rendering and programming
// stay outside the timed loop.
constexpr uint32_t kW = 3264, kH = 2456, kStride = kW * 2, kOutW = 1920, kOutH = 1080;

// The booted core has no work of its own here, so its entry just waits and never returns.
void Idle() {
  for (;;) board_wait_for_interrupt();
}

void Reg(uint32_t offset, uint32_t v) { isp::Model().BankWrite(0, offset, v, 'c'); }

void Program(uint8_t* grid, uint8_t* luma, uint8_t* chroma) {
  for (uint32_t c = 0; c < 4; ++c) {
    Reg(isp::be::kBlackLevel + 0x14 + 4 * c, 4369);
    // The mask keeps -4096 as a 17-bit two's complement value, 0x1F000.
    Reg(isp::be::kBlackLevel + 0x24 + 4 * c, uint32_t(-4096) & 0x1FFFF);
    Reg(isp::be::kBlackLevel + 0x54 + 4 * c, 0xFFFF);
    Reg(isp::be::kWhiteBalance + 0x14 + 4 * c, c == 1 ? 6000 : c == 2 ? 5000 : 4096);
    Reg(isp::be::kWhiteBalance + 0x54 + 4 * c, 0xDEFF);
  }
  // A 33 x 25 grid of gains rising to 1.5 at the corners.
  constexpr uint32_t kCols = 33, kRows = 25, kPitch = 192;
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kCols; ++c) {
      // At a corner dx and dy are both 0.5 in size, so the gain is 8192 * 1.5 = 12288; at the
      // centre node (16, 12) it is 8192.
      double dx = c / 32.0 - 0.5, dy = r / 24.0 - 0.5;
      auto g = uint16_t(8192 * (1 + (dx * dx + dy * dy) * 2 * 0.5));
      // A node's four gains form a 2 x 2 block: k / 2 picks the row, k & 1 the column.
      for (uint32_t k = 0; k < 4; ++k) std::memcpy(grid + (2 * r + k / 2) * kPitch + 4 * c + 2 * (k & 1), &g, 2);
    }
  // Reciprocal of the node spacing with 32 fraction bits. 32 steps of 51 make 1632, half the
  // frame's 3264 columns.
  Reg(isp::be::kLensShading + 0x18, uint32_t((1ull << 32) / 51));
  Reg(isp::be::kLensShading + 0x1C, uint32_t((1ull << 32) / 51));
  Reg(isp::be::kLensShadingDma, 1);
  // The engine address is the CPU address plus 0x80000000, cut to 32 bits: 0x10000000 becomes
  // 0x90000000.
  Reg(isp::be::kLensShadingDma + 16, uint32_t(0x80000000u + reinterpret_cast<uintptr_t>(grid)));
  Reg(isp::be::kLensShadingDma + 20, kPitch);
  Reg(isp::be::kLensShadingDma + 28, kCols | kRows << 16);
  Reg(isp::be::kDpcControl, 0x10);
  Reg(0x2464, 0x10000);
  for (int i = 0; i < 33; ++i) Reg(0x2468, 24);
  // Each colour-matrix row sums to 4096, so equal inputs stay equal. In the conversion below, the
  // first row sums to 4096 and the other two to 0, so grey yields no chroma.
  int16_t const ccm[9] = {5000, -600, -304, -500, 5000, -404, -100, -900, 5096};
  int16_t const csc[9] = {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333};
  for (int i = 0; i < 9; ++i) {
    // The cast stops sign extension into the upper half: -600 is written as 0xFDA8.
    Reg(isp::be::kColourMatrix + 0x18 + 4 * i, uint16_t(ccm[i]));
    Reg(isp::be::kColourSpace + 0x18 + 4 * i, uint16_t(csc[i]));
  }
  Reg(isp::be::kColourSpace + 0x40, 32768);
  Reg(isp::be::kColourSpace + 0x44, 32768);
  Reg(0xE4B0, 0x10000);
  // The table is filled through a single register. Its 257 points include both ends, from 0 to
  // 65535.
  for (int i = 0; i < 257; ++i) Reg(0xE4B4, uint32_t(65535 * std::pow(i / 256.0, 1 / 2.2)));
  Reg(0x10008, kOutW | kOutH << 16);
  uint32_t const blocks[2] = {isp::kDmaBlocks[isp::be::kLumaDma[0]].offset, isp::kDmaBlocks[isp::be::kChromaDma[0]].offset};
  uint8_t* planes[2] = {luma, chroma};
  for (int i = 0; i < 2; ++i) {
    Reg(blocks[i], 1);
    Reg(blocks[i] + 16, 20u << 8);
    Reg(blocks[i] + 20, uint32_t(0x80000000u + reinterpret_cast<uintptr_t>(planes[i])));
    Reg(blocks[i] + 24, kOutW);
    Reg(blocks[i] + 32, kOutW | kOutH << 16);
  }
}

void BM_BackEndFullFrame(benchmark::State& state) {
  board::CoreBoot(Idle);
  board_region w = board_shared_window();
  auto* base = reinterpret_cast<uint8_t*>(w.base);
  uint8_t *grid = base + 0x100000, *luma = base + 0x200000, *chroma = luma + kOutW * kOutH;
  std::vector<uint8_t> raw(size_t(kStride) * kH);
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  chart.vignetting = 0.3;
  world::RawRequest rq;
  rq.width = kW;
  rq.height = kH;
  rq.exposureSeconds = 0.0005;
  world::RenderRaw(chart, {}, rq, raw.data(), kStride);
  Program(grid, luma, chroma);
  // Set after rendering, so the thread count under test applies to the measured stages.
  world::SetWorkers(unsigned(state.range(0)));
  isp::Picture picture;
  for (auto _ : state) {
    isp::BackEnd::Process(isp::Model(), 0, {raw.data(), kW, kH, kStride, 1}, &picture);
    isp::BackEnd::Write(isp::Model(), 0, isp::be::kLumaDma[0], picture, luma, uint64_t(kOutW) * kOutH);
    isp::BackEnd::Write(isp::Model(), 0, isp::be::kChromaDma[0], picture, chroma, uint64_t(kOutW) * kOutH);
    benchmark::DoNotOptimize(luma[kOutW * kOutH / 2]);
  }
  // Restores one worker, so the next argument's rendering doesn't inherit this count.
  world::SetWorkers(1);
  board::Shutdown();
  state.counters["threads"] = double(state.range(0));
}
// hardware_concurrency may return 0, hence the floor of 1. Real time is used because the main
// thread's CPU time would leave out the workers.
BENCHMARK(BM_BackEndFullFrame)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(int64_t(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

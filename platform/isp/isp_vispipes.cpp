// The vision pipes of the memory-to-memory engine (sources 28 and 29): each
// pipe down-scales its input by its shifts and resizes it with its 16.16
// steps from its 1/8-pixel start; source 30 runs the key-point stage. The arithmetic is defined in README.md
// ("Vision pipes").
#include <algorithm>
#include <cstdint>

#include "isp_vispipes.h"

#include "isp_keypoints.h"
#include "isp_m2m.h"

namespace isp::m2m {

namespace {
constexpr uint32_t kPipe[2] = {0x13000, 0x14000};
constexpr uint32_t kImage = 0x80;
constexpr unsigned kInputDma[2] = {95, 97}, kOutputDma[2] = {96, 98};

uint32_t const* Image(std::vector<uint32_t> const& regs, unsigned p) { return regs.data() + (kPipe[p] + kImage) / 4; }

// One pipe over `in` into `out`.
void RunPipe(uint32_t const* w, vision::Plane const& in, vision::Plane const& out) {
  uint32_t const sx = ((w[68] >> 8) & 3) + ((w[68] >> 4) & 1), sy = (w[68] >> 10) & 3;
  uint32_t const dw = std::max<uint32_t>(1, in.width >> sx), dh = std::max<uint32_t>(1, in.height >> sy);
  // The down-scaled picture: the mean of each 2^sx x 2^sy box, rounded.
  std::vector<uint8_t> d(size_t(dw) * dh);
  uint32_t const bw = 1u << sx, bh = 1u << sy, n = bw * bh;
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      uint32_t s = 0;
      for (uint32_t j = 0; j < bh; ++j)
        for (uint32_t i = 0; i < bw; ++i) {
          uint32_t const X = std::min(x * bw + i, in.width - 1), Y = std::min(y * bh + j, in.height - 1);
          s += in.at[uint64_t(Y) * in.stride + X];
        }
      d[size_t(y) * dw + x] = uint8_t((s + n / 2) / n);
    }
  uint32_t const ow = std::min(w[180] & 0x1FFF, out.width), oh = std::min((w[180] >> 16) & 0x1FFF, out.height);
  uint64_t const x0 = w[181] & 0x1FFFF, y0 = w[182] & 0x1FFFF;
  uint64_t const stepX = w[183] & 0x7FFFF, stepY = w[184] & 0x7FFFF;
  bool const boxX = (w[178] >> 4) & 1, boxY = (w[178] >> 5) & 1;
  uint32_t const nx = boxX ? std::max<uint32_t>(1, uint32_t(stepX >> 16)) : 1;
  uint32_t const ny = boxY ? std::max<uint32_t>(1, uint32_t(stepY >> 16)) : 1;
  for (uint32_t j = 0; j < oh; ++j) {
    uint64_t const Y0 = ((y0 << 13) + j * stepY) >> 16;
    for (uint32_t i = 0; i < ow; ++i) {
      uint64_t const X0 = ((x0 << 13) + i * stepX) >> 16;
      uint32_t s = 0;
      for (uint32_t b = 0; b < ny; ++b)
        for (uint32_t a = 0; a < nx; ++a) {
          uint64_t const X = std::min<uint64_t>(X0 + a, dw - 1), Y = std::min<uint64_t>(Y0 + b, dh - 1);
          s += d[Y * dw + X];
        }
      out.at[uint64_t(j) * out.stride + i] = uint8_t((s + nx * ny / 2) / (nx * ny));
    }
  }
}

// Source 28 runs pipe 0 from DMA 95 and, when pipe 1 is on, pipe 1 on the
// same input; source 29 runs pipe 1 from DMA 97.
bool Pipes(Job const& j, bool first) {
  bool ran = false;
  vision::Plane const* in = j.Input(first ? kInputDma[0] : kInputDma[1]);
  if (in == nullptr || in->at == nullptr || in->width == 0 || in->height == 0) return false;
  for (unsigned p = first ? 0 : 1; p < 2; ++p) {
    uint32_t const* w = Image(j.regs, p);
    vision::Plane const* out = j.Output(kOutputDma[p]);
    if (!(w[0] & 1) || out == nullptr || out->at == nullptr) continue;
    RunPipe(w, *in, *out);
    ran = true;
  }
  return ran;
}
bool Pipe0(Job const& j) { return Pipes(j, true); }
bool Pipe1(Job const& j) { return Pipes(j, false); }

// One input pixel and one output pixel a clock at 500 MHz.
uint64_t PipesWork(std::vector<uint32_t> const& regs) {
  uint64_t clocks = 0;
  for (unsigned p = 0; p < 2; ++p) {
    uint32_t const* w = Image(regs, p);
    if (!(w[0] & 1)) continue;
    uint32_t const size = regs[kPipe[p] / 4];
    clocks += uint64_t(size & 0x3FFF) * ((size >> 16) & 0x1FFF) + uint64_t(w[180] & 0x1FFF) * ((w[180] >> 16) & 0x1FFF);
  }
  return 2 * clocks;
}
// Source 30: the key-point stage alone on DMA 99's picture, its list
// through DMA 100 (as many keys as its bytes hold) and its results in the
// registers at each pipe's base + 0x384.
bool KeyStage(Job const& j) {
  uint32_t const* d = j.regs.data() + keys::kBlock / 4;
  vision::Plane const* in = j.Input(99);
  vision::Plane const* out = j.Output(100);
  if ((d[0] & 1) || in == nullptr || in->at == nullptr || out == nullptr || out->at == nullptr) return false;
  uint32_t const w = std::min(keys::SourceWidth(d), in->width), h = std::min(keys::SourceHeight(d), in->height);
  std::vector<uint8_t> rec(keys::RecordBytes(0, keys::ListLimit(d)));
  size_t const n = keys::Detect(d, in->at, w, h, in->stride, 0, rec.data(), rec.size());
  auto u32At = [&](size_t at) { return uint32_t(rec[at] | rec[at + 1] << 8 | rec[at + 2] << 16 | uint32_t(rec[at + 3]) << 24); };
  uint32_t const listed = std::min<uint64_t>(n > keys::kListAt ? (n - keys::kListAt) / 4 : 0, out->width / 4);
  std::copy_n(rec.data() + keys::kListAt, 4 * size_t(listed), out->at);
  uint32_t found = 0;
  for (uint32_t i = 0; i < 25; ++i) found += rec[12 + 2 * i] | rec[13 + 2 * i] << 8;
  uint64_t magnitudes = 0, words = 0;
  for (uint32_t i = 0; i < listed; ++i) {
    uint32_t const k = u32At(keys::kListAt + 4 * i);
    magnitudes += k >> 23, words += k;
  }
  uint32_t const clips = std::min<uint32_t>(u32At(4), 0xFFFF);
  for (uint32_t base : kPipe) {
    j.words.push_back({base + 0x384, listed});
    j.words.push_back({base + 0x388, clips | std::min<uint32_t>(found, 0xFFFF) << 16});
    j.words.push_back({base + 0x38C, uint32_t(magnitudes)});
    j.words.push_back({base + 0x390, uint32_t(magnitudes >> 32)});
    j.words.push_back({base + 0x394, uint32_t(words)});
    j.words.push_back({base + 0x398, uint32_t(words >> 32)});
  }
  return true;
}

// One input pixel a clock at 500 MHz.
uint64_t KeyWork(std::vector<uint32_t> const& regs) {
  uint32_t const* d = regs.data() + keys::kBlock / 4;
  return (d[0] & 1) ? 0 : 2 * uint64_t(keys::SourceWidth(d)) * keys::SourceHeight(d);
}
}  // namespace

void PlugVisionPipes() {
  Plug(28, {Pipe0, PipesWork, {}});
  Plug(29, {Pipe1, PipesWork, {}});
  Plug(30, {KeyStage, KeyWork, {}});
}

}  // namespace isp::m2m

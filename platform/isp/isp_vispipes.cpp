// The vision pipes of the memory-to-memory engine (sources 28 and 29): each
// pipe down-scales its input by its shifts and resizes it with its 16.16
// steps from its 1/8-pixel start; source 30 runs the key-point stage. The arithmetic is defined in README.md
// ("Vision pipes").
#include <algorithm>
#include <cstdint>

#include "isp_vispipes.h"

#include "isp_hw_tables.h"
#include "isp_keypoints.h"
#include "isp_m2m.h"

namespace isp::m2m {

namespace {
constexpr uint32_t kPipe[2] = {0x13000, 0x14000};
constexpr uint32_t kImage = 0x80;
constexpr unsigned kInputDma[2] = {95, 97}, kOutputDma[2] = {96, 98};
// The vision block's interrupt source and its pipe-0 done bit.
constexpr uint32_t kVisionSource = 97, kPipe0Done = 1u << 4;

uint32_t const* Image(std::vector<uint32_t> const& regs, unsigned p) { return regs.data() + (kPipe[p] + kImage) / 4; }
// A pipe writes its picture while its resizer is on: image word 178 bit 0
// is the resizer's off bit. Word 0 bit 0 is the phase-detection stage's off
// bit; that stage leaves the picture as it is, so it gates nothing.
bool ResizerOn(uint32_t const* w) { return !(w[178] & 1); }

// A DMA's samples: formats 0 to 4 carry 8 + 2 x format bits, in two bytes
// (little endian) for formats 1 to 4; any other format is one byte of 8
// bits. The format is the block's (read blocks word 3, write blocks word 4,
// bits 8-15).
struct Samples {
  uint32_t bits = 8, bytes = 1;
};
Samples SamplesOf(std::vector<uint32_t> const& regs, unsigned dma) {
  DmaBlock const& k = kDmaBlocks[dma];
  uint32_t const f = (regs[k.offset / 4 + (k.type <= 3 ? 3 : 4)] >> 8) & 0xFF;
  return f >= 1 && f <= 4 ? Samples{8 + 2 * f, 2} : Samples{};
}
uint32_t Get(vision::Plane const& p, Samples s, uint32_t x, uint32_t y) {
  uint8_t const* at = p.at + uint64_t(y) * p.stride + uint64_t(x) * s.bytes;
  return s.bytes == 2 ? uint32_t(at[0] | at[1] << 8) : at[0];
}
void Put(vision::Plane const& p, Samples s, uint32_t x, uint32_t y, uint32_t v) {
  uint8_t* at = p.at + uint64_t(y) * p.stride + uint64_t(x) * s.bytes;
  at[0] = uint8_t(v);
  if (s.bytes == 2) at[1] = uint8_t(v >> 8);
}

// One pipe over `in` into `out`. False when either plane holds no pixel.
bool RunPipe(uint32_t const* w, vision::Plane const& in, Samples si, vision::Plane const& out, Samples so) {
  uint32_t const inW = std::min(in.width, in.stride / si.bytes), outW = std::min(out.width, out.stride / so.bytes);
  if (inW == 0 || in.height == 0) return false;
  uint32_t const sx = ((w[68] >> 8) & 3) + ((w[68] >> 4) & 1), sy = (w[68] >> 10) & 3;
  uint32_t const dw = std::max<uint32_t>(1, inW >> sx), dh = std::max<uint32_t>(1, in.height >> sy);
  // The down-scaled picture: the mean of each 2^sx x 2^sy box, rounded.
  std::vector<uint32_t> d(size_t(dw) * dh);
  uint32_t const bw = 1u << sx, bh = 1u << sy, n = bw * bh;
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      uint32_t s = 0;
      for (uint32_t j = 0; j < bh; ++j)
        for (uint32_t i = 0; i < bw; ++i)
          s += Get(in, si, std::min(x * bw + i, inW - 1), std::min(y * bh + j, in.height - 1));
      d[size_t(y) * dw + x] = (s + n / 2) / n;
    }
  uint32_t const ow = std::min(w[180] & 0x1FFF, outW), oh = std::min((w[180] >> 16) & 0x1FFF, out.height);
  uint64_t const x0 = w[181] & 0x1FFFF, y0 = w[182] & 0x1FFFF;
  uint64_t const stepX = w[183] & 0x7FFFF, stepY = w[184] & 0x7FFFF;
  bool const boxX = (w[178] >> 4) & 1, boxY = (w[178] >> 5) & 1;
  uint32_t const nx = boxX ? std::max<uint32_t>(1, uint32_t(stepX >> 16)) : 1;
  uint32_t const ny = boxY ? std::max<uint32_t>(1, uint32_t(stepY >> 16)) : 1;
  uint32_t const top = (1u << so.bits) - 1;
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
      uint32_t v = (s + nx * ny / 2) / (nx * ny);
      // From the input's sample bits to the output's.
      v = so.bits >= si.bits ? v << (so.bits - si.bits) : v >> (si.bits - so.bits);
      Put(out, so, i, j, std::min(v, top));
    }
  }
  return true;
}

// Source 28 runs pipe 0 from DMA 95 and, when pipe 1 is on, pipe 1 on the
// same input; source 29 runs pipe 1 from DMA 97.
bool Pipes(Job const& j, bool first) {
  bool ran = false;
  vision::Plane const* in = j.Input(first ? kInputDma[0] : kInputDma[1]);
  if (in == nullptr || in->at == nullptr || in->width == 0 || in->height == 0) return false;
  Samples const si = SamplesOf(j.regs, first ? kInputDma[0] : kInputDma[1]);
  for (unsigned p = first ? 0 : 1; p < 2; ++p) {
    uint32_t const* w = Image(j.regs, p);
    vision::Plane const* out = j.Output(kOutputDma[p]);
    // A pipe with its resizer off writes nothing, and the job copies no bytes.
    if (!ResizerOn(w)) {
      ran = true;
      continue;
    }
    if (out == nullptr || out->at == nullptr) continue;
    if (!RunPipe(w, *in, si, *out, SamplesOf(j.regs, kOutputDma[p]))) continue;
    ran = true;
    // Pipe 0's resized picture written: the vision block's done.
    if (p == 0) j.raises.push_back({kVisionSource, kPipe0Done});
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
    if (!ResizerOn(w)) continue;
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

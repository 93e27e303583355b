#include "isp_m2m.h"

#include "isp_attention_response.h"
#include "isp_body_response.h"
#include "isp_face_response.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace isp::m2m {

namespace {
constexpr uint32_t kResize = 0x145D8 / 4, kDescriptor = 0x14578 / 4, kConv = 0x18000;
constexpr uint32_t kWarp = 0x199E4 / 4, kPatchList = 0x199D4 / 4;

std::array<Engine, kLastSource - kFirstSource + 1>& Engines() {
  static auto* engines = new std::array<Engine, kLastSource - kFirstSource + 1>;
  return *engines;
}

// One pixel a clock for each resizer tap and each descriptor pixel, at
// 500 MHz (2 ns a clock).
uint64_t DescriptorWork(std::vector<uint32_t> const& regs) {
  uint32_t const* r = regs.data() + kResize;
  uint64_t clocks = 0;
  if (!(r[0] & 1)) {
    uint64_t taps = (((r[0] >> 4) & 1) ? std::max(1u, (r[5] & 0x7FFFF) >> 16) : 1) *
                    (((r[0] >> 5) & 1) ? std::max(1u, (r[6] & 0x7FFFF) >> 16) : 1);
    clocks += uint64_t(r[2] & 0x1FFF) * ((r[2] >> 16) & 0x1FFF) * taps;
  }
  uint32_t const* d = regs.data() + kDescriptor;
  if (d[0] & 1) {
    uint32_t x0 = d[2] & 0x1FFF, y0 = (d[2] >> 16) & 0x1FFF, x1 = d[3] & 0x1FFF, y1 = (d[3] >> 16) & 0x1FFF;
    clocks += uint64_t(x1 > x0 ? x1 - x0 : 0) * (y1 > y0 ? y1 - y0 : 0);
    // The convolution fed by the cells: 16 multiply-accumulates a clock.
    uint32_t const* img = regs.data() + (kConv + 0x68) / 4;
    if (img[0] & 1) {
      uint64_t filters = ((img[0] >> 8) & 0x7F) + 1, kh = img[3] & 0x3F, kw = (img[3] >> 6) & 0x1FFF;
      clocks += ((img[138] & 0x3FFF) * uint64_t((img[138] >> 15) & 0x1FFFF) * filters * kh * kw + 15) / 16;
    }
  }
  return 2 * clocks;
}

// The convolution engine at `engine` over `in` into `out` from column
// `column` on, and its results: table `maxima` entry f the greatest value
// filter f wrote, table `maxima` + 1 entry f its position (x | y << 16, the
// first in raster order). False when the engine is off.
bool ConvEngine(Job const& j, uint32_t engine, vision::Plane const& in, vision::Plane const* coef, vision::Plane out,
            uint32_t column, unsigned maxima) {
  uint32_t const* img = j.regs.data() + (engine + 0x68) / 4;
  if (!(img[0] & 1)) return false;
  if (column >= out.width) return true;
  out.at += column, out.width -= column;
  if (!vision::Convolve(j.regs.data(), engine, in, coef ? reinterpret_cast<int8_t const*>(coef->at) : nullptr,
                        coef ? uint64_t(coef->stride) * coef->height : 0, out))
    return false;
  uint32_t const filters = ((img[0] >> 8) & 0x7F) + 1;
  uint32_t const outW = img[138] & 0x3FFF, outH = std::min((img[138] >> 15) & 0x1FFFF, out.height);
  std::vector<uint32_t> best(filters, 0), at(filters, 0);
  std::vector<bool> seen(filters, false);
  if (out.at != nullptr)
    for (uint32_t y = 0; y < outH; ++y)
      for (uint32_t x = 0; x < outW; ++x)
        for (uint32_t f = 0; f < filters; ++f) {
          uint64_t e = uint64_t(x) * filters + f;
          if (e >= out.width) continue;
          uint32_t v = out.at[uint64_t(y) * out.stride + e];
          if (!seen[f] || v > best[f]) seen[f] = true, best[f] = v, at[f] = x | y << 16;
        }
  j.results.push_back({maxima, std::move(best)});
  j.results.push_back({maxima + 1, std::move(at)});
  return true;
}

// Source 31: the resizer in front of the descriptor engine, and the
// convolution engine 0 fed by the descriptor's cells (each word saturated
// to a byte) when it is on and its output DMA 110 is written.
bool Descriptor(Job const& j) {
  vision::Plane const* in = j.Input(102);
  vision::Plane const* resized = j.Output(104);
  vision::Plane const* desc = j.Output(103);
  vision::Plane const* conv = j.Output(110);
  uint32_t const* d = j.regs.data() + kDescriptor;
  bool const fed = (d[0] & 1) && conv != nullptr && (j.regs[(kConv + 0x68) / 4] & 1);
  bool ran = false;
  if (in != nullptr && resized != nullptr) ran = vision::Resize(j.regs.data(), *in, *resized);
  vision::Plane const* source = ran ? resized : in;
  // The descriptor works on the resizer's output when the resizer ran.
  if (source != nullptr && desc != nullptr) ran |= vision::Descriptor(j.regs.data(), *source, *desc);
  if (!fed || source == nullptr) return ran;
  uint32_t const cols = d[22] & 0x7FF, rows = (d[22] >> 16) & 0xFFF, perCell = d[23];
  uint32_t const words = cols * perCell;
  std::vector<uint8_t> cells(uint64_t(words) * 4 * rows), bytes(uint64_t(words) * rows);
  vision::Descriptor(j.regs.data(), *source, {cells.data(), words * 4, rows, words * 4});
  for (uint64_t i = 0; i < bytes.size(); ++i) {
    uint32_t w;
    std::memcpy(&w, &cells[4 * i], 4);
    bytes[i] = uint8_t(std::min(w, 255u));
  }
  ConvEngine(j, kConv, {bytes.data(), words, rows, words}, j.Input(106), *conv, 0, 118);
  return true;
}

// Source 34: convolution engine 0 (0x18000: coefficients DMA 106, output
// 110, results tables 118 and 119) and engine 1 (0x19000: coefficients 108,
// output 111, results 120 and 121), both over DMA 105's input. With 110 not
// written, engine 0's line goes to 111 and engine 1's after it (merged).
bool Convolution(Job const& j) {
  vision::Plane const* in = j.Input(105);
  if (in == nullptr) return false;
  vision::Plane const* out0 = j.Output(110);
  vision::Plane const* out1 = j.Output(111);
  bool merged = out0 == nullptr && out1 != nullptr;
  bool ran = false;
  if (out0 != nullptr || merged) ran |= ConvEngine(j, kConv, *in, j.Input(106), merged ? *out1 : *out0, 0, 118);
  // A body model's response job: the maps its output model gives; the face
  // network's last job: the grid its output model gives; an attention
  // network's: its head's output.
  if (ran && out0 != nullptr && j.Input(106) != nullptr && !BodyResponseModel().Write(*j.Input(106), *out0) &&
      !FaceResponseModel().Write(*j.Input(106), *out0))
    AttentionResponseWrite(*j.Input(106), *out0);
  if (out1 != nullptr) {
    uint32_t const* img0 = j.regs.data() + (kConv + 0x68) / 4;
    uint32_t column = merged && (img0[0] & 1) ? (img0[138] & 0x3FFF) * (((img0[0] >> 8) & 0x7F) + 1) : 0;
    ran |= ConvEngine(j, kConv + 0x1000, *in, j.Input(108), *out1, column, 120);
  }
  return ran;
}

// 16 multiply-accumulates a clock at 500 MHz, the two engines one after
// the other.
uint64_t ConvolutionWork(std::vector<uint32_t> const& regs) {
  uint64_t macs = 0;
  for (uint32_t engine : {kConv, kConv + 0x1000}) {
    uint32_t const* img = regs.data() + (engine + 0x68) / 4;
    if (!(img[0] & 1)) continue;
    uint64_t filters = ((img[0] >> 8) & 0x7F) + 1, kh = img[3] & 0x3F, kw = (img[3] >> 6) & 0x1FFF;
    uint64_t outW = img[138] & 0x3FFF, outH = (img[138] >> 15) & 0x1FFFF;
    macs += outW * outH * filters * kh * kw;
  }
  return 2 * ((macs + 15) / 16);
}

// The patch-warp engine's patch count, width and height (0 when off).
struct Patches {
  uint32_t count, width, height;
};
Patches PatchesOf(uint32_t const* w) {
  Patches p{(w[4] >> 16) & 0xFFF, w[5] & 63, (w[5] >> 8) & 63};
  if (p.width == 0 || p.height == 0) p.count = 0;
  return p;
}
}  // namespace

std::vector<uint32_t> const* Job::Table(unsigned table) const {
  for (auto const& t : tables)
    if (t.first == table) return &t.second;
  return nullptr;
}

vision::Plane const* Job::Find(std::vector<std::pair<unsigned, vision::Plane>> const& list, unsigned dma) {
  for (auto const& p : list)
    if (p.first == dma) return &p.second;
  return nullptr;
}

bool PatchWarp(Job const& j) {
  uint32_t const* w = j.regs.data() + kWarp;
  Patches const p = PatchesOf(w);
  vision::Plane const* in = j.Input(115);
  vision::Plane const* out = j.Output(116);
  if (p.count == 0 || out == nullptr) return false;
  if (in == nullptr || in->at == nullptr || in->width == 0 || in->height == 0 || out->at == nullptr) return true;
  std::vector<uint32_t> const* warp = j.Table(123);
  std::vector<uint32_t> const* list = j.Table(122);
  uint32_t const* pl = j.regs.data() + kPatchList;
  bool const listed = (pl[0] & 1) != 0;
  uint32_t count = p.count;
  if (listed) count = std::min<uint32_t>({count, pl[1] & 0xFFF, list ? uint32_t(list->size()) : 0u});
  else count = std::min<uint32_t>(count, warp ? uint32_t(warp->size() / 4) : 0u);
  uint32_t const width = std::min(p.width, out->width);
  auto px = [&](int64_t x, int64_t y) -> uint32_t {
    x = std::clamp<int64_t>(x, 0, in->width - 1);
    y = std::clamp<int64_t>(y, 0, in->height - 1);
    return in->at[uint64_t(y) * in->stride + uint64_t(x)];
  };
  for (uint32_t n = 0; n < count; ++n) {
    int64_t x0, y0, ax, ay, bx, by;  // origin and steps, 1/256 pixel
    if (listed) {
      uint32_t e = (*list)[n];
      x0 = int64_t(e & 0xFFFF) * 256, y0 = int64_t(e >> 16) * 256;
      ax = 256, ay = 0, bx = 0, by = 256;
    } else {
      uint32_t const* r = warp->data() + 4 * n;
      x0 = int32_t(r[0]), y0 = int32_t(r[1]);
      ax = int16_t(r[2] & 0xFFFF), ay = int16_t(r[2] >> 16), bx = int16_t(r[3] & 0xFFFF), by = int16_t(r[3] >> 16);
    }
    for (uint32_t y = 0; y < p.height; ++y) {
      uint64_t row = uint64_t(n) * p.height + y;
      if (row >= out->height) return true;
      uint8_t* o = out->at + row * out->stride;
      for (uint32_t x = 0; x < width; ++x) {
        int64_t X = x0 + int64_t(x) * ax + int64_t(y) * bx, Y = y0 + int64_t(x) * ay + int64_t(y) * by;
        int64_t ix = X >> 8, iy = Y >> 8, fx = X & 255, fy = Y & 255;
        uint64_t v = px(ix, iy) * uint64_t((256 - fx) * (256 - fy)) + px(ix + 1, iy) * uint64_t(fx * (256 - fy)) +
                     px(ix, iy + 1) * uint64_t((256 - fx) * fy) + px(ix + 1, iy + 1) * uint64_t(fx * fy);
        o[x] = uint8_t((v + 32768) >> 16);
      }
    }
  }
  return true;
}

// One output pixel a clock at 500 MHz.
uint64_t PatchWarpWork(std::vector<uint32_t> const& regs) {
  Patches const p = PatchesOf(regs.data() + kWarp);
  return 2 * uint64_t(p.count) * p.width * p.height;
}

void Plug(uint32_t source, Engine engine) {
  if (source >= kFirstSource && source <= kLastSource) Engines()[source - kFirstSource] = std::move(engine);
}

Engine const* EngineOf(uint32_t source) {
  static bool const plugged = [] {
    Plug(31, {Descriptor, DescriptorWork, {}});
    Plug(33, {PatchWarp, PatchWarpWork, {122, 123}});
    Plug(34, {Convolution, ConvolutionWork, {}});
    PlugWarpAndPipes();
    return true;
  }();
  (void)plugged;
  if (source < kFirstSource || source > kLastSource) return nullptr;
  Engine const& e = Engines()[source - kFirstSource];
  return e.run != nullptr ? &e : nullptr;
}

}  // namespace isp::m2m

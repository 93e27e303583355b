/*
 * Runs three independent picture operations directly from register words: a nearest or
 * box-averaged resize, histograms of gradient directions, and a bank of convolution filters. No
 * state is kept between calls. Each returns false only when its registers switch it off; an
 * enabled engine given unusable planes or sizes returns true and writes nothing. Reads beyond the
 * input repeat its edge pixels.
 */
#include "isp_vision.h"

#include <algorithm>
#include <vector>
#include <cmath>
#include <cstring>

namespace isp::vision {

namespace {
constexpr uint32_t kResize = 0x145D8 / 4;
}

bool Resize(uint32_t const* regs, Plane const& in, Plane const& out) {
  uint32_t const* r = regs + kResize;
  if (r[0] & 1) return false;
  // Also keeps the width - 1 and height - 1 clamps below from wrapping at zero.
  if (in.width == 0 || in.height == 0 || in.at == nullptr || out.at == nullptr) return true;
  bool averageX = (r[0] >> 4) & 1, averageY = (r[0] >> 5) & 1;
  uint32_t outW = std::min(r[2] & 0x1FFF, out.width), outH = std::min((r[2] >> 16) & 0x1FFF, out.height);
  // Eighths of a pixel become 16.16 fixed point: a start of 4 gives 32768, half a pixel.
  uint64_t startX = uint64_t(r[3] & 0x1FFFF) << 13, startY = uint64_t(r[4] & 0x1FFFF) << 13;
  uint32_t stepX = r[5] & 0x7FFFF, stepY = r[6] & 0x7FFFF;
  // Averaging covers the whole pixels of a step: 0x28000 (2.5) takes 2 taps, and steps below 1
  // still take one.
  uint32_t tapsX = averageX ? std::max(1u, stepX >> 16) : 1, tapsY = averageY ? std::max(1u, stepY >> 16) : 1;
  for (uint32_t j = 0; j < outH; ++j) {
    uint32_t y0 = uint32_t(std::min<uint64_t>((startY + uint64_t(j) * stepY) >> 16, in.height - 1));
    uint8_t* o = out.at + uint64_t(j) * out.stride;
    for (uint32_t i = 0; i < outW; ++i) {
      uint32_t x0 = uint32_t(std::min<uint64_t>((startX + uint64_t(i) * stepX) >> 16, in.width - 1));
      uint32_t sum = 0;
      for (uint32_t v = 0; v < tapsY; ++v) {
        uint8_t const* row = in.at + uint64_t(std::min(y0 + v, in.height - 1)) * in.stride;
        for (uint32_t u = 0; u < tapsX; ++u) sum += row[std::min(x0 + u, in.width - 1)];
      }
      uint32_t n = tapsX * tapsY;
      // Adding half the divisor rounds to nearest: a sum of 7 over 4 taps gives 2.
      o[i] = uint8_t((sum + n / 2) / n);
    }
  }
  return true;
}

bool Descriptor(uint32_t const* regs, Plane const& in, Plane const& out) {
  uint32_t const* d = regs + 0x14578 / 4;
  if (!(d[0] & 1)) return false;
  if (in.at == nullptr || out.at == nullptr || in.width == 0 || in.height == 0) return true;
  uint32_t const cs = ((d[0] >> 1) & 7) + 4, bins = (d[0] >> 4) & 0xF, perCell = d[23];
  uint32_t const x0 = d[2] & 0x1FFF, y0 = (d[2] >> 16) & 0x1FFF, x1 = d[3] & 0x1FFF, y1 = (d[3] >> 16) & 0x1FFF;
  uint32_t const cols = d[22] & 0x7FF, rows = (d[22] >> 16) & 0xFFF;
  // Bin indices stay below bins, so this keeps them inside the cell's perCell words; words past
  // bins are written as zero.
  if (bins == 0 || perCell < bins) return true;
  auto px = [&](int64_t x, int64_t y) -> int32_t {
    x = std::clamp<int64_t>(x, 0, in.width - 1);
    y = std::clamp<int64_t>(y, 0, in.height - 1);
    return in.at[uint64_t(y) * in.stride + uint64_t(x)];
  };
  double const pi = std::acos(-1.0);
  std::vector<uint32_t> cell(perCell);
  for (uint32_t cy = 0; cy < std::min(rows, out.height); ++cy)
    for (uint32_t cx = 0; cx < cols && uint64_t(cx + 1) * perCell * 4 <= out.stride; ++cx) {
      std::fill(cell.begin(), cell.end(), 0u);
      // Cells are laid from the region's top-left corner, and the loops below cut them at its
      // exclusive right and bottom edges.
      uint32_t const xa = x0 + cx * cs, ya = y0 + cy * cs;
      for (uint32_t y = ya; y < std::min(ya + cs, y1); ++y)
        for (uint32_t x = xa; x < std::min(xa + cs, x1); ++x) {
          int32_t gx = px(int64_t(x) + 1, y) - px(int64_t(x) - 1, y), gy = px(x, int64_t(y) + 1) - px(x, int64_t(y) - 1);
          if (gx == 0 && gy == 0) continue;
          double a = std::atan2(double(gy), double(gx));
          // Opposite gradients count as one direction, so the angle is folded into 0 up to pi:
          // (-3, 0) gives pi, then 0.
          if (a < 0) a += pi;
          if (a >= pi) a -= pi;
          // With 9 bins, a vertical gradient (pi / 2) gives 4.5 and lands in bin 4; the minimum
          // guards against rounding up to bins.
          uint32_t b = std::min(uint32_t(a * bins / pi), bins - 1);
          // The vote is |gx| + |gy|, not the Euclidean length, so the sums stay integers.
          cell[b] += uint32_t(std::abs(gx) + std::abs(gy));
        }
      std::memcpy(out.at + uint64_t(cy) * out.stride + uint64_t(cx) * perCell * 4, cell.data(), perCell * 4);
    }
  return true;
}

bool Convolve(uint32_t const* regs, uint32_t engine, Plane const& in, int8_t const* coefficients,
              uint64_t coefficientBytes, Plane const& out) {
  uint32_t const* img = regs + (engine + 0x68) / 4;
  if (!(img[0] & 1)) return false;
  uint32_t const filters = ((img[0] >> 8) & 0x7F) + 1;
  uint32_t const kh = img[3] & 0x3F, kw = (img[3] >> 6) & 0x1FFF, shift = img[2] & 0x1F;
  uint32_t const inW = std::min(regs[engine / 4] & 0x3FFF, in.width);
  uint32_t const inH = std::min(regs[engine / 4 + 1] & 0x7FFF, in.height);
  uint32_t const outW = img[138] & 0x3FFF, outH = (img[138] >> 15) & 0x1FFFF;
  if (kw == 0 || kh == 0 || inW == 0 || inH == 0 || in.at == nullptr || out.at == nullptr || coefficients == nullptr)
    return true;
  uint64_t const taps = uint64_t(kw) * kh;
  // Half of the divisor, for rounding: with shift 4, a sum of 40 becomes (40 + 8) >> 4 = 3.
  int64_t const round = shift ? int64_t(1) << (shift - 1) : 0;
  for (uint32_t y = 0; y < std::min(outH, out.height); ++y) {
    uint8_t* o = out.at + uint64_t(y) * out.stride;
    for (uint32_t x = 0; x < outW; ++x)
      for (uint32_t f = 0; f < filters; ++f) {
        uint64_t const at = uint64_t(x) * filters + f;
        // Here out.width counts bytes, filters included. A filter whose coefficients are not
        // wholly present is skipped, leaving its output bytes as they were.
        if (at >= out.width || (f + 1) * taps > coefficientBytes) continue;
        int8_t const* c = coefficients + f * taps;
        int64_t sum = 0;
        for (uint32_t j = 0; j < kh; ++j) {
          // The kernel's first coefficient sits on (x, y) itself, so the window reaches right and
          // down rather than being centred.
          uint8_t const* row = in.at + uint64_t(std::min(y + j, inH - 1)) * in.stride;
          for (uint32_t i = 0; i < kw; ++i) sum += int64_t(c[j * kw + i]) * row[std::min(x + i, inW - 1)];
        }
        int64_t v = (sum + round) >> shift;
        // Negative results become 0 and large ones 255.
        o[at] = uint8_t(std::clamp<int64_t>(v, 0, 255));
      }
  }
  return true;
}

}  // namespace isp::vision

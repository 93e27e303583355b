/*
 * Computes box thumbnails, block histograms and a global luma histogram from planes of R, G and B
 * cells. HithConfig::Load decodes the registers once; ComputeHith then walks each enabled region
 * in frame pixels, maps every pixel to its cell and has HithInput reduce the cell to one
 * 16-bit-scale sample. A statistic that is off or whose region does not fit the frame leaves its
 * vector empty.
 */
#include "isp_colour_stats.h"

#include <algorithm>
#include <cmath>

namespace isp::clr {

namespace {
// Takes a byte offset and reads two consecutive words, first corner then last: 0x01E00280 is x
// 640, y 480.
Rect RegionAt(uint32_t const* regs, uint32_t at) {
  uint32_t const s = regs[at / 4], e = regs[at / 4 + 1];
  return {s & 0x1FFF, (s >> 16) & 0x1FFF, e & 0x1FFF, (e >> 16) & 0x1FFF};
}
float Clamp16(float v) { return std::clamp(v, 0.0f, 65535.0f); }
}  // namespace

bool HithConfig::Active() const {
  bool any = localOn || globalOn;
  for (bool t : thumbOn) any = any || t;
  return any;
}

void HithConfig::Load(uint32_t const* regs) {
  for (unsigned t = 0; t < kThumbnails; ++t) {
    uint32_t const w = regs[(kThumbControl + 4 * t) / 4];
    thumbOn[t] = (w & 1) != 0;
    thumbInput[t] = (w >> 8) & 7;
    thumbGenerator[t] = (w >> 16) & 3;
  }
  thumbRegion = RegionAt(regs, kThumbRegion);
  uint32_t const f = regs[kThumbFactor / 4];
  // The mask drops bit 0, so a factor is even: 5 reads as 4.
  factorX = f & 0x1FFE, factorY = (f >> 16) & 0x1FFE;
  uint32_t const l = regs[kLocalHist / 4];
  localOn = (l & 1) != 0;
  localInput = (l >> 8) & 7;
  localRegion = RegionAt(regs, kLocalHistRegion);
  uint32_t const b = regs[kLocalHistBlock / 4];
  blockWidth = b & 0x1FFF, blockHeight = (b >> 16) & 0x1FFF;
  globalOn = (regs[kGlobalHist / 4] & 1) != 0;
  globalRegion = RegionAt(regs, kGlobalHistRegion);
  weightsSet = false;
  for (int c = 0; c < 3; ++c) {
    // Average weights are signed and maximum weights unsigned: 0xFFFF is -1 here but 65535 in the
    // next line. One nonzero word among the six turns off the fixed weights for both kinds of
    // input.
    avgWeight[c] = int16_t(regs[kLumaAvgWeights / 4 + c] & 0xFFFF);
    maxWeight[c] = int32_t(regs[kLumaMaxWeights / 4 + c] & 0xFFFF);
    weightsSet = weightsSet || avgWeight[c] != 0 || maxWeight[c] != 0;
  }
  shift = (regs[kLtmControl / 4] >> 12) & 15;
}

float HithInput(HithConfig const& k, uint32_t input, float r, float g, float b) {
  float const scale = std::ldexp(1.0f, -int(k.shift));
  auto luma = [&] {
    // The fixed weights add up to 256, so a grey cell of 1000 gives a luma of 1000.
    if (!k.weightsSet) return Clamp16((77 * r + 150 * g + 29 * b) / 256);
    // Weights are scaled by 2^-shift: with shift 8, a weight of 256 is a gain of 1. Negative
    // weights can pull the sum below 0, hence the clamp.
    return Clamp16((k.avgWeight[0] * r + k.avgWeight[1] * g + k.avgWeight[2] * b) * scale);
  };
  switch (input) {
    case 0: return Clamp16(r);
    case 1: return Clamp16(g);
    case 3: return Clamp16(b);
    case 4:
      if (!k.weightsSet) return Clamp16(std::max({r, g, b}));
      return Clamp16(std::max({k.maxWeight[0] * r, k.maxWeight[1] * g, k.maxWeight[2] * b}) * scale);
    // Input 2 and the selects without a case of their own take luma.
    default: return luma();
  }
}

void ComputeHith(HithConfig const& k, float const* r, float const* g, float const* b, uint32_t cw,
                 std::vector<uint32_t> const& cellX, std::vector<uint32_t> const& cellY, HithStats* out) {
  out->valid = true;
  out->thumbnails.clear();
  out->local.clear();
  out->global.clear();
  // The corners are inclusive, so they must be strictly below the frame size. A region partly
  // outside is skipped whole, not cut, which keeps the lookups in at() within cellX and cellY.
  auto inside = [&](Rect const& q) { return q.Valid() && q.x1 < cellX.size() && q.y1 < cellY.size(); };
  auto at = [&](uint32_t x, uint32_t y) { return size_t(cellY[y]) * cw + cellX[x]; };
  // Thumbnails: fx x fy boxes of the region, the enabled ones interleaved.
  unsigned on[kThumbnails], n = 0;
  for (unsigned t = 0; t < kThumbnails; ++t)
    if (k.thumbOn[t]) on[n++] = t;
  Rect const& T = k.thumbRegion;
  if (n != 0 && k.factorX != 0 && k.factorY != 0 && inside(T)) {
    // Whole boxes only: a region 100 pixels wide with factor 8 gives 12 boxes, and its last 4
    // columns are not read.
    uint32_t const tw = (T.x1 - T.x0 + 1) / k.factorX, th = (T.y1 - T.y0 + 1) / k.factorY;
    out->thumbnails.assign(size_t(tw) * th * n, 0);
    for (uint32_t j = 0; j < th; ++j)
      for (uint32_t i = 0; i < tw; ++i)
        for (unsigned p = 0; p < n; ++p) {
          unsigned const t = on[p];
          double sum = 0;
          float lo = 65535, hi = 0;
          for (uint32_t y = T.y0 + j * k.factorY; y < T.y0 + (j + 1) * k.factorY; ++y)
            for (uint32_t x = T.x0 + i * k.factorX; x < T.x0 + (i + 1) * k.factorX; ++x) {
              size_t const c = at(x, y);
              float const v = HithInput(k, k.thumbInput[t], r[c], g[c], b[c]);
              sum += v, lo = std::min(lo, v), hi = std::max(hi, v);
            }
          double const mean = sum / (double(k.factorX) * k.factorY);
          double const v = k.thumbGenerator[t] == 1 ? hi : k.thumbGenerator[t] == 2 ? lo : mean;
          // p counts enabled thumbnails, not register indices: with 0 and 3 on, each box has two
          // values and thumbnail 3 is the second.
          out->thumbnails[(size_t(j) * tw + i) * n + p] = uint16_t(std::lround(std::clamp(v, 0.0, 65535.0)));
        }
  }
  // Block histograms: 64 bins a block of the region, bin = v x 64 >> 16.
  Rect const& L = k.localRegion;
  if (k.localOn && k.blockWidth != 0 && k.blockHeight != 0 && inside(L)) {
    uint32_t const across = (L.x1 - L.x0 + 1) / k.blockWidth, down = (L.y1 - L.y0 + 1) / k.blockHeight;
    out->local.assign(size_t(across) * down * 64, 0);
    for (uint32_t by = 0; by < down; ++by)
      for (uint32_t bx = 0; bx < across; ++bx) {
        uint16_t* bins = &out->local[(size_t(by) * across + bx) * 64];
        for (uint32_t y = L.y0 + by * k.blockHeight; y < L.y0 + (by + 1) * k.blockHeight; ++y)
          for (uint32_t x = L.x0 + bx * k.blockWidth; x < L.x0 + (bx + 1) * k.blockWidth; ++x) {
            size_t const c = at(x, y);
            // A sample of 1024 lands in bin 1 and 65535 in bin 63.
            uint32_t const bin = std::min(63u, uint32_t(HithInput(k, k.localInput, r[c], g[c], b[c])) * 64u >> 16);
            // Bins are 16 bits wide and stop at 65535 instead of wrapping to 0.
            if (bins[bin] != 0xFFFF) ++bins[bin];
          }
      }
  }
  // The global histogram of luma over its region.
  Rect const& G = k.globalRegion;
  if (k.globalOn && inside(G)) {
    out->global.assign(kGlobalBins, 0);
    for (uint32_t y = G.y0; y <= G.y1; ++y)
      for (uint32_t x = G.x0; x <= G.x1; ++x) {
        size_t const c = at(x, y);
        // Each bin spans 64 levels, so 32768 goes to bin 512. The product stays below 2^26, well
        // inside 32 bits.
        uint32_t const bin = std::min(kGlobalBins - 1, uint32_t(HithInput(k, 2, r[c], g[c], b[c])) * kGlobalBins >> 16);
        // No saturation is needed: 13-bit corners limit the region to 2^26 pixels.
        ++out->global[bin];
      }
  }
}

}  // namespace isp::clr

/*
 * Turns each cell's luma into an output luma through a grid of local curves and a global curve,
 * then scales the cell's R, G and B by the ratio of the two. Grid gives the address and size of
 * the curves to fetch; Load takes those bytes with the registers and two tables, and sets `active`
 * last, once its checks have passed. ApplyRow works out each cell's node coordinates and calls
 * Map, which reads what Load stored. Neither looks at `active`, so both need a Load that left it
 * set.
 */
#include "isp_ltm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace isp::clr {

namespace {
double Start(uint32_t word) {
  int32_t v = int32_t(word << 6) >> 6;  // 26-bit signed
  return v / 65536.0;
}
// A 257-node curve (node i at input 256 i) at input v.
float Curve(float const* c, float v) {
  float const u = std::clamp(v, 0.0f, 65535.0f) / 256.0f;
  uint32_t const i = std::min(255u, uint32_t(u));
  float const f = u - float(i);
  return c[i] + (c[i + 1] - c[i]) * f;
}
}  // namespace

bool LtmStage::Grid(uint32_t const* regs, uint32_t* address, uint64_t* bytes) {
  uint32_t const* d = regs + kLtmGridBlock / 4;
  if (!(d[0] & 1)) return false;
  *address = d[4];
  *bytes = uint64_t(d[5] & 0xFFC0) * ((d[7] >> 16) & 0x3FFF);
  return *bytes != 0;
}

void LtmStage::Load(uint32_t const* regs, std::vector<uint8_t> const& grid, std::vector<uint32_t> const& blendTable,
                    std::vector<uint32_t> const& toneTable) {
  active = false;
  uint32_t const control = regs[kLtmControl / 4];
  luma.Load(regs);
  if ((control & 1) || !(control & 2) || grid.empty()) return;
  // Sets only the spacing of the curves in memory; the first 33 points of each are kept either
  // way.
  entries = (control >> 2) & 3 ? 60 : 33;
  uint32_t const size = regs[kLtmGridSize / 4];
  nodesX = size & 127, nodesY = (size >> 16) & 127;
  uint32_t const* d = regs + kLtmGridBlock / 4;
  uint32_t const stride = d[5] & 0xFFC0, rows = (d[7] >> 16) & 0x3FFF;
  uint32_t const rx = regs[kLtmGridRecip / 4], ry = regs[kLtmGridRecip / 4 + 1];
  // Map interpolates between two nodes each way, and fewer would wrap its `nodesX - 2`. The size
  // tests keep the copy below within a row and within `grid`.
  if (nodesX < 2 || nodesY < 2 || rows < nodesY || uint64_t(nodesX) * entries * 2 > stride || rx == 0 || ry == 0 ||
      uint64_t(stride) * nodesY > grid.size())
    return;
  uint32_t const s = regs[kLtmRegion / 4], e = regs[kLtmRegion / 4 + 1];
  region = {s & 0x1FFF, (s >> 16) & 0x1FFF, e & 0x1FFF, (e >> 16) & 0x1FFF};
  if (!region.Valid()) return;
  startX = Start(regs[kLtmGridStart / 4]), startY = Start(regs[kLtmGridStart / 4 + 1]);
  stepX = rx / 4294967296.0, stepY = ry / 4294967296.0;
  nodes.assign(size_t(nodesX) * nodesY * 33, 0);
  for (uint32_t j = 0; j < nodesY; ++j)
    for (uint32_t i = 0; i < nodesX; ++i)
      for (uint32_t k = 0; k < 33; ++k) {
        uint16_t v;
        std::memcpy(&v, grid.data() + size_t(j) * stride + (size_t(i) * entries + k) * 2, 2);
        nodes[(size_t(j) * nodesX + i) * 33 + k] = float(v);
      }
  globalCurve = (control >> 11) & 1;
  bool anyBlend = false;
  for (uint32_t i = 0; i < kLtmCurveEntries; ++i) {
    // Without a table the tone curve is the identity, its last node held to 65535; a blend entry
    // of 32768 means 1.0.
    tone[i] = i < toneTable.size() ? float(toneTable[i] & 0xFFFF) : float(std::min(65535u, 256 * i));
    blend[i] = i < blendTable.size() ? float(blendTable[i] & 0xFFFF) / 32768.0f : 0.0f;
    anyBlend = anyBlend || blend[i] != 0;
  }
  // A blend table of zeros (never written) takes the local curves alone.
  if (!anyBlend) std::fill(blend, blend + kLtmCurveEntries, 1.0f);
  for (float& w : blend) w = std::clamp(w, 0.0f, 1.0f);
  active = true;
}

float LtmStage::Map(float y, double nx, double ny) const {
  nx = std::clamp(nx, 0.0, double(nodesX - 1));
  ny = std::clamp(ny, 0.0, double(nodesY - 1));
  uint32_t const i0 = std::min(nodesX - 2, uint32_t(nx)), j0 = std::min(nodesY - 2, uint32_t(ny));
  float const fx = float(nx - i0), fy = float(ny - j0);
  // Curve points lie 2048 apart: y = 5120 gives u = 2.5, halfway between points 2 and 3.
  float const u = std::clamp(y, 0.0f, 65535.0f) * 32.0f / 65536.0f;
  uint32_t const k = std::min(31u, uint32_t(u));
  float const fk = u - float(k);
  auto at = [&](uint32_t i, uint32_t j) {
    float const* c = &nodes[(size_t(j) * nodesX + i) * 33];
    return c[k] + (c[k + 1] - c[k]) * fk;
  };
  float const local = (1 - fy) * ((1 - fx) * at(i0, j0) + fx * at(i0 + 1, j0)) +
                      fy * ((1 - fx) * at(i0, j0 + 1) + fx * at(i0 + 1, j0 + 1));
  float const global = globalCurve ? Curve(tone, y) : y;
  float const w = Curve(blend, y);
  return w * local + (1 - w) * global;
}

void LtmStage::ApplyRow(float* r, float* g, float* b, uint32_t n, double const* px, double py) const {
  if (py < region.y0 || py > region.y1 + 1.0) return;
  // With a start of 0 the region's top edge falls at 0.5, halfway between node rows 0 and 1.
  double const ny = startY + (py - region.y0) * stepY + 0.5;
  for (uint32_t x = 0; x < n; ++x) {
    if (px[x] < region.x0 || px[x] > region.x1 + 1.0) continue;
    double const nx = startX + (px[x] - region.x0) * stepX + 0.5;
    float const y = HithInput(luma, 2, r[x], g[x], b[x]);
    float const out = Map(y, nx, ny);
    // One gain for all three keeps their ratios until one clips at 65535; zero luma leaves the
    // cell's gain at 1 and avoids the division.
    float const gain = y > 0 ? out / y : 1.0f;
    r[x] = std::min(65535.0f, r[x] * gain), g[x] = std::min(65535.0f, g[x] * gain), b[x] = std::min(65535.0f, b[x] * gain);
  }
}

}  // namespace isp::clr

// The colour block's local tone mapping (LTM): a grid of tone curves, one a
// block, read through its DMA block, interpolated between the block nodes
// for each cell's luma, blended with the global tone curve by the blend
// table, and applied to the cell's R, G and B as one gain (what it computes:
// README.md, "The colour block's LTM stage").
#pragma once

#include <cstdint>
#include <vector>

#include "isp_colour_stats.h"

namespace isp::clr {

constexpr uint32_t kLtmRegion = 0xE068;      // x0 | y0 << 16, x1 | y1 << 16 (13 bits, last pixel included)
constexpr uint32_t kLtmGridStart = 0xE0B8;   // x, y: 26-bit signed 16.16 blocks
constexpr uint32_t kLtmGridRecip = 0xE0C0;   // x, y: 2^32 / block width, height in pixels
constexpr uint32_t kLtmGridSize = 0xE0CC;    // nodes across bits 0-6, down bits 16-22
constexpr uint32_t kLtmGridBlock = 0xE27C;   // read block 73: address +16, stride +20, columns | rows << 16 at +28
constexpr unsigned kLtmGridDma = 73, kLtmBlendTable = 90, kLtmToneTable = 91, kLtmCurveEntries = 257;

struct LtmStage {
  bool active = false;
  Rect region;
  double startX = 0, startY = 0, stepX = 0, stepY = 0;  // blocks; blocks a pixel
  uint32_t nodesX = 0, nodesY = 0, entries = 33;
  std::vector<float> nodes;  // nodesY x nodesX curves of 33 points (0..65535)
  bool globalCurve = false;
  float tone[kLtmCurveEntries] = {}, blend[kLtmCurveEntries] = {};
  HithConfig luma;  // the luma weights and shift it shares with the statistics
  // The grid's bytes as read block 73 describes them; false when it is off.
  static bool Grid(uint32_t const* regs, uint32_t* address, uint64_t* bytes);
  // From the bank's words, the grid's bytes as read (empty: not read) and
  // tables 90 and 91.
  void Load(uint32_t const* regs, std::vector<uint8_t> const& grid, std::vector<uint32_t> const& blendTable,
            std::vector<uint32_t> const& toneTable);
  // The output luma of a cell of luma y at node coordinates (nx, ny).
  float Map(float y, double nx, double ny) const;
  // One row of cells: cell x lies at frame pixel px[x], the row at frame
  // pixel py (the FSCL frame's coordinates).
  void ApplyRow(float* r, float* g, float* b, uint32_t n, double const* px, double py) const;
};

}  // namespace isp::clr

// What a front-end statistics block computes from its registers and a raw
// frame, one function per statistic over a shared `Stats`: the block's
// registers, the black-level tables, the statistics image and its Bayer-Y
// cells. FEStatsBlocks::Compute makes the image and what is read row by row
// from it in one pass of bands (Stats::Derive), then runs them in order;
// each also runs on its own once the stages it reads (the statistics image,
// the Bayer-Y image) are made. Register offsets are relative to the block's
// base.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "isp_fe_stats.h"

namespace isp::festats {

struct Rect {
  uint32_t x0, y0, x1, y1;  // x1, y1 exclusive
};

// The region word pair at `off` of the block's registers `r`, clipped to w x h.
Rect RegionAt(uint32_t const* r, uint32_t off, uint32_t w, uint32_t h);

// Channel of a pixel (0 R, 1 Gr, 2 Gb, 3 B) by the first-pixel type
// (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR): its place in the 2 x 2 cell, (y & 1) x 2
// + (x & 1), exclusive-or the type. A channel's place in a cell is the same
// exclusive-or.
inline unsigned ChannelOf(unsigned first, uint32_t x, uint32_t y) { return (((y & 1) << 1) | (x & 1)) ^ (first & 3); }

// Samples of an image, uninitialised when made: every one is written.
template <typename T>
struct Plane {
  std::unique_ptr<T[]> p;
  void Make(size_t n) { p.reset(n != 0 ? new T[n] : nullptr); }
  T& operator[](size_t i) { return p[i]; }
  T const& operator[](size_t i) const { return p[i]; }
};

struct Image {
  uint32_t w = 0, h = 0;
  Plane<uint16_t> v;  // 16-bit normalised samples
  Plane<uint16_t> p;  // their levels (the statistics image only)
  uint16_t At(uint32_t x, uint32_t y) const { return v[size_t(y) * w + x]; }
  uint16_t const* Row(uint32_t y) const { return &v[size_t(y) * w]; }
};

// Per-channel accumulation over a rectangle: sums in 12-bit units, counts,
// clipped counts, maxima, 64-bit sums in 16-bit units.
struct Acc {
  uint64_t sum12[4] = {}, count[4] = {}, clipped[4] = {}, sum16[4] = {};
  uint32_t max[4] = {};
};

// Which cells of the statistics image each pixel filter takes (bit i of a
// cell's byte: filter i), for the filters that are on (bit i of `on`).
struct PixelFilterCells {
  uint8_t on = 0;
  uint32_t w = 0, h = 0;  // in cells
  std::vector<uint8_t> take;
  // Whether a selection code takes cell (cx, cy): codes 0-7 name filters,
  // one that is off, or a code of 8-15, takes every cell.
  bool Active(unsigned code) const { return code < 8 && ((on >> code) & 1) != 0; }
  bool Takes(unsigned code, uint32_t cx, uint32_t cy) const {
    if (!Active(code)) return true;
    return cx < w && cy < h && ((take[size_t(cy) * w + cx] >> code) & 1) != 0;
  }
};

// Every statistic reads a sample as a function of its channel and its level
// p, the input sample (or the decimated mean) clipped to the top of the
// input range: the 16-bit normalised value after the black-level stage,
// level[channel][p], and whether it clipped, p == top.
struct Stats {
  // `regs`: the block's registers (the word at its base); samples of
  // `bitDepth` bits (8 to 16).
  Stats(uint32_t const* regs, unsigned bitDepth, FEStatsTables const* tables = nullptr);
  uint32_t R(uint32_t off) const { return r[off / 4]; }
  uint32_t Levels() const { return uint32_t(top) + 1; }

  // A region's count of each level by channel (n[c x (top + 1) + p]), for
  // the window sums and histograms over it: worked out once for any
  // statistic over the same region; a region of fewer pixels than eight
  // times the levels is read sample by sample instead (null). With `make`
  // false, only counts made already (else null).
  struct LevelCounts {
    Rect q;
    std::vector<uint32_t> n;
  };
  LevelCounts const* CountsOf(Rect q, bool make = true);
  // The pixel filters over the statistics image, worked out when first asked.
  PixelFilterCells const& Filters();
  // The local statistics' samples of input select `input`, a cell each
  // (null for an image of no cell), worked out for the first `cellRows`
  // rows of cells at least (the rows a reader reads; the rest may be unset).
  uint16_t const* Local(unsigned input, uint32_t cellRows = ~0u);
  // The passes that read the statistics image row by row, fused: the image
  // made from `frame` (null: made already), the lens shading, the pixel
  // filters' cells, the level counts the AE windows and histograms read, the
  // Bayer-Y cells, the colour histogram's bins and the local statistics'
  // planes, band by band of rows, each band through every stage while it
  // is in cache. On a Stats whose input stages are worked out and of which
  // none of these was asked yet; the statistics then find them made.
  void Derive(RawFrame const* frame);
  // The colour histogram's bins, when Derive worked them out (colorBinned).
  std::vector<uint32_t> colorBins;
  bool colorBinned = false;
  // The tiles' sums of R, G, B and luma by cell row from tileSumsFrom and
  // tile column, when Derive worked them out (else empty).
  std::vector<uint32_t> tileSums;
  uint32_t tileSumsFrom = 0;
  // The luma row sum's sum of cells a cell row of its region, when Derive
  // worked them out.
  std::vector<uint32_t> rowSums;
  // The thumbnails' boxes (box row by box row, thumbBoxCols a row) of each
  // local plane a thumbnail reads, down to thumbBoxRows, when Derive worked
  // them out: the sum, most and least of each box's cells.
  struct BoxSums {
    uint64_t sum = 0;
    uint32_t most = 0, least = 65535;
  };
  std::vector<BoxSums> thumbBoxes[5];
  uint32_t thumbBoxRows = 0, thumbBoxCols = 0;

  uint32_t const* r;
  unsigned shift;  // to 16 bits
  uint16_t top;    // the top of the input range
  unsigned first;  // first-pixel type (register 0x004)
  FEStatsTables const* tables;  // null: none programmed
  std::vector<uint16_t> level[4];
  // What the AF path reads instead (its own gain stage), when it differs.
  std::vector<uint16_t> afLevel[4];
  std::vector<uint16_t> afLut;  // as lut, of afLevel (made when separate)
  bool afSeparate = false;
  // The four channels' levels one after the other, and one spare entry.
  std::vector<uint16_t> lut;
  Image s;  // the statistics image
  Image y;  // its Bayer-Y cells

 private:
  std::vector<std::unique_ptr<LevelCounts>> counts_;
  std::unique_ptr<PixelFilterCells> filters_;
  std::unique_ptr<std::array<Plane<uint16_t>, 5>> local_;
  uint32_t localRows_[5] = {};  // rows of cells each of local_'s planes holds
};

// The input stages, folded into tables by level: linearisation, black
// level and the statistics gain stage fill st.level; linearisation, black
// level and the AF gain stage st.afLevel.
void InputStages(Stats& st);
// The statistics image from the frame, decimated or not (needs InputStages).
void MakeImage(Stats& st, RawFrame const& f);
// Whether the lens-shading stage changes the statistics image it is given.
bool ShadingOn(Stats const& st);
// The lens-shading stage on the statistics image.
void Shading(Stats& st);
// Whether two blocks, their input stages worked out, make the same
// statistics image of one frame (decimation, sizes, first pixel, levels).
bool SameImage(Stats const& a, Stats const& b);
// The Bayer-Y image of the statistics image's 2 x 2 cells.
void MakeBayerY(Stats& st);

// A region's sums: from its level counts when another statistic reads them
// too (`shared`) or they are made already, else from the image.
Acc Accumulate(Stats& st, Rect q, bool shared);
void AEWindows(Stats& st, FEStatsResult* out);
void AFWindows(Stats const& st, FEStatsResult* out);
void Histogram0(Stats& st, FEStatsResult* out);
void Histogram1(Stats& st, FEStatsResult* out);
void ColorHistogram(Stats const& st, FEStatsResult* out);
// The luma row sum's block (empty when it is off).
std::vector<uint8_t> RowSums(Stats const& st, FEStatsResult* out);
void Tiles(Stats& st, FEStatsResult* out);
// The thumbnails' and the local histogram's DMA images (empty when off).
void Thumbnails(Stats& st, FEStatsResult* out);
void LocalHistogram(Stats& st, FEStatsResult* out);
// The fixed-pattern-noise statistics' DMA image (empty when off).
void Fpns(Stats const& st, FEStatsResult* out);
// The misc DMA image from the results above and the row sums.
void PackMisc(Stats const& st, std::vector<uint8_t> const& rows, FEStatsResult* out);

}  // namespace isp::festats

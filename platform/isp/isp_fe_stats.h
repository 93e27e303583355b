// The front-end statistics blocks of the ISP model (block 0 at register
// offset 0x3000, block 1 at 0x7000 of a bank). At the end of a frame the
// block takes the raw frame the sensor rendered at its resolution, computes
// what its registers ask for (decimation, AE/AWB windows, AF windows with
// their filters, tiles, histograms, the luma row sum), and after a duration
// that grows with the pixels it read, writes the result registers and
// result tables of its bank, writes the statistics DMAs into memory and
// raises its interrupt sources. See README.md for the result layouts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <board/sim.h>

#include "dma_work.h"
#include "imx229.h"

namespace isp {

// A raw frame as it reaches a statistics block: samples of `bitDepth`
// bits in 16-bit words, `stride` bytes a row.
struct RawFrame {
  uint16_t const* pixels = nullptr;
  uint32_t width = 0, height = 0, stride = 0;
  unsigned bitDepth = 10;
};

// The tables a block reads besides its registers, latched with them: the
// linearisation curves (257 nodes of R, Gr, Gb, B one after the other) and
// the colour-conversion gamma (257 nodes). Empty: never programmed. The
// lens-shading grid its shading stage's read DMA fetched (empty: the DMA
// is off or its table could not be read; the stage then passes samples).
struct FEStatsTables {
  std::vector<uint32_t> slin, gamma;
  std::vector<uint8_t> shading;
};

// What one frame produced: result registers (offset relative to the block
// base, value), table contents, and the statistics DMA images (misc,
// tiles, thumbnails, local histogram, fixed-pattern-noise statistics).
struct FEStatsResult {
  std::vector<std::pair<uint32_t, uint32_t>> words;
  std::vector<uint32_t> hist, hist1, colorHist;
  std::vector<uint8_t> misc, tiles, thumbs, localHist, fpns;
  uint32_t statBits = 0, afBits = 0, dmaBits = 0;
  uint32_t statsWidth = 0, statsHeight = 0;  // the image the statistics ran on
};

// Which sensor frame a render begun at its start was for: its end takes
// the render only for the same frame.
struct FrameKey {
  uint32_t sequence = 0;
  uint64_t seed = 0;
  board::Time start = 0, end = 0;
  FrameKey() = default;
  explicit FrameKey(chips::SensorFrame const& f) : sequence(f.sequence), seed(f.seed), start(f.start), end(f.end) {}
  bool operator==(FrameKey const&) const = default;
};

class FEStatsBlocks {
 public:
  static constexpr uint32_t kBlockBase[2] = {0x3000, 0x7000};
  // Interrupt sources of each block: window results, AF results, the
  // statistics DMAs (misc, row sum, histograms and packed results,
  // local histogram, thumbnails) and the pipe.
  static constexpr uint32_t kWindowSource[2] = {32, 33}, kAFSource[2] = {34, 35};
  static constexpr uint32_t kDmaSources[2][5] = {{24, 26, 30, 44, 46}, {25, 27, 31, 45, 47}};
  static constexpr uint32_t kPipeSource[2] = {85, 87};

  void Reset();
  // A frame ended into `block`, whose registers are in `bank`: the block
  // computes from the registers as they stand and completes after
  // Duration. False (nothing computed, nothing raised) for a block other
  // than 0 or 1, no pixels, or a bit depth outside 8 to 16.
  bool FrameEnd(unsigned block, unsigned bank, RawFrame const& frame);
  // The same for a frame whose pixels `keep` holds and no one changes
  // after: the block works from them without a copy of its own.
  bool FrameEnd(unsigned block, unsigned bank, RawFrame const& frame, std::shared_ptr<void const> keep);
  // The same for a frame that lies in the board's memory (`reads`, a job's
  // raw input): read there by work ordered with the other work on it.
  bool FrameEnd(unsigned block, unsigned bank, RawFrame const& frame, std::shared_ptr<void const> keep,
                std::vector<DmaWork::Range> const& reads);
  // The same frame into each block of `blocks` (bit 0 block 0, bit 1 block
  // 1), as FrameEnd for each in turn; a statistics image both blocks would
  // make alike is made once. Returns the blocks that took it (as bits).
  unsigned FrameEnds(unsigned blocks, unsigned bank, RawFrame const& frame, std::shared_ptr<void const> keep,
                     std::vector<DmaWork::Range> const& reads = {});
  // A sensor frame ended on a data source whose go word is `route`: each
  // statistics block the route feeds (bits 16 and 17: destinations 547,
  // 548) gets the frame rendered from the sensor's scene at its own frame
  // size (register 0x000 of the go's bank). Returns the blocks fed.
  unsigned SensorFrameEnd(chips::SensorFrame const& f, uint32_t route);
  // The same with the frames of SensorFrameStart, each taken where its
  // block's route, bank and size are still those of the frame start.
  struct Ahead;
  unsigned SensorFrameEnd(chips::SensorFrame const& f, uint32_t route, Ahead* ahead);
  // At a sensor frame's start (its inputs fixed), the render SensorFrameEnd
  // will need for each block `route` feeds at the sizes of now, begun on a
  // background thread; null while background work is off.
  static std::shared_ptr<Ahead> SensorFrameStart(chips::SensorFrame const& f, uint32_t route);
  static board::Time Duration(uint64_t pixels) { return 20 * board::kMicrosecond + pixels / 2; }
  // The computation alone, on the registers of `regs` (one bank's words)
  // and the block's tables (null: none programmed).
  static bool Compute(uint32_t const* regs, uint32_t blockBase, RawFrame const& frame, FEStatsResult* out,
                      FEStatsTables const* tables = nullptr);
  // Both blocks' computations on one frame, each on its own bank's words and
  // tables (as Compute), the statistics image made once where the blocks'
  // input stages and decimation agree.
  static bool ComputeBoth(uint32_t const* const banks[2], RawFrame const& frame, FEStatsResult* const out[2],
                          FEStatsTables const* const tables[2]);
  // Where the lens-shading stage's read DMA takes its grid (the block's
  // registers at `block`); false while the DMA is off or its block is not
  // a grid.
  static bool ShadingGrid(uint32_t const* block, uint32_t* address, uint64_t* bytes);
  // Table ids of a block's linearisation and gamma tables.
  static constexpr unsigned kSlinTable[2] = {16, 41}, kGammaTable[2] = {18, 43};
  // Indices of the lens-shading read DMAs in the ISP's DMA table.
  static constexpr unsigned kShadingDma[2] = {38, 46};

  uint64_t Frames() const { return frames_; }     // completed
  uint64_t RenderedAhead() const { return ahead_; }  // sensor frames rendered from their start
  uint64_t Refused() const { return refused_; }   // frames not taken
  uint64_t DmaClipped() const { return clipped_; }  // DMA images cut at their programmed size
  // Faults: a block that takes frames but never completes them.
  void InjectStall(unsigned block, bool on) { stalled_[block & 1] = on; }
  // The block's reset (the block-reset register): the statistics it has in
  // flight are dropped and a stalled block takes frames again.
  bool Stalled(unsigned block) const { return stalled_[block & 1]; }
  void BlockReset(unsigned block) {
    ++blockGeneration_[block & 1];
    stalled_[block & 1] = false;
  }

 private:
  void Complete(unsigned block, unsigned bank, FEStatsResult const& r);
  uint64_t frames_ = 0, refused_ = 0, clipped_ = 0, ahead_ = 0;
  bool stalled_[2] = {};
  uint64_t generation_ = 0;
  uint64_t blockGeneration_[2] = {};
};

FEStatsBlocks& FEStats();

}  // namespace isp

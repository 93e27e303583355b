// The colour block's HITH statistics: thumbnails, block histograms and the
// global histogram of the cells entering the colour block, as its registers
// describe them (what each computes: README.md, "The colour block's HITH
// statistics"). Pure functions of the registers and the cells, so that a
// test can compute what a job writes.
#pragma once

#include <cstdint>
#include <vector>

namespace isp::clr {

// Registers (offsets in a bank).
constexpr uint32_t kLtmControl = 0xE060;  // bits 12-15: the luma shift
constexpr uint32_t kLumaAvgWeights = 0xE070, kLumaMaxWeights = 0xE080;  // three words each
constexpr uint32_t kThumbControl = 0xE200;  // + 4 t, t = 0-5: bit 0 on, bits 10:8 input, bits 17:16 generator
constexpr uint32_t kThumbRegion = 0xE218;   // x0 | y0 << 16, x1 | y1 << 16 (13 bits, cells, last included)
constexpr uint32_t kThumbFactor = 0xE224;   // fx | fy << 16 (bits 1-12 each)
constexpr uint32_t kLocalHist = 0xE22C;     // bit 0 on, bits 10:8 input
constexpr uint32_t kLocalHistRegion = 0xE230, kLocalHistBlock = 0xE238;
constexpr uint32_t kGlobalHist = 0xE244;    // bit 0 on
constexpr uint32_t kGlobalHistRegion = 0xE268;
// Where they go: the thumbnail and block-histogram write blocks (indices of
// kDmaBlocks) and the global histogram's result table.
constexpr unsigned kThumbDma = 74, kLocalHistDma = 75, kGlobalHistTable = 96;
constexpr unsigned kThumbnails = 6, kGlobalBins = 1024;

struct Rect {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // last cell included
  bool Valid() const { return x1 >= x0 && y1 >= y0; }
};

struct HithConfig {
  bool thumbOn[kThumbnails] = {};
  uint32_t thumbInput[kThumbnails] = {}, thumbGenerator[kThumbnails] = {};
  Rect thumbRegion, localRegion, globalRegion;
  uint32_t factorX = 0, factorY = 0;
  bool localOn = false, globalOn = false;
  uint32_t localInput = 0, blockWidth = 0, blockHeight = 0;
  int32_t avgWeight[3] = {}, maxWeight[3] = {};
  uint32_t shift = 0;
  bool weightsSet = false;
  // Any statistic on.
  bool Active() const;
  void Load(uint32_t const* regs);
};

struct HithStats {
  bool valid = false;
  std::vector<uint16_t> thumbnails;  // interleaved: a box's enabled thumbnails in index order
  std::vector<uint16_t> local;       // 64 bins a block, blocks row by row
  std::vector<uint32_t> global;      // kGlobalBins bins of luma
};

// The sample a statistic's input select takes of a cell (16-bit scale).
float HithInput(HithConfig const& k, uint32_t input, float r, float g, float b);
// The statistics of planes r, g, b of cw x ch cells. The registers count in
// pixels of the frame the back-end scalers count in (the FSCL frame):
// pixel (x, y) reads cell (cellX[x], cellY[y]), so the frame is
// cellX.size() x cellY.size() pixels.
void ComputeHith(HithConfig const& k, float const* r, float const* g, float const* b, uint32_t cw,
                 std::vector<uint32_t> const& cellX, std::vector<uint32_t> const& cellY, HithStats* out);

}  // namespace isp::clr

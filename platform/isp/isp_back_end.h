// The functional back end of a raw-to-YUV job: the raw frame through the
// stages the block registers and tables of the job's bank describe, then
// scaled into each output.
//
// Stages, in order (offsets within a bank):
//   crop                          raw scaler 0's crop unit at 0x578: the frame cut to its window
//   linearisation (SLIN)          raw scaler 0's 0x2040, input offsets 0x204C, curves in table 0
//   black level and digital gain  gain-offset-clip stage at 0x2238 (raw scaler 0)
//   lens shading                  grid at 0xA514, gain table read through the DMA block at 0xA594
//   defect correction             raw scaler 0's control word 0x22C0, margins in table 10
//   horizontal scaler (FHS)       raw scaler 0's 0x2A88, width 0x2ADC, ratio 0x2AF4
//   raw noise filter              0xA040, kernels at 0xA06C, inverse deviations in table 51
//   white-balance gains           gain-offset-clip stage at 0xA5BC, on the Bayer samples
//   demosaic                      0xB0C8 (by 2 x 2 cell)
//   raw block colour conversion   0xB2A8, coefficients at 0xB2C0
//   raw block gamma               0xB298, curves in table 66
//   noise block conversions       0xD050, gamma 0xD0D0 (table 74), 0xD0E0, 0xD808,
//                                 gamma 0xD888 (table 89), 0xD898; the spatial
//                                 noise filter 0xD538 (table 83, taps 0xD644)
//                                 after the second conversion
//   gain-offset-clip 1            0xE2D4
//   colour matrix                 matrix unit at 0xE33C
//   gamma                         0xE4AC, curves in table 99
//   gain-offset-clip 2            0xE444
//   colour-space conversion       matrix unit at 0xE504
//   luma sharpening (YSH)         0xE684, kernel at 0xE70C, detail curve in table 103
//   the FSCL scaler's frame       0xB328, 0xBC3C-0xBC4C
//   scaling to each output        back-end scaler 0 (0x10000, output 0) and 1 (0xF000, output 1)
// Samples are worked in floating point on a 16-bit scale. A stage whose
// bypass bit is set passes its input through; so does a stage that was
// never programmed (gains, coefficients or curve all 0), except the colour
// conversion, which then converts with fixed full-range weights.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "background.h"
#include "isp_colour_stats.h"
#include "isp_ltm.h"
#include "isp_raw_linear.h"

namespace isp {

class Isp;

namespace be {
// Register blocks of the back end.
constexpr uint32_t kFirstPixel = 0x2008;  // raw scaler 0: bits 1:0, the colour of the first pixel
// Raw scaler 0's crop unit: the source size 0x578, start x 0x57C, width
// 0x580, start y 0x584, height 0x588 (13 bits each), bit 0 of 0x58C on.
constexpr uint32_t kCrop = 0x578;
constexpr uint32_t kBlackLevel = 0x2238;  // gain-offset-clip stage, four Bayer channels
constexpr uint32_t kDpcControl = 0x22C0;  // bit 0 PDC bypass, bit 4 defect correction enable
// The margin of the dynamic correction: threshold table 5 of the defect
// settings (five noise deviations by intensity), 33 nodes over levels
// 0..1024 in 10-bit units, margins on the 16-bit sample scale (the noise
// model's deviations carry 64 x 2^16), a component per cell position.
constexpr unsigned kDpcThresholdTable = 10;
// The defect statistics raw scaler 0 writes through its DMA (kDmaBlocks
// index 24) at the end of a frame's job: the frame cut into kDpcBlocksX x
// kDpcBlocksY blocks, each the u32 counts of its hot and its dead samples,
// blocks row by row (16,384 bytes). README.md, "Defect statistics".
constexpr unsigned kDpcStatsDma = 24;
constexpr uint32_t kDpcBlocksX = 64, kDpcBlocksY = 32;
// The raw noise filter: control 0xA040 (bit 0 bypass), four 3 x 3 kernels
// (one a mosaic position, nine 17-bit Q14 words each) from 0xA06C, and its
// inverse noise deviations in table 51 (19 levels a position, m x 2^e:
// fraction bits 0-15, signed exponent bits 16-21).
constexpr uint32_t kRnfControl = 0xA040, kRnfKernels = 0xA06C;
constexpr unsigned kRnfInverseNoiseTable = 51;
// Raw scaler 0's horizontal scaler (FHS): control 0x2A88 (bit 0 bypass),
// output width 0x2ADC (13 bits), ratio 0x2AF4 (16.16 input pixels an output pixel).
constexpr uint32_t kFhsControl = 0x2A88, kFhsWidth = 0x2ADC, kFhsRatio = 0x2AF4;
constexpr uint32_t kLensShading = 0xA514;
constexpr uint32_t kLensShadingDma = 0xA594;  // read block: address, stride, columns | table rows << 16 (two a grid row)
constexpr unsigned kLensShadingDmaIndex = 55;   // its index in kDmaBlocks
constexpr uint32_t kWhiteBalance = 0xA5BC;  // gain-offset-clip stage
constexpr uint32_t kDemosaic = 0xB0C8;
constexpr uint32_t kRawColourControl = 0xB2A8, kRawColour = 0xB2C0;  // bypass; nine Q12 coefficients
constexpr uint32_t kRawGamma = 0xB298;
constexpr unsigned kRawGammaTable = 66;  // 257 entries x 3 components
constexpr uint32_t kGoc1 = 0xE2D4, kGoc2 = 0xE444;  // gain-offset-clip stages of three components
// The noise block's conversions (matrix units of components 0, 2, 5, 7) and
// gammas (components 1 and 6: bypass word, table), in component order.
constexpr uint32_t kNoiseColour[4] = {0xD050, 0xD0E0, 0xD808, 0xD898};
constexpr uint32_t kNoiseGamma[2] = {0xD0D0, 0xD888};
constexpr unsigned kNoiseGammaTable[2] = {74, 89};
// The noise block's spatial filter: control 0xD538 (bit 0 bypass), the
// luma deviations in table 83 (33 nodes over the 16-bit range), and the 25
// taps of its 5 x 5 kernel from 0xD644 (weight bits 0-7, bit 31 tap used).
constexpr uint32_t kNfControl = 0xD538, kNfTaps = 0xD644;
constexpr unsigned kNfDeviationTable = 83;
// The colour block's luma sharpening (YSH): control 0xE684 (bit 0 bypass),
// the 25 taps of its 5 x 5 kernel from 0xE70C (signed weight bits 0-7, bit
// 8 tap used), its detail curve in table 103 (129 signed words).
constexpr uint32_t kYshControl = 0xE684, kYshKernel = 0xE70C;
constexpr unsigned kYshCurveTable = 103;
constexpr uint32_t kColourMatrix = 0xE33C;  // matrix unit
constexpr uint32_t kGamma = 0xE4AC;
constexpr unsigned kGammaTable = 99;  // 257 entries x 3 components (R, G, B)
constexpr uint32_t kColourSpace = 0xE504;  // matrix unit, rows Y, Cb, Cr
// The raw block's FSCL scaler: control 0xB328 (bit 0 bypass, bits 2:1 mode,
// 1 = scaling), output size 0xBC3C, start phases 0xBC40/0xBC44 (bits 16-29,
// raw pixels), ratios 0xBC48/0xBC4C (16.16 raw pixels an output pixel). It
// sets the frame the back-end scalers' crops and steps count in.
constexpr uint32_t kFsclControl = 0xB328, kFsclOutput = 0xBC3C, kFsclPhaseX = 0xBC40, kFsclPhaseY = 0xBC44,
                   kFsclRatioX = 0xBC48, kFsclRatioY = 0xBC4C;
// The back-end scalers: control (bit 0 disable, bits 5-7 vertical taps - 1),
// source size, output size, crop start x and y (bits 16-29), DDA steps
// (16.16 input pixels per output pixel), and the coefficient tables (72
// words each: nine taps of eight phases, tap by tap, s16 in 1/8192) of luma
// horizontal, luma vertical, chroma horizontal, chroma vertical.
struct ScalerRegs {
  uint32_t control, source, output, cropX, cropY, stepX, stepY, coefficients[4];
};
constexpr ScalerRegs kScaler[2] = {
    {0x10000, 0x10004, 0x10008, 0x105A4, 0x105AC, 0x105A8, 0x105B0, {0x10010, 0x10130, 0x10250, 0x10370}},
    {0xF000, 0xF004, 0xF008, 0xF00C, 0xF014, 0xF010, 0xF018, {0xF01C, 0xF13C, 0xF25C, 0xF37C}}};
// Output DMA blocks of the two outputs (indices of kDmaBlocks).
constexpr unsigned kLumaDma[2] = {87, 93}, kChromaDma[2] = {89, 94};
// Scaler 0's band warp: selected when bits 0-2 of the warp select word are
// all set (warp select 3 and its enable bit) with the warp flag (control
// bit 13); its command buffer (isp_warp.h, Mesh) is read by DMA 86, a
// linear block. The scaler then takes the warp's output, its source size
// times the DDA steps from its origin, instead of a crop of the frame.
constexpr uint32_t kWarpSelect = 0x105A0;
constexpr unsigned kWarpTableDma = 86;
constexpr uint64_t kWarpTableMaxBytes = 4096;
inline bool BandWarpSelected(uint32_t const* regs) {
  uint32_t const control = regs[kScaler[0].control / 4];
  return (regs[kWarpSelect / 4] & 7) == 7 && (control & (1u << 13)) != 0 && (control & 1) == 0;
}
// The colour block's own output (the YCC DMA output): luma and chroma
// blocks, unscaled from the FSCL frame at their own size.
constexpr unsigned kColourLumaDma = 78, kColourChromaDma = 80;
}  // namespace be

// The processed picture at cell resolution (one sample a 2 x 2 Bayer cell),
// Y, Cb and Cr on a 16-bit scale, with the raw frame's size.
struct Picture {
  uint32_t rawWidth = 0, rawHeight = 0, width = 0, height = 0;
  std::vector<float> y, cb, cr;
  // The colour block's HITH statistics of the frame, when any is on.
  clr::HithStats hith;
  // The defect correction's block counts (hot, dead) when it ran, else empty.
  std::vector<uint32_t> defectBlocks;
};

// A bank as a job latched it at its go: its words, the tables the stages
// read and the lens-shading grid its DMA block points at, so that the job
// can run while the firmware programs the bank for the next.
struct BankState {
  std::vector<uint32_t> words;
  std::vector<uint8_t> shadingGrid;  // the grid's rows as the DMA read them
  bool shadingRefused = false;       // its DMA found no memory
  std::vector<uint8_t> ltmGrid;      // the LTM stage's tone-curve grid as its DMA read it
  bool ltmRefused = false;
  // Scaler 0's warp table (the warp processor's command buffer) as DMA 86
  // read it, when the scaler's band warp is selected.
  std::vector<uint8_t> warpTable;
  bool warpRefused = false;
  static BankState Of(Isp& isp, unsigned bank);
  std::vector<uint32_t> const& Table(unsigned table) const;

 private:
  static constexpr unsigned kTables[11] = {be::kSlinTable, be::kDpcThresholdTable,    be::kRawGammaTable,
                                           be::kNoiseGammaTable[0],   be::kNoiseGammaTable[1],
                                           be::kGammaTable,           be::kRnfInverseNoiseTable,
                                           be::kNfDeviationTable,     be::kYshCurveTable,
                                           clr::kLtmBlendTable,       clr::kLtmToneTable};
  std::vector<uint32_t> tables_[11];
};

// What a job's stages leave in its bank (clip and correction counters) and
// whether the lens-shading DMA was refused, written back when it completes.
struct BackEndCounters {
  std::vector<std::pair<uint32_t, uint32_t>> latches;
  bool shadingRefused = false, ltmRefused = false, warpRefused = false;
  std::vector<uint32_t> globalHistogram;  // into the colour block's result table, when made
  void Apply(Isp& isp, unsigned bank) const;
};

class BackEnd {
 public:
  // The raw frame as a job read it: 8 to 16 bits a sample (format 0-4), one
  // byte for 8 bits, two little-endian bytes otherwise.
  struct Raw {
    uint8_t const* data;
    uint32_t width, height, stride, format;
  };
  // True when any stage of the bank would change the picture: otherwise a
  // job keeps the plain raw-to-luma conversion (RawToLuma).
  static bool Programmed(Isp& isp, unsigned bank);
  static bool Programmed(BankState const& bank);
  // Runs the stages; writes the stages' clip counters back into the bank.
  static bool Process(Isp& isp, unsigned bank, Raw const& raw, Picture* out);
  // The same on a latched bank, the counters left in `counters`; touches
  // no state of the model (runs on any thread).
  static bool Process(BankState const& bank, Raw const& raw, Picture* out, BackEndCounters* counters);
  // Writes the write block `dma` (an index of kDmaBlocks) of a YUV format
  // (16-21) from the picture: output 0 or 1 by its block, scaled by that
  // output's scaler; a luma block of a two-plane format gets Y, a chroma
  // block interleaved Cb, Cr (half the rows for 4:2:0), a one-plane format
  // Y, Cb, Y, Cr. The colour block's chroma block (kColourChromaDma) is a chroma plane
  // at its own size; other blocks take Y at their own size. Returns false when
  // the block's geometry does not fit `bytes`.
  static bool Write(Isp& isp, unsigned bank, unsigned dma, Picture const& picture, uint8_t* out, uint64_t bytes);
  static bool Write(BankState const& bank, unsigned dma, Picture const& picture, uint8_t* out, uint64_t bytes);
  // The picture's luma at the FSCL frame (the colour block's output), scaled
  // to width x height, 8 bits a sample at `stride`: what the back-end
  // interface hands to face detection. False when nothing fits.
  static bool WriteLuma(BankState const& bank, Picture const& picture, uint32_t width, uint32_t height, uint8_t* out,
                        uint32_t stride);
  // Runs body(first, last, part) over [0, count) split across the models'
  // workers (world::Workers; parts numbered from 0, fewer than the workers
  // for a short count), for the ISP's other blocks.
  static void Split(uint32_t count, std::function<void(uint32_t, uint32_t, unsigned)> const& body);
  // The parts Split makes of `count` at the present workers (at least 1).
  static unsigned Parts(uint32_t count);
  // Split in `parts` parts (1 .. count; fewer for a short count), numbered
  // from 0 whatever the workers: a caller keeping state a part sizes it by
  // `parts`, not by the workers.
  static void Split(uint32_t count, unsigned parts, std::function<void(uint32_t, uint32_t, unsigned)> const& body);
  // The hand-written AVX2 loops (gamma curves, the scalers' horizontal
  // taps) where the processor has AVX2; off, the plain loops (the same words).
  static void SetGatherLoops(bool on) { gatherLoops_ = on; }
  static bool GatherLoops() { return gatherLoops_; }

 private:
  static bool gatherLoops_;
};

// Model work of the ISP on a background thread (world::Pending::Start);
// null while background work is off.
std::shared_ptr<world::Pending> StartInBackground(std::function<void()> work, bool ahead = false);

}  // namespace isp

// The depth engine of the camera processor, at 0x2_1220_0000 (0x2F228 bytes
// of registers). Its registers latch; it is dark (reads 0, writes dropped)
// while its power domain is off. Writing 1 to both start registers (0x24010
// and 0x24018) reads the two read channels, block-matches the picture
// against the reference along rows and writes the enabled output channels;
// after a time that grows with the output pixels it sets the read-DMA done
// status (0x24008 bit 0, write one to clear) and raises line 14 while that
// bit stands. The arithmetic is defined in README.md ("Depth engine").
#pragma once

#include <cstdint>
#include <vector>

#include <board/sim.h>

namespace isp {

// The ranges a pass searches: shifts dMin..dMax input pixels (within the
// model's -kSearch..kSearch) and vertical offsets eMin..eMax rows about the
// matched row (within -kVertical..kVertical). A least cost at either end of
// a range is no match. The search-range words set them (README.md).
struct DepthSearchRange {
  int dMin = -48, dMax = 48, eMin = -4, eMax = 4;
};
// The shifts one output pixel's search may take, lo..hi whole input pixels
// (the prediction's planes and window); a least cost at either end is no
// match. The default leaves the search range whole.
struct DepthShiftWindow {
  int lo = -48, hi = 48;
};

class DepthEngineModel : public board::Device {
 public:
  static constexpr uint64_t kBase = 0x212200000ull, kSpan = 0x30000, kBytes = 0x2F228;
  static constexpr unsigned kLine = 14;
  static constexpr uint32_t kInvalidShift = 0x3FE0;
  static constexpr uint16_t kInvalidDisparity = 0x8000;  // the normalised disparity map's invalid pixel
  static constexpr int kSearch = 48;   // shifts searched: -kSearch .. +kSearch input pixels
  static constexpr int kHalf = 4;      // matching window: (2 kHalf + 1) squared
  static constexpr uint16_t kNearBin = 200;  // millimetres: the first histogram bin's limit
  static constexpr uint32_t kDmaError = 1u << 31;  // write-DMA status: a channel outside memory
  static constexpr int kVertical = 4;  // vertical offsets measured: at most +-kVertical rows
  using SearchRange = DepthSearchRange;
  using ShiftWindow = DepthShiftWindow;

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  void Reset();

  // The power domain's switch (the board's domain control drives it).
  void SetPowered(bool on);
  bool Powered() const { return powered_; }
  // Faults: a start that never completes.
  bool stall = false;

  uint64_t Starts() const { return starts_; }
  uint64_t Completions() const { return completions_; }
  uint32_t Reg(uint32_t offset) const { return offset / 4 < regs_.size() ? regs_[offset / 4] : 0; }
  // The image shift's columns (0x80CC bits 0-11) of the last pass.
  int LastImageShiftX() const { return lastShiftX_; }
  // The image shift's rows (0x80CC bits 16-26) of the last pass.
  int LastImageShiftY() const { return lastShiftY_; }

  // The shift map (channel 8) holds a pixel's displacement dx (the
  // picture's column less the reference's, the negated matcher shift) as
  // 32 (dx - X + 0.5) in 14 unsigned bits, X the image shift's columns;
  // kInvalidShift where there is none or it does not fit. `shift32` is the
  // matcher's signed 14-bit code (1/32 pixel, the reference's column less
  // the picture's).
  static uint16_t ShiftMapValue(uint16_t shift32, int imageShiftX);
  // A shift map value's displacement in pixels: value / 32 + X - 0.5.
  static double Displacement(uint16_t value, int imageShiftX) { return value / 32.0 + imageShiftX - 0.5; }
  // The vertical map (channel 9) holds the vertical displacement dy (the
  // picture's row less the reference's, the negated matcher offset) as
  // 32 (dy - Y + 0.5) in 13-bit two's complement (0x1000 reads +4096), Y
  // the image shift's rows; kInvalidShift where there is none or it does
  // not fit. `vertical32` is the matcher's signed 14-bit code.
  static uint16_t VerticalMapValue(uint16_t vertical32, int imageShiftY);
  // A vertical map value's displacement in pixels: m / 32 + Y - 0.5.
  static double VerticalDisplacement(uint16_t value, int imageShiftY) {
    int32_t const m = value & 0x1FFF;
    return (m <= 0x1000 ? m : m - 0x2000) / 32.0 + imageShiftY - 0.5;
  }

  // The arithmetic, on plain images (8-bit samples): the shift of each
  // output pixel in 1/32 input pixel (kInvalidShift where none is found).
  // With `vertical`, also the vertical offset of each valid pixel's match
  // (searched +-kVertical rows at the found shift; 1/32 pixel, kInvalidShift
  // where its least cost is at the range's end). With `rows` (at most
  // kVertical), the shifts are searched on the reference's rows offset by
  // -rows..rows as well, each pixel matched on the row offset of its least
  // cost and its vertical offset taken about that row; 0 matches on the
  // picture's own row. `range` narrows the shifts and vertical offsets.
  // With `rowsPerShift` (one value per input row, the prediction's
  // epipolar slope), shift d of a pixel on row v is matched on the
  // reference's rows moved by d times the row's value (to 1/16 row, linear
  // between rows), and its vertical offset taken about them. With `window`
  // (one per output pixel), each pixel's shifts are limited to its own.
  static std::vector<uint16_t> Match(uint8_t const* picture, uint8_t const* reference, uint32_t width, uint32_t height,
                                     uint32_t stride, uint32_t outWidth, uint32_t outHeight,
                                     std::vector<uint16_t>* vertical = nullptr, int rows = 0,
                                     SearchRange range = SearchRange{},
                                     std::vector<double> const* rowsPerShift = nullptr,
                                     std::vector<ShiftWindow> const* window = nullptr);
  // The ranges the search-range words (0x80D0, the bytes of 0x80D8 and the
  // image shift 0x80CC) give; a word whose maximum is not above its minimum
  // (the power-on zero among them) leaves that range whole.
  SearchRange RangeOf() const;
  // The input scaler: a w x h image of 8-bit samples resampled (bilinear,
  // pixel centres aligned) to ow x oh.
  static std::vector<uint8_t> Resample(uint8_t const* in, uint32_t w, uint32_t h, uint32_t ow, uint32_t oh);

 private:
  void Start();
  void Complete();
  // A read channel's w x h samples at 8 bits (empty when outside memory).
  std::vector<uint8_t> ReadChannel(unsigned channel, uint32_t w, uint32_t h);
  // A channel's w x h packed 4-bit samples at 8 bits (the reference, or
  // the tiled picture read back).
  std::vector<uint8_t> ReadPacked(unsigned channel, uint32_t w, uint32_t h);
  // A tiled output: channel 3 of the picture as matched, channel 4 of the
  // reference as read.
  void WriteTiled(unsigned channel, std::vector<uint8_t> const& picture, uint32_t w, uint32_t h);
  void WritePoints(std::vector<uint16_t> const& shift, std::vector<uint16_t> const& vertical, uint32_t w, uint32_t h,
                   uint32_t ow, uint32_t oh);
  void UpdateLine();

  std::vector<uint32_t> regs_ = std::vector<uint32_t>(kSpan / 4, 0);
  bool powered_ = false;
  uint32_t armed_ = 0;
  bool running_ = false;
  uint64_t generation_ = 0;
  uint64_t starts_ = 0, completions_ = 0;
  int lastShiftX_ = 0, lastShiftY_ = 0;
};

DepthEngineModel& DepthEngine();

// An output channel's record as a set-up programs it: enabled, at `address`,
// rows of `width` 16-bit samples at their own stride, `height` rows; `write`
// stores a word at an offset of the engine.
template <class Write>
void WriteOutputRecord(Write&& write, uint32_t record, uint32_t address, uint32_t width, uint32_t height) {
  write(record, 1u);
  write(record + 20, address);
  write(record + 24, width * 2);
  write(record + 32, width | height << 16);
}
void InstallDepthEngine();

// The host's power-management unit: one register per power domain, 8 bytes
// apart. Writing 0x3FF starts the domain's power-up, any other value its
// power-down; the state (0xFF on, 0x00 off) shows in the low byte
// kSettle later, the written value's upper bits above it. Domain 4 is the
// depth engine's. Not mapped by the board: a scenario maps it where it
// tells the firmware the unit is (Map) and unmaps it at its end.
class PowerUnitModel : public board::Device {
 public:
  static constexpr unsigned kDomains = 7, kDepthDomain = 4;
  static constexpr board::Time kSettle = 20 * board::kMicrosecond;
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  void Map(uint64_t address);
  void Unmap();
  bool On(unsigned domain) const { return domain < kDomains && d_[domain].state == 0xFF; }
  // Faults: a domain whose state never follows its writes (bit per domain).
  uint32_t stuck = 0;

 private:
  void Settle(unsigned domain);
  struct Domain {
    uint32_t written = 0, state = 0xFF;
    board::Time due = 0;
  } d_[kDomains];
  bool mapped_ = false;
};

}  // namespace isp

// The host's reading of a frame's metadata record: the header and section
// table, and the places where the processing controller reports its LTM
// geometry, crops, valid and still windows, depth mode and group summaries.
// Every read is checked against the record's size.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace host {

class HostMetadata {
 public:
  static constexpr uint32_t kSections = 62, kHeader = 20, kFirstSection = 268;
  HostMetadata(const void* record, uint32_t size)
      : bytes_(static_cast<const uint8_t*>(record), static_cast<const uint8_t*>(record) + size) {}

  bool Valid() const { return bytes_.size() >= kFirstSection; }
  uint32_t FrameNumber() const { return Word(12); }
  uint64_t Timestamp() const { return uint64_t(Word(8)) << 32 | Word(4); }
  // Section 2's exposure time (microseconds) and first gain (8.8).
  bool Exposure(uint32_t* microseconds, uint16_t* gain) const { return Read(2, 0, microseconds) && Read(2, 4, gain); }
  // The record's check table (section 47): per section with a recorded
  // length, the XOR of its first bytes' 32-bit words folded to 16 bits.
  struct Checks {
    bool table = false;   // the table is there and lies in the record
    uint32_t checked = 0, bad = 0;
    uint32_t firstBad = ~0u;  // the first section whose check differs
  };
  Checks CheckValues() const;
  // A section's first `need` bytes, or null when absent or cut short.
  const uint8_t* Section(uint32_t index, uint32_t need) const;
  template <class T>
  bool Read(uint32_t section, uint32_t offset, T* out) const {
    const uint8_t* s = Section(section, offset + sizeof(T));
    if (!s) return false;
    std::memcpy(out, s + offset, sizeof(T));
    return true;
  }

  struct Rect {
    uint16_t x, y, width, height;
  };
  struct LtmGeometry {
    uint16_t x0, y0, x1, y1;
    uint16_t blockWidth, blockHeight;
    int32_t startX, startY;
  };
  struct GroupEntry {
    uint16_t channel;
    uint16_t outWidth, outHeight;
    bool noGroupRequest;
  };
  bool Ltm(LtmGeometry* out) const;
  bool LtmBlockInSensor(uint16_t* width, uint16_t* height) const;
  bool ReportedCrop(unsigned which, Rect* out) const;
  bool ValidWindow(Rect* out) const;
  bool StillCrop(Rect* out) const;
  bool StillRect(unsigned which, Rect* out) const;
  bool SyncReport(uint32_t* count, uint32_t* ratio16, uint8_t* flag) const;
  bool DepthMode(uint32_t* first, uint32_t* chosen) const;
  std::vector<GroupEntry> GroupEntries() const;
  struct Dpm {
    uint16_t columns, rows, width, height, cellsX, cellsY;
  };
  bool DpmOutput(Dpm* out) const;
  bool StatWindow(unsigned which, Rect* out) const;
  bool LuxLevel(uint32_t* lux) const { return Read(1, 0, lux); }
  bool LateInfo(uint32_t* first) const { return Read(0, 0x296, first); }
  struct Blocks {
    bool rnf, dpc, fpc, pdp, ctf, altGain;
    uint16_t wbGains[3];
    int16_t ccm[9];
  };
  bool BlockState(Blocks* out) const;
  struct Colour {
    bool ltc, clut, tfLock;
    uint32_t ltmLag;
    uint16_t toneCurve[257];
    uint8_t toneCurveId;
  };
  bool ColourState(Colour* out) const;
  // Section 7's processing record: black level, processing kind and the
  // three 16-byte noise-reduction records (video, still, alternative kind).
  struct Processing {
    uint16_t blackLevel;
    uint8_t kind;
    uint8_t mbnr[3][16];
    uint32_t row[4][4];
  };
  bool ProcessingState(Processing* out) const;
  // Section 8's temporal-filter value i (of 16), back in floating point.
  bool TemporalFilter(unsigned i, double* out) const;
  // Section 19's LTM curves: the description, the grid bytes and the global curve.
  struct LtmCurves {
    uint8_t enable, columns, rows, nodeColumns, nodeRows, flag, format[3], metaConfig;
    uint16_t stride;
    uint32_t key;
    const uint8_t* grid;  // inside this model's copy of the record
    uint16_t globalCurve[257];
  };
  bool Curves(LtmCurves* out) const;
  // Section 5's white-balance summary (24 bytes) and section 1's statistics copy.
  bool AwbSummary(uint8_t out[24]) const;
  // Section 23's DMA-configuration entries: a u32 count, then up to 16
  // entries of 40 bytes (name, valid, packing, format, bits per pixel, width,
  // height). Empty when the section is absent; a count past 16 reads 16.
  struct DmaEntry {
    char name[33];
    uint8_t valid, packing, format, bitsPerPixel;
    uint16_t width, height;
  };
  std::vector<DmaEntry> DmaConfigs() const;
  const uint8_t* AwbStats() const { const uint8_t* s = Section(1, 8 + 4100); return s ? s + 8 : nullptr; }
  // Section 30's calibration value i, back in floating point.
  bool Calibration(unsigned i, double* out) const;

 private:
  uint32_t Word(uint32_t at) const {
    uint32_t v = 0;
    if (at + 4 <= bytes_.size()) std::memcpy(&v, bytes_.data() + at, 4);
    return v;
  }
  bool RectAt(uint32_t section, uint32_t offset, Rect* out) const;
  std::vector<uint8_t> bytes_;
};

}  // namespace host

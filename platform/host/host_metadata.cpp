/*
 * Decodes sections of the record into plain structures. Each getter here reaches the bytes through
 * Section, directly or by way of Read and RectAt, so the bounds check lives in one place and a
 * section that is absent or too short gives false, null or an empty list. Fields are copied out
 * with memcpy because their offsets need not be aligned. The getters keep no state and can be
 * called in any order.
 */
#include "host_metadata.h"

#include <algorithm>

namespace host {

namespace {
constexpr uint32_t kGroupEntry = 404, kGroupEntries = 4, kGroupCount = kGroupEntry * kGroupEntries;
}

// Valid guarantees 268 bytes, which is the 20-byte header plus 62 four-byte offsets, so the table
// entry itself can be read. Word(16) limits the index to the sections the record says it has.
const uint8_t* HostMetadata::Section(uint32_t index, uint32_t need) const {
  if (!Valid() || index >= kSections || index >= Word(16)) return nullptr;
  uint32_t const off = Word(kHeader + 4 * index);
  // The offset is compared with the size before the subtraction, which would otherwise wrap round
  // and let a large need pass.
  if (off < kFirstSection || off >= bytes_.size() || need > bytes_.size() - off) return nullptr;
  return bytes_.data() + off;
}

bool HostMetadata::RectAt(uint32_t section, uint32_t offset, Rect* out) const {
  return Read(section, offset, out);
}

bool HostMetadata::Ltm(LtmGeometry* out) const {
  const uint8_t* s = Section(6, 20);
  if (!s) return false;
  uint16_t v[4];
  uint32_t block;
  std::memcpy(v, s, 8);
  std::memcpy(&block, s + 8, 4);
  // The record stores both x values before both y values, unlike the order of the fields in
  // LtmGeometry, so the structure can't be copied whole.
  out->x0 = v[0], out->x1 = v[1], out->y0 = v[2], out->y1 = v[3];
  // Width is the low half of the word: 0x00200040 gives width 64 and height 32.
  out->blockWidth = uint16_t(block), out->blockHeight = uint16_t(block >> 16);
  std::memcpy(&out->startX, s + 12, 4);
  std::memcpy(&out->startY, s + 16, 4);
  return true;
}

bool HostMetadata::LtmBlockInSensor(uint16_t* width, uint16_t* height) const {
  return Read(19, 4, width) && Read(19, 6, height);
}

bool HostMetadata::ReportedCrop(unsigned which, Rect* out) const {
  return which < 2 && RectAt(0, 0x23C + 8 * which, out);
}
bool HostMetadata::ValidWindow(Rect* out) const { return RectAt(0, 0x24C, out); }
bool HostMetadata::StillCrop(Rect* out) const { return RectAt(0, 0x258, out); }
bool HostMetadata::StillRect(unsigned which, Rect* out) const {
  return which < 2 && RectAt(0, 0x264 + 8 * which, out);
}

bool HostMetadata::SyncReport(uint32_t* count, uint32_t* ratio16, uint8_t* flag) const {
  // Reading stops at the first failure with earlier outputs already written, so the outputs count
  // only when the result is true.
  return Read(0, 0x230, count) && Read(0, 0x234, ratio16) && Read(0, 0x238, flag);
}

bool HostMetadata::DepthMode(uint32_t* first, uint32_t* chosen) const {
  return Read(32, 0, first) && Read(32, 4, chosen);
}

std::vector<HostMetadata::GroupEntry> HostMetadata::GroupEntries() const {
  std::vector<GroupEntry> out;
  uint32_t n = 0;
  // The count follows the four entries, at byte 4 x 404 = 1616. Once it has been read, all four
  // entries are known to lie in the record, which is why the results of the reads in the loop are
  // not checked.
  if (!Read(34, kGroupCount, &n)) return out;
  for (uint32_t i = 0; i < n && i < kGroupEntries; ++i) {
    GroupEntry e{};
    uint8_t noRequest = 0;
    uint32_t const base = kGroupEntry * i;
    Read(34, base + 56, &noRequest);
    Read(34, base + 58, &e.channel);
    Read(34, base + 60, &e.outWidth);
    Read(34, base + 62, &e.outHeight);
    e.noGroupRequest = noRequest != 0;
    out.push_back(e);
  }
  return out;
}

bool HostMetadata::DpmOutput(Dpm* out) const {
  return Read(27, 80, &out->columns) && Read(27, 82, &out->rows) && Read(27, 88, &out->width) &&
         Read(27, 90, &out->height) && Read(27, 92, &out->cellsX) && Read(27, 94, &out->cellsY);
}

// Section 1: the back end's head (0-7) and output record (0x1020-0x105B)
// around the white-balance statistics copy (8); the lux record at 0x1060.
bool HostMetadata::StatWindow(unsigned which, Rect* out) const {
  return which < 3 && RectAt(1, 0x1060 + 20 + 8 * which, out);
}

bool HostMetadata::BlockState(Blocks* out) const {
  // BlockState and ProcessingState decode the same section and ask for the same 396 bytes; a field
  // added beyond that needs a larger length here.
  const uint8_t* s = Section(7, 396);
  if (!s) return false;
  out->rnf = s[0x3E], out->dpc = s[0x3F], out->fpc = s[0x40], out->pdp = s[0x41], out->ctf = s[0x43];
  out->altGain = s[0x44];
  std::memcpy(out->wbGains, s + 0x58, sizeof out->wbGains);
  std::memcpy(out->ccm, s + 0x5E, sizeof out->ccm);
  return true;
}

bool HostMetadata::ColourState(Colour* out) const {
  const uint8_t* s = Section(8, 772);
  if (!s) return false;
  out->ltc = s[0], out->clut = s[1], out->tfLock = s[2];
  std::memcpy(&out->ltmLag, s + 0x274, 4);
  // The 257 values take 514 bytes from 0x24 and end at 0x226, where the curve's id follows.
  std::memcpy(out->toneCurve, s + 0x24, sizeof out->toneCurve);
  out->toneCurveId = s[0x226];
  return true;
}

bool HostMetadata::ProcessingState(Processing* out) const {
  const uint8_t* s = Section(7, 396);
  if (!s) return false;
  std::memcpy(&out->blackLevel, s + 0x50, 2);
  std::memcpy(out->mbnr, s + 0xF4, sizeof out->mbnr);
  out->kind = s[0x4A];
  std::memcpy(out->row[0], s + 0x138, 16);
  std::memcpy(out->row[1], s + 0x15C, 16);
  // This copy is twice as long as the two before it and fills row[2] and row[3]. It ends at byte
  // 396, exactly the length asked of Section.
  std::memcpy(out->row[2], s + 0x16C, 32);
  return true;
}

bool HostMetadata::TemporalFilter(unsigned i, double* out) const {
  int32_t v = 0;
  // The stored value is signed with 16 fraction bits: 98304 gives 1.5.
  if (i >= 16 || !Read(8, 0x234 + 4 * i, &v)) return false;
  *out = v / 65536.0;
  return true;
}

bool HostMetadata::Curves(LtmCurves* out) const {
  constexpr uint32_t kSize = 35900, kGrid = 64, kCurve = 0x8800;
  const uint8_t* s = Section(19, kSize);
  if (!s) return false;
  out->enable = s[8], out->columns = s[9], out->rows = s[10], out->nodeColumns = s[11], out->nodeRows = s[12];
  std::memcpy(&out->stride, s + 13, 2);
  out->flag = s[15];
  std::memcpy(out->format, s + 16, 3);
  out->metaConfig = s[23];
  std::memcpy(&out->key, s + 40, 4);
  // The grid is not copied, so the pointer is good only as long as this HostMetadata object and
  // its bytes are.
  out->grid = s + kGrid;
  std::memcpy(out->globalCurve, s + kCurve, sizeof out->globalCurve);
  return true;
}

std::vector<HostMetadata::DmaEntry> HostMetadata::DmaConfigs() const {
  constexpr uint32_t kEntries = 16, kEntry = 40;
  std::vector<DmaEntry> v;
  // Room for all 16 entries is required, 644 bytes, even when the count is smaller.
  const uint8_t* s = Section(23, 4 + kEntries * kEntry);
  if (!s) return v;
  uint32_t count = 0;
  std::memcpy(&count, s, 4);
  for (uint32_t i = 0; i < std::min(count, kEntries); ++i) {
    const uint8_t* e = s + 4 + i * kEntry;
    DmaEntry d{};
    // The name array has 33 bytes and starts zeroed, so a name using all 32 copied bytes is still
    // terminated.
    std::memcpy(d.name, e, 32);
    d.valid = e[32], d.packing = e[33], d.format = e[34], d.bitsPerPixel = e[35];
    std::memcpy(&d.width, e + 36, 2);
    std::memcpy(&d.height, e + 38, 2);
    v.push_back(d);
  }
  return v;
}

bool HostMetadata::AwbSummary(uint8_t out[24]) const {
  const uint8_t* s = Section(5, 24);
  if (!s) return false;
  std::memcpy(out, s, 24);
  return true;
}

bool HostMetadata::Calibration(unsigned i, double* out) const {
  int32_t v = 0;
  // Values 0 to 13 are stored in millionths and value 14 in thousandths: 1500000 and 1500 both
  // mean 1.5.
  if (i >= 15 || !Read(30, 4 * i, &v)) return false;
  *out = v / (i < 14 ? 1e6 : 1e3);
  return true;
}

HostMetadata::Checks HostMetadata::CheckValues() const {
  Checks c;
  constexpr uint32_t kTable = 47, kEntries = 62, kMax = 512;
  const uint8_t* t = Section(kTable, 4 * kEntries);
  if (!t) return c;
  c.table = true;
  for (uint32_t s = 0; s < kEntries; ++s) {
    uint16_t check, length;
    std::memcpy(&check, t + 4 * s, 2);
    std::memcpy(&length, t + 4 * s + 2, 2);
    // A zero length means no check was recorded, so the section counts neither as checked nor as
    // bad.
    if (length == 0) continue;
    ++c.checked;
    // At most 512 bytes are covered, in whole words: a length of 515 gives 512 and a length of 10
    // gives 8.
    uint32_t n = std::min<uint32_t>(length, kMax) & ~3u;
    const uint8_t* p = Section(s, n);
    uint32_t x = 0;
    if (p)
      for (uint32_t i = 0; i < n; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        x ^= w;
      }
    // Folding XORs the two halves, so 0x12345678 becomes 0x444C. A section with a recorded length
    // that can't be read counts as bad.
    if (!p || uint16_t((x ^ (x >> 16)) & 0xFFFF) != check) {
      ++c.bad;
      if (c.firstBad == ~0u) c.firstBad = s;
    }
  }
  return c;
}

}  // namespace host

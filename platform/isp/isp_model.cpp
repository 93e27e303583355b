#include "isp_model.h"

#include "dma_work.h"
#include "fd_engine.h"
#include "isp_back_end.h"
#include "isp_fe_stats.h"
#include "isp_keypoints.h"
#include "isp_m2m.h"
#include "isp_vision.h"
#include "raw_input.h"

#include <board/board_devices.h>

#include <algorithm>
#include <cstring>
#include <mutex>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raw samples are copied as little-endian host words");

namespace isp {

namespace {

constexpr uint32_t kGoFirst = 0x44 + 4 * 14, kGoLast = 0x44 + 4 * 35;
constexpr uint32_t kAxiReadError = 0x0C, kAxiWriteError = 0x14;
// The back-end interface: destination 555 (route bit 4 + 20) and its source
// frame size (width bits 0-11, height bits 16-28).
constexpr unsigned kBeifDestination = 555 - 535;
constexpr uint32_t kBeifFrameSize = 0x14670;
// The key resizer's output DMA: the body detector's image.
constexpr unsigned kKeyResizerDma = 101;

// Input sections of the processing sources 14 .. 35 (-1: none).
constexpr int kSourceSections[22][2] = {{1, -1},  {3, -1},  {5, -1},  {7, -1},  {9, -1},  {10, -1}, {11, -1}, {12, -1},
                                        {13, 14}, {21, -1}, {22, -1}, {23, -1}, {39, -1}, {24, -1}, {27, -1}, {28, -1},
                                        {29, -1}, {30, -1}, {35, -1}, {37, -1}, {31, 34}, {26, -1}};
// Section fed by destination 535 + i (route bit 4 + i).
constexpr int kDestinationSection[25] = {2,  4,  6,  8,  15, 16, 20, 21, 22, 23, 25, 24, 18,
                                         19, 27, 28, 29, 30, -1, -1, 26, 36, 37, 32, 33};

// Marks the sections a job's route feeds. A job routed to the convolution
// engines (destinations 558, 559) also writes their outputs (section 34).
void RoutedSections(uint32_t route, bool (&in)[41]) {
  for (unsigned b = 0; b < 25; ++b)
    if ((route >> (4 + b)) & 1 && kDestinationSection[b] >= 0) in[kDestinationSection[b]] = true;
  if ((route >> (4 + 23)) & 3) in[34] = true;
}

// Every register of a bank by its word: the table whose access port (t +
// 1) or data port (-(t + 1)) it is, 0 for neither; and the configuration
// block's write-one-to-clear status words. Looked up on every access.
struct PortMap {
  std::vector<int16_t> ports = std::vector<int16_t>(kBankBytes / 4, 0);
  std::vector<bool> w1c = std::vector<bool>(kConfigBlockSize / 4, false);
  PortMap() {
    static_assert(kTableCount < 0x7FFF, "table numbers fit the map");
    for (unsigned t = 0; t < kTableCount; ++t) {  // a later table's port overrides an earlier one's
      if (kTablePorts[t].access % 4 == 0 && kTablePorts[t].access + 4 < kBankBytes) {
        ports[kTablePorts[t].access / 4] = int16_t(t + 1);
        ports[kTablePorts[t].access / 4 + 1] = int16_t(-int(t) - 1);
      }
    }
    for (auto const& l : kIrqLines)
      for (unsigned s = 0; s < l.count; ++s)
        if (l.sources[s].status < kConfigBlockSize && l.sources[s].status % 4 == 0) w1c[l.sources[s].status / 4] = true;
    for (uint32_t o = kAxiReadError; o <= 0x1C; o += 4) w1c[o / 4] = true;
  }
};
__attribute__((always_inline)) inline PortMap const& Ports() {
  static PortMap const map;
  return map;
}

IrqSource const* SourceOf(uint32_t id) {
  for (auto const& l : kIrqLines)
    for (unsigned s = 0; s < l.count; ++s)
      if (l.sources[s].id == id) return &l.sources[s];
  return nullptr;
}

bool TimerRegister(uint32_t off) {
  return off == kChipId || off == kTimerControl || off == kTimeCodeLow || off == kTimeCodeHigh;
}

}  // namespace

// ---- registers ----

void Isp::DmaWriteRefused(unsigned dma) {
  ++dmaRefusals_;
  regs_[0][kAxiWriteError / 4] |= 1u << (dma & 31);
}

void Isp::DmaReadRefused(unsigned dma) {
  ++dmaRefusals_;
  regs_[0][kAxiReadError / 4] |= 1u << (dma & 31);
}

void Isp::ResetRegisters(uint32_t from) {
  for (unsigned b = 0; b < 2; ++b) {
    std::fill(regs_[b].begin() + std::min<uint32_t>(from, kBankBytes) / 4, regs_[b].end(), 0u);
    // Reset values: each DMA block's memory allocation (words 1 and 2) is a
    // slice of its own; the other registers come up as 0.
    for (unsigned d = 0; d < kDmaCount; ++d) {
      DmaBlock const& k = kDmaBlocks[d];
      if (k.type == 3 || k.type == 7 || k.offset < from) continue;
      regs_[b][k.offset / 4 + 1] = (d * 4) | (d * 4 + 3) << 16;
      regs_[b][k.offset / 4 + 2] = (d * 2) | (d * 2 + 1) << 16;
    }
  }
}

void Isp::Reset() {
  DmaWork::WaitAll();  // nothing of the last run's work writes on
  FEStats().Reset();
  for (unsigned b = 0; b < 2; ++b) {
    regs_[b].assign(kBankBytes / 4, 0);
    for (unsigned t = 0; t < kTableCount; ++t) {
      tables_[b][t] = Table{};
      tables_[b][t].data.assign(size_t(kTablePorts[t].entries) * kTablePorts[t].components, 0);
    }
  }
  ResetRegisters(0);
  for (auto& j : jobs_) j = Job{};
  for (auto& s : stalled_) s = false;
  for (auto& h : handlers_) h = nullptr;
  for (auto& g : goPending_) g = false;
  for (auto& e : jobEvent_) e = 0;
  for (auto& w : work_) w = nullptr;
  jobsDone_ = dmaRefusals_ = 0;
  trace_ = false;
  traceLog_.clear();
  for (auto& l : lineUp_) l = false;
}

bool Isp::W1C(uint32_t offset) const { return offset < kConfigBlockSize && (offset & 3) == 0 && Ports().w1c[offset / 4]; }

int Isp::TableAt(uint32_t offset, bool* data) const {
  if (offset >= kBankBytes || (offset & 3) != 0) return -1;
  int const t = Ports().ports[offset / 4];
  if (t == 0) return -1;
  *data = t < 0;
  return t < 0 ? -t - 1 : t - 1;
}

void Isp::Record(uint64_t address, uint32_t value, char by) {
  if (trace_) traceLog_.push_back({address, value, board::Now(), by});
}

uint32_t Isp::BankRead(unsigned bank, uint32_t offset) {
  offset &= ~3u;
  if (bank > 1 || offset >= kBankBytes) return 0;
  if (bank == 0 && offset < kConfigBlockSize) {
    if (TimerRegister(offset)) return uint32_t(Config().Read(offset, 4));
    if (offset >= kGoFirst && offset <= kGoLast) {
      uint32_t source = (offset - 0x44) / 4;
      if (handlers_[source]) return (regs_[0][offset / 4] & ~1u) | (goPending_[source] ? 1u : 0u);
      return (regs_[0][offset / 4] & ~1u) | (jobs_[source].running ? 1u : 0u);
    }
  }
  bool data = false;
  int t = TableAt(offset, &data);
  if (t >= 0) {
    Table& tb = tables_[bank][t];
    TablePort const& p = kTablePorts[t];
    if (!data) return tb.index | tb.autoIncrement << 16 | tb.component << 24;
    uint32_t c = tb.component == 0 || p.components == 1 ? 0 : std::min(tb.component, p.components) - 1;
    uint32_t v = tb.data[size_t(c) * p.entries + tb.index % p.entries];
    if (tb.autoIncrement) tb.index = tb.index + 1 < p.entries ? tb.index + 1 : 0;  // the index stays below the entries
    return v;
  }
  return regs_[bank][offset / 4];
}

void Isp::BankReadRepeated(unsigned bank, uint32_t offset, uint32_t count, uint32_t* out) {
  offset &= ~3u;
  bool data = false;
  int const t = bank <= 1 && offset >= kConfigBlockSize ? TableAt(offset, &data) : -1;
  if (t < 0 || !data) {
    for (uint32_t i = 0; i < count; ++i) out[i] = BankRead(bank, offset);
    return;
  }
  Table& tb = tables_[bank][t];
  TablePort const& p = kTablePorts[t];
  uint32_t const c = tb.component == 0 || p.components == 1 ? 0 : std::min(tb.component, p.components) - 1;
  uint32_t const* d = tb.data.data() + size_t(c) * p.entries;
  if (!tb.autoIncrement) {
    for (uint32_t i = 0; i < count; ++i) out[i] = d[tb.index % p.entries];
    return;
  }
  uint32_t i = 0;
  if (count > 0 && tb.index >= p.entries) {  // an index set past the end: one read, then 0
    out[i++] = d[tb.index % p.entries];
    tb.index = 0;
  }
  while (i < count) {
    // a run up to the table's end, then the index starts again at 0
    uint32_t const at = tb.index % p.entries;
    uint32_t const run = std::min(count - i, p.entries - at);
    std::memcpy(out + i, d + at, size_t(run) * 4);
    i += run;
    tb.index = at + run < p.entries ? at + run : 0;
  }
}

void Isp::BankWrite(unsigned bank, uint32_t offset, uint32_t value, char by) {
  offset &= ~3u;
  if (bank > 1 || offset >= kBankBytes) return;
  if (trace_) Record(kIspBase + bank * kBankOffset + offset, value, by);
  if (bank == 0 && offset < kConfigBlockSize) {
    if (TimerRegister(offset)) {
      Config().Write(offset, value, 4);
      return;
    }
    if (W1C(offset)) {
      regs_[0][offset / 4] &= ~value;
      UpdateLines();
      return;
    }
    regs_[0][offset / 4] = value;
    if (offset >= kGoFirst && offset <= kGoLast) Go((offset - 0x44) / 4, value);
    UpdateLines();  // an enable register may have changed
    return;
  }
  bool data = false;
  int t = TableAt(offset, &data);
  if (t >= 0) {
    Table& tb = tables_[bank][t];
    TablePort const& p = kTablePorts[t];
    if (!data) {
      tb.index = (value & 0xFFFF) % p.entries;
      tb.autoIncrement = (value >> 16) & 1;
      tb.component = value >> 24;
      return;
    }
    if (tb.component == 0 || p.components == 1) {
      for (uint32_t c = 0; c < (p.components == 1 ? 1 : p.components); ++c)
        tb.data[size_t(c) * p.entries + tb.index] = value;
    } else if (tb.component <= p.components) {
      tb.data[size_t(tb.component - 1) * p.entries + tb.index] = value;
    }
    if (tb.autoIncrement) tb.index = tb.index + 1 < p.entries ? tb.index + 1 : 0;  // the index stays below the entries
    return;
  }
  regs_[bank][offset / 4] = value;
}

void Isp::BankWriteRepeated(unsigned bank, uint32_t offset, uint32_t const* values, uint32_t count, char by) {
  offset &= ~3u;
  bool data = false;
  int const t = !trace_ && bank <= 1 && offset >= kConfigBlockSize ? TableAt(offset, &data) : -1;
  if (t < 0 || !data) {  // (and every write traced one by one)
    for (uint32_t i = 0; i < count; ++i) BankWrite(bank, offset, values[i], by);
    return;
  }
  // A table's data port: the port's state looked up once for the run.
  Table& tb = tables_[bank][t];
  TablePort const& p = kTablePorts[t];
  bool const every = tb.component == 0 || p.components == 1;
  if (!every && tb.component > p.components) {  // no such component: only the index moves
    if (tb.autoIncrement)
      for (uint32_t i = 0; i < count; ++i) tb.index = tb.index + 1 < p.entries ? tb.index + 1 : 0;
    return;
  }
  uint32_t const components = every ? (p.components == 1 ? 1 : p.components) : 1;
  size_t const first = every ? 0 : size_t(tb.component - 1) * p.entries;
  uint32_t* const d = tb.data.data() + first;
  if (tb.index < p.entries && first + size_t(components) * p.entries <= tb.data.size()) {
    // The same words in runs: from the index to the table's end at most, where it wraps.
    if (!tb.autoIncrement) {
      if (count != 0)
        for (uint32_t c = 0; c < components; ++c) d[size_t(c) * p.entries + tb.index] = values[count - 1];
      return;
    }
    for (uint32_t i = 0; i < count;) {
      uint32_t const n = std::min(count - i, p.entries - tb.index);
      for (uint32_t c = 0; c < components; ++c) std::copy_n(values + i, n, d + size_t(c) * p.entries + tb.index);
      i += n;
      tb.index = tb.index + n < p.entries ? tb.index + n : 0;
    }
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t c = 0; c < components; ++c) d[size_t(c) * p.entries + tb.index] = values[i];
    if (tb.autoIncrement) tb.index = tb.index + 1 < p.entries ? tb.index + 1 : 0;
  }
}

uint64_t Isp::Read(uint64_t offset, unsigned width) {
  unsigned bank = offset >= kBankOffset ? 1 : 0;
  uint64_t off = offset - bank * kBankOffset;
  if (off >= kBankBytes) return 0;  // between the banks: nothing decodes
  if (bank == 0 && width == 8 && off == kTimeCodeLow) return Config().Read(off, 8);
  return BankRead(bank, uint32_t(off));
}

bool Isp::ReadHasSideEffects(uint64_t offset) const {
  unsigned bank = offset >= kBankOffset ? 1 : 0;
  uint64_t off = offset - bank * kBankOffset;
  if (off >= kBankBytes) return false;
  bool data = false;
  return TableAt(uint32_t(off & ~3ull), &data) >= 0 && data;
}

void Isp::Write(uint64_t offset, uint64_t value, unsigned) {
  unsigned bank = offset >= kBankOffset ? 1 : 0;
  uint64_t off = offset - bank * kBankOffset;
  if (off >= kBankBytes) return;
  BankWrite(bank, uint32_t(off), uint32_t(value), 'c');
}

// ---- interrupt sources ----

void Isp::RaiseSource(uint32_t source, uint32_t bits) {
  IrqSource const* s = SourceOf(source);
  if (s == nullptr || s->status >= kBankBytes) return;
  regs_[0][s->status / 4] |= bits & s->mask;
  UpdateLines();
}

void Isp::SetExternalSource(uint32_t source, std::function<bool()> level) {
  for (auto& e : external_)
    if (e.first == source) {
      e.second = std::move(level);
      return;
    }
  external_.emplace_back(source, std::move(level));
}

uint32_t Isp::SourceStatus(uint32_t source) const {
  IrqSource const* s = SourceOf(source);
  return s == nullptr || s->status >= kBankBytes ? 0 : regs_[0][s->status / 4] & s->mask;
}

void Isp::UpdateLines() {
  for (unsigned i = 0; i < kIrqLineCount; ++i) {
    IrqLine const& l = kIrqLines[i];
    bool up = false;
    for (unsigned s = 0; s < l.count && !up; ++s) {
      IrqSource const& src = l.sources[s];
      if (src.status >= kBankBytes) {  // a block outside the banks: its own level
        for (auto const& e : external_)
          if (e.first == src.id && e.second) up = e.second();
        continue;
      }
      up = (regs_[0][src.status / 4] & regs_[0][src.enable / 4] & src.mask) != 0;
    }
    if (up == lineUp_[i]) continue;
    lineUp_[i] = up;
    if (up)
      board::RaiseLine(int(l.line));
    else
      board::LowerLine(int(l.line));
  }
}

// ---- memory and jobs ----

uint8_t* Isp::Memory(uint64_t deviceAddress, uint64_t bytes, bool firmwareRamToo) {
  uint64_t const base = board::PhysicalBase();
  if (deviceAddress < base || bytes == 0) return nullptr;
  uint64_t a = deviceAddress - base;
  // (What a completed job's late pictures write is theirs first.)
  if (board_in_shared_window(a, bytes)) {
    DmaWork::WaitLateOver(reinterpret_cast<uint8_t const*>(uintptr_t(a)), bytes);
    return reinterpret_cast<uint8_t*>(uintptr_t(a));
  }
  uint64_t plain = a & ~BOARD_SHARED_CACHED_ALIAS;
  if (plain != a && board_in_shared_window(plain, bytes)) {
    DmaWork::WaitLateOver(reinterpret_cast<uint8_t const*>(uintptr_t(plain)), bytes);
    return reinterpret_cast<uint8_t*>(uintptr_t(a));
  }
  if (firmwareRamToo && a >= BOARD_RAM_GUARD && a + bytes <= BOARD_RAM_BASE + BOARD_RAM_SIZE && a + bytes > a)
    return reinterpret_cast<uint8_t*>(uintptr_t(a));
  return nullptr;
}

namespace {
struct Region {
  uint32_t address;
  uint64_t bytes;
  bool enabled;
};
// Where an enabled DMA block points and how many bytes it moves.
Region Decode(uint32_t const* w, uint32_t type) {
  auto rows = [&](uint32_t stride, uint32_t height) { return uint64_t(stride & 0xFFC0) * height; };
  switch (type) {
    case 0: return {w[4], rows(w[5], (w[7] >> 16) & 0x3FFF), (w[0] & 1) != 0};
    case 1:
    case 5: return {w[4], w[5] & 0x3FFFFFF, (w[0] & 1) != 0};
    case 2: return {w[4], rows(w[5], w[9] & 0x3FFF), (w[0] & 1) != 0};
    case 4: return {w[5], rows(w[6], (w[8] >> 16) & 0x3FFF), (w[0] & 1) != 0};
    case 6: return {w[5], rows(w[6], w[10] & 0x3FFF), (w[0] & 1) != 0};
    default: return {0, 0, false};  // two-address blocks move nothing here
  }
}
}  // namespace

namespace {
// The first raw frame a job read (formats 0-4: 8 to 16 bits a sample, one
// byte for 8 bits, two little-endian bytes otherwise), where it lies in the
// job's bytes and its geometry.
struct RawInput {
  bool valid = false;
  size_t at = 0;
  uint32_t width = 0, height = 0, stride = 0, format = 0;
};
}  // namespace

namespace {
// The start offset of a block in bytes: its pixels times 2 for the 16-bit
// formats 1 to 4, else 1.
uint64_t StartOffsetBytes(uint32_t const* w, uint32_t type) {
  uint32_t pixels, format;
  switch (type) {
    case 0: pixels = w[6] & 0x1FFF, format = (w[3] >> 8) & 0xFF; break;
    case 2: pixels = w[6] & 0xFFFFF, format = (w[3] >> 8) & 0xFF; break;
    case 4: pixels = w[7] & 0x1FFF, format = (w[4] >> 8) & 0xFF; break;
    case 6: pixels = w[7] & 0xFFFFF, format = (w[4] >> 8) & 0xFF; break;
    default: return 0;
  }
  return uint64_t(pixels) * (format >= 1 && format <= 4 ? 2 : 1);
}
}  // namespace

Geometry DecodeGeometry(uint32_t const* w, uint32_t type) {
  switch (type) {
    case 0: return {w[7] & 0x3FFF, (w[7] >> 16) & 0x3FFF, w[5] & 0xFFC0, (w[3] >> 8) & 0xFF};
    case 4: return {w[8] & 0x3FFF, (w[8] >> 16) & 0x3FFF, w[6] & 0xFFC0, (w[4] >> 8) & 0xFF};
    default: return {0, 0, 0, 0};
  }
}

void RawToLuma(uint8_t const* raw, uint32_t width, uint32_t height, uint32_t stride, uint32_t format, uint8_t* out,
               uint32_t outWidth, uint32_t outHeight, uint32_t outStride, uint32_t outFormat) {
  if (width < 2 || height < 2 || outWidth == 0 || outHeight == 0 || format > 4) return;
  uint32_t bits = 8 + 2 * format;
  auto sample = [&](uint32_t x, uint32_t y) -> uint32_t {
    uint8_t const* row = raw + size_t(y) * stride;
    uint32_t v = bits == 8 ? row[x] : uint32_t(row[2 * x] | row[2 * x + 1] << 8);
    return (v & ((1u << bits) - 1)) >> (bits - 8);
  };
  bool wide = outFormat == 17 || outFormat == 19 || outFormat == 21;  // 10-bit samples in two bytes
  uint32_t cellsX = width / 2, cellsY = height / 2;
  for (uint32_t y = 0; y < outHeight; ++y) {
    uint32_t cy = uint32_t(uint64_t(y) * cellsY / outHeight);
    uint8_t* o = out + size_t(y) * outStride;
    for (uint32_t x = 0; x < outWidth; ++x) {
      uint32_t cx = uint32_t(uint64_t(x) * cellsX / outWidth);
      // An RGGB cell: demosaiced to one RGB value, then to luma.
      uint32_t r = sample(2 * cx, 2 * cy), g = (sample(2 * cx + 1, 2 * cy) + sample(2 * cx, 2 * cy + 1)) / 2,
               b = sample(2 * cx + 1, 2 * cy + 1);
      uint32_t luma = (77 * r + 150 * g + 29 * b + 128) >> 8;
      if (wide) {
        uint32_t v = luma << 2;
        o[2 * x] = uint8_t(v);
        o[2 * x + 1] = uint8_t(v >> 8);
      } else {
        o[x] = uint8_t(luma);
      }
    }
  }
}

// The key-point detector's picture: the raw frame's cells as luma (as
// RawToLuma), resampled to the detector's size by linear interpolation
// between cell centres (README.md, "Key-point detector"), so an edge keeps
// its place in a picture larger or smaller than the frame.
void RawToKeyLuma(uint8_t const* raw, uint32_t width, uint32_t height, uint32_t stride, uint32_t format,
                  uint8_t* out, uint32_t outWidth, uint32_t outHeight) {
  if (width < 2 || height < 2 || outWidth == 0 || outHeight == 0 || format > 4) return;
  uint32_t const bits = 8 + 2 * format, cellsX = width / 2, cellsY = height / 2;
  auto sample = [&](uint32_t x, uint32_t y) -> uint32_t {
    uint8_t const* row = raw + size_t(y) * stride;
    uint32_t v = bits == 8 ? row[x] : uint32_t(row[2 * x] | row[2 * x + 1] << 8);
    return (v & ((1u << bits) - 1)) >> (bits - 8);
  };
  std::vector<uint8_t> cells(size_t(cellsX) * cellsY);
  for (uint32_t cy = 0; cy < cellsY; ++cy)
    for (uint32_t cx = 0; cx < cellsX; ++cx) {
      uint32_t r = sample(2 * cx, 2 * cy), g = (sample(2 * cx + 1, 2 * cy) + sample(2 * cx, 2 * cy + 1)) / 2,
               b = sample(2 * cx + 1, 2 * cy + 1);
      cells[size_t(cy) * cellsX + cx] = uint8_t((77 * r + 150 * g + 29 * b + 128) >> 8);
    }
  // Position of output index i among n in cells of `count`, in 1/256 cell:
  // (2 i + 1) count 128 / n - 128, held to [0, (count - 1) 256].
  auto place = [](uint32_t i, uint32_t count, uint32_t n) -> uint32_t {
    int64_t p = int64_t((2 * uint64_t(i) + 1) * count * 128 / n) - 128;
    int64_t const top = int64_t(count - 1) * 256;
    return uint32_t(p < 0 ? 0 : p > top ? top : p);
  };
  for (uint32_t y = 0; y < outHeight; ++y) {
    uint32_t const py = place(y, cellsY, outHeight), j = py >> 8, g = py & 255, j1 = j + 1 < cellsY ? j + 1 : j;
    uint8_t const* r0 = &cells[size_t(j) * cellsX];
    uint8_t const* r1 = &cells[size_t(j1) * cellsX];
    for (uint32_t x = 0; x < outWidth; ++x) {
      uint32_t const px = place(x, cellsX, outWidth), i = px >> 8, f = px & 255, i1 = i + 1 < cellsX ? i + 1 : i;
      uint32_t const v = r0[i] * (256 - f) * (256 - g) + r0[i1] * f * (256 - g) + r1[i] * (256 - f) * g +
                         r1[i1] * f * g;
      out[size_t(y) * outWidth + x] = uint8_t((v + 32768) >> 16);
    }
  }
}

// What a job moves, decided at its go from its bank's DMA blocks: the
// regions it reads and writes, the bank as latched for the back end, and
// the work that moves the bytes (on a background thread, ordered with the
// other work on the same memory).
struct Isp::JobWork {
  struct Region {
    unsigned dma;
    uint8_t* at;
    uint64_t bytes;
    Geometry g;
  };
  std::vector<Region> inputs, outputs;
  std::vector<unsigned> refusedOutputs;  // their bits are set at the completion
  RawInput raw;                          // `at` an offset into the bytes the inputs read
  uint8_t const* rawAt = nullptr;        // the raw frame where the job reads it
  BankState bank;
  bool yuv = false;  // some output is a YUV plane of the raw frame
  BackEndCounters counters;
  uint32_t source = 0;
  std::shared_ptr<DmaWork> work;
  // The scaled pictures' writes, begun at the completion, and what they touch.
  std::function<void()> late;
  std::vector<DmaWork::Range> lateRanges;
  std::vector<uint32_t> vision;  // a vision engine job's bank, latched at its go
  std::vector<std::pair<unsigned, std::vector<uint32_t>>> visionTables;  // and the tables its engine reads
  std::vector<std::pair<unsigned, std::vector<uint32_t>>> visionResults;  // result tables its engine wrote
  std::vector<std::pair<uint32_t, uint32_t>> visionWords;  // and the result registers it set
  std::vector<std::pair<uint32_t, uint32_t>> visionRaises;  // and the interrupts it raises at completion
  // The key-point detector's words, latched at the go, and its record.
  std::vector<uint32_t> keyRegs;
  uint8_t* keyAt = nullptr;
  uint64_t keyAddress = 0, keyRoom = 0;
  // The back-end interface's picture for face detection's PRE: its luma at
  // beifWidth x beifHeight, made with the outputs; beifGeneration 0 when
  // PRE does not take it.
  uint64_t beifGeneration = 0;
  uint32_t beifWidth = 0, beifHeight = 0;
  std::vector<uint8_t> beif;
};

// The DMA blocks of the job's sections, its inputs (reads) or its outputs.
void Isp::Regions(Job& job, bool output, JobWork* w) {
  bool in[41] = {};
  if (job.source >= 14) {
    for (int s : kSourceSections[job.source - 14])
      if (s >= 0) in[s] = true;
  }
  RoutedSections(job.route, in);
  uint64_t at = 0;
  for (unsigned d = 0; d < kDmaCount; ++d) {
    DmaBlock const& k = kDmaBlocks[d];
    bool reads = k.type <= 3;
    if (!in[k.section] || reads == output) continue;
    // A statistics block fed by this job writes its own DMAs when it completes.
    if (output && (k.section == 18 || k.section == 19) && ((job.statsFed >> (k.section - 18)) & 1)) continue;
    Region r = Decode(&regs_[job.bank][k.offset / 4], k.type);
    // A write block's rows start on 64-byte boundaries: a row stride with
    // any of bits 0-5 set moves nothing and sets the block's write error.
    if (output && r.enabled && (k.type == 4 || k.type == 6) && (regs_[job.bank][k.offset / 4 + 6] & 0x3F) != 0) {
      w->refusedOutputs.push_back(d);
      continue;
    }
    if (!r.enabled || r.bytes == 0) continue;
    // A memory-to-memory engine's picture starts its block's start offset
    // (in pixels of the block's format) past the 64-byte aligned address.
    uint64_t const skip = job.source >= m2m::kFirstSource && job.source <= m2m::kLastSource
                              ? StartOffsetBytes(&regs_[job.bank][k.offset / 4], k.type)
                              : 0;
    uint8_t* p = Memory(r.address, r.bytes + skip, false);
    if (p != nullptr) p += skip;
    if (p == nullptr) {
      if (output) {
        w->refusedOutputs.push_back(d);
      } else {
        ++dmaRefusals_;
        regs_[0][kAxiReadError / 4] |= 1u << (d & 31);
      }
      continue;
    }
    Geometry g = DecodeGeometry(&regs_[job.bank][k.offset / 4], k.type);
    if (!output) {
      if (!w->raw.valid && g.format <= 4 && g.width >= 2 && g.height >= 2 && g.stride != 0 &&
          uint64_t(g.stride) * g.height <= r.bytes) {
        w->raw = {true, size_t(at), g.width, g.height, g.stride, g.format};
        w->rawAt = p;
      }
      at += r.bytes;
      w->inputs.push_back({d, p, r.bytes, g});
    } else {
      if (w->raw.valid && g.format >= 16 && g.format <= 21 && g.width != 0 && g.height != 0 &&
          uint64_t(g.stride) * g.height <= r.bytes)
        w->yuv = true;
      w->outputs.push_back({d, p, r.bytes, g});
    }
  }
}

// The job's outputs written from what it read.
void Isp::MoveBytes(JobWork& w) {
  if (!w.vision.empty()) {
    // The engines' DMAs of every block type, from their registers.
    auto plane = [&](unsigned d, uint8_t* at) -> vision::Plane {
      uint32_t const* k = &w.vision[kDmaBlocks[d].offset / 4];
      switch (kDmaBlocks[d].type) {
        case 2: return {at, k[8] & 0x3FFF, k[9] & 0x3FFF, k[5] & 0xFFC0};
        case 6: return {at, k[9] & 0x3FFF, k[10] & 0x3FFF, k[6] & 0xFFC0};
        // A linear block: one row of its bytes.
        case 1:
        case 5: return {at, k[5] & 0x3FFFFFF, 1, k[5] & 0x3FFFFFF};
        default: {
          Geometry g = DecodeGeometry(k, kDmaBlocks[d].type);
          return {at, g.width, g.height, g.stride};
        }
      }
    };
    // A plane never reaches past its block's bytes: rows no wider than the
    // stride, no more rows than the block holds.
    auto within = [](vision::Plane p, uint64_t bytes) {
      p.width = std::min(p.width, p.stride);
      if (p.stride == 0 || uint64_t(p.stride) * p.height > bytes) p.height = p.stride ? uint32_t(bytes / p.stride) : 0;
      return p;
    };
    m2m::Job job;
    job.source = w.source;
    for (auto const& i : w.inputs) job.inputs.push_back({i.dma, within(plane(i.dma, i.at), i.bytes)});
    for (auto const& o : w.outputs) job.outputs.push_back({o.dma, within(plane(o.dma, o.at), o.bytes)});
    job.regs = std::move(w.vision);
    job.tables = std::move(w.visionTables);
    m2m::Engine const* engine = m2m::EngineOf(w.source);
    bool const ran = engine != nullptr && engine->run(job);
    w.visionResults = std::move(job.results);
    w.visionWords = std::move(job.words);
    w.visionRaises = std::move(job.raises);
    if (ran) return;
  }
  RawInput const& raw = w.raw;
  // The input's bytes one after the other, for the outputs that copy them:
  // output byte n of those outputs is input byte n modulo the input's size.
  // Only as many as they take are copied (a small output of a large frame
  // takes its first bytes), before any output is written.
  std::vector<uint8_t> bytes;
  uint64_t copied = 0, inputBytes = 0;
  for (auto const& o : w.outputs) {
    Geometry const& g = o.g;
    if (!(raw.valid && g.format >= 16 && g.format <= 21 && g.width != 0 && g.height != 0 &&
          uint64_t(g.stride) * g.height <= o.bytes))
      copied += o.bytes;
  }
  for (auto const& i : w.inputs) inputBytes += i.bytes;
  copied = std::min(copied, inputBytes);
  for (auto const& i : w.inputs)
    if (bytes.size() < copied) bytes.insert(bytes.end(), i.at, i.at + std::min<uint64_t>(i.bytes, copied - bytes.size()));
  // The back end's picture of a raw-to-YUV job, made at its first YUV output
  // when the bank's back-end stages are programmed.
  enum { kUnknown, kPlainLuma, kPicture } backEnd = kUnknown;
  // Pictures kept from job to job, one a job running (a new one's planes
  // would be zeroed and their pages faulted in every frame); never
  // destroyed: a job still running as the program ends gives its own back.
  struct Pictures {
    std::mutex m;
    std::vector<std::unique_ptr<Picture>> free;
  };
  static Pictures& pictures = *new Pictures;
  std::unique_ptr<Picture> lent;
  {
    std::lock_guard<std::mutex> lock(pictures.m);
    if (!pictures.free.empty()) lent = std::move(pictures.free.back()), pictures.free.pop_back();
  }
  if (!lent) lent = std::make_unique<Picture>();
  Picture& picture = *lent;
  auto makePicture = [&] {
    if (backEnd == kUnknown)
      backEnd = BackEnd::Programmed(w.bank) &&
                        BackEnd::Process(w.bank, {w.rawAt, raw.width, raw.height, raw.stride, raw.format}, &picture,
                                         &w.counters)
                    ? kPicture
                    : kPlainLuma;
  };
  uint64_t cursor = 0;
  // Whether an output is one of the back end's scaled pictures (below).
  auto scaled = [&](JobWork::Region const& o) {
    Geometry const& g = o.g;
    unsigned const d = o.dma;
    return raw.valid && !(w.yuv && (d == clr::kThumbDma || d == clr::kLocalHistDma)) && d != be::kDpcStatsDma &&
           d != kKeyResizerDma && g.format >= 16 && g.format <= 21 && g.width != 0 && g.height != 0 &&
           uint64_t(g.stride) * g.height <= o.bytes;
  };
  auto one = [&](JobWork::Region const& o) {
    Geometry const& g = o.g;
    uint8_t* p = o.at;
    unsigned const d = o.dma;
    // The colour block's thumbnails and block histograms of a raw-to-YUV
    // job, when its statistics are on: their words, cut at the block's size.
    if (raw.valid && w.yuv && (d == clr::kThumbDma || d == clr::kLocalHistDma)) {
      makePicture();
      std::vector<uint16_t> const& words = d == clr::kThumbDma ? picture.hith.thumbnails : picture.hith.local;
      if (backEnd == kPicture && picture.hith.valid) {
        if (!words.empty()) std::memcpy(p, words.data(), std::min<uint64_t>(o.bytes, words.size() * 2));
        return;
      }
    }
    // Raw scaler 0's defect statistics of a raw job: the correction's block
    // counts, cut at the block's size; all 0 when the correction did not run.
    if (raw.valid && d == be::kDpcStatsDma) {
      std::memset(p, 0, o.bytes);
      if (w.yuv) makePicture();
      if (backEnd == kPicture && !picture.defectBlocks.empty())
        std::memcpy(p, picture.defectBlocks.data(), std::min<uint64_t>(o.bytes, picture.defectBlocks.size() * 4));
      return;
    }
    // The key resizer's output (DMA 101), the body detector's image: the
    // frame's luma resampled to the output's size, one 8-bit plane.
    if (raw.valid && d == kKeyResizerDma && g.width != 0 && g.height != 0 && g.stride >= g.width &&
        uint64_t(g.stride) * g.height <= o.bytes) {
      std::vector<uint8_t> luma(size_t(g.width) * g.height);
      RawToKeyLuma(w.rawAt, raw.width, raw.height, raw.stride, raw.format, luma.data(), g.width, g.height);
      for (uint32_t y = 0; y < g.height; ++y)
        std::memcpy(p + size_t(y) * g.stride, luma.data() + size_t(y) * g.width, g.width);
      return;
    }
    if (raw.valid && g.format >= 16 && g.format <= 21 && g.width != 0 && g.height != 0 &&
        uint64_t(g.stride) * g.height <= o.bytes) {
      makePicture();
      WriteScaled(w, size_t(&o - w.outputs.data()), backEnd == kPicture, picture);
    } else {
      // (An output may lie over an input: each byte read from the copy.)
      for (uint64_t i = 0; i < o.bytes; ++i, ++cursor)
        p[i] = bytes.empty() ? uint8_t(w.source) : bytes[cursor % inputBytes];
    }
  };
  // The scaled pictures are made after the other outputs, side by side,
  // when no output lies over another or over what the job reads: each reads
  // only the back end's picture and writes only its own bytes. Into the
  // host's buffers (whose readers wait for them) they are made after the
  // completion (below), beside the board's next work.
  std::vector<JobWork::Region const*> late;
  for (auto const& o : w.outputs)
    if (scaled(o)) late.push_back(&o);
  auto meet = [](uint8_t const* a, uint64_t n, uint8_t const* b, uint64_t m) {
    return n != 0 && m != 0 && a < b + m && b < a + n;
  };
  bool apart = !late.empty();
  for (size_t i = 0; i < w.outputs.size() && apart; ++i) {
    JobWork::Region const& o = w.outputs[i];
    for (size_t k = i + 1; k < w.outputs.size() && apart; ++k)
      apart = !meet(o.at, o.bytes, w.outputs[k].at, w.outputs[k].bytes);
    for (auto const& in : w.inputs) apart = apart && !meet(o.at, o.bytes, in.at, in.bytes);
    if (raw.valid) apart = apart && !meet(o.at, o.bytes, w.rawAt, uint64_t(raw.stride) * raw.height);
  }
  if (apart) {
    makePicture();
    for (auto const& o : w.outputs)
      if (!scaled(o)) one(o);
    bool const afterwards = std::all_of(late.begin(), late.end(), [](auto const* o) {
      return DmaWork::InLateWindow(o->at, ScaledExtent(o->dma, o->g, o->bytes));
    });
    if (!afterwards) {
      if (late.size() == 1) one(*late[0]);
      else world::Split(unsigned(late.size()), [&](unsigned k) { one(*late[k]); });
      late.clear();
    }
  } else {
    for (auto const& o : w.outputs) one(o);
    late.clear();
  }
  // The back-end interface's luma: the back end's picture when it made one,
  // else the frame's plain luma.
  if (w.beifGeneration != 0 && raw.valid && w.beifWidth != 0 && w.beifHeight != 0) {
    w.beif.assign(size_t(w.beifWidth) * w.beifHeight, 0);
    makePicture();
    if (backEnd != kPicture ||
        !BackEnd::WriteLuma(w.bank, picture, w.beifWidth, w.beifHeight, w.beif.data(), w.beifWidth))
      RawToLuma(w.rawAt, raw.width, raw.height, raw.stride, raw.format, w.beif.data(), w.beifWidth, w.beifHeight,
                w.beifWidth, 16);
  }
  // The key-point detector on the frame's luma at its source size.
  if (w.keyAt != nullptr && raw.valid) {
    uint32_t const* d = w.keyRegs.data();
    uint32_t const kw = keys::SourceWidth(d), kh = keys::SourceHeight(d);
    std::vector<uint8_t> luma(size_t(kw) * kh);
    if (!luma.empty()) RawToKeyLuma(w.rawAt, raw.width, raw.height, raw.stride, raw.format, luma.data(), kw, kh);
    keys::Detect(d, luma.data(), kw, kh, kw, w.keyAddress, w.keyAt, w.keyRoom);
  }
  auto giveBack = [](Picture* p) {
    std::lock_guard<std::mutex> lock(pictures.m);
    pictures.free.push_back(std::unique_ptr<Picture>(p));
  };
  if (late.empty()) {
    giveBack(lent.release());
    return;
  }
  // The scaled pictures are written after the completion (Finish starts
  // them): nothing the firmware reads then comes from them, so they are
  // made beside the board's next work, holding the picture till they end.
  for (auto const* o : late) w.lateRanges.push_back({o->at, ScaledExtent(o->dma, o->g, o->bytes), true});
  for (auto const& i : w.inputs) w.lateRanges.push_back({i.at, i.bytes, false});
  if (raw.valid) w.lateRanges.push_back({w.rawAt, uint64_t(raw.stride) * raw.height, false});
  bool const made = backEnd == kPicture;
  std::shared_ptr<Picture const> held(lent.release(), giveBack);
  w.late = [&w, late = std::move(late), held, made] {
    auto write = [&](unsigned k) { WriteScaled(w, size_t(late[k] - w.outputs.data()), made, *held); };
    if (late.size() == 1) write(0);
    else world::Split(unsigned(late.size()), write);
  };
}

// The bytes a scaled picture writes of its block's: its rows, half of them
// for the chroma plane of a 4:2:0 format (20, 21).
uint64_t Isp::ScaledExtent(unsigned d, Geometry const& g, uint64_t bytes) {
  bool const halfRows = (d == be::kChromaDma[0] || d == be::kChromaDma[1] || d == be::kColourChromaDma) && g.format >= 20;
  return std::min<uint64_t>(bytes, uint64_t(g.stride) * (halfRows ? (g.height + 1) / 2 : g.height));
}

// A raw-to-YUV job's output: the frame it read through the programmed
// stages (`made`: the back end made `picture`), or, with nothing
// programmed, demosaiced to luma and scaled to the output's size.
void Isp::WriteScaled(JobWork const& w, size_t output, bool made, Picture const& picture) {
  JobWork::Region const& o = w.outputs[output];
  Geometry const& g = o.g;
  unsigned const d = o.dma;
  RawInput const& raw = w.raw;
  bool written = made && BackEnd::Write(w.bank, d, picture, o.at, o.bytes);
  // (A chroma plane of a 4:2:0 format has half the rows.)
  if (!written && g.stride >= g.width * ((g.format & 1) ? 2u : 1u))
    RawToLuma(w.rawAt, raw.width, raw.height, raw.stride, raw.format, o.at, g.width,
              uint32_t(ScaledExtent(d, g, o.bytes) / std::max<uint32_t>(g.stride, 1)), g.stride, g.format);
}

void Isp::SetSourceHandler(uint32_t source, std::function<bool(unsigned bank)> handler) {
  if (source < 36) handlers_[source] = std::move(handler);
}

void Isp::Latch(unsigned bank, uint32_t offset, uint32_t value) {
  if (bank < 2 && offset < kBankBytes) regs_[bank][offset / 4] = value;
}

void Isp::AxiWriteError(uint32_t dma) {
  ++dmaRefusals_;
  regs_[0][kAxiWriteError / 4] |= 1u << (dma & 31);
}

void Isp::Go(uint32_t source, uint32_t value) {
  if (!(value & 1) || source < 14 || source > 35) return;
  if (handlers_[source]) {
    goPending_[source] = handlers_[source]((value >> 1) & 1);
    return;
  }
  // A raw input routed to a sensor interface feeds it a frame (raw_input.h).
  if (source >= RawInputDma::kFirstSource && source < RawInputDma::kFirstSource + 4 &&
      RawIn(source - RawInputDma::kFirstSource).Feed(value))
    return;
  if (jobs_[source].running) return;
  Job& j = jobs_[source];
  j = Job{};
  j.source = source;
  j.bank = (value >> 1) & 1;
  j.route = value;
  j.running = true;
  j.started = board::Now();
  auto w = std::make_shared<JobWork>();
  w->source = source;
  Regions(j, false, w.get());
  for (auto const& i : w->inputs) j.bytesIn += i.bytes;
  // A job routed to a front-end statistics block (destinations 547, 548)
  // feeds it the raw frame it read; the job completes no earlier than the
  // block, so the block's results are in the bank when the job's are read.
  board::Time statsDone = 0;
  RawInput const& raw = w->raw;
  uint32_t const bits = 8 + 2 * raw.format;
  if (raw.valid && (j.route & (3u << 16)) && raw.stride >= raw.width * (bits == 8 ? 1u : 2u)) {
    // The 16-bit frame the blocks work from: the job's input itself (read
    // where it lies, in order with the other work on it), or for 8 bits (or
    // words off their grain) a frame of 16-bit words made now, shared by
    // both blocks.
    RawFrame f{reinterpret_cast<uint16_t const*>(w->rawAt), raw.width, raw.height, raw.stride, bits};
    std::shared_ptr<uint16_t[]> px;
    bool const aligned = (reinterpret_cast<uintptr_t>(w->rawAt) & 1) == 0 && (raw.stride & 1) == 0;
    if (bits == 8 || !aligned) {  // (words off their grain: copied, as 16-bit words are read whole)
      px.reset(new uint16_t[size_t(raw.width) * raw.height]);  // not zeroed: every sample is written
      for (uint32_t y = 0; y < raw.height; ++y) {
        uint8_t const* p = w->rawAt + size_t(y) * raw.stride;
        uint16_t* o = &px[size_t(y) * raw.width];
        if (bits == 8)
          for (uint32_t x = 0; x < raw.width; ++x) o[x] = p[x];
        else
          std::memcpy(o, p, size_t(raw.width) * 2);  // little-endian samples, as the host's words
      }
      f = {px.get(), raw.width, raw.height, raw.width * 2, bits};
    }
    std::vector<DmaWork::Range> reads;
    if (!px) reads.push_back({w->rawAt, uint64_t(raw.stride) * raw.height, false});
    if (unsigned const fed = FEStats().FrameEnds((j.route >> 16) & 3, j.bank, f, px, reads)) {
      j.statsFed |= fed;
      statsDone = board::Now() + FEStatsBlocks::Duration(uint64_t(raw.width) * raw.height) + board::kMicrosecond;
    }
  }
  Regions(j, true, w.get());
  // A job routed to the back-end interface (destination 555) feeds PRE when
  // the engine streams.
  if (source < m2m::kFirstSource && (j.route >> (4 + kBeifDestination)) & 1) {
    w->beifGeneration = FdEngine().StreamPREArmed();
    if (w->beifGeneration != 0)
      FdEngine().StreamPRESize(regs_[j.bank][kBeifFrameSize / 4], &w->beifWidth, &w->beifHeight);
  }
  if (w->yuv || w->beifGeneration != 0) w->bank = BankState::Of(*this, j.bank);
  // A frame job with the key-point detector on writes its record (a record
  // the memory cannot hold is refused as a write of DMA 100).
  if (source < m2m::kFirstSource && w->raw.valid) {
    uint32_t const* d = &regs_[j.bank][keys::kBlock / 4];
    if (keys::On(d)) {
      uint64_t const address = keys::RecordAddress(d);
      uint64_t const room = keys::RecordBytes(address, keys::ListLimit(d));
      w->keyAt = address != 0 ? Memory(address, room, false) : nullptr;
      if (w->keyAt == nullptr) {
        w->refusedOutputs.push_back(100);
      } else {
        w->keyRegs.assign(d, d + keys::kWords);
        w->keyAddress = address, w->keyRoom = room;
      }
    }
  }
  // A memory-to-memory engine's job latches its bank and tables at the go
  // and lasts longer for more work.
  board::Time engineTime = 0;
  if (m2m::Engine const* engine = m2m::EngineOf(source)) {
    w->vision = regs_[j.bank];
    for (unsigned t : engine->tables)
      if (t < kTableCount) w->visionTables.push_back({t, tables_[j.bank][t].data});
    if (engine->work != nullptr) engineTime = board::Time(engine->work(w->vision));
  }
  std::vector<DmaWork::Range> ranges;
  for (auto const& i : w->inputs) ranges.push_back({i.at, i.bytes, false});
  for (auto const& o : w->outputs) ranges.push_back({o.at, o.bytes, true});
  if (w->keyAt != nullptr) ranges.push_back({w->keyAt, w->keyRoom, true});
  JobWork* work = w.get();
  w->work = DmaWork::Start(std::move(ranges), [work, keep = w] { MoveBytes(*work); });
  work_[source] = std::move(w);
  // The outputs' size counts as well: it is programmed before the go.
  uint64_t out = 0;
  {
    bool in[41] = {};
    RoutedSections(j.route, in);
    for (int s : kSourceSections[source - 14])
      if (s >= 0) in[s] = true;
    for (unsigned d = 0; d < kDmaCount; ++d) {
      DmaBlock const& k = kDmaBlocks[d];
      if (!in[k.section] || k.type <= 3) continue;
      Region r = Decode(&regs_[j.bank][k.offset / 4], k.type);
      if (r.enabled) out += r.bytes;
    }
  }
  j.due = std::max(j.started + JobDuration(j.bytesIn + out) + engineTime, statsDone);
  if (stalled_[source]) return;
  jobEvent_[source] = board::ScheduleAt(j.due, [this, source] { Finish(source); });
}

void Isp::Finish(uint32_t source) {
  Job& j = jobs_[source];
  if (!j.running) return;
  // The work joined where its results are due: the outputs written, the
  // stages' counters into the bank, the refused writes' bits.
  std::shared_ptr<JobWork> w = std::move(work_[source]);
  j.bytesOut = 0;
  if (w) {
    w->work->Wait();
    if (w->yuv) w->counters.Apply(*this, j.bank);
    for (auto const& [t, words] : w->visionResults) {
      if (t >= kTableCount) continue;
      std::vector<uint32_t>& store = tables_[j.bank][t].data;
      std::copy_n(words.begin(), std::min(words.size(), store.size()), store.begin());
    }
    for (auto const& [offset, word] : w->visionWords)
      if (offset < kBankBytes) regs_[j.bank][offset / 4] = word;
    for (unsigned d : w->refusedOutputs) {
      ++dmaRefusals_;
      regs_[0][kAxiWriteError / 4] |= 1u << (d & 31);
    }
    for (auto const& o : w->outputs) j.bytesOut += o.bytes;
    if (w->late)
      DmaWork::StartLate(std::move(w->lateRanges), [w] {
        w->late();
        w->late = nullptr;  // the picture back to its pool
      });
    // PRE's done comes with the job's, its statistic read back at source-done.
    if (w->beifGeneration != 0)
      FdEngine().StreamPRE(w->beifGeneration, w->beif.empty() ? nullptr : w->beif.data(), w->beifWidth,
                           w->beifHeight);
  }
  j.running = false;
  jobEvent_[source] = 0;
  ++jobsDone_;
  RaiseSource(52, 1u << (source - 14));
  if (w)
    for (auto const& [s, bits] : w->visionRaises) RaiseSource(s, bits);
}

void Isp::InjectJobStall(uint32_t source, bool stall) {
  if (source >= 36) return;
  stalled_[source] = stall;
  Job& j = jobs_[source];
  if (stall && jobEvent_[source]) {
    board::Cancel(jobEvent_[source]);
    jobEvent_[source] = 0;
  } else if (!stall && j.running && !jobEvent_[source]) {
    jobEvent_[source] = board::ScheduleAt(std::max(j.due, board::Now()), [this, source] { Finish(source); });
  }
}

// ---- PIO engine ----

namespace {
constexpr uint64_t kPioStatus = 0x04, kPioEnable = 0x08, kPioSlotReg = 0x0C, kPioBase0 = 0x20, kPioReadBack = 0x30,
                   kPioList = 0x38, kPioCommand = 0x40;
}

void PioEngine::Reset() { *this = PioEngine{}; }

uint32_t PioEngine::FreeSlots() const {
  unsigned used = unsigned(queue_.size()) + busy_;
  return used >= kPioSlots ? 0 : kPioSlots - used;
}

uint64_t PioEngine::Read(uint64_t offset, unsigned) {
  switch (offset) {
    case kPioStatus: return status_;
    case kPioEnable: return enable_;
    case kPioSlotReg: return FreeSlots() | (counter_ & 63) << 16;
    case kPioReadBack: return destination_;
    case kPioList: return list_;
    default:
      if (offset >= kPioBase0 && offset < kPioBase0 + 16) return bases_[(offset - kPioBase0) / 4];
      return 0;
  }
}

void PioEngine::Write(uint64_t offset, uint64_t value64, unsigned) {
  uint32_t value = uint32_t(value64);
  Model().Record(kPioBase + offset, value, 'c');
  switch (offset) {
    case kPioStatus:
      status_ &= ~value;
      Line();
      return;
    case kPioEnable:
      enable_ = value;
      Line();
      return;
    case kPioReadBack: destination_ = value; return;
    case kPioList: list_ = value; return;
    case kPioCommand: Start(value); return;
    default:
      if (offset >= kPioBase0 && offset < kPioBase0 + 16) bases_[(offset - kPioBase0) / 4] = value;
      return;
  }
}

void PioEngine::Line() {
  if (status_ & enable_)
    board::RaiseLine(int(kPioLine));
  else
    board::LowerLine(int(kPioLine));
}

void PioEngine::Start(uint32_t command) {
  if (!(command & 1)) return;
  if (FreeSlots() == 0) {
    ++dropped_;
    status_ |= 2;  // command overflow
    Line();
    return;
  }
  Transfer t{list_, (command >> 8) & 0x3FFFFF, destination_, (command & 2) != 0, (command & 0x10) != 0, {}};
  // The engine fetches the list as it takes the command, by whole words: a
  // list off the word grain is a bus error (no packets), as is a read-back
  // destination off it (checked when the transfer completes).
  uint8_t* p = (t.list & 3) == 0 ? Model().Memory(t.list, uint64_t(t.words) * 4, true) : nullptr;
  if (p != nullptr) {
    t.packets.resize(t.words);
    memcpy(t.packets.data(), p, size_t(t.words) * 4);
  }
  queue_.push_back(std::move(t));
  ScheduleNext();
}

void PioEngine::ScheduleNext() {
  if (event_ || queue_.empty() || stalled_) return;
  event_ = board::ScheduleIn(Duration(queue_.front().words), [this] {
    event_ = 0;
    Complete();
  });
}

void PioEngine::Complete() {
  Transfer t = queue_.front();
  queue_.erase(queue_.begin());
  Isp& m = Model();
  uint32_t* list = t.packets.empty() ? nullptr : t.packets.data();
  uint32_t* out = nullptr;
  if (t.readBack && list != nullptr) {
    uint64_t total = 0;
    for (uint32_t at = 0; at < t.words; ++at) total += ((list[at] >> 18) & 0xFFF) + 1;
    if ((t.destination & 3) == 0) out = reinterpret_cast<uint32_t*>(m.Memory(t.destination, total * 4 + 4, true));
  }
  if (list == nullptr || (t.readBack && out == nullptr)) {
    status_ |= 4;  // bus error: nothing transferred
  } else {
    uint32_t at = 0, o = 0;
    if (out) out[o++] = list[0];  // the read-back's first word is not data
    while (at < t.words) {
      uint32_t h = list[at++];
      bool inc = h & 1;
      uint32_t reg = h & 0x3FFFC, count = ((h >> 18) & 0xFFF) + 1, bank = (h >> 30) & 1;
      if (t.readBack && !inc && reg < kBankBytes) {
        m.BankReadRepeated(bank, reg, count, out + o);
        o += count;
        continue;
      }
      if (!t.readBack && !inc && reg < kBankBytes) {  // one register written again and again
        uint32_t const n = std::min(count, t.words - at);
        m.BankWriteRepeated(bank, reg, list + at, n, 'p');
        at += n;
        words_ += n;
        continue;
      }
      for (uint32_t i = 0; i < count && (t.readBack || at < t.words); ++i) {
        uint32_t r = reg + (inc ? 4 * i : 0);
        if (t.readBack) {
          // A read-back list holds headers only; the words land in order.
          if (r < kBankBytes) out[o++] = m.BankRead(bank, r);
        } else {
          uint32_t v = list[at++];
          if (r < kBankBytes) m.BankWrite(bank, r, v, 'p');
          ++words_;
        }
      }
    }
  }
  ++counter_;
  ++transfers_;
  if (t.interrupt) status_ |= 1;
  Line();
  ScheduleNext();
}

void PioEngine::InjectBusySlots(unsigned n) { busy_ = std::min(n, kPioSlots); }

void PioEngine::InjectStall(bool stall) {
  stalled_ = stall;
  ScheduleNext();
}

Isp& Model() {
  static Isp isp;
  return isp;
}

PioEngine& Pio() {
  static PioEngine pio;
  return pio;
}

}  // namespace isp

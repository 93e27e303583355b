#include "raw_input.h"

#include <algorithm>
#include <cstring>

#include "dma_work.h"
#include "isp_config_block.h"
#include "isp_fe_stats.h"
#include "isp_model.h"
#include "receivers.h"

namespace isp {

namespace {

constexpr uint32_t kSifSource = 55, kSifDmaSource = 74;
constexpr uint32_t kFrameStart = 0x4, kFrameEnd = 0x8, kDmaDone = 0x10;
constexpr uint32_t kInputSelect = 0x158;  // configuration register of SIF s's input, + 4 s
constexpr board::Time kStartLatency = board::kMicrosecond;

// A raw frame's layout in memory as a DMA block's words give it (source
// blocks: format word 3, address 4, stride 5, size 7; the SIF's output
// block: format 4, address 5, stride 6, size 8).
struct RawLayout {
  uint32_t address = 0, stride = 0, width = 0, height = 0, format = 0;
  unsigned bits = 16;   // a sample's bits in memory
  unsigned depth = 16;  // the format's sample depth
  uint32_t fit = 0;     // samples of a row the stride holds
  uint64_t bytes = 0;
  RawLayout(uint32_t const* w, bool source) {
    unsigned const f = source ? 3 : 4;
    address = w[f + 1] & ~63u;
    stride = w[f + 2] & 0xFFC0u;
    width = w[f + 4] & 0x3FFFu;
    height = (w[f + 4] >> 16) & 0x3FFFu;
    format = (w[f] >> 8) & 0xFFu;
    bool const unpacked = (w[f] >> 16) & 1u;
    depth = format <= 3 ? 8 + 2 * format : 16;
    bits = unpacked || format > 3 ? 16 : depth;
    fit = uint32_t(std::min<uint64_t>(width, uint64_t(stride) * 8 / bits));
    bytes = uint64_t(stride) * height;
  }
};

// The samples of a frame in memory, row by row (two little-endian bytes
// each, or packed least significant bit first).
void Decode(uint8_t const* p, RawLayout const& l, uint16_t* out) {
  for (uint32_t y = 0; y < l.height; ++y) {
    uint8_t const* row = p + size_t(y) * l.stride;
    uint16_t* o = out + size_t(y) * l.fit;
    if (l.bits == 16) {
      for (uint32_t x = 0; x < l.fit; ++x) o[x] = uint16_t(row[2 * x] | row[2 * x + 1] << 8);
      continue;
    }
    uint64_t at = 0;
    for (uint32_t x = 0; x < l.fit; ++x, at += l.bits) {
      uint32_t v = 0;
      for (unsigned b = 0; b < l.bits; ++b) v |= uint32_t(row[(at + b) / 8] >> ((at + b) % 8) & 1u) << b;
      o[x] = uint16_t(v);
    }
  }
}

// Writes samples of `depth` bits into a frame in memory at its own format
// and depth; each row is cleared first. Returns the mean of the values written.
double Encode(uint16_t const* in, uint32_t width, uint32_t height, unsigned depth, RawLayout const& l, uint8_t* p) {
  uint32_t const w = std::min(width, l.fit), h = std::min(height, l.height);
  auto scale = [&](uint32_t v) -> uint32_t {
    return l.depth >= depth ? v << (l.depth - depth) : v >> (depth - l.depth);
  };
  double sum = 0;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = p + size_t(y) * l.stride;
    std::memset(row, 0, l.stride);
    uint16_t const* s = in + size_t(y) * width;
    uint64_t at = 0;
    for (uint32_t x = 0; x < w; ++x, at += l.bits) {
      uint32_t const v = scale(s[x]) & ((1u << l.depth) - 1u);
      sum += v;
      if (l.bits == 16) {
        row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
        continue;
      }
      for (unsigned b = 0; b < l.bits; ++b)
        if (v >> b & 1u) row[(at + b) / 8] |= uint8_t(1u << ((at + b) % 8));
    }
  }
  return w != 0 && h != 0 ? sum / (double(w) * h) : -1;
}

}  // namespace

// ---- raw input DMA ----

void RawInputDma::Reset(unsigned index) {
  uint64_t const generation = generation_ + 1;
  *this = RawInputDma{};
  index_ = index;
  generation_ = generation;
}

bool RawInputDma::Feed(uint32_t go) {
  // The SIFs the go routes to whose input selection names this raw input.
  std::vector<unsigned> sifs;
  for (unsigned s = 0; s < 4; ++s)
    if ((go >> (4 + s)) & 1u && Model().BankWords(0)[(kInputSelect + 4 * s) / 4] == 4 + index_) sifs.push_back(s);
  if (sifs.empty()) return false;  // a processing job's
  unsigned const bank = (go >> 1) & 1u;
  uint32_t const* w = Model().BankWords(bank) + kBlock[index_] / 4;
  if (!(w[0] & 1u) || busy_) return true;  // dropped
  RawLayout const l(w, true);
  uint32_t const route = go;
  uint8_t* p = l.fit != 0 && l.height != 0 ? Model().Memory(l.address, l.bytes, false) : nullptr;
  if (p == nullptr) {
    if (l.bytes != 0) Model().DmaReadRefused(kDmaIndex[index_]);
    return true;  // nothing read
  }
  // The frame's samples, read in order with the other work on its memory.
  auto samples = std::make_shared<std::vector<uint16_t>>(size_t(l.fit) * l.height);
  std::vector<uint16_t>* out = samples.get();
  std::shared_ptr<DmaWork> read = DmaWork::Start({{p, l.bytes, false}}, [p, l, out] { Decode(p, l, out->data()); });
  busy_ = true;
  ++frames_;
  unsigned const input = index_;
  board::Time const start = board::Now() + kStartLatency, end = start + ReadTime(l.bytes);
  board::ScheduleAt(start, [sifs, input] {
    for (unsigned s : sifs) Sif(s).MemoryFrameStart(input);
  });
  uint64_t const generation = generation_;
  uint32_t const source = kFirstSource + index_;
  board::ScheduleAt(end, [this, sifs, read, samples, l, route, bank, generation, source] {
    read->Wait();
    if (generation != generation_) return;  // reset since the go
    busy_ = false;
    Model().RaiseSource(52, 1u << (source - 14));  // the source's transfer done
    std::shared_ptr<std::vector<uint16_t> const> frame = samples;
    FEStats().FrameEnds((route >> 16) & 3u, bank, RawFrame{frame->data(), l.fit, l.height, l.fit * 2, l.depth}, frame);
    for (unsigned s : sifs) Sif(s).MemoryFrameEnd(frame, l.fit, l.height, l.depth);
  });
  return true;
}

RawInputDma& RawIn(unsigned index) {
  static RawInputDma dma[4];
  return dma[index & 3];
}

void InstallRawInputs() {
  for (unsigned i = 0; i < 4; ++i) RawIn(i).Reset(i);
}

// ---- the sensor interface's side ----

void SensorInterface::MemoryFrameStart(unsigned input) {
  uint64_t const t = Config().TimeCode();
  for (unsigned b = 0; b < 2; ++b) {
    Model().Latch(b, kBlock[index_] + 4 * 29, uint32_t(t));
    Model().Latch(b, kBlock[index_] + 4 * 30, uint32_t(t >> 32));
  }
  ++seen_;
  memoryInput_ = int(input);
  memoryStart_ = board::Now();
  for (uint32_t w = 0; w < 10; ++w) memoryDma_[w] = Reg(216 / 4 + w);
  Model().RaiseSource(kSifSource + index_, kFrameStart);
}

void SensorInterface::MemoryFrameEnd(std::shared_ptr<std::vector<uint16_t> const> samples, uint32_t width,
                                     uint32_t height, unsigned depth) {
  if (memoryInput_ < 0) return;
  Captured c;
  c.rawInput = memoryInput_;
  c.start = memoryStart_;
  memoryInput_ = -1;
  Model().RaiseSource(kSifSource + index_, kFrameEnd);
  c.end = board::Now();
  uint64_t bytes = 0;
  std::shared_ptr<DmaWork> write;
  auto mean = std::make_shared<double>(-1);
  if (memoryDma_[0] & 1u) {
    RawLayout const o(memoryDma_, false);
    c.address = o.address, c.stride = o.stride, c.width = o.width, c.height = o.height, c.format = o.format;
    bytes = o.bytes;
    uint8_t* p = o.fit != 0 && o.height != 0 ? Model().Memory(o.address, bytes, false) : nullptr;
    if (p == nullptr && bytes != 0) {
      Model().AxiWriteError(kDmaIndex[index_]);
      bytes = 0;
    } else if (p != nullptr) {
      double* m = mean.get();
      write = DmaWork::Start({{p, bytes, true}}, [samples, width, height, depth, o, p, m] {
        *m = Encode(samples->data(), width, height, depth, o, p);
      });
    }
  }
  unsigned const index = index_;
  c.done = board::Now() + 2 * board::kMicrosecond + bytes / 64;
  ++capturedCount_;
  size_t const at = captured.size();
  bool const keep = keepCaptures;
  if (keep) captured.push_back(c);
  uint64_t const generation = generation_;
  board::ScheduleAt(c.done, [this, index, write, mean, at, keep, generation] {
    if (write) write->Wait();
    if (keep && generation == generation_ && at < captured.size()) captured[at].mean = *mean;
    Model().RaiseSource(kSifDmaSource + index, kDmaDone);
  });
}

}  // namespace isp

#include "receivers.h"

#include <algorithm>
#include <cstring>

#include "background.h"
#include "dma_work.h"
#include "isp_back_end.h"
#include "isp_attention_response.h"
#include "isp_body_response.h"
#include "isp_face_response.h"
#include "isp_config_block.h"
#include "isp_fe_stats.h"
#include "isp_model.h"
#include "world.h"

namespace isp {


namespace {
constexpr uint32_t kOutputDma = 216 / 4;  // word of the SIF's output DMA block
constexpr uint32_t kSifSource = 55, kSifDmaSource = 74;
constexpr uint32_t kFrameStart = 0x4, kFrameEnd = 0x8, kDmaDone = 0x10, kNotArmed = 0x400;
constexpr uint32_t kInputSelect = 0x158;  // configuration register of SIF s's input, + 4 s
// Side-band channels: input control block, go register, output control and DMA blocks, output source.
constexpr uint32_t kSbInControl[4] = {0x0960, 0x0C60, 0x0EE0, 0x11E0};
constexpr uint32_t kSbGo[4] = {0x012C, 0x0130, 0x0134, 0x0138};
constexpr uint32_t kSbOutControl[4] = {0x08F8, 0x0BF8, 0x0E78, 0x1178};
constexpr uint32_t kSbOutDma[4] = {0x08E0, 0x0BE0, 0x0E60, 0x1160};
constexpr uint32_t kSbOutSource[4] = {64, 67, 70, 73};

// The time the output DMA takes to drain a frame's last bytes after its end.
board::Time DrainTime(uint64_t bytes) { return 2 * board::kMicrosecond + bytes / 64; }
}  // namespace

// ---- sensor interface ----

// The output DMA's frame as the DMA words give it.
struct SifOutput {
  uint32_t address = 0, stride = 0, width = 0, height = 0, format = 0;
  unsigned bits = 16;
  uint32_t fit = 0;  // pixels of a row the stride holds
  uint64_t bytes = 0;
  explicit SifOutput(uint32_t const* dma) {
    address = dma[5] & ~63u;
    stride = dma[6] & 0xFFC0u;
    width = dma[8] & 0x3FFFu;
    height = (dma[8] >> 16) & 0x3FFFu;
    format = (dma[4] >> 8) & 0xFFu;
    bool unpacked = (dma[4] >> 16) & 1u;
    // Bits a pixel takes in memory: 16 unpacked (and RAW16), else the
    // format's own (RAW8 8, RAW10 10, RAW12 12, RAW14 14), packed LSB first.
    bits = unpacked || format > 3 ? 16 : 8 + 2 * format;
    fit = uint32_t(std::min<uint64_t>(width, uint64_t(stride) * 8 / bits));
    bytes = uint64_t(stride) * height;
  }
};

// Renders the frame's pixels as the DMA writes them at `p` (`stride` bytes
// a row): 16-bit words, or the sensor's top `bits` bits packed, each row
// cleared first. Returns the mean of the written values.
double RenderSifFrame(chips::SensorFrame const& f, SifOutput const& o, uint8_t* p, uint32_t stride) {
  // The frame's words before packing; not made for a 16-bit render straight
  // into the DMA's rows (zeroing 16 MB a full-size frame that nothing read).
  std::vector<uint16_t> px;
  if (f.samples != nullptr || o.bits != 16) px.resize(size_t(o.fit) * o.height);
  if (f.samples != nullptr) {
    // The sensor's own samples, cut to the DMA's size (nothing beyond them).
    for (uint32_t y = 0; y < o.height && y < f.height; ++y)
      for (uint32_t x = 0; x < o.fit && x < f.width; ++x) {
        size_t const at = size_t(y) * f.width + x;
        if (at < f.samples->size()) px[size_t(y) * o.fit + x] = (*f.samples)[at];
      }
    if (o.bits == 16) {
      double sum = 0;
      for (uint32_t y = 0; y < o.height; ++y) {
        uint8_t* row = p + size_t(y) * stride;
        std::memset(row, 0, stride);
        for (uint32_t x = 0; x < o.fit; ++x) {
          uint16_t const v = px[size_t(y) * o.fit + x];
          row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
          sum += v;
        }
      }
      return o.fit != 0 && o.height != 0 ? sum / (double(o.fit) * o.height) : -1;
    }
  } else {
    world::RawRequest rq = chips::FrameRequest(f, o.fit, o.height);
    rq.defects = f.defects.data();
    rq.defectCount = unsigned(f.defects.size());
    if (o.bits == 16) return world::RenderRaw(f.scene, f.light, rq, p, stride);
    world::RenderRaw(f.scene, f.light, rq, px.data(), o.fit * 2);
  }
  unsigned const bits = o.bits, width = o.fit;
  unsigned shift = f.bitDepth > bits ? f.bitDepth - bits : 0;
  double sum = 0;
  for (uint32_t y = 0; y < o.height; ++y) {
    uint8_t* row = p + size_t(y) * stride;
    std::memset(row, 0, stride);
    uint64_t at = 0;
    for (uint32_t x = 0; x < width; ++x, at += bits) {
      uint32_t v = uint32_t(px[size_t(y) * width + x] >> shift) << (bits > f.bitDepth ? bits - f.bitDepth : 0);
      sum += v;
      for (unsigned b = 0; b < bits; ++b)
        if (v >> b & 1u) row[(at + b) / 8] |= uint8_t(1u << ((at + b) % 8));
    }
  }
  return sum / (double(width) * o.height);
}

// A frame rendered into the DMA's memory by work begun at its start (its
// inputs fixed then), ordered with the other work on that memory; the DMA's
// done waits for it.
struct SensorInterface::Ahead {
  FrameKey key;
  uint8_t* at = nullptr;  // where the DMA writes
  std::shared_ptr<DmaWork> work;
  double mean = -1;
};

void SensorInterface::Reset(unsigned index) {
  uint64_t const generation = generation_ + 1;
  *this = SensorInterface{};
  index_ = index;
  generation_ = generation;
}

uint32_t SensorInterface::Reg(uint32_t word) const { return Model().BankRead(bank_, kBlock[index_] + 4 * word); }

bool SensorInterface::Enabled() const { return (Reg(18) & 1u) && !(Reg(0) & 1u); }

bool SensorInterface::Go(unsigned bank) {
  bank_ = bank & 1;
  if (!Enabled()) {
    armed_ = false;
    return true;  // not taken
  }
  armed_ = true;
  return false;
}

// Its own frame: the input word selects the path (receiver 0, or receiver 1
// and the display link) and, from a receiver, the virtual channel is this
// SIF's.
bool SensorInterface::Takes(chips::SensorFrame const& f, Input from, int receiver) const {
  // While the configuration block's input selection names a raw input DMA
  // (4-7), the interface takes its frames from memory, none from a receiver.
  uint32_t const selected = Model().BankWords(0)[(kInputSelect + 4 * index_) / 4];
  if (selected >= 4 && selected <= 7) return false;
  uint32_t const input = Reg(19) & 3u;
  if (receiver < 0) return input == from;
  if (input != (receiver == 0 ? kFromMipi : kFromMipi1)) return false;
  // Input 2 is the display link's while a trained link is routed here.
  if (receiver == 1 && DisplayLink().Feeds(index_)) return false;
  return f.virtualChannel == VirtualChannelOf(index_);
}

void SensorInterface::FrameStart(chips::SensorFrame const& f, Input from, int receiver) {
  if (!Takes(f, from, receiver)) return;  // another sensor's
  inFrame_ = false;
  if (!Enabled()) return;
  inFrame_ = true;
  frameReceiver_ = receiver;
  ++seen_;
  uint64_t t = Config().TimeCode();
  for (unsigned b = 0; b < 2; ++b) {
    Model().Latch(b, kBlock[index_] + 4 * 29, uint32_t(t));
    Model().Latch(b, kBlock[index_] + 4 * 30, uint32_t(t >> 32));
  }
  capturing_ = armed_;
  ahead_ = nullptr;
  statsAhead_ = nullptr;
  if (armed_) {
    for (uint32_t w = 0; w < 10; ++w) dma_[w] = Reg(kOutputDma + w);
    armed_ = false;
    // What the frame's end will render, begun now: the frame's inputs and
    // its DMA words are fixed from here on. A light of its own (a flash)
    // may change mid-frame, and a moving device's image track is known only
    // once the exposures have passed: such frames are rendered at their end.
    SifOutput const o(dma_);
    if (world::Workers() > 1 && !f.extraLux && !f.moving) {
      statsAhead_ = FEStatsBlocks::SensorFrameStart(f, Model().BankWords(0)[(0x44 + 4 * (14 + index_)) / 4]);
      uint8_t* p = (dma_[0] & 1u) && o.fit != 0 && o.height != 0 ? Model().Memory(o.address, o.bytes, false) : nullptr;
      if (p != nullptr) {
        auto a = std::make_shared<Ahead>();
        a->key = FrameKey(f);
        a->at = p;
        auto frame = std::make_shared<chips::SensorFrame>(f);
        Ahead* raw = a.get();
        a->work = DmaWork::Start(
            {{p, o.bytes, true}}, [frame, o, raw, p, keep = a] { raw->mean = RenderSifFrame(*frame, o, p, o.stride); },
            true);  // (a frame's time before its end needs it)
        ahead_ = std::move(a);
      }
    }
    Model().RaiseSource(kSifSource + index_, kFrameStart);
  } else {
    ++unarmed_;
    Model().RaiseSource(kSifSource + index_, kFrameStart | kNotArmed);
  }
}

void SensorInterface::FrameEnd(chips::SensorFrame const& f, Input from, int receiver) {
  if (!inFrame_ || receiver != frameReceiver_ || !Takes(f, from, receiver)) return;
  inFrame_ = false;
  Model().RaiseSource(kSifSource + index_, kFrameEnd);
  if (!capturing_) return;
  capturing_ = false;
  // The statistics blocks the go routed this frame to see it as well.
  std::shared_ptr<Ahead> ahead = std::move(ahead_);
  std::shared_ptr<FEStatsBlocks::Ahead> statsAhead = std::move(statsAhead_);
  FEStats().SensorFrameEnd(f, Model().BankWords(0)[(0x44 + 4 * (14 + index_)) / 4], statsAhead.get());
  BodyResponseModel().Captured(f.scene);
  FaceResponseModel().Captured(f.scene);
  for (uint32_t h = 0; h < AttentionResponse::kHeads; ++h) AttentionResponseModel(h).Captured(f.scene);
  Captured c;
  c.sequence = f.sequence;
  c.receiver = receiver;
  c.virtualChannel = f.virtualChannel;
  c.start = f.start;
  c.end = f.end;
  uint64_t bytes = 0;
  if (dma_[0] & 1u) {
    SifOutput const o(dma_);
    c.address = o.address;
    c.stride = o.stride;
    c.width = o.width;
    c.height = o.height;
    c.format = o.format;
    bytes = o.bytes;
    uint8_t* p = o.fit != 0 && c.height != 0 ? Model().Memory(c.address, bytes, false) : nullptr;
    if (p == nullptr && bytes != 0) {
      Model().AxiWriteError(kDmaIndex[index_]);
      bytes = 0;
    } else if (p != nullptr && ahead != nullptr && ahead->key == FrameKey(f) && ahead->at == p) {
      ++renderedAhead_;
    } else if (p != nullptr) {
      // Rendered from the frame as it ended (after any render begun at its start).
      auto a = std::make_shared<Ahead>();
      auto frame = std::make_shared<chips::SensorFrame>(f);
      Ahead* raw = a.get();
      a->work = DmaWork::Start({{p, bytes, true}}, [frame, o, raw, p, keep = a] {
        raw->mean = RenderSifFrame(*frame, o, p, o.stride);
      });
      ahead = std::move(a);
    } else {
      ahead = nullptr;
    }
  }
  if (!(dma_[0] & 1u)) ahead = nullptr;
  unsigned index = index_;
  c.done = board::Now() + DrainTime(bytes);
  ++capturedCount_;
  // The frame's bytes are in memory by the DMA's done, and its mean known.
  size_t const at = captured.size();
  bool const keep = keepCaptures;
  if (keep) captured.push_back(c);
  uint64_t const generation = generation_;
  board::ScheduleAt(c.done, [this, index, ahead, at, keep, generation] {
    if (ahead) {
      ahead->work->Wait();
      if (keep && generation == generation_ && at < captured.size()) captured[at].mean = ahead->mean;
    }
    Model().RaiseSource(kSifDmaSource + index, kDmaDone);
  });
}

// ---- MIPI receiver ----

void MipiReceiver::Reset(unsigned index) {
  Block h = hostBlock, r = rxBlock;
  *this = MipiReceiver{};
  index_ = index;
  hostBlock = h;
  rxBlock = r;
  hostBlock.owner = rxBlock.owner = this;
  hostBlock.receiver = false;
  rxBlock.receiver = true;
}

bool MipiReceiver::Ready() const {
  return (host_[2] & 1u) && (host_[3] & 1u) && (host_[4] & 1u) && (rx_[0] & 1u);
}

void MipiReceiver::Line() {
  if (rx_[3] & rx_[4])
    board::RaiseLine(int(19 + index_));
  else
    board::LowerLine(int(19 + index_));
}

void MipiReceiver::FrameStart(chips::SensorFrame const& f) {
  unsigned const vc = f.virtualChannel & 3u;
  passing_[vc] = Ready() && !linkLost_;
  if (!passing_[vc]) {
    ++dropped_;
    return;
  }
  uint32_t const size = rx_[12], width = size & 0x3FFFu, height = (size >> 16) & 0x3FFFu;
  if (size != 0 && (f.width > width || f.height > height)) {
    passing_[vc] = false;
    ++oversized_[vc];
    ErrorRaise(1u << 11);
    return;
  }
  for (unsigned s = 0; s < 4; ++s) Sif(s).FrameStart(f, SensorInterface::kFromMipi, int(index_));
}

void MipiReceiver::FrameEnd(chips::SensorFrame const& f) {
  unsigned const vc = f.virtualChannel & 3u;
  if (!passing_[vc]) return;
  passing_[vc] = false;
  rx_[3] |= 1u << 13;
  Line();
  for (unsigned s = 0; s < 4; ++s) Sif(s).FrameEnd(f, SensorInterface::kFromMipi, int(index_));
}

void MipiReceiver::CutFrames() {
  if (Ready()) return;
  for (unsigned vc = 0; vc < 4; ++vc)
    if (passing_[vc]) {
      passing_[vc] = false;
      ++cut_[vc];
    }
}

void MipiReceiver::ErrorRaise(uint32_t errorBits) {
  rx_[7] |= errorBits;
  rx_[3] |= 1u;
  Line();
}

void MipiReceiver::InjectError(uint32_t errorBits) { ErrorRaise(errorBits); }

void MipiReceiver::InjectLinkLoss() {
  linkLost_ = true;
  for (unsigned vc = 0; vc < 4; ++vc)
    if (passing_[vc]) {
      passing_[vc] = false;
      ++cut_[vc];
    }
  ErrorRaise(1u << 1);
}

uint32_t MipiReceiver::PhyTest(uint32_t code) const {
  auto it = phy_.find(code);
  return it == phy_.end() ? 0 : it->second;
}

// The test interface: an address phase (enable bit 16 of the data word high
// on a rising clock edge) takes the code's high nibble on the next rising
// edge and its low byte on the falling edge with enable set; each rising
// edge after that writes the data byte to the register.
void MipiReceiver::PhyControl(uint32_t value) {
  bool before = host_[12] & 2u, after = value & 2u;
  host_[12] = value;
  uint32_t data = host_[13];
  bool enable = data & 0x10000u;
  if (value & 1u) {  // test clear
    phyState_ = 0;
    return;
  }
  if (!before && after) {
    if (enable) {
      if (phyState_ != 2) phyState_ = phyState_ == 0 || phyState_ == 3 ? 1 : phyState_;
    } else if (phyState_ == 1) {
      phyHigh_ = data & 0xF;
      phyState_ = 2;
    } else if (phyState_ == 3) {
      phy_[phyHigh_ << 8 | phyLow_] = data & 0xFF;
    }
  } else if (before && !after && enable && phyState_ == 2) {
    phyLow_ = data & 0xFF;
    phyState_ = 3;
  }
}

uint64_t MipiReceiver::Block::Read(uint64_t offset, unsigned) {
  uint32_t w = uint32_t(offset / 4);
  return receiver ? owner->Rx(w) : owner->Host(w);
}

void MipiReceiver::Block::Write(uint64_t offset, uint64_t value64, unsigned) {
  uint32_t w = uint32_t(offset / 4), value = uint32_t(value64);
  MipiReceiver& m = *owner;
  if (!receiver) {
    if (w == 12) {
      m.PhyControl(value);
      return;
    }
    if (w == 3 && !(value & 1u)) {
      if (m.host_[3] & 1u) ++m.phyResets_;
      m.linkLost_ = false;
    }
    if (w < 256) m.host_[w] = value;
    m.CutFrames();
    return;
  }
  if (w >= 2048) return;
  if (w == 3 || w == 7) {
    m.rx_[w] &= ~value;  // write one to clear
  } else {
    m.rx_[w] = value;
  }
  m.CutFrames();
  m.Line();
}

// ---- display-link receiver ----

void DisplayLinkReceiver::Reset() {
  latch_.clear();
  triggered_ = false;
  ++generation_;
  sideBandTransfers_ = powerUps_ = 0;
  for (auto& e : laneErrors) e = 0;
  powerTriggerLate = false;
  for (auto& c : coefficientControl) c = 0;
  for (auto& c : coefficientStatus) c = 0;
  high.owner = this;
  for (unsigned f = 0; f < 8; ++f) {
    ports_[f].owner = this;
    ports_[f].frontEnd = f;
    ports_[f].sif = nullptr;
    ports_[f].sideBand = -1;
    ports_[f].passing = false;
  }
}

uint32_t DisplayLinkReceiver::At(uint64_t address) const {
  auto it = latch_.find(address);
  return it == latch_.end() ? 0 : it->second;
}

namespace {
// The lane of a lane register and its offset from the lane's base
// (0x2_1254_8000 + 0x800 L); the lanes' registers are at offsets 0x800 to
// 0xFFF, so each reaches into the next lane's stride. -1 for other addresses.
constexpr uint64_t kLaneBlocks = 0x212548000ull;
int LaneOf(uint64_t address, uint32_t* offset) {
  if (address < kLaneBlocks + 0x800 || address >= kLaneBlocks + 7 * 0x800) return -1;
  uint64_t rel = address - kLaneBlocks;
  *offset = uint32_t(rel % 0x800 + 0x800);
  return int(rel / 0x800 - 1);
}
}  // namespace

uint64_t DisplayLinkReceiver::Read(uint64_t offset, unsigned) {
  uint64_t a = kBase + offset;
  if (a == kPowerControl) return (At(a) & ~(1u << 21)) | (triggered_ ? 1u << 21 : 0u);
  uint32_t o = 0;
  int lane = LaneOf(a, &o);
  if (lane >= 0 && o == 0xA70) return (At(a) & ~0xFF00u) | (coefficientControl[lane] & 0xFF00u);
  if (lane >= 0 && o == 0xA74) return coefficientStatus[lane];
  return At(a);
}

void DisplayLinkReceiver::Write(uint64_t offset, uint64_t value64, unsigned) {
  uint64_t a = kBase + offset;
  uint32_t value = uint32_t(value64);
  if (a == kPowerControl) {
    bool was = At(a) & 1u;
    latch_[a] = value;
    if (!was && value == 0x200000u) ++powerUps_;
    if (!(value & 1u)) {
      triggered_ = false;
      ++generation_;
    } else if (!was && !powerTriggerLate) {
      uint64_t gen = ++generation_;
      board::ScheduleIn(500 * board::kMicrosecond, [this, gen] {
        if (gen == generation_) triggered_ = true;
      });
    }
    return;
  }
  uint32_t o = 0;
  int lane = LaneOf(a, &o);
  if (lane >= 0 && o == 0x8B4) {
    if (value == 7) latch_[a + 4] = laneErrors[lane] & 0xFFFF;
    if (value == 2) laneErrors[lane] = 0;
  }
  latch_[a] = value;
}

bool DisplayLinkReceiver::LinkUp(unsigned f) const {
  uint64_t a = f <= 3 ? 0x212410000ull + 0x40000ull * f : 0x212910000ull + 0x40000ull * (f - 4);
  return At(a + 0x408) == 0x40 && (At(kPowerControl) & 0x100u) && triggered_;
}

uint8_t DisplayLinkReceiver::Dpcd(unsigned f, uint32_t address) const {
  if (address == 0x202 || address == 0x203) return f < 8 && LinkUp(f) ? 0x77 : 0x00;
  return 0;
}

SensorInterface* DisplayLinkReceiver::SifOf(unsigned f) const {
  if (f >= 8) return nullptr;
  if (ports_[f].sif != nullptr) return ports_[f].sif;
  uint32_t const select = At(0x212540000ull);
  for (unsigned b = 0; b < 4; ++b)
    if (((select >> (4 * b + 4)) & 7u) == f) return &Sif(b);
  return nullptr;
}

bool DisplayLinkReceiver::Feeds(unsigned sif) const {
  for (unsigned f = 0; f < 8; ++f)
    if (LinkUp(f) && SifOf(f) == &Sif(sif)) return true;
  return false;
}

void DisplayLinkReceiver::Port::FrameStart(chips::SensorFrame const& f) {
  target = owner->LinkUp(frontEnd) ? owner->SifOf(frontEnd) : nullptr;
  passing = target != nullptr;
  if (passing) target->FrameStart(f, SensorInterface::kFromDisplayLink);
}

void DisplayLinkReceiver::Port::FrameEnd(chips::SensorFrame const& f) {
  if (!passing) return;
  passing = false;
  target->FrameEnd(f, SensorInterface::kFromDisplayLink);
  if (sideBand >= 0 && sideBand < 4) owner->SideBand(unsigned(sideBand), f.sequence);
}

void DisplayLinkReceiver::SideBand(unsigned ch, uint32_t sequence) {
  Isp& m = Model();
  uint32_t go = m.BankRead(0, kSbGo[ch]);
  if (!(m.BankRead(0, kSbInControl[ch]) & 1u) || !(go & 1u)) return;
  unsigned out = 4;
  for (unsigned d = 0; d < 4; ++d)
    if (go & (1u << (4 + d))) out = d;
  if (out == 4) return;
  m.Latch(0, kSbGo[ch], go & ~1u);  // one transfer per go
  uint32_t const dmaEnable = m.BankRead(0, kSbOutDma[out]);
  uint32_t address = m.BankRead(0, kSbOutDma[out] + 16) & ~63u;
  uint64_t room = uint64_t(m.BankRead(0, kSbOutDma[out] + 20) & 0x3FFFFFFu) * 8;
  uint64_t stream = uint64_t(m.BankRead(0, kSbOutControl[out] + 28) & 0xFFFFFFu) * 8;
  uint64_t bytes = std::min(room, stream);
  if (!(dmaEnable & 1u) || bytes == 0) return;
  uint8_t* p = m.Memory(address, bytes, false);
  if (p == nullptr) {
    m.AxiWriteError(out);
    return;
  }
  // Embedded data: the frame's sequence number, then a counting pattern.
  for (uint64_t i = 0; i < bytes; ++i) p[i] = i < 4 ? uint8_t(sequence >> (8 * i)) : uint8_t(i);
  ++sideBandTransfers_;
  m.RaiseSource(kSbOutSource[out], 0x2);
}

// ---- the set ----

SensorInterface& Sif(unsigned index) {
  static SensorInterface sif[4];
  return sif[index & 3];
}

MipiReceiver& Mipi(unsigned index) {
  static MipiReceiver rx[2];
  return rx[index & 1];
}

DisplayLinkReceiver& DisplayLink() {
  static DisplayLinkReceiver link;
  return link;
}

void InstallReceivers() {
  for (unsigned s = 0; s < 4; ++s) {
    Sif(s).Reset(s);
    Model().SetSourceHandler(14 + s, [s](unsigned bank) { return Sif(s).Go(bank); });
  }
  for (unsigned r = 0; r < 2; ++r) {
    Mipi(r).Reset(r);
    board::MapDevice(MipiReceiver::kHostBase + MipiReceiver::kHostStride * r, MipiReceiver::kHostStride,
                     &Mipi(r).hostBlock);
    board::MapDevice(MipiReceiver::kRxBase + MipiReceiver::kRxStride * r, MipiReceiver::kRxStride,
                     &Mipi(r).rxBlock);
  }
  DisplayLink().Reset();
  board::MapDevice(DisplayLinkReceiver::kBase, DisplayLinkReceiver::kSpan, &DisplayLink());
  board::MapDevice(DisplayLinkReceiver::kHighBase, DisplayLinkReceiver::kHighSpan, &DisplayLink().high);
}

}  // namespace isp

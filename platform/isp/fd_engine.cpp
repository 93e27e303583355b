#include "fd_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "isp_model.h"

namespace isp {

namespace {
constexpr uint32_t kTMERead = 0x000, kTMEStride = 0x008, kTMEClear = 0x01C, kTMESize = 0x028, kTMECounters = 0x0F8,
                   kTMEStatus = 0x110, kTMEEnable = 0x124;
constexpr uint32_t kNORMControl = 0x16000, kNORMDescriptors = 0x16004, kNORMSource = 0x16008, kNORMEnd = 0x1600C,
                   kNORMStride = 0x16010, kNORMBase = 0x16048, kNORMMaps = 0x1604C, kNORMEnable = 0x16070,
                   kNORMTable = 0x16100;
constexpr uint32_t kPREStride = 0x17008, kPRERead = 0x17014, kPREStatistic = 0x17020, kPREBank = 0x17030,
                   kPREMode = 0x17034, kPREEnable = 0x1703C;
constexpr uint32_t kBankA = 0x1E000, kCropX = 0x000, kCropY = 0x004, kOut2Size = 0x018, kOut1Size = 0x040,
                   kCoefficients = 0x050, kInputSize = 0x104;
constexpr uint32_t kMapEnables = 7u << 27;  // in the coefficient word
constexpr uint32_t kMap0 = 0x300, kMap0Stride = 0x30C, kMap3 = 0x324;  // window B, banked
constexpr uint32_t kTMEWrite = 0x200;  // window B
constexpr uint32_t kTMERecordBytes = 24576;
constexpr uint32_t kErrTMERead = 1, kErrTMEWrite = 2, kErrNORMRead = 4, kErrNORMWrite = 8, kErrPRERead = 0x10,
                   kErrPREWrite = 0x20;

// Sums of an 8-bit map over rectangles, from its integral image.
struct Integral {
  uint32_t w, h;
  std::vector<uint32_t> s;
  Integral(uint8_t const* m, uint32_t width, uint32_t height, uint32_t stride)
      : w(width), h(height), s(size_t(width + 1) * (height + 1), 0) {
    for (uint32_t y = 0; y < h; ++y) {
      uint32_t row = 0;
      for (uint32_t x = 0; x < w; ++x) {
        row += m[size_t(y) * stride + x];
        s[size_t(y + 1) * (w + 1) + x + 1] = s[size_t(y) * (w + 1) + x + 1] + row;
      }
    }
  }
  // Mean over [x0, x1) x [y0, y1).
  int Mean(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
    uint64_t const area = uint64_t(x1 - x0) * (y1 - y0);
    if (area == 0) return 0;
    uint64_t const W = w + 1;
    uint64_t sum = uint64_t(s[y1 * W + x1]) + s[y0 * W + x0] - s[y0 * W + x1] - s[y1 * W + x0];
    return int(sum / area);
  }
};

uint32_t Overlap(FdEngineModel::Candidate const& a, FdEngineModel::Candidate const& b) {
  int const x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int const x1 = std::min(a.x + a.size, b.x + b.size), y1 = std::min(a.y + a.size, b.y + b.size);
  if (x1 <= x0 || y1 <= y0) return 0;
  uint32_t const inter = uint32_t(x1 - x0) * uint32_t(y1 - y0);
  uint32_t const uni = uint32_t(a.size) * a.size + uint32_t(b.size) * b.size - inter;
  return inter * 100 / uni;  // percent of the union
}
}  // namespace

constexpr uint32_t FdEngineModel::kScaleSizes[];

class FdEngineModel::Timed {
 public:
  explicit Timed(StageTime& t) : t_(t), start_(std::chrono::steady_clock::now()) {}
  ~Timed() {
    auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    ++t_.runs;
    t_.nanoseconds += uint64_t(ns.count());
  }
  Timed(Timed const&) = delete;
  Timed& operator=(Timed const&) = delete;

 private:
  StageTime& t_;
  std::chrono::steady_clock::time_point start_;
};

std::vector<FdEngineModel::Candidate> FdEngineModel::Scan(uint8_t const* map, uint32_t width, uint32_t height,
                                                          uint32_t stride, uint32_t capacity,
                                                          uint32_t perScale[kScales]) {
  for (unsigned i = 0; i < kScales; ++i) perScale[i] = 0;
  std::vector<Candidate> all;
  if (map == nullptr || width == 0 || height == 0 || stride < width) return all;
  Integral in(map, width, height, stride);
  std::vector<uint8_t> scaleOf;
  for (unsigned k = 0; k < kScales; ++k) {
    uint32_t const s = kScaleSizes[k];
    if (s > width || s > height) break;
    // Window positions along each axis: every step from 0, then one flush
    // with the map's far edge when the steps stop short of it, so a face
    // pressed into an edge or a corner is scanned where it lies.
    uint32_t const step = std::max<uint32_t>(2, s / 8);
    auto next = [step, s](uint32_t p, uint32_t extent) {
      uint32_t const last = extent - s;
      return p < last && p + step > last ? last : p + step;
    };
    for (uint32_t y = 0; y + s <= height; y = next(y, height))
      for (uint32_t x = 0; x + s <= width; x = next(x, width)) {
        // The template: two eyes darker than the bridge between them and
        // than the cheeks below by 16 levels, a mouth darker than the cheeks
        // by 8; on cheeks darker than 128 the steps shrink with the cheeks'
        // level (an eighth and a sixteenth of it, above the map's noise), so
        // a face in shadow before a bright background is found as a lit one.
        auto band = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
          return in.Mean(x + s * a / 100, y + s * c / 100, x + s * b / 100, y + s * d / 100);
        };
        int const left = band(15, 40, 25, 45), right = band(60, 85, 25, 45), bridge = band(42, 58, 25, 45);
        int const cheeks = band(12, 88, 50, 68), mouth = band(30, 70, 72, 86);
        int const d[5] = {cheeks - left, cheeks - right, bridge - left, bridge - right, cheeks - mouth};
        int const eyeStep = std::clamp(cheeks / 8, 4, 16), mouthStep = std::clamp(cheeks / 16, 2, 8);
        if (d[0] < eyeStep || d[1] < eyeStep || d[2] < eyeStep || d[3] < eyeStep || d[4] < mouthStep) continue;
        int const score = std::min(d[0] + d[1] + d[2] + d[3] + d[4], 0xFFFF);
        all.push_back({uint16_t(x), uint16_t(y), uint16_t(s), uint16_t(score)});
        scaleOf.push_back(uint8_t(k));
      }
  }
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return all[a].score > all[b].score; });
  std::vector<Candidate> kept;
  for (size_t i : order) {
    if (kept.size() >= capacity) break;
    bool clash = false;
    for (Candidate const& k : kept) clash = clash || Overlap(k, all[i]) > 30;
    if (clash) continue;
    kept.push_back(all[i]);
    perScale[scaleOf[i]]++;
  }
  return kept;
}

void FdEngineModel::Average(uint8_t const* picture, uint32_t stride, uint32_t x0, uint32_t y0, uint32_t cw,
                            uint32_t ch, uint8_t* map, uint32_t mapStride, uint32_t w, uint32_t h) {
  for (uint32_t oy = 0; oy < h; ++oy) {
    uint32_t const sy0 = y0 + uint32_t(uint64_t(oy) * ch / h);
    uint32_t const sy1 = std::max(sy0 + 1, y0 + uint32_t(uint64_t(oy + 1) * ch / h));
    for (uint32_t ox = 0; ox < w; ++ox) {
      uint32_t const sx0 = x0 + uint32_t(uint64_t(ox) * cw / w);
      uint32_t const sx1 = std::max(sx0 + 1, x0 + uint32_t(uint64_t(ox + 1) * cw / w));
      uint64_t sum = 0;
      for (uint32_t y = sy0; y < sy1; ++y)
        for (uint32_t x = sx0; x < sx1; ++x) sum += picture[size_t(y) * stride + x];
      uint64_t const n = uint64_t(sy1 - sy0) * (sx1 - sx0);
      map[size_t(oy) * mapStride + ox] = uint8_t((sum + n / 2) / n);
    }
  }
}

uint64_t FdEngineModel::Read(uint64_t offset, unsigned width) {
  if (offset + width > kSpanA || offset % 4 != 0) return 0;
  uint32_t v = a_[offset / 4];
  if (width == 8 && offset / 4 + 1 < a_.size()) return v | uint64_t(a_[offset / 4 + 1]) << 32;
  return v;
}

void FdEngineModel::Write(uint64_t offset, uint64_t value, unsigned width) {
  if (offset + width > kSpanA || offset % 4 != 0) return;
  uint32_t const v = uint32_t(value);
  uint32_t const off = uint32_t(offset);
  switch (off) {
    case kStatus:  // write one to clear, as the clear register
    case kClear:
      a_[kStatus / 4] &= ~v;
      UpdateLine();
      return;
    case kEnable:
      a_[off / 4] = v;
      UpdateLine();
      return;
    case kTMEClear:
      a_[off / 4] = v;
      if (v & 1) {  // cancels a run
        ++tmeGeneration_;
        tmeRunning_ = false;
      }
      return;
    case kPREMode:
      a_[off / 4] = v & ~1u;  // the go bit reads back 0
      if ((v & 1) && (a_[kPREEnable / 4] & 1)) StartPRE();
      return;
    case kTMEEnable:
    case kNORMEnable:
    case kPREEnable: {
      uint32_t const old = a_[off / 4];
      uint32_t nv = v;
      if (v & 2) {  // stage reset
        if (off == kTMEEnable) {
          ++tmeGeneration_;
          tmeRunning_ = false;
        } else if (off == kNORMEnable) {
          ++normGeneration_;
          normRunning_ = false;
        } else {
          ++preGeneration_;
          preRunning_ = false;
        }
        if (!busyStuck) nv &= ~2u;
      } else if (busyStuck) {
        nv |= old & 2;
      }
      a_[off / 4] = nv;
      if (off == kTMEEnable && (nv & 1) && !(old & 1) && (a_[kTMEClear / 4] & 1) == 0) StartTME();
      return;
    }
    case kNORMControl:
      a_[off / 4] = v;
      if ((v & 1) && (a_[kNORMEnable / 4] & 1)) StartNORM(v);
      return;
    default: a_[off / 4] = v; return;
  }
}

uint64_t FdEngineModel::WindowB::Read(uint64_t offset, unsigned width) {
  if (offset + width > kSpanB || offset % 4 != 0) return 0;
  return e_.b_[offset / 4];
}

void FdEngineModel::WindowB::Write(uint64_t offset, uint64_t value, unsigned width) {
  if (offset + width > kSpanB || offset % 4 != 0) return;
  e_.b_[offset / 4] = uint32_t(value);
}

void FdEngineModel::Reset() {
  std::fill(a_.begin(), a_.end(), 0u);
  std::fill(b_.begin(), b_.end(), 0u);
  ++preGeneration_;
  ++tmeGeneration_;
  ++normGeneration_;
  preRunning_ = tmeRunning_ = normRunning_ = false;
  preRuns_ = tmeRuns_ = normRuns_ = normPatches_ = 0;
  std::fill(std::begin(time_), std::end(time_), StageTime{});
  tmeStall = busyStuck = dmaFault = preStall = false;
  normDelay = 0;
}

void FdEngineModel::Raise(uint32_t bits) {
  a_[kStatus / 4] |= bits;
  UpdateLine();
}

void FdEngineModel::UpdateLine() { Model().UpdateLines(); }

void FdEngineModel::StartPRE() {
  if (preRunning_) return;
  preRunning_ = true;
  ++preRuns_;
  if (preStall) return;
  // The picture is read and the maps written from the registers at the go
  // (a later write to them, a streamed job's among them, does not change
  // the run); the done comes after the run's time.
  uint32_t const bank = (a_[kPREBank / 4] >> 1) & 1, in = a_[(kBankA + 0x1000 * bank + kInputSize) / 4];
  uint32_t const iw = in & 0x1FFF, ih = (in >> 16) & 0x1FFF, stride = a_[kPREStride / 4] >> 16;
  uint8_t const* picture = nullptr;
  if (!dmaFault && iw != 0 && ih != 0 && stride >= iw)
    picture = Model().Memory(a_[kPRERead / 4], uint64_t(stride) * (ih - 1) + iw, true);
  ComputePRE(picture, stride, iw, ih);
  uint64_t const pixels = uint64_t(iw) * ih;
  uint64_t const gen = preGeneration_;
  board::ScheduleIn(20 * board::kMicrosecond + pixels, [this, gen] {
    if (gen == preGeneration_ && preRunning_) FinishPRE();
  });
}

void FdEngineModel::FinishPRE() {
  preRunning_ = false;
  Raise(kPREDone);
}

// How a streaming back-end job reaches PRE. The firmware keeps the PRE
// registers in a face-detection register image (648 bytes) beside the
// channel's main image; the processing control's front-end driver writes
// it, and the engine server loads it with the job whose sections include
// the back-end interface's (the section of 0x14670): the per-bank words
// (window B's map write addresses, window A's bank at 0x1E000) into the
// bank the job was granted when it is loaded, the control words (0x17000-
// 0x1701C and the input mode 0x17034) and the bank select 0x17030 at its
// start, just before the go; at its source-done the words 0x17000-0x17034,
// the statistic among them, are read back into the image. The map write
// addresses come from the frame flow: it takes a buffer of the flow's face-
// detection map pool for the job and points the engine's map DMAs 3-9 (the
// words 0x300-0x320 of the bank) into it at the offsets of the map layout
// the processing control published. The job's go routes to destination
// 555, which is what makes the back end feed PRE.
uint64_t FdEngineModel::StreamPREArmed() const {
  uint32_t const bank = (a_[kPREBank / 4] >> 1) & 1;
  bool const streaming = (a_[kPREMode / 4] & 2) != 0;
  bool const maps = (a_[(kBankA + 0x1000 * bank + kCoefficients) / 4] & kMapEnables) != 0;
  return streaming && maps ? preGeneration_ + 1 : 0;
}

void FdEngineModel::StreamPRESize(uint32_t fallback, uint32_t* width, uint32_t* height) const {
  uint32_t const bank = (a_[kPREBank / 4] >> 1) & 1, in = a_[(kBankA + 0x1000 * bank + kInputSize) / 4];
  uint32_t const fw = fallback & 0xFFF, fh = (fallback >> 16) & 0x1FFF;
  *width = fw != 0 && fh != 0 ? fw : in & 0x1FFF;
  *height = fw != 0 && fh != 0 ? fh : (in >> 16) & 0x1FFF;
}

void FdEngineModel::StreamPRE(uint64_t generation, uint8_t const* luma, uint32_t width, uint32_t height) {
  if (generation == 0 || generation != preGeneration_ + 1) return;  // reset meanwhile
  ++preRuns_;
  if (preStall) return;
  ComputePRE(luma, width, width, height);
  Raise(kPREDone);
}

// The crop is taken within the input (the whole input when it is empty);
// an output of no size is not written. The picture (width x height at
// stride, null when it could not be read) must hold the input.
void FdEngineModel::ComputePRE(uint8_t const* picture, uint32_t stride, uint32_t pw, uint32_t ph) {
  Timed const timed(time_[kPRE]);
  uint32_t const bank = (a_[kPREBank / 4] >> 1) & 1;
  auto A = [&](uint32_t o) { return a_[(kBankA + 0x1000 * bank + o) / 4]; };
  auto B = [&](uint32_t o) { return b_[(0x100 * bank + o) / 4]; };
  uint32_t const in = A(kInputSize), iw = in & 0x1FFF, ih = (in >> 16) & 0x1FFF;
  if (picture == nullptr || iw == 0 || ih == 0 || iw > pw || ih > ph) {
    a_[kError / 4] |= kErrPRERead;
    a_[kPREStatistic / 4] = 0;
    return;
  }
  uint32_t const cx = A(kCropX), cy = A(kCropY);
  uint32_t x0 = cx & 0x1FFF, x1 = (cx >> 16) & 0x1FFF, y0 = cy & 0x1FFF, y1 = (cy >> 16) & 0x1FFF;
  if (x1 < x0 || x0 >= iw) x0 = 0, x1 = iw - 1;
  if (y1 < y0 || y0 >= ih) y0 = 0, y1 = ih - 1;
  uint32_t const cw = std::min(x1 + 1, iw) - x0, ch = std::min(y1 + 1, ih) - y0;
  struct Out {
    uint32_t w, h, address, stride;
  } const outs[2] = {{A(kOut1Size) & 0x7FF, (A(kOut1Size) >> 16) & 0x7FF, B(kMap0), B(kMap0Stride)},
                     {A(kOut2Size) & 0xFFF, (A(kOut2Size) >> 16) & 0xFFF, B(kMap3), A(kOut2Size) & 0xFFF}};
  uint64_t variance = 0;
  for (unsigned i = 0; i < 2; ++i) {
    Out const& o = outs[i];
    if (o.w == 0 || o.h == 0) continue;
    uint8_t* map = o.stride < o.w || dmaFault ? nullptr
                                              : Model().Memory(o.address, uint64_t(o.stride) * (o.h - 1) + o.w, true);
    if (map == nullptr) {
      a_[kError / 4] |= kErrPREWrite;
      continue;
    }
    Average(picture, stride, x0, y0, cw, ch, map, o.stride, o.w, o.h);
    if (i != 0) continue;
    uint64_t sum = 0, squares = 0;
    for (uint32_t y = 0; y < o.h; ++y)
      for (uint32_t x = 0; x < o.w; ++x) {
        uint32_t const p = map[size_t(y) * o.stride + x];
        sum += p, squares += p * p;
      }
    uint64_t const n = uint64_t(o.w) * o.h;
    variance = (squares - sum * sum / n) / n;
  }
  a_[kPREStatistic / 4] = uint32_t(variance);
}

void FdEngineModel::StartTME() {
  if (tmeRunning_) return;
  tmeRunning_ = true;
  ++tmeRuns_;
  if (tmeStall) return;
  uint32_t const size = a_[kTMESize / 4];
  uint64_t const pixels = uint64_t(size & 0x7FF) * ((size >> 16) & 0x7FF);
  uint64_t const gen = tmeGeneration_;
  board::ScheduleIn(20 * board::kMicrosecond + pixels * 4, [this, gen] {
    if (gen == tmeGeneration_ && tmeRunning_) FinishTME();
  });
}

void FdEngineModel::FinishTME() {
  Timed const timed(time_[kTME]);
  tmeRunning_ = false;
  uint32_t const size = a_[kTMESize / 4];
  uint32_t const w = size & 0x7FF, h = (size >> 16) & 0x7FF, stride = a_[kTMEStride / 4];
  uint8_t const* map = nullptr;
  if (!dmaFault && w != 0 && h != 0 && stride >= w)
    map = Model().Memory(a_[kTMERead / 4], uint64_t(stride) * (h - 1) + w, true);
  uint32_t perScale[kScales] = {};
  std::vector<Candidate> found;
  if (map == nullptr)
    a_[kError / 4] |= kErrTMERead;
  else
    found = Scan(map, w, h, stride, (kTMERecordBytes - 8) / 8, perScale);
  uint8_t* out = dmaFault ? nullptr : Model().Memory(b_[kTMEWrite / 4], 8 + found.size() * 8, true);
  if (out == nullptr) {
    a_[kError / 4] |= kErrTMEWrite;
    found.clear();
    std::fill(perScale, perScale + kScales, 0u);
  } else {
    uint32_t const head[2] = {uint32_t(found.size()), 0};
    std::memcpy(out, head, 8);
    if (!found.empty()) std::memcpy(out + 8, found.data(), found.size() * 8);
  }
  for (unsigned i = 0; i < kScales; ++i) a_[kTMECounters / 4 + i] = std::min<uint32_t>(perScale[i], 0xFFF);
  a_[kTMEStatus / 4] = map == nullptr || out == nullptr ? 1u : 0u;
  Raise(kTMEDone);
}

void FdEngineModel::StartNORM(uint32_t mode) {
  if (normRunning_) return;
  normRunning_ = true;
  ++normRuns_;
  uint32_t const n = (mode >> 4) & 0xFF;
  uint64_t const gen = normGeneration_;
  board::ScheduleIn(10 * board::kMicrosecond + uint64_t(n) * 64 * 64 * 2 + normDelay, [this, gen] {
    if (gen == normGeneration_ && normRunning_) FinishNORM();
  });
}

void FdEngineModel::FinishNORM() {
  Timed const timed(time_[kNORM]);
  normRunning_ = false;
  uint32_t const mode = a_[kNORMControl / 4];
  uint32_t const n = (mode >> 4) & 0xFF, path = (mode >> 1) & 3;
  uint32_t const src = a_[kNORMSource / 4], end = a_[kNORMEnd / 4];
  uint32_t const stride = a_[kNORMStride / 4] & 0x3FFF, fw = (a_[kNORMStride / 4] >> 16) & 0x3FFF;
  uint8_t const* frame = nullptr;
  uint32_t fh = 0;
  if (!dmaFault && end >= src && stride != 0 && fw != 0) {
    frame = Model().Memory(src, uint64_t(end - src) + 1, true);
    fh = (end - src + 1 + stride - fw) / stride;
  }
  uint8_t const* desc = dmaFault ? nullptr : Model().Memory(a_[kNORMDescriptors / 4], uint64_t(n) * 32, true);
  uint8_t table[256];
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t const w = a_[kNORMTable / 4 + i];
    table[4 * i] = uint8_t(w >> 24);
    table[4 * i + 1] = uint8_t(w >> 16);
    table[4 * i + 2] = uint8_t(w >> 8);
    table[4 * i + 3] = uint8_t(w);
  }
  if (frame == nullptr || desc == nullptr || n == 0) {
    a_[kError / 4] |= kErrNORMRead;
    Raise(kNORMDone);
    return;
  }
  uint32_t const base = a_[kNORMBase / 4];
  uint32_t const normOffset = a_[kNORMMaps / 4] & 0x1FFFFFF, statOffset = a_[kNORMMaps / 4 + 6] & 0x1FFFFFF;
  bool const raw = (mode >> 16) & 1;
  auto sample = [&](int64_t x, int64_t y) -> uint8_t {
    x = std::clamp<int64_t>(x, 0, fw - 1);
    y = std::clamp<int64_t>(y, 0, int64_t(fh) - 1);
    return frame[size_t(y) * stride + size_t(x)];
  };
  std::vector<uint8_t> patch;
  for (uint32_t r = 0; r < n; ++r) {
    uint32_t w[8];
    std::memcpy(w, desc + (path == 1 ? 8 : 32) * r, path == 1 ? 8 : 28);
    uint32_t s;
    if (path == 1) {
      s = w[1];
      if (s < 8 || s > 64 || w[0] < src) break;
      uint32_t const start = w[0] - src;
      patch.assign(size_t(s) * s, 0);
      for (uint32_t v = 0; v < s; ++v)
        for (uint32_t u = 0; u < s; ++u) patch[v * s + u] = sample(start % stride + u, start / stride + v);
    } else {
      s = w[4] >> 24;
      if (s < 8 || s > 64) break;
      // From the start corner: u along the rotated x axis, v along the
      // rotated y axis, each step (c, s) / (-s, c) in 1/4096 pixel,
      // directed toward the patch's centre by the orientation case.
      static constexpr int8_t kCorner[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}, {-1, 1}};
      uint32_t const c = (w[5] >> 24) & 7;
      int64_t const C = int16_t(w[2] & 0xFFFF), S = int16_t(w[2] >> 16);
      int64_t const su = -kCorner[c][0], sv = -kCorner[c][1];
      int64_t const x0 = int64_t(w[4] & 0xFFFFFF) * 4096 + int64_t(w[3] >> 16) / 4, y0 = int64_t(w[5] & 0xFFFFFF) * 4096;
      patch.assign(size_t(s) * s, 0);
      for (uint32_t v = 0; v < s; ++v)
        for (uint32_t u = 0; u < s; ++u) {
          int64_t const du = su * int64_t(u), dv = sv * int64_t(v);
          int64_t const x = x0 + du * C - dv * S + 2048, y = y0 + du * S + dv * C + 2048;
          patch[v * s + u] = sample(x >> 12, y >> 12);
        }
    }
    ++normPatches_;
    uint64_t sum = 0;
    for (uint8_t p : patch) sum += p;
    uint32_t const mean = uint32_t(sum / patch.size());
    uint64_t dev = 0;
    for (uint8_t p : patch) dev += uint32_t(p > mean ? p - mean : mean - p);
    uint32_t const mad = uint32_t(dev / patch.size());
    size_t const bytes = patch.size();
    auto put = [&](uint32_t offset, void const* data, size_t count) {
      uint8_t* d = Model().Memory(uint64_t(base) + offset, count, true);
      if (d == nullptr)
        a_[kError / 4] |= kErrNORMWrite;
      else
        std::memcpy(d, data, count);
    };
    if (raw) put(uint32_t(r * bytes), patch.data(), bytes);
    if (normOffset != 0) {
      std::vector<uint8_t> mapped(bytes);
      for (size_t i = 0; i < bytes; ++i) mapped[i] = table[patch[i]];
      put(normOffset + uint32_t(r * bytes), mapped.data(), bytes);
    }
    if (statOffset != 0) {
      uint32_t rec[16] = {mean, mad};
      put(statOffset + 64 * r, rec, sizeof rec);
    }
  }
  Raise(kNORMDone);
}

FdEngineModel& FdEngine() {
  static FdEngineModel m;
  return m;
}

void InstallFdEngine() {
  FdEngine().Reset();
  board::MapDevice(FdEngineModel::kBaseA, FdEngineModel::kSpanA, &FdEngine());
  board::MapDevice(FdEngineModel::kBaseB, FdEngineModel::kSpanB, &FdEngine().B());
  Model().SetExternalSource(FdEngineModel::kSource, [] { return FdEngine().Pending(); });
}

}  // namespace isp

// The depth engine model: latching registers behind a power switch, the
// start of a block-matching pass, its output channels and its completion.
#include "depth_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "isp_model.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace isp {

namespace {

constexpr uint32_t kRgSize = 0x080B8, kS2dControl = 0x1B038, kS2dSlope = 0x1B03C, kS2dOffset = 0x1B040;
constexpr uint32_t kRmaDone = 0x24008, kStart0 = 0x24010, kStart1 = 0x24018, kRmaSize0 = 0x24020,
                   kRmaSize1 = 0x24034;
constexpr uint32_t kPsbBin0 = 0x17070, kRmaFormat0 = 0x2E04C, kRmaFormat1 = 0x2E070;
constexpr uint32_t kWmaEnable = 0x25000, kWmaStatus = 0x25010, kWmaCounter = 0x25030;
constexpr uint32_t kRmaAddress0 = 0x2E050, kRmaStride0 = 0x2E054, kRmaLines0 = 0x2E05C, kRmaAddress1 = 0x2E074,
                   kRmaStride1 = 0x2E078, kRmaLines1 = 0x2E080;
// Read channel 0's pack code (bits 4-6): 5 reads packed 4-bit samples, as
// channel 1 reads the reference (a re-read of the tiled picture output).
constexpr uint32_t kRmaPack0 = 0x24014, kPacked4 = 5;
// The tiled picture output, channel 3: record, data-counter enable bit. The
// reference-side tiled output, channel 4, has no enable bit: its record's
// bit 0 switches it.
constexpr uint32_t kTiledRecord = 0x2F0B8, kTiledEnable = 0x4000, kTiledChannel = 3;
constexpr uint32_t kTiledRefRecord = 0x2F0E4, kTiledRefChannel = 4;
// Output channels the model writes: record, enable bit in 0x25000, counter.
struct Out {
  uint32_t record, enable, channel;
};
constexpr Out kShiftOut{0x2F188, 0x80000, 8}, kDepthOut{0x2F040, 0x1000, 1}, kVerticalOut{0x2F1B0, 0x100000, 9},
              kDisparityOut{0x2F068, 0x800, 0};
constexpr uint32_t kPointsRecord = 0x2F110, kPointsEnable = 0x10000;
constexpr uint32_t kDxcControl = 0xA000, kDxcScale = 0xA014, kDxcRefDisparity = 0xA020, kDxcG = 0xA040,
                   kDxcF = 0xA058;

// The low `bits` of a word as a two's-complement number.
int64_t Signed(uint32_t word, unsigned bits) {
  uint64_t const v = word & ((1ull << bits) - 1);
  return (v >> (bits - 1)) ? int64_t(v) - int64_t(1ull << bits) : int64_t(v);
}

// The rectifying mappings of the DXC block: the picture's (F, nine
// entries) and the reference's (G, rows 0 and 2), with the disparity scale
// and the reference plane's code. Off (bits 0-1 of 0xA000 not both set),
// the mappings are the identity, so the plane's disparity counts as 0.
struct Rectify {
  bool on = false;
  double f0[3]{}, f2[3]{}, g0[3]{}, g2[3]{}, scale = 1.0, refDisparity = 0.0;
  // The rectified disparity of the reference plane at input sample (u, v):
  // the picture's and the reference's same sample, mapped.
  double PlaneDisparity(double u, double v) const {
    if (!on) return 0.0;
    double const zf = f2[0] * u + f2[1] * v + f2[2], zg = g2[0] * u + g2[1] * v + g2[2];
    if (zf == 0.0 || zg == 0.0) return 0.0;
    return scale * ((f0[0] * u + f0[1] * v + f0[2]) / zf - (g0[0] * u + g0[1] * v + g0[2]) / zg);
  }
};

Rectify RectifyOf(std::vector<uint32_t> const& r) {
  auto at = [&](uint32_t off) { return r[off / 4]; };
  Rectify x;
  x.refDisparity = double(Signed(at(kDxcRefDisparity), 21)) / 1024.0;
  x.on = (at(kDxcControl) & 3) == 3;
  if (!x.on) return x;
  // Row 0: two ratios in 26 bits at 2^24 and an offset in 27 bits at 2^14;
  // row 2: two in 31 bits at 2^34 and the last, positive, in 23 bits at
  // 2^22 (the mappings are normalised to make it 1).
  auto row0 = [&](uint32_t base, double* m) {
    m[0] = double(Signed(at(base), 26)) / std::ldexp(1.0, 24);
    m[1] = double(Signed(at(base + 4), 26)) / std::ldexp(1.0, 24);
    m[2] = double(Signed(at(base + 8), 27)) / std::ldexp(1.0, 14);
  };
  auto row2 = [&](uint32_t base, double* m) {
    m[0] = double(Signed(at(base), 31)) / std::ldexp(1.0, 34);
    m[1] = double(Signed(at(base + 4), 31)) / std::ldexp(1.0, 34);
    m[2] = double(at(base + 8) & 0x7FFFFF) / std::ldexp(1.0, 22);  // unsigned: 1.0 is 2^22
  };
  row0(kDxcF, x.f0), row2(kDxcF + 24, x.f2);
  row0(kDxcG, x.g0), row2(kDxcG + 12, x.g2);
  x.scale = double(Signed(at(kDxcScale), 24)) / std::ldexp(1.0, 20);
  return x;
}

// The disparity prediction's epipolar matrix E (0x1D180; 0x1D1C0 repeats
// it), read while the prediction is filled (0x80A0 bit 19). For picture
// sample (u, v) of the grid the engine matches on (the picture after the
// input scaler), (e0, e1, e2) = E (u, v, 1) is its epipolar line in the
// reference: the dot that sample sees lies, whatever its depth, at row
// (e0 x + e1) / e2 of reference column x. Reference column x is the
// sample's column plus the shift less the image shift's columns (0x80CC
// bits 0-11), so at shift d the line's row is the sample's row plus
// r0 + s d: r0 the rows at shift 0 and s the rows per pixel of shift. The
// plane-induced mappings P1 and P2 (0x1D100, 0x1D140) map the sample onto
// that line at the near and far limits of the depth range: the shifts
// between the two columns, widened by the sample's first-stage window, are
// the ones searched for it (`Window`). Entries (0,0) and (0,1) are 31 bits
// at 2^29, (0,2) 22 bits at 2^18, (1,0), (1,1) 31 bits at 2^19, (1,2) 22
// bits at 2^8, (2,0) and (2,1) whole words at 2^35, (2,2) 24 bits at 2^22;
// P1 and P2 have rows 0 and 1 at 2^19 (their last entries at 2^8).
// The search range: 0x80D0 the shifts (bits 0-8 the least, 16-24 the
// greatest, each less the image shift's columns, 0x80CC bits 0-11), 0x80D8
// the vertical offsets (signed bytes 0 and 2: the least and the greatest
// less the image shift's rows). 0x80D4 and 0x80DC repeat them.
constexpr uint32_t kSearchX = 0x80D0, kSearchY = 0x80D8;
constexpr uint32_t kPredictionFlags = 0x80A0, kPredictionOn = 1u << 19, kEpipolar = 0x1D180, kImageShift = 0x80CC;
constexpr uint32_t kNearPlane = 0x1D100, kFarPlane = 0x1D140;
// The first-stage windows: for cell k of a 3 x 3 grid of the picture (row
// major), byte 0 of 0x1D004 + 4k is how far below the planes' least shift
// the search reaches and byte 1 how far above their greatest. The grid's
// boundaries are the bytes at 0x1D04C: the last 8-sample block of the first
// column (r0) and of the second (r2), of the first row (r1) and the second
// (r3).
constexpr uint32_t kWindows = 0x1D004, kRegions = 0x1D04C;
struct Prediction {
  bool on = false;
  double e[9]{}, p1[9]{}, p2[9]{};
  int8_t below[9]{}, above[9]{};
  uint8_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
  double shiftX = 0.0, shiftY = 0.0;  // the image shift (0x80CC)
  // The rows picture sample (u, v)'s epipolar line lies below it at shift
  // 0 (r0) and the rows it falls per pixel of shift (s); false (no
  // prediction there) where the line has no finite row.
  bool Line(double u, double v, double& r0, double& s) const {
    if (!on) return false;
    double const e0 = e[0] * u + e[1] * v + e[2], e1 = e[3] * u + e[4] * v + e[5], e2 = e[6] * u + e[7] * v + e[8];
    if (!(e2 > 0.0)) return false;
    r0 = (e0 * (u - shiftX) + e1) / e2 - v + shiftY;
    s = e0 / e2;
    return std::isfinite(r0) && std::isfinite(s);
  }
  double Rows(double u, double v) const {
    double r0 = 0.0, s = 0.0;
    return Line(u, v, r0, s) ? r0 : 0.0;
  }
  // The rows per pixel of shift along input row v, taken at its middle
  // column (the lines of a pair whose baseline lies in the image plane are
  // parallel); 0 where there is no line.
  double PerShift(double w, double v) const {
    double r0 = 0.0, s = 0.0;
    return Line(w / 2, v, r0, s) ? s : 0.0;
  }
  // The shifts searched for picture sample (u, v): from the least of the
  // near and far planes' shifts less the cell's window below to the
  // greatest plus its window above, the planes' shifts being the columns P1
  // and P2 send the sample to, less its own, plus the image shift's
  // columns. False (the search range whole) where either mapping has no
  // finite column there.
  bool Window(double u, double v, int& lo, int& hi) const {
    if (!on) return false;
    auto shiftOf = [&](double const* m, double& d) {
      double const z = m[6] * u + m[7] * v + m[8];
      if (!(z > 0.0)) return false;
      d = (m[0] * u + m[1] * v + m[2]) / z - u + shiftX;
      return std::isfinite(d) && std::fabs(d) < 1e6;
    };
    double dNear = 0.0, dFar = 0.0;
    if (!shiftOf(p1, dNear) || !shiftOf(p2, dFar)) return false;
    unsigned const bx = unsigned(u) / 8, by = unsigned(v) / 8;
    unsigned const col = bx <= r0 ? 0 : bx <= r2 ? 1 : 2, row = by <= r1 ? 0 : by <= r3 ? 1 : 2;
    unsigned const k = 3 * row + col;
    lo = int(std::floor(std::min(dNear, dFar))) - below[k];
    hi = int(std::ceil(std::max(dNear, dFar))) + above[k];
    return true;
  }
};

Prediction PredictionOf(std::vector<uint32_t> const& r) {
  auto at = [&](uint32_t off) { return r[off / 4]; };
  Prediction x;
  x.on = (at(kPredictionFlags) & kPredictionOn) != 0;
  if (!x.on) return x;
  double* m = x.e;
  for (unsigned i : {0u, 1u}) m[i] = double(Signed(at(kEpipolar + 4 * i), 31)) / std::ldexp(1.0, 29);
  m[2] = double(Signed(at(kEpipolar + 8), 22)) / std::ldexp(1.0, 18);
  for (unsigned i : {3u, 4u}) m[i] = double(Signed(at(kEpipolar + 4 * i), 31)) / std::ldexp(1.0, 19);
  m[5] = double(Signed(at(kEpipolar + 20), 22)) / std::ldexp(1.0, 8);
  for (unsigned i : {6u, 7u}) m[i] = double(int32_t(at(kEpipolar + 4 * i))) / std::ldexp(1.0, 35);
  m[8] = double(Signed(at(kEpipolar + 32), 24)) / std::ldexp(1.0, 22);
  for (auto [base, p] : {std::pair{kNearPlane, x.p1}, std::pair{kFarPlane, x.p2}}) {
    for (unsigned row : {0u, 1u}) {
      uint32_t const b = base + 12 * row;
      p[3 * row] = double(Signed(at(b), 31)) / std::ldexp(1.0, 19);
      p[3 * row + 1] = double(Signed(at(b + 4), 31)) / std::ldexp(1.0, 19);
      p[3 * row + 2] = double(Signed(at(b + 8), 22)) / std::ldexp(1.0, 8);
    }
    p[6] = double(int32_t(at(base + 24))) / std::ldexp(1.0, 35);
    p[7] = double(int32_t(at(base + 28))) / std::ldexp(1.0, 35);
    p[8] = double(Signed(at(base + 32), 24)) / std::ldexp(1.0, 22);
  }
  for (unsigned k = 0; k < 9; ++k) {
    uint32_t const word = at(kWindows + 4 * k);
    x.below[k] = int8_t(word & 0xFF), x.above[k] = int8_t((word >> 8) & 0xFF);
  }
  uint32_t const regions = at(kRegions);
  x.r0 = uint8_t(regions), x.r1 = uint8_t(regions >> 8), x.r2 = uint8_t(regions >> 16), x.r3 = uint8_t(regions >> 24);
  x.shiftX = double(Signed(at(kImageShift), 12));
  x.shiftY = double(Signed(at(kImageShift) >> 16, 11));
  return x;
}

// The picture brought onto its epipolar lines' rows at shift 0: sample
// (u, y) of the result is the picture's at row y - r0(u, y) (linear between
// its rows); rows above or below the picture repeat its edge rows. The rows
// that grow with the shift are the matcher's (`Match`'s rowsPerShift).
std::vector<uint8_t> ToReferenceRows(std::vector<uint8_t> const& pic, uint32_t w, uint32_t h, Prediction const& pr) {
  std::vector<uint8_t> out(pic.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double const src = std::clamp(y - pr.Rows(x, y), 0.0, double(h - 1));
      uint32_t const y0 = uint32_t(src), y1 = std::min(y0 + 1, h - 1);
      double const t = src - y0;
      out[y * size_t(w) + x] = uint8_t(std::lround(pic[y0 * size_t(w) + x] * (1 - t) + pic[y1 * size_t(w) + x] * t));
    }
  return out;
}

// Whether the processor has AVX2 (the model's vector loops).
bool HasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static bool const yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

// acc[x] += |a[x] - b[x]| for x below n: eight columns at a time with AVX2
// (the same integer sums), when the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) int AbsDiffAddAvx2(int32_t* acc, int16_t const* a, int16_t const* b, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i const va = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(a + x)));
    __m256i const vb = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(b + x)));
    __m256i* at = reinterpret_cast<__m256i*>(acc + x);
    _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_abs_epi32(_mm256_sub_epi32(va, vb))));
  }
  return x;
}
#endif

void AbsDiffAdd(int32_t* acc, int16_t const* a, int16_t const* b, int n) {
  int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) x = AbsDiffAddAvx2(acc, a, b, n);
#endif
  for (; x < n; ++x) acc[x] += std::abs(int32_t(a[x]) - int32_t(b[x]));
}

// The sum of |a - b| over a matching window (2 kHalf + 1 square) whose
// top-left samples are a and b, rows `stride` apart: with AVX2 the first
// eight columns of each row a vector, the ninth apart (the same integer sum:
// 81 differences of 16-bit values fit 32 bits).
static_assert(DepthEngineModel::kHalf == 4, "the vector window is nine samples wide");
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) int64_t WindowSadAvx2(int16_t const* a, int16_t const* b, size_t stride) {
  __m256i acc = _mm256_setzero_si256();
  int32_t ninth = 0;
  for (int j = 0; j < 9; ++j, a += stride, b += stride) {
    __m256i const va = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(a)));
    __m256i const vb = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(b)));
    acc = _mm256_add_epi32(acc, _mm256_abs_epi32(_mm256_sub_epi32(va, vb)));
    ninth += std::abs(int32_t(a[8]) - int32_t(b[8]));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  s = _mm_hadd_epi32(s, s);
  s = _mm_hadd_epi32(s, s);
  return int64_t(_mm_cvtsi128_si32(s)) + ninth;
}
#endif

int64_t WindowSad(int16_t const* a, int16_t const* b, size_t stride) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) return WindowSadAvx2(a, b, stride);
#endif
  int64_t sum = 0;
  for (int j = 0; j < 9; ++j, a += stride, b += stride)
    for (int i = 0; i < 9; ++i) sum += std::abs(a[i] - b[i]);
  return sum;
}

// Each sample less the mean of its window, over the window's mean absolute
// deviation (in 1/16): the matching works on local contrast, so that the
// brightness of the dots (which falls with distance) does not matter.
std::vector<int16_t> Normalise(uint8_t const* img, uint32_t w, uint32_t h, uint32_t stride, std::vector<uint8_t>& flat) {
  int const k = DepthEngineModel::kHalf;
  std::vector<int64_t> sum((w + 1) * size_t(h + 1), 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      sum[(y + 1) * size_t(w + 1) + x + 1] = img[y * size_t(stride) + x] + sum[y * size_t(w + 1) + x + 1] +
                                             sum[(y + 1) * size_t(w + 1) + x] - sum[y * size_t(w + 1) + x];
  auto box = [&](std::vector<int64_t> const& s, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, int(w)), y1 = std::min(y1, int(h));
    return s[y1 * size_t(w + 1) + x1] - s[y0 * size_t(w + 1) + x1] - s[y1 * size_t(w + 1) + x0] + s[y0 * size_t(w + 1) + x0];
  };
  std::vector<int32_t> centred(size_t(w) * h);
  std::vector<int64_t> dev((w + 1) * size_t(h + 1), 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      int x0 = int(x) - k, y0 = int(y) - k, x1 = int(x) + k + 1, y1 = int(y) + k + 1;
      int64_t n = int64_t(std::min(x1, int(w)) - std::max(x0, 0)) * (std::min(y1, int(h)) - std::max(y0, 0));
      int32_t c = int32_t(img[y * size_t(stride) + x] * 16 - box(sum, x0, y0, x1, y1) * 16 / n);
      centred[y * size_t(w) + x] = c;
      dev[(y + 1) * size_t(w + 1) + x + 1] =
          std::abs(c) + dev[y * size_t(w + 1) + x + 1] + dev[(y + 1) * size_t(w + 1) + x] - dev[y * size_t(w + 1) + x];
    }
  std::vector<int16_t> out(size_t(w) * h);
  flat.assign(size_t(w) * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      int x0 = int(x) - k, y0 = int(y) - k, x1 = int(x) + k + 1, y1 = int(y) + k + 1;
      int64_t n = int64_t(std::min(x1, int(w)) - std::max(x0, 0)) * (std::min(y1, int(h)) - std::max(y0, 0));
      int64_t mad = box(dev, x0, y0, x1, y1) / n;  // in 1/16 grey level
      if (mad < 16) {  // under one grey level of contrast: no texture to match
        flat[y * size_t(w) + x] = 1;
        mad = 16;
      }
      out[y * size_t(w) + x] = int16_t(std::clamp<int64_t>(centred[y * size_t(w) + x] * 64 / mad, -32767, 32767));
    }
  return out;
}

}  // namespace

std::vector<uint8_t> DepthEngineModel::ReadChannel(unsigned channel, uint32_t w, uint32_t h) {
  uint32_t address = regs_[(channel == 0 ? kRmaAddress0 : kRmaAddress1) / 4];
  uint32_t stride = regs_[(channel == 0 ? kRmaStride0 : kRmaStride1) / 4] & 0x3FFFFFC0u;
  uint32_t bits = (regs_[(channel == 0 ? kRmaFormat0 : kRmaFormat1) / 4] >> 8) & 0xFF;
  // Format code 4: 14-bit samples in 16 bits; 1: 10-bit samples in 16
  // bits; any other, or rows at a stride narrower than two bytes a sample
  // (the rear sets' 8-bit pictures): one byte a sample. The matcher works
  // on 8 bits.
  bool const sixteen = (bits == 4 || bits == 1) && stride >= 2ull * w;
  unsigned bytes = sixteen ? 2 : 1, drop = !sixteen ? 0 : bits == 4 ? 6 : 2;
  if (w == 0 || h == 0 || stride < uint64_t(w) * bytes) return {};
  uint8_t const* src = Model().Memory(address, uint64_t(stride) * (h - 1) + uint64_t(w) * bytes, true);
  if (src == nullptr) return {};
  std::vector<uint8_t> out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t const* row = src + size_t(y) * stride;
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t v = bytes == 2 ? uint32_t(row[2 * x] | row[2 * x + 1] << 8) >> drop : row[x];
      out[size_t(y) * w + x] = uint8_t(std::min<uint32_t>(v, 255));
    }
  }
  return out;
}

// A packed channel: W x H samples of 4 bits, two a byte (the first in the
// low nibble), rows of ceil(W / 2) bytes one after the other in the stream
// the channel reads: its record's lines (bits 16-29 of its size word,
// 0x2E05C or 0x2E080) of twice its width field (bits 0-13, 16-bit units)
// bytes, each line at the stride. The reference's set-up packs k rows to a
// line of the rows' least common multiple with 64 bytes; the tiled output
// is one row a line. Samples are scaled to 8 bits (x 17).
std::vector<uint8_t> DepthEngineModel::ReadPacked(unsigned channel, uint32_t w, uint32_t h) {
  uint32_t const address = regs_[(channel == 0 ? kRmaAddress0 : kRmaAddress1) / 4];
  uint32_t const stride = regs_[(channel == 0 ? kRmaStride0 : kRmaStride1) / 4] & 0x3FFFFFC0u;
  uint32_t const word = regs_[(channel == 0 ? kRmaLines0 : kRmaLines1) / 4];
  uint32_t const units = word & 0x3FFF, lines = (word >> 16) & 0x3FFF;
  uint64_t const lineBytes = 2ull * units, rowBytes = (uint64_t(w) + 1) / 2;
  if (w == 0 || h == 0 || lines == 0 || lineBytes == 0 || (lines > 1 && stride < lineBytes) ||
      lineBytes * lines < rowBytes * h)
    return {};
  uint8_t const* src = Model().Memory(address, uint64_t(stride) * (lines - 1) + lineBytes, true);
  if (src == nullptr) return {};
  std::vector<uint8_t> out(size_t(w) * h);
  for (uint64_t i = 0; i < uint64_t(w) * h; ++i) {
    uint64_t const y = i / w, x = i % w, at = y * rowBytes + x / 2;  // byte in the stream
    uint8_t const b = src[(at / lineBytes) * stride + at % lineBytes];
    out[i] = uint8_t(((x & 1) ? b >> 4 : b & 0xF) * 17);
  }
  return out;
}

// The tiled picture output: the picture as matched (after the input
// scaler), its top 4 bits a sample in the packed stream above, cut into the
// record's lines (height bits 16-26, width bits 0-13 in 16-bit units) at its
// stride; what the lines hold is written.
void DepthEngineModel::WriteTiled(unsigned channel, std::vector<uint8_t> const& picture, uint32_t w, uint32_t h) {
  uint32_t const record = channel == kTiledRefChannel ? kTiledRefRecord : kTiledRecord;
  uint32_t const size = regs_[(record + 32) / 4], stride = regs_[(record + 24) / 4];
  uint64_t const lineBytes = 2ull * (size & 0x3FFF), lines = (size >> 16) & 0x7FF, rowBytes = (uint64_t(w) + 1) / 2;
  if (picture.empty() || lineBytes == 0 || lines == 0 || (lines > 1 && stride < lineBytes)) return;
  uint64_t const bytes = std::min(lineBytes * lines, rowBytes * h);
  uint8_t* dst = Model().Memory(regs_[(record + 20) / 4], uint64_t(stride) * (lines - 1) + lineBytes, true);
  if (dst == nullptr) {
    regs_[kWmaStatus / 4] |= kDmaError;
    return;
  }
  for (uint64_t at = 0; at < bytes; ++at) {
    uint64_t const y = at / rowBytes, x = 2 * (at % rowBytes);
    uint8_t const lo = picture[y * w + x] >> 4, hi = x + 1 < w ? picture[y * w + x + 1] >> 4 : 0;
    dst[(at / lineBytes) * stride + at % lineBytes] = uint8_t(lo | hi << 4);
  }
  regs_[(kWmaCounter + 4 * channel) / 4] = uint32_t(bytes) & 0x3FFFFF;
  regs_[kWmaStatus / 4] |= 1u << channel;
}

std::vector<uint8_t> DepthEngineModel::Resample(uint8_t const* in, uint32_t w, uint32_t h, uint32_t ow, uint32_t oh) {
  std::vector<uint8_t> out(size_t(ow) * oh, 0);
  if (w == 0 || h == 0) return out;
  for (uint32_t y = 0; y < oh; ++y) {
    double const fy = std::clamp((y + 0.5) * h / oh - 0.5, 0.0, double(h - 1));
    uint32_t const y0 = uint32_t(fy), y1 = std::min(y0 + 1, h - 1);
    double const ty = fy - y0;
    for (uint32_t x = 0; x < ow; ++x) {
      double const fx = std::clamp((x + 0.5) * w / ow - 0.5, 0.0, double(w - 1));
      uint32_t const x0 = uint32_t(fx), x1 = std::min(x0 + 1, w - 1);
      double const tx = fx - x0;
      double const top = in[y0 * size_t(w) + x0] * (1 - tx) + in[y0 * size_t(w) + x1] * tx;
      double const bottom = in[y1 * size_t(w) + x0] * (1 - tx) + in[y1 * size_t(w) + x1] * tx;
      out[y * size_t(ow) + x] = uint8_t(std::lround(top * (1 - ty) + bottom * ty));
    }
  }
  return out;
}

static_assert(DepthSearchRange{}.dMax == DepthEngineModel::kSearch && DepthSearchRange{}.eMax == DepthEngineModel::kVertical,
              "the whole range is the model's");

DepthEngineModel::SearchRange DepthEngineModel::RangeOf() const {
  SearchRange r;
  uint32_t const x = regs_[kSearchX / 4], y = regs_[kSearchY / 4], shift = regs_[kImageShift / 4];
  int const shiftX = int(Signed(shift, 12)), shiftY = int(Signed(shift >> 16, 11));
  int const xMin = int(x & 0x1FF), xMax = int((x >> 16) & 0x1FF);
  if (xMax > xMin) r.dMin = std::max(-kSearch, xMin + shiftX), r.dMax = std::min(kSearch, xMax + shiftX);
  int const yMin = int(int8_t(y & 0xFF)), yMax = int(int8_t((y >> 16) & 0xFF));
  if (yMax > yMin) r.eMin = std::max(-kVertical, yMin + shiftY), r.eMax = std::min(kVertical, yMax + shiftY);
  return r;
}

std::vector<uint16_t> DepthEngineModel::Match(uint8_t const* picture, uint8_t const* reference, uint32_t w, uint32_t h,
                                              uint32_t stride, uint32_t ow, uint32_t oh,
                                              std::vector<uint16_t>* vertical, int rows, SearchRange range,
                                              std::vector<double> const* rowsPerShift,
                                              std::vector<ShiftWindow> const* window) {
  std::vector<uint16_t> shift(size_t(ow) * oh, uint16_t(kInvalidShift));
  if (vertical != nullptr) vertical->assign(size_t(ow) * oh, uint16_t(kInvalidShift));
  if (w == 0 || h == 0 || ow == 0 || oh == 0) return shift;
  std::vector<uint8_t> flatP, flatR;
  std::vector<int16_t> p = Normalise(picture, w, h, stride, flatP);
  std::vector<int16_t> r = Normalise(reference, w, h, stride, flatR);
  int const k = kHalf, D = kSearch, nd = 2 * D + 1;
  if (window != nullptr && window->size() != size_t(ow) * oh) window = nullptr;
  // No shift outside every pixel's window needs a cost.
  if (window != nullptr) {
    int lo = D, hi = -D;
    for (ShiftWindow const& x : *window) lo = std::min(lo, x.lo), hi = std::max(hi, x.hi);
    range.dMin = std::max(range.dMin, lo), range.dMax = std::min(range.dMax, hi);
  }
  // Rows of the input the output samples, and the columns.
  std::vector<uint32_t> rowOf(oh), colOf(ow);
  for (uint32_t y = 0; y < oh; ++y) rowOf[y] = uint32_t(uint64_t(y) * h / oh + (h / oh) / 2);
  for (uint32_t x = 0; x < ow; ++x) colOf[x] = uint32_t(uint64_t(x) * w / ow + (w / ow) / 2);
  std::vector<int64_t> cost(size_t(ow) * nd), colRun(w + 1, 0), rowCost(size_t(ow) * nd);
  std::vector<int32_t> colAcc(w);
  std::vector<int> rowOfBest(ow, 0);
  rows = std::clamp(rows, 0, kVertical);
  // The reference between its rows, in 1/kPhases row: phase q of sample
  // (x, y) is r(x, y) (kPhases - q) / kPhases + r(x, y + 1) q / kPhases
  // (the last row repeated), made when a shift first needs it.
  constexpr int kPhases = 16;
  std::vector<std::vector<int16_t>> phased(kPhases);
  auto phaseOf = [&](int q) -> int16_t const* {
    if (q == 0) return r.data();
    std::vector<int16_t>& a = phased[size_t(q)];
    if (a.empty()) {
      a.resize(size_t(w) * h);
      for (uint32_t y = 0; y < h; ++y) {
        int16_t const* r0 = &r[y * size_t(w)];
        int16_t const* r1 = &r[std::min(y + 1, h - 1) * size_t(w)];
        for (uint32_t x = 0; x < w; ++x) {
          int32_t const t = r0[x] * (kPhases - q) + r1[x] * q;
          a[y * size_t(w) + x] = int16_t((t + (t >= 0 ? kPhases / 2 : -kPhases / 2)) / kPhases);
        }
      }
    }
    return a.data();
  };
  // Where the reference's rows for shift d lie below input row v's: n whole
  // rows and q of its phases (the epipolar line's slope times d).
  auto along = [&](int v, int d, int& n, int& q) {
    double s = rowsPerShift != nullptr && size_t(v) < rowsPerShift->size() ? (*rowsPerShift)[size_t(v)] * d : 0.0;
    s = std::isfinite(s) ? std::clamp(s, -double(h), double(h)) : 0.0;
    long const t = std::lround(s * kPhases);
    n = int(t >= 0 ? t / kPhases : -((-t + kPhases - 1) / kPhases));
    q = int(t - long(n) * kPhases);
  };
  for (uint32_t oy = 0; oy < oh; ++oy) {
    int v = int(rowOf[oy]);
    if (v - k < 0 || v + k >= int(h)) continue;
    std::fill(cost.begin(), cost.end(), INT64_MAX);
    std::fill(rowOfBest.begin(), rowOfBest.end(), 0);
    // Each row offset of the reference in turn (only 0 without a row
    // search); a pixel keeps the costs of the row offset with its least.
    for (int e = -rows; e <= rows; ++e) {
      if (v + e - k < 0 || v + e + k >= int(h)) continue;
      std::fill(rowCost.begin(), rowCost.end(), INT64_MAX);
      for (int d = std::max(-D, range.dMin); d <= std::min(D, range.dMax); ++d) {
        // Column sums of |P(x) - R(x + d)| over the window's rows, a row at
        // a time (nine differences of 16-bit values fit 32 bits); columns
        // whose partner lies outside the reference have none (-1).
        int const x0 = std::max(0, -d), x1 = std::min(int(w), int(w) - d);
        if (x1 - x0 < 2 * k + 1) continue;
        int n = 0, q = 0;
        along(v, d, n, q);
        if (v + e + n - k < 0 || v + e + n + k >= int(h)) continue;
        int16_t const* rd = phaseOf(q);
        std::fill(colAcc.begin() + x0, colAcc.begin() + x1, 0);
        for (int j = -k; j <= k; ++j)
          AbsDiffAdd(colAcc.data() + x0, &p[(v + j) * size_t(w) + x0], &rd[(v + j + e + n) * size_t(w) + x0 + d],
                     x1 - x0);
        // Running sums of those columns (colRun[i] sums columns x0 to
        // x0 + i - 1), so that each window is two look-ups; a window
        // reaching a column without cost has none.
        for (int x = x0; x < x1; ++x) colRun[x - x0 + 1] = colRun[x - x0] + colAcc[x];
        for (uint32_t ox = 0; ox < ow; ++ox) {
          int u = int(colOf[ox]);
          if (u - k < x0 || u + k >= x1) continue;
          rowCost[ox * size_t(nd) + (d + D)] = colRun[u + k + 1 - x0] - colRun[u - k - x0];
        }
      }
      for (uint32_t ox = 0; ox < ow; ++ox) {
        int64_t const* c = &rowCost[ox * size_t(nd)];
        int64_t const* kept = &cost[ox * size_t(nd)];
        int64_t least = INT64_MAX, keptLeast = INT64_MAX;
        for (int i = 0; i < nd; ++i) least = std::min(least, c[i]), keptLeast = std::min(keptLeast, kept[i]);
        if (least < keptLeast) {
          std::copy(c, c + nd, &cost[ox * size_t(nd)]);
          rowOfBest[ox] = e;
        }
      }
    }
    for (uint32_t ox = 0; ox < ow; ++ox) {
      int u = int(colOf[ox]);
      if (flatP[v * size_t(w) + u]) continue;
      int64_t const* c = &cost[ox * size_t(nd)];
      // Shifts outside the pixel's window have no cost.
      int64_t inWindow[2 * kSearch + 1];
      if (window != nullptr) {
        ShiftWindow const& x = (*window)[oy * size_t(ow) + ox];
        for (int i = 0; i < nd; ++i) inWindow[i] = i - D >= x.lo && i - D <= x.hi ? c[i] : INT64_MAX;
        c = inWindow;
      }
      int best = -1;
      for (int i = 0; i < nd; ++i)
        if (c[i] != INT64_MAX && (best < 0 || c[i] < c[best])) best = i;
      if (best <= 0 || best >= nd - 1 || c[best - 1] == INT64_MAX || c[best + 1] == INT64_MAX) continue;
      // Unique: no other minimum (two or more shifts away) within 10 %.
      bool unique = true;
      for (int i = 0; i < nd && unique; ++i)
        if (std::abs(i - best) > 1 && c[i] != INT64_MAX && c[i] * 10 < c[best] * 11) unique = false;
      if (!unique) continue;
      double cm = double(c[best - 1]), c0 = double(c[best]), cp = double(c[best + 1]);
      double den = cm - 2 * c0 + cp;
      double sub = den > 0 ? (cm - cp) / (2 * den) : 0.0;
      int32_t code = int32_t(std::lround((best - D + sub) * 32.0));
      uint16_t value = uint16_t(uint32_t(code) & 0x3FFF);
      if (value == kInvalidShift) value = kInvalidShift + 1;
      shift[oy * size_t(ow) + ox] = value;
      if (vertical == nullptr) continue;
      // The vertical offset at the found whole shift: the window's cost
      // for each row offset, refined as the shift is.
      // With a row search the offsets are taken about the found row.
      // The offsets measured are the range's (at most +-kVertical).
      // Offsets are taken about the row the prediction gives at that
      // shift.
      int const dI = best - D, V = kVertical, ec = rowOfBest[ox];
      int const eLo = std::max(-V, range.eMin), eHi = std::min(V, range.eMax);
      int n = 0, q = 0;
      along(v, dI, n, q);
      int64_t ce[2 * kVertical + 1];
      bool inside = eHi - eLo >= 2 && u - k + dI >= 0 && u + k + dI < int(w) && v + ec + n - k + eLo >= 0 &&
                    v + ec + n + k + eHi < int(h);
      if (!inside) continue;
      int16_t const* rd = phaseOf(q);
      for (int e = eLo; e <= eHi; ++e)
        ce[e + V] = WindowSad(&p[(v - k) * size_t(w) + u - k], &rd[(v - k + ec + n + e) * size_t(w) + u - k + dI], w);
      int be = eLo + V;
      for (int i = eLo + V + 1; i <= eHi + V; ++i)
        if (ce[i] < ce[be]) be = i;
      if (be == eLo + V || be == eHi + V) continue;
      double em = double(ce[be - 1]), e0 = double(ce[be]), ep = double(ce[be + 1]);
      double eden = em - 2 * e0 + ep;
      double esub = eden > 0 ? (em - ep) / (2 * eden) : 0.0;
      uint16_t ev = uint16_t(uint32_t(int32_t(std::lround((ec + be - V + esub) * 32.0))) & 0x3FFF);
      (*vertical)[oy * size_t(ow) + ox] = ev == kInvalidShift ? uint16_t(kInvalidShift + 1) : ev;
    }
  }
  return shift;
}

uint16_t DepthEngineModel::ShiftMapValue(uint16_t shift32, int imageShiftX) {
  if (shift32 == kInvalidShift) return uint16_t(kInvalidShift);
  int32_t const d = (shift32 & 0x2000) ? int32_t(shift32) - 0x4000 : int32_t(shift32);
  // 32 (-d/32 - X + 0.5): exact in whole 1/32 pixels.
  int32_t const v = 16 - 32 * imageShiftX - d;
  return v < 0 || v >= int32_t(kInvalidShift) ? uint16_t(kInvalidShift) : uint16_t(v);
}

uint16_t DepthEngineModel::VerticalMapValue(uint16_t vertical32, int imageShiftY) {
  if (vertical32 == kInvalidShift) return uint16_t(kInvalidShift);
  int32_t const e = (vertical32 & 0x2000) ? int32_t(vertical32) - 0x4000 : int32_t(vertical32);
  // 32 (-e/32 - Y + 0.5) in 13-bit two's complement (0x1000 reads +4096).
  int32_t const v = 16 - 32 * imageShiftY - e;
  return v < -4095 || v > 4096 ? uint16_t(kInvalidShift) : uint16_t(uint32_t(v) & 0x1FFF);
}

uint64_t DepthEngineModel::Read(uint64_t offset, unsigned width) {
  if (!powered_ || offset + width > kSpan) return 0;
  uint32_t w = regs_[offset / 4];
  if (width == 8 && offset / 4 + 1 < regs_.size()) return w | uint64_t(regs_[offset / 4 + 1]) << 32;
  return w;
}

void DepthEngineModel::Write(uint64_t offset, uint64_t value, unsigned width) {
  if (!powered_ || offset + width > kSpan || width != 4) return;
  uint32_t v = uint32_t(value);
  if (offset == kRmaDone || offset == kWmaStatus) {  // write one to clear
    regs_[offset / 4] &= ~v;
    UpdateLine();
    return;
  }
  regs_[offset / 4] = v;
  if ((offset == kStart0 || offset == kStart1) && (v & 1)) {
    armed_ |= offset == kStart0 ? 1u : 2u;
    if (armed_ == 3) {
      armed_ = 0;
      Start();
    }
  }
}

void DepthEngineModel::Reset() {
  std::fill(regs_.begin(), regs_.end(), 0);
  powered_ = false;
  armed_ = 0;
  running_ = false;
  ++generation_;
  starts_ = completions_ = 0;
  lastShiftX_ = lastShiftY_ = 0;
  stall = false;
}

void DepthEngineModel::SetPowered(bool on) {
  if (on == powered_) return;
  powered_ = on;
  if (!on) {  // the registers lose their state; a running pass is lost
    std::fill(regs_.begin(), regs_.end(), 0);
    armed_ = 0;
    running_ = false;
    ++generation_;
    board::LowerLine(int(kLine));
  }
}

void DepthEngineModel::Start() {
  if (running_) return;  // a start while running is ignored
  running_ = true;
  ++starts_;
  if (stall) return;
  uint32_t rg = regs_[kRgSize / 4];
  uint64_t pixels = uint64_t((rg & 0x3FF) + 1) * (((rg >> 16) & 0x3FF) + 1);
  uint64_t gen = generation_;
  board::ScheduleIn(20 * board::kMicrosecond + pixels * 20, [this, gen] {
    if (gen == generation_) Complete();
  });
}

// The GMS points: matched pixels with both offsets, evenly thinned to the
// channel's capacity (its width), packed as x / 2 (16 bits), y / 2 (12),
// a = 32 (dx + 56.5) (14 bits; dx the displacement as the shift map holds
// it, the picture's column less the reference's) and b = 32 (dy + 0.5) (14 bits, dy the
// picture's row less the reference's as the vertical map holds it, negative wrapped at 8192), 8 bytes a point; the count in the channel's counter.
void DepthEngineModel::WritePoints(std::vector<uint16_t> const& shift, std::vector<uint16_t> const& vertical,
                                   uint32_t w, uint32_t h, uint32_t ow, uint32_t oh) {
  uint32_t const size = regs_[(kPointsRecord + 32) / 4];
  uint32_t const capacity = size & 0x3FFF;
  std::vector<uint64_t> all;
  auto signedCode = [](uint16_t s) { return (s & 0x2000) ? int32_t(s) - 0x4000 : int32_t(s); };
  for (uint32_t y = 0; y < oh; ++y)
    for (uint32_t x = 0; x < ow; ++x) {
      uint16_t s = shift[y * size_t(ow) + x], e = vertical.empty() ? uint16_t(kInvalidShift) : vertical[y * size_t(ow) + x];
      if (s == kInvalidShift || e == kInvalidShift) continue;
      uint32_t u = uint32_t(uint64_t(x) * w / ow + (w / ow) / 2), v = uint32_t(uint64_t(y) * h / oh + (h / oh) / 2);
      int32_t a = int32_t(56.5 * 32) - signedCode(s), b = 16 - signedCode(e);
      if (a < 0 || a > 0x3FFF || b < -4096 || b > 4095) continue;
      uint64_t pt = uint64_t((u / 2) & 0xFFFF) | uint64_t((v / 2) & 0xFFF) << 16 | uint64_t(a) << 28 |
                    uint64_t(b < 0 ? b + 8192 : b) << 42;
      all.push_back(pt);
    }
  uint32_t n = uint32_t(std::min<size_t>(all.size(), capacity));
  if (n == 0) {
    regs_[(kWmaCounter + 4 * 5) / 4] = 0;
    return;
  }
  uint8_t* dst = Model().Memory(regs_[(kPointsRecord + 20) / 4], uint64_t(n) * 8, true);
  if (dst == nullptr) {
    regs_[kWmaStatus / 4] |= kDmaError;
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t pt = all[size_t(uint64_t(i) * all.size() / n)];
    std::memcpy(dst + 8 * size_t(i), &pt, 8);
  }
  regs_[(kWmaCounter + 4 * 5) / 4] = n;
  regs_[kWmaStatus / 4] |= 1u << 5;
}

void DepthEngineModel::Complete() {
  running_ = false;
  ++completions_;
  uint32_t s0 = regs_[kRmaSize0 / 4], s1 = regs_[kRmaSize1 / 4];
  uint32_t const w0 = s0 & 0xFFFF, h0 = s0 >> 16, h = s1 >> 16;
  uint32_t w = s1 & 0xFFFF;
  uint32_t rg = regs_[kRgSize / 4];
  uint32_t ow = (rg & 0x3FF) + 1, oh = ((rg >> 16) & 0x3FF) + 1;
  // The input scaler brings the picture to the reference's size.
  bool const reread = ((regs_[kRmaPack0 / 4] >> 4) & 7) == kPacked4;
  std::vector<uint8_t> pic = reread ? ReadPacked(0, w0, h0) : ReadChannel(0, w0, h0);
  // A reference whose lines word is its size word is read as the picture
  // is, a row a line (the rear sets' 8-bit pictures); any other is packed.
  bool const rowReference = regs_[kRmaLines1 / 4] == s1;
  std::vector<uint8_t> ref = rowReference ? ReadChannel(1, w, h) : ReadPacked(1, w, h);
  if (regs_[kTiledRefRecord / 4] & 1) WriteTiled(kTiledRefChannel, ref, w, h);
  if (s0 == 0) {
    // No picture (size 0): the pass only brings the reference to its
    // tiled output.
    if (ref.empty()) regs_[kWmaStatus / 4] |= kDmaError;
    regs_[kRmaDone / 4] |= 1;
    UpdateLine();
    return;
  }
  if (!pic.empty() && !ref.empty() && h0 == h && w > w0) {
    // A reference wider than the picture by the search's margin (the rear
    // sets): its rows are matched over the picture's width.
    std::vector<uint8_t> cut(size_t(w0) * h);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&cut[size_t(y) * w0], &ref[size_t(y) * w], w0);
    ref = std::move(cut), w = w0;
  }
  if (!pic.empty() && (w0 != w || h0 != h)) pic = Resample(pic.data(), w0, h0, w, h);
  uint32_t enable = regs_[kWmaEnable / 4];
  int const imageShiftX = int(Signed(regs_[kImageShift / 4], 12));
  int const imageShiftY = int(Signed(regs_[kImageShift / 4] >> 16, 11));
  lastShiftX_ = imageShiftX;
  lastShiftY_ = imageShiftY;
  if ((enable & kTiledEnable) && (regs_[kTiledRecord / 4] & 1)) WriteTiled(kTiledChannel, pic, w, h);
  // The prediction's epipolar lines: the picture is brought onto their
  // rows at shift 0 before it is matched (the tiled output keeps the
  // picture as scaled), and each shift is matched on the rows its line
  // gives there.
  Prediction const prediction = PredictionOf(regs_);
  std::vector<double> perShift;
  // Each output pixel's shifts: those between the near and far planes'
  // (P1, P2) widened by its cell's window, within the search range.
  std::vector<ShiftWindow> window;
  if (prediction.on && !pic.empty()) {
    pic = ToReferenceRows(pic, w, h, prediction);
    perShift.resize(h);
    for (uint32_t y = 0; y < h; ++y) perShift[y] = prediction.PerShift(w, y);
    window.resize(size_t(ow) * oh);
    for (uint32_t y = 0; y < oh; ++y)
      for (uint32_t x = 0; x < ow; ++x) {
        ShiftWindow& sw = window[y * size_t(ow) + x];
        if (!prediction.Window(double(uint64_t(x) * w / ow + (w / ow) / 2), double(uint64_t(y) * h / oh + (h / oh) / 2),
                               sw.lo, sw.hi))
          sw = ShiftWindow{};
      }
  }
  std::vector<uint16_t> shift, vertical;
  bool const wantVertical = (enable & (kVerticalOut.enable | kPointsEnable)) != 0;
  if (!pic.empty() && !ref.empty()) {
    shift = Match(pic.data(), ref.data(), w, h, w, ow, oh, wantVertical ? &vertical : nullptr, 0, RangeOf(),
                  perShift.empty() ? nullptr : &perShift, window.empty() ? nullptr : &window);
  } else {
    regs_[kWmaStatus / 4] |= kDmaError;
  }
  // The depth of a pixel: its disparity code is the reference plane's
  // code (0xA020) less the rectified disparity, which is the reference
  // plane's own disparity through the DXC mappings (the picture's column
  // less the reference's) less the shift found against the reference (the
  // reference's column less the picture's); then 1/Z = offset + a x code
  // (the S2D words): a nearer surface, whose dots lie at lesser shifts, has
  // a lesser code.
  // Codes outside 0..511 lie beyond the depth range and have no depth.
  Rectify const rect = RectifyOf(regs_);
  double a = -double(int32_t(regs_[kS2dSlope / 4])) / std::ldexp(1.0, 38);
  double offset = double(int32_t(regs_[kS2dOffset / 4])) / std::ldexp(1.0, 29);
  bool s2d = (regs_[kS2dControl / 4] & 1) != 0;
  std::vector<double> plane(size_t(ow) * (rect.on ? oh : 0));
  for (uint32_t y = 0; y < oh && rect.on; ++y)
    for (uint32_t x = 0; x < ow; ++x)
      plane[y * size_t(ow) + x] = rect.PlaneDisparity(double(uint64_t(x) * w / ow + (w / ow) / 2),
                                                      double(uint64_t(y) * h / oh + (h / oh) / 2));
  auto depthOf = [&](uint16_t s, size_t i) -> uint16_t {
    if (s == kInvalidShift || !s2d) return 0;
    int32_t sh = (s & 0x2000) ? int32_t(s) - 0x4000 : int32_t(s);
    double const code = rect.refDisparity - (rect.on ? plane[i] : 0.0) + sh / 32.0;
    if (code < 0.0 || code >= 512.0) return 0;
    double inv = offset + a * code;
    double z = inv > 0 ? 1.0 / inv : 0.0;
    return uint16_t(std::clamp(std::lround(z), 0l, 65535l));
  };
  // The normalised disparity of a pixel: its disparity code (as the depth
  // takes it, before the range check) in 1/32 pixel, 16-bit two's
  // complement; kInvalidDisparity where there is no shift.
  auto disparityOf = [&](uint16_t s, size_t i) -> uint16_t {
    if (s == kInvalidShift) return kInvalidDisparity;
    int32_t sh = (s & 0x2000) ? int32_t(s) - 0x4000 : int32_t(s);
    double const code = rect.refDisparity - (rect.on ? plane[i] : 0.0) + sh / 32.0;
    long const v = std::clamp(std::lround(32.0 * code), -32767l, 32767l);
    return uint16_t(int16_t(v));
  };
  // The first bin of the depth histogram: output pixels nearer than kNearBin.
  uint32_t near = 0;
  for (size_t i = 0; i < shift.size(); ++i) {
    uint16_t z = depthOf(shift[i], i);
    if (z != 0 && z < kNearBin) ++near;
  }
  regs_[kPsbBin0 / 4] = near;
  if (!shift.empty() && (enable & kPointsEnable)) WritePoints(shift, vertical, w, h, ow, oh);
  for (Out const& o : {kShiftOut, kDepthOut, kVerticalOut, kDisparityOut}) {
    if (!(enable & o.enable) || shift.empty()) continue;
    uint32_t stride = regs_[(o.record + 24) / 4], size = regs_[(o.record + 32) / 4];
    uint32_t cw = std::min(size & 0x3FFF, ow), ch = std::min((size >> 16) & 0x7FF, oh);
    if (cw == 0 || ch == 0 || stride < cw * 2) continue;
    uint8_t* dst = Model().Memory(regs_[(o.record + 20) / 4], uint64_t(stride) * (ch - 1) + cw * 2, true);
    if (dst == nullptr) {
      regs_[kWmaStatus / 4] |= kDmaError;
      continue;
    }
    for (uint32_t y = 0; y < ch; ++y)
      for (uint32_t x = 0; x < cw; ++x) {
        uint16_t s = shift[y * size_t(ow) + x];
        size_t const i = y * size_t(ow) + x;
        uint16_t v = o.channel == 1   ? depthOf(s, i)
                     : o.channel == 0 ? disparityOf(s, i)
                     : o.channel == 9 ? VerticalMapValue(vertical[i], imageShiftY)
                                      : ShiftMapValue(s, imageShiftX);
        std::memcpy(dst + y * size_t(stride) + x * 2, &v, 2);
      }
    regs_[(kWmaCounter + 4 * o.channel) / 4] = (cw * ch * 2) & 0x3FFFFF;
    regs_[kWmaStatus / 4] |= 1u << o.channel;
  }
  regs_[kRmaDone / 4] |= 1;
  UpdateLine();
}

void DepthEngineModel::UpdateLine() {
  if (powered_ && (regs_[kRmaDone / 4] & 1))
    board::RaiseLine(int(kLine));
  else
    board::LowerLine(int(kLine));
}

DepthEngineModel& DepthEngine() {
  static DepthEngineModel m;
  return m;
}

void PowerUnitModel::Settle(unsigned domain) {
  Domain& x = d_[domain];
  if (x.due == 0 || board::Now() < x.due || (stuck >> domain & 1)) return;
  x.due = 0;
  x.state = x.written == 0x3FF ? 0xFF : 0x00;
  if (domain == kDepthDomain) DepthEngine().SetPowered(x.state == 0xFF);
}

uint64_t PowerUnitModel::Read(uint64_t offset, unsigned) {
  unsigned const domain = unsigned(offset / 8);
  if (offset % 8 != 0 || domain >= kDomains) return 0;
  Settle(domain);
  return (d_[domain].written & ~0xFFu) | d_[domain].state;
}

void PowerUnitModel::Write(uint64_t offset, uint64_t value, unsigned) {
  unsigned const domain = unsigned(offset / 8);
  if (offset % 8 != 0 || domain >= kDomains) return;
  Domain& x = d_[domain];
  x.written = uint32_t(value);
  x.due = board::Now() + kSettle;
  board::ScheduleAt(x.due, [this, domain] { Settle(domain); });
}

void PowerUnitModel::Map(uint64_t address) {
  Unmap();
  for (Domain& x : d_) x = Domain{};
  board::MapDevice(address, 8 * kDomains, this);
  mapped_ = true;
}

void PowerUnitModel::Unmap() {
  if (mapped_) board::UnmapDevice(this);
  mapped_ = false;
}

void InstallDepthEngine() {
  DepthEngine().Reset();
  board::MapDevice(DepthEngineModel::kBase, DepthEngineModel::kSpan, &DepthEngine());
}

}  // namespace isp

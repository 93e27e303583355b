// The probing pattern detector (see ProbingPatternDetection.h): the spot
// database loader, the per-spot measurement through the displacement maps,
// the chip scores, the code-word decision and the dead-chip learning.
#include "filters/GDE/ProbingPatternDetection.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr double kBorderMargin = 4.0;  // the default region starts 2 pixels inside it
constexpr i32 kSignalRadius = 1;
constexpr double kShiftCorrection = 0.5;
constexpr double kVerticalCorrection = 0.5;
constexpr double kFaceUp = 0.5, kFaceLeft = 0.25, kFaceDown = 0.6, kFaceRight = 0.25;
constexpr u32 kSpotLimitFace = 10;
constexpr double kSignalFloor = 50.0, kBackgroundFloor = 50.0;
constexpr double kStrengthThreshold = -1.7;
constexpr u16 kShiftInvalid = 0x3FE0;
constexpr double kNearestDepth = 100.0, kFarthestDepth = 850.0;

struct RingPoint {
  i8 dx, dy;
};
// The 32 points at Chebyshev distance 4: the left column, the top and
// bottom pairs from left to right, the right column.
constexpr RingPoint kRing[kProbingRing] = {
    {-4, -4}, {-4, -3}, {-4, -2}, {-4, -1}, {-4, 0}, {-4, 1}, {-4, 2}, {-4, 3}, {-4, 4}, {-3, -4}, {-3, 4},
    {-2, -4}, {-2, 4},  {-1, -4}, {-1, 4},  {0, -4}, {0, 4},  {1, -4}, {1, 4},  {2, -4}, {2, 4},   {3, -4},
    {3, 4},   {4, -4},  {4, -3},  {4, -2},  {4, -1}, {4, 0},  {4, 1},  {4, 2},  {4, 3},  {4, 4}};

// The two code books by their 10-bit values (chip 0 is bit 9, lit = 1);
// every word has five lit chips. The host's spot databases and the
// projector's probing frames name their words by these values.
constexpr u16 kCodeBooks[2][kProbingCodeWords] = {
    {0x3E0, 0x398, 0x386, 0x354, 0x34A, 0x332, 0x32C, 0x2D2, 0x2CC, 0x2B4, 0x2AA, 0x278, 0x266, 0x21E, 0x1D1, 0x1A9,
     0x165, 0x11D, 0x0E3, 0x09B, 0x057, 0x02F, 0x3D0, 0x3C8, 0x3C4, 0x3C2, 0x3C1, 0x3B0, 0x3A8, 0x3A4, 0x3A2, 0x3A1},
    {0x01F, 0x067, 0x079, 0x0AB, 0x0B5, 0x0CD, 0x0D3, 0x12D, 0x133, 0x14B, 0x155, 0x187, 0x199, 0x1E1, 0x22E, 0x256,
     0x29A, 0x2E2, 0x31C, 0x364, 0x3A8, 0x3D0, 0x02F, 0x037, 0x03B, 0x03D, 0x03E, 0x04F, 0x057, 0x05B, 0x05D, 0x05E},
};

// The spot kernel's separable products a*a, a*b and b*b.
constexpr double kKernelAA = 0.007507200578551177;
constexpr double kKernelAB = 0.035814850903780476;
constexpr double kKernelBB = 0.17086309761388785;

u16 Rd16(u8 const* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 Rd32(u8 const* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
double RdF64(u8 const* base, u32 offset) {
  double v;
  memcpy(&v, base + offset, sizeof v);
  return v;
}

// Truncation toward zero, saturated so that any float converts defined.
i64 Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 4.0e18) return static_cast<i64>(4.0e18);
  if (v <= -4.0e18) return -static_cast<i64>(4.0e18);
  return static_cast<i64>(v);
}

bool ImageUsable(Image const& m) {
  return m.data != nullptr && m.width > 0 && m.height > 0 && m.width <= m.stride / 2 && m.height < (1ull << 31) &&
         m.stride < (1ull << 31);
}

u16 Pixel(Image const& m, u64 x, u64 y) { return m.data[y * (m.stride / 2) + x]; }

}  // namespace

double ComputeMedian(double const* values, u32 n, i32 k) {
  double v[128];
  if (values == nullptr || n == 0) return 0.0;
  if (n > 128) n = 128;
  for (u32 i = 0; i < n; ++i) {
    double x = values[i];
    u32 j = i;
    while (j > 0 && v[j - 1] > x) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = x;
  }
  if (k > 0) {
    u32 uk = static_cast<u32>(k);
    if (uk >= n) return v[n - 1];
    return (v[uk - 1] + v[uk]) / 2.0;
  }
  if (k == 0) return v[0];
  return (n & 1) ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double ProbingSpotScore(double v) {
  if (v < 0.5) return 0.0;
  if (v < 0.92) return -3.4;
  if (v <= 1.2734) return 9.0 / (1.0 + exp(-23.66 * (v - 1.0413))) - 4.0;
  if (v <= 2.5) return 2.0 * v + 2.42;
  return 8.0;
}

double ProbingSpotValue(double signal, double background) {
  double const below = background - kBackgroundFloor;
  if (below == 0.0) return 0.0;
  double const v = (signal / 9.0 - kSignalFloor) / below;
  return v - v == 0.0 ? v : 0.0;  // false for NaN and both infinities
}

i32 DecodeVerticalShift(u16 pixel) {
  i32 m = pixel & 0x1FFF;
  return m <= 0x1000 ? m : m - 0x2000;
}

void* ProbingPatternDetectionImpl::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void ProbingPatternDetectionImpl::operator delete(void* p) noexcept {
  if (p != nullptr) _lumoFree(p);
}

ProbingPatternDetectionImpl::ProbingPatternDetectionImpl()
    : lastResult(0),
      mismatchCount(0),
      scoreScratch{},
      spotTables{},
      entryCount(0),
      codeWordPair(0),
      expectedCodeWord(0),
      codeWordIndex{0xFFFFFFFFu, 0xFFFFFFFFu},
      currentTable(nullptr),
      spotLimit(kProbingSpots),
      scale(1.0),
      firstChip(0),
      lastChip(0),
      spotKernel(4, 4),
      chipScores{},
      spotsPerRow(0),
      calibration(nullptr),
      horizontalOffset(0),
      shiftOffset(0),
      verticalOffset(0),
      databaseLoaded(false),
      region{},
      correlation{},
      threshold(0.0) {
  if (!spotKernel.Empty()) {
    for (u32 r = 0; r < 4; ++r)
      for (u32 c = 0; c < 4; ++c) {
        bool ra = r == 0 || r == 3, ca = c == 0 || c == 3;
        double p = ra && ca ? kKernelAA : (ra || ca ? kKernelAB : kKernelBB);
        spotKernel(r, c) = p * 0.0625;
      }
  }
  for (History& h : history) {
    h.deadChip = 0xFF;
    h.count = 0;
    h.head = 0;
  }
  for (u32 t = 0; t < 2; ++t)
    for (u32 w = 0; w < kProbingCodeWords; ++w)
      for (u32 i = 0; i < kProbingChips; ++i) books[t][w][i] = (kCodeBooks[t][w] >> (9 - i) & 1) ? 1 : -1;
}

ProbingPatternDetectionImpl::~ProbingPatternDetectionImpl() = default;

u32 ProbingPatternDetectionImpl::WordValue(u32 t, u32 word) const {
  u32 v = 0;
  for (u32 i = 0; i < kProbingChips; ++i)
    if (books[t][word][i] > 0) v |= 1u << (9 - i);
  return v;
}

double ProbingPatternDetectionImpl::SpotValue(u32 i, u32 k) const {
  if (spotValues.Empty() || i >= kProbingChips || k >= kProbingSpots) return 0.0;
  return spotValues(i, k);
}

u32 ProbingPatternDetectionImpl::setSpotDB(u8 const* db, u64 size) {
  memset(spotTables, 0, sizeof spotTables);
  entryCount = 0;
  spotsPerRow = 0;
  databaseLoaded = false;
  codeWordIndex[0] = codeWordIndex[1] = 0xFFFFFFFFu;
  // Every header byte is checked against the size before it is read.
  if (db == nullptr || size < 9) return 0;
  u32 version = Rd32(db);
  if (version != 1 && version != 2) return 0;
  codeWordPair = Rd32(db + 4);
  u32 sections = db[8];
  if (sections > 4) return 0;
  u64 at = 9;
  u32 entries = 0;
  bool seen = false;
  for (u32 s = 0; s < sections; ++s) {
    if (size - at < 5) return 0;
    u32 type = Rd32(db + at);
    u32 count = db[at + 4];
    at += 5;
    if (!seen) {
      if (count > kProbingMaxEntries) return 0;
      entries = count;
      seen = count != 0;
    } else if (count != entries) {
      return 0;
    }
    if (type >= kPatternTypeCount) return 0;
    for (u32 e = 0; e < count; ++e) {
      if (size - at < 2) return 0;
      u32 n = Rd16(db + at);
      at += 2;
      if (spotsPerRow == 0) spotsPerRow = n / kProbingSpots;
      if (6ull * n > size - at) return 0;
      spotTables[type][e] = {db + at, n};
      at += 6ull * n;
    }
  }
  entryCount = entries;
  for (u32 i = 0; i < kProbingCodeWords; ++i) {
    if (WordValue(0, i) == (codeWordPair & 0x3FF)) codeWordIndex[0] = i;
    if (WordValue(1, i) == (codeWordPair >> 10 & 0x3FF)) codeWordIndex[1] = i;
  }
  if (codeWordIndex[0] == 0xFFFFFFFFu || codeWordIndex[1] == 0xFFFFFFFFu) return 0;
  databaseLoaded = true;
  return 1;
}

u32 ProbingPatternDetectionImpl::setWceCalib(void const* block, u64 size) {
  if (block == nullptr || size != sizeof(sCIspCmdChGlentCalibration)) return 0;
  calibration = static_cast<u8 const*>(block);
  i16 o;
  memcpy(&o, calibration + 0x2200, sizeof o);
  horizontalOffset = o;
  return 1;
}

double ProbingPatternDetectionImpl::KernelResponse(Image const& ir, i64 x, i64 y) const {
  i64 rowLen = static_cast<i64>(ir.stride / 2);
  i64 height = static_cast<i64>(ir.height);
  double sum = 0.0;
  for (i64 a = 0; a < 4; ++a) {
    i64 row = y - 1 + a;
    if (row < 0 || row >= height) continue;
    for (i64 b = 0; b < 4; ++b) {
      i64 col = x - 1 + b;
      if (col < 0 || col >= rowLen) continue;
      sum += spotKernel(static_cast<u32>(a), static_cast<u32>(b)) * Pixel(ir, static_cast<u64>(col), static_cast<u64>(row));
    }
  }
  return sum;
}

i32 ProbingPatternDetectionImpl::Measure(Image const& ir, Image const& shiftMap, Image const& verticalMap) {
  u8 const* cal = calibration;
  double const F = RdF64(cal, 0x20), Cx = RdF64(cal, 0x28), Cy = RdF64(cal, 0x30);
  double const Tx = RdF64(cal, 0x21C8), Ty = RdF64(cal, 0x21D0), Tz = RdF64(cal, 0x21D8);
  double const D = RdF64(cal, 0x21E0);
  double const Nx = RdF64(cal, 0x21E8), Ny = RdF64(cal, 0x21F0), Nz = RdF64(cal, 0x21F8);
  double const K = RdF64(cal, 0x2228), P = RdF64(cal, 0x2230), Q = RdF64(cal, 0x2238);
  double R[9];
  memcpy(R, cal + 0x32D0, sizeof R);
  double const U = RdF64(cal, 0x3318), W = RdF64(cal, 0x3328);
  double const o = horizontalOffset;

  // The region bounds, in single precision as the engine's maps are laid.
  float const fx = region.x + static_cast<float>(horizontalOffset);
  i64 const wideX0 = Trunc(fx * 32.0f - 3840.0f), wideX1 = Trunc(fx * 32.0f + region.width * 32.0f + 3840.0f);
  i64 const wideY0 = Trunc(region.y * 32.0f - 480.0f), wideY1 = Trunc(region.y * 32.0f + region.height * 32.0f + 480.0f);
  i64 const inX0 = Trunc(region.x * 32.0f), inX1 = Trunc(region.x * 32.0f + region.width * 32.0f);
  i64 const inY0 = Trunc(region.y * 32.0f), inY1 = Trunc(region.y * 32.0f + region.height * 32.0f);
  double const mapW = static_cast<double>(shiftMap.width < verticalMap.width ? shiftMap.width : verticalMap.width);
  double const mapH = static_cast<double>(shiftMap.height < verticalMap.height ? shiftMap.height : verticalMap.height);

  bool chipWithoutSpot = false;
  for (u32 c = firstChip; c <= lastChip; ++c) {
    u32 const row = c - firstChip;
    u32 measured = 0;
    for (u32 k = 0; k < kProbingSpots; ++k) {
      double& out = spotValues(row, k);
      u32 const rec = (c + spotsPerRow * k) & 0xFFFFu;
      // Record (c + S k) of an entry that holds fewer records: the
      // database has no spot there.
      if (rec >= currentTable->count) {
        out = kSpotMissing;
        continue;
      }
      u8 const* r = currentTable->records + 6ull * rec;
      i64 const x32 = Rd16(r), y32 = Rd16(r + 2);
      if (x32 < wideX0 || x32 > wideX1 || y32 < wideY0 || y32 > wideY1) {
        out = kSpotOutside;
        continue;
      }
      if (x32 == 0xFFFF) {
        out = kSpotMissing;
        continue;
      }
      double const X = x32 / 32.0, Y = y32 / 32.0;
      double const u = (X + 0.5) * scale * 0.5 - 3.5, v = (Y + 0.5) * scale * 0.5 - 3.5;
      if (!(u > 1.0 && v > 1.0)) {
        out = kSpotNoShift;
        continue;
      }
      double const ru = round(u), rv = round(v);
      if (!(ru < mapW - 1.0 && rv < mapH - 1.0)) {
        out = kSpotNoShift;
        continue;
      }
      i64 const iu = static_cast<i64>(ru), iv = static_cast<i64>(rv);
      double shifts[25], verticals[25];
      u32 ns = 0, nv = 0;
      for (i64 y = iv - 2; y <= iv + 2; ++y)
        for (i64 x = iu - 2; x <= iu + 2; ++x) {
          if (x < 0 || y < 0) continue;
          if (static_cast<u64>(x) < shiftMap.width && static_cast<u64>(y) < shiftMap.height) {
            u16 s = Pixel(shiftMap, static_cast<u64>(x), static_cast<u64>(y));
            if (s < kShiftInvalid) shifts[ns++] = s;
          }
          if (static_cast<u64>(x) < verticalMap.width && static_cast<u64>(y) < verticalMap.height)
            verticals[nv++] = DecodeVerticalShift(Pixel(verticalMap, static_cast<u64>(x), static_cast<u64>(y)));
        }
      if (ns == 0 || nv == 0) {
        out = kSpotNoShift;
        continue;
      }
      double const dx = (ComputeMedian(shifts, ns, -1) / 32.0 + shiftOffset - kShiftCorrection) / scale;
      double const dy = (ComputeMedian(verticals, nv, -1) / 32.0 + verticalOffset - kVerticalCorrection) / scale;
      if (!(dx == dx) || !(dy == dy)) {
        out = kSpotNoShift;
        continue;
      }
      // Triangulation of the reference position against its displacement.
      double const a = K * X - Cx, b = K * Y - Cy;
      double const s = D / (F * Nz + Nx * a + Ny * b);
      double const px3 = a * s - Tx, py3 = b * s - Ty, pz3 = F * s - Tz;
      double const q0 = R[0] * px3 + R[1] * py3 + R[2] * pz3;
      double const q2 = R[6] * px3 + R[7] * py3 + R[8] * pz3;
      double const Z = P * (U * q2 - W * q0) / ((K * (X + dx + o) - Q) * q2 - P * q0);
      if (!(Z >= kNearestDepth && Z <= kFarthestDepth)) {
        out = kSpotBadDepth;
        continue;
      }
      if (measured == spotLimit) {
        out = kSpotOverLimit;
        continue;
      }
      i64 const x2 = Trunc(dx * 32.0 + static_cast<double>(x32)), y2 = Trunc(dy * 32.0 + static_cast<double>(y32));
      if (x2 < inX0 || x2 > inX1 || y2 < inY0 || y2 > inY1) {
        out = kSpotOutside;
        continue;
      }
      i64 const px = Trunc(round(x2 / 32.0)), py = Trunc(round(y2 / 32.0));
      double signal = 0.0;
      for (i64 j = -kSignalRadius; j <= kSignalRadius; ++j)
        for (i64 i = -kSignalRadius; i <= kSignalRadius; ++i) signal += KernelResponse(ir, px + i, py + j);
      double ring[kProbingRing];
      for (u32 j = 0; j < kProbingRing; ++j) {
        i64 rx = px + kRing[j].dx, ry = py + kRing[j].dy;
        ring[j] = KernelResponse(ir, rx < 0 ? 0 : rx, ry < 0 ? 0 : ry);
      }
      double const background = ComputeMedian(ring, kProbingRing, -1);
      out = ProbingSpotValue(signal, background);
      ++measured;
    }
    double score = 0.0;
    bool any = false;
    for (u32 k = 0; k < kProbingSpots; ++k) {
      double v = spotValues(row, k);
      scoreScratch[k] = v > 0.0 ? ProbingSpotScore(v) : 0.0;
      if (v > 0.0) any = true, score += scoreScratch[k];
    }
    chipScores[row] = score;
    if (!any) chipWithoutSpot = true;
  }
  return chipWithoutSpot ? kProbingMismatch : 0;
}

bool ProbingPatternDetectionImpl::doesMatchCodeWord(u32 t) {
  double best = -1e308, second = -1e308;
  u32 bestWord = 0xFFFFFFFFu;
  for (u32 j = 0; j < kProbingCodeWords; ++j) {
    double c = 0.0;
    for (u32 i = 0; i < kProbingChips; ++i) c += chipScores[i] * books[t][j][i];
    correlation[j] = c;
    if (c > best) {
      second = best;
      best = c;
      bestWord = j;
    } else if (c > second) {
      second = c;
    }
  }
  return best - second > 0.0 && bestWord == codeWordIndex[t];
}

void ProbingPatternDetectionImpl::updateCodeBookWithDeadEmitters(u32 t) {
  u8 dead = history[t].deadChip;
  if (dead >= kProbingChips) return;
  for (u32 w = 0; w < kProbingCodeWords; ++w) books[t][w][dead] = 0;
}

bool ProbingPatternDetectionImpl::tryDetectDeadEmitter(u32 t) {
  History& h = history[t];
  if (h.deadChip != 0xFF || h.count < kProbingDeadWindow) return false;
  double average[kProbingChips] = {};
  for (u32 j = 0; j < kProbingDeadWindow; ++j) {
    u32 at = (h.head + h.count - kProbingDeadWindow + j) % kProbingHistory;
    for (u32 i = 0; i < kProbingChips; ++i) average[i] += h.entries[at][i];
  }
  for (double& a : average) a /= static_cast<double>(kProbingDeadWindow);
  double const median = ComputeMedian(average, kProbingChips, -1);
  for (u32 i = 0; i < kProbingChips; ++i)
    if ((expectedCodeWord >> (9 - i) & 1) && average[i] < median) {
      h.deadChip = static_cast<u8>(i);
      updateCodeBookWithDeadEmitters(t);
      return true;
    }
  return false;
}

void ProbingPatternDetectionImpl::Decide(u32 t, i32& result) {
  u32 lit = __builtin_popcount(expectedCodeWord & 0x3FF);
  threshold = ComputeMedian(chipScores, kProbingChips, static_cast<i32>(kProbingChips - lit));
  mismatchCount = 0;
  for (u32 i = 0; i < kProbingChips; ++i) {
    bool bit = expectedCodeWord >> (9 - i) & 1;
    if (chipScores[i] == threshold || (chipScores[i] > threshold) != bit) ++mismatchCount;
  }
  bool match = doesMatchCodeWord(t);
  if (!match && tryDetectDeadEmitter(t)) match = doesMatchCodeWord(t);
  if (!match) {
    result = kProbingMismatch;
  } else {
    double strength = ComputeMedian(chipScores, kProbingChips, 8);
    result = strength >= kStrengthThreshold ? kProbingMatched : kProbingWeak;
  }
  History& h = history[t];
  u32 at;
  if (h.count < kProbingHistory) {
    at = (h.head + h.count) % kProbingHistory;
    ++h.count;
  } else {
    at = h.head;
    h.head = static_cast<u16>((h.head + 1) % kProbingHistory);
  }
  for (u32 i = 0; i < kProbingChips; ++i) h.entries[at][i] = static_cast<float>(chipScores[i]);
  lastResult = static_cast<u32>(result);
}

void ProbingPatternDetectionImpl::detect(Image const& ir, Image const& shiftMap, Image const& verticalMap,
                                         u32 patternType, u32 refIndex, u32 probingType, i32& result,
                                         FaceRoi const& face, WCEDepthConfig const* preset) {
  if (!databaseLoaded || refIndex >= entryCount || patternType >= kPatternTypeCount) {
    result = kProbingRefused;
    return;
  }
  if (calibration == nullptr || spotKernel.Empty() || !ImageUsable(ir) || !ImageUsable(shiftMap) ||
      !ImageUsable(verticalMap)) {
    CLogger::Print("[GDE] probing detection refused: no calibration or an unusable image\n");
    result = kProbingRefused;
    return;
  }
  u64 const rowLen = ir.stride / 2;
  if (face.kind == 0) {
    float const start = static_cast<float>(kBorderMargin + 2.0);
    region = FaceRoi{};
    region.x = region.y = start;
    region.width = static_cast<float>(ir.width) - start;
    region.height = static_cast<float>(ir.height) - start;
    spotLimit = kProbingSpots;
  } else if (face.kind == 1) {
    double const x = face.x, y = face.y, w = face.width, h = face.height;
    double x0 = x - kFaceLeft * w, y0 = y - kFaceUp * h;
    if (!(x0 >= 1.0)) x0 = 1.0;
    if (!(y0 >= 1.0)) y0 = 1.0;
    double width = x + w + kFaceRight * w - x0, height = y + h + kFaceDown * h - y0;
    if (!(width <= static_cast<double>(rowLen) - x0)) width = static_cast<double>(rowLen) - x0;
    if (!(height <= static_cast<double>(ir.height) - y0)) height = static_cast<double>(ir.height) - y0;
    region = face;
    region.x = static_cast<float>(x0), region.y = static_cast<float>(y0);
    region.width = static_cast<float>(width), region.height = static_cast<float>(height);
    spotLimit = kSpotLimitFace;
  } else {
    region = face;
    spotLimit = kProbingSpots;
  }
  if (patternType < 2) {
    scale = 0.8, shiftOffset = -60;
  } else {
    scale = 1.0, shiftOffset = -72;
  }
  verticalOffset = 0;
  if (preset != nullptr) {
    scale = preset->scale;
    shiftOffset = preset->imageShiftX;
    verticalOffset = preset->imageShiftY;
    // The displacements are divided by the scale.
    if (!(scale > 0.0 && scale < 1e6)) {
      CLogger::Print("[GDE] probing detection refused: preset scale\n");
      result = kProbingRefused;
      return;
    }
  }
  currentTable = &spotTables[patternType][refIndex];
  if (currentTable->records == nullptr) {
    CLogger::Print("[GDE] probing detection refused: no spots for pattern %u reference %u\n", patternType, refIndex);
    result = kProbingRefused;
    return;
  }
  if (probingType == kProbingType0) {
    expectedCodeWord = codeWordPair & 0x3FF;
    firstChip = 10, lastChip = 19;
  } else if (probingType == kProbingType1) {
    expectedCodeWord = codeWordPair >> 10 & 0x3FF;
    firstChip = 0, lastChip = 9;
  } else {
    result = kProbingBadType;
    return;
  }
  if (spotValues.Empty() && !spotValues.Reshape(kProbingChips, kProbingSpots)) {
    result = kProbingRefused;
    return;
  }
  if (Measure(ir, shiftMap, verticalMap) != 0) {
    mismatchCount = kProbingChips;
    lastResult = kProbingMismatch;
    result = kProbingMismatch;
    return;
  }
  Decide(probingType, result);
}

ProbingPatternDetection::ProbingPatternDetection() : impl(new ProbingPatternDetectionImpl()) {}

ProbingPatternDetection::~ProbingPatternDetection() { delete impl; }

u32 ProbingPatternDetection::setSpotDB(u8 const* db, u64 size) { return impl != nullptr ? impl->setSpotDB(db, size) : 0; }

u32 ProbingPatternDetection::setWceCalib(void const* calibration, u64 size) {
  return impl != nullptr ? impl->setWceCalib(calibration, size) : 0;
}

void ProbingPatternDetection::detect(Image const& ir, WCEDepthConfig const* preset, u32 patternType, u32 refIndex,
                                     u32 probingType, Image const& shiftMap, Image const& verticalMap,
                                     FaceRoi const& face, i32& result) {
  if (impl == nullptr) {
    result = kProbingRefused;
    return;
  }
  impl->detect(ir, shiftMap, verticalMap, patternType, refIndex, probingType, result, face, preset);
}

/*
 * Converts between LED current words, colour temperature and normalised luminance for two LEDs,
 * with LED 1's code in the high byte and LED 2's in the low byte. ColorConfig and LumaConfig have
 * to fill the tables first; ColorConfig also derives the usable index ranges, the reference warm
 * shares and the reference current. MapCCT then picks an entry by temperature and hands it to Mix,
 * which shifts current between the LEDs around a constant total. The luminance conversions scale
 * currents to the reference flash current, run them through the luminance table and weigh LED 2
 * with warmFactor.
 */
#include "drivers/STROBE/CStrobeColorModel.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"

namespace {
// Blend weight of the table's own warm share against the reference share, by
// blend level: (level, weight) points.
struct sBlendPoint {
  float x, w;
};
constexpr sBlendPoint kBlend[4] = {{0.0f, 1.0f}, {1.0f, 0.5f}, {2.0f, 0.25f}, {5.0f, 0.0f}};

// Mix applies this weight to the reference share: at level 0 the reference counts in full, from
// level 5 it drops out. Level 3 lies a third of the way from 2 to 5, so it gives 0.25 x 2/3 =
// 0.167.
float BlendWeight(u32 level) {
  int a = level == 0 ? 0 : level == 1 ? 1 : 2;
  sBlendPoint const& p = kBlend[a];
  sBlendPoint const& q = kBlend[a + 1];
  float t = (float(level) - p.x) / (q.x - p.x);
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return (1.0f - t) * p.w + t * q.w;
}
}  // namespace

CStrobeColorModel::CStrobeColorModel(sStrobeCurrentParams const* m, u32 mask, float cap)
    : modes(m),
      codeMask(mask),
      warmCap(cap),
      entries{},
      count(0),
      cctLow(0),
      cctHigh(0),
      step(0),
      lastCct(0),
      loFlash(0),
      hiFlash(0),
      loTorch(0),
      hiTorch(0),
      refFlashWord(0),
      refTorchWord(0),
      refFlashCurrent(0),
      warmFlash(0),
      warmTorch(0),
      luma{},
      lumaRows(0),
      warmFactor(0) {}

// Rounds to whole mA. Code 0 still yields the offset, so with an offset of 10.9 it counts as 11
// mA, not 0.
u32 CStrobeColorModel::Current(int mode, u32 code) const {
  sStrobeCurrentParams const& p = modes[mode != 0 ? 1 : 0];
  return u32(p.offset + p.slope * float(code) + 0.5f);
}

float CStrobeColorModel::WarmShare(int mode, u32 word) const {
  u32 const i1 = Current(mode, Code1(word)), i2 = Current(mode, Code2(word));
  return i1 + i2 == 0 ? 0.0f : float(i2) / float(i1 + i2);
}

bool CStrobeColorModel::ColorConfig(u16 low, u16 high, u16 n, void const* table) {
  if (table == nullptr || n == 0) return false;
  // The table comes from the host: never more entries than the driver keeps.
  if (n > kColorEntries) {
    CLogger::Log("%s: %u colour entries, %u kept\n", "LEDColorParamsConfig", n, kColorEntries);
    n = kColorEntries;
  }
  memcpy(entries, table, n * sizeof(sColorEntry));
  count = n;
  cctLow = low;
  cctHigh = high;
  // The step comes from the first two entries alone, so IndexOf relies on evenly spaced, rising
  // temperatures. A single entry gives step 0, and IndexOf then returns 0.
  step = n > 1 ? u16(entries[1].word[0] - entries[0].word[0]) : 0;
  lastCct = entries[n - 1].word[0];

  // Finds the first and last entry that have a current word and keep to the temperature limits.
  // Without a match lo falls back to the last entry and hi to entry 0, so both stay valid indexes.
  auto range = [&](int w, i32* lo, i32* hi) {
    *lo = n;
    for (i32 i = 0; i < n; ++i)
      if (entries[i].word[w] != 0 && entries[i].word[0] >= low) {
        *lo = i;
        break;
      }
    if (*lo > n - 1) *lo = n - 1;
    *hi = -1;
    for (i32 i = n - 1; i >= 0; --i)
      if (entries[i].word[w] != 0 && entries[i].word[0] <= high) {
        *hi = i;
        break;
      }
    if (*hi < 0) *hi = 0;
  };
  range(3, &loFlash, &hiFlash);
  range(6, &loTorch, &hiTorch);

  refFlashWord = refTorchWord = 0;
  for (i32 i = n - 1; i >= 0 && refFlashWord == 0; --i) refFlashWord = entries[i].word[3];
  for (i32 i = n - 1; i >= 0 && refTorchWord == 0; --i) refTorchWord = entries[i].word[6];
  // LED 1's current in the last non-zero flash word becomes the 1000 of the luminance scale, for
  // torch words too.
  refFlashCurrent = u16(Current(0, Code1(refFlashWord)));

  // Picks the entry whose figure divided by 1000 lies nearest 19; 18500 is 0.5 away. The entry at
  // hi is not considered, a tie keeps the lower index, and an empty range yields the given
  // fallback, which for the torch is the flash's choice.
  auto reference = [&](int figure, i32 lo, i32 hi, i32 empty) {
    if (lo >= hi) return empty;
    i32 best = lo;
    float bestDistance = 100.0f;
    for (i32 i = lo; i < hi; ++i) {
      float const d = fabsf(float(entries[i].word[figure]) / 1000.0f - 19.0f);
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    return best;
  };
  i32 const fRef = reference(2, loFlash, hiFlash, loFlash);
  i32 const tRef = reference(5, loTorch, hiTorch, fRef);
  warmFlash = fminf(WarmShare(0, entries[fRef].word[3]), warmCap);
  warmTorch = fminf(WarmShare(1, entries[tRef].word[6]), warmCap);
  return true;
}

bool CStrobeColorModel::LumaConfig(u16 factor, u16 rows, void const* table) {
  if (table == nullptr || rows < 2) return false;
  if (rows > kLumaRows) {
    CLogger::Log("%s: %u luminance rows, %u kept\n", "LEDLumaParamsConfig", rows, kLumaRows);
    rows = kLumaRows;
  }
  memcpy(luma, table, rows * sizeof(sLumaRow));
  lumaRows = rows;
  warmFactor = factor;
  return true;
}

// Adding half a step rounds to the nearest entry: from 2000 in steps of 100, 2960 gives (960 + 50)
// / 100 = 10. MapCCT clamps an index that falls outside the table.
i32 CStrobeColorModel::IndexOf(u16 cct) const {
  if (step == 0 || count == 0) return 0;
  return (i32(cct) - i32(entries[0].word[0]) + i32(step) / 2) / i32(step);
}

u32 CStrobeColorModel::Mix(int mode, u32 word, float weight, u32 limitWord, float refShare) const {
  sStrobeCurrentParams const& p = modes[mode != 0 ? 1 : 0];
  u32 const i1 = Current(mode, Code1(word)), i2 = Current(mode, Code2(word));
  u32 const total = i1 + i2;
  float g = refShare * weight + (total != 0 ? float(i2) / float(total) : 0.0f) * (1.0f - weight);
  // The warm share does not drop below that of the entry at the upper end of the usable range.
  g = fmaxf(g, WarmShare(mode, limitWord));
  u32 warm = u32(g * float(total) + 0.5f);
  if (warm > total) warm = total;
  u32 const cool = total - warm;
  float const w = fmaxf(float(warm) - p.offset, 0.0f), c = fmaxf(float(cool) - p.offset, 0.0f);
  u32 const k2 = u32(w / p.slope + 0.5f), k1 = u32(c / p.slope + 0.5f);
  return (k2 | k1 << 8) & 0xFFFF;
}

void CStrobeColorModel::MapCCT(u16 cct, u32 level, u32* torch, u32* flash) const {
  if (count == 0) return;
  i32 const i = IndexOf(cct);
  float const w = BlendWeight(level);
  i32 f = i < loFlash ? loFlash : i > hiFlash ? hiFlash : i;
  i32 t = i < loTorch ? loTorch : i > hiTorch ? hiTorch : i;
  if (flash != nullptr) *flash = Mix(0, entries[f].word[3], w, entries[hiFlash].word[3], warmFlash);
  if (torch != nullptr) *torch = Mix(1, entries[t].word[6], w, entries[hiTorch].word[6], warmTorch);
}

// Luminance of a normalised current in one LED column (1 or 2).
u16 CStrobeColorModel::Interpolate(u16 n, int column) const {
  if (n >= 1000 || lumaRows < 2) return n;
  // The search stops at the last pair of rows, so a value past the table is extrapolated from that
  // pair. There u exceeds 256 and 256 - u wraps, which cancels out in the unsigned sum.
  u32 k = 0;
  while (k + 2 < lumaRows && luma[k + 1].current < n) ++k;
  sLumaRow const& a = luma[k];
  sLumaRow const& b = luma[k + 1];
  i32 const d = i32(b.current) - i32(a.current) > 1 ? i32(b.current) - i32(a.current) : 1;
  // Below the first row the first row's luminance stands.
  i32 u = (i32(n) - i32(a.current)) * 256 / d;
  if (u < 0) u = 0;
  u32 const la = column == 1 ? a.led1 : a.led2, lb = column == 1 ? b.led1 : b.led2;
  return u16((u32(u) * lb + u32(256 - u) * la + 128) >> 8);
}

// Same interpolation with the columns swapped; the luminance column has to rise for the search to
// find the right pair.
u16 CStrobeColorModel::Inverse(u16 l, int column) const {
  if (l >= 1000 || lumaRows < 2) return l;
  auto at = [&](u32 k) { return column == 1 ? luma[k].led1 : luma[k].led2; };
  u32 k = 0;
  while (k + 2 < lumaRows && at(k + 1) < l) ++k;
  i32 const d = i32(at(k + 1)) - i32(at(k)) > 1 ? i32(at(k + 1)) - i32(at(k)) : 1;
  i32 u = (i32(l) - i32(at(k))) * 256 / d;
  if (u < 0) u = 0;
  return u16((u32(u) * luma[k + 1].current + u32(256 - u) * luma[k].current + 128) >> 8);
}

void CStrobeColorModel::RegisterToNormalizedLuminance(int mode, u32 word, u16* out) const {
  if (out == nullptr) return;
  u32 const ref = refFlashCurrent;
  auto norm = [&](u32 code) -> u16 {
    u32 const i = Current(mode, code);
    return ref == 0 ? 0 : u16((i * 1000 + ref / 2) / ref);
  };
  out[0] = Interpolate(norm(Code1(word)), 1);
  out[1] = u16((u32(Interpolate(norm(Code2(word)), 2)) * warmFactor + 500) / 1000);
}

u32 CStrobeColorModel::NormalizedLuminanceToRegister(int mode, u16 const* lum) const {
  if (lum == nullptr) return 0;
  sStrobeCurrentParams const& p = modes[mode != 0 ? 1 : 0];
  u16 const q1 = Inverse(lum[0], 1);
  // Undoes the weighting of LED 2 before the table lookup: 523 with a factor of 523 gives 1000
  // again. The zero test avoids a division by zero.
  u16 const u = warmFactor == 0 ? 0 : u16((u32(lum[1]) * 1000 + warmFactor / 2) / warmFactor);
  u16 const q2 = Inverse(u, 2);
  auto code = [&](u16 q) {
    u16 const ma = u16((u32(q) * refFlashCurrent + 500) / 1000);
    float const x = fmaxf(float(ma) - p.offset, 0.0f);
    return u32(x / p.slope + 0.5f);
  };
  return code(q2) | code(q1) << 8;
}

u32 CStrobeColorModel::FlashLuminanceSum(u32 word) const {
  u16 l[2];
  RegisterToNormalizedLuminance(0, word, l);
  return u32(l[0]) + l[1];
}

u32 CStrobeColorModel::TorchLuminanceSum(u32 word) const {
  u16 l[2];
  RegisterToNormalizedLuminance(1, word, l);
  return u32(l[0]) + l[1];
}

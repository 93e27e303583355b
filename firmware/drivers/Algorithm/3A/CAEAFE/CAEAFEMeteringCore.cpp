/*
 * Turns the per-tile channel sums of a frame into brightness figures for exposure control. The
 * gains in the frame metadata become fixed-point multipliers, these turn the tile sums into a
 * brightness grid, and that grid feeds the sorted statistics, the outlier ranking, the weighted
 * mean and the scene-dependent weights. The functions keep no state of their own: grids, the
 * previous frame's brightness and scratch buffers belong to the caller. Sorting and ranking both
 * overwrite the same sort buffer, so its contents do not survive the next call. The remaining
 * functions build centre weights, blend values and convert between brightness and lux.
 */
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFEMetering.h"
#include "filters/FESTAT/FEStatFrameMeta.h"

// The weights sum to 4096, and the final shift in AEMeterPseudoY removes only 10 bits, so a grey
// tile reads four times its mean at unity gain.
u16 const kAEDefaultPseudoYWeights[3] = {1024, 2560, 512};

#define AE_R01 {0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0}
#define AE_R23 {0, 0, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 0, 0}
#define AE_R45 {0, 0, 2, 2, 2, 2, 9, 9, 9, 9, 4, 4, 4, 4, 0, 0}
#define AE_R69 {1, 1, 1, 1, 9, 9, 10, 10, 10, 10, 9, 9, 5, 5, 5, 5}
#define AE_RAB {0, 0, 8, 8, 8, 8, 9, 9, 9, 9, 6, 6, 6, 6, 0, 0}
#define AE_RCD {0, 0, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 0, 0}
#define AE_REF {0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0}
// Labels 1 to 8 are the surrounding regions, 10 the 4x4 middle, 9 the ring around it, and 0 marks
// tiles that belong to no region.
u8 const kAESceneRegionMap[16][16] = {AE_R01, AE_R01, AE_R23, AE_R23, AE_R45, AE_R45, AE_R69, AE_R69,
                                      AE_R69, AE_R69, AE_RAB, AE_RAB, AE_RCD, AE_RCD, AE_REF, AE_REF};
#undef AE_R01
#undef AE_R23
#undef AE_R45
#undef AE_R69
#undef AE_RAB
#undef AE_RCD
#undef AE_REF

sCAESceneDynamicMeteringParams const kAESceneDynamicDefaults = {96, 48, 64, 96, 12, 8, 2, 2, 0, 0};

namespace {

// Bounds the loops to the fixed grid size. Callers that index the raw tile array must still use
// the unclipped column count as the stride.
inline u32 Clip(u32 rows, u32 cols, u32* outRows) {
  *outRows = rows > kAEGridRows ? kAEGridRows : rows;
  return cols > kAEGridCols ? kAEGridCols : cols;
}

// Distance of a centre-table index from the centre (0 for the two middle ones).
inline u32 CentreDistance(u32 i) { return i >= 8 ? i - 8 : 7 - i; }

// The error function by its Maclaurin series (the board's math library has
// none); the profiles need 0 <= x <= 3.6, where the series is exact to
// about 1e-10.
double Erf(double x) {
  if (x < 0) return -Erf(-x);
  // 1 - erf(6) is already below double precision, while the alternating series would lose accuracy
  // to cancellation at large x.
  if (x > 6) return 1.0;
  double const x2 = x * x;
  double term = x, sum = x;
  for (int n = 1; n < 200; ++n) {
    // term holds (-1)^n * x^(2n+1) / n!, so each step needs one multiplication and the division by
    // 2n+1 is kept out of the running value.
    term *= -x2 / n;
    double const add = term / (2 * n + 1);
    sum += add;
    if (fabs(add) < 1e-17) break;
  }
  return sum * 1.1283791670955126;  // 2 / sqrt(pi)
}

}  // namespace

// Without metadata the defaults give unity: kR, kG and kB all come out as 16384 and norm as 8192.
sAEChannelMultipliers AEMeterMultipliers(sMetaData const* meta) {
  u64 a = 256, b = 256, cR = 0x4000, cB = 0x4000, s = 0x2000;
  if (meta) {
    sFEStatFrameMeta fm;
    memcpy(&fm, meta->owners + kFEStatFrameMetaOffset, sizeof fm);
    // The ISP's digital gain (the gain past the sensor's analogue cap) is
    // already in the statistics: the block's IBLC stage applies it before
    // they are taken, as the back end does to the picture.
    a = fm.statsPreGain;
    b = fm.digitalGainMultiplier, cR = fm.statsGainR, cB = fm.statsGainB, s = fm.digitalGain;
  }
  sAEChannelMultipliers k;
  k.kR = u32((((a * cR) >> 8) * b) >> 8);
  // Green has no colour gain of its own. The shift by 2 puts it on the scale of red and blue: 256
  // * 256 >> 2 = 16384, the same as a colour gain of 0x4000.
  k.kG = u32(((a * b) >> 2) & 0xFFFFFF);
  k.kB = u32((((a * cB) >> 8) * b) >> 8);
  k.norm = u32(s);
  return k;
}

u32 AEMeterPseudoY(u32 r, u32 g, u32 b, u32 n, sAEChannelMultipliers const& k, u16 const w[3]) {
  if (n == 0) return 0;
  // Each channel is limited to 256 per counted pixel after the norm gain and before the
  // multipliers, so a saturated channel cannot grow further through norm.
  u64 const cap = u64(n) * 256;
  auto clip = [&](u32 sum) {
    u64 const v = (u64(sum) * k.norm) >> 13;
    return v < cap ? v : cap;
  };
  // At unity gain, channel means of 50 give 50 * (1024 + 2560 + 512) >> 10 = 200 with the default
  // weights. Dividing by n comes last to keep precision.
  u64 const y = (clip(r) * ((u64(k.kR) * w[0]) >> 14) + clip(g) * ((u64(k.kG) * w[1]) >> 14) +
                 clip(b) * ((u64(k.kB) * w[2]) >> 14)) >>
                10;
  return u32(y / n);
}

// previous is both input and output: it supplies the last frame's values for maxChange and then
// takes the new ones. A null tiles pointer leaves both grids untouched and returns minTile at
// 0xFFFFFFFF.
sAETileSummary AEMeterTileBrightness(_TILE_Stat_Elem const* tiles, u32 cols, u32 rows, sAEChannelMultipliers const& k,
                                     u16 const weights[3], tAETileGrid out, tAETileGrid previous) {
  sAETileSummary s{0xFFFFFFFFu, 0, 0};
  u32 nr;
  u32 const nc = Clip(rows, cols, &nr);
  if (!tiles) return s;
  for (u32 r = 0; r < nr; ++r)
    for (u32 c = 0; c < nc; ++c) {
      // The stride is the caller's column count, not the clipped one; otherwise rows after the
      // first would be read from the wrong place on a wide grid.
      _TILE_Stat_Elem const& e = tiles[r * cols + c];
      u32 const y = AEMeterPseudoY(e.r[0], e.g[0], e.b[0], e.n[0], k, weights);
      out[r][c] = y;
      u32 const change = y > previous[r][c] ? y - previous[r][c] : previous[r][c] - y;
      if (change > s.maxChange) s.maxChange = change;
      previous[r][c] = y;
      if (y < s.minTile) s.minTile = y;
      if (y > s.maxTile) s.maxTile = y;
    }
  return s;
}

// Works on a copy in work.sort, so v keeps its tile order. An empty grid returns zeros.
sAESortedStats AEMeterSortedStats(tAETileGrid const v, u32 cols, u32 rows, sAEMeterWork& work) {
  sAESortedStats st{0, 0, 0};
  u32 nr;
  u32 const nc = Clip(rows, cols, &nr);
  u32 const n = nr * nc;
  if (n == 0) return st;
  u32* const sorted = work.sort;
  u32 m = 0;
  for (u32 r = 0; r < nr; ++r)
    for (u32 c = 0; c < nc; ++c) sorted[m++] = v[r][c];
  // Insertion sort: at most 512 values, once per frame.
  for (u32 i = 1; i < n; ++i) {
    u32 const x = sorted[i];
    u32 j = i;
    for (; j > 0 && sorted[j - 1] > x; --j) sorted[j] = sorted[j - 1];
    sorted[j] = x;
  }
  // Lower and upper quartile: with 256 tiles these are positions 63 and 191.
  st.low = float(sorted[(n - 1) / 4]);
  st.high = float(sorted[3 * (n - 1) / 4]);
  // The average leaves out as many of the brightest tiles as the shorter grid side has: 16x16
  // averages the lowest 240. At least one tile is kept, so the division is defined.
  u32 const leftOut = nc < nr ? nc : nr;
  u32 const kept = n > leftOut ? n - leftOut : 1;
  u64 sum = 0;
  for (u32 i = 0; i < kept; ++i) sum += sorted[i];
  st.average = float(sum) / float(kept);
  return st;
}

// Writes into ranks the position of each tile in ascending brightness, 0 being the darkest. The
// sort moves indices only, which lets the last loop map positions back to row and column.
void AEMeterRankWindows(tAETileGrid const v, u32 cols, u32 rows, tAETileGrid ranks, sAEMeterWork& work) {
  u32 nr;
  u32 const nc = Clip(rows, cols, &nr);
  u32 const n = nr * nc;
  u32* const value = work.sort;
  u32* const index = work.index;
  for (u32 r = 0; r < nr; ++r)
    for (u32 c = 0; c < nc; ++c) value[r * nc + c] = v[r][c], index[r * nc + c] = r * nc + c;
  // A stable sort by value (bottom-up merge): equal values keep their row
  // order, the order an exchange sort that swaps only strictly greater
  // neighbours leaves, in n log n.
  u32* from = index;
  u32* to = work.rank;
  for (u32 width = 1; width < n; width *= 2) {
    for (u32 lo = 0; lo < n; lo += 2 * width) {
      u32 const mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
      u32 a = lo, b = mid, k = lo;
      while (a < mid && b < hi) to[k++] = value[from[b]] < value[from[a]] ? from[b++] : from[a++];
      while (a < mid) to[k++] = from[a++];
      while (b < hi) to[k++] = from[b++];
    }
    u32* const t = from;
    from = to, to = t;
  }
  // The buffers swap roles after each pass, so an odd number of passes leaves the result in
  // work.rank. 256 values take 8 passes and need no copy; 300 take 9 and do.
  if (from != index) memcpy(index, from, sizeof(u32) * n);
  for (u32 pos = 0; pos < n; ++pos) ranks[index[pos] / nc][index[pos] % nc] = pos;
}

// Weighted mean of v without the outlierClip brightest tiles. ranks is rewritten only when
// clipping is on.
u32 AEMeterWeightedSum(tAETileGrid const v, tAETileGrid const w, u32 cols, u32 rows, u32 outlierClip,
                       tAETileGrid ranks, bool* noTiles, sAEMeterWork& work) {
  u32 nr;
  u32 const nc = Clip(rows, cols, &nr);
  u32 const n = nr * nc;
  if (outlierClip > 0) AEMeterRankWindows(v, nc, nr, ranks, work);
  // With 256 tiles and a clip of 10, ranks 246 to 255 are skipped. A clip of n or more skips all
  // tiles, giving 0 and noTiles set.
  u32 const limit = outlierClip >= n ? 0 : n - outlierClip;
  u64 sumVW = 0, sumW = 0, sumV = 0;
  u32 used = 0;
  for (u32 r = 0; r < nr; ++r)
    for (u32 c = 0; c < nc; ++c) {
      if (outlierClip > 0 && ranks[r][c] >= limit) continue;
      sumVW += u64(v[r][c]) * w[r][c];
      sumW += w[r][c];
      sumV += v[r][c];
      ++used;
    }
  if (noTiles) *noTiles = used == 0;
  if (sumW > 0) return u32(sumVW / sumW);
  // If the remaining tiles all have weight 0, their plain mean is used instead.
  return used ? u32(sumV / used) : 0;
}

// Compares the mean of each surrounding region with the centre mean and derives tile weights from
// the result. The returned mask has bit k-1 set for each region k brighter than the upper bound.
u32 AEMeterSceneAE(tAETileGrid const v, u32 cols, u32 rows, sCAESceneDynamicMeteringParams const& p,
                   tAETileGrid sceneWeights, sCAESceneDynamicMeteringResults* results) {
  u32 nr;
  u32 nc = Clip(rows, cols, &nr);
  // The region map has only 16 columns, so a wider grid is evaluated over its first columns.
  if (nc > kAECentreSize) nc = kAECentreSize;
  u64 sum[11] = {}, count[11] = {}, total = 0;
  for (u32 r = 0; r < nr; ++r)
    for (u32 c = 0; c < nc; ++c) {
      u32 const label = kAESceneRegionMap[r][c];
      total += v[r][c];
      if (label == 0) continue;
      sum[label] += v[r][c];
      ++count[label];
    }
  u32 const centreCount = u32(count[9] + count[10]);
  i64 const C = centreCount ? i64((sum[9] + sum[10]) / centreCount) : 0;
  // p6 and p7 are divisors for the tolerance around the centre mean: with both at 2, a centre of
  // 100 gives the bounds 150 and 50. Zero means no tolerance on that side.
  i64 hi = C + (p.p6 ? C / p.p6 : 0);
  if (hi > 255) hi = 255;
  i64 lo = C - (p.p7 ? C / p.p7 : 0);
  if (lo < 0) lo = 0;

  u32 mask = 0, dark = 0;
  i64 weight[9] = {};
  for (u32 k = 1; k <= 8; ++k) {
    i64 const M = count[k] ? i64(sum[k] / count[k]) : 0;
    if (M > hi) {
      mask |= 1u << (k - 1);
      // For M up to 255 the quotient ends at 1 when hi is 128 or more, and at the floor of 0.5
      // below that. hi = 150 gives the full p1, hi = 100 half of it.
      double const f = M < 255 ? 1.0 : double(256 - M);
      double const g = 2 * hi >= 256 ? 1.0 : double(256 - 2 * hi);
      double q = f / g;
      if (q < 0.5) q = 0.5;
      weight[k] = i64(q * p.p1);
    } else if (M < lo) {
      // The darker the region, the larger its weight: with p3 at 96, a mean of 40 gives 76.
      i64 const wk = i64(p.p3) - M / 2;
      weight[k] = wk > 0 ? wk : 0;
      ++dark;
    } else {
      weight[k] = p.p2;
    }
  }
  // Each dark region takes p4 off the centre weight, but not below the neutral weight p2.
  i64 centre = i64(p.p0) - i64(p.p4) * dark;
  if (centre < i64(p.p2)) centre = p.p2;
  i64 ring = centre - i64(p.p5);
  if (ring < 0) ring = 0;  // a reduction beyond the centre weight leaves the ring unweighted
  for (u32 r = 0; r < nr; ++r)
    for (u32 c = 0; c < nc; ++c) {
      u32 const label = kAESceneRegionMap[r][c];
      // Tiles labelled 0 are not written and keep the weight the caller put there.
      if (label >= 1 && label <= 8) sceneWeights[r][c] = u32(weight[label]);
      else if (label == 10) sceneWeights[r][c] = u32(centre);
      else if (label == 9) sceneWeights[r][c] = u32(ring);
    }
  if (results) {
    u32 const n = nr * nc;
    results->centreMean = u32(C);
    results->brightRegionMask = mask;
    results->frameMean = n ? u32(total / n) : 0;
    results->brightWeight = p.p1;
  }
  return mask;
}

void AEMeterCentreWeights(float ry, float rx, u16 out[kAECentreSize][kAECentreSize]) {
  // The last comparison catches NaN, which fails both range tests, and turns it into 1.
  auto clamp = [](float r) { return r < 1.0f ? 1.0f : (r > 4.0f ? 4.0f : (r == r ? r : 1.0f)); };
  ry = clamp(ry), rx = clamp(rx);
  u32 q[8][8];
  if (ry == 1.0f && rx == 1.0f) {
    for (u32 i = 0; i < 8; ++i)
      for (u32 j = 0; j < 8; ++j) q[i][j] = kAECentreQuadrant[i][j];
  } else {
    double py[8], px[8];
    auto profile = [](float r, double* p) {
      // A larger ratio narrows the bell. At the limit of 4 sigma is 2.225, so the largest Erf
      // argument is 8 / 2.225, about 3.6.
      double const sigma = 8.9 / r;
      double sum = 0;
      for (int k = 0; k < 8; ++k) sum += p[k] = Erf((k + 1) / sigma) - Erf(k / sigma);
      // Scaling to a fixed sum keeps the total weight the same for all ratios; only its
      // distribution changes.
      for (int k = 0; k < 8; ++k) p[k] = sum > 0 ? p[k] * 63.94788 / sum : 0;
    };
    profile(ry, py);
    profile(rx, px);
    for (u32 i = 0; i < 8; ++i)
      for (u32 j = 0; j < 8; ++j) q[i][j] = u32(0.5 * py[i] * px[j] + 0.5 * kAECentreQuadrant[i][j] + 0.5);
  }
  // One quadrant is mirrored into four: indices 7 and 8 both map to 0, indices 0 and 15 both to 7.
  for (u32 r = 0; r < kAECentreSize; ++r)
    for (u32 c = 0; c < kAECentreSize; ++c) out[r][c] = u16(q[CentreDistance(r)][CentreDistance(c)]);
}

// s is the share of a in 255ths: s = 51, a = 200, b = 100 gives 120. Limiting s keeps 255 - s from
// wrapping.
u32 AEMeterIIR(u32 s, u32 a, u32 b) {
  if (s > 255) s = 255;
  return u32((u64(s) * a + u64(255 - s) * b) / 255);
}

float AEMeterIIRf(u32 s, float a, float b) {
  if (s > 255) s = 255;
  return (a * float(s) + b * float(255 - s)) / 255.0f;
}

// Lux falls as the EIT rises for the same brightness. The negated test also sends a NaN brightness
// to 0.
float AEMeterLux(float brightness, u16 factor, u64 eit, u32 clockHz, u32 luxScale, u32 luxShift) {
  if (eit == 0 || !(brightness > 0)) return 0;
  float const scaled = brightness * float(1ull << (luxShift > 31 ? 31 : luxShift)) * float(luxScale);
  // Converting a float beyond the u32 range is undefined, so the value is saturated first.
  u32 const integral = scaled >= 4294967295.0f ? 0xFFFFFFFFu : u32(scaled);
  float const lux = (float(factor) / 256.0f) * float(clockHz) * float(integral) / (float(eit) * 100000.0f);
  return lux > 65535.0f ? 65535.0f : float(u32(lux));
}

// Inverse of AEMeterLux for a factor of 256: the brightness that would be measured at this EIT
// under the given lux.
float AEMeterForcedLuxBrightness(u32 forcedLux, u64 eit, u32 clockHz, u32 luxScale, u32 luxShift) {
  float const calib = float(1ull << (luxShift > 31 ? 31 : luxShift)) * float(luxScale);
  if (clockHz == 0 || calib == 0) return 0;
  return float(eit) * 100000.0f * float(forcedLux) / float(clockHz) / calib;
}

// White-balance core: the chroma mapping, the chroma histogram from the
// statistics, its temporal filter, the weight maps and the trimming of spill.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "lumo/CLogger.h"

namespace {
// NaN fails both tests and comes back unchanged, so a caller that can meet NaN has to test for it
// itself.
inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
inline u32 Idx(u32 row, u32 col) { return row * CAWBAFE::kBins + col; }
}  // namespace

// Piecewise-linear curve with y in 256ths; outside the nodes the end value holds, and the result
// is never negative. With nodes 2, 5, 10 and values 256, 128, 0, an input of 3 gives t = 1/3 and a
// weight of about 0.83.
float CAWBAFE::TuningWeight(sTuningCurvePoint const& c, float v) {
  u32 n = c.n < 2 ? 2 : c.n > 8 ? 8 : c.n;
  // The last segment is the default for a value beyond every node; t then clamps to 1 and yields
  // the last y.
  u32 k = n - 1;
  for (u32 i = 1; i < n; ++i)
    if (float(c.x[i]) > v) {
      k = i;
      break;
    }
  float span = float(c.x[k]) - float(c.x[k - 1]);
  // Two nodes at the same x have no slope, so the right-hand value is taken instead of dividing by
  // zero.
  float t = span != 0 ? (v - float(c.x[k - 1])) / span : 1.0f;
  t = Clamp(t, 0, 1);
  float w = (t * float(c.y[k]) + (1 - t) * float(c.y[k - 1])) / 256.0f;
  return w > 0 ? w : 0;
}

// Interpolates between neighbouring table entries, so fractional averages don't snap to whole
// steps. Anything at or above 255 takes the last entry.
float CAWBAFE::LogLookup(float v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 255) return log2Lut[255];
  u32 i = u32(v);
  float f = v - float(i);
  float a = log2Lut[i], b = log2Lut[i + 1 > 255 ? 255 : i + 1];
  return a + (b - a) * f;
}

// Maps a colour to bin coordinates. The states form a chain: gains become RGB, RGB becomes red,
// luma and blue, and those become log ratios. The log state and the rotated state enter further
// down. An unknown state or an unusable gain leaves *x and *y unwritten, so callers that may hit
// this initialise both.
void CAWBAFE::GetBinIndices(float* x, float* y, float a, float b, float c, eAWBStatState state) const {
  float const cr = Cr(), cg = Cg(), cb = Cb();
  float X = 0, Y = 0;
  switch (state) {
    case kAWBStateGains: {
      if (!(a > 0) || !(b > 0) || !(c > 0) || !isfinite(a) || !isfinite(b) || !isfinite(c)) {
        // No chromaticity belongs to a zero or non-finite gain.
        if (dbgLevel >= 10)
          CLogger::Print("CAWBAFEVodo::calculateC1C2FromWBGain: input WBGain = %f %f %f \n", double(a), double(b),
                         double(c));
        return;
      }
      // A gain is turned into the colour it would make neutral, scaled so that the smallest gain
      // maps to 200 and nothing exceeds the table. Gains 2, 1, 1.6 become 100, 200, 125.
      float m = a < b ? a : b;
      m = (m < c ? m : c) * 200.0f;
      a = m / a, b = m / b, c = m / c;
    }
      [[fallthrough]];
    case kAWBStateRGB: {
      // From here on b holds luma, not green, because the next state expects luma in that place.
      float lum = (a * cr + b * cg + c * cb) / (cr + cg + cb);
      b = lum > 255 ? 255 : lum;
    }
      [[fallthrough]];
    case kAWBStateRYB: {
      float r = Clamp(a, 0, 255), l = Clamp(b, 0, 255), bl = Clamp(c, 0, 255);
      // Both ratios are taken against luma, so a common brightness factor cancels and only chroma
      // remains.
      float u = LogLookup(r) - LogLookup(l), v = LogLookup(bl) - LogLookup(l);
      // The two coefficients are stored as signed 16-bit values in 4096ths and act as a rotation:
      // 4096 and 0 would leave u and v as they are.
      float p = i16(csc.c[12]), q = i16(csc.c[15]);
      X = (u * p - v * q) / 4096.0f;
      Y = (v * p + u * q) / 4096.0f;
      break;
    }
    case kAWBStateLog: {
      float u = a - b, v = c - b;
      float p = i16(csc.c[12]), q = i16(csc.c[15]);
      X = (u * p - v * q) / 4096.0f;
      Y = (v * p + u * q) / 4096.0f;
      break;
    }
    case kAWBStateRotated: X = b, Y = c; break;
    default: return;
  }
  float M = histCfg.thresholds[0] > 256 ? 256.0f : 1.0f;
  float sx = float(histCfg.zoomPan1), sy = float(histCfg.zoomPan3);
  // 1048576 / 65536 is 16, so the last term shifts the result by exactly 16 bins whatever the
  // zoom. That matches the crop of the 64-bin hardware histogram, which starts at row and column
  // 16.
  float ox = i16(csc.c[19]), oy = i16(csc.c[20]);
  *x = sx / 65536.0f * (X * M + ox - 1048576.0f / sx);
  *y = sy / 65536.0f * (Y * M + oy - 1048576.0f / sy);
}

// Runs GetBinIndices backwards, from a bin position to red and blue gains relative to green.
// Scale, offset and coefficients must be read the same way in both methods. The transposed
// rotation undoes the forward one exactly only if p² + q² is 4096².
bool CAWBAFE::GainsFromWhitePoint(float x, float y, float* gR, float* gB) const {
  float M = histCfg.thresholds[0] > 256 ? 256.0f : 1.0f;
  float sx = float(histCfg.zoomPan1), sy = float(histCfg.zoomPan3);
  float ox = i16(csc.c[19]), oy = i16(csc.c[20]);
  float p = i16(csc.c[12]), q = i16(csc.c[15]);
  float X = (x / (sx / 65536.0f) - (ox - 1048576.0f / sx)) / M;
  float Y = (y / (sy / 65536.0f) - (oy - 1048576.0f / sy)) / M;
  // a and b are red and blue relative to luma; 32 log units make one octave.
  float a = exp2f((X * p + Y * q) / 4096.0f / 32.0f);
  float b = exp2f((Y * p - X * q) / 4096.0f / 32.0f);
  // With luma set to 1, what red and blue leave of the weighted sum is green's part. If a and b
  // are 1 and Sc() equals the sum of the three weights, k is Cg() and both gains come out as 1.
  float k = float(Sc()) - b * Cb() - a * Cr();
  float r = k / (a * Cg()), bl = k / (b * Cg());
  // A strongly coloured point can leave no green at all. The outputs are then untouched, so the
  // caller must check the result.
  if (!isfinite(r) || !isfinite(bl) || !(r > 0) || !(bl > 0)) return false;
  *gR = r, *gB = bl;
  return true;
}

void CAWBAFE::InterpolateWeightMap(u16 luxNow) {
  u32 n = luxNodeCount;
  // During startup the lux is not yet meaningful, so the first map is used whatever luxNow says.
  if (luxNow < luxNode[0] || counter <= kCounterThreshold) {
    memcpy(weightW, weightMaps[0], sizeof weightW);
    return;
  }
  if (luxNow >= luxNode[n - 1]) {
    memcpy(weightW, weightMaps[n - 1], sizeof weightW);
    return;
  }
  // The early returns leave luxNow between the first and the last node, and the search stops at n
  // - 2, so entry i + 1 exists. The division below needs nodes that strictly increase.
  u32 i = 0;
  while (i + 2 < n && luxNow >= luxNode[i + 1]) ++i;
  u32 t = (u32(luxNow - luxNode[i]) * 4096) / u32(luxNode[i + 1] - luxNode[i]);
  for (u32 k = 0; k < kBins * kBins; ++k) {
    u32 a = weightMaps[i][k], b = weightMaps[i + 1][k];
    u32 v = ((4096 - t) * a + t * b + 2048) >> 12;
    // Other code uses a non-zero weight as the test for belonging to the map, so a bin of the
    // lower map must not round away. With a = 1, b = 0 and t = 3000, v is 0 and the weight becomes
    // 1.
    weightW[k] = u8(a && !v ? 1 : v);
  }
}

// Adds the tiles to histW without clearing it, so the caller has to prepare it first. The result
// is half the pixel count of the tiles whose bin has a weight.
u32 CAWBAFE::ComputeChromaHistfromTile() {
  u32 count = 0;
  if (!tiles || tilesY == 0) return 0;
  float lo = tileYThreshold[0], hi = tileYThreshold[1];
  // Large limits carry eight fraction bits, which are dropped here. Both limits are compared with
  // the log of luma, not with luma itself.
  if (hi > 256) lo = float(tileYThreshold[0] >> 8), hi = float(tileYThreshold[1] >> 8);
  for (u32 ty = 0; ty < tilesY; ++ty)
    for (u32 tx = 0; tx < tilesX; ++tx) {
      _TILE_Stat_Elem const& t = *Tile(ty * tilesX + tx);
      float n1 = float(t.n[1]);
      float R = n1 ? t.r[1] / n1 : 0, Y = n1 ? t.g[1] / n1 : 0, B = n1 ? t.b[1] / n1 : 0, N = n1;
      if (darkTileBlend < 1) {
        float n2 = float(t.n[2]);
        float R2 = n2 ? t.r[2] / n2 : 0, Y2 = n2 ? t.g[2] / n2 : 0, B2 = n2 ? t.b[2] / n2 : 0;
        // The second set of sums is mixed in only where its blue mean is lower or the first set
        // holds under a tenth of its pixels.
        if (B2 < B || n1 < 0.1f * n2) {
          float d = darkTileBlend;
          R = d * R + (1 - d) * R2, Y = d * Y + (1 - d) * Y2, B = d * B + (1 - d) * B2;
          // The pixel count follows the blend: n1 alone at d = 1, the mean of both at d = 0. With
          // n1 = 100, n2 = 300 and d = 0.5 it is 150.
          N = (d + 1) * n1 / 2 + (1 - d) * n2 / 2;
        }
      }
      if ((R > 255 || Y > 255 || B > 255) && dbgLevel >= 10) {
        CLogger::Print("CAWBAFE::ComputeChromaHistfromTile Tile ID: x=%d y=%d \n", int(tx), int(ty));
        CLogger::Print("         PF1 [R G B N]: %d %d %d %d \n", int(t.r[1]), int(t.g[1]), int(t.b[1]), int(t.n[1]));
        CLogger::Print("         PF2 [R G B N]: %d %d %d %d \n", int(t.r[2]), int(t.g[2]), int(t.b[2]), int(t.n[2]));
      }
      float l = LogLookup(Y > 255 ? 255 : Y);
      if (l < lo || l > hi) continue;
      float w = Y * N / 138.0f;
      if (!(w > 0)) continue;
      float x, y;
      GetBinIndices(&x, &y, LogLookup(R > 255 ? 255 : R), l, LogLookup(B > 255 ? 255 : B), kAWBStateLog);
      // Written as a negated range test so that NaN is dropped as well.
      if (!(y >= 0 && y <= 31 && x >= 0 && x <= 31)) continue;
      int ix = int(x + 0.5f), iy = int(y + 0.5f);
      // The tile is spread as a unit square over up to four bins, shared by area. For x = 10.2, ix
      // is 10, column 9 gets 0.3 and column 10 gets 0.7. Shares that fall off the grid are lost.
      float a = float(ix) - (x - 0.5f > 0 ? x - 0.5f : 0), b = (x + 0.5f < 32 ? x + 0.5f : 32) - float(ix);
      float c = float(iy) - (y - 0.5f > 0 ? y - 0.5f : 0), d = (y + 0.5f < 32 ? y + 0.5f : 32) - float(iy);
      int const rows[2] = {iy - 1, iy}, cols[2] = {ix - 1, ix};
      float const rw[2] = {c, d}, cw[2] = {a, b};
      for (u32 r = 0; r < 2; ++r)
        for (u32 cc = 0; cc < 2; ++cc) {
          float area = rw[r] * cw[cc];
          if (area > 0 && rows[r] >= 0 && rows[r] < 32 && cols[cc] >= 0 && cols[cc] < 32)
            histW[Idx(u32(rows[r]), u32(cols[cc]))] += u32(w * area + 0.5f);
        }
      if (ix < 32 && iy < 32 && weightW[Idx(u32(iy), u32(ix))]) count += u32(N / 2);
    }
  return count;
}

// Builds this frame's histogram in histW, then merges it into the running one in histF.
// InterpolateWeightMap must have run before, since the tile count and the flicker branch read
// weightW.
void CAWBAFE::ComputeAWBChromaHistogram(u16 luxNow, u16 gain) {
  // The frame rate has eight fraction bits. Filter lengths grow with its square root and never
  // drop below those for 30 frames per second.
  float f = sqrtf((float(frameRate) / 256.0f) / 30.0f);
  if (f < 1) f = 1;
  static u32 const kBase[5] = {2, 2, 4, 4, 4};
  u32 N[5];
  // Lengths are in tenths of a frame: 20 or 40 at 30 frames per second, 28 or 56 at 60.
  for (u32 i = 0; i < 5; ++i) N[i] = u32(10 * f * float(kBase[i]));
  memset(histW, 0, sizeof histW);
  if (chromaHist64)
    for (u32 r = 0; r < kBins; ++r)
      for (u32 c = 0; c < kBins; ++c) histW[Idx(r, c)] = chromaHist64[(r + 16) * 64 + c + 16];
  if (tileHistogramMode) ComputeChromaHistfromTile();
  if (faceAWB) ComputeSkinColor_fdProbApproach(histW);
  u32 index = gain >> 10;
  if (index > 4) index = 4;
  auto filter = [&](u32 len) {
    for (u32 k = 0; k < kBins * kBins; ++k) {
      if (len == 0) {
        histF[k] = 0;
        continue;
      }
      // Every length is at least 10 (the flicker blend's shortest).
      u64 v = u64(len / 2) + 10ull * histW[k] + u64(len > 10 ? len - 10 : 0) * histF[k];
      histF[k] = u32(v / len);
    }
  };
  // In these states the history belongs to another scene or light, so it is replaced rather than
  // blended.
  if (counter < kCounterMax || FlashTransition() || flashApplied) {
    memcpy(histF, histW, sizeof histF);
  } else if (!flickerAWB) {
    filter(N[index]);
  } else {
    float L = luxNow > 1 ? luxNow : 1, P = prevLux ? prevLux : 1;
    float r = (L > P ? L : P) / (L < P ? L : P);
    // A lux jump shortens the filter: up to a ratio of 2 it keeps its full length, at 10 or more
    // the new frame replaces the old. At a ratio of 5, a length of 20 becomes 15.
    sTuningCurvePoint const curve = {3, {2, 5, 10}, {256, 128, 0}};
    float w = TuningWeight(curve, float(int(r)));
    if (r < 2 && (flickerAssistMode & 1)) {
      double sw = 0, swx = 0, sf = 0, sfx = 0;
      for (u32 row = 0; row < kBins; ++row)
        for (u32 col = 0; col < kBins; ++col) {
          u32 k = Idx(row, col);
          if (!weightW[k]) continue;
          sw += double(histW[k]) * weightW[k], swx += double(histW[k]) * weightW[k] * (col + 0.5);
          sf += double(histF[k]) * weightW[k], sfx += double(histF[k]) * weightW[k] * (col + 0.5);
        }
      // An empty histogram borrows the other position, or the current white point, so that the
      // shift reads as zero instead of dividing by zero.
      float xf = sf > 0 ? float(sfx / sf) : xc;
      float xcen = sw > 0 ? float(swx / sw) : xf;
      u32 alpha, beta;
      if (xf <= xcen) {
        sTuningCurvePoint const ca = {3, {1, 4, 10}, {256, 224, 192}};
        alpha = u32(256 * TuningWeight(ca, float(int(xcen - xf)))), beta = 256;
      } else {
        sTuningCurvePoint const cb = {3, {0, 2, 4}, {256, 224, 192}};
        alpha = 252, beta = u32(256 * TuningWeight(cb, float(int(xf - xcen))));
      }
      // A peak hold that leaks towards the new frame. alpha sets the leak and beta scales down how
      // far new mass may raise the peak. With an old value of 100, a new one of 40, alpha 224 and
      // beta 256, the bin becomes 93.
      for (u32 k = 0; k < kBins * kBins; ++k) {
        if (!histF[k] && !histW[k]) continue;
        u64 wb = (u64(beta) * histW[k] + 128) >> 8;
        u64 m = histF[k] > wb ? histF[k] : wb;
        histF[k] = u32((m * alpha + u64(histW[k]) * (256 - alpha) + 128) >> 8);
      }
    } else {
      filter(u32((1 - w) * 10 + w * float(N[index])));
    }
  }
}

// Estimates how much mass outside the map leaks into it, and writes F less that estimate to histW.
// F itself is not changed.
void CAWBAFE::TrimHistogram(u32 const* F, u16 luxNow) {
  u32 n = luxNodeCount;
  if (n < 3 || n > 6) {
    memcpy(histW, F, sizeof histW);
    return;
  }
  u8 const* map = trimMap ? trimMap : weightW;
  // The scratch buffers are static and shared by all objects, so two calls must not overlap.
  static u32 S[kBins * kBins], S1[kBins * kBins];
  for (u32 k = 0; k < kBins * kBins; ++k) S[k] = map[k] ? 0 : F[k];
  // The polygon at the lux, half a bin lower and to the left.
  i32 l = luxNow;
  if (l < luxNode[1]) l = luxNode[1];
  if (l > luxNode[n - 2]) l = luxNode[n - 2];
  u32 i = 1;
  while (i + 2 < n && l > luxNode[i + 1]) ++i;
  i32 t = ((l - luxNode[i]) * 4096) / (luxNode[i + 1] - luxNode[i]);
  i32 P[5][2];
  for (u32 p = 0; p < 5; ++p) {
    P[p][0] = ((t * projPos[i + 1][p].x + (4096 - t) * projPos[i][p].x) >> 12) - 128;
    P[p][1] = ((t * projPos[i + 1][p].y + (4096 - t) * projPos[i][p].y) >> 12) - 128;
  }
  auto clampRow = [](i32 r) { return r < 0 ? 0 : r > 31 ? 31 : r; };
  // Mass beside the polygon, on its left here and on its right below, is cleared so that it
  // doesn't count as a source of spill.
  for (i32 r = clampRow(P[3][1] >> 8); r <= clampRow(P[0][1] >> 8); ++r)
    for (i32 c = 0; c <= (P[0][0] >> 8) && c < 32; ++c) S[Idx(u32(r), u32(c))] = 0;
  i32 right = (P[1][0] < P[2][0] ? P[1][0] : P[2][0]) >> 8;
  if (right < 0) right = 0;
  for (i32 r = clampRow(P[3][1] >> 8); r <= clampRow(P[1][1] >> 8); ++r)
    for (i32 c = right; c < 32; ++c) S[Idx(u32(r), u32(c))] = 0;
  // Vertical smear of the spill upwards.
  for (i32 r = 31; r >= 0; --r)
    for (u32 c = 0; c < kBins; ++c) {
      u64 acc = 128;
      // k starts at 1, so a row receives only from up to six rows of lower index and never from
      // itself.
      for (i32 k = 1; k <= 6 && r - k >= 0; ++k) acc += u64(trimV[6 + k]) * S[Idx(u32(r - k), c)];
      S1[Idx(u32(r), c)] = r == 0 ? 0 : u32(acc >> 8);
    }
  for (u32 r = 0; r < kBins; ++r)
    for (u32 c = 0; c < kBins; ++c) {
      u32 a = c > 0 ? S1[Idx(r, c - 1)] : 0, b = S1[Idx(r, c)], d = c < 31 ? S1[Idx(r, c + 1)] : 0;
      u64 v = (a || b || d) ? (u64(trimH[0]) * a + u64(trimH[1]) * b + u64(trimH[2]) * d + 128) >> 8 : 0;
      u32 k = Idx(r, c);
      u64 s = map[k] ? (v * trimProfile[c] + 128) >> 8 : 0;
      // The counts are unsigned; without the test a spill larger than the bin would wrap to a huge
      // value.
      histW[k] = F[k] > s ? u32(F[k] - s) : 0;
    }
}

void CAWBAFE::ProcessRawHistogram() {
  for (u32 ch = 0; ch < 4; ++ch) {
    rawMeans[ch] = 0;
    if (!rawHist) continue;
    u64 s = 0, m = 0;
    for (u32 i = 0; i < 256; ++i) s += rawHist[ch * 256 + i], m += u64(i) * rawHist[ch * 256 + i];
    // The mean bin in 256ths: if every sample sits in bin 10, the result is 2560. An empty channel
    // gives 0.
    rawMeans[ch] = s ? u32(m * 256 / s) : 0;
  }
}

// Must run before the tiles are binned, because ComputeChromaHistfromTile reads the result. 1
// means the first set of sums alone, 0 the strongest use of the second.
void CAWBAFE::ComputeDarkTileBlend() {
  if (totalGain < pfMixGain || TileCount() == 0) {
    darkTileBlend = 1.0f;
    return;
  }
  u32 level = pfMixLevel >> 8, cr = 0, cb = 0;
  for (u32 i = 0; i < TileCount(); ++i) {
    _TILE_Stat_Elem const& t = *Tile(i);
    if (!t.n[2]) continue;
    if (t.r[2] / t.n[2] < level) ++cr;
    if (t.b[2] / t.n[2] < level) ++cb;
  }
  float fraction = float(cr > cb ? cr : cb) / float(TileCount());
  // Up to a tenth of dark tiles changes nothing, half of them gives 0.5, and nine tenths or more
  // gives 0.
  darkTileBlend = 1.0f - Clamp((fraction - 0.1f) * 1.25f, 0, 1);
}

void CAWBAFE::MakeHalfResProbHist(u32 const* h, float* out) {
  double total = 0;
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) {
      u64 v = u64(h[Idx(2 * r, 2 * c)]) + h[Idx(2 * r, 2 * c + 1)] + h[Idx(2 * r + 1, 2 * c)] +
              h[Idx(2 * r + 1, 2 * c + 1)];
      // An empty cell counts as 1, so that no cell has probability 0.
      out[r * 16 + c] = float(v ? v : 1);
      total += double(v ? v : 1);
    }
  for (u32 k = 0; k < 256; ++k) out[k] = float(out[k] / total);
}

// The strength of the target's update by the relative-entropy step: the
// more the histogram's shape changed, the faster the target follows it.
// clang-format off
u16 const CAWBAFE::relativeEntropy2IIRFilterStrengthLowLux[256] = {
    19, 19, 19, 19, 20, 20, 20, 21, 21, 21, 22, 22, 22, 23, 23, 23,
    24, 24, 24, 25, 25, 25, 26, 26, 26, 27, 27, 27, 28, 28, 28, 29,
    29, 29, 30, 30, 30, 31, 31, 31, 32, 32, 32, 33, 33, 33, 34, 34,
    34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39,
    40, 41, 43, 44, 46, 47, 49, 50, 52, 53, 55, 56, 58, 59, 61, 62,
    64, 66, 67, 69, 70, 72, 73, 75, 76, 78, 79, 81, 82, 84, 85, 87,
    89, 90, 92, 94, 96, 98, 100, 102, 104, 106, 108, 110, 112, 114, 116, 118,
    120, 122, 124, 126, 128, 130, 132, 134, 136, 138, 140, 142, 144, 146, 148, 150,
    152, 152, 153, 153, 154, 155, 155, 156, 157, 157, 158, 159, 159, 160, 161, 161,
    162, 163, 163, 164, 165, 165, 166, 167, 167, 168, 169, 169, 170, 171, 171, 172,
    173, 173, 174, 174, 175, 175, 176, 176, 177, 177, 178, 178, 179, 180, 180, 181,
    181, 182, 182, 183, 183, 184, 184, 185, 186, 186, 187, 187, 188, 188, 189, 189,
    190, 190, 191, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
};
// Starts far lower than the low-lux table, so small changes move the target more slowly in bright
// light. Both tables end at 192, which is three quarters of the way per frame.
u16 const CAWBAFE::relativeEntropy2IIRFilterStrengthHighLux[256] = {
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 8, 9, 9, 10, 11, 11, 12, 13, 13, 14, 15, 15, 16, 17,
    18, 20, 22, 24, 27, 29, 31, 33, 36, 38, 40, 42, 45, 47, 49, 51,
    54, 56, 58, 60, 63, 65, 67, 69, 72, 74, 76, 78, 81, 83, 85, 87,
    90, 92, 94, 96, 99, 101, 103, 105, 108, 110, 112, 114, 117, 119, 121, 123,
    126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 138, 139, 140, 141, 142,
    143, 144, 145, 146, 147, 148, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    161, 161, 162, 163, 164, 165, 166, 167, 167, 168, 169, 170, 171, 172, 173, 173,
    174, 175, 176, 177, 178, 179, 179, 180, 181, 182, 183, 184, 185, 185, 186, 187,
    188, 189, 190, 191, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
};
// clang-format on

void CAWBAFE::TemporalCoherenceGainFiltering(u16 luxNow) {
  // Two maps take turns: one receives this frame, the other still holds the last. The index is
  // flipped only after both have been read.
  float* P = probMap[probCurrent];
  MakeHalfResProbHist(histF, P);
  float const* Q = probMap[probCurrent ^ 1];
  // With nothing to compare against, the first call only stores its map and leaves xt and yt as
  // measured.
  if (!probPrevious) {
    temporalState = 128;
    probPrevious = 1;
    probCurrent ^= 1;
    relativeEntropy = 0;
    return;
  }
  double D = 0;
  for (u32 k = 0; k < 256; ++k) D += double(Q[k]) * log(double(Q[k]) / double(P[k]));
  relativeEntropy = u32(i64(D * 4096 + 0.5));
  // An entropy of 0.2 or less selects the first entry, about 1.2 or more the last.
  i32 k = i32(i64((D - 0.2) * 255 + 0.5));
  k = k < 0 ? 0 : k > 255 ? 255 : k;
  i32 L = luxNow < 100 ? 100 : luxNow > 5000 ? 5000 : luxNow;
  i32 lo = relativeEntropy2IIRFilterStrengthLowLux[k], hi = relativeEntropy2IIRFilterStrengthHighLux[k];
  // Interpolates between the tables from 100 to 5000 lux. At 2550 lux the factor is 2048, so first
  // entries of 19 and 3 give 11.
  i32 strength = lo + ((hi - lo) * ((L * 4096 - 409600) / 4900)) / 4096;
  // The strength is smoothed too, with three quarters new and one quarter old, so that one odd
  // frame can't switch the speed abruptly.
  temporalState = u16((3 * strength + temporalState) >> 2);
  probCurrent ^= 1;
  float a = float(temporalState);
  xt = (xt * a + xc * (256 - a)) / 256;
  yt = (yt * a + yc * (256 - a)) / 256;
}

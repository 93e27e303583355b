// The LTM core's statistics stage: block histograms, the global histograms
// and brightness curve, the block anchors of the thumbnail, the scene flare
// and the gamut-boundary measure, each filtered over time by one strength.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"

namespace {

inline float Weight(u16 strength) { return float(strength > 256 ? 256 : strength) / 256.0f; }

// Linear interpolation of a table of n + 1 cumulative values at position p
// on the axis 0, 1, 2 ...; the last value beyond the table.
float CumulativeAt(float const* cum, u32 n, float p) {
  // A position of exactly n or beyond returns the last value, so below this point i is at most n -
  // 1 and cum[i + 1] stays inside the n + 1 entries.
  if (p <= 0) return cum[0];
  if (p >= float(n)) return cum[n];
  u32 const i = u32(p);
  float const f = p - float(i);
  return cum[i] + f * (cum[i + 1] - cum[i]);
}

// Where a cumulative table of n + 1 values first exceeds thr.
float ThresholdPosition(float const* cum, u32 n, float thr) {
  if (cum[0] >= thr) return 0;
  // The search covers entries up to n - 1 only. If none of them exceeds the threshold, the
  // position is pinned to n - 1, whatever cum[n] holds.
  if (!(cum[n - 1] > thr)) return float(n - 1);
  // At the first j that qualifies, cum[j - 1] <= thr < cum[j], so the divisor is positive. With
  // values 0, 0.01, 0.05 and thr 0.03, j is 2 and the result is 1 + 0.02 / 0.04 = 1.5.
  for (u32 j = 1; j < n; ++j)
    if (cum[j] > thr) return float(j - 1) + (thr - cum[j - 1]) / (cum[j] - cum[j - 1]);
  return float(n - 1);
}

}  // namespace

// Blends fresh into value in place, where strength is the share of the old value in 1/256. At 192,
// an old 0.4 and a fresh 0.8 give 0.75 * 0.4 + 0.25 * 0.8 = 0.5; at 256 the old value stays
// unchanged.
void CLTMCoreLTM5::FilterValues(float* value, float* saved, float const* fresh, u32 n, u16 strength) const {
  if (oneShot) {
    // A one-shot frame takes its own values unfiltered. The running history has to be put aside
    // before it is overwritten, because the frame after it resumes from saved.
    memcpy(saved, value, n * sizeof(float));
    memcpy(value, fresh, n * sizeof(float));
    return;
  }
  // The restore must come before the blend, otherwise the one-shot frame's values would enter the
  // history of the stream.
  if (previousOneShot) memcpy(value, saved, n * sizeof(float));
  if (strength == 0) {
    memcpy(value, fresh, n * sizeof(float));
    return;
  }
  float const a = Weight(strength);
  for (u32 i = 0; i < n; ++i) value[i] = a * value[i] + (1.0f - a) * fresh[i];
}

float CLTMCoreLTM5::ResponseAt(float x) const {
  if (x <= 0) return response[0];
  if (x >= 1) return response[32];
  float const p = x * 32.0f;
  // The index stops at 31 so that response[i + 1] reaches at most the last of the 33 points. For x
  // = 0.51, p is 16.32 and the result lies 32% of the way from point 16 to point 17.
  u32 const i = p >= 31.0f ? 31u : u32(p);
  float const f = p - float(i);
  return response[i] + f * (response[i + 1] - response[i]);
}

void CLTMCoreLTM5::FilterBlockHistograms(u16 const* h, u16 strength) {
  // Every block is scaled by the first block's population; an empty first
  // block gives empty histograms rather than a division by zero.
  u32 sum = 0;
  for (u32 i = 0; i < kHistBins; ++i) sum += h[i];
  float const norm = sum != 0 ? 1.0f / float(sum) : 0.0f;
  u32 const n = kBlocks * kHistBins;
  // One-shot histograms go to a buffer of their own, so localHist keeps the stream's history and
  // needs no save and restore as in FilterValues. Readers must go through currentHist, which
  // selects the buffer of this frame.
  if (oneShot) {
    for (u32 i = 0; i < n; ++i) oneShotHist[i] = norm * float(h[i]);
    currentHist = oneShotHist;
    return;
  }
  if (strength == 0) {
    for (u32 i = 0; i < n; ++i) localHist[i] = norm * float(h[i]);
  } else {
    float const a = Weight(strength);
    for (u32 i = 0; i < n; ++i) localHist[i] = a * localHist[i] + (1.0f - a) * norm * float(h[i]);
  }
  currentHist = localHist;
}

// Bins the thumbnail by luminance, once as it is and once after the gain, filters both histograms
// and the per-bin sums of component 4, then derives darkRatio and the brightness curve from the
// filtered values. The stride counts u16 values per pixel, and at least five are read.
void CLTMCoreLTM5::generateGlobalHist(u16 const* thumb, u32 stride, u16 strength, bool) {
  LTCParams& p = *params;
  u32 const N = u32(p.thumbWidth) * p.thumbHeight;
  float lumaCount[kHistBins] = {}, gainedCount[kHistBins] = {}, compSumNew[kHistBins] = {};
  for (u32 i = 0; i < N; ++i) {
    u16 const* px = thumb + size_t(i) * stride;
    u32 b = px[0] / 2048u;
    if (b > 31) b = 31;
    lumaCount[b] += 1;
    compSumNew[b] += float(px[4]);
    // The gained value is compared as a float before the conversion, so large gains land in bin
    // 31. With gain 2, a luminance of 40960 gives 20 * 2 = 40 and counts as saturated.
    float const g = p.gain * float(px[0]) / 2048.0f;
    u32 const gb = g >= 31.0f ? 31u : u32(g);
    gainedCount[gb] += 1;
  }
  float lumaNew[kHistBins], gainedNew[kHistBins];
  // The saturated bin counts at most one pixel.
  float const top = gainedCount[31];
  float const topKept = top < 1 ? top : 1;
  gainedCount[31] = topKept;
  // The total shrinks with the capped bin so that the fractions still add up to 1. With 3072
  // pixels of which 100 saturate, it is 3072 - 100 + 1 = 2973.
  float const gainedTotal = float(N) - top + topKept;
  for (u32 b = 0; b < kHistBins; ++b) {
    lumaNew[b] = N != 0 ? lumaCount[b] / float(N) : 0.0f;
    gainedNew[b] = gainedTotal > 0 ? gainedCount[b] / gainedTotal : 0.0f;
  }
  FilterValues(lumaHist, savedLumaHist, lumaNew, kHistBins, strength);
  FilterValues(gainedHist, savedGainedHist, gainedNew, kHistBins, strength);
  FilterValues(componentSum, savedComponentSum, compSumNew, kHistBins, strength);
  // With an empty dark bin the previous ratio stays in force, which also avoids a division by
  // zero.
  if (lumaHist[0] > 0) p.darkRatio = gainedHist[0] / lumaHist[0];

  // The mean of component 4 per luminance bin, as a curve from (0, 0) to
  // (1, 1); the unused tail repeats the end point.
  float x[kCurvePoints], y[kCurvePoints];
  u32 m = 0;
  x[m] = 0, y[m] = 0, ++m;
  for (u32 b = 1; b < kHistBins; ++b) {
    // Empty bins give no point, as their mean would divide by zero. Bin 0 is left out of the loop
    // because the curve is fixed at (0, 0) there.
    if (!(lumaHist[b] > 0) || N == 0) continue;
    x[m] = float(b) / 32.0f;
    // lumaHist[b] * N turns the filtered fraction back into a pixel count, and 65535 scales the
    // mean to 0..1. Sum and fraction are filtered with the same strength, so their quotient
    // remains a mean.
    y[m] = componentSum[b] / (lumaHist[b] * 65535.0f * float(N));
    ++m;
  }
  for (; m < kCurvePoints; ++m) x[m] = 1.0f, y[m] = 1.0f;
  float v[kCurvePoints];
  interpLTC(x, y, grid, v);
  // The curve is capped at the diagonal: no point may exceed its own grid position.
  for (u32 k = 0; k < kCurvePoints; ++k) v[k] = grid[k] < v[k] ? grid[k] : v[k];
  for (int pass = 0; pass < 6; ++pass) {
    float o[kCurvePoints];
    // Each pass reads from a copy, so a point is computed from its neighbours' values of the
    // previous pass. Points 0 and 32 are not smoothed and keep the ends of the curve in place.
    memcpy(o, v, sizeof o);
    for (u32 i = 1; i < 32; ++i) v[i] = p.smoothKernel[0] * o[i - 1] + p.smoothKernel[1] * o[i] + p.smoothKernel[2] * o[i + 1];
  }
  memcpy(brightnessCurve, v, sizeof v);
}

// Reduces each block to the luminance of its brightest pixel and a response value, then mixes both
// with scene-wide means and filters them into anchorIn and anchorOut.
bool CLTMCoreLTM5::calculateThumbRGB(u16 const* thumb, u32 stride, u16 strength, bool halfRange, u16 thumbGain) {
  LTCParams& p = *params;
  u32 const tw = p.thumbWidth, th = p.thumbHeight;
  float lumaMap[kBlocksDown][kBlocksAcross], ratioResp[kBlocksDown][kBlocksAcross];
  float sw = 0, so = 0, si = 0;
  for (u32 r = 0; r < kBlocksDown; ++r) {
    for (u32 c = 0; c < kBlocksAcross; ++c) {
      // Blocks are 4 pixels apart but their windows span 8, so neighbours overlap by half: row 1
      // covers pixels 2 to 9, row 0 only 0 to 5. The comparison before the subtraction keeps the
      // unsigned start from wrapping.
      u32 const r0 = 4 * r >= 2 ? 4 * r - 2 : 0, r1 = 4 * r + 6 < th ? 4 * r + 6 : th;
      u32 const c0 = 4 * c >= 2 ? 4 * c - 2 : 0, c1 = 4 * c + 6 < tw ? 4 * c + 6 : tw;
      u32 M = 0, Y = 0;
      for (u32 y = r0; y < r1; ++y) {
        for (u32 x = c0; x < c1; ++x) {
          u16 const* px = thumb + (size_t(y) * tw + x) * stride;
          u32 mx = px[1] > px[2] ? px[1] : px[2];
          if (px[3] > mx) mx = px[3];
          // Y is the luminance of the pixel with the largest colour component, not the largest
          // luminance in the window. On a tie the first pixel found stays.
          if (mx > M) M = mx, Y = px[0];
        }
      }
      float v = float(halfRange ? 2 * M : M) * float(thumbGain) / 256.0f / 65535.0f;
      if (v > 1) v = 1;
      float const yl = float(Y) / 65535.0f;
      float lm = yl, ratio = 0;
      if (v != 0) {
        // Above a luminance of 0.2 the factor falls linearly. With yl = 0.7 and
        // highlightDesaturation = 0.4, k is 1 - 0.5 * 0.4 = 0.8 and lm is 0.56.
        float const k = 1.0f - (yl > 0.2f ? yl - 0.2f : 0.0f) * p.highlightDesaturation;
        lm = yl * k;
        ratio = (yl / v) * k;
      }
      float sq = ratio * ratio;
      if (sq > 1) sq = 1;
      // The squared ratio is capped at 1 and lm is its lower bound. Continuing with v = 0.8, the
      // ratio is 0.7 and its square 0.49, so 0.56 goes into the response lookup.
      ratio = lm > sq ? lm : sq;
      lumaMap[r][c] = lm;
      ratioResp[r][c] = ResponseAt(ratio);
      // Weighting by v lets bright blocks dominate the scene means, while black blocks add
      // nothing. If all blocks are black, sw is 0 and both means become 0.
      sw += v, so += v * ratioResp[r][c], si += v * lm;
    }
  }
  float const meanOut = sw > 0 ? so / sw : 0.0f, meanIn = sw > 0 ? si / sw : 0.0f;
  float const m = p.localGlobalMix;
  float const a = Weight(strength);
  // Same save and restore scheme as FilterValues, done once for the four anchor values. It must
  // precede the updates below, which overwrite or blend the history.
  if (oneShot) {
    savedSceneAnchorOut = sceneAnchorOut, savedSceneAnchorIn = sceneAnchorIn;
    memcpy(savedAnchorOut, anchorOut, sizeof anchorOut);
    memcpy(savedAnchorIn, anchorIn, sizeof anchorIn);
  } else if (previousOneShot) {
    sceneAnchorOut = savedSceneAnchorOut, sceneAnchorIn = savedSceneAnchorIn;
    memcpy(anchorOut, savedAnchorOut, sizeof anchorOut);
    memcpy(anchorIn, savedAnchorIn, sizeof anchorIn);
  }
  bool const replace = oneShot || strength == 0;
  sceneAnchorOut = replace ? meanOut : a * sceneAnchorOut + (1 - a) * meanOut;
  sceneAnchorIn = replace ? meanIn : a * sceneAnchorIn + (1 - a) * meanIn;
  for (u32 r = 0; r < kBlocksDown; ++r) {
    for (u32 c = 0; c < kBlocksAcross; ++c) {
      // The scene part of the mix is the anchor already filtered above, so the scene anchors have
      // to be updated before this loop.
      float const o = (1 - m) * ratioResp[r][c] + m * sceneAnchorOut;
      float const i = (1 - m) * lumaMap[r][c] + m * sceneAnchorIn;
      anchorOut[r][c] = replace ? o : a * anchorOut[r][c] + (1 - a) * o;
      anchorIn[r][c] = replace ? i : a * anchorIn[r][c] + (1 - a) * i;
    }
  }
  return true;
}

void CLTMCoreLTM5::calculateSceneFlare(u32 const* fs, float* levelOut, float* confidenceOut, float* percentileOut,
                                       float, u16 strength) {
  LTCParams const& p = *params;
  // Without statistics the three histograms are empty.
  static u32 const kEmpty[1024] = {};
  if (fs == nullptr) fs = kEmpty;
  u32 const* A = fs;
  u32 const* B = fs + 256;
  u32 const* C = fs + 768;
  double cumC[kFlareBins];
  double run = 0;
  // The running sum over C serves two purposes: its 99% point limits how many dark bins are
  // examined, and its total T normalises A and B.
  for (u32 i = 0; i < kFlareBins; ++i) run += C[i], cumC[i] = run;
  double const T = cumC[255];
  double const t = 0.99 * T;
  double pos = 0;
  for (u32 i = 0; i <= kFlareBins; ++i) {
    double const prev = i == 0 ? 0.0 : cumC[i - 1];
    if (prev >= t) {
      if (i > 0) {
        double const before = i == 1 ? 0.0 : cumC[i - 2];
        // prev is the first cumulative count to reach t, so before is below t and the divisor is
        // positive. With 100 counts all in bin 10, t is 99 and pos is 10 + 99 / 100 = 10.99. An
        // empty histogram stops at i = 0 with pos 0.
        pos = double(i - 1) + (t - before) / (prev - before);
      }
      break;
    }
  }
  float const percentile = float(pos / 256.0);
  // At most 40 segments with the default; the tables hold that many.
  float segs = 8.0f * p.darkSegments;
  if (!(segs >= 1)) segs = 1;
  if (segs > 40) segs = 40;
  float nf = roundf(percentile * 8.0f * p.darkSegments);
  if (!(nf >= 1)) nf = 1;
  // n lies in 1..40, so filling index j + 1 stays within the 41 entries. The negated comparisons
  // above also turn a NaN into 1.
  u32 const n = u32(nf < segs ? nf : segs);
  float cumA[41], cumB[41];
  cumA[0] = cumB[0] = 0;
  double const invT = T > 0 ? 1.0 / T : 1.0;
  for (u32 j = 0; j < n; ++j) {
    cumA[j + 1] = cumA[j] + float(A[j] * invT);
    cumB[j + 1] = cumB[j] + float(B[j] * invT);
  }
  float const thr = p.flareThreshold;
  float const pA = ThresholdPosition(cumA, n, thr);
  float pB = ThresholdPosition(cumB, n, thr);
  float const vA = CumulativeAt(cumA, n, pA + 8), vB = CumulativeAt(cumB, n, pB + 8);
  // The distance between the two histograms combines the gap of their threshold positions, in
  // units of 8 bins, with the gap of their cumulative values 8 bins further on. Identical shapes
  // give 0 and leave the confidence undiminished.
  float const dp = (pA - pB) / 8.0f, dv = vA - vB;
  float d = sqrtf(dp * dp + dv * dv);
  // This follows the distance calculation, so it changes only the level. For positions below 1 a
  // gain above 1 raises the result: with gain 4, 0.25 becomes 0.25 to the power 0.5, which is 0.5.
  if (pB < 1) pB = powf(pB, 1.0f / sqrtf(p.gain > 0 ? p.gain : 1.0f));
  if (d > 1) d = 1;
  float level = pB / 8.0f;
  float confidence = sqrtf(vB > 0 ? vB : 0) * (1 - d);
  FilterValues(&flareLevel, &savedFlareLevel, &level, 1, strength);
  FilterValues(&flareConfidence, &savedFlareConfidence, &confidence, 1, strength);
  *levelOut = flareLevel;
  *confidenceOut = flareConfidence;
  *percentileOut = percentile;
}

// Measures how far thumbnail colours overshoot the range after a matrix conversion, collects the
// weighted error in 16 bins of relative overshoot, and returns the filtered result in tenths.
u16 CLTMCoreLTM5::gamutBoundaryRatio(u16 const* thumb, u32 stride, u16 strength, bool halfRange) {
  LTCParams const& p = *params;
  double const maxV = halfRange ? 32767.5 : 65535.0;
  double const scale = halfRange ? 3.0518044e-5 : 1.5259022e-5;
  double acc[16] = {};
  u32 const N = u32(p.thumbWidth) * p.thumbHeight;
  auto back = [](double r, double g, double b, double o[3]) {
    o[0] = 0.822425 * r + 0.177571 * g + 0.000004 * b;
    o[1] = 0.033196 * r + 0.966803 * g + 0.000001 * b;
    o[2] = 0.017085 * r + 0.072402 * g + 0.910513 * b;
  };
  auto clamp = [maxV](double v) { return v < 0 ? 0 : v > maxV ? maxV : v; };
  for (u32 i = 0; i < N; ++i) {
    u16 const* px = thumb + size_t(i) * stride;
    double const R = px[1], G = px[2], B = px[3];
    double const r = 1.224998 * R - 0.224993 * G - 0.000005 * B;
    double const g = -0.042061 * R + 1.042062 * G - 0.000001 * B;
    double const b = -0.019641 * R - 0.078641 * G + 1.098282 * B;
    if (!(r > maxV || r < 0 || g > maxV || b > maxV)) continue;
    double P[3], Q[3];
    back(r, g, b, P);
    back(clamp(r), clamp(g), clamp(b), Q);
    for (double& q : Q) q = clamp(q);
    double const dr = fabs(r - P[0]), dg = fabs(g - P[1]), db = fabs(b - P[2]);
    double const er = fabs(P[0] - Q[0]), eg = fabs(P[1] - Q[1]), eb = fabs(P[2] - Q[2]);
    // A channel whose back-conversion does not move gives no distance.
    double t = 0;
    // The overshoot is taken relative to how far the channel moves on converting back, and the
    // largest channel counts. For R = 62000, G = B = 40000, r is about 66950 and dr about 4950, so
    // t is 1415 / 4950 = 0.286 and the pixel falls in bin 4.
    if (r > maxV && dr > 0) t = (r - maxV) / dr;
    if (g > maxV && dg > 0) t = fmax(t, (g - maxV) / dg);
    if (b > maxV && db > 0) t = fmax(t, (b - maxV) / db);
    if (r < 0 && dr > 0) t = fmax(t, -r / dr);
    t = fmin(1.0, t);
    if (t > 0) {
      u32 const bin = u32(lround(15.0 * t));
      double const E = scale * (27.2169 * er + 6.7213 * eg + 50.4819 * eb);
      acc[bin] += E * E / (t + 1);
    }
  }
  double total = 0;
  for (double v : acc) total += v;
  float res = 0;
  // A summed error of 1 or less counts as none, and the ratio is 0.
  if (total > 1) {
    double above = 0;
    for (int k = 15; k >= 0; --k) {
      if (above + acc[k] > 1) {
        // Walking down from the top bin, this is where the accumulated error passes 1. With acc[4]
        // = 2 and nothing above it, 4 - 0.5 truncates to 3 and the ratio is 3 / 16.
        res = float(trunc(double(k) - (1 - above) / acc[k]) / 16.0);
        if (res < 0) res = 0;  // the ratio stays within 0..10
        break;
      }
      above += acc[k];
    }
  }
  u32 const s = strength > 256 ? 256 : strength;
  gamutState = s == 0 ? res : (float(256 - s) * res + float(s) * gamutState) / 256.0f;
  return u16(lroundf(10.0f * gamutState));
}

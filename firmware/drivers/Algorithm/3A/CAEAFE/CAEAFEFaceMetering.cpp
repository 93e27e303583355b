#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFEFace.h"

namespace {

inline i64 DivOr0(i64 a, i64 b) { return b ? a / b : 0; }
inline i64 Min(i64 a, i64 b) { return a < b ? a : b; }
inline i64 Max(i64 a, i64 b) { return a > b ? a : b; }
inline double FDiv(double a, double b) { return b != 0 ? a / b : 0; }

struct sTrimmed {
  u32 mean, dark, bright;
};

// Weighted mean of the 16 x 16 tiles without the darkest p5 x 16 and the
// brightest p6 x 16 of the weight (16384 in all).
sTrimmed TrimmedMean(sFDAEInputs const& in, u16 const* p) {
  u32 local[256];
  u32* const key = in.work ? in.work : local;
  u32 n = 0;
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) {
      u32 b = in.tileBrightness[r][c];
      if (b > 0xFFFF) b = 0xFFFF;
      u32 w = in.tileWeights ? in.tileWeights[r][c] : 1;
      if (in.weightBoost && b > 650) w = u32(((double(b) - 650) / 374 * 1.5 + 1) * w);
      if (w > 0xFFFF) w = 0xFFFF;
      key[n++] = (b << 16) | w;
    }
  static int const gaps[] = {112, 48, 21, 7, 3, 1};
  for (int gap : gaps)
    for (int i = gap; i < 256; ++i) {
      u32 const x = key[i];
      int j = i;
      for (; j >= gap && key[j - gap] > x; j -= gap) key[j] = key[j - gap];
      key[j] = x;
    }
  u64 run = 0, sw = 0, swb = 0;
  sTrimmed t{0, 0, 0};
  u32 const darkEnd = u32(p[5]) * 16;
  i64 const brightStart = 16384 - i64(p[6]) * 16;
  for (u32 i = 0; i < 256; ++i) {
    u32 const b = key[i] >> 16, w = key[i] & 0xFFFF;
    run += w;
    if (run < darkEnd) {
      ++t.dark;
    } else if (!in.weightBoost && i64(run) > brightStart) {
      ++t.bright;
    } else {
      swb += u64(w) * b;
      sw += w;
    }
  }
  t.mean = sw ? u32(swb / sw) : 0;
  return t;
}

struct sHistTarget {
  u32 pa, pb, pc;
  i64 key;
  i64 target;
  i64 ratio;
};

sHistTarget HistogramTarget(u32 const* h, u16 const* p, u32 sceneLux, float* previousRatio) {
  sHistTarget r{0, 0, 0, 1024, p[0], 0};
  u64 N = 0;
  if (h)
    for (u32 i = 0; i < 256; ++i) N += h[i];
  if (N == 0) {
    // No histogram: a neutral key, the target is the frame base target.
    r.ratio = previousRatio ? i64(*previousRatio) : 0;
    return r;
  }
  u64 const qa = N * p[9] / 1024, qb = N * p[10] / 1024, qc = N * p[11] / 1024;
  bool fa = false, fb = false, fc = false;
  u64 run = 0;
  for (u32 i = 0; i < 256; ++i) {
    run += h[i];
    if (!fa && run >= qa) r.pa = i, fa = true;
    if (!fb && run >= qb) r.pb = i, fb = true;
    if (!fc && run >= qc) r.pc = i, fc = true;
  }
  double L = log2(double(sceneLux) + 1) / 9;
  if (L > 1) L = 1;
  double const minMass = double(i64(double(N) * 0.0005));
  double s1 = 0, s0 = 0, q1 = 0, q0 = 0;
  for (u32 i = 0; i < 256; ++i) {
    double a = double(i) * i * i / 65536.0, b = double(i + 1) * (i + 1) * (i + 1) / 65536.0;
    if (a > 256) a = 256;
    if (b > 256) b = 256;
    double m = 0;
    for (u32 j = u32(a); j < 256 && double(j) < b; ++j) {
      double const lo = a > j ? a : double(j), hi = b < j + 1 ? b : double(j + 1);
      if (hi > lo) m += h[j] * (hi - lo);
    }
    if (m < minMass || m <= 0) continue;
    s1 += i * m, s0 += m;
    double const q = double(i64(pow(m, 1.0 / (3 * L + 1))));
    q1 += i * q, q0 += q;
  }
  i64 const mean1 = i64(FDiv(s1, s0) + 0.5);
  i64 mean2 = i64(FDiv(q1, q0) + 0.5);
  if (mean2 < 1) mean2 = 1;
  double s = double(i64(double(mean1) / double(mean2) * 1024));
  double const prev = previousRatio ? *previousRatio : 0;
  i64 const R = i64((double(DivOr0(i64(r.pb) * 2048, i64(r.pa) + r.pc)) + 7 * prev) / 8);
  if (R > s) s += (R - s) / 4;
  if (s < p[3]) s = p[3];
  if (s > p[4]) s = p[4];
  r.key = i64(s);
  r.ratio = R;
  if (r.key <= 1024) {
    r.target = ((r.key - 1024) * p[1] + (1 << 20)) * p[0] >> 20;
  } else {
    r.target = ((r.key - 1024) * p[2] + (1 << 20)) * p[0] >> 20;
    i64 k = i64(double(h[255]) * 1024 / double(N) - 51.2);
    if (k > 0) {
      k = Min(4 * k, 1024);
      r.target = ((1024 - k) * r.target + k * p[0]) >> 10;
    }
  }
  return r;
}

// Keeps the frame part of a face-weighted exposure within a band when the
// body mode protects it.
i64 ProtectFrame(i64 W, i64 faceMean, i64 frameMean, i64 T, i64 p7) {
  auto B = [&](i64 w) { return AEFaceBlend(faceMean, frameMean, w); };
  auto F = [&](i64 w) { return AEFaceBlend(p7, T, w) * faceMean; };
  if (F(W) < 80 * B(W)) {
    i64 const e = i64(FDiv(80, double(faceMean)) * double(frameMean));
    i64 const a = DivOr0((T - e) * 1024, T - e - p7 + 80);
    i64 const b = DivOr0((T - 400) * 1024, T - 400 + i64(FDiv(double(faceMean) * 400, double(frameMean))) - p7);
    i64 const a1 = Min(Max(W, a), 1024);
    i64 const b1 = Max(b, faceMean);
    W = Min((W + 2 * a1) / 3, b1);
  }
  if (F(W) > 240 * B(W)) {
    i64 const e = i64(FDiv(240, double(faceMean)) * double(frameMean));
    i64 const a = DivOr0((T - e) * 1024, T - e - p7 + 240);
    W = (W + 2 * Min(Max(W, a), 1024)) / 3;
  }
  return W;
}

}  // namespace

void computeExposureParameters(sFDAEInputs const& in, sCAEFDExposureState* s, float* previousRatio, bool* reset,
                               sFDAEOutputs* out) {
  memset(out, 0, sizeof *out);
  out->flashLTMWeight = 1.0f;
  if (!s || !in.tileBrightness) return;
  u16 const* p = s->params.p;
  bool const wasReset = reset && *reset;

  // 1. Reset and age.
  if (!wasReset) {
    ++s->faceFrameCounter;
  } else {
    s->faceState = kFDAENoFace;
    s->filteredFaceWeight = 0;
    s->faceFrameCounter = s->presentCount = s->absentCount = 0;
    s->previousFaceMean = 0;
    s->previousFrameMean = 1;
    s->previousMetered = 1;
    s->stageSpare[0] = s->stageSpare[1] = 0;
    s->stageActive = s->stageWeight = s->stageCounter = 0;
  }

  // 2. Trimmed frame mean.
  sTrimmed const tm = TrimmedMean(in, p);
  i64 const frameMean = tm.mean;

  // 3-4. Face coverage and face mean.
  i32 const faceCount = in.faces ? i32(Min(Max(in.faceCount, 0), kFDAEMaxFaces)) : 0;
  u32 A = AEFaceCoverage(in.faces, faceCount, in.windowX, in.windowY, in.windowWidth, in.windowHeight, 16, 16,
                         s->faceCoverageMap);
  u64 cb = 0;
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) cb += u64(s->faceCoverageMap[r][c]) * in.tileBrightness[r][c];
  i64 faceMean = A ? i64(cb / A) : 0;
  i64 sizeWeight = i64(sqrti(A)) * 4;
  bool hasFace = faceCount > 0 && A > 0;
  if (hasFace) {
    s->bodyDebug.firstFace = in.faces[0];
    s->bodyDebug.coverageSum = A;
    s->bodyDebug.faceMean = u32(faceMean);
    floatRectangle core[kFDAEMaxCoreRects];
    i32 const nCore = i32(Min(faceCount, kFDAEMaxCoreRects));
    for (i32 f = 0; f < nCore; ++f) {
      sCIspFDRect const& r = in.faces[f];
      float const x = float(FDiv(double(r.x - in.windowX), in.windowWidth));
      float const y = float(FDiv(double(r.y - in.windowY), in.windowHeight));
      core[f] = {x < 0 ? 0 : x, y < 0 ? 0 : y, float(FDiv(r.width, in.windowWidth)),
                 float(FDiv(r.height, in.windowHeight))};
    }
    i32 C = 0;
    if (estimateCorefaceAve(in.tileBrightness, 16, 16, core, nCore, &C) && C < 64 && !in.noCoreBlend) {
      double const t = C > 32 ? (C - 32) * 0.03125 : 0.0;
      faceMean = i64(t * double(faceMean) + (1 - t) * C);
    }
  }

  // 5. Body when no face is seen.
  bool bodyCounted = false;
  if (!hasFace && in.bodyMode == 1 && in.bodyCount > 0) {
    i32 avg = 0;
    float w = 0;
    estimateBodyAve(in.thumbnail, in.thumbnailStep, in.body, in.bodyCount, &avg, &w, &s->bodyDebug);
    s->bodyDebug.bodyCount = u32(in.bodyCount);
    if (w > 0) {
      A = u32(w * 65536);
      faceMean = avg;
      bodyCounted = true;
    }
  }

  // 6. Face weight from the covered area.
  i64 W = i64(sqrti(A)) * 8;
  if (in.faceExposureFactor > 0) {
    double const scaled = double(W) * in.faceExposureFactor;
    W = scaled < double(1 << 20) ? i64(scaled) : i64(1 << 20);
  }

  // 7-9. Histogram target.
  sHistTarget const ht = HistogramTarget(in.histogram, p, in.sceneLux, previousRatio);
  i64 const T = ht.target;
  if (previousRatio) *previousRatio = float(ht.ratio);

  // 10. Protection of the frame part.
  if (in.bodyMode == 1 && W > 0) W = ProtectFrame(W, faceMean, frameMean, T, p[7]);

  // 11. Clamps.
  i64 Wc = Max(0, Min(W, p[8]));
  sizeWeight = Max(0, Min(sizeWeight, Min(i64(p[8]) * 8 / 7, 1024)));

  // 12. Face state and filtered weight.
  i64 used;
  if (!hasFace && !bodyCounted) {
    if (s->faceState >= kFDAEFaceAppeared && s->faceState <= kFDAEFaceStable) s->faceState = kFDAEFaceJustLost;
    else if (s->faceState == kFDAEFaceJustLost) s->faceState = kFDAEFaceLost;
    if (s->filteredFaceWeight != 0) {
      used = i64(FDiv(double(s->previousFaceMean) * double(frameMean), double(s->previousFrameMean)));
    } else {
      used = 0;
      s->faceState = kFDAENoFace;
    }
    ++s->absentCount;
    s->presentCount = 0;
    u32 const f = u32(Wc + 15 * i64(s->filteredFaceWeight) + 7);
    s->filteredFaceWeight = (f & 0xFFFC0u) <= 0x13F ? 0 : u16(f >> 4);
  } else {
    if (s->faceState == kFDAEFaceAppeared) s->faceState = kFDAEFacePresent;
    else if (s->faceState == kFDAENoFace || s->faceState >= kFDAEFaceJustLost) s->faceState = kFDAEFaceAppeared;
    ++s->presentCount;
    s->absentCount = 0;
    if (s->faceState == kFDAEFacePresent && s->presentCount >= 24) s->faceState = kFDAEFaceStable;
    s->filteredFaceWeight = u16((7 * Wc + 9 * i64(s->filteredFaceWeight) + 7) >> 4);
    used = faceMean;
  }
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) s->savedTileBrightness[r][c] = in.tileBrightness[r][c];
  if (s->faceState == kFDAENoFace) used = 0;

  // 13. Bright-face boost.
  double weight = s->filteredFaceWeight, faceTarget = p[7];
  if (s->filteredFaceWeight > 0 && used > 1.2 * double(frameMean) && used > 0.9 * p[7] && p[7] > 0) {
    double g = (used - 0.9 * p[7]) / p[7];
    if (g > 0.2) g = 0.2;
    weight = (1 + g) * s->filteredFaceWeight;
    faceTarget = p[7] - g * (p[7] / 9.0) / 0.2;
  }

  // 14. Blend.
  i64 const Wf = Min(i64(weight), p[8]);
  i64 metered = AEFaceBlend(used, frameMean, Wf);
  i64 const target = AEFaceBlend(i64(faceTarget), T, Wf);
  out->nonFilter = {u32(Max(0, AEFaceBlend(faceMean, frameMean, sizeWeight))),
                    u32(Max(0, AEFaceBlend(p[7], p[0], sizeWeight))),
                    u32(frameMean),
                    p[0],
                    u32(Max(0, faceMean)),
                    p[7],
                    u32(sizeWeight)};

  // 15. Stabilisation of a stable or lost face.
  if (!in.first && !wasReset && s->previousMetered > 10 && s->previousFrameMean > 10 &&
      (s->faceState == kFDAEFaceLost || s->faceState == kFDAEFaceStable) && !in.noCoreBlend) {
    double const ref = double(s->previousMetered) * double(frameMean) / double(s->previousFrameMean);
    if (metered < 0.975 * ref) metered = i64(0.975 * ref);
    if (metered > 1.025 * ref) metered = i64(1.025 * ref);
  }

  // 16. Stage compensation.
  if (in.stageDetectEnable && (s->stageActive || in.stageTrigger)) {
    if (in.stageTrigger) {
      if (s->stageCounter < 8) ++s->stageCounter;
      if (s->stageCounter >= 4) {
        s->stageWeight = u16(Min(s->stageWeight + 32, 1024));
        s->stageActive = 1;
      }
    } else {
      if (s->stageCounter > 0) --s->stageCounter;
      if (s->stageCounter < 3) s->stageWeight = u16(Max(i64(s->stageWeight) - 4, 0));
      if (s->stageWeight == 0) s->stageActive = 0;
    }
    double g = 1 + (16 - log2(double(in.sceneLux) + 1)) * 0.0625;
    if (g < 1) g = 1;
    if (s->stageWeight > 0) {
      i64 S = calculateStageAverage(in.tileBrightness);
      if (metered < S) {
        i64 const cap = i64(Max(i64(g * double(used)), i64(g * double(metered))));
        if (S > cap) S = cap;
        metered = (S * s->stageWeight + (1024 - i64(s->stageWeight)) * metered) >> 10;
      }
      out->stage.stageValue = u32(S);
    }
  }
  out->stage.stageCounter = s->stageCounter;
  out->stage.stageWeight = s->stageWeight;

  // 17. Remember and report.
  if (reset) *reset = false;
  if (metered < 0) metered = 0;
  s->previousFaceMean = u32(Max(0, used));
  s->previousFrameMean = u32(frameMean);
  s->previousMetered = u32(metered);
  out->metered = u32(metered);
  out->target = u32(Max(0, target));
  sFDAEExposureDebugParams& d = s->debug;
  d.faceBrightness = u32(Max(0, used));
  d.faceWeightUnfiltered = u32(Wc);
  d.percentileBins[0] = ht.pa, d.percentileBins[1] = ht.pb, d.percentileBins[2] = ht.pc;
  d.histogramTarget = u32(Max(0, T));
  d.percentileRatio = u32(Max(0, ht.ratio));
  d.faceWeight = u32(Max(0, Wf));
  d.meteredBrightness = out->metered;
  d.targetBrightness = out->target;
  d.darkClipped = tm.dark, d.brightClipped = tm.bright;

  // 18. Flash local-tone-mapping weight.
  if (used > 0 && Wf > 0) {
    i64 const v = Min(2 * Wf, 921);
    double const num = double(AEFaceBlend(i64(faceTarget), T, v)) * double(metered);
    double const den = double(AEFaceBlend(used, frameMean, v)) * double(out->target);
    double const f = FDiv(num, den);
    out->flashLTMWeight = f > 0 ? float(f > 4.0 ? 4.0 : f) : 1.0f;
  }
}

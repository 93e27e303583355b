// The LTM core's frame: scene quantities, the stages in their order, and the
// output tables the ISP reads (the tone-curve grid with an optional colour
// matrix per node, the bracket grid, the mean and global curves, the header),
// with the spatial colour-correction weights.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"

namespace {

// The negated test also sends NaN to 0, and the upper bound keeps the conversion within u16.
inline u16 ToU16(float v) {
  if (!(v > 0)) return 0;
  if (v >= 65535.0f) return 65535;
  return u16(v);
}

// Truncation toward zero, one lower when that is negative.
inline i32 CoefficientQ12(float v) {
  // So -300.4 gives -301, while -0.7 truncates to 0 and stays 0.
  i32 c = i32(v);
  if (c < 0) --c;
  return c;
}

// Flash-map rows or columns of grid line r of `lines`: the range ends at the
// first boundary 0.05 + 0.05625 k at or beyond r / lines.
u32 FlashRangeEnd(u32 r, u32 lines) {
  // For r = 1 of 6 the first boundary at or beyond 0.1667 is k = 3, so the range ends at 2; r =
  // lines ends at 15. The caller must pass r of at least 1, because k = 0 would wrap below zero.
  u32 k = 0;
  while (k <= 16 && !(float(r) / float(lines) <= 0.05f + 0.05625f * float(k))) ++k;
  return (k < 16 ? k : 16) - 1;
}

}  // namespace

// Computes M x diag(gR, 1, gB) x inverse(M) in Q12: the white-balance change is applied in the
// space before M and carried to the space after it. Gains of 1 give the identity, about 4096 on
// the diagonal.
void CLTMCoreLTM5::ccmWithNewWhitePoint(float const M[9], float gR, float gB) {
  double const det = double(M[0]) * (double(M[4]) * M[8] - double(M[5]) * M[7]) -
                     double(M[1]) * (double(M[3]) * M[8] - double(M[5]) * M[6]) +
                     double(M[2]) * (double(M[3]) * M[7] - double(M[4]) * M[6]);
  // A singular matrix has no inverse: the adapted matrix stays as it was.
  if (!(fabs(det) > 1e-12)) return;
  double inv[9];
  inv[0] = (double(M[4]) * M[8] - double(M[5]) * M[7]) / det;
  inv[1] = (double(M[2]) * M[7] - double(M[1]) * M[8]) / det;
  inv[2] = (double(M[1]) * M[5] - double(M[2]) * M[4]) / det;
  inv[3] = (double(M[5]) * M[6] - double(M[3]) * M[8]) / det;
  inv[4] = (double(M[0]) * M[8] - double(M[2]) * M[6]) / det;
  inv[5] = (double(M[2]) * M[3] - double(M[0]) * M[5]) / det;
  inv[6] = (double(M[3]) * M[7] - double(M[4]) * M[6]) / det;
  inv[7] = (double(M[1]) * M[6] - double(M[0]) * M[7]) / det;
  inv[8] = (double(M[0]) * M[4] - double(M[1]) * M[3]) / det;
  double const g[3] = {gR, 1.0, gB};
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) {
      double v = 0;
      for (u32 k = 0; k < 3; ++k) v += double(M[3 * i + k]) * g[k] * inv[3 * k + j];
      v *= 4096.0;
      // The bounds come before the cast because a double outside the i32 range has no defined
      // conversion.
      ccm[3 * i + j] = v > 2147483647.0 ? 2147483647 : v < -2147483647.0 ? -2147483647 : i32(v);
    }
}

// Each block takes its strongest weight over the faces, the map is scaled so that its peak is 1,
// and the result is blended into colourWeight. Without a face the old weights only fade: strength
// 128 halves them each frame, and strength 0 clears them.
void CLTMCoreLTM5::calculateSpatialCCMWeightMap(fdLTMMetaData const* faces, u32, u16 strength) {
  float map[kBlocksDown][kBlocksAcross] = {};
  float peak = 0;
  u32 const W = faces != nullptr && faces->imageWidth != 0 ? faces->imageWidth : params->imageWidth;
  u32 const H = faces != nullptr && faces->imageHeight != 0 ? faces->imageHeight : params->imageHeight;
  // The division is between integers, so an image narrower than 8 or lower than 6 pixels gives 0
  // and no face is used.
  float const bw = float(W / kBlocksAcross), bh = float(H / kBlocksDown);
  i32 count = faces != nullptr ? i32(faces->header.faceCount) : 0;
  // A count outside 0..10 reads no face beyond the ten records.
  if (count < 0 || bw <= 0 || bh <= 0) count = 0;
  if (count > i32(kMaxFaces)) count = kMaxFaces;
  for (i32 n = 0; n < count; ++n) {
    sLTMFaceRect const& f = faces->faces[n];
    float const fx = float(f.x) / (bw * 8), fy = float(f.y) / (bh * 6);
    float const fw = fminf(1.0f, float(f.width) / (bw * 8)), fh = fminf(1.0f, float(f.height) / (bh * 6));
    // Face edges become block indices 0..7 and 0..5. In an image 4000 wide, a face at x = 1000
    // with width 1000 runs from 1.75 to 3.5, centred at 2.625.
    float const x0 = fx * 7, x1 = (fx + fw) * 7, y0 = fy * 5, y1 = (fy + fh) * 5;
    float const cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // R is the distance, across plus down, from the face centre to the farthest corner block, so
    // the weight falls from 1 at the centre to 0 there.
    float const R = fmaxf(cx, 7 - cx) + fmaxf(cy, 5 - cy);
    for (u32 j = 0; j < kBlocksDown; ++j) {
      for (u32 i = 0; i < kBlocksAcross; ++i) {
        float v = R > 0 ? 1 - (fabsf(float(j) - cy) + fabsf(float(i) - cx)) / R : 0.0f;
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        if (y0 <= float(j) && float(j) <= y1 && x0 <= float(i) && float(i) <= x1) {
          // The overlap of the face with the unit cell that starts at this block. For a face from
          // 1.75 to 3.5, column 2 is covered fully and column 3 by half.
          float const cover = (fminf(float(i + 1), x1) - fmaxf(float(i), x0)) * (fminf(float(j + 1), y1) - fmaxf(float(j), y0));
          v = fmaxf(v, cover);
        }
        map[j][i] = fmaxf(map[j][i], v);
        peak = fmaxf(peak, v);
      }
    }
  }
  float const a = float(strength > 256 ? 256 : strength) / 256.0f;
  for (u32 j = 0; j < kBlocksDown; ++j)
    for (u32 i = 0; i < kBlocksAcross; ++i)
      colourWeight[j][i] = a * colourWeight[j][i] + (peak > 0 ? (1 - a) * map[j][i] / peak : 0.0f);
}

// Replaces the weights outright with the mean flash-map value under each block, so nothing carries
// over from earlier frames.
void CLTMCoreLTM5::calculateSpatialCCMWeightMapForSlowSyncFlash(u16 const flashMap[256]) {
  u32 rowStart = 0;
  for (u32 r = 0; r < kBlocksDown; ++r) {
    u32 const rowEnd = FlashRangeEnd(r + 1, kBlocksDown);
    u32 colStart = 0;
    for (u32 c = 0; c < kBlocksAcross; ++c) {
      u32 const colEnd = FlashRangeEnd(c + 1, kBlocksAcross);
      float sum = 0;
      u32 n = 0;
      for (u32 y = rowStart; y <= rowEnd; ++y)
        for (u32 x = colStart; x <= colEnd; ++x) sum += float(flashMap[y * 16 + x]) / 1024.0f, ++n;
      colourWeight[r][c] = n != 0 ? sum / float(n) : 0.0f;
      colStart = colEnd;
    }
    // Ranges include both ends, so neighbours share a line: the first block row reads map rows 0
    // to 2 and the second reads 2 to 5.
    rowStart = rowEnd;
  }
}

// Every node gets the same straight ramp, whose last step, 65536, is cut to 65535. The 27 matrix
// entries come from lut, so lut must be complete with its borders before this call.
void CLTMCoreLTM5::calcBracketHDR_LTC(u32 stride, u16 const* lut, u16* bracketLut, u16, bool spatialCcm) {
  u32 const across = gridState->blocksAcross + 3u, down = gridState->blocksDown + 3u;
  u32 const n = spatialCcm ? 60 : 33;
  for (u32 r = 0; r < down; ++r) {
    for (u32 c = 0; c < across; ++c) {
      size_t const at = size_t(r) * (stride / 2) + size_t(c) * n;
      for (u32 k = 0; k < kCurvePoints; ++k) bracketLut[at + k] = u16(k * 2048 < 65535 ? k * 2048 : 65535);
      if (spatialCcm) memcpy(bracketLut + at + 33, lut + at + 33, 27 * sizeof(u16));
    }
  }
}

// Filtered statistics give the adaptation and flare, these give the step models, and the global
// allocation then sets the limits for the 48 block curves. Each stage reads members written by the
// one before, so the order matters. Filtered values, the adaptation and the one-shot flags live on
// into the next frame.
int CLTMCoreLTM5::Process(sImageMetaData const* image, fdLTMMetaData const* faces, u16 const* thumbnail,
                          u16 const* blockHistograms, u32 const* flare, u32 stride, void const*, sLTMMetaData* out) {
  if (image == nullptr || thumbnail == nullptr || blockHistograms == nullptr || out == nullptr || out->lut == nullptr ||
      out->bracketLut == nullptr || out->meanCurve == nullptr || out->globalToneCurve == nullptr || gridState == nullptr ||
      params == nullptr)
    return -1;
  sImageMetaData const& im = *image;
  LTCParams& p = *params;
  sLTMGridState& gs = *gridState;
  // 1. Header.
  if (im.oneShot) oneShot = true;
  // A node holds 33 curve entries, plus 27 for nine matrix coefficients stored three times each.
  u32 const n = im.spatialCcm ? 60 : 33;
  // With 8 blocks across there are 11 nodes: 363 entries round up to 384, or 768 bytes; with the
  // matrix, 660 round up to 672, or 1344 bytes.
  gs.lutStride = 2u * ComputeLUTOutAlignedWidth(u16((gs.blocksAcross + 3u) * n), 64);
  out->lutStride = gs.lutStride;
  out->mode = gs.mode;
  out->blockWidth = gs.blockWidth, out->blockHeight = gs.blockHeight;
  out->scaleX = u16(gs.scaleX), out->scaleY = u16(gs.scaleY);
  out->headerGain = im.headerGain;
  out->blocksAcross = gs.blocksAcross, out->blocksDown = gs.blocksDown;
  out->lutRange = 1024;
  out->flag0 = out->flag1 = 0;
  // 2. White-point ratio; a zero green gain counts as no ratio.
  float wbRatio = 1;
  if (im.useWbRatio && im.wbGainGr != 0) wbRatio = float(im.wbGainB > im.wbGainR ? im.wbGainB : im.wbGainR) / float(im.wbGainGr);
  // In the no-processing mode the tables and curves in the buffer stay unwritten; only header
  // fields and the gain table are filled.
  if (gs.mode != kLTMModeNone) {
    FilterBlockHistograms(blockHistograms, im.strength);
    if (u32(im.exposureProduct) == 0)
      out->gamutRatio = 0;
    else if (!oneShot)
      out->gamutRatio = gamutBoundaryRatio(thumbnail, stride, im.strength, im.halfRange);
    calculateThumbRGB(thumbnail, stride, im.strength, im.halfRange, im.thumbGain);
    if (im.curvesBypass == 0) {
      tablesReady = true;
      p.totalGain = im.heldGain * wbRatio * im.gainFactor * float(im.headerGain) / 256.0f;
      // gain never drops below 1, which the kernel, the dark boost and the coverage below rely on.
      p.gain = p.totalGain > 1 ? p.totalGain : 1.0f;
      // More gain means less histogram smoothing: the side weight is about 0.287 at gain 1 and
      // 0.116 at gain 4. The three weights sum to 1, so a flat histogram stays flat.
      float const a = exp2f(-0.435f * p.gain - 1.3651f);
      p.smoothKernel[0] = a, p.smoothKernel[1] = 1 - 2 * a, p.smoothKernel[2] = a;
      generateGlobalHist(thumbnail, stride, im.strength, im.halfRange);
      // 10. Adaptation.
      float const L = fmaxf(p.minimumAdaptation, float(im.sceneLevel));
      // The old adaptation weighs at most 1/6. At full strength, a new level of 600 after 300
      // gives 550.
      float const beta = float(im.strength > 256 ? 256 : im.strength) / 1536.0f;
      adaptation = (1 - beta) * L + beta * adaptation;
      float const La = adaptation;
      float const span = p.adaptationHigh - p.adaptationLow;
      float w = span > 0 ? (La - p.adaptationLow) / span : 1.0f;
      w = w < 0 ? 0 : w > 1 ? 1 : w;
      float brightW = p.brightnessReference > 0 ? powf(La / p.brightnessReference, p.brightnessExponent) : 1.0f;
      if (brightW > 1) brightW = 1;
      // 11-12. Flare and the dark boost.
      float level = 0, confidence = 0, percentile = 0;
      calculateSceneFlare(flare, &level, &confidence, &percentile, 0, im.strength);
      // There is no boost at gain 1. With gainedHist[0] at 0.25 or more, gain 3 and darkRatio 1,
      // the product is 0.5 and the boost 0.25.
      float db = fminf(1.0f, 4 * gainedHist[0]) * (p.gain - 1) * 0.25f * p.darkRatio;
      db = db * db;
      float const darkBoost = db < 0 ? 0 : db > 1 ? 1 : db;
      float const flareLum =
          fminf(fminf(1.0f, p.totalGain * level * confidence) * La * p.totalGain * level / 32.0f, p.flareLuminanceCap * percentile);
      // In dim scenes w goes to 0, and the default adaptation and black level take over from the
      // measured ones.
      float const La2 = w * La + (1 - w) * p.defaultAdaptation;
      float const Lb = w * flareLum + (1 - w) * p.defaultBlackLevel;
      // 13. Models.
      perceptualAdp2(p.totalGain * La2, Lb, La2 / 32.0f, gainedHist, perceptualSteps);
      calculateHighlightSceneModel(La2, fmaxf(1.0f, p.highlightSpread1 * percentile), fmaxf(1.0f, p.highlightSpread2 * percentile));
      // 14. Coverage.
      float const gp = fminf(32.0f, 32.0f / p.gain);
      u32 const gFloor = u32(gp), gCeil = u32(ceilf(gp));
      for (u32 i = 0; i < kHistBins; ++i) coverage[i] = i < gFloor ? 1.0f : 0.0f;
      if (gp < 32 && gCeil >= 1) coverage[gCeil - 1] = gp - float(gFloor);
      // 15. Scene spread.
      float E = 0;
      for (u32 b = 0; b < kHistBins; ++b) {
        float const h = gainedHist[b];
        if (!(h > 0)) continue;
        // This is the histogram's entropy in bits, with 4, 3, 2 and 1 extra bits per unit of
        // weight in the four darkest bins. An even spread over 32 bins gives 5 + 10/32, about
        // 5.31.
        E -= b < 4 ? h * (log2f(h) - 4 + float(b)) : h * log2f(h);
      }
      // The weight is 0 up to 0.8 bits and 1 from 2.8 bits on.
      float eW = (E - 0.8f) * 0.5f;
      eW = eW < 0 ? 0 : eW > 1 ? 1 : eW;
      float const s = fmaxf(1.0f, p.highlightSpread1 * percentile) * eW * brightW;
      // A narrow or dark scene moves both step models toward the plain response steps. From s = 1
      // on, the models stand alone, since a blend would extrapolate.
      if (s < 1) {
        for (u32 j = 0; j < kHistBins; ++j) {
          float d = response[j + 1] - response[j];
          if (j < gCeil)
            d = fmaxf(d, ResponseAt(fminf(1.0f, grid[j + 1] * p.totalGain)) - ResponseAt(fminf(1.0f, grid[j] * p.totalGain)));
          highlightSteps[j] = s * highlightSteps[j] + (1 - s) * d;
          perceptualSteps[j] = s * perceptualSteps[j] + (1 - s) * d;
        }
      }
      // 16. Global allocation and the dark limits.
      brightnessAllocTone(meanCurve, globalSlopes, coverage, lumaHist, false, sceneAnchorOut, sceneAnchorIn,
                          p.allocationExponent, confidence, perceptualSteps, nullptr);
      for (u32 i = 0; i < kDarkLimits; ++i) darkLimits[i] = float(i) < p.darkSegments ? globalSlopes[i] : 0.0f;
      // level counts histogram segments. For level 2.5 and confidence 0.8, segments 0 and 1 keep
      // 0.2 of their slope and segment 2 keeps 0.6, so less slope is guaranteed where flare lies.
      // K stays within the ten limits.
      float const Kf = floorf(level);
      u32 const K = Kf > 0 ? (Kf < float(kDarkLimits - 1) ? u32(Kf) : kDarkLimits - 1) : 0;
      for (u32 i = 0; i < K; ++i) darkLimits[i] = globalSlopes[i] * (1 - confidence);
      darkLimits[K] = (1 - (level - float(K)) * confidence) * globalSlopes[K];
      // 17. Global tone curve.
      makeScaleGTC(meanCurve, level, confidence, darkBoost * w, im.strength);
      for (u32 i = 0; i < kToneCurvePoints; ++i) out->globalToneCurve[i] = ToU16(globalToneCurve[i] * 65535.0f);
      // 18. Block curves.
      memset(meanCurve, 0, sizeof meanCurve);
      // meanCurve held the global allocation until makeScaleGTC had read it; from here on it
      // collects the block curves.
      for (u32 b = 0; b < kBlocks; ++b) {
        u32 const r = b / kBlocksAcross, c = b % kBlocksAcross;
        brightnessAllocTone(blockCurves[b], scratchSlopes, globalSlopes, currentHist + b * kHistBins, true, anchorOut[r][c],
                            anchorIn[r][c], p.allocationExponent, confidence, highlightSteps, darkLimits);
        for (u32 k = 1; k < kCurvePoints; ++k) meanCurve[k] += blockCurves[b][k];
      }
      // The mean is taken before levelSmooth changes the block curves.
      for (float& v : meanCurve) v *= 1.0f / float(kBlocks);
      levelSmooth(blockCurves, params, im.strongSmoothing != 0);
    } else {
      for (u32 k = 1; k < kCurvePoints; ++k) meanCurve[k] = grid[k];
    }
    // 19. Strong smoothing blends with the mean curve; bypass is the identity.
    if (im.strongSmoothing)
      for (auto& curve : blockCurves)
        for (u32 k = 0; k < kCurvePoints; ++k) curve[k] = (curve[k] + meanCurve[k]) * 0.5f;
    if (im.curvesBypass) {
      // The last entry is set apart because 256 x 256 does not fit in u16.
      for (u32 i = 0; i < 256; ++i) out->globalToneCurve[i] = u16(256 * i);
      out->globalToneCurve[256] = 65535;
    }
    // 20. Spatial colour correction; a zero white-point gain keeps the ratio 1.
    if (im.spatialCcm) {
      float M[9];
      for (u32 i = 0; i < 9; ++i) M[i] = float(im.ccm[i]) / 4096.0f;
      u16 const* to = im.slowSyncFlash ? im.flashWbGains : im.targetWbGains;
      float const gR = im.wbGainR != 0 ? float(to[0]) / float(im.wbGainR) : 1.0f;
      float const gB = im.wbGainB != 0 ? float(to[3]) / float(im.wbGainB) : 1.0f;
      ccmWithNewWhitePoint(M, gR, gB);
      if (im.slowSyncFlash)
        calculateSpatialCCMWeightMapForSlowSyncFlash(im.flashMap);
      else
        calculateSpatialCCMWeightMap(faces, im.ccmStrength, im.strength);
    }
    // 21. Grid nodes.
    u32 const rowEntries = gs.lutStride / 2;
    u32 const across = gs.blocksAcross, down = gs.blocksDown;
    for (u32 r = 0; r < down && r < kBlocksDown; ++r) {
      for (u32 c = 0; c < across && c < kBlocksAcross; ++c) {
        // Row 0 and column 0 are left for the border copies, so block (r, c) sits at node (r + 1,
        // c + 1).
        u16* node = out->lut + size_t(r + 1) * rowEntries + size_t(c + 1) * n;
        float const* curve = blockCurves[r * kBlocksAcross + c];
        node[0] = 0;
        for (u32 k = 1; k < 32; ++k) node[k] = im.curvesBypass == 0 ? ToU16(curve[k] * 65535.0f) : u16(grid[k] * 65535.0f);
        node[32] = 65535;
        if (im.spatialCcm) {
          // Flash weights apply as they are; face weights are scaled by ccmStrength.
          float const w = im.slowSyncFlash ? colourWeight[r][c] : colourWeight[r][c] * float(im.ccmStrength) / 256.0f;
          for (u32 i = 0; i < 9; ++i) {
            // Blends the identity with the adapted matrix; i % 4 == 0 picks the diagonal. For w =
            // 0.25 and a coefficient of 5120, the result is 3072 + 1280 = 4352.
            float const v = (i % 4 == 0 ? (1 - w) * 4096.0f : 0.0f) + w * float(ccm[i]);
            // Negative coefficients are stored as their 16-bit two's complement pattern.
            u16 const q = u16(CoefficientQ12(v));
            node[33 + 3 * i] = node[34 + 3 * i] = node[35 + 3 * i] = q;
          }
        }
      }
    }
    // 22. Border copies.
    for (u32 r = 1; r <= down; ++r) {
      // One column is copied on the left and two on the right, which accounts for the + 3. Columns
      // come first, so the row copies below also fill the corners.
      u16* row = out->lut + size_t(r) * rowEntries;
      memcpy(row, row + n, n * sizeof(u16));
      memcpy(row + size_t(across + 1) * n, row + size_t(across) * n, n * sizeof(u16));
      memcpy(row + size_t(across + 2) * n, row + size_t(across) * n, n * sizeof(u16));
    }
    size_t const rowBytes = size_t(across + 3) * n * sizeof(u16);
    memcpy(out->lut, out->lut + rowEntries, rowBytes);
    memcpy(out->lut + size_t(down + 1) * rowEntries, out->lut + size_t(down) * rowEntries, rowBytes);
    memcpy(out->lut + size_t(down + 2) * rowEntries, out->lut + size_t(down) * rowEntries, rowBytes);
    // 23-24. Mean curve and the bracket grid.
    for (u32 k = 0; k < kCurvePoints; ++k) out->meanCurve[k] = ToU16(meanCurve[k] * 65535.0f);
    calcBracketHDR_LTC(gs.lutStride, out->lut, out->bracketLut, im.headerGain, im.spatialCcm != 0);
  }
  // 25. Finish: the gain table once after each reset.
  if (!gainTableWritten) {
    for (u16& g : out->gainTable) g = 16384;
    out->gainTableFresh = 1;
    gainTableWritten = true;
  } else {
    out->gainTableFresh = 0;
  }
  // The flag must be handed on before it is cleared, because the next frame's filters need it to
  // restore the saved values.
  previousOneShot = oneShot;
  oneShot = false;
  return 0;
}

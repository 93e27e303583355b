// White-balance core: the frame step, the white-point estimate of the
// automatic scheme with its projection, corrections and damping, and the
// grey-world, neutral-target and manual schemes.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "lumo/CLogger.h"

namespace {
inline u32 Idx(u32 row, u32 col) { return row * CAWBAFE::kBins + col; }
inline float Clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
// A polygon edge may have no height or width; the offset is then 0 and the caller ends up on the
// vertex.
inline i32 Div(i32 a, i32 b) { return b ? a / b : 0; }
// Converts to fixed point with 4096 as 1.0, so 1.5 becomes 6144. The result is held between lo and
// the largest 16-bit value.
u32 GainFixed(float g, u32 lo) {
  float v = g * 4096 + 0.5f;
  if (!(v >= float(lo))) return lo;  // also NaN
  return v > 65535 ? 65535 : u32(v);
}
}  // namespace

// Says only that startup is over and no flash is involved, not that the white point has settled;
// stableFlag reports that. Smoothing against earlier frames depends on it.
bool CAWBAFE::Converged() const { return counter == kCounterMax && !FlashTransition() && !flashApplied; }

// On failure the previous gains stay in force. The float gains are stored as computed, while the
// fixed-point ones have a floor of 0.5.
void CAWBAFE::SetGainsFromWhitePoint(float x, float y) {
  float r, b;
  if (!GainsFromWhitePoint(x, y, &r, &b)) {
    CLogger::Error("ERR: ", "CAWBAFEProcess.cpp", __LINE__, "CAWBAFE: no gains at white point (%d, %d)/256",
                   int(x * 256), int(y * 256));
    return;
  }
  gainRf = r, gainBf = b;
  gainR = GainFixed(r, 2048), gainB = GainFixed(b, 2048), gainG = 4096;
}

// Runs one frame: startup counting, scene values, the scheme, then the outputs derived from the
// white point. The later steps read xc, yc, cct and lux, so the scheme has to come first. meta may
// be null; each use is guarded.
void CAWBAFE::Process(sAWBFrameInput const* meta) {
  frameFlags = 0, frameWord = 0;
  if (meta) {
    frameWord = meta->frameWord;
    // Packs the low byte of frameWord into bits 0 to 7, then captureFlag at 8, three bits from 9,
    // flashFlag at 12 and three bits from 13.
    frameFlags = u16((meta->frameWord & 0xFF) | (meta->captureFlag ? 1u << 8 : 0) | (meta->captureFlags3 & 7u) << 9 |
                     (meta->flashFlag ? 1u << 12 : 0) | (meta->captureWord & 7u) << 13);
  }
  // Stops at kCounterMax, because Converged() tests for exactly that value.
  if (counter < kCounterMax) ++counter;
  if (counter > kCounterThreshold && lockAfterStartup) return;
  // The table runs from large x to small, so its first entry is the upper limit and its last the
  // lower. A handed point is accepted only strictly between them.
  if (meta && meta->handedWP && meta->handedX < x2cct[0].x / 256.0f &&
      meta->handedX > x2cct[x2cctCount - 1].x / 256.0f) {
    // Target and current point are set together, so there is no distance left to travel.
    xt = xc = flashX = meta->handedX;
    yt = yc = flashY = meta->handedY;
    ip.statsValid = 1;
    ip.sceneHintWeight = meta->handedWeight;
    ip.mix = ip.tint = ip.face = ip.residualX = ip.residualY = 0;
    counter = kCounterMax;
    // Keeps Converged() false for the rest of this frame, so neither the old histogram nor the
    // damping acts on the handed point.
    flashApplied = 1;
    SetGainsFromWhitePoint(xc, yc);
    cct = GetCCTFromColorRatio(xc);
    daylightWeight = i16(meta->handedWeight * 256);
  }
  if (counter > kCounterThreshold) {
    if (meta) {
      // While the flash changes the light, the lux comes from the tile statistics if the estimate
      // is valid; otherwise the last values stay.
      if (!FlashTransition()) lux[0] = meta->lux[0], lux[1] = meta->lux[1], lux[2] = meta->lux[2];
      else if (meta->luxEstimate.valid)
        EstimateCurrentSceneLuxLevel(meta->luxEstimate, lux);
      // Both gains have eight fraction bits, and so does the rounded product: 512 and 384 give
      // 768.
      totalGain = u32(float(meta->gain[1]) * float(meta->gain[2]) / 256.0f + 0.5f);
      exposureIndex = meta->exposureIndex;
    }
  } else {
    lux[0] = lux[1] = lux[2] = 1;
    totalGain = 256, exposureIndex = 180;
    if (meta) {
      if (meta->skipStartup) {
        // Startup ends with the next frame, when the counter steps past the threshold.
        counter = kCounterThreshold;
      } else {
        // The product stands for the total exposure. As soon as it differs from the first frame's,
        // exposure control has moved and startup can end.
        u64 e = (u64(meta->gain[0]) * meta->exposureTime * meta->gain[2] * meta->gain[1]) >> 16;
        if (counter == 1) firstExposure = e;
        else if (e != firstExposure) {
          counter = kCounterThreshold;
          if (meta->lux[0] > luxNode[luxNodeCount - 3]) lux[0] = meta->lux[0], lux[1] = meta->lux[1], lux[2] = meta->lux[2];
        }
      }
    }
  }
  flashMatched = meta && meta->flashMatch && flashState == 3 && meta->statsMasterFrame == meta->masterFrame;
  switch (scheme) {
    case kAWBSchemeAuto:
      ComputeDarkTileBlend();
      stableFlag = u8(ComputeAWBGains(lux[0], meta ? meta->gain[0] : 256));
      // Mirrored so that a switch to manual gains carries on from the last automatic ones.
      manualGain[0] = u16(gainR), manualGain[1] = u16(gainG), manualGain[2] = u16(gainB);
      break;
    case kAWBSchemeGreyWorld: ComputeAWBGainsGrayworld(); stableFlag = 1; break;
    case kAWBSchemeNeutralTarget: {
      if (counter <= kCounterThreshold) {
        ComputeAWBGainsGrayworld();
        stableFlag = 1;
      } else {
        // Too few window pixels or a black window keep the previous gains.
        u16 ww = 0, wh = 0;
        // The bytes are copied out because the address in the raw statistics need not be aligned
        // for a 16-bit read.
        if (statsBase) memcpy(&wh, statsBase + kFEStatAWBWindow0Size, 2), memcpy(&ww, statsBase + kFEStatAWBWindow0Size + 2, 2);
        stableFlag = 0;
        if (awbWindow) {
          _TILE_Stat_Elem const& w = *awbWindow;
          u32 N = w.n[0];
          // At least 1/64 of the window's pixels must count: 4800 for 640 by 480. Testing N first
          // also guards the divisions below.
          if (N && N >= ((u32(ww) * wh) >> 6)) {
            float R = float(w.r[0]) / N / 2, G = float(w.g[0]) / N / 2, B = float(w.b[0]) / N / 2;
            float Y = (R * Cr() + G * Cg() + B * Cb()) / Sc() + 0.5f;
            Y = Y > 255 ? 255 : float(u32(Y));
            if (Y >= 1) {
              u32 ri = u32(R + 0.5f) > 255 ? 255 : u32(R + 0.5f), bi = u32(B + 0.5f) > 255 ? 255 : u32(B + 0.5f);
              float u = float(log2Lut[ri]) - log2Lut[u32(Y)], v = float(log2Lut[bi]) - log2Lut[u32(Y)];
              float xn = 0, yn = 0;
              // The differences are already relative to luma, hence the 0 in luma's place.
              GetBinIndices(&xn, &yn, u, 0, v, kAWBStateLog);
              // Moves about a quarter of the way, in whole bins. From 16 towards 20 this is (1280
              // + 3056) / 255, which gives 17.
              xt = xc = float((64 * i32(xn) + 191 * i32(xc)) / 255);
              yt = yc = float((64 * i32(yn) + 191 * i32(yc)) / 255);
              SetGainsFromWhitePoint(xc, yc);
              cct = GetCCTFromColorRatio(xc);
              stableFlag = 1;
            }
          }
        }
      }
      break;
    }
    case kAWBSchemeManual:
      if (meta) lux[0] = meta->lux[0];
      if (manualMode == 1) ComputeAWBGainsfromCCT();
      else ApplyManualWBGains();
      break;
    default: break;
  }
  // Stored only after the scheme has run, because the flicker filter compares this frame's lux
  // with the previous one.
  prevLux = lux[0];
  if (InterpCCMfromBases(xc, yc, lux[0], ccm, ccmStrength, ccmTerms)) ccmConverted = 0;
  LowLightDesaturation(meta);
  gains2[0] = gains2[1] = gains2[2] = 4096;
  ProcessRawHistogram();
  // Needs the cct that the scheme has just set.
  ComputeAWBGainsGrayworldReference();
  calculateRGBFromCCT(cct, cctRGB);
  if (spatialCCM) calculateSkinOnlyWBGain(lux[0]);
  // Cleared last, since Converged() is still consulted by the steps above.
  flashApplied = 0;
}

// Fades a second set of gains, for skin, between the scene's gains and those derived from the
// face.
void CAWBAFE::calculateSkinOnlyWBGain(u16 l) {
  float gr, gb;
  if (!GainsFromWhitePoint(xc, yc, &gr, &gb)) return;
  float sr = gr, sb = gb;
  // 0.1 per frame at 30 frames per second and 0.05 at 60, so a full fade takes a third of a second
  // at either rate.
  float step = 768.0f / float(frameRate ? frameRate : 7680);
  // Otherwise sr and sb still equal the scene's gains, and the blend gives those whatever
  // skinBlend holds.
  if (Converged()) {
    if (fd->mode == 0) {
      float lb = 0, fy = fd->whiteSmooth[1], faceY = fd->whiteSmooth[1];
      // Pulls the face point's x into the polygon and stores it back. The projected y is dropped;
      // the blend below uses the y from before.
      float px = ComputeProjection(l, &lb, fd->whiteSmooth[0], &fy, projPos);
      fd->whiteSmooth[0] = px;
      // The face gets at most half the weight, less with distance: 0.25 at 10 bins and nothing
      // beyond about 14.
      float d = fabsf(px - xc), w = 0.5f - (d / 20) * (d / 20);
      w = w > 0 ? w : 0;
      if (!GainsFromWhitePoint(w * px + (1 - w) * xc, w * faceY + (1 - w) * yc, &sr, &sb)) sr = gr, sb = gb;
      skinBlend = skinBlend + step < 1 ? skinBlend + step : 1;
    } else {
      // Without a face the last skin gains are the starting point, and they drift back to the
      // scene's as the blend falls.
      sr = float(skinGain[0]) / 4096, sb = float(skinGain[2]) / 4096;
      skinBlend = skinBlend - step > 0 ? skinBlend - step : 0;
    }
  }
  skinGain[0] = GainFixed(sr * skinBlend + gr * (1 - skinBlend), 2048);
  skinGain[1] = 4096;
  skinGain[2] = GainFixed(sb * skinBlend + gb * (1 - skinBlend), 2048);
}

// Returns 1 if the current point is close enough and the gains stay, 0 if new gains were set. The
// weight map must precede the histogram, and the histogram the estimate.
int CAWBAFE::ComputeAWBGains(u16 luxIn, u16 gain) {
  u16 l = luxIn;
  if (FlashTransition()) {
    // Caps the lux during a flash, so that the weight map and polygon for very bright scenes
    // aren't chosen.
    if (l > 1490) l = 1490;
    if (l > flashArgs[0]) l = flashArgs[0];
  }
  ip.lux = l;
  // Scales the step so that the speed per second stays similar: 1 at 30 frames per second, 0.5 at
  // 60.
  float k = Clampf(7680.0f / float(frameRate ? frameRate : 7680), 0.25f, 2.0f);
  InterpolateWeightMap(l);
  ComputeAWBChromaHistogram(l, gain);
  // The changes below apply to this frame only, so they work on a copy. TrimHistogram still uses
  // projPos itself.
  sAWBPoint poly[kLuxNodes][5];
  memcpy(poly, projPos, sizeof poly);
  if (flickerAWB && !FlashTransition()) {
    // Steer between the normal and the daylight polygons by the verdict.
    if (flickerStatus == 1) daylightWeight = i16(daylightWeight - 4 < 0 ? 0 : daylightWeight - 4);
    if (flickerStatus == 3) daylightWeight = i16(daylightWeight + 4 > 64 ? 64 : daylightWeight + 4);
    // Weights up to 8 have no effect and 32 already has the full one, while the counter runs to
    // 64. From 64 it takes eight opposite verdicts before the polygon starts to move back.
    sTuningCurvePoint const curve = {3, {8, 16, 32}, {0, 128, 256}};
    i32 t = i32(256 * TuningWeight(curve, float(daylightWeight)));
    ip.sceneHintWeight = float(daylightWeight) / 256;
    for (u32 i = 0; i < kLuxNodes; ++i)
      for (u32 k = 0; k < 5; ++k) {
        poly[i][k].x = i16((dayProjPos[i][k].x * t + projPos[i][k].x * (256 - t) + 128) >> 8);
        poly[i][k].y = i16((dayProjPos[i][k].y * t + projPos[i][k].y * (256 - t) + 128) >> 8);
      }
  }
  // Gives vertices 0 and 4 the same x, which makes the left edge vertical.
  if (snowScene)
    for (u32 i = 0; i < kLuxNodes; ++i) poly[i][0].x = poly[i][4].x = i16(snowLeftX[i]);
  ComputeAWBGainsCore(histF, poly, &ip);
  if (Converged()) {
    // The estimate before the temporal filter decides whether the point has
    // arrived; the filtered one only how far it moves. Judged on the
    // filtered target, a strongly damped point would stop short of the
    // scene's white point for good: a damped step that falls inside the
    // dead band reads as converged.
    float const rawX = xt, rawY = yt;
    if (temporalCoherence) TemporalCoherenceGainFiltering(l);
    u32 c = GetCCTFromColorRatio(xt);
    c = c < 2500 ? 2500 : c > 6500 ? 6500 : c;
    float kk = k / 8;
    // The tolerance is the x distance that deadBandCCT covers at this colour temperature, so the
    // dead band is set in kelvin rather than in bins.
    float tolX = Clampf(xt - GetColorRatioXFromCCT(c + deadBandCCT), 0.125f, 0.5f);
    float tolY;
    if (c <= 4000) {
      // In y the tolerance falls from 0.5 at 2500 K to 0.25 at 4000 K and 0.125 at 6500 K.
      float u = float(c - 2500) / 1500;
      tolY = (1 - u) * 0.5f + u * 0.25f;
    } else {
      float v = float(c - 4000) / 2500;
      tolY = (1 - v) * 0.25f + v * 0.125f;
    }
    float stepX = tolX < kk ? tolX : kk, stepY = tolY < kk ? tolY : kk;
    if (fabsf(xc - rawX) <= tolX && fabsf(yc - rawY) <= tolY) return 1;
    // A gap wider than the tolerance is closed by one step per frame, a smaller one at once. At 30
    // frames per second, going from 10 to 12 with a tolerance of 0.5 gives 10.125.
    float d = xt - xc;
    if (d > tolX) xt = xc + stepX;
    if (d < -tolX) xt = xc - stepX;
    d = yt - yc;
    if (d > tolY) yt = yc + stepY;
    if (d < -tolY) yt = yc - stepY;
  }
  SetGainsFromWhitePoint(xt, yt);
  xc = xt, yc = yt;
  cct = GetCCTFromColorRatio(xt);
  return 0;
}

// Finds the target xt, yt from the best data at hand: the weighted centroid, the plain centroid,
// or the current point with cautious corrections. Mixed light, residual, projection, tint and face
// then adjust it in that order, each working on the result of the one before.
void CAWBAFE::ComputeAWBGainsCore(u32 const* F, sAWBPoint const (*P)[5], sAWBInternalParams* p) {
  p->insufficient = 0;
  // The two 14-bit fields are multiplied, and 1/64 of the product is the count required: 32400 for
  // 1920 by 1080, but never below 512.
  u32 T = ((windowWord >> 2 & 0x3FFF) * (windowWord >> 18 & 0x3FFF)) >> 6;
  if (T < 512) T = 512;
  u16 l = p->lux;
  u32 n = luxNodeCount;
  trimMap = l < luxNode[3] ? weightW : weightMaps[3];
  // Overwrites histW, which held this frame's counts until now, with the trimmed copy of F. The
  // sums below rely on that.
  TrimHistogram(F, l);
  float total = 0;
  u64 sumWw = 0, m = 0;
  for (u32 k = 0; k < kBins * kBins; ++k) {
    if (!weightW[k]) continue;
    total += float(histW[k]);
    if (histW[k]) sumWw += u64(histW[k]) * weightW[k], ++m;
  }
  // Limits each bin to 64 times the mean, so that one large uniform surface can't decide the white
  // point alone. The cap is 0 only if no weighted bin holds anything.
  u64 cap = 64 * (sumWw / (m ? m : 1));
  double S = 0, SX = 0, SY = 0;
  u64 raw = 0;
  if (cap)
    for (u32 r = 0; r < kBins; ++r)
      for (u32 c = 0; c < kBins; ++c) {
        u32 k = Idx(r, c);
        if (!histW[k] || !weightW[k]) continue;
        u64 v = u64(histW[k]) * weightW[k];
        if (v > cap) v = cap;
        // The factor 2c + 1 is twice the bin's centre, which keeps it whole; the sums are halved
        // afterwards.
        S += double(v), SX += double(v) * (2 * c + 1), SY += double(v) * (2 * r + 1), raw += histW[k];
      }
  SX /= 2, SY /= 2;
  bool toFace = false;
  if (total >= float(T)) {
    if (S > 0) xt = float(SX / S), yt = float(SY / S);
    p->statsValid = 1;
    p->statsX = xt, p->statsY = yt;
  } else if (!p->statsValid || FlashTransition() || counter != kCounterMax) {
    // Without a settled point to hold on to, the weights are ignored and all bins count. An empty
    // histogram gives the middle, 15.5.
    double s = 0, sx = 0, sy = 0;
    for (u32 r = 0; r < kBins; ++r)
      for (u32 c = 0; c < kBins; ++c) {
        double v = histW[Idx(r, c)];
        s += v, sx += v * (2 * c + 1), sy += v * (2 * r + 1);
      }
    if (s > 0) xt = float(sx / 2 / s), yt = float(sy / 2 / s);
    else xt = yt = 15.5f;
    p->statsX = xt, p->statsY = yt;
  } else {
    // f is the share of the current point that is kept, looked up by exposure index. At 1 the
    // sparse measurement isn't used at all.
    float f = TuningWeight(lowLightBlend, float(exposureIndex));
    if (S > 0 && f < 1) {
      xt = float(SX / S), yt = float(SY / S);
      float lb = 0;
      float px = ComputeProjection(l, &lb, xt, &yt, P);
      xt = (1 - f) * px + f * xc;
      yt = (1 - f) * yt + f * yc;
      p->statsX = xt, p->statsY = yt;
    } else {
      float fx = 0, fy = 0;
      if (unlockWP && calculateWPNoEnoughStats(l, u32(total + 0.5f), T, P, histW, &fx, &fy))
        xt = fx, yt = fy;
      else
        xt = xc, yt = yc;
      // Marks the estimate as unmeasured, which turns off the residual and tint steps below.
      p->insufficient = 1;
      p->statsX = xt, p->statsY = yt;
      if (l < luxNode[n - 2]) toFace = true;
    }
  }
  if (!toFace) {
    float s = calcMixLightingScore();
    // Averaged with the last score, since it steers the point directly and would make it jitter.
    if (Converged()) s = (s + p->mix) / 2;
    p->mix = s;
    if (s > 0) {
      double a = 0, ax = 0, ay = 0;
      for (u32 r = 0; r < kBins; ++r)
        for (u32 c = 0; c < kBins; ++c) {
          u32 k = Idx(r, c);
          if (!weightW[k]) continue;
          a += histW[k], ax += double(histW[k]) * (c + 0.5), ay += double(histW[k]) * (r + 0.5);
        }
      // Mixed light only ever moves the point towards larger x, to the centroid that counts each
      // mapped bin by its mass alone.
      if (a > 0 && float(ax / a) > xt) {
        xt = s * float(ax / a) + (1 - s) * xt;
        yt = s * float(ay / a) + (1 - s) * yt;
      }
    }
    if (l <= luxNode[n - 1] && raw && !p->insufficient)
      ComputePriorCCMResidualTileGains(l, u32(raw > 0xFFFFFFFFu ? 0xFFFFFFFFu : raw), &p->residualX, &p->residualY);
    float lowBound = 0;
    float px = ComputeProjection(l, &lowBound, xt, &yt, P);
    float x1 = px;
    if (!p->insufficient) {
      float tau = postWPCalcTinting(p->mix, F, l);
      if (Converged()) tau = (tau + p->tint) / 2;
      p->tint = tau;
      // If the projection already lowered x, the further of the two shifts wins instead of their
      // sum. With xt = 16, px = 15.5 and tau = 0.3 the result is 15.5. If it raised x, tau is
      // taken off the projected value.
      x1 = px <= xt ? (px < xt - tau ? px : xt - tau) : px - tau;
    }
    // The tint must not push the point out through the polygon's left side.
    xt = x1 > lowBound ? x1 : lowBound;
  }
  // Face blend: the face's white point pulls a cooler estimate towards it.
  if (fd->mode == 0 && !spatialCCM && l >= luxNode[2] && !FlashTransition()) {
    if (fd->pointCount < 2) {
      p->face = 0;
    } else {
      float fx = fd->whiteSmooth[0], fy = fd->whiteSmooth[1];
      // Only an estimate with a smaller x than the face's is pulled.
      float d = xt < fx ? fx - xt : 0;
      sTuningCurvePoint const cd = {3, {0, 2, 10}, {0, 64, 128}};
      sTuningCurvePoint const cl = {5, {400, 1500, 6400, 15000, 20000}, {0, 64, 96, 96, 64}};
      // The two curves peak at 0.5 and 0.375, so the face's share settles at no more than about
      // 0.19. Averaging with the last value fades it in and out.
      float f = (p->face + TuningWeight(cd, float(int(d + 0.5f))) * TuningWeight(cl, l)) / 2;
      p->face = f;
      xt = (1 - f) * xt + f * fx;
      if (yt < fy) yt = (1 - f) * yt + f * fy;
    }
  }
  p->finalX = xt, p->finalY = yt;
}

// Moves a point outside the polygon at this lux onto its border and leaves one inside as it is.
// Vertices run 0, 1 along the largest y, 2 on the right, 3 at the smallest y and 4 on the left.
// The branches depend on their order, as each assumes the earlier ones failed.
float CAWBAFE::ComputeProjection(u16 l, float* lowBound, float x, float* y, sAWBPoint const (*P)[5]) const {
  u32 n = luxNodeCount;
  i32 pt[5][2];
  if (l < luxNode[0] || l >= luxNode[n - 1]) {
    u32 row = l < luxNode[0] ? 0 : n - 1;
    for (u32 p = 0; p < 5; ++p) pt[p][0] = P[row][p].x, pt[p][1] = P[row][p].y;
  } else {
    u32 i = 0;
    while (i + 2 < n && l >= luxNode[i + 1]) ++i;
    i32 t = i32(u16(((l - luxNode[i]) * 4096) / (luxNode[i + 1] - luxNode[i])));
    for (u32 p = 0; p < 5; ++p) {
      pt[p][0] = (t * P[i + 1][p].x + (4096 - t) * P[i][p].x) >> 12;
      pt[p][1] = (t * P[i + 1][p].y + (4096 - t) * P[i][p].y) >> 12;
    }
  }
  i32 const x0 = pt[0][0], y0 = pt[0][1], x1 = pt[1][0], y1 = pt[1][1], x2 = pt[2][0], y2 = pt[2][1];
  i32 const x3 = pt[3][0], y3 = pt[3][1], x4 = pt[4][0], y4 = pt[4][1];
  // Works in 256ths of a bin from here, the unit of the vertices.
  i32 X = i32(x * 256 + 0.5f), Y = i32(*y * 256 + 0.5f), Xp, Yp;
  // The x of the left border at a given height: the edge from 3 to 4 below vertex 4, and x4 above
  // it.
  auto lower = [&](i32 yy) { return (yy < y4 ? x4 + Div((x3 - x4) * (yy - y4), y3 - y4) : x4) / 256.0f; };
  if (Y >= y0) {
    Yp = y0, Xp = X < x0 ? x0 : X > x1 ? x1 : X;
  } else if (X >= (x1 < x2 ? x1 : x2) && Y >= y2) {
    // e is the right edge's x at height Y. From (20, 20) to (18, 10), a height of 15 gives 19.
    i32 e = x1 + Div((Y - y1) * (x2 - x1), y2 - y1);
    Xp = X < e ? X : e, Yp = Y;
  } else if (X >= x3 && Y < y2) {
    if (X < x2) {
      // Between vertices 3 and 2 the point is lifted straight up to the edge and keeps its x; to
      // the right of 2 it lands on that corner.
      i32 e = y3 + Div((y2 - y3) * (X - x3), x2 - x3);
      Yp = Y > e ? Y : e, Xp = X;
    } else {
      Xp = x2, Yp = y2;
    }
  } else if (X < x3 && Y < y4) {
    if (X > x4) {
      i32 e = y3 + Div((y4 - y3) * (X - x3), x4 - x3);
      Yp = Y > e ? Y : e, Xp = X;
    } else {
      Xp = x4, Yp = y4;
    }
  } else if (X > (x4 > x0 ? x4 : x0) || Y < y4) {
    *lowBound = lower(Y);
    return x;
  } else {
    i32 e = x0 + Div((x4 - x0) * (Y - y0), y4 - y0);
    Xp = X > e ? X : e, Yp = Y;
  }
  *y = Yp / 256.0f;
  *lowBound = lower(Yp);
  return Xp / 256.0f;
}

// Scores from 0 to 1 how clearly the column histogram splits into two groups of light, by looking
// for a valley between two peaks. Reads the histW left by TrimHistogram.
float CAWBAFE::calcMixLightingScore() const {
  u64 col[kBins] = {};
  for (u32 r = 0; r < kBins; ++r)
    for (u32 c = 0; c < kBins; ++c) col[c] += histW[Idx(r, c)];
  u64 Mx = 0;
  for (u64 v : col) Mx = v > Mx ? v : Mx;
  // The midpoint of two positions in 256ths, as a bin: 2560 and 5120 give 15.
  i32 c = (mixXLoc[0] + mixXLoc[2]) >> 9;
  u64 V = ~0ull;
  for (i32 j = c - 1; j <= c + 1; ++j) {
    // Columns outside the grid count as empty, so a midpoint near the border reads as a deep
    // valley.
    u64 v = j >= 0 && j < 32 ? col[j] : 0;
    V = v < V ? v : V;
  }
  if (Mx == 0 || double(V) / double(Mx) >= 0.5) return 0;
  i32 split = c << 8;
  i32 lo = split < mixXLoc[0] ? split : mixXLoc[0];
  i32 hi2 = split > mixXLoc[2] ? split : mixXLoc[2];
  i32 hi1 = split > mixXLoc[1] ? split : mixXLoc[1];
  double total = 0, in = 0, a = 0, b = 0, cl = 0, d = 0;
  for (u32 r = 0; r < kBins; ++r)
    for (u32 cc = 0; cc < kBins; ++cc) {
      u32 k = Idx(r, cc);
      if (!histW[k]) continue;
      total += histW[k];
      if (!weightW[k]) continue;
      in += histW[k];
      // The bin's centre in 256ths, to match mixXLoc.
      i32 p = 128 + 256 * i32(cc);
      double v = double(histW[k]) * weightW[k];
      if (hi2 < p && p < mixXLoc[1]) a += v;
      if (p < mixXLoc[0] || p > mixXLoc[1]) b += v;
      if (p < lo) cl += v;
      if (p > hi1) d += v;
    }
  // Both ratios below divide by b. A positive b also means that total is not 0.
  if (b == 0) return 0;
  double s1 = sqrt(cl / b);
  s1 = s1 > 1 ? 1 : s1;
  double s2 = 10 * (d - a) / b;
  s2 = s2 < 0 ? 0 : s2 > 1 ? 1 : s2;
  double s3 = in / total;
  if (s1 * s2 == 0) return 0;
  // The valley's factor is 1 when it is empty and reaches 0 at half the peak; a quarter of the
  // peak gives 0.5.
  double s = s3 * s2 * (1 - 2 * double(V) / double(Mx)) * s1;
  return float(s < 0 ? 0 : s > 1 ? 1 : s);
}

// Computes how far x is lowered for tint, from the share of mass to the right of the estimate.
// Reads xt as it stands before the projection is applied.
float CAWBAFE::postWPCalcTinting(float mix, u32 const* F, u16 l) const {
  u32 n = luxNodeCount;
  auto tauOf = [&](u32 j) {
    double T = 0, L = 0;
    // Columns below the limit have their centre at or left of xt. For xt = 12.7 the limit is 13,
    // and column 12 with its centre at 12.5 still counts as left.
    i32 limit = i32(xt - 0.5f) + 1;
    for (u32 r = 0; r < kBins; ++r)
      for (u32 c = 0; c < kBins; ++c) {
        u32 k = Idx(r, c);
        if (!weightMaps[j][k]) continue;
        T += F[k];
        if (i32(c) < limit) L += F[k];
      }
    float share = T > 0 ? float(1 - L / T) : 0;
    float t = (share > 0 ? share : 0) * (postTint[j][0] - xt * postTint[j][1]) / 256;
    return t > 0 ? t : 0;
  };
  float tau;
  if (l >= luxNode[n - 1]) tau = tauOf(n - 1);
  else {
    i32 i = -1;
    for (u32 j = 0; j < n; ++j)
      if (luxNode[j] == l) i = i32(j);
    if (i >= 0) tau = tauOf(u32(i));
    else {
      u32 lo = 0;
      bool below = false;
      for (u32 j = 0; j < n; ++j)
        if (luxNode[j] < l) lo = j, below = true;
      u32 hi = below ? lo + 1 : n - 1;
      float span = float(luxNode[hi] - luxNode[lo]);
      tau = span != 0 ? (tauOf(lo) * float(luxNode[hi] - l) + tauOf(hi) * float(l - luxNode[lo])) / span : tauOf(lo);
    }
  }
  // Under mixed light the mass on the right belongs to a second source, so the shift shrinks with
  // the score.
  return (1 - mix) * tau;
}

// Pulls xt and yt towards the centroid of histF in a small window around them. rx and ry carry the
// smoothed centroid from frame to frame.
void CAWBAFE::ComputePriorCCMResidualTileGains(u32 /*l*/, u32 rawCount, float* rx, float* ry) {
  float hx = residualHalf[0], hy = residualHalf[1];
  float loY = yt - hy > 0 ? yt - hy : 0, hiY = yt + hy < 31 ? yt + hy : 31;
  float loX = xt - hx > 0 ? xt - hx : 0, hiX = xt + hx < 31 ? xt + hx : 31;
  // The loop indices are one above the bin number. Border rows and columns count by the part
  // covered: with yt = 10.3 and hy = 2, bin 8 gets 0.7 and bin 12 gets 0.3.
  i32 r0 = i32(loY + 1), r1 = i32(hiY + 1), c0 = i32(loX + 1), c1 = i32(hiX + 1);
  double sv = 0, sx = 0, sy = 0;
  for (i32 r = r0; r <= r1; ++r)
    for (i32 c = c0; c <= c1; ++c) {
      float wr = r == r0 ? float(r) - loY : r == r1 ? hiY + 1 - float(r) : 1;
      float wc = c == c0 ? float(c) - loX : c == c1 ? hiX + 1 - float(c) : 1;
      if (r - 1 < 0 || r - 1 > 31 || c - 1 < 0 || c - 1 > 31) continue;
      double v = double(i64(wr * wc * float(histF[Idx(u32(r - 1), u32(c - 1))]) + 0.5f));
      sv += v, sx += v * (2 * (c - 1) + 1), sy += v * (2 * (r - 1) + 1);
    }
  if (sv == 0) {
    if (Converged()) xt = (xt + *rx) / 2, yt = (yt + *ry) / 2;
    *rx = xt, *ry = yt;
    return;
  }
  float xL = float(double(i64(sx * 0.5)) / sv), yL = float(double(i64(sy * 0.5)) / sv);
  if (Converged()) *rx = xL / 2 + *rx / 2, *ry = yL / 2 + *ry / 2;
  else *rx = xL, *ry = yL;
  // The pull reaches full strength once the window holds a tenth of the counted mass.
  float alpha = rawCount ? float(10 * sv / rawCount) : 1;
  alpha = alpha > 1 ? 1 : alpha;
  yt = alpha * *ry + (1 - alpha) * yt;
  // x may only be lowered here, while y follows in either direction.
  if (xL < xt) xt = (1 - alpha) * xt + alpha * *rx;
}

// Sets the point from the tile averages alone, without history. Each tile counts once, however
// many pixels it has.
void CAWBAFE::ComputeAWBGainsGrayworld() {
  double sR = 0, sG = 0, sB = 0;
  u32 n = 0;
  float cr = Cr(), cg = Cg(), cb = Cb(), sc = Sc();
  for (u32 i = 0; i < TileCount(); ++i) {
    _TILE_Stat_Elem const& t = *Tile(i);
    if (!t.n[1]) continue;
    float R = float(t.r[1]) / t.n[1], Y = float(t.g[1]) / t.n[1], B = float(t.b[1]) / t.n[1];
    // The tiles hold luma in place of green, so green is solved from the weighted sum.
    float G = (Y * sc - R * cr - B * cb) / cg;
    if (G > 0 && G <= 255) sR += R, sG += G, sB += B, ++n;
  }
  float gR, gB, mR, mG, mB;
  if (n) {
    gR = float(sG / (sR > 1 ? sR : 1)), gB = float(sG / (sB > 1 ? sB : 1));
    mR = float(sR / n), mG = float(sG / n), mB = float(sB / n);
  } else {
    // Fallback without any usable tile. Means and gains belong together: 200 / 107.63 is the red
    // gain and 200 / 89.21 the blue one.
    gR = 1.8581543f, gB = 2.2419434f, mR = 107.63f, mG = 200, mB = 89.21f;
  }
  gainRf = gR, gainBf = gB;
  gainR = GainFixed(gR, 4096), gainB = GainFixed(gB, 4096), gainG = 4096;
  mR = mR > 255 ? 255 : mR, mG = mG > 255 ? 255 : mG, mB = mB > 255 ? 255 : mB;
  float Y = (mR * cr + mG * cg + mB * cb) / sc;
  Y = Y > 255 ? 255 : Y;
  auto lut = [](float v) { u32 i = u32(v + 0.5f); return float(CAWBAFE::log2Lut[i > 255 ? 255 : i]); };
  float x = 0, y = 0;
  GetBinIndices(&x, &y, lut(mR), lut(Y), lut(mB), kAWBStateLog);
  // Stays one bin away from the grid's border.
  x = Clampf(x, 1, 30), y = Clampf(y, 1, 30);
  xt = xc = x, yt = yc = y;
  cct = GetCCTFromColorRatio(x);
}

// Computes separate grey-world gains from the middle of the picture, with the sensor's calibration
// divided out. xc, yc and the applied gains are not touched.
void CAWBAFE::ComputeAWBGainsGrayworldReference() {
  if (TileCount() == 0) return;
  u32 nX = tilesX, nY = tilesY;
  // Half of the tiles in each direction, but two when there are fewer than four. With 16 columns
  // the range is 4 to 11.
  u32 wX = (nX * 128 >> 8) < nX ? nX * 128 >> 8 : nX, wY = (nY * 128 >> 8) < nY ? nY * 128 >> 8 : nY;
  if (nX * 128 < 512) wX = 2 < nX ? 2 : nX;
  if (nY * 128 < 512) wY = 2 < nY ? 2 : nY;
  double sR = 0, sG = 0, sB = 0;
  for (u32 ty = (nY - wY) / 2; ty <= (nY + wY) / 2 - 1 && ty < nY; ++ty)
    for (u32 tx = (nX - wX) / 2; tx <= (nX + wX) / 2 - 1 && tx < nX; ++tx) {
      _TILE_Stat_Elem const& t = *Tile(ty * nX + tx);
      if (!t.n[0]) continue;
      double G = double(t.g[0]) / t.n[0];
      if (G < 0 || G > 255) continue;
      sR += double(t.r[0]) / t.n[0], sG += G, sB += double(t.b[0]) / t.n[0];
    }
  sR = sR < 1 ? 1 : sR, sG = sG < 1 ? 1 : sG, sB = sB < 1 ? 1 : sB;
  u16 calR, calB;
  CalibrationGains(cct, &calR, &calB);
  if (!calR || !calB) return;
  float gR = float(sG / sR) / calR * 16384, gB = float(sG / sB) / calB * 16384;
  float m = gR < gB ? gR : gB;
  m = m < 1 ? m : 1;
  float x = 0, y = 0;
  GetBinIndices(&x, &y, 200 * m / gR, 200 * m, 200 * m / gB, kAWBStateRGB);
  x = Clampf(x, 1, 30);
  // The calibration depends on the colour temperature. The first pass used the current one only to
  // estimate the reference's own, and the gains are computed again with that.
  CalibrationGains(GetCCTFromColorRatio(x), &calR, &calB);
  if (!calR || !calB) return;
  gR = float(sG / sR) / calR * 16384, gB = float(sG / sB) / calB * 16384;
  m = gR < gB ? gR : gB;
  m = m < 1 ? m : 1;
  // Dividing by m lifts the smallest gain to at least 1. Red 0.8 and blue 1.5 become 4096, 5120
  // and 7680 for red, green and blue.
  greyWorld[0] = u16(GainFixed(gR / m, 4096));
  greyWorld[1] = u16(GainFixed(1 / m, 4096));
  greyWorld[2] = u16(GainFixed(gB / m, 4096));
}

void CAWBAFE::ApplyManualWBGains() {
  // Changes the stored gains as well, and rules out a zero divisor below.
  for (u16& g : manualGain) g = g < 4096 ? 4096 : g;
  float mn = manualGain[0];
  for (u16 g : manualGain) mn = g < mn ? g : mn;
  // Relative to the smallest gain, which becomes 1. Green can therefore end up above 4096 here,
  // unlike in the other schemes.
  float r = manualGain[0] / mn, g = manualGain[1] / mn, b = manualGain[2] / mn;
  float x = 0, y = 0;
  GetBinIndices(&x, &y, 200 / r, 200 / g, 200 / b, kAWBStateRGB);
  x = Clampf(x, 1, 30), y = Clampf(y, 1, 30);
  xt = xc = x, yt = yc = y;
  cct = GetCCTFromColorRatio(x);
  gainRf = r, gainBf = b;
  gainR = GainFixed(r, 2048), gainG = GainFixed(g, 2048), gainB = GainFixed(b, 2048);
}

void CAWBAFE::ComputeAWBGainsfromCCT() {
  u32 c = manualCCT < 2500 ? 2500 : manualCCT > 6500 ? 6500 : manualCCT;
  xt = xc = GetColorRatioXFromCCT(c);
  yt = yc = GetColorRatioYFromCCT(c);
  SetGainsFromWhitePoint(xc, yc);
  // Reports the clamped temperature, the one the gains were made for.
  cct = c;
}

// Looks for a dominant group beyond the polygon's left (A) or right (B) side when the map holds
// too few counts. Returns 0 for none, 1 for left and 2 for right; at 0 the caller keeps the
// current point.
u32 CAWBAFE::calculateWPNoEnoughStats(u16 l, u32 count, u32 T, sAWBPoint const (*Pg)[5], u32 const* W, float* ox,
                                      float* oy) const {
  *ox = *oy = 0;
  // The polygon at the lux, interpolated in floating point.
  u32 n = luxNodeCount;
  float P[5][2];
  if (l < luxNode[0] || l >= luxNode[n - 1]) {
    u32 row = l < luxNode[0] ? 0 : n - 1;
    for (u32 p = 0; p < 5; ++p) P[p][0] = Pg[row][p].x / 256.0f, P[p][1] = Pg[row][p].y / 256.0f;
  } else {
    u32 i = 0;
    while (i + 2 < n && l >= luxNode[i + 1]) ++i;
    float t = float(l - luxNode[i]) / float(luxNode[i + 1] - luxNode[i]);
    for (u32 p = 0; p < 5; ++p) {
      P[p][0] = (t * Pg[i + 1][p].x + (1 - t) * Pg[i][p].x) / 256.0f;
      P[p][1] = (t * Pg[i + 1][p].y + (1 - t) * Pg[i][p].y) / 256.0f;
    }
  }
  bool const bandA = l >= 61 && l <= 19999, bandB = l >= 61 && l <= 399;
  float const leftX = (P[0][0] + P[4][0]) / 2, rightX = (P[1][0] + P[2][0]) / 2;
  double M = 0, massA = 0, rowA = 0, massB = 0, rowB = 0;
  for (u32 r = 0; r < kBins; ++r)
    for (u32 c = 0; c < kBins; ++c) {
      double v = W[Idx(r, c)];
      if (!v) continue;
      M += v;
      if (bandA && float(r) > P[4][1] && float(r) < P[0][1] && float(c) < leftX) massA += v, rowA += v * (r + 0.5);
      if (bandB && float(c) > rightX) massB += v, rowB += v * (r + 0.5);
    }
  if (M == 0) return 0;
  // A group must hold more than 60 % of all counts, including those outside the map.
  double const Mq = double(i64(0.6 * M + 0.5));
  float const tf = float(T ? T : 1);
  sTuningCurvePoint const C1 = {2, {128, 256}, {256, 0}};
  sTuningCurvePoint const C2 = {2, {256, 512}, {0, 128}};
  // Full effect while the mapped count is at most half of T, fading to none as it reaches T, where
  // the normal estimate takes over.
  float const w1 = TuningWeight(C1, float(count) / tf * 256 + 0.5f);
  u32 result = 0;
  if (massA > Mq) {
    sTuningCurvePoint const C3 = {3, {0, 1024, 2048}, {128, 128, 51}};
    sTuningCurvePoint const C4 = {2, {60, 20000}, {255, 255}};
    float yA = Clampf(float(rowA / massA), P[4][1], P[0][1]);
    float dy = P[0][1] - P[4][1];
    // The x on the edge between vertices 4 and 0 at the group's mean height, so that the target
    // lies on the border and not out at the group.
    float xA = dy != 0 ? P[4][0] + (P[0][0] - P[4][0]) / dy * (yA - P[4][1]) : P[4][0];
    float dist = sqrtf((xA - xc) * (xA - xc) + (yA - yc) * (yA - yc));
    // The mass has to exceed T before it counts, which it can, because it includes bins that have
    // no weight. Targets more than 4 bins away get less pull.
    float w = w1 * TuningWeight(C2, float(massA) / tf * 256 + 0.5f) * TuningWeight(C3, 256 * dist + 0.5f) *
              TuningWeight(C4, l);
    *ox = xc < xA ? xc : w * xA + (1 - w) * xc;
    *oy = w * yA + (1 - w) * yc;
    result = 1;
  }
  if (massB > Mq) {
    sTuningCurvePoint const C5 = {3, {0, 512, 2048}, {255, 255, 0}};
    // The right side loses influence with brightness: 0.375 at 300 lux, none from 400.
    sTuningCurvePoint const C6 = {3, {60, 300, 400}, {255, 96, 0}};
    float yB = Clampf(float(rowB / massB), P[2][1], P[1][1]);
    float dy = P[1][1] - P[2][1];
    float xB = dy != 0 ? P[2][0] + (P[1][0] - P[2][0]) / dy * (yB - P[2][1]) : P[2][0];
    float w = w1 * TuningWeight(C2, float(massB) / tf * 256 + 0.5f) * TuningWeight(C5, 256 * fabsf(xB - xc) + 0.5f) *
              TuningWeight(C6, l);
    *ox = w * xB + (1 - w) * xc;
    *oy = w * yB + (1 - w) * yc;
    result = 2;
  }
  return result;
}

void CAWBAFE::EstimateCurrentSceneLuxLevel(sAWBSceneLuxInput const& in, u16* out) const {
  enum : u32 { kMaxTiles = 512 };
  // The estimate reads at most 512 tiles: the first ones, row by row.
  u32 n = TileCount() < kMaxTiles ? TileCount() : kMaxTiles;
  // Without tiles the caller's lux values stay as they were.
  if (n == 0) return;
  u64 const E = in.exposureFactor;
  auto chain = [&](u16 wb, u16 ch) -> u64 {
    // The product is shifted down after each factor, which keeps the intermediate values small at
    // the cost of a few low bits.
    return ((((((E * wb) >> 13) * in.digitalGain) >> 8) * in.ispGain >> 8) * ch) >> 14;
  };
  u64 const kR = chain(in.captureGainR, in.channelGain[0]);
  u64 const kB = chain(in.captureGainB, in.channelGain[2]);
  u64 const kG = (((((E * in.digitalGain) >> 7) & 0xFFFFFF) * in.ispGain >> 8) * in.channelGain[1]) >> 14;
  u64 v[kMaxTiles];
  for (u32 i = 0; i < n; ++i) {
    _TILE_Stat_Elem const& t = *Tile(i);
    v[i] = t.n[0] ? ((u64(t.r[0]) * kR + u64(t.g[0]) * kG + u64(t.b[0]) * kB) >> 10) / t.n[0] : 0;
  }
  for (u32 i = 1; i < n; ++i) {  // insertion sort: a few hundred values, mostly in order frame to frame
    u64 x = v[i];
    u32 j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
  u32 drop = tilesX < tilesY ? tilesX : tilesY;
  // Leaves out as many of the brightest tiles as the shorter side has, so that lamps and
  // reflections don't raise the mean. For 16 by 12 tiles, 180 of 192 remain.
  u32 keep = n > drop ? n - drop : 1;
  u64 sum = 0;
  for (u32 i = 0; i < keep; ++i) sum += v[i];
  // The trimmed mean, then the lower and upper quartile. The quartiles are ranked over all n
  // tiles, the brightest included.
  u64 const pick[3] = {sum / keep, v[(n - 1) / 4], v[(n - 1) * 75 / 100]};
  u64 const divisor = in.time * 100000;  // a wrapped product counts as no time too
  for (u32 i = 0; i < 3; ++i) {
    if (in.time == 0 || divisor == 0) {
      out[i] = 0;
      continue;
    }
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a shift counts as 0.
    u32 scaled = u32(in.shift < 32 ? pick[i] << in.shift : 0) * in.factor;
    u64 l = ((u64(scaled) * sensorClock) / divisor * in.scale) >> 8;
    out[i] = u16(l > 65535 ? 65535 : l);
  }
}

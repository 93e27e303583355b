// The per-frame decision of the AE core: scene brightness against the
// target, the gain ratio shaped by the convergence speeds, the target EIT
// after binning and context switches, the full, fast and slow candidates
// within the limits, EV-minus, the split, and whether the new settings go out
// at all given the stability band and the pipeline latency.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFESaturate.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

// Integer division that yields 0 for a zero divisor, so an unset record or clock produces 0
// instead of a trap. Callers have to cope with that 0.
u64 Div(u64 a, u64 b) { return b ? a / b : 0; }

// Neither exceeds the other by more than 0.1 %.
bool SameGain(u32 a, u32 b) { return double(a) <= double(b) * 1.001 && double(b) <= double(a) * 1.001; }
// Integration times: also less than 4 lines apart.
bool SameTime(u32 a, u32 b, u32 line) {
  u32 d = a > b ? a - b : b - a;
  return d < 4 * line && SameGain(a, b);
}

// The EIT thresholds of the context-switch brightness curve.
u16 const kCSKnotY[14] = {0, 318, 359, 386, 416, 448, 493, 622, 659, 688, 713, 741, 773, 802};
// Factors with 256 as 1.0: dark tiles count once, tiles at 802 and above about five times (1278 /
// 256).
u16 const kCSKnotF[14] = {256, 257, 261, 268, 285, 324, 433, 1020, 1148, 1210, 1244, 1263, 1273, 1278};

}  // namespace

// True while the frame's counter is still below that of the last pending settings, meaning the
// frame was taken before they applied. After a lost echo the counter says nothing, so pending
// settings are ignored.
bool CAEAFE::PendingInEffect(sMetaData const* meta) const {
  if (!pendingValid || echoLost || meta == nullptr) return false;
  return AEMetaAECounter(meta) < pendingCounter;
}

// flickerFreq is 16.16 Hz and the period is half a mains cycle in sensor clocks: 50 Hz at 100 MHz
// gives 1,000,000. A frequency under 40 is logged but still used; zero gives period 0.
void CAEAFE::CheckFlickerFrequency() {
  if (flickerFreq < (40u << 16))
    LUMO_ERR("%s: flickerFreq %f < 40", name, double(flickerFreq) / 65536.0);
  flickerPeriod = flickerFreq ? (u64(sensorClockHz) * 32768u + flickerFreq / 2) / flickerFreq : 0;
}

// Returns the EIT ratio for this step with 256 as 1.0. l2s is the speed when the picture must get
// darker, s2l when it must get brighter.
u32 CAEAFE::CalculateTargetGain(u32 cur, u32 target, u8 l2s, u8 s2l, bool scaleByFrameLength) {
  // Dividing by at least 5 keeps a nearly black frame from demanding an extreme gain.
  u32 const g = u32(u64(target) * 256 / (cur < 5 ? 5 : cur));
  if (convergeImmediately || firstFrame) return g;
  double k = 1.0;
  if (gainConvergenceNormalization && linesPer30fps) k = double(currentParams.vFrameSize) / double(linesPer30fps);
  double const r = double(g) / 256.0;
  // m is the size of the change regardless of direction, so brightening and darkening go through
  // the same curve; the result is inverted again at the end.
  double const m = r >= 1.0 ? r : (r > 0 ? 1.0 / r : 1.0);
  // Small errors under a factor of 1.2 move at half speed. Beyond that the speed grows with the
  // square of the excess up to 4, reached at about 2.93.
  double const s = m > 1.2 ? fmin(4.0, (m - 1.2) * (m - 1.2) + 1.0) : 0.5;
  double const speed = g < 256 ? l2s : s2l;
  // a is the share of the change taken now. Without frame-length scaling, speed 64 and a ratio of
  // 2 give 0.25 * 2 + 0.75 = 1.25, returned as 320.
  double a = (scaleByFrameLength ? k * s * speed : speed) / 256.0;
  if (a > 1.0) a = 1.0;
  double mm = m * a + (1.0 - a);
  // Steps beyond 3 are compressed: 7 becomes 3 + sqrt(4) = 5. The fmin keeps an excess under 1 as
  // it is, where the root would enlarge it.
  if (mm > 3.0) mm = 3.0 + fmin(mm - 3.0, sqrt(mm - 3.0));
  double const result = r >= 1.0 ? mm : 1.0 / mm;
  u32 q = AESatU32(result * 256.0);
  // So close to 256 a slow speed would make convergence stall short of the target. The ratio is
  // pushed by 2 in the wanted direction, but not past the full ratio g.
  if (q >= 255 && q <= 257) {
    if (result > 1.0) q = q + 2 < g ? q + 2 : g;
    else if (result < 1.0) {
      u32 const d = q >= 2 ? q - 2 : 0;
      q = d > g ? d : g;
    }
  }
  return q;
}

// Moves *ratio one step towards its goal and returns the EIT divided by it. Short exposures get
// the full ratio, exposures at evMinusMaxTime get 256, which changes nothing.
u64 CAEAFE::EVMinuAdjustment(u64 eit, u32* ratio, bool fast) {
  if (!evMinusEnable) {
    evMinusConverging = false;
    *ratio = 256;
    return eit;
  }
  u64 t = Div(eit * 1000000u, sensorClockHz);
  if (t > evMinusMaxTime) t = evMinusMaxTime;
  i64 const R = i64(u16(evMinusMaxRatio));
  i64 goal;
  if (t <= evMinusMinTime) goal = R;
  else if (t >= evMinusMaxTime) goal = 256;
  else {
    i64 const span = i64(evMinusMaxTime) - i64(evMinusMinTime);
    i64 const frac = span > 0 ? ((i64(t) - i64(evMinusMinTime)) * 256) / span : 0;
    // Linear between the two times: with R = 512 and a time halfway, frac is 128 and the goal 384.
    goal = R + (((256 - R) * frac) >> 8);
  }
  i64 const diff = goal - i64(*ratio);
  i64 const mag = diff < 0 ? -diff : diff;
  // In fast mode the goal is reached at once. Otherwise a step is 1/32 of the range, at least 3: R
  // = 512 moves by 8 per call.
  i64 step = fast ? mag : ((R - 256) >> 5);
  if (!fast && step < 3) step = 3;
  i64 const move = step < mag ? step : mag;
  *ratio = u32(i64(*ratio) + (diff < 0 ? -move : move));
  // Still set when one step did not reach the goal. Process then keeps issuing decisions although
  // the brightness itself has settled.
  evMinusConverging = mag > step;
  return *ratio ? eit * 256 / *ratio : 0;
}

// Predicts the brightness that the longest low-light exposure would give, by scaling the present
// one from EIT e. AdjustTargetEIT compares the estimate with the transition point.
void CAEAFE::EstimateBrightnessForCS(u64 e) {
  sEITParams const& cur = eitParams[currentContext < kCSConfigCount ? currentContext : 0];
  sEITParams const& low = eitParams[kCSConfigLowLight];
  // k has 256 as 1.0. The first two quotients are whole-number divisions, so fractions of the
  // binning and gain ratios are dropped.
  u64 const k = Div(cur.binningFactor, low.binningFactor) * Div(low.maxHighAGC, cur.maxHighAGC) * Div(maxEIT * 256, e);
  // With the floating window the single metered value already describes the scene, so the tile
  // curve is skipped.
  if (meteringMode == 2 && floatingWindowEnabled) {
    csBrightnessEstimate = u32((u64(meteredBrightness) * k) >> 8);
    return;
  }
  u64 sum = 0;
  u32 const rows = numTilesY < 16 ? numTilesY : 16, cols = numTilesX < 16 ? numTilesX : 16;
  for (u32 r = 0; r < rows; ++r)
    for (u32 c = 0; c < cols; ++c) {
      u64 const v = ((u64(tileBrightness[r][c]) * k) >> 8) * centreWeightTable[r][c];
      u16 const y = u16(v >> 6);
      u32 f;
      if (y == 0) f = 256;
      else if (y >= 802) f = 1278;
      else {
        u32 i = 1;
        while (i < 13 && kCSKnotY[i] < y) ++i;
        u32 const x0 = kCSKnotY[i - 1], x1 = kCSKnotY[i];
        u32 const frac = x1 > x0 ? ((y - x0) * 256) / (x1 - x0) : 0;
        // Interpolates between knots in signed arithmetic. For y = 525 the knots are 493 and 622,
        // frac is 32 * 256 / 129 = 63 and f is 433 + 587 * 63 / 256 = 577.
        f = u32(i32(kCSKnotF[i - 1]) + ((i32(kCSKnotF[i]) - i32(kCSKnotF[i - 1])) * i32(frac)) / 256);
      }
      sum += (u64(f) * (v >> 6)) >> 8;
    }
  // Together with the shift by 6 above this divides by 16384, so the sum is a true mean when the
  // centre weights add up to that.
  csBrightnessEstimate = u32(sum >> 8);
}

// Loads the limits of one sensor context and recomputes the values that depend on them. An
// out-of-range context is logged and leaves the present one in force.
void CAEAFE::UpdateEITBoundaries(eContextSwitchConfiguration c) {
  if (u32(c) >= kCSConfigCount) {
    LUMO_ERR("%s: context configuration %u refused\n", name, unsigned(c));
    return;
  }
  sEITParams const& rec = eitParams[c];
  // Saved before the overwrite below, because the high-frame-rate contexts derive their gain limit
  // from the old height and gain.
  u32 const oldMaxHeight = maxVirtFrmHeight, oldMaxHigh = maxHighAGC;
  rangesDirty = true;
  virtFrmWidth = rec.virtFrmWidth;
  virtFrmHeight = rec.virtFrmHeight;
  maxVirtFrmHeight = rec.maxVirtFrmHeight;
  virtFrmOffsetX = rec.virtFrmOffsetX;
  virtFrmOffsetY = rec.virtFrmOffsetY;
  minEIT = rec.minEIT;
  maxAGC = rec.maxAGC;
  // The product of height and gain stays constant: halving the height from 3000 to 1500 lines
  // doubles the gain limit.
  if (c == kCSConfigHighFrameRate || c == kCSConfigLowLightHighFrameRate)
    maxHighAGC = u32(Div(u64(oldMaxHeight) * oldMaxHigh, maxVirtFrmHeight));  // keeps the longest EIT
  else
    maxHighAGC = rec.maxHighAGC;
  maxFrameArea = u64(maxVirtFrmHeight) * virtFrmWidth;
  maxEITOfOneFrame = minEIT + u64(virtFrmHeight) * virtFrmWidth;
  maxIntegrationEIT = minEIT + u64(maxVirtFrmHeight) * virtFrmWidth;
  // A record without a clock keeps the previous one. This has to come before the flicker limit and
  // the 30 fps line count, which both use the clock.
  if (rec.sensorClockHz) sensorClockHz = rec.sensorClockHz, sensorClockMHz = sensorClockHz / 1000000;
  binningFactor = lowLightBinningFactor = rec.binningFactor;
  // Highest flicker frequency whose period still covers 4 lines: 100 MHz and 4000 clocks per line
  // give 3125 Hz, a period of 16000 clocks.
  u32 const limit = u32(Div(u64(sensorClockHz) * 32768u + 2u * virtFrmWidth, 4u * u64(virtFrmWidth)));
  if (flickerFreq > limit) flickerFreq = limit;
  CheckFlickerFrequency();
  InitExposureModeRanges(&eitModeRanges);
  // Makes Process take a new decision on the next frame that is not held, even if the brightness
  // is within the band.
  paramsChanged = true;
  linesPer30fps = u32(Div(sensorClockHz, u64(virtFrmWidth) * 30)) + 1;
  currentContext = c;
}

// The two face-exposure targets: the first and eighth face metering word.
void CAEAFE::SetFaceTargets(u16 first, u16 eighth) {
  if (fdExposureState == nullptr) return;
  fdExposureState->params.p[0] = first;
  fdExposureState->params.p[7] = eighth;
}

// Decides on binning or a context switch and returns the target EIT on the scale of the resulting
// configuration. contextSwitchRequest ends as 0 or 1 when a switch was made, otherwise -1.
u64 CAEAFE::AdjustTargetEIT(u64 T, bool noContextSwitch) {
  contextSwitchRequest = -1;
  if (contextSwitchMode == kCSModeNone) {
    // At the limit the low-light binning takes over. A factor of 64 gathers four times the light
    // of 256, so a quarter of the EIT gives the same brightness.
    if (maxEIT <= T && binningFactor != lowLightBinningFactor) {
      binningFactor = lowLightBinningFactor;
      return lowLightBinningFactor == 64 ? T / 4 : lowLightBinningFactor == 128 ? T / 2 : T;
    }
    // Leaving binning needs more margin than entering: with factor 64 only a target below a fifth
    // of maxEIT goes back, while the switch itself lands at a quarter or more. That gap prevents
    // toggling.
    if (Div(maxEIT, Div(256, lowLightBinningFactor) + 1) > T && binningFactor != 256) {
      binningFactor = 256;
      if (lowLightBinningFactor == 64) T *= 4;
      else if (lowLightBinningFactor == 128) T *= 2;
    }
    return T;
  }
  // Contexts numbered above kCSConfigLowLight do not take part in switching.
  if (holdExposure || noContextSwitch || currentContext > kCSConfigLowLight) return T;

  sEITParams const& c0 = eitParams[kCSConfigNormal];
  sEITParams const& c1 = eitParams[kCSConfigLowLight];
  u64 const binRatio = Div(c0.binningFactor, c1.binningFactor);
  // K is how much further the low-light context reaches, from its gain limit and its binning
  // combined.
  u64 const K = Div(c1.maxHighAGC, c0.maxHighAGC) * binRatio;
  u32 const P = contextSwitchTransitionPoint;
  bool const hasPoint = P != 0xFFFFFFFFu;
  // Phase 2 is the settling time after an automatic switch. It ends once the exposure is stable or
  // the gain is at its cap, and only then do the normal convergence speeds return;
  // contextSwitchActive also clears after five frames.
  auto settle = [&](u32 endPhase) {
    if (contextSwitchPhase != 2) return;
    if (++contextSwitchSettleCount >= 5) contextSwitchActive = 0;
    if (isStable || gainAtCap) {
      contextSwitchActive = 0;
      gainConvSpeed[0] = savedGainConvSpeed[0], gainConvSpeed[1] = savedGainConvSpeed[1];
      contextSwitchPhase = endPhase;
    }
  };

  if (currentContext == kCSConfigLowLight) {
    EstimateBrightnessForCS(currentEIT);
    settle(1);
    bool leave;
    if (hasPoint) {
      // Stays in low light up to 1.5 * P + P * K, while entry below needs P * K or less. With P =
      // 10 and K = 4 that is 55 against 40, which keeps the contexts from alternating.
      if (u64(csBrightnessEstimate) <= u64(P) + P / 2 + u64(P) * K) {
        leave = false;
        gainConvSpeed[0] = gainConvSpeed[1] = 40;
        inputTargetBrightness = 100;
        SetFaceTargets(100, 100);
      } else {
        gainConvSpeed[0] = savedGainConvSpeed[0], gainConvSpeed[1] = savedGainConvSpeed[1];
        // Waits for a scene without large tile changes, unless a flicker change or stored flash
        // settings disturb the exposure anyway.
        leave = maxTileChange < 31 || flickerChanged || flashOffParamsStored;
      }
    } else {
      // Without a transition point the EIT alone decides: with K = 4 the target must fall below a
      // fifth of maxEIT.
      leave = Div(maxEIT, K + 1) > T;
    }
    if (contextSwitchMode == kCSModeForce0 || (contextSwitchMode == kCSModeAuto && leave)) {
      UpdateEITBoundaries(kCSConfigNormal);
      gainConvSpeed[0] = savedGainConvSpeed[0], gainConvSpeed[1] = savedGainConvSpeed[1];
      SetFaceTargets(savedFaceTargets[0], savedFaceTargets[1]);
      inputTargetBrightness = savedTargetBrightness;
      contextSwitchRequest = 0;
      // Replaces the target by the present exposure converted to the new binning, so the switch
      // itself does not change the brightness.
      T = currentEIT * binRatio;
      // The converted EIT may exceed the normal limit, so the limit is raised for it: 1.5 times
      // maxEIT gives a factor of 384, capped at K times the nominal one.
      if (maxEIT < T) {
        u64 const f = Div(T * 256, maxEIT), cap = u64(nominalMaxEITFactor) * K;
        maxEITFactor = u32(f < cap ? f : cap);
      } else {
        maxEITFactor = nominalMaxEITFactor;
      }
    } else {
      maxEITFactor = nominalMaxEITFactor;
    }
  } else {
    EstimateBrightnessForCS(maxEIT);
    settle(0);
    // Without a transition point P is 0xFFFFFFFF, so for K of at least 1 the brightness test
    // passes and the other conditions decide.
    bool const enter = maxEIT <= T && gainAtCap && u64(csBrightnessEstimate) <= u64(P) * K && maxTileChange < 31;
    if (contextSwitchMode == kCSModeForce1 || (contextSwitchMode == kCSModeAuto && enter)) {
      UpdateEITBoundaries(kCSConfigLowLight);
      gainConvSpeed[0] = gainConvSpeed[1] = 40;
      SetFaceTargets(100, 100);
      inputTargetBrightness = 100;
      T = Div(currentEIT, binRatio);
      contextSwitchRequest = 1;
      maxEITFactor = nominalMaxEITFactor;
    } else {
      // Brings the raised limit back gradually, closing 96/255 of the gap per call: from 512
      // towards 256 the first step gives 415.
      maxEITFactor = u32((u64(nominalMaxEITFactor) * 96 + u64(maxEITFactor) * 159) / 255);
    }
  }
  // Only automatic switches start a settling phase. gainAtCap is cleared because it described the
  // old context and would end the phase at once.
  if (contextSwitchRequest != -1 && contextSwitchMode == kCSModeAuto) {
    gainAtCap = false;
    contextSwitchSettleCount = 0;
    contextSwitchActive = 1;
    contextSwitchPhase = 2;
    paramsChanged = true;
  }
  return T;
}

void CAEAFE::GetStability(bool* stable, bool* brighter, bool* darker) const {
  if (stable) *stable = isStable;
  if (brighter) *brighter = brighterThanTarget;
  if (darker) *darker = darkerThanTarget;
}

// A new HDR ratio forces a new decision; a new EV-minus ratio is picked up by the next
// EVMinuAdjustment. Other modes are ignored.
void CAEAFE::SetExposureRatio(HDRexposureAdjustmentMode mode, u16 value) {
  if (mode == kHDRAdjustEVMinus) evMinusMaxRatio = value;
  else if (mode == kHDRAdjustRatio) hdrExposureRatio = value, paramsChanged = true;
}

// Splits an EIT into integration time and gains, either computed or from an exposure-gain table. A
// source in table entry 4 takes precedence over the selected type.
void CAEAFE::SplitCandidate(u64 eit, EITUpdateParams* out) {
  u8 const src4 = expGainTables[4].tableSource;
  if (src4 == 0 && selectedTableType == kCAETableNone) {
    SetParamsToMeetTargetEIT(eit, out, 0);
    return;
  }
  eCAETableType const type = src4 == 0 ? eCAETableType(selectedTableType) : eCAETableType(4);
  // An unknown type falls back to the computed split, so out is still filled.
  if (u32(type) >= kCAETableTypeCount) {
    LUMO_ERR("%s: exposure-gain table type %u refused\n", name, unsigned(type));
    SetParamsToMeetTargetEIT(eit, out, 0);
    return;
  }
  SetParamsToMeetTargetEIT(eit, type, out, false, false, 0, 0, 0.0f, -1);
  // Process may clear bit 0x02 of this mask later, when the integration time has not changed.
  out->updateMask = 0x5e;
  lastSplitExposure = out->exposure;
  lastSplitAnalogGain = out->analogGain;
  lastSplitDigitalGain = out->digitalGain;
}

// Counts frames in which AE waits for its last settings to appear in the metadata, and stops
// waiting at kNoUpdateLimit.
void CAEAFE::ReportMissingUpdate(sMetaData const* meta) {
  u16 const metaCounter = AEMetaAECounter(meta);
  if (echoLost && metaCounter != echoLostCounter) echoLost = false;  // the echo is back
  bool const waiting = currentParams.updateMask == 0 && AEMetaAEActive(meta) && !holdExposure &&
                       metaCounter < aeUpdateCounter;
  if (!waiting) {
    noUpdateFrames = 0;
    return;
  }
  // Saturates instead of wrapping, since a return to 0 would restart the wait.
  if (noUpdateFrames < 0xFFFF) ++noUpdateFrames;
  if (noUpdateFrames < kNoUpdateLimit) return;
  CLogger::Print("%s: No AE Update! curCounter %d, counter in meta %d\n", name, int(aeUpdateCounter), int(metaCounter));
  if (echoLost) return;
  // The frames never showed the last settings: take them as applied and go
  // on deciding, instead of holding back every update from now on.
  CLogger::Print("%s: update %d never echoed after %d frames: carrying on from the last settings (EIT %llu)\n", name,
                 int(aeUpdateCounter), int(noUpdateFrames), (unsigned long long)(pendingValid ? pendingParams.eit : currentEIT));
  if (pendingValid) {
    u16 const mask = currentParams.updateMask;
    currentParams = pendingParams;
    // The pending settings are adopted without their mask, so they are not sent out a second time
    // from here.
    currentParams.updateMask = mask;
    currentEIT = pendingParams.eit;
  }
  // From now on PendingInEffect returns false and the latency gate in Process stays open, until
  // the frame counter moves away from the value noted here.
  echoLost = true;
  echoLostCounter = metaCounter;
  noUpdateFrames = 0;
}

// Must run once per frame in order: context, SIFR and flicker settings come before the brightness
// estimate and the limits that use them. Without metadata the previous state is left as it is.
void CAEAFE::Process(u32 requestedFlickerFreq, sMetaData const* meta, void const* motion, u32 count, bool hold,
                     bool noContextSwitch) {
  if (meta == nullptr) {
    LUMO_ERR("%s: Process without frame metadata\n", name);
    return;
  }
  sAECoreFrameMeta const* fm = AECoreFrameMeta(meta);
  u32 const frameCounter = AEMetaFrameNumber(meta);
  u16 const metaCounter = AEMetaAECounter(meta);
  u8 const channel = AEMetaChannel(meta);
  bool const metaSifr = meta->sifrOn != 0;

  // 1-2. First frame; centre weights follow the crop.
  if (frameCounter == 0) firstFrame = true;
  if (memcmp(lastCrop, fm->crop, sizeof lastCrop) != 0) {
    u32 crop[4];
    memcpy(crop, fm->crop, sizeof crop);
    // Crop sizes are in thousandths of the image: 500 of 1080 lines gives 540.
    u32 const cropH = u16(u64(crop[3]) * AEMetaImageHeight(meta) / 1000);
    u32 const cropW = u16(u64(crop[2]) * AEMetaImageWidth(meta) / 1000);
    // The statistics window and its input scale (16.16) and decimation.
    u8 const* st = reinterpret_cast<u8 const*>(meteringStats);
    u16 winH = 0, winW = 0;
    u32 scaleY = 0, scaleX = 0;
    u8 shiftY = 0, shiftX = 0;
    if (st != nullptr) {
      memcpy(&winH, st + kFEStatTileRegionH, 2), memcpy(&winW, st + kFEStatTileRegionW, 2);
      memcpy(&scaleY, st + kFEStatScaleY, 4), memcpy(&scaleX, st + kFEStatScaleX, 4);
      // The mask keeps the shift below 32, as a shift of a 32-bit value requires.
      shiftY = st[kFEStatDecimationY] & 31, shiftX = st[kFEStatDecimationX] & 31;
    }
    // Converts the crop to statistics units: 540 lines at a scale of 0.5 (0x8000) and a decimation
    // shift of 1 give 135.
    u16 const regionH = u16((u64(cropH) * (scaleY >> shiftY)) >> 16);
    u16 const regionW = u16((u64(cropW) * (scaleX >> shiftX)) >> 16);
    if (st != nullptr) AdjustTileWeightingMatrix(winH, winW, regionH, regionW);
    memcpy(lastCrop, fm->crop, sizeof lastCrop);
  }

  // 3-6. Mode of this frame.
  bool const oneFrame = oneFrameAEEnable && !flashOffParamsStored;
  // These counts serve twice: as the root that spreads a change over several frames, and as the
  // latency allowed before the next update.
  if (channel == 1 || (channel == 2 && (AEMetaFrameTypeByte(meta) & 0x0E)) || !metaSifr)
    slowConvergenceFrames = 3, fastConvergenceFrames = 2;
  else if (AEMetaSifrVariant(meta) == 0)
    slowConvergenceFrames = 3, fastConvergenceFrames = 2;
  else
    slowConvergenceFrames = 2, fastConvergenceFrames = 1;
  motionData = motion;
  motionCount = count;
  flickerChanged = false;
  metaData = meta;
  // AdjustTargetEIT and ReportMissingUpdate read this member, so it has to be set before either
  // runs.
  holdExposure = hold;
  faceExposureFactor = (AEMetaAEActive(meta) && fm->captureFlag && (channel == 1 || channel == 2)) ? 1.5f : fdaeWeightMultiplier;

  // 7. Sensor context of the frame.
  bool contextChanged = false;
  // The frame reports another context than the one in force, so the limits follow the frame. The
  // candidates then stay at the present EIT, as the measurement belongs to a different
  // configuration.
  if (AEMetaContext(meta) != currentContext) {
    UpdateEITBoundaries(eContextSwitchConfiguration(AEMetaContext(meta)));
    contextChanged = true;
  }

  // 8-9. SIFR.
  float const wantedRatio = metaSifr ? 0.25f : 0.0f;
  // 16.086 ms expressed in lines: 100 MHz and 4000 clocks per line give 402.
  sifrLines = metaSifr ? u32(Div(AESatU64(double(sensorClockHz) * 0.016086), virtFrmWidth)) : 0;
  if (sifrRatio != wantedRatio) {
    sifrRatio = wantedRatio;
    Configure();
    rangesDirty = true;
  }
  if (metaSifr && rangesDirty) {
    UpdateSifrTurnoffEIT();  // also clears rangesDirty
  }

  // 10. Flicker frequency, at most the one whose period spans 4 lines.
  u32 const limit = u32(Div(u64(sensorClockHz) * 32768u + 2u * virtFrmWidth, 4u * u64(virtFrmWidth)));
  u32 const flicker = requestedFlickerFreq < limit ? requestedFlickerFreq : limit;
  if (flicker != flickerFreq) {
    flickerFreq = flicker;
    CheckFlickerFrequency();
    InitExposureModeRanges(&eitModeRanges);
    flickerChanged = true;
  }

  // 11-12. Brightness of this frame.
  u16 const binning = UnalignedLoad<u16>(&fm->binningFactor);
  binningFactor = binning != 0 ? binning : 256;  // a frame without the word counts as unbinned
  EstimateCurrentBrightness();
  if (curSceneBrightnessEstimate < 1) curSceneBrightnessEstimate = 1;

  // 13. Target brightness.
  u32 target = inputTargetBrightness;
  if (luxTargetEnable && luxTargetCount > 0 && luxTargetCount <= 8) {
    u16 const lux = u16(sceneLux);
    u32 scale;
    u32 const last = luxTargetCount - 1;
    if (lux <= luxTargetKnots[0]) scale = luxTargetScale[0];
    else if (lux >= luxTargetKnots[last]) scale = luxTargetScale[last];
    else {
      u32 i = 1;
      while (i < last && luxTargetKnots[i] < lux) ++i;
      u32 const x0 = luxTargetKnots[i - 1], x1 = luxTargetKnots[i];
      u32 const frac = x1 > x0 ? ((lux - x0) * 256) / (x1 - x0) : 0;
      // Signed arithmetic, because the scale may fall with rising lux: halfway from 256 to 192
      // gives 224.
      scale = u32(i32(luxTargetScale[i - 1]) + ((i32(luxTargetScale[i]) - i32(luxTargetScale[i - 1])) * i32(frac)) / 256);
    }
    target = (scale * target) >> 8;
  }
  u32 bias;
  // While exposure is held, the target uses the bias captured earlier, so a change of exposureBias
  // does not move it.
  if (!hold) {
    if (exposureBiasRatio != 256) exposureBiasRatio = 256, exposureBiasReference = exposureBias;
    bias = exposureBias;
  } else {
    bias = exposureBiasReference;
  }
  targetSceneBrightness = (bias * target) >> 8;
  // The target is a divisor in the stability test further down.
  if (targetSceneBrightness < 1) targetSceneBrightness = 1;

  // 14-16. Base and candidates.
  bool const pendingNow = PendingInEffect(meta);
  // base is the EIT already on its way if settings are pending. The full change is measured from
  // currentEIT (r), the partial steps from base (q).
  u64 const base = pendingNow ? pendingParams.eit : currentEIT;
  u64 candT = currentEIT, candS = currentEIT, candF = currentEIT;
  if (!contextChanged) {
    u32 const gain = CalculateTargetGain(curSceneBrightnessEstimate, targetSceneBrightness, gainConvSpeed[0],
                                         gainConvSpeed[1], contextSwitchPhase != 2);
    u64 const T = AdjustTargetEIT((currentEIT * gain) >> 8, noContextSwitch);
    double const r = currentEIT ? double(T) / double(currentEIT) : 0.0;
    double const q = base ? double(T) / double(base) : 0.0;
    auto perFrame = [r](u32 frames) {
      // The n-th root spreads the change evenly: a factor of 8 over three frames is 2 per frame.
      double s = frames ? pow(r, 1.0 / frames) : r;
      // Close to 1 the root would make tiny steps, so up to 1 % is taken directly: 1.02 over three
      // frames gives 1.01 instead of 1.0066.
      if (s >= 1.0 && s <= 1.01) s = fmin(r, 1.01);
      else if (s >= 0.99 && s < 1.0) s = fmax(r, 0.99);
      return s;
    };
    double const s1 = perFrame(slowConvergenceFrames), s2 = perFrame(fastConvergenceFrames);
    // Here the pending settings already go past the target while the present ones fall short of
    // it, or the reverse. The slow and fast candidates wait at base instead of swinging back.
    if ((q < 0.997 && r > 1.003) || (q > 1.003 && r < 0.997)) {
      candS = candF = base;
      candT = metaCounter != 0 ? T : base;
    } else {
      candT = T;
      auto pick = [&](double s) {
        // A partial step is taken only if the target lies beyond it; otherwise the candidate goes
        // straight to T. With base 1000, T 8000 and a step of 2 it is 2000.
        return ((s > 1.003 && q > s) || (s < 0.997 && q < s)) ? AESatU64(s * double(base)) : T;
      };
      candS = pick(s1);
      candF = pick(s2);
    }
  }

  // 17-18. Limits.
  u64 const hi = (maxEIT * maxEITFactor) >> 8;
  auto limitEIT = [&](u64& e) {
    if (e > hi) e = hi;
    else if (e < minEIT) e = minEIT;
    // The window is given in 1/256 stops around evWindowBaseEIT, so 256 allows one doubling. It is
    // applied after the sensor limits.
    if (aeMode == 1) {
      u64 const top = AESatU64(pow(2.0, evWindowHigh / 256.0) * double(evWindowBaseEIT));
      u64 const bottom = AESatU64(pow(2.0, evWindowLow / 256.0) * double(evWindowBaseEIT));
      if (e > top) e = top;
      if (e < bottom) e = bottom;
    }
    // Limits the change against currentEIT, also in 1/256 stops: 128 allows a factor of about
    // 1.41. Values from 4096, or 16 stops, switch the limit off.
    if (maxEVStepPerFrame < 4096) {
      double const f = pow(2.0, maxEVStepPerFrame / 256.0);
      u64 const top = AESatU64(double(currentEIT) * f), bottom = AESatU64(double(currentEIT) / f);
      if (e > top) e = top;
      if (e < bottom) e = bottom;
    }
  };
  limitEIT(candT), limitEIT(candS), limitEIT(candF);

  // 19-20. Reference settings and the stability band.
  EITUpdateParams const ref = pendingNow ? pendingParams : currentParams;
  // Hysteresis: once stable, the band may widen. With stableRangeGoIn 8 and stableRangeGoOut 24 it
  // is 12 while stable and 8 before.
  u32 const range = isStable ? (stableRangeGoOut / 2 > stableRangeGoIn ? stableRangeGoOut / 2 : stableRangeGoIn)
                             : stableRangeGoIn;
  u64 const tgt = targetSceneBrightness;
  // Ratio and bounds have 256 as 1.0. With target 100 and range 8 the band is 235 to 276, so 107
  // (273) is settled and 109 (279) is not.
  u64 const ratio = u64(curSceneBrightnessEstimate) * 256 / tgt;
  u64 const upper = (tgt + range) * 256 / tgt;
  u64 const lower = range >= tgt ? 0 : (tgt - range) * 256 / tgt;
  bool const settled = ratio <= upper && ratio >= lower && !firstFrame;

  // A held frame ends here whatever else is pending. paramsChanged and firstFrame are not cleared,
  // so their request is honoured on the first frame without hold.
  if ((!flickerChanged && !paramsChanged && settled && !evMinusConverging) || hold) {
    // 21. Nothing to change.
    currentParams.updateMask = 0;
    isStable = true;
    brighterThanTarget = darkerThanTarget = false;
  } else {
    // 22. EV-minus of each candidate.
    bool const fast = frameCounter >= 1 && frameCounter <= 14;
    // Each candidate starts from the same ratio and works on its own copy; only the ratio of the
    // candidate sent out is stored.
    u32 rT = evMinusRatio, rS = evMinusRatio, rF = evMinusRatio;
    u64 const eT = EVMinuAdjustment(candT, &rT, fast);
    u64 const eS = EVMinuAdjustment(candS, &rS, fast);
    u64 const eF = EVMinuAdjustment(candF, &rF, fast);

    // 23-24. Split; in one-frame mode a gain or integration change may go by
    // the fast or slow candidate.
    EITUpdateParams split = currentParams;
    SplitCandidate(eT, &split);
    u32 chosenRatio = rT;
    bool const computed = expGainTables[4].tableSource == 0 && selectedTableType == kCAETableNone;
    auto sameExposure = [&](EITUpdateParams const& a) {
      return SameTime(a.exposure, ref.exposure, virtFrmWidth) && a.sifrOn == ref.sifrOn &&
             (!a.sifrOn || SameTime(a.sifrExposure, ref.sifrExposure, virtFrmWidth));
    };
    if (oneFrame && !firstFrame) {
      // A gain change takes effect over fastConvergenceFrames, so the full step would be repeated
      // before its result is seen. The fast candidate takes a part of it.
      if (fastConvergenceFrames > 1 &&
          (!SameGain(split.analogGain, ref.analogGain) || split.sifrOn != ref.sifrOn ||
           (split.sifrOn && ref.sifrOn && !SameGain(split.sifrAnalogGain, ref.sifrAnalogGain)))) {
        SplitCandidate(eF, &split);
        chosenRatio = rF;
      }
      // Tested last and on the split as it now stands, so a change of integration time overrides
      // the fast choice with the slow one.
      if (fastConvergenceFrames < slowConvergenceFrames && !sameExposure(split)) {
        SplitCandidate(eS, &split);
        chosenRatio = rS;
      }
    }
    // 25. Mask of the table-driven splits; on two platforms a frame-length
    // change of the first two channels also goes out with the integration time.
    if (!computed && !paramsChanged && sameExposure(split)) {
      u32 const platform = CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0;
      bool const keepFull = expGainTables[4].tableSource != 0 && (platform == 194 || platform == 195) && channel < 2 &&
                            split.vFrameSize != ref.vFrameSize;
      // Without bit 0x02 the latency gate below also uses the shorter frame count.
      if (!keepFull) split.updateMask = 0x5c;
    }

    // 26. Latency gate: a change of integration time takes longer to show.
    bool issue;
    if (echoLost) issue = true;
    else if (oneFrame)
      issue = i32(aeUpdateCounter) < i32(metaCounter) + ((split.updateMask & 0x02) ? slowConvergenceFrames : fastConvergenceFrames);
    else
      issue = metaCounter >= aeUpdateCounter;
    if (issue) {
      u64 const before = currentEIT;
      currentParams = split;
      if (currentParams.updateMask != 0) {
        // EIT is recomputed from the settings the split reached, since rounding and table steps
        // can miss the requested value. The factors have 256 as 1.0: analogue gain 512, exposure
        // 10000 and the others at 256 give 20000.
        currentEIT = ((((u64(currentParams.analogGain) * currentParams.exposure) >> 8) * currentParams.digitalGain >> 8) * evMinusRatio) >> 8;
        evMinusRatio = chosenRatio;
        previousEIT = before;
      }
    } else {
      // Nothing goes out this time; the next frame starts from the EIT that is already in effect
      // or on its way.
      currentParams.updateMask = 0;
      currentEIT = base;
    }
    currentParams.eit = currentEIT;

    // 27. Flags.
    paramsChanged = false;
    firstFrame = false;
    isStable = settled && !flickerChanged;
    brighterThanTarget = darkerThanTarget = false;
    if (!isStable) {
      // The flags are raised only if the chosen EIT is not already moving in the direction that
      // would correct the error.
      u64 const frameEIT = AEMetaFrameEIT(meta);
      if (currentEIT <= frameEIT && curSceneBrightnessEstimate < targetSceneBrightness) darkerThanTarget = true;
      else if (currentEIT >= frameEIT && curSceneBrightnessEstimate > targetSceneBrightness) brighterThanTarget = true;
    }
  }

  // 28. Settings that never show up in the frames.
  ReportMissingUpdate(meta);

  // 29. Global motion of the thumbnail for the face metering.
  if (fdExposureState != nullptr && motion != nullptr) {
    // motionValues hold the results multiplied by 256. They keep their last value when no valid
    // motion is found.
    float v1 = 0, v2 = 0;
    bool valid = false;
    computeMotionParameters(static_cast<u16 const*>(motion), count, fdExposureState, &v1, &v2, &valid);
    if (valid) motionValues[0] = AESatI32(v1 * 256.0 + 0.5), motionValues[1] = AESatI32(v2 * 256.0 + 0.5);
  }
}

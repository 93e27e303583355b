// Plain and RGB-IR brackets: the exposures of a burst of up to 12 frames
// decided together around a base EIT, written one record per frame (and per
// camera) into the bracketing area of the extended AE result; the lens-move
// frame lengths; and the tightened limits a bracket runs under.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEBracketingRecord.h"
#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "filters/AE/CAENorrow.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"

using namespace aebkt;

namespace aebkt {

// Without an environment the id is 0, which matches none of the platform tests in the bracket
// kinds.
u32 PlatformId() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }

// Gains and ratio are 8.8 fixed point with 256 as 1x, and each stage truncates. Exposure 1000 with
// analog gain 512, digital gain 256 and ratio 128 goes 2000, 2000, 1000.
u64 Eit4(u32 exposure, u32 analogGain, u32 digitalGain, u32 ratio) {
  u64 e = (u64)exposure * analogGain >> 8;
  e = e * digitalGain >> 8;
  return e * ratio >> 8;
}

// The negated comparison sends NaN as well as zero and negatives to 0, and the upper test
// saturates before a cast that would be undefined.
u64 SatU64(double v) { return !(v > 0.0) ? 0 : (v >= 18446744073709551615.0 ? ~0ull : (u64)v); }
u32 SatU32(double v) { return !(v > 0.0) ? 0 : (v >= 4294967295.0 ? 0xFFFFFFFFu : (u32)v); }

// Base over eit with 256 as equal, so a brighter frame gets a smaller ratio: base 1000 and eit
// 2000 give 128. A zero eit gives 0 instead of a division.
u32 RatioOf(u64 base, u64 eit) { return eit == 0 ? 0 : SatU32((double)base * 256.0 / (double)eit); }

// Signed exposure distance in 1/256 stop: twice the base gives 256, half gives -256. A zero on
// either side reads as no offset, because the logarithm would not be finite.
s16 LogOffset(u64 eit, u64 base) {
  if (eit == 0 || base == 0) return 0;
  return (s16)(log2((double)eit / (double)base) * 256.0);
}

u32 CeilDiv(u64 a, u64 b) { return b == 0 ? 0 : (u32)((a + b - 1) / b); }

}  // namespace aebkt

namespace {

char const kTableError[] = "%s: bracket frame %u beyond the %u-frame tables\n";

// The batch the request tables can hold: frames [start, stop).
u32 BatchStop(u8 start, u8 end) {
  // The stop never falls below start, so stop - start cannot wrap and an inverted range such as 4
  // to 2 becomes an empty batch.
  u32 stop = end < kAEBktMaxFrames ? (u32)end : (u32)kAEBktMaxFrames;
  return stop > start ? stop : start;
}

}  // namespace

// The offset is in 1/256 stop, so 256 doubles the base and -256 halves it. The lower limit is
// applied last and therefore wins if the two limits ever cross.
u64 CAEAFE::BktClampedEVStep(s16 offset, u64 base) const {
  u64 eit = SatU64(exp2((double)offset / 256.0) * (double)base);
  u64 hi = maxEIT * maxEITFactor / 256;
  if (eit > hi) eit = hi;
  if (eit < minEIT) eit = minEIT;
  return eit;
}

// Undoes the evMinusRatio factor that BktFinish multiplies back in through Eit4. With a ratio of
// 128, an eit of 1000 asks the sensor for 2000, and the finished record reads 1000 again.
u64 CAEAFE::BktSensorEIT(u64 eit) const { return evMinusRatio == 0 ? 0 : eit * 256 / evMinusRatio; }

// The table is fetched just for its source value; the entries and count are dropped. BktSplitType5
// uses a nonzero source as the sign that the table should drive the split.
u8 CAEAFE::BktTableSource(u32 type) {
  sCAEExpGainEntry entries[16];
  u16 count = 0;
  u8 source = 0;
  ExposureGainTableGet(static_cast<eCAETableType>(type), &count, entries, &source);
  return source;
}

// Splits through table 5 when it has a source, otherwise through the overload that takes no table.
// Callers run BktFinish afterwards to derive eit, ratio and position flags.
void CAEAFE::BktSplitType5(u64 sensorEIT, u32 minFrameLength, EITUpdateParams* rec) {
  if (BktTableSource(5) != 0) {
    SetParamsToMeetTargetEIT(sensorEIT, static_cast<eCAETableType>(5), rec, false, false, minFrameLength, 0, 0.0f, -1);
  } else {
    SetParamsToMeetTargetEIT(sensorEIT, rec, minFrameLength);
    rec->updateMask = kAEBktMaskNormal;
  }
}

// The target must already have been through BktSensorEIT, since BktFinish applies evMinusRatio to
// the resulting split.
void CAEAFE::BktSplitTable(u64 sensorEIT, u32 type, bool noClamp, u32 minFrameLength, EITUpdateParams* rec) {
  SetParamsToMeetTargetEIT(sensorEIT, static_cast<eCAETableType>(type), rec, true, noClamp, minFrameLength, 0, 0.0f,
                           -1);
}

// Completes a record after its split. The eit is recomputed from the exposure and gains actually
// chosen, not from the requested target, so ratio and offset include rounding and limits.
void CAEAFE::BktFinish(EITUpdateParams* rec, u32 frameIndex, u32 frameCount, u64 base, bool ratioAtLeastOne,
                       bool keepSplit) {
  rec->updateMask = kAEBktMaskNormal;
  // Callers pass true for this camera's record and false for the other camera's, so the last-split
  // members keep describing the own camera when both are computed in one pass.
  if (keepSplit) {
    lastSplitExposure = rec->exposure;
    lastSplitAnalogGain = rec->analogGain;
    lastSplitDigitalGain = rec->digitalGain;
  }
  rec->eit = Eit4(rec->exposure, rec->analogGain, rec->digitalGain, evMinusRatio);
  u32 ratio = RatioOf(base, rec->eit);
  rec->eitRatio = ratioAtLeastOne && ratio < 1 ? 1 : ratio;
  rec->evOffset = LogOffset(rec->eit, base);
  rec->frameIndex = (u8)frameIndex;
  rec->isFirstFrame = frameIndex == 0;
  // With a frame count of 0 no frame is marked last.
  rec->isLastFrame = frameCount != 0 && frameIndex == frameCount - 1;
}

// Scales the base by wanted brightness over estimated brightness. While exposure is not held it
// also resets the stored bias ratio, so a call can change AE state.
u64 CAEAFE::BktRetargetedEIT(u64 base, bool useBiasRatio) {
  u32 target = inputTargetBrightness;
  if (luxTargetEnable) {
    // The knot count is forced into 1 to 8, which keeps the index n - 1 valid even for an empty
    // table.
    u32 n = luxTargetCount == 0 ? 1 : (luxTargetCount > 8 ? 8 : luxTargetCount);
    u32 lux = sceneLux;
    u32 scale;
    if (lux <= luxTargetKnots[0]) {
      scale = luxTargetScale[0];
    } else if (lux >= luxTargetKnots[n - 1]) {
      scale = luxTargetScale[n - 1];
    } else {
      // Finds the first knot at or above the scene lux and interpolates from its predecessor.
      // Knots 100 and 200 with scales 256 and 512 at lux 150 give a weight of 128 and a scale of
      // 384, or 1.5x. The end cases above guarantee that a lower knot exists.
      u32 i = 1;
      while (i < n - 1 && luxTargetKnots[i] < lux) i++;
      u32 k0 = luxTargetKnots[i - 1], k1 = luxTargetKnots[i];
      u32 w = k1 > k0 ? (lux - k0) * 256 / (k1 - k0) : 0;
      // Signed values let the scale fall as well as rise between two knots.
      s32 s0 = luxTargetScale[i - 1], s1 = luxTargetScale[i];
      scale = (u32)(s0 + (((s1 - s0) * (s32)w) >> 8));
    }
    target = scale * target >> 8;
  }
  u32 bias, ratio;
  if (!holdExposure) {
    // The current bias becomes the reference at the moment the ratio returns to 256. The held
    // branch below reads that pair instead of the live bias.
    if (exposureBiasRatio != 256) {
      exposureBiasRatio = 256;
      exposureBiasReference = exposureBias;
    }
    bias = exposureBias;
    ratio = 256;
  } else {
    bias = exposureBiasReference;
    ratio = exposureBiasRatio;
  }
  if (!useBiasRatio) ratio = 256;
  // The product loses its low 8 bits and is kept at 256 or more. Bias 256 and target 100 give
  // 25600; at brightness 50 the quotient is 512, and with ratio 256 the result is twice the base.
  u64 numerator = ((u64)bias * target) & ~(u64)0xFF;
  if (numerator < 256) numerator = 256;
  // The floor of 5 prevents a division by zero and bounds the boost in a nearly black scene.
  u64 divisor = curSceneBrightnessEstimate > 5 ? curSceneBrightnessEstimate : 5;
  return (numerator / divisor) * base * ratio / 65536;
}

// A code-2 frame's split: on some platforms channel 0 may exceed the gain cap.
void CAEAFE::BktSplitRetargeted(u64 sensorEIT, u32 type, bool overridePlatform, u8 channel, u32 minFrameLength,
                                EITUpdateParams* rec) {
  if (overridePlatform && channel == 0) gainCapOverride = 0x7800;
  BktSplitTable(sensorEIT, type, true, minFrameLength, rec);
  // Cleared on both paths, so the raised cap covers this one split and does not carry over to
  // later frames.
  gainCapOverride = 0;
  // These marks are written after the split so that they replace whatever it left in the record.
  rec->sifrOn = 0;
  rec->sifrTurningOff = 0;
}

// A negative pending value leaves the choice to the exposure product. Zero or a positive value
// forces the state and leaves the blend and turning-off fields as they were.
void CAEAFE::BktSifrDecision(sMetaData const* meta, u32 product, EITUpdateParams* rec, bool* on) {
  s32 m = (s32)pendingParams.sifrOn;
  if (m < 0) {
    u32 v = AEMetaSifrVariant(meta);
    // The blend falls from 1 to 0 as the product nears t. With sifrTurnoffEIT 2850, t is 2560 and
    // full blend holds up to 1810; a product of 2048 gives (320 - 256) / 106, about 0.6. The
    // divisor 106 makes the ramp meet 1 at the lower bound. Variant 0 switches off above t, while
    // other variants stay on up to sifrTurnoffEIT, with blend 0 in between.
    u64 t = sifrTurnoffEIT * 256 / 285;
    if (product >= t)
      rec->sifrBlend = 0.0f;
    else if (product <= t * 128 / 181)
      rec->sifrBlend = 1.0f;
    else
      rec->sifrBlend = product == 0 ? 1.0f : (float)((double)(t * 256 / product) - 256.0) / 106.0f;
    *on = v == 0 ? product <= t : product < sifrTurnoffEIT;
    rec->sifrOn = *on ? 1 : 0;
    rec->sifrTurningOff = 0;
  } else {
    rec->sifrOn = (u32)m;
    *on = m != 0;
  }
}

// Fills a record from known settings without a split. Digital gain is fixed at 1x, and the
// last-split members are overwritten on each call, so with two cameras the one set up last is the
// one remembered.
void CAEAFE::BktSetUp(EITUpdateParams* rec, u32 integration, u32 frameLength, u16 analogGain, int frameIndex,
                      int frameCount, u64 base) {
  rec->exposure = integration;
  rec->vFrameSize = frameLength;
  rec->analogGain = analogGain;
  rec->digitalGain = 256;
  rec->eit = Eit4(integration, analogGain, 256, evMinusRatio);
  lastSplitExposure = integration;
  lastSplitAnalogGain = analogGain;
  lastSplitDigitalGain = 256;
  rec->frameIndex = (u8)frameIndex;
  rec->bracketCode = 0;
  rec->isFirstFrame = frameIndex == 0;
  rec->isLastFrame = frameIndex == frameCount - 1;
  rec->updateMask = kAEBktMaskNormal;
  u32 ratio = RatioOf(base, rec->eit);
  rec->eitRatio = ratio < 1 ? 1 : ratio;
  rec->evOffset = LogOffset(rec->eit, base);
}

void CAEAFE::SetUpBktEitUpdateParam(u32 integration, u32 frameLength, u16 analogGain, int frameIndex, int frameCount,
                                    u64 base) {
  BktSetUp(&currentParams, integration, frameLength, analogGain, frameIndex, frameCount, base);
}

// The manual rule: a frame whose integration time and gain are given.
// `longer` is the longer integration of the frame's cameras (kind 9), or 0.
void CAEAFE::BktManualFrame(sMetaData const* meta, EITUpdateParams* rec, u32 integration, u16 gain, u32 longer,
                            u32 frameIndex, u32 frameCount, u64 base, u32 minFrameLength) {
  // A zero line width yields zero lines instead of a division, leaving the minimum frame length to
  // decide.
  u32 w = virtFrmWidth;
  u32 lines = w == 0 ? 0 : (longer ? longer : integration) / w;
  // The short-exposure fields are cleared first, so a frame without SIFR does not inherit them
  // from the previous frame in the reused record.
  rec->sifrExposure = 0;
  rec->sifrAnalogGain = rec->sifrDigitalGain = 0;
  bool on = false;
  if (meta->sifrOn) BktSifrDecision(meta, integration * (u32)gain, rec, &on);
  if (on) {
    rec->sifrAnalogGain = gain;
    rec->sifrDigitalGain = 256;
    u64 cap = (u64)sifrLines * w;
    // The short exposure is a quarter of the long one, capped at sifrLines lines. With width 1000,
    // integration 40000 and 8 lines, the quarter is 10000 and the cap makes it 8000.
    rec->sifrExposure = (u32)((u64)(integration / 4) < cap ? integration / 4 : cap);
    // The frame must hold the long and the short exposure: 40 + 8 = 48 lines in that example. With
    // a longer paired exposure that one is used, plus one extra line.
    lines = longer ? sifrLines + (w ? longer / w : 0) + 1 : (w ? integration / w : 0) + sifrLines;
  }
  u32 frame = lines > minFrameLength ? lines : minFrameLength;
  if (frame > 0xFFFFFF) frame = 0xFFFFFF;
  BktSetUp(rec, integration, frame, gain, (int)frameIndex, (int)frameCount, base);
}

// Converts microseconds to sensor clocks: 10000 us at 48 MHz is 480000. A time of zero still gives
// minEIT.
u32 CAEAFE::BktIntegrationOf(u32 timeUs) const {
  u64 t = (u64)sensorClockHz * timeUs / 1000000;
  if (t < minEIT) t = minEIT;
  return (u32)t;
}

// Writes the bracket header, then lets GetMetaData fill the base part of the same result. The
// settling count is zeroed here, so AdjustBracketingVsizeForFocus has to run after this to have
// its count kept.
void CAEAFE::BktTail(sAEMetaDataExt* ext, u32 kind, u32 frames, u8 bracketFlag, sMetaData const* meta,
                     sCIspMetaDataSharedAE* hostAE, sCIspMetaDataSharedCTMStats* ctm) {
  BktPut<u8>(ext, kAEBktValid, 1);
  BktPut<u8>(ext, kAEBktByte66, 0);
  BktPut<u8>(ext, kAEBktByte992, 0);
  BktPut<u8>(ext, kAEBktKind, (u8)kind);
  BktPut<u8>(ext, kAEBktFrameCount, (u8)frames);
  BktPut<u8>(ext, kAEBktFocusSettlingCount, 0);
  BktPut<u8>(ext, kAEBktFlag, bracketFlag);
  GetMetaData(meta, reinterpret_cast<sAEMetaData*>(ext), hostAE, nullptr, ctm);
}

// Copies each successor's ratio into the frame before it, so the records must already be final.
// The last frame keeps its own nextEitRatio, and the j + 1 test keeps zero frames from wrapping.
void CAEAFE::BktNextRatios(sAEMetaDataExt* ext, u32 listOffset, u32 frames) {
  for (u32 j = 0; j + 1 < frames; j++) {
    EITUpdateParams a = BktFrameGet(ext, listOffset, j), b = BktFrameGet(ext, listOffset, j + 1);
    a.nextEitRatio = b.eitRatio;
    BktFramePut(ext, listOffset, j, a);
  }
}

// Frames are indexed by their place in the whole burst when reading the request, but stored from
// slot 0 of the result. currentParams serves as the working record and keeps the last computed
// frame on return. A null request, result or metadata returns before any state changes.
void CAEAFE::GetMetaDataBracketing(u64 base, u8 start, u8 end, sAEBracketingParams const* request,
                                   sAEMetaDataExt* ext, sCIspMetaDataSharedAE* hostAE,
                                   sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta,
                                   SensorConfigParams const* own, SensorConfigParams const* other) {
  if (request == nullptr || ext == nullptr || meta == nullptr) return;
  sAEFrameMeta const* fm = AEFrameMeta(meta);
  metaData = meta;  // the splits read this frame's SIFR marks, not a released frame's
  u32 kind = request->bracketKind;
  // The other camera's record starts as a copy of the current one, so fields that no branch below
  // sets carry the same values as at entry.
  EITUpdateParams second = currentParams;
  currentParams.bracketKind = (u8)kind;
  currentParams.addFocusBlanking = second.addFocusBlanking = 0;
  currentParams.requestWords[0] = currentParams.requestWords[1] = 0;
  second.requestWords[0] = second.requestWords[1] = 0;
  second.bracketKind = (u8)kind;

  u32 stop = BatchStop(start, end);
  // An oversized range is logged but not refused; the frames that fit are still produced.
  if (end > kAEBktMaxFrames) LUMO_ERR(kTableError, Name(), (u32)end - 1, (u32)kAEBktMaxFrames);
  u32 frames = stop - start;
  u32 count = request->frameCount;
  bool primary = fm->primaryCamera != 0;
  bool ch1 = AEMetaChannel(meta) == 1;
  u32 minFrame = AEMetaMinFrameLength(meta);
  s16 const* ownEV = primary ? request->frames.ev.evOffsets : request->frames.ev.evOffsetsSecond;
  s16 const* otherEV = primary ? request->frames.ev.evOffsetsSecond : request->frames.ev.evOffsets;
  // The other camera's base follows the ratio of the exposure scales: own 2.0, other 1.0 and base
  // 1000 give 500. The scale stays at 1 when a configuration is absent or the divisor would be
  // zero.
  float scale = 1.0f;
  if (own != nullptr && other != nullptr && own->baseExposureScale != 0.0f)
    scale = other->baseExposureScale / own->baseExposureScale;
  u64 otherBase = SatU64((double)base * scale);
  u32 platform = PlatformId();
  bool secondList = false;

  // Manual exposure takes precedence over the kind, which is then merely recorded in the result.
  if (request->manualExposure) {
    u32 const* times = primary ? request->frames.manual.timesUs : request->frames.manual.timesUsSecond;
    u16 const* gains = primary ? request->frames.manual.gains : request->frames.manual.gainsSecond;
    for (u32 i = start; i < stop; i++) {
      BktManualFrame(meta, &currentParams, BktIntegrationOf(times[i]), gains[i], 0, i, count, base, minFrame);
      BktFramePut(ext, kAEBktFrames, i - start, currentParams);
    }
  } else {
    switch (kind) {
      case 0:
      case 1:
        for (u32 i = start; i < stop; i++) {
          BktSplitType5(BktSensorEIT(BktClampedEVStep(ownEV[i], base)), minFrame, &currentParams);
          BktFinish(&currentParams, i, count, base, false, true);
          // The requested step replaces the measured offset after BktFinish, so evOffset can
          // differ from eit, which tells what the split really reached after clamping.
          currentParams.evOffset = ownEV[i];
          currentParams.bracketCode = (u8)ownEV[i];
          BktFramePut(ext, kAEBktFrames, i - start, currentParams);
        }
        break;
      case 2:
        if (frames == 0) break;
        // The frames of kind 2 share one split; the loop below changes just the code and the
        // position flags. An empty batch leaves before the split so that it does not disturb the
        // last-split members.
        BktSplitTable(BktSensorEIT(base), ch1 ? 3 : 1, false, minFrame, &currentParams);
        BktFinish(&currentParams, start, count, base, true, true);
        for (u32 i = start; i < stop; i++) {
          currentParams.bracketCode = (u8)ownEV[i];
          currentParams.frameIndex = (u8)i;
          currentParams.isFirstFrame = i == 0;
          currentParams.isLastFrame = count != 0 && i == count - 1;
          BktFramePut(ext, kAEBktFrames, i - start, currentParams);
        }
        break;
      case 3:
      case 8: {
        bool override = kind == 3 ? platform == 196 : (platform >= 194 && platform <= 196);
        secondList = kind == 8;
        for (u32 i = start; i < stop; i++) {
          // The per-frame value is a code here, not a step: 0 uses the base with table 1 or 3, 2
          // uses the retargeted base, and other values use the base with table 0 or 2.
          s16 c = ownEV[i];
          if (c == 0)
            BktSplitTable(BktSensorEIT(base), ch1 ? 3 : 1, false, minFrame, &currentParams);
          else if (c == 2)
            BktSplitRetargeted(BktSensorEIT(BktRetargetedEIT(base, true)), ch1 ? 2 : 0, override, AEMetaChannel(meta),
                               minFrame, &currentParams);
          else
            BktSplitTable(BktSensorEIT(base), ch1 ? 2 : 0, false, minFrame, &currentParams);
          BktFinish(&currentParams, i, count, base, true, true);
          currentParams.bracketCode = (u8)c;
          if (kind == 8) {
            s16 oc = otherEV[i];
            if (oc == 0) {
              // Table numbers are mirrored against the own camera's: where channel 1 uses 3 or 2
              // for itself, its partner gets 1 or 0.
              BktSplitTable(BktSensorEIT(otherBase), ch1 ? 1 : 3, false, minFrame, &second);
            } else if (oc == 2) {
              // The bias ratio is left out for the other camera, and the split goes through
              // directly without the gain cap override.
              BktSplitTable(BktSensorEIT(BktRetargetedEIT(otherBase, false)), ch1 ? 0 : 2, true, minFrame, &second);
              second.sifrOn = 0;
              second.sifrTurningOff = 0;
            } else {
              BktSplitTable(BktSensorEIT(otherBase), ch1 ? 0 : 2, false, minFrame, &second);
            }
            BktFinish(&second, i, count, base, true, false);
            second.bracketCode = (u8)oc;
            // Both cameras take the longer frame length, so frame i spans the same number of lines
            // in both records. The own record is stored after this step because it may have just
            // grown.
            u32 v = currentParams.vFrameSize > second.vFrameSize ? currentParams.vFrameSize : second.vFrameSize;
            if (v > 0xFFFFFF) v = 0xFFFFFF;
            currentParams.vFrameSize = second.vFrameSize = v;
            BktFramePut(ext, kAEBktFramesSecond, i - start, second);
          }
          BktFramePut(ext, kAEBktFrames, i - start, currentParams);
        }
        break;
      }
      // Nothing is computed for kind 4. The records already in the result stay, and the tag and
      // next-ratio passes below still run over them.
      case 4:
        break;
      case 5:
      case 6:
        secondList = true;
        for (u32 i = start; i < stop; i++) {
          BktSplitType5(BktSensorEIT(BktClampedEVStep(ownEV[i], base)), minFrame, &currentParams);
          BktFinish(&currentParams, i, count, base, true, true);
          currentParams.evOffset = ownEV[i];
          BktSplitType5(BktSensorEIT(BktClampedEVStep(otherEV[i], otherBase)), minFrame, &second);
          BktFinish(&second, i, count, base, true, false);
          // BktFinish compared this record with the own camera's base, so the ratio is redone
          // against the base the frame was derived from. The floor of 1 is applied again because
          // the value is replaced.
          u32 r = RatioOf(otherBase, second.eit);
          second.eitRatio = r < 1 ? 1 : r;
          second.evOffset = otherEV[i];
          second.bracketCode = currentParams.bracketCode;
          u32 v = currentParams.vFrameSize > second.vFrameSize ? currentParams.vFrameSize : second.vFrameSize;
          if (v > 0xFFFFFF) v = 0xFFFFFF;
          currentParams.vFrameSize = second.vFrameSize = v;
          BktFramePut(ext, kAEBktFrames, i - start, currentParams);
          BktFramePut(ext, kAEBktFramesSecond, i - start, second);
        }
        break;
      case 7: {
        secondList = true;
        if (frames == 0) break;
        BktSplitTable(BktSensorEIT(base), ch1 ? 3 : 1, false, minFrame, &currentParams);
        BktFinish(&currentParams, start, count, base, true, true);
        BktSplitTable(BktSensorEIT(otherBase), ch1 ? 1 : 3, false, minFrame, &second);
        BktFinish(&second, start, count, base, true, false);
        u32 v = currentParams.vFrameSize > second.vFrameSize ? currentParams.vFrameSize : second.vFrameSize;
        // Here the shared length is bounded by the sensor's maxVirtFrmHeight, unlike the 0xFFFFFF
        // limit of the other paired kinds.
        if (v > maxVirtFrmHeight) v = maxVirtFrmHeight;
        currentParams.vFrameSize = second.vFrameSize = v;
        for (u32 i = start; i < stop; i++) {
          EITUpdateParams* both[2] = {&currentParams, &second};
          for (EITUpdateParams* r : both) {
            r->frameIndex = (u8)i;
            r->isFirstFrame = i == 0;
            r->isLastFrame = count != 0 && i == count - 1;
          }
          BktFramePut(ext, kAEBktFrames, i - start, currentParams);
          BktFramePut(ext, kAEBktFramesSecond, i - start, second);
        }
        break;
      }
      case 9: {
        secondList = true;
        u32 const* times = primary ? request->frames.manual.timesUs : request->frames.manual.timesUsSecond;
        u16 const* gains = primary ? request->frames.manual.gains : request->frames.manual.gainsSecond;
        u32 const* otimes = primary ? request->frames.manual.timesUsSecond : request->frames.manual.timesUs;
        u16 const* ogains = primary ? request->frames.manual.gainsSecond : request->frames.manual.gains;
        for (u32 i = start; i < stop; i++) {
          u32 a = BktIntegrationOf(times[i]), b = BktIntegrationOf(otimes[i]);
          u32 longer = a > b ? a : b;
          // The other camera goes first because BktSetUp overwrites the last-split members on each
          // call; this order leaves them holding the own camera's values. Both calls receive the
          // longer integration, so each frame length has room for it.
          BktManualFrame(meta, &second, b, ogains[i], longer, i, count, base, minFrame);
          BktManualFrame(meta, &currentParams, a, gains[i], longer, i, count, base, minFrame);
          BktFramePut(ext, kAEBktFrames, i - start, currentParams);
          BktFramePut(ext, kAEBktFramesSecond, i - start, second);
        }
        break;
      }
      default:
        frames = stop - start;  // no frames computed, the result is still published
        // Makes the produced count zero, so the passes below touch no record, while frames keeps
        // the requested size for the header.
        stop = start;
        break;
    }
  }

  u32 produced = stop - start;
  for (u32 j = 0; j < produced; j++) {
    EITUpdateParams r = BktFrameGet(ext, kAEBktFrames, j);
    r.frameTag = 0;
    BktFramePut(ext, kAEBktFrames, j, r);
    if (secondList) {
      r = BktFrameGet(ext, kAEBktFramesSecond, j);
      r.frameTag = 0;
      BktFramePut(ext, kAEBktFramesSecond, j, r);
    }
  }
  currentParams.frameTag = 0;
  // Runs once the whole batch is stored, since each frame needs the ratio of the one after it.
  BktNextRatios(ext, kAEBktFrames, produced);
  if (secondList) BktNextRatios(ext, kAEBktFramesSecond, produced);
  BktTail(ext, kind, frames, request->bracketFlag, meta, hostAE, ctm);
}

// Builds a fixed infrared record that does not depend on the scene. With both gains at 1x the eit
// is the exposure times evMinusRatio, and ratio 256 with offset 0 marks it as neutral. The caller
// then replaces the frame length of 1.
void CAEAFE::BktIRFrame(EITUpdateParams* rec) const {
  rec->updateMask = kAEBktMaskIR;
  rec->exposure = kAEBktIRExposure;
  rec->vFrameSize = 1;
  rec->analogGain = rec->digitalGain = 256;
  rec->eit = (u64)kAEBktIRExposure * evMinusRatio / 256;
  rec->eitRatio = 256;
  rec->evOffset = 0;
  rec->sifrOn = 0;
  rec->sifrTurningOff = 0;
  rec->sifrExposure = 0;
  rec->sifrAnalogGain = rec->sifrDigitalGain = 0;
  rec->sifrLines = 0;
  rec->sifrBlend = 0.0f;
}

// Three parallel arrays of 32-bit words share the index j, hence the 4-byte stride. An index past
// the frame tables is ignored.
void CAEAFE::BktIRListAdd(sAEMetaDataExt* ext, u32 j, u32 info) {
  if (j >= kAEBktMaxFrames) return;
  BktPut<u32>(ext, kAEBktIRFrameInfo + 4 * j, info);
  BktPut<u32>(ext, kAEBktIRFrameZero + 4 * j, 0);
  BktPut<u32>(ext, kAEBktIRFrameMarker + 4 * j, 0xFFFFFFFFu);
}

// The first list holds the colour frames and the second an infrared companion for each. Kinds 5
// and 6 split per frame from the EV offsets, kind 7 repeats one split at the base, and other kinds
// are logged and produce no frames, though the header is still written.
void CAEAFE::GetMetaDataRGBIRBracketing(u64 base, u8 start, u8 end, sAEBracketingParams const* request,
                                        sAEMetaDataExt* ext, sCIspMetaDataSharedAE* hostAE,
                                        sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta) {
  if (request == nullptr || ext == nullptr || meta == nullptr) return;
  metaData = meta;  // the splits read this frame's SIFR marks, not a released frame's
  // Copied before the colour frames alter currentParams, so fields that BktIRFrame leaves alone
  // come from the state at entry.
  EITUpdateParams ir = currentParams;
  u32 kind = request->bracketKind;
  u32 stop = BatchStop(start, end);
  if (end > kAEBktMaxFrames) LUMO_ERR(kTableError, Name(), (u32)end - 1, (u32)kAEBktMaxFrames);
  u32 frames = stop - start;
  u32 count = request->frameCount;
  u32 minFrame = AEMetaMinFrameLength(meta);
  bool ch1 = AEMetaChannel(meta) == 1;
  if (kind == 5 || kind == 6) {
    for (u32 i = start; i < stop; i++) {
      s16 off = request->frames.ev.evOffsets[i];
      BktSplitType5(BktSensorEIT(BktClampedEVStep(off, base)), minFrame, &currentParams);
      BktFinish(&currentParams, i, count, base, true, true);
      if (currentParams.vFrameSize > 0xFFFFFF) currentParams.vFrameSize = 0xFFFFFF;
      currentParams.evOffset = off;
      BktFramePut(ext, kAEBktFrames, i - start, currentParams);
    }
  } else if (kind == 7) {
    if (frames != 0) {
      BktSplitTable(BktSensorEIT(base), ch1 ? 3 : 1, false, minFrame, &currentParams);
      BktFinish(&currentParams, start, count, base, true, true);
    }
    for (u32 i = start; i < stop; i++) {
      currentParams.frameIndex = (u8)i;
      currentParams.isFirstFrame = i == 0;
      currentParams.isLastFrame = count != 0 && i == count - 1;
      BktFramePut(ext, kAEBktFrames, i - start, currentParams);
    }
  } else {
    LUMO_ERR("%s: Wrong type of bracketing mode (%d) go to RGB+IR\n", Name(), (int)kind);
    stop = start;
  }
  u32 produced = stop - start;
  for (u32 i = start; i < stop; i++) {
    // The colour record is read back so that its companion gets the same index and first and last
    // marks.
    EITUpdateParams c = BktFrameGet(ext, kAEBktFrames, i - start);
    // Resets the record on each pass, so it must precede the assignments that override its frame
    // length.
    BktIRFrame(&ir);
    ir.vFrameSize = 348;
    ir.frameIndex = c.frameIndex;
    ir.isFirstFrame = c.isFirstFrame;
    ir.isLastFrame = c.isLastFrame;
    ir.bracketKind = (u8)kind;
    BktFramePut(ext, kAEBktFramesSecond, i - start, ir);
    BktIRListAdd(ext, i - start, request->irFrameInfo[i]);
  }
  BktNextRatios(ext, kAEBktFrames, produced);
  for (u32 j = 0; j < produced; j++) {
    u32 const lists[2] = {kAEBktFrames, kAEBktFramesSecond};
    for (u32 list : lists) {
      EITUpdateParams r = BktFrameGet(ext, list, j);
      r.frameTag = 0;
      // SIFR is switched off in both lists whatever the splits chose, and currentParams is cleared
      // below to agree with the stored frames.
      r.sifrOn = 0;
      r.sifrTurningOff = 0;
      BktFramePut(ext, list, j, r);
    }
  }
  currentParams.frameTag = 0;
  currentParams.sifrOn = 0;
  currentParams.sifrTurningOff = 0;
  BktPut<u32>(ext, kAEBktAllOnes, 0xFFFFFFFFu);
  BktPut<u32>(ext, kAEBktIRExposureOff, kAEBktIRExposure);
  BktTail(ext, kind, frames, request->bracketFlag, meta, hostAE, ctm);
}

// Lengthens the frames ahead of a lens move. It edits records already in the result, so the
// bracket must have been written first, with both lists filled.
void CAEAFE::AdjustBracketingVsizeForFocus(u8 start, u8 end, sAEBracketingParams const* request,
                                           sAEMetaDataExt* ext, sMetaData const* meta) {
  if (request == nullptr || ext == nullptr || meta == nullptr) return;
  sAEFrameMeta const* fm = AEFrameMeta(meta);
  BktPut<u8>(ext, kAEBktFocusSettlingCount, 0);
  bool primary = fm->primaryCamera != 0;
  s16 const* lists[2] = {primary ? request->focusPositions : request->focusPositionsSecond,
                         primary ? request->focusPositionsSecond : request->focusPositions};
  u32 const offsets[2] = {kAEBktFrames, kAEBktFramesSecond};
  u32 stop = BatchStop(start, end);
  u32 w = virtFrmWidth;
  // Lines needed for 16 ms, rounded up: at 48 MHz that is 768000 clocks, or 768 lines of width
  // 1000.
  u32 l16 = w == 0 ? 0 : CeilDiv((u64)sensorClockHz * 16000 / 1000000, w);
  u32 marked = 0;
  bool previousGrew = false;
  for (u32 i = start; i < stop; i++) {
    u32 j = i - start;
    EITUpdateParams rec[2];
    bool grew = false;
    for (u32 c = 0; c < 2; c++) {
      rec[c] = BktFrameGet(ext, offsets[c], j);
      s16 pos = lists[c][i];
      // The lens is taken to start at position 0 for the first frame of the burst. A later batch
      // compares with the request's preceding entry instead, even though that frame is not in this
      // result.
      s16 prev = i == 0 ? 0 : lists[c][i - 1];
      rec[c].focusPosition = pos;
      if (pos != prev)
        rec[c].updateMask |= kAEBktMaskFocusMoved;
      else
        rec[c].updateMask &= (u16)~kAEBktMaskFocusMoved;
      if (i + 1 < stop) {
        // The frame before the move pays for it, with the 16 ms plus the next frame's exposure in
        // lines: 768 + 5 for an exposure of 5000 at width 1000.
        if (lists[c][i + 1] != pos) {
          EITUpdateParams next = BktFrameGet(ext, offsets[c], j + 1);
          rec[c].vFrameSize += l16 + CeilDiv(next.exposure, w);
          grew = true;
        }
      } else if (pos != 0) {
        rec[c].vFrameSize += l16 + CeilDiv(AEMetaIntegration(meta), w);
        grew = true;
      }
    }
    // A move by either lens stretches both cameras to the longer length, which keeps the pair
    // equal even when one lens stays put.
    if (grew) {
      u32 v = rec[0].vFrameSize > rec[1].vFrameSize ? rec[0].vFrameSize : rec[1].vFrameSize;
      rec[0].vFrameSize = rec[1].vFrameSize = v;
    }
    // A frame is marked as settling when the one before it was lengthened. Slot 0 has no
    // predecessor in the batch and is handled after the loop.
    u8 settle = (j > 0 && previousGrew) ? 1 : 0;
    rec[0].focusSettling = rec[1].focusSettling = settle;
    marked += settle;
    previousGrew = grew;
    for (u32 c = 0; c < 2; c++) BktFramePut(ext, offsets[c], j, rec[c]);
  }
  EITUpdateParams first[2] = {BktFrameGet(ext, offsets[0], 0), BktFrameGet(ext, offsets[1], 0)};
  // A nonzero position in the first frame means the lens moves before the batch begins, so that
  // frame settles too. The loop never counts slot 0, hence the count of marked + 1.
  if (first[0].focusPosition != 0 || first[1].focusPosition != 0) {
    first[0].focusSettling = first[1].focusSettling = 1;
    for (u32 c = 0; c < 2; c++) BktFramePut(ext, offsets[c], 0, first[c]);
    BktPut<u8>(ext, kAEBktFocusSettlingCount, (u8)(marked + 1));
  } else {
    BktPut<u8>(ext, kAEBktFocusSettlingCount, (u8)marked);
  }
}

// Tightens the limits until RestoreBracketingConstraints is called. The two must be paired,
// because each call saves whatever limits are in force at that time. A zero argument leaves its
// limit alone.
void CAEAFE::SetBracketingConstraints(u32 longestIntegrationMs, s16 gainCap) {
  StoreAEParams(&flashOffParams);
  // Saved even when no limit changes, since the restore writes it back unconditionally.
  evMinusRatioSaved = evMinusRatio;
  if (longestIntegrationMs != 0) {
    u64 ticks = (u64)sensorClockHz * longestIntegrationMs / 1000;
    u64 frame = minEIT + (u64)virtFrmWidth * virtFrmHeight;
    // The one-frame limit is the smaller of the requested time and a full frame. At 48 MHz, 60 ms
    // is 2880000 clocks; with width 1000, height 2000 and minEIT 1000 the frame allows 2001000,
    // which becomes the limit.
    u64 limit = ticks < frame ? ticks : frame;
    savedMaxEITOfOneFrame = maxEITOfOneFrame;
    savedMaxIntegrationEIT = maxIntegrationEIT;
    maxEITOfOneFrame = limit;
    // The one-frame limit is stretched by how far the frame may grow. With a maximum height of
    // 4000, 2001000 becomes 4002000, so the requested 2880000 clocks are the tighter bound.
    u64 longest = virtFrmHeight == 0 ? 0 : limit * maxVirtFrmHeight / virtFrmHeight;
    maxIntegrationEIT = ticks < longest ? ticks : longest;
    bracketIntegrationLimited = true;
  }
  // A negative cap is logged and then handled like zero, so the integration limit set above still
  // takes effect.
  if (gainCap < 0) {
    LUMO_ERR("%s: bracketing gain cap %d refused\n", Name(), (int)gainCap);
    gainCap = 0;
  }
  if (gainCap != 0) {
    savedMaxAGC = maxAGC;
    savedMaxHighAGC = maxHighAGC;
    maxAGC = maxHighAGC = (u32)gainCap;
    bracketGainLimited = true;
  }
  // The mode ranges are rebuilt after the new limits are in place, and skipped when neither limit
  // changed.
  if (longestIntegrationMs != 0 || gainCap != 0) InitExposureModeRanges(&eitModeRanges);
}

void CAEAFE::RestoreBracketingConstraints() {
  // Captured before the flags are cleared. Each flag tells which saved values are valid, so limits
  // that were never tightened are not overwritten.
  bool any = bracketIntegrationLimited || bracketGainLimited;
  if (bracketIntegrationLimited) {
    maxEITOfOneFrame = savedMaxEITOfOneFrame;
    maxIntegrationEIT = savedMaxIntegrationEIT;
  }
  if (bracketGainLimited) {
    maxAGC = savedMaxAGC;
    maxHighAGC = savedMaxHighAGC;
  }
  if (any) {
    // Must follow the restored limits, or the mode ranges would be rebuilt from the tightened
    // ones.
    InitExposureModeRanges(&eitModeRanges);
    bracketIntegrationLimited = bracketGainLimited = false;
  }
  paramsChanged = true;
  // Written back even when no limit was active, so a SetBracketingConstraints call must have come
  // before to fill the saved value.
  evMinusRatio = evMinusRatioSaved;
}

// Unified brackets (one camera, or two captured in step, each frame with its
// own mode, tag, EV and SIFR ratio) and multi-channel brackets (one slot of
// frames per channel of a multi-camera capture, evened out to one frame
// length afterwards). Frames may take their EIT through an EIT curve: an
// exposure-gain table read as gain against EIT.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEBracketingRecord.h"
#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "filters/AE/CAENorrow.h"
#include "lumo/CLogger.h"

using namespace aebkt;

namespace {

u32 Min32(u32 a, u32 b) { return a < b ? a : b; }
u32 Max32(u32 a, u32 b) { return a > b ? a : b; }

// EV counts in 1/256 stops and positive values count as 0, so the short exposure never exceeds the
// long one: -512 gives 0.25.
float SifrRatioFromEv(s16 ev) { return (float)exp2((double)(ev < 0 ? ev : 0) / 256.0); }

}  // namespace

u32 CAEAFE::BktTableType(u32 r, u8 mode) const {
  if (mode == 0) return 4;
  if (r == 1) return 7;
  if (r >= 2) return 8;
  u32 p = PlatformId();
  return ((p >= 80 && p <= 83) || (p >= 167 && p <= 170)) ? 8 : 6;
}

// The EIT curve of exposure-gain table `table`: gains interpolated in log10
// of time and gain between the entries that bracket the EIT.
u64 CAEAFE::BktCurve(u32 table, u64 eit) {
  sCAEExpGainEntry e[16];
  u16 n = 0;
  u8 source = 0;
  ExposureGainTableGet(static_cast<eCAETableType>(table), &n, e, &source);
  // The local arrays hold 16 entries; with no entries or too many, the EIT passes through
  // unchanged.
  if (n == 0 || n > 16) {
    LUMO_ERR("%s: EIT curve %u holds %u entries\n", Name(), table, (u32)n);
    return eit;
  }
  double t[16];
  double g[16];
  for (u32 k = 0; k < n; k++) {
    t[k] = floor((double)e[k].exposure * sensorClockHz / 1e9 + 0.5);
    g[k] = e[k].gain / 256.0;
  }
  double x = (double)eit;
  // Outside the table the gain of the nearest end entry holds, so nothing is extrapolated.
  if (x <= t[0]) return SatU64(x * g[0]);
  if (x >= t[n - 1]) return SatU64(x * g[n - 1]);
  u32 k = 1;
  while (k < n && t[k] < x) k++;
  // Zero or equal times and zero gains have no usable logarithm or ratio, so the upper entry's
  // gain is taken as it is.
  if (t[k - 1] <= 0.0 || t[k] <= t[k - 1] || g[k] <= 0.0 || g[k - 1] <= 0.0) return SatU64(x * g[k]);
  // Between 1000 ticks at gain 1.0 and 4000 ticks at gain 4.0, an EIT of 2000 gets w = 0.5 and
  // gain 2.0, and the result is 4000.
  double w = log10(x / t[k - 1]) / log10(t[k] / t[k - 1]);
  return SatU64(x * pow(10.0, w * log10(g[k]) + (1.0 - w) * log10(g[k - 1])));
}

// Mode 3 starts from the retargeted EIT and ignores ev; the other modes scale the base by ev in
// 1/256 stops, so 256 doubles it. Modes 1 and 3 then pass through the EIT curve in table 10, 11 or
// 12.
u64 CAEAFE::UBTargetEIT(u8 curveSelector, s16 ev, u8 mode, u64 base) {
  u64 eit = mode == 3 ? BktRetargetedEIT(base, true) : SatU64(exp2((double)ev / 256.0) * (double)base);
  if (mode == 1 || mode == 3) eit = BktCurve(10 + (curveSelector > 2 ? 2 : curveSelector), eit);
  // The limits are applied here because the bracket splits are called with noClamp set. minEIT
  // comes last and wins if the two bounds cross.
  u64 hi = maxEIT * maxEITFactor / 256;
  if (eit > hi) eit = hi;
  if (eit < minEIT) eit = minEIT;
  return BktSensorEIT(eit);
}

// Whole flicker periods of time t (ticks): the time rounded down to them and
// the gain that makes up the difference.
void CAEAFE::BktSnapTime(u32 t, u32 gain, u32* time, u16* outGain) {
  // A low frequency is only logged; the calculation goes on with it.
  if (flickerFreq < 40u * 65536u) LUMO_ERR("%s: flickerFreq %f < 40\n", Name(), flickerFreq / 65536.0);
  u64 ff = flickerFreq;
  // One period is clock x 32768 / flickerFreq ticks. At 48 MHz and 50 Hz (3276800 in 16.16) that
  // is 480000, so t = 1000000 holds 2 periods, the time becomes 960000 and a gain of 256 becomes
  // 266.
  u64 div = (u64)sensorClockHz * 32768 + ff / 2;
  u64 n = div == 0 ? 0 : ff * t / div;
  u64 snapped = ff == 0 ? 0 : ((n * 32768) * sensorClockHz + ff / 2) / ff;
  *time = (u32)snapped;
  // Below one period both the time and the gain come out as 0; BktSnapOtherCamera therefore
  // handles such short times before calling.
  u64 g = snapped == 0 ? 0 : (u64)t * gain / snapped;
  *outGain = (u16)(g > 0xFFFF ? 0xFFFF : g);
}

// The partner camera's record of a two-camera frame, from this camera's with
// exposure ratio `scale`: gain takes the ratio while it stays at or above 1.0,
// else the integration time does, in whole flicker periods once it reaches one.
void CAEAFE::BktSnapOtherCamera(EITUpdateParams* rec, float scale) {
  auto derive = [&](u32* exposure, u16* gain) {
    double g = (double)scale * *gain;
    if (g >= 256.0) {
      *gain = (u16)(g > 65535.0 ? 65535.0 : g);
      return;
    }
    // The whole gain is folded into the time, which then runs at 1.0. With scale 0.5, exposure
    // 10000 and gain 384, the scaled gain of 192 is too low, so the time becomes 7500 at gain 256.
    u32 t = SatU32((double)scale * *exposure * *gain / 256.0);
    if (t < flickerPeriod) {
      *gain = 256;
      *exposure = t;
      return;
    }
    BktSnapTime(t, 256, exposure, gain);
  };
  derive(&rec->exposure, &rec->analogGain);
  // The short exposure is scaled only when the frame carries one, so unused fields keep their
  // zeros.
  if (rec->sifrOn || rec->sifrTurningOff) derive(&rec->sifrExposure, &rec->sifrAnalogGain);
  rec->eit = Eit4(rec->exposure, rec->analogGain, rec->digitalGain, evMinusRatio);
}

// Builds the request's frames from start up to end, using currentParams as the working record,
// which afterwards holds the last frame worked on. Each frame goes through target EIT, table split
// and BktFinish before it is copied into ext. A null request, ext or meta leaves everything
// untouched.
void CAEAFE::GetMetaDataUnifiedBracketing(u64 base, u8 start, u8 end, sAEUnifiedBracketingParams const* request,
                                          sAEMetaDataExt* ext, sCIspMetaDataSharedAE* hostAE,
                                          sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta,
                                          SensorConfigParams const* own, SensorConfigParams const* other) {
  if (request == nullptr || ext == nullptr || meta == nullptr) return;
  sAEFrameMeta const* fm = AEFrameMeta(meta);
  metaData = meta;  // the splits read this frame's SIFR marks, not a released frame's
  u32 minFrame = meta->sifrOn ? virtFrmHeight : AEMetaMinFrameLength(meta);
  // Read once before the loop, because the splits overwrite currentParams; every frame of the
  // bracket then gets the same SIFR state.
  int sifrMode = pendingValid ? (int)pendingParams.sifrOn : (int)currentParams.sifrOn;
  u32 kind = request->bracketKind;
  currentParams.bracketKind = (u8)kind;
  currentParams.focusSettling = 0;
  currentParams.focusPosition = 0;
  currentParams.addFocusBlanking = 0;
  currentParams.requestWords[0] = currentParams.requestWords[1] = 0;

  u32 stop = end < kAEBktMaxFrames ? (u32)end : (u32)kAEBktMaxFrames;
  if (stop < start) stop = start;
  if (end > kAEBktMaxFrames) LUMO_ERR("%s: bracket frame %u beyond the 12-frame tables\n", Name(), (u32)end - 1);
  u32 frames = stop - start;
  bool irProduced = false;
  // Other kinds write no frame records, only the cleared infrared offset and the tail.
  if (kind != 15 && kind != 16) {
    LUMO_ERR("%s: Wrong type of bracketing mode (%d) go to RGB+IR\n", Name(), (int)kind);
    BktPut<u32>(ext, kAEBktIRExposureOff, 0);
    BktTail(ext, kind, frames, request->bracketFlag, meta, hostAE, ctm);
    return;
  }
  float scale = 1.0f;
  // The ratio stays 1.0 unless both configurations are given and the divisor is not zero.
  if (own != nullptr && other != nullptr && own->baseExposureScale != 0.0f)
    scale = other->baseExposureScale / own->baseExposureScale;
  u64 scaledBase = SatU64((double)base * scale);
  bool primary = fm->primaryCamera != 0;
  u32 r1 = AEMetaChannel(meta);
  u32 r2 = AEMetaChannel(meta) == 1 ? 0 : 1;
  u32 count = request->frameCount;
  bool two = kind == 16;

  for (u32 i = start; i < stop; i++) {
    // i indexes the request's arrays and j the output list, which starts at 0 whatever start is.
    u32 j = i - start;
    // The non-primary camera of a pair works from the second set of request arrays and the scaled
    // base. Its own record goes to the second list and the derived one to the first, so the lists
    // keep the same order on both cameras.
    bool fromSecond = two && !primary && !request->irFrames;
    if (fromSecond) {
      u64 eit = UBTargetEIT((u8)r2, request->evSecond[i], request->frameModeSecond[i], scaledBase);
      float ratio = request->sifrRatioGivenSecond[i] ? SifrRatioFromEv(request->sifrEvSecond[i]) : sifrRatio;
      SetParamsToMeetTargetEIT(eit, static_cast<eCAETableType>(BktTableType(r2, request->frameModeSecond[i])),
                               &currentParams, true, true, minFrame, 0, ratio, sifrMode);
      BktFinish(&currentParams, i, count, scaledBase, true, true);
      currentParams.frameTag = request->frameTagSecond[i];
      BktFramePut(ext, kAEBktFramesSecond, j, currentParams);
    } else {
      u64 eit = UBTargetEIT((u8)r1, request->ev[i], request->frameMode[i], base);
      float ratio = request->sifrRatioGiven[i] ? SifrRatioFromEv(request->sifrEv[i]) : sifrRatio;
      SetParamsToMeetTargetEIT(eit, static_cast<eCAETableType>(BktTableType(r1, request->frameMode[i])),
                               &currentParams, true, true, minFrame, 0, ratio, sifrMode);
      BktFinish(&currentParams, i, count, base, true, true);
      currentParams.frameTag = request->frameTag[i];
      BktFramePut(ext, kAEBktFrames, j, currentParams);
    }
    if (request->irFrames) {
      // The visible frame is already stored in the first list, so currentParams can be reused for
      // the infrared frame that goes to the second.
      BktIRFrame(&currentParams);
      currentParams.frameTag = request->frameTag[i];
      BktIRListAdd(ext, j, request->irFrameInfo[i]);
      BktFramePut(ext, kAEBktFramesSecond, j, currentParams);
      irProduced = true;
    } else if (two) {
      // Works on a copy, so that currentParams keeps this camera's own values.
      EITUpdateParams derived = currentParams;
      BktSnapOtherCamera(&derived, scale);
      if (primary) {
        derived.frameTag = request->frameTagSecond[i];
        BktFramePut(ext, kAEBktFramesSecond, j, derived);
      } else {
        derived.frameTag = request->frameTag[i];
        BktFramePut(ext, kAEBktFrames, j, derived);
      }
    }
    if (meta->sifrOn) {
      EITUpdateParams a = BktFrameGet(ext, kAEBktFrames, j);
      if (request->frameMode[i] == 1 || request->frameMode[i] == 3) {
        a.sifrAnalogGain = a.analogGain;
        BktFramePut(ext, kAEBktFrames, j, a);
      }
      if (two && (request->frameModeSecond[i] == 1 || request->frameModeSecond[i] == 3)) {
        EITUpdateParams b = BktFrameGet(ext, kAEBktFramesSecond, j);
        b.sifrAnalogGain = b.analogGain;
        BktFramePut(ext, kAEBktFramesSecond, j, b);
      }
    }
    if (two) {
      EITUpdateParams a = BktFrameGet(ext, kAEBktFrames, j), b = BktFrameGet(ext, kAEBktFramesSecond, j);
      // Both cameras take the longer frame, which keeps them in step; the length is limited to 24
      // bits.
      u32 v = Min32(Max32(a.vFrameSize, b.vFrameSize), 0xFFFFFF);
      a.vFrameSize = b.vFrameSize = v;
      BktFramePut(ext, kAEBktFrames, j, a);
      BktFramePut(ext, kAEBktFramesSecond, j, b);
    }
  }
  // Runs after the loop, once both lists hold their final records.
  BktNextRatios(ext, kAEBktFrames, frames);
  if (two || irProduced) BktNextRatios(ext, kAEBktFramesSecond, frames);
  BktPut<u32>(ext, kAEBktAllOnes, 0xFFFFFFFFu);
  BktPut<u32>(ext, kAEBktIRExposureOff, irProduced ? (u32)kAEBktIRExposure : 0u);
  BktTail(ext, kind, frames, request->bracketFlag, meta, hostAE, ctm);
}

// Fills one channel's slot per call, so a capture needs a call for each channel and then
// MultiChBracketingSetFrameTime to even out the lengths. A slot out of range is refused, while too
// many frames are cut to the table size.
void CAEAFE::GetMetaDataMultiChUnifiedBracketing(u32 channelCount, u32 slot, u64 base, u32 frameCount,
                                                 sCIspCmdChChannelBracketingParams const* channel,
                                                 sAEMetaDataExt* ext, sCIspMetaDataSharedAE* hostAE,
                                                 sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta,
                                                 bool bracketFlag, SensorConfigParams const* own) {
  if (channel == nullptr || ext == nullptr || meta == nullptr) return;
  if (slot >= kAEBktMaxSlots) {
    LUMO_ERR("%s: bracketing slot %u refused\n", Name(), slot);
    return;
  }
  if (frameCount > kAEBktMaxFrames) {
    LUMO_ERR("%s: %u bracket frames cut to %u\n", Name(), frameCount, (u32)kAEBktMaxFrames);
    frameCount = kAEBktMaxFrames;
  }
  metaData = meta;  // the splits read this frame's SIFR marks, not a released frame's
  u32 minFrame = meta->sifrOn ? virtFrmHeight : AEMetaMinFrameLength(meta);
  if (minFrame == 0) minFrame = virtFrmHeight;
  currentParams.bracketKind = kAEBktKindMultiCh;
  u32 r = channel->channelKind;
  u32 w = virtFrmWidth;
  u32 clock = own != nullptr ? own->sensorClock : 0;
  bool irProduced = false;
  u32 list = BktSlotFrames(slot);

  for (u32 j = 0; j < frameCount; j++) {
    sCIspCmdChChannelBracketingEntry const& e = channel->frames[j];
    // rec is currentParams itself, so fields a branch does not set carry over from the frame
    // before.
    EITUpdateParams& rec = currentParams;
    if (r == 3) {
      BktIRFrame(&rec);
      rec.addFocusBlanking = 0;
      rec.requestWords[0] = rec.requestWords[1] = 0;
      BktIRListAdd(ext, j, (u32)(s32)e.ev);
      irProduced = true;
    } else if (e.mode == 2) {
      double gain = e.gain;
      double tUs = e.timeUs;
      if (e.flickerSnap && flickerFreq != 0) {
        // Flicker period in microseconds: 50 Hz is 3276800 in 16.16, which gives 10000.
        double period = 32768e6 / flickerFreq;
        double product = gain * e.timeUs;
        double n = floor(e.timeUs / period + 0.5);
        if (n < 1.0) n = 1.0;  // never snap to no time at all
        gain = product / (n * period);
        // Time times gain is kept while the time snaps to the nearest period count. 16000 us at
        // gain 1.2 against a 10000 us period rounds to 2 periods and gain 0.96, so one period is
        // dropped and the result is 10000 us at 1.92. At a single period the gain may stay below
        // 1.0.
        if (gain < 1.0 && n > 1.0) {
          n -= 1.0;
          gain = product / (n * period);
        }
        tUs = n * period;
      }
      u32 integration = SatU32(floor(tUs * clock / 1e6 + 0.5));
      rec.exposure = integration;
      rec.analogGain = (u16)Min32(SatU32(floor(gain * 256.0 + 0.5)), 0xFFFF);
      rec.digitalGain = 256;
      bool on = false;
      rec.sifrOn = 0;
      rec.sifrBlend = 0.0f;
      rec.sifrTurningOff = 0;
      if (meta->sifrOn) {
        // This EIT serves only the SIFR decision; time and gain come straight from the entry.
        u64 p = UBTargetEIT((u8)r, e.ev, e.mode, base);
        BktSifrDecision(meta, (u32)p, &rec, &on);
        // Only the pending record can tell here, since rec is currentParams and its sifrOn was
        // just cleared.
        rec.sifrTurningOff = !on && pendingValid && (s32)pendingParams.sifrOn > 0;
        if (on || rec.sifrTurningOff) SetSifrParam(&rec, 0.25f);
      }
      if (!(on || rec.sifrTurningOff)) {
        rec.sifrExposure = 0;
        rec.sifrAnalogGain = rec.sifrDigitalGain = 0;
      }
      // Mode 2 bypasses the table split, so the frame length and the limit on the short exposure
      // are worked out here. The sifrLines are added only when SIFR is on, not while it is turning
      // off.
      u32 lines = (w == 0 ? 0 : (u32)(((u64)integration + w / 2) / w)) + sensorBlankingH;
      lines = Max32(lines, sensorBlankingV + AEMetaImageHeight(meta));
      if (on) lines += sifrLines;
      u32 frame = Min32(Max32(minFrame, lines), 0x1000000);
      rec.vFrameSize = frame;
      if (on) {
        u32 cap = sifrLines > sensorBlankingH ? (sifrLines - sensorBlankingH) * w : 0;
        if (rec.sifrExposure > cap && cap != 0) {
          rec.sifrAnalogGain = (u16)Min32((u32)(((u64)rec.sifrAnalogGain * rec.sifrExposure + cap / 2) / cap), 0xFFFF);
          rec.sifrExposure = cap;
        }
      }
      rec.sifrLines = on ? sifrLines : 0;
      rec.updateMask = kAEBktMaskNormal;
    } else {
      u64 eit = UBTargetEIT((u8)r, e.ev, e.mode, base);
      float ratio = e.sifrRatioGiven ? SifrRatioFromEv(e.sifrEv) : sifrRatio;
      SetParamsToMeetTargetEIT(eit, static_cast<eCAETableType>(BktTableType(r, e.mode)), &rec, true, true, minFrame,
                               0, ratio, (int)pendingParams.sifrOn);
    }
    if (r != 3) {
      rec.eit = Eit4(rec.exposure, rec.analogGain, rec.digitalGain, evMinusRatio);
      u32 ratio = RatioOf(base, rec.eit);
      rec.eitRatio = ratio < 1 ? 1 : ratio;
      rec.evOffset = LogOffset(rec.eit, base);
      rec.addFocusBlanking = e.addFocusBlanking;
      rec.requestWords[0] = e.requestWords[0];
      rec.requestWords[1] = e.requestWords[1];
      // Adds 15 ms in lines, rounded up, on top of the finished frame length: at 48 MHz and 4000
      // ticks per line that is 720000 / 4000 = 180 lines.
      if (e.addFocusBlanking == 1 && w != 0) rec.vFrameSize += CeilDiv((u64)sensorClockHz * 15000 / 1000000, w);
    }
    rec.frameTag = e.frameTag;
    rec.frameIndex = (u8)j;
    rec.isFirstFrame = j == 0;
    rec.isLastFrame = j == frameCount - 1;
    // Keeps the short exposure's analog gain from rising above the long one's in modes 1 to 3.
    if (r != 3 && meta->sifrOn && e.mode >= 1 && e.mode <= 3) rec.sifrAnalogGain = (u16)Min32(rec.sifrAnalogGain, rec.analogGain);
    BktFramePut(ext, list, j, rec);
  }
  BktNextRatios(ext, list, frameCount);
  BktPut<u32>(ext, kAEBktChannelCount, channelCount);
  BktPut<u32>(ext, BktSlotOffset(slot), r);
  BktPut<u32>(ext, kAEBktIRExposureOff, irProduced ? (u32)kAEBktIRExposure : 0u);
  BktPut<u32>(ext, kAEBktAllOnes, 0xFFFFFFFFu);
  BktTail(ext, kAEBktKindMultiCh, frameCount, bracketFlag ? 1 : 0, meta, hostAE, ctm);
}

// Gives frame f of each channel the longest frame length found among the channels. It has to run
// after the slots are filled, since it reads the counts and records they left in ext, and it does
// nothing for another bracket kind or a zero count.
void CAEAFE::MultiChBracketingSetFrameTime(sAEMetaDataExt* ext) {
  if (ext == nullptr) return;
  u32 frames = BktGet<u8>(ext, kAEBktFrameCount);
  u32 channels = BktGet<u32>(ext, kAEBktChannelCount);
  if (BktGet<u8>(ext, kAEBktKind) != kAEBktKindMultiCh || frames == 0 || channels == 0) return;
  // The counts come out of the record, so they are limited before they index slots and frames.
  frames = Min32(frames, kAEBktMaxFrames);
  channels = Min32(channels, kAEBktMaxChannels);
  for (u32 f = 0; f < frames; f++) {
    u32 longest = 0;
    // The maximum needs a pass of its own, because it must be complete before the first record is
    // rewritten.
    for (u32 c = 0; c < channels; c++) longest = Max32(longest, BktFrameGet(ext, BktSlotFrames(c), f).vFrameSize);
    for (u32 c = 0; c < channels; c++) {
      EITUpdateParams rec = BktFrameGet(ext, BktSlotFrames(c), f);
      rec.vFrameSize = longest;
      BktFramePut(ext, BktSlotFrames(c), f, rec);
    }
  }
}

// The noise and colour blocks' per-frame set-ups: temporal filter, spatial
// and chroma noise filter, luma sharpening, the colour matrix, the global
// gain after local tone mapping, the tone curve and the output colour range.
#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "common/Unaligned.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"

// The product fits i32 for any i16 input, since 32768 * 65535 is just under 2^31. 4096 becomes
// 4702 and, halved, 2351. The clamp runs before the halving, so with half set the largest positive
// result is 16383.
i16 AlgoRawSetup::CcmScale(i16 c, bool half) {
  i32 v = i32(c) * 65535 / 57087;  // C++ division truncates toward zero
  // Beyond 28.5 the scale leaves 16 bits: saturate rather than wrap the sign.
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  return i16(half ? v >> 1 : v);
}

// A gainScale of 256 cancels the final shift by 8: with ispGain 256, g is 4096 and so is the
// result. In the HDR case an hdrRatio of 8192 leaves g unchanged and 16384 doubles it, with the
// product taken in 64 bits. 0xFFFF00 is the first v whose shifted value is 0xFFFF, so larger ones
// saturate there.
u16 AlgoRawSetup::GocGain(u32 gainScale, u32 ispGain, bool hdr, bool ltmBypassed, u32 hdrRatio) {
  u32 g = ispGain * 16;
  if (hdr && ltmBypassed) g = u32((u64(hdrRatio) * g) >> 13);
  u32 v = gainScale * g;
  return v >= 0xFFFF00u ? 0xFFFF : u16(v >> 8);
}

namespace {

// A frame without extra info counts as kind 0, which takes the ordinary path in the set-ups below.
u8 Kind(sFrameExtraInfo const* x) { return x != nullptr ? x->kind : 0; }

// The motion table the host posted (a firmware address; null for none).
u16* MotionTable(sAlgoRawSetupChannel* r) { return reinterpret_cast<u16*>(uintptr_t(r->ctfMotionBuffer)); }

// RGB to YCbCr (BT.601), 4.12.
constexpr i16 kBT601[9] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};

enum : u32 { kSec0Bytes = 0x200, kSec2Bytes = 0x68C, kSec7Bytes = kHostMetaSection7Bytes,
               kSec8Bytes = kHostMetaSection8Bytes, kSec9Bytes = kHostMetaSection9Bytes };
static_assert(kSec7Bytes <= kSec2Bytes && kSec8Bytes <= kSec2Bytes, "the zero section stands for any of them");
// Stands in for a host section that is absent, so replay code reads zeros at its offsets and needs
// no null test for each field.
u8 const kNoSection[kSec2Bytes] = {};

// Never returns null, but the result is read-only and may be the shared zero block. Code that
// writes a section, or must tell a missing one from zeros, calls HostSection itself, as
// NFSetupFrame and ToneCurveSetupFrame do.
u8 const* SectionOrZero(CBuffer* host, u32 section, u32 bytes) {
  u8 const* p = AlgoRawSetup::HostSection(host, section, bytes);
  return p != nullptr ? p : kNoSection;
}

// Scaled area over source area in 1/1024 units: 4000x3000 down to 2000x1500 gives 256, and equal
// sizes give 1024. An empty source yields 0 instead of a division by zero. The 64-bit products
// matter because 4000 * 3000 * 1024 already exceeds 32 bits.
u32 AreaRatio(u32 sw, u32 sh, u32 dw, u32 dh) {
  u64 src = u64(sw) * sh;
  return src == 0 ? 0 : u32(u64(dw) * dh * 1024 / src);
}

// Frame 0 and any nonzero nrUseCase are processed without regard to decimation; otherwise the
// frame must win its slot unless one of the every-frame settings is on. fullRateToo lets the
// caller choose whether fullRateProcessing counts as one.
bool NoiseDue(sAlgoRawSetupChannel const* r, sAlgoRawFrameMeta const* fr, bool fullRateToo) {
  if (fr->frameCount == 0 || r->nrUseCase != 0) return true;
  if (r->noiseEveryFrame || (fullRateToo && r->fullRateProcessing)) return true;
  return AlgoRawSetup::SlotDue(12, fr->frameCount, fr->decimationRate, false);
}

}  // namespace

// Decides the bypass first, then the configuration, then the motion table and the filter
// calculation. Bit 1 of ctfState (value 2) carries the bypass decision to the next frame, and
// ctfFrameCounter tells whether there is a previous frame to filter against.
void CAlgoControlVuno::CTFSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                                sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->noiProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  CISPNOIProcDrvVuno* d = s->noiProc;
  u8 kind = Kind(extra);
  // This exit marks the state as bypassed and leaves ctfFrameCounter alone. The next frame that
  // does want the filter then finds wasBypassed set and stays off for one frame more.
  if (r->ctfDisabled || kind == 2 || kind == 3) {
    r->ctfState |= 2;
    d->CTFBypass(true);
    return;
  }
  // Must be read before ctfState is rewritten below, or the previous frame's decision is lost.
  bool wasBypassed = (r->ctfState & 2) != 0;
  r->ctfColourOutput = fr->outputColourMode == 0;
  r->ctfFrameType = fr->frameTypeCode & 0xF;

  bool bypass;
  if (fr->bracketCapture && (fr->bracketType == 6 || fr->bracketType == 1)) {
    bypass = true;
  } else if (fr->captureMode == 2 || fr->captureMode == 3) {
    // Capture modes 2 and 3 change nothing: they carry on with whatever bypass state the driver
    // reports.
    bypass = d->IsCTFBypass() != 0;
  } else if (fr->captureMode == 1) {
    bypass = false;
    // Restarting at 0 keeps this frame off and leaves the counter at 1 at the end. On the next
    // frame the driver still reports a bypass, but the counter is 1, so it is not reset and the
    // filter can come on. Without the test for 1 the counter would return to 0 every frame and the
    // filter would stay off.
    if (d->IsCTFBypass() && r->ctfFrameCounter != 1) r->ctfFrameCounter = 0;
  } else {
    bypass = r->ctfForceBypass || (r->msControl && !fr->masterFrame && r->msSlaveState != 0);
  }
  // Frame sources 5 and 6 take their settings from the host's sections instead of this channel's
  // live state.
  bool replay = f->frameSource == 5 || f->frameSource == 6;
  u8 const* s0 = replay ? SectionOrZero(hostMeta, 0, kSec0Bytes) : kNoSection;
  // The host can only add a bypass here; it can't lift one decided above.
  if (replay && s0[0x49] == 1 && SectionOrZero(hostMeta, 7, kSec7Bytes)[offsetof(sHostMetaBlocks, ctfKeepBypassed)] != 0) bypass = true;
  // Stores bypass, not the wider off computed next. If a frame held off only for lack of history
  // were recorded as bypassed, wasBypassed would hold off the following frame too, and so on
  // without end.
  r->ctfState = u8(bypass ? (r->ctfState | 2) : (r->ctfState & ~2));

  // The first frame after enabling has no history to filter against.
  bool off = bypass || wasBypassed || r->ctfFrameCounter == 0;
  d->CTFBypass(off);
  if (r->ctfAverageMode)
    d->CTFConfig(0, 0, false, false, kNoiProcMLUTMode0, 0, 0, 0, 0);
  else
    d->CTFConfig(0, 0, r->ctfConfigFlag != 0, false, kNoiProcMLUTMode2, 0, 0, 0, 0);

  if (r->ctfAverageMode) {
    u16 lo = 0, hi = 0;
    if (!off && r->ctfMotionRead) d->CTFMotionMemAccess(MotionTable(r), 0, 325, lo, hi, true);
  } else if (s->processingUpdateDue) {
    u16 lo = r->ctfColourOutput ? 2 : 3, hi = 0;
    d->CTFMotionMemAccess(MotionTable(r), 0, 325, lo, hi, true);
    // Only source 5 takes its time from the host; source 6 uses the frame's own. The eight bytes
    // at 0x684 are the last of section 2, ending exactly at kSec2Bytes.
    u64 t = f->frameSource == 5 ? UnalignedLoad<u64>(SectionOrZero(hostMeta, 2, kSec2Bytes) + 0x684) : fr->frameTimestamp;
    // A last timestamp of 0 means none has been kept yet. The frame is then its own predecessor,
    // giving an interval of zero instead of one measured from time 0.
    u64 p = r->ctfLastTimestamp != 0 ? r->ctfLastTimestamp : t;
    u32 ratio = r->sbsActive ? 256 : AreaRatio(fr->sourceWidth, fr->sourceHeight, fr->scaledWidth, fr->scaledHeight);
    // nfRecLevel is written by NFSetupFrame, and only for frames that get past its slot check, so
    // it may belong to an earlier frame than this one.
    u32 level = replay ? UnalignedLoad<u16>(s0 + 0x182) : r->nfRecLevel;
    d->CTFProcess(r->cameraId, fr->scaledWidth, fr->scaledHeight, t, p, r->ctfConfigFlag != 0, r->ctfSecondFlag != 0,
                  f->sensorGainA, f->sensorGainB, f->ispGain, f->secondModeValue,
                  fr->captureFlagA || fr->captureFlagB, fr->noiseModeFlag != 0, f->sensorMode, level, ratio,
                  r->sbsActive != 0, r->ctfColourOutput != 0);
    // Updated only when CTFProcess has run, so the next interval spans from the last processed
    // frame and includes those skipped between.
    r->ctfLastTimestamp = t;
  }
  r->ctfFrameCounter += 1;
}

// Replayed frames are computed wholly in the first branch. For others the bypass and chroma-filter
// enable follow every frame, while the costlier knob and filter calculation runs only on frames
// that are due. Both paths end with NFApply after NFProcess.
void CAlgoControlVuno::NFSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                               sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->noiProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  CISPNOIProcDrvVuno* d = s->noiProc;
  u8 kind = Kind(extra);
  bool capture = fr->captureFlagA || fr->captureFlagB;
  u16 wb[4] = {fr->wbGains.r, fr->wbGains.gr, fr->wbGains.gb, fr->wbGains.b};
  bool cnf = (fr->multiFrameFlag || fr->bracketCapture || fr->captureFlagC || kind == 2) ? r->cnfEnableStill
                                                                                         : r->cnfEnable;
  // A replay uses the knobs, gains and level from the host's sections and returns before the noise
  // record and the channel's knobs are touched, so live frames that follow are not affected by it.
  if (f->frameSource == 5 || f->frameSource == 6) {
    u8 const* s0 = SectionOrZero(hostMeta, 0, kSec0Bytes);
    u8 const* s7 = SectionOrZero(hostMeta, 7, kSec7Bytes);
    u8 const* s9 = SectionOrZero(hostMeta, 9, kSec9Bytes);
    u32 ratio = r->sbsActive ? 256
                             : AreaRatio(UnalignedLoad<u16>(s0 + 0x198), UnalignedLoad<u16>(s0 + 0x19A), UnalignedLoad<u16>(s0 + 0x19C),
                                         UnalignedLoad<u16>(s0 + 0x19E));
    using S9 = sHostMetaNoise;
    d->NFProcess(f->tuningId, false, s9[offsetof(S9, nfKnob)], s9[offsetof(S9, cnfKnob)],
                 UnalignedLoad<u16>(s9 + offsetof(S9, gainA)), UnalignedLoad<u16>(s9 + offsetof(S9, ispGain)),
                 UnalignedLoad<u16>(s9 + offsetof(S9, gainB)), UnalignedLoad<u16>(s7 + offsetof(sHostMetaBlocks, secondMode)),
                 capture, fr->noiseModeFlag != 0, f->sensorMode, UnalignedLoad<u16>(s9 + offsetof(S9, level)), ratio,
                 r->sbsActive != 0, wb, kBT601);
    d->EnableCNF(s9[offsetof(S9, cnfEnable)] != 0);
    d->NFBypass(fr->outputColourMode == 1);
    d->NFApply();
    return;
  }
  // Set ahead of the slot check, so that a change of colour mode or enable takes effect even on a
  // frame whose filter calculation is skipped.
  d->NFBypass(fr->outputColourMode == 1);
  u8 used = kind == 3 ? fr->storedCnfEnable : cnf;
  d->EnableCNF(used != 0);
  // Puts the enable actually used into the field that the replay branch reads. This too comes
  // before the slot check, so skipped frames also carry it.
  if (u8* s9 = AlgoRawSetup::HostSection(hostMeta, 9, kSec9Bytes)) s9[offsetof(sHostMetaNoise, cnfEnable)] = used;

  // Same rule as NoiseDue without the full-rate exception, but a missing decimation service also
  // ends the set-up here. The driver then keeps the parameters of the last frame computed.
  if (fr->frameCount != 0 && r->nrUseCase == 0 && !r->noiseEveryFrame) {
    if (CPipelineDecimationService::instance == nullptr) return;
    if (!AlgoRawSetup::SlotDue(12, fr->frameCount, fr->decimationRate, false)) return;
  }
  // From here on the frame is being computed. These values go into the host record below, and
  // nfRecLevel also feeds CTFSetupFrame.
  r->nfRecGainA = f->sensorGainA;
  r->nfRecGainB = f->sensorGainB;
  r->nfRecIspGain = f->ispGain;
  r->nfRecReserved = 0;
  r->nfRecLevel = fr->levelA;
  r->nfRecParamA = fr->nfParamA;
  r->nfRecParamB = fr->nfParamB;
  u32 n = r->nrUseCase % 3;
  if (kind == 3) {
    // The stored knobs overwrite the channel's own, so they stay in effect until something sets
    // them again.
    r->sharpenKnob[n] = fr->storedSharpenKnob;
    r->cnfKnob = fr->storedCnfKnob;
  } else {
    // The lux level of the frame, and the chroma-filter knob from the lux
    // tables unless the host suspended table 4: then the knob holds.
    sAlgoControlChDescr* cd = &mpChDescr[channel];
    int const knob = GenerateLuxAdaptiveParams(cd, meta);
    if (cd->luxCtrl != nullptr && !cd->ctl.laSuspended[kLACNF]) r->cnfKnob = u8(knob);
  }
  // The knob in effect is what the chroma-filter knob query answers.
  mpChDescr[channel].ctl.cnfKnob = r->cnfKnob;
  // The record the host report carries for the frame.
  auto& ns = mpChDescr[channel].hostMeta.noiseState;
  ns.gainA = r->nfRecGainA, ns.gainB = r->nfRecGainB, ns.ispGain = r->nfRecIspGain, ns.reserved = r->nfRecReserved;
  ns.nfKnob = r->nfKnob, ns.cnfKnob = r->cnfKnob, ns.sharpenKnob = r->sharpenKnob[n];
  ns.level = r->nfRecLevel, ns.paramA = r->nfRecParamA, ns.paramB = r->nfRecParamB, ns.cnfEnable = used;
  // Kinds 2 and 3 count as unscaled, 1024 being AreaRatio's value for equal areas, and this takes
  // precedence over sbsActive.
  u32 ratio = (kind == 2 || kind == 3) ? 1024
              : r->sbsActive ? 256
                             : AreaRatio(fr->sourceWidth, fr->sourceHeight, fr->scaledWidth, fr->scaledHeight);
  d->NFProcess(f->tuningId, kind == 3, r->nfKnob, r->cnfKnob, f->sensorGainA, f->ispGain, f->sensorGainB,
               f->secondModeValue, capture, fr->noiseModeFlag != 0, f->sensorMode, fr->levelA, ratio,
               r->sbsActive != 0, wb, kBT601);
  d->NFApply();
}

// The bypass is set on every frame, ahead of the rate check. As in NFSetupFrame, replayed frames
// take knob and gains from the host and leave the channel's state alone; others are computed only
// when NoiseDue agrees.
void CAlgoControlVuno::YSHSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                                sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->clrProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  CISPCLRProcDrvVuno* d = s->clrProc;
  // Picks the slot of the per-use-case arrays: a main-flash frame takes slot 2 whatever nrUseCase
  // says, and the modulo keeps the others within 0 to 2.
  u32 u = fr->mainFlash ? 2 : r->nrUseCase % 3;
  d->YSHBypass(fr->outputColourMode == 1);
  if (fr->outputColourMode == 1) return;
  if (f->frameSource == 5 || f->frameSource == 6) {
    u8 const* s7 = SectionOrZero(hostMeta, 7, kSec7Bytes);
    u8 const* s9 = SectionOrZero(hostMeta, 9, kSec9Bytes);
    using S9 = sHostMetaNoise;
    u16 const ga = UnalignedLoad<u16>(s9 + offsetof(S9, gainA)), gb = UnalignedLoad<u16>(s9 + offsetof(S9, gainB));
    u16 const gi = UnalignedLoad<u16>(s9 + offsetof(S9, ispGain));
    // Three 16-bit factors need up to 48 bits, hence the u64; the shift by 16 brings the result
    // back within 32. Three gains of 256 give 2^24 >> 16 = 256, so unity stays unity.
    u32 gain = u32((u64(ga) * gi * gb) >> 16);
    d->YSHProcess(meta, s9[offsetof(S9, sharpenKnob)], gain, gi, UnalignedLoad<u16>(s7 + offsetof(sHostMetaBlocks, secondMode)),
                  UnalignedLoad<u32>(s9 + offsetof(S9, paramA)), UnalignedLoad<u32>(s9 + offsetof(S9, paramB)),
                  r->sbsActive != 0, r->mbnrEnable[u] != 0);
    return;
  }
  if (!NoiseDue(r, fr, true)) return;
  if (Kind(extra) == 3)
    r->sharpenKnob[u] = fr->storedSharpenKnob;
  else
    GenerateLuxAdaptiveParams(&mpChDescr[channel], meta);
  u32 gain = u32((u64(f->sensorGainA) * f->ispGain * f->sensorGainB) >> 16);
  d->YSHProcess(meta, r->sharpenKnob[u], gain, f->ispGain, f->secondModeValue, fr->nfParamA, fr->nfParamB,
                r->sbsActive != 0, r->mbnrEnable[u] != 0);
}

// Manual mode 2 takes the posted matrix and mode 0 the white-balance one. Any other mode copies
// nothing, so the last matrix is programmed again. ccmLastMatrix holds unscaled values: the
// scaling goes into a local array and can't build up from frame to frame.
void CAlgoControlVuno::CCMSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->noiProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  if (r->ccmManualMode == 2)
    memcpy(r->ccmLastMatrix, r->ccmManualMatrix, sizeof r->ccmLastMatrix);
  else if (r->ccmManualMode == 0)
    memcpy(r->ccmLastMatrix, AlgoRawFrameMeta(meta)->awbCcm, sizeof r->ccmLastMatrix);
  i16 c[9];
  for (u32 i = 0; i < 9; ++i) c[i] = AlgoRawSetup::CcmScale(r->ccmLastMatrix[i], r->halfScaleColour != 0);
  s->noiProc->CSCCoefficientsSet(7, c);
}

// Must run after the LTM set-up, since it uses both the gain scale left there and the block's
// present bypass state. A channel beyond mChannels falls back to 256, which makes the gain simply
// ispGain * 16.
void CAlgoControlVuno::GOCSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->clrProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  bool hdr = fr->hdrFlag != 0;
  // The gain scale is the one the LTM set-up of this frame left.
  u32 const scale = channel < mChannels ? mpChDescr[channel].gocGainScale : 256;
  r->gocGain = AlgoRawSetup::GocGain(scale, AlgoSetupFrameMeta(meta)->ispGain, hdr,
                                     hdr && s->clrProc->IsLTMBypass() != 0, fr->hdrRatio);
  // One gain for all three components changes brightness without shifting colour.
  s->clrProc->GOC1GainsSet(r->gocGain, r->gocGain, r->gocGain);
}

// Picks one of several curves, loads it and notes which was selected. Entry is skipped while
// nothing that could change the curve has happened.
void CAlgoControlVuno::ToneCurveSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                                      sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->clrProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  CISPCLRProcDrvVuno* d = s->clrProc;
  // toneCurveMatched is among the reasons to go on because a bracket frame leaves its own curve
  // selected; the next frame has to run once more to put the normal one back.
  if (r->toneCurveInitialised && !fr->bracketCapture && !fr->forceProcessingFlag && !fr->multiFrameFlag &&
      !r->toneCurveChanged && !r->toneCurveMatched && !r->msControl && !r->fullRateProcessing &&
      r->toneCurveManualMode != 2)
    return;
  // The posted curve, when its buffer holds a whole one.
  CBuffer* tb = r->toneCurveBuffer;
  // A whole curve is 257 entries of two bytes, 514 in all; a smaller buffer counts as no curve.
  u16* posted = tb != nullptr && tb->address[0] != nullptr && tb->size[0] >= 514 ? static_cast<u16*>(tb->address[0])
                                                                                 : nullptr;
  if (f->frameSource == 5 || f->frameSource == 6) {
    if (!d->IsGammaBypass()) {
      // Uses HostSection and not SectionOrZero: with the section missing, the zero block would
      // load an all-black curve, while skipping the load keeps the present one.
      if (u8* s8 = AlgoRawSetup::HostSection(hostMeta, 8, kSec8Bytes)) {
        u16 curve[257];
        memcpy(curve, s8 + offsetof(sHostMetaColour, toneCurve), sizeof curve);
        d->GammaMemAccess(curve, 0, 0, 257, true);
      }
      // Loaded after the host's curve, so a posted curve replaces the entries it covers.
      if (posted != nullptr) {
        u16 n = r->toneCurveCount > tb->size[0] / 2 ? u16(tb->size[0] / 2) : r->toneCurveCount;
        d->GammaMemAccess(posted, 0, 0, n, true);
      }
    }
    r->toneCurveMatched = 0;
  } else {
    // Order of choice: for kind 3 the stored curve or else the default, never the manual or posted
    // one. For other kinds the manual curve in mode 2 comes first, then a posted one, then the
    // default.
    u16 const* curve = r->defaultToneCurve;
    if (Kind(extra) == 3) {
      // Only a stored buffer that holds a whole curve replaces the default.
      CBuffer const* st = reinterpret_cast<CBuffer const*>(uintptr_t(fr->storedToneCurve));
      if (st != nullptr && st->address[0] != nullptr && st->size[0] >= 514)
        curve = static_cast<u16 const*>(st->address[0]);
    } else if (r->toneCurveManualMode == 2) {
      curve = r->manualToneCurve;
    } else if (posted != nullptr) {
      curve = posted;
    }
    // Under msControl a master frame publishes its curve and the other frames use that copy, so
    // they follow the last master frame processed. Manual mode 2 still wins on a frame that isn't
    // the master.
    if (Kind(extra) != 3 && r->msControl) {
      if (!fr->masterFrame)
        curve = r->toneCurveManualMode == 2 ? r->manualToneCurve : r->sharedToneCurve;
      else
        memcpy(r->sharedToneCurve, curve, sizeof r->sharedToneCurve);
    }
    if (fr->bracketCapture) {
      // Exposure matching of the curve is the controller's calculation, not
      // built yet: the matched curve is the curve itself.
      memcpy(r->matchedToneCurve, curve, sizeof r->matchedToneCurve);
      curve = r->matchedToneCurve;
      r->toneCurveMatched = 1;
    } else {
      r->toneCurveMatched = 0;
    }
    // Keeps a pointer, not a copy: it may point into the posted or stored buffer, whose contents
    // can change later.
    r->toneCurveSelected = curve;
    // A curve of zeros is no curve (no default was ever given): the block
    // keeps the one it holds rather than turn every picture black.
    bool any = false;
    for (u32 i = 0; i < 257 && !any; ++i) any = curve[i] != 0;
    if (any && !d->IsGammaBypass()) {
      u16 work[257];
      memcpy(work, curve, sizeof work);
      d->GammaMemAccess(work, 0, 0, 257, true);
    }
  }
  r->toneCurveChanged = 0;
  r->toneCurveInitialised = 1;
}

void CAlgoControlVuno::ColorRangeSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*,
                                       sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->clrProc == nullptr || meta == nullptr || !s->processingUpdateDue) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  // A frame processed again takes the range stored with it (full range
  // without one); a still its flow type's, any other frame the video one.
  sAlgoColourRangeSetting stored;
  if (Kind(extra) == 3) ColourRangeFromMode(fr->storedColourRangeValid != 0 ? fr->storedColourRangeMode : 0, &stored);
  // stored is filled only for kind 3, and the reference binds to it only then, so its
  // uninitialised state is never read.
  sAlgoColourRangeSetting const& set =
      Kind(extra) == 3 ? stored : Kind(extra) == 2 ? r->colourRange[1] : r->colourRange[0];
  // The record keeps the full matrix; the zeroing below works on a local copy, so a luma-only
  // frame does not alter what is remembered.
  memcpy(r->colourRangeLast.coeff, set.coeff, sizeof set.coeff);
  memcpy(r->colourRangeLast.outOffset, set.outOffset, sizeof set.outOffset);
  i16 c[9];
  memcpy(c, set.coeff, sizeof c);
  // Entries 3 to 8 are the second and third rows, the chroma ones in the order kBT601 uses.
  // Zeroing them leaves only luma varying with the picture.
  if (fr->outputColourMode == 1 || fr->outputColourMode == 3)
    for (u32 i = 3; i < 9; ++i) c[i] = 0;
  s->clrProc->CSCCoefficientsSet(c);
  // The raw block gets the same coefficients, zeroed rows included, so the two conversions agree.
  if (s->rawProc != nullptr) s->rawProc->PostLTMCSC1CoefficientsSet(c);
  s->clrProc->CSCOffsetSet(set.inOffset, set.outOffset);
  s->clrProc->CSCClipSet(set.lowClip, set.highClip);
}

// Builds the HPP grid from the LTM gain grid and programs the blocks that use it. The caller must
// already have checked the channel state, clrProc, hppGridBuffer and cd.ltmGainGrid. On false the
// HPP and SBM mix registers have not been written, and the caller bypasses the block.
bool CAlgoControlVuno::HPPGridRefresh(unsigned long channel, sAlgoControlChDescr const& cd) {
  sAlgoSetupChannel* s = SetupState(channel);
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  CISPCLRProcDrvVuno* d = s->clrProc;
  CBuffer* b = r->hppGridBuffer;
  AlgoMisc* misc = AlgoMisc::mpInstance;
  if (misc == nullptr || b->address[0] == nullptr) return false;
  // The LUT images not current are read back from the configuration.
  static constexpr u32 kLut[3] = {89, 91, 99};
  CIspHWRegConfigVuno* cfg = channel < mChannels ? mpRegConfig[channel].hwConfig : nullptr;
  // AccessTable returns 0 on success. An image that can't be read stays marked as not current and
  // is tried again on the next call; meanwhile the copy already held is used.
  for (u32 i = 0; i < 3; ++i)
    if (!r->hppLutCurrent[i] && cfg != nullptr && cfg->AccessTable(kLut[i], r->hppLut[i], 257, 0, 0, false) == 0)
      r->hppLutCurrent[i] = 1;
  // The grid's curves are the LTM gain grid's; the maps the LUT images.
  sCalcHPPGridLutConfig& g = r->hppGridConfig;
  g.curves = static_cast<u16 const*>(cd.ltmGainGrid);
  for (u32 i = 0; i < 257; ++i) g.mapIn[i] = r->hppLut[0][i], g.mapOut[i] = r->hppLut[2][i];
  // The grid must fit both its source (the LTM grid) and the buffer.
  u32 const stride = u32(b->stride[0]);
  // Cell sizes are in 16-bit entries, doubled below to bytes. For example, 8 columns of unpadded
  // input cells need 8 * 33 * 2 = 528 bytes per row, or 594 with the border's extra column.
  u32 const cellIn = g.inPadded ? 60 : 33, cellOut = g.outPadded ? 99 : 33, border = g.inBorder ? 1 : 0;
  // A stride of zero or less counts as 0 here, since a negative one cast to u32 would become huge;
  // the test below then rejects it.
  u64 const inBytes = u64(g.rows + border) * u32(g.inStride > 0 ? g.inStride : 0);
  bool const fits = g.inStride > 0 && u64(g.cols + border) * cellIn * 2 <= u64(g.inStride) &&
                    cd.ltmGridBytes > 0 && inBytes <= u64(cd.ltmGridBytes) && u64(g.cols) * cellOut * 2 <= stride &&
                    u64(g.rows) * stride <= b->size[0];
  if (!fits) {
    LUMO_ERR("ch=%lu: HPP grid of %u x %u does not fit its LTM grid (%d bytes) or buffer", channel, unsigned(g.cols),
             unsigned(g.rows), int(cd.ltmGridBytes));
    return false;
  }
  misc->CalcHPPGridLut(&g, stride, static_cast<u16*>(b->address[0]), nullptr, 1.0f, true, false);
  u64 const payload = u64(r->hppGridRows) * stride;
  b->PayloadSet(payload < b->size[0] ? u32(payload) : u32(b->size[0]));
  // Has to follow CalcHPPGridLut, which fills the buffer through its CPU address.
  b->WriteBack();
  // The blend of the LTM and its colour conversion, inverted for the SBM mix.
  u16 blend[257];
  // The 257 blend entries are read from the LTM mix here and written unchanged to the SBM mix
  // below, so both use the same weights.
  d->WMixMemAccess(blend, 0, 257, false);
  i32 pre[3], post[3], negA[3], negB[3];
  i16 coeff[9], inverse[9];
  // Offsets and coefficients are read back from the driver, so the inverse matches the conversion
  // programmed at this moment. A conversion changed later needs another refresh to match.
  d->CSCOffsetGet(pre, post);
  d->CSCCoefficientsGet(coeff);
  misc->CalcSBMwMixCSCOffset(pre, post, negA, negB);
  misc->CalcSBMwMixCSCCoeffs(coeff, inverse);
  r->hppGridRows = 6;
  r->hppGridStride = r->hppLargeGrid ? 792 : 264;
  r->hppGridReserved = 0;
  sAlgoLtmGridInfo const& l = cd.ltmGridInfo;
  u16 const region[4] = {u16(l.left * 2), u16(l.top * 2), u16(l.right * 2), u16(l.bottom * 2)};
  d->HPPConfig(u16(g.cols), u16(g.rows), region, r->hppLargeGrid != 0);
  d->SBMWMixMemAccess(blend, 0, 257, true);
  d->SBMwMixCSCOffsetSet(negA, negB);
  d->SBMwMixCSCCoefficientsSet(inverse);
  r->hppActive = 1;
  return true;
}

// Here t says whether the HPP grid is wanted, normally following the LTC enable, and a and b go to
// SBMConfig. The function ends either with a refreshed grid or with HPP bypassed, and sbmUpdateDue
// is cleared both ways.
void CAlgoControlVuno::SBMSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->clrProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  CISPCLRProcDrvVuno* d = s->clrProc;
  u32 u = fr->mainFlash ? 2 : r->nrUseCase % 3;
  bool t = d->IsLTCEnable() != 0;
  r->sbmStepFlags[0] = r->sbmStepFlags[1] = r->sbmStepFlags[2] = 0;
  bool a = true, b = false;
  // From step 5 the multi-step sequence overrides those defaults. Step 5 gives flags 1, 1, 1 with
  // no grid and b set; step 8 gives 1, 1, 0 with the grid wanted and b clear; step 9 gives 1, 1, 0
  // with no grid and b set again.
  if (r->multiStepActive && r->multiStepMode == 1 && r->multiStepIndex >= 5) {
    u32 step = r->multiStepIndex;
    r->sbmStepFlags[0] = r->sbmStepFlags[1] = 1;
    r->sbmStepFlags[2] = step < 8;
    t = step == 8;
    a = false;
    b = step != 8;
  }
  // hppActive is cleared here and set again only by a successful HPPGridRefresh.
  if (r->sbsActive && r->sbmUpdateDue) {
    r->hppActive = 0;
    d->SBMBypass(false);
    d->SBMConfig(r->clrWidth, r->clrHeight, AlgoSetupFrameMeta(meta)->ispGain, r->sharpenKnob[u], a, b);
  }
  sAlgoControlChDescr& cd = mpChDescr[channel];
  if (t && cd.ltmGainGrid != nullptr) {
    // The old buffer goes back before a new one is requested, so the channel holds at most one and
    // a small pool can hand the same one out again.
    if (r->hppGridBuffer != nullptr) r->hppGridBuffer->Release();
    r->hppGridBuffer = r->hppGridPool != nullptr ? r->hppGridPool->Get(0) : nullptr;
    if (r->hppGridBuffer == nullptr) {
      if (DbgLevelGet() >= 10)
        CLogger::Error("ALGO ERR: ", "filters/AlgoControl/CAlgoControlVuno", __LINE__, "Can't get HPP Gain grid buffer");
    } else if (HPPGridRefresh(channel, cd)) {
      // Returning here skips the bypass below. Every other route reaches it: grid not wanted, no
      // LTM grid, no buffer, or a refresh that failed.
      r->sbmUpdateDue = 0;
      return;
    }
  }
  d->HPPBypass(true);
  r->sbmUpdateDue = 0;
}

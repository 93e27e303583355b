// The raw front end's per-frame set-ups: the split of the raw frame between
// the two raw scalers, black level with its range-restoring gain (or the
// linearization ramp when that gain overflows), FHS, and the raw-domain
// blocks: raw noise filter, RVF, HRD, white-balance gains, HR, demosaic,
// CCF and the full-resolution scaler with multi-band noise reduction and SBS.
#include <math.h>
#include <string.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "bases/CSensorTuningParam.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "common/Unaligned.h"
#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "drivers/Algorithm/LSC/CLensShadingVano.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "service/CCameraServices.h"

// Returns a pointer into the host buffer itself, not a copy, so it stays usable only as long as
// the buffer does. It returns null for a missing or short buffer, an unknown section, or a section
// that doesn't fit. Nothing here aligns the offset, which is why callers read multi-byte fields
// through UnalignedLoad or memcpy.
u8* AlgoRawSetup::HostSection(CBuffer* host, u32 section, u32 bytes) {
  if (host == nullptr || host->address[0] == nullptr || host->size[0] < sizeof(sCIspMetaDataSharedHeader) ||
      section >= kHostMetaSections)
    return nullptr;
  u8* base = static_cast<u8*>(host->address[0]);
  sCIspMetaDataSharedHeader h;
  memcpy(&h, base, sizeof h);
  u32 off = h.offsets[section];
  // Offset 0 marks an absent section, and an offset inside the header is refused. The sum is taken
  // in 64 bits because a large 32-bit offset plus the length could wrap and pass the size test.
  if (off == 0 || off < sizeof h || u64(off) + bytes > host->size[0]) return nullptr;
  return base + off;
}

// The result aliases the metadata buffer, so whatever a set-up writes through it stays in the
// frame's record. Each caller treats null as "leave this block as it is".
sMetaData* AlgoRawSetup::FrameOf(CBuffer* meta) {
  if (meta == nullptr || meta->address[0] == nullptr || meta->size[0] < sizeof(sMetaData)) return nullptr;
  return static_cast<sMetaData*>(meta->address[0]);
}

bool AlgoRawSetup::SlotDue(u16 slot, u32 frame, float rate, bool missing) {
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  // Without the decimation service nothing can say whether a slot is due, so the caller picks the
  // answer through missing. With the service, index and set are only required outputs and are
  // dropped.
  if (d == nullptr) return missing;
  rate = CPipelineDecimationService::FrameStep(rate);
  float interval = rate;
  s32 index = -1, set = -1;
  return d->IsSlotReadyToRun(slot, 0, frame, &interval, &index, rate, &set);
}

// Stretches the range left above black back to 0xDEFF, with 0x1000 as a gain of one. A black of
// 0x2100 leaves 0xDEFF and gives exactly 0x1000; a black of 0 gives 3567. A black above 0xFFFF
// gives a negative gain, so callers must clamp or test the result.
i32 AlgoRawSetup::BlcGain(i32 black) {
  i32 d = 0xFFFF - black;
  return d == 0 ? 0 : i32(0xDEFF000) / d;
}

// Resamples a profile spread evenly from centre to corner onto steps of 2^radiusScale pixels, by
// linear interpolation. With halves 300 and 400, R is 500; for scale 1, entry 100 is radius 200,
// which falls in segment 102 between radii 199 and 201, so the output lies halfway between
// profile[102] and profile[103].
void AlgoRawSetup::RadialGains(u16 const profile[257], u32 halfW, u32 halfH, u32 radiusScale, u16 out[257]) {
  u32 R = u32(sqrtf(float(halfW) * float(halfW) + float(halfH) * float(halfH)));
  for (u32 i = 0; i < 257; ++i) {
    i64 x = i64(i) << (radiusScale & 31);
    i64 p = 256 * x;
    i64 k = R == 0 ? 0 : p / R;
    // k + 1 must stay inside the 257 entries. Radii past the corner therefore carry on along the
    // slope of the last segment.
    if (k > 255) k = 255;
    i64 a = (k * R) >> 8, b = ((k + 1) * R) >> 8;
    // For a radius R below 256, neighbouring segment ends can round to the same pixel. The test
    // avoids dividing by zero and takes the profile point as it is.
    i64 corr = b == a ? 0 : (i64(profile[k + 1]) - profile[k]) * (x - a) / (b - a);
    out[i] = u16(i64(profile[k]) + corr);
  }
}

namespace {

// An entry without extra information counts as kind 0, so the special handling of kinds 2 and 3
// needs an entry that really carries the record. Code reached only for kind 3 may therefore use
// extra without a null test.
u8 Kind(sFrameExtraInfo const* x) { return x != nullptr ? x->kind : 0; }
// The mode sits in bits 8 to 11 of the word; the other bits don't matter here.
bool BypassFrame(sAlgoRawFrameMeta const* r) { return ((r->rawOutputMode >> 8) & 0xF) == 1; }

enum : u32 { kSec7Bytes = kHostMetaSection7Bytes, kSec0Bytes = 0x200 };
static_assert(kSec7Bytes <= kSec0Bytes, "the zero section stands for section 7 too");
// The zero section that stands for a missing one.
u8 const kNoSection[kSec0Bytes] = {};

}  // namespace

// ---- the entry points of the controller's set-up table ----

namespace {
// Copies the extra record out of the queue entry, and only when the entry is a buffer reference
// with enough extra bytes. The copy lives in the entry point's stack frame, so a set-up must not
// keep the pointer from Extra() after it returns.
struct FrameOfEntry {
  explicit FrameOfEntry(sEntry* e) {
    has = e != nullptr && e->type == CLIST_MSG_BUFFREF && e->buffRef.extraSize >= sizeof extra;
    if (has) memcpy(&extra, e->buffRef.extra, sizeof extra);
  }
  sFrameExtraInfo extra{};
  bool has;
  sFrameExtraInfo const* Extra() const { return has ? &extra : nullptr; }
};
}  // namespace

// Copies the descriptor's sizes and host commands into the raw set-up state. Each generated entry
// point runs it before its frame set-up, so a set-up sees the values current at its own call and
// not those of an earlier block.
void CAlgoControlVuno::RawSetupSizesTake(unsigned long channel) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr) return;
  sAlgoControlChDescr const* d = Descriptor(channel);
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  // The host's black level and front-scaler commands.
  if (d->blcConfigured) {
    for (u32 c = 0; c < 4; ++c) r->hostBlc.blackLevel[c] = d->blackLevel[c];
    // Set here but not cleared here: once the host has configured black levels, a later call
    // without them leaves the last levels and the enable in force.
    r->hostBlc.enable = 1;
  }
  r->fsclCrop = d->fsclCrop;
  // Width is in the low half of the word and height in the high half: 0x04380780 gives 1920 by
  // 1080.
  r->fsclOutputSize[0] = u16(d->fsclOutSize), r->fsclOutputSize[1] = u16(d->fsclOutSize >> 16);
  r->fsclCropValid = d->fsclOutSizeChanged;
  // The crop and output size above are taken on each call, but the geometry below only once the
  // descriptor marks it valid. Until then the previous sizes remain in use.
  if (!d->sizesValid) return;
  r->dualRscl = d->dualRsclActive;
  s->rawInputWidth = d->rawInW;
  s->rawInputHeight = d->rawInH;
  r->rsclInWidth = d->rsclInW;
  r->rsclInHeight = d->rsclInH;
  r->rsclKeptWidth = d->rsclHalfW;
  r->rawScalerWidth = d->rnfW;
  r->rawScalerHeight = d->rnfH;
  r->fsclWidth = d->fsclOutW;
  r->fsclHeight = d->fsclOutH;
  r->clrWidth = d->clrW;
  r->clrHeight = d->clrH;
}

// Copies the descriptor's noise settings into the state that the raw noise filter and scaler
// set-ups read. It programs no hardware, so a change takes effect when those set-ups next
// recompute.
void CAlgoControlVuno::NoiseSettingsChanged(unsigned long channel) {
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  if (r == nullptr) return;
  sAlgoControlChDescr const* d = Descriptor(channel);
  r->rnfEnable = d->rnfEn;
  r->dpcEnable = d->dpcEn;
  memcpy(r->rnfStrength, d->rnfStrength, sizeof r->rnfStrength);
  r->rnfKnob = d->rnfKnob;
  r->rnfRadiusScale = d->rnfRadiusScale;
  // This is only the profile over the image radius. The table handed to the driver is derived from
  // it in ComputeRNFRadialGain.
  memcpy(r->rnfRadialProfile, d->rnfRadialGains, sizeof r->rnfRadialProfile);
  memcpy(r->sharpenKnob, d->shKnob, sizeof r->sharpenKnob);
  r->nfKnob = d->nfKnob;
  r->cnfEnable = d->cnfEn[0], r->cnfEnableStill = d->cnfEn[1];
  // MBNR: the set-up's record is the flag and the five strength pairs.
  static_assert(sizeof r->mbnrConfig[0] == sizeof d->hostMeta.mbnrState[0]);
  for (u32 u = 0; u < 3; ++u) {
    r->mbnrEnable[u] = d->mbnrHwEn[u];
    // Skips four leading bytes and takes 11: one flag and five pairs. FSCLSetupFrame relies on
    // this layout when it reads step q at 1 + 2q and 2 + 2q, so for q = 4 it ends at index 10, the
    // last byte.
    memcpy(r->mbnrConfig[u], d->hostMeta.mbnrState[u] + 4, 11);
  }
  // The change is latched in the channel state before the descriptor's flag is cleared. It so
  // survives until a scaler set-up consumes it, even if this method runs again in between without
  // a new change.
  if (d->mbnrChanged) r->mbnrConfigDirty = 1;
  Descriptor(channel)->mbnrChanged = 0;
}

// Expands to one public entry point per frame set-up. The order matters: the extra record is
// copied, the sizes are refreshed, and then the Frame method runs with buffers 1 and 2 of the
// entry. The result is 0 even where the set-up returned early.
#define ALGO_VUNO_FRAME_ENTRY(name)                                                      \
  int CAlgoControlVuno::name(unsigned long channel, sEntry* entry) {                    \
    FrameOfEntry f(entry);                                                             \
    RawSetupSizesTake(channel);                                                        \
    name##Frame(channel, AlgoVunoBuf(entry, 1), AlgoVunoBuf(entry, 2), f.Extra());     \
    return 0;                                                                          \
  }
ALGO_VUNO_FRAME_SETUPS(ALGO_VUNO_FRAME_ENTRY)
#undef ALGO_VUNO_FRAME_ENTRY
#define ALGO_VUNO_LSC_FRAME_ENTRY(name)                                                                       \
  int CAlgoControlVuno::name(unsigned long channel, sEntry* entry) {                                         \
    FrameOfEntry f(entry);                                                                                  \
    RawSetupSizesTake(channel);                                                                             \
    name##Frame(channel, AlgoVunoBuf(entry, 1), AlgoVunoBuf(entry, 2), AlgoVunoBuf(entry, 4), f.Extra());   \
    return 0;                                                                                               \
  }
ALGO_VUNO_LSC_FRAME_SETUPS(ALGO_VUNO_LSC_FRAME_ENTRY)
#undef ALGO_VUNO_LSC_FRAME_ENTRY

// ---- raw scalers ----

void CAlgoControlVuno::RsclCropMergeSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*,
                                          sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->rawProc == nullptr || meta == nullptr) return;
  u32 W = s->rawInputWidth, H = s->rawInputHeight, Wi = r->rsclInWidth, Hi = r->rsclInHeight, Wk = r->rsclKeptWidth;
  if (r->dualRscl) {
    // Raw scaler 1 starts 64 columns left of the middle, so the two halves
    // overlap by what the merge drops.
    r->rsclCrop[0] = {0, 0, Wi, Hi};
    // The test keeps the unsigned subtraction from wrapping on a frame narrower than 128 columns.
    // A width of 4000 puts the second crop at column 1936.
    r->rsclCrop[1] = {W / 2 >= 64 ? W / 2 - 64 : 0, 0, Wi, Hi};
    sDualRsclCropConfigInfo crop{W, H, {r->rsclCrop[0], r->rsclCrop[1]}};
    s->rawProc->DualRsclCropConfig(1, &crop);
    // Merge columns are in halved units, so the 64-column lead of scaler 1 becomes 32. With W =
    // 4000, Wi = 2064 and Wk = 2000 the last four values are 0, 1000, 32 and 1032: column 32 of
    // the second half is raw column 1936 + 64 = 2000, exactly where the first half stops.
    sDualRsclMergeConfigInfo merge{{Wi / 2, Hi, Wi / 2, Hi, 0, Wk / 2, 32, Wk / 2 + 32}};
    s->rawProc->DualRsclMergeConfig(true, &merge);
    return;
  }
  // Both are switched off explicitly, since a channel that leaves dual-scaler operation would
  // otherwise keep the split and merge of its last dual frame.
  s->rawProc->DualRsclCropConfig(0, nullptr);
  s->rawProc->DualRsclMergeConfig(false, nullptr);
  r->rsclCrop[0] = {0, 0, Wi, Hi};
  // With a single scaler the second crop is empty, except for capture kind 1, where it repeats the
  // first.
  r->rsclCrop[1] = AlgoRawFrameMeta(meta)->captureKind == 1 ? r->rsclCrop[0] : sBTRect{0, 0, 0, 0};
}

void CAlgoControlVuno::FHSSetupFrame(unsigned long channel, CBuffer*, CBuffer*, sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || s->rawProc == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  if (r->dualRscl) {
    // Each scaler handles its own half, so both get the same input width and half of it as output.
    // The single-scaler case only bypasses index 0.
    s->rawProc->FHSConfig(r->rsclInWidth, u16(r->rsclInWidth / 2), 0);
    s->rawProc->FHSConfig(r->rsclInWidth, u16(r->rsclInWidth / 2), 1);
  } else {
    s->rawProc->FHSBypass(true, 0);
  }
}

void CAlgoControlVuno::BLCSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                                sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  // On frames where no update is due the previous programming stays in place, including the choice
  // between the black-level path and the ramp.
  if (s == nullptr || meta == nullptr || !s->processingUpdateDue) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  u8* sec7 = AlgoRawSetup::HostSection(hostMeta, 7, kSec7Bytes);

  // A host raw frame carries its adjustment in section 7; without the
  // section it has none (rather than reading a record that is not there).
  i16 adj = 0;
  if (f->frameSource == 5) {
    if (sec7 != nullptr) adj = UnalignedLoad<i16>(sec7 + offsetof(sHostMetaBlocks, blackLevel));
  } else if (CTuningParamService::instance != nullptr) {
    // The tuned adjustment depends on the frame's gains and sensor mode. With no tuning service,
    // or no parameters for this id, it stays 0.
    if (CSensorTuningParam* t = CTuningParamService::instance->TuningParamsByID(f->tuningId)) {
      sSensorTuningFrameMeta tm{};
      tm.gain[0] = f->sensorGainA;
      tm.gain[1] = f->sensorGainB;
      tm.gain[2] = f->ispGain;
      tm.mode = f->sensorMode;
      adj = t->BLCOffsetAdjustmentGet(&tm);
    }
  }
  // Kept because DemosaicSetupFrame adds it to the black level when it works out its HDR gain.
  // That set-up has to run after this one to see the frame's own value.
  r->blcAdjustment = adj;
  mpChDescr[channel].hostMeta.blackLevelApplied = u16(adj);
  // Kind 3 uses the levels stored with the frame, other kinds those of the channel's host. P
  // points at the record, so the post-offsets cleared under an override are cleared in that record
  // and not just for this call.
  sAlgoBlcConfig* P = Kind(extra) == 3 ? &fr->blc : &r->hostBlc;
  bool override = sec7 != nullptr && sec7[offsetof(sHostMetaBlocks, blcOverride)] != 0;
  u32 nBlc = r->dualRscl ? 2 : 1;

  i32 total[4];
  i32 gain3 = 0;
  bool overflow = false;
  for (u32 c = 0; c < 4; ++c) {
    total[c] = fr->sensorBlack[c] + P->blackLevel[c] + adj;
    i32 g = AlgoRawSetup::BlcGain(total[c]);
    if (f->linPresent) {
      // linGain has 8 fractional bits, so 256 leaves the gain alone. A gain of 0x1000 with a
      // linGain of 0x1000 gives 0x10000, the first value that no longer fits 16 bits and so
      // selects the ramp.
      g = i32((i64(fr->linGain) * g) >> 8);
      if (c == 3) overflow = g >= 0x10000;
    }
    if (override) {
      // An override ignores the per-channel totals and derives one common gain from the frame's
      // black level, by the same formula as BlcGain. It also replaces the linearization gain
      // computed above.
      u32 d = 0xFFFFu - u16(f->blackLevel);
      g = d == 0 ? 0 : i32(0xDEFF000u / d);
      P->postOffset[c] = 0;
    }
    // The ramp is built from this unclamped channel-3 value. The clamp below only serves the
    // 16-bit gain register.
    if (c == 3) gain3 = g;
    u32 clamped = g < 0 ? 0 : (g > 0xFFFF ? 0xFFFF : u32(g));
    for (u32 i = 0; i < nBlc; ++i)
      if (s->rsclBlc[i] != nullptr) s->rsclBlc[i]->GainSet(c, clamped);
  }
  for (u32 i = 0; i < nBlc; ++i)
    if (s->rsclBlc[i] != nullptr) s->rsclBlc[i]->Enable(P->enable != 0);

  // Each channel's pre-offset is its own total black (a single channel-3
  // value would leave the other channels' black in the image).
  u32 pre[4];
  // Offsets are negative numbers held in 17-bit two's complement, hence the mask: a black of
  // 0x2100 becomes 0x1DF00. With linearization or an override the four channels share the frame's
  // black level.
  for (u32 c = 0; c < 4; ++c)
    pre[c] = (f->linPresent || override) ? u32(-i32(f->blackLevel)) & 0x1FFFF : u32(-total[c]) & 0x1FFFF;

  if (overflow) {
    // Entry i is i * gain3 * 256 / 0xFFFF. A gain of 0x10000 gives 256 for entry 1 and 65537 for
    // entry 256. The product reaches 2^32 at that last entry, so it needs 64 bits.
    for (u32 i = 0; i < 257; ++i) r->blcRamp[i] = u32((u64(i) * (u64(u32(gain3)) << 8)) / 0xFFFF);
    for (u32 i = 0; i < nBlc; ++i) {
      if (s->rscl[i] == nullptr) continue;
      s->rscl[i]->SLinMemAccess(4, r->blcRamp, 0, 257, true);
      s->rscl[i]->SLINBypass(false);
    }
    for (u32 c = 0; c < 4; ++c)
      for (u32 i = 0; i < nBlc; ++i) {
        // On this path the black is subtracted at the linearization input, so the black-level
        // block gets a pre-offset of 0. Giving it the real offset as well would remove the black
        // twice.
        if (s->rsclBlc[i] != nullptr) s->rsclBlc[i]->OffsetsSet(c, 0, u32(-i32(P->postOffset[c])) & 0x1FFFF);
        if (s->rscl[i] != nullptr) s->rscl[i]->SLinOffsetInSet(c, pre[c]);
      }
    return;
  }
  for (u32 c = 0; c < 4; ++c)
    for (u32 i = 0; i < nBlc; ++i)
      if (s->rsclBlc[i] != nullptr) s->rsclBlc[i]->OffsetsSet(c, pre[c], u32(-i32(P->postOffset[c])) & 0x1FFFF);
  // Needed after an overflowing frame, which leaves the linearization stage running with its ramp.
  for (u32 i = 0; i < nBlc; ++i)
    if (s->rscl[i] != nullptr) s->rscl[i]->SLINBypass(true);
}

// ---- raw noise filter ----

void CAlgoControlVuno::RNFSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                                sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->rawProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  CISPRawProcDrvVuno* d = s->rawProc;
  bool kind3 = Kind(extra) == 3;
  bool capture = fr->captureFlagA || fr->captureFlagB;
  u32 sensorGain = u16((u32(f->sensorGainA) * f->sensorGainB) >> 8);

  // A host raw frame is filtered with the gains, colours and noise levels recorded in its own
  // section 7, not with the channel's live settings. Tuning id, sensor mode and capture flags
  // still come from the frame metadata.
  if (f->frameSource == 5) {
    u8 const* s0 = AlgoRawSetup::HostSection(hostMeta, 0, kSec0Bytes);
    u8 const* s7 = AlgoRawSetup::HostSection(hostMeta, 7, kSec7Bytes);
    // Substituting zeros keeps the reads below free of null tests. A missing section 7 reads as
    // "filter not enabled" and ends in bypass.
    if (s0 == nullptr) s0 = kNoSection;
    if (s7 == nullptr) s7 = kNoSection;
    // Both conditions have to hold. This exit and the disabled case below both skip RNFApply,
    // unlike the live path, which calls it on each frame.
    if (s0[0x49] == 1 && s7[offsetof(sHostMetaBlocks, rnfKeepBypassed)] != 0) {
      d->RNFBypass(true);
      return;
    }
    d->RNFBypass(s7[offsetof(sHostMetaBlocks, rnfEnabled)] == 0);
    if (s7[offsetof(sHostMetaBlocks, rnfEnabled)] != 0) {
      d->RNFConfig(s7[offsetof(sHostMetaBlocks, rnfMode0)] != 0, s7[offsetof(sHostMetaBlocks, rnfMode1)] != 0, r->rnfBinning[0] != 0, r->rnfBinning[1] != 0);
      d->RNFRadiusScaleSet(r->rnfRadiusScale);
      u16 colour[3];
      // Copied byte by byte because the section may start at an odd address, while RNFProcess
      // wants an array of u16.
      memcpy(colour, s7 + offsetof(sHostMetaBlocks, rnfColour), sizeof colour);
      using S7 = sHostMetaBlocks;
      d->RNFProcess(f->tuningId, kind3, s7[offsetof(S7, rnfKnob)], UnalignedLoad<u16>(s7 + offsetof(S7, rnfSensorGain)),
                    UnalignedLoad<u16>(s7 + offsetof(S7, rnfGainA)), UnalignedLoad<u16>(s7 + offsetof(S7, rnfGainB)),
                    UnalignedLoad<u16>(s7 + offsetof(S7, rnfIspGain)), UnalignedLoad<u16>(s7 + offsetof(S7, secondMode)),
                    UnalignedLoad<u32>(s7 + offsetof(S7, rnfReserved)), colour, UnalignedLoad<u32>(s7 + offsetof(S7, rnfNoiseA)),
                    UnalignedLoad<u32>(s7 + offsetof(S7, rnfNoiseB)), fr->noiseModeFlag != 0, capture, f->sensorMode, r->sbsActive,
                    r->mbnrEnable[r->nrUseCase % 3] != 0, fr->bracketType, false, false);
      d->RNFApply(false, 128);
    }
    return;
  }

  bool update;
  // The strengths are worked out anew on the first frame, for any use case but 0, and when the
  // channel asks for full rate. Otherwise decimation slot 3, a bracket capture or a forced frame
  // decides, and without the service the last result is kept.
  if (fr->frameCount == 0 || r->nrUseCase != 0 || r->noiseEveryFrame || r->fullRateProcessing)
    update = true;
  else if (CPipelineDecimationService::instance != nullptr)
    update = AlgoRawSetup::SlotDue(3, fr->frameCount, fr->decimationRate, false) || fr->bracketCapture ||
             fr->forceProcessingFlag;
  else
    update = false;

  if (r->rnfEnable && update) {
    // Flash frames take strength set 2 whatever the use case; the modulo keeps the index inside
    // the three sets.
    u32 u = fr->mainFlash ? 2 : r->nrUseCase % 3;
    r->rnfKnob = r->rnfStrength[u];
    // The inputs of this calculation are kept in the channel state and mirrored into the host
    // record below, so both describe the last frame that was really recomputed. They must stay in
    // step with the RNFProcess arguments, or the report would not match the filtering.
    r->rnfRecKnob = r->rnfKnob;
    r->rnfRecSensorGain = sensorGain;
    r->rnfRecGainA = f->sensorGainA;
    r->rnfRecGainB = f->sensorGainB;
    r->rnfRecIspGain = f->ispGain;
    memcpy(r->rnfRecColourGains, fr->wbGainsNoise, sizeof r->rnfRecColourGains);
    r->rnfRecReserved = 0;
    r->rnfRecNoiseA = fr->levelB;
    r->rnfRecNoiseB = fr->levelA;
    // The record the host report carries for the frame.
    auto& hp = mpChDescr[channel].hostMeta.rnfFrameParams;
    hp.knob = r->rnfRecKnob, hp.mode[0] = r->rnfConfig[0], hp.mode[1] = r->rnfConfig[1], hp.reserved = r->rnfRecReserved;
    hp.sensorGain = r->rnfRecSensorGain, hp.ispGain = r->rnfRecIspGain;
    hp.gainA = r->rnfRecGainA, hp.gainB = r->rnfRecGainB;
    memcpy(hp.colour, r->rnfRecColourGains, sizeof hp.colour);
    hp.noiseA = r->rnfRecNoiseA, hp.noiseB = r->rnfRecNoiseB;
    d->RNFConfig(r->rnfConfig[0] != 0, r->rnfConfig[1] != 0, r->rnfBinning[0] != 0, r->rnfBinning[1] != 0);
    d->RNFRadiusScaleSet(r->rnfRadiusScale);
    d->RNFProcess(f->tuningId, kind3, r->rnfKnob, sensorGain, f->sensorGainA, f->sensorGainB, f->ispGain,
                  f->secondModeValue, 0, fr->wbGainsNoise, fr->levelB, fr->levelA, fr->noiseModeFlag != 0, capture,
                  f->sensorMode, r->sbsActive, r->mbnrEnable[r->nrUseCase % 3] != 0, fr->bracketType, false, false);
  }
  // Kind 3 is tested first, so such a frame is filtered even if its output mode asks for bypass or
  // the channel has the filter off.
  if (kind3)
    d->RNFBypass(false);
  else if (BypassFrame(fr))
    d->RNFBypass(true);
  else
    d->RNFBypass(r->rnfEnable == 0);
  // Called also when RNFProcess was skipped, so the bypass choice above comes with the parameters
  // of the last update.
  d->RNFApply(false, 128);
}

int CAlgoControlVuno::ComputeRNFRadialGain(unsigned long channel) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr) return -1;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  // The calibrated full size is first known once LSCSetupFrame or another owner has filled it in.
  // While both sides are zero the resampling is skipped and the gains already held are handed to
  // the driver. Only a missing set-up state gives -1.
  if (r->lscFullWidth != 0 || r->lscFullHeight != 0)
    AlgoRawSetup::RadialGains(r->rnfRadialProfile, r->lscFullWidth / 2u, r->lscFullHeight / 2u, r->rnfRadiusScale,
                              r->rnfRadialGains);
  if (s->rawProc != nullptr) s->rawProc->RNFRadialGainsInit(r->rnfRadialGains);
  return 0;
}

// ---- RVF, HRD ----

void CAlgoControlVuno::RVFSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->rawProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  CSensorTuningParam* t = CTuningParamService::instance != nullptr
                              ? CTuningParamService::instance->TuningParamsByID(AlgoSetupFrameMeta(meta)->tuningId)
                              : nullptr;
  u8 const* setting = t != nullptr ? static_cast<u8 const*>(t->RVFSetting()) : nullptr;
  // The setting is loaded once and then held until rvfConfigured is cleared, so a different tuning
  // id on a later frame doesn't reload it. Its first byte acts as a switch in the bypass decision
  // below.
  if (!r->rvfConfigured && setting != nullptr) {
    s->rawProc->RVFConfig(setting);
    r->rvfConfigured = 1;
  }
  // Without a tuned setting the filter has nothing to run with.
  s->rawProc->RVFBypass(!r->rvfEnable || setting == nullptr || setting[0] == 0);
}

void CAlgoControlVuno::HRDSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->rawProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  CSensorTuningParam* t = CTuningParamService::instance != nullptr
                              ? CTuningParamService::instance->TuningParamsByID(f->tuningId)
                              : nullptr;
  // The tuning is chosen by whether the frame is a capture, but it is only loaded while
  // hrdConfigured is clear. Later frames of the other type keep the first setting.
  void const* setting = t != nullptr ? t->HRDSetting(fr->captureFlagA || fr->captureFlagB) : nullptr;
  if (!r->hrdConfigured && setting != nullptr) {
    s->rawProc->HRDConfig(setting, nullptr, f->firstPixel, fr->hdrFlag != 0, fr->captureFlagA != 0,
                          fr->captureFlagB != 0);
    r->hrdConfigured = 1;
  }
  // Stays bypassed until a setting has been loaded, even if the channel enables the block.
  // HRDProcess is called in either case.
  s->rawProc->HRDBypass(r->hrdEnable == 0 || !r->hrdConfigured);
  s->rawProc->HRDProcess(meta, r->hrdKnob);
}

// ---- white balance ----

void CAlgoControlVuno::WBGSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->wbg == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  static constexpr u32 kOrder[4] = {1, 2, 0, 3};
  CISPGOCDrv* w = s->wbg;
  // A bypass frame gets a gain of one and its black pedestal back: 0xDEFF + 0x2100 = 0xFFFF, hence
  // the higher upper clip. It returns without touching wbgLastGains, so held gains survive it.
  if (BypassFrame(fr)) {
    for (u32 c : kOrder) {
      w->OffsetsSet(c, 0, 0x2100);
      w->ClipsSet(c, 0x1DF00, 0xFFFF);
      w->GainSet(c, 0x1000);
    }
    return;
  }
  for (u32 c : kOrder) {
    w->OffsetsSet(c, 0, 0);
    // 0x1DF00 is -0x2100 in the 17-bit form used for black-level offsets, so values below black
    // are not cut at zero. The upper limit 0xDEFF is the full scale that BlcGain produces.
    w->ClipsSet(c, 0x1DF00, 0xDEFF);
  }
  u32 side = r->flowSide ? 1 : 0;
  // Mode 2 takes the manual gains and mode 0 the frame's. Any other value matches neither branch
  // and so keeps the gains last used for either side.
  if (r->wbgManualMode[side] == 2)
    r->wbgLastGains = r->wbgManualGains[side];
  else if (r->wbgManualMode[side] == 0)
    r->wbgLastGains = (r->multiPassActive && r->multiPassMode == 2) || fr->useAwbRecordGains ? fr->awbRecordGains
                                                                                              : fr->wbGains;
  sBTRGGB16 g = r->wbgLastGains;
  // Channel numbers don't follow the colour order: 0 is gr, 1 is r, 2 is b and 3 is gb.
  w->GainSet(1, g.r);
  w->GainSet(2, g.b);
  w->GainSet(0, g.gr);
  w->GainSet(3, g.gb);
}

// ---- HR ----

void CAlgoControlVuno::HRSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, CBuffer*, sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->rawProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  CBuffer* hr = r->hrBuffer;
  // The parameters come from the buffer held in the channel state, not from the arguments. A null,
  // short or absent buffer, or a bypass frame, falls through to the bypass below.
  if (hr != nullptr && hr->address[0] != nullptr && hr->size[0] >= sizeof(sRawProcHRParams) &&
      !BypassFrame(AlgoRawFrameMeta(meta))) {
    sRawProcHRParams const* p = static_cast<sRawProcHRParams const*>(hr->address[0]);
    s->rawProc->HRParamSet(p->params);
    r->hrApplied = 1;
    // The table itself is not copied. Only its address and size are noted, so the memory behind it
    // has to outlive this call.
    r->hrTableAddress = p->tableAddress;
    r->hrTableCount = p->tableCount;
    r->hrTableBytes = u32(p->tableCount) * p->elementBytes;
    return;
  }
  s->rawProc->HRBypass(true);
  // Clearing the table record along with the flag keeps a later reader from using the table of an
  // earlier frame.
  r->hrApplied = 0;
  r->hrTableAddress = 0;
  r->hrTableCount = 0;
  r->hrTableBytes = 0;
}

// ---- demosaic, CCF ----

void CAlgoControlVuno::DemosaicSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->rawProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  bool kind3 = Kind(extra) == 3;
  s->rawProc->DemosaicSetInputSel(0);
  // Runs once until the flag is cleared. The radius scale is shared with the raw noise filter but
  // is only passed on here, so a later change doesn't reach the demosaic block by itself.
  if (!r->demosaicInitialised) {
    s->rawProc->DemosaicInit();
    s->rawProc->DemosaicRadiusScaleSet(r->rnfRadiusScale);
    r->demosaicInitialised = 1;
  }
  if (s->processingUpdateDue) {
    // Three gains with 8 fractional bits each make 24, and the shift brings that back to 8: 512,
    // 256 and 256 give 512, a gain of two. The product is formed in 64 bits so that it can't
    // overflow.
    r->demosaicGain = u32((u64(f->sensorGainA) * f->sensorGainB * f->ispGain) >> 16);
    // Without HDR the value is 256, which stands for a gain of one.
    u64 h = fr->hdrFlag ? (u64(fr->hdrGainA) * fr->hdrRatio * fr->hdrGainB) >> 31 : 256;
    if (!kind3) {
      // Divides out the gain that restores the range after black subtraction. A total black of
      // 0x2100 gives q = 4096 and leaves 256 unchanged; a black of 0 gives q = 3567 and yields
      // 293. A zero or negative q gives 0 instead of a division fault.
      i32 q = AlgoRawSetup::BlcGain(fr->sensorBlack[0] + r->hostBlc.blackLevel[0] + r->blcAdjustment);
      h = q <= 0 ? 0 : (h * 4096) / u32(q);
    }
    r->demosaicHdrGain = u32(h);
  }
  u16 wb[4] = {fr->wbGains.r, fr->wbGains.gr, fr->wbGains.gb, fr->wbGains.b};
  // Called on each frame, also between updates, when demosaicGain and demosaicHdrGain still hold
  // the last computed values.
  s->rawProc->DemosaicGainAdaptiveSet(f->tuningId, kind3, r->demosaicGain, f->sensorGainA, f->sensorGainB,
                                      f->secondModeValue, r->demosaicHdrGain, r->demosaicParam, fr->levelA,
                                      fr->noiseModeFlag != 0, fr->captureFlagA || fr->captureFlagB, r->sbsActive,
                                      f->sensorMode, wb);
}

// The block is kept in bypass for each frame. Its coefficients still matter, as FSCLSetupFrame
// reads them for the noise reduction's colour conversion.
void CAlgoControlVuno::CCFSetupFrame(unsigned long channel, CBuffer*, CBuffer*, CBuffer*, sFrameExtraInfo const*) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s != nullptr && s->rawProc != nullptr) s->rawProc->CCFBypass(true);
}

// ---- full-resolution scaler, multi-band noise reduction, SBS ----

void CAlgoControlVuno::FSCLSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || s->rawProc == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  CISPRawProcDrvVuno* d = s->rawProc;
  u8 kind = Kind(extra);
  u32 sg = (u32(f->sensorGainA) * f->sensorGainB) >> 8;
  if (sg > 0xFFFF) sg = 0xFFFF;

  // A still step ignores the scaler (its noise stage works at the raw
  // size). A general-processing frame is a video frame whose noise stage
  // works at the scaler's output: it is scaled as the channel's stream is.
  if (kind == 2 || !r->fsclCropValid)
    d->SetPictureSize(0, 0, r->fsclWidth, r->fsclHeight, r->fsclWidth, r->fsclHeight, sg, false);
  else
    d->SetPictureSize(r->fsclCrop.x, r->fsclCrop.y, r->fsclCrop.width, r->fsclCrop.height, r->fsclOutputSize[0],
                      r->fsclOutputSize[1], sg, false);

  // Slot 14 decides between full recalculations. Without the service only frame 0 and full-rate
  // channels recompute, and slot 15 below then follows the same answer.
  bool recompute = fr->frameCount == 0 || r->fullRateProcessing ||
                   AlgoRawSetup::SlotDue(14, fr->frameCount, fr->decimationRate, false);
  if (recompute) {
    d->FsclProcess(f->tuningId, f->sensorMode, f->sensorGainA, f->sensorGainB, f->ispGain, fr->levelA, 256);
    d->FsclApply(r->sbsActive != 0);
  }
  bool m = CPipelineDecimationService::instance != nullptr
               ? AlgoRawSetup::SlotDue(15, fr->frameCount, fr->decimationRate, false)
               : recompute;

  u32 u = fr->mainFlash ? 2 : r->nrUseCase % 3;
  // Dot fix and chroma suppression belong to the first step, or to a frame without steps. Later
  // steps work on an image that has already been through them.
  bool first = !r->multiStepActive || r->multiStepIndex == 0;
  d->FSCLDotFixEnable(first);
  d->FSCLChromaSuppressEnable(first);

  bool inSequence = r->multiStepActive && r->multiStepMode == 1;
  u32 p = r->multiStepIndex;
  if (!r->mbnrEnable[u]) {
    d->MBNRBypass(true);
  } else {
    // The level falls by one with each step and stops at 0: a radius scale of 2 gives 2, 1, 0, 0
    // for steps 0 to 3. The subtraction is signed because an unsigned one would wrap on the later
    // steps.
    i32 level = i32(r->rnfRadiusScale) - i32(p);
    // True when SBS is idle, or on step 4, which ends a mode 1 sequence and for which SBS is
    // bypassed further down.
    bool b = !r->sbsActive || (inSequence && p == 4);
    d->MBNRSetup(level > 0 ? u32(level) : 0, b, b || (p != 0 && r->mbnrConfig[u][0] != 0));
    if (u == 1 || fr->frameCount == 0 || r->mbnrConfigDirty || m) {
      // A step beyond the five of the strength table takes the last one.
      u32 q = r->multiStepActive ? (p > 4 ? 4 : p) : 0;
      if (r->multiStepMode == 1 && q < 5) {
        // The outer two flags mark the ends of the five-step sequence: step 0 gives 0, 1, 1, steps
        // 1 to 3 give 1, 1, 1, and step 4 gives 1, 1, 0.
        r->mbnrStepFlags[0] = q != 0;
        r->mbnrStepFlags[1] = 1;
        r->mbnrStepFlags[2] = q != 4;
      }
      // The colour conversion of the white-balanced raw colours, and the
      // step's noise kernels at the frame's total gain.
      if (AlgoMisc* misc = AlgoMisc::mpInstance) {
        i16 ccf[9] = {}, csc2[9] = {};
        // Gains of one stand in when there is no white-balance driver. Otherwise they are read
        // back from it, so WBGSetupFrame has to run first if the conversion is to match this
        // frame.
        u16 gains[4] = {0x1000, 0x1000, 0x1000, 0x1000};
        d->CCFCoeffGet(ccf);
        if (s->wbg != nullptr) s->wbg->GainGet(gains);
        misc->CalcMBNRCSC2Coeffs(ccf, gains, csc2);
        d->MBNRCSC2CoeffSet(csc2);
        i8 luma[25] = {}, chroma[25] = {};
        u32 const gain = (u32(f->ispGain) * f->sensorGainA * f->sensorGainB) >> 16;
        misc->CalcMBNRNFCoeff(gain, r->mbnrConfig[u][1 + 2 * q], r->mbnrConfig[u][2 + 2 * q], 1.0f, i32(q), false,
                              luma, chroma);
        d->MBNRNFCoeffSet(luma, chroma);
      }
      d->MBNRConfig(meta, 128, q);
    }
    // Only set 0 clears the flag. After set 1 or 2 it is left raised, so the first frame back on
    // set 0 reprograms its own strengths over those of the other set.
    r->mbnrConfigDirty = u != 0;
  }

  if (!r->sbsActive) {
    d->SBSBypass(true);
    if (s->clrProc != nullptr) {
      s->clrProc->SBMBypass(true);
      s->clrProc->HPPBypass(true);
    }
    r->hppActive = 0;
    // Comes after the MBNR set-up above and overrides it: with SBS idle the noise reduction ends
    // up bypassed even when its set is enabled.
    d->MBNRBypass(true);
  } else {
    if (!inSequence)
      d->SBSSetup(true, false, r->mbnrEnable[u] != 0);
    else if (p <= 3)
      d->SBSSetup(false, p != 0, true);
    else if (p == 4)
      d->SBSBypass(true);
    // This only raises the request and never lowers it here, so it stays pending over frames that
    // meet none of these conditions.
    if (r->stillPathFlag || fr->frameCount < 2 || r->fullRateProcessing || r->nrUseCase != 0 || m)
      r->sbmUpdateDue = 1;
  }
  if (s->clrProc != nullptr) {
    s->clrProc->TileBypass(false);
    s->clrProc->TileConfig(1, true);
  }
  r->processingModeWord = inSequence && p >= 1 ? 21 : 15;
}

// ---- lens shading ----

struct sAlgoLSCStill {
  // Bypass stills and other stills have a table each, so regenerating one leaves the other's
  // contents alone. The structure is large and is therefore allocated at the first still rather
  // than with each channel.
  alignas(64) u8 tableVideo[CLensShading::kTableBytes];
  alignas(64) u8 tableBypass[CLensShading::kTableBytes];
  sLensShadingProfile profile;
  uLensShadingConfiguration config;
};

// Reads the grid from fixed byte offsets of the packed configuration. Only these fields of o are
// written; LSCStillRegenerate depends on that to keep the recorded strength, colour temperature
// and margins.
void AlgoRawSetup::LSCGridOf(uLensShadingConfiguration const* c, sAlgoLSCFields* o) {
  u8 const* b = c->bytes;
  memcpy(&o->firstPixel, b, 4);
  memcpy(o->cellMinusOne, b + 4, 4);
  memcpy(o->origin, b + 8, 4);
  memcpy(o->spacing, b + 12, 4);
  memcpy(&o->table, b + 24, 8);
  memcpy(&o->tableParam, b + 32, 4);
  o->cellSize[0] = u16(o->cellMinusOne[0] + 1u);
  o->cellSize[1] = u16(o->cellMinusOne[1] + 1u);
}

bool AlgoRawSetup::LSCFieldsOf(CBuffer const* b, sAlgoLSCFields* o) {
  // Cleared before any test, so a false result leaves zeros and not stale values.
  memset(o, 0, sizeof *o);
  if (b == nullptr || b->address[0] == nullptr || b->size[0] < sizeof(sLensShadingMeta)) return false;
  sLensShadingMeta const* m = static_cast<sLensShadingMeta const*>(b->address[0]);
  LSCGridOf(&m->adjustedConfig, o);
  // Strength and margins are wider in the record than here. They saturate at 0xFFFF, because plain
  // truncation could turn a large value into a small one.
  o->strength = u16(m->state.strength > 0xFFFF ? 0xFFFF : m->state.strength);
  o->manualCct = m->state.active != 0;
  o->split = m->state.split;
  o->normSelect = m->state.normSelect;
  o->cct = m->state.cct;
  o->profileIndex = i16(m->state.als2.history[0]);
  o->margin[0] = u16(m->adjusted.offsetX > 0xFFFF ? 0xFFFF : m->adjusted.offsetX);
  o->margin[1] = u16(m->adjusted.offsetY > 0xFFFF ? 0xFFFF : m->adjusted.offsetY);
  return true;
}

namespace {

// The strength of a still: the record's, or by the count of a multi-frame
// capture.
u16 StillStrength(sAlgoRawFrameMeta const* fr, u16 recorded) {
  if (!fr->multiFrameFlag) return recorded;
  u32 const n = fr->multiFrameCount;
  // One frame gives 0, two give 32, eight give 224, and nine or more give the full 256.
  return n < 2 ? 0 : n <= 8 ? u16((n - 1) * 32) : 256;
}

}  // namespace

// Rebuilds the shading table for a cropped still and replaces the grid in h. Each false return
// comes before h is changed, so the caller can go on with the recorded grid without checking the
// result.
bool CAlgoControlVuno::LSCStillRegenerate(unsigned long channel, sAlgoRawFrameMeta const* fr, bool bypass,
                                          sAlgoLSCFields* h) {
  sAlgoSetupChannel* s = SetupState(channel);
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoControlChDescr const& d = *Descriptor(channel);
  CLensShadingVano* ls = s->lsProfile;
  sCIspCmdNorrowChLSCConfigure const* cal = d.lsFullParams;
  if (ls == nullptr || cal == nullptr || !d.lsCroppedPresent) return false;
  if (r->lscStill == nullptr) {
    r->lscStill = static_cast<sAlgoLSCStill*>(_lumoMalloc(sizeof(sAlgoLSCStill)));
    if (r->lscStill == nullptr) {
      LUMO_ERR("ch=%lu: no room for the still's lens-shading tables", channel);
      return false;
    }
    // The allocation is kept in the channel state and reused by later stills; zeroing happens only
    // this once.
    memset(r->lscStill, 0, sizeof(sAlgoLSCStill));
  }
  sAlgoLSCStill* st = r->lscStill;
  // The profile is normalised as the channel's generator was set up (mode
  // 1); the cropped calibration is made for the still's readout first.
  bool const norm = d.lsAdaptive != 0;
  bool const flash = d.lsFlashPresent != 0 && ls->FlashLSCEnabled();
  ls->GenerateLSParamFESCroppedImage(cal, &d.lsCroppedParams, norm);
  // The two generators report differently: here 0 means failure, while GetLSParamsFromProfile
  // below returns 0 on success.
  if (ls->GenerateLSProfile(cal, &d.lsCroppedParams, norm, h->manualCct ? 1.1f : 1.0f, StillStrength(fr, h->strength),
                            true, &st->profile) == 0)
    return false;
  if (CAdaptiveLS2* als = s->adaptiveLs) {
    als->SetParamsCroppedImage(&d.lsCroppedParams, &st->profile);
    als->SetALSManualCCT(h->manualCct, h->cct);
    // The thumbnail method is replayed from the profile index stored with the frame, other methods
    // from its colour temperature, so the still follows what was recorded for it.
    if (als->Method() == kALSMethodThumbnail)
      als->ApplyALS2(0, 0, h->profileIndex, &st->profile, nullptr, nullptr, nullptr, nullptr, true, flash);
    else
      als->UpdateALS(h->cct, &st->profile);
  }
  CLensShading::NormalizeAdjustedProfile(&st->profile, bypass ? true : h->split != 0, eLSNormSelect(h->normSelect),
                                         flash, nullptr, nullptr);
  u8* table = bypass ? st->tableBypass : st->tableVideo;
  memset(st->config.bytes, 0, sizeof st->config.bytes);
  u64 const address = u64(reinterpret_cast<uintptr_t>(table));
  // The table address has to be in the configuration before GetLSParamsFromProfile runs. LSCGridOf
  // later reads it back from the same offset 24 for the DMA.
  memcpy(st->config.bytes + 24, &address, 8);
  if (ls->GetLSParamsFromProfile(&st->profile, &st->config) != 0) return false;
  // The table was written by the CPU and is fetched by DMA, so it has to leave the cache before
  // the address is handed on.
  lumoCacheClean(table, CLensShading::kTableBytes);
  // The grid below is the regenerated one; the record's other values stay.
  AlgoRawSetup::LSCGridOf(&st->config, h);
  ++r->lscStillRegenerations;
  return true;
}

void CAlgoControlVuno::LSCSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer*, CBuffer* lensShading,
                                sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  CISPLSCDrv* lsc = s->rawLsc;
  u8 kind = Kind(extra);
  // Cleared first, so an early exit reports that no shading was applied.
  r->lscApplied = 0;
  if (sCIspCmdNorrowChLSCConfigure const* cal = Descriptor(channel)->lsFullParams) {
    r->lscFullWidth = cal->calibWidth;
    r->lscFullHeight = cal->calibHeight;
  }
  // The stored frame's own buffer is not kept with its record yet: a
  // re-processed frame uses the one passed in.
  CBuffer* b = lensShading;
  sAlgoLSCFields h;
  // Without a usable record the block is switched off and the DMA record emptied, so no later step
  // fetches the table of an earlier frame.
  if (!AlgoRawSetup::LSCFieldsOf(b, &h)) {
    if (lsc != nullptr) lsc->Enable(false);
    r->lscDma.buffer = nullptr;
    r->lscDma.table = 0;
    r->lscDma.tableParam = 0;
    r->lscDma.tableSize = 0;
    return;
  }
  // Kind 3 turns shading on whatever the channel's switch says; the coverage test further down may
  // still turn it off again.
  bool on = kind == 3 || r->lscEnable;
  if (lsc != nullptr) lsc->Enable(on);
  r->lscApplied = on;

  // A still step regenerates the profile for the cropped still image; where
  // it cannot (no calibration or readout yet), the record's grid is used.
  if (kind == 2) LSCStillRegenerate(channel, fr, (fr->rawOutputMode >> 8 & 0xF) == 1, &h);
  u32 cx = u32(h.cellMinusOne[0]) + 1, cy = u32(h.cellMinusOne[1]) + 1;
  // The interval is the reciprocal of the cell size with 32 fractional bits: a cell of 64 gives
  // 2^26.
  u32 ix = u32((1ull << 32) / cx), iy = u32((1ull << 32) / cy);
  u32 ox = 0, oy = 0;
  if (kind != 3) {
    u64 px = u64(f->sensorWindow[0]) + h.origin[0], py = u64(f->sensorWindow[1]) + h.origin[1];
    // The image window is added only for live frames. A still's grid was made for the cropped
    // readout, so the window does not apply to it.
    if (kind != 2) {
      px += f->imageWindow[0];
      py += f->imageWindow[1];
    }
    // The origin in cells with 16 fractional bits, rounded.
    ox = u32(((px << 17) / cx + 1) / 2);
    oy = u32(((py << 17) / cy + 1) / 2);
    if (lsc != nullptr) {
      lsc->GridIntervalSet(ix, iy, 0);
      lsc->GridOffsetSet(ox, oy);
    }
  } else {
    // The table was made on the source channel, so its calibration size counts here and not this
    // channel's. If the calibration is gone the size noted earlier is used, and 0 means unknown.
    sAlgoRawSetupChannel const* src = RawSetupState(r->sourceChannel);
    sCIspCmdNorrowChLSCConfigure const* srcCal = src != nullptr ? Descriptor(r->sourceChannel)->lsFullParams : nullptr;
    u32 Wf = srcCal != nullptr ? srcCal->calibWidth : src != nullptr ? src->lscFullWidth : 0;
    u32 Hf = srcCal != nullptr ? srcCal->calibHeight : src != nullptr ? src->lscFullHeight : 0;
    u32 ow = extra->width, oh = extra->height;
    u32 X = ow + 4u * h.margin[0], Y = oh + 4u * h.margin[1];
    if (Wf == 0 || Hf == 0 || (X <= Wf && Y <= Hf)) {
      // The stored table already covers the output (or there is no capture
      // geometry to scale it by).
      if (lsc != nullptr) lsc->Enable(false);
      r->lscApplied = 0;
      ix = iy = 1u << 24;
    } else {
      // Rounded up to a whole factor, so the enlarged table is sure to cover the output: 5000
      // columns over a calibrated 4000 give 2, and a cell of 64 becomes 128.
      u32 fx = (X + Wf - 1) / Wf, fy = (Y + Hf - 1) / Hf;
      u32 sx = u16(h.cellSize[0] * fx), sy = u16(h.cellSize[1] * fy);
      ix = sx == 0 ? 0 : u32((1ull << 32) / sx);
      iy = sy == 0 ? 0 : u32((1ull << 32) / sy);
      auto origin = [](u32 fN, u32 full, u32 out, u32 cell) -> u32 {
        if (cell == 0) return 0;
        // Places the output in the middle of the enlarged table. With factor 2, full size 4000,
        // output 4808 and cell 128, the spare 3192 columns give 408576, which is 1596 / 128 cells
        // with 15 fractional bits. The mask drops an odd spare column first.
        i64 t = ((i64(fN) * full - out) * 65536) & ~i64(0x1FFFF);
        t /= i64(cell);
        return u32(i32((t / 2 + 1) / 2));
      };
      ox = origin(fx, Wf, ow, sx);
      oy = origin(fy, Hf, oh, sy);
      if (lsc != nullptr) {
        lsc->GridIntervalSet(ix, iy, 0);
        lsc->GridOffsetSet(ox, oy);
      }
    }
  }
  if (lsc != nullptr) {
    lsc->GridSpacingSet(h.spacing[0], h.spacing[1]);
    // The record's first word is the table's enable: the Bayer phase is the
    // frame's.
    lsc->ConfigFirstPix(f->firstPixel);
  }
  // Filled in even when the block ended up disabled; lscApplied tells the two cases apart.
  r->lscDma.buffer = b;
  r->lscDma.table = h.table;
  r->lscDma.tableParam = h.tableParam;
  r->lscDma.tableSize = 0x6000;
  // The DMA calculation takes the origin with 15 fractional bits.
  u32 const dx = kind != 3 ? (ox + 1) / 2 : ox, dy = kind != 3 ? (oy + 1) / 2 : oy;
  GetLSCDMASetting(ix, iy, h.spacing[0], h.spacing[1], dx, dy, 0, 0, r->rawScalerWidth, r->rawScalerHeight,
                   &r->lscDma.dma[0], &r->lscDma.dma[1], &r->lscDma.dma[2], &r->lscDma.dma[3]);
}

// Frame-timed updates of the capture object: the queues' life, the split of
// an exposure result into per-frame groups, the trigger that applies the
// oldest group on each boundary, and the vertical-blank margin the I2C
// controller asks for.
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "filters/IC/CImageCaptureVano.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/IC/FocusFlashFrameMeta.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

int CImageCaptureVano::UpdatesCreate() {
  aeQueue = new CImageCaptureAEMultiQ(kUpdateUnitKinds, 64);
  // One block: the result being worked on, the result saved at a
  // pre-flash and the context switch's area.
  aeScratch = (sAEMetaData*)_lumoMalloc(2 * sizeof(sAEMetaData) + sizeof(sContextSwitchArea));
  preflashSaved = aeScratch != nullptr ? aeScratch + 1 : nullptr;
  contextArea = aeScratch != nullptr ? (sContextSwitchArea*)(aeScratch + 2) : nullptr;
  if (aeScratch != nullptr) {
    memset(preflashSaved, 0, sizeof(sAEMetaData) + sizeof(sContextSwitchArea));
    contextArea->request = -1;
  }
  afScratch = (sAFMetaData*)_lumoMalloc(sizeof(sAFMetaData));
  irQueue = new CImageCaptureAEMultiQ(kUpdateUnitKinds, 64);
  risingVsyncTime = fallingVsyncTime = 0;
  inVBlank = 0;
  marginCheck = 1;
  reducedBlank = 0;
  projectorBracket = 0;
  lastBracketEntry = 0;
  bracketEntryKind = bracketEntryIndex = 0xFF;
  lastHdrRatio = 0;
  maxAnalogGain = 8 * 256;
  maxDigitalGain = 16 * 256;
  projectorMinExposure = 0;
  triggerFailures = triggerDropped = 0;
  nextAeFrame = 0;
  marginBus = nullptr;
  held = heldFailed = 0;
  heldErrors = 0;
  splitTag = 0;
  heldGroupQueue = nullptr;
  for (auto& u : heldGroup) u = nullptr;
  focus = nullptr;
  focusPool = new CPool(8, sizeof(sTimeSensitiveUpdate), 8);
  focusRing = new CFifo(8);
  memset(&focusMove, 0, sizeof focusMove);
  focusSettleFrames = 0;
  focusPosition = 0;
  focusPendingMove = focusDoneFlags = newFrameDone = focusMoveFailed = 0;
  focusChannelStepping = 0;
  focusMachineSteps = 0;
  focusLensRunMode = 0;
  focusFsm = nullptr;
  focusTimer = nullptr;
  memset(&blc, 0, sizeof blc);
  blc.first = (i32(*)[5])_lumoMalloc(3 * sBlackLevelState::kHistoryBytes);
  if (blc.first != nullptr) {
    memset(blc.first, 0, 3 * sBlackLevelState::kHistoryBytes);
    blc.scratch = blc.first + sBlackLevelState::kEntries;
    blc.second = blc.scratch + sBlackLevelState::kEntries;
  }
  blc.historyLength = 8;
  blc.pedestalOverride = 0xFFFFFFFFu;
  memset(&procWindow, 0, sizeof procWindow);
  memset(&readoutWindow, 0, sizeof readoutWindow);
  memset(&cropWindow, 0, sizeof cropWindow);
  memset(&fesCrop, 0, sizeof fesCrop);
  fesOutWidth = fesOutHeight = 0;
  memset(cropRect, 0, sizeof cropRect);
  memset(outputInUse, 0, sizeof outputInUse);
  sifrActive = 0;
  lastSifrSkipRatio = 0;
  forceStandbyNext = 0;
  binningMode = 0;
  readoutOrigin[0] = readoutOrigin[1] = 0;
  sensorWindowLimit[0] = sensorWindowLimit[1] = 0;
  memset(&lastReadout, 0, sizeof lastReadout);
  readoutUpdates = 0;
  readoutProgrammed = 0;
  sensorTemperature = 0.0f;
  AFMultistepVCMReset();
  // Without its update queues the capture could apply no exposure: short of
  // memory, its maker deletes it.
  if (aeQueue == nullptr || !aeQueue->Ready() || irQueue == nullptr || !irQueue->Ready() || aeScratch == nullptr ||
      afScratch == nullptr || focusPool == nullptr || !focusPool->Ready() || focusRing == nullptr ||
      !focusRing->Ready()) {
    LUMO_ERR("%s: no memory for its update queues", name);
    shortOfMemory = true;
    return -1;
  }
  return 0;
}

void CImageCaptureVano::UpdatesDestroy() {
  if (marginBus != nullptr) marginBus->RegisterVBlankMargin(nullptr, nullptr);
  if (held) heldGroupQueue->UpdateReturn(heldGroup);
  held = 0;
  if (aeQueue != nullptr) aeQueue->UpdateFlush();
  if (irQueue != nullptr) irQueue->UpdateFlush();
  delete aeQueue;
  delete irQueue;
  _lumoFree(blc.first);
  blc.first = blc.scratch = blc.second = nullptr;
  _lumoFree(aeScratch);
  _lumoFree(afScratch);
  preflashSaved = nullptr;
  contextArea = nullptr;
  aeScratch = nullptr;
  afScratch = nullptr;
  aeQueue = irQueue = nullptr;
  if (focusRing != nullptr)
    while (void* r = focusRing->Get()) focusPool->Return(r);
  delete focusRing;
  delete focusPool;
  focusRing = nullptr;
  focusPool = nullptr;
}

// Exposure (input 0) and focus (input 1) results: copied whole into a
// scratch record first, so that a buffer shorter than the record is never
// read beyond its end.
void CImageCaptureVano::UpdateResultIn(unsigned long input, CBuffer* b) {
  u8 const* data = (u8 const*)b->address[0];
  u64 size = b->size[0];
  if (data == nullptr || size == 0) return;
  if (input == 0 && aeScratch != nullptr) {
    u64 n = size < sizeof(sAEMetaData) ? size : sizeof(sAEMetaData);
    memset(aeScratch, 0, sizeof(sAEMetaData));
    memcpy(aeScratch, data, n);
    AeResultNote(aeScratch);  // the exposure commands take their defaults from it
    AeControl(0, aeScratch, false);
  } else if (input == 1 && afScratch != nullptr) {
    u64 n = size < sizeof(sAFMetaData) ? size : sizeof(sAFMetaData);
    memset(afScratch, 0, sizeof(sAFMetaData));
    memcpy(afScratch, data, n);
    AfControl(1, afScratch);
  }
}

// ---- split ----

namespace {

// Where a unit goes: a new group (position >= 0) or a queued one.
struct sSplitTarget {
  CImageCaptureAEMultiQ* q;
  sUpdateGroup* groups;
  int queued;
};

sUpdateUnit* NewSlot(sSplitTarget const& t, int position, eUpdateUnitID kind) {
  if (position < 0) return nullptr;
  return t.groups[position][kind];
}

void MarkerSet(sUpdateUnit* m, u8 atFrameStart) {
  if (m == nullptr) return;
  m->kind = kUpdateUnitMarker;
  m->Set<u8>(kUnitMarkerAtFrameStart, atFrameStart);
}

}  // namespace

int CImageCaptureVano::AEUpdateSplitAndEnque(sAEMetaData const* result, bool option, sUpdateUnit const* extraUnit,
                                             u32 const* extraWord, sAEMetaData const* pair) {
  (void)pair;
  if (result == nullptr || aeQueue == nullptr) return -1;
  u32 flags = result->Get<u32>(kAEFlags);
  if (flags & kAEUpdReduced) return AEUpdateSplitAndEnqueDropBKT(result, option);
  u8 flashActive = result->Get<u8>(kAEFlashActive);
  if (flags < 2 && !flashActive) return 0;
  u32 kind = result->Get<u32>(kAEResultKind);
  if (kind == kAEResultDropExposure) flags &= ~u32(kAEUpdExposure);

  int q = int(aeQueue->UpdateQueueSize());
  u32 exposure = result->Get<u32>(kAEExposure);
  // Repeats of the exposure in force are not written again.
  if (q == 0 && currentRecord != nullptr && (flags & kAEUpdExposure) && !flashActive &&
      exposure == currentRecord->exposureClocks && exposure != 0)
    flags &= ~u32(kAEUpdExposure);

  bool expUpd = (flags & kAEUpdExposure) != 0;
  bool gainUpd = (flags & (kAEUpdGain | kAEUpdGain2)) != 0;
  bool metaOnly = (flags & kAEUpdMetaOnly) != 0;
  // A requested total gain is spread over the stages: it is a gain update.
  bool gainSplit = (flags & (kAEUpdTotalGainSplit | kAEUpdExposure)) == (kAEUpdTotalGainSplit | kAEUpdExposure) &&
                   result->Get<u32>(kAETotalGain) >= 256;
  if (gainSplit) gainUpd = true;
  bool hdr = sensor != nullptr && sensor->IsHDRConfiguration(currentConfig);
  // More than five new groups cannot be held: each delay is clamped to 4.
  auto clamp4 = [](u32 v) { return int(v > 4 ? 4 : v); };
  int e = sensor != nullptr ? clamp4(sensor->ExposureUpdateDelayGet()) : 0;
  int g = sensor != nullptr ? clamp4(sensor->GainUpdateDelayGet()) : 0;
  int h = hdr ? clamp4(sensor->HDRUpdateDelayGet()) : 0;
  int s = 0;  // no projector driver on this channel: markers apply at frame end
  int E = expUpd ? e : 0, G = gainUpd ? g : 0, R = expUpd ? (h + e > 4 ? 4 : h + e) : 0;
  int N = s;
  if (E > N) N = E;
  if (G > N) N = G;
  if (R > N) N = R;
  N -= N < q ? N : q;
  bool extraFrame = false;
  if (s == 0) {
    u8 mode = result->Get<u8>(kAEFlashMode);
    if ((channel == 2 && result->Get<u8>(kAEPreFlash) &&
         (mode == 5 || mode == 6 || mode == 7 || mode == 16 || mode == 17) && (result->Get<u8>(3833) & 4)) ||
        (kind == kAEResultFrameStart && !(q > 0 && frameEndSeen)) || kind == kAEResultDropExposure)
      extraFrame = true;
  }
  if (extraFrame && N < 4) N += 1;

  int pE = N - E, pG = N - G, pR = N - R, pFL = expUpd ? pE : pG, pP = N - s;
  sUpdateGroup groups[5];
  int fetched = 0;
  for (; fetched <= N; ++fetched)
    if (!aeQueue->UpdateFetchFromPool(groups[fetched], false)) break;
  if (fetched <= N) {
    // No room: the whole result is dropped rather than half queued.
    for (int i = 0; i < fetched; ++i) aeQueue->UpdateReturn(groups[i]);
    LUMO_ERR("%s: exposure update of frame %u dropped: no free update groups\n", name,
             (unsigned)result->Get<u16>(kAEFrameNumber));
    return -1;
  }
  // The extra frame's first group applies where this channel's trigger runs.
  if (extraFrame) MarkerSet(groups[0][kUpdateUnitMarker], channel == 2 ? 1 : 0);
  sSplitTarget t = {aeQueue, groups, q};
  u8 strobe = u8(s);
  u32 tag = ++splitTag != 0 ? splitTag : ++splitTag;
  auto put = [&](int position, eUpdateUnitID k, void const* value, void const* extra, void const* flag) {
    if (position < 0) {
      if (!aeQueue->UpdateUnitInsert(value, extra, flag, position + q, k))
        LUMO_ERR("%s: update of kind %u for queued frame %d refused\n", name, (unsigned)k, position + q);
      else if (sUpdateUnit* u = aeQueue->UnitAt(k, position + q))
        u->tag = tag;
      return (sUpdateUnit*)nullptr;
    }
    sUpdateUnit* u = NewSlot(t, position, k);
    if (u != nullptr) u->tag = tag;
    return u;
  };

  if (expUpd && !metaOnly && hdr) {
    u16 ratio = result->Get<u16>(kAEExposureRatio);
    if (sUpdateUnit* u = put(pR, kUpdateUnitHdrRatio, &ratio, nullptr, nullptr)) {
      u->kind = kUpdateUnitHdrRatio;
      u->Set<u16>(kUnitRatio, ratio);
    }
    lastHdrRatio = ratio;
  }
  if (expUpd && !metaOnly) {
    u32 pairE[2] = {exposure, result->Get<u32>(kAESecondExposure)};
    u8 split = result->Get<u8>(kAESplitPd);
    if (sUpdateUnit* u = put(pE, kUpdateUnitExposure, pairE, &split, &strobe)) {
      u->kind = kUpdateUnitExposure;
      u->Set<u32>(kUnitExposure, pairE[0]);
      u->Set<u32>(kUnitSecondExposure, pairE[1]);
      u->Set<u8>(kUnitSplitPd, split);
      MarkerSet(groups[pE][kUpdateUnitMarker], strobe);
    }
  }
  u16 analog = result->Get<u16>(kAEAnalogGain);
  u16 digital = 256, remaining = 256;
  if (gainSplit) {
    u32 total = result->Get<u32>(kAETotalGain);
    u32 maxA = maxAnalogGain != 0 ? maxAnalogGain : 256;
    u32 maxD = maxDigitalGain > 256 ? maxDigitalGain - 1u : 256u;
    analog = u16(total <= maxA ? total : maxA);
    u32 d = total <= maxA ? 256u : total * 256u / maxA;
    if (d > maxD) {
      u32 rest = d * 256u / maxD;
      remaining = u16(rest > 65535 ? 65535 : rest);
      d = maxD;
    }
    digital = u16(d);
  }
  if ((gainUpd || gainSplit) && !metaOnly) {
    u16 v[4] = {analog, result->Get<u16>(kAESecondAnalogGain), 0, 0};
    u32 skip = result->Get<u32>(kAESifrSkipRatio);
    memcpy(&v[2], &skip, 4);
    if (sUpdateUnit* u = put(pG, kUpdateUnitGain, v, nullptr, &strobe)) {
      u->kind = kUpdateUnitGain;
      u->Set<u16>(kUnitAnalogGain, v[0]);
      u->Set<u16>(kUnitSecondAnalogGain, v[1]);
      u->Set<u32>(kUnitSifrSkipRatio, skip);
      MarkerSet(groups[pG][kUpdateUnitMarker], strobe);
    }
    if (gainSplit) {
      // The digital and remaining gains go with the analog gain's group.
      sUpdateUnit* m = pG >= 0 ? groups[pG][kUpdateUnitFrameMeta] : aeQueue->UnitAt(kUpdateUnitFrameMeta, pG + q);
      if (m != nullptr && m != groups[N][kUpdateUnitFrameMeta]) {
        if (m->kind == kUpdateUnitEmpty) m->kind = kUpdateUnitFrameMeta;
        m->Set<u16>(kMetaAnalogGain, analog);
        m->Set<u16>(kMetaThirdGain, remaining);
        m->Set<u16>(kMetaSecondExposureGain, remaining);
        m->Set<u16>(kMetaGainPair, digital);
        m->Set<u16>(kMetaUpdateFlags, u16(m->Get<u16>(kMetaUpdateFlags) | kMetaUpdDigitalGain2));
        m->Set<u16>(kMetaFrameNumber, currentRecord != nullptr ? u16(currentRecord->frameNumber) : 0);
      }
    }
  }
  if ((flags & kAEUpdFrameLength) && !metaOnly) {
    u32 v = result->Get<u32>(kAETotalVSize), v2 = result->Get<u32>(kAESecondTotalVSize);
    if (sUpdateUnit* u = put(pFL, kUpdateUnitFrameLength, &v, &v2, nullptr)) {
      u->kind = kUpdateUnitFrameLength;
      u->Set<u32>(kUnitTotalV, v);
      u->Set<u32>(kUnitSecondTotalV, v2);
    }
  }
  sUpdateUnit* meta = groups[N][kUpdateUnitFrameMeta];
  if (flags & kAEUpdFocus) {
    sUpdateUnit* u = groups[N][kUpdateUnitFocus];
    u->kind = kUpdateUnitFocus;
    u->Set<u16>(kUnitLensPosition, result->Get<u16>(kAEFocusPosition));
  }
  if ((flags & (kAEUpdProjectorBlock | kAEUpdProjectorPulse)) && !metaOnly && pP >= 0) {
    sUpdateUnit* u = groups[pP][kUpdateUnitProjector];
    u->kind = kUpdateUnitProjector;
    if (flags & kAEUpdProjectorBlock) {
      u->Set<u32>(kUnitProjectorForm, 0);
      memcpy(u->At(kUnitProjectorData), result->At(kAEProjectorMode), 72);
      memcpy(meta->At(kMetaProjector), result->At(kAEProjectorMode), 72);
    } else {
      u->Set<u32>(kUnitProjectorForm, 1);
      u->Set<u32>(kUnitProjectorData, exposure);
      u->Set<u32>(kUnitProjectorData + 4, result->Get<u32>(kAEProjectorMode));
      u->Set<u32>(kUnitProjectorData + 8, result->Get<u32>(kAEProjectorMode + 4));
      for (u32 i = 0; i < 4; ++i) meta->Set<u32>(kMetaProjector + 4 * i, result->Get<u32>(kAEProjectorMode + 4 * i));
    }
    MarkerSet(groups[pP][kUpdateUnitMarker], strobe);
  }
  if (flags != 0 || flashActive) {
    meta->kind = kUpdateUnitFrameMeta;
    meta->Set<u16>(kMetaAnalogGain, result->Get<u16>(kAEAnalogGain));
    meta->Set<u16>(kMetaSecondAnalogGain, result->Get<u16>(kAESecondAnalogGain));
    meta->Set<u16>(kMetaThirdGain, result->Get<u16>(kAEThirdGain));
    meta->Set<u16>(kMetaSecondGainWord, result->Get<u16>(kAEDigitalGain));
    u16 metaFlags = u16(flags);
    if (gainSplit) {
      meta->Set<u16>(kMetaAnalogGain, analog);
      meta->Set<u16>(kMetaThirdGain, remaining);
      meta->Set<u16>(kMetaGainPair, digital);
      // The digital stage is written with the analog gain's group.
      metaFlags |= kMetaUpdGain | (pG == N ? kMetaUpdDigitalGain2 : 0);
    }
    meta->Set<u32>(kMetaTotalV, result->Get<u32>(kAETotalVSize));
    meta->Set<u32>(kMetaSecondTotalV, result->Get<u32>(kAESecondTotalVSize));
    meta->Set<u32>(kMetaExposure, exposure);
    meta->Set<u32>(kMetaSecondExposure, result->Get<u32>(kAESecondExposure));
    meta->Set<u16>(kMetaRatio, result->Get<u16>(kAEExposureRatio));
    meta->Set<u16>(kMetaUpdateFlags, metaFlags);
    meta->Set<u16>(kMetaEvMinusRatio, result->evMinusRatio);
    meta->Set<u64>(kMetaFrameTime, result->Get<u64>(kAEFrameTime));
    meta->Set<u16>(kMetaFrameNumber, result->Get<u16>(kAEFrameNumber));
    for (u32 i = 0; i < 6; ++i) meta->Set<u8>(kMetaFlashBytes + i, result->Get<u8>(kAEFlashMode + i));
    meta->Set<u8>(kMetaLastBracket, lastBracketEntry);
    meta->Set<u8>(kMetaBracketIndex, bracketEntryIndex);
    if (bracketEntryKind != 0xFF) {
      meta->Set<u8>(kMetaBracketEntry, 1);
      meta->Set<u8>(kMetaBracketKind, bracketEntryKind);
    }
    if (extraWord != nullptr) meta->Set<u32>(kMetaProjectorWord, *extraWord);
  }
  if (flashActive || kind == kAEResultSequence) {
    sUpdateUnit* u = groups[N][kUpdateUnitFlash];
    u->kind = kUpdateUnitFlash;
    if (flashActive) {
      u->Set<u8>(kFlashMode, result->Get<u8>(kAEFlashMode));
      u->Set<u8>(kFlashByte9, result->Get<u8>(kAEFlashByte97));
      u->Set<u8>(kFlashByte10, result->Get<u8>(kAEFlashActive));
      u->Set<u8>(kFlashByte11, result->Get<u8>(kAEFlashByte99));
      u->Set<u8>(kFlashByte12, result->Get<u8>(kAEPreFlash));
      u->Set<u32>(kFlashWord16, result->Get<u32>(kAEFlashWord104));
      u->Set<u32>(kFlashWord20, result->Get<u32>(kAEFlashWord108));
    }
  }
  // The two-camera form's leading units (the running infrared cycle's frame
  // record, next exposure and following frame record, SplitAEIRLeadingBKT)
  // lead the new frames: unit i goes into new group i where the split left
  // its kind's slot free, so the frames in flight keep what the cycle gave.
  if (extraUnit != nullptr && kind == kAEResultTwoCamera) {
    for (u32 i = 0; i < kIRLeadingUnits; ++i) {
      sUpdateUnit const& x = extraUnit[i];
      if (x.kind == kUpdateUnitEmpty || x.kind >= kUpdateUnitMarker) continue;
      sUpdateUnit* slot = int(i) <= N ? groups[i][x.kind] : nullptr;
      if (slot != nullptr && slot->kind == kUpdateUnitEmpty)
        *slot = x;
      else
        LUMO_ERR("%s: leading unit %u of kind %u of frame %u has no free place\n", name, i, (unsigned)x.kind,
                 (unsigned)result->Get<u16>(kAEFrameNumber));
    }
  }
  for (int i = 0; i <= N; ++i)
    for (unsigned k = 0; k < kUpdateUnitMarker; ++k)
      if (groups[i][k]->kind != kUpdateUnitEmpty) groups[i][k]->tag = tag;
  for (int i = 0; i <= N; ++i)
    if (!aeQueue->UpdatePut(groups[i])) {
      for (int k = i; k <= N; ++k) aeQueue->UpdateReturn(groups[k]);
      return -1;
    }
  return 0;
}

int CImageCaptureVano::AEUpdateSplitAndEnqueDropBKT(sAEMetaData const* result, bool) {
  if (result == nullptr || aeQueue == nullptr) return -1;
  sUpdateGroup g;
  if (!aeQueue->UpdateFetchFromPool(g, false)) return -1;
  sUpdateUnit* m = g[kUpdateUnitFrameMeta];
  m->kind = kUpdateUnitFrameMeta;
  m->Set<u16>(kMetaRatio, result->Get<u16>(kAEExposureRatio));
  m->Set<u32>(kMetaTotalV, result->Get<u32>(kAETotalVSize));
  m->Set<u32>(kMetaExposure, result->Get<u32>(kAEExposure));
  m->Set<u16>(kMetaAnalogGain, result->Get<u16>(kAEAnalogGain));
  m->Set<u16>(kMetaThirdGain, result->Get<u16>(kAEThirdGain));
  m->Set<u16>(kMetaSecondGainWord, result->Get<u16>(kAEDigitalGain));
  // Metadata only: nothing of it is written to a device.
  m->Set<u16>(kMetaUpdateFlags, u16(result->Get<u32>(kAEFlags) & ~u32(0x06F6)));
  m->Set<u16>(kMetaFrameNumber, result->Get<u16>(kAEFrameNumber));
  for (u32 i = 0; i < 6; ++i) m->Set<u8>(kMetaFlashBytes + i, result->Get<u8>(kAEFlashMode + i));
  sUpdateUnit* f = g[kUpdateUnitFlash];
  f->kind = kUpdateUnitFlash;
  f->Set<u8>(kFlashByte28, 1);  // a reduced entry
  if (!aeQueue->UpdatePut(g)) {
    aeQueue->UpdateReturn(g);
    return -1;
  }
  return 0;
}

// ---- trigger ----

// Applies one group's device writes, then its frame state. Returns 0, or the
// first failing write's code (the rest of the group is not written).
int CImageCaptureVano::ApplyGroup(sUpdateGroup g, bool* failed) {
  *failed = false;
  if (sensor == nullptr) return 0;
  sUpdateUnit* r = g[kUpdateUnitHdrRatio];
  sUpdateUnit* ex = g[kUpdateUnitExposure];
  sUpdateUnit* fl = g[kUpdateUnitFrameLength];
  sUpdateUnit* ga = g[kUpdateUnitGain];
  int rc = 0;
  auto fail = [&](int code, int step) {
    *failed = true;
    if (DbgLevelGet() >= 20)
      CLogger::Print("%s: AETrigger i2c fail! # %u rc %d (%d %d)\n", name, frameNumber, code,
                     ex->kind == kUpdateUnitExposure, fl->kind == kUpdateUnitFrameLength);
    (void)step;
    return code;
  };
  if (r->kind == kUpdateUnitHdrRatio) sensor->UpdateHdrRatio(r->Get<u16>(kUnitRatio));
  bool lengthChanged = false;
  if (ex->kind == kUpdateUnitExposure && fl->kind == kUpdateUnitFrameLength) {
    rc = sensor->ExposureWithTotalVUpdate(fl->Get<u32>(kUnitTotalV), fl->Get<u32>(kUnitSecondTotalV),
                                          ex->Get<u32>(kUnitExposure), ex->Get<u32>(kUnitSecondExposure));
    if (rc != 0) return fail(rc, 1);
    lengthChanged = true;
  } else if (ex->kind == kUpdateUnitExposure) {
    rc = sensor->ExposureUpdate(ex->Get<u32>(kUnitExposure), ex->Get<u32>(kUnitSecondExposure));
    if (rc != 0) return fail(rc, 2);
  } else if (fl->kind == kUpdateUnitFrameLength) {
    rc = sensor->TotalVSizeSet(fl->Get<u32>(kUnitTotalV), fl->Get<u32>(kUnitSecondTotalV));
    if (rc != 0) return fail(rc, 3);
    lengthChanged = true;
  }
  if (lengthChanged) {
    u64 lines = u64(sensor->TotalVSizeGet()) * sensor->TotalHSizeGet();
    u32 rate = lines != 0 ? u32(sensor->MainClockGet() * 256ull / lines) : 0;
    if (rate != 0) {
      bool fell = rate < frameRate;
      frameRate = rate;
      framePeriodUs = 256000000u / rate;
      if (fell && streaming) FrameDoneTimerStart(frameDoneTimeoutFrames);
    }
  }
  if (ga->kind == kUpdateUnitGain) {
    sensor->SifrSkipRatioSet(u16(ga->Get<u32>(kUnitSifrSkipRatio)));
    rc = sensor->AnalogGainUpdate(ga->Get<u16>(kUnitAnalogGain), ga->Get<u16>(kUnitSecondAnalogGain));
    if (rc != 0) return fail(rc, 4);
  }
  sUpdateUnit* m = g[kUpdateUnitFrameMeta];
  if (m->kind == kUpdateUnitFrameMeta) {
    u16 f = m->Get<u16>(kMetaUpdateFlags);
    if (f & kMetaUpdInverseBinning) {
      rc = sensor->InverseBinningGainFactorSet(m->Get<u16>(kMetaBinningGain));
      if (rc != 0) return fail(rc, 5);
    }
    if (f & (kMetaUpdDigitalGain | kMetaUpdDigitalGain2)) {
      u16 d = m->Get<u16>(kMetaGainPair);
      rc = sensor->DigitalGainUpdate(d != 0 ? d : 256);
      if (rc != 0) return fail(rc, 6);
    }
  }
  sUpdateUnit* fo = g[kUpdateUnitFocus];
  if (fo->kind == kUpdateUnitFocus) FocusPositionUpdate(fo->Get<u16>(kUnitLensPosition));
  sUpdateUnit* pj = g[kUpdateUnitProjector];
  if (pj->kind == kUpdateUnitProjector && pj->Get<u32>(kUnitProjectorForm) == 1) FloodFrameApply(pj);
  FrameMetaApply(m);
  sUpdateUnit* fx = g[kUpdateUnitFlash];
  if (fx->kind == kUpdateUnitFlash && currentRecord != nullptr) {
    u8 mode = fx->Get<u8>(kFlashMode);
    // The flash block of the record belongs to the flash sequence; the mode
    // byte is carried in the capture-type word's neighbour.
    if (mode == 101) currentRecord->captureType = 0;
  }
  return 0;
}

// The exposure state that becomes valid with this frame, into the record.
void CImageCaptureVano::FrameMetaApply(sUpdateUnit const* m) {
  sMetaData* r = currentRecord;
  if (r == nullptr || m == nullptr || m->kind != kUpdateUnitFrameMeta) return;
  u16 f = m->Get<u16>(kMetaUpdateFlags);
  if (f & kMetaUpdFrameLength) r->frameLengthLines = inForce.frameLength = m->Get<u32>(kMetaTotalV);
  if (f & kMetaUpdExposure) {
    r->exposureClocks = inForce.exposure = m->Get<u32>(kMetaExposure);
    u64 clk = sensor != nullptr ? sensor->MainClockGet() : 0;
    r->exposureUs = clk != 0 ? u32(u64(r->exposureClocks) * 1000000ull / clk) : 0;
    r->mainClock = u32(clk);
  }
  if (f & (kMetaUpdGain | kMetaUpdDigitalGain)) {
    r->gains[0] = m->Get<u16>(kMetaAnalogGain);
    r->gains[1] = m->Get<u16>(kMetaThirdGain);
    u16 d = m->Get<u16>(kMetaGainPair);
    r->gains[2] = d != 0 ? d : m->Get<u16>(kMetaSecondGainWord);
    inForce.analog = r->gains[0];
    inForce.third = r->gains[1];
    inForce.digital = r->gains[2];
    r->gains[3] = m->Get<u16>(kMetaSecondAnalogGain);
    ProcessingGainsFill(r);
  }
  // The second exposure changes with the first (a result without one ends it).
  if (f & kMetaUpdExposure)
    SecondExposureApply(r, m->Get<u32>(kMetaSecondExposure), m->Get<u16>(kMetaSecondAnalogGain),
                        m->Get<u16>(kMetaSecondExposureGain), m->Get<u32>(kMetaSecondTotalV));
  // An infrared result's illuminator word (3 lit by the flood): the frame
  // is marked lit only where the flood could be switched for it.
  if (f & kMetaUpdProjectorPulse) {
    bool const lit = m->Get<u32>(kMetaProjector) == 3 && FloodOwned();
    r->frameType = lit ? (r->frameType | kFrameTypeFlood) : (r->frameType & ~kFrameTypeFlood);
  }
  RecordFrameRateSet(r);
  ColourExposureFill(r);
  AEAppliedSet(r, f, m->Get<u16>(kMetaFrameNumber), m->Get<u16>(kMetaEvMinusRatio));
  // The exposure filter waits for the frame of a bracket's last exposure;
  // the face networks take each bracket frame's kind (the infrared
  // exposure's modes 10-14 and 100, its probe frame 18).
  if (m->Get<u8>(kMetaLastBracket) != 0) AEFrameMeta(r)->lastBracketingCapture = 1;
  if (m->Get<u8>(kMetaBracketEntry) != 0) FDDcnFrameMeta(r)->bracketMode = m->Get<u8>(kMetaBracketKind);
  // The statistics take a bracket's frames with the bracket's AF windows:
  // a frame of a bracket entry, its place in the burst and its last frame.
  if (u8 const index = m->Get<u8>(kMetaBracketIndex); index != 0xFF) {
    u8 const last = m->Get<u8>(kMetaLastBracket) != 0 ? 1 : 0;
    sFEStatFrameMeta* st = FEStatFrameMeta(r);
    st->bracket = 1;
    st->bracketIndex = index;
    st->lastBracket = last;
    // The processing controller's copy: a bracket frame, one after the
    // burst's first, the burst's last.
    sAlgoMiscFrameMeta* am = AlgoMiscFrameMeta(r);
    am->bracketCapture = 1;
    am->bracketSecond = index != 0 ? 1 : 0;
    am->bracketEnd = last;
  }
  int const fs = FlashState();
  if (fs == FlashMainWait || fs == FlashMainApply) FlashPost(FlashEvApplied);
}

void CImageCaptureVano::AEFrameMetaFill(sMetaData* r) {
  if (r == nullptr) return;
  sAEFrameMeta* fm = AEFrameMeta(r);
  // Exposure runs on the frames the sensor streams, not on replayed ones.
  fm->aeActive = streamingMode != 5 && streamingMode != 6 ? 1 : 0;
  if (fm->imageCaptureType == 0) fm->imageCaptureType = 1;
  fm->frameNumber24 = frameNumber & 0xFFFFFFu;
  fm->sensorIndex = u8(channel);
  // The channel is its camera group's primary unless another channel is
  // its master: the bracket requests' first lists are the primary's.
  long const master = CSystemConfigurator::instance != nullptr ? CSystemConfigurator::instance->MasterChannelGet(channel) : -1;
  fm->primaryCamera = master < 0 || (unsigned long)master == channel ? 1 : 0;
  // Auto-focus takes the same master as its focus master.
  FocusRoleFrameMeta(r)->focusMaster = fm->primaryCamera;
}

void CImageCaptureVano::ColourExposureFill(sMetaData* r) {
  if (r == nullptr) return;
  sAWBFrameMeta* f = AWBFrameMeta(r);
  auto unity = [](u32 g) { return g != 0 ? g : 256u; };
  u32 const pedestal = unity(r->rangeGain);
  u32 const digital = (pedestal * unity(r->gains[2])) >> 8;
  f->gain[0] = u16(unity(r->gains[0]));
  f->gain[1] = u16(unity(r->gains[1]));
  f->gain[2] = u16(digital > 0xFFFFu ? 0xFFFFu : digital);
  f->exposureTime = r->exposureUs;
}

void CImageCaptureVano::ColourLightFill(sAEMetaData const* result) {
  if (currentRecord == nullptr || result == nullptr) return;
  sAWBFrameMeta* f = AWBFrameMeta(currentRecord);
  f->lux[0] = result->sceneLux;
  f->lux[1] = result->sceneLuxLow;
  f->lux[2] = result->sceneLuxHigh;
  f->exposureIndex = result->averageBrightness;
}

void CImageCaptureVano::AEAppliedSet(sMetaData* r, u16 mask, u16 counter, u16 evMinusRatio) {
  if (r == nullptr) return;
  sAEFrameMeta* fm = AEFrameMeta(r);
  u8* a = fm->applied;
  auto put = [a](u32 at, auto v) { memcpy(a + at, &v, sizeof v); };
  put(kAEFlags, mask);
  put(2u, u16(0));
  put(kAEFrameNumber, counter);
  put(kAEExposure, r->exposureClocks);
  put(kAEExposureUs, r->exposureUs);
  put(kAEAnalogGain, r->gains[0]);
  put(kAEThirdGain, r->gains[1] != 0 ? r->gains[1] : u16(256));
  put(kAEDigitalGain, r->gains[2] != 0 ? r->gains[2] : u16(256));
  put(kAETotalVSize, r->frameLengthLines);
  fm->appliedEvMinusRatio = evMinusRatio;
  fm->appliedSifrOn = r->sifrFlag;
}

// Whether a group's writes fit what is left of the blank, estimated before
// any of them is sent: a group is written whole or not at all on a boundary.
bool CImageCaptureVano::GroupFitsBlank(sUpdateGroup g) {
  if (marginBus == nullptr || !marginCheck) return true;
  u32 bytes = 0;
  if (g[kUpdateUnitHdrRatio]->kind == kUpdateUnitHdrRatio) bytes += 8;
  if (g[kUpdateUnitExposure]->kind == kUpdateUnitExposure) bytes += 8;
  if (g[kUpdateUnitFrameLength]->kind == kUpdateUnitFrameLength) bytes += 8;
  if (g[kUpdateUnitGain]->kind == kUpdateUnitGain) bytes += 24;
  if (g[kUpdateUnitFrameMeta]->kind == kUpdateUnitFrameMeta &&
      (g[kUpdateUnitFrameMeta]->Get<u16>(kMetaUpdateFlags) &
       (kMetaUpdDigitalGain | kMetaUpdDigitalGain2 | kMetaUpdInverseBinning)))
    bytes += 8;
  if (bytes == 0) return true;
  u32 speed = marginBus->BusSpeedGet();
  if (speed == 0) return true;
  u64 us = u64(bytes) * 8000000ull / speed;
  u32 margin = GetVBlankMargin(this, kDeviceI2CUpdateSensorTimed);
  return margin == 0xFFFFFFFFu || us + us / 2 <= margin;
}

// A group dropped after failing takes along every queued unit its results
// put in later groups, so none of those results shows half.
void CImageCaptureVano::DropSplitsOf(sUpdateGroup g) {
  u32 tags[kUpdateUnitMarker];
  u32 n = 0;
  for (unsigned k = 0; k < kUpdateUnitMarker; ++k)
    if (g[k] != nullptr && g[k]->kind != kUpdateUnitEmpty && g[k]->tag != 0) tags[n++] = g[k]->tag;
  if (n == 0) return;
  CImageCaptureAEMultiQ* queues[2] = {aeQueue, irQueue};
  for (CImageCaptureAEMultiQ* q : queues)
    for (int f = 0; f < int(q->UpdateQueueSize()); ++f)
      for (unsigned k = 0; k < kUpdateUnitMarker; ++k) {
        sUpdateUnit* u = q->UnitAt(eUpdateUnitID(k), f);
        if (u == nullptr || u->kind == kUpdateUnitEmpty) continue;
        for (u32 i = 0; i < n; ++i)
          if (u->tag == tags[i]) {
            u->kind = kUpdateUnitEmpty;
            break;
          }
      }
}

// At frame start: the writes of the group applied in the blank have ended;
// a bus error since they were queued means they did not all land.
void CImageCaptureVano::HeldGroupVerify() {
  if (held && !heldFailed && marginBus != nullptr && marginBus->ErrorCountGet() != heldErrors) {
    heldFailed = 1;
    if (DbgLevelGet() >= 20)
      CLogger::Print("%s: AETrigger i2c fail! # %u rc %d (%d %d)\n", name, frameNumber, -1,
                     heldGroup[kUpdateUnitExposure]->kind == kUpdateUnitExposure,
                     heldGroup[kUpdateUnitFrameLength]->kind == kUpdateUnitFrameLength);
  }
}

int CImageCaptureVano::AEUpdateTrigger(bool atFrameStart) {
  if (aeQueue == nullptr) return 0;
  auto release = [](CImageCaptureAEMultiQ* q, sUpdateGroup g) {
    sUpdateUnit* m = g[kUpdateUnitMarker];
    if (m->kind == kUpdateUnitMarker && m->Get<u8>(kUnitMarkerRepeat)) {
      if (!q->UpdatePut(g)) q->UpdateReturn(g);
    } else {
      q->UpdateReturn(g);
    }
    for (unsigned i = 0; i < kUpdateUnitKinds; ++i) g[i] = nullptr;
  };
  // A failed group is retried on the next boundaries, but not for ever:
  // after the retries it is dropped whole, so no exposure stays half applied.
  auto failedOnce = [this](u16 frame, int rc) {
    if (++triggerFailures <= kTriggerRetryFrames) return false;
    LUMO_ERR("%s: AETrigger: group of frame %u dropped after %u failed frames, rc %d\n", name, (unsigned)frame,
             (unsigned)triggerFailures, rc);
    triggerDropped++;
    triggerFailures = 0;
    return true;
  };
  if (held) {
    if (!heldFailed) {
      release(heldGroupQueue, heldGroup);
      held = 0;
      triggerFailures = 0;
    } else if (failedOnce(heldGroup[kUpdateUnitFrameMeta]->Get<u16>(kMetaFrameNumber), -1)) {
      DropSplitsOf(heldGroup);
      heldGroupQueue->UpdateReturn(heldGroup);
      held = heldFailed = 0;
    } else {
      if (!GroupFitsBlank(heldGroup)) return 4;
      heldFailed = 0;
      heldErrors = marginBus->ErrorCountGet();
      bool failed = false;
      int rc = ApplyGroup(heldGroup, &failed);
      if (failed) heldFailed = 1;
      return rc;
    }
  }
  CImageCaptureAEMultiQ* q = irQueue->UpdateQueueSize() != 0 && !projectorBracket ? irQueue : aeQueue;
  sUpdateGroup g;
  if (!q->UpdatePeek(g) || currentRecord == nullptr) return 0;
  sUpdateUnit* marker = g[kUpdateUnitMarker];
  bool marked = marker->kind == kUpdateUnitMarker;
  if (marked ? (marker->Get<u8>(kUnitMarkerAtFrameStart) != 0) != atFrameStart : atFrameStart) return 0;
  int rc = 0;
  bool failed = false;
  if (!GroupFitsBlank(g)) {
    // Too late in the blank: carried whole to the next boundary.
    failed = true;
    rc = 4;
  } else {
    u32 errors = marginBus != nullptr ? marginBus->ErrorCountGet() : 0;
    rc = ApplyGroup(g, &failed);
    if (!failed && marginBus != nullptr) {
      // Kept until the frame start shows its writes ended without a bus error.
      q->UpdateGet(heldGroup);
      heldGroupQueue = q;
      held = 1;
      heldFailed = 0;
      heldErrors = errors;
      return 0;
    }
  }
  if (failed) {
    if (!failedOnce(g[kUpdateUnitFrameMeta]->Get<u16>(kMetaFrameNumber), rc)) return rc;
    q->UpdateGet(g);
    DropSplitsOf(g);
    q->UpdateReturn(g);
    return rc;
  }
  triggerFailures = 0;
  q->UpdateGet(g);
  release(q, g);
  return 0;
}

// ---- vertical-blank margin ----

void CImageCaptureVano::VsyncMark(bool rising, u64 timeCode) {
  if (rising) {
    risingVsyncTime = timeCode;
    inVBlank = 0;
  } else {
    fallingVsyncTime = timeCode;
    inVBlank = 1;
  }
}

void CImageCaptureVano::VBlankMarginAttach(CSMBusController* bus) {
  if (marginBus != nullptr && marginBus != bus) marginBus->RegisterVBlankMargin(nullptr, nullptr);
  marginBus = bus;
  if (bus != nullptr) bus->RegisterVBlankMargin(&CImageCaptureVano::GetVBlankMargin, this);
}

// Microseconds left for a queued write before the sensor's latch point.
// Runs on the I2C controller's task: reads time stamps and flags only.
u32 CImageCaptureVano::GetVBlankMargin(void* context, eDeviceI2CUpdateType type) {
  CImageCaptureVano* self = (CImageCaptureVano*)context;
  if (self == nullptr || u32(type) < 1 || u32(type) > 4 || !self->marginCheck || self->sensor == nullptr ||
      !self->streaming)
    return 0xFFFFFFFFu;
  // Without frame edges from the interrupt path there is nothing to time.
  if (self->risingVsyncTime == 0 && self->fallingVsyncTime == 0) return 0xFFFFFFFFu;
  CImageSensor* s = self->sensor;
  if (!s->IsUpdateAllowed()) return 0;
  sCImageSensorConfig const* cfg = s->ConfigGet(self->currentConfig);
  double t = s->MicrosecondPerLineGet();
  double H = cfg != nullptr ? cfg->height : 0;
  double L = s->LatchPointLineCountGet();
  double total = s->TotalVSizeGet();
  double readout = t * H;
  u64 now = IspTimeCodeGet();
  double sinceFall = double(now - self->fallingVsyncTime) / 6.0;
  double sinceRise = double(now - self->risingVsyncTime) / 6.0;
  double elapsed, usable;
  if (s->IsGlobalShutter()) {
    elapsed = sinceRise;
    usable = total;
  } else {
    elapsed = self->inVBlank && sinceFall <= readout ? sinceFall : sinceRise - readout;
    usable = self->reducedBlank ? total - 8 : total - H;
  }
  double margin = t * (usable - L - 2) - elapsed;
  return margin > 0 ? u32(margin) : 0;
}

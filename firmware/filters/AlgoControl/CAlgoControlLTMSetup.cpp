// The local tone-mapping set-up of a frame: the colour block's LTM statistics
// for the next LTM computation, its luma weights, and the LTM programming
// from the LTM result the frame uses.
#include <math.h>
#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "bases/CSensorTuningParam.h"
#include "common/Unaligned.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"

namespace {

enum : u32 { kLtmToneTable = 91, kLtmTableEntries = 257, kLtmDecimationSlot = 8 };
// The main-pipeline DMA enables of the colour block's thumbnail and block
// histogram write blocks.
enum : u32 { kHithThumbWanted = 9, kHithHistWanted = 10, kLtmGridWanted = 11 };

void ReleaseBuffer(CBuffer*& b) {
  if (b != nullptr) b->Release();
  b = nullptr;
}

}  // namespace

bool AlgoLtmResultOf(CBuffer const* b, sAlgoLtmResultView* v) {
  if (b == nullptr || v == nullptr || b->address[0] == nullptr || b->size[0] < sizeof(sLTMMetaDataBuffer))
    return false;
  auto const* m = static_cast<sLTMMetaDataBuffer const*>(b->address[0]);
  v->record = &m->record;
  v->grid = m->bytes;
  v->bracketGrid = m->bytes + sLTMMetaDataBuffer::kBracketAt;
  v->toneCurve = reinterpret_cast<u16 const*>(m->bytes + sLTMMetaDataBuffer::kGlobalAt);
  v->meanCurve = reinterpret_cast<u16 const*>(m->bytes + sLTMMetaDataBuffer::kMeanAt);
  u64 const bytes = u64(u32(m->record.blocksDown) + 3u) * m->record.lutStride;
  v->gridBytes = bytes <= sLTMMetaDataBuffer::kBracketAt ? u32(bytes) : 0u;
  return true;
}

int CAlgoControlVuno::LTMSetup(unsigned long channel, sEntry* entry) {
  if (entry == nullptr || entry->buffRef.count == 0 || entry->buffRef.count > CMsgQueue::kMaxBuffers) {
    LUMO_ERR("ch %lu LTM set-up without a frame entry", channel);
    return -1;
  }
  // The frame entry of every set-up: buffer 1 the metadata, 2 the host record.
  sFrameExtraInfo extra;
  bool const hasExtra = entry->buffRef.extraSize >= sizeof extra;
  if (hasExtra) memcpy(&extra, entry->buffRef.extra, sizeof extra);
  LTMSetupFrame(channel, AlgoVunoBuf(entry, 1), AlgoVunoBuf(entry, 2), hasExtra ? &extra : nullptr);
  return 0;
}

int CAlgoControlVuno::LtmToneTableWrite(unsigned long channel, u16* table) {
  CIspHWRegConfigVuno* cfg = channel < mChannels ? mpRegConfig[channel].hwConfig : nullptr;
  if (cfg == nullptr) return -1;
  return cfg->AccessTable(kLtmToneTable, table, kLtmTableEntries, 0, 0, true);
}

// A replayed frame's LTM from its host record: the gain grid of section 19
// into a fresh "LTMAux" buffer, the region and grid of section 6, the
// colour-matrix flag of section 8 and the global curve of section 19.
bool CAlgoControlVuno::LtmFromHostRecord(unsigned long channel, sAlgoControlChDescr& d, sMetaData* meta,
                                         CBuffer* host) {
  if (AlgoSetupFrameMeta(meta)->frameSource != 5) return false;
  u8* s19 = AlgoRawSetup::HostSection(host, 19, kHostMetaSection19Size);
  u8 const* s6 = AlgoRawSetup::HostSection(host, 6, sizeof(sHostMetaLTMGeometry));
  if (s19 == nullptr || s6 == nullptr) return false;
  sHostMetaLTMCurves const h = UnalignedLoad<sHostMetaLTMCurves>(s19);
  if (h.word0 == 0 || h.enable == 0) return false;
  sHostMetaLTMGeometry const g = UnalignedLoad<sHostMetaLTMGeometry>(s6);
  u32 const bytes = u32(h.stride) * h.nodeRows;
  CBuffer* b = mpLTMAuxPool != nullptr ? mpLTMAuxPool->Get(0) : nullptr;
  if (b == nullptr || b->address[0] == nullptr || bytes == 0 || bytes > b->size[0] || bytes > kHostMetaLTMGridMax) {
    if (b != nullptr) b->Release();
    LUMO_ERR("ch %lu replayed LTM grid of %u bytes has no room (section 19 stride %u)", channel, bytes,
             unsigned(h.stride));
    return false;
  }
  memcpy(b->address[0], s19 + kHostMetaLTMGridOffset, bytes);
  b->WriteBack();
  ReleaseBuffer(d.ltmHostBuffer);
  d.ltmHostBuffer = b;
  d.ltmGainGrid = b->address[0];
  d.ltmGridValid = 1;
  d.ltmGridRows = h.nodeRows;
  d.ltmGridBytes = i32(bytes);
  auto* clr = static_cast<CISPCLRProcDrvVuno*>(d.drivers[kDrvClrProc]);
  clr->LTMPinWhiteEnable(false);
  clr->LTCEnable(true);
  d.ltmApplied = 1;
  u8 const* s8 = AlgoRawSetup::HostSection(host, 8, kHostMetaSection8Bytes);
  u8 const e = s8 != nullptr ? s8[offsetof(sHostMetaColour, ltmResultFlag)] : 0;
  clr->LTMCCMEnable(e != 0);
  d.ltmCcmEnable = e;
  clr->LTMRegionSet(g.x0, g.y0, g.x1, g.y1);
  clr->LTMGridConfig(g.startX, g.startY, u16(g.blockSize), u16(g.blockSize >> 16));
  d.ltmCompGainFlag = 0;
  // The record's curve may lie unaligned: copied into the controller's own table.
  static_assert(sizeof mLtmHostCurve == 2 * kLtmTableEntries);
  memcpy(mLtmHostCurve, s19 + kHostMetaLTMCurveOffset, sizeof mLtmHostCurve);
  LtmToneTableWrite(channel, mLtmHostCurve);
  u32 const k = e != 0 ? 60u : 33u;
  d.ltmGridRowBytes = u16(k * h.nodeColumns);
  d.ltmGridRowCount = h.nodeRows;
  i64 const cx = (i64(g.startX) * i64(k)) >> 16, cy = i64(g.startY) >> 16;
  d.ltmGridCellX = cx < 0 ? 0 : u16(cx);
  d.ltmGridCellY = cy < 0 ? 0 : u16(cy);
  return true;
}

void CAlgoControlVuno::LTMSetupFrame(unsigned long channel, CBuffer* metadata, CBuffer* hostMetadata,
                                     sFrameExtraInfo const* extra) {
  if (channel >= mChannels || metadata == nullptr || metadata->address[0] == nullptr ||
      metadata->size[0] < sizeof(sMetaData)) {
    LUMO_ERR("ch %lu LTM set-up without its frame", channel);
    return;
  }
  sAlgoControlChDescr& d = mpChDescr[channel];
  LtmResultTake(d);
  auto* clr = static_cast<CISPCLRProcDrvVuno*>(d.drivers[kDrvClrProc]);
  auto* noi = static_cast<CISPNOIProcDrvVuno*>(d.drivers[kDrvNoiProc]);
  auto* raw = static_cast<CISPRawProcDrvVuno*>(d.drivers[kDrvRawProc]);
  if (clr == nullptr || noi == nullptr || raw == nullptr) return;
  sMetaData* meta = static_cast<sMetaData*>(metadata->address[0]);
  sAlgoLtmFrameMeta* f = AlgoLtmFrameMeta(meta);
  u8 const kind = extra != nullptr ? extra->kind : 0;
  bool const still = kind == kFrameKindStill, reprocess = kind == kFrameKindReprocess;
  bool const fromHistory = extra != nullptr && (extra->flags & kFrameExtraLtmFromHistory) != 0;
  bool const historyResult = fromHistory && d.ltmHistoryResult != nullptr;
  bool const masterValid = msMasterChannel < mChannels;
  bool const masterFrame = channel == msMasterChannel;

  // 1-2. Whether the LTM statistics are due on this frame.
  d.ltmApplied = 0;
  bool due = true;
  CPipelineDecimationService* dec = CPipelineDecimationService::instance;
  if (dec != nullptr && d.fullRateProcessing == 0) {
    float interval = 0.0f;
    s32 index = -1, set = -1;
    due = dec->IsSlotReadyToRun(kLtmDecimationSlot, 0, f->frameCount, &interval, &index,
                                CPipelineDecimationService::FrameStep(meta->decimationRatio), &set);
  }
  if (d.msControl != 0 && !still && !masterFrame) due = d.ltmSlaveUpdate != 0;
  if (still || reprocess || f->bracketCapture != 0 || f->captureFlagC != 0) due = false;
  if (d.ltmStatsDelay != 0 && f->frameCount <= d.ltmStatsStart + 3) due = false;
  if (d.mpActive != 0) {
    u32 const mode = d.msInfo.msMode;
    // A multi-step mode outside the step table never has a last step.
    bool const lastStep = mode < sizeof mStepCount && d.msInfo.stepId + 1 == mStepCount[mode];
    due = lastStep && (d.mpInfo.mpMode == 2 || d.mpInfo.mpMode == 3) && d.passFirstFrameMark == 1;
  }

  // 3. The statistics of the colour block.
  if (!due) {
    for (u32 k = 0; k < 6; ++k) clr->ThumbnailEnable(k, false);
    clr->LocalHistogramEnable(false);
    clr->GlobalHistogramEnable(false);
    d.ltmThumbnailOn = d.ltmLocalHistOn = 0;
    d.ltmThumbnailBytes = d.ltmLocalHistBytes = 0;
  } else {
    u32 n = 0;
    for (u32 k = 0; k < 6; ++k) {
      clr->ThumbnailEnable(k, d.thumbnailEnable[k] != 0);
      n += d.thumbnailEnable[k] != 0 ? 1u : 0u;
    }
    clr->LocalHistogramEnable(d.localHistEnable != 0);
    clr->GlobalHistogramEnable(d.globalHistEnable != 0);
    sAlgoLtmGridInfo const& t = d.thumbnailRect;
    auto span = [](u16 lo, u16 hi, u16 factor) {
      return factor != 0 && hi >= lo ? u32((u32(hi) - lo + 1u) / factor) : 0u;
    };
    d.ltmThumbnailBytes = span(t.left, t.right, d.thumbnailFactor[0]) * n * span(t.top, t.bottom, d.thumbnailFactor[1]);
    sAlgoLtmGridInfo const& h = d.localHistRect;
    d.ltmLocalHistBytes =
        span(h.left, h.right, d.localHistBlock[0]) * span(h.top, h.bottom, d.localHistBlock[1]) * 64u;
    d.ltmThumbnailOn = d.ltmStatsFlag != 0 ? 1 : 0;
    d.ltmLocalHistOn = d.localHistEnable != 0 ? 1 : 0;
    // Their 16-bit samples must fit their places in the HITH buffer.
    GetHITHStatSize(&d, nullptr);
    if (2u * d.ltmThumbnailBytes > d.hithSize[0] || 2u * d.ltmLocalHistBytes > d.hithSize[1]) {
      LUMO_ERR("ch %lu HITH statistics of %u and %u bytes do not fit their buffer: not written", channel,
               d.ltmThumbnailBytes, d.ltmLocalHistBytes);
      d.ltmThumbnailBytes = d.ltmLocalHistBytes = 0;
    }
    clr->ThumbnailDownsampleFactorSet(d.thumbnailFactor[0], d.thumbnailFactor[1]);
    clr->LocalHistogramConfig(2);
    clr->LocalHistogramBlockSizeSet(d.localHistBlock[0], d.localHistBlock[1]);
  }

  // The colour block's two HITH write blocks are wanted while their
  // statistics are written.
  mpVunoCh[channel].dmaWanted[kHithThumbWanted] = d.ltmThumbnailBytes != 0 ? 1 : 0;
  mpVunoCh[channel].dmaWanted[kHithHistWanted] = d.ltmLocalHistBytes != 0 ? 1 : 0;

  // 4. Whether the LTM itself is programmed again. A result that arrived
  // since the last programming is one reason: otherwise a steady stream
  // would keep its first LTM result for good.
  bool const update = d.ltmInitialised == 0 || d.ltmResultNew != 0 || f->bracketCapture != 0 || d.ltmOverride != 0 ||
                      d.ltmBracketSqrt != 0 || d.ltmLocked != 0 || d.msControl != 0 || d.fullRateProcessing != 0 ||
                      still || (fromHistory && (still || d.ltmHistoryResult == nullptr)) || d.ltmManualMode == 2 ||
                      d.ltmManualGtcMode == 2;

  // 5. Luma weights from the ISP gain.
  u32 const g = u32(AlgoSetupFrameMeta(meta)->ispGain) * 8u;
  i16 w[3];
  if (mLtmBt709Weights != 0)
    w[0] = i16(u32(double(g) * 0.213)), w[1] = i16(u32(double(g) * 0.715)), w[2] = i16(u32(double(g) * 0.072));
  else
    w[0] = w[1] = w[2] = i16(g / 3u);
  u16 const mx = u16(g);
  clr->ThumbnailConfig(0, 1, 2);
  clr->LTMwMixLUTEnable(true);
  clr->LTMSelMixSet(0);
  clr->LTMCoeffAvgYSet(w[0], w[1], w[2]);
  clr->LTMCoeffMaxYSet(mx, mx, mx);
  clr->LTMGridSizeSet(11, 9);
  clr->LTMBorderReplicationEnable(false);
  if (d.sbsActive != 0) {
    raw->LTMCompCoeffAvgYSet(w[0], w[1], w[2]);
    raw->LTMCompCoeffMaxYSet(mx, mx, mx);
  }

  // 6. Hold the current result on the master's request.
  if (f->ltmLockFlag != 0 && f->ltmLockRequest == 2 && d.ltmLocked == 0 && masterFrame && d.ltmResult != nullptr) {
    ReleaseBuffer(d.ltmHeldResult);
    d.ltmResult->Retain();
    d.ltmHeldResult = d.ltmResult;
    d.ltmLocked = 1;
  }

  // 7. Nothing more unless reprogrammed; then a release request ends a hold.
  if (!update) return;
  if (d.ltmLocked != 0 && f->ltmLockRequest == 1 && f->ltmLockFlag == 0 && d.ltmResult != nullptr) {
    ReleaseBuffer(d.ltmResult);
    d.ltmResult = d.ltmHeldResult;
    d.ltmHeldResult = nullptr;
    d.ltmLocked = 0;
  }

  // 8. Luma shift and global histogram scales.
  d.ltmCompGainFlag = 1;
  u16 const offsets[4] = {0, 0, 0, 0};
  u16 const full[4] = {256, 256, 256, 256}, half[4] = {512, 512, 512, 256};
  clr->LTMLumaShiftSet(d.halfScaleColour != 0 ? 10 : 11);
  clr->GlobalHistogramOffsetScaleSet(offsets, d.halfScaleColour != 0 ? half : full);
  clr->LTMBypass(false);

  // 9. The result the frame uses.
  CBuffer* src = nullptr;
  if (reprocess) {
    // The LTM result stored with the frame (a general-processing request
    // carries its cached setting's), else the channel's stored one.
    u64 const stored = f->storedLtmResult;
    src = stored != 0 ? reinterpret_cast<CBuffer*>(uintptr_t(stored)) : d.storedLtmResult;
  } else {
    if (!(msEnabled != 0 && d.msControl != 0 && !masterFrame)) {
      src = d.ltmResult;
    } else if (masterValid) {
      sAlgoControlChDescr const& m = mpChDescr[msMasterChannel];
      if (still)
        src = d.ltmFollowMasterStill != 0 ? (m.mpInfo.mpMode == 2 ? m.storedLtmResult : m.ltmResult) : nullptr;
      else
        src = d.ltmFollowMaster != 0 ? m.ltmResult : nullptr;
    }
    if (d.mpActive != 0 && d.mpInfo.mpMode == 2 && d.passFirstFrameMark >= 2) {
      src = d.storedLtmResult;
    } else if (historyResult) {
      src = d.ltmHistoryResult;
      d.ltmOverride = 1;
    }
  }
  d.ltmSource = src;

  // 10.
  d.ltmGainGrid = nullptr;
  d.ltmGridValid = 0;
  d.ltmGridRows = 0;
  d.ltmGridBytes = 0;
  d.gocGainScale = 256;

  CBuffer* gridBuffer = nullptr;  // the buffer holding the grid the curve applies
  sAlgoLtmResultView view;
  bool const haveResult = d.ltmSlaveUpdate == 0 && AlgoLtmResultOf(src, &view);
  if (src != nullptr && !haveResult && d.ltmSlaveUpdate == 0)
    LUMO_ERR("ch %lu LTM result of %u bytes refused", channel, src->size[0]);
  sLTMMetaData const* rec = haveResult ? view.record : nullptr;
  bool mode3 = false, bracketSqrt = false;
  u16 goc2 = 4096;
  // The filter's result carries no level of its own: the frame's level.
  d.ltmLevel = f->levelA;
  if (rec == nullptr) {
    // 11. No result: a replayed frame takes the LTM its host record holds;
    // otherwise the LTM curve stays off.
    if (!LtmFromHostRecord(channel, d, meta, hostMetadata)) {
      clr->LTCEnable(false);
      clr->LTMCCMEnable(false);
    }
  } else {
    // 12. The GOC1 gain scale (8.8): the frame's level against the level
    // the result was measured at, the exposure level of its gain code
    // (AWBExposureLevel: the scale goes against the frame's change of gain
    // since the result's frame). A frame that gives
    // no level keeps unity, as does a result without a gain code (logged):
    // a scale of 0 would make the picture black.
    if (rec->gainCode == 0)
      LUMO_WRN("ch %lu LTM result without a level reference: gain scale kept at 256", channel);
    else if (f->levelB != 0)
      d.gocGainScale = (u32(f->levelB) * 256u) / AWBExposureLevel(rec->gainCode);
    // The blend curve: the result's gain table, new when it is fresh.
    if (rec->valid != 0 && rec->gainTableFresh != 0) {
      d.ltmBlendDirty = 1;
      if (d.msControl != 0 && masterFrame) {
        memcpy(mLtmSharedBlend, rec->gainTable, sizeof mLtmSharedBlend);
        for (u32 c = 0; c < mChannels && c < 32; ++c)
          if ((msChannelMask >> c) & 1u) mpChDescr[c].ltmBlendDirty = 1;
      }
    }
    if (d.ltmBlendDirty != 0) {
      bool const shared = d.msControl != 0 && d.fullRateProcessing == 0;
      clr->WMixMemAccess(shared ? mLtmSharedBlend : const_cast<u16*>(rec->gainTable), 0, kLtmTableEntries, true);
      d.ltmBlendDirty = 0;
    }

    // 13. The LTM programming. A grid whose geometry does not fit the
    // buffer is not applied.
    if (rec->valid == 0 || f->useAwbRecordGains != 0 || view.gridBytes == 0) {
      if (rec->valid != 0 && view.gridBytes == 0)
        LUMO_ERR("ch %lu LTM grid of %u x %u nodes, stride %u, refused", channel, unsigned(rec->blocksAcross) + 3u,
                 unsigned(rec->blocksDown) + 3u, unsigned(rec->lutStride));
      clr->LTCEnable(false);
      d.ltmApplied = 0;
      clr->LTMCCMEnable(false);
    } else {
      // The header gain is in 1/256, the GOC2 gain in 1/4096.
      u32 const g = u32(rec->headerGain) * 16u;
      goc2 = g > 0xFFFF ? u16(0xFFFF) : u16(g);
      void const* grid;
      if (f->bracketCapture != 0 && (f->bracketType == 6 || f->bracketType == 1)) {
        grid = view.bracketGrid;
        clr->LTMGTCEnable(false);
        bracketSqrt = true;
      } else {
        grid = view.grid;
        mode3 = rec->mode == 3;
        clr->LTMGTCEnable(true);
        LtmToneTableWrite(channel, d.ltmManualGtcMode == 2 ? d.ltmManualToneCurve : const_cast<u16*>(view.toneCurve));
      }
      bool const manual = d.ltmManualMode == 2 && d.stillOverride == 0;
      if (manual) {
        if (d.ltmManualGrid.dirty != 0) {
          CBuffer* b = mpLTMAuxPool != nullptr ? mpLTMAuxPool->Get(0) : nullptr;
          if (b != nullptr && b->address[0] != nullptr && d.ltmManualGrid.address != nullptr) {
            u32 const n = d.ltmManualGrid.bytes < b->size[0] ? d.ltmManualGrid.bytes : b->size[0];
            memcpy(b->address[0], d.ltmManualGrid.address, n);
            b->WriteBack();
            ReleaseBuffer(d.ltmHostBuffer);
            d.ltmHostBuffer = b;
            d.ltmManualGrid.dirty = 0;
          } else {
            // No buffer: programmed without a gain grid this frame.
            if (b != nullptr) b->Release();
            LUMO_WRN("ch %lu no LTMAux buffer for the manual LTM grid", channel);
            ReleaseBuffer(d.ltmHostBuffer);
          }
        }
        grid = d.ltmHostBuffer != nullptr ? d.ltmHostBuffer->address[0] : nullptr;
      }
      d.ltmGainGrid = grid;
      d.ltmGridValid = grid != nullptr ? 1 : 0;
      gridBuffer = grid == nullptr ? nullptr : manual ? d.ltmHostBuffer : src;
      clr->LTMPinWhiteEnable(false);
      clr->LTCEnable(true);
      d.ltmApplied = 1;
      u8 e;
      u32 k;
      if (manual) {
        d.ltmGridRows = d.ltmManualGrid.rows;
        d.ltmGridBytes = i32(u32(d.ltmManualGrid.rows) * 9u);
        e = d.ltmManualGrid.ccmEnable;
        k = e != 0 ? 60u : 33u;
        d.ltmGridRowBytes = u16(k * 11u);
        d.ltmGridRowCount = 9;
      } else {
        d.ltmGridRows = u16(rec->lutStride);
        d.ltmGridBytes = i32(view.gridBytes);
        e = rec->spatialCcm;
        k = e != 0 ? 60u : 33u;
        d.ltmGridRowBytes = u16((u32(rec->blocksAcross) + 3u) * k);
        d.ltmGridRowCount = u16(u32(rec->blocksDown) + 3u);
      }
      clr->LTMCCMEnable(e != 0);
      d.ltmCcmEnable = e;
      i64 const cx = (i64(d.ltmGridOffsetX) * i64(k)) >> 16;
      d.ltmGridCellX = cx < 0 ? 0 : u16(cx);
      d.ltmGridCellY = d.ltmGridOffsetY < 0 ? 0 : u16(d.ltmGridOffsetY >> 16);
    }
  }

  // The colour block reads the gain grid through its read block 73 while
  // the curve is applied with a result's or the manual grid; a grid taken
  // from the host record is not in a buffer the flow can hold.
  mpVunoCh[channel].ltmOut = d.ltmApplied != 0 ? gridBuffer : nullptr;
  mpVunoCh[channel].dmaWanted[kLtmGridWanted] = mpVunoCh[channel].ltmOut != nullptr ? 1 : 0;

  // 14. Colour conversion offsets, the colour look-up and the gains.
  i32 const zero[3] = {0, 0, 0}, offs[3] = {4096, 4096, 4096};
  noi->CSCOffsetSet(7, zero, mode3 ? offs : zero);
  clr->CLUTBypass(mode3 ? false : d.halfScaleColour == 0);
  if (d.outputColourMode == 1 || d.outputColourMode == 3) clr->CLUTBypass(true);
  f->clutHalfScale = d.halfScaleColour;
  if (d.ltmApplied == 0) goc2 = 4096;
  clr->GOC2GainsSet(goc2, goc2, goc2);

  // 15.
  if (!historyResult) d.ltmOverride = 0;
  d.ltmBracketSqrt = bracketSqrt ? 1 : 0;
  d.ltmInitialised = 1;
  d.ltmResultNew = 0;
}

void CAlgoControlVuno::AdjustMasterStillLTMSizeAndGrid(unsigned long channel, void* metadata, sAlgoRegion* region) {
  if (channel >= mChannels || channel >= 4 || metadata == nullptr || region == nullptr) return;
  sAlgoControlChDescr& d = mpChDescr[channel];
  sMetaData* const meta = static_cast<sMetaData*>(metadata);
  sAlgoLtmFrameMeta const* f = AlgoLtmFrameMeta(meta);
  sAlgoSizeMeta const* z = AlgoSizeMeta(meta);
  // The frame's sensor window limits the growth.
  d.sensorWindow = {z->sensorWindow.x, z->sensorWindow.y, z->sensorWindow.width, z->sensorWindow.height};
  u16 pw = 0, ph = 0;
  if (CTuningParamService* t = CTuningParamService::instance)
    if (CSensorTuningParam* p = t->TuningParamsByID(AlgoSetupFrameMeta(meta)->tuningId))
      p->FusionPaddingRequirementGet(AlgoSetupFrameMeta(meta)->sensorMode, u16(z->frameWidth), u16(z->frameHeight),
                                     u16(AlgoLtmPaddingScale(d, *f)), &pw, &ph);
  AlgoAdjustMasterStillLtm(d, pw, ph, region);
}

void CAlgoControlVuno::AdjustSlavePreviewLTMSizeAndGrid(unsigned long channel, void*) {
  if (channel >= mChannels) return;
  AlgoAdjustSlavePreviewLtm(mpChDescr[channel]);
}

void CAlgoControlVuno::StreamStopParamReset(unsigned long channel) {
  // A channel's flow stop turns the flow's synchronised output off for all
  // its channels: the next frame of any channel applies the setting again.
  if (mpVunoCh != nullptr)
    for (unsigned long k = 0; k < mChannels; ++k) {
      mpVunoCh[k].syncOutputApplied = 0;
      mpVunoCh[k].syncOutputStillApplied = 0;
    }
  if (channel < mChannels) {
    sAlgoControlChDescr& d = mpChDescr[channel];
    ReleaseBuffer(d.ltmHeldResult);
    ReleaseBuffer(d.ltmHostBuffer);
    d.ltmLocked = 0;
    d.ltmInitialised = 0;
    d.ltmOverride = 0;
    d.ltmBracketSqrt = 0;
    d.ltmGainGrid = nullptr;
    d.ltmGridValid = 0;
    d.ltmManualGrid.dirty = d.ltmManualMode == 2 ? 1 : 0;
    KeyRunSet(channel, 0);
  }
  CAlgoControl::StreamStopParamReset(channel);
}

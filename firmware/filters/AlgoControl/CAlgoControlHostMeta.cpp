// The processing controller's share of a frame's host metadata: the LTM
// geometry, the depth mode, the multi-camera sync report, the crop, valid
// and still windows in sensor coordinates, and the group summaries.
#include <math.h>
#include <string.h>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "common/Unaligned.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CBuffer.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CProcWindowService.h"
#include "bases/CSensorTuningParam.h"

namespace {

enum : u32 {
  kDomainSensor = 0,
  kDomainFrame = 1,
  kDomainLTM = 4,
  kDomainBESOut = 5,
  kDomainVision = 6,
  kDomainDPM = 17,
  kDPMOutputSize = 12
};

// Null means there is no buffer or the directory yields no such section of the needed size.
// Callers take it as "section absent" and skip that share, so a smaller host layout loses some
// values without failing the frame.
u8* Section(CBuffer* b, u32 s, u32 need) {
  if (!b || !b->address[0]) return nullptr;
  return CHostMetaDirectory::SectionGet(b->address[0], b->size[0], s, need);
}

// Converts a rectangle from one coordinate domain to another for the given frame. Without the
// window service the rectangle goes out unconverted, so the callers still have a defined value to
// clip and store.
void Map(unsigned long c, u32 from, u32 to, sBTRect const& in, sBTRect* out, u32 frame, bool still) {
  if (CProcWindowService::instance)
    CProcWindowService::instance->MapAbsoluteRect(u8(c), from, to, &in, out, frame, still);
  else
    *out = in;
}

// Shrunk by 1.1 about its centre: what stabilisation leaves of a crop.
sBTRect Shrink(sBTRect const& r) {
  // The factor is the float 1.1 widened to double, and the results are rounded to the nearest
  // integer. A crop at x 0 of width 1100 becomes width 1000 at x (1100 - 1000) / 2 = 50.
  double const k = double(1.1f);
  u32 const w = u32(lround(r.width / k)), h = u32(lround(r.height / k));
  return {r.x + (r.width - w) / 2, r.y + (r.height - h) / 2, w, h};
}

// Stores a rectangle as four 16-bit values in the order x, y, width, height. Only the low 16 bits
// of each survive, so the callers pass values that are meant to fit.
void Put4(u16* out, u32 x, u32 y, u32 w, u32 h) { out[0] = u16(x), out[1] = u16(y), out[2] = u16(w), out[3] = u16(h); }

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

// a cut to b: the origin moves in, the far edges do not pass b's.
sBTRect Intersect(sBTRect const& a, sBTRect const& b) {
  // The far edges are summed in 64 bits so that an origin plus extent near the 32-bit limit does
  // not wrap and produce a false overlap.
  u64 const ax1 = u64(a.x) + a.width, ay1 = u64(a.y) + a.height, bx1 = u64(b.x) + b.width, by1 = u64(b.y) + b.height;
  sBTRect r;
  r.x = a.x > b.x ? a.x : b.x, r.y = a.y > b.y ? a.y : b.y;
  u64 const x1 = ax1 < bx1 ? ax1 : bx1, y1 = ay1 < by1 ? ay1 : by1;
  // Rectangles that do not overlap give an extent of 0, while the origin stays at the larger of
  // the two. With a at 10 and width 100, b at 50 and width 100, the result starts at 50 and is 110
  // - 50 = 60 wide.
  r.width = x1 > r.x ? u32(x1 - r.x) : 0, r.height = y1 > r.y ? u32(y1 - r.y) : 0;
  return r;
}

// (extent - 2 x border) / step, 0 when the borders leave nothing or no step.
u16 Cells(u32 extent, u32 border, u32 step) {
  // Testing the step first avoids a division by zero, and testing the borders keeps the unsigned
  // difference from wrapping. Cells(100, 10, 8) is 80 / 8 = 10, and Cells(15, 10, 8) is 0.
  return step && extent >= 2 * border ? u16((extent - 2 * border) / step) : 0;
}

// The host report's frame values lie after the image-size share.
enum : u32 { kAlgoHostMetaFrameOffset = (kAlgoSizeMetaOffset + sizeof(sAlgoSizeMeta) + 7) & ~7u };
// The offset is the end of the size share rounded up to a multiple of 8, so an end at 1001 would
// give 1008. The two checks stop the build when a share grows until it would overlap its
// neighbour.
static_assert(kAlgoHostMetaFrameOffset + sizeof(sAlgoHostMetaFrame) <= 6144, "ends before the white-balance share");
static_assert(kAlgoHostMetaFrameOffset >= kAlgoMiscFrameMetaOffset + sizeof(sAlgoMiscFrameMeta) &&
                  kAlgoHostMetaFrameOffset >= kAlgoFrameMetaOffset + sizeof(sAlgoFrameMeta),
              "clear of the controller's other shares");

template <class T>
T const* Record(CBuffer const* b) {
  // Views the first plane of a buffer as a T, or gives null when the buffer, its memory or enough
  // bytes are missing. Nothing is copied, so the pointer is good only as long as the buffer.
  return b && b->address[0] && b->size[0] >= sizeof(T) ? static_cast<T const*>(b->address[0]) : nullptr;
}

}  // namespace

// The result points into the owners area of the metadata record itself. Nothing is allocated, and
// writes through it change the record.
sAlgoHostMetaFrame* AlgoHostMetaFrame(sMetaData* m) {
  return reinterpret_cast<sAlgoHostMetaFrame*>(m->owners + kAlgoHostMetaFrameOffset);
}

// Fills one section after another, skipping those the host buffer lacks. Much of what it reports
// (ltmRect, besCropWork, validWindow, ltmBlock) is left in the channel descriptor by
// ImageSizeSetup, so that must have run for the same frame or the geometry describes an earlier
// one. Section pointers found early, such as s0, s7 and s8, are used again further down.
void CAlgoControl::UpdateHostMetaData(unsigned long c, CBuffer* metaBuf, CBuffer* host, sFrameExtraInfo const* extra) {
  if (!host || c >= mChannels) return;
  if (!metaBuf || !metaBuf->address[0] || metaBuf->size[0] < sizeof(sMetaData)) {
    LUMO_ERR("ch=%lu: host metadata without a metadata record", c);
    return;
  }
  sAlgoControlChDescr& d = mpChDescr[c];
  sMetaData* m = static_cast<sMetaData*>(metaBuf->address[0]);
  sAlgoSizeMeta const& M = *AlgoSizeMeta(m);
  bool const still = d.stillActive != 0;
  u8 const kind = extra ? extra->kind : 0;
  // The crop is loaded into a local copy because its place in the size share need not be aligned
  // for sBTRect. The later windows are offset by it or capped to its size.
  sBTRect const sc = UnalignedLoad<sBTRect>(&M.sensorCrop);

  u8* s0raw = Section(host, 0, sizeof(sCIspMetaDataSharedInput));
  sCIspMetaDataSharedInput* s0 = reinterpret_cast<sCIspMetaDataSharedInput*>(s0raw);
  // This record and the late information below lie inside section 0, so their pointers are null
  // exactly when the section is absent.
  sHostMetaAlgoInput* a0 = s0raw ? reinterpret_cast<sHostMetaAlgoInput*>(s0raw + kHostMetaAlgoInputOffset) : nullptr;

  // Late frame information, once it is known.
  sHostMetaLateInfo* late = s0raw ? reinterpret_cast<sHostMetaLateInfo*>(s0raw + kHostMetaLateInfoOffset) : nullptr;
  // The first known value wins: once the host's first late word is nonzero the record is left
  // alone, and a frame whose own first word is still 0 writes nothing.
  if (late && late->late[0] == 0 && M.lateFrameInfo[0] != 0) {
    memcpy(late->late, M.lateFrameInfo, sizeof late->late);
    late->late10 = M.lateFrameInfo10;
  }

  sAlgoHostMetaFrame const& F = *AlgoHostMetaFrame(m);
  sAlgoHostMetaChState& hm = d.hostMeta;
  // The alternative kind takes precedence over still, so a still frame with altKindFrame set is 2,
  // not 1. The value also picks the mbnr record that is patched below.
  u8 const procKind = F.altKindFrame ? 2 : still ? 1 : 0;
  CISPRawProcDrvVuno const* raw = static_cast<CISPRawProcDrvVuno*>(d.drivers[kDrvRawProc]);
  sHostMetaBlocks* s7 = reinterpret_cast<sHostMetaBlocks*>(Section(host, 7, sizeof(sHostMetaBlocks)));

  // With an input override the noise, lux and DPM sections are not touched here and keep what the
  // host buffer already held.
  if (!d.inputOverride) {
    if (s7) {
      s7->blackLevel = i16(hm.blackLevelApplied);
      // A missing raw driver counts as "not enabled". The same null test guards the other driver
      // queries in this method.
      s7->rnfEnabled = raw && !raw->IsRNFBypass();
      auto const& p = hm.rnfFrameParams;
      s7->rnfKnob = p.knob, s7->rnfMode0 = p.mode[0], s7->rnfMode1 = p.mode[1], s7->rnfReserved = p.reserved;
      s7->rnfSensorGain = u16(p.sensorGain), s7->rnfIspGain = u16(p.ispGain);
      s7->rnfGainA = u16(p.gainA), s7->rnfGainB = u16(p.gainB);
      memcpy(s7->rnfColour, p.colour, sizeof p.colour);
      s7->rnfNoiseA = p.noiseA, s7->rnfNoiseB = p.noiseB;
      memcpy(s7->mbnr, hm.mbnrState, sizeof s7->mbnr);
      bool const bracketed = F.bracketFrameType >= 15 && F.bracketFrameType <= 17;
      // This patch must follow the copy of mbnrState above, which would otherwise overwrite it. It
      // changes only the record of the current kind, and the other records keep the channel's
      // state.
      if (d.bracketing.present && (bracketed || F.captureFlag || F.temporalHints[1])) {
        u8* rec = s7->mbnr[procKind];
        // Layout of the patched record: bytes 0 to 3 hold the table's metaWord, byte 4 its mode,
        // and the frame's tuning record starts at byte 5.
        memcpy(rec + 5, F.tuningRecord, sizeof F.tuningRecord);
        // The table is read for indices 0 to 20 only. A larger index is logged and leaves bytes 0
        // to 4 as mbnrState had them, although the tuning record from byte 5 on is already in
        // place.
        if (F.bracketIndex < 21) {
          u32 const w = d.bracketing.entry[F.bracketIndex].metaWord;
          memcpy(rec, &w, 4);
          rec[4] = d.bracketing.entry[F.bracketIndex].mbnrMode;
        } else {
          LUMO_ERR("ch=%lu: bracket index %u past the tuning table", c, unsigned(F.bracketIndex));
        }
      }
      s7->procKind = procKind;
      s7->tuning[0] = F.tuningBytes[0], s7->tuning[1] = F.tuningBytes[1];
      s7->statWindowWord = F.statWindowWord;
    }
    if (sHostMetaNoise* s9 = reinterpret_cast<sHostMetaNoise*>(Section(host, 9, sizeof(sHostMetaNoise)))) {
      auto const& n = hm.noiseState;
      s9->gainA = n.gainA, s9->gainB = n.gainB, s9->ispGain = n.ispGain, s9->reserved = n.reserved;
      s9->nfKnob = n.nfKnob, s9->cnfKnob = n.cnfKnob, s9->sharpenKnob = n.sharpenKnob;
      s9->level = n.level, s9->paramA = n.paramA, s9->paramB = n.paramB, s9->cnfEnable = n.cnfEnable;
    }
    if (sHostMetaSection1* s1h = reinterpret_cast<sHostMetaSection1*>(Section(host, 1, sizeof(sHostMetaSection1)))) {
      sHostMetaLux* s1 = &s1h->lux;
      // Without a lux controller the report says level 0 on the linear scale, so luxScaled goes
      // out as false.
      u16 lux = 0;
      eLuxScale scale = kLuxScaleLinear;
      if (d.luxCtrl) {
        d.luxCtrl->GetLuxLevel(lux);
        d.luxCtrl->GetLuxScale(&scale);
      }
      s1->luxLevel = lux;
      s1->luxScaled = scale != kLuxScaleLinear;
      for (u32 i = 0; i < 5; ++i) s1->luxState[i] = d.luxState[i];
      s1->stillActive = d.stillActive;
    }
    if (sHostMetaDPM* s27 = reinterpret_cast<sHostMetaDPM*>(Section(host, 27, sizeof(sHostMetaDPM)))) {
      // The sizes stay 0 when the window service or the output's size is missing. The cell counts
      // below then come out as 0 too, because Cells refuses an extent smaller than its borders.
      u32 W = 0, H = 0;
      if (CProcWindowService::instance)
        if (sProcWindowSize const* z =
                CProcWindowService::instance->ProcWindowOutputSizeGet(u8(c), kDPMOutputSize, m->frameNumber))
          W = z->width, H = z->height;
      s27->word0 = 1;
      s27->enable = d.dpm.enable;
      memset(s27->cleared, 0, sizeof s27->cleared);
      s27->flags[0] = d.dpm.flags[0], s27->flags[1] = d.dpm.flags[1];
      s27->a = d.dpm.a, s27->b = d.dpm.b, s27->c = d.dpm.c, s27->d = d.dpm.d;
      s27->columns = Cells(W, d.dpm.a, d.dpm.c), s27->rows = Cells(H, d.dpm.b, d.dpm.d);
      s27->four[0] = s27->four[1] = 4;
      s27->width = u16(W), s27->height = u16(H);
      // A fixed border of 4 and step of 5, unlike the configured grid above: a width of 1924 gives
      // (1924 - 8) / 5 = 383 cells, the remainder being dropped.
      s27->cellsX = Cells(W, 4, 5), s27->cellsY = Cells(H, 4, 5);
      sBTRect r;
      Map(c, kDomainDPM, kDomainFrame, sBTRect{0, 0, W, H}, &r, m->frameNumber, still);
      Put4(s27->rect, r.x, r.y, r.width, r.height);
      memcpy(s27->block, d.dpm.block, sizeof s27->block);
    }
  }

  // The latest finger-occlusion result, marked fresh on the first frame
  // after it came.
  if (s0raw) {
    // Built in a local record and copied bytewise, so the place inside section 0 needs no
    // particular alignment.
    sHostMetaFingerOcclusion fo;
    fo.valid = mFodResult[2] != 0 ? 1 : 0;
    fo.fresh = d.fodNew;
    fo.probabilityByte = u16(mFodResult[0]);
    // The four bytes are copied as they stand, without a numeric conversion, whereas
    // probabilityByte above takes the value of word 0.
    memcpy(&fo.probability, &mFodResult[1], 4);
    memcpy(s0raw + kHostMetaFingerOcclusionOffset, &fo, sizeof fo);
    // The result is shared by the controller but this mark belongs to the channel, so each channel
    // reports the same result as fresh once, on its own next frame with a section 0.
    d.fodNew = 0;
  }

  // Multi-camera statistics sync, once per report.
  if (a0) {
    // The pending mark is cleared only when the report really goes out. A frame with fewer than
    // two cameras in the low four bits of the count sends zeros and leaves the report waiting.
    if (d.groupSyncPending && (M.groupCameraCount & 0xF) >= 2) {
      a0->syncCount = mSyncReport.count;
      // The ratio is sent in 16.16 fixed point, so 1.5 becomes 98304. It is clamped before the
      // cast because converting a float outside the range of u32 is undefined.
      float const r = mSyncReport.ratio * 65536.0f;
      a0->syncRatio = r <= 0 ? 0 : r >= 4294967295.0f ? 0xFFFFFFFFu : u32(r);
      a0->syncFlag = mSyncReport.flag;
      d.groupSyncPending = 0;
    } else {
      a0->syncCount = a0->syncRatio = 0, a0->syncFlag = 0;
    }
    a0->yuvHalfRes = d.yuvHalfRes;
    // This only sets the mark. When the second input is unused the host's value stays as it was.
    if (d.pdpInput[1]) a0->pdpSecond = 1;
    // Still sizes of a still-queue frame.
    if (kind == 2 || kind == 3) {
      // Both rectangles start at 0 because they are relative to the sensor crop, of which only the
      // size is used.
      Put4(a0->stillRect[0], 0, 0, sc.width, sc.height);
      Put4(a0->stillRect[1], 0, 0, sc.width, sc.height);
      a0->stillSize[0] = u16(sc.width), a0->stillSize[1] = u16(sc.height);
    }
  }

  // Same test as in ImageSizeSetup. A slave takes its LTM lag and white-balance result from the
  // master channel's descriptor and leaves the temporal-filter lock alone.
  bool const slave = d.msEnabled && !AlgoFrameMeta(m)->msMasterFrame;
  CISPNOIProcDrvVuno const* noi = static_cast<CISPNOIProcDrvVuno*>(d.drivers[kDrvNoiProc]);
  CISPCLRProcDrvVuno const* clr = static_cast<CISPCLRProcDrvVuno*>(d.drivers[kDrvClrProc]);

  // Block state: which blocks ran, and the gains and matrix applied.
  if (s7) {
    s7->dpcEnabled = raw && raw->IsDPCEnabled();
    s7->fpcEnabled = raw && (raw->IsFPCEnabled(0) || raw->IsFPCEnabled(1));
    // Input 0 takes precedence when both are in use. If neither is, or there is no raw driver,
    // pdpEnabled is not written.
    if (raw && d.pdpInput[0])
      s7->pdpEnabled = !raw->IsPDPBypass(0);
    else if (raw && d.pdpInput[1])
      s7->pdpEnabled = !raw->IsPDPBypass(1);
    s7->ctfEnabled = noi && !noi->IsCTFBypass();
    // The frame's own gains and matrix as its start latched them (the
    // white-balance block holds a result or capture's defaults, each in its
    // own layout).
    sAlgoRawFrameMeta const* fr = AlgoRawFrameMeta(m);
    // The order here is r, gr, gb, b, and the host gets entries 0, 1 and 3, so gb is left out of
    // the report.
    u16 const frameGains[4] = {fr->wbGains.r, fr->wbGains.gr, fr->wbGains.gb, fr->wbGains.b};
    i16 frameCcm[9];
    memcpy(frameCcm, fr->awbCcm, sizeof frameCcm);
    // The last applied values are the default. Manual mode 2 replaces them with the manual set and
    // mode 0 with the frame's own, so any other mode reports what was last applied. Gains and
    // matrix are switched together so that they match.
    u16 const* g = d.lastWbGains;
    i16 const* k = d.lastCcm;
    if (d.wbManualMode == 2)
      g = d.wbGainManual, k = d.ccmManual;
    else if (d.wbManualMode == 0)
      g = frameGains, k = frameCcm;
    s7->wbGains[0] = g[0], s7->wbGains[1] = g[1], s7->wbGains[2] = g[3];
    memcpy(s7->ccm, k, sizeof s7->ccm);
    for (u32 i = 0; i < 2; ++i) {
      s7->values[i] = F.values[i];
      s7->gainSet[i][0] = F.gainSet[i][0], s7->gainSet[i][1] = F.gainSet[i][1], s7->gainSet[i][2] = F.gainSet[i][3];
    }
    // Bits 8 to 11 of the light source type can veto the flag: 0x0123 has 1 there and reports
    // false, while 0x0200 has 2 and reports the flag.
    s7->altGain = M.altGainFlag && ((M.lightSourceType >> 8) & 0xF) != 1;
    s7->cleared = 0;
    s7->word = F.word7;
    memcpy(s7->row0, F.rows[0], 16), memcpy(s7->row1, F.rows[1], 16);
    memcpy(s7->row2, F.rows[2], 16), memcpy(s7->row3, F.rows[3], 16);
  }

  // The record begins at an offset inside section 4, so the size asked for includes that offset.
  u8* s4raw = Section(host, 4, kHostMetaSection4Offset + sizeof(sHostMetaSection4));
  sHostMetaSection4* s4 = s4raw ? reinterpret_cast<sHostMetaSection4*>(s4raw + kHostMetaSection4Offset) : nullptr;
  if (s4) s4->words[0] = F.section4[0], s4->words[1] = F.section4[1];

  // The side band keeps its own record: nothing to copy.
  if (hm.sideband)
    if (u8* s26 = Section(host, 26, 1)) CopySidebandToHostMetadata(hm.sideband, u32(s26 - static_cast<u8*>(host->address[0])));

  // Colour gains, temporal filter, block flags and the LTM lag.
  sHostMetaColour* s8 = reinterpret_cast<sHostMetaColour*>(Section(host, 8, sizeof(sHostMetaColour)));
  if (s8) {
    s8->colourGain0 = d.colourGains.gain0, s8->colourGain1 = d.colourGains.gain1, s8->colourGain2 = d.colourGains.gain2;
    if (d.ctfManual) {
      for (u32 i = 0; i < 16; ++i) s8->ctf[i] = i32(d.ctfManualTable[i] * 65536.0f);
    } else {
      // Entries 0-4, 6-10 and 12-17 of the channel's 18-value tuning table.
      CSensorTuningParam* tp = c < 4 && CTuningParamService::instance ? CTuningParamService::instance->TuningParamsByID(u32(c)) : nullptr;
      float const* t = tp ? static_cast<float const*>(tp->CTFTuningParamGet()) : nullptr;
      // The size is checked before the table is read. A missing or short table sends zeros instead
      // of stale coefficients.
      if (t && tp->CTFTuningParamSize() >= 18 * sizeof(float)) {
        // k counts the entries kept, because two of the 18 are skipped to fill the 16 places: t[6]
        // lands in ctf[5] and t[12] in ctf[10]. Values are 16.16 fixed point, so 0.5 becomes
        // 32768.
        u32 k = 0;
        for (u32 i = 0; i < 18; ++i)
          if (i != 5 && i != 11) s8->ctf[k++] = i32(t[i] * 65536.0f);
      } else {
        memset(s8->ctf, 0, sizeof s8->ctf);
      }
    }
    memcpy(s8->colourData, hm.colourData, sizeof s8->colourData);
    memcpy(s8->colourData2, hm.colourData2, sizeof s8->colourData2);
    // On frames 0 and 1 of capture kind 5 the flag is left as the host buffer has it. Otherwise
    // LTC is reported only while the LTM block is not bypassed.
    if (!(M.captureKind == 5 && m->frameNumber <= 1)) s8->ltcFlag = clr && !clr->IsLTMBypass() && clr->IsLTCEnable();
    s8->clutEnabled = clr && !clr->IsCLUTBypass();
    // A slave's lock is not written here. FillSlaveMetaData copies the lock byte from the group's
    // section 8 into the slave's own.
    if (!slave) s8->tfLock = ((d.noiFlags >> 3) & 1) || M.temporalHint;
    s8->ltmFlag = d.ltmFlag, s8->cleared = 0, s8->metaByte = u8(F.word8);
    if (!slave) {
      // The lag is the number of frames since the one the LTM result belongs to: frame 105 with a
      // result of frame 102 gives 3. It is kept in the descriptor because slaves read it from
      // there.
      d.ltmLag = m->frameNumber - u32(d.ltmFrame);
      s8->ltmLag = d.ltmLag;
    } else {
      // A slave reports the lag its master last stored, so the master's frame should be handled
      // first. A master index out of range gives 0.
      s8->ltmLag = mSyncConfig.masterChannel < mChannels ? mpChDescr[mSyncConfig.masterChannel].ltmLag : 0;
    }
  }

  // Section 54 is the capture's second-exposure record: its words 0 to 25
  // (the second-exposure flag first) are the capture's, so the flag goes in
  // the first free word, at 26.
  if (u8* s54 = Section(host, 54, kHostSecondExposureAltGain + 2)) {
    u16 const v = M.altGainFlag;
    memcpy(s54 + kHostSecondExposureAltGain, &v, 2);
  }

  // Depth mode by the aspect ratio of output 0.
  if (sHostMetaDepth* dp = reinterpret_cast<sHostMetaDepth*>(Section(host, 32, sizeof(sHostMetaDepth)))) {
    // True for a width of at most 1.4 times the height, tested in integers. 4000x3000 gives 40000
    // <= 42000 and is narrow, and 1920x1080 gives 19200 against 15120 and is not. A height of 0
    // counts as not narrow.
    bool const narrow = d.outH[0] && u64(d.outW[0]) * 10 <= u64(d.outH[0]) * 14;
    dp->mode[0] = d.depthMode[0];
    dp->mode[1] = narrow ? d.depthMode[1] : d.depthMode[2];
    if (d.depthTableValid)
      memcpy(dp->table, d.depthTable, sizeof dp->table);
    else
      memset(dp->table, 0, sizeof dp->table);
  }

  sHostMetaLTMHead* s19 = reinterpret_cast<sHostMetaLTMHead*>(Section(host, 19, sizeof(sHostMetaLTMHead)));
  if (s19 && M.captureKind != 5) s19->word0 = 0;

  if (d.ltmEnabled)
    if (sHostMetaLTMGeometry* s6 = reinterpret_cast<sHostMetaLTMGeometry*>(Section(host, 6, sizeof(sHostMetaLTMGeometry)))) {
      s6->x0 = d.ltmRect.x0, s6->x1 = d.ltmRect.x1, s6->y0 = d.ltmRect.y0, s6->y1 = d.ltmRect.y1;
      // Width goes in the low half and height in the high half, so a block of 64x48 is 0x00300040.
      s6->blockSize = u32(d.ltmBlock.width) | u32(d.ltmBlock.height) << 16;
      s6->startX = d.ltmGridStart.x, s6->startY = d.ltmGridStart.y;
    }

  // LTM block size in sensor units (still frames).
  if (s19) {
    u32 const sh = d.sbsEn ? 1 : 0;
    sBTRect const& b2 = d.besCropWork[2];
    // Scales a block from still output pixels back to the crop it came from. A block of 64 with
    // sbsEn set counts as 128, and with a crop 4000 wide and an output of 2000 that is 256.
    // Multiplying in 64 bits before dividing avoids overflow and early rounding, and an output
    // width of 0 gives 0.
    s19->blockW = still && d.outW[2] ? u16((u64(d.ltmBlock.width) << sh) * b2.width / d.outW[2]) : 0;
    s19->blockH = still && d.outH[2] ? u16(u64(b2.height) * (u64(d.ltmBlock.height) << sh) / d.outH[2]) : 0;
  }

  HostMetaLtmCurves(c, host, s8, s4, still);

  // The tone curve the gamma block ran with, and the white-balance summary.
  if (!d.inputOverride) {
    CBuffer const* tc = d.gammaCurve;
    if (s8) {
      // The curve is reported only if the block used it. A bypassed block, a missing buffer or one
      // too short gives a zeroed curve.
      if (clr && !clr->IsGammaBypass() && tc && tc->address[0] && tc->size[0] >= sizeof s8->toneCurve) {
        memcpy(s8->toneCurve, tc->address[0], sizeof s8->toneCurve);
        s8->toneCurveId = d.gammaCurveId;
      } else {
        memset(s8->toneCurve, 0, sizeof s8->toneCurve);
      }
    }
    // A slave reports the master's white-balance result, falling back to its own when the master
    // index is out of range.
    CBuffer const* ab = slave && mSyncConfig.masterChannel < mChannels
                            ? mpChDescr[mSyncConfig.masterChannel].hostMeta.awbResult
                            : hm.awbResult;
    u8* s5 = Section(host, 5, kHostMetaAwbSummaryBytes);
    // In this mode no white-balance result is read: the summary goes out as zeros except for the
    // lock word at byte 12, which is the same noiFlags bit that feeds tfLock.
    if (d.bUseLtmRgbGTC && s5) {
      memset(s5, 0, kHostMetaAwbSummaryBytes);
      u32 const lock = (d.noiFlags >> 3) & 1;
      memcpy(s5 + 12, &lock, 4);
    } else if (sAlgoAwbHostRecord const* aw = Record<sAlgoAwbHostRecord>(ab)) {
      // Summary and statistics have separate validity flags, so one can be sent without the other.
      // A part that is not valid leaves the section's bytes unchanged.
      if (s5 && aw->summaryValid) memcpy(s5, aw->summary, sizeof aw->summary);
      if (aw->statsValid)
        if (sHostMetaSection1* s1 = reinterpret_cast<sHostMetaSection1*>(Section(host, 1, sizeof(sHostMetaSection1))))
          memcpy(s1->awbStats, aw->stats, sizeof aw->stats);
      if (s8) s8->awbWord = aw->word;
    }
  } else if (s8) {
    // An input override brings its curve at the head of the white-balance input.
    CBuffer const* in = hm.awbInput;
    // A missing or short input is logged and leaves the section's curve as it was, since copying
    // would read past the buffer.
    if (in && in->address[0] && in->size[0] >= sizeof s8->toneCurve)
      memcpy(s8->toneCurve, in->address[0], sizeof s8->toneCurve);
    else
      LUMO_ERR("ch=%lu: input override without a tone curve", c);
  }

  if (a0 && s0) {
    // Crop windows by the processing mode.
    sBTRect A, B;
    if (d.camProcMode == 2) {
      A = B = sc;
    } else if (d.camProcMode == 1) {
      // The front-end crop is relative to the sensor crop, so the origins add: 100 inside a crop
      // at 64 is reported as 164. The size is that of the back-end input.
      A = B = {M.feCrop.x + sc.x, M.feCrop.y + sc.y, M.beInputWidth, M.beInputHeight};
    } else {
      // The host's origin is cut to its low 16 bits before widening, so a value with the top bit
      // set is not sign-extended into a huge coordinate.
      sBTRect a = {u32(u16(s0->cropX)), u32(u16(s0->cropY)), s0->cropWidth, s0->cropHeight};
      sBTRect b = {s0->preCrop[0], s0->preCrop[1], s0->preCrop[2], s0->preCrop[3]};
      // Only the first window is shrunk, and only on video frames with visOn set. The pre-crop
      // goes out at full size.
      if (!still && d.visOn) a = Shrink(a);
      Map(c, kDomainBESOut, kDomainSensor, a, &A, m->frameNumber, still);
      Map(c, kDomainBESOut, kDomainSensor, b, &B, m->frameNumber, still);
    }
    // Only the extents are capped to the sensor crop. The origins go out as they were computed.
    Put4(a0->reportedCrop[0], A.x, A.y, Min(A.width, sc.width), Min(A.height, sc.height));
    Put4(a0->reportedCrop[1], B.x, B.y, Min(B.width, sc.width), Min(B.height, sc.height));

    // Valid window and still crop.
    if (M.frameMode == 2 || M.frameMode == 3) {
      sBTRect v;
      if (!still) {
        // A video valid window is in back-end output coordinates and has to be mapped, and its
        // extent is capped because the mapped size may exceed the sensor crop.
        Map(c, kDomainBESOut, kDomainSensor, d.validWindow, &v, m->frameNumber, false);
        v.width = Min(v.width, sc.width), v.height = Min(v.height, sc.height);
      } else {
        // ImageSizeSetup makes a clipped still window relative to the sensor crop, so adding the
        // crop's origin restores sensor coordinates and no mapping is needed.
        v = {d.validWindow.x + sc.x, d.validWindow.y + sc.y, d.validWindow.width, d.validWindow.height};
      }
      Put4(a0->validWindow, v.x, v.y, v.width, v.height);
      a0->validSize[0] = u16(v.width), a0->validSize[1] = u16(v.height);
    } else {
      memset(a0->validWindow, 0, sizeof a0->validWindow), memset(a0->validSize, 0, sizeof a0->validSize);
    }
    if (still) {
      sAlgoClip const& k = d.stillCropClip;
      // The clip's offsets are relative to the sensor crop as well: ImageSizeSetup stored 160 -
      // 100 = 60 for a window at 160 in a crop at 100, and the sum gives 160 again.
      Put4(a0->stillCrop, u32(k.dx) + sc.x, u32(k.dy) + sc.y, k.width, k.height);
      a0->stillCropSize[0] = u16(k.width), a0->stillCropSize[1] = u16(k.height);
    } else {
      memset(a0->stillCrop, 0, sizeof a0->stillCrop), memset(a0->stillCropSize, 0, sizeof a0->stillCropSize);
    }
  }

  if (sHostMetaCalibration* s30 =
          reinterpret_cast<sHostMetaCalibration*>(Section(host, 30, sizeof(sHostMetaCalibration)))) {
    // The first 14 values are sent in millionths and the last in thousandths, rounded to nearest:
    // 0.5 becomes 500000 in entry 0, and 2.5 becomes 2500 in entry 14.
    for (u32 i = 0; i < 15; ++i) s30->value[i] = i32(lround(double(M.calibration[i]) * (i < 14 ? 1e6 : 1e3)));
    s30->word = M.calibrationWord;
  }

  // Statistics windows in sensor coordinates, inside the LTM region.
  if (sHostMetaSection1* s1h = reinterpret_cast<sHostMetaSection1*>(Section(host, 1, sizeof(sHostMetaSection1)))) {
    sHostMetaLux* s1 = &s1h->lux;
    sBTRect L;
    // The far corners of ltmRect lie one past the last pixel, so the plain differences are the
    // width and height. The mapped region L bounds the statistics windows below.
    Map(c, kDomainLTM, kDomainSensor,
        sBTRect{d.ltmRect.x0, d.ltmRect.y0, u32(d.ltmRect.x1 - d.ltmRect.x0), u32(d.ltmRect.y1 - d.ltmRect.y0)}, &L,
        m->frameNumber, still);
    sBTRect C;
    if (!still) {
      C = d.besCropWork[0];
      if (d.visOn) C = Shrink(C);
    } else {
      C = Intersect(d.besCropWork[2], sc);
      // Intersect keeps the origin at or beyond that of sc, so these unsigned subtractions cannot
      // wrap.
      C.x -= sc.x, C.y -= sc.y;
    }
    // An empty vision window is ignored. Intersecting with it would shrink the statistics windows
    // to nothing.
    bool const haveV = d.visionOn && d.visionWindow.width && d.visionWindow.height;
    sBTRect V{};
    if (haveV) Map(c, kDomainVision, kDomainSensor, d.visionWindow, &V, m->frameNumber, still);
    // The order matters: the input is mapped to sensor coordinates first, because L and V are
    // already in them, then cut to the LTM region and, if asked, to the vision window.
    auto window = [&](u32 i, sBTRect const& in, bool vision) {
      sBTRect w;
      Map(c, kDomainBESOut, kDomainSensor, in, &w, m->frameNumber, still);
      w = Intersect(w, L);
      if (vision && haveV) w = Intersect(w, V);
      Put4(s1->statWindow[i], w.x, w.y, Min(w.width, sc.width), Min(w.height, sc.height));
    };
    // Cleared first, so a window whose output is off reads as all zeros and not as an earlier
    // frame's.
    memset(s1->statWindow, 0, sizeof s1->statWindow);
    // A still frame reports window 0 even when output 0 is off, since its crop then comes from
    // output 2.
    if (d.En[0] || still) window(0, C, true);
    if (d.En[1]) window(1, d.besCropWork[1], true);
    if (d.yccEn) window(2, d.validWindow, false);
    s1->visionOn = d.visionOn;
    s1->channelWord = d.channelWord;
  }

  if (u8* s58 = Section(host, 58, sizeof d.extraData)) memcpy(s58, d.extraData, sizeof d.extraData);
}

// The LTM grid description, curve grid and global curve of the frame's LTM
// result (or the manual LTM), as the host asked for them.
void CAlgoControl::HostMetaLtmCurves(unsigned long c, CBuffer* host, sHostMetaColour* s8, sHostMetaSection4* s4,
                                     bool still) {
  sAlgoControlChDescr& d = mpChDescr[c];
  bool const mp34 = d.mpActive && (d.mpInfo.mpMode == 3 || d.mpInfo.mpMode == 4);
  // What the host report takes of the filter's result: its grid geometry
  // and validity; the result carries no report values, key or block bytes,
  // so those go out as 0.
  sAlgoLtmResultView view;
  bool const res = AlgoLtmResultOf(d.ltmResult, &view);
  sAlgoLtmHostReport report;
  // Everything not taken from the result below has to read as 0, so the whole report is cleared
  // before it is filled.
  memset(&report, 0, sizeof report);
  sAlgoLtmHostReport const* rep = &report;
  u8 const* grid = nullptr;
  if (res) {
    report.enable = view.record->valid;
    report.flag = view.record->spatialCcm;
    report.columns = u8(view.record->blocksAcross);
    report.rows = u8(view.record->blocksDown);
    report.stride = u16(view.record->lutStride);
    report.gridBytes = view.gridBytes;
    // The grid pointer stays null for a result without grid bytes, which the copy further down
    // treats as an error instead of reading from it.
    if (view.gridBytes != 0) grid = view.grid;
  }
  if (!res || mp34) {
    // Without a result, or in multi-picture modes 3 and 4, only these block bytes are cleared and
    // the method ends before section 19 is touched.
    if (s8) memset(s8->ltmBlocks, 0, sizeof s8->ltmBlocks);
    return;
  }
  bool const manual = d.ltmManualMode == 2, manualGtc = d.ltmManualGtcMode == 2;
  // The curves are filled when the host asked for them for this kind of frame, or regardless of
  // that under an input override or either manual mode.
  bool const wanted = ((HostMetaRequired(c, still ? 1 : 0) >> kHostMetaLTMRequiredBit) & 1) || d.inputOverride ||
                      manual || manualGtc;
  sHostMetaLTMCurves* s19 = reinterpret_cast<sHostMetaLTMCurves*>(Section(host, 19, kHostMetaSection19Size));
  if (wanted && s19) {
    u32 stride, gridSize;
    u8 const* src;
    if (manual) {
      auto const& g = d.ltmManualGrid;
      s19->enable = 1, s19->columns = 8, s19->rows = 6, s19->nodeColumns = 11, s19->nodeRows = 9;
      // The stride is derived from the buffer: 5940 bytes in 9 rows give 660. No rows give 0. The
      // node counts above are the cell counts plus 3, as for an automatic grid below.
      stride = g.rows ? g.bytes / g.rows : 0;
      s19->flag = g.ccmEnable;
      src = static_cast<u8 const*>(g.address), gridSize = src ? g.bytes : 0;
    } else {
      s19->enable = rep->enable, s19->columns = rep->columns, s19->rows = rep->rows;
      s19->nodeColumns = u8(rep->columns + 3), s19->nodeRows = u8(rep->rows + 3);
      stride = rep->stride;
      s19->flag = rep->flag;
      src = grid, gridSize = grid ? rep->gridBytes : 0;
    }
    s19->stride = u16(stride);
    // With the flag set the first size is 60, the sum of the 33 and 27 that follow it. Without it
    // the last part is absent and the first is 33.
    s19->format[0] = s19->flag ? 60 : 33, s19->format[1] = 33, s19->format[2] = s19->flag ? 27 : 0;
    s19->constants[0] = 1, s19->constants[1] = 2, s19->constants[2] = 1, s19->constants[3] = 2;
    s19->metaConfig = d.hostMeta.ltmMetaConfig;
    for (u32 i = 0; i < 2; ++i) {
      float const v = rep->values[i] * 256.0f;
      s19->values[i] = v <= 0 ? 0 : v >= 65535.0f ? 0xFFFF : u16(v);
    }
    s19->wide[0] = u32(rep->wide), s19->wide[1] = u32(rep->wide >> 32);
    s19->half = rep->half, s19->byte = rep->byte;
    if (manual || rep->enable) {
      s19->key = rep->key;
      u8* out = reinterpret_cast<u8*>(s19) + kHostMetaLTMGridOffset;
      // The size of the grid including its border nodes: a stride of 660 and 9 node rows make 5940
      // bytes.
      u32 const nodeRows = u32(s19->nodeRows), whole = stride * nodeRows;
      u32 const node = s19->nodeColumns ? stride / s19->nodeColumns : 0;
      // The size without the border: a stride of 660 over 11 nodes is 60 bytes a node, and 8 x 6
      // nodes take 2880. That copy starts one row and one node in, at byte 660 + 60 = 720.
      u32 const inner = node * s19->columns * s19->rows;
      // The source must hold the whole grid in either layout, because the inner copy also steps by
      // full rows. The room in section 19 is checked against the bytes that will be written, and
      // on a mismatch no grid bytes are copied.
      if (!src || whole > gridSize || (d.hostMeta.ltmMetaConfig ? whole : inner) > kHostMetaLTMGridMax) {
        LUMO_ERR("ch=%lu: LTM grid of %u bytes (stride %u) does not fit its buffer or section 19", c, gridSize, stride);
      } else if (d.hostMeta.ltmMetaConfig) {
        memcpy(out, src, whole);
      } else {
        // The inner nodes row by row, without the border.
        for (u32 r = 0; r < s19->rows; ++r, out += node * s19->columns)
          memcpy(out, src + (r + 1) * stride + node, node * s19->columns);
      }
      // The curve has its own manual mode, so a manual curve can go with an automatic grid and the
      // reverse. It is copied even when the grid was refused. The 514 bytes are 257 values of 16
      // bits.
      u16 const* curve = manualGtc ? d.ltmManualToneCurve : view.toneCurve;
      memcpy(reinterpret_cast<u8*>(s19) + kHostMetaLTMCurveOffset, curve, 514);
    }
  }
  // This part does not depend on whether the host asked for the curves, only on the result being
  // valid.
  if (rep->enable) {
    if (s8) {
      s8->ltmKey = rep->key, s8->ltmResultFlag = rep->flag;
      memcpy(s8->ltmBlocks, rep->blocks, sizeof s8->ltmBlocks);
    }
    if (s4) s4->ltmKey = rep->key16;
    if (sHostMetaLTMGeometry* s6 = reinterpret_cast<sHostMetaLTMGeometry*>(Section(host, 6, sizeof(sHostMetaLTMGeometry))))
      s6->spare = rep->spare;
  }
}

// Joins a slave's frame report to the group's: a few values pass between the two buffers, then a
// summary of the slave is appended to the group's section 34. The group's count must be valid on
// entry, as it decides where the summary goes.
void CAlgoControl::FillSlaveMetaData(CBuffer* group, CBuffer* own, sFrameExtraInfo const* extra, unsigned long c) {
  if (!group || !own || c >= mChannels) return;
  sAlgoControlChDescr& d = mpChDescr[c];
  u8* a0 = Section(group, 0, sizeof(sCIspMetaDataSharedInput));
  u8* b0 = Section(own, 0, sizeof(sCIspMetaDataSharedInput));
  u8* a2 = Section(group, 2, sizeof(sCIspMetaDataSharedAE));
  u8* b2 = Section(own, 2, sizeof(sCIspMetaDataSharedAE));
  u8* b3 = Section(own, 3, 44);
  // When the statistics come from a channel other than the master, the group's channel number,
  // strobe temperature and first 8 exposure bytes are replaced by those of this slave.
  if (mSyncConfig.masterChannel != mSyncConfig.statsMasterChannel) {
    if (a0 && b0) {
      memcpy(a0 + offsetof(sCIspMetaDataSharedInput, channel), b0 + offsetof(sCIspMetaDataSharedInput, channel), 2);
      a0[offsetof(sCIspMetaDataSharedInput, strobeTemperature)] =
          b0[offsetof(sCIspMetaDataSharedInput, strobeTemperature)];
    }
    if (a2 && b2) memcpy(a2, b2, 8);
  }
  u8* a8 = Section(group, 8, kHostMetaSection8TFLock + 1);
  u8* b8 = Section(own, 8, kHostMetaSection8TFLock + 1);
  // This copy runs the other way, from the group to the slave, and supplies the lock that
  // UpdateHostMetaData leaves unwritten for slaves.
  if (a8 && b8) b8[kHostMetaSection8TFLock] = a8[kHostMetaSection8TFLock];

  u8* s34 = Section(group, 34, kHostMetaGroupSectionSize);
  if (!s34) return;
  u32 n;
  memcpy(&n, s34 + kHostMetaGroupCountOffset, 4);
  // n is also the index of the next free entry, so it must be below the capacity. A full record is
  // logged and left unchanged, which keeps the earlier summaries.
  if (n >= kHostMetaGroupEntries) {
    LUMO_ERR("ch=%lu: group record already holds %u summaries", c, n);
    return;
  }
  sHostMetaGroupEntry* e = reinterpret_cast<sHostMetaGroupEntry*>(s34 + kHostMetaGroupEntrySize * n);
  e->valid = 1;
  if (b0) {
    memcpy(&e->channelWord, b0 + offsetof(sCIspMetaDataSharedInput, channel), 2);
    memcpy(e->input, b0, sizeof e->input);
  }
  e->noGroupRequest = d.groupRequest == 0;
  e->channel = u16(c);
  bool const stillQueue = extra && extra->kind == 2;
  // Kind 2 reports the still output, number 2. Other frames, or a call without extra information,
  // report output 0.
  e->outW = stillQueue ? d.outW[2] : d.outW[0];
  e->outH = stillQueue ? d.outH[2] : d.outH[0];
  if (b2) memcpy(e->exposure, b2, sizeof e->exposure);
  // Read after the exposure copy above, so when the two master channels differ this holds the
  // slave's own first word.
  if (a2) memcpy(&e->masterExposure, a2, 4);
  if (b3) memcpy(e->colour, b3, sizeof e->colour), memcpy(e->colourBlock, b3 + 20, sizeof e->colourBlock);
  // The count is raised and stored last, after the entry is filled, so it covers finished entries.
  ++n;
  memcpy(s34 + kHostMetaGroupCountOffset, &n, 4);
}

// Packs the channel's statistics layout into one small record, from the regions and cell sizes
// that KeepGeometry and the selection that LtmStatsConfig left in the descriptor. It therefore
// describes the last frame that was sized.
void CAlgoControl::FillHITHInfo(unsigned long c, u8* record) {
  if (!record || c >= mChannels) return;
  sAlgoControlChDescr const& d = mpChDescr[c];
  sAlgoHITHInfo h{};
  // Bits 0 to 5 mark the weights that are nonzero, and the two settings use bits 7 and 6. Weights
  // 0 and 2 with hithConfig[0] set give 0x01 | 0x04 | 0x80 = 0x85.
  for (u32 i = 0; i < 6; ++i)
    if (d.hithWeights[i]) h.flags |= u8(1u << i);
  if (d.hithConfig[0]) h.flags |= 0x80;
  if (d.hithConfig[1]) h.flags |= 0x40;
  h.noiW = d.noiW, h.noiH = d.noiH;
  // The region arrays hold corners with the far one exclusive, so the differences are sizes.
  h.thumbW = u16(d.thumbRegion[2] - d.thumbRegion[0]), h.thumbH = u16(d.thumbRegion[3] - d.thumbRegion[1]);
  h.cellW = u8(d.cellSize.width), h.cellH = u8(d.cellSize.height);
  h.localHistW = u16(d.localHistRegion[2] - d.localHistRegion[0]);
  h.localHistH = u16(d.localHistRegion[3] - d.localHistRegion[1]);
  h.blockSizes[0] = d.blockSizeCopies[0].width, h.blockSizes[1] = d.blockSizeCopies[0].height;
  h.blockSizes[2] = d.blockSizeCopies[1].width, h.blockSizes[3] = d.blockSizeCopies[1].height;
  // The caller must provide room for a whole sAlgoHITHInfo. The bytewise copy makes no demand on
  // the record's alignment.
  memcpy(record, &h, sizeof h);
}

// Defined next to ImageSizeSetup, so the size setup and the host report read the frame's kind in
// the same way.
sFrameExtraInfo AlgoSideAsExtra(sEntry const* e);

// Unpacks a queue entry for the method above: buffer 1 is the metadata record and buffer 2 the
// host's. It returns -1 only for an entry without metadata, and 0 also when the inner call gave up
// early.
int CAlgoControl::UpdateHostMetaData(unsigned long c, sEntry* e) {
  if (!AlgoVunoMeta(e)) return -1;
  sFrameExtraInfo const x = AlgoSideAsExtra(e);
  UpdateHostMetaData(c, AlgoVunoBuf(e, 1), AlgoVunoBuf(e, 2), &x);
  return 0;
}

// The first per-frame set-up of the controller (what later set-ups and the
// host report take from the frame's metadata, the multi-camera group's host
// record, raw pass-through, output changes) and the small per-frame
// computations beside it: motion tables, the key-point subsample factor, the
// lux-adaptive knob, the multi-scale noise-reduction and frame-companion
// configurations, the ISP clock request.
#include <math.h>
#include <string.h>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "bases/CSensorTuningParam.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoControlWindows.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/CCameraServices.h"

namespace {

// Indexed by the metadata's raw format code. 0xFFFFFFFF marks a code without a format, the same
// value MiscSetup stores for codes of 16 and above: code 7 gives 18, code 5 gives 0xFFFFFFFF.
u32 const kRawFormats[16] = {0, 1, 2, 3, 9, 0xFFFFFFFFu, 0xFFFFFFFFu, 18, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                             16, 0xFFFFFFFFu, 0xFFFFFFFFu, 10, 4};

// Section 0 of the host record: the relative field of view, the master's
// shared word and the capture flag.
enum : u32 {
  kHostS0RelativeFov = kHostMetaMiscInputOffset + offsetof(sHostMetaMiscInput, relativeFov),
  kHostS0Shared = kHostMetaMiscInputOffset + offsetof(sHostMetaMiscInput, shared),
  kHostS0CaptureFlag = kHostMetaMiscInputOffset + offsetof(sHostMetaMiscInput, captureFlag),
  // Reaches the end of the whole structure, so a single HostSection check covers the three writes
  // MiscSetup makes into section 0.
  kHostS0Need = kHostMetaMiscInputOffset + sizeof(sHostMetaMiscInput)
};
static_assert(kHostS0Shared == 0x214 && kHostS0CaptureFlag == 0x216);

// A quarter of a second, in microseconds.
enum : u64 { kFullRefreshUs = 250000 };
// Highest index MakeMotiontable reads is 28, the common scale, hence 29 floats.
enum : u32 { kMotionTuningValues = 29 };
enum : u64 { kHostMetaBuffer = 2 };  // of a frame's entry

// A section of a host record of `size` bytes, `need` bytes of it, or null
// when the record's offset table does not place it inside the record.
enum : u32 { kHostOffsetsAt = 20, kHostSectionsMax = 62, kHostFirstSectionAt = 268 };
// The offset table has 62 entries of 4 bytes from byte 20 and so ends at 268, the lowest offset a
// section may have. Testing off > size first keeps size - off from wrapping: with size 1000 and
// offset 900, a need of 100 passes and 101 gives null.
u8* HostSection(u8* record, u32 size, u32 section, u32 need) {
  if (!record || section >= kHostSectionsMax || size < kHostFirstSectionAt) return nullptr;
  u32 off;
  memcpy(&off, record + kHostOffsetsAt + 4 * section, sizeof off);
  if (off < kHostFirstSectionAt || off > size || size - off < need) return nullptr;
  return record + off;
}

sMetaData* MetaOfBuffer(CBuffer* b) { return b && b->address[0] ? static_cast<sMetaData*>(b->address[0]) : nullptr; }

// Takes the kind from the channel's current entry, not from the extra argument of MiscSetup;
// without an entry it is 0.
u8 EntryKind(sAlgoControlChDescr const* d) {
  sEntry const* e = d->curEntry;
  if (!e) return 0;
  sAlgoControlFrameSide side;
  memcpy(&side, e->buffRef.extra, sizeof side);
  return side.kind;
}

// Piecewise linear with the ends held flat; x must ascend. For x = 1, 2, 4 and y = 10, 20, 40, a
// value of 3 stops at i = 2 and gives 20 + 20 * 1 / 2 = 30.
float Interpolate(float const* x, float const* y, u32 n, float v) {
  if (v <= x[0]) return y[0];
  if (v >= x[n - 1]) return y[n - 1];
  u32 i = 1;
  while (i < n - 1 && x[i] < v) ++i;
  float const dx = x[i] - x[i - 1];
  return dx == 0.0f ? y[i] : y[i - 1] + (y[i] - y[i - 1]) * (v - x[i - 1]) / dx;
}

}  // namespace

// Returns without a word on a bad channel or empty metadata. The steps depend on their order: step
// 2 stores setupFrame before step 8 compares frames with it, and step 10 overrides the mode step 9
// has just chosen. The metadata is also written, so whatever reads it afterwards sees the neutral
// gains, frameMode and auxPyramidFollow set here.
void CAlgoControl::MiscSetup(unsigned long c, CBuffer* metadata, CBuffer* host, void* extra) {
  sMetaData* m = MetaOfBuffer(metadata);
  if (c >= mChannels || !m) return;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoMiscFrameMeta* sm = AlgoMiscFrameMeta(m);
  sAlgoFrameMeta* am = AlgoFrameMeta(m);
  u8 const kind = EntryKind(d);

  // 1. Raw format.
  if (CISPRawProcDrvVuno* raw = static_cast<CISPRawProcDrvVuno*>(d->drivers[kDrvRawProc]))
    raw->SetFirstPixel(sm->firstPixel);
  d->rawFormat = sm->rawFormatCode < 16 ? kRawFormats[sm->rawFormatCode] : 0xFFFFFFFFu;
  d->rawFormatLow = sm->rawFormatBits & 0xF;
  d->rawFormatHigh = sm->rawFormatBits >> 4;
  d->rawFormatBit = sm->rawFormatFlag & 1;
  d->rawFormatWordCopy = sm->rawFormatWord;

  // 2. Frame copies.
  d->setupFrame = m->frameNumber;
  d->frameW = u16(m->imageWidth), d->frameH = u16(m->imageHeight);
  memcpy(d->fovRatioCopy, sm->fovRatio, sizeof d->fovRatioCopy);
  sAlgoRect* const crops[3] = {&d->sensorCropSetup, &d->feCropSetup, &d->procCropSetup};
  for (u32 k = 0; k < 3; ++k) *crops[k] = {sm->crops[k][0], sm->crops[k][1], sm->crops[k][2], sm->crops[k][3]};

  // 3. Depth need.
  if (c == 2 || c == 3) {
    // Channels 2 and 3 answer for preview and still alike from their own switch. The result
    // belongs to the controller, so each channel's set-up replaces the previous one.
    mDepthNeeded[0] = mDepthNeeded[1] = d->dpmEn && !sm->depthSuppress;
  } else {
    // A controller of fewer than five channels has no channel 4: only channel 1 counts.
    unsigned long const other = mChannels >= 5 ? 4 : 1;
    sAlgoControlChDescr const& z = mpChDescr[0];
    sAlgoControlChDescr const* o = other < mChannels ? &mpChDescr[other] : nullptr;
    // Both channels of the pair must have the switch on; one alone needs no depth.
    mDepthNeeded[0] = z.gdeEnPreview && o && o->gdeEnPreview;
    mDepthNeeded[1] = z.gdeEnStill && o && o->gdeEnStill;
  }

  // 4. Periodic full refresh of a slave.
  if (d->msEnabled && !am->msMasterFrame && kind != kAlgoKindStill) {
    u64 const now = IspTimeCodeGet();
    // Two separate timers with the same period, each restarted only when it fires. This function
    // raises their flags but does not clear them.
    if (ClockToMicroSecondConvert(unsigned(now - d->fullRefreshStampA)) >= kFullRefreshUs)
      d->fullRefreshA = 1, d->fullRefreshStampA = now;
    if (ClockToMicroSecondConvert(unsigned(now - d->fullRefreshStampB)) >= kFullRefreshUs) {
      d->fullRefreshB = 1, d->fullRefreshStampB = now;
      d->slaveRefreshNow = 1;
    } else {
      // Between periods the request stands for as long as flag B remains set.
      d->slaveRefreshNow = d->fullRefreshB;
    }
  }

  // 5, 6.
  d->temporalHint = sm->temporalHints[0] || sm->temporalHints[1] || sm->temporalHints[2];
  d->shareCopy = sm->masterShare;

  // 7. Raw pass-through: neutral colour.
  if (sm->rawPathMode == 1 || sm->rawPathMode == 3) {
    // 0x1000 is unity for these gains, matching the diagonal of the identity matrix written below.
    for (size_t i = 0; i < sizeof(m->wb.gains) / sizeof(m->wb.gains[0]); ++i) m->wb.gains[i] = 0x1000;
    for (size_t i = 0; i < sizeof(m->wb.appliedGains) / sizeof(m->wb.appliedGains[0]); ++i) m->wb.appliedGains[i] = 0x1000;
    for (size_t i = 0; i < sizeof(m->wb.gains2) / sizeof(m->wb.gains2[0]); ++i) m->wb.gains2[i] = 0x1000;
    for (size_t i = 0; i < sizeof(m->wbGains) / sizeof(m->wbGains[0]); ++i) m->wbGains[i] = 0x1000;
    sm->colourGain = 0x1000;
    // Two 16-bit unity gains packed into one word.
    sm->colourGainPair = 0x10001000u;
    // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
    for (u32 i = 0; i < 9; ++i) m->wb.ccm[i] = i % 4 == 0 ? 0x1000 : 0;
  }

  // 8. The host record.
  u8* hrec = host && host->address[0] ? static_cast<u8*>(host->address[0]) : nullptr;
  if (hrec) {
    u8* s0 = HostSection(hrec, host->size[0], 0, kHostS0Need);
    if (s0) {
      // Starts at zero and is written out even when no field of view can be computed, so the host
      // does not read stale numbers.
      i16 fov[8] = {};
      float pts[4][2];
      // Only channel 0 reports this, relating channel 1's most recently set-up frame to its own.
      // Coordinates are stored in thousandths: 0.5 becomes 500.
      if (c == 0 && d->msEnabled && mChannels > 1 &&
          AlgoRelativeFOV(1, 0, 2, mpChDescr[1].setupFrame, d->setupFrame, sm->fovRatio[1], pts))
        for (u32 k = 0; k < 8; ++k) fov[k] = i16(pts[k / 2][k % 2] * 1000.0f);
      memcpy(s0 + kHostS0RelativeFov, fov, sizeof fov);
      memcpy(s0 + kHostS0Shared, &sm->masterShare.shared, 2);
      s0[kHostS0CaptureFlag] = sm->masterShare.captureFlag;
    }
    if (d->msEnabled) {
      u32 const groupSize = MetaChInSync(m);
      if (!d->msMaster) {
        // The mask bit lets each slave fill the master's record once per group; a second frame
        // from the same slave is neither written nor counted.
        if (mGroupRecord && !((mGroupMask >> c) & 1)) {
          FillSlaveMetaData(mGroupRecord, host, static_cast<sFrameExtraInfo const*>(extra), c);
          mGroupMask |= 1u << c;
          // The master counts as one. In a group of three the first slave brings the count to 2
          // and the second to 3, which drops the reference taken on the master's record.
          if (++mGroupCount >= groupSize) {
            mGroupRecord->Release();
            mGroupRecord = nullptr, mGroupMask = 0, mGroupCount = 0;
          }
        }
      } else {
        // A group the master's last record still waits for was not completed.
        if (mGroupRecord) mGroupRecord->Release();
        mGroupRecord = nullptr, mGroupMask = 0, mGroupCount = 0;
        if (groupSize >= 2) {
          // The slaves write into this buffer during their own later set-ups, so a reference must
          // keep it alive beyond the master's frame. A group of fewer than two has nobody to wait
          // for and holds nothing.
          host->Retain();
          mGroupRecord = host, mGroupMask = 1u << c, mGroupCount = 1;
        }
      }
    }
  }

  // 9. Slave camera processing mode.
  d->slaveProcMode = d->slaveCamProcMode;
  // The first channel with its switch on settles the question, and the loop ends there whether or
  // not the mode was cleared.
  for (unsigned long k = 0; k < mChannels; ++k) {
    u8 const en = kind == kAlgoKindStill ? mpChDescr[k].gdeEnStill : mpChDescr[k].gdeEnPreview;
    if (!en) continue;
    if (!sm->depthSuppress) d->slaveProcMode = 0;
    break;
  }

  // 10. A slave follows its master's auxiliary pyramid.
  if (d->msEnabled && !d->msMaster && kind != kAlgoKindStill && MetaChInSync(m) >= 2 && sm->auxPyramidFlag &&
      mSyncConfig.masterChannel < mChannels) {
    sAlgoControlChDescr const& ms = mpChDescr[mSyncConfig.masterChannel];
    // Copied out bytewise, since the pyramid description is held as raw bytes; a zero here means
    // the master has nothing to follow.
    u16 sixth;
    memcpy(&sixth, ms.auxPyramid + 10, sizeof sixth);
    if (ms.auxPyr[0] && sixth) {
      // Replaces the choice of step 9, because following the master's pyramid excludes the slave
      // mode.
      d->slaveProcMode = 0;
      d->auxPyramidFollow = 1;
      sm->auxPyramidFollow = 1;
      memcpy(d->auxPyramid, ms.auxPyramid, sizeof d->auxPyramid);
    }
  }

  // 11.
  if (sm->captureFlag) d->captureFrame = m->frameNumber, d->captureFrameFlag = 1;

  // 12. Valid-window mode.
  sm->frameMode = !d->yccEn ? 0 : (d->besEn[0] || d->besEn[1]) ? 3 : 2;

  // 13. Output changes: the flow is set up again before this frame.
  u8* const changes[2] = {&d->besChanged, &d->yccChanged};
  // Each change flag is consumed once. If both are set, they still amount to a single restart at
  // this frame.
  for (u8* changed : changes) {
    if (!*changed) continue;
    *changed = 0;
    d->outputChangeFrame = m->frameNumber;
    d->flowRestart = 1;
  }

  // 14. Three or more cameras: the temporal filters of the slaves stop.
  if (mSyncConfig.participants >= 3) {
    // The mask has 32 bits, so the loop must end there: a shift by 32 or more is undefined.
    for (unsigned long i = 0; i < mChannels && i < 32; ++i) {
      if (!((mMsControlMask >> i) & 1) || i == sm->excludedChannel) continue;
      sAlgoControlChDescr* o = &mpChDescr[i];
      if (!o->videoFlowRunning || !o->videoFlow || !(o->ctfRunning || o->ctfFlushPending) || !o->slaveCamProcMode)
        continue;
      // The pending-flush flag is an argument of the stop and may only be cleared after the call.
      o->videoFlow->StopCTF(i, o->ctfFlushPending != 0);
      o->ctfRunning = 0;
      o->noiFlags |= 2;  // temporal filter bypassed
      o->ctfFlushPending = 0;
    }
  }
}

// Returns -1 when the entry is not a buffer message or has no metadata buffer. A return of 0 means
// the set-up was called, not that it accepted the channel. No extra information is passed on, so a
// slave fills the group record with a null one.
int CAlgoControl::MiscSetup(unsigned long c, sEntry* e) {
  if (!e || e->type != CLIST_MSG_BUFFREF || e->buffRef.count < 2 || !e->buffRef.buffers[1]) return -1;
  // The frame's buffers: image, metadata, then the host metadata when the frame carries it.
  CBuffer* host = e->buffRef.count > kHostMetaBuffer ? e->buffRef.buffers[kHostMetaBuffer] : nullptr;
  MiscSetup(c, e->buffRef.buffers[1], host, nullptr);
  return 0;
}


// Every entry becomes n / (n + 1) as a 16-bit fraction: n = 1 gives 32768, n = 3 gives 49152, n =
// 0 gives 0. The quotient stays below 65536, and the 64-bit shift keeps a large n from
// overflowing.
void CAlgoControl::MakeAverageMotiontable(u16* t, u32 count, u32 n) {
  u16 const v = u16((u64(n) << 16) / (u64(n) + 1));
  for (u32 i = 0; i < count; ++i) t[i] = v;
}

// Writes five curves of 65 entries one after another, so T needs room for 325 values. Each refusal
// returns before the first write and leaves the table as it was.
void CAlgoControl::MakeMotiontable(u16* T, u32, void* metadata, float s, void*) {
  sMetaData* m = static_cast<sMetaData*>(metadata);
  if (!T || !m) return;
  sAlgoMiscFrameMeta const* sm = AlgoMiscFrameMeta(m);
  // The metadata's channel is 0 to 3; another leaves the table as it is.
  u32 const ch = sm->channelIndex;
  if (ch > 3 || ch >= mChannels) {
    CLogger::Error("ERR: ", "CAlgoControl", 0, "motion table for channel %u refused", unsigned(ch));
    return;
  }
  CTuningParamService* ts = CTuningParamService::instance;
  CSensorTuningParam* tp = ts ? ts->TuningParamsByID(ch) : nullptr;
  float const* t = tp ? static_cast<float const*>(tp->CTFTuningParamGet()) : nullptr;
  // The table holds the breakpoints and five curves: 29 values.
  if (!t || tp->CTFTuningParamSize() < kMotionTuningValues * sizeof(float)) {
    CLogger::Error("ERR: ", "CAlgoControl", 0, "ch %u: no temporal-filter tuning of %u values for the motion table",
                   unsigned(ch), unsigned(kMotionTuningValues));
    return;
  }
  sAlgoControlChDescr const& d = mpChDescr[ch];
  // The tuning keeps six places for each of the first two arrays although five are used, while the
  // manual table is packed. That is why the offsets are 6, 12, 15 in one and 5, 10, 13 in the
  // other.
  float const *X = t, *Y = t + 6, *P = t + 12, *Q = t + 15;
  if (d.ctfManual) X = d.ctfManualTable, Y = d.ctfManualTable + 5, P = d.ctfManualTable + 10, Q = d.ctfManualTable + 13;
  // Each part counts 256 as 1.0, and 16777216 is 256 cubed: parts 512, 256, 256 give a gain of
  // 2.0. Doubles avoid an integer overflow in the product.
  float const g = float(double(sm->totalGainParts[0]) * sm->totalGainParts[1] * sm->totalGainParts[2] / 16777216.0);
  float const f1 = Interpolate(X, Y, 5, g);
  float const f2 = Interpolate(P, Q, 3, float(sm->motionMeasure));
  float const k = f1 * 0.15625f * f2 * s;
  for (u32 j = 0; j < 5; ++j)
    for (u32 i = 0; i < 65; ++i) {
      // The scale of each curve comes from the tuning even when the manual table supplies the
      // breakpoints.
      float const u = t[18 + j] * k * float(i);
      // The curve is highest at i = 0 and falls with the cube of u: half the peak at u = 1, a
      // ninth at u = 2.
      float const v = t[28] * t[23 + j] / (u * u * u + 1.0f) * 65535.0f;
      // Clamped before the cast, because converting a float outside the range of u16 is undefined.
      T[65 * j + i] = v <= 0.0f ? 0 : v >= 65535.0f ? 65535 : u16(v);
    }
}

// Returns the shift, 0 to 3, that brings the region's size closest to the key size. It climbs
// while the distance shrinks and stops at the first step that does not improve, so a tie keeps the
// smaller shift. For 1920 x 1080 and a key size of 480 x 270, shift 2 fits exactly and 2 is
// returned.
u32 CAlgoControl::GetKeySubsampleFactor(sAlgoRect const& r, sAlgoVisionParams const& v) {
  u32 const tw = v.keyWidth, th = v.keyHeight, w = r.w, h = r.h;
  // No key size, a region already within it, or one that halving would reduce to nothing: no
  // subsampling.
  if (tw == 0 || th == 0 || (w <= tw && h <= th) || (w >> 1) == 0 || (h >> 1) == 0) return 0;
  auto dist = [&](u32 k) {
    auto diff = [](u32 a, u32 b) { return float((a > b ? a - b : b - a) & 0xFFFF); };
    float const dx = diff(w >> k, tw), dy = diff(h >> k, th);
    return sqrtf(dx * dx + dy * dy);
  };
  if (!(dist(1) < dist(0))) return 0;
  if ((w >> 2) == 0 || (h >> 2) == 0 || !(dist(2) < dist(1))) return 1;
  if ((w >> 3) != 0 && (h >> 3) != 0 && dist(3) < dist(2)) return 3;
  return 2;
}

// Returns the knob, or 0 without a controller or while suspended. A suspended call leaves
// luxNoiseKnob at its last value, so the return value and the stored knob can differ.
int CAlgoControl::GenerateLuxAdaptiveParams(sAlgoControlChDescr* d, void* metadata) {
  sMetaData* m = static_cast<sMetaData*>(metadata);
  if (!d || !m || !d->luxCtrl) return 0;
  // Must come before the knob calculation, which works from the controller's current lux.
  d->luxCtrl->SetLuxLevel(AlgoMiscFrameMeta(m)->luxLevel);
  // Table 4's suspension (commands 56 and 57) holds the knob; the last byte
  // of the reported lux state carries it to the host.
  d->luxState[4] = d->ctl.laSuspended[kLACNF];
  if (d->luxState[4]) return 0;
  CLuxAdaptiveController::sOpMode const& cnf = d->luxCtrl->modes[kLACNF];
  // Mode 0 takes the fixed manual level instead of the calculated one.
  int const knob = cnf.Mode != 0 ? d->luxCtrl->CalculateKnobFromCurrentLux(kLACNF) : int(cnf.ManualLevel);
  d->luxNoiseKnob = u32(knob);
  return knob;
}

// Returns 2 * w in every case, even without info. Traced for 1920 x 1080, L = 5 and e, a, b off:
// levels 0 to 3 are on, so N = 3, f = 4 and mm = 33 + 16 = 49. The span is 50, and the margins are
// 100, 50, 25 and 13, with marginTop 7.
u32 CAlgoControl::ComputeMsMbnrM$Config(u32 w, u32 h, bool e, bool a, bool b, sMsMbnrM$ConfigInfo* info, u32,
                                        u32 L) {
  if (!info) return 2 * w;
  memset(info, 0, sizeof *info);
  u32 const W = w + 1, H = h + 1;
  // 1. Level sizes.
  u32 lw[6], lh[6];
  // Each level is half the one before, rounded up. Six sizes are needed because lineStart[5] reads
  // level N + 1 and N can be 4.
  lw[0] = w, lh[0] = h;
  lw[1] = W >> 1, lh[1] = H >> 1;
  for (u32 n = 2; n < 6; ++n) lw[n] = (lw[n - 1] + 1) >> 1, lh[n] = (lh[n - 1] + 1) >> 1;
  // 2. Level flags and the top level.
  static u32 const kMin[5] = {128, 254, 506, 1010, 2018};
  // The minimum sizes grow with the level, so the levels that are on form an unbroken run from
  // level 0.
  for (u32 n = 0; n < 5; ++n) info->levelOn[n] = L >= n + 1 && W >= kMin[n] && H >= kMin[n];
  u32 N = 0;
  for (u32 n = 1; n < 5; ++n)
    if (info->levelOn[n]) N = n;
  bool const l2 = info->levelOn[2], l3 = info->levelOn[3];
  // 3. The pyramid's reach.
  static u32 const kF[5] = {0, 1, 2, 4, 8};
  // Doubles with each level above the first; it is 0 when no level beyond 0 is on, which leaves
  // the reach at 0 unless e is set.
  u32 const f = kF[N];
  u32 const four = l2 && l3 ? 56 : (l2 || l3) ? 48 : 32;
  u32 const base4 = 17 + four;
  u32 base = 0, extra = 0;
  switch (N) {
    case 1: base = 3, extra = 6; break;
    case 2: base = 13, extra = 20; break;
    case 3: base = l2 ? 33 : 25, extra = l2 ? 48 : 40; break;
    case 4: base = base4, extra = four + 6 * f; break;
    default: break;
  }
  u32 mm = base + 4 * f;
  if (e) mm += 2 * f + 1 + extra;
  // 4. Spans.
  u32 const kSpanMin[5] = {0, 6, 19, l2 ? 45u : 37u, base4 + 24};
  // Bytes are wide enough: the largest case, level 4 with e set, gives 226 + 1, and a and b add at
  // most 4 more.
  u8 span[5] = {};
  for (u32 n = 1; n < 5; ++n)
    if (info->levelOn[n]) span[n] = u8((mm > kSpanMin[n] ? mm : kSpanMin[n]) + 1);
  // 5, 6.
  u32 const t = (span[N] + (a ? 2 : 0) + (b ? 2 : 0)) & 0xFF;
  info->topLevel = u8(N);
  // Margin 0 is twice t, and every deeper margin is half the one above, rounded up. Levels that
  // are off keep the zero from the memset.
  info->margin[0] = u16(2 * t);
  if (info->levelOn[1]) info->margin[1] = u16(t);
  for (u32 n = 2; n < 5; ++n)
    if (info->levelOn[n]) info->margin[n] = u16((info->margin[n - 1] + 1) >> 1);
  info->marginTop = u16((info->margin[N] + 1) >> 1);
  info->lineStart[0] = 2 * w;
  for (u32 n = 1; n < 5; ++n) info->lineStart[n] = 4 * lw[n];
  info->lineStart[5] = 8 * lw[N + 1];
  for (u32 n = 0; n < 5; ++n) info->levelH[n] = u16(lh[n]), info->levelW[n] = u16(lw[n]);
  info->nextH = u16((info->levelH[N] + 1) >> 1);
  return 2 * w;
}

// Fills only the words its group uses and leaves the rest of info as the caller had it; other
// groups write nothing.
void CAlgoControl::ComputerFrameCmpnM$Config(u32, u32 size, sFrameCompanionM$ConfigInfo* info, u32 group, u32 shift,
                                             u32) {
  if (!info) return;
  if (group == 1) {
    // A shift of 29 or more gives 0.
    info->word[0] = shift < 29 ? 7u << shift : 0;
  } else if (group == 0) {
    // Quarters rounded up, of the size and then of its half: a size of 100 gives 25 and 13.
    info->word[0] = (size + 3) >> 2;
    info->word[1] = ((size >> 1) + 3) >> 2;
  }
}

// Comparison in the style of qsort. Bits 13 to 25 decide first and the low 13 bits break ties;
// higher bits are ignored, so words differing only there compare equal.
int CAlgoControl::CompareAddr2(void const* pa, void const* pb) {
  u32 a, b;
  memcpy(&a, pa, sizeof a);
  memcpy(&b, pb, sizeof b);
  auto key = [](u32 x) { return (x & 0x1FFF) | (((x >> 13) & 0x1FFF) << 16); };
  // The keys stay below 2 to the power of 29, so the difference always fits a signed int and keeps
  // its sign.
  return int(i32(key(a) - key(b)));
}

void CAlgoControl::ISPPowerControl() {
  u32 arg = 0;
  // A non-zero boot argument 5 leaves the clock alone. If it cannot be read, the request is made
  // as usual.
  if (CEnvironment::instance && CEnvironment::instance->BootArg(5, &arg) == 0 && arg != 0) return;
  CSystemConfigurator* sc = CSystemConfigurator::instance;
  if (!sc) return;
  // The state is looked at afresh on each call, so the raised request falls back to the default
  // only when this runs again after the still has finished.
  if (mStillInFlight)
    sc->PMPFrequencyRequest(2);
  else
    sc->PMPFrequencyRequestDefault();
}

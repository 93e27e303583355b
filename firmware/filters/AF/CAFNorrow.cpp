// The auto-focus filter: channel records, statistics intake, the per-frame
// focus step and its result record, and the commands it serves.
#include "filters/AF/CAFNorrow.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <new>

#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "filters/AF/AFResultLayout.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/IC/DualFocusFrameMeta.h"
#include "filters/IC/FocusFlashFrameMeta.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"
#include "service/CCameraServices.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"
#include "service/CProcWindowService.h"
#include "service/CROIService.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/IspTimeBase.h"

namespace {

template <class T>
T Rd(void const* p, unsigned long at) {
  T v;
  memcpy(&v, static_cast<u8 const*>(p) + at, sizeof v);
  return v;
}
template <class T>
void Wr(void* p, unsigned long at, T v) {
  memcpy(static_cast<u8*>(p) + at, &v, sizeof v);
}

// Statistics record: header words, and where the expanded AF window
// elements lie after the misc items.
enum : u32 {
  kStatHeaderBytes = 0x480,
  kStatAEEnable = 0x084,  // u8[8]
  kStatAWBEnable = 0x08C,  // u8[8]
  kStatAFEnable = 0x094,  // u8[16]
  kStatAEAWBExtMask = 0x108,
  kStatAFSumMask = 0x10A,
  kStatAFSum2Mask = 0x10C,
  kStatAFCountMask = 0x10E,
  kStatRowSumEnable = 0x0A8,
  kStatRowSumBytes = 0x0AA,
  kStatColourHist = 0x0AC,
  kStatHist = 0x0AE,
  kStatHist1 = 0x0B4,
  kStatMiscOffset = 0x3E0,
  kStatColSumEnable = 0x444,
  kStatColSumBytes = 0x446,
  kStatComp14 = 0x44A,
  kAFWindows = 16,
};

// The frame's trace points: its focus work begins and ends.
enum : u32 { kTraceEndAF = 0x11E, kTraceBeginAF = 0x11F };  // KTRACE_EVENT_E_AF, KTRACE_EVENT_B_AF

// The result record's fields this filter writes.
enum : u32 {
  kAFLensMoveRequest = offsetof(sAFResultLayout, lensMoveRequest),  // u16: 3 moves the lens to kAFTarget
  kAFValid = offsetof(sAFResultLayout, valid),                      // u8
  kAFSearchDone = offsetof(sAFResultLayout, searchDone),            // u8
  kAFSearchEnded = offsetof(sAFResultLayout, searchEnded),          // u8
  kAFInFlash = offsetof(sAFResultLayout, bInFlash),                 // u8
  kAFSuspendedForBracket = offsetof(sAFResultLayout, suspendedForBracket),  // u8
  kAFPanning = offsetof(sAFResultLayout, panning),                          // u8
  kAFBlurMInUse = offsetof(sAFResultLayout, blurMInUse),            // u8
  kAFLowLight = offsetof(sAFResultLayout, lowLight),                // u8
  kAFCbafDebugPresent = offsetof(sAFResultLayout, cbafDebugPresent),  // u8: section 45 written this frame
  kAFBlurDebugPresent = offsetof(sAFResultLayout, blurDebugPresent),  // u8: section 61 likewise
  kAFBlurWindowX = offsetof(sAFResultLayout, blurWindowX),  // u16[16], then y, width and height likewise
  kAFGridOf15 = offsetof(sAFResultLayout, gridOf15),        // u16, then secondaryInGrid and nestedLayout
  kAFWindowsTop = offsetof(sAFResultLayout, windowsTop),    // u32
  kAFWindowScore = offsetof(sAFResultLayout, windowScore),  // u64[16], then the band-2 and band-3 vectors
  kAFChannelMean = offsetof(sAFResultLayout, channelMean),  // float[5][16]
  kAFWindowWeight = offsetof(sAFResultLayout, windowWeight),  // u8[16]
  kAFPrimaryWindowScore = offsetof(sAFResultLayout, primaryWindowScore),  // u64
  kAFPrimaryWindow = offsetof(sAFResultLayout, primaryWindow),            // u16
  kAFSlaveWindow = offsetof(sAFResultLayout, slaveWindow),                // u32
  kAFSavedSecondaryWindow = offsetof(sAFResultLayout, savedSecondaryWindow),    // u16[5]
  kAFSingleShotRestartMark = offsetof(sAFResultLayout, singleShotRestartMark),  // u8
};
static_assert(kAFWindowScore == 72 && kAFChannelMean == 456 && kAFSlaveWindow == 864, "the window fields' places");
static_assert(kAFValid == 10 && kAFSearchDone == 11 && kAFSearchEnded == 13, "the record's first flags");

// Host AF section (3) words the filter writes itself (the core's writers
// fill the focus step's).
enum : u32 {
  kHostAFSection = 3,
  kHostStatsSection = 11,
  kHostPdafEngineSection = 22,
  kHostAFCafEnabled = 0xAAC,     // u8, and pdafEnabled at 0xAAD
  kHostAFPdafState = 0xAB4,      // u32, written only below 5
  kHostAFPdafOffset = 0xAB8,     // s16, target - position in quarter steps
  kHostAFPdafConfidence = 0xABA,  // u16
  kHostAFFocusNowDoneId = 0xAD8,  // s32, the last focus-now request done
  kHostAFFocusRects = 0xD24,     // three u16[4], thousandths of the processing window
  kHostAFWindows = 0xDC4,        // 16 u16[4], likewise
  kHostAFGeometryEnd = 0xE44,
};

// The statistics header's window words the focus geometry reads.
enum : u32 {
  kStatAFSize = 0x044,          // u32[16] width << 16 | height
  kStatDecimation = 0x0B6,      // u8 x, u8 y
  kStatPrimaryIndex = 0x100,    // u16, 0xFFFF none (the floating window)
  kStatPrimarySize = 0x104,     // u32 packed
  kStatSecondaryIndex = 0x0FA,  // u16, 0xFFFF none (the face window)
  kStatSecondarySize = 0x0FC,   // u32 packed
  kStatSecondaryX = 0x110,      // u16, and y at 0x112
  kStatScaleX = 0x34C,          // u32 16.16, and y at 0x350
  kStatAFStartX = 0x354,        // u32[16], and y at 0x394
};

// Commands of the base proxies served here.
enum : u32 { kCmdReset = 0, kCmdSuspend = 1, kCmdResume = 2, kCmdPropWrite = 3, kCmdPropRead = 4,
             kCmdWeightSet = 5, kCmdWeightGet = 6, kCmdSearchPosSet = 7, kCmdSearchPosGet = 8,
             kCmdEarlyOutSet = 9, kCmdEarlyOutGet = 10,
             kCmdOneShot = 11, kCmdManual = 13 };
enum : u32 { kArgs = 16 };
static_assert(LUMO_MSG_CMD_ARGS_MAX >= kArgs + 16, "the replies fit in a command's arguments");

// The bytes a present section has in a host record: from its start to the
// next section's start, or to the record's end; 0 when it is absent.
u32 SectionRoom(u8* record, u32 recordSize, u32 section) {
  u8 const* at = CHostMetaDirectory::SectionGet(record, recordSize, section, 0);
  if (at == nullptr) return 0;
  sCIspMetaDataSharedHeader const* h = reinterpret_cast<sCIspMetaDataSharedHeader const*>(record);
  u32 const from = u32(at - record);
  u32 const count = h->sectionCount < kHostMetaSections ? h->sectionCount : kHostMetaSections;
  u32 end = recordSize;
  for (u32 n = 0; n < count; ++n)
    if (h->offsets[n] > from && h->offsets[n] < end) end = h->offsets[n];
  return end - from;
}

u32 MiscItemsBytes(u8 const* s, u64 size) {
  auto u16at = [&](u32 at) -> u16 { return at + 2 <= size ? Rd<u16>(s, at) : 0; };
  u32 n = 0;
  if (u16at(kStatRowSumEnable)) n += u16at(kStatRowSumBytes);
  if (u16at(kStatColSumEnable)) n += u16at(kStatColSumBytes);
  if (u16at(kStatColourHist)) n += 16384;
  if (u16at(kStatHist)) n += 3072;
  if (u16at(kStatComp14)) n += 3072;
  if (u16at(kStatHist1)) n += 4096;
  return n;
}

}  // namespace

u64 CAFNorrow::Score(u8 const* s, u64 size, u8 const weights[16], u64* perWindow, u8* active, u64 (*bands)[16],
                     u64* lumaOut, CAFAFE::sAFWindowSums* sums, CAFAFE::sScoreMode const* mode) {
  if (perWindow != nullptr) memset(perWindow, 0, 16 * sizeof(u64));
  if (sums != nullptr) memset(sums, 0, 16 * sizeof *sums);
  if (lumaOut != nullptr) memset(lumaOut, 0, 16 * sizeof(u64));
  if (bands != nullptr) memset(bands, 0, kAFBands * 16 * sizeof(u64));
  if (active != nullptr) memset(active, 0, 16);
  if (s == nullptr || size < kStatHeaderBytes) return 0;
  bool const useBands = mode != nullptr && mode->useBands;
  // The block's packed results follow the misc items: each enabled AE/AWB
  // window's element (64 bytes, 96 with its extended sums), then each
  // enabled AF window's 32 words and the optional groups its masks name.
  u64 at = u64(Rd<u32>(s, kStatMiscOffset)) + MiscItemsBytes(s, size);
  u16 const ext = Rd<u16>(s, kStatAEAWBExtMask), sum = Rd<u16>(s, kStatAFSumMask), sum2 = Rd<u16>(s, kStatAFSum2Mask),
            count = Rd<u16>(s, kStatAFCountMask);
  for (u32 i = 0; i < 8; ++i)
    if (s[kStatAEEnable + i] != 0 || s[kStatAWBEnable + i] != 0) at += (ext & (1u << i)) ? 96 : 64;
  unsigned __int128 total = 0;
  u32 weightSum = 0;
  for (u32 w = 0; w < kAFWindows; ++w) {
    if (s[kStatAFEnable + w] == 0) continue;
    if (at > size || size - at < 128) return 0;  // cut short: no score
    u8 const* e = s + at;
    at += 128;
    // The optional groups: five channel sums, five sums of squares (u64
    // each, in 48 bytes), six pixel counts (u32 at 0, 4, 8, 12, 20, 24 of
    // 32 bytes). A window whose groups are cut short has none.
    u8 const* const g = s + at;
    u32 const groups = (sum & (1u << w) ? 48 : 0) + (sum2 & (1u << w) ? 48 : 0) + (count & (1u << w) ? 32 : 0);
    CAFAFE::sAFWindowSums x = {};
    u32 const dims = Rd<u32>(s, kStatAFSize + 4 * w);
    u32 const width = dims >> 16, height = dims & 0xFFFF;
    x.area = u32((u64(width) * height) >> 2);
    auto word64 = [](u8 const* p) { return u64(Rd<u32>(p, 0)) | u64(Rd<u32>(p, 4)) << 32; };
    if (size - at >= groups) {
      u8 const* q = g;
      if ((x.sums = (sum & (1u << w)) != 0)) {
        for (u32 k = 0; k < 5; ++k) x.sum[k] = word64(q + 8 * k);
        q += 48;
      }
      if ((x.squares = (sum2 & (1u << w)) != 0)) {
        for (u32 k = 0; k < 5; ++k) x.square[k] = word64(q + 8 * k);
        q += 48;
      }
      if ((x.counts = (count & (1u << w)) != 0)) {
        static u32 const kCountAt[6] = {0, 4, 8, 12, 20, 24};
        for (u32 k = 0; k < 6; ++k) x.count[k] = Rd<u32>(q, kCountAt[k]);
      }
    }
    if (sums != nullptr) sums[w] = x;
    at += groups;
    // Band b's filter sum: the element's 64-bit word kBandWord[b]: the
    // 3 x 3 filters (4, 5), the band-pass pair (10, 11 at bytes 80 and
    // 88), the horizontal and vertical IIR (8, 9 at 64 and 72), the FIR
    // filters (0-3).
    static u32 const kBandWord[kAFBands] = {4, 5, 10, 11, 8, 9, 0, 1, 2, 3};
    u64 filter[kAFBands];
    for (u32 b = 0; b < kAFBands; ++b) filter[b] = word64(e + 8 * kBandWord[b]);
    if (lumaOut != nullptr) lumaOut[w] = word64(e + 48);
    // The window's normalisation: its latch, decided on the count
    // percentage of its sixth pixel count while the scan has no samples.
    bool normalised = false;
    if (mode != nullptr && mode->latch != nullptr) {
      float const pct5 =
          !x.counts ? 100.0f : x.area != 0 ? float(double(x.count[5]) / double(x.area) * 100.0) : 0.0f;
      mode->latch[w] = CAFAFE::NextNormLatch(mode->faceAssisted, mode->trackCount, pct5, mode->latch[w]);
      normalised = mode->latch[w] == 1;
    }
    u64 band[kAFBands];
    CAFAFE::WindowBands(filter, x.area, x.sums ? x.sum : nullptr, normalised, band);
    if (bands != nullptr)
      for (u32 b = 0; b < kAFBands; ++b) bands[b][w] = band[b];
    // The window's score: band 2 in band mode, else the gradient pair per
    // pixel.
    u64 const gradient = filter[0] + filter[1] >= filter[0] ? filter[0] + filter[1] : ~u64(0);
    u64 const v = useBands ? band[2] : CAFAFE::SingleFilterScore(gradient, width, height, x.counts, x.count[4]);
    if (perWindow != nullptr) perWindow[w] = v;
    if (active != nullptr) active[w] = 1;
    if (weights[w] == 0) continue;
    total += (unsigned __int128)v * weights[w];
    weightSum += weights[w];
  }
  return weightSum != 0 ? u64(total / weightSum) : 0;
}

CAFNorrow::CAFNorrow(char const* name, CObject* parent, int priority, u32, u32) : CAFBase(name, parent, priority) {
  memset(&outputMessage, 0, sizeof outputMessage);
  for (unsigned long c = 0; c < kChannels; ++c) ChannelReset(c);
  Spawn(2048, 0, nullptr, false);
}
bool (*CAFNorrow::slaveEstimateSource)(unsigned long, sSlaveEstimate*) = nullptr;

// The dual-camera estimate the frame carries (the back pair's share of the
// metadata); false when it carries none.
bool CAFNorrow::FrameEstimate(sMetaData const* meta, sSlaveEstimate* e) {
  sDualFocusFrameMeta const* f = meta != nullptr ? DualFocusFrameMeta(meta) : nullptr;
  if (f == nullptr || f->slaveEstimateValid == 0) return false;
  *e = {f->slaveDistanceEstimate, f->slavePositionEstimate, f->slaveUpperEstimate,
        f->slaveLowerEstimate,    f->slaveRangeMax,         f->slaveRangeMin};
  return true;
}

// The slave's frames after the master's search has ended: one frame as
// usual, then its own search, over 16-position steps around the estimate
// when one is given (its range empty: no estimate), else a full one.
bool CAFNorrow::SlaveStep(unsigned long ch, u16 at, sMetaData const* meta) {
  if (!masterDrivesSlave || !multiCamFocus || FocusRoleFrameMeta(meta)->focusMaster != 0 ||
      ch != Partner(masterChannel))
    return false;
  if (slaveFrameCounter++ == 0) return false;
  sChannel& x = state[ch];
  masterDrivesSlave = 0;
  slaveOneShotStarted = 1;
  x.core.PeakTrackingStop();
  // The estimate is taken only with master/slave position-sensing focus on
  // (property 6); without it the slave searches in full on its window.
  sSlaveEstimate e;
  bool const given = masterSlaveApsFocus != 0 &&
                     (slaveEstimateSource != nullptr ? slaveEstimateSource(ch, &e) : FrameEstimate(meta, &e));
  if (given && e.rangeMax > e.rangeMin) {
    auto clamp = [&](i32 v) { return v < e.rangeMin ? e.rangeMin : v > e.rangeMax ? e.rangeMax : v; };
    auto map = [&](i32 v) { return int((clamp(v) - e.rangeMin) * 255.0 / (e.rangeMax - e.rangeMin) + 0.5); };
    x.slaveObjectDistance = e.distance;
    x.slaveFocusPosition = clamp(e.position);
    u8 list[13];
    u32 const n = CAFAFE::SlaveSearchPositions(map(e.position), map(e.upper), map(e.lower), list);
    // A slave search started again over its own list keeps the list saved
    // before the first.
    if (!x.slaveListSet) {
      x.savedHost = x.core.HostPositions() ? 1 : 0;
      x.core.GetSearchPosition(x.savedPositions, sizeof x.savedPositions, &x.savedCount);
    }
    if (x.core.SetSearchPosition(list, n)) x.slaveListSet = 1;
  }
  x.core.SetSlaveWindowID(x.slaveWindowId);
  OneShotBegin(ch, at, false);
  x.focusNowRestarted = 1;
  return x.slaveWindowId != -1;
}

void CAFNorrow::SlaveSearchEnded(unsigned long ch) {
  masterRetrigger = 0;
  SlaveDropped(ch);
}

void CAFNorrow::SlaveDropped(unsigned long ch) {
  sChannel& x = state[ch];
  slaveOneShotStarted = 0;
  x.slaveWindowId = -1;
  x.core.ResetSlaveWindowID();
  if (!x.slaveListSet) return;
  x.slaveListSet = 0;
  if (x.savedHost) x.core.SetSearchPosition(x.savedPositions, x.savedCount);
  else x.core.ResetSearchPositions();
}

// The roles come with each frame; the first frame after a reset only takes
// them. The host switching coordination on (0x72B) is no role change: a
// search the host started just before it keeps running.
void CAFNorrow::RolesStep(unsigned long ch, sMetaData const* meta) {
  sChannel& x = state[ch];
  u8 const master = FocusRoleFrameMeta(meta)->focusMaster != 0 ? 1 : 0;
  u8 const primary = AEFrameMeta(meta)->primaryCamera != 0 ? 1 : 0;
  if (x.firstFrame) {
    x.firstFrame = 0;
    x.previousMaster = master;
    x.previousPrimary = primary;
  }
  if (multiCamFocus && (master != x.previousMaster || primary != x.previousPrimary)) {
    if (focusNowHintFW) {
      x.hint.roleChanged = 1;
    } else {
      masterDrivesSlave = 0;
      SlaveDropped(ch);
      x.core.Abort();
      x.core.PeakTrackingStop();
      x.afDone = 0;
    }
  }
  x.previousMaster = master;
  x.previousPrimary = primary;
}

CAFNorrow::sMultiCamRole CAFNorrow::Role(unsigned long ch) const {
  sChannel const& x = state[ch];
  sMultiCamRole r;
  r.multiCamFocus = multiCamFocus != 0;
  r.focusMaster = x.previousMaster != 0;  // this frame's, as the roles step stored it
  r.behaviour = multiCamBehavior;
  r.slaveIndependent = slaveIndependent != 0;
  r.apsFocus = masterSlaveApsFocus != 0;
  r.contrastFocus = masterSlaveContrastFocus != 0;
  r.pdafState = x.pdafResult != nullptr ? x.pdafResult->status : 0;
  return r;
}

void CAFNorrow::SlaveWindowsSet(unsigned long master, i32 id) {
  unsigned long started = 0;
  for (unsigned long c = 0; c < kChannels; ++c) started += ChannelActive(c) ? 1 : 0;
  if (started < 2) return;
  for (unsigned long c = 0; c < kChannels; ++c)
    if (c != master && ChannelActive(c) && !state[c].pdafEnabled) state[c].slaveWindowId = id;
}

void CAFNorrow::MasterSearchEnded(unsigned long ch) {
  SlaveWindowsSet(ch, -1);
  if (multiCamBehavior != 0 || slaveOneShotStarted) return;
  masterDrivesSlave = 1;
  slaveFrameCounter = 0;
  masterChannel = ch;
  state[Partner(ch)].core.ResetPdafState(0);
}

// The slaves step on the window the master's phase detection measured. A
// slave whose own phase detection holds (state 1) is driven again only for
// a target more than 4 positions from the one it was last driven to;
// otherwise its focus-now counts as restarted.
void CAFNorrow::MasterPdafSynchronise(unsigned long ch) {
  sChannel& x = state[ch];
  CPDAFResult const& r = *x.pdafResult;
  i32 window = -1;
  if (r.windowId < 16) window = i32(r.windowId);
  else if (r.windowId != 0xFFFFFFFFu)
    LUMO_ERR("%s: ch %lu, phase-detection window %u is no statistics window; the slaves take none", name, ch,
             (unsigned)r.windowId);
  SlaveWindowsSet(ch, window);
  sChannel& y = state[Partner(ch)];
  u32 const partnerState = y.pdafResult != nullptr ? y.pdafResult->status : 0;
  if (multiCamBehavior == 0 && partnerState == 1) {
    float const t = r.lensTarget;
    if (!(t >= 0 && t <= 255)) {  // a NaN fails the test too
      LUMO_ERR("%s: ch %lu, phase-detection target %f outside 0-255; the slave is not synchronised", name, ch,
               double(t));
    } else {
      s16 const target = s16(t + 0.5f);
      int const d = x.pdafSyncTarget - target;
      if (x.pdafSyncTarget == -1 || d > 4 || d < -4) {
        masterDrivesSlave = 1;
        masterChannel = ch;
        x.pdafSyncTarget = target;
      } else {
        y.focusNowRestarted = 1;
      }
      y.core.ResetPdafState(0);
      slaveFrameCounter = 0;
    }
  }
  masterRetrigger = 0;
}

void CAFNorrow::FlashSearchArm(unsigned long c, bool flashActive) {
  sChannel& x = state[c];
  if (x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone) x.core.Abort();
  x.bInFlash = 1;
  for (sChannel& y : state) y.flashDone = y.afDone = 0;
  if (!flashActive || x.historyBuffers == 0) return;
  x.peakTrackingRequest = 0;
  x.cafEnabled = 0;
  x.core.PeakTrackingStop();
  x.focusTrigger = 0;
  x.flashSearchPending = 1;
  x.flashSearchStarted = 1;
}

bool CAFNorrow::FlashCompletion(unsigned long ch) {
  sChannel& x = state[ch];
  if (!x.bInFlash) return false;
  if (x.core.oneShot == CAFAFE::kDone) {
    x.flashDone = 1;
    x.flashHintDone = x.flashSearchStarted = 0;
    if (x.cafRequested && !x.cafEnabled) {  // continuous focus again, from a new reference
      x.cafEnabled = 1;
      x.peakTrackingRequest = 0;
      x.cafReference = x.cafWarmSum = 0;
      x.cafAway = 0;
      x.cafWarmUp = kCafWarmUpFrames;
    }
  }
  unsigned long active = 0;
  for (unsigned long c = 0; c < kChannels; ++c) active += ChannelActive(c) ? 1 : 0;
  // The host's two-camera flash completes when both back cameras' searches
  // under it have ended, but only while the partner searches under it too
  // (coordination on, behaviour 1). Otherwise the partner never searches,
  // and waiting for it would hold the pre-flash for ever: the channel's
  // own search completes the sequence (alone, or without a two-camera
  // flash, as well).
  sChannel const& partner = state[Partner(ch)];
  bool const partnerSearches = partner.bInFlash && (partner.flashSearchStarted || partner.flashDone);
  bool const joint = preFlashPartner && active >= 2 && ch < 2 && partnerSearches;
  if (!joint) {
    if (!x.flashDone) return false;
    x.flashDone = x.bInFlash = 0;
    if (ch < 2) preFlashPartner = 0;  // the flag was this flash's
    return true;
  }
  if (!state[0].flashDone || !state[1].flashDone) return false;
  preFlashPartner = 0;
  for (sChannel& y : state) y.flashDone = y.bInFlash = 0;
  return true;
}

int CAFNorrow::ChannelStarted(unsigned long channel) {
  if (channel < kChannels) state[channel].pdafSyncTarget = -1;
  holdSearchRequest = holdSearch = masterHintCaptureFlags = 0;
  return CAFBase::ChannelStarted(channel);
}

CAFNorrow::~CAFNorrow() {
  for (unsigned long c = 0; c < kChannels; ++c) {
    _lumoFree(state[c].windowHistory);
    _lumoFree(state[c].scanWindowTable);
    _lumoFree(state[c].scanBandTables);
    _lumoFree(state[c].scanRegionTable);
    _lumoFree(state[c].trackBandTables);
    _lumoFree(state[c].pdafResult);
    _lumoFree(state[c].blurOutput);
  }
}

namespace {
// The built-in peak-tracking speeds, {sweep step, search step} by speed.
u32 const kDefaultSpeedTable[22] = {13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25,
                                    13, 25, 13, 25, 13, 25, 13, 25, 18, 25};
}  // namespace

// A focus-and-suspend request ends: with success once focus has settled,
// which suspends search starts on the channel (on every started one when
// more than one streams) for the bracket's capture; with failure when its
// channel is reset or stops first, or the host clears it. A caller waiting
// is answered either way.
void CAFNorrow::BracketRelease(bool ok) {
  bool const pending = bracketPending != 0;
  bracketPending = 0;
  if (ok && pending) {
    bracketSuspended = 1;
    bracketSuspendStart = SystemTimeUsGet();
    unsigned long active = 0;
    for (unsigned long c = 0; c < kChannels; ++c) active += ChannelActive(c) ? 1 : 0;
    for (unsigned long c = 0; c < kChannels; ++c)
      if (c == bracketChannel || (active > 1 && ChannelActive(c))) state[c].suspendedForBracket = 1;
  }
  if (bracketCmd == nullptr) return;
  if (!ok) bracketCmd->args[8] = C3ACmdQueues::kRefused;
  sCIOObjectCmd* c = bracketCmd;
  bracketCmd = nullptr;
  CmdRelease(c);
}

void CAFNorrow::BracketResume() {
  bracketSuspended = 0;
  for (sChannel& y : state) y.suspendedForBracket = 0;
}

// The wait ends once the channel has run no search for the settle time,
// or at the wait's limit. A request for both channels (its parameter set)
// waits for every started channel to have settled. A led slave's search or
// manual move, held until its master drives it, moves no lens and does not
// hold the wait.
void CAFNorrow::BracketStep(u64 now) {
  if (!bracketPending) return;
  bool settled = true;
  for (unsigned long c = 0; c < kChannels; ++c) {
    if (c != bracketChannel && (bracketParam == 0 || !ChannelActive(c))) continue;
    sChannel& x = state[c];
    // A led slave's held search or manual move moves no lens: only a move
    // still in flight keeps it from settling.
    bool const searching = x.ledHeld ? x.awaiting != 0
                                     : x.core.oneShot != CAFAFE::kIdle || x.core.peakTracking != 0 ||
                                           x.manualPending || x.awaiting || x.focusTrigger;
    if (searching) x.bracketSettledSince = 0;
    else if (x.bracketSettledSince == 0) x.bracketSettledSince = now;
    if (x.bracketSettledSince == 0 || now - x.bracketSettledSince < bracketSettleTime) settled = false;
  }
  if (settled || now - bracketRequestTime >= bracketMaxWait) BracketRelease(true);
}

int CAFNorrow::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  if ((long)id >= 0 && id > 44) {
    LUMO_ERR("%s: command %lu unknown", name, id);
    if (args != nullptr) static_cast<u8*>(args)[8] = C3ACmdQueues::kRefused;
    return -1;
  }
  return CAFBase::CmdProcessor(id, size, room, args);
}

int CAFNorrow::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  bool const trigger = IsTrigger(size, data);
  int const rc = CAFBase::DataProcessor(pin, size, data);
  if (trigger) BracketStep(SystemTimeUsGet());
  return rc;
}

int CAFNorrow::ChannelStopped(unsigned long channel) {
  if (bracketPending && bracketChannel == channel) BracketRelease(false);
  if (channel < kChannels) state[channel].suspendedForBracket = 0;
  bool any = false;
  for (unsigned long c = 0; c < kChannels; ++c) any = any || (c != channel && state[c].suspendedForBracket);
  if (!any) bracketSuspended = 0;
  return CAFBase::ChannelStopped(channel);
}

bool CAFNorrow::ScanTablesAllocate(unsigned long ch, bool bands) {
  sChannel& x = state[ch];
  u32 const tableBytes = kAFMaxScanSteps * 16 * sizeof(u64);
  if (x.scanWindowTable == nullptr) {
    x.scanWindowTable = static_cast<u64*>(_lumoMalloc(tableBytes));
    if (x.scanWindowTable == nullptr) {
      LUMO_ERR("%s: ch %lu, no memory for the scan's window scores", name, ch);
      return false;
    }
    memset(x.scanWindowTable, 0, tableBytes);
  }
  if (bands && x.scanBandTables == nullptr) {
    x.scanBandTables = static_cast<u64*>(_lumoMalloc(kAFBands * tableBytes));
    x.scanRegionTable = static_cast<sFilterBankScanPosAFScores*>(_lumoMalloc(sizeof(sFilterBankScanPosAFScores)));
    if (x.scanBandTables == nullptr || x.scanRegionTable == nullptr) {
      LUMO_ERR("%s: ch %lu, no memory for the scan's band scores", name, ch);
      _lumoFree(x.scanBandTables);
      _lumoFree(x.scanRegionTable);
      x.scanBandTables = nullptr;
      x.scanRegionTable = nullptr;
    } else {
      memset(x.scanBandTables, 0, kAFBands * tableBytes);
      memset(x.scanRegionTable, 0, sizeof *x.scanRegionTable);
    }
  }
  // A track's per-window history of the ten bands (81 KiB, kHillMax rows).
  u32 const trackRows = CAFAFE::kHillMax * 16;
  if (bands && x.trackBandTables == nullptr) {
    u32 const trackBytes = kAFBands * trackRows * sizeof(u64);
    x.trackBandTables = static_cast<u64*>(_lumoMalloc(trackBytes));
    if (x.trackBandTables == nullptr) LUMO_ERR("%s: ch %lu, no memory for the track's band scores", name, ch);
    else memset(x.trackBandTables, 0, trackBytes);
  }
  if (x.trackBandTables != nullptr) {
    u64* track[kAFBands];
    for (u32 b = 0; b < kAFBands; ++b) track[b] = x.trackBandTables + b * trackRows;
    x.core.AttachTrackTables(track);
  }
  u64* band[kAFBands] = {};
  if (x.scanBandTables != nullptr)
    for (u32 b = 0; b < kAFBands; ++b) band[b] = x.scanBandTables + b * kAFMaxScanSteps * 16;
  x.core.AttachScanTables(x.scanWindowTable, band, x.scanRegionTable);
  return bands ? x.scanBandTables != nullptr : true;
}

void CAFNorrow::ChannelReset(unsigned long c) {
  sChannel& x = state[c];
  x.core.Abort();
  memset(x.core.normLatch, 0, sizeof x.core.normLatch);
  x.core.ResetSearchPositions();
  x.core.ResetEarlyOutParam();
  memset(x.windowWeight, 0, sizeof x.windowWeight);
  x.windowWeight[0] = 1;  // the centre window
  x.lensMoveId = 0;
  x.commanded = 0;
  x.seen = 0;
  x.awaiting = 0;
  x.manualPending = 0;
  x.manualMoving = 0;
  x.afDone = 0;
  x.manualPosition = 0;
  x.framesSeen = 0;
  x.cafEnabled = x.cafRequested = 0;
  x.cafWarmUp = kCafWarmUpFrames;
  x.cafWarmSum = 0;
  x.cafReference = 0;
  x.cafPrevious = 0;
  x.cafAway = 0;
  x.cafCheckPeak = 0;
  x.exposure = 0;
  x.exposureSteady = 0;
  x.suspended = 0;
  x.suspendedForBracket = 0;
  x.core.PeakTrackingStop();
  x.core.peakPrediction = true;
  x.core.rangeRestriction = 0;
  memcpy(x.speedTable, kDefaultSpeedTable, sizeof x.speedTable);
  x.core.SetPeakTrackingSpeedTable(x.speedTable);
  x.focusMode = 0;
  x.core.timeSource = &IspTimeCodeGet;
  x.core.toMicroseconds = &ClockToMicroSecondConvert;
  x.core.focusMode = 0;
  x.core.matrixParams = CAFAFE::DefaultMatrixParameters();
  x.core.matrixDebug = MatrixFocusDebug{};
  x.core.estimators.matrixDefaultPosition = -1;
  x.core.estimators.matrixDefaultPositionUsed = 0;
  x.core.estimators.matrixModeWindowID = -1;
  memcpy(x.matrixConfig, x.core.matrixParams.matrixModeConfig, sizeof x.matrixConfig);
  x.cafVariant = 0;
  x.startKind = 0;
  x.pdafRequested = 1;
  x.pdafEnabled = 0;
  x.core.PDAFReset();
  _lumoFree(x.pdafResult);
  x.pdafResult = nullptr;
  x.pdafPreviousStatus = 0;
  x.pdafPreviousHold = 0;
  x.hintArmed = x.hintArmCause = 0;
  x.hintArmTime = 0;
  x.pdafEdge = 0;
  x.pdafSyncTarget = -1;
  x.core.BlurMReset();
  _lumoFree(x.blurOutput);
  x.blurOutput = nullptr;
  x.blurWaits = x.blurStale = 0;
  x.blurStaleCount = 0;
  x.focusTrigger = 0;
  x.oneShotHoldsCaf = x.oneShotRestoresCaf = x.property727 = 0;
  x.preFlashHint = 0;
  x.bInFlash = x.flashSearchPending = x.flashDone = x.flashAfComplete = 0;
  x.flashSearchStarted = x.flashHintDone = 0;
  x.peakTrackingDirection = 0;
  x.peakTrackingSpeed = 3;
  x.peakTrackingRequest = 0;
  x.focusNowPending = 0;
  // The default request: no timeout, kind 0, neither by nor waiting for
  // phase detection, id 0.
  memset(x.focusNow, 0, sizeof x.focusNow);
  u32 const words[2] = {2, 9};
  u64 const wide = 1;
  memcpy(x.focusNow + kFocusNowWordsAt, words, sizeof words);
  memcpy(x.focusNow + kFocusNowWideAt, &wide, sizeof wide);
  static_assert(kFocusNowWideAt + 8 <= kFocusNowIdAt && kFocusNowIdAt + 4 == kFocusNowBytes, "the request's words");
  x.previousMaster = x.previousPrimary = x.firstFrame = 1;
  x.focusNowId = x.focusNowDoneId = 0xDEADBEEFu;
  x.focusNowSeen = 0;
  x.focusNowRestarted = 0;
  memset(&x.roi, 0, sizeof x.roi);
  memset(&x.grid, 0, sizeof x.grid);
  memset(x.blurWindows, 0, sizeof x.blurWindows);
  x.focusNowTime = 0;
  x.slaveFocusPosition = x.slaveObjectDistance = 0;
  x.slaveWindowId = -1;
  x.core.ResetSlaveWindowID();
  x.slaveListSet = 0;
  x.savedCount = 0;
  x.savedHost = 0;
  memset(x.windowActive, 0, sizeof x.windowActive);
  // Built in place: a temporary of its size does not fit the task's stack.
  new (&x.hint) CAFFocusHint();
  x.hintDeferred = 0;
  x.hintDeferredCount = x.hintDeferredSum = 0;
  x.hintStarts = 0;
  x.hintFrameRate = 0;
  x.hintStartTime = x.hintSearchStartTime = 0;
  x.hintSearchDefocus = 0;
  x.cbafDebugWritten = x.blurDebugWritten = 0;
  x.ledHeld = 0;
  memset(x.focusRect, 0, sizeof x.focusRect);
  x.pdafStepLimit = 1;
  x.ptAbortThreshold = 0;
  x.abortSeen = 0;
  // Panning starts afresh from the attitude the motion service has now.
  x.panning = 0;
  memset(&x.panRing, 0, sizeof x.panRing);
  x.attitude = _sQuaternion{1, 0, 0, 0};
  if (CMotionService::instance != nullptr) CMotionService::instance->GetQuaternionByTs(0, &x.attitude, true);
}

// The frame's panning decision: the rotation since the last frame's
// attitude, as an image shift at the lens's calibrated position, kept over
// the last ten frames. Without motion data or a characterised lens the
// camera is taken as still.
void CAFNorrow::PanningStep(unsigned long ch, sMetaData const* meta) {
  sChannel& x = state[ch];
  x.panning = 0;
  CMotionService const* m = CMotionService::instance;
  CLensService const* l = CLensService::instance;
  _sVector3d g;
  _sQuaternion q;
  float lens = 0;
  if (m == nullptr || l == nullptr || m->GetGravityByTs(0, &g, true) != 0 || m->GetQuaternionByTs(0, &q, true) != 0 ||
      l->GetLenPosition(&lens, u32(ch), float(meta->focusPosition), float(g.z)) != 0)
    return;
  x.panning = GVSDetectPanningSimple(&x.panRing, &x.attitude, &q, lens, 0.5f) ? 1 : 0;
  x.panRing.index = (x.panRing.index + 1) % 10;
  x.attitude = q;
}

// The frame's exposure against the frames before it: settled once the
// exposure time and the gains have kept their values for some frames, so
// that a score change is the scene's or the lens's, not the exposure's.
bool CAFNorrow::ExposureSettled(unsigned long ch, sMetaData const* meta) {
  sChannel& x = state[ch];
  auto gain = [](u16 g) { return g != 0 ? g / 256.0 : 1.0; };
  double const e = meta->exposureUs * gain(meta->gains[0]) * gain(meta->gains[1]) * gain(meta->gains[2]);
  double const d = e > x.exposure ? e - x.exposure : x.exposure - e;
  if (d * 100 > x.exposure) {  // a change of more than 1 percent
    x.exposure = e;
    x.exposureSteady = 0;
  } else if (x.exposureSteady < kExposureSteadyFrames) {
    x.exposureSteady++;
  }
  return x.exposureSteady >= kExposureSteadyFrames;
}

// Once a search has ended and the exposure has settled, the lens stays
// while the score stays near the reference taken then; a scene that
// changes (the subject moves: the score leaves the reference and holds
// steady away from it for some frames) starts a new search from where the
// lens is. A search or an exposure change drops the reference, which is
// taken anew once both are over. A frame of the same scene at the same lens
// never moves it.
void CAFNorrow::ContinuousStep(unsigned long ch, u64 score, u16 at, bool exposureSettled, bool held) {
  sChannel& x = state[ch];
  if (!x.cafEnabled || x.manualPending) return;
  u64 const previous = x.cafPrevious;
  x.cafPrevious = score;
  auto percentOff = [](u64 v, u64 ref, u32 percent) {
    u64 const d = v > ref ? v - ref : ref - v;
    return d * 100 > ref * percent;
  };
  if (x.core.oneShot != CAFAFE::kIdle || x.core.peakTracking != 0 || !exposureSettled) {
    // A search that found a peak: the reference taken after it must match
    // the peak's score, or the scene changed in between.
    if (x.core.oneShot != CAFAFE::kIdle) x.cafCheckPeak = 1;
    x.cafReference = 0;
    x.cafAway = 0;
    x.cafWarmUp = kCafWarmUpFrames;
    x.cafWarmSum = 0;
    return;
  }
  if (x.cafReference == 0) {
    // The reference is taken over frames that hold steady: a frame that
    // jumps from the one before (the subject moving meanwhile) starts the
    // count again from it.
    if (x.cafWarmUp < kCafWarmUpFrames && percentOff(score, previous, kCafStablePercent)) {
      x.cafWarmUp = kCafWarmUpFrames;
      x.cafWarmSum = 0;
    }
    x.cafWarmSum += score;
    if (--x.cafWarmUp == 0) {
      x.cafReference = x.cafWarmSum / kCafWarmUpFrames;
      if (x.cafReference == 0) x.cafReference = 1;  // a black frame: any detail is a change
      bool const peakLost = x.cafCheckPeak && x.core.peakFound &&
                            x.cafReference * 100 < x.core.bestScore * (100 - kCafPeakLostPercent);
      x.cafCheckPeak = 0;
      if (peakLost && !held) {
        // Well below the peak the search ended on, with the lens still
        // there: the subject moved after the search; search again.
        x.cafReference = 0;
        x.cafWarmUp = kCafWarmUpFrames;
        x.cafWarmSum = 0;
        StartSearch(ch, at);
      }
    }
    return;
  }
  bool const away = percentOff(score, x.cafReference, kCafChangePercent);
  bool const steady = !percentOff(score, previous, kCafStablePercent);
  x.cafAway = away && steady ? x.cafAway + 1 : 0;
  // A change seen while starts are held starts its search once they are not.
  if (x.cafAway >= kCafChangeFrames && !held) {
    x.cafAway = 0;
    x.cafReference = 0;
    x.cafWarmUp = kCafWarmUpFrames;
    x.cafWarmSum = 0;
    StartSearch(ch, at);
  }
}

u8 CAFNorrow::StartKind(u8 cafVariant, CPDAFResult const* r) {
  if (cafVariant != 0) return cafVariant;
  u32 const scene = r != nullptr ? r->sceneClass : 0;
  return scene == 2 || scene == 3 ? kStartPeakTracking : kStartOneShot;
}

u32 CAFNorrow::StartDirection(CPDAFResult const* r) {
  if (r == nullptr) return 0;
  if (r->candidateCount > 0) {
    if (r->candidateCount < 2) return 0;
    u8 const a = r->candidatePositions[0], b = r->candidatePositions[1];
    return b > a ? 1 : b < a ? 2 : 0;
  }
  if (r->status != 1) return 0;
  float const at = float(r->position);
  return at < r->lensTarget ? 1 : at > r->lensTarget ? 2 : 0;
}

void CAFNorrow::OneShotBegin(unsigned long ch, u16 at, bool faceAssisted) {
  sChannel& x = state[ch];
  if (!x.core.HostPositions() && x.core.CanSetOneShotSearchPositions()) {
    // The search's own positions and early-out, as the set-up lays them
    // out over the range (the classic layout: the tuning's words of the
    // second-generation layout are not read); a host's list and early-out
    // bytes stand.
    sAFSearchSetup r;
    getDefaultFocusScanRange(r, false, 0);
    sAFSearchInputs in;
    in.restrictionMode = x.core.rangeRestriction;
    in.cbafSearchOptionA = x.historyBuffers != 0 && searchOptions[0] != 0;
    in.adaptiveStep = searchOptions[1] != 0;
    in.coreCanTakePositions = true;
    sAFSearchCoreCalls const calls = setupSearchPositions(r, false, in);
    x.searchSetup = r;
    if (calls.positionsValid && calls.setSearchPositions)
      x.core.SetSearchPosition(r.searchPositions, r.searchPositionCount, false);
    if (!x.core.EarlyOutSet()) x.core.SetEarlyOutParam(calls.earlyOut, false);
    x.core.peakPrediction = calls.peakPrediction != 0;
  }
  x.core.OneShotStart(at, faceAssisted);
}

void CAFNorrow::StartSearch(unsigned long ch, u16 at) {
  sChannel& x = state[ch];
  // The search's focus rectangle: phase detection's first one, when it
  // gave a result.
  if (x.pdafResult != nullptr) memcpy(x.focusRect, x.pdafResult->rect[0], sizeof x.focusRect);
  x.startKind = StartKind(x.cafVariant, x.pdafResult);
  if (x.startKind == kStartPeakTracking) {
    x.peakTrackingDirection = StartDirection(x.pdafResult);
    x.core.PeakTrackingStart(at, x.peakTrackingDirection, x.peakTrackingSpeed);
  } else {
    x.peakTrackingRequest = 0;
    x.core.PeakTrackingStop();
    OneShotBegin(ch, at, false);
  }
}

int CAFNorrow::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  unsigned long const ch = IndexChannel(pin), input = pin & 3;
  if (count > LUMO_MSG_BUFFREF_MAX) {
    // A port holds at most 14 buffers: a larger batch is released unread.
    oversizedBatches++;
    LUMO_ERR("%s: pin %lu, a batch of %lu buffers (at most %u) released and dropped; %lu so far", name, pin, count,
             (unsigned)LUMO_MSG_BUFFREF_MAX, (unsigned long)oversizedBatches);
    for (unsigned long i = 0; i < count; ++i)
      if (buffers != nullptr && buffers[i] != nullptr) buffers[i]->Release();
    return 0;
  }
  if (ch < kChannels && input == 0 && count >= 2 && buffers[0] != nullptr && buffers[1] != nullptr &&
      buffers[1]->address[0] != nullptr && buffers[1]->size[0] >= sizeof(sMetaData)) {
    CBuffer* host = count >= 3 ? buffers[2] : nullptr;
    u8* hostBytes = host != nullptr ? static_cast<u8*>(host->address[0]) : nullptr;
    FrameStep(ch, buffers[0], static_cast<sMetaData const*>(buffers[1]->address[0]), hostBytes,
              hostBytes != nullptr ? host->size[0] : 0);
    ImageFlowTracePoint(kTraceEndAF);
  }
  if (ch < kChannels && input == 2 && count >= 1 && buffers[0] != nullptr) PDAFResultTake(ch, buffers[0]);
  if (ch < kChannels && input == 3 && count >= 1 && buffers[0] != nullptr) BlurOutputTake(ch, buffers[0]);
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}

void CAFNorrow::PDAFResultTake(unsigned long ch, CBuffer* b) {
  sChannel& x = state[ch];
  b->Invalidate();
  u8 const* src = static_cast<u8 const*>(b->address[0]);
  u64 const size = src != nullptr ? b->size[0] : 0;
  // The fields up to the debug blocks must be there; the blocks are taken
  // as far as the buffer carries them.
  u64 const need = offsetof(CPDAFResult, debug);
  if (size < need) {
    LUMO_ERR("%s: ch %lu, phase-detection result of %lu bytes refused", name, ch, (unsigned long)size);
    return;
  }
  u8 const previousEdge = x.pdafResult != nullptr ? x.pdafResult->edge : 0;
  u8 const previousDefocus = x.pdafResult != nullptr ? x.pdafResult->defocusDetected : 0;
  if (x.pdafResult == nullptr) {
    x.pdafResult = static_cast<CPDAFResult*>(_lumoMalloc(sizeof(CPDAFResult)));
    if (x.pdafResult == nullptr) {
      LUMO_ERR("%s: ch %lu, no memory for the phase-detection result", name, ch);
      return;
    }
  } else {
    x.pdafPreviousStatus = x.pdafResult->status;
    x.pdafPreviousHold = x.pdafResult->hold;
  }
  memset(x.pdafResult, 0, sizeof(CPDAFResult));
  memcpy(x.pdafResult, src, size < sizeof(CPDAFResult) ? size_t(size) : sizeof(CPDAFResult));
  // Phase detection coming to rest after a move it made, or its defocus
  // going, arms the focus hint's timer (kept until the hint frame takes it).
  if (x.pdafPreviousStatus == 2 && x.pdafPreviousHold == 0 && x.pdafResult->status == 1) x.hintArmCause = 1;
  if (previousDefocus != 0 && x.pdafResult->defocusDetected == 0) x.hintArmCause = 1;
  if (previousEdge == 0 && x.pdafResult->edge != 0) x.pdafEdge = 1;
  s16& n = x.pdafResult->candidateCount;
  if (n < 0 || n > s16(CPDAFResult::kCandidates)) {
    LUMO_ERR("%s: ch %lu, phase-detection candidate count %d held to 0-%u", name, ch, (int)n,
             (unsigned)CPDAFResult::kCandidates);
    n = n < 0 ? 0 : s16(CPDAFResult::kCandidates);
  }
}

void CAFNorrow::BlurOutputTake(unsigned long ch, CBuffer* b) {
  sChannel& x = state[ch];
  b->Invalidate();
  u8 const* src = static_cast<u8 const*>(b->address[0]);
  u64 const size = src != nullptr ? b->size[0] : 0;
  if (size < sizeof(sBlurMOutput)) {
    LUMO_ERR("%s: ch %lu, blur-metric output of %lu bytes refused", name, ch, (unsigned long)size);
    return;
  }
  u8 const set = src[offsetof(sBlurMOutput, selectedSet)];
  if (set >= kBlurMSets) {
    LUMO_ERR("%s: ch %lu, blur-metric output selecting set %u refused", name, ch, (unsigned)set);
    return;
  }
  if (x.blurOutput == nullptr) {
    x.blurOutput = static_cast<sBlurMOutput*>(_lumoMalloc(sizeof(sBlurMOutput)));
    if (x.blurOutput == nullptr) {
      LUMO_ERR("%s: ch %lu, no memory for the blur-metric output", name, ch);
      return;
    }
  }
  memcpy(x.blurOutput, src, sizeof(sBlurMOutput));
}

namespace {

struct RoiMapping {
  unsigned long channel;
  u32 frame;
  CProcWindowService const* service;
};

bool MapToProcessingWindow(void* context, u32 source, sBTRect const& in, sBTRect* out) {
  RoiMapping const* m = static_cast<RoiMapping const*>(context);
  if (m->service == nullptr) return false;
  m->service->MapAbsoluteRect(u8(m->channel), source, 0, &in, out, m->frame, false);
  return true;
}

bool MapToBlurWindow(void* context, u32 source, sBTRect const& in, sBTRect* out) {
  RoiMapping const* m = static_cast<RoiMapping const*>(context);
  if (m->service == nullptr) return false;
  m->service->MapAbsoluteRect(u8(m->channel), source, eProcWindowDomainPyramid, &in, out, m->frame, false);
  return true;
}

}  // namespace

void CAFNorrow::FocusGeometry(unsigned long ch, u8 const* s, u64 size, sMetaData const* meta, u8* sec) {
  sChannel& x = state[ch];
  if (s == nullptr || size < kStatHeaderBytes) return;
  sAFStatsWindows w;
  for (u32 i = 0; i < 16; ++i) {
    w.size[i] = Rd<u32>(s, kStatAFSize + 4 * i);
    w.x[i] = s32(Rd<u32>(s, kStatAFStartX + 4 * i));
    w.y[i] = s32(Rd<u32>(s, kStatAFStartX + 0x40 + 4 * i));
  }
  w.primary = Rd<u16>(s, kStatPrimaryIndex);
  w.primarySize = Rd<u32>(s, kStatPrimarySize);
  w.secondary = s16(Rd<u16>(s, kStatSecondaryIndex));
  w.secondarySize = Rd<u32>(s, kStatSecondarySize);
  // The header carries no enable word of its own for the secondary window:
  // it is on while it has an index.
  w.secondaryEnable = w.secondary != -1 ? 1 : 0;
  w.secondaryX = Rd<u16>(s, kStatSecondaryX);
  w.secondaryY = Rd<u16>(s, kStatSecondaryX + 2);
  w.shiftX = s[kStatDecimation];
  w.shiftY = s[kStatDecimation + 1];
  w.scaleX = Rd<u32>(s, kStatScaleX);
  w.scaleY = Rd<u32>(s, kStatScaleX + 4);
  RoiMapping m{ch, meta->frameNumber, CProcWindowService::instance};
  u32 const pdafState = x.pdafResult != nullptr ? x.pdafResult->status : 0;
  ComputeFocusRoi(w, x.windowWeight, false, pdafState, Rd<u32>(x.focusNow, kFocusNowKindAt), &MapToProcessingWindow,
                  &m, &x.core.estimators.matrixModeWindowID, &x.roi);
  sProcWindowSize const* p = m.service != nullptr ? m.service->ProcWindowOutputSizeGet(u8(ch), 0, m.frame) : nullptr;
  u32 const W = p != nullptr ? p->width : 0, H = p != nullptr ? p->height : 0;
  UpdateGridWindows(w, false, W, H, &MapToProcessingWindow, &m, &x.grid);
  sProcWindowSize const* pb =
      m.service != nullptr ? m.service->ProcWindowOutputSizeGet(u8(ch), eProcWindowSizePyramid, m.frame)
                           : nullptr;
  UpdateBlurWindows(w, false, BlurMInUse(ch), pb != nullptr ? pb->width : 0, pb != nullptr ? pb->height : 0,
                    &MapToProcessingWindow, &MapToBlurWindow, &m, x.blurWindows);
  if (sec == nullptr) return;
  u16 rects[3][4];
  for (u32 i = 0; i < 3; ++i) {
    sBTRect const& r = x.roi.focusRoi[i];
    // An empty union (origin all ones) is no rectangle.
    bool const none = W == 0 || H == 0 || r.x == 0xFFFFFFFFu || r.y == 0xFFFFFFFFu;
    u16 const v[4] = {none ? u16(0) : u16(u64(r.x) * 1000 / W), none ? u16(0) : u16(u64(r.y) * 1000 / H),
                      none ? u16(0) : u16(u64(r.width) * 1000 / W), none ? u16(0) : u16(u64(r.height) * 1000 / H)};
    memcpy(sec + kHostAFFocusRects + 8 * i, v, sizeof v);
    memcpy(rects[i], v, sizeof v);
  }
  memcpy(sec + kHostAFWindows, x.grid.host, sizeof x.grid.host);
  if (recordFocusRoi) RecordFocusRoi(ch, meta->frameNumber, rects);
}

// The frame's three focus regions (thousandths of the processing window)
// to the region-of-interest overlay's display 2, in the display's
// fractions: the first kind 8, the second 13, the third 17. A region that
// maps to nothing on the display takes the one before it, 20 smaller and
// moved by 10. 1 when a node was set, else 0.
int CAFNorrow::RecordFocusRoi(unsigned long ch, u32 frameNumber, u16 const rects[3][4]) {
  CProcWindowService const* pw = CProcWindowService::instance;
  CROIService* roi = CROIService::instance;
  if (pw == nullptr || roi == nullptr) return 0;
  sProcWindowSize const* P = pw->ProcWindowOutputSizeGet(u8(ch), eProcWindowSizeRaw, frameNumber);
  sProcWindowSize const* D = pw->ProcWindowOutputSizeGet(u8(ch), 2, frameNumber);
  if (P == nullptr || D == nullptr || D->width == 0 || D->height == 0) return 0;
  sROIDisplayNode node;
  memset(&node, 0, sizeof node);
  u64 const ts = IspTimeStampGet(u32(ch));
  memcpy(node.bytes, &ts, sizeof ts);
  memcpy(node.bytes + 8, &frameNumber, sizeof frameNumber);
  static u32 const kKinds[3] = {8, 13, 17};
  u32 count = 0;
  sBTRect previous = {};
  for (u32 i = 0; i < 3 && count < kROIDisplayRectsMax; ++i) {
    auto scale = [](u32 size, u16 v) { return u32((u64(size) * v + 500) / 1000); };
    sBTRect const a = {scale(P->width, rects[i][0]), scale(P->height, rects[i][1]), scale(P->width, rects[i][2]),
                       scale(P->height, rects[i][3])};
    sBTRect m = {};
    pw->MapAbsoluteRect(u8(ch), eProcWindowDomainRaw, eProcWindowDomainScaler0, &a, &m, frameNumber, false);
    if (m.width == 0 || m.height == 0) {
      m = previous;
      m.width = m.width > 20 ? m.width - 20 : 0;
      m.height = m.height > 20 ? m.height - 20 : 0;
      m.x += 10;
      m.y += 10;
      if (m.width == 0 || m.height == 0) continue;
    }
    previous = m;
    float const e[4] = {float(m.x) / float(D->width), float(m.y) / float(D->height), float(m.width) / float(D->width),
                        float(m.height) / float(D->height)};
    u8* at = node.bytes + 24 + 20 * count;
    memcpy(at, e, sizeof e);
    memcpy(at + 16, &kKinds[i], 4);
    count++;
  }
  memcpy(node.bytes + 16, &count, sizeof count);
  roi->DisplaySetNode(u32(ch), 2, &node);
  return 1;
}

// A focus-now request is done once it asks nothing of phase detection
// (the next frame); once phase detection, on, acknowledges it (its focus-now
// byte and the request's id, state 4); once a search ran for it and phase
// detection holds (state 1) with no search left; once neither phase
// detection nor a search is on; or after its timeout and half a second.
void CAFNorrow::FocusNowStep(unsigned long ch, bool searchStarted) {
  sChannel& x = state[ch];
  if (x.focusNowId == x.focusNowDoneId) return;
  if (searchStarted) x.focusNowSeen = 1;
  bool const running = (x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone) ||
                       x.core.peakTracking != 0 || x.focusTrigger != 0;
  u8 const byPdaf = x.focusNow[kFocusNowByPdafAt];
  CPDAFResult const* r = x.pdafResult;
  u32 const st = r != nullptr ? r->status : 0;
  u64 const limit = u64(Rd<u32>(x.focusNow, kFocusNowTimeoutAt)) * 1000 + 500000;
  bool const done = byPdaf == 0 ||
                    (x.pdafEnabled && r != nullptr && r->focusNow == byPdaf && r->focusNowAckId == x.focusNowId &&
                     st == 4) ||
                    ((x.focusNowSeen || x.focusNowRestarted) && st == 1 && !running) ||
                    (!x.pdafEnabled && !running) ||
                    SystemTimeUsGet() - x.focusNowTime > limit;
  if (!done) return;
  x.focusNowDoneId = x.focusNowId;
  x.focusNowSeen = x.focusNowRestarted = 0;
  // A request the hint's timer holds stays pending until it fires.
  if (!x.hintArmed) x.focusNowPending = 0;
}

namespace {
// Contrast-AF debug section (45) words of the focus hint.
enum : u32 {
  kHostCBAFDebugSection = 45,
  kHostBlurAFDebugSection = 61,
  kHintDbgWindowCount = 0x024,    // u32
  kHintDbgUniform = 0x028,        // u8
  kHintDbgGravity = 0x02C,        // f32[3], then the previous gravity
  kHintDbgMotionRing = 0x044,     // f32[32], its index at 0x0C4
  kHintDbgOrientRing = 0x0C8,     // u8[8], its index at 0x0D0
  kHintDbgOrientation = 0x0D4,    // u8
  kHintDbgStability = 0x0D8,      // f32
  kHintDbgGravityLog = 0x0DC,     // f32[16] x components, then y at 0x11C, z at 0x15C
  kHintDbgMaxScanAngle = 0x19C,   // f32, the limit at 0x1A0
  kHintDbgGravityLogCount = 0x1A4,  // u32
  kHintDbgBandPct = 0x1A8,        // u64 low, u64 high
  kHintDbgScoreLower = 0x1B8,     // u64[16]
  kHintDbgScoreUpper = 0x238,     // u64[16]
  kHintDbgWeight = 0x2B8,         // u64[16]
  kHintDbgBandsValid = 0x338,     // u8
  kHintDbgCaptureCount = 0x33C,   // u32, warm-up 0x340, reserved 0x344, change 0x348
  kHintDbgMotionMin20 = 0x34C,    // f32, the largest of the last 3 at 0x350
  kHintDbgCaptureMode = 0x354,    // u32
  kHintDbgContrastScale = 0x358,  // f32
  kHintDbgTriggerCount = 0x35C,   // u32
  kHintDbgStableRatio = 0x360,    // f32
  kHintDbgWeightTotal = 0x364,    // u64, stableOutOfBand at 0x36C
  kHintDbgSearchCount = 0x374,    // u32, then the lens range, the scan range, start and raised low end
  kHintDbgStartAtLow = 0x390,     // u8
  kHintDbgMatrixConfig = 0x392,   // u16[5]
  kHintDbgPositions = 0x39C,      // u8[16]
  kHintDbgPeakPrediction = 0x3AC,  // u8
  kHintDbgPositionKnee = 0x3B0,   // f32, the two slopes after it
  kHintDbgFlags = 0x3BC,          // u8[4]: hint start, pre-flash hint, partner trigger, retrigger
  kHintDbgFixed = 0x3C0,          // u32 85, u8 0, s32 -1, s32 -1, u64 0, u64 0
  kHintDbgDeferred = 0x3E0,       // u8, the candidate sum (u16) at 0x3E2, the frames at 0x3E4
  kHintDbgDeferralLimit = 0x3E8,  // u32
  kHintDbgScoreFallbackPct = 0x6448,  // u64, then the value bands' three f32
  kHintDbgScoreHistory = 0x645C,  // u64[7] per window, newest first
  kHintDbgScoreMean = 0x67DC,     // u64[16], the previous frame's at 0x685C
  kHintDbgScoreStablePct = 0x68DC,  // f32
  kHintDbgValueHistory = 0x68E0,  // f32[7] per window
  kHintDbgValueMean = 0x6AA0,     // f32[16], the previous frame's at 0x6AE0
  kHintDbgValueStablePct = 0x6B20,  // f32
  kHintDbgScoreMean7 = 0x6B24,    // u64[16], scoreStd7 at 0x6BA4
  kHintDbgValueMean7 = 0x6C24,    // f32[16] each: mean, deviation, lower, upper
  kHintDbgWarmUpFrames = 0x6D24,  // u32, then the stable counts and the attempt count
  kHintDbgStableWeight = 0x6D34,  // u64 score, u64 value
  kHintDbgTensorThreshold = 0x6D44,  // f32, the selection mode at 0x6D48
  kHintDbgSeeded = 0x6D4C,        // u32
  kHintDbgMotionThreshold = 0x6D50,  // f32
  kHintDbgFlashHintDone = 0x6D54,  // u32
  kHintDbgRangeFraction = 0x6D58,  // f32 high, f32 low, u32 restricted
  kHintDbgScanTimes = 0x6D64,     // u64 start, u64 end, u32 duration
  kHintDbgPdafFocusNow = 0x6D78,  // u64 first seen, u64 latest, u32 microseconds
  kHintDbgBlockTime = 0x6D8C,     // u64, the microseconds since the search's end at 0x6D94
  kHintDbgCaptureGravity = 0x6D98,  // u32
  kHintDbgFrameRate = 0x6D9C,     // u32
  kHintDbgStartTime = 0x6DA0,     // u64
  kHintDbgSearchStart = 0x6DA8,   // u64, microseconds from the hint's start, the defocus flag
  kHintDbgRegion = 0x75C0,        // u32 size %, f64 factor, u32 count multiplier, u32 similar
  kHintDbgEnd = 0x75D4,
};
}  // namespace

// Once a frame while property 0x741 is on: the hint's tuning for the
// frame, then its scene-change detector over the frame's windows; a start
// it raises becomes a search (focusTrigger) with continuous focus on,
// unless phase detection sees a defocus, which holds the start back for up
// to deferralLimit frames while no candidate positions come. Version 1,
// or with option focusHintV2 version 2, or with the blur metric as well
// version 3.
bool CAFNorrow::HintStep(unsigned long ch, u8 const* s, u64 size, u64 const* perWindow, u64 const* luma,
                         u64 const (*bands)[16], sMetaData const* meta, bool exposureSettled, bool quiet, u8* host,
                         u64 hostSize) {
  sChannel& x = state[ch];
  if (!focusNowHintFW) return false;
  u8 const version = searchOptions[3] == 0 ? 1 : blurMStats == 0 ? 2 : 3;
  CAFFocusHint& h = x.hint;
  // The window set: the secondary (tracked) window alone while the
  // statistics carry one, else every window of a non-zero size but the
  // primary. A frame without statistics, or with none of its windows
  // sized, has nothing to compare: no hint frame.
  // The statistics have one score per window, which stands for version 2's
  // second score vector too. Version 3's three series of a window are those
  // of its tile in the channel's blur-metric output (object 0: metric 3 less
  // metric 2, metric 0, metric 1); on a channel that has had none, the
  // window's score and its first two FIR bands stand in for them.
  sAFHintFrame f;
  sBlurMOutput const* blur = x.blurOutput;
  if (s != nullptr && size >= kStatHeaderBytes) {
    u16 const primary = Rd<u16>(s, kStatPrimaryIndex), secondary = Rd<u16>(s, kStatSecondaryIndex);
    auto take = [&](u32 w) {
      f.score[f.windowCount] = perWindow[w];
      f.value[f.windowCount] = float(luma[w]);
      if (blur != nullptr) {
        float const(&m)[kBlurMMetrics][kBlurMObjects] = blur->tiles[w];
        f.blur[0][f.windowCount] = double(m[3][0] - m[2][0]);
        f.blur[1][f.windowCount] = double(m[0][0]);
        f.blur[2][f.windowCount] = double(m[1][0]);
      } else {
        f.blur[0][f.windowCount] = double(perWindow[w]);
        f.blur[1][f.windowCount] = double(bands[6][w]);
        f.blur[2][f.windowCount] = double(bands[7][w]);
      }
      f.windowCount++;
    };
    if (secondary < kAFWindows) {
      if (secondary != primary && Rd<u32>(s, kStatAFSize + 4 * secondary) != 0) take(secondary);
    } else {
      for (u32 w = 0; w < kAFWindows; ++w)
        if (w != primary && Rd<u32>(s, kStatAFSize + 4 * w) != 0) take(w);
    }
  }
  // The frames of a flash sequence are lit by it: the detector takes none
  // of them, and once the search under the flash has begun it starts again
  // from nothing (the scene it knew is the unlit one), dropping a start it
  // had asked for. While a bracket's capture runs it takes none either, and
  // starts again after it.
  if (quiet) {
    if ((x.flashSearchStarted && !x.flashHintDone) || x.suspendedForBracket) {
      if (!x.suspendedForBracket) x.flashHintDone = 1;
      x.focusTrigger = 0;
      x.hintDeferred = 0;
      x.hintDeferredCount = x.hintDeferredSum = 0;
      x.hintArmed = 0;
      h.Reset();
    }
    if (f.windowCount != 0) {
      _sVector3d g;
      if (CMotionService::instance != nullptr && CMotionService::instance->GetGravityByTs(0, &g, true) == 0)
        f.gravity[0] = g.x, f.gravity[1] = g.y, f.gravity[2] = g.z;
      UpdateFocusHintHostMetaData(ch, host, hostSize, f.gravity);
    }
    return true;
  }
  x.flashHintDone = 0;
  if (f.windowCount == 0) {
    HintTimerStep(ch);
    return true;
  }
  auto gain = [](u16 g) { return u64(g != 0 ? g : 256); };
  f.gainProduct = gain(meta->gains[0]) * gain(meta->gains[1]) * gain(meta->gains[2]);
  f.panning = x.panning != 0;
  _sVector3d g;
  if (CMotionService::instance != nullptr && CMotionService::instance->GetGravityByTs(0, &g, true) == 0) {
    f.gravityValid = true;
    f.gravity[0] = g.x, f.gravity[1] = g.y, f.gravity[2] = g.z;
  }
  f.channel = u32(ch);
  f.timeCode = IspTimeCodeGet();
  // A posted move with no search running, while phase detection drives
  // continuous focus, is phase detection's.
  bool const search = (x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone) ||
                      x.core.peakTracking != 0 || x.manualPending || x.focusTrigger;
  f.pdafMoving = x.awaiting && !search && x.cafEnabled && x.pdafEnabled;
  f.searchRunning = search || (x.awaiting && !f.pdafMoving);
  x.core.GetAfMaxScanAngle(&f.maxScanAngle);
  // The frame metadata carries no exposure state, capture flags nor
  // tracked region: the exposure still moving stands for a non-zero
  // exposure state, its having settled for the capture flags, and the
  // tracked-region test is off.
  f.aeState = exposureSettled ? 0 : 1;
  f.captureFlags = exposureSettled || masterHintCaptureFlags != 0;
  u8 const byPdaf = x.focusNow[kFocusNowByPdafAt];
  f.pdafFocusNowPending = x.focusNowPending != 0 && byPdaf != 0;
  f.focusNowKind = Rd<u32>(x.focusNow, kFocusNowKindAt);
  f.property749 = property749 != 0;
  f.multiCamFocus = multiCamFocus != 0;
  f.previousMaster = x.previousMaster != 0;  // this frame's focus master flag, stored by the roles step
  u16 const rate = meta->frameRate != 0 ? meta->frameRate : u16(30 << 8);
  f.framesPerSecond = rate >> 8;
  CPDAFResult const* r = x.pdafResult;
  sAFHintTuningInput in;
  in.focusNowKind = f.focusNowKind;
  in.frameRate = rate;
  in.waitPdaf = x.focusNow[kFocusNowWaitPdafAt] != 0;
  in.defocus = r != nullptr && r->defocusDetected != 0;
  in.platform = CIspPlatformIDGet();
  in.channel = u32(ch);
  in.multiCamFocus = f.multiCamFocus;
  in.roleChanged = h.roleChanged != 0;
  in.previousMaster = f.previousMaster;
  in.property749 = f.property749;
  in.width = meta->imageWidth;
  in.height = meta->imageHeight;
  in.gainProduct = f.gainProduct;
  in.maxGainCap = 256;
  if (version == 3) UpdateFocusHintTuningV3(in, &h.tuning);
  else UpdateFocusHintTuningV1(in, &h.tuning);
  // A count of 0 (a low frame rate's fraction) would start on every frame.
  if (h.tuning.triggerCount == 0) h.tuning.triggerCount = 1;
  if (version == 1) h.GetFocusHint(f);
  else if (version == 2) h.GetFocusHintV2(f);
  else h.GetFocusHintV3(f);
  x.hintFrameRate = rate;
  if (h.hintStart) x.hintStartTime = IspTimeCodeGet();
  // The start: at once when phase detection sees no defocus; while it
  // does, once it gives candidate positions or after deferralLimit frames.
  bool start = false;
  bool const defocus = in.defocus && x.pdafEnabled;
  u32 const candidates = r != nullptr && r->candidateCount > 0 ? u32(r->candidateCount) : 0;
  if (h.hintStart || x.hintDeferred) {
    if (!defocus) {
      start = true;
    } else {
      x.hintDeferred = 1;
      x.hintDeferredSum += candidates;
      start = ++x.hintDeferredCount >= h.tuning.deferralLimit || (candidates != 0 && !f.pdafFocusNowPending);
    }
  }
  if (start) {
    x.hintDeferred = 0;
    x.hintDeferredCount = x.hintDeferredSum = 0;
    h.Reset();
    // A search needs continuous focus on and the lens free of updates.
    if (x.cafEnabled && !x.suspended && !x.manualPending) {
      x.focusTrigger = 1;
      x.hintStarts++;
    }
  }
  HintTimerStep(ch);
  UpdateFocusHintHostMetaData(ch, host, hostSize, f.gravity);
  return true;
}

bool CAFNorrow::HintTimerFires(u64 t, unsigned long ch, u32 kind, bool focusNowPending) {
  if (kind > 2 || t <= 500000) return false;
  bool const channel1Now = ch == 1 && focusNowPending && kind != 0;
  if (t <= 1000000) return channel1Now;
  if (t <= 1500000) return channel1Now || (kind == 0 && !focusNowPending);
  return focusNowPending || kind == 0 || t > 2500000;
}

u8 CAFNorrow::HintHandOver(bool requestsContrast, bool defocus, bool cafEnabled, bool pdafFocusNowPending,
                          bool waitPdaf, u32 pdafState) {
  if (requestsContrast && !defocus && cafEnabled) return kHintContrastRequest;
  if (pdafFocusNowPending && (!waitPdaf || pdafState == 0)) return kHintPdafFocusNow;
  return kHintNone;
}

// The focus hint's timer, on the frames of the camera group's primary
// camera with continuous focus on. A focus-now the host asked for (not one
// left to phase detection) starts no search at once: it arms the timer, as
// phase detection coming to rest or losing its defocus does, and the
// search starts when the timer fires for the channel and the request's
// kind. A start meanwhile (the hint's own, or one seeded by phase
// detection's candidates), phase detection moving the lens, or its defocus
// with no focus-now pending, disarms it. A focus-now left to phase
// detection starts no contrast search of its own either: phase detection
// takes it, unless the request does not wait for it or finds it idle.
// Phase detection asking for a contrast search (seeing no defocus), or
// such a focus-now, disarms the timer and starts the search; while one
// runs already, the start is dropped.
void CAFNorrow::HintTimerStep(unsigned long ch) {
  sChannel& x = state[ch];
  u8 const cause = x.hintArmCause;
  x.hintArmCause = 0;
  if (!x.previousPrimary) return;
  CPDAFResult const* r = x.pdafResult;
  bool const byPdaf = x.focusNowPending != 0 && x.focusNow[kFocusNowByPdafAt] != 0;
  bool const defocus = r != nullptr && r->defocusDetected != 0;
  bool const ownRequest = x.focusNowPending != 0 && !byPdaf;
  u32 const st = r != nullptr ? r->status : 0;
  bool const startable = !x.suspended && !x.manualPending;
  if (ownRequest && x.cafEnabled) {
    // The request's own trigger waits on the timer; phase detection's
    // candidates start a search around them now.
    x.focusTrigger = defocus && r->candidateCount > 0 && startable ? 1 : 0;
  } else if (byPdaf && x.cafEnabled) {
    x.focusTrigger = 0;  // the request's own trigger: phase detection's, or handed over below
  }
  u64 const now = SystemTimeUsGet();
  if (!x.hintArmed && x.cafEnabled && !byPdaf && (cause || ownRequest)) {
    x.hintArmed = 1;
    x.hintArmTime = now;
  }
  if (x.hintArmed) {
    u32 const kind = Rd<u32>(x.focusNow, kFocusNowKindAt);
    if (x.cafEnabled && !byPdaf && !x.focusTrigger && HintTimerFires(now - x.hintArmTime, ch, kind, ownRequest)) {
      x.hintArmed = 0;
      x.focusNowPending = 0;
      if (kind == 0) x.panning = 0;  // a plain focus-now searches even while the camera pans
      x.hint.Reset();
      if (startable) x.focusTrigger = 1;
    } else if (x.focusTrigger || st > 1 || (defocus && !x.focusNowPending)) {
      x.hintArmed = 0;
      x.focusNowPending = 0;
    }
  }
  u8 const handOver = HintHandOver(r != nullptr && r->requestContrastSearch != 0, defocus, x.cafEnabled != 0, byPdaf,
                                   x.focusNow[kFocusNowWaitPdafAt] != 0, st);
  if (handOver == kHintNone) return;
  if (handOver == kHintPdafFocusNow) x.focusNowPending = 0;
  x.hintArmed = 0;
  x.hint.Reset();
  bool const running = (x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone) || x.core.peakTracking != 0;
  if (startable && !running) x.focusTrigger = 1;
}

bool CAFNorrow::BlurMInUse(unsigned long ch) const {
  sChannel const& x = state[ch];
  if (!blurMStats || x.historyBuffers == 0) return false;
  CPDAFResult const* r = x.pdafResult;
  u32 const status = r != nullptr ? r->status : 0;
  bool const hold = (r != nullptr && r->hold != 0) || x.pdafPreviousHold != 0;
  return !x.cafEnabled || hold || x.pdafPreviousStatus == 1 || status < 2;
}

// The large-window low-light flag: with the check on (0x74A), phase
// detection in focus and no override, the frame's total gain (the product
// of its three gain factors, held to the tuning's gain cap) times its
// exposure above 512 (gain 1.0 over 131 ms). The frame metadata carries no
// override word nor gain floor: neither applies.
bool CAFNorrow::LowLight(unsigned long ch, sMetaData const* meta, CSensorTuningParam* tuning) const {
  CPDAFResult const* r = state[ch].pdafResult;
  if (!lowLightWindowCheck || meta == nullptr || r == nullptr || r->status != 1) return false;
  enum : u32 { kMetaTuningMode = 0x1F38 };
  static_assert(kMetaTuningMode + 2 <= sizeof(sMetaData), "the tuning mode lies in the frame's metadata");
  u16 mode;
  memcpy(&mode, reinterpret_cast<u8 const*>(meta) + kMetaTuningMode, sizeof mode);
  u16 cap = 256;
  if (tuning != nullptr) tuning->MaxGainCap(mode, &cap);
  u64 const product = (u64(meta->gains[0]) * meta->gains[1] * meta->gains[2]) >> 16;
  u64 const g = product < cap ? product : cap;
  return double(g) / 256.0 * double(meta->exposureUs) / 256.0 > 512.0;
}

// The search set-up, the hint's deferral and the rest of its state after
// the first group of section 45. This filter lays no lens-response curve
// and keeps no partner triggers, phase-detection seeding, flash hint nor
// hint-block stamp: those words read 0.
// The positions are the core's list, its range the scan tuning's; no
// raised lower end is kept (0 never raises it).
void CAFNorrow::SearchSetupDebugWrite(unsigned long ch, u8* d) const {
  sChannel const& x = state[ch];
  CAFFocusHint const& h = x.hint;
  CAFAFE const& c = x.core;
  sAFHintTuning const& t = h.tuning;
  u8 positions[16] = {};
  u16 count = 0;
  c.GetSearchPosition(positions, sizeof positions, &count);
  // The last set-up's ranges; the start is where the last scan started.
  sAFSearchSetup const& setup = x.searchSetup;
  u32 const low = setup.scanRangeLow, high = setup.scanRangeHigh;
  u32 const start = c.scanCount != 0 ? c.scanPos[0] : setup.scanStart;
  u32 const range[7] = {count, setup.lensRangeMin, setup.lensRangeMax, low, high, start, setup.alternateRangeLow};
  memcpy(d + kHintDbgSearchCount, range, sizeof range);
  d[kHintDbgStartAtLow] = start == low ? 1 : 0;
  memcpy(d + kHintDbgMatrixConfig, c.matrixParams.matrixModeConfig, sizeof c.matrixParams.matrixModeConfig);
  memcpy(d + kHintDbgPositions, positions, sizeof positions);
  d[kHintDbgPeakPrediction] = c.peakPrediction ? 1 : 0;
  float const curve[3] = {};
  memcpy(d + kHintDbgPositionKnee, curve, sizeof curve);
  u8 const flags[4] = {h.hintStart, x.preFlashHint, 0, 0};
  memcpy(d + kHintDbgFlags, flags, sizeof flags);
  Wr<u32>(d, kHintDbgFixed, 85);
  d[kHintDbgFixed + 4] = 0;
  Wr<s32>(d, kHintDbgFixed + 8, -1);
  Wr<s32>(d, kHintDbgFixed + 12, -1);
  Wr<u64>(d, kHintDbgFixed + 16, 0);
  Wr<u64>(d, kHintDbgFixed + 24, 0);
  d[kHintDbgDeferred] = x.hintDeferred;
  Wr<u16>(d, kHintDbgDeferred + 2, u16(x.hintDeferredSum < 0xFFFF ? x.hintDeferredSum : 0xFFFF));
  Wr<u32>(d, kHintDbgDeferred + 4, x.hintDeferredCount);
  Wr<u32>(d, kHintDbgDeferralLimit, t.deferralLimit);
  Wr<u64>(d, kHintDbgScoreFallbackPct, t.scoreBandFallbackPct);
  Wr<float>(d, kHintDbgScoreFallbackPct + 8, t.valueBandLowPct);
  Wr<float>(d, kHintDbgScoreFallbackPct + 12, t.valueBandHighPct);
  Wr<float>(d, kHintDbgScoreFallbackPct + 16, t.valueBandFallbackPct);
  for (u32 w = 0; w < kHintWindows; ++w) {
    sAFHintWindow const& v = h.win[w];
    memcpy(d + kHintDbgScoreHistory + 0x38 * w, v.scoreHistory, sizeof v.scoreHistory);
    Wr<u64>(d, kHintDbgScoreMean + 8 * w, h.scoreMean[w]);
    Wr<u64>(d, kHintDbgScoreMean + 0x80 + 8 * w, h.scoreMeanPrevious[w]);
    memcpy(d + kHintDbgValueHistory + 0x1C * w, v.valueHistory, sizeof v.valueHistory);
    Wr<float>(d, kHintDbgValueMean + 4 * w, h.valueMean[w]);
    Wr<float>(d, kHintDbgValueMean + 0x40 + 4 * w, h.valueMeanPrevious[w]);
    Wr<u64>(d, kHintDbgScoreMean7 + 8 * w, v.scoreMean7);
    Wr<u64>(d, kHintDbgScoreMean7 + 0x80 + 8 * w, v.scoreStd7);
    Wr<float>(d, kHintDbgValueMean7 + 4 * w, v.valueMean7);
    Wr<float>(d, kHintDbgValueMean7 + 0x40 + 4 * w, v.valueStd7);
    Wr<float>(d, kHintDbgValueMean7 + 0x80 + 4 * w, v.valueLower);
    Wr<float>(d, kHintDbgValueMean7 + 0xC0 + 4 * w, v.valueUpper);
  }
  Wr<float>(d, kHintDbgScoreStablePct, t.scoreStablePct);
  Wr<float>(d, kHintDbgValueStablePct, t.valueStablePct);
  // The frame metadata carries no focus-attempt count: the hint is tuned
  // with 0.
  u32 const counts[4] = {t.warmUpFrames, h.scoreStableCount, h.valueStableCount, 0};
  memcpy(d + kHintDbgWarmUpFrames, counts, sizeof counts);
  Wr<u64>(d, kHintDbgStableWeight, h.scoreStableWeight);
  Wr<u64>(d, kHintDbgStableWeight + 8, h.valueStableWeight);
  Wr<float>(d, kHintDbgTensorThreshold, c.matrixParams.tensorThreshold);
  Wr<u32>(d, kHintDbgTensorThreshold + 4, c.matrixParams.tensorBestPosSelectMode);
  Wr<u32>(d, kHintDbgSeeded, 0);
  Wr<float>(d, kHintDbgMotionThreshold, t.motionThreshold);
  Wr<u32>(d, kHintDbgFlashHintDone, x.flashHintDone);
  // The core's range restriction: 1 the upper half, 2 the lower 40 percent.
  u8 const r = c.rangeRestriction;
  Wr<float>(d, kHintDbgRangeFraction, r == 2 ? 0.4f : 1.0f);
  Wr<float>(d, kHintDbgRangeFraction + 4, r == 1 ? 0.5f : 0.0f);
  Wr<u32>(d, kHintDbgRangeFraction + 8, r == 1 || r == 2 ? 1 : 0);
  // The last search's times as the core keeps them.
  u64 scanStart = 0, scanEnd = 0;
  u32 duration = 0;
  c.GetAFScanTimes(&scanStart, &scanEnd, &duration);
  Wr<u64>(d, kHintDbgScanTimes, scanStart);
  Wr<u64>(d, kHintDbgScanTimes + 8, scanEnd);
  Wr<u32>(d, kHintDbgScanTimes + 16, duration);
  // A phase-detection focus-now's timing; no hint-block stamp (the frame
  // metadata carries no hold or block flags).
  u64 const pending = h.focusNowLatestTime - h.focusNowFirstTime;
  Wr<u64>(d, kHintDbgPdafFocusNow, h.focusNowFirstTime);
  Wr<u64>(d, kHintDbgPdafFocusNow + 8, h.focusNowLatestTime);
  Wr<u32>(d, kHintDbgPdafFocusNow + 16, ClockToMicroSecondConvert(pending < 0xFFFFFFFFu ? u32(pending) : 0xFFFFFFFFu));
  memset(d + kHintDbgBlockTime, 0, kHintDbgCaptureGravity - kHintDbgBlockTime);
  Wr<u32>(d, kHintDbgCaptureGravity, h.gravityLogCountAtCapture);
  Wr<u32>(d, kHintDbgFrameRate, x.hintFrameRate);
  Wr<u64>(d, kHintDbgStartTime, x.hintStartTime);
  Wr<u64>(d, kHintDbgSearchStart, x.hintSearchStartTime);
  u64 const since = x.hintSearchStartTime > x.hintStartTime && x.hintStartTime != 0
                        ? x.hintSearchStartTime - x.hintStartTime
                        : 0;
  Wr<u32>(d, kHintDbgSearchStart + 8, ClockToMicroSecondConvert(since < 0xFFFFFFFFu ? u32(since) : 0xFFFFFFFFu));
  Wr<u32>(d, kHintDbgSearchStart + 12, x.hintSearchDefocus);
  Wr<u32>(d, kHintDbgRegion, t.regionSizePct);
  Wr<double>(d, kHintDbgRegion + 4, t.regionFactor);
  Wr<u32>(d, kHintDbgRegion + 12, t.regionCountMultiplier);
  Wr<u32>(d, kHintDbgRegion + 16, h.regionSizeSimilar);
}

void CAFNorrow::UpdateFocusHintHostMetaData(unsigned long ch, u8* host, u64 hostSize, float const gravity[3]) {
  if (CHostMetaDirectory::SectionGet(host, u32(hostSize), kHostAFSection, 0) == nullptr) return;
  sChannel& x = state[ch];
  CAFFocusHint const& h = x.hint;
  if (u8* d = CHostMetaDirectory::SectionGet(host, u32(hostSize), kHostCBAFDebugSection, kHintDbgEnd)) {
    Wr<u32>(d, kHintDbgWindowCount, h.hintWindowCount);
    d[kHintDbgUniform] = h.uniformWindows;
    memcpy(d + kHintDbgGravity, gravity, 3 * sizeof(float));
    memcpy(d + kHintDbgGravity + 12, h.previousGravity, sizeof h.previousGravity);
    memcpy(d + kHintDbgMotionRing, h.motionRing, sizeof h.motionRing);
    Wr<u32>(d, kHintDbgMotionRing + 0x80, h.motionIndex);
    memcpy(d + kHintDbgOrientRing, h.orientationRing, sizeof h.orientationRing);
    Wr<u32>(d, kHintDbgOrientRing + 8, h.orientationIndex);
    d[kHintDbgOrientation] = h.orientation;
    Wr<float>(d, kHintDbgStability, h.stabilityFactor);
    // The log's first 16 entries of each axis; its count whole.
    for (u32 i = 0; i < 3; ++i) memcpy(d + kHintDbgGravityLog + 0x40 * i, h.gravityLog[i], 16 * sizeof(float));
    Wr<u32>(d, kHintDbgGravityLogCount, h.gravityLogCount);
    Wr<float>(d, kHintDbgMaxScanAngle, h.maxScanAngle);
    Wr<float>(d, kHintDbgMaxScanAngle + 4, h.tuning.maxScanAngleLimit);
    Wr<u64>(d, kHintDbgBandPct, h.tuning.scoreBandLowPct);
    Wr<u64>(d, kHintDbgBandPct + 8, h.tuning.scoreBandHighPct);
    for (u32 w = 0; w < kHintWindows; ++w) {
      Wr<u64>(d, kHintDbgScoreLower + 8 * w, h.win[w].scoreLower);
      Wr<u64>(d, kHintDbgScoreUpper + 8 * w, h.win[w].scoreUpper);
      Wr<u64>(d, kHintDbgWeight + 8 * w, h.win[w].windowWeight);
    }
    d[kHintDbgBandsValid] = h.bandsValid;
    Wr<u32>(d, kHintDbgCaptureCount, h.captureCount);
    Wr<u32>(d, kHintDbgCaptureCount + 4, h.warmUpCount);
    Wr<u32>(d, kHintDbgCaptureCount + 8, 0);
    Wr<u32>(d, kHintDbgCaptureCount + 12, h.changeCount);
    Wr<float>(d, kHintDbgMotionMin20, h.LastMotionMin(20));
    Wr<float>(d, kHintDbgMotionMin20 + 4, h.LastMotionMax(3));
    Wr<u32>(d, kHintDbgCaptureMode, h.tuning.captureMode);
    Wr<float>(d, kHintDbgContrastScale, h.contrastScale);
    Wr<u32>(d, kHintDbgTriggerCount, h.tuning.triggerCount);
    Wr<float>(d, kHintDbgStableRatio, h.tuning.stableRatio);
    Wr<u64>(d, kHintDbgWeightTotal, h.weightTotal);
    Wr<u64>(d, kHintDbgWeightTotal + 8, h.stableOutOfBand);
    SearchSetupDebugWrite(ch, d);
    x.cbafDebugWritten = 1;
  }
  // The blur series are those the hint judged (the blur-metric output's, or
  // their stand-ins without one). The core's blur dump after them is not
  // written.
  if (!blurMStats) return;
  if (u8* b = CHostMetaDirectory::SectionGet(host, u32(hostSize), kHostBlurAFDebugSection,
                                             u32(offsetof(sCIspMetaDataSharedBlurAFDebug, coreDump)))) {
    h.BlurDebugWrite(BlurMInUse(ch) ? 1 : 0, reinterpret_cast<sCIspMetaDataSharedBlurAFDebug*>(b));
    x.blurDebugWritten = 1;
  }
}

namespace {
// The contrast-AF debug section when it holds the core's part, else null.
// The part lies past the focus hint's fields: a record whose section ends
// before it (the next section starts there) does not take it.
u8* CbafCoreDebug(u8* host, u64 hostSize) {
  if (SectionRoom(host, u32(hostSize), kHostCBAFDebugSection) < CAFAFE::kCbafCoreDumpEnd) return nullptr;
  return CHostMetaDirectory::SectionGet(host, u32(hostSize), kHostCBAFDebugSection, CAFAFE::kCbafCoreDumpEnd);
}
}  // namespace

void CAFNorrow::CoreDebugWrite(unsigned long ch, u8* host, u64 hostSize) {
  sChannel& x = state[ch];
  if (x.historyBuffers == 0 || CHostMetaDirectory::SectionGet(host, u32(hostSize), kHostAFSection, 0) == nullptr) return;
  u8* d = CbafCoreDebug(host, hostSize);
  if (d == nullptr) return;
  x.core.GetNewStatsScanHistoryMetaData(d, CAFAFE::kCbafCoreDumpEnd);
  x.cbafDebugWritten = 1;
}

void CAFNorrow::FrameStep(unsigned long ch, CBuffer* stats, sMetaData const* meta, u8* host, u64 hostSize) {
  sChannel& x = state[ch];
  x.framesSeen++;
  x.cbafDebugWritten = x.blurDebugWritten = 0;
  x.abortSeen = 0;
  // The host's hold (0x736) is taken on the next frame of any channel and
  // holds search starts on every channel until a frame of the focus master
  // outside a flash sequence ends it.
  sFocusFlashFrameMeta const* flash = FocusFlashFrameMeta(meta);
  if (FocusRoleFrameMeta(meta)->focusMaster != 0 && holdSearch && flash->flashSequence == 0)
    holdSearchRequest = holdSearch = 0;
  if (holdSearchRequest) {
    holdSearch = 1;
    holdSearchRequest = 0;
  }
  // A bracket's capture: a frame of its last capture (or the suspension's
  // limit) lets searches start again on every channel.
  if (bracketSuspended && (AEFrameMeta(meta)->lastBracketingCapture != 0 ||
                           SystemTimeUsGet() - bracketSuspendStart > bracketSuspendTimeout))
    BracketResume();
  bool const startsHeld = holdSearch != 0 || flash->flashSequence != 0 || x.suspendedForBracket != 0;
  // At 240 frames a second and more a focus-now of kind 1 or 2 goes by
  // contrast: the phase-detection result's defocus and candidates are set
  // aside.
  if (CPDAFResult* r = x.pdafResult) {
    u32 const kind = Rd<u32>(x.focusNow, kFocusNowKindAt);
    if ((kind == 1 || kind == 2) && meta->frameRate >= (240u << 8)) {
      r->defocusDetected = 0;
      r->candidateCount = 0;
      memset(r->candidatePositions, 0, sizeof r->candidatePositions);
    }
  }
  RolesStep(ch, meta);
  PanningStep(ch, meta);
  ImageFlowTracePoint(kTraceBeginAF);
  sMultiCamRole const role = Role(ch);
  // The statistics: the host record's copy (section 11) when it carries
  // one, else the statistics buffer.
  stats->Invalidate();
  u8 const* s = static_cast<u8 const*>(stats->address[0]);
  u64 size = s != nullptr ? stats->size[0] : 0;
  if (host != nullptr) {
    if (u8* copy = CHostMetaDirectory::SectionGet(host, u32(hostSize), kHostStatsSection, kStatHeaderBytes)) {
      s = copy;
      size = hostSize - u64(copy - host);
    }
  }
  if (x.framesSeen == 1 && x.scanWindowTable == nullptr) ScanTablesAllocate(ch, false);
  x.core.useBands = newCBAFStats != 0 && x.scanBandTables != nullptr;
  u64 perWindow[16], luma[16];
  u64 bands[kAFBands][16];
  CAFAFE::sScoreMode const mode = x.core.ScoreMode();
  Score(s, size, x.windowWeight, perWindow, x.windowActive, bands, luma, x.core.windowSums, &mode);
  x.core.windowSumsValid = true;
  // The frame's tuning, as the statistics filter's focus set-up finds it.
  enum : u32 { kMetaTuningId = 0x1EF4 };
  u32 tuningId;
  memcpy(&tuningId, reinterpret_cast<u8 const*>(meta) + kMetaTuningId, sizeof tuningId);
  static_assert(kMetaTuningId + 4 <= sizeof(sMetaData), "the tuning id lies in the frame's metadata");
  CSensorTuningParam* const frameTuning =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByID(tuningId) : nullptr;
  x.core.SetTuning(frameTuning);
  // The window roles: a primary window with a size, a secondary one
  // whenever its index names one.
  bool const header = s != nullptr && size >= kStatHeaderBytes;
  x.core.SetWindowRoles(header && Rd<u32>(s, kStatPrimarySize) != 0, header ? Rd<u16>(s, kStatPrimaryIndex) : 0xFFFF,
                        header && Rd<u16>(s, kStatSecondaryIndex) != 0xFFFF,
                        header ? Rd<u16>(s, kStatSecondaryIndex) : 0xFFFF, header ? Rd<u32>(s, kStatSecondarySize) : 0);
  x.core.SetFrameScores(perWindow, x.windowActive, x.windowWeight, bands);
  // The frame's gravity goes with the sample it becomes (a scan's or a
  // track's largest tilt).
  _sVector3d gravity;
  if (CMotionService::instance != nullptr && CMotionService::instance->GetGravityByTs(0, &gravity, true) == 0)
    x.core.SetFrameGravity(gravity.x, gravity.y, gravity.z);
  // The width of the widest window the statistics enable, for the result.
  x.core.widestWindow = 0;
  for (u32 w = 0; header && w < kAFWindows; ++w)
    if (s[kStatAFEnable + w] != 0 && (Rd<u32>(s, kStatAFSize + 4 * w) >> 16) > x.core.widestWindow)
      x.core.widestWindow = Rd<u32>(s, kStatAFSize + 4 * w) >> 16;
  u8* const afSection =
      host != nullptr ? CHostMetaDirectory::SectionGet(host, u32(hostSize), kHostAFSection, kHostAFGeometryEnd) : nullptr;
  // The blur metric, switched on and with history buffers, gives the
  // search its score when the channel has a blur-metric output; a frame
  // whose output was taken with the lens elsewhere takes no search step,
  // no continuous-focus watch and no noise sample.
  u16 const at = meta->focusPosition;
  bool const blurOn = blurMStats != 0 && x.historyBuffers != 0;
  // The blur metric's scan tables come with its first frame.
  if (blurOn && x.core.blurTables == nullptr) x.core.AllocateBlurMHistory();
  bool const searching = (x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone) || x.core.peakTracking != 0;
  // An output that matches the lens again gives the blur metric back, but
  // only between searches: one search's samples are all of one kind.
  if (x.blurStale && !searching && x.blurOutput != nullptr && x.blurOutput->lensPosition == at) x.blurStale = 0;
  bool const blur = blurOn && !x.blurStale;
  x.core.SetBlurMStats(blur ? x.blurOutput : nullptr);
  u8* const cbafDebug = host != nullptr ? CbafCoreDebug(host, hostSize) : nullptr;
  x.core.ComputeWeightedAFScore(afSection, meta, x.core.useBands, cbafDebug, searchOptions[4] != 0, blur);
  if (!blur || x.core.blurFrameValid) {
    x.blurWaits = 0;
  } else if ((!x.awaiting || at == x.commanded) && meta->focusMoving == 0 && ++x.blurWaits >= kBlurWaitFrames) {
    // The blur metric has nothing for the lens where it stands (its
    // outputs stopped, or lag or lie): the frame and those after it score
    // on contrast, and a search running starts again on contrast scores.
    LUMO_ERR("%s: ch %lu, no blur-metric output at lens %u for %u frames; contrast scores the search", name, ch,
             (unsigned)at, (unsigned)x.blurWaits);
    x.blurWaits = 0;
    x.blurStale = 1;
    x.blurStaleCount++;
    x.core.SetBlurMStats(nullptr);
    x.core.ComputeWeightedAFScore(afSection, meta, x.core.useBands, cbafDebug, searchOptions[4] != 0, false);
    if (x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone)
      OneShotBegin(ch, at, x.core.estimators.faceAssisted != 0);
    else if (x.core.peakTracking != 0) x.core.PeakTrackingStart(at, x.peakTrackingDirection, x.peakTrackingSpeed);
  }
  // A search under the flash starts face-assisted after the frame was
  // scored: the frame is scored again for the sample it becomes, the
  // windows' normalisation latches taken on the search's empty history.
  auto rescoreFaceAssisted = [&] {
    CAFAFE::sScoreMode const m = x.core.ScoreMode();
    Score(s, size, x.windowWeight, perWindow, x.windowActive, bands, luma, x.core.windowSums, &m);
    x.core.SetFrameScores(perWindow, x.windowActive, x.windowWeight, bands);
    bool const withBlur = blur && !x.blurStale;
    x.core.ComputeWeightedAFScore(afSection, meta, x.core.useBands, cbafDebug, searchOptions[4] != 0, withBlur);
  };
  // A face-assisted search whose statistics' window words changed starts
  // again, once per request, on the frame it would step on; the frame is
  // scored again for the first sample of the new scan. The frame metadata
  // carries no focus-attempt count: 0.
  auto secondaryWindowRestart = [&] {
    bool const buffers = x.historyBuffers != 0;
    if (x.core.SecondaryWindowRestart(at, x.core.useBands, buffers && searchOptions[0] != 0,
                                      buffers && searchOptions[2] != 0, blur && !x.blurStale, 0))
      rescoreFaceAssisted();
  };
  // The one-shot's and the track's flags (those of the history buffers
  // only with them) and frame words. The frame metadata carries no tuning
  // steps, direct target, step scale or attempt count: without them the
  // one-shot takes the preset positions and a track the speed table.
  {
    bool const buffers = x.historyBuffers != 0;
    CAFAFE::sSingleAFFlags f;
    f.useBands = x.core.useBands;
    f.useCubrix = buffers && cubrixEnable != 0;
    f.adaptiveScan = buffers && searchOptions[0] != 0;
    f.jitterStart = buffers && searchOptions[2] != 0;
    f.useAFTiles = buffers && searchOptions[4] != 0;
    f.useBlur = blur && !x.blurStale;
    x.lowLight = LowLight(ch, meta, frameTuning) ? 1 : 0;
    f.lowLight = x.lowLight != 0;
    CAFAFE::sJitterFrame w;
    w.lensPosition = meta->focusPosition;
    w.frameRate = meta->frameRate;
    x.core.SetSingleAF(f, w, 0);
    // The track's: the adaptive steps by searchOptions[1].
    CAFAFE::sPeakTrackingFlags t;
    t.useBands = x.core.useBands;
    t.adaptiveStep = buffers && searchOptions[1] != 0;
    t.useAFTiles = f.useAFTiles;
    t.useBlur = f.useBlur;
    t.returnToReference = x.cafEnabled && x.panning;
    t.useReference = x.cafEnabled && x.pdafRequested && x.pdafResult != nullptr && x.pdafResult->status != 0;
    x.core.SetPeakTrackingAF(t, w);
  }
  u64 const score = x.core.searchScore;
  bool const scored = x.core.blurFrameValid;
  x.seen = at;
  if (x.pdafResult != nullptr) {
    // The result is judged from the lens where it is while no search runs.
    if (x.core.oneShot == CAFAFE::kIdle && x.core.peakTracking == 0 && !x.awaiting) x.core.bestScanPos = at;
    x.core.UpdatePDAF(*x.pdafResult);
    x.pdafEnabled = x.pdafRequested && x.pdafResult->status != 0;
  }
  // A flash frame: the channel searches under the flash. In two-camera
  // focus, under behaviour 0 the master notifies its slave at the end of
  // its next phase-detection move; under another the partner searches too.
  if (flash->flashActive != 0 || flash->preFlashActive != 0) {
    FlashSearchArm(ch, flash->flashActive != 0);
    if (FlashReachesPartner(role)) {
      if (multiCamBehavior == 0) masterRetrigger = 1;
      else FlashSearchArm(Partner(ch), flash->flashActive != 0);
    }
  }
  bool const exposureSettled = ExposureSettled(ch, meta);
  // The focus master's hint capture flags (the settled exposure standing
  // for them) count for the hint of every channel.
  if (FocusMaster(ch)) masterHintCaptureFlags = exposureSettled ? 1 : 0;
  bool const hintRuns = HintStep(ch, s, size, perWindow, luma, bands, meta, exposureSettled,
                                 flash->flashSequence != 0 || x.suspendedForBracket != 0, host, hostSize);
  // Frames of a still lens and a settled exposure measure the noise of the
  // score the one-shot steps on (the window set its rule picks), which the
  // search's no-peak test weighs its curve against.
  bool const inForce = !x.awaiting || (at == x.commanded && meta->focusMoving == 0);
  if (inForce && meta->focusMoving == 0 && exposureSettled && scored) x.core.StillFrame(x.core.oneShotScore, at);
  else x.core.MovingFrame();
  bool move = false, idleBefore = false, searchStarted = false;
  u16 target = x.commanded;
  // A phase-detection jump beyond the threshold ends a track while phase
  // detection does not rest (a state other than 1).
  if (CPDAFResult const* r = x.pdafResult) {
    if (x.cafEnabled && x.pdafEnabled && !x.suspended && x.core.peakTracking != 0 && r->status != 1 &&
        fabsf(float(r->position) - r->lensTarget) > float(x.ptAbortThreshold)) {
      x.core.PeakTrackingStop();
      x.flashDone = 0;
      x.abortSeen = 1;
    }
  }
  // A move posted but not yet in force: the frame saw the lens elsewhere or
  // on its way, and its score belongs to no position.
  x.ledHeld = 0;
  if (x.awaiting && (at != x.commanded || meta->focusMoving != 0)) {
    FocusGeometry(ch, s, size, meta, afSection);
    CoreDebugWrite(ch, host, hostSize);
    PostResult(ch, false, target, false, false, meta, host, hostSize, afSection);
  } else {
    x.awaiting = 0;
    if (x.manualMoving) {  // the manual move is in force: it has ended
      x.manualMoving = 0;
      x.afDone = 1;
    }
    // A slave its master leads starts no search on its own triggers.
    if (SlaveUnderMasterControl(role)) x.focusTrigger = 0;
    if (SlaveStepRuns(role)) {
      // The slave step: after the master's notification one frame as
      // usual, then the search its master leads; of the slave's searches
      // only that one steps (a manual move waits until the slave is no
      // longer led).
      if (!x.suspended) {
        if (x.flashSearchPending) {
          x.flashSearchPending = x.focusTrigger = 0;
          x.core.PeakTrackingStop();
          OneShotBegin(ch, at, true);
          rescoreFaceAssisted();
        }
        bool const slaveWindowStart = SlaveStep(ch, at, meta);
        bool const slaveSearch = slaveOneShotStarted && ch == Partner(masterChannel);
        bool const steps = scored && !slaveWindowStart &&
                           ((slaveSearch && x.core.oneShot != CAFAFE::kIdle) || x.core.oneShot == CAFAFE::kDone);
        if (steps) secondaryWindowRestart();
        u32 const before = x.core.scanCount;
        if (steps) {
          move = x.core.Step(x.core.oneShotScore, at, &target);
          if (x.core.oneShot != CAFAFE::kIdle) x.afDone = 0;
        }
        if (x.windowHistory != nullptr && x.core.scanCount > before && before < kHistorySamples)
          memcpy(x.windowHistory + before * 16, perWindow, sizeof perWindow);
        x.ledHeld = !(slaveSearch && x.core.oneShot != CAFAFE::kIdle);
      }
    } else if (x.manualPending) {
      x.manualPending = 0;
      move = true;
      target = x.manualPosition;
      x.core.bestScanPos = x.manualPosition;  // where the manual move sends the lens
      x.manualMoving = 1;
      x.afDone = 0;
    } else if (!x.suspended) {
      idleBefore = x.core.oneShot == CAFAFE::kIdle && x.core.peakTracking == 0;
      // Phase detection drives the lens (status 2 or 3) with continuous
      // focus on: a one-shot search running gives way, no contrast search
      // starts, and while none runs the result moves the lens.
      u32 const pd = x.pdafResult != nullptr ? x.pdafResult->status : 0;
      bool const pdafDrives = x.cafEnabled && x.pdafEnabled && !x.suspendedForBracket && (pd == 2 || pd == 3);

      if (pdafDrives && x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone) x.core.Abort();
      if (x.flashSearchPending) {  // the search under the flash, from where the lens is
        x.flashSearchPending = x.focusTrigger = 0;
        x.core.PeakTrackingStop();
        OneShotBegin(ch, at, true);
        rescoreFaceAssisted();
      }
      // Phase detection at rest (or off) asking for a contrast search
      // while it sees no defocus starts one when none runs.
      CPDAFResult const* const r = x.pdafResult;
      bool const running =
          (x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone) || x.core.peakTracking != 0;
      bool const asked = x.cafEnabled && r != nullptr && r->requestContrastSearch != 0 && r->defocusDetected == 0 &&
                         (!x.pdafEnabled || pd == 1) && !running && !SlaveUnderMasterControl(role);
      // A focus hint: a search from where the lens is, once no hold or
      // flash sequence holds starts back.
      if ((x.focusTrigger || asked) && !pdafDrives && !startsHeld && !x.panning) {
        x.focusTrigger = 0;
        if (focusNowHintFW) {
          x.hintSearchStartTime = IspTimeCodeGet();
          x.hintSearchDefocus = r != nullptr ? r->defocusDetected : 0;
        }
        StartSearch(ch, at);
      }
      if ((!x.pdafEnabled || pd == 1) && !hintRuns && scored)
        ContinuousStep(ch, score, at, exposureSettled, startsHeld || x.panning || SlaveUnderMasterControl(role));
      if (scored && x.core.oneShot != CAFAFE::kIdle) secondaryWindowRestart();
      u32 const before = x.core.scanCount;
      searchStarted = idleBefore && ((x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone) || x.core.peakTracking != 0);
      if (!scored) {
        move = false;
      } else if (x.core.oneShot != CAFAFE::kIdle) {
        move = x.core.Step(x.core.oneShotScore, at, &target);
        if (x.core.oneShot != CAFAFE::kIdle) x.afDone = 0;
      } else if (x.core.peakTracking != 0) {
        move = x.core.PeakTrackingStep(score, at, &target);
        x.afDone = x.core.peakTracking == CAFAFE::kPtIdle ? 1 : 0;
        if (x.core.peakTracking == CAFAFE::kPtIdle && MasterNotifies(role)) MasterSearchEnded(ch);
      } else if (x.cafEnabled && x.pdafEnabled) {
        move = x.core.ProcessPDAF(x.pdafResult, score, &target);
        // A phase-detection move completed (its edge, or after a flash the
        // step reporting done): the master synchronises its slaves.
        if (x.pdafEdge || (masterRetrigger && x.core.PDAFSearchDone())) {
          x.pdafEdge = 0;
          x.afDone = 1;
          if (FocusMaster(ch)) MasterPdafSynchronise(ch);
        } else {
          x.afDone = 0;
        }
      }
      // A sample the search took: its per-window scores, while kept.
      if (x.windowHistory != nullptr && x.core.scanCount > before && before < kHistorySamples)
        memcpy(x.windowHistory + before * 16, perWindow, sizeof perWindow);
    }
    FocusNowStep(ch, searchStarted);
    if (move && target == at) move = false;  // already there: the next frame scores it
    if (move) {
      x.commanded = target;
      x.awaiting = 1;
      x.lensMoveId++;
    } else if (x.core.oneShot == CAFAFE::kEnded && at == x.core.lensPosition && scored) {
      // Taken at its final position already: done with this frame.
      x.core.Step(x.core.oneShotScore, at, &target);
    }
    if (x.core.oneShot == CAFAFE::kDone) {
      // The master's search has ended: the other channels without phase
      // detection forget the slave window; under behaviour 0 the partner's
      // search follows; a slave's own ends here.
      x.afDone = 1;
      bool const drives = MasterNotifies(role) && multiCamBehavior == 0 && !slaveOneShotStarted;
      if (MasterNotifies(role)) MasterSearchEnded(ch);
      if (!drives && (x.slaveListSet || (slaveOneShotStarted && ch == Partner(masterChannel)))) SlaveSearchEnded(ch);
    }
    // Focus held by the host: a flash with no search running is over.
    bool const oneShotRuns = x.core.oneShot != CAFAFE::kIdle && x.core.oneShot != CAFAFE::kDone;
    if (x.suspended && x.bInFlash && !x.flashSearchPending && !oneShotRuns) x.bInFlash = 0;
    x.flashAfComplete = FlashCompletion(ch) ? 1 : 0;
    FocusGeometry(ch, s, size, meta, afSection);
    CoreDebugWrite(ch, host, hostSize);
    PostResult(ch, move, target, true, searchStarted, meta, host, hostSize, afSection);
  }
  if (host != nullptr) {
    // The scan history for the host, after the result.
    x.core.AttachWindowHistory(x.windowHistory, kHistorySamples);
    x.core.GetScanHistoryMetaData(afSection);
    // The host learns a focus-now request is done when its id shows here.
    if (u8* done = CHostMetaDirectory::SectionGet(host, u32(hostSize), kHostAFSection, kHostAFFocusNowDoneId + 4)) {
      Wr<u32>(done, kHostAFFocusNowDoneId, x.focusNowDoneId);
      Wr<u8>(done, kHostAFCafEnabled, x.cafEnabled);
      Wr<u8>(done, kHostAFCafEnabled + 1, x.pdafEnabled);
      if (CPDAFResult const* r = x.pdafResult) {
        if (r->status < CPDAFResult::kStatusLimit) Wr<u32>(done, kHostAFPdafState, r->status);
        // Rounded half away from zero; a NaN target gives 0.
        double const q = (double(r->lensTarget) - r->position) * 4;
        double const c = q > 32767 ? 32767 : q < -32768 ? -32768 : q == q ? q : 0;
        Wr<s16>(done, kHostAFPdafOffset, s16(c < 0 ? c - 0.5 : c + 0.5));
        Wr<u16>(done, kHostAFPdafConfidence, r->confidenceWord);
      }
    }
  }
  if (bracketPending) BracketStep(SystemTimeUsGet());
}

int CAFNorrow::PostResult(unsigned long ch, bool move, u16 target, bool stepped, bool searchStarted,
                          sMetaData const* meta, u8* host, u64 hostSize, u8* afSection) {
  sChannel& x = state[ch];
  CAFAFE& core = x.core;
  // The core's writer of the operation that runs: a manual move, the
  // one-shot (also the frame that reports it done), a track, phase
  // detection driving the lens, else the track's (idle) report. It writes
  // the host's focus section whether or not a record can be posted.
  core.manual = x.manualMoving ? 2 : x.manualPending ? 1 : 0;
  core.manualPosition = x.manualPosition;
  core.continuousFocus = x.cafEnabled;
  sAFMetaData result;
  memset(&result, 0, sizeof result);
  sAFMetaData* const r = &result;
  CPDAFResult const* const pd = x.pdafResult;
  bool const pdafDrives = x.cafEnabled && x.pdafEnabled && pd != nullptr;
  if (core.manual != 0) {
    core.GetManualPositionMetaData(r, afSection);
  } else if (core.oneShot != CAFAFE::kIdle) {
    core.GetMetaData(r, afSection, core.activeFlags.adaptiveScan, core.activeFlags.jitterStart);
  } else if (core.peakTracking == 0 && pdafDrives) {
    core.GetPDAFMetaData(r, afSection);
  } else {
    core.GetPeakTrackingMetaData(r, afSection);
  }
  // Image capture reads the one-shot state as the move's type, and type 4
  // makes it wait a frame more for the move; the filter waits for capture's
  // echo of each move before it steps, so the scan's first move is reported
  // in the scan's own state.
  if (r->Get<u32>(kAFMoveType) == CAFAFE::kRequested && core.oneShot != CAFAFE::kRequested)
    r->Set<u32>(kAFMoveType, core.oneShot);
  // The lens command: only from a focus step, to where the step sent it.
  r->Set<u16>(kAFLensMoveRequest, move ? 3 : 0);
  if (move) {
    r->Set<u16>(kAFTarget, target);
    core.reportedLensPosition = target;
  }
  r->Set<u16>(kAFTag, x.lensMoveId);
  r->Set<u8>(kAFFlashAfComplete, x.flashAfComplete);
  r->Set<u8>(kAFInFlash, x.bInFlash);
  r->Set<u8>(kAFSuspendedForBracket, x.suspendedForBracket);
  r->Set<u8>(kAFPanning, x.panning);
  x.flashAfComplete = 0;
  bool const running = (core.oneShot != CAFAFE::kIdle && core.oneShot != CAFAFE::kDone) || core.peakTracking != 0 ||
                       core.manual != 0;
  r->Set<u16>(AF_RESULT_AT(searchIdle), stepped || !running ? 1 : 0);
  r->Set<u8>(AF_RESULT_AT(cafEnabled), x.cafEnabled);
  r->Set<u8>(AF_RESULT_AT(pdafEnabled), x.pdafEnabled);
  for (u32 k = 0; k < 4; ++k) r->Set<u32>(AF_RESULT_AT(focusRect) + 4 * k, x.focusRect[k]);
  bool const engineDebug =
      host != nullptr && CHostMetaDirectory::SectionGet(host, u32(hostSize), kHostPdafEngineSection, 0) != nullptr;
  r->Set<u8>(AF_RESULT_AT(pdafEngineDebugPresent), engineDebug ? 1 : 0);
  // Any started channel of the first four searching, or a master driving
  // its slave.
  u8 any = masterDrivesSlave;
  for (unsigned long c = 0; c < kChannels && c < 4; ++c) {
    CAFAFE const& k = state[c].core;
    if (ChannelActive(c) && ((k.oneShot != CAFAFE::kIdle && k.oneShot != CAFAFE::kDone) || k.peakTracking != 0))
      any = 1;
  }
  r->Set<u8>(AF_RESULT_AT(anyChannelSearching), any);
  bool const searching = (core.oneShot != CAFAFE::kIdle && core.oneShot != CAFAFE::kDone) || core.peakTracking != 0;
  r->Set<u16>(AF_RESULT_AT(reportSearching), searching && multiCamLensReport != 0 ? 1 : 0);
  // The filter's flags: option A only with the adaptive steps.
  r->Set<u8>(AF_RESULT_AT(newCBAFStats), newCBAFStats);
  r->Set<u8>(AF_RESULT_AT(cbafSearchOptionA), searchOptions[1] != 0 ? searchOptions[0] : 0);
  r->Set<u8>(AF_RESULT_AT(adaptiveStep), searchOptions[1]);
  r->Set<u8>(AF_RESULT_AT(cbafSearchOptionC), searchOptions[2]);
  r->Set<u8>(AF_RESULT_AT(focusHintV2), searchOptions[3]);
  r->Set<u8>(AF_RESULT_AT(useAFTiles), searchOptions[4]);
  r->Set<u8>(AF_RESULT_AT(cubrixEnable), cubrixEnable);
  r->Set<u8>(AF_RESULT_AT(searchStarted), searchStarted ? 1 : 0);
  r->Set<u32>(AF_RESULT_AT(focusNowKind), Rd<u32>(x.focusNow, kFocusNowKindAt));
  // The focus region's kind: the one-shot's when known, else phase
  // detection's region type.
  s32 roiType = -1;
  if (core.singleAFRoiType != u32(-1)) {
    roiType = s32(core.singleAFRoiType);
  } else if (pd != nullptr) {
    u8 const t = pd->regionType;
    roiType = t == 15 ? 0 : t == 31 ? 1 : t == 32 ? 2 : t >= 33 && t <= 35 ? 3 : -1;
  }
  r->Set<s32>(AF_RESULT_AT(roiType), roiType);
  // The focus region in thousandths of the processing window: phase
  // detection's first rectangle while it moves or has moved the lens, else
  // the channel's first focus region.
  u16 roi[4] = {};
  if (pd != nullptr && pd->status >= 2 && pd->status <= 4) {
    for (u32 k = 0; k < 4; ++k) roi[k] = u16(pd->rect[0][k] <= 0xFFFF ? pd->rect[0][k] : 0xFFFF);
  } else if (CProcWindowService::instance != nullptr) {
    sProcWindowSize const* p = CProcWindowService::instance->ProcWindowOutputSizeGet(u8(ch), 0, meta->frameNumber);
    sBTRect const& f = x.roi.focusRoi[0];
    if (p != nullptr && p->width != 0 && p->height != 0 && f.x != 0xFFFFFFFFu && f.y != 0xFFFFFFFFu) {
      double const v[4] = {double(f.x) * 1000 / p->width + 0.5, double(f.y) * 1000 / p->height + 0.5,
                           double(f.width) * 1000 / p->width + 0.5, double(f.height) * 1000 / p->height + 0.5};
      for (u32 k = 0; k < 4; ++k) roi[k] = v[k] < 65535 ? u16(v[k]) : 0xFFFF;
    }
  }
  for (u32 k = 0; k < 4; ++k) r->Set<u16>(AF_RESULT_AT(roiNormalized) + 2 * k, roi[k]);
  r->Set<u8>(kAFBlurMInUse, BlurMInUse(ch) ? 1 : 0);
  r->Set<u8>(kAFLowLight, x.lowLight);
  r->Set<u8>(kAFCbafDebugPresent, x.cbafDebugWritten);
  r->Set<u8>(kAFBlurDebugPresent, x.blurDebugWritten);
  // The frame's windows: in the blur-metric engine's window, the layout
  // flags, and the highest top edge of the grid's windows.
  u32 top = 1000;
  for (u32 i = 0; i < 16; ++i) {
    for (u32 k = 0; k < 4; ++k) r->Set<u16>(kAFBlurWindowX + 32 * k + 2 * i, x.blurWindows[i][k]);
    u16 const* g = x.grid.grid[i];
    if ((g[2] != 0 || g[3] != 0) && g[1] < top) top = g[1];
  }
  r->Set<u16>(kAFGridOf15, x.grid.gridOf15);
  r->Set<u16>(kAFGridOf15 + 2, x.grid.secondaryInGrid);
  r->Set<u16>(kAFGridOf15 + 4, x.grid.nestedLayout);
  r->Set<u32>(kAFWindowsTop, top);
  CPipe* pipe = OutputPipe(OutputIndexCompose(ch, 0, 0));
  CBufferPool* pool = Pool(PoolIndexCompose(ch, 0, 0));
  if (pipe == nullptr || pool == nullptr) return -1;
  CBuffer* b = pool->Get(0);
  if (b == nullptr) {
    LUMO_ERR("%s: ch %lu, no result record free; focus step dropped", name, ch);
    return -1;
  }
  if (b->address[0] == nullptr || b->size[0] < kAFMetaDataSize) {
    LUMO_ERR("%s: ch %lu, result buffer of %u bytes is too short", name, ch, (unsigned)b->size[0]);
    b->Release();
    return -1;
  }
  memcpy(b->address[0], r, sizeof *r);
  b->PayloadSet(kAFMetaDataSize);
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, outputSequence++, LUMO_MSG_BUFFREF_BASE);
  m.count = 1;
  m.buffers[0] = b;
  memcpy(&outputMessage, &m, sizeof outputMessage);
  int rc = pipe->Post(reinterpret_cast<lumoMsg*>(&outputMessage), 0);
  b->Release();
  return rc;
}

int CAFNorrow::PropertyAccess(unsigned long ch, bool write, u32 property, u32 value, u8* a) {
  sChannel& x = state[ch];
  // Filter-wide switches: the focus-hint machinery (0x741), the
  // second-generation statistics (0x739), the range restriction (0x742),
  // the five search options (0x743 to 0x747), the blur metric (0x748), the
  // focus hint's alternative focus-now tuning (0x749), the large-window
  // low-light check (0x74A), the filter-bank estimator (0x760) and the
  // slave's independence (0x738).
  u8* flag = property == 0x741   ? &focusNowHintFW
             : property == 0x739 ? &newCBAFStats
             : property == 0x742 ? &focusRangeRestrictionMode
             : property >= 0x743 && property <= 0x747 ? &searchOptions[property - 0x743]
             : property == 0x748 ? &blurMStats
             : property == 0x749 ? &property749
             : property == 0x74A ? &lowLightWindowCheck
             : property == 0x760 ? &cubrixEnable
             : property == 0x738 ? &slaveIndependent
             : property == 0x72B ? &multiCamFocus
             // Per channel: the one-shot's hold and restore of continuous
             // focus, the stored 0x727, the pre-flash hint.
             : property == 0x718 ? &x.oneShotHoldsCaf
             : property == 0x719 ? &x.oneShotRestoresCaf
             : property == 0x727 ? &x.property727
             : property == 0x740 ? &x.preFlashHint
                                 : nullptr;
  if (flag != nullptr) {
    if (!write) {
      Wr<u32>(a, 4, *flag);
      return 0;
    }
    *flag = property == 0x742 ? u8(value > 255 ? 255 : value) : value != 0;
    if (property == 0x742)
      for (unsigned long c = 0; c < kChannels; ++c) state[c].core.rangeRestriction = *flag;
    if (property == 0x760) CLogger::Print("CAFNorrow::CmdPropertyWrite cubrixEnable=[%d]\n", cubrixEnable);
    return 0;
  }
  switch (property) {
    case 0x701:  // continuous focus: 0 off, 1 to 3 on with variants 0 to 2
      if (!write) {
        Wr<u32>(a, 4, x.cafEnabled);
        return 0;
      }
      if (value <= 3) {
        x.cafEnabled = x.cafRequested = value != 0;
        x.cafVariant = value == 0 ? 0 : u8(value - 1);
        x.cafReference = 0;
        x.cafAway = 0;
        x.cafWarmUp = kCafWarmUpFrames;
        x.cafWarmSum = 0;
      }
      // Any value, even one that keeps the switch, restarts peak tracking
      // at speed 3.
      x.peakTrackingSpeed = 3;
      x.peakTrackingRequest = 1;
      if (!x.cafEnabled) x.core.PDAFReset();
      return 0;
    case 0x702:  // the peak-tracking speed
      if (write) x.peakTrackingSpeed = value;
      else Wr<u32>(a, 4, x.peakTrackingSpeed);
      return 0;
    case 0x703:  // phase detection asked for; read: in use
      if (write) x.pdafRequested = value != 0;
      else Wr<u32>(a, 4, x.pdafEnabled);
      return 0;
    case 0x711:  // a bracket request without a waiting caller
      if (!write) {
        Wr<u32>(a, 4, bracketPending);
        return 0;
      }
      bracketRequestTime = SystemTimeUsGet();
      if (!bracketPending) bracketChannel = ch;
      bracketPending = 1;
      BracketResume();
      for (sChannel& y : state) y.bracketSettledSince = 0;
      return 0;
    case 0x712:  // clears it and the suspension; a waiting caller is answered with failure
      if (!write) {
        Wr<u32>(a, 4, bracketSuspended);
        return 0;
      }
      BracketRelease(false);
      BracketResume();
      return 0;
    case 0x714:
      Info();
      return 0;
    case 0x729:  // the slave's focus position (mm, 8 fraction bits)
    case 0x72A:  // and its object distance (cm)
      if (write) return 0;
      {
        i32 const v = property == 0x729 ? x.slaveFocusPosition : x.slaveObjectDistance;
        CLogger::Print(property == 0x729 ? "slaveFocusPosition %f mm (0x%08x)\n\n" : "slaveObjectDistance %f cm (0x%08x)\n\n",
                       double(v) / 256.0, (unsigned)v);
        Wr<u32>(a, 4, u32(v));
      }
      return 0;
    case 0x732:  // multi-camera behaviour
      if (!write) {
        Wr<u32>(a, 4, multiCamBehavior);
        return 0;
      }
      if (value > 1) {
        LUMO_ERR("%s: ch %lu, multi-camera behaviour %u refused (0 or 1)", name, ch, value);
        return -1;
      }
      multiCamBehavior = value;
      slaveIndependent = value == 0;
      return 0;
    case 0x736:  // hold search starts from the next frame; not readable
      if (write) holdSearchRequest = value != 0;
      return 0;
    case 6:  // master/slave position-sensing focus; not readable
      if (write) masterSlaveApsFocus = value != 0;
      return 0;
    case 7:  // master/slave contrast focus; not readable
      if (write) masterSlaveContrastFocus = value != 0;
      return 0;
    case 0x737:  // read: whether any channel's one-shot search is running
      if (write) return 0;
      {
        u32 running = 0;
        for (unsigned long c = 0; c < kChannels; ++c) running |= !state[c].core.CanSetOneShotSearchPositions();
        Wr<u32>(a, 4, running);
      }
      return 0;
    case 0x70D:  // the phase-detection step limit (kept for the host: the phase-detection step reads none)
    case 0x70E:  // the peak-tracking abort threshold
      {
        s16& v = property == 0x70D ? x.pdafStepLimit : x.ptAbortThreshold;
        if (write) v = s16(value);
        else Wr<u32>(a, 4, u32(s32(v)));
      }
      return 0;
    case 0x733:  // the multi-camera lens report
      if (write) multiCamLensReport = value;
      else Wr<u32>(a, 4, multiCamLensReport);
      return 0;
    case 0x734:  // recording the focus regions for the overlay, each frame
      if (write) recordFocusRoi = value != 0;
      else Wr<u32>(a, 4, recordFocusRoi);
      return 0;
    default:
      // Unknown ids are ignored; a read leaves the value as it was.
      return 0;
  }
}

int CAFNorrow::Info() const {
  int n = CAFBase::Info();
  n += CLogger::Print("cafChannelTot = %zu\n", (size_t)kChannels);
  for (unsigned long c = 0; c < kChannels; ++c) {
    sChannel const& x = state[c];
    n += CLogger::Print("cafChannel = %d\n", (int)c);
    n += CLogger::Print("  driver  = %p [%s]\n", (void const*)&x.core, "CAFAFE");
    n += CLogger::Print("  CAF enabled = %d\n", (int)x.cafEnabled);
    n += CLogger::Print("  PDAF enabled = %d\n", (int)x.pdafEnabled);
    n += CLogger::Print("  bInFlash = %d\n", (int)x.bInFlash);
  }
  n += CLogger::Print("oversized batches dropped = %lu\n", (unsigned long)oversizedBatches);
  return n;
}

int CAFNorrow::CmdHandle(unsigned long id, unsigned long size, u8* p) {
  u64 ch64;
  memcpy(&ch64, p, sizeof ch64);
  unsigned long const ch = (unsigned long)(ch64 & 0x7FFFFFFFu);
  if (ch >= kChannels) {
    LUMO_ERR("%s: command %lu for channel %lu refused", name, id, ch);
    return -1;
  }
  sChannel& x = state[ch];
  u8* a = p + kArgs;
  // The command's size counts the channel and flag words and the
  // arguments; replies go back into the argument bytes, which hold every
  // reply written here.
  unsigned long const argBytes = size > kArgs ? size - kArgs : 0;
  switch (id) {
    case kCmdReset:
      // A focus-and-suspend caller still waiting is answered, with failure.
      if (bracketPending && bracketChannel == ch) BracketRelease(false);
      BracketResume();
      ChannelReset(ch);
      // The filter-wide switches go back to their start values too.
      focusNowHintFW = newCBAFStats = blurMStats = cubrixEnable = focusRangeRestrictionMode = preFlashPartner = property749 = 0;
      multiCamFocus = 0;
      masterSlaveApsFocus = masterSlaveContrastFocus = 1;
      memset(searchOptions, 0, sizeof searchOptions);
      multiCamBehavior = multiCamLensReport = 1;
      recordFocusRoi = 0;
      slaveIndependent = 0;
      masterDrivesSlave = slaveOneShotStarted = masterRetrigger = 0;
      holdSearchRequest = holdSearch = masterHintCaptureFlags = 0;
      bracketSettleTime = 500000;
      for (unsigned long c = 0; c < kChannels; ++c) state[c].core.rangeRestriction = 0;
      return 0;
    case kCmdSuspend:
    case kCmdResume: {
      // Suspend holds the lens where it is: no step while suspended.
      x.suspended = id == kCmdSuspend ? 1 : 0;
      return 0;
    }
    case kCmdPropWrite:
    case kCmdPropRead:
      if (argBytes < 8) return -1;
      return PropertyAccess(ch, id == kCmdPropWrite, Rd<u32>(a, 0), Rd<u32>(a, 4), a);
    case kCmdWeightSet: {
      if (argBytes < 16) return -1;
      u32 sum = 0;
      for (u32 i = 0; i < 16; ++i) sum += a[i];
      if (sum == 0) {
        LUMO_ERR("%s: ch %lu, window weights all 0 refused", name, ch);
        return -1;
      }
      memcpy(x.windowWeight, a, 16);
      return 0;
    }
    case kCmdWeightGet:
      memcpy(a, x.windowWeight, 16);
      return 0;
    case kCmdSearchPosSet: {
      if (argBytes < sizeof(sAFSearchPos)) return -1;
      sAFSearchPos r;
      memcpy(&r, a, sizeof r);
      if (!x.core.CanSetOneShotSearchPositions()) {
        CLogger::Print("CAFNorrow::CmdSearchPositionSet: Setting pos array while scanning! ch=%zu\n", (size_t)ch);
        return -1;
      }
      // The count is checked before anything is copied: a bad one leaves
      // the positions and the count in force.
      if (r.positions == nullptr || r.count == 0 || r.count > CAFAFE::kMaxPositions) {
        LUMO_ERR("%s: ch %lu, %u search positions refused (1 to %u)", name, ch, (unsigned)r.count,
                 (unsigned)CAFAFE::kMaxPositions);
        return -1;
      }
      return x.core.SetSearchPosition(r.positions, r.count) ? 0 : -1;
    }
    case kCmdSearchPosGet: {
      if (argBytes < sizeof(sAFSearchPos)) return -1;
      sAFSearchPos r;
      memcpy(&r, a, sizeof r);
      x.core.GetSearchPosition(r.positions, r.positions != nullptr ? r.count : 0, &r.count);
      memcpy(a, &r, sizeof r);
      return 0;
    }
    case kCmdEarlyOutSet: {
      if (argBytes < 4) return -1;
      if (!x.core.SetEarlyOutParam(a)) {
        LUMO_ERR("%s: ch %lu, early-out count %u ratio %u/64 refused", name, ch, (unsigned)a[2], (unsigned)a[3]);
        return -1;
      }
      return 0;
    }
    case kCmdEarlyOutGet: x.core.GetEarlyOutParam(a); return 0;
    case kCmdOneShot:
      // Without phase detection the search starts at once and continuous
      // focus stops. With it, property 0x718 makes the search start with
      // the next frame, as a focus hint's does, and continuous focus stays
      // on only under property 0x719.
      x.core.PeakTrackingStop();
      if (!x.pdafRequested) {
        x.peakTrackingRequest = 0;
        OneShotBegin(ch, x.seen, false);
        x.cafEnabled = 0;
      } else {
        if (x.oneShotHoldsCaf) x.focusTrigger = 1;
        else OneShotBegin(ch, x.seen, false);
        if (!x.oneShotRestoresCaf) x.cafEnabled = 0;
      }
      return 0;
    case kCmdManual: {
      if (argBytes < 8) return -1;
      u32 const position = Rd<u32>(a, 4);
      if (position > 255) {
        LUMO_ERR("%s: ch %lu, manual position %u above 255 refused", name, ch, position);
        return -1;
      }
      x.core.Abort();
      x.manualPending = 1;
      x.manualPosition = u16(position);
      return 0;
    }
    default: return id <= 44 ? MoreCommands(ch, id, a, argBytes) : -1;
  }
}

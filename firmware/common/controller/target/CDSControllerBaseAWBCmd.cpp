// Channel commands of the base layer that drive white balance: start and
// stop, the manual temperature, gains and calibration, bracketing, the
// second gains, suspend and resume, and the tuning tables of the channel's
// white-balance filter. Setters run at once on the filter's task. Tables
// of a host-given count are checked against the command's length before
// the filter is handed a pointer into the buffer.
#include <string.h>

#include "bases/CSensorTuningParam.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "drivers/Algorithm/3A/CAWBAFE/CDualLEDsWhitePointProjector.h"
#include "drivers/Algorithm/3A/CAWBAFEVodo/CAWBAFEVodo.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/CLogger.h"

namespace {

// Equals -1 converted to u32, so a refusal made here and a callee's -1 passed through Result reach
// the host as the same status, 0xFFFFFFFF.
constexpr u32 kFailed = 0xFFFFFFFFu;
using B = CDSControllerBase;

// One command in flight. AWBCommand builds it on the stack and hands it to a single handler, which
// reads its arguments from the command buffer and writes any reply back into the same bytes.
// Offsets count from the start of the command, header included, and the handlers' arguments begin
// at byte 12.
struct sAWBCmd {
  CDSControllerBase* c;
  sDSCChannelInfo* r;
  // Null when the channel has no such filter. AWBCommand turns the command away in that case
  // unless the handler's entry says it does not need one, so handlers marked true use it without a
  // test.
  CAWBNorrow* awb;
  uCIspCmd* cmd;
  // Bytes in the whole command, header included, so it compares directly with offsets into b.
  u32 length;
  u32* extraStatus;
  u32 chWord;  // the channel word, for the message lines
  // The same memory as cmd, seen as bytes. Replies written here overwrite the arguments that were
  // at those offsets.
  u8* b;

  // The channel number comes from the record, while the message lines print chWord from the
  // command header. Calls into the filter use this one.
  unsigned long Ch() const { return (unsigned long)r->channel; }
  // The readers and writers check no bounds. Each offset used must lie under the minimum length of
  // the command's dispatch entry, or under a range that Holds has accepted.
  u8 U8(u32 at) const { return b[at]; }
  u16 U16(u32 at) const { return CIspCmdRead16(b, at); }
  u32 U32(u32 at) const { return CIspCmdRead32(b, at); }
  void Put8(u32 at, u8 v) { b[at] = v; }
  void Put32(u32 at, u32 v) { CIspCmdWrite32(b, at, v); }
  // The callee's int result as the host reads it.
  static u32 Result(int rc) { return (u32)rc; }
  // A table of `count` entries of `size` bytes from `at`: true when the
  // command holds it all, else logged.
  bool Holds(u32 at, u64 count, u32 size) const {
    // The sum is done in 64 bits so that a large host count cannot wrap round and pass. With 3
    // entries of 4 bytes from 16 it needs 28 bytes; a count of 0xFFFFFFFF needs over 17 billion
    // and is refused. A count of 0 passes once the command reaches `at`.
    if ((u64)at + count * size <= length) return true;
    LUMO_ERROR(c->DbgLevelGet(), "[%s] CH = 0x%x CMD = %#04x: %llu entries of %u bytes do not fit in %u bytes\n",
               c->Name(), chWord, (unsigned)cmd->hdrCh.cmdID, (unsigned long long)count, size, length);
    return false;
  }
  template <typename T>
  T const* At(u32 at) const {
    // Points into the command buffer and copies nothing, so the entry type's layout must match the
    // bytes the host sent.
    return reinterpret_cast<T const*>(b + at);
  }
};

// The shared shape of the handlers: the return value is the command's status, and data goes back
// through the buffer in x.
typedef u32 (*tAWBHandler)(sAWBCmd& x);

// Start and Stop go through the controller's AWBEnable and leave x.awb alone, which is why their
// entries work without a filter. They report 0 whatever happens inside.
u32 Start(sAWBCmd& x) {
  x.c->AWBEnable(x.Ch(), true);
  return 0;
}
u32 Stop(sAWBCmd& x) {
  x.c->AWBEnable(x.Ch(), false);
  return 0;
}
u32 CCTGet(sAWBCmd& x) {
  u32 cct = 0;
  int rc = x.awb->CurrentCCTGet(x.Ch(), &cct);
  // The reply is written only on success; after a failure the host finds its own bytes still at
  // 12. The other getters that test rc == 0 follow the same rule.
  if (rc == 0) x.Put32(12, cct);
  return sAWBCmd::Result(rc);
}
u32 CCTManual(sAWBCmd& x) {
  // The words fill the structure in the order its members are declared, so reordering those
  // members would change the meaning of the command. The other brace-filled settings below depend
  // on this too.
  sCAWBManualCCT m = {x.U32(12), x.U32(16)};
  u32 result = sAWBCmd::Result(x.awb->ManualCCTSet(x.Ch(), &m, true));
  x.c->Print("[%s] CH = 0x%x   AWB CCT Manual %u, tag %u %s\n", x.c->Name(), x.chWord, m.cct, m.tag,
             B::FailSuffix(result));
  return result;
}
// A count beyond the record's eight values is refused.
u32 BracketingParamsSet(sAWBCmd& x) {
  // The frame count is at 12 and one u32 per frame follows from 16. The dispatch entry guarantees
  // only the first 16 bytes, so the words are checked here.
  u32 const n = x.U32(12);
  if (n == 0) {
    *x.extraStatus = 2;
    // Zero frames counts as success: the filter is not called, and the host can tell the case
    // apart by the extra status.
    return 0;
  }
  // This limit must come before the copy loop, since p.words holds eight values and n is taken
  // from the host.
  if (n > 8) {
    LUMO_ERROR(x.c->DbgLevelGet(), "[%s] CH = 0x%x AWB bracketing of %u frames refused (at most 8)\n", x.c->Name(),
               x.chWord, n);
    return kFailed;
  }
  if (!x.Holds(16, n, 4)) return kFailed;
  // Value-initialised, so the words past n reach the filter as 0. With n = 3, words 0 to 2 come
  // from offsets 16, 20 and 24.
  sAWBBracketingParams p{};
  p.framesLeft = n;
  for (u32 i = 0; i < n; ++i) p.words[i] = x.U32(16 + 4 * i);
  return sAWBCmd::Result(x.awb->BracketingParamsSet(x.Ch(), &p, true));
}
u32 SecondGainManual(sAWBCmd& x) {
  sCAWBManual2ndGain g = {x.U32(12), x.U32(16), x.U32(20), x.U32(24)};
  u32 result = sAWBCmd::Result(x.awb->Manual2ndGainSet(x.Ch(), &g, true));
  x.c->Print("[%s] CH = 0x%x   AWB 2nd Gain Manual %s %s\n", x.c->Name(), x.chWord, g.enable ? "enabled" : "disabled",
             B::FailSuffix(result));
  return result;
}
u32 SecondGainGet(sAWBCmd& x) {
  u32 g[3] = {};
  int rc = x.awb->Current2ndGainGet(x.Ch(), &g[0], &g[1], &g[2]);
  if (rc == 0)
    for (u32 i = 0; i < 3; ++i) x.Put32(12 + 4 * i, g[i]);
  return sAWBCmd::Result(rc);
}
u32 FlashGainSet(sAWBCmd& x) {
  u32 const rg = x.U32(12);
  // Two 16-bit gains share the word at 12 and the third stands alone at 16. A word of 0x01000200
  // gives 0x0200 for the first member and 0x0100 for the second. The last byte read is 17, hence
  // the minimum of 18.
  sBTRGB16 g = {u16(rg), u16(rg >> 16), x.U16(16)};
  return sAWBCmd::Result(x.awb->GainsUnderFlashSet(x.Ch(), &g, true));
}
// Serves both directions: resume is the same processing-control call with on = false. Without a
// processing control it returns -1, which the callers pass on as 0xFFFFFFFF.
int SuspendAWB(sAWBCmd& x, bool on) {
  CAlgoControl* ac = dscfilters::AlgoControlOf(x.c->ImageFlow());
  if (ac == nullptr) {
    LUMO_ERROR(x.c->DbgLevelGet(), "[%s] CH = 0x%x AWB %s: no processing control\n", x.c->Name(), x.chWord,
               on ? "suspend" : "resume");
    return -1;
  }
  return ac->SuspendAWB(x.Ch(), on);
}
// Suspending takes two steps, the filter first and then the processing control. The status sent to
// the host is that of the second step; UpdateResume mirrors this.
u32 UpdateSuspend(sAWBCmd& x) {
  x.awb->UpdateSuspend(x.Ch(), true);
  return sAWBCmd::Result(SuspendAWB(x, true));
}
u32 UpdateResume(sAWBCmd& x) {
  x.awb->UpdateResume(x.Ch(), true);
  return sAWBCmd::Result(SuspendAWB(x, false));
}
u32 ManualWBGainSet(sAWBCmd& x) {
  sCAWBManualWBGain g = {x.U32(12), x.U32(16), x.U32(20), x.U32(24)};
  u32 result = sAWBCmd::Result(x.awb->ManualWBGainSet(x.Ch(), &g, true));
  x.c->Print("[%s] CH = 0x%x   AWB Manual WB Gain [R 0x%x, G 0x%x, B 0x%x] tag %u,  %s\n", x.c->Name(), x.chWord, g.r,
             g.g, g.b, g.tag, B::FailSuffix(result));
  return result;
}
u32 ManualCCTRangeGet(sAWBCmd& x) {
  u32 lo = 0, hi = 0;
  int rc = x.awb->ManualCCTRangeGet(x.Ch(), &lo, &hi);
  if (rc == 0) x.Put32(12, lo), x.Put32(16, hi);
  return sAWBCmd::Result(rc);
}
u32 ManualColorCalGainSet(sAWBCmd& x) {
  sCAWBManualColorCalGain g = {x.U32(12), x.U32(16)};
  u32 result = sAWBCmd::Result(x.awb->ManualColorCalGainSet(x.Ch(), &g, true));
  x.c->Print("[%s] CH = 0x%x   AWB Manual ColorCal Gain [rg 0x%x, bg 0x%x] %s\n", x.c->Name(), x.chWord, g.rg, g.bg,
             B::FailSuffix(result));
  return result;
}

// The byte is cast and passed on without a range test here, so judging an unknown scheme is left
// to the filter.
u32 SchemeSet(sAWBCmd& x) { return sAWBCmd::Result(x.awb->SchemeSet(x.Ch(), eAWBScheme(x.U8(12)))); }
u32 SchemeGet(sAWBCmd& x) {
  eAWBScheme s = eAWBScheme(0);
  int rc = x.awb->SchemeGet(x.Ch(), &s);
  // The range test stands before the write, so byte 12 only ever receives 0 to 4. A larger value
  // ends the command with status 1 and leaves the buffer as it was.
  if (u32(s) > 4) return 1;
  x.Put8(12, u8(s));
  return sAWBCmd::Result(rc);
}
u32 HistogramWeightSet(sAWBCmd& x) {
  // The count is a single byte here, unlike the u32 of the Counted tables, so at most 255 entries
  // can be asked for. They still start at 16; bytes 13 to 15 are not looked at.
  u8 const n = x.U8(12);
  if (!x.Holds(16, n, sizeof(sCIspCmdNorrowChAWBHistogramWeightEntry))) return kFailed;
  return sAWBCmd::Result(x.awb->HistogramWeightSet(x.Ch(), n, x.At<sCIspCmdNorrowChAWBHistogramWeightEntry>(16)));
}
// The tables of a u32 count at +12 and entries from +16.
template <typename T, int (CAWBNorrow::*Set)(unsigned long, u32, T const*)>
u32 Counted(sAWBCmd& x) {
  u32 const n = x.U32(12);
  if (!x.Holds(16, n, sizeof(T))) return kFailed;
  return sAWBCmd::Result((x.awb->*Set)(x.Ch(), n, x.At<T>(16)));
}
u32 CCM2DSet(sAWBCmd& x) {
  // Six 3x3 matrices of 16-bit coefficients lie back to back: 6 * 9 * 2 = 108 bytes from 12, which
  // gives the minimum of 120. Each row of t is one matrix.
  i16 t[6][9];
  memcpy(t, x.b + 12, sizeof t);
  return sAWBCmd::Result(x.awb->CCM2DCoefficientSet(x.Ch(), t[0], t[1], t[2], t[3], t[4], t[5]));
}
u32 PreCCMGainGet(sAWBCmd& x) {
  u32 g[3] = {};
  int rc = x.awb->PreCCMGainGet(x.Ch(), &g[0], &g[1], &g[2]);
  if (rc == 0)
    for (u32 i = 0; i < 3; ++i) x.Put32(12 + 4 * i, g[i]);
  return sAWBCmd::Result(rc);
}
u32 CCMGet(sAWBCmd& x) {
  i32 m[9] = {};
  int rc = x.awb->CCMGet(x.Ch(), m);
  // Nine 32-bit coefficients take 36 bytes, so the reply ends at 48, the entry's minimum length.
  if (rc == 0) memcpy(x.b + 12, m, sizeof m);
  return sAWBCmd::Result(rc);
}
u32 TemporalCoherenceFilterSet(sAWBCmd& x) {
  // Any nonzero word switches it on, whereas SuspendUponAEStableSet passes its byte through
  // unchanged.
  return sAWBCmd::Result(x.awb->TemporalCoherenceFilterSet(x.Ch(), x.U32(12) != 0));
}
u32 SuspendUponAEStableSet(sAWBCmd& x) { return sAWBCmd::Result(x.awb->SuspendUponAEStableSet(x.Ch(), x.U8(12))); }
u32 SuspendUponAEStableGet(sAWBCmd& x) {
  u8 v = 0;
  int rc = x.awb->SuspendUponAEStableGet(x.Ch(), &v);
  if (rc == 0) x.Put8(12, v);
  return sAWBCmd::Result(rc);
}
// Fixed tables copied out of the buffer (the entry's length covers them).
template <typename T, unsigned N, int (CAWBNorrow::*Set)(unsigned long, T const*)>
u32 Table(sAWBCmd& x) {
  T v[N];
  memcpy(v, x.b + 12, sizeof v);
  return sAWBCmd::Result((x.awb->*Set)(x.Ch(), v));
}
u32 CCMLuxClipSet(sAWBCmd& x) {
  // When the channel has tuning parameters they may adjust the value in place. The result is
  // written back before the filter call reads offset 12, so the filter uses the adjusted value and
  // the host can see it. Without tuning, the host's own value is used.
  if (CSensorTuningParam* t = dscfilters::Tuning(x.Ch())) {
    u32 v = x.U32(12);
    t->CCMLuxClipAdjust(&v);
    x.Put32(12, v);
  }
  return sAWBCmd::Result(x.awb->CCMLuxClipSet(x.Ch(), x.U16(12)));
}
u32 CalibrationMatrixGet(sAWBCmd& x) {
  u32 c1 = 0, c2 = 0;
  i32 m1[9] = {}, m2[9] = {};
  int rc = x.awb->CalibrationMatrixGet(x.Ch(), &c1, &c2, m1, m2);
  if (rc == 0) {
    // The reply is packed: two words at 12 and 16, then matrices of 36 bytes at 20 and 56, ending
    // at 92. Moving one part means moving the ones after it and the minimum length.
    x.Put32(12, c1), x.Put32(16, c2);
    memcpy(x.b + 20, m1, sizeof m1);
    memcpy(x.b + 56, m2, sizeof m2);
  }
  return sAWBCmd::Result(rc);
}
// The entry is passed in place. Its size is part of this command's minimum length, so no check is
// needed here; the two slave-camera setters below that take one entry work the same way.
u32 FlashProjectionConfigSet(sAWBCmd& x) {
  return sAWBCmd::Result(
      x.awb->FlashProjectionConfigSet(x.Ch(), x.At<sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry>(12)));
}
u32 RgbColorspaceSet(sAWBCmd& x) {
  u8 const v = x.U8(12);
  // Values other than 1 and 2 fall back to 0 instead of being refused, so a host that sends 7
  // selects 0 and still gets the filter's status.
  return sAWBCmd::Result(x.awb->RgbColorspaceSet(x.Ch(), eAWBColorspace(v == 1 || v == 2 ? v : 0)));
}
u32 RgbColorspaceGet(sAWBCmd& x) {
  eAWBColorspace v = eAWBColorspace(0);
  int rc = x.awb->RgbColorspaceGet(x.Ch(), &v);
  // Only the known values 0 to 2 are reported. For anything else byte 12 keeps what the host sent,
  // and the status is still the filter's.
  if (u32(v) <= 2) x.Put8(12, u8(v));
  return sAWBCmd::Result(rc);
}
u32 SlaveColorMatchingModelSet(sAWBCmd& x) {
  return sAWBCmd::Result(x.awb->SlaveCameraColorMatchingModelSet(
      x.Ch(), x.At<sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry>(12)));
}
u32 SlaveColorConfigSet(sAWBCmd& x) {
  return sAWBCmd::Result(
      x.awb->SlaveCameraColorConfigSet(x.Ch(), x.At<sCIspCmdNorrowChAWBSlaveCameraColorConfigSetEntry>(12)));
}
u32 StableGet(sAWBCmd& x) {
  u8 v = 0;
  u32 result = sAWBCmd::Result(x.awb->StableGet(x.Ch(), &v));
  // Written whatever the status is. Since v starts at 0, a call that stores nothing reports 0.
  x.Put8(12, v);
  x.c->Print("[%s] CH = 0x%x   AWB Stable Get [%u]  %s\n", x.c->Name(), x.chWord, v, B::FailSuffix(result));
  return result;
}
// Entries of the slave-camera list: accepted by the filter, not read.
struct sListEntry {
  u8 bytes[4];
};
u32 SlaveListColorMatchingModelSet(sAWBCmd& x) {
  u32 const n = x.U32(12);
  if (!x.Holds(16, n, sizeof(sListEntry))) return kFailed;
  return sAWBCmd::Result(x.awb->SlaveCameraListColorMatchingModelSet(
      x.Ch(), n, reinterpret_cast<sCIspCmdNorrowChAWBSlaveCameraListColorMatchingModelSetEntry const*>(x.b + 16)));
}
u32 SkinToWhiteLutSet(sAWBCmd& x) {
  // The filter copies its whole table whatever the count says.
  if (!x.Holds(16, kAWBSkinToWhiteRows, sizeof(sCIspCmdNorrowChAWBSkinToWhiteLUTEntry))) return kFailed;
  return sAWBCmd::Result(x.awb->SkinToWhiteLutSet(x.Ch(), x.U32(12), x.At<sCIspCmdNorrowChAWBSkinToWhiteLUTEntry>(16)));
}
u32 TrimScaleProfileSet(sAWBCmd& x) {
  // 32 values of 2 bytes from 12 end at 76, the minimum length in the dispatch table.
  u16 v[32];
  memcpy(v, x.b + 12, sizeof v);
  return sAWBCmd::Result(x.awb->HistogramTrimScaleProfileSet(x.Ch(), v));
}

// The handlers; the bytes each needs are in the dispatch entries below,
// which the base layer checks before it calls.
struct sAWBEntry {
  u16 id;
  bool filter;  // needs the channel's white-balance filter
  tAWBHandler handler;
};

using PP = sCIspCmdNorrowChAWBProjectionPointEntry;

// Maps a command id to its handler. Every id here also needs a row in channelCmdsAWB, which is
// where its minimum length is set.
sAWBEntry const kTable[] = {
    {CISP_CMD_CH_AWB_START, false, Start},
    {CISP_CMD_CH_AWB_STOP, false, Stop},
    {CISP_CMD_CH_AWB_CCT_GET, true, CCTGet},
    {CISP_CMD_CH_AWB_CCT_MANUAL, true, CCTManual},
    {CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, true, BracketingParamsSet},
    {CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, true, SecondGainManual},
    {CISP_CMD_CH_AWB_2ND_GAIN_GET, true, SecondGainGet},
    {CISP_CMD_CH_AWB_FLASH_GAIN_SET, true, FlashGainSet},
    {CISP_CMD_CH_AWB_UPDATE_SUSPEND, true, UpdateSuspend},
    {CISP_CMD_CH_AWB_UPDATE_RESUME, true, UpdateResume},
    {CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, true, ManualWBGainSet},
    {CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, true, ManualCCTRangeGet},
    {CISP_CMD_CH_AWB_MANUAL_COLORCAL_GAIN_SET, true, ManualColorCalGainSet},
    {CISP_CMD_NORROW_CH_AWB_SCHEME_SET, true, SchemeSet},
    {CISP_CMD_NORROW_CH_AWB_SCHEME_GET, true, SchemeGet},
    {CISP_CMD_NORROW_CH_AWB_HISTOGRAM_WEIGHT_SET, true, HistogramWeightSet},
    {CISP_CMD_NORROW_CH_AWB_PROJECTION_POINT_SET, true, Counted<PP, &CAWBNorrow::ProjectionPointSet>},
    {CISP_CMD_NORROW_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, true,
     Counted<sCIspCmdNorrowChAWBHistogramXToCCTLutEntry, &CAWBNorrow::HistogramXToCCTLutSet>},
    {CISP_CMD_NORROW_CH_AWB_2D_CCM_SET, true, CCM2DSet},
    {CISP_CMD_NORROW_CH_AWB_PRE_CCM_GAIN_GET, true, PreCCMGainGet},
    {CISP_CMD_NORROW_CH_AWB_CCM_GET, true, CCMGet},
    {CISP_CMD_NORROW_CH_AWB_TEMPORAL_COHERENCE_FILTER_SET, true, TemporalCoherenceFilterSet},
    {CISP_CMD_NORROW_CH_AWB_SUSPEND_UPON_AE_STABLE_SET, true, SuspendUponAEStableSet},
    {CISP_CMD_NORROW_CH_AWB_SUSPEND_UPON_AE_STABLE_GET, true, SuspendUponAEStableGet},
    {CISP_CMD_NORROW_CH_AWB_POST_TINT_PARAM_SET, true,
     Counted<sCIspCmdNorrowChAWBPostTintParamEntry, &CAWBNorrow::PostTintParamSet>},
    {CISP_CMD_NORROW_CH_AWB_MIX_LIGHTING_X_LOC_SET, true, Table<u16, 3, &CAWBNorrow::MixLightingXLocSet>},
    {CISP_CMD_NORROW_CH_AWB_MIX_LIGHTING_CCM_SET, true, Table<i16, 9, &CAWBNorrow::MixLightingCCMSet>},
    {CISP_CMD_NORROW_CH_AWB_TILE_STATS_Y_THRESHOLD_SET, true, Table<u16, 2, &CAWBNorrow::TileStatsYThresholdSet>},
    {CISP_CMD_NORROW_CH_AWB_RATIO_SPACE_2ND_GAIN_THRESHOLD_SET, true,
     Table<u16, 2, &CAWBNorrow::RatioSpace2ndGainThresholdSet>},
    {CISP_CMD_NORROW_CH_AWB_HISTOGRAM_TRIM_FILTER_V_SET, true, Table<u16, 13, &CAWBNorrow::HistogramTrimFilterVSet>},
    {CISP_CMD_NORROW_CH_AWB_HISTOGRAM_TRIM_FILTER_H_SET, true, Table<u16, 3, &CAWBNorrow::HistogramTrimFilterHSet>},
    {CISP_CMD_NORROW_CH_AWB_HISTOGRAM_TRIM_SCALE_PROFILE_SET, true, TrimScaleProfileSet},
    {CISP_CMD_NORROW_CH_AWB_CCM_LUX_CLIP_SET, true, CCMLuxClipSet},
    {CISP_CMD_NORROW_CH_AWB_SKIN_TO_WHITE_LUT_SET, true, SkinToWhiteLutSet},
    {CISP_CMD_NORROW_CH_AWB_CALIBRATION_MATRIX_GET, true, CalibrationMatrixGet},
    {CISP_CMD_NORROW_CH_AWB_FLASH_PROJECTION_CONFIG_SET, true, FlashProjectionConfigSet},
    {CISP_CMD_NORROW_CH_AWB_RGB_COLORSPACE_SET, true, RgbColorspaceSet},
    {CISP_CMD_NORROW_CH_AWB_RGB_COLORSPACE_GET, true, RgbColorspaceGet},
    {CISP_CMD_NORROW_CH_AWB_SLAVE_CAMERA_COLOR_MATCHING_MODEL_SET, true, SlaveColorMatchingModelSet},
    {CISP_CMD_NORROW_CH_AWB_SLAVE_CAMERA_COLOR_CONFIG_SET, true, SlaveColorConfigSet},
    {CISP_CMD_NORROW_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET, true, Counted<PP, &CAWBNorrow::DaylightProjectionPointSet>},
    {CISP_CMD_NORROW_CH_AWB_SNOWSCENE_PROJECTION_POINT_SET, true,
     Counted<PP, &CAWBNorrow::SnowSceneProjectionPointSet>},
    {CISP_CMD_NORROW_CH_AWB_STABLE_GET, true, StableGet},
    {CISP_CMD_NORROW_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET, true, SlaveListColorMatchingModelSet},
};

// A linear search that returns the first match, so a repeated id would hide the later row. Null
// means the id has no handler.
sAWBEntry const* Find(u32 id) {
  for (sAWBEntry const& e : kTable)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace

// The common entry point for all rows of channelCmdsAWB. It finds the handler by id, gathers the
// context, tests for the filter where one is needed and returns the handler's status. The length
// must already have been compared with the row's minimum, since it is not tested here. An id
// without a handler gives kFailed with no message.
u32 CDSControllerBase::AWBCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  u32 const id = cmd->hdrCh.cmdID;
  sAWBEntry const* e = Find(id);
  if (e == nullptr) return kFailed;
  sAWBCmd x{this, record, record->awb, cmd, length, extraStatus, cmd->hdrCh.channel, reinterpret_cast<u8*>(cmd)};
  if (e->filter && x.awb == nullptr) {
    LUMO_ERROR(DbgLevelGet(), "[%s] CH = 0x%x CMD = %#04x: no white-balance filter\n", name, x.chWord, id);
    return kFailed;
  }
  return e->handler(x);
}

// `need` is the fewest bytes the command may have, header and reply area included. Every row calls
// the same method, which looks the id up again in kTable.
#define AWB_CMD(id, need) \
  { id, need, &CDSControllerBase::AWBCommand }
// Getters count the reply as well: two words from 12 make 20. Commands with a host-given count ask
// only for the 16 bytes that reach the first entry, and their handlers check the rest with Holds.
// A handler that touches a higher offset needs its figure raised here.
const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsAWB[] = {
    AWB_CMD(CISP_CMD_CH_AWB_START, 12),
    AWB_CMD(CISP_CMD_CH_AWB_STOP, 12),
    AWB_CMD(CISP_CMD_CH_AWB_CCT_GET, 16),
    AWB_CMD(CISP_CMD_CH_AWB_CCT_MANUAL, 20),
    AWB_CMD(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 16),
    AWB_CMD(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28),
    AWB_CMD(CISP_CMD_CH_AWB_2ND_GAIN_GET, 24),
    AWB_CMD(CISP_CMD_CH_AWB_FLASH_GAIN_SET, 18),
    AWB_CMD(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12),
    AWB_CMD(CISP_CMD_CH_AWB_UPDATE_RESUME, 12),
    AWB_CMD(CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28),
    AWB_CMD(CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, 20),
    AWB_CMD(CISP_CMD_CH_AWB_MANUAL_COLORCAL_GAIN_SET, 20),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_SCHEME_SET, 13),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_SCHEME_GET, 13),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_HISTOGRAM_WEIGHT_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_PROJECTION_POINT_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_2D_CCM_SET, 120),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_PRE_CCM_GAIN_GET, 24),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_CCM_GET, 48),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_TEMPORAL_COHERENCE_FILTER_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_SUSPEND_UPON_AE_STABLE_SET, 13),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_SUSPEND_UPON_AE_STABLE_GET, 13),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_POST_TINT_PARAM_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_MIX_LIGHTING_X_LOC_SET, 18),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_MIX_LIGHTING_CCM_SET, 30),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_TILE_STATS_Y_THRESHOLD_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_RATIO_SPACE_2ND_GAIN_THRESHOLD_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_HISTOGRAM_TRIM_FILTER_V_SET, 38),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_HISTOGRAM_TRIM_FILTER_H_SET, 18),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_HISTOGRAM_TRIM_SCALE_PROFILE_SET, 76),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_CCM_LUX_CLIP_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_SKIN_TO_WHITE_LUT_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_CALIBRATION_MATRIX_GET, 92),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_FLASH_PROJECTION_CONFIG_SET,
            12 + sizeof(sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry)),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_RGB_COLORSPACE_SET, 13),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_RGB_COLORSPACE_GET, 13),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_SLAVE_CAMERA_COLOR_MATCHING_MODEL_SET,
            12 + sizeof(sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry)),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_SLAVE_CAMERA_COLOR_CONFIG_SET,
            12 + sizeof(sCIspCmdNorrowChAWBSlaveCameraColorConfigSetEntry)),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_SNOWSCENE_PROJECTION_POINT_SET, 16),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_STABLE_GET, 13),
    AWB_CMD(CISP_CMD_NORROW_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET, 16),
};
#undef AWB_CMD
// Computed from the array, so adding a row needs no change here.
const u32 CDSControllerBase::channelCmdsAWBCount = sizeof channelCmdsAWB / sizeof channelCmdsAWB[0];
// Catches a row added to one table and forgotten in the other. It compares only the number of
// rows, so the ids themselves have to be kept in step by hand.
static_assert(sizeof CDSControllerBase::channelCmdsAWB / sizeof CDSControllerBase::channelCmdsAWB[0] ==
                  sizeof kTable / sizeof kTable[0],
              "one dispatch entry per handler");

// The host's exposure bracket set-ups (plain, manual, OIS, dual and
// depth-of-field forms): the command becomes the AE filter's bracketing
// request, which issues the burst from the next statistics frames.
#include <string.h>

#include "common/Unaligned.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"
#include "controller/target/eCIspCmdID.h"
#include "controller/target/sCIspCmdAEBracketing.h"
#include "bases/CStrobeDriver.h"
#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIR.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/FESTAT/CFEStat.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/IC/CICBase.h"
#include "lumo/CLogger.h"

namespace {

// Seconds on the ISP time base, as the command lines print them.
double IspSeconds() {
  unsigned int const f = IspTimestampFrequency();
  return f == 0 || f == 0xFFFFFFFFu ? 0.0 : (double)IspTimeCodeGet() / (double)f;
}

// One bracket command of the common set-up: its length, layout, the bracket
// type it writes (0: the channel's sequence id), whether it carries a second
// camera's list and whether the focus deltas apply (both sets for a dual
// depth-of-field form).
struct sBktVariant {
  u16 id;
  u16 length;
  u8 manual;
  u8 type;
  u8 dual;
  u8 focusDeltas;
};

constexpr sBktVariant kBktVariants[] = {
    {CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, kBktCmdLength, 0, 0, 0, 0},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_PARAMS_SET, kBktCmdLength, 0, 0, 0, 1},
    {CISP_CMD_CH_AE_BRACKETING_MANUAL_SET, kBktManLength, 1, 0, 0, 0},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_MANUAL_SET, kBktManLength, 1, 0, 0, 1},
    {CISP_CMD_CH_AE_BRACKETING_OISPARAMS_SET, kBktCmdLength, 0, 3, 0, 0},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_OISPARAMS_SET, kBktCmdLength, 0, 3, 0, 1},
    {CISP_CMD_CH_AE_BRACKETING_DUAL_MANUAL_SET, kBktDualManLength, 1, 9, 1, 0},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_MANUAL_SET, kBktDualManLength, 1, 9, 1, 2},
    {CISP_CMD_CH_AE_BRACKETING_DUAL_OISPARAMS_SET, kBktDualLength, 0, 8, 1, 0},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_OISPARAMS_SET, kBktDualLength, 0, 8, 1, 2},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_PARAMS_SET, kBktDualLength, 0, 0, 1, 2},
    // The colour pair's form: the dual layout, the channel's sequence id and
    // the one list of exposure biases; no focus deltas.
    {CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET, kBktDualLength, 0, 0, 0, 0},
};

sBktVariant const* BktVariantOf(u32 id) {
  for (sBktVariant const& v : kBktVariants)
    if (v.id == id) return &v;
  return nullptr;
}

}  // namespace

bool CDSControllerVico::BracketingCommandServed(u32 id) { return BktVariantOf(id) != nullptr; }

// The master's focus filter is asked to focus and hold for the bracket;
// the call returns once it has settled (or stopped). A channel whose
// processing is the raw reprocessing's alone (selector 2) has none to ask.
// Then the lens drivers take the bracket mode (property 0x522) when it is a
// stabiliser one (1 or 8), and the host's AF windows become the burst's.
u32 CDSControllerVico::BracketingCaptureFocusHelper(sDSCChannelInfo* r, u8 const* windows, u32 count, bool multi) {
  if (r->rawReprocessSelector == 2) return 0;
  u32 const word = (u32)r->channel;
  unsigned long master = (unsigned long)r->channel;
  if (masterSlaveSyncFlag && configurator != nullptr) {
    long const m = configurator->MasterChannelGet(master);
    if (m >= 0 && (unsigned long)m < kSyncChannels) master = (unsigned long)m;
  }
  u32 result = 0;
  sDSCChannelInfo* mr = ChannelRecord(master);
  if (mr != nullptr && mr->autoFocus != nullptr) {
    // Both channels hold when the pair is synchronised: the other one of
    // channels 0 and 1 shares the master's sync group.
    unsigned long const other = master == 0 ? 1 : 0;
    bool const both = multi && masterSlaveSyncFlag && master < kSyncChannels &&
                      syncGroupOfEachChannel[other] != kNoSyncGroup &&
                      syncGroupOfEachChannel[other] == syncGroupOfEachChannel[master];
    if (mr->autoFocus->FocusAndSuspendForBracket(master, both) != 0) result = 0xFFFFFFFFu;
  }
  i32 const kind = r->aeBracketingMode;
  if ((kind == 1 || kind == 8) && lensController != nullptr) {
    // The master's lens, or both of the pair's with `multi`.
    unsigned long const lenses[2] = {multi ? 0 : master, 1};
    for (u32 k = 0; k < (multi ? 2u : 1u); ++k)
      if (auto* drv = static_cast<CLensCtrlDrv*>(lensController->LensDriverGet(lenses[k])))
        drv->PropertyAccess(0x522, (u32)kind, true);
  }
  if (count == 0) return result;
  // The windows are checked whole before any is set: an id past the 16
  // bracket windows, an empty or out-of-frame rectangle, or more windows
  // than the command holds refuse them all.
  if (count > kBktCmdMaxAFWindows) {
    LUMO_ERR("[%s] CH = 0x%x bracket: %u AF windows (max %u)\n", name, word, count,
             (unsigned)kBktCmdMaxAFWindows);
    return 0xFFFFFFFFu;
  }
  auto rectAt = [](u8 const* w) {
    return sCIspRectNormalized{UnalignedLoad<u16>(w + 4), UnalignedLoad<u16>(w + 6), UnalignedLoad<u16>(w + 8),
                               UnalignedLoad<u16>(w + 10)};
  };
  for (u32 i = 0; i < count; ++i) {
    u8 const* w = windows + i * kBktCmdAFRectSize;
    u32 const id = UnalignedLoad<u32>(w);
    sCIspRectNormalized const n = rectAt(w);
    u16 const v[4] = {n.x, n.y, n.width, n.height};
    if (id >= kBktCmdMaxAFWindows || v[2] == 0 || v[3] == 0 || WindowParamsValidate(v)) {
      LUMO_ERR("[%s] bracket AF window #%u [%u, %u, %u, %u] refused\n", name, id, v[0], v[1], v[2], v[3]);
      return 0xFFFFFFFFu;
    }
  }
  CFEStat* stat[2] = {StatisticsFilterGet(r->channel),
                      r->useSecondaryStatisticsForAF ? PairedStatisticsFilterGet(r->channel) : nullptr};
  if (stat[0] == nullptr) {
    LUMO_ERR("[%s] CH = 0x%x AE Bracketing: no statistics filter for the AF windows\n", name, word);
    return 0xFFFFFFFFu;
  }
  sCIspRect const zoom = StatZoomWindow(r);
  for (u32 i = 0; i < count; ++i) {
    u8 const* w = windows + i * kBktCmdAFRectSize;
    sCIspRect const m = zoommath::StatWindowMap(zoom, rectAt(w));
    sBTRect const b = {m.x, m.y, m.width, m.height};
    for (CFEStat* f : stat)
      if (f != nullptr && f->AFWindow4BracketCaptureSet((i32)UnalignedLoad<u32>(w), &b, true) != 0)
        result = 0xFFFFFFFFu;
  }
  for (CFEStat* f : stat)
    if (f != nullptr && f->AFWindow4BracketCaptureConfigured(true) != 0) result = 0xFFFFFFFFu;
  return result;
}

u32 CDSControllerVico::FramevaultCapture(sDSCChannelInfo* r, u32 word, u8 const* block, u32 bytes) {
  // The block mirrors the capture command: retain at +12, frame count at
  // +14, selection type at +16, time at +20, list type at +28, then up to
  // eight (index, type) byte pairs; a count the block cannot hold is refused.
  u16 const count = UnalignedLoad<u16>(block + 14);
  if (count > 8 || bytes < 30u + 2u * count) {
    LUMO_ERR("[%s] CH = 0x%x bracket frame-history capture of %u frames refused\n", name, word, unsigned(count));
    return 0xFFFFFFFFu;
  }
  sFramevaultSnapShot q;
  memset(&q, 0, sizeof q);
  q.channelWord = word;
  q.retain = UnalignedLoad<u16>(block + 12);
  q.frameCount = count;
  q.selectionType = UnalignedLoad<u16>(block + 16);
  q.timestamp = UnalignedLoad<u64>(block + 20);
  q.bracketingMode = (u32)r->aeBracketingMode;
  q.captureFlags = r->bracketState;
  q.explicitList = UnalignedLoad<u16>(block + 28);
  Print("[%s] CH = 0x%x Bracket Framevault [retain %u, frames %u, type %u, list %u, mode %d, tag 0x%x]\n", name, word,
        unsigned(q.retain), unsigned(count), unsigned(q.selectionType), unsigned(q.explicitList),
        int(r->aeBracketingMode), unsigned(q.captureFlags));
  for (u16 i = 0; i < count; ++i) {
    q.frameIndex[i] = block[30 + 2 * i];
    q.frameType[i] = block[31 + 2 * i];
    Print("\t\t frame #%u: index %u, type %u\n", unsigned(i), unsigned(q.frameIndex[i]), unsigned(q.frameType[i]));
  }
  unsigned long const ch = (unsigned long)r->channel;
  if (CICBase* ic = dscfilters::IC(imageFlow, ch)) ic->PropertyWrite(ch, 0x5A6, (word >> 16) & 0x7FFFu);
  if (frameHistory == nullptr) {
    LUMO_ERR("[%s] CH = 0x%x bracket frame-history capture: no frame history\n", name, word);
    return 0xFFFFFFFFu;
  }
  // Several channels (bit 31): the channel word goes as it is; else the
  // request is the master channel's.
  unsigned long target = ch;
  if ((word & 0x80000000u) != 0) {
    target = word;
  } else if (configurator != nullptr) {
    long const m = configurator->MasterChannelGet(ch);
    if (m >= 0) target = (unsigned long)m;
  }
  return frameHistory->SnapShot(target, q) == 0 ? 0 : 0xFFFFFFFFu;
}

u32 CDSControllerVico::BracketingCommand(sDSCChannelInfo* r, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  u32 const word = cmd->hdrCh.channel;
  sBktVariant const* v = BktVariantOf(id);
  if (v == nullptr) return 0xFFFFFFFFu;
  bool const manual = v->manual != 0;
  if (length < v->length) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed\n", name, word, id, length, unsigned(v->length));
    return 0xFFFFFFFFu;
  }
  // A channel whose master is the infrared camera (2) takes the colour and
  // infrared form, whose per-frame infrared pattern kinds have no place in
  // the dual layout: refused.
  if (id == CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET && configurator != nullptr &&
      configurator->MasterChannelGet((unsigned long)r->channel) == 2) {
    LUMO_ERR("[%s] CH = 0x%x RGB+IR bracketing: not served by this image\n", name, word);
    return 0xFFFFFFFFu;
  }
  u16 const count = UnalignedLoad<u16>(b + (manual ? kBktManCount : kBktCmdCount));
  if (!ChannelCmdIsStarted(r, extraStatus) || count == 0) {
    *extraStatus = 1;
    Print("[%s] CH = 0x%x AE Bracketing Set: channel not started or no brackets (count %u)\n", name, word,
          (unsigned)count);
    return 0;
  }
  unsigned long const ch = (unsigned long)r->channel;
  CAENorrow* ae = dscfilters::AE(imageFlow, ch);
  if (ae == nullptr) return 0xFFFFFFFFu;
  // Auto-focus first settles and holds the lens for the burst, on the
  // host's AF windows.
  u16 const windows = UnalignedLoad<u16>(b + (manual ? kBktManAFCount : kBktCmdAFCount));
  u32 const afResult =
      BracketingCaptureFocusHelper(r, b + (manual ? kBktManAFRects : kBktCmdAFRects), windows, (word & 0x80000000u) != 0);
  u32 result = afResult;
  sAEBracketingParams p;
  memset(&p, 0, sizeof p);
  p.bracketKind = v->type != 0 ? v->type : r->aeBracketingMode == -1 ? 1u : (u32)r->aeBracketingMode;
  p.bracketFlag = (word & 0x80000000u) != 0 ? 1 : 0;
  p.manualExposure = manual ? 1 : 0;
  u32 const n = count < u32(kBktCmdMaxBrackets) ? count : u32(kBktCmdMaxBrackets);
  p.frameCount = (u8)n;
  if (manual) {
    for (u32 i = 0; i < n; ++i) {
      p.frames.manual.timesUs[i] = UnalignedLoad<u32>(b + kBktManExposure + 4 * i);
      p.frames.manual.gains[i] = UnalignedLoad<u16>(b + kBktManGain + 2 * i);
      if (v->dual) {
        p.frames.manual.timesUsSecond[i] = UnalignedLoad<u32>(b + kBktManExposureSecond + 4 * i);
        p.frames.manual.gainsSecond[i] = UnalignedLoad<u16>(b + kBktManGainSecond + 2 * i);
        Print("Dual Manual Bracketing [#%u, M Exp %u, M Gain 0x%x, S Exp %u, S Gain 0x%x]\n", (unsigned)i,
              (unsigned)p.frames.manual.timesUs[i], (unsigned)p.frames.manual.gains[i],
              (unsigned)p.frames.manual.timesUsSecond[i], (unsigned)p.frames.manual.gainsSecond[i]);
      } else {
        Print("Bracketing [#%u, Exposure %u, Gain 0x%x]\n", (unsigned)i, (unsigned)p.frames.manual.timesUs[i],
              (unsigned)p.frames.manual.gains[i]);
      }
    }
  } else {
    p.requestWords[0] = UnalignedLoad<u32>(b + kBktCmdMaxIntegration);
    p.requestWords[1] = UnalignedLoad<u16>(b + kBktCmdMaxGain);
    for (u32 i = 0; i < n; ++i) {
      p.frames.ev.evOffsets[i] = UnalignedLoad<s16>(b + kBktCmdEvBias + 2 * i);
      if (v->dual) p.frames.ev.evOffsetsSecond[i] = UnalignedLoad<s16>(b + kBktCmdEvBiasSecond + 2 * i);
    }
  }
  // The depth-of-field forms: bracket i takes the i-th pair of the host's
  // focus-delta block (its count held to 12 when it was set), 0 past it.
  if (v->focusDeltas != 0) {
    sDSCChannelInfoVico const* x = ChannelRecordVico(ch);
    u32 deltas = 0;
    if (x != nullptr) memcpy(&deltas, x->focusDelta + 12, 4);
    for (u32 i = 0; i < n && i < deltas; ++i) {
      p.focusPositions[i] = UnalignedLoad<s16>(x->focusDelta + 16 + 4 * i);
      if (v->focusDeltas == 2) p.focusPositionsSecond[i] = UnalignedLoad<s16>(x->focusDelta + 18 + 4 * i);
    }
  }
  u8 const framevault = b[manual ? kBktManFramevault : kBktCmdFramevault];
  r->bracketState = (r->bracketState & ~0x2000Fu) | ((r->bracketState + 1) & 0xFu) | 0x10000u | (framevault ? 0x20000u : 0);
  u32 const aeResult = ae->BracketingParamsSet(ch, &p, true) != 0 ? 0xFFFFFFFFu : 0;
  result |= aeResult;
  u32 fvResult = 0;
  if (framevault) {
    u32 const at = manual ? kBktManFramevaultBlock : kBktCmdFramevaultBlock;
    fvResult = FramevaultCapture(r, word, b + at, v->length - at);
    result |= fvResult;
  }
  if (manual)
    Print("[%s] CH = 0x%x AE Manual Bracketing Set [count #%u, mode %u] %s\n", name, word, (unsigned)n,
          (unsigned)p.bracketKind, FailSuffix(result));
  else
    Print("[%s] CH = 0x%x AE Bracketing Set [count #%u, mode %u, GB 0x%x, MaxInt %u, maxGain 0x%x]\n", name, word,
          (unsigned)n, (unsigned)p.bracketKind, (unsigned)p.bracketFlag, (unsigned)p.requestWords[0],
          (unsigned)p.requestWords[1]);
  Print("\t\t afWin #%u, focus held %s\n", (unsigned)windows, afResult == 0 ? "OK" : "--- FAILED!!!");
  Print("\t\t Framevault brackets [en %u] AE %u, Framevault %u, %s\n", (unsigned)framevault, (unsigned)aeResult,
        (unsigned)fvResult, FailSuffix(result));
  return result;
}

// The unified forms' focus block: its time (ms) is the settle time the
// bracket wait asks of focus, then the common focus set-up runs on its
// windows.
u32 CDSControllerVico::UnifiedBracketingFocus(sDSCChannelInfo* r, u8 const* focus, bool multi) {
  u32 const ms = UnalignedLoad<u32>(focus + kUBFocusTimeout);
  u32 const us = ms > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : ms * 1000;
  if (r->autoFocus != nullptr && r->rawReprocessSelector != 2)
    r->autoFocus->FocusAndSuspendForBracketParams((unsigned long)r->channel, us);
  return BracketingCaptureFocusHelper(r, focus + kUBFocusAFRects, UnalignedLoad<u16>(focus + kUBFocusAFCount), multi);
}

// The unified (one camera or two in step) and multi-channel bracket
// set-ups: the request the command carries goes to the AE filter as it is,
// after its counts and channels are checked against the tables they index.
u32 CDSControllerVico::UnifiedBracketingCommand(sDSCChannelInfo* r, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  u32 const word = cmd->hdrCh.channel;
  bool const multi = id == CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET;
  u32 const need = multi ? kMUBCmdLength : kUBCmdLength;
  if (length < need) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed\n", name, word, id, length, need);
    return 0xFFFFFFFFu;
  }
  unsigned long const ch = (unsigned long)r->channel;
  if (!multi) {
    sAEUnifiedBracketingParams p;
    memcpy(&p, b + kUBCmdParams, sizeof p);
    p.bracketKind = id == CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET ? 16u : 15u;
    if (!ChannelCmdIsStarted(r, extraStatus) || p.frameCount == 0) {
      *extraStatus = 1;
      Print("[%s] CH = 0x%x UB Set: channel not started or no brackets (count %u)\n", name, word,
            (unsigned)p.frameCount);
      return 0;
    }
    if (p.frameCount > kBktCmdMaxBrackets) {
      LUMO_ERR("[%s] CH = 0x%x UB: %u frames (max %u)\n", name, word, (unsigned)p.frameCount,
               (unsigned)kBktCmdMaxBrackets);
      return 0xFFFFFFFFu;
    }
    CAENorrow* ae = dscfilters::AE(imageFlow, ch);
    if (ae == nullptr) return 0xFFFFFFFFu;
    // Two cameras in step hold both lenses when the pair is synchronised.
    bool const both = p.bracketKind == 16 || (word & 0x80000000u) != 0;
    u32 result = UnifiedBracketingFocus(r, b + kUBCmdFocus, both);
    r->bracketState = (r->bracketState & ~0x2000Fu) | ((r->bracketState + 1) & 0xFu) | 0x10000u;
    result |= ae->UnifiedBracketingParamsSet(ch, &p, true) != 0 ? 0xFFFFFFFFu : 0;
    Print("[%s] CH = 0x%x UB Set [count #%u, mode %u] %sFramevault brackets [retain %d numFrames %d] af %d\n", name,
          word, (unsigned)p.frameCount, (unsigned)p.bracketKind, "", 0, 0,
          (int)UnalignedLoad<u16>(b + kUBCmdFocus + kUBFocusAFCount));
    for (u32 i = 0; i < p.frameCount; ++i) {
      if (p.bracketKind == 16) {
        Print("  -- DUAL UB AeMaster[%d] = eR %d, sfeR %d, eTyp %d, cTyp %d, sfevMd %d\n", (int)i, (int)p.ev[i],
              (int)p.sifrEv[i], (int)p.frameMode[i], (int)p.frameTag[i], (int)p.sifrRatioGiven[i]);
        Print("  -- DUAL UB Ae Slave[%d] = eR %d, sfeR %d, eTyp %d, cTyp %d, sferMd %d, p %d\n", (int)i,
              (int)p.evSecond[i], (int)p.sifrEvSecond[i], (int)p.frameModeSecond[i], (int)p.frameTagSecond[i],
              (int)p.sifrRatioGivenSecond[i], 0);
      } else {
        Print("  -- UB AeParam[%d] = eR 0x%x, sfR 0x%x, eTp %d, cTp %d, sfRM %d\n", (int)i, (unsigned)(u16)p.ev[i],
              (unsigned)(u16)p.sifrEv[i], (int)p.frameMode[i], (int)p.frameTag[i], (int)p.sifrRatioGiven[i]);
      }
    }
    if (result != 0) Print("[%s] CH = 0x%x UB Set %s\n", name, word, FailSuffix(result));
    return result;
  }
  // One request of 1,032 bytes: kept off the stack of the command task.
  static sAEMultiChUnifiedBracketingParams p;
  memcpy(&p, b + kMUBCmdParams, sizeof p);
  p.bracketKind = 17;
  u32 const frames = p.frameCount & 0xFFu;
  if (!ChannelCmdIsStarted(r, extraStatus) || frames == 0 || p.channelCount == 0) {
    *extraStatus = 1;
    Print("[%s] CH = 0x%x MUB AEParams Set: channel not started or no brackets (ch# %u, count %u)\n", name, word,
          (unsigned)p.channelCount, (unsigned)frames);
    return 0;
  }
  if (frames > kBktCmdMaxBrackets || p.channelCount > kAEBktMaxChannels) {
    LUMO_ERR("[%s] CH = 0x%x MUB: %u frames (max %u), %u ch (max %u)\n", name, word, (unsigned)frames,
             (unsigned)kBktCmdMaxBrackets, (unsigned)p.channelCount, (unsigned)kAEBktMaxChannels);
    return 0xFFFFFFFFu;
  }
  // Each channel of the capture must stream: its frames would go nowhere.
  for (u32 i = 0; i < p.channelCount; ++i) {
    u32 const c = p.channels[i].channelKind;
    sDSCChannelInfo* other = ChannelRecord(c);
    if (other == nullptr || other->startedFlag == 0) {
      LUMO_ERR("[%s] CH = 0x%x MUB: channel %u not streaming\n", name, word, (unsigned)c);
      return 0xFFFFFFFFu;
    }
  }
  CAENorrow* ae = dscfilters::AE(imageFlow, ch);
  if (ae == nullptr) return 0xFFFFFFFFu;
  u8 const* focus = b + kMUBCmdFocus;
  Print("[%s: %.6f] Set AF and LensControler for bracketing. afTimeOutInMillisec %u\n", name, IspSeconds(),
        (unsigned)UnalignedLoad<u32>(focus + kUBFocusTimeout));
  u32 result = UnifiedBracketingFocus(r, focus, p.channelCount > 1);
  Print("[%s: %.6f] Set AF and LensControler Done\n", name, IspSeconds());
  r->bracketState = (r->bracketState & ~0x2000Fu) | ((r->bracketState + 1) & 0xFu) | 0x10000u;
  result |= ae->MultiChUnifiedBracketingParamsSet(ch, &p, true) != 0 ? 0xFFFFFFFFu : 0;
  // Every other channel of the capture runs the same request on its own
  // frames: its capture takes the frames of its own slot.
  for (u32 i = 0; i < p.channelCount; ++i) {
    unsigned long const c = (unsigned long)p.channels[i].channelKind;
    bool seen = c == ch;
    for (u32 k = 0; k < i && !seen; ++k) seen = p.channels[k].channelKind == c;
    if (seen) continue;
    CAENorrow* other = dscfilters::AE(imageFlow, c);
    if (other == nullptr || other->MultiChUnifiedBracketingParamsSet(c, &p, true) != 0) result = 0xFFFFFFFFu;
  }
  Print("[%s] CH = 0x%x MUB AEParams Set [ch# %d, count #%d, mode %d] %s af %d\n", name, word, (int)p.channelCount,
        (int)frames, (int)p.bracketKind, FailSuffix(result), (int)UnalignedLoad<u16>(focus + kUBFocusAFCount));
  return result;
}

// The projector's exposure commands that need no bracket layout of their
// own: the manual exposure with a projector mode (0x0252), the cancel of the
// projector's repeat sequence (0x025a) and the face authentication's secret
// validation (0x3004, two frames with the doublet, else one).
bool CDSControllerVico::ProjectorExposureCommandServed(u32 id) {
  return id == CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET || id == CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_CANCEL ||
         id == CISP_CMD_CH_GAZN_SECRET_VALIDATION;
}

u32 CDSControllerVico::ProjectorExposureCommand(sDSCChannelInfo* r, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  u32 const word = cmd->hdrCh.channel;
  unsigned long const ch = (unsigned long)r->channel;
  u8 const groupFlag = (word & 0x80000000u) != 0 ? 1 : 0;
  CAENorrow* ae = dscfilters::AE(imageFlow, ch);
  if (id == CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_CANCEL) {
    sAEProjectorRepeatSequenceParams s;
    memset(&s, 0, sizeof s);
    s.flag = groupFlag;
    u32 const result = ae != nullptr && ae->ProjectorRepeatParamsSet(ch, &s, true) == 0 ? 0 : 0xFFFFFFFFu;
    Print("[%s] CH = 0x%x  Projector repeat sequence canceled. Projector is off. %s\n", name, word, FailSuffix(result));
    return result;
  }
  if (id == CISP_CMD_CH_GAZN_SECRET_VALIDATION) {
    if (length < 18) {
      LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes, 18 needed\n", name, word, id, length);
      return 0xFFFFFFFFu;
    }
    u16 const doublet = UnalignedLoad<u16>(b + 12), probe = UnalignedLoad<u16>(b + 14);
    u16 profile = UnalignedLoad<u16>(b + 16);
    if (profile >= 5) {
      Print("[%s] CH = 0x%x  GAZN-Projector secret validation Set: invalid profile %u\n", name, word,
            (unsigned)profile);
      profile = 0;
    }
    if (!ChannelCmdIsStarted(r, extraStatus)) return 0;
    // The projector kinds carry the profile and the probe pattern where the
    // plain kinds carry their limits: the infrared AE reads them there.
    sAEBracketingParams p;
    memset(&p, 0, sizeof p);
    p.bracketKind = 12;
    p.bracketFlag = groupFlag;
    p.frameCount = doublet != 0 ? 2 : 1;
    p.requestWords[0] = profile;
    p.requestWords[1] = probe;
    u32 const result = ae != nullptr && ae->BracketingParamsSet(ch, &p, true) == 0 ? 0 : 0xFFFFFFFFu;
    Print("[%s] CH = 0x%x  GAZN-Projector secret validation Set: useDoublet %u, profile %u, probePattern %u %s\n", name,
          word, (unsigned)doublet, (unsigned)profile, (unsigned)probe, FailSuffix(result));
    return result;
  }
  // The manual exposure with a projector mode: exposure, three gains, tag,
  // 8.8 frame rate and the mode's last 17 words, 100 bytes in all.
  auto failed = [&] {
    Print("[%s] CH = 0x%x   Manual AE-Projector set %s\n", name, word, FailSuffix(0xFFFFFFFFu));
    return 0xFFFFFFFFu;
  };
  if (length < 100) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes, 100 needed\n", name, word, id, length);
    return failed();
  }
  if (ae == nullptr || (r->aeRunning != 0 && r->aeSuspended == 0)) return failed();
  u32 exposure = UnalignedLoad<u32>(b + 12);
  u16 const analog = UnalignedLoad<u16>(b + 16), isp = UnalignedLoad<u16>(b + 18), digital = UnalignedLoad<u16>(b + 20);
  u32 const tag = UnalignedLoad<u32>(b + 24), rate = UnalignedLoad<u32>(b + 28);
  u32 const total = ((((u32)analog * isp) >> 8) * digital) >> 8;
  Print("[%s] CH = 0x%x   Manual AE Projector  [EXP %d, GAIN 0x%x (AG: 0x%x, ISP: 0x%x DG: 0x%x), FRAMERATE %d, tag %u]\n",
        name, word, (int)exposure, (unsigned)total, (unsigned)analog, (unsigned)isp, (unsigned)digital, (int)rate,
        (unsigned)tag);
  CICBase* ic = dscfilters::IC(imageFlow, ch);
  sCICConfigurationGet entry{};
  if (ic == nullptr || ic->ConfigurationGet(ch, r->currentConfiguration, 0xFFFFFFFFu, &entry) != 0) return failed();
  // The entry's 8.8 maximum and minimum frame rates at +48 and +50.
  u8 raw[sizeof entry];
  memcpy(raw, &entry, sizeof entry);
  u16 const maxRate = UnalignedLoad<u16>(raw + 48), minRate = UnalignedLoad<u16>(raw + 50);
  if (rate != 0 && (rate < minRate || rate > ((maxRate + 0x80u) & 0xFF00u) || exposure > 256000000u / rate))
    return failed();
  if (minRate != 0 && exposure > 256000000u / minRate) exposure = 256000000u / minRate;
  ProjectorMode mode;
  mode.word[0] = 0;
  memcpy(&mode.word[1], b + 32, 17 * 4);
  if (ic->ManualExposureGainProjectorSet(ch, exposure, analog, isp, digital, rate, &mode, tag, true) != 0)
    return failed();
  int const rc = ae->IntegrationTimeSet(ch, exposure, true) | ae->GainSet(ch, total > 0xFFFFu ? 0xFFFFu : u16(total), true);
  return rc != 0 ? failed() : 0;
}

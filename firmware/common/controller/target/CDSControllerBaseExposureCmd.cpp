// The host's exposure commands of the camera controller's base layer: most
// forward to the channel's auto-exposure filter, some also program image
// capture, tone mapping or lens shading directly.
#include <stddef.h>
#include <string.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/CICBase.h"
#include "filters/LSC/CLSC2.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"

using namespace dscfilters;

namespace {

// Host commands for one channel's exposure arrive as raw byte buffers, are decoded at fixed
// offsets, and are answered by writing into the same buffer. ExposureCommand gathers the buffer,
// the channel record and the two filters into one context, then switches on the command id; longer
// jobs go to helpers that take the same context, and the strobe command has its own method. The
// channel record carries state between commands: the suspend flag set by one command decides
// whether later manual exposure settings are accepted and who programs capture. Filter return
// codes collapse to 0 or this all-ones value, while some refusals return 0 and are signalled
// through extraStatus instead. The table at the end binds the ids and their lengths to
// ExposureCommand.
constexpr u32 kFailed = 0xFFFFFFFFu;

// Folds a filter's code into the host's two results: 0 stays 0, and -1 or 5 both become
// 0xFFFFFFFF. Because only zero counts as success, callers can OR several codes together before
// passing them in.
u32 R(int rc) { return rc == 0 ? 0 : kFailed; }

// Per-command view that owns nothing: its pointers are borrowed from the caller and the channel
// for the length of one call. The accessors take offsets from the start of the command, and the
// payload begins at 12. The write accessors are const because they change the host's buffer, not
// the context. None of them checks a bound, so an offset must lie within the command's length.
struct sAECtx {
  CDSControllerBase* self;
  sDSCChannelInfo* record;
  u8* b;
  // Size of the command as received; TableSet holds its variable number of entries against it.
  u32 length;
  unsigned long ch;
  u32 word;  // the channel word as the host sent it
  // May be null for the four commands that ExposureCommand lets through without an auto-exposure
  // filter; the other cases rely on it being set.
  CAENorrow* ae;
  // May be null for any command, so users test it first and treat a missing capture filter as a
  // failure, or as -1 in a chain of calls.
  CICBase* ic;
  u8 U8(u32 at) const { return b[at]; }
  u16 U16(u32 at) const { return CIspCmdRead16(b, at); }
  u32 U32(u32 at) const { return CIspCmdRead32(b, at); }
  void W8(u32 at, u8 v) const { b[at] = v; }
  void W16(u32 at, u16 v) const { CIspCmdWrite16(b, at, v); }
  void W32(u32 at, u32 v) const { CIspCmdWrite32(b, at, v); }
  // "[%s] CH = 0x%x   <what> [%u] %s\n"
  void Said(char const* what, u32 v, u32 rc) const {
    self->Print("[%s] CH = 0x%x   %s [%u] %s\n", self->Name(), word, what, v, CDSControllerBase::FailSuffix(rc));
  }
};

// The configuration entry bytes the limits use: u16 lines at 0, u32 line
// length at 8, u16 maximum and minimum frame rate at 48 and 50 (8.8).
struct sAEEntry {
  u16 lines;
  u32 lineLength;
  // Frames per second times 256, so 30 fps is 0x1E00 = 7680. The longest exposure that fits a
  // frame is then 256000000 / rate in microseconds: 256000000 / 7680 = 33333.
  u16 maxRate, minRate;
};
// Looks up the channel's current configuration in the capture filter and picks out the limits by
// byte offset. On a missing filter or a failed lookup it returns false and leaves *e as it was, so
// callers zero it beforehand or give up.
bool EntryGet(sAECtx const& c, sAEEntry* e) {
  if (c.ic == nullptr) return false;
  sCICConfigurationGet entry{};
  if (c.ic->ConfigurationGet(c.ch, c.record->currentConfiguration, 0xFFFFFFFFu, &entry) != 0) return false;
  // Going through a byte copy with memcpy lets the fields be read by offset without aliasing or
  // alignment trouble; the assertion guarantees that the last one, two bytes at 50, lies inside
  // the structure.
  u8 raw[sizeof entry];
  memcpy(raw, &entry, sizeof entry);
  static_assert(sizeof(sCICConfigurationGet) >= 52, "the rates lie at 48 and 50");
  memcpy(&e->lines, raw, 2);
  memcpy(&e->lineLength, raw + 8, 4);
  memcpy(&e->maxRate, raw + 48, 2);
  memcpy(&e->minRate, raw + 50, 2);
  return true;
}

// Shared by the one-way and two-way speed commands; the one-way form passes the same value twice,
// and twoWay only picks the log text. Tone mapping is adjusted alongside, but the result reported
// is the auto-exposure filter's alone.
u32 Speed(sAECtx const& c, u8 l2s, u8 s2l, bool twoWay) {
  int rc = c.ae->ConvergenceSpeedSet(c.ch, l2s, s2l, true);
  if (twoWay)
    c.self->Print("[%s] CH = 0x%x   AE Two Way Speed Set: l2s [%u], s2l [%u] %s\n", c.self->Name(), c.word, l2s, s2l,
                  CDSControllerBase::FailSuffix(R(rc)));
  else
    c.Said("AE Speed Set", l2s, R(rc));
  // The slower direction decides the tone-mapping filter strength: speeds 120 and 80 give slow =
  // 80 and strength 0xE0, and 0xC0 is chosen only when both speeds exceed 99. This happens even if
  // the speed itself was refused.
  u8 slow = l2s < s2l ? l2s : s2l;
  if (CLTMVodo* ltm = LTM(c.self->ImageFlow(), c.ch)) ltm->FilterStrengthSet(slow > 99 ? 0xC0 : 0xE0, true);
  return R(rc);
}

// Applies exposure time, three gains and an optional frame rate in one command. The values are
// first held against the current configuration if the channel is started, then routed by the state
// of the auto-exposure: a suspended one takes the whole set, a stopped one has capture programmed
// directly, and a running one refuses.
u32 ManualExposure(sAECtx const& c) {
  u32 exposure = c.U32(12), tag = c.U32(24), rate = c.U32(28);
  u16 ag = c.U16(16), isp = c.U16(18), dg = c.U16(20);
  // Product of three 8.8 gains, shifted back after each multiplication so that it stays 8.8: 0x200
  // * 0x180 >> 8 = 0x300, then * 0x100 >> 8 = 0x300, that is 2.0 * 1.5 * 1.0 = 3.0. It is used for
  // the log line only.
  u32 total = ((((u32)ag * isp) >> 8) * dg) >> 8;
  c.self->Print(
      "[%s] CH = %u cfg %d, Manual AE  [EXP %d, GAIN 0x%x (AG: 0x%x, ISP: 0x%x DG: 0x%x), FRAMERATE %f fps, tag %u]\n",
      c.self->Name(), (unsigned)c.ch, (int)c.record->currentConfiguration, (int)exposure, total, ag, isp, dg,
      rate / 256.0, tag);
  // A channel that is not started skips the limits, and its values go on unchanged.
  if (c.record->startedFlag) {
    sAEEntry e{};
    if (!EntryGet(c, &e)) return kFailed;
    // A rate of 0 means the host named none. With a rate, an exposure longer than its frame is
    // refused; without one, the exposure is shortened to the longest frame the configuration
    // allows.
    if (rate != 0) {
      // Rounds the maximum to the nearest whole frame rate, so that a host asking for a round
      // number is not turned away by a slightly lower native rate: 0x1DF8 (29.97 fps) + 0x80 =
      // 0x1E78, masked to 0x1E00, admits exactly 30 fps.
      u32 top = ((u32)e.maxRate + 0x80) & 0xFF00;
      // The range test comes first and the exposure test last; at 30 fps an exposure of 33333
      // passes and 33334 fails.
      if (rate < e.minRate || rate > top || exposure > 256000000u / rate) return kFailed;
    } else if (e.minRate != 0 && exposure > 256000000u / e.minRate) {
      exposure = 256000000u / e.minRate;
    }
  }
  int rc;
  // An unsuspended auto-exposure would compete with the manual values, so the host has to send the
  // suspend command first; that command sets aeSuspended.
  if (c.record->aeRunning) {
    if (!c.record->aeSuspended) return kFailed;
    rc = c.ae->ManualExposureGainSet(c.ch, exposure, ag, isp, dg, rate, tag, true);
  } else {
    // With the auto-exposure stopped, capture gets the full set, and only if it accepts is the
    // filter told the time and the analog gain. The first failure ends the chain and is what gets
    // reported.
    rc = c.ic != nullptr ? c.ic->ManualExposureGainSet(c.ch, exposure, ag, isp, dg, rate, tag, true) : -1;
    if (rc == 0) rc = c.ae->IntegrationTimeSet(c.ch, exposure, true);
    if (rc == 0) rc = c.ae->GainSet(c.ch, ag, true);
  }
  c.self->Print("[%s] CH = 0x%x   Manual AE set %s\n", c.self->Name(), c.word, CDSControllerBase::FailSuffix(R(rc)));
  return R(rc);
}

// Decodes up to 16 entries of 12 bytes, starting at offset 20, and hands them to the auto-exposure
// filter. The type must be below 9 and the entries must fit the received length: a 44-byte command
// can hold two (20 + 24 = 44), while a count of 3 needs 56 and is refused. The count is limited
// before the size is computed, so the product cannot overflow.
u32 TableSet(sAECtx const& c) {
  u32 type = c.U32(12);
  u16 count = c.U16(16);
  u8 flag = c.U8(18);
  // Entries past the command's end are not there to read.
  if (type >= 9 || count > 16 || 20u + 12u * count > c.length) {
    c.self->Print("[%s] CH = 0x%x AE ExpGainTable Set invalid type %u, count %u, %d, %s\n", c.self->Name(), c.word,
                  type, count, (int)flag, CDSControllerBase::FailSuffix(kFailed));
    return kFailed;
  }
  // Zeroed so that slots beyond count hold defined values when the whole array is passed on.
  sCAEExpGainEntry entries[16] = {};
  for (u16 i = 0; i < count; ++i) {
    u32 at = 20 + 12u * i;
    // The 64-bit time in nanoseconds is sent low word first: low 0 and high 1 make 4294967296 ns.
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
    entries[i].exposure = (u64)c.U32(at) | (u64)c.U32(at + 4) << 32;
    entries[i].gain = c.U32(at + 8);
    if (type == 1)
      c.self->Print("[%s] CH = 0x%x AE ExpGainTable Set exp %llu,  gain 0x%x\n", c.self->Name(), c.word,
                    (unsigned long long)entries[i].exposure, entries[i].gain);
  }
  // Only warns; the table is still set. The limit is 1000000000 / 90 = 11111111 ns, so a last
  // entry of 10000000 ns triggers the message. Testing count first keeps the index from going
  // below zero.
  if (type == 1 && count != 0 && entries[count - 1].exposure < 1000000000ull / 90)
    c.self->Print(
        "[%s] CH = 0x%x AE ExpGainTable Set range too small to be flicker free!!! last entry exp %llu ns smaller "
        "than 1/90s\n",
        c.self->Name(), c.word, (unsigned long long)entries[count - 1].exposure);
  int rc = c.ae->ExpGainTableSet(c.ch, type, count, entries, flag, true);
  // Lens shading follows the table's flag byte: 3 selects modulation mode 1, and any other value
  // returns it to mode 0. The result of setting the table does not affect this.
  if (CLSC2* lsc = LSC(c.self->ImageFlow(), c.ch)) lsc->LensShadingModulationModeSelect(flag == 3 ? 1 : 0);
  c.self->Print("[%s] CH = 0x%x AE ExpGainTable Set type %u, count %u, %d, %s\n", c.self->Name(), c.word, type, count,
                (int)flag, CDSControllerBase::FailSuffix(R(rc)));
  return R(rc);
}

// Answers in the layout TableSet reads: count at 16, flag at 18, entries from 20. The locals start
// at zero, so a filter that fails without filling them yields an empty table along with the
// failure code.
u32 TableGet(sAECtx const& c) {
  u32 type = c.U32(12);
  sCAEExpGainEntry entries[16] = {};
  u16 count = 0;
  u8 flag = 0;
  int rc = c.ae->ExpGainTableGet(c.ch, type, &count, entries, &flag);
  // Bounds the loop to the local array and the reply to 20 + 16 * 12 = 212 bytes, the length
  // listed for this command in the table below.
  if (count > 16) count = 16;
  c.W16(16, count);
  c.W8(18, flag);
  for (u16 i = 0; i < count; ++i) {
    u32 at = 20 + 12u * i;
    c.W32(at, (u32)entries[i].exposure);
    c.W32(at + 4, (u32)(entries[i].exposure >> 32));
    c.W32(at + 8, entries[i].gain);
  }
  c.self->Print("[%s] CH = 0x%x AE ExpGainTable Get type %u, count %u, %d, %s\n", c.self->Name(), c.word, type, count,
                (int)flag, CDSControllerBase::FailSuffix(R(rc)));
  return R(rc);
}

// Mode 3 is excluded although it lies inside the range. The upper bound differs by command:
// bracketing passes 9 and the strobe passes 8, so 9 is valid for the first only.
bool SphereModeValid(u32 m, u32 top) { return m != 3 && m <= top; }

}  // namespace

// Single entry point for the ids listed in channelCmdsExposure. Getters write their answer from
// offset 12 even when the filter reports a failure, in which case the host sees the
// zero-initialised locals or whatever the filter left in them. A return of 0 is not always
// acceptance: where a state check fails, or a metering mode is out of range, the command ends
// early with 0 and extraStatus carries the reason.
u32 CDSControllerBase::ExposureCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sAECtx c;
  c.self = this;
  c.record = record;
  c.b = reinterpret_cast<u8*>(cmd);
  c.length = length;
  c.ch = record->channel;
  c.word = cmd->hdrCh.channel;
  c.ae = AE(imageFlow, c.ch);
  c.ic = IC(imageFlow, c.ch);
  u16 const id = CIspCmdRead16(cmd, CISP_CMD_ID_OFFSET);
  // Start and stop go through AEEnable, and the two digital gain commands use only the capture
  // filter, so these four work without an auto-exposure filter. A new case that touches ae needs
  // no check of its own as long as its id is not added here.
  if (c.ae == nullptr && id != CISP_CMD_CH_AE_START && id != CISP_CMD_CH_AE_STOP && id != CISP_CMD_CH_AE_SDGC_PARAM_SET &&
      id != CISP_CMD_CH_AE_DGC_PARAM_SET)
    return kFailed;
  CAENorrow* ae = c.ae;
  unsigned long const ch = c.ch;
  u32 v32 = 0;
  u16 v16 = 0;
  u8 a8 = 0, b8 = 0;
  int rc = 0;
  switch (id) {
    // ---- plain forwards ----
    case CISP_CMD_CH_AE_BIAS_EXPOSURE_GET:
      rc = ae->ExposureBiasGet(ch, &v16);
      c.W16(12, v16);
      return R(rc);
    case CISP_CMD_CH_AE_BIAS_EXPOSURE_SET:
      rc = ae->ExposureBiasSet(ch, c.U16(12), c.U32(16), true);
      c.Said("AE Bias Exposure Set", c.U16(12), R(rc));
      return R(rc);
// Reads one 32-bit value from the filter and writes it at 12; it shares v32, which starts at 0.
#define AE_GET32(ID, CALL)         \
  case ID:                         \
    rc = ae->CALL(ch, &v32);       \
    c.W32(12, v32);                \
    return R(rc);
// Passes the 32-bit word at 12 to the filter. An empty TEXT drops the log line, as the frame-rate
// gain limit below uses it.
#define AE_SET32(ID, CALL, TEXT)                  \
  case ID:                                        \
    rc = ae->CALL(ch, c.U32(12), true);           \
    if (TEXT[0] != '\0') c.Said(TEXT, c.U32(12), R(rc)); \
    return R(rc);
      AE_GET32(CISP_CMD_CH_AE_CLIP_GET, OutlierClipCountGet)
      AE_SET32(CISP_CMD_CH_AE_CLIP_SET, OutlierClipCountSet, "AE Clip Set")
      AE_GET32(CISP_CMD_CH_AE_GAIN_CAP_GET, GainCapGet)
      AE_GET32(CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_GET, MaxIntegrationTimeGet)
      AE_GET32(CISP_CMD_CH_AE_STABILITY_GET, StabilityToUnstableGet)
      AE_SET32(CISP_CMD_CH_AE_STABILITY_SET, StabilityToUnstableSet, "AE Stability Set")
      AE_GET32(CISP_CMD_CH_AE_TARGET_GET, TargetBrightnessGet)
      AE_SET32(CISP_CMD_CH_AE_TARGET_SET, TargetBrightnessSet, "AE Target Set")
      AE_GET32(CISP_CMD_CH_AE_STABILITY_TO_STABLE_GET, StabilityToStableGet)
      AE_SET32(CISP_CMD_CH_AE_STABILITY_TO_STABLE_SET, StabilityToStableSet, "AE Stability Set")
      AE_GET32(CISP_CMD_CH_AE_GAIN_CAP_MIN_GET, GainCapMinGet)
      AE_SET32(CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, GainCapMinSet, "AE Gain Cap Min Set")
      AE_GET32(CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_GET, GainCapInIntegrationGet)
      AE_SET32(CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_SET, GainCapInIntegrationSet, "AE Gain Cap Max w/ EXP Set")
      AE_GET32(CISP_CMD_CH_AE_GAIN_CAP_OFF_GET, GainCapMinOffExpTimeGet)
      AE_SET32(CISP_CMD_CH_AE_GAIN_CAP_OFF_SET, GainCapMinOffExpTimeSet, "AE Gain Cap Off Time Set")
      AE_GET32(CISP_CMD_CH_AE_MODE_GET, OperationModeGet)
      AE_GET32(CISP_CMD_NORROW_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_GET, MaxFrameRateGainLimitGet)
      AE_SET32(CISP_CMD_NORROW_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_SET, MaxFrameRateGainLimitSet, "")
#undef AE_GET32
#undef AE_SET32
    case CISP_CMD_CH_AE_SPEED_GET:
      // Both directions are read, but only the first is answered; the one-way set command stores
      // the same value in both.
      rc = ae->ConvergenceSpeedGet(ch, &a8, &b8);
      c.W8(12, a8);
      return R(rc);
    case CISP_CMD_CH_AE_MANUAL_MODE_SET: return R(ae->ManualModeSet(ch, c.U8(12) == 1, true));
    case CISP_CMD_CH_AE_PANO_LIMIT_SET: {
      // The limits are signed, so 0xFF00 from the host arrives as -256.
      i16 up = (i16)c.U16(12), down = (i16)c.U16(14);
      rc = ae->PanoAELimitSet(ch, up, down, true);
      Print("[%s] CH = 0x%x   Pano Limits [up %d, down %d] %s\n", Name(), c.word, up, down, FailSuffix(R(rc)));
      return R(rc);
    }
    case CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_SET:
      // The qualified call picks CAMFBase's own PropertyWrite, past any overload or override in
      // the derived filter. The getter below reads the same property, 0x103.
      rc = ae->CAMFBase::PropertyWrite(ch, 0x103, c.U32(12), -1);
      Print("[%s] CH = 0x%x   Max Exposure Adjustment %d %s\n", Name(), c.word, (int)c.U32(12), FailSuffix(R(rc)));
      return R(rc);
    case CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_GET: {
      unsigned int v = 0;
      rc = ae->CAMFBase::PropertyRead(ch, 0x103, &v);
      c.W32(12, v);
      return R(rc);
    }
    case CISP_CMD_CH_AE_EV_MINUS_ENABLE:
      // The outcome of the write is dropped, so the host gets 0 whatever the filter answers.
      ae->CAMFBase::PropertyWrite(ch, 0x104, c.U16(12), -1);
      return 0;
    case CISP_CMD_CH_AE_EVMINUS_MINMAX_SET:
      rc = ae->EVMinusMinMaxSet(ch, c.U16(12), c.U16(14), true);
      Print("[%s] CH = 0x%x AE EVMinus Set [%u, %u] %s\n", Name(), c.word, c.U16(12), c.U16(14), FailSuffix(R(rc)));
      return R(rc);
    case CISP_CMD_CH_AE_EVMINUS_MINMAX_GET: {
      u16 lo = 0, hi = 0;
      rc = ae->EVMinusMinMaxGet(ch, &lo, &hi);
      c.W16(12, lo);
      c.W16(14, hi);
      return R(rc);
    }
    case CISP_CMD_CH_AE_2WAYSPEED_GET:
      rc = ae->ConvergenceSpeedGet(ch, &a8, &b8);
      c.W8(12, a8);
      c.W8(13, b8);
      return R(rc);
    case CISP_CMD_CH_AE_STABLE_GET: {
      u8 s = 0, u = 0, o = 0;
      rc = ae->StableGet(ch, &s, &u, &o);
      c.W8(12, s);
      c.W8(13, u);
      c.W8(14, o);
      Print("[%s] CH = 0x%x   AE Stable Get [stable:%u under:%u over:%u]  %s\n", Name(), c.word, s, u, o,
            FailSuffix(R(rc)));
      return R(rc);
    }
    case CISP_CMD_CH_AE_SLOW_SYNC_FLASH_GET: {
      bool on = false;
      rc = ae->SlowSyncFlashGet(ch, &on);
      c.W8(12, on);
      return R(rc);
    }
    case CISP_CMD_CH_AE_SLOW_SYNC_FLASH_SET:
      rc = ae->SlowSyncFlashSet(ch, c.U8(12) != 0, true);
      c.Said("Slow Sync Flash Set", c.U8(12), R(rc));
      return R(rc);
    case CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_SET: return R(ae->StageDetectEnableSet(ch, c.U8(12)));
    case CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_GET:
      rc = ae->StageDetectEnableGet(ch, &a8);
      c.W8(12, a8);
      return R(rc);
    case CISP_CMD_CH_AE_FDAE_WEIGHT_MULTIPLIER_SET:
      rc = ae->FdaeWeightMultiplierSet(ch, (i32)c.U32(12), true);
      c.Said("Fdae Weight Multiplier Set", c.U32(12), R(rc));
      return R(rc);
    case CISP_CMD_CH_AE_LUX_CALC_PARAMS_SET: {
      u32 p[2] = {c.U32(12), c.U32(16)};
      return R(ae->LuxCalcParamsSet(ch, p, true));
    }
    case CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_SUSPEND:
    case CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_RESUME: {
      // The exposure ratio belongs to the tone-curve filter, so this goes there rather than to the
      // auto-exposure. Suspend and resume are two separate properties, each triggered by writing
      // 1.
      CToneCurve* t = ToneCurve(imageFlow, ch);
      if (t == nullptr) return kFailed;
      return R(t->PropertyWrite(id == CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_SUSPEND ? 0xA01 : 0xA02, 1, -1));
    }
    case CISP_CMD_NORROW_CH_AE_DYNAMIC_SCENE_METERING_CONFIG_SET: {
      // The payload starts at offset 12, which is not a multiple of 8, so the record is copied to
      // an aligned buffer before it is viewed as a structure. The 40 bytes end at 52, the length
      // listed for this command.
      alignas(8) u8 rec[40];
      memcpy(rec, c.b + 12, sizeof rec);
      return R(ae->DynamicSceneMeteringConfigSet(ch, reinterpret_cast<sCAESceneDynamicMeteringParams const*>(rec), true));
    }
    case CISP_CMD_NORROW_CH_AE_DYNAMIC_SCENE_METERING_START: return R(ae->DynamicSceneMeteringStart(ch, true));
    case CISP_CMD_NORROW_CH_AE_DYNAMIC_SCENE_METERING_STOP: return R(ae->DynamicSceneMeteringStop(ch, true));
    case CISP_CMD_NORROW_CH_AE_WINDOW_WEIGHT_SET: return R(ae->WindowWeightSet(ch, c.b + 12, true));
    case CISP_CMD_NORROW_CH_AE_TILES_MATRIX_METADATA_ENABLE: return R(ae->TilesMatrixMetaDataEnable(ch, c.U32(12)));
    case CISP_CMD_NORROW_CH_AE_BINNING_GAIN_LUX_THRESHOLD_SET:
      return R(ae->BinningGainLuxThresholdSet(ch, c.U32(12), c.U32(16)));
    case CISP_CMD_NORROW_CH_AE_FD_SCENE_METERING_CONFIG_SET: {
      alignas(8) u8 rec[24];
      memcpy(rec, c.b + 12, sizeof rec);
      return R(ae->FDMeteringConfigSet(ch, reinterpret_cast<sCAEFDExposureParameters const*>(rec), true));
    }
    case CISP_CMD_NORROW_CH_AE_FD_SCENE_METERING_CONFIG_GET: {
      // Zeroed first, so a failed read sends zeros back to the host rather than stack contents.
      alignas(8) u8 rec[24] = {};
      rc = ae->FDMeteringConfigGet(ch, reinterpret_cast<sCAEFDExposureParameters*>(rec));
      memcpy(c.b + 12, rec, sizeof rec);
      return R(rc);
    }
    case CISP_CMD_NORROW_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_SET:
      return R(ae->GainConvergenceNormalizationSet(ch, c.U8(12)));
    case CISP_CMD_NORROW_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_GET:
      rc = ae->GainConvergenceNormalizationGet(ch, &a8);
      c.W8(12, a8);
      return R(rc);

    // ---- handlers of their own ----
    case CISP_CMD_CH_AE_START:
    case CISP_CMD_CH_AE_STOP: AEEnable(ch, id == CISP_CMD_CH_AE_START); return 0;
    case CISP_CMD_CH_AE_AGC_PARAM_SET:
      // Capture is programmed first and the auto-exposure learns the gain only if that worked, so
      // a refusal by capture leaves the filter's value alone.
      rc = c.ic != nullptr ? c.ic->ManualAnalogGainSet(ch, c.U16(12), true) : -1;
      if (rc == 0) rc = ae->GainSet(ch, c.U16(12), true);
      c.Said("AE AGC param Set", c.U16(12), R(rc));
      return R(rc);
    case CISP_CMD_CH_AE_SDGC_PARAM_SET:
    case CISP_CMD_CH_AE_DGC_PARAM_SET: {
      bool const sensor = id == CISP_CMD_CH_AE_SDGC_PARAM_SET;
      rc = c.ic == nullptr ? -1
           : sensor        ? c.ic->ManualSensorDigitalGainSet(ch, c.U16(12), true)
                           : c.ic->ManualDigitalGainSet(ch, c.U16(12), true);
      c.Said(sensor ? "AE SDGC param Set" : "AE DGC param Set", c.U16(12), R(rc));
      return R(rc);
    }
    case CISP_CMD_CH_AE_GAIN_CAP_SET:
      rc = ae->GainCapSet(ch, c.U32(12), true);
      // The filter has to accept the cap before it is remembered in the channel record and passed
      // to capture. If the capture write then fails, the record still holds the new cap.
      if (rc == 0) {
        record->gainCap = c.U32(12);
        rc = c.ic != nullptr ? c.ic->PropertyWrite(ch, 0x53A, c.U32(12)) : -1;
      }
      c.Said("AE Gain Cap Set", c.U32(12), R(rc));
      return R(rc);
    case CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET:
      // Capture takes the limit only once the AE has taken it.
      rc = ae->MaxIntegrationTimeSet(ch, c.U32(12), true);
      if (rc == 0) rc = c.ic != nullptr ? c.ic->PropertyWrite(ch, 0x53B, c.U32(12)) : -1;
      c.Said("AE Integration Time Max Set", c.U32(12), R(rc));
      return R(rc);
    case CISP_CMD_CH_AE_INTEGRATION_TIME_SET: {
      u32 t = c.U32(12);
      if (record->startedFlag) {
        sAEEntry e{};
        // Shortens the time to the longest frame instead of refusing it: at a minimum of 15 fps
        // (3840) the limit is 256000000 / 3840 = 66666 microseconds. If the configuration cannot
        // be read, the time passes unchanged. The log below shows the host's value, not the
        // shortened one.
        if (EntryGet(c, &e) && e.minRate != 0 && t > 256000000u / e.minRate) t = 256000000u / e.minRate;
      }
      // While the auto-exposure is running unsuspended, capture is not written here; rc is still
      // 0, so only the filter receives the time.
      if (!record->aeRunning || record->aeSuspended) rc = c.ic != nullptr ? c.ic->ManualExposureTimeSet(ch, t, true) : -1;
      if (rc == 0) rc = ae->IntegrationTimeSet(ch, t, true);
      c.Said("AE Integration Time Set", c.U32(12), R(rc));
      return R(rc);
    }
    case CISP_CMD_CH_AE_INTEGRATION_GAIN_SET: return ManualExposure(c);
    case CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MIN_GET:
    case CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MAX_GET: {
      sAEEntry e{};
      // Both limits come from the current configuration: the shortest time from its line values,
      // the longest from its minimum frame rate. The 64-bit product is needed because lines *
      // 1000000 exceeds 32 bits from 4295 lines on. A zero divisor is answered with 0.
      if (!EntryGet(c, &e)) return kFailed;
      if (id == CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MIN_GET)
        c.W32(12, e.lineLength != 0 ? (u32)((u64)e.lines * 1000000u / e.lineLength) : 0);
      else
        c.W32(12, e.minRate != 0 ? 256000000u / e.minRate : 0);
      return 0;
    }
    case CISP_CMD_CH_AE_FRAME_RATE_MAX_GET:
    case CISP_CMD_CH_AE_FRAME_RATE_MIN_GET:
      // Without a configuration there is no rate to report: the command returns 0 and the answer
      // word stays as the host sent it.
      if (!ChannelCmdHasConfiguration(record, extraStatus)) return 0;
      c.W32(12, AEMinMaxFrameRateGet(record, id == CISP_CMD_CH_AE_FRAME_RATE_MAX_GET));
      return 0;
    case CISP_CMD_CH_AE_FRAME_RATE_MAX_SET: {
      if (!ChannelCmdHasConfiguration(record, extraStatus)) return 0;
      u32 rate = c.U32(12);
      // Capture takes the rate as the one its frames are held to.
      record->requestedFrameRate = (u16)rate;
      // The bitwise OR does not short-circuit, so both the auto-exposure limit and capture are
      // tried even if one fails. Their order is not fixed by the language, so neither call may
      // depend on the other.
      rc = AEMinMaxFrameRateSet(record, (u16)rate, true) | (c.ic != nullptr ? c.ic->InitFrameRateSet(ch, rate) : -1);
      // Only a rate that both accepted becomes the native rate, and it must be stored before the
      // two calls that follow, which work from the record.
      if (rc == 0) {
        record->configurationInformation.nativeFrameRate = (u16)rate;
        SlaveCameraFrameSkippingControl(record);
        PipelineFrequencyRequest(record);
      }
      c.Said("AE Frame Rate Max Set", rate, R(rc));
      return R(rc);
    }
    case CISP_CMD_CH_AE_FRAME_RATE_MIN_SET:
      if (!ChannelCmdHasConfiguration(record, extraStatus)) return 0;
      rc = AEMinMaxFrameRateSet(record, (u16)c.U32(12), false);
      c.Said("AE Frame Rate Min Set", c.U32(12), R(rc));
      return R(rc);
    case CISP_CMD_CH_AE_PARAM_GET: {
      sAEControlParam p{};
      rc = ae->ControlParamGet(ch, &p);
      // The host gets six of the parameter words, 0 to 3, 7 and 9, packed into offsets 12 to 35.
      // The copy depends on the word order of sAEControlParam, so a change to that structure
      // changes this reply.
      u32 w[13];
      memcpy(w, &p, sizeof w);
      c.W32(12, w[0]);
      c.W32(16, w[1]);
      c.W32(20, w[2]);
      c.W32(24, w[3]);
      c.W32(28, w[7]);
      c.W32(32, w[9]);
      return R(rc);
    }
    case CISP_CMD_CH_AE_SPEED_SET: return Speed(c, c.U8(12), c.U8(12), false);
    case CISP_CMD_CH_AE_2WAYSPEED_SET: return Speed(c, c.U8(12), c.U8(13), true);
    case CISP_CMD_CH_AE_PREFLASH_PARAM_SET: {
      sAEMainFlashParams p{};
      // Read, modify, write: the host supplies only the first four bytes, and the rest of the
      // parameters keep their current values. If the read fails, nothing is written.
      rc = ae->MainFlashParamsGet(ch, &p);
      if (rc == 0) {
        u32 v = c.U32(12);
        memcpy(p.bytes, &v, 4);
        rc = ae->MainFlashParamsSet(ch, &p, true);
      }
      return R(rc);
    }
    case CISP_CMD_CH_AE_UPDATE_SUSPEND:
    case CISP_CMD_CH_AE_UPDATE_RESUME: {
      bool const suspend = id == CISP_CMD_CH_AE_UPDATE_SUSPEND;
      u8 mask = 0;
      ae->suspendMaskGet(ch, &mask);
      // A nonzero mask means the filter is holding the channel suspended by itself during startup.
      // The host's request is then logged and ignored with a return of 0, and the record's flag
      // does not change.
      if (mask != 0) {
        Print(suspend ? "WRN:AE suspend not supported during startup of slave channel (autoSuspendMask = 0x%x)\n"
                      : "WRN:AE resume not supported during startup of slave channel (autoSuspendMask = 0x%x)\n",
              mask);
        return 0;
      }
      rc = suspend ? ae->UpdateSuspend(ch, true) : ae->UpdateResume(ch, true);
      // Updated only on success, because ManualExposure and the integration time command rely on
      // this flag to decide whether manual values may reach the hardware.
      if (rc == 0) record->aeSuspended = suspend;
      return R(rc);
    }
    case CISP_CMD_CH_AE_BRACKETING_MODE_SET: {
      // Sign-extended from 16 bits, so 0xFFFF is stored as -1.
      i32 mode = (i16)c.U16(12);
      u32 sphere = c.U32(16);
      record->aeBracketingMode = mode;
      // While frame skipping is controlled (the master/slave sync flag), a
      // slave's mode is its master's too.
      if (masterSlaveSyncFlag != 0 && configurator != nullptr) {
        // A negative answer means there is no master, and a channel that is its own master has
        // already been updated above.
        long master = configurator->MasterChannelGet(ch);
        if (master >= 0 && (unsigned long)master != ch)
          if (sDSCChannelInfo* m = ChannelRecord((unsigned long)master)) m->aeBracketingMode = mode;
      }
      u32 result = 0;
      // The mode is already stored at this point; an invalid sphere value keeps the previous
      // sphereMode and makes the command report failure.
      if (SphereModeValid(sphere, 9)) {
        record->sphereMode = sphere;
      } else {
        LUMO_ERROR(10, "Invalid OIS bracketing mode  0x%08x\n", sphere);
        result = kFailed;
      }
      Print("[%s] CH = 0x%x   AE Bracketing Mode %d, SphereMode %d %s\n", Name(), c.word, (int)mode, (int)sphere,
            FailSuffix(result));
      return result;
    }
    case CISP_CMD_CH_AE_MODE_SET: {
      if (!ChannelCmdIsStarted(record, extraStatus)) return 0;
      u16 mode = c.U16(12);
      // Tone mapping is told the mode before the auto-exposure switches; the result of that write
      // is not reported.
      if (CLTMVodo* ltm = LTM(imageFlow, ch)) ltm->PropertyWrite(0x203, mode, -1);
      rc = ae->OperationModeSet(ch, mode, true);
      Print("[%s] CH = 0x%x   AE Mode %d %s\n", Name(), c.word, (int)mode, FailSuffix(R(rc)));
      return R(rc);
    }
    case CISP_CMD_CH_AE_INTEGRATION_TABLE_SET: return TableSet(c);
    case CISP_CMD_CH_AE_INTEGRATION_TABLE_GET: return TableGet(c);
    case CISP_CMD_NORROW_CH_AE_METERING_MODE_SET: {
      u8 mode = c.U8(12);
      // An unknown mode is refused through extraStatus, with a return value of 0 and without
      // reaching the filter.
      if (mode > 3) {
        *extraStatus = 2;
        return 0;
      }
      rc = ae->MeteringModeSet(ch, mode, true);
      c.Said("AE Metering Mode Set", mode, R(rc));
      return R(rc);
    }
    case CISP_CMD_NORROW_CH_AE_METERING_MODE_GET: {
      sAEControlParam p{};
      rc = ae->ControlParamGet(ch, &p);
      // A mode outside 0 to 3 is not reported; the byte at 12 then stays as the host sent it.
      if (p.meteringMode <= 3) c.W8(12, (u8)p.meteringMode);
      return R(rc);
    }
    case CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_SET: {
      u8 aeStatus = c.U8(12), awbStatus = c.U8(13);
      // A status outside 1 to 4 is treated as 0, and the count is limited to 2 because the arrays
      // below hold two frequencies.
      if (aeStatus < 1 || aeStatus > 4) aeStatus = 0;
      u16 count = c.U16(14);
      if (count > 2) count = 2;
      u32 f[2] = {c.U32(16), c.U32(20)};
      u16 a[2] = {c.U16(24), c.U16(26)}, bb[2] = {c.U16(28), c.U16(30)};
      rc = ae->FlickerFreqSet(ch, aeStatus, count, f, a, bb, true, true);
      if (CAWBNorrow* awb = AWB(imageFlow, ch))
        rc = awb->FlickerDetectionResultSet(ch, awbStatus, c.b + 32, c.U32(40), c.U16(24), c.U16(28), c.U16(26));
      return R(rc);
    }
    case CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET: {
      // Sets one known frequency, with status 1 and a count of 1; the second slot and the two side
      // arrays are zero fillers.
      u32 f[2] = {c.U32(12), 0};
      u16 z[2] = {0, 0};
      rc = ae->FlickerFreqSet(ch, 1, 1, f, z, z, true, false);
      Print("[%s] CH = 0x%x AE FlickerFreqUpdateCurrentSet freq=%d %s \n", Name(), c.word, (int)f[0], FailSuffix(R(rc)));
      return R(rc);
    }
    case CISP_CMD_NORROW_CH_AE_PSEUDO_Y_WEIGHT_SET: {
      // Scales the three weights so that they add up to about 4096: 77, 150 and 29 sum to 256 and
      // become 1232, 2400 and 464. Division rounds down, so 1, 1, 1 gives 1365 each, 4095 in
      // total. The largest product, 65535 * 4096, still fits 32 bits, and three zeros give zero
      // weights instead of a division by zero.
      u32 r = c.U16(12), g = c.U16(14), b = c.U16(16), sum = r + g + b;
      auto w = [sum](u32 x) { return (u16)(sum != 0 ? x * 4096u / sum : 0); };
      return R(ae->PseudoYWeightSet(ch, w(r), w(g), w(b)));
    }
    case CISP_CMD_CH_AE_STROBE_PARAM_SET: return StrobeParamSet(record, cmd, length, extraStatus);
    default: return kFailed;
  }
}

// Prepares and fires a flash sequence. It settles the sphere mode and the focus flag, fills the
// request for capture, gives the auto-exposure its flash values, names the cameras taking part and
// calls DoFlash last, so that everything the sequence needs is in place beforehand. The channel
// must be started, and both the auto-exposure and capture filters must exist; the focus filter is
// optional.
u32 CDSControllerBase::StrobeParamSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  if (!ChannelCmdIsStarted(record, extraStatus)) return 0;
  unsigned long const ch = record->channel;
  CAENorrow* ae = AE(imageFlow, ch);
  CICBase* ic = IC(imageFlow, ch);
  if (ae == nullptr || ic == nullptr) return kFailed;
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  u32 const word = cmd->hdrCh.channel;
  u32 sphere = CIspCmdRead32(b, 32);
  if (!SphereModeValid(sphere, 8)) {
    LUMO_ERROR(10, "Invalid OIS bracketing mode  0x%08x\n", sphere);
    // Unlike the bracketing command, a bad sphere mode does not fail the strobe; it goes on with
    // mode 0.
    sphere = 0;
  }
  // Bit 31 of the channel word marks a flash for several cameras, in which case the word carries a
  // mask of them.
  bool const multi = (word & 0x80000000u) != 0;
  // The flash request (sCICFlashParam).
  // The capture's flash parameter record in its natural layout: 28 bytes,
  // the strobe's maximum load at 12 and the main-flash settings at 16.
  struct {
    u8 multi, focus;
    u32 sphere;
    u16 a, b;
    u32 c, d, e, mask;
  } request{};
  request.multi = multi;
  // The focus flag: with the focus hint on (0x741), whether the focus
  // filter wants its search under the flash (asked with its partner when
  // the flash set holds two cameras that focus); without it, the host's
  // focus request or a one-shot search running.
  CAFNorrow* af = AF(imageFlow, ch);
  unsigned int hintOn = 0;
  // A failed read counts as the hint being off, which selects the host-driven branch below.
  if (af != nullptr && af->PropertyRead(ch, 0x741, &hintOn) != 0) hintOn = 0;
  if (hintOn != 0) {
    u32 const set = FlashChannelSet(ch, word);
    u32 focusing = 0;
    // Counts the cameras in the flash set that can focus and have a configuration, 0xFFFF standing
    // for none. Both the fixed limit of 15 and channelCount bound the index into channelInfo.
    for (unsigned long c = 0; c < 15 && c < channelCount; ++c)
      if ((set >> c & 1) != 0 && channelInfo[c].afCapable != 0 && channelInfo[c].currentConfiguration != 0xFFFF)
        ++focusing;
    // Focusing under the flash is the default: the flag becomes 0 only if the filter answers
    // successfully with 0. The second argument is true for exactly two focusing cameras; one or
    // three make it false.
    u8 answer = 1;
    request.focus = af->FocusNowHintPreFlashFWGet(ch, focusing == 2, &answer) == 0 ? answer != 0 : 1;
  } else {
    unsigned int running = 0;
    if (af != nullptr && af->PropertyRead(ch, 0x737, &running) != 0) running = 0;
    // Either source is enough: a host word of 0 with a search running still gives 1. Without a
    // focus filter, running stays 0 and the host's word decides alone.
    request.focus = (CIspCmdRead16(b, 12) | running) != 0;
  }
  request.sphere = sphere;
  request.a = CIspCmdRead16(b, 14);
  request.b = CIspCmdRead16(b, 28);
  request.c = CIspCmdRead32(b, 36);
  request.d = CIspCmdRead32(b, 16);
  request.e = CIspCmdRead32(b, 40);
  // The last word is optional. A 44-byte command, the length listed in the table, ends before it
  // and gets 0; from 48 bytes on it is read.
  request.mask = length >= 48 ? CIspCmdRead32(b, 44) : 0;
  // Capture receives only a pointer to this local structure, so its layout is fixed at compile
  // time: two bytes, two of padding, sphere at 4, the 16-bit pair at 8 and 10, then four words
  // from 12 to 28.
  static_assert(sizeof request == 28 && offsetof(decltype(request), c) == 12, "flash parameter record layout");
  // The words are not in the order the host sent them: offsets 16 and 40 come first, then 20 and
  // 24. The first two also travel in the request as d and e.
  u32 exposure[4] = {CIspCmdRead32(b, 16), CIspCmdRead32(b, 40), CIspCmdRead32(b, 20), CIspCmdRead32(b, 24)};
  // The focus filter starts no search of its own until the sequence is over.
  if (af != nullptr) af->PropertyWrite(ch, 0x736, 1, -1);
  int rc = ae->ManualFlashExposureSet(ch, reinterpret_cast<sAEFlashManualExposure const*>(exposure), true);
  // If the capture was prepared beforehand, the converge-and-save step is skipped. The flag is
  // cleared right after, so one preparation covers a single strobe command and the next one
  // converges again.
  if (!record->capturePrepared) rc = ae->ConvergeAndSaveAEParams(ch, false, true);
  record->capturePrepared = 0;
  // The cameras of the flash for capture (the word's mask with bit 31, else
  // this channel) and, with bit 31, the frame history's still-capture set.
  u32 const named = CIspChWordMask(word);
  // Must precede DoFlash. For a single camera the set is just this channel's bit, for example 1 <<
  // 2 = 4 on channel 2.
  ic->PropertyWrite(ch, 0x5A6, multi ? named : 1u << ch);
  if (multi && frameHistory != nullptr) rc |= frameHistory->PropertyWrite(ch, 0xD07, named);
  rc |= ic->DoFlash(ch, &request);
  Print("[%s] CH = 0x%x (IC %d, AE %d)  Flash Param Set [AF %u, Sphere %u camML: 0x%x] %s\n", Name(), word, 0, rc,
        request.focus, sphere, request.mask, FailSuffix(R(rc)));
  return R(rc);
}

// LEN counts from the start of the command, header included: a 32-bit value at 12 gives 16, and a
// single byte there gives 13.
#define AE_CMD(ID, LEN) {ID, LEN, &CDSControllerBase::ExposureCommand}
// The rows share one handler, so a new command needs a row here as well as a case in
// ExposureCommand; an id without a case ends in the default branch and fails. The length has to
// cover the fixed offsets the case reads or writes, since the accessors do not check. The
// integration table set lists 20, its fixed part, and TableSet checks the rest.
const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsExposure[] = {
    AE_CMD(CISP_CMD_CH_AE_START, 12),
    AE_CMD(CISP_CMD_CH_AE_STOP, 12),
    AE_CMD(CISP_CMD_CH_AE_AGC_PARAM_SET, 14),
    AE_CMD(CISP_CMD_CH_AE_BIAS_EXPOSURE_GET, 14),
    AE_CMD(CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20),
    AE_CMD(CISP_CMD_CH_AE_CLIP_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_CLIP_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_FRAME_RATE_MAX_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_FRAME_RATE_MIN_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_GAIN_CAP_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_GAIN_CAP_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_PARAM_GET, 36),
    AE_CMD(CISP_CMD_CH_AE_SPEED_GET, 13),
    AE_CMD(CISP_CMD_CH_AE_SPEED_SET, 13),
    AE_CMD(CISP_CMD_CH_AE_STABILITY_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_STABILITY_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_STROBE_PARAM_SET, 44),
    AE_CMD(CISP_CMD_CH_AE_SDGC_PARAM_SET, 14),
    AE_CMD(CISP_CMD_CH_AE_DGC_PARAM_SET, 14),
    AE_CMD(CISP_CMD_CH_AE_LUX_CALC_PARAMS_SET, 20),
    AE_CMD(CISP_CMD_CH_AE_TARGET_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_TARGET_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_PREFLASH_PARAM_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12),
    AE_CMD(CISP_CMD_CH_AE_UPDATE_RESUME, 12),
    AE_CMD(CISP_CMD_CH_AE_STABILITY_TO_STABLE_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_STABILITY_TO_STABLE_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MIN_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_MANUAL_MODE_SET, 13),
    AE_CMD(CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MAX_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_GAIN_CAP_MIN_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_GAIN_CAP_OFF_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_GAIN_CAP_OFF_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20),
    AE_CMD(CISP_CMD_CH_AE_MODE_SET, 14),
    AE_CMD(CISP_CMD_CH_AE_MODE_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_PANO_LIMIT_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_EV_MINUS_ENABLE, 14),
    AE_CMD(CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_SUSPEND, 12),
    AE_CMD(CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_RESUME, 12),
    AE_CMD(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32),
    AE_CMD(CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, 16),
    AE_CMD(CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 16),
    AE_CMD(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 20),
    AE_CMD(CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, 212),
    AE_CMD(CISP_CMD_CH_AE_2WAYSPEED_SET, 14),
    AE_CMD(CISP_CMD_CH_AE_2WAYSPEED_GET, 14),
    AE_CMD(CISP_CMD_CH_AE_STABLE_GET, 15),
    AE_CMD(CISP_CMD_CH_AE_SLOW_SYNC_FLASH_GET, 13),
    AE_CMD(CISP_CMD_CH_AE_SLOW_SYNC_FLASH_SET, 13),
    AE_CMD(CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_SET, 13),
    AE_CMD(CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_GET, 13),
    AE_CMD(CISP_CMD_CH_AE_FDAE_WEIGHT_MULTIPLIER_SET, 16),
    AE_CMD(CISP_CMD_NORROW_CH_AE_DYNAMIC_SCENE_METERING_CONFIG_SET, 52),
    AE_CMD(CISP_CMD_NORROW_CH_AE_DYNAMIC_SCENE_METERING_START, 12),
    AE_CMD(CISP_CMD_NORROW_CH_AE_DYNAMIC_SCENE_METERING_STOP, 12),
    AE_CMD(CISP_CMD_NORROW_CH_AE_WINDOW_WEIGHT_SET, 16),
    AE_CMD(CISP_CMD_NORROW_CH_AE_METERING_MODE_SET, 13),
    AE_CMD(CISP_CMD_NORROW_CH_AE_METERING_MODE_GET, 13),
    AE_CMD(CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_SET, 44),
    AE_CMD(CISP_CMD_NORROW_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_SET, 16),
    AE_CMD(CISP_CMD_NORROW_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_GET, 16),
    AE_CMD(CISP_CMD_NORROW_CH_AE_TILES_MATRIX_METADATA_ENABLE, 16),
    AE_CMD(CISP_CMD_NORROW_CH_AE_BINNING_GAIN_LUX_THRESHOLD_SET, 20),
    AE_CMD(CISP_CMD_NORROW_CH_AE_PSEUDO_Y_WEIGHT_SET, 18),
    AE_CMD(CISP_CMD_NORROW_CH_AE_FD_SCENE_METERING_CONFIG_SET, 36),
    AE_CMD(CISP_CMD_NORROW_CH_AE_FD_SCENE_METERING_CONFIG_GET, 36),
    AE_CMD(CISP_CMD_NORROW_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_SET, 13),
    AE_CMD(CISP_CMD_NORROW_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_GET, 13),
    AE_CMD(CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET, 16),
};
#undef AE_CMD
// Computed here because the array's size is known only where its initialiser is visible; rows can
// be added without touching a number.
const u32 CDSControllerBase::channelCmdsExposureCount = sizeof channelCmdsExposure / sizeof channelCmdsExposure[0];

// The host's focus commands of the camera controller's base layer: they go
// to the channel's focus filter, to image capture's focus control, or to the
// controller's own focus operations.
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "filters/PDAF/CPDAF.h"
#include "lumo/CLogger.h"

#include <string.h>

using namespace dscfilters;

namespace {

// Carries out the host's focus commands for one channel. The table at the end pairs command ids
// with lengths, and its rows all lead to one switch. Arguments are read at fixed byte offsets from
// +12, and a reply is written over the same buffer, so a case must read what it needs before it
// answers. The focus filter, image capture and the phase-detection engine are each optional, and a
// case tests the one it is about to call. The answer is 0 or -1; finer error codes are dropped on
// the way out.
constexpr u32 kFailed = 0xFFFFFFFFu;
u32 R(int rc) { return rc == 0 ? 0 : kFailed; }

// The focus filter's property of multi-camera focus, and its focus-hint switch.
enum : u32 { kPropMultiCamFocus = 0x72B, kPropFocusNowHintFW = 0x741, kPropOneShotHoldsCaf = 0x718,
             kPropFocusTracking = 0x717 };

// A one-byte focus-filter getter: the byte at +12, nothing copied when the
// query fails.
template <class F>
u32 ByteGet(u8* b, F get) {
  // Zero only gives the local a defined value. The host's byte at +12 is left as it was sent when
  // the getter fails.
  u8 v = 0;
  if (get(&v) != 0) return kFailed;
  b[12] = v;
  return 0;
}

// The scan history's reply: count at +12, positions from +16, the
// per-window score records from +528.
enum : u32 { kHistoryPositionsAt = 16, kHistoryRecordsAt = 528, kHistoryBytes = 528 + 16 * (256 * 8 + 4) };

}  // namespace

// The search positions' command: the count as a u32 at +12, the positions
// (bytes, 0 .. 255) from +16.
enum : u32 { kSearchCountAt = 12, kSearchPositionsAt = 16, kSearchPositionsMax = 256 };

// A command whose channel word addresses several channels always yields 1. Otherwise both the sync
// flag and a running multi-camera session are needed: sync flag 1 with session 0 gives 0, and 1
// with 1 gives 1.
u32 CDSControllerBase::MultiCamFocusMasterFlag(u32 word) const {
  if (CIspChWordIsMulti(word)) return 1;
  return masterSlaveSyncFlag != 0 && multiCameraSession != 0 ? 1u : 0u;
}

// Two forms of the channel are in use here. The record's number indexes the filters, while the raw
// word from the command goes to the logs and to the multi-camera test, so they must not be
// swapped. Only the search-position and scan-history cases look at length; the others rely on the
// minimum in their table row.
u32 CDSControllerBase::FocusCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  u8* b = reinterpret_cast<u8*>(cmd);
  unsigned long const ch = record->channel;
  u32 const word = cmd->hdrCh.channel;
  u16 const id = CIspCmdRead16(cmd, CISP_CMD_ID_OFFSET);
  CAFNorrow* af = AF(imageFlow, ch);
  CICBase* ic = IC(imageFlow, ch);
  switch (id) {
    case CISP_CMD_CH_AF_START:
    // Start and stop share one call, and the comparison supplies the enable argument: true for the
    // start id, false for the stop id.
    case CISP_CMD_CH_AF_STOP: return R(AFEnable(ch, id == CISP_CMD_CH_AF_START));
    case CISP_CMD_CH_AF_FOCUS_POS_GET: {
      if (ic == nullptr) return kFailed;
      // The answer is the lens position in force (0 .. 255), not the
      // actuator's position mode that precedes its DAC code.
      sCICFocusConfig cfg{};
      int rc = ic->FocusConfigGet(ch, &cfg);
      u16 const position = cfg.lensPosition;
      if (rc == 0) b[12] = u8(position);
      // The mask makes the log show the same byte the host receives: a lens position of 0x0180
      // would be answered and logged as 0x80, that is 128. The log line is printed on failure as
      // well.
      Print("[%s] CH = 0x%x   AF Focus Position Get [%u] %s\n", Name(), word, (unsigned)(position & 0xFF),
            FailSuffix(R(rc)));
      return R(rc);
    }
    case CISP_CMD_CH_AF_EARLYOUT_GET: {
      if (af == nullptr) return kFailed;
      u8 r[4] = {};
      if (af->EarlyOutParamGet(ch, r) != 0) return kFailed;  // nothing copied
      memcpy(b + 12, r, sizeof r);
      return 0;
    }
    case CISP_CMD_CH_AF_EARLYOUT_SET: {
      if (af == nullptr) return kFailed;
      u8 r[4];
      memcpy(r, b + 12, sizeof r);
      return R(af->EarlyOutParamSet(ch, r, true));
    }
    case CISP_CMD_CH_AF_SEARCH_POS_GET: {
      if (af == nullptr) return kFailed;
      // This needs a length of at least 16, since a shorter one would wrap the unsigned
      // subtraction to a huge room. A length of 48 leaves room for 32 positions; a length of 400
      // leaves 384, which the next line cuts to 256.
      u32 const room = length - kSearchPositionsAt;
      // The count field works both ways: it goes in as the capacity of the buffer and comes back
      // as the number of positions. The filter is handed the command's own bytes, so the positions
      // need no copy afterwards.
      sAFSearchPos r{b + kSearchPositionsAt, u16(room < kSearchPositionsMax ? room : kSearchPositionsMax)};
      int const rc = af->SearchPositionGet(ch, &r);
      if (rc == 0) {
        // Widened first because the reply's count is a 32-bit word; copying the narrower field
        // directly would leave part of that word unset.
        u32 const count = r.count;
        memcpy(b + kSearchCountAt, &count, sizeof count);
      }
      return R(rc);
    }
    case CISP_CMD_CH_AF_SEARCH_POS_SET: {
      if (af == nullptr) return kFailed;
      // With the firmware's focus hints on, they lay out the positions.
      unsigned v = 0;
      // The host is told 0 although its positions were ignored. If the property cannot be read,
      // the hints count as off and the positions are taken.
      if (af->PropertyRead(ch, kPropFocusNowHintFW, &v) == 0 && v != 0) return 0;
      u32 count;
      memcpy(&count, b + kSearchCountAt, sizeof count);
      // The whole word is the count: one above 256 is refused, never cut
      // to 16 bits; so is one that would read past the command.
      if (count == 0 || count > kSearchPositionsMax || count > length - kSearchPositionsAt) {
        // A command of 20 bytes carries 4 positions, so a count of 5 ends here, as does a count of
        // 0.
        LUMO_ERR("[%s] CH = 0x%x   AF search positions: count %u refused (%u bytes carried)\n", Name(), word, count,
                 length - kSearchPositionsAt);
        return kFailed;
      }
      sAFSearchPos const r{b + kSearchPositionsAt, u16(count)};
      return R(af->SearchPositionSet(ch, &r, true));
    }
    case CISP_CMD_CH_AF_ONE_SHOT: {
      // Written before the scan is started, so the filter has the multi-camera setting by then.
      // Its result is not looked at, and without a filter the controller's one-shot is still tried
      // and decides the answer.
      if (af != nullptr) af->PropertyWrite(ch, kPropMultiCamFocus, MultiCamFocusMasterFlag(word), -1);
      return R(AFOneShot(ch));
    }
    case CISP_CMD_CH_AF_UPDATE_SUSPEND: return af != nullptr ? R(af->UpdateSuspend(ch, true)) : kFailed;
    case CISP_CMD_CH_AF_UPDATE_RESUME: return af != nullptr ? R(af->UpdateResume(ch, true)) : kFailed;
    case CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_GET: return af != nullptr ? R(af->WindowWeightGet(ch, b + 12)) : kFailed;
    case CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET: return R(AFOverrideFocusPos(ch, CIspCmdRead16(b, 12)));
    case CISP_CMD_CH_AF_SOFTLANDING_SET: return ic != nullptr ? R(ic->FocusSoftLandingConfigSet(ch, b + 12)) : kFailed;
    case CISP_CMD_CH_AF_SOFTLANDING_GET: {
      if (ic == nullptr) return kFailed;
      u8 r[12] = {};
      int const rc = ic->FocusSoftLandingConfigGet(ch, r);
      // The 12 bytes fill the command exactly up to its table length of 24. They go through a
      // local so that a failed query leaves the host's bytes alone.
      if (rc == 0) memcpy(b + 12, r, sizeof r);
      return R(rc);
    }
    case CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE: {
      if (ic == nullptr) return kFailed;
      // The request is remembered in the channel record before anything is called, so it stays
      // there even if image capture refuses it or the sensor does not switch contexts.
      record->highFrameRateAutoFocusFlag = b[12] != 0;
      // Only a sensor that switches contexts runs the fast focus frames.
      bool const on = record->highFrameRateAutoFocusFlag != 0 && record->contextSwitchMode != 0;
      u32 const rc = R(ic->HighFPSAFConfig(ch, on));
      // The log shows the host's request, not the value handed to image capture: with context
      // switching off it prints ON while capture was given false.
      Print("[%s] CH = 0x%x   High FrameRate AF Set [%s] %s\n", Name(), word,
            record->highFrameRateAutoFocusFlag ? "ON" : "OFF", FailSuffix(rc));
      return rc;
    }
    case CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET: return af != nullptr ? R(af->FocusNowHintFWParamsSet(ch, b + 12, true)) : kFailed;
    case CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET:
      return af != nullptr ? ByteGet(b, [&](u8* v) { return af->FocusNowHintFWParamsGet(ch, v); }) : kFailed;
    case CISP_CMD_CH_AF_NEWCBAFSTATS_SET: return af != nullptr ? R(af->NewCBAFStatsParamsSet(ch, b + 12, true)) : kFailed;
    case CISP_CMD_CH_AF_NEWCBAFSTATS_GET:
      return af != nullptr ? ByteGet(b, [&](u8* v) { return af->NewCBAFStatsParamsGet(ch, v); }) : kFailed;
    case CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET:
      return af != nullptr ? R(af->FocusRangeRestrictionModeSet(ch, b + 12, true)) : kFailed;
    case CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET:
      return af != nullptr ? ByteGet(b, [&](u8* v) { return af->FocusRangeRestrictionModeGet(ch, v); }) : kFailed;
    case CISP_CMD_CH_AF_TESSRX_SET: return af != nullptr ? R(af->CubrixParamsSet(ch, b + 12, true)) : kFailed;
    case CISP_CMD_CH_AF_TESSRX_GET:
      return af != nullptr ? ByteGet(b, [&](u8* v) { return af->CubrixParamsGet(ch, v); }) : kFailed;
    case CISP_CMD_CH_AF_NEWCBAFSEARCH_SET: {
      if (af == nullptr) return kFailed;
      // Four options in the u32 at +12, the fifth at +16.
      u8 o[5];
      memcpy(o, b + 12, 4);
      o[4] = b[16];
      return R(af->NewCBAFSearchParamsSet(ch, o, true));
    }
    case CISP_CMD_CH_AF_NEWCBAFSEARCH_GET: {
      if (af == nullptr) return kFailed;
      u8 o[5] = {};
      // Nothing is copied unless all five options were read, so the host never gets a partly
      // updated set.
      if (af->NewCBAFSearchParamsGet(ch, o) != 0) return kFailed;
      memcpy(b + 12, o, 4);
      b[16] = o[4];
      return 0;
    }
    case CISP_CMD_NORROW_CH_AF_PEAK_PREDICT_ENABLE_SET:
      return af != nullptr ? R(af->PeakPredictEnable(ch, b[12] != 0, true)) : kFailed;
    case CISP_CMD_NORROW_CH_AF_PEAK_TRACKING_ENABLE: return R(AFPeakTrackingEnable(ch, b[12] != 0));
    case CISP_CMD_NORROW_CH_AF_PEAK_TRACKING_START: {
      // Peak tracking sets the multi-camera property to 1 outright, where the one-shot command
      // works it out from the channel word and the session.
      if (af != nullptr) af->PropertyWrite(ch, kPropMultiCamFocus, 1, -1);
      u32 a, s;
      memcpy(&a, b + 12, 4);
      memcpy(&s, b + 16, 4);
      return R(AFPeakTrackingStart(ch, a, s));
    }
    case CISP_CMD_NORROW_CH_AF_FOCUS_MODE_SET: return R(AFFocusModeSet(ch, CIspCmdRead16(b, 12)));
    case CISP_CMD_NORROW_CH_AF_FOCUS_MODE_GET: {
      u32 mode = 0;
      int const rc = AFFocusModeGet(ch, &mode);
      if (rc == 0) {
        // The reply has only two bytes, as the table length of 14 shows, so the mode is cut to 16
        // bits before the copy.
        u16 const m = u16(mode);
        memcpy(b + 12, &m, 2);
      }
      return R(rc);
    }
    case CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_SET: {
      if (af != nullptr) {
        unsigned v = 0;
        af->PropertyRead(ch, kPropFocusNowHintFW, &v);
      }
      return R(AFMatrixModeConfigSet(ch, b + 12));
    }
    case CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_GET: return R(AFMatrixModeConfigGet(ch, b + 12));
    case CISP_CMD_NORROW_CH_AF_MATRIX_MODE_DEBUG_GET: return R(AFMatrixModeDebugGet(ch, b + 12));
    case CISP_CMD_NORROW_CH_AF_SCAN_HISTORY_GET: {
      // The length needed is 528 + 16 * 2052 = 33360 bytes. It is tested here too because the
      // filter writes the score records straight into the command from +528, and a shorter buffer
      // would be overrun.
      if (af == nullptr || length < kHistoryBytes) return kFailed;
      // The reply's fields lie unaligned in the command: filled locally.
      u32 count = 0;
      u16 positions[256];
      int const rc = af->ScanHistoryGet(ch, &count, positions, b + kHistoryRecordsAt);
      if (rc == 0) {
        memcpy(b + 12, &count, 4);
        // The 256 positions of two bytes take 512 bytes and end at 16 + 512 = 528, just where the
        // score records begin. The whole array is copied whatever the count, so only the first
        // count entries should be read.
        memcpy(b + kHistoryPositionsAt, positions, sizeof positions);
      }
      return R(rc);
    }
    case CISP_CMD_NORROW_CH_AF_CONTINUOUS_FOCUS_ENABLE:
      return af != nullptr ? R(af->ContinuousFocusEnable(ch, b + 12)) : kFailed;
    case CISP_CMD_NORROW_CH_AF_FOCUS_PIXELS_ENABLE: return af != nullptr ? R(af->PDAFEnable(ch, b[12] != 0)) : kFailed;
    case CISP_CMD_NORROW_CH_AF_FOCUS_PIXELS_CONTROL: {
      if (phaseDetectionEngine == nullptr) return kFailed;
      u32 control;
      memcpy(&control, b + 12, 4);
      return R(phaseDetectionEngine->control(ch, control, b + 16));
    }
    case CISP_CMD_NORROW_CH_AF_FOCUS_HINT: {
      // A missing focus filter answers 0 here, unlike the other filter commands: a hint with
      // nobody to take it is not an error.
      if (af == nullptr) return 0;
      unsigned v = 0;
      // With the firmware's own hints on, the host's hint is dropped and reported as done.
      if (af->PropertyRead(ch, kPropFocusNowHintFW, &v) == 0 && v != 0) return 0;
      af->PropertyWrite(ch, kPropMultiCamFocus, MultiCamFocusMasterFlag(word), -1);
      int r = 0;
      // An enabled phase-detection engine takes precedence over the channel's hint mode. Without
      // it, mode 2 starts peak tracking with the two stored parameters and mode 1 runs a one-shot
      // scan; any other mode starts nothing and leaves the result at 0.
      if (phaseDetectionEngine != nullptr && phaseDetectionEngine->isEnabled(ch)) {
        r = af->FocusHint(ch);
      } else if (record->focusHintMode == 2) {
        r = af->PeakTrackingStart(ch, record->focusHintPeakTracking[0], record->focusHintPeakTracking[1], true);
      } else if (record->focusHintMode == 1) {
        // Passes the stored suspended flag while exposure control is running, and 1 when it is
        // not. This has to come before the scan on the next line.
        if (ic != nullptr) ic->HighFPSAFRestoreAEEnable(ch, record->aeRunning ? record->aeSuspended : 1);
        r = af->OneShot(ch, true);
      }
      // The engine hears of the hint even when it is not enabled for the channel, but only after
      // the filter's step succeeded; its result then becomes the answer.
      if (r == 0 && phaseDetectionEngine != nullptr) r = phaseDetectionEngine->focusHint(ch);
      return R(r);
    }
    case CISP_CMD_NORROW_CH_AF_FOCUS_TRACKING_ENABLE: {
      // The same byte goes to both parties under different properties. The engine's result is
      // ignored, so the answer tells only whether the focus filter took it.
      if (phaseDetectionEngine != nullptr) phaseDetectionEngine->PropertyWrite(ch, kPropFocusTracking, b[12], -1);
      return af != nullptr ? R(af->PropertyWrite(ch, kPropOneShotHoldsCaf, b[12], -1)) : kFailed;
    }
    default: return kFailed;
  }
}

#define AF_CMD(ID, LEN) {ID, LEN, &CDSControllerBase::FocusCommand}
// The second number is the length in bytes that the command needs, header included: 12 for a bare
// command, 13 with one byte of argument or reply. When a case is changed to touch a later byte,
// its row must grow with it.
const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsFocus[] = {
    AF_CMD(CISP_CMD_CH_AF_START, 12),
    AF_CMD(CISP_CMD_CH_AF_STOP, 12),
    AF_CMD(CISP_CMD_CH_AF_EARLYOUT_GET, 16),
    AF_CMD(CISP_CMD_CH_AF_EARLYOUT_SET, 16),
    AF_CMD(CISP_CMD_CH_AF_FOCUS_POS_GET, 13),
    AF_CMD(CISP_CMD_CH_AF_SEARCH_POS_GET, 16),
    AF_CMD(CISP_CMD_CH_AF_SEARCH_POS_SET, 16),
    AF_CMD(CISP_CMD_CH_AF_ONE_SHOT, 12),
    AF_CMD(CISP_CMD_CH_AF_UPDATE_SUSPEND, 12),
    AF_CMD(CISP_CMD_CH_AF_UPDATE_RESUME, 12),
    AF_CMD(CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_GET, 28),
    AF_CMD(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, 14),
    AF_CMD(CISP_CMD_CH_AF_SOFTLANDING_SET, 24),
    AF_CMD(CISP_CMD_CH_AF_SOFTLANDING_GET, 24),
    AF_CMD(CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE, 13),
    AF_CMD(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13),
    AF_CMD(CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET, 13),
    AF_CMD(CISP_CMD_CH_AF_NEWCBAFSTATS_SET, 13),
    AF_CMD(CISP_CMD_CH_AF_NEWCBAFSTATS_GET, 13),
    AF_CMD(CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET, 13),
    AF_CMD(CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET, 13),
    AF_CMD(CISP_CMD_CH_AF_TESSRX_SET, 13),
    AF_CMD(CISP_CMD_CH_AF_TESSRX_GET, 13),
    AF_CMD(CISP_CMD_CH_AF_NEWCBAFSEARCH_SET, 17),
    AF_CMD(CISP_CMD_CH_AF_NEWCBAFSEARCH_GET, 17),
    AF_CMD(CISP_CMD_NORROW_CH_AF_PEAK_PREDICT_ENABLE_SET, 13),
    AF_CMD(CISP_CMD_NORROW_CH_AF_PEAK_TRACKING_ENABLE, 13),
    AF_CMD(CISP_CMD_NORROW_CH_AF_PEAK_TRACKING_START, 20),
    AF_CMD(CISP_CMD_NORROW_CH_AF_FOCUS_MODE_SET, 14),
    AF_CMD(CISP_CMD_NORROW_CH_AF_FOCUS_MODE_GET, 14),
    AF_CMD(CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_SET, 22),
    AF_CMD(CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_GET, 22),
    AF_CMD(CISP_CMD_NORROW_CH_AF_MATRIX_MODE_DEBUG_GET, 18),
    AF_CMD(CISP_CMD_NORROW_CH_AF_SCAN_HISTORY_GET, kHistoryBytes),
    AF_CMD(CISP_CMD_NORROW_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14),
    AF_CMD(CISP_CMD_NORROW_CH_AF_FOCUS_PIXELS_ENABLE, 13),
    AF_CMD(CISP_CMD_NORROW_CH_AF_FOCUS_PIXELS_CONTROL, 16),
    AF_CMD(CISP_CMD_NORROW_CH_AF_FOCUS_HINT, 12),
    AF_CMD(CISP_CMD_NORROW_CH_AF_FOCUS_TRACKING_ENABLE, 13),
};
const u32 CDSControllerBase::channelCmdsFocusCount = sizeof channelCmdsFocus / sizeof channelCmdsFocus[0];

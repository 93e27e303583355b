// The host's focus commands of the camera controller's base layer: they go
// to the channel's focus filter, to image capture's focus control, or to the
// controller's own focus operations.
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "lumo/CLogger.h"

#include <string.h>

using namespace dscfilters;

namespace {

constexpr u32 kFailed = 0xFFFFFFFFu;
u32 R(int rc) { return rc == 0 ? 0 : kFailed; }

// The focus filter's property of multi-camera focus, and its focus-hint switch.
enum : u32 { kPropMultiCamFocus = 0x72B, kPropFocusNowHintFW = 0x741 };

}  // namespace

// The search positions' command: the count as a u32 at +12, the positions
// (bytes, 0 .. 255) from +16.
enum : u32 { kSearchCountAt = 12, kSearchPositionsAt = 16, kSearchPositionsMax = 256 };

u32 CDSControllerBase::FocusCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  u8* b = reinterpret_cast<u8*>(cmd);
  unsigned long const ch = record->channel;
  u32 const word = cmd->hdrCh.channel;
  u16 const id = CIspCmdRead16(cmd, CISP_CMD_ID_OFFSET);
  CAFNorrow* af = AF(imageFlow, ch);
  CICBase* ic = IC(imageFlow, ch);
  switch (id) {
    case CISP_CMD_CH_AF_START:
    case CISP_CMD_CH_AF_STOP: return R(AFEnable(ch, id == CISP_CMD_CH_AF_START));
    case CISP_CMD_CH_AF_FOCUS_POS_GET: {
      if (ic == nullptr) return kFailed;
      // The answer is the lens position in force (0 .. 255), not the
      // actuator's position mode that precedes its DAC code.
      sCICFocusConfig cfg{};
      int rc = ic->FocusConfigGet(ch, &cfg);
      u16 const position = cfg.lensPosition;
      if (rc == 0) b[12] = u8(position);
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
      u32 const room = length - kSearchPositionsAt;
      sAFSearchPos r{b + kSearchPositionsAt, u16(room < kSearchPositionsMax ? room : kSearchPositionsMax)};
      int const rc = af->SearchPositionGet(ch, &r);
      if (rc == 0) {
        u32 const count = r.count;
        memcpy(b + kSearchCountAt, &count, sizeof count);
      }
      return R(rc);
    }
    case CISP_CMD_CH_AF_SEARCH_POS_SET: {
      if (af == nullptr) return kFailed;
      // With the firmware's focus hints on, they lay out the positions.
      unsigned v = 0;
      if (af->PropertyRead(ch, kPropFocusNowHintFW, &v) == 0 && v != 0) return 0;
      u32 count;
      memcpy(&count, b + kSearchCountAt, sizeof count);
      // The whole word is the count: one above 256 is refused, never cut
      // to 16 bits; so is one that would read past the command.
      if (count == 0 || count > kSearchPositionsMax || count > length - kSearchPositionsAt) {
        LUMO_ERR("[%s] CH = 0x%x   AF search positions: count %u refused (%u bytes carried)\n", Name(), word, count,
                 length - kSearchPositionsAt);
        return kFailed;
      }
      sAFSearchPos const r{b + kSearchPositionsAt, u16(count)};
      return R(af->SearchPositionSet(ch, &r, true));
    }
    case CISP_CMD_CH_AF_ONE_SHOT: {
      // The master flag: bit 31 of the channel word, else the controller's
      // multi-camera flag while frame skipping is controlled.
      u32 master = (word & 0x80000000u) != 0 ? 1u : 0u;
      if (master == 0 && record->frameSkippingAllowed != 0) master = multiCameraSession != 0 ? 1u : 0u;
      if (af != nullptr) af->PropertyWrite(ch, kPropMultiCamFocus, master, -1);
      return R(AFOneShot(ch));
    }
    case CISP_CMD_CH_AF_UPDATE_SUSPEND: return af != nullptr ? R(af->UpdateSuspend(ch, true)) : kFailed;
    case CISP_CMD_CH_AF_UPDATE_RESUME: return af != nullptr ? R(af->UpdateResume(ch, true)) : kFailed;
    case CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_GET: return af != nullptr ? R(af->WindowWeightGet(ch, b + 12)) : kFailed;
    case CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET: return R(AFOverrideFocusPos(ch, CIspCmdRead16(b, 12)));
    default: return kFailed;
  }
}

#define AF_CMD(ID, LEN) {ID, LEN, &CDSControllerBase::FocusCommand}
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
};
const u32 CDSControllerBase::channelCmdsFocusCount = sizeof channelCmdsFocus / sizeof channelCmdsFocus[0];

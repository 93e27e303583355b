// The host's local tone-mapping commands of a channel (group 0x20): they
// start and stop the channel's LTM filter, set its mode and its HLG curve.
#include "common/Unaligned.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/LTM/CLTMVodo.h"
#include "lumo/CLogger.h"

using namespace dscfilters;

namespace {
constexpr u32 kFailed = 0xFFFFFFFFu;
constexpr u32 kArg = 12;
constexpr u32 kLastMode = 4;
}  // namespace

u32 CDSControllerBase::LTMCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  u8* const b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  unsigned long const ch = (unsigned long)record->channel;
  if (id == CISP_CMD_CH_LTM_RGB_TONE_CURVE_ENABLE) {
    LUMO_ERROR(10, "[%s] CH = 0x%lx LTM RGB Tone Curve is not supported!", name, (unsigned long)cmd->hdrCh.channel);
    return 0;
  }
  CLTMVodo* ltm = LTM(imageFlow, ch);
  if (ltm == nullptr) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: no local tone-mapping filter\n", name, cmd->hdrCh.channel, id);
    return kFailed;
  }
  switch (id) {
    // Either fails when the filter or the RGB tone-curve switch does.
    case CISP_CMD_CH_LTM_START: {
      int rc = ltm->Start();
      rc |= LTMRGBToneCurveEnable(ch, true);
      return rc == 0 ? 0 : kFailed;
    }
    case CISP_CMD_CH_LTM_STOP: {
      int rc = LTMRGBToneCurveEnable(ch, false);
      rc |= ltm->Stop();
      return rc == 0 ? 0 : kFailed;
    }
    case CISP_CMD_CH_LTM_MODE_SET: {
      // A mode outside the table sets nothing; the command succeeds either way.
      u16 const mode = UnalignedLoad<u16>(b + kArg);
      u32 const rc = mode <= kLastMode ? (ltm->ModeSet(eLTMMode(mode)) == 0 ? 0u : kFailed) : kFailed;
      Print("[%s] CH = 0x%x   LTM Mode Set [%u] %s\n", name, cmd->hdrCh.channel, unsigned(mode), FailSuffix(rc));
      return 0;
    }
    case CISP_CMD_CH_LTM_HLG_GAMMA_CURVE_ENABLE: ltm->EnableHLGGammaCurve(b[kArg] != 0); return 0;
    default: return kFailed;
  }
}

const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsLTM[] = {
    {CISP_CMD_CH_LTM_START, 12, &CDSControllerBase::LTMCommand},
    {CISP_CMD_CH_LTM_STOP, 12, &CDSControllerBase::LTMCommand},
    {CISP_CMD_CH_LTM_MODE_SET, 14, &CDSControllerBase::LTMCommand},
    {CISP_CMD_CH_LTM_RGB_TONE_CURVE_ENABLE, 12, &CDSControllerBase::LTMCommand},
    {CISP_CMD_CH_LTM_HLG_GAMMA_CURVE_ENABLE, 13, &CDSControllerBase::LTMCommand},
};
const u32 CDSControllerBase::channelCmdsLTMCount = sizeof channelCmdsLTM / sizeof channelCmdsLTM[0];

// The host's colour calibration of a channel (group 0x08): the unit's
// calibration values, the ideal (golden-module) values and the override of
// the module's absolute values, kept in the channel record; the white
// balance takes the ideal and absolute values at each channel reset
// (ConfigABSColorCal, GetIdealColorCalData).
#include <string.h>

#include "common/Unaligned.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "lumo/CLogger.h"

namespace {
constexpr u32 kFailed = 0xFFFFFFFFu;
constexpr u32 kValues = 12, kFlag = 20;

// The hardware information's calibration words, by byte: present at 16, a
// word at 24 and two halves at 28 and 30.
constexpr u32 kHwPresent = 16, kHwWord = 24, kHwHalves = 28;

u16 CalibrationValue(u16 divisor) { return divisor == 0 ? 0 : (u16)(0x10000000u / divisor); }

}  // namespace

u32 CDSControllerBase::ColorCalCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  u8* const b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  auto& cal = record->colourCalibration;
  switch (id) {
    case CISP_CMD_CH_COLOR_CAL_DATA_SET:
      record->inverseSensorAwbGains[0] = CalibrationValue(UnalignedLoad<u16>(b + kValues));
      record->inverseSensorAwbGains[1] = CalibrationValue(UnalignedLoad<u16>(b + kValues + 2));
      return 0;
    case CISP_CMD_CH_COLOR_CAL_IDEAL_SET:
      for (u32 i = 0; i < 4; ++i) cal.ideal[i] = UnalignedLoad<u16>(b + kValues + 2 * i);
      cal.idealPresent = 1;
      return 0;
    case CISP_CMD_CH_COLOR_CAL_IDEAL_GET:
      for (u32 i = 0; i < 4; ++i) UnalignedStore<u16>(b + kValues + 2 * i, cal.ideal[i]);
      b[kFlag] = cal.idealPresent;
      return 0;
    case CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE:
      for (u32 i = 0; i < 4; ++i) cal.overrideGains[i] = UnalignedLoad<u16>(b + kValues + 2 * i);
      cal.overrideEnable = b[kFlag] != 0 ? 1 : 0;
      return 0;
    default:
      break;
  }
  // The getters of the module's values read the hardware information.
  CICBase* ic = record->imageCapture;
  sCICHwInfo hw;
  memset(&hw, 0, sizeof hw);
  if (ic == nullptr || ic->HwInfoGet((unsigned long)record->channel, &hw, false) != 0) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: no hardware information\n", name, cmd->hdrCh.channel, id);
    return kFailed;
  }
  if (id == CISP_CMD_CH_COLOR_CAL_DATA_GET) {
    u8 const* raw = reinterpret_cast<u8 const*>(&hw);
    bool const present = raw[kHwPresent] != 0;
    UnalignedStore<u32>(b + kValues, present ? UnalignedLoad<u32>(raw + kHwWord) : 0);
    for (u32 i = 0; i < 2; ++i)
      UnalignedStore<u16>(b + kValues + 4 + 2 * i, present ? UnalignedLoad<u16>(raw + kHwHalves + 2 * i) : 0);
    return 0;
  }
  // CISP_CMD_CH_COLOR_CAL_ABS_GET: the override while it is on, else the module's.
  if (cal.overrideEnable) {
    for (u32 i = 0; i < 4; ++i) UnalignedStore<u16>(b + kValues + 2 * i, cal.overrideGains[i]);
    b[kFlag] = cal.overrideEnable;
    return 0;
  }
  u8 const* p = hw.reserved3;
  memcpy(b + kValues, p + 1, 8);
  b[kFlag] = p[0];
  return 0;
}

const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsColorCal[] = {
    {CISP_CMD_CH_COLOR_CAL_DATA_SET, 16, &CDSControllerBase::ColorCalCommand},
    {CISP_CMD_CH_COLOR_CAL_DATA_GET, 20, &CDSControllerBase::ColorCalCommand},
    {CISP_CMD_CH_COLOR_CAL_IDEAL_SET, 20, &CDSControllerBase::ColorCalCommand},
    {CISP_CMD_CH_COLOR_CAL_IDEAL_GET, 21, &CDSControllerBase::ColorCalCommand},
    {CISP_CMD_CH_COLOR_CAL_ABS_GET, 21, &CDSControllerBase::ColorCalCommand},
    {CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 21, &CDSControllerBase::ColorCalCommand},
};
const u32 CDSControllerBase::channelCmdsColorCalCount = sizeof channelCmdsColorCal / sizeof channelCmdsColorCal[0];

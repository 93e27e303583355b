// Channel commands of group 0x07 that reach the lens controller, and the
// shifted native focus limits: the
// position-sensing focus loop's position, run mode and raw drive, ringing
// control, PWM modes, the focus fit, the offset switches and the lens
// temperature. A channel
// without a lens driver whose actuator senses its position answers the
// position-sensing commands with -1.
#include <string.h>

#include "common/CmdTable.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/eCIspCmdID.h"
#include "bases/CAutoFocusDevice.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/IC/CICBase.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "lumo/CLogger.h"

namespace {

constexpr u32 kFailed = 0xFFFFFFFFu;

char const* Suffix(u32 result) { return result != 0 ? "--- FAILED!!!" : ""; }

struct sLensCmd {
  CDSControllerBase* c;
  sDSCChannelInfo* r;
  u32 length;
  u32 ch;
  u8* b;

  u16 Id() const { return CIspCmdRead16(b, CISP_CMD_ID_OFFSET); }
  u8 U8(u32 at) const { return b[at]; }
  u32 U32(u32 at) const { return CIspCmdRead32(b, at); }
  void Put16(u32 at, u16 v) { CIspCmdWrite16(b, at, v); }
  void Put32(u32 at, u32 v) { CIspCmdWrite32(b, at, v); }
  char const* Me() const { return c->Name(); }
  unsigned long Channel() const { return (unsigned long)CIspChWordChannel(ch); }
  CLensController* Lens() const { return c->LensControllerObject(); }
  // The channel's focus actuator senses its position.
  bool ApsPresent() const {
    CLensController* l = Lens();
    if (l == nullptr || Channel() >= CLensController::kChannels) return false;
    auto* d = static_cast<CLensCtrlDrv*>(l->LensDriverGet(Channel()));
    return d != nullptr && d->FocusGet() != nullptr && d->FocusGet()->ApsPresentGet() != 0;
  }
  // The channel's lens driver has a stabilisation actuator.
  bool OisPresent() const {
    CLensController* l = Lens();
    if (l == nullptr || Channel() >= CLensController::kChannels) return false;
    auto* d = static_cast<CLensCtrlDrv*>(l->LensDriverGet(Channel()));
    return d != nullptr && d->StabilisationGet() != nullptr;
  }
  CICBase* Capture() const { return r != nullptr ? r->imageCapture : nullptr; }
};

typedef u32 (*tHandler)(sLensCmd& x);

struct CDSControllerBaseLensCmds {
  // The native focus limits shifted by host-given amounts, each truncated to
  // 16 bits. A shift of 32 or more has no defined result: refused.
  static u32 FocusCalBitshiftSet(sLensCmd& x) {
    u8 const a = x.U8(12), b = x.U8(13);
    if (a >= 32 || b >= 32) {
      LUMO_ERROR(10, "[%s] CH = 0x%x   Focus Cal Bitshift [%u, %u] refused\n", x.Me(), x.ch, (unsigned)a, (unsigned)b);
      return kFailed;
    }
    CICBase* ic = x.r != nullptr ? x.r->imageCapture : nullptr;
    if (ic == nullptr) return kFailed;
    u16 const lo = (u16)((u32)x.r->nativeFocusRange[0] << a), hi = (u16)((u32)x.r->nativeFocusRange[1] << b);
    return (u32)ic->NativeFocusLimitsSet(x.ch, lo, hi, true);
  }
  static u32 RingingSet(sLensCmd& x) {
    CLensController* l = x.Lens();
    return l != nullptr ? (u32)l->EnableAFRingingControlSet(x.Channel(), x.U8(12)) : kFailed;
  }
  static u32 RingingGet(sLensCmd& x) {
    CLensController* l = x.Lens();
    if (l == nullptr) return kFailed;
    u8 v = 0;
    u32 const rc = (u32)l->EnableAFRingingControlGet(x.Channel(), &v);
    x.b[12] = v;
    return rc;
  }
  static u32 ApsPositionSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    i32 const v = (i32)x.U32(12);
    u32 const rc = (u32)x.Lens()->ApsPositionSet(x.Channel(), v);
    x.c->Print("[%s] CH = 0x%x   APS POS SET [%f] %s\n", x.Me(), x.ch, (double)v / 256.0, Suffix(rc));
    return rc;
  }
  static u32 ApsPositionGet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    sLCApsPosition p;
    memset(&p, 0, sizeof p);
    u32 const rc = (u32)x.Lens()->ApsPositionGet(x.Channel(), &p);
    for (u32 i = 0; i < 9; ++i) x.Put32(12 + 4 * i, (u32)p.word[i]);
    return rc;
  }
  static u32 ApsRunModeSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    u32 const mode = x.U32(12);
    if (mode >= 10) {
      LUMO_ERROR(10, "Invalid APS mode  0x%08x\n", mode);
      return kFailed;
    }
    u32 const rc = (u32)x.Lens()->ApsRunModeSet(x.Channel(), mode);
    x.c->Print("[%s] CH = 0x%x  Set APS run mode [%u] %s\n", x.Me(), x.ch, mode, Suffix(rc));
    return rc;
  }
  static u32 ApsRunModeGet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    u32 mode = 0;
    u32 const rc = (u32)x.Lens()->ApsRunModeGet(x.Channel(), &mode);
    x.c->Print("CISP_CMD_CH_APS_RUN_MODE_GET ch %zu modeRequested %d\n", (size_t)x.Channel(), (int)mode);
    x.Put32(12, mode);
    return rc;
  }
  static u32 ApsActuatorSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    return (u32)x.Lens()->ApsActuatorSet(x.Channel(), (i16)CIspCmdRead16(x.b, 12));
  }
  static u32 PwmModeSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    i8 const a = (i8)x.b[12], b = (i8)x.b[13];
    u32 const rc = (u32)x.Lens()->PWMModeSet(x.Channel(), a, b);
    x.c->Print("[%s] CH = 0x%x   Set PWM mode [%d %d] %s\n", x.Me(), x.ch, (int)a, (int)b, Suffix(rc));
    return rc;
  }
  static u32 ApsRunModeInUseGet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    u32 mode = 0;
    u32 const rc = (u32)x.Lens()->ApsRunModeInUseGet(x.Channel(), &mode);
    x.c->Print("CISP_CMD_CH_APS_RUN_MODE_INUSE_GET ch %zu modeInUse %d\n", (size_t)x.Channel(), (int)mode);
    x.Put32(12, mode);
    return rc;
  }
  static u32 PflDacFitGet(sLensCmd& x) {
    CLensController* l = x.Lens();
    if (l == nullptr) return kFailed;
    sLCPflDacGet f;
    memset(&f, 0, sizeof f);
    u32 const rc = (u32)l->PflDacFitGet(x.Channel(), &f);
    for (u32 i = 0; i < 3; ++i) x.Put32(12 + 4 * i, f.word[i]);
    return rc;
  }
  static u32 ApsActuatorGet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    i16 v = 0;
    u32 const rc = (u32)x.Lens()->ApsActuatorGet(x.Channel(), &v);
    x.Put16(12, (u16)v);
    return rc;
  }
  static u32 LensTemperatureGet(sLensCmd& x) {
    CLensController* l = x.Lens();
    if (l == nullptr) return kFailed;
    i32 t = 0;
    u32 const rc = (u32)l->LensTemperatureGet(x.Channel(), &t);
    x.Put32(12, (u32)t);
    return rc;
  }

  // The stabilisation loop's commands. A channel without a stabilisation
  // actuator answers each with -1 and calls nothing.
  static u32 OisPositionSet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    i32 const px = (i32)x.U32(12), py = (i32)x.U32(16);
    u32 const rc = (u32)x.Lens()->OisPositionSet(x.Channel(), px, py);
    x.c->Print("[%s] CH = 0x%x   OIS POS SET [%f, %f] %s\n", x.Me(), x.ch, (double)px / 256.0, (double)py / 256.0,
               Suffix(rc));
    return rc;
  }
  static u32 OisPositionGet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    sLCOisPosition p;
    memset(&p, 0, sizeof p);
    u32 const rc = (u32)x.Lens()->OisPositionGet(x.Channel(), &p);
    for (u32 i = 0; i < 3; ++i) x.Put32(12 + 4 * i, p.word[i]);
    return rc;
  }
  static u32 OisRunModeSet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    u32 const mode = x.U32(12);
    if (mode >= 10) {
      LUMO_ERROR(10, "Invalid OIS mode  0x%08x\n", mode);
      return kFailed;
    }
    u32 const rc = (u32)x.Lens()->OisRunModeSet(x.Channel(), mode);
    x.c->Print("[%s] CH = 0x%x  Set OIS run mode [%u] %s\n", x.Me(), x.ch, mode, Suffix(rc));
    return rc;
  }
  static u32 OisTemperatureGet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    i16 t = 0;
    u32 const rc = (u32)x.Lens()->OisTemperatureGet(x.Channel(), &t);
    x.Put16(12, (u16)t);
    return rc;
  }
  static u32 OisStatusGet(sLensCmd& x) {
    if (!x.OisPresent() || x.Capture() == nullptr) return kFailed;
    u32 status = 0;
    u32 const rc = (u32)x.Capture()->OisStatusGet(x.Channel(), &status);
    x.Put32(12, status);
    return rc;
  }
  static u32 OisRunModeGet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    u32 mode = 0;
    u32 const rc = (u32)x.Lens()->OisRunModeGet(x.Channel(), &mode);
    x.Put32(12, mode);
    return rc;
  }
  static u32 OisAbwcParamSet(sLensCmd& x) {
    if (!x.OisPresent() || x.Capture() == nullptr) return kFailed;
    u32 rc = 0;
    for (u32 i = 0; i < 6; ++i) rc |= (u32)x.Capture()->PropertyWrite(x.Channel(), 0x510 + i, x.U32(12 + 4 * i));
    return rc;
  }
  static u32 OisAbwcParamGet(sLensCmd& x) {
    if (!x.OisPresent() || x.Capture() == nullptr) return kFailed;
    u32 rc = 0;
    for (u32 i = 0; i < 6; ++i) {
      u32 v = x.U32(12 + 4 * i);
      rc |= (u32)x.Capture()->PropertyRead(x.Channel(), 0x510 + i, &v);
      x.Put32(12 + 4 * i, v);
    }
    return rc;
  }
  static u32 OisActuatorSet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    return (u32)x.Lens()->OisActuatorSet(x.Channel(), (i16)CIspCmdRead16(x.b, 12), (i16)CIspCmdRead16(x.b, 14));
  }
  static u32 OisBoostModeSet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    u32 const mode = x.U32(12);
    if (mode > 1) {
      LUMO_ERROR(10, "Invalid OIS boost mode  0x%08x\n", mode);
      return kFailed;
    }
    u32 const rc = (u32)x.Lens()->OisBoostModeSet(x.Channel(), mode);
    x.c->Print("[%s] CH = 0x%x  Set OIS boost mode [%u] %s\n", x.Me(), x.ch, mode, Suffix(rc));
    return rc;
  }
  static u32 OisBoostModeGet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    u32 mode = 0;
    u32 const rc = (u32)x.Lens()->OisBoostModeGet(x.Channel(), &mode);
    x.Put32(12, mode);
    return rc;
  }
  static u32 OisEndstopGet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    u32 w[4] = {0, 0, 0, 0};
    u32 const rc = (u32)x.Lens()->OisEndstopGet(x.Channel(), w);
    for (u32 i = 0; i < 4; ++i) x.Put32(12 + 4 * i, w[i]);
    return rc;
  }
  static u32 OisActivePreviewLimit(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    return (u32)x.Lens()->OisActivePreviewLimit(x.Channel(), x.U32(12));
  }
  static u32 OisActuatorGet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    i16 a = 0, b = 0;
    u32 const rc = (u32)x.Lens()->OisActuatorGet(x.Channel(), &a, &b);
    x.Put16(12, (u16)a);
    x.Put16(14, (u16)b);
    return rc;
  }
  static u32 OisVideoContactStopSet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    return (u32)x.Lens()->PropertyWrite(x.Channel(), 0x524, x.U32(12));
  }
  static u32 OisAFEOn(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    bool const on = x.U8(12) != 0;
    u32 const rc = (u32)x.Lens()->OisAFEOn(x.Channel(), on);
    x.c->Print("[%s] CH = 0x%x   Set OIS AFE mode  [%s] %s\n", x.Me(), x.ch, on ? "ON" : "OFF", Suffix(rc));
    return rc;
  }

  // Switches of the focus loop's offset handling, forwarded as properties of
  // the lens controller or of image capture.
  static u32 LensProperty(sLensCmd& x, u32 property, u32 value) {
    CLensController* l = x.Lens();
    return l != nullptr ? (u32)l->PropertyWrite(x.Channel(), property, value) : 0;
  }
  static u32 CaptureProperty(sLensCmd& x, u32 property, u32 value) {
    CICBase* ic = x.r != nullptr ? x.r->imageCapture : nullptr;
    return ic != nullptr ? (u32)ic->PropertyWrite(x.Channel(), property, value) : 0;
  }
  static u32 ApsModeSwitchEnableSet(sLensCmd& x) { return LensProperty(x, 0x560, x.U8(12)); }
  static u32 ApsOffsetCalculationEnableSet(sLensCmd& x) { return LensProperty(x, 0x557, x.U8(12)); }
  static u32 ApsOffsetCorrectionEnableSet(sLensCmd& x) { return LensProperty(x, 0x561, x.U8(12)); }
  static u32 DacClampEnableSet(sLensCmd& x) { return CaptureProperty(x, 0x558, x.U8(12)); }
  static u32 ApsOffsetManualSet(sLensCmd& x) { return CaptureProperty(x, 0x559, x.U32(12)); }

  struct sEntry {
    u16 id;
    u16 need;
    tHandler handler;
  };
};

}  // namespace

using L = CDSControllerBaseLensCmds;

// In id order; the lengths are the dispatcher's too.
#define LENS_CMDS(X)                                               \
  X(CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, 14, FocusCalBitshiftSet)   \
  X(CISP_CMD_CH_FOCUS_RINGING_CONTROL_SET, 13, RingingSet)         \
  X(CISP_CMD_CH_FOCUS_RINGING_CONTROL_GET, 13, RingingGet)         \
  X(CISP_CMD_CH_OIS_POSITION_SET, 20, OisPositionSet)              \
  X(CISP_CMD_CH_OIS_POSITION_GET, 24, OisPositionGet)              \
  X(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, OisRunModeSet)               \
  X(CISP_CMD_CH_OIS_TEMPERATURE_GET, 14, OisTemperatureGet)        \
  X(CISP_CMD_CH_OIS_STATUS_GET, 16, OisStatusGet)                  \
  X(CISP_CMD_CH_OIS_RUN_MODE_GET, 16, OisRunModeGet)               \
  X(CISP_CMD_CH_OIS_ABWC_PARAM_SET, 36, OisAbwcParamSet)           \
  X(CISP_CMD_CH_OIS_ABWC_PARAM_GET, 36, OisAbwcParamGet)           \
  X(CISP_CMD_CH_OIS_ACTUATOR_SET, 16, OisActuatorSet)              \
  X(CISP_CMD_CH_OIS_BOOST_MODE, 16, OisBoostModeSet)               \
  X(CISP_CMD_CH_OIS_BOOST_MODE_GET, 16, OisBoostModeGet)           \
  X(CISP_CMD_CH_OIS_ENDSTOP_GET, 28, OisEndstopGet)                \
  X(CISP_CMD_CH_OIS_ACTIVE_PREVIEW_LIMIT, 16, OisActivePreviewLimit) \
  X(CISP_CMD_CH_OIS_ACTUATOR_GET, 16, OisActuatorGet)              \
  X(CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET, 16, OisVideoContactStopSet) \
  X(CISP_CMD_CH_APS_POSITION_SET, 16, ApsPositionSet)              \
  X(CISP_CMD_CH_APS_POSITION_GET, 12 + 36, ApsPositionGet)         \
  X(CISP_CMD_CH_APS_RUN_MODE_SET, 16, ApsRunModeSet)               \
  X(CISP_CMD_CH_APS_RUN_MODE_GET, 16, ApsRunModeGet)               \
  X(CISP_CMD_CH_APS_ACTUATOR_SET, 14, ApsActuatorSet)              \
  X(CISP_CMD_CH_PWM_MODE_SET, 14, PwmModeSet)                      \
  X(CISP_CMD_CH_OIS_AFE_ON, 13, OisAFEOn)                          \
  X(CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, 16, ApsRunModeInUseGet)    \
  X(CISP_CMD_CH_PFL_DAC_FIT_GET, 24, PflDacFitGet)                 \
  X(CISP_CMD_CH_APS_MODE_SWITCH_ENABLE_SET, 13, ApsModeSwitchEnableSet) \
  X(CISP_CMD_CH_APS_OFFSET_CALCULATION_ENABLE_SET, 13, ApsOffsetCalculationEnableSet) \
  X(CISP_CMD_CH_APS_OFFSET_CORRECTION_ENABLE_SET, 13, ApsOffsetCorrectionEnableSet) \
  X(CISP_CMD_CH_DAC_CLAMP_ENABLE_SET, 13, DacClampEnableSet)       \
  X(CISP_CMD_CH_APS_OFFSET_MANUAL_SET, 16, ApsOffsetManualSet)     \
  X(CISP_CMD_CH_APS_ACTUATOR_GET, 14, ApsActuatorGet)              \
  X(CISP_CMD_CH_LENS_TEMPERATURE_GET, 16, LensTemperatureGet)

#define LENS_ROW(id, need, fn) {id, need, &L::fn},
static constexpr L::sEntry s_lensCmds[] = {LENS_CMDS(LENS_ROW)};
#undef LENS_ROW
static_assert(CmdTableInOrder(s_lensCmds), "lens commands out of id order");

u32 CDSControllerBase::LensCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  u32 const id = cmd->hdrCh.cmdID;
  L::sEntry const* e = CmdTableFind(s_lensCmds, id);
  if (e == nullptr) return kFailed;
  sLensCmd x{this, record, length, cmd->hdrCh.channel, reinterpret_cast<u8*>(cmd)};
  return e->handler(x);
}

#define LENS_CHANNEL_CMD(id, need, fn) {id, need, &CDSControllerBase::LensCommand},
const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsLens[] = {LENS_CMDS(LENS_CHANNEL_CMD)};
#undef LENS_CHANNEL_CMD
const u32 CDSControllerBase::channelCmdsLensCount = sizeof channelCmdsLens / sizeof channelCmdsLens[0];

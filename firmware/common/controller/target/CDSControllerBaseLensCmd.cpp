// Channel commands of group 0x07: image capture's focus control (limits,
// position, step size, enable, gravity), the shifted native focus limits, and
// those that reach the lens controller: the position-sensing focus loop's
// position, run mode and raw drive, its calibrations and offset records,
// ringing control, PWM modes, the focus fit, the offset switches and the lens
// temperature. A channel
// without a lens driver whose actuator senses its position answers the
// position-sensing commands with -1.
#include <string.h>

#include "common/CmdTable.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/POWER/CPowerSupply.h"
#include "filters/IC/CICQueryRecords.h"
#include "bases/CAutoFocusDevice.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/IC/CICBase.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "lumo/CLogger.h"

namespace {

// Runs the host's lens commands for one channel. The dispatcher's rows all lead to one method,
// which looks the id up in a second table, packs the call into a small context and passes it to a
// static handler. Both tables come from one list, so a command is added there once. Handlers read
// arguments from +12 on, call the lens controller or image capture, and write the reply over the
// arguments. Some replies are written even when the call failed, so the host has to look at the
// result before it uses the data.
constexpr u32 kFailed = 0xFFFFFFFFu;

char const* Suffix(u32 result) { return result != 0 ? "--- FAILED!!!" : ""; }

// The context of one command, built on the stack and passed to the handler by reference. It owns
// nothing: the pointers are borrowed for the length of the call. The field order matters because
// the context is filled by position.
struct sLensCmd {
  CDSControllerBase* c;
  sDSCChannelInfo* r;
  u32 length;
  // The raw channel word as the host sent it, kept for the logs. Channel() extracts the number
  // that indexes the hardware.
  u32 ch;
  u8* b;

  u16 Id() const { return CIspCmdRead16(b, CISP_CMD_ID_OFFSET); }
  u8 U8(u32 at) const { return b[at]; }
  u32 U32(u32 at) const { return CIspCmdRead32(b, at); }
  // The accessors take byte offsets from the start of the command, header included, and do no
  // bounds check. The offset plus the width must stay within the length in the command's table
  // row.
  void Put16(u32 at, u16 v) { CIspCmdWrite16(b, at, v); }
  void Put32(u32 at, u32 v) { CIspCmdWrite32(b, at, v); }
  char const* Me() const { return c->Name(); }
  unsigned long Channel() const { return (unsigned long)CIspChWordChannel(ch); }
  CLensController* Lens() const { return c->LensControllerObject(); }
  // The channel's focus actuator senses its position.
  bool ApsPresent() const {
    // A true answer also proves that the lens controller exists and the channel is in range, which
    // is why handlers that pass this test use Lens() without a null check. The range is tested
    // before the driver is fetched. The cast is unchecked, so the controller has to hold drivers
    // of this very type.
    CLensController* l = Lens();
    if (l == nullptr || Channel() >= CLensController::kChannels) return false;
    auto* d = static_cast<CLensCtrlDrv*>(l->LensDriverGet(Channel()));
    return d != nullptr && d->FocusGet() != nullptr && d->FocusGet()->ApsPresentGet() != 0;
  }
  // The channel's lens driver has a stabilisation actuator.
  bool OisPresent() const {
    // Gives the same assurance for the stabilisation commands, but it says nothing about image
    // capture; handlers that need capture test it separately.
    CLensController* l = Lens();
    if (l == nullptr || Channel() >= CLensController::kChannels) return false;
    auto* d = static_cast<CLensCtrlDrv*>(l->LensDriverGet(Channel()));
    return d != nullptr && d->StabilisationGet() != nullptr;
  }
  CICBase* Capture() const { return r != nullptr ? r->imageCapture : nullptr; }
};

// One plain signature for all handlers, so the table can be a compile-time constant of function
// pointers.
typedef u32 (*tHandler)(sLensCmd& x);

// Holds no state of its own. Everything a handler needs arrives in the context, and what persists
// lives in the lens controller, image capture or the channel record.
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
    // The cast back to 16 bits drops the high bits: 0x0123 shifted by 4 gives 0x1230, but 0x1234
    // shifted by 4 gives 0x12340, which is kept as 0x2340. The stored range itself is not changed,
    // so repeating the command does not shift twice.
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
    // Starts at 0 because the byte is sent back whatever the result; a call that fails without
    // filling it must not leak an undefined value.
    u8 v = 0;
    u32 const rc = (u32)l->EnableAFRingingControlGet(x.Channel(), &v);
    x.b[12] = v;
    return rc;
  }
  static u32 ApsPositionSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    // The word is signed with 8 fractional bits, as the division by 256 in the log shows: 0x180 is
    // 384 and prints as 1.5. The controller receives the raw number.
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
    // Nine words from +12 end at +48, which is the 12 + 36 in the table. The record was cleared
    // first, so words the controller leaves alone go out as 0.
    for (u32 i = 0; i < 9; ++i) x.Put32(12 + 4 * i, (u32)p.word[i]);
    return rc;
  }
  static u32 ApsRunModeSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    u32 const mode = x.U32(12);
    // Modes 0 to 9 pass. An unknown mode is refused before the controller is called, so the mode
    // in force stays.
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
    // This is the mode that was asked for. The in-use query further down reports the one the loop
    // is running, and the two have separate controller calls.
    x.c->Print("CISP_CMD_CH_APS_RUN_MODE_GET ch %zu modeRequested %d\n", (size_t)x.Channel(), (int)mode);
    x.Put32(12, mode);
    return rc;
  }
  static u32 ApsActuatorSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    // The drive is signed, so the 16-bit word is reinterpreted before it is widened: 0xFFFF means
    // -1, not 65535.
    return (u32)x.Lens()->ApsActuatorSet(x.Channel(), (i16)CIspCmdRead16(x.b, 12));
  }
  static u32 PwmModeSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    // Both bytes are signed, so 0xFF from the host is passed on as -1.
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
    // The three words are sent back whether or not the query succeeded, and this query needs only
    // a lens controller, not a position-sensing actuator.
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
    // One signed word for each axis, both in 1/256 units, so -128 is logged as -0.5.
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
    // The status comes from image capture and not from the lens controller, so both the actuator
    // and the capture object must be there.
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
    // Six words at +12 to +35 go to the consecutive properties 0x510 to 0x515. A failed write does
    // not stop the loop, so the others are still set. The results are merged with OR, which keeps
    // zero only if all six succeeded but may mix different error codes.
    for (u32 i = 0; i < 6; ++i) rc |= (u32)x.Capture()->PropertyWrite(x.Channel(), 0x510 + i, x.U32(12 + 4 * i));
    return rc;
  }
  static u32 OisAbwcParamGet(sLensCmd& x) {
    if (!x.OisPresent() || x.Capture() == nullptr) return kFailed;
    u32 rc = 0;
    for (u32 i = 0; i < 6; ++i) {
      // Preloaded with the word the host sent, so a property that is not filled in comes back as
      // it was and not as 0.
      u32 v = x.U32(12 + 4 * i);
      rc |= (u32)x.Capture()->PropertyRead(x.Channel(), 0x510 + i, &v);
      x.Put32(12 + 4 * i, v);
    }
    return rc;
  }
  // The raw drive goes to the lens driver (which leaves its loop for the
  // direct mode) and then to capture, whose stabilisation loop paces the
  // stabiliser's position reads: a stopped loop starts there, and nothing
  // else starts it.
  static u32 OisActuatorSet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    // Two signed 16-bit drives, one for each axis, at +12 and +14.
    i16 const dx = (i16)CIspCmdRead16(x.b, 12), dy = (i16)CIspCmdRead16(x.b, 14);
    u32 const rc = (u32)x.Lens()->OisActuatorSet(x.Channel(), dx, dy);
    // Capture is told only after the lens driver has accepted the drive. A channel without image
    // capture still answers the driver's result, which is 0 here.
    if (rc != 0 || x.Capture() == nullptr) return rc;
    return (u32)x.Capture()->OisActuatorSet(x.Channel(), dx, dy);
  }
  static u32 OisBoostModeSet(sLensCmd& x) {
    if (!x.OisPresent()) return kFailed;
    u32 const mode = x.U32(12);
    // Only 0 and 1 are modes; anything else is refused and leaves the setting as it was.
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
    // Four words end at +28, the command's table length; they start as zeros for a query that
    // fails.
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
    // Forwarded as a property of the lens controller, though unlike the focus offset switches
    // below it requires the stabilisation actuator to be present.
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
    // Without a lens controller the switch is dropped and the answer is 0, where the handlers that
    // call the controller directly answer -1.
    return l != nullptr ? (u32)l->PropertyWrite(x.Channel(), property, value) : 0;
  }
  static u32 CaptureProperty(sLensCmd& x, u32 property, u32 value) {
    CICBase* ic = x.r != nullptr ? x.r->imageCapture : nullptr;
    // Follows the same rule for image capture: no capture object means nothing is written and 0 is
    // answered.
    return ic != nullptr ? (u32)ic->PropertyWrite(x.Channel(), property, value) : 0;
  }
  // ---- image capture's focus control ----
  static u32 R(int rc) { return rc == 0 ? 0 : kFailed; }
  static u32 FocusConfig(sLensCmd& x, sCICFocusConfig* cfg) {
    // Cleared before the presence test, so callers may log fields of the configuration after a
    // failure and print 0 instead of stack contents.
    memset(cfg, 0, sizeof *cfg);
    return x.Capture() != nullptr ? R(x.Capture()->FocusConfigGet(x.Channel(), cfg)) : kFailed;
  }
  static u32 FocusLimitsSet(sLensCmd& x) {
    if (x.Capture() == nullptr) return kFailed;
    // The limits are read from +14 and +16, whereas the matching query returns both in the word at
    // +12. The two layouts differ and cannot be shared.
    u16 const lo = CIspCmdRead16(x.b, 14), hi = CIspCmdRead16(x.b, 16);
    u32 const rc = R(x.Capture()->FocusLimitsSet(x.Channel(), lo, hi, true));
    x.c->Print("[%s] CH = 0x%x   Focus Limit Set [%u, %u] %s\n", x.Me(), x.ch, (unsigned)lo, (unsigned)hi, Suffix(rc));
    return rc;
  }
  static u32 FocusLimitsGet(sLensCmd& x) {
    sCICFocusConfig cfg;
    u32 const rc = FocusConfig(x, &cfg);
    // The low limit takes the lower half of the word and the high limit the upper half: 0x0010 and
    // 0x00F0 give 0x00F00010.
    if (rc == 0) x.Put32(12, (u32)cfg.lowLimit | (u32)cfg.highLimit << 16);
    return rc;
  }
  // The lens controller's focus move driver or image capture's focus
  // control, as the controller's property flag chooses; the focus filter's
  // manual position is not built yet.
  static u32 FocusPositionSet(sLensCmd& x) {
    u8 const speed = x.U8(12);
    u32 const position = x.U32(16);
    u32 rc = kFailed;
    // With the flag set, both image capture and the lens controller are driven, in that order, and
    // the second is called even if the first failed. A missing one counts as a failure. Each
    // result is 0 or -1, so their OR is 0 only when both accepted the position.
    if (x.c->PropertyFlag() != 0) {
      u32 a = x.Capture() != nullptr ? R(x.Capture()->FocusPositionSet(x.Channel(), position, speed, true)) : kFailed;
      u32 b = x.Lens() != nullptr ? R(x.Lens()->FocusPositionSet(x.Channel(), position, speed)) : kFailed;
      rc = a | b;
    } else {
      LUMO_ERROR(10, "[%s] CH = 0x%x   the focus filter's manual position is not built\n", x.Me(), x.ch);
    }
    x.c->Print("[%s] CH = 0x%x   AF Focus Position Set [%u] %s\n", x.Me(), x.ch, (unsigned)position, Suffix(rc));
    return rc;
  }
  // The lens position in force (0 .. 255), as the focus filter's own query.
  static u32 FocusPositionGet(sLensCmd& x) {
    sCICFocusConfig cfg;
    u32 const rc = FocusConfig(x, &cfg);
    // The reply byte is written only on success, while the log line below is printed either way.
    if (rc == 0) x.b[12] = (u8)cfg.lensPosition;
    x.c->Print("[%s] CH = 0x%x   AF Focus Position Get [%u] %s\n", x.Me(), x.ch, (unsigned)(cfg.lensPosition & 0xFF),
               Suffix(rc));
    return rc;
  }
  static u32 FocusStepSizeSet(sLensCmd& x) {
    if (x.Capture() == nullptr) return kFailed;
    u8 const step = x.U8(12);
    u32 const rc = R(x.Capture()->FocusStepSizeSet(x.Channel(), step, true));
    x.c->Print("[%s] CH = 0x%x   Focus Step size Set [%u] %s\n", x.Me(), x.ch, (unsigned)step, Suffix(rc));
    return rc;
  }
  static u32 FocusStepSizeGet(sLensCmd& x) {
    sCICFocusConfig cfg;
    u32 const rc = FocusConfig(x, &cfg);
    if (rc == 0) x.b[12] = (u8)cfg.stepSize;
    x.c->Print("[%s] CH = 0x%x   Focus Step size Get [%u] %s\n", x.Me(), x.ch, (unsigned)(cfg.stepSize & 0xFF),
               Suffix(rc));
    return rc;
  }
  static u32 FocusDacLimitingEnable(sLensCmd& x) {
    if (x.Capture() == nullptr) return kFailed;
    // Any nonzero byte becomes 1, so capture and the log see only 0 or 1.
    u8 const on = x.U8(12) != 0 ? 1 : 0;
    u32 const rc = R(x.Capture()->FocusDACLimitingEnable(x.Channel(), on, true));
    x.c->Print("[%s] CH = 0x%x   Focus DAC Limiting Enable [%u] %s\n", x.Me(), x.ch, (unsigned)on, Suffix(rc));
    return rc;
  }
  static u32 FocusDacPositionGet(sLensCmd& x) {
    sCICFocusConfig cfg;
    u32 const rc = FocusConfig(x, &cfg);
    if (rc == 0) x.Put16(12, cfg.dacPosition);
    return rc;
  }
  static u32 FocusEnable(sLensCmd& x) {
    if (x.Capture() == nullptr) return kFailed;
    u16 const on = CIspCmdRead16(x.b, 12), v = CIspCmdRead16(x.b, 14);
    u32 state = 0;
    // The enable word is reduced to 0 or 1 for the call, but the log prints it as the host sent
    // it. The second word is passed on unchanged.
    u32 const rc = R(x.Capture()->FocusEnable(x.Channel(), on != 0 ? 1 : 0, v, &state, true));
    // The state lies behind the two arguments, which is why the command needs 20 bytes. It is sent
    // back on failure too, and a 0 is logged as not supported.
    x.Put32(16, state);
    x.c->Print("[%s] CH = 0x%x   Focus Enable [%u, %u  %u] %s %s\n", x.Me(), x.ch, (unsigned)on, (unsigned)v,
               (unsigned)state, state == 0 ? "Not Supported" : "", Suffix(rc));
    return rc;
  }
  static u32 FocusGravityZOverride(sLensCmd& x) {
    u8 const on = x.U8(12) != 0 ? 1 : 0;
    i16 const g = (i16)CIspCmdRead16(x.b, 14);
    u32 rc = x.Capture() != nullptr ? R(x.Capture()->FocusGravityZOverride(x.Channel(), on, g, true)) : kFailed;
    // The lens controller gets the same override if it exists, even when image capture failed. Its
    // result is not kept, so the answer speaks for image capture alone.
    if (x.Lens() != nullptr) x.Lens()->FocusGravityZOverride(x.Channel(), on, g);
    x.c->Print("[%s] CH = 0x%x   Focus Gravity Z Override [%u %d] %s\n", x.Me(), x.ch, (unsigned)on, (int)g, Suffix(rc));
    return rc;
  }
  static u32 FocusNativeLimitsSet(sLensCmd& x) {
    if (x.Capture() == nullptr) return kFailed;
    u16 const lo = CIspCmdRead16(x.b, 12), hi = CIspCmdRead16(x.b, 14);
    u32 const rc = R(x.Capture()->NativeFocusLimitsSet(x.Channel(), lo, hi, true));
    x.c->Print("[%s] CH = 0x%x   Native Focus Limit Set [%u, %u] %s\n", x.Me(), x.ch, (unsigned)lo, (unsigned)hi,
               Suffix(rc));
    return rc;
  }
  static u32 FocusNativeLimitsGet(sLensCmd& x) {
    if (x.Capture() == nullptr) return kFailed;
    u16 lo = 0, hi = 0, bits = 0;
    u32 const rc = R(x.Capture()->NativeFocusLimitsGet(x.Channel(), &lo, &hi, &bits, true));
    // All three values are sent back whatever the result, and are zeros if capture did not fill
    // them.
    x.Put16(12, lo), x.Put16(14, hi), x.Put16(16, bits);
    x.c->Print("[%s] CH = 0x%x   Native Focus Limit Get [%u, %u  %u bits] %s\n", x.Me(), x.ch, (unsigned)lo,
               (unsigned)hi, (unsigned)bits, Suffix(rc));
    return rc;
  }

  // ---- position sensing ----
  // Rows whose lens-controller side is not built yet: refused with a log
  // after the presence check, so nothing answers success for work not done.
  static u32 NotBuilt(sLensCmd& x) {
    LUMO_ERROR(10, "[%s] CH = 0x%x   command 0x%04x: not built yet\n", x.Me(), x.ch, (unsigned)x.Id());
    return kFailed;
  }
  static u32 ApsDistanceSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    i32 const v = (i32)x.U32(12);
    u32 const rc = R(x.Lens()->ApsDistanceSet(x.Channel(), v));
    x.c->Print("[%s] CH = 0x%x   APS DIS SET [%f] %s\n", x.Me(), x.ch, (double)v / 256.0, Suffix(rc));
    return rc;
  }
  static u32 ApsDistanceGet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    i32 w[2] = {0, 0};
    u32 const rc = R(x.Lens()->ApsDistanceGet(x.Channel(), w));
    // Both words start at 0 and are sent back even when the query fails.
    x.Put32(12, (u32)w[0]);
    x.Put32(16, (u32)w[1]);
    return rc;
  }
  static u32 ApsFocusOffsetOverwrite(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    i32 const offset = (i32)x.U32(12);
    u8 const flag = x.U8(16);
    // The offset is passed on raw, with 8 fractional bits. The flag becomes a bool for the call,
    // while the log shows the original byte.
    u32 const rc = R(x.Lens()->ApsFocusOffsetOverwrite(x.Channel(), offset, flag != 0));
    x.c->Print("[%s] CH = 0x%x   Overwrite Focus Offset with [%f] with flag %d %s\n", x.Me(), x.ch,
               (double)offset / 256.0, (int)flag, Suffix(rc));
    return rc;
  }
  static u32 ApsRawOffset(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    i16 v[5];
    // Five signed 16-bit values occupy +12 to +21. The two bytes after them are skipped, and the
    // pair of 32-bit offsets begins at +24.
    for (u32 i = 0; i < 5; ++i) v[i] = (i16)CIspCmdRead16(x.b, 12 + 2 * i);
    i32 const ox = (i32)x.U32(24), oy = (i32)x.U32(28);
    u32 const rc = R(x.Lens()->ApsRawOffset(x.Channel(), v[0], v[1], v[2], v[3], v[4], ox, oy));
    // The log divides by 256 the values that carry 8 fractional bits, namely the third, the fourth
    // and the two wide offsets; the others are printed as whole numbers. The controller is given
    // all seven unscaled.
    x.c->Print("[%s] CH = 0x%x   Set APS Raw Offset with [%d %d %f %f %d %f %f] %s\n", x.Me(), x.ch, (int)v[0],
               (int)v[1], (double)v[2] / 256.0, (double)v[3] / 256.0, (int)v[4], (double)ox / 256.0,
               (double)oy / 256.0, Suffix(rc));
    return rc;
  }
  static u32 ApsGetEFL(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    u32 efl = 0;
    u32 const rc = R(x.Lens()->ApsGetEFL(x.Channel(), &efl));
    x.Put32(12, efl);
    return rc;
  }
  static u32 ApsAfSearchLimitsSet(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    u32 const a = x.U32(12), b = x.U32(16);
    // Both limits are unsigned 1/256 units here, so 0x0200 is logged as 2.0. Their order is not
    // checked before the call.
    u32 const rc = R(x.Lens()->AFSearchLimitsSet(x.Channel(), a, b));
    x.c->Print("[%s] CH = 0x%x   Set closed loop AF search limit with [ %f %f] %s\n", x.Me(), x.ch, (double)a / 256.0,
               (double)b / 256.0, Suffix(rc));
    return rc;
  }
  static u32 ApsAFEOn(sLensCmd& x) {
    if (!x.ApsPresent()) return kFailed;
    bool const on = x.U8(12) != 0;
    u32 const rc = R(x.Lens()->ApsAFEOn(x.Channel(), on));
    x.c->Print("[%s] CH = 0x%x   Set APS AFE mode [%s] %s\n", x.Me(), x.ch, on ? "ON" : "OFF", Suffix(rc));
    return rc;
  }
  // Rails 0 and 2 of the channel on for the call where they were off, and
  // off again afterwards, rail 2 first.
  template <class F>
  static u32 Powered(sLensCmd& x, F call, bool rail0 = true) {
    // With no configurator or no power supply, the call still runs and no rail is touched; both
    // flags then stay false, which keeps the null pointer from being used below.
    CSystemConfigurator* conf = x.c->Configurator();
    CPowerSupply* power = conf != nullptr ? conf->PowerSupplyGet() : nullptr;
    u64 const channel = x.Channel();
    bool on0 = false, on2 = false;
    if (power != nullptr) {
      // A flag is set only if the rail was off and this call managed to turn it on. A rail that
      // was already on therefore stays on for its other users. Passing false for rail0 leaves that
      // rail out altogether.
      on0 = rail0 && !power->IsPowerOn(channel, 0) && power->TurnOnPower(channel, 0) == 0;
      on2 = !power->IsPowerOn(channel, 2) && power->TurnOnPower(channel, 2) == 0;
    }
    // Runs even if a rail could not be turned on, so it is the call's own result that reports the
    // trouble.
    u32 const rc = call();
    if (on2) power->TurnOffPower(channel, 2);
    if (on0) power->TurnOffPower(channel, 0);
    return rc;
  }
  static u32 ApsFieldCalibration(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCApsFieldCalibration rec;
    memset(&rec, 0, sizeof rec);
    // The presence of a position-sensing actuator is not tested here; a lens controller is enough.
    // The record is used after the lambda returns, so it has to live outside it.
    u32 const rc = Powered(x, [&] { return R(x.Lens()->ApsFieldCalibration(x.Channel(), &rec)); });
    // Copied back on failure as well, with the bytes cleared above wherever the calibration did
    // not get to. The record's size must match the 120 bytes in the table row, or the copy would
    // run past the command.
    memcpy(x.b + 12, &rec, sizeof rec);
    return rc;
  }
  // The stabiliser plant identification's record comes back in the command.
  static u32 SphIdentCalibration(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCSphIdentCalibration rec;
    memset(&rec, 0, sizeof rec);
    // Rails are switched around the whole identification run. The matching set command only stores
    // a record and does no switching.
    u32 const rc = Powered(x, [&] { return R(x.Lens()->SphIdentCalibration(x.Channel(), &rec)); });
    memcpy(x.b + 12, &rec, sizeof rec);
    return rc;
  }
  static u32 SphIdentCalibrationSet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCSphIdentCalibration rec;
    // Copied to a local first because the record inside the command need not be aligned for its
    // type. The controller sees only the local, which is gone when the handler returns.
    memcpy(&rec, x.b + 12, sizeof rec);
    return R(x.Lens()->SphIdentCalibrationSet(x.Channel(), &rec));
  }
  // The interaction calibration's record comes back in the command.
  static u32 ApsSphIntrCalibration(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCApsSphIntrCalibration rec;
    memset(&rec, 0, sizeof rec);
    // The same power sequence as for the other calibrations that run the hardware; its 84-byte
    // record is answered even on failure.
    u32 const rc = Powered(x, [&] { return R(x.Lens()->ApsSphIntrCalibration(x.Channel(), &rec)); });
    memcpy(x.b + 12, &rec, sizeof rec);
    return rc;
  }
  static u32 ApsSphIntrCalibrationSet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCApsSphIntrCalibration rec;
    memcpy(&rec, x.b + 12, sizeof rec);
    return R(x.Lens()->ApsSphIntrCalibrationSet(x.Channel(), &rec));
  }
  // The stabiliser end-stop calibration's record comes back in the command.
  static u32 SphEndStopCalibration(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCSphEndStopCalibration rec;
    memset(&rec, 0, sizeof rec);
    // Both rails are held on until the run has returned, and only then is the 60-byte record
    // copied out.
    u32 const rc = Powered(x, [&] { return R(x.Lens()->SphEndStopCalibration(x.Channel(), &rec)); });
    memcpy(x.b + 12, &rec, sizeof rec);
    return rc;
  }
  static u32 SphEndStopCalibrationSet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCSphEndStopCalibration rec;
    memcpy(&rec, x.b + 12, sizeof rec);
    return R(x.Lens()->SphEndStopCalibrationSet(x.Channel(), &rec));
  }
  // The focus plant identification's record comes back in the command.
  static u32 AfIdentCalibration(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCAfIdentCalibration rec;
    memset(&rec, 0, sizeof rec);
    // As in the runs above, the controller fills a cleared local and the host gets it back with
    // the result.
    u32 const rc = Powered(x, [&] { return R(x.Lens()->AfIdentCalibration(x.Channel(), &rec)); });
    memcpy(x.b + 12, &rec, sizeof rec);
    return rc;
  }
  static u32 AfIdentCalibrationSet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCAfIdentCalibration rec;
    memcpy(&rec, x.b + 12, sizeof rec);
    return R(x.Lens()->AfIdentCalibrationSet(x.Channel(), &rec));
  }
  // Rail 2 on when off for the record's raw offsets, and left on.
  static u32 ApsFieldCalibrationSet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCApsFieldCalibration rec;
    memcpy(&rec, x.b + 12, sizeof rec);
    CSystemConfigurator* conf = x.c->Configurator();
    CPowerSupply* power = conf != nullptr ? conf->PowerSupplyGet() : nullptr;
    // The result of the switching is not examined, so the record is handed over even if the rail
    // stays off.
    if (power != nullptr && !power->IsPowerOn(x.Channel(), 2)) power->TurnOnPower(x.Channel(), 2);
    return R(x.Lens()->ApsFieldCalibrationSet(x.Channel(), &rec));
  }
  // A mode beyond 2 is logged and taken as 0.
  static u32 ApsClampingModeSet(sLensCmd& x) {
    u32 mode = x.U32(12);
    if (mode > 2) {
      LUMO_ERROR(10, "Invalid APS clamping mode  0x%08x\n", mode);
      mode = 0;
    }
    // An invalid mode does not fail the command: 3 is logged, sets mode 0, and the host gets that
    // call's result. The run modes differ in that they refuse.
    return x.Lens() != nullptr ? R(x.Lens()->APSClampingModeSet(x.Channel(), mode)) : kFailed;
  }
  static u32 ApsClampingModeGet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    u32 mode = 0;
    u32 const rc = R(x.Lens()->APSClampingModeGet(x.Channel(), &mode));
    x.Put32(12, mode);
    return rc;
  }
  static u32 ApsOffsetEstCalibrationGet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCApsOffsetEstCal rec;
    memset(&rec, 0, sizeof rec);
    // Only reads a stored record, so no rail is switched. The 44 bytes after the header go back in
    // either case.
    u32 const rc = R(x.Lens()->ApsOffsetEstCalibrationGet(x.Channel(), &rec));
    memcpy(x.b + 12, &rec, sizeof rec);
    return rc;
  }
  static u32 ApsOffsetEstCalibrationSet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCApsOffsetEstCal rec;
    memcpy(&rec, x.b + 12, sizeof rec);
    return R(x.Lens()->ApsOffsetEstCalibrationSet(x.Channel(), &rec));
  }
  static u32 ApsStartupCalStatsGet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    sLCApsStartupCalStats rec;
    memset(&rec, 0, sizeof rec);
    // The statistics can only be read; the list has no command to set them.
    u32 const rc = R(x.Lens()->ApsStartupCalibrationGet(x.Channel(), &rec));
    memcpy(x.b + 12, &rec, sizeof rec);
    return rc;
  }
  static u32 ApsOffsetCorrectionSchemeSet(sLensCmd& x) {
    if (x.Lens() == nullptr) return kFailed;
    u32 scheme = x.U32(12);
    if (scheme > 4) {
      LUMO_ERROR(10, "Invalid Offset correctins scheme  0x%08x\n", scheme);
      // Schemes 0 to 4 are valid. Like the clamping mode, a larger number falls back to 0 and the
      // command goes on.
      scheme = 0;
    }
    return R(x.Lens()->ApsOffsetCorrectionSchemeSet(x.Channel(), scheme));
  }

  // The byte is forwarded as sent, not reduced to 0 or 1. The next two go to the lens controller
  // the same way, while the clamp switch and the manual offset go to image capture, the latter as
  // a full 32-bit word.
  static u32 ApsModeSwitchEnableSet(sLensCmd& x) { return LensProperty(x, 0x560, x.U8(12)); }
  static u32 ApsOffsetCalculationEnableSet(sLensCmd& x) { return LensProperty(x, 0x557, x.U8(12)); }
  static u32 ApsOffsetCorrectionEnableSet(sLensCmd& x) { return LensProperty(x, 0x561, x.U8(12)); }
  static u32 DacClampEnableSet(sLensCmd& x) { return CaptureProperty(x, 0x558, x.U8(12)); }
  static u32 ApsOffsetManualSet(sLensCmd& x) { return CaptureProperty(x, 0x559, x.U32(12)); }

  struct sEntry {
    u16 id;
    // The smallest command length in bytes, header included. The handlers touch fixed offsets
    // without testing the length, so this number must cover the last byte they read or write.
    u16 need;
    tHandler handler;
  };
};

}  // namespace

using L = CDSControllerBaseLensCmds;

// In id order; the lengths are the dispatcher's too.
#define LENS_CMDS(X)                                               \
  X(CISP_CMD_CH_FOCUS_LIMITS_SET, 18, FocusLimitsSet)              \
  X(CISP_CMD_CH_FOCUS_LIMITS_GET, 16, FocusLimitsGet)              \
  X(CISP_CMD_CH_FOCUS_POSITION_SET, 20, FocusPositionSet)          \
  X(CISP_CMD_CH_FOCUS_POSITION_GET, 13, FocusPositionGet)          \
  X(CISP_CMD_CH_FOCUS_STEP_SIZE_SET, 13, FocusStepSizeSet)         \
  X(CISP_CMD_CH_FOCUS_STEP_SIZE_GET, 13, FocusStepSizeGet)         \
  X(CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, 14, FocusCalBitshiftSet)   \
  X(CISP_CMD_CH_FOCUS_DAC_LIMITING_ENABLE, 13, FocusDacLimitingEnable) \
  X(CISP_CMD_CH_FOCUS_DAC_POSITION_GET, 14, FocusDacPositionGet)   \
  X(CISP_CMD_CH_FOCUS_ENABLE, 20, FocusEnable)                     \
  X(CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE, 16, FocusGravityZOverride) \
  X(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET, 16, FocusNativeLimitsSet) \
  X(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 18, FocusNativeLimitsGet) \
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
  X(CISP_CMD_CH_APS_DISTANCE_SET, 16, ApsDistanceSet)              \
  X(CISP_CMD_CH_APS_DISTANCE_GET, 20, ApsDistanceGet)              \
  X(CISP_CMD_CH_APS_RUN_MODE_SET, 16, ApsRunModeSet)               \
  X(CISP_CMD_CH_APS_RUN_MODE_GET, 16, ApsRunModeGet)               \
  X(CISP_CMD_CH_APS_FOCUS_OFFSET_OVERWRITE, 17, ApsFocusOffsetOverwrite) \
  X(CISP_CMD_CH_APS_GET_EFL, 16, ApsGetEFL)                        \
  X(CISP_CMD_CH_APS_ACTUATOR_SET, 14, ApsActuatorSet)              \
  X(CISP_CMD_CH_APS_RAW_OFFSET, 32, ApsRawOffset)                  \
  X(CISP_CMD_CH_PWM_MODE_SET, 14, PwmModeSet)                      \
  X(CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET, 20, ApsAfSearchLimitsSet) \
  X(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, 12 + 120, ApsFieldCalibration) \
  X(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION_SET, 12 + 120, ApsFieldCalibrationSet) \
  X(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, 16, ApsClampingModeSet) \
  X(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET, 16, ApsClampingModeGet) \
  X(CISP_CMD_CH_APS_AFE_ON, 13, ApsAFEOn)                          \
  X(CISP_CMD_CH_OIS_AFE_ON, 13, OisAFEOn)                          \
  X(CISP_CMD_CH_CAMERA_SPH_IDENT_CALIBRATION, 12 + 68, SphIdentCalibration) \
  X(CISP_CMD_CH_CAMERA_SPH_IDENT_CALIBRATION_SET, 12 + 68, SphIdentCalibrationSet) \
  X(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, 12 + 64, AfIdentCalibration) \
  X(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION_SET, 12 + 64, AfIdentCalibrationSet) \
  X(CISP_CMD_CH_CAMERA_APS_SPH_INTR_CALIBRATION, 12 + 84, ApsSphIntrCalibration) \
  X(CISP_CMD_CH_CAMERA_APS_SPH_INTR_CALIBRATION_SET, 12 + 84, ApsSphIntrCalibrationSet) \
  X(CISP_CMD_CH_CAMERA_SPH_ENDSTOP_CALIBRATION, 12 + 60, SphEndStopCalibration) \
  X(CISP_CMD_CH_CAMERA_SPH_ENDSTOP_CALIBRATION_SET, 12 + 60, SphEndStopCalibrationSet) \
  X(CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, 16, ApsRunModeInUseGet)    \
  X(CISP_CMD_CH_PFL_DAC_FIT_GET, 24, PflDacFitGet)                 \
  X(CISP_CMD_CH_APS_MODE_SWITCH_ENABLE_SET, 13, ApsModeSwitchEnableSet) \
  X(CISP_CMD_CH_APS_OFFSET_CALCULATION_ENABLE_SET, 13, ApsOffsetCalculationEnableSet) \
  X(CISP_CMD_CH_APS_OFFSET_CORRECTION_ENABLE_SET, 13, ApsOffsetCorrectionEnableSet) \
  X(CISP_CMD_CH_DAC_CLAMP_ENABLE_SET, 13, DacClampEnableSet)       \
  X(CISP_CMD_CH_APS_OFFSET_MANUAL_SET, 16, ApsOffsetManualSet)     \
  X(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 12 + 44, ApsOffsetEstCalibrationGet) \
  X(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, 12 + 44, ApsOffsetEstCalibrationSet) \
  X(CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, 12 + 60, ApsStartupCalStatsGet) \
  X(CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET, 16, ApsOffsetCorrectionSchemeSet) \
  X(CISP_CMD_CH_APS_ACTUATOR_GET, 14, ApsActuatorGet)              \
  X(CISP_CMD_CH_LENS_TEMPERATURE_GET, 16, LensTemperatureGet)

#define LENS_ROW(id, need, fn) {id, need, &L::fn},
// The list is expanded here into id, length and handler.
static constexpr L::sEntry s_lensCmds[] = {LENS_CMDS(LENS_ROW)};
#undef LENS_ROW
// Checked at build time: a row inserted out of place stops the compilation, so a new command
// belongs at the position its id gives it.
static_assert(CmdTableInOrder(s_lensCmds), "lens commands out of id order");

u32 CDSControllerBase::LensCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  u32 const id = cmd->hdrCh.cmdID;
  L::sEntry const* e = CmdTableFind(s_lensCmds, id);
  // An id that is not in the table is answered with -1 and nothing is called.
  if (e == nullptr) return kFailed;
  // Filled by position, in the order in which the fields are declared. The handler writes its
  // reply through the last pointer straight into the host's command.
  sLensCmd x{this, record, length, cmd->hdrCh.channel, reinterpret_cast<u8*>(cmd)};
  return e->handler(x);
}

#define LENS_CHANNEL_CMD(id, need, fn) {id, need, &CDSControllerBase::LensCommand},
// The same list expanded again for the dispatcher. Each row names the same method here, so the
// handler is found by a second lookup on the id, and the lengths cannot drift apart between the
// two tables.
const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsLens[] = {LENS_CMDS(LENS_CHANNEL_CMD)};
#undef LENS_CHANNEL_CMD
// Derived from the array, so it follows the list without being edited.
const u32 CDSControllerBase::channelCmdsLensCount = sizeof channelCmdsLens / sizeof channelCmdsLens[0];

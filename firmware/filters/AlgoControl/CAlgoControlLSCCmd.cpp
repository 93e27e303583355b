// The processing controller's lens-shading commands: the calibration, flash
// calibration and readout a channel's lens-shading set-up reads, its mode,
// and the channel's adaptive lens shading, through the hardware controller's
// lens-shading generator and corrector.
#include <string.h>

#include "common/Unaligned.h"
#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "drivers/Algorithm/LSC/CLensShadingVano.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/CLogger.h"

namespace {

// CmdLensShading skips this many bytes of the block it is given; the sender's argument bytes start
// right behind them.
enum : u32 { kArgs = 16 };

}  // namespace

// Only the address travels, widened to 64 bits. The handler keeps that pointer in the channel's
// descriptor, so the calibration must stay in place for as long as the channel uses it.
int CAlgoControl::LsParamsFullImageSet(unsigned long ch, sCIspCmdNorrowChLSCConfigure const* c) {
  u64 const p = reinterpret_cast<uintptr_t>(c);
  return SendCmd(kCmdLsParamsFullImageSet, ch, &p, sizeof p, nullptr, 0, false);
}
int CAlgoControl::FlashLsParamsFullImageSet(unsigned long ch, sCIspCmdNorrowChFlashLSCConfigure const* c) {
  u64 const p = reinterpret_cast<uintptr_t>(c);
  return SendCmd(kCmdFlashLsParamsFullImageSet, ch, &p, sizeof p, nullptr, 0, false);
}
// The structure itself is the payload here, since the handler copies its bytes into the
// descriptor; a null pointer therefore has to be turned away before sending.
int CAlgoControl::LSParamsCroppedImageSet(unsigned long ch, sLSParamsCropped const* r) {
  if (r == nullptr) return -1;
  return SendCmd(kCmdLSParamsCroppedImageSet, ch, r, sizeof *r, nullptr, 0, false);
}
int CAlgoControl::LensShadingModeSet(unsigned long ch, u32 mode) {
  return SendCmd(kCmdLensShadingModeSet, ch, &mode, 4, nullptr, 0, false);
}
// The handler reads the flag from the first byte of word 0 and the method from byte 4, so both
// words must keep their order and size.
int CAlgoControl::ALSEnableSet(unsigned long ch, bool enable, u32 method) {
  u32 const f[2] = {enable ? 1u : 0u, method};
  return SendCmd(kCmdALSEnableSet, ch, f, sizeof f, nullptr, 0, false);
}
int CAlgoControl::ALSCOperationModeSet(unsigned long ch, u32 mode) {
  return SendCmd(kCmdALSCOperationModeSet, ch, &mode, 4, nullptr, 0, false);
}
// Returns 1 when the arguments are refused before sending, otherwise the non-zero result of
// SendCmd, otherwise the status byte handed to SendCmd.
int CAlgoControl::ALSPolynomialTableSet(unsigned long ch, u8 table, u8 count, u32 cct, i64 const* c) {
  // The argument block holds at most four coefficients (the table's).
  if (table >= CAdaptiveLS::kTables || count > CAdaptiveLS::kCoefficients || (count != 0 && c == nullptr)) return 1;
  // Byte 0 is the table, byte 1 the count, bytes 4 to 7 the cct, and coefficients start at byte 8.
  // With three coefficients, bytes 8 to 31 are filled and 32 to 39 stay zero, which matters
  // because the handler copies a full set.
  u8 f[8 + 4 * 8] = {};
  f[0] = table, f[1] = count;
  memcpy(f + 4, &cct, 4);
  if (count != 0) memcpy(f + 8, c, count * sizeof(i64));
  u8 refused = 0;
  int const rc = SendCmd(kCmdALSPolynomialTableSet, ch, f, sizeof f, nullptr, 0, false, &refused);
  return rc != 0 ? rc : refused;
}
int CAlgoControl::ALSTestPatternSet(unsigned long ch, u32 pattern) {
  return SendCmd(kCmdALSTestPatternSet, ch, &pattern, 4, nullptr, 0, false);
}
int CAlgoControl::ALS2ProfileSet(unsigned long ch, void const* profile) {
  u64 const p = reinterpret_cast<uintptr_t>(profile);
  return SendCmd(kCmdALS2ProfileSet, ch, &p, sizeof p, nullptr, 0, false);
}
int CAlgoControl::ALSFastmodeEnable(unsigned long ch, bool enable) {
  u8 const f = enable;
  return SendCmd(kCmdALSFastmodeEnable, ch, &f, 1, nullptr, 0, false);
}
int CAlgoControl::FlashLSCEnable(unsigned long ch, bool enable) {
  u8 const f = enable;
  return SendCmd(kCmdFlashLSCEnable, ch, &f, 1, nullptr, 0, false);
}

// Runs one lens-shading command on channel c, which must be a valid index. Either object may be
// absent: most commands then skip it and still return 0, so descriptor settings are kept
// regardless.
int CAlgoControl::CmdLensShading(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  CLensShadingVano* ls = nullptr;
  CAdaptiveLS2* als = nullptr;
  LensShadingObjects(c, &ls, &als);
  u8 const* a = static_cast<u8 const*>(args) + kArgs;
  switch (id) {
    case kCmdLsParamsFullImageSet: {
      auto const* cal = reinterpret_cast<sCIspCmdNorrowChLSCConfigure const*>(uintptr_t(UnalignedLoadAt<u64>(a, 0)));
      // A calibration outside the format is refused; the channel keeps its own.
      if (cal == nullptr || !CLensShading::CalibrationFits(cal)) {
        LUMO_ERR("ch=%lu: lens-shading calibration refused", c);
        return -1;
      }
      // The pointer is stored even without a corrector object. The corrector also receives the
      // adaptive flag as it stands now; a later mode command changes the flag but does not hand
      // the calibration over again.
      d.lsFullParams = cal;
      if (ls != nullptr) ls->SetLSParamFullImage(cal, d.lsAdaptive != 0);
      if (als != nullptr) {
        als->SetParamsFullImage(cal->calibWidth, cal->calibHeight);
        // The adaptive side gets the step and grid size of plane 1 alone.
        als->SetCameraChannel(u32(c), cal->calibWidth, cal->calibHeight, cal->planes[1].stepX, cal->planes[1].stepY,
                              cal->planes[1].gridWidth, cal->planes[1].gridHeight);
      }
      return 0;
    }
    case kCmdFlashLsParamsFullImageSet:
      d.lsFlashParams = reinterpret_cast<sCIspCmdNorrowChFlashLSCConfigure const*>(uintptr_t(UnalignedLoadAt<u64>(a, 0)));
      d.lsFlashPresent = 1;
      return 0;
    case kCmdLSParamsCroppedImageSet:
      memcpy(&d.lsCroppedParams, a, sizeof d.lsCroppedParams);
      d.lsCroppedPresent = 1;
      return 0;
    case kCmdLensShadingModeSet:
      d.lsMode = UnalignedLoadAt<u32>(a, 0);
      // Mode 1 alone makes the channel adaptive; any other value clears the flag.
      d.lsAdaptive = d.lsMode == 1;
      return 0;
    case kCmdALSEnableSet:
      if (als != nullptr) als->SetEnable(a[0] != 0, eCIspALSMethod(UnalignedLoadAt<u32>(a, 4)));
      return 0;
    case kCmdALSCOperationModeSet:
      if (als != nullptr) als->SetALSCOperationMode(eALSCOpMode(UnalignedLoadAt<u32>(a, 0)));
      return 0;
    case kCmdALSPolynomialTableSet: {
      // Copied to an aligned local array, because the argument block may not be aligned for 64-bit
      // values.
      i64 coeffs[CAdaptiveLS::kCoefficients];
      memcpy(coeffs, a + 8, sizeof coeffs);
      // Unlike the other adaptive commands, a missing object is an error here, so that a lost
      // table does not pass for an accepted one.
      if (als == nullptr) return -1;
      if (als->SetALSPolynomialTable(a[0], a[1], UnalignedLoadAt<u32>(a, 4), coeffs) != 0) {
        LUMO_ERR("ch=%lu: polynomial table %u of %u coefficients refused", c, unsigned(a[0]), unsigned(a[1]));
        return -1;
      }
      return 0;
    }
    case kCmdALSTestPatternSet: {
      u32 const p = UnalignedLoadAt<u32>(a, 0);
      // Pattern 1 turns the half mode on and 0 turns it off; larger values change nothing yet
      // still return 0.
      if (als != nullptr && p <= 1) als->EnableHalfALSC(p == 1);
      return 0;
    }
    case kCmdALS2ProfileSet:
      if (als != nullptr)
        als->ProfileSet(reinterpret_cast<sCIspCmdChAls2ProfileSet const*>(uintptr_t(UnalignedLoadAt<u64>(a, 0))));
      return 0;
    case kCmdALSFastmodeEnable:
      if (als != nullptr) als->ALSFastmodeEnable(a[0] != 0);
      return 0;
    case kCmdFlashLSCEnable:
      if (ls != nullptr) ls->FlashLSCEnable(a[0] != 0);
      return 0;
    default: return -1;
  }
}

// The processing controller's component switch and the commands a channel
// reset sends besides the black level: binning, the focus-pixel sensor
// description, SBS, the colour block's gamma and the output colour-space
// conversion of each flow type. An argument outside its range is refused
// with a logged error and changes nothing.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "common/Unaligned.h"
#include "lumo/CLogger.h"
#include "pdaf/PDAFISPPDP.h"

namespace {

enum : u32 { kArgs = 16, kRefusal = 9, kGammaEntries = 257, kFlowTypes = 2 };
static_assert(sizeof(PDAF::Sensor) == sAlgoControlChDescr::kPDAFSensorBytes);

}  // namespace

int CAlgoControl::ComponentEnable(unsigned long ch, int component, bool enable, bool deferred) {
  u8 f[8] = {};
  memcpy(f, &component, 4);
  f[4] = enable ? 1 : 0;
  return SendChecked(kCmdComponentEnable, ch, f, sizeof f, nullptr, 0, deferred);
}
int CAlgoControl::RNFBinningModeSet(unsigned long ch, u8 horizontal, u8 vertical) {
  u8 const f[2] = {horizontal, vertical};
  return SendChecked(kCmdRNFBinningModeSet, ch, f, sizeof f, nullptr, 0, false);
}
int CAlgoControl::PDAFSensorSet(unsigned long ch, void const* sensor) {
  if (sensor == nullptr) return -1;
  return SendChecked(kCmdPDAFSensorSet, ch, sensor, sAlgoControlChDescr::kPDAFSensorBytes, nullptr, 0, false);
}
int CAlgoControl::SBSEnable(unsigned long ch, bool enable) {
  u8 const f = enable ? 1 : 0;
  return SendChecked(kCmdSBSEnable, ch, &f, 1, nullptr, 0, false);
}
int CAlgoControl::GammaMemAccess(unsigned long ch, u16* data, u16 start, u16 read, u16 count, bool b, bool deferred) {
  if (data == nullptr) return -1;
  u8 f[16] = {};
  u64 const p = u64(uintptr_t(data));
  memcpy(f, &p, 8);
  memcpy(f + 8, &start, 2), memcpy(f + 10, &read, 2), memcpy(f + 12, &count, 2);
  f[14] = b ? 1 : 0;
  u8 refused = 0;
  int const rc = SendCmd(kCmdGammaMemAccess, ch, f, sizeof f, nullptr, 0, deferred, &refused);
  return rc != 0 || refused ? -1 : 0;
}
int CAlgoControl::CSCCoefficientsSet(unsigned long ch, i16 const coefficients[9], u32 flowType, bool deferred) {
  if (coefficients == nullptr) return -1;
  u8 f[24] = {};
  memcpy(f, coefficients, 18);
  memcpy(f + 20, &flowType, 4);
  u8 refused = 0;
  int const rc = SendCmd(kCmdCSCCoefficientsSet, ch, f, sizeof f, nullptr, 0, deferred, &refused);
  return rc != 0 || refused ? -1 : 0;
}
int CAlgoControl::CSCConfigSet(unsigned long ch, sCLRProcCSCSettings const* settings, u32 flowType, bool deferred) {
  if (settings == nullptr) return -1;
  u8 f[52] = {};
  memcpy(f, settings, sizeof *settings);
  memcpy(f + 48, &flowType, 4);
  u8 refused = 0;
  int const rc = SendCmd(kCmdCSCConfigSet, ch, f, sizeof f, nullptr, 0, deferred, &refused);
  return rc != 0 || refused ? -1 : 0;
}

// On the controller's task. A refusal marks byte 9 of the argument block,
// which the proxies read back.
int CAlgoControl::CmdNoiseColour(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  u8* const a = static_cast<u8*>(args);
  auto refuse = [&](char const* what, u32 value) {
    LUMO_ERR("ch=%lu: command %ld with %s %u refused", c, long(id), what, value);
    a[kRefusal] = 1;
    return -1;
  };
  switch (id) {
    case kCmdComponentEnable: {
      int const comp = UnalignedLoadAt<i32>(args, kArgs);
      if (EnableComponent(c, comp, UnalignedLoadAt<u8>(args, kArgs + 4) != 0) != 0) return refuse("component", u32(comp));
      return 0;
    }
    case kCmdRNFBinningModeSet: return 0;  // the filter takes no binning mode
    case kCmdPDAFSensorSet: memcpy(d.pdafSensor, a + kArgs, sizeof d.pdafSensor); return 0;
    case kCmdSBSEnable: d.sbsEn = UnalignedLoadAt<u8>(args, kArgs) != 0; return 0;
    case kCmdGammaMemAccess: {
      u16* data = reinterpret_cast<u16*>(uintptr_t(UnalignedLoadAt<u64>(args, kArgs)));
      u16 const start = UnalignedLoadAt<u16>(args, kArgs + 8), read = UnalignedLoadAt<u16>(args, kArgs + 10), count = UnalignedLoadAt<u16>(args, kArgs + 12);
      if (u32(start) + count > kGammaEntries) return refuse("entries to", u32(start) + count);
      if (GammaTableAccess(c, data, start, read, count, UnalignedLoadAt<u8>(args, kArgs + 14) != 0) != 0)
        return refuse("no gamma block, entries", count);
      if (read == 0) memcpy(d.gammaTable + start, data, size_t(count) * sizeof(u16));
      return 0;
    }
    case kCmdCSCCoefficientsSet:
    case kCmdCSCConfigSet: {
      u32 const flow = UnalignedLoadAt<u32>(args, kArgs + (id == kCmdCSCCoefficientsSet ? 20 : 48));
      if (flow >= kFlowTypes) return refuse("flow type", flow);
      i16 coeff[9];
      sCLRProcCSCSettings settings;
      memcpy(coeff, a + kArgs, sizeof coeff);
      memcpy(&settings, a + kArgs, sizeof settings);
      int const rc = id == kCmdCSCCoefficientsSet ? OutputConversionStore(c, flow, coeff, nullptr)
                                                  : OutputConversionStore(c, flow, nullptr, &settings);
      if (rc != 0) return refuse("no conversion block, flow type", flow);
      return 0;
    }
    default: return -1;
  }
}

// The host's lens-shading tables of a channel: the calibration (0xc003), the
// flash calibration (0xc01b) and the adaptive lens-shading library (0x0a37).
// Each is copied out of the command into the channel's own record before the
// lens-shading filter and processing control refer to it, and refused when
// the command is shorter than what its descriptors reach.
#include <string.h>

#include "common/controller/target/CDSControllerBaseFilters.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "drivers/Algorithm/LSC/CLensShading.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/LSC/CLSC2.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

using namespace dscfilters;

namespace {
constexpr u32 kFailed = 0xFFFFFFFFu;

template <class T>
T* Copy(T** slot, void const* from, u32 bytes) {
  if (*slot == nullptr) *slot = static_cast<T*>(_lumoMalloc(sizeof(T)));
  if (*slot == nullptr) return nullptr;
  memset(*slot, 0, sizeof(T));
  memcpy(*slot, from, bytes < sizeof(T) ? bytes : sizeof(T));
  return *slot;
}
}  // namespace

u32 CDSControllerVico::ShadingTableCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length) {
  u32 const id = cmd->hdrCh.cmdID;
  unsigned long const ch = (unsigned long)record->channel;
  sDSCChannelInfoVico* v = ChannelRecordVico(ch);
  u32 const head = u32(offsetof(sCIspCmdNorrowChLSCConfigure, data));
  if (v == nullptr || bayerProcessor == nullptr || length < head) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes refused\n", name, cmd->hdrCh.channel, id, length);
    return kFailed;
  }
  CLSC2* lsc = LSC(imageFlow, ch);
  if (id == CISP_CMD_NORROW_CH_COLOR_LSC_TABLE_SET) {
    auto const* host = reinterpret_cast<sCIspCmdNorrowChLSCConfigure const*>(cmd);
    u32 const need = CLensShading::CalibrationBytes(host);
    if (need == 0 || need > length) {
      LUMO_ERR("[%s] CH = 0x%x: lens-shading calibration of %u bytes refused (%u needed)\n", name, cmd->hdrCh.channel,
               length, need);
      return kFailed;
    }
    sCIspCmdNorrowChLSCConfigure* c = Copy(&v->lscCalibration, cmd, need);
    if (c == nullptr) return kFailed;
    if (lsc != nullptr) lsc->LSParamsFullImageSet(c);
    int const r = bayerProcessor->LsParamsFullImageSet(ch, c);
    v->colourLscTableSet = 1;
    // A calibration turns the channel's lens shading on: the back end's
    // switch now, the readout sent with the next crop set-up.
    if (!record->fullImageLensShading) bayerProcessor->ComponentEnable(ch, 5, true, true);
    record->fullImageLensShading = 1;
    return r == 0 ? 0 : kFailed;
  }
  if (id == CISP_CMD_NORROW_CH_FLASH_LSC_TABLE_SET) {
    auto const* host = reinterpret_cast<sCIspCmdNorrowChFlashLSCConfigure const*>(cmd);
    u32 const W = host->planes[0].gridWidth, H = host->planes[0].gridHeight;
    u32 const need = head + 2 * W * H;
    if (W > CLensShading::kMaxColumns || H > CLensShading::kMaxRows || need > length) {
      LUMO_ERR("[%s] CH = 0x%x: flash lens-shading calibration of %u bytes refused\n", name, cmd->hdrCh.channel, length);
      return kFailed;
    }
    sCIspCmdNorrowChFlashLSCConfigure* c = Copy(&v->lscFlashCalibration, cmd, need);
    if (c == nullptr) return kFailed;
    return bayerProcessor->FlashLsParamsFullImageSet(ch, c) == 0 ? 0 : kFailed;
  }
  // CISP_CMD_CH_ALS2_PROFILE_SET: the whole library.
  if (length < sizeof(sCIspCmdChAls2ProfileSet)) {
    LUMO_ERR("[%s] CH = 0x%x: profile library of %u bytes refused\n", name, cmd->hdrCh.channel, length);
    return kFailed;
  }
  sCIspCmdChAls2ProfileSet* p = Copy(&v->als2Profiles, cmd, u32(sizeof(sCIspCmdChAls2ProfileSet)));
  if (p == nullptr) return kFailed;
  if (lsc != nullptr) lsc->ALS2ProfileSet(p);
  return bayerProcessor->ALS2ProfileSet(ch, p) == 0 ? 0 : kFailed;
}

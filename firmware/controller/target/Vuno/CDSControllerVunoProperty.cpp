// This generation's own property ids (network processors, vision resize,
// depth engine, engine agents, debug controls, keypoints, the host's
// remote properties), its data files and its diagnosis. Ids it does not
// know go to the generation layer below.
#include <string.h>

#include "IspEngine/CIspEngineAgentVuno.h"
#include "common/Unaligned.h"
#include "common/controller/target/CDSControllerBaseProperty.h"
#include "common/framework/CRPCClient.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/GDE/CGDEProc.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/IC/CICBase.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/VisionProc/CVisionResize.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"
#include "rtxcapi.h"

namespace {

bool IsKeypointId(u32 n) {
  switch (n) {
    case 0x1280:
    case 0x1281:
    case 0x1283:
    case 0x1284:
    case 0x1285:
    case 0x1286:
    case 0x1289:
    case 0x1290: return true;
    default: return false;
  }
}

char const* Failed(int rc) { return rc != 0 ? "--- FAILED!!!" : ""; }

}  // namespace

int CDSControllerVuno::PropertyWrite(unsigned long channel, u32 n, u32 v) {
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  sImageFlowChannelDescr const* d = flow != nullptr ? flow->ChannelDescrGet(channel) : nullptr;
  if (n == 0x732 || n == 0x733) return d != nullptr && d->hAF != nullptr ? d->hAF->PropertyWrite(channel, n, v, -1) : 0;
  // The keypoint filter's answer is the write's.
  if (IsKeypointId(n))
    return flow != nullptr && flow->KeypointGet() != nullptr ? flow->KeypointGet()->PropertyWrite(channel, n, v) : 0;
  switch (n & 0xFF00u) {
    case 0x1300:
      if (flow != nullptr && flow->DpmProcGet() != nullptr) flow->DpmProcGet()->PropertyWrite(channel, n, v);
      return 0;
    case 0x1900:
      if (flow != nullptr && flow->ADDcnProcGet() != nullptr) flow->ADDcnProcGet()->PropertyWrite(channel, n, v);
      return 0;
    case 0x4000:
      if (flow != nullptr && flow->GDEProcGet() != nullptr) flow->GDEProcGet()->PropertyWrite((u32)channel, n, v);
      return 0;
    case 0x1700: return 0;  // face authentication: not in this generation
    case 0x5200:
      if (flow != nullptr && flow->UserAgentGet() != nullptr) flow->UserAgentGet()->PropertyWrite((u32)channel, n, v);
      return 0;
    case 0x5400:
    case 0x5500:
      if (flow != nullptr && flow->DcnAgentGet() != nullptr) flow->DcnAgentGet()->PropertyWrite((u32)channel, n, v);
      return 0;
    case 0x1600:
      if (CRPCClient::instance != nullptr) CRPCClient::instance->PropertyWrite(n, v);
      return 0;
    case 0x1800:
      if (flow != nullptr && flow->FDDcnProcGet() != nullptr) flow->FDDcnProcGet()->PropertyWrite(channel, n, v);
      // 0x18B0-0x18BF concern the attention network too.
      if (n >= 0x18B0 && n <= 0x18BF && flow != nullptr && flow->ADDcnProcGet() != nullptr)
        flow->ADDcnProcGet()->PropertyWrite(channel, n, v);
      return 0;
    case 0x1A00: {
      sImageFlowChannelDescrVuno const* dv = flow != nullptr ? flow->ChannelDescrVunoGet(channel) : nullptr;
      if (dv != nullptr && dv->hVisionRes != nullptr) dv->hVisionRes->PropertyWrite(n, v);
      return 0;
    }
    case 0x6400:
      switch (v) {
        case 0: debugWord = 0; break;
        case 2: KS_delay(0, 10000); break;
        case 3: debugWord |= 1; break;
        default:
          // Value 1 would stop the firmware for a debugger: refused here.
          break;
      }
      return 0;
    default: return CDSControllerVico::PropertyWrite(channel, n, v);
  }
}

int CDSControllerVuno::PropertyRead(unsigned long channel, u32 n, u32* out) {
  if (out == nullptr) return CDSControllerVico::PropertyRead(channel, n, out);
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  sImageFlowChannelDescr const* d = flow != nullptr ? flow->ChannelDescrGet(channel) : nullptr;
  if (n == 0x732 || n == 0x733) return d != nullptr && d->hAF != nullptr ? d->hAF->PropertyRead(channel, n, out) : 0;
  // The keypoint filter's and the part-model detector's answers are the
  // read's; the value only when they answered.
  if (IsKeypointId(n) || (n & 0xFF00u) == 0x1300) {
    u32 value = 0;
    CKeypointVuno* key = flow != nullptr ? flow->KeypointGet() : nullptr;
    CDpmProcVuno* dpm = flow != nullptr ? flow->DpmProcGet() : nullptr;
    int rc = 0;
    if (IsKeypointId(n) && key != nullptr) rc = key->PropertyRead(channel, n, &value);
    else if (!IsKeypointId(n) && dpm != nullptr) rc = dpm->PropertyRead(channel, n, &value);
    else return 0;
    if (rc == 0) *out = value;
    return rc;
  }
  switch (n & 0xFF00u) {
    case 0x1600:
      if (CRPCClient::instance != nullptr) CRPCClient::instance->PropertyRead(n, out);
      return 0;
    case 0x1400:
      // The processing control's answer goes to out only when it answered;
      // the read itself succeeds either way.
      DSCAlgoPropertyRead(imageFlow, channel, n, out);
      return 0;
    default: return CDSControllerVico::PropertyRead(channel, n, out);
  }
}

namespace {

// The file's bytes when [address, address + size) lies in the host's shared
// window and holds at least `need` bytes; null otherwise.
u8 const* HostFile(u32 address, u32 size, u32 need) {
  CEnvironment const* env = CEnvironment::instance;
  if (env == nullptr || size < need) return nullptr;
  u64 const a = address, end = a + size;
  if (a < env->sharedBase || end > env->sharedBase + env->sharedSize) return nullptr;
  return reinterpret_cast<u8 const*>((uintptr_t)a);
}

}  // namespace

int CDSControllerVuno::ProcessDataFile(sDSCChannelInfo* record, uCIspCmd* cmd) {
  if (record == nullptr || cmd == nullptr) return -1;
  u32 const word = CIspCmdRead32(cmd, 8), kind = CIspCmdRead32(cmd, 12);
  u32 const address = CIspCmdRead32(cmd, 16), size = CIspCmdRead32(cmd, 20);
  unsigned long const ch = (unsigned long)record->channel;
  Print("[%s] CH = 0x%x  Data File Load [%d %d] %x\n", name, word, (int)kind, (int)size, address);
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  sImageFlowChannelDescr const* d = flow != nullptr ? flow->ChannelDescrGet(ch) : nullptr;
  CICBase* ic = d != nullptr ? d->hIC : nullptr;
  CGDEProc* gde = flow != nullptr ? flow->GDEProcGet() : nullptr;
  if (kind >= 0x100 && kind <= 0x1FF) return gde != nullptr ? gde->GlentSetRef(kind, address, size) : -1;
  switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4: return 0;
    case 5: return ic != nullptr ? ic->ProjectorScriptSet(ch, address, size) : -1;
    case 6: {
      u8 const* file = HostFile(address, size, 20);
      if (file == nullptr || ic == nullptr) {
        LUMO_ERR("[%s] CH = 0x%x data file %u at %#x, %u bytes refused\n", name, word, kind, address, size);
        return -1;
      }
      u8 serial[18];
      memcpy(serial, file + 2, sizeof serial);
      int rc = ic->ProjectorSerialNumSet(ch, 0, sizeof serial, serial);
      Print("[%s] CH = 0x%x DataFile Meliss SN %u %s\n", name, word, (unsigned)rc, Failed(rc));
      if (rc != 0) return rc;
      u32 current[5] = {};
      current[2] = UnalignedLoad<u16>(file);
      rc = ic->ProjectorCalCurrentSet(ch, current);
      Print("[%s] CH = 0x%x DataFile Calibrated Current[2] %u %s\n", name, word, current[2], Failed(rc));
      return rc;
    }
    case 7: {
      u8 const* file = HostFile(address, size, 64);
      if (file == nullptr || ic == nullptr) {
        LUMO_ERR("[%s] CH = 0x%x data file %u at %#x, %u bytes refused\n", name, word, kind, address, size);
        return -1;
      }
      u32 const length = UnalignedLoad<u32>(file + 60);
      // The parameters must lie inside the file.
      int rc = length <= size - 64 ? ic->TarloParamsSet(ch, length, file + 64) : -1;
      Print("[%s] CH = 0x%x DataFile Calibrated Params %s\n", name, word, Failed(rc));
      return rc;
    }
    case 16: {
      // The focus test script: the lens driver checks the text's place itself.
      CLensCtrlDrv* drv = lensController != nullptr && ch < CLensController::kChannels
                              ? static_cast<CLensCtrlDrv*>(lensController->LensDriverGet(ch))
                              : nullptr;
      return drv != nullptr ? drv->CmdAFTestScriptSet((u32)ch, size, address, false) : 0;
    }
    case 17: return ic != nullptr ? ic->SensorSecureBootSequenceSet(ch, address, size) : -1;
    case 18:
      // No face-authentication processor in this generation: keep the file.
      enrollment[ch & 3] = {address, size};
      return 0;
    case 19: return gde != nullptr ? gde->GlentSetSpotDB(address, size) : -1;
    case 0xFF: {
      if (gde == nullptr) return -1;
      int const rc = gde->GlentSetCalib(address, size);
      // The colour camera's part of the calibration goes to its capture: the
      // record of kind 2 holds the 32 bytes at 0x10C0 and the value at 0x2160.
      sImageFlowChannelDescr const* colour = flow->ChannelDescrGet(2);
      u8 const* file = HostFile(address, size, 0x2164);
      if (colour != nullptr && colour->hIC != nullptr && file != nullptr) {
        u8 record[40] = {};
        u32 const calibrationKind = 2;
        memcpy(record, &calibrationKind, 4);
        memcpy(record + 4, file + 0x10C0, 32);
        memcpy(record + 36, file + 0x2160, 4);
        colour->hIC->CameraCalibrationDataSet(2, record);
      }
      return rc;
    }
    default: return -1;
  }
}

int CDSControllerVuno::PerformDiagnosis(sDSCChannelInfo* record, u32 mode, u32) {
  if (mode != 2) return -1;
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  if (flow != nullptr && flow->FDDcnProcGet() != nullptr) flow->FDDcnProcGet()->Info(CLogger::Print);
  if (record != nullptr && flow != nullptr)
    if (CObject* ae = flow->AEGet((unsigned long)record->channel)) ae->Info(CLogger::Print);
  return 0;
}

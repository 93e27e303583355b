// Suspend and resume of the camera hardware: the hook the environment calls
// before it saves the processor context (phase 0) and after a warm resume
// (phase 1). On the way down the per-channel controller resets and the
// drivers quiesce; on the way up the drivers are re-initialised in a fixed
// order. Each step leaves its progress code in mailbox register 6, where the
// host can see how far a suspend or resume got.
#include "common/controller/target/CDualStreamControllerSuspend.h"

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/TunableManager.h"
#include "drivers/I2C/CSMBusController.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "drivers/LPDP/CLPDPVuno.h"
#include "drivers/PIODMA/CPIODMAVuno.h"
#include "drivers/POWER/CPowerSupply.h"
#include "lumo/CLogger.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/PowerControlService/CPowerControlService.h"

extern "C" void suspendWrapper(void* controller, int phase) {
  if (controller != nullptr) static_cast<CDualStreamControllerBase*>(controller)->SuspendHook(phase);
}

u32 SuspendTunablePatchApply(u32 const* words, u32 count, u32 (*read)(void*, u32), void (*write)(void*, u32, u32),
                             void* context) {
  if (words == nullptr) return 0;
  u32 applied = 0;
  // Only whole triples: a list whose length is not a multiple of three would
  // otherwise read its last triple past the end of the list.
  for (u32 i = 0; i + 3 <= count; i += 3) {
    u32 const offset = words[i], mask = words[i + 1], value = words[i + 2];
    write(context, offset, (value & mask) | (read(context, offset) & ~mask));
    ++applied;
  }
  if (count % 3 != 0) CLogger::Print("tunable patch list: %u words left over\n", (unsigned)(count % 3));
  return applied;
}

namespace {

void Progress(u32 code) {
  if (CEnvironment::instance != nullptr) CEnvironment::instance->LogToGPR(code, 6);
}

u32 RegRead(void* image, u32 offset) {
  u32 v = 0;
  static_cast<CIspHWRegConfig*>(image)->ReadRegValue(offset, &v);
  return v;
}
void RegWrite(void* image, u32 offset, u32 value) { static_cast<CIspHWRegConfig*>(image)->WriteRegValue(offset, value); }

}  // namespace

void CDualStreamControllerBase::SuspendPoint(char const* label) {
  if (profiler != nullptr) profiler->Profiling(label);
}

void CDualStreamControllerBase::SuspendHook(int phase) {
  CSystemConfigurator* conf = CSystemConfigurator::instance;
  CPowerSupply* power = conf != nullptr ? conf->PowerSupplyGet() : nullptr;
  if (phase == 0) {
    if (msc != nullptr) msc->Reset();
    Progress(0x5a040100);
    if (power != nullptr) power->TurnOffAllRail();
    Progress(0x5a040200);
    if (conf != nullptr) {
      conf->GpioSuspend();
      conf->SaveHWRegConfigs();
    }
    Progress(0x5a040300);
    if (msc != nullptr) {
      if (CMultiFilter* motion = msc->MotionCaptureObject()) static_cast<CMotionCaptureSNC*>(motion)->SNCRingBufferReset();
      if (CLensController* lens = msc->LensControllerObject())
        for (unsigned long ch = 0; ch < 4; ++ch) lens->Suspend(ch);
    }
    Progress(0x5a040400);
    if (CISPBESProcDrv::suspendFunc != nullptr) CISPBESProcDrv::suspendFunc();
    Progress(0x5a040500);
    Print("[%s] Destroy Session\n", name);
    if (msc != nullptr) {
      for (unsigned long ch = 0; ch < channelCount; ++ch) msc->SetMultiCamBit(ch, 0, false);
      msc->EnableMultiCamSession(false, nullptr);
    }
    SuspendPoint("CISP_CMD_SUSPEND_Done");
    return;
  }

  CConfigDrv* config = CConfigDrv::Instance(this);
  if (config != nullptr) config->TimerConfig(true, 2);
  if (profiler != nullptr) profiler->ProfilingBegin();
  SuspendPoint("RESUME_BEGIN");
  if (config != nullptr) config->Reset();
  Progress(0x5a060000);
  SuspendPoint("ConfigDrv_Reset_Done");
  if (CPIODMA::pInstance != nullptr) CPIODMA::pInstance->Init(true);
  Progress(0x5a060100);
  SuspendPoint("Piodma_Reset_Done");
  for (u32 bus = 0; bus < 4; ++bus) {
    CSMBusController* smb = conf != nullptr ? conf->SMBInstanceGet(bus) : nullptr;
    if (smb == nullptr) continue;
    smb->Reset();
    smb->SetSMBRegisters(bus, false);
    smb->ErrorCountClear();
  }
  Progress(0x5a060500);
  SuspendPoint("SMB_Reset_Done");
  if (conf != nullptr) conf->GpioReset();
  Progress(0x5a0602ff);
  if (conf != nullptr) {
    conf->LoadHWRegConfigs();
    conf->ResetParams();
  }
  Progress(0x5a0603ff);
  SuspendPoint("HWRegConfig_Reload_Done");
  if (TunableManager* t = TunableManager::GetInstance()) {
    t->ReLoadAllTunables();
    u32 count = 0;
    u32 const* list = t->GetTunableTable(&count, (eTunableMode)0);
    CIspHWRegConfig* image = CIspHWRegConfig::pDefaultHWRegValue;
    if (list != nullptr && count != 0 && image != nullptr)
      SuspendTunablePatchApply(list, count, RegRead, RegWrite, image);
  }
  Progress(0x5a060400);
  SuspendPoint("Tunables_Reload_Done");
  if (msc != nullptr)
    for (unsigned long ch = 0; ch < 4; ++ch) msc->PropertyWrite(ch, 0x541, 1);
  if (CLPDPVuno* lpdp = conf != nullptr ? conf->LPDPInstanceGet() : nullptr) {
    lpdp->Reset();
    lpdp->ErrorCountClear();
  }
  Progress(0x5a060600);
  SuspendPoint("Sensor_Reset_Done");
  if (power != nullptr) power->Reset();
  Progress(0x5a060700);
  SuspendPoint("PowerSupply_Reset_Done");
  if (msc != nullptr)
    for (unsigned long ch = 0; ch < 4; ++ch) {
      msc->PropertyWrite(ch, 0x541, 5);
      msc->PropertyWrite(ch, 0x541, 7);
    }
  if (CISPFEStatsDrv::resumeFunc != nullptr) CISPFEStatsDrv::resumeFunc();
  if (CISPBESProcDrv::resumeFunc != nullptr) CISPBESProcDrv::resumeFunc();
  if (CPowerControlService::instance != nullptr) CPowerControlService::instance->Resume();
  if (msc != nullptr) msc->Resume();
  Progress(0x5a060800);
  SuspendPoint("CISP_CMD_RESUME_Done");
  if (profiler != nullptr) {
    profiler->Show();
    profiler->ProfilingEnd();
  }
}

// The statistics filter's set-up of this generation: the common one, the
// channel's phase-detection sensor description, and the pre-scale of the
// configuration's pipeline.
#include "bases/CSensorTuningParam.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/FESTAT/CFEStat.h"
#include "service/CCameraServices.h"

int CDSControllerVuno::FEStatPipeInit(unsigned long ch, u32 configuration, CFEStat* fes) {
  CDSControllerVico::FEStatPipeInit(ch, configuration, fes);
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || fes == nullptr) return -1;
  int const result = fes->PDPInfoSet(&r->phaseDetectionSensorDescription);
  CSensorTuningParam* tuning = CTuningParamService::instance != nullptr
                                   ? CTuningParamService::instance->TuningParamsByChannel((u32)ch)
                                   : nullptr;
  if (tuning != nullptr && r->flowType != 3) {
    u32 h = 0, v = 0;
    tuning->PipelineShiftsGet((u16)configuration, &h, &v);
    h &= 15, v &= 15;
    fes->PreScaleSet(0x10000u >> h, 0x10000u >> v, (u16)((r->sensorCrop.width >> h) & 0xFFFF),
                     (u16)((r->sensorCrop.height >> v) & 0xFFFF));
  }
  return result;
}

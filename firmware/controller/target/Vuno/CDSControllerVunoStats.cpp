// The statistics filter's set-up of this generation: the common one, then
// the channel's phase-detection sensor description.
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/FESTAT/CFEStat.h"

int CDSControllerVuno::FEStatPipeInit(unsigned long ch, u32 configuration, CFEStat* fes) {
  CDSControllerVico::FEStatPipeInit(ch, configuration, fes);
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || fes == nullptr) return -1;
  return fes->PDPInfoSet(&r->phaseDetectionSensorDescription);
}

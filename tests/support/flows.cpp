#include "fwtest/flows.h"

#include "controller/target/Vuno/CDSControllerVuno.h"
#include "fwtest/standins.h"

namespace fwtest {

WorkingFlow::WorkingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                         unsigned long n, uint32_t sensorMask, bool answeringCapture)
    : CImageFlowVuno(name, parent, priority, pools, n),
      capture(answeringCapture ? NewAnsweringCapture() : nullptr),
      sensors(sensorMask) {}

namespace {

// The creation function has no parameter for the sensor mask, so UseWorkingFlow leaves it here for
// CreateWorkingFlow to pick up.
uint32_t gSensors = 0xF;

CImageFlowVuno* CreateWorkingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                                  unsigned long n) {
  return new WorkingFlow(name, parent, priority, pools, n, gSensors);
}

// Read once at program start, before a test swaps the function, so that UseWorkingFlow(false) can
// put it back.
CDSControllerVuno::tImageFlowCreate const kDefaultFlow = CDSControllerVuno::imageFlowCreate;

}  // namespace

void UseWorkingFlow(bool on, uint32_t sensorMask) {
  gSensors = sensorMask;
  CDSControllerVuno::imageFlowCreate = on ? CreateWorkingFlow : kDefaultFlow;
  UseStandInController(on);
}

}  // namespace fwtest

#include "fwtest/flows.h"

#include "controller/target/Vuno/CDSControllerVuno.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "fwtest/standins.h"

namespace fwtest {
namespace {

uint32_t gSensors = 0xF;

class WorkingFlow : public CImageFlowVuno {
 public:
  WorkingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n), capture(NewAnsweringCapture()) {}
  CObject* ICGet(unsigned long) override { return capture; }
  CObject* capture;
  bool SensorAvailable(unsigned long ch) const override { return (gSensors >> ch) & 1; }
  int SetupHardware(unsigned long) override { return 0; }
  int Setup() override { return 0; }
  int SetupAE() override { return 0; }
  int SetupAWB() override { return 0; }
  int TearDown() override { return 0; }
  int Start() override { return 0; }
  int Stop() override { return 0; }
  int Reset(unsigned long) override { return 0; }
  int ChannelSetup(unsigned long, int) override { return 0; }
  int ChannelTearDown(unsigned long) override { return 0; }
  int ChannelStart(unsigned long, int) override { return 0; }
  int ChannelStop(unsigned long) override { return 0; }
  int BindNotificationChannel(unsigned long, CPipe*) override { return 0; }
};

CImageFlowVuno* CreateWorkingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                                  unsigned long n) {
  return new WorkingFlow(name, parent, priority, pools, n);
}

CDSControllerVuno::tImageFlowCreate const kDefaultFlow = CDSControllerVuno::imageFlowCreate;

}  // namespace

void UseWorkingFlow(bool on, uint32_t sensorMask) {
  gSensors = sensorMask;
  CDSControllerVuno::imageFlowCreate = on ? CreateWorkingFlow : kDefaultFlow;
  UseStandInController(on);
}

}  // namespace fwtest

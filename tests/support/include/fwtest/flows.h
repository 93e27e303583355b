// Stand-ins of the pipeline assembly's image flow for tests that need the
// controller's channels to reach set-up and streaming.
#pragma once

#include <cstdint>

#include "common/imageflow/CImageFlowVuno.h"

namespace fwtest {

// A flow whose steps all succeed and whose channels in `sensorMask` have
// sensors; every channel's image capture is one answering every command as
// done (none with `answeringCapture` false: the test's own flow sets
// `capture`). Tests derive their own flows from it to add what they need.
class WorkingFlow : public CImageFlowVuno {
 public:
  WorkingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n,
              uint32_t sensorMask, bool answeringCapture = true);
  CObject* ICGet(unsigned long) override { return capture; }
  bool SensorAvailable(unsigned long ch) const override { return (sensors >> ch) & 1; }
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

 protected:
  CObject* capture = nullptr;
  uint32_t sensors;
};

// The controller's image-flow factory (CDSControllerVuno::imageFlowCreate)
// for a test's flow class.
template <class Flow>
CImageFlowVuno* NewFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                        unsigned long n) {
  return new Flow(name, parent, priority, pools, n);
}

// Every flow the controller creates from now on is a WorkingFlow with
// `sensorMask`, and every camera controller a stand-in (UseStandInController);
// false restores the firmware's own.
void UseWorkingFlow(bool on = true, uint32_t sensorMask = 0xF);

}  // namespace fwtest

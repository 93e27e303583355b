#include "fwtest/standins.h"

#include "controller/target/CDualStreamController.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/IC/CICBase.h"

namespace fwtest {
namespace {

class AnsweringCapture : public CICBase {
 public:
  AnsweringCapture() : CICBase("TESTAnsweringIC", nullptr, 60, 0, 4, 1, 0) {}
  int Run() override { return 0; }
  using CICBase::Cmd;
  // The command's status word is already "done" as the proxy filled it.
  int Cmd(sCIOObjectCmd*, int) override { return 0; }
};

class StandInController : public CDSControllerVuno {
 public:
  using CDSControllerVuno::CDSControllerVuno;
  int ChannelConfigurationApply(sDSCChannelInfo*) override { return 0; }
};

CDSControllerBase* CreateStandIn(char const* name, CObject* parent, int priority, bool sharedCached,
                                 CBufferPoolDynamicManager* pools, unsigned long n, bool verbose, bool flag3) {
  return new StandInController(name, parent, priority, sharedCached, pools, n, verbose, flag3);
}

}  // namespace

CObject* NewAnsweringCapture() { return new AnsweringCapture; }

void UseStandInController(bool on) {
  CDualStreamController::cameraControllerCreate = on ? CreateStandIn : CDSControllerVuno::ControllerCreate;
}

}  // namespace fwtest

#include "filters/LensController/CLensControllerVuno.h"

CLensController::CLensController(char const* name, CObject* parent, int priority)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, 0, 0) {
  Spawn(2048, 0, nullptr, false);
}
CLensController::~CLensController() {}
int CLensController::SetupLensDeviceByChannel(unsigned long, void*, void*, void*, void*) { return -1; }
int CLensController::NVMDataExchange() { return -1; }
int CLensController::TearDown() { return -1; }
int CLensController::Suspend(unsigned long) { return -1; }

CLensControllerVuno::CLensControllerVuno(char const* name, CObject* parent, int priority, u32, u32)
    : CLensController(name, parent, priority) {}
CLensControllerVuno::~CLensControllerVuno() {}

int CLensController::HostMetaDataEnable(unsigned long, u32, bool) { return -1; }

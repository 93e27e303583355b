#include "filters/LensController/CLensControllerVuno.h"

CLensController::CLensController(char const* name, CObject* parent, int priority)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, 0, 0) {
  for (u32 c = 0; c < kChannels; ++c) stabilisationFilter[c] = lensDriver[c] = nullptr;
  Spawn(2048, 0, nullptr, false);
}
CLensController::~CLensController() {}
// The lens loops are not built yet: each of these answers -1.
int CLensController::SetupLensDeviceByChannel(unsigned long, void*, void*, void*, void*) { return -1; }
int CLensController::NVMDataExchange() { return -1; }
int CLensController::TearDown() { return -1; }
int CLensController::Suspend(unsigned long) { return -1; }
int CLensController::ChannelPrepareToStop(unsigned long) { return -1; }
int CLensController::ApsMotionProcessStart(unsigned long, bool) { return -1; }
int CLensController::OisMotionProcessStart(unsigned long, bool) { return -1; }
int CLensController::ApsReCalSet(unsigned long, void const*, u32) { return -1; }
int CLensController::DynamicVoltageEnable(u8) { return -1; }
int CLensController::DynamicVoltageMarginSet(i16) { return -1; }
CObject* CLensController::StabilisationFilterGet(unsigned long c) const {
  return c < kChannels ? stabilisationFilter[c] : nullptr;
}
CObject* CLensController::LensDriverGet(unsigned long c) const { return c < kChannels ? lensDriver[c] : nullptr; }

CLensControllerVuno::CLensControllerVuno(char const* name, CObject* parent, int priority, u32, u32)
    : CLensController(name, parent, priority) {}
CLensControllerVuno::~CLensControllerVuno() {}

int CLensController::HostMetaDataEnable(unsigned long, u32, bool) { return -1; }

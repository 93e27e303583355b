#include "PvProximityManager.h"

namespace {
void MTProximityChangedCallbackFunc(FpDeviceRef, uint32_t value) {
  PvProximityManager::sharedInstance()->handleNewProximityValue(value);
}
}  // namespace

std::shared_ptr<PvProximityManager> PvProximityManager::sharedInstance() {
  static pc_once_t once;
  static std::shared_ptr<PvProximityManager> shared;
  pc_once(&once, [] { shared = std::make_shared<PvProximityManager>(); });
  return shared;
}

PvProximityManager::PvProximityManager() {
  deviceRef_ = FpDeviceCreateDefault();
  updating_ = false;
  static const char* const kFields[] = {"sensorType", "startRow",         "rows", "rowSkip", "startCol",
                                        "cols",       "hardwareColoffset"};
  std::vector<uint8_t> region;
  if (deviceRef_ && FpDeviceGetSensorRegionOfType(deviceRef_, 3, &region) == kDwReturnSuccess && region.size() >= 7) {
    std::vector<BqDictionary::Entry> e;
    for (int i = 0; i < 7; i++) e.emplace_back(kFields[i], BqNum(region[i]));
    sensorRegion_ = BqDict(std::move(e));
  } else {
    sensorRegion_ = BqDict({});
  }
}

PvProximityManager::~PvProximityManager() {
  if (deviceRef_) FpDeviceRelease(deviceRef_);
}

bool PvProximityManager::startProximitySensorUpdatesWithHandler(Handler handler) {
  if (updating_) return false;
  deviceStart();
  registerProximityChangedCallback();
  handler_ = std::move(handler);
  updating_ = true;
  return true;
}

bool PvProximityManager::stopProximitySensorUpdates() {
  if (!updating_) return false;
  deviceStop();
  unregisterProximityChangedCallback();
  updating_ = false;
  handler_ = nullptr;
  return true;
}

void PvProximityManager::deviceStart() {
  FpDeviceStart(deviceRef_, 0x10000000);
  deviceSetDataStream(1);
}

void PvProximityManager::deviceStop() {
  FpDeviceStop(deviceRef_);
  deviceSetDataStream(2);
}

void PvProximityManager::deviceSetDataStream(uint8_t value) { FpDeviceSetReport(deviceRef_, 172, &value, 1); }

void PvProximityManager::registerProximityChangedCallback() {
  MTRegisterOpticalProximityChangedCallback(deviceRef_, MTProximityChangedCallbackFunc);
}

void PvProximityManager::unregisterProximityChangedCallback() {
  MTUnregisterOpticalProximityChangedCallback(deviceRef_, MTProximityChangedCallbackFunc);
}

void PvProximityManager::handleNewProximityValue(uint32_t value) {
  if (handler_) handler_(value, BqDate::now());
}

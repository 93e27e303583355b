// The process-wide proximity manager over the default multitouch device.
#pragma once

#include <functional>

#include "ComponentBase.h"
#include "Fingerplane/Fingerplane.h"

class PvProximityManager final : public BqObject {
 public:
  using Handler = std::function<void(uint32_t value, Id date)>;
  static std::shared_ptr<PvProximityManager> sharedInstance();
  PvProximityManager();
  ~PvProximityManager() override;

  const Id& sensorRegion() const { return sensorRegion_; }
  bool updating() const { return updating_; }
  void setUpdating(bool u) { updating_ = u; }
  FpDeviceRef deviceRef() const { return deviceRef_; }
  void setDeviceRef(FpDeviceRef d) { deviceRef_ = d; }
  const Handler& handler() const { return handler_; }
  void setHandler(Handler h) { handler_ = std::move(h); }

  bool startProximitySensorUpdatesWithHandler(Handler handler);
  bool stopProximitySensorUpdates();
  void deviceStart();
  void deviceStop();
  void deviceSetDataStream(uint8_t value);
  void registerProximityChangedCallback();
  void unregisterProximityChangedCallback();
  void handleNewProximityValue(uint32_t value);

 private:
  bool updating_ = false;
  Id sensorRegion_;
  FpDeviceRef deviceRef_ = nullptr;
  Handler handler_;
};

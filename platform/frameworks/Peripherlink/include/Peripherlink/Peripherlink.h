// Peripherlink: external accessories. The shared manager lists the accessories
// of the "accessories" / "connected" list ({"modelNumber": text?}).
#pragma once

#include <vector>

#include "Plinthlib/Plinthlib.h"

class OjAccessory final : public BqObject {
 public:
  explicit OjAccessory(Id model) : model_(std::move(model)) {}
  Id modelNumber() const { return model_; }  // nil when the accessory has none

 private:
  Id model_;
};

class OjAccessoryManager final : public BqObject {
 public:
  static std::shared_ptr<OjAccessoryManager> sharedAccessoryManager();
  std::vector<std::shared_ptr<OjAccessory>> connectedAccessories() const;
};

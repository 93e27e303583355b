#include "Peripherlink/Peripherlink.h"

#include "Devicedesc/Devicedesc.h"

std::shared_ptr<OjAccessoryManager> OjAccessoryManager::sharedAccessoryManager() {
  static auto m = std::make_shared<OjAccessoryManager>();
  return m;
}

std::vector<std::shared_ptr<OjAccessory>> OjAccessoryManager::connectedAccessories() const {
  std::vector<std::shared_ptr<OjAccessory>> out;
  auto* list = AsArray(devdesc::value("accessories", "connected"));
  if (!list) return out;
  for (auto& item : list->items()) {
    auto* d = AsDictionary(item);
    Id m = d ? d->objectForKey("modelNumber") : nullptr;
    out.push_back(std::make_shared<OjAccessory>(AsString(m) ? m : nullptr));
  }
  return out;
}

// Accessories: keyboard cover, stylus, earbuds and case, battery case, connector accessories.
#include "ComponentBase.h"
#include "Peripherlink/Peripherlink.h"

static void addInformation(const Report& r, const Id& info) {
  if (auto* d = AsDictionary(info))
    for (auto& e : d->entries()) r->setObjectForKeyedSubscript(e.first, e.second);
}

static void addExternalInformation(const Report& r, const Id& serial) {
  auto* s = AsString(serial);
  if (!s) return;
  if (auto ea = DgEADevice::deviceWithSerialNumber(s->str())) addInformation(r, ea->information());
}

class ComponentAccessoryTactfold : public ComponentBase {
 public:
  ComponentAccessoryTactfold() {
    for (auto& id : kDgDeviceTactfoldModels)
      if ((device = DgHIDDevice::deviceWithDeviceIdentifier(id))) break;
  }
  bool isPresent() override { return device != nullptr; }
  void populateAttributes(const Report& r) override {
    if (device) r->setObjectForKeyedSubscript("serialNumber", device->stringFromHIDReport(17));
  }
  std::shared_ptr<DgHIDDevice> device;
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentAccessoryTactfold, ComponentBase)

class ComponentAccessoryQuillo : public ComponentBase {
 public:
  ComponentAccessoryQuillo() : device(DgHIDDevice::deviceWithDeviceIdentifier(kDgDeviceQuillo)) {}
  bool isPresent() override { return device != nullptr; }
  void populateAttributes(const Report& r) override {
    if (!device) return;
    Id serial = device->serialNumber();
    r->setObjectForKeyedSubscript("serialNumber", serial);
    addExternalInformation(r, serial);
  }
  std::shared_ptr<DgHIDDevice> device;
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentAccessoryQuillo, ComponentBase)

class ComponentAccessoryJuicewrap : public ComponentBase {
 public:
  ComponentAccessoryJuicewrap() {
    device = DgHIDDevice::deviceWithDeviceIdentifier(kDgDeviceJuicewrap);
    if (!device) device = DgHIDDevice::deviceWithDeviceIdentifier(kDgDeviceJuicewrapSecond);
  }
  bool isPresent() override { return device != nullptr; }
  void populateAttributes(const Report& r) override {
    if (!device) return;
    Id serial = device->serialNumber();
    r->setObjectForKeyedSubscript("serialNumber", serial);
    r->setObjectForKeyedSubscript("batterySerialNumber", device->stringFromHIDReport(13));
    addExternalInformation(r, serial);
  }
  std::shared_ptr<DgHIDDevice> device;
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentAccessoryJuicewrap, ComponentBase)

class ComponentAccessoryEarlume : public ComponentBase {
 public:
  ComponentAccessoryEarlume() : device(DgEADevice::deviceWithModelNumber(kDgEarlumeModelNumber)) {}
  bool isPresent() override { return device != nullptr; }
  void populateAttributes(const Report& r) override {
    if (device) addInformation(r, device->information());
  }
  std::shared_ptr<DgEADevice> device;
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentAccessoryEarlume, ComponentBase)

class ComponentAccessoryEarlumeCase : public ComponentBase {
 public:
  ComponentAccessoryEarlumeCase() : device(DgEADevice::deviceWithModelNumber(kDgEarlumeCaseModelNumber)) {}
  bool isPresent() override { return device != nullptr; }
  void populateAttributes(const Report& r) override {
    if (device) addInformation(r, device->information());
  }
  std::shared_ptr<DgEADevice> device;
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentAccessoryEarlumeCase, ComponentBase)

class ComponentBatteryJuicewrap : public ComponentBase {
 public:
  bool isPresent() override { return powerSource().first != nullptr; }
  void populateAttributes(const Report& r) override {
    auto [ps, id] = powerSource();
    if (!ps) return;
    addInformation(r, ps->information());
    if (auto hid = DgHIDDevice::deviceWithDeviceIdentifier(id))
      r->setObjectForKeyedSubscript("serialNumber", hid->stringFromHIDReport(13));
  }
  static const BqClass* classObject();

 private:
  static std::pair<std::shared_ptr<DgDwPSDevice>, DgDeviceIdentifier> powerSource() {
    if (auto d = DgDwPSDevice::deviceWithDeviceIdentifier(kDgDeviceJuicewrap)) return {d, kDgDeviceJuicewrap};
    return {DgDwPSDevice::deviceWithDeviceIdentifier(kDgDeviceJuicewrapSecond), kDgDeviceJuicewrapSecond};
  }
};
TS_REPORTER_CLASS(ComponentBatteryJuicewrap, ComponentBase)

class ComponentAccessoryUSB : public ComponentBase {
 public:
  bool isPresent() override { return !OjAccessoryManager::sharedAccessoryManager()->connectedAccessories().empty(); }
  void populateAttributes(const Report& r) override {
    auto models = BqMutArr();
    for (auto& a : OjAccessoryManager::sharedAccessoryManager()->connectedAccessories())
      if (Id m = a->modelNumber()) models->addObject(m);
    if (models->count()) r->setObject("USBModelNumbers", models);
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentAccessoryUSB, ComponentBase)

// Every temperature sensor of the HID event system, by location code.
#include "ComponentBase.h"
#include "Devwerk/Devwerk.h"

class ComponentSensorTemperature : public ComponentBase {
 public:
  DwHIDEventSystemClientRef HIDEventSystem() {
    if (!client_) {
      client_ = DwHIDEventSystemClientCreate();
      if (!client_) TSError("[ERROR] - Could not create HID event system.");
    }
    return client_;
  }
  void setHIDEventSystem(DwHIDEventSystemClientRef c) { client_ = c; }
  bool systemClientSetup() {
    DwHIDEventSystemClientRef c = HIDEventSystem();
    if (!c) return false;
    DwHIDEventSystemClientSetMatching(c, BqDict({{"PrimaryUsagePage", BqNum(0xFF00)}, {"PrimaryUsage", BqNum(5)}}));
    return true;
  }
  void systemClientRelease() {
    if (client_) DwHIDEventSystemClientRelease(client_);
    client_ = nullptr;
  }
  static Id parseHIDLocationID(int32_t location) {
    uint32_t u = static_cast<uint32_t>(location);
    uint8_t top = static_cast<uint8_t>(u >> 24);
    if (location < 0 || top < 0x20 || top == 0x7F) return BqStr(BqFormat("%3ld ", static_cast<long>(location)));
    // The four bytes as characters, most significant first; a byte above 0x7F
    // stands for its character in the platform's legacy 8-bit encoding, so the
    // key is always valid text.
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += LegacyRomanCharacter(static_cast<uint8_t>(u >> shift));
    return BqStr(text);
  }
  static Id celsiusTemperatureFromService(const DwHIDServiceClient* service) {
    auto event = DwHIDServiceClientCopyEvent(service, kDwHIDEventTypeTemperature);
    if (!event) return BqNull::null();
    return BqNumD(event->floatValue(kDwHIDEventFieldTemperatureLevel));
  }
  std::shared_ptr<BqMutableDictionary> temperatureData() {
    auto out = BqMutDict();
    if (!systemClientSetup()) return out;
    Id services = DwHIDEventSystemClientCopyServices(client_);
    if (auto* list = AsArray(services)) {
      for (auto& s : list->items()) {
        auto* svc = dynamic_cast<const DwHIDServiceClient*>(s.get());
        if (!svc) continue;
        Id loc_held = svc->copyProperty("LocationID");
        auto* loc = AsNumber(loc_held);
        if (!loc || loc->isFloat()) continue;
        int64_t v = loc->int64Value();
        if (v < INT32_MIN || v > INT32_MAX) continue;  // not a signed 32-bit number
        auto id = static_cast<int32_t>(v);
        if (id == -1) continue;
        Id v_held = parseHIDLocationID(id);
        out->setObject(AsString(v_held)->str(), celsiusTemperatureFromService(svc));
      }
    }
    systemClientRelease();
    return out;
  }
  bool isPresent() override {
    if (!systemClientSetup()) return false;
    bool listed = DwHIDEventSystemClientCopyServices(client_) != nullptr;
    systemClientRelease();
    return listed;
  }
  void populateAttributes(const Report& r) override { r->addEntriesFromDictionary(temperatureData().get()); }
  ~ComponentSensorTemperature() override { systemClientRelease(); }
  static const BqClass* classObject();

 private:
  DwHIDEventSystemClientRef client_ = nullptr;
};
TS_REPORTER_CLASS(ComponentSensorTemperature, ComponentBase)

// Proximity, buttons and the presence-only sensors.
#include "PvComponentUtil.h"
#include "PvProximityManager.h"
#include "libDevfacts/libDevfacts.h"

TS_DECLARE_REPORTER(ComponentProximitySensor, ComponentBase)
TS_REPORTER_CLASS(ComponentProximitySensor, ComponentBase)
bool ComponentProximitySensor::isPresent() {
  if (findDeviceWithName("prox")) return true;
  auto* region = AsDictionary(PvProximityManager::sharedInstance()->sensorRegion());
  return region && region->count() > 0;
}

class ComponentButtonBase : public ComponentBase {
 public:
  ComponentButtonBase() { buttonsDetected_ = readButtonsDetected(); }
  // The reading getter: every call reads the registry again.
  Id buttonsDetected() { return readButtonsDetected(); }
  void setButtonsDetected(Id b) { buttonsDetected_ = std::move(b); }
  static Id parseStringToArray(const uint8_t* bytes, size_t length) {
    auto out = BqMutArr();
    size_t start = 0;
    for (size_t i = 0; i < length; i++)
      if (bytes[i] == 0) {
        auto s = BqString::validUTF8(bytes + start, i - start);
        if (s) out->addObject(BqStr(*s));
        start = i + 1;
      }
    return out;
  }
  static const BqClass* classObject();

 protected:
  bool hasButton(const char* name) {
    Id a_held = buttonsDetected();
    auto* a = AsArray(a_held);
    return a && a->containsObject(BqStr(name));
  }

 private:
  Id readButtonsDetected() {
    dw_registry_entry_t entries[30];
    int count = 0;
    if (FindDevicesWithProp("DwService:name", "buttons", entries, 30, &count) != 0) return nullptr;
    if (count == 0) {
      TSError("Error: DwService:buttons is not found in DwRegistry");
      return nullptr;
    }
    std::shared_ptr<BqMutableDictionary> props;
    if (DwRegistryEntryCopyProperties(entries[0], &props) != kDwReturnSuccess || !props) {
      TSError("Error: DwRegistryEntryCopyProperties failed");
      return nullptr;
    }
    auto* names = AsData(props->objectForKey("button-names"));
    if (!names) return BqMutArr();
    return parseStringToArray(names->bytes().data(), names->length());
  }
  Id buttonsDetected_;
};
TS_REPORTER_CLASS(ComponentButtonBase, ComponentBase)

#define TS_PRESENCE(Name, Base, Expr) \
  TS_DECLARE_REPORTER(Name, Base)     \
  TS_REPORTER_CLASS(Name, Base)       \
  bool Name::isPresent() { return Expr; }

TS_PRESENCE(ComponentButtonSleep, ComponentButtonBase, hasButton("hold"))
TS_PRESENCE(ComponentButtonHome, ComponentButtonBase, hasButton("menu"))
TS_PRESENCE(ComponentButtonVolumeIncrement, ComponentBase, KhGetBoolAnswer("volume-buttons"))
TS_PRESENCE(ComponentButtonVolumeDecrement, ComponentBase, KhGetBoolAnswer("volume-buttons"))
TS_PRESENCE(ComponentButtonRinger, ComponentBase, KhGetBoolAnswer("ringer-switch"))
TS_PRESENCE(ComponentUltraWideBand, ComponentBase, KhGetBoolAnswer("DeviceProximityCapability"))
TS_PRESENCE(ComponentGyro, ComponentBase, findDeviceWithName("gyro"))
TS_PRESENCE(ComponentBarometer, ComponentBase, findDeviceWithName("pressure"))
TS_PRESENCE(ComponentCompass, ComponentBase, findDeviceWithName("compass"))
TS_PRESENCE(ComponentAccelerometer, ComponentBase, findDeviceWithName("accelerometer") || findDeviceWithName("accel"))
TS_PRESENCE(ComponentAudioVibrationMotor, ComponentBase, findDeviceWithName("vibrator"))
TS_PRESENCE(ComponentSensorHomeButton, ComponentBase, findDeviceWithName("quettle"))

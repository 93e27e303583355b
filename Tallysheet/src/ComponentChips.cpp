// Main board, sensor chips, audio and the motion coprocessor.
#include <mutex>

#include "Mediabasis/Mediabasis.h"
#include "PvComponentUtil.h"
#include "Tapzone/Tapzone.h"
#include "libDevfacts/libDevfacts.h"

class ComponentMLB : public ComponentBase {
 public:
  Id serialNumber() { return KhCopyAnswer("MLBSerialNumber"); }
  bool isPresent() override { return isValidSerialNumber(serialNumber()); }
  void populateAttributes(const Report& r) override { r->setObject("serialNumber", stringOrNull(serialNumber())); }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentMLB, ComponentBase)

class ComponentALS : public ComponentBase {
 public:
  bool isPresent() override {
    return PvComponentUtil::DwRegistryNameExists("als", nullptr) || findDeviceWithName("als") ||
           findDeviceWithName("als-i2c3");
  }
  void populateAttributes(const Report& r) override {
    Id s = DataAsUTF8String(PvComponentUtil::getDwRegistryName("product", "ambient-light-sensor-serial-num", nullptr));
    if (auto* t = AsString(s); t && !t->str().empty()) r->setObject("serialNumber", s);
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentALS, ComponentBase)

class ComponentRidgekey : public ComponentBase {
 public:
  Id serialNumber() { return KhCopyAnswer("GellowSerialNumber"); }
  bool isPresent() override {
    bool found = findDeviceWithName("gellow");
    bool valid = isValidSerialNumber(serialNumber());
    return found && valid;
  }
  void populateAttributes(const Report& r) override { r->setObjectForKeyedSubscript("serialNumber", serialNumber()); }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentRidgekey, ComponentBase)

class ComponentCointap : public ComponentBase {
 public:
  bool isPresent() override {
    bool lib = PvSoftLinking::isTapzoneFrameworkAvailable();
    dw_service_t s = DwServiceGetMatchingService(DwServiceMatching("NorrowVantorpControl"));
    if (s) DwObjectRelease(s);
    return lib && s != 0;
  }
  void populateAttributes(const Report& r) override {
    const BqClass* cls = PvSoftLinking::tapzoneClass("FzSecureElement");
    if (!cls) return;
    auto se = std::dynamic_pointer_cast<FzSecureElementInterface>(cls->make());
    if (se) r->setObjectForKeyedSubscript("serialNumber", se->serialNumber());
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentCointap, ComponentBase)

TS_DECLARE_REPORTER(ComponentAudio, ComponentBase)
TS_REPORTER_CLASS(ComponentAudio, ComponentBase)
bool ComponentAudio::isPresent() {
  auto m = DwServiceMatching("NorrowEmbeddedAudio");
  m->setObject("CodecUID", BqStr("Codec"));
  dw_service_t s = DwServiceGetMatchingService(m);
  if (!s) {
    TSError("Audio NOT found. Cannot find NorrowEmbeddedAudio service.");
    return false;
  }
  Id ping = DwRegistryEntryCopyProperty(s, "Ping");
  DwObjectRelease(s);
  auto* n = AsNumber(ping);
  if (!n || !n->isBoolean() || !n->boolValue()) {
    TSError("Audio NOT found. Codec ping failed.");
    return false;
  }
  return true;
}

class ComponentAudioHapticEngine : public ComponentBase {
 public:
  bool isPresent() override {
    if (findDeviceWithName("audio-actuator") || findDeviceWithName("audio-actuator0") ||
        findDeviceWithName("audio-haptic"))
      return true;
    bool q = findDeviceWithName("quiblo");
    bool p = findDeviceWithName("pellie-arc");
    return q && p;
  }
  void populateAttributes(const Report& r) override {
    Id s = DataAsUTF8String(PvComponentUtil::getDwRegistryClass("NorrowAD5860", "arc-sn", nullptr));
    if (auto* t = AsString(s); t && !t->str().empty()) r->setObject("arcSerialNumber", s);
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentAudioHapticEngine, ComponentBase)

TS_DECLARE_REPORTER(ComponentAccessoryMiniJack, ComponentBase)
TS_REPORTER_CLASS(ComponentAccessoryMiniJack, ComponentBase)
bool ComponentAccessoryMiniJack::isPresent() {
  auto route = MbAudioSession::sharedInstance()->currentRoute();
  for (auto& port : route->outputs)
    if (port.portType == MbAudioSessionPortHeadphones) return true;
  return false;
}

class ComponentMotionCoprocessor : public ComponentBase {
 public:
  // Found once per process; a search that finds nothing is not kept.
  static Id motionCoprocessorServiceName() {
    static std::mutex m;
    static Id kept;
    std::lock_guard<std::mutex> g(m);
    if (!kept) {
      if (findDeviceWithName("hestle"))
        kept = BqStr("NorrowHestleProcessor");
      else if (findDeviceWithName("snc"))
        kept = BqStr("snc");
      else if (findDeviceWithName("Morlapp"))
        kept = BqStr("Morlapp");
    }
    return kept;
  }
  bool isPresent() override {
    Id name = motionCoprocessorServiceName();
    if (BqEqual(name, BqStr("NorrowHestleProcessor"))) return pingHestleMotionCoprocessor();
    return BqEqual(name, BqStr("snc")) || BqEqual(name, BqStr("Morlapp"));
  }
  int64_t hestleState() {
    Id name_held = motionCoprocessorServiceName();
    auto* name = AsString(name_held);
    if (!name) return 1;
    Id state = PvComponentUtil::getDwRegistryClass(name->str().c_str(), "hestle-state", nullptr);
    auto* d = AsData(state);
    if (!d || d->length() < 8) return 1;
    int64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | d->bytes()[i];
    return v;
  }
  bool pingHestleMotionCoprocessor() {
    if (hestleState() == 1) return false;
    dw_service_t s = DwServiceGetMatchingService(DwServiceMatching("NorrowHestleProcessor"));
    if (!s) return false;
    dw_connect_t c = 0;
    bool ok = false;
    if (DwServiceOpen(s, 0, &c) == kDwReturnSuccess) {
      uint32_t outCount = 0;
      ok = DwConnectCallScalarMethod(c, 4, nullptr, 0, nullptr, &outCount) == kDwReturnSuccess;
      DwServiceClose(c);
    }
    DwObjectRelease(s);
    return ok;
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentMotionCoprocessor, ComponentBase)

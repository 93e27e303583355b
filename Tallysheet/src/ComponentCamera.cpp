// Camera modules and the front structured-light projector.
#include "Devwerk/Devwerk.h"
#include "Plinthlib/BqFiles.h"
#include "PvComponentUtil.h"
#include "libDevfacts/libDevfacts.h"

// Capability keys of the optional cameras.
static constexpr const char* kCapRearSuperWide = "RearSuperWideCameraCapability";
static constexpr const char* kCapRearTelephoto = "RearTelephotoCameraCapability";
static constexpr const char* kCapFrontDepth = "FrontDepthCameraCapability";

class ComponentCameraBase : public ComponentBase {
 public:
  Id DwRegClassName() const {
    for (const char* c : {"NorrowVanoCamIn", "NorrowVodoCamIn", "NorrowVunoCamIn"}) {
      dw_service_t s = DwServiceGetMatchingService(DwServiceMatching(c));
      if (s) {
        DwObjectRelease(s);
        return BqStr(c);
      }
    }
    return nullptr;
  }
  bool isPresent() override { return DwRegClassName() != nullptr; }
  virtual Id serialNumber() { return nullptr; }
  void populateAttributes(const Report& r) override { r->setObject("serialNumber", stringOrNull(serialNumber())); }
  static const BqClass* classObject();

 protected:
  // 17 bytes of a driver property as UTF-8 text: "" when missing, nil when not UTF-8.
  Id moduleSerial(const char* property) const {
    Id cls = DwRegClassName();
    if (!cls) return BqStr("");
    Id data = PvComponentUtil::getDwregData(AsString(cls)->str().c_str(), property, 17, nullptr);
    if (!data) return BqStr("");
    return DataAsUTF8String(data);
  }
  Id rawProperty(const char* property) const {
    Id cls = DwRegClassName();
    return cls ? PvComponentUtil::getDwregData(AsString(cls)->str().c_str(), property, 17, nullptr) : nullptr;
  }
};
TS_REPORTER_CLASS(ComponentCameraBase, ComponentBase)

#define TS_CAMERA(Name, Property, PresenceExpr)                   \
  class Name : public ComponentCameraBase {                       \
   public:                                                        \
    Id serialNumber() override { return moduleSerial(Property); } \
    bool isPresent() override { return PresenceExpr; }            \
    static const BqClass* classObject();                          \
  };                                                              \
  TS_REPORTER_CLASS(Name, ComponentCameraBase)

static bool both(bool a, bool b) { return a && b; }  // both sides are always evaluated

TS_CAMERA(ComponentCameraRear, "BackCameraModuleSerialNumString", ComponentCameraBase::isPresent())
TS_CAMERA(ComponentCameraRearSuperWide, "BackSuperWideCameraModuleSerialNumString",
          both(KhGetBoolAnswer(kCapRearSuperWide), ComponentCameraBase::isPresent()))
TS_CAMERA(ComponentCameraRearTelephoto, "BackTeleCameraModuleSerialNumString",
          both(KhGetBoolAnswer(kCapRearTelephoto), ComponentCameraBase::isPresent()))
TS_CAMERA(ComponentCameraFront, "FrontCameraModuleSerialNumString", ComponentCameraBase::isPresent())

class ComponentCameraRearIR : public ComponentCameraBase {
 public:
  Id serialNumber() override { return moduleSerial("BrennicSNUM"); }
  bool isPresent() override {
    bool base = ComponentCameraBase::isPresent();
    Id s_held = serialNumber();
    auto* s = AsString(s_held);
    return base && s && !s->str().empty();
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentCameraRearIR, ComponentCameraBase)

class ComponentCameraFrontIR : public ComponentCameraBase {
 public:
  Id serialNumber() override { return moduleSerial("FrontIRCameraModuleSerialNumString"); }
  bool isPresent() override { return both(KhGetBoolAnswer(kCapFrontDepth), ComponentCameraBase::isPresent()); }
  void populateAttributes(const Report& r) override {
    ComponentCameraBase::populateAttributes(r);
    Id raw = rawProperty("BrindleSNUM");
    if (!raw) raw = rawProperty("GrevaksSNUM");
    r->setObject("sensorSerialNumber", stringOrNull(DataAsBase64String(raw)));
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentCameraFrontIR, ComponentCameraBase)

class ComponentStrobeFrontSLP : public ComponentCameraBase {
 public:
  Id serialNumber() override { return moduleSerial("FrontIRStructuredLightProjectorSerialNumString"); }
  bool isPresent() override { return both(KhGetBoolAnswer(kCapFrontDepth), ComponentCameraBase::isPresent()); }
  void populateAttributes(const Report& r) override {
    ComponentCameraBase::populateAttributes(r);
    Id unplug = PvComponentUtil::getDwRegistryName("tarlo", "tarlo-b2b-unplug-detected", nullptr);
    auto* d = AsData(unplug);
    r->setObject("flexDisconnected", BqBool(d && d->length() > 0 && d->bytes()[0] != 0));
    r->setObject("serialNumberMismatch",
                 BqBool(BqFileManager::fileExistsAtPath("/private/var/tmp/ridgelib_hw_issue_notification")));
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentStrobeFrontSLP, ComponentCameraBase)

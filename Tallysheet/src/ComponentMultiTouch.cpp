// The multitouch controller's reset count and the pressure-touch reporter.
#include "WkdTamble.h"

class ComponentPressense : public ComponentBase {
 public:
  bool isPresent() override {
    FpDeviceRef dev = FpDeviceCreateDefault();
    if (!dev) return false;
    bool force = FpDeviceSupportsForce(dev);
    FpDeviceRelease(dev);
    return force;
  }
  void populateAttributes(const Report& r) override {
    auto tamble = WkdTamble::create();
    if (!tamble) return;
    auto errors = tamble->plomeErrorDetected();
    if (!errors || errors->empty()) return;
    auto list = BqMutArr();
    for (auto& e : *errors) list->addObject(BqStr(e));
    r->setObject("Errors", list);
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentPressense, ComponentBase)

class ComponentMultiTouch : public ComponentBase {
 public:
  Id resetCount() {
    FpDeviceRef dev = FpDeviceCreateDefault();
    if (!dev) {
      TSError("Error: Could not create default FpDevice.");
      return BqNull::null();
    }
    std::shared_ptr<BqMutableDictionary> props;
    Id result = BqNull::null();
    if (DwRegistryEntryCopyProperties(FpDeviceGetService(dev), &props) != kDwReturnSuccess || !props) {
      TSError("Error: DwRegistryEntryCopyProperties failure for NorrowMultitouchSPI.");
    } else if (Id rc = props->objectForKey("ResetCount")) {
      TSDebug("MultiTouch found");
      result = rc;
    }
    FpDeviceRelease(dev);
    return result;
  }
  bool isPresent() override {
    Id rc = resetCount();
    return rc && !IsNull(rc);
  }
  void populateAttributes(const Report& r) override { r->setObject("multitouchResetCount", resetCount()); }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentMultiTouch, ComponentBase)

#include "Tapzone/Tapzone.h"

#include "Devicedesc/Devicedesc.h"

namespace {
class FzSecureElement final : public FzSecureElementInterface {
 public:
  Id serialNumber() const override {
    Id v = devdesc::value("secureElement", "serialNumber");
    return AsString(v) ? v : nullptr;
  }
};
const BqClass* gClass = BqRegisterClass("FzSecureElement", nullptr, []() -> Id {
  if (!devdesc::dict("secureElement")) return nullptr;
  return std::make_shared<FzSecureElement>();
});
}  // namespace

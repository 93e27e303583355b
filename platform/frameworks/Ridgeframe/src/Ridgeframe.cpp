#include "Ridgeframe/Ridgeframe.h"

#include "Plinthlib/Plinthlib.h"

namespace {
class RfDeviceInfo final : public BqObject {};
const BqClass* gClass = BqRegisterClass("RfDeviceInfo", nullptr, [] { return std::make_shared<RfDeviceInfo>(); });
}  // namespace

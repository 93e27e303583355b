// Tapzone: the near-field library, loaded lazily by path. Loading it registers
// the class "FzSecureElement"; making an object of that class gives the
// embedded secure element (the class method embeddedSecureElement), or nil
// when the device has none ("secureElement" section: {"serialNumber": text}).
#pragma once

#include "Plinthlib/Plinthlib.h"

inline constexpr const char* kTapzonePath = "/System/Library/PrivateFrameworks/Tapzone.framework/Tapzone";

class FzSecureElementInterface : public BqObject {
 public:
  virtual Id serialNumber() const = 0;
};

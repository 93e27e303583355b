// What the sensor driver tests on the booted board start from: the I2C
// master's bus controller and the sensor a probe list's entry finds on it.
#pragma once

#include <rtxcapi.h>

#include <cstdint>

#include "bases/CImageSensor.h"
#include "drivers/I2C/CSMBusController.h"
#include "i2c.h"
#include "lumo/rtxc/CEnvironment.h"

namespace sensortest {

// The controller of I2C master 0, its task given the time to reset the
// master and take the line.
inline CSMBusController* NewBus() {
  auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
  KS_delay(0, 2);
  return bus;
}

// What `list`'s entry for driver S makes of the chip on `bus`, probed as
// `name`; null when the list has no entry for S or the probe refuses.
template <class S>
S* ProbeEntry(sImageSensorProbeEntry const* list, CSMBusController* bus, char const* name) {
  for (sImageSensorProbeEntry const* e = list; e->probe != nullptr; ++e)
    if (e->probe == &S::IsAttached) return static_cast<S*>(e->probe(bus, name, CEnvironment::instance, nullptr, 0, 0));
  return nullptr;
}

}  // namespace sensortest

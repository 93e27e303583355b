// Shared pieces of the actuator tests: a bus on master 0 and a sensor
// description with the words discovery reads.
#pragma once

#include <rtxcapi.h>

#include <cstring>

#include "bases/CImageSensor.h"
#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "drivers/I2C/CSMBusController.h"
#include "i2c.h"
#include "lumo/rtxc/CEnvironment.h"

namespace focustest {

inline CSMBusController* NewBus() {
  auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
  KS_delay(0, 2);
  return bus;
}

inline sCImageSensorInfo Info(u16 present, u16 code, u16 ois = 0) {
  sCImageSensorInfo info;
  memset(&info, 0, sizeof info);
  u16* w = reinterpret_cast<u16*>(&info);
  w[kInfoWordFocusPresent] = present;
  w[kInfoWordFocusCode] = code;
  w[kInfoWordOisPresent] = ois;
  return info;
}

}  // namespace focustest

// Shared pieces of the actuator tests: a bus on master 0 and a sensor
// description with the words discovery reads.
#pragma once

#include <rtxcapi.h>

#include <cstring>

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

// A sensor description with the three words discovery reads (the rest 0).
struct InfoBuffer {
  alignas(8) u16 words[512];
  sCImageSensorInfo const* get() const { return reinterpret_cast<sCImageSensorInfo const*>(words); }
};

inline InfoBuffer Info(u16 present, u16 code, u16 ois = 0) {
  InfoBuffer info;
  memset(&info, 0, sizeof info);
  info.words[kInfoWordFocusPresent] = present;
  info.words[kInfoWordFocusCode] = code;
  info.words[kInfoWordOisPresent] = ois;
  return info;
}

}  // namespace focustest

// A flash chip on bus 0 behind the bus controller, and the driver made
// through its probe inside a firmware task.
#pragma once

#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <functional>

#include "drivers/I2C/CSMBusController.h"
#include "drivers/STROBE/CStrobeDriver.h"
#include "flash.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CEnvironment.h"

namespace strobetest {

inline CSMBusController* NewBus() {
  auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
  KS_delay(0, 2);
  return bus;
}

inline void SetPlatform(u32 id) { CEnvironment::instance->platformID = id; }

// Waits `ms` of virtual time inside the task.
inline void WaitMs(u32 ms) {
  board::Time const end = board::Now() + ms * board::kMillisecond;
  while (board::Now() < end) KS_delay(0, 1);
}

}  // namespace strobetest

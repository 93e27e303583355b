// Actuator classes whose drivers are not in this image yet. Their probes are
// in the lists so that the walk keeps its order, and find nothing.
#pragma once

#include "drivers/FOCUS/CAutoFocusProbe.h"

class CAutoFocusROHM64305 {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController*, char const*, CObject*, sCImageSensorInfo const*, u32) {
    return nullptr;
  }
};

class CAutoFocusROHM64303 {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController*, char const*, CObject*, sCImageSensorInfo const*, u32) {
    return nullptr;
  }
};

class CAutoFocusROHM64293 {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController*, char const*, CObject*, sCImageSensorInfo const*, u32) {
    return nullptr;
  }
};

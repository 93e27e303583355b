// The flash and projector probes the platform configurator chooses from,
// `_strobeArray` in the order they are known, ended by null. The
// structured-light projector and the time-of-flight laser driver belong to
// the depth engine, which is not part of this image yet: their probes find
// nothing.
#pragma once

#include "bases/CStrobeDriver.h"
#include "drivers/STROBE/CStrobeLM3566.h"
#include "drivers/STROBE/CStrobeLM3567.h"
#include "drivers/STROBE/CStrobePilvo.h"

class CSMBusController;

typedef CStrobeDriver* (*tStrobeProbe)(CSMBusController* bus, char const* name, CObject* parent, unsigned long channel);

class CStrobeQuasso {
 public:
  static CStrobeDriver* IsAttached(CSMBusController*, char const*, CObject*, unsigned long) { return nullptr; }
};
class CStrobeMorvat {
 public:
  static CStrobeDriver* IsAttached(CSMBusController*, char const*, CObject*, unsigned long) { return nullptr; }
};

extern tStrobeProbe const _strobeArray[7];

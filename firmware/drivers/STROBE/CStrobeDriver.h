// The flash and projector probes the platform configurator chooses from,
// `_strobeArray` in the order they are known, ended by null. The
// time-of-flight laser driver is not built yet: its probe finds nothing.
#pragma once

#include "bases/CStrobeDriver.h"
#include "drivers/STROBE/CStrobeLM3566.h"
#include "drivers/STROBE/CStrobeLM3567.h"
#include "drivers/STROBE/CStrobePilvo.h"
#include "drivers/STROBE/CStrobeQuasso.h"

class CSMBusController;

typedef CStrobeDriver* (*tStrobeProbe)(CSMBusController* bus, char const* name, CObject* parent, unsigned long channel);

class CStrobeMorvat {
 public:
  static CStrobeDriver* IsAttached(CSMBusController*, char const*, CObject*, unsigned long) { return nullptr; }
};

extern tStrobeProbe const _strobeArray[7];

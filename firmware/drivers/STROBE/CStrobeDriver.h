// The flash and projector probes the platform configurator chooses from. No
// flash or projector driver is part of this image yet: every probe finds
// nothing and returns null.
#pragma once

#include "bases/CStrobeDriver.h"

class CSMBusController;

typedef CStrobeDriver* (*tStrobeProbe)(CSMBusController* bus, char const* name, CObject* parent, u32 channel);

#define ORVAN_STROBE_PROBE(Class)                                                                   \
  class Class {                                                                                     \
   public:                                                                                          \
    static CStrobeDriver* IsAttached(CSMBusController*, char const*, CObject*, u32) { return nullptr; } \
  };
ORVAN_STROBE_PROBE(CStrobeLM3566)
ORVAN_STROBE_PROBE(CStrobePilvo)
ORVAN_STROBE_PROBE(CStrobeDisplay)
ORVAN_STROBE_PROBE(CStrobeQuasso)
ORVAN_STROBE_PROBE(CStrobeMorvat)
#undef ORVAN_STROBE_PROBE

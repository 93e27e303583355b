// The flash and projector drivers as the platform configurator finds them.
// None of them is part of this image yet: every probe finds nothing (null)
// and the driver's operations answer failure.
#pragma once

#include "lumo/CObject.h"

class CSMBusController;

class CStrobeDriver : public CObject {
 public:
  CStrobeDriver(char const* name, CObject* parent) : CObject(name, parent) {}
  ~CStrobeDriver() override {}
  virtual int SetLEDType(u32, u32) { return -1; }
};

typedef CStrobeDriver* (*tStrobeProbe)(CSMBusController* bus, char const* name, CObject* parent, u32 channel);

#define ORVAN_STROBE_SKELETON(Class)                                                         \
  class Class : public CStrobeDriver {                                                        \
   public:                                                                                    \
    static CStrobeDriver* IsAttached(CSMBusController*, char const*, CObject*, u32) { return nullptr; } \
  };
ORVAN_STROBE_SKELETON(CStrobeLM3566)
ORVAN_STROBE_SKELETON(CStrobePilvo)
ORVAN_STROBE_SKELETON(CStrobeDisplay)
ORVAN_STROBE_SKELETON(CStrobeQuasso)
ORVAN_STROBE_SKELETON(CStrobeMorvat)
#undef ORVAN_STROBE_SKELETON

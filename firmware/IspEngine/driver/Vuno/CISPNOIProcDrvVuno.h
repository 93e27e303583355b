// The noise-processing block driver (temporal and spatial noise filters) on
// a shadow register configuration. Not built yet: its operations leave the
// configuration untouched.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

class CISPNOIProcDrvVuno : public CISPDriver {
 public:
  CISPNOIProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  // Colour-space conversion offsets of a component (7: after the LTM):
  // (component, three input offsets, three output offsets).
  virtual void CSCOffsetSet(u32, i32 const*, i32 const*) {}
};

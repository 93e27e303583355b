// The back-end interface driver on a shadow register configuration. Not
// built yet: its operations leave the configuration untouched.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

class CISPBEIFDrvVuno : public CISPDriver {
 public:
  CISPBEIFDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void SrcFrameSizeSet(u32, u32) {}
};

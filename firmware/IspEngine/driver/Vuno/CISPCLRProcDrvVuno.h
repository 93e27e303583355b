// The colour-processing block driver (local tone mapping, gamma, colour
// conversion, sharpening) on a shadow register configuration. Not built
// yet: its operations leave the configuration untouched.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

class CISPCLRProcDrvVuno : public CISPDriver {
 public:
  CISPCLRProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void LTMBypass(bool) {}
  virtual u32 IsLTMBypass() { return 1; }
};

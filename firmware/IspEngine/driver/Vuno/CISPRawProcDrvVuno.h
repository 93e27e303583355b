// The raw-processing block driver on a shadow register configuration. Not
// built yet: its operations leave the configuration untouched.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

class CISPRawProcDrvVuno : public CISPDriver {
 public:
  CISPRawProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  // Luma weights of the LTM compensation (side-by-side processing).
  virtual void LTMCompCoeffAvgYSet(i16, i16, i16) {}
  virtual void LTMCompCoeffMaxYSet(u16, u16, u16) {}
};

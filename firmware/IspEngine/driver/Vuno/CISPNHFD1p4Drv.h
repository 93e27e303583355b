// The face-detection front-end driver on a face-detection register
// configuration. Not built yet: its operations leave the configuration
// untouched and its queries answer failure.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspFDRegConfigVuno;

class CISPNHFD1p4Drv : public CISPDriver {
 public:
  CISPNHFD1p4Drv(char const* name, CObject* parent, CIspFDRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void SetInputPictureSize(u32, u32) {}
  virtual int GetActualMapSize(u32*, u32*) { return -1; }
};

// The back-end interface driver on a shadow register configuration. Not
// built yet: its operations leave the configuration untouched.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

class CISPBEIFDrvVuno : public CISPBEIFDrv {
 public:
  CISPBEIFDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPBEIFDrv(name, parent) {}
  void SrcFrameSizeSet(u16, u16) override {}
  void BEIFConfig(u64, u32, bool) override {}
};

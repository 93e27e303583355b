// The noise-processing block driver (temporal and spatial noise filters) on
// a shadow register configuration. Not built yet: its operations leave the
// configuration untouched.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

enum eNoiProcMLUTMode : u32 { kNoiProcMLUTMode0 = 0 };

class CISPNOIProcDrvVuno : public CISPDriver {
 public:
  CISPNOIProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void CTFConfig(u16, u16, bool, bool, eNoiProcMLUTMode) {}
  virtual void CTFBypass(bool) {}
  virtual u32 IsCTFBypass() { return 1; }
  virtual void CTFChromaCoeffInOutSet(i8 const[3], i8 const[5]) {}
  virtual void NFBypass(bool) {}
};

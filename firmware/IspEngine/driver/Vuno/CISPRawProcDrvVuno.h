// The raw-processing block driver and its two raw scalers on a shadow
// register configuration. Not built yet: every operation leaves the
// configuration untouched and every sub-driver getter answers null.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

class CISPRawScaleDrvVuno : public CISPDriver {
 public:
  CISPRawScaleDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void PDPBypass(bool) {}
  virtual void PDCBypass(bool) {}
  virtual void DPCDisable() {}
  virtual void SLINBypass(bool) {}
  virtual int SLinMemAccess(u32, u32*, u32, u32, bool) { return -1; }
  virtual void SLinOffsetInSet(u32, u32) {}
};

class CISPRawProcDrvVuno : public CISPDriver {
 public:
  CISPRawProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  // The gain/offset/clip stage of raw scaler n, and raw scaler n ("RSCL0", "RSCL1").
  virtual CISPGOCDrv* BLCGet(u32) { return nullptr; }
  virtual CISPRawScaleDrvVuno* RawScaleGet(u32) { return nullptr; }
  virtual CISPGOCDrv* WBGDrvGet() { return nullptr; }
  virtual CISPLSCDrv* LSCDrvGet() { return nullptr; }
  virtual void FPNRBypass(bool) {}
  virtual u32 IsPDPBypass(u32) { return 1; }
  virtual u32 IsPDCBypass() { return 1; }
};

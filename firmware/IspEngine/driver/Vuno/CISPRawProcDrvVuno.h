// The raw-processing block driver and its two raw scalers on a shadow
// register configuration. Not built yet: every operation leaves the
// configuration untouched and every sub-driver getter answers null.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

#include "pdaf/PDAFISPPDP.h"

class CIspHWRegConfigVuno;
struct sDualRsclCropConfigInfo;
struct sDualRsclMergeConfigInfo;
struct sRawProcDPCVicoSettings;
struct sRawProcDPCVicoConfig;

class CISPRawScaleDrvVuno : public CISPDriver {
 public:
  CISPRawScaleDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void PDPBypass(bool) {}
  virtual void PDPSetParams(PDAF::ISP::PDP const*, i32, i32) {}
  virtual void PDPSetBlackLevel(i16) {}
  virtual void PDCBypass(bool) {}
  virtual void DPCDisable() {}
  virtual void DPCConfigSettings(sRawProcDPCVicoSettings const*) {}
  virtual void DPCConfig(sRawProcDPCVicoConfig const*) {}
  // Bytes of the static defect list; 0 = none.
  virtual void DPCInputStaticTableConfig(u32) {}
  virtual void DynamicDPCOutputConfig(bool, u32) {}
  virtual void SLINBypass(bool) {}
  // (channel, table, start, count, write)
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
  // (width, half width, raw scaler)
  virtual void FHSConfig(u16, u16, u32) {}
  virtual void FHSBypass(bool, u32) {}
  virtual void DualRsclCropConfig(u8, sDualRsclCropConfigInfo const*) {}
  virtual void DualRsclMergeConfig(bool, sDualRsclMergeConfigInfo const*) {}
  virtual u32 IsPDPBypass(u32) { return 1; }
  virtual u32 IsPDCBypass() { return 1; }
};

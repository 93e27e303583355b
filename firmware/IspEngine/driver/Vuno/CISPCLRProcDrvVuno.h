// The colour-processing, noise-processing and raw-processing block drivers:
// the operations the processing controller's set-ups call. Not built yet:
// every operation does nothing, and those with a result answer failure.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

class CISPCLRProcDrvVuno : public CISPDriver {
 public:
  CISPCLRProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config)
      : CISPDriver(name, parent), cfg(config) {}
  ~CISPCLRProcDrvVuno() override = default;

  // LTM statistics.
  virtual void ThumbnailEnable(u32, bool) {}
  virtual void LocalHistogramEnable(bool) {}
  virtual void GlobalHistogramEnable(bool) {}
  virtual void ThumbnailDownsampleFactorSet(u16, u16) {}
  virtual void LocalHistogramConfig(u32) {}
  virtual void LocalHistogramBlockSizeSet(u16, u16) {}
  virtual void ThumbnailConfig(u32, u32, u32) {}
  // Local tone mapping.
  virtual void LTMwMixLUTEnable(bool) {}
  virtual void LTMSelMixSet(u32) {}
  virtual void LTMCoeffAvgYSet(i16, i16, i16) {}
  virtual void LTMCoeffMaxYSet(u16, u16, u16) {}
  virtual void LTMGridSizeSet(u32, u32) {}
  virtual void LTMBorderReplicationEnable(bool) {}
  virtual void LTMLumaShiftSet(u32) {}
  virtual void GlobalHistogramOffsetScaleSet(u16 const*, u16 const*) {}
  virtual void LTMBypass(bool) {}
  virtual bool IsLTMBypass() { return true; }
  virtual void LTCEnable(bool) {}
  virtual bool IsLTCEnable() { return false; }
  virtual void LTMCCMEnable(bool) {}
  virtual void LTMPinWhiteEnable(bool) {}
  virtual void LTMGTCEnable(bool) {}
  virtual void LTMRegionSet(u16, u16, u16, u16) {}
  virtual void LTMGridConfig(i32, i32, u16, u16) {}
  virtual int WMixMemAccess(u16*, u32, u32, bool) { return -1; }
  virtual int CompGainMemAccess(u16*, u32, u32, bool) { return -1; }
  // Colour look-up and gains.
  virtual void CLUTBypass(bool) {}
  virtual void GOC2GainsSet(u16, u16, u16) {}

 protected:
  CIspHWRegConfigVuno* cfg;
};

class CISPNOIProcDrvVuno : public CISPDriver {
 public:
  CISPNOIProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config)
      : CISPDriver(name, parent), cfg(config) {}
  ~CISPNOIProcDrvVuno() override = default;
  // Colour-space conversion offsets of a component (7: the post-LTM one).
  virtual void CSCOffsetSet(u32, i32 const*, i32 const*) {}

 protected:
  CIspHWRegConfigVuno* cfg;
};

class CISPRawProcDrvVuno : public CISPDriver {
 public:
  CISPRawProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config)
      : CISPDriver(name, parent), cfg(config) {}
  ~CISPRawProcDrvVuno() override = default;
  virtual void LTMCompCoeffAvgYSet(i16, i16, i16) {}
  virtual void LTMCompCoeffMaxYSet(u16, u16, u16) {}

 protected:
  CIspHWRegConfigVuno* cfg;
};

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
  // (four offsets, four scales)
  virtual void GlobalHistogramOffsetScaleSet(u16 const*, u16 const*) {}
  virtual void LTCEnable(bool) {}
  virtual u32 IsLTCEnable() { return 0; }
  virtual void LTMCCMEnable(bool) {}
  virtual void LTMPinWhiteEnable(bool) {}
  virtual void LTMGTCEnable(bool) {}
  // (left, top, right, bottom)
  virtual void LTMRegionSet(u16, u16, u16, u16) {}
  // (offset x, offset y in 16.16 cells, cell width, cell height)
  virtual void LTMGridConfig(i32, i32, u16, u16) {}
  // (table, start, count, write)
  virtual int WMixMemAccess(u16*, u32, u32, bool) { return -1; }
  virtual int CompGainMemAccess(u16*, u32, u32, bool) { return -1; }
  // Colour look-up and gains.
  virtual void CLUTBypass(bool) {}
  virtual void GOC2GainsSet(u16, u16, u16) {}
};

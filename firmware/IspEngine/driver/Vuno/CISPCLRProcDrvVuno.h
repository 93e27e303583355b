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
  virtual void GOC1GainsSet(u32, u32, u32) {}
  virtual u32 IsGammaBypass() { return 1; }
  // (curve, start, channel, count, write)
  virtual int GammaMemAccess(u16*, u16, u16, u16, bool) { return -1; }
  virtual void YSHBypass(bool) {}
  // (knob, gain, ISP gain, second mode value, parameters A and B, SBS,
  // multi-band)
  virtual void YSHProcess(void const*, u8, u32, u32, u32, u32, u32, bool, bool) {}
  virtual void CSCCoefficientsSet(i16 const[9]) {}
  virtual void CSCOffsetSet(i32 const[3], i32 const[3]) {}
  virtual void CSCClipSet(i32 const[3], u32 const[3]) {}
  virtual void SBMBypass(bool) {}
  virtual u32 IsLTCEnable() { return 0; }
  // (width, height, ISP gain, sharpening knob, two flags)
  virtual void SBMConfig(u16, u16, u32, u32, bool, bool) {}
  virtual void HPPBypass(bool) {}
  virtual void TileBypass(bool) {}
  virtual void TileConfig(u32, bool) {}
};

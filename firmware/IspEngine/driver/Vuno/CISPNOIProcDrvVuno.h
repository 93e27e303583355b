// The noise-processing block driver (temporal and spatial noise filters) on
// a shadow register configuration. Not built yet: its operations leave the
// configuration untouched.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

enum eNoiProcMLUTMode : u32 { kNoiProcMLUTMode0 = 0, kNoiProcMLUTMode2 = 2 };

class CISPNOIProcDrvVuno : public CISPDriver {
 public:
  CISPNOIProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  // (two words, configuration flag, second flag, LUT mode, four table words)
  virtual void CTFConfig(u16, u16, bool, bool, eNoiProcMLUTMode, u32 = 0, u32 = 0, u32 = 0, u32 = 0) {}
  virtual void CTFBypass(bool) {}
  virtual u32 IsCTFBypass() { return 1; }
  virtual void CTFChromaCoeffInOutSet(i8 const[3], i8 const[5]) {}
  virtual void NFBypass(bool) {}
  virtual int CTFMotionMemAccess(u64, u16, u16, u16, u16, bool) { return -1; }
  // (camera, width, height, time, previous time, configuration flag, second
  // flag, gain A, gain B, ISP gain, second mode value, capture flag, noise
  // mode, sensor mode, level, area ratio, SBS, colour output)
  virtual void CTFProcess(u8, u16, u16, u64, u64, bool, bool, u32, u32, u32, u32, bool, bool, u16, u32, u32, bool,
                          bool) {}
  virtual void EnableCNF(bool) {}
  // (tuning id, re-processing, NF knob, chroma knob, gain A, ISP gain, gain
  // B, second mode value, capture flag, noise mode, sensor mode, level, area
  // ratio, SBS, white-balance gains, output matrix)
  virtual void NFProcess(u32, bool, u8, u8, u32, u32, u32, u32, bool, bool, u16, u32, u32, bool, u16 const[4],
                         i16 const[9]) {}
  virtual void NFApply() {}
  virtual void CSCCoefficientsSet(u32, i16 const[9]) {}
};

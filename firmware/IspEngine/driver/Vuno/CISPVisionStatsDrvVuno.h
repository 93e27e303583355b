// The vision statistics driver on a shadow register configuration, with its
// resizers and key-point detector. Not built yet: its operations leave the
// configuration untouched and its sub-driver getters answer null.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

// The vision input: its size and the frame's packed input fields.
struct sISPVisionIOConfig {
  u32 width, height;
  u8 field0, field1, field2;  // bits 0-7, 16-23, 24-31 of the frame's word
  u8 mode;                    // bits 32-35
  u8 flag;                    // bit 40
};

class CISPVisionResDrvVuno : public CISPDriver {
 public:
  CISPVisionResDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual void Enable(bool) {}
  virtual void SetResMode(bool, bool) {}
  virtual void SetSrcSize(u32, u32) {}
  // (x, y, width, height of the source crop, output width, output height)
  virtual void SetupRes(float, float, float, float, u32, u32) {}
  // (x, y, steps, inverse steps, output size) in the block's fixed point
  virtual void SetupRes(u32, u32, u32, u32, u32, u32, u32, u32) {}
};

class CISPVisionDetKeyDrvVuno : public CISPDriver {
 public:
  CISPVisionDetKeyDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual void Enable(bool) {}
};

class CISPVisionStatsDrvVuno : public CISPDriver {
 public:
  CISPVisionStatsDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  // "ProcPipe0Res", "ProcKeyRes" and "DetKey".
  virtual CISPVisionResDrvVuno* Pipe0ResDrvGet() { return nullptr; }
  virtual CISPVisionResDrvVuno* KeyResDrvGet() { return nullptr; }
  virtual CISPVisionDetKeyDrvVuno* DetKeyDrvGet() { return nullptr; }
  virtual void InputConfig(sISPVisionIOConfig const*) {}
  virtual void PDPEnable(bool) {}
  virtual void GlobalLutConfig(bool) {}
  virtual void VNFEnable(bool) {}
  virtual void MMSEnable(bool) {}
  // (pixel type, pre-scale, wide input)
  virtual void PreProcessingConfig(u32, u32, bool) {}
  virtual void PreProcessingLumaCoeffSet(u8, u8, u8) {}
  virtual void PreProcessingScaleFactorSet(u32, u32) {}
};

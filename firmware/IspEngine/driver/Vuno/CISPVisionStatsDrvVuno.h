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

class CISPVisionResDrvVuno : public CISPVisionResDrv {
 public:
  CISPVisionResDrvVuno(char const* name, CObject* parent) : CISPVisionResDrv(name, parent) {}
  int Reset() override { return -1; }
  void Enable(bool) override {}
  void SetResMode(bool, bool) override {}
  void SetSrcSize(u32, u32) override {}
  void SetupRes(float, float, float, float, u32, u32) override {}
  void SetupRes(u32, u32, u32, u32, u32, u32, u32, u32) override {}
};

class CISPVisionDetKeyDrvVuno : public CISPVisionDetKeyDrv {
 public:
  CISPVisionDetKeyDrvVuno(char const* name, CObject* parent) : CISPVisionDetKeyDrv(name, parent) {}
  int Reset() override { return -1; }
  void Enable(bool) override {}
  void BypassGlobalLut(bool) override {}
  void KeyDetectionConfig(u32, u32, int) override {}
  void SetSubSample(u32) override {}
  int GlobalLutMemAccess(u8*, u8, u8, bool) override { return -1; }
  void SrcFrameSet(u32, u32) override {}
  void DetectRegionSet(u32, u32, u32, u32) override {}
  void DetectThresholdSet(u16 const[5][5]) override {}
  void KeyOutShiftSet(u32) override {}
  void KeyOutMaxSet(u32) override {}
  void KeyLineMaxSet(u32) override {}
  void KeyOutDMAEnable(bool) override {}
  void KeyOutDMAConfig(void const*) override {}
  void ParedGridEnable(bool) override {}
  void ParedGridRegionSet(u32, u32, u32, u32, u32, u32) override {}
};

class CISPVisionStatsDrvVuno : public CISPVisionStatsDrv {
 public:
  CISPVisionStatsDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPVisionStatsDrv(name, parent) {}
  // "ProcPipe0Res", "ProcKeyRes" and "DetKey".
  virtual CISPVisionResDrvVuno* Pipe0ResDrvGet() { return nullptr; }
  virtual CISPVisionResDrvVuno* KeyResDrvGet() { return nullptr; }
  virtual CISPVisionDetKeyDrvVuno* DetKeyDrvGet() { return nullptr; }
  int Reset() override { return -1; }
  void InputConfig(sISPVisionIOConfig const*) override {}
  void PDPEnable(bool) override {}
  void VNFEnable(bool) override {}
  void MMSEnable(bool) override {}
  void PreProcessingScaleFactorSet(u32, u32) override {}
  // (pixel type, pre-scale, wide input)
  void PreProcessingConfig(u32, u32, bool) override {}
  void PreProcessingOffsetSet(u32, u32) override {}
  void PreProcessingLumaCoeffSet(u8, u8, u8) override {}
  void GlobalLutConfig(bool) override {}
  int GlobalLutMemAccess(u8*, u8, u8, bool) override { return -1; }
  void SetPipe0SrcFrame(u32, u32) override {}
};

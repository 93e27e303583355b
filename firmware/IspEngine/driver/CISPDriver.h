// Bases of the ISP block drivers: each driver writes its block's registers
// and tables into a shadow register configuration it is given; nothing is
// applied to the hardware by a driver.
#pragma once

#include "common/BTRect.h"
#include "lumo/CObject.h"

class CIspHWRegConfigVuno;
class CIspFDRegConfigVuno;
struct sISPVisionIOConfig;

class CISPDriver : public CObject {
 public:
  CISPDriver(char const* name, CObject* parent) : CObject(name, parent) {}
  ~CISPDriver() override = default;
  // Whether construction got all it needed; drivers with stages of their
  // own answer for those too.
  bool Ready() const { return InTree(); }
  // A stage the constructor made: present and in the tree.
  static bool StageReady(CObject const* stage) { return stage != nullptr && stage->InTree(); }
};

// A gain-offset-clip stage of a block (black level and its inverse).
class CISPGOCDrv : public CISPDriver {
 public:
  CISPGOCDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual void Enable(bool) {}
  virtual void RegionSet(u32, u32, u32, u32) {}
  virtual void RegionGet(sBTRect*) {}
  virtual void GainSet(u32, u32) {}
  virtual void GainGet(u16*) {}
  virtual void OffsetsSet(u32, u32, u32) {}
  virtual void ClipsSet(u32, u32, u32) {}
  virtual u32 GetLowCount(u32) { return 0; }
  virtual u32 GetHighCount(u32) { return 0; }
};

// The lens-shading grid stage of a block.
class CISPLSCDrv : public CISPDriver {
 public:
  CISPLSCDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual void Enable(bool) {}
  virtual bool IsEnabled() { return false; }
  virtual void RegionSet(u32, u32, u32, u32) {}
  virtual void RegionGet(sBTRect*) {}
  virtual void ConfigFirstPix(u32) {}
  virtual void GridIntervalSet(u32, u32, u32) {}
  virtual void GridAccessSet(u32, u32) {}
  virtual void GridOffsetSet(u32, u32) {}
  virtual void GridSpacingSet(u32, u32) {}
  // The table and its DMA: not loaded through the stage of a shadow block.
  virtual void LSCTableSet(u64, u32) {}
  virtual void ConfigPixelFormat(u32, u32) {}
  virtual void LSCDMASizeConfig() {}
  // Prints the table DMA's set-up where the stage has one.
  virtual void DMAInfo() {}
};

class CISPPDPDrv : public CISPDriver {
 public:
  CISPPDPDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
};

// The face-detection front end (its pre-processing maps), by slot. The
// streaming mode and the input format are the block's codes.
class CISPNHFDDrv : public CISPDriver {
 public:
  CISPNHFDDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual int Reset() = 0;
  virtual void SetReadRegConfig(CIspFDRegConfigVuno* config) = 0;
  virtual void SetInputStreamingMode(u32 mode) = 0;
  virtual void SetInputPictureFormat(u32 format) = 0;
  virtual void SetInputPictureStride(u16 a, u16 b, u16 c) = 0;
  virtual void SetInputPictureSize(u16 width, u16 height, sBTRect crop) = 0;
  virtual void ConfigInputPictureSize() = 0;
  virtual void SetUVAlignment(u8 a, u8 b, u16 c) = 0;
  // (w, h, w1, unused, out: map 0 width, map 0 height, map 1 width, map 1 height)
  virtual void SetPREOutputSize(u16 w, u16 h, u16 w1, u16 unused, u32* w0, u32* h0, u32* w1Out, u32* h1) = 0;
  virtual void ConfigPREOutputSize() = 0;
  virtual u32 GetPREMapSize() = 0;
  virtual void GetActualMapSize(u16 width, u16 height, sBTRect crop, u16 w, u16 h, u16 w1, u16 unused, u32* w0,
                                u32* h0, u32* w1Out, u32* h1) = 0;
  virtual void PREBlockEnable(bool on) = 0;
  virtual void PREMapEnable(bool a, bool b, bool c) = 0;
  virtual void SetCoefK(u8 k) = 0;
  virtual void ComputePREMapsInfo(u32 offsets[7], u32 sizes[7], u16 layout[7], bool flags[7]) = 0;
  virtual u32 GetFVAR() = 0;
  virtual void PREInit(u32 const* block) = 0;
  virtual u32 GetTMEMapSize() = 0;
  virtual void ConfigPREAXIGenCache(u8 cache) = 0;
};

// The back-end interface of a channel, by slot.
class CISPBEIFDrv : public CISPDriver {
 public:
  CISPBEIFDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual int Reset() { return 0; }
  virtual void SrcFrameSizeSet(u16 width, u16 height) = 0;
  // (unused, pixel format, flag)
  virtual void BEIFConfig(u64 unused, u32 format, bool flag) = 0;
};

// The key-point detector of the vision path, by slot.
class CISPVisionDetKeyDrv : public CISPDriver {
 public:
  CISPVisionDetKeyDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual int Reset() = 0;
  virtual void Enable(bool on) = 0;
  virtual void BypassGlobalLut(bool on) = 0;
  // (key mode, non-maximum suppression mode, signed parameter)
  virtual void KeyDetectionConfig(u32 mode, u32 suppression, int parameter) = 0;
  virtual void SetSubSample(u32 factor) = 0;
  virtual int GlobalLutMemAccess(u8* data, u8 offset, u8 count, bool write) = 0;
  virtual void SrcFrameSet(u32 width, u32 height) = 0;
  virtual void DetectRegionSet(u32 x, u32 y, u32 a, u32 b) = 0;
  virtual void DetectThresholdSet(u16 const thresholds[5][5]) = 0;
  virtual void KeyOutShiftSet(u32 shift) = 0;
  virtual void KeyOutMaxSet(u32 count) = 0;
  virtual void KeyLineMaxSet(u32 count) = 0;
  virtual void KeyOutDMAEnable(bool on) = 0;
  virtual void KeyOutDMAConfig(void const* buffer) = 0;
  virtual void ParedGridEnable(bool on) = 0;
  virtual void ParedGridRegionSet(u32 x, u32 y, u32 w, u32 h, u32 cx, u32 cy) = 0;
};

// A resizer of the vision path, by slot.
class CISPVisionResDrv : public CISPDriver {
 public:
  CISPVisionResDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual int Reset() = 0;
  virtual void SetSrcSize(u32 width, u32 height) = 0;
  // (x, y, width, height of the source crop, output width, output height)
  virtual void SetupRes(float x, float y, float width, float height, u32 outWidth, u32 outHeight) = 0;
  // (x, y in 1/8 pixel, 16.16 steps, inverse steps, output size)
  virtual void SetupRes(u32 x, u32 y, u32 stepX, u32 stepY, u32 inverseX, u32 inverseY, u32 outWidth,
                        u32 outHeight) = 0;
  virtual void Enable(bool on) = 0;
  virtual void SetResMode(bool x, bool y) = 0;
};

// The vision statistics block (pre-processing, filters, global table), by slot.
class CISPVisionStatsDrv : public CISPDriver {
 public:
  CISPVisionStatsDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual int Reset() = 0;
  virtual void InputConfig(sISPVisionIOConfig const* config) = 0;
  virtual void PDPEnable(bool on) = 0;
  virtual void VNFEnable(bool on) = 0;
  virtual void MMSEnable(bool on) = 0;
  virtual void PreProcessingScaleFactorSet(u32 a, u32 b) = 0;
  // (pixel type, down-size, flag)
  virtual void PreProcessingConfig(u32 type, u32 downSize, bool flag) = 0;
  virtual void PreProcessingOffsetSet(u32 a, u32 b) = 0;
  virtual void PreProcessingLumaCoeffSet(u8 a, u8 b, u8 c) = 0;
  virtual void GlobalLutConfig(bool on) = 0;
  virtual int GlobalLutMemAccess(u8* data, u8 offset, u8 count, bool write) = 0;
  virtual void SetPipe0SrcFrame(u32 width, u32 height) = 0;
};

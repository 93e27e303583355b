// The face-detection front end of a channel: crops the picture the ISP
// hands to face detection and scales it into the two maps the detection
// engine reads. The driver stores plain words into the PRE block of the
// face-detection shadow image (no dirty range); some words are rebuilt
// from zero, the others read-modify-written. Offsets below are byte
// offsets in the whole image. A driver made without a configuration writes
// nothing.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspFDRegConfigVuno;

class CISPNHFD1p4Drv : public CISPNHFDDrv {
 public:
  enum : u32 {
    kBlockStart = 0x100,  // the PRE block's first byte in the image
    kAxiCache = 0x200,
    kFormat2 = 0x204,
    kStride0 = 0x208,
    kStride12 = 0x20C,
    kSetUp = 0x210,
    kFvar = 0x220,
    kMode = 0x224,
    kCropX = 0x228,
    kCropY = 0x22C,
    kCropZero = 0x230,
    kMap1Control = 0x234,
    kMap1Step = 0x238,
    kMap1Inverse = 0x23C,
    kMap1Size = 0x240,
    kMap1On = 0x24C,
    kCropX2 = 0x250,
    kCropY2 = 0x254,
    kCropZero2 = 0x258,
    kMap0Control = 0x25C,
    kMap0Step = 0x260,
    kMap0Inverse = 0x264,
    kMap0Size = 0x268,
    kMap0On = 0x274,
    kCoef = 0x278,
    kFormat1 = 0x27C,
    kInputSize = 0x280,
    kUV = 0x284,
    kTMEMapBytes = 0x6000,
  };
  CISPNHFD1p4Drv(char const* name, CObject* parent) : CISPNHFD1p4Drv(name, parent, nullptr) {}
  CISPNHFD1p4Drv(char const* name, CObject* parent, CIspFDRegConfigVuno* config);

  int Reset() override { return 0; }
  void SetReadRegConfig(CIspFDRegConfigVuno* config) override;
  void SetInputStreamingMode(u32 mode) override;
  void SetInputPictureFormat(u32 format) override;
  void SetInputPictureStride(u16 a, u16 b, u16 c) override;
  void SetInputPictureSize(u16 width, u16 height, sBTRect crop) override;
  void ConfigInputPictureSize() override;
  void SetUVAlignment(u8 a, u8 b, u16 c) override;
  void SetPREOutputSize(u16 w, u16 h, u16 w1, u16 unused, u32* w0Out, u32* h0Out, u32* w1Out, u32* h1Out) override;
  void ConfigPREOutputSize() override;
  u32 GetPREMapSize() override;
  void GetActualMapSize(u16 width, u16 height, sBTRect crop, u16 w, u16 h, u16 w1, u16 unused, u32* w0Out, u32* h0Out,
                        u32* w1Out, u32* h1Out) override;
  void PREBlockEnable(bool) override {}
  void PREMapEnable(bool a, bool b, bool c) override;
  void SetCoefK(u8 k) override;
  void ComputePREMapsInfo(u32 offsets[7], u32 sizes[7], u16 layout[7], bool flags[7]) override;
  u32 GetFVAR() override;
  // Word 28 of the block is the coefficient field.
  void PREInit(u32 const* block) override;
  u32 GetTMEMapSize() override { return kTMEMapBytes; }
  void ConfigPREAXIGenCache(u8 cache) override;

  sBTRect Crop() const { return crop; }

 private:
  u32 Rd(u32 offset) const { return regs != nullptr ? regs[(offset - kBlockStart) / 4] : 0; }
  void Wr(u32 offset, u32 value) {
    if (regs != nullptr) regs[(offset - kBlockStart) / 4] = value;
  }
  void Field(u32 offset, u32 mask, u32 value) { Wr(offset, (Rd(offset) & ~mask) | (value & mask)); }
  void Scaler(u32 control, u32 step, u32 inverse, u32 size, u32 on, u32 controlBit0, u32 width, u32 height,
              u32 sizeMask);

  u32 inputWidth = 0, inputHeight = 0;
  u32 map0Width = 0, map0Height = 0, map1Width = 0, map1Height = 0;
  sBTRect crop = {0, 0, 0, 0};
  u32* regs;                      // the PRE block of the shadow image (not owned)
  u32 const* readRegs = nullptr;  // the PRE block of the read configuration's image
};

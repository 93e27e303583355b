// The vision statistics driver on a shadow register configuration
// (pre-processing, filters, global table at 0x13000), with its two
// resizers ("ProcPipe0Res" at 0x13348, "ProcKeyRes" at 0x144D0) and its
// key-point detector ("DetKey" at 0x143C8). Fields are written by
// read-modify-write of the configuration's words; a driver made without a
// configuration (a stand-in) writes nothing.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"

class CIspHWRegConfigVuno;

// The vision input: its size and the frame's packed input fields; bits 1:0
// of field0 select the input.
struct sISPVisionIOConfig {
  u32 width, height;
  u8 field0, field1, field2;  // bits 0-7, 16-23, 24-31 of the frame's word
  u8 mode;                    // bits 32-35
  u8 flag;                    // bit 40
};

class CISPVisionResDrvVuno : public CISPVisionResDrv {
 public:
  CISPVisionResDrvVuno(char const* name, CObject* parent) : CISPVisionResDrv(name, parent), regs(static_cast<CIspHWRegConfigVuno*>(nullptr), 0) {}
  CISPVisionResDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config, u32 block)
      : CISPVisionResDrv(name, parent), regs(config, block) {}
  int Reset() override { return 0; }
  void Enable(bool on) override { regs.Field(0x00, 0, 1, on ? 0 : 1); }
  void SetResMode(bool x, bool y) override {
    regs.Field(0x00, 4, 1, x);
    regs.Field(0x00, 5, 1, y);
  }
  void SetSrcSize(u32 w, u32 h) override {
    regs.Field(0x04, 0, 13, w);
    regs.Field(0x04, 16, 13, h & 0xFFFF);
  }
  // Offsets in pixels, the crop's size; steps = crop / output in 16.16,
  // each taken to the nearest integer (halves away from zero), saturating
  // at 0 and at 2^32 - 1.
  void SetupRes(float x, float y, float width, float height, u32 outWidth, u32 outHeight) override;
  void SetupRes(u32 x, u32 y, u32 stepX, u32 stepY, u32 inverseX, u32 inverseY, u32 outWidth,
                u32 outHeight) override;
  u32 Block() const { return regs.base; }

 private:
  CISPShadowWords regs;
};

class CISPVisionDetKeyDrvVuno : public CISPVisionDetKeyDrv {
 public:
  CISPVisionDetKeyDrvVuno(char const* name, CObject* parent) : CISPVisionDetKeyDrv(name, parent), regs(static_cast<CIspHWRegConfigVuno*>(nullptr), 0) {}
  CISPVisionDetKeyDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config, u32 block)
      : CISPVisionDetKeyDrv(name, parent), regs(config, block) {}
  int Reset() override { return 0; }
  void Enable(bool on) override { regs.Field(0x000, 0, 1, on ? 0 : 1); }
  void BypassGlobalLut(bool on) override { regs.Field(0x000, 14, 1, on); }
  // Key mode 0-2 (others leave the field), suppression 0 off, 1 on (others
  // leave it), the low 4 bits of the parameter.
  void KeyDetectionConfig(u32 mode, u32 suppression, int parameter) override;
  void SetSubSample(u32 factor) override { regs.Field(0x000, 12, 2, factor >= 1 && factor <= 3 ? factor : 0); }
  int GlobalLutMemAccess(u8* data, u8 offset, u8 count, bool write) override;
  void SrcFrameSet(u32 width, u32 height) override {
    regs.Field(0x004, 0, 14, width);
    regs.Field(0x004, 16, 13, height);
  }
  void DetectRegionSet(u32 x, u32 y, u32 a, u32 b) override;
  void DetectThresholdSet(u16 const thresholds[5][5]) override;
  void KeyOutShiftSet(u32 shift) override { regs.Field(0x0E4, 0, 3, shift); }
  void KeyOutMaxSet(u32 count) override { regs.Field(0x0E8, 0, 20, count); }
  void KeyLineMaxSet(u32 count) override { regs.Field(0x0EC, 0, 11, count); }
  void KeyOutDMAEnable(bool on) override { regs.Field(0x130, 0, 1, on); }
  void KeyOutDMAConfig(void const* buffer) override;
  void ParedGridEnable(bool on) override { regs.Field(0x000, 16, 1, on); }
  void ParedGridRegionSet(u32 x, u32 y, u32 w, u32 h, u32 cx, u32 cy) override;

 private:
  CISPShadowWords regs;
};

class CISPVisionStatsDrvVuno : public CISPVisionStatsDrv {
 public:
  CISPVisionStatsDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config);
  ~CISPVisionStatsDrvVuno() override;
  // "ProcPipe0Res", "ProcKeyRes" and "DetKey" (null on a stand-in).
  virtual CISPVisionResDrvVuno* Pipe0ResDrvGet() { return pipe0; }
  virtual CISPVisionResDrvVuno* KeyResDrvGet() { return keyRes; }
  virtual CISPVisionDetKeyDrvVuno* DetKeyDrvGet() { return detKey; }
  int Reset() override { return 0; }
  void InputConfig(sISPVisionIOConfig const* config) override;
  void PDPEnable(bool on) override { regs.Field(0x080, 0, 1, on ? 0 : 1); }
  void VNFEnable(bool on) override { regs.Field(0x1B0, 0, 1, on ? 0 : 1); }
  void MMSEnable(bool on) override { regs.Field(0x370, 0, 1, on); }
  void PreProcessingScaleFactorSet(u32 a, u32 b) override {
    regs.Field(0x190, 8, 2, a);
    regs.Field(0x190, 10, 2, b);
  }
  // (pixel type, down-size, flag)
  void PreProcessingConfig(u32 type, u32 downSize, bool flag) override {
    regs.Field(0x190, 0, 2, downSize);
    regs.Field(0x190, 2, 2, type);
    regs.Field(0x190, 4, 1, flag);
  }
  void PreProcessingOffsetSet(u32 a, u32 b) override {
    regs.Field(0x194, 0, 3, a);
    regs.Field(0x194, 4, 3, b);
  }
  void PreProcessingLumaCoeffSet(u8 a, u8 b, u8 c) override { regs.Field(0x198, 0, 24, a | b << 8 | c << 16); }
  void GlobalLutConfig(bool on) override { regs.Field(0x1A0, 0, 1, on ? 0 : 1); }
  int GlobalLutMemAccess(u8* data, u8 offset, u8 count, bool write) override;
  void SetPipe0SrcFrame(u32 width, u32 height) override { regs.Wr(0x000, (width & 0x3FFF) | (height & 0x1FFF) << 16); }

 private:
  CISPShadowWords regs;
  CISPVisionResDrvVuno* pipe0;
  CISPVisionResDrvVuno* keyRes;
  CISPVisionDetKeyDrvVuno* detKey;
};

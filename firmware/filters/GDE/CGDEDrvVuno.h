// The depth engine's driver: its read DMA channels (memory to engine) and
// write DMA channels (engine to memory), its start and completion status,
// and the generation of its register image from a calibration and a
// register type. Sections of the ISP are claimed through the ISP hardware
// resource service around each start.
#pragma once

#include "bases/CDeviceDriver.h"
#include "filters/GDE/RegsUpdate.h"
#include "lumo/lumoTypes.h"

class CBuffer;
class CIspHwResourceServiceVuno;

enum eGDERMACh : u32 {
  kGDERMACh0 = 0,
  kGDERMACh1,
  kGDERMACh2,
  kGDERMACh3,
  kGDERMACh4,
  kGDERMATrigger12 = 12,
  kGDERMATrigger13 = 13,
};

enum eGDEWMACh : u32 {
  kGDEWMACh0 = 0,
  kGDEWMACh1,
  kGDEWMACh2,
  kGDEWMACh3,
  kGDEWMACh4,
  kGDEWMACh5,
  kGDEWMACh6,
  kGDEWMACh7,
  kGDEWMACh8,
  kGDEWMACh9,
  kGDEWMACh10,
  kGDEWMACh11,
  kGDEWMACh12,
  kGDEWMACh13,
};

enum eCGDERegsType : u32 {
  kGDERegs0 = 0,
  kGDERegs1,
  kGDERegs2,
  kGDERegs3,
  kGDERegs4,
  kGDERegs5,
  kGDERegs6,
  kGDERegs7,
  kGDERegs8,
  kGDERegs9,
  kGDERegs13 = 13,
  kGDERegs14,
  kGDERegs15,
  kGDERegs28 = 28,
};

class CGDEDrv : public CDeviceDriver {
 public:
  // Offsets from the engine's register base.
  enum : u32 {
    kRgRoi0 = 0x080B0,
    kRgSize = 0x080B8,
    kRgs0Size = 0x0D00C,
    kPsbBin0 = 0x17070,
    kSelection = 0x1B034,
    kRmaDone = 0x24008,
    kStart0 = 0x24010,
    kReprocess = 0x24014,
    kStart1 = 0x24018,
    kRmaSize0 = 0x24020,
    kRmaSize1 = 0x24034,
    kWmaEnable0 = 0x25000,
    kWmaEnable1 = 0x25004,
    kWmaStatus = 0x25010,
    kWmaCounter = 0x25030,
    kRmaAddress0 = 0x2E050,
    kRmaStride0 = 0x2E054,
    kRmaReprocessSize = 0x2E05C,
    kRmaAddress1 = 0x2E074,
    kRmaStride1 = 0x2E078,
    kRmaLines1 = 0x2E080,
    kSections = 40,
    kUserTag = 0x47444546,  // "GDEF"
  };

  CGDEDrv(char const* name, CObject* parent, u64 base);
  ~CGDEDrv() override;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  // The generator and its image exist.
  bool Usable() const { return regsUpdate != nullptr && regsUpdate->Ready(); }

  static void* allocateAligneddMem(u32 size, u32 alignment);
  static void aligned_free(void* pointer);

  void SetRMAChannel(u32 channel, u64 address, u32 size);
  void SetRMAStride(u32 channel, u32 stride);
  // Read channel 0 re-reads a tiled picture output of the generator's
  // geometry from the size-byte buffer at the stride; a buffer that cannot
  // hold it is refused (false, nothing written).
  bool SetRMAChannelDR(u32 channel, u64 address, u32 size, u32 stride);
  void ResetWMAChannels();
  void SetWMAChannel(u32 channel, CBuffer const* buffer, u32 offset);
  void SetWMAChannelBuffer(u32 channel, u64 address, u32 stride, u32 size, u32 offset);
  // The tiled picture output (channel 3) into the size-byte buffer; false
  // (not enabled) when the buffer cannot hold it.
  bool SetWMAChannelBufferTiled(u32 channel, u64 address, u32 stride, u32 size, u32 offset);
  // The stride the tiled output takes for the generator's geometry.
  u32 TiledStride() const;
  void setMemForOutputTileWma(u32 channel, u64 address);
  // Claims the engine's sections; trigger 12 then starts the engine. The
  // start registers are written only when the claim succeeded (a start
  // without the sections would race another user of the ISP).
  bool DMATrigger(u32 trigger);
  void DMAResetStatus();
  u32 GetWMADataCounter(u32 channel) const;
  // The bytes a pass leaves in a write channel's buffer: its rows at its
  // stride (the points: the 64-byte head and 8 bytes a point); 0 for a
  // channel not enabled.
  u32 WMAChannelBytes(u32 channel) const;
  void GetRMASize(u32 channel, u32* width, u32* height) const;
  // The bytes read channel 0 or 1 reads from its address as the registers
  // in force set it up: its lines of twice its width field (16-bit units)
  // at its stride; 0 for a channel that reads nothing.
  u64 RMAReadBytes(u32 channel) const;
  // The bytes tiled output 3 or 4 writes from its address as the registers
  // in force set it up: its lines of twice its width field at its stride;
  // 0 for a tiled output that is off.
  u64 WMATiledBytes(u32 channel) const;
  void GetRGSize(u32* width, u32* height) const;
  void GetRgROI0(u32* first, u32* second) const;
  u32 GetPSBDepthBin0() const;
  bool SetInputFormat(u32 pixelFormat, u32 packType, u32 stride);
  void SetOutputFormatFP16(bool) {}
  void SetBitExact(bool) {}
  i32 PrepareCfg(sCIspCmdChGlentCalibration const* calibration, u32 regsType, u32 variant, u32 width, u32 height,
                 u32 flag, u16 a, u16 b, u16 c, u16 d);
  i32 SetDepthScaleCrop(sCIspCmdChGlentCalibration const* calibration, u32 regsType, u32 width, u32 height,
                        u32 cropFlag, i16 firstColumn, i16 firstRow, i16 lastColumn, i16 lastRow);
  void SetShiftParams();
  sGlentShiftParams GetShiftParams() const { return shiftParams; }
  void GetNormalizedDxToCanoncialDisparity(double* a, double* b) const;
  bool AcquireHW();
  void ReleaseHW();

  WCEDepthConfig const& DepthConfig() const { return depthCfg; }
  RegsUpdate* Generator() { return regsUpdate; }
  // The 32-bit DMA address of a firmware or shared-memory address.
  static u32 DmaAddress(u64 address);

 private:
  u32 Reg(u32 offset) const;
  void RegSet(u32 offset, u32 value);
  // Loads a preset into the configuration and sets its output-size check.
  void UsePreset(u32 preset, u8 upscaleCheck);
  void TargetFor(u32 width, u32 height);

  u64 base;
  RegsUpdate* regsUpdate;
  WCEDepthConfig depthCfg;
  sGlentShiftParams shiftParams;
  CIspHwResourceServiceVuno* service;
  u64 userSlot;
  bool claimed;
  u8 claimedBanks[kSections];  // the bank of each section, as the claim took them
};

// The sensor-interface (SIF) input blocks that take a camera's pixels into
// the ISP: enable, input size and pixel format, crop, binning, pixel scale
// and offset, input selection and the time code of the last frame. A SIF
// owns its input DMA (raw frames read back from memory) and its output DMA
// (the raw frame written to memory). Registers are written directly, by
// read-modify-write of the fields the driver owns.
#pragma once

#include "bases/CDeviceDriver.h"

class CDMADrvVunoSrc;
class CDMADrvVunoDst;
class CDMADrv;
struct sConnectivity;

// Pixel formats of the front end (what a sensor delivers).
enum eFEPixelFormat : u32 {
  kFEPixelRAW8 = 0,
  kFEPixelRAW10 = 1,
  kFEPixelRAW12 = 2,
  kFEPixelRAW14 = 3,
  kFEPixelYUV422 = 6,
  kFEPixelRGB565 = 11,
  kFEPixelRGB888 = 12,
  kFEPixelRAW16 = 15,
};

// Where a SIF takes its pixels from: 0 the channel's receiver (MIPI or the
// display link, by the connectivity record), 1-3 the other inputs.
enum eImageSensorInterface : u32 { kSensorInterfaceReceiver = 0 };

class CSensorInterface : public CDeviceDriver {
 public:
  CSensorInterface(char const* name, CObject* parent, void* bank0, void* bank1)
      : CDeviceDriver(name, parent, bank0, bank1) {}

  virtual void Enable(bool on, bool flag) = 0;
  virtual void ReservedA() {}
  virtual void Config(u32 width, u32 height, eFEPixelFormat format) = 0;
  virtual void ReservedB() {}
  virtual void Crop(u32 x, u32 y, u32 width, u32 height) = 0;
  virtual void PixelScaleOffsetConfig(u32 scale, u32 offset) = 0;
  virtual void StatPixelScaleOffsetConfig(u32 scale, u32 offset) = 0;
  virtual void TimeCodeGet(u32* low, u32* high) = 0;
  virtual void BinConfig(bool, u32, u32) {}
  virtual void SifDMAPacked(bool) {}
  virtual void InputSet(eImageSensorInterface input, u32 channel) = 0;
  virtual CDMADrv* InputDMAGet() { return nullptr; }
  virtual CDMADrv* OutputDMAGet() { return nullptr; }
  virtual CDMADrv* ThumbOutputDMAGet() { return nullptr; }
  virtual sConnectivity const* GetConnectivityMapping(u32 channel);
};

class CSensorInterfaceVuno : public CSensorInterface {
 public:
  // Register offsets of SIF 0-3 in bank 0 (bank 1 is 0x10_0000 higher), and
  // where its DMA blocks sit: the output DMA inside the SIF's block, the
  // input DMA at the raw input block of the same index (376 bytes past the
  // block for SIFs 0 and 1, 312 for SIFs 2 and 3).
  static constexpr u32 kBlockOffset[4] = {0x0700, 0x0A00, 0x0D00, 0x1000};
  static constexpr u32 kInputDMABlock[4] = {0x0878, 0x0B78, 0x0E38, 0x1138};
  enum : u32 { kInputDMAOffset = 376, kOutputDMAOffset = 216 };
  // Bytes from the SIF block at `block` (either bank) to its input DMA.
  static u32 InputDMAOffsetOf(void const* block);

  CSensorInterfaceVuno(char const* name, CObject* parent, void* bank0, void* bank1);
  ~CSensorInterfaceVuno() override;

  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void RegisterBankSelect(eRegisterBankSelection selection) override;

  void Enable(bool on, bool flag) override;
  void Config(u32 width, u32 height, eFEPixelFormat format) override;
  void Crop(u32 x, u32 y, u32 width, u32 height) override;
  void PixelScaleOffsetConfig(u32 scale, u32 offset) override;
  void StatPixelScaleOffsetConfig(u32, u32) override {}
  void TimeCodeGet(u32* low, u32* high) override;
  void BinConfig(bool on, u32 width, u32 height) override;
  void SifDMAPacked(bool) override {}
  void InputSet(eImageSensorInterface input, u32 channel) override;
  CDMADrv* InputDMAGet() override;
  CDMADrv* OutputDMAGet() override;
  CDMADrv* ThumbOutputDMAGet() override { return nullptr; }

 private:
  u32 Word(u32 word) const;
  void WordSet(u32 word, u32 value);
  void Field(u32 word, u32 mask, u32 value) { WordSet(word, (Word(word) & ~mask) | (value & mask)); }
  CDMADrvVunoSrc* inputDMA;
  CDMADrvVunoDst* outputDMA;
};

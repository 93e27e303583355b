// The back-end scaler block driver: two scaler paths (crop, source and
// output size, polyphase steps and coefficient tables, control), their
// input and output DMAs, and the command buffers of the warp processor.
// Registers are read-modify-written in the channel's shadow configuration
// (scaler 1 at 0xF000-0xF55C, scaler 0 at 0x10000-0x1069C). A driver made
// without a configuration writes nothing (the recording stand-ins).
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"

class CIspHWRegConfigVuno;
class CISPLogicalDMAManagerVuno;
class CISPLogicalDMAVuno;

// Output formats: 4, 5 and 6 are two-plane (4 and 5 with vertically
// subsampled chroma); 0 and 2 single-plane.
enum eBESProcOutputFormat : u32 {
  kBESOutFormat0 = 0,
  kBESOutFormat2 = 2,
  kBESOutFormat4 = 4,
  kBESOutFormat5 = 5,
  kBESOutFormat6 = 6,
};
// Vertical tap counts of a scaler.
enum eBESProcScl_Config_VertNumTap : u32 { kBESVertTap1 = 1, kBESVertTap8 = 8 };
// The block's DMA channels (indices of the driver's DMA table, below 16).
enum eBESProcDMA : u32 {
  kBESDmaIn0 = 0,
  kBESDmaIn1 = 1,
  kBESDmaIn2 = 2,
  kBESDmaOut0Luma = 5,
  kBESDmaOut0Chroma = 6,
  kBESDmaOut1Luma = 7,
  kBESDmaOut1Chroma = 8,
  kBESDmaIn11 = 11,
  kBESDmaIn12 = 12,
  kBESDmaCount = 16,
};

// The abstract back-end driver: the functions a suspend and a resume of the
// processor call when set.
class CISPBESProcDrv : public CISPDriver {
 public:
  CISPBESProcDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  static void (*suspendFunc)();
  static void (*resumeFunc)();
};

class CISPBESScalerDrvVuno : public CISPBESProcDrv {
 public:
  enum : u32 {
    kCoeffs = 72,
    kGDCWords = 141,
    kGDCTable = 256,
    kMaxStep = 0x40000,
    kNoCoeffSet = 0xFF,
  };
  // A scaler path's registers.
  struct sScalerRegs {
    u32 control, source, output, cropX, cropY, stepX, stepY, lumaH, lumaV, chromaH, chromaV;
  };
  static sScalerRegs const kScaler[2];  // indexed by scaler number
  enum : u32 { kWarpSelect = 0x105A0 };

  // A stand-in base: no configuration, no DMA manager, no processors.
  CISPBESScalerDrvVuno(char const* name, CObject* parent);
  // On a channel's configuration (and its logical DMA manager, if any): the
  // first such driver loads the block's processors.
  CISPBESScalerDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config,
                       CISPLogicalDMAManagerVuno* dmaManager = nullptr);
  ~CISPBESScalerDrvVuno() override;
  // Its node in the tree and, on a DMA manager, every logical DMA it drives
  // (an entry the heap had no room for leaves the driver unready: its
  // maker deletes it).
  bool Ready() const;

  // Defaults of both scalers, both disabled, coefficient caches invalid.
  virtual int Reset();
  virtual int Standby(bool) { return 0; }
  // Input DMAs (index an eBESProcDMA).
  virtual void SetInputDMASize(u16 width, u16 height, u32 pixelFormat, u32 dma);
  virtual void SetInputDMAAddress(void* address, u16 stride, u32 dma);
  virtual void EnableDMAInput(bool on, u32 dma);
  // (x, y, scaler)
  virtual void SetScalerCropStart(u32, u32, u32);
  virtual void SetSrcSize(u32, u32, u32);
  // (horizontal, vertical 16.16 steps, scaler)
  virtual void SetDDAStep(u32 horizontal, u32 vertical, u32 scaler);
  // (crop width, crop height, output width, output height, extra lines,
  // format, output flag, plane flag, scaler, load coefficients, unused,
  // pixel format, unused). An output of 0 or larger than the crop, or wider
  // than the register, is refused (logged, nothing written).
  virtual void SetOutputPictureSizeFormat(u32, u32, u32, u32, u16, u32, u8, u8, u32, bool, u8, u32, bool);
  // (luma, chroma, luma stride, chroma stride, output 0 or 1)
  virtual void SetDMATransferAddress(void* luma, void* chroma, u32 lumaStride, u32 chromaStride, u8 output);
  virtual void EnableDMAOutput(bool luma, bool chroma, u8 output);
  virtual void EnableGDC(bool on, u8) { gdcFlag = on ? 1 : 0; }
  virtual void SetGDCOpticalCenter(int, int, u8);
  virtual void GDCLUTAccess(short*, u8, bool);
  virtual void WarpLUTAccess() {}
  virtual void EnableScaler(bool, u32);
  virtual void EnableScalerOutput(bool, u32) {}
  virtual void EnableScalerInterleave() {}
  virtual void SetScalerVertNumTap(u32 taps, u32 scaler);
  // (72 values, scaler, write): write copies them into the table's
  // registers, read copies the registers back. 0, -1 for another scaler or
  // no table.
  virtual int ScalerCoeffYHorzAccess(short* table, u32 scaler, bool write);
  virtual int ScalerCoeffYVertAccess(short* table, u32 scaler, bool write);
  virtual int ScalerCoeffCHHorzAccess(short* table, u32 scaler, bool write);
  virtual int ScalerCoeffCHVertAccess(short* table, u32 scaler, bool write);
  virtual void ChromaOffsetGet() {}
  // Twelve words: the 4th the tap value, the 5th a 2-bit mode, the 8th the
  // scaler, the 9th a flag, the 11th the 2-bit warp select, the 12th a bit.
  virtual void SetupWarpConfig(u32, u32, u32, u32, u32, u32, u32, u32, u32, u32, u32, u32);
  // The warp processor's command buffer: per band a 3x3 row-major
  // homography (bands x 9 floats). 0 with the word count, or -1 (logged,
  // nothing written) for non-finite homographies, sizes whose tile counts
  // do not fit, or a buffer too small for the words.
  virtual int SetWarperM3DmaBuffer(float const* homographies, u32 bands, u32 bandHeight, u32 inputWidth,
                                   u32 inputHeight, u32 outputWidth, u32 outputHeight, u32 p1, u32 p2, u32 mode,
                                   void* buffer, u32 bufferBytes, u32* words);
  // The GDC command buffer (141 words): the image size, the corrected
  // rectangle, two arguments and a byte for the program, and 256 distortion
  // values. 0 with the word count, or -1 (logged, nothing written) for an
  // empty image, an image whose tile counts do not fit, or a short buffer.
  virtual int SetGDCM3Buffer(u32 imageWidth, u32 imageHeight, sBTRect const* rect, i32 first, i32 second, u8 value,
                             i16 const* table, void* buffer, u32 bufferBytes, u32* words);
  virtual void WarpTestModeSet(u32 mode) { warpTestMode = mode; }
  // {19, 18, 17, 16}[i]; 0 for another index.
  virtual u32 radScaleVodoToVuno(u32 i) { return i < 4 ? 19 - i : 0; }
  // (scaler, source): the configuration's input-source word of the scaler.
  virtual void ConfigInputSource(u8 scaler, u8 source);
  // The register offset of a scaler's input-source word.
  static u32 InputSourceRegister(u32 scaler);

  u8 CachedCoeffSet(u32 scaler, u32 which) const { return scaler < 3 && which < 3 ? cache[scaler][which] : 0; }
  CISPLogicalDMAVuno* Dma(u32 i) const { return i < kBESDmaCount ? dma[i] : nullptr; }
  u32 WarpTestMode() const { return warpTestMode; }
  u32 GDCFlag() const { return gdcFlag; }
  u32 Section() const { return section; }

 private:
  bool Known(u32 scaler, char const* operation);
  int CoeffAccess(u32 table, short* values, u32 scaler, bool write, char const* operation);
  void CoeffWrite(u32 offset, i16 const* values);
  void LoadCoefficients(u32 scaler, u32 format, u32 stepX, u32 stepY);

  CIspHWRegConfigVuno* cfg;
  CISPShadowWords regs;
  u32 section;
  u8 cache[3][3];  // per scaler: luma horizontal, luma vertical, chroma vertical
  CISPLogicalDMAVuno* dma[kBESDmaCount];
  CISPLogicalDMAManagerVuno* dmaManager;
  u32 warpTestMode;
  u32 warpTestCounter;
  u32 gdcFlag;
  bool counted;
};

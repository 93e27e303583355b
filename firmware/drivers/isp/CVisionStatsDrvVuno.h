// The vision processing block: an image from memory through pre-processing,
// a global lookup table, decimation and two resizers, the results written
// back, with a phase-detection sub-block; and the resizer driver. Both write
// their registers directly, through the bank selected.
#pragma once

#include "bases/CDeviceDriver.h"

class CDMADrvVunoSrc;
class CDMADrvVunoDst;
class CDMADrv;
class CPDPDrvVuno;
struct sPDPParams;
namespace PDAF {
namespace ISP {
struct PDP;
}
}  // namespace PDAF

struct sVisionDrvIOConfig {
  u16 width;
  u16 height;
  u32 inputMode;  // 2 bits
  i32 pixelFormat;
  u32 packType;
};

// The common input selection (of other generations): not used here.
enum eVisionCommonInputSelect : u32 { kVisionInputNone = 0 };

class CVisionResDrvVuno : public CDeviceDriver {
 public:
  CVisionResDrvVuno(char const* name, CObject* parent, void* bank0, void* bank1)
      : CDeviceDriver(name, parent, bank0, bank1) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }

  virtual void Enable(bool on);
  virtual void SetResMode(bool horizontal, bool vertical);
  virtual void SetSrcSize(u32 width, u32 height);
  virtual void SetupRes(float xOffset, float yOffset, float sourceWidth, float sourceHeight, u32 outputWidth,
                        u32 outputHeight);
  virtual void SetupRes(u32 xOffset, u32 yOffset, u32 xStep, u32 yStep, u32 xInverse, u32 yInverse,
                        u32 outputWidth, u32 outputHeight);

 private:
  u32 Word(u32 word) const;
  void WordSet(u32 word, u32 value);
};

class CVisionStatsDrv : public CDeviceDriver {
 public:
  CVisionStatsDrv(char const* name, CObject* parent, void* bank0, void* bank1)
      : CDeviceDriver(name, parent, bank0, bank1) {}
};

class CVisionStatsDrvVuno : public CVisionStatsDrv {
 public:
  // Where the sub-drivers sit in the block (bytes).
  enum : u32 {
    kInputDMA = 40,
    kOutputDMA = 5368,
    kPipe0ResOutDMA = 80,
    kKeyResOutDMA = 5392,
    kPipe0Res = 840,
    kKeyRes = 5328,
    kPDP = 128,
  };
  static constexpr u64 kInputSelect0 = 0x212000194ull, kInputSelect1 = 0x212000198ull;

  CVisionStatsDrvVuno(char const* name, CObject* parent, void* bank0, void* bank1);
  ~CVisionStatsDrvVuno() override;

  int Reset() override;
  int Standby(bool) override { return 0; }
  void RegisterBankSelect(eRegisterBankSelection bank) override;

  // 0 the input DMA, 1 the output DMA; null for any other index.
  virtual CDMADrv* DMAGet(u32 index);
  virtual int InputConfig(sVisionDrvIOConfig const* config, u32 inputSelect, u32 outputSelect);
  virtual int InputConfig(sVisionDrvIOConfig const*, eVisionCommonInputSelect, u32) { return 0; }
  virtual void PreProcessingConfig(u32 pixelType, u32 downSize);
  virtual void PreProcessingSubsampleFactorSet(u32 h, u32 v, bool flag);
  virtual void PreProcessingOffsetSet(u32 x, u32 y);
  virtual void PreProcessingLumaCoeffSet(u32 r, u32 g, u32 b);
  virtual void DecimationConfig(u32 factor, bool bypass);
  virtual void GlobalLutConfig(bool on);
  virtual void GlobalLutMemAccess(u8* buffer, u32 start, u32 count, bool write);
  virtual void PDPEnable(bool on);
  virtual void PDPSetParams(sPDPParams const* params, i32 xShift, i32 yShift);
  virtual void PDPSetParams(PDAF::ISP::PDP const* record, i32 xShift, i32 yShift);
  virtual void PDPSetBlackLevel(u32 level);
  virtual void VNFEnable(bool on);
  virtual void MMSEnable(bool on);
  // Key points run as a memory-to-memory operation in this generation.
  virtual void KeyDetectionEnable(bool) {}
  virtual void KeyDetectionConfig(u32, u32) {}
  virtual void KeyDetectRegionSet(u32, u32, u32, u32) {}
  virtual void KeyDetectRegionGet(u32*, u32*, u32*, u32*) {}
  virtual void KeyDetectThresholdSet(u32) {}
  virtual u32 KeyDetectThresholdGet() { return 0; }
  virtual u32 NumKeyFoundGet() { return 0; }
  virtual u32 NumResponsesClippedGet() { return 0; }
  virtual void KeyOutShiftSet(u32) {}
  virtual void KeyOutMaxSet(u32) {}
  virtual void KeyLineMaxSet(u32) {}
  virtual u32 KeyDMACountGet() { return 0; }
  virtual void KeyOutDMAEnable(bool) {}
  virtual void KeyOutDMAConfig(u64, u32) {}

  // The DMA pixel format for a front-end format; all ones for none.
  static u32 DMAFormat(i32 format);

  CVisionResDrvVuno* Pipe0Resizer() const { return pipe0Res; }
  // The pipe-0 resizer's output DMA: where the resized picture is written.
  CDMADrv* Pipe0ResizerOutput() const;
  CVisionResDrvVuno* KeyResizer() const { return keyRes; }
  CPDPDrvVuno* PDP() const { return pdp; }

 private:
  u32 Word(u32 word) const;
  void WordSet(u32 word, u32 value);
  void Field(u32 word, u32 mask, u32 value) { WordSet(word, (Word(word) & ~mask) | (value & mask)); }
  CDMADrvVunoSrc* inputDMA;
  CDMADrvVunoDst* outputDMA;
  CDMADrvVunoDst* pipe0ResOut;
  CDMADrvVunoDst* keyResOut;
  CVisionResDrvVuno* pipe0Res;
  CVisionResDrvVuno* keyRes;
  CPDPDrvVuno* pdp;
};

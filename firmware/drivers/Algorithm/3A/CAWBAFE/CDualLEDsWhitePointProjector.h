// The white point of a flash frame: the flash's white point from the LED mix
// (tuned polynomials or the module's LED calibration), the ambient white
// point projected onto a tolerance ellipse around it, and the flash's share
// of the light from the brightness ratios before and during the flash.
#pragma once

#include "lumo/lumoTypes.h"

struct sDualLEDsWhitePointProjectionConfig {
  float v[109];  // A, B, flash CCM polynomials, mix polynomials, curves R1, D, R2, T
  u8 dualLED;
  u8 blendCCM;
};

struct sPerModuleLEDCalibData {
  u8 reserved0;
  u8 valid;
  u8 reserved1[2];
  float led1RG, led1BG, led2RG, led2BG;
};
static_assert(sizeof(sPerModuleLEDCalibData) == 20);

enum eFlashLEDType : u32 {
  kFlashLEDClassic0 = 0,
  kFlashLEDClassic = 1,
  kFlashLEDDeepRed = 2,
  kFlashLEDDualFlash = 3,
  kFlashLEDDisplay = 6,
  kFlashLEDXora = 7,
  kFlashLEDOwn0 = 9,
  kFlashLEDOwn1 = 10,
  kFlashLEDOwn2 = 11,
};

// The host form of a configuration: 16.16 words, then four curve records
// in 2.14, then the two flags.
struct sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry {
  i32 words[84];
  struct {
    u16 count;
    i16 x[6];
    i16 y[6];
  } curves[4];
  u8 dualLED;
  u8 blendCCM;
} __attribute__((packed));
static_assert(sizeof(sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry) == 442);

extern sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigClassic;
extern sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigDeepRed;
extern sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigDisplay;
extern sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigXora;
extern sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigJorbeDualFlash;

class CDualLEDsWhitePointProjector {
 public:
  CDualLEDsWhitePointProjector();
  virtual ~CDualLEDsWhitePointProjector();

  void ParamInit(float a, float b, eFlashLEDType type, sPerModuleLEDCalibData const* cal,
                 sDualLEDsWhitePointProjectionConfig const* own);
  // Returns false, with every output as it was, when the white points give
  // no finite gains (a chromaticity with y = 0 or a channel of 0).
  bool WhitePointProject(u32 a1, u32 a2, u32 a3, u32 l1, u32 l2, u32 l3, float* gainR, float* gainB,
                         float* flashGainR, float* flashGainB, float* ccm, float* weight) const;

  static float Curve(float const* nodes, float v);
  static float Poly(float const* c, float u);

  sDualLEDsWhitePointProjectionConfig const* config;
  float xf = 0, yf = 0, w = 0, h = 0, cosT = 1, sinT = 0, share = 0, drive = 0;

  void* operator new(size_t size) noexcept;
  void operator delete(void* p) noexcept;
};

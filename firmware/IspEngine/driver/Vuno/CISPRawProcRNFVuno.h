// The radial noise filter of the raw-processing block: per frame the four
// 3 x 3 kernels (one per position of the 2 x 2 colour cell), the four
// inverse-noise-deviation tables and the register parameters are computed
// from the sensor noise model, the frame's gains and the white-balance
// gains, kept, and written into the shadow configuration on Apply. The
// stored radial gain curve feeds the filter's, the demosaic's and the
// CCF's radial gain tables.
#pragma once

#include <stddef.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "lumo/lumoTypes.h"

class CIspHWRegConfigVuno;

// The register parameters of one RNF computation, as other blocks read them.
struct sRNFSTSParam {
  u8 threshold[8];  // tG, tR, tB, tG, tG, tR, tB, tG
  u16 fixedA[3];    // 25, 51, 104
  u16 fixedB[14];
  u8 level;
  u8 level2;
  u16 curveA[14];
  u16 curveB[14];
  u16 curveC[14];
  u8 fieldA[14];  // the 3-bit fields beside curves A, B and C
  u8 fieldB[14];
  u8 fieldC[14];
  u8 mixA[14];  // (a x 819) >> 14
  u8 mixB[14];  // (b x 4301 + a x 4096) >> 14
  u8 mixC[14];  // 64
  u16 scalarsA[7];
  u8 mode;
  u8 reserved;
  u16 scalarsB[4];
};
static_assert(sizeof(sRNFSTSParam) == 236);
static_assert(offsetof(sRNFSTSParam, level) == 42 && offsetof(sRNFSTSParam, curveA) == 44);
static_assert(offsetof(sRNFSTSParam, fieldA) == 128 && offsetof(sRNFSTSParam, mixA) == 170);
static_assert(offsetof(sRNFSTSParam, scalarsA) == 212 && offsetof(sRNFSTSParam, mode) == 226);
static_assert(offsetof(sRNFSTSParam, scalarsB) == 228);

// The inverse-deviation table format: 65536 / v as a mantissa fraction in
// bits 15:0 and a signed 6-bit exponent in bits 21:16; v = 0 gives the
// largest entry.
u32 RawProcInverseDeviation(u64 v);

class CISPRawProcRNFVuno {
 public:
  enum : u32 {
    kKernels = 4,
    kTaps = 9,
    kLevels = 19,
    kRadialGains = 257,
    kRadialUnity = 4096,
    kTableRadialGains = 50,
    kTableInverseNoise = 51,
    kTableDemosaicRadial = 61,
    kTableCCFRadial = 63,
    kKernelBase = 0xA06C,
    kPassThroughEntry = 0x01F0FFFF,
    kZeroDeviationEntry = 0x001F3FFF,
  };
  static u16 const levels[kLevels];

  explicit CISPRawProcRNFVuno(CIspHWRegConfigVuno* config);
  void SetRegConfig(CIspHWRegConfigVuno* config) { regs.cfg = config; }

  // (sensor id, noise flag A, strength, gain index, gains A, B and C, noise
  // parameter D, -, white-balance gains first/green/third, -, noise
  // parameter E, noise flags C and B, noise parameter A, -, second gain
  // curve, mode, -, -).
  void Process(u32 sensorId, bool nmFlagA, u8 strength, u16 gainIndex, u16 gainA, u16 gainB, u32 gainC, u16 nmParamD,
               u16 const* wbGains, u32 nmParamE, bool nmFlagC, bool nmFlagB, u16 nmParamA, bool altCurve, u32 mode);
  void Apply();
  void GetSTSParam(sRNFSTSParam* out) const;

  // Register level: kernel k (17 bits a tap) and its inverse-noise table;
  // kernels of index 4 or more are ignored, tables of index 4 or more reach
  // every instance.
  void CoefficientsSet(u8 k, i32 const* c);
  void CoefficientsGet(u8 k, i32* c) const;
  int InverseNoiseDevSet(u8 k, u32 const* t);
  int InverseNoiseDevGet(u8 k, u32* t);
  int RadialGainsSet(u16 const* g);
  int RadialGainsGet(u16* g);
  // The stored curve (nothing reaches the hardware).
  void RadialGainsInit(u16 const* g);
  void RadialGainsReset();

  i32 const* Kernel(u32 k) const { return kernels[k < kKernels ? k : 0]; }
  u32 const* InverseNoise(u32 k) const { return inverseNoise[k < kKernels ? k : 0]; }
  u16 const* RadialGains() const { return radialGains; }

 private:
  CISPShadowWords regs;
  i32 kernels[kKernels][kTaps];
  u32 inverseNoise[kKernels][kLevels];
  u16 radialGains[kRadialGains];
  sRNFSTSParam sts;
};

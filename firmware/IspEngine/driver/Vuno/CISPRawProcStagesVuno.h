// Records and calculations of the raw-processing stages behind the raw
// scalers (the radial noise filter's per-frame computation, demosaic,
// colour conversion, FSCL, MBNR, CCF), shared by the raw-processing driver's
// operations and their tests.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

class CIspHWRegConfigVuno;

// The register parameters of one RNF computation, field by field (the
// driver keeps them as the 236-byte sRNFSTSParam).
struct sRNFSTSFields {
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
static_assert(sizeof(sRNFSTSFields) == 236);
static_assert(offsetof(sRNFSTSFields, level) == 42 && offsetof(sRNFSTSFields, curveA) == 44);
static_assert(offsetof(sRNFSTSFields, fieldA) == 128 && offsetof(sRNFSTSFields, mixA) == 170);
static_assert(offsetof(sRNFSTSFields, scalarsA) == 212 && offsetof(sRNFSTSFields, mode) == 226);
static_assert(offsetof(sRNFSTSFields, scalarsB) == 228);

// The demosaic's GNU mode-2 settings (read by DemosaicGNUMode2Config).
struct sRGBProcGNUMode2Settings {
  u32 control;  // 18 bits
  u8 reserved[30];
  u16 curve[17];  // 11 bits: the demosaic curve
  u16 noise[17];
  u16 third[17];
  u32 flags;  // bit 19: the noise group is used
};
static_assert(sizeof(sRGBProcGNUMode2Settings) == 140);
static_assert(offsetof(sRGBProcGNUMode2Settings, curve) == 34 && offsetof(sRGBProcGNUMode2Settings, noise) == 68);
static_assert(offsetof(sRGBProcGNUMode2Settings, third) == 102 && offsetof(sRGBProcGNUMode2Settings, flags) == 136);

// The demosaic registers read back (DemosaicGetSettings).
struct sRGBProcDemosaicRegSettings {
  u32 reserved0;
  u32 control;
  u8 reserved1[30];
  u16 values[51];  // the 17 curve entries, then the 34 noise words' low halves
};
static_assert(sizeof(sRGBProcDemosaicRegSettings) == 140);
static_assert(offsetof(sRGBProcDemosaicRegSettings, values) == 38);

enum eFSCLMode : u32 { kFSCLPassThrough = 0, kFSCLScaling = 1, kFSCLSBS = 2 };

namespace RawProcStages {

enum : u32 {
  kKernels = 4,
  kTaps = 9,
  kRNFLevels = 19,
  kRadialGains = 257,
  kDemosaicLevels = 17,
  kCCFLevels = 33,
  kMBNRLevels = 19,
  kScalerTaps = 9,
  kScalerPhases = 16,
  kScalerSetSize = kScalerTaps * kScalerPhases,
  kGainClasses = 4,
  kRatioSets = 13,
  kHFLut = 129,
  kOriLut = 32,
  kDotLut = 33,
  kMBNRInvStd = 65,
  kCCFCurve = 65,
  kPassThroughEntry = 0x01F0FFFF,
  kZeroDeviationEntry = 0x001F3FFF,
  // Tables.
  kTableRNFRadial = 50,
  kTableRNFInverseNoise = 51,
  kTableDemosaicRadial = 61,
  kTableCCFInvStd = 62,
  kTableCCFRadial = 63,
  kTableCCFCurveA = 64,
  kTableCCFCurveB = 65,
  kTableFsclTargetMix = 67,
  kTableFsclHF = 68,
  kTableFsclLum = 69,
  kTableFsclOri = 70,
  kTableMBNRInvStd = 71,
  kTableMBNRRadial = 72,
  // Control words.
  kRNFKernels = 0xA06C,
  kDemosaicControl = 0xB0C8,
  kCCFControl = 0xB1E8,
  kFsclControl = 0xB328,
  kMBNRControl = 0xBDC0,
  kSBSControl = 0xBFC0,
};

// Signal levels of the noise tables (10-bit scale), and MBNR's at 16 bits.
extern u16 const rnfLevels[kRNFLevels];
extern u16 const demosaicLevels[kDemosaicLevels];
extern u16 const ccfLevels[kCCFLevels];
extern u32 const mbnrLevels16[kMBNRLevels];

// The inverse-deviation table format: 65536 / v as a mantissa fraction in
// bits 15:0 and a signed 6-bit exponent in bits 21:16; v = 0 gives the
// largest entry.
u32 InverseDeviation(u64 v);

// Level 0 of a noise table raised by 1.15 (first by 1.125 for sensor 852 in
// mode 2), rounded, saturating at 32 bits.
u32 RaiseLevelZero(u32 std0, u32 sensorId, u32 mode);

// A table access on a configuration (component 0: all instances); -1
// without a configuration or a buffer.
int TableAccess(CIspHWRegConfigVuno* cfg, u32 table, u32* data, u32 count, u32 component, bool write);
int TableAccess(CIspHWRegConfigVuno* cfg, u32 table, u16* data, u32 count, u32 component, bool write);
// A table write that leaves a table already holding these values alone: a
// write takes a private buffer from the table's small pool whenever the
// table is shared with configurations still in flight, so rewriting
// unchanged tables every frame would hold buffers for nothing and can stall
// the channel until a frame returns. 0 when written or unchanged.
int TableUpdate(CIspHWRegConfigVuno* cfg, u32 table, u32 const* data, u32 count, u32 component);
int TableUpdate(CIspHWRegConfigVuno* cfg, u32 table, u16 const* data, u32 count, u32 component);
int TableUpdate(CIspHWRegConfigVuno* cfg, u32 table, u8 const* data, u32 count, u32 component);

// The FSCL coefficient set of a gain class and ratio set: nine taps by
// sixteen phases, tap-major, Q13; phase p samples at (p - 7.5) / 16 of a
// pixel from tap 4. Set 1 (ratio 1.0) passes phase 8 through unchanged.
void ScalerCoeffSet(u32 gainClass, u32 ratioSet, i16* out);
// The ratio set of a 16.16 scaling ratio (luma), of the chroma's doubled
// horizontal ratio, and the gain class of a gain (256 = 1.0).
u32 RatioSet(u32 r);
u32 ChromaRatioSet(u32 r2);
u32 GainClass(u32 gain);

// The CCF noise curve's shaping (33 entries): from the first entry K - 1
// above the limit line 0xAB850000 x (32 - j) / 32 on, entry j is scaled by
// (32 - j) / (34 - K) and capped at (32 - j) x 2^26; the last is then scaled
// by 33 / 32768.
void CCFShapeCurve(u64* t);

}  // namespace RawProcStages

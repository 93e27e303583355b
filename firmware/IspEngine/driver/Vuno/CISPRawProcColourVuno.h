// The stages of the raw-processing block behind the radial noise filter:
// demosaic with its gain-adaptive noise settings, colour conversion and
// gamma, the FSCL scaler (dot fixing, chroma suppression, high-frequency
// paths, coefficient sets by ratio and gain), the MBNR noise reducer and the
// CCF filter. Every write goes into the shadow configuration; without one
// nothing is written and a table access answers -1.
#pragma once

#include <stddef.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "lumo/lumoTypes.h"

class CIspHWRegConfigVuno;
struct sMetaData;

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

class CISPRawProcColourVuno {
 public:
  enum : u32 {
    kDemosaicLevels = 17,
    kCCFLevels = 33,
    kMBNRLevels = 19,
    kRadialGains = 257,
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
    // Tables.
    kTableRNFRadial = 50,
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
    kDemosaicControl = 0xB0C8,
    kCCFControl = 0xB1E8,
    kFsclControl = 0xB328,
    kMBNRControl = 0xBDC0,
    kSBSControl = 0xBFC0,
  };
  static u16 const demosaicLevels[kDemosaicLevels];
  static u16 const ccfLevels[kCCFLevels];
  static u16 const mbnrLevels[kMBNRLevels];
  static u32 const mbnrLevels16[kMBNRLevels];

  explicit CISPRawProcColourVuno(CIspHWRegConfigVuno* config);
  void SetRegConfig(CIspHWRegConfigVuno* config) { regs.cfg = config; }

  // ---- demosaic ----
  void DemosaicBypass(bool on) { regs.Field(kDemosaicControl, 0, 1, on); }
  void DemosaicSetInputSel(u8 s) { regs.Field(kDemosaicControl, 16, 1, s & 1u); }
  void DemosaicInit();
  void DemosaicGNUMode2Config(sRGBProcGNUMode2Settings const* s);
  void DemosaicGetSettings(sRGBProcDemosaicRegSettings* out) const;
  int DemosaicRadialGainsSet(u16 const* g) { return Table16(kTableDemosaicRadial, g, kRadialGains, 0); }
  void DemosaicOptCenterSet(u16 x, u16 y) { OptCenter(0xB1A8, x, y); }
  void DemosaicRadiusScaleSet(u16 s) { regs.Field(0xB0CC, 8, 3, s & 7u); }
  // (sensor id, noise flag A, gain, gains A and B, noise parameter D,
  // divisor, multiplier, noise parameter E, noise flags C and B, noise
  // parameter A); gain 256 = 1.0.
  void DemosaicGainAdaptiveSet(u32 sensorId, bool nmFlagA, u32 gain, u32 gainA, u32 gainB, u16 nmParamD, u32 divisor,
                               u32 multiplier, u32 nmParamE, bool nmFlagC, bool nmFlagB, u16 nmParamA);
  void DemosaicNoiseStdGet(u32* a, u16* b, u8* c) const;

  // ---- colour conversion and gamma ----
  void CSCBypass(bool on) { regs.Field(0xB2A8, 0, 1, on); }
  void GammaBypass(bool on) { regs.Field(0xB298, 0, 1, on); }
  void CSCCoefficientsSet(i16 const* c) { Words16(0xB2C0, c, 9); }

  // ---- FSCL ----
  void FSCLBypass(bool on) { regs.Field(kFsclControl, 0, 1, on); }
  void FSCLModeSet(eFSCLMode m) { regs.Field(kFsclControl, 1, 2, u32(m) & 3u); }
  void FSCLDotFixEnable(bool on) { regs.Field(kFsclControl, 4, 1, on); }
  void FSCLChromaSuppressEnable(bool on) { regs.Field(kFsclControl, 3, 1, on); }
  void ScalerCoeffYHorzAccess(i16* c, bool write) { ScalerAccess(0xB33C, c, write); }
  void ScalerCoeffCHHorzAccess(i16* c, bool write) { ScalerAccess(0xB57C, c, write); }
  void ScalerCoeffYVertAccess(i16* c, bool write) { ScalerAccess(0xB7BC, c, write); }
  void ScalerCoeffCHVertAccess(i16* c, bool write) { ScalerAccess(0xB9FC, c, write); }
  void SetFsclHDecCoeff(i16 const* c) { Words16(0xBC50, c, 6); }
  void FsclDotDetectLUTAccess(u16* t, bool write);
  void FsclCSCoeffAccess(u8 (*c)[4], bool write);
  void SetFsclCCGray(u16 a, u16 b) { regs.Wr(0xBD2C, b | u32(a) << 16); }
  void FsclHFCoeffAccess(i8 (*c)[3], bool write);
  int FsclTargetMixMemAccess(u8* t, u16 s, bool write);
  int FsclHFMemAccess(u16* t, u16 s, bool write);
  int FsclLumMemAccess(u16* t, u16 s, bool write);
  int FsclOriMemAccess(u16* t, bool write);
  // (phases, input size, output size, gain 256 = 1.0, force scaling mode).
  void SetPictureSize(u32 phaseX, u32 phaseY, u16 inW, u16 inH, u16 outW, u16 outH, u16 gain, bool force);
  void FsclBlockInit();
  // (sensor id, first tuning selector, gains A and B, second selector).
  void FsclProcess(u32 sensorId, u32 tuneSel, u16 gainA, u16 gainB, u16 tuneSel2);
  void FsclApply();

  // The scaler's coefficient set of a gain class and ratio set: nine taps by
  // sixteen phases, tap-major, Q13; phase p samples at (p - 7.5) / 16 of a
  // pixel from tap 4. Set 1 (ratio 1.0) passes phase 8 through unchanged.
  static void ScalerCoeffSetGet(u32 gainClass, u32 ratioSet, i16* out);
  // The ratio set of a 16.16 scaling ratio (luma), and of the chroma's
  // doubled horizontal ratio; the gain class of a gain.
  static u32 RatioSet(u32 r);
  static u32 ChromaRatioSet(u32 r2);
  static u32 GainClass(u32 gain);

  // ---- MBNR ----
  void MBNRBypass(bool on);
  void MBNRSetup(u16 n, bool a, bool b);
  void MBNRCSC1CoeffSet(i16 const* c) { Words16(0xBDD0, c, 9); }
  void MBNRCSC2CoeffSet(i16 const* c) { Words16(0xBE0C, c, 9); }
  void MBNRNFCoeffSet(i8 const* a, i8 const* b);
  void MBNRInvStdScaleSetup(u8 mode);
  void MBNRConfig(sMetaData const* md, u8 strength, u8 mode);

  // ---- CCF ----
  void CCFBypass(bool on) { regs.Field(kCCFControl, 0, 1, on); }
  void CCFRadiusScaleSet(u16 s) { regs.Field(kCCFControl, 4, 3, s & 7u); }
  void CCFOptCenterSet(u16 x, u16 y) { OptCenter(0xB26C, x, y); }
  int CCFRadialGainsSet(u16 const* g) { return Table16(kTableCCFRadial, g, kRadialGains, 0); }
  void CCFBinningModeSet(u8 h, u8 v) { regs.Wr(0xB260, u32(v ? 0x7F : 0x3F) << 16 | (h ? 0x7Fu : 0x3Fu)); }
  int CCFInvStdMemAccess(u8 k, u32* t, bool write);
  void CCFCoeffGet(i16* out) const;
  int CCFBlockInit();
  // (sensor id, noise flag A, strength, gains A, B and C, noise parameter D,
  // noise parameter E, noise flags C and B, noise parameter A, matrix,
  // identity, matrix scale 4096 = 1.0).
  void CCFProcess(u32 sensorId, bool nmFlagA, u8 strength, u16 gainA, u16 gainB, u16 gainC, u16 nmParamD, u32 nmParamE,
                  bool nmFlagC, bool nmFlagB, u16 nmParamA, i16 const* coeff, bool identity, u16 scale);

  // The CCF noise curve's shaping (33 entries): from the first entry K - 1
  // above the limit line 0xAB850000 x (32 - j) / 32 on, entry j is scaled by
  // (32 - j) / (34 - K) and capped at (32 - j) x 2^26; the last is then
  // scaled by 33 / 32768.
  static void CCFShapeCurve(u64* t);

  // The FSCL values FsclProcess keeps for FsclApply.
  u16 const* DotLut() const { return dotLut; }
  u8 const* ChromaSuppress() const { return &chromaSuppress[0][0]; }
  u16 const* HFLut() const { return hfLut; }

 private:
  void OptCenter(u32 offset, u16 x, u16 y);
  void Words16(u32 offset, i16 const* c, u32 n);
  void ScalerAccess(u32 offset, i16* c, bool write);
  int Table16(u32 table, u16 const* t, u32 n, u32 component);
  int FsclLut16(u32 table, u32 fieldOffset, u16* t, u32 n, u16 s, bool write);

  CISPShadowWords regs;
  u16 dotLut[kDotLut];
  u8 chromaSuppress[4][4];
  u16 hfLut[kHFLut];
};

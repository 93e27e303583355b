// The raw-processing block driver of a channel: the two raw scalers
// ("RSCL0" at 0x2000, "RSCL1" at 0x6000) with their stages, and the raw
// stages of the main path (white-balance gain, lens-shading geometry, HR,
// the radial noise filter's controls, RVF, HRD, SBS). Every write goes into
// the channel's shadow register configuration; nothing is checked against
// the hardware, and a result is -1 only for a missing record, table or
// configuration. Demosaic, colour conversion, FSCL, MBNR and CCF are stages of the
// same block whose programming lives apart (their group below).
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPGOCDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPLSCDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcStagesVuno.h"
#include "IspEngine/driver/Vuno/CISPRawScaleDrvVuno.h"
#include "pdaf/PDAFISPPDP.h"

class CIspHWRegConfigVuno;
struct sRawProcDPCVicoSettings;
struct sRawProcDPCVicoConfig;

// The split of a raw frame between the two raw scalers.
struct sDualRsclCropConfigInfo {
  u32 inputWidth, inputHeight;
  sBTRect crop[2];
};
// Where each raw scaler's half lands in the merged output: RSCL0's output
// width and height, RSCL1's, then RSCL0's start and end, RSCL1's.
struct sDualRsclMergeConfigInfo {
  u32 word[8];
};
// The head of the HR result the highlight-recovery filter posts: its table,
// then the block's parameter record (`params`, read by HRParamSet: byte 0
// enable, u16 at 2..8 and 16, u32 at 20..32, u16 at 36 and 38).
struct sRawProcHRParams {
  u64 tableAddress;
  u16 tableCount;
  u16 elementBytes;
  u32 params[16];
};
// The frame's noise-model inputs of the HRD noise table (the same inputs the
// radial noise filter takes) and its gain correction.
struct sHRDNoiseInputs {
  u32 sensorId;
  bool nmFlagA, nmFlagB, nmFlagC;
  u16 nmParamA, gainA, gainB, nmParamD, nmParamE;
  bool correction;
  u16 correctionFactor[2];
};
// The radial noise filter's statistics-side parameters.
struct sRNFSTSParam {
  u8 bytes[236];
};

class CISPRawProcDrv : public CISPDriver {
 public:
  CISPRawProcDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
};

class CISPRawProcDrvVuno : public CISPRawProcDrv {
 public:
  enum : u32 { kRadialNodes = 257 };
  CISPRawProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config = nullptr);
  ~CISPRawProcDrvVuno() override;
  // Whether construction got its stage drivers.
  bool Ready() const {
    return InTree() && rscl[0] != nullptr && rscl[0]->Ready() && rscl[1] != nullptr && rscl[1]->Ready() &&
           StageReady(wbg) && StageReady(lsc);
  }

  virtual int Reset();
  virtual void DMAInfo() {}
  virtual void HostMetaDataDMAConfigInfoSet() {}
  virtual CISPGOCDrv* WBGGet() { return wbg; }
  virtual CISPLSCDrv* LSCGet() { return lsc; }
  virtual CISPGOCDrv* BLCGet(u32 i) { return Rscl(i)->BLCGet(); }
  virtual CISPRawScaleDrvVuno* RawScaleGet(u32 i) { return Rscl(i); }
  virtual int BlockInit();
  virtual int Standby() { return 0; }
  virtual void SetFirstPixel(u32 type);
  virtual void IOConfig(sRawProcIOConfig const* in, sRawProcIOConfig const* out);

  virtual void PDCBypass(bool on, u32 i) { Rscl(i)->PDCBypass(on); }
  virtual u32 IsPDCBypass() { return rscl[0]->IsPDCBypass(); }
  virtual void DPCDisable() { rscl[0]->DPCDisable(); }
  virtual void DPCRegionSet(u16, u16, u16, u16) {}
  virtual void DPCRegionGet(sBTRect*) {}
  virtual void DPCInputStaticTableConfig(u32 a) { rscl[0]->DPCInputStaticTableConfig(a); }
  virtual void DPCOutputConfig(u32 a) { rscl[0]->DPCOutputConfig(a); }
  virtual void DynamicDPCOutputConfig(bool on, u32 a) { rscl[0]->DynamicDPCOutputConfig(on, a); }
  virtual void DPCDefectivePixelCountGet(u32* a, u32* b, u32* c, u32* d) {
    rscl[0]->DPCDefectivePixelCountGet(a, b, c, d);
  }
  virtual void DPCConfigSettings(sRawProcDPCVicoSettings const* s) { rscl[0]->DPCConfigSettings(s); }
  virtual void DPCConfig(sRawProcDPCVicoConfig const* c) { rscl[0]->DPCConfig(c); }

  virtual void HRBypass(bool on);
  virtual bool IsHRBypass() const;
  virtual void HRLutAccess() {}
  virtual void HRConfigSet(void const* unused);

  virtual void SLINBypass(bool on);
  virtual void FPNRBypass(bool on);
  virtual void SlinEnable(bool on) { rscl[0]->SlinEnable(on); }
  virtual int SLinMemAccess(u32 ch, u32* data, u32 unused, u32 count, bool write) {
    return rscl[0]->SLinMemAccess(ch, data, unused, count, write);
  }
  virtual void SLinOffsetInSet(u32 ch, u32 v) { rscl[0]->SLinOffsetInSet(ch, v); }
  virtual void ZeroBiasSet(u16 z) { rscl[0]->ZeroBiasSet(z); }
  virtual void CheckProcessingStart() {}

  // Radial noise filter: the register controls.
  virtual void RNFBypass(bool on);
  virtual bool IsRNFBypass() const;
  virtual void RNFConfig(bool a, bool b, bool c, bool d);
  virtual void RNFBypassThresholdSet(u16 a, u16 b, u16 c, u16 d);
  virtual void RNFBinningModeSet(u8 h, u8 v);
  virtual void MBNRBinningModeSet(u8 h, u8 v);
  virtual void RNFRegionSet(u16, u16, u16, u16) {}
  virtual void RNFRegionGet(sBTRect*) {}
  virtual void RNFOptCenterSet(u16 x, u16 y);
  virtual void MBNROptCenterSet(u16 x, u16 y);
  virtual void RNFRadiusScaleSet(u32 s);
  virtual int RNFRadialGainsSet(u16 const g[kRadialNodes]);
  // The host's profile kept for the filter's own computation (no write).
  virtual void RNFRadialGainsInit(u16 const g[kRadialNodes]);
  virtual int RNFRadialGainsGet(u16 g[kRadialNodes]);
  virtual void RNFCoefficientsGet(u8 k, i32 c[9]);
  virtual void RNFCoefficientsSet(u8 k, i32 const c[9]);
  virtual int RNFInverseNoiseDevGet(u8 k, u32 t[19]);
  virtual int RNFInverseNoiseDevSet(u8 k, u32 const t[19]);
  virtual void GetSTSParam(sRNFSTSParam* out);

  virtual void RVFBypass(bool on);
  virtual void HRDBypass(bool on);
  // (frame metadata, strength): the HRD noise table. The metadata does not
  // carry the noise-model inputs yet: nothing is written.
  virtual void HRDProcess(void const* meta, u8 strength);
  // The HRD noise table (table 52) of a frame's noise-model inputs.
  int HRDNoiseLutSet(sHRDNoiseInputs const& in, u8 strength);
  // (sRVFConfig): byte 0 enable, two groups of four u16 from byte 2.
  virtual void RVFConfig(void const* config);
  // (sHRDConfig, purple-fringe offsets (4 x 25 s8, null for none), first
  // pixel, fixed pattern, two flags not read).
  virtual void HRDConfig(void const* config, void const* fringe, u32 firstPixel, bool fixedPattern, bool, bool);

  virtual int PDCSetFP(void const* pdc) { return rscl[0]->PDCSetFP(pdc); }
  virtual int PDCSetConfigFP(void const* pdc) { return rscl[0]->PDCSetConfigFP(pdc); }
  virtual bool IsFPCEnabled(u32 i) const { return Rscl(i)->IsFPCEnabled(); }
  virtual bool IsDPCEnabled() const { return rscl[0]->IsDPCEnabled(); }

  virtual void HFFBypass(bool) {}
  virtual void HFFConfig() {}

  virtual void SBSBypass(bool on);
  virtual void SBSSetup(bool a, bool b, bool c);
  virtual void SBSConfig() {}

  // Not in this generation of the block.
  virtual void LTMCompCoeffAvgYSet(i16, i16, i16) {}
  virtual void LTMCompCoeffMaxYSet(u16, u16, u16) {}
  virtual void PostLTMLutMemAccess() {}
  virtual void LTMCompWMixLutMemAccess() {}
  virtual void PostLTMCSC1CoefficientsSet(i16 const[9]) {}

  virtual void PDPBypass(bool on, u32 i) { Rscl(i)->PDPBypass(on); }
  virtual u32 IsPDPBypass(u32 i) { return Rscl(i)->IsPDPBypass(); }
  virtual bool IsPDPBypass(u32 i) const { return Rscl(i)->IsPDPBypass() != 0; }
  virtual int PDPSet(PDAF::Sensor const& s, PDAF::ISP::PDP::Input const& in) { return rscl[0]->PDPSet(s, in); }
  virtual void PDPSetParams(PDAF::ISP::PDP const* p, i32 dx, i32 dy) { rscl[0]->PDPSetParams(p, dx, dy); }
  virtual void PDPSetBlackLevel(i16 b) { rscl[0]->PDPSetBlackLevel(b); }

  // (input width, output width, raw scaler).
  virtual void FHSConfig(u16 inW, u16 outW, u32 i) { Rscl(i)->FHSConfig(inW, outW); }
  virtual void FHSBypass(bool on, u32 i) { Rscl(i)->FHSBypass(on); }
  virtual void DualRsclCropConfig(u8 on, sDualRsclCropConfigInfo const* info);
  virtual void DualRsclMergeConfig(bool on, sDualRsclMergeConfigInfo const* info);

  // (the HR parameter record, see sRawProcHRParams).
  virtual int HRParamSet(void const* hrOut);
  virtual int HRBlockInit();

  // Raw scaler `scaler`'s input and the demosaic output.
  virtual void SrcFrameSizeSet(u16 srcW, u16 srcH, u16 w, u16 h, u32 scaler);

  // ---- the radial noise filter's per-frame computation
  // (CISPRawProcDrvVunoRNF.cpp); demosaic, colour conversion, FSCL, MBNR
  // and CCF (CISPRawProcDrvVunoColour.cpp) ----
  virtual void CSCBypass(bool on);
  virtual void DemosaicBypass(bool on);
  virtual void GammaBypass(bool on);
  // The same bit as CSCBypass.
  virtual void CSC2Bypass(bool on);
  virtual void FSCLBypass(bool on);
  virtual void MBNRBypass(bool on);
  virtual void FSCLDotFixEnable(bool on);
  // (tuning id, noise flag A (re-processing), strength, gain index, gain A,
  // gain B, gain C (ISP gain), noise parameter D (second mode value),
  // reserved, white-balance gains first/green/third, level B (not read),
  // noise parameter E (level A), noise flag C (noise mode), noise flag B
  // (capture), noise parameter A (sensor mode), SBS (not read), second gain
  // curve (multi-band), mode (bracket type), two flags (not read)).
  virtual void RNFProcess(u32 sensorId, bool nmFlagA, u8 strength, u32 gainIndex, u32 gainA, u32 gainB, u32 gainC,
                          u32 nmParamD, u32, u16 const wbGains[3], u32, u32 nmParamE, bool nmFlagC, bool nmFlagB,
                          u16 nmParamA, bool, bool altCurve, u8 mode, bool, bool);
  virtual void RNFApply(bool, u8);
  virtual void DemosaicSetInputSel(u32 s);
  virtual void DemosaicGNUMode2Config(sRGBProcGNUMode2Settings const* s);
  virtual void DemosaicGetSettings(sRGBProcDemosaicRegSettings* out);
  virtual void DemosaicInit();
  virtual int DemosaicRadialGainsSet(u16 const g[257]);
  virtual void DemosaicOptCenterSet(u16 x, u16 y);
  virtual void DemosaicRadiusScaleSet(u32 s);
  // (tuning id, noise flag A (re-processing), gain 256 = 1.0, gain A, gain
  // B, noise parameter D (second mode value), divisor (HDR gain),
  // multiplier (parameter), noise parameter E (level A), noise flag C (noise
  // mode), noise flag B (capture), SBS (not read), noise parameter A (sensor
  // mode), white-balance gains (not read)).
  virtual void DemosaicGainAdaptiveSet(u32 sensorId, bool nmFlagA, u32 gain, u32 gainA, u32 gainB, u32 nmParamD,
                                       u32 divisor, u32 multiplier, u32 nmParamE, bool nmFlagC, bool nmFlagB, bool,
                                       u16 nmParamA, u16 const[4]);
  virtual void DemosaicNoiseStdGet(u32 a[3], u16 b[3], u8 c[3]);
  virtual void CSCCoefficientsSet(i16 const c[9]);
  virtual void FSCLModeSet(eFSCLMode m);
  virtual void FSCLChromaSuppressEnable(bool on);
  // 16 phases x 9 taps, tap-major.
  virtual void ScalerCoeffYHorzAccess(i16* c, bool write);
  virtual void ScalerCoeffCHHorzAccess(i16* c, bool write);
  virtual void ScalerCoeffYVertAccess(i16* c, bool write);
  virtual void ScalerCoeffCHVertAccess(i16* c, bool write);
  virtual void SetFsclHDecCoeff(i16 const c[6]);
  virtual void FsclDotDetectLUTAccess(u16 t[33], bool write);
  virtual void FsclCSCoeffAccess(u8 c[4][4], bool write);
  virtual void SetFsclCCGray(u16 a, u16 b);
  virtual void FsclHFCoeffAccess(i8 c[3][3], bool write);
  virtual int FsclTargetMixMemAccess(u8 t[129], u16 s, bool write);
  virtual int FsclHFMemAccess(u16 t[129], u16 s, bool write);
  virtual int FsclLumMemAccess(u16 t[129], u16 s, bool write);
  virtual int FsclOriMemAccess(u16 t[32], bool write);
  // (phase x, phase y, input width and height, output width and height,
  // gain 256 = 1.0, force scaling).
  virtual void SetPictureSize(u32 phaseX, u32 phaseY, u32 inW, u32 inH, u32 outW, u32 outH, u32 gain, bool force);
  // The scaler's step from `in` to `out` pixels (16.16, stopping at 4:1) and,
  // in `doubled`, the same uncapped at 15.17 (null: not asked).
  static u32 FsclStep(u16 in, u16 out, u32* doubled);
  // The input lines an output of `outH` lines covers when SetPictureSize
  // sizes the scaler from `inH` lines: all of them down to 4:1, fewer below.
  static u32 FsclLinesCovered(u32 inH, u32 outH);
  virtual void FsclBlockInit();
  // (tuning id, first tuning selector (sensor mode), gain A, gain B, ISP
  // gain (not read), second selector (level A), reserved).
  virtual void FsclProcess(u32 sensorId, u16 tuneSel, u32 gainA, u32 gainB, u32, u32 tuneSel2, u32);
  virtual void FsclApply(bool);
  virtual void MBNRSetup(u32 n, bool a, bool b);
  // (the frame's sMetaData, strength, mode).
  virtual void MBNRConfig(void const* meta, u32 strength, u32 mode);
  virtual void MBNRCSC1CoeffSet(i16 const c[9]);
  virtual void MBNRCSC2CoeffSet(i16 const c[9]);
  virtual void MBNRNFCoeffSet(i8 const a[25], i8 const b[25]);
  void MBNRInvStdScaleSetup(u8 mode);
  virtual void CCFBypass(bool on);
  virtual int CCFBlockInit();
  // (tuning id, noise flag A, strength, gains A, B and C, noise parameter
  // D, not read, noise parameter E, noise flags C and B, noise parameter A,
  // colour matrix, identity, matrix scale 4096 = 1.0).
  virtual void CCFProcess(u32 sensorId, bool nmFlagA, u8 strength, u16 gainA, u16 gainB, u16 gainC, u16 nmParamD,
                          u16 const*, u32 nmParamE, bool nmFlagC, bool nmFlagB, u16 nmParamA, i16 const coeff[9],
                          bool identity, u16 scale);
  virtual void CCFCoeffGet(i16 out[9]);
  virtual int CCFInvStdMemAccess(u8 k, u32 t[33], bool write);
  virtual void CCFOptCenterSet(u16 x, u16 y);
  virtual void CCFRadiusScaleSet(u16 s);
  virtual int CCFRadialGainsSet(u16 const g[257]);
  virtual void CCFBinningModeSet(u8 h, u8 v);

  // Re-targets the driver (its raw scalers and sub-drivers keep theirs).
  void SetRegConfig(CIspHWRegConfigVuno* config);
  CIspHWRegConfigVuno* RegConfig() const { return cfg; }
  u16 StoredRadialGain(u32 i) const { return i < kRadialNodes ? radialGains[i] : 0; }

 protected:
  CISPRawScaleDrvVuno* Rscl(u32 i) const { return i == 0 ? rscl[0] : rscl[1]; }
  template <typename T>
  int TableAccess(u32 table, T* data, u32 count, u32 instance, bool write);

  CIspHWRegConfigVuno* cfg;
  u32 section;
  CISPGOCDrvVuno* wbg;
  CISPLSCDrvVuno* lsc;
  u64 reserved;
  // The radial noise filter's state.
  i32 rnfKernels[4][9];
  u32 rnfInverseNoise[4][19];
  u16 radialGains[kRadialNodes];
  // The FSCL state.
  u16 fsclDotDetect[33];
  u8 fsclChromaSuppress[4][4];
  u16 fsclHighFrequency[129];
  sRNFSTSParam rnfParams;
  CISPRawScaleDrvVuno* rscl[2];
  CISPShadowWords regs;
};

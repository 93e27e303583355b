// The back-end block drivers of a channel that the processing controller
// switches and frames: raw processing with its raw scalers, noise
// processing and colour processing. Their register writes are not built
// yet: every operation does nothing and a read-back leaves its output as it
// was. The sub-drivers (black level of each raw scaler, white-balance
// gains, lens shading) are owned by the raw driver when it has them.
#pragma once

#include <string.h>

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcStagesVuno.h"
#include "pdaf/PDAFISPPDP.h"

class CIspHWRegConfigVuno;
class CIspFDRegConfigVuno;
// The split of a raw frame between the two raw scalers.
struct sDualRsclCropConfigInfo {
  u32 inputWidth, inputHeight;
  sBTRect crop[2];
};
// Where each raw scaler's half lands in the merged output.
struct sDualRsclMergeConfigInfo {
  u32 word[8];
};
// The head of the HR result the highlight-recovery filter posts: its table
// and the parameters the block takes.
struct sRawProcHRParams {
  u64 tableAddress;
  u16 tableCount;
  u16 elementBytes;
  u32 params[16];
};
// The radial noise filter's statistics-side parameters.
struct sRNFSTSParam {
  u8 bytes[236];
};
struct sRawProcDPCVicoSettings;
struct sRawProcDPCVicoConfig;

enum eNoiProcMLUTMode : u32 { kNoiProcMLUTMode0 = 0, kNoiProcMLUTMode2 = 2 };

class CISPRawScaleDrvVuno : public CISPDriver {
 public:
  CISPRawScaleDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  CISPRawScaleDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void PDCBypass(bool) {}
  virtual void PDCSetFP(void const*) {}
  virtual void PDCSetConfigFP(void const*) {}
  virtual void ZeroBiasSet(u16) {}
  virtual void PDPBypass(bool) {}
  virtual void PDPSetParams(PDAF::ISP::PDP const*, i32, i32) {}
  virtual void PDPSetBlackLevel(i16) {}
  virtual void DPCDisable() {}
  virtual void DPCConfigSettings(sRawProcDPCVicoSettings const*) {}
  virtual void DPCConfig(sRawProcDPCVicoConfig const*) {}
  // Bytes of the static defect list; 0 = none.
  virtual void DPCInputStaticTableConfig(u32) {}
  virtual void DynamicDPCOutputConfig(bool, u32) {}
  virtual void SLINBypass(bool) {}
  // (channel, table, start, count, write)
  virtual int SLinMemAccess(u32, u32*, u32, u32, bool) { return -1; }
  virtual void SLinOffsetInSet(u32, u32) {}
};

class CISPRawProcDrvVuno : public CISPDriver {
 public:
  CISPRawProcDrvVuno(char const* name, CObject* parent) : CISPRawProcDrvVuno(name, parent, nullptr) {}
  CISPRawProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config)
      : CISPDriver(name, parent), cfg(config), regs(config, 0) {
    memset(rnfKernels, 0, sizeof rnfKernels);
    memset(rnfInverseNoise, 0, sizeof rnfInverseNoise);
    for (u16& g : radialGains) g = 4096;
    memset(fsclDotDetect, 0, sizeof fsclDotDetect);
    memset(fsclChromaSuppress, 0, sizeof fsclChromaSuppress);
    memset(fsclHighFrequency, 0, sizeof fsclHighFrequency);
    memset(&rnfParams, 0, sizeof rnfParams);
  }
  // Re-targets the driver to another configuration without resetting it.
  void SetRegConfig(CIspHWRegConfigVuno* config) {
    cfg = config;
    regs.cfg = config;
  }
  virtual void SLINBypass(bool) {}
  virtual void FPNRBypass(bool) {}
  // (width, half width, raw scaler)
  virtual void FHSConfig(u16, u16, u32) {}
  virtual void FHSBypass(bool, u32) {}
  virtual void DualRsclCropConfig(u8, sDualRsclCropConfigInfo const*) {}
  virtual void DualRsclMergeConfig(bool, sDualRsclMergeConfigInfo const*) {}
  virtual u32 IsPDPBypass(u32) { return 1; }
  virtual u32 IsPDCBypass() { return 1; }
  virtual void RNFBypass(bool) {}
  virtual void RVFBypass(bool) {}
  virtual void HRDBypass(bool) {}
  virtual void HRBypass(bool) {}
  virtual void HRBlockInit() {}
  virtual void DPCRegionSet(u16, u16, u16, u16) {}
  virtual void DPCRegionGet(sBTRect*) {}
  virtual void RNFRegionSet(u16, u16, u16, u16) {}
  virtual void RNFRegionGet(sBTRect*) {}
  // Raw noise filter.
  virtual void RNFConfig(bool, bool, bool, bool) {}
  virtual void RNFRadiusScaleSet(u32) {}
  // RVF and HRD (the settings are the sensor tuning's records).
  virtual void RVFConfig(void const*) {}
  virtual void HRDConfig(void const*, void const*, u32, bool, bool, bool) {}
  virtual void HRDProcess(void const*, u8) {}
  virtual void HRParamSet(sRawProcHRParams const*) {}
  virtual void SBSBypass(bool) {}
  virtual void SBSSetup(bool, bool, bool) {}
  // The output matrix after local tone mapping.
  virtual void PostLTMCSC1CoefficientsSet(i16 const[9]) {}
  virtual void RNFOptCenterSet(u16, u16) {}
  virtual void MBNROptCenterSet(u16, u16) {}
  // Raw scaler `scaler`'s input and the demosaic output.
  virtual void SrcFrameSizeSet(u16, u16, u16, u16, u32) {}
  // State: every stage reads as bypassed or off until the writes are built.
  virtual bool IsRNFBypass() const { return true; }
  virtual bool IsDPCEnabled() const { return false; }
  virtual bool IsFPCEnabled(u32) const { return false; }
  virtual bool IsPDPBypass(u32) const { return true; }
  // Sub-drivers; null while the driver has none.
  virtual CISPGOCDrv* BLCGet(u32) { return nullptr; }
  virtual CISPRawScaleDrvVuno* RawScaleGet(u32) { return nullptr; }
  virtual CISPGOCDrv* WBGGet() { return nullptr; }
  virtual CISPLSCDrv* LSCGet() { return nullptr; }
  // Luma weights of the LTM compensation (side-by-side processing).
  virtual void LTMCompCoeffAvgYSet(i16, i16, i16) {}
  virtual void LTMCompCoeffMaxYSet(u16, u16, u16) {}

  // Radial noise filter: the register controls and the stored radial
  // curve (257 nodes, 4096 = 1.0).
  virtual void RNFCoefficientsSet(u8 k, i32 const c[9]) {
    if (k >= 4 || c == nullptr) return;
    for (u32 j = 0; j < 9; ++j) regs.Wr(0xA06C + 36 * k + 4 * j, u32(c[j]) & 0x1FFFFu);
  }
  virtual void RNFCoefficientsGet(u8 k, i32 c[9]) {
    if (k >= 4 || c == nullptr) return;
    for (u32 j = 0; j < 9; ++j) c[j] = i32(regs.Rd(0xA06C + 36 * k + 4 * j) & 0x1FFFFu);
  }
  virtual int RNFInverseNoiseDevSet(u8 k, u32 const t[19]) {
    return RawProcStages::TableUpdate(cfg, 51, t, 19, k < 4 ? k + 1u : 0u);
  }
  virtual int RNFInverseNoiseDevGet(u8 k, u32 t[19]) {
    return RawProcStages::TableAccess(cfg, 51, t, 19, k < 4 ? k + 1u : 0u, false);
  }
  virtual int RNFRadialGainsSet(u16 const g[257]) {
    return RawProcStages::TableUpdate(cfg, 50, g, 257, 0);
  }
  virtual int RNFRadialGainsGet(u16 g[257]) { return RawProcStages::TableAccess(cfg, 50, g, 257, 0, false); }
  virtual void RNFRadialGainsInit(u16 const g[257]) {
    if (g != nullptr) memcpy(radialGains, g, sizeof radialGains);
  }
  virtual void GetSTSParam(sRNFSTSParam* out) {
    if (out != nullptr) memcpy(out, &rnfParams, sizeof rnfParams);
  }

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
  virtual void RNFRadialGainSet(u16 const*, u32) {}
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

 protected:
  CIspHWRegConfigVuno* cfg;
  CISPShadowWords regs;
  // The radial noise filter's state.
  i32 rnfKernels[4][9];
  u32 rnfInverseNoise[4][19];
  u16 radialGains[257];
  // The FSCL state FsclProcess keeps for FsclApply.
  u16 fsclDotDetect[33];
  u8 fsclChromaSuppress[4][4];
  u16 fsclHighFrequency[129];
  sRNFSTSParam rnfParams;
};

class CISPNOIProcDrvVuno : public CISPDriver {
 public:
  CISPNOIProcDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  CISPNOIProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  // (two words, configuration flag, second flag, LUT mode, four table words)
  virtual void CTFConfig(u16, u16, bool, bool, eNoiProcMLUTMode, u32 = 0, u32 = 0, u32 = 0, u32 = 0) {}
  virtual int CTFMotionMemAccess(u64, u16, u16, u16, u16, bool) { return -1; }
  // (camera, width, height, time, previous time, configuration flag, second
  // flag, gain A, gain B, ISP gain, second mode value, capture flag, noise
  // mode, sensor mode, level, area ratio, SBS, colour output)
  virtual void CTFProcess(u8, u16, u16, u64, u64, bool, bool, u32, u32, u32, u32, bool, bool, u16, u32, u32, bool,
                          bool) {}
  virtual void EnableCNF(bool) {}
  // (tuning id, re-processing, NF knob, chroma knob, gain A, ISP gain, gain
  // B, second mode value, capture flag, noise mode, sensor mode, level, area
  // ratio, SBS, white-balance gains, output matrix)
  virtual void NFProcess(u32, bool, u8, u8, u32, u32, u32, u32, bool, bool, u16, u32, u32, bool, u16 const[4],
                         i16 const[9]) {}
  virtual void NFApply() {}
  virtual void CSCCoefficientsSet(u32, i16 const[9]) {}
  virtual u32 IsCTFBypass() { return 1; }
  virtual void CTFChromaCoeffInOutSet(i8 const[3], i8 const[5]) {}
  virtual void CSCBypass(u32, bool) {}
  virtual void GammaBypass(u32, bool) {}
  virtual void CTFBypass(bool) {}
  virtual void NFBypass(bool) {}
  virtual void CTFRegionSet(u16, u16, u16, u16) {}
  virtual void CTFRegionGet(sBTRect*) {}
  virtual void NFRegionSet(u16, u16, u16, u16) {}
  virtual void NFRegionGet(sBTRect*) {}
  virtual void CTFStatProcess(u16) {}
  // Colour-space conversion offsets of a component (7: after the LTM):
  // (component, three input offsets, three output offsets).
  virtual void CSCOffsetSet(u32, i32 const*, i32 const*) {}
  virtual void SetSrcSize(u32, u32) {}
  virtual bool IsCTFBypass() const { return true; }
};

class CISPCLRProcDrvVuno : public CISPDriver {
 public:
  CISPCLRProcDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  CISPCLRProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void LTMBypass(bool) {}
  virtual void GOC1Bypass(bool) {}
  virtual void CCMBypass(bool) {}
  virtual void CLUTBypass(bool) {}
  virtual void HistBypass(bool) {}
  virtual void GOC2Bypass(bool) {}
  virtual void GammaBypass(bool) {}
  virtual void CSCBypass(bool) {}
  virtual void CPPBypass(bool) {}
  virtual void BHistBypass(bool) {}
  virtual void HDECBypass(bool) {}
  virtual void HPPBypass(bool) {}
  virtual u32 IsLTMBypass() { return 1; }
  virtual void GOC1GainsSet(u32, u32, u32) {}
  virtual u32 IsGammaBypass() { return 1; }
  // (curve, start, channel, count, write)
  virtual int GammaMemAccess(u16*, u16, u16, u16, bool) { return -1; }
  virtual void YSHBypass(bool) {}
  // (knob, gain, ISP gain, second mode value, parameters A and B, SBS,
  // multi-band)
  virtual void YSHProcess(void const*, u8, u32, u32, u32, u32, u32, bool, bool) {}
  virtual void CSCCoefficientsSet(i16 const[9]) {}
  virtual void CSCOffsetSet(i32 const[3], i32 const[3]) {}
  virtual void CSCClipSet(i32 const[3], u32 const[3]) {}
  virtual void SBMBypass(bool) {}
  virtual u32 IsLTCEnable() { return 0; }
  // (width, height, ISP gain, sharpening knob, two flags)
  virtual void SBMConfig(u16, u16, u32, u32, bool, bool) {}
  virtual void TileBypass(bool) {}
  virtual void TileConfig(u32, bool) {}
  virtual void LocalHistogramEnable(bool) {}
  virtual void GlobalHistogramEnable(bool) {}
  virtual void CPPHueSatLutEnable(bool) {}
  virtual void LTMRegionSet(u16, u16, u16, u16) {}
  virtual void LTMRegionGet(sBTRect*) {}
  virtual void HistRegionSet(u16, u16, u16, u16) {}
  virtual void HistRegionGet(sBTRect*) {}
  virtual void BHistRegionSet(u16, u16, u16, u16) {}
  virtual void BHistRegionGet(sBTRect*) {}
  virtual void ThumbnailRegionSet(u16, u16, u16, u16) {}
  virtual void ThumbnailRegionGet(sBTRect*) {}
  virtual void LocalHistRegionSet(u16, u16, u16, u16) {}
  virtual void LocalHistRegionGet(sBTRect*) {}
  virtual void GlobalHistRegionSet(u16, u16, u16, u16) {}
  virtual void GlobalHistRegionGet(sBTRect*) {}
  // LTM statistics.
  virtual void ThumbnailEnable(u32, bool) {}
  virtual void ThumbnailDownsampleFactorSet(u16, u16) {}
  virtual void LocalHistogramConfig(u32) {}
  virtual void LocalHistogramBlockSizeSet(u16, u16) {}
  virtual void ThumbnailConfig(u32, u32, u32) {}
  // Local tone mapping.
  virtual void LTMwMixLUTEnable(bool) {}
  virtual void LTMSelMixSet(u32) {}
  virtual void LTMCoeffAvgYSet(i16, i16, i16) {}
  virtual void LTMCoeffMaxYSet(u16, u16, u16) {}
  virtual void LTMGridSizeSet(u32, u32) {}
  virtual void LTMBorderReplicationEnable(bool) {}
  virtual void LTMLumaShiftSet(u32) {}
  // (four offsets, four scales)
  virtual void GlobalHistogramOffsetScaleSet(u16 const*, u16 const*) {}
  virtual void LTCEnable(bool) {}
  virtual void LTMCCMEnable(bool) {}
  virtual void LTMPinWhiteEnable(bool) {}
  virtual void LTMGTCEnable(bool) {}
  // (table, start, count, write)
  virtual int WMixMemAccess(u16*, u32, u32, bool) { return -1; }
  virtual int CompGainMemAccess(u16*, u32, u32, bool) { return -1; }
  virtual void GOC2GainsSet(u16, u16, u16) {}
  virtual void IOConfigSBM(u16, u16, u16, u16) {}
  virtual void LTMGridConfig(i32, i32, u16, u16) {}
  virtual bool IsLTMBypass() const { return true; }
  virtual bool IsLTCEnable() const { return false; }
  virtual bool IsCLUTBypass() const { return true; }
  virtual bool IsGammaBypass() const { return true; }
};

// The back-end scaler driver has its own header.
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"

// The face-detection front end: read-backs come from the configuration set
// last.
class CISPNHFD1p4Drv : public CISPDriver {
 public:
  CISPNHFD1p4Drv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  CISPNHFD1p4Drv(char const* name, CObject* parent, CIspFDRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void SetReadRegConfig(CIspFDRegConfigVuno*) {}
  virtual u32 GetTMEMapSize() { return 0; }
  virtual u32 GetFVAR() { return 0; }
};

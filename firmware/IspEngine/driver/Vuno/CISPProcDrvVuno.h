// The back-end block drivers of a channel that the processing controller
// switches and frames: raw processing with its raw scalers, noise
// processing and colour processing. Their register writes are not built
// yet: every operation does nothing and a read-back leaves its output as it
// was. The sub-drivers (black level of each raw scaler, white-balance
// gains, lens shading) are owned by the raw driver when it has them.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPRawProcColourVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcRNFVuno.h"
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
  CISPRawProcDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent), rnf(nullptr), colour(nullptr) {}
  CISPRawProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config)
      : CISPDriver(name, parent), rnf(config), colour(config) {}
  // Re-targets the stages to another configuration without resetting them.
  void SetRegConfig(CIspHWRegConfigVuno* config) {
    rnf.SetRegConfig(config);
    colour.SetRegConfig(config);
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
  virtual void RNFRadialGainSet(u16 const*, u32) {}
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

  // ---- the radial noise filter's computation and the stages behind it ----
  // Radial noise filter: (tuning id, re-processing, knob, gain index, gain
  // A, gain B, ISP gain, second mode value, reserved, colour gains, level B,
  // level A, noise mode, capture flag, sensor mode, SBS, multi-band, bracket
  // type, two flags).
  virtual void RNFProcess(u32 id, bool k3, u8 knob, u32 gi, u32 ga, u32 gb, u32 isp, u32 smv, u32, u16 const cg[3], u32,
                          u32 la, bool nm, bool cap, u16 mode, bool, bool mb, u8 bt, bool, bool) {
    rnf.Process(id, k3, knob, u16(gi), u16(ga), u16(gb), isp, u16(smv), cg, la, nm, cap, mode, mb, bt);
  }
  virtual void RNFApply(bool, u8) { rnf.Apply(); }
  virtual void GetSTSParam(sRNFSTSParam* out) { rnf.GetSTSParam(out); }
  virtual void RNFRadialGainsInit(u16 const g[257]) { rnf.RadialGainsInit(g); }
  virtual void RNFCoefficientsSet(u8 k, i32 const c[9]) { rnf.CoefficientsSet(k, c); }
  virtual void RNFCoefficientsGet(u8 k, i32 c[9]) { rnf.CoefficientsGet(k, c); }
  virtual int RNFInverseNoiseDevSet(u8 k, u32 const t[19]) { return rnf.InverseNoiseDevSet(k, t); }
  virtual int RNFInverseNoiseDevGet(u8 k, u32 t[19]) { return rnf.InverseNoiseDevGet(k, t); }
  virtual int RNFRadialGainsSet(u16 const g[257]) { return rnf.RadialGainsSet(g); }
  virtual int RNFRadialGainsGet(u16 g[257]) { return rnf.RadialGainsGet(g); }
  // Demosaic.
  virtual void DemosaicBypass(bool on) { colour.DemosaicBypass(on); }
  virtual void DemosaicSetInputSel(u32 s) { colour.DemosaicSetInputSel(u8(s)); }
  virtual void DemosaicGNUMode2Config(sRGBProcGNUMode2Settings const* s) { colour.DemosaicGNUMode2Config(s); }
  virtual void DemosaicGetSettings(sRGBProcDemosaicRegSettings* out) { colour.DemosaicGetSettings(out); }
  virtual void DemosaicInit() { colour.DemosaicInit(); }
  virtual int DemosaicRadialGainsSet(u16 const g[257]) { return colour.DemosaicRadialGainsSet(g); }
  virtual void DemosaicOptCenterSet(u16 x, u16 y) { colour.DemosaicOptCenterSet(x, y); }
  virtual void DemosaicRadiusScaleSet(u32 s) { colour.DemosaicRadiusScaleSet(u16(s)); }
  // (tuning id, re-processing, gain, gain A, gain B, second mode value, HDR
  // gain (the divisor), parameter (the multiplier), level A, noise mode,
  // capture flag, SBS, sensor mode, white-balance gains R, Gr, Gb, B)
  virtual void DemosaicGainAdaptiveSet(u32 id, bool k3, u32 g, u32 ga, u32 gb, u32 smv, u32 div, u32 mul, u32 la,
                                       bool nm, bool cap, bool, u16 mode, u16 const[4]) {
    colour.DemosaicGainAdaptiveSet(id, k3, g, ga, gb, u16(smv), div, mul, la, nm, cap, mode);
  }
  virtual void DemosaicNoiseStdGet(u32 a[3], u16 b[3], u8 c[3]) { colour.DemosaicNoiseStdGet(a, b, c); }
  // Colour conversion and gamma.
  virtual void CSCBypass(bool on) { colour.CSCBypass(on); }
  virtual void GammaBypass(bool on) { colour.GammaBypass(on); }
  virtual void CSC2Bypass(bool on) { colour.CSCBypass(on); }
  virtual void CSCCoefficientsSet(i16 const c[9]) { colour.CSCCoefficientsSet(c); }
  // Full-resolution scaler.
  virtual void FSCLBypass(bool on) { colour.FSCLBypass(on); }
  virtual void FSCLModeSet(eFSCLMode m) { colour.FSCLModeSet(m); }
  virtual void FSCLDotFixEnable(bool on) { colour.FSCLDotFixEnable(on); }
  virtual void FSCLChromaSuppressEnable(bool on) { colour.FSCLChromaSuppressEnable(on); }
  virtual void ScalerCoeffYHorzAccess(i16 c[144], bool w) { colour.ScalerCoeffYHorzAccess(c, w); }
  virtual void ScalerCoeffCHHorzAccess(i16 c[144], bool w) { colour.ScalerCoeffCHHorzAccess(c, w); }
  virtual void ScalerCoeffYVertAccess(i16 c[144], bool w) { colour.ScalerCoeffYVertAccess(c, w); }
  virtual void ScalerCoeffCHVertAccess(i16 c[144], bool w) { colour.ScalerCoeffCHVertAccess(c, w); }
  virtual void SetFsclHDecCoeff(i16 const c[6]) { colour.SetFsclHDecCoeff(c); }
  virtual void FsclDotDetectLUTAccess(u16 t[33], bool w) { colour.FsclDotDetectLUTAccess(t, w); }
  virtual void FsclCSCoeffAccess(u8 c[4][4], bool w) { colour.FsclCSCoeffAccess(c, w); }
  virtual void SetFsclCCGray(u16 a, u16 b) { colour.SetFsclCCGray(a, b); }
  virtual void FsclHFCoeffAccess(i8 c[3][3], bool w) { colour.FsclHFCoeffAccess(c, w); }
  virtual int FsclTargetMixMemAccess(u8 t[129], u16 s, bool w) { return colour.FsclTargetMixMemAccess(t, s, w); }
  virtual int FsclHFMemAccess(u16 t[129], u16 s, bool w) { return colour.FsclHFMemAccess(t, s, w); }
  virtual int FsclLumMemAccess(u16 t[129], u16 s, bool w) { return colour.FsclLumMemAccess(t, s, w); }
  virtual int FsclOriMemAccess(u16 t[32], bool w) { return colour.FsclOriMemAccess(t, w); }
  // (phase x, phase y, input width and height, output width and height,
  // gain 256 = 1.0, force scaling)
  virtual void SetPictureSize(u32 px, u32 py, u32 w, u32 h, u32 ow, u32 oh, u32 g, bool force) {
    colour.SetPictureSize(px, py, u16(w), u16(h), u16(ow), u16(oh), u16(g), force);
  }
  virtual void FsclBlockInit() { colour.FsclBlockInit(); }
  // (tuning id, sensor mode, gain A, gain B, ISP gain, level A, reserved):
  // the sensor mode and level A select the tuning.
  virtual void FsclProcess(u32 id, u16 mode, u32 ga, u32 gb, u32, u32 la, u32) {
    colour.FsclProcess(id, mode, u16(ga), u16(gb), u16(la));
  }
  virtual void FsclApply(bool) { colour.FsclApply(); }
  // Multi-band noise reduction.
  virtual void MBNRBypass(bool on) { colour.MBNRBypass(on); }
  virtual void MBNRSetup(u32 n, bool a, bool b) { colour.MBNRSetup(u16(n), a, b); }
  virtual void MBNRConfig(void const* md, u32 strength, u32 mode) {
    colour.MBNRConfig(static_cast<sMetaData const*>(md), u8(strength), u8(mode));
  }
  virtual void MBNRCSC1CoeffSet(i16 const c[9]) { colour.MBNRCSC1CoeffSet(c); }
  virtual void MBNRCSC2CoeffSet(i16 const c[9]) { colour.MBNRCSC2CoeffSet(c); }
  virtual void MBNRNFCoeffSet(i8 const a[25], i8 const b[25]) { colour.MBNRNFCoeffSet(a, b); }
  void MBNRInvStdScaleSetup(u8 mode) { colour.MBNRInvStdScaleSetup(mode); }
  // CCF.
  virtual void CCFBypass(bool on) { colour.CCFBypass(on); }
  virtual int CCFBlockInit() { return colour.CCFBlockInit(); }
  // (tuning id, re-processing, strength, gains A, B and C, second mode
  // value, reserved, level A, noise mode, capture flag, sensor mode, matrix,
  // identity, matrix scale)
  virtual void CCFProcess(u32 id, bool k3, u8 strength, u16 ga, u16 gb, u16 gc, u16 smv, u16 const*, u32 la, bool nm,
                          bool cap, u16 mode, i16 const m[9], bool identity, u16 scale) {
    colour.CCFProcess(id, k3, strength, ga, gb, gc, smv, la, nm, cap, mode, m, identity, scale);
  }
  virtual void CCFCoeffGet(i16 out[9]) { colour.CCFCoeffGet(out); }
  virtual int CCFInvStdMemAccess(u8 k, u32 t[33], bool w) { return colour.CCFInvStdMemAccess(k, t, w); }
  virtual void CCFOptCenterSet(u16 x, u16 y) { colour.CCFOptCenterSet(x, y); }
  virtual void CCFRadiusScaleSet(u16 s) { colour.CCFRadiusScaleSet(s); }
  virtual int CCFRadialGainsSet(u16 const g[257]) { return colour.CCFRadialGainsSet(g); }
  virtual void CCFBinningModeSet(u8 h, u8 v) { colour.CCFBinningModeSet(h, v); }

 protected:
  CISPRawProcRNFVuno rnf;
  CISPRawProcColourVuno colour;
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

// The back-end scaler's switches (the warp processor's program loader is
// CISPBESProcDrvVuno).
class CISPBESScalerDrvVuno : public CISPDriver {
 public:
  CISPBESScalerDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  // On a channel's configuration, without a logical-DMA manager.
  CISPBESScalerDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void EnableScaler(bool, u32) {}
  virtual void EnableScalerOutput(bool, u32) {}
  // (x, y, scaler)
  virtual void SetScalerCropStart(u32, u32, u32) {}
  // (crop width, crop height, output width, output height, line value,
  // format, parameter A, parameter B, scaler, DDA changed, parameter C,
  // pixel format, flag)
  virtual void SetOutputPictureSizeFormat(u32, u32, u32, u32, u16, u32, u8, u8, u32, bool, u8, u32, bool) {}
  virtual void SetupWarpConfig(u32, u32, u32, u32, u32, u32, u32, u32, u32, u32, u32, u32) {}
  virtual void SetSrcSize(u32, u32, u32) {}
};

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

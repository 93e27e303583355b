// The back-end block drivers of a channel that the processing controller
// switches and frames: raw processing with its raw scalers, noise
// processing and colour processing. The raw-processing driver and its raw
// scalers have headers of their own. The others' register writes are not
// built yet: every operation does nothing and a read-back leaves its output
// as it was.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawScaleDrvVuno.h"
#include "pdaf/PDAFISPPDP.h"

class CIspHWRegConfigVuno;
class CIspFDRegConfigVuno;

enum eNoiProcMLUTMode : u32 { kNoiProcMLUTMode0 = 0, kNoiProcMLUTMode2 = 2 };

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

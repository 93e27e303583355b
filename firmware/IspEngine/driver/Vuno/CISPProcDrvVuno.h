// The back-end block drivers of a channel that the processing controller
// switches and frames: raw processing with its raw scalers, noise
// processing and colour processing. Their register writes are not built
// yet: every operation does nothing and a read-back leaves its output as it
// was. The sub-drivers (black level of each raw scaler, white-balance
// gains, lens shading) are owned by the raw driver when it has them.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "pdaf/PDAFISPPDP.h"

class CIspHWRegConfigVuno;
class CIspFDRegConfigVuno;
struct sDualRsclCropConfigInfo;
struct sDualRsclMergeConfigInfo;
struct sRawProcDPCVicoSettings;
struct sRawProcDPCVicoConfig;

enum eNoiProcMLUTMode : u32 { kNoiProcMLUTMode0 = 0 };

class CISPRawScaleDrvVuno : public CISPDriver {
 public:
  CISPRawScaleDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  CISPRawScaleDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void PDCBypass(bool) {}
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
  CISPRawProcDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  CISPRawProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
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
  virtual void CSCBypass(bool) {}
  virtual void DemosaicBypass(bool) {}
  virtual void GammaBypass(bool) {}
  virtual void CSC2Bypass(bool) {}
  virtual void FSCLBypass(bool) {}
  virtual void MBNRBypass(bool) {}
  virtual void FSCLDotFixEnable(bool) {}
  virtual void HRBlockInit() {}
  virtual void DPCRegionSet(u16, u16, u16, u16) {}
  virtual void DPCRegionGet(sBTRect*) {}
  virtual void RNFRegionSet(u16, u16, u16, u16) {}
  virtual void RNFRegionGet(sBTRect*) {}
  virtual void RNFRadialGainSet(u16 const*, u32) {}
  virtual void RNFOptCenterSet(u16, u16) {}
  virtual void DemosaicOptCenterSet(u16, u16) {}
  virtual void CCFOptCenterSet(u16, u16) {}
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
};

class CISPNOIProcDrvVuno : public CISPDriver {
 public:
  CISPNOIProcDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  CISPNOIProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void CTFConfig(u16, u16, bool, bool, eNoiProcMLUTMode) {}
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

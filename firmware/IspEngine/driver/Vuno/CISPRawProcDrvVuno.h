// The raw-processing block driver and its two raw scalers on a shadow
// register configuration. Not built yet: every operation leaves the
// configuration untouched and every sub-driver getter answers null.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

#include "common/BTRect.h"
#include "pdaf/PDAFISPPDP.h"

class CIspHWRegConfigVuno;
struct sDualRsclCropConfigInfo;
struct sDualRsclMergeConfigInfo;
struct sRawProcDPCVicoSettings;
struct sRawProcDPCVicoConfig;

// The split of a raw frame between the two raw scalers.
struct sDualRsclCropConfigInfo {
  u32 inputWidth, inputHeight;
  sBTRect crop[2];
};
// Where each raw scaler's half lands in the merged output.
struct sDualRsclMergeConfigInfo {
  u32 word[8];
};

class CISPRawScaleDrvVuno : public CISPDriver {
 public:
  CISPRawScaleDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void PDPBypass(bool) {}
  virtual void PDPSetParams(PDAF::ISP::PDP const*, i32, i32) {}
  virtual void PDPSetBlackLevel(i16) {}
  virtual void PDCBypass(bool) {}
  virtual void PDCSetFP(void const*) {}
  virtual void PDCSetConfigFP(void const*) {}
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

// The head of the HR result the highlight-recovery filter posts: its table
// and the parameters the block takes.
struct sRawProcHRParams {
  u64 tableAddress;
  u16 tableCount;
  u16 elementBytes;
  u32 params[16];
};

class CISPRawProcDrvVuno : public CISPDriver {
 public:
  CISPRawProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  // The gain/offset/clip stage of raw scaler n, and raw scaler n ("RSCL0", "RSCL1").
  virtual CISPGOCDrv* BLCGet(u32) { return nullptr; }
  virtual CISPRawScaleDrvVuno* RawScaleGet(u32) { return nullptr; }
  virtual CISPGOCDrv* WBGDrvGet() { return nullptr; }
  virtual CISPLSCDrv* LSCDrvGet() { return nullptr; }
  virtual void FPNRBypass(bool) {}
  // (width, half width, raw scaler)
  virtual void FHSConfig(u16, u16, u32) {}
  virtual void FHSBypass(bool, u32) {}
  virtual void DualRsclCropConfig(u8, sDualRsclCropConfigInfo const*) {}
  virtual void DualRsclMergeConfig(bool, sDualRsclMergeConfigInfo const*) {}
  virtual u32 IsPDPBypass(u32) { return 1; }
  virtual u32 IsPDCBypass() { return 1; }
  // Raw noise filter.
  virtual void RNFBypass(bool) {}
  virtual void RNFConfig(bool, bool, bool, bool) {}
  virtual void RNFRadiusScaleSet(u32) {}
  // (tuning id, re-processing, knob, sensor gain, gain A, gain B, ISP gain,
  // second mode value, reserved, colour gains, level B, level A, noise mode,
  // capture flag, sensor mode, SBS, multi-band, bracket type, two flags)
  virtual void RNFProcess(u32, bool, u8, u32, u32, u32, u32, u32, u32, u16 const[3], u32, u32, bool, bool, u16, bool,
                          bool, u8, bool, bool) {}
  virtual void RNFApply(bool, u8) {}
  virtual void RNFRadialGainsInit(u16 const[257]) {}
  // RVF and HRD (the settings are the sensor tuning's records).
  virtual void RVFConfig(void const*) {}
  virtual void RVFBypass(bool) {}
  virtual void HRDConfig(void const*, void const*, u32, bool, bool, bool) {}
  virtual void HRDBypass(bool) {}
  virtual void HRDProcess(void const*, u8) {}
  virtual void HRParamSet(sRawProcHRParams const*) {}
  virtual void HRBypass(bool) {}
  // Demosaic.
  virtual void DemosaicSetInputSel(u32) {}
  virtual void DemosaicInit() {}
  virtual void DemosaicRadiusScaleSet(u32) {}
  // (tuning id, re-processing, gain, gain A, gain B, second mode value, HDR
  // gain, parameter, level A, noise mode, capture flag, SBS, sensor mode,
  // white-balance gains R, Gr, Gb, B)
  virtual void DemosaicGainAdaptiveSet(u32, bool, u32, u32, u32, u32, u32, u32, u32, bool, bool, bool, u16,
                                       u16 const[4]) {}
  virtual void CCFBypass(bool) {}
  virtual void CCFCoeffGet(i16[9]) {}
  // Full-resolution scaler, multi-band noise reduction and SBS.
  virtual void SetPictureSize(u32, u32, u32, u32, u32, u32, u32, bool) {}
  virtual void FsclProcess(u32, u16, u32, u32, u32, u32, u32) {}
  virtual void FsclApply(bool) {}
  virtual void FSCLDotFixEnable(bool) {}
  virtual void FSCLChromaSuppressEnable(bool) {}
  virtual void MBNRBypass(bool) {}
  virtual void MBNRSetup(u32, bool, bool) {}
  virtual void MBNRCSC2CoeffSet(i16 const[9]) {}
  virtual void MBNRNFCoeffSet(u16 const*, u16 const*) {}
  virtual void MBNRConfig(void const*, u32, u32) {}
  virtual void SBSBypass(bool) {}
  virtual void SBSSetup(bool, bool, bool) {}
  // The output matrix after local tone mapping.
  virtual void PostLTMCSC1CoefficientsSet(i16 const[9]) {}
};

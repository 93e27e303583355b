// The back-end block drivers of a channel that the processing controller
// switches and frames: raw processing with its raw scalers, noise
// processing, colour processing and the back-end scaler, each in a header of
// its own, included below; and the face-detection front end, not built yet.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPCLRProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNOIProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawScaleDrvVuno.h"
#include "pdaf/PDAFISPPDP.h"

class CIspFDRegConfigVuno;

// The face-detection front end. Not built yet: its operations leave the
// configuration untouched, answer -1 or a size of 0.
class CISPNHFD1p4Drv : public CISPNHFDDrv {
 public:
  CISPNHFD1p4Drv(char const* name, CObject* parent) : CISPNHFDDrv(name, parent) {}
  CISPNHFD1p4Drv(char const* name, CObject* parent, CIspFDRegConfigVuno*) : CISPNHFDDrv(name, parent) {}
  int Reset() override { return -1; }
  void SetReadRegConfig(CIspFDRegConfigVuno*) override {}
  void SetInputStreamingMode(u32) override {}
  void SetInputPictureFormat(u32) override {}
  void SetInputPictureStride(u16, u16, u16) override {}
  void SetInputPictureSize(u16, u16, sBTRect) override {}
  void ConfigInputPictureSize() override {}
  void SetUVAlignment(u8, u8, u16) override {}
  void SetPREOutputSize(u16, u16, u16, u16, u32*, u32*, u32*, u32*) override {}
  void ConfigPREOutputSize() override {}
  u32 GetPREMapSize() override { return 0; }
  void GetActualMapSize(u16, u16, sBTRect, u16, u16, u16, u16, u32*, u32*, u32*, u32*) override {}
  void PREBlockEnable(bool) override {}
  void PREMapEnable(bool, bool, bool) override {}
  void SetCoefK(u8) override {}
  void ComputePREMapsInfo(u32[7], u32[7], u16[7], bool[7]) override {}
  u32 GetFVAR() override { return 0; }
  void PREInit(u32 const*) override {}
  u32 GetTMEMapSize() override { return 0; }
  void ConfigPREAXIGenCache(u8) override {}
};

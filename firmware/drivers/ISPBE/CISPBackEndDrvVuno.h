// The back-end block drivers the processing controller programs per frame:
// raw processing with its gain/offset/clip and lens-shading sub-drivers,
// noise processing and colour processing. They write the channel's shadow
// register configuration; that share is not built yet, so every operation
// answers -1 and writes nothing, and the state queries report every stage
// bypassed or off.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

// Gain/offset/clip stage ("BLC" of each raw scaler, "WBG").
class CISPGOCDrvVuno : public CObject {
 public:
  using CObject::CObject;
  virtual int RegionSet(u16 x, u16 y, u16 w, u16 h);
};

// Raw lens-shading stage ("LSC").
class CISPLSCDrvVuno : public CObject {
 public:
  using CObject::CObject;
  virtual int RegionSet(u16 x, u16 y, u16 w, u16 h);
};

class CISPRawProcDrvVuno : public CObject {
 public:
  using CObject::CObject;
  virtual int RNFRegionSet(u16 x, u16 y, u16 w, u16 h);
  virtual int RNFOptCenterSet(u16 x, u16 y);
  virtual int DemosaicOptCenterSet(u16 x, u16 y);
  virtual int CCFOptCenterSet(u16 x, u16 y);
  virtual int MBNROptCenterSet(u16 x, u16 y);
  virtual int SrcFrameSizeSet(u16 inW, u16 inH, u16 outW, u16 outH, u32 scaler);
  virtual bool IsRNFBypass() const { return true; }
  virtual bool IsDPCEnabled() const { return false; }
  virtual bool IsFPCEnabled(u32) const { return false; }
  virtual bool IsPDPBypass(u32) const { return true; }
};

class CISPNOIProcDrvVuno : public CObject {
 public:
  using CObject::CObject;
  virtual int CTFRegionSet(u16 x, u16 y, u16 w, u16 h);
  virtual int NFRegionSet(u16 x, u16 y, u16 w, u16 h);
  virtual int SetSrcSize(u32 w, u32 h);
  virtual bool IsCTFBypass() const { return true; }
};

class CISPCLRProcDrvVuno : public CObject {
 public:
  using CObject::CObject;
  virtual int IOConfigSBM(u16 inW, u16 inH, u16 outW, u16 outH);
  virtual int HistRegionSet(u16 x, u16 y, u16 w, u16 h);
  virtual int BHistRegionSet(u16 x, u16 y, u16 w, u16 h);
  virtual int ThumbnailRegionSet(u16 x, u16 y, u16 w, u16 h);
  virtual int LocalHistRegionSet(u16 x, u16 y, u16 w, u16 h);
  virtual int GlobalHistRegionSet(u16 x, u16 y, u16 w, u16 h);
  virtual int LTMRegionSet(u16 x0, u16 y0, u16 x1, u16 y1);
  virtual int LTMGridConfig(i32 startX, i32 startY, u16 blockW, u16 blockH);
  virtual bool IsLTMBypass() const { return true; }
  virtual bool IsLTCEnable() const { return false; }
  virtual bool IsCLUTBypass() const { return true; }
  virtual bool IsGammaBypass() const { return true; }
};

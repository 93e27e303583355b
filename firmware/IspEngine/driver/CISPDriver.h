// Bases of the ISP block drivers: each driver writes its block's registers
// and tables into a shadow register configuration it is given; nothing is
// applied to the hardware by a driver.
#pragma once

#include "common/BTRect.h"
#include "lumo/CObject.h"

class CIspHWRegConfigVuno;

class CISPDriver : public CObject {
 public:
  CISPDriver(char const* name, CObject* parent) : CObject(name, parent) {}
  ~CISPDriver() override = default;
  // Whether construction got all it needed; drivers with stages of their
  // own answer for those too.
  bool Ready() const { return InTree(); }
  // A stage the constructor made: present and in the tree.
  static bool StageReady(CObject const* stage) { return stage != nullptr && stage->InTree(); }
};

// A gain-offset-clip stage of a block (black level and its inverse).
class CISPGOCDrv : public CISPDriver {
 public:
  CISPGOCDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual void Enable(bool) {}
  virtual void RegionSet(u32, u32, u32, u32) {}
  virtual void RegionGet(sBTRect*) {}
  virtual void GainSet(u32, u32) {}
  virtual void GainGet(u16*) {}
  virtual void OffsetsSet(u32, u32, u32) {}
  virtual void ClipsSet(u32, u32, u32) {}
  virtual u32 GetLowCount(u32) { return 0; }
  virtual u32 GetHighCount(u32) { return 0; }
};

// The lens-shading grid stage of a block.
class CISPLSCDrv : public CISPDriver {
 public:
  CISPLSCDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual void Enable(bool) {}
  virtual bool IsEnabled() { return false; }
  virtual void RegionSet(u32, u32, u32, u32) {}
  virtual void RegionGet(sBTRect*) {}
  virtual void ConfigFirstPix(u32) {}
  virtual void GridIntervalSet(u32, u32, u32) {}
  virtual void GridAccessSet(u32, u32) {}
  virtual void GridOffsetSet(u32, u32) {}
  virtual void GridSpacingSet(u32, u32) {}
  // The table and its DMA: not loaded through the stage of a shadow block.
  virtual void LSCTableSet(u64, u32) {}
  virtual void ConfigPixelFormat(u32, u32) {}
  virtual void LSCDMASizeConfig() {}
};

class CISPPDPDrv : public CISPDriver {
 public:
  CISPPDPDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
};

// The back-end scaler block driver. Its class side is the back-end warp
// processor of the ISP: its program is loaded and started when its power
// domain comes up, and stopped before the domain goes down. Its instances,
// on a channel's shadow register configuration, are not built yet: their
// operations leave the configuration untouched.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "lumo/lumoTypes.h"

class CIspHWRegConfigVuno;
class CISPLogicalDMAManagerVuno;

class CISPBESProcDrvVuno : public CISPDriver {
 public:
  CISPBESProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*, CISPLogicalDMAManagerVuno*)
      : CISPDriver(name, parent) {}
  virtual void EnableScaler(u32, bool) {}
  enum : u64 { kProgramBase = 0x212240000ull, kProgramArea = 4092, kProgramSize = 2608, kControl = 0x212250008ull };
  static void LoadWarpM3();
  static void StopWarpM3();
  static bool WarpLoadedGet() { return warpLoaded; }
  // A cold start: the program is not loaded.
  static void Forget() { warpLoaded = false; }

 private:
  static bool warpLoaded;
};

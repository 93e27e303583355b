// The back-end warp processor of the ISP: its program is loaded and started
// when its power domain comes up, and stopped before the domain goes down.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

// Also the channel's back-end scaler driver; its shadow-register share is not
// built yet: SetSrcSize answers -1.
class CISPBESProcDrvVuno : public CObject {
 public:
  using CObject::CObject;
  virtual int SetSrcSize(u32 w, u32 h, u32 path);
  enum : u64 { kProgramBase = 0x212240000ull, kProgramArea = 4092, kProgramSize = 2608, kControl = 0x212250008ull };
  static void LoadWarpM3();
  static void StopWarpM3();
  static bool WarpLoadedGet() { return warpLoaded; }
  // A cold start: the program is not loaded.
  static void Forget() { warpLoaded = false; }

 private:
  static bool warpLoaded;
};

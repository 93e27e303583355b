// The back-end warp processor of the ISP: its program is loaded and started
// when its power domain comes up, and stopped before the domain goes down.
#pragma once

#include "lumo/lumoTypes.h"

class CISPBESProcDrvVuno {
 public:
  enum : u64 { kProgramBase = 0x212240000ull, kProgramArea = 4092, kProgramSize = 2608, kControl = 0x212250008ull };
  static void LoadWarpM3();
  static void StopWarpM3();
  static bool WarpLoadedGet() { return warpLoaded; }
  // A cold start: the program is not loaded.
  static void Forget() { warpLoaded = false; }

 private:
  static bool warpLoaded;
};

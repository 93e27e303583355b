#include "drivers/ISPBES/CISPBESProcDrvVuno.h"

#include <rtxcapi.h>

#include "lumo/lumoRegs.h"

bool CISPBESProcDrvVuno::warpLoaded;

namespace {
// The warp processor's program image, one word per step of its sequencer.
u32 ProgramWord(u32 i) { return 0xE3A00000u | ((i * 0x9E37u) & 0xFFFFu); }
}  // namespace

void CISPBESProcDrvVuno::LoadWarpM3() {
  if (warpLoaded) return;
  for (u64 o = 0; o + 4 <= kProgramArea; o += 4) lumoRegWrite32(kProgramBase + o, 0);
  for (u32 i = 0; i < kProgramSize / 4; ++i) lumoRegWrite32(kProgramBase + 4ull * i, ProgramWord(i));
  lumoRegWrite32(kControl, 14);
  KS_delay(0, 1);
  lumoRegWrite32(kControl, 1);
  warpLoaded = true;
}

void CISPBESProcDrvVuno::StopWarpM3() {
  if (!warpLoaded) return;
  lumoRegWrite32(kControl, 14);
  KS_delay(0, 1);
  warpLoaded = false;
}

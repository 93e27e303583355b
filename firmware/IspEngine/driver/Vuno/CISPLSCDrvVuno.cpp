#include "IspEngine/driver/Vuno/CISPLSCDrvVuno.h"

void CISPLSCDrvVuno::Enable(bool enable) { Wr(kBypass, (Rd(kBypass) & ~1u) | (enable ? 0u : 1u)); }

void CISPLSCDrvVuno::RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) {
  Wr(kRegionStart, (u16(x0) & 0x1FFFu) | (u32(u16(y0) & 0x1FFFu) << 16));
  Wr(kRegionEnd, (u16(x1) & 0x1FFFu) | (u32(u16(y1) & 0x1FFFu) << 16));
}

void CISPLSCDrvVuno::RegionGet(sBTRect* rect) {
  if (rect == nullptr) return;
  u32 s = Rd(kRegionStart), e = Rd(kRegionEnd);
  rect->x = s & 0x1FFF;
  rect->y = (s >> 16) & 0x1FFF;
  rect->width = (e & 0x1FFF) - rect->x;
  rect->height = ((e >> 16) & 0x1FFF) - rect->y;
}

#include "IspEngine/driver/Vuno/CISPGOCDrvVuno.h"

#include "lumo/CLogger.h"

bool CISPGOCDrvVuno::Channel(u32 channel) const {
  if (channel < 4) return true;
  LUMO_ERR("%s: colour channel %u out of range\n", Name(), channel);
  return false;
}

void CISPGOCDrvVuno::Enable(bool enable) { Wr(kBypass, (Rd(kBypass) & ~1u) | (enable ? 0u : 1u)); }

void CISPGOCDrvVuno::RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) {
  u32 const keep = 0xE000E000u;
  Wr(kRegionStart, (Rd(kRegionStart) & keep) | (u16(x0) & 0x1FFFu) | (u32(u16(y0) & 0x1FFFu) << 16));
  Wr(kRegionEnd, (Rd(kRegionEnd) & keep) | (u16(x1) & 0x1FFFu) | (u32(u16(y1) & 0x1FFFu) << 16));
}

void CISPGOCDrvVuno::RegionGet(sBTRect* rect) {
  if (rect == nullptr) return;
  u32 s = Rd(kRegionStart), e = Rd(kRegionEnd);
  rect->x = s & 0x1FFF;
  rect->y = (s >> 16) & 0x1FFF;
  rect->width = (e & 0x1FFF) - rect->x;
  rect->height = ((e >> 16) & 0x1FFF) - rect->y;
}

void CISPGOCDrvVuno::GainSet(u32 c, u32 gain) {
  if (Channel(c)) Wr(kGain + 4 * c, u16(gain));
}

void CISPGOCDrvVuno::GainGet(u16* out) {
  if (out == nullptr) return;
  for (u32 i = 0; i < 4; ++i) out[i] = u16(Rd(kGain + 4 * i));
}

void CISPGOCDrvVuno::OffsetsSet(u32 c, u32 first, u32 second) {
  if (!Channel(c)) return;
  Wr(kOffset0 + 4 * c, first & 0x1FFFF);
  Wr(kOffset1 + 4 * c, second & 0x1FFFF);
}

void CISPGOCDrvVuno::ClipsSet(u32 c, u32 first, u32 second) {
  if (!Channel(c)) return;
  Wr(kClip0 + 4 * c, first & 0x1FFFF);
  Wr(kClip1 + 4 * c, second & 0xFFFF);
}

u32 CISPGOCDrvVuno::GetLowCount(u32 c) { return Channel(c) ? Rd(kLowCount + 4 * c) & 0x3FFFFF : 0; }
u32 CISPGOCDrvVuno::GetHighCount(u32 c) { return Channel(c) ? Rd(kHighCount + 4 * c) & 0x3FFFFF : 0; }

#include "IspEngine/driver/Vuno/CISPGOCDrvVuno.h"

#include "lumo/CLogger.h"

bool CISPGOCDrvVuno::Channel(u32 channel) const {
  if (channel < (layout == kGains3 ? 3u : 4u)) return true;
  LUMO_ERR("%s: colour channel %u out of range\n", Name(), channel);
  return false;
}

u32 CISPGOCDrvVuno::At(u32 field, u32 c) const {
  if (layout == kBayer4) return field + 4 * c;
  switch (field) {
    case kGain: return 0x0C + 4 * c;
    case kOffset0: return 0x18 + 4 * c;
    case kOffset1: return 0x24 + 4 * c;
    case kClip0: return 0x30 + 4 * c;
    case kClip1: return 0x3C + 4 * c;
    case kLowCount: return 0x48 + 4 * c;
    default: return 0x54 + 4 * c;  // kHighCount
  }
}

void CISPGOCDrvVuno::Enable(bool enable) { Wr(kBypass, (Rd(kBypass) & ~1u) | (enable ? 0u : 1u)); }

void CISPGOCDrvVuno::RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) {
  if (layout == kGains3) {  // its +0x0C and +0x10 are gains
    LUMO_ERR("%s: the unit has no region\n", Name());
    return;
  }
  u32 const keep = 0xE000E000u;
  Wr(kRegionStart, (Rd(kRegionStart) & keep) | (u16(x0) & 0x1FFFu) | (u32(u16(y0) & 0x1FFFu) << 16));
  Wr(kRegionEnd, (Rd(kRegionEnd) & keep) | (u16(x1) & 0x1FFFu) | (u32(u16(y1) & 0x1FFFu) << 16));
}

void CISPGOCDrvVuno::RegionGet(sBTRect* rect) {
  if (rect == nullptr) return;
  if (layout == kGains3) {
    rect->x = rect->y = rect->width = rect->height = 0;
    return;
  }
  u32 s = Rd(kRegionStart), e = Rd(kRegionEnd);
  rect->x = s & 0x1FFF;
  rect->y = (s >> 16) & 0x1FFF;
  rect->width = (e & 0x1FFF) - rect->x;
  rect->height = ((e >> 16) & 0x1FFF) - rect->y;
}

void CISPGOCDrvVuno::GainSet(u32 c, u32 gain) {
  if (!Channel(c)) return;
  if (layout == kGains3)  // the gains form keeps the word's high half
    Wr(At(kGain, c), (Rd(At(kGain, c)) & 0xFFFF0000u) | u16(gain));
  else
    Wr(kGain + 4 * c, u16(gain));
}

void CISPGOCDrvVuno::GainGet(u16* out) {
  if (out == nullptr) return;
  u32 const n = layout == kGains3 ? 3 : 4;
  for (u32 i = 0; i < 4; ++i) out[i] = i < n ? u16(Rd(At(kGain, i))) : 0;
}

void CISPGOCDrvVuno::OffsetsSet(u32 c, u32 first, u32 second) {
  if (!Channel(c)) return;
  Wr(At(kOffset0, c), first & 0x1FFFF);
  Wr(At(kOffset1, c), second & 0x1FFFF);
}

void CISPGOCDrvVuno::ClipsSet(u32 c, u32 first, u32 second) {
  if (!Channel(c)) return;
  Wr(At(kClip0, c), first & 0x1FFFF);
  Wr(At(kClip1, c), second & 0xFFFF);
}

u32 CISPGOCDrvVuno::GetLowCount(u32 c) { return Channel(c) ? Rd(At(kLowCount, c)) & 0x3FFFFF : 0; }
u32 CISPGOCDrvVuno::GetHighCount(u32 c) { return Channel(c) ? Rd(At(kHighCount, c)) & 0x3FFFFF : 0; }

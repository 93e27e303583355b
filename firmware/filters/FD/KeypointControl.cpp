#include "filters/FD/KeypointControl.h"

#include <string.h>

namespace keypoint {

namespace {
u32 Get32(u8 const* p, u32 at) {
  u32 v;
  memcpy(&v, p + at, 4);
  return v;
}
u16 Get16(u8 const* p, u32 at) {
  u16 v;
  memcpy(&v, p + at, 2);
  return v;
}
void Put32(u8* p, u32 at, u32 v) { memcpy(p + at, &v, 4); }
void Put16(u8* p, u32 at, u16 v) { memcpy(p + at, &v, 2); }
}  // namespace

void ControlDefaults(sControl* c) {
  memset(c, 0, sizeof(*c));
  c->lowMagnitude = 200;
  c->highMagnitude = 450;
  c->responseShiftOverride = kNoOverride;
  c->keyOutShiftOverride = kNoOverride;
  c->manualThreshold = 1000;
}

bool ReadOutput(u8 const* r, u32 bytes, sOutput* o) {
  memset(o, 0, sizeof(*o));
  if (r == nullptr || bytes < kKeyListAt) return false;
  o->clipCount = Get32(r, 4);
  u32 count = Get32(r, 8);
  for (u32 i = 0; i < kRegions; ++i) {
    o->regionCounts[i] = Get16(r, 12 + 2 * i);
    o->thresholds[i] = Get16(r, 62 + 2 * i);
  }
  o->responseShift = r[120];
  o->keyOutShift = r[121];
  o->keyCellShift = r[122];
  o->configurationId = Get32(r, 124);
  u32 offset = Get32(r, 128);
  o->offsetValid = offset <= kMaxKeyListOffset;
  if (count > kMaxKeys) count = kMaxKeys;
  u64 at = (u64)kKeyListAt + offset;
  if (!o->offsetValid || at > bytes) {
    count = 0;
  } else if (at + (u64)count * 4 > bytes) {
    count = (u32)((bytes - at) / 4);
  }
  o->keyCount = count;
  // (the words are read one by one through memcpy: the list need not be
  // 4-byte aligned in the record)
  o->keys = count != 0 ? reinterpret_cast<u32 const*>(r + at) : nullptr;
  return true;
}

u32 MaxMagnitude(sOutput const& o) {
  u32 m = 0;
  for (u32 i = 0; i < o.keyCount; ++i) {
    u32 w;
    memcpy(&w, reinterpret_cast<u8 const*>(o.keys) + 4 * i, 4);
    if ((w >> 23) > m) m = w >> 23;
  }
  return m;
}

void NextConfig(sControl* c, sOutput const& o, sConfig* cfg) {
  u32 const maxMag = MaxMagnitude(o);
  u32 const S = o.responseShift, K = o.keyOutShift;
  int delta = 0;
  u32 S2 = S;
  if (c->adaptiveOn) {
    if (o.clipCount != 0 && S < 15)
      delta = 1;
    else if (o.clipCount == 0 && maxMag < 100 && K != 0 && S != 0)
      delta = -1;
    S2 = (u32)((int)S + delta);
  }
  for (u32 i = 0; i < kRegions; ++i) {
    cfg->reported[i] = o.thresholds[i];
    u32 t = 400;
    if (c->manualOn) {
      t = c->manualThreshold & 0xFFFF;
    } else if (c->adaptiveOn) {
      t = o.thresholds[i];
      t = delta > 0 ? (t << 1) & 0xFFFF : delta < 0 ? t >> 1 : t;
      if (o.regionCounts[i] < 200)
        t = t > 100 ? t - 100 : 0;
      else if (o.regionCounts[i] > 500)
        t = t + 100 > 65535 ? 65535 : t + 100;
    }
    cfg->next[i] = (u16)t;
  }
  u32 K2 = K;
  if (S2 == S && c->adaptiveKeyOutShiftOn) {
    if (maxMag < c->lowMagnitude)
      K2 = K > 0 ? K - 1 : 0;
    else if (maxMag > c->highMagnitude && K < 7)
      K2 = K + 1;
  }
  if (c->resetRequest) {
    c->resetRequest = 0;
    S2 = 9;
    K2 = 5;
  }
  cfg->responseShift = (u8)(c->responseShiftOverride != kNoOverride ? c->responseShiftOverride : S2);
  cfg->keyOutShift = (u8)(c->keyOutShiftOverride != kNoOverride ? c->keyOutShiftOverride : K2);
  cfg->previousResponseShift = (u8)S;
  cfg->previousKeyOutShift = (u8)K;
}

void PackConfig(sConfig const& c, u8* p) {
  memset(p, 0, kConfigBytes);
  Put32(p, 0, c.configurationId);
  for (u32 i = 0; i < kRegions; ++i) {
    Put16(p, 4 + 2 * i, c.next[i]);
    Put16(p, 54 + 2 * i, c.reported[i]);
  }
  p[104] = c.responseShift;
  p[105] = c.keyOutShift;
  p[106] = c.previousResponseShift;
  p[107] = c.previousKeyOutShift;
}

void WriteSection(sOutput const& o, u8* s) {
  for (u32 i = 0; i < kRegions; ++i) Put16(s, 182 + 2 * i, o.regionCounts[i]);
  Put32(s, 236, o.clipCount);
  Put32(s, 240, o.keyCount);
  memset(s + 244, 0, 8 * kMaxKeys);
  for (u32 i = 0; i < o.keyCount && i < kMaxKeys; ++i) {
    u32 w;
    memcpy(&w, reinterpret_cast<u8 const*>(o.keys) + 4 * i, 4);
    i32 mag = (i32)(w >> 23);
    Put16(s, 244 + 8 * i, (u16)(w & 0x7FF));
    Put16(s, 246 + 8 * i, (u16)((w >> 11) & 0x7FF));
    Put32(s, 248 + 8 * i, (u32)((w >> 22) & 1 ? -mag : mag));
  }
}

}  // namespace keypoint

#include "service/CProcWindowService.h"

#include <string.h>

#include "common/misc/IspUtilities.h"
#include "lumo/lumoHeap.h"

CProcWindowService* CProcWindowService::instance = nullptr;
int (*CProcWindowServiceChipId)() = ChipIDGet;

CProcWindowService::CProcWindowService(char const* name, CObject* parent, u8 count, u16 entries)
    : CObject(name, parent), channelCount(count), entryCount(entries != 0 ? entries : 1), channels(nullptr) {
  channels = static_cast<sProcWindowChannel*>(_lumoCalloc(channelCount, sizeof(sProcWindowChannel)));
  if (channels == nullptr) channelCount = 0;
  for (u8 c = 0; c < channelCount; ++c) {
    channels[c].entries =
        static_cast<sProcWindowRectDatabase*>(_lumoCalloc(entryCount, sizeof(sProcWindowRectDatabase)));
    if (channels[c].entries == nullptr) {
      channelCount = c;
      break;
    }
    for (u16 e = 0; e < entryCount; ++e) channels[c].entries[e].frameId = 0xFFFFFFFFu;
  }
  instance = this;
}

CProcWindowService::~CProcWindowService() {
  if (channels != nullptr)
    for (u8 c = 0; c < channelCount; ++c) _lumoFree(channels[c].entries);
  _lumoFree(channels);
  if (instance == this) instance = nullptr;
}

sProcWindowRectDatabase const* CProcWindowService::RecordGet(u8 channel, u32 frameId) const {
  if (channel >= channelCount) return nullptr;
  sProcWindowChannel const& ch = channels[channel];
  if (ch.databaseMode == 0) return &ch.current;
  u32 n = entryCount;
  for (u32 k = 1; k <= n; ++k) {
    sProcWindowRectDatabase const& e = ch.entries[(ch.writeIndex + n - k) % n];
    // An empty entry (frame id all ones) holds no frame's windows: a reader
    // asking for that id gets the newest or oldest written one below.
    if (e.frameId == frameId && frameId != 0xFFFFFFFFu) return &e;
  }
  u32 newest = (ch.writeIndex == 0 ? n : ch.writeIndex) - 1;
  if ((s32)(ch.entries[newest].frameId - n) < (s32)frameId) return &ch.entries[newest];
  return &ch.entries[ch.writeIndex % n];
}

namespace {
struct R {
  float x, y, w, h;
};
float X(sProcWindowRect const& c) { return (float)(s32)c.x; }
float Y(sProcWindowRect const& c) { return (float)(s32)c.y; }
float W(sProcWindowRect const& c) { return (float)c.width; }
float H(sProcWindowRect const& c) { return (float)c.height; }
float W(sProcWindowSize const& s) { return (float)s.width; }
float H(sProcWindowSize const& s) { return (float)s.height; }
float Max0(float v) { return v > 0.0f ? v : 0.0f; }

// From the frame of size j back into the frame crop k is given in.
R Up(sProcWindowRectDatabase const* d, u32 k, u32 j, R r) {
  sProcWindowRect const& c = d->crop[k];
  sProcWindowSize const& s = d->size[j];
  return {r.x * W(c) / W(s) + X(c), r.y * H(c) / H(s) + Y(c), r.w * W(c) / W(s), r.h * H(c) / H(s)};
}

R Down(sProcWindowRectDatabase const* d, u32 k, u32 j, R r, bool clip) {
  sProcWindowRect const& c = d->crop[k];
  sProcWindowSize const& s = d->size[j];
  float x = Max0(r.x - X(c)), y = Max0(r.y - Y(c)), w = r.w, h = r.h;
  if (clip) {
    if (x + w > W(c)) w = W(c) - x;
    if (y + h > H(c)) h = H(c) - y;
  }
  return {x * W(s) / W(c), y * H(s) / H(c), w * W(s) / W(c), h * H(s) / H(c)};
}

R OffsetUp(sProcWindowRectDatabase const* d, u32 k, R r) {
  return {r.x + X(d->crop[k]), r.y + Y(d->crop[k]), r.w, r.h};
}

R OffsetDown(sProcWindowRectDatabase const* d, u32 k, R r) {
  sProcWindowRect const& c = d->crop[k];
  float x = Max0(r.x - X(c)), y = Max0(r.y - Y(c)), w = r.w, h = r.h;
  if (x + w > W(c)) w = W(c) - x;
  if (y + h > H(c)) h = H(c) - y;
  return {x, y, w, h};
}

struct Path {
  float s;       // 2 when the FES input has half the horizontal resolution
  float ix, iy;  // input-window origin
  bool f;        // FES scaler active
  bool a;        // SBS
  bool scale;    // the FES scale applies
};

Path PathOf(sProcWindowRectDatabase const* d, bool still) {
  Path p;
  p.s = d->fesHalfWidth ? 2.0f : 1.0f;
  if (still) {
    p.ix = (float)(s32)d->ispInputCrop.x;
    p.iy = (float)(s32)d->ispInputCrop.y;
  } else {
    p.ix = X(d->crop[1]);
    p.iy = Y(d->crop[1]);
  }
  p.f = (still ? d->fsclStillEnable : d->fsclEnable) != 0;
  p.a = (still ? d->sbsStillEnable : d->sbsEnable) != 0;
  p.scale = p.f && (!p.a || d->sbsFesScale != 0);
  return p;
}

R FesUp(sProcWindowRectDatabase const* d, Path const& p, R r) {
  sProcWindowRect const& c2 = d->crop[2];
  sProcWindowSize const& s1 = d->size[1];
  if (p.scale) r = {r.x * W(c2) / W(s1), r.y * H(c2) / H(s1), r.w * W(c2) / W(s1), r.h * H(c2) / H(s1)};
  float ox = p.f ? X(c2) : 0.0f, oy = p.f ? Y(c2) : 0.0f;
  sProcWindowRect const& c0 = d->crop[0];
  return {(ox + r.x) * p.s + (X(c0) + p.ix), r.y + ((Y(c0) + p.iy) + oy), p.s * r.w, r.h};
}

R FesDown(sProcWindowRectDatabase const* d, Path const& p, R r) {
  sProcWindowRect const& c0 = d->crop[0];
  sProcWindowRect const& c2 = d->crop[2];
  sProcWindowSize const& s1 = d->size[1];
  float ox = p.f ? X(c2) : 0.0f, oy = p.f ? Y(c2) : 0.0f;
  float x1 = Max0((r.x - X(c0)) - p.ix);
  if (p.s == 2.0f) x1 = x1 / 2.0f;
  float x2 = x1 - ox > 0.0f ? x1 - ox : 0.0f;
  float y1 = (r.y - Y(c0)) - p.iy;
  float y2 = y1 - oy > 0.0f ? y1 - oy : 0.0f;
  float w = r.w / p.s, h = r.h;
  if (p.f) {
    if (x2 + w > W(c2)) w = W(c2) - x2;
    if (y2 + h > H(c2)) h = H(c2) - y2;
    if (p.scale) return {x2 * W(s1) / W(c2), y2 * H(s1) / H(c2), w * W(s1) / W(c2), h * H(s1) / H(c2)};
  }
  return {x2, y2, w, h};
}

// Source domain to the raw frame.
R ToRaw(sProcWindowRectDatabase const* d, Path const& p, u32 source, R r) {
  sProcWindowRect const& c0 = d->crop[0];
  u32 v = d->visionPipe0Config, g = d->gdePipelineConfig;
  switch (source) {
    case 0: return r;
    case 1: return {r.x + X(c0), r.y + Y(c0), r.w, r.h};
    case 2: return {(r.x + X(c0)) + p.ix, (r.y + Y(c0)) + p.iy, r.w, r.h};
    case 3: return {(p.s * r.x + X(c0)) + p.ix, (r.y + Y(c0)) + p.iy, p.s * r.w, r.h};
    case 4:
      if (p.a) r = {2.0f * r.x, 2.0f * r.y, 2.0f * r.w, 2.0f * r.h};
      return FesUp(d, p, r);
    case 5: return FesUp(d, p, r);
    case 6: return FesUp(d, p, Up(d, 3, 2, r));
    case 7:
      r = Up(d, 4, 3, r);
      if (d->auxScalerCascade) r = Up(d, 3, 2, r);
      return FesUp(d, p, r);
    case 8: return FesUp(d, p, Up(d, 5, 4, r));
    case 9: return FesUp(d, p, OffsetUp(d, 6, r));
    case 10: return FesUp(d, p, OffsetUp(d, 7, r));
    case 11: return FesUp(d, p, Up(d, 8, 7, r));
    case 12: return FesUp(d, p, Up(d, 9, 8, r));
    case 13:
      r = Up(d, 10, 9, r);
      if (g == 0 && v == 1) r = Up(d, 3, 2, r);
      return FesUp(d, p, r);
    case 14:
      r = Up(d, 11, 10, r);
      if (g != 1) r = Up(d, 10, 9, r);
      if (v == 1) r = Up(d, 3, 2, r);
      return FesUp(d, p, r);
    case 16:
      r = Up(d, 12, 11, r);
      if (v == 1) r = Up(d, 3, 2, r);
      return FesUp(d, p, r);
    case 17:
      r = Up(d, 12, 11, Up(d, 13, 12, r));
      if (v == 1) r = Up(d, 3, 2, r);
      return FesUp(d, p, r);
    default: return {0.0f, 0.0f, 0.0f, 0.0f};
  }
}

// The raw frame to the destination domain.
R FromRaw(sProcWindowRectDatabase const* d, Path const& p, u32 destination, R r) {
  sProcWindowRect const& c0 = d->crop[0];
  u32 v = d->visionPipe0Config, g = d->gdePipelineConfig;
  switch (destination) {
    case 0: return r;
    case 1: return {Max0(r.x - X(c0)), Max0(r.y - Y(c0)), r.w, r.h};
    case 2: return {Max0((r.x - X(c0)) - p.ix), Max0((r.y - Y(c0)) - p.iy), r.w, r.h};
    case 3: {
      R q = {Max0((r.x - X(c0)) - p.ix), Max0((r.y - Y(c0)) - p.iy), r.w, r.h};
      if (p.s == 2.0f) {
        q.x = q.x / 2.0f;
        q.w = q.w / 2.0f;
      }
      return q;
    }
    case 4:
      r = FesDown(d, p, r);
      if (p.a) r = {r.x / 2.0f, r.y / 2.0f, r.w / 2.0f, r.h / 2.0f};
      return r;
    case 5: return FesDown(d, p, r);
    case 6: return Down(d, 3, 2, FesDown(d, p, r), true);
    case 7:
      r = FesDown(d, p, r);
      if (d->auxScalerCascade) r = Down(d, 3, 2, r, true);
      return Down(d, 4, 3, r, true);
    case 8: return Down(d, 5, 4, FesDown(d, p, r), true);
    case 9: return OffsetDown(d, 6, FesDown(d, p, r));
    case 10: return OffsetDown(d, 7, FesDown(d, p, r));
    case 11: return Down(d, 8, 7, FesDown(d, p, r), true);
    case 12: return Down(d, 9, 8, FesDown(d, p, r), true);
    case 13:
      r = FesDown(d, p, r);
      if (g == 0 && v == 1) r = Down(d, 3, 2, r, true);
      return Down(d, 10, 9, r, true);
    case 14:
      r = FesDown(d, p, r);
      if (v == 1) r = Down(d, 3, 2, r, true);
      if (g != 1) r = Down(d, 10, 9, r, true);
      return Down(d, 11, 10, r, false);
    case 16:
      r = FesDown(d, p, r);
      if (v == 1) r = Down(d, 3, 2, r, true);
      if (g != 1) r = Down(d, 10, 9, r, false);
      return Down(d, 12, 11, r, false);
    case 17:
      r = FesDown(d, p, r);
      if (g != 1) {
        if (v == 1) r = Down(d, 3, 2, r, true);
        r = Down(d, 10, 9, r, true);
      } else if (v == 1) {
        r = Down(d, 3, 2, r, false);
      }
      return Down(d, 13, 12, Down(d, 12, 11, r, false), false);
    default: return {0.0f, 0.0f, 0.0f, 0.0f};
  }
}

// Half away from zero, kept inside the 32-bit range (a NaN from an empty
// window gives 0).
double Round(float v) {
  double d = (double)v;
  if (!(d == d)) return 0.0;
  return d < 0.0 ? -(double)(s64)(-d + 0.5 < 9.0e18 ? -d + 0.5 : 9.0e18)
                 : (double)(s64)(d + 0.5 < 9.0e18 ? d + 0.5 : 9.0e18);
}
u32 Signed32(float v) {
  double d = Round(v);
  if (d > 2147483647.0) d = 2147483647.0;
  if (d < -2147483648.0) d = -2147483648.0;
  return (u32)(s32)d;
}
u32 Unsigned32(float v) {
  double d = Round(v);
  if (d <= 0.0) return 0;
  if (d > 4294967295.0) return 0xFFFFFFFFu;
  return (u32)d;
}
}  // namespace

void ProcWindowMapRect(sProcWindowRectDatabase const* d, u32 source, u32 destination, sBTRect const* in, sBTRect* out,
                       bool still) {
  if (in == nullptr || out == nullptr) return;
  if (source == destination) {
    *out = *in;
    return;
  }
  if (d == nullptr) {
    *out = {0, 0, 0, 0};
    return;
  }
  Path p = PathOf(d, still);
  R r = {(float)(s32)in->x, (float)(s32)in->y, (float)in->width, (float)in->height};
  r = FromRaw(d, p, destination, ToRaw(d, p, source, r));
  *out = {Signed32(r.x), Signed32(r.y), Unsigned32(r.w), Unsigned32(r.h)};
}

void CProcWindowService::MapAbsoluteRect(u8 channel, u32 source, u32 destination, sBTRect const* in, sBTRect* out,
                                         u32 frameId, bool still) const {
  if (in == nullptr || out == nullptr) return;
  if (source == destination) {
    *out = *in;
    return;
  }
  ProcWindowMapRect(RecordGet(channel, frameId), source, destination, in, out, still);
}

void CProcWindowService::Normalise(sProcWindowRectDatabase* d, u32 mask) {
  float w0 = W(d->size[0]), h0 = H(d->size[0]);
  float s = d->fesHalfWidth ? 2.0f : 1.0f;
  sProcWindowRect const *c0 = &d->crop[0], *c1 = &d->crop[1], *c2 = &d->crop[2];
  auto scaler0ToFes = [d](R r) { return Up(d, 3, 2, r); };
  auto finish = [&](R r) {
    if (d->sbsEnable == 0)
      r = {r.x * W(*c2) / W(d->size[1]), r.y * H(*c2) / H(d->size[1]), r.w * W(*c2) / W(d->size[1]),
           r.h * H(*c2) / H(d->size[1])};
    return sFloatRect{((((r.x + X(*c2)) * s) + X(*c1)) + X(*c0)) / w0, (((r.y + Y(*c2)) + Y(*c1)) + Y(*c0)) / h0,
                      s * r.w / w0, r.h / h0};
  };
  for (u32 k = 0; k < eProcWindowCropCount; ++k) {
    if (!(mask & (1u << k))) continue;
    sProcWindowRect const& c = d->crop[k];
    R r = {X(c), Y(c), W(c), H(c)};
    sFloatRect& n = d->normCrop[k];
    switch (k) {
      case 0: n = {X(c) / w0, Y(c) / h0, W(c) / w0, H(c) / h0}; break;
      case 1: n = {(X(*c0) + X(*c1)) / w0, (Y(*c0) + Y(*c1)) / h0, W(*c1) / w0, H(*c1) / h0}; break;
      case 2:
        n = {((s * X(*c2) + X(*c1)) + X(*c0)) / w0, ((Y(*c1) + Y(*c2)) + Y(*c0)) / h0, s * W(*c2) / w0, H(*c2) / h0};
        break;
      case 10:
        if (d->gdePipelineConfig != 1 && d->visionPipe0Config != 0) r = scaler0ToFes(r);
        n = finish(r);
        break;
      case 11:
        if (d->gdePipelineConfig != 1) r = Up(d, 10, 9, r);
        if (d->visionPipe0Config != 0) r = scaler0ToFes(r);
        n = finish(r);
        break;
      case 12:
      case 13: break;
      default:
        if ((k == 4 && d->auxScalerCascade) || k == 14) r = scaler0ToFes(r);
        n = finish(r);
        break;
    }
  }
}

void CProcWindowService::ProcWindowSet(u8 channel, u32 frameId, sProcWindowRect const* crops,
                                       sProcWindowSize const* sizes, bool useDatabase, u32 cropMask, u32 sizeMask,
                                       eVisionPipe0Config vision, eGDEPipelineConfig gde, bool sbsEnable,
                                       bool fesHalfWidth, bool setVision, bool setGde) {
  if (channel >= channelCount) return;
  if (crops == nullptr) cropMask = 0;
  if (sizes == nullptr) sizeMask = 0;
  sProcWindowChannel& ch = channels[channel];
  if (ch.databaseMode != 0 && !useDatabase) return;
  sProcWindowRectDatabase* target = &ch.current;
  sProcWindowRectDatabase const* base = nullptr;
  bool fresh = false;
  if (useDatabase) {
    ch.databaseMode = 1;
    target = nullptr;
    for (u16 e = 0; e < entryCount; ++e)
      if (ch.entries[e].frameId == frameId) target = &ch.entries[e];
    if (target == nullptr) {
      target = &ch.entries[ch.writeIndex];
      base = frameId != 0 ? &ch.entries[(ch.writeIndex + entryCount - 1) % entryCount] : &ch.current;
      fresh = true;
    }
  }
  sProcWindowRectDatabase const& cur = ch.current;
  if (fresh && base != target) {
    target->visionPipe0Config = base->visionPipe0Config;
    target->gdePipelineConfig = base->gdePipelineConfig;
    memcpy(target->normCrop, base->normCrop, sizeof target->normCrop);
  }
  target->frameId = frameId;
  if (setVision) target->visionPipe0Config = vision;
  if (setGde) target->gdePipelineConfig = gde;
  target->sbsEnable = sbsEnable ? 1 : 0;
  target->fesHalfWidth = fesHalfWidth ? 1 : 0;
  if (target != &cur) {
    target->sbsStillEnable = cur.sbsStillEnable;
    target->fsclEnable = cur.fsclEnable;
    target->fsclStillEnable = cur.fsclStillEnable;
    target->ispInputCrop = cur.ispInputCrop;
    target->auxScalerCascade = cur.auxScalerCascade;
  }
  target->sbsFesScale = CProcWindowServiceChipId() != 9 ? 1 : 0;
  for (u32 i = 0; i < eProcWindowCropCount; ++i) {
    if (cropMask & (1u << i)) {
      target->crop[i] = crops[i];
      if (i == 1) {
        target->crop[1].x += target->ispInputCrop.x;
        target->crop[1].y += target->ispInputCrop.y;
      } else if (i == 6) {
        target->size[5] = {crops[6].width, crops[6].height};
      } else if (i == 7) {
        target->size[6] = {crops[7].width, crops[7].height};
      }
    } else if (fresh && base != target) {
      target->crop[i] = base->crop[i];
    }
  }
  for (u32 j = 0; j < eProcWindowSizeCount; ++j) {
    if (sizeMask & (1u << j))
      target->size[j] = sizes[j];
    else if (fresh && base != target)
      target->size[j] = base->size[j];
  }
  Normalise(target, cropMask);
  if (fresh) ch.writeIndex = (u16)((ch.writeIndex + 1) % entryCount);
}

void CProcWindowService::FlushData(u8 channel) {
  if (channel >= channelCount) return;
  sProcWindowChannel& ch = channels[channel];
  memset(ch.entries, 0, sizeof(sProcWindowRectDatabase) * entryCount);
  for (u16 e = 0; e < entryCount; ++e) ch.entries[e].frameId = 0xFFFFFFFFu;
  ch.databaseMode = 0;
  ch.writeIndex = 0;
  memset(&ch.current, 0, sizeof ch.current);
}

void CProcWindowService::FsclEnableSet(u8 channel, bool preview, bool still) {
  if (channel >= channelCount) return;
  channels[channel].current.fsclEnable = preview ? 1 : 0;
  channels[channel].current.fsclStillEnable = still ? 1 : 0;
}

void CProcWindowService::SbsStillEnableSet(u8 channel, bool enable) {
  if (channel < channelCount) channels[channel].current.sbsStillEnable = enable ? 1 : 0;
}

void CProcWindowService::AuxSclCascadeEn(u8 channel, bool enable) {
  if (channel < channelCount) channels[channel].current.auxScalerCascade = enable ? 1 : 0;
}

void CProcWindowService::ISPInputCropSet(u8 channel, sBTRect const* crop) {
  if (channel < channelCount && crop != nullptr) channels[channel].current.ispInputCrop = *crop;
}

sProcWindowSize const* CProcWindowService::ProcWindowOutputSizeGet(u8 channel, u32 size, u32 frameId) const {
  if (size >= eProcWindowSizeCount) return nullptr;
  sProcWindowRectDatabase const* r = RecordGet(channel, frameId);
  return r != nullptr ? &r->size[size] : nullptr;
}

sProcWindowRect const* CProcWindowService::ProcWindowAbsoluteCropGet(u8 channel, u32 crop, u32 frameId) const {
  if (crop >= eProcWindowCropCount) return nullptr;
  sProcWindowRectDatabase const* r = RecordGet(channel, frameId);
  return r != nullptr ? &r->crop[crop] : nullptr;
}

void CProcWindowService::GetRelativeFOV(u8 channelA, u8 channelB, u32 crop, u32 frameA, u32 frameB, float z,
                                        float out[4][2]) const {
  sProcWindowRectDatabase const* a = RecordGet(channelA, frameA);
  sProcWindowRectDatabase const* b = RecordGet(channelB, frameB);
  if (out == nullptr || a == nullptr || b == nullptr || crop >= eProcWindowCropCount) return;
  sFloatRect const& na = a->normCrop[crop];
  sFloatRect const& nb = b->normCrop[crop];
  float c = (1.0f - z) * 0.5f;
  float left = c + na.x * z, top = c + na.y * z;
  float right = left + na.width * z, bottom = top + na.height * z;
  float px[4] = {left, right, left, right}, py[4] = {top, top, bottom, bottom};
  for (int i = 0; i < 4; ++i) {
    out[i][0] = (px[i] - nb.x) / nb.width;
    out[i][1] = (py[i] - nb.y) / nb.height;
  }
}

void CProcWindowService::MapRawNormalizedRect(float z, sCIspRectNormalized const* in, sCIspRectNormalized* out) {
  if (in == nullptr || out == nullptr) return;
  float c = (1.0f - z) * 0.5f;
  float x = ((float)in->x / 1000.0f - c) / z, y = ((float)in->y / 1000.0f - c) / z;
  float w = ((float)in->width / 1000.0f) / z, h = ((float)in->height / 1000.0f) / z;
  if (!(y + h >= 0.0f) || y > 1.0f || x > 1.0f || !(x + w >= 0.0f)) {
    *out = {0, 0, 0, 0};
    return;
  }
  float left = x > 0.0f ? x : 0.0f, top = y > 0.0f ? y : 0.0f;
  float right = x + w < 1.0f ? x + w : 1.0f, bottom = y + h < 1.0f ? y + h : 1.0f;
  *out = {(u16)(s32)(left * 1000.0f), (u16)(s32)(top * 1000.0f), (u16)(s32)((right - left) * 1000.0f),
          (u16)(s32)((bottom - top) * 1000.0f)};
}

void CProcWindowService::NormalizeRawRect(u8 channel, sBTRect const* rect, sFloatRect* out, u32 frameId) const {
  sProcWindowRectDatabase const* r = RecordGet(channel, frameId);
  if (r == nullptr || rect == nullptr || out == nullptr) return;
  float w0 = W(r->size[0]), h0 = H(r->size[0]);
  *out = {(float)(s32)rect->x / w0, (float)(s32)rect->y / h0, (float)rect->width / w0, (float)rect->height / h0};
}

// Focus and white-balance statistics windows: rectangles in full-resolution
// sensor coordinates taken into the statistics block's decimated grid, kept
// inside what the block can measure, programmed through the stream's
// statistics driver and recorded in the stream's statistics header for the
// 3A filters. Faces, the floating window and bracket captures move them.
#include <math.h>
#include <string.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/AlgoControl/AlgoControlWindows.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "lumo/CLogger.h"
#include "service/CROIService.h"

namespace {

enum : u16 { kNoWindow = 65535 };
// The face-detection engine's region record (region kind 1): entry count,
// then per entry the normalised rectangle and the valid byte.
enum : u32 {
  kROIKindFaces = 1,
  kROICountAt = 20,
  kROIEntriesAt = 52,
  kROIEntryRectAt = 20,
  kROIEntryValidAt = 96,
};
// The four face-window hook words of the header.
enum : u32 { kHdrHookFlags = kFEStatHdrOverlays };

i64 Down4(i64 v) { return v & ~i64(3); }
i64 Min(i64 a, i64 b) { return a < b ? a : b; }
i64 Max(i64 a, i64 b) { return a > b ? a : b; }
u32 Packed(u32 w, u32 h) { return (h & 0xFFFF) | (w << 16); }

CISPFEStatsDrvVuno* Drv(sAlgoControlChDescr* d, u32 stream) {
  return stream < 2 ? static_cast<CISPFEStatsDrvVuno*>(d->drivers[kDrvFEStats0 + stream]) : nullptr;
}
_FE_3A_Stats_Vuno* Hdr(sAlgoControlChDescr* d, u32 stream) {
  return stream < 2 ? reinterpret_cast<_FE_3A_Stats_Vuno*>(d->statHdr[stream]) : nullptr;
}

// A rectangle and the reference size it is fitted to, after the pre-ISP crop.
struct Fitted {
  i64 x, y, w, h;
  i64 W, H;
};

Fitted CropStep(sAlgoControlStatsStream const& st, sAlgoRect const& r) {
  sAlgoRect const& c = st.preCrop;
  if (c.w != 0 && (c.w != st.fullW || c.h != st.fullH)) {
    i64 const cx = c.x, cy = c.y, cw = c.w, ch = c.h;
    i64 const x = Min(Max(i64(r.x) - cx, 0), cw - 8);
    i64 const y = Min(Max(i64(r.y) - cy, 0), ch - 8);
    i64 const w = Min(Max(i64(r.x) + r.w - cx, 8), cw) - x;
    i64 const h = Min(Max(i64(r.y) + r.h - cy, 8), ch) - y;
    return {x, y, w, h, cw, ch};
  }
  return {r.x, r.y, r.w, r.h, st.fullW, st.fullH};
}

// The AF window of a rectangle in decimated units: margins of 12 across
// (24 at the right) and 4, 8 and 58 down. A window with no room for its
// margins does not fit: its size and origin are then clamped to 0.
struct AFWin {
  i64 x, y, w, h;
  bool fits;
};
AFWin FitAF(sAlgoControlStatsStream const& st, sAlgoRect const& r) {
  Fitted const f = CropStep(st, r);
  u32 const sx = st.decX, sy = st.decY;
  i64 const W = f.W >> sx, H = f.H >> sy;
  i64 x = Down4(f.x >> sx), y = f.y >> sy;
  i64 const w = Min(W - x - 24, Down4((f.w >> sx) + 3));
  i64 const h = Min(H - Down4(y) - 8, Down4((f.h >> sy) + 3));
  x = Max(x, 12);
  y = y < 4 ? 4 : Down4(y);
  if (f.W != 0 && f.H != 0) {
    x = Min(x, Down4(W - w - 12));
    y = Min(y, Down4(H - h - 58));
  }
  bool const fits = w >= 0 && h >= 0 && x >= 0 && y >= 0;
  return {Max(x, 0), Max(y, 0), Max(w, 0), Max(h, 0), fits};
}

// The largest valid face of a channel's region record for a time stamp.
struct Face {
  u32 count;
  i32 largest;  // -1: none
  float x, y, w, h;
};
Face FaceFor(u32 channel, u64 timeStamp) {
  Face f = {0, -1, 0, 0, 0, 0};
  CROIService* roi = CROIService::instance;
  if (!roi) return f;
  u64 lo = 0, hi = 0;
  u8 exact = 0;
  if (roi->GetIndexByTs(kROIKindFaces, timeStamp, &lo, &hi, &exact, channel) != 0) return f;
  _sROIInfoNode node;
  if (roi->GetByIndex(kROIKindFaces, lo, &node, channel, false) != 0) return f;
  u32 n;
  memcpy(&n, node.bytes + kROICountAt, sizeof n);
  if (n > kROIRecordsMax) n = kROIRecordsMax;
  f.count = n;
  float best = -1.0f;
  for (u32 k = 0; k < n; ++k) {
    u8 const* e = node.bytes + kROIEntriesAt + kROIRecordSize * k;
    if (!e[kROIEntryValidAt]) continue;
    float v[4];
    memcpy(v, e + kROIEntryRectAt, sizeof v);
    if (v[2] * v[3] > best) {
      best = v[2] * v[3];
      f.largest = i32(k);
      f.x = v[0], f.y = v[1], f.w = v[2], f.h = v[3];
    }
  }
  return f;
}

// The output size the face rectangles are scaled to.
bool OutputSize(u32 channel, u32 frame, u32* W, u32* H) { return AlgoProcWindowOutputSize(u8(channel), 0, frame, W, H); }

u32 Thousandths(float v) {
  float const t = v > 0.0f ? v * 1000.0f : 0.0f;
  return t < 65535.0f ? u32(t) : 65535u;
}

}  // namespace

void CAlgoControl::AdjustWindowForPreISPCrop(unsigned long c, u32 stream, sAlgoRect const& in, sAlgoRect* out) {
  LUMO_ASSERT(stream < 3);
  Fitted const f = CropStep(mpChDescr[c].stats[stream], in);
  *out = {u32(f.x), u32(f.y), u32(f.w), u32(f.h)};
}

int CAlgoControl::GetAdjustedPreISPCropInput(unsigned long c, u32 stream, u32* x, u32* y, u32* w, u32* h) {
  LUMO_ASSERT(stream < 3);
  sAlgoControlStatsStream const& st = mpChDescr[c].stats[stream];
  sAlgoRect const& in = st.inCrop;
  if (in.w == 0 || in.h == 0) return -1;
  sAlgoRect const& cr = st.preCrop;
  i64 const ox = Down4(Max(i64(in.x) - cr.x, 0) >> st.decX);
  i64 const oy = Down4(Max(i64(in.y) - cr.y, 0) >> st.decY);
  i64 ex = Max(i64(in.x) + in.w - cr.x, 8), ey = Max(i64(in.y) + in.h - cr.y, 8);
  if (cr.w != 0) ex = Min(ex, cr.w);
  if (cr.h != 0) ey = Min(ey, cr.h);
  *x = u32(ox), *y = u32(oy);
  *w = u32(Max(Down4(ex >> st.decX) - ox, 0));
  *h = u32(Max(Down4(ey >> st.decY) - oy, 0));
  return 0;
}

void CAlgoControl::ConfigAFWindow(unsigned long c, u32 stream, u32 i, sAlgoRect const& rect) {
  LUMO_ASSERT(stream < 2);
  if (i >= 16) return;
  sAlgoControlChDescr* d = &mpChDescr[c];
  d->stats[stream].afReq[i] = rect;
  AFWin const a = FitAF(d->stats[stream], rect);
  // A window that does not fit the block is refused rather than wrapped.
  if (!a.fits) {
    LUMO_ERR("ch %lu stream %u: AF window %u does not fit", c, stream, i);
    return;
  }
  u32 const x = u32(a.x) & 0xFFFF, y = u32(a.y) & 0xFFFF;
  u32 const x1 = u32(a.x + a.w) & 0xFFFF, y1 = u32(a.y + a.h) & 0xFFFF;
  if (CISPFEStatsDrvVuno* drv = Drv(d, stream)) drv->AFWindowCongfig(i, x, y, x1, y1);
  _FE_3A_Stats_Vuno* hdr = Hdr(d, stream);
  hdr->afSize[i] = Packed(u32(a.w), u32(a.h));
  hdr->afStartX[i] = x;
  hdr->afStartY[i] = y;
}

void CAlgoControl::ConfigAWBWindow(unsigned long c, u32 stream, u32 i, sAlgoRect const& rect) {
  LUMO_ASSERT(stream < 2);
  if (i >= 8) return;
  sAlgoControlChDescr* d = &mpChDescr[c];
  d->stats[stream].awbReq[i] = rect;
  sAlgoControlStatsStream const& st = d->stats[stream];
  Fitted const f = CropStep(st, rect);
  i64 const W = f.W >> st.decX, H = f.H >> st.decY;
  i64 x = Down4(f.x >> st.decX), y = Down4(f.y >> st.decY);
  i64 const w = Max(Min(W - x, Down4((f.w >> st.decX) + 3)), 0);
  i64 const h = Max(Min(H - y, Down4((f.h >> st.decY) + 3)), 0);
  if (f.W != 0 && f.H != 0) {
    x = Max(Min(x, Down4(W - w)), 0);
    y = Max(Min(y, Down4(H - h)), 0);
  }
  if (w == 0 || h == 0) return;
  if (CISPFEStatsDrvVuno* drv = Drv(d, stream)) {
    drv->AWBAEWindowCongfig(i, u32(x), u32(y), u32(x + w), u32(y + h));
    drv->AWBAECongfig(i, true);
  }
  Hdr(d, stream)->awbSize[i] = Packed(u32(w), u32(h));
}

void CAlgoControl::ConfigAF4Floating(unsigned long c, u32 stream, sAlgoRect const& rect) {
  LUMO_ASSERT(stream < 2);
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoControlStatsStream const& st = d->stats[stream];
  _FE_3A_Stats_Vuno* hdr = Hdr(d, stream);
  u16 const i = st.floatAfWin;
  if (i == kNoWindow || i >= 16) {
    FEStatHdr16Set(hdr, kFEStatHdrFloatIndex, 0xFFFF);
    FEStatHdr32Set(hdr, kFEStatHdrFloatSize, 0);
    return;
  }
  ConfigAFWindow(c, stream, i, rect);
  FEStatHdr16Set(hdr, kFEStatHdrFloatIndex, i);
  FEStatHdr32Set(hdr, kFEStatHdrFloatSize, Packed(rect.w >> st.decX, rect.h >> st.decY));
  bool const on = rect.w != 0 && rect.h != 0;
  if (CISPFEStatsDrvVuno* drv = Drv(d, stream)) drv->AFCongfig(i, on);
  hdr->afEnable[i] = on ? 1 : 0;
}

void CAlgoControl::RestoreAFStatWindows(unsigned long c, u32 stream) {
  LUMO_ASSERT(stream < 2);
  sAlgoControlChDescr* d = &mpChDescr[c];
  _FE_3A_Stats_Vuno* hdr = Hdr(d, stream);
  for (u32 i = 0; i < 16; ++i) {
    auto const& s = d->stats[stream].savedAfWin[i];
    ConfigAFWindow(c, stream, i, s.rect);
    if (!s.enable) hdr->afSize[i] = 0;
    if (CISPFEStatsDrvVuno* drv = Drv(d, stream)) drv->AFCongfig(i, s.enable != 0);
    hdr->afEnable[i] = s.enable;
  }
}

void CAlgoControl::ConfigAFWindow4BracketCapture(unsigned long c, u32 stream, sAlgoWindowFrame const& f) {
  LUMO_ASSERT(stream < 2);
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoControlStatsStream& st = d->stats[stream];
  _FE_3A_Stats_Vuno* hdr = Hdr(d, stream);
  CISPFEStatsDrvVuno* drv = Drv(d, stream);
  // 1. The windows before the burst, back in full resolution.
  if (f.bracketCapture && !f.bracketSecond) {
    for (u32 i = 0; i < 16; ++i) {
      st.savedAfWin[i].enable = hdr->afEnable[i];
      sBTRect b = {0, 0, 0, 0};
      if (drv) drv->AFWindowGet(i, &b);
      st.savedAfWin[i].rect = {(b.x << st.decX) + st.preCrop.x, (b.y << st.decY) + st.preCrop.y,
                               b.width << st.decX, b.height << st.decY};
    }
  }
  // 2. Restore after the burst, else the burst's windows.
  if (st.bracketRestore) {
    for (sAlgoRect& r : st.bracketAfWin) r = {0, 0, 0, 0};
    st.bracketRestore = 0;
    RestoreAFStatWindows(c, stream);
    st.bracketApplied = 0;
  } else if (f.bracketCapture) {
    for (u32 i = 0; i < 16; ++i) {
      sAlgoRect const& r = st.bracketAfWin[i];
      bool const on = !(r == sAlgoRect{0, 0, 0, 0});
      ConfigAFWindow(c, stream, i, r);
      if (!on) hdr->afSize[i] = 0;
      if (drv) drv->AFCongfig(i, on);
      hdr->afEnable[i] = on ? 1 : 0;
    }
    st.bracketApplied = 1;
  }
  // 3. The burst's last frame: restore on the next.
  if (f.bracketCapture && f.bracketEnd) st.bracketRestore = 1;
}

void CAlgoControl::UpdateAFFD(sAlgoWindowFrame const& f, unsigned long c, u32 stream) {
  LUMO_ASSERT(stream < 2);
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoControlStatsStream& st = d->stats[stream];
  auto noFace = [&st]() {
    st.faceAfRect = st.faceAfDefault;
    memset(st.faceNorm, 0, sizeof st.faceNorm);
  };
  // 1. Whose faces.
  u32 source = u32(c);
  if (st.roiOverride && st.roiSource < 8) source = u32(st.roiSource);
  Face const face = FaceFor(source, f.timeStamp);
  if (face.largest < 0) {
    noFace();
    st.faceDiag = 0.0f;
    st.bigFace = st.faceRequest = 0;
    return;
  }
  // 2. The field of view and the face in thousandths, mapped from another camera.
  memcpy(d->fovRatioCopy, f.fovRatio, sizeof d->fovRatioCopy);
  u16 t[4] = {u16(Thousandths(face.x)), u16(Thousandths(face.y)), u16(Thousandths(face.w)), u16(Thousandths(face.h))};
  if (source != c) {
    float const* r = f.fovRatio;
    float k = 1.0f;
    if (source == 4) k = c == 0 ? r[3] : c == 1 ? r[3] * r[1] : 1.0f;
    if (source == 1) k = c == 0 ? r[0] : c == 4 ? r[0] * r[2] : 1.0f;
    if (source == 0) k = c == 1 ? r[1] : c == 4 ? r[2] : 1.0f;
    // A ratio the frame does not give (0) leaves the face as it is.
    if (k > 0.0f && k != 1.0f) {
      u16 o[4];
      AlgoMapRawNormalizedRect(k, t, o);
      memcpy(t, o, sizeof t);
    }
  }
  // 3. Output pixels.
  u32 W = 0, H = 0;
  OutputSize(u32(c), f.frame, &W, &H);
  u32 const px = u32(Down4(i64(u64(W) * t[0] / 1000))), py = u32(Down4(i64(u64(H) * t[1] / 1000)));
  u32 pw = u32(Down4(i64(u64(W) * t[2] / 1000))), ph = u32(Down4(i64(u64(H) * t[3] / 1000)));
  if (pw < 4) pw = 4;
  if (ph < 4) ph = 4;
  // 4. Size with hysteresis.
  st.faceDiag = sqrtf(float(pw) * float(pw) + float(ph) * float(ph));
  float lo = 0, hi = 0;
  if (f.afMode == 1 || f.afMode == 2) lo = 582, hi = 614;
  if (f.afMode == 0) lo = 164, hi = 189;
  if (f.afMode <= 2) {
    if (st.faceDiag <= lo) st.bigFace = 0;
    if (st.faceDiag >= hi) st.bigFace = 1;
  }
  // 5. A face window the block cannot measure is no face window.
  if (f.faceAfEnable) {
    AFWin const a = FitAF(st, {px, py, pw, ph});
    bool outside = !a.fits || a.w <= 0 || a.h <= 0;
    u32 ix, iy, iw, ih;
    if (!outside && GetAdjustedPreISPCropInput(c, stream, &ix, &iy, &iw, &ih) == 0)
      outside = a.x + a.w <= ix || a.y + a.h <= iy || a.x >= i64(ix) + iw || a.y >= i64(iy) + ih;
    if (outside) st.bigFace = 0;
  }
  // 6. Apply.
  st.faceRequest = 0;
  if (st.fdAfWin == kNoWindow || !st.fdEnable || !st.fdAfActive || !st.bigFace) {
    noFace();
    return;
  }
  for (u32 k = 0; k < 4; ++k) st.faceNorm[k] = t[k];
  st.faceAfRect = {px, py, pw, ph};
}

void CAlgoControl::ConfigAFWindow4FD(unsigned long c, u32 stream, sAlgoWindowFrame const& f) {
  LUMO_ASSERT(stream < 2);
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoControlStatsStream const& st = d->stats[stream];
  _FE_3A_Stats_Vuno* hdr = Hdr(d, stream);
  u8* const h = reinterpret_cast<u8*>(hdr);
  if (st.fdAfWin == kNoWindow || st.fdAfWin >= 16) {
    FEStatHdr16Set(hdr, kFEStatHdrFaceIndex, kNoWindow);
    FEStatHdr32Set(hdr, kFEStatHdrFaceSize, 0);
    memset(h + kFEStatHdrFaceX, 0, 12);  // origin, AF window origin and size
    return;
  }
  u16 const i = st.fdAfWin;
  ConfigAFWindow(c, stream, i, st.faceAfRect);
  FEStatHdr16Set(hdr, kFEStatHdrFaceIndex, i);
  u32 const size = Packed(st.faceNorm[2] >> st.decX, st.faceNorm[3] >> st.decY);
  FEStatHdr32Set(hdr, kFEStatHdrFaceSize, size);
  FEStatHdr16Set(hdr, kFEStatHdrFaceX, u16(st.faceNorm[0] >> st.decX));
  FEStatHdr16Set(hdr, kFEStatHdrFaceX + 2, u16(st.faceNorm[1] >> st.decY));
  FEStatHdr32Set(hdr, kFEStatHdrFaceAFSize, size ? hdr->afSize[i] : 0);
  FEStatHdr16Set(hdr, kFEStatHdrFaceAFX, u16(hdr->afStartX[i]));
  FEStatHdr16Set(hdr, kFEStatHdrFaceAFX + 2, u16(hdr->afStartY[i]));
  if (c > 1) return;
  // The hooks get the centre half of the input crop.
  u32 x = 0, y = 0, w = 0, hh = 0;
  GetAdjustedPreISPCropInput(c, stream, &x, &y, &w, &hh);
  sAlgoRect const centre = {x + w / 4, y + hh / 4, w / 2, hh / 2};
  AFWindowHook(c, stream, centre);
  AFRegionHook(c, stream, centre);
  u32 flags[4] = {1, 0, 0, 0};
  if (st.faceAfRect == st.faceAfDefault) {
    if (!f.hookRequest || !*f.hookRequest) return;
    *f.hookRequest = 0;
  } else {
    flags[1] = 1;
    if (f.hookRequest) *f.hookRequest = 1;
  }
  memcpy(h + kHdrHookFlags, flags, sizeof flags);
}

void CAlgoControl::ProcessAWBFDInput(unsigned long c, u32 stream, sAlgoWindowFrame const& f) {
  LUMO_ASSERT(stream < 3);
  sAlgoControlStatsStream& st = mpChDescr[c].stats[stream];
  if (!CROIService::instance) return;
  Face const face = FaceFor(u32(c), f.timeStamp);
  if (face.count == 0 || !st.fdEnable || face.largest < 0) {
    st.faceAwbRect = {0, 0, 0, 0};
    return;
  }
  if (!(face.x <= 1.0f && face.y <= 1.0f && face.w <= 1.0f && face.h <= 1.0f)) {
    CLogger::Error("ERR: ", "CAlgoControl", 10, "Invalid face window from ROI service x %f y %f w %f h %f",
                   double(face.x), double(face.y), double(face.w), double(face.h));
    return;
  }
  u32 W = 0, H = 0;
  OutputSize(u32(c), f.frame, &W, &H);
  auto floorTo = [](float v, u32 n) { return v > 0.0f ? u32(v * float(n)) : 0u; };
  u32 const w0 = floorTo(face.w, W), h0 = floorTo(face.h, H);
  u32 w1 = u32((u64(w0) * st.fdScale) >> 12), h1 = u32((u64(h0) * st.fdScale) >> 12);
  i32 x = i16(u16(floorTo(face.x, W) - ((w1 - w0) >> 1)));
  i32 y = i16(u16(floorTo(face.y, H) - ((h1 - h0) >> 1)));
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (u32(x) + w1 > W) w1 = W > u32(x) ? W - u32(x) : 0;
  if (u32(y) + h1 > H) h1 = H > u32(y) ? H - u32(y) : 0;
  st.faceAwbRect = {u32(x), u32(y), w1, h1};
}

void CAlgoControl::ConfigAWBWindow4FD(unsigned long c, u32 stream) {
  LUMO_ASSERT(stream < 2);
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoRect const& f = d->stats[stream].faceAwbRect;
  if (f.w != 0 && f.h != 0) {
    u32 const cx = f.x + f.w / 2, cy = f.y + f.h / 2;
    float const k[2] = {0.4f, 0.6f};
    for (u32 n = 0; n < 2; ++n) {
      u32 const w = u32(float(f.w) * k[n]), h = u32(float(f.h) * k[n]);
      if (w == 0 || h == 0) continue;
      ConfigAWBWindow(c, stream, 2 + n, {cx > w / 2 ? cx - w / 2 : 0, cy > h / 2 ? cy - h / 2 : 0, w, h});
    }
    return;
  }
  CISPFEStatsDrvVuno* drv = Drv(d, stream);
  for (u32 i = 2; i <= 3; ++i) {
    if (drv) {
      drv->AWBAECongfig(i, false);
      drv->AWBAEWindowCongfig(i, 0, 0, 100, 100);
    }
    Hdr(d, stream)->awbSize[i] = 0;
  }
}

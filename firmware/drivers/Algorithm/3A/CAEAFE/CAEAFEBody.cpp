// Body rectangles of the region-of-interest service mapped into the AE
// window for the body metering.
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEFace.h"
#include "service/CProcWindowService.h"

namespace {

inline i64 Clamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The self-comparison rejects NaN, and out-of-range values also become 0, so the float-to-integer
// cast stays defined for whatever the input rectangle holds.
inline i64 ToI64(float v) { return v == v && v > -1e12f && v < 1e12f ? i64(v) : 0; }

}  // namespace

// Goes from fractions of the Vision1 output to pixels, then to raw coordinates, to crop-relative
// raw, and finally to fractions of the statistics window. On failure out stays all zero. A body
// outside the window still returns true, with zero width or height.
bool MapBodyRectToThunmbnail(i32 wx, i32 wy, i32 ww, i32 wh, u8 channel, bool ownCrop, u32 frame, u8 hShift,
                             u8 vShift, u32 hScale, u32 vScale, _sWindowtem const* in, _sWindowtem* out) {
  *out = {0, 0, 0, 0};
  CProcWindowService const* pws = CProcWindowService::instance;
  if (!pws || !in || ww <= 0 || wh <= 0) return false;
  sProcWindowSize const* size = pws->ProcWindowOutputSizeGet(channel, eProcWindowSizeVision1Out, frame);
  sProcWindowRect const* c0 = pws->ProcWindowAbsoluteCropGet(channel, eProcWindowCropSensor, frame);
  sProcWindowRect const* c1 = pws->ProcWindowAbsoluteCropGet(channel, eProcWindowCropIspInput, frame);
  if (!size || !c0 || !c1) return false;
  // A negative origin survives as its 32-bit pattern, and the i32 casts below recover the sign.
  sBTRect r{u32(i32(ToI64(in->x * float(size->width)))), u32(i32(ToI64(in->y * float(size->height)))),
            u32(Clamp(ToI64(in->w * float(size->width)), 0, 0xFFFFFFFF)),
            u32(Clamp(ToI64(in->h * float(size->height)), 0, 0xFFFFFFFF))};
  sBTRect m{};
  pws->MapAbsoluteRect(channel, eProcWindowDomainVision1, eProcWindowDomainRaw, &r, &m, frame, false);
  i64 const ox = i64(i32(c0->x)) + (ownCrop ? 0 : i64(i32(c1->x)));
  i64 const oy = i64(i32(c0->y)) + (ownCrop ? 0 : i64(i32(c1->y)));
  i64 const limW = ownCrop ? c0->width : c1->width, limH = ownCrop ? c0->height : c1->height;
  i64 const left = Clamp(i64(i32(m.x)) - ox, 0, limW), top = Clamp(i64(i32(m.y)) - oy, 0, limH);
  // The far edge is taken from the unclamped origin, so only the overhang is cut: x -20 and width
  // 100 at offset 0 give 0 to 80.
  i64 const right = Clamp(i64(i32(m.x)) + m.width - ox, 0, limW);
  i64 const bottom = Clamp(i64(i32(m.y)) + m.height - oy, 0, limH);
  u64 const hs = hScale >> (hShift & 31), vs = vScale >> (vShift & 31);
  // The scale is 16.16 fixed point: 1000 at 0x8000 becomes 500, and a window offset of 100 leaves
  // 400.
  auto toStats = [](i64 v, u64 scale, i64 offset, i64 size) { return Clamp(((v * i64(scale)) >> 16) - offset, 0, size); };
  i64 const l = toStats(left, hs, wx, ww), rr = toStats(right, hs, wx, ww);
  i64 const t = toStats(top, vs, wy, wh), b = toStats(bottom, vs, wy, wh);
  out->x = float(l) / float(ww);
  out->y = float(t) / float(wh);
  out->w = float(rr - l) / float(ww);
  out->h = float(b - t) / float(wh);
  return true;
}

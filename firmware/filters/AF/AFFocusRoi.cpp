/*
 * Turns a frame's statistics windows into focus rectangles and into windows scaled to thousandths.
 * Each window goes through AFStatsRect, which undoes decimation and scaling, and then through the
 * caller's mapper into the processing window. A failed mapping becomes a zero rectangle.
 * ComputeFocusRoi alone carries state between frames, in previousFocusRoi and the caller's matrix
 * window; the two Update functions clear and rebuild their output on each call.
 */
#include "filters/AF/AFFocusRoi.h"

#include <string.h>

#include "lumo/CLogger.h"

sAFStatsRect AFStatsRect(sAFStatsWindows const& w, bool statsScaled, s32 x, s32 y, u32 size) {
  // Statistics samples back to the source's: a decimation of 2^shift, and
  // with scaled statistics the scale word as well.
  double sx = 1.0 / double(1u << (w.shiftX & 31)), sy = 1.0 / double(1u << (w.shiftY & 31));
  // The samples are divided by these factors, so smaller factors enlarge the result: with shift 2
  // a position of 100 becomes 400, and with a scale word of 32768 (one half) as well it becomes
  // 800.
  if (statsScaled) {
    sx *= w.scaleX / 65536.0;
    sy *= w.scaleY / 65536.0;
  }
  sAFStatsRect out{{0, 0, 0, 0}, statsScaled ? 1u : 2u};
  if (sx <= 0 || sy <= 0) return out;  // a scale of 0: nothing to map back
  // The origin goes through s64 because x and y are signed; a negative one then wraps into the
  // unsigned field instead of being converted straight from a negative double.
  out.r.x = u32(s64(x / sx + 0.5));
  out.r.y = u32(s64(y / sy + 0.5));
  out.r.width = u32((size >> 16) / sx + 0.5);
  out.r.height = u32((size & 0xFFFF) / sy + 0.5);
  return out;
}

namespace {

sBTRect Mapped(AFRectMapper map, void* context, sAFStatsRect const& s) {
  sBTRect out{0, 0, 0, 0};
  // The zero rectangle is returned explicitly, so anything the mapper wrote before failing is
  // dropped.
  if (map == nullptr || !map(context, s.domain, s.r, &out)) return sBTRect{0, 0, 0, 0};
  return out;
}

bool Same(sBTRect const& a, sBTRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

void ComputeFocusRoi(sAFStatsWindows const& w, u8 const weights[16], bool statsScaled, u32 pdafState,
                     u32 focusNowKind, AFRectMapper map, void* context, s32* matrixWindow, sAFFocusRoi* out) {
  if (out == nullptr || weights == nullptr) return;
  sBTRect one{0, 0, 0, 0};
  bool single = false;
  if (w.secondary != -1 && w.secondarySize != 0) {
    one = Mapped(map, context, AFStatsRect(w, statsScaled, w.secondaryX, w.secondaryY, w.secondarySize));
    single = true;
  } else if (w.primary != 0xFFFF && w.primarySize != 0 && pdafState == 1 && (focusNowKind == 1 || focusNowKind == 2)) {
    // Set before the index check, so a refused primary window yields zero rectangles and does not
    // fall through to the union below.
    single = true;
    if (w.primary > 15) LUMO_ERROR(10, "AF roi: primary window %u refused\n", (unsigned)w.primary);
    else one = Mapped(map, context, AFStatsRect(w, statsScaled, w.x[w.primary], w.y[w.primary], w.primarySize));
  }
  if (single) {
    out->focusRoi[0] = out->focusRoi[1] = out->focusRoi[2] = one;
    // The next union is compared with this rectangle, so returning from a single window to a
    // different union also drops the matrix window.
    out->previousFocusRoi = one;
    return;
  }
  // The union of the weighted windows, edges in 32 bits as the record
  // keeps them.
  u32 left = 0xFFFFFFFF, top = 0xFFFFFFFF, right = 0, bottom = 0;
  for (u32 i = 0; i < 16; ++i) {
    if (weights[i] == 0) continue;
    sBTRect const r = Mapped(map, context, AFStatsRect(w, statsScaled, w.x[i], w.y[i], w.size[i]));
    if (r.x < left) left = r.x;
    if (r.y < top) top = r.y;
    if (r.x + r.width > right) right = r.x + r.width;
    if (r.y + r.height > bottom) bottom = r.y + r.height;
  }
  sBTRect const u{left, top, right - left, bottom - top};
  out->focusRoi[0] = u;
  // This has to come before the matrix window is read below; a union that moved therefore reports
  // a zero second rectangle in the same frame.
  if (!Same(u, out->previousFocusRoi) && matrixWindow != nullptr) *matrixWindow = -1;
  out->focusRoi[1] = sBTRect{0, 0, 0, 0};
  s32 const m = matrixWindow != nullptr ? *matrixWindow : -1;
  if (m > 15) LUMO_ERROR(10, "AF roi: matrix window %d refused\n", (int)m);
  else if (m >= 0) out->focusRoi[1] = Mapped(map, context, AFStatsRect(w, statsScaled, w.x[m], w.y[m], w.size[m]));
  out->focusRoi[2] = sBTRect{0, 0, 0, 0};
  out->previousFocusRoi = u;
}

void UpdateGridWindows(sAFStatsWindows const& w, bool statsScaled, u32 W, u32 H, AFRectMapper map, void* context,
                       sAFGridWindows* out) {
  if (out == nullptr) return;
  memset(out, 0, sizeof *out);
  auto nests = [&]() {  // window 0 starts inside window 15's right and bottom edges
    // Only window 15's far edges are tested: with window 15 at x 100 and 50 wide, a window 0 at x
    // 120 passes, and so does one at x 20.
    return u16(w.x[0] < w.x[15] + s32(w.size[15] >> 16) && w.y[0] < w.y[15] + s32(w.size[15] & 0xFFFF));
  };
  if (w.secondaryEnable == 0) {
    u32 n = 0;
    // A count of 16 is possible only when primary names none of the windows, as 0xFFFF does.
    for (u32 i = 0; i < 16; ++i)
      if (w.size[i] != 0 && i != w.primary) n++;
    if (w.size[15] != 0 && n == 16) out->nestedLayout = nests();
    else out->gridOf15 = n == 15;
  } else {
    if (w.secondary == 15 && w.primary != 15) out->nestedLayout = nests();
    out->secondaryInGrid = w.secondary >= 0 && w.secondary < 16;
  }
  // The layout flags above need no mapping, so they are already set when this returns.
  if (W == 0 || H == 0) return;  // no processing window: nothing to normalise
  for (u32 i = 0; i < 16; ++i) {
    sBTRect const r = Mapped(map, context, AFStatsRect(w, statsScaled, w.x[i], w.y[i], w.size[i]));
    // The product is taken in 64 bits because a coordinate above 4294967 times 1000 overflows 32.
    // An x of 960 in a width of 1920 gives 500.
    u16 const v[4] = {u16(u64(r.x) * 1000 / W), u16(u64(r.y) * 1000 / H), u16(u64(r.width) * 1000 / W),
                      u16(u64(r.height) * 1000 / H)};
    memcpy(out->host[i], v, sizeof v);
    // Division truncates, so a window 1 wide in 1920 has width 0 here and stays out of grid, while
    // host still receives its origin.
    if (i != w.primary && v[2] != 0 && v[3] != 0) memcpy(out->grid[i], v, sizeof v);
  }
}

void UpdateBlurWindows(sAFStatsWindows const& w, bool statsScaled, bool inUse, u32 W, u32 H, AFRectMapper map,
                       AFRectMapper toBlur, void* context, u16 out[16][4]) {
  if (out == nullptr) return;
  // out is a pointer here, so the size is spelled out as 16 rows of out[0]; sizeof out would give
  // only the pointer's size.
  memset(out, 0, 16 * sizeof out[0]);
  if (!inUse || W == 0 || H == 0) return;  // no engine window: nothing to normalise
  for (u32 i = 0; i < 16; ++i) {
    if (i == w.primary) continue;
    sBTRect const p = Mapped(map, context, AFStatsRect(w, statsScaled, w.x[i], w.y[i], w.size[i]));
    // The second mapping takes the first one's result, so both must be applied in this order;
    // source 0 marks a processing-window rectangle.
    sBTRect const b = Mapped(toBlur, context, sAFStatsRect{p, 0});
    u16 const width = u16(u64(b.width) * 1000 / W), height = u16(u64(b.height) * 1000 / H);
    if (width == 0 || height == 0) continue;
    u16 const v[4] = {u16(u64(b.x) * 1000 / W), u16(u64(b.y) * 1000 / H), width, height};
    memcpy(out[i], v, sizeof v);
  }
}

/*
 * Maps statistics windows from sensor coordinates into the statistics block's own pixels, programs
 * them through the driver and mirrors their sizes in the statistics header. The free functions
 * compute the rectangles for a given geometry (crop, scale, decimation shifts, limits), and the
 * class methods store requests, call those functions and pass the results on. The class keeps the
 * requests in sensor coordinates, so ReapplyWindows can place them again when the geometry
 * changes. Face, floating and bracket windows temporarily take over AF windows without touching
 * the stored requests, so what they replace is read back from the driver first. Face AF therefore
 * runs in order: choose the window, update from the detected face, then program it.
 */
#include "filters/FESTAT/FEStatWindows.h"

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

// Because this operator is noexcept, a null from the heap makes the new expression yield null
// instead of running the constructor.
void* CFEStatWindows::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void CFEStatWindows::operator delete(void* p) noexcept { _lumoFree(p); }

namespace {

char const kSrc[] = "FEStatWindows.cpp";

i64 Min(i64 a, i64 b) { return a < b ? a : b; }
i64 Max(i64 a, i64 b) { return a > b ? a : b; }
u32 MinU(u32 a, u32 b) { return a < b ? a : b; }
u32 Down4(u32 v) { return v & ~3u; }
// Width goes in the high half and height in the low half: 640 x 480 gives 0x028001E0. A width
// above 16 bits loses its upper bits in the shift.
u32 Packed(u32 w, u32 h) { return w << 16 | (h & 0xFFFF); }

}  // namespace

// Returns the window relative to the crop origin, at least 8 pixels inside the crop's far edges.
// With a crop at x 100 of width 1000, a window at 50 of width 100 becomes x 0, width 50, while one
// starting at 2000 becomes x 992, width 8.
sBTRect FEStatCropClip(sFEStatGeometry const& g, sBTRect const& r) {
  // Signed 64-bit arithmetic lets a window left of or above the crop give a negative offset
  // instead of wrapping.
  i64 x = r.x, y = r.y, w = r.width, h = r.height;
  i64 x0 = g.crop.x, y0 = g.crop.y, W = g.crop.width, H = g.crop.height;
  i64 nx = Min(Max(x - x0, 0), W - 8);
  i64 ny = Min(Max(y - y0, 0), H - 8);
  i64 nw = Min(Max(x + w - x0, 8), W) - nx;
  i64 nh = Min(Max(y + h - y0, 8), H) - ny;
  // A crop narrower than 8 pixels makes W - 8 negative, so the results are floored at 0 before
  // they turn unsigned.
  return sBTRect{static_cast<u32>(Max(nx, 0)), static_cast<u32>(Max(ny, 0)), static_cast<u32>(Max(nw, 0)),
                 static_cast<u32>(Max(nh, 0))};
}

// Maps the edges rather than the size, so the far edge can be limited separately by the crop and
// by the block limit. The near edge is not held below the far one: a region beyond the crop can
// come out with left past right, and callers that need a size must check for that.
sFEStatBlockRect FEStatRegionMap(sFEStatGeometry const& g, sBTRect const& r) {
  i64 x0 = g.crop.x, y0 = g.crop.y;
  u32 re = static_cast<u32>(Max(static_cast<i64>(r.x) + r.width - x0, 8));
  // A crop dimension of 0 means no crop, so it must not limit the edge to 0.
  if (g.crop.width != 0) re = MinU(re, g.crop.width);
  u32 be = static_cast<u32>(Max(static_cast<i64>(r.y) + r.height - y0, 8));
  if (g.crop.height != 0) be = MinU(be, g.crop.height);
  u32 right = g.ScaledX(re & 0xFFFF), bottom = g.ScaledY(be & 0xFFFF);
  // The limits are given before decimation, so they are shifted down before being compared with
  // the scaled edge.
  if (g.limitX != 0) right = MinU(right, g.limitX >> g.shiftX);
  if (g.limitY != 0) bottom = MinU(bottom, g.limitY >> g.shiftY);
  u32 left = g.ScaledX(static_cast<u32>(Max(static_cast<i64>(r.x) - x0, 0))) & 0xFFFF;
  u32 top = g.ScaledY(static_cast<u32>(Max(static_cast<i64>(r.y) - y0, 0))) & 0xFFFF;
  return sFEStatBlockRect{left, top, right & 0xFFFF, bottom & 0xFFFF};
}

// Divides by the 16.16 scale and adds the crop origin back: at a scale of 0x8000, a block width of
// 100 returns 200. Division truncates, and alignment applied on the way in is not undone, so a
// round trip may differ slightly from the request. The shift is done in 64 bits because a value of
// 65536 or more would overflow 32.
sBTRect FEStatBackMap(sFEStatGeometry const& g, sBTRect const& b) {
  u32 sx = g.Sx(), sy = g.Sy();
  auto div = [](u32 v, u32 s) { return s == 0 ? 0u : static_cast<u32>((static_cast<u64>(v) << 16) / s); };
  return sBTRect{g.crop.x + div(b.x, sx), g.crop.y + div(b.y, sy), div(b.width, sx), div(b.height, sy)};
}

// Keeps the window inside the frame rounded down to 4 pixels, by moving the start first and
// trimming the size afterwards. In a frame 1000 block pixels wide, a window at 990 of width 20 is
// cut to width 10, and one starting at 1200 begins at 996 with at most 4 pixels.
sFEStatBlockRect FEStatAEWindowMap(sFEStatGeometry const& g, sBTRect const& req) {
  sBTRect r = g.CropActive() ? FEStatCropClip(g, req) : req;
  u32 fw = g.crop.width != 0 ? g.crop.width : g.inputWidth;
  u32 fh = g.crop.height != 0 ? g.crop.height : g.inputHeight;
  u32 fwb = Down4(g.ScaledX(fw)), fhb = Down4(g.ScaledY(fh));
  // A frame narrower than one 4-pixel step leaves no room: the window starts at 0.
  u32 left = MinU(fwb >= 4 ? fwb - 4 : 0, g.ScaledX(r.x));
  u32 top = MinU(fhb >= 4 ? fhb - 4 : 0, g.ScaledY(r.y));
  u32 width = g.ScaledX(r.width), height = g.ScaledY(r.height);
  if (left + width > fwb) width = fwb > left ? fwb - left : 0;
  if (top + height > fhb) height = fhb > top ? fhb - top : 0;
  return sFEStatBlockRect{left, top, left + width, top + height};
}

// Only an active crop limits this window. Without one, the request is scaled as it stands, with no
// alignment or trimming to the frame.
sFEStatBlockRect FEStatAWBWindowMap(sFEStatGeometry const& g, sBTRect const& req) {
  sBTRect r = g.CropActive() ? FEStatCropClip(g, req) : req;
  u32 left = g.ScaledX(r.x), top = g.ScaledY(r.y);
  return sFEStatBlockRect{left, top, left + g.ScaledX(r.width), top + g.ScaledY(r.height)};
}

// Aligns the start down and the size up to 4 pixels, then keeps the window clear of the frame
// borders: at least 12 pixels on the left, and 12 on the right and 58 at the bottom when the frame
// size is known.
sFEStatBlockRect FEStatAFWindowMap(sFEStatGeometry const& g, sBTRect const& req) {
  sBTRect r = req;
  u32 fw = g.inputWidth, fh = g.inputHeight;
  if (g.CropActive()) {
    r = FEStatCropClip(g, req);
    fw = g.crop.width;
    fh = g.crop.height;
  }
  u32 L = Down4(g.ScaledX(r.x)), T = Down4(g.ScaledY(r.y));
  u32 fwb = g.ScaledX(fw), fhb = g.ScaledY(fh);
  u32 wb = Down4(g.ScaledX(r.width) + 3) & 0x1FFFF, hb = Down4(g.ScaledY(r.height) + 3) & 0x1FFFF;
  // Unsigned on purpose: a window beyond the margins keeps its own size.
  u32 width = MinU(fwb - L - 24, wb), height = MinU(fhb - T - 8, hb);
  u32 left = L > 12 ? L : 12, top = T != 0 ? T : 4;
  if (fw != 0 && fh != 0) {
    left = MinU(left, Down4(fwb - width - 12));
    top = MinU(top, Down4(fhb - height - 58));
  }
  return sFEStatBlockRect{left, top, (left + width) & 0xFFFF, (top + height) & 0xFFFF};
}

// Aligns like the AF mapping but without its border margins. Returns false and leaves the output
// untouched when the crop height is 0 or nothing of the window remains in the frame.
bool FEStatAWBFaceWindowMap(sFEStatGeometry const& g, sBTRect const& req, sFEStatBlockRect* out) {
  if (g.crop.height == 0) return false;
  sBTRect r = req;
  // The height is capped at 9/10 of the crop before clipping, so even a face filling the frame
  // gives a window shorter than the crop.
  r.height = MinU(r.height, g.crop.height * 9 / 10);
  u32 fw = g.inputWidth, fh = g.inputHeight;
  if (g.CropActive()) {
    r = FEStatCropClip(g, r);
    fw = g.crop.width;
    fh = g.crop.height;
  }
  u32 L = Down4(g.ScaledX(r.x)), T = Down4(g.ScaledY(r.y));
  u32 fwb = g.ScaledX(fw), fhb = g.ScaledY(fh);
  u32 wb = Down4(g.ScaledX(r.width) + 3) & 0x1FFFF, hb = Down4(g.ScaledY(r.height) + 3) & 0x1FFFF;
  u32 width = MinU(fwb > L ? fwb - L : 0, wb), height = MinU(fhb > T ? fhb - T : 0, hb);
  u32 left = L, top = T;
  if (fw != 0 && fh != 0) {
    left = MinU(left, Down4(fwb - width));
    top = MinU(top, Down4(fhb - height));
  }
  if (width == 0 || height == 0) return false;
  *out = sFEStatBlockRect{left, top, left + width, top + height};
  return true;
}

// Builds two windows around the face centre, at 40% and 60% of its size. A 200 x 200 face at (100,
// 100) gives 80 x 80 at (160, 160) and 120 x 120 at (140, 140).
void FEStatAWBFaceWindows(sBTRect const& face, sBTRect out[2]) {
  u32 cx = face.x + face.width / 2, cy = face.y + face.height / 2;
  float const ratio[2] = {0.4f, 0.6f};
  for (int k = 0; k < 2; ++k) {
    u32 w = static_cast<u32>(static_cast<float>(face.width) * ratio[k]);
    u32 h = static_cast<u32>(static_cast<float>(face.height) * ratio[k]);
    out[k] = sBTRect{cx - w / 2, cy - h / 2, w, h};
  }
}

// Uses two thresholds so that a face near the limit does not toggle the result on every frame. In
// scene mode 0, a size of 164 or less is false and 189 or more is true, while 170 keeps the
// previous answer. Scene modes above 2 keep it whatever the size.
bool FEStatLargeFace(u32 sceneMode, float size, bool previous) {
  float off, on;
  if (sceneMode == 1 || sceneMode == 2) {
    off = 582.0f;
    on = 614.0f;
  } else if (sceneMode == 0) {
    off = 164.0f;
    on = 189.0f;
  } else {
    return previous;
  }
  if (size <= off) return false;
  if (size >= on) return true;
  return previous;
}

// The lowest set bit wins: mask 0x0014 gives window 2. An empty mask gives kNoIndex.
u16 FEStatFloatingIndex(u16 mask) {
  for (u16 i = 0; i < 16; ++i)
    if ((mask >> i) & 1) return i;
  return CFEStatWindows::kNoIndex;
}

// Rounds the scaled intervals up to a multiple of 4: 10 becomes 12, and 0 stays 0. The vertical
// result is the first output, although the horizontal interval is the first input.
void FEStatTileInterval(sFEStatGeometry const& g, u32 horizontal, u32 vertical, u32* v, u32* h) {
  *v = Down4(g.ScaledY(vertical) + 3);
  *h = Down4(g.ScaledX(horizontal) + 3);
}

// Counts how many whole steps fit the mapped region, rounded down to even and raised to at least
// 16 across and 2 down, then rebuilds the region from those counts. Returns false with the output
// untouched when a step would be 0.
bool FEStatZoomThumbnails(sFEStatGeometry const& g, sBTRect const& r, u32 across, u32 down, sFEStatThumbnails* out) {
  sFEStatBlockRect b = FEStatRegionMap(g, r);
  u32 stepX = across == 0 ? 0 : r.width / across, stepY = down == 0 ? 0 : r.height / down;
  // A zero step would divide by zero: the thumbnails keep their set-up.
  if (stepX == 0 || stepY == 0) return false;
  u32 nx = ((b.right > b.left ? b.right - b.left : 0) / stepX) & ~1u;
  u32 ny = ((b.bottom > b.top ? b.bottom - b.top : 0) / stepY) & ~1u;
  if (nx < 16) nx = 16;
  if (ny < 2) ny = 2;
  u32 limX = (g.limitX != 0 ? g.limitX : g.inputWidth) >> g.shiftX;
  u32 limY = (g.limitY != 0 ? g.limitY : g.inputHeight) >> g.shiftY;
  u32 right = b.left + nx * stepX, bottom = b.top + ny * stepY;
  // A region pushed past the limit is moved back rather than just cut. With 16 steps of 100 from
  // left 3000 and a limit of 4000, right is 4600, so left moves back by 600 to 2400. If there is
  // not enough room on the left, it starts at 0 and ends up narrower.
  if (right > limX) {
    u32 excess = right - limX;
    b.left = b.left > excess ? b.left - excess : 0;
    right = limX;
  }
  if (bottom > limY) {
    u32 excess = bottom - limY;
    b.top = b.top > excess ? b.top - excess : 0;
    bottom = limY;
  }
  b.right = right;
  b.bottom = bottom;
  *out = sFEStatThumbnails{b, nx, ny, Packed(stepX * nx, stepY * ny)};
  return true;
}

// --- CFEStatWindows ---

namespace {
bool IndexOk(u32 i, u32 n, char const* what) {
  if (i < n) return true;
  CLogger::Error("ERR: ", kSrc, __LINE__, "%s window %u out of range (0-%u)", what, i, n - 1);
  return false;
}
}  // namespace

void CFEStatWindows::ProgramAE(u32 i, sFEStatBlockRect const& b) {
  drv->AWBAEWindowCongfig(i, b.left, b.top, b.right, b.bottom);
}

// AE and AWB windows share one set of driver windows and one request array, so for the same index
// the later of AEWindowSet and AWBWindowSet decides the position. Each writes only its own size
// word in the header.
int CFEStatWindows::AEWindowSet(u32 i, sBTRect const& r) {
  if (!IndexOk(i, kAEWindows, "AE")) return -1;
  ae[i] = r;
  sFEStatBlockRect b = FEStatAEWindowMap(geometry, r);
  hdr->aeSize[i] = Packed(b.Width(), b.Height());
  ProgramAE(i, b);
  return 0;
}

int CFEStatWindows::AWBWindowSet(u32 i, sBTRect const& r) {
  if (!IndexOk(i, kAEWindows, "AWB")) return -1;
  ae[i] = r;
  sFEStatBlockRect b = FEStatAWBWindowMap(geometry, r);
  hdr->awbSize[i] = Packed(b.Width(), b.Height());
  ProgramAE(i, b);
  return 0;
}

// Programs the window without recording it in af[], which lets the face, floating and bracket
// paths borrow a window while the request survives. The header gets the aligned and clamped
// values, not the requested ones. An index out of range is ignored.
void CFEStatWindows::ConfigAFWindow(u32 i, sBTRect const& r) {
  if (i >= kAFWindows) return;
  sFEStatBlockRect b = FEStatAFWindowMap(geometry, r);
  drv->AFWindowCongfig(i, b.left, b.top, b.right, b.bottom);
  u32 width = (b.right - b.left) & 0xFFFF, height = (b.bottom - b.top) & 0xFFFF;
  hdr->afSize[i] = Packed(width, height);
  hdr->afStartX[i] = b.left;
  hdr->afStartY[i] = b.top;
}

int CFEStatWindows::AFWindowSet(u32 i, sBTRect const& r) {
  if (!IndexOk(i, kAFWindows, "AF")) return -1;
  af[i] = r;
  // Sampled before faceSaved changes below, because FaceApplied compares faceCurrent with
  // faceSaved and would give a different answer afterwards.
  bool applied = FaceApplied();
  ConfigAFWindow(i, r);
  // The saved window is what the block actually holds, read back and mapped to sensor coordinates.
  // While no face is applied, faceCurrent has to follow it, or the two would differ and a face
  // would appear to be applied.
  if (i == faceIndex) {
    sBTRect b{};
    drv->AFWindowGet(i, &b);
    faceSaved = FEStatBackMap(geometry, b);
    if (!applied) faceCurrent = faceSaved;
  }
  if (i == floatingIndex) {
    floating = floatingCopy = FEStatBackMap(geometry, [&] {
      sBTRect b{};
      drv->AFWindowGet(i, &b);
      return b;
    }());
  }
  return 0;
}

int CFEStatWindows::AFWindowsSet(sBTRect const r[kAFWindows], u8 const enable[kAFWindows]) {
  for (u32 i = 0; i < kAFWindows; ++i) AFWindowSet(i, r[i]);
  // Runs after all windows are placed, because ConfigAFWindow writes a real size into the header
  // and a disabled window has to end with size 0.
  for (u32 i = 0; i < kAFWindows; ++i) {
    drv->AFCongfig(i, enable[i] != 0);
    hdr->afEnable[i] = enable[i] != 0 ? 1 : 0;
    if (enable[i] == 0) hdr->afSize[i] = 0;
  }
  return 0;
}

// Reports what the driver holds rather than the stored request, so clipping and rounding show in
// the result. Returns -1 for a bad index or a null pointer.
int CFEStatWindows::AEWindowGet(u32 i, sBTRect* r) {
  if (!IndexOk(i, kAEWindows, "AE") || r == nullptr) return -1;
  sBTRect b{};
  drv->AWBAEWindowGet(i, &b);
  *r = FEStatBackMap(geometry, b);
  return 0;
}

int CFEStatWindows::AFWindowGet(u32 i, sBTRect* r) {
  if (!IndexOk(i, kAFWindows, "AF") || r == nullptr) return -1;
  sBTRect b{};
  drv->AFWindowGet(i, &b);
  *r = FEStatBackMap(geometry, b);
  return 0;
}

// Programs and enables the window but does not store it in ae[]. When the mapping is refused, the
// driver and the header keep their earlier state.
bool CFEStatWindows::ConfigAWBWindow(u32 i, sBTRect const& r) {
  sFEStatBlockRect b{};
  if (i >= kAEWindows || !FEStatAWBFaceWindowMap(geometry, r, &b)) return false;
  drv->AWBAEWindowCongfig(i, b.left, b.top, b.right, b.bottom);
  drv->AWBAECongfig(i, true);
  hdr->awbSize[i] = Packed(b.Width(), b.Height());
  return true;
}

// Windows 2 and 3 belong to the face, which is why ReapplyWindows skips them. Without a face they
// are switched off, given a fixed 100 x 100 rectangle and reported with size 0.
void CFEStatWindows::ConfigAWBWindow4FD(sBTRect const& face) {
  if (face.width != 0 && face.height != 0) {
    sBTRect w[2];
    FEStatAWBFaceWindows(face, w);
    for (u32 k = 0; k < 2; ++k)
      if (w[k].width != 0 && w[k].height != 0) ConfigAWBWindow(2 + k, w[k]);
    return;
  }
  for (u32 i = 2; i <= 3; ++i) {
    drv->AWBAECongfig(i, false);
    drv->AWBAEWindowCongfig(i, 0, 0, 100, 100);
    hdr->awbSize[i] = 0;
  }
}

void CFEStatWindows::AFFloatingWindowSet(u16 mask) {
  floatingIndex = FEStatFloatingIndex(mask);
  if (floatingIndex == kNoIndex) return;
  sBTRect b{};
  drv->AFWindowGet(floatingIndex, &b);
  floating = floatingCopy = FEStatBackMap(geometry, b);
}

// Puts the given rectangle into the floating window; a zero width or height turns the window off.
// The size kept for the header is the scaled request, which can differ from the aligned size
// ConfigAFWindow writes to afSize.
void CFEStatWindows::ConfigAF4Floating(sBTRect const& r) {
  if (floatingIndex == kNoIndex) {
    floatingHeaderIndex = 0xFFFFFFFF;
    floatingHeaderSize = 0;
    return;
  }
  ConfigAFWindow(floatingIndex, r);
  floatingHeaderIndex = floatingIndex;
  floatingHeaderSize = Packed(geometry.ScaledX(r.width), geometry.ScaledY(r.height));
  bool on = r.width != 0 && r.height != 0;
  drv->AFCongfig(floatingIndex, on);
  hdr->afEnable[floatingIndex] = on ? 1 : 0;
}

// Works directly on the block-pixel windows in the driver, without going back to the requests.
// Disabled windows are skipped, and an enabled one is written again only if the clamp changed it.
void CFEStatWindows::ValidateFloatingWindow() {
  u32 fwd = Down4((geometry.crop.width != 0 ? geometry.crop.width : geometry.inputWidth) >> geometry.shiftX);
  u32 fhd = Down4((geometry.crop.height != 0 ? geometry.crop.height : geometry.inputHeight) >> geometry.shiftY);
  auto clamp = [&](sBTRect& b) {
    sBTRect was = b;
    b.x = MinU(fwd >= 4 ? fwd - 4 : 0, b.x);
    b.y = MinU(fhd >= 4 ? fhd - 4 : 0, b.y);
    if (b.x + b.width > fwd) b.width = fwd > b.x ? fwd - b.x : 0;
    if (b.y + b.height > fhd) b.height = fhd > b.y ? fhd - b.y : 0;
    return b.x != was.x || b.y != was.y || b.width != was.width || b.height != was.height;
  };
  for (u32 i = 0; i < kAEWindows; ++i) {
    if (drv->IsAWBAEWindowEnable(i) == 0) continue;
    sBTRect b{};
    drv->AWBAEWindowGet(i, &b);
    if (clamp(b)) drv->AWBAEWindowCongfig(i, b.x, b.y, b.x + b.width, b.y + b.height);
  }
  for (u32 i = 0; i < kAFWindows; ++i) {
    if (drv->IsAFWindowEnable(i) == 0) continue;
    sBTRect b{};
    drv->AFWindowGet(i, &b);
    if (clamp(b)) drv->AFWindowCongfig(i, b.x, b.y, b.x + b.width, b.y + b.height);
  }
}

// Places the stored requests again for the current geometry. A request with zero width or height
// counts as not set and is skipped. ConfigAWBWindow also enables each window it places.
void CFEStatWindows::ReapplyWindows() {
  static u32 const kAWB[] = {0, 1, 4, 5, 6, 7};
  for (u32 i : kAWB)
    if (ae[i].width != 0 && ae[i].height != 0) ConfigAWBWindow(i, ae[i]);
  for (u32 i = 0; i < kAFWindows; ++i)
    if (af[i].width != 0 && af[i].height != 0) ConfigAFWindow(i, af[i]);
}

bool FEStatAWBFaceRect(float x, float y, float w, float h, u32 outW, u32 outH, u32 scale, sBTRect* out) {
  // Written as a negated "all within range" test so that a NaN, which fails every comparison, is
  // rejected as well.
  if (!(x <= 1.0f && y <= 1.0f && w <= 1.0f && h <= 1.0f)) {
    CLogger::Error("ERR: ", kSrc, __LINE__, "Invalid window from ROI service x %f y %f w %f h %f", static_cast<double>(x),
                   static_cast<double>(y), static_cast<double>(w), static_cast<double>(h));
    return false;
  }
  // Negative values are outside the output too: taken as 0.
  auto frac = [](float v) { return v > 0.0f ? v : 0.0f; };
  u32 w0 = static_cast<u32>(frac(w) * static_cast<float>(outW)), h0 = static_cast<u32>(frac(h) * static_cast<float>(outH));
  // The scale has 12 fraction bits, so 4096 keeps the size. With an output width of 1000, x 0.5, w
  // 0.2 and scale 6144, the width grows from 200 to 300 and x moves from 500 to 450, which keeps
  // the centre in place.
  u32 w1 = static_cast<u32>((static_cast<u64>(w0) * scale) >> 12), h1 = static_cast<u32>((static_cast<u64>(h0) * scale) >> 12);
  i32 x1 = static_cast<i16>(static_cast<i32>(frac(x) * static_cast<float>(outW)) -
                            (static_cast<i32>(w1) - static_cast<i32>(w0)) / 2);
  i32 y1 = static_cast<i16>(static_cast<i32>(frac(y) * static_cast<float>(outH)) -
                            (static_cast<i32>(h1) - static_cast<i32>(h0)) / 2);
  // A start left of or above the output moves to 0 with its size kept; only an overrun at the far
  // edge shortens the window below.
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  u32 ux = static_cast<u32>(x1), uy = static_cast<u32>(y1);
  if (ux + w1 > outW) w1 = outW > ux ? outW - ux : 0;
  if (uy + h1 > outH) h1 = outH > uy ? outH - uy : 0;
  *out = sBTRect{ux, uy, w1, h1};
  return true;
}

void CFEStatWindows::BracketWindowsSet(sBTRect const r[kAFWindows]) {
  for (u32 i = 0; i < kAFWindows; ++i) bracket[i] = r[i];
  bracketConfigured = true;
}

// Replaces one window of the set but does not arm it: ConfigAFWindow4BracketCapture does nothing
// until BracketWindowsSet has set bracketConfigured.
int CFEStatWindows::BracketWindowSet(u32 i, sBTRect const& r) {
  if (!IndexOk(i, kAFWindows, "bracket")) return -1;
  bracket[i] = r;
  return 0;
}

// Meant to be called once per frame. The first bracket frame saves the current windows, each
// bracket frame programs the bracket set, and the last one only marks a restore, which the next
// call carries out. That delay keeps the bracket windows in place for the last frame itself.
void CFEStatWindows::ConfigAFWindow4BracketCapture(sFEStatBracketFrame const& f) {
  if (!bracketConfigured) return;
  if (f.bracket && f.index == 0) {
    // Has to run before the bracket windows are programmed further down, since the driver and the
    // header are the source of the saved state.
    for (u32 i = 0; i < kAFWindows; ++i) {
      saved[i].enable = hdr->afEnable[i];
      sBTRect b{};
      drv->AFWindowGet(i, &b);
      saved[i].r = FEStatBackMap(geometry, b);
    }
  }
  // Puts the saved windows back and disarms the bracket, so a later burst needs BracketWindowsSet
  // again. The size is zeroed after ConfigAFWindow, which would otherwise leave a nonzero size for
  // a disabled window.
  if (restorePending) {
    for (auto& b : bracket) b = sBTRect{};
    restorePending = false;
    for (u32 i = 0; i < kAFWindows; ++i) {
      ConfigAFWindow(i, saved[i].r);
      drv->AFCongfig(i, saved[i].enable != 0);
      hdr->afEnable[i] = saved[i].enable;
      if (saved[i].enable == 0) hdr->afSize[i] = 0;
    }
    bracketConfigured = false;
    return;
  }
  if (f.bracket) {
    for (u32 i = 0; i < kAFWindows; ++i) {
      sBTRect const& r = bracket[i];
      // A rectangle with all four values 0 marks an unused window, which is switched off and
      // reported with size 0.
      bool on = r.x != 0 || r.y != 0 || r.width != 0 || r.height != 0;
      ConfigAFWindow(i, r);
      drv->AFCongfig(i, on);
      hdr->afEnable[i] = on ? 1 : 0;
      if (!on) hdr->afSize[i] = 0;
    }
  }
  if (f.last) restorePending = true;
}

// Applies one zoom step: r[0] is the crop-scale window, r[1] the tile region, r[2] the face AF
// limit, r[3] the histogram region and r[4] the thumbnail region. c and d are the horizontal and
// vertical tile intervals, and e and f the thumbnail samples across and down.
void CFEStatWindows::StatZoomUpdate(u32 a, u32 b, sBTRect const r[5], u32 c, u32 d, u32 e, u32 f) {
  CropScaleWindowSet(a, b, r[0]);

  tileIntervalH = c;
  tileIntervalV = d;
  drv->TileIntervalSet(geometry.ScaledY(d), geometry.ScaledX(c));
  sFEStatBlockRect t = FEStatRegionMap(geometry, r[1]);
  drv->TileRegisonSet(t.left, t.top, t.right, t.bottom);
  hdr->tileStartX = static_cast<u16>(t.left);
  hdr->tileStartY = static_cast<u16>(t.top);

  // Stored unmapped; UpdateAFFD maps it each time with the geometry then in force.
  faceAFLimit = r[2];
  sFEStatBlockRect hg = FEStatRegionMap(geometry, r[3]);
  drv->HistogramRegionSet(hg.left, hg.top, hg.right, hg.bottom);

  sFEStatThumbnails th{};
  // A refused thumbnail set-up is only logged. The other regions are already programmed, and the
  // renewal is still marked.
  if (FEStatZoomThumbnails(geometry, r[4], e, f, &th)) {
    drv->ThumbnailRegionSet(th.region.left, th.region.top, th.region.right, th.region.bottom);
    drv->ThumbnailDownsampleFactorSet(th.nx, th.ny);
  } else {
    CLogger::Error("ERR: ", kSrc, __LINE__, "zoom thumbnails of %u x %u samples over %u x %u refused", e, f,
                   r[4].width, r[4].height);
  }
  renewalPending = true;
}

namespace {
bool SameRect(sBTRect const& a, sBTRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
}  // namespace

// There is no separate flag: a face is applied exactly when the current rectangle differs from the
// saved one. Code that changes either must keep them equal while no face is in use.
bool CFEStatWindows::FaceApplied() const { return !SameRect(faceCurrent, faceSaved); }

void CFEStatWindows::AF4FDWindowSet(u16 index, u16 scale) {
  faceIndex = index;
  faceScale = scale;
  // While a face is applied, the driver may hold the face window, so reading it back here would
  // overwrite the saved original.
  if (FaceApplied() || index == kNoIndex || index >= kAFWindows) return;
  sBTRect b{};
  drv->AFWindowGet(index, &b);
  faceSaved = faceCurrent = FEStatBackMap(geometry, b);
}

// Only a real change of state sets faceChanged. Switching off makes the current rectangle the
// saved one, so the next ConfigAFWindow4FD puts the original window back.
void CFEStatWindows::AF4FDEnableSet(bool on) {
  if (on) {
    if (!faceEnable) faceChanged = true;
  } else {
    for (auto& v : faceRect) v = 0;
    faceCurrent = faceSaved;
    if (faceEnable) faceChanged = true;
  }
  faceEnable = on;
}

// Turns the selected face into a candidate AF window and decides whether it replaces the saved
// one. It only updates state; ConfigAFWindow4FD does the programming and has to follow.
void CFEStatWindows::UpdateAFFD(sFEStatFaces const& f) {
  bool selected = f.selected != 0xFFFFFFFF;
  bool faces = f.selected < 16 && f.count > 0;
  u32 thou[4] = {};
  u32 X = 0, Y = 0, Wf = 0, Hf = 0;
  if (faces) {
    float const v[4] = {f.x, f.y, f.w, f.h};
    for (u32 k = 0; k < 4; ++k) {
      // Negative and NaN inputs become 0, and the value is bounded before the cast because
      // converting an out-of-range float to an integer is undefined.
      float t = v[k] > 0.0f ? v[k] * 1000.0f : 0.0f;
      thou[k] = static_cast<u16>(t < 65535.0f ? static_cast<u32>(t) : 65535u);
    }
    // Positions go through thousandths and are then aligned down to 4 pixels: 0.25 of an output
    // 4000 wide is 250 thousandths, or 1000 pixels. Sizes follow the same path but never drop
    // below 4.
    X = Down4(static_cast<u32>(static_cast<u64>(f.outW) * thou[0] / 1000)) & 0x7FFFFF;
    Y = Down4(static_cast<u32>(static_cast<u64>(f.outH) * thou[1] / 1000)) & 0x7FFFFF;
    Wf = Down4(static_cast<u32>(static_cast<u64>(f.outW) * thou[2] / 1000));
    Hf = Down4(static_cast<u32>(static_cast<u64>(f.outH) * thou[3] / 1000));
    if (Wf < 4) Wf = 4;
    if (Hf < 4) Hf = 4;
  }
  // The size compared with the thresholds is the diagonal: a 300 x 400 face measures 500.
  faceSize = __builtin_sqrtf(static_cast<float>(Hf) * static_cast<float>(Hf) + static_cast<float>(Wf) * static_cast<float>(Wf));
  largeFace = FEStatLargeFace(f.sceneMode, faceSize, largeFace);
  if (Wf != 0 && Hf != 0 && f.faceAF) {
    sFEStatBlockRect w = FEStatAFWindowMap(geometry, sBTRect{X, Y, Wf, Hf});
    sFEStatBlockRect l = FEStatRegionMap(geometry, faceAFLimit);
    // Both rectangles are in block pixels here. Merely touching edges do not count as overlap, and
    // a face outside the limit loses its large-face state, so it must reach the upper threshold
    // again.
    bool overlap = w.right > w.left && w.bottom > w.top && w.right > l.left && w.bottom > l.top && w.left < l.right &&
                   w.top < l.bottom;
    if (!overlap) largeFace = false;
  }
  faceChanged = false;
  if (faces && faceIndex != kNoIndex && cropScaleConfigured && faceEnable && largeFace) {
    for (u32 k = 0; k < 4; ++k) faceRect[k] = thou[k];
    faceCurrent = sBTRect{X, Y, Wf, Hf};
  } else {
    for (auto& v : faceRect) v = 0;
    faceCurrent = faceSaved;
  }
  // With nothing selected, the large-face state is dropped explicitly, because in scene modes
  // above 2 FEStatLargeFace would carry the old answer on.
  if (!selected) {
    faceSize = 0.0f;
    largeFace = false;
  }
}

// Also serves as the restore path: without an accepted face, faceCurrent equals faceSaved and the
// original window is programmed. The header values are read after ConfigAFWindow because that call
// writes them.
void CFEStatWindows::ConfigAFWindow4FD() {
  if (faceIndex == kNoIndex || faceIndex >= kAFWindows) {
    faceHeader = FaceHeader{};
    return;
  }
  ConfigAFWindow(faceIndex, faceCurrent);
  faceHeader.index = faceIndex;
  faceHeader.packedSize = Packed(geometry.ScaledX(faceRect[2]), geometry.ScaledY(faceRect[3]));
  faceHeader.originX = geometry.ScaledX(faceRect[0]);
  faceHeader.originY = geometry.ScaledY(faceRect[1]);
  faceHeader.afSize = faceHeader.packedSize != 0 ? hdr->afSize[faceIndex] : 0;
  faceHeader.afX = hdr->afStartX[faceIndex];
  faceHeader.afY = hdr->afStartY[faceIndex];
}

void CFEStatWindows::TileIntervalSet(u32 horizontal, u32 vertical) {
  tileIntervalH = horizontal;
  tileIntervalV = vertical;
  u32 v = 0, h = 0;
  FEStatTileInterval(geometry, horizontal, vertical, &v, &h);
  drv->TileIntervalSet(v, h);
}

int CFEStatWindows::ThumbnailConfigSet(u32 index, bool enable, u32 generator, u32 input) {
  if (!IndexOk(index, 6, "thumbnail")) return -1;
  u8 on = enable ? 1 : 0;
  // The count changes only when the state does, so enabling a thumbnail twice counts it once.
  if (on != thumbnailEnable[index]) {
    if (on != 0)
      ++thumbnailCount;
    else if (thumbnailCount > 0)
      --thumbnailCount;
  }
  thumbnailEnable[index] = on;
  drv->ThumbnailEnable(index, enable);
  drv->ThumbnailConfig(index, generator, input);
  return 0;
}

void CFEStatWindows::ThumbnailDownsampleSet(u32 x, u32 y) {
  thumbDownX = geometry.ScaledX(x);
  thumbDownY = geometry.ScaledY(y);
  drv->ThumbnailDownsampleFactorSet(thumbDownX, thumbDownY);
}

void CFEStatWindows::LocalHistogramSet(u32 blockWidth, u32 blockHeight, u32 input) {
  localBlockW = geometry.ScaledX(blockWidth);
  localBlockH = geometry.ScaledY(blockHeight);
  drv->LocalHistogramConfig(input);
  drv->LocalHistogramBlockSizeSet(localBlockW, localBlockH);
}

// The request is kept unscaled and only a copy is scaled, so scaling never builds up in the stored
// values. Entries 4 to 7 take the horizontal scale and 8 to 11 the vertical one.
void CFEStatWindows::FPNSConfigSet(sCFEStatFPNSConfig const& c) {
  fpnsRequested = c;
  sCFEStatFPNSConfig s = c;
  for (u32 i = 4; i <= 7; ++i) s.values[i] = geometry.ScaledX(s.values[i]);
  for (u32 i = 8; i <= 11; ++i) s.values[i] = geometry.ScaledY(s.values[i]);
  s.values[9] &= 0xFFFF;
  drv->FPNSConfigSet(&s);
}

void CFEStatWindows::FPNSSizeSet(sBTRect const& r, sCFEStatFPNSSize const& sizes) {
  sFEStatBlockRect b = FEStatRegionMap(geometry, r);
  drv->FPNSRegionSet(b.left, b.top, b.right, b.bottom);
  // Packs the scaled requested size, which can exceed the region programmed above when the crop or
  // a limit has cut it.
  fpnsPackedSize = Packed(geometry.ScaledX(r.width), geometry.ScaledY(r.height));
  drv->FPNSSizeSet(&sizes);
}

// Also copies the decimation shifts to the header and sets cropScaleConfigured, without which
// UpdateAFFD does not accept a face.
void CFEStatWindows::CropScaleWindowSet(u32 first, u32 second, sBTRect const& r) {
  cropScaleFirst = first;
  cropScaleSecond = second;
  cropScale = r;
  hdr->decimationShiftX = geometry.shiftX;
  hdr->decimationShiftY = geometry.shiftY;
  cropScaleW = geometry.ScaledX(r.width);
  cropScaleH = geometry.ScaledY(r.height);
  cropScaleConfigured = true;
}

// Forgets the requests only; the driver keeps its windows. ReapplyWindows then has nothing to
// place until new requests are stored.
void CFEStatWindows::RequestsClear() {
  for (auto& r : ae) r = sBTRect{};
  for (auto& r : af) r = sBTRect{};
}

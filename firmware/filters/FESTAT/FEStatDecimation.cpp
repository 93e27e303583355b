/*
 * Re-places the statistics regions whenever the crop, the decimation shifts or the windows change,
 * and prepares the phase-detection stage. RegionRequest stores rectangles in unscaled coordinates;
 * Process notes the frame's crop and shifts and, if something changed, lets
 * DecimationAndCropUpdate derive the block's settings again from those stored originals. The
 * geometry in `win` is shared by the window code and by all pipes, so it has to be current before
 * anything is scaled. The free functions hold the arithmetic and keep no state.
 */
#include "filters/FESTAT/FEStatDecimation.h"

#include "bases/CSensorTuningParam.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

// Being noexcept, a null from the allocator makes the new expression yield null without running
// the constructor, so the creator has to check the pointer.
void* CFEStatDecimation::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void CFEStatDecimation::operator delete(void* p) noexcept { _lumoFree(p); }

namespace {

char const kSrc[] = "FEStatDecimation.cpp";

u32 U32At(u8 const* p, u32 at) { return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<u32>(p[at + 3]) << 24; }
u16 U16At(u8 const* p, u32 at) { return static_cast<u16>(p[at] | p[at + 1] << 8); }
u32 MinU(u32 a, u32 b) { return a < b ? a : b; }
bool Same(sBTRect const& a, sBTRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

sBTRect FEStatFrameCrop(u8 const* meta, u32 size) {
  // The size must reach past byte 0x1DD0, which selects between a 16-bit and a 32-bit rectangle.
  // Both are moved by the origin at 0x1DAC and 0x1DB0. Short metadata gives an empty crop.
  if (meta == nullptr || size < 0x1DD1) return sBTRect{};
  if (meta[0x1DD0] != 0)
    return sBTRect{U32At(meta, 0x1DAC) + U16At(meta, 0x1D94), U32At(meta, 0x1DB0) + U16At(meta, 0x1D96),
                   U16At(meta, 0x1D98), U16At(meta, 0x1D9A)};
  return sBTRect{U32At(meta, 0x1D9C) + U32At(meta, 0x1DAC), U32At(meta, 0x1DA0) + U32At(meta, 0x1DB0),
                 U32At(meta, 0x1DA4), U32At(meta, 0x1DA8)};
}

// Makes the region relative to the crop, clamps it and scales it. With the crop at x = 100, a
// region at x = 60 and 200 wide starts at 0 and ends at 160 before scaling. Signed 64-bit
// arithmetic is needed because a region may begin left of or above the crop.
sFEStatDecimRegion FEStatDecimRegionMap(sFEStatGeometry const& g, sBTRect const& r) {
  sFEStatDecimRegion d{};
  i64 sx = static_cast<i64>(r.x) - g.crop.x, sy = static_cast<i64>(r.y) - g.crop.y;
  d.r.left = g.ScaledX(static_cast<u32>(sx > 0 ? sx : 0));
  d.r.top = g.ScaledY(static_cast<u32>(sy > 0 ? sy : 0));
  i64 ex = static_cast<i64>(r.x) + r.width - g.crop.x, ey = static_cast<i64>(r.y) + r.height - g.crop.y;
  u32 endX = static_cast<u32>(ex > 8 ? ex : 8), endY = static_cast<u32>(ey > 8 ? ey : 8);
  if (g.crop.width != 0) endX = MinU(endX, g.crop.width);
  if (g.crop.height != 0) endY = MinU(endY, g.crop.height);
  // bottom90 is a second lower edge that stays within the upper nine tenths of the crop: 972 for a
  // height of 1080. A crop size of zero sets no bound.
  u32 endY90 = g.crop.height != 0 ? MinU(endY, g.crop.height * 9 / 10) : endY;
  d.r.right = g.ScaledX(endX);
  d.r.bottom = g.ScaledY(endY);
  d.bottom90 = g.ScaledY(endY90);
  // The limits are in pixels before decimation, so they are shifted before being compared with
  // scaled edges.
  if (g.limitX != 0) d.r.right = MinU(d.r.right, g.limitX >> g.shiftX);
  if (g.limitY != 0) {
    d.r.bottom = MinU(d.r.bottom, g.limitY >> g.shiftY);
    d.bottom90 = MinU(d.bottom90, (static_cast<u32>(g.limitY) >> g.shiftY) * 9 / 10);
  }
  return d;
}

bool FEStatLSCGridMap(sFEStatGeometry const& g, u32 intervalX, u32 intervalY, u32 offsetX, u32 offsetY, u32 spacingX,
                      u32 spacingY, sFEStatLSCGrid* out) {
  u32 gx = g.ScaledX(intervalX), gy = g.ScaledY(intervalY);
  // Both intervals divide below, so one that scales to zero is refused before `out` is touched.
  if (gx == 0 || gy == 0) {
    CLogger::Error("ERR: ", kSrc, __LINE__, "lens-shading grid %u x %u scales to nothing", intervalX, intervalY);
    return false;
  }
  auto offset = [](u32 origin, u32 s, u32 grid) {
    // Drops the fraction of the scaled origin, then divides by the grid and rounds to 15
    // fractional bits. Origin 100 at scale 0x10000 on a grid of 40 gives 81920, which is 2.5 *
    // 32768.
    u64 o = ((static_cast<u64>(origin) * s * 2) & 0xFFFFFFFFFFFE0000ull) / grid;
    return static_cast<u32>(((o >> 1) + 1) >> 1);
  };
  out->gx = gx;
  out->gy = gy;
  // Both intervals are at least 1 here, so the divisor is at least 4 and the quotient fits 32
  // bits. Intervals of 63 give 2^32 / 4096 = 1048576.
  out->reciprocal = static_cast<u32>((1ull << 32) / ((static_cast<u64>(gx) + 1) * (gy + 1)));
  out->offsetX = offset(g.crop.x + offsetX, g.Sx(), gx);
  out->offsetY = offset(g.crop.y + offsetY, g.Sy(), gy);
  out->spacingX = g.ScaledX(spacingX);
  out->spacingY = g.ScaledY(spacingY);
  return true;
}

// Returns 1 when the block was programmed again, 0 when nothing had to change and -1 for a bad
// pipe.
int CFEStatDecimation::Process(CSensorTuningParam* tuning, u16 sensorMode, u16 value, sBTRect const& crop, u32 pipe) {
  if (pipe >= kPipes) {
    CLogger::Error("ERR: ", kSrc, __LINE__, "statistics pipe %u out of range", pipe);
    return -1;
  }
  // The tuning's decimation follows the sensor mode alone; `value` is for
  // tunings that also look at it.
  (void)value;
  if (tuning != nullptr) {
    u8 x = 0, y = 0;
    tuning->StatDecimationGet(sensorMode, &x, &y, 0);
    // A shift of 32 or more cannot shift a 32-bit scale: kept as they are.
    if (x > 31 || y > 31) {
      CLogger::Error("ERR: ", kSrc, __LINE__, "decimation shifts %u/%u refused", x, y);
    } else if (x != win->geometry.shiftX || y != win->geometry.shiftY) {
      pendingX = x;
      pendingY = y;
      // New shifts stay pending until the update below copies them into the geometry. Both flags
      // are set so that pipes 0 and 1 each run an update, even if their crops stay the same.
      update[0] = update[1] = true;
    }
  }
  bool changed = !Same(crops[pipe], crop);
  crops[pipe] = crop;
  win->geometry.crop = crop;
  // Pipe 2 records its crop but never programs the block; the next call for another pipe puts its
  // own crop back into the geometry.
  if (pipe == 2) return 0;
  if (win->renewalPending) {
    changed = true;
    win->renewalPending = false;
  }
  if (!changed && !update[pipe]) return 0;
  DecimationAndCropUpdate();
  update[pipe] = false;
  return 1;
}

void CFEStatDecimation::SetDefaultPreISPCrop(sBTRect const& r) {
  // Storing the default as the previous crop means that a first frame with the same crop does not
  // count as a change.
  crops[0] = crops[1] = r;
  win->geometry.crop = r;
}

void CFEStatDecimation::Stopped() {
  pendingX = pendingY = 0;
  win->geometry.shiftX = win->geometry.shiftY = 0;
  crops[0] = crops[1] = sBTRect{};
  win->geometry.crop = crops[0];
  // Forces an update on the next frame of pipes 0 and 1, even if its crop equals the cleared one.
  update[0] = update[1] = true;
  // The next start asks for its regions and settings again.
  for (auto& r : regions) r = sBTRect{};
  tileIntervalX = tileIntervalY = 0;
  thumbWidth = thumbHeight = 0;
  localBlocksX = localBlocksY = 0;
  fpns = sCFEStatFPNSConfig{};
  fpnsSet = false;
  win->RequestsClear();
}

// Stores the request without programming anything; it takes effect at the next update. Component 0
// is refused because the update loop starts at 1.
int CFEStatDecimation::RegionRequest(u32 component, sBTRect const& r) {
  if (component == 0 || component >= kComponents) {
    CLogger::Error("ERR: ", kSrc, __LINE__, "statistics component %u has no region", component);
    return -1;
  }
  regions[component] = r;
  return 0;
}

void CFEStatDecimation::DecimationAndCropUpdate() {
  sFEStatGeometry& g = win->geometry;
  // The shifts go in first, because the scaling, the limits and the window placement below all
  // depend on them.
  g.shiftX = pendingX;
  g.shiftY = pendingY;
  ++updates;
  headerFrameWidth = g.ScaledX(g.inputWidth);
  headerFrameHeight = g.ScaledY(g.inputHeight);
  if (g.limitX != 0) headerFrameWidth = MinU(headerFrameWidth, g.limitX >> g.shiftX);
  if (g.limitY != 0) headerFrameHeight = MinU(headerFrameHeight, g.limitY >> g.shiftY);
  hdr->decimationShiftX = g.shiftX;
  hdr->decimationShiftY = g.shiftY;
  drv->DecimationConfig(g.shiftX, g.shiftY);

  win->ReapplyWindows();

  for (u32 c = 1; c < kComponents; ++c) {
    sBTRect const& q = regions[c];
    // A component without a region is skipped, so the block keeps the setting it had.
    if (q.width == 0 || q.height == 0) continue;
    sFEStatDecimRegion d = FEStatDecimRegionMap(g, q);
    sFEStatBlockRect const& b = d.r;
    switch (c) {
      case kBLC: drv->BLCDrvGet()->RegionSet(b.left, b.top, b.right, b.bottom); break;
      case kIBLC:
        drv->IBLCDrvGet()->RegionSet(b.left, b.top, b.right, b.bottom);
        drv->AFIBLCDrvGet()->RegionSet(b.left, b.top, b.right, b.bottom);
        break;
      case kLSC: drv->LSCDrvGet()->RegionSet(b.left, b.top, b.right, b.bottom); break;
      case kColorHist: drv->ColorHistogramRegionSet(b.left, b.top, b.right, d.bottom90); break;
      case kHist: drv->HistogramRegionSet(b.left, b.top, b.right, d.bottom90); break;
      case kHist1: drv->Histogram1RegionSet(b.left, b.top, b.right, d.bottom90); break;
      case kRowSum:
        drv->LumaRowSumRegionSet(b.left, b.top, b.right, d.bottom90);
        hdr->lumaRowSumHeight = static_cast<u16>(b.bottom - b.top);
        break;
      case kFPNS: drv->FPNSRegionSet(b.left, b.top, b.right, b.bottom); break;
      case kTiles: {
        if (tileIntervalX == 0 || tileIntervalY == 0) break;
        // Counts come from the unscaled request, so decimation changes the tile size and not the
        // number of tiles. With 1920 pixels and an interval of 120 there are 16 columns; scaled to
        // 480, each is 30 wide, rounded down to 28, and the region ends 448 after its left edge.
        u32 cols = q.width / tileIntervalX, rows = q.height / tileIntervalY;
        // Fewer pixels than one interval: no tile fits, the tiles keep their set-up.
        if (cols == 0 || rows == 0 || d.bottom90 < b.top || b.right < b.left) break;
        u32 ix = ((b.right - b.left) / cols) & 0xFFFC, iy = ((d.bottom90 - b.top) / rows) & 0xFFFC;
        drv->TileRegisonSet(b.left, b.top, b.left + cols * ix, b.top + rows * iy);
        drv->TileIntervalSet(iy, ix);
        hdr->tileColumns = static_cast<u16>(cols);
        hdr->tileRows = static_cast<u16>(rows);
        hdr->tileStartX = static_cast<u16>(b.left);
        hdr->tileStartY = static_cast<u16>(b.top);
        break;
      }
      case kThumbnails: {
        if (thumbWidth == 0 || thumbHeight == 0) break;
        u32 nx = q.width / thumbWidth, ny = q.height / thumbHeight;
        if (nx == 0 || ny == 0 || b.right < b.left || b.bottom < b.top) break;
        u32 fx = ((b.right - b.left) / nx) & ~1u, fy = ((b.bottom - b.top) / ny) & ~1u;
        // Factors are even and have minimums, which can make the region larger than requested. 40
        // thumbnail pixels over 400 scaled ones give 10, raised to 16, hence 640.
        if (fx < 16) fx = 16;
        if (fy < 2) fy = 2;
        u32 limX = (g.limitX != 0 ? g.limitX : g.inputWidth) >> g.shiftX;
        u32 limY = (g.limitY != 0 ? g.limitY : g.inputHeight) >> g.shiftY;
        u32 left = b.left, top = b.top, right = left + nx * fx, bottom = top + ny * fy;
        // A region past the limit is moved back before it is cut: 100 to 500 with a limit of 480
        // becomes 80 to 480.
        if (right > limX) {
          u32 e = right - limX;
          left = left > e ? left - e : 0;
          right = limX;
        }
        if (bottom > limY) {
          u32 e = bottom - limY;
          top = top > e ? top - e : 0;
          bottom = limY;
        }
        drv->ThumbnailRegionSet(left, top, right, bottom);
        drv->ThumbnailDownsampleFactorSet(fx, fy);
        break;
      }
      case kLocalHist: {
        if (localBlocksX == 0 || localBlocksY == 0) break;
        u32 nx = q.width / localBlocksX, ny = q.height / localBlocksY;
        if (nx == 0 || ny == 0 || b.right < b.left || b.bottom < b.top) break;
        u32 bw = (b.right - b.left) / nx, bh = (b.bottom - b.top) / ny;
        // The region is trimmed to whole blocks: 1000 pixels over 3 blocks give 333 each and a
        // width of 999.
        drv->LocalHistRegionSet(b.left, b.top, b.left + nx * bw, b.top + ny * bh);
        drv->LocalHistogramBlockSizeSet(bw, bh);
        break;
      }
      default: break;  // 12-14: nothing to re-place
    }
  }

  if (fpnsSet) {
    // Scaling works on a copy. Scaling `fpns` itself would shrink the values again at each update.
    sCFEStatFPNSConfig c = fpns;
    for (u32 i = 4; i <= 7; ++i) c.values[i] = g.ScaledX(c.values[i]);
    for (u32 i = 8; i <= 11; ++i) c.values[i] = g.ScaledY(c.values[i]);
    drv->FPNSConfigSet(&c);
  }
  // This region takes the limits or the crop size without the decimation shifts.
  u32 w = g.limitX != 0 ? g.limitX : g.crop.width;
  u32 h = g.limitY != 0 ? g.limitY : g.crop.height;
  drv->SDECRegionSet(0, 0, w, h);
}

// Converts the crop to sensor coordinates by undoing the binning and adding the read-out origin.
// With origin 8, binning 2, offset 100 and crop x 20, x becomes 8 + 2 * 120 = 248. For binned
// input the whole binned frame replaces the crop, and a scale of 0x8000, one half in 16.16,
// doubles the step.
sFEStatPDPInput FEStatPDPInputBuild(sFEStatPDPFrame const& f, i16 blackLevel, i16 lensX, i16 lensY) {
  sFEStatPDPInput in{};
  sBTRect c = f.crop;
  u32 stepX = 1, stepY = 1;
  u8 binned = 0;
  if (f.binnedInput) {
    c = sBTRect{0, 0, f.binnedW, f.binnedH};
    stepX = f.binH * (f.statScaleX == 0x8000 ? 2 : 1);
    stepY = f.binV * (f.statScaleY == 0x8000 ? 2 : 1);
    binned = (f.statScaleX == 0x8000 || f.statScaleY == 0x8000) ? 1 : 0;
  } else if (f.extraMode2) {
    c = sBTRect{0, 0, f.binnedW, f.binnedH};
  }
  in.x = f.originX + f.binH * (f.fullOffsetX + c.x);
  in.y = f.originY + f.binV * (f.fullOffsetY + c.y);
  in.width = f.binH * c.width;
  in.height = f.binV * c.height;
  in.stepX = stepX;
  in.stepY = stepY;
  in.binned = binned;
  in.blackLevel = blackLevel;
  in.lensX = lensX;
  in.lensY = lensY;
  in.c0 = 0x01010000;
  in.c1 = 0x0100;
  return in;
}

i16 FEStatLensPosition(float v) {
  float t = v * 256.0f;
  if (!(t == t)) return 0;  // not a number
  // The range tests come before the cast because converting a float that does not fit an integer
  // is undefined. In range, 1.0 becomes 256 and then 128.
  if (t >= 65536.0f) return 32767;
  if (t <= -65536.0f) return -32768;
  i32 s = static_cast<i32>(t) >> 1;
  return static_cast<i16>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
}

// A ready record takes precedence, then one generated from the sensor layout; without either the
// stage is bypassed and 1 is returned. The offsets and the black level are used only with a ready
// record. Bypass is lifted after the settings are in place.
int FEStatPDPProcess(CISPPDPDrvVuno* pdp, PDAF::ISP::PDP const* record, i32 dx, i32 dy, PDAF::Sensor const* sensor,
                     sFEStatPDPInput const& in) {
  if (record != nullptr) {
    pdp->PDPSetParams(record, dx, dy);
    pdp->PDPSetBlackLevel(in.blackLevel);
    pdp->PDPBypass(false);
    return 0;
  }
  if (sensor != nullptr && sensor->descriptor != 0) {
    PDAF::ISP::PDP::Input geo;
    geo.width = in.width;
    geo.height = in.height;
    geo.x = in.x;
    geo.y = in.y;
    if (pdp->PDPSet(*sensor, geo) == 0) {
      pdp->PDPBypass(false);
      return 0;
    }
    CLogger::Error("ERR: ", kSrc, __LINE__, "PDP record not generated, stage bypassed");
  }
  pdp->PDPBypass(true);
  return 1;
}

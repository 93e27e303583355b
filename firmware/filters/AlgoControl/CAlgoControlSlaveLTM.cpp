// LTM regions and grids of slave cameras, derived from their master's so that
// one slave block covers what one master block covers, and the widening of a
// still or slave preview region with its grid moved to still cover it.
#include <math.h>
#include <string.h>

#include "bases/CSensorTuningParam.h"
#include "common/math/Trunc.h"
#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CProcWindowService.h"

namespace {

// Saturates instead of wrapping: -5 becomes 0 and 70000 becomes 65535.
u16 ClampU16(i32 v) { return v < 0 ? 0 : v > 65535 ? 65535 : u16(v); }
i32 Max0(i32 v) { return v < 0 ? 0 : v; }
bool Finite(float const c[4][2]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j)
      if (!isfinite(c[i][j])) return false;
  return true;
}
// Rounds up so that b cells cover all of a: 1920 over 11 gives 175, and 11 cells of 175 reach
// 1925. b must not be zero; the callers pass 11 or 9.
u32 CeilDiv(u32 a, u32 b) { return (a + b - 1) / b; }

// Corners as x, y in the order top left, top right, bottom left, bottom right. Corner 1 less
// corner 0 therefore gives a width, and corner 2 less corner 0 a height.
float const kUnit[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// One direction of a slave preview grid re-laid over `size`: start -1.0 and
// the cells spread over `cells` (11 across, 9 down).
void Relay(i32* offset, u16* cell, u32 size, u32 cells) {
  *offset = kLtmStartMinusOne;
  *cell = ClampU16(i32(CeilDiv(size, cells)));
}

// The start counts cells with 16 fraction bits, so half the growth in pixels is divided by the
// cell size. Growing from 1000 to 1100 with cells of 100 and a start of 0 gives -50/100 = -0.5,
// stored as -32768. A start that would fall before -1.0, or a region that shrinks, gets a newly
// laid grid.
void AdjustSlaveDirection(u32 now, u32 old, i32* offset, u16* cell, u32 cells) {
  if (now > old) {
    // Without a cell size there is nothing to shift by, and the division below would fail.
    if (*cell == 0) return Relay(offset, cell, now, cells);
    float f = float(*offset) / 65536.0f - float((now - old) / 2) / float(*cell);
    if (f >= -1.0f)
      *offset = Trunc(f * 65536.0f);
    else
      Relay(offset, cell, now, cells);
  } else if (now == old) {
    // An unchanged size keeps its grid unless the start already lies before the lowest one
    // allowed.
    if (*offset < kLtmStartMinusOne) Relay(offset, cell, now, cells);
  } else {
    Relay(offset, cell, now, cells);
  }
}

// One direction of a master still region grown by `grow` pixels.
void AdjustMasterDirection(u32 newSize, u32 grow, i32* offset, u16* cell, u32 cells) {
  // A zero cell gives infinity, which always meets the condition below, so the infinity never
  // reaches the subtraction.
  float const f = *cell != 0 ? float(grow / 2) / float(*cell) : INFINITY;
  // The shifted start would be -1.0 or less, so the grid is laid anew. From a start of 0, f = 1.2
  // ends here, while f = 0.25 just moves the start to -16384.
  if (float(*offset) / 65536.0f + 1.0f <= f) {
    *offset = kLtmStartMinusOne;
    *cell = ClampU16(i32(CeilDiv(newSize, cells)));
  } else {
    *offset = Trunc((float(*offset) / 65536.0f - f) * 65536.0f);
  }
}

}  // namespace

// No pair is refused. For a still only the master's being 0 matters; for a preview any slave other
// than 1 under master 0 gets f[2], and masters other than 0 and 1 share the last line. Master 1
// with slave 4 combines two steps, f[0] * f[2].
float AlgoLtmFovRatio(bool still, u32 m, u32 s, float const f[4]) {
  if (still) return m == 0 ? f[1] : f[0];
  if (m == 0) return s == 1 ? f[1] : f[2];
  if (m == 1) return s != 0 ? f[0] * f[2] : f[0];
  return s != 0 ? f[3] * f[1] : f[3];
}

void AlgoSlavePreviewLtm(sAlgoControlChDescr const& m, sAlgoControlChDescr& s, float const A[4][2],
                         float const B[4][2]) {
  // B holds corners as fractions of the slave's frame and gives the region; A holds them as
  // fractions of the master's and gives the grid start. The flag is cleared first and set after
  // the last check, so an early return leaves the old region and grid in place but marked as not
  // valid.
  s.slavePreviewLtmValid = 0;
  if (!Finite(A) || !Finite(B)) return;
  float const sw = float(s.yuvW), sh = float(s.yuvH);
  float const bx = B[1][0] - B[0][0], by = B[2][1] - B[0][1];
  i32 const h = Trunc(by * sh), w = Trunc(bx * sw);
  // A zero (or inverted) size, or a master never set up, leaves the slave
  // on its own geometry.
  if (w <= 0 || h <= 0 || m.sizesValid == 0 || m.fsclOutW == 0 || m.fsclOutH == 0) return;
  i32 const x = Max0(Trunc(B[0][0] * sw)), y = Max0(Trunc(B[0][1] * sh));
  // An origin at or past the far edge is rejected here, which keeps the remaining width and height
  // below positive.
  if (x >= i32(s.yuvW) || y >= i32(s.yuvH)) return;
  s.slavePreviewLtmValid = 1;
  s.slaveLtmRegion.x = u32(x);
  s.slaveLtmRegion.y = u32(y);
  // The region is cut at the frame's edge: x = 1800 with w = 400 in a frame 1920 wide leaves 120.
  s.slaveLtmRegion.width = u32(x + w <= i32(s.yuvW) ? w : i32(s.yuvW) - x);
  s.slaveLtmRegion.height = u32(y + h <= i32(s.yuvH) ? h : i32(s.yuvH) - y);

  // The master's block is scaled by the ratio of the output widths and by the share of the slave's
  // width that the region spans. With equal outputs, bx = 0.5 and blocks of 200, the slave gets
  // blocks of 100.
  u16 const bw = ClampU16(Trunc((float(s.fsclOutW) / float(m.fsclOutW)) * bx * float(m.ltmGrid.blockW)));
  u16 const bh = ClampU16(Trunc((float(s.fsclOutH) / float(m.fsclOutH)) * by * float(m.ltmGrid.blockH)));
  i32 const mx = i32(m.ltmGrid.startX), my = i32(m.ltmGrid.startY);
  i32 sx = mx, sy = my;
  // The start moves only when the span in A is at most the whole master frame; otherwise the
  // master's own start is taken over.
  if (A[1][0] - A[0][0] <= 1.0f && m.ltmGrid.blockW != 0) {
    i32 const t = Trunc(A[0][0] * float(m.yuvW));
    // The shift in pixels becomes a number of blocks: t = 100 with blocks of 200 and a start of
    // -65536 gives 0.5 - 1.0, stored as -32768.
    sx = Trunc((float(t) / float(m.ltmGrid.blockW) + float(mx) / 65536.0f) * 65536.0f);
  }
  if (A[2][1] - A[0][1] <= 1.0f && m.ltmGrid.blockH != 0) {
    i32 const t = Trunc(A[0][1] * float(m.yuvH));
    sy = Trunc((float(t) / float(m.ltmGrid.blockH) + float(my) / 65536.0f) * 65536.0f);
  }
  s.slaveLtmGrid = {sx, sy, bw, bh};
}

u8 AlgoSlaveStillLtm(sAlgoControlChDescr const& m, sAlgoControlChDescr& s, float r, u16 pw, u16 ph,
                     sAlgoRegion* R, u16* obw, u16* obh, i32* osx, i32* osy) {
  // Cleared before the checks, so a return of 0 means that the flag is off and none of the outputs
  // was written. pw and ph are the least size the region should have.
  s.slaveStillLtmValid = 0;
  if (R == nullptr || obw == nullptr || obh == nullptr || osx == nullptr || osy == nullptr) return 0;
  // Sizes never set up or a degenerate ratio: no derivation for this frame.
  if (m.frameW == 0 || m.frameH == 0 || !(r > 0.0f) || !isfinite(r)) return 0;
  s.slaveStillLtmValid = 1;
  float const mW = float(m.frameW), mH = float(m.frameH), sW = float(s.frameW), sH = float(s.frameH);
  sBTRect const& P = m.procCropCopy;
  float const ox = float(m.feCropCopy.x + m.sensorCropCopy.x + P.x);
  float const oy = float(m.feCropCopy.y + m.sensorCropCopy.y + P.y);
  // The two views are taken as concentric, and c is the margin on each side. With r = 0.5, c is
  // 0.25: an origin at 0.25 of the master's width lands at 0 in the slave, and one at 0.5 lands at
  // 0.5.
  float const c = (1.0f - r) * 0.5f;
  i32 const cx = Trunc(sW * ((ox / mW - c) / r)), cy = Trunc(sH * ((oy / mH - c) / r));
  i32 w0 = Trunc(((float(P.width) / mW) / r) * sW), h0 = Trunc(((float(P.height) / mH) / r) * sH);
  w0 = Max0(w0), h0 = Max0(h0);

  u32 const cropW = s.sensorCropSetup.w, cropH = s.sensorCropSetup.h;
  // The padding is rounded up to an even number, 101 to 102, and then limited to the sensor crop.
  // It only ever enlarges the mapped size.
  u32 padW = (u32(pw) + 1u) & ~1u, padH = (u32(ph) + 1u) & ~1u;
  if (padW > cropW) padW = cropW;
  if (padH > cropH) padH = cropH;
  i32 W = w0 > i32(padW) ? w0 : i32(padW), H = h0 > i32(padH) ? h0 : i32(padH);
  // The added size is split over both sides of the mapped origin, and the result stops at 0.
  i32 x = Max0(cx - (W - w0) / 2), y = Max0(cy - (H - h0) / 2);
  u32 const half = s.yuvHalfRes ? 1u : 0u, scale = 1u << half;
  if (half != 0) {
    // The growth is measured at one resolution: the original sizes halve too.
    x /= 2, y /= 2, W /= 2, H /= 2, w0 /= 2, h0 /= 2;
  }

  // The master's block geometry is worked out for its crop at the slave's working resolution,
  // hence the division by scale.
  sLTMBlockGeometry const G = CLTMCoreLTM5::GetLTMBlockSize(u32(float(P.width) / mW * mW) / scale,
                                                            u32(float(P.height) / mH * mH) / scale, eLTMMode(4));
  // A block has to cover the same part of the scene in both cameras: with equal frame widths and r
  // = 0.5, a master block of 200 becomes 400.
  i32 bw = Trunc((sW / mW) * (float(G.blockWidth) / r));
  i32 bh = Trunc((sH / mH) * (float(G.blockHeight) / r));

  i32 sx, sy;
  i32 const Lw = i32(cropW >> half), Lh = i32(cropH >> half);
  i32 const kx = i32(s.sensorCropSetup.x >> half), ky = i32(s.sensorCropSetup.y >> half);
  // A region wider than the sensor crop is replaced by the whole crop. The start is then computed
  // in 64 bits, since a difference of 32768 times 65536 no longer fits 32 bits.
  if (Lw < W) {
    R->x = 0, R->width = u32(Lw);
    sx = (bw != 0 ? i32((i64(kx - cx) * 65536) / bw) : 0) + kLtmStartHalf;
  } else {
    // The region's origin is given relative to the slave's sensor crop.
    R->x = u32(Max0(x - kx)), R->width = u32(W);
    // The widening on one side, counted in blocks. A block width of 0 or less gives infinity,
    // which forces the new grid of 11 blocks below.
    float const d = bw > 0 ? float(u16((W - w0) >> 1)) / float(bw) : INFINITY;
    if (float(G.scaleX) / 65536.0f + 1.0f <= d)
      sx = kLtmStartMinusOne, bw = i32(CeilDiv(u32(W), 11));
    else
      sx = Trunc((float(G.scaleX) / 65536.0f - d) * 65536.0f);
  }
  // The same choice for the height, with 9 blocks instead of 11.
  if (Lh < H) {
    R->y = 0, R->height = u32(Lh);
    sy = (bh != 0 ? i32((i64(ky - cy) * 65536) / bh) : 0) + kLtmStartHalf;
  } else {
    R->y = u32(Max0(y - ky)), R->height = u32(H);
    float const d = bh > 0 ? float(u16((H - h0) >> 1)) / float(bh) : INFINITY;
    if (float(G.scaleY) / 65536.0f + 1.0f <= d)
      sy = kLtmStartMinusOne, bh = i32(CeilDiv(u32(H), 9));
    else
      sy = Trunc((float(G.scaleY) / 65536.0f - d) * 65536.0f);
  }
  *obw = ClampU16(bw), *obh = ClampU16(bh), *osx = sx, *osy = sy;
  return 1;
}

u32 AlgoLtmPaddingScale(sAlgoControlChDescr const& d, sAlgoLtmFrameMeta const& f) {
  // Ratios use 1024 for 1.0, and a zero divisor gives 0, which makes the final result 0 too.
  // Adding 512 rounds the product: 512 and 2048 give 1024.
  auto ratio = [](u32 a, u32 b) { return b != 0 ? u32((u64(a) * 1024) / b) : 0u; };
  u32 const sx = u32((u64(ratio(d.besMainWidth, f.referenceWidth)) * ratio(f.cropWidth, f.sourceWidth) + 512) / 1024);
  u32 const sy =
      u32((u64(ratio(d.besMainHeight, f.referenceHeight)) * ratio(f.cropHeight, f.sourceHeight) + 512) / 1024);
  // The direction that is scaled less decides for both.
  return sx < sy ? sx : sy;
}

void AlgoAdjustMasterStillLtm(sAlgoControlChDescr& d, u32 pw, u32 ph, sAlgoRegion* R) {
  if (R == nullptr) return;
  u32 const sbs = d.sbsActive ? 1u : 0u;
  if (sbs != 0) pw /= 2, ph /= 2;
  // With sbsActive the limits are halved just like the padding, so the comparison stays in one
  // unit.
  u32 const limW = d.sensorWindow.width >> sbs, limH = d.sensorWindow.height >> sbs;
  u32 const mw = limW < pw ? limW : pw, mh = limH < ph ? limH : ph;
  u32 const W = R->width > mw ? R->width : mw, H = R->height > mh ? R->height : mh;
  // The grid is moved before the region is changed, because both calls need the growth against the
  // old size.
  AdjustMasterDirection(W, W - R->width, &d.ltmGridOffsetX, &d.ltmCellWidth, 11);
  AdjustMasterDirection(H, H - R->height, &d.ltmGridOffsetY, &d.ltmCellHeight, 9);
  // The origin moves by half the growth; it stays inside the frame.
  u32 const gx = (W - R->width) / 2, gy = (H - R->height) / 2;
  // The test keeps the unsigned subtraction from wrapping: an origin of 100 with gx = 150 becomes
  // 0.
  R->x = R->x > gx ? R->x - gx : 0;
  R->y = R->y > gy ? R->y - gy : 0;
  R->width = W, R->height = H;
}

void AlgoAdjustSlavePreviewLtm(sAlgoControlChDescr& d) {
  if (d.gdeEnable[0] == 0) return;
  // A region that already covers the size in both directions stays as it is. If one direction is
  // too small, both are adjusted, and the other may shrink and get a new grid.
  if (d.clrW <= d.slaveLtmWidth && d.clrH <= d.slaveLtmHeight) return;
  AdjustSlaveDirection(d.clrW, d.slaveLtmWidth, &d.slaveLtmOffsetX, &d.slaveLtmCellWidth, 11);
  AdjustSlaveDirection(d.clrH, d.slaveLtmHeight, &d.slaveLtmOffsetY, &d.slaveLtmCellHeight, 9);
  // Stored after the two adjustments, which compare against the former size.
  d.slaveLtmWidth = d.clrW, d.slaveLtmHeight = d.clrH;
  d.slaveLtmX = d.slaveLtmY = 0;
}

void CAlgoControl::ComputeSlavePreviewLTMSizeGridInfo(unsigned long master, unsigned long slave, void* meta) {
  sMetaData* metadata = static_cast<sMetaData*>(meta);
  if (master >= mChannels || slave >= mChannels || metadata == nullptr) {
    LUMO_ERR("slave LTM grid: channels %lu/%lu", master, slave);
    return;
  }
  sAlgoControlChDescr& m = mpChDescr[master];
  sAlgoControlChDescr& s = mpChDescr[slave];
  float const r = AlgoLtmFovRatio(false, u32(master), u32(slave), AlgoMiscFrameMeta(metadata)->fovRatio);
  float A[4][2], B[4][2];
  // The unit square is the fallback: without a window service, both cameras are treated as seeing
  // the same field.
  memcpy(A, kUnit, sizeof A);
  memcpy(B, kUnit, sizeof B);
  if (CProcWindowService* w = CProcWindowService::instance) {
    w->GetRelativeFOV(u8(slave), u8(master), 2, s.setupFrame, m.setupFrame, r, A);
    // The opposite direction uses the reciprocal ratio, and a ratio of 0 stays 0 instead of
    // dividing.
    w->GetRelativeFOV(u8(master), u8(slave), 2, m.setupFrame, s.setupFrame, r != 0.0f ? 1.0f / r : 0.0f, B);
  }
  AlgoSlavePreviewLtm(m, s, A, B);
}

void CAlgoControl::ComputeSlaveStillLTMSizeGridInfo(unsigned long master, unsigned long slave, void* meta,
                                                    sAlgoRegion* region, u16* blockW, u16* blockH, i32* startX,
                                                    i32* startY) {
  sMetaData* metadata = static_cast<sMetaData*>(meta);
  // A refusal here returns before the outputs or the slave's valid flag are touched.
  if (master >= mChannels || slave >= mChannels || metadata == nullptr) {
    LUMO_ERR("slave still LTM grid: channels %lu/%lu", master, slave);
    return;
  }
  sAlgoControlChDescr& m = mpChDescr[master];
  sAlgoControlChDescr& s = mpChDescr[slave];
  sAlgoLtmFrameMeta const* f = AlgoLtmFrameMeta(metadata);
  float const r = AlgoLtmFovRatio(true, u32(master), u32(slave), AlgoMiscFrameMeta(metadata)->fovRatio);
  // Without a tuning service, or without parameters for this ID, the padding stays 0 and the
  // mapped crop is not widened.
  u16 pw = 0, ph = 0;
  if (CTuningParamService* t = CTuningParamService::instance)
    if (CSensorTuningParam* p = t->TuningParamsByID(AlgoSetupFrameMeta(metadata)->tuningId))
      p->FusionPaddingRequirementGet(f->paddingKey, u16(AlgoSizeMeta(metadata)->frameWidth),
                                     u16(AlgoSizeMeta(metadata)->frameHeight),
                                     s.En[0] ? s.besZoom[0] : s.besZoom[1], &pw, &ph);
  AlgoSlaveStillLtm(m, s, r, pw, ph, region, blockW, blockH, startX, startY);
}

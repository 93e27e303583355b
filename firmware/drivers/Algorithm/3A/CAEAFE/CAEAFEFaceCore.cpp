/*
 * Does the arithmetic of face metering on the tile grid, the face rectangles and the luma
 * thumbnail. AEFaceCoverage supplies the per-tile weights from which
 * CAEAFE::ReCalculateLODOffAverage forms a face mean. The thumbnail functions read one word per
 * cell of a 32 by 24 grid, for body brightness and for global motion. Only computeMotionParameters
 * carries anything from one call to the next, through the samples and frame counter it leaves in
 * the state.
 */
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFEFace.h"

sCAEFDExposureParameters const kFDAEDefaultParams = {{184, 614, 716, 512, 2048, 20, 51, 225, 768, 10, 665, 972}};

namespace {

inline i64 DivOr0(i64 a, i64 b) { return b ? a / b : 0; }
inline i64 Min(i64 a, i64 b) { return a < b ? a : b; }
inline i64 Max(i64 a, i64 b) { return a > b ? a : b; }
// Normalised coordinates kept where the integer conversions stay defined.
inline float Bound(float v) { return v == v ? (v < -2.0f ? -2.0f : (v > 2.0f ? 2.0f : v)) : 0.0f; }

}  // namespace

// Bisection: hi starts at 65536, whose square exceeds any u32, so the invariant holds from the
// start and 16 halvings leave lo as the root. n = 10 gives 3.
u32 sqrti(u32 n) {
  u32 lo = 0, hi = 65536;  // lo*lo <= n < hi*hi
  while (hi - lo > 1) {
    u32 const mid = (lo + hi) / 2;
    if (u64(mid) * mid <= n) lo = mid;
    else hi = mid;
  }
  return lo;
}

// Searches in two passes: first the brightest band of 8 columns over the full height, then the
// brightest 8 rows inside it. The result is thus the best block of that band, not of all 81
// positions.
u32 calculateStageAverage(tAETileGrid const v) {
  u64 col[16] = {};
  for (int c = 0; c < 16; ++c)
    for (int r = 0; r < 16; ++r) col[c] += v[r][c];
  int best = 0;
  u64 bestSum = 0;
  for (int c0 = 0; c0 + 8 <= 16; ++c0) {
    u64 s = 0;
    for (int c = c0; c < c0 + 8; ++c) s += col[c];
    if (c0 == 0 || s > bestSum) bestSum = s, best = c0;
  }
  u64 row[16] = {};
  for (int r = 0; r < 16; ++r)
    for (int c = best; c < best + 8; ++c) row[r] += v[r][c];
  u64 top = 0;
  for (int r0 = 0; r0 + 8 <= 16; ++r0) {
    u64 s = 0;
    for (int r = r0; r < r0 + 8; ++r) s += row[r];
    if (s > top) top = s;
  }
  return u32(top / 64);
}

i32 estimateCorefaceAve(tAETileGrid const v, i32 columns, i32 rows, floatRectangle const* faces, i32 count,
                        i32* average) {
  if (average) *average = 0;
  if (!faces || count <= 0 || columns <= 0 || rows <= 0) return 0;
  if (columns > i32(kAEGridCols)) columns = kAEGridCols;
  if (rows > i32(kAEGridRows)) rows = kAEGridRows;
  if (count > i32(kFDAEMaxCoreRects)) count = kFDAEMaxCoreRects;
  u64 sum = 0, n = 0;
  for (i32 f = 0; f < count; ++f) {
    floatRectangle const r{Bound(faces[f].x), Bound(faces[f].y), Bound(faces[f].w), Bound(faces[f].h)};
    i32 top = i32(r.y * rows), left = i32(r.x * columns);
    // At least one row stays off the end, so bottom is an inclusive index below rows. With 16
    // rows, y = 0.25 and h = 0.5, top is 4 and bottom 12; a quarter off each end leaves rows 6 to
    // 10.
    i32 bottom = rows - i32(Max(1, i32((1 - r.y - r.h) * rows)));
    i32 right = columns - i32(Max(1, i32((1 - r.x - r.w) * columns)));
    i32 const dy = bottom - top >= 4 ? (bottom - top) / 4 : 0;
    i32 const dx = right - left > 3 ? (right - left) / 4 : 0;
    top += dy, bottom -= dy, left += dx, right -= dx;
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    if (bottom > rows - 1) bottom = rows - 1;
    if (right > columns - 1) right = columns - 1;
    for (i32 y = top; y <= bottom; ++y)
      for (i32 x = left; x <= right; ++x) sum += v[y][x], ++n;
  }
  if (n == 0) return 0;
  if (average) *average = i32(sum / n);
  return 1;
}

u32 AEFaceCoverage(sCIspFDRect const* faces, i32 count, i32 wx, i32 wy, i32 ww, i32 wh, i32 columns, i32 rows,
                   u16 coverage[16][16]) {
  memset(coverage, 0, sizeof(u16) * 256);
  if (!faces || count <= 0 || ww <= 0 || wh <= 0) return 0;
  if (count > i32(kFDAEMaxFaces)) count = kFDAEMaxFaces;
  if (columns > 16) columns = 16;
  if (rows > 16) rows = 16;
  u32 total = 0;
  for (i32 f = 0; f < count; ++f) {
    sCIspFDRect const& r = faces[f];
    // The window is 4096 units a side and a tile 256, so a fully covered tile counts 256. In a
    // window 640 wide from 0, a face at x = 100 of width 80 spans 640 to 1152: half of tile 2, all
    // of tile 3, half of tile 4. The far edge is cut by the overlap with each tile.
    i64 const x0 = Max(0, i64(r.x) - wx) * 4096 / ww, x1 = (i64(r.x) - wx + r.width) * 4096 / ww;
    i64 const y0 = Max(0, i64(r.y) - wy) * 4096 / wh, y1 = (i64(r.y) - wy + r.height) * 4096 / wh;
    for (i32 row = 0; row < rows; ++row) {
      i64 const oy = Min(y1, 256 * row + 256) - Max(y0, 256 * row);
      if (oy <= 0) continue;
      for (i32 c = 0; c < columns; ++c) {
        i64 const ox = Min(x1, 256 * c + 256) - Max(x0, 256 * c);
        if (ox <= 0) continue;
        u32 const a = u32((ox * oy) >> 8);
        u32 const sum = coverage[row][c] + a;
        coverage[row][c] = u16(sum > 0xFFFF ? 0xFFFF : sum);
      }
    }
  }
  for (i32 row = 0; row < 16; ++row)
    for (i32 c = 0; c < 16; ++c) total += coverage[row][c];
  return total;
}

namespace {

inline u32 Pixel(u16 const* t, u32 step, i32 r, i32 c) { return t[3 + u64(step) * u64(32 * r + c)]; }

// Both ends are inclusive, and first above last is an empty span that the loops skip.
struct sSpan {
  i32 first, last;
};
// Normalised span (a, b) as a thumbnail range of n cells: inner or outer.
sSpan InnerSpan(float a, float b, i32 n) {
  a = Bound(a), b = Bound(b);
  return {i32(Max(0, i32(a * n + 1))), i32(Min(n - 1, i32(b * n - 1)))};
}
// For 0.25 to 0.75 of 32 cells this gives 8 to 24, where InnerSpan gives 9 to 23.
sSpan OuterSpan(float a, float b, i32 n) {
  a = Bound(a), b = Bound(b);
  return {i32(Max(0, i32(a * n))), i32(Min(n - 1, n - i32((1 - b) * n)))};
}

}  // namespace

void estimateBodyAve(u16 const* t, u32 step, sFDAEBody const* body, i32 bodyCount, i32* average, float* weight,
                     sBodyDebug* dbg) {
  *average = 0;
  *weight = 0;
  if (!t || !body || bodyCount < 1) return;
  floatRectangle const& R1 = body->body;
  floatRectangle const& R2 = body->upperBody;
  float const x1 = R1.x, y1 = R1.y, X1 = R1.x + R1.w, Y1 = R1.y + R1.h;
  float const x2 = R2.x, y2 = R2.y, X2 = R2.x + R2.w, Y2 = R2.y + R2.h;
  float const m1x = (x1 + X1) / 2, m1y = (y1 + Y1) / 2;
  u32 mn = 0xFFFFFFFFu, mx = 0;
  for (i32 r = 0; r < 24; ++r)
    for (i32 c = 0; c < 24; ++c) {
      u32 const p = Pixel(t, step, r, c);
      if (p < mn) mn = p;
      if (p > mx) mx = p;
    }
  u32 const thr = (3 * mn + mx) / 4;
  if (dbg) dbg->darkThreshold = thr, dbg->body = R1, dbg->upperBody = R2;
  if (!body->valid) return;

  struct Region {
    float ya, yb, xa, xb;
  };
  Region L, U, C;
  // Edges are stored as rows first, then columns. L is the part of the body beyond the upper body,
  // U the strip on the upper body's side across the whole body, and C the half of the body on that
  // side within the upper body's breadth. Any orientation other than 0 to 2 is taken as 3.
  switch (body->orientation) {
    case 0: L = {Y2, Y1, x2, X2}, U = {y1, Y2, x1, X1}, C = {y1, m1y, x2, X2}; break;
    case 1: L = {y2, Y2, X2, X1}, U = {y1, Y1, x1, X2}, C = {y2, Y2, x1, m1x}; break;
    case 2: L = {y1, y2, x2, X2}, U = {y2, Y1, x1, X1}, C = {m1y, Y1, x2, X2}; break;
    default: L = {y2, Y2, x1, x2}, U = {y1, Y1, x2, X1}, C = {y2, Y2, m1x, X1}; break;
  }
  sSpan const lr = InnerSpan(L.ya, L.yb, 24), lc = InnerSpan(L.xa, L.xb, 32);
  sSpan const ur = OuterSpan(U.ya, U.yb, 24), uc = OuterSpan(U.xa, U.xb, 32);
  sSpan const cr = OuterSpan(C.ya, C.yb, 24), cc = OuterSpan(C.xa, C.xb, 32);

  u32 lCount = 0, lDark = 0;
  for (i32 r = lr.first; r <= lr.last; ++r)
    for (i32 c = lc.first; c <= lc.last; ++c) ++lCount, lDark += Pixel(t, step, r, c) < thr;
  bool const darkTest = double(lDark) >= 0.9 * lCount;

  u64 uSum = 0, uN = 0;
  for (i32 r = ur.first; r <= ur.last; ++r)
    for (i32 c = uc.first; c <= uc.last; ++c) uSum += Pixel(t, step, r, c), ++uN;
  u32 const MU = uN ? u32(uSum / uN) : 0;

  u32 rowDark[24] = {}, colDark[32] = {};
  u64 cSum = 0, cN = 0, D = 0;
  for (i32 r = cr.first; r <= cr.last; ++r)
    for (i32 c = cc.first; c <= cc.last; ++c) {
      u32 const p = Pixel(t, step, r, c);
      cSum += p, ++cN;
      if (p < thr) ++rowDark[r], ++colDark[c], ++D;
    }
  u32 const MC = cN ? u32(cSum / cN) : 0;
  i32 const cRows = cr.last >= cr.first ? cr.last - cr.first + 1 : 0;
  i32 const cCols = cc.last >= cc.first ? cc.last - cc.first + 1 : 0;
  // Half the mean dark count per row and per column. 60 dark cells over 12 rows give 2, so rows
  // with 3 or more qualify; the box runs from the first to the last of them, weaker ones between
  // included.
  u64 const hr = DivOr0(i64(D), cRows) / 2, hc = DivOr0(i64(D), cCols) / 2;
  i32 kr0 = -1, kr1 = -2, kc0 = -1, kc1 = -2;
  for (i32 r = cr.first; r <= cr.last; ++r)
    if (rowDark[r] > hr) {
      if (kr0 < 0) kr0 = r;
      kr1 = r;
    }
  for (i32 c = cc.first; c <= cc.last; ++c)
    if (colDark[c] > hc) {
      if (kc0 < 0) kc0 = c;
      kc1 = c;
    }
  u64 kSum = 0, Nk = 0, Dk = 0;
  if (kr0 >= 0 && kc0 >= 0)
    for (i32 r = kr0; r <= kr1; ++r)
      for (i32 c = kc0; c <= kc1; ++c) {
        u32 const p = Pixel(t, step, r, c);
        // Bright cells count only inside the box, so those on its rim do not lower the dark share.
        if (p < thr) ++Dk, kSum += p, ++Nk;
        else if (r != kr0 && r != kr1 && c != kc0 && c != kc1) kSum += p, ++Nk;
      }
  u32 const MK = Nk ? u32(kSum / Nk) : MC;
  i32 conf = 0;
  // Positive only when more than half of the counted cells are dark, and full from three quarters
  // on: 60 of 100 give 240 - 200 = 40, and 75 of 100 give 100.
  if (darkTest && MU > MC) conf = i32(Min(Nk ? i64(400 * Dk / Nk) : 0, 300)) - 200;
  if (dbg) {
    dbg->meanU = MU, dbg->meanC = MC, dbg->meanK = MK, dbg->darkC = u32(D), dbg->darkK = u32(Dk);
    dbg->countK = u32(Nk), dbg->confidence = conf, dbg->darkTestPassed = darkTest;
  }
  if (conf <= 0) return;
  float w = conf * (Bound(body->storedWidth) * Bound(body->storedHeight) * 0.25f / 3) / 100;
  i32 const a = (conf * i32(MK) + (100 - conf) * i32(MC)) / 100;
  if (a == 0) w = 0;
  *weight = w;
  // The product is cut to a whole number before the division: a = 8100 and w = 0.025 give 202 /
  // 1.6, so 126. A product below 1 yields average 0, and the weight is cleared with it.
  if (w > 0) {
    *average = i32(float(i32(w * a)) / (w * 64));
    if (*average == 0) *weight = 0;
  }
  if (dbg) dbg->bodyWeight = *weight, dbg->bodyAverage = u32(*average);
}

namespace {

// One global Lucas-Kanade displacement of `cur` against `prev` (accessors
// (row, column) -> sample), inner pixels only.
template <class Prev, class Cur>
void LucasKanade(float* u, float* v, Prev prevAt, Cur curAt, i32 rows, i32 cols) {
  *u = 0, *v = 0;
  // The 5-tap gradients reach two cells either way, so a smaller block has no inner cell.
  if (rows < 5 || cols < 5) return;
  // Bilinear sample of the previous block, clamped to its edges.
  auto sample = [&](float y, float x) {
    if (!(x >= 0)) x = 0;
    if (!(y >= 0)) y = 0;
    if (x > cols - 1) x = float(cols - 1);
    if (y > rows - 1) y = float(rows - 1);
    i32 const x0 = i32(x), y0 = i32(y);
    i32 const x1 = x0 + 1 < cols ? x0 + 1 : x0, y1 = y0 + 1 < rows ? y0 + 1 : y0;
    float const fx = x - x0, fy = y - y0;
    return (1 - fy) * ((1 - fx) * prevAt(y0, x0) + fx * prevAt(y0, x1)) + fy * ((1 - fx) * prevAt(y1, x0) + fx * prevAt(y1, x1));
  };
  // Gradients of the current block by the 5-tap central difference (/12: a
  // derivative per pixel).
  auto gx = [&](i32 r, i32 c) {
    return (double(curAt(r, c - 2)) - 8.0 * curAt(r, c - 1) + 8.0 * curAt(r, c + 1) - double(curAt(r, c + 2))) / 12.0;
  };
  auto gy = [&](i32 r, i32 c) {
    return (double(curAt(r - 2, c)) - 8.0 * curAt(r - 1, c) + 8.0 * curAt(r + 1, c) - double(curAt(r + 2, c))) / 12.0;
  };
  double sxx = 0, sxy = 0, syy = 0;
  for (i32 r = 2; r < rows - 2; ++r)
    for (i32 c = 2; c < cols - 2; ++c) {
      double const x = gx(r, c), y = gy(r, c);
      sxx += x * x, sxy += x * y, syy += y * y;
    }
  double const det = sxx * syy - sxy * sxy;
  // A flat block, or one with edges in a single direction, leaves the displacement undetermined;
  // it is then reported as 0.
  if (!(fabs(det) > 1e-9)) return;
  float du = 0, dv = 0;
  for (int it = 0; it < 5; ++it) {
    double bx = 0, by = 0;
    for (i32 r = 2; r < rows - 2; ++r)
      for (i32 c = 2; c < cols - 2; ++c) {
        // The current block is the previous one moved by (u, v).
        double const e = double(curAt(r, c)) - sample(float(r) - dv, float(c) - du);
        bx += gx(r, c) * e, by += gy(r, c) * e;
      }
    // The step flips the sign of the solution because content shifted by +u makes e close to -gx *
    // u, and the minus turns that back into +u.
    double const ex = (-syy * bx + sxy * by) / det, ey = (sxy * bx - sxx * by) / det;
    du = float(du + ex), dv = float(dv + ey);
    // Leaving the range of one cell ends the search but keeps that last step; a NaN fails the test
    // as well and is zeroed below.
    if (!(du > -1 && du < 1 && dv > -1 && dv < 1)) break;
  }
  if (!(du == du && dv == dv)) du = dv = 0;
  *u = du, *v = dv;
}

}  // namespace

void computeLKOF(float* u, float* v, float const* prev, float const* cur, i32 rows, i32 cols) {
  *u = 0, *v = 0;
  if (!prev || !cur) return;
  LucasKanade(
      u, v, [&](i32 r, i32 c) { return prev[r * cols + c]; }, [&](i32 r, i32 c) { return cur[r * cols + c]; }, rows,
      cols);
}

void computeMotionParameters(u16 const* thumbnail, u32 step, sCAEFDExposureState* s, float* out1, float* out2,
                             bool* valid) {
  *valid = false;
  *out1 = 0, *out2 = 0;
  if (!thumbnail || !s) return;
  auto curAt = [&](i32 r, i32 c) { return float(thumbnail[3 + u64(step) * u64(32 * r + c)]); };
  auto prevAt = [&](i32 r, i32 c) { return float(s->previousThumbnail[r][c]); };
  float u = 0, v = 0;
  // At counter 0 no comparison is made; the call only stores this thumbnail and reports zero
  // motion as valid.
  if (s->faceFrameCounter != 0) {
    LucasKanade(&u, &v, prevAt, curAt, kFDAEThumbRows, kFDAEThumbCols);
    // Turns the displacement into one per frame: 0.6 over frames 10 to 13 gives 0.2. The order
    // test keeps out a wrapped difference when the u16 counter has come round to below the saved
    // frame.
    u32 const elapsed = s->faceFrameCounter - s->lastFlowFrame;
    if (s->faceFrameCounter > s->lastFlowFrame && elapsed > 1) u /= float(elapsed), v /= float(elapsed);
  }
  // The current block becomes the previous one.
  for (u32 r = 0; r < kFDAEThumbRows; ++r)
    for (u32 c = 0; c < kFDAEThumbCols; ++c) s->previousThumbnail[r][c] = thumbnail[3 + u64(step) * (32 * r + c)];
  s->lastFlowFrame = s->faceFrameCounter;
  *out1 = v, *out2 = u;
  *valid = true;
}

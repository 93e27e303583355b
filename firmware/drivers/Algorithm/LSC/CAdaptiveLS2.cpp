/*
 * Picks the library profile whose red and blue correction leaves the measured colour ratios
 * flattest, and multiplies that correction into a profile's red and blue planes. The library comes
 * from the host or is built in SetCameraChannel, and prepareThumbnailGainMaps expands it onto the
 * statistics cells. StartSearch then arms a search, which ApplyALS2 advances while it eases the
 * smoothed maps towards the chosen target. Map factors are Q15 (32768 is 1.0), the gains they
 * multiply are Q13 (8192 is 1.0). Maps, current profile and search position persist between calls,
 * so the order of calls matters.
 */
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

// Separable linear interpolation over non-uniform nodes: each target
// coordinate's interval (by bisection) and its fraction, kept within the
// nodes.
void PrepareAxis(u16 const* nodes, u32 n, u16 const* targets, u32 m, u16* idx, float* frac) {
  for (u32 k = 0; k < m; ++k) {
    u32 lo = 0;
    // Nodes have to ascend for the bisection to work. With nodes 0, 64, 128 and target 96, mid is
    // 1, lo becomes 1 and the fraction is 32 / 64 = 0.5. One or two nodes leave a single interval,
    // so there is nothing to search.
    if (n > 2) {
      u32 hi = n - 1;
      while (hi - lo > 1) {
        u32 const mid = (lo + hi) / 2;
        if (nodes[mid] <= targets[k])
          lo = mid;
        else
          hi = mid;
      }
    }
    idx[k] = u16(lo);
    // The last node is its own neighbour, which makes the distance 0 and so the fraction 0 instead
    // of a division by zero. Repeated nodes take the same path.
    u32 const next = lo + 1 < n ? lo + 1 : lo;
    float const d = float(nodes[next]) - float(nodes[lo]);
    float f = d > 0 ? (float(targets[k]) - float(nodes[lo])) / d : 0.0f;
    frac[k] = f < 0 ? 0 : f > 1 ? 1 : f;
  }
}

// 16-bit variant: each of the two steps adds 0.5 and truncates.
void Interp2U16(u16 const* src, u32 nx, u32 ny, u16 const* ix, float const* fx, u32 mx, u16 const* iy,
                float const* fy, u32 my, u16* out, u32 stride) {
  for (u32 j = 0; j < my; ++j) {
    // Interpolates along both rows first, then between them; at the far edge the edge point stands
    // in for its missing neighbour. The row results are rounded before the second step, so merging
    // the steps could shift a result by a unit.
    u32 const y0 = iy[j], y1 = y0 + 1 < ny ? y0 + 1 : y0;
    for (u32 i = 0; i < mx; ++i) {
      u32 const x0 = ix[i], x1 = x0 + 1 < nx ? x0 + 1 : x0;
      float const a0 = src[y0 * nx + x0], a1 = src[y0 * nx + x1], b0 = src[y1 * nx + x0], b1 = src[y1 * nx + x1];
      float const a = floorf(a0 + fx[i] * (a1 - a0) + 0.5f), b = floorf(b0 + fx[i] * (b1 - b0) + 0.5f);
      float const v = floorf(a + fy[j] * (b - a) + 0.5f);
      out[j * stride + i] = u16(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
  }
}

float Interp2Float(float const* src, u32 nx, u32 ny, u32 x0, float fx, u32 y0, float fy) {
  u32 const x1 = x0 + 1 < nx ? x0 + 1 : x0, y1 = y0 + 1 < ny ? y0 + 1 : y0;
  float const a = src[y0 * nx + x0] + fx * (src[y0 * nx + x1] - src[y0 * nx + x0]);
  float const b = src[y1 * nx + x0] + fx * (src[y1 * nx + x1] - src[y1 * nx + x0]);
  return a + fy * (b - a);
}

// Sample variance from running sums: the values 1, 2, 3 give s = 6, s2 = 14 and (14 - 12) / 2 = 1.
// Fewer than two samples give 0, which determineALSprofile treats as "no score".
double Variance(double s, double s2, u32 n) { return n < 2 ? 0.0 : (s2 - s * s / n) / double(n - 1); }

inline u16 Clamp16(float v) { return u16(v < 0 ? 0 : v > 65535 ? 65535 : v); }

}  // namespace

CAdaptiveLS2::CAdaptiveLS2() {
  // The built-in library and the thumbnail maps are taken from the heap when
  // first needed (a corrector that never searches keeps none).
  for (u32 i = 0; i < kGridPoints; ++i)
    targetRed[i] = targetBlue[i] = kUnityQ15, smoothRed[i] = smoothBlue[i] = float(kUnityQ15);
  // ApplyALS2 stores non-negative i16 indices here, so 0xFFFF cannot be mistaken for a chosen
  // profile.
  for (u16& h : history) h = 0xFFFF;
  memset(nodeRed, 0, sizeof nodeRed);
  memset(nodeBlue, 0, sizeof nodeBlue);
}

CAdaptiveLS2::~CAdaptiveLS2() {
  // These three blocks belong to the object. library is not freed, because it points either at
  // builtIn or at the host's memory.
  _lumoFree(builtIn);
  _lumoFree(thumbRed);
  _lumoFree(thumbBlue);
}

void CAdaptiveLS2::BuiltInProfile(u32 ch, sALS2Profile* p) {
  // The zero fill also clears the second basis and its coefficients, so calcGainMap gets no
  // contribution from them with this library.
  memset(p, 0, sizeof *p);
  u32 const W = ch == 0 ? 4096 : 1377, H = ch == 0 ? 3024 : 969;
  p->brightHigh = 10000, p->brightLow = 6000, p->gainThreshold = 1024;
  p->fullCount = kProfiles, p->profileCount = kProfiles;
  p->candidates1Count = 2, p->candidates1[0] = 1, p->candidates1[1] = 2;
  p->candidates2Count = kProfiles;
  for (u32 i = 0; i < kProfiles; ++i) p->candidates2[i] = u16(i);
  p->nodeCountX = 65, p->nodeCountY = 49;
  // Both ends are included: for channel 0, node 0 is at 0 and node 64 at 64 * 4095 / 64 = 4095.
  for (u32 i = 0; i < 65; ++i) p->nodeX[i] = u16(i * (W - 1) / 64);
  for (u32 j = 0; j < 49; ++j) p->nodeY[j] = u16(j * (H - 1) / 48);
  // One radial basis (r^2, 1 at the corners); profile p corrects the
  // corners' red by -6000 + 200 p and their blue by 3000 - 100 p (Q15).
  float const cx = float(W - 1) / 2, cy = float(H - 1) / 2;
  for (u32 j = 0; j < 49; ++j)
    for (u32 i = 0; i < 65; ++i) {
      float const dx = p->nodeX[i] - cx, dy = p->nodeY[j] - cy;
      u16 const b = u16(65535.0f * (dx * dx + dy * dy) / (cx * cx + cy * cy));
      p->red.basis[0][j * 65 + i] = p->blue.basis[0][j * 65 + i] = b;
    }
  p->red.offset = p->blue.offset = 0;
  p->red.scale = p->blue.scale = 65535;
  p->red.coefScale = p->blue.coefScale = 32768;
  u16 const firstRedMeans[3] = {33078, 32802, 32616};
  for (u32 k = 0; k < kProfiles; ++k) {
    p->red.mean[k] = k < 3 ? firstRedMeans[k] : u16(kUnityQ15);
    p->blue.mean[k] = u16(kUnityQ15);
    // With offset 0 and full scales, calcGainMap turns a corner basis of 65535 into almost exactly
    // the coefficient. Profile 0 therefore has about 33078 - 6000 = 27078 as its red corner
    // factor, or 0.83.
    p->red.coef[0][k] = i16(-6000 + 200 * i32(k));
    p->blue.coef[0][k] = i16(3000 - 100 * i32(k));
    float const x = k == 0 ? 14.28f : k == 1 ? 12.04f : 4.0f + float(k % 9) * 3;
    float const y = k == 0 ? 18.15f : k == 1 ? 18.00f : 6.0f + float(k / 9) * 3;
    // Positions are stored with 27 fractional bits, and determineALSprofile divides by the same
    // 2^27. Profile 2 lands at x = 4 + 2 * 3 = 10 and y = 6.
    p->posX[k] = u32(x * 134217728.0f), p->posY[k] = u32(y * 134217728.0f);
  }
}

// Checks the counts and candidate indices that are later used to index fixed-size arrays. An empty
// node axis is refused too, since interpolation needs at least one node.
bool CAdaptiveLS2::LibraryFits(sALS2Profile const* p) {
  if (p->fullCount > kProfiles || p->candidates1Count > kProfiles || p->candidates2Count > kProfiles ||
      p->profileCount > kProfiles)
    return false;
  if (p->nodeCountX == 0 || p->nodeCountX > 65 || p->nodeCountY == 0 || p->nodeCountY > 49) return false;
  for (u32 i = 0; i < p->candidates1Count; ++i)
    if (p->candidates1[i] >= kProfiles) return false;
  for (u32 i = 0; i < p->candidates2Count; ++i)
    if (p->candidates2[i] >= kProfiles) return false;
  return true;
}

void CAdaptiveLS2::ProfileSet(sCIspCmdChAls2ProfileSet const* profiles) {
  if (profiles == nullptr) return;
  if (!LibraryFits(&profiles->body)) {
    CLogger::Print("CAdaptiveLS2::ProfileSet: profile library outside the format refused\n");
    return;
  }
  // The library is held by pointer, not copied, so the host's block has to stay in place while it
  // is in use. hostLibrary stops SetCameraChannel from replacing it, and clearing keysValid makes
  // prepareThumbnailGainMaps rebuild the thumbnail maps.
  library = &profiles->body;
  hostLibrary = true;
  keysValid = false;
}

void CAdaptiveLS2::SetCameraChannel(u32 ch, u32 cw, u32 chh, u32 sx, u32 sy, u32 gw, u32 gh) {
  channel = ch, calibWidth = cw, calibHeight = chh;
  lscStepX = 2 * sx, lscStepY = 2 * sy;
  // The caps match the 64 and 48 entry position arrays here and the local index arrays in
  // calcGainMap. Grid positions advance by twice the given step: with sx = 32, column 3 sits at
  // 192.
  lscWidth = gw > 64 ? 64 : gw, lscHeight = gh > 48 ? 48 : gh;
  for (u32 c = 0; c < 64; ++c) lscPosX[c] = u16(c * 2 * sx);
  for (u32 r = 0; r < 48; ++r) lscPosY[r] = u16(r * 2 * sy);
  if (!hostLibrary) {
    if (builtIn == nullptr) builtIn = static_cast<sALS2Profile*>(_lumoMalloc(sizeof(sALS2Profile)));
    if (builtIn == nullptr) return;
    // Rebuilt on each call because the node geometry depends on the channel. The maps made from
    // the previous contents are stale after this, hence keysValid = false.
    BuiltInProfile(ch, builtIn);
    library = builtIn;
    keysValid = false;
  }
}

// Evaluates profile p at the library's nodes, then resamples the result at the requested
// positions. The callers make sure that library is set and that nx and ny stay within 64 and 48.
// nodeRed and nodeBlue are scratch members overwritten by each call.
void CAdaptiveLS2::calcGainMap(u32 p, u16 const* posX, u32 nx, u16 const* posY, u32 ny, u16* red, u16* blue,
                               u32 stride) {
  sALS2Profile const& L = *library;
  if (p >= kProfiles || nx == 0 || ny == 0) return;
  u32 const n = u32(L.nodeCountX) * L.nodeCountY;
  for (int b = 0; b < 2; ++b) {
    sALS2Decomposition const& d = b == 0 ? L.red : L.blue;
    u16* nodes = b == 0 ? nodeRed : nodeBlue;
    double const off = double(d.offset) * 65536.0, cs = d.coefScale;
    for (u32 i = 0; i < n; ++i) {
      // The sum of both basis terms is scaled down by 2^47; adding 2^46 before the floor rounds to
      // nearest, for negative sums as well. The mean is already in Q15 and is added afterwards.
      double const v = ((off + double(d.basis[0][i]) * d.scale) * d.coef[0][p] * cs +
                        (off + double(d.basis[1][i]) * d.scale) * d.coef[1][p] * cs + 70368744177664.0) /
                       140737488355328.0;
      double const g = double(d.mean[p]) + floor(v);
      nodes[i] = u16(g < 0 ? 0 : g > 65535 ? 65535 : g);
    }
  }
  u16 ix[64], iy[48];
  float fx[64], fy[48];
  PrepareAxis(L.nodeX, L.nodeCountX, posX, nx, ix, fx);
  PrepareAxis(L.nodeY, L.nodeCountY, posY, ny, iy, fy);
  Interp2U16(nodeRed, L.nodeCountX, L.nodeCountY, ix, fx, nx, iy, fy, ny, red, stride);
  Interp2U16(nodeBlue, L.nodeCountX, L.nodeCountY, ix, fx, nx, iy, fy, ny, blue, stride);
}

// Returns 1 once the maps of all library profiles match this geometry, and 0 when there is no
// library, memory or cell grid. The maps are allocated on first use and rebuilt when one of the
// eight parameters changes or keysValid was cleared.
int CAdaptiveLS2::prepareThumbnailGainMaps(u32 tw, u32 th, u32 cw, u32 ch, u8 shX, u8 shY, u32 scX, u32 scY) {
  if (library == nullptr) return 0;
  if (thumbRed == nullptr) thumbRed = static_cast<u16*>(_lumoCalloc(kProfiles * kCells, sizeof(u16)));
  if (thumbBlue == nullptr) thumbBlue = static_cast<u16*>(_lumoCalloc(kProfiles * kCells, sizeof(u16)));
  if (thumbRed == nullptr || thumbBlue == nullptr) return 0;
  u32 const k[8] = {tw, th, cw, ch, shX, shY, scX, scY};
  if (!keysValid || memcmp(k, keys, sizeof k) != 0) {
    memcpy(keys, k, sizeof k);
    keysValid = true;
    cellsX = cw != 0 ? tw / cw : 0, cellsY = ch != 0 ? th / ch : 0;
    if (cellsX > 32) cellsX = 32;
    if (cellsY > 24) cellsY = 24;
    // Converts a cell size by a Q16 scale: a cell of 16 with s = 131072 (2.0) becomes 8. A shift
    // of 32 or more is undefined in C++, so it is taken as scale 0, which yields step 0.
    auto step = [](u32 cell, u32 scale, u8 shift) -> u32 {
      u32 const s = shift < 32 ? scale >> shift : 0;
      if (s == 65536) return cell;
      return s != 0 ? u32((u64(cell) << 16) / s) : 0;
    };
    u32 const sx = step(cw, scX, shX), sy = step(ch, scY, shY);
    // Positions are cell centres: a step of 128 gives 64, 192, 320 and so on.
    for (u32 i = 0; i < 32; ++i) cellPosX[i] = u16((sx >> 1) + i * sx);
    for (u32 j = 0; j < 24; ++j) cellPosY[j] = u16((sy >> 1) + j * sy);
    nextProfile = 0;
  }
  // A statistics geometry without cells has nothing to prepare.
  if (cellsX == 0 || cellsY == 0) return 0;
  u32 const count = library->profileCount;
  if (nextProfile >= i32(count)) return 1;
  // Each profile owns a block of kCells entries, but its rows are packed at cellsX. That lets
  // determineALSprofile use one running cell index for maps, ratios and masks.
  for (u32 p = u32(nextProfile); p < count; ++p)
    calcGainMap(p, cellPosX, cellsX, cellPosY, cellsY, thumbRed + p * kCells, thumbBlue + p * kCells, cellsX);
  nextProfile = i32(count);
  return 1;
}

void CAdaptiveLS2::StartSearch(u32 brightness, u32 gain) {
  // Once ApplyALS2 is in its running state, determineALSprofile refuses to work unless this state
  // is set, so each further search needs a new call here.
  selectState = kSelectSearch;
  newStats = 1;
  statsBrightness = brightness, statsGain = gain, statsValid = true;
}

// Scores candidates by how uneven the red and blue ratios remain after correction; the lowest
// positive score wins. Returns -1 while a search is unfinished or not allowed, and the current
// profile when no candidate got a score.
i16 CAdaptiveLS2::determineALSprofile(float x, float y, float const* rr, float const* br, u8 const* rm, u8 const* bm,
                                      u32 cells, u8 mode) {
  if (library == nullptr || thumbRed == nullptr || thumbBlue == nullptr) return -1;
  if (selectState != kSelectSearch && applyState == kApplyRunning) return -1;
  sALS2Profile const& L = *library;
  u16 const* list = mode == 1 ? L.candidates1 : mode == 2 ? L.candidates2 : nullptr;
  u32 const n = mode == 1 ? L.candidates1Count : mode == 2 ? L.candidates2Count : L.fullCount;
  bool const all = fastMode || applyState != kApplyRunning;
  // A running, non-fast search handles three candidates per call. With ten candidates the calls
  // cover 0-2, 3-5, 6-8 and 9, and the first three return -1. Scores are cleared at the start of a
  // pass so that they survive between its batches.
  u32 const start = all || searchPos >= n ? 0 : searchPos;
  if (start == 0)
    for (double& s : score) s = 0;
  u32 const end = all ? n : (start + 3 < n ? start + 3 : n);
  // A zero coordinate or the pair (15.5, 15.5) means that no point is known; the distance is then
  // taken as 0 instead of being measured.
  bool const pointValid = !(x == 0 || y == 0 || (x == 15.5f && y == 15.5f));
  if (cells > kCells) cells = kCells;
  if (cells > cellsX * cellsY) cells = cellsX * cellsY;
  for (u32 i = start; i < end; ++i) {
    u32 const p = list != nullptr ? list[i] : i;
    if (p >= kProfiles || p >= L.profileCount) continue;
    float const dx = x - float(L.posX[p]) / 134217728.0f, dy = y - float(L.posY[p]) / 134217728.0f;
    float const d2 = pointValid ? dx * dx + dy * dy : 0.0f;
    // Mode 1 ignores the distance. The negated comparison also rejects a NaN distance, and the
    // score 0 takes the profile out of the final choice.
    if (mode != 1 && !(d2 < distanceThreshold)) {
      score[p] = 0;
      continue;
    }
    double s[2] = {}, s2[2] = {};
    u32 cnt[2] = {};
    for (u32 c = 0; c < cells && rr != nullptr && br != nullptr && rm != nullptr && bm != nullptr; ++c) {
      if (rm[c]) {
        double const v = double(rr[c]) * thumbRed[p * kCells + c] / 32768.0;
        s[0] += v, s2[0] += v * v, ++cnt[0];
      }
      if (bm[c]) {
        double const v = double(br[c]) * thumbBlue[p * kCells + c] / 32768.0;
        s[1] += v, s2[1] += v * v, ++cnt[1];
      }
    }
    score[p] = Variance(s[0], s2[0], cnt[0]) + Variance(s[1], s2[1], cnt[1]);
  }
  searchPos = end;
  if (end < n) return -1;
  searchPos = 0;
  selectState = kSelectDone;
  i16 best = -1;
  double bestScore = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 const p = list != nullptr ? list[i] : i;
    // A score of 0 marks a skipped profile or one with too few valid cells, not a perfect fit. On
    // a tie the earlier candidate is kept.
    if (p >= kProfiles || !(score[p] > 0)) continue;
    if (best < 0 || score[p] < bestScore) best = i16(p), bestScore = score[p];
  }
  selectState = kSelectIdle;
  return best >= 0 ? best : current;
}

void CAdaptiveLS2::ApplyMaps(sLensShadingProfile* pr, bool useTarget, bool cap, bool, bool leftHalf) {
  if (pr == nullptr || lscWidth == 0 || lscHeight == 0) return;
  u32 const W = pr->gridWidth > 64 ? 64 : pr->gridWidth, H = pr->gridHeight > 48 ? 48 : pr->gridHeight;
  if (W * H > kGridPoints) return;
  u32 const cols = leftHalf ? W >> 1 : W;
  for (u32 r = 0; r < H; ++r) {
    u32 const mr = r < lscHeight ? r : lscHeight - 1;
    for (u32 c = 0; c < cols; ++c) {
      // A half-column profile takes every second map column.
      u32 mc = W < lscWidth ? 2 * c : c;
      if (mc >= lscWidth) mc = lscWidth - 1;
      u32 const m = mr * lscWidth + mc;
      float const gr = useTarget ? float(targetRed[m]) : smoothRed[m];
      float const gb = useTarget ? float(targetBlue[m]) : smoothBlue[m];
      u16* red = &pr->planes[2][r * W + c];
      u16* blue = &pr->planes[3][r * W + c];
      u16 rv = Clamp16(float(*red) * gr / 32768.0f + 0.5f), bv = Clamp16(float(*blue) * gb / 32768.0f + 0.5f);
      // Limits the result to at most 1.0 when capping and to at least 1.0 otherwise.
      if (cap)
        rv = rv > 8192 ? 8192 : rv, bv = bv > 8192 ? 8192 : bv;
      else
        rv = rv < 8192 ? 8192 : rv, bv = bv < 8192 ? 8192 : bv;
      *red = rv, *blue = bv;
    }
  }
}

void CAdaptiveLS2::ApplyALS2(u32 x, u32 y, i16 profile, sLensShadingProfile* adjusted, float const* rr,
                             float const* br, u8 const* rm, u8 const* bm, bool forced, bool cap) {
  if (!enabled || library == nullptr) return;
  // A forced profile bypasses suspension, search and smoothing and is applied in this call. It
  // does overwrite the shared target maps.
  if (forced) {
    if (profile < 0 || u32(profile) >= kProfiles) return;
    calcGainMap(u32(profile), lscPosX, lscWidth, lscPosY, lscHeight, targetRed, targetBlue, lscWidth);
    ApplyMaps(adjusted, true, cap, false, halfPattern != 0);
    return;
  }
  if (suspended) return;
  // The point arrives with 12 fractional bits: 58491 / 4096 is about 14.28, the same scale as the
  // library positions.
  float const px = fminf(64.0f, float(x) / 4096.0f), py = fminf(64.0f, float(y) / 4096.0f);
  if (applyState == kApplyReset) {
    for (u32 i = 0; i < kGridPoints; ++i)
      smoothRed[i] = smoothBlue[i] = float(kUnityQ15), targetRed[i] = targetBlue[i] = kUnityQ15;
    pointX = px, pointY = py;
    applyState = kApplyFresh;
  } else {
    bool const unset = (pointX == 0 && pointY == 0) || (pointX == 15.5f && pointY == 15.5f);
    if (unset) {
      pointX = px, pointY = py;
    } else {
      pointX += (px - pointX) * float(pointRate) / 256.0f;
      pointY += (py - pointY) * float(pointRate) / 256.0f;
    }
    if (applyState == kApplyRunning) {
      // mapWeight is the share of the old map that is kept. At 192, k is 0.25, so a factor of
      // 32768 heading for 36864 moves to 33792. This runs before the search, so a newly chosen
      // target is first approached in the next call.
      float const k = 1.0f - float(mapWeight) / 256.0f;
      for (u32 i = 0; i < kGridPoints; ++i) {
        smoothRed[i] += (float(targetRed[i]) - smoothRed[i]) * k;
        smoothBlue[i] += (float(targetBlue[i]) - smoothBlue[i]) * k;
      }
      ++frameCounter;
    }
  }
  if (!newStats) return;
  // The scoring point is latched so that all batches of one search measure distances from the same
  // place; it follows the moving point again once the selection is idle.
  if (applyState == kApplyFresh) latchedX = pointX, latchedY = pointY;
  i16 const chosen = determineALSprofile(latchedX, latchedY, rr, br, rm, bm, cellsX * cellsY, searchMode);
  applyState = kApplyRunning;
  if (selectState == kSelectIdle) latchedX = pointX, latchedY = pointY;
  if (chosen >= 0) {
    if (statsValid) {
      sALS2Profile const& L = *library;
      // The mode changes only after a finished search, so the candidate list does not change under
      // searchPos. With the built-in limits, brightness 10000 selects mode 1, gain 2000 at
      // brightness 8000 mode 2, and brightness 5000 at low gain mode 0. Brightness 8000 at low
      // gain keeps the previous mode.
      if (statsBrightness >= L.brightHigh)
        searchMode = 1;
      else if (statsGain > L.gainThreshold)
        searchMode = 2;
      else if (statsBrightness < L.brightLow)
        searchMode = 0;
    }
    if (chosen != current) {
      // Shifts from the old end so that no entry is overwritten before it is copied. stamps[1]
      // then holds the frame at which the previous profile was replaced.
      for (u32 k = 15; k > 0; --k) history[k] = history[k - 1], stamps[k] = stamps[k - 1];
      history[0] = u16(chosen);
      stamps[0] = stamps[1] = frameCounter;
      current = chosen;
      calcGainMap(u32(chosen), lscPosX, lscWidth, lscPosY, lscHeight, targetRed, targetBlue, lscWidth);
    }
  }
  ApplyMaps(adjusted, fastMode != 0, cap, false, halfPattern != 0);
}

// Applies the maps to the base profile without advancing the smoothing, the search or the frame
// counter; ApplyALS2 does that. Here a forced index out of range skips the recalculation but still
// applies the present target maps.
void CAdaptiveLS2::ApplyALS2BaseProfile(i16 profile, sLensShadingProfile* base, bool forced, bool cap, bool half) {
  if (!enabled || library == nullptr || (suspended && !forced)) return;
  if (forced && profile >= 0 && u32(profile) < kProfiles)
    calcGainMap(u32(profile), lscPosX, lscWidth, lscPosY, lscHeight, targetRed, targetBlue, lscWidth);
  if (applyState == kApplyReset) {
    for (u32 i = 0; i < kGridPoints; ++i)
      smoothRed[i] = smoothBlue[i] = float(kUnityQ15), targetRed[i] = targetBlue[i] = kUnityQ15;
    applyState = kApplyFresh;
  }
  ApplyMaps(base, forced || fastMode != 0, cap, half, false);
}

// Samples the smoothed maps at the thumbnail cell centres. The output holds the Q15 factors
// themselves, not their reciprocals, and needs room for cellsX * cellsY values in each array. The
// cell geometry comes from prepareThumbnailGainMaps.
void CAdaptiveLS2::getInvThumbMap(float* red, float* blue) {
  if (red == nullptr || blue == nullptr) return;
  u32 const n = cellsX * cellsY;
  if (lscWidth == 0 || lscHeight == 0) {
    for (u32 i = 0; i < n; ++i) red[i] = blue[i] = float(kUnityQ15);
    return;
  }
  u16 ix[32], iy[24];
  float fx[32], fy[24];
  PrepareAxis(lscPosX, lscWidth, cellPosX, cellsX, ix, fx);
  PrepareAxis(lscPosY, lscHeight, cellPosY, cellsY, iy, fy);
  for (u32 j = 0; j < cellsY; ++j)
    for (u32 i = 0; i < cellsX; ++i) {
      red[j * cellsX + i] = Interp2Float(smoothRed, lscWidth, lscHeight, ix[i], fx[i], iy[j], fy[j]);
      blue[j * cellsX + i] = Interp2Float(smoothBlue, lscWidth, lscHeight, ix[i], fx[i], iy[j], fy[j]);
    }
}

void CAdaptiveLS2::getALS2state(sALS2state* out) {
  if (out == nullptr) return;
  // The newest stamp is brought up to the present frame first, so the differences, counted from
  // the oldest stamp, include the time the current profile has been in use.
  stamps[0] = frameCounter;
  for (u32 k = 0; k < 16; ++k) out->history[k] = history[k];
  for (u32 k = 0; k < 15; ++k) out->stampDiff[k] = u16(stamps[k] - stamps[15]);
  out->stampDiff[15] = 0;
  out->method = method;
}

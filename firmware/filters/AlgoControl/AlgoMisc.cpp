/*
 * Computes the numeric tables behind the scalers, tone mapping and noise reduction: filter
 * coefficients, slope and mix curves, inverse matrices, blur kernels and a lens-distortion span.
 * Constructing the object fills the static scaler tables once; the getters then only turn a 16.16
 * ratio into a set index and return a pointer into them. The curve calculations share two
 * piecewise-linear interpolators, a float one and a 64-bit integer one, which both extend the end
 * segments for queries outside the breakpoints. Matrix work is done in float and returned in s16
 * with 4096 as 1.0.
 */
#include "filters/AlgoControl/AlgoMisc.h"

#include <math.h>
#include <string.h>

#include "lumo/lumoHeap.h"

AlgoMisc* AlgoMisc::mpInstance = nullptr;
// A set is stored tap by tap: tap t of phase p is at t * phases + p, with 8 phases here and 16 in
// the raw-domain table. All three tables read as zero until the first object is constructed.
i16 AlgoMisc::mBESCoeffTable[kBESSets][kBESSetSize];
i16 AlgoMisc::mBESCoeffTable4Taps[kBESSets][kBESSetSize];
i16 AlgoMisc::mGentleFlatCoeffTable[kFSCLSets][kFSCLSetSize];

namespace {

// HPP slope cap per node.
float const kC33[33] = {1.5f,  1.67f, 1.85f, 2.02f, 2.19f, 2.36f, 2.51f, 2.64f, 2.76f, 2.86f, 2.94f,
                        2.98f, 3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,
                        3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f,  3.0f};

// Scaler set thresholds in 16.16 (the set is the first whose test holds).
u32 const kBESUpper[12] = {0x107D0, 0x10F7E, 0x123F9, 0x1549D, 0x1ABA7, 0x1C74D,
                           0x1D561, 0x1E270, 0x20022, 0x2CCEF, 0x399BA, 0x399BA};
// The index function compares against the first 11 entries only. The last two serve BuildTables,
// as the ratios from which sets 13 and 14 are designed.
u32 const kFSCLUpper[13] = {0x107D0, 0x10F7E, 0x123F9, 0x1549D, 0x1ABA7, 0x1C74D, 0x1D4DE,
                            0x1E270, 0x20022, 0x23355, 0x2CCEE, 0x30021, 0x30021};

// Single-precision interpolation over ascending xs, extrapolating along the
// end segments; a zero-width segment gives its left value.
float Interp(float const* xs, float const* ys, u32 n, float q) {
  if (n == 0) return 0.0f;
  if (n == 1) return ys[0];
  // The segment [xs[i], xs[i + 1]) holding q: the last i with xs[i] <= q,
  // the end segments for queries outside.
  u32 i = 0;
  // A query at or past the last breakpoint takes the last segment, and one below the first leaves
  // i at 0. The formula at the end then extrapolates without a separate case.
  if (q >= xs[n - 1]) {
    i = n - 2;
  } else {
    u32 lo = 0, hi = n - 1;  // xs[lo] <= q < xs[hi] once q >= xs[0]
    if (q >= xs[0]) {
      while (hi - lo > 1) {
        u32 const mid = (lo + hi) / 2;
        if (q >= xs[mid])
          lo = mid;
        else
          hi = mid;
      }
      i = lo < n - 2 ? lo : n - 2;
    }
  }
  float const dx = xs[i + 1] - xs[i];
  if (dx == 0.0f) return ys[i];
  return ys[i] + (ys[i + 1] - ys[i]) * (q - xs[i]) / dx;
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The limits are tested before the
// cast because converting an out-of-range float to i16 is undefined.
i16 RoundAway(float v) {
  float const r = v >= 0.0f ? v + 0.5f : v - 0.5f;
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return i16(r);
}

// out = inverse(m) x 4096 in s16; the identity for a singular matrix.
void InverseCoeffs(float const* m, i16* out) {
  float inv[9];
  if (!Get3x3MatrixInverse(m, inv)) {
    for (int i = 0; i < 9; ++i) out[i] = i % 4 == 0 ? 4096 : 0;
    return;
  }
  for (int i = 0; i < 9; ++i) out[i] = RoundAway(inv[i] * 4096.0f);
}

double Sinc(double x) {
  if (fabs(x) < 1e-12) return 1.0;
  double const px = 3.14159265358979323846 * x;
  return sin(px) / px;
}

// A set of `phases` phases of windowed-sinc taps (taps lo..hi of nine, the
// centre tap 4) for a cut-off `fc` (1 = Nyquist of the input), each phase
// summing to 8192.
void MakeSet(i16* set, u32 phases, double fc, u32 lo, u32 hi) {
  for (u32 p = 0; p < phases; ++p) {
    double w[9] = {};
    double sum = 0.0;
    // Half the tap count is the half-width of the window. With taps 2 to 5 it is 2, so at phase 0
    // tap 2 lies at x = -2, on the window's edge, and gets weight 0.
    double const half = double(hi - lo + 1) / 2.0;
    for (u32 t = lo; t <= hi; ++t) {
      double const x = double(t) - 4.0 - double(p) / double(phases);
      double const lz = fabs(x) < half ? Sinc(x / half) : 0.0;
      w[t] = fc * Sinc(fc * x) * lz;
      sum += w[t];
    }
    i32 q[9] = {}, total = 0, peak = i32(lo);
    for (u32 t = lo; t <= hi; ++t) {
      q[t] = i32(lround(w[t] / sum * 8192.0));
      total += q[t];
      if (q[t] > q[peak]) peak = i32(t);
    }
    // Rounding each tap separately can leave the total a few units off 8192. The largest tap
    // absorbs the difference, where it matters least, so a flat area keeps its level in every
    // phase.
    q[peak] += 8192 - total;
    for (u32 t = 0; t < 9; ++t) set[t * phases + p] = i16(q[t]);
  }
}

void BuildTables() {
  static bool built = false;
  if (built) return;
  built = true;
  // Set k of the back-end scaler: cut-off from the largest ratio of the set.
  for (u32 k = 0; k < AlgoMisc::kBESSets; ++k) {
    // Sets 0 and 1 have no threshold and use the full band. Set 2 is designed for 0x107D0 / 65536,
    // about 1.03. Sets 12 and 13 share the threshold 3.60, so the open-ended set 13 adds 1.0 and
    // is designed for 4.60.
    double const r = k <= 1 ? 1.0 : double(kBESUpper[k - 2 < 12 ? k - 2 : 11]) / 65536.0 + (k == 13 ? 1.0 : 0.0);
    MakeSet(AlgoMisc::mBESCoeffTable[k], 8, 1.0 / r, 0, 8);
    MakeSet(AlgoMisc::mBESCoeffTable4Taps[k], 8, 1.0 / r, 2, 5);
  }
  // The raw-domain scaler: set 0 passes through, set 1 is for enlarging,
  // the others are gentler than the ratio asks.
  memset(AlgoMisc::mGentleFlatCoeffTable[0], 0, sizeof AlgoMisc::mGentleFlatCoeffTable[0]);
  for (u32 p = 0; p < 16; ++p) AlgoMisc::mGentleFlatCoeffTable[0][4 * 16 + p] = 8192;
  for (u32 k = 1; k < AlgoMisc::kFSCLSets; ++k) {
    double const r = k == 1 ? 1.0 : double(kFSCLUpper[k - 2]) / 65536.0 + (k == 14 ? 1.0 : 0.0);
    // The square root makes the filter gentler: set 14 is designed for a ratio of about 4.0 but
    // cuts off near 0.5 instead of 0.25, keeping more detail at the price of some aliasing.
    MakeSet(AlgoMisc::mGentleFlatCoeffTable[k], 16, 1.0 / sqrt(r), 0, 8);
  }
}

}  // namespace

// ------------------------------------------------------------ interpolation

i64 LinearInterpolate(i64 const* xs, i64 const* ys, u32 n, i64 q) {
  // The integer counterpart of Interp, for ascending breakpoints. No breakpoints give 0 and a
  // single one gives its value for any query. Division truncates toward zero: between (0, 0) and
  // (3, 10), q = 1 gives (0 * 2 + 10 * 1) / 3 = 3.
  if (n == 0) return 0;
  if (n == 1) return ys[0];
  u32 i = 0;
  if (q >= xs[n - 1]) {
    i = n - 2;
  } else if (q >= xs[0]) {
    u32 lo = 0, hi = n - 1;
    while (hi - lo > 1) {
      u32 const mid = (lo + hi) / 2;
      if (q >= xs[mid])
        lo = mid;
      else
        hi = mid;
    }
    i = lo < n - 2 ? lo : n - 2;
  }
  i64 const xl = xs[i], xr = xs[i + 1], yl = ys[i], yr = ys[i + 1];
  if (q >= xl && q <= xr) {
    i64 const a = xr - q, b = q - xl;
    // Both weights are 0 only when the segment has no width and q lies on it. Returning here
    // avoids dividing by zero; the result is 0, where Interp would give the left value.
    if (a == 0 && b == 0) return 0;
    return (yl * a + yr * b) / (xr - xl);
  }
  if (xr == xl) return yl;
  return yl + (yr - yl) * (q - xl) / (xr - xl);
}

namespace {
// Widens either element type to i64 so that one interpolator serves both. Queries beyond the 257th
// breakpoint are extrapolated from the last segment kept.
template <typename T>
void InterpArrays(T const* xs, T const* ys, u32 n, T const* qs, u32 m, i32* out) {
  if (xs == nullptr || ys == nullptr || qs == nullptr || out == nullptr) return;
  i64 bx[257], by[257];
  // Longer breakpoint lists go through in windows of the first 257.
  u32 const k = n < 257 ? n : 257;
  for (u32 i = 0; i < k; ++i) bx[i] = i64(xs[i]), by[i] = i64(ys[i]);
  for (u32 j = 0; j < m; ++j) out[j] = i32(LinearInterpolate(bx, by, k, i64(qs[j])));
}
}  // namespace

void LinearInterpolate(u32 const* xs, u32 const* ys, u32 n, u32 const* qs, u32 m, i32* out) {
  InterpArrays(xs, ys, n, qs, m, out);
}
void LinearInterpolate(i32 const* xs, i32 const* ys, u32 n, i32 const* qs, u32 m, i32* out) {
  InterpArrays(xs, ys, n, qs, m, out);
}
// Breakpoints and queries are both evenly spaced here. 0 to 65536 in steps of 256 gives 257 nodes,
// the most that fit; a longer grid returns with out untouched. The caller's out needs (qEnd -
// qStart) / qStep + 1 entries.
void LinearInterpolate(i32 xStart, i32 xStep, i32 xEnd, i32 const* ys, i32 qStart, i32 qStep, i32 qEnd, i32* out) {
  if (ys == nullptr || out == nullptr || xStep <= 0 || qStep <= 0 || xEnd < xStart || qEnd < qStart) return;
  u32 const n = u32((i64(xEnd) - xStart) / xStep) + 1;
  if (n > 257) return;
  i64 bx[257], by[257];
  for (u32 i = 0; i < n; ++i) bx[i] = i64(xStart) + i64(i) * xStep, by[i] = ys[i];
  u32 j = 0;
  // The 64-bit counter lets the last increment pass qEnd without overflow even when qEnd is near
  // the i32 maximum.
  for (i64 q = qStart; q <= qEnd; q += qStep) out[j++] = i32(LinearInterpolate(bx, by, n, q));
}

// ------------------------------------------------------------ the object

AlgoMisc::AlgoMisc() { BuildTables(); }
// Being noexcept, a null return from the allocator makes the new expression yield null without
// running the constructor. CreateInstance then leaves mpInstance null and a later call tries
// again.
void* AlgoMisc::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void AlgoMisc::operator delete(void* p) noexcept { _lumoFree(p); }
AlgoMisc::~AlgoMisc() {}
AlgoMiscVuno::~AlgoMiscVuno() {}

AlgoMisc* CreateAlgoMisc() { return new AlgoMiscVuno(); }
void AlgoMisc::CreateInstance() {
  if (mpInstance == nullptr) mpInstance = CreateAlgoMisc();
}

// For each grid cell, composes mapIn, the cell's 33-node curve, the gain and mapOut into one
// 257-point curve b, takes its slope, and tabulates that slope against the curve's output level
// rather than its input. The 33 results are capped by kC33 and stored with 1024 as 1.0, so a cap
// of 3.0 gives 3072.
void AlgoMisc::CalcHPPGridLut(sCalcHPPGridLutConfig const* c, u32 outStride, u16* out, void*, float, bool, bool) {
  if (c == nullptr || c->curves == nullptr || out == nullptr) return;
  float x33[33], g257[257], q273x[273];
  for (u32 i = 0; i < 33; ++i) x33[i] = float(2048 * i);
  for (u32 i = 0; i < 257; ++i) g257[i] = float(256 * i);
  for (u32 j = 0; j < 273; ++j) q273x[j] = float(-2048 + 256 * i32(j));
  float mapOut[257];
  for (u32 i = 0; i < 257; ++i) mapOut[i] = float(c->mapOut[i]);
  float const s = c->unityGain != 0 ? 1.0f : float(c->gain) / 4096.0f;
  u32 const inCell = c->inPadded != 0 ? 60u : 33u, outCell = c->outPadded != 0 ? 99u : 33u;
  u32 const border = c->inBorder != 0 ? 1u : 0u;
  for (u32 row = 0; row < c->rows; ++row) {
    for (u32 col = 0; col < c->cols; ++col) {
      // The strides are in bytes but the cell pitches are in u16 entries. With a border and padded
      // cells, cell (0, 0) starts one inStride plus 60 entries into the curves.
      u8 const* rowBase = reinterpret_cast<u8 const*>(c->curves) + i64(row + border) * c->inStride;
      u16 const* nodes = reinterpret_cast<u16 const*>(rowBase) + (col + border) * inCell;
      float C[33];
      for (u32 i = 0; i < 33; ++i) C[i] = float(nodes[i]);
      float b[257];
      for (u32 i = 0; i < 257; ++i) {
        float a = Interp(x33, C, 33, float(c->mapIn[i])) * s;
        a = a < 0.0f ? 0.0f : a > 65535.0f ? 65535.0f : a;
        b[i] = Interp(g257, mapOut, 257, a);
      }
      u32 k = 0;
      for (u32 i = 1; i < 257; ++i)
        if (b[i] > b[k]) k = i;
      float q[273];
      for (u32 j = 0; j < 273; ++j) q[j] = Interp(g257, b, 257, q273x[j]);
      for (u32 j = k; j < 273; ++j) q[j] = q[k];
      float kb[257], kd[257];
      u32 kept = 0;
      for (u32 i = 0; i < 257; ++i) {
        // q starts 8 nodes before b, so q[i] and q[i + 16] are the samples 8 nodes either side of
        // node i. They lie 16 * 256 = 4096 apart, which makes this a centred slope.
        float const d = (q[i + 16] - q[i]) / 4096.0f;
        // Only points that rise above their predecessor are kept, as flat runs would give
        // zero-width segments. Node 0 is kept unconditionally, so kept is at least 1 and kb[kept -
        // 1] is valid.
        if (i == 0 || b[i] > b[i - 1]) kb[kept] = b[i], kd[kept] = d, ++kept;
      }
      u16* o = reinterpret_cast<u16*>(reinterpret_cast<u8*>(out) + u64(row) * outStride) + col * outCell;
      for (u32 n = 0; n < 33; ++n) {
        float const x = float(2048 * n);
        float v;
        if (x <= kb[0])
          v = kd[0];
        else if (x < kb[kept - 1])
          v = Interp(kb, kd, kept, x);
        else
          v = kd[kept - 1];
        if (v > kC33[n]) v = kC33[n];
        float const f = v * 1024.0f + 0.5f;
        o[n] = f <= 0.0f ? 0 : f >= 65535.0f ? 65535 : u16(i32(f));
      }
    }
  }
}

// Builds the forward curve Y from C33 and the optional maps A and then B, and inverts it into T.
// Using T as breakpoints inverts once more, so out is in effect C257 taken at the level Y gives.
// With C33 the identity and no maps, Y and T equal g and out[i] is C257[i], limited.
void AlgoMisc::CalcSBMwMixLut(u32 const* A, u32 const* B, u32 const* C33, u32 const* C257, u16* out) {
  if (C33 == nullptr) return;
  i64 x33[33], y33[33], g[257], Y[257];
  for (u32 i = 0; i < 33; ++i) x33[i] = 2048 * i64(i), y33[i] = C33[i];
  for (u32 i = 0; i < 257; ++i) g[i] = 256 * i64(i), Y[i] = LinearInterpolate(x33, y33, 33, g[i]);
  u32 const* const maps[2] = {A, B};
  for (u32 const* map : maps) {
    if (map == nullptr) continue;
    i64 m[257];
    for (u32 i = 0; i < 257; ++i) m[i] = map[i];
    for (u32 i = 0; i < 257; ++i) Y[i] = LinearInterpolate(g, m, 257, Y[i]);
  }
  // The inverse from the first index of every run of equal values.
  i64 ix[257], iy[257];
  u32 n = 0;
  for (u32 i = 0; i < 257; ++i)
    if (i == 0 || Y[i] != Y[i - 1]) ix[n] = Y[i], iy[n] = 256 * i64(i), ++n;
  i64 T[257];
  for (u32 i = 0; i < 257; ++i) T[i] = LinearInterpolate(ix, iy, n, g[i]);
  if (out == nullptr || C257 == nullptr) return;
  i64 v257[257];
  for (u32 i = 0; i < 257; ++i) v257[i] = C257[i];
  for (u32 i = 0; i < 257; ++i) {
    i64 const v = LinearInterpolate(T, v257, 257, g[i]);
    // Values above 32767 become exactly 32768, which still fits u16; negative extrapolations
    // become 0.
    out[i] = v > 32767 ? 32768 : v < 0 ? 0 : u16(v);
  }
}

void AlgoMisc::CalcSBMwMixCSCOffset(i32 const* first, i32 const* second, i32* r1, i32* r2) {
  if (first == nullptr || second == nullptr || r1 == nullptr || r2 == nullptr) return;
  // Undoing y = M(x + first) + second gives x = inverse(M)(y - second) - first, hence the swap and
  // the signs. r1 must not be the same array as first, which is read after r1 is written.
  for (int k = 0; k < 3; ++k) r1[k] = -second[k], r2[k] = -first[k];
}

void AlgoMisc::CalcSBMwMixCSCCoeffs(i16 const* in, i16* out) { CalcMBNRCSC1Coeffs(in, out); }

void AlgoMisc::CalcMBNRCSC1Coeffs(i16 const* in, i16* out) {
  if (in == nullptr || out == nullptr) return;
  float m[9];
  for (int i = 0; i < 9; ++i) m[i] = float(in[i]) / 4096.0f;
  InverseCoeffs(m, out);
}

void AlgoMisc::CalcMBNRCSC2Coeffs(i16 const* in, u16 const* g, i16* out) {
  if (in == nullptr || g == nullptr || out == nullptr) return;
  float m[9], d[9], md[9];
  // The middle gain is the mean of g[0] and g[3], rounded down: 4096 and 4099 give 4097. A zero
  // gain makes the product singular, so the result falls back to the identity.
  float const dv[3] = {float(g[1]) / 4096.0f, float((u32(g[0]) + g[3]) >> 1) / 4096.0f, float(g[2]) / 4096.0f};
  for (int i = 0; i < 9; ++i) m[i] = float(in[i]) / 4096.0f;
  MatrixDiag(dv, 3, d);
  MatrixMultiply(m, 3, 3, d, 3, 3, md);
  InverseCoeffs(md, out);
}

// Fills 5 x 5 Gaussian kernels with a centre of 64. Mode 0 takes sigma from the gain (8.8) and
// clears K2, a positive mode fills both kernels, and a negative mode leaves K2 untouched. With
// luma 128 and gain 256 sigma is 0.475, giving 7 beside the centre and 1 on its diagonals.
void AlgoMisc::CalcMBNRNFCoeff(u32 gain, u8 luma, u8 chroma, float, i32 mode, bool, i8* K1, i8* K2) {
  if (K1 == nullptr) return;
  static float const kGx[3] = {1.0f, 64.0f, 96.0f}, kGy[3] = {0.475f, 0.8f, 0.8f};
  float sigma;
  if (mode != 0) {
    sigma = float(luma) * 0.9f;
  } else {
    sigma = Interp(kGx, kGy, 3, float(gain) / 256.0f) * float(luma);
    if (K2 != nullptr) memset(K2, 0, 25);
  }
  sigma /= 128.0f;
  // w is indexed by squared distance from the centre, so the corners use w[8]. Without all,
  // weights beyond distance 2 stay 0 and the kernel is effectively 3 x 3; a zero sigma leaves just
  // the centre.
  auto fill = [](i8* K, float s, bool all) {
    i32 w[9] = {};
    if (s != 0.0f) {
      float const v = s * s;
      static int const kD2[5] = {1, 2, 4, 5, 8};
      for (int d2 : kD2)
        if (all || d2 <= 2) w[d2] = i32(64.0f * expf(-float(d2) / (2.0f * v)) + 0.5f);
    }
    i32 const k[25] = {w[8], w[5], w[4], w[5], w[8], w[5], w[2], w[1], w[2], w[5], w[4], w[1], 64,
                       w[1], w[4], w[5], w[2], w[1], w[2], w[5], w[8], w[5], w[4], w[5], w[8]};
    for (int i = 0; i < 25; ++i) K[i] = i8(k[i] > 127 ? 127 : k[i]);
  };
  fill(K1, sigma, mode > 0);
  if (mode >= 1 && K2 != nullptr) fill(K2, float(chroma) * 1.8f / 128.0f, true);
}

// Tabulates 65536 / (strength * s) at 65 levels, 1024 apart, as a small float: a 16-bit fraction
// with implied leading one, below a 6-bit two's complement exponent. With k = 160 and s = 256 the
// value is 256, so e = 8 and the word is 0x80000. Missing curves count as s = 0 and give the
// maximum, 0x1FFFFF.
void AlgoMisc::CalcMBNRinvStdMemValue(u16, u32 const* X, u32 const* Y, u32 n, u32* out, u8 k) {
  if (out == nullptr) return;
  i64 bx[257], by[257];
  u32 const m = X != nullptr && Y != nullptr ? (n < 257 ? n : 257) : 0;
  for (u32 i = 0; i < m; ++i) bx[i] = X[i], by[i] = Y[i];
  for (u32 i = 0; i < 65; ++i) {
    i64 const s = m != 0 ? LinearInterpolate(bx, by, m, 1024 * i64(i)) : 0;
    float const den = (float(k) * 0.8f / 128.0f) * float(s);
    // No strength or no noise: the largest value the format holds.
    float const v = den > 0.0f ? 65536.0f / den : (den == 0.0f ? INFINITY : 0.0f);
    if (v == 0.0f) {
      out[i] = 32u << 16;
      continue;
    }
    i32 e = isfinite(v) ? i32(floorf(log2f(v))) : 31;
    e = e < -32 ? -32 : e > 31 ? 31 : e;
    float const mant = (isfinite(v) ? v * exp2f(float(-e)) : 2.0f) - 1.0f;
    float const f = mant * 65536.0f;
    u32 const frac = f <= 0.0f ? 0u : f >= 65535.0f ? 65535u : u32(f);
    out[i] = (frac & 0xFFFFu) | (u32(e & 63) << 16);
  }
}

// Exact unity has a set of its own, and thresholds are exclusive except the last. 0x18000 first
// falls below entry 4, 0x1ABA7, giving set 6. FSCLIndex numbers unity and enlarging the other way
// round, so the two indices are not interchangeable.
u8 AlgoMisc::BESIndex(u32 r) {
  if (r < 0x10000) return 0;
  if (r == 0x10000) return 1;
  for (u32 i = 0; i < 10; ++i)
    if (r < kBESUpper[i]) return u8(2 + i);
  return r <= 0x399BA ? 12 : 13;
}

u8 AlgoMisc::FSCLIndex(u32 r) {
  if (r == 0x10000) return 0;
  if (r < 0x10000) return 1;
  for (u32 i = 0; i < 11; ++i)
    if (r < kFSCLUpper[i]) return u8(2 + i);
  return r <= 0x30021 ? 13 : 14;
}

i16 const* AlgoMisc::GetBESCoeffs(u32 ratio, i8* index) {
  u8 const k = BESIndex(ratio);
  if (index != nullptr) *index = i8(k);
  return mBESCoeffTable[k];
}
i16 const* AlgoMisc::GetBESCoeffs4Taps(u32 ratio, i8* index) {
  u8 const k = BESIndex(ratio);
  if (index != nullptr) *index = i8(k);
  return mBESCoeffTable4Taps[k];
}
i16 const* AlgoMisc::GetFSCLCoeffs(u32 ratio, i8* index) {
  u8 const k = FSCLIndex(ratio);
  if (index != nullptr) *index = i8(k);
  return mGentleFlatCoeffTable[k];
}

// Returns the spread, in whole pixels, between the largest and smallest radial displacement of the
// distortion model, sampled at 256 radii out to the corner farthest from the optical centre.
// Invalid input gives 0.
u32 AlgoMisc::CalcMaxInputTileLines(u32 w, u32 h, sGdcCfg const* G) {
  if (G == nullptr || w == 0 || h == 0) return 0;
  double const p = double(G->pixelScale) * 0.001;
  if (!(p > 0.0)) return 0;
  double const cx = (double(w) - 1.0) / 2.0 + double(G->centerX) / p;
  double const cy = (double(h) - 1.0) / 2.0 + double(G->centerY) / p;
  double R = 0.0;
  double const px[4] = {0.0, double(w) - 1.0, 0.0, double(w) - 1.0}, py[4] = {0.0, 0.0, double(h) - 1.0, double(h) - 1.0};
  for (int i = 0; i < 4; ++i) {
    double const d = sqrt((px[i] - cx) * (px[i] - cx) + (py[i] - cy) * (py[i] - cy));
    if (d > R) R = d;
  }
  // The limits start crossed, so if every radius is skipped the span is negative and the result is
  // 0.
  double mx = -R, mn = R;
  for (u32 i = 1; i <= 256; ++i) {
    double const r = R * double(i) / 256.0 * p, t = r * r;
    double A = 0.0, B = 0.0, tk = 1.0;
    for (int k = 0; k < 8; ++k) A += G->radialA[k] * tk, B += G->radialB[k] * tk, tk *= t;
    // The polynomials in r squared give a percentage. At 2 percent den is 1.02, so a radius of
    // 1020 pixels maps to 1000 and e is 20.
    double const den = 1.0 + (A + double(G->radialBWeight) * B) / 100.0;
    if (den == 0.0) continue;
    double const e = (r - r / den) / p;
    if (!isfinite(e)) continue;
    if (e > mx) mx = e;
    if (e < mn) mn = e;
  }
  double const span = ceil(mx - mn);
  return span > 0.0 && span < 4294967295.0 ? u32(span) : 0u;
}

#include "isp_back_end.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <functional>
#include <iterator>
#include <mutex>

#include "isp_hw_tables.h"
#include "isp_model.h"
#include "isp_warp.h"

namespace isp {

bool BackEnd::gatherLoops_ = true;

namespace {

using namespace be;

// Row loops built twice on x86-64, the second for AVX2 (no FMA: the sums stay
// uncontracted, the same words), picked when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ROW_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define ROW_LOOP
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raw samples are read as little-endian host words");

// Loops whose lanes gather or shuffle (a curve's nodes, a scaler's taps): written for
// AVX2 by hand, each lane the same operations in the same order as the
// scalar loop, picked when the processor has AVX2.
#if defined(__x86_64__) && defined(__GNUC__)
#define HAVE_GATHER_LOOPS 1
bool HasAvx2() {
  static bool const yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// GammaRow, eight samples at a time (x / 256 is x x 2^-8 exactly). The
// limits as a maximum and a minimum: the same for every number (-0 gives
// +0, as the maximum takes its second operand between equals), and 0 for
// not a number, which the plain loop has no index for.
// Each node's curve and slope lie side by side (pairs[2 i], pairs[2 i + 1]):
// one gather of the pair a lane.
__attribute__((target("avx2"))) uint32_t GammaPairsRowAvx2(float const* pairs, float* row, uint32_t n) {
  __m256 const zero = _mm256_setzero_ps(), top = _mm256_set1_ps(65536.0f), scale = _mm256_set1_ps(1.0f / 256.0f);
  __m256i const last = _mm256_set1_epi32(255);
  long long const* const nodes = reinterpret_cast<long long const*>(pairs);
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 const c = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(row + x), zero), top);
    __m256 at = _mm256_mul_ps(c, scale);
    __m256i i = _mm256_min_epi32(_mm256_cvttps_epi32(at), last);
    __m256 f = _mm256_sub_ps(at, _mm256_cvtepi32_ps(i));
    // Lanes 0-3 and 4-7 as (curve, slope) pairs, then the curves and the slopes in lane order.
    __m256 const lo = _mm256_castsi256_ps(_mm256_i32gather_epi64(nodes, _mm256_castsi256_si128(i), 8));
    __m256 const hi = _mm256_castsi256_ps(_mm256_i32gather_epi64(nodes, _mm256_extracti128_si256(i, 1), 8));
    __m256 const curve = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0x88)), 0xD8));
    __m256 const slope = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0xDD)), 0xD8));
    _mm256_storeu_ps(row + x, _mm256_add_ps(curve, _mm256_mul_ps(slope, f)));
  }
  return uint32_t(x);
}

// Eight registers of eight floats transposed: r[c] lane l takes r[l] lane c.
struct Block8 {
  __m256 r0, r1, r2, r3, r4, r5, r6, r7;
};
__attribute__((target("avx2"), always_inline)) inline Block8 Transpose8(Block8 const& r) {
  __m256 const t0 = _mm256_unpacklo_ps(r.r0, r.r1), t1 = _mm256_unpackhi_ps(r.r0, r.r1);
  __m256 const t2 = _mm256_unpacklo_ps(r.r2, r.r3), t3 = _mm256_unpackhi_ps(r.r2, r.r3);
  __m256 const t4 = _mm256_unpacklo_ps(r.r4, r.r5), t5 = _mm256_unpackhi_ps(r.r4, r.r5);
  __m256 const t6 = _mm256_unpacklo_ps(r.r6, r.r7), t7 = _mm256_unpackhi_ps(r.r6, r.r7);
  __m256 const u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  __m256 const u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  __m256 const u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  __m256 const u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  return {_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
          _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
          _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
          _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
}
__attribute__((target("avx2"), always_inline)) inline Block8 Load8(float const* p, size_t apart) {
  return {_mm256_loadu_ps(p),             _mm256_loadu_ps(p + apart),     _mm256_loadu_ps(p + 2 * apart),
          _mm256_loadu_ps(p + 3 * apart), _mm256_loadu_ps(p + 4 * apart), _mm256_loadu_ps(p + 5 * apart),
          _mm256_loadu_ps(p + 6 * apart), _mm256_loadu_ps(p + 7 * apart)};
}
__attribute__((target("avx2"), always_inline)) inline void Store8(Block8 const& r, float* p, size_t apart) {
  _mm256_storeu_ps(p, r.r0), _mm256_storeu_ps(p + apart, r.r1), _mm256_storeu_ps(p + 2 * apart, r.r2);
  _mm256_storeu_ps(p + 3 * apart, r.r3), _mm256_storeu_ps(p + 4 * apart, r.r4);
  _mm256_storeu_ps(p + 5 * apart, r.r5), _mm256_storeu_ps(p + 6 * apart, r.r6);
  _mm256_storeu_ps(p + 7 * apart, r.r7);
}

// Eight rows of n samples (n apart) into columns of eight: col[8 x + l] = rows[l n + x].
__attribute__((target("avx2"))) void RowsToColumns(float const* rows, size_t n, float* col) {
  size_t x = 0;
  for (; x + 8 <= n; x += 8) Store8(Transpose8(Load8(rows + x, n)), col + 8 * x, 8);
  for (; x < n; ++x)
    for (unsigned l = 0; l < 8; ++l) col[8 * x + l] = rows[l * n + x];
}

// Columns of eight (col[8 i + l]) back into eight rows of n samples, rows[l] `stride` apart.
__attribute__((target("avx2"))) void ColumnsToRows(float const* col, size_t n, float* rows, size_t stride) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store8(Transpose8(Load8(col + 8 * i, 8)), rows + i, stride);
  for (; i < n; ++i)
    for (unsigned l = 0; l < 8; ++l) rows[l * stride + i] = col[8 * i + l];
}

// The horizontal pass of eight rows at once, held as columns of eight (the
// source col, the sums sums): lane l of output i sums row l's taps of output
// i in tap order, each weight wx[k i + t] (k taps an output, K when fixed)
// on column first[i] + t. The same products and sums as HorizontalPass,
// with no gathering.
template <unsigned K>
__attribute__((target("avx2"))) void HorizontalColumnsAvx2(float const* col, uint32_t const* first, float const* wx,
                                                           uint32_t tw, unsigned k, float* sums) {
  unsigned const taps = K != 0 ? K : k;
  for (uint32_t i = 0; i < tw; ++i, wx += taps) {
    float const* s = col + size_t(first[i]) * 8;
    __m256 acc = _mm256_setzero_ps();
#pragma GCC unroll 16
    for (unsigned t = 0; t < taps; ++t)
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(wx[t]), _mm256_loadu_ps(s + 8 * t)));
    _mm256_storeu_ps(sums + 8 * size_t(i), acc);
  }
}

// Defect correction of an inner row, eight samples at a time from x while
// x + 10 <= w (x >= 2): the same test as the scalar one, lane by lane. A
// sample outside the least and the most of its eight same-colour
// neighbours (two apart) by more than its margin (threshold[c][.] of its
// mosaic position c, between the nodes of its level / 2048) takes their
// median, the mean of the fourth and fifth. While every node of the row's
// two positions is one value `flat` (flat >= 0: `uniform`), that is every
// margin, exactly. Returns where it stopped.
// One exchange of a sorting network, lane by lane.
__attribute__((target("avx2"))) inline void Exchange(__m256* n, int p, int q) {
  __m256 const l = _mm256_min_ps(n[p], n[q]);
  n[q] = _mm256_max_ps(n[p], n[q]);
  n[p] = l;
}

// A group's corrected lanes into per-column counts, one word a column: the
// hot ones (lowered) in its low 16 bits, the dead ones (raised) in its high
// 16 (added up at least every 65,535 rows). The frame's totals are
// the columns' sums, taken when a block row's columns are added up.
__attribute__((target("avx2"), always_inline)) inline void CountColumns(size_t x, __m256 hotLanes, __m256 coldLanes,
                                                                        uint32_t* columns) {
  __m256i* const c = reinterpret_cast<__m256i*>(columns + x);
  __m256i const hot = _mm256_castps_si256(hotLanes), cold = _mm256_slli_epi32(_mm256_castps_si256(coldLanes), 16);
  _mm256_storeu_si256(c, _mm256_sub_epi32(_mm256_sub_epi32(_mm256_loadu_si256(c), hot), cold));
}

template <bool uniform>
__attribute__((target("avx2"))) uint32_t DefectRowAvx2(float const* up, float const* row, float const* down, size_t w,
                                                       uint32_t from, unsigned rowParity,
                                                       float const* threshold, float flat, float* fixed,
                                                       uint32_t* columns) {
  size_t x = from;  // (a 64-bit index: the addresses without a widening a step)
  if (w < 10) return uint32_t(x);
  size_t const end = w - 10;  // groups while x + 10 <= w
  __m256i const cells = _mm256_setr_epi32(0, 33, 0, 33, 0, 33, 0, 33);
  __m256i const base = _mm256_add_epi32(cells, _mm256_set1_epi32(int(rowParity * 2 * 33)));
  __m256 const top = _mm256_set1_ps(32.0f), zero = _mm256_setzero_ps(), scale = _mm256_set1_ps(2048.0f);
  __m256 const two = _mm256_set1_ps(2.0f), flatMargin = _mm256_set1_ps(flat);
  __m256i const last = _mm256_set1_epi32(31);
  if constexpr (uniform) {
    // One margin: no branch. Each group's median is worked out and taken
    // where a lane is a defect (with most groups holding one at a sensor's
    // noise, a branch past it saves less than it costs).
    for (; x <= end; x += 8) {
      __m256 n[8] = {_mm256_loadu_ps(up + x - 2),  _mm256_loadu_ps(up + x),       _mm256_loadu_ps(up + x + 2),
                     _mm256_loadu_ps(row + x - 2), _mm256_loadu_ps(row + x + 2),  _mm256_loadu_ps(down + x - 2),
                     _mm256_loadu_ps(down + x),    _mm256_loadu_ps(down + x + 2)};
      Exchange(n, 0, 1), Exchange(n, 2, 3), Exchange(n, 0, 2), Exchange(n, 1, 3), Exchange(n, 1, 2);
      Exchange(n, 4, 5), Exchange(n, 6, 7), Exchange(n, 4, 6), Exchange(n, 5, 7), Exchange(n, 5, 6);
      __m256 const lo = _mm256_min_ps(n[0], n[4]), hi = _mm256_max_ps(n[3], n[7]);
      // The middle two of the eight (in either order), from the sorted halves.
      __m256 const middle = _mm256_add_ps(_mm256_max_ps(_mm256_min_ps(n[2], n[6]), _mm256_max_ps(n[0], n[4])),
                                          _mm256_min_ps(_mm256_min_ps(n[3], n[7]), _mm256_max_ps(n[1], n[5])));
      __m256 const v = _mm256_loadu_ps(row + x);
      __m256 const hotLanes = _mm256_cmp_ps(v, _mm256_add_ps(hi, flatMargin), _CMP_GT_OQ);
      __m256 const coldLanes = _mm256_cmp_ps(v, _mm256_sub_ps(lo, flatMargin), _CMP_LT_OQ);
      CountColumns(x, hotLanes, coldLanes, columns);
      _mm256_storeu_ps(fixed + x, _mm256_blendv_ps(v, _mm256_div_ps(middle, two), _mm256_or_ps(hotLanes, coldLanes)));
    }
  }
  for (; x <= end; x += 8) {
    __m256 const v = _mm256_loadu_ps(row + x);
    __m256 n[8] = {_mm256_loadu_ps(up + x - 2),  _mm256_loadu_ps(up + x),      _mm256_loadu_ps(up + x + 2),
                   _mm256_loadu_ps(row + x - 2), _mm256_loadu_ps(row + x + 2), _mm256_loadu_ps(down + x - 2),
                   _mm256_loadu_ps(down + x),    _mm256_loadu_ps(down + x + 2)};
    // Each half of the eight sorted (n[0..3], n[4..7]); then the least and
    // the most of all and, by the odd-even merge's exchanges that reach
    // them, the fourth and fifth.
    Exchange(n, 0, 1), Exchange(n, 2, 3), Exchange(n, 0, 2), Exchange(n, 1, 3), Exchange(n, 1, 2);
    Exchange(n, 4, 5), Exchange(n, 6, 7), Exchange(n, 4, 6), Exchange(n, 5, 7), Exchange(n, 5, 6);
    __m256 const lo = _mm256_min_ps(n[0], n[4]), hi = _mm256_max_ps(n[3], n[7]);
    __m256 defect, hotLanes, coldLanes;
    if constexpr (uniform) {
      // A margin of at least 0: beyond it is outside too, above it is above.
      hotLanes = _mm256_cmp_ps(v, _mm256_add_ps(hi, flatMargin), _CMP_GT_OQ);
      coldLanes = _mm256_cmp_ps(v, _mm256_sub_ps(lo, flatMargin), _CMP_LT_OQ);
      defect = _mm256_or_ps(hotLanes, coldLanes);
      if (_mm256_movemask_ps(defect) == 0) {
        _mm256_storeu_ps(fixed + x, v);
        continue;
      }
    } else {
      __m256 const above = _mm256_cmp_ps(v, hi, _CMP_GT_OQ);
      __m256 const outside = _mm256_or_ps(_mm256_cmp_ps(v, lo, _CMP_LT_OQ), above);
      if (_mm256_movemask_ps(outside) == 0) {
        _mm256_storeu_ps(fixed + x, v);
        continue;
      }
      __m256 const at0 = _mm256_div_ps(v, scale);
      __m256 at = _mm256_blendv_ps(at0, top, _mm256_cmp_ps(at0, top, _CMP_GT_OQ));
      at = _mm256_blendv_ps(at, zero, _mm256_cmp_ps(at0, zero, _CMP_LT_OQ));
      __m256i const i = _mm256_min_epi32(_mm256_cvttps_epi32(at), last);
      __m256i const at33 = _mm256_add_epi32(base, i);
      __m256 const t0 = _mm256_i32gather_ps(threshold, at33, 4), t1 = _mm256_i32gather_ps(threshold + 1, at33, 4);
      __m256 const margin =
          _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(t1, t0), _mm256_sub_ps(at, _mm256_cvtepi32_ps(i))));
      defect = _mm256_and_ps(outside, _mm256_or_ps(_mm256_cmp_ps(v, _mm256_add_ps(hi, margin), _CMP_GT_OQ),
                                                   _mm256_cmp_ps(v, _mm256_sub_ps(lo, margin), _CMP_LT_OQ)));
      if (_mm256_movemask_ps(defect) == 0) {
        _mm256_storeu_ps(fixed + x, v);
        continue;
      }
      hotLanes = _mm256_and_ps(defect, above);
      coldLanes = _mm256_andnot_ps(above, defect);
    }
    CountColumns(x, hotLanes, coldLanes, columns);
    __m256 const fourth = _mm256_max_ps(_mm256_min_ps(n[2], n[6]), _mm256_max_ps(n[0], n[4]));
    __m256 const fifth = _mm256_min_ps(_mm256_min_ps(n[3], n[7]), _mm256_max_ps(n[1], n[5]));
    __m256 const median = _mm256_div_ps(_mm256_add_ps(fourth, fifth), two);
    _mm256_storeu_ps(fixed + x, _mm256_blendv_ps(v, median, defect));
  }
  return uint32_t(x);
}

// BlackRowWide's columns [0, 8k): the table entries gathered, the counts in
// lanes (integers, the same in any order). Returns the columns done.
__attribute__((target("avx2"))) uint32_t BlackRowWideAvx2(uint8_t const* row, float const* t, uint32_t n,
                                                           uint32_t mask, uint32_t lowEven, uint32_t lowOdd,
                                                           uint32_t highEven, uint32_t highOdd, float* o,
                                                           uint32_t* counts) {
  __m256i const m = _mm256_set1_epi32(int(mask)), odd = _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1);
  __m256i const low = _mm256_setr_epi32(int(lowEven), int(lowOdd), int(lowEven), int(lowOdd), int(lowEven),
                                        int(lowOdd), int(lowEven), int(lowOdd));
  // v >= high as v > high - 1 (levels within 17 bits: no wrap in signed lanes)
  __m256i const high = _mm256_sub_epi32(_mm256_setr_epi32(int(highEven), int(highOdd), int(highEven), int(highOdd),
                                                          int(highEven), int(highOdd), int(highEven), int(highOdd)),
                                        _mm256_set1_epi32(1));
  __m256i lows = _mm256_setzero_si256(), highs = lows;
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i const v = _mm256_and_si256(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(row + 2 * size_t(x)))), m);
    __m256i const i = _mm256_add_epi32(_mm256_add_epi32(v, v), odd);
    _mm256_storeu_ps(o + x, _mm256_i32gather_ps(t, i, 4));
    lows = _mm256_sub_epi32(lows, _mm256_cmpgt_epi32(low, v));
    highs = _mm256_sub_epi32(highs, _mm256_cmpgt_epi32(v, high));
  }
  alignas(32) uint32_t l[8], h[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l), lows);
  _mm256_store_si256(reinterpret_cast<__m256i*>(h), highs);
  uint32_t lo = 0, loOdd = 0, hi = 0, hiOdd = 0;
  for (int k = 0; k < 8; ++k) {
    lo += l[k], hi += h[k];
    if (k & 1) loOdd += l[k], hiOdd += h[k];
  }
  counts[0] += lo, counts[1] += loOdd, counts[2] += hi, counts[3] += hiOdd;
  return uint32_t(x);
}

// WhiteRow's cells [0, 8k) while a cell past them remains (the even samples
// of two vectors: the last odd sample of the row is never read): the same
// adds and multiplies, uncontracted, and Clip's compares. Returns the cells
// done.
// (v + a) x g + b and Clip's compares on eight lanes, the counts kept in lanes.
struct AffineClipAvx2 {
  __m256 g, a, b, lo, hi;
  __m256i lows, highs;
  __attribute__((target("avx2"))) AffineClipAvx2(float g_, float a_, float b_, float lo_, float hi_)
      : g(_mm256_set1_ps(g_)), a(_mm256_set1_ps(a_)), b(_mm256_set1_ps(b_)), lo(_mm256_set1_ps(lo_)),
        hi(_mm256_set1_ps(hi_)), lows(_mm256_setzero_si256()), highs(_mm256_setzero_si256()) {}
  __attribute__((target("avx2"), always_inline)) inline __m256 operator()(__m256 v) {
    __m256 const o = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(v, a), g), b);
    __m256 const l = _mm256_cmp_ps(o, lo, _CMP_LT_OQ);
    __m256 const h = _mm256_andnot_ps(l, _mm256_cmp_ps(o, hi, _CMP_GT_OQ));
    lows = _mm256_sub_epi32(lows, _mm256_castps_si256(l));
    highs = _mm256_sub_epi32(highs, _mm256_castps_si256(h));
    return _mm256_blendv_ps(_mm256_blendv_ps(o, hi, h), lo, l);
  }
  __attribute__((target("avx2"))) void AddCounts(uint32_t* lowCount, uint32_t* highCount) const {
    alignas(32) uint32_t lc[8], hc[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lc), lows);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hc), highs);
    for (int k = 0; k < 8; ++k) *lowCount += lc[k], *highCount += hc[k];
  }
};

__attribute__((target("avx2"))) uint32_t WhiteRowAvx2(float const* src, float* dst, uint32_t n, float g, float a,
                                                       float b, float lo, float hi, uint32_t* lowCount,
                                                       uint32_t* highCount) {
  AffineClipAvx2 k(g, a, b, lo, hi);
  size_t x = 0;
  for (; x + 9 <= n; x += 8) {
    __m256 const p = _mm256_loadu_ps(src + 2 * size_t(x)), q = _mm256_loadu_ps(src + 2 * size_t(x) + 8);
    __m256 const v = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
    _mm256_storeu_ps(dst + x, k(v));
  }
  k.AddCounts(lowCount, highCount);
  return uint32_t(x);
}

// A three-component gain stage's row of one component, in place, eight
// cells at a time: the plain loop's operations. Returns the cells done.
__attribute__((target("avx2"))) uint32_t GainRowAvx2(float* row, uint32_t n, float g, float a, float b, float lo,
                                                      float hi, uint32_t* lowCount, uint32_t* highCount) {
  AffineClipAvx2 k(g, a, b, lo, hi);
  size_t x = 0;
  for (; x + 8 <= n; x += 8) _mm256_storeu_ps(row + x, k(_mm256_loadu_ps(row + x)));
  k.AddCounts(lowCount, highCount);
  return uint32_t(x);
}
#else
#define HAVE_GATHER_LOOPS 0
#endif

int32_t Signed17(uint32_t v) { return int32_t(v << 15) >> 15; }

// Colour of a mosaic position (y & 1) x 2 + (x & 1) for a first-pixel code
// (0 R, 1 Gr, 2 Gb, 3 B first), as the gain stages' channel index: 0 Gr,
// 1 R, 2 B, 3 Gb.
constexpr int kChannelAt[4][4] = {{1, 0, 3, 2}, {0, 1, 2, 3}, {3, 2, 1, 0}, {2, 3, 0, 1}};

// The parts a split of `count` rows makes: one a worker, each at least 16 rows.
unsigned PartsOf(uint32_t count) { return std::min<unsigned>(world::Workers(), std::max<uint32_t>(count / 16, 1)); }

// Runs body(first, last, part) over [0, count) in n parts (at most count)
// on the back end's threads, part numbering the pieces from 0.
template <typename F>
void ParallelRowsIn(uint32_t count, unsigned n, F const& body) {
  n = std::max(1u, std::min<unsigned>(n, count));
  if (n <= 1) {
    body(0u, count, 0u);
    return;
  }
  uint32_t chunk = (count + n - 1) / n;
  world::Split(n, [&](unsigned t) {
    uint32_t a = std::min(count, t * chunk), b = std::min(count, a + chunk);
    body(a, b, t);
  });
}

template <typename F>
void ParallelRows(uint32_t count, F const& body) {
  ParallelRowsIn(count, PartsOf(count), body);
}

// Scratch planes kept from frame to frame: allocating them anew faults
// their pages in one at a time, which no split across threads speeds up.
// A plane is lent to one job at a time (jobs of several cameras run at once).
struct ScratchPlane {
  std::vector<float> v;
  ScratchPlane() {
    std::lock_guard<std::mutex> lock(Pool().m);
    if (!Pool().free.empty()) {
      v = std::move(Pool().free.back());
      Pool().free.pop_back();
    }
  }
  ~ScratchPlane() {
    std::lock_guard<std::mutex> lock(Pool().m);
    Pool().free.push_back(std::move(v));
  }
  ScratchPlane(ScratchPlane const&) = delete;
  ScratchPlane& operator=(ScratchPlane const&) = delete;
  float* Get(size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
  }

 private:
  struct Free {
    std::mutex m;
    std::vector<std::vector<float>> free;
  };
  // Never destroyed: work still running as the program ends gives its planes back.
  static Free& Pool() {
    static Free* const pool = new Free;
    return *pool;
  }
};

// The last kLineRows rows of a stage's output, up to row hi - 1, in a ring
// (its store lent as a scratch plane): rows are added in order and read at
// most a few rows behind the last, so a row stays in cache between the stage
// that writes it and the one that reads it.
struct LineWindow {
  static constexpr uint32_t kLineRows = 8;  // a power of two, beyond every reader's reach
  ScratchPlane store;
  float* rows = nullptr;
  size_t w = 0;
  uint32_t hi = 0;
  void Start(uint32_t width, uint32_t first) {
    w = width, hi = first;
    rows = store.Get(w * kLineRows);
  }
  float* Row(uint32_t y) const { return rows + size_t(y & (kLineRows - 1)) * w; }
  float* Add() { return Row(hi++); }
};

}  // namespace

void BackEnd::Split(uint32_t count, std::function<void(uint32_t, uint32_t, unsigned)> const& body) {
  ParallelRows(count, body);
}

unsigned BackEnd::Parts(uint32_t count) { return PartsOf(count); }

void BackEnd::Split(uint32_t count, unsigned parts, std::function<void(uint32_t, uint32_t, unsigned)> const& body) {
  ParallelRowsIn(count, parts, body);
}

std::shared_ptr<world::Pending> StartInBackground(std::function<void()> work, bool ahead) {
  return world::Pending::Start(std::move(work), ahead);
}

namespace {

// A gain-offset-clip stage of four Bayer channels: ((v + offset 1) x gain /
// 4096) + offset 2, clipped to [first clip, second clip] (no upper clip
// while the second clip is 0).
struct GainStage {
  bool active = false;
  float gain[4], pre[4], post[4], low[4], high[4];
  uint32_t base = 0;
  void Load(uint32_t const* regs, uint32_t at) {
    base = at;
    uint32_t const* w = regs + at / 4;
    bool any = false;
    for (int c = 0; c < 4; ++c) {
      uint32_t g = w[0x14 / 4 + c] & 0xFFFF;
      any |= g != 0;
      gain[c] = float(g) / 4096.0f;
      pre[c] = float(Signed17(w[0x24 / 4 + c]));
      post[c] = float(Signed17(w[0x34 / 4 + c]));
      low[c] = float(Signed17(w[0x44 / 4 + c]));
      uint32_t hi = w[0x54 / 4 + c] & 0xFFFF;
      high[c] = hi == 0 ? 1e30f : float(hi);
    }
    active = any && !(w[0] & 1);
  }
  float Apply(int c, float v, uint32_t* lowCount, uint32_t* highCount) const {
    float o = (v + pre[c]) * gain[c] + post[c];
    if (o < low[c]) {
      ++lowCount[c];
      return low[c];
    }
    if (o > high[c]) {
      ++highCount[c];
      return high[c];
    }
    return o;
  }
};

// The clip of a three-component stage, branch-free so that rows of it
// vectorise: below low takes low, else above high takes high, each counted.
// A component without a clip has the limits -inf and +inf, which no sample passes.
inline float Clip(float o, float low, float high, uint32_t& lowCount, uint32_t& highCount) {
  bool const l = o < low, h = !l & (o > high);
  lowCount += l;
  highCount += h;
  return l ? low : h ? high : o;
}
constexpr float kInf = __builtin_inff();

struct MatrixStage;
void MatrixRow(MatrixStage const& k, float* __restrict r, float* __restrict g, float* __restrict b, uint32_t n,
               uint32_t* lowCount, uint32_t* highCount);
#if HAVE_GATHER_LOOPS
uint32_t MatrixRowAvx2(MatrixStage const& k, float* r, float* g, float* b, uint32_t n, uint32_t* lowCount,
                       uint32_t* highCount);
#endif

// A matrix unit of three components: pre-offsets, Q12 coefficients,
// post-offsets, clips (applied while the maximum is non-zero).
struct MatrixStage {
  bool active = false, bypass = false;
  float pre[3], m[9], post[3], low[3], high[3];
  float lowE[3], highE[3];  // the limits ApplyRow clips to: -inf, +inf without a clip
  bool clip[3];
  void Load(uint32_t const* regs, uint32_t at) {
    uint32_t const* w = regs + at / 4;
    bypass = (w[0] & 1) != 0;
    bool any = false;
    for (int i = 0; i < 9; ++i) {
      int16_t c = int16_t(w[0x18 / 4 + i] & 0xFFFF);
      any |= c != 0;
      m[i] = float(c) / 4096.0f;
    }
    for (int i = 0; i < 3; ++i) {
      pre[i] = float(Signed17(w[0x0C / 4 + i]));
      post[i] = float(Signed17(w[0x3C / 4 + i]));
      low[i] = float(Signed17(w[0x48 / 4 + i]));
      uint32_t hi = w[0x54 / 4 + i] & 0xFFFF;
      clip[i] = hi != 0;
      high[i] = float(hi);
      lowE[i] = clip[i] ? low[i] : -kInf;
      highE[i] = clip[i] ? high[i] : kInf;
    }
    active = any && !bypass;
  }
  void Apply(float* v, uint32_t* lowCount, uint32_t* highCount) const {
    float a = v[0] + pre[0], b = v[1] + pre[1], c = v[2] + pre[2];
    for (int i = 0; i < 3; ++i) {
      float o = m[3 * i] * a + m[3 * i + 1] * b + m[3 * i + 2] * c + post[i];
      if (clip[i]) {
        if (o < low[i]) {
          o = low[i];
          ++lowCount[i];
        } else if (o > high[i]) {
          o = high[i];
          ++highCount[i];
        }
      }
      v[i] = o;
    }
  }
  // Apply on each sample of rows v[0..2] of n samples.
  void ApplyRow(float* const* v, uint32_t n, uint32_t* lowCount, uint32_t* highCount) const {
    uint32_t done = 0;
#if HAVE_GATHER_LOOPS
    if (HasAvx2() && BackEnd::GatherLoops()) done = MatrixRowAvx2(*this, v[0], v[1], v[2], n, lowCount, highCount);
#endif
    MatrixRow(*this, v[0] + done, v[1] + done, v[2] + done, n - done, lowCount, highCount);
  }
};

ROW_LOOP void MatrixRow(MatrixStage const& k, float* __restrict r, float* __restrict g, float* __restrict b, uint32_t n,
               uint32_t* lowCount, uint32_t* highCount) {
  float const m0 = k.m[0], m1 = k.m[1], m2 = k.m[2], m3 = k.m[3], m4 = k.m[4], m5 = k.m[5], m6 = k.m[6], m7 = k.m[7],
              m8 = k.m[8];
  float const p0 = k.pre[0], p1 = k.pre[1], p2 = k.pre[2], q0 = k.post[0], q1 = k.post[1], q2 = k.post[2];
  float const l0 = k.lowE[0], l1 = k.lowE[1], l2 = k.lowE[2], h0 = k.highE[0], h1 = k.highE[1], h2 = k.highE[2];
  uint32_t lo0 = 0, lo1 = 0, lo2 = 0, hi0 = 0, hi1 = 0, hi2 = 0;
  for (uint32_t x = 0; x < n; ++x) {
    float a = r[x] + p0, bb = g[x] + p1, c = b[x] + p2;
    float o0 = m0 * a + m1 * bb + m2 * c + q0;
    float o1 = m3 * a + m4 * bb + m5 * c + q1;
    float o2 = m6 * a + m7 * bb + m8 * c + q2;
    r[x] = Clip(o0, l0, h0, lo0, hi0);
    g[x] = Clip(o1, l1, h1, lo1, hi1);
    b[x] = Clip(o2, l2, h2, lo2, hi2);
  }
  lowCount[0] += lo0, lowCount[1] += lo1, lowCount[2] += lo2;
  highCount[0] += hi0, highCount[1] += hi1, highCount[2] += hi2;
}

#if HAVE_GATHER_LOOPS
// A matrix unit's words in lanes, copied once a row (the rows' stores could
// alias the stage's own floats, which would reload them every step).
struct MatrixLanes {
  __m256 m[9], pre[3], post[3], low[3], high[3];
};

// One component of MatrixRowAvx2: its products and sums, its clip and counts
// (inlined with i a constant, so the lanes stay in registers). kOrdered
// (every low limit at most its high one): Clip as max(low, o) then
// min(high, .), each taking its second operand unless the first is beyond
// it, so o where it is within the limits, equal to one, -0 or not a number,
// as Clip; and o above high is never below low, so the high count needs no
// exclusion.
template <bool kOrdered>
__attribute__((target("avx2"), always_inline)) inline void MatrixComponentAvx2(MatrixLanes const& k, int i, __m256 a,
                                                                               __m256 bb, __m256 c, float* to,
                                                                               __m256i& lows, __m256i& highs) {
  __m256 const o = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.m[3 * i], a), _mm256_mul_ps(k.m[3 * i + 1], bb)),
                    _mm256_mul_ps(k.m[3 * i + 2], c)),
      k.post[i]);
  __m256 const l = _mm256_cmp_ps(o, k.low[i], _CMP_LT_OQ);
  if constexpr (kOrdered) {
    __m256 const h = _mm256_cmp_ps(o, k.high[i], _CMP_GT_OQ);
    _mm256_storeu_ps(to, _mm256_min_ps(k.high[i], _mm256_max_ps(k.low[i], o)));
    lows = _mm256_sub_epi32(lows, _mm256_castps_si256(l));
    highs = _mm256_sub_epi32(highs, _mm256_castps_si256(h));
  } else {
    __m256 const h = _mm256_andnot_ps(l, _mm256_cmp_ps(o, k.high[i], _CMP_GT_OQ));
    _mm256_storeu_ps(to, _mm256_blendv_ps(_mm256_blendv_ps(o, k.high[i], h), k.low[i], l));
    lows = _mm256_sub_epi32(lows, _mm256_castps_si256(l));
    highs = _mm256_sub_epi32(highs, _mm256_castps_si256(h));
  }
}

// MatrixRow's samples [0, 8k), eight at a time: the same products and sums
// in the same order, uncontracted, and Clip's compares; the counts in lanes.
// kNoPre (every pre-offset +0): the inputs as they are, not plus 0, which
// differs only for -0 (+0 after the sum): then every product is a zero, and
// a sum of zeros plus the post-offset gives the same number either way (a
// zero plus +0 is +0 whatever the zero's sign; a number plus a zero is
// itself). Returns the samples done.
template <bool kOrdered, bool kNoPre>
__attribute__((target("avx2"))) uint32_t MatrixRowAvx2Of(MatrixStage const& k, float* r, float* g, float* b, uint32_t n,
                                                          uint32_t* lowCount, uint32_t* highCount) {
  MatrixLanes v;
  for (int i = 0; i < 9; ++i) v.m[i] = _mm256_set1_ps(k.m[i]);
  for (int i = 0; i < 3; ++i) {
    v.pre[i] = _mm256_set1_ps(k.pre[i]), v.post[i] = _mm256_set1_ps(k.post[i]);
    v.low[i] = _mm256_set1_ps(k.lowE[i]), v.high[i] = _mm256_set1_ps(k.highE[i]);
  }
  __m256i l0 = _mm256_setzero_si256(), l1 = l0, l2 = l0, h0 = l0, h1 = l0, h2 = l0;
  size_t x = 0;  // (a 64-bit index: the rows' addresses without a sum a step)
  for (; x + 8 <= n; x += 8) {
    __m256 a = _mm256_loadu_ps(r + x), bb = _mm256_loadu_ps(g + x), c = _mm256_loadu_ps(b + x);
    if constexpr (!kNoPre) a = _mm256_add_ps(a, v.pre[0]), bb = _mm256_add_ps(bb, v.pre[1]), c = _mm256_add_ps(c, v.pre[2]);
    MatrixComponentAvx2<kOrdered>(v, 0, a, bb, c, r + x, l0, h0);
    MatrixComponentAvx2<kOrdered>(v, 1, a, bb, c, g + x, l1, h1);
    MatrixComponentAvx2<kOrdered>(v, 2, a, bb, c, b + x, l2, h2);
  }
  __m256i const lows[3] = {l0, l1, l2}, highs[3] = {h0, h1, h2};
  for (int i = 0; i < 3; ++i) {
    alignas(32) uint32_t lc[8], hc[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lc), lows[i]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hc), highs[i]);
    for (int j = 0; j < 8; ++j) lowCount[i] += lc[j], highCount[i] += hc[j];
  }
  return uint32_t(x);
}
uint32_t MatrixRowAvx2(MatrixStage const& k, float* r, float* g, float* b, uint32_t n, uint32_t* lowCount,
                       uint32_t* highCount) {
  bool ordered = true, noPre = true;
  for (int i = 0; i < 3; ++i) {
    ordered = ordered && k.lowE[i] <= k.highE[i];
    noPre = noPre && k.pre[i] == 0 && !std::signbit(k.pre[i]);
  }
  auto* const of = ordered ? (noPre ? MatrixRowAvx2Of<true, true> : MatrixRowAvx2Of<true, false>)
                           : (noPre ? MatrixRowAvx2Of<false, true> : MatrixRowAvx2Of<false, false>);
  return of(k, r, g, b, n, lowCount, highCount);
}
#endif

// The lens-shading grid: per pixel a gain of its colour plane, bilinear
// between the grid's nodes. Cell sizes count pixels of a colour plane, two
// of the frame's to one, so a cell is twice its size in frame pixels: the
// interval is 2^32 over the cell size, the offset the frame's first pixel
// in frame pixels over the cell size (16 fractional bits), and the grid
// position of pixel x is (offset / 2^16 + x x interval / 2^32) / 2. The
// table has, for each grid row, a row of (R, Gr) pairs and, a stride later,
// a row of (Gb, B) pairs of u16 gains, 8192 = 1. The read block's rows
// count table rows, two a grid row, so the stage reads rows x stride bytes:
// no more than the block describes (an odd count or one row leaves the
// stage off).
struct LensShading {
  bool active = false, refused = false;
  int firstPixel = 0;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, columns = 0, rows = 0, stride = 0;
  double offsetX = 0, offsetY = 0, intervalX = 0, intervalY = 0;
  uint8_t const* table = nullptr;
  // Where the grid lies and how large it is; false when the stage is off
  // or its programming is not a grid.
  static bool Grid(uint32_t const* regs, uint32_t* address, uint64_t* bytes) {
    uint32_t const* w = regs + kLensShading / 4;
    uint32_t const* d = regs + kLensShadingDma / 4;
    if ((w[0] & 1) || !(d[0] & 1)) return false;
    uint32_t const columns = d[7] & 0x3FFF, tableRows = (d[7] >> 16) & 0x3FFF, stride = d[5] & 0xFFC0;
    if (columns == 0 || tableRows / 2 == 0 || tableRows % 2 != 0 || stride < columns * 4 || w[6] == 0 || w[7] == 0)
      return false;
    *address = d[4] & ~63u;
    *bytes = uint64_t(stride) * tableRows;
    return true;
  }
  void Load(BankState const& bank, uint32_t const* regs) {
    uint32_t const* w = regs + kLensShading / 4;
    uint32_t const* d = regs + kLensShadingDma / 4;
    active = refused = false;
    uint32_t address;
    uint64_t bytes;
    if (!Grid(regs, &address, &bytes)) return;
    columns = d[7] & 0x3FFF;
    rows = ((d[7] >> 16) & 0x3FFF) / 2;
    stride = d[5] & 0xFFC0;
    if (bank.shadingRefused || bank.shadingGrid.size() != bytes) {
      refused = true;  // the stage then passes the samples through
      return;
    }
    table = bank.shadingGrid.data();
    firstPixel = int(w[5] & 3);
    x0 = w[3] & 0x1FFF;
    y0 = (w[3] >> 16) & 0x1FFF;
    x1 = w[4] & 0x1FFF;
    y1 = (w[4] >> 16) & 0x1FFF;
    intervalX = double(w[6]) / 8589934592.0;
    intervalY = double(w[7]) / 8589934592.0;
    offsetX = double(w[9] & 0x1FFFFFFF) / 131072.0;
    offsetY = double(w[10] & 0x1FFFFFFF) / 131072.0;
    active = true;
  }
  bool Inside(uint32_t x, uint32_t y) const {
    if (x1 == 0 && y1 == 0) return true;  // no region: the whole frame
    return x >= x0 && x < x1 && y >= y0 && y < y1;
  }
  // Grid node and fraction along one axis.
  static void Node(double g, uint32_t n, uint32_t* i, float* f) {
    if (g <= 0 || n == 1) {
      *i = 0;
      *f = 0;
      return;
    }
    if (g >= n - 1) {
      *i = n - 2;
      *f = 1;
      return;
    }
    *i = uint32_t(g);
    *f = float(g - *i);
  }
  // Gain of plane p (0 R, 1 Gr, 2 Gb, 3 B) at grid nodes (i, j) + (fx, fy).
  float Gain(int p, uint32_t i, float fx, uint32_t j, float fy) const {
    auto at = [&](uint32_t c, uint32_t r) {
      uint8_t const* e = table + size_t(2 * r + (p >= 2 ? 1 : 0)) * stride + 4 * c + 2 * (p & 1);
      return float(e[0] | e[1] << 8);
    };
    uint32_t i1 = columns > 1 ? i + 1 : i, j1 = rows > 1 ? j + 1 : j;
    float top = at(i, j) + (at(i1, j) - at(i, j)) * fx, bottom = at(i, j1) + (at(i1, j1) - at(i, j1)) * fx;
    return (top + (bottom - top) * fy) / 8192.0f;
  }
};

// Colour plane (0 R, 1 Gr, 2 Gb, 3 B) of a mosaic position.
constexpr int kPlaneAt[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};

// A gain-offset-clip stage of three components (the colour block's
// GOC1, GOC2): gains at +0x0C (4096 = 1), pre-offsets +0x18, post-offsets
// +0x24, clip minima +0x30 and maxima +0x3C (no clip while the maximum is 0).
struct GainStage3 {
  bool active = false;
  float gain[3], pre[3], post[3], low[3], high[3];
  bool clip[3];
  void Load(uint32_t const* regs, uint32_t at) {
    uint32_t const* w = regs + at / 4;
    bool any = false;
    for (int i = 0; i < 3; ++i) {
      uint32_t g = w[0x0C / 4 + i] & 0xFFFF;
      any |= g != 0;
      gain[i] = float(g) / 4096.0f;
      pre[i] = float(Signed17(w[0x18 / 4 + i]));
      post[i] = float(Signed17(w[0x24 / 4 + i]));
      low[i] = float(Signed17(w[0x30 / 4 + i]));
      uint32_t hi = w[0x3C / 4 + i] & 0xFFFF;
      clip[i] = hi != 0;
      high[i] = float(hi);
    }
    active = any && !(w[0] & 1);
  }
  void Apply(float* v, uint32_t* lowCount, uint32_t* highCount) const {
    for (int i = 0; i < 3; ++i) {
      float o = (v[i] + pre[i]) * gain[i] + post[i];
      if (clip[i] && o < low[i]) {
        o = low[i];
        ++lowCount[i];
      } else if (clip[i] && o > high[i]) {
        o = high[i];
        ++highCount[i];
      }
      v[i] = o;
    }
  }
  void ApplyRow(float* const* v, uint32_t n, uint32_t* lowCount, uint32_t* highCount) const {
    for (int i = 0; i < 3; ++i) {
      float* __restrict row = v[i];
      float const g = gain[i], a = pre[i], b = post[i], lo = clip[i] ? low[i] : -kInf, hi = clip[i] ? high[i] : kInf;
      uint32_t l = 0, h = 0, x = 0;
#if HAVE_GATHER_LOOPS
      if (HasAvx2() && BackEnd::GatherLoops()) x = GainRowAvx2(row, n, g, a, b, lo, hi, &l, &h);
#endif
      for (; x < n; ++x) row[x] = Clip((row[x] + a) * g + b, lo, hi, l, h);
      lowCount[i] += l;
      highCount[i] += h;
    }
  }
};

// The raw block's colour conversion: nine Q12 coefficients from 0xB2C0, no
// offsets; bypass bit 0 of 0xB2A8.
struct PlainMatrix {
  bool active = false;
  float m[9];
  void Load(uint32_t const* regs) {
    bool any = false;
    for (int i = 0; i < 9; ++i) {
      int16_t c = int16_t(regs[kRawColour / 4 + i] & 0xFFFF);
      any |= c != 0;
      m[i] = float(c) / 4096.0f;
    }
    active = any && !(regs[kRawColourControl / 4] & 1);
  }
  void Apply(float* v) const {
    float a = v[0], b = v[1], c = v[2];
    for (int i = 0; i < 3; ++i) v[i] = m[3 * i] * a + m[3 * i + 1] * b + m[3 * i + 2] * c;
  }
  void ApplyRow(float* const* v, uint32_t n) const {
    float* __restrict r = v[0];
    float* __restrict g = v[1];
    float* __restrict b = v[2];
    for (uint32_t x = 0; x < n; ++x) {
      float const p = r[x], q = g[x], t = b[x];
      r[x] = m[0] * p + m[1] * q + m[2] * t;
      g[x] = m[3] * p + m[4] * q + m[5] * t;
      b[x] = m[6] * p + m[7] * q + m[8] * t;
    }
  }
};

// One component's curve (Gamma::Apply) on a row of n samples.
ROW_LOOP void GammaRow(float const* __restrict curve, float const* __restrict slope, float* __restrict row, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    float v = row[k];
    float x = v <= 0 ? 0 : v >= 65536 ? 65536 : v;
    float at = x / 256.0f;
    int i = std::min(int(at), 255);
    float f = at - float(i);
    row[k] = curve[i] + slope[i] * f;
  }
}

// A gamma stage: bypass bit 0 of its control word, a curve of 257 nodes a
// component (input node i at 256 i, 16-bit outputs).
struct Gamma {
  bool active = false;
  float curve[3][257], slope[3][256];  // slope[c][i]: curve[c][i + 1] - curve[c][i]
  alignas(8) float pairs[3][512];      // curve[c][i], slope[c][i] side by side
  void Load(BankState const& bank, uint32_t const* regs, uint32_t control, unsigned table) {
    active = false;
    if (regs[control / 4] & 1) return;
    auto const& t = bank.Table(table);
    bool any = false;
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 257; ++i) {
        uint32_t v = t[size_t(c) * 257 + i] & 0xFFFF;
        any |= v != 0;
        curve[c][i] = float(v);
      }
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) {
        slope[c][i] = curve[c][i + 1] - curve[c][i];
        pairs[c][2 * i] = curve[c][i], pairs[c][2 * i + 1] = slope[c][i];
      }
    active = any;
  }
  float Apply(int c, float v) const {
    float x = v <= 0 ? 0 : v >= 65536 ? 65536 : v;
    float at = x / 256.0f;
    int i = std::min(int(at), 255);
    float f = at - float(i);
    return curve[c][i] + slope[c][i] * f;
  }
  void ApplyRow(float* const* v, uint32_t n) const {
    for (int c = 0; c < 3; ++c) {
      uint32_t done = 0;
#if HAVE_GATHER_LOOPS
      if (HasAvx2() && BackEnd::GatherLoops()) done = GammaPairsRowAvx2(pairs[c], v[c], n);
#endif
      GammaRow(curve[c], slope[c], v[c] + done, n - done);
    }
  }
};

struct DefectCorrection {
  bool active = false;
  float threshold[4][33];
  void Load(BankState const& bank, uint32_t const* regs) {
    active = (regs[kDpcControl / 4] & 0x11) == 0x10;
    auto const& t = bank.Table(kDpcThresholdTable);
    for (int c = 0; c < 4; ++c)
      for (int n = 0; n < 33; ++n) threshold[c][n] = float(t[size_t(c) * 33 + n] & 0xFFFF);
  }
  // The margin beyond its neighbours that a sample of position c and level v may reach.
  float Margin(int c, float v) const {
    float at = std::clamp(v / 2048.0f, 0.0f, 32.0f);
    int i = std::min(int(at), 31);
    return threshold[c][i] + (threshold[c][i + 1] - threshold[c][i]) * (at - float(i));
  }
};

// The inverse deviation of a noise table entry: m x 2^e, m = 1 + bits 0-15
// / 2^16, e the signed bits 16-21.
float InverseDeviationOf(uint32_t entry) {
  int e = int((entry >> 16) & 0x3F);
  if (e >= 32) e -= 64;
  return std::ldexp(1.0f + float(entry & 0xFFFF) / 65536.0f, e);
}

// The raw noise filter. Sample v of mosaic position p ((y & 1) x 2 + (x &
// 1)) becomes sum K[j] r[j] v[j] / sum K[j] r[j] over its 3 x 3 same-colour
// neighbourhood (taps two samples apart, row by row, kernel K of position p
// in Q14; mirrored at the frame's edges), r[j] = max(0, 1 - |v[j] - v| x s
// / 2), s the position's inverse deviation at v's level (v / 64 in 10-bit
// units, truncated, linear in s between the table's 19 levels). A level
// whose s is above 2^16 (the pass-through and zero-deviation entries), or
// a sum of weights that is not above 0, keeps v. Off while bypassed, while
// every kernel is zero or while no level of any position has s <= 2^16.
constexpr uint16_t kRnfLevels[19] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480, 512, 768, 1023};
struct RawNoiseFilter {
  bool active = false;
  float kernel[4][9];
  std::vector<float> inverse;  // [position][1024 levels]
  void Load(BankState const& bank, uint32_t const* regs) {
    active = false;
    if (regs[kRnfControl / 4] & 1) return;
    bool anyKernel = false;
    for (int p = 0; p < 4; ++p)
      for (int j = 0; j < 9; ++j) {
        int32_t k = Signed17(regs[kRnfKernels / 4 + 9 * p + j]);
        anyKernel |= k != 0;
        kernel[p][j] = float(k) / 16384.0f;
      }
    if (!anyKernel) return;
    auto const& t = bank.Table(kRnfInverseNoiseTable);
    if (t.size() < 4 * 19) return;
    inverse.assign(4 * 1024, 0.0f);
    bool any = false;
    for (int p = 0; p < 4; ++p) {
      float node[19];
      for (int i = 0; i < 19; ++i) node[i] = InverseDeviationOf(t[size_t(p) * 19 + i]);
      for (uint32_t level = 0, i = 0; level < 1024; ++level) {
        while (i + 2 < 19 && kRnfLevels[i + 1] <= level) ++i;
        float f = std::min(1.0f, float(level - kRnfLevels[i]) / float(kRnfLevels[i + 1] - kRnfLevels[i]));
        float v = node[i] + (node[i + 1] - node[i]) * f;
        inverse[size_t(p) * 1024 + level] = v;
        any |= v <= 65536.0f;
      }
    }
    active = any;
  }
};

// One row of the raw noise filter: up, mid and down are the rows two above,
// the row and two below, each padded by two mirrored samples a side (column
// x at x + 2); k0, k1 the kernels of the row's even and odd columns, s0, s1
// their inverse deviations by level.
ROW_LOOP void RnfRow(float const* __restrict up, float const* __restrict mid, float const* __restrict down, uint32_t n,
                     float const* __restrict k0, float const* __restrict k1, float const* __restrict s0,
                     float const* __restrict s1, float* __restrict o) {
  for (uint32_t x = 0; x < n; ++x) {
    bool const odd = x & 1;
    float const c = mid[x + 2];
    float const at = c <= 0 ? 0.0f : c / 64.0f;
    int const level = at >= 1023.0f ? 1023 : int(at);
    float const s = odd ? s1[level] : s0[level];
    float const v[9] = {up[x],  up[x + 2],  up[x + 4],  mid[x],  c, mid[x + 4],
                        down[x], down[x + 2], down[x + 4]};
    float num = 0, den = 0;
    for (int j = 0; j < 9; ++j) {
      float const r = std::max(0.0f, 1.0f - std::fabs(v[j] - c) * s / 2.0f);
      float const wk = (odd ? k1[j] : k0[j]) * r;
      num += wk * v[j];
      den += wk;
    }
    o[x] = s > 65536.0f || !(den > 0.0f) ? c : num / den;
  }
}

// The noise block's spatial filter on luma L at cell resolution: a cell
// becomes sum w[j] L[j] / sum w[j] over the 5 x 5 cells around it (taps row
// by row, those with bit 31 only; beyond the picture the nearest edge cell),
// w[j] = c[j] x max(0, 1 - |L[j] - L| / (2 sigma)) for the other taps and
// c[12] for the centre, sigma the deviation at L (table 83 linear between
// its 33 nodes at 2048 i, at least 2^-10); a sum not above 0 keeps L. L is
// the triple's first component when the noise block's first conversion is
// on (it is Y, Cb, Cr then), else the luma (77 R + 150 G + 29 B) / 256 of
// R, G, B, whose change goes to all three. Off while bypassed, while every
// deviation is 0 or while no tap but the centre weighs.
struct SpatialNoiseFilter {
  bool active = false, firstComponent = false;
  float sigma[33];
  float tap[25];
  void Load(BankState const& bank, uint32_t const* regs, bool yccTriple) {
    active = false;
    firstComponent = yccTriple;
    if (regs[kNfControl / 4] & 1) return;
    auto const& t = bank.Table(kNfDeviationTable);
    if (t.size() < 33) return;
    bool anySigma = false, anyTap = false;
    for (int i = 0; i < 33; ++i) {
      sigma[i] = float(t[i] & 0xFFFF);
      anySigma |= sigma[i] != 0;
    }
    for (int j = 0; j < 25; ++j) {
      uint32_t w = regs[kNfTaps / 4 + j];
      tap[j] = (w >> 31) ? float(w & 0xFF) : 0.0f;
      anyTap |= j != 12 && tap[j] != 0;
    }
    active = anySigma && anyTap;
  }
};

// 1 / (2 sigma) of each cell of a luma row (sigma as SpatialNoiseFilter says).
ROW_LOOP void NfInverseRow(float const* __restrict l, float const* __restrict sigma, uint32_t n, float* __restrict inv) {
  for (uint32_t x = 0; x < n; ++x) {
    float const v = l[x];
    float const at = v <= 0 ? 0.0f : v >= 65536.0f ? 32.0f : v / 2048.0f;
    int const i = at >= 31.0f ? 31 : int(at);
    float const s = sigma[i] + (sigma[i + 1] - sigma[i]) * (at - float(i));
    inv[x] = 1.0f / (2.0f * std::max(s, 1.0f / 1024.0f));
  }
}

// One tap of the spatial filter over a row: src the tap's row, padded by two
// edge cells a side, shifted by the tap's column.
ROW_LOOP void NfTapRow(float const* __restrict src, float const* __restrict l, float const* __restrict inv, float c,
                       uint32_t n, float* __restrict num, float* __restrict den) {
  for (uint32_t x = 0; x < n; ++x) {
    float const w = c * std::max(0.0f, 1.0f - std::fabs(src[x] - l[x]) * inv[x]);
    num[x] += w * src[x];
    den[x] += w;
  }
}

ROW_LOOP void NfFinishRow(float const* __restrict l, float const* __restrict num, float const* __restrict den,
                          uint32_t n, float* __restrict o) {
  for (uint32_t x = 0; x < n; ++x) o[x] = den[x] > 0.0f ? num[x] / den[x] : l[x];
}

// The colour block's luma sharpening: Y becomes Y + curve(Y - B), B the
// mean of the 5 x 5 cells around it weighted by the kernel (taps row by
// row, those with bit 8 only; beyond the picture the nearest edge cell;
// divided by the weights' sum), the curve linear between its 129 nodes, node
// i at a detail of (i - 64) x 256 on the 16-bit scale, held beyond the end
// nodes. Chroma passes. Off while bypassed, while the weights' sum is not
// above 0 or while the curve is all 0.
struct LumaSharpening {
  bool active = false;
  float tap[25];
  float curve[129], slope[128];
  void Load(BankState const& bank, uint32_t const* regs) {
    active = false;
    if (regs[kYshControl / 4] & 1) return;
    float sum = 0;
    for (int j = 0; j < 25; ++j) {
      uint32_t w = regs[kYshKernel / 4 + j];
      tap[j] = (w & 0x100) ? float(int8_t(w & 0xFF)) : 0.0f;
      sum += tap[j];
    }
    if (!(sum > 0)) return;
    for (float& t : tap) t /= sum;
    auto const& t = bank.Table(kYshCurveTable);
    if (t.size() < 129) return;
    bool any = false;
    for (int i = 0; i < 129; ++i) {
      curve[i] = float(int32_t(t[i]));
      any |= t[i] != 0;
    }
    for (int i = 0; i < 128; ++i) slope[i] = curve[i + 1] - curve[i];
    active = any;
  }
};

// The five rows of a 5 x 5 window about row `cy` of a plane `cw` wide and
// `ch` high, each padded by two edge copies on both sides, into `store`.
void WindowRows(float const* plane, uint32_t cw, uint32_t ch, uint32_t cy, float* store, float* rows[5]) {
  uint32_t const pw = cw + 4;
  for (int k = 0; k < 5; ++k) {
    rows[k] = store + size_t(k) * pw;
    int64_t const yy = std::clamp<int64_t>(int64_t(cy) + k - 2, 0, int64_t(ch) - 1);
    float const* src = plane + size_t(yy) * cw;
    std::copy(src, src + cw, rows[k] + 2);
    rows[k][0] = rows[k][1] = src[0];
    rows[k][cw + 2] = rows[k][cw + 3] = src[cw - 1];
  }
}

// One tap of a 5 x 5 weighted sum over a row (src padded as NfTapRow's).
ROW_LOOP void WeightedTapRow(float const* __restrict src, float c, uint32_t n, float* __restrict sum) {
  for (uint32_t x = 0; x < n; ++x) sum[x] += c * src[x];
}

ROW_LOOP void SharpenRow(float const* __restrict y, float const* __restrict blur, float const* __restrict curve,
                         float const* __restrict slope, uint32_t n, float* __restrict o) {
  for (uint32_t x = 0; x < n; ++x) {
    float const d = y[x] - blur[x];
    float const at0 = d / 256.0f + 64.0f;
    float const at = at0 <= 0 ? 0.0f : at0 >= 128.0f ? 128.0f : at0;
    int const i = at >= 127.0f ? 127 : int(at);
    o[x] = y[x] + (curve[i] + slope[i] * (at - float(i)));
  }
}

// The black-level stage as a table of its output at each input level, for
// raw of up to 12 bits. Its output never falls as its input rises (the
// gain is never negative), so the levels it clips low are those below
// lowBelow and the ones it clips high those from highFrom on.
struct BlackTable {
  bool active = false;
  std::vector<float> out[4];
  uint32_t lowBelow[4] = {}, highFrom[4] = {};
  // The outputs of a row's two channels interleaved, level v's at 2 v (even
  // columns) and 2 v + 1 (odd), for each parity of row (channels by the raw phase).
  std::vector<float> rows[2];
  void Interleave(int phase) {
    for (unsigned y = 0; y < 2; ++y) {
      int const even = kChannelAt[phase][y * 2], odd = kChannelAt[phase][y * 2 + 1];
      size_t const levels = out[even].size();
      rows[y].resize(2 * levels);
      for (size_t v = 0; v < levels; ++v) rows[y][2 * v] = out[even][v], rows[y][2 * v + 1] = out[odd][v];
    }
  }
  // The linearisation `lin` first, when it is on; then the black level.
  void Build(GainStage const& k, RawLinearisation const& lin, uint32_t bits) {
    active = false;
    if ((!k.active && !lin.active) || bits > 12) return;
    uint32_t const levels = 1u << bits, shift = 16 - bits;
    for (int c = 0; c < 4; ++c) {
      out[c].resize(levels);
      uint32_t low = 0, high = levels;
      for (uint32_t v = 0; v < levels; ++v) {
        uint32_t lowCount[4] = {}, highCount[4] = {};
        float in = float(int32_t(v << shift));
        if (lin.active) in = lin.Apply(c, in);
        out[c][v] = k.active ? k.Apply(c, in, lowCount, highCount) : in;
        if (lowCount[c] != 0) {
          if (low != v) return;  // not a run from level 0 (never so): sample by sample
          low = v + 1;
        } else if (highCount[c] != 0) {
          if (high == levels) high = v;
        } else if (high != levels) {
          return;
        }
      }
      lowBelow[c] = low;
      highFrom[c] = high;
    }
    active = true;
  }
};

typedef uint16_t UnalignedWord __attribute__((aligned(1), may_alias));

// A row of 16-bit raw words through the black-level table `t` (BlackTable::rows):
// o[x] = t[2 (word & mask) + (x & 1)]; counts[0], [1]: the samples of all
// and of odd columns below their column's low level, [2], [3] those at or
// above its high level.
ROW_LOOP void BlackRowWide(uint8_t const* __restrict row, float const* __restrict t, uint32_t n, uint32_t mask,
                           uint32_t lowEven, uint32_t lowOdd, uint32_t highEven, uint32_t highOdd,
                           float* __restrict o, uint32_t* counts) {
  UnalignedWord const* words = reinterpret_cast<UnalignedWord const*>(row);
  uint32_t low = 0, lowOdds = 0, high = 0, highOdds = 0;
  for (uint32_t x = 0; x < n; ++x) {
    uint32_t const v = words[x] & mask, odd = x & 1;
    o[x] = t[2 * v + odd];
    uint32_t const l = v < (odd ? lowOdd : lowEven), h = v >= (odd ? highOdd : highEven);
    low += l, high += h;
    lowOdds += l & odd, highOdds += h & odd;
  }
  counts[0] += low, counts[1] += lowOdds, counts[2] += high, counts[3] += highOdds;
}

// Raw scaler 0's crop unit: while on, the job works on the window (start x,
// y, width, height) of the raw frame, cut to the frame; a window of fewer
// than 2 x 2 samples inside the frame leaves the frame whole.
struct Crop {
  bool active = false;
  uint32_t x = 0, y = 0, w = 0, h = 0;
  void Load(uint32_t const* regs) {
    uint32_t const* c = regs + kCrop / 4;
    active = (c[5] & 1) != 0;
    x = c[1] & 0x1FFF, w = c[2] & 0x1FFF, y = c[3] & 0x1FFF, h = c[4] & 0x1FFF;
  }
  // The window of a raw frame: false when it leaves the frame whole.
  bool Cut(BackEnd::Raw* raw) const {
    if (!active || x >= raw->width || y >= raw->height) return false;
    uint32_t const cw = std::min(w, raw->width - x), ch = std::min(h, raw->height - y);
    if (cw < 2 || ch < 2) return false;
    uint32_t const bytes = raw->format == 0 ? 1 : 2;
    raw->data += size_t(y) * raw->stride + size_t(x) * bytes;
    raw->width = cw, raw->height = ch;
    return true;
  }
};

// Raw scaler 0's horizontal scaler: each row to the output width (even, at
// least 2, below the frame's), Bayer cell by cell, output cell i covering
// input cells [i r, (i + 1) r) (r the ratio, or the widths' ratio while it
// is 0), each colour the average of the same-colour samples it covers as
// the scalers average (linear when the footprint is under a cell). Off
// while bypassed or without an output width.
struct HorizontalScaler {
  bool active = false;
  uint32_t width = 0;
  double ratio = 0;
  void Load(uint32_t const* regs) {
    width = regs[kFhsWidth / 4] & 0x1FFE;
    ratio = double(regs[kFhsRatio / 4]) / 65536.0;
    active = !(regs[kFhsControl / 4] & 1) && width >= 2;
  }
};

struct Stages {
  uint32_t const* regs;
  GainStage black, white;
  RawLinearisation slin;
  BlackTable blackTable;
  LensShading shading;
  DefectCorrection defects;
  RawNoiseFilter rnf;
  SpatialNoiseFilter nf;
  LumaSharpening ysh;
  Crop crop;
  HorizontalScaler fhs;
  PlainMatrix rawColour;
  Gamma rawGamma, gamma, noiseGamma[2];
  GainStage3 goc1, goc2;
  MatrixStage matrix, csc, noiseColour[4];
  clr::HithConfig hith;
  clr::LtmStage ltm;
  bool demosaicBypass = false;
  int rawPhase = 0, colourPhase = 0, rnfPhase = 0;
  void Load(BankState const& bank) {
    regs = bank.words.data();
    hith.Load(regs);
    ltm.Load(regs, bank.ltmGrid, bank.Table(clr::kLtmBlendTable), bank.Table(clr::kLtmToneTable));
    slin.Load(regs, bank.Table(kSlinTable));
    black.Load(regs, kBlackLevel);
    white.Load(regs, kWhiteBalance);
    shading.Load(bank, regs);
    defects.Load(bank, regs);
    rnf.Load(bank, regs);
    crop.Load(regs);
    fhs.Load(regs);
    rawColour.Load(regs);
    rawGamma.Load(bank, regs, kRawGamma, kRawGammaTable);
    for (int i = 0; i < 4; ++i) noiseColour[i].Load(regs, kNoiseColour[i]);
    for (int i = 0; i < 2; ++i) noiseGamma[i].Load(bank, regs, kNoiseGamma[i], kNoiseGammaTable[i]);
    nf.Load(bank, regs, noiseColour[0].active);
    goc1.Load(regs, kGoc1);
    goc2.Load(regs, kGoc2);
    gamma.Load(bank, regs, kGamma, kGammaTable);
    matrix.Load(regs, kColourMatrix);
    csc.Load(regs, kColourSpace);
    ysh.Load(bank, regs);
    demosaicBypass = (regs[kDemosaic / 4] & 1) != 0;
    rawPhase = int(regs[kFirstPixel / 4] & 3);
    colourPhase = int(regs[0xB008 / 4] & 3);
    rnfPhase = int(regs[0xA008 / 4] & 3);
  }
};

// Clip and correction counts of one band of rows.
struct Counts {
  uint32_t blackLow[4] = {}, blackHigh[4] = {}, whiteLow[4] = {}, whiteHigh[4] = {};
  uint32_t matrixLow[3] = {}, matrixHigh[3] = {}, cscLow[3] = {}, cscHigh[3] = {};
  uint32_t goc1Low[3] = {}, goc1High[3] = {}, goc2Low[3] = {}, goc2High[3] = {};
  uint32_t noiseLow[4][3] = {}, noiseHigh[4][3] = {};
  uint32_t hot = 0, cold = 0;
  void Add(Counts const& o) {
    for (int i = 0; i < 4; ++i) {
      blackLow[i] += o.blackLow[i];
      blackHigh[i] += o.blackHigh[i];
      whiteLow[i] += o.whiteLow[i];
      whiteHigh[i] += o.whiteHigh[i];
    }
    for (int i = 0; i < 3; ++i) {
      matrixLow[i] += o.matrixLow[i];
      matrixHigh[i] += o.matrixHigh[i];
      cscLow[i] += o.cscLow[i];
      cscHigh[i] += o.cscHigh[i];
      goc1Low[i] += o.goc1Low[i];
      goc1High[i] += o.goc1High[i];
      goc2Low[i] += o.goc2Low[i];
      goc2High[i] += o.goc2High[i];
      for (int u = 0; u < 4; ++u) {
        noiseLow[u][i] += o.noiseLow[u][i];
        noiseHigh[u][i] += o.noiseHigh[u][i];
      }
    }
    hot += o.hot;
    cold += o.cold;
  }
};

// Separable resampling weights of one axis: output i covers source
// [start + i x step, start + (i + 1) x step); a footprint under one sample
// interpolates linearly, a larger one averages what it covers.
struct Taps {
  std::vector<uint32_t> first, count;
  std::vector<float> weight;
  void Build(double start, double step, uint32_t outputs, uint32_t size) {
    first.assign(outputs, 0);
    count.assign(outputs, 0);
    weight.clear();
    for (uint32_t i = 0; i < outputs; ++i) {
      double a = start + i * step, b = a + step;
      size_t at = weight.size();
      if (step <= 1.0) {
        double c = std::clamp((a + b) / 2 - 0.5, 0.0, double(size - 1));
        uint32_t j = uint32_t(c);
        float f = float(c - j);
        first[i] = j;
        if (j + 1 < size && f > 0) {
          weight.push_back(1 - f);
          weight.push_back(f);
        } else {
          weight.push_back(1);
        }
      } else {
        a = std::clamp(a, 0.0, double(size));
        b = std::clamp(b, a, double(size));
        uint32_t j0 = uint32_t(a), j1 = std::min(size, uint32_t(std::ceil(b)));
        if (j1 <= j0) j1 = std::min(size, j0 + 1), j0 = j1 - 1;
        first[i] = j0;
        double total = 0;
        for (uint32_t j = j0; j < j1; ++j) {
          double w = std::min(b, j + 1.0) - std::max(a, double(j));
          if (w <= 0) w = 1e-6;
          weight.push_back(float(w));
          total += w;
        }
        for (size_t k = at; k < weight.size(); ++k) weight[k] = float(weight[k] / total);
      }
      count[i] = uint32_t(weight.size() - at);
    }
  }
};

// A scaler's coefficient table; false while it holds only zeros.
bool LoadCoefficients(uint32_t const* regs, uint32_t at, float c[72]) {
  bool any = false;
  for (int i = 0; i < 72; ++i) {
    int16_t v = int16_t(regs[at / 4 + i] & 0xFFFF);
    any |= v != 0;
    c[i] = float(v);
  }
  return any;
}

// Polyphase weights of one axis: output i centred on source position
// start + (i + 0.5) x step - 0.5; its phase (eighths of a sample) picks a
// coefficient of each tap t, read a sample apart around it (taps beyond
// the edge read the edge), taps |t - 4| <= taps / 2 only; weights
// normalised to their sum.
void BuildPolyphase(Taps* out, double start, double step, uint32_t outputs, uint32_t size, float const* c,
                    unsigned taps) {
  out->first.assign(outputs, 0);
  out->count.assign(outputs, 0);
  out->weight.clear();
  int lowTap = 4 - int(taps / 2), highTap = 4 + int(taps / 2);
  lowTap = std::max(lowTap, 0);
  highTap = std::min(highTap, 8);
  float w[9];
  for (uint32_t i = 0; i < outputs; ++i) {
    double pos = start + (i + 0.5) * step - 0.5;
    double base = std::floor(pos);
    int phase = std::clamp(int((pos - base) * 8), 0, 7);
    int64_t lo = int64_t(size) - 1, hi = 0;
    for (int t = lowTap; t <= highTap; ++t) {
      int64_t j = std::clamp<int64_t>(int64_t(base) + t - 4, 0, int64_t(size) - 1);
      lo = std::min(lo, j);
      hi = std::max(hi, j);
    }
    std::fill(w, w + 9, 0.0f);
    float sum = 0;
    for (int t = lowTap; t <= highTap; ++t) {
      int64_t j = std::clamp<int64_t>(int64_t(base) + t - 4, 0, int64_t(size) - 1);
      w[j - lo] += c[8 * t + phase];
      sum += c[8 * t + phase];
    }
    size_t at = out->weight.size();
    if (std::fabs(sum) < 1e-3f) {  // nothing to weigh with: the nearest sample
      out->first[i] = uint32_t(std::clamp<int64_t>(std::llround(pos), 0, int64_t(size) - 1));
      out->weight.push_back(1);
    } else {
      out->first[i] = uint32_t(lo);
      for (int64_t k = 0; k <= hi - lo; ++k) out->weight.push_back(w[k] / sum);
    }
    out->count[i] = uint32_t(out->weight.size() - at);
  }
}

// BuildPolyphase's weights, kept for the set-ups met last: a scaler
// programmed alike frame after frame (each camera's outputs) takes the
// weights it had, where building them costs a serial pass before the split.
std::shared_ptr<Taps const> PolyphaseTaps(double start, double step, uint32_t outputs, uint32_t size, float const* c,
                                          unsigned taps) {
  struct Key {
    double start, step;
    uint32_t outputs, size, taps;
    float c[72];
    bool operator==(Key const& o) const {
      return start == o.start && step == o.step && outputs == o.outputs && size == o.size && taps == o.taps &&
             std::memcmp(c, o.c, sizeof c) == 0;
    }
  };
  struct Kept {
    std::mutex m;
    std::vector<std::pair<Key, std::shared_ptr<Taps const>>> recent;  // the last used first
  };
  static constexpr size_t kKept = 32;
  static Kept& kept = *new Kept;  // (never destroyed: work may run on as the program ends)
  Key key{start, step, outputs, size, taps, {}};
  std::copy_n(c, 72, key.c);
  {
    std::lock_guard<std::mutex> lock(kept.m);
    for (size_t i = 0; i < kept.recent.size(); ++i)
      if (kept.recent[i].first == key) {
        std::rotate(kept.recent.begin(), kept.recent.begin() + ptrdiff_t(i), kept.recent.begin() + ptrdiff_t(i) + 1);
        return kept.recent.front().second;
      }
  }
  auto t = std::make_shared<Taps>();
  BuildPolyphase(t.get(), start, step, outputs, size, c, taps);
  std::lock_guard<std::mutex> lock(kept.m);
  kept.recent.insert(kept.recent.begin(), {key, t});
  if (kept.recent.size() > kKept) kept.recent.pop_back();
  return t;
}

// Resamples `n` planes of the picture (pw wide) with the same taps into
// tw x th samples each. Each output row is the weighted sum of its source
// rows, then each output sample the weighted sum of that row's samples, in
// tap order. The horizontal sums run over a fixed count of taps, the
// largest any output has, the others' extra weights 0 (adding 0 x a finite
// sample leaves a sum as it was, but for the sign of a zero, which no
// stored sample keeps).
template <unsigned K>
void HorizontalPass(float const* __restrict row, uint32_t const* first, float const* __restrict w, uint32_t tw,
                    unsigned k, float* __restrict o) {
  unsigned const taps = K != 0 ? K : k;
  uint32_t i = 0;
  // Four outputs at a time, each its own sum: four chains of additions side by side.
  for (; i + 4 <= tw; i += 4, w += 4 * taps) {
    float const *s0 = row + first[i], *s1 = row + first[i + 1], *s2 = row + first[i + 2], *s3 = row + first[i + 3];
    float const *w1 = w + taps, *w2 = w + 2 * taps, *w3 = w + 3 * taps;
    float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    for (unsigned t = 0; t < taps; ++t) {
      a0 += w[t] * s0[t];
      a1 += w1[t] * s1[t];
      a2 += w2[t] * s2[t];
      a3 += w3[t] * s3[t];
    }
    o[i] = a0, o[i + 1] = a1, o[i + 2] = a2, o[i + 3] = a3;
  }
  for (; i < tw; ++i, w += taps) {
    float const* src = row + first[i];
    float acc = 0;
    for (unsigned t = 0; t < taps; ++t) acc += w[t] * src[t];
    o[i] = acc;
  }
}

// A source row's weighted samples: the first tap of an output row, then the others added.
ROW_LOOP void VerticalFirst(float const* __restrict src, float w, float* __restrict row, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) row[x] = 0.0f + w * src[x];
}
ROW_LOOP void VerticalAdd(float const* __restrict src, float w, float* __restrict row, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) row[x] += w * src[x];
}

#if HAVE_GATHER_LOOPS
// Up to four taps of VerticalFirst (kFirst: the first tap onto 0.0f) and
// VerticalAdd in one pass, sample by sample in tap order (the same products
// and sums, one load and store of the row for the four). Returns the
// samples done.
template <unsigned kTaps, bool kFirst>
__attribute__((target("avx2"))) uint32_t VerticalAvx2(float const* const* src, float const* w, float* row, uint32_t n) {
  // (Each tap's weight and row in a register of its own: the taps unrolled.)
  float const* const s0 = src[0];
  float const* const s1 = kTaps > 1 ? src[1] : s0;
  float const* const s2 = kTaps > 2 ? src[2] : s0;
  float const* const s3 = kTaps > 3 ? src[3] : s0;
  __m256 const k0 = _mm256_set1_ps(w[0]), k1 = _mm256_set1_ps(kTaps > 1 ? w[1] : 0.0f),
               k2 = _mm256_set1_ps(kTaps > 2 ? w[2] : 0.0f), k3 = _mm256_set1_ps(kTaps > 3 ? w[3] : 0.0f);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 acc = _mm256_add_ps(kFirst ? _mm256_setzero_ps() : _mm256_loadu_ps(row + x),
                               _mm256_mul_ps(k0, _mm256_loadu_ps(s0 + x)));
    if constexpr (kTaps > 1) acc = _mm256_add_ps(acc, _mm256_mul_ps(k1, _mm256_loadu_ps(s1 + x)));
    if constexpr (kTaps > 2) acc = _mm256_add_ps(acc, _mm256_mul_ps(k2, _mm256_loadu_ps(s2 + x)));
    if constexpr (kTaps > 3) acc = _mm256_add_ps(acc, _mm256_mul_ps(k3, _mm256_loadu_ps(s3 + x)));
    _mm256_storeu_ps(row + x, acc);
  }
  return x;
}

// An output row's vertical sum into row (pw samples) from its taps' rows, four taps a pass.
void VerticalRowAvx2(float const* plane, size_t pw, uint32_t first, float const* wy, uint32_t count, float* row) {
  using Pass = uint32_t (*)(float const* const*, float const*, float*, uint32_t);
  static Pass const firsts[4] = {VerticalAvx2<1, true>, VerticalAvx2<2, true>, VerticalAvx2<3, true>,
                                 VerticalAvx2<4, true>};
  static Pass const adds[4] = {VerticalAvx2<1, false>, VerticalAvx2<2, false>, VerticalAvx2<3, false>,
                               VerticalAvx2<4, false>};
  for (uint32_t t0 = 0; t0 < count; t0 += 4) {
    unsigned const taps = std::min(4u, count - t0);
    float const* src[4];
    for (unsigned t = 0; t < taps; ++t) src[t] = plane + size_t(first + t0 + t) * pw;
    uint32_t const done = (t0 == 0 ? firsts : adds)[taps - 1](src, wy + t0, row, uint32_t(pw));
    for (uint32_t x = done; x < pw; ++x)
      for (unsigned t = 0; t < taps; ++t)
        row[x] = t0 + t == 0 ? 0.0f + wy[0] * src[0][x] : row[x] + wy[t0 + t] * src[t][x];
  }
}
#endif

// Resample hands its output rows to `store` a band at a time, in each part
// of the split: store(j, m, bands) with bands[p] the m rows j.. of plane p
// (tw samples a row, rows tw apart). Bands of different parts are stored at
// once, each its own rows; no whole output plane is held.
template <typename Store>
void Resample(float const* const* planes, unsigned n, uint32_t pw, Taps const& tx, Taps const& ty, uint32_t tw,
              uint32_t th, Store const& store) {
  constexpr unsigned kMaxPlanes = 2;
  if (n == 0 || n > kMaxPlanes) return;
  std::vector<size_t> yOff(th);
  for (uint32_t j = 0, o = 0; j < th; o += ty.count[j], ++j) yOff[j] = o;
  // The horizontal weights padded to the same count a output.
  unsigned k = 1;
  for (uint32_t i = 0; i < tw; ++i) k = std::max(k, tx.count[i]);
  std::vector<float> wx(size_t(tw) * k, 0.0f);
  for (uint32_t i = 0, o = 0; i < tw; o += tx.count[i], ++i)
    std::copy(tx.weight.begin() + o, tx.weight.begin() + o + tx.count[i], wx.begin() + size_t(i) * k);
  auto horizontal = k == 1   ? HorizontalPass<1>
                    : k == 2 ? HorizontalPass<2>
                    : k == 3 ? HorizontalPass<3>
                    : k == 4 ? HorizontalPass<4>
                    : k == 5 ? HorizontalPass<5>
                    : k == 9 ? HorizontalPass<9>
                             : HorizontalPass<0>;
#if HAVE_GATHER_LOOPS
  bool const vector = HasAvx2() && BackEnd::GatherLoops();
  auto columns = k == 9 ? HorizontalColumnsAvx2<9> : k == 5 ? HorizontalColumnsAvx2<5> : k == 4 ? HorizontalColumnsAvx2<4>
                 : k == 2 ? HorizontalColumnsAvx2<2> : HorizontalColumnsAvx2<0>;
#endif
  ParallelRows(th, [&](uint32_t r0, uint32_t r1, unsigned) {
    std::vector<float> rowStore(pw + k, 0.0f);  // padded taps read up to k - 1 past the row: zeros
    float* __restrict row = rowStore.data();
    // Each plane's band of up to eight output rows.
    std::vector<float> bandStore(size_t(n) * tw * 8);
    float* bands[kMaxPlanes] = {};
    for (unsigned p = 0; p < n; ++p) bands[p] = bandStore.data() + size_t(p) * tw * 8;
    // An output row's vertical sums into `into` (pw samples).
    auto vertical = [&](float const* plane, uint32_t j, float* into) {
      float const* wy = ty.weight.data() + yOff[j];
#if HAVE_GATHER_LOOPS
      if (vector && ty.count[j] >= 1) {
        VerticalRowAvx2(plane, pw, ty.first[j], wy, ty.count[j], into);
        return;
      }
#endif
      VerticalFirst(plane + size_t(ty.first[j]) * pw, wy[0], into, pw);
      for (uint32_t t = 1; t < ty.count[j]; ++t) VerticalAdd(plane + size_t(ty.first[j] + t) * pw, wy[t], into, pw);
    };
    uint32_t rest = r0;  // the first row left to the row-by-row pass
#if HAVE_GATHER_LOOPS
    // Eight output rows at a time: their vertical sums turned into columns
    // of eight, so that the horizontal pass reads each tap's eight rows as
    // one load instead of gathering a row's samples. A last group of fewer
    // rows fills the rest with zeros and stores only its own.
    if (vector) {
      std::vector<float> rows8(size_t(pw) * 8), col((size_t(pw) + k) * 8, 0.0f), sums(size_t(tw) * 8);
      for (uint32_t j = r0; j < r1; j += 8) {
        uint32_t const m = std::min<uint32_t>(8, r1 - j);
        for (unsigned p = 0; p < n; ++p) {
          for (unsigned l = 0; l < m; ++l) vertical(planes[p], j + l, rows8.data() + size_t(l) * pw);
          if (m < 8) std::fill(rows8.begin() + ptrdiff_t(m) * pw, rows8.end(), 0.0f);
          RowsToColumns(rows8.data(), pw, col.data());
          columns(col.data(), tx.first.data(), wx.data(), tw, k, sums.data());
          ColumnsToRows(sums.data(), tw, bands[p], tw);  // (a short band's rows past m: not stored)
        }
        store(j, m, static_cast<float const* const*>(bands));
      }
      rest = r1;
    }
#endif
    for (uint32_t j = rest; j < r1; ++j) {
      for (unsigned p = 0; p < n; ++p) {
        vertical(planes[p], j, row);
        horizontal(row, tx.first.data(), wx.data(), tw, k, bands[p]);
      }
      store(j, 1u, static_cast<float const* const*>(bands));
    }
  });
}

void StoreSample(uint8_t* at, float v, bool wide) {
  float s = wide ? v / 64.0f : v / 256.0f;
  float max = wide ? 1023.0f : 255.0f;
  uint32_t q = s <= 0 ? 0 : s >= max ? uint32_t(max) : uint32_t(s + 0.5f);
  if (wide) {
    at[0] = uint8_t(q);
    at[1] = uint8_t(q >> 8);
  } else {
    at[0] = uint8_t(q);
  }
}

// StoreSample of n 8-bit samples in a row (a signed conversion: the values are
// under 256 by then, and it vectorises).
ROW_LOOP void StoreRow8(float const* __restrict v, uint8_t* __restrict at, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) {
    float s = v[x] / 256.0f;
    at[x] = uint8_t(s <= 0 ? 0 : s >= 255.0f ? 255 : int32_t(s + 0.5f));
  }
}

#if HAVE_GATHER_LOOPS
// StoreRow8's sample of eight lanes as 32-bit words (0 to 255; not a number 0).
__attribute__((target("avx2"), always_inline)) inline __m256i Quantise8(__m256 v) {
  __m256 const s = _mm256_mul_ps(v, _mm256_set1_ps(1.0f / 256.0f));  // (x / 256 is x x 2^-8 exactly)
  __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(s, _mm256_set1_ps(0.5f)));
  __m256 const none = _mm256_or_ps(_mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_LE_OQ), _mm256_cmp_ps(s, s, _CMP_UNORD_Q));
  q = _mm256_andnot_si256(_mm256_castps_si256(none), q);  // (not a number: 0, as the plain loop stores it)
  __m256 const top = _mm256_cmp_ps(s, _mm256_set1_ps(255.0f), _CMP_GE_OQ);
  return _mm256_blendv_epi8(q, _mm256_set1_epi32(255), _mm256_castps_si256(top));
}

// StoreRow8, 32 samples at a time; returns the samples done.
__attribute__((target("avx2"))) uint32_t StoreRow8Avx2(float const* v, uint8_t* at, uint32_t n) {
  uint32_t x = 0;
  __m256i const order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (; x + 32 <= n; x += 32) {
    __m256i const a = _mm256_packs_epi32(Quantise8(_mm256_loadu_ps(v + x)), Quantise8(_mm256_loadu_ps(v + x + 8)));
    __m256i const b = _mm256_packs_epi32(Quantise8(_mm256_loadu_ps(v + x + 16)), Quantise8(_mm256_loadu_ps(v + x + 24)));
    // (The packs work within each half: the words back in order.)
    __m256i const bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + x), bytes);
  }
  return x;
}

// Two planes' 8-bit samples interleaved (at[2 i] from u, at[2 i + 1] from
// v), 16 pairs at a time, each as StoreSample stores it; returns the pairs done.
__attribute__((target("avx2"))) uint32_t StorePairs8Avx2(float const* u, float const* v, uint8_t* at, uint32_t n) {
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Words of u and v side by side, then bytes: u0 v0 u1 v1 ...
    __m256i const uw = _mm256_packs_epi32(Quantise8(_mm256_loadu_ps(u + i)), Quantise8(_mm256_loadu_ps(u + i + 8)));
    __m256i const vw = _mm256_packs_epi32(Quantise8(_mm256_loadu_ps(v + i)), Quantise8(_mm256_loadu_ps(v + i + 8)));
    // uw holds u0-3 u8-11 | u4-7 u12-15 as 16-bit words in each half (the pack's order).
    __m256i const pairs = _mm256_or_si256(uw, _mm256_slli_epi16(vw, 8));  // u | v << 8, each under 256
    __m256i const ordered = _mm256_permute4x64_epi64(pairs, 0xD8);      // u0-3 u4-7 | u8-11 u12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 2 * i), ordered);
  }
  return i;
}
#endif

// The FSCL scaler's frame: its size and where its pixels lie in the raw
// frame (raw = start + pixel x ratio).
struct FsclFrame {
  bool active = false;
  uint32_t width = 0, height = 0;
  double startX = 0, startY = 0, ratioX = 1, ratioY = 1;
  void Load(uint32_t const* regs, uint32_t rawW, uint32_t rawH) {
    uint32_t control = regs[kFsclControl / 4], size = regs[kFsclOutput / 4];
    width = size & 0x1FFF;
    height = (size >> 16) & 0x1FFF;
    active = !(control & 1) && ((control >> 1) & 3) == 1 && width != 0 && height != 0;
    if (!active) {
      width = rawW;
      height = rawH;
      startX = startY = 0;
      ratioX = ratioY = 1;
      return;
    }
    startX = double((regs[kFsclPhaseX / 4] >> 16) & 0x3FFF);
    startY = double((regs[kFsclPhaseY / 4] >> 16) & 0x3FFF);
    uint32_t rx = regs[kFsclRatioX / 4] & 0x7FFFF, ry = regs[kFsclRatioY / 4] & 0x7FFFF;
    ratioX = rx != 0 ? rx / 65536.0 : double(rawW) / width;
    ratioY = ry != 0 ? ry / 65536.0 : double(rawH) / height;
  }
};

// A row of raw samples on the 16-bit scale: two little-endian bytes a
// sample, or one (at most 16 bits: the signed conversion vectorises).
ROW_LOOP void WideRow(uint8_t const* __restrict row, float* __restrict o, uint32_t n, uint32_t mask, uint32_t shift) {
  UnalignedWord const* words = reinterpret_cast<UnalignedWord const*>(row);
  for (uint32_t x = 0; x < n; ++x) o[x] = float(int32_t((words[x] & mask) << shift));
}
ROW_LOOP void NarrowRow(uint8_t const* __restrict row, float* __restrict o, uint32_t n, uint32_t mask, uint32_t shift) {
  for (uint32_t x = 0; x < n; ++x) o[x] = float(int32_t((row[x] & mask) << shift));
}

// Lens shading of row y, already on the 16-bit scale: even and odd samples
// take their colour planes' gains.
void ShadeRow(Stages const& s, uint32_t y, float* __restrict o, uint32_t w, int evenPlane, int oddPlane,
              uint32_t const* gx, float const* fx, uint32_t gy, float fy) {
  for (uint32_t x = 0; x < w; ++x)
    if (s.shading.Inside(x, y)) o[x] *= s.shading.Gain(x & 1 ? oddPlane : evenPlane, gx[x], fx[x], gy, fy);
}

// Black level and lens shading of rows y0 .. y1 - 1, sample by sample, on a
// 16-bit scale, into `out` from row y0 on.
template <bool kWide, bool kBlack, bool kShading>
void FirstStage(Stages const& s, BackEnd::Raw const& raw, uint32_t bits, uint32_t y0, uint32_t y1, float* out,
                uint32_t const* gx, float const* fx, uint32_t const* gy, float const* fy, Counts* local) {
  uint32_t const w = raw.width, mask = (1u << bits) - 1, shift = 16 - bits;
  for (uint32_t y = y0; y < y1; ++y) {
    uint8_t const* __restrict row = raw.data + size_t(y) * raw.stride;
    float* __restrict o = out + size_t(y - y0) * w;
    if (!kBlack && !kShading) {  // the samples as they are
      (kWide ? WideRow : NarrowRow)(row, o, w, mask, shift);
      continue;
    }
    int const even = kChannelAt[s.rawPhase][(y & 1) * 2], odd = kChannelAt[s.rawPhase][(y & 1) * 2 + 1];
    int const evenPlane = kPlaneAt[s.shading.firstPixel][(y & 1) * 2],
              oddPlane = kPlaneAt[s.shading.firstPixel][(y & 1) * 2 + 1];
    if (kBlack && kWide && s.blackTable.active) {
      // The black level by its table; then the shading.
      BlackTable const& b = s.blackTable;
      uint32_t counts[4] = {};
      uint32_t done = 0;
#if HAVE_GATHER_LOOPS
      if (HasAvx2() && BackEnd::GatherLoops())
        done = BlackRowWideAvx2(row, b.rows[y & 1].data(), w, mask, b.lowBelow[even], b.lowBelow[odd],
                                b.highFrom[even], b.highFrom[odd], o, counts);
#endif
      BlackRowWide(row + 2 * size_t(done), b.rows[y & 1].data(), w - done, mask, b.lowBelow[even], b.lowBelow[odd],
                   b.highFrom[even], b.highFrom[odd], o + done, counts);
      local->blackLow[even] += counts[0] - counts[1], local->blackLow[odd] += counts[1];
      local->blackHigh[even] += counts[2] - counts[3], local->blackHigh[odd] += counts[3];
      if (kShading) ShadeRow(s, y, o, w, evenPlane, oddPlane, gx, fx, gy[y], fy[y]);
      continue;
    }
    if (kBlack && s.blackTable.active) {
      // The black level by its table, each parity of the row apart; then the shading.
      for (uint32_t parity = 0; parity < 2; ++parity) {
        int const c = parity ? odd : even;
        float const* table = s.blackTable.out[c].data();
        uint32_t const lowBelow = s.blackTable.lowBelow[c], highFrom = s.blackTable.highFrom[c];
        uint32_t low = 0, high = 0;
        for (uint32_t x = parity; x < w; x += 2) {
          uint32_t v;
          if (kWide) {
            uint16_t le;
            std::memcpy(&le, row + 2 * x, 2);
            v = le & mask;
          } else {
            v = row[x] & mask;
          }
          o[x] = table[v];
          low += v < lowBelow;
          high += v >= highFrom;
        }
        local->blackLow[c] += low;
        local->blackHigh[c] += high;
      }
      if (kShading) ShadeRow(s, y, o, w, evenPlane, oddPlane, gx, fx, gy[y], fy[y]);
      continue;
    }
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t v;
      if (kWide) {
        uint16_t le;
        std::memcpy(&le, row + 2 * x, 2);  // little-endian samples on a little-endian host
        v = le;
      } else {
        v = row[x];
      }
      float f = float(int32_t((v & mask) << shift));  // at most 16 bits: the signed conversion vectorises
      if (kBlack && s.slin.active) f = s.slin.Apply(x & 1 ? odd : even, f);
      if (kBlack && s.black.active) f = s.black.Apply(x & 1 ? odd : even, f, local->blackLow, local->blackHigh);
      if (kShading && s.shading.Inside(x, y)) f *= s.shading.Gain(x & 1 ? oddPlane : evenPlane, gx[x], fx[x], gy[y], fy[y]);
      o[x] = f;
    }
  }
}

// One colour plane of a row of cells (every second sample from src) through
// a gain stage's channel into dst.
ROW_LOOP void WhiteRow(float const* __restrict src, float* __restrict dst, uint32_t n, float g, float a, float b, float lo,
              float hi, uint32_t* lowCount, uint32_t* highCount) {
  uint32_t l = 0, h = 0;
  for (uint32_t x = 0; x < n; ++x) dst[x] = Clip((src[2 * x] + a) * g + b, lo, hi, l, h);
  *lowCount += l;
  *highCount += h;
}

ROW_LOOP void PlaneRow(float const* __restrict src, float* __restrict dst, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) dst[x] = src[2 * x];
}

ROW_LOOP void Demosaic(float const* __restrict p0, float const* __restrict p1, float const* __restrict p2,
              float const* __restrict p3, float* __restrict r, float* __restrict g, float* __restrict b, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) {
    r[x] = p0[x];
    g[x] = (p1[x] + p2[x]) / 2;
    b[x] = p3[x];
  }
}

ROW_LOOP void DemosaicBypassed(float const* __restrict p0, float const* __restrict p1, float const* __restrict p2,
                      float const* __restrict p3, float* __restrict r, float* __restrict g, float* __restrict b,
                      uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) {
    float const v = (p0[x] + p1[x] + p2[x] + p3[x]) / 4;
    r[x] = v;
    g[x] = v;
    b[x] = v;
  }
}

// White balance on the four samples of each cell of a row and the demosaic
// into the row's R, G, B; tmp holds four rows of cw samples, one a colour plane.
void CellRow(Stages const& s, float const* top, float const* bottom, uint32_t cw, float* const* rgb, float* const* tmp,
             Counts* local) {
  for (int pos = 0; pos < 4; ++pos) {
    float const* src = (pos >> 1 ? bottom : top) + (pos & 1);
    float* dst = tmp[kPlaneAt[s.colourPhase][pos]];
    if (s.white.active) {
      int const c = kChannelAt[s.colourPhase][pos];
      uint32_t done = 0;
#if HAVE_GATHER_LOOPS
      if (HasAvx2() && BackEnd::GatherLoops())
        done = WhiteRowAvx2(src, dst, cw, s.white.gain[c], s.white.pre[c], s.white.post[c], s.white.low[c],
                            s.white.high[c], &local->whiteLow[c], &local->whiteHigh[c]);
#endif
      WhiteRow(src + 2 * size_t(done), dst + done, cw - done, s.white.gain[c], s.white.pre[c], s.white.post[c],
               s.white.low[c], s.white.high[c], &local->whiteLow[c], &local->whiteHigh[c]);
    } else {
      PlaneRow(src, dst, cw);
    }
  }
  (s.demosaicBypass ? DemosaicBypassed : Demosaic)(tmp[0], tmp[1], tmp[2], tmp[3], rgb[0], rgb[1], rgb[2], cw);
}

}  // namespace

constexpr unsigned BankState::kTables[11];

BankState BankState::Of(Isp& isp, unsigned bank) {
  BankState b;
  uint32_t const* w = isp.BankWords(bank);
  b.words.assign(w, w + kBankBytes / 4);
  for (unsigned i = 0; i < std::size(kTables); ++i) b.tables_[i] = isp.TableData(bank, kTables[i]);
  uint32_t address;
  uint64_t bytes;
  if (LensShading::Grid(w, &address, &bytes)) {
    uint8_t const* grid = isp.Memory(address, bytes, false);
    if (grid != nullptr)
      b.shadingGrid.assign(grid, grid + bytes);
    else
      b.shadingRefused = true;
  }
  if (clr::LtmStage::Grid(w, &address, &bytes)) {
    uint8_t const* grid = isp.Memory(address, bytes, false);
    if (grid != nullptr)
      b.ltmGrid.assign(grid, grid + bytes);
    else
      b.ltmRefused = true;
  }
  uint32_t const* d = w + kDmaBlocks[kWarpTableDma].offset / 4;
  if (BandWarpSelected(w) && (d[0] & 1)) {
    uint64_t const n = d[5] & 0x3FFFFFF;
    uint8_t const* table = n != 0 && n <= kWarpTableMaxBytes ? isp.Memory(d[4], n, false) : nullptr;
    if (table != nullptr)
      b.warpTable.assign(table, table + n);
    else
      b.warpRefused = true;
  }
  return b;
}

std::vector<uint32_t> const& BankState::Table(unsigned table) const {
  for (unsigned i = 0; i < std::size(kTables); ++i)
    if (kTables[i] == table) return tables_[i];
  static std::vector<uint32_t> const* const none = new std::vector<uint32_t>;  // (never destroyed, as above)
  return *none;
}

void BackEndCounters::Apply(Isp& isp, unsigned bank) const {
  if (shadingRefused) isp.DmaReadRefused(kLensShadingDmaIndex);
  if (warpRefused) isp.DmaReadRefused(kWarpTableDma);
  if (ltmRefused) isp.DmaReadRefused(clr::kLtmGridDma);
  for (auto const& [at, v] : latches) isp.Latch(bank, at, v);
  if (!globalHistogram.empty()) {
    std::vector<uint32_t>& t = isp.TableStore(bank, clr::kGlobalHistTable);
    t.assign(globalHistogram.begin(), globalHistogram.end());
  }
}

bool BackEnd::Programmed(Isp& isp, unsigned bank) { return Programmed(BankState::Of(isp, bank)); }

bool BackEnd::Process(Isp& isp, unsigned bank, Raw const& raw, Picture* out) {
  BackEndCounters counters;
  bool const done = Process(BankState::Of(isp, bank), raw, out, &counters);
  counters.Apply(isp, bank);
  return done;
}

bool BackEnd::Write(Isp& isp, unsigned bank, unsigned dma, Picture const& p, uint8_t* out, uint64_t bytes) {
  return Write(BankState::Of(isp, bank), dma, p, out, bytes);
}

bool BackEnd::Programmed(BankState const& bank) {
  Stages s;
  s.Load(bank);
  if (s.slin.active || s.black.active || s.white.active || s.shading.active || s.defects.active || s.rnf.active || s.nf.active ||
      s.ysh.active || s.crop.active || s.fhs.active ||
      s.rawColour.active ||
      s.rawGamma.active || s.noiseColour[0].active || s.noiseColour[1].active || s.noiseColour[2].active ||
      s.noiseColour[3].active || s.noiseGamma[0].active || s.noiseGamma[1].active || s.goc1.active || s.goc2.active || s.gamma.active || s.matrix.active || s.csc.active ||
      s.csc.bypass || s.demosaicBypass || s.hith.Active() || s.ltm.active)
    return true;
  FsclFrame fscl;
  fscl.Load(s.regs, 2, 2);
  if (fscl.active) return true;
  for (auto const& k : kScaler) {
    uint32_t const* r = s.regs;
    if (!(r[k.control / 4] & 1) && (r[k.output / 4] & 0x1FFF1FFF) != 0) return true;
  }
  return false;
}

bool BackEnd::Process(BankState const& bank, Raw const& whole, Picture* out, BackEndCounters* counters) {
  Raw raw = whole;
  // Beyond 2^26 samples (8192 x 8192) the scratch planes would take more
  // than a gigabyte: such a frame keeps the plain conversion.
  if (raw.width < 2 || raw.height < 2 || raw.format > 4 || out == nullptr ||
      uint64_t(raw.width) * raw.height > (1u << 26))
    return false;
  uint32_t bits = 8 + 2 * raw.format;
  if (uint64_t(raw.stride) < uint64_t(raw.width) * (bits == 8 ? 1 : 2)) return false;
  Stages s;
  s.Load(bank);
  s.crop.Cut(&raw);
  out->defectBlocks.clear();

  s.blackTable.Build(s.black, s.slin, bits);
  if (s.blackTable.active) s.blackTable.Interleave(s.rawPhase);
  uint32_t w = raw.width;  // the horizontal scaler may narrow it
  uint32_t const h = raw.height;
  std::vector<Counts> bands(64);
  std::vector<uint32_t> gx(w), gy(h);
  std::vector<float> fx(w), fy(h);
  if (s.shading.active) {
    for (uint32_t x = 0; x < w; ++x)
      LensShading::Node(s.shading.offsetX + x * s.shading.intervalX, s.shading.columns, &gx[x], &fx[x]);
    for (uint32_t y = 0; y < h; ++y)
      LensShading::Node(s.shading.offsetY + y * s.shading.intervalY, s.shading.rows, &gy[y], &fy[y]);
  }
  counters->latches.clear();
  counters->shadingRefused = s.shading.refused;
  counters->ltmRefused = bank.ltmRefused;
  counters->warpRefused = bank.warpRefused;
  // Each piece of a split keeps its own counts; the pieces are summed at the end.
  auto band = [&](unsigned part) { return &bands[part]; };
  bool const black = s.black.active || s.slin.active;  // the per-sample level stages
  auto first = s.shading.active ? (bits == 8 ? black ? FirstStage<false, true, true> : FirstStage<false, false, true>
                                              : black ? FirstStage<true, true, true> : FirstStage<true, false, true>)
                                : (bits == 8 ? black ? FirstStage<false, true, false> : FirstStage<false, false, false>
                                              : black ? FirstStage<true, true, false> : FirstStage<true, false, false>);
  // Defect correction: a sample beyond its eight same-colour neighbours by
  // more than its threshold takes their median.
  bool const defects = s.defects.active;
  // Rows whose two positions have one margin at every level (between two
  // equal nodes the margin is that node's value exactly).
  bool uniform[2] = {};
  float flat[2] = {};
  // The block counts: a corrected sample took a median of neighbours all
  // below it (hot: lowered) or all above it (dead: raised); each piece of
  // the split counts its own, summed after.
  // Column x is in block x * 64 / w; block row b holds rows [b h / 32, (b + 1) h / 32).
  std::vector<uint32_t> columnBlock, rowBlock;
  std::vector<std::vector<uint32_t>> partBlocks(64);
  if (defects) {
    for (int p = 0; p < 2; ++p) {
      float const* t = &s.defects.threshold[2 * p][0];
      flat[p] = t[0];
      uniform[p] = flat[p] >= 0 && std::all_of(t, t + 2 * 33, [&](float n) { return n == flat[p]; });
    }
    columnBlock.resize(w);
    rowBlock.resize(h);
    for (uint32_t x = 0; x < w; ++x) columnBlock[x] = uint32_t(uint64_t(x) * kDpcBlocksX / w);
    for (uint32_t by = 0; by < kDpcBlocksY; ++by)
      for (uint32_t y = uint32_t(uint64_t(by) * h / kDpcBlocksY); y < uint64_t(by + 1) * h / kDpcBlocksY; ++y)
        rowBlock[y] = by;
  }
  // The horizontal scaler: the frame's width from here on is its output's.
  uint32_t const iw = w;
  bool const fhs = s.fhs.active && s.fhs.width < iw;
  Taps fhsTaps;
  if (fhs) {
    fhsTaps.Build(0, s.fhs.ratio > 0 ? s.fhs.ratio : double(iw) / s.fhs.width, s.fhs.width / 2, iw / 2);
    w = s.fhs.width;
  }
  // The raw noise filter.
  bool const rnf = s.rnf.active && w >= 4 && h >= 4;
  // By cell: white balance on the four samples, demosaic, colour matrix,
  // gamma and the conversion to Y, Cb, Cr.
  uint32_t cw = w / 2, ch = h / 2;
  out->rawWidth = w;
  out->rawHeight = h;
  out->width = cw;
  out->height = ch;
  out->y.resize(size_t(cw) * ch);
  out->cb.resize(size_t(cw) * ch);
  out->cr.resize(size_t(cw) * ch);
  out->hith.valid = false;
  counters->globalHistogram.clear();
  // The cells entering the colour block, kept for its HITH statistics.
  bool const hith = s.hith.Active();
  ScratchPlane hithStore[3];
  float* hithPlane[3] = {};
  if (hith)
    for (int i = 0; i < 3; ++i) hithPlane[i] = hithStore[i].Get(size_t(cw) * ch);
  // The LTM stage counts in the FSCL frame's pixels: each cell's centre there.
  std::vector<double> ltmX;
  FsclFrame ltmFrame;
  if (s.ltm.active) {
    ltmFrame.Load(s.regs, w, h);
    ltmX.resize(cw);
    for (uint32_t x = 0; x < cw; ++x) ltmX[x] = (2.0 * x + 1 - ltmFrame.startX) / ltmFrame.ratioX;
  }

  // The raw stages run fused, row by row through windows a few rows deep,
  // so that a row passes from stage to stage while it is in cache rather
  // than each stage streaming the whole frame through memory. Each part of
  // a split works out the raw rows of its cells and the rows around them
  // its stages' neighbourhoods reach; it counts only its own rows (those of
  // its cells, and for the part of the last cells the rows below them), so
  // every row is counted once whatever the split.
  auto rawCells = [&](uint32_t c0, uint32_t c1, unsigned part, Counts* local, auto const& cell) {
    uint32_t const r0 = 2 * c0, r1 = c1 == ch && c0 < c1 ? h : 2 * c1;
    Counts beyond;
    auto countsOf = [&](uint32_t y) { return y >= r0 && y < r1 ? local : &beyond; };
    // Each window starts at the first row its reader takes: the cells their
    // own rows, the noise filter and the defect correction two rows above.
    uint32_t const start3 = rnf && r0 >= 2 ? r0 - 2 : rnf ? 0 : r0;
    uint32_t const start1 = defects && start3 >= 2 ? start3 - 2 : defects ? 0 : start3;
    LineWindow l1, l2, l3, l4;  // first stage, defect correction, horizontal scaler, noise filter
    l1.Start(iw, start1);
    if (defects) l2.Start(iw, start3);
    if (fhs) l3.Start(w, start3);
    if (rnf) l4.Start(w, r0);
    LineWindow* const in2 = defects ? &l2 : &l1;  // each stage's output as the next reads it
    LineWindow* const in3 = fhs ? &l3 : in2;
    LineWindow* const in4 = rnf ? &l4 : in3;
    auto pull1 = [&](uint32_t y) {
      while (l1.hi <= y) {
        uint32_t const r = l1.hi;
        first(s, raw, bits, r, r + 1, l1.Add(), gx.data(), fx.data(), gy.data(), fy.data(), countsOf(r));
      }
    };

    // The defect correction's counts: the lanes count by column over the
    // rows of one block row (hot in a word's low half, dead in its high
    // half), added into its blocks and the totals when it ends. Rows not the
    // part's own count into spares no one reads.
    std::vector<uint32_t> columns, spareColumns, spareBlocks;
    std::vector<uint32_t>& blocks = partBlocks[part];
    uint32_t columnsOf = 0, columnsFrom = r0;
    if (defects) {
      blocks.assign(2 * size_t(kDpcBlocksX) * kDpcBlocksY, 0);
      columns.assign(iw, 0);
      spareColumns.assign(iw, 0);
      spareBlocks.assign(2 * size_t(kDpcBlocksX), 0);
      if (r0 < r1) columnsOf = rowBlock[r0];
    }
    auto addColumns = [&] {
      uint32_t* const b = &blocks[2 * size_t(kDpcBlocksX) * columnsOf];
      for (uint32_t x = 0; x < iw; ++x) {
        uint32_t const hot = columns[x] & 0xFFFF, cold = columns[x] >> 16;
        b[2 * columnBlock[x]] += hot, b[2 * columnBlock[x] + 1] += cold;
        local->hot += hot, local->cold += cold;
        columns[x] = 0;
      }
    };
    // Row y of the defect correction from the first stage's rows y - 2 .. y + 2.
    auto defectRow = [&](uint32_t y, float* __restrict fo, uint32_t* rowBlocks, uint32_t* cols, Counts* c) {
      float const* row = l1.Row(y);
      bool const inner = y >= 2 && y + 2 < h;
      float n[8];
      // One sample, the whole test: outside its neighbours by more than its margin, it takes their median.
      auto sample = [&](uint32_t x) {
        int k = 0;
        if (inner && x >= 2 && x + 2 < iw) {
          float const* up = l1.Row(y - 2) + x;
          float const* down = l1.Row(y + 2) + x;
          n[0] = up[-2], n[1] = up[0], n[2] = up[2], n[3] = row[x - 2];
          n[4] = row[x + 2], n[5] = down[-2], n[6] = down[0], n[7] = down[2];
          k = 8;
        } else {
          for (int dy = -2; dy <= 2; dy += 2)
            for (int dx = -2; dx <= 2; dx += 2) {
              if (dx == 0 && dy == 0) continue;
              int64_t xx = int64_t(x) + dx, yy = int64_t(y) + dy;
              if (xx < 0 || yy < 0 || xx >= int64_t(iw) || yy >= int64_t(h)) continue;
              n[k++] = l1.Row(uint32_t(yy))[xx];
            }
        }
        float v = row[x];
        fo[x] = v;
        if (k == 0) return;
        float lo = n[0], hi = n[0];
        for (int i = 1; i < k; ++i) lo = std::min(lo, n[i]), hi = std::max(hi, n[i]);
        if (v <= hi && v >= lo) return;  // within its neighbours: never a defect
        float margin = s.defects.Margin(int((y & 1) * 2 + (x & 1)), v);
        if (v > hi + margin || v < lo - margin) {
          (v > hi ? c->hot : c->cold)++;
          ++rowBlocks[2 * columnBlock[x] + (v > hi ? 0 : 1)];
          for (int i = 1; i < k; ++i)  // at most eight: an insertion sort
            for (int j = i; j > 0 && n[j - 1] > n[j]; --j) std::swap(n[j - 1], n[j]);
          fo[x] = k & 1 ? n[k / 2] : (n[k / 2 - 1] + n[k / 2]) / 2;
        }
      };
      uint32_t x = 0;
#if HAVE_GATHER_LOOPS
      // Inner rows eight at a time: the whole test only where a sample lies outside its neighbours.
      if (inner && iw >= 12 && HasAvx2() && BackEnd::GatherLoops()) {
        for (; x < 2; ++x) sample(x);
        x = (uniform[y & 1] ? DefectRowAvx2<true> : DefectRowAvx2<false>)(
            l1.Row(y - 2), row, l1.Row(y + 2), iw, x, y & 1, &s.defects.threshold[0][0], flat[y & 1], fo, cols);
      }
#else
      (void)cols;
#endif
      for (; x < iw; ++x) sample(x);
    };
    auto pull2 = [&](uint32_t y) {
      if (!defects) return pull1(y);
      while (l2.hi <= y) {
        uint32_t const r = l2.hi;
        pull1(std::min(h - 1, r + 2));
        bool const own = r >= r0 && r < r1;
        // (also every 65,535 rows of one block row, so a half-word never carries)
        if (own && (rowBlock[r] != columnsOf || r - columnsFrom == 0xFFFF))
          addColumns(), columnsOf = rowBlock[r], columnsFrom = r;
        defectRow(r, l2.Add(), own ? &blocks[2 * size_t(kDpcBlocksX) * rowBlock[r]] : spareBlocks.data(),
                  own ? columns.data() : spareColumns.data(), countsOf(r));
      }
    };
    auto pull3 = [&](uint32_t y) {
      if (!fhs) return pull2(y);
      while (l3.hi <= y) {
        uint32_t const r = l3.hi;
        pull2(r);
        float const* row = in2->Row(r);
        float* o = l3.Add();
        size_t at = 0;
        for (uint32_t i = 0; i < w / 2; at += fhsTaps.count[i], ++i)
          for (uint32_t p = 0; p < 2; ++p) {
            float acc = 0;
            for (uint32_t k = 0; k < fhsTaps.count[i]; ++k)
              acc += fhsTaps.weight[at + k] * row[2 * (fhsTaps.first[i] + k) + p];
            o[2 * i + p] = acc;
          }
      }
    };
    std::vector<float> pad(rnf ? 3 * size_t(w + 4) : 0);
    auto pull4 = [&](uint32_t y) {
      if (!rnf) return pull3(y);
      float* rows[3] = {pad.data(), pad.data() + (w + 4), pad.data() + 2 * size_t(w + 4)};
      while (l4.hi <= y) {
        uint32_t const r = l4.hi;
        pull3(std::min(h - 1, r + 2));
        uint32_t const ys[3] = {r >= 2 ? r - 2 : 2 - r, r, r + 2 < h ? r + 2 : 2 * (h - 1) - (r + 2)};
        for (int k = 0; k < 3; ++k) {
          float const* row = in3->Row(ys[k]);
          std::copy(row, row + w, rows[k] + 2);
          rows[k][0] = row[2], rows[k][1] = row[1], rows[k][w + 2] = row[w - 2], rows[k][w + 3] = row[w - 3];
        }
        int const even = kChannelAt[s.rnfPhase][(r & 1) * 2], odd = kChannelAt[s.rnfPhase][(r & 1) * 2 + 1];
        RnfRow(rows[0], rows[1], rows[2], w, s.rnf.kernel[even], s.rnf.kernel[odd], &s.rnf.inverse[size_t(even) * 1024],
               &s.rnf.inverse[size_t(odd) * 1024], l4.Add());
      }
    };
    for (uint32_t cy = c0; cy < c1; ++cy) {
      pull4(2 * cy + 1);
      cell(cy, in4->Row(2 * cy), in4->Row(2 * cy + 1));
    }
    // The rows below the last cells (an odd height), for their counts.
    if (r1 > 2 * c1) {
      pull2(r1 - 1);
    }
    if (defects) addColumns();
  };
  // The stages up to the noise block's second conversion, on a row of cells.
  auto front = [&](float const* top, float const* bottom, float* const* rgb, float* const* tmp, Counts* local) {
    CellRow(s, top, bottom, cw, rgb, tmp, local);
    if (s.rawColour.active) s.rawColour.ApplyRow(rgb, cw);
    if (s.rawGamma.active) s.rawGamma.ApplyRow(rgb, cw);
    for (int u = 0; u < 2; ++u) {
      if (s.noiseColour[u].active) s.noiseColour[u].ApplyRow(rgb, cw, local->noiseLow[u], local->noiseHigh[u]);
      if (u == 0 && s.noiseGamma[0].active) s.noiseGamma[0].ApplyRow(rgb, cw);
    }
  };
  // The rest: the noise block's last conversions and gamma, the colour block, into the picture's row.
  auto back = [&](uint32_t cy, float* const* rgb, Counts* local) {
    for (int u = 2; u < 4; ++u) {
      if (s.noiseColour[u].active) s.noiseColour[u].ApplyRow(rgb, cw, local->noiseLow[u], local->noiseHigh[u]);
      if (u == 2 && s.noiseGamma[1].active) s.noiseGamma[1].ApplyRow(rgb, cw);
    }
    if (hith)
      for (int i = 0; i < 3; ++i) std::copy(rgb[i], rgb[i] + cw, hithPlane[i] + size_t(cy) * cw);
    if (s.ltm.active)
      s.ltm.ApplyRow(rgb[0], rgb[1], rgb[2], cw, ltmX.data(), (2.0 * cy + 1 - ltmFrame.startY) / ltmFrame.ratioY);
    if (s.goc1.active) s.goc1.ApplyRow(rgb, cw, local->goc1Low, local->goc1High);
    if (s.matrix.active) s.matrix.ApplyRow(rgb, cw, local->matrixLow, local->matrixHigh);
    if (s.gamma.active) s.gamma.ApplyRow(rgb, cw);
    if (s.goc2.active) s.goc2.ApplyRow(rgb, cw, local->goc2Low, local->goc2High);
    size_t at = size_t(cy) * cw;
    float* __restrict yo = out->y.data() + at;
    float* __restrict cbo = out->cb.data() + at;
    float* __restrict cro = out->cr.data() + at;
    float const* __restrict r = rgb[0];
    float const* __restrict g = rgb[1];
    float const* __restrict b = rgb[2];
    if (s.csc.active) {
      s.csc.ApplyRow(rgb, cw, local->cscLow, local->cscHigh);
      std::copy(r, r + cw, yo);
      std::copy(g, g + cw, cbo);
      std::copy(b, b + cw, cro);
    } else if (s.csc.bypass) {
      std::copy(r, r + cw, yo);
      std::copy(g, g + cw, cbo);
      std::copy(b, b + cw, cro);
    } else {
      for (uint32_t x = 0; x < cw; ++x) {
        yo[x] = (77 * r[x] + 150 * g[x] + 29 * b[x]) / 256;
        cbo[x] = (-43 * r[x] - 85 * g[x] + 128 * b[x]) / 256 + 32768;
        cro[x] = (128 * r[x] - 107 * g[x] - 21 * b[x]) / 256 + 32768;
      }
    }
  };
  auto rowsOf = [cw](std::vector<float>& store, float** rgb, float** tmp) {
    store.resize(7 * size_t(cw));
    for (int i = 0; i < 3; ++i) rgb[i] = store.data() + i * size_t(cw);
    for (int i = 0; i < 4; ++i) tmp[i] = store.data() + (3 + i) * size_t(cw);
  };
  if (!s.nf.active || cw < 1 || ch < 1) {
    ParallelRows(ch, [&](uint32_t c0, uint32_t c1, unsigned part) {
      Counts local;
      std::vector<float> rowStore;
      float* rgb[3], *tmp[4];
      rowsOf(rowStore, rgb, tmp);
      rawCells(c0, c1, part, &local, [&](uint32_t cy, float const* top, float const* bottom) {
        front(top, bottom, rgb, tmp, &local);
        back(cy, rgb, &local);
      });
      band(part)->Add(local);
    });
  } else {
    // The spatial noise filter needs the rows around each: the front stages
    // into the picture's planes and the luma into its own, the filter into a
    // third, then the rest row by row.
    ScratchPlane lumaStore, filteredStore;
    float* luma = lumaStore.Get(size_t(cw) * ch);
    float* filtered = filteredStore.Get(size_t(cw) * ch);
    float* planes[3] = {out->y.data(), out->cb.data(), out->cr.data()};
    ParallelRows(ch, [&](uint32_t c0, uint32_t c1, unsigned part) {
      Counts local;
      std::vector<float> rowStore;
      float* rgb[3], *tmp[4];
      rowsOf(rowStore, rgb, tmp);
      rawCells(c0, c1, part, &local, [&](uint32_t cy, float const* top, float const* bottom) {
        front(top, bottom, rgb, tmp, &local);
        size_t const at = size_t(cy) * cw;
        for (int i = 0; i < 3; ++i) std::copy(rgb[i], rgb[i] + cw, planes[i] + at);
        float* __restrict l = luma + at;
        float const* __restrict r = rgb[0];
        float const* __restrict g = rgb[1];
        float const* __restrict b = rgb[2];
        if (s.nf.firstComponent)
          std::copy(r, r + cw, l);
        else
          for (uint32_t x = 0; x < cw; ++x) l[x] = (77 * r[x] + 150 * g[x] + 29 * b[x]) / 256;
      });
      band(part)->Add(local);
    });
    ParallelRows(ch, [&](uint32_t c0, uint32_t c1, unsigned) {
      uint32_t const pw = cw + 4;
      std::vector<float> store(5 * size_t(pw) + 3 * size_t(cw));
      float* inv = store.data() + 5 * size_t(pw);
      float* num = inv + cw;
      float* den = num + cw;
      for (uint32_t cy = c0; cy < c1; ++cy) {
        float* rows[5];
        WindowRows(luma, cw, ch, cy, store.data(), rows);
        float const* l = rows[2] + 2;
        NfInverseRow(l, s.nf.sigma, cw, inv);
        std::fill(num, num + cw, 0.0f);
        std::fill(den, den + cw, 0.0f);
        for (int j = 0; j < 25; ++j)
          if (s.nf.tap[j] != 0) NfTapRow(rows[j / 5] + j % 5, l, inv, s.nf.tap[j], cw, num, den);
        NfFinishRow(l, num, den, cw, filtered + size_t(cy) * cw);
      }
    });
    ParallelRows(ch, [&](uint32_t c0, uint32_t c1, unsigned part) {
      Counts local;
      std::vector<float> rowStore;
      float* rgb[3], *tmp[4];
      rowsOf(rowStore, rgb, tmp);
      for (uint32_t cy = c0; cy < c1; ++cy) {
        size_t const at = size_t(cy) * cw;
        for (int i = 0; i < 3; ++i) std::copy(planes[i] + at, planes[i] + at + cw, rgb[i]);
        float const* __restrict f = filtered + at;
        float const* __restrict l = luma + at;
        if (s.nf.firstComponent) {
          std::copy(f, f + cw, rgb[0]);
        } else {
          float* __restrict r = rgb[0];
          float* __restrict g = rgb[1];
          float* __restrict b = rgb[2];
          for (uint32_t x = 0; x < cw; ++x) {
            float const d = f[x] - l[x];
            r[x] += d, g[x] += d, b[x] += d;
          }
        }
        back(cy, rgb, &local);
      }
      band(part)->Add(local);
    });
  }
  if (defects) {
    out->defectBlocks.assign(2 * size_t(kDpcBlocksX) * kDpcBlocksY, 0);
    for (auto const& blocks : partBlocks)
      for (size_t i = 0; i < blocks.size(); ++i) out->defectBlocks[i] += blocks[i];
  }
  if (hith && cw >= 1 && ch >= 1) {
    // The statistics count in the FSCL frame's pixels: pixel p lies at raw
    // position phase + p x ratio, in the cell that holds it.
    FsclFrame fscl;
    fscl.Load(s.regs, w, h);
    std::vector<uint32_t> cellX(fscl.width), cellY(fscl.height);
    for (uint32_t p = 0; p < fscl.width; ++p)
      cellX[p] = std::min(cw - 1, uint32_t(std::max(0.0, (fscl.startX + p * fscl.ratioX) / 2)));
    for (uint32_t p = 0; p < fscl.height; ++p)
      cellY[p] = std::min(ch - 1, uint32_t(std::max(0.0, (fscl.startY + p * fscl.ratioY) / 2)));
    clr::ComputeHith(s.hith, hithPlane[0], hithPlane[1], hithPlane[2], cw, cellX, cellY, &out->hith);
    counters->globalHistogram = out->hith.global;
  }
  // The luma sharpening, on the picture's Y from a copy of it.
  if (s.ysh.active && cw >= 1 && ch >= 1) {
    ScratchPlane copyStore;
    float* copy = copyStore.Get(size_t(cw) * ch);
    std::copy(out->y.begin(), out->y.begin() + size_t(cw) * ch, copy);
    ParallelRows(ch, [&](uint32_t c0, uint32_t c1, unsigned) {
      uint32_t const pw = cw + 4;
      std::vector<float> store(5 * size_t(pw) + size_t(cw));
      float* blur = store.data() + 5 * size_t(pw);
      for (uint32_t cy = c0; cy < c1; ++cy) {
        float* rows[5];
        WindowRows(copy, cw, ch, cy, store.data(), rows);
        std::fill(blur, blur + cw, 0.0f);
        for (int j = 0; j < 25; ++j)
          if (s.ysh.tap[j] != 0) WeightedTapRow(rows[j / 5] + j % 5, s.ysh.tap[j], cw, blur);
        SharpenRow(rows[2] + 2, blur, s.ysh.curve, s.ysh.slope, cw, out->y.data() + size_t(cy) * cw);
      }
    });
  }
  // The stages' counters, as the hardware leaves them after the frame.
  Counts total;
  for (auto const& b : bands) total.Add(b);
  auto latch = [&](uint32_t at, uint32_t v) { counters->latches.emplace_back(at, v & 0x3FFFFF); };
  for (int c = 0; c < 4; ++c) {
    latch(kBlackLevel + 0x64 + 4 * c, total.blackLow[c]);
    latch(kBlackLevel + 0x74 + 4 * c, total.blackHigh[c]);
    latch(kWhiteBalance + 0x64 + 4 * c, total.whiteLow[c]);
    latch(kWhiteBalance + 0x74 + 4 * c, total.whiteHigh[c]);
  }
  for (int c = 0; c < 3; ++c) {
    latch(kColourMatrix + 0x60 + 4 * c, total.matrixLow[c]);
    latch(kColourMatrix + 0x6C + 4 * c, total.matrixHigh[c]);
    latch(kColourSpace + 0x60 + 4 * c, total.cscLow[c]);
    latch(kColourSpace + 0x6C + 4 * c, total.cscHigh[c]);
    for (int u = 0; u < 4; ++u) {
      latch(kNoiseColour[u] + 0x60 + 4 * c, total.noiseLow[u][c]);
      latch(kNoiseColour[u] + 0x6C + 4 * c, total.noiseHigh[u][c]);
    }
    latch(kGoc1 + 0x48 + 4 * c, total.goc1Low[c]);
    latch(kGoc1 + 0x54 + 4 * c, total.goc1High[c]);
    latch(kGoc2 + 0x48 + 4 * c, total.goc2Low[c]);
    latch(kGoc2 + 0x54 + 4 * c, total.goc2High[c]);
  }
  counters->latches.emplace_back(0x24B0, total.hot & 0xFFFFFF);
  counters->latches.emplace_back(0x24B4, total.cold & 0xFFFFFF);
  return true;
}

namespace {
// Scaler 0's band warp: the warp's output, w x h pixels of the frame the
// scaler's crop counts in (the FSCL frame) with w x h its output size
// times its DDA steps, each pixel sampled where its band's mesh sends it;
// then scaled as a frame of its own from its origin. The mesh's points are
// taken to the picture's cells: u pixels of the FSCL frame lie at
// (start + (u + 0.5) x ratio - 1) / 2 cells, linear in the homogeneous point.
// False when the table is not a mesh or the sizes do not fit.
bool WarpedPicture(BankState const& bank, Picture const& p, bool luma, bool chroma, Picture* out,
                   std::vector<uint32_t>* words) {
  uint32_t const* regs = bank.words.data();
  warp::Mesh mesh;
  if (!warp::ParseMesh(bank.warpTable.data(), bank.warpTable.size() / 4, &mesh)) return false;
  ScalerRegs const& k = kScaler[0];
  uint32_t const size = regs[k.output / 4];
  double const dx = (regs[k.stepX / 4] & 0xFFFFFF) / 65536.0, dy = (regs[k.stepY / 4] & 0xFFFFFF) / 65536.0;
  double const w = std::round((size & 0x1FFF) * dx), h = std::round(((size >> 16) & 0x1FFF) * dy);
  if (!(w >= 1 && h >= 1 && w <= 0x1FFF / 2 && h <= 0x1FFF / 2)) return false;
  FsclFrame fscl;
  fscl.Load(regs, p.rawWidth, p.rawHeight);
  double const ox = (fscl.startX + 0.5 * fscl.ratioX - 1) / 2, oy = (fscl.startY + 0.5 * fscl.ratioY - 1) / 2;
  for (warp::Mesh::Point& q : mesh.points) {
    q.X = q.X * fscl.ratioX / 2 + q.W * ox;
    q.Y = q.Y * fscl.ratioY / 2 + q.W * oy;
  }
  out->width = uint32_t(w), out->height = uint32_t(h);
  out->rawWidth = 2 * out->width, out->rawHeight = 2 * out->height;
  size_t const n = size_t(out->width) * out->height;
  auto warpOne = [&](std::vector<float> const& in, std::vector<float>* to) {
    to->assign(n, 0.0f);
    return warp::WarpPlaneByMesh(in.data(), p.width, p.height, p.width, to->data(), out->width, out->height,
                                 out->width, mesh);
  };
  if (luma && !warpOne(p.y, &out->y)) return false;
  if (chroma && !(warpOne(p.cb, &out->cb) && warpOne(p.cr, &out->cr))) return false;
  // The scaler's registers for a frame of its own: no FSCL frame, no crop,
  // its source the whole warp output.
  words->assign(bank.words.begin(), bank.words.end());
  (*words)[kFsclControl / 4] |= 1;
  for (uint32_t r : {k.source, k.cropX, k.cropY, k.stepX, k.stepY}) (*words)[r / 4] = 0;
  return true;
}
}  // namespace

bool BackEnd::Write(BankState const& bank, unsigned dma, Picture const& p, uint8_t* out, uint64_t bytes) {
  if (dma >= kDmaCount || p.width == 0 || p.height == 0 || out == nullptr) return false;
  uint32_t const* regs = bank.words.data();
  if ((dma == kLumaDma[0] || dma == kChromaDma[0]) && !bank.warpTable.empty() && BandWarpSelected(regs)) {
    Picture warped;
    BankState view;
    bool const onePlane = DecodeGeometry(regs + kDmaBlocks[dma].offset / 4, kDmaBlocks[dma].type).format <= 17;
    if (WarpedPicture(bank, p, dma == kLumaDma[0] || onePlane, dma == kChromaDma[0] || onePlane, &warped,
                      &view.words))
      return Write(view, dma, warped, out, bytes);
  }
  Geometry g = DecodeGeometry(regs + kDmaBlocks[dma].offset / 4, kDmaBlocks[dma].type);
  if (g.format < 16 || g.format > 21 || g.width == 0 || g.height == 0) return false;
  int output = -1;
  bool chroma = false;
  for (int k = 0; k < 2; ++k) {
    if (dma == kLumaDma[k]) output = k;
    if (dma == kChromaDma[k]) output = k, chroma = true;
  }
  if (dma == kColourChromaDma) chroma = true;
  // The picture's size and the source window it is scaled from, in pixels
  // of the FSCL frame, then in raw pixels.
  FsclFrame fscl;
  fscl.Load(regs, p.rawWidth, p.rawHeight);
  uint32_t ow = g.width, oh = g.height;
  double sx = 0, sy = 0, stepX = double(fscl.width) / ow, stepY = double(fscl.height) / oh;
  if (output >= 0) {
    ScalerRegs const& k = kScaler[output];
    uint32_t size = regs[k.output / 4];
    if (!(regs[k.control / 4] & 1) && (size & 0x1FFF1FFF) != 0) {
      ow = std::min(g.width, size & 0x1FFF);
      oh = std::min(g.height, (size >> 16) & 0x1FFF);
      if (ow == 0 || oh == 0) return false;
      uint32_t src = regs[k.source / 4];
      uint32_t srcW = src & 0x1FFF ? src & 0x1FFF : fscl.width,
               srcH = (src >> 16) & 0x1FFF ? (src >> 16) & 0x1FFF : fscl.height;
      sx = double((regs[k.cropX / 4] >> 16) & 0x3FFF);
      sy = double((regs[k.cropY / 4] >> 16) & 0x3FFF);
      uint32_t dx = regs[k.stepX / 4] & 0xFFFFFF, dy = regs[k.stepY / 4] & 0xFFFFFF;
      stepX = dx != 0 ? dx / 65536.0 : double(srcW) / (size & 0x1FFF);
      stepY = dy != 0 ? dy / 65536.0 : double(srcH) / ((size >> 16) & 0x1FFF);
    }
  }
  sx = fscl.startX + sx * fscl.ratioX;
  sy = fscl.startY + sy * fscl.ratioY;
  stepX *= fscl.ratioX;
  stepY *= fscl.ratioY;
  bool wide = g.format & 1, onePlane = g.format <= 17, halfRows = g.format >= 20;
  uint32_t bps = wide ? 2 : 1, pairs = (ow + 1) / 2;
  uint32_t rows = chroma && halfRows ? (oh + 1) / 2 : oh;
  uint64_t rowBytes = onePlane ? uint64_t(pairs) * 4 * bps : chroma ? uint64_t(pairs) * 2 * bps : uint64_t(ow) * bps;
  if (g.stride < rowBytes || uint64_t(g.stride) * rows > bytes) return false;
  // Source window in cells.
  // An enabled scaler filters with its coefficient tables (taps a cell
  // apart); without them, or without a scaler, each output averages what it covers.
  bool scaling = false;
  unsigned verticalTaps = 9;
  float coefficients[4][72];
  bool haveCoefficients[4] = {};
  if (output >= 0) {
    ScalerRegs const& k = kScaler[output];
    scaling = !(regs[k.control / 4] & 1) && (regs[k.output / 4] & 0x1FFF1FFF) != 0;
    verticalTaps = ((regs[k.control / 4] >> 5) & 7) + 1;
    for (int t = 0; t < 4; ++t) haveCoefficients[t] = scaling && LoadCoefficients(regs, k.coefficients[t], coefficients[t]);
  }
  // table: 0 luma horizontal, 1 luma vertical, 2 chroma horizontal, 3 chroma vertical
  auto taps = [&](double start, double step, uint32_t n, uint32_t outputs, uint32_t size, int table) {
    double cellStep = step / 2 * n / outputs;
    if (haveCoefficients[table])
      return PolyphaseTaps(start / 2, cellStep, outputs, size, coefficients[table], (table & 1) ? verticalTaps : 9);
    auto t = std::make_shared<Taps>();
    t->Build(start / 2, cellStep, outputs, size);
    return std::shared_ptr<Taps const>(std::move(t));
  };
  if (!chroma) {
    std::shared_ptr<Taps const> tx = taps(sx, stepX, ow, ow, p.width, 0), ty = taps(sy, stepY, oh, oh, p.height, 1);
    float const* in[1] = {p.y.data()};
    Resample(in, 1, p.width, *tx, *ty, ow, oh, [&](uint32_t j, uint32_t m, float const* const* bands) {
      for (uint32_t l = 0; l < m; ++l) {
        float const* v = bands[0] + size_t(l) * ow;
        uint8_t* row = out + size_t(j + l) * g.stride;
        if (!onePlane && !wide) {
          uint32_t done = 0;
#if HAVE_GATHER_LOOPS
          if (HasAvx2() && BackEnd::GatherLoops()) done = StoreRow8Avx2(v, row, ow);
#endif
          StoreRow8(v + done, row + done, ow - done);
          continue;
        }
        for (uint32_t x = 0; x < ow; ++x) StoreSample(onePlane ? row + (2 * x) * bps : row + x * bps, v[x], wide);
      }
    });
  }
  if (chroma || onePlane) {
    std::shared_ptr<Taps const> tx = taps(sx, stepX, ow, pairs, p.width, 2), ty = taps(sy, stepY, oh, rows, p.height, 3);
    float const* in[2] = {p.cb.data(), p.cr.data()};
    Resample(in, 2, p.width, *tx, *ty, pairs, rows, [&](uint32_t j, uint32_t m, float const* const* bands) {
      for (uint32_t l = 0; l < m; ++l) {
        float const *cb = bands[0] + size_t(l) * pairs, *cr = bands[1] + size_t(l) * pairs;
        uint8_t* row = out + size_t(j + l) * g.stride;
        uint32_t i = 0;
#if HAVE_GATHER_LOOPS
        if (!onePlane && !wide && HasAvx2() && BackEnd::GatherLoops()) i = StorePairs8Avx2(cb, cr, row, pairs);
#endif
        for (; i < pairs; ++i) {
          uint8_t* at = onePlane ? row + (4 * i + 1) * bps : row + 2 * i * bps;
          StoreSample(at, cb[i], wide);
          StoreSample(at + (onePlane ? 2 : 1) * bps, cr[i], wide);
        }
      }
    });
  }
  return true;
}

bool BackEnd::WriteLuma(BankState const& bank, Picture const& p, uint32_t ow, uint32_t oh, uint8_t* out,
                        uint32_t stride) {
  if (p.width == 0 || p.height == 0 || ow == 0 || oh == 0 || out == nullptr || stride < ow) return false;
  FsclFrame fscl;
  fscl.Load(bank.words.data(), p.rawWidth, p.rawHeight);
  // In cells (two raw pixels) of the picture, each output averaging what it covers.
  Taps tx, ty;
  tx.Build(fscl.startX / 2, double(fscl.width) / ow * fscl.ratioX / 2, ow, p.width);
  ty.Build(fscl.startY / 2, double(fscl.height) / oh * fscl.ratioY / 2, oh, p.height);
  float const* in[1] = {p.y.data()};
  Resample(in, 1, p.width, tx, ty, ow, oh, [&](uint32_t j, uint32_t m, float const* const* bands) {
    for (uint32_t l = 0; l < m; ++l) StoreRow8(bands[0] + size_t(l) * ow, out + size_t(j + l) * stride, ow);
  });
  return true;
}

}  // namespace isp

#include "isp_fe_stats_compute.h"

#include "background.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "isp_back_end.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define HAVE_STATS_AVX2 1
#endif

namespace isp {

namespace festats {

namespace {

#if HAVE_STATS_AVX2
// Row loops written for AVX2 by hand, each lane the same integer operations
// (or ones proven to give the same integers) as the plain loop after it,
// picked when the processor has AVX2.
bool HasAvx2() {
  static bool const yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// A cell row's eight cells from cx on: their four samples as 32-bit lanes,
// channel c's in ch[c] (as CellRow: place c ^ first of the cell).
struct Cells8 {
  __m256i ch[4];
};
__attribute__((target("avx2"))) inline Cells8 LoadCells8(uint16_t const* top, uint16_t const* bottom, unsigned first,
                                                          size_t cx) {
  // Channel 0 lies on the bottom row for first-pixel types 2 and 3, in the
  // high half of each 32-bit pair for types 1 and 3; the halves are taken
  // by shifts of counts fixed by the type (no lane picked by index, so the
  // loops that call this keep the lanes in registers).
  uint16_t const* const r0 = (first & 2) ? bottom : top;
  uint16_t const* const r1 = (first & 2) ? top : bottom;
  __m128i const own = _mm_cvtsi32_si128((first & 1) ? 0 : 16), other = _mm_cvtsi32_si128((first & 1) ? 16 : 0);
  __m256i const a = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(r0 + 2 * size_t(cx)));
  __m256i const b = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(r1 + 2 * size_t(cx)));
  Cells8 c;
  c.ch[0] = _mm256_srli_epi32(_mm256_sll_epi32(a, own), 16);
  c.ch[1] = _mm256_srli_epi32(_mm256_sll_epi32(a, other), 16);
  c.ch[2] = _mm256_srli_epi32(_mm256_sll_epi32(b, own), 16);
  c.ch[3] = _mm256_srli_epi32(_mm256_sll_epi32(b, other), 16);
  return c;
}

// The statistics image's row: p = min(in, top), v = lut[off of its column's
// parity + p] (lut: the four channels' levels one after the other, a spare
// entry at the end for the 32-bit gather). Returns the columns done.
__attribute__((target("avx2"))) uint32_t ImageRowAvx2(uint16_t const* in, uint32_t w, uint16_t top,
                                                       uint16_t const* lut, uint32_t off0, uint32_t off1, uint16_t* p,
                                                       uint16_t* v) {
  __m256i const t = _mm256_set1_epi16(int16_t(top));
  __m256i const offs = _mm256_setr_epi32(int(off0), int(off1), int(off0), int(off1), int(off0), int(off1), int(off0),
                                         int(off1));
  __m256i const lo = _mm256_set1_epi32(0xFFFF);
  int const* base = reinterpret_cast<int const*>(lut);
  size_t x = 0;
  for (; x + 16 <= w; x += 16) {
    __m256i const s = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(in + x)), t);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x), s);
    __m256i const i0 = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(s)), offs);
    __m256i const i1 = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(s, 1)), offs);
    __m256i const g0 = _mm256_and_si256(_mm256_i32gather_epi32(base, i0, 2), lo);
    __m256i const g1 = _mm256_and_si256(_mm256_i32gather_epi32(base, i1, 2), lo);
    __m256i const packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(g0, g1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x), packed);
  }
  return uint32_t(x);
}

// The AF path's levels of a row of levels p: lut[channel x levels +
// min(p, most)] (lut as Stats::afLut: the channels' levels one after the
// other, a spare entry at the end for the 32-bit gather).
struct AfLevels {
  uint16_t const* lut;
  uint32_t levels;
  uint16_t most;
};

// The AF levels in lanes, set once a row (the loop's stores could alias
// AfLevels' own words).
struct AfLanes {
  int const* base;
  __m256i most, off1, off2, off3;
};
__attribute__((target("avx2"))) inline AfLanes LanesOf(AfLevels const& af) {
  int const l = int(af.levels);
  return {reinterpret_cast<int const*>(af.lut), _mm256_set1_epi32(af.most), _mm256_set1_epi32(l),
          _mm256_set1_epi32(2 * l), _mm256_set1_epi32(3 * l)};
}
// One channel's samples through its levels from `off` on, gathered.
__attribute__((target("avx2"))) inline __m256i AfLevel8(AfLanes const& k, __m256i p, __m256i off) {
  __m256i const at = _mm256_add_epi32(_mm256_min_epi32(p, k.most), off);
  return _mm256_and_si256(_mm256_i32gather_epi32(k.base, at, 2), _mm256_set1_epi32(0xFFFF));
}
// Eight cells' samples as LoadCells8, through the AF levels.
__attribute__((target("avx2"))) inline Cells8 AfCells8(AfLanes const& k, uint16_t const* top, uint16_t const* bottom,
                                                        unsigned first, size_t cx) {
  Cells8 c = LoadCells8(top, bottom, first, cx);
  c.ch[0] = AfLevel8(k, c.ch[0], _mm256_setzero_si256());
  c.ch[1] = AfLevel8(k, c.ch[1], k.off1);
  c.ch[2] = AfLevel8(k, c.ch[2], k.off2);
  c.ch[3] = AfLevel8(k, c.ch[3], k.off3);
  return c;
}

// Bayer-Y of cells [cx, ...) of a cell row: (cr R + cg G + cb B) >> 14
// clamped to 16 bits, G the mean of the greens. In doubles: every product
// and sum is an integer below 2^53, so exact, and the floor of the sum times
// 2^-14 is the arithmetic shift. With kAf the rows are levels, each sample
// taken through the AF levels `af` first. Returns the cells done.
template <bool kAf>
__attribute__((target("avx2"))) uint32_t BayerYRowAvx2Of(uint16_t const* top, uint16_t const* bottom, unsigned first,
                                                          uint32_t n, int32_t cr, int32_t cg, int32_t cb,
                                                          AfLevels const& af, uint16_t* o) {
  AfLanes const lanes = kAf ? LanesOf(af) : AfLanes{};
  __m256d const kr = _mm256_set1_pd(cr), kg = _mm256_set1_pd(cg), kb = _mm256_set1_pd(cb);
  __m256d const scale = _mm256_set1_pd(1.0 / 16384.0), zero = _mm256_setzero_pd(), most = _mm256_set1_pd(65535.0);
  size_t cx = 0;
  if (std::abs(cr) + std::abs(cg) + std::abs(cb) <= 32767) {
    // The weights' magnitudes sum below 2^15: every sum fits a 32-bit lane
    // and the shift is the arithmetic one.
    __m256i const ir = _mm256_set1_epi32(cr), ig = _mm256_set1_epi32(cg), ib = _mm256_set1_epi32(cb);
    for (; cx + 8 <= n; cx += 8) {
      Cells8 const c = kAf ? AfCells8(lanes, top, bottom, first, cx) : LoadCells8(top, bottom, first, cx);
      __m256i const g = _mm256_srli_epi32(_mm256_add_epi32(c.ch[1], c.ch[2]), 1);
      __m256i const sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ir, c.ch[0]), _mm256_mullo_epi32(ig, g)),
                                           _mm256_mullo_epi32(ib, c.ch[3]));
      __m256i const y = _mm256_packus_epi32(_mm256_srai_epi32(sum, 14), _mm256_setzero_si256());  // clamped to 16 bits
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + cx),
                       _mm256_castsi256_si128(_mm256_permute4x64_epi64(y, 0x08)));
    }
    return uint32_t(cx);
  }
  for (; cx + 8 <= n; cx += 8) {
    Cells8 const c = kAf ? AfCells8(lanes, top, bottom, first, cx) : LoadCells8(top, bottom, first, cx);
    __m256i const g = _mm256_srli_epi32(_mm256_add_epi32(c.ch[1], c.ch[2]), 1);
    __m128i out[2];
    for (int h = 0; h < 2; ++h) {
      __m128i const r4 = h ? _mm256_extracti128_si256(c.ch[0], 1) : _mm256_castsi256_si128(c.ch[0]);
      __m128i const g4 = h ? _mm256_extracti128_si256(g, 1) : _mm256_castsi256_si128(g);
      __m128i const b4 = h ? _mm256_extracti128_si256(c.ch[3], 1) : _mm256_castsi256_si128(c.ch[3]);
      __m256d sum = _mm256_mul_pd(kr, _mm256_cvtepi32_pd(r4));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(kg, _mm256_cvtepi32_pd(g4)));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(kb, _mm256_cvtepi32_pd(b4)));
      __m256d y = _mm256_floor_pd(_mm256_mul_pd(sum, scale));
      y = _mm256_min_pd(_mm256_max_pd(y, zero), most);
      out[h] = _mm256_cvttpd_epi32(y);
    }
    __m128i const y16 = _mm_packus_epi32(out[0], out[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + cx), y16);
  }
  return uint32_t(cx);
}

// The colour histogram's bins of cells [cx0, cx1) of a cell row: the cells
// whose luma reaches `floor` and whose sum S = R + G + B is not 0 count in
// bin (64 B / S) x 64 + 64 R / S, each index at most 63. The quotients in
// single precision: 64 R and S are integers below 2^24 and 64 R / S at
// most 64, so the correctly rounded quotient never reaches the next integer
// and its truncation is the integer quotient. Returns the cell it stopped at.
__attribute__((target("avx2"))) uint32_t ColorRowAvx2(uint16_t const* top, uint16_t const* bottom,
                                                       uint16_t const* luma, unsigned first, uint32_t cx0,
                                                       uint32_t cx1, uint32_t floor, uint32_t* bins) {
  __m256i const fl = _mm256_set1_epi32(int(floor) - 1), one = _mm256_set1_epi32(1), most = _mm256_set1_epi32(63);
  __m256 const k64 = _mm256_set1_ps(64.0f);
  size_t cx = cx0;
  alignas(32) int32_t idx[8];
  for (; cx + 8 <= cx1; cx += 8) {
    Cells8 const c = LoadCells8(top, bottom, first, cx);
    __m256i const l = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(luma + cx)));
    __m256i const g = _mm256_srli_epi32(_mm256_add_epi32(c.ch[1], c.ch[2]), 1);
    __m256i const sum = _mm256_add_epi32(_mm256_add_epi32(c.ch[0], g), c.ch[3]);
    __m256i const ok = _mm256_andnot_si256(_mm256_cmpeq_epi32(sum, _mm256_setzero_si256()), _mm256_cmpgt_epi32(l, fl));
    unsigned mask = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(ok)));
    if (mask == 0) continue;
    __m256 const s = _mm256_cvtepi32_ps(_mm256_max_epi32(sum, one));
    __m256i const u = _mm256_min_epi32(
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(c.ch[0]), k64), s)), most);
    __m256i const v = _mm256_min_epi32(
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(c.ch[3]), k64), s)), most);
    _mm256_store_si256(reinterpret_cast<__m256i*>(idx), _mm256_add_epi32(_mm256_slli_epi32(v, 6), u));
    if (mask == 0xFF) {  // the common case: every cell counts
      bins[idx[0]]++, bins[idx[1]]++, bins[idx[2]]++, bins[idx[3]]++;
      bins[idx[4]]++, bins[idx[5]]++, bins[idx[6]]++, bins[idx[7]]++;
      continue;
    }
    for (; mask != 0; mask &= mask - 1) bins[idx[__builtin_ctz(mask)]]++;
  }
  return uint32_t(cx);
}

// A tile's sums over cells [cx0, cx1) of a cell row: R, G (the mean of the
// greens), B and the luma (77 R + 150 G + 29 B) >> 8, in 32-bit lanes added
// at the end (integer sums that fit 32 bits: the same in any order).
// Returns the cell it stopped at.
__attribute__((target("avx2"))) uint32_t TileRowAvx2(uint16_t const* top, uint16_t const* bottom, unsigned first,
                                                      uint32_t cx0, uint32_t cx1, uint32_t sums[4]) {
  __m256i sr = _mm256_setzero_si256(), sg = sr, sb = sr, sy = sr;
  __m256i const k77 = _mm256_set1_epi32(77), k150 = _mm256_set1_epi32(150), k29 = _mm256_set1_epi32(29);
  size_t cx = cx0;
  for (; cx + 8 <= cx1; cx += 8) {
    Cells8 const c = LoadCells8(top, bottom, first, cx);
    __m256i const g = _mm256_srli_epi32(_mm256_add_epi32(c.ch[1], c.ch[2]), 1);
    __m256i const y = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c.ch[0], k77), _mm256_mullo_epi32(g, k150)),
                         _mm256_mullo_epi32(c.ch[3], k29)),
        8);
    sr = _mm256_add_epi32(sr, c.ch[0]), sg = _mm256_add_epi32(sg, g), sb = _mm256_add_epi32(sb, c.ch[3]);
    sy = _mm256_add_epi32(sy, y);
  }
  __m256i const all[4] = {sr, sg, sb, sy};
  for (unsigned k = 0; k < 4; ++k) {
    alignas(32) uint32_t l[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(l), all[k]);
    uint32_t t = 0;
    for (uint32_t i = 0; i < 8; ++i) t += l[i];
    sums[k] = t;
  }
  return uint32_t(cx);
}
#endif

int16_t S16(uint32_t v) { return int16_t(uint16_t(v)); }

void Put64(FEStatsResult* out, uint32_t lowOff, uint32_t highOff, uint64_t v) {
  out->words.push_back({lowOff, uint32_t(v)});
  out->words.push_back({highOff, uint32_t(v >> 32)});
}

uint32_t Sat32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

// The first x of parity `parity` at or after x0.
uint32_t FirstOf(uint32_t x0, unsigned parity) { return x0 + ((x0 ^ parity) & 1); }

// A cell row's four channels: pointers to its R, Gr, Gb and B samples, the
// cell cx's at [2 cx].
struct CellRow {
  uint16_t const* ch[4];
  CellRow(Image const& s, unsigned first, uint32_t cy) {
    for (unsigned c = 0; c < 4; ++c) {
      unsigned at = c ^ (first & 3);
      ch[c] = s.Row(2 * cy + (at >> 1)) + (at & 1);
    }
  }
};

Rect Clipped(Rect q, uint32_t w, uint32_t h) {
  q.x1 = std::min(q.x1, w);
  q.y1 = std::min(q.y1, h);
  if (q.x0 > q.x1) q.x0 = q.x1;
  if (q.y0 > q.y1) q.y0 = q.y1;
  return q;
}

// A window's region: the start and end words `s` and `e` (x in bits 12:0,
// y in bits 28:16), each coordinate divided by `unit`, clipped to w x h.
Rect WindowAt(uint32_t s, uint32_t e, uint32_t w, uint32_t h, uint32_t unit = 1) {
  return Clipped({(s & 0x1FFF) / unit, ((s >> 16) & 0x1FFF) / unit, (e & 0x1FFF) / unit, ((e >> 16) & 0x1FFF) / unit},
                 w, h);
}

}  // namespace

Rect RegionAt(uint32_t const* r, uint32_t off, uint32_t w, uint32_t h) {
  return WindowAt(r[off / 4], r[off / 4 + 1], w, h);
}

Stats::Stats(uint32_t const* regs, unsigned bitDepth, FEStatsTables const* t)
    : r(regs), shift(16 - bitDepth), top(uint16_t((1u << bitDepth) - 1)), first(regs[0x004 / 4] & 3), tables(t) {}

namespace {

int32_t Sext17(uint32_t v) { return int32_t(v << 15) >> 15; }

// A gain-offset-clip stage at `off` of the block (the words of the
// black-level stage): word 0 bit 0 bypass; per channel c the 4.12 gain
// (word 5 + c, 0x1000 = 1), the 17-bit two's-complement offsets (words 9 +
// c and 13 + c, 16-bit units), the low clip (word 17 + c, signed) and the
// high clip (word 21 + c). A channel whose gain is 0 (never programmed) or a
// bypassed stage passes its samples.
struct Goc {
  bool on[4] = {};
  int64_t gain[4] = {}, a[4] = {}, b[4] = {}, lo[4] = {}, hi[4] = {};
  Goc(uint32_t const* r, uint32_t off) {
    uint32_t const* g = r + off / 4;
    for (unsigned c = 0; c < 4; ++c) {
      gain[c] = g[5 + c] & 0xFFFF, a[c] = Sext17(g[9 + c]), b[c] = Sext17(g[13 + c]);
      lo[c] = Sext17(g[17 + c]), hi[c] = g[21 + c] & 0xFFFF;
      on[c] = !(g[0] & 1) && gain[c] != 0;
    }
  }
  // ((v + a) x gain >> 12) + b, clipped to [low, high] when the high clip is
  // set, then to 16 bits.
  int64_t operator()(unsigned c, int64_t v) const {
    if (!on[c]) return v;
    v = (((v + a[c]) * gain[c]) >> 12) + b[c];
    if (hi[c] != 0) v = std::min<int64_t>(std::max<int64_t>(v, lo[c]), hi[c]);
    return std::min<int64_t>(std::max<int64_t>(v, 0), 65535);
  }
};

// A 257-node curve over 16-bit samples (node i at input 256 i), linear
// between nodes, limited to 16 bits.
uint16_t Curve(uint32_t const* t, uint32_t v) {
  uint32_t const i = std::min<uint32_t>(v >> 8, 255), f = v - (i << 8);
  int64_t const lo = std::min<uint32_t>(t[i], 65535), hi = std::min<uint32_t>(t[i + 1], 65535);
  return uint16_t(std::clamp<int64_t>(lo + (((hi - lo) * int64_t(f)) >> 8), 0, 65535));
}

// Whether a table of n entries from t has any non-zero entry.
bool Programmed(uint32_t const* t, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (t[i] != 0) return true;
  return false;
}

}  // namespace

// The input stages, each a function of the sample and its channel, so all
// of them together a table by level (nothing per pixel):
// - linearisation (0x030 bit 0 bypass; the default table bypasses it): the
//   channel's curve of the linearisation table (component c + 1: R, Gr,
//   Gb, B); a curve never programmed (all 0) passes;
// - the black-level stage ("BLC", 0x258);
// - the statistics gain stage ("IBLC", 0x410) for every statistic but the
//   AF windows, which take the AF gain stage ("AFIBLC", 0x2E0) instead.
void InputStages(Stats& st) {
  Goc const blc(st.r, 0x258), iblc(st.r, 0x410), afiblc(st.r, 0x2E0);
  uint32_t const* slin[4] = {};
  if (!(st.R(0x030) & 1) && st.tables != nullptr && st.tables->slin.size() >= 4 * 257)
    for (unsigned c = 0; c < 4; ++c)
      if (Programmed(&st.tables->slin[257 * c], 257)) slin[c] = &st.tables->slin[257 * c];
  st.afSeparate = false;
  for (unsigned c = 0; c < 4; ++c) {
    st.level[c].resize(size_t(st.top) + 1);
    st.afLevel[c].resize(size_t(st.top) + 1);
    for (uint32_t p = 0; p <= st.top; ++p) {
      uint32_t v = p << st.shift;
      if (slin[c] != nullptr) v = Curve(slin[c], v);
      int64_t const b = blc(c, v);
      st.level[c][p] = uint16_t(iblc(c, b));
      st.afLevel[c][p] = uint16_t(afiblc(c, b));
    }
    st.afSeparate = st.afSeparate || st.afLevel[c] != st.level[c];
  }
  size_t const levels = st.Levels();
  st.lut.assign(4 * levels + 1, 0);
  for (unsigned c = 0; c < 4; ++c) std::copy(st.level[c].begin(), st.level[c].end(), st.lut.begin() + c * levels);
  st.afLut.clear();
  if (st.afSeparate) {
    st.afLut.assign(4 * levels + 1, 0);
    for (unsigned c = 0; c < 4; ++c)
      std::copy(st.afLevel[c].begin(), st.afLevel[c].end(), st.afLut.begin() + c * levels);
  }
}

// The frame (cut to the size at 0x000) or, decimated, the region at 0x184
// (origin) of the output size at 0x188, each output sample the rounded mean
// of the input samples of its Bayer phase that it covers (2 per decimated
// axis).
namespace {

// The statistics image's rows made from the frame: sized and set up once,
// then any rows in any order (each row a function of the frame's rows alone).
class ImageRows {
 public:
  ImageRows(Stats& st, RawFrame const& f) : st_(st), f_(f) {
    Image& s = st.s;
    fw_ = std::min<uint32_t>(st.R(0x000) & 0x1FFF, f.width);
    fh_ = std::min<uint32_t>((st.R(0x000) >> 16) & 0x1FFF, f.height);
    uint32_t const dec = st.R(0x180);
    bool const dh = (dec & 2) != 0, dv = (dec & 4) != 0;
    keepClip_ = (dec & 16) != 0;
    decimated_ = dh || dv;
    if (decimated_) {
      uint32_t const ox = st.R(0x184) & 0xFFF, oy = (st.R(0x184) >> 16) & 0xFFF;
      s.w = st.R(0x188) & 0x1FFF;
      s.h = (st.R(0x188) >> 16) & 0x1FFF;
      fx_ = dh ? 2 : 1, fy_ = dv ? 2 : 1;
      // Each output column's and row's input columns and rows (kNone past the frame).
      cols_.resize(size_t(s.w) * fx_);
      rows_.resize(size_t(s.h) * fy_);
      for (uint32_t x = 0; x < s.w; ++x)
        for (uint32_t i = 0; i < fx_; ++i) {
          uint32_t ix = ox + ((x >> 1) * fx_ + i) * 2 + (x & 1);
          cols_[size_t(x) * fx_ + i] = ix < fw_ ? ix : kNone;
        }
      for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t j = 0; j < fy_; ++j) {
          uint32_t iy = oy + ((y >> 1) * fy_ + j) * 2 + (y & 1);
          rows_[size_t(y) * fy_ + j] = iy < fh_ ? iy : kNone;
        }
    } else {
      s.w = fw_;
      s.h = fh_;
    }
    s.v.Make(size_t(s.w) * s.h);
    s.p.Make(size_t(s.w) * s.h);
  }

  void Rows(uint32_t y0, uint32_t y1) const {
    if (decimated_)
      Decimated(y0, y1);
    else
      Plain(y0, y1);
  }

 private:
  static constexpr uint32_t kNone = ~0u;
  uint16_t const* InRow(uint32_t y) const {
    return reinterpret_cast<uint16_t const*>(reinterpret_cast<uint8_t const*>(f_.pixels) + size_t(y) * f_.stride);
  }

  void Decimated(uint32_t y0, uint32_t y1) const {
    Image& s = st_.s;
    uint16_t const top = st_.top;
    for (uint32_t y = y0; y < y1; ++y) {
      uint16_t const* in[2] = {nullptr, nullptr};
      for (uint32_t j = 0; j < fy_; ++j)
        if (rows_[size_t(y) * fy_ + j] != kNone) in[j] = InRow(rows_[size_t(y) * fy_ + j]);
      for (uint32_t x = 0; x < s.w; ++x) {
        uint32_t sum = 0, n = 0;
        bool clipped = false;
        for (uint32_t j = 0; j < fy_; ++j) {
          if (in[j] == nullptr) continue;
          for (uint32_t i = 0; i < fx_; ++i) {
            uint32_t ix = cols_[size_t(x) * fx_ + i];
            if (ix == kNone) continue;
            uint16_t p = std::min(in[j][ix], top);
            sum += p;
            ++n;
            clipped = clipped || p == top;
          }
        }
        // No sample (past the frame): level 0, not clipped.
        uint16_t m = n ? uint16_t((sum + n / 2) / n) : 0;
        if (keepClip_ && clipped) m = top;
        s.p[size_t(y) * s.w + x] = m;
        s.v[size_t(y) * s.w + x] = st_.level[ChannelOf(st_.first, x, y)][m];
      }
    }
  }

  void Plain(uint32_t y0, uint32_t y1) const {
    Image& s = st_.s;
    uint16_t const top = st_.top;
    for (uint32_t y = y0; y < y1; ++y) {
      uint16_t const* in = InRow(y);
      uint16_t* v = &s.v[size_t(y) * s.w];
      uint16_t* p = &s.p[size_t(y) * s.w];
      unsigned const c0 = ChannelOf(st_.first, 0, y), c1 = ChannelOf(st_.first, 1, y);
      uint16_t const *l0 = st_.level[c0].data(), *l1 = st_.level[c1].data();
      uint32_t x = 0;
#if HAVE_STATS_AVX2
      if (HasAvx2()) x = ImageRowAvx2(in, s.w, top, st_.lut.data(), c0 * st_.Levels(), c1 * st_.Levels(), p, v);
#endif
      for (; x + 1 < s.w; x += 2) {
        uint16_t const a = std::min(in[x], top), b = std::min(in[x + 1], top);
        p[x] = a, p[x + 1] = b;
        v[x] = l0[a], v[x + 1] = l1[b];
      }
      if (x < s.w) p[x] = std::min(in[x], top), v[x] = l0[p[x]];
    }
  }

  Stats& st_;
  RawFrame const f_;
  uint32_t fw_ = 0, fh_ = 0, fx_ = 1, fy_ = 1;
  bool keepClip_ = false, decimated_ = false;
  std::vector<uint32_t> cols_, rows_;
};

}  // namespace

void MakeImage(Stats& st, RawFrame const& f) {
  ImageRows const rows(st, f);
  BackEnd::Split(st.s.h, [&](uint32_t y0, uint32_t y1, unsigned) { rows.Rows(y0, y1); });
}

// The lens-shading stage (registers at 0x368, its read DMA at 0x3E8), after
// the black level and before the second black level, on the statistics
// image: each sample's black-levelled value times the gain of its colour
// plane, bilinear between the grid's nodes, in the back end's convention
// (a cell counts pixels of a colour plane, two of the image's to one; the
// grid position of x is (offset / 2^16 + x x interval / 2^32) / 2; for each
// grid row a row of (R, Gr) and, a stride later, a row of (Gb, B) u16
// gains, 8192 = 1). Bypassed, without a grid, or with a grid the DMA could
// not read, the stage passes the samples.
bool ShadingOn(Stats const& st) {
  uint32_t address;
  uint64_t bytes;
  return !(st.R(0x368) & 1) && st.tables != nullptr && FEStatsBlocks::ShadingGrid(st.r, &address, &bytes) &&
         st.tables->shading.size() == bytes;
}

namespace {

// The lens-shading stage's rows (see Shading): set up once, then any rows
// in any order (each sample a function of its own value and place).
class ShadingRows {
 public:
  explicit ShadingRows(Stats& st) : st_(st), blc_(st.r, 0x258), iblc_(st.r, 0x410) {
    on_ = ShadingOn(st) && st.s.w != 0 && st.s.h != 0;
    if (!on_) return;
    uint32_t const* w = st.r + 0x368 / 4;
    uint32_t const* d = st.r + 0x3E8 / 4;
    columns_ = d[7] & 0x3FFF, rows_ = ((d[7] >> 16) & 0x3FFF) / 2, stride_ = d[5] & 0xFFC0;
    table_ = st.tables->shading.data();
    first_ = w[5] & 3;
    x0_ = w[3] & 0x1FFF, y0_ = (w[3] >> 16) & 0x1FFF, x1_ = w[4] & 0x1FFF, y1_ = (w[4] >> 16) & 0x1FFF;
    whole_ = x1_ == 0 && y1_ == 0;
    double const ix = double(w[6]) / 8589934592.0, ox = double(w[9] & 0x1FFFFFFF) / 131072.0;
    iy_ = double(w[7]) / 8589934592.0, oy_ = double(w[10] & 0x1FFFFFFF) / 131072.0;
    if (!(st.R(0x030) & 1) && st.tables->slin.size() >= 4 * 257)
      for (unsigned c = 0; c < 4; ++c)
        if (Programmed(&st.tables->slin[257 * c], 257)) slin_[c] = &st.tables->slin[257 * c];
    gx_.resize(st.s.w);
    fx_.resize(st.s.w);
    for (uint32_t x = 0; x < st.s.w; ++x) Node(ox + x * ix, columns_, &gx_[x], &fx_[x]);
  }
  bool On() const { return on_; }

  void Rows(uint32_t ya, uint32_t yb) const {
    Image& s = st_.s;
    for (uint32_t y = ya; y < yb; ++y) {
      if (!whole_ && (y < y0_ || y >= y1_)) continue;
      uint32_t gy;
      double fy;
      Node(oy_ + y * iy_, rows_, &gy, &fy);
      for (uint32_t x = 0; x < s.w; ++x) {
        if (!whole_ && (x < x0_ || x >= x1_)) continue;
        size_t const k = size_t(y) * s.w + x;
        unsigned const c = ChannelOf(st_.first, x, y);
        uint32_t v = uint32_t(s.p[k]) << st_.shift;
        if (slin_[c] != nullptr) v = Curve(slin_[c], v);
        double const shaded = double(blc_(c, v)) * Gain(ChannelOf(first_, x, y), gx_[x], fx_[x], gy, fy);
        uint16_t const out = uint16_t(iblc_(c, int64_t(std::min(shaded + 0.5, 65535.0))));
        s.v[k] = out;
        // The level the counting statistics take: the first whose value
        // reaches the shaded one (clipped samples stay clipped).
        if (s.p[k] < st_.top) {
          auto const& l = st_.level[c];
          s.p[k] = uint16_t(std::min<size_t>(std::lower_bound(l.begin(), l.end(), out) - l.begin(), st_.top));
        }
      }
    }
  }

 private:
  static void Node(double g, uint32_t n, uint32_t* i, double* f) {
    if (g <= 0 || n == 1) {
      *i = 0, *f = 0;
    } else if (g >= n - 1) {
      *i = n - 2, *f = 1;
    } else {
      *i = uint32_t(g), *f = g - *i;
    }
  }
  double At(unsigned p, uint32_t c, uint32_t r) const {
    uint8_t const* e = table_ + size_t(2 * r + (p >= 2 ? 1 : 0)) * stride_ + 4 * c + 2 * (p & 1);
    return double(e[0] | e[1] << 8);
  }
  double Gain(unsigned p, uint32_t i, double fx, uint32_t j, double fy) const {
    uint32_t const i1 = columns_ > 1 ? i + 1 : i, j1 = rows_ > 1 ? j + 1 : j;
    double const top = At(p, i, j) + (At(p, i1, j) - At(p, i, j)) * fx;
    double const bottom = At(p, i, j1) + (At(p, i1, j1) - At(p, i, j1)) * fx;
    return (top + (bottom - top) * fy) / 8192.0;
  }

  Stats& st_;
  Goc const blc_, iblc_;
  bool on_ = false, whole_ = true;
  uint32_t columns_ = 0, rows_ = 0, stride_ = 0, x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  unsigned first_ = 0;
  uint8_t const* table_ = nullptr;
  double iy_ = 0, oy_ = 0;
  uint32_t const* slin_[4] = {};
  std::vector<uint32_t> gx_;
  std::vector<double> fx_;
};

}  // namespace

void Shading(Stats& st) {
  ShadingRows const rows(st);
  if (!rows.On()) return;
  BackEnd::Split(st.s.h, [&](uint32_t y0, uint32_t y1, unsigned) { rows.Rows(y0, y1); });
}

namespace {

// Adds the levels of rows [y0, y1) of region q of the statistics image to
// `counts` (channel c's at c x levels).
void CountRows(Stats const& st, Rect q, uint32_t y0, uint32_t y1, uint32_t* counts) {
  Image const& s = st.s;
  size_t const levels = st.Levels();
  for (uint32_t y = y0; y < y1; ++y) {
    // (a pointer walk and bounds in locals: two instructions a sample)
    uint16_t const* p = &s.p[size_t(y) * s.w + q.x0];
    uint16_t const* const end = p + (q.x1 - q.x0);
    uint32_t* const n0 = &counts[ChannelOf(st.first, q.x0, y) * levels];
    uint32_t* const n1 = &counts[ChannelOf(st.first, q.x0 + 1, y) * levels];
    for (; end - p >= 8; p += 8) {
      n0[p[0]]++, n1[p[1]]++, n0[p[2]]++, n1[p[3]]++;
      n0[p[4]]++, n1[p[5]]++, n0[p[6]]++, n1[p[7]]++;
    }
    for (; end - p >= 2; p += 2) n0[p[0]]++, n1[p[1]]++;
    if (p < end) n0[p[0]]++;
  }
}

}  // namespace

Stats::LevelCounts const* Stats::CountsOf(Rect q, bool make) {
  uint32_t const levels = Levels();
  if (uint64_t(q.x1 - q.x0) * (q.y1 - q.y0) < 8ull * levels) return nullptr;
  for (auto const& l : counts_)
    if (l->q.x0 == q.x0 && l->q.y0 == q.y0 && l->q.x1 == q.x1 && l->q.y1 == q.y1) return l.get();
  if (!make) return nullptr;
  auto l = std::make_unique<LevelCounts>();
  l->q = q;
  l->n.assign(4 * size_t(levels), 0);
  if (levels > 4096) {
    CountRows(*this, q, q.y0, q.y1, l->n.data());
  } else {  // each part of the rows counts apart; the counts are summed
    unsigned const n = BackEnd::Parts(q.y1 - q.y0);
    std::vector<std::vector<uint32_t>> parts(n);
    BackEnd::Split(q.y1 - q.y0, n, [&](uint32_t y0, uint32_t y1, unsigned part) {
      parts[part].assign(4 * size_t(levels), 0);
      CountRows(*this, q, q.y0 + y0, q.y0 + y1, parts[part].data());
    });
    for (auto const& n : parts)
      for (size_t i = 0; i < n.size(); ++i) l->n[i] += n[i];
  }
  counts_.push_back(std::move(l));
  return counts_.back().get();
}

namespace {

// Pixel filter i (on with 0x6C8 + 4i bit 1) takes a cell (R, G the mean of
// the greens, B of the statistics image) when its luma (77 R + 150 G + 29 B)
// >> 8 lies in [minimum, maximum] (0x7A8 + 4i bits 15:0, 31:16; a maximum
// of 0: no upper bound) and its colour point (u, v) in the filter's window:
// u in [0x6E8 bits 15:0, bits 31:16], v in [0x708 bits 15:0, bits 31:16]
// (an upper bound of 0: none), and on or above its line e u + f v + g >= 0
// (e, f 17-bit signed at 0x728, 0x748; g signed at 0x768; all 0: no line).
// The point (colour, bits 10:8): 0 (R / G, B / G), otherwise (R / Y, B / Y),
// each in 4.12 (4096 = 1), limited to 16 bits (a zero divisor: 65535).
// Condition bit 0 set: the filter takes the cells inside all of these;
// clear, those outside. Word 0x788 is not used.
class PixelFilters {
 public:
  explicit PixelFilters(Stats const& st) {
    for (unsigned i = 0; i < 8; ++i) {
      uint32_t const ctl = st.R(0x6C8 + 4 * i), luma = st.R(0x7A8 + 4 * i), u = st.R(0x6E8 + 4 * i),
                     v = st.R(0x708 + 4 * i);
      fl_[i] = {luma & 0xFFFF, luma >> 16, u & 0xFFFF, u >> 16, v & 0xFFFF, v >> 16, Sext17(st.R(0x728 + 4 * i)),
                Sext17(st.R(0x748 + 4 * i)), int32_t(st.R(0x768 + 4 * i)), ((ctl >> 8) & 7) != 0, (ctl & 1) == 0};
      // A filter that takes every cell (the whole range inside, no line) is
      // the same as none: no work per cell.
      auto all = [](uint32_t lo, uint32_t hi) { return lo == 0 && (hi == 0 || hi == 0xFFFF); };
      Filter const& k = fl_[i];
      bool const everything = !k.outside && all(k.lo, k.hi) && all(k.u0, k.u1) && all(k.v0, k.v1) && k.e == 0 &&
                              k.f == 0 && k.g == 0;
      if ((ctl & 2) && !everything) on_ |= uint8_t(1u << i);
    }
  }
  // The cells' table sized for the statistics image (its bits still to be
  // worked out by CellRows when any filter is on).
  void Size(Stats const& st, PixelFilterCells* f) const {
    f->on = on_;
    if (on_ == 0) return;
    f->w = st.s.w / 2, f->h = st.s.h / 2;
    f->take.assign(size_t(f->w) * f->h, 0);
  }
  void CellRows(Stats const& st, PixelFilterCells* f, uint32_t cy0, uint32_t cy1) const {
    auto ratio = [](uint64_t a, uint64_t b) {
      return b == 0 ? 65535u : uint32_t(std::min<uint64_t>(a * 4096 / b, 65535));
    };
    for (uint32_t cy = cy0; cy < cy1; ++cy) {
      CellRow const cell(st.s, st.first, cy);
      for (uint32_t cx = 0; cx < f->w; ++cx) {
        uint32_t const red = cell.ch[0][2 * cx], blue = cell.ch[3][2 * cx];
        uint32_t const green = (uint32_t(cell.ch[1][2 * cx]) + cell.ch[2][2 * cx]) / 2;
        uint32_t const luma = (77 * red + 150 * green + 29 * blue) >> 8;
        uint8_t take = 0;
        for (unsigned i = 0; i < 8; ++i) {
          if (!((on_ >> i) & 1)) continue;
          Filter const& k = fl_[i];
          uint32_t const base = k.ratioToLuma ? luma : green, u = ratio(red, base), v = ratio(blue, base);
          bool in = luma >= k.lo && (k.hi == 0 || luma <= k.hi) && u >= k.u0 && (k.u1 == 0 || u <= k.u1) &&
                    v >= k.v0 && (k.v1 == 0 || v <= k.v1);
          if (k.e != 0 || k.f != 0 || k.g != 0) in = in && k.e * u + k.f * v + k.g >= 0;
          if (in != k.outside) take |= uint8_t(1u << i);
        }
        f->take[size_t(cy) * f->w + cx] = take;
      }
    }
  }

 private:
  struct Filter {
    uint32_t lo, hi, u0, u1, v0, v1;
    int64_t e, f, g;
    bool ratioToLuma, outside;
  } fl_[8];
  uint8_t on_ = 0;
};

}  // namespace

PixelFilterCells const& Stats::Filters() {
  if (filters_) return *filters_;
  PixelFilters const k(*this);
  filters_ = std::make_unique<PixelFilterCells>();
  PixelFilterCells* const f = filters_.get();
  k.Size(*this, f);
  if (f->on != 0) BackEnd::Split(f->h, [&](uint32_t y0, uint32_t y1, unsigned) { k.CellRows(*this, f, y0, y1); });
  return *f;
}

// A window's sums over the pixels its channels' pixel filters take
// (code[c] the selection of channel c): row by row, each of the row's two
// channels in a loop of its own, a filtered one reading its cells' bits.
Acc AccumulateFiltered(Stats& st, Rect q, unsigned const code[4]) {
  PixelFilterCells const& f = st.Filters();
  Image const& s = st.s;
  Acc a;
  for (uint32_t y = q.y0; y < q.y1; ++y) {
    uint16_t const* v = s.Row(y);
    uint16_t const* p = &s.p[size_t(y) * s.w];
    uint8_t const* take = y / 2 < f.h ? &f.take[size_t(y / 2) * f.w] : nullptr;
    for (unsigned parity = 0; parity < 2; ++parity) {
      unsigned const c = ChannelOf(st.first, parity, y);
      bool const filtered = f.Active(code[c]);
      if (filtered && take == nullptr) continue;  // a row of no whole cell
      uint32_t const x1 = filtered ? std::min(q.x1, 2 * f.w) : q.x1;
      unsigned const bit = filtered ? code[c] : 0;
      uint64_t s12 = 0, s16 = 0, clipped = 0, n = 0;
      uint32_t mx = a.max[c];
      for (uint32_t x = FirstOf(q.x0, parity); x < x1; x += 2) {
        if (filtered && !((take[x / 2] >> bit) & 1)) continue;
        s12 += v[x] >> 4, s16 += v[x], clipped += p[x] == st.top, ++n;
        mx = std::max<uint32_t>(mx, v[x]);
      }
      a.sum12[c] += s12, a.sum16[c] += s16, a.clipped[c] += clipped, a.count[c] += n, a.max[c] = mx;
    }
  }
  return a;
}

namespace {
#if HAVE_STATS_AVX2
// Accumulate's sums of rows [q.y0, q.y1), columns [x, x1) from an even x,
// sixteen samples a step (each row's vector span; the caller the rest): the
// 16-bit sums in 32-bit lanes, the low four bits of each sample and the
// clipped samples counted in 16-bit lanes (at most 512 steps a row of 8191:
// no lane overflows), the maxima in 16-bit lanes, all summed by parity at
// the row's end. The sum in 12-bit units is (sum - low bits) / 16 exactly.
// Returns the end of the vector span.
__attribute__((target("avx2"))) uint32_t AccumulateRowsAvx2(Stats const& st, Rect q, uint32_t x, Acc* a) {
  Image const& s = st.s;
  uint32_t const steps = (q.x1 - x) / 16;
  __m256i const zero = _mm256_setzero_si256(), low = _mm256_set1_epi16(15), top = _mm256_set1_epi16(int16_t(st.top));
  for (uint32_t y = q.y0; y < q.y1; ++y) {
    uint16_t const* v = s.Row(y) + x;
    uint16_t const* p = &s.p[size_t(y) * s.w + x];
    __m256i sum = zero, bits = zero, clipped = zero, most = zero;
    for (uint32_t i = 0; i < steps; ++i, v += 16, p += 16) {
      __m256i const vv = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(v));
      sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_unpacklo_epi16(vv, zero), _mm256_unpackhi_epi16(vv, zero)));
      bits = _mm256_add_epi16(bits, _mm256_and_si256(vv, low));
      most = _mm256_max_epu16(most, vv);
      clipped = _mm256_sub_epi16(
          clipped, _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p)), top));
    }
    alignas(32) uint32_t sums[8];
    alignas(32) uint16_t b[16], c[16], m[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), bits);
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), clipped);
    _mm256_store_si256(reinterpret_cast<__m256i*>(m), most);
    for (unsigned parity = 0; parity < 2; ++parity) {
      unsigned const ch = ChannelOf(st.first, parity, y);
      uint64_t s16 = 0, s4 = 0, clip = 0;
      uint32_t mx = a->max[ch];
      for (unsigned l = parity; l < 8; l += 2) s16 += sums[l];
      for (unsigned l = parity; l < 16; l += 2) s4 += b[l], clip += c[l], mx = std::max<uint32_t>(mx, m[l]);
      a->sum16[ch] += s16, a->sum12[ch] += (s16 - s4) / 16, a->clipped[ch] += clip, a->max[ch] = mx;
      a->count[ch] += 8 * uint64_t(steps);
    }
  }
  return x + 16 * steps;
}
#endif
}  // namespace

Acc Accumulate(Stats& st, Rect q, bool shared) {
  Image const& s = st.s;
  uint16_t const top = st.top;
  uint32_t const levels = st.Levels();
  Acc a;
  if (Stats::LevelCounts const* l = st.CountsOf(q, shared)) {
    for (unsigned c = 0; c < 4; ++c) {
      uint32_t const* n = &l->n[c * size_t(levels)];
      uint16_t const* lv = st.level[c].data();
      for (uint32_t p = 0; p < levels; ++p) {
        if (n[p] == 0) continue;
        a.sum12[c] += uint64_t(n[p]) * (lv[p] >> 4);
        a.sum16[c] += uint64_t(n[p]) * lv[p];
        a.count[c] += n[p];
        a.max[c] = std::max<uint32_t>(a.max[c], lv[p]);
      }
      a.clipped[c] = n[top];
    }
    return a;
  }
  // Columns [vx0, vx1) in vector lanes, the rest sample by sample.
  uint32_t vx0 = q.x0, vx1 = q.x0;
#if HAVE_STATS_AVX2
  if (HasAvx2() && q.x1 > q.x0 + 16) {
    vx0 = q.x0 + (q.x0 & 1);
    vx1 = AccumulateRowsAvx2(st, q, vx0, &a);
  }
#endif
  for (uint32_t y = q.y0; y < q.y1; ++y) {
    uint16_t const* v = s.Row(y);
    uint16_t const* p = &s.p[size_t(y) * s.w];
    for (unsigned parity = 0; parity < 2; ++parity) {
      unsigned c = ChannelOf(st.first, parity, y);
      uint64_t s12 = 0, s16 = 0, clipped = 0, n = 0;
      uint32_t mx = a.max[c];
      for (uint32_t x = FirstOf(q.x0, parity); x < q.x1; x += 2) {
        if (x == vx0 + parity) x = vx1 + parity;  // past the vector span (vx0, vx1 even)
        if (x >= q.x1) break;
        s12 += v[x] >> 4;
        s16 += v[x];
        clipped += p[x] == top;
        mx = std::max<uint32_t>(mx, v[x]);
        ++n;
      }
      a.sum12[c] += s12, a.sum16[c] += s16, a.clipped[c] += clipped, a.count[c] += n, a.max[c] = mx;
    }
  }
  return a;
}

namespace {
// Whether a statistic after AE window w reads the level counts of region q
// (a later window without pixel filters, or a histogram of the channels):
// then they are worth making once.
bool CountedLater(Stats& st, uint32_t w, Rect q) {
  auto same = [&](Rect r) { return r.x0 == q.x0 && r.y0 == q.y0 && r.x1 == q.x1 && r.y1 == q.y1; };
  for (uint32_t later = w + 1; later < 8; ++later) {
    uint32_t const ctl = st.R(0x860 + 4 * later);
    if (!(ctl & 0x80000000u)) continue;
    bool filtered = false;
    for (unsigned c : {(ctl >> 12) & 15, (ctl >> 8) & 15, (ctl >> 4) & 15, ctl & 15})
      filtered = filtered || st.Filters().Active(c);
    if (!filtered && same(WindowAt(st.R(0x880 + 4 * later), st.R(0x8A0 + 4 * later), st.s.w, st.s.h))) return true;
  }
  if ((st.R(0xB24) & 1) && ((st.R(0xB24) >> 8) & 7) == 0 && same(RegionAt(st.r, 0xB70, st.s.w, st.s.h))) return true;
  return (st.R(0xB80) & 1) && same(RegionAt(st.r, 0xBA4, st.s.w, st.s.h));
}
}  // namespace

// AE/AWB window w (0x860 bit 31, region 0x880 / 0x8A0).
void AEWindows(Stats& st, FEStatsResult* out) {
  for (uint32_t w = 0; w < 8; ++w) {
    uint32_t const ctl = st.R(0x860 + 4 * w);
    if (!(ctl & 0x80000000u)) continue;
    Rect const q = WindowAt(st.R(0x880 + 4 * w), st.R(0x8A0 + 4 * w), st.s.w, st.s.h);
    // Pixel filter selections of R, Gr, Gb, B: bits 15:12, 11:8, 7:4, 3:0.
    unsigned const code[4] = {(ctl >> 12) & 15, (ctl >> 8) & 15, (ctl >> 4) & 15, ctl & 15};
    bool filtered = false;
    for (unsigned c : code) filtered = filtered || st.Filters().Active(c);
    Acc a = filtered ? AccumulateFiltered(st, q, code) : Accumulate(st, q, CountedLater(st, w, q));
    for (uint32_t c = 0; c < 4; ++c) {
      uint32_t o = 16 * w + 4 * c;
      out->words.push_back({0xE00 + o, Sat32(a.sum12[c])});
      out->words.push_back({0xE80 + o, Sat32(a.count[c])});
      out->words.push_back({0xF00 + o, Sat32(a.clipped[c])});
      out->words.push_back({0xF80 + o, a.max[c]});
      Put64(out, 0x1180 + o, 0x1200 + o, a.sum16[c]);
    }
    out->statBits |= 1u << (16 + w);
  }
}

namespace {

// The Bayer-Y cells' rows (see MakeBayerY): the image sized once, then any
// cell rows in any order. Where the AF gain stage differs, each sample is
// taken through the AF levels on the way (the same values an image of AF
// levels would hold).
class BayerYRows {
 public:
  explicit BayerYRows(Stats& st)
      : st_(st), cr_(S16(st.R(0xA3C))), cg_(S16(st.R(0xA40))), cb_(S16(st.R(0xA44))) {
    st.y.w = st.s.w / 2;
    st.y.h = st.s.h / 2;
    st.y.v.Make(size_t(st.y.w) * st.y.h);
  }

  void CellRows(uint32_t cy0, uint32_t cy1) const {
    Image const& s = st_.s;
    Image& y = st_.y;
    unsigned const first = st_.first;
    bool const af = st_.afSeparate;
#if HAVE_STATS_AVX2
    AfLevels const afLevels{st_.afLut.data(), st_.Levels(), st_.top};
#endif
    for (uint32_t cy = cy0; cy < cy1; ++cy) {
      uint16_t* o = &y.v[size_t(cy) * y.w];
      uint32_t cx = 0;
#if HAVE_STATS_AVX2
      if (HasAvx2()) {
        if (af) {
          uint16_t const* p = &s.p[0];
          cx = BayerYRowAvx2Of<true>(p + size_t(2 * cy) * s.w, p + size_t(2 * cy + 1) * s.w, first, y.w,
                                     int32_t(cr_), int32_t(cg_), int32_t(cb_), afLevels, o);
        } else {
          cx = BayerYRowAvx2Of<false>(s.Row(2 * cy), s.Row(2 * cy + 1), first, y.w, int32_t(cr_), int32_t(cg_),
                                      int32_t(cb_), afLevels, o);
        }
      }
#endif
      for (; cx < y.w; ++cx) {
        int64_t c[4];
        for (unsigned k = 0; k < 4; ++k) {
          unsigned const at = k ^ (first & 3);
          size_t const i = size_t(2 * cy + (at >> 1)) * s.w + 2 * cx + (at & 1);
          c[k] = af ? st_.afLevel[k][std::min(s.p[i], st_.top)] : s.v[i];
        }
        int64_t v = (cr_ * c[0] + cg_ * ((c[1] + c[2]) / 2) + cb_ * c[3]) >> 14;
        o[cx] = uint16_t(std::clamp<int64_t>(v, 0, 65535));
      }
    }
  }

 private:
  Stats& st_;
  int64_t const cr_, cg_, cb_;
};

}  // namespace

// The Bayer-Y image of the 2 x 2 cells (weights Q14 at 0xA3C..0xA44), of
// the samples through the AF gain stage: the statistics image itself unless
// that stage differs from the statistics gain stage.
void MakeBayerY(Stats& st) {
  BayerYRows const rows(st);
  BackEnd::Split(st.y.h, [&](uint32_t y0, uint32_t y1, unsigned) { rows.CellRows(y0, y1); });
}

namespace {

// The Bayer-Y band-pass and IIR filters of colour space 1 as their
// registers program them. A response is |filter output|, below its
// threshold 0; a window's sum is over its cells.
struct AFBandFilters {
  uint32_t enables = 0;
  int64_t bpH[2][8] = {}, bpV[2][3] = {}, iir[2][6] = {};
  uint32_t bpThd[2] = {}, iirThd[2] = {};
  bool boundary = false;
  explicit AFBandFilters(Stats const& st) {
    enables = st.R(0x9A0);
    boundary = (st.R(0x9A4) & 1) != 0;
    for (uint32_t k = 0; k < 2; ++k) {
      for (uint32_t i = 0; i < 8; ++i) bpH[k][i] = S16(st.R((k == 0 ? 0xA94 : 0xAC0) + 4 * i));
      for (uint32_t j = 0; j < 3; ++j) bpV[k][j] = S16(st.R((k == 0 ? 0xAB4 : 0xAE0) + 4 * j));
      bpThd[k] = st.R(0xB0C + 4 * k);
      for (uint32_t i = 0; i < 6; ++i) iir[k][i] = S16(st.R((k == 0 ? 0xC14 : 0xC2C) + 4 * i));
      iirThd[k] = st.R(0xB1C + 4 * k);
    }
  }
  bool BandPassOn(uint32_t k) const { return (enables >> (12 + k)) & 1; }
  bool IIROn(uint32_t k) const { return (enables >> (14 + k)) & 1; }

  // Band-pass k over the window: the eight horizontal taps (Q13, 8192 = 1)
  // on the cell and the seven to its right, on the row above, its own and
  // the one below, weighted by the three vertical taps. Cells without all
  // their taps in the image add nothing.
  uint64_t BandPass(Image const& y, Rect q, uint32_t k) const {
    if (y.w < 8 || y.h < 3) return 0;
    uint32_t const x1 = std::min(q.x1, y.w - 7), y0 = std::max(q.y0, 1u), y1 = std::min(q.y1, y.h - 1);
    if (q.x0 >= x1 || y0 >= y1) return 0;
    uint32_t const n = x1 - q.x0;
    // The horizontal pass of each row the window's cells read.
    std::vector<int64_t> h(size_t(n) * (y1 - y0 + 2));
    for (uint32_t r = y0 - 1; r <= y1; ++r) {
      uint16_t const* row = y.Row(r);
      int64_t* o = &h[size_t(r - (y0 - 1)) * n];
      for (uint32_t cx = q.x0; cx < x1; ++cx) {
        int64_t acc = 0;
        for (uint32_t i = 0; i < 8; ++i) acc += bpH[k][i] * row[cx + i];
        o[cx - q.x0] = acc;
      }
    }
    uint64_t sum = 0;
    for (uint32_t cy = y0; cy < y1; ++cy) {
      int64_t const *a = &h[size_t(cy - y0) * n], *b = a + n, *c = b + n;
      for (uint32_t i = 0; i < n; ++i) {
        int64_t const acc = bpV[k][0] * a[i] + bpV[k][1] * b[i] + bpV[k][2] * c[i];
        uint64_t const resp = uint64_t(acc < 0 ? -acc : acc) >> 13;
        if (resp >= bpThd[k]) sum += resp;
      }
    }
    return sum;
  }

  // IIR k (0 along the rows, 1 down the columns) over the window: a
  // second-order section run along each row (column) of the window's cells
  // from a zero state, c0-c2 on the input, c3-c4 on the output (Q13),
  // y[n] = (c0 x[n] + c1 x[n-1] + c2 x[n-2] - c3 y[n-1] - c4 y[n-2]) >> 13,
  // the response |y| >> c5 (c5 above 15 reads 15). With the boundary bit set
  // the first two responses of each line are left out (the start-up
  // transient of the zero state).
  uint64_t IIR(Image const& y, Rect q, uint32_t k) const {
    int64_t const* c = iir[k];
    unsigned const shift = unsigned(std::clamp<int64_t>(c[5], 0, 15));
    bool const vertical = k == 1;
    uint32_t const lines = vertical ? q.x1 - q.x0 : q.y1 - q.y0, len = vertical ? q.y1 - q.y0 : q.x1 - q.x0;
    uint64_t sum = 0;
    for (uint32_t l = 0; l < lines; ++l) {
      int64_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (uint32_t i = 0; i < len; ++i) {
        int64_t const x = vertical ? y.At(q.x0 + l, q.y0 + i) : y.At(q.x0 + i, q.y0 + l);
        // The state is held to 2^40 so that a section that does not settle
        // cannot overflow the products.
        int64_t const out = std::clamp<int64_t>((c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2) >> 13,
                                                -(int64_t(1) << 40), int64_t(1) << 40);
        x2 = x1, x1 = x, y2 = y1, y1 = out;
        if (boundary && i < 2) continue;
        uint64_t const resp = uint64_t(out < 0 ? -out : out) >> shift;
        if (resp >= iirThd[k]) sum += resp;
      }
    }
    return sum;
  }
};

}  // namespace

// AF window w (0x8DC bit 31, region 0x91C / 0x95C in pixels) on the Bayer-Y
// cells: horizontal FIR filters, 3 x 3 filters of colour space 1, their
// thresholds, the Y and Y^2 sums; the band-pass and IIR filters while on.
void AFWindows(Stats const& st, FEStatsResult* out) {
  Image const& y = st.y;
  auto R = [&](uint32_t off) { return st.R(off); };
  uint32_t enables = R(0x9A0);
  int64_t fir[4][4], k2d[2][9];
  uint32_t firThd[4], thd2d[2];
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t t = 0; t < 4; ++t) fir[k][t] = S16(R(0x9B4 + 16 * k + 4 * t));
    firThd[k] = R(0xAF4 + 4 * k);
  }
  for (uint32_t k = 0; k < 2; ++k) {
    for (uint32_t i = 0; i < 9; ++i) k2d[k][i] = S16(R((k == 0 ? 0xA48 : 0xA6C) + 4 * i));
    thd2d[k] = R(0xB04 + 4 * k);
  }
  AFBandFilters const bands(st);
  for (uint32_t w = 0; w < 16; ++w) {
    if (!(R(0x8DC + 4 * w) & 0x80000000u)) continue;
    Rect q = WindowAt(R(0x91C + 4 * w), R(0x95C + 4 * w), y.w, y.h, 2);
    uint64_t sums[8] = {};
    // The FIR filters read four cells from their own on, the 3 x 3 ones
    // the cells around theirs: cells nearer the edge add nothing to them.
    uint32_t const firEnd = std::min(q.x1, y.w > 3 ? y.w - 3 : 0);
    uint32_t const k2dX0 = std::max(q.x0, 1u), k2dX1 = std::min(q.x1, y.w > 0 ? y.w - 1 : 0);
    for (uint32_t cy = q.y0; cy < q.y1; ++cy) {
      uint16_t const* row = y.Row(cy);
      uint64_t s6 = 0, s7 = 0;
      for (uint32_t cx = q.x0; cx < q.x1; ++cx) {
        uint64_t v = row[cx];
        s6 += v;
        s7 += (v * v) >> 16;
      }
      sums[6] += s6, sums[7] += s7;
      for (uint32_t k = 0; k < 4; ++k) {
        if (!(enables & (1u << (4 + k)))) continue;
        int64_t const f0 = fir[k][0], f1 = fir[k][1], f2 = fir[k][2], f3 = fir[k][3];
        uint64_t sum = 0;
        for (uint32_t cx = q.x0; cx < firEnd; ++cx) {
          int64_t acc = f0 * row[cx] + f1 * row[cx + 1] + f2 * row[cx + 2] + f3 * row[cx + 3];
          uint64_t resp = uint64_t(acc < 0 ? -acc : acc) >> 14;
          if (resp >= firThd[k]) sum += resp;
        }
        sums[k] += sum;
      }
      if (cy == 0 || cy + 1 >= y.h) continue;
      for (uint32_t k = 0; k < 2; ++k) {
        if (!(enables & (1u << (10 + k)))) continue;
        int64_t const* m = k2d[k];
        uint16_t const *a = y.Row(cy - 1), *b = row, *c = y.Row(cy + 1);
        uint64_t sum = 0;
        for (uint32_t cx = k2dX0; cx < k2dX1; ++cx) {
          int64_t acc = 0;
          acc += m[0] * a[cx - 1] + m[1] * a[cx] + m[2] * a[cx + 1];
          acc += m[3] * b[cx - 1] + m[4] * b[cx] + m[5] * b[cx + 1];
          acc += m[6] * c[cx - 1] + m[7] * c[cx] + m[8] * c[cx + 1];
          uint64_t resp = uint64_t(acc < 0 ? -acc : acc) >> 14;
          if (resp >= thd2d[k]) sum += resp;
        }
        sums[4 + k] += sum;
      }
    }
    for (uint32_t j = 0; j < 8; ++j) Put64(out, 0x1400 + 32 * w + 4 * j, 0x1600 + 32 * w + 4 * j, sums[j]);
    // Band-pass 0 and 1 in the word pairs (0x2100, 0x2180) and (0x2104,
    // 0x2184), the horizontal and vertical IIR in the single words (0x2000,
    // 0x2040) and (0x2080, 0x20C0), low word first: 0 while off.
    for (uint32_t k = 0; k < 2; ++k)
      Put64(out, 0x2100 + 8 * w + 4 * k, 0x2180 + 8 * w + 4 * k, bands.BandPassOn(k) ? bands.BandPass(y, q, k) : 0);
    Put64(out, 0x2000 + 4 * w, 0x2040 + 4 * w, bands.IIROn(0) ? bands.IIR(y, q, 0) : 0);
    Put64(out, 0x2080 + 4 * w, 0x20C0 + 4 * w, bands.IIROn(1) ? bands.IIR(y, q, 1) : 0);
    out->afBits |= 1u << w;
  }
}

namespace {

// Histograms: bin = ((sample - offset) x scale) >> 24, scale 0x10000 = 1,
// 256 bins a component.
uint32_t Bin(uint32_t v, uint32_t offset, uint32_t scale) {
  uint64_t d = v > offset ? v - offset : 0;
  return uint32_t(std::min<uint64_t>((d * scale) >> 24, 255));
}

// The samples of region q, each channel c's into bins[c] by offset[c] and scale[c].
void BinChannels(Stats& st, Rect q, uint32_t* const bins[4], uint32_t const offset[4], uint32_t const scale[4]) {
  uint32_t const levels = st.Levels();
  if (Stats::LevelCounts const* l = st.CountsOf(q)) {
    for (unsigned c = 0; c < 4; ++c) {
      uint32_t const* n = &l->n[c * size_t(levels)];
      for (uint32_t p = 0; p < levels; ++p)
        if (n[p] != 0) bins[c][Bin(st.level[c][p], offset[c], scale[c])] += n[p];
    }
    return;
  }
  for (uint32_t yy = q.y0; yy < q.y1; ++yy) {
    uint16_t const* row = st.s.Row(yy);
    for (unsigned parity = 0; parity < 2; ++parity) {
      unsigned c = ChannelOf(st.first, parity, yy);
      uint32_t* b = bins[c];
      for (uint32_t x = FirstOf(q.x0, parity); x < q.x1; x += 2) b[Bin(row[x], offset[c], scale[c])]++;
    }
  }
}

}  // namespace

// Histogram 0 (0xB24 bit 0, region 0xB70): R, G, B (colour 0, 0xB24 bits
// 8-10) or the Bayer-Y cells in its first component.
void Histogram0(Stats& st, FEStatsResult* out) {
  out->hist.assign(768, 0);
  if (!(st.R(0xB24) & 1)) return;
  Rect q = RegionAt(st.r, 0xB70, st.s.w, st.s.h);
  uint32_t colour = (st.R(0xB24) >> 8) & 7;
  if (colour == 0) {
    uint32_t* bins[4];
    uint32_t offset[4], scale[4];
    for (unsigned c = 0; c < 4; ++c) {
      unsigned k = c == 0 ? 0 : c == 3 ? 2 : 1;
      bins[c] = &out->hist[256 * k];
      offset[c] = st.R(0xB28 + 4 * k) & 0xFFFF;
      scale[c] = st.R(0xB34 + 4 * k) & 0x1FFFF;
    }
    BinChannels(st, q, bins, offset, scale);
  } else {
    Image const& y = st.y;
    uint32_t const o = st.R(0xB28) & 0xFFFF, sc = st.R(0xB34) & 0x1FFFF;
    uint32_t* const b = out->hist.data();
    for (uint32_t cy = q.y0 / 2; cy < std::min(q.y1 / 2, y.h); ++cy) {
      uint16_t const* row = y.Row(cy);
      for (uint32_t cx = q.x0 / 2; cx < std::min(q.x1 / 2, y.w); ++cx) b[Bin(row[cx], o, sc)]++;
    }
  }
  out->dmaBits |= 1u << 24;
}

// Histogram 1 (0xB80 bit 0, region 0xBA4): R, Gr, Gb, B.
void Histogram1(Stats& st, FEStatsResult* out) {
  out->hist1.assign(1024, 0);
  if (!(st.R(0xB80) & 1)) return;
  Rect q = RegionAt(st.r, 0xBA4, st.s.w, st.s.h);
  uint32_t* bins[4];
  uint32_t offset[4], scale[4];
  for (unsigned c = 0; c < 4; ++c) {
    bins[c] = &out->hist1[256 * c];
    offset[c] = st.R(0xB84 + 4 * c) & 0xFFFF;
    scale[c] = st.R(0xB94 + 4 * c) & 0x1FFFF;
  }
  BinChannels(st, q, bins, offset, scale);
}

namespace {

// The colour histogram's set-up (see ColorHistogram) and its bins of a span
// of cell rows.
struct ColorCells {
  Stats const& st;
  Rect q;
  uint32_t floor, cy0, cy1, cx0, cx1;
  int64_t m[9], pre[3], post[3];
  bool matrix = false;
  explicit ColorCells(Stats const& s) : st(s) {
    q = RegionAt(st.r, 0x5D4, st.s.w, st.s.h);
    floor = st.R(0x5DC) & 0xFFFF;
    if ((st.R(0x5D0) & 0x100) && !(st.R(0x518) & 1))
      for (unsigned k = 0; k < 9; ++k) matrix = (m[k] = S16(st.R(0x4A0 + 4 * k))) != 0 || matrix;
    for (unsigned k = 0; k < 3; ++k) pre[k] = S16(st.R(0x4C4 + 4 * k)), post[k] = S16(st.R(0x4D0 + 4 * k));
    // (the Bayer-Y image's size, s.w / 2 x s.h / 2, whether made yet or not)
    uint32_t const yw = st.s.w / 2, yh = st.s.h / 2;
    cy0 = q.y0 / 2, cy1 = std::max(cy0, std::min(q.y1 / 2, yh));
    cx0 = q.x0 / 2, cx1 = std::min(q.x1 / 2, yw);
  }
  // Cell rows [a, b) of the histogram's, each cell into b64.
  void CellRows(uint32_t a, uint32_t b, uint32_t* b64) const {
    Image const &s = st.s, &y = st.y;
    unsigned const first = st.first;
    for (uint32_t cy = a; cy < b; ++cy) {
      CellRow const cell(s, first, cy);
      uint16_t const *luma = y.Row(cy), *rp = cell.ch[0], *g1 = cell.ch[1], *g2 = cell.ch[2], *bp = cell.ch[3];
      uint32_t cx = cx0;
#if HAVE_STATS_AVX2
      if (HasAvx2() && !matrix) cx = ColorRowAvx2(s.Row(2 * cy), s.Row(2 * cy + 1), luma, first, cx0, cx1, floor, b64);
#endif
      for (; cx < cx1; ++cx) {
        if (luma[cx] < floor) continue;
        uint32_t red = rp[2 * cx], blue = bp[2 * cx], green = (uint32_t(g1[2 * cx]) + g2[2 * cx]) / 2;
        if (matrix) {
          int64_t const in[3] = {red + pre[0], green + pre[1], blue + pre[2]};
          uint32_t o[3];
          for (unsigned i = 0; i < 3; ++i)
            o[i] = uint32_t(std::clamp<int64_t>(
                ((m[3 * i] * in[0] + m[3 * i + 1] * in[1] + m[3 * i + 2] * in[2]) >> 12) + post[i], 0, 65535));
          red = o[0], green = o[1], blue = o[2];
        }
        uint32_t sum = red + green + blue;
        if (sum == 0) continue;
        uint32_t u = std::min<uint32_t>(red * 64 / sum, 63), v = std::min<uint32_t>(blue * 64 / sum, 63);
        b64[v * 64 + u]++;
      }
    }
  }
};

}  // namespace

// Colour histogram (0x5D0 bit 0, region 0x5D4): 64 x 64 bins of the
// chromaticity of each 2 x 2 cell of its region (index (64 B / S) x 64 +
// 64 R / S, S = R + G + B with G the mean of the greens), for cells whose
// Bayer-Y reaches the first luma threshold (0x5DC). With bit 8 (colour 4)
// the cells' R, G, B first go through the statistics colour matrix
// (0x4A0-0x4C0 row by row, signed 16 bits, 4096 = 1; pre-offsets
// 0x4C4-0x4CC and post-offsets 0x4D0-0x4D8, signed 16 bits: out_i = (sum_j
// m_ij (c_j + pre_j) >> 12) + post_i, limited to 16 bits), unless its
// bypass (0x518 bit 0) is set or it was never programmed (all 0).
void ColorHistogram(Stats const& st, FEStatsResult* out) {
  if (st.colorBinned) {
    out->colorHist = st.colorBins;
    out->dmaBits |= 1u << 26;
    return;
  }
  out->colorHist.assign(4096, 0);
  if (!(st.R(0x5D0) & 1)) return;
  ColorCells const k(st);
  unsigned const n = BackEnd::Parts(k.cy1 - k.cy0);
  std::vector<std::vector<uint32_t>> parts(n);
  BackEnd::Split(k.cy1 - k.cy0, n, [&](uint32_t a, uint32_t b, unsigned part) {
    parts[part].assign(4096, 0);
    k.CellRows(k.cy0 + a, k.cy0 + b, parts[part].data());
  });
  for (auto const& bins : parts)
    for (size_t i = 0; i < bins.size(); ++i) out->colorHist[i] += bins[i];
  out->dmaBits |= 1u << 26;
}

namespace {

// The sum of Bayer-Y cells [cx0, cx1) of cell row cy.
uint32_t CellRowSum(Image const& y, uint32_t cy, uint32_t cx0, uint32_t cx1) {
  uint32_t sum = 0;
  uint16_t const* row = y.Row(cy);
  for (uint32_t cx = cx0; cx < cx1; ++cx) sum += row[cx];
  return sum;
}

}  // namespace

// Luma row sum (0x8D0 bit 0, region 0x8D4): a 32-bit word for every 4 rows
// of its region (the region is in multiples of 4, so its height in rows is
// the block's size in bytes): the sum of those rows' mean Bayer-Y in 8
// bits, each row taking the cells of the row pair it lies in.
std::vector<uint8_t> RowSums(Stats const& st, FEStatsResult* out) {
  std::vector<uint8_t> rows;
  if (!(st.R(0x8D0) & 1)) return rows;
  Image const& y = st.y;
  auto R = [&](uint32_t off) { return st.R(off); };
  Rect q = RegionAt(st.r, 0x8D4, st.s.w, st.s.h);
  uint32_t top = std::min((R(0x8D4) >> 16) & 0x1FFF, (R(0x8D8) >> 16) & 0x1FFF);
  uint32_t height = ((R(0x8D8) >> 16) & 0x1FFF) - top;
  std::vector<uint64_t> sums(height / 4, 0);
  uint32_t lastCy = ~0u;  // both rows of a pair take the same cells: their mean worked out once
  uint64_t mean = 0, n = 0;
  for (uint32_t yy = q.y0; yy < q.y1; ++yy) {
    uint32_t cy = yy / 2, word = (yy - top) / 4;
    if (cy >= y.h || word >= sums.size()) continue;
    if (cy != lastCy) {
      // At most 4095 cells of 16 bits: the row's sum fits 32 bits.
      uint32_t const cx0 = q.x0 / 2, cx1 = std::max(cx0, std::min(q.x1 / 2, y.w));
      uint32_t const sum = st.rowSums.empty() ? CellRowSum(y, cy, cx0, cx1) : st.rowSums[cy];
      n = cx1 - cx0;
      mean = n != 0 ? (sum / n) >> 8 : 0;
      lastCy = cy;
    }
    if (n != 0) sums[word] += mean;
  }
  rows.assign(height, 0);
  for (size_t k = 0; k < sums.size(); ++k) {
    uint32_t w = Sat32(sums[k]);
    std::memcpy(&rows[4 * k], &w, 4);
  }
  out->dmaBits |= 1u << 31;
  return rows;
}

namespace {

// The tiles' grid (see Tiles) and the sums of a cell row's cells in a tile.
struct TileGrid {
  Rect q;
  uint32_t tw, th, sx, sy, cols, rows;
  explicit TileGrid(Stats const& st) {
    q = RegionAt(st.r, 0x8C4, st.s.w, st.s.h);
    tw = st.R(0x8CC) & 0xFFF, th = (st.R(0x8CC) >> 16) & 0xFFF;
    sx = st.R(0x8C4) & 0x1FFF, sy = (st.R(0x8C4) >> 16) & 0x1FFF;
    uint32_t const rw = (st.R(0x8C8) & 0x1FFF) - std::min(sx, st.R(0x8C8) & 0x1FFF);
    uint32_t const rh = ((st.R(0x8C8) >> 16) & 0x1FFF) - std::min(sy, (st.R(0x8C8) >> 16) & 0x1FFF);
    cols = tw ? (rw + tw - 1) / tw : 0, rows = th ? (rh + th - 1) / th : 0;
  }
  Rect Tile(uint32_t tx, uint32_t ty) const {
    Rect t{sx + tx * tw, sy + ty * th, std::min(sx + (tx + 1) * tw, q.x1), std::min(sy + (ty + 1) * th, q.y1)};
    if (t.x0 > t.x1) t.x0 = t.x1;
    if (t.y0 > t.y1) t.y0 = t.y1;
    return t;
  }
  // Cells [cx0, cx1) of cell row cy: the sums of R, G (the mean of the
  // greens), B and the luma (77 R + 150 G + 29 B) >> 8 (a row's sums fit 32
  // bits: 4095 cells of 16 bits).
  static void CellSums(Image const& s, unsigned first, uint32_t cy, uint32_t cx0, uint32_t cx1, uint32_t sums[4]) {
    CellRow const cell(s, first, cy);
    uint16_t const *rp = cell.ch[0], *g1 = cell.ch[1], *g2 = cell.ch[2], *bp = cell.ch[3];
    uint32_t r0 = 0, g0 = 0, b0 = 0, y0 = 0;
    uint32_t cx = cx0;
#if HAVE_STATS_AVX2
    if (HasAvx2()) {
      uint32_t part[4];
      cx = TileRowAvx2(s.Row(2 * cy), s.Row(2 * cy + 1), first, cx0, cx1, part);
      r0 = part[0], g0 = part[1], b0 = part[2], y0 = part[3];
    }
#endif
    for (; cx < cx1; ++cx) {
      uint32_t const red = rp[2 * cx], blue = bp[2 * cx];
      uint32_t gm = (uint32_t(g1[2 * cx]) + g2[2 * cx]) / 2;
      r0 += red, g0 += gm, b0 += blue, y0 += (77 * red + 150 * gm + 29 * blue) >> 8;
    }
    sums[0] = r0, sums[1] = g0, sums[2] = b0, sums[3] = y0;
  }
};

}  // namespace

// Tiles (region 0x8C4, size 0x8CC): 16 words a tile, row by row, in the
// record the white-balance and exposure cores read: the R sums of the four
// tile slots, their second-channel sums (green for slot 0, luma (77 R + 150
// G + 29 B) / 256 for slots 1-3), their B sums and their pixel counts: each
// pixel of a Bayer cell (2 x 2 pixels, G the mean of the two greens) counts
// with its cell's colour, in 8-bit units (summed at 16 bits, rounded once).
// A slot takes the cells of its pixel filter, every cell without one.
void Tiles(Stats& st, FEStatsResult* out) {
  // Each slot k's pixel filter (0x8C0: slot 0 bits 15:12 ... slot 3 bits 3:0).
  unsigned const code[4] = {(st.R(0x8C0) >> 12) & 15, (st.R(0x8C0) >> 8) & 15, (st.R(0x8C0) >> 4) & 15,
                            st.R(0x8C0) & 15};
  PixelFilterCells const& filters = st.Filters();
  Image const& s = st.s;
  unsigned const first = st.first;
  TileGrid const g(st);
  out->tiles.assign(size_t(g.cols) * g.rows * 64, 0);
  BackEnd::Split(g.rows, [&](uint32_t ty0, uint32_t ty1, unsigned) {
    for (uint32_t ty = ty0; ty < ty1; ++ty)
      for (uint32_t tx = 0; tx < g.cols; ++tx) {
        Rect const t = g.Tile(tx, ty);
        uint64_t sr = 0, sg = 0, sb = 0, sy8 = 0, n = 0;
        uint32_t const cx0 = (t.x0 + 1) / 2, cx1 = t.x1 / 2;  // cells with 2 cx + 1 < x1
        for (uint32_t cy = (t.y0 + 1) / 2; 2 * cy + 1 < t.y1; ++cy) {
          uint32_t part[4];
          if (st.tileSums.empty() || cy < st.tileSumsFrom || cy >= st.tileSumsFrom + st.tileSums.size() / (4 * g.cols))
            g.CellSums(s, first, cy, cx0, cx1, part);
          else
            std::memcpy(part, &st.tileSums[(size_t(cy - st.tileSumsFrom) * g.cols + tx) * 4], sizeof part);
          uint32_t const n0 = cx1 > cx0 ? cx1 - cx0 : 0;
          sr += 4 * uint64_t(part[0]), sg += 4 * uint64_t(part[1]), sb += 4 * uint64_t(part[2]),
              sy8 += 4 * uint64_t(part[3]), n += 4 * uint64_t(n0);
        }
        auto to8 = [](uint64_t v16) { return Sat32((v16 + 128) >> 8); };
        uint32_t rec[16];
        for (uint32_t k = 0; k < 4; ++k) {
          uint64_t r = sr, gr = sg, b = sb, l = sy8, m = n;
          if (filters.Active(code[k])) {  // the cells of the slot's pixel filter alone
            r = gr = b = l = m = 0;
            for (uint32_t cy = (t.y0 + 1) / 2; 2 * cy + 1 < t.y1; ++cy) {
              CellRow const cell(s, first, cy);
              for (uint32_t cx = (t.x0 + 1) / 2; cx < t.x1 / 2; ++cx) {
                if (!filters.Takes(code[k], cx, cy)) continue;
                uint32_t const red = cell.ch[0][2 * cx], blue = cell.ch[3][2 * cx];
                uint32_t const gm = (uint32_t(cell.ch[1][2 * cx]) + cell.ch[2][2 * cx]) / 2;
                r += 4 * red, gr += 4 * gm, b += 4 * blue, l += 4 * ((77 * red + 150 * gm + 29 * blue) >> 8), m += 4;
              }
            }
          }
          rec[k] = to8(r);
          rec[4 + k] = to8(k == 0 ? gr : l);
          rec[8 + k] = to8(b);
          rec[12 + k] = Sat32(m);
        }
        std::memcpy(&out->tiles[(size_t(ty) * g.cols + tx) * 64], rec, 64);
      }
  });
}

namespace {

// The local-statistics matrix (0xC60-0xC80 row by row, 17-bit two's
// complement, 4096 = 1; pre-offsets 0xC84-0xC8C and post-offsets
// 0xC90-0xC98, 17-bit two's complement in 16-bit units: out_i = (sum_j m_ij
// (c_j + pre_j) >> 12) + post_i, limited to 16 bits); a matrix never
// programmed, all 0, passes the cell.
struct LocalMatrix {
  bool on = false;
  bool narrow = true;    // every row's sum of products within 32 bits for any 16-bit cell
  bool diagonal = true;  // no row reads another channel (the streaming set-up's white-balance gains)
  int64_t m[9], pre[3], post[3];
  explicit LocalMatrix(Stats const& st) {
    for (unsigned k = 0; k < 9; ++k) on = (m[k] = Sext17(st.R(0xC60 + 4 * k))) != 0 || on;
    for (unsigned k = 0; k < 3; ++k) pre[k] = Sext17(st.R(0xC84 + 4 * k)), post[k] = Sext17(st.R(0xC90 + 4 * k));
    for (unsigned i = 0; i < 3; ++i) {
      int64_t bound = 0;
      for (unsigned j = 0; j < 3; ++j) {
        bound += std::abs(m[3 * i + j]) * std::max(std::abs(pre[j]), std::abs(65535 + pre[j]));
        diagonal = diagonal && (i == j || m[3 * i + j] == 0);
      }
      narrow = narrow && bound < (int64_t(1) << 31);
    }
  }
};

#if HAVE_STATS_AVX2
// Eight 32-bit lanes of 16-bit values stored as eight samples.
__attribute__((target("avx2"))) inline void StoreU16x8(uint16_t* at, __m256i v) {
  __m256i const p = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(p));
}

// The matrix on four cells' R, G, B (32-bit lanes): each row's sum of
// products in doubles, its quotient's floor, the post-offset, the limits.
__attribute__((target("avx2"))) inline __m128i LocalMatrixRow(__m256d m0, __m256d m1, __m256d m2, __m256d post,
                                                               __m256d r, __m256d g, __m256d b) {
  __m256d const s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m0, r), _mm256_mul_pd(m1, g)), _mm256_mul_pd(m2, b));
  __m256d const o = _mm256_add_pd(_mm256_floor_pd(_mm256_mul_pd(s, _mm256_set1_pd(1.0 / 4096))), post);
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(o, _mm256_setzero_pd()), _mm256_set1_pd(65535)));
}

// The matrix on eight cells' R, G, B (32-bit lanes, the pre-offsets added)
// where no row's sum of products can leave 32 bits (LocalMatrix::narrow):
// the sums exact in 32-bit lanes, the arithmetic shift the floor.
__attribute__((target("avx2"))) inline __m256i LocalMatrixRow32(__m256i m0, __m256i m1, __m256i m2, __m256i post,
                                                                 __m256i r, __m256i g, __m256i b) {
  __m256i const s = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(m0, r), _mm256_mullo_epi32(m1, g)),
                                     _mm256_mullo_epi32(m2, b));
  __m256i const o = _mm256_add_epi32(_mm256_srai_epi32(s, 12), post);
  return _mm256_min_epi32(_mm256_max_epi32(o, _mm256_setzero_si256()), _mm256_set1_epi32(65535));
}

// One channel of eight cells through a diagonal narrow matrix: its own
// product alone (the other terms are 0), the same integers as the full row.
__attribute__((target("avx2"))) inline __m256i LocalDiagonal32(__m256i m, __m256i pre, __m256i post, __m256i c) {
  __m256i const o = _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(m, _mm256_add_epi32(c, pre)), 12), post);
  return _mm256_min_epi32(_mm256_max_epi32(o, _mm256_setzero_si256()), _mm256_set1_epi32(65535));
}

// Cells [0, n) of a cell row as LocalRow below, eight at a time; returns the
// cell it stopped at. The matrix in 32-bit lanes when it is narrow, else in
// doubles: every product (below 2^35) and sum is an integer below 2^53, so
// exact, and the shift by 12 is the floor of the quotient by 4096.
// kMatrix: 0 off, 1 narrow (32-bit lanes), 2 in doubles, 3 narrow and
// diagonal (one product a channel: the other terms are 0).
template <unsigned kMatrix>
__attribute__((target("avx2"))) uint32_t LocalRowAvx2Of(LocalMatrix const& k, uint16_t const* top,
                                                         uint16_t const* bottom, unsigned first, uint32_t n,
                                                         uint16_t* const out[4]) {
  __m256i const k77 = _mm256_set1_epi32(77), k150 = _mm256_set1_epi32(150), k29 = _mm256_set1_epi32(29);
  __m256d md[9], pre[3], post[3];
  __m256i mi[9], prei[3], posti[3];
  for (unsigned i = 0; i < 9; ++i) md[i] = _mm256_set1_pd(double(k.m[i])), mi[i] = _mm256_set1_epi32(int32_t(k.m[i]));
  for (unsigned i = 0; i < 3; ++i) {
    pre[i] = _mm256_set1_pd(double(k.pre[i])), post[i] = _mm256_set1_pd(double(k.post[i]));
    prei[i] = _mm256_set1_epi32(int32_t(k.pre[i])), posti[i] = _mm256_set1_epi32(int32_t(k.post[i]));
  }
  uint16_t *const oR = out[0], *const oG = out[1], *const oB = out[2], *const oY = out[3];
  size_t cx = 0;
  for (; cx + 8 <= n; cx += 8) {
    Cells8 const c = LoadCells8(top, bottom, first, cx);
    __m256i r = c.ch[0], g = _mm256_srli_epi32(_mm256_add_epi32(c.ch[1], c.ch[2]), 1), b = c.ch[3];
    if constexpr (kMatrix == 3) {
      r = LocalDiagonal32(mi[0], prei[0], posti[0], r);
      g = LocalDiagonal32(mi[4], prei[1], posti[1], g);
      b = LocalDiagonal32(mi[8], prei[2], posti[2], b);
    } else if constexpr (kMatrix == 1) {
      __m256i const ir = _mm256_add_epi32(r, prei[0]), ig = _mm256_add_epi32(g, prei[1]),
                    ib = _mm256_add_epi32(b, prei[2]);
      r = LocalMatrixRow32(mi[0], mi[1], mi[2], posti[0], ir, ig, ib);
      g = LocalMatrixRow32(mi[3], mi[4], mi[5], posti[1], ir, ig, ib);
      b = LocalMatrixRow32(mi[6], mi[7], mi[8], posti[2], ir, ig, ib);
    } else if constexpr (kMatrix == 2) {
      __m128i h[2][3];
      for (unsigned half = 0; half < 2; ++half) {
        __m128i const qr = half == 0 ? _mm256_castsi256_si128(r) : _mm256_extracti128_si256(r, 1);
        __m128i const qg = half == 0 ? _mm256_castsi256_si128(g) : _mm256_extracti128_si256(g, 1);
        __m128i const qb = half == 0 ? _mm256_castsi256_si128(b) : _mm256_extracti128_si256(b, 1);
        __m256d const ir = _mm256_add_pd(_mm256_cvtepi32_pd(qr), pre[0]);
        __m256d const ig = _mm256_add_pd(_mm256_cvtepi32_pd(qg), pre[1]);
        __m256d const ib = _mm256_add_pd(_mm256_cvtepi32_pd(qb), pre[2]);
        h[half][0] = LocalMatrixRow(md[0], md[1], md[2], post[0], ir, ig, ib);
        h[half][1] = LocalMatrixRow(md[3], md[4], md[5], post[1], ir, ig, ib);
        h[half][2] = LocalMatrixRow(md[6], md[7], md[8], post[2], ir, ig, ib);
      }
      r = _mm256_setr_m128i(h[0][0], h[1][0]);
      g = _mm256_setr_m128i(h[0][1], h[1][1]);
      b = _mm256_setr_m128i(h[0][2], h[1][2]);
    }
    if (oR != nullptr) StoreU16x8(oR + cx, r);
    if (oG != nullptr) StoreU16x8(oG + cx, g);
    if (oB != nullptr) StoreU16x8(oB + cx, b);
    if (oY != nullptr)
      StoreU16x8(oY + cx, _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, k77),
                                                                              _mm256_mullo_epi32(g, k150)),
                                                             _mm256_mullo_epi32(b, k29)),
                                            8));
  }
  return uint32_t(cx);
}
__attribute__((target("avx2"))) uint32_t LocalRowAvx2(LocalMatrix const& k, uint16_t const* top,
                                                       uint16_t const* bottom, unsigned first, uint32_t n,
                                                       uint16_t* const out[4]) {
  return (!k.on                    ? LocalRowAvx2Of<0>
          : k.narrow && k.diagonal ? LocalRowAvx2Of<3>
          : k.narrow               ? LocalRowAvx2Of<1>
                                   : LocalRowAvx2Of<2>)(k, top, bottom, first, n, out);
}
#endif

#if HAVE_STATS_AVX2
// Curve(t, in[x]) for x in [0, 8k): the nodes gathered, the interpolation in
// 32-bit lanes ((hi - lo) x f within 24 bits; the shift rounds down as the
// plain loop's). Returns the samples done.
__attribute__((target("avx2"))) uint32_t CurveRowAvx2(uint32_t const* t, uint16_t const* in, uint32_t n,
                                                       uint16_t* out) {
  __m256i const most = _mm256_set1_epi32(65535), last = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
  int const* const nodes = reinterpret_cast<int const*>(t);
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i const v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(in + x)));
    __m256i const i = _mm256_min_epi32(_mm256_srli_epi32(v, 8), last);
    __m256i const f = _mm256_sub_epi32(v, _mm256_slli_epi32(i, 8));
    __m256i const lo = _mm256_min_epu32(_mm256_i32gather_epi32(nodes, i, 4), most);
    __m256i const hi = _mm256_min_epu32(_mm256_i32gather_epi32(nodes + 1, i, 4), most);
    __m256i const o = _mm256_add_epi32(lo, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(hi, lo), f), 8));
    __m256i const c = _mm256_min_epi32(_mm256_max_epi32(o, zero), most);
    __m256i const p = _mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(p));
  }
  return uint32_t(x);
}
#endif

// Cells [cx0, n) of a cell row: each cell's R, G (the mean of the greens)
// and B through the matrix into out[0..2], their luma (77 R + 150 G + 29 B)
// >> 8 into out[3]; a null out[i] is not wanted.
void LocalRow(LocalMatrix const& k, CellRow const& cell, uint32_t cx0, uint32_t n, uint16_t* const out[4]) {
  for (uint32_t cx = cx0; cx < n; ++cx) {
    int64_t c[3] = {cell.ch[0][2 * cx], (int64_t(cell.ch[1][2 * cx]) + cell.ch[2][2 * cx]) / 2, cell.ch[3][2 * cx]};
    if (k.on) {
      int64_t const in[3] = {c[0] + k.pre[0], c[1] + k.pre[1], c[2] + k.pre[2]};
      for (unsigned i = 0; i < 3; ++i)
        c[i] = std::clamp<int64_t>(
            ((k.m[3 * i] * in[0] + k.m[3 * i + 1] * in[1] + k.m[3 * i + 2] * in[2]) >> 12) + k.post[i], 0, 65535);
    }
    for (unsigned i = 0; i < 3; ++i)
      if (out[i] != nullptr) out[i][cx] = uint16_t(c[i]);
    if (out[3] != nullptr) out[3][cx] = uint16_t((77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8);
  }
}

// The gamma table input 4 reads, null when it passes the luma.
uint32_t const* LocalGamma(Stats const& st) {
  if (!(st.R(0x4F4) & 1) && st.tables != nullptr && st.tables->gamma.size() >= 257 &&
      Programmed(st.tables->gamma.data(), 257))
    return st.tables->gamma.data();
  return nullptr;
}

// Which of Stats::Local's planes an input select reads (see there).
unsigned LocalKind(Stats const& st, unsigned input) {
  if (input == 1 || input == 2) return input;
  if (input >= 4 && input <= 6) return input - 4;
  return input == 7 && LocalGamma(st) != nullptr ? 4 : 3;
}

// The fill of FillLocal (below) set up: the planes to fill (bit k: plane
// k; 0: nothing to do) and their cell rows [*from, *need), those planes
// made and marked filled down to *need (`need` in: the rows asked for).
unsigned LocalPlan(Stats const& st, unsigned wanted, uint32_t* from, uint32_t* need,
                   std::array<Plane<uint16_t>, 5>& planes, uint32_t (&filled)[5], uint32_t const** gamma) {
  Image const& s = st.s;
  uint32_t const cw = s.w / 2, chh = s.h / 2;
  if (cw == 0 || chh == 0) return 0;
  *need = std::min(*need, chh);
  for (unsigned k = 0; k < 5; ++k)
    if (filled[k] >= *need) wanted &= ~(1u << k);
  *gamma = (wanted >> 4 & 1) ? LocalGamma(st) : nullptr;
  if (*gamma != nullptr) wanted |= 1u << 3;  // (the gamma's plane is the luma's through it)
  if (wanted == 0) return 0;
  *from = *need;
  for (unsigned k = 0; k < 5; ++k)
    if (wanted >> k & 1) {
      if (!planes[k].p) planes[k].Make(size_t(cw) * chh);  // (not zeroed: every cell read is written)
      *from = std::min(*from, filled[k]);
      filled[k] = std::max(filled[k], *need);
    }
  return wanted;
}

// Cell rows of the planes LocalPlan set up.
class LocalRows {
 public:
  LocalRows(Stats const& st, unsigned wanted, uint32_t const* gamma, std::array<Plane<uint16_t>, 5>& planes)
      : st_(st), m_(st), wanted_(wanted), gamma_(gamma), planes_(planes) {}
  void CellRows(uint32_t cy0, uint32_t cy1) const {
    Image const& s = st_.s;
    uint32_t const cw = s.w / 2;
    for (uint32_t cy = cy0; cy < cy1; ++cy) {
      uint16_t* out[4];
      for (unsigned k = 0; k < 4; ++k) out[k] = (wanted_ >> k & 1) ? &planes_[k][size_t(cy) * cw] : nullptr;
      uint32_t cx = 0;
#if HAVE_STATS_AVX2
      if (HasAvx2()) cx = LocalRowAvx2(m_, s.Row(2 * cy), s.Row(2 * cy + 1), st_.first, cw, out);
#endif
      LocalRow(m_, CellRow(s, st_.first, cy), cx, cw, out);
      if (gamma_ != nullptr) {
        uint16_t const* l = &planes_[3][size_t(cy) * cw];
        uint16_t* g = &planes_[4][size_t(cy) * cw];
        uint32_t x = 0;
#if HAVE_STATS_AVX2
        if (HasAvx2()) x = CurveRowAvx2(gamma_, l, cw, g);
#endif
        for (; x < cw; ++x) g[x] = Curve(gamma_, l[x]);
      }
    }
  }

 private:
  Stats const& st_;
  LocalMatrix const m_;
  unsigned const wanted_;
  uint32_t const* const gamma_;
  std::array<Plane<uint16_t>, 5>& planes_;
};

// Fills the planes of Stats::Local named by `wanted` (bit k: plane k) down
// to `need` rows of cells, in one pass over the rows not filled yet
// (`filled`: each plane's rows so far). Rows no reader reads are not made.
void FillLocal(Stats const& st, unsigned wanted, uint32_t need, std::array<Plane<uint16_t>, 5>& planes,
               uint32_t (&filled)[5]) {
  uint32_t from = 0;
  uint32_t const* gamma = nullptr;
  unsigned const fill = LocalPlan(st, wanted, &from, &need, planes, filled, &gamma);
  if (fill == 0) return;
  LocalRows const rows(st, fill, gamma, planes);
  BackEnd::Split(need - from, [&](uint32_t y0, uint32_t y1, unsigned) { rows.CellRows(from + y0, from + y1); });
}

// The planes the first ask of Stats::Local works out: those of every
// enabled thumbnail and of the local histogram, besides `kind`'s.
unsigned LocalWanted(Stats const& st, unsigned kind) {
  unsigned wanted = 1u << kind;
  for (uint32_t t = 0; t < 6; ++t)
    if (st.R(0x2570 + 4 * t) & 1) wanted |= 1u << LocalKind(st, (st.R(0x2570 + 4 * t) >> 8) & 7);
  if (st.R(0x259C) & 1) wanted |= 1u << LocalKind(st, (st.R(0x259C) >> 8) & 7);
  return wanted;
}

}  // namespace

// The samples the local statistics (thumbnails, local histogram) read, one
// per cell of the statistics image (cx, cy at [cy x w / 2 + cx]): the cell's
// R, G (the mean of the greens) and B through the local-statistics matrix,
// then the input select's component: 4 R, 1 and 5 G, 2 and 6 B (the
// controller's colour thumbnails take 4-6), 0 and 3 luma (77 R + 150 G +
// 29 B) >> 8 (the controller's fourth thumbnail takes 0: the brightness the
// face exposure's body average and the finger detector read beside the
// colours), 7 that luma through the colour-conversion gamma (0x4F4 bit 0
// bypass; the 257-node gamma table, never programmed passes).
// The first ask works out, in one pass over the cells, every plane an
// enabled thumbnail or the local histogram reads, down to the rows asked
// for; a later ask for more rows adds them.
uint16_t const* Stats::Local(unsigned input, uint32_t cellRows) {
  unsigned const kind = LocalKind(*this, input & 7);
  unsigned wanted = 1u << kind;
  if (!local_) {
    local_ = std::make_unique<std::array<Plane<uint16_t>, 5>>();
    wanted = LocalWanted(*this, kind);
  }
  FillLocal(*this, wanted, cellRows, *local_, localRows_);
  return (*local_)[kind].p.get();
}

namespace {

// The sum, most and least of the cells [cx0, cx1) x [cy0, cy1) of a plane
// `w` cells wide (a box's width below 2^16: a row's sum fits 32 bits).
struct Box {
  uint64_t sum = 0;
  uint32_t most = 0, least = 65535;
};
#if HAVE_STATS_AVX2
__attribute__((target("avx2"))) Box BoxAvx2(uint16_t const* pl, uint32_t w, uint32_t cx0, uint32_t cx1, uint32_t cy0,
                                             uint32_t cy1) {
  __m256i hi = _mm256_setzero_si256(), lo = _mm256_set1_epi16(-1), total = hi;
  __m128i hi8 = _mm_setzero_si128(), lo8 = _mm_set1_epi16(-1);
  uint32_t const n = cx1 - cx0, n16 = n & ~15u, n8 = n & ~7u;
  Box b;
  for (uint32_t cy = cy0; cy < cy1; ++cy) {
    uint16_t const* p = pl + size_t(cy) * w + cx0;
    __m256i s = _mm256_setzero_si256();
    uint32_t x = 0;
    for (; x < n16; x += 16) {
      __m256i const v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p + x));
      hi = _mm256_max_epu16(hi, v), lo = _mm256_min_epu16(lo, v);
      s = _mm256_add_epi32(s, _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)),
                                               _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1))));
    }
    if (x < n8) {
      __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + x));
      hi8 = _mm_max_epu16(hi8, v), lo8 = _mm_min_epu16(lo8, v);
      s = _mm256_add_epi32(s, _mm256_cvtepu16_epi32(v));
      x += 8;
    }
    total = _mm256_add_epi64(total, _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(s)),
                                                     _mm256_cvtepu32_epi64(_mm256_extracti128_si256(s, 1))));
    for (; x < n; ++x) b.sum += p[x], b.most = std::max<uint32_t>(b.most, p[x]), b.least = std::min<uint32_t>(b.least, p[x]);
  }
  alignas(32) uint64_t t[4];
  alignas(32) uint16_t h[16], m[16], h8[8], m8[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), total);
  _mm256_store_si256(reinterpret_cast<__m256i*>(h), hi);
  _mm256_store_si256(reinterpret_cast<__m256i*>(m), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(h8), hi8);
  _mm_store_si128(reinterpret_cast<__m128i*>(m8), lo8);
  for (unsigned k = 0; k < 4; ++k) b.sum += t[k];
  for (unsigned k = 0; k < 16; ++k) b.most = std::max<uint32_t>(b.most, h[k]), b.least = std::min<uint32_t>(b.least, m[k]);
  for (unsigned k = 0; k < 8; ++k) b.most = std::max<uint32_t>(b.most, h8[k]), b.least = std::min<uint32_t>(b.least, m8[k]);
  return b;
}
#endif

Box BoxOf(uint16_t const* pl, uint32_t w, uint32_t cx0, uint32_t cx1, uint32_t cy0, uint32_t cy1) {
  if (cx0 >= cx1 || cy0 >= cy1) return {};
#if HAVE_STATS_AVX2
  if (HasAvx2()) return BoxAvx2(pl, w, cx0, cx1, cy0, cy1);
#endif
  Box b;
  for (uint32_t cy = cy0; cy < cy1; ++cy)
    for (uint32_t cx = cx0; cx < cx1; ++cx) {
      uint32_t const v = pl[size_t(cy) * w + cx];
      b.sum += v, b.most = std::max(b.most, v), b.least = std::min(b.least, v);
    }
  return b;
}

// A region word pair's coordinates, unclipped.
Rect RegionWords(Stats const& st, uint32_t off) {
  uint32_t const a = st.R(off), b = st.R(off + 4);
  return {a & 0x1FFF, (a >> 16) & 0x1FFF, b & 0x1FFF, (b >> 16) & 0x1FFF};
}

void PutU16(std::vector<uint8_t>& to, size_t at, uint16_t v) {
  to[at] = uint8_t(v), to[at + 1] = uint8_t(v >> 8);
}

}  // namespace

// Thumbnails (region 0x2588, factors 0x2594: fx bits 12:1, fy bits 28:17,
// reciprocal 0x2598 = 2^34 / (fx fy)): each thumbnail t on (0x2570 + 4t bit
// 0), in index order, is (region width / fx) x (region height / fy) 16-bit
// samples, row by row, each of a box of fx x fy pixels; a pixel counts with
// its cell's sample of the thumbnail's input (bits 10:8, as Stats::Local),
// cells wholly inside the box and the image. Generator (bits 17:16): 0 and 3
// the mean, (sum over the box's pixels x reciprocal) >> 34 limited to 16
// bits, 1 the maximum, 2 the minimum (0 for a box of no cell). Worked out
// only as far as the thumbnail DMA takes the image.
void Thumbnails(Stats& st, FEStatsResult* out) {
  out->thumbs.clear();
  uint32_t const fx = st.R(0x2594) & 0x1FFE, fy = (st.R(0x2594) >> 16) & 0x1FFE;
  uint64_t const recip = st.R(0x2598);
  Rect const q = RegionWords(st, 0x2588);
  if (fx == 0 || fy == 0 || q.x1 <= q.x0 || q.y1 <= q.y0) return;
  uint32_t const tw = (q.x1 - q.x0) / fx, th = (q.y1 - q.y0) / fy, cw = st.s.w / 2, chh = st.s.h / 2;
  // Worked out as far as the DMA takes it (0x2964, 16-bit words).
  uint64_t const room = (st.R(0x2950) & 1) ? uint64_t(st.R(0x2964)) * 2 : 0;
  if (tw == 0 || th == 0) return;
  // A thumbnail of the same samples and generator as one before it is its copy.
  struct Made {
    unsigned kind, gen;
    size_t at;
    uint32_t rows;
  };
  std::vector<Made> made;
  for (uint32_t t = 0; t < 6; ++t) {
    uint32_t const word = st.R(0x2570 + 4 * t);
    if (!(word & 1)) continue;
    size_t const at = out->thumbs.size();
    if (at >= room) break;
    uint32_t const rows = uint32_t(std::min<uint64_t>(th, (room - at + 2 * tw - 1) / (2 * tw)));
    unsigned const input = (word >> 8) & 7, gen = (word >> 16) & 3;
    unsigned const kind = LocalKind(st, input), as = gen == 3 ? 0 : gen;
    out->thumbs.resize(at + size_t(tw) * rows * 2, 0);
    auto const same = std::find_if(made.begin(), made.end(),
                                   [&](Made const& m) { return m.kind == kind && m.gen == as && m.rows >= rows; });
    if (same != made.end()) {
      std::memcpy(&out->thumbs[at], &out->thumbs[same->at], size_t(tw) * rows * 2);
      continue;
    }
    made.push_back({kind, as, at, rows});
    // The cells its boxes read: rows down to the last box row the DMA takes.
    uint32_t const cellRows = uint32_t(std::min<uint64_t>((uint64_t(q.y0) + uint64_t(rows) * fy) / 2, chh));
    uint16_t const* const pl = st.Local(input, cellRows);  // (null for an image of no cell: no box reads it)
    BackEnd::Split(rows, [&](uint32_t ty0, uint32_t ty1, unsigned) {
      for (uint32_t ty = ty0; ty < ty1; ++ty)
        for (uint32_t tx = 0; tx < tw; ++tx) {
          uint32_t const px0 = q.x0 + tx * fx, py0 = q.y0 + ty * fy;
          uint32_t const cx0 = (px0 + 1) / 2, cx1 = std::min((px0 + fx) / 2, cw);
          uint32_t const cy0 = (py0 + 1) / 2, cy1 = std::min((py0 + fy) / 2, chh);
          Box box;
          if (ty < st.thumbBoxRows && st.thumbBoxCols == tw && !st.thumbBoxes[kind].empty()) {
            Stats::BoxSums const& b = st.thumbBoxes[kind][size_t(ty) * tw + tx];
            box.sum = b.sum, box.most = b.most, box.least = b.least;
          } else {
            box = BoxOf(pl, cw, cx0, cx1, cy0, cy1);
          }
          uint64_t const sum = box.sum;
          uint32_t const mx = box.most, mn = box.least;
          bool const n = cx0 < cx1 && cy0 < cy1;
          uint32_t v;
          if (gen == 1 || gen == 2) {
            v = !n ? 0 : gen == 1 ? mx : mn;
          } else {  // (4 sum x recip) >> 34 without overflow: recip split in halves
            uint64_t const s4 = 4 * sum;
            uint64_t const m = ((s4 * (recip >> 16)) + ((s4 * (recip & 0xFFFF)) >> 16)) >> 18;
            v = uint32_t(std::min<uint64_t>(m, 65535));
          }
          PutU16(out->thumbs, at + 2 * (size_t(ty) * tw + tx), uint16_t(v));
        }
    });
  }
}

// Local histogram (0x259C bit 0; input bits 10:8 as Stats::Local; region
// 0x25A0, blocks of 0x25A8: width bits 12:0, height bits 28:16): (region
// width / block width) x (region height / block height) blocks, row by row,
// each a histogram of its cells (wholly inside the block and the image) in
// 16-bit counts that stop at 65535, bin = sample x bins >> 16. Bins: 64 when
// the DMA's size (0x297C, 16-bit words) takes 64 for every block, else 32.
// Only the blocks the DMA takes are worked out.
void LocalHistogram(Stats& st, FEStatsResult* out) {
  out->localHist.clear();
  uint32_t const ctl = st.R(0x259C);
  if (!(ctl & 1)) return;
  Rect const q = RegionWords(st, 0x25A0);
  uint32_t const bw = st.R(0x25A8) & 0x1FFF, bh = (st.R(0x25A8) >> 16) & 0x1FFF;
  if (bw == 0 || bh == 0 || q.x1 <= q.x0 || q.y1 <= q.y0) return;
  uint32_t const across = (q.x1 - q.x0) / bw, down = (q.y1 - q.y0) / bh, cw = st.s.w / 2, chh = st.s.h / 2;
  uint64_t const blocks = uint64_t(across) * down;
  if (blocks == 0) return;
  uint32_t const bins = st.R(0x297C) >= blocks * 64 ? 64 : 32;
  unsigned const shift = bins == 64 ? 10 : 11;
  // The blocks the DMA takes (0x297C, 16-bit words), the rest not worked out.
  uint64_t const room = (st.R(0x2968) & 1) ? uint64_t(st.R(0x297C)) * 2 : 0;
  uint64_t const needed = std::min<uint64_t>(blocks, (room + 2 * bins - 1) / (2 * bins));
  if (needed == 0) return;
  uint16_t const* const pl = st.Local((ctl >> 8) & 7);
  out->localHist.assign(size_t(needed) * bins * 2, 0);
  BackEnd::Split(uint32_t((needed + across - 1) / across), [&](uint32_t by0, uint32_t by1, unsigned) {
    std::vector<uint32_t> h(bins);
    for (uint32_t by = by0; by < by1; ++by)
      for (uint32_t bx = 0; bx < across && uint64_t(by) * across + bx < needed; ++bx) {
        std::fill(h.begin(), h.end(), 0);
        uint32_t const px0 = q.x0 + bx * bw, py0 = q.y0 + by * bh;
        uint32_t const cx0 = (px0 + 1) / 2, cx1 = std::min((px0 + bw) / 2, cw);
        uint32_t const cy0 = (py0 + 1) / 2, cy1 = std::min((py0 + bh) / 2, chh);
        for (uint32_t cy = cy0; cy < cy1; ++cy) {
          uint16_t const* row = &pl[size_t(cy) * cw];
          for (uint32_t cx = cx0; cx < cx1; ++cx) h[row[cx] >> shift]++;
        }
        size_t const at = (size_t(by) * across + bx) * bins * 2;
        for (uint32_t k = 0; k < bins; ++k) PutU16(out->localHist, at + 2 * k, uint16_t(std::min<uint32_t>(h[k], 65535)));
      }
  });
}

// Fixed-pattern-noise statistics (FPNS: on unless 0x25BC bit 0, the
// default; region 0x25C0; mode bits 2:1; bit 3 by channel, then bits 4-7
// select R, Gr, Gb, B, whose words follow one another): sums of the
// statistics image's samples in 32-bit words that stop at 2^32 - 1.
// - mode 1, columns: a word per column of the region (its width in words);
//   by channel, per channel a word per cell column (width / 2), the sum of
//   that channel's pixels in it;
// - mode 2, blocks: pixel column p of the region in block column (r p) >>
//   16 (r the 16.16 step at 0x25DC; ((r (width - 1)) >> 16) + 1 columns),
//   region row q in band q x bands / height (bands: 0x25C8 bits 12:0, by
//   channel bits 12:1); a word a block, band by band; by channel four words
//   a block (R, Gr, Gb, B);
// - otherwise, rows: a word per region row, as many as 0x25FC gives; by
//   channel, per channel (size 0x25FC + 4c) a word per cell row.
// Rows and columns outside the image add nothing; worked out only as far as
// the FPNS DMA takes it (0x2610 words), at most 2^24.
void Fpns(Stats const& st, FEStatsResult* out) {
  out->fpns.clear();
  uint32_t const ctl = st.R(0x25BC);
  if (ctl & 1) return;
  Rect const q = RegionWords(st, 0x25C0);
  if (q.x1 <= q.x0 || q.y1 <= q.y0) return;
  Image const& s = st.s;
  uint32_t const w = q.x1 - q.x0, h = q.y1 - q.y0, mode = (ctl >> 1) & 3;
  bool const byChannel = (ctl & 8) != 0;
  // The words the DMA takes (0x2610), at most 2^24: the rest not worked out.
  uint64_t const kMost = (st.R(0x2938) & 1) ? std::min<uint64_t>(st.R(0x2610), 1u << 24) : 0;
  if (kMost == 0) return;
  std::vector<uint64_t> words;
  auto at = [&](uint32_t x, uint32_t y) -> uint64_t { return x < s.w && y < s.h ? s.At(x, y) : 0; };
  // The region's columns (rows) of channel c: those of its parity.
  auto channelX = [&](unsigned c, uint32_t j) { return q.x0 + 2 * j + ((((c ^ st.first) & 1) ^ q.x0) & 1); };
  auto channelY = [&](unsigned c, uint32_t j) { return q.y0 + 2 * j + (((((c ^ st.first) >> 1) & 1) ^ q.y0) & 1); };
  if (mode == 1) {
    if (!byChannel) {
      words.assign(w, 0);
      for (uint32_t y = q.y0; y < std::min(q.y1, s.h); ++y)
        for (uint32_t x = q.x0; x < std::min(q.x1, s.w); ++x) words[x - q.x0] += s.At(x, y);
    } else {
      for (unsigned c = 0; c < 4; ++c) {
        if (!(ctl & (16u << c))) continue;
        for (uint32_t j = 0; j < w / 2; ++j) {
          uint64_t sum = 0;
          for (uint32_t k = 0; channelY(c, k) < q.y1; ++k) sum += at(channelX(c, j), channelY(c, k));
          words.push_back(sum);
        }
      }
    }
  } else if (mode == 2) {
    uint64_t const step = st.R(0x25DC) & 0x1FFFFFFF;
    uint64_t const cols = ((step * (w - 1)) >> 16) + 1;
    uint64_t const bands = byChannel ? (st.R(0x25C8) >> 1) & 0xFFF : st.R(0x25C8) & 0x1FFF;
    uint64_t const per = byChannel ? 4 : 1;
    if (bands == 0) return;
    words.assign(size_t(std::min(cols * bands * per, kMost)), 0);
    for (uint32_t y = q.y0; y < std::min(q.y1, s.h); ++y) {
      uint64_t const band = uint64_t(y - q.y0) * bands / h;
      if (band * cols * per >= words.size()) break;
      for (uint32_t x = q.x0; x < std::min(q.x1, s.w); ++x) {
        uint64_t const col = (step * (x - q.x0)) >> 16;
        uint64_t const k = (band * cols + col) * per + (byChannel ? ChannelOf(st.first, x, y) : 0);
        if (k < words.size()) words[size_t(k)] += s.At(x, y);
      }
    }
  } else {
    for (unsigned c = 0; c < (byChannel ? 4u : 1u); ++c) {
      if (byChannel && !(ctl & (16u << c))) continue;
      uint32_t const n = st.R(0x25FC + 4 * c) & 0x1FFF;
      for (uint32_t j = 0; j < n; ++j) {
        uint64_t sum = 0;
        if (!byChannel) {
          for (uint32_t x = q.x0; x < q.x1; ++x) sum += at(x, q.y0 + j);
        } else {
          for (uint32_t k = 0; channelX(c, k) < q.x1; ++k) sum += at(channelX(c, k), channelY(c, j));
        }
        words.push_back(sum);
      }
    }
  }
  if (words.size() > kMost) words.resize(size_t(kMost));
  out->fpns.resize(words.size() * 4);
  for (size_t k = 0; k < words.size(); ++k) {
    uint32_t const v = Sat32(words[k]);
    std::memcpy(&out->fpns[4 * k], &v, 4);
  }
}

// Misc DMA image: row sums, colour histogram, histogram 0, histogram 1
// (those enabled), then the packed window results: per enabled AE/AWB
// window words 0-15 (and 16-23 when its bit 30 is set), per enabled AF
// window words 0-31, 32-43 (bit 8), 44-55 (bit 9), 56-62 and a pad word
// (bits 10-11).
void PackMisc(Stats const& st, std::vector<uint8_t> const& rows, FEStatsResult* out) {
  auto R = [&](uint32_t off) { return st.R(off); };
  bool histOn = R(0xB24) & 1, hist1On = R(0xB80) & 1, colorOn = R(0x5D0) & 1;
  auto append = [&](void const* p, size_t n) {
    auto const* b = static_cast<uint8_t const*>(p);
    out->misc.insert(out->misc.end(), b, b + n);
  };
  append(rows.data(), rows.size());
  if (colorOn) append(out->colorHist.data(), out->colorHist.size() * 4);
  if (histOn) append(out->hist.data(), out->hist.size() * 4);
  if (hist1On) append(out->hist1.data(), out->hist1.size() * 4);
  auto wordAt = [&](uint32_t off) {
    for (auto const& [o, v] : out->words)
      if (o == off) return v;
    return 0u;
  };
  bool packed = false;
  for (uint32_t w = 0; w < 8; ++w) {
    if (!(out->statBits & (1u << (16 + w)))) continue;
    static const uint32_t kGroups[6] = {0xE00, 0xE80, 0xF00, 0xF80, 0x1180, 0x1200};
    uint32_t e[24];
    for (uint32_t g = 0; g < 6; ++g)
      for (uint32_t j = 0; j < 4; ++j) e[4 * g + j] = wordAt(kGroups[g] + 16 * w + 4 * j);
    append(e, (R(0x860 + 4 * w) & 0x40000000u) ? 96 : 64);
    packed = true;
  }
  for (uint32_t w = 0; w < 16; ++w) {
    if (!(out->afBits & (1u << w))) continue;
    uint32_t e[64] = {};
    for (uint32_t j = 0; j < 8; ++j) {
      e[2 * j] = wordAt(0x1400 + 32 * w + 4 * j);
      e[2 * j + 1] = wordAt(0x1600 + 32 * w + 4 * j);
    }
    for (uint32_t k = 0; k < 4; ++k) e[16 + k] = wordAt(0x2000 + 0x40 * k + 4 * w);
    // The word pairs as the driver's element holds them.
    for (uint32_t k = 0; k < 2; ++k) {
      e[20 + 2 * k] = wordAt(0x2100 + 8 * w + 4 * k);
      e[21 + 2 * k] = wordAt(0x2180 + 8 * w + 4 * k);
      e[24 + 2 * k] = wordAt(0x2200 + 8 * w + 4 * k);
      e[28 + 2 * k] = wordAt(0x2280 + 8 * w + 4 * k);
    }
    uint32_t ctl = R(0x8DC + 4 * w);
    append(e, 128);
    if (ctl & (1u << 8)) append(e + 32, 48);
    if (ctl & (1u << 9)) append(e + 44, 48);
    if (ctl & (3u << 10)) append(e + 56, 32);
    packed = true;
  }
  if (packed) out->dmaBits |= 1u << 27;
  out->dmaBits |= 1u << 30;
}

namespace {

// The cell rows the first ask of Stats::Local takes (0: no statistic asks)
// and the plane it asks for: the thumbnails ask first, for the rows the
// first thumbnail's boxes read as far as the thumbnail DMA takes them (the
// later ones fewer), then the local histogram for every row.
uint32_t LocalRowsAsked(Stats const& st, unsigned* kind) {
  uint32_t asked = 0;
  bool first = true;
  uint32_t const fx = st.R(0x2594) & 0x1FFE, fy = (st.R(0x2594) >> 16) & 0x1FFE;
  Rect const t = RegionWords(st, 0x2588);
  uint64_t const troom = (st.R(0x2950) & 1) ? uint64_t(st.R(0x2964)) * 2 : 0;
  if (fx != 0 && fy != 0 && t.x1 > t.x0 && t.y1 > t.y0 && troom != 0) {
    uint32_t const tw = (t.x1 - t.x0) / fx, th = (t.y1 - t.y0) / fy;
    for (uint32_t i = 0; i < 6 && tw != 0 && th != 0; ++i) {
      uint32_t const word = st.R(0x2570 + 4 * i);
      if (!(word & 1)) continue;
      uint32_t const rows = uint32_t(std::min<uint64_t>(th, (troom + 2 * tw - 1) / (2 * tw)));
      asked = uint32_t(std::min<uint64_t>((uint64_t(t.y0) + uint64_t(rows) * fy) / 2, st.s.h / 2));
      *kind = LocalKind(st, (word >> 8) & 7);
      first = false;
      break;
    }
  }
  uint32_t const ctl = st.R(0x259C);
  Rect const q = RegionWords(st, 0x25A0);
  uint32_t const bw = st.R(0x25A8) & 0x1FFF, bh = (st.R(0x25A8) >> 16) & 0x1FFF;
  if ((ctl & 1) && bw != 0 && bh != 0 && q.x1 > q.x0 && q.y1 > q.y0) {
    uint64_t const blocks = uint64_t((q.x1 - q.x0) / bw) * ((q.y1 - q.y0) / bh);
    uint32_t const bins = st.R(0x297C) >= blocks * 64 ? 64 : 32;
    uint64_t const room = (st.R(0x2968) & 1) ? uint64_t(st.R(0x297C)) * 2 : 0;
    if (blocks != 0 && (room + 2 * bins - 1) / (2 * bins) != 0) {
      asked = ~0u;
      if (first) *kind = LocalKind(st, (ctl >> 8) & 7);
    }
  }
  return asked;
}

// The regions whose level counts the AE windows and the histograms make
// (see CountedLater, Accumulate and BinChannels), each once.
std::vector<Rect> CountedRegions(Stats& st) {
  std::vector<Rect> regions;
  auto add = [&](Rect q) {
    if (uint64_t(q.x1 - q.x0) * (q.y1 - q.y0) < 8ull * st.Levels()) return;  // read sample by sample
    for (Rect const& r : regions)
      if (r.x0 == q.x0 && r.y0 == q.y0 && r.x1 == q.x1 && r.y1 == q.y1) return;
    regions.push_back(q);
  };
  for (uint32_t w = 0; w < 8; ++w) {
    uint32_t const ctl = st.R(0x860 + 4 * w);
    if (!(ctl & 0x80000000u)) continue;
    Rect const q = WindowAt(st.R(0x880 + 4 * w), st.R(0x8A0 + 4 * w), st.s.w, st.s.h);
    bool filtered = false;
    for (unsigned c : {(ctl >> 12) & 15, (ctl >> 8) & 15, (ctl >> 4) & 15, ctl & 15})
      filtered = filtered || st.Filters().Active(c);
    if (!filtered && CountedLater(st, w, q)) add(q);
  }
  if ((st.R(0xB24) & 1) && ((st.R(0xB24) >> 8) & 7) == 0) add(RegionAt(st.r, 0xB70, st.s.w, st.s.h));
  if (st.R(0xB80) & 1) add(RegionAt(st.r, 0xBA4, st.s.w, st.s.h));
  return regions;
}

// Rows of cells a band: the band's image rows (twice as many, about 52 KB a
// plane at 3,264 samples a row) and what is made from them stay in the
// core's cache from the first stage to the last.
constexpr uint32_t kBandCells = 4;

}  // namespace

void Stats::Derive(RawFrame const* frame) {
  std::optional<ImageRows> image;
  if (frame != nullptr) image.emplace(*this, *frame);
  ShadingRows const shading(*this);
  PixelFilters const pixelFilters(*this);
  filters_ = std::make_unique<PixelFilterCells>();
  PixelFilterCells* const cells = filters_.get();
  pixelFilters.Size(*this, cells);
  uint32_t const levels = Levels();
  std::vector<Rect> const regions = levels <= 4096 ? CountedRegions(*this) : std::vector<Rect>{};
  uint32_t const units = (s.h + 1) / 2, cellRows = s.h / 2;
  unsigned const parts = BackEnd::Parts(units);
  std::vector<std::vector<uint32_t>> counts(regions.size() * parts);
  BayerYRows const bayer(*this);
  std::optional<ColorCells> colour;
  if (R(0x5D0) & 1) colour.emplace(*this);
  std::vector<std::vector<uint32_t>> bins(parts);
  std::optional<LocalRows> local;
  uint32_t localFrom = 0, localTo = 0;
  unsigned kind = 0;
  if (uint32_t const asked = LocalRowsAsked(*this, &kind)) {
    local_ = std::make_unique<std::array<Plane<uint16_t>, 5>>();
    uint32_t const* gamma = nullptr;
    localTo = asked;
    unsigned const fill = LocalPlan(*this, LocalWanted(*this, kind), &localFrom, &localTo, *local_, localRows_, &gamma);
    if (fill != 0) local.emplace(*this, fill, gamma, *local_);
  }
  // The thumbnails' boxes of each local plane a thumbnail reads, down to the
  // box rows of the first thumbnail the DMA takes: each band's share of its
  // box row's boxes worked out after the band's rows of the planes (still in
  // cache), the shares of a box row merged after the split (integer sums,
  // maxima and minima: the same whatever the parts).
  uint32_t const tfx = R(0x2594) & 0x1FFE, tfy = (R(0x2594) >> 16) & 0x1FFE;
  Rect const tq = RegionWords(*this, 0x2588);
  uint32_t tw = 0, boxRows = 0;
  unsigned boxKinds = 0;
  uint64_t const troom = (R(0x2950) & 1) ? uint64_t(R(0x2964)) * 2 : 0;
  if (local && tfx != 0 && tfy != 0 && tq.x1 > tq.x0 && tq.y1 > tq.y0 && troom != 0) {
    tw = (tq.x1 - tq.x0) / tfx;
    uint32_t const th = (tq.y1 - tq.y0) / tfy;
    if (tw != 0 && th != 0) {
      boxRows = uint32_t(std::min<uint64_t>(th, (troom + 2 * tw - 1) / (2 * tw)));
      for (uint32_t t = 0; t < 6; ++t)
        if (R(0x2570 + 4 * t) & 1) boxKinds |= 1u << LocalKind(*this, (R(0x2570 + 4 * t) >> 8) & 7);
      for (unsigned k = 0; k < 5; ++k)
        if (boxKinds >> k & 1) thumbBoxes[k].assign(size_t(boxRows) * tw, BoxSums{});
      thumbBoxRows = boxRows, thumbBoxCols = tw;
    }
  }
  auto boxStart = [&](uint32_t ty) { return std::min((tq.y0 + ty * tfy + 1) / 2, cellRows); };
  auto boxEnd = [&](uint32_t ty) { return std::min((tq.y0 + ty * tfy + tfy) / 2, cellRows); };
  // The bands' first cell rows (and the end): kBandCells rows a band, cut
  // where a box row ends, so that a band meets one box row at most; `boxRow`:
  // the box row a band meets, plus one (0: none). A band is taken by the
  // part in which it begins.
  std::vector<uint32_t> edges{0}, boxRow;
  for (uint32_t at = 0, ty = 0; at < units;) {
    uint32_t next = std::min(units, at + kBandCells);
    while (ty < boxRows && (boxEnd(ty) <= at || boxStart(ty) >= boxEnd(ty))) ++ty;
    bool const inBox = ty < boxRows && boxStart(ty) < next;
    if (inBox && boxEnd(ty) < next) next = boxEnd(ty);
    boxRow.push_back(inBox ? ty + 1 : 0);
    edges.push_back(next);
    at = next;
  }
  // Each band's share of its box row's boxes, per plane a thumbnail reads
  // (`kinds` planes, in plane order), a box column after another.
  unsigned kinds = 0;
  for (unsigned k = 0; k < 5; ++k) kinds += boxKinds >> k & 1;
  std::vector<Box> shares(kinds != 0 ? boxRow.size() * kinds * tw : 0);
  // The tiles' sums a cell row and tile column (for a grid of at most 256
  // columns), of the cell rows the tiles take.
  TileGrid const tiles(*this);
  uint32_t tilesFrom = 0, tilesTo = 0;
  std::vector<uint32_t> tileX0, tileX1;
  if (tiles.cols != 0 && tiles.cols <= 256 && tiles.rows != 0) {
    tilesFrom = std::min((tiles.Tile(0, 0).y0 + 1) / 2, s.h / 2);
    tilesTo = std::max(tilesFrom, std::min(tiles.Tile(0, tiles.rows - 1).y1 / 2, s.h / 2));
    for (uint32_t tx = 0; tx < tiles.cols; ++tx) {
      Rect const t = tiles.Tile(tx, 0);
      tileX0.push_back((t.x0 + 1) / 2), tileX1.push_back(t.x1 / 2);
    }
    tileSumsFrom = tilesFrom;
    tileSums.assign(size_t(tilesTo - tilesFrom) * tiles.cols * 4, 0);
  }
  // The luma row sum's cells a cell row.
  uint32_t rowX0 = 0, rowX1 = 0, rowFrom = 0, rowTo = 0;
  if (R(0x8D0) & 1) {
    Rect const q = RegionAt(r, 0x8D4, s.w, s.h);
    rowX0 = q.x0 / 2, rowX1 = std::max(rowX0, std::min(q.x1 / 2, y.w));
    rowFrom = std::min(q.y0 / 2, y.h), rowTo = std::max(rowFrom, std::min((q.y1 + 1) / 2, y.h));
    rowSums.assign(y.h, 0);
  }
  // Each part of the rows takes the bands that begin in it, band by band
  // through every stage; the counts and bins of each part are summed after.
  BackEnd::Split(units, parts, [&](uint32_t u0, uint32_t u1, unsigned part) {
    for (size_t i = size_t(std::lower_bound(edges.begin(), edges.end() - 1, u0) - edges.begin());
         i + 1 < edges.size() && edges[i] < u1; ++i) {
      uint32_t const b0 = edges[i], b1 = edges[i + 1];
      uint32_t const y0 = 2 * b0, y1 = std::min(2 * b1, s.h), cy0 = b0, cy1 = std::min(b1, cellRows);
      if (image) image->Rows(y0, y1);
      if (shading.On()) shading.Rows(y0, y1);
      if (cells->on != 0 && cy0 < cy1) pixelFilters.CellRows(*this, cells, cy0, cy1);
      for (size_t r = 0; r < regions.size(); ++r) {
        uint32_t const ya = std::max(y0, regions[r].y0), yb = std::min(y1, regions[r].y1);
        if (ya >= yb) continue;
        std::vector<uint32_t>& n = counts[part * regions.size() + r];
        if (n.empty()) n.assign(4 * size_t(levels), 0);
        CountRows(*this, regions[r], ya, yb, n.data());
      }
      if (cy0 >= cy1) continue;
      bayer.CellRows(cy0, cy1);
      if (!rowSums.empty())
        for (uint32_t cy = std::max(cy0, rowFrom); cy < std::min(cy1, rowTo); ++cy)
          rowSums[cy] = CellRowSum(y, cy, rowX0, rowX1);
      if (colour) {
        uint32_t const a = std::max(cy0, colour->cy0), b = std::min(cy1, colour->cy1);
        if (a < b) {
          if (bins[part].empty()) bins[part].assign(4096, 0);
          colour->CellRows(a, b, bins[part].data());
        }
      }
      if (local) {
        uint32_t const a = std::max(cy0, localFrom), b = std::min(cy1, localTo);
        if (a < b) local->CellRows(a, b);
      }
      if (boxRow[i] != 0 && kinds != 0) {
        uint32_t const ty = boxRow[i] - 1;
        uint32_t const a = std::max(cy0, boxStart(ty)), b = std::min(cy1, boxEnd(ty));
        Box* share = &shares[i * kinds * tw];
        for (unsigned k = 0; k < 5; ++k) {
          if (!(boxKinds >> k & 1)) continue;
          uint16_t const* const pl = (*local_)[k].p.get();
          for (uint32_t tx = 0; tx < tw; ++tx) {
            uint32_t const px0 = tq.x0 + tx * tfx;
            *share++ = BoxOf(pl, s.w / 2, (px0 + 1) / 2, std::min((px0 + tfx) / 2, s.w / 2), a, b);
          }
        }
      }
      for (uint32_t cy = std::max(cy0, tilesFrom); cy < std::min(cy1, tilesTo); ++cy)
        for (uint32_t tx = 0; tx < tiles.cols; ++tx)
          TileGrid::CellSums(s, first, cy, tileX0[tx], tileX1[tx],
                             &tileSums[(size_t(cy - tilesFrom) * tiles.cols + tx) * 4]);
    }
  });
  // Every box row's shares, band by band (a box row no band meets keeps
  // the empty box: no cell).
  if (kinds != 0)
    for (size_t i = 0; i < boxRow.size(); ++i) {
      if (boxRow[i] == 0) continue;
      uint32_t const ty = boxRow[i] - 1;
      Box const* share = &shares[i * kinds * tw];
      for (unsigned k = 0; k < 5; ++k) {
        if (!(boxKinds >> k & 1)) continue;
        for (uint32_t tx = 0; tx < tw; ++tx, ++share) {
          BoxSums& to = thumbBoxes[k][size_t(ty) * tw + tx];
          to.sum += share->sum, to.most = std::max(to.most, share->most), to.least = std::min(to.least, share->least);
        }
      }
    }
  for (size_t r = 0; r < regions.size(); ++r) {
    auto l = std::make_unique<LevelCounts>();
    l->q = regions[r];
    l->n.assign(4 * size_t(levels), 0);
    for (unsigned part = 0; part < parts; ++part)
      if (std::vector<uint32_t> const& n = counts[part * regions.size() + r]; !n.empty())
        for (size_t i = 0; i < n.size(); ++i) l->n[i] += n[i];
    counts_.push_back(std::move(l));
  }
  if (colour) {
    colorBins.assign(4096, 0);
    for (auto const& b : bins)
      for (size_t i = 0; i < b.size(); ++i) colorBins[i] += b[i];
    colorBinned = true;
  }
}

}  // namespace festats

bool FEStatsBlocks::ShadingGrid(uint32_t const* block, uint32_t* address, uint64_t* bytes) {
  uint32_t const* w = block + 0x368 / 4;
  uint32_t const* d = block + 0x3E8 / 4;
  if ((w[0] & 1) || !(d[0] & 1)) return false;
  uint32_t const columns = d[7] & 0x3FFF, tableRows = (d[7] >> 16) & 0x3FFF, stride = d[5] & 0xFFC0;
  if (columns == 0 || tableRows / 2 == 0 || tableRows % 2 != 0 || stride < columns * 4 || w[6] == 0 || w[7] == 0)
    return false;
  *address = d[4] & ~63u;
  *bytes = uint64_t(stride) * tableRows;
  return true;
}

namespace {

bool Computable(RawFrame const& f) {
  return f.pixels != nullptr && f.bitDepth >= 8 && f.bitDepth <= 16 && f.stride >= 2 * f.width;
}

// Everything from the frame (null: the statistics image is made already).
void Statistics(festats::Stats& st, FEStatsResult* out, RawFrame const* frame) {
  st.Derive(frame);
  out->statsWidth = st.s.w;
  out->statsHeight = st.s.h;
  festats::AEWindows(st, out);
  festats::AFWindows(st, out);
  festats::Histogram0(st, out);
  festats::Histogram1(st, out);
  festats::ColorHistogram(st, out);
  std::vector<uint8_t> const rows = festats::RowSums(st, out);
  festats::Tiles(st, out);
  festats::Thumbnails(st, out);
  festats::LocalHistogram(st, out);
  festats::Fpns(st, out);
  festats::PackMisc(st, rows, out);
}

}  // namespace

namespace festats {

bool SameImage(Stats const& a, Stats const& b) {
  for (uint32_t off : {0x000u, 0x180u, 0x184u, 0x188u})
    if (a.R(off) != b.R(off)) return false;
  if (a.top != b.top || a.first != b.first) return false;
  for (unsigned c = 0; c < 4; ++c)
    if (a.level[c] != b.level[c]) return false;
  return true;
}

}  // namespace festats

bool FEStatsBlocks::Compute(uint32_t const* bank, uint32_t base, RawFrame const& f, FEStatsResult* out,
                            FEStatsTables const* tables) {
  if (!Computable(f) || out == nullptr) return false;
  *out = FEStatsResult{};
  festats::Stats st(bank + base / 4, f.bitDepth, tables);
  festats::InputStages(st);
  Statistics(st, out, &f);
  return true;
}

bool FEStatsBlocks::ComputeBoth(uint32_t const* const banks[2], RawFrame const& f, FEStatsResult* const out[2],
                                FEStatsTables const* const tables[2]) {
  if (!Computable(f) || out[0] == nullptr || out[1] == nullptr) return false;
  *out[0] = FEStatsResult{};
  *out[1] = FEStatsResult{};
  festats::Stats a(banks[0] + kBlockBase[0] / 4, f.bitDepth, tables[0]);
  festats::Stats b(banks[1] + kBlockBase[1] / 4, f.bitDepth, tables[1]);
  festats::InputStages(a);
  festats::InputStages(b);
  // Block 1 takes block 0's image when it would make the same one and
  // block 0's shading leaves it as made.
  bool const share = festats::SameImage(a, b) && !festats::ShadingOn(a);
  Statistics(a, out[0], &f);
  if (share) b.s = std::move(a.s);
  Statistics(b, out[1], share ? nullptr : &f);
  return true;
}

}  // namespace isp

// The render's vector kernels: a row's light, and its noise draws with its
// output words (and their sum), built twice on x86-64, the second for AVX2
// (no FMA: the arithmetic stays uncontracted), picked at run time; both give
// the same words.
#include "world_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace world::internal {
namespace {

// A row's standard normal draws: four pixels a generator word, from word
// `from` (pixel 4 x from) on.
__attribute__((always_inline)) inline void NormalsKernel(uint64_t rowBase, uint32_t n, double* g, uint32_t from = 0) {
  float const* table = NoiseNormals();
  uint32_t const words = n / 4;
  for (uint32_t k = from; k < words; ++k) {
    uint64_t const w = NoiseWord(rowBase, k);
    g[4 * k] = table[w & 0xFFFF];
    g[4 * k + 1] = table[(w >> 16) & 0xFFFF];
    g[4 * k + 2] = table[(w >> 32) & 0xFFFF];
    g[4 * k + 3] = table[w >> 48];
  }
  if (uint32_t const rest = n - 4 * words) {
    uint64_t const w = NoiseWord(rowBase, words);
    for (uint32_t i = 0; i < rest; ++i) g[4 * words + i] = table[(w >> (16 * i)) & 0xFFFF];
  }
}

// A row's words and their sum, added up in 32 bits a stretch of 65536 words
// (no carry out: 65536 x 65535 < 2^32), which the words' loop carries along.
__attribute__((always_inline)) inline uint64_t WordsKernel(WordMap const& w, double const* e, double const* sd,
                                                           double const* g, uint32_t n, uint16_t* out) {
  uint64_t sum = 0;
  for (uint32_t x0 = 0; x0 < n; x0 += 65536) {
    uint32_t const x1 = n - x0 > 65536 ? x0 + 65536 : n;
    uint32_t part = 0;
    for (uint32_t x = x0; x < x1; ++x) {
      uint16_t const word = ToWord(w, e[x] + sd[x] * g[x]);
      out[x] = word;
      part += word;
    }
    sum += part;
  }
  return sum;
}

// A row's light after vignetting (when `vignetted`), clipped at the full
// well, and the noise's standard deviation: shot noise (variance e) and
// read noise together, as one Gaussian.
__attribute__((always_inline)) inline void LightKernel(double const* lit, uint32_t n, double scale, double vEven,
                                                       double vOdd, double halfW, double dy, double diag2,
                                                       int vignetted, double fullWell, double readVar, double* e,
                                                       double* sd) {
  for (uint32_t x = 0; x < n; ++x) {
    double v = lit[x];
    if (scale != 1) v *= scale;  // the row's share of light that changes in time
    if (vignetted) {
      double dx = double(int32_t(x)) + 0.5 - halfW;
      v *= 1.0 - ((x & 1) ? vOdd : vEven) * (dx * dx + dy * dy) / diag2;
    }
    if (!(v >= 0)) v = 0;  // no negative light (nor a noise of not a number) from odd settings
    if (v > fullWell) v = fullWell;
    e[x] = v;
    sd[x] = std::sqrt(v + readVar);
  }
}

uint64_t NoisyWordsBase(WordMap const& w, uint64_t rowBase, double const* e, double const* sd, uint32_t n, double* g,
                        uint16_t* out) {
  NormalsKernel(rowBase, n, g);
  return WordsKernel(w, e, sd, g, n, out);
}
void LightBase(double const* lit, uint32_t n, double scale, double vEven, double vOdd, double halfW, double dy,
               double diag2, int vignetted, double fullWell, double readVar, double* e, double* sd) {
  LightKernel(lit, n, scale, vEven, vOdd, halfW, dy, diag2, vignetted, fullWell, readVar, e, sd);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The generator's mix of four words side by side: each 64-bit product taken
// from 32-bit halves (mod 2^64).
__attribute__((target("avx2"), always_inline)) inline __m256i Mul64(__m256i a, uint64_t c) {
  __m256i const lo = _mm256_set1_epi64x(int64_t(c & 0xFFFFFFFF)), hi = _mm256_set1_epi64x(int64_t(c >> 32));
  __m256i const cross = _mm256_add_epi64(_mm256_mul_epu32(a, hi), _mm256_mul_epu32(_mm256_srli_epi64(a, 32), lo));
  return _mm256_add_epi64(_mm256_mul_epu32(a, lo), _mm256_slli_epi64(cross, 32));
}

__attribute__((target("avx2"))) void LightAvx2(double const* lit, uint32_t n, double scale, double vEven,
                                               double vOdd, double halfW, double dy, double diag2, int vignetted,
                                               double fullWell, double readVar, double* e, double* sd) {
  LightKernel(lit, n, scale, vEven, vOdd, halfW, dy, diag2, vignetted, fullWell, readVar, e, sd);
}

// ToWord on four lanes: the same divisions, products and sums in the same
// order; "not at least 0" as max(dn, 0) (it takes 0 for not a number and
// +0 for -0, which ends as the same word) and "above the top" as min(top,
// dn); the word the conversion's low 16 bits (`kLow16`; with a top of at
// most 65535 the conversion gives no more). With a digital gain of 1 and a
// black level and top that are integers (`kUnitGain`, UnitGain) the
// product by the gain is the difference itself and the second limits hold
// it already: from 0 <= dn <= top, rounding being monotonic,
// -black <= dn - black <= top - black (both ends exact) and so
// 0 <= (dn - black) + black <= top; only the difference and the sum stay.
// The map's values in lanes, taken once a row (read through the map in the
// loop, the compiler loads them again after every store of words).
struct WordMapLanes {
  __m256d top, black, epd, again, dgain;
  __attribute__((target("avx2"))) explicit WordMapLanes(WordMap const& w)
      : top(_mm256_set1_pd(w.maxDn)),
        black(_mm256_set1_pd(w.black)),
        epd(_mm256_set1_pd(w.epd)),
        again(_mm256_set1_pd(w.again)),
        dgain(_mm256_set1_pd(w.dgain)) {}
};
template <bool kLow16, bool kUnitGain>
__attribute__((target("avx2"), always_inline)) inline __m128i WordLanes(WordMapLanes const& w, __m256d e) {
  __m256d const zero = _mm256_setzero_pd(), top = w.top, black = w.black;
  __m256d dn = _mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(e, w.epd), w.again), black);
  dn = _mm256_min_pd(top, _mm256_max_pd(dn, zero));
  if constexpr (kUnitGain) {
    dn = _mm256_add_pd(_mm256_sub_pd(dn, black), black);
  } else {
    dn = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(dn, black), w.dgain), black);
    dn = _mm256_min_pd(top, _mm256_max_pd(dn, zero));
  }
  __m128i const word = _mm256_cvttpd_epi32(_mm256_add_pd(dn, _mm256_set1_pd(0.5)));
  return kLow16 ? _mm_and_si128(word, _mm_set1_epi32(0xFFFF)) : word;
}

// NormalsKernel and WordsKernel in one pass, sixteen pixels at a time: four
// generator words' 16-bit fields, in memory order, index the pixels' draws,
// gathered from the table straight into the words, never through memory;
// the rest of the row (under sixteen pixels) by the two kernels.
template <bool kLow16, bool kUnitGain>
__attribute__((target("avx2"))) uint64_t NoisyWordsAvx2Of(WordMap const& w, uint64_t rowBase, double const* e,
                                                          double const* sd, uint32_t n, double* g, uint16_t* out) {
  float const* table = NoiseNormals();
  WordMapLanes const lanes(w);
  uint32_t const words = n / 4;
  uint64_t const gamma = 0x9E3779B97F4A7C15ull;
  __m256i z = _mm256_set_epi64x(int64_t(rowBase + gamma * 4), int64_t(rowBase + gamma * 3),
                                int64_t(rowBase + gamma * 2), int64_t(rowBase + gamma * 1));
  __m256i const step = _mm256_set1_epi64x(int64_t(gamma * 4));
  uint64_t sum = 0;
  __m128i part = _mm_setzero_si128();  // at most 4 x 65535 a lane a group: flushed every 4096 groups
  auto flush = [&] {
    alignas(16) uint32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), part);
    sum += uint64_t(l[0]) + l[1] + l[2] + l[3];
    part = _mm_setzero_si128();
  };
  size_t k = 0;
  size_t const whole = words & ~3u;  // (the groups of four words; the lanes flushed every 4096 groups)
  for (size_t end = std::min<size_t>(whole, 4 * 4096); k < whole;
       end = std::min<size_t>(whole, end + 4 * 4096), flush()) {
    for (; k < end; k += 4, z = _mm256_add_epi64(z, step)) {
      __m256i v = z;
      v = Mul64(_mm256_xor_si256(v, _mm256_srli_epi64(v, 30)), 0xBF58476D1CE4E5B9ull);
      v = Mul64(_mm256_xor_si256(v, _mm256_srli_epi64(v, 27)), 0x94D049BB133111EBull);
      v = _mm256_xor_si256(v, _mm256_srli_epi64(v, 31));
      __m256i const first = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
      __m256i const second = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
      __m256 const a = _mm256_i32gather_ps(table, first, 4), b = _mm256_i32gather_ps(table, second, 4);
      __m128 const q[4] = {_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1), _mm256_castps256_ps128(b),
                           _mm256_extractf128_ps(b, 1)};
      size_t const at = 4 * size_t(k);
      __m128i wq[4];
      for (int j = 0; j < 4; ++j) {
        size_t const o = at + 4 * size_t(j);
        __m256d const lit =
            _mm256_add_pd(_mm256_loadu_pd(e + o), _mm256_mul_pd(_mm256_loadu_pd(sd + o), _mm256_cvtps_pd(q[j])));
        wq[j] = WordLanes<kLow16, kUnitGain>(lanes, lit);
      }
      part = _mm_add_epi32(part, _mm_add_epi32(_mm_add_epi32(wq[0], wq[1]), _mm_add_epi32(wq[2], wq[3])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi32(wq[0], wq[1]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8), _mm_packus_epi32(wq[2], wq[3]));
    }
  }
  uint32_t const done = uint32_t(4 * k);
  NormalsKernel(rowBase, n, g, uint32_t(k));
  return sum + WordsKernel(w, e + done, sd + done, g + done, n - done, out + done);
}
// A digital gain of exactly 1 with a black level and a top that are integers
// of 52 bits or fewer (every sum and difference of them exact).
bool UnitGain(WordMap const& w) {
  auto const whole = [](double v) { return std::fabs(v) < 0x1p52 && v == std::floor(v); };
  return w.dgain == 1.0 && whole(w.black) && whole(w.maxDn);
}
__attribute__((target("avx2"))) uint64_t NoisyWordsAvx2(WordMap const& w, uint64_t rowBase, double const* e,
                                                        double const* sd, uint32_t n, double* g, uint16_t* out) {
  bool const low16 = !(w.maxDn <= 65535.0), unit = UnitGain(w);
  auto* const of = low16 ? (unit ? NoisyWordsAvx2Of<true, true> : NoisyWordsAvx2Of<true, false>)
                         : (unit ? NoisyWordsAvx2Of<false, true> : NoisyWordsAvx2Of<false, false>);
  return of(w, rowBase, e, sd, n, g, out);
}
#endif

}  // namespace

// The AVX2 kernels where the processor has them, chosen once.
Kernels const& PickKernels() {
  static Kernels const kernels = [] {
    Kernels k{LightBase, NoisyWordsBase};
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) k = {LightAvx2, NoisyWordsAvx2};
#endif
    return k;
  }();
  return kernels;
}

}  // namespace world::internal

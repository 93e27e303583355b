// The render's vector kernels: a row's noise draws, its output words (and
// their sum) and its light, built twice on x86-64, the second for AVX2 (no
// FMA: the arithmetic stays uncontracted), picked at run time; both give the
// same words.
#include "world_internal.h"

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

void NormalsBase(uint64_t rowBase, uint32_t n, double* g) { NormalsKernel(rowBase, n, g); }
uint64_t WordsBase(WordMap const& w, double const* e, double const* sd, double const* g, uint32_t n, uint16_t* out) {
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

// Sixteen pixels at a time: four words' 16-bit fields, in memory order, are
// the pixels' indices in order; the table's entries gathered by them.
__attribute__((target("avx2"))) void NormalsAvx2(uint64_t rowBase, uint32_t n, double* g) {
  float const* table = NoiseNormals();
  uint32_t const words = n / 4;
  uint64_t const gamma = 0x9E3779B97F4A7C15ull;
  __m256i z = _mm256_set_epi64x(int64_t(rowBase + gamma * 4), int64_t(rowBase + gamma * 3),
                                int64_t(rowBase + gamma * 2), int64_t(rowBase + gamma * 1));
  __m256i const step = _mm256_set1_epi64x(int64_t(gamma * 4));
  uint32_t k = 0;
  for (; k + 4 <= words; k += 4, z = _mm256_add_epi64(z, step)) {
    __m256i w = z;
    w = Mul64(_mm256_xor_si256(w, _mm256_srli_epi64(w, 30)), 0xBF58476D1CE4E5B9ull);
    w = Mul64(_mm256_xor_si256(w, _mm256_srli_epi64(w, 27)), 0x94D049BB133111EBull);
    w = _mm256_xor_si256(w, _mm256_srli_epi64(w, 31));
    __m256i const first = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(w));
    __m256i const second = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(w, 1));
    __m256 const a = _mm256_i32gather_ps(table, first, 4), b = _mm256_i32gather_ps(table, second, 4);
    double* o = g + 4 * size_t(k);
    _mm256_storeu_pd(o, _mm256_cvtps_pd(_mm256_castps256_ps128(a)));
    _mm256_storeu_pd(o + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
    _mm256_storeu_pd(o + 8, _mm256_cvtps_pd(_mm256_castps256_ps128(b)));
    _mm256_storeu_pd(o + 12, _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1)));
  }
  NormalsKernel(rowBase, n, g, k);
}
__attribute__((target("avx2"))) uint64_t WordsAvx2(WordMap const& w, double const* e, double const* sd,
                                                   double const* g, uint32_t n, uint16_t* out) {
  return WordsKernel(w, e, sd, g, n, out);
}
__attribute__((target("avx2"))) void LightAvx2(double const* lit, uint32_t n, double scale, double vEven,
                                               double vOdd, double halfW, double dy, double diag2, int vignetted,
                                               double fullWell, double readVar, double* e, double* sd) {
  LightKernel(lit, n, scale, vEven, vOdd, halfW, dy, diag2, vignetted, fullWell, readVar, e, sd);
}
#endif

}  // namespace

// The AVX2 kernels where the processor has them, chosen once.
Kernels const& PickKernels() {
  static Kernels const kernels = [] {
    Kernels k{NormalsBase, WordsBase, LightBase};
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) k = {NormalsAvx2, WordsAvx2, LightAvx2};
#endif
    return k;
  }();
  return kernels;
}

}  // namespace world::internal

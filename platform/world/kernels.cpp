// The render's vector kernels: the row kernels, and the generator's four
// lanes side by side for processors with AVX2.
#include "world_internal.h"

#include <cmath>
#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace world::internal {
namespace {

// The row kernels: the noise estimates of a row's pairs, and its output
// words at both ends of the band. Built twice on x86-64, the second for
// AVX2 (no FMA: the words' arithmetic stays uncontracted), picked at run
// time; both give the same words.
__attribute__((always_inline)) inline void EstimateKernel(double const* u1, double const* u2, uint32_t n, double* first,
                                                          double* second) {
  for (uint32_t p = 0; p < n; ++p) {
    double r = std::sqrt(-2.0 * FastLog(u1[p])), c, sn;
    FastCosSin2Pi(u2[p], &c, &sn);
    first[p] = r * c;
    second[p] = r * sn;
  }
}

__attribute__((always_inline)) inline void WordsKernel(WordMap const& w, double const* e, double const* sd,
                                                       double const* g, double band, uint32_t n, uint16_t* lo,
                                                       uint16_t* hi) {
  for (uint32_t x = 0; x < n; ++x) {
    lo[x] = ToWord(w, e[x] + sd[x] * (g[x] - band));
    hi[x] = ToWord(w, e[x] + sd[x] * (g[x] + band));
  }
}

void EstimateBase(double const* u1, double const* u2, uint32_t n, double* first, double* second) {
  EstimateKernel(u1, u2, n, first, second);
}
void WordsBase(WordMap const& w, double const* e, double const* sd, double const* g, double band, uint32_t n,
               uint16_t* lo, uint16_t* hi) {
  WordsKernel(w, e, sd, g, band, n, lo, hi);
}

// A row's light after vignetting (when `vignetted`), clipped at the full
// well, and the noise's standard deviation: shot noise (variance e) and
// read noise together, as one Gaussian.
__attribute__((always_inline)) inline void LightKernel(double const* lit, uint32_t n, double scale, double vignetting,
                                                       double halfW, double dy, double diag2, int vignetted,
                                                       double fullWell, double readVar, double* e, double* sd) {
  for (uint32_t x = 0; x < n; ++x) {
    double v = lit[x];
    if (scale != 1) v *= scale;  // the row's share of light that changes in time
    if (vignetted) {
      double dx = double(int32_t(x)) + 0.5 - halfW;
      v *= 1.0 - vignetting * (dx * dx + dy * dy) / diag2;
    }
    if (!(v >= 0)) v = 0;  // no negative light (nor a noise of not a number) from odd settings
    if (v > fullWell) v = fullWell;
    e[x] = v;
    sd[x] = std::sqrt(v + readVar);
  }
}

void LightBase(double const* lit, uint32_t n, double scale, double vignetting, double halfW, double dy, double diag2,
               int vignetted, double fullWell, double readVar, double* e, double* sd) {
  LightKernel(lit, n, scale, vignetting, halfW, dy, diag2, vignetted, fullWell, readVar, e, sd);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void LightAvx2(double const* lit, uint32_t n, double scale, double vignetting,
                                               double halfW, double dy, double diag2, int vignetted, double fullWell,
                                               double readVar, double* e, double* sd) {
  LightKernel(lit, n, scale, vignetting, halfW, dy, diag2, vignetted, fullWell, readVar, e, sd);
}
__attribute__((target("avx2"))) void EstimateAvx2(double const* u1, double const* u2, uint32_t n, double* first,
                                                  double* second) {
  EstimateKernel(u1, u2, n, first, second);
}
__attribute__((target("avx2"))) void WordsAvx2(WordMap const& w, double const* e, double const* sd, double const* g,
                                               double band, uint32_t n, uint16_t* lo, uint16_t* hi) {
  WordsKernel(w, e, sd, g, band, n, lo, hi);
}
#endif

}  // namespace

// The AVX2 kernels where the processor has them, chosen once.
Kernels const& PickKernels() {
  static Kernels const kernels = [] {
    Kernels k{EstimateBase, WordsBase, LightBase};
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) k = {EstimateAvx2, WordsAvx2, LightAvx2};
#endif
    return k;
  }();
  return kernels;
}

#if defined(__x86_64__) && defined(__GNUC__)
bool HasAvx2Draws() {
  static bool const yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

namespace {

// Four generators side by side, one a 64-bit lane: pairs 0 .. count - 1 of
// lane k into u1, u2[k x chunk + i], each lane's draws those of Rng::Uniform
// in its order. The product is taken from 32-bit halves (mod 2^64), and
// (x >> 11) + 1 (at most 2^53) converted exactly from its two halves.
__attribute__((target("avx2"), always_inline)) inline __m256d UniformAvx2(__m256i* state) {
  __m256i const mulLo = _mm256_set1_epi64x(0x4F6CDD1D), mulHi = _mm256_set1_epi64x(0x2545F491);
  __m256i const one = _mm256_set1_epi64x(1), low32 = _mm256_set1_epi64x(0xFFFFFFFF),
                magic = _mm256_set1_epi64x(0x4330000000000000);  // 2^52: its low bits take an integer
  __m256d const two52 = _mm256_set1_pd(4503599627370496.0), two32 = _mm256_set1_pd(4294967296.0),
                scale = _mm256_set1_pd(1.0 / 9007199254740993.0);
  __m256i s = *state;
  s = _mm256_xor_si256(s, _mm256_srli_epi64(s, 12));
  s = _mm256_xor_si256(s, _mm256_slli_epi64(s, 25));
  s = _mm256_xor_si256(s, _mm256_srli_epi64(s, 27));
  *state = s;
  __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(s, mulHi), _mm256_mul_epu32(_mm256_srli_epi64(s, 32), mulLo));
  __m256i r = _mm256_add_epi64(_mm256_mul_epu32(s, mulLo), _mm256_slli_epi64(cross, 32));
  __m256i v = _mm256_add_epi64(_mm256_srli_epi64(r, 11), one);
  __m256d lo = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(v, low32), magic)), two52);
  __m256d hi = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(v, 32), magic)), two52);
  return _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(hi, two32), lo), scale);
}

// A 4 x 4 block of doubles turned: c[k] holds element k of r[0 .. 3].
__attribute__((target("avx2"), always_inline)) inline void Transpose4(__m256d const* r, __m256d* c) {
  __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
  __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
  c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

}  // namespace

__attribute__((target("avx2"))) void DrawLanesAvx2(uint64_t* state, uint32_t count, uint32_t chunk, double* u1,
                                                   double* u2) {
  __m256i s = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(state));
  // Four steps at a time: the 4 x 4 block of draws (a step a vector, a lane
  // an element) turned so that each lane's four land in one store.
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m256d a[4], b[4], lane[4];
    for (int step = 0; step < 4; ++step) a[step] = UniformAvx2(&s), b[step] = UniformAvx2(&s);
    Transpose4(a, lane);
    for (uint32_t k = 0; k < 4; ++k) _mm256_storeu_pd(u1 + k * chunk + i, lane[k]);
    Transpose4(b, lane);
    for (uint32_t k = 0; k < 4; ++k) _mm256_storeu_pd(u2 + k * chunk + i, lane[k]);
  }
  alignas(32) double a[4], b[4];
  for (; i < count; ++i) {
    _mm256_store_pd(a, UniformAvx2(&s));
    _mm256_store_pd(b, UniformAvx2(&s));
    for (uint32_t k = 0; k < 4; ++k) u1[k * chunk + i] = a[k], u2[k * chunk + i] = b[k];
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state), s);
}
#endif

}  // namespace world::internal

// Shared between the world model's own source files: the render (world.cpp)
// and the pieces it is built from.
#pragma once

#include "world.h"

#include <cmath>
#include <cstdint>

namespace world::internal {

inline double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// The scene seen through the lens blur at (u, v) (blur.cpp).
Linear Seen(Scene const& scene, double u, double v, double aspect);

// xorshift64*, the uniform draw in (0, 1] the noise takes from it.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  uint64_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  double Uniform() { return double((Next() >> 11) + 1) * (1.0 / 9007199254740993.0); }
};

// The noise's level of doubt, SetNoiseFallbackBand's (noise.cpp).
double NoiseBand();
// The exact Box-Muller pair of two draws (noise.cpp).
void ExactGauss(double u1, double u2, double* first, double* second);

// The Gaussian noise's estimates (noise.cpp says how they are used), inlined
// into the row kernels.

// log(u) for u in (0, 1]: u = m 2^k with m in [sqrt(1/2), sqrt(2)), and
// log m = 2 atanh((m - 1) / (m + 1)) by its series.
__attribute__((always_inline)) inline double FastLog(double u) {
  int64_t bits = __builtin_bit_cast(int64_t, u), mantissa = bits & 0x000fffffffffffffll;
  // Past sqrt(2), m is halved and the exponent one up.
  int64_t high = mantissa > 0x6a09e667f3bccll ? 1 : 0;
  double k = double(int32_t(bits >> 52) - 1023 + int32_t(high));
  bits = mantissa | ((0x3ffll - high) << 52);
  double m = __builtin_bit_cast(double, bits);
  double t = (m - 1.0) / (m + 1.0), t2 = t * t;
  double p = 1.0 / 17;
  p = p * t2 + 1.0 / 15;
  p = p * t2 + 1.0 / 13;
  p = p * t2 + 1.0 / 11;
  p = p * t2 + 1.0 / 9;
  p = p * t2 + 1.0 / 7;
  p = p * t2 + 1.0 / 5;
  p = p * t2 + 1.0 / 3;
  p = p * t2 + 1.0;
  return k * 0.6931471805599453 + 2.0 * t * p;
}

// cos and sin of 2 pi u for u in (0, 1]: the quarter turn by 4u's nearest
// integer, the rest (|angle| <= pi / 4) by Taylor series.
__attribute__((always_inline)) inline void FastCosSin2Pi(double u, double* c, double* s) {
  double t = u * 4.0;
  double q = (t + 6755399441055744.0) - 6755399441055744.0;  // round to nearest, t <= 4
  double f = (t - q) * 1.5707963267948966, f2 = f * f;
  double sp = 1.0 / 6227020800;
  sp = sp * f2 - 1.0 / 39916800;
  sp = sp * f2 + 1.0 / 362880;
  sp = sp * f2 - 1.0 / 5040;
  sp = sp * f2 + 1.0 / 120;
  sp = sp * f2 - 1.0 / 6;
  sp = sp * f2 + 1.0;
  double sn = f * sp;
  double cp = -1.0 / 87178291200;
  cp = cp * f2 + 1.0 / 479001600;
  cp = cp * f2 - 1.0 / 3628800;
  cp = cp * f2 + 1.0 / 40320;
  cp = cp * f2 - 1.0 / 720;
  cp = cp * f2 + 1.0 / 24;
  cp = cp * f2 - 0.5;
  double cs = cp * f2 + 1.0;
  int quarter = int(q) & 3;
  double x = quarter & 1 ? -sn : cs, y = quarter & 1 ? cs : sn;
  double sign = quarter & 2 ? -1.0 : 1.0;
  *c = sign * x;
  *s = sign * y;
}

// An electron count's output word: gains, black level and the ADC's clip.
struct WordMap {
  double epd, again, black, dgain, maxDn;
};

__attribute__((always_inline)) inline uint16_t ToWord(WordMap const& w, double e) {
  double dn = e / w.epd * w.again + w.black;
  if (!(dn >= 0)) dn = 0;  // (not a number from odd settings: 0, never an undefined conversion)
  if (dn > w.maxDn) dn = w.maxDn;  // the ADC clips
  dn = (dn - w.black) * w.dgain + w.black;
  if (!(dn >= 0)) dn = 0;
  if (dn > w.maxDn) dn = w.maxDn;
  return uint16_t(dn + 0.5);
}

// The row kernels (kernels.cpp), picked once for the processor.
struct Kernels {
  void (*estimate)(double const* u1, double const* u2, uint32_t n, double* first, double* second);
  void (*words)(WordMap const& w, double const* e, double const* sd, double const* g, double band, uint32_t n,
                uint16_t* lo, uint16_t* hi);
  void (*light)(double const* lit, uint32_t n, double scale, double vignetting, double halfW, double dy, double diag2,
                int vignetted, double fullWell, double readVar, double* e, double* sd);
};
Kernels const& PickKernels();

#if defined(__x86_64__) && defined(__GNUC__)
#define WORLD_AVX2_DRAWS 1
// Whether the processor has AVX2 for the generator's lanes (kernels.cpp).
bool HasAvx2Draws();
// Four generators side by side (kernels.cpp): pairs 0 .. count - 1 of lane
// k into u1, u2[k x chunk + i], each lane's draws those of Rng::Uniform in
// its order; `state` the four lanes' states, advanced.
void DrawLanesAvx2(uint64_t* state, uint32_t count, uint32_t chunk, double* u1, double* u2);
#else
#define WORLD_AVX2_DRAWS 0
#endif

// The generator's jump ahead (jump.cpp).
struct RngJump {
  static constexpr int kPowers = 48;  // up to 2^48 draws
  uint64_t m[kPowers][64];
  static uint64_t Apply(uint64_t const* mat, uint64_t v);
  RngJump();
  uint64_t Advance(uint64_t state, uint64_t draws) const;
  // The matrix of a jump of `draws` draws.
  void Matrix(uint64_t draws, uint64_t* out) const;
};
RngJump const& Jump();

// A row's uniform pairs in the generator's order, drawn as four runs side by
// side (each run started by a jump): the same numbers as one run, without
// every draw waiting for the one before (jump.cpp).
struct RowDraws {
  static constexpr uint32_t kLanes = 4, kMinPairs = 64;
  uint64_t jumpPairs = 0;  // the lane length the matrix below jumps over
  uint64_t jump[64];

  void Draw(RngJump const& j, Rng& rng, uint32_t pairs, double* u1, double* u2);
};

}  // namespace world::internal

#include "world.h"

#include "background.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <vector>

namespace world {
namespace {

// The 4 x 6 colour chart: the classic 24-patch chart's published 8-bit
// sRGB values (D65), neutrals on the bottom row, taken to linear
// reflectances by the sRGB transfer function. The sensor's channels see a
// patch's linear value times the illuminant's channel response, so a
// balanced render of the chart is these values under any light.
uint8_t const kChartSrgb[24][3] = {
    {115, 82, 68},  {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
    {214, 126, 44}, {80, 91, 166},   {193, 90, 99},  {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},  {70, 148, 73},   {175, 54, 60},  {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},  {52, 52, 52},
};

double SrgbToLinear(uint8_t v) {
  double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct ChartTable {
  Linear at[24];
  ChartTable() {
    for (int i = 0; i < 24; ++i)
      at[i] = {SrgbToLinear(kChartSrgb[i][0]), SrgbToLinear(kChartSrgb[i][1]), SrgbToLinear(kChartSrgb[i][2])};
  }
};
Linear const& ChartPatch(int i) {
  static ChartTable const table;
  return table.at[i];
}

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

// The Gaussian noise is Box-Muller on two uniform draws, r cos a for one
// pixel and r sin a for the next, r = sqrt(-2 log u1), a = 2 pi u2, with
// libm's log, cos and sin. Those calls were most of a frame's time, so each
// pair is first evaluated with the polynomials below (absolute error well
// under 1e-13) and a pixel's output taken from them only where the whole
// interval of kNoiseSlack around the estimate maps to one output word; the
// rest fall back to libm. The output is the libm one, bit for bit, at any
// band at least as wide as the estimate's error.
std::atomic<double> noiseBand{1e-9};

// Frames of at least this many pixels are rendered in bands of at least
// this many rows on the workers.
constexpr uint64_t kParallelPixels = 32768;
constexpr uint32_t kMinBandRows = 8;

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

// The row kernels: the noise estimates of a row's pairs, and its output
// words at both ends of the band. Built twice on x86-64, the second for
// AVX2 (no FMA: the words' arithmetic stays uncontracted), picked at run
// time; both give the same words.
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

struct Kernels {
  decltype(&EstimateBase) estimate = EstimateBase;
  decltype(&WordsBase) words = WordsBase;
  decltype(&LightBase) light = LightBase;
};

// The AVX2 kernels where the processor has them, chosen once.
Kernels const& PickKernels() {
  static Kernels const kernels = [] {
    Kernels k;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) k = {EstimateAvx2, WordsAvx2, LightAvx2};
#endif
    return k;
  }();
  return kernels;
}

// The exact Box-Muller pair of two draws.
inline void ExactGauss(double u1, double u2, double* first, double* second) {
  double r = std::sqrt(-2.0 * std::log(u1)), a = 6.283185307179586 * u2;
  *second = r * std::sin(a);
  *first = r * std::cos(a);
}

// Which channel (0 R, 1 G, 2 B) a pixel of the mosaic carries.
int Channel(Bayer order, uint32_t x, uint32_t y) {
  static int const kTable[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
  return kTable[int(order)][(y & 1) * 2 + (x & 1)];
}

double Pick(Linear const& c, int ch) { return ch == 0 ? c.r : ch == 1 ? c.g : c.b; }

// The scene seen through the blur: a 7 x 7 Gaussian-weighted sampling of
// the reflectance over +-2 sigma, clamped to the scene.
Linear Seen(Scene const& scene, double u, double v, double aspect) {
  if (scene.blur <= 0) return Reflectance(scene, u, v);
  struct Weights {
    double w[7];
    Weights() {
      for (int i = 0; i < 7; ++i) {
        double t = (i - 3) * (2.0 / 3.0);
        w[i] = std::exp(-0.5 * t * t);
      }
    }
  };
  static Weights const kWeights;
  double const* weights = kWeights.w;
  Linear acc{0, 0, 0};
  double total = 0;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) {
      double w = weights[i] * weights[j];
      double su = u + (i - 3) * (2.0 / 3.0) * scene.blur, sv = v + (j - 3) * (2.0 / 3.0) * scene.blur * aspect;
      su = su < 0 ? 0 : su > 1 ? 1 : su;
      sv = sv < 0 ? 0 : sv > 1 ? 1 : sv;
      Linear r = Reflectance(scene, su, sv);
      acc.r += w * r.r;
      acc.g += w * r.g;
      acc.b += w * r.b;
      total += w;
    }
  return {acc.r / total, acc.g / total, acc.b / total};
}

// The sensor's channel sensitivities at a wavelength (nm), unscaled.
Linear Sensitivity(double nm) {
  auto bell = [](double x, double centre, double sigma) {
    double t = (x - centre) / sigma;
    return std::exp(-0.5 * t * t);
  };
  double irCut = 1.0 / (1.0 + std::exp((nm - 655.0) / 10.0));
  return {bell(nm, 605, 30) * irCut, bell(nm, 535, 38), bell(nm, 460, 28)};
}

// Planck's spectral radiance at a wavelength (nm), up to a constant:
// lambda^-5 / (exp(c2 / (lambda T)) - 1), lambda in micrometres, c2 the
// second radiation constant in micrometre kelvin.
double Planck(double nm, double kelvin) {
  double um = nm * 1e-3;
  return 1.0 / (um * um * um * um * um * std::expm1(14387.77 / (um * kelvin)));
}

// The raw channel response to a black body, plus for a fluorescent tube
// its mercury lines, each with a share of the continuum's power over the
// band; unscaled.
Linear SpectralResponse(double kelvin, bool fluorescent) {
  // The sensitivities at the 69 samples, worked out once.
  struct Table {
    Linear at[69];
    Table() {
      for (int i = 0; i <= 68; ++i) at[i] = Sensitivity(380.0 + 5.0 * i);
    }
  };
  static Table const kTable;
  Linear acc{0, 0, 0};
  double power = 0;
  for (int i = 0; i <= 68; ++i) {
    double p = Planck(380.0 + 5.0 * i, kelvin);
    Linear const& c = kTable.at[i];
    acc.r += p * c.r;
    acc.g += p * c.g;
    acc.b += p * c.b;
    power += p;
  }
  if (fluorescent) {
    struct Line {
      double nm, share;
    } const kMercury[] = {{546.1, 0.04}, {435.8, 0.01}};
    for (auto const& line : kMercury) {
      Linear c = Sensitivity(line.nm);
      acc.r += line.share * power * c.r;
      acc.g += line.share * power * c.g;
      acc.b += line.share * power * c.b;
    }
  }
  return acc;
}

double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

Linear Reflectance(Scene const& scene, double u, double v) {
  switch (scene.kind) {
    case SceneKind::kGreyCard: return {scene.reflectance, scene.reflectance, scene.reflectance};
    case SceneKind::kGradient: {
      double r = scene.reflectance * 2.0 * u;
      return {r, r, r};
    }
    case SceneKind::kColourChart: {
      int col = int(u * 6.0), row = int(v * 4.0);
      if (col > 5) col = 5;
      if (row > 3) row = 3;
      return ChartPatch(row * 6 + col);
    }
  }
  return {0, 0, 0};
}

Linear IlluminantBalance(Illuminant const& light) { return IlluminantBalance(light.colourTemperature, light.spectrum); }

Linear IlluminantBalance(double kelvin, LightSpectrum spectrum) {
  if (spectrum == LightSpectrum::kSmoothFit) {
    // A smooth fit of a black body's red and blue against green, relative
    // to a 5000 K source: warm light is red-heavy, cool light blue-heavy.
    double t = kelvin > 1000 ? (kelvin < 40000 ? kelvin : 40000) : 1000;
    double k = std::log(t / 5000.0);
    return {std::exp(-0.9 * k), 1.0, std::exp(1.1 * k)};
  }
  // The channels scaled to read a 5000 K black body as neutral.
  static Linear const kWhite = SpectralResponse(5000, false);
  double t = kelvin >= 1000 ? (kelvin < 40000 ? kelvin : 40000) : 1000;  // NaN: 1000
  Linear c = SpectralResponse(t, spectrum == LightSpectrum::kFluorescent);
  return {c.r / kWhite.r / (c.g / kWhite.g), 1.0, c.b / kWhite.b / (c.g / kWhite.g)};
}

bool TimeVarying(Illuminant const& light) {
  bool flicker = light.mainsHz > 0 && std::isfinite(light.mainsHz) && light.flickerDepth > 0;
  bool step = light.stepEv != 0 && !std::isnan(light.stepEv) && !std::isnan(light.stepAtSeconds);
  return flicker || step;
}

double RelativeLight(Illuminant const& light, double start, double seconds) {
  bool flicker = light.mainsHz > 0 && std::isfinite(light.mainsHz) && light.flickerDepth > 0;
  bool step = light.stepEv != 0 && !std::isnan(light.stepEv) && !std::isnan(light.stepAtSeconds);
  double depth = flicker ? Clamp(light.flickerDepth, 0, 1) : 0;
  double w = 4.0 * 3.141592653589793 * light.mainsHz;  // the light pulses at twice the mains
  double after = step ? std::exp2(Clamp(light.stepEv, -64, 32)) : 1;
  if (!(seconds > 0) || !std::isfinite(seconds)) {
    double level = flicker ? 1 - depth * std::cos(w * start) : 1;
    return step && start >= light.stepAtSeconds ? level * after : level;
  }
  // The integral of 1 - d cos(w t) over [p, q], the sines' difference as a
  // product so that short windows late in the run lose nothing.
  auto integral = [&](double p, double q) {
    if (!(q > p)) return 0.0;
    double span = q - p;
    if (!flicker) return span;
    return span - depth * 2.0 * std::cos(w * (p + q) * 0.5) * std::sin(w * span * 0.5) / w;
  };
  double end = start + seconds;
  if (!step) return integral(start, end) / seconds;
  double at = light.stepAtSeconds;
  return (integral(start, std::min(end, at)) + after * integral(std::max(start, at), end)) / seconds;
}

void PatchCentre(Scene const& scene, double t, double* u, double* v) {
  *u = scene.patch.u + scene.patch.uPerSecond * t;
  *v = scene.patch.v + scene.patch.vPerSecond * t;
}

Scene WithWindow(Scene room, double contrast, double share, double u, double v) {
  share = Clamp(share, 0, 1);
  double h = 0.4, w = share / h;
  if (w > 1) w = 1, h = share;
  room.patch = Patch{};
  room.patch.width = w;
  room.patch.height = h;
  room.patch.u = u;
  room.patch.v = v;
  room.patch.reflectance = contrast * room.reflectance;
  return room;
}

double BlurForFocus(double focusDistance, double subjectDistance, double blurPerDioptre) {
  if (focusDistance <= 0 || subjectDistance <= 0) return 0;
  return std::fabs(1.0 / focusDistance - 1.0 / subjectDistance) * blurPerDioptre;
}

double ExpectedDn(double reflectance, Illuminant const& light, RawRequest const& rq, SensorResponse const& s) {
  double e = reflectance * light.lux * rq.exposureSeconds * s.electronsPerLuxSecond;
  if (e > s.fullWell) e = s.fullWell;
  double maxDn = double((1u << rq.bitDepth) - 1);
  double dn = e / s.electronsPerDn * rq.analogGain + rq.blackLevel;
  if (dn > maxDn) dn = maxDn;
  dn = (dn - rq.blackLevel) * rq.digitalGain + rq.blackLevel;
  return dn > maxDn ? maxDn : dn;
}

double SetNoiseFallbackBand(double band) { return noiseBand.exchange(band > 1e-9 ? band : 1e-9); }

namespace {

// The render's frame-wide settings, worked out once and shared by every band
// of rows.
struct Frame {
  Scene const* scene;
  RawRequest const* rq;
  SensorResponse const* s;
  Illuminant const* light;
  uint8_t* base;
  uint32_t stride, width;
  Linear bal, flat;
  double perRefl, maxDn, readVar, aspect, halfW, halfH, diag2;
  bool uniform, chart, timed, patched, perRowLight;
  int samples;
  std::vector<int> colCells;  // a chart's cells per column, `samples` a column
  double rowsSpanned, frameStart, lineTime, patchLevel, band;
  Kernels kernels;
  WordMap map;
};

// The chart cells a pixel's blur samples fall in along one axis.
void Cells(Frame const& f, double w, double scale, int n, int* key) {
  for (int i = 0; i < f.samples; ++i) {
    double t = f.samples == 1 ? w : w + (i - 3) * (2.0 / 3.0) * f.scene->blur * scale;
    if (f.samples > 1) t = t < 0 ? 0 : t > 1 ? 1 : t;
    int c = int(t * n);
    key[i] = c > n - 1 ? n - 1 : c;
  }
}

// xorshift64's state transition is linear over GF(2): a jump of n draws is
// the n-th power of its 64 x 64 bit matrix, applied as the powers of two of
// n's bits. Each matrix is kept as the images of the 64 unit vectors.
struct RngJump {
  static constexpr int kPowers = 48;  // up to 2^48 draws
  uint64_t m[kPowers][64];
  static uint64_t Apply(uint64_t const* mat, uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; v != 0; ++i, v >>= 1)
      if (v & 1) r ^= mat[i];
    return r;
  }
  RngJump() {
    for (int i = 0; i < 64; ++i) {
      uint64_t v = 1ull << i;
      v ^= v >> 12;
      v ^= v << 25;
      v ^= v >> 27;
      m[0][i] = v;
    }
    for (int k = 1; k < kPowers; ++k)
      for (int i = 0; i < 64; ++i) m[k][i] = Apply(m[k - 1], m[k - 1][i]);
  }
  uint64_t Advance(uint64_t state, uint64_t draws) const {
    for (int k = 0; k < kPowers && draws != 0; ++k, draws >>= 1)
      if (draws & 1) state = Apply(m[k], state);
    return state;
  }
  // The matrix of a jump of `draws` draws.
  void Matrix(uint64_t draws, uint64_t* out) const {
    for (int i = 0; i < 64; ++i) out[i] = Advance(1ull << i, draws);
  }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define WORLD_AVX2_DRAWS 1
bool HasAvx2Draws() {
  static bool const yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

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
#else
#define WORLD_AVX2_DRAWS 0
#endif

// A row's uniform pairs in the generator's order, drawn as four runs side by
// side (each run started by a jump): the same numbers as one run, without
// every draw waiting for the one before.
struct RowDraws {
  static constexpr uint32_t kLanes = 4, kMinPairs = 64;
  uint64_t jumpPairs = 0;  // the lane length the matrix below jumps over
  uint64_t jump[64];

  void Draw(RngJump const& j, Rng& rng, uint32_t pairs, double* u1, double* u2) {
    if (pairs < kMinPairs) {
      for (uint32_t p = 0; p < pairs; ++p) u1[p] = rng.Uniform(), u2[p] = rng.Uniform();
      return;
    }
    uint32_t const chunk = (pairs + kLanes - 1) / kLanes, last = pairs - (kLanes - 1) * chunk;
    if (jumpPairs != chunk) {
      j.Matrix(2ull * chunk, jump);
      jumpPairs = chunk;
    }
    Rng lane[kLanes] = {rng, rng, rng, rng};
    for (uint32_t k = 1; k < kLanes; ++k) lane[k].s = RngJump::Apply(jump, lane[k - 1].s);
    uint32_t i = 0;
#if WORLD_AVX2_DRAWS
    if (HasAvx2Draws()) {
      uint64_t state[kLanes] = {lane[0].s, lane[1].s, lane[2].s, lane[3].s};
      DrawLanesAvx2(state, last, chunk, u1, u2);
      for (uint32_t k = 0; k < kLanes; ++k) lane[k].s = state[k];
      i = last;
    }
#endif
    for (; i < last; ++i)
      for (uint32_t k = 0; k < kLanes; ++k) {
        uint32_t at = k * chunk + i;
        u1[at] = lane[k].Uniform();
        u2[at] = lane[k].Uniform();
      }
    for (; i < chunk; ++i)
      for (uint32_t k = 0; k + 1 < kLanes; ++k) {
        uint32_t at = k * chunk + i;
        u1[at] = lane[k].Uniform();
        u2[at] = lane[k].Uniform();
      }
    rng = lane[kLanes - 1];
  }
};

RngJump const& Jump() {
  static RngJump const kJump;
  return kJump;
}

// Rows [y0, y1) of the frame; their words' sum. The noise of row y takes the
// Gaussian draws from pixel y x width on, as one pass over the frame would:
// the band starts its generator there and, where a pair straddles the rows
// before it, works out that pair's second draw again.
uint64_t RenderRows(Frame const& f, uint32_t y0, uint32_t y1) {
  RawRequest const& rq = *f.rq;
  Scene const& scene = *f.scene;
  uint32_t const width = f.width;
  int const samples = f.samples;
  uint64_t sum = 0;
  Rng rng(rq.seed);
  bool haveSpare = false;
  double spareEst = 0, spareU1 = 0, spareU2 = 0;
  auto* const Estimate = f.kernels.estimate;
  auto* const Words = f.kernels.words;
  auto* const Light = f.kernels.light;
  RngJump const& jumps = Jump();
  RowDraws draws;
  if (rq.noise && y0 > 0) {
    uint64_t before = uint64_t(y0) * width;  // the draws the rows above took
    uint64_t pairs = (before + 1) / 2;
    haveSpare = (before & 1) != 0;
    rng.s = Jump().Advance(rng.s, 2 * pairs - (haveSpare ? 2 : 0));
    if (haveSpare) {
      spareU1 = rng.Uniform(), spareU2 = rng.Uniform();
      double first;
      Estimate(&spareU1, &spareU2, 1, &first, &spareEst);
    }
  }

  std::vector<Linear> refl(f.uniform ? 0 : width);
  int rowCells[7] = {}, lastRowCells[7] = {};
  bool haveRefl = false;
  // The light before vignetting, after it and the noise's standard
  // deviation, a row at a time; a row repeats the last one of its parity
  // but for the vignetting.
  std::vector<double> eRow[2] = {std::vector<double>(width), std::vector<double>(width)};
  std::vector<double> sdRow[2] = {std::vector<double>(width), std::vector<double>(width)};
  std::vector<double> litRow[2] = {std::vector<double>(width), std::vector<double>(width)};
  bool rowValid[2] = {false, false};
  // The row's Gaussian draws: each pair's uniforms and estimates.
  size_t const pairsMax = rq.noise ? width / 2 + 1 : 0;
  std::vector<double> pairU1(pairsMax), pairU2(pairsMax), pairFirst(pairsMax), pairSecond(pairsMax);
  std::vector<double> gRow(rq.noise ? width + 1 : 0);
  std::vector<uint16_t> hiRow(gRow.size());
  Patch const& patch = scene.patch;
  Linear const patchRefl{f.patchLevel, f.patchLevel, f.patchLevel};
  int32_t patchCols[2][2] = {{0, 0}, {0, 0}};  // [parity]: the patch's columns the cached row was lit with
  WordMap const& map = f.map;

  for (uint32_t y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(f.base + size_t(y) * f.stride);
    double v = (y + 0.5) / rq.height;
    double dy = y + 0.5 - f.halfH;
    if (!f.uniform) {
      bool redo = !haveRefl;
      if (f.chart) {
        Cells(f, v, f.aspect, 4, rowCells);
        redo = redo || std::memcmp(rowCells, lastRowCells, sizeof rowCells) != 0;
        std::memcpy(lastRowCells, rowCells, sizeof rowCells);
      }
      if (redo) {
        for (uint32_t x = 0; x < width; ++x) {
          if (f.chart && x > 0 &&
              std::memcmp(&f.colCells[size_t(x) * samples], &f.colCells[size_t(x - 1) * samples],
                          samples * sizeof(int)) == 0)
            refl[x] = refl[x - 1];
          else
            refl[x] = Seen(scene, (x + 0.5) / rq.width, v, f.aspect);
        }
        haveRefl = true;
        rowValid[0] = rowValid[1] = false;
      }
    }
    int parity = int(y & 1);
    std::vector<double>& eBase = eRow[parity];
    std::vector<double>& sd = sdRow[parity];
    std::vector<double>& eLit = litRow[parity];
    // The sensor row this row stands for, and when its exposure starts.
    double rowStart = 0, scale = 1;
    if (f.timed || f.patched) {
      double sensorRow = (y + 0.5) * f.rowsSpanned / rq.height - 0.5;
      rowStart = f.frameStart + sensorRow * f.lineTime;
      if (f.timed) scale = RelativeLight(*f.light, rowStart, rq.exposureSeconds);
      if (rq.extraLux && f.light->lux > 0) {
        double const extra = rq.extraLux(rowStart, rq.exposureSeconds);
        if (std::isfinite(extra) && extra > 0) scale += extra / f.light->lux;
      }
    }
    int32_t x0 = 0, x1 = 0;  // the patch's columns in this row
    if (f.patched) {
      double pu, pv;
      PatchCentre(scene, rowStart + rq.exposureSeconds * 0.5, &pu, &pv);
      if (std::fabs(v - pv) < patch.height * 0.5) {
        double lo = (pu - patch.width * 0.5) * rq.width - 0.5, hi = (pu + patch.width * 0.5) * rq.width - 0.5;
        x0 = int32_t(std::ceil(Clamp(lo, 0, width)));
        x1 = int32_t(std::ceil(Clamp(hi, 0, width)));
      }
      if (x0 >= x1) x0 = x1 = 0;
      if (x0 != patchCols[parity][0] || x1 != patchCols[parity][1]) rowValid[parity] = false;
      patchCols[parity][0] = x0;
      patchCols[parity][1] = x1;
    }
    if (!rowValid[parity]) {
      auto lit = [&](uint32_t x, Linear const& r) {
        int ch = Channel(rq.bayer, x, y);
        eLit[x] = rq.monochrome ? (r.r * f.bal.r + r.g * f.bal.g + r.b * f.bal.b) / 3.0 * f.perRefl
                                : Pick(r, ch) * Pick(f.bal, ch) * f.perRefl;
      };
      for (uint32_t x = 0; x < width; ++x) lit(x, f.uniform ? f.flat : refl[x]);
      for (int32_t x = x0; x < x1; ++x) lit(uint32_t(x), patchRefl);
      if (!f.perRowLight)
        Light(eLit.data(), width, 1, 0, 0, 0, 0, 0, f.s->fullWell, f.readVar, eBase.data(), sd.data());
      rowValid[parity] = true;
    }
    if (f.perRowLight)
      Light(eLit.data(), width, scale, scene.vignetting, f.halfW, dy, f.diag2, scene.vignetting != 0 ? 1 : 0,
            f.s->fullWell, f.readVar, eBase.data(), sd.data());
    if (!rq.noise) {
      for (uint32_t x = 0; x < width; ++x) row[x] = ToWord(map, eBase[x]);
      for (uint32_t x = 0; x < width; ++x) sum += row[x];
      continue;
    }
    // The row's draws, in the order the pixels take them: a spare from the
    // row before, then pairs; a pair's second left over is the next spare.
    uint32_t lead = haveSpare ? 1 : 0, pairs = (width - lead + 1) / 2;
    draws.Draw(jumps, rng, pairs, pairU1.data(), pairU2.data());
    Estimate(pairU1.data(), pairU2.data(), pairs, pairFirst.data(), pairSecond.data());
    if (lead) gRow[0] = spareEst;
    for (uint32_t p = 0; p < pairs; ++p) {
      gRow[lead + 2 * p] = pairFirst[p];
      gRow[lead + 2 * p + 1] = pairSecond[p];
    }
    // The words at both ends of the band; where they differ, the exact draw.
    Words(map, eBase.data(), sd.data(), gRow.data(), f.band, width, row, hiRow.data());
    uint32_t differ = 0;  // any bit that differs (an OR of the XORs vectorises; a bool OR of compares does not)
    uint64_t rowSum = 0;
    uint16_t const* hi = hiRow.data();
    for (uint32_t x = 0; x < width; ++x) differ |= uint32_t(row[x] ^ hi[x]), rowSum += row[x];
    for (uint32_t x = 0; differ != 0 && x < width; ++x) {
      if (row[x] != hiRow[x]) {
        bool spare = x < lead, second = spare || ((x - lead) & 1) != 0;
        uint32_t p = spare ? 0 : (x - lead) / 2;
        double first, other;
        ExactGauss(spare ? spareU1 : pairU1[p], spare ? spareU2 : pairU2[p], &first, &other);
        rowSum -= row[x];
        row[x] = ToWord(map, eBase[x] + sd[x] * (second ? other : first));
        rowSum += row[x];
      }
    }
    sum += rowSum;
    haveSpare = pairs > 0 && lead + 2 * pairs > width;
    if (haveSpare) spareEst = pairSecond[pairs - 1], spareU1 = pairU1[pairs - 1], spareU2 = pairU2[pairs - 1];
  }
  return sum;
}

// The render's workers: a frame's bands of rows are shared out among them
// and the calling thread. Each band's words depend on nothing but the frame,
// so the frame is the same at any number of workers.
class RenderPool {
 public:
  static RenderPool& Instance() {
    static RenderPool pool;
    return pool;
  }
  unsigned Threads() const { return threads_.load(std::memory_order_relaxed); }
  unsigned SetThreads(unsigned n) { return threads_.exchange(n < 1 ? 1 : n > kMaxThreads ? kMaxThreads : n); }

  // Runs job(band) for bands 0 .. count - 1 on up to Threads() threads.
  void Run(unsigned count, std::function<void(unsigned)> const& job) {
    unsigned const helpers = std::min(Threads(), count) - 1;
    if (helpers == 0) {
      for (unsigned b = 0; b < count; ++b) job(b);
      return;
    }
    // One frame at a time on the pool; background work takes it only when free.
    std::unique_lock<std::mutex> frameLock(frame_, std::defer_lock);
    if (!Pending::OnBackgroundThread()) {
      frameLock.lock();
    } else if (!frameLock.try_lock()) {
      for (unsigned b = 0; b < count; ++b) job(b);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      while (workers_.size() < helpers) workers_.emplace_back([this] { Work(); });
      job_ = &job;
      count_ = count;
      next_.store(0);
      wanted_ = helpers;
      busy_ = helpers;
      ++round_;
    }
    wake_.notify_all();
    Take(job, count);
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [this] { return busy_ == 0; });
    job_ = nullptr;
  }

  ~RenderPool() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  static constexpr unsigned kMaxThreads = 64;
  RenderPool() {
#if defined(__GLIBC__)
    // The models take and free buffers of megabytes every frame (renders,
    // the statistics' copies and tables, the back end's planes): the
    // allocator keeps such memory for the next frame instead of handing it
    // back to the system and faulting its pages in again.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    unsigned n = std::thread::hardware_concurrency();
    if (char const* e = std::getenv("WORLD_RENDER_THREADS")) n = unsigned(std::strtoul(e, nullptr, 10));
    SetThreads(n == 0 ? 1 : std::min(n, 8u));
  }
  void Take(std::function<void(unsigned)> const& job, unsigned count) {
    for (unsigned b; (b = next_.fetch_add(1)) < count;) job(b);
  }
  void Work() {
    uint64_t seen = 0;
    for (;;) {
      std::function<void(unsigned)> const* job;
      unsigned count;
      {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return stop_ || (round_ != seen && wanted_ > 0); });
        if (stop_) return;
        seen = round_;
        --wanted_;
        job = job_;
        count = count_;
      }
      Take(*job, count);
      std::lock_guard<std::mutex> lock(m_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::atomic<unsigned> threads_{1};
  std::mutex frame_, m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  std::function<void(unsigned)> const* job_ = nullptr;
  unsigned count_ = 0, wanted_ = 0, busy_ = 0;
  uint64_t round_ = 0;
  std::atomic<unsigned> next_{0};
  bool stop_ = false;
};

}  // namespace

unsigned SetRenderThreads(unsigned threads) { return RenderPool::Instance().SetThreads(threads); }
unsigned RenderThreads() { return RenderPool::Instance().Threads(); }

double RenderRaw(Scene const& scene, Illuminant const& light, RawRequest const& rq, void* destination, uint32_t stride,
                 SensorResponse const& s) {
  if (rq.width == 0 || rq.height == 0 || rq.bitDepth == 0 || rq.bitDepth > 16) return 0;
  Frame f;
  f.scene = &scene;
  f.rq = &rq;
  f.s = &s;
  f.light = &light;
  f.base = static_cast<uint8_t*>(destination);
  f.stride = stride;
  f.width = rq.width;
  f.bal = IlluminantBalance(light);
  f.flat = Reflectance(scene, 0, 0);
  f.perRefl = light.lux * rq.exposureSeconds * s.electronsPerLuxSecond;
  f.maxDn = double((1u << rq.bitDepth) - 1);
  f.readVar = s.readNoise * s.readNoise;
  f.uniform = scene.kind == SceneKind::kGreyCard;
  f.chart = scene.kind == SceneKind::kColourChart;
  f.aspect = double(rq.width) / rq.height;  // blur is a fraction of the width
  // Vignetting by the distance from the centre, in units of the half diagonal.
  f.halfW = rq.width / 2.0, f.halfH = rq.height / 2.0, f.diag2 = f.halfW * f.halfW + f.halfH * f.halfH;
  // A pixel's seen reflectance is a function of the chart cells its blur
  // samples fall in (a chart), of its column alone (a gradient) or of
  // nothing (a grey card): a row is worked out again only when its cells
  // change, and a pixel only when its columns' cells do.
  f.samples = scene.blur > 0 ? 7 : 1;
  f.colCells.resize(f.chart ? size_t(rq.width) * f.samples : 0);
  for (uint32_t x = 0; f.chart && x < rq.width; ++x)
    Cells(f, (x + 0.5) / rq.width, 1.0, 6, &f.colCells[size_t(x) * f.samples]);
  // Light that changes in time: each row's share by its exposure window, and
  // the patch where it is at the middle of that window.
  f.timed = TimeVarying(light) || bool(rq.extraLux);
  Patch const& patch = scene.patch;
  f.patched = patch.width > 0 && patch.height > 0 &&
              std::isfinite(patch.width + patch.height + patch.u + patch.v + patch.uPerSecond + patch.vPerSecond +
                            patch.reflectance);
  f.perRowLight = scene.vignetting != 0 || f.timed;
  f.rowsSpanned = rq.sensorRows != 0 ? rq.sensorRows : rq.height;
  f.frameStart = std::isfinite(rq.frameStartSeconds) ? rq.frameStartSeconds : 0;
  f.lineTime = std::isfinite(rq.lineSeconds) ? rq.lineSeconds : 0;
  f.patchLevel = f.patched ? std::max(patch.reflectance, 0.0) : 0;
  f.band = noiseBand.load(std::memory_order_relaxed);
  f.kernels = PickKernels();
  f.map = {s.electronsPerDn, rq.analogGain, double(rq.blackLevel), rq.digitalGain, f.maxDn};
  if (rq.noise) Jump();  // made once, before any worker needs it

  // Bands of rows for the workers: small frames in one.
  RenderPool& pool = RenderPool::Instance();
  uint64_t const pixels = uint64_t(rq.width) * rq.height;
  unsigned const threads = pixels >= kParallelPixels ? pool.Threads() : 1;
  uint32_t const rowsPerBand =
      threads <= 1 ? rq.height : std::max<uint32_t>(kMinBandRows, rq.height / (threads * 4) + 1);
  unsigned const bands = unsigned((rq.height + rowsPerBand - 1) / rowsPerBand);
  // Whole words: an integer sum is the double one, exactly (below 2^53).
  std::vector<uint64_t> sums(bands, 0);
  pool.Run(bands, [&](unsigned b) {
    uint32_t y0 = b * rowsPerBand, y1 = std::min<uint32_t>(rq.height, y0 + rowsPerBand);
    sums[b] = RenderRows(f, y0, y1);
  });
  uint64_t sum = 0;
  for (uint64_t v : sums) sum += v;
  // Defects read their level whatever the light.
  for (unsigned i = 0; rq.defects != nullptr && i < rq.defectCount; ++i) {
    Defect const& d = rq.defects[i];
    if (!(d.u >= 0 && d.u < 1 && d.v >= 0 && d.v < 1)) continue;
    uint32_t x = uint32_t(d.u * rq.width), y = uint32_t(d.v * rq.height);
    double level = d.level < 0 ? 0 : d.level > 1 ? 1 : d.level;
    uint16_t& at = reinterpret_cast<uint16_t*>(f.base + size_t(y) * stride)[x];
    sum -= at;
    at = uint16_t(level * f.maxDn + 0.5);
    sum += at;
  }
  return double(sum) / (double(rq.width) * rq.height);
}

}  // namespace world

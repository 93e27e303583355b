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

// The row kernels (kernels.cpp), picked once for the processor: a row's
// light and noise deviation, and its standard normal draws (NoiseNormals'
// entries by NoiseWord's fields) with its output words.
struct Kernels {
  // Vignetting `vEven` on the row's even columns, `vOdd` on its odd ones
  // (their colour channels').
  void (*light)(double const* lit, uint32_t n, double scale, double vEven, double vOdd, double halfW, double dy,
                double diag2, int vignetted, double fullWell, double readVar, double* e, double* sd);
  // The row's noise draws (g: room for them) and its output words, e + sd
  // x draw; returns the words' sum.
  uint64_t (*noisyWords)(WordMap const& w, uint64_t rowBase, double const* e, double const* sd, uint32_t n, double* g,
                         uint16_t* out);
};
Kernels const& PickKernels();

}  // namespace world::internal

// The sensor noise's Gaussian draws: the band of doubt around their
// estimates and the exact draw the doubtful pixels take.
#include "world.h"

#include "world_internal.h"

#include <atomic>
#include <cmath>

namespace world {
namespace {

// The Gaussian noise is Box-Muller on two uniform draws, r cos a for one
// pixel and r sin a for the next, r = sqrt(-2 log u1), a = 2 pi u2, with
// libm's log, cos and sin. Those calls were most of a frame's time, so each
// pair is first evaluated with FastLog and FastCosSin2Pi (world_internal.h;
// absolute error well under 1e-13) and a pixel's output taken from them only
// where the whole band around the estimate maps to one output word; the
// rest fall back to libm. The output is the libm one, bit for bit, at any
// band at least as wide as the estimate's error.
std::atomic<double> noiseBand{1e-9};

}  // namespace

double internal::NoiseBand() { return noiseBand.load(std::memory_order_relaxed); }

// The exact Box-Muller pair of two draws.
void internal::ExactGauss(double u1, double u2, double* first, double* second) {
  double r = std::sqrt(-2.0 * std::log(u1)), a = 6.283185307179586 * u2;
  *second = r * std::sin(a);
  *first = r * std::cos(a);
}

double SetNoiseFallbackBand(double band) { return noiseBand.exchange(band > 1e-9 ? band : 1e-9); }

}  // namespace world

// The illuminant: its colour at the sensor by its spectrum, and its level in
// time (mains flicker, a step).
#include "world.h"

#include "world_internal.h"

#include <algorithm>
#include <cmath>

namespace world {

using internal::Clamp;

namespace {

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

}  // namespace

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

}  // namespace world

// What a camera sees: a scene under an illuminant, and the raw frame a
// sensor makes of it for one exposure.
//
// The render is a sensor-physics model, not a picture: scene radiance from
// the illuminant's lux and colour temperature and the scene's reflectance,
// electrons collected in the exposure time (with shot noise), analogue gain,
// read noise, the ADC's black level and clip at the bit depth, then digital
// gain, laid out in the Bayer order asked for. It renders at whatever size
// is asked: statistics read a small render, a kept frame a full one.
#pragma once

#include <cstdint>

namespace world {

enum class SceneKind { kGreyCard, kColourChart, kGradient };

struct Scene {
  SceneKind kind = SceneKind::kGreyCard;
  double reflectance = 0.18;  // the grey card's; the gradient runs 0 .. this x 2 left to right
  // Lens blur: the standard deviation of a Gaussian spot as a fraction of
  // the frame width (0 = in focus); the same scene blurs alike at any size.
  double blur = 0;
  // Lens vignetting: the illumination falls as 1 - vignetting x r^2, r the
  // distance from the frame's centre over the half diagonal (0 = none).
  double vignetting = 0;
};

// The lens blur of a camera focused at `focusDistance` (metres) on a subject
// at `subjectDistance`: grows with the defocus in dioptres.
double BlurForFocus(double focusDistance, double subjectDistance, double blurPerDioptre = 0.004);

struct Illuminant {
  double colourTemperature = 5000;  // kelvin
  double lux = 400;
};

enum class Bayer { kRGGB, kGRBG, kGBRG, kBGGR };

struct Linear {
  double r, g, b;
};

// A defective pixel of the sensor: where it sits (u, v in 0..1 of the
// frame, so it lands on the same photosite at any render size) and the
// level it reads whatever the light, as a fraction of full scale (1 a hot
// pixel stuck at the clip, 0 a dead one).
struct Defect {
  double u, v, level;
};

struct RawRequest {
  uint32_t width = 0, height = 0;
  double exposureSeconds = 0;
  double analogGain = 1, digitalGain = 1;
  uint16_t blackLevel = 64;
  unsigned bitDepth = 10;
  Bayer bayer = Bayer::kRGGB;
  bool noise = true;
  bool monochrome = false;  // every pixel sees the mean of the three channels
  uint64_t seed = 1;  // one seed per frame: the same frame renders the same
  Defect const* defects = nullptr;  // the sensor's defective pixels, not owned
  unsigned defectCount = 0;
};

// Electrons per lux-second at a reflectance of 1 (green); full well in
// electrons; read noise in electrons; sensor electrons per DN at unity gain.
struct SensorResponse {
  double electronsPerLuxSecond = 30000;
  double fullWell = 10000;
  double readNoise = 2.5;
  double electronsPerDn = 10;
};

// The scene's linear reflectance at a point (u, v in 0..1).
Linear Reflectance(Scene const& scene, double u, double v);
// The illuminant's relative channel response (green 1).
Linear IlluminantBalance(Illuminant const& light);

// Renders the raw frame: 16-bit little-endian words, `stride` bytes a row.
// Defective pixels read their fixed level. Returns the mean over all pixels.
double RenderRaw(Scene const& scene, Illuminant const& light, RawRequest const& request, void* destination,
                 uint32_t stride, SensorResponse const& sensor = {});

// The render's noise is estimated first and worked out exactly only for
// pixels whose output word the estimate's band (in standard deviations,
// 1e-9 by default, never less) leaves in doubt; the frame is the same at
// any band, a wider one only slower. Returns the band before.
double SetNoiseFallbackBand(double band);

// The expected (noise-free) value of a green pixel on a uniform reflectance.
double ExpectedDn(double reflectance, Illuminant const& light, RawRequest const& request,
                  SensorResponse const& sensor = {});

}  // namespace world

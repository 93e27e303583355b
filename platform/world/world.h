// What a camera sees: a scene under an illuminant, and the raw frame a
// sensor makes of it for one exposure.
//
// The render is a sensor-physics model, not a picture: scene radiance from
// the illuminant's lux and colour temperature and the scene's reflectance,
// electrons collected in the exposure time (with shot noise), analogue gain,
// read noise, the ADC's black level and clip at the bit depth, then digital
// gain, laid out in the Bayer order asked for. It renders at whatever size
// is asked: statistics read a small render, a kept frame a full one.
//
// Light that changes in time (mains flicker, a step in brightness, a patch
// that moves) is worked out per rendered row by that row's exposure window
// (a rolling shutter): row y integrates the light over [row start, row start
// + exposure], each row starting a line time after the one above. A render
// with none of them set takes no per-row time work.
//
// The illuminant's colour at the sensor (LightSpectrum):
// - kSmoothFit: a smooth fit of the black body's red and blue against
//   green, relative to 5000 K (the default).
// - kBlackbody: Planck's law at the colour temperature, integrated from 380
//   to 720 nm in 5 nm steps against the sensor's channel sensitivities:
//   Gaussians at 460 nm (sigma 28, blue), 535 nm (38, green) and 605 nm (30,
//   red, under an IR-cut edge at 655 nm, 1 / (1 + exp((l - 655) / 10))).
//   The channels are scaled so that a 5000 K black body reads equal red,
//   green and blue, as the smooth fit does.
// - kFluorescent: the black body at the colour temperature plus the mercury
//   lines of a fluorescent tube at 546 nm (4 % of the continuum's power over
//   the band) and 436 nm (1 %): red and blue both read some 10 % below the
//   black body's against green (a green offset off the locus).
// Green is held at 1: `lux` sets the green channel at any temperature.
// Temperatures are taken within 1000 .. 40000 K.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "rig.h"

namespace world {

// kHdrInterior: a neutral textured interior, cells of reflectance 0.02 ..
// 0.1 (HdrInterior adds its window). kCheckerboard: a board of 8 x 6
// squares over u, v in 0.1 .. 0.9 (square on a 4:3 frame), the top-left
// square dark (reflectance 0.05), the others alternating with light ones
// (0.6), on the grey card's reflectance; its inner corners are at
// u = 0.1 + 0.1 i (i = 1..7), v = 0.1 + 0.8 j / 6 (j = 1..5).
// kDepthLayout: a scene laid out in depth (Scene::layout) as one camera of
// the device sees it (Scene::view, its whole frame at any render size): the
// same surfaces seen by two cameras of the rig lie f b / Z apart.
enum class SceneKind { kGreyCard, kColourChart, kGradient, kHdrInterior, kCheckerboard, kDepthLayout };

// A bright neutral patch moving over the scene (a lamp, a white card). It is
// drawn sharp over the scene (no blur), each rendered row seeing it where it
// is at the middle of that row's exposure.
struct Patch {
  double width = 0, height = 0;           // fractions of the frame; 0 = no patch
  double u = 0.5, v = 0.5;                // its centre at virtual time 0, fractions of the frame
  double uPerSecond = 0, vPerSecond = 0;  // its motion
  double reflectance = 1;                 // its level; above 1 brighter than a white card
};

// A face: a skin-coloured ellipse 0.75 as wide as it is high with two
// dark eyes, brows above them and a dark mouth, drawn sharp over the scene
// (no blur), each rendered row seeing it where it is at the middle of that
// row's exposure, as the patch. In the face's own frame (s, t in -1..1 over
// its half width and half height, t downwards) the eyes are ellipses at
// (+-0.45, -0.2) of radii (0.22, 0.1), the brows at (+-0.45, -0.45) of
// (0.26, 0.05), the mouth at (0, 0.55) of (0.32, 0.09). Roll turns the face
// about its centre, clockwise on the frame (x right, y down) for positive
// angles.
struct Face {
  double height = 0;                      // a fraction of the frame's height; 0 = no face
  double u = 0.5, v = 0.5;                // its centre at virtual time 0, fractions of the frame
  double uPerSecond = 0, vPerSecond = 0;  // its motion
  double roll = 0;                        // radians
  double skin = 0.3;                      // the skin's green reflectance (red 1.35 x, blue 0.8 x)
};
constexpr unsigned kMaxFaces = 8;
constexpr double kFaceAspect = 0.75;  // width over height
// The face's features' levels, as a share of the skin's.
constexpr double kEyeShare = 0.2, kBrowShare = 0.3, kMouthShare = 0.4;

// The structured-light projector's dots on a scene laid out in depth: a flat
// plane at `planeMm` with, optionally, one box (a rectangle of the frame,
// u0..u1 x v0..v1 in fractions, its face at `box.distanceMm`) in front of it.
// The projector sits `baselineMm` along the rows from the camera, on the
// side of its increasing columns (+x, where the depth calibration puts it);
// dot i leaves it towards (pu, pv) (fractions of the camera's frame, a fixed
// pseudo-random pattern of the seed) and lands where the camera sees it
// f b / Z pixels to the right of that, f the camera's focal length in pixels
// of a frame `widthPx` wide: a nearer surface moves the dots right. A dot is
// a Gaussian spot of `sigmaPx` (of that frame), its peak illuminance
// `luxAt1m` on a surface 1 m away, falling as 1 / Z^2. Dots light only
// monochrome (infrared) renders: the colour cameras' infrared-cut filters
// stop them.
struct ProjectedDots {
  bool lit = false;  // the projector's switch
  double planeMm = 0;
  struct Box {
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // none while u0 >= u1 or v0 >= v1
    double distanceMm = 0;
  } box{};
  double baselineMm = 0, focalPx = 0, widthPx = 0;
  double luxAt1m = 4000;
  double sigmaPx = 0.9;
  uint32_t count = 0;
  uint64_t seed = 1;
  // Fault: the infrared camera turned about its X axis (radians). Each
  // dot's image moves as the turn's homography about the frame's centre
  // moves it, with the focal length `focalPx`: a positive turn lifts the
  // dots by about focalPx x turnXRad rows (scaled to the render).
  double turnXRad = 0;
  // Fault: the infrared camera rolled about its optical axis (radians),
  // after the turn about X, about the frame's centre: a positive roll
  // lowers the dots right of the centre and lifts those left of it, by
  // about turnZRad x their columns from it.
  double turnZRad = 0;
};
// The rightward shift in pixels (of a frame `widthPx` wide) of the dots on a
// surface `distanceMm` away: f b / Z (0 for a distance of 0 or less).
double DotShiftPx(ProjectedDots const& dots, double distanceMm);

// A face before the infrared camera (seen only by monochrome renders; the
// colour cameras' faces are `Face` above): a rectangle of the frame (u0..u1 x
// v0..v1 in fractions; none while u0 >= u1 or v0 >= v1) at `distanceMm`,
// its skin's near-infrared reflectance `reflectance`. Glasses put two small
// bright reflections of the flood illuminator across the eyes (a band at
// 0.35 of the face's height, each lens a tenth of its width); a hand covers
// the lower half of the face, nearer the camera (0.6 of its distance).
struct InfraredFace {
  double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  double distanceMm = 400;
  double reflectance = 0.45;
  bool glasses = false;
  bool hand = false;
};
constexpr unsigned kMaxInfraredFaces = 4;

// The flood illuminator beside the infrared camera: its irradiance on a
// surface 1 m away is `luxAt1m`, falling as 1 / Z^2 with the surface's
// distance Z (the faces' own, the scene behind them at `backgroundMm`). It
// lights only monochrome (infrared) renders, and only while `lit`; the
// illuminant is then the ambient infrared.
struct Flood {
  bool lit = false;
  double luxAt1m = 0;
  double backgroundMm = 1500;
};

// A person standing in the scene: an upright figure filling its box (u, v
// the top left corner, width and height, fractions of the frame): a head
// (an ellipse centred at 0.5, 0.12 of the box, half axes 0.16 and 0.12),
// the shoulders and trunk from 0.24 to 0.62 of its height across the whole
// width, and two legs below (0.1 to 0.45 and 0.55 to 0.9 across), all in
// `reflectance`. The box is the person's true box.
struct Person {
  double u = 0, v = 0, width = 0, height = 0;
  double reflectance = 0.04;
};
constexpr unsigned kMaxPeople = 16;
// Whether (s, t) of a person's box (0..1 each) lies on the figure.
bool OnFigure(double s, double t);

// A finger over the lens: so near that it is far out of focus, it lies on
// the image as a dark, warm-toned disc with a wide soft edge, covering the
// frame's corner it comes in from. It is on the lens, not in the scene:
// drawn over everything the scene holds (before the lens's vignetting), and
// still while the image moves. The disc's centre (u, v, fractions of the
// frame; a corner is (0, 0), (1, 0), (0, 1) or (1, 1)) and radius are in
// fractions of the frame's height on both axes; its coverage is 1 within
// radius - softness / 2 of the centre, 0 beyond radius + softness / 2,
// smooth between. The skin seen from behind against the light: green
// reflectance `reflectance`, red kFingerRed x it, blue kFingerBlue x it.
struct Finger {
  double radius = 0;  // 0 = no finger
  double u = 0, v = 0;
  double softness = 0.25;
  double reflectance = 0.03;
};
constexpr double kFingerRed = 1.8, kFingerBlue = 0.5;
// How much of the image the finger covers at (u, v) of the frame, `aspect`
// (width over height) wide: 0 .. 1.
double FingerCoverage(Finger const& finger, double u, double v, double aspect);

struct Scene {
  SceneKind kind = SceneKind::kGreyCard;
  double reflectance = 0.18;  // the grey card's; the gradient runs 0 .. this x 2 left to right
  // Lens blur: the standard deviation of a Gaussian spot as a fraction of
  // the frame width (0 = in focus); the same scene blurs alike at any size.
  double blur = 0;
  // Lens vignetting: the illumination falls as 1 - vignetting x r^2, r the
  // distance from the frame's centre over the half diagonal (0 = none).
  double vignetting = 0;
  // Vignetting of each colour channel (where any is set, in place of the
  // one above): channel c falls as 1 - v_c x r^2. The red falloff grows as
  // the light's colour temperature falls (an IR-cut filter passes less deep
  // red at the field's edge): v_R = red + redPerMired x (10^6 / T - 10^6 /
  // referenceKelvin), each v within 0 .. 1.
  struct ChannelVignetting {
    double red = 0, green = 0, blue = 0;
    double redPerMired = 0;
    double referenceKelvin = 5000;
  } channelVignetting{};
  Patch patch{};  // none by default
  // The subject's distance from the lens in metres. A camera whose sensor
  // sees through a focus lens (chips::SensorRender::focusLens) takes its
  // frames' blur from it and the lens position; 0 = no subject distance
  // (the blur is used as it stands).
  double subjectDistance = 0;
  ProjectedDots dots{};  // the projector's dots (off by default)
  std::array<Face, kMaxFaces> faces{};  // none by default
  // Infrared faces (the first `infraredFaceCount`, drawn sharp, a nearer one
  // over a farther) and the flood illuminator; none by default.
  std::array<InfraredFace, kMaxInfraredFaces> infraredFaces{};
  unsigned infraredFaceCount = 0;
  Flood flood{};
  // People (the first `peopleCount`, a later one over an earlier); none by
  // default.
  std::array<Person, kMaxPeople> people{};
  unsigned peopleCount = 0;
  Finger finger{};  // none by default
  // kDepthLayout: the camera and what it sees, neutral, of reflectance
  // kLayoutDark + kLayoutSpan x the texture's level.
  RigCamera view{};
  DepthLayout layout{};
};
constexpr double kLayoutDark = 0.05, kLayoutSpan = 0.85;

// What a monochrome render sees at (u, v) of an infrared scene: the
// reflectance there and the distance of the surface in mm (the background's
// where no face is). The glasses' reflections read `kGlassesReflectance`.
struct InfraredPoint {
  double reflectance, distanceMm;
  bool face;  // on a face, its glasses or the hand; else the scene behind
};
constexpr double kGlassesReflectance = 4.0;
InfraredPoint InfraredSeen(Scene const& scene, double u, double v);
// The near-infrared irradiance on a surface `distanceMm` away: the ambient
// (`ambientLux`) plus the flood's while it is lit.
double InfraredIrradiance(Scene const& scene, double ambientLux, double distanceMm);

// A room with a bright window: `room` (its grey card's reflectance the
// room's level) with a neutral patch `contrast` times that level covering
// `share` of the frame, a rectangle 0.4 of the frame high (narrower when the
// share would make it wider than the frame) centred at (u, v). A window of
// sky 50 times brighter than the room saturates the sensor wherever the
// room is exposed well.
Scene WithWindow(Scene room, double contrast = 50, double share = 0.1, double u = 0.75, double v = 0.3);

// A high-dynamic-range interior: the textured interior (kHdrInterior, a
// small cell pattern of neutral reflectances 0.02 .. 0.1, mean 0.06) with a
// window `contrast` times the interior's mean level covering `share` of the
// frame, centred at (u, v), drawn sharp: its edge is a step from one pixel
// to the next.
Scene HdrInterior(double contrast = 100, double share = 0.2, double u = 0.72, double v = 0.4);
// The interior's reflectance in the cell at (u, v), blur aside.
double HdrInteriorLevel(double u, double v);
constexpr int kHdrCellsAcross = 160, kHdrCellsDown = 120;

// The lens blur of a camera focused at `focusDistance` (metres) on a subject
// at `subjectDistance`: grows with the defocus in dioptres.
double BlurForFocus(double focusDistance, double subjectDistance, double blurPerDioptre = 0.004);

// A camera module's lens as a thin lens moved by its focus actuator: the
// travel from the infinity stop adds to the focal length as image distance,
// so the infinity stop focuses at infinity and every travel at one distance.
struct LensOptics {
  double focalMm = 3.3;        // the actuator's nominal focal length
  double fNumber = 1.8;        // aperture diameter = focal length / f-number
  double sensorWidthMm = 4.7;  // the frame's width on the sensor
};
// The object distance in metres in focus at `travelUm` (infinity at 0 or
// less).
double FocusDistanceForTravel(double travelUm, LensOptics const& optics = {});
// The travel from the infinity stop that focuses a subject at `distance`
// metres (0 for infinity).
double TravelForDistance(double distance, LensOptics const& optics = {});
// The blur of a subject at `subjectDistance` metres through the lens at
// `travelUm`: the blur disc on the sensor (aperture x image-distance error /
// subject image distance) as a Gaussian spot of a quarter its diameter, a
// fraction of the frame width as Scene::blur takes it.
double BlurForLens(double travelUm, double subjectDistance, LensOptics const& optics = {});
// What a sensor's focus pixels see of that subject: each pixel of a pair
// looks through one half of the aperture (left or right), so a defocused
// image forms twice, its halves apart by the distance between the two half
// discs' centroids, 4 / (3 pi) of the blur disc's diameter. Microns on the
// sensor along the rows, positive with the sensor behind the subject's
// image (the lens focusing nearer than the subject), negative in front of
// it, 0 in focus.
double FocusPixelPhaseUm(double travelUm, double subjectDistance, LensOptics const& optics = {});

enum class LightSpectrum { kSmoothFit, kBlackbody, kFluorescent };

struct Illuminant {
  double colourTemperature = 5000;  // kelvin
  double lux = 400;
  LightSpectrum spectrum = LightSpectrum::kSmoothFit;
  // Mains flicker: on a supply of `mainsHz` (50 or 60; 0 = steady light) the
  // intensity is lux x (1 - flickerDepth x cos(2 pi 2 mainsHz t)), t the
  // virtual time: it pulses at twice the mains frequency with the same mean.
  // Depth 0..1 (1: dark at each zero crossing).
  double mainsHz = 0;
  double flickerDepth = 0;
  // A light switched on or off: from virtual time `stepAtSeconds` on the
  // light is 2^stepEv times as bright (stepEv 0 = no step).
  double stepAtSeconds = 0;
  double stepEv = 0;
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

// How the image moves over the sensor in time (the device turning, the
// stabiliser's lens working against it): the scene's shift on the sensor in
// fractions of the frame's width (to the right) and height (downwards),
// sampled every `step` seconds from `start`, linear between the samples and
// held at the ends. A render given one draws each row as the mean of the
// scene, its patch and faces at the shifts over that row's exposure window
// (the rolling shutter's skew and the motion blur), the patch over the share
// of each pixel it covers; the projector's dots and the infrared faces are
// drawn still.
struct ImageMotion {
  double start = 0, step = 0;
  std::vector<double> du, dv;
  // Whether the track can be used: a positive step and as many finite
  // samples on each axis, at least one.
  bool Usable() const;
  void At(double t, double* u, double* v) const;
};

struct RawRequest {
  uint32_t width = 0, height = 0;
  // A light of its own on the scene (an LED flash): its mean illuminance in
  // lux over [start, start + seconds] of virtual time, added to the
  // illuminant's with the illuminant's colour. Empty: none.
  std::function<double(double start, double seconds)> extraLux;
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
  // When the rows were exposed, for light that changes in time: the first
  // sensor row's exposure starts at `frameStartSeconds` (virtual time), each
  // next row's `lineSeconds` later; the render's rows span `sensorRows`
  // rows of the sensor (0 = as many as it has), each rendered row taking
  // the time of the sensor row at its centre.
  double frameStartSeconds = 0;
  double lineSeconds = 0;
  uint32_t sensorRows = 0;
  // The image's motion over the exposures (not owned); null or unusable:
  // the image holds still.
  ImageMotion const* motion = nullptr;
  // A sensor's test pattern in place of the scene: mode 1 a solid colour
  // (`patternColour`: the red, green-on-red, blue and green-on-blue sites,
  // 10-bit values), 2 eight vertical colour bars, 0x100 a pseudo-random
  // (PN9) sequence; 0 none (any other mode draws the scene).
  uint16_t patternMode = 0;
  uint16_t patternColour[4] = {0, 0, 0, 0};
};

// Electrons per lux-second at a reflectance of 1 (green); full well in
// electrons; read noise in electrons; sensor electrons per DN at unity gain.
struct SensorResponse {
  double electronsPerLuxSecond = 30000;
  double fullWell = 10000;
  double readNoise = 2.5;
  double electronsPerDn = 10;
};

// The falloff v of each channel (r, g, b) of `scene`'s lens under light of
// `kelvin`: illumination 1 - v x r^2.
Linear VignettingOf(Scene const& scene, double kelvin);
// A lens whose corners keep 1 - v of the centre's light, red, green and blue
// at 5000 K, the red falloff growing by `redPerMired` each mired of a lower
// colour temperature.
Scene::ChannelVignetting LensFalloff(double red, double green, double blue, double redPerMired = 0.0006);

// The scene's linear reflectance at a point (u, v in 0..1).
Linear Reflectance(Scene const& scene, double u, double v);
// Where face `index` of `scene` is at virtual time t, in a frame `aspect`
// (width over height) wide: its upright box (before roll) in fractions of
// the frame, centre +- half its width and height. False for no face there.
struct FaceBox {
  double u0, v0, u1, v1;  // left, top, right, bottom
  double roll;
};
bool FaceAt(Scene const& scene, unsigned index, double t, double aspect, FaceBox* box);
// The face's reflectance at (s, t) of its own frame (as above): false
// outside the face's ellipse.
bool FaceReflectance(Face const& face, double s, double t, Linear* out);
// A grey room (reflectance 0.18) with three still faces: heights 0.2, 0.15
// and 0.12 of the frame at (0.5, 0.45), (0.2, 0.3) and (0.8, 0.65).
Scene FacesScene();

// The illuminant's relative channel response at the sensor, (R/G, 1, B/G).
Linear IlluminantBalance(Illuminant const& light);
Linear IlluminantBalance(double kelvin, LightSpectrum spectrum);

// The light's mean level over [start, start + seconds] of virtual time, as a
// fraction of its steady lux (flicker and step; 1 for a steady light). A
// window of no length gives the level at `start`.
double RelativeLight(Illuminant const& light, double start, double seconds);
// Whether the light changes in time (flicker or a step).
bool TimeVarying(Illuminant const& light);

// Where the scene's patch is at virtual time t: its centre (u, v).
void PatchCentre(Scene const& scene, double t, double* u, double* v);

// Renders the raw frame: 16-bit little-endian words, `stride` bytes a row.
// Defective pixels read their fixed level. Returns the mean over all pixels.
double RenderRaw(Scene const& scene, Illuminant const& light, RawRequest const& request, void* destination,
                 uint32_t stride, SensorResponse const& sensor = {});

// The sensor noise: shot noise (variance e electrons) and read noise
// together, as one Gaussian of standard deviation sqrt(e + read noise^2)
// added to the pixel's electrons e. Its standard normal draws come from a
// counter-based generator, a 64-bit word for every four pixels of a row
// (NoiseWord), each pixel taking its own 16 bits of the word (the lowest
// for x % 4 = 0) as an index into a table of the standard normal's
// quantiles at (i + 0.5) / 65536, scaled to a variance of exactly 1
// (NoiseNormals). Every row's draws depend only on the seed and the row.
inline uint64_t NoiseMix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
inline uint64_t NoiseRowBase(uint64_t seed, uint32_t row) {
  return NoiseMix(seed + 0x632BE59BD9B4E019ull * (uint64_t(row) + 1));
}
inline uint64_t NoiseWord(uint64_t rowBase, uint32_t k) {
  return NoiseMix(rowBase + 0x9E3779B97F4A7C15ull * (uint64_t(k) + 1));
}
// The 65536 quantiles (symmetric: entry 65535 - i is minus entry i).
float const* NoiseNormals();

// Large frames are rendered in bands of rows on the models' workers
// (background.h: SetWorkers), the calling thread among them; the frame is
// the same, word for word, at any count.

// The expected (noise-free) value of a green pixel on a uniform reflectance,
// under the steady light (no flicker or step).
double ExpectedDn(double reflectance, Illuminant const& light, RawRequest const& request,
                  SensorResponse const& sensor = {});

}  // namespace world

#include "hostdrv/tuning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "hostdrv/stream.h"

namespace hostdrv {

static_assert(sizeof(XToCctRow) == sizeof(sAWBXToCCTEntry), "the core's x-to-temperature row");
static_assert(sizeof(ChromaPoint) == sizeof(sAWBPoint), "the core's polygon point");

uint8_t const kChartSrgb[24][3] = {
    {115, 82, 68},  {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
    {214, 126, 44}, {80, 91, 166},   {193, 90, 99},  {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},  {70, 148, 73},   {175, 54, 60},  {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},  {52, 52, 52},
};

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

namespace {

// The calibration lights.
constexpr uint16_t kCalibrationCct[ModuleTuning::kLights] = {2500, 2800, 3200, 3700, 4300, 5000, 5700, 6500};
constexpr uint16_t kLowCct = 2800, kHighCct = 6500;
constexpr uint16_t kLuxNodes[WhitePoints::kLux] = {1, 60, 400, 1500, 6400, 20000};

// The raw render the lab takes: no noise, 16 bits so that the chart's dark
// patches keep their precision, the brightest channel of a white card well
// below the clip at every calibration light.
constexpr uint32_t kChartWidth = 240, kChartHeight = 160;  // 40 x 40 a patch
constexpr uint16_t kBlack = 4096;

struct Rgb {
  double r, g, b;
};

// The mean raw response (black taken off) of the cells of [x0, x1) x [y0, y1)
// of an RGGB render.
Rgb Mean(std::vector<uint16_t> const& raw, uint32_t width, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  double sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) {
      int const c = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
      sum[c] += double(raw[size_t(y) * width + x]) - kBlack;
      n[c] += 1;
    }
  return {sum[0] / n[0], sum[1] / n[1], sum[2] / n[2]};
}

std::vector<uint16_t> Render(world::SceneKind kind, uint16_t kelvin, world::LightSpectrum spectrum, uint32_t w,
                             uint32_t h, world::SensorResponse const& sensor) {
  world::Scene scene;
  scene.kind = kind;
  world::Illuminant light;
  light.colourTemperature = kelvin;
  light.spectrum = spectrum;
  light.lux = 400;
  world::RawRequest rq;
  rq.width = w, rq.height = h;
  // A white card's green at a quarter of the full well: 3 x under a
  // tungsten light's red still fits.
  rq.exposureSeconds = 0.25 * sensor.fullWell / (light.lux * sensor.electronsPerLuxSecond);
  rq.bitDepth = 16;
  rq.blackLevel = kBlack;
  rq.analogGain = 60000.0 / (sensor.fullWell / sensor.electronsPerDn);
  rq.noise = false;
  std::vector<uint16_t> raw(size_t(w) * h);
  world::RenderRaw(scene, light, rq, raw.data(), w * 2, sensor);
  return raw;
}

// The grey card's raw response.
Rgb Grey(uint16_t kelvin, world::LightSpectrum spectrum, world::SensorResponse const& sensor) {
  std::vector<uint16_t> raw = Render(world::SceneKind::kGreyCard, kelvin, spectrum, 16, 16, sensor);
  return Mean(raw, 16, 0, 0, 16, 16);
}

// The chart's patches' raw response, the middle half of each.
void Chart(uint16_t kelvin, world::LightSpectrum spectrum, world::SensorResponse const& sensor, Rgb out[24]) {
  std::vector<uint16_t> raw = Render(world::SceneKind::kColourChart, kelvin, spectrum, kChartWidth, kChartHeight,
                                     sensor);
  uint32_t const pw = kChartWidth / 6, ph = kChartHeight / 4;
  for (int i = 0; i < 24; ++i) {
    uint32_t const x = (i % 6) * pw, y = (i / 6) * ph;
    out[i] = Mean(raw, kChartWidth, x + pw / 4, y + ph / 4, x + 3 * pw / 4, y + 3 * ph / 4);
  }
}

// Solves the n x n system a x = b in place (partial pivoting); false when singular.
bool Solve(int n, double* a, double* b) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    if (std::fabs(a[p * n + c]) < 1e-15) return false;
    if (p != c) {
      for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[p * n + k]);
      std::swap(b[c], b[p]);
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      double f = a[r * n + c] / a[c * n + c];
      for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      b[r] -= f * b[c];
    }
  }
  for (int c = 0; c < n; ++c) b[c] /= a[c * n + c];
  return true;
}

// The white-preserving matrix (rows summing to 1) that takes the balanced
// patches `s` closest to `t` in least squares.
void FitMatrix(Rgb const* s, Rgb const* t, int n, double m[9]) {
  for (int row = 0; row < 3; ++row) {
    // [A 1; 1' 0] [m; l] = [b; 1], A = sum s s', b = sum s t_row.
    double a[16] = {}, b[4] = {};
    for (int i = 0; i < n; ++i) {
      double const v[3] = {s[i].r, s[i].g, s[i].b};
      double const target = row == 0 ? t[i].r : row == 1 ? t[i].g : t[i].b;
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) a[j * 4 + k] += v[j] * v[k];
        b[j] += v[j] * target;
      }
    }
    for (int j = 0; j < 3; ++j) a[j * 4 + 3] = a[3 * 4 + j] = 1;
    b[3] = 1;
    if (!Solve(4, a, b)) {
      for (int k = 0; k < 3; ++k) m[row * 3 + k] = k == row ? 1 : 0;
      continue;
    }
    for (int k = 0; k < 3; ++k) m[row * 3 + k] = b[k];
  }
}

void Apply(double const m[9], Rgb const& v, Rgb* o) {
  o->r = m[0] * v.r + m[1] * v.g + m[2] * v.b;
  o->g = m[3] * v.r + m[4] * v.g + m[5] * v.b;
  o->b = m[6] * v.r + m[7] * v.g + m[8] * v.b;
}

int16_t Q(double v) {
  double r = std::round(v);
  return int16_t(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

uint16_t Ratio(double v) {
  double r = std::round(v * 0x4000);
  return uint16_t(r < 1 ? 1 : r > 0xFFFF ? 0xFFFF : r);
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

void ChromaBin(double r, double g, double b, float* x, float* y) {
  // The core's default conversion: BT.601 luma weights 77, 150, 29; log
  // ratios (32 an octave) rotated by 2896 / 4096 each way; bins of 4 log
  // units from the offsets 120 and 171 (the core's chroma configuration's
  // words 3-5, 12, 15, 19 and 20; zoom 16384 on both axes).
  float const cr = 77, cg = 150, cb = 29, p = 2896, q = 2896, ox = 120, oy = 171, zoom = 16384;
  float const a = float(r), bl = float(b);
  float lum = (a * cr + float(g) * cg + bl * cb) / (cr + cg + cb);
  lum = lum > 255 ? 255 : lum;
  auto clamp = [](float v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  float const u = CAWBAFE::LogLookup(clamp(a)) - CAWBAFE::LogLookup(clamp(lum));
  float const v = CAWBAFE::LogLookup(clamp(bl)) - CAWBAFE::LogLookup(clamp(lum));
  float const X = (u * p - v * q) / 4096.0f, Y = (v * p + u * q) / 4096.0f;
  *x = zoom / 65536.0f * (X + ox - 1048576.0f / zoom);
  *y = zoom / 65536.0f * (Y + oy - 1048576.0f / zoom);
}

void GreyChromaBin(double kelvin, world::LightSpectrum spectrum, world::SensorResponse const& sensor, float* x,
                   float* y) {
  Rgb const g = Grey(uint16_t(std::clamp(kelvin, 1000.0, 65535.0)), spectrum, sensor);
  ChromaBin(100 * g.r / g.g, 100, 100 * g.b / g.g, x, y);
}

void MakeWhitePoints(world::LightSpectrum spectrum, WhitePoints* t, float band, world::SensorResponse const& sensor) {
  float xs[WhitePoints::kRows], ys[WhitePoints::kRows];
  for (int i = 0; i < WhitePoints::kRows; ++i) {
    Rgb const g = Grey(kCalibrationCct[i], spectrum, sensor);
    // The core reads the ratios at a grey of 100 in green.
    ChromaBin(100 * g.r / g.g, 100, 100 * g.b / g.g, &xs[i], &ys[i]);
    t->rows[i] = {uint16_t(xs[i] * 256 + 0.5f), uint16_t(ys[i] * 256 + 0.5f), kCalibrationCct[i]};
  }
  float xmin = xs[WhitePoints::kRows - 1], xmax = xs[0], ymin = ys[0], ymax = ys[0];
  for (float y : ys) ymin = std::fmin(ymin, y), ymax = std::fmax(ymax, y);
  auto q = [](float v) { return int16_t(v * 256); };
  for (int r = 0; r < WhitePoints::kLux; ++r) {
    t->polygon[r * 5 + 0] = {q(xmin - 1), q(ymax + 1)};
    t->polygon[r * 5 + 1] = {q(xmax + 1), q(ymax + 1)};
    t->polygon[r * 5 + 2] = {q(xmax + 1), q(ymin - 1)};
    t->polygon[r * 5 + 3] = {q((xmin + xmax) / 2), q(ymin - 1)};
    t->polygon[r * 5 + 4] = {q(xmin - 1), q(ymin - 1)};
  }
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col) {
      // Distance of the bin centre from the locus polyline, in bins.
      float best = 1e9f, px = col + 0.5f, py = row + 0.5f;
      for (int i = 0; i + 1 < WhitePoints::kRows; ++i) {
        float ax = xs[i], ay = ys[i], bx = xs[i + 1], by = ys[i + 1];
        float dx = bx - ax, dy = by - ay, s = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
        s = std::fmax(0.0f, std::fmin(1.0f, s));
        best = std::fmin(best, std::hypot(px - (ax + s * dx), py - (ay + s * dy)));
      }
      for (auto& m : t->maps) m[row * 32 + col] = best <= band ? 8 : best <= 2 * band ? 2 : 0;
    }
  for (int i = 0; i < WhitePoints::kLux; ++i) t->luxNodes[i] = kLuxNodes[i];
  // Up to 250 (some 222 of 255): the chart's white and light-grey patches
  // count; the core's default 221 (119 of 255) leaves out the brightest neutrals.
  t->tileLuma[0] = 1 << 8;
  t->tileLuma[1] = 250 << 8;
}

void MakeModuleTuning(world::LightSpectrum spectrum, ModuleTuning* t, world::SensorResponse const& sensor) {
  std::memset(t, 0, sizeof *t);
  // The grey band of the weight maps: the world's greys lie within 0.2 bin
  // of its locus, and a wider band takes in the chart's near-neutral colours
  // (tiles across two patches, a blue patch under tungsten), which pull the
  // estimate 17-26% short at 5000 and 6500 K with a band of a bin.
  MakeWhitePoints(spectrum, &t->white, 0.5f, sensor);
  Rgb target[24];
  for (int i = 0; i < 24; ++i)
    target[i] = {SrgbToLinear(kChartSrgb[i][0] / 255.0), SrgbToLinear(kChartSrgb[i][1] / 255.0),
                 SrgbToLinear(kChartSrgb[i][2] / 255.0)};
  // The matrix at each light, from the chart balanced on the grey card (the
  // card's 0.18 read as 0.18 in every channel).
  double m[ModuleTuning::kLights][9], xs[ModuleTuning::kLights];
  Rgb balanced[ModuleTuning::kLights][24];
  for (int l = 0; l < ModuleTuning::kLights; ++l) {
    Rgb const g = Grey(kCalibrationCct[l], spectrum, sensor);
    Rgb raw[24];
    Chart(kCalibrationCct[l], spectrum, sensor, raw);
    for (int i = 0; i < 24; ++i) balanced[l][i] = {raw[i].r / g.r * 0.18, raw[i].g / g.g * 0.18, raw[i].b / g.b * 0.18};
    FitMatrix(balanced[l], target, 24, m[l]);
    xs[l] = t->white.rows[l].x / 256.0;
  }
  // The 2-D terms along the locus: each coefficient a quadratic in the white
  // point's x (T0 + T1 x / 16 + T3 x^2 / 256, 4096 = 1); y varies too little
  // along the locus to be told from the constant, so its terms stay 0, and
  // so does the low-light term.
  for (int k = 0; k < 9; ++k) {
    double a[9] = {}, b[3] = {};
    for (int l = 0; l < ModuleTuning::kLights; ++l) {
      double const basis[3] = {1, xs[l] / 16, xs[l] * xs[l] / 256};
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) a[i * 3 + j] += basis[i] * basis[j];
        b[i] += basis[i] * m[l][k] * 4096;
      }
    }
    if (!Solve(3, a, b)) b[0] = (k % 4 == 0) ? 4096 : 0, b[1] = b[2] = 0;
    // The core reads term k of row r, column c at 3 c + r.
    int const at = 3 * (k % 3) + k / 3;
    t->ccmTerms[0][at] = Q(b[0]);
    t->ccmTerms[1][at] = Q(b[1]);
    t->ccmTerms[3][at] = Q(b[2]);
  }
  for (int l = 0; l < ModuleTuning::kLights; ++l) {
    ModuleTuning::Fit& f = t->fit[l];
    f.kelvin = kCalibrationCct[l];
    double terms[9];
    for (int r = 0; r < 3; ++r) {
      double v[3], sum = 0;
      for (int c = 0; c < 3; ++c) {
        int const at = 3 * c + r;
        v[c] = t->ccmTerms[0][at] + t->ccmTerms[1][at] * xs[l] / 16 + t->ccmTerms[3][at] * xs[l] * xs[l] / 256;
        sum += v[c];
      }
      for (int c = 0; c < 3; ++c) terms[r * 3 + c] = v[c] / sum;
    }
    double total = 0, worst = 0;
    for (int i = 0; i < 24; ++i) {
      Rgb o;
      Apply(terms, balanced[l][i], &o);
      double e = std::sqrt((o.r - target[i].r) * (o.r - target[i].r) + (o.g - target[i].g) * (o.g - target[i].g) +
                           (o.b - target[i].b) * (o.b - target[i].b));
      total += e;
      worst = std::fmax(worst, e);
    }
    for (int k = 0; k < 9; ++k) f.matrix[k] = float(m[l][k]), f.terms[k] = float(terms[k]);
    f.meanError = float(total / 24);
    f.worstError = float(worst);
  }
  // Colour calibration: this module is the tuning's golden one.
  Rgb const low = Grey(kLowCct, spectrum, sensor), high = Grey(kHighCct, spectrum, sensor);
  uint16_t const v[4] = {Ratio(low.r / low.g), Ratio(low.b / low.g), Ratio(high.r / high.g), Ratio(high.b / high.g)};
  std::memcpy(t->ideal, v, sizeof v);
  std::memcpy(t->absolute, v, sizeof v);
  t->relative[0] = t->relative[1] = 0x4000;
}

ModuleTuning const& WorldModuleTuning() {
  static ModuleTuning const tuning = [] {
    ModuleTuning t;
    MakeModuleTuning(world::LightSpectrum::kBlackbody, &t);
    return t;
  }();
  return tuning;
}

void SendColourCalibration(StreamSession& s, uint32_t channel, ModuleTuning const& t) {
  int const ch = int(channel);
  s.Send(CISP_CMD_CH_COLOR_CAL_DATA_SET, ch, 16, [&](uint8_t* p) { std::memcpy(p + 12, t.relative, 4); });
  s.Send(CISP_CMD_CH_COLOR_CAL_IDEAL_SET, ch, 20, [&](uint8_t* p) { std::memcpy(p + 12, t.ideal, 8); });
  s.Send(CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, ch, 21, [&](uint8_t* p) {
    std::memcpy(p + 12, t.absolute, 8);
    p[20] = 1;
  });
}

void SendWhiteBalanceTuning(StreamSession& s, uint32_t channel, ModuleTuning const& t) {
  int const ch = int(channel);
  WhitePoints const& w = t.white;
  s.Send(CISP_CMD_NORROW_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, ch, 16 + sizeof w.rows, [&](uint8_t* p) {
    Put32(p + 12, WhitePoints::kRows);
    std::memcpy(p + 16, w.rows, sizeof w.rows);
  });
  s.Send(CISP_CMD_NORROW_CH_AWB_PROJECTION_POINT_SET, ch, 16 + sizeof w.polygon, [&](uint8_t* p) {
    Put32(p + 12, WhitePoints::kPolygon);
    std::memcpy(p + 16, w.polygon, sizeof w.polygon);
  });
  // Each weight entry: u16 lux, then the 32 x 32 map (1026 bytes).
  constexpr uint32_t kEntry = 2 + 1024;
  s.Send(CISP_CMD_NORROW_CH_AWB_HISTOGRAM_WEIGHT_SET, ch, 16 + kEntry * WhitePoints::kLux, [&](uint8_t* p) {
    p[12] = WhitePoints::kLux;
    for (int i = 0; i < WhitePoints::kLux; ++i) {
      std::memcpy(p + 16 + kEntry * i, &w.luxNodes[i], 2);
      std::memcpy(p + 16 + kEntry * i + 2, w.maps[i], 1024);
    }
  });
  s.Send(CISP_CMD_NORROW_CH_AWB_TILE_STATS_Y_THRESHOLD_SET, ch, 16,
         [&](uint8_t* p) { std::memcpy(p + 12, w.tileLuma, sizeof w.tileLuma); });
  s.Send(CISP_CMD_NORROW_CH_AWB_2D_CCM_SET, ch, 12 + sizeof t.ccmTerms,
         [&](uint8_t* p) { std::memcpy(p + 12, t.ccmTerms, sizeof t.ccmTerms); });
  s.Send(CISP_CMD_NORROW_CH_AWB_SCHEME_SET, ch, 16, [](uint8_t* p) { p[12] = 1; });  // automatic
}

}  // namespace hostdrv

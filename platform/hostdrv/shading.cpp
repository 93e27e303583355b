/*
 * Computes lens-shading corrections from the scene's lens model and sends them to the firmware. It
 * makes three forms: a grid of gains measured on a rendered flat field, a library of
 * colour-temperature profiles reduced to two basis vectors a colour, and a radial polynomial of
 * fourth degree. The grid and the library are built as complete command images, and their senders
 * copy what follows the first 12 bytes behind the header that StreamSession::Send has written. The
 * polynomials are written field by field into the command instead.
 */
#include "hostdrv/shading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "drivers/Algorithm/LSC/CLensShading.h"
#include "hostdrv/tuning.h"
#include "hostdrv/stream.h"

namespace hostdrv {
namespace {

// Which plane (0 Gr, 1 R, 2 B, 3 Gb) a pixel of the mosaic carries.
int PlaneAt(world::Bayer order, uint32_t x, uint32_t y) {
  // The outer index is the value of world::Bayer, so the rows must keep that enum's order. The
  // inner index is row parity times 2 plus column parity: under order 0, pixel (0,0) is R, (1,0)
  // is Gr, (0,1) is Gb and (1,1) is B.
  static int const kTable[4][4] = {{1, 0, 3, 2}, {0, 1, 2, 3}, {3, 2, 1, 0}, {2, 3, 0, 1}};
  return kTable[int(order)][(y & 1) * 2 + (x & 1)];
}

}  // namespace

ShadingGrid MeasureShading(world::Scene const& lens, double kelvin, uint32_t width, uint32_t height, uint16_t columns,
                           uint16_t rows, world::Bayer bayer) {
  ShadingGrid g;
  columns = std::clamp<uint16_t>(columns, 2, CLensShading::kMaxColumns);
  rows = std::clamp<uint16_t>(rows, 2, CLensShading::kMaxRows);
  // The level measurement needs a full 4 x 4 block, so a smaller frame returns the grid as
  // constructed.
  if (width < 4 || height < 4) return g;
  g.width = width, g.height = height, g.columns = columns, g.rows = rows;
  // Steps count pixels of a colour plane, two of the frame's to one.
  g.stepX = uint16_t((width + 2 * (columns - 1) - 1) / (2 * (columns - 1)));
  // Rounded up, so that the last node reaches the frame's edge or passes it. With 5 rows a height
  // of 480 gives 60, and 482 gives 61, which puts the last node at 2 x 4 x 61 = 488; level() pulls
  // such a point back inside.
  g.stepY = uint16_t((height + 2 * (rows - 1) - 1) / (2 * (rows - 1)));
  // The flat field: a neutral card filling the frame, exposed to about half
  // of the full well at the centre, no noise.
  world::Scene field = lens;
  field.kind = world::SceneKind::kGreyCard;
  field.reflectance = 0.5;
  field.blur = 0;
  field.patch = {};
  world::Illuminant light{kelvin, 1000, world::LightSpectrum::kBlackbody};
  world::RawRequest rq;
  rq.width = width, rq.height = height;
  rq.exposureSeconds = 0.01;
  // With a black level of 0 and no noise the samples are proportional to the light, so a plain
  // ratio of two levels is the gain.
  rq.bitDepth = 16;
  rq.blackLevel = 0;
  rq.noise = false;
  rq.bayer = bayer;
  world::SensorResponse sensor;
  sensor.fullWell = 1e9;  // the field's level, not the sensor's clip
  std::vector<uint16_t> raw(size_t(width) * height);
  world::RenderRaw(field, light, rq, raw.data(), width * 2, sensor);
  // A plane's level near (x, y): the mean of its samples in the 4 x 4 block
  // of pixels there (four of each plane), kept inside the frame.
  auto level = [&](int plane, double x, double y) {
    // The block starts at width - 4 at the latest: in a frame 640 wide, x = 640 gives 638, clamped
    // to 636.
    int const x0 = std::clamp(int(std::lround(x)) - 2, 0, int(width) - 4);
    int const y0 = std::clamp(int(std::lround(y)) - 2, 0, int(height) - 4);
    double s = 0;
    int n = 0;
    for (int yy = y0; yy < y0 + 4; ++yy)
      for (int xx = x0; xx < x0 + 4; ++xx)
        if (PlaneAt(bayer, uint32_t(xx), uint32_t(yy)) == plane) s += raw[size_t(yy) * width + xx], ++n;
    return n != 0 ? s / n : 0.0;
  };
  for (int p = 0; p < 4; ++p) {
    double const centre = level(p, width / 2.0, height / 2.0);
    g.gains[p].resize(size_t(columns) * rows);
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < columns; ++c) {
        // Node positions are in colour-plane pixels, and the factor 2 turns them into frame
        // pixels.
        double const v = level(p, 2.0 * c * g.stepX, 2.0 * r * g.stepY);
        // A gain of 1 is stored as 8192, so a node at half the centre's level gets 16384. A dark
        // node takes the largest value rather than dividing by zero.
        double const gain = v > 0 ? std::round(8192.0 * centre / v) : 65535.0;
        g.gains[p][size_t(r) * columns + c] = uint16_t(std::clamp(gain, 1.0, 65535.0));
      }
  }
  return g;
}

// Packs the grid into the command's record, cut after the last gain used. The four planes lie one
// after another in the data.
std::vector<uint8_t> ShadingGrid::Command() const {
  sCIspCmdNorrowChLSCConfigure cal;
  std::memset(&cal, 0, sizeof cal);
  cal.calibWidth = uint16_t(width), cal.calibHeight = uint16_t(height);
  uint32_t const points = uint32_t(columns) * rows;
  // If the four planes together exceed the table's entries, the loop does not run and the
  // descriptors and data stay zero.
  for (uint32_t p = 0; p < 4 && points * 4 <= CLensShading::kCalibrationEntries; ++p) {
    sLSCPlaneDescr& d = cal.planes[p];
    d.stepX = stepX, d.stepY = stepY;
    // Offsets count 16-bit entries while the row pitch counts bytes. A grid of 17 x 13 has 221
    // points, so its planes start at 0, 221, 442 and 663 with a pitch of 34.
    d.dataOffset = uint16_t(p * points);
    d.rowPitch = uint16_t(2 * columns);
    d.gridWidth = columns, d.gridHeight = rows;
    for (uint32_t i = 0; i < points && i < gains[p].size(); ++i) {
      cal.data[d.dataOffset + i] = gains[p][i];
      d.maxGain = std::max(d.maxGain, gains[p][i]);
    }
  }
  // Four planes of two bytes a gain make 8 bytes a point: 221 points add 1768 bytes.
  uint32_t const bytes = uint32_t(offsetof(sCIspCmdNorrowChLSCConfigure, data)) + 8 * points;
  std::vector<uint8_t> out(bytes);
  std::memcpy(out.data(), &cal, std::min<size_t>(bytes, sizeof cal));
  return out;
}

void SendShadingCalibration(StreamSession& s, uint32_t channel, ShadingGrid const& grid) {
  std::vector<uint8_t> const c = grid.Command();
  s.Send(CISP_CMD_NORROW_CH_COLOR_LSC_TABLE_SET, int(channel), uint32_t(c.size()), [&](uint8_t* p) {
    // The session's header stays; the record's own fields follow it.
    std::memcpy(p + 12, c.data() + 12, c.size() - 12);
  });
}

// The gain still needed at a pixel under one colour temperature after a calibration made at
// another, with 32768 for unity. It is the ratio of the two falloffs: with coefficients 0.3 at
// calibration and 0.4 now, the corner gets 32768 x 0.7 / 0.6, about 38229. Colour 0 is red and any
// other value is blue.
double Als2Gain(world::Scene const& lens, double calibrationKelvin, double kelvin, int colour, double x, double y,
                uint32_t width, uint32_t height) {
  double const halfW = width / 2.0, halfH = height / 2.0;
  double const dx = x + 0.5 - halfW, dy = y + 0.5 - halfH;
  // Squared distance from the centre as a fraction of the squared half diagonal, so 0 at the
  // centre and 1 at the frame's corner.
  double const r2 = (dx * dx + dy * dy) / (halfW * halfW + halfH * halfH);
  world::Linear const a = world::VignettingOf(lens, calibrationKelvin), b = world::VignettingOf(lens, kelvin);
  double const va = colour == 0 ? a.r : a.b, vb = colour == 0 ? b.r : b.b;
  double const lit = 1 - vb * r2;
  // Where the modelled light falls to zero or below, the gain is the largest a 16-bit field holds.
  return lit > 0 ? 32768.0 * (1 - va * r2) / lit : 65535.0;
}

std::vector<uint8_t> MakeAls2Library(world::Scene const& lens, double calibrationKelvin,
                                     std::vector<double> const& kelvins, uint32_t width, uint32_t height,
                                     uint16_t nodesX, uint16_t nodesY, world::LightSpectrum spectrum,
                                     world::SensorResponse const& sensor) {
  std::vector<uint8_t> out(sizeof(sCIspCmdChAls2ProfileSet), 0);
  auto* cmd = reinterpret_cast<sCIspCmdChAls2ProfileSet*>(out.data());
  sALS2Profile& L = cmd->body;
  // Temperatures beyond the library's capacity are ignored.
  uint32_t const P = uint32_t(std::min<size_t>(kelvins.size(), CAdaptiveLS2::kProfiles));
  nodesX = std::clamp<uint16_t>(nodesX, 2, 65), nodesY = std::clamp<uint16_t>(nodesY, 2, 49);
  // Returns the command zeroed, with a profile count of 0.
  if (width < 2 || height < 2) return out;
  // The built-in library's search thresholds; every profile a candidate.
  L.brightHigh = 10000, L.brightLow = 6000, L.gainThreshold = 1024;
  L.fullCount = L.profileCount = uint16_t(P);
  L.candidates1Count = L.candidates2Count = uint16_t(P);
  for (uint32_t k = 0; k < P; ++k) L.candidates1[k] = L.candidates2[k] = uint16_t(k);
  L.nodeCountX = nodesX, L.nodeCountY = nodesY;
  // Nodes run from the first to the last pixel inclusive: 5 nodes over a width of 641 fall at 0,
  // 160, 320, 480 and 640. The clamp to at least 2 nodes keeps the divisor above zero.
  for (uint32_t i = 0; i < nodesX; ++i) L.nodeX[i] = uint16_t(i * (width - 1) / (nodesX - 1u));
  for (uint32_t j = 0; j < nodesY; ++j) L.nodeY[j] = uint16_t(j * (height - 1) / (nodesY - 1u));
  uint32_t const N = uint32_t(nodesX) * nodesY;
  for (uint32_t k = 0; k < P; ++k) {
    float x = 0, y = 0;
    GreyChromaBin(kelvins[k], spectrum, sensor, &x, &y);
    // Fixed point with 2^27 for 1.0, and negative positions are stored as 0.
    L.posX[k] = uint32_t(std::max(0.0f, x) * 134217728.0f), L.posY[k] = uint32_t(std::max(0.0f, y) * 134217728.0f);
  }
  for (int colour = 0; colour < 2; ++colour) {
    sALS2Decomposition& d = colour == 0 ? L.red : L.blue;
    // Each profile's departure from unity over the nodes.
    std::vector<std::vector<double>> e(P, std::vector<double>(N));
    for (uint32_t k = 0; k < P; ++k) {
      // The mean is unity gain for each profile, so the basis vectors have to carry just the
      // departure from it.
      d.mean[k] = 32768;
      for (uint32_t j = 0; j < nodesY; ++j)
        for (uint32_t i = 0; i < nodesX; ++i)
          e[k][j * nodesX + i] =
              Als2Gain(lens, calibrationKelvin, kelvins[k], colour, L.nodeX[i], L.nodeY[j], width, height) - 32768.0;
    }
    // Two basis vectors: the largest departure, then the largest remainder
    // of another after it, each scaled to a largest magnitude of 1.
    auto dot = [&](std::vector<double> const& a, std::vector<double> const& b) {
      double s = 0;
      for (uint32_t i = 0; i < N; ++i) s += a[i] * b[i];
      return s;
    };
    std::vector<double> basis[2] = {std::vector<double>(N, 0.0), std::vector<double>(N, 0.0)};
    // Returns false for a vector that is practically zero and leaves it unscaled, since dividing
    // by its peak would blow up rounding noise.
    auto normalise = [&](std::vector<double>& v) {
      double m = 0;
      for (double x : v) m = std::max(m, std::fabs(x));
      if (m < 1e-9) return false;
      for (double& x : v) x /= m;
      return true;
    };
    uint32_t best = 0;
    // Compares squared lengths, and a tie keeps the earlier profile.
    for (uint32_t k = 1; k < P; ++k)
      if (dot(e[k], e[k]) > dot(e[best], e[best])) best = k;
    bool have[2] = {false, false};
    if (P > 0) {
      basis[0] = e[best];
      have[0] = normalise(basis[0]);
    }
    if (have[0]) {
      double const b00 = dot(basis[0], basis[0]);
      double bestNorm = 0;
      for (uint32_t k = 0; k < P; ++k) {
        std::vector<double> r = e[k];
        // Takes the part along the first basis vector out of the profile, so what remains is what
        // the first vector cannot express.
        double const c = dot(r, basis[0]) / b00;
        for (uint32_t i = 0; i < N; ++i) r[i] -= c * basis[0][i];
        if (dot(r, r) > bestNorm) bestNorm = dot(r, r), basis[1] = r;
      }
      // If the remainder is negligible, as with a single profile, the second vector is not used
      // and its coefficients stay 0 below.
      have[1] = bestNorm > 1e-6 * b00 && normalise(basis[1]);
    }
    // Stored as B = offset x 65536 + u x scale = 2^30 x basis (u about
    // 32768 for 0).
    d.offset = -16384, d.scale = 32768;
    // A basis value of 1 would need 65536 and is clamped to 65535. The fit below therefore reads
    // the stored numbers back instead of using the exact vectors.
    for (int b = 0; b < 2; ++b)
      for (uint32_t i = 0; i < N; ++i)
        d.basis[b][i] = uint16_t(std::clamp(std::lround(32768.0 + basis[b][i] * 32768.0), 0L, 65535L));
    // Each profile's coefficients by least squares on the stored basis; e =
    // (x0 c0 + x1 c1) x coefScale / 2^17.
    std::vector<double> q[2] = {std::vector<double>(N), std::vector<double>(N)};
    for (int b = 0; b < 2; ++b)
      for (uint32_t i = 0; i < N; ++i) q[b][i] = (double(d.basis[b][i]) - 32768.0) / 32768.0;
    double const a00 = dot(q[0], q[0]), a01 = dot(q[0], q[1]), a11 = dot(q[1], q[1]);
    std::vector<std::array<double, 2>> a(P, {0.0, 0.0});
    double largest = 0;
    for (uint32_t k = 0; k < P; ++k) {
      double const r0 = dot(q[0], e[k]), r1 = dot(q[1], e[k]);
      // Solves the 2 x 2 normal equations by determinants. When the two vectors are missing or
      // nearly parallel, the fit falls back to the first alone, and with no usable vector the
      // coefficients remain 0.
      double const det = a00 * a11 - a01 * a01;
      if (have[1] && std::fabs(det) > 1e-12 * a00 * a11)
        a[k] = {(r0 * a11 - r1 * a01) / det, (r1 * a00 - r0 * a01) / det};
      else if (have[0] && a00 > 0)
        a[k] = {r0 / a00, 0.0};
      largest = std::max({largest, std::fabs(a[k][0]), std::fabs(a[k][1])});
    }
    // The smallest whole scale that fits the largest coefficient into 16 signed bits: 8000 gives
    // 32001, and the coefficient is then stored as 32767. The lower bound of 1 keeps the division
    // below defined when all coefficients are 0.
    d.coefScale = uint16_t(std::clamp(std::ceil(largest * 131072.0 / 32767.0), 1.0, 65535.0));
    for (uint32_t k = 0; k < P; ++k)
      for (int b = 0; b < 2; ++b)
        d.coef[b][k] = int16_t(std::clamp(std::lround(a[k][b] * 131072.0 / d.coefScale), -32768L, 32767L));
  }
  return out;
}

void SendAls2Profiles(StreamSession& s, uint32_t channel, std::vector<uint8_t> const& library) {
  s.Send(CISP_CMD_CH_ALS2_PROFILE_SET, int(channel), uint32_t(library.size()), [&](uint8_t* p) {
    std::memcpy(p + 12, library.data() + 12, library.size() - 12);
  });
}


// Fits the red channel's multiplier as a function of the radius. For a 640 x 480 frame the reach
// is 800 / 4 = 200 colour-plane pixels.
Als1Polynomial MakeAls1Polynomial(world::Scene const& lens, double calibrationKelvin, double kelvin, uint32_t width,
                                  uint32_t height) {
  Als1Polynomial out;
  out.kelvin = uint32_t(std::lround(kelvin));
  // The half diagonal in colour-plane pixels: r^2 = (d / reach)^2.
  double const reach = std::sqrt(double(width) * width + double(height) * height) / 4;
  // An empty frame has no radius to scale by, so it returns with just the temperature filled in.
  if (!(reach > 0)) return out;
  double const va = world::VignettingOf(lens, calibrationKelvin).r, vb = world::VignettingOf(lens, kelvin).r;
  // Least squares in t = d / reach on t, t^2, t^3, t^4 (the multiplier is 1
  // at the centre), over the field's reach.
  double A[4][5] = {};
  constexpr int kSamples = 256;
  for (int i = 0; i <= kSamples; ++i) {
    double const t = double(i) / kSamples, r2 = t * t, lit = 1 - vb * r2;
    // The constant 1 is subtracted because the polynomial has no constant term. Where the light
    // vanishes the multiplier counts as 1, which contributes 0.
    double const g = (lit > 1e-6 ? (1 - va * r2) / lit : 1.0) - 1;
    double const f[4] = {t, t * t, t * t * t, t * t * t * t};
    // Builds the normal equations: columns 0 to 3 hold the matrix and column 4 the right-hand
    // side.
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) A[j][k] += f[j] * f[k];
      A[j][4] += f[j] * g;
    }
  }
  for (int j = 0; j < 4; ++j) {  // Gaussian elimination, pivoting on the column's largest
    int p = j;
    for (int k = j + 1; k < 4; ++k)
      if (std::fabs(A[k][j]) > std::fabs(A[p][j])) p = k;
    for (int k = 0; k < 5; ++k) std::swap(A[j][k], A[p][k]);
    // A pivot this small means the system cannot be solved, so no coefficient is written.
    if (std::fabs(A[j][j]) < 1e-12) return out;
    // Clears the column above the pivot as well as below it. The matrix ends up diagonal, and each
    // unknown is then one division.
    for (int k = 0; k < 4; ++k) {
      if (k == j) continue;
      double const m = A[k][j] / A[j][j];
      // Starts at column j because row j already holds zeros to its left.
      for (int l = j; l < 5; ++l) A[k][l] -= m * A[j][l];
    }
  }
  // beta_j of t^(j+1); coefficient of d^(j+1) = 2^59 beta_j / reach^(j+1),
  // stored highest power first.
  for (int j = 0; j < 4; ++j)
    out.c[3 - j] = int64_t(std::llround(576460752303423488.0 * (A[j][4] / A[j][j]) / std::pow(reach, j + 1)));
  return out;
}

// Sends at most the first four tables, one command each with its index at +12. The temperature
// sits at +20 and the coefficients from +24 on.
void SendAls1Polynomials(StreamSession& s, uint32_t channel, std::vector<Als1Polynomial> const& tables) {
  for (size_t t = 0; t < tables.size() && t < 4; ++t)
    s.Send(CISP_CMD_CH_ALS_POLYNOMIAL_SET, int(channel), 56, [&](uint8_t* p) {
      uint32_t const count = 4;
      p[12] = uint8_t(t), p[16] = uint8_t(count);
      std::memcpy(p + 20, &tables[t].kelvin, 4);
      std::memcpy(p + 24, tables[t].c, sizeof tables[t].c);
    });
}

}  // namespace hostdrv

// The raw render: a frame's rows of words from the scene, the light, the
// noise and the sensor, shared out among the render's workers.
#include "world.h"

#include "background.h"
#include "world_internal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace world {
namespace {

using internal::Clamp;
using internal::Kernels;
using internal::PickKernels;
using internal::Seen;
using internal::ToWord;
using internal::WordMap;

// Frames of at least this many pixels are rendered in bands of at least
// this many rows and pixels on the workers. Each band works out its first
// rows' light anew (later rows repeat the last of their parity), so a band
// is no smaller than it must be for the workers to share the frame: twice
// as many bands as workers, a quarter of a million pixels a band at least.
constexpr uint64_t kParallelPixels = 32768;
constexpr uint32_t kMinBandRows = 8;
constexpr uint64_t kMinBandPixels = 1u << 18;

// Which channel (0 R, 1 G, 2 B) a pixel of the mosaic carries.
int Channel(Bayer order, uint32_t x, uint32_t y) {
  static int const kTable[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
  return kTable[int(order)][(y & 1) * 2 + (x & 1)];
}

double Pick(Linear const& c, int ch) { return ch == 0 ? c.r : ch == 1 ? c.g : c.b; }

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
  bool uniform, chart, textured, board, layout, timed, patched, perRowLight, vignetted;
  bool moving = false;  // the image moves over the sensor (rq->motion)
  double vRow[2][2];  // [row parity][column parity]: the vignetting of the pixel's channel
  int samples;
  std::vector<int> colCells;  // a chart's cells per column, `samples` a column
  double rowsSpanned, frameStart, lineTime, patchLevel;
  // The projector's dots in this render's pixels, by their row.
  struct Dot {
    double x, y, e;  // centre, peak electrons (before the light's scale in time)
  };
  std::vector<Dot> dots;
  double dotSigma = 1, dotReach = 0;
  // The scene's faces in this render's pixels: half width a, half height b,
  // roll's cosine and sine, the rotated ellipse's half extents.
  struct FaceRun {
    Face const* face;
    double a, b, c, s, hx, hy;
  };
  std::vector<FaceRun> faces;
  bool faced = false;
  bool peopled = false;  // people stand in the scene
  // A finger over the lens: its rows (y0 .. y1 of this render) and its
  // skin's light a pixel takes, per Bayer site of the two rows' parities.
  bool fingered = false;
  double fingerY0 = 0, fingerY1 = 0;
  // An infrared render with infrared faces or the flood lit: the grey level
  // of the ambient light (electrons per unit reflectance, before its scale in
  // time) and the flood's electrons per unit reflectance at 1 m.
  bool infrared = false, irFaced = false;
  double monoBal = 1, floodPer = 0;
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

// Sub-exposures a moving row is drawn at, at most.
constexpr int kMaxSubExposures = 32;

// The light a pixel takes from a reflectance before vignetting: its
// channel's share, or the mean of the three on a monochrome sensor.
double PixelLevel(Frame const& f, uint32_t x, uint32_t y, Linear const& r) {
  RawRequest const& rq = *f.rq;
  int const ch = Channel(rq.bayer, x, y);
  return rq.monochrome ? (r.r * f.bal.r + r.g * f.bal.g + r.b * f.bal.b) / 3.0 * f.perRefl
                       : Pick(r, ch) * Pick(f.bal, ch) * f.perRefl;
}

// draw(x, reflectance) for each pixel of row y that a face covers, the
// faces where they are at time t, the image shifted by (du, dv) of the frame.
template <class Draw>
void FaceRowPixels(Frame const& f, uint32_t y, double t, double du, double dv, Draw&& draw) {
  double const w = f.rq->width, h = f.rq->height;
  for (Frame::FaceRun const& r : f.faces) {
    double const cx = (r.face->u + r.face->uPerSecond * t + du) * w;
    double const fy = y + 0.5 - (r.face->v + r.face->vPerSecond * t + dv) * h;
    if (!(std::fabs(fy) < r.hy)) continue;
    int32_t const x0 = int32_t(Clamp(std::floor(cx - r.hx), 0, f.width));
    int32_t const x1 = int32_t(Clamp(std::ceil(cx + r.hx), 0, f.width));
    for (int32_t x = x0; x < x1; ++x) {
      double const fx = x + 0.5 - cx;
      Linear at;
      if (FaceReflectance(*r.face, (fx * r.c + fy * r.s) / r.a, (fy * r.c - fx * r.s) / r.b, &at)) draw(uint32_t(x), at);
    }
  }
}

// A finger over the lens on row y's light before vignetting: each pixel
// blends towards the finger's skin by its coverage.
void FingerOver(Frame const& f, uint32_t y, double* lit) {
  Finger const& fg = f.scene->finger;
  Linear const skin{fg.reflectance * kFingerRed, fg.reflectance, fg.reflectance * kFingerBlue};
  double const v = (y + 0.5) / f.rq->height;
  for (uint32_t x = 0; x < f.width; ++x) {
    double const a = FingerCoverage(fg, (x + 0.5) / f.rq->width, v, f.aspect);
    if (a > 0) lit[x] = (1 - a) * lit[x] + a * PixelLevel(f, x, y, skin);
  }
}

bool FingerRow(Frame const& f, uint32_t y) { return f.fingered && y + 1 > f.fingerY0 && y < f.fingerY1; }

// The light of row y before vignetting while the image moves, into `lit`:
// the mean, over sub-exposures that each move the image under half a pixel,
// of the scene, its patch and its faces where the image has them at the
// middle of each. `sub` has room for a row.
void MovingLight(Frame const& f, uint32_t y, double rowStart, double* lit, double* sub) {
  RawRequest const& rq = *f.rq;
  Scene const& scene = *f.scene;
  uint32_t const width = f.width;
  double const w = rq.width, h = rq.height, e = rq.exposureSeconds;
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  for (int i = 0; i <= 8; ++i) {
    double du, dv;
    f.rq->motion->At(rowStart + e * i / 8, &du, &dv);
    lo[0] = std::min(lo[0], du * w), hi[0] = std::max(hi[0], du * w);
    lo[1] = std::min(lo[1], dv * h), hi[1] = std::max(hi[1], dv * h);
  }
  double const extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
  int const n = int(Clamp(std::ceil(2 * extent), 1, kMaxSubExposures));
  std::fill(lit, lit + width, 0.0);
  Linear const patchRefl{f.patchLevel, f.patchLevel, f.patchLevel};
  for (int k = 0; k < n; ++k) {
    double const t = rowStart + e * (k + 0.5) / n;
    double du, dv;
    f.rq->motion->At(t, &du, &dv);
    // The scene point each pixel sees is the one the shift brought there.
    double const v = Clamp((y + 0.5) / h - dv, 0, 1);
    for (uint32_t x = 0; x < width; ++x)
      sub[x] = PixelLevel(f, x, y, f.uniform ? f.flat : Seen(scene, Clamp((x + 0.5) / w - du, 0, 1), v, f.aspect));
    if (f.patched) {
      // The patch over the share of each pixel it covers, so that it moves
      // by fractions of a pixel.
      double pu, pv;
      PatchCentre(scene, t, &pu, &pv);
      pu += du, pv += dv;
      double const top = (pv - scene.patch.height * 0.5) * h, bottom = (pv + scene.patch.height * 0.5) * h;
      double const rows = Clamp(std::min(y + 1.0, bottom) - std::max(double(y), top), 0, 1);
      double const a = (pu - scene.patch.width * 0.5) * w, b = (pu + scene.patch.width * 0.5) * w;
      int32_t const x0 = int32_t(Clamp(std::floor(a), 0, width)), x1 = int32_t(Clamp(std::ceil(b), 0, width));
      for (int32_t x = x0; rows > 0 && x < x1; ++x) {
        double const share = rows * Clamp(std::min(x + 1.0, b) - std::max(double(x), a), 0, 1);
        sub[x] += (PixelLevel(f, uint32_t(x), y, patchRefl) - sub[x]) * share;
      }
    }
    FaceRowPixels(f, y, t, du, dv, [&](uint32_t x, Linear const& at) { sub[x] = PixelLevel(f, x, y, at); });
    for (uint32_t x = 0; x < width; ++x) lit[x] += sub[x];
  }
  for (uint32_t x = 0; x < width; ++x) lit[x] /= n;
}

// Rows [y0, y1) of the frame; their words' sum. A row's noise draws depend
// only on the seed and the row, so bands of rows render alike anywhere.
uint64_t RenderRows(Frame const& f, uint32_t y0, uint32_t y1) {
  RawRequest const& rq = *f.rq;
  Scene const& scene = *f.scene;
  uint32_t const width = f.width;
  int const samples = f.samples;
  uint64_t sum = 0;
  auto* const NoisyWords = f.kernels.noisyWords;
  auto* const Light = f.kernels.light;

  std::vector<Linear> refl(f.uniform ? 0 : width);
  int rowCells[7] = {}, lastRowCells[7] = {};
  int lastTextureRow = -1;
  bool haveRefl = false;
  // The light before vignetting, after it and the noise's standard
  // deviation, a row at a time; a row repeats the last one of its parity
  // but for the vignetting.
  std::vector<double> eRow[2] = {std::vector<double>(width), std::vector<double>(width)};
  std::vector<double> sdRow[2] = {std::vector<double>(width), std::vector<double>(width)};
  std::vector<double> litRow[2] = {std::vector<double>(width), std::vector<double>(width)};
  bool rowValid[2] = {false, false};
  // The row's standard normal draws.
  std::vector<double> gRow(rq.noise ? width : 0);
  std::vector<double> subRow(f.moving ? width : 0);  // a moving row's sub-exposure
  Patch const& patch = scene.patch;
  Linear const patchRefl{f.patchLevel, f.patchLevel, f.patchLevel};
  int32_t patchCols[2][2] = {{0, 0}, {0, 0}};  // [parity]: the patch's columns the cached row was lit with
  bool faceRow[2] = {false, false};  // [parity]: whether the cached row was lit with a face
  bool fingerRow[2] = {false, false};  // [parity]: whether the cached row was covered by the finger
  WordMap const& map = f.map;

  for (uint32_t y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(f.base + size_t(y) * f.stride);
    double v = (y + 0.5) / rq.height;
    double dy = y + 0.5 - f.halfH;
    if (!f.uniform && !f.moving) {
      bool redo = !haveRefl;
      if (f.chart) {
        Cells(f, v, f.aspect, 4, rowCells);
        redo = redo || std::memcmp(rowCells, lastRowCells, sizeof rowCells) != 0;
        std::memcpy(lastRowCells, rowCells, sizeof rowCells);
      }
      if (f.textured) {
        // A texture row lasts for its cells' rows, unless blur mixes rows.
        int const textureRow = samples > 1 ? int(y) : int(v * kHdrCellsDown);
        redo = redo || textureRow != lastTextureRow;
        lastTextureRow = textureRow;
      }
      redo = redo || f.board || f.layout || f.peopled;  // their rows change down the frame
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
    if (f.timed || f.patched || f.faced || f.moving) {
      double sensorRow = (y + 0.5) * f.rowsSpanned / rq.height - 0.5;
      rowStart = f.frameStart + sensorRow * f.lineTime;
      if (f.timed) scale = RelativeLight(*f.light, rowStart, rq.exposureSeconds);
      if (rq.extraLux && f.light->lux > 0) {
        double const extra = rq.extraLux(rowStart, rq.exposureSeconds);
        if (std::isfinite(extra) && extra > 0) scale += extra / f.light->lux;
      }
    }
    if (f.moving) {
      // Every row of a moving image is its own.
      MovingLight(f, y, rowStart, eLit.data(), subRow.data());
      if (FingerRow(f, y)) FingerOver(f, y, eLit.data());
      Light(eLit.data(), width, scale, f.vRow[parity][0], f.vRow[parity][1], f.halfW, dy, f.diag2, f.vignetted ? 1 : 0,
            f.s->fullWell, f.readVar, eBase.data(), sd.data());
      if (!rq.noise) {
        for (uint32_t x = 0; x < width; ++x) row[x] = ToWord(map, eBase[x]);
        for (uint32_t x = 0; x < width; ++x) sum += row[x];
      } else {
        sum += NoisyWords(map, NoiseRowBase(rq.seed, y), eBase.data(), sd.data(), width, gRow.data(), row);
      }
      continue;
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
    // The faces where they are at the middle of the row's exposure; a row
    // that crosses one is lit anew, and so is the next of its parity.
    double const faceTime = rowStart + rq.exposureSeconds * 0.5;
    bool faceHere = false;
    for (Frame::FaceRun const& r : f.faces) {
      double const cy = (r.face->v + r.face->vPerSecond * faceTime) * rq.height;
      faceHere = faceHere || std::fabs(y + 0.5 - cy) < r.hy;
    }
    if (faceHere || faceRow[parity]) rowValid[parity] = false;
    faceRow[parity] = faceHere;
    if (!f.dots.empty()) rowValid[parity] = false;  // every row sees dots of its own
    bool const fingerHere = FingerRow(f, y);
    if (fingerHere || fingerRow[parity]) rowValid[parity] = false;
    fingerRow[parity] = fingerHere;
    // Faces differ row by row, and a flood under a light that changes in
    // time is unscaled by each row's own share.
    if (f.irFaced || (f.floodPer > 0 && f.perRowLight)) rowValid[parity] = false;
    if (!rowValid[parity]) {
      auto lit = [&](uint32_t x, Linear const& r) { eLit[x] = PixelLevel(f, x, y, r); };
      for (uint32_t x = 0; x < width; ++x) lit(x, f.uniform ? f.flat : refl[x]);
      for (int32_t x = x0; x < x1; ++x) lit(uint32_t(x), patchRefl);
      if (faceHere) FaceRowPixels(f, y, faceTime, 0, 0, lit);
      // The dots whose spot reaches this row: the projector's light is
      // steady, so it is taken out of the light's scale that follows.
      if (!f.dots.empty() && (!f.perRowLight || scale > 0)) {
        double const yc = y + 0.5, inv2s2 = 1.0 / (2 * f.dotSigma * f.dotSigma), unscale = f.perRowLight ? 1 / scale : 1;
        auto first = std::lower_bound(f.dots.begin(), f.dots.end(), yc - f.dotReach,
                                      [](Frame::Dot const& d, double at) { return d.y < at; });
        for (auto d = first; d != f.dots.end() && d->y <= yc + f.dotReach; ++d) {
          double const gy = std::exp(-(yc - d->y) * (yc - d->y) * inv2s2) * d->e * unscale;
          int32_t lo = int32_t(std::max(0.0, std::floor(d->x - f.dotReach)));
          int32_t hi = int32_t(std::min(double(width), std::ceil(d->x + f.dotReach)));
          for (int32_t x = lo; x < hi; ++x) {
            double const dx = x + 0.5 - d->x;
            eLit[x] += gy * std::exp(-dx * dx * inv2s2);
          }
        }
      }
      if (f.infrared) {
        // Faces over the scene under the ambient light, then the flood on
        // every surface by its distance; the flood is steady, so it is taken
        // out of the light's scale in time as the dots are.
        bool const flooded = f.floodPer > 0 && (!f.perRowLight || scale > 0);
        double const floodE = flooded ? f.floodPer * (f.perRowLight ? 1 / scale : 1) : 0;
        for (uint32_t x = 0; x < width; ++x) {
          InfraredPoint p{0, scene.flood.backgroundMm, false};
          if (f.irFaced) p = InfraredSeen(scene, (x + 0.5) / rq.width, v);
          double rho;
          if (p.face) {
            rho = p.reflectance;
            eLit[x] = rho * f.monoBal * f.perRefl;
          } else {
            bool const inPatch = x0 <= int32_t(x) && int32_t(x) < x1;
            Linear const& r = inPatch ? patchRefl : f.uniform ? f.flat : refl[x];
            rho = (r.r + r.g + r.b) / 3.0;
          }
          if (flooded && p.distanceMm > 0) eLit[x] += rho * floodE * (1000.0 / p.distanceMm) * (1000.0 / p.distanceMm);
        }
      }
      if (fingerHere) FingerOver(f, y, eLit.data());
      if (!f.perRowLight)
        Light(eLit.data(), width, 1, 0, 0, 0, 0, 0, 0, f.s->fullWell, f.readVar, eBase.data(), sd.data());
      rowValid[parity] = true;
    }
    if (f.perRowLight)
      Light(eLit.data(), width, scale, f.vRow[parity][0], f.vRow[parity][1], f.halfW, dy, f.diag2, f.vignetted ? 1 : 0,
            f.s->fullWell, f.readVar, eBase.data(), sd.data());
    if (!rq.noise) {
      for (uint32_t x = 0; x < width; ++x) row[x] = ToWord(map, eBase[x]);
      for (uint32_t x = 0; x < width; ++x) sum += row[x];
      continue;
    }
    sum += NoisyWords(map, NoiseRowBase(rq.seed, y), eBase.data(), sd.data(), width, gRow.data(), row);
  }
  return sum;
}

// Where the projector's dots land in this render, sorted by row.
void MakeDots(Frame& f) {
  ProjectedDots const& p = f.scene->dots;
  RawRequest const& rq = *f.rq;
  if (!p.lit || !rq.monochrome || p.count == 0 || !(p.widthPx > 0) || !(p.sigmaPx > 0) ||
      !std::isfinite(p.luxAt1m + p.sigmaPx + p.focalPx + p.baselineMm + p.planeMm + p.box.distanceMm))
    return;
  double const full = rq.exposureSeconds * f.s->electronsPerLuxSecond * std::max(p.luxAt1m, 0.0);
  // A spot under half a rendered pixel is drawn at half a pixel with the
  // same light in all.
  double const sigma = p.sigmaPx * rq.width / p.widthPx, drawn = std::max(sigma, 0.5);
  double const peak = full * (sigma * sigma) / (drawn * drawn);
  f.dotSigma = drawn;
  f.dotReach = 3 * drawn + 1;
  ProjectedDots::Box const& b = p.box;
  bool const boxed = b.u0 < b.u1 && b.v0 < b.v1 && b.distanceMm > 0;
  double const sBox = boxed ? DotShiftPx(p, b.distanceMm) / p.widthPx : 0;
  double const sPlane = DotShiftPx(p, p.planeMm) / p.widthPx;
  // The pattern spans a quarter of a frame to the left of the frame too, so
  // that dots shifted right still fill it; its density is `count` a frame.
  uint64_t const n = uint64_t(p.count) * 5 / 4;
  // A turned camera: the dots' images through the turn's homography.
  bool const turned = p.turnXRad != 0 && std::isfinite(p.turnXRad) && p.focalPx > 0;
  double const focal = p.focalPx * rq.width / p.widthPx, cx = rq.width / 2.0, cy = rq.height / 2.0;
  double const ct = std::cos(p.turnXRad), st = std::sin(p.turnXRad);
  bool const rolled = p.turnZRad != 0 && std::isfinite(p.turnZRad);
  double const cz = std::cos(p.turnZRad), sz = std::sin(p.turnZRad);
  f.dots.reserve(size_t(std::min<uint64_t>(n, 1u << 22)));
  for (uint64_t i = 0; i < n && i < (1u << 22); ++i) {
    uint64_t const h = NoiseMix(p.seed * 0x9E3779B97F4A7C15ull + i + 1);
    double const pu = double(h & 0xFFFFFFFF) / 4294967296.0 * 1.25 - 0.25, pv = double(h >> 32) / 4294967296.0;
    double u = pu + sBox, z = 0;
    if (boxed && u >= b.u0 && u < b.u1 && pv >= b.v0 && pv < b.v1) {
      z = b.distanceMm;
    } else if (p.planeMm > 0) {
      u = pu + sPlane, z = p.planeMm;
    }
    if (z <= 0 || u < -0.05 || u > 1.05) continue;
    double x = u * rq.width, y = pv * rq.height;
    if (turned) {
      double const ry = y - cy, tz = st * ry + ct * focal;
      if (!(tz > 0)) continue;
      x = cx + (x - cx) * focal / tz, y = cy + (ct * ry - st * focal) * focal / tz;
    }
    if (rolled) {
      double const rx = x - cx, ry = y - cy;
      x = cx + cz * rx - sz * ry, y = cy + sz * rx + cz * ry;
    }
    f.dots.push_back({x, y, peak * (1000.0 / z) * (1000.0 / z)});
  }
  std::sort(f.dots.begin(), f.dots.end(), [](Frame::Dot const& a, Frame::Dot const& c) { return a.y < c.y; });
}

}  // namespace

InfraredPoint InfraredSeen(Scene const& scene, double u, double v) {
  InfraredPoint best{0, scene.flood.backgroundMm, false};
  unsigned const n = std::min(scene.infraredFaceCount, kMaxInfraredFaces);
  for (unsigned i = 0; i < n; ++i) {
    InfraredFace const& fc = scene.infraredFaces[i];
    if (!(fc.u0 < fc.u1 && fc.v0 < fc.v1) || !(fc.distanceMm > 0)) continue;
    if (u < fc.u0 || u >= fc.u1 || v < fc.v0 || v >= fc.v1) continue;
    double const fu = (u - fc.u0) / (fc.u1 - fc.u0), fv = (v - fc.v0) / (fc.v1 - fc.v0);
    InfraredPoint p{std::max(fc.reflectance, 0.0), fc.distanceMm, true};
    if (fc.glasses && std::fabs(fv - 0.35) < 0.04 && (std::fabs(fu - 0.3) < 0.05 || std::fabs(fu - 0.7) < 0.05))
      p.reflectance = kGlassesReflectance;
    if (fc.hand && fv >= 0.5) p = {0.5, fc.distanceMm * 0.6, true};
    if (!best.face || p.distanceMm < best.distanceMm) best = p;
  }
  return best;
}

double InfraredIrradiance(Scene const& scene, double ambientLux, double distanceMm) {
  double e = ambientLux;
  Flood const& fl = scene.flood;
  if (fl.lit && std::isfinite(fl.luxAt1m) && fl.luxAt1m > 0 && distanceMm > 0)
    e += fl.luxAt1m * (1000.0 / distanceMm) * (1000.0 / distanceMm);
  return e;
}

double DotShiftPx(ProjectedDots const& dots, double distanceMm) {
  if (!(distanceMm > 0) || !std::isfinite(dots.focalPx * dots.baselineMm)) return 0;
  return dots.focalPx * dots.baselineMm / distanceMm;
}

// A test pattern: what the sensor's pattern generator puts out in place of
// its pixels (no exposure, gain or noise), at the request's bit depth.
static double RenderTestPattern(RawRequest const& rq, void* destination, uint32_t stride) {
  unsigned const shift = rq.bitDepth >= 10 ? rq.bitDepth - 10 : 0;
  auto scale = [&](unsigned v10) {
    unsigned const v = v10 & 0x3FF;
    return uint16_t(rq.bitDepth >= 10 ? v << shift : v >> (10 - rq.bitDepth));
  };
  // The 100 % bars, in their usual order: white, yellow, cyan, green,
  // magenta, red, blue, black (red, green, blue on or off).
  static uint8_t const kBars[8] = {7, 6, 3, 2, 5, 4, 1, 0};
  uint32_t lfsr = 0x1FF;
  double sum = 0;
  for (uint32_t y = 0; y < rq.height; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(destination) + size_t(y) * stride);
    for (uint32_t x = 0; x < rq.width; ++x) {
      unsigned const site = (y & 1) * 2 + (x & 1);  // in RGGB order: R, Gr, Gb, B
      uint16_t v;
      if (rq.patternMode == 1) {
        static unsigned const kColourOf[4] = {0, 1, 3, 2};  // site to 0x0602.. order
        v = scale(rq.patternColour[kColourOf[site]]);
      } else if (rq.patternMode == 2) {
        unsigned const bar = kBars[(x * 8) / rq.width];
        unsigned const channel = site == 0 ? 4 : site == 3 ? 1 : 2;  // the R, G or B bit
        v = scale((bar & channel) != 0 ? 0x3FF : 0);
      } else {
        unsigned const bit = ((lfsr >> 8) ^ (lfsr >> 4)) & 1;
        lfsr = ((lfsr << 1) | bit) & 0x1FF;
        v = scale((lfsr << 1) & 0x3FF);
      }
      row[x] = v;
      sum += v;
    }
  }
  return sum / (double(rq.width) * rq.height);
}

double RenderRaw(Scene const& scene, Illuminant const& light, RawRequest const& rq, void* destination, uint32_t stride,
                 SensorResponse const& s) {
  if (rq.width == 0 || rq.height == 0 || rq.bitDepth == 0 || rq.bitDepth > 16) return 0;
  if (rq.patternMode == 1 || rq.patternMode == 2 || rq.patternMode == 0x100)
    return RenderTestPattern(rq, destination, stride);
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
  f.uniform = scene.kind == SceneKind::kGreyCard && scene.peopleCount == 0;
  f.peopled = scene.peopleCount > 0;
  f.chart = scene.kind == SceneKind::kColourChart;
  f.textured = scene.kind == SceneKind::kHdrInterior;
  f.board = scene.kind == SceneKind::kCheckerboard;
  f.layout = scene.kind == SceneKind::kDepthLayout;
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
  Linear const vig = VignettingOf(scene, light.colourTemperature);
  f.vignetted = vig.r != 0 || vig.g != 0 || vig.b != 0;
  for (uint32_t py = 0; py < 2; ++py)
    for (uint32_t px = 0; px < 2; ++px)
      f.vRow[py][px] = rq.monochrome ? (vig.r + vig.g + vig.b) / 3.0 : Pick(vig, Channel(rq.bayer, px, py));
  f.perRowLight = f.vignetted || f.timed;
  f.rowsSpanned = rq.sensorRows != 0 ? rq.sensorRows : rq.height;
  f.frameStart = std::isfinite(rq.frameStartSeconds) ? rq.frameStartSeconds : 0;
  f.lineTime = std::isfinite(rq.lineSeconds) ? rq.lineSeconds : 0;
  f.patchLevel = f.patched ? std::max(patch.reflectance, 0.0) : 0;
  for (unsigned i = 0; i < kMaxFaces; ++i) {
    FaceBox box;
    if (!FaceAt(scene, i, 0, f.aspect, &box)) continue;
    Face const& face = scene.faces[i];
    double const b = face.height * rq.height / 2, a = b * kFaceAspect;
    double const c = std::cos(face.roll), sn = std::sin(face.roll);
    f.faces.push_back({&face, a, b, c, sn, std::sqrt(a * a * c * c + b * b * sn * sn),
                       std::sqrt(a * a * sn * sn + b * b * c * c)});
  }
  f.faced = !f.faces.empty();
  f.moving = rq.motion != nullptr && rq.motion->Usable();
  Finger const& finger = scene.finger;
  f.fingered = finger.radius > 0 && finger.softness >= 0 &&
               std::isfinite(finger.radius + finger.u + finger.v + finger.softness + finger.reflectance);
  if (f.fingered) {
    double const reach = finger.radius + finger.softness / 2;
    f.fingerY0 = std::max(0.0, (finger.v - reach) * rq.height - 1);
    f.fingerY1 = std::min(double(rq.height), (finger.v + reach) * rq.height + 1);
  }
  MakeDots(f);
  Flood const& flood = scene.flood;
  f.irFaced = rq.monochrome && scene.infraredFaceCount > 0;
  f.floodPer = rq.monochrome && flood.lit && std::isfinite(flood.luxAt1m) && flood.luxAt1m > 0
                   ? flood.luxAt1m * rq.exposureSeconds * s.electronsPerLuxSecond
                   : 0;
  f.infrared = f.irFaced || f.floodPer > 0;
  f.monoBal = (f.bal.r + f.bal.g + f.bal.b) / 3.0;
  f.kernels = PickKernels();
  f.map = {s.electronsPerDn, rq.analogGain, double(rq.blackLevel), rq.digitalGain, f.maxDn};
  if (rq.noise) NoiseNormals();  // made once, before any worker needs it

  // Bands of rows for the workers: small frames in one. Each band's words
  // depend on nothing but the frame, so the frame is the same at any count.
  uint64_t const pixels = uint64_t(rq.width) * rq.height;
  unsigned const threads = pixels >= kParallelPixels ? Workers() : 1;
  uint32_t const rowsPerBand =
      threads <= 1 ? rq.height
                   : std::max({kMinBandRows, uint32_t(kMinBandPixels / std::max<uint32_t>(rq.width, 1)),
                               rq.height / (threads * 2) + 1});
  unsigned const bands = unsigned((rq.height + rowsPerBand - 1) / rowsPerBand);
  // Whole words: an integer sum is the double one, exactly (below 2^53).
  std::vector<uint64_t> sums(bands, 0);
  Split(bands, [&](unsigned b) {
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

double FingerCoverage(Finger const& finger, double u, double v, double aspect) {
  if (!(finger.radius > 0) || !(finger.softness >= 0)) return 0;
  double const dx = (u - finger.u) * aspect, dy = v - finger.v;
  double const d = std::sqrt(dx * dx + dy * dy), half = finger.softness / 2;
  if (d <= finger.radius - half) return 1;
  if (d >= finger.radius + half) return 0;
  double const t = (finger.radius + half - d) / finger.softness;  // 0 at the outer edge
  return t * t * (3 - 2 * t);
}

bool ImageMotion::Usable() const {
  if (!(step > 0) || !std::isfinite(start + step) || du.empty() || du.size() != dv.size()) return false;
  for (size_t i = 0; i < du.size(); ++i)
    if (!std::isfinite(du[i] + dv[i])) return false;
  return true;
}

void ImageMotion::At(double t, double* u, double* v) const {
  *u = *v = 0;
  if (du.empty() || du.size() != dv.size() || !(step > 0)) return;
  double at = Clamp((t - start) / step, 0, double(du.size() - 1));
  if (!std::isfinite(at)) at = 0;
  size_t const i = std::min(size_t(at), du.size() - 1), j = std::min(i + 1, du.size() - 1);
  double const a = at - double(i);
  *u = du[i] + (du[j] - du[i]) * a;
  *v = dv[i] + (dv[j] - dv[i]) * a;
}

Linear VignettingOf(Scene const& scene, double kelvin) {
  Scene::ChannelVignetting const& c = scene.channelVignetting;
  auto unit = [](double v) { return std::isfinite(v) ? Clamp(v, 0, 1) : 0.0; };
  if (c.red == 0 && c.green == 0 && c.blue == 0) {
    double const v = unit(scene.vignetting);
    return {v, v, v};
  }
  double const t = std::isfinite(kelvin) ? Clamp(kelvin, 1000, 40000) : 5000;
  double const ref = std::isfinite(c.referenceKelvin) && c.referenceKelvin > 0 ? c.referenceKelvin : 5000;
  return {unit(c.red + c.redPerMired * (1e6 / t - 1e6 / ref)), unit(c.green), unit(c.blue)};
}

Scene::ChannelVignetting LensFalloff(double red, double green, double blue, double redPerMired) {
  Scene::ChannelVignetting c;
  c.red = red, c.green = green, c.blue = blue, c.redPerMired = redPerMired, c.referenceKelvin = 5000;
  return c;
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

}  // namespace world

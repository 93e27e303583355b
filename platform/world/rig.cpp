// The rear cameras' rig and the textured depth layout they see.
#include "rig.h"

#include <algorithm>
#include <cmath>

namespace world {

namespace {

// A hash of a lattice point and the seed to 0..1.
double Lattice(int64_t i, int64_t j, uint64_t seed) {
  uint64_t h = uint64_t(i) * 0x9E3779B97F4A7C15ull ^ uint64_t(j) * 0xC2B2AE3D27D4EB4Full ^ seed * 0x165667B19E3779F9ull;
  h ^= h >> 33, h *= 0xFF51AFD7ED558CCDull, h ^= h >> 33, h *= 0xC4CEB9FE1A85EC53ull, h ^= h >> 33;
  return double(h >> 11) / double(1ull << 53);
}

// Value noise with a smooth step between lattice points of `cell` mm.
double Noise(double x, double y, double cell, uint64_t seed) {
  double const fx = x / cell, fy = y / cell;
  int64_t const i = int64_t(std::floor(fx)), j = int64_t(std::floor(fy));
  double tx = fx - double(i), ty = fy - double(j);
  tx = tx * tx * (3 - 2 * tx), ty = ty * ty * (3 - 2 * ty);
  double const a = Lattice(i, j, seed), b = Lattice(i + 1, j, seed), c = Lattice(i, j + 1, seed),
               d = Lattice(i + 1, j + 1, seed);
  return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// The texture at surface point (x, y) mm: two octaves, 0..1.
double Texture(double x, double y, DepthLayout const& l) {
  double const f = l.featureMm > 0 ? l.featureMm : 1.0;
  return 0.65 * Noise(x, y, f, l.seed) + 0.35 * Noise(x, y, 0.5 * f, l.seed + 1);
}

RigCamera Full(double focalMm) {
  RigCamera c;
  c.width = 4032, c.height = 3024;
  c.focalMm = focalMm, c.pitchMm = 0.0014;
  c.cx = 2015.5, c.cy = 1511.5;
  return c;
}

}  // namespace

RigCamera RearWide() { return Full(4.4); }

RigCamera RearTele() {
  RigCamera c = Full(6.6);
  c.centreMm[0] = kRearBaselineMm;
  return c;
}

RigCamera Window(RigCamera const& camera, double x0, double y0, double w, double h, uint32_t ow, uint32_t oh) {
  RigCamera c = camera;
  if (!(w > 0) || !(h > 0) || ow == 0 || oh == 0) return c;
  double const sx = double(ow) / w, sy = double(oh) / h;
  c.width = ow, c.height = oh;
  // Square pixels: the pitch follows the horizontal scale.
  c.pitchMm = camera.pitchMm / sx;
  c.cx = (camera.cx + 0.5 - x0) * sx - 0.5;
  c.cy = (camera.cy + 0.5 - y0) * sy - 0.5;
  return c;
}

bool Project(RigCamera const& c, double const p[3], double* u, double* v) {
  double const d[3] = {p[0] - c.centreMm[0], p[1] - c.centreMm[1], p[2] - c.centreMm[2]};
  double q[3];
  for (int r = 0; r < 3; ++r) q[r] = c.rotation[3 * r] * d[0] + c.rotation[3 * r + 1] * d[1] + c.rotation[3 * r + 2] * d[2];
  if (!(q[2] > 0)) return false;
  double const f = c.FocalPx();
  if (u != nullptr) *u = c.cx + f * q[0] / q[2];
  if (v != nullptr) *v = c.cy + f * q[1] / q[2];
  return true;
}

namespace {

// The surface a camera ray through (x, y) of its frame meets: its device
// point and distance, or false.
bool Hit(RigCamera const& c, DepthLayout const& l, double x, double y, double* px, double* py, double* pz) {
  double const f = c.FocalPx();
  if (!(f > 0)) return false;
  // The ray in device coordinates: R^T of the camera's direction.
  double const k[3] = {(x - c.cx) / f, (y - c.cy) / f, 1.0};
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = c.rotation[i] * k[0] + c.rotation[3 + i] * k[1] + c.rotation[6 + i] * k[2];
  if (!(r[2] > 0)) return false;
  auto at = [&](double planeZ, double* ax, double* ay) {
    double const t = (planeZ - c.centreMm[2]) / r[2];
    *ax = c.centreMm[0] + t * r[0], *ay = c.centreMm[1] + t * r[1];
  };
  bool const boxed = l.box.x0 < l.box.x1 && l.box.y0 < l.box.y1 && l.box.distanceMm > 0;
  if (boxed && l.box.distanceMm < l.planeMm) {
    double bx, by;
    at(l.box.distanceMm, &bx, &by);
    if (bx >= l.box.x0 && bx < l.box.x1 && by >= l.box.y0 && by < l.box.y1) {
      *px = bx, *py = by, *pz = l.box.distanceMm;
      return true;
    }
  }
  at(l.planeMm, px, py);
  *pz = l.planeMm;
  return true;
}

}  // namespace

double LayoutLevel(RigCamera const& c, DepthLayout const& l, double x, double y, double* depthMm) {
  double px, py, pz;
  bool const hit = Hit(c, l, x, y, &px, &py, &pz);
  if (depthMm != nullptr) *depthMm = hit ? pz : 0.0;
  if (!hit) return 0.0;
  // The box's face carries the texture shifted, so that it is not the
  // plane's pattern at another scale.
  return pz == l.planeMm ? Texture(px, py, l) : Texture(px + 1000.0, py + 1000.0, l);
}

void RenderView(RigCamera const& c, DepthLayout const& l, uint8_t* out, uint32_t stride, std::vector<float>* depthMm) {
  if (out == nullptr || c.width == 0 || c.height == 0 || !(c.FocalPx() > 0)) return;
  if (depthMm != nullptr) depthMm->assign(size_t(c.width) * c.height, 0.0f);
  for (uint32_t py = 0; py < c.height; ++py)
    for (uint32_t px = 0; px < c.width; ++px) {
      double sum = 0;
      int n = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          double z;
          double const g = LayoutLevel(c, l, px + 0.25 + 0.5 * i - 0.5, py + 0.25 + 0.5 * j - 0.5, &z);
          if (z == 0.0) continue;
          sum += g;
          ++n;
        }
      double const g = n != 0 ? sum / n : 0.0;
      out[size_t(py) * stride + px] = uint8_t(std::lround(20.0 + 215.0 * std::clamp(g, 0.0, 1.0)));
      if (depthMm != nullptr) {
        double z;
        LayoutLevel(c, l, px, py, &z);
        (*depthMm)[size_t(py) * c.width + px] = float(z);
      }
    }
}

}  // namespace world

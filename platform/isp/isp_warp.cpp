/*
 * Resamples a plane of floats by walking the output pixels and asking where each one reads in the
 * input. WarpPlane gets that point from MapPoint with the row's band transform, and
 * WarpPlaneByMesh blends it from the boundary points that ParseMesh decoded. Both check their
 * planes first, then share one bilinear sampler and fall back to the input's centre pixel. Nothing
 * is kept between calls.
 */
#include "isp_warp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace isp::warp {

bool MapPoint(Transform const& m, double x, double y, double* u, double* v) {
  float const* t = m.t;
  double const w = t[6] * x + t[7] * y + t[8];
  // Written as a negated comparison so that a not-a-number weight fails too. On this return *u and
  // *v are left unwritten.
  if (!(std::fabs(w) > 1e-12)) return false;
  *u = (t[0] * x + t[1] * y + t[2]) / w;
  *v = (t[3] * x + t[4] * y + t[5]) / w;
  return std::isfinite(*u) && std::isfinite(*v);
}

Transform ForCoarserPlane(Transform const& m, double factor) {
  // A coarse pixel c stands at fine position k c + (k - 1) / 2: S maps fine
  // to coarse, c = (p - (k - 1) / 2) / k.
  double const k = factor > 0 ? factor : 1, o = (k - 1) / 2;
  // With factor 2, o is 0.5: under a shift of 8 fine pixels, coarse pixel c goes to 2c + 0.5, then
  // 2c + 8.5, then back to c + 4. The products stay in double and are rounded to float once, at
  // the end.
  double const S[9] = {1 / k, 0, -o / k, 0, 1 / k, -o / k, 0, 0, 1};
  double const Si[9] = {k, 0, o, 0, k, o, 0, 0, 1};
  double T[9], A[9];
  for (int i = 0; i < 9; ++i) T[i] = m.t[i];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int j = 0; j < 3; ++j) s += T[r * 3 + j] * Si[j * 3 + c];
      A[r * 3 + c] = s;
    }
  Transform out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int j = 0; j < 3; ++j) s += S[r * 3 + j] * A[j * 3 + c];
      out.t[r * 3 + c] = float(s);
    }
  return out;
}

namespace {

// The input's bilinear sample at (u, v), clamped to the plane.
float Sample(float const* in, uint32_t w, uint32_t h, uint32_t stride, double u, double v) {
  // The caller must pass a finite point and a non-empty plane: a not-a-number would pass through
  // the clamp into the integer conversion, and a zero size would put the upper bound below the
  // lower.
  u = std::clamp(u, 0.0, w - 1.0);
  v = std::clamp(v, 0.0, h - 1.0);
  uint32_t const x0 = uint32_t(u), y0 = uint32_t(v);
  // At the last column or row the second neighbour would lie outside the plane, so it folds onto
  // the first.
  uint32_t const x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  double const fx = u - x0, fy = v - y0;
  float const* a = in + size_t(y0) * stride;
  float const* b = in + size_t(y1) * stride;
  double const top = a[x0] + (a[x1] - a[x0]) * fx, bottom = b[x0] + (b[x1] - b[x0]) * fx;
  return float(top + (bottom - top) * fy);
}

// Strides count floats, not bytes.
bool Planes(float const* in, uint32_t inWidth, uint32_t inHeight, uint32_t inStride, float const* out,
            uint32_t outWidth, uint32_t outHeight, uint32_t outStride) {
  return in != nullptr && out != nullptr && inWidth != 0 && inHeight != 0 && outWidth != 0 && outHeight != 0 &&
         inStride >= inWidth && outStride >= outWidth;
}

}  // namespace

bool WarpPlane(float const* in, uint32_t inWidth, uint32_t inHeight, uint32_t inStride, float* out, uint32_t outWidth,
               uint32_t outHeight, uint32_t outStride, Transform const* bands, uint32_t count, uint32_t rowsPerBand) {
  if (bands == nullptr || count == 0 || rowsPerBand == 0 ||
      !Planes(in, inWidth, inHeight, inStride, out, outWidth, outHeight, outStride))
    return false;
  float const centre = in[size_t(inHeight / 2) * inStride + inWidth / 2];
  for (uint32_t y = 0; y < outHeight; ++y) {
    // With 32 rows a band and 3 bands, row 100 gives 3 and is held to band 2.
    Transform const& t = bands[std::min<uint32_t>(y / rowsPerBand, count - 1)];
    float* row = out + size_t(y) * outStride;
    for (uint32_t x = 0; x < outWidth; ++x) {
      double u, v;
      row[x] = MapPoint(t, x, y, &u, &v) ? Sample(in, inWidth, inHeight, inStride, u, v) : centre;
    }
  }
  return true;
}

bool ParseMesh(uint8_t const* buffer, size_t words, Mesh* mesh) {
  // Two header words, then six for each boundary, with at least two boundaries: 20 words hold
  // three boundaries, so two bands.
  if (buffer == nullptr || words < 2 + 12 || (words - 2) % 6 != 0) return false;
  // Filled locally, so *mesh keeps its old value on failure.
  Mesh m;
  std::memcpy(&m.mode, buffer, 2);
  m.across = buffer[2], m.tileRows = buffer[3], m.bandTiles = buffer[5];
  m.p1 = buffer[6], m.p2 = buffer[7];
  if (m.across == 0 || m.bandTiles == 0) return false;
  for (size_t i = 0; i < (words - 2) / 3; ++i) {
    int32_t v[3];
    std::memcpy(v, buffer + 8 + 12 * i, sizeof v);
    m.points.push_back({v[0] / 16.0, v[1] / 16.0, 1.0 + v[2] / 65536.0});
  }
  *mesh = std::move(m);
  return true;
}

bool WarpPlaneByMesh(float const* in, uint32_t inWidth, uint32_t inHeight, uint32_t inStride, float* out,
                     uint32_t outWidth, uint32_t outHeight, uint32_t outStride, Mesh const& mesh) {
  uint32_t const bands = mesh.Bands();
  if (bands == 0 || mesh.across == 0 || mesh.bandTiles == 0 ||
      !Planes(in, inWidth, inHeight, inStride, out, outWidth, outHeight, outStride))
    return false;
  double const bandRows = 32.0 * mesh.bandTiles, span = 32.0 * mesh.across;
  float const centre = in[size_t(inHeight / 2) * inStride + inWidth / 2];
  for (uint32_t y = 0; y < outHeight; ++y) {
    // Holding b to bands - 1 also keeps the index 2b + 3 inside the points.
    uint32_t const b = std::min<uint32_t>(uint32_t(y / bandRows), bands - 1);
    // Rows below the last boundary extrapolate: with 64-row bands and three of them, row 200 has b
    // = 2 and fy = 1.125.
    double const fy = (y - b * bandRows) / bandRows;
    Mesh::Point const& tl = mesh.points[2 * b];
    Mesh::Point const& tr = mesh.points[2 * b + 1];
    Mesh::Point const& bl = mesh.points[2 * b + 2];
    Mesh::Point const& br = mesh.points[2 * b + 3];
    float* row = out + size_t(y) * outStride;
    for (uint32_t x = 0; x < outWidth; ++x) {
      double const fx = x / span;
      // X, Y and W are each linear in x and y before the division, so they are blended first and
      // divided per pixel; blending already divided points would lose the perspective.
      auto blend = [&](double Mesh::Point::*c) {
        double const top = tl.*c + (tr.*c - tl.*c) * fx, bottom = bl.*c + (br.*c - bl.*c) * fx;
        return top + (bottom - top) * fy;
      };
      double const W = blend(&Mesh::Point::W);
      double const u = blend(&Mesh::Point::X) / W, v = blend(&Mesh::Point::Y) / W;
      row[x] = std::fabs(W) > 1e-12 && std::isfinite(u) && std::isfinite(v)
                   ? Sample(in, inWidth, inHeight, inStride, u, v)
                   : centre;
    }
  }
  return true;
}

}  // namespace isp::warp

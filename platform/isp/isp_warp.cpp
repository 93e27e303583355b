#include "isp_warp.h"

#include <algorithm>
#include <cmath>

namespace isp::warp {

bool MapPoint(Transform const& m, double x, double y, double* u, double* v) {
  float const* t = m.t;
  double const w = t[6] * x + t[7] * y + t[8];
  if (!(std::fabs(w) > 1e-12)) return false;
  *u = (t[0] * x + t[1] * y + t[2]) / w;
  *v = (t[3] * x + t[4] * y + t[5]) / w;
  return std::isfinite(*u) && std::isfinite(*v);
}

Transform ForCoarserPlane(Transform const& m, double factor) {
  // A coarse pixel c stands at fine position k c + (k - 1) / 2: S maps fine
  // to coarse, c = (p - (k - 1) / 2) / k.
  double const k = factor > 0 ? factor : 1, o = (k - 1) / 2;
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

bool WarpPlane(float const* in, uint32_t inWidth, uint32_t inHeight, uint32_t inStride, float* out,
               uint32_t outWidth, uint32_t outHeight, uint32_t outStride, Transform const* bands, uint32_t count,
               uint32_t rowsPerBand) {
  if (in == nullptr || out == nullptr || bands == nullptr || count == 0 || rowsPerBand == 0 || inWidth == 0 ||
      inHeight == 0 || outWidth == 0 || outHeight == 0 || inStride < inWidth || outStride < outWidth)
    return false;
  double const maxU = inWidth - 1.0, maxV = inHeight - 1.0;
  float const centre = in[size_t(inHeight / 2) * inStride + inWidth / 2];
  for (uint32_t y = 0; y < outHeight; ++y) {
    Transform const& t = bands[std::min<uint32_t>(y / rowsPerBand, count - 1)];
    float* row = out + size_t(y) * outStride;
    for (uint32_t x = 0; x < outWidth; ++x) {
      double u, v;
      if (!MapPoint(t, x, y, &u, &v)) {
        row[x] = centre;
        continue;
      }
      u = std::clamp(u, 0.0, maxU);
      v = std::clamp(v, 0.0, maxV);
      uint32_t const x0 = uint32_t(u), y0 = uint32_t(v);
      uint32_t const x1 = std::min(x0 + 1, inWidth - 1), y1 = std::min(y0 + 1, inHeight - 1);
      double const fx = u - x0, fy = v - y0;
      float const* a = in + size_t(y0) * inStride;
      float const* b = in + size_t(y1) * inStride;
      double const top = a[x0] + (a[x1] - a[x0]) * fx, bottom = b[x0] + (b[x1] - b[x0]) * fx;
      row[x] = float(top + (bottom - top) * fy);
    }
  }
  return true;
}

}  // namespace isp::warp

// The back-end scaler's band warp: each band of output rows maps its output
// pixels (x, y, 1) through its own 3 x 3 projective transform (row-major,
// output to input coordinates, pixel centres at whole numbers) and samples
// the input plane there bilinearly, clamped to the plane's edges. A band
// covers `rowsPerBand` output rows from its start, the last one every row
// after its start. The stabilisation core's band transforms are of this
// kind; the memory-to-memory tile warp shares the arithmetic.
#pragma once

#include <cstdint>

namespace isp::warp {

struct Transform {
  float t[9];
};

// Where output pixel (x, y) reads under t; false where t gives no finite
// point (a vanishing homogeneous weight, not-a-number entries).
bool MapPoint(Transform const& t, double x, double y, double* u, double* v);

// The same transform for a plane sampled `factor` times coarser on both
// axes (chroma at half resolution: 2): S t S^-1 with S = 1 / factor about
// the pixel centres.
Transform ForCoarserPlane(Transform const& t, double factor);

// Warps the plane `in` (inWidth x inHeight, `inStride` floats a row) into
// `out` (outWidth x outHeight, `outStride` floats a row) by `count` bands.
// An output pixel whose point is not finite takes the input's centre pixel
// (never a not-a-number). False, `out` untouched, for no bands, no rows a
// band or an empty plane.
bool WarpPlane(float const* in, uint32_t inWidth, uint32_t inHeight, uint32_t inStride, float* out,
               uint32_t outWidth, uint32_t outHeight, uint32_t outStride, Transform const* bands, uint32_t count,
               uint32_t rowsPerBand);

}  // namespace isp::warp

// The back-end scaler's band warp: each band of output rows maps its output
// pixels (x, y, 1) through its own 3 x 3 projective transform (row-major,
// output to input coordinates, pixel centres at whole numbers) and samples
// the input plane there bilinearly, clamped to the plane's edges. A band
// covers `rowsPerBand` output rows from its start, the last one every row
// after its start. The stabilisation core's band transforms are of this
// kind; the memory-to-memory tile warp shares the arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
bool WarpPlane(float const* in, uint32_t inWidth, uint32_t inHeight, uint32_t inStride, float* out, uint32_t outWidth,
               uint32_t outHeight, uint32_t outStride, Transform const* bands, uint32_t count, uint32_t rowsPerBand);

// The warp processor's command buffer as the back-end scaler driver writes
// it: a u16 mode, tiles of 32 pixels across, 32-row tiles down the frame,
// tiles across again, 32-row tiles a band and two bytes of its own; then
// for each band boundary (bands + 1 of them, the last the frame's foot) the
// band's transform at the left edge (x = 0) and at x = 32 x tiles across:
// its homogeneous X x 16, Y x 16 and (W - 1) x 65536, little-endian i32.
struct Mesh {
  uint16_t mode = 0;
  uint32_t across = 0, tileRows = 0, bandTiles = 0;
  uint8_t p1 = 0, p2 = 0;
  struct Point {
    double X, Y, W;  // homogeneous, in pixels
  };
  std::vector<Point> points;  // [boundary][left, right]
  uint32_t Bands() const { return points.size() >= 4 ? uint32_t(points.size() / 2 - 1) : 0; }
};
// Reads `words` 32-bit words at `buffer`; false for a buffer that is not a
// whole header and boundaries, or whose tile counts are 0.
bool ParseMesh(uint8_t const* buffer, size_t words, Mesh* mesh);
// Warps as the processor does: within a band, the homogeneous point of
// output pixel (x, y) is the bilinear blend of its band's four boundary
// points (left and right, top and bottom boundary), divided through by its
// W; the band of row y is y / (32 x band tiles), the last taking every row
// below. Samples as WarpPlane does; false, `out` untouched, for a mesh
// without bands or an empty plane.
bool WarpPlaneByMesh(float const* in, uint32_t inWidth, uint32_t inHeight, uint32_t inStride, float* out,
                     uint32_t outWidth, uint32_t outHeight, uint32_t outStride, Mesh const& mesh);

}  // namespace isp::warp

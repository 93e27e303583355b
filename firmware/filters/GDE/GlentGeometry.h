// The register generator's camera geometry, in double precision: matrices,
// piecewise-linear interpolation, the radial distortion map, projection into
// a camera, pixel transfer through a plane, the plane-induced homography, the
// fundamental matrix and the radial correction table of the distortion
// resampler. Nothing here touches registers; callers convert to fixed point.
#pragma once

#include "filters/GDE/GlentTypes.h"
#include "lumo/lumoTypes.h"

namespace MathLibs {

#pragma pack(push, 1)
// A fixed-size row-major matrix, byte-packed so that records holding one
// can be copied as bytes.
template <u32 M, u32 N, typename T>
struct MatrixMxN {
  T data[M * N];
  T& operator()(u32 r, u32 c) { return data[r * N + c]; }
  T const& operator()(u32 r, u32 c) const { return data[r * N + c]; }
};
#pragma pack(pop)

using Vec3 = MatrixMxN<1u, 3u, double>;
using Mat3 = MatrixMxN<3u, 3u, double>;

// The ordinary 3 x 3 product a b.
inline Mat3 Mat3Multiply(Mat3 const& a, Mat3 const& b) {
  Mat3 r;
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) {
      double s = 0;
      for (u32 k = 0; k < 3; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

// Nearest integer, halves away from zero; NaN gives 0 and values beyond
// +-9.2e18 are held there, so the conversion never overflows.
inline i64 RoundToI64(double v) {
  if (!(v == v)) return 0;
  if (v > 9.2e18) v = 9.2e18;
  if (v < -9.2e18) v = -9.2e18;
  return v >= 0 ? static_cast<i64>(v + 0.5) : -static_cast<i64>(-v + 0.5);
}

// A row-major matrix shaped at run time, its elements on the framework heap.
// A failed allocation leaves it 0x0 (Empty()); an element count past 2^28
// is refused the same way.
class MatrixDyn {
 public:
  MatrixDyn() = default;
  MatrixDyn(u32 rows, u32 cols);
  // A view of caller-owned elements (not freed).
  MatrixDyn(double* data, u32 rows, u32 cols) : data(data), rows(rows), cols(cols) {}
  MatrixDyn(MatrixDyn&& o) noexcept;
  MatrixDyn& operator=(MatrixDyn&& o) noexcept;
  MatrixDyn(MatrixDyn const&) = delete;
  MatrixDyn& operator=(MatrixDyn const&) = delete;
  ~MatrixDyn();

  // Reallocates to rows x cols when the shape differs; false when the heap
  // has no room (the matrix is then empty).
  bool Reshape(u32 rows, u32 cols);
  bool Empty() const { return data == nullptr; }
  double& operator()(u32 r, u32 c) { return data[r * cols + c]; }
  double operator()(u32 r, u32 c) const { return data[r * cols + c]; }

  double* data = nullptr;
  u32 rows = 0;
  u32 cols = 0;
  bool ownsData = false;

 private:
  void Release();
};

// 1x1 A scales B, 1x1 B scales A, otherwise the ordinary product; an inner
// dimension that differs between A and B gives an empty matrix.
MatrixDyn MatrixDynMultiply(MatrixDyn const& a, MatrixDyn const& b);

// out(i) = the piecewise-linear Y(X) at query i, extrapolated from the end
// segments; X ascends and has at least 2 entries. -1 for shorter or unequal
// tables or when out cannot be shaped 1xM.
i32 InterpLinear(MatrixDyn const& x, MatrixDyn const& y, MatrixDyn const& queries, MatrixDyn& out, bool uniformTable);
// The same for ascending queries, each binary search starting at the
// previous query's segment.
i32 InterpLinearSorted(MatrixDyn const& x, MatrixDyn const& y, MatrixDyn const& queries, MatrixDyn& out);

// Scales each point (column of a 2xN matrix) by the ratio of its mapped to
// its own radius: from the first table to the second when forward, else
// back. -1 for tables shorter than 2 or shapes that do not match.
i32 ApplyRadialMap(MatrixDyn const& points, double const* first, double const* second, u32 tableLen, MatrixDyn& out,
                   bool clamp, bool forward, bool sortedQueries, bool uniformTable, double clampRadius);

// Image pixels of camera b for 3xN reference-frame points; u and v are 1xN.
i32 ProjectWorldToPixels(_CamParams<double> const& b, MatrixDyn const& points, MatrixDyn& u, MatrixDyn& v);

}  // namespace MathLibs

// The pixel of camera b that sees the point of plane n.X = d seen by pixel
// (u, v) of camera a.
i32 RegsUpdate_ApplyHomographyBetweenCams(double d, MathLibs::Vec3 const& n, MathLibs::_CamParams<double> const& a,
                                          MathLibs::_CamParams<double> const& b, double u, double v, double& uOut,
                                          double& vOut);
// The pinhole homography from a's image pixels to b's for the plane n.X = d,
// normalised to H(2,2) = 1; the distance form takes n = (0, 0, 1).
i32 RegsUpdate_calcHomographyCoefficients(MathLibs::_CamParams<double> const& a, MathLibs::_CamParams<double> const& b,
                                          MathLibs::Vec3 const& n, double d, MathLibs::Mat3& h);
i32 RegsUpdate_calcHomographyCoefficients(MathLibs::_CamParams<double> const& a, MathLibs::_CamParams<double> const& b,
                                          double d, MathLibs::Mat3& h);
// F with x_b' F x_a = 0 for corresponding image pixels, not normalised.
i32 RegsUpdate_CalcFundamentalMatrix(MathLibs::_CamParams<double> const& a, MathLibs::_CamParams<double> const& b,
                                     MathLibs::Mat3& f);
// The distortion resampler's table of lutSize correction factors, indexed by
// the squared pixel radius times the coefficient K >> coefShift (K goes to
// coefOut). Empty when refused: a table of one entry, indexShift 0 or past
// 30, coefShift past 31, a sample grid beyond 32 bits, or a half size or
// scale that makes K zero or not finite.
MathLibs::MatrixDyn RegsUpdate_buildLUTForDUC1100(u32 tableLen, double const* fromRadius, double const* toRadius,
                                                  u32 lutSize, u32 indexShift, double radiusScale, double offset,
                                                  double limit, double halfWidth, double halfHeight, u32 coefShift,
                                                  bool inverse, double* coefOut);

// Camera geometry of the register generator (see GlentGeometry.h).
#include "filters/GDE/GlentGeometry.h"

#include <math.h>
#include <string.h>

#include "lumo/lumoHeap.h"

namespace MathLibs {

namespace {

// Upper bound on the elements of one matrix, 2 GiB of doubles; Reshape refuses more.
constexpr u64 kMaxElements = 1ull << 28;

// The segment of the ascending table x[0..n-1] for query q (n >= 2), found
// as the generator does: the last segment at or beyond the end, a direct
// index into a uniform table, a binary search from *start for long tables,
// a scan from 0 for short ones. *start, when given, receives the segment.
u32 Segment(double const* x, u32 n, double q, bool uniform, u32* start) {
  // Signed and wide, so that a search ending before the first entry can give -1 without wrapping.
  i64 k;
  if (q >= x[n - 1]) {
    k = n - 2;
  } else if (uniform) {
    double v = (q - x[0]) / (x[1] - x[0]);
    // Saturated at 0 below (NaN included) and at the table's end above, so
    // that the conversion stays defined.
    k = v > 0.0 ? (v < static_cast<double>(n) ? static_cast<i64>(v) : static_cast<i64>(n)) : 0;
    // The division can round to just below a node: 0.3 / 0.1 gives 2.999..., truncated to 2,
    // though entry 3 is already reached. The bound check comes first because k may have been
    // saturated to n.
    if (k + 1 < n && x[k + 1] <= q) ++k;
  } else if (n - 1 >= 100) {
    // Starting at the previous segment is only right for ascending queries. A query below that
    // segment would end just before it, however far back its true place is.
    i64 lo = start != nullptr ? *start : 0;
    i64 hi = n - 1;
    k = -1;
    while (lo <= hi) {
      i64 mid = (lo + hi) >> 1;
      if (x[mid] == q) {
        k = mid;
        break;
      }
      if (x[mid] > q)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    if (k < 0) {
      // After a miss hi is lo - 1 and marks the last entry below q; it is -1 when q lies before
      // the table.
      k = hi < lo ? hi : lo;
      if (k < 0) k = 0;
    }
  } else {
    u32 j = 0;
    while (j < n && !(x[j] > q)) ++j;
    // j is the first entry above q, so the segment starts one before it. A query below the table
    // uses segment 0.
    k = j == 0 ? 0 : static_cast<i64>(j) - 1;
  }
  // Callers read entries k and k + 1, so n - 2 is the last usable segment.
  if (k > static_cast<i64>(n) - 2) k = n - 2;
  if (start != nullptr) *start = static_cast<u32>(k);
  return static_cast<u32>(k);
}

// Outside the segment this extrapolates, so queries beyond either end of a table continue its end
// segments. The two x entries must differ.
double Lerp(double const* x, double const* y, u32 k, double q) {
  return y[k] + (y[k + 1] - y[k]) * (q - x[k]) / (x[k + 1] - x[k]);
}

bool IsRow(MatrixDyn const& m, u32 n) { return !m.Empty() && m.rows == 1 && m.cols == n; }

// Checks the shapes, then interpolates query by query, carrying the segment hint along only for
// sorted queries; sorted overrides uniform. An output that already has the right shape is written
// in place.
i32 Interp(MatrixDyn const& x, MatrixDyn const& y, MatrixDyn const& queries, MatrixDyn& out, bool uniform, bool sorted) {
  if (x.Empty() || x.rows != 1 || x.cols < 2 || !IsRow(y, x.cols) || queries.Empty() || queries.rows != 1) return -1;
  u32 m = queries.cols;
  if ((out.rows != 1 || out.cols != m) && !out.Reshape(1, m)) return -1;
  u32 start = 0;
  for (u32 i = 0; i < m; ++i) {
    double q = queries.data[i];
    u32 k = Segment(x.data, x.cols, q, sorted ? false : uniform, sorted ? &start : nullptr);
    out.data[i] = Lerp(x.data, y.data, k, q);
  }
  return 0;
}

bool CameraUsable(_CamParams<double> const& c) {
  return c.radiusIdeal != nullptr && c.radiusDistorted != nullptr && c.lutSize >= 2;
}

}  // namespace

// A constructor can't return failure: if the allocation fails the matrix stays empty, so callers
// test Empty() before using it.
MatrixDyn::MatrixDyn(u32 r, u32 c) { Reshape(r, c); }

// The source gives up ownership, so the buffer is freed once.
MatrixDyn::MatrixDyn(MatrixDyn&& o) noexcept : data(o.data), rows(o.rows), cols(o.cols), ownsData(o.ownsData) {
  o.data = nullptr;
  o.rows = o.cols = 0;
  o.ownsData = false;
}

MatrixDyn& MatrixDyn::operator=(MatrixDyn&& o) noexcept {
  if (this != &o) {
    Release();
    data = o.data, rows = o.rows, cols = o.cols, ownsData = o.ownsData;
    o.data = nullptr;
    o.rows = o.cols = 0;
    o.ownsData = false;
  }
  return *this;
}

MatrixDyn::~MatrixDyn() { Release(); }

// Frees only memory the matrix owns; a borrowed buffer is just dropped.
void MatrixDyn::Release() {
  if (ownsData && data != nullptr) _lumoFree(data);
  data = nullptr;
  rows = cols = 0;
  ownsData = false;
}

// An unchanged shape keeps the buffer and its values. Otherwise the old contents are released
// first, so they are lost even on failure, and new elements are not initialised. A shape with a
// zero dimension succeeds with no data.
bool MatrixDyn::Reshape(u32 r, u32 c) {
  if (data != nullptr && rows == r && cols == c) return true;
  Release();
  u64 count = static_cast<u64>(r) * c;
  if (count == 0) {
    rows = r, cols = c;
    return true;
  }
  if (count > kMaxElements) return false;
  data = static_cast<double*>(_lumoMalloc(count * sizeof(double)));
  if (data == nullptr) return false;
  ownsData = true;
  rows = r, cols = c;
  return true;
}

// A 1x1 operand on either side scales the other matrix. Mismatched shapes or a failed allocation
// return an empty matrix, which is the only error signal.
MatrixDyn MatrixDynMultiply(MatrixDyn const& a, MatrixDyn const& b) {
  MatrixDyn r;
  if (a.rows == 1 && a.cols == 1 && !a.Empty()) {
    if (!r.Reshape(b.rows, b.cols)) return r;
    for (u64 i = 0, n = static_cast<u64>(b.rows) * b.cols; i < n; ++i) r.data[i] = a.data[0] * b.data[i];
    return r;
  }
  if (b.rows == 1 && b.cols == 1 && !b.Empty()) {
    if (!r.Reshape(a.rows, a.cols)) return r;
    for (u64 i = 0, n = static_cast<u64>(a.rows) * a.cols; i < n; ++i) r.data[i] = a.data[i] * b.data[0];
    return r;
  }
  if (a.cols != b.rows) return r;
  if (!r.Reshape(a.rows, b.cols)) return r;
  for (u32 i = 0; i < a.rows; ++i)
    for (u32 j = 0; j < b.cols; ++j) {
      double s = 0.0;
      for (u32 k = 0; k < a.cols; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

i32 InterpLinear(MatrixDyn const& x, MatrixDyn const& y, MatrixDyn const& queries, MatrixDyn& out, bool uniformTable) {
  return Interp(x, y, queries, out, uniformTable, false);
}

// Queries must ascend, because each search in a long table starts from the segment found before.
i32 InterpLinearSorted(MatrixDyn const& x, MatrixDyn const& y, MatrixDyn const& queries, MatrixDyn& out) {
  return Interp(x, y, queries, out, false, true);
}

// Moves each 2-D point along its own direction by the ratio of mapped to original radius. Forward
// reads the tables from first to second, otherwise from second to first. The caller must have
// sized out like points.
i32 ApplyRadialMap(MatrixDyn const& points, double const* first, double const* second, u32 tableLen, MatrixDyn& out,
                   bool clamp, bool forward, bool sortedQueries, bool uniformTable, double clampRadius) {
  if (first == nullptr || second == nullptr || tableLen < 2 || points.Empty() || points.rows != 2) return -1;
  if (out.Empty() || out.rows != 2 || out.cols != points.cols) return -1;
  double const* tx = forward ? first : second;
  double const* ty = forward ? second : first;
  u32 start = 0;
  for (u32 i = 0; i < points.cols; ++i) {
    double px = points(0, i), py = points(1, i);
    double r = sqrt(px * px + py * py);
    // The limited radius is also the divisor below, so points further out keep the ratio of the
    // edge. With a limit of 2 that maps to 3, a point at radius 4 gets ratio 1.5 and lands at 6.
    if (clamp && r > clampRadius) r = clampRadius;
    u32 k = Segment(tx, tableLen, r, sortedQueries ? false : uniformTable, sortedQueries ? &start : nullptr);
    // The centre has no direction, and 0 / 0 would give NaN, so it stays where it is.
    double ratio = r == 0.0 ? 1.0 : Lerp(tx, ty, k, r) / r;
    out(0, i) = px * ratio;
    out(1, i) = py * ratio;
  }
  return 0;
}

// Takes 3xN world points through the camera's position, rotation, perspective, lens table and
// pixel scale, in that order. u and v must already be 1xN, and points need a non-zero depth in the
// camera's frame.
i32 ProjectWorldToPixels(_CamParams<double> const& b, MatrixDyn const& points, MatrixDyn& u, MatrixDyn& v) {
  if (!CameraUsable(b) || points.Empty() || points.rows != 3) return -1;
  u32 n = points.cols;
  if (!IsRow(u, n) || !IsRow(v, n)) return -1;
  MatrixDyn p(3, n);
  if (p.Empty()) return -1;
  for (u32 r = 0; r < 3; ++r)
    for (u32 i = 0; i < n; ++i) p(r, i) = points(r, i) - b.position[r];
  MatrixDyn rt(3, 3);
  if (rt.Empty()) return -1;
  // Reads the rotation with its indices swapped. The transpose is the inverse of a rotation, so
  // this turns world directions into camera ones.
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) rt(r, c) = b.rotation[3 * c + r];
  MatrixDyn q = MatrixDynMultiply(rt, p);
  MatrixDyn xy(2, n), distorted(2, n);
  if (q.Empty() || xy.Empty() || distorted.Empty()) return -1;
  for (u32 i = 0; i < n; ++i) {
    double w = 1.0 / q(2, i);
    xy(0, i) = b.focal * q(0, i) * w;
    xy(1, i) = b.focal * q(1, i) * w;
  }
  // No clamping here: radii past the table's end follow its last segment. The points come in no
  // order, so the sorted search can't be used.
  if (ApplyRadialMap(xy, b.radiusIdeal, b.radiusDistorted, b.lutSize, distorted, false, true, false, false, 0.0) != 0)
    return -1;
  for (u32 i = 0; i < n; ++i) {
    u.data[i] = (b.centerX + distorted(0, i)) / b.pixelScale;
    v.data[i] = (b.centerY + distorted(1, i)) / b.pixelScale;
  }
  return 0;
}

}  // namespace MathLibs

using MathLibs::Mat3;
using MathLibs::MatrixDyn;
using MathLibs::Vec3;
using Cam = MathLibs::_CamParams<double>;

namespace {

Mat3 Mul(Mat3 const& a, Mat3 const& b) {
  Mat3 r{};
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) {
      double s = 0.0;
      for (u32 k = 0; k < 3; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

Mat3 Rotation(Cam const& c) {
  Mat3 r;
  memcpy(r.data, c.rotation, sizeof r.data);
  return r;
}

Mat3 Transposed(Mat3 const& a) {
  Mat3 r;
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) r(i, j) = a(j, i);
  return r;
}

// Maps a pixel to a ray with third component 1. With scale 2, centre 100 and focal 50, pixel 75
// gives (150 - 100) / 50 = 1.
Mat3 InverseIntrinsics(Cam const& c) {
  return Mat3{{c.pixelScale / c.focal, 0.0, -c.centerX / c.focal, 0.0, c.pixelScale / c.focal, -c.centerY / c.focal,
               0.0, 0.0, 1.0}};
}

}  // namespace

// Carries one pixel of a to b by way of the plane n.X = d, with both lens tables applied, unlike
// the matrix form below. The outputs are written only on success.
i32 RegsUpdate_ApplyHomographyBetweenCams(double d, Vec3 const& n, Cam const& a, Cam const& b, double u, double v,
                                          double& uOut, double& vOut) {
  if (a.radiusIdeal == nullptr || a.radiusDistorted == nullptr || a.lutSize < 2) return -1;
  MatrixDyn p(2, 1), ideal(2, 1);
  if (p.Empty() || ideal.Empty()) return -1;
  // Undoes the last step of ProjectWorldToPixels; the table is then read backwards, from distorted
  // to ideal radius.
  p(0, 0) = a.pixelScale * u - a.centerX;
  p(1, 0) = a.pixelScale * v - a.centerY;
  if (MathLibs::ApplyRadialMap(p, a.radiusIdeal, a.radiusDistorted, a.lutSize, ideal, false, false, false, false,
                               0.0) != 0)
    return -1;
  double ray[3] = {ideal(0, 0) / a.focal, ideal(1, 0) / a.focal, 1.0};
  double rr[3];
  for (u32 i = 0; i < 3; ++i)
    rr[i] = a.rotation[3 * i] * ray[0] + a.rotation[3 * i + 1] * ray[1] + a.rotation[3 * i + 2] * ray[2];
  double nt = n.data[0] * a.position[0] + n.data[1] * a.position[1] + n.data[2] * a.position[2];
  // Distance along the ray at which it meets the plane. With n = (0, 0, 1), d = 1000 and the
  // camera at z = 200, a ray with z = 1 gives 800. A ray parallel to the plane has no solution.
  double lambda = (d - nt) / (n.data[0] * rr[0] + n.data[1] * rr[1] + n.data[2] * rr[2]);
  MatrixDyn x(3, 1), ou(1, 1), ov(1, 1);
  if (x.Empty() || ou.Empty() || ov.Empty()) return -1;
  for (u32 i = 0; i < 3; ++i) x(i, 0) = lambda * rr[i] + a.position[i];
  if (MathLibs::ProjectWorldToPixels(b, x, ou, ov) != 0) return -1;
  uOut = ou.data[0];
  vOut = ov.data[0];
  return 0;
}

// Builds the plane mapping from a to b as a single matrix for undistorted pixels; the lens tables
// play no part.
i32 RegsUpdate_calcHomographyCoefficients(Cam const& a, Cam const& b, Vec3 const& n, double d, Mat3& h) {
  double fb = b.focal / b.pixelScale;
  Mat3 kb{{fb, 0.0, b.centerX / b.pixelScale, 0.0, fb, b.centerY / b.pixelScale, 0.0, 0.0, 1.0}};
  // Plane offset measured from camera a. Scaling the ray equation by n.ray removes the division
  // and leaves c * I + (a - b) * n^T, the matrix m below.
  double c = d - (n.data[0] * a.position[0] + n.data[1] * a.position[1] + n.data[2] * a.position[2]);
  Mat3 m;
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) m(i, j) = (i == j ? c : 0.0) + (a.position[i] - b.position[i]) * n.data[j];
  h = Mul(Mul(Mul(Mul(kb, Transposed(Rotation(b))), m), Rotation(a)), InverseIntrinsics(a));
  // A homography is defined up to scale; this fixes its last element at 1 and needs that element
  // to be non-zero.
  double h22 = h(2, 2);
  for (double& e : h.data) e /= h22;
  return 0;
}

i32 RegsUpdate_calcHomographyCoefficients(Cam const& a, Cam const& b, double d, Mat3& h) {
  return RegsUpdate_calcHomographyCoefficients(a, b, Vec3{{0.0, 0.0, 1.0}}, d, h);
}

// Gives f such that pb^T * f * pa = 0 for matching undistorted pixels of a and b. The result is
// not normalised, and is all zero when both cameras share a position.
i32 RegsUpdate_CalcFundamentalMatrix(Cam const& a, Cam const& b, Mat3& f) {
  // The inverse intrinsics of b, already transposed.
  Mat3 kbit{{b.pixelScale / b.focal, 0.0, 0.0, 0.0, b.pixelScale / b.focal, 0.0, -b.centerX / b.focal,
             -b.centerY / b.focal, 1.0}};
  Mat3 rbt = Transposed(Rotation(b));
  double d[3] = {a.position[0] - b.position[0], a.position[1] - b.position[1], a.position[2] - b.position[2]};
  double t[3];
  for (u32 i = 0; i < 3; ++i) t[i] = rbt(i, 0) * d[0] + rbt(i, 1) * d[1] + rbt(i, 2) * d[2];
  // Cross-product matrix of t, the position of a seen from b.
  Mat3 tx{{0.0, -t[2], t[1], t[2], 0.0, -t[0], -t[1], t[0], 0.0}};
  Mat3 e = Mul(tx, Mul(rbt, Rotation(a)));
  f = Mul(Mul(kbit, e), InverseIntrinsics(a));
  return 0;
}

// Tabulates the radial scaling ratio over the squared radius, so a lookup needs no square root. An
// empty table means refused arguments or failed memory. A tableLen of 0 is valid and gives zeros,
// limited like any other table.
MatrixDyn RegsUpdate_buildLUTForDUC1100(u32 tableLen, double const* fromRadius, double const* toRadius, u32 lutSize,
                                        u32 indexShift, double radiusScale, double offset, double limit,
                                        double halfWidth, double halfHeight, u32 coefShift, bool inverse,
                                        double* coefOut) {
  MatrixDyn table;
  u32 const e = indexShift;
  if (tableLen == 1 || (tableLen > 1 && (fromRadius == nullptr || toRadius == nullptr))) return table;
  // The half step below shifts by e - 1, so e must be at least 1.
  if (tableLen > 0 && (e == 0 || e > 30 || coefShift > 31)) return table;
  // The last index position, (lutSize - 3) << e, must fit in 32 bits.
  if (tableLen > 0 && lutSize > 2 && (static_cast<u64>(lutSize - 3) << e) > 0xFFFFFFFFull) return table;
  double k = 0.0;
  double kCoef = 0.0;
  if (tableLen > 0) {
    double corner = halfWidth * halfWidth + halfHeight * halfHeight;
    double scaleS = static_cast<double>(1u << coefShift);
    // Chosen so that the last entry falls on the corner of the half-width by half-height
    // rectangle.
    kCoef = round(static_cast<double>(1u << e) * (static_cast<double>(lutSize) - 3.0) / corner * scaleS);
    // Uses the rounded coefficient, not the exact one, so that the table's radii agree with the
    // value handed out in coefOut.
    k = kCoef / scaleS;
    // Also stops a zero corner, a coefficient rounded down to 0 and tables of three entries or
    // fewer, which would put a zero, negative or infinite k under the square root.
    if (!(k > 0.0) || !(k < 1e300) || !(radiusScale == radiusScale)) return table;
  }
  if (!table.Reshape(1, lutSize)) return table;
  for (u32 i = 0; i < lutSize; ++i) table.data[i] = 0.0;
  if (coefOut != nullptr) *coefOut = kCoef;
  if (tableLen > 0 && lutSize > 0) {
    MatrixDyn radii(2, lutSize), mapped(2, lutSize);
    if (radii.Empty() || mapped.Empty()) return MatrixDyn();
    for (u32 i = 0; i < lutSize; ++i) {
      // The first entries are half a step apart, for finer sampling near the centre. With e = 4
      // the positions run 0, 8, 16, 24, 32, 48, 64.
      u32 t = i < 4 ? i * (1u << (e - 1)) : (i - 2) * (1u << e);
      radii(0, i) = radiusScale * sqrt(static_cast<double>(t) / k);
      radii(1, i) = 0.0;
    }
    // The radii rise with i, which the sorted search relies on. Those past the last fromRadius
    // entry take the ratio found there.
    if (MathLibs::ApplyRadialMap(radii, fromRadius, toRadius, tableLen, mapped, true, !inverse, true, false,
                                 fromRadius[tableLen - 1]) != 0)
      return MatrixDyn();
    for (u32 i = 0; i < lutSize; ++i) {
      double r = radii(0, i);
      // At the centre the ratio is taken as 1, avoiding a division by zero. An offset of -1 stores
      // the deviation instead: a ratio of 1.02 becomes 0.02.
      table.data[i] = (r > 0x1p-52 ? mapped(0, i) / r : 1.0) + offset;
    }
  }
  for (u32 i = 0; i < lutSize; ++i) {
    if (table.data[i] > limit) table.data[i] = limit;
    if (table.data[i] < -limit) table.data[i] = -limit;
  }
  return table;
}

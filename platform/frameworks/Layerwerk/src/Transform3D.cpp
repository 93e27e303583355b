/*
 * Provides the 4 by 4 matrix arithmetic for placing layers: building, combining, inverting and
 * decomposing transforms, and applying them to points and rects. Points are row vectors multiplied
 * from the left, so translation sits in m41 to m43 and the first argument of a concatenation acts
 * first. The builders start from a default-constructed transform, taken as identity, and set only
 * the entries they change. The functions keep no state and return new values, apart from the
 * decomposition, which fills a struct given by the caller.
 */
#include "Layerwerk/Transform3D.h"

#include <cmath>
#include <cstring>

const LmTransform3D LmTransform3DIdentity{};

LmTransform3D LmTransform3DZero() {
  LmTransform3D t;
  std::memset(t.data(), 0, sizeof(double) * 16);
  return t;
}
// Compares exactly, so a tiny rounding remainder makes it false, while negative zero counts as
// zero.
bool LmTransform3DIsAllZero(const LmTransform3D& t) {
  for (int i = 0; i < 16; ++i)
    if (t.data()[i] != 0) return false;
  return true;
}
// Exact comparison with no tolerance: the same transform reached by two routes may differ in the
// last bits, and one containing NaN does not even equal itself.
bool LmTransform3DEqualToTransform(const LmTransform3D& a, const LmTransform3D& b) {
  for (int i = 0; i < 16; ++i)
    if (a.data()[i] != b.data()[i]) return false;
  return true;
}
// The product a times b applies a first and then b. Writing into a separate r lets the caller
// assign the result to either operand.
LmTransform3D LmTransform3DConcat(const LmTransform3D& a, const LmTransform3D& b) {
  LmTransform3D r;
  const double* A = a.data();
  const double* B = b.data();
  double* R = r.data();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += A[i * 4 + k] * B[k * 4 + j];
      R[i * 4 + j] = s;
    }
  return r;
}
// Inverts by cofactors: inv is filled with the adjugate and then divided by the determinant. A
// scale of (2, 4, 1) comes back as (0.5, 0.25, 1).
LmTransform3D LmTransform3DInvert(const LmTransform3D& t) {
  const double* m = t.data();
  double inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] -
           m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] +
           m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] -
           m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] +
            m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
            m[8] * m[2] * m[5];
  // The first row of m times the first column of the adjugate gives the determinant, reusing
  // cofactors already computed.
  double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // A singular matrix, such as one with a zero scale, is returned unchanged. The caller gets no
  // other signal, so the result cancels t only when t is invertible.
  if (det == 0 || !std::isfinite(det)) return t;
  LmTransform3D r;
  for (int i = 0; i < 16; ++i) r.data()[i] = inv[i] / det;
  return r;
}
LmTransform3D LmTransform3DMakeScale(double sx, double sy, double sz) {
  LmTransform3D t;
  t.m11 = sx;
  t.m22 = sy;
  t.m33 = sz;
  return t;
}
LmTransform3D LmTransform3DMakeTranslation(double tx, double ty, double tz) {
  LmTransform3D t;
  t.m41 = tx;
  t.m42 = ty;
  t.m43 = tz;
  return t;
}
// Axis-angle rotation with the angle in radians. A quarter turn about z gives m11 = 0 and m12 = 1,
// which takes (1,0) to (0,1).
LmTransform3D LmTransform3DMakeRotation(double angle, double x, double y, double z) {
  double len = std::sqrt(x * x + y * y + z * z);
  // An axis of length zero has no direction to normalise, so it yields no rotation instead of a
  // division by zero.
  if (len == 0) return LmTransform3DIdentity;
  x /= len;
  y /= len;
  z /= len;
  double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
  LmTransform3D t;
  t.m11 = x * x * C + c;
  t.m12 = x * y * C + z * s;
  t.m13 = x * z * C - y * s;
  t.m21 = y * x * C - z * s;
  t.m22 = y * y * C + c;
  t.m23 = y * z * C + x * s;
  t.m31 = z * x * C + y * s;
  t.m32 = z * y * C - x * s;
  t.m33 = z * z * C + c;
  return t;
}
// The scale acts before t. With t moving x by 10 and a scale of 2, x = 3 goes to 6 and then 16,
// not to 26.
LmTransform3D LmTransform3DScale(const LmTransform3D& t, double sx, double sy, double sz) {
  return LmTransform3DConcat(LmTransform3DMakeScale(sx, sy, sz), t);
}
// The offset is in the space before t, so t also scales and rotates it. With t scaling by 2 and an
// offset of 5, x = 1 goes to 6 and then 12.
LmTransform3D LmTransform3DTranslate(const LmTransform3D& t, double tx, double ty, double tz) {
  return LmTransform3DConcat(LmTransform3DMakeTranslation(tx, ty, tz), t);
}
LmTransform3D LmTransform3DMakeAffineTransform(const TrAffineTransform& a) {
  LmTransform3D t;
  t.m11 = a.a;
  t.m12 = a.b;
  t.m21 = a.c;
  t.m22 = a.d;
  t.m41 = a.tx;
  t.m42 = a.ty;
  return t;
}
// Reads back the six entries the affine builder sets, so an affine transform survives the round
// trip. Depth and perspective entries are dropped.
TrAffineTransform LmTransform3DGetAffineTransform(const LmTransform3D& t) {
  TrAffineTransform a;
  a.a = t.m11;
  a.b = t.m12;
  a.c = t.m21;
  a.d = t.m22;
  a.tx = t.m41;
  a.ty = t.m42;
  return a;
}
// Splits t into translation, scale and angles in radians about x, y and z, which rebuild the
// rotation when applied in that order. Skew and perspective are not reported.
bool LmTransform3DGetDecomposition_(const LmTransform3D& t, LmTransform3DDecomposition* d) {
  if (!d) return false;
  *d = {};
  d->translation[0] = t.m41;
  d->translation[1] = t.m42;
  d->translation[2] = t.m43;
  // Each scale is the length of a matrix row, so it is never negative.
  double sx = std::sqrt(t.m11 * t.m11 + t.m12 * t.m12 + t.m13 * t.m13);
  double sy = std::sqrt(t.m21 * t.m21 + t.m22 * t.m22 + t.m23 * t.m23);
  double sz = std::sqrt(t.m31 * t.m31 + t.m32 * t.m32 + t.m33 * t.m33);
  d->scale[0] = sx;
  d->scale[1] = sy;
  d->scale[2] = sz;
  // A zero-length row cannot be normalised. Translation and scale are already filled in at this
  // point, while the rotation keeps its initial value.
  if (sx == 0 || sy == 0 || sz == 0) return false;
  double r13 = t.m13 / sx, r23 = t.m23 / sy, r33 = t.m33 / sz;
  double r11 = t.m11 / sx, r12 = t.m12 / sx;
  // The clamp keeps rounding just past 1 from turning asin into NaN. The sign flips because a turn
  // about y stores minus its sine in m13.
  d->rotation[1] = std::asin(-std::fmax(-1.0, std::fmin(1.0, r13)));
  d->rotation[0] = std::atan2(r23, r33);
  d->rotation[2] = std::atan2(r12, r11);
  return true;
}
// Treats the point as lying at z = 0 and drops the resulting z.
TrPoint Lm_TrPointApplyTransform(const TrPoint& p, const LmTransform3D& t) {
  double x = p.x * t.m11 + p.y * t.m21 + t.m41;
  double y = p.x * t.m12 + p.y * t.m22 + t.m42;
  double w = p.x * t.m14 + p.y * t.m24 + t.m44;
  // The perspective divide is skipped for w = 1, where it changes nothing, and for w = 0, where it
  // would give infinities.
  if (w != 0 && w != 1) {
    x /= w;
    y /= w;
  }
  return {x, y};
}
// Returns the upright box around the four transformed corners, which can be larger than the shape
// itself. A rect 10 wide and 20 high at the origin, turned a quarter about z, spans x from -20 to
// 0 and y from 0 to 10.
TrRect Lm_TrRectApplyTransform(const TrRect& r, const LmTransform3D& t) {
  if (TrRectIsNull(r)) return r;
  TrPoint pts[4] = {{r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, {r.minX(), r.maxY()}};
  // Starting from the null rect rather than a zero rect keeps the point (0,0) from being drawn
  // into the box.
  TrRect out = TrRectNull;
  for (auto& p : pts) {
    TrPoint q = Lm_TrPointApplyTransform(p, t);
    out = TrRectUnion(out, TrRect(q.x, q.y, 0, 0));
  }
  return out;
}

// 4x4 layer transforms, row-vector convention: p' = p * M (m41, m42, m43 translate).
#pragma once
#include "Drawwerk/Geometry.h"

struct LmTransform3D {
  double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
  double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
  double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
  double m41 = 0, m42 = 0, m43 = 0, m44 = 1;
  // The sixteen doubles are declared row by row and are indexed from here as one flat array, so
  // the order of the fields is also the order of a layer's stored "transform" value: index 0 is
  // m11 and index 12 is m41.
  double* data() { return &m11; }
  const double* data() const { return &m11; }
};
// The members have no initialisers, so they hold no defined values until something writes them.
struct LmTransform3DDecomposition {
  double translation[3];
  double scale[3];
  double skew[3];
  double rotation[3];  // angles about x, y, z (radians)
};

extern const LmTransform3D LmTransform3DIdentity;
LmTransform3D LmTransform3DZero();
bool LmTransform3DIsAllZero(const LmTransform3D& t);
bool LmTransform3DEqualToTransform(const LmTransform3D& a, const LmTransform3D& b);
// The order matters: a move by 10 followed by a doubling sends x = 1 to 22, while the doubling
// followed by the move sends it to 12.
LmTransform3D LmTransform3DConcat(const LmTransform3D& a, const LmTransform3D& b);  // a, then b
LmTransform3D LmTransform3DInvert(const LmTransform3D& t);                          // the input when singular
LmTransform3D LmTransform3DMakeScale(double sx, double sy, double sz);
LmTransform3D LmTransform3DMakeTranslation(double tx, double ty, double tz);
LmTransform3D LmTransform3DMakeRotation(double angle, double x, double y, double z);
LmTransform3D LmTransform3DScale(const LmTransform3D& t, double sx, double sy, double sz);  // scale first
LmTransform3D LmTransform3DTranslate(const LmTransform3D& t, double tx, double ty, double tz);
LmTransform3D LmTransform3DMakeAffineTransform(const TrAffineTransform& a);
TrAffineTransform LmTransform3DGetAffineTransform(const LmTransform3D& t);
bool LmTransform3DGetDecomposition_(const LmTransform3D& t, LmTransform3DDecomposition* out);
TrPoint Lm_TrPointApplyTransform(const TrPoint& p, const LmTransform3D& t);
TrRect Lm_TrRectApplyTransform(const TrRect& r, const LmTransform3D& t);

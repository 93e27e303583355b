// Attitude quaternions of the stabilisation code and their interpolation.
#pragma once

struct _sQuaternion {
  double w, x, y, z;
};
struct _sVector3d {
  float x, y, z;
};

// The attitude a fraction `weight` of the way from q0 to q1 along the
// shorter great arc (spherical interpolation by angle); the result has unit
// length. `threshold` is the angle in radians below which the two are
// blended linearly instead (0.0: only when they are practically equal).
_sQuaternion GVSInterpolateQuaternionsByAngle(_sQuaternion const& q0, _sQuaternion const& q1, double weight,
                                              double threshold);

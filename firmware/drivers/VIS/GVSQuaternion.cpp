#include "drivers/VIS/GVSQuaternion.h"

#include <math.h>

namespace {
_sQuaternion Normalised(_sQuaternion q) {
  double n = sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n > 0.0) {
    q.w /= n;
    q.x /= n;
    q.y /= n;
    q.z /= n;
  }
  return q;
}
}  // namespace

_sQuaternion GVSInterpolateQuaternionsByAngle(_sQuaternion const& a, _sQuaternion const& b, double weight,
                                              double threshold) {
  _sQuaternion q0 = Normalised(a), q1 = Normalised(b);
  double dot = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
  if (dot < 0.0) {  // q and -q are one attitude: take the shorter arc
    q1 = {-q1.w, -q1.x, -q1.y, -q1.z};
    dot = -dot;
  }
  if (dot > 1.0) dot = 1.0;
  double angle = acos(dot);
  double s0, s1;
  if (angle <= threshold || angle < 1e-9) {
    s0 = 1.0 - weight;
    s1 = weight;
  } else {
    double s = sin(angle);
    s0 = sin((1.0 - weight) * angle) / s;
    s1 = sin(weight * angle) / s;
  }
  return Normalised({s0 * q0.w + s1 * q1.w, s0 * q0.x + s1 * q1.x, s0 * q0.y + s1 * q1.y, s0 * q0.z + s1 * q1.z});
}

#include "drivers/VIS/GVSQuaternion.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

_sQuaternion Normalise(_sQuaternion q) {
  double n = sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n > 1e-8) {
    q.w /= n;
    q.x /= n;
    q.y /= n;
    q.z /= n;
  }
  return q;
}

_sQuaternion Product(_sQuaternion const& a, _sQuaternion const& b) {
  return Normalise({a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                    a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w});
}

_sQuaternion Conjugate(_sQuaternion const& q) { return {q.w, -q.x, -q.y, -q.z}; }

// The third row of the transposed rotation matrix and the two entries the
// image-shift formulas need, each product rounded to single precision.
struct sAxisTerms {
  float r02, r12, r22;
};
sAxisTerms AxisTerms(_sQuaternion const& q) {
  float x2 = float(2 * q.x), y2 = float(2 * q.y);
  float x = float(q.x), y = float(q.y), w = float(q.w);
  sAxisTerms t;
  t.r02 = x2 * float(q.z) + y2 * w;
  t.r12 = y2 * float(q.z) - x2 * w;
  t.r22 = 1.0f - x2 * x - y2 * y;
  return t;
}

// The ring search shared by both look-ups: the nearest slot within one
// second (distances rounded to single precision, first strict minimum), then
// the bracketing pair. Answers false when nothing is within one second.
bool Nearest(double const times[256], double t, u32* best, u32* lower, u32* upper) {
  float bestDistance = 1.0f;
  bool found = false;
  for (u32 i = 0; i < 256; ++i) {
    float d = float(fabs(times[i] - t));
    if (d < bestDistance) {
      bestDistance = d;
      *best = i;
      found = true;
    }
  }
  if (!found) return false;
  if (times[*best] < t) {
    *lower = *best;
    *upper = (*best + 1) % 256;
  } else {
    *upper = *best;
    *lower = (*best + 255) % 256;
  }
  return true;
}

bool Outside(double const times[256], u32 lower, u32 upper, double t, double tolerance) {
  return times[upper] < t || times[lower] > t || fabs(times[upper] - t) > tolerance ||
         fabs(times[lower] - t) > tolerance;
}

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

}  // namespace

_sQuaternion _GVSMultiplyQuaternions(_sQuaternion const* a, _sQuaternion const* b) { return Product(*a, *b); }

_sQuaternion _GVSMultiplyByInverseOfQuaternion(_sQuaternion const* a, _sQuaternion const* b) {
  return Product(Conjugate(*b), *a);
}

_sEulerAngles QuaternionToEulerAngle(_sQuaternion q) {
  double test = q.x * q.y + q.z * q.w;
  _sEulerAngles e;
  if (test > 0.499) {
    e.heading = 2 * atan2(q.x, q.w);
    e.attitude = kHalfPi;
    e.bank = 0;
  } else if (test < -0.499) {
    e.heading = -2 * atan2(q.x, q.w);
    e.attitude = -kHalfPi;
    e.bank = 0;
  } else {
    e.heading = atan2(2 * q.w * q.y - 2 * q.x * q.z, 1 - 2 * q.y * q.y - 2 * q.z * q.z);
    e.attitude = asin(2 * test);
    e.bank = atan2(2 * q.w * q.x - 2 * q.y * q.z, 1 - 2 * q.x * q.x - 2 * q.z * q.z);
  }
  return e;
}

void _GVSRotationMatrixFromQuaternion(double out[9], _sQuaternion q) {
  float w = float(q.w), x = float(q.x), y = float(q.y), z = float(q.z);
  float x2 = float(2 * q.x), y2 = float(2 * q.y), z2 = float(2 * q.z);
  float xx = x2 * x, yy = y2 * y, zz = z2 * z;
  float xy = x2 * y, xz = x2 * z, yz = y2 * z;
  float wx = x2 * w, wy = y2 * w, wz = z2 * w;
  out[0] = 1.0f - yy - zz;
  out[1] = xy + wz;
  out[2] = xz - wy;
  out[3] = xy - wz;
  out[4] = 1.0f - xx - zz;
  out[5] = yz + wx;
  out[6] = xz + wy;
  out[7] = yz - wx;
  out[8] = 1.0f - xx - yy;
}

_sQuaternion _GVSAlignQuaternion(_sQuaternion const* q, double const m[9]) {
  double s = sqrt(1 - q->w * q->w);
  if (!(s > 1e-10)) return *q;
  float a[3] = {float(q->x / s), float(q->y / s), float(q->z / s)};
  float b[3];
  for (int r = 0; r < 3; ++r) b[r] = float(m[3 * r] * a[0] + m[3 * r + 1] * a[1] + m[3 * r + 2] * a[2]);
  return {q->w, s * b[0], s * b[1], s * b[2]};
}

void _RotationMatrixFromAngles(double out[9], float alpha, float beta, float gamma) {
  float const k = float(0.017453292519943295);
  float ca = cosf(alpha * k), sa = sinf(alpha * k), cb = cosf(beta * k), sb = sinf(beta * k);
  float cg = cosf(gamma * k), sg = sinf(gamma * k);
  double const rx[9] = {1, 0, 0, 0, ca, sa, 0, -sa, ca};
  double const ry[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
  double const rz[9] = {cg, sg, 0, -sg, cg, 0, 0, 0, 1};
  double yx[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      yx[3 * r + c] = ry[3 * r] * rx[c] + ry[3 * r + 1] * rx[3 + c] + ry[3 * r + 2] * rx[6 + c];
    }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      out[3 * r + c] = rz[3 * r] * yx[c] + rz[3 * r + 1] * yx[3 + c] + rz[3 * r + 2] * yx[6 + c];
    }
}

_sQuaternion GVSInterpolateQuaternionsByAngle(_sQuaternion const* q0, _sQuaternion const* q1, float fraction,
                                              double cosLimit) {
  _sQuaternion d = Product(Conjugate(*q0), *q1);
  double f = fraction;
  double c = fabs(d.w);
  if (c < cosLimit) {
    double limited = acos(cosLimit) / (2 * acos(c));
    if (limited < f) f = limited;
  }
  if (c > 1) return *q0;
  double theta = acos(d.w);
  double s = sin(theta), phi = theta * f;
  _sQuaternion r;
  if (s > 1e-8) {
    double k = sin(phi) / s;
    r = {cos(phi), d.x * k, d.y * k, d.z * k};
  } else {
    r = {cos(phi), d.x * f, d.y * f, d.z * f};
  }
  r = Normalise(r);
  return Product(*q0, r);
}

void initAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* workers, ABWC_Worker_Parameters const* parameters) {
  if (workers == nullptr) return;
  for (int k = 0; k < 3; ++k) workers->axis[k] = static_cast<ABWC_Worker*>(_lumoMalloc(sizeof(ABWC_Worker)));
  if (workers->axis[0] == nullptr || workers->axis[1] == nullptr || workers->axis[2] == nullptr) {
    CLogger::Print("%s: out of memory, the bandwidth controller stays off\n", "initAdaptiveBandwidthControllerWorkers");
    for (int k = 0; k < 3; ++k) {
      _lumoFree(workers->axis[k]);
      workers->axis[k] = nullptr;
    }
    return;
  }
  for (int k = 0; k < 3; ++k) {
    ABWC_Worker& w = *workers->axis[k];
    if (parameters != nullptr) {
      w.threshold = parameters->values[4 * k];
      w.gain = parameters->values[4 * k + 1];
      w.minimum = parameters->values[4 * k + 2];
      w.maximum = parameters->values[4 * k + 3];
    } else {
      w.threshold = 0.02617993950843811f;  // 1.5 degrees
      w.gain = 1.5f;
      w.minimum = 0.6f;
      w.maximum = 15.0f;
    }
    w.bandwidth = w.minimum;
  }
}

void cleanAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* workers) {
  if (workers == nullptr) return;
  for (int k = 0; k < 3; ++k) {
    _lumoFree(workers->axis[k]);
    workers->axis[k] = nullptr;
  }
}

void perAxisAdaptiveBandwidthController(_sQuaternion const* raw, _sQuaternion* state, double dt,
                                        ABWC_WorkerStruct* workers, _sQuaternion* out) {
  if (workers == nullptr || workers->axis[0] == nullptr || workers->axis[1] == nullptr ||
      workers->axis[2] == nullptr) {
    *state = *raw;
    *out = {1, 0, 0, 0};
    return;
  }
  _sQuaternion e = Product(Conjugate(*state), *raw);
  _sEulerAngles angles = QuaternionToEulerAngle(e);
  double const a[3] = {angles.attitude, angles.bank, angles.heading};
  double c[3];
  for (int k = 0; k < 3; ++k) {
    ABWC_Worker& w = *workers->axis[k];
    float difference = float(double(w.threshold) - fabs(a[k]));
    float bw = w.bandwidth - w.bandwidth * w.gain * difference;
    if (bw < w.minimum) bw = w.minimum;
    if (bw > w.maximum) bw = w.maximum;
    w.bandwidth = bw;
    c[k] = dt / (1.0 / (kTwoPi * bw) + dt);
  }
  double h = angles.heading * c[2] / 2, at = angles.attitude * c[0] / 2, b = angles.bank * c[1] / 2;
  double ch = cos(h), sh = sin(h), ca = cos(at), sa = sin(at), cb = cos(b), sb = sin(b);
  _sQuaternion step = {ch * ca * cb - sh * sa * sb, sh * sa * cb + ch * ca * sb, sh * ca * cb + ch * sa * sb,
                       ch * sa * cb - sh * ca * sb};
  *state = Product(*state, step);
  *out = Product(Conjugate(*state), *raw);
}

void GVSComputeQuaternionForTimeStamp(_sMotionDataContext* ctx, double t, _sQuaternion* out) {
  _sQuaternion result = {1, 0, 0, 0};
  if (out != nullptr) *out = result;
  double times[256];
  memcpy(times, ctx->times, sizeof times);  // the ring is packed: copy before use
  u32 best = 0, lower = 0, upper = 0;
  if (!Nearest(times, t, &best, &lower, &upper)) {
    ctx->found = 0;
    return;
  }
  ctx->found = 1;
  if (out == nullptr) return;
  _sQuaternion q[3];
  memcpy(&q[0], &ctx->attitudes[best], sizeof(_sQuaternion));
  memcpy(&q[1], &ctx->attitudes[lower], sizeof(_sQuaternion));
  memcpy(&q[2], &ctx->attitudes[upper], sizeof(_sQuaternion));
  if (Outside(times, lower, upper, t, double(0.011f))) {
    result = q[0];
  } else {
    double span = times[upper] - times[lower];
    if (fabs(span) <= 1e-6) {
      result = q[1];
    } else {
      result = GVSInterpolateQuaternionsByAngle(&q[1], &q[2], float((t - times[lower]) / span), 0);
    }
  }
  memcpy(out, &result, sizeof result);
}

void GVSComputeLensMovementForTimeStamp(_sHallDataContext const* ctx, double t, _sPosition* out) {
  _sPosition result = {0, 0};
  double times[256];
  memcpy(times, ctx->times, sizeof times);
  u32 best = 0, lower = 0, upper = 0;
  if (Nearest(times, t, &best, &lower, &upper)) {
    _sPosition p[3];
    memcpy(&p[0], &ctx->positions[best], sizeof(_sPosition));
    memcpy(&p[1], &ctx->positions[lower], sizeof(_sPosition));
    memcpy(&p[2], &ctx->positions[upper], sizeof(_sPosition));
    if (Outside(times, lower, upper, t, double(0.002f))) {
      result = p[0];
    } else {
      double span = times[upper] - times[lower];
      if (fabs(span) <= 1e-6) {
        result = p[1];
      } else {
        float f = float((t - times[lower]) / span);
        result = {(1 - f) * p[1].x + f * p[2].x, (1 - f) * p[1].y + f * p[2].y};
      }
    }
  }
  memcpy(out, &result, sizeof result);
}

bool GVSDetectPanningSimple(_sPanningRingBuffer* ring, _sQuaternion const* previous, _sQuaternion const* current,
                            float focalLength, float threshold) {
  _sQuaternion d = Product(Conjugate(*previous), *current);
  sAxisTerms t = AxisTerms(d);
  u32 at = ring->index % 10;  // a caller's index beyond the ring wraps, never writes past it
  // A quarter turn between two frames has no image shift: it counts as none.
  if (fabsf(t.r22) < 1e-8f) {
    ring->entries[at] = {0, 0};
  } else {
    ring->entries[at] = {focalLength * t.r12 / t.r22, focalLength * t.r02 / t.r22};
  }
  if (ring->count <= 9) ++ring->count;
  if (ring->count != 10) return false;
  float sum[2] = {0, 0};
  int sign[2] = {0, 0};
  for (_sPosition const& e : ring->entries) {
    float const v[2] = {e.x, e.y};
    for (int k = 0; k < 2; ++k) {
      sum[k] += v[k];
      sign[k] += v[k] >= 0 ? 1 : -1;
    }
  }
  for (int k = 0; k < 2; ++k) {
    if (fabsf(sum[k]) / float(ring->count) >= threshold && (sign[k] == 10 || sign[k] == -10)) return true;
  }
  return false;
}

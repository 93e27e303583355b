// The lower half of the gyro-based stabilisation library: attitude
// quaternions and their operations, the per-axis adaptive bandwidth
// controller of the optical stabiliser, the attitude and lens-shift sample
// rings with their look-ups by time, and the simple panning detector.
// Plain functions: no objects, no locks, no allocation but the controller's
// set-up. Angles are radians and times seconds unless a field says otherwise.
#pragma once

#include "lumo/lumoTypes.h"

// An attitude, scalar first; the identity is (1, 0, 0, 0). Products are
// Hamilton products and are normalised.
struct _sQuaternion {
  double w, x, y, z;
};
struct _sVector3d {
  float x, y, z;
};
// A lens shift, or an image shift in pixels.
struct _sPosition {
  float x, y;
};
// QuaternionToEulerAngle's result.
struct _sEulerAngles {
  double attitude, bank, heading;
};

// Three groups of threshold (rad), gain, minimum and maximum bandwidth (Hz):
// attitude, bank, heading.
struct ABWC_Worker_Parameters {
  float values[12];
};
struct ABWC_Worker {
  float threshold, gain, minimum, maximum, bandwidth;
};
struct ABWC_WorkerStruct {
  ABWC_Worker* axis[3];
};

#pragma pack(push, 1)
// The attitude ring (10246 bytes).
struct _sMotionDataContext {
  u32 writeIndex;
  double times[256];
  _sQuaternion attitudes[256];
  u8 reserved;
  u8 found;
};
// The lens-shift ring (4100 bytes).
struct _sHallDataContext {
  u32 writeIndex;
  double times[256];
  _sPosition positions[256];
};
#pragma pack(pop)
static_assert(sizeof(_sMotionDataContext) == 10246, "attitude ring layout");
static_assert(sizeof(_sHallDataContext) == 4100, "lens-shift ring layout");

struct _sPanningRingBuffer {
  _sPosition entries[10];
  u32 index;
  u32 count;
};

_sQuaternion _GVSMultiplyQuaternions(_sQuaternion const* a, _sQuaternion const* b);
// conj(b) x a: the rotation taking b to a, in b's frame.
_sQuaternion _GVSMultiplyByInverseOfQuaternion(_sQuaternion const* a, _sQuaternion const* b);
_sEulerAngles QuaternionToEulerAngle(_sQuaternion q);
// Row-major; the transpose of the rotation's usual matrix.
void _GVSRotationMatrixFromQuaternion(double out[9], _sQuaternion q);
// The same rotation angle about the axis moved by m (row-major).
_sQuaternion _GVSAlignQuaternion(_sQuaternion const* q, double const m[9]);
// Rz(gamma) Ry(beta) Rx(alpha), angles in degrees.
void _RotationMatrixFromAngles(double out[9], float alpha, float beta, float gamma);
// The share `fraction` of the way from q0 towards q1, the step limited to
// the angle whose cosine is `cosLimit` (0: no limit). No sign is flipped:
// callers whose inputs may lie in opposite hemispheres align them first.
_sQuaternion GVSInterpolateQuaternionsByAngle(_sQuaternion const* q0, _sQuaternion const* q1, float fraction,
                                              double cosLimit);

// Allocates the three workers (framework heap); on a failed allocation the
// controller stays off (every pointer null). Null parameters: the defaults.
void initAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* workers, ABWC_Worker_Parameters const* parameters);
void cleanAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* workers);
// Moves the smoothed `state` towards `raw` and writes the residual rotation
// conj(state) x raw to `out`. A controller that is off holds the state on the
// raw attitude and gives the identity: nothing to correct.
void perAxisAdaptiveBandwidthController(_sQuaternion const* raw, _sQuaternion* state, double dt,
                                        ABWC_WorkerStruct* workers, _sQuaternion* out);

// The attitude at `time` (seconds) from the ring; sets the ring's found flag.
void GVSComputeQuaternionForTimeStamp(_sMotionDataContext* ctx, double time, _sQuaternion* out);
void GVSComputeLensMovementForTimeStamp(_sHallDataContext const* ctx, double time, _sPosition* out);

// True when the last ten frames all moved the same way by at least
// `threshold` pixels per frame on one axis. The caller advances the index.
bool GVSDetectPanningSimple(_sPanningRingBuffer* ring, _sQuaternion const* previous, _sQuaternion const* current,
                            float focalLength, float threshold);

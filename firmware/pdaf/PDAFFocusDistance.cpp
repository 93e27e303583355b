// The focus distance of a module's lens from its lens position.
#include <math.h>

#include "pdaf/PDAFISPPDP.h"

namespace PDAF {

u16 FocusDistanceModel::PositionToDistance(i16 angle, i16 position) const {
  if (!isfinite(focalMm) || !(focalMm > 0) || !isfinite(infinityPosition) || !isfinite(umPerPosition) ||
      !isfinite(sagUm))
    return kNone;
  float const sag = sagUm * cosf(float(angle) * 3.14159265f / 180.0f);
  // Travel beyond the infinity position, in millimetres of image distance.
  float const x = ((float(position) - infinityPosition) * umPerPosition + sag) * 1.0e-3f;
  if (!(x > 0)) return kInfinity;
  float const d = focalMm * (focalMm + x) / x;
  if (!(d < float(kInfinity) - 0.5f)) return kInfinity;
  return u16(d + 0.5f);
}

}  // namespace PDAF

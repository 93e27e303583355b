// The two-camera focus estimate in the per-frame metadata (the dual
// capture's share of sMetaData::owners): what the back pair predicts for a
// camera's lens from its partner's, which auto-focus takes as a slave's
// search centre and bounds.
#pragma once

#include <stddef.h>

#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sDualFocusFrameMeta {
  u8 slaveEstimateValid;  // the words below hold an estimate
  i32 slaveDistanceEstimate;  // the object distance the partner's lens focuses (its derived value)
  i32 slaveDistanceInverse;   // 2^24 / (distance / 256); 0 for none
  // The lens position predicted for this camera, with its upper and lower
  // bounds (two sigma either side), and the lens range they lie in: drive
  // codes x 256.
  i32 slavePositionEstimate, slaveUpperEstimate, slaveLowerEstimate;
  i32 slaveRangeMax, slaveRangeMin;
};
#pragma pack(pop)

// Within sMetaData::owners: after the raw set-up's share, before the other
// set-ups' share at 1536 (the back pair asserts both).
enum : u32 { kDualFocusFrameMetaOffset = 1472 };
static_assert(kDualFocusFrameMetaOffset + sizeof(sDualFocusFrameMeta) <= 1536, "clear of the set-ups' share");

inline sDualFocusFrameMeta* DualFocusFrameMeta(sMetaData* m) {
  return reinterpret_cast<sDualFocusFrameMeta*>(m->owners + kDualFocusFrameMetaOffset);
}
inline sDualFocusFrameMeta const* DualFocusFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sDualFocusFrameMeta const*>(m->owners + kDualFocusFrameMetaOffset);
}

// The lens control driver's share of the per-frame metadata
// (sMetaData::owners): the frame's stabilisation and motion words as the
// driver latched them at the frame's FVSYNC, the same values as the host
// record's section-0 words 428, 424, 420 and 464, and the stabiliser's and
// focus loop's frame figures after them.
#pragma once

#include <stddef.h>

#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sLensFrameMeta {
  u32 oisMode;       // stabilisation run mode
  u32 oisStatus;     // stabilisation status word, with the stabiliser's own bits (0x10: a gravity-hold switch seen)
  u32 motionStatus;  // motion status word
  u32 esFlag;        // electrostatic event flag of the stabilisation loop
  // With a stabilisation actuator.
  u16 sphereCurrent;          // the actuator's mean sphere current
  i32 deviationMean[2];       // frame means of the two deviation sums
  i32 oisTarget[2];           // stabilisation target x, y (um, Q8)
  i32 positionMean[2];        // frame mean of the position x, y (Q8)
  i32 positionMeanRepeat[2];  // the same two means, at the record's second place for them
  // With a focus actuator.
  i32 objectDistance;  // frame mean object distance
};
#pragma pack(pop)

// Within sMetaData::owners: after the raw set-up's share (which ends at 559),
// before the pair's distortion fields at 640.
enum : u32 { kLensFrameMetaOffset = 560 };
static_assert(kLensFrameMetaOffset + sizeof(sLensFrameMeta) <= 640, "clear of the pair's distortion fields");

inline sLensFrameMeta* LensFrameMeta(sMetaData* m) {
  return reinterpret_cast<sLensFrameMeta*>(m->owners + kLensFrameMetaOffset);
}

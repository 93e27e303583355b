// The lens-distortion fields of the per-frame metadata (the dual capture's
// share of sMetaData::owners): the distortion driver's working parameters of
// the frame's own lens and of its partner's, as the back pair's refresh left
// them at the master's frame end. The front pair has no distortion driver:
// its colour frames carry the colour sensor's optical centre in their own
// record's centres.
#pragma once

#include <stddef.h>

#include "drivers/Distortion/CDistDrv.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sDualDistortionFrameMeta {
  // kDistortionAll: every field below from the refresh; kDistortionCoefficients:
  // the crop was skipped (the master frame's crop flag), so the crop window
  // and the image-distance words are the earlier frame's; kDistortionCentre:
  // only the own record's centres (the front pair).
  u8 written;
  u8 reserved[3];
  sDistortion own;      // the frame's camera: lens 1 for camera 0, lens 0 for camera 1
  sDistortion partner;  // the other camera's lens
};
#pragma pack(pop)

enum : u8 { kDistortionAll = 1, kDistortionCoefficients = 2, kDistortionCentre = 4 };

// Within sMetaData::owners: after the lens controller's share (560-613),
// before the two-camera focus estimate at 1472.
enum : u32 { kDualDistortionFrameMetaOffset = 640 };
static_assert(kDualDistortionFrameMetaOffset >= 614, "clear of the lens controller's share");
static_assert(kDualDistortionFrameMetaOffset + sizeof(sDualDistortionFrameMeta) <= 1472,
              "clear of the two-camera focus share");

inline sDualDistortionFrameMeta* DualDistortionFrameMeta(sMetaData* m) {
  return reinterpret_cast<sDualDistortionFrameMeta*>(m->owners + kDualDistortionFrameMetaOffset);
}
inline sDualDistortionFrameMeta const* DualDistortionFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sDualDistortionFrameMeta const*>(m->owners + kDualDistortionFrameMetaOffset);
}

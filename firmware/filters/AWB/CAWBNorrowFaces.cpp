// The white-balance filter's face and scene steps: the newest faces of the
// face-detection engine from the region service and the scene classifier's
// fresh verdict, handed to the channel's core before its frame runs.
#include <string.h>

#include "filters/AWB/AWBFaceGeometry.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "service/CCameraServices.h"
#include "service/CROIService.h"

namespace {
// The region record of the face-detection engine (region kind 1): frame id,
// time stamp and entry count in the header, per entry its id, the
// normalised face rectangle, the detector's score and the valid byte.
enum : u32 {
  kROIKindEngineFaces = 1,
  kROITimeStamp = 8,
  kROIFrameId = 16,
  kROICount = 20,
  kROIEntries = 52,
  kROIEntryId = 0,
  kROIEntryRect = 20,
  kROIEntryScore = 56,
  kROIEntryValid = 96,
};
// A face smaller than this many pixels does not steer the white balance.
float const kFaceMinPixels = 50000.0f;
float const kSnowConfidence = 0.2f;


template <typename T>
T Field(void const* base, u32 offset) {
  T v;
  memcpy(&v, static_cast<u8 const*>(base) + offset, sizeof v);
  return v;
}
// Float to integer without the undefined conversions of values out of range
// or not a number (0 for those; the detector's values are in range).
i32 ToI32(float v) { return v > -2147483520.0f && v < 2147483520.0f ? i32(v) : 0; }
u32 ToU32(float v) { return v >= 0.0f && v < 4294967040.0f ? u32(v) : 0; }
}  // namespace

void CAWBNorrow::FaceStep(sAWBChannelState* s) {
  CROIService* roi = CROIService::instance;
  u32 const ch = u32(s->channel);
  u64 lo = 0, hi = 0;
  u8 exact = 0;
  if (!roi || roi->GetIndexByTs(kROIKindEngineFaces, 0, &lo, &hi, &exact, ch) != 0) return;
  u8 const* node = s->roiNode.bytes;
  if (roi->GetByIndex(kROIKindEngineFaces, lo, &s->roiNode, ch, false) != 0) return;
  sMetaData const* meta = s->meta;
  u32 const frame = meta->frameNumber;
  sAWBFaceGeometry g;
  AWBFaceGeometryGet(ch, frame, &g);
  sCIspFDProcDescr& h = s->faceHeader;
  memset(&h, 0, sizeof h);
  h.frameId = Field<u32>(node, kROIFrameId);
  h.timeStamp = Field<u64>(node, kROITimeStamp);
  h.width = g.width;
  h.height = g.height;
  h.largestFace = -1;
  float const W = float(h.width), H = float(h.height);
  // A frame whose faces are in the stage-1 domain already has its x there.
  i32 const cx = g.crop0x + (AWBFrameMeta(s->meta)->cropDomain ? 0 : g.crop1x);
  i32 const cy = g.crop0y + g.crop1y;
  u32 count = Field<u32>(node, kROICount);
  if (count > kAWBFacesMax) count = kAWBFacesMax;
  u32 taken = 0;
  float largest = 0;
  for (u32 k = 0; k < count && taken < kAWBFacesMax; k++) {
    u8 const* e = node + kROIEntries + kROIRecordSize * k;
    float const x = Field<float>(e, kROIEntryRect), y = Field<float>(e, kROIEntryRect + 4);
    float const w = Field<float>(e, kROIEntryRect + 8), hh = Field<float>(e, kROIEntryRect + 12);
    u8 const valid = e[kROIEntryValid];
    if (!valid || !((w * W) * (hh * H) > kFaceMinPixels)) continue;
    if (w * hh > largest) {
      largest = w * hh;
      h.largestFace = i32(taken);
    }
    sCIspFDProcFaceDescr& f = s->faces[taken];
    memset(&f, 0, sizeof f);
    i32 fx = ToI32(x * W) - cx, fy = ToI32(y * H) - cy;
    f.x = u32(fx < 0 ? 0 : fx);
    f.y = u32(fy < 0 ? 0 : fy);
    // A face running off the left or top keeps only its part inside:
    // floored at 0, its far edge stays where it was.
    i64 const fw = i64(ToU32(w * W)) + (fx < 0 ? fx : 0);
    i64 const fh = i64(ToU32(hh * H)) + (fy < 0 ? fy : 0);
    f.w = u32(fw < 0 ? 0 : fw);
    f.h = u32(fh < 0 ? 0 : fh);
    f.valid = valid;
    f.value = ToU32(Field<float>(e, kROIEntryScore));
    f.faceId = Field<u32>(e, kROIEntryId);
    taken++;
  }
  h.faceCount = taken;
  s->core->SetFaceData(&h, s->faces);
}

void CAWBNorrow::SceneStep(sAWBChannelState* s) {
  CClassifierService* c = CClassifierService::instance;
  if (!c) return;
  float g1 = 0, g2 = 0, c1 = 0, c2 = 0;
  u8 fresh = 0;
  if (!c->GetSceneClassConfidenceforAWB(u32(s->channel), &g1, &g2, &c1, &c2, &fresh) || !fresh) return;
  s->core->SetSceneClassificationHint(c1 >= kSnowConfidence, false, s->meta->frameNumber, c1);
}

// The finger-occlusion filter's share of the per-frame metadata
// (sMetaData::owners): what image capture writes at a frame's start on a
// channel of the back pair whose finger-occlusion bit is set, and the filter
// reads from the frame's record: which camera took the frame (0: the one
// whose grid is cropped to the other's view), a pairing byte that differs
// between the two cameras, whether the statistics ran on a scaled raw, the
// exposure as three terms and a factor, the synchronisation word of the
// pair and the other camera's field of view over this one's.
#pragma once

#include <stddef.h>

#include "filters/AlgoControl/AlgoFDSetup.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sFODFrameMeta {
  u8 cameraIndex;
  i8 pairByte;
  u8 rawScaled;
  u8 reserved;
  u32 exposureFactor;
  u16 exposureTerms[3];  // their product is the frame's exposure
  u32 syncWord;          // bits 24-27 the kind (2: a synchronised pair), bits 0-23 its counter
  float fovRatio;
};
#pragma pack(pop)

enum : u32 { kFODSyncKindPaired = 2 };

// Within sMetaData::owners, between the face-detection set-up's share and
// the face network's.
enum : u32 { kFODFrameMetaOffset = 1872 };
static_assert(kFODFrameMetaOffset >= kAlgoFDFrameMetaOffset + sizeof(sAlgoFDFrameMeta),
              "after the face-detection set-up's share");
static_assert(kFODFrameMetaOffset + sizeof(sFODFrameMeta) <= kFDDcnFrameMetaOffset, "before the face network's share");

// The share's fields in the whole record, for the filter's reads of the raw plane.
constexpr u32 kFODMetaBase = u32(offsetof(sMetaData, owners)) + kFODFrameMetaOffset;
constexpr u32 kFODMetaCameraIndex = kFODMetaBase + u32(offsetof(sFODFrameMeta, cameraIndex));
constexpr u32 kFODMetaPairByte = kFODMetaBase + u32(offsetof(sFODFrameMeta, pairByte));
constexpr u32 kFODMetaRawScaled = kFODMetaBase + u32(offsetof(sFODFrameMeta, rawScaled));
constexpr u32 kFODMetaExposureFactor = kFODMetaBase + u32(offsetof(sFODFrameMeta, exposureFactor));
constexpr u32 kFODMetaExposureTerms = kFODMetaBase + u32(offsetof(sFODFrameMeta, exposureTerms));
constexpr u32 kFODMetaSyncWord = kFODMetaBase + u32(offsetof(sFODFrameMeta, syncWord));
constexpr u32 kFODMetaFovRatio = kFODMetaBase + u32(offsetof(sFODFrameMeta, fovRatio));
constexpr u32 kFODMetaFrameWord = u32(offsetof(sMetaData, frameNumber));

inline sFODFrameMeta* FODFrameMeta(sMetaData* m) { return reinterpret_cast<sFODFrameMeta*>(m->owners + kFODFrameMetaOffset); }

// The frame's finger-occlusion kind in processing control's share (2 asks
// for the check), for writers that do not take processing control's headers.
void FODKindSet(sMetaData* m, u8 kind);

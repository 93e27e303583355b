// The face network's share of the per-frame metadata (sMetaData::owners):
// what image capture writes at the frame's start and the face network
// filter reads: the frame's detection request (0: do not run the network on
// this frame; 3 an infrared frame, printed "I"; any other "D"), the frame's
// bracket mode (0xFF none; 11 and 12 the biometric bracket and its probe,
// marked "BK" in the logs), whether it is a depth frame with valid depth
// (never for capture's infrared frames), three values the face filter only
// logs with the frame; and for the attention filter the infrared exposure
// flow's type and whether to empty its depth cache as the frame arrives and
// as it ends.
#pragma once

#include <stddef.h>

#include "filters/AlgoControl/AlgoFDSetup.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sFDDcnFrameMeta {
  u32 detectionRequest;
  u8 bracketMode;
  u8 validDepth;
  u8 logByte;
  u8 reserved;
  u32 logWords[2];
  // The infrared exposure filter's face-authentication flow on the channel
  // as the frame started (0 matching, 1 enrolment, 2 attention, 3 coached
  // matching; all ones none).
  u32 flowType;
  u8 depthEmptyIn;   // set: the attention filter empties its depth cache as the frame arrives
  u8 depthEmptyOut;  // set: and as the frame ends
  u8 reserved2[2];
};
#pragma pack(pop)

enum : u32 {
  kFDDcnRequestNone = 0,
  kFDDcnRequestInfrared = 3,
  kFDDcnBracketNone = 0xFF,
  // The host record's face section: while the host has it on, capture asks
  // for the network on every frame of the channel.
  kFDDcnFaceSection = 35,
};

// Within sMetaData::owners, after the face-detection set-up's share and
// before the statistics filter's.
enum : u32 { kFDDcnFrameMetaOffset = 2048 };
static_assert(kFDDcnFrameMetaOffset >= kAlgoFDFrameMetaOffset + sizeof(sAlgoFDFrameMeta),
              "after the face-detection set-up's share");
static_assert(kFDDcnFrameMetaOffset + sizeof(sFDDcnFrameMeta) <= kFEStatFrameMetaOffset,
              "ends before the statistics filter's share");

// The share's fields in the whole record, for readers of the raw plane.
constexpr u32 kFDDcnRequestByte = u32(offsetof(sMetaData, owners)) + kFDDcnFrameMetaOffset;
constexpr u32 kFDDcnBracketByte = kFDDcnRequestByte + u32(offsetof(sFDDcnFrameMeta, bracketMode));
constexpr u32 kFDDcnValidDepthByte = kFDDcnRequestByte + u32(offsetof(sFDDcnFrameMeta, validDepth));
constexpr u32 kFDDcnLogByte = kFDDcnRequestByte + u32(offsetof(sFDDcnFrameMeta, logByte));
constexpr u32 kFDDcnLogWord0 = kFDDcnRequestByte + u32(offsetof(sFDDcnFrameMeta, logWords));
constexpr u32 kFDDcnLogWord1 = kFDDcnLogWord0 + 4;
constexpr u32 kFDDcnFlowTypeByte = kFDDcnRequestByte + u32(offsetof(sFDDcnFrameMeta, flowType));
constexpr u32 kFDDcnDepthEmptyInByte = kFDDcnRequestByte + u32(offsetof(sFDDcnFrameMeta, depthEmptyIn));
constexpr u32 kFDDcnDepthEmptyOutByte = kFDDcnRequestByte + u32(offsetof(sFDDcnFrameMeta, depthEmptyOut));

// The frame's projector mode (0 or 0x1000: no projection; 1-4 the pattern),
// which capture writes into the depth share.
constexpr u32 kFDDcnProjectorByte =
    u32(offsetof(sMetaData, owners)) + kGDEFrameMetaOffset + u32(offsetof(sGDEFrameMeta, projectorSubMode));

inline sFDDcnFrameMeta* FDDcnFrameMeta(sMetaData* m) {
  return reinterpret_cast<sFDDcnFrameMeta*>(m->owners + kFDDcnFrameMetaOffset);
}

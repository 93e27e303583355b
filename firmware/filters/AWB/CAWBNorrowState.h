// The white-balance filter's per-channel records and the filter's fields of
// a result buffer.
#pragma once

#include "drivers/Algorithm/3A/CAWBAFEVodo/CAWBAFEVodo.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AWB/CAWBNorrow.h"
#include "lumo/lumoMsg.h"
#include "service/CROIService.h"

// The filter's fields of a result buffer, after the core's record.
struct sAWBFilterFields {
  u8 done;
  u8 suspended;
  u8 reprocess;
  u8 zero;
  u32 frameNumber;
  u32 request;  // low 24 bits of the frame's request word
  u8 requestFlag;
  u8 replayMarker[2];
  u8 pad;
};
// A result buffer: the core's record, from byte 256 one slave-camera
// matching entry per channel slot, from byte 880 the filter's fields.
enum : u32 { kAWBResultSize = 912, kAWBFilterFieldsOffset = 880, kAWBMatchOffset = 256, kAWBMatchSlots = 6 };
static_assert(sizeof(sAWBMetaData) <= kAWBMatchOffset);
static_assert(kAWBMatchOffset + kAWBMatchSlots * sizeof(sSlaveCameraAWBParam) <= kAWBFilterFieldsOffset);
static_assert(kAWBMatchOffset % alignof(sSlaveCameraAWBParam) == 0);

inline sSlaveCameraAWBParam* AWBMatchEntries(sAWBMetaData* r) {
  return reinterpret_cast<sSlaveCameraAWBParam*>(reinterpret_cast<u8*>(r) + kAWBMatchOffset);
}
inline sSlaveCameraAWBParam const* AWBMatchEntries(sAWBMetaData const* r) {
  return reinterpret_cast<sSlaveCameraAWBParam const*>(reinterpret_cast<u8 const*>(r) + kAWBMatchOffset);
}
static_assert(kAWBFilterFieldsOffset + sizeof(sAWBFilterFields) <= kAWBResultSize);

enum : u32 { kAWBFacesMax = 10 };


class CAWBNorrow;

struct sAWBChannelState {
  CAWBNorrow* owner;
  u64 channel;
  CAWBAFEVodo* core;
  u8 hrUpdateSuspended;
  sAWBBracketingParams bracketing;
  void* fsm;
  u64 count[2];
  CBuffer* buffers[2][LUMO_MSG_BUFFREF_MAX];
  u16 expected;
  u16 arrived[2];
  u16 preflashGains[4];
  u8 preflashCounter;
  u8 preflashRuns[2];
  u16 flashGains[3];
  u8 lastResult[kAWBResultSize];
  u8* hostAWBCopy;  // kHostAWBSectionSize bytes
  u8* hostAWB;      // the current frame's host AWB section, or null
  u8* hostRecord;   // the current frame's host record, or null
  u8 suspendUponAEStable;
  u32 lastFrameNumber;
  u8 awbEnable;
  u8 skipped;
  sMetaData* meta;  // the frame being processed
  u8 sessionId;
  SensorConfigAWBParams sensorConfig;
  // The faces handed to the core, and the region record they came from.
  sCIspFDProcDescr faceHeader;
  sCIspFDProcFaceDescr faces[kAWBFacesMax];
  _sROIInfoNode roiNode;
};

struct sAWBOutputSlot {
  u8 suspended;
  u8* payload;
  CBuffer* current;
  CBuffer* held;
};


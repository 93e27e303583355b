// The auto-exposure share of a frame's internal metadata: what image capture
// tells the AE filter and core about the frame (channel, camera role, frame
// lengths, capture type, the applied exposure's counters, flash and bracket
// marks). Placed within sMetaData::owners, clear of the other shares.
#pragma once

#include <stddef.h>

#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sAEFlashFrameMeta {
  u32 preflashLevel;   // 8.8
  u16 preflashLevel2;  // 8.8
  u16 targetSelect;    // non-zero: the flash target is reported
  u8 flash;            // 1: the main flash fired on this frame
};
struct sAEFrameMeta {
  u8 channelNumber;   // 0..3
  u8 primaryCamera;   // this channel takes the first list of a two-camera request
  u8 aeActive;
  u8 captureKind;     // 5 and 6 keep the host metadata
  u32 imageCaptureType;  // eImageCaptureType: 1 normal, 2..6 flash phases
  u32 minFrameLength;    // lines
  u32 activeHeight;      // lines
  u32 integrationTicks;
  u16 appliedCounter;  // applied exposure record: incoming counter,
  u16 appliedStatus;   // status,
  u16 aeCounter;       // and the AE update in effect on this frame
  u32 contextConfiguration;  // 2 = high frame rate
  u32 flickerFrequency;      // 16.16 Hz
  sAEFlashFrameMeta flash;
  u32 bracketingPhase;  // 0 or 3 accept a bracket frame
  u8 lastBracket;
  u8 immediateLock;
};
#pragma pack(pop)

enum : u32 { kAEFrameMetaOffset = 5376 };  // within sMetaData::owners
static_assert(kAEFrameMetaOffset + sizeof(sAEFrameMeta) <= 6144, "before the white-balance share");

inline sAEFrameMeta* AEFrameMeta(sMetaData* m) { return reinterpret_cast<sAEFrameMeta*>(m->owners + kAEFrameMetaOffset); }
inline sAEFrameMeta const* AEFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sAEFrameMeta const*>(m->owners + kAEFrameMetaOffset);
}

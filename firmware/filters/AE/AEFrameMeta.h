// The exposure share of the per-frame metadata (sMetaData::owners): what
// image capture tells the auto-exposure filter about each frame, above all
// the exposure record applied to it and the number of that update.
#pragma once

#include <stddef.h>

#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sAEFrameMeta {
  u8 aeActive;          // AE runs on this frame
  u8 imageCaptureType;  // 1 normal, 2..6 flash and bracketing steps
  u8 captureKind;       // 5 and 6: the host metadata is kept one more frame
  u8 immediateLock;     // a lock takes effect at once
  u8 cropFlag;          // 0: crop 1 is also subtracted from face positions
  u8 sensorIndex;
  u8 channelDoneMask;  // channels that have delivered their frame
  u8 lastBracketingCapture;
  u32 contextConfiguration;  // 2: high frame rate
  u32 flickerFrequency;      // 16.16 Hz
  u32 bracketingPhase;
  u32 frameNumber24;  // low 24 bits used
  u8 primaryCamera;
  u8 reserved[3];
  // The frame's flash metadata; byte 8 the flash byte.
  u8 flash[32];
  // The exposure record applied to the frame, as the AE result began:
  // u16 update mask, u16 status, u16 AE counter, then the settings.
  u8 applied[128];
  // The applied result's EV-minus ratio (8.8; 0: not known, the core's
  // own holds) and its SIFR state: they lie beyond the 128 bytes above.
  u16 appliedEvMinusRatio;
  u8 appliedSifrOn;
  u8 reserved2;
};
#pragma pack(pop)

enum : u32 { kAEFrameMetaOffset = 0, kAEFrameMetaAppliedBytes = 128 };  // within sMetaData::owners
static_assert(kAEFrameMetaOffset + sizeof(sAEFrameMeta) <= 256, "clear of the raw set-up share at 256");

inline sAEFrameMeta* AEFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAEFrameMeta*>(m->owners + kAEFrameMetaOffset);
}
inline sAEFrameMeta const* AEFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sAEFrameMeta const*>(m->owners + kAEFrameMetaOffset);
}

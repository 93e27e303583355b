// The frame values the auto-exposure core reads from the per-frame metadata
// record: the ones the record names (frame number, channel, frame type, SIFR
// flag, image size, applied integration and gains) and the AE share of the
// record's owner area, which capture fills with what it applied.
#pragma once

#include <stddef.h>

#include "common/Unaligned.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sAEFrameMeta {
  u16 appliedCounter;  // first words of the applied exposure record
  u16 appliedStatus;
  u16 aeCounter;       // number of the exposure update in effect on this frame
  u8 aeActive;
  u8 captureFlag;
  u8 flashByte;
  u8 flashCapture;
  u16 sifrVariant;
  u32 contextConfig;  // eContextSwitchConfiguration of the sensor mode
  u16 binningFactor;  // 8.8
  u64 frameEIT;       // EIT the frame was exposed with
  u32 flickerFreq;    // 16.16 Hz
  u32 crop[4];        // crop record; words 2 and 3: width and height in per mille
};
#pragma pack(pop)

enum : u32 { kAEFrameMetaOffset = 0, kAEFrameMetaEnd = 128 };  // within sMetaData::owners
static_assert(sizeof(sAEFrameMeta) <= kAEFrameMetaEnd - kAEFrameMetaOffset);
static_assert(kAEFrameMetaEnd <= 256, "clear of the raw set-up share");

inline sAEFrameMeta* AEFrameMeta(sMetaData* m) { return reinterpret_cast<sAEFrameMeta*>(m->owners + kAEFrameMetaOffset); }
inline sAEFrameMeta const* AEFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sAEFrameMeta const*>(m->owners + kAEFrameMetaOffset);
}

// The record's own fields, read bytewise (the record is packed).
inline u32 AEMetaFrameNumber(sMetaData const* m) { return UnalignedLoad<u32>(&m->frameNumber); }
inline u8 AEMetaChannel(sMetaData const* m) { return m->cameraId; }
inline u8 AEMetaFrameTypeByte(sMetaData const* m) { return u8(UnalignedLoad<u32>(&m->frameType)); }
inline u32 AEMetaIntegration(sMetaData const* m) { return UnalignedLoad<u32>(&m->exposureClocks); }
inline u16 AEMetaGain(sMetaData const* m, u32 i) { return i < 4 ? UnalignedLoad<u16>(&m->gains[i]) : 0; }
inline u32 AEMetaImageHeight(sMetaData const* m) { return UnalignedLoad<u32>(&m->imageHeight); }
inline u32 AEMetaImageWidth(sMetaData const* m) { return UnalignedLoad<u32>(&m->imageWidth); }

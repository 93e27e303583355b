// The frame values the auto-exposure core reads from the per-frame metadata
// record: the ones the record names (frame number, channel, frame type, SIFR
// flag, image size, applied integration and gains), the AE filter's share of
// the owner area (AE active, context, the applied exposure record with its
// AE counter, the flash metadata) and, behind that share, the exposure
// values capture adds for the core (capture flag, flash capture, SIFR
// variant, binning factor, the frame's EIT and the crop record).
#pragma once

#include <stddef.h>

#include "common/Unaligned.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sAECoreFrameMeta {
  u8 captureFlag;
  u8 flashCapture;
  u16 reserved0;
  u16 binningFactor;  // 8.8
  u16 reserved;
  u64 frameEIT;  // EIT the frame was exposed with
  u32 crop[4];   // crop record; words 2 and 3: width and height in per mille
};
#pragma pack(pop)

enum : u32 { kAECoreFrameMetaOffset = kAEFrameMetaOffset + sizeof(sAEFrameMeta) };  // within sMetaData::owners
static_assert(kAECoreFrameMetaOffset + sizeof(sAECoreFrameMeta) <= 256, "clear of the raw set-up share at 256");

inline sAECoreFrameMeta* AECoreFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAECoreFrameMeta*>(m->owners + kAECoreFrameMetaOffset);
}
inline sAECoreFrameMeta const* AECoreFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sAECoreFrameMeta const*>(m->owners + kAECoreFrameMetaOffset);
}

// The AE counter of the frame: third u16 of the applied exposure record.
inline u16 AEMetaAECounter(sMetaData const* m) { return UnalignedLoad<u16>(AEFrameMeta(m)->applied + 4); }
inline void AEMetaSetAECounter(sMetaData* m, u16 v) { UnalignedStore(AEFrameMeta(m)->applied + 4, v); }
inline bool AEMetaAEActive(sMetaData const* m) { return AEFrameMeta(m)->aeActive != 0; }
inline u32 AEMetaContext(sMetaData const* m) { return UnalignedLoad<u32>(&AEFrameMeta(m)->contextConfiguration); }
inline u8 AEMetaFlashByte(sMetaData const* m) { return AEFrameMeta(m)->flash[8]; }
inline u64 AEMetaFrameEIT(sMetaData const* m) { return UnalignedLoad<u64>(&AECoreFrameMeta(m)->frameEIT); }
// Lines the frame may not be shorter than: its frame length as set.
inline u32 AEMetaMinFrameLength(sMetaData const* m) { return UnalignedLoad<u32>(&m->frameLengthLines); }
inline u16 AEMetaSifrVariant(sMetaData const* m) { return m->sifrFlag; }

// The record's own fields, read bytewise (the record is packed).
inline u32 AEMetaFrameNumber(sMetaData const* m) { return UnalignedLoad<u32>(&m->frameNumber); }
inline u8 AEMetaChannel(sMetaData const* m) { return m->cameraId; }
inline u8 AEMetaFrameTypeByte(sMetaData const* m) { return u8(UnalignedLoad<u32>(&m->frameType)); }
inline u32 AEMetaIntegration(sMetaData const* m) { return UnalignedLoad<u32>(&m->exposureClocks); }
inline u16 AEMetaGain(sMetaData const* m, u32 i) { return i < 4 ? UnalignedLoad<u16>(&m->gains[i]) : 0; }
inline u32 AEMetaImageHeight(sMetaData const* m) { return UnalignedLoad<u32>(&m->imageHeight); }
inline u32 AEMetaImageWidth(sMetaData const* m) { return UnalignedLoad<u32>(&m->imageWidth); }

// The frame values the tone-curve filter and the HDR exposure-ratio search
// read from the per-frame metadata record. Values the white-balance filter
// reads too (flash mode, scene lux, AE-stable flag, capture mode, the two
// capture flags) are the white-balance share's; the others live in the tone
// share of the record's owner area, at a fixed place every writer and reader
// uses.
#pragma once

#include <stddef.h>

#include "filters/AWB/AWBFrameMeta.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sToneFrameMeta {
  u32 frameWord;      // its low byte goes into the frame flags
  u16 captureWord;    // 16-bit capture word: low three bits into the frame flags
  u8 flashFlag;       // frame flags bit 12
  u8 flashToneFlag;   // the frame is of the flash-tone kind
  u8 aeSecond;        // second AE flag
  u8 reserved0[3];
  u16 aeBias;         // 8.8
  u16 exposureRatio;  // 8.8, the ratio the frame was taken at
  u32 outputKind;     // bits 12-15: 2 asks for a "gammaOut" message every frame
  u16 histNormP;      // the two counts the clip features are normalised by
  u16 histNormQ;
};
#pragma pack(pop)

// Within sMetaData::owners, after the statistics filter's master table.
enum : u32 { kToneFrameMetaOffset = 7640 };
static_assert(kAWBFrameMetaOffset + sizeof(sAWBFrameMeta) <= kToneFrameMetaOffset);
static_assert(kFEStatSlinMasterOffset + 4 * kFEStatSlinEntries <= kToneFrameMetaOffset);
static_assert(kToneFrameMetaOffset + sizeof(sToneFrameMeta) <= 7680, "clear of the hardware controller's share");
static_assert(kToneFrameMetaOffset + sizeof(sToneFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners));

inline sToneFrameMeta* ToneFrameMeta(sMetaData* m) {
  return reinterpret_cast<sToneFrameMeta*>(m->owners + kToneFrameMetaOffset);
}
inline sToneFrameMeta const* ToneFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sToneFrameMeta const*>(m->owners + kToneFrameMetaOffset);
}
inline sAWBFrameMeta const* ToneSharedFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sAWBFrameMeta const*>(m->owners + kAWBFrameMetaOffset);
}

// The frame flags of the tone and white-balance results: bits 0-7 the frame
// word's low byte, bit 8 the first capture flag, bits 9-11 the second capture
// byte, bit 12 the flash flag, bits 13-15 the capture word; 0 without a record.
inline u16 ToneFrameFlags(sMetaData const* m) {
  if (m == nullptr) return 0;
  sToneFrameMeta const* t = ToneFrameMeta(m);
  sAWBFrameMeta const* a = ToneSharedFrameMeta(m);
  return u16((t->frameWord & 0xFF) | (u32(a->aeTrigger[0] & 1) << 8) | (u32(a->secondCapture & 7) << 9) |
             (u32(t->flashFlag & 1) << 12) | (u32(t->captureWord & 7) << 13));
}

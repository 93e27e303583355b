// What the hardware controller reads of a frame: the fields of the frame's
// metadata record that decide its processing groups and flow set-up (in the
// controller's hardware share of the record's owner area; the processing
// kind and the master-frame mark are the controller's frame values,
// sAlgoFrameMeta, read at the start of the frame), the side record
// of a sent-queue entry, and the checked reach into a host metadata record.
#pragma once

#include <stddef.h>
#include <string.h>

#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "drivers/Algorithm/3A/ToneFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBuffer.h"
#include "lumo/CMsgQueue.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sAlgoVunoFrameMeta {
  u8 earlyPassFlags;   // bit 0: the first pass of a still runs the raw groups only
  u8 rawOutRequest;    // 1: the frame asks for its raw output
  u8 outStreamMode;    // 2 and 3: the alternate output
  u32 rawOutSizeWord;  // 4096 with a raw output request: raw resize
  u32 fpWord;          // focus-pixel word
  u32 sensorModeWord;
  u64 rawFormatWord;   // byte 2: raw format, bits 32-35: packing
  u16 heldWidth, heldHeight;  // the size of a held frame
  u16 t16[9];                 // trailer fields of the defect statistics (T1, T2, T6 to T9, T11, T14)
  u32 t32[4];                 // T3 to T5, T15
  u8 t10[8];
  u8 t12, t13[2];
  u8 hithPass;  // the frame's HITH-pass flag
  u8 awbReset;  // the white-balance filter restarts with this frame
  u8 fodKind;   // finger-occlusion kind (2 asks for the check)
  u8 hdrMode;   // 2: histogram only
  u8 reserved[5];
};
#pragma pack(pop)

// Within sMetaData::owners, after the statistics filter's linearisation table
// and the tone share.
enum : u32 { kAlgoVunoFrameMetaOffset = 7680 };
static_assert(kAlgoVunoFrameMetaOffset >= kFEStatSlinMasterOffset + 4 * kFEStatSlinEntries);
static_assert(kAlgoVunoFrameMetaOffset >= kToneFrameMetaOffset + sizeof(sToneFrameMeta), "after the tone share");
static_assert(kAlgoVunoFrameMetaOffset + sizeof(sAlgoVunoFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners));

inline sAlgoVunoFrameMeta* AlgoVunoFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAlgoVunoFrameMeta*>(m->owners + kAlgoVunoFrameMetaOffset);
}
inline u8 AlgoVunoFrameType(sMetaData* m) { return AWBFrameMeta(m)->captureMode; }
inline bool AlgoVunoHeld(sMetaData* m) { return AlgoVunoFrameType(m) == 5 || AlgoVunoFrameType(m) == 6; }

// The side record of a configured frame (the 40 extra bytes of its
// sent-queue entry): the engine request at byte 0, the HITH request at 12,
// byte 36, the frame's class in bits 3-5 of byte 38 and the consumer mask
// (bit 0 AE, 1 AWB, 2 focus, 3 lens shading, 4 RGB histogram, 5 host
// metadata with the histogram) at byte 39.
#pragma pack(push, 1)
// The HITH request is what the host-metadata share's FillHITHInfo wrote into
// the processed-frame record (sAlgoHITHInfo), read field for field.
struct sAlgoVunoHith {
  u8 flags;  // bits 0-5 planes, 6 large histogram, 7 host copy
  u16 noiWidth, noiHeight;
  u16 thumbWidth, thumbHeight;
  u8 factorX, factorY;  // the thumbnail cell: its downsample factors
  u16 regionWidth, regionHeight;
  u16 blockWidth, blockHeight;
  u16 words[2];
  u8 pad;
};
struct sAlgoVunoSide {
  u16 requestIndex;
  u16 retries;
  u32 words[2];
  sAlgoVunoHith hith;
  u8 byte36, byte37, byte38, consumerMask;
};
#pragma pack(pop)
static_assert(sizeof(sAlgoVunoHith) == 24 && sizeof(sAlgoVunoSide) == 40);
static_assert(offsetof(sAlgoVunoSide, byte36) == 36 && offsetof(sAlgoVunoSide, consumerMask) == 39);

inline sAlgoVunoSide AlgoVunoSideOf(sEntry const* e) {
  sAlgoVunoSide s;
  memset(&s, 0, sizeof s);
  if (e != nullptr && e->type == CLIST_MSG_BUFFREF)
    memcpy(&s, e->buffRef.extra, e->buffRef.extraSize < sizeof s ? e->buffRef.extraSize : sizeof s);
  return s;
}
inline u8 AlgoVunoClass(sAlgoVunoSide const& s) { return (s.byte38 >> 3) & 7; }

inline CBuffer* AlgoVunoBuf(sEntry const* e, u32 i) {
  return e != nullptr && e->type == CLIST_MSG_BUFFREF && i < e->buffRef.count && i < CMsgQueue::kMaxBuffers
             ? e->buffRef.buffers[i]
             : nullptr;
}
// The frame's metadata (buffer 1), null when absent or too small.
inline sMetaData* AlgoVunoMeta(sEntry const* e) {
  CBuffer* b = AlgoVunoBuf(e, 1);
  return b != nullptr && b->address[0] != nullptr && b->size[0] >= sizeof(sMetaData)
             ? static_cast<sMetaData*>(b->address[0])
             : nullptr;
}

// The host metadata record's layout: a 20-byte header, then one u32 offset
// per section (0 = absent), sections from byte 268.
enum : u32 { kAlgoHostHeader = 20, kAlgoHostSections = 62, kAlgoHostFirstSection = 268 };

// Section s of a host metadata record, when the record holds `bytes` of it
// inside the buffer; null otherwise.
inline u8* AlgoVunoHostSection(CBuffer* host, u32 s, u32 bytes) {
  if (host == nullptr || host->address[0] == nullptr || s >= kAlgoHostSections ||
      host->size[0] < kAlgoHostFirstSection)
    return nullptr;
  u8* base = static_cast<u8*>(host->address[0]);
  u32 off;
  memcpy(&off, base + kAlgoHostHeader + 4 * s, 4);
  if (off < kAlgoHostFirstSection || u64(off) + bytes > host->size[0]) return nullptr;
  return base + off;
}

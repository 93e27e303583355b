// The depth share of the per-frame metadata (sMetaData::owners): what image
// capture and the host's request give the depth filter about an infrared
// frame (its projector state, its depth request and the engine's input
// format).
#pragma once

#include <stddef.h>

#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sGDEFrameMeta {
  u32 depthRequest;          // 0xFFFFFFFF: none
  u32 projectorSubMode;      // 0 or 0x1000: no projection; 1-4 the projector set
  u32 probeMode;             // 1 or 2: the frame probes the spot pattern
  float projectorTemperature;
  u32 projectorSetSelector;  // the set of a frame without projection
  u32 packWord;              // low 4 bits: the front end's pack type
  u32 regionWord;            // low 16 bits: the last row of the depth crop
  u16 regionValue;           // the last column of the depth crop
  u8 captureKind;
  u8 pixelFormat;            // the front end's pixel format
  u8 dumpTriggers[4];        // any set (with property 0x4015) dumps the frame
  u8 cropFlag;
  u8 reserved;
  i16 colourInput;           // the colour compensation's input (0: none)
};
#pragma pack(pop)
static_assert(sizeof(sGDEFrameMeta) == 40, "depth share");

enum : u32 { kGDEFrameMetaOffset = 8064 };  // within sMetaData::owners
static_assert(kGDEFrameMetaOffset + sizeof(sGDEFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners));

inline sGDEFrameMeta* GDEFrameMeta(sMetaData* m) {
  return reinterpret_cast<sGDEFrameMeta*>(m->owners + kGDEFrameMetaOffset);
}

// The rear-portrait share: what capture gives the depth filter about a wide
// or tele frame beyond its sync tag (the frame history's capture status
// word), its crop (sMetaData::crop) and its time stamp.
#pragma pack(push, 1)
struct sGDEPortraitMeta {
  u8 portraitPass;  // MP: non-zero builds the depth metadata in the filter's own buffer (out-of-bound depth)
  u16 loopIdEcho;   // the line-fit loop id the frame was captured with
  u32 focusWord;    // non-zero while the lens moves: no line fit
};
#pragma pack(pop)
static_assert(sizeof(sGDEPortraitMeta) == 7, "portrait share");

enum : u32 { kGDEPortraitMetaOffset = 8124 };  // after the video flow's share (8104-8123)
static_assert(kGDEPortraitMetaOffset + sizeof(sGDEPortraitMeta) <= sizeof(((sMetaData*)nullptr)->owners),
              "inside the record");

inline sGDEPortraitMeta* GDEPortraitMeta(sMetaData* m) {
  return reinterpret_cast<sGDEPortraitMeta*>(m->owners + kGDEPortraitMetaOffset);
}

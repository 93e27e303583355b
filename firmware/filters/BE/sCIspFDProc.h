// The face records of the face-detection engine that the white balance and
// the processing controller read: the 52-byte header and the 104-byte face.
#pragma once

#include "lumo/lumoTypes.h"

struct sCIspFDProcDescr {
  u32 info;
  u32 frameId;
  u64 timeStamp;
  u32 width, height;
  u32 faceCount;
  u32 time;
  i32 largestFace;
  u32 flags[3];
  u32 reserved;
} __attribute__((packed));
static_assert(sizeof(sCIspFDProcDescr) == 52);

struct sCIspFDProcFaceDescr {
  u32 x, y, w, h;
  u8 other[56];
  u16 valid;  // byte 72
  u8 more[22];
  u32 value;  // byte 96
  u32 faceId;
} __attribute__((packed));
static_assert(sizeof(sCIspFDProcFaceDescr) == 104);

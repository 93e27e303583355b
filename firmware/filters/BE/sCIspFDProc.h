// The face records of the face-detection engine that the white balance and
// the processing controller read: the 52-byte header and the 104-byte face.
#pragma once

#include "lumo/lumoTypes.h"

// A face rectangle in pixels of the reported coordinate space (or, in the
// auto-exposure core, statistics pixels).
struct sCIspFDRect {
  i32 x, y, width, height;
};
static_assert(sizeof(sCIspFDRect) == 16);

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

enum : u32 { kFDProcDescrBytes = 52, kFDProcFaceBytes = 104 };

// What the engine filter tells the detector of a map's frame (the extra data
// of the map message): frame id, time stamp, the output and input sizes of
// the face-detection crop, and whether the maps were scaled directly from the
// input (set from the map header before reporting).
struct sFDMetaInfo {
  u32 frameId;
  u32 reserved0;
  u64 timeStamp;
  u16 outputWidth, outputHeight;
  u16 inputWidth, inputHeight;
  u8 directScaling;
  u8 reserved1[7];
};
static_assert(sizeof(sFDMetaInfo) == 32);

// The host's rectangle-mapping region of a detector; only the reported
// width and height (offsets 44 and 46) are read by the detector, the rest is
// stored and given back.
struct sCBEFDProcMappingRegion {
  i16 firstOffset[2];
  u16 firstNumerator[2], firstDenominator[2];
  i16 thirdOffset[2];
  u16 thirdNumerator[2], thirdDenominator[2];
  i16 secondOffset[2];
  u16 secondDenominator[2], secondNumerator[2];
  i16 finalOffset[2];
  u16 finalNumerator[2];
  u16 width, height;
  u16 normalisedWidth, normalisedHeight;
  u32 finalEnable;
};
static_assert(sizeof(sCBEFDProcMappingRegion) == 56);

// The header of a face-detection map buffer (plane 0, 192 bytes before the
// maps), written by the engine filter and read by the detector.
struct sFDMapHeader {
  u32 channel;
  u32 frameId;
  u64 timeStamp;
  u32 reserved0;
  u32 outputSize;  // 20: output width and height, two u16
  u16 preGeneration;
  u16 tmeGeneration;
  u32 preStatistic;  // 28
  u32 tmeFaces;      // 32
  u32 tmeStatus;     // 36
  u32 feedback153;   // 40
  u32 feedback352;   // 44
  u16 mapWidth, mapHeight;  // 48: PRE output 1
  u32 pre2Width, pre2Height;  // 52, 56
  u32 meta60;
  u16 meta64, meta66;
  u32 meta68;
  u16 meta72, meta74;
  u32 directScaling;  // 76
  u64 maps[9];        // 80: m0, m1, m2, m4, m5, m6, m3, then two zero words
  u64 tmeResult;      // 152
  u8 reserved1[32];
};
static_assert(sizeof(sFDMapHeader) == 192);
static_assert(__builtin_offsetof(sFDMapHeader, maps) == 80);
static_assert(__builtin_offsetof(sFDMapHeader, tmeResult) == 152);

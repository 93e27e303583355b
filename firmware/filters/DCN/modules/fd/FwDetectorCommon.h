// Types shared by the network filters and the face modules: tensor
// descriptors, the double-exponential smoother, boxes and the host's
// online-customisation block.
#pragma once

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "lumo/lumoTypes.h"

typedef float f32;

// Platform the face modules run for; 0 is unknown and refused by every start.
typedef u32 SysPlatformId;
typedef u32 FwDetectorFpdStatus;

// Where the face modules' error lines say they come from.
#define FWDETECTOR_SOURCE "filters/DCN/modules/fd/fwdetectorsourcecpp"

// Element formats of FwDetectorBuffer (both spellings are in use).
enum FwDetectorBufferPixelFormatType : u32 {
  FWDETECTOR_PIXEL_S8 = 0,
  FWDETECTOR_PIXEL_U8 = 1,
  FWDETECTOR_PIXEL_16 = 3,
  FWDETECTOR_PIXEL_U14 = 4,
  FWDETECTOR_PIXEL_U16 = 5,
  FWDETECTOR_PIXEL_F32 = 6,
  kFwDetectorFormatS8 = FWDETECTOR_PIXEL_S8,
  kFwDetectorFormatU8 = FWDETECTOR_PIXEL_U8,
  kFwDetectorFormatS16 = FWDETECTOR_PIXEL_16,
  kFwDetectorFormatU14 = FWDETECTOR_PIXEL_U14,
  kFwDetectorFormatU16 = FWDETECTOR_PIXEL_U16,
  kFwDetectorFormatF32 = FWDETECTOR_PIXEL_F32,
};
typedef FwDetectorBufferPixelFormatType eFwDetectorBufferFormat;

enum eCIspFwDetectorFaceOrientation : u32 {
  FWDETECTOR_FACE_ORIENTATION_INVALID = 0,
  FWDETECTOR_FACE_ORIENTATION_UPRIGHT = 1,
  FWDETECTOR_FACE_ORIENTATION_ROLLED_POS = 2,  // rolled beyond +45 degrees
  FWDETECTOR_FACE_ORIENTATION_ROLLED_NEG = 3,  // rolled beyond -45 degrees
  kFwDetectorFaceOrientationInvalid = FWDETECTOR_FACE_ORIENTATION_INVALID,
  kFwDetectorFaceOrientationUpright = FWDETECTOR_FACE_ORIENTATION_UPRIGHT,
  kFwDetectorFaceOrientationRolledPositive = FWDETECTOR_FACE_ORIENTATION_ROLLED_POS,
  kFwDetectorFaceOrientationRolledNegative = FWDETECTOR_FACE_ORIENTATION_ROLLED_NEG,
};

// A tensor: rows of elements; a quantised element reads as offset + scale * value.
struct FwDetectorBuffer {
  u64 data;  // element pointer, 0 when absent
  u32 height;
  u32 width;
  u32 stride;  // bytes per row
  u32 format;
  f32 scale;
  f32 offset;
};
static_assert(sizeof(FwDetectorBuffer) == 32, "FwDetectorBuffer is 32 bytes");

// An empty descriptor: no data, no size, scale 1, offset 0.
inline FwDetectorBuffer fwDetectorBufferEmpty() { return FwDetectorBuffer{0, 0, 0, 0, 0, 1.0f, 0.0f}; }
inline FwDetectorBuffer fwDetectorBufferOf(void const* data, u32 height, u32 width, u32 stride, u32 format) {
  return FwDetectorBuffer{static_cast<u64>(reinterpret_cast<uintptr_t>(data)), height, width, stride, format, 1.0f,
                          0.0f};
}
template <typename T>
inline T* fwDetectorBufferData(FwDetectorBuffer const& b) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(b.data));
}
template <typename T>
inline T* fwDetectorData(FwDetectorBuffer const& b) {
  return fwDetectorBufferData<T>(b);
}
inline u64 fwDetectorAddress(void const* p) { return static_cast<u64>(reinterpret_cast<uintptr_t>(p)); }
// Bytes the descriptor covers (height rows of stride bytes).
inline u64 fwDetectorBufferBytes(FwDetectorBuffer const& b) { return static_cast<u64>(b.height) * b.stride; }

// Double-exponential smoothing of one quantity.
struct FwDetectorSmoother {
  f32 alpha;
  f32 beta;
  u32 state;  // 0 empty, 1 one sample, 2 with a trend
  f32 level;
  f32 trend;
};

inline void fwDetectorSmootherInit(FwDetectorSmoother& s) { s = FwDetectorSmoother{0.5f, 0.5f, 0, 0.0f, 0.0f}; }
inline void fwDetectorSmootherReset(FwDetectorSmoother& s) { s.state = 0, s.level = 0.0f, s.trend = 0.0f; }
// Feeds one sample; returns the new level.
inline f32 fwDetectorSmootherUpdate(FwDetectorSmoother& s, f32 x) {
  if (s.state == 0) {
    s.level = x, s.trend = 0.0f, s.state = 1;
    return s.level;
  }
  f32 const old = s.level;
  f32 const level = s.alpha * x + (1.0f - s.alpha) * (old + s.trend);
  if (s.state == 1)
    s.trend = level - old, s.state = 2;
  else
    s.trend = s.beta * (level - old) + (1.0f - s.beta) * s.trend;
  s.level = level;
  return level;
}

// A box in source pixels.
struct sCIspFwDetectorBoundingBox {
  u8 flag;
  u8 reserved[3];
  f32 x;
  f32 y;
  f32 w;
  f32 h;
};
static_assert(sizeof(sCIspFwDetectorBoundingBox) == 20, "sCIspFwDetectorBoundingBox is 20 bytes");

// The host's online-customisation block, copied whole by the network filters.
struct FwDetectorOcStorage {
  u32 words[32];
};
static_assert(sizeof(FwDetectorOcStorage) == 128, "FwDetectorOcStorage is 128 bytes");

// A face found by the face network; bytes 0-19 are a bounding box.
struct sCIspFwDetectorFace {
  u8 primary;
  u8 reserved0[3];
  f32 x;
  f32 y;
  f32 w;
  f32 h;
  f32 score;
  u32 orientation;  // eCIspFwDetectorFaceOrientation
  f32 pose[3];      // degrees; pose[2] is the in-plane roll
  u32 reserved1;
  f32 z;  // distance, in the depth maps' unit
  u32 reserved2;
  u8 trackReset;
  u8 reserved3[3];
  u8 detectorFace[28];  // bytes 0-27 of the face before the box was refined
};
static_assert(sizeof(sCIspFwDetectorFace) == 84, "face record is 84 bytes");
static_assert(offsetof(sCIspFwDetectorFace, z) == 44 && offsetof(sCIspFwDetectorFace, detectorFace) == 56);

// The nearest integer, halves away from zero.
inline f32 fwDetectorNearest(f32 v) { return roundf(v); }

// nearest(v) as a 32-bit integer, saturated at the limits; NaN gives 0.
inline i32 fwDetectorNearestI32(f32 v) {
  f32 const r = roundf(v);
  if (!(r == r)) return 0;
  if (r >= 2147483648.0f) return 0x7FFFFFFF;
  if (r < -2147483648.0f) return static_cast<i32>(0x80000000u);
  return static_cast<i32>(r);
}

// nearest(v) as an unsigned 32-bit integer; negative values and NaN give 0.
inline u32 fwDetectorNearestU32(f32 v) {
  f32 const r = roundf(v);
  if (!(r > 0.0f)) return 0;
  if (r >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<u32>(r);
}

// Copies at most `size` bytes of `src`, stopping after its terminator.
inline void fwDetectorCopyString(char* dst, char const* src, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if ((dst[i] = src[i]) == '\0') break;
}

// The version string every record of the face modules carries.
char const* fwDetectorVersion();

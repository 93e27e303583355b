// Types shared by the network filters and the face modules: tensor
// descriptors, the double-exponential smoother, boxes and the host's
// online-customisation block.
#pragma once

#include "lumo/lumoTypes.h"

typedef float f32;

// Platform the face modules run for; 0 is unknown and refused by every start.
typedef u32 SysPlatformId;

// Element formats of FwDetectorBuffer.
enum eFwDetectorBufferFormat : u32 {
  kFwDetectorFormatS8 = 0,
  kFwDetectorFormatU8 = 1,
  kFwDetectorFormatS16 = 3,
  kFwDetectorFormatU14 = 4,
  kFwDetectorFormatU16 = 5,
  kFwDetectorFormatF32 = 6,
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

// Where the face modules' error lines say they come from.
#define FW_DETECTOR_SOURCE "filters/DCN/modules/fd/fwdetectorsourcecpp"

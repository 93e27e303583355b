// The face-detection kit's verification of a candidate on its normalised
// patch (a square of 8-bit samples that NORM cut, scaled and rotated
// upright): the eyes must be darker than the bridge between them and than
// the cheeks below, and the mouth darker than the cheeks, each band by a
// share of the patch's own contrast, so that a dim or a bright face passes
// alike; a flat patch, or one whose contrast does not stand out of the
// cheeks' texture (noise, clutter), does not.
#pragma once

#include <stdint.h>

namespace nhfd {

enum : uint32_t {
  kMinPatchSide = 8,
  kMaxPatchSide = 256,
};

// 0 when the patch is not a face (or `patch` is null, `side` outside
// kMinPatchSide..kMaxPatchSide, or `stride` below `side`); otherwise a
// confidence 1..1000.
uint32_t VerifyPatch(uint8_t const* patch, uint32_t side, uint32_t stride);

}  // namespace nhfd

// The face-detection kit's verification of a candidate on its normalised
// patch (a square of 8-bit samples that NORM cut, scaled and rotated
// upright): the eyes must be darker than the bridge between them and than
// the cheeks below, and the mouth darker than the cheeks, each band by a
// share of the patch's own contrast, so that a dim or a bright face passes
// alike; a flat patch, or one whose contrast does not stand out of the
// cheeks' texture (noise, clutter), does not. A frontal face is alike on
// its two sides (eyes, cheeks, mouth), so a box half on a face and half on
// the background beside it is none either; nor is a box over a face's upper
// half (the eyes beside its "mouth").
#pragma once

#include <stdint.h>

namespace nhfd {

enum : uint32_t {
  kMinPatchSide = 8,
  kMaxPatchSide = 256,
  kMaxFitSide = 32,
};

// The face box found in a patch: its top-left sample, its side in samples
// and its confidence (0: none).
struct PatchFit {
  uint32_t x, y, side;
  uint32_t score;
};

// 0 when the patch is not a face (or `patch` is null, `side` outside
// kMinPatchSide..kMaxPatchSide, or `stride` below `side`); otherwise a
// confidence 1..1000.
uint32_t VerifyPatch(uint8_t const* patch, uint32_t side, uint32_t stride);

// The best face box in a patch (side x side, stride side) that spans 3/2 of
// a candidate's box around its centre: boxes of 3/4 to 4/3 of the
// candidate's, shifted by up to a twelfth of the patch, each verified as
// VerifyPatch does; of those that pass, the one whose features fit its
// bands best (a box smaller than its face has the mouth on the chin, a
// larger one takes the background into its bands). Returns the fit's
// confidence, 0 when none passed (or `patch` or `fit` is null, or `side`
// is outside kMinPatchSide..kMaxFitSide).
uint32_t FitPatch(uint8_t const* patch, uint32_t side, PatchFit* fit);

}  // namespace nhfd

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

// The face found in a patch: the square its features fit (top-left sample,
// side in samples), its confidence (0: none) and the face's outline rows
// [top, top + height) (the square's own rows where the outline cannot be
// told).
struct PatchFit {
  uint32_t x, y, side;
  uint32_t score;
  uint32_t top, height;
};

// 0 when the patch is not a face (or `patch` is null, `side` outside
// kMinPatchSide..kMaxPatchSide, or `stride` below `side`); otherwise a
// confidence 1..1000.
uint32_t VerifyPatch(uint8_t const* patch, uint32_t side, uint32_t stride);

// The best face box in a patch (side x side, stride side) that spans twice
// a candidate's box around its centre: boxes of 3/4 to 4/3 of the
// candidate's, shifted by up to a twelfth of the patch, each verified as
// VerifyPatch does; of those that pass, the one whose features fit its
// bands best (a box smaller than its face has the mouth on the chin, a
// larger one takes the background into its bands). The features fix the
// face's width and place; its height is its outline's, found above and
// below them (a face is taller than its features' square: the forehead
// above the eyes, the chin below the mouth). Returns the fit's confidence,
// 0 when none passed (or `patch` or `fit` is null, or `side` is outside
// kMinPatchSide..kMaxFitSide).
uint32_t FitPatch(uint8_t const* patch, uint32_t side, PatchFit* fit);

}  // namespace nhfd

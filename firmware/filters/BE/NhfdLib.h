// The face-detection kit as the detectors reach it: a platform library whose
// objects (descriptor, heap, tracker) each start with a pointer to their
// table of operations. Rectangles are in 1/256 pixel of the detector's work
// image.
#pragma once

#include "lumo/lumoTypes.h"

// GT_RECT: x, y, width, height, 1/256 pixel.
struct GT_RECT {
  s32 x, y, width, height;
};
static_assert(sizeof(GT_RECT) == 16);

// One tracked face as the kit returns it (read only). The word at 32 is the
// face's track identity, kept from frame to frame while the face is tracked;
// the word at 28 its confidence (0..1000).
struct sNhfdFace {
  u32 reserved0;
  GT_RECT rect1;   // 4
  s32 angle1;      // 20, degrees
  s32 angle2;      // 24, degrees
  u32 confidence;  // 28
  u32 trackId;     // 32
  GT_RECT rect2;   // 36
  GT_RECT rect3;   // 52
  u32 reserved1[4];
  s32 valueA;  // 84
  s32 valueB;  // 88
  u32 word92;  // 92
};
static_assert(sizeof(sNhfdFace) == 96);

struct sNhfdTracker;
struct sNhfdTrackerOps {
  int (*destroy)(sNhfdTracker* tracker);
  // One detection step on the input the kit's state points to; 0 on success.
  int (*detect)(sNhfdTracker* tracker);
  // The tracked face after `after` (the first when null); null past the last.
  sNhfdFace const* (*next)(sNhfdTracker* tracker, sNhfdFace const* after);
  int (*reserved3)(sNhfdTracker* tracker);
  int (*setOrientation)(sNhfdTracker* tracker, s32 degrees);
};
struct sNhfdTracker {
  sNhfdTrackerOps const* ops;
};

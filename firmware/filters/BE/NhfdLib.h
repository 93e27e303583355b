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

// The input of one detection step (88 bytes): the seven PRE map addresses,
// the PRE statistic, the TME face-count sum, the TME result address and
// two TME bytes.
struct sNhfdInput {
  u32 size;  // 88
  u32 reserved0;
  u64 maps[7];
  u32 preStatistic;  // 64
  u32 tmeFaces;      // 68
  u64 tmeResult;     // 72
  u8 feedbackByte;   // 80
  u8 tmeStatus;      // 81
  u8 reserved1[2];
  u32 zero;  // 84
};
static_assert(sizeof(sNhfdInput) == 88);

// The callbacks the kit calls during a detection step for normalised
// patches: a request (0; -2 a bad argument or a frame no detector is
// working on; -8 no entry or request buffer free), its maps once NORM wrote
// them (0; -2 a null or unknown handle; -1 when they will never come: the
// request was dropped or given up), and the request let go (0; -2).
struct sNhipFrame;
struct sNhipBatch;
extern "C" {
int NhipNormSubmitRequest(sNhipFrame const* frame, sNhipBatch const* batch, void** request);
int NhipNormGetResult(void* request, u64 const** maps);
int NhipNormFreeRequest(void* request);
}

// The kit's configuration record (56 bytes), handed to it at every start.
struct sNhfdConfig {
  u32 size;  // 56
  // Bit 0 detection mode; bits 3, 4, 5 configuration flags 1-3, bit 8 when
  // any of them is set; bit 10 set from the start.
  u32 flag;
  u32 workWidth, workHeight;
  u32 minFaceSize;
  u32 reserved0;
  u64 lockAngles;  // address of a 0-terminated list of angle codes
  u32 smoothing;
  u32 reserved1[2];
  u32 maxFaceCountForFeatures;
  u32 maxFaceCount;
  u32 boostFDvsFP;
};
static_assert(sizeof(sNhfdConfig) == 56);

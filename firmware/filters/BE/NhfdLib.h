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

// The kit's information record (32 bytes): its name and, at 24, its version
// word.
struct sNhfdInfo {
  char name[24];
  u32 version;
  u32 reserved;
};
static_assert(sizeof(sNhfdInfo) == 32);

// The kit's state of an instance: its scan parameters (144 bytes; the engine
// driver's PRE and TME set-ups read them, the detector writes the map fields
// at 72-95 before each step), its TME configuration (256 bytes, whose words
// at 192 and 200 point to its two 64-byte cascade records) and the input of
// the step under way (null between steps).
struct sNhfdState {
  u8* scan;
  u8* tmeConfig;
  sNhfdInput const* input;
};
enum : u32 {
  kNhfdScanBytes = 144,
  kNhfdTmeConfigBytes = 256,
  kNhfdCascadeBytes = 64,
  kNhfdCascadePointers = 192,
  kNhfdScanMaps = 72,  // six u32: map width, height, the two strides, PRE output 2 width, height
};

struct sNhfdHeap;
struct sNhfdHeapOps {
  // Destroys the heap and every instance made in it.
  int (*destroy)(sNhfdHeap* heap);
};
struct sNhfdHeap {
  sNhfdHeapOps const* ops;
};

// The kit's table of operations: 0 its information record; 1 a heap over a
// caller's buffer (at least 1,024 bytes; 0 or a failure); 2 an instance
// (state and tracker) made in the heap from a configuration (0; -2 a bad
// configuration, -8 no room); 3 the memory an instance of a configuration
// needs with its heap (0 for a bad configuration).
struct sNhfdLibOps {
  sNhfdInfo const* (*info)();
  int (*heapCreate)(void* memory, u64 bytes, sNhfdHeap** heap);
  int (*create)(sNhfdHeap* heap, sNhfdConfig const* config, sNhfdState** state, sNhfdTracker** tracker);
  u64 (*memorySize)(sNhfdConfig const* config);
};
struct sNhfdLibDescriptor {
  sNhfdLibOps const* ops;
};

extern "C" sNhfdLibDescriptor const* NhfdLibGet();

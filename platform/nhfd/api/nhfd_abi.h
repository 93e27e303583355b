// The face-detection kit's binary interface: the records and tables the kit
// and its caller share. The kit's descriptor (NhfdLibGet), heap and tracker
// each start with a pointer to their table of operations. Rectangles are in
// 1/256 pixel of the caller's work image. Both sides build against this one
// header, so a call through a table has the type the kit defined it with.
#pragma once

#include <stdint.h>

// GT_RECT: x, y, width, height, 1/256 pixel.
struct GT_RECT {
  int32_t x, y, width, height;
};
static_assert(sizeof(GT_RECT) == 16, "rectangle layout");

// One tracked face as the kit returns it (read only). The word at 32 is the
// face's track identity, kept from frame to frame while the face is tracked;
// the word at 28 its confidence (0..1000).
struct sNhfdFace {
  uint32_t reserved0;
  GT_RECT rect1;        // 4: the face box
  int32_t angle1;       // 20, degrees
  int32_t angle2;       // 24, degrees
  uint32_t confidence;  // 28
  uint32_t trackId;     // 32
  GT_RECT rect2;        // 36
  GT_RECT rect3;        // 52
  uint32_t reserved1[4];
  int32_t valueA;   // 84
  int32_t valueB;   // 88
  uint32_t word92;  // 92
};
static_assert(sizeof(sNhfdFace) == 96, "face entry layout");

// The input of one detection step (88 bytes): the seven PRE map addresses
// (map 0 the one TME scanned), the PRE statistic, the TME face-count sum,
// the TME record's address ({u32 count, u32 0, count x 8 bytes}) and two
// TME bytes.
struct sNhfdInput {
  uint32_t size;  // 88
  uint32_t reserved0;
  uint64_t maps[7];
  uint32_t preStatistic;  // 64
  uint32_t tmeFaces;      // 68
  uint64_t tmeResult;     // 72
  uint8_t feedbackByte;   // 80
  uint8_t tmeStatus;      // 81
  uint8_t reserved1[2];
  uint32_t zero;  // 84
};
static_assert(sizeof(sNhfdInput) == 88, "input layout");

// The kit's configuration record (56 bytes), handed to it at every start.
struct sNhfdConfig {
  uint32_t size;  // 56
  // Bit 0 detection mode; bits 3, 4, 5 configuration flags 1-3, bit 8 when
  // any of them is set; bit 10 set from the start.
  uint32_t flag;
  uint32_t workWidth, workHeight;
  uint32_t minFaceSize;
  uint32_t reserved0;
  uint64_t lockAngles;  // address of a 0-terminated list of angle codes
  uint32_t smoothing;
  uint32_t reserved1[2];
  uint32_t maxFaceCountForFeatures;
  uint32_t maxFaceCount;
  uint32_t boostFDvsFP;
};
static_assert(sizeof(sNhfdConfig) == 56, "configuration layout");

// The kit's information record (32 bytes): its name and, at 24, its version
// word.
struct sNhfdInfo {
  char name[24];
  uint32_t version;
  uint32_t reserved;
};
static_assert(sizeof(sNhfdInfo) == 32, "information record layout");

// The state of an instance: its scan parameters (144 bytes; the engine
// driver's PRE and TME set-ups read bytes 4, 16-71 and 104-115, the caller
// writes the map fields at 72-95 before each step), its TME configuration
// (256 bytes, whose words at 192 and 200 point to its two 64-byte cascade
// records) and the input of the step under way (null between steps).
struct sNhfdState {
  uint8_t* scan;
  uint8_t* tmeConfig;
  sNhfdInput const* input;
};
enum : uint32_t {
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

struct sNhfdTracker;
struct sNhfdTrackerOps {
  int (*destroy)(sNhfdTracker* tracker);
  // One detection step on the input the kit's state points to; 0 on success.
  int (*detect)(sNhfdTracker* tracker);
  // The tracked face after `after` (the first when null); null past the last.
  sNhfdFace const* (*next)(sNhfdTracker* tracker, sNhfdFace const* after);
  int (*reserved3)(sNhfdTracker* tracker);
  // Degrees.
  int (*setOrientation)(sNhfdTracker* tracker, int32_t degrees);
};
struct sNhfdTracker {
  sNhfdTrackerOps const* ops;
};

// The kit's table of operations: 0 its information record; 1 a heap over a
// caller's buffer (at least 1,024 bytes; 0 or a failure); 2 an instance
// (state and tracker) made in the heap from a configuration (0; -2 a bad
// configuration, -8 no room); 3 the memory an instance of a configuration
// needs with its heap (0 for a bad configuration).
struct sNhfdLibOps {
  sNhfdInfo const* (*info)();
  int (*heapCreate)(void* memory, uint64_t bytes, sNhfdHeap** heap);
  int (*create)(sNhfdHeap* heap, sNhfdConfig const* config, sNhfdState** state, sNhfdTracker** tracker);
  uint64_t (*memorySize)(sNhfdConfig const* config);
};
struct sNhfdLibDescriptor {
  sNhfdLibOps const* ops;
};

// The NORM layouts the patch callbacks take (the engine's own descriptor
// layouts). A region of interest (24 bytes):
struct sNhipRoi {
  uint32_t flags;  // bit 0, bit 1: border bytes apply
  uint32_t angle;  // bits 0-12 signed angle (bit 12 sign), bits 12-14 orientation case
  uint32_t x, y;   // patch centre, pixels
  uint32_t scale;  // 1/256 units, 256 = 1.0
  uint8_t border0, border1;
  uint8_t reserved[2];
};
static_assert(sizeof(sNhipRoi) == 24, "region layout");

// A batch of patch requests (32 bytes).
struct sNhipBatch {
  uint32_t patchSize;
  uint32_t flags;  // bits 0-8: outputs asked for (bit 0 the raw patch, map 0 of the result)
  uint32_t count;  // regions of interest
  uint32_t reserved;
  uint64_t lut;   // 256-byte normalisation look-up table, 0 when none
  uint64_t rois;  // address of the batch's regions of interest (count of them)
};
static_assert(sizeof(sNhipBatch) == 32, "batch layout");

// The frame a patch request cuts from (24 bytes).
struct sNhipFrame {
  uint32_t width, height, stride, reserved;
  uint64_t address;
};
static_assert(sizeof(sNhipFrame) == 24, "frame layout");

extern "C" {
sNhfdLibDescriptor const* NhfdLibGet();
// The callbacks the kit calls during a detection step for normalised
// patches, which its caller provides: a request for the batch's patches of
// the frame (0; -2 a bad argument or a frame no detector is working on; -8
// no entry or request buffer free), its eight result maps once NORM wrote
// them (0, map 0 the raw patches side x side each in region order; -2 a
// null or unknown handle; -1 when they will never come: the request was
// dropped or given up), and the request let go (0; -2).
int NhipNormSubmitRequest(sNhipFrame const* frame, sNhipBatch const* batch, void** request);
int NhipNormGetResult(void* request, uint64_t const** maps);
int NhipNormFreeRequest(void* request);
}

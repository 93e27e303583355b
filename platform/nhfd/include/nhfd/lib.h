// The face-detection kit as a library: NhfdLibGet gives its descriptor,
// whose first word points to the kit's table of operations; the heap, the
// tracker and the state it makes are plain records, the first two starting
// with a pointer to their own table. A detection step reads the current
// input the state points to (the PRE maps, the TME record), asks NORM for
// the candidates' patches through the three NHIP callbacks (which the
// caller provides) and tracks the verified faces; the tracked faces are
// read one after the other as 96-byte face entries.
//
// Memory: the caller gives one buffer (at least kMinHeapBytes; the size
// NhfdLibMemorySize answers for its configuration holds one instance); the
// kit allocates nothing else.
#pragma once

#include <stdint.h>

#include "nhfd/step.h"
#include "nhfd/track.h"

namespace nhfd {
enum : uint32_t {
  kVersion = 0x00010300,  // 1.3.0
  kMinHeapBytes = 1024,
  kConfigBytes = 56,
  kInputBytes = 88,
  kScanBytes = 144,
  kTmeConfigBytes = 256,
  kCascadeBytes = 64,
  kMaxWorkSide = 0x7FFF,  // work sizes take 15 bits
};
}  // namespace nhfd

// The information record (32 bytes): the kit's name, and its version word
// at 24.
struct NhfdInfo {
  char name[24];
  uint32_t version;
  uint32_t reserved;
};
static_assert(sizeof(NhfdInfo) == 32, "information record layout");

// The configuration record (56 bytes), as the detectors fill it. The kit
// reads the work size (15 bits each, not 0), smoothing (0..100), and the
// face count (1..32 tracked; more are held to 32). The other fields are
// kept but steer nothing yet.
struct NhfdConfig {
  uint32_t size;  // 56
  uint32_t flag;
  uint32_t workWidth, workHeight;
  uint32_t minFaceSize;
  uint32_t reserved0;
  uint64_t lockAngles;
  uint32_t smoothing;
  uint32_t reserved1[2];
  uint32_t maxFaceCountForFeatures;
  uint32_t maxFaceCount;
  uint32_t boostFDvsFP;
};
static_assert(sizeof(NhfdConfig) == nhfd::kConfigBytes, "configuration layout");

// The input of one detection step (88 bytes), as the detectors fill it:
// map 0 is the PRE map TME scanned (the scan parameters give its size and
// stride); the TME record holds {u32 count, u32 0, count x 8 bytes}.
struct NhfdInput {
  uint32_t size;  // 88
  uint32_t reserved0;
  uint64_t maps[7];
  uint32_t preStatistic;  // 64
  uint32_t tmeFaces;      // 68: entries in the TME record
  uint64_t tmeResult;     // 72: address of the TME record
  uint8_t feedbackByte;   // 80
  uint8_t tmeStatus;      // 81
  uint8_t reserved1[2];
  uint32_t zero;  // 84
};
static_assert(sizeof(NhfdInput) == nhfd::kInputBytes, "input layout");

// The scan parameters (144 bytes; the engine driver's PRE and TME set-ups
// read bytes 4, 16-71 and 104-115). The detectors write the map fields at
// 72-95 before each step; the kit reads them.
struct NhfdScanMaps {
  uint32_t mapWidth, mapHeight;  // 72: map 0
  uint32_t stride1, stride2;     // 80: map 0 rows, output 2 rows
  uint32_t pre2Width, pre2Height;
};
enum : uint32_t { kNhfdScanMapsOffset = 72 };

// The state of an instance: its scan parameters, its TME configuration
// (whose bytes 192 and 200 hold the addresses of its two 64-byte cascade
// records, bytes the driver does not read) and the input of the step under
// way (null between steps; the detectors set it).
struct NhfdState {
  uint8_t* scan;       // kScanBytes
  uint8_t* tmeConfig;  // kTmeConfigBytes
  NhfdInput const* input;
};
enum : uint32_t { kNhfdCascadePointers = 192 };

struct NhfdHeap;
struct NhfdHeapOps {
  int (*destroy)(NhfdHeap* heap);
};
struct NhfdHeap {
  NhfdHeapOps const* ops;
};

struct NhfdTracker;
struct NhfdTrackerOps {
  int (*destroy)(NhfdTracker* tracker);
  // One step on the state's current input: 0; -1 without an input or when
  // NORM gave no patches (the faces then age as on a step without any).
  int (*detect)(NhfdTracker* tracker);
  // The tracked face after `after` (the first when null), null past the
  // last or for an entry not this tracker's.
  nhfd::FaceEntry const* (*next)(NhfdTracker* tracker, nhfd::FaceEntry const* after);
  int (*reserved3)(NhfdTracker* tracker);
  // Degrees; kept (the patches are cut upright whatever it is).
  int (*setOrientation)(NhfdTracker* tracker, int32_t degrees);
};
struct NhfdTracker {
  NhfdTrackerOps const* ops;
};

struct NhfdLibOps {
  NhfdInfo const* (*info)();
  // A heap over `bytes` at `memory` (at least kMinHeapBytes): 0, or -1.
  int (*heapCreate)(void* memory, uint64_t bytes, NhfdHeap** heap);
  // An instance made in `heap` from `config`: 0; -2 a bad configuration or
  // argument; -8 no room left in the heap.
  int (*create)(NhfdHeap* heap, NhfdConfig const* config, NhfdState** state, NhfdTracker** tracker);
  // The memory an instance of `config` needs with its heap (0 for a bad
  // configuration).
  uint64_t (*memorySize)(NhfdConfig const* config);
};
struct NhfdLibDescriptor {
  NhfdLibOps const* ops;
};

// The NORM frame, batch and region layouts the callbacks take.
struct NhfdNhipFrame {
  uint32_t width, height, stride, reserved;
  uint64_t address;
};
struct NhfdNhipRoi {
  uint32_t flags;
  uint32_t angle;
  uint32_t x, y;   // patch centre, pixels
  uint32_t scale;  // 256 + 256 x (patch side - 1) / side x box side in pixels
  uint8_t border0, border1;
  uint8_t reserved[2];
};
struct NhfdNhipBatch {
  uint32_t patchSize;
  uint32_t flags;  // bit 0: the raw patch (map 0 of the result)
  uint32_t count;
  uint32_t reserved;
  uint64_t lut;
  uint64_t rois;
};
static_assert(sizeof(NhfdNhipFrame) == 24 && sizeof(NhfdNhipRoi) == 24 && sizeof(NhfdNhipBatch) == 32,
              "NHIP layouts");

extern "C" {
NhfdLibDescriptor const* NhfdLibGet();
// Provided by the caller: a NORM request for the batch's patches of the
// frame (0, or a failure), its result maps (0 with the eight map addresses,
// map 0 the raw patches side x side each in region order), and its end.
int NhipNormSubmitRequest(NhfdNhipFrame const* frame, NhfdNhipBatch const* batch, void** request);
int NhipNormGetResult(void* request, uint64_t const** maps);
int NhipNormFreeRequest(void* request);
}

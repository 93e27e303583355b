// The face-detection kit as a library: NhfdLibGet gives its descriptor,
// whose first word points to the kit's table of operations; the heap, the
// tracker and the state it makes are plain records, the first two starting
// with a pointer to their own table (their layouts, which its callers share,
// are nhfd_abi.h's). A detection step reads the current input the state
// points to (the PRE maps, the TME record), asks NORM for the candidates'
// patches through the three NHIP callbacks (which the caller provides) and
// tracks the verified faces; the tracked faces are read one after the other
// as 96-byte face entries.
//
// What the kit does with the shared records: it reads the configuration's
// work size (15 bits each, not 0), smoothing (0..100) and face count (1..32
// tracked; more are held to 32), and keeps the other fields, which steer
// nothing yet. A tracker's detect answers 0, or -1 without an input or when
// NORM gave no patches (the faces then age as on a step without any); next
// answers null past the last entry or for an entry not the tracker's;
// setOrientation keeps the degrees (the patches are cut upright whatever
// they are). A heap answers 0, or -1 for a buffer under kMinHeapBytes.
//
// Memory: the caller gives one buffer (at least kMinHeapBytes; the size
// the table's memorySize answers for its configuration holds one instance);
// the kit allocates nothing else.
#pragma once

#include <nhfd_abi.h>
#include <stdint.h>

#include "nhfd/step.h"
#include "nhfd/track.h"

namespace nhfd {
enum : uint32_t {
  kVersion = 0x00010300,  // 1.3.0
  kMinHeapBytes = 1024,
  kConfigBytes = sizeof(sNhfdConfig),
  kInputBytes = sizeof(sNhfdInput),
  kScanBytes = kNhfdScanBytes,
  kTmeConfigBytes = kNhfdTmeConfigBytes,
  kCascadeBytes = kNhfdCascadeBytes,
  kMaxWorkSide = 0x7FFF,  // work sizes take 15 bits
};
}  // namespace nhfd

// The map fields of the scan parameters (at kNhfdScanMaps), which the
// detectors write before each step and the kit reads.
struct NhfdScanMaps {
  uint32_t mapWidth, mapHeight;  // map 0
  uint32_t stride1, stride2;     // map 0 rows, output 2 rows
  uint32_t pre2Width, pre2Height;
};
static_assert(kNhfdScanMaps + sizeof(NhfdScanMaps) <= kNhfdScanBytes, "scan map fields");

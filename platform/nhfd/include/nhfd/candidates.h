// The face-detection kit's reading of the engine's TME record: the record
// is {u32 count, u32 0, count x {u16 x, u16 y, u16 size, u16 score}} in
// pixels of the map TME scanned (x, y the top-left corner of a square of
// `size`). The kit takes the entries the record's bytes hold, drops those
// that are empty or reach outside the map, and scales the rest into 1/256
// pixel of the detector's work image; a score becomes a confidence of at
// most 1000.
#pragma once

#include <stdint.h>

#include "nhfd/track.h"

namespace nhfd {

enum : uint32_t {
  kTmeHeaderBytes = 8,
  kTmeEntryBytes = 8,
  kMaxConfidence = 1000,
};

// The map and work-image sizes in pixels; any of them 0 reads no candidate.
struct Scale {
  uint32_t mapWidth, mapHeight;
  uint32_t workWidth, workHeight;
};

// Reads at most `max` candidates, in record order, from `bytes` bytes at
// `record` (null or shorter than the header: none). Returns how many were
// written to `out`.
uint32_t ReadTmeCandidates(uint8_t const* record, uint32_t bytes, Scale const& scale, Candidate* out,
                           uint32_t max);

}  // namespace nhfd

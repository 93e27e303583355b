/*
 * Decodes the record byte by byte, so neither its alignment nor the host's byte order matters, and
 * rescales each box that lies inside the map. The size checks come before the loop because ToWork
 * divides by the map size and narrows its result without checking.
 */
#include "nhfd/candidates.h"

namespace nhfd {

namespace {
uint32_t Le16(uint8_t const* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(uint8_t const* p) { return Le16(p) | Le16(p + 2) << 16; }
// v map pixels in 1/256 work pixel; the sizes are at most 16 bits, so the
// product stays within 64 bits and the result within 32.
int32_t ToWork(uint32_t v, uint32_t work, uint32_t map) {
  // Half of `map` is added to round to nearest: v = 10 with work 640 and map 320 gives 5120, which
  // is 20 pixels.
  return int32_t((uint64_t(v) * work * 256 + map / 2) / map);
}
}  // namespace

uint32_t ReadTmeCandidates(uint8_t const* record, uint32_t bytes, Scale const& s, Candidate* out, uint32_t max) {
  if (record == nullptr || out == nullptr || bytes < kTmeHeaderBytes) return 0;
  if (s.mapWidth == 0 || s.mapHeight == 0 || s.workWidth == 0 || s.workHeight == 0) return 0;
  if (s.mapWidth > 0xFFFF || s.mapHeight > 0xFFFF || s.workWidth > 0xFFFF || s.workHeight > 0xFFFF) return 0;
  uint32_t count = Le32(record);
  uint32_t const room = (bytes - kTmeHeaderBytes) / kTmeEntryBytes;
  // The record's own count is held to the whole entries present: 30 bytes leave room for 2.
  if (count > room) count = room;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count && n < max; ++i) {
    uint8_t const* e = record + kTmeHeaderBytes + i * kTmeEntryBytes;
    uint32_t const x = Le16(e), y = Le16(e + 2), size = Le16(e + 4), score = Le16(e + 6);
    // A box touching the map's edge is kept; a dropped entry uses up none of `max`.
    if (size == 0 || x + size > s.mapWidth || y + size > s.mapHeight) continue;
    Candidate& c = out[n++];
    c.r = {ToWork(x, s.workWidth, s.mapWidth), ToWork(y, s.workHeight, s.mapHeight),
           ToWork(size, s.workWidth, s.mapWidth), ToWork(size, s.workHeight, s.mapHeight)};
    c.score = score > kMaxConfidence ? uint32_t(kMaxConfidence) : score;
    c.angle = 0;
  }
  return n;
}

}  // namespace nhfd

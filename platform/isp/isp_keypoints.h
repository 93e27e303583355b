// The per-frame key-point detector of the vision block (registers from
// 0x143C8): on a raw-to-YUV job it finds key points on the frame's luma,
// counts them in a 5 x 5 grid of regions against each region's threshold
// and writes the keypoint record through its output DMA (DMA 100). The arithmetic is
// defined in README.md ("Key-point detector").
#pragma once

#include <cstddef>
#include <cstdint>

namespace isp::keys {

constexpr uint32_t kBlock = 0x143C8;     // the detector's first word
constexpr uint32_t kWords = 0x148 / 4;   // its words up to the output address
constexpr uint32_t kHeaderBytes = 132;   // the record's fixed part
constexpr uint32_t kMaxKeys = 4096;      // the most keys a record lists
// Bytes of a record at a device address, its key list on the first 64-byte
// boundary past the fixed part.
constexpr uint32_t ListOffset(uint64_t address) { return uint32_t((64 - ((address + kHeaderBytes) & 63)) & 63); }
constexpr uint32_t RecordBytes(uint64_t address, uint32_t keys) {
  return kHeaderBytes + ListOffset(address) + 4 * keys;
}

// The detector's words, d[k] the word at kBlock + 4 k.
inline bool On(uint32_t const* d) { return (d[0] & 1) == 0 && (d[0x130 / 4] & 1) != 0; }
inline uint32_t SourceWidth(uint32_t const* d) { return d[1] & 0x3FFF; }
inline uint32_t SourceHeight(uint32_t const* d) { return (d[1] >> 16) & 0x1FFF; }
// The detector's output DMA is DMA 100 (its block at +0x130: word 0 the
// enable, word 4 the address): it writes the key list at its address, on a
// 64-byte boundary, and the record's fixed part and guard (192 bytes) just
// before it. The record's device address, 0 when the list lies too low.
constexpr uint32_t kListAt = kHeaderBytes + 60;
inline uint64_t RecordAddress(uint32_t const* d) {
  uint64_t const list = d[0x140 / 4] & ~0x3Fu;
  return list >= kListAt ? list - kListAt : 0;
}
// The most keys the record lists: the key-out maximum, at most kMaxKeys.
uint32_t ListLimit(uint32_t const* d);

// Runs the detector over the `width` x `height` luma picture `luma` (one
// byte a sample, rows `stride` apart) and writes the record for a record at
// `address` into `out` (`room` bytes; keys that do not fit are not listed).
// Returns the bytes written.
size_t Detect(uint32_t const* d, uint8_t const* luma, uint32_t width, uint32_t height, uint32_t stride,
              uint64_t address, uint8_t* out, size_t room);

}  // namespace isp::keys

// The ISP's four raw input DMAs ("SIFDMAIn"): each reads a stored raw frame
// from memory and feeds it to the sensor interfaces as a live frame, for
// raw reprocessing and replay.
//
// Raw input i (register block at 0x878, 0xB78, 0xE38, 0x1138 of a bank;
// logical DMA 14, 16, 18, 19) is data source 18 + i. Its block: word 0 bit 0
// enable, word 3 the format (bits 8-15: RAW8 0 .. RAW14 3, RAW16 4; bit 16
// unpacked, two bytes a sample), word 4 the address (64-byte aligned),
// word 5 the row stride (bits 6-15), word 7 the size (width | height << 16,
// 14 bits each).
//
// A go of source 18 + i (in the bank of the go's bit 1) that routes to a SIF
// s (bit 4 + s: destination 535 + s) whose input selection (configuration
// register 0x158 + 4 s) names this raw input (4 + i) reads the frame, when
// the block is enabled, and sends it to every such SIF:
//  - 1 us after the go the SIF's frame starts (source 55 + s gets 0x4);
//  - after the frame's read time (2 us + 1 ns per 64 bytes) it ends (0x8)
//    and the SIF writes it through its output DMA, as it does a sensor's
//    frame; DMA done (source 74 + s, 0x10) follows the write;
//  - at its end the source's bit of source-done (source 52) is set, and
//    statistics blocks the go routes (bits 16, 17: destinations 547, 548)
//    get the frame.
// While a SIF's input selection names a raw input (4-7) it takes no frame
// from its receiver (SensorInterface::Takes).
// A go that feeds no SIF is a processing job's (the back end reads its
// raw frames through the same blocks, Isp::Go). A go while the block is
// disabled or a frame of it is still being read is dropped. A frame outside
// the shared window moves nothing and sets the DMA's bit in the AXI
// read-error register.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <board/sim.h>

namespace isp {

class RawInputDma {
 public:
  static constexpr uint32_t kBlock[4] = {0x878, 0xB78, 0xE38, 0x1138};
  static constexpr uint32_t kDmaIndex[4] = {14, 16, 18, 19};  // logical DMA ids
  static constexpr uint32_t kFirstSource = 18;

  void Reset(unsigned index);
  // A go of the raw input's data source (its word `go`: route bits, bank in
  // bit 1); false when it feeds no sensor interface (the go is then a
  // processing job's, Isp::Go).
  bool Feed(uint32_t go);
  bool Busy() const { return busy_; }
  uint64_t Frames() const { return frames_; }  // frames read and sent

  // The frame's read time from memory.
  static board::Time ReadTime(uint64_t bytes) { return 2 * board::kMicrosecond + bytes / 64; }

 private:
  unsigned index_ = 0;
  bool busy_ = false;
  uint64_t frames_ = 0, generation_ = 0;
};

RawInputDma& RawIn(unsigned index);
// Resets the four raw inputs (Install()).
void InstallRawInputs();

}  // namespace isp

// The memory-to-memory vision engines of the ISP model, as pure functions of
// a bank's register words (latched at the job's go) and the job's buffers.
// The arithmetic is defined in README.md ("Vision engines"); tests compute
// their references from that text, not by calling these.
#pragma once

#include <cstdint>

namespace isp::vision {

// An 8-bit picture in memory.
struct Plane {
  uint8_t* at;
  uint32_t width, height, stride;
};

// The descriptor engine's resizer at 0x145D8 of a bank (`regs` the bank's
// words): `in` resized into `out` (at most the output size its registers
// give). False when the resizer passes the input through.
bool Resize(uint32_t const* regs, Plane const& in, Plane const& out);

// The descriptor engine at 0x14578 of a bank: gradient-orientation
// histograms of the cells of its region of `in` into `out` (u32 words, a
// row of cells a DMA row). False when the engine is off (word 0 bit 0).
bool Descriptor(uint32_t const* regs, Plane const& in, Plane const& out);

// The convolution engine at `engine` (0x18000 or 0x19000) of a bank: each
// filter of its image over `in` into `out`, the filters interleaved along
// a row; `coefficients` signed bytes, filter after filter. False when the
// engine is off (image word 0 bit 0 clear).
bool Convolve(uint32_t const* regs, uint32_t engine, Plane const& in, int8_t const* coefficients,
              uint64_t coefficientBytes, Plane const& out);

}  // namespace isp::vision

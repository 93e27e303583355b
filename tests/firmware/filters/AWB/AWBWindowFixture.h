// The processing-window service for the white-balance filter tests, set up
// in a file of its own (its rectangle type clashes with the block drivers'
// that the white-balance headers bring in).
#pragma once

#include <cstdint>

namespace awbtest {
// Creates the service when there is none; stage 0's output size and the
// absolute crops of stages 0 and 1 for every frame of `channel`.
void WindowSet(uint32_t channel, uint32_t width, uint32_t height, int32_t crop0x, int32_t crop0y, int32_t crop1x,
               int32_t crop1y);
void WindowDrop();
}  // namespace awbtest

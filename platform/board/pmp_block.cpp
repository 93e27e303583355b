// The power-management processor's request block: the scratch registers
// the firmware writes a request's value into, and the interrupt register
// that hands the request over.
#include "board/board_devices.h"

namespace board {

PmpBlock& Pmp() {
  static PmpBlock* b = new PmpBlock;
  return *b;
}

void PmpBlock::Reset() {
  scratch_[0] = scratch_[1] = 0;
  status_ = 0;
  requests_.clear();
}

uint64_t PmpBlock::Read(uint64_t offset, unsigned) {
  switch (offset) {
    case kFrequency: return scratch_[0];
    case kBandwidth: return scratch_[1];
    case kStatus: return status_;
    default: return 0;
  }
}

void PmpBlock::Write(uint64_t offset, uint64_t value, unsigned) {
  uint32_t const v = uint32_t(value);
  switch (offset) {
    case kFrequency: scratch_[0] = v; break;
    case kBandwidth: scratch_[1] = v; break;
    case kInterrupt:
      if (v == 0) break;
      status_ |= v;
      requests_.push_back({Now(), v, scratch_[0], scratch_[1]});
      break;
    case kStatus: status_ &= ~v; break;
    default: break;
  }
}

}  // namespace board

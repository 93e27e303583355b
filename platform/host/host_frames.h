// The host's account of one camera's frame numbers as they arrive: how many,
// how many arrived again or out of order, how many were skipped.
#pragma once

#include <cstdint>
#include <set>

namespace host {

class FrameOrder {
 public:
  void Add(uint32_t frame) {
    ++frames;
    if (!seen_.insert(frame).second) ++repeated;
    if (any_) {
      if (frame <= last_)
        ++outOfOrder;
      else
        skipped += frame - last_ - 1;
    }
    if (!any_ || frame > last_) last_ = frame;
    any_ = true;
  }
  bool Clean() const { return repeated == 0 && outOfOrder == 0 && skipped == 0; }
  uint32_t Last() const { return last_; }

  uint32_t frames = 0, repeated = 0, outOfOrder = 0, skipped = 0;

 private:
  std::set<uint32_t> seen_;
  uint32_t last_ = 0;
  bool any_ = false;
};

}  // namespace host

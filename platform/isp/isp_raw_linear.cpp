/*
 * Unpacks register words and a flat table into float offsets and curves, leaving the stage off
 * when bypassed, short of entries or all zero.
 */
#include "isp_raw_linear.h"

namespace isp::be {

void RawLinearisation::Load(uint32_t const* regs, std::vector<uint32_t> const& table) {
  active = false;
  if ((regs[kSlinControl / 4] & 1) != 0 || table.size() < 4 * size_t(kSlinNodes)) return;
  bool any = false;
  for (int c = 0; c < 4; ++c) {
    uint32_t const o = regs[kSlinOffsets / 4 + c] & 0x1FFFF;
    // Sign-extends 17 bits: 0x1FFFF becomes -1.
    offset[c] = float(int32_t(o << 15) >> 15);
    for (unsigned i = 0; i < kSlinNodes; ++i) {
      uint32_t const v = table[size_t(c) * kSlinNodes + i] & 0x1FFFF;
      any |= v != 0;
      curve[c][i] = float(v);
    }
  }
  active = any;
}

}  // namespace isp::be

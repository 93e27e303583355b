// A time-of-flight frame configuration as the host's scenarios send it: one
// modulation entry of 48 ticks (25 MHz at the fixed clock, 25,000 pulses a
// millisecond), TE and TP pulses, laser word 0x8D; spot i at column
// (x0 + step x i) mod 140, row y.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bases/sCIspTofRecords.h"

inline std::vector<uint8_t> TofFrameConfig(uint32_t te, uint32_t tp, uint8_t x0, uint8_t y, unsigned step = 0) {
  std::vector<uint8_t> c(sCIspTofFrameConfig::kBytes, 0);
  uint8_t* g = c.data() + sCIspTofFrameConfig::kGlobal;
  g[2] = 48;
  g[3] = 1;
  g[130] = 0x8D;
  std::memcpy(c.data() + sCIspTofFrameConfig::kTE, &te, 4);
  std::memcpy(c.data() + sCIspTofFrameConfig::kTP, &tp, 4);
  for (unsigned i = 0; i < sCIspTofFrameConfig::kSpots; ++i) {
    c[sCIspTofFrameConfig::kSpx + i] = uint8_t((x0 + step * i) % 140);
    c[sCIspTofFrameConfig::kSpy + i] = y;
  }
  return c;
}

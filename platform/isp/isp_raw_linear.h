// Raw scaler 0's linearisation stage (SLIN): before the black level, each
// Bayer sample moved by its channel's input offset and mapped through its
// channel's curve (what it computes: README.md, "The back end of a raw-to-YUV
// job", the linearisation row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace isp::be {

// Control 0x2040 (bit 0 bypass); input offsets 0x204C + 4c (17-bit signed,
// 16-bit units); the curves in table 0, component c + 1 the 257 nodes of
// channel c (the black level's channels: 0 Gr, 1 R, 2 B, 3 Gb), 17-bit
// outputs in 16-bit units, node i at input 256 i.
constexpr uint32_t kSlinControl = 0x2040, kSlinOffsets = 0x204C;
constexpr unsigned kSlinTable = 0, kSlinNodes = 257;

struct RawLinearisation {
  bool active = false;
  float offset[4] = {};
  float curve[4][kSlinNodes] = {};
  // From the bank's words and table 0 (4 x 257 entries, or empty: off). Off
  // while bypassed or while every curve is 0 (never programmed).
  void Load(uint32_t const* regs, std::vector<uint32_t> const& table);
  // Sample v (16-bit scale) of channel c: x = v + offset, held to the
  // curve's inputs 0..65536, linear between the nodes either side.
  float Apply(int c, float v) const {
    float x = v + offset[c];
    x = x <= 0 ? 0 : x >= 65536 ? 65536 : x;
    float const at = x / 256.0f;
    int const i = int(at) < 255 ? int(at) : 255;
    return curve[c][i] + (at - float(i)) * (curve[c][i + 1] - curve[c][i]);
  }
};

}  // namespace isp::be

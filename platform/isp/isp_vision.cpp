#include "isp_vision.h"

#include <algorithm>

namespace isp::vision {

namespace {
constexpr uint32_t kResize = 0x145D8 / 4;
}

bool Resize(uint32_t const* regs, Plane const& in, Plane const& out) {
  uint32_t const* r = regs + kResize;
  if (r[0] & 1) return false;
  if (in.width == 0 || in.height == 0 || in.at == nullptr || out.at == nullptr) return true;
  bool averageX = (r[0] >> 4) & 1, averageY = (r[0] >> 5) & 1;
  uint32_t outW = std::min(r[2] & 0x1FFF, out.width), outH = std::min((r[2] >> 16) & 0x1FFF, out.height);
  uint64_t startX = uint64_t(r[3] & 0x1FFFF) << 13, startY = uint64_t(r[4] & 0x1FFFF) << 13;
  uint32_t stepX = r[5] & 0x7FFFF, stepY = r[6] & 0x7FFFF;
  uint32_t tapsX = averageX ? std::max(1u, stepX >> 16) : 1, tapsY = averageY ? std::max(1u, stepY >> 16) : 1;
  for (uint32_t j = 0; j < outH; ++j) {
    uint32_t y0 = uint32_t(std::min<uint64_t>((startY + uint64_t(j) * stepY) >> 16, in.height - 1));
    uint8_t* o = out.at + uint64_t(j) * out.stride;
    for (uint32_t i = 0; i < outW; ++i) {
      uint32_t x0 = uint32_t(std::min<uint64_t>((startX + uint64_t(i) * stepX) >> 16, in.width - 1));
      uint32_t sum = 0;
      for (uint32_t v = 0; v < tapsY; ++v) {
        uint8_t const* row = in.at + uint64_t(std::min(y0 + v, in.height - 1)) * in.stride;
        for (uint32_t u = 0; u < tapsX; ++u) sum += row[std::min(x0 + u, in.width - 1)];
      }
      uint32_t n = tapsX * tapsY;
      o[i] = uint8_t((sum + n / 2) / n);
    }
  }
  return true;
}

}  // namespace isp::vision

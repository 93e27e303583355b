// The TME input maps the kit's engine tests scan: a mid-grey texture of
// w x h, with a face of `size` at (x, y) when size is not 0 (a bright
// square, dark eyes and mouth).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> FaceMap(uint32_t w, uint32_t h, double x, double y, uint32_t size, uint32_t seed) {
  std::vector<uint8_t> m(size_t(w) * h);
  for (auto& p : m) p = uint8_t(90 + ((seed = seed * 1103515245u + 12345u) >> 16) % 20);
  auto fill = [&](double x0, double y0, double x1, double y1, uint8_t v) {
    for (uint32_t r = uint32_t(y + y0 * size); r < uint32_t(y + y1 * size); ++r)
      for (uint32_t c = uint32_t(x + x0 * size); c < uint32_t(x + x1 * size); ++c) m[size_t(r) * w + c] = v;
  };
  if (size != 0) {
    fill(0.05, 0.0, 0.95, 1.0, 190);
    fill(0.15, 0.28, 0.40, 0.42, 50);
    fill(0.60, 0.28, 0.85, 0.42, 50);
    fill(0.30, 0.74, 0.70, 0.84, 80);
  }
  return m;
}

// The descriptor engine's gradient cells, as the ISP model's README defines
// them: per 8 x 8 cell of the w x h region, |gx| + |gy| of central
// differences into the bin of the gradient's direction in [0, pi) (9 bins),
// the picture clamped at its borders. Cells are laid out row by row, 9 words
// a cell, `rowWords` words a row of cells.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "lumo/lumoTypes.h"

namespace enginetest {

inline std::vector<u32> GradientCells(u8 const* picture, int W, int H, size_t stride, int w, int h, size_t rowWords,
                                      size_t rows) {
  auto px = [&](int x, int y) { return int(picture[size_t(std::clamp(y, 0, H - 1)) * stride + std::clamp(x, 0, W - 1)]); };
  std::vector<u32> cells(rowWords * rows, 0);
  double const pi = std::acos(-1.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int const gx = px(x + 1, y) - px(x - 1, y), gy = px(x, y + 1) - px(x, y - 1);
      if (gx == 0 && gy == 0) continue;
      double a = std::atan2(double(gy), double(gx));
      if (a < 0) a += pi;
      if (a >= pi) a -= pi;
      u32 const b = std::min(u32(a * 9 / pi), 8u);
      cells[size_t(y / 8) * rowWords + size_t(x / 8) * 9 + b] += u32(std::abs(gx) + std::abs(gy));
    }
  return cells;
}

}  // namespace enginetest

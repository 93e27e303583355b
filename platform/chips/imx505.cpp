/*
 * Trims each frame the base model latches to the size its column and row windows leave.
 */
#include "imx505.h"

namespace chips {

StreamingSensor::FrameTiming Imx505::LatchFrame(SensorFrame& f) {
  FrameTiming const t = Imx405::LatchFrame(f);
  unsigned const bin = (Value(0x0170) & 1) ? 2 : 1;
  auto span = [](unsigned first, unsigned last, unsigned size) -> unsigned {
    // Both ends are inclusive: 0 to 4223 gives 4224, and a start past the clamped end gives 0
    // instead of wrapping.
    if (last >= size) last = size - 1u;
    return first <= last ? last - first + 1u : 0u;
  };
  unsigned const columns = span(ColumnStart(), ColumnEnd(), kArrayWidth) / bin;
  unsigned const rows = span(RowStart(), RowEnd(), kArrayHeight) / bin;
  if (f.width > columns) f.width = uint16_t(columns);
  if (f.height > rows) f.height = uint16_t(rows);
  f.seed = uint64_t(0x505) << 32 | f.sequence;
  return {t.lines, t.lineSeconds, double(f.height)};
}

}  // namespace chips

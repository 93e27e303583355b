#include "drivers/VIS/CVisCtrlDrv.h"

CVisCtrlDrv::~CVisCtrlDrv() = default;

void CVisCtrlDrv::StreamCountersReset() {
  for (sStream& s : stream) s.count[0] = s.count[1] = 0, s.flag = 0, s.frameIndex = -1;
}

int CVisCtrlDrv::SliceAndBandChoice(u16 rate, i32 sliceOverride, i32 exponentOverride, u32 warpOutputHeight,
                                    u32* slices, u32* rowsPerBand) {
  if (slices == nullptr || rowsPerBand == nullptr) return -1;
  u32 n = rate < 115u * 256u ? 6 : rate <= 120u * 256u ? 2 : 1;
  u32 rows = rate < 115u * 256u ? 32 : 128;
  if (sliceOverride > 0) n = (u32)sliceOverride;
  if (exponentOverride > 0) rows = exponentOverride < 16 ? 1u << exponentOverride : 0x10000u;
  if (48u * rows < warpOutputHeight) rows *= 2;
  *slices = n;
  *rowsPerBand = rows;
  return n >= 1 && n <= 6 && rows >= 1 && rows <= 1200 ? 0 : -1;
}

u32 CVisCtrlDrv::LateSampleWait(double d, u32* expected) {
  if (!(d >= 0)) d = 0;
  u32 n = 1, wait;
  if (d <= 4.5) {
    wait = 5 - (u32)d;
  } else {
    double const steps = d / 4.5;
    n = steps < 1000 ? (u32)(steps + 1) : 1000;
    wait = steps < 1000 ? 5 * (u32)steps + 5 : 10;
  }
  if (wait > 10) wait = 10;
  if (expected != nullptr) *expected = n;
  return wait;
}

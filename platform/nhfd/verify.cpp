#include "nhfd/verify.h"

namespace nhfd {

namespace {
// Mean of the band [x0, x1) x [y0, y1) given in percent of the side; at
// least one sample wide and high.
int32_t Band(uint8_t const* p, uint32_t side, uint32_t stride, uint32_t x0, uint32_t x1, uint32_t y0,
             uint32_t y1) {
  uint32_t const ax = side * x0 / 100, ay = side * y0 / 100;
  uint32_t bx = side * x1 / 100, by = side * y1 / 100;
  if (bx <= ax) bx = ax + 1;
  if (by <= ay) by = ay + 1;
  uint32_t sum = 0;
  for (uint32_t y = ay; y < by; ++y)
    for (uint32_t x = ax; x < bx; ++x) sum += p[y * stride + x];
  return int32_t(sum / ((bx - ax) * (by - ay)));
}

// The cheeks' texture: the mean absolute step between neighbouring samples
// of the band, which skin keeps small and noise or clutter does not.
int32_t Texture(uint8_t const* p, uint32_t side, uint32_t stride) {
  uint32_t const ax = side * 12 / 100, bx = side * 88 / 100, ay = side * 50 / 100, by = side * 68 / 100;
  uint32_t sum = 0, n = 0;
  for (uint32_t y = ay; y < by; ++y)
    for (uint32_t x = ax; x + 1 < bx; ++x) {
      int32_t const d = int32_t(p[y * stride + x + 1]) - int32_t(p[y * stride + x]);
      sum += uint32_t(d < 0 ? -d : d), ++n;
    }
  return n != 0 ? int32_t(sum / n) : 0;
}
}  // namespace

uint32_t VerifyPatch(uint8_t const* p, uint32_t side, uint32_t stride) {
  if (p == nullptr || side < kMinPatchSide || side > kMaxPatchSide || stride < side) return 0;
  int32_t const left = Band(p, side, stride, 15, 40, 25, 45), right = Band(p, side, stride, 60, 85, 25, 45);
  int32_t const bridge = Band(p, side, stride, 42, 58, 25, 45), cheeks = Band(p, side, stride, 12, 88, 50, 68);
  int32_t const mouth = Band(p, side, stride, 30, 70, 72, 86);
  // The patch's contrast: the brightest band against the darkest.
  int32_t hi = cheeks > bridge ? cheeks : bridge;
  int32_t lo = left < right ? left : right;
  if (mouth < lo) lo = mouth;
  int32_t const contrast = hi - lo;
  // Features must stand out of the skin's own texture, not only of each
  // other.
  if (contrast < 8 || contrast < 2 * Texture(p, side, stride)) return 0;
  int32_t const d[5] = {cheeks - left, cheeks - right, bridge - left, bridge - right, cheeks - mouth};
  // Each eye at least a quarter of the contrast below the cheeks and the
  // bridge; the mouth at least an eighth below the cheeks.
  for (int i = 0; i < 4; ++i)
    if (d[i] * 4 < contrast) return 0;
  if (d[4] * 8 < contrast) return 0;
  uint32_t const sum = uint32_t(d[0] + d[1] + d[2] + d[3] + d[4]);
  // Five differences of at most 255 each: 1275 at most, held to 1000.
  return sum > 1000 ? 1000 : (sum == 0 ? 1 : sum);
}

}  // namespace nhfd

#include "nhfd/verify.h"

namespace nhfd {

namespace {
// The samples of a square patch, summed either directly or through a
// summed-area table (`sat`, (side + 1)^2 entries, row stride side + 1).
struct Samples {
  uint8_t const* p;
  uint32_t stride;
  uint32_t const* sat;
  uint32_t satStride;
  uint32_t Sum(uint32_t ax, uint32_t bx, uint32_t ay, uint32_t by) const {
    if (sat != nullptr)
      return sat[by * satStride + bx] - sat[ay * satStride + bx] - sat[by * satStride + ax] + sat[ay * satStride + ax];
    uint32_t s = 0;
    for (uint32_t y = ay; y < by; ++y)
      for (uint32_t x = ax; x < bx; ++x) s += p[y * stride + x];
    return s;
  }
};

// Mean of the band [x0, x1) x [y0, y1), in percent of the side, of the box
// of `side` at (ox, oy); at least one sample wide and high.
int32_t Band(Samples const& s, uint32_t ox, uint32_t oy, uint32_t side, uint32_t x0, uint32_t x1, uint32_t y0,
             uint32_t y1) {
  uint32_t const ax = side * x0 / 100, ay = side * y0 / 100;
  uint32_t bx = side * x1 / 100, by = side * y1 / 100;
  if (bx <= ax) bx = ax + 1;
  if (by <= ay) by = ay + 1;
  return int32_t(s.Sum(ox + ax, ox + bx, oy + ay, oy + by) / ((bx - ax) * (by - ay)));
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The cheeks' texture: the mean absolute step between neighbouring samples
// of the band, which skin keeps small and noise or clutter does not.
int32_t Texture(uint8_t const* p, uint32_t side, uint32_t stride) {
  uint32_t const ax = side * 12 / 100, bx = side * 88 / 100, ay = side * 50 / 100, by = side * 68 / 100;
  uint32_t sum = 0, n = 0;
  for (uint32_t y = ay; y < by; ++y)
    for (uint32_t x = ax; x + 1 < bx; ++x) {
      int32_t const d = int32_t(p[y * stride + x + 1]) - int32_t(p[y * stride + x]);
      sum += uint32_t(Abs(d)), ++n;
    }
  return n != 0 ? int32_t(sum / n) : 0;
}

// The box's score as a face, 0 when it is none (texture aside); the
// contrast it was judged against in `*contrastOut`.
int32_t Judge(Samples const& s, uint32_t ox, uint32_t oy, uint32_t side, int32_t* contrastOut) {
  auto band = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) { return Band(s, ox, oy, side, x0, x1, y0, y1); };
  int32_t const left = band(15, 40, 25, 45), right = band(60, 85, 25, 45);
  int32_t const bridge = band(42, 58, 25, 45), cheeks = band(12, 88, 50, 68);
  int32_t const mouth = band(30, 70, 72, 86);
  // The patch's contrast: the brightest band against the darkest.
  int32_t const hi = cheeks > bridge ? cheeks : bridge;
  int32_t lo = left < right ? left : right;
  if (mouth < lo) lo = mouth;
  int32_t const contrast = hi - lo;
  *contrastOut = contrast;
  if (contrast < 8) return 0;
  int32_t const d[5] = {cheeks - left, cheeks - right, bridge - left, bridge - right, cheeks - mouth};
  // Each eye at least a quarter of the contrast below the cheeks and the
  // bridge; the mouth at least an eighth below the cheeks.
  for (int i = 0; i < 4; ++i)
    if (d[i] * 4 < contrast) return 0;
  if (d[4] * 8 < contrast) return 0;
  // The mouth is darker than the skin beside it too: a box over the upper
  // half of a face has the eyes there.
  if ((band(22, 30, 72, 86) - mouth) * 8 < contrast || (band(70, 78, 72, 86) - mouth) * 8 < contrast) return 0;
  // A frontal face is alike on its two sides: the eyes, the cheeks' halves
  // and the mouth's halves. A box half on a face and half beside it is not.
  int32_t const asym = Abs(left - right) + Abs(band(12, 50, 50, 68) - band(50, 88, 50, 68)) +
                       Abs(band(30, 50, 72, 86) - band(50, 70, 72, 86));
  if (asym * 3 > contrast + 12) return 0;
  // Below the mouth lies the chin, as bright as the cheeks: a box smaller
  // than its face has the mouth there.
  int32_t const chin = band(35, 65, 88, 96), guard = cheeks > chin ? cheeks - chin : 0;
  int32_t const score = d[0] + d[1] + d[2] + d[3] + d[4] - 2 * asym - 2 * guard;
  return score > 0 ? score : 0;
}

uint32_t Confidence(int32_t score) { return score > 1000 ? 1000u : (score <= 0 ? 1u : uint32_t(score)); }
}  // namespace

uint32_t VerifyPatch(uint8_t const* p, uint32_t side, uint32_t stride) {
  if (p == nullptr || side < kMinPatchSide || side > kMaxPatchSide || stride < side) return 0;
  Samples const s = {p, stride, nullptr, 0};
  int32_t contrast = 0;
  int32_t const score = Judge(s, 0, 0, side, &contrast);
  // Features must stand out of the skin's own texture, not only of each
  // other.
  if (score == 0 || contrast < 2 * Texture(p, side, stride)) return 0;
  return Confidence(score);
}

uint32_t FitPatch(uint8_t const* p, uint32_t side, PatchFit* fit) {
  if (fit != nullptr) *fit = PatchFit{0, 0, 0, 0};
  if (p == nullptr || fit == nullptr || side < kMinPatchSide || side > kMaxFitSide) return 0;
  uint32_t sat[(kMaxFitSide + 1) * (kMaxFitSide + 1)];
  uint32_t const n = side + 1;
  for (uint32_t x = 0; x < n; ++x) sat[x] = 0;
  for (uint32_t y = 1; y < n; ++y) {
    uint32_t row = 0;
    sat[y * n] = 0;
    for (uint32_t x = 1; x < n; ++x) row += p[(y - 1) * side + x - 1], sat[y * n + x] = sat[(y - 1) * n + x] + row;
  }
  Samples const s = {p, side, sat, n};
  // Boxes of 3/4 to 4/3 of the patch's middle two thirds, their centres
  // within a twelfth of its side of the patch's centre.
  uint32_t const mid = side * 2 / 3, lo = mid * 3 / 4 < kMinPatchSide ? kMinPatchSide : mid * 3 / 4;
  uint32_t hi = mid * 4 / 3;
  if (hi > side) hi = side;
  int32_t const reach = int32_t(side / 12);
  int32_t best = 0;
  for (uint32_t t = lo; t <= hi; ++t)
    for (int32_t dy = -reach; dy <= reach; ++dy)
      for (int32_t dx = -reach; dx <= reach; ++dx) {
        int32_t const ox = int32_t(side - t) / 2 + dx, oy = int32_t(side - t) / 2 + dy;
        if (ox < 0 || oy < 0 || uint32_t(ox) + t > side || uint32_t(oy) + t > side) continue;
        int32_t contrast = 0;
        int32_t const score = Judge(s, uint32_t(ox), uint32_t(oy), t, &contrast);
        if (score <= best) continue;
        if (contrast < 2 * Texture(p + uint32_t(oy) * side + uint32_t(ox), t, side)) continue;
        best = score;
        *fit = PatchFit{uint32_t(ox), uint32_t(oy), t, Confidence(score)};
      }
  return fit->score;
}

}  // namespace nhfd

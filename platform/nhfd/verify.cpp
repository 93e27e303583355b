#include "nhfd/verify.h"

namespace nhfd {

namespace {
// The bands a box is judged on, in percent of its side (x0, x1, y0, y1):
// the features, the skin beside the mouth, the cheeks' and the mouth's
// halves (for symmetry) and the chin.
enum Bands : uint32_t {
  kLeftEye,
  kRightEye,
  kBridge,
  kCheeks,
  kMouth,
  kMouthLeft,
  kMouthRight,
  kCheekLeft,
  kCheekRight,
  kMouthHalfLeft,
  kMouthHalfRight,
  kChin,
  kBandCount
};
constexpr uint8_t kBand[kBandCount][4] = {
    {15, 40, 25, 45}, {60, 85, 25, 45}, {42, 58, 25, 45}, {12, 88, 50, 68}, {30, 70, 72, 86}, {22, 30, 72, 86},
    {70, 78, 72, 86}, {12, 50, 50, 68}, {50, 88, 50, 68}, {30, 50, 72, 86}, {50, 70, 72, 86}, {35, 65, 88, 96},
};

// A band's samples [ax, bx) x [ay, by) in a box of `side` from its corner;
// at least one sample wide and high.
struct BandBox {
  uint32_t ax, bx, ay, by, area;
};
BandBox BandIn(uint32_t side, uint32_t band) {
  uint8_t const* b = kBand[band];
  BandBox r = {side * b[0] / 100, side * b[1] / 100, side * b[2] / 100, side * b[3] / 100, 0};
  if (r.bx <= r.ax) r.bx = r.ax + 1;
  if (r.by <= r.ay) r.by = r.ay + 1;
  r.area = (r.bx - r.ax) * (r.by - r.ay);
  return r;
}

// The band means of a box read directly from its samples (row stride
// `stride`).
struct DirectMeans {
  uint8_t const* p;
  uint32_t stride;
  BandBox box[kBandCount];
  int32_t operator()(uint32_t band) const {
    BandBox const& b = box[band];
    uint32_t s = 0;
    for (uint32_t y = b.ay; y < b.by; ++y)
      for (uint32_t x = b.ax; x < b.bx; ++x) s += p[y * stride + x];
    return int32_t(s / b.area);
  }
};

// The band means of boxes of one side read from a summed-area table (row
// stride `n`): each band's four corners as offsets from the box's corner,
// worked out once for the side, so that a shift costs four reads a band.
struct TableMeans {
  uint32_t const* sat;             // at the box's corner
  uint32_t corner[kBandCount][4];  // ay*n+ax, ay*n+bx, by*n+ax, by*n+bx
  uint32_t area[kBandCount];
  void SetSide(uint32_t side, uint32_t n) {
    for (uint32_t i = 0; i < kBandCount; ++i) {
      BandBox const b = BandIn(side, i);
      corner[i][0] = b.ay * n + b.ax, corner[i][1] = b.ay * n + b.bx;
      corner[i][2] = b.by * n + b.ax, corner[i][3] = b.by * n + b.bx;
      area[i] = b.area;
    }
  }
  int32_t operator()(uint32_t band) const {
    uint32_t const* c = corner[band];
    return int32_t((sat[c[3]] - sat[c[1]] - sat[c[2]] + sat[c[0]]) / area[band]);
  }
};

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

// The box's score as a face from its band means (`band(i)`), 0 when it is
// none (texture aside) or cannot exceed `floor`; the contrast it was judged
// against in `*contrastOut`.
template <class Means>
int32_t Judge(Means const& band, int32_t floor, int32_t* contrastOut) {
  int32_t const left = band(kLeftEye), right = band(kRightEye), cheeks = band(kCheeks);
  // The contrast below is at least the cheeks' against the darker eye: a
  // box whose eyes fail the test against that is none, whatever the
  // bridge and the mouth (most boxes of a search end here).
  {
    int32_t const least = cheeks - (left < right ? left : right);
    if ((cheeks - left) * 4 < least || (cheeks - right) * 4 < least) return 0;
  }
  int32_t const bridge = band(kBridge), mouth = band(kMouth);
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
  // The score is at most the features' sum: the bands below only lower it.
  int32_t const features = d[0] + d[1] + d[2] + d[3] + d[4];
  if (features <= floor) return 0;
  // The mouth is darker than the skin beside it too: a box over the upper
  // half of a face has the eyes there.
  if ((band(kMouthLeft) - mouth) * 8 < contrast || (band(kMouthRight) - mouth) * 8 < contrast) return 0;
  // A frontal face is alike on its two sides: the eyes, the cheeks' halves
  // and the mouth's halves. A box half on a face and half beside it is not.
  int32_t const asym =
      Abs(left - right) + Abs(band(kCheekLeft) - band(kCheekRight)) + Abs(band(kMouthHalfLeft) - band(kMouthHalfRight));
  if (asym * 3 > contrast + 12) return 0;
  // Below the mouth lies the chin, as bright as the cheeks: a box smaller
  // than its face has the mouth there.
  int32_t const chin = band(kChin), guard = cheeks > chin ? cheeks - chin : 0;
  int32_t const score = features - 2 * asym - 2 * guard;
  return score > 0 ? score : 0;
}

uint32_t Confidence(int32_t score) { return score > 1000 ? 1000u : (score <= 0 ? 1u : uint32_t(score)); }
}  // namespace

uint32_t VerifyPatch(uint8_t const* p, uint32_t side, uint32_t stride) {
  if (p == nullptr || side < kMinPatchSide || side > kMaxPatchSide || stride < side) return 0;
  DirectMeans m;
  m.p = p, m.stride = stride;
  for (uint32_t i = 0; i < kBandCount; ++i) m.box[i] = BandIn(side, i);
  int32_t contrast = 0;
  int32_t const score = Judge(m, 0, &contrast);
  // Features must stand out of the skin's own texture, not only of each
  // other.
  if (score == 0 || contrast < 2 * Texture(p, side, stride)) return 0;
  return Confidence(score);
}

namespace {
// The mean of row y's samples [x0, x1) of a patch (row stride `side`).
int32_t RowMean(uint8_t const* p, uint32_t side, uint32_t x0, uint32_t x1, uint32_t y) {
  uint32_t s = 0;
  for (uint32_t x = x0; x < x1; ++x) s += p[y * side + x];
  return int32_t(s / (x1 - x0));
}

// The face's outline above and below the features fitted in the box
// (ox, oy, t): the rows of the middle columns (the bridge's, skin from the
// face's top down to its mouth and from below the mouth to its chin) whose
// level stays within a quarter of the contrast of the skin's. Where the
// outline cannot be told (it runs to the allowed reach: a background as
// bright as the skin, or the patch's edge) the box's own rows stand.
void FitOutline(uint8_t const* p, uint32_t side, uint32_t ox, uint32_t oy, uint32_t t, int32_t contrast,
                PatchFit* fit) {
  fit->top = oy, fit->height = t;
  uint32_t const half = t / 10 != 0 ? t / 10 : 1, x0 = ox + t / 2 - half, x1 = ox + t / 2 + half;
  int32_t skin = 0;
  {
    uint32_t const a = oy + t / 2, b = oy + t * 68 / 100 > a ? oy + t * 68 / 100 : a + 1;
    for (uint32_t y = a; y < b; ++y) skin += RowMean(p, side, x0, x1, y);
    skin /= int32_t(b - a);
  }
  auto isSkin = [&](uint32_t y) {
    int32_t const d = RowMean(p, side, x0, x1, y) - skin;
    return (d < 0 ? -d : d) * 4 < contrast;
  };
  // The top: up from the eyes' row, at most half the box above it.
  uint32_t const highest = oy > t / 2 ? oy - t / 2 : 0;
  uint32_t top = oy + t * 35 / 100;
  while (top > highest && isSkin(top - 1)) --top;
  if (top == highest) top = oy;
  // The bottom: through the mouth, then down the chin, at most half the box
  // below it.
  uint32_t const lowest = oy + t + t / 2 < side ? oy + t + t / 2 : side;
  uint32_t bottom = oy + t * 79 / 100;
  while (bottom < oy + t && !isSkin(bottom)) ++bottom;
  if (bottom < oy + t) {
    while (bottom < lowest && isSkin(bottom)) ++bottom;
    if (bottom == lowest) bottom = oy + t;
  } else {
    bottom = oy + t;
  }
  fit->top = top, fit->height = bottom - top;
}
}  // namespace

uint32_t FitPatch(uint8_t const* p, uint32_t side, PatchFit* fit) {
  if (fit != nullptr) *fit = PatchFit{0, 0, 0, 0, 0, 0};
  if (p == nullptr || fit == nullptr || side < kMinPatchSide || side > kMaxFitSide) return 0;
  uint32_t sat[(kMaxFitSide + 1) * (kMaxFitSide + 1)];
  uint32_t const n = side + 1;
  for (uint32_t x = 0; x < n; ++x) sat[x] = 0;
  for (uint32_t y = 0; y < side; ++y) {
    uint32_t const* const above = sat + y * n;
    uint32_t* const row = sat + (y + 1) * n;
    uint8_t const* const src = p + y * side;
    uint32_t acc = 0;
    row[0] = 0;
    for (uint32_t x = 0; x < side; ++x) acc += src[x], row[x + 1] = above[x + 1] + acc;
  }
  TableMeans m;
  // Boxes of 3/4 to 4/3 of the patch's middle half (the candidate's box),
  // their centres within a twelfth of its side of the patch's centre.
  uint32_t const mid = side / 2, lo = mid * 3 / 4 < kMinPatchSide ? kMinPatchSide : mid * 3 / 4;
  uint32_t hi = mid * 4 / 3;
  if (hi > side) hi = side;
  int32_t const reach = int32_t(side / 12);
  int32_t best = 0, bestContrast = 0;
  for (uint32_t t = lo; t <= hi; ++t) {
    m.SetSide(t, n);
    // The shifts that keep the box inside the patch.
    int32_t const centred = int32_t(side - t) / 2;
    int32_t const from = -reach > -centred ? -reach : -centred;
    int32_t const to = reach < int32_t(side - t) - centred ? reach : int32_t(side - t) - centred;
    for (int32_t dy = from; dy <= to; ++dy)
      for (int32_t dx = from; dx <= to; ++dx) {
        uint32_t const ox = uint32_t(centred + dx), oy = uint32_t(centred + dy);
        m.sat = sat + oy * n + ox;
        int32_t contrast = 0;
        int32_t const score = Judge(m, best, &contrast);
        if (score <= best) continue;
        if (contrast < 2 * Texture(p + oy * side + ox, t, side)) continue;
        best = score, bestContrast = contrast;
        *fit = PatchFit{ox, oy, t, Confidence(score), oy, t};
      }
  }
  if (fit->score != 0) FitOutline(p, side, fit->x, fit->y, fit->side, bestContrast, fit);
  return fit->score;
}

}  // namespace nhfd

/*
 * Turns the attention networks' raw outputs into a verdict on one face: attention and glasses
 * probabilities, seven landmarks, occlusion scores, a refined face box and quality flags. start
 * checks the configuration and carves the working maps out of the caller's state memory, so it
 * must succeed before process runs. process then decodes the heat maps into m_heat, finds the
 * landmarks, cleans the occlusion channel with a mask built in m_mask and m_morph, and lets
 * refineBox move the box. These maps and the smoother are shared by the steps, which depend on
 * their order; the smoother also carries over from one call to the next.
 */
#include "filters/DCN/modules/fd/FwDetectorAdPostProc.h"

#include "lumo/CLogger.h"

#define ADPOST_ERR(format, ...) CLogger::Error("ERR: ", FWDETECTOR_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// The attention networks' output table as shipped: 8-bit logits of both
// heads, the box refined from the landmarks below the decoder's threshold.
FwDetectorAdPostProcConfig const gFwDetectorAdPostProcConfig = {
    {'1', '1', '.', '9', 0, 0, 0, 0},
    1312,
    1104,
    0.7199597f,
    0,
    0.5f,
    -4.1570048f,
    4.1245284f,
    0.35f,
    -7.2847104f,
    7.2277985f,
    0.99957597f,
    -187.25121f,
    185.7883f,
    FWDETECTOR_PIXEL_U8,
    1,
};

namespace {

constexpr unsigned kGrid = 16;      // heat-map cells per side
constexpr unsigned kChannels = 8;   // seven landmarks and the occlusion channel
constexpr unsigned kOcclusion = 7;  // the occlusion channel
constexpr unsigned kLandmarks = 7;
// The crop is 1.33 times the box's larger side, so 16 / 1.33 gives about 12 cells over that side,
// with 2 cells of margin on each edge.
constexpr unsigned kCore = 12;  // cells over the face box itself
constexpr unsigned kCoreOffset = 2;
constexpr unsigned kHeatStride = kGrid * kChannels * 4;  // 512
constexpr unsigned kMaskStride = kGrid * 4;               // 64
constexpr unsigned kCellBytes = kChannels * 4;            // 32
constexpr unsigned kGlassesOffset = 64;                   // bytes into the attention output
constexpr float kCropPerBox = 1.33f;
constexpr float kMaskThreshold = 0.2f;

// When either argument is NaN the comparison fails and b comes back, so Max(v, 0.0f) turns a NaN v
// into 0.
float Max(float a, float b) { return a > b ? a : b; }
float Min(float a, float b) { return a < b ? a : b; }
float Sigmoid(float v) { return 1.0f / (1.0f + expf(-v)); }

// Probability of the second of two logits. Subtracting the larger one first keeps both exponents
// at or below 0, so expf cannot overflow: logits 0 and 2 give e0 = 0.135, e1 = 1 and a result of
// 0.88.
float Softmax1(float l0, float l1) {
  float const m = Max(l0, l1);
  float const e0 = expf(l0 - m);
  float const e1 = expf(l1 - m);
  return e1 / (e0 + e1);
}

// Both strides are in bytes, so one helper serves plain maps (colStride 4) and a single channel of
// the interleaved heat map (colStride 32).
f32 const* At(f32 const* base, unsigned rowStride, unsigned colStride, unsigned r, unsigned c) {
  return reinterpret_cast<f32 const*>(reinterpret_cast<u8 const*>(base) + static_cast<size_t>(r) * rowStride +
                                      static_cast<size_t>(c) * colStride);
}
f32* At(f32* base, unsigned rowStride, unsigned colStride, unsigned r, unsigned c) {
  return reinterpret_cast<f32*>(reinterpret_cast<u8*>(base) + static_cast<size_t>(r) * rowStride +
                                static_cast<size_t>(c) * colStride);
}

// Bytes of one element as the post-processing reads it.
unsigned ElementBytes(u32 format) {
  switch (format) {
    case FWDETECTOR_PIXEL_S8:
    case FWDETECTOR_PIXEL_U8: return 1;
    case FWDETECTOR_PIXEL_U16: return 2;
    default: return 4;
  }
}

// Bytes readable from the start of a buffer taken as one run of rows.
size_t Extent(FwDetectorBuffer const* b, unsigned elementBytes) {
  // A buffer with padded rows counts as one row, so a reader that treats it as a flat run never
  // takes padding for data.
  if (b->height == 0 || b->width == 0) return 0;
  size_t const row = static_cast<size_t>(b->width) * elementBytes;
  if (b->height == 1) return row;
  if (b->stride != row) return row;  // rows apart: only the first is contiguous
  return row * b->height;
}

// The regressor from the seven landmarks to the box corners: per output,
// the weight of the landmarks' spread and of each (dx, dy).
constexpr f32 kRegress[4][15] = {
    {-0.58479977f, -0.05886741f, -0.07522154f, -0.0129902f, -0.19269113f, 0.21084143f, 0.12542754f, 0.00468766f,
     0.20200357f, -0.05767591f, -0.04725488f, -0.02198172f, -0.05003623f, -0.06401385f, 0.03777267f},
    {-0.54838437f, 0.02687532f, -0.09794447f, -0.04175691f, -0.12532519f, 0.03722509f, 0.31950045f, -0.02089528f,
     -0.00931804f, 0.01224819f, -0.09033624f, -0.00316592f, -0.08042169f, -0.01053049f, 0.08384519f},
    {0.6896137f, -0.10582192f, 0.02671723f, 0.08592191f, 0.26173276f, 0.15875675f, -0.10635044f, 0.03482053f,
     -0.11874187f, -0.06041597f, 0.07632458f, -0.07045886f, 0.08368184f, -0.04280244f, -0.2233641f},
    {0.7260291f, -0.02007919f, 0.0039943f, 0.0571552f, 0.3290987f, -0.01485959f, 0.08772247f, 0.00923759f,
     -0.3300635f, 0.00950813f, 0.03324323f, -0.05164305f, 0.05329638f, 0.01068092f, -0.17729157f},
};

// The crop of step 4: the square of 1.33 times the box's larger side around
// its centre, on whole pixels inside the image.
void CropOf(float x, float y, float w, float h, u32 width, u32 height, i32* cx, i32* cy, i32* cw, i32* ch) {
  // Worked example: a 100 x 120 box at (200, 300) gives side 159.6 and corner (170.2, 280.2). The
  // edges round to 170..330 and 280..440, a 160 x 160 crop. The edges are rounded, not the size.
  float const side = kCropPerBox * Max(w, h);
  float const x0 = x + w / 2.0f - side / 2.0f;
  float const y0 = y + h / 2.0f - side / 2.0f;
  auto clamp = [](i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; };
  // Capping the image size at 32767 lets process store the crop's corner in an i16.
  i32 const W = width > 0x7FFF ? 0x7FFF : static_cast<i32>(width);
  i32 const H = height > 0x7FFF ? 0x7FFF : static_cast<i32>(height);
  *cx = clamp(fwDetectorNearestI32(x0), 0, W - 1);
  *cy = clamp(fwDetectorNearestI32(y0), 0, H - 1);
  // The right and bottom edges are exclusive, so they may reach W and H while the corner stops at
  // W - 1 and H - 1. A square wholly left of or above the image ends up with size 0.
  i32 const right = clamp(fwDetectorNearestI32(x0 + side), 0, W);
  i32 const bottom = clamp(fwDetectorNearestI32(y0 + side), 0, H);
  *cw = right > *cx ? right - *cx : 0;
  *ch = bottom > *cy ? bottom - *cy : 0;
}

bool PlatformNeedsUpright(SysPlatformId p) { return (p >= 1 && p <= 4) || (p >= 19 && p <= 22); }

}  // namespace

// Samples an n x n map at (x, y) in 0..1, where cell i has its centre at (i + 0.5) / n. Positions
// beyond the outer centres take the edge value. With n = 16, x = 0.5 gives u = 7.5, an even blend
// of columns 7 and 8.
float fwDetectorSampleBilinear(f32 const* map, unsigned colStride, unsigned rowStride, unsigned n, float x, float y) {
  if (n < 2) return n == 1 ? *map : 0.0f;
  float const last = static_cast<float>(n - 1);
  auto axis = [&](float p, unsigned* index, float* frac) {
    float u = static_cast<float>(n) * p - 0.5f;
    if (!(u > 0.0f)) u = 0.0f;  // NaN too
    if (u > last) u = last;
    unsigned i = static_cast<unsigned>(u);
    float a = u - static_cast<float>(i);
    // The last cell is expressed as cell n - 2 with weight 1 on its neighbour, so the reads at i +
    // 1 and j + 1 stay inside the map.
    if (i >= n - 1) i = n - 2, a = 1.0f;
    *index = i, *frac = a;
  };
  unsigned i, j;
  float a, b;
  axis(x, &i, &a);
  axis(y, &j, &b);
  return (1 - a) * (1 - b) * *At(map, rowStride, colStride, j, i) + a * (1 - b) * *At(map, rowStride, colStride, j, i + 1) +
         (1 - a) * b * *At(map, rowStride, colStride, j + 1, i) + a * b * *At(map, rowStride, colStride, j + 1, i + 1);
}

// Mean of six samples: four evenly spaced from P to Q and two beside the segment. The sideways
// offset is (-dy, dx) / 2, so swapping P and Q moves those two to the other side. For P = (0.2,
// 0.5) and Q = (0.5, 0.5) they lie at y = 0.65.
float fwDetectorSegmentOcclusion(f32 const* map, unsigned colStride, unsigned rowStride, unsigned n,
                                 sCIspFwDetectorLandmark const* P, sCIspFwDetectorLandmark const* Q) {
  float const dx = Q->x - P->x;
  float const dy = Q->y - P->y;
  float sum = 0.0f;
  float const t[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
  for (float s : t) sum += fwDetectorSampleBilinear(map, colStride, rowStride, n, P->x + dx * s, P->y + dy * s);
  // Two samples beside the segment, half its length off to one side.
  sum += fwDetectorSampleBilinear(map, colStride, rowStride, n, P->x + 0.33f * dx + 0.5f * -dy, P->y + 0.33f * dy + 0.5f * dx);
  sum += fwDetectorSampleBilinear(map, colStride, rowStride, n, P->x + 0.66f * dx + 0.5f * -dy, P->y + 0.66f * dy + 0.5f * dx);
  return sum / 6.0f;
}

// Scores four regions of the occlusion map around the landmarks and sets one bit for each score
// strictly above the threshold. The landmarks must still be in 0..1 map units, not pixels. The
// score pointers may be null; bits may not.
bool occlusionFlag(f32 const* map, unsigned colStride, unsigned rowStride, unsigned n,
                   sCIspFwDetectorFacialLandmarks const* lm, float threshold, unsigned* bits, f32* scoreA,
                   f32* scoreB, f32* scoreC, f32* scoreD) {
  sCIspFwDetectorLandmark const* p = lm->point;
  float const a = fwDetectorSegmentOcclusion(map, colStride, rowStride, n, &p[2], &p[0]);
  float const b = fwDetectorSegmentOcclusion(map, colStride, rowStride, n, &p[1], &p[3]);
  float const step = 1.0f / static_cast<float>(n);
  float const x4 = p[4].x, y4 = p[4].y;
  // Averages the point itself and its neighbours one cell to the left, to the right and towards
  // smaller y.
  float const c = (fwDetectorSampleBilinear(map, colStride, rowStride, n, x4 - step, y4) +
                   fwDetectorSampleBilinear(map, colStride, rowStride, n, x4, y4) +
                   fwDetectorSampleBilinear(map, colStride, rowStride, n, x4 + step, y4) +
                   fwDetectorSampleBilinear(map, colStride, rowStride, n, x4, y4 - step)) /
                  4.0f;
  float const dx = p[6].x - p[5].x;
  float const dy = p[6].y - p[5].y;
  float d = 0.0f;
  float const t[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
  for (float s : t) d += fwDetectorSampleBilinear(map, colStride, rowStride, n, p[5].x + dx * s, p[5].y + dy * s);
  d /= 4.0f;
  // With threshold 0.35, scores of 0.4, 0.1, 0.36 and 0.2 give 1 | 4 = 5.
  unsigned out = 0;
  if (a > threshold) out |= 1;
  if (b > threshold) out |= 2;
  if (c > threshold) out |= 4;
  if (d > threshold) out |= 8;
  *bits = out;
  if (scoreA) *scoreA = a;
  if (scoreB) *scoreB = b;
  if (scoreC) *scoreC = c;
  if (scoreD) *scoreD = d;
  return out != 0;
}

// Turns the 12 x 12 core from the face's upright frame back to the image's, the same turn process
// applies to the landmarks. Source cell (0, 0) goes to dst[0][0], dst[11][0] or dst[0][11] for
// orientations 1, 2 and 3. Any other orientation leaves dst untouched.
void fwDetectorWriteOcclusionMap(f32 const* src, unsigned rowStride, unsigned step, unsigned channel,
                                 unsigned orientation, f32 (*dst)[12]) {
  if (orientation < 1 || orientation > 3) return;
  for (unsigned r = 0; r < kCore; ++r)
    for (unsigned c = 0; c < kCore; ++c) {
      // step is the number of values per cell: 8 with a channel index for the interleaved heat
      // map, 1 with channel 0 for a plain mask.
      f32 const e = *At(src, rowStride, 4, r, c * step + channel);
      if (orientation == 1)
        dst[r][c] = e;
      else if (orientation == 2)
        dst[kCore - 1 - c][r] = e;
      else
        dst[c][kCore - 1 - r] = e;
    }
}

// Adds up the channels of each cell except the excluded one, giving a map that is high wherever
// some landmark is likely. Negative values count as 0.
void fwDetectorSumLandmarks(f32 const* heat, unsigned heatRowStride, unsigned n, unsigned /*reserved*/,
                            unsigned excludedChannel, unsigned maskRowStride, f32* mask) {
  for (unsigned r = 0; r < n; ++r)
    for (unsigned c = 0; c < n; ++c) {
      float sum = 0.0f;
      for (unsigned k = 0; k < kChannels; ++k) {
        if (k == excludedChannel) continue;
        sum += Max(*At(heat, heatRowStride, 4, r, c * kChannels + k), 0.0f);
      }
      *At(mask, maskRowStride, 4, r, c) = sum;
    }
}

namespace {

// One 3 x 3 box filter of the morphology maps (maximum or minimum).
constexpr unsigned kMaxMorphWidth = 64;
// Works in two passes per row: the pick over three rows goes into t, then the pick over three
// columns of t goes to dst. src and dst must not share memory, because row r + 1 still reads
// source row r after output row r is written.
template <bool kDilate>
void Box3x3(FwDetectorBuffer const* src, FwDetectorBuffer const* dst) {
  unsigned const rows = dst->height;
  unsigned const cols = src->width;
  // Strides are in bytes. A map that is missing, under 3 x 3, wider than t or too small for the
  // copy leaves dst as it was, without a message.
  if (src->data == 0 || dst->data == 0 || rows < 3 || cols < 3 || cols > kMaxMorphWidth || src->height < rows ||
      dst->width < cols || src->stride < 4 * cols || dst->stride < 4 * cols)
    return;
  auto pick = [](float a, float b) { return kDilate ? Max(a, b) : Min(a, b); };
  f32 const* s = fwDetectorData<f32 const>(*src);
  f32* d = fwDetectorData<f32>(*dst);
  float t[kMaxMorphWidth];
  for (unsigned r = 1; r + 1 < rows; ++r) {
    for (unsigned c = 0; c < cols; ++c)
      t[c] = pick(pick(*At(s, src->stride, 4, r - 1, c), *At(s, src->stride, 4, r, c)), *At(s, src->stride, 4, r + 1, c));
    for (unsigned c = 1; c + 1 < cols; ++c) *At(d, dst->stride, 4, r, c) = pick(pick(t[c - 1], t[c]), t[c + 1]);
    *At(d, dst->stride, 4, r, 0) = *At(d, dst->stride, 4, r, 1);
    *At(d, dst->stride, 4, r, cols - 1) = *At(d, dst->stride, 4, r, cols - 2);
  }
  // The outer rows repeat their inner neighbours, so this has to wait until rows 1 and rows - 2
  // are final.
  memcpy(At(d, dst->stride, 4, 0, 0), At(d, dst->stride, 4, 1, 0), 4 * cols);
  memcpy(At(d, dst->stride, 4, rows - 1, 0), At(d, dst->stride, 4, rows - 2, 0), 4 * cols);
}

}  // namespace

void fwDetectorDilateBox3x3(FwDetectorBuffer const* src, FwDetectorBuffer const* dst) { Box3x3<true>(src, dst); }
void fwDetectorErodeBox3x3(FwDetectorBuffer const* src, FwDetectorBuffer const* dst) { Box3x3<false>(src, dst); }

// Zeroes one channel wherever the mask is below the threshold and leaves the other channels alone,
// so landmark heat survives.
void fwDetectorFilterOuterOcclusion(f32 const* mask, unsigned maskRowStride, unsigned n, unsigned channels,
                                    unsigned channel, unsigned heatRowStride, f32* heat, float threshold) {
  for (unsigned r = 0; r < n; ++r)
    for (unsigned c = 0; c < n; ++c)
      if (*At(mask, maskRowStride, 4, r, c) < threshold) *At(heat, heatRowStride, 4, r, c * channels + channel) = 0.0f;
}

// Predicts the box corners from the landmarks and blends them with the box passed in. Landmarks
// and box must share one upright frame. The weights act on offsets from the centroid and on their
// spread, so the prediction moves and scales with the landmarks. On false, x, y, w and h keep
// their values.
bool fwDetectorFaceBBoxRegress(f32 const* landmarks, unsigned byteCount, float score, float threshold, f32* x, f32* y,
                               f32* w, f32* h) {
  // The threshold must lie strictly inside 0..1 because 1 - threshold is a divisor below; written
  // this way, the test also rejects NaN.
  if (byteCount != 2 * kLandmarks * sizeof(f32) || !(threshold > 0.0f && threshold < 1.0f)) return false;
  float cx = 0.0f, cy = 0.0f;
  for (unsigned i = 0; i < kLandmarks; ++i) cx += landmarks[2 * i], cy += landmarks[2 * i + 1];
  cx /= kLandmarks, cy /= kLandmarks;
  float d[2 * kLandmarks];
  float spread = 0.0f;
  for (unsigned i = 0; i < kLandmarks; ++i) {
    d[2 * i] = landmarks[2 * i] - cx;
    d[2 * i + 1] = landmarks[2 * i + 1] - cy;
    spread += d[2 * i] * d[2 * i] + d[2 * i + 1] * d[2 * i + 1];
  }
  float const S = sqrtf(spread);
  // Landmarks that all coincide carry no size to predict a box from.
  if (S < 1e-7f) return false;
  float pred[4];
  for (unsigned o = 0; o < 4; ++o) {
    float v = kRegress[o][0] * S;
    for (unsigned i = 0; i < 2 * kLandmarks; ++i) v += kRegress[o][1 + i] * d[i];
    pred[o] = (o % 2 == 0 ? cx : cy) + v;
  }
  float const X0 = pred[0], Y0 = pred[1], X1 = pred[2], Y1 = pred[3];
  // The detector's weight by score: 0 at or below the threshold, 1 at a score of 1. Threshold 0.72
  // and score 0.86 give 0.14 / 0.28 = 0.5.
  float ws = (score - threshold) / (1.0f - threshold);
  ws = ws < 0.0f ? 0.0f : ws > 1.0f ? 1.0f : ws;
  // The detector's box is trusted less as the landmarks near its top or
  // bottom edge.
  float wm = 0.0f;
  if (!(*h < 1e-7f)) {
    float yMax = landmarks[1], yMin = landmarks[1];
    for (unsigned i = 1; i < kLandmarks; ++i) yMax = Max(yMax, landmarks[2 * i + 1]), yMin = Min(yMin, landmarks[2 * i + 1]);
    // Margins of the landmarks to the box's bottom and top edge, in units of 15% and 25% of its
    // height. For y = 100, h = 200 and landmarks from 150 to 285, a = 15 / 30 = 0.5 and b = 50 /
    // 50 = 1, so m = 0.5 and wm = 1 - 0.25 = 0.75. A landmark outside the box leaves wm at 0.
    float const a = (*y + *h - yMax) / (0.15f * *h);
    float const b = (yMin - *y) / (0.25f * *h);
    float const m = Min(a, b);
    if (m >= 0.0f) {
      float const r = 1.0f - Min(m, 1.0f);
      wm = 1.0f - r * r;
    }
  }
  // The smaller weight decides, so either doubt is enough to bring in the regressed box. At k = 1
  // the detector's box would come out unchanged, which is reported as false.
  float const k = Min(ws, wm);
  if (k >= 1.0f) return false;
  *x = X0 * (1.0f - k) + k * *x;
  *y = Y0 * (1.0f - k) + k * *y;
  *w = (X1 - X0) * (1.0f - k) + k * *w;
  *h = (Y1 - Y0) * (1.0f - k) + k * *h;
  return true;
}

// start resets the smoother's state, level and trend but not alpha and beta, so the values set
// here stay in force.
FwDetectorAdPostProc::FwDetectorAdPostProc() {
  m_format = FWDETECTOR_PIXEL_U8;
  m_regression = 1;
  m_smoother.alpha = m_smoother.beta = 0.5f;
}

// All checks come before the first assignment, so a refused start leaves the object as it was. The
// working maps live in state, which must outlive every later call to process.
bool FwDetectorAdPostProc::start(FwDetectorAdPostProcConfig const* config, FwDetectorOcStorage const* /*oc*/,
                                 FwDetectorAdPostProcState* state, SysPlatformId platform) {
  if (platform == 0) {
    ADPOST_ERR("Unknown platform ID!\n");
    return false;
  }
  // Rejects NaN as well as an empty range. The heat range is tested in process instead, and just
  // when a heat output arrives.
  if (!(config->attentionHigh > config->attentionLow)) {
    ADPOST_ERR("Invalid FwDetectorAdPostProc input range!\n");
    return false;
  }
  // The crop and the box checks are taken inside the source image.
  if (config->srcWidth == 0 || config->srcHeight == 0) {
    ADPOST_ERR("Invalid image size in FwDetectorAdPostProcConfig!\n");
    return false;
  }
  memcpy(m_version, config->version, sizeof m_version);
  m_srcHeight = config->srcHeight;
  m_srcWidth = config->srcWidth;
  m_regressionThreshold = config->regressionThreshold;
  m_smoothing = config->smoothing;
  m_attentionThreshold = m_workingAttentionThreshold = config->attentionThreshold;
  m_attentionLow = config->attentionLow, m_attentionHigh = config->attentionHigh;
  m_glassesThreshold = config->glassesThreshold;
  m_glassesLow = config->glassesLow, m_glassesHigh = config->glassesHigh;
  m_occlusionThreshold = config->occlusionThreshold;
  m_heatLow = config->heatLow, m_heatHigh = config->heatHigh;
  m_format = config->format;
  m_regression = config->regression;
  m_platform = platform;

  // Rounds the address up to a multiple of 4 for the f32 maps, which can use up to 3 bytes of the
  // state.
  uintptr_t p = (reinterpret_cast<uintptr_t>(state->bytes) + 3) & ~static_cast<uintptr_t>(3);
  // Hands out consecutive pieces of the state: 8192 bytes for m_heat, 1024 each for m_mask and
  // m_morph, then 64 for the cell centres, 10304 in all after alignment.
  auto map = [&p](FwDetectorBuffer& b, u32 rows, u32 cols, u32 stride) {
    b = FwDetectorBuffer{fwDetectorAddress(reinterpret_cast<void*>(p)), rows, cols, stride, FWDETECTOR_PIXEL_F32, 1.0f, 0.0f};
    p += static_cast<uintptr_t>(rows) * stride;
  };
  map(m_heat, kGrid, kGrid * kChannels, kHeatStride);
  map(m_mask, kGrid, kGrid, kMaskStride);
  map(m_morph, kGrid, kGrid, kMaskStride);
  m_cellCentre = reinterpret_cast<f32*>(p);
  // Cell centres in 0..1: 1/32, 3/32 and so on to 31/32, the convention fwDetectorSampleBilinear
  // uses.
  for (unsigned i = 0; i < kGrid; ++i) m_cellCentre[i] = static_cast<f32>(2 * i + 1) / 32.0f;
  m_heatCore = m_heat;
  // The core buffers are views into the full maps, not copies, so later changes to m_heat and
  // m_mask show through them. This one starts 2 * 512 + 2 * 32 = 1088 bytes in.
  m_heatCore.data += kCoreOffset * kHeatStride + kCoreOffset * kCellBytes;
  m_heatCore.height = kCore, m_heatCore.width = kCore * kChannels;
  m_maskCore = m_mask;
  m_maskCore.data += kCoreOffset * kMaskStride + kCoreOffset * 4;
  m_maskCore.height = kCore, m_maskCore.width = kCore;
  m_smoother.state = 0, m_smoother.level = 0.0f, m_smoother.trend = 0.0f;
  return true;
}

// Takes nothing from the storage; it puts the working threshold back to the configured one.
void FwDetectorAdPostProc::setOnlineCustomization(FwDetectorOcStorage const* /*oc*/) {
  m_workingAttentionThreshold = m_attentionThreshold;
}

// A score stays at -1 when the output is too short to hold its logit pair, so callers can tell a
// missing score from a low one. The result is true in either case.
bool FwDetectorAdPostProc::computeAttnGlassesScores(FwDetectorBuffer const* attnOutput, bool reset, f32* attention,
                                                    f32* glasses) {
  *attention = -1.0f;
  *glasses = -1.0f;
  bool const isFloat = attnOutput->format == FWDETECTOR_PIXEL_F32;
  unsigned const elem = isFloat ? 4 : 1;
  size_t const extent = Extent(attnOutput, elem);
  u8 const* base = fwDetectorData<u8 const>(*attnOutput);
  // A logit pair at byte `at`, read in the output's format; false when the
  // output does not hold it.
  auto pair = [&](size_t at, float low, float high, float* l0, float* l1) {
    // The glasses pair starts at byte 64 in both formats, so it needs 66 readable bytes as 8-bit
    // values and 72 as floats.
    if (base == nullptr || at + 2 * elem > extent) return false;
    // Floats are copied because the address may be unaligned. Bytes are spread linearly over
    // low..high: for -5.1 to 5.1 a step is 0.04 and byte 128 becomes 0.02.
    if (isFloat) {
      memcpy(l0, base + at, 4);
      memcpy(l1, base + at + 4, 4);
    } else {
      *l0 = low + (high - low) / 255.0f * static_cast<float>(base[at]);
      *l1 = low + (high - low) / 255.0f * static_cast<float>(base[at + 1]);
    }
    return true;
  };
  float l0, l1;
  if (pair(0, m_attentionLow, m_attentionHigh, &l0, &l1)) *attention = Softmax1(l0, l1);
  // The reset has to precede the update, or a new track's first score would be blended with the
  // previous track's history.
  if (reset) m_smoother.state = 0;
  if (m_smoothing && *attention >= 0.0f) *attention = fwDetectorSmootherUpdate(m_smoother, *attention);
  if (pair(kGlassesOffset, m_glassesLow, m_glassesHigh, &l0, &l1)) *glasses = Softmax1(l0, l1);
  return true;
}

// Fills m_heat with values in 0..1 by applying a sigmoid to each logit, so the later steps need
// not know the input format.
bool FwDetectorAdPostProc::decodeHeatMaps(FwDetectorBuffer const* heat) {
  unsigned const elem = ElementBytes(heat->format);
  unsigned const cols = kGrid * kChannels;
  // A larger output is accepted; the first 16 rows and 128 values per row are used. The stride is
  // compared in bytes.
  if (heat->height < kGrid || heat->width < cols || heat->stride < cols * elem) {
    ADPOST_ERR("Landmark/occlusion output %ux%u (stride %u) is smaller than %ux%u!\n", heat->width, heat->height,
               heat->stride, cols, kGrid);
    return false;
  }
  float const low = m_heatLow, span = m_heatHigh - m_heatLow;
  u8 const* src = fwDetectorData<u8 const>(*heat);
  f32* dst = fwDetectorData<f32>(m_heat);
  for (unsigned r = 0; r < kGrid; ++r) {
    u8 const* row = src + static_cast<size_t>(r) * heat->stride;
    for (unsigned c = 0; c < cols; ++c) {
      float v;
      switch (heat->format) {
        case FWDETECTOR_PIXEL_S8:
          // Equals low plus (127 + value) steps of span / 255, so -127 maps to low and 0 to 127
          // steps above it.
          v = low + span / 255.0f * 127.0f + span / 255.0f * static_cast<float>(static_cast<i8>(row[c]));
          break;
        case FWDETECTOR_PIXEL_U8: v = low + span * (static_cast<float>(row[c]) / 255.0f); break;
        case FWDETECTOR_PIXEL_U16: {
          u16 u;
          // Copied byte by byte since the row may not be 2-byte aligned.
          memcpy(&u, row + 2 * c, 2);
          v = low + span * (static_cast<float>(u) / 65535.0f);
          break;
        }
        default: memcpy(&v, row + 4 * c, 4); break;
      }
      *At(dst, kHeatStride, 4, r, c) = Sigmoid(v);
    }
  }
  return true;
}

// Each landmark is the heat-weighted centroid of the 5 x 5 cells around its channel's peak, which
// places it finer than one cell. Results are in 0..1 of the crop, in the face's upright frame.
// Equal peaks resolve to the first in row order.
void FwDetectorAdPostProc::findLandmarks(sCIspFwDetectorFacialLandmarks* lm) const {
  f32 const* heat = fwDetectorData<f32 const>(m_heat);
  f32 const* t = m_cellCentre;
  for (unsigned k = 0; k < kLandmarks; ++k) {
    float best = -INFINITY;
    unsigned br = 0, bc = 0;
    for (unsigned r = 0; r < kGrid; ++r)
      for (unsigned c = 0; c < kGrid; ++c) {
        float const v = *At(heat, kHeatStride, 4, r, c * kChannels + k);
        if (v > best) best = v, br = r, bc = c;
      }
    // The window is cut at the grid's edge: a peak in row 15 uses rows 13 to 15, one in row 1 uses
    // rows 0 to 3.
    unsigned const r0 = br >= 2 ? br - 2 : 0, r1 = br + 2 < kGrid ? br + 2 : kGrid - 1;
    unsigned const c0 = bc >= 2 ? bc - 2 : 0, c1 = bc + 2 < kGrid ? bc + 2 : kGrid - 1;
    float S = 0.0f, sx = 0.0f, sy = 0.0f;
    for (unsigned r = r0; r <= r1; ++r)
      for (unsigned c = c0; c <= c1; ++c) {
        float const v = *At(heat, kHeatStride, 4, r, c * kChannels + k);
        S += v, sx += v * t[c], sy += v * t[r];
      }
    sCIspFwDetectorLandmark& p = lm->point[k];
    if (!(S >= 1e-7f))  // an undefined output finds nothing either
      p.x = p.y = p.valid = 0.0f;
    else
      p.x = sx / S, p.y = sy / S, p.valid = 1.0f;
  }
}

// Refines the face box from the landmarks (in source pixels) and, when the
// new box is accepted, resamples the occlusion channel into its crop and
// writes the occlusion map from it. False keeps the box and leaves the map
// to the caller.
bool FwDetectorAdPostProc::refineBox(sCIspFwDetectorFace* face, sCIspFwDetectorADResults const* results) {
  // The regressor expects an upright face, so points and box are turned first: for orientation 2,
  // (30, 40) becomes (-40, 30). Negative coordinates do no harm, as the regression works relative
  // to the centroid.
  u32 const o = face->orientation;
  f32 pts[2 * kLandmarks];
  for (unsigned i = 0; i < kLandmarks; ++i) {
    float const x = results->landmarks.point[i].x, y = results->landmarks.point[i].y;
    pts[2 * i] = o == 2 ? -y : o == 3 ? y : x;
    pts[2 * i + 1] = o == 2 ? x : o == 3 ? -x : y;
  }
  // The box in the face's upright frame.
  float bx = face->x, by = face->y, bw = face->w, bh = face->h;
  // Turning a box changes which corner is the smallest, hence the extra height or width. For
  // orientation 2, x 10, y 20, w 30, h 50 becomes x -70, y 10, w 50, h 30; the inverse below gives
  // 10 and 70 - 50 = 20 again.
  if (o == 2)
    bx = -face->y - face->h, by = face->x, bw = face->h, bh = face->w;
  else if (o == 3)
    bx = face->y, by = -face->x - face->w, bw = face->h, bh = face->w;
  if (!fwDetectorFaceBBoxRegress(pts, sizeof pts, face->score, m_regressionThreshold, &bx, &by, &bw, &bh)) return false;
  float x = bx, y = by, w = bw, h = bh;
  if (o == 2)
    x = by, y = -bx - bw, w = bh, h = bw;
  else if (o == 3)
    x = -by - bh, y = bx, w = bh, h = bw;
  float const W = static_cast<float>(m_srcWidth), H = static_cast<float>(m_srcHeight);
  // The new box needs a positive size and some overlap with the image. The negated form also
  // refuses NaN, and face is not written until this has passed.
  if (!(w > 0.0f && h > 0.0f && x < W - 1.0f && y < H - 1.0f && x + w - 1.0f >= 0.0f && y + h - 1.0f >= 0.0f))
    return false;
  face->x = x, face->y = y, face->w = w, face->h = h;

  // The occlusion channel resampled into the new crop, in units of the old.
  i32 nx, ny, nw, nh;
  CropOf(x, y, w, h, m_srcWidth, m_srcHeight, &nx, &ny, &nw, &nh);
  float const ox = results->cropX, oy = results->cropY;
  float const ow = results->cropWidth, oh = results->cropHeight;
  // Edges of the new crop as fractions of the old one, which the heat map covers. An old crop at
  // 100, 160 wide, and a new one at 116, 144 wide, give 0.1 and 1.0.
  float const ua = (static_cast<float>(nx) - ox) / ow, ub = (static_cast<float>(nx + nw) - ox) / ow;
  float const va = (static_cast<float>(ny) - oy) / oh, vb = (static_cast<float>(ny + nh) - oy) / oh;
  float rowStart = va, rowEnd = vb, colStart = ua, colEnd = ub;
  // The map is in the upright frame, so for a turned face its rows follow the image's x and its
  // columns the image's y, one of them reversed.
  if (o == 2)
    rowStart = ua, rowEnd = ub, colStart = 1.0f - vb, colEnd = 1.0f - va;
  else if (o == 3)
    rowStart = 1.0f - ub, rowEnd = 1.0f - ua, colStart = va, colEnd = vb;
  f32 const* occlusion = fwDetectorData<f32 const>(m_heat) + kOcclusion;
  // Overwrites the landmark mask, which is no longer needed once the occlusion channel has been
  // filtered. process then reads the result through m_maskCore.
  f32* mask = fwDetectorData<f32>(m_mask);
  for (unsigned i = 0; i < kGrid; ++i)
    for (unsigned j = 0; j < kGrid; ++j) {
      float const col = colStart + (static_cast<float>(j) + 0.5f) * (colEnd - colStart) / kGrid;
      float const row = rowStart + (static_cast<float>(i) + 0.5f) * (rowEnd - rowStart) / kGrid;
      *At(mask, kMaskStride, 4, i, j) = fwDetectorSampleBilinear(occlusion, kCellBytes, kHeatStride, kGrid, col, row);
    }
  return true;
}

// Either output may be absent: its scores then keep their defaults and the rest still runs. On
// false the results are partly filled, and the quality flags and pass have not been set by this
// call. An accepted refinement overwrites the box in face.
bool FwDetectorAdPostProc::process(FwDetectorBuffer const* attnOutput, FwDetectorBuffer const* heatOutput,
                                   unsigned mode, unsigned tag, sCIspFwDetectorFace* face,
                                   sCIspFwDetectorADResults* results) {
  bool const attnPresent = attnOutput != nullptr && attnOutput->data != 0;
  bool const heatPresent = heatOutput != nullptr && heatOutput->data != 0;
  float const threshold = m_workingAttentionThreshold * ((mode & FWDETECTOR_AD_MODE_LOW_THRESHOLD) ? 0.6f : 1.0f);
  results->attnPresent = attnPresent;
  results->heatPresent = heatPresent;
  results->attentionThreshold = threshold;
  // Recorded before computeAttnGlassesScores updates the smoother, so the results show the state
  // this frame started from.
  results->smootherState = m_smoother.state;
  results->smootherLevel = m_smoother.level;
  results->smootherTrend = m_smoother.trend;
  results->mode = mode;
  // Has to come before refineBox, so that the copy holds the face as the detector gave it.
  memcpy(face->detectorFace, face, sizeof face->detectorFace);
  fwDetectorCopyString(results->moduleVersion, fwDetectorVersion(), sizeof results->moduleVersion);
  memcpy(results->configVersion, m_version, sizeof results->configVersion);

  if (face->orientation == FWDETECTOR_FACE_ORIENTATION_INVALID) {
    ADPOST_ERR("Invalid face orientation (%d)!\n", static_cast<int>(face->orientation));
    return false;
  }
  f32 attention = -1.0f, glasses = -1.0f;
  if (attnPresent) computeAttnGlassesScores(attnOutput, face->trackReset != 0, &attention, &glasses);
  results->tag = tag;
  results->filled = 1;

  i32 cx, cy, cw, ch;
  // Taken from the detector's box before any refinement; the landmark positions and refineBox's
  // resampling are both relative to this crop.
  CropOf(face->x, face->y, face->w, face->h, m_srcWidth, m_srcHeight, &cx, &cy, &cw, &ch);
  results->cropX = static_cast<i16>(cx);
  results->cropY = static_cast<i16>(cy);
  results->cropWidth = static_cast<u16>(cw);
  results->cropHeight = static_cast<u16>(ch);

  // Without an attention output the face counts as attentive, so a missing network does not raise
  // the flag.
  bool const attentive = !attnPresent || threshold <= attention;
  results->attention = attention;
  results->attentive = attentive;
  results->glassesProbability = glasses;
  results->glasses = attnPresent && m_glassesThreshold <= glasses;

  bool occluded = false;
  if (heatPresent) {
    if (!(m_heatHigh > m_heatLow)) {
      ADPOST_ERR("Landmark/occlusion disabled in FwDetectorAdPostProc!\n");
      return false;
    }
    if (heatOutput->format != m_format) {
      ADPOST_ERR("Landmark/occlusion pixel format is incorrect!\n");
      return false;
    }
    if (!decodeHeatMaps(heatOutput)) return false;
    sCIspFwDetectorFacialLandmarks& lm = results->landmarks;
    findLandmarks(&lm);
    f32* heat = fwDetectorData<f32>(m_heat);
    f32* mask = fwDetectorData<f32>(m_mask);
    // Dilating and then eroding the summed landmark heat closes small gaps between the peaks.
    // Occlusion outside the resulting region is dropped, so background around the face does not
    // count.
    fwDetectorSumLandmarks(heat, kHeatStride, kGrid, 0, kOcclusion, kMaskStride, mask);
    fwDetectorDilateBox3x3(&m_mask, &m_morph);
    fwDetectorErodeBox3x3(&m_morph, &m_mask);
    fwDetectorFilterOuterOcclusion(mask, kMaskStride, kGrid, kChannels, kOcclusion, kHeatStride, heat, kMaskThreshold);

    f32 const* coreOcclusion = fwDetectorData<f32 const>(m_heatCore) + kOcclusion;
    unsigned bits = 0;
    occluded = occlusionFlag(coreOcclusion, kCellBytes, kHeatStride, kCore, &lm, m_occlusionThreshold, &bits,
                             &results->occlusionScore[0], &results->occlusionScore[1], &results->occlusionScore[2],
                             &results->occlusionScore[3]);
    results->occlusionBits = bits;

    u32 const o = face->orientation;
    for (unsigned i = 0; i < kLandmarks; ++i) {
      sCIspFwDetectorLandmark& p = lm.point[i];
      // Turns the point from the upright frame to the image and scales it to pixels. Orientation 2
      // with a 160 x 160 crop at (100, 200) takes (0.25, 0.5) to (0.5, 0.75) and then (180, 320).
      // A landmark that was not found lands on a crop corner, so its valid field must be checked.
      float const x = p.x, y = p.y;
      if (o == 2)
        p.x = y, p.y = 1.0f - x;
      else if (o == 3)
        p.x = 1.0f - y, p.y = x;
      p.x = static_cast<float>(cx) + p.x * static_cast<float>(cw);
      p.y = static_cast<float>(cy) + p.y * static_cast<float>(ch);
    }
    // refineBox stands last because it changes face. When it declines, the occlusion map comes
    // from the filtered heat map in the old crop.
    bool const refined = m_regression && o >= 1 && o <= 3 && refineBox(face, results);
    if (refined)
      fwDetectorWriteOcclusionMap(fwDetectorData<f32 const>(m_maskCore), kMaskStride, 1, 0, o, results->occlusionMap);
    else
      fwDetectorWriteOcclusionMap(fwDetectorData<f32 const>(m_heatCore), kHeatStride, kChannels, kOcclusion, o,
                                  results->occlusionMap);
  }
  results->occluded = occluded;

  bool const strict = (mode & FWDETECTOR_AD_MODE_STRICT) != 0;
  u32 flags = 0;
  if (face->primary == 0) flags |= FWDETECTOR_QUALITY_NOT_PRIMARY;
  // Strict mode narrows the accepted range from 200..600 to 250..500, limits included, so z = 220
  // passes normally but is too near in strict mode.
  if (face->z < (strict ? 250.0f : 200.0f))
    flags |= FWDETECTOR_QUALITY_TOO_NEAR;
  else if (face->z > (strict ? 500.0f : 600.0f))
    flags |= FWDETECTOR_QUALITY_TOO_FAR;
  // Written as negated range tests so that a NaN angle counts as a bad pose.
  if (!(face->pose[1] >= -25.0f && face->pose[1] <= 25.0f) || !(face->pose[0] >= -45.0f && face->pose[0] <= 5.0f) ||
      (PlatformNeedsUpright(m_platform) && face->orientation != FWDETECTOR_FACE_ORIENTATION_UPRIGHT))
    flags |= FWDETECTOR_QUALITY_POSE;
  if (!attentive) flags |= FWDETECTOR_QUALITY_NOT_ATTENTIVE;
  if (occluded) flags |= FWDETECTOR_QUALITY_OCCLUDED;
  results->qualityFlags = flags;
  results->uxFeedback = 0;
  // Bit 0x20 is still reported in qualityFlags, but it fails the face in strict mode alone.
  results->pass = (flags & (strict ? 0x3Fu : 0x1Fu)) == 0;
  return true;
}

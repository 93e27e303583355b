/*
 * Turns face statistics into a white-point patch and adds it to a 32 by 32 chroma histogram.
 * Window and tile means must be refreshed first, because the tile probability update copies them
 * into the sample list. The histogram step then reads points and pointCount, not the samples, so
 * these must be set before it runs. It averages the points into a skin colour, maps that to a
 * white point, draws the patch in H and adds it to W by weight. Memory between frames lives in
 * fdAWBMetaData, while skin, white and H are overwritten on each full pass.
 */
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFEFDAssist.h"

#include <math.h>
#include <string.h>

#include "lumo/lumoHeap.h"

namespace {

// Curves C0, C5, C1, C2, C3, C4: three nodes and the segment switch.
struct sCurve3 {
  // In all six curves sw equals the middle x, so the switch falls on the shared node and the two
  // segments join without a jump.
  float x[3], y[3], sw;
};
sCurve3 const fdAssistedWPConfigDefault[6] = {
    {{1.5f, 3, 6}, {1, 0.5f, 0.01f}, 3},       // C0: distance from the mean
    {{1.5f, 4, 6}, {1, 0.01f, 0.00001f}, 4},   // C5: distance from a table row
    {{3, 8, 16}, {0.25f, 0.7f, 1}, 8},         // C1: number of points
    {{0.5f, 5, 8}, {1, 0.5f, 0.1f}, 5},        // C2: spread
    {{0.5f, 1, 5}, {1, 0.85f, 0.1f}, 1},       // C3: minimum table distance
    {{0.3f, 0.5f, 1}, {0.5f, 0.7f, 1}, 0.5f},  // C4: overlap
};
// These values index the array above, where C5 comes second, so both orders must change together.
enum { kC0, kC5, kC1, kC2, kC3, kC4 };

// Weights by offset from a table row: dy from -5 to 5 down, dx from -3 to 3 across. The rim is all
// 0, so a row's weight fades out smoothly at the edge of its window.
u16 const fdSkinChistDist[11][7] = {
    {0, 0, 0, 0, 0, 0, 0},       {0, 0, 0, 23, 7, 0, 0},     {0, 0, 3, 135, 46, 0, 0},   {0, 0, 21, 209, 135, 1, 0},
    {0, 4, 178, 475, 243, 3, 0}, {0, 8, 274, 477, 279, 3, 0}, {0, 6, 291, 440, 238, 1, 0}, {0, 3, 181, 195, 91, 0, 0},
    {0, 1, 64, 33, 13, 0, 0},    {0, 0, 12, 3, 1, 0, 0},     {0, 0, 0, 0, 0, 0, 0},
};

u16 const fdWhiteChistDist[17][5] = {
    {0, 2, 16, 10, 0},       {0, 10, 56, 25, 0},      {0, 38, 124, 98, 2},     {0, 75, 371, 181, 10},
    {3, 107, 1111, 177, 9},  {6, 259, 1519, 610, 8},  {7, 345, 2657, 697, 5},  {1, 991, 2660, 1135, 17},
    {8, 745, 3482, 809, 14}, {8, 508, 3819, 291, 4},  {9, 639, 2168, 497, 4},  {4, 364, 1688, 237, 1},
    {1, 402, 593, 118, 3},   {2, 112, 421, 37, 1},    {0, 57, 155, 2, 0},      {2, 41, 34, 5, 0},
    {0, 4, 12, 0, 0},
};

}  // namespace

// Columns 2 and 3 are the skin colour searched for, columns 0 and 1 the white point it gives, all
// times 256. The first row maps skin (14.49, 21.65) to white (10.55, 16.41).
u16 const skin2whiteLUTDefault[106][4] = {
    {2700, 4200, 3709, 5542}, {2737, 4300, 3746, 5642}, {2774, 4400, 3783, 5741}, {2811, 4500, 3820, 5841},
    {2848, 4600, 3857, 5940}, {2885, 4200, 3894, 5540}, {2922, 4300, 3931, 5639}, {2959, 4400, 3968, 5739},
    {2989, 4211, 3998, 5550}, {3033, 4600, 4041, 5938}, {3070, 4200, 4078, 5537}, {3107, 4300, 4115, 5637},
    {3144, 4400, 4152, 5736}, {3181, 4500, 4189, 5836}, {3218, 4600, 4226, 5936}, {3255, 4200, 4263, 5535},
    {3292, 4300, 4300, 5635}, {3329, 4400, 4337, 5734}, {3366, 4500, 4374, 5834}, {3403, 4600, 4410, 5933},
    {3440, 4200, 4447, 5533}, {3477, 4300, 4484, 5632}, {3514, 4400, 4521, 5732}, {3551, 4500, 4558, 5831},
    {3588, 4600, 4595, 5931}, {3625, 4200, 4632, 5530}, {3662, 4300, 4669, 5630}, {3699, 4400, 4706, 5729},
    {3736, 4500, 4743, 5829}, {3773, 4600, 4779, 5928}, {3810, 4200, 4816, 5528}, {3847, 4300, 4853, 5627},
    {3884, 4400, 4890, 5727}, {3921, 4500, 4927, 5826}, {3958, 4600, 4964, 5926}, {3995, 4200, 5001, 5525},
    {4032, 4300, 5038, 5625}, {4069, 4400, 5075, 5724}, {4106, 4500, 5112, 5824}, {4145, 4313, 5151, 5637},
    {4180, 4200, 5182, 5520}, {4217, 4300, 5214, 5617}, {4254, 4400, 5247, 5714}, {4291, 4500, 5280, 5810},
    {4328, 4600, 5313, 5907}, {4365, 4200, 5345, 5504}, {4402, 4300, 5378, 5600}, {4439, 4400, 5411, 5697},
    {4476, 4500, 5444, 5794}, {4513, 4600, 5477, 5890}, {4550, 4200, 5509, 5487}, {4587, 4300, 5542, 5584},
    {4624, 4400, 5575, 5680}, {4661, 4500, 5608, 5777}, {4698, 4600, 5640, 5874}, {4735, 4200, 5673, 5470},
    {4772, 4300, 5706, 5567}, {4809, 4400, 5739, 5664}, {4846, 4500, 5772, 5760}, {4883, 4600, 5804, 5857},
    {4920, 4200, 5837, 5454}, {4957, 4300, 5870, 5550}, {4994, 4400, 5903, 5647}, {5031, 4500, 5935, 5744},
    {5068, 4600, 5968, 5840}, {5105, 4200, 6001, 5437}, {5142, 4300, 6034, 5534}, {5179, 4400, 6067, 5630},
    {5216, 4500, 6099, 5727}, {5253, 4600, 6132, 5824}, {5290, 4200, 6165, 5420}, {5327, 4300, 6198, 5517},
    {5364, 4400, 6230, 5614}, {5401, 4500, 6263, 5710}, {5438, 4600, 6296, 5807}, {5475, 4200, 6329, 5404},
    {5512, 4300, 6362, 5500}, {5549, 4400, 6394, 5597}, {5586, 4500, 6427, 5694}, {5623, 4600, 6460, 5790},
    {5660, 4200, 6493, 5387}, {5697, 4300, 6525, 5483}, {5734, 4400, 6558, 5580}, {5771, 4500, 6591, 5677},
    {5808, 4600, 6624, 5773}, {5845, 4200, 6656, 5370}, {5882, 4300, 6689, 5467}, {5919, 4400, 6722, 5563},
    {5956, 4500, 6755, 5660}, {5993, 4600, 6788, 5757}, {6030, 4200, 6820, 5353}, {6067, 4300, 6853, 5450},
    {6104, 4400, 6886, 5547}, {6141, 4500, 6919, 5643}, {6178, 4600, 6951, 5740}, {6215, 4200, 6984, 5337},
    {6252, 4300, 7017, 5433}, {6289, 4400, 7050, 5530}, {6326, 4500, 7083, 5627}, {6362, 4623, 7115, 5747},
    {6400, 4200, 7148, 5320}, {6437, 4300, 7181, 5417}, {6474, 4400, 7214, 5513}, {6511, 4500, 7246, 5610},
    {6548, 4600, 7279, 5707}, {6585, 4200, 7312, 5303},
};

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, so callers must check the pointer.
void* CAWBAFEFDAssist::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void CAWBAFEFDAssist::operator delete(void* p) noexcept { _lumoFree(p); }

CAWBAFEFDAssist::CAWBAFEFDAssist() {
  memset(unused, 0, sizeof unused);
  memset(H, 0, sizeof H);
}
CAWBAFEFDAssist::~CAWBAFEFDAssist() = default;

// Picks a segment, interpolates, and holds the end values outside the nodes. For C0 at 2, t is 1/3
// between 1 and 0.5, giving 0.83.
float CAWBAFEFDAssist::Curve(u32 which, float v) {
  sCurve3 const& c = fdAssistedWPConfigDefault[which];
  u32 lo = v >= c.sw ? 1 : 0;
  float xl = c.x[lo], xh = c.x[lo + 1], yl = c.y[lo], yh = c.y[lo + 1];
  float r;
  if (xh != xl) {
    float t = (v - xl) / (xh - xl);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    r = (1 - t) * yl + t * yh;
  } else {
    r = yh;
  }
  return r < 0 ? 0 : r > 1 ? 1 : r;
}

void CAWBAFEFDAssist::GetfdWindowRGB(fdAWBMetaData* a, _TILE_Stat_Elem const* windows, u32 const* windowWords) {
  a->windowCount = 0;
  if (!windows || !windowWords) return;
  // Both arrays need at least four entries. Usable windows are packed from slot 0, so
  // windowMean[0] may belong to window 3 when window 2 has no samples.
  for (u32 w = 2; w <= 3; ++w) {
    _TILE_Stat_Elem const& e = windows[w];
    if (!windowWords[w] || !e.n[1]) continue;
    float* m = a->windowMean[a->windowCount++];
    m[0] = float(e.r[1]) / e.n[1], m[1] = float(e.g[1]) / e.n[1], m[2] = float(e.b[1]) / e.n[1];
  }
}

void CAWBAFEFDAssist::GetfdTileRGB_fdProbApproach(fdAWBMetaData* a, _TILE_Stat_Elem const* tiles, u32 count) {
  u16 n = 0;
  for (u32 i = 0; i < fdAWBMetaData::kTiles; ++i) {
    float* m = a->tileMean[i];
    if (!tiles || i >= count || !tiles[i].n[1]) {
      // Zeroing clears the mean left from an earlier frame, also for tiles beyond count or when
      // there are no statistics.
      m[0] = m[1] = m[2] = 0;
      continue;
    }
    m[0] = float(tiles[i].r[1]) / tiles[i].n[1], m[1] = float(tiles[i].g[1]) / tiles[i].n[1];
    m[2] = float(tiles[i].b[1]) / tiles[i].n[1];
    ++n;
  }
  a->tilesWithSamples = n;
}

void CAWBAFEFDAssist::UpdateFDTileProbTable(fdAWBMetaData* a, u16 wx0, u16 wy0, u16 width, u16 height, u8 shiftX,
                                            u8 shiftY, u32 scaleX, u32 scaleY, u16, u16) {
  // Aging runs on every call, with or without faces, and stops at 0. A tile fully covered by one
  // face gains 40 a frame, so it goes 40, 72, 104, 136, 168, 200 and passes the sample threshold
  // of 193 on the sixth frame.
  for (auto& row : a->P)
    for (u8& p : row)
      if (p) p = u8((p > 8 ? p : 8) - 8);
  u32 F = a->header.faceCount;
  i32 L = a->header.largestFace;
  // The index limit matches the ten entries of faces, and width and height are divisors below.
  // Failing any test resets the count of consecutive face frames.
  if (F && L >= 0 && L <= 9 && width && height) {
    a->faceFrames++;
    u64 sx = scaleX >> shiftX, sy = scaleY >> shiftY;
    u64 AL = u64(a->faces[L][2]) * a->faces[L][3];
    for (u32 i = 0; i < F && i < fdAWBMetaData::kMaxFaces; ++i) {
      u64 x = a->faces[i][0], y = a->faces[i][1], w = a->faces[i][2], h = a->faces[i][3];
      // Skips faces with a quarter or less of the largest face's area: beside a 200 by 200 face,
      // one of 100 by 100 is left out.
      if (!(4 * w * h > AL)) continue;
      // Insets the box by a tenth on each side, so about the inner 80 percent counts: a width of
      // 200 starts 20 in and spans 160. The scales are 16-bit fractions, hence the shift.
      u64 x0 = ((x + (5 * w * 4) / 200) * sx) >> 16, y0 = ((y + (h * 20) / 200) * sy) >> 16;
      i64 x1 = i64(x0) - wx0 + i64((((5 * w) * 16) / 100 * sx) >> 16);
      i64 y1 = i64(y0) - wy0 + i64((((5 * h) * 16) / 100 * sy) >> 16);
      auto clampi = [](i64 v, i64 hi) { return v < 0 ? 0 : v > hi ? hi : v; };
      float gx0 = float(clampi(i64(x0) - wx0, width)) * 16 / width;
      float gy0 = float(clampi(i64(y0) - wy0, height)) * 16 / height;
      float gx1 = float(x1 < width ? x1 : width) * 16 / width;
      float gy1 = float(y1 < height ? y1 : height) * 16 / height;
      u32 cx0 = u32(gx0) < 15 ? u32(gx0) : 15, cy0 = u32(gy0) < 15 ? u32(gy0) : 15;
      i32 ix = i32(gx1), iy = i32(gy1);
      // An end outside the grid falls back to 16. For a face wholly left of or above the area this
      // spans too many tiles, but their overlap is not positive and the test below drops them.
      u32 ex = ix >= 0 && ix <= 15 ? u32(ix + 1) : 16, ey = iy >= 0 && iy <= 15 ? u32(iy + 1) : 16;
      for (u32 ty = cy0; ty < ey; ++ty)
        for (u32 tx = cx0; tx < ex; ++tx) {
          float ox = (gx1 < float(tx + 1) ? gx1 : float(tx + 1)) - (tx == cx0 ? gx0 : float(tx));
          float oy = (gy1 < float(ty + 1) ? gy1 : float(ty + 1)) - (ty == cy0 ? gy0 : float(ty));
          if (!(ox > 0) || !(oy > 0)) continue;
          // The product ox * oy is the covered share of the tile: half the width and half the
          // height add 10 of the full 40. The sum saturates at 255.
          u32 v = u32(a->P[ty][tx]) + u32(ox * oy * 40 + 0.5f);
          a->P[ty][tx] = u8(v > 255 ? 255 : v);
        }
    }
  } else {
    a->faceFrames = 0;
  }
  u32 n = 0;
  // The 258 sample slots hold both windows and all 256 tiles. Tiles are chosen from P even when
  // this frame has no face, so samples outlast a short loss of detection.
  for (u32 w = 0; w < a->windowCount && n < fdAWBMetaData::kMaxSamples; ++w, ++n)
    memcpy(a->samples[n], a->windowMean[w], sizeof a->samples[n]);
  for (u32 t = 0; t < fdAWBMetaData::kTiles && n < fdAWBMetaData::kMaxSamples; ++t)
    if (a->P[t / 16][t % 16] >= 193) memcpy(a->samples[n++], a->tileMean[t], sizeof a->samples[0]);
  a->sampleCount = u16(n);
}

// Averages the white points of table rows near the skin colour, weighted by fdSkinChistDist.
// Finding no row sets white to 0, which tells the caller to use the fallback; mapMode then stays
// 2.
void CAWBAFEFDAssist::MapSkinColorToWhite_weighted(fdAWBMetaData* a, u16 const (*T)[4]) {
  a->minDistance = 1000;
  float sw = 0;
  u32 SX = 0, SY = 0;
  for (u32 r = 0; r < 106; ++r) {
    float dx = float(i32(skin[0] * 256 + 0.5f) - i32(T[r][2])) / 256;
    float dy = float(i32(skin[1] * 256 + 0.5f) - i32(T[r][3])) / 256;
    float d = sqrtf(dx * dx + dy * dy);
    a->minDistance = d < a->minDistance ? d : a->minDistance;
    if (!(dx > -3 && dx < 3 && dy > -5 && dy < 5)) continue;
    float cx = dx + 3, cy = dy + 5;
    i32 c = i32(floorf(cx)), rr = i32(floorf(cy));
    float fx = cx - float(c), fy = cy - float(rr);
    auto at = [](i32 row, i32 col) { return row >= 0 && row < 11 && col >= 0 && col < 7 ? float(fdSkinChistDist[row][col]) : 0.0f; };
    // Bilinear reading between four cells. With dx = 0.5 and dy = 0 it takes half of 477 and half
    // of 279, which is 378.
    float w = (1 - fx) * (1 - fy) * at(rr, c) + fx * (1 - fy) * at(rr, c + 1) + (1 - fx) * fy * at(rr + 1, c) +
              fx * fy * at(rr + 1, c + 1);
    sw += w;
    SX = u32(w * T[r][0] + float(SX));
    SY = u32(w * T[r][1] + float(SY));
  }
  if (sw > 0) {
    white[0] = float(SX) / sw / 256, white[1] = float(SY) / sw / 256;
    mapMode = 0;
  } else {
    white[0] = white[1] = 0;
    mapMode = 2;
  }
}

// Fallback that weighs every row by distance. C5 ends at 0.00001 rather than 0, so a skin colour 6
// or more from all rows still yields their plain average. It also replaces minDistance, measured
// here against keys cut to whole units.
void CAWBAFEFDAssist::MapSkinColorToWhite_probWeighted(fdAWBMetaData* a, u16 const (*T)[4]) {
  a->minDistance = 1000;
  float sw = 0, wx = 0, wy = 0;
  for (u32 r = 0; r < 106; ++r) {
    float dx = skin[0] - float(T[r][2] >> 8), dy = skin[1] - float(T[r][3] >> 8);
    float d = sqrtf(dx * dx + dy * dy);
    a->minDistance = d < a->minDistance ? d : a->minDistance;
    float w = Curve(kC5, d);
    sw += w;
    wx += w * T[r][0] / 256, wy += w * T[r][1] / 256;
  }
  // Every weight 0 leaves no white point (rather than a division by 0).
  if (sw > 0) white[0] = wx / sw, white[1] = wy / sw;
  else white[0] = white[1] = 0;
}

void CAWBAFEFDAssist::calculateWhiteColorHist(float cx, float cy) {
  memset(H, 0, sizeof H);
  float G[19][7] = {};
  // The one-cell rim of zeros lets the interpolation below read past the patch edge and fade to 0.
  for (u32 j = 0; j < 17; ++j)
    for (u32 i = 0; i < 5; ++i) G[j + 1][i + 1] = fdWhiteChistDist[j][i];
  float xs[7], ys[19];
  for (u32 i = 0; i < 7; ++i) xs[i] = cx + float(i) - 3;
  for (u32 j = 0; j < 19; ++j) ys[j] = cy + float(j) - 9;
  for (u32 i = 0; i < 6; ++i)
    for (u32 j = 0; j < 18; ++j) {
      if (!(xs[i] >= -0.5f && xs[i] < 31.5f && ys[j] >= -0.5f && ys[j] < 31.5f)) continue;
      i32 bx = i32(xs[i] + 0.5f), by = i32(ys[j] + 0.5f);
      if (bx < 0 || bx > 31 || by < 0 || by > 31) continue;
      // The weights of neighbouring cells sum to 1 on each axis. With cx = 10.2, bin 10 takes 0.7
      // of the centre column and 0.3 of the next. Steps are one bin apart, so H is assigned, not
      // summed; parts outside the grid are cut off.
      float fx1 = xs[i + 1] - float(bx) - 0.5f, fy1 = ys[j + 1] - float(by) - 0.5f;
      float fx0 = float(bx) + 0.5f - xs[i], fy0 = float(by) + 0.5f - ys[j];
      float v = fx1 * fy1 * G[j][i] + fx0 * fy1 * G[j][i + 1] + fx1 * fy0 * G[j + 1][i] + fx0 * fy0 * G[j + 1][i + 1];
      H[by * 32 + bx] = v > 0 ? u32(v) : 0;
    }
}

void CAWBAFEFDAssist::ModifyColorHistogramFD_fdProbApproach(fdAWBMetaData* a, u16 const (*T)[4], u32* W,
                                                            u16 flashState) {
  u32 const kMax = fdAWBMetaData::kMaxSamples;
  u32 n = a->pointCount < kMax ? a->pointCount : kMax;
  // Fewer than two points clears the smoothing history and the weight and leaves W alone. The next
  // usable frame starts unsmoothed, and its weight climbs from 0 again.
  if (n < 2) {
    a->previous = 0, a->faceFrames = 0, a->weight = 0, a->mode = 1, a->value = 0;
    a->spread = a->minDistance = a->overlap = 0;
    a->skinSmooth[0] = a->skinSmooth[1] = a->whiteSmooth[0] = a->whiteSmooth[1] = 0;
    return;
  }
  float mx = 0, my = 0;
  for (u32 i = 0; i < n; ++i) mx += a->points[i][0], my += a->points[i][1];
  mx /= float(n), my /= float(n);
  float sw = 0, sx = 0, sy = 0, sd = 0, sd2 = 0;
  for (u32 i = 0; i < n; ++i) {
    float dx = a->points[i][0] - mx, dy = a->points[i][1] - my, d = sqrtf(dx * dx + dy * dy);
    // Points far from the plain mean count less, down to 0.01 at a distance of 6, so outliers
    // barely move the skin colour.
    float w = Curve(kC0, d);
    sw += w, sx += w * a->points[i][0], sy += w * a->points[i][1], sd += d, sd2 += d * d;
  }
  if (sw > 0) a->skinFrame[0] = sx / sw, a->skinFrame[1] = sy / sw;
  else a->skinFrame[0] = mx, a->skinFrame[1] = my;
  // Sample variance of the distances from the mean, not of the points. Two points are equally far
  // from their mean, so they have none; the test below catches a slightly negative value from
  // rounding.
  float var = n > 2 ? (sd2 - sd * sd / float(n)) / float(n - 1) : 0;
  a->spread = var > 0 ? sqrtf(var) : 0;
  bool smooth = flashState < 2 && a->previous;
  for (u32 k = 0; k < 2; ++k)
    a->skinSmooth[k] = smooth ? (a->skinFrame[k] + 3 * a->skinSmooth[k]) / 4 : a->skinFrame[k];
  skin[0] = a->skinSmooth[0], skin[1] = a->skinSmooth[1];
  MapSkinColorToWhite_weighted(a, T);
  if (white[0] == 0) MapSkinColorToWhite_probWeighted(a, T);
  a->whiteFrame[0] = white[0], a->whiteFrame[1] = white[1];
  for (u32 k = 0; k < 2; ++k) {
    if (smooth) {
      // Without a face in this frame the smoothed white point is held, although the skin colour
      // above keeps moving.
      if (a->faceFrames) a->whiteSmooth[k] = (3 * a->whiteSmooth[k] + a->whiteFrame[k]) / 4;
    } else {
      a->whiteSmooth[k] = a->whiteFrame[k];
    }
  }
  calculateWhiteColorHist(a->whiteSmooth[0], a->whiteSmooth[1]);
  // Sums are 64-bit because 1024 bins of 32 bits can exceed 32 bits. SO collects the part of W
  // lying under the patch, from which the overlap share is taken.
  u64 SH = 0, SW = 0, SO = 0;
  for (u32 k = 0; k < 1024; ++k) {
    SH += H[k], SW += W[k];
    if (H[k]) SO += W[k];
  }
  a->sumH = u32(SH), a->sumW = u32(SW), a->sumO = u32(SO);
  a->overlap = float(SO) / float(SW > 1 ? SW : 1);
  float ratio = SH ? float(SW) / float(SH) : 0;
  a->factors[0] = Curve(kC1, float(n)), a->factors[1] = Curve(kC2, a->spread);
  a->factors[2] = Curve(kC3, a->minDistance), a->factors[3] = Curve(kC4, a->overlap);
  // The ratio brings the patch total up to the histogram total, and each factor lowers it. With
  // ratio 4, 8 points, spread 5, distance 0.5 and overlap 0.5 this is 4 * 0.7 * 0.5 * 1 * 0.7 =
  // 0.98.
  a->raw = ratio * a->factors[0] * a->factors[1] * a->factors[2] * a->factors[3];
  // The weight moves by 1/32 a frame and rests once within 1/32 of raw, so from 0 towards 0.5 it
  // stops at 15/32 after 15 frames. Without a face it is held.
  if (a->faceFrames && fabsf(a->raw - a->weight) > 1.0f / 32) a->weight += a->raw > a->weight ? 1.0f / 32 : -1.0f / 32;
  a->weight = a->weight < 0 ? 0 : a->weight > 1 ? 1 : a->weight;
  if (a->weight > 0)
    for (u32 k = 0; k < 1024; ++k) W[k] = u32(a->weight * float(H[k]) + float(W[k]));
  a->previous = 1, a->mode = 0, a->value = a->weight;
}

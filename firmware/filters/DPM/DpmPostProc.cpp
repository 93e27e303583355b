// The part-model body detector's post-processing (see DpmPostProc.h) and
// the stored models' configurations.
#include "filters/DPM/DpmPostProc.h"

#include <math.h>
#include <string.h>

namespace dpm {

namespace {

float Abs(float v) { return v < 0.0f ? -v : v; }

// The three overlap ratios of two boxes (the intersection counts the
// touching column and row).
struct sOverlap {
  float iou, overA, overB;
};
sOverlap Overlap(sCandidate const& a, sCandidate const& b) {
  float ix = fminf(a.x + a.width, b.x + b.width) - fmaxf(a.x, b.x) + 1.0f;
  float iy = fminf(a.y + a.height, b.y + b.height) - fmaxf(a.y, b.y) + 1.0f;
  ix = ix > 0.0f ? ix : 0.0f;
  iy = iy > 0.0f ? iy : 0.0f;
  float const inter = ix * iy, areaA = a.width * a.height, areaB = b.width * b.height;
  float const uni = areaA + areaB - inter;
  return {uni > 0.0f ? inter / uni : 0.0f, areaA > 0.0f ? inter / areaA : 0.0f, areaB > 0.0f ? inter / areaB : 0.0f};
}

bool Matches(DPMPostProcCfgType const& cfg, sCandidate const& a, sCandidate const& b) {
  sOverlap const o = Overlap(a, b);
  return o.iou > cfg.iouThreshold || o.overA > cfg.containmentThreshold || o.overB > cfg.containmentThreshold;
}

bool MatchesAny(DPMPostProcCfgType const& cfg, sCandidate const& a, sCandidate const* list, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (Matches(cfg, a, list[i])) return true;
  return false;
}

// The entry of `list` that overlaps `a` most by a qualifying ratio; -1 for
// none.
int BestMatch(DPMPostProcCfgType const& cfg, sCandidate const& a, sCandidate const* list, u32 n) {
  int best = -1;
  float bestRatio = 0.0f;
  for (u32 i = 0; i < n; ++i) {
    sOverlap const o = Overlap(a, list[i]);
    if (o.iou > cfg.iouThreshold && o.iou > bestRatio) bestRatio = o.iou, best = (int)i;
    if (o.overA > cfg.containmentThreshold && o.overA > bestRatio) bestRatio = o.overA, best = (int)i;
    if (o.overB > cfg.containmentThreshold && o.overB > bestRatio) bestRatio = o.overB, best = (int)i;
  }
  return best;
}

// Heap sort by descending score (a min-heap on the score).
void SiftDown(sCandidate* c, u32 root, u32 n) {
  for (;;) {
    u32 child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && c[child + 1].score < c[child].score) ++child;
    if (!(c[child].score < c[root].score)) return;
    sCandidate t = c[root];
    c[root] = c[child];
    c[child] = t;
    root = child;
  }
}
void SortDescending(sCandidate* c, u32 n) {
  for (u32 i = n / 2; i-- > 0;) SiftDown(c, i, n);
  for (u32 end = n; end-- > 1;) {
    sCandidate t = c[0];
    c[0] = c[end];
    c[end] = t;
    SiftDown(c, 0, end);
  }
}

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

// The last byte a map of gw x gh cells with `cellBytes` per cell reaches.
u64 MapEnd(sMapLayout const& l, u32 gw, u32 gh, u64 cellBytes) {
  return (u64)l.offset + (u64)(gh - 1) * l.yStride + (u64)(gw - 1) * l.xStride + cellBytes;
}

}  // namespace

u32 OrientationIndex(bool known, float x, float y, u32 o) {
  if (!known) return 0;
  if (Abs(x) > Abs(y)) return ((x >= 0.0f && o == 1) || (x < 0.0f && o == 0)) ? 0 : 2;
  return y >= 0.0f ? 3 : 1;
}

bool ConfigurationFits(DPMPostProcCfgType const& cfg, u32 bytes) {
  if (cfg.levelCount > kMaxLevels || cfg.filterCount == 0 || cfg.filterCount > kMaxFilters ||
      cfg.partGroupSize == 0)
    return false;
  u32 const tw = cfg.innerWidth, th = cfg.innerHeight, fc = cfg.innerFeatures;
  if ((u64)tw * th * fc > kInnerWeights || tw == 0 || th == 0 || fc == 0 || tw > 2 * cfg.rootWidth ||
      th > 2 * cfg.rootHeight)
    return false;
  for (u32 L = 1; L < cfg.levelCount; ++L) {
    u32 const gw = Min(cfg.widthA[L], cfg.widthB[L]), gh = Min(cfg.heightA[L], cfg.heightB[L]);
    if (gw == 0 || gh == 0) continue;
    u64 const rec = (u64)cfg.partLevelStep * L;
    u64 const lastPart = rec + (cfg.filterCount - 1) / cfg.partGroupSize;
    if (rec >= kPartLayouts || lastPart >= kPartLayouts) return false;
    if (MapEnd(cfg.rootLayout[L], gw, gh, cfg.filterCount) > bytes) return false;
    sMapLayout const& strides = cfg.partLayout[rec];
    for (u64 p = rec; p <= lastPart; ++p) {
      sMapLayout l = strides;
      l.offset = cfg.partLayout[p].offset;
      if (MapEnd(l, gw, gh, Min(cfg.partGroupSize, cfg.filterCount)) > bytes) return false;
    }
    // The inner template around the furthest cell.
    sMapLayout const& in = cfg.innerLayout[L];
    u64 const rowStep = in.yStride & ~1u, colStep = in.xStride & ~1u;
    u64 const end = (u64)in.offset + (u64)(2 * (gh - 1) + 2) * in.yStride + (u64)(2 * (gw - 1) + 2) * in.xStride +
                    (u64)(2 * cfg.rootHeight - th + th - 1) * rowStep + (u64)(2 * cfg.rootWidth - tw) * colStep +
                    2ull * tw * fc;
    if (end > bytes) return false;
  }
  return true;
}

u32 nmsMergeBBox(DPMPostProcCfgType const& cfg, u32 n, sCandidate* c, u16 (*lists)[kMaxCandidates]) {
  if (n < 2) return n;
  if (n > kMaxCandidates) n = kMaxCandidates;
  SortDescending(c, n);
  u16* cur = lists[0];
  u16* other = lists[1];
  u32 keep = n;
  for (u32 i = 0; i < n; ++i) cur[i] = (u16)i;
  for (u32 i = 0; i < keep; ++i) {
    u32 m = 0;
    for (u32 t = 0; t <= i; ++t) other[m++] = cur[t];
    for (u32 j = i + 1; j < keep; ++j) {
      sOverlap const o = Overlap(c[cur[i]], c[cur[j]]);
      if (o.overA <= cfg.containmentThreshold && o.overB <= cfg.containmentThreshold && o.iou <= cfg.iouThreshold)
        other[m++] = cur[j];
    }
    u16* t = cur;
    cur = other, other = t;
    keep = m;
  }
  // The kept indices ascend: move them to the front in place.
  for (u32 k = 0; k < keep; ++k)
    if (cur[k] != k) c[k] = c[cur[k]];
  return keep;
}

u32 dpmPostProcessing(DPMPostProcCfgType const& cfg, DPMStateType* s, u8 const* response, u32 bytes, sCandidate* c,
                      u16 (*lists)[kMaxCandidates]) {
  if (s == nullptr || response == nullptr || c == nullptr || lists == nullptr || !ConfigurationFits(cfg, bytes))
    return 0;
  if (s->reinitialise != 0) s->recoveryRuns = kRecoveryRuns, s->previousCount = 0, s->reservedReset = 0;
  s->weakCount = 0;
  u32 n = 0;
  float const w1 = cfg.firstWeight / 256.0f, w2 = cfg.secondWeight / 256.0f;
  i32 const centre = 128 * (i32)cfg.responseOffset;
  if (cfg.levelCount >= 2) {
    for (u32 L = 1; L < cfg.levelCount; ++L) {
      u32 const gw = Min(cfg.widthA[L], cfg.widthB[L]), gh = Min(cfg.heightA[L], cfg.heightB[L]);
      sMapLayout const& root = cfg.rootLayout[L];
      sMapLayout const& strides = cfg.partLayout[cfg.partLevelStep * L];
      float const scale = cfg.levelScale[L];
      for (u32 f = 0; f < cfg.filterCount; ++f) {
        u8 const* part = response + cfg.partLayout[cfg.partLevelStep * L + f / cfg.partGroupSize].offset +
                         f % cfg.partGroupSize;
        sFilterBox const& box = cfg.filterBox[f];
        float const base = cfg.filterBias[L][f] + cfg.scoreConstant;
        for (u32 y = 0; y < gh; ++y) {
          for (u32 x = 0; x < gw; ++x) {
            u32 const r1 = response[root.offset + y * root.yStride + x * root.xStride + f];
            i32 const r2 = part[y * strides.yStride + x * strides.xStride];
            float const score = base + (w1 * (float)r1 + w2 * (float)(8 * r2 - centre));
            bool const strong = score > cfg.scoreThreshold;
            if (!strong && !(score > cfg.scoreThreshold - cfg.weakMargin)) continue;
            sCandidate k;
            memset(&k, 0, sizeof k);
            k.level = L, k.filter = f, k.cellX = x, k.cellY = y, k.scale = scale;
            k.x = fmaxf(0.0f, scale * (box.dx + (float)x + 1.0f));
            k.y = fmaxf(0.0f, scale * (box.dy + (float)y + 1.0f));
            k.width = scale * box.width, k.height = scale * box.height;
            k.score = score;
            if (strong) {
              if (n < kMaxCandidates) c[n++] = k;
            } else if (s->weakCount < kMaxCandidates) {
              s->weak[s->weakCount++] = k;
            }
          }
        }
      }
    }
  }
  n = nmsMergeBBox(cfg, n, c, lists);

  if (cfg.trackingOn != 0) {
    // Boxes lost since the previous frame come back from weak candidates.
    if (s->recoveryRuns < kRecoveryRuns && n < s->previousCount) {
      for (u32 p = 0; p < s->previousCount; ++p) {
        sCandidate const& prev = s->previous[p];
        if (MatchesAny(cfg, prev, c, n) || s->weakCount == 0) continue;
        int const w = BestMatch(cfg, prev, s->weak, s->weakCount);
        if (w >= 0 && n < kMaxCandidates && (n == 0 || !MatchesAny(cfg, s->weak[w], c, n))) c[n++] = s->weak[w];
      }
      s->recoveryRuns++;
    } else {
      s->recoveryRuns = 0;
    }
    if (n > 0 && s->previousCount > 0) {
      float const a = cfg.smoothingWeight;
      for (u32 i = 0; i < n; ++i) {
        int const q = BestMatch(cfg, c[i], s->previous, s->previousCount);
        if (q < 0) continue;
        sCandidate const& p = s->previous[q];
        c[i].x = a * c[i].x + (1.0f - a) * p.x;
        c[i].y = a * c[i].y + (1.0f - a) * p.y;
        c[i].width = a * c[i].width + (1.0f - a) * p.width;
        c[i].height = a * c[i].height + (1.0f - a) * p.height;
      }
    }
  }

  // The inner box of the best box.
  for (u32 i = 0; i < n; ++i) {
    c[i].inner = 0;
    c[i].innerX = c[i].innerY = c[i].innerWidth = c[i].innerHeight = 0.0f;
    c[i].innerScore = -1000000.0f;
  }
  if (n > 0) {
    i16 q12[kInnerWeights];
    u32 const tw = cfg.innerWidth, th = cfg.innerHeight, fc = cfg.innerFeatures, row = tw * fc;
    for (u32 i = 0; i < th * row; ++i) q12[i] = (i16)(cfg.innerWeights[i] * 4096.0f + 0.5f);
    sCandidate& b = c[0];
    sMapLayout const& in = cfg.innerLayout[b.level];
    u32 const rowStep = in.yStride & ~1u, colStep = in.xStride & ~1u;
    float const scale = cfg.levelScale[b.level];
    u8 const* origin = response + in.offset + (2 * b.cellY + 2) * in.yStride + (2 * b.cellX + 2) * in.xStride;
    float best = -1000000.0f;
    for (u32 r = 0; r + th <= 2 * cfg.rootHeight; ++r) {
      for (u32 cc = 0; cc + tw <= 2 * cfg.rootWidth; ++cc) {
        i64 sum = 0;
        for (u32 i = 0; i < th; ++i) {
          u8 const* p = origin + (r + i) * rowStep + cc * colStep;
          for (u32 k = 0; k < row; ++k) sum += (i32)q12[i * row + k] * (i32)p[2 * k + 1];
        }
        float const score = (float)((double)sum / 1310720.0) + cfg.innerBias;
        if (score > best) {
          best = score;
          b.innerScore = score;
          if (score > cfg.innerThreshold) {
            b.inner = 1;
            b.innerX = scale * (float)(2 * b.cellX + 2 + cc) / 2.0f;
            b.innerY = scale * (float)(2 * b.cellY + 2 + r) / 2.0f;
            b.innerWidth = scale * (float)tw / 2.0f;
            b.innerHeight = scale * (float)th / 2.0f;
          }
        }
      }
    }
  }
  s->previousCount = Min(n, kMaxBoxes);
  for (u32 i = 0; i < s->previousCount; ++i) s->previous[i] = c[i];
  return n;
}

void dpmPrepareDebugMeta(DPMPostProcCfgType const& cfg, DPMStateType const& s, u32 out[kDebugWords]) {
  auto bits = [](float f) {
    u32 v;
    memcpy(&v, &f, 4);
    return v;
  };
  out[0] = 12, out[1] = 0;
  out[2] = bits(cfg.scoreThreshold), out[3] = bits(cfg.firstWeight), out[4] = bits(cfg.scoreConstant);
  out[5] = bits(cfg.secondWeight), out[6] = bits(cfg.secondWeight), out[7] = cfg.trackingOn;
  out[8] = bits(cfg.smoothingWeight), out[9] = bits(cfg.weakMargin);
  out[10] = s.reinitialise, out[11] = s.responseSize, out[12] = s.reserved0[2];
  out[13] = s.previousCount, out[14] = s.weakCount;
}

i32 Confidence(float score) {
  float v = score + 4.0f;
  v = v < 0.0f ? 0.0f : (v > 8.0f ? 8.0f : v);
  return (i32)(v * 0.125f * 1000.0f);
}

void FillROIRecord(u8* node, u32 channel, u64 ts, u32 frameWord, u32 model, u32 H, sCandidate const* b, u32 count,
                   u32 const debug[kDebugWords]) {
  auto put32 = [&](u32 at, u32 v) { memcpy(node + at, &v, 4); };
  auto putf = [&](u32 at, float v) { memcpy(node + at, &v, 4); };
  if (count > kMaxBoxes) count = kMaxBoxes;
  float const w = (float)kImageWidth, h = (float)H;
  put32(4, channel);
  memcpy(node + 8, &ts, 8);
  put32(16, frameWord);
  put32(20, count);
  put32(24, 0xFFFFFFFFu);
  put32(28, model % 4);
  put32(32, channel);
  for (u32 i = 0; i < 4; ++i) putf(36 + 4 * i, 1.0f);
  for (u32 i = 0; i < count; ++i) {
    u32 const e = 52 + 100 * i;
    putf(e + 4, b[i].x / w), putf(e + 8, b[i].y / h), putf(e + 12, b[i].width / w), putf(e + 16, b[i].height / h);
    if (b[i].inner != 0) {
      putf(e + 20, b[i].innerX / w), putf(e + 24, b[i].innerY / h);
      putf(e + 28, b[i].innerWidth / w), putf(e + 32, b[i].innerHeight / h);
      node[e + 54] = 1;
      putf(e + 64, b[i].innerScore);
    }
    putf(e + 56, b[i].score);
    put32(e + 60, (u32)Confidence(b[i].score));
    u16 const f = (u16)b[i].filter, l = (u16)b[i].level;
    memcpy(node + e + 68, &f, 2);
    memcpy(node + e + 70, &l, 2);
    put32(e + 88, 4);
    put32(e + 92, 1);
  }
  put32(1652, kDebugBytes);
  memcpy(node + 1656, debug, kDebugBytes);
  put32(1720, 14);
}

void ModelConfigurationBuild(u32 m, DPMPostProcCfgType* cfg) {
  if (cfg == nullptr) return;
  memset(cfg, 0, sizeof *cfg);
  if (m >= kModels) return;
  bool const tall = m < 4, even = (m % 2) == 0;
  u32 const H = tall ? kHeightTall : kHeightWide;
  cfg->levelCount = tall ? 7 : 6;
  cfg->filterCount = 6;
  cfg->responseOffset = 5;
  cfg->partLevelStep = 1;
  cfg->partGroupSize = 6;
  cfg->scoreThreshold = -0.35f;
  cfg->containmentThreshold = 0.7f;
  cfg->iouThreshold = 0.5f;
  cfg->rootWidth = even ? 9 : 10;
  cfg->rootHeight = even ? 10 : 9;
  cfg->firstWeight = 4.4f;
  cfg->scoreConstant = 0.0f;
  cfg->secondWeight = 7.4f;
  cfg->smoothingWeight = 0.0f;
  cfg->trackingOn = 1;
  cfg->weakMargin = 0.5f;
  cfg->innerWidth = even ? 6 : 7;
  cfg->innerHeight = even ? 7 : 6;
  cfg->innerFeatures = 12;
  cfg->innerBias = -1.3141f;
  cfg->innerThreshold = -0.45f;
  // Mixture components: the root box shifted by a fraction of a cell.
  for (u32 f = 0; f < cfg->filterCount; ++f) {
    sFilterBox& b = cfg->filterBox[f];
    b.dx = -1.0f + 0.125f * (float)(f % 3);
    b.dy = -1.0f + 0.125f * (float)(f / 3);
    b.width = (float)cfg->rootWidth;
    b.height = (float)cfg->rootHeight;
  }
  // Head-and-shoulder template: the first half of each cell's features
  // (edges along the outline) count for, the others against.
  u32 const entries = cfg->innerWidth * cfg->innerHeight * cfg->innerFeatures;
  for (u32 i = 0; i < entries; ++i) cfg->innerWeights[i] = (i % cfg->innerFeatures) < 6 ? 0.5f : -0.25f;
  // Levels: root and part maps (one byte per filter and cell), then the
  // inner feature map at twice the cell resolution, laid out one after
  // the other in the response buffer.
  u32 at = 0;
  for (u32 L = 0; L < cfg->levelCount; ++L) {
    float const scale = 8.0f * powf(2.0f, (float)L / 3.0f);
    cfg->levelScale[L] = scale;
    u32 const cellsW = (u32)((float)kImageWidth / scale), cellsH = (u32)((float)H / scale);
    u32 const gw = cellsW > cfg->rootWidth ? cellsW - cfg->rootWidth + 1 : 1;
    u32 const gh = cellsH > cfg->rootHeight ? cellsH - cfg->rootHeight + 1 : 1;
    cfg->widthA[L] = cfg->widthB[L] = gw;
    cfg->heightA[L] = cfg->heightB[L] = gh;
    for (u32 f = 0; f < cfg->filterCount; ++f) cfg->filterBias[L][f] = -1.0f - 0.05f * (float)f;
    cfg->rootLayout[L] = {0, 0, cfg->filterCount, gw * cfg->filterCount, at, 0, 0};
    at += gw * gh * cfg->filterCount;
    cfg->partLayout[L] = {0, 0, cfg->partGroupSize, gw * cfg->partGroupSize, at, 0, 0};
    at += gw * gh * cfg->partGroupSize;
    u32 const cols = 2 * gw + 2 * cfg->rootWidth, rows = 2 * gh + 2 * cfg->rootHeight;
    u32 const cell = 2 * cfg->innerFeatures;
    cfg->innerLayout[L] = {0, 0, cell, cols * cell, at, 0, 0};
    at += rows * cols * cell;
  }
}

}  // namespace dpm

#include "filters/DCN/modules/fd/FwDetectorFdDecoder.h"

#include <math.h>
#include <string.h>

#include "filters/DCN/modules/fd/FwDetectorKernels.h"
#include "lumo/CLogger.h"


#define FD_ERR(format, ...) CLogger::Error("ERR: ", FWDETECTOR_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr u64 kTrackGap = 600000;
constexpr f32 kHalfPi = 1.5707964f;

u32 OrientationOf(f32 roll) {
  if (roll > 45.0f) return kFwDetectorFaceOrientationRolledPositive;
  if (roll < -45.0f) return kFwDetectorFaceOrientationRolledNegative;
  return kFwDetectorFaceOrientationUpright;
}

int ScoreLess(void const* a, void const* b) {
  return static_cast<sCIspFwDetectorFace const*>(a)->score < static_cast<sCIspFwDetectorFace const*>(b)->score ? 1
                                                                                                                 : 0;
}

f32 G(f32 t) { return t < 1.0f ? sqrtf(t * t - t * t * t * t) - acosf(t) : 0.0f; }

// Area of the unit disc inside [0, a] by [0, b].
f32 F(f32 p, f32 q) {
  f32 const a = fabsf(p), b = fabsf(q);
  if (a * a + b * b < 1.0f) return a * b;
  return (G(a) + G(b) + kHalfPi) / 2.0f;
}

}  // namespace

bool fwDetectorSameFace(f32 x, f32 y, f32 w, f32 h, f32 xK, f32 yK, f32 wK, f32 hK) {
  return fabsf((x + w / 2.0f) - (xK + wK / 2.0f)) <= (w + wK) / 1.5f &&
         fabsf((y + h / 2.0f) - (yK + hK / 2.0f)) <= (h + hK) * 0.5f;
}

float fwDetectorRectCircleIntersectArea(float x, float y, float w, float h, float cx, float cy, float r) {
  if (!(r > 0.0f)) return 0.0f;
  f32 const p1 = (x - cx) / r, p2 = (x + w - cx) / r, q1 = (y - cy) / r, q2 = (y + h - cy) / r;
  bool const insideX = p1 * p2 < 0.0f, insideY = q1 * q2 < 0.0f;
  f32 s1, s2, s3;
  if (!insideX && !insideY)
    s1 = -1.0f, s2 = -1.0f, s3 = 1.0f;
  else if (insideX && !insideY)
    s1 = 1.0f, s2 = -1.0f, s3 = -1.0f;
  else if (!insideX && insideY)
    s1 = -1.0f, s2 = 1.0f, s3 = -1.0f;
  else
    s1 = 1.0f, s2 = 1.0f, s3 = 1.0f;
  f32 const s = F(p1, q1) + s1 * F(p2, q1) + s2 * F(p1, q2) + s3 * F(p2, q2);
  return r * r * fabsf(s);
}

FwDetectorFdDecoder::FwDetectorFdDecoder()
    : config_{}, channelsPerCell_(0), groupOffset_{}, candidates_(nullptr), kept_(nullptr), singleFrameMode_(0),
      fov_{0.0f, 0.0f, 0.0f}, trackValid_(0), lastFace_{}, lastTimestamp_(0), elapsed_(0) {
  for (auto& b : bins_) b = fwDetectorBufferEmpty();
  for (auto& f : filters_) fwDetectorSmootherInit(f);
}

void FwDetectorFdDecoder::clearTrack() {
  trackValid_ = 0;
  elapsed_ = 0;
  for (auto& f : filters_) fwDetectorSmootherReset(f);
}

bool FwDetectorFdDecoder::start(FwDetectorFdDecoderConfig const& config, FwDetectorBuffer const& binsGroup3,
                                FwDetectorBuffer const& binsGroup2, FwDetectorBuffer const& binsGroup4,
                                FwDetectorBuffer const& binsGroup5, FwDetectorBuffer const& scratch,
                                bool singleFrameMode, sCIspFwDetectorFdFov const& fov) {
  candidates_ = nullptr, kept_ = nullptr;
  u64 const scratchBytes = fwDetectorBufferBytes(scratch);
  if (scratchBytes < kScratchBytes || scratch.data == 0) {
    FD_ERR("scratchBuffer too small (%d < %d)!\n", static_cast<int>(scratchBytes), static_cast<int>(kScratchBytes));
    return false;
  }
  // Every cell needs its four box channels and two logits; each binned group
  // is read against its bin vector, which must hold as many bins.
  FwDetectorBuffer const* const bins[4] = {&binsGroup2, &binsGroup3, &binsGroup4, &binsGroup5};
  if (config.channels[0] < 4 || config.channels[1] < 2) {
    FD_ERR("FD decoder: box or score channels missing (%u, %u)!\n", config.channels[0], config.channels[1]);
    return false;
  }
  u64 total = 0;
  for (u32 c : config.channels) total += c;
  for (unsigned g = 0; g < 4; ++g) {
    u32 const n = config.channels[g + 2];
    FwDetectorBuffer const& b = *bins[g];
    if (n == 0 || n > kMaxBins || b.data == 0 || b.height < 1 || b.width != n || b.format != kFwDetectorFormatF32 ||
        b.stride < 4u * n) {
      FD_ERR("FD decoder: bin vector of group %u does not match its %u channels!\n", g + 2, n);
      return false;
    }
  }
  if (total > 0xFFFFu) {
    FD_ERR("FD decoder: %llu channels per cell!\n", static_cast<unsigned long long>(total));
    return false;
  }
  config_ = config;
  channelsPerCell_ = static_cast<u32>(total);
  u32 offset = 0;
  for (unsigned g = 0; g < 6; ++g) groupOffset_[g] = offset, offset += config.channels[g];
  for (unsigned g = 0; g < 4; ++g) bins_[g] = *bins[g];
  candidates_ = fwDetectorBufferData<sCIspFwDetectorFace>(scratch);
  kept_ = reinterpret_cast<u32*>(fwDetectorBufferData<u8>(scratch) + kMaxCandidates * sizeof(sCIspFwDetectorFace));
  singleFrameMode_ = singleFrameMode ? 1 : 0;
  fov_ = fov;
  clearTrack();
  return true;
}

void FwDetectorFdDecoder::stop() { candidates_ = nullptr, kept_ = nullptr; }

void FwDetectorFdDecoder::setSingleFrameMode(bool on) {
  u32 const v = on ? 1 : 0;
  if (v == singleFrameMode_) return;
  singleFrameMode_ = v;
  clearTrack();
}

void FwDetectorFdDecoder::checkpoint(sCIspFwDetectorFdPostProcCheckpoint& out) const {
  out.trackValid = trackValid_;
  memcpy(out.lastFace, lastFace_, sizeof lastFace_);
  out.lastTimestamp = lastTimestamp_;
  out.elapsed = elapsed_;
  for (unsigned i = 0; i < 4; ++i)
    out.filters[i].state = filters_[i].state, out.filters[i].level = filters_[i].level,
    out.filters[i].trend = filters_[i].trend;
}

void FwDetectorFdDecoder::resumeFromCheckpoint(sCIspFwDetectorFdPostProcCheckpoint const& checkpoint) {
  trackValid_ = checkpoint.trackValid != 0 ? 1 : 0;
  memcpy(lastFace_, checkpoint.lastFace, sizeof lastFace_);
  lastTimestamp_ = checkpoint.lastTimestamp;
  elapsed_ = checkpoint.elapsed;
  for (unsigned i = 0; i < 4; ++i) {
    // A state outside 0..2 would be smoothed as if it had a trend: take it as empty.
    u32 const state = checkpoint.filters[i].state;
    filters_[i].state = state <= 2 ? state : 0;
    filters_[i].level = checkpoint.filters[i].level;
    filters_[i].trend = checkpoint.filters[i].trend;
  }
}

f32 FwDetectorFdDecoder::expectation(f32 const* cell, unsigned group, FwDetectorBuffer const& bins) const {
  u32 const n = config_.channels[group];
  f32 const* v = cell + groupOffset_[group];
  f32 m = v[0];
  for (u32 k = 1; k < n; ++k) m = v[k] > m ? v[k] : m;
  f32 prob[kMaxBins];
  f32 sum = 0.0f;
  for (u32 k = 0; k < n; ++k) prob[k] = expf(v[k] - m), sum += prob[k];
  for (u32 k = 0; k < n; ++k) prob[k] /= sum;
  return bmVectorDotCore(prob, fwDetectorBufferData<f32 const>(bins), n);
}

unsigned FwDetectorFdDecoder::selectFace(sCIspFwDetectorFace const* faces, unsigned count, float threshold,
                                         unsigned& validCount) const {
  validCount = 0;
  unsigned best = count;
  f32 bestArea = 0.0f;
  f32 const right = static_cast<f32>(config_.srcWidth) - 1.0f, bottom = static_cast<f32>(config_.srcHeight) - 1.0f;
  for (unsigned i = 0; i < count; ++i) {
    sCIspFwDetectorFace const& f = faces[i];
    if (!(f.score >= threshold)) continue;
    if (!(f.w > 0.0f && f.h > 0.0f && f.x < right && f.y < bottom && f.x + f.w - 1.0f >= 0.0f &&
          f.y + f.h - 1.0f >= 0.0f))
      continue;
    f32 const area = f.w * f.h;
    if (fov_.radius > 0.0f &&
        !(fwDetectorRectCircleIntersectArea(f.x, f.y, f.w, f.h, fov_.cx, fov_.cy, fov_.radius) >= 0.5f * area))
      continue;
    ++validCount;
    if (best == count || area > bestArea) best = i, bestArea = area;
  }
  return best;
}

bool FwDetectorFdDecoder::process(FwDetectorBuffer const& netOutput, u64 timestamp,
                                  eCIspFwDetectorFdSensitivity sensitivity, sCIspFwDetectorFDResults& results,
                                  f32& thresholdUsed) {
  memset(results.moduleVersion, 0, sizeof results.moduleVersion);
  char const* const version = fwDetectorVersion();
  for (unsigned i = 0; i < sizeof results.moduleVersion && version[i] != '\0'; ++i)
    results.moduleVersion[i] = version[i];
  results.faceCount = 0;
  results.validFaceCount = 0;
  if (candidates_ == nullptr) {
    FD_ERR("FD decoder not started!\n");
    return false;
  }
  bool const high = sensitivity == kFwDetectorFdSensitivityHigh;
  f32 const scale = fminf(static_cast<f32>(config_.netWidth) / static_cast<f32>(config_.srcWidth),
                          static_cast<f32>(config_.netHeight) / static_cast<f32>(config_.srcHeight));
  f32 t = config_.candidateThreshold;
  if (high) t = fminf(t, config_.selectionThresholdHigh);
  if (netOutput.height == 0) return true;
  if (netOutput.data == 0 || netOutput.format != kFwDetectorFormatF32 || netOutput.stride < 4ull * netOutput.width) {
    FD_ERR("FD decoder: unreadable net output (format %u, width %u, stride %u)!\n", netOutput.format,
           netOutput.width, netOutput.stride);
    return false;
  }
  u32 const cellsPerRow = netOutput.width / channelsPerCell_;
  u32 count = 0;
  for (u32 r = 0; r < netOutput.height; ++r) {
    f32 const* row = reinterpret_cast<f32 const*>(fwDetectorBufferData<u8 const>(netOutput) +
                                                  static_cast<u64>(r) * netOutput.stride);
    for (u32 c = 0; c < cellsPerRow; ++c) {
      f32 const* cell = row + static_cast<u64>(c) * channelsPerCell_;
      f32 const l0 = cell[groupOffset_[1]], l1 = cell[groupOffset_[1] + 1];
      f32 const m = fmaxf(l0, l1);
      f32 const e0 = expf(l0 - m), e1 = expf(l1 - m);
      f32 const p = e1 / (e0 + e1);
      if (!(p >= t)) continue;
      if (count == kMaxCandidates) {
        FD_ERR("FD decoder: too many candidates!\n");
        return false;
      }
      sCIspFwDetectorFace& f = candidates_[count++];
      f = sCIspFwDetectorFace{};  // no stale scratch bytes reach the results
      f32 const* d = cell + groupOffset_[0];
      f32 const cx = static_cast<f32>(c * 32 + 16) + d[0], cy = static_cast<f32>(r * 32 + 16) + d[1];
      f.primary = 0;
      f.x = (cx - 0.5f * d[2]) / scale;
      f.y = (cy - 0.5f * d[3]) / scale;
      f.w = d[2] / scale;
      f.h = d[3] / scale;
      f.score = p;
      f.pose[0] = expectation(cell, 2, bins_[0]);
      f.pose[1] = expectation(cell, 3, bins_[1]);
      f.pose[2] = expectation(cell, 4, bins_[2]);
      f.z = expectation(cell, 5, bins_[3]);
      f.orientation = OrientationOf(f.pose[2]);
      f.trackReset = 0;
      f32 const zero = 0.0f;
      memcpy(f.detectorFace + 20, &zero, 4);
    }
  }
  if (count == 0) return true;
  bmHeapsort(candidates_, count, sizeof(sCIspFwDetectorFace), ScoreLess);

  u32 faces = 0;
  for (u32 i = 0; i < count && faces < kMaxFaces; ++i) {
    sCIspFwDetectorFace const& f = candidates_[i];
    bool dropped = false;
    for (u32 k = 0; k < faces && !dropped; ++k) {
      sCIspFwDetectorFace const& K = results.faces[k];
      dropped = fwDetectorSameFace(f.x, f.y, f.w, f.h, K.x, K.y, K.w, K.h);
    }
    if (dropped) continue;
    results.faces[faces] = f;
    kept_[faces] = i;
    ++faces;
  }
  results.faceCount = faces;

  unsigned valid = 0;
  unsigned chosen = selectFace(results.faces, faces, config_.selectionThreshold, valid);
  thresholdUsed = config_.selectionThreshold;
  if (high && chosen == faces) {
    chosen = selectFace(results.faces, faces, config_.selectionThresholdHigh, valid);
    thresholdUsed = config_.selectionThresholdHigh;
  }
  results.validFaceCount = valid;
  if (chosen == faces) {
    clearTrack();
    return true;
  }
  sCIspFwDetectorFace& face = results.faces[chosen];
  face.primary = 1;
  if (singleFrameMode_) {
    face.trackReset = 1;
    return true;
  }
  bool continues = false;
  if (trackValid_) {
    elapsed_ = timestamp - lastTimestamp_;
    sCIspFwDetectorBoundingBox last;
    memcpy(&last, lastFace_, sizeof last);
    continues = elapsed_ <= kTrackGap && fwDetectorSameFace(face.x, face.y, face.w, face.h, last.x, last.y, last.w, last.h);
    if (!continues)
      for (auto& f : filters_) fwDetectorSmootherReset(f);
  }
  if (!continues) elapsed_ = 0, face.trackReset = 1;
  face.pose[0] = fwDetectorSmootherUpdate(filters_[0], face.pose[0]);
  face.pose[1] = fwDetectorSmootherUpdate(filters_[1], face.pose[1]);
  face.pose[2] = fwDetectorSmootherUpdate(filters_[2], face.pose[2]);
  face.z = fwDetectorSmootherUpdate(filters_[3], face.z);
  face.orientation = OrientationOf(face.pose[2]);
  memcpy(lastFace_, &face, sizeof lastFace_);
  lastTimestamp_ = timestamp;
  trackValid_ = 1;
  return true;
}

void fwDetectorFdApplyFakeBox(u32 box, u32 srcWidth, u32 srcHeight, sCIspFwDetectorFDResults& results) {
  sCIspFwDetectorFace& f = results.faces[0];
  f32 const w = static_cast<f32>(srcWidth), h = static_cast<f32>(srcHeight);
  f.primary = 1;
  f.x = static_cast<f32>(box >> 24) / 256.0f * w;
  f.y = static_cast<f32>((box >> 16) & 255) / 256.0f * h;
  f.w = static_cast<f32>((box >> 8) & 255) / 256.0f * w;
  f.h = static_cast<f32>(box & 255) / 256.0f * h;
  f.score = 0.999f;
  f.z = 600.0f;
  results.faceCount = 1;
  results.validFaceCount = 1;
}

/*
 * Measures the distance of a detected face from a depth map and turns it into quality flags, a
 * pass decision and a hint for the user. For each frame the median depth around the middle of the
 * face box is smoothed over successive frames of the same face. The last distance and the last
 * non-zero status are held for a limited time, so short gaps do not change the verdict. In
 * single-frame mode no such history is used. Starting clears the history and must come before the
 * first frame.
 */
#include "filters/DCN/modules/fd/FwDetectorUxFeedbackProc.h"

#include "lumo/CLogger.h"

#define UX_ERR(format, ...) CLogger::Error("ERR: ", FWDETECTOR_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// Depth of the 1104 x 1312 infrared frame: 150 .. 800, at least 35 % of the
// samples in range.
FwDetectorUxFeedbackProcConfig const gFwDetectorUxFeedbackProcConfig = {1312, 1104, 150, 800, 0.35f};

char const* fwDetectorVersion() { return "0fb6bd8"; }

namespace {

// Time-stamp spans: the last distance and a held status expire, a depth map
// is stale, a track is lost.
constexpr u64 kHoldSpan = 3000000;
// Used twice: as the greatest age of a depth map against now, and as the longest gap between two
// maps of one track.
constexpr u64 kDepthSpan = 600000;
constexpr u32 kStatusBlocked = 2;
constexpr float kNearDistance = 200.0f;
constexpr float kFarZ = 600.0f;
// Each side of the face box shrinks by this part of its size for sampling.
constexpr float kInset = 0.3578125f;

struct Box {
  float x, y, w, h;
};
// Reads four floats that begin 4 bytes into the face record.
Box BoxOf(u8 const* bytes) {
  Box b;
  memcpy(&b, bytes + 4, sizeof b);
  return b;
}

// The same face in two frames: centres within the summed widths / 1.5
// horizontally and half the summed heights vertically.
bool SameFace(Box const& a, Box const& b) {
  // Two boxes 300 wide and 400 high match while their centres are at most 400 apart in either
  // direction.
  float const dx = fabsf((a.x + a.w / 2.0f) - (b.x + b.w / 2.0f));
  float const dy = fabsf((a.y + a.h / 2.0f) - (b.y + b.h / 2.0f));
  return dx <= (a.w + b.w) / 1.5f && dy <= (a.h + b.h) * 0.5f;
}

// Ascending heapsort of 16-bit values.
void SortU16(u16* v, unsigned n) {
  auto sift = [v](unsigned p, unsigned end) {
    for (;;) {
      unsigned c = 2 * p + 1;
      if (c >= end) return;
      if (c + 1 < end && v[c + 1] > v[c]) ++c;
      if (v[c] <= v[p]) return;
      u16 const t = v[c];
      v[c] = v[p], v[p] = t;
      p = c;
    }
  };
  if (n < 2) return;
  for (unsigned p = n / 2; p-- > 0;) sift(p, n);
  for (unsigned k = n - 1; k > 0; --k) {
    u16 const t = v[0];
    v[0] = v[k], v[k] = t;
    sift(0, k);
  }
}

// A buffer of 16-bit pixels whose rows all lie within its stride.
bool UsableDepth(FwDetectorBuffer const* d) {
  return d != nullptr && d->data != 0 && d->width != 0 && d->height != 0 && d->stride >= 2ull * d->width;
}

}  // namespace

FwDetectorUxFeedbackProc::FwDetectorUxFeedbackProc() {}

// Refuses bad settings before any member changes. Equal depth limits are accepted and admit a
// single value.
bool FwDetectorUxFeedbackProc::start(FwDetectorUxFeedbackProcConfig const* config, bool singleFrameMode,
                                     SysPlatformId platform) {
  if (platform == 0) {
    UX_ERR("Unknown platform ID!\n");
    return false;
  }
  if (config->srcWidth == 0 || config->srcHeight == 0) {
    UX_ERR("Invalid original image width or height!\n");
    return false;
  }
  if (config->depthHigh < config->depthLow) {
    UX_ERR("Invalid depth value range!\n");
    return false;
  }
  m_srcWidth = config->srcWidth;
  m_srcHeight = config->srcHeight;
  m_depthLow = config->depthLow;
  m_depthHigh = config->depthHigh;
  m_acceptedFraction = config->acceptedFraction;
  m_singleFrameMode = singleFrameMode;
  m_platform = platform;
  // -1 stands for no known distance, while 0 stands for a measurement that failed.
  m_lastDistance = -1.0f;
  m_heldStatus = 0;
  // With this at 0 the stored face is not compared, so m_lastFace needs no clearing.
  m_trackValid = 0;
  m_lastDepthTimestamp = 0;
  m_smoother.state = 0;
  m_lastDistanceTime = 0;
  m_heldStatusTime = 0;
  return true;
}

// Returns the median depth of a regular grid of samples, or 0 when the map is unusable or too few
// samples lie in range.
float FwDetectorUxFeedbackProc::computeDepthDistance(FwDetectorBuffer const* depth,
                                                     sCIspFwDetectorBoundingBox const* box) {
  if (!UsableDepth(depth)) return 0.0f;
  float const sx = static_cast<float>(depth->width) / static_cast<float>(m_srcWidth);
  float const sy = static_cast<float>(depth->height) / static_cast<float>(m_srcHeight);
  // Only the middle 28.4 % of the box is sampled in each direction. For x = 300, w = 400 and sx =
  // 0.5 the samples run from 221.56 to 278.44.
  float const left = sx * box->x + sx * (kInset * box->w);
  float const right = sx * (box->x + box->w) - sx * (kInset * box->w);
  float const top = sy * box->y + sy * (kInset * box->h);
  float const bottom = sy * (box->y + box->h) - sy * (kInset * box->h);
  // Dividing by one less than the sample count puts the first and last samples on the two edges.
  float const stepX = (right - left) / static_cast<float>(kGridSamples - 1);
  float const stepY = (bottom - top) / static_cast<float>(kGridSamples - 1);
  u8 const* base = fwDetectorData<u8 const>(*depth);
  unsigned count = 0;
  for (unsigned j = 0; j < kGridSamples; ++j) {
    u32 const row = fwDetectorNearestU32(top + static_cast<float>(j) * stepY);
    // Samples off the map are skipped but still weigh against the accepted fraction, which is
    // taken of kMaxSamples.
    if (row >= depth->height) continue;
    for (unsigned i = 0; i < kGridSamples; ++i) {
      u32 const col = fwDetectorNearestU32(left + static_cast<float>(i) * stepX);
      if (col >= depth->width) continue;
      u16 pixel;
      memcpy(&pixel, base + static_cast<size_t>(row) * depth->stride + 2u * col, 2);
      // The low three bits are dropped before the comparison, so limits of 150 and 800 admit raw
      // pixels from 1200 to 6407.
      u16 const value = static_cast<u16>(pixel >> 3);
      if (value >= m_depthLow && value <= m_depthHigh) m_samples[count++] = value;
    }
  }
  // An empty set has no median, whatever the accepted fraction.
  if (count == 0 || static_cast<float>(count) / static_cast<float>(kMaxSamples) < m_acceptedFraction) return 0.0f;
  SortU16(m_samples, count);
  // An odd count has one middle value; an even one averages two, so 400 and 410 give 405.
  if (count % 2 == 1) return static_cast<float>(m_samples[count / 2]);
  return (static_cast<float>(m_samples[count / 2 - 1]) + static_cast<float>(m_samples[count / 2])) / 2.0f;
}

bool FwDetectorUxFeedbackProc::process(FwDetectorBuffer const* depth, u64 depthTimestamp, u64 now,
                                       FwDetectorFpdStatus status, unsigned /*reserved*/,
                                       sCIspFwDetectorFace const* face, sCIspFwDetectorADResults* results) {
  // The history is copied out before this frame alters it, so the results show the state the frame
  // started from.
  results->trackValid = m_trackValid;
  memcpy(results->lastFace, m_lastFace, sizeof results->lastFace);
  results->lastDepthTimestamp = m_lastDepthTimestamp;
  results->distanceSmootherState = m_smoother.state;
  results->distanceSmootherLevel = m_smoother.level;
  results->distanceSmootherTrend = m_smoother.trend;
  results->lastDistance = m_lastDistance;
  results->heldStatus = m_heldStatus;
  results->lastDistanceTime = m_lastDistanceTime;
  results->heldStatusTime = m_heldStatusTime;
  results->singleFrameMode = m_singleFrameMode;
  results->acceptedFraction = m_acceptedFraction;
  results->depthTimestamp = depthTimestamp;
  results->now = now;
  results->status = status;
  results->distance = -1.0f;

  float d = m_lastDistance;
  u32 h = m_heldStatus;
  if (m_singleFrameMode) {
    d = m_lastDistance = -1.0f;
    h = m_heldStatus = 0;
  } else {
    // The subtraction is unsigned, so a now earlier than the stored time wraps round and also
    // counts as expired.
    if (now - m_lastDistanceTime > kHoldSpan && d >= 0.0f) d = m_lastDistance = -1.0f;
    if (h != 0 && now - m_heldStatusTime > kHoldSpan) h = m_heldStatus = 0;
  }
  // A zero status leaves the held one running; any other replaces it and restarts its time.
  if (status != 0) {
    h = m_heldStatus = status;
    m_heldStatusTime = now;
  }

  if (face->primary == 0 || results->filled == 0) {
    // Ends the track but keeps m_lastDistance, which still counts until it expires.
    m_trackValid = 0;
    m_lastDepthTimestamp = 0;
    m_smoother.state = 0;
  } else if (UsableDepth(depth) && now - depthTimestamp <= kDepthSpan) {
    // Reached only with a fresh map. With a stale or unusable one the track stays, d keeps the
    // held value and results->distance remains -1.
    float const m = computeDepthDistance(depth, reinterpret_cast<sCIspFwDetectorBoundingBox const*>(face));
    d = m;
    if (m > 0.0f && !m_singleFrameMode) {
      Box const current = BoxOf(reinterpret_cast<u8 const*>(face));
      // A track is lost after too long a gap or when the box has moved too far. The smoother then
      // restarts at the new measurement with no trend.
      bool const lost = m_trackValid && (depthTimestamp - m_lastDepthTimestamp > kDepthSpan ||
                                         !SameFace(current, BoxOf(m_lastFace)));
      if (!lost && m_smoother.state != 0) {
        d = fwDetectorSmootherUpdate(m_smoother, m);
      } else {
        m_smoother.level = m, m_smoother.trend = 0.0f, m_smoother.state = 1;
        d = m;
      }
      memcpy(m_lastFace, face, sizeof m_lastFace);
      m_lastDepthTimestamp = depthTimestamp;
      m_trackValid = 1;
    }
    h = m_heldStatus;
    // A failed measurement is stored too, so its 0 keeps raising the no-depth flag until a new
    // measurement or expiry.
    m_lastDistance = d;
    m_lastDistanceTime = now;
    results->distance = d;
  }

  if (h == kStatusBlocked) results->qualityFlags |= FWDETECTOR_QUALITY_BLOCKED;
  if (d == 0.0f) {
    results->qualityFlags |= FWDETECTOR_QUALITY_NO_DEPTH;
    results->pass = 0;
  } else {
    // An earlier refusal is never lifted here: pass stays 1 only if it was 1 and neither flag is
    // set, including flags set by the caller.
    results->pass =
        results->pass == 1 && (results->qualityFlags & (FWDETECTOR_QUALITY_NO_DEPTH | FWDETECTOR_QUALITY_BLOCKED)) == 0;
  }
  // The first match wins. Nearness is judged by the measured depth and farness by the face's own
  // z, so with d = -1 and z = 650 the hint is still too far.
  if (results->qualityFlags & (FWDETECTOR_QUALITY_NO_DEPTH | FWDETECTOR_QUALITY_BLOCKED))
    results->uxFeedback = FWDETECTOR_UX_NO_DISTANCE;
  else if (d > 0.0f && d < kNearDistance)
    results->uxFeedback = FWDETECTOR_UX_TOO_NEAR;
  else if (face->primary && face->z > kFarZ)
    results->uxFeedback = FWDETECTOR_UX_TOO_FAR;
  else
    results->uxFeedback = FWDETECTOR_UX_NONE;
  return true;
}

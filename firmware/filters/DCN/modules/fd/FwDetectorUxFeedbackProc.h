// The primary face's distance from the depth map (the median of a grid of
// samples inside the face box), smoothed while the same face stays in view,
// and the user-feedback hint it gives together with the face network's own
// distance estimate and an outside status.
#pragma once

#include "filters/DCN/modules/fd/FwDetectorAdPostProc.h"
#include "filters/DCN/modules/fd/FwDetectorCommon.h"

struct FwDetectorUxFeedbackProcConfig {
  u32 srcHeight;
  u32 srcWidth;
  u16 depthLow;  // lowest accepted depth value
  u16 depthHigh;
  f32 acceptedFraction;  // fewest accepted samples, of all
};
static_assert(sizeof(FwDetectorUxFeedbackProcConfig) == 16);

// User-feedback hints.
enum : u32 {
  FWDETECTOR_UX_NONE = 0,
  FWDETECTOR_UX_TOO_NEAR = 2,
  FWDETECTOR_UX_TOO_FAR = 4,
  FWDETECTOR_UX_NO_DISTANCE = 64,
};

extern FwDetectorUxFeedbackProcConfig const gFwDetectorUxFeedbackProcConfig;

class FwDetectorUxFeedbackProc {
 public:
  FwDetectorUxFeedbackProc();
  ~FwDetectorUxFeedbackProc() {}

  bool start(FwDetectorUxFeedbackProcConfig const* config, bool singleFrameMode, SysPlatformId platform);
  bool process(FwDetectorBuffer const* depth, u64 depthTimestamp, u64 now, FwDetectorFpdStatus status,
               unsigned reserved, sCIspFwDetectorFace const* face, sCIspFwDetectorADResults* results);
  float computeDepthDistance(FwDetectorBuffer const* depth, sCIspFwDetectorBoundingBox const* box);

 private:
  static constexpr unsigned kGridSamples = 28;
  static constexpr unsigned kMaxSamples = kGridSamples * kGridSamples;

  u32 m_srcWidth = 0;
  u32 m_srcHeight = 0;
  u16 m_depthLow = 0;
  u16 m_depthHigh = 0;
  f32 m_acceptedFraction = 0;
  u8 m_singleFrameMode = 0;
  u8 m_trackValid = 0;
  u8 m_lastFace[28] = {};
  u64 m_lastDepthTimestamp = 0;
  FwDetectorSmoother m_smoother = {0.5f, 0.5f, 0, 0.0f, 0.0f};
  f32 m_lastDistance = -1.0f;
  u32 m_heldStatus = 0;
  u64 m_lastDistanceTime = 0;
  u64 m_heldStatusTime = 0;
  SysPlatformId m_platform = 0;
  u16 m_samples[2 * kMaxSamples] = {};
};

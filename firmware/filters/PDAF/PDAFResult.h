// The phase-detection result the phase-detection filter hands the focus
// filter on "ICPDAFToCAF", and the blend-curve lookup both use.
#pragma once

#include "lumo/lumoTypes.h"

namespace PDAF {

struct CurvePoint {
  float x, y;
};

// Piecewise-linear lookup of x over n nodes, clamped at both ends: the first
// node i >= 1 whose x is above the argument (the last when none) and the one
// before it; nodes of the same x give the earlier node's y. 0 for no nodes,
// the only node's y for one; a NaN argument reads as the first node.
float EstimateCurve(CurvePoint const* nodes, u32 n, float x);

}  // namespace PDAF

// The record as the focus filter copies it: the fields it reads in order,
// then the two debug blocks. Status 0, 1 and 4 hold the lens, 2 and 3 let
// phase detection drive it, 5 and above are ignored.
struct CPDAFResult {
  enum : u32 { kCandidates = 32, kDebugBytes = 25912, kEngineDebugBytes = 4144, kStatusLimit = 5 };
  u32 status;
  float confidence;  // -1.0: none
  s16 position;      // the lens position the result was measured at, 0-255
  s16 nearStep;
  float lensTarget;  // the lens position phase detection asks for
  s16 maxStep;
  u8 activeFlag;
  u8 focusNow;
  PDAF::CurvePoint blendCurve[8];  // the blend weight by distance
  u32 sceneClass;
  u32 focusNowAckId;
  u16 confidenceWord;
  u8 edge;
  u8 requestContrastSearch;
  u8 candidatePositions[kCandidates];
  s16 candidateCount;  // at most kCandidates
  u8 defocusDetected;
  u8 hold;
  u8 regionType;
  u8 reserved[3];
  u32 windowId;
  u32 rect[3][4];  // x, y, width, height in thousandths
  s16 debugSize;
  u8 debug[kDebugBytes];
  u8 engineDebug[kEngineDebugBytes];
};

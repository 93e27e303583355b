// The face network's output decoder: scores the cells of the output grid,
// decodes a box and four binned regressions per strong cell, suppresses
// duplicates, chooses a primary face and smooths its pose and distance.
#pragma once

#include "filters/DCN/modules/fd/FwDetectorCommon.h"

enum eCIspFwDetectorFdSensitivity : u32 {
  kFwDetectorFdSensitivityNormal = 0,
  kFwDetectorFdSensitivityHigh = 1,
};

struct FwDetectorFdDecoderConfig {
  u32 srcWidth;
  u32 srcHeight;
  u32 netWidth;
  u32 netHeight;
  f32 selectionThreshold;
  f32 selectionThresholdHigh;
  f32 candidateThreshold;
  u32 channels[6];  // box, face logits, pose 0, pose 1, pose 2 (roll), distance
};
static_assert(sizeof(FwDetectorFdDecoderConfig) == 52, "thirteen words");

// Field of view in source pixels; a radius of 0 or less disables it.
struct sCIspFwDetectorFdFov {
  f32 cx;
  f32 cy;
  f32 radius;
};

#pragma pack(push, 4)
struct sCIspFwDetectorFdPostProcCheckpoint {
  u32 trackValid;
  u8 lastFace[28];
  u64 lastTimestamp;
  u64 elapsed;
  struct {
    u32 state;
    f32 level;
    f32 trend;
  } filters[4];
};
static_assert(sizeof(sCIspFwDetectorFdPostProcCheckpoint) == 96, "checkpoint is 96 bytes");

struct sCIspFwDetectorFDResults {
  char configVersion[8];
  char moduleVersion[8];
  sCIspFwDetectorFace faces[16];
  u32 faceCount;
  u32 validFaceCount;
  f32 selectionThreshold;
  f32 candidateThreshold;
  u32 singleFrameMode;
  f32 distanceScale;
  f32 distanceOffset;
  sCIspFwDetectorFdPostProcCheckpoint checkpoint;
};
#pragma pack(pop)
static_assert(sizeof(sCIspFwDetectorFDResults) == 1484, "results are 1,484 bytes");

class FwDetectorFdDecoder {
 public:
  static constexpr u32 kMaxCandidates = 56;
  static constexpr u32 kMaxFaces = 16;
  static constexpr u32 kScratchBytes = kMaxCandidates * sizeof(sCIspFwDetectorFace) + kMaxFaces * 4;  // 4,768
  static constexpr u32 kMaxBins = 256;

  FwDetectorFdDecoder();

  bool start(FwDetectorFdDecoderConfig const& config, FwDetectorBuffer const& binsGroup3,
             FwDetectorBuffer const& binsGroup2, FwDetectorBuffer const& binsGroup4,
             FwDetectorBuffer const& binsGroup5, FwDetectorBuffer const& scratch, bool singleFrameMode,
             sCIspFwDetectorFdFov const& fov);
  bool process(FwDetectorBuffer const& netOutput, u64 timestamp, eCIspFwDetectorFdSensitivity sensitivity,
               sCIspFwDetectorFDResults& results, f32& thresholdUsed);
  unsigned selectFace(sCIspFwDetectorFace const* faces, unsigned count, float threshold, unsigned& validCount) const;

  void setSingleFrameMode(bool on);
  void setFov(sCIspFwDetectorFdFov const& fov) { fov_ = fov; }
  void resumeFromCheckpoint(sCIspFwDetectorFdPostProcCheckpoint const& checkpoint);
  void checkpoint(sCIspFwDetectorFdPostProcCheckpoint& out) const;
  // Forgets the scratch memory; start again before further use.
  void stop();

  FwDetectorFdDecoderConfig const& config() const { return config_; }
  bool singleFrameMode() const { return singleFrameMode_ != 0; }

 private:
  void clearTrack();
  f32 expectation(f32 const* cell, unsigned group, FwDetectorBuffer const& bins) const;

  FwDetectorFdDecoderConfig config_;
  u32 channelsPerCell_;
  u32 groupOffset_[6];
  FwDetectorBuffer bins_[4];  // groups 2, 3, 4, 5
  sCIspFwDetectorFace* candidates_;
  u32* kept_;
  u32 singleFrameMode_;
  sCIspFwDetectorFdFov fov_;
  u8 trackValid_;
  u8 lastFace_[28];
  u64 lastTimestamp_;
  u64 elapsed_;
  FwDetectorSmoother filters_[4];  // pose 0, pose 1, pose 2, z
};

// Area of the rectangle [x, x + w] by [y, y + h] inside the disc of centre
// (cx, cy) and radius r.
float fwDetectorRectCircleIntersectArea(float x, float y, float w, float h, float cx, float cy, float r);
// Whether two boxes are taken for the same face: centres within the summed
// widths over 1.5 horizontally and half the summed heights vertically.
bool fwDetectorSameFace(f32 x, f32 y, f32 w, f32 h, f32 xK, f32 yK, f32 wK, f32 hK);

// Replaces the frame's faces by one primary face from a packed box: bytes 3
// to 0 of box are x, y, width and height in 256ths of the source image;
// score 0.999, distance 600.
void fwDetectorFdApplyFakeBox(u32 box, u32 srcWidth, u32 srcHeight, sCIspFwDetectorFDResults& results);

// Back half of the face network: dequantises the 8 by 7 feature grid, runs
// the gated recurrent layer over every cell, projects each cell to the output
// channels and decodes them into faces, then corrects their distances.
#pragma once

#include "filters/DCN/modules/fd/FwDetectorCommon.h"
#include "filters/DCN/modules/fd/FwDetectorFdDecoder.h"

// The weight table the filter passes (1,352,888 bytes).
struct FwDetectorFdPostProcConfig {
  static constexpr u32 kGruFloats = 284250;  // 3 x 128 x 250, 3 x 250 x 250, 3 x 250
  static constexpr u32 kProjectionFloats = 53714;  // 214 x 250, then 214
  static constexpr u32 kBins = 52;
  char version[8];
  u32 srcHeight;
  u32 srcWidth;
  u32 distanceCorrectionDisabled;
  u32 unused;
  u32 outputFormat;
  f32 selectionThreshold;
  f32 selectionThresholdHigh;
  f32 candidateThreshold;
  char inputName[64];
  char outputName[64];
  f32 dequantLow;
  f32 dequantHigh;
  f32 gru[kGruFloats];
  f32 projection[kProjectionFloats];
  u32 channels[6];
  f32 bins[4][kBins];  // groups 2, 3, 4, 5
};
static_assert(sizeof(FwDetectorFdPostProcConfig) == 1352888, "weight table is 1,352,888 bytes");

// The working memory the filter provides.
struct FwDetectorFdPostProcState {
  static constexpr u32 kBytes = 2128476;
  static constexpr u32 kScratchOffset = 1353712;
  static constexpr u32 kScratchBytes = 387376;
  u8 bytes[kBytes];
};

struct FwDetectorGruConfigInternal {
  u32 gridWidth;
  u32 gridHeight;
  u32 steps;
};

class FwDetectorGru {
 public:
  FwDetectorGru();
  bool start(FwDetectorGruConfigInternal const& config, FwDetectorBuffer const& W_r, FwDetectorBuffer const& W_z,
             FwDetectorBuffer const& W_h, FwDetectorBuffer const& U_r, FwDetectorBuffer const& U_z,
             FwDetectorBuffer const& U_h, FwDetectorBuffer const& b_r, FwDetectorBuffer const& b_z,
             FwDetectorBuffer const& b_h, FwDetectorBuffer const& scratch);
  // outputs: one descriptor per step.
  bool process(FwDetectorBuffer const& input, FwDetectorBuffer const* outputs);
  void stop();
  u32 hidden() const { return hidden_; }

 private:
  u32 inputSize_;
  u32 hidden_;
  u32 gridWidth_;
  u32 gridHeight_;
  u32 steps_;
  // W_r, U_r, W_z, U_z, W_h, U_h, b_r, b_z, b_h
  FwDetectorBuffer weights_[9];
  FwDetectorBuffer H_, R_, Z_, C_;
};

class FwDetectorFdPostProc {
 public:
  FwDetectorFdPostProc();
  ~FwDetectorFdPostProc() {}

  bool start(FwDetectorFdPostProcConfig const& config, FwDetectorOcStorage const& oc,
             FwDetectorFdPostProcState& state, bool singleFrameMode, sCIspFwDetectorFdFov const& fov,
             SysPlatformId platform);
  bool process(FwDetectorBuffer& netOutput, u64 timestamp, eCIspFwDetectorFdSensitivity sensitivity,
               sCIspFwDetectorFDResults& results);
  void setOnlineCustomization(FwDetectorOcStorage const& oc);
  void setSingleFrameMode(bool on) { decoder_.setSingleFrameMode(on); }
  void setFov(sCIspFwDetectorFdFov const& fov) { decoder_.setFov(fov); }
  void resumeFromCheckpoint(sCIspFwDetectorFdPostProcCheckpoint const& checkpoint) {
    decoder_.resumeFromCheckpoint(checkpoint);
  }
  void stop();

  f32 distanceScale() const { return distanceScale_; }
  f32 distanceOffset() const { return distanceOffset_; }

 private:
  char version_[8];
  u32 distanceCorrectionDisabled_;
  u32 outputFormat_;
  f32 dequantLow_;
  f32 dequantHigh_;
  FwDetectorGru gru_;
  u32 channels_;
  FwDetectorBuffer projection_;
  FwDetectorBuffer projectionBias_;
  FwDetectorFdDecoder decoder_;
  FwDetectorBuffer recurrentInput_;
  FwDetectorBuffer recurrentOutput_;
  FwDetectorBuffer projectedOutput_;
  f32 distanceScale_;
  f32 distanceOffset_;
  SysPlatformId platform_;
};

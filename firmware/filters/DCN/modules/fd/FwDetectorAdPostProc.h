// Interpretation of the attention networks' outputs for the primary face:
// the attention and glasses probabilities (attention optionally smoothed),
// seven landmarks by soft arg-max over a 16 x 16 heat-map grid, an occlusion
// map with four regional scores, a box refined from the landmarks, and the
// quality flags and verdict of the face.
#pragma once

#include "filters/DCN/modules/fd/FwDetectorCommon.h"

struct FwDetectorAdPostProcConfig {
  char version[8];
  u32 srcHeight;
  u32 srcWidth;
  f32 regressionThreshold;  // face score from which the detector's box is kept
  u32 smoothing;            // nonzero: smooth the attention probability
  f32 attentionThreshold;
  f32 attentionLow;  // attention logits of the 8-bit range
  f32 attentionHigh;
  f32 glassesThreshold;
  f32 glassesLow;
  f32 glassesHigh;
  f32 occlusionThreshold;
  f32 heatLow;  // heat-map logits of the 8- and 16-bit ranges
  f32 heatHigh;
  u32 format;      // pixel format of both outputs
  u32 regression;  // nonzero: refine the box from the landmarks
};
static_assert(sizeof(FwDetectorAdPostProcConfig) == 68);

// The caller's scratch for the heat maps, the face mask, the morphology map
// and the cell-centre table.
struct FwDetectorAdPostProcState {
  u8 bytes[10304 + 3];
};

struct sCIspFwDetectorLandmark {
  f32 x;
  f32 y;
  f32 valid;  // 1 found, 0 not found
};
struct sCIspFwDetectorFacialLandmarks {
  sCIspFwDetectorLandmark point[7];
};
static_assert(sizeof(sCIspFwDetectorFacialLandmarks) == 84);

// Quality flags of a face.
enum : u32 {
  FWDETECTOR_QUALITY_NOT_PRIMARY = 0x01,
  FWDETECTOR_QUALITY_TOO_NEAR = 0x02,
  FWDETECTOR_QUALITY_TOO_FAR = 0x04,
  FWDETECTOR_QUALITY_POSE = 0x08,
  FWDETECTOR_QUALITY_NOT_ATTENTIVE = 0x10,
  FWDETECTOR_QUALITY_OCCLUDED = 0x20,
  FWDETECTOR_QUALITY_NO_DEPTH = 0x100,
  FWDETECTOR_QUALITY_BLOCKED = 0x200,
};

// Mode bits of a post-processing call.
enum : u32 {
  FWDETECTOR_AD_MODE_LOW_THRESHOLD = 0x1,  // attention threshold times 0.6
  FWDETECTOR_AD_MODE_STRICT = 0x2,         // near/far 250/500, occlusion fails the face
};

#pragma pack(push, 4)
// The per-face attention result; fields from `singleFrameMode` on belong to
// the user-feedback distance.
struct sCIspFwDetectorADResults {
  char configVersion[8];
  char moduleVersion[8];
  u32 tag;
  i16 cropX;
  i16 cropY;
  u16 cropWidth;
  u16 cropHeight;
  u8 attentive;
  u8 reserved0[3];
  f32 attention;
  u8 glasses;
  u8 reserved1[3];
  f32 glassesProbability;
  u8 reserved2[16];
  sCIspFwDetectorFacialLandmarks landmarks;  // source pixels
  u8 occluded;
  u8 reserved3[3];
  f32 occlusionMap[12][12];  // the face box, image orientation
  u32 occlusionBits;
  f32 occlusionScore[4];  // regions A, B, C, D
  u32 filled;
  u8 pass;
  u8 reserved4[3];
  u32 qualityFlags;
  u32 uxFeedback;
  u8 attnPresent;
  u8 heatPresent;
  u8 reserved5[2];
  f32 attentionThreshold;
  u32 smootherState;
  f32 smootherLevel;
  f32 smootherTrend;
  u8 reserved6[24];
  u32 mode;
  // User-feedback distance.
  u8 singleFrameMode;
  u8 reserved7[3];
  f32 acceptedFraction;
  f32 distance;
  u64 depthTimestamp;
  u64 now;
  u32 status;
  u8 trackValid;
  u8 reserved8[3];
  u8 lastFace[28];
  u64 lastDepthTimestamp;
  u32 distanceSmootherState;
  f32 distanceSmootherLevel;
  f32 distanceSmootherTrend;
  f32 lastDistance;
  u32 heldStatus;
  u64 lastDistanceTime;
  u64 heldStatusTime;
};
#pragma pack(pop)
static_assert(sizeof(sCIspFwDetectorADResults) == 916);
static_assert(offsetof(sCIspFwDetectorADResults, landmarks) == 60);
static_assert(offsetof(sCIspFwDetectorADResults, occlusionMap) == 148);
static_assert(offsetof(sCIspFwDetectorADResults, filled) == 744);
static_assert(offsetof(sCIspFwDetectorADResults, mode) == 804);
static_assert(offsetof(sCIspFwDetectorADResults, depthTimestamp) == 820);
static_assert(offsetof(sCIspFwDetectorADResults, lastFace) == 844);
static_assert(offsetof(sCIspFwDetectorADResults, heldStatusTime) == 908);

extern FwDetectorAdPostProcConfig const gFwDetectorAdPostProcConfig;

class FwDetectorAdPostProc {
 public:
  FwDetectorAdPostProc();
  ~FwDetectorAdPostProc() {}

  bool start(FwDetectorAdPostProcConfig const* config, FwDetectorOcStorage const* oc,
             FwDetectorAdPostProcState* state, SysPlatformId platform);
  void setOnlineCustomization(FwDetectorOcStorage const* oc);
  bool computeAttnGlassesScores(FwDetectorBuffer const* attnOutput, bool reset, f32* attention, f32* glasses);
  bool process(FwDetectorBuffer const* attnOutput, FwDetectorBuffer const* heatOutput, unsigned mode, unsigned tag,
               sCIspFwDetectorFace* face, sCIspFwDetectorADResults* results);

 private:
  bool decodeHeatMaps(FwDetectorBuffer const* heat);
  void findLandmarks(sCIspFwDetectorFacialLandmarks* lm) const;
  bool refineBox(sCIspFwDetectorFace* face, sCIspFwDetectorADResults const* results);

  char m_version[8] = {};
  u32 m_srcWidth = {};
  u32 m_srcHeight = {};
  f32 m_regressionThreshold = {};
  u32 m_smoothing = {};
  f32 m_attentionThreshold = {};
  f32 m_workingAttentionThreshold = {};
  f32 m_attentionLow = 0, m_attentionHigh = 0;
  f32 m_glassesLow = 0, m_glassesHigh = 0;
  f32 m_heatLow = 0, m_heatHigh = 0;
  f32 m_glassesThreshold = {};
  f32 m_occlusionThreshold = {};
  u32 m_format = {};
  u32 m_regression = {};
  FwDetectorSmoother m_smoother = {};
  FwDetectorBuffer m_heat = {};  // 16 rows of 16 cells x 8 channels
  FwDetectorBuffer m_mask = {};  // 16 x 16
  FwDetectorBuffer m_morph = {};  // 16 x 16
  f32* m_cellCentre = {};  // 16 cell centres, (2i + 1) / 32
  FwDetectorBuffer m_heatCore = {};  // the 12 x 12 cells over the face box
  FwDetectorBuffer m_maskCore = {};
  SysPlatformId m_platform = {};
};

// The kernels of the post-processing; strides in bytes.
float fwDetectorSampleBilinear(f32 const* map, unsigned colStride, unsigned rowStride, unsigned n, float x, float y);
float fwDetectorSegmentOcclusion(f32 const* map, unsigned colStride, unsigned rowStride, unsigned n,
                                 sCIspFwDetectorLandmark const* P, sCIspFwDetectorLandmark const* Q);
bool occlusionFlag(f32 const* map, unsigned colStride, unsigned rowStride, unsigned n,
                   sCIspFwDetectorFacialLandmarks const* lm, float threshold, unsigned* bits, f32* scoreA,
                   f32* scoreB, f32* scoreC, f32* scoreD);
void fwDetectorWriteOcclusionMap(f32 const* src, unsigned rowStride, unsigned step, unsigned channel,
                                 unsigned orientation, f32 (*dst)[12]);
void fwDetectorSumLandmarks(f32 const* heat, unsigned heatRowStride, unsigned n, unsigned reserved,
                            unsigned excludedChannel, unsigned maskRowStride, f32* mask);
void fwDetectorDilateBox3x3(FwDetectorBuffer const* src, FwDetectorBuffer const* dst);
void fwDetectorErodeBox3x3(FwDetectorBuffer const* src, FwDetectorBuffer const* dst);
void fwDetectorFilterOuterOcclusion(f32 const* mask, unsigned maskRowStride, unsigned n, unsigned channels,
                                    unsigned channel, unsigned heatRowStride, f32* heat, float threshold);
bool fwDetectorFaceBBoxRegress(f32 const* landmarks, unsigned byteCount, float score, float threshold, f32* x, f32* y,
                               f32* w, f32* h);

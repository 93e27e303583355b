// The part-model body detector's post-processing, as pure functions: model
// choice from the gravity direction, scored candidates from the two
// response maps of a model run, suppression of overlapping boxes, recovery
// of lost boxes from weak candidates, smoothing against the previous frame,
// the inner box of the best box, and the region-of-interest record.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

namespace dpm {

enum : u32 {
  kModels = 8,
  kMaxLevels = 40,
  kMaxFilters = 16,
  kPartLayouts = 120,
  kMaxCandidates = 1024,
  kMaxBoxes = 10,
  kInnerWeights = 504,
  kResponseBytes = 898752,
  kScratchBytes = 3539200,
  kImageWidth = 512,
  kHeightTall = 384,
  kHeightWide = 288,
  kDebugWords = 15,
  kDebugBytes = 60,
  kRecoveryRuns = 15,
};

// A map's layout: words 2, 3, 4 are read.
struct sMapLayout {
  u32 reserved0, reserved1;
  u32 xStride, yStride, offset;
  u32 reserved5, reserved6;
};
static_assert(sizeof(sMapLayout) == 28);

struct sFilterBox {
  float dx, dy, width, height;
  u32 reserved[4];
};
static_assert(sizeof(sFilterBox) == 32);

// A model's post-processing configuration, as the image stores it.
struct DPMPostProcCfgType {
  u32 levelCount;              // 0x000
  u32 filterCount;             // 0x004
  u32 reserved08;              // 0x008
  u32 responseOffset;          // 0x00C
  u32 partLevelStep;           // 0x010
  u32 partGroupSize;           // 0x014
  u32 reserved18;              // 0x018
  u32 widthA[kMaxLevels];      // 0x01C
  u32 heightA[kMaxLevels];     // 0x0BC
  u32 widthB[kMaxLevels];      // 0x15C
  u32 heightB[kMaxLevels];     // 0x1FC
  u8 reserved29C[0x69C - 0x29C];
  float scoreThreshold;        // 0x69C
  float containmentThreshold;  // 0x6A0
  float iouThreshold;          // 0x6A4
  float levelScale[kMaxLevels];            // 0x6A8
  float filterBias[kMaxLevels][kMaxFilters];  // 0x748
  sFilterBox filterBox[kMaxFilters];        // 0x1148
  u32 rootWidth, rootHeight;   // 0x1348
  float firstWeight;           // 0x1350
  float scoreConstant;         // 0x1354
  float secondWeight;          // 0x1358
  u8 reserved135C[0x1384 - 0x135C];
  sMapLayout rootLayout[kMaxLevels];    // 0x1384
  sMapLayout partLayout[kPartLayouts];  // 0x17E4
  sMapLayout innerLayout[kMaxLevels];   // 0x2504
  float smoothingWeight;       // 0x2964
  u32 trackingOn;              // 0x2968
  float weakMargin;            // 0x296C
  u32 reserved2970;            // 0x2970
  u32 innerWidth, innerHeight;  // 0x2974
  u32 innerFeatures;           // 0x297C
  float innerBias;             // 0x2980
  float innerThreshold;        // 0x2984
  float innerWeights[kInnerWeights];  // 0x2988
  u8 reserved3168[12672 - 0x3168];
};
static_assert(sizeof(DPMPostProcCfgType) == 12672);
static_assert(offsetof(DPMPostProcCfgType, scoreThreshold) == 0x69C);
static_assert(offsetof(DPMPostProcCfgType, filterBias) == 0x748);
static_assert(offsetof(DPMPostProcCfgType, rootWidth) == 0x1348);
static_assert(offsetof(DPMPostProcCfgType, rootLayout) == 0x1384);
static_assert(offsetof(DPMPostProcCfgType, partLayout) == 0x17E4);
static_assert(offsetof(DPMPostProcCfgType, innerLayout) == 0x2504);
static_assert(offsetof(DPMPostProcCfgType, innerWidth) == 0x2974);
static_assert(offsetof(DPMPostProcCfgType, innerWeights) == 0x2988);

struct DPMPostPRocCandidateDataType {
  u32 level, filter, cellX, cellY;
  float scale;
  float x, y, width, height;  // pixels of the 512-wide image
  float score;
  u32 inner;
  float innerX, innerY, innerWidth, innerHeight;
  float innerScore;
};
static_assert(sizeof(DPMPostPRocCandidateDataType) == 64);
using sCandidate = DPMPostPRocCandidateDataType;

// One channel's tracking state.
struct DPMStateType {
  u32 reinitialise;
  u32 busy;
  u64 responseAddress;
  u32 responseSize;
  u32 reserved0[3];
  u32 reservedReset;
  u32 reserved1[2];
  u32 recoveryRuns;
  u32 previousCount;
  u32 weakCount;
  sCandidate weak[kMaxCandidates];
  sCandidate previous[kMaxBoxes];
};
static_assert(sizeof(DPMStateType) == 66232);

// The model for a frame: the orientation index from the gravity vector and
// the camera orientation (0 without a gravity reading), plus 4 for images
// of 288 lines.
u32 OrientationIndex(bool gravityKnown, float x, float y, u32 cameraOrientation);
inline u32 ModelIndex(u32 orientation, bool wide) { return orientation + (wide ? 4 : 0); }

// False for a configuration whose counts or maps do not fit its limits and
// a response buffer of `responseBytes`.
bool ConfigurationFits(DPMPostProcCfgType const& cfg, u32 responseBytes);

// Sorts by descending score, drops boxes that overlap a better one, keeps
// the survivors at the front; their count.
u32 nmsMergeBBox(DPMPostProcCfgType const& cfg, u32 n, sCandidate* candidates, u16 (*lists)[kMaxCandidates]);

// Candidates of the response maps through suppression, recovery,
// smoothing and the inner box; the state's previous boxes become this
// frame's. The count of boxes (may exceed 10 after recovery); 0 for a
// configuration that does not fit.
u32 dpmPostProcessing(DPMPostProcCfgType const& cfg, DPMStateType* state, u8 const* response, u32 responseBytes,
                      sCandidate* candidates, u16 (*lists)[kMaxCandidates]);

void dpmPrepareDebugMeta(DPMPostProcCfgType const& cfg, DPMStateType const& state, u32 out[kDebugWords]);

// Confidence 0-1000 of a score.
i32 Confidence(float score);

// The region-of-interest node (1728 bytes) of a frame's boxes.
void FillROIRecord(u8* node, u32 channel, u64 timeStamp, u32 frameWord, u32 model, u32 imageHeight,
                   sCandidate const* boxes, u32 count, u32 const debug[kDebugWords]);

// The stored models' configurations (built into `out`, model m below 8).
void ModelConfigurationBuild(u32 m, DPMPostProcCfgType* out);

}  // namespace dpm

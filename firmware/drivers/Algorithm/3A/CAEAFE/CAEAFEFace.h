// Face and body metering of the auto-exposure core: the face state it keeps
// across frames, the host's face-metering configuration, and the pure
// computations (trimmed frame mean, face coverage of the tile grid, core-face
// average, histogram target, face-weight filtering, stage compensation,
// global optical flow on the luma thumbnail).
#pragma once

#include <stddef.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFEMetering.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFETypes.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/lumoTypes.h"
#include "service/CROIService.h"

enum : u32 {
  kFDAEMaxFaces = 10,
  kFDAEMaxCoreRects = 5,
  kFDAEThumbRows = 24,
  kFDAEThumbCols = 32,
  kFDAEHistBins = 256,
};

// A rectangle in normalised coordinates (0..1 of the AE window).
struct floatRectangle {
  float x, y, w, h;
};

// Defaults of the host's face-metering configuration p0..p11.
extern sCAEFDExposureParameters const kFDAEDefaultParams;  // 184 614 716 512 2048 20 51 225 768 10 665 972

struct sFDAEExposureDebugParams {
  u32 faceBrightness;       // face mean used
  u32 faceWeightUnfiltered;
  u32 percentileBins[3];
  u32 histogramTarget;
  u32 percentileRatio;
  u32 faceWeight;           // final
  u32 meteredBrightness;
  u32 targetBrightness;
  u32 darkClipped, brightClipped;
};
static_assert(sizeof(sFDAEExposureDebugParams) == 48);

struct sNonFilterParameters {
  u32 blendedMean;    // frame/face blend of the means by the face size
  u32 blendedTarget;  // frame/face blend of the targets
  u32 frameMean;
  u32 p0;
  u32 faceMean;
  u32 p7;
  u32 faceSizeWeight;
};

// The face box, coverage and body metering of the last frame.
struct sBodyDebug {
  sCIspFDRect firstFace;
  u32 coverageSum;
  u32 faceMean;
  u32 bodyCount;
  float bodyWeight;
  u32 bodyAverage;
  u32 darkThreshold;
  u32 meanU, meanC, meanK;
  u32 darkC, darkK, countK;
  i32 confidence;
  u32 darkTestPassed;
  floatRectangle body, upperBody;  // mapped into the window
  u32 reserved[28];
};
static_assert(sizeof(sBodyDebug) == 216);

// The face state of one AE core (allocated zeroed by the core).
struct sCAEFDExposureState {
  u16 faceCoverageMap[16][16];       // tile edge = 256 units
  u32 savedTileBrightness[16][16];
  u32 histogram[kFDAEHistBins];
  u16 faceState;                     // 0 none, 1 appeared, 2 present, 3 stable, 4 just lost, 5 lost
  u16 filteredFaceWeight;            // of 1024
  u32 previousFrameMean, previousFaceMean, previousMetered;
  u16 faceFrameCounter;
  u16 presentCount, absentCount;
  u16 previousThumbnail[kFDAEThumbRows][kFDAEThumbCols];
  u32 lastFlowFrame;
  u16 portraitFlag;
  u16 stageSpare[2];
  u16 stageActive;
  u16 stageWeight;
  u16 stageCounter;
  sCAEFDExposureParameters params;
  sFDAEExposureDebugParams debug;
  sCIspFDProcDescr descr;
  sCIspFDRect faceRects[kFDAEMaxFaces];
  u16 imageWidth, imageHeight;
  sBodyDebug bodyDebug;
  u32 roiFrame;
};
static_assert(offsetof(sCAEFDExposureState, previousThumbnail) == 2582);
static_assert(offsetof(sCAEFDExposureState, bodyDebug) == 4424);
static_assert(sizeof(sCAEFDExposureState) == 4644, "the core allocates 4644 bytes");

enum eFDAEFaceState : u16 {
  kFDAENoFace = 0,
  kFDAEFaceAppeared = 1,
  kFDAEFacePresent = 2,
  kFDAEFaceStable = 3,
  kFDAEFaceJustLost = 4,
  kFDAEFaceLost = 5,
};

// A body found by the region-of-interest service, already mapped into the
// AE window (normalised).
struct sFDAEBody {
  floatRectangle body;       // R1
  floatRectangle upperBody;  // R2
  float storedWidth, storedHeight;  // R1's size as the node stores it
  u32 orientation;           // where R2 lies in R1: 0 top, 1 left, 2 bottom, 3 right
  u8 valid;
};

// A normalised rectangle as the region-of-interest and window services pass it.
struct _sWindowtem {
  float x, y, w, h;
};

// The body record of the region-of-interest service (list 0): header words
// as every region record has them, then the first body.
enum : u32 {
  kROIBodyList = 0,
  kROIBodyFrame = 16,        // u32 frame number
  kROIBodyCount = 20,        // u32
  kROIBodyEntry = 52,
  kROIBodyOrientation = 0,   // u32 within the entry
  kROIBodyRect = 4,          // four floats: the body
  kROIBodyUpperRect = 20,    // four floats: the upper body
  kROIBodyValid = 36,        // u8
  kROIBodyMaxAge = 8,        // frames
};

struct sFDAEStageOutputs {
  u32 stageValue;
  u16 stageCounter;
  u16 stageWeight;
};

// Everything the face metering reads for one frame.
struct sFDAEInputs {
  float faceExposureFactor;
  u32 const (*tileBrightness)[kAEGridCols];  // 16 x 16 used
  u32 const (*tileWeights)[kAEGridCols];
  u32 const* histogram;  // 256 bins, or null when the block is absent
  u16 const* thumbnail;
  u32 thumbnailStep;
  sCIspFDRect const* faces;  // statistics pixels
  i32 faceCount;
  sFDAEBody const* body;
  i32 bodyCount;
  i32 windowX, windowY, windowWidth, windowHeight;
  bool weightBoost;
  bool noCoreBlend;
  u32 bodyMode;
  u32 sceneLux;
  bool first;
  bool stageDetectEnable;
  bool stageTrigger;
  u32* work;  // 256 words for the sort of the trimmed mean (null: on the stack)
};

struct sFDAEOutputs {
  u32 metered;
  u32 target;
  sNonFilterParameters nonFilter;
  sFDAEStageOutputs stage;
  float flashLTMWeight;
};

// Largest r with r x r <= n.
u32 sqrti(u32 n);
// Mean of the brightest 8 x 8 block of the first 16 x 16 tiles.
u32 calculateStageAverage(tAETileGrid const values);
// Mean of the tiles inside the shrunk face boxes; returns 1 when any tile was averaged.
i32 estimateCorefaceAve(tAETileGrid const values, i32 columns, i32 rows, floatRectangle const* faces, i32 count,
                        i32* average);
// Face area per tile of a columns x rows grid over the window (4096 units a side).
u32 AEFaceCoverage(sCIspFDRect const* faces, i32 count, i32 windowX, i32 windowY, i32 windowWidth, i32 windowHeight,
                   i32 columns, i32 rows, u16 coverage[16][16]);
// Body brightness on the thumbnail: average and weight; both 0 when no body is found.
void estimateBodyAve(u16 const* thumbnail, u32 step, sFDAEBody const* body, i32 bodyCount, i32* average,
                     float* weight, sBodyDebug* debug);
// A body rectangle of the region-of-interest output (normalised) into the AE
// window (normalised), through the processing-window service's crops of that
// frame; false when the service or the frame's records are missing.
bool MapBodyRectToThunmbnail(i32 windowX, i32 windowY, i32 windowWidth, i32 windowHeight, u8 channel, bool ownCrop,
                             u32 frameNumber, u8 hShift, u8 vShift, u32 hScale, u32 vScale, _sWindowtem const* in,
                             _sWindowtem* out);
// One global Lucas-Kanade displacement between two rows x columns blocks.
void computeLKOF(float* u, float* v, float const* previous, float const* current, i32 rows, i32 columns);
// Global motion of the thumbnail since the last call.
void computeMotionParameters(u16 const* thumbnail, u32 step, sCAEFDExposureState* state, float* out1, float* out2,
                             bool* valid);
// The face metering of one frame: metered brightness and target.
void computeExposureParameters(sFDAEInputs const& in, sCAEFDExposureState* state, float* previousPercentileRatio,
                               bool* reset, sFDAEOutputs* out);
// (w x a + (1024 - w) x b) >> 10 in signed arithmetic.
inline i64 AEFaceBlend(i64 a, i64 b, i64 w) { return (w * a + (1024 - w) * b) >> 10; }

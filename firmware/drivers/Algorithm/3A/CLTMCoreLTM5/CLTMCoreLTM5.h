// The version-5 local tone-mapping core: an 8 x 6 grid of blocks over the
// image, each with its own tone curve, plus one global curve. This file holds
// the grid geometry (also used by the processing controller to size its
// windows), the records the core keeps, its defaults and its lifecycle.
// The core runs on the LTM filter's task only; GetLTMBlockSize reads nothing
// but its arguments and is called from other tasks as well.
#pragma once

#include <stddef.h>

#include "filters/BE/sCIspFDProc.h"
#include "lumo/lumoTypes.h"

// Processing mode handed down by the host; 255 means no processing. The
// geometry does not depend on it.
enum eLTMMode : u32 { kLTMModeVideo = 4, kLTMModeNone = 255 };

// The grid for one image size (GetLTMBlockSize).
struct sLTMBlockGeometry {
  u32 blockWidth;
  u32 blockHeight;
  u32 scaleX;  // 32768
  u32 scaleY;
  u32 reserved[3];
  u16 blocksAcross;  // 8
  u16 blocksDown;    // 6
  u32 originX;
  u16 activeWidth;  // covered by the statistics cells
  u16 activeHeight;
  u16 activeWidthCopy;
  u16 activeHeightCopy;
  u16 thumbWidth;  // activeWidth / cellWidth
  u16 thumbHeight;
  u32 cellWidth;  // blockWidth / 4
  u32 cellHeight;
  u32 originY;
  u16 gridWidth;  // blocksAcross x blockWidth
  u16 gridHeight;
  u16 gridWidthCopy;
  u16 gridHeightCopy;
  u16 blockWidthCopy;
  u16 blockHeightCopy;
  u16 blockWidthCopy2;
  u16 blockHeightCopy2;
};
static_assert(sizeof(sLTMBlockGeometry) == 76);

struct sLTMGridState {
  eLTMMode mode;
  u32 lutStride;  // bytes between two node rows of the output tone-curve grid
  u16 imageWidth, imageHeight;
  u16 blocksAcross, blocksDown;
  u16 cellWidth, cellHeight;
  u16 blockWidth, blockHeight;
  u16 gridBlocksAcross, gridBlocksDown;
  u16 thumbWidth, thumbHeight;
  u32 scaleX, scaleY;
  u32 reserved;
};
static_assert(sizeof(sLTMGridState) == 44);

// Image sizes, tuning constants and a few per-frame values.
struct LTCParams {
  u16 imageWidth, imageHeight;
  u16 thumbHeight, thumbWidth;
  u16 blocksDown, blocksAcross;
  float totalGain;
  float gain;
  float highlightDesaturation;
  float localGlobalMix;
  float allocationExponent;
  float adaptationLow;
  float adaptationHigh;
  u32 histogramSmoothPasses;
  float highlightSpread1;
  float highlightSpread2;
  float stepCapFactor;
  float spare;
  float flareThreshold;
  float darkSegments;
  float brightnessReference;
  float brightnessExponent;
  float minimumAdaptation;
  float flareLuminanceCap;
  float defaultAdaptation;
  float defaultBlackLevel;
  float fullScaleResponse;
  float smoothKernel[3];
  float darkRatio;
};
static_assert(sizeof(LTCParams) == 112);

// What the driver hands the core of one frame.
struct sImageMetaData {
  u16 thumbGain;   // 1/256
  u16 headerGain;  // 1/256, part of the total gain and copied to the header
  u16 wbGainR, wbGainGr, wbGainGb, wbGainB;
  u16 sceneLevel;  // adaptation input
  float gainFactor;
  u16 strength;  // temporal strength 0..256
  float heldGain;
  u8 strongSmoothing;
  u8 oneShot;
  u8 useWbRatio;
  u8 halfRange;  // the thumbnail uses half the u16 range
  u16 targetWbGains[4];  // R, Gr, Gb, B
  i16 ccm[9];            // Q12, row-major
  u32 ccmStrength;       // 1/256
  u8 spatialCcm;
  u8 slowSyncFlash;
  u16 flashWbGains[4];
  u16 flashMap[256];  // 16 x 16, 1024 = 1.0
  u64 exposureProduct;
  u32 curvesBypass;
};

struct sLTMFaceRect {
  i32 x, y;
  u32 width, height;  // output-window pixels
};

// Face data of the frame: the detector's header (its face count read as a
// signed value), up to ten rectangles and the image they are measured in.
struct fdLTMMetaData {
  sCIspFDProcDescr header;
  sLTMFaceRect faces[10];
  u16 imageWidth, imageHeight;
};

// Header of the LTM result buffer, read by the processing controller.
struct sLTMMetaData {
  u16* lut;  // the tone-curve grid
  u16* bracketLut;
  u16* meanCurve;        // 33 entries
  u16* globalToneCurve;  // 257 entries
  u32 lutStride;         // bytes per node row
  u32 mode;
  u16 blockWidth, blockHeight;
  u16 scaleX, scaleY;
  u16 lutRange;  // 1024
  u8 flag0;
  u16 gainTable[257];
  u8 gainTableFresh;
  u16 headerGain;
  u16 blocksAcross, blocksDown;
  u16 gainCode;
  u16 frameInfo;
  u16 gamutRatio;  // 0..10
  u16 strength;
  float gainFactor;
  u8 flag1;
  u8 attribute;
  u8 flag2;
  u8 useWbRatio;
  u8 valid;
  u8 spatialCcm;
  u8 flag3;
  u32 lensShadingWord;
  u32 frameNumber;
};

struct sLTMConfigureParams;
struct sLTMStateParams;

class CLTMCoreLTM5 {
 public:
  enum : u32 { kBlocksAcross = 8, kBlocksDown = 6, kBlocks = 48, kCurvePoints = 33, kHistBins = 32 };
  enum : u32 { kScale = 32768, kMaxBlockEdge = 504, kBlockEdgeLimit = 512 };

  explicit CLTMCoreLTM5(char const* name);
  virtual ~CLTMCoreLTM5();
  // On the framework heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  virtual int Init(u16 width, u16 height, eLTMMode mode);
  virtual int Reset(u16 width, u16 height);
  virtual int Reset();
  virtual int DeInit();
  virtual int Configure(sLTMConfigureParams const*) { return 0; }
  virtual int GetStates(sLTMStateParams*) { return 1; }
  // One frame: statistics, models and allocations, then the output tables
  // into the buffers `out` points to. Thumbnail pixels are `stride` u16
  // apart; the histograms are 48 runs of 32 bins; flare statistics may be
  // null (then read as empty histograms). Answers -1 without a record, a
  // thumbnail, histograms or output tables, else 0.
  virtual int Process(sImageMetaData const* image, fdLTMMetaData const* faces, u16 const* thumbnail,
                      u16 const* blockHistograms, u32 const* flareStatistics, u32 stride, void const* lensShading,
                      sLTMMetaData* out);
  virtual void SetMode(eLTMMode mode);
  virtual void setFOVCoordinates(float (*corners)[2]);
  virtual bool AreAllFilterBuffersInitialized() const { return tablesReady; }

  static sLTMBlockGeometry GetLTMBlockSize(u32 width, u32 height, eLTMMode mode);
  // n rounded up to a multiple of alignment / 2.
  static u16 ComputeLUTOutAlignedWidth(u16 n, u16 alignment);

  bool IsInitialised() const { return initialised; }
  sLTMGridState const* GridState() const { return gridState; }
  LTCParams const* Params() const { return params; }
  i32 const* ColourMatrix() const { return ccm; }
  float const (*FOVCorners() const)[2] { return fov; }
  float GridPoint(u32 k) const { return grid[k]; }
  // The perception tables built at Init: the response of the grid levels
  // under the default adaptation, its inverse and the equal-share ramp.
  float Response(u32 k) const { return response[k]; }
  float ResponseInverse(u32 k) const { return responseInverse[k]; }
  float Ramp(u32 k) const { return ramp[k]; }

  // Perceived brightness of level L against reference level S.
  static double BrightnessResponse(double L, double S);
  // The 33-point piecewise-linear evaluation every curve goes through.
  static void interpLTC(float const x[33], float const y[33], float const query[33], float out[33]);
  // Response of the 33 grid levels to 32 weighted segment levels (La x i / 32 + Lb), from 0.
  static void perceptualAdp(float La, float Lb, float const weights[32], float out[33]);

  enum : u32 { kToneCurvePoints = 257, kFlareBins = 256, kMaxFaces = 10, kDarkLimits = 10, kKnots = 17 };

  // The stages of a frame, public so that they can be run on tables.
  void FilterBlockHistograms(u16 const* histograms, u16 strength);
  void generateGlobalHist(u16 const* thumbnail, u32 stride, u16 strength, bool halfRange);
  bool calculateThumbRGB(u16 const* thumbnail, u32 stride, u16 strength, bool halfRange, u16 thumbGain);
  void calculateSceneFlare(u32 const* flare, float* level, float* confidence, float* percentile, float unused,
                           u16 strength);
  u16 gamutBoundaryRatio(u16 const* thumbnail, u32 stride, u16 strength, bool halfRange);
  void perceptualAdp2(float La, float Lb, float step, float const weights[32], float out[32]);
  void calculateHighlightSceneModel(float La, float spread1, float spread2);
  static void scaleToFitRange(float* incrementsOut, float* scalesOut, float const* upper, float const* lower,
                              float const* widths, u32 n, float target);
  void brightnessAllocTone(float curveOut[33], float slopesOut[32], float const upper[32], float const histogram[32],
                           bool isBlock, float anchorOutValue, float anchorInValue, float exponent, float confidence,
                           float const widths[32], float const* limits);
  void makeScaleGTC(float const meanCurveIn[33], float flare, float confidence, float boost, u16 strength);
  static void levelSmooth(float (*curves)[kCurvePoints], LTCParams const* params, bool strong);
  void ccmWithNewWhitePoint(float const M[9], float gR, float gB);
  void calculateSpatialCCMWeightMap(fdLTMMetaData const* faces, u32 ccmStrength, u16 strength);
  void calculateSpatialCCMWeightMapForSlowSyncFlash(u16 const flashMap[256]);
  void calcBracketHDR_LTC(u32 stride, u16 const* lut, u16* bracketLut, u16 headerGain, bool spatialCcm);
  LTCParams* MutableParams() { return params; }

  // Temporal state (filtered by the statistics stage).
  float anchorIn[kBlocksDown][kBlocksAcross];
  float anchorOut[kBlocksDown][kBlocksAcross];
  float colourWeight[kBlocksDown][kBlocksAcross];  // spatial colour-correction weights
  float sceneAnchorOut, sceneAnchorIn;
  float flareLevel, flareConfidence;
  float lumaHist[kHistBins], gainedHist[kHistBins], componentSum[kHistBins];
  float brightnessCurve[kCurvePoints];
  float localHist[kBlocks * kHistBins], oneShotHist[kBlocks * kHistBins];
  float const* currentHist = localHist;
  float gamutState = 0;
  float adaptation = 0;  // La, kept from frame to frame
  // Models and allocations of the frame.
  float perceptualSteps[kHistBins], highlightSteps[kHistBins];
  float coverage[kHistBins], globalSlopes[kHistBins], darkLimits[kDarkLimits];
  float meanCurve[kCurvePoints];
  float blockCurves[kBlocks][kCurvePoints];
  float gtcSamples[kCurvePoints];
  float globalToneCurve[kToneCurvePoints];
  float scratchSlopes[kHistBins];
  // Saved copies for one-shot frames.
  float savedAnchorIn[kBlocksDown][kBlocksAcross];
  float savedAnchorOut[kBlocksDown][kBlocksAcross];
  float savedSceneAnchorOut, savedSceneAnchorIn;
  float savedLumaHist[kHistBins], savedGainedHist[kHistBins], savedComponentSum[kHistBins];
  float savedGlobalToneCurve[kToneCurvePoints];
  float savedFlareLevel, savedFlareConfidence;

  bool oneShot = false, previousOneShot = false, tablesReady = false, gainTableWritten = false;

 private:
  void LTMInit_LTM5(u16 width, u16 height, eLTMMode mode);
  // The one-shot rule over n values: save and replace on a one-shot frame,
  // restore after one, else blend a x old + (1 - a) x new.
  void FilterValues(float* value, float* saved, float const* fresh, u32 n, u16 strength) const;
  float ResponseAt(float x) const;  // the response table on the 33-point grid
  void LTMReset_LTM5(u16 width, u16 height);

  char const* name;
  bool initialised = false;
  sLTMGridState* gridState = nullptr;
  LTCParams* params = nullptr;
  i32 ccm[9] = {};
  float grid[kCurvePoints] = {};
  float response[kCurvePoints] = {}, responseInverse[kCurvePoints] = {}, ramp[kCurvePoints] = {};
  float fov[4][2] = {};
};

// The version-5 local tone-mapping core: an 8 x 6 grid of blocks over the
// image, each with its own tone curve, plus one global curve. This file holds
// the grid geometry (also used by the processing controller to size its
// windows), the records the core keeps, its defaults and its lifecycle.
// The core runs on the LTM filter's task only; GetLTMBlockSize reads nothing
// but its arguments and is called from other tasks as well.
#pragma once

#include <stddef.h>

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
  // Per-frame processing is not built: it computes nothing and answers -1.
  virtual int Process();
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

  // Temporal state (filtered by the statistics stage).
  float anchorIn[kBlocksDown][kBlocksAcross];
  float anchorOut[kBlocksDown][kBlocksAcross];
  float colourWeight[kBlocksDown][kBlocksAcross];
  float sceneAnchorOut, sceneAnchorIn;
  float flareLevel, flareConfidence;
  float lumaHist[kHistBins], gainedHist[kHistBins], componentSum[kHistBins];
  float globalCurve[kCurvePoints];
  // Saved copies for one-shot frames.
  float savedAnchorIn[kBlocksDown][kBlocksAcross];
  float savedAnchorOut[kBlocksDown][kBlocksAcross];
  float savedSceneAnchorOut;
  float savedLumaHist[kHistBins], savedGainedHist[kHistBins], savedComponentSum[kHistBins];
  float savedGlobalCurve[kCurvePoints];
  float savedFlareLevel, savedFlareConfidence;

  bool oneShot = false, previousOneShot = false, tablesReady = false, gainTableWritten = false;

 private:
  void LTMInit_LTM5(u16 width, u16 height, eLTMMode mode);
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

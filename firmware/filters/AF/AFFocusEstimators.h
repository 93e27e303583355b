// Focus-position estimators of the contrast scan: each turns the scores a
// scan stored (per window, per filter band, per object tile or per blur
// metric) into one lens position 0-255, and the early-out tests decide
// during a scan whether enough windows have passed their peak to stop.
// Every estimator rates each candidate curve, keeps the best curve per
// window, predicts its peak, ranks the windows and combines their peaks by
// a percentile or by the best window. Pure code on caller-owned tables.
#pragma once

#include "lumo/lumoTypes.h"

enum : u32 {
  kAFMaxWindows = 16,
  kAFMaxScanSteps = 256,
  kAFBands = 10,
  kAFTileBands = 6,
  kAFTileObjects = 4,
  kAFHillSamples = 65,
  kAFDebugPositions = 20,
};

// Per band a window score matrix [step x stride + window]; two pointers no
// estimator reads; four per-window maximum-value matrices (u32).
struct sFilterBankMatrixAFScores {
  u64* band[kAFBands];
  u64* spare[2];
  u32* maxValue[4];
};

struct sFilterBankScanPosAFScores {
  u64 bandScore[kAFBands][kAFMaxScanSteps];
};

struct sFilterBankHillTrackAFScoresPerFilter {
  u64 history[kAFBands][kAFHillSamples];
};

// Per band, scores [step x stride + 4 x tile + object].
struct sFilterBankAFTileScores {
  u64* band[kAFBands];
};

// Blur-metric scores laid out as the AF tiles; curves 2 and 3 combine as
// (curve 3 - curve 2).
struct sBlurMTileScores {
  double* curve[4];
};

enum eAFTensorBestPosSelectMode : u32 {
  kAFTensorBestPosStrongest = 0,
  kAFTensorBestPosPercentile = 1,
  kAFTensorBestPosMedian = 2,
};

struct MatrixFocusParameters {
  // [0] percentile at which peaks combine, [1] early-out count, [2] drop
  // ratio in 64ths, [3] minimum contrast in percent, [4] default position.
  u16 matrixModeConfig[5];
  float tensorThreshold;
  u8 tensorAltThresholdEnable;
  float tensorAltThreshold;
  u32 tensorBestPosSelectMode;
  u16 tensorAttemptCount;
  u8 tensorStepFromTuning;
  u16 tensorRestartLimit;
  u32 tensorPositionTableLength;
  u8 tensorPositionTable[256];
  float tensorPositionSlope[256];
  u16 tensorHoldValue;
  u8 tensorPeakTrackSmallStep;
  u8 tensorLargeStep;
  u8 tensorBlurPoolDisable;
};

struct MatrixFocusDebug {
  u32 peakPosition[16];
  u8 windowWeight[16];
  u8 windowIndex[16];
  u16 lensPosition[kAFDebugPositions];
  u64 score[320];
  u16 finalPosition;
  u16 windowCount;
  u16 positionCount;
  u32 selectedWindow;
  u8 windowValid[16];
  u32 estimatorKind;  // 0 multi-window, 1 single region, 2 peak-tracking history
  u64 bandQuality[14][16];
  u32 bestBand[16];
  u8 bandEarlyOut[10];
  u8 bandDecreaseCount[10];
  u64 bandEarlyOutLimit[10];
  double blurQuality[4][16];
  u8 blurEarlyOut[2];
  u8 blurDecreaseCount[2];
  double blurEarlyOutLimit[2];
};

// The estimators with the result words they leave. Counts are checked: a
// window or tile count above 16, a step count above 256 (65 for the
// peak-tracking history), a missing score table or, for the estimators, no
// steps or no windows is refused with a logged error; an estimator then
// answers the fallback position with matrixDefaultPositionUsed set, an
// early-out test answers false (the scan goes on).
class CAFFocusEstimators {
 public:
  s32 matrixModeWindowID = -1;
  u32 matrixModeWindowList[16] = {};
  s16 matrixDefaultPosition = -1;
  u8 matrixDefaultPositionUsed = 0;
  u8 bandDecreaseCount[kAFBands] = {};
  u8 blurDecreaseCount[2] = {};
  // Inputs of the scan owner: a face steers the search, a second window
  // is configured.
  u8 faceAssisted = 0;
  u8 secondaryWindowEnable = 0;
  int dbgLevel = 10;

  void MatrixModeOverrideDefaultPosition(s16 position) { matrixDefaultPosition = position; }

  u16 matrixFocusLensPosition(u64 const* scores, u32 stride, u8 const* weights, u32 windows, u16 const* scanPos,
                              u32 steps, MatrixFocusParameters const& prm, MatrixFocusDebug* dbg);
  bool matrixFocusEarlyOut(u64 const* scores, u32 stride, u8 const* weights, u32 windows, u16 const* scanPos,
                           u32 steps, MatrixFocusParameters const& prm);
  u16 tensorFocusLensPosition(sFilterBankMatrixAFScores const* s, u32 stride, u8 const* weights, u32 windows,
                              u16 const* scanPos, u32 steps, MatrixFocusParameters const& prm, MatrixFocusDebug* dbg,
                              bool wideBands, bool unused);
  u16 tensorFocusLensPositionAFTiles(u16 slot, sFilterBankAFTileScores const* s, u32 stride, u8 const* weights,
                                     u32 tiles, u16 const* scanPos, u32 steps, MatrixFocusParameters const& prm,
                                     MatrixFocusDebug* dbg, bool wideBands, bool unused);
  u16 tensorFocusLensPositionBlurM(u16 slot, sBlurMTileScores const* s, u32 stride, u8 const* weights, u32 tiles,
                                   u16 const* scanPos, u32 steps, MatrixFocusParameters const& prm,
                                   MatrixFocusDebug* dbg);
  u16 tensorSingleWinFocusLensPos(sFilterBankScanPosAFScores const* s, u16 const* scanPos, u32 steps,
                                  MatrixFocusParameters const& prm, MatrixFocusDebug* dbg, bool wideBands,
                                  bool unused);
  u16 tensorSingleWinFocusLensPosPeakTracking(sFilterBankHillTrackAFScoresPerFilter const* s, u16 const* positions,
                                              u32 count, MatrixFocusParameters const& prm, MatrixFocusDebug* dbg,
                                              bool wideBands);
  u16 cubrixFocusLensPosition(sFilterBankMatrixAFScores const* s, u32 stride, u8 const* weights, u32 windows,
                              u16 const* scanPos, u32 steps, MatrixFocusParameters const& prm, MatrixFocusDebug* dbg);
  bool tensorFocusEarlyOut(sFilterBankMatrixAFScores const* s, u32 stride, u8 const* weights, u32 windows,
                           u16 const* scanPos, u32 steps, MatrixFocusParameters const& prm, MatrixFocusDebug* dbg,
                           bool useBand3, bool unused);
  bool tensorBlurMSharpnessEarlyOut(u16 slot, sBlurMTileScores const* s, u32 stride, u8 const* weights, u32 tiles,
                                    u16 const* scanPos, u32 steps, MatrixFocusParameters const& prm,
                                    MatrixFocusDebug* dbg);

 private:
  u16 Fallback(MatrixFocusParameters const& prm);
  bool CountsOk(char const* who, u32 windows, u32 steps, u32 stride, u32 rowNeed, u32 maxSteps, bool needSteps);
  int DbgLevelGet() const { return dbgLevel; }
};

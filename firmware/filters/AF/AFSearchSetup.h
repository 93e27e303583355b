// The lens positions of a one-shot search and the words that configure the
// contrast core's search. Before a search the focus filter picks the scan
// range, lays out the positions (classic statistics: evenly in a
// lens-response space over the range; second-generation statistics: steps
// of the tuning's window through its lens response), narrows them to a
// restricted focus range or around the phase-detection candidates, and
// derives the percentile, early-out, minimum-contrast, default-position,
// tensor and jitter-weight words it hands to the core. Pure code on the
// caller's record; the caller makes the core calls the result asks for.
#pragma once

#include "lumo/lumoTypes.h"

enum : u32 {
  kAFSearchMaxPositions = 256,
  kAFSearchJitterWindows = 16,
  kAFStatsConfigEntries = 8,
  kAFSearchMaxCandidates = 32,
};

// The search set-up words of a channel's focus record, at their start values.
struct sAFSearchSetup {
  u32 searchPositionCount = 13;
  u32 lensRangeMin = 0, lensRangeMax = 255;
  u32 scanRangeLow = 0, scanRangeHigh = 255;
  u32 scanStart = 0;
  u32 alternateRangeLow = 13;
  u8 startAtLow = 1;
  // Percentile, early-out count, drop ratio in 64ths, minimum contrast in
  // percent, default position.
  u16 matrixModeConfig[5] = {75, 2, 56, 20, 42};
  float tensorThreshold = 0.0f;
  u8 tensorAltThresholdEnable = 0;
  u32 tensorBestPosSelectMode = 0;
  u16 tensorAttemptCount = 0;
  u8 tensorStepFromTuning = 0;
  u16 tensorRestartLimit = 0;
  u8 tensorPositions[kAFSearchMaxPositions] = {};
  u32 tensorPositionCount = 0;
  u16 tensorHoldValue = 75;
  u8 tensorWaitPdaf = 0;
  u8 tensorLargeStep = 0;
  u8 tensorLensChannel = 0;
  u8 searchPositions[kAFSearchMaxPositions] = {};
  // The core's peak prediction; with positionKnee 0 it also selects the
  // linear layout (else the inverse response).
  u8 peakPrediction = 1;
  float positionKnee = 70.0f, positionSlopeLow = 1.2f, positionSlopeHigh = 1.0f;
  // The restricted focus range as fractions of 255.
  float rangeFractionHigh = 1.0f, rangeFractionLow = 0.0f;
  u8 rangeRestricted = 0;
  // The next second-generation list is narrowed around the phase-detection
  // candidates (once).
  u8 pdafSeededSearch = 0;
  float jitterWeightsA[kAFSearchJitterWindows] = {};
  float jitterWeightsB[kAFSearchJitterWindows] = {};
};

// The words of one entry of the sensor tuning's focus-statistics
// configuration that the second-generation set-up reads.
struct sAFSearchConfigEntry {
  s16 windowWord = 0;
  float stepFactor = 0.0f;
  float slopeA = 0.0f;  // > 0: piecewise response with knee b, else 1 - b / (v + 1)
  float kneeB = 0.0f;
  float threshold = 0.0f;
  u16 restartWord = 0;
  u16 defaultWord = 0;
};

// What a search set-up reads of the frame, the hint, the stored focus-now
// request, the lens service, the tuning and the phase-detection result.
struct sAFSearchInputs {
  u32 restrictionMode = 0;  // focusRangeRestrictionMode: 1 upper half, 2 lower 40 %
  bool cbafSearchOptionA = false;
  bool adaptiveStep = false;
  u32 focusNowKind = 0;  // the stored focus-now request's kind (1 and 2 count)
  bool focusNowWaitPdaf = false;
  bool hintStarted = false;  // the channel's hint-started flag
  bool multiCamFocus = false;
  bool partnerHintStarted = false;  // the partner's, read with multiCamFocus
  u32 lensRunMode = 0;              // the lens actuator's run-mode word
  u16 focusAttemptCount = 0;        // meta.focusAttemptCount
  float contrastScale = 0.0f;       // the hint's contrast scale
  float gravityZ = 0.0f;            // third component of the hint's gravity
  s32 defaultPositionLow = 0, defaultPositionHigh = 0, defaultPositionOffset = 0;
  s32 afDefaultPosition = 0;
  u8 lensChannel = 0;
  float windowScale = 1.0f;  // meta.windowScale
  // The tuning's configuration table (8 entries) and the statistics' index.
  sAFSearchConfigEntry const* configTable = nullptr;
  u32 configIndex = 0;
  // The phase-detection result's candidate positions and count.
  u8 const* pdafCandidates = nullptr;
  s32 pdafCandidateCount = 0;
  u16 hintWindowCount = kAFSearchJitterWindows;
  bool coreCanTakePositions = true;  // CanSetOneShotSearchPositions
};

// The core calls a set-up asks for, with their words (the others are in the
// record: searchPositions/searchPositionCount, matrixModeConfig, the tensor
// words and the jitter weights).
struct sAFSearchCoreCalls {
  bool positionsValid = false;      // the generator produced a list
  bool setSearchPositions = false;  // SetSearchPosition(searchPositions, searchPositionCount)
  bool tensorModeConfig = false;    // TensorModeConfigSet with the record's tensor words
  float tensorAltThreshold = 4250.0f;
  u8 peakPrediction = 0;  // PeakPredictionEnable
  u8 earlyOut[4] = {};    // SetEarlyOutParam: 1, startAtLow, 2, drop ratio
  bool setJitterWeights = false;  // SetOneShotJitterWinWeights(A, B, jitterWindowCount)
  u16 jitterWindowCount = 0;
};

// The fractions of 255 of a focus-range restriction mode: 1 keeps the upper
// half, 2 the lower 40 %; every other mode the whole range.
void FocusRangeFractions(u32 mode, float* high, float* low);
bool FocusRangeRestricts(u32 mode);

// scanRangeLow from lensRangeMin, raised to alternateRangeLow for the
// classic statistics unless the hint state is 4; the start at the low end.
void getDefaultFocusScanRange(sAFSearchSetup& r, bool newStats, u32 hintState);

// Classic layout of searchPositionCount positions over the scan range from
// scanStart, then the restriction of `restrictionMode` (which sets the
// range fractions). A count of 0 or above 256, a lens range whose minimum
// exceeds its maximum, a negative knee, or a response that is not finite at
// the range's ends is refused and logged, the list kept.
bool computeAFSearchPositions(sAFSearchSetup& r, u32 restrictionMode);

// Second-generation layout from the configuration entry at `configIndex`
// (0..7) of `configTable`, then the restriction, then the phase-detection
// seeding (1..32 candidates; other counts are logged and not seeded). A missing table, an index above
// 7, a window scale of 0 or a step that is not positive and finite, or a
// response whose largest value is not positive, is refused and logged and
// the list kept.
bool computeNewStatsAFSearchPositions(sAFSearchSetup& r, sAFSearchInputs const& in);

// The whole set-up: clamps the start, sets the restriction fractions, lays
// out the list, and derives every word handed to the core.
sAFSearchCoreCalls setupSearchPositions(sAFSearchSetup& r, bool newStats, sAFSearchInputs const& in);

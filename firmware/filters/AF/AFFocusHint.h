// The focus hint's reference bands and its tuning. Right after a search the
// hint captures, per statistics window, a band of acceptable contrast
// scores and companion values (version 3: three blur-metric series) around
// their last seven frames; a later scene whose windows leave their bands
// steadily asks for a new search. Pure code: the filter task keeps the
// histories and calls these once a frame.
#pragma once

#include "lumo/lumoTypes.h"

enum : u32 { kHintWindows = 16, kHintHistory = 7, kHintBlurSeries = 3, kGravityLogEntries = 256 };

struct sCIspMetaDataSharedBlurAFDebug;

// One window's histories (newest first) and what the bands make of them.
struct sAFHintWindow {
  u64 scoreHistory[kHintHistory];
  float valueHistory[kHintHistory];
  u64 scoreMean7, scoreStd7;
  float valueMean7, valueStd7;
  u64 scoreLower, scoreUpper;
  float valueLower, valueUpper;
  u64 windowWeight;
  float jitterWeightsA, jitterWeightsB;
  // Version 3: the blur-metric series' histories (newest first) and bands.
  double blurHistory[kHintBlurSeries][kHintHistory];
  double blurMean7[kHintBlurSeries], blurStd7[kHintBlurSeries];
  double blurLower[kHintBlurSeries], blurUpper[kHintBlurSeries];
};

// The band widths (percent of the seven frames' deviation), stability
// tests, counts and thresholds; the start values are the channel's.
struct sAFHintTuning {
  u64 scoreBandLowPct = 325, scoreBandHighPct = 325, scoreBandFallbackPct = 85;
  float valueBandLowPct = 325, valueBandHighPct = 325, valueBandFallbackPct = 85;
  float scoreStablePct = 7, valueStablePct = 7;
  float stableRatio = 0.666f;
  u32 triggerCount = 5, captureMode = 3, warmUpFrames = 7, deferralLimit = 15;
  float motionThreshold = 0.02f, maxScanAngleLimit = 0.044f;
  // The tracked-region words; until the first tuning the values of a
  // search that no focus-now asked for.
  u32 regionSizePct = 80;
  double regionFactor = 2.0;
  u32 regionCountMultiplier = 2;
  float scoreBandScale = 1.0f, valueBandScale = 5.0f;
  // Version 3: multipliers of the deviation for the first blur series and
  // for the other two, the other two's fallback (a fraction of the mean)
  // and the series' stability percentages.
  double blurBandLow = 3.0, blurBandHigh = 3.0, blurBandLow2 = 3.0, blurBandHigh2 = 3.0;
  double blurBandFallback = 0.85;
  float blurStablePct[kHintBlurSeries] = {20, 20, 20};
};

// The bands of the first `count` windows (at most 16) from their seven-entry
// histories. The weights are 1 each in the 16-window layout (`uniform`),
// else the 15-window table (three rows of five, heavier in the centre), in
// which a window 15 has no weight: it is refused and logged, and its band
// left as it was. False when anything was refused.
bool SetAcceptableFocusBands(sAFHintWindow* windows, u32 count, bool uniform, sAFHintTuning const& tuning);
// The same, and the three blur-metric series' bands: the first's mean -/+
// blurBandLow/High deviations, the other two's mean - blurBandLow2
// deviations (mean x blurBandFallback when that is negative) to mean +
// blurBandHigh2 deviations.
bool SetAcceptableFocusBandsV3(sAFHintWindow* windows, u32 count, bool uniform, sAFHintTuning const& tuning);
// The 15-window layout's weight of window w (0 for w above 14).
u64 HintWindowWeight(u32 w);

// What the tuning is chosen from, once a frame.
struct sAFHintTuningInput {
  u32 focusNowKind = 0;     // the stored focus-now request's kind
  u32 attemptCount = 0;     // meta.focusAttemptCount
  u16 frameRate = 30 << 8;  // meta.frameRate, 8.8 fixed point
  bool waitPdaf = false;    // the request's focusNowWaitPdaf byte
  bool defocus = false;     // the phase-detection result's defocusDetected
  u32 platform = 0;         // the boot platform identifier
  u32 channel = 0;
  bool multiCamFocus = false, previousMaster = false, roleChanged = false, property749 = false;
  // Zoom: the frame's size and its crop (thousandths of the size).
  u32 width = 0, height = 0, cropPermille = 1000;
  // The gain product (three 8.8 gains, 24 fractional bits) and its caps.
  u64 gainProduct = u64(1) << 24;
  u32 maxGainCap = 0, gainFloor = 0;
};
// Versions 1 and 2.
void UpdateFocusHintTuningV1(sAFHintTuningInput const& in, sAFHintTuning* t);
// Version 3: the blur bands, percentages and counts by request kind,
// defocus, wait byte, frame rate, attempt count and channel.
void UpdateFocusHintTuningV3(sAFHintTuningInput const& in, sAFHintTuning* t);

// What the scene-change detector takes of a frame.
struct sAFHintFrame {
  u32 windowCount = 0;  // the window set: the first windowCount entries below
  u64 score[kHintWindows] = {};
  float value[kHintWindows] = {};
  double blur[kHintBlurSeries][kHintWindows] = {};  // version 3's series
  u64 gainProduct = u64(1) << 24;  // the three gains' product, 24 fractional bits
  bool gravityValid = false;
  float gravity[3] = {};
  u64 timeCode = 0;  // the frame's time code (a phase-detection focus-now's timing)
  u32 channel = 0;
  bool searchRunning = false;  // a one-shot or peak-tracking search
  bool pdafMoving = false;     // a phase-detection move (busy for version 1 only)
  u32 aeState = 0;
  bool pdafFocusNowPending = false;
  bool panning = false;
  bool captureFlags = false;  // the frame's or the master's hint capture flags
  float maxScanAngle = 0;     // the last search's largest tilt
  // The tracked region: the statistics' secondary window (-1 none) with its
  // size word (width << 16 | height), and the metadata's region (-1 none)
  // with its width and size.
  s32 secondary = -1;
  u32 secondarySize = 0;
  s16 trackedRegionId = -1;
  u16 trackedRegionSize = 0, trackedRegionWidth = 0;
  u32 focusNowKind = 0, attemptCount = 0;
  bool property749 = false, multiCamFocus = false, previousMaster = false;
  u32 framesPerSecond = 30;
};

// The focus hint: after a search it waits for the scene to settle,
// captures each window's bands, and raises `hintStart` for one frame once
// more than stableRatio of the windows' weight has left its band steadily
// for triggerCount frames, holding off while a search or the exposure runs
// or phase detection serves a focus-now.
// - Version 1 (GetFocusHint) also holds off while the camera moves, and
//   starts on a tracked region that appears or changes size.
// - Version 2 (GetFocusHintV2) marks a camera that moved (or a search that
//   tilted beyond maxScanAngleLimit) as `moving`, after which every window
//   counts as changed; its bands are scaled by the tuning's band scales; a
//   tracked region that appears makes triggerCount 10, one of a similar
//   size holds the start back.
// - Version 3 (GetFocusHintV3) is version 2 judged on three blur-metric
//   series per window instead of the score and the value.
class CAFFocusHint {
 public:
  // One frame; true when a search should start (hintStart).
  bool GetFocusHint(sAFHintFrame const& f);
  bool GetFocusHintV2(sAFHintFrame const& f);
  bool GetFocusHintV3(sAFHintFrame const& f);
  // After a search started or was asked for: bands, counts, the warm-up,
  // the gravity log and the focus-now timing start again.
  void Reset();
  sAFHintTuning tuning;
  sAFHintWindow win[kHintWindows] = {};
  u64 scoreMean[kHintWindows] = {}, scoreMeanPrevious[kHintWindows] = {};
  float valueMean[kHintWindows] = {}, valueMeanPrevious[kHintWindows] = {};
  double blurMean[kHintBlurSeries][kHintWindows] = {}, blurMeanPrevious[kHintBlurSeries][kHintWindows] = {};
  u8 version = 0;  // the version of the last frame
  u8 hintStart = 0, bandsValid = 0, uniformWindows = 0, regionPresent = 0, orientation = 0;
  u8 roleChanged = 0;  // set by the caller on a master change; a start clears it
  u8 moving = 0, previousRegionPresent = 0, regionAppeared = 0, regionSizeSimilar = 0;
  u32 hintWindowCount = 0, warmUpCount = 0, captureCount = 0, changeCount = 0;
  u32 scoreStableCount = 0, valueStableCount = 0, blurStableCount[kHintBlurSeries] = {};
  u64 weightTotal = 0, stableOutOfBand = 0, scoreStableWeight = 0, valueStableWeight = 0;
  u64 blurOutOfBand[kHintBlurSeries] = {}, blurStableWeight[kHintBlurSeries] = {};
  float contrastScale = 1, stabilityFactor = 0, maxScanAngle = 0;
  float previousGravity[3] = {};
  u8 gravitySeen = 0;  // previousGravity holds a read
  float motionRing[32] = {};
  u32 motionIndex = 0;
  u8 orientationRing[8] = {};
  u32 orientationIndex = 0;
  // The gravity of each frame in which the exposure moves (x, y and z
  // components, at most kGravityLogEntries frames): a band capture keeps
  // its count and starts it again, a start or a reset empties it.
  float gravityLog[3][kGravityLogEntries] = {};
  u32 gravityLogCount = 0, gravityLogCountAtCapture = 0;
  // A phase-detection focus-now: the time code of the first frame that saw
  // it pending and of the latest; cleared while a search or the exposure
  // runs, by a start and by a reset.
  u8 focusNowTimed = 0;
  u64 focusNowFirstTime = 0, focusNowLatestTime = 0;
  // Versions 2 and 3: the secondary window's widths and heights (newest
  // first) and their means.
  float regionWidthHistory[kHintHistory] = {}, regionHeightHistory[kHintHistory] = {};
  float regionWidthMean = 0, regionHeightMean = 0;
  // The largest and the smallest of the last n motions.
  float LastMotionMax(u32 n) const;
  float LastMotionMin(u32 n) const;
  // The blur-metric state into the host's blur-AF debug section, every
  // field before the core's dump: word 0 = 1, word 1 = `blurMInUse`, the
  // blur bands' tuning, all 16 windows' series histories, means and bands,
  // and this frame's per-series counters and weight sums.
  void BlurDebugWrite(u32 blurMInUse, sCIspMetaDataSharedBlurAFDebug* d) const;

 private:
  void Begin(sAFHintFrame const& f, u8 v);
  void Attitude(sAFHintFrame const& f);
  void Busy();
  void Push(sAFHintFrame const& f);
  void Means();
  // Counts the frames with capture flags; true while the bands wait for them.
  bool CaptureWaits(sAFHintFrame const& f);
  // Takes the bands; true when the last search tilted beyond the limit.
  bool Capture(sAFHintFrame const& f);
  void RegionSizes(sAFHintFrame const& f);
  void Invalidate(u64 lower);
  bool Start();
  void FocusNowUntimed();
  void FocusNowFirstSeen(sAFHintFrame const& f);
  // True while a phase-detection focus-now is pending (its latest frame
  // noted): no hint is judged then.
  bool FocusNowWaits(sAFHintFrame const& f);
  // The frame's weight sums and stable counters; the limit they are held to.
  u64 Tally(sAFHintFrame const& f);
  bool Evaluate(sAFHintFrame const& f);
  bool EvaluateV2(sAFHintFrame const& f);
  bool FrameV2(sAFHintFrame const& f);
};

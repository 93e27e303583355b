// The contrast auto-focus core of one channel: a one-shot search that scans
// the lens over its range on each frame's focus score and ends on the
// sharpest position. Pure code: the filter task hands it one score a frame
// for the lens position the frame was exposed at, and moves the lens where
// it asks.
#pragma once

#include "filters/AF/AFFocusEstimators.h"
#include "filters/AF/sBlurMOutput.h"
#include "filters/PDAF/PDAFResult.h"
#include "lumo/lumoTypes.h"

struct sMetaData;
struct sAFMetaData;
class CSensorTuningParam;

struct sAFScanTuning {
  u8 flatPercent = 4;       // a curve whose range is below this share of its top has no peak
  u16 fallback = 24;        // where the lens goes without a peak (near the hyperfocal distance)
};

class CAFAFE {
 public:
  // oneShot: 0 idle, 1 scanning, 2 scan ended (the lens on its way to the
  // final position), 3 done (reported once, then 0), 4 requested (the next
  // frame starts the scan or its jitter), 5 the jitter's direction search.
  enum : u8 { kIdle = 0, kScan = 1, kEnded = 2, kDone = 3, kRequested = 4, kJitter = 5 };
  // Room for a scan over every lens position.
  enum : u32 { kMaxPositions = 256, kMaxSamples = kMaxPositions + 8 };

  // A tuning whose range, steps or percentages make no sense is refused
  // (false) and the one in force is kept.
  bool Tune(sAFScanTuning const& t);
  sAFScanTuning const& Tuning() const { return tuning; }

  // The host's search positions: a scan without the adaptive steps visits
  // them in their order. Without them (and after Reset) the nine defaults
  // 0, 32, ..., 224, 255. A count of 0 or above 256 is
  // refused (false) and the list in force is kept.
  // `host` false: the filter's own set-up list, which a host list set
  // later replaces and which never replaces a host list.
  bool SetSearchPosition(u8 const* positions, u32 count, bool host = true);
  // The count, whole, in *count; the first `room` positions in `positions`.
  void GetSearchPosition(u8* positions, u32 room, u16* count) const;
  // A new list may be set while no scan runs.
  bool CanSetOneShotSearchPositions() const { return oneShot == kIdle || oneShot == kDone; }
  void ResetSearchPositions();
  bool HostPositions() const { return hostPositions; }

  // The early-out bytes: enable, force, count, ratio. With enable a scan
  // stops before its last position once the score has fallen `count`
  // samples in a row and lies below ratio/64 of the best, and only once
  // the best is not the scan's first sample unless force is set; without
  // enable (and after Reset) never. With enable, a count or ratio of 0 (a
  // scan that stops at once, or never) or a ratio above 64 is refused
  // (false) and the bytes in force stay. `host` false: the filter's own
  // set-up, which host bytes set later replace and which never replaces
  // them.
  bool SetEarlyOutParam(u8 const bytes[4], bool host = true);
  bool EarlyOutSet() const { return earlyOutSet; }
  void GetEarlyOutParam(u8 bytes[4]) const;
  void ResetEarlyOutParam();

  // The one-shot request, with the lens at `current`: the scan record is
  // reset and the next frame starts the scan on the search positions (or
  // its jitter); the statistics' window words are saved and the
  // single-shot restart mark cleared then. Returns the position the
  // request's frame asks for. `faceAssisted` (the search under a main
  // flash) is kept for the scan; Abort and a track clear it.
  u16 OneShotStart(u16 current, bool faceAssisted = false);
  // A face-assisted search restarts once per request when the statistics'
  // window words change while it runs: the frame's words (SetWindowRoles)
  // against the saved copy; on a difference, with the restart mark clear,
  // the new words are saved, the mark set and the scan restarted from the
  // lens at `position` (RestartSingleAF with faceAssisted 1). Runs in the
  // scan's states (scanning, the jitter, moving to the end); true when it
  // restarted. The flags are the filter's, `attemptCount` the frame's
  // focus-attempt count.
  bool SecondaryWindowRestart(u16 position, bool useBands, bool adaptiveScan, bool jitterStart, bool useBlur,
                              u16 attemptCount);
  // The restart kind: with adaptiveScan and jitterStart a new jitter when
  // attemptCount reaches restartLimit or useBlur is set, else the scan at
  // once; without both flags the jitter only with useBlur.
  enum : u8 { kRestartScan = 1, kRestartJitter = 5 };
  static u8 RestartKind(bool adaptiveScan, bool jitterStart, bool useBlur, u16 attemptCount, u16 restartLimit);
  // Restarts the scan keeping the request (the saved words and the mark
  // stay): the record is reset; the scan kind scans at once and sets the
  // estimators' percentile (matrixModeConfig[0]) and tensorHoldValue to 75;
  // the jitter kind runs the jitter and keeps the scan's first position as
  // jitterRestartPosition. `useBands` changes nothing here.
  void RestartSingleAF(bool faceAssisted, bool useBands, bool adaptiveScan, bool jitterStart, bool useBlur,
                       u16 attemptCount, u16 current);
  // The statistics' window words in the saved copy's order: the secondary
  // window index, its enable, the low half of its size word, the primary
  // window index and its active word.
  void SecondaryWindowWords(u16 out[5]) const;
  u16 savedSecondaryWindow[5] = {};
  u8 singleShotRestartMark = 0;
  u8 restartKind = 0;  // the last restart's kind, 0 before any
  u16 jitterRestartPosition = 0;
  void Abort();
  // The frame words the one-shot reads: the lens position, the frame rate
  // (fps x 256), the target of a direct move, the tuning's small, medium
  // and large steps, the step scale factor, the flag byte and the frame's
  // focus-attempt count.
  struct sJitterFrame {
    u16 lensPosition = 0;
    u16 frameRate = 30 << 8;
    u16 targetPosition = 0;
    u16 smallStep = 0, mediumStep = 0, largeStep = 0;
    float stepScale = 1.0f;
    u8 flag = 0;
    u16 attemptCount = 0;
  };
  // The filter's flags for the one-shot: the band scores, the cubic-fit
  // estimate (no early-out), the adaptive scan, the jitter start, the AF
  // tiles, the blur metric and low light (the direct flag of the step
  // set-up).
  struct sSingleAFFlags {
    bool useBands = false, useCubrix = false, adaptiveScan = false, jitterStart = false, useAFTiles = false,
         useBlur = false, lowLight = false;
  };
  // One frame of the one-shot, taken with the lens settled where the frame
  // words say: the request starts the scan (or its jitter), each sample
  // goes into the scan record, the stop test decides whether the scan may
  // end, the next position is planned (the preset positions in turn, or
  // with the adaptive scan a step from the curve's shape), and at the end
  // the estimators (or the samples' peak) give the final position.
  // `hint` 1 up, 2 down, else from the lens.
  void ProcessSingleAF(sSingleAFFlags const& flags, sJitterFrame const& meta, u32 hint);
  // Where the one-shot wants the lens: the jitter's target while it runs
  // (adaptive scan with the jitter start), the planned sample's position
  // while the scan runs, else the final position.
  u16 OneShotTarget() const;
  // The flags (their useBands aside: the core's own), frame words and
  // direction hint the next Step runs the one-shot by.
  void SetSingleAF(sSingleAFFlags const& flags, sJitterFrame const& meta, u32 hint) {
    singleAFFlags = flags;
    singleAFFrame = meta;
    singleAFHint = hint;
  }
  // The filter's frame: ProcessSingleAF on the score of a frame exposed
  // with the lens at `position` (the sample's score). Returns true with
  // the lens target in *target while the one-shot runs; false when it is
  // done or idle.
  bool Step(u64 score, u16 position, u16* target);

  // Peak tracking: from the lens where it is, three-position sweeps decide
  // whether focus lies ahead, behind or here; a search then steps that way
  // until the score has fallen past a peak, and the lens moves to the peak
  // predicted from the search's samples. `direction` 1 up, 2 down, else
  // from the lens; `speed` indexes the speed table (0 .. 10), or with any
  // of bits 8-11 set gives in bits 0-7 a search step that later tracks
  // keep (with a sweep step of 4).
  enum : u32 {
    kPtIdle = 0, kPtStart = 1, kPtReverse = 2, kPtResweep = 3, kPtSweep = 4, kPtBackFromSweep = 5,
    kPtOnwards = 6, kPtRestart = 7, kPtSearch = 8, kPtMove = 9, kPtArrived = 10, kPtSettled = 11,
  };
  enum : u32 { kSweepMax = 64, kHillMax = 65 };
  void PeakTrackingStart(u16 current, u32 direction, u32 speed);
  void PeakTrackingStop() { peakTracking = kPtIdle; }
  // One frame of a track, with the lens at `position`: true with the lens
  // target in *target when it differs from `position`.
  bool PeakTrackingStep(u64 score, u16 position, u16* target);
  // 11 entries {sweep step, search step}; the caller keeps the table.
  void SetPeakTrackingSpeedTable(u32 const* table) { speedTable = table; }
  // The lens target of the track's current frame.
  u16 PeakTrackingTarget() const { return peakTracking == kPtSweep ? u16(jitterTargetPosition) : ptBest; }
  // Where a move of d positions goes in one frame.
  static u32 MoveStep(u32 d) { return d * 60 < 6300 ? d * 60 / 100 + 1 : 64; }
  // The filter's flags for a track: the band scores and the adaptive
  // steps (those of the history buffers only with them); the AF tiles are
  // not built for tracks and change nothing. With useBlur (its values only
  // with useBands as well) the track follows the blur object's sharpness
  // B0: see the blur part of the track below.
  // With adaptiveStep the sweeps step by the frame's tuning steps, the
  // windows' band-2 and band-3 slope votes decide onwards or back, and the
  // search's step follows the band curves' shape; a track whose first
  // frame carries no tuning steps, or whose core has no track tables
  // (AttachTrackTables), runs without them (logged once).
  // Without the adaptive steps, returnToReference (the filter's: the
  // camera pans under continuous focus) ends a sweep or a search by going
  // back to where the last track ended. With useReference (continuous
  // focus and phase detection both on) the track reads the primary
  // window's score set, while the statistics have a primary window.
  struct sPeakTrackingFlags {
    bool useBands = false, adaptiveStep = false, useAFTiles = false, useBlur = false, returnToReference = false,
         useReference = false;
  };
  // The flags and frame words the next PeakTrackingStep runs by.
  void SetPeakTrackingAF(sPeakTrackingFlags const& flags, sJitterFrame const& meta) {
    ptFlags = flags;
    ptFrame = meta;
  }
  // The tracking history's per-window tables of the ten bands, kHillMax
  // rows of 16 each (sample x 16 + window); the caller keeps them. Without
  // all ten (null, or any entry null) a track takes no adaptive steps and
  // its estimate reads the region's bands alone (each logged once).
  void AttachTrackTables(u64* const band[kAFBands]);
  // A planned search position `planned` with `count` samples in the
  // tracking history: within 0 .. 255 it stands. Outside, with at most two
  // samples the search restarts from the range's end (*state 7) turned
  // round (*direction); with more the lens moves (*state 9) to the peak
  // estimated from the history (PtEstimate), which is returned.
  s16 CheckForPeakTrackingLimits(bool useBands, bool adaptiveStep, bool useAFTiles, bool useBlur, s16 planned,
                                 u32 count, int* direction, u32* state);
  // The peak of the tracking history, and the track's largest tilt over
  // its gravity samples into afMaxScanAngle. Without bands the parabola
  // through the best sample and its neighbours (PeakPredict); with bands
  // and without the adaptive steps the region's band histories (the
  // single-window estimator, bands 2-3); with the blur metric
  // PtBlurEstimate; otherwise the region's bands 0-3 and, when that is
  // not confident or no estimate, the windows' (PtWindowsEstimate). The
  // AF tiles are not built: `useAFTiles` changes nothing. An estimate of
  // 0 or above 255 from the band estimators is none: ptBest stands.
  u16 PtEstimate(bool useBands, bool adaptiveStep, bool useAFTiles, bool useBlur);
  u16 PtWindowsEstimate();
  sPeakTrackingFlags ptFlags;
  sJitterFrame ptFrame;
  bool ptAdaptive = false;  // the adaptive steps in force for the track that runs
  bool ptAdaptiveRefusedLogged = false;
  u32 ptSearchStepCount = 0;  // adaptive search steps since the search started
  // The frame's region band scores, taken by PeakTrackingStep.
  u64 ptFrameBand[kAFBands] = {};
  // The adaptive search's step from the slopes and flags the search set
  // for the frame: with the frame's or the previous band-3 score 0 the
  // largest step; after a zero crossing of a slope a larger one (and
  // peakPassed after two); where the curves bend a smaller one; else by
  // the band-3 slope as the one-shot's rules. Not held to the bounds
  // afterwards. `i` is not used.
  void GetPeakTrackingStepSizeFromFocusCurve(u32 i);
  // The sweep's window votes at sample i (2 or more) over the three last
  // sweep samples: rising when a band's rising weight exceeds its falling
  // weight in band 2 or 3, falling the other way round.
  void PtSweepVotes(int i, bool* rising, bool* falling);
  // The normalised slopes and curvature terms of bands 2 and 3 over the
  // three-sample histories; a zero position difference or a newest score
  // of 0 leaves them undefined (not a number).
  void PtCurveTerms();
  // The normalised slope and curvature term of three samples a[0..2] at
  // the position differences h1 (older pair) and h2 (newer pair); not a
  // number for a newest sample of 0 or a difference of 0.
  static void CurveTerms(double const* a, double h1, double h2, double* slope, double* curv);
  // The track's end estimate by the blur metric: the blur estimator over
  // the chosen blur object's tile history (hillPos, hillTrackCount); for
  // object 1, when that is outside 1-255 or marked as the default, object
  // 0's as well, and the mean of the two (truncated) when the first was in
  // range, else the second. An estimate of 0 or above 255 (and any without
  // the tile tables) gives ptBest.
  u16 PtBlurEstimate();

  u32 peakTracking = kPtIdle;
  u32 ptSweepStep = 0, ptSearchStep = 0, ptStep = 0, ptSpeedOverride = 0;
  int ptDirection = 1;
  u8 ptSweepCount = 0, ptReversals = 0;
  u16 ptBest = 0;  // the track's position outside the sweep
  u16 ptMoveTarget = 0;
  u16 positionScorePos = 0;  // the reference: where the last track ended ...
  u64 positionScore = 0;     // ... and its score there
  u32 hillTrackCount = 0;
  u16 hillPos[kHillMax] = {};
  u64 hillScore[kHillMax] = {};
  // Per sample of the tracking history: the region's ten band scores and
  // the frame's gravity (x, y, z; 0 without one).
  sFilterBankHillTrackAFScoresPerFilter hillBand = {};
  float hillGravity[3][kHillMax] = {};

  // Per-window and per-band score tables of a scan, kept per sample for the
  // estimators. The caller owns the memory: `window` holds kAFMaxScanSteps
  // rows of 16 (the frame's active windows in order), each `band[b]` the same
  // for filter band b, `region` each band's score over the weighted windows;
  // any may be null (no window table: no estimator runs; no band tables: the
  // bands are not used).
  void AttachScanTables(u64* window, u64* const band[kAFBands], sFilterBankScanPosAFScores* region);
  // The frame's per-window scores (16, by window), which windows the
  // statistics enable, their weights, and with bands each band's per-window
  // scores (10 x 16, or null). Taken into the tables when the frame's
  // sample is recorded.
  void SetFrameScores(u64 const perWindow[16], u8 const active[16], u8 const weights[16],
                      u64 const (*bandWindow)[16]);
  // The frame's window roles from its statistics, given before
  // SetFrameScores: the primary window (none when not active or an index
  // of 16 or more) keeps its column in the scan tables but never enters
  // the frame's sums or the region's bands; the secondary window (when
  // enabled) has its own weighted set as well.
  // `secondarySize` is the statistics' word after the secondary index (its
  // packed size).
  void SetWindowRoles(bool primaryActive, u16 primary, bool secondaryEnable, u16 secondary, u32 secondarySize = 0);
  // A statistics window's five channel sums, five sums of squares and six
  // pixel counts, each group with whether the window carries it, and its
  // area in quarter pixels ((width x height) >> 2).
  struct sAFWindowSums {
    u64 sum[5], square[5];
    u32 count[6];
    u32 area;
    bool sums, squares, counts;
  };
  // A window's scores from its filter sums. Single-filter mode: the two
  // gradient sums A per pixel, ((A x 4096 / width) / height) >> 8, or with
  // valid pixel counts (A x 4096 / (C4 x 4)) >> 8; 0 for a window without
  // pixels. The ten bands (filter sums in band order: F4, F5, F8, F9, F6,
  // F7, F0 .. F3) per quarter pixel of the area a = (width x height) >> 2,
  // (sum << 21) / a for bands 0-5 and (sum << 28) / a for 6-9, 0 when a is
  // 0. Brightness-normalised, bands 0-5 are further divided by
  // (S4 x S4 / a + 1) and bands 6-9 by (Sk x Sk / a + 1) of channel
  // sums S0 .. S3 (`channelSum` may be null: no division). Values are held
  // to kBandValueMax, where the score sets' sums still fit.
  static constexpr u64 kBandValueMax = u64(1) << 62;
  static u64 SingleFilterScore(u64 gradient, u32 width, u32 height, bool countValid, u32 c4);
  static void WindowBands(u64 const filter[kAFBands], u64 area, u64 const* channelSum, bool normalised,
                          u64 out[kAFBands]);
  // A window's normalisation latch for the frame: with faceAssisted clear
  // 0 (plain); with it set, while the tracking history is empty (trackCount
  // 0) 1 when the window's pct_5 is below 96, else 0; once the history
  // holds samples, the latch as it stands.
  static u32 NextNormLatch(bool faceAssisted, u32 trackCount, float pct5, u32 latch);
  // How the filter scores a frame's windows: the band mode (the window
  // score is band 2) or the single filter, and the latch state the bands
  // normalise by (null: plain).
  struct sScoreMode {
    bool useBands = false;
    bool faceAssisted = false;
    u32 trackCount = 0;
    u32* latch = nullptr;  // 16, by statistics window
  };
  // The scan's normalisation latch per statistics window (kept while the
  // tracking history holds samples), and the scoring the filter takes the
  // next frame's windows by.
  u32 normLatch[16] = {};
  sScoreMode ScoreMode() {
    sScoreMode m;
    m.useBands = useBands;
    m.faceAssisted = estimators.faceAssisted != 0;
    m.trackCount = scanCount;
    m.latch = normLatch;
    return m;
  }
  // The frame's window sums by statistics window, which the next
  // ComputeWeightedAFScore measures while windowSumsValid is set.
  sAFWindowSums windowSums[16] = {};
  bool windowSumsValid = false;
  // Per statistics window, from ComputeWeightedAFScore (0 for windows
  // inactive or without their sums): the channel means (sum / area,
  // integer, then float), the counts' percentages of the area (100 each
  // for a window without counts), and the six Bayer-to-luminance weight
  // terms W1, r0^2 W1, r1^2 W1, W2, r2^2 W2, r1^2 W2 from the channels'
  // mean-to-deviation ratios (not finite where a channel has no spread).
  float channelMean[5][16] = {}, countPercent[6][16] = {}, weightTerm[6][16] = {};
  // With useBands, the Bayer-to-luminance weights the statistics block
  // should use next: over the windows with an area whose six weight terms
  // are all above 0 and at most 65535, c0 = (mean W1 + mean W2) / 2,
  // c1 = (mean r0^2 W1 + mean r2^2 W2) / 2, c2 = (mean r1^2 W1 + mean
  // r1^2 W2) / 2, each x 16384, rounded and held to 0 .. 65535; with no
  // such window or a weight below 1, the defaults of the tuning's AF
  // statistics configuration. Written back into that configuration
  // (SetAfStatsConfigBayer2YCoeff) when the frame has a tuning object
  // (SetTuning, the caller keeps it; null: none, and no defaults).
  void SetTuning(CSensorTuningParam* t) { sensorTuning = t; }
  u16 bayerCoeff[3] = {};
  // The partner camera's window whose plain scores make the slave set
  // (-1: none).
  void SetSlaveWindowID(int id) { slaveWindowID = slaveWindowIDCopy = id; }
  void ResetSlaveWindowID() { slaveWindowID = -1; }
  // The frame's per-window vectors of the result record, by statistics
  // window: each active window's score and its band-2 and band-3 scores, 0
  // for the primary and the inactive windows.
  void WindowVectors(u64 score[16], u64 band2[16], u64 band3[16]) const;
  // A score and its ten band scores.
  struct sAFScoreSet {
    u64 score;
    u64 band[kAFBands];
  };
  u32 primaryWindowActive = 0, secondaryWindowEnable = 0;
  u16 primaryWindow = 0xFFFF, secondaryWindow = 0xFFFF;
  u32 secondaryWindowSize = 0;
  int slaveWindowID = -1, slaveWindowIDCopy = -1;
  // Set by ComputeWeightedAFScore: the primary windows' mean, the slave
  // window's plain mean and the secondary window's weighted mean; their
  // bands only with useBands (kept otherwise). The primary window's own
  // score and bands are those of the last frame that had one.
  sAFScoreSet primarySet = {}, slaveSet = {}, secondarySet = {};
  // The set a one-shot search steps on: the slave window's when one is
  // set; else the primary window's while it is active and phase detection
  // has a state; else the secondary window's when enabled; else none (null,
  // the frame's score). Its score is oneShotScore (the blur metric's when
  // that scores the frame), its bands the scan's region bands.
  sAFScoreSet const* OneShotScoreSet() const;
  u64 oneShotScore = 0;
  u64 primaryWindowScore = 0;
  u64 primaryWindowBand[kAFBands] = {};
  // The frame score, and with useBands the region's bands, of each frame
  // while the scan has fewer than 16 samples, at the sample the frame
  // becomes; cleared when a one-shot or a track starts.
  enum : u32 { kTrackHistory = 16 };
  u64 trackFrameScore[kTrackHistory] = {};
  u64 trackBandScore[kAFBands][kTrackHistory] = {};
  // The blur-metric engine's output for the frame's scores (null: none);
  // the caller keeps it.
  void SetBlurMStats(sBlurMOutput const* b) { blurOutput = b; }
  // Forgets the output and the frame's blur-metric values (a channel reset).
  void BlurMReset();
  // The frame's scores from those of SetFrameScores: frameScore, the
  // windows' weighted contrast score, and searchScore, the one a search
  // steps on. Into the host's focus section (`hostAF`, may be null) each
  // active window's score (at 0x01C, 0 for the others), with `useBands`
  // its band-9 score (at 0xD44), and the scores-valid word (0xAA2) = 1.
  // With `useBlur` and a blur-metric output: each active object's tiles
  // and means (ProcessBlurMTileStats) and the object focus follows
  // (SetBlurMObjectIdForAf). When that object has tiles and a finite,
  // non-negative mean sharpness (metric 0), searchScore is that mean in
  // units of 1/kBlurScoreUnit, provided the output was taken with the lens
  // where the frame's was (decideBlurMDataValid); else the frame belongs
  // to no position: blurFrameValid is false, searchScore 0, and the caller
  // takes no search step on it. Otherwise searchScore is frameScore.
  // With `debug` (a contrast-AF debug record that holds the core part) the
  // frame's ten band scores per statistics window (0 for the primary and
  // inactive windows) at kCbafFrameBands, the Bayer-to-luminance weights
  // (with useBands) at kCbafBayerCoeff and the windows' weight terms,
  // channel means and count percentages at kCbafWindowMeasures, the
  // active windows' normalisation latches at kCbafNormLatch. The AF
  // tiles are not built: `useAFTiles` changes nothing.
  static constexpr double kBlurScoreUnit = 1 << 20;
  enum : u32 { kBlurTileEntries = kBlurMObjects * kBlurMTiles };
  void ComputeWeightedAFScore(u8* hostAF, sMetaData const* meta, bool useBands, u8* debug, bool useAFTiles,
                              bool useBlur);
  // For each object the output's selected set marks active (1), its tiles.
  void ProcessBlurMTileStats();
  // Object o's tiles: the integer part of its tile count times its scale
  // (at most 16; a larger one is held to 16 and logged, one not a number
  // or below 1 gives none); tile j's four metrics into entry 16o + j of
  // blurTile, and their means into blurMean[m][o] (with no tiles 0/0, not
  // a number, as blurTileCount[o] = 0 tells).
  void GetObjBlurMTileScore(u16 o);
  // The object focus follows, from the output's class-presence words and
  // active flags: 2 when class 2 is present and object 2 active, then 1
  // when class 1 is present and object 1 active; else 0. Also blurColumn.
  u16 SetBlurMObjectIdForAf();
  // The output was taken with the lens where the frame's was.
  bool decideBlurMDataValid(sMetaData const* meta) const;
  sBlurMOutput const* blurOutput = nullptr;
  u64 frameScore = 0, searchScore = 0;
  bool blurScored = false;      // searchScore is the blur metric's
  bool blurFrameValid = true;   // false: the frame takes no search step
  u16 blurColumn = 0;
  u32 blurTileCount[kBlurMObjects] = {};
  double blurTile[kBlurMMetrics][kBlurTileEntries] = {};
  double blurMean[kBlurMMetrics][kBlurMObjects] = {};

  // Mode 1 is the matrix mode: the scan stops when enough of the windows'
  // weight has passed its peak and ends on the windows' combined estimate.
  // In other modes, with the bands in use, the scan ends on the region's
  // band estimate (the windows' when the region's is not confident).
  u16 focusMode = 0;
  bool useBands = false;
  MatrixFocusParameters matrixParams = DefaultMatrixParameters();
  MatrixFocusDebug matrixDebug = {};
  CAFFocusEstimators estimators;
  // The estimate the last scan ended on, 0 when it ended on its samples.
  u16 estimate = 0;
  void MatrixModeDebugGet(u32* peakPosition, u8* windowWeight, u8* windowIndex, u16* lensPosition, u64* score,
                          u16* finalPosition, u16* windowCount, u16* positionCount) const;
  static MatrixFocusParameters DefaultMatrixParameters();

  // The scan's times: with a time source the start is stamped by
  // OneShotStart and the end when the search is done; the duration is the
  // difference in microseconds. All 0 without a source.
  // The contrast-AF debug record's core part (host section 45, from
  // kCbafCoreDump to kCbafCoreDumpEnd; the focus hint's fields lie before
  // it): in order the scan times and duration, faceAssisted, the
  // estimators' default position and its no-peak flag, their window list,
  // useBands, the scan's gravity samples (3 x 65 f32), this frame's band
  // scores per window (10 x 16 u64) and the region's band scores (10 u64),
  // four words of the result and two of the statistics (not kept: 0), the
  // scan's sample count and first 16 positions, per window the score and
  // band histories of the first min(count, 16) samples (0 for windows
  // outside the scan and beyond the count), the peak-tracking history, the
  // step-size and jitter state, the per-band early-out counters, limits
  // and best bands, the primary, slave and secondary score sets (score,
  // then ten bands, u64 each) and the tracking band history (10 x 16 u64).
  // Nothing for a record shorter than the part.
  enum : u32 {
    kCbafCoreDump = 0x75D4,
    kCbafDefaultPosition = kCbafCoreDump + 0x18,  // s32, the no-peak flag (u32) after it
    kCbafUseBands = kCbafCoreDump + 0x60,
    kCbafFrameBands = kCbafCoreDump + 0x370,  // u64 [band][window]
    kCbafTrackCount = kCbafCoreDump + 0x8D8,  // u32, then u16[16] positions
    kCbafScoreHistory = kCbafCoreDump + 0x8FC,  // u64 [window][sample]
    kCbafBandHistory = kCbafScoreHistory + 16 * 16 * 8,  // u64 [band][window][sample]
    kCbafHillHistory = kCbafBandHistory + kAFBands * 16 * 16 * 8,  // u32 count, u16[65], u64[65]
    kCbafStepState = kCbafHillHistory + 4 + 2 * kHillMax + 2 + 8 * kHillMax,  // six u32
    kCbafEarlyOut = kCbafStepState + 24,  // u8[10] early-out, u8[10] decreases, u64[10] limits, u32[16] best
    kCbafScoreSets = kCbafEarlyOut + 20 + 80 + 64,  // primary, slave, secondary: 11 u64 each
    kCbafTrackBands = kCbafScoreSets + 3 * (1 + kAFBands) * 8,  // u64 [band][sample]
    kCbafBayerCoeff = kCbafTrackBands + u32(kAFBands) * kTrackHistory * 8,  // u32 c0, c1, c2
    // f32 weight terms [6][16], channel means [5][16], count percentages
    // [6][16], then the normalisation latches (u32 [16])
    kCbafWindowMeasures = kCbafBayerCoeff + 12,
    kCbafNormLatch = kCbafWindowMeasures + (6 + 5 + 6) * 16 * 4,
    kCbafCoreDumpEnd = kCbafNormLatch + 16 * 4,
  };
  void GetNewStatsScanHistoryMetaData(u8* debug, u32 debugBytes) const;

  unsigned long long (*timeSource)() = nullptr;
  unsigned int (*toMicroseconds)(unsigned int) = nullptr;
  void GetAFScanTimes(u64* start, u64* end, u32* duration) const;
  // The largest angle (radians) between two of `count` gravity samples of
  // non-zero length; 0 for fewer than two such samples.
  static float GetMaxGravityAngle(float const* gx, float const* gy, float const* gz, u32 count);
  // The frame's gravity, recorded with its sample (the first kHillMax of a
  // scan); the largest angle over the scan's samples is taken when it ends.
  void SetFrameGravity(float x, float y, float z);
  void GetAfMaxScanAngle(float* out) const {
    if (out != nullptr) *out = afMaxScanAngle;
  }

  // The host's jitter weights of the bands 2 and 3 per window: the first n
  // (at most 16) from a and b. A count above 16 is refused and logged, the
  // weights in force stay.
  bool SetOneShotJitterWinWeights(float const* a, float const* b, u16 n);

  // The one-shot's direction search by jitter and its step set-up, on the
  // frame words.
  // The step bounds, the start step and stepDelta from the frame time: a
  // coarse step of 256 / N, N the frames a 900 ms (with useBlur and no
  // tensorStepFromTuning 500 ms) budget holds, at most 256 / 10 (with
  // useBlur and no tensorStepFromTuning 256 / 7 with flag 1, else / 6).
  void InitAdaptiveStepSizeParams(sJitterFrame const& f, u32 hint, bool useBlur, bool direct);
  // One frame of the jitter (jitterPhase 0 .. 3): phase 0 sets the step up
  // and picks the direction (hint 1 up, 2 down, else away from the nearer
  // end), phases 1 to 3 take the three samples at the start position and
  // one and two jitter steps on; after the third the windows' weighted
  // band-2 and band-3 slope votes decide scanDirection and
  // InitScanAfterJitter places the scan. A direct move or a jitter that
  // would leave the range decides at once. Phases above 3 do nothing.
  void GetScanDirectionFromFocusCurve(sJitterFrame const& f, u32 hint, bool useBands, bool useAFTiles, bool useBlur,
                                      bool direct);
  // The scan's first position and step after the jitter: from 0 (go up),
  // 255 (go down), on from the jitter's samples (continue) or from the
  // last jitter position; a downward scan from high up takes the give-up
  // estimator values.
  void InitScanAfterJitter(sJitterFrame const& f, bool useAFTiles, bool useBlur, bool direct);
  // Sample `index` of the scan record: the frame's gravity (the first
  // kHillMax samples), the score (the sample's) and bands (the one-shot
  // score set's, or the region's), the per-window scores and bands into
  // the attached tables. The AF tiles are not built: `useAFTiles` changes
  // nothing.
  void UpdateOneShotScanData(u32 index, bool useBands, bool useAFTiles);
  // The previous sample's measurements, which the early-out compares with.
  void UpdateScanPrevMeasurement(u32 index, bool useBands);
  // Each band's peak over the scan, at the current sample.
  void UpdateWeightedSumModeDataPerFilter();
  // The early-out tests: the score (or each band's) has fallen
  // earlyOutCount samples in a row and lies below its limit, past a best
  // that is not the first sample unless force is set.
  bool peakPredictEarlyOut();
  bool peakPredictTensorEarlyOut(MatrixFocusDebug* debug, bool useBand3, bool);
  // The single-AF region's kind: 1 matrix mode with all 16 windows
  // weighted (the frame's weights by statistics window), 0 matrix mode
  // otherwise or no secondary window, 2 with one.
  u32 GetSingleAFRoiType();
  u32 singleAFRoiType = u32(-1);
  sSingleAFFlags singleAFFlags;
  sSingleAFFlags activeFlags;  // those the scan runs by (no adaptive steps without tuning steps)
  bool adaptiveRefusedLogged = false;
  sJitterFrame singleAFFrame;
  u32 singleAFHint = 0;
  u8 scanStarted = 0;
  u16 numScanPositions = 9;
  u16 bestScanIndex = 0;
  u64 stepScore = 0;  // the score of the frame Step hands in
  u64 earlyOutScoreLimit = 0;
  u8 decreaseCounter = 0;
  u64 bandScore[kAFBands][kMaxPositions] = {};
  u64 bandPeakMeasurement[kAFBands] = {};
  u16 bandBestPos[kAFBands] = {};
  s16 bandBestScanIndex[kAFBands] = {};
  u64 bandEarlyOutLimit[kAFBands] = {};
  u8 bandDecreaseCount[kAFBands] = {};
  // The jitter state reset as a scan's start does it.
  void JitterReset();
  u32 jitterPhase = 0;
  u8 jitterDecided = 0, jitterGoUp = 0, jitterGoDown = 0, jitterContinue = 0;
  s16 jitterStep = 20, jitterStepScaled = 20, jitterDirection = 1;
  u16 jitterStartPosition = 0;
  u16 jitterPositions[2] = {};
  u16 jitterSampleCount = 3;
  int jitterSampleIndex = 0;
  int jitterTargetPosition = 0;
  int jitterLastTargetPosition = 0;
  double band2Slope[16] = {}, band3Slope[16] = {};
  float jitterVotes[4] = {};  // band 2 falling, rising; band 3 falling, rising
  u64 jitterBand2[3 * 16] = {}, jitterBand3[3 * 16] = {};  // sample x n + window
  s16 scanDirection = 1;
  u16 stepMin = 20, stepAfterDecrease = 40, stepMax = 60, stepDelta = 5, stepSize = 20, blurStepSize = 20;
  s16 decreaseLimit = 2;
  u8 peakPassed = 0;
  int curScanPositionIndex = -1, lastValidIndex = -1;
  u8 continuedScan = 0;
  // The tracking log: one lens position a frame of the scan.
  u16 trackPosition[kMaxPositions] = {};
  u32 trackCount = 0;
  u64 preMeasurement = 0;
  u64 bandPreMeasurement[kAFBands] = {};
  s16 lastStepDelta = 20, prevStepDelta = 20;
  // The one-shot's step from the band-2 and band-3 curves of sample i (its
  // position scanPos[i], or during the jitter the i-th jitter position):
  // grows while the curve climbs evenly, shrinks where it bends or near a
  // zero crossing of its slope, and after decreaseLimit falls takes
  // stepAfterDecrease. Returns the last position difference.
  s16 GetStepSizeFromFocusCurve(u32 i);
  // The step rules shared by the step sizes, after each curve's own terms:
  // a curve out of range takes stepMax; a zero crossing of its slope grows
  // the step (the second in a row passes the peak); a bend shrinks it; a
  // rise after a bend goes on shrinking it; falls are counted, and at
  // decreaseLimit the step is stepAfterDecrease; an even rise grows it.
  void AdaptStep(u16* step, bool valid, bool crossing, bool bend, double slope);
  // The jitter's phase 0 set-up: the steps, the cleared slopes, the jitter
  // step and its scaled copy, the direction (returned) and the start.
  s16 JitterStart(sJitterFrame const& f, u32 hint, bool useBlur, bool direct);
  // The jitter's decision from its votes (jitterVotes), the lens and
  // jitterDirection: scanDirection and the up, down and continue flags.
  void JitterDecideDirection();
  u64 scanBand2[kMaxPositions] = {}, scanBand3[kMaxPositions] = {};  // the samples' band scores
  double band2Hist[3] = {}, band3Hist[3] = {};
  s16 posHist[3] = {};
  double slope2 = 0, slope3 = 0, curv2 = 0, curv3 = 0, prevSlope2 = 0, prevSlope3 = 0, prevCurv2 = 0,
         prevCurv3 = 0;
  u8 curvatureWarning = 0, slopeZeroCrossing = 0, stepShrinking = 0;
  u16 decreaseCount = 0;
  u64 band3Current = 0, band3Previous = 0, band3Max = 0;
  s64 band3Difference = 0;
  float jitterWinWeightBand2[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  float jitterWinWeightBand3[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

  // The blur metric's twins of the one-shot's jitter, scan bookkeeping and
  // step size, on the blur-metric objects' tiles and means (blurTile,
  // blurMean of the frame). Summary curves: per metric m, entry o + 4 x p
  // holds object o's mean at scan position p (summary) or jitter sample p
  // (jitterSummary); tile tables: per metric, entry p x 64 + o + 4 x tile
  // (16 tiles of 4 objects per position). All come from the framework heap
  // on AllocateBlurMHistory, the summaries and jitter tables (39 KiB) in
  // one block, the scan's tile tables (4 x 256 x 64 doubles, 512 KiB) in
  // four more. Without the block the twins keep nothing: no samples, no
  // voters (a tie), the step and the early-out as without blur values;
  // without the tile tables only the summaries are kept.
  enum : u32 { kBlurHistoryStride = kBlurMObjects * kBlurMTiles, kJitterSamples = 3 };
  struct sBlurMTables {
    double summary[kBlurMMetrics][u32(kBlurMObjects) * kMaxPositions];
    double jitterSummary[kBlurMMetrics][u32(kBlurMObjects) * kJitterSamples];
    double jitterTile[kBlurMMetrics][u32(kBlurHistoryStride) * kJitterSamples];
  };
  CAFAFE() = default;
  CAFAFE(CAFAFE const&) = delete;
  CAFAFE& operator=(CAFAFE const&) = delete;
  ~CAFAFE();
  // Allocates the blur tables once, zeroed: false (and logged) when the
  // heap cannot give them all; the summary block is kept when only the
  // tile tables are missing, and a later call tries again.
  bool AllocateBlurMHistory();
  bool BlurMTileHistoryAllocated() const { return blurTileHistory[0] != nullptr; }
  // The blur tile tables as the blur estimators read them (stride 64); null
  // curves when not allocated.
  sBlurMTileScores BlurMTileScores() const;
  // The jitter by the blur metric: as GetScanDirectionFromFocusCurve, but
  // the column follows SetBlurMObjectIdForAf, phases 2 and 3 wait while
  // the blur output was taken elsewhere than at the frame's lens position,
  // the samples go to the blur tables with the blur step, and the vote runs
  // over the chosen object's tiles (metrics 0 and 1 in the places of bands
  // 2 and 3). With column 1 object 0's tiles vote, then object 1's, in at
  // most 16 places.
  void GetScanDirectionFromBlurCurve(sJitterFrame const& f, u32 hint, bool useBands, bool useAFTiles, bool useBlur,
                                     bool direct);
  // The tiles that vote for column c: object c's tile count times its scale
  // (integer part, 0 to 16); column 1 object 0's and then object 1's, at
  // most 16 together. `object` and `tile` give each voter's entry.
  u32 BlurMVoters(u16 c, u8 object[kBlurMTiles], u8 tile[kBlurMTiles]) const;
  // The output was taken with the lens at `lens`.
  bool BlurMDataValidAt(u16 lens) const { return blurOutput != nullptr && blurOutput->lensPosition == lens; }
  // The first three positions of the active objects' blur histories
  // cleared (after the jitter, the scan starts anew).
  void InitScanAfterJitterBlurM();
  // The blur step's histories, slopes, flags and bookkeeping and the blur
  // pre-measurements cleared: with InitScanAfterJitterBlurM the blur part
  // of InitScanAfterJitter's common reset.
  void BlurMStepReset();
  // The blur part of a scan's start: BlurMStepReset, the blur peaks, their
  // positions, indices, limits and counters, and all blur summary tables
  // (and tile tables when allocated) cleared.
  void BlurMScanReset();
  // Sample i of the scan (below 256) / of the jitter (below 3): each active
  // object's tiles and means stored; the scan one records the gravity too.
  void UpdateOneShotBlurMScanData(u32 i);
  void UpdateOneShotJitterBlurMData(u32 i);
  // blurPreMeasurement[0, 1] = B0, B1 of sample i on blurColumn; B0 also
  // into blurPreMeasurementWord (its integer part, 0 when not positive).
  void UpdateScanPrevBlurMMeasurement(u32 i, bool useBands);
  // The per-object history moves (o below 4; i below 256, jitter samples
  // below 3; anything else does nothing). Store: the frame's tiles (its
  // tile count, the rest 0) and means of object o into position i; Save:
  // position i + 1 down to i, or jitter sample i into position i.
  void StoreBlurMScoreHistoryPerObjAtSinglePos(u16 o, u32 i);
  void StoreJitterBlurMScoreHistoryPerObjAtSinglePos(u16 o, u32 i);
  void SaveBlurMScoreHistoryPerObjAtSinglePos(u16 o, u32 i);
  void SaveJitterBlurMScoreHistoryPerObjAtSinglePos(u16 o, u32 i);
  // The one-shot's step from the blur curves of sample i (B0 to B3 on
  // blurColumn) into blurStepSize: the focus rules on B1 and B0 (and the
  // slope of D = B3 - B2), stepMax when B0 or B2 is not positive or B3 is
  // 0.75 or more, clamped to stepMin .. stepMax, and from sample 4 on,
  // while B2 is not negative, halfway towards the zero of the line fitted
  // to the last three D when it lies ahead. Returns the last position
  // difference.
  s16 GetStepSizeFromBlurMSharpnessCurve(u32 i);
  // The stop test's blur peaks at sample i (below 256): curve 0 and 1 each
  // keep their peak value, position, index and early-out limit (value x
  // ratio / 64); a new curve-0 peak is the scan's best (bestScanPos,
  // bestScanIndex). True when curve 0 made a new peak.
  bool UpdateBlurMScanPeaks(u32 i);
  // The early-out on blur curves 0 and 1 at curScanPositionIndex: bit 0
  // when either has fallen earlyOutCount samples in a row below its limit
  // past a best that is not the first sample (unless force is set).
  u32 peakPredictTensorBlurMEarlyOut(MatrixFocusDebug* debug, bool, bool);
  // Object o's tiles in the blur tables (at most 16); every tile weighs 1.
  u32 BlurTiles(u16 o) const { return o < kBlurMObjects ? (blurTileCount[o] < kBlurMTiles ? blurTileCount[o] : kBlurMTiles) : 0; }
  static constexpr u8 kTileWeights[kBlurMTiles] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  sBlurMTables* blurTables = nullptr;
  double* blurTileHistory[kBlurMMetrics] = {};  // kMaxPositions x 64 each, or null
  double blurPreMeasurement[4] = {}, blurPeakMeasurement[4] = {};
  u64 blurPreMeasurementWord = 0;
  double blurEarlyOutLimit[2] = {};
  u8 blurDecreaseCount[2] = {};
  u16 blurBestPos[2] = {}, blurBestScanIndex[2] = {};
  // The blur step's three-sample histories (oldest first) and terms.
  double blurB1Hist[3] = {}, blurB0Hist[3] = {}, blurDHist[3] = {};
  double blurSlopeD = 0, blurCurvD = 0, blurPrevSlopeD = 0, blurPrevCurvD = 0;
  u8 blurCurvatureWarning = 0, blurZeroCrossing = 0;
  double blurB0Current = 0, blurB0Previous = 0, blurB0Difference = 0, blurB0Max = 0;
  double blurB2Previous = 0, blurB3Previous = 0;
  double blurLineSlope = 0, blurLineIntercept = 0, blurPredictedZero = 0;
  bool blurAllocLogged = false;
  // The blur metric in a track (sPeakTrackingFlags::useBlur). Each frame
  // the blur object is chosen (SetBlurMObjectIdForAf) and, with useBands,
  // its four means are the frame's B0-B3 (ptFrameBlur, 0 when not a
  // number). A frame whose output was taken with the lens elsewhere than
  // at the frame words' lens position is skipped in the sweep and in the
  // adaptive search. The sweep keeps its minimum and maximum by B0 with
  // their blur values, reverses when B0 has fallen more than 4 percent
  // below the maximum and goes onwards at its end when B0 has risen more
  // than 4 percent above the minimum (both without the adaptive steps);
  // with them the sweep's votes run over the blur object's tiles. The
  // adaptive search steps on the B1, B0 and D = B3 - B2 curves and stops
  // on the blur early-out or their zero crossing; the peak is B0's. The
  // sweep's tiles go to the jitter tile tables (sample modulo 3), the
  // tracking history's to rows 0 .. kHillMax-1 of the scan's tile tables:
  // without the tables nothing is kept (logged once a track), no tile
  // votes (a tie), no early-out and no estimate.
  double ptFrameBlur[kBlurMMetrics] = {};
  double ptSweepBlur[kJitterSamples][kBlurMMetrics] = {};
  double sweepMinBlur[kBlurMMetrics] = {}, sweepMaxBlur[kBlurMMetrics] = {};
  double hillBlur[kBlurMMetrics][kHillMax] = {};
  bool ptBlurTablesLogged = false;
  // The frame's blur object and values; at a track's start (`start`) the
  // missing tables logged.
  void PtBlurFrame(bool start);
  // Sweep sample i: its blur values and the active objects' tiles.
  void PtSweepBlurSample(int i);
  // The sweep's votes at sample i (2 or more) over the blur object's tiles
  // (metrics 0 and 1 of the last three sweep samples, the two blur jitter
  // tables in the places of bands 2 and 3), as PtSweepVotes.
  void PtSweepBlurVotes(int i, bool* rising, bool* falling);
  // The blur curves' normalised slopes and curvature terms of B1 and B0
  // (into slope2, curv2, slope3, curv3) and of D, over the three-sample
  // histories (not a number for a zero position difference or a newest
  // value of 0), and the line fitted to the three (position, D) with its
  // zero (0 unless positive, at most 255).
  void PtBlurCurveTerms();
  // The adaptive search's first step on the blur curves (histories with
  // the current sample alone, the flags cleared) and each later one (the
  // histories advance with the frame's B1, B0, D at ptBest; the curvature
  // warning after the second step, the zero crossing after the third):
  // blurStepSize, and ptStep.
  void PtBlurSearchStart();
  void PtBlurSearchStep();
  // The track's blur step from the flags and the B0 slope the search set
  // for the frame: the one-shot's blur rules without sample-index
  // conditions on the frame's B0, B2, B3 against blurPreMeasurement, held
  // to stepMin .. stepMax; from i = 4 on, while B2 is not negative, halfway
  // to min(distance, stepMax) towards the predicted zero when it lies ahead
  // of the newest position in scanDirection (stepMin at distance 0).
  void GetPeakTrackingStepSizeFromBlurMSharpnessCurve(u32 i);
  // The blur part of a tracking history sample, called before PtHistoryAdd
  // (which counts it): `blur` into hillBlur and the tile row from jitter
  // sample `jitterSample` (a sweep sample), or with -1 from the frame; a
  // full history drops its oldest row first.
  void PtHistoryAddBlur(double const blur[kBlurMMetrics], int jitterSample);
  // The blur early-out over the history for the blur object.
  bool PtBlurEarlyOut();
  // The tensor estimators' parameters into matrixParams, the position table's
  // first n bytes (at most 256) with their central differences. A count above
  // 256 or a table missing for a non-zero count is refused and logged and
  // nothing changes.
  bool TensorModeConfigSet(float threshold, bool altEnable, float altThreshold, eAFTensorBestPosSelectMode mode,
                           u16 attemptCount, bool stepFromTuning, u16 restartLimit, u8 const* table, u32 n,
                           u16 hold, bool peakTrackSmallStep, bool largeStep, u8 blurPoolDisable);

  // Phase detection. UpdatePDAF takes each frame's result: the confidence
  // and target, the target filtered by the confidence (a confidence of -1.0
  // holds the lens: the filtered target is the best position), and the
  // position phase detection sees. A result whose confidence or target is
  // not finite, or whose position lies outside 0-255 while it is the one
  // used, is refused and logged, the state in force kept.
  void UpdatePDAF(CPDAFResult const& r);
  // The move of a result from bestScanPos (the lens) towards pdafPosition,
  // blended by the distance through the result's curve, raised to its near
  // step towards the target (straight there within it) and limited to its
  // largest step. Statuses 2 and 3 move: true with the target in *target
  // when it is not the lens. Statuses 0, 1 and 4 hold and keep the frame's
  // `score` with the planned position as the reference; 5 and above do
  // nothing.
  bool ProcessPDAF(CPDAFResult const* r, u64 score, u16* target);
  void PDAFReset() {
    pdaf = 0;
    pdafActive = 0;
    pdafConfidence = pdafTarget = 0;
    pdafFiltered = -1.0f;
    pdafPosition = pdafTargetPosition = 0;
  }
  bool IsPDAFInProcess() const { return (pdaf == 2 || pdaf == 3) && pdafActive != 0; }
  // The phase-detection state set to `s` (0 idle), its move forgotten
  // below state 2.
  int ResetPdafState(u32 s) {
    pdaf = s;
    if (s < 2) pdafActive = 0;
    return 1;
  }
  // What the phase-detection step reports as done: a move in progress
  // while active (states 2 and 3), always in state 4, never below 2.
  bool PDAFSearchDone() const { return pdaf == 4 || ((pdaf == 2 || pdaf == 3) && pdafActive != 0); }
  u32 pdaf = 0;
  u8 pdafActive = 0;
  float pdafConfidence = 0, pdafTarget = 0, pdafFiltered = -1.0f;
  u16 pdafPosition = 0, pdafTargetPosition = 0;

  // The peak prediction of the scan (the estimators, or the parabola
  // through the best sample and its neighbours); off, the scan ends on its
  // best sample.
  bool peakPrediction = true;
  // The share of the default range a scan covers: 1 its upper half, 2 its
  // lower 40 percent, else all of it.
  u8 rangeRestriction = 0;

  u8 oneShot = kIdle;
  bool peakFound = false;
  u16 lensPosition = 0;  // the position last asked for
  u16 bestScanPos = 0;
  u64 bestScore = 0;
  u32 scanCount = 0;
  u16 scanPos[kMaxSamples] = {};
  u64 scanScore[kMaxSamples] = {};

  // A slave camera's search list around the position its partner's focus
  // predicts (p, with the upper and lower estimates pu and pl, 0 .. 255):
  // 16-position steps from p, ceil((pu - p) / 16) above and
  // ceil((p - pl) / 16) below, each 1 to 6; a centre below 16 is taken as 16
  // with one step below, one of 240 or more as 239 with one step above.
  // Fills at most 13 positions in `out` and returns their count.
  static u32 SlaveSearchPositions(int p, int pu, int pl, u8 out[13]);

  // The peak of the samples: the vertex of the least-squares parabola
  // through the samples within `span` positions of the best one, kept
  // between the outermost of them; the best sample itself when the samples
  // are not a cap or lie on one side only. False when there are none.
  static bool PeakOf(u16 const* pos, u64 const* score, u32 n, u16 span, u16* peak);
  // The middle between the curve's two crossings of the level halfway from
  // its top down to the shallower side's lowest sample (on the line between
  // the nearest samples either side of the level): the middle of a flat
  // top, where the image is as sharp over the depth of focus. False when
  // the top has no sample on one side.
  static bool HalfHeightCentre(u16 const* pos, u64 const* score, u32 n, u16* centre);
  // The score's frame-to-frame noise, as a share of the score: measured
  // on pairs of frames taken in turn with the lens still at one position
  // (the filter hands each such frame to StillFrame, and calls MovingFrame
  // for any other), from the median difference of the last kNoisePairs
  // pairs, so that a scene change between two frames is not taken for
  // noise. 0 until three pairs have been seen.
  enum : u32 { kNoisePairs = 8 };
  void StillFrame(u64 score, u16 position);
  void MovingFrame() { stillValid = false; }
  float ScoreNoise() const;
  // Whether the samples have no peak: their range is below `percent` of
  // their top, or below kPeakNoiseDeviations times the relative `noise` of
  // the top.
  static constexpr double kPeakNoiseDeviations = 5;
  static bool Flat(u64 const* score, u32 n, u8 percent, float noise);

  // The frame's report: the auto-focus result record (`af`, the
  // sAFMetaData of the filter's output) and the host's focus section
  // (`host`, its 3652 bytes; null: none), written after the frame's focus
  // step by the writer of the operation that runs: the one-shot's, the
  // track's, phase detection's or the manual move's. Each fills the common
  // part (GetMetaDataCommon) and its own words; the filter's own fields of
  // the record are left as they are. The record's lensPosition is where
  // the core asks for the lens; previousLensPosition the previous report's.
  // The host's per-window scores, band-9 scores and scores-valid word are
  // ComputeWeightedAFScore's.
  void GetMetaDataCommon(sAFMetaData* af, u8* host);
  // The one-shot's: a finished search (oneShot kDone) is reported once
  // with searchDone 1 and oneShotState 0 (the state itself is left for the
  // next step to clear); oneShotState is 4 for the move to the scan's
  // first position. `adaptiveScan` and `jitterStart` are the flags the
  // one-shot runs by.
  void GetMetaData(sAFMetaData* af, u8* host, bool adaptiveScan, bool jitterStart);
  // The track's: its position (the sweep's target or the track's
  // position) goes into the tracking log at trackCount while a track runs;
  // searchDone when it has settled.
  void GetPeakTrackingMetaData(sAFMetaData* af, u8* host);
  // Phase detection's: searchDone while a move is active (states 2 and 3,
  // the target logged at trackCount) and in state 4.
  void GetPDAFMetaData(sAFMetaData* af, u8* host);
  // The manual move's: the request id is reported; searchDone while it
  // moves (manual 2).
  void GetManualPositionMetaData(sAFMetaData* af, u8* host);
  // The scan history into the host's focus section (nothing without one):
  // trackCount and the first 16 tracking positions, for the first
  // min(trackCount, 16) samples each active window's scores from the
  // attached window history (0 for inactive windows, beyond the count and
  // beyond the history's rows and the scan's samples), the frame-score
  // history, and the
  // estimators' window words.
  void GetScanHistoryMetaData(u8* host) const;
  // The per-sample window scores the filter keeps (`samples` rows of 16,
  // by statistics window; null: none); the caller keeps them.
  void AttachWindowHistory(u64 const* history, u32 samples) {
    windowHistory = history;
    windowHistorySamples = history != nullptr ? samples : 0;
  }
  // The states and words the writers report that the filter holds: the
  // manual move (0 idle, 1 set, 2 moving) with its position and request
  // id, the follow move, continuous focus, the track's type, the focus
  // position override (256: none) and the widest statistics window.
  u32 manual = 0;
  u16 manualPosition = 0;
  u32 manualRequestId = 0xDEADBEEF, reportedManualRequestId = 0xDEADBEEF;
  u32 followState = 0;
  u8 continuousFocus = 0;
  u32 peakTrackingType = 0;
  u16 focusPositionOverride = 256;
  u32 widestWindow = 0;
  // The focus mode reported (0 none, 1 one-shot, 2 and 3 tracks, 4 phase
  // detection driving, 5 follow) and the one before it.
  u32 reportedFocusMode = 0, previousReportedFocusMode = 0;
  u16 reportedLensPosition = 0;  // the last report's lensPosition
  bool doneReported = false;     // the search that is done has been reported
  // The focus status (0 none, 1 a track settling, 2 searching) and whether
  // phase detection drives the lens, from the focus states.
  void FocusStatus(u32* status, u16* pdafDriving) const;
  u32 FocusModeOf(bool pdafDriving) const;

 private:
  u64 const* windowHistory = nullptr;
  u32 windowHistorySamples = 0;
  // The final position of a scan that ended at sample i.
  void SingleAFEstimate(u32 i, sSingleAFFlags const& flags);
  // The scan's reset, shared by the request and the restart.
  u16 StartSingleAF(u16 current);
  // The scan's stop test and final position from the estimators, when
  // their tables are attached and the mode asks for them.
  bool MatrixMode() const { return focusMode == 1 && windowTable != nullptr && scanWindows != 0; }
  bool BandMode() const { return useBands && bandTables.band[0] != nullptr && regionTable != nullptr; }
  bool EstimatorEarlyOut();
  bool EstimatorPosition(u16* position);
  u32 TableSteps() const { return scanCount < kAFMaxScanSteps ? scanCount : kAFMaxScanSteps; }
  sAFScanTuning tuning;
  u64* windowTable = nullptr;
  sFilterBankMatrixAFScores bandTables = {};
  sFilterBankScanPosAFScores* regionTable = nullptr;
  u64 frameWindow[16] = {};
  u64 frameBand[kAFBands][16] = {};
  u64 frameRegionBand[kAFBands] = {};
  u8 frameWeight[16] = {};
  u8 windowWeight[16] = {};  // the frame's weights by statistics window
  u8 frameIndex[16] = {};  // the statistics window of each entry
  u32 frameWindows = 0;
  void TrackHistoryClear();
  void WindowMeasures(u32 w);
  void BayerEstimate();
  CSensorTuningParam* sensorTuning = nullptr;
  bool IsPrimary(u32 w) const { return primaryWindowActive != 0 && w == primaryWindow; }
  // The frame's band scores by statistics window, 0 for the primary.
  void FrameBandsByWindow(u64 out[kAFBands][16]) const;
  bool blurCountLogged = false;  // an object's tile count above 16, once until BlurMReset
  // The windows and weights of the scan's first sample: the tables' columns.
  u32 scanWindows = 0;
  u8 scanWeight[16] = {};
  u64 scanStartTime = 0, scanEndTime = 0;
  u32 scanDuration = 0;
  float frameGravity[3] = {};
  bool frameGravityValid = false;
  float scanGravity[3][kHillMax] = {};
  u32 gravityCount = 0;
  float afMaxScanAngle = 0;
  u8 searchPos[kMaxPositions] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  u16 numSearchPositions = 9;
  bool hostPositions = false;
  u8 earlyOut[4] = {};  // enable, force, count, ratio
  bool earlyOutSet = false;
  // Peak tracking's working state.
  void PtNewSweep(u64 score);
  void PtSearchStart(u64 score, u16 position);
  void PtMoveStep(bool arrivalTest);
  // A sample appended to the tracking history: its score, position,
  // region bands, per-window bands (the frame's active windows in order)
  // and gravity.
  void PtHistoryAdd(u64 score, u16 position, u64 const band[kAFBands], u64 const (*windowBand)[16],
                    float const gravity[3]);
  void PtBackToReference(u32 state);
  bool PtEarlyOut();
  u32 const* speedTable = nullptr;
  u32 ptStartDirection = 0, ptSpeed = 0;
  u16 ptStartPosition = 0;
  u16 ptSweepPositions[kSweepMax] = {};
  u64 ptSweepScore[kSweepMax] = {};
  // The windows' band-2 and band-3 scores of the last three sweep samples
  // (sample index modulo 3; the frame's active windows in order), and the
  // sweep maximum's region bands.
  enum : u32 { kSweepVoteSamples = 3 };
  u64 ptSweepWin2[kSweepVoteSamples][16] = {}, ptSweepWin3[kSweepVoteSamples][16] = {};
  u32 ptSweepWindows = 0;
  u64 sweepMaxBand[kAFBands] = {};
  // What the tracking history takes of each sweep sample (the same ring):
  // the region's bands, the windows' ten bands and the gravity.
  u64 ptSweepBand[kSweepVoteSamples][kAFBands] = {};
  u64 ptSweepWinBand[kSweepVoteSamples][kAFBands][16] = {};
  float ptSweepGravity[kSweepVoteSamples][3] = {};
  // The frame's gravity as the track takes it (0 without one).
  float ptGravity[3] = {};
  // The tracking history's per-window band scores (caller's tables, null
  // without them) with the windows and weights of its first sample: the
  // adaptive search's early-out and the windows' estimate read them.
  sFilterBankMatrixAFScores hillTables = {};
  bool HillTables() const { return hillTables.band[0] != nullptr; }
  bool ptEstimateTablesLogged = false;
  u32 hillWindows = 0;
  u8 hillWeight[16] = {};
  u64 sweepMin = 0, sweepMax = 0;
  u64 peakMeasurement = 0;
  bool ptRestartMark = false;
  // The still frames' noise measure.
  bool stillValid = false;
  u16 stillPosition = 0;
  u64 stillScore = 0;
  float noiseRing[kNoisePairs] = {};
  u8 noiseNext = 0, noiseCount = 0;
};

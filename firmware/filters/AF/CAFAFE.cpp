/*
 * Turns window statistics into lens targets, one frame at a time, for a one-shot scan and for a
 * peak track. ComputeWeightedAFScore averages the frame put in by SetFrameScores into score sets,
 * and Step or PeakTrackingStep consumes the result, so the frame must be stored and scored before
 * either runs. The words oneShot and peakTracking hold the two state machines; starting one ends
 * the other. Both keep a history of positions and band scores, adapt their step from its slope,
 * and pass it to the shared estimators once the peak has gone by. The final position and score
 * become the reference a later track can return to.
 */
#include "filters/AF/CAFAFE.h"

#include <math.h>
#include <string.h>

#include "bases/AfStatsConfig.h"
#include "bases/CSensorTuningParam.h"
#include "filters/AF/AFCurveOps.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CLogger.h"

namespace {
// A lens position held to the 0-255 scale.
u16 Lens255(int p) { return u16(p < 0 ? 0 : p > 255 ? 255 : p); }
}  // namespace

// The record is taken whole or not at all, so a refused call leaves the old tuning in force.
// flatPercent is compared with a percentage in Flat, and fallback is used directly as a lens
// position by SingleAFEstimate, hence the limits of 100 and 255.
bool CAFAFE::Tune(sAFScanTuning const& t) {
  if (t.flatPercent > 100 || t.fallback > 255) return false;
  tuning = t;
  return true;
}

// A refused list leaves the previous one in place. A scan already running is not disturbed,
// because StartSingleAF works on its own copy in scanPos; the new list counts from the next start.
// Neither the order of the positions nor duplicates are checked here.
bool CAFAFE::SetSearchPosition(u8 const* positions, u32 count, bool host) {
  if (positions == nullptr || count == 0 || count > kMaxPositions) return false;
  memcpy(searchPos, positions, count);
  numSearchPositions = u16(count);
  hostPositions = host;
  return true;
}

// The count reported is the length of the whole list, not the number of bytes copied. With 13
// positions and room for 4, four bytes are written and count is 13, so a caller can detect that
// its buffer was short.
void CAFAFE::GetSearchPosition(u8* positions, u32 room, u16* count) const {
  if (count != nullptr) *count = numSearchPositions;
  if (positions != nullptr) memcpy(positions, searchPos, room < numSearchPositions ? room : numSearchPositions);
}

// Nine positions 32 apart; the last is 255 because 256 does not fit the byte-wide lens scale.
void CAFAFE::ResetSearchPositions() {
  static u8 const defaults[] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  memcpy(searchPos, defaults, sizeof defaults);
  numSearchPositions = sizeof defaults;
  hostPositions = false;
}

// Byte 0 switches the early-out on, byte 1 lets it act even when the peak is the first sample,
// byte 2 is the number of falling samples needed and byte 3 the drop ratio in 64ths. A ratio of 56
// means the score must fall below 56/64, or 87.5 %, of the peak. With byte 0 at zero the other
// bytes are stored unchecked, since the scan does not consult them then.
bool CAFAFE::SetEarlyOutParam(u8 const bytes[4], bool host) {
  if (bytes == nullptr) return false;
  if (bytes[0] != 0 && (bytes[2] == 0 || bytes[3] == 0 || bytes[3] > 64)) return false;
  memcpy(earlyOut, bytes, sizeof earlyOut);
  earlyOutSet = host;
  return true;
}

void CAFAFE::GetEarlyOutParam(u8 bytes[4]) const {
  if (bytes != nullptr) memcpy(bytes, earlyOut, sizeof earlyOut);
}

void CAFAFE::ResetEarlyOutParam() {
  memset(earlyOut, 0, sizeof earlyOut);
  earlyOutSet = false;
}

void CAFAFE::TrackHistoryClear() {
  memset(trackFrameScore, 0, sizeof trackFrameScore);
  memset(trackBandScore, 0, sizeof trackBandScore);
}

// Arms the search without choosing its kind: ProcessSingleAF decides between a plain scan and a
// jitter on the first frame that finds kRequested. The position returned is scanPos[0], because
// StartSingleAF has just set scanStarted and put lastValidIndex back to -1.
u16 CAFAFE::OneShotStart(u16 current, bool faceAssisted) {
  estimators.faceAssisted = faceAssisted ? 1 : 0;
  oneShot = kRequested;
  StartSingleAF(current);
  return OneShotTarget();
}

// The five words serve as a fingerprint of the window roles. SecondaryWindowRestart compares them
// bytewise with the set saved at the start of the search, so their order and width must be the
// same wherever they are taken.
void CAFAFE::SecondaryWindowWords(u16 out[5]) const {
  out[0] = secondaryWindow;
  out[1] = u16(secondaryWindowEnable);
  out[2] = u16(secondaryWindowSize);
  out[3] = primaryWindow;
  out[4] = u16(primaryWindowActive);
}

// With an adaptive scan that starts by jitter, the attempts decide: at a limit of 5, attempt 4
// gives a plain scan and attempt 5 a jitter. The blur metric forces the jitter in either case, and
// without the adaptive jitter start it is the sole criterion.
u8 CAFAFE::RestartKind(bool adaptiveScan, bool jitterStart, bool useBlur, u16 attemptCount, u16 restartLimit) {
  bool const jitter = adaptiveScan && jitterStart ? attemptCount >= restartLimit || useBlur : useBlur;
  return jitter ? kRestartJitter : kRestartScan;
}

void CAFAFE::RestartSingleAF(bool faceAssisted, bool, bool adaptiveScan, bool jitterStart, bool useBlur,
                             u16 attemptCount, u16 current) {
  restartKind = RestartKind(adaptiveScan, jitterStart, useBlur, attemptCount, matrixParams.tensorRestartLimit);
  estimators.faceAssisted = faceAssisted ? 1 : 0;
  // Read before StartSingleAF reloads scanPos from the search list; afterwards the first position
  // of the abandoned scan would be lost.
  u16 const first = scanPos[0];
  StartSingleAF(current);
  if (restartKind == kRestartJitter) {
    oneShot = kJitter;
    jitterRestartPosition = first;
    jitterPhase = 0;
  } else {
    oneShot = kScan;
    // A previous search may have left these words changed: InitScanAfterJitter and the blur
    // estimate both lower the percentile to 50. A plain scan starts from 75 again.
    matrixParams.matrixModeConfig[0] = 75;
    matrixParams.tensorHoldValue = 75;
  }
}

// Allows one restart per requested search. The mark and the saved words are renewed in the
// kRequested branch of ProcessSingleAF, and RestartSingleAF goes straight to kScan or kJitter
// without passing through it, so the mark stays set until the next OneShotStart. A face-assisted
// search and a real change of the window words are both required.
bool CAFAFE::SecondaryWindowRestart(u16 position, bool useBands, bool adaptiveScan, bool jitterStart, bool useBlur,
                                    u16 attemptCount) {
  if (oneShot != kScan && oneShot != kJitter && oneShot != kEnded) return false;
  if (singleShotRestartMark != 0 || estimators.faceAssisted == 0) return false;
  u16 words[5];
  SecondaryWindowWords(words);
  if (memcmp(words, savedSecondaryWindow, sizeof words) == 0) return false;
  memcpy(savedSecondaryWindow, words, sizeof words);
  singleShotRestartMark = 1;
  RestartSingleAF(true, useBands, adaptiveScan, jitterStart, useBlur, attemptCount, position);
  return true;
}

// Clears the results, histories and counters of the last search but leaves oneShot alone: the
// caller chooses the state. Tables attached by AttachScanTables are not wiped here; their rows are
// overwritten as samples arrive, and scanWindows and scanCount at zero mark them as empty
// meanwhile.
u16 CAFAFE::StartSingleAF(u16 current) {
  scanCount = 0;
  TrackHistoryClear();
  bestScore = 0;
  bestScanPos = 0;
  bestScanIndex = 0;
  peakFound = false;
  estimate = 0;
  scanWindows = 0;
  gravityCount = 0;
  afMaxScanAngle = 0;
  scanEndTime = 0;
  scanDuration = 0;
  scanStartTime = timeSource != nullptr ? timeSource() : 0;
  scanStarted = 1;
  // This also sets lastValidIndex to -1, so the first frame of the scan takes no sample. It merely
  // sends the lens to scanPos[0], whose score arrives with a later frame.
  JitterReset();
  earlyOutScoreLimit = 0;
  decreaseCounter = 0;
  memset(bandPeakMeasurement, 0, sizeof bandPeakMeasurement);
  memset(bandBestPos, 0, sizeof bandBestPos);
  memset(bandBestScanIndex, 0, sizeof bandBestScanIndex);
  memset(bandEarlyOutLimit, 0, sizeof bandEarlyOutLimit);
  memset(bandDecreaseCount, 0, sizeof bandDecreaseCount);
  memset(scanScore, 0, sizeof scanScore);
  memset(bandScore, 0, sizeof bandScore);
  memset(scanBand2, 0, sizeof scanBand2);
  memset(scanBand3, 0, sizeof scanBand3);
  BlurMScanReset();
  trackCount = 0;
  // The phase-detection state stays: with it the scan steps on the
  // primary window while that is active.
  peakTracking = kPtIdle;
  // The scan takes the search positions as they stand now: an adaptive
  // scan plans over its copy and leaves the list for the next one.
  for (u32 k = 0; k < numSearchPositions; ++k) scanPos[k] = searchPos[k];
  numScanPositions = numSearchPositions;
  lensPosition = current;
  return current;
}

// bestScanPos is left as it was, and with scanStarted at zero OneShotTarget falls back to it. Step
// returns false from here on until a new start.
void CAFAFE::Abort() {
  oneShot = kIdle;
  estimators.faceAssisted = 0;
  scanStarted = 0;
  scanCount = 0;
}

// The zeroing covers every word not set below, which requires MatrixFocusParameters to stay plain
// data. The fifth configuration word, 42, is the lens position used when an estimator gives
// nothing between 1 and 255.
MatrixFocusParameters CAFAFE::DefaultMatrixParameters() {
  MatrixFocusParameters p;
  memset(&p, 0, sizeof p);
  static u16 const config[5] = {75, 2, 56, 20, 42};
  memcpy(p.matrixModeConfig, config, sizeof config);
  p.tensorThreshold = 1000.0f;
  p.tensorBestPosSelectMode = kAFTensorBestPosPercentile;
  p.tensorRestartLimit = 5;
  return p;
}

// The tables stay the caller's and must outlive the scan. Rows are scan samples and columns the
// frame's packed windows, 16 to a row, so a window or band table needs kAFMaxScanSteps rows of 16
// scores. A null table is allowed and is skipped when samples are stored.
void CAFAFE::AttachScanTables(u64* window, u64* const band[kAFBands], sFilterBankScanPosAFScores* region) {
  windowTable = window;
  for (u32 b = 0; b < kAFBands; ++b) bandTables.band[b] = band != nullptr ? band[b] : nullptr;
  regionTable = region;
}

// Packs the active windows into consecutive columns and remembers each one's number in frameIndex.
// With windows 2, 5 and 9 active, columns 0, 1 and 2 hold their scores and frameIndex reads 2, 5,
// 9. IsPrimary is asked while packing, so the window roles must be set for the frame before this
// call.
void CAFAFE::SetFrameScores(u64 const perWindow[16], u8 const active[16], u8 const weights[16],
                            u64 const (*bandWindow)[16]) {
  for (u32 w = 0; w < 16; ++w) windowWeight[w] = weights != nullptr ? weights[w] : 0;
  // The active windows in order, as the tables' columns take them.
  u32 n = 0;
  // A 64-bit score times an 8-bit weight, added over up to 16 windows, can exceed 64 bits; the
  // quotient by the weight sum fits again.
  unsigned __int128 sum[kAFBands] = {};
  u32 weightSum = 0;
  for (u32 w = 0; w < 16; ++w) {
    if (active == nullptr || active[w] == 0) continue;
    frameWindow[n] = perWindow != nullptr ? perWindow[w] : 0;
    frameWeight[n] = weights != nullptr ? weights[w] : 0;
    frameIndex[n] = u8(w);
    bool const ordinary = !IsPrimary(w);
    for (u32 b = 0; b < kAFBands; ++b) {
      frameBand[b][n] = bandWindow != nullptr ? bandWindow[b][w] : 0;
      if (ordinary) sum[b] += (unsigned __int128)frameBand[b][n] * frameWeight[n];
    }
    if (ordinary) weightSum += frameWeight[n];
    n++;
  }
  // The region's band scores: the ordinary windows' weighted means.
  for (u32 b = 0; b < kAFBands; ++b) frameRegionBand[b] = weightSum != 0 ? u64(sum[b] / weightSum) : 0;
  frameWindows = n;
}

// The window numbers are stored even when out of range, but the matching enable word is then 0. A
// primary window of 20, for example, leaves primaryWindowActive at 0 whatever primaryActive says.
void CAFAFE::SetWindowRoles(bool primaryActive, u16 primary, bool secondaryEnable, u16 secondary,
                            u32 secondarySize) {
  secondaryWindowSize = secondarySize;
  primaryWindowActive = primaryActive && primary < 16 ? 1 : 0;
  primaryWindow = primary;
  secondaryWindowEnable = secondaryEnable && secondary < 16 ? 1 : 0;
  secondaryWindow = secondary;
}

// Undoes the packing of SetFrameScores: the result is indexed by window number, with 0 for
// inactive and primary windows.
void CAFAFE::FrameBandsByWindow(u64 out[kAFBands][16]) const {
  memset(out, 0, kAFBands * 16 * sizeof(u64));
  for (u32 n = 0; n < frameWindows; ++n)
    if (!IsPrimary(frameIndex[n]))
      for (u32 b = 0; b < kAFBands; ++b) out[b][frameIndex[n]] = frameBand[b][n];
}

void CAFAFE::WindowVectors(u64 score[16], u64 band2[16], u64 band3[16]) const {
  memset(score, 0, 16 * sizeof(u64));
  memset(band2, 0, 16 * sizeof(u64));
  memset(band3, 0, 16 * sizeof(u64));
  for (u32 n = 0; n < frameWindows; ++n) {
    u8 const w = frameIndex[n];
    if (IsPrimary(w)) continue;
    score[w] = frameWindow[n];
    band2[w] = frameBand[2][n];
    band3[w] = frameBand[3][n];
  }
}

namespace {
// A score set's running sums: the score and ten bands, and their weight.
struct SetSums {
  unsigned __int128 score = 0, band[kAFBands] = {};
  u64 weight = 0;
  // Here n is a packed column of the frame, not a window number, and w a weight. The same weight
  // goes to the score and to each band, so one divisor serves them all in Into.
  void Add(u64 v, u64 const (&bands)[kAFBands][16], u32 n, u64 w) {
    score += (unsigned __int128)v * w;
    for (u32 b = 0; b < kAFBands; ++b) band[b] += (unsigned __int128)bands[b][n] * w;
    weight += w;
  }
  u64 Score() const { return weight != 0 ? u64(score / weight) : 0; }
  // Without useBands the set's band values are left from an earlier frame, so they are meaningful
  // only while bands are in use. A set to which no weight was added gets a score of 0.
  void Into(CAFAFE::sAFScoreSet* set, bool useBands) const {
    set->score = Score();
    if (useBands)
      for (u32 b = 0; b < kAFBands; ++b) set->band[b] = weight != 0 ? u64(band[b] / weight) : 0;
  }
};
}  // namespace

namespace {
// Saturates at kBandValueMax instead of letting the 128-bit quotient wrap when it is cut to 64
// bits. A zero divisor gives 0, which callers treat as no score.
u64 HeldQuotient(unsigned __int128 n, unsigned __int128 d) {
  if (d == 0) return 0;
  unsigned __int128 const q = n / d;
  return q < CAFAFE::kBandValueMax ? u64(q) : CAFAFE::kBandValueMax;
}
}  // namespace

// The result is the gradient times 16 per unit of area, saturated before the final shift. A
// gradient of 1000 over 10 by 10 gives 4096000 / 100 = 40960, and 40960 >> 8 = 160. With
// countValid the divisor is four times c4 instead of width times height, so a c4 of 25 gives the
// same 160. An empty area or count gives 0.
u64 CAFAFE::SingleFilterScore(u64 gradient, u32 width, u32 height, bool countValid, u32 c4) {
  unsigned __int128 const a = (unsigned __int128)gradient * 4096;
  if (countValid) return c4 != 0 ? HeldQuotient(a, u64(c4) * 4) >> 8 : 0;
  if (width == 0 || height == 0) return 0;
  return HeldQuotient(a / width, height) >> 8;
}

// Scales each filter sum to a fixed-point value per unit of area, and if asked divides out the
// brightness so that windows of different exposure compare. For area 100, filter sum 500 and
// channel sum 1000, band 0 is 500 * 2^21 / 100 = 10485760, the divisor 1000 * 1000 / 100 + 1 =
// 10001, and the result 1048.
void CAFAFE::WindowBands(u64 const filter[kAFBands], u64 area, u64 const* channelSum, bool normalised,
                         u64 out[kAFBands]) {
  for (u32 b = 0; b < kAFBands; ++b) {
    u32 const shift = b < 6 ? 21 : 28;
    u64 v = HeldQuotient((unsigned __int128)filter[b] << shift, area);
    if (normalised && channelSum != nullptr && area != 0) {
      // Bands 0-5 by the luma channel's brightness, 6-9 each by its own.
      u64 const s = channelSum[b < 6 ? 4 : b - 6];
      // The squared sum over the area is the area times the squared mean. The added 1 keeps a
      // black window from dividing by zero.
      unsigned __int128 const d = (unsigned __int128)s * s / area + 1;
      v = u64(v / d);
    }
    out[b] = v;
  }
}

// The choice is made while trackCount is 0 and then held, so the normalisation cannot change
// between samples of one scan and distort its curve. A pct5 of 95.9 latches 1, one of 96.0 latches
// 0. Without face assistance the latch is dropped at once.
u32 CAFAFE::NextNormLatch(bool faceAssisted, u32 trackCount, float pct5, u32 latch) {
  if (!faceAssisted) return 0;
  if (trackCount != 0) return latch;
  return pct5 < 96.0f ? 1 : 0;
}

// Fills the row of window w from whatever sums the frame supplies. Missing counts read as 100
// percent and a zero area as 0 percent. ComputeWeightedAFScore clears the arrays beforehand, so
// the early returns leave zeros, which BayerEstimate then rejects as unusable.
void CAFAFE::WindowMeasures(u32 w) {
  sAFWindowSums const& x = windowSums[w];
  u64 const a = x.area;
  for (u32 k = 0; k < 6; ++k)
    countPercent[k][w] = !x.counts ? 100.0f : a != 0 ? float(double(x.count[k]) / double(a) * 100.0) : 0.0f;
  if (!x.sums || a == 0) return;
  u64 m[5];
  for (u32 k = 0; k < 5; ++k) {
    m[k] = x.sum[k] / a;
    channelMean[k][w] = float(m[k]);
  }
  if (!x.squares) return;
  double ratio[4];  // mean over deviation of channels 0 to 3
  for (u32 k = 0; k < 4; ++k) {
    // The mean square less the squared mean is the variance. A window without variation gives an
    // infinite or undefined ratio here; that is not caught on the spot, but the resulting terms
    // fail the range test in BayerEstimate and the window is left out.
    double const q = double(x.square[k] / a), mk = double(m[k]);
    ratio[k] = mk / sqrt(q - mk * mk);
  }
  double const s = ratio[1];
  double const r0 = ratio[0] / s, r1 = ratio[2] / s, r2 = ratio[3] / s;
  // Each group of three terms is scaled to add up to 1: w1 with channels 0 and 2 against channel
  // 1, w2 with channels 2 and 3 against it. With all ratios equal, each term is 1/3.
  double const w1 = 1 / (r0 * r0 + 1 + r1 * r1), w2 = 1 / (r1 * r1 + r2 * r2 + 1);
  double const terms[6] = {w1, r0 * r0 * w1, r1 * r1 * w1, w2, r2 * r2 * w2, r1 * r1 * w2};
  for (u32 k = 0; k < 6; ++k) weightTerm[k][w] = float(terms[k]);
}

// Averages the usable windows' weight terms into three coefficients, then writes them to the
// sensor tuning, including when they are the defaults. It must follow WindowMeasures for the same
// frame. With no usable window, or a coefficient that rounds to 0, all three are replaced
// together, so a mixture of measured and default values cannot arise.
void CAFAFE::BayerEstimate() {
  double sum[6] = {};
  u32 n = 0;
  for (u32 i = 0; i < frameWindows; ++i) {
    u32 const w = frameIndex[i];
    if (!windowSumsValid || windowSums[w].area == 0) continue;
    bool usable = true;
    for (u32 k = 0; k < 6; ++k) usable = usable && weightTerm[k][w] > 0 && weightTerm[k][w] <= 65535;
    if (!usable) continue;
    for (u32 k = 0; k < 6; ++k) sum[k] += weightTerm[k][w];
    n++;
  }
  i16 const* defaults = nullptr;
  // offsetof counts bytes and the table is addressed in 16-bit words, hence the division by 2.
  if (sensorTuning != nullptr) defaults = sensorTuning->GetAfStatsConfig() + offsetof(sAfStatsConfig, bayerToLuma) / 2;
  bool fallBack = n == 0;
  for (u32 c = 0; c < 3 && n != 0; ++c) {
    // c0 from W1 and W2, c1 from r0^2 W1 and r2^2 W2, c2 from r1^2 W1 and r1^2 W2.
    static u32 const kFrom[3][2] = {{0, 3}, {1, 4}, {2, 5}};
    // The mean of the two terms on a scale where 16384 stands for 1. Terms of 1/3 each give
    // 5461.33, stored as 5461.
    double v = (sum[kFrom[c][0]] / n + sum[kFrom[c][1]] / n) / 2 * 16384;
    v = v < 0 ? 0 : v > 65535 ? 65535 : v;
    bayerCoeff[c] = u16(floor(v + 0.5));
    if (bayerCoeff[c] < 1) fallBack = true;
  }
  if (fallBack)
    for (u32 c = 0; c < 3; ++c) bayerCoeff[c] = defaults != nullptr ? u16(defaults[c]) : 0;
  if (sensorTuning != nullptr)
    sensorTuning->SetAfStatsConfigBayer2YCoeff(i16(bayerCoeff[0]), i16(bayerCoeff[1]), i16(bayerCoeff[2]));
}

// Reduces the stored frame to the scores the searches use: frameScore over the ordinary windows,
// one set each for the primary, slave and secondary windows, and searchScore and oneShotScore for
// the caller to hand on. It must run before the frame's Step, because UpdateOneShotScanData copies
// the band values from these sets. With a blur output attached, the blur object's sharpness can
// replace both final scores at the end.
void CAFAFE::ComputeWeightedAFScore(u8* hostAF, sMetaData const* meta, bool useBands, u8* debug, bool,
                                    bool useBlur) {
  // The primary windows are averaged apart from the frame; the secondary
  // window is weighted, the slave window plain.
  SetSums frame, primary, slave, secondary;
  for (u32 n = 0; n < frameWindows; ++n) {
    u32 const w = frameIndex[n];
    u64 const v = frameWindow[n];
    if (IsPrimary(w)) {
      primary.Add(v, frameBand, n, 1);
      primaryWindowScore = v;
      for (u32 b = 0; b < kAFBands; ++b) primaryWindowBand[b] = frameBand[b][n];
    } else {
      frame.Add(v, frameBand, n, frameWeight[n]);
    }
    // The sets overlap by design: an ordinary window that is also the secondary or the slave
    // window counts in the frame's mean as well as in its own set.
    if (secondaryWindowEnable != 0 && w == secondaryWindow) secondary.Add(v, frameBand, n, frameWeight[n]);
    if (slaveWindowID == int(w)) slave.Add(v, frameBand, n, 1);
  }
  frameScore = frame.Score();
  memset(channelMean, 0, sizeof channelMean);
  memset(countPercent, 0, sizeof countPercent);
  memset(weightTerm, 0, sizeof weightTerm);
  if (windowSumsValid)
    for (u32 n = 0; n < frameWindows; ++n) WindowMeasures(frameIndex[n]);
  if (useBands) BayerEstimate();
  primary.Into(&primarySet, useBands);
  slave.Into(&slaveSet, useBands);
  secondary.Into(&secondarySet, useBands);
  // The frame's entry in the tracking history: the sample it becomes.
  if (scanCount < kTrackHistory) {
    trackFrameScore[scanCount] = frameScore;
    if (useBands)
      for (u32 b = 0; b < kAFBands; ++b) trackBandScore[b][scanCount] = frameRegionBand[b];
  }
  if (debug != nullptr) {
    u64 byWindow[kAFBands][16];
    FrameBandsByWindow(byWindow);
    memcpy(debug + kCbafFrameBands, byWindow, sizeof byWindow);
    if (useBands) {
      u32 const c[3] = {bayerCoeff[0], bayerCoeff[1], bayerCoeff[2]};
      memcpy(debug + kCbafBayerCoeff, c, sizeof c);
    }
    u8* p = debug + kCbafWindowMeasures;
    memcpy(p, weightTerm, sizeof weightTerm);
    memcpy(p + sizeof weightTerm, channelMean, sizeof channelMean);
    memcpy(p + sizeof weightTerm + sizeof channelMean, countPercent, sizeof countPercent);
    // The latches of the frame's active windows (0 for the others).
    u32 latch[16] = {};
    for (u32 n = 0; n < frameWindows; ++n) latch[frameIndex[n]] = normLatch[frameIndex[n]];
    memcpy(debug + kCbafNormLatch, latch, sizeof latch);
  }
  if (hostAF != nullptr) {
    // Window scores go out by window number, with 0 for inactive and primary windows. The offsets
    // 0x01C and 0xD44 are not multiples of eight, so the 64-bit arrays are copied bytewise rather
    // than written through a typed pointer.
    enum : u32 { kHostWindowScores = 0x01C, kHostScoresValid = 0xAA2, kHostBand9Scores = 0xD44 };
    u64 score[16] = {}, band9[16] = {};
    for (u32 n = 0; n < frameWindows; ++n) {
      if (IsPrimary(frameIndex[n])) continue;
      score[frameIndex[n]] = frameWindow[n];
      band9[frameIndex[n]] = frameBand[9][n];
    }
    memcpy(hostAF + kHostWindowScores, score, sizeof score);
    if (useBands) memcpy(hostAF + kHostBand9Scores, band9, sizeof band9);
    u16 const one = 1;
    memcpy(hostAF + kHostScoresValid, &one, sizeof one);
  }
  // The contrast scores are set first, so each early return below leaves a usable result and the
  // blur path only has to overwrite it.
  searchScore = frameScore;
  sAFScoreSet const* const set = OneShotScoreSet();
  oneShotScore = set != nullptr ? set->score : frameScore;
  blurScored = false;
  blurFrameValid = true;
  if (!useBlur || blurOutput == nullptr) return;
  ProcessBlurMTileStats();
  u16 const o = SetBlurMObjectIdForAf();
  double const sharpness = blurMean[0][o];
  // An object without tiles, or a mean that is not a number, has no
  // sharpness: the contrast score stands.
  if (blurTileCount[o] == 0 || !(sharpness >= 0) || !(sharpness < 1e300)) return;
  blurScored = true;
  // A blur result measured at another lens position would put a wrong point on the curve. Both
  // scores become 0 and blurFrameValid tells the caller the frame does not count.
  if (!decideBlurMDataValid(meta)) {
    blurFrameValid = false;
    searchScore = oneShotScore = 0;
    return;
  }
  // Held below 2^62, where the search's sums of scores still fit.
  double const s = sharpness * kBlurScoreUnit;
  searchScore = oneShotScore = s < 4.6e18 ? u64(s) : u64(1) << 62;
}

// The order is the priority: slave window, then the primary window while phase detection reports a
// non-zero status, then the secondary window. Null means the frame as a whole. The frame's score
// and the stored band samples both choose through this function, so they describe the same
// windows.
CAFAFE::sAFScoreSet const* CAFAFE::OneShotScoreSet() const {
  if (slaveWindowID != -1) return &slaveSet;
  if (primaryWindowActive != 0 && pdaf != 0) return &primarySet;
  if (secondaryWindowEnable != 0) return &secondarySet;
  return nullptr;
}

void CAFAFE::BlurMReset() {
  blurOutput = nullptr;
  blurScored = false;
  blurFrameValid = true;
  blurColumn = 0;
  blurCountLogged = false;
  memset(blurTileCount, 0, sizeof blurTileCount);
  memset(blurTile, 0, sizeof blurTile);
  memset(blurMean, 0, sizeof blurMean);
}

// An out-of-range selectedSet is read as set 0. Inactive objects get a tile count of 0, the mark
// by which ComputeWeightedAFScore knows to keep the contrast score; their old means are not
// cleared.
void CAFAFE::ProcessBlurMTileStats() {
  if (blurOutput == nullptr) return;
  sBlurMObjectSet const& set = blurOutput->sets[blurOutput->selectedSet < kBlurMSets ? blurOutput->selectedSet : 0];
  for (u16 o = 0; o < kBlurMObjects; ++o) {
    if (set.active[o] == 1) GetObjBlurMTileScore(o);
    else blurTileCount[o] = 0;
  }
}

// Copies an object's tiles and takes their mean for each metric. The tile count is a product with
// a scale and may be fractional: 16.5 is cut to 16 silently, while 17 or more is also cut to 16
// and logged once. Below 1, or for a count that is not a number, n is 0 and the mean becomes 0/0,
// so blurTileCount must be tested before blurMean is used.
void CAFAFE::GetObjBlurMTileScore(u16 o) {
  if (blurOutput == nullptr || o >= kBlurMObjects) return;
  sBlurMObjectSet const& set = blurOutput->sets[blurOutput->selectedSet < kBlurMSets ? blurOutput->selectedSet : 0];
  double const tiles = set.object[o].tileCount * set.object[o].scale;
  u32 n = 0;
  if (tiles >= 1) {
    n = tiles < kBlurMTiles + 1 ? u32(tiles) : kBlurMTiles;
    if (tiles >= kBlurMTiles + 1 && !blurCountLogged) {
      blurCountLogged = true;
      LUMO_ERROR(10, "CAFAFE: blur-metric object %u has %g tiles, the first 16 taken\n", (unsigned)o, tiles);
    }
  }
  blurTileCount[o] = n;
  for (u32 m = 0; m < kBlurMMetrics; ++m) {
    double sum = 0;
    for (u32 j = 0; j < n; ++j) {
      double const v = double(blurOutput->tiles[j][m][o]);
      blurTile[m][kBlurMTiles * o + j] = v;
      sum += v;
    }
    blurMean[m][o] = sum / double(n);
  }
}

// Object 1 is preferred to object 2, and object 0 stands in when neither is both present and
// active in the selected set. The choice is remembered in blurColumn, which the scan's estimators
// use, so it must run for the frame before they do.
u16 CAFAFE::SetBlurMObjectIdForAf() {
  blurColumn = 0;
  if (blurOutput == nullptr) return 0;
  u16 const* p = blurOutput->classPresent;
  u32 const* active = blurOutput->sets[blurOutput->selectedSet < kBlurMSets ? blurOutput->selectedSet : 0].active;
  if (p[2] != 0 && active[2] == 1) {
    blurColumn = 2;
    if (p[1] != 0 && active[1] == 1) blurColumn = 1;
  } else if (p[1] != 0 && active[1] == 1) {
    blurColumn = 1;
  }
  return blurColumn;
}

bool CAFAFE::decideBlurMDataValid(sMetaData const* meta) const {
  return blurOutput != nullptr && meta != nullptr && blurOutput->lensPosition == meta->focusPosition;
}

void CAFAFE::MatrixModeDebugGet(u32* peakPosition, u8* windowWeight, u8* windowIndex, u16* lensPosition, u64* score,
                                u16* finalPosition, u16* windowCount, u16* positionCount) const {
  MatrixFocusDebug const& d = matrixDebug;
  if (peakPosition != nullptr) memcpy(peakPosition, d.peakPosition, sizeof d.peakPosition);
  if (windowWeight != nullptr) memcpy(windowWeight, d.windowWeight, sizeof d.windowWeight);
  if (windowIndex != nullptr) memcpy(windowIndex, d.windowIndex, sizeof d.windowIndex);
  if (lensPosition != nullptr) memcpy(lensPosition, d.lensPosition, sizeof d.lensPosition);
  if (score != nullptr) memcpy(score, d.score, sizeof d.score);
  if (finalPosition != nullptr) *finalPosition = d.finalPosition;
  if (windowCount != nullptr) *windowCount = d.windowCount;
  if (positionCount != nullptr) *positionCount = d.positionCount;
}

// Writes the record as one run of fields: each put advances p by what it copied, so the order and
// sizes of the calls are the layout and a field inserted in the middle moves all that follow. A
// buffer shorter than kCbafCoreDumpEnd is refused before anything is written.
void CAFAFE::GetNewStatsScanHistoryMetaData(u8* debug, u32 debugBytes) const {
  if (debug == nullptr || debugBytes < kCbafCoreDumpEnd) return;
  u8* p = debug + kCbafCoreDump;
  auto put = [&p](void const* v, u32 n) {
    memcpy(p, v, n);
    p += n;
  };
  auto word = [&put](u32 v) { put(&v, 4); };
  put(&scanStartTime, 8);
  put(&scanEndTime, 8);
  word(scanDuration);
  word(estimators.faceAssisted);
  word(u32(i32(estimators.matrixDefaultPosition)));
  word(estimators.matrixDefaultPositionUsed);
  put(estimators.matrixModeWindowList, sizeof estimators.matrixModeWindowList);
  word(useBands ? 1 : 0);
  put(scanGravity, sizeof scanGravity);
  // This frame's band scores by statistics window, and the region's.
  u64 byWindow[kAFBands][16];
  FrameBandsByWindow(byWindow);
  put(byWindow, sizeof byWindow);
  put(frameRegionBand, sizeof frameRegionBand);
  // These six words have no source and go out as 0; they hold the place so that the later fields
  // keep their offsets.
  u32 const unkept[6] = {};
  put(unkept, sizeof unkept);
  u32 const count = scanCount < kMaxSamples ? scanCount : kMaxSamples;
  word(count);
  put(scanPos, 16 * sizeof(u16));
  // The tables' columns are the scan's windows in statistics order: a
  // window's row is its column's first min(count, 16) samples.
  u32 const n = count < 16 ? count : 16;
  u64 row[16];
  // Index -1 is the window table and 0 upwards are the bands. The tables are stored by sample, the
  // record by window: if window 5 sits in column 1, its row gathers t[1], t[17], t[33] and so on.
  // A window without a column, or a table that is not attached, gives a row of zeros.
  for (int table = -1; table < int(kAFBands); ++table) {
    u64 const* t = table < 0 ? windowTable : bandTables.band[table];
    for (u32 w = 0; w < 16; ++w) {
      memset(row, 0, sizeof row);
      for (u32 k = 0; k < scanWindows && k < frameWindows && t != nullptr; ++k)
        if (frameIndex[k] == w)
          for (u32 i = 0; i < n; ++i) row[i] = t[i * 16 + k];
      put(row, sizeof row);
    }
  }
  word(hillTrackCount);
  put(hillPos, sizeof hillPos);
  p += 2;
  put(hillScore, sizeof hillScore);
  u32 const step[6] = {ptSweepStep, ptSearchStep, ptStep, jitterSampleCount, u32(jitterSampleIndex),
                       u32(jitterTargetPosition)};
  put(step, sizeof step);
  put(matrixDebug.bandEarlyOut, sizeof matrixDebug.bandEarlyOut);
  put(estimators.bandDecreaseCount, sizeof estimators.bandDecreaseCount);
  put(matrixDebug.bandEarlyOutLimit, sizeof matrixDebug.bandEarlyOutLimit);
  put(matrixDebug.bestBand, sizeof matrixDebug.bestBand);
  sAFScoreSet const* const sets[3] = {&primarySet, &slaveSet, &secondarySet};
  for (sAFScoreSet const* set : sets) {
    put(&set->score, 8);
    put(set->band, sizeof set->band);
  }
  put(trackBandScore, sizeof trackBandScore);
}

void CAFAFE::GetAFScanTimes(u64* start, u64* end, u32* duration) const {
  if (start != nullptr) *start = scanStartTime;
  if (end != nullptr) *end = scanEndTime;
  if (duration != nullptr) *duration = scanDuration;
}

// Finds the widest angle between any two gravity samples, in radians, by looking for the smallest
// cosine over all pairs. (0, 0, 1) and (0, 1, 0) have cosine 0 and give about 1.571. Samples of
// zero length have no direction and are skipped; with fewer than two usable ones the cosine stays
// at 1 and the angle is 0.
float CAFAFE::GetMaxGravityAngle(float const* gx, float const* gy, float const* gz, u32 count) {
  if (gx == nullptr || gy == nullptr || gz == nullptr) return 0;
  double smallest = 1.0;
  for (u32 i = 0; i < count; ++i) {
    double const li = sqrt(double(gx[i]) * gx[i] + double(gy[i]) * gy[i] + double(gz[i]) * gz[i]);
    if (!(li > 0)) continue;
    for (u32 j = i + 1; j < count; ++j) {
      double const lj = sqrt(double(gx[j]) * gx[j] + double(gy[j]) * gy[j] + double(gz[j]) * gz[j]);
      if (!(lj > 0)) continue;
      double const c = (double(gx[i]) * gx[j] + double(gy[i]) * gy[j] + double(gz[i]) * gz[j]) / (li * lj);
      if (c < smallest) smallest = c;
    }
  }
  // Rounding can take the cosine just past -1.
  if (smallest < -1.0) smallest = -1.0;
  return float(acos(smallest));
}

// The vector serves one frame: UpdateOneShotScanData and PeakTrackingStep clear the valid flag
// after use, so an old reading is not stored with a later sample.
void CAFAFE::SetFrameGravity(float gx, float gy, float gz) {
  frameGravity[0] = gx;
  frameGravity[1] = gy;
  frameGravity[2] = gz;
  frameGravityValid = true;
}

bool CAFAFE::EstimatorEarlyOut() {
  u32 const n = TableSteps();
  if (BandMode())
    return estimators.tensorFocusEarlyOut(&bandTables, 16, scanWeight, scanWindows, scanPos, n, matrixParams,
                                          &matrixDebug, false, false);
  return estimators.matrixFocusEarlyOut(windowTable, 16, scanWeight, scanWindows, scanPos, n, matrixParams);
}

// Returns false and leaves *position untouched when neither the matrix mode nor the band estimate
// with peak prediction applies. Otherwise the result lies in 0-255, and matrixDefaultPositionUsed
// tells an estimate from the default position.
bool CAFAFE::EstimatorPosition(u16* position) {
  u32 const n = TableSteps();
  u16 p;
  if (MatrixMode()) {
    p = BandMode() ? estimators.tensorFocusLensPosition(&bandTables, 16, scanWeight, scanWindows, scanPos, n,
                                                        matrixParams, &matrixDebug, false, false)
                   : estimators.matrixFocusLensPosition(windowTable, 16, scanWeight, scanWindows, scanPos, n,
                                                        matrixParams, &matrixDebug);
  } else if (BandMode() && peakPrediction && windowTable != nullptr && scanWindows != 0) {
    // The region's bands first; the windows' when that is not confident.
    p = estimators.tensorSingleWinFocusLensPos(regionTable, scanPos, n, matrixParams, &matrixDebug, false, false);
    if (p < 1 || p > 255 || estimators.matrixDefaultPositionUsed)
      p = estimators.tensorFocusLensPosition(&bandTables, 16, scanWeight, scanWindows, scanPos, n, matrixParams,
                                             &matrixDebug, false, false);
  } else {
    return false;
  }
  // No estimate (outside 1-255) is never a target: the default position,
  // flagged.
  if (p < 1 || p > 255) {
    p = matrixParams.matrixModeConfig[4] <= 255 ? matrixParams.matrixModeConfig[4] : 255;
    estimators.matrixDefaultPositionUsed = 1;
  }
  *position = p;
  return true;
}

// Collects the relative change between consecutive frames taken at one lens position, where any
// difference is noise rather than focus. Scores of 1000 and then 1020 store 0.02. A moved lens or
// a previous score of 0 stores nothing, but the frame still becomes the one the next is compared
// with.
void CAFAFE::StillFrame(u64 score, u16 position) {
  if (stillValid && position == stillPosition && stillScore != 0) {
    noiseRing[noiseNext] = float(double(score > stillScore ? score - stillScore : stillScore - score) / double(stillScore));
    noiseNext = u8((noiseNext + 1) % kNoisePairs);
    if (noiseCount < kNoisePairs) noiseCount++;
  }
  stillValid = true;
  stillPosition = position;
  stillScore = score;
}

// Estimates the score's relative noise from the ring through the median, so that a single scene
// change does not dominate it. Fewer than three pairs give 0, which switches off the noise test in
// Flat. A median of 0.02 gives 0.02 / 0.954, about 0.021.
float CAFAFE::ScoreNoise() const {
  if (noiseCount < 3) return 0;
  float d[kNoisePairs];
  // Sorting works on a copy because the ring's order decides which entry is replaced next.
  for (u32 i = 0; i < noiseCount; ++i) d[i] = noiseRing[i];
  for (u32 i = 1; i < noiseCount; ++i)
    for (u32 j = i; j > 0 && d[j - 1] > d[j]; --j) {
      float const t = d[j];
      d[j] = d[j - 1];
      d[j - 1] = t;
    }
  float const median = noiseCount % 2 ? d[noiseCount / 2] : (d[noiseCount / 2 - 1] + d[noiseCount / 2]) / 2;
  // The difference of two frames has sqrt(2) times the noise of one; the
  // median of its size is 0.6745 of its deviation.
  return median / (0.6745f * 1.41421356f);
}

// True when the curve has no usable peak: no samples, all zero, a spread below the given
// percentage of the top, or one within the noise. With percent 10, samples from 950 to 1000 spread
// by 5 and are flat.
bool CAFAFE::Flat(u64 const* score, u32 n, u8 percent, float noise) {
  if (n == 0) return true;
  u64 lo = score[0], hi = score[0];
  for (u32 i = 1; i < n; ++i) {
    if (score[i] < lo) lo = score[i];
    if (score[i] > hi) hi = score[i];
  }
  if (hi == 0) return true;
  if ((hi - lo) * 100 / hi < percent) return true;
  // A top that does not stand kPeakNoiseDeviations of the score's own
  // frame-to-frame noise above the lowest sample is that noise, not a peak.
  return double(hi - lo) < kPeakNoiseDeviations * double(noise) * double(hi);
}

// Refines the highest sample by a fitted parabola. *peak is set to that sample first, so each
// early return of true still gives a valid answer; of equal samples the earliest wins. Samples 80,
// 100, 90 at 100, 116, 132 with a span of at least 16 have their vertex 2.67 above 116, and the
// result is 119.
bool CAFAFE::PeakOf(u16 const* pos, u64 const* score, u32 n, u16 span, u16* peak) {
  if (n == 0 || peak == nullptr) return false;
  u32 best = 0;
  for (u32 i = 1; i < n; ++i)
    if (score[i] > score[best]) best = i;
  *peak = pos[best];
  // A least-squares parabola through the samples within `span` of the best
  // one, in positions relative to it: the curve's shape over the span, not
  // the noise of three samples, places the vertex.
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, t0 = 0, t1 = 0, t2 = 0;
  int lo = pos[best], hi = pos[best];
  double const top = double(score[best]);
  for (u32 i = 0; i < n; ++i) {
    int const d = int(pos[i]) - int(pos[best]);
    if (d > int(span) || d < -int(span)) continue;
    if (int(pos[i]) < lo) lo = pos[i];
    if (int(pos[i]) > hi) hi = pos[i];
    // Scores are divided by the top one so that the fit works with values up to 1 whatever the
    // score's magnitude.
    double const x = d, y = top > 0 ? double(score[i]) / top : 0;
    s0 += 1, s1 += x, s2 += x * x, s3 += x * x * x, s4 += x * x * x * x;
    t0 += y, t1 += x * y, t2 += x * x * y;
  }
  if (lo == pos[best] || hi == pos[best]) return true;  // no sample on one side: the best stands
  // Normal equations [s4 s3 s2; s3 s2 s1; s2 s1 s0] (a b c) = (t2 t1 t0).
  double const det = s4 * (s2 * s0 - s1 * s1) - s3 * (s3 * s0 - s1 * s2) + s2 * (s3 * s1 - s2 * s2);
  if (det == 0) return true;
  double const a = (t2 * (s2 * s0 - s1 * s1) - s3 * (t1 * s0 - s1 * t0) + s2 * (t1 * s1 - s2 * t0)) / det;
  double const b = (s4 * (t1 * s0 - s1 * t0) - t2 * (s3 * s0 - s1 * s2) + s2 * (s3 * t0 - t1 * s2)) / det;
  if (!(a < 0)) return true;  // not a cap: the best sample stands
  // The vertex is held between the outermost samples used in the fit, so a shallow curve cannot
  // send the lens where nothing was measured.
  double v = double(pos[best]) - b / (2 * a);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  *peak = u16(v + 0.5);
  return true;
}

// Gives the middle between the two points where the curve crosses half height. For scores 20, 60,
// 100, 50, 40 at 100 to 140 in tens, the higher of the two side minima is 40 and the level 70; the
// crossings are 112.5 and 126, and the centre is 119. It returns false, leaving *centre alone,
// when the top has no lower sample on both sides.
bool CAFAFE::HalfHeightCentre(u16 const* pos, u64 const* score, u32 n, u16* centre) {
  if (pos == nullptr || score == nullptr || centre == nullptr || n < 3) return false;
  u32 best = 0;
  for (u32 i = 1; i < n; ++i)
    if (score[i] > score[best]) best = i;
  int const top = pos[best];
  // The level halfway down to the shallower side's lowest sample, so that
  // both sides cross it however far the scan went on each.
  u64 lowBelow = ~u64(0), lowAbove = ~u64(0);
  for (u32 i = 0; i < n; ++i) {
    if (pos[i] < top && score[i] < lowBelow) lowBelow = score[i];
    if (pos[i] > top && score[i] < lowAbove) lowAbove = score[i];
  }
  if (lowBelow == ~u64(0) || lowAbove == ~u64(0)) return false;
  u64 const floor = lowBelow > lowAbove ? lowBelow : lowAbove;
  if (floor >= score[best]) return false;
  double const level = double(floor) + double(score[best] - floor) / 2;
  // On each side the nearest sample below the level and the nearest above
  // it towards the top; the crossing is on the line between them.
  double crossing[2];
  for (int side = 0; side < 2; ++side) {
    int const dir = side == 0 ? -1 : 1;
    int out = -1;
    for (u32 i = 0; i < n; ++i) {
      int const d = (int(pos[i]) - top) * dir;
      if (d > 0 && double(score[i]) < level && (out < 0 || d < (int(pos[out]) - top) * dir)) out = int(i);
    }
    if (out < 0) return false;
    int const dOut = (int(pos[out]) - top) * dir;
    u32 in = best;
    for (u32 i = 0; i < n; ++i) {
      int const d = (int(pos[i]) - top) * dir;
      if (d >= 0 && d < dOut && double(score[i]) >= level && d > (int(pos[in]) - top) * dir) in = i;
    }
    // The inner sample is at or above the level and the outer one strictly below it, so the
    // difference in the division is positive.
    double const hi = double(score[in]), lo = double(score[out]);
    crossing[side] = pos[in] + (double(pos[out]) - pos[in]) * (hi - level) / (hi - lo);
  }
  *centre = u16((crossing[0] + crossing[1]) / 2 + 0.5);
  return true;
}

// While scanning, lastValidIndex names the position whose sample is awaited, since ProcessSingleAF
// has already advanced it; before the first frame it is -1 and entry 0 is taken. A jitter serves
// its own target because scanPos does not yet hold the plan. Once scanStarted is 0, the estimate
// in bestScanPos is the answer.
u16 CAFAFE::OneShotTarget() const {
  if (activeFlags.adaptiveScan && activeFlags.jitterStart && oneShot == kJitter)
    return Lens255(jitterTargetPosition);
  if (scanStarted != 0) return scanPos[lastValidIndex >= 0 && lastValidIndex < int(kMaxPositions) ? lastValidIndex : 0];
  return bestScanPos;
}

// Feeds one scored frame to the scan. The score is put in stepScore, from where
// UpdateOneShotScanData stores it. False means there is no target to follow: the search was idle,
// or has become idle or done with this frame. While it is kEnded the final position is still
// returned, so the lens can travel there.
bool CAFAFE::Step(u64 score, u16 position, u16* target) {
  if (oneShot == kIdle) return false;
  stepScore = score;
  singleAFFrame.lensPosition = position;
  sSingleAFFlags f = singleAFFlags;
  f.useBands = useBands;  // the bands in use this frame
  ProcessSingleAF(f, singleAFFrame, singleAFHint);
  if (oneShot == kIdle || oneShot == kDone) return false;
  *target = OneShotTarget();
  lensPosition = *target;
  return true;
}

// Must run after the early-out tests for the same sample. They compare the sample with these
// values, and would otherwise compare it with itself and see no fall.
void CAFAFE::UpdateScanPrevMeasurement(u32 i, bool useBands) {
  if (i >= kMaxPositions) return;
  preMeasurement = scanScore[i];
  if (useBands)
    for (u32 b = 0; b < kAFBands; ++b) bandPreMeasurement[b] = bandScore[b][i];
}

// Each band keeps its own peak, since the bands need not culminate at the same position. Division
// precedes multiplication to avoid overflow: a peak of 6400 with ratio 56 sets the limit at 100 *
// 56 = 5600.
void CAFAFE::UpdateWeightedSumModeDataPerFilter() {
  int const i = curScanPositionIndex;
  if (i < 0 || i >= int(kMaxPositions)) return;
  for (u32 b = 0; b < kAFBands; ++b) {
    if (bandScore[b][i] <= bandPeakMeasurement[b]) continue;
    bandPeakMeasurement[b] = bandScore[b][i];
    bandBestPos[b] = scanPos[i];
    bandBestScanIndex[b] = s16(i);
    bandEarlyOutLimit[b] = (bandScore[b][i] / 64) * earlyOut[3];
  }
}

// Stops the scan once the score has fallen for enough samples in a row and lies below the limit
// set at the peak. With a peak of 6400, limit 5600 and count 2, samples of 5900 and 5500 stop at
// the second. A peak at the very first sample does not count unless byte 1 permits it, as no rise
// was seen.
bool CAFAFE::peakPredictEarlyOut() {
  int const i = curScanPositionIndex;
  if (i < 0 || i >= int(kMaxPositions)) return false;
  if (scanScore[i] >= preMeasurement) {
    decreaseCounter = 0;
    return false;
  }
  if (decreaseCounter < 255) decreaseCounter++;
  return decreaseCounter >= earlyOut[2] && scanScore[i] < earlyOutScoreLimit && (earlyOut[1] != 0 || bestScanIndex != 0);
}

// The same test for each band with its own counter and limit. Bands 2 and 3 decide, band 3 only
// when useBand3 is set; the others are kept up for the debug record. decreaseCounter follows band
// 2, so the scalar counter stays meaningful in band mode.
bool CAFAFE::peakPredictTensorEarlyOut(MatrixFocusDebug* debug, bool useBand3, bool) {
  int const i = curScanPositionIndex;
  if (i < 0 || i >= int(kMaxPositions)) return false;
  bool stop[kAFBands] = {};
  for (u32 b = 0; b < kAFBands; ++b) {
    bool const falling = bandScore[b][i] < bandPreMeasurement[b];
    if (!falling) {
      bandDecreaseCount[b] = 0;
    } else {
      if (bandDecreaseCount[b] < 255) bandDecreaseCount[b]++;
      stop[b] = bandDecreaseCount[b] >= earlyOut[2] && bandScore[b][i] < bandEarlyOutLimit[b] &&
                (earlyOut[1] != 0 || bandBestScanIndex[b] != 0);
    }
    if (debug != nullptr) debug->bandEarlyOut[b] = falling && stop[b] ? 1 : 0;
    if (b == 2) decreaseCounter = falling ? u8(decreaseCounter < 255 ? decreaseCounter + 1 : 255) : 0;
  }
  if (debug != nullptr) {
    memcpy(debug->bandEarlyOutLimit, bandEarlyOutLimit, sizeof debug->bandEarlyOutLimit);
    memcpy(estimators.bandDecreaseCount, bandDecreaseCount, sizeof bandDecreaseCount);
  }
  return stop[2] || (stop[3] && useBand3);
}

// Type 2 is a secondary window, type 1 the matrix mode with all 16 windows weighted, and 0
// anything else. A single window of weight 0 is enough to lose type 1.
u32 CAFAFE::GetSingleAFRoiType() {
  u32 t = 0;
  if (focusMode == 1 && slaveWindowID == -1 && secondaryWindowEnable == 0) {
    t = 1;
    for (u32 w = 0; w < 16; ++w)
      if (windowWeight[w] == 0) t = 0;
  } else if (secondaryWindowEnable != 0) {
    t = 2;
  }
  singleAFRoiType = t;
  return t;
}

// Advances the search by one frame through kRequested, kScan or kJitter, kEnded, kDone and kIdle.
// The frame in hand was taken at the target given earlier, so the function first stores it as
// sample lastValidIndex, then tests for the end, and last plans the next position. A new request
// does not return after choosing its state: the same call goes on with i at -1.
void CAFAFE::ProcessSingleAF(sSingleAFFlags const& asked, sJitterFrame const& meta, u32 hint) {
  // The adaptive steps come from the tuning's three steps in the frame
  // words: without them the scan takes the preset positions.
  sSingleAFFlags flags = asked;
  if (flags.adaptiveScan && (meta.smallStep == 0 || meta.mediumStep == 0 || meta.largeStep == 0)) {
    if (!adaptiveRefusedLogged)
      LUMO_ERROR(10, "CAFAFE: no tuning steps (%u %u %u) for the adaptive scan: it takes the preset positions\n",
                     unsigned(meta.smallStep), unsigned(meta.mediumStep), unsigned(meta.largeStep));
    adaptiveRefusedLogged = true;
    flags.adaptiveScan = false;
  }
  activeFlags = flags;
  bool const adaptive = flags.adaptiveScan, jitterStart = flags.jitterStart;
  if (oneShot == kDone) {  // reported once: idle from the next frame
    oneShot = kIdle;
    return;
  }
  if (oneShot == kRequested) {
    SecondaryWindowWords(savedSecondaryWindow);
    singleShotRestartMark = 0;
    estimators.matrixModeWindowID = -1;
    // The plain scan is chosen for few attempts without the blur metric. Otherwise the state is
    // kJitter, which runs a direction finding only when adaptiveScan and jitterStart are both set;
    // without them the scan simply walks the preset positions under that state.
    bool const direct = adaptive && jitterStart
                            ? !flags.useBlur && meta.attemptCount < matrixParams.tensorRestartLimit
                            : !flags.useBlur;
    if (direct) {
      oneShot = kScan;
      matrixParams.matrixModeConfig[0] = 75;
      matrixParams.tensorHoldValue = 75;
    } else {
      oneShot = kJitter;
      jitterRestartPosition = scanPos[0];
      jitterPhase = 0;
    }
  } else if (oneShot == kEnded) {
    // The frame at the final position: the reference a track returns to
    // (the slave window's while one is set), and the scan's end.
    if (meta.lensPosition != OneShotTarget()) return;
    // PtBackToReference later sends the lens to positionScorePos, so the reference is taken when
    // the lens has actually arrived, not when the estimate was made.
    positionScore = slaveWindowID != -1 ? slaveSet.score : frameScore;
    positionScorePos = bestScanPos;
    oneShot = kDone;
    if (timeSource != nullptr) {
      scanEndTime = timeSource();
      u64 const ticks = scanEndTime - scanStartTime;
      scanDuration = toMicroseconds != nullptr ? toMicroseconds(u32(ticks)) : u32(ticks);
    }
    return;
  }
  if (scanStarted == 0) return;
  // The direction finder needs several frames. Until it sets kScan each call ends here and the
  // lens follows jitterTargetPosition. In the frame of the decision the scan goes on below, with
  // lastValidIndex at -1 for a scan from a new start, or at 2 when the jitter samples are kept.
  if (oneShot == kJitter && adaptive && jitterStart) {
    if (flags.useBlur)
      GetScanDirectionFromBlurCurve(meta, hint, flags.useBands, flags.useAFTiles, true, flags.lowLight);
    else
      GetScanDirectionFromFocusCurve(meta, hint, flags.useBands, flags.useAFTiles, false, flags.lowLight);
    if (oneShot != kScan) return;
  }
  int const i = lastValidIndex;
  curScanPositionIndex = i;
  bool const continued = adaptive && jitterStart && continuedScan != 0;
  if (i < 0) {
    if (flags.useBands && adaptive && jitterDecided == 0) {
      if (scanPos[1] != scanPos[0]) scanDirection = scanPos[1] > scanPos[0] ? 1 : -1;
      InitAdaptiveStepSizeParams(meta, 10, flags.useBlur, flags.lowLight);
      // With room for fewer than three steps ahead, the scan starts from that end of the range and
      // runs back. A start at 50 going down with step 20 needs 60, so the scan goes up from 0; a
      // start at 200 going up passes 195, so it comes down from 255.
      bool const up = scanPos[0] == 0 || (scanDirection == -1 && 3 * stepSize > scanPos[0]);
      bool const down = !up && scanDirection == 1 && scanPos[0] > 255 - 3 * stepSize;
      if (up || down) {
        // InitScanAfterJitter reads these flags to place the start, so they must be set before it
        // is called.
        jitterDecided = 1;
        jitterGoUp = up;
        jitterGoDown = down;
        jitterContinue = 0;
        scanDirection = up ? 1 : -1;
        blurStepSize = meta.mediumStep;
        InitScanAfterJitter(meta, flags.useAFTiles, flags.useBlur, flags.lowLight);
      }
    }
  } else {
    // Blur statistics taken with the lens elsewhere: the frame is no sample.
    if (flags.useBlur && !BlurMDataValidAt(meta.lensPosition)) return;
    // In a scan that continues a jitter, sample 2 is the jitter's last one and is already stored.
    if (!continued) {
      UpdateOneShotScanData(u32(i), flags.useBands, flags.useAFTiles);
      if (flags.useBlur) UpdateOneShotBlurMScanData(u32(i));
    }
    bool mayStop = false;
    bool const matrix = focusMode == 1 && slaveWindowID == -1 && secondaryWindowEnable == 0;
    bool const bandsBlur = flags.useBands && flags.useBlur;
    if (matrix) {
      // A provisional answer: in matrix mode the windows may peak at different positions, and
      // SingleAFEstimate chooses among them at the end.
      bestScanPos = scanPos[i];
      bestScanIndex = u16(i);
      if (bandsBlur) {
        sBlurMTileScores const tiles = BlurMTileScores();
        mayStop = estimators.tensorBlurMSharpnessEarlyOut(blurColumn, &tiles, kBlurHistoryStride, kTileWeights,
                                                          BlurTiles(blurColumn), scanPos, u32(i) + 1, matrixParams,
                                                          &matrixDebug);
      } else if (MatrixMode()) {
        mayStop = EstimatorEarlyOut();
      }
    } else if (bandsBlur) {
      // The blur object's curve 0 is the scan's score; curves 0 and 1
      // keep their own peaks and early-outs.
      UpdateBlurMScanPeaks(u32(i));
      if (earlyOut[0] != 0 && bestScanPos != 0)
        mayStop = (peakPredictTensorBlurMEarlyOut(&matrixDebug, adaptive, flags.useAFTiles) & 1) != 0;
    } else {
      u64 const v = scanScore[i];
      if (v > bestScore) {
        bestScore = v;
        bestScanPos = scanPos[i];
        bestScanIndex = u16(i);
        // The limit is fixed when a new peak is found, so later falling samples are measured
        // against the highest score so far.
        earlyOutScoreLimit = (v / 64) * earlyOut[3];
      }
      if (flags.useBands) UpdateWeightedSumModeDataPerFilter();
      if (earlyOut[0] != 0 && bestScanPos != 0)
        mayStop = flags.useBands ? peakPredictTensorEarlyOut(&matrixDebug, adaptive, flags.useAFTiles)
                                 : peakPredictEarlyOut();
    }
    // These scans must have at least six samples, index 5 or above, before an early stop is
    // allowed, so that a zero crossing in the first noisy steps does not end them.
    if (flags.useBlur) {
      if (!mayStop) mayStop = blurZeroCrossing != 0;
      mayStop = mayStop && i > 4;
    } else if (adaptive) {
      if (!mayStop) mayStop = slopeZeroCrossing != 0;
      mayStop = mayStop && i > 4;
    }
    // With the cubic fit requested no early stop is taken, so the fit gets the samples up to the
    // end of the range or list.
    if (flags.useCubrix) mayStop = false;
    if (adaptive) {
      // The step for a continued scan was chosen while its jitter samples were stored. Taking the
      // last sample into the slope histories a second time would give a zero interval.
      if (jitterStart && continuedScan != 0) {
        continuedScan = 0;
      } else {
        if (flags.useBlur) {
          GetStepSizeFromBlurMSharpnessCurve(u32(i));
          stepSize = blurStepSize;
        } else {
          GetStepSizeFromFocusCurve(u32(i));
        }
        // On the way down, at or below the fifth entry of the position table, the medium step
        // replaces the adapted one.
        if (scanDirection == -1 && !flags.lowLight && meta.lensPosition <= matrixParams.tensorPositionTable[4])
          stepSize = meta.mediumStep;
      }
    }
    if (flags.useBlur)
      UpdateScanPrevBlurMMeasurement(u32(i), flags.useBands);
    else
      UpdateScanPrevMeasurement(u32(i), flags.useBands);
    // The first test keeps the write to scanPos[i + 1] inside the array. An adaptive scan
    // otherwise ends on an early stop or on reaching the end of the range it runs towards; a
    // preset scan ends at its last position.
    bool const end = i >= int(kMaxPositions) - 1 ||
                     (adaptive ? mayStop || (scanPos[i] == 0 && scanDirection == -1) ||
                                     (scanPos[i] == 255 && scanDirection == 1)
                               : mayStop || i >= int(numScanPositions) - 1);
    if (end) {
      // Clearing scanStarted makes OneShotTarget return bestScanPos, which SingleAFEstimate fills
      // in before this call returns.
      scanStarted = 0;
      oneShot = kEnded;
      SingleAFEstimate(u32(i), flags);
    }
  }
  // The next sample's index and, with the adaptive scan, its position.
  lastValidIndex = i + 1;
  if (adaptive && scanStarted != 0 && i >= 0) {
    // The sum is made in float, so a step past either end is clamped rather than wrapped: 230 plus
    // 40 becomes 255. Reaching that end is then what finishes the scan.
    float const next = float(scanPos[i]) + float(stepSize) * float(scanDirection);
    scanPos[i + 1] = u16(next < 0 ? 0 : next > 255 ? 255 : next);
  }
  // The tracking log: one position a frame of the scan.
  if (i < 0) {
    if (trackCount != 0 && trackCount <= kMaxPositions) trackPosition[trackCount - 1] = 0xFFFF;
  } else if (continued && i == 2) {
    // InitScanAfterJitter has already logged the three jitter positions; the last is written over
    // instead of being logged twice.
    if (trackCount != 0 && trackCount <= kMaxPositions) trackPosition[trackCount - 1] = scanPos[i];
  } else if (trackCount < kMaxPositions) {
    trackPosition[trackCount++] = scanPos[i];
  }
}

// Chooses the final position from the first i + 1 samples. Matrix mode combines the windows, a
// region of interest uses the region's bands and then the windows', and without bands the scalar
// curve is tested for flatness before its peak is predicted. If no branch applies, the best sample
// stands. bestScanPos is overwritten with the outcome.
void CAFAFE::SingleAFEstimate(u32 i, sSingleAFFlags const& flags) {
  u32 const n = i + 1;
  bool const matrix = focusMode == 1 && slaveWindowID == -1 && secondaryWindowEnable == 0;
  u16 p = bestScanPos;
  bool estimated = false;
  peakFound = true;
  estimators.matrixDefaultPositionUsed = 0;
  bool const bandsBlur = flags.useBands && flags.useBlur;
  sBlurMTileScores const tiles = BlurMTileScores();
  auto blurEstimate = [&](u16 object) {
    return estimators.tensorFocusLensPositionBlurM(object, &tiles, kBlurHistoryStride, kTileWeights, BlurTiles(object),
                                                   scanPos, n, matrixParams, &matrixDebug);
  };
  if (matrix) {
    // A single sample has no curve, so its own position is the answer and no estimator is asked.
    if (i == 0) {
      p = scanPos[0];
    } else if (bandsBlur) {
      p = blurEstimate(blurColumn);
      estimated = true;
    } else if (MatrixMode()) {
      p = BandMode() ? estimators.tensorFocusLensPosition(&bandTables, 16, scanWeight, scanWindows, scanPos,
                                                          TableSteps(), matrixParams, &matrixDebug,
                                                          flags.adaptiveScan, false)
                     : estimators.matrixFocusLensPosition(windowTable, 16, scanWeight, scanWindows, scanPos,
                                                          TableSteps(), matrixParams, &matrixDebug);
      estimated = true;
      // The cubic fit over the same scan replaces the estimate.
      if (BandMode() && flags.useCubrix)
        p = estimators.cubrixFocusLensPosition(&bandTables, 16, scanWeight, scanWindows, scanPos, TableSteps(),
                                               matrixParams, &matrixDebug);
    }
  } else if (focusMode == 1 || peakPrediction) {
    if (bandsBlur) {
      // The blur object's estimate; without a confident one object 0's,
      // averaged with the first when that was in range.
      matrixParams.matrixModeConfig[0] = 50;
      matrixParams.tensorThreshold = 250.0f;
      matrixParams.tensorHoldValue = 75;
      matrixParams.tensorBestPosSelectMode = kAFTensorBestPosPercentile;
      u16 const first = blurEstimate(blurColumn);
      p = first;
      if (first < 1 || first > 255 || estimators.matrixDefaultPositionUsed) {
        u16 const second = blurEstimate(0);
        // A first estimate of 120 that was flagged as the default, and a second of 100, give 110.
        // If the first lies outside 1-255, the second is taken alone.
        p = first >= 1 && first <= 255 ? u16((float(first) + float(second)) / 2) : second;
      }
      estimated = true;
    } else if (flags.useBands && BandMode() && windowTable != nullptr && scanWindows != 0) {
      p = estimators.tensorSingleWinFocusLensPos(regionTable, scanPos, TableSteps(), matrixParams, &matrixDebug,
                                                 flags.adaptiveScan, false);
      if (p < 1 || p > 255 || estimators.matrixDefaultPositionUsed)
        p = estimators.tensorFocusLensPosition(&bandTables, 16, scanWeight, scanWindows, scanPos, TableSteps(),
                                               matrixParams, &matrixDebug, flags.adaptiveScan, false);
      estimated = true;
    } else if (Flat(scanScore, n, tuning.flatPercent, ScoreNoise())) {
      // A curve that does not stand above its own noise has no peak: the
      // lens goes to the fallback, not to the noise's top.
      p = tuning.fallback;
      peakFound = false;
    } else {
      p = afcurve::PeakPredict(scanScore, scanPos, n);
    }
  }
  // No estimate (outside 1-255) is never a target: the default position,
  // flagged.
  if (estimated && (p < 1 || p > 255)) {
    p = matrixParams.matrixModeConfig[4] <= 255 ? matrixParams.matrixModeConfig[4] : 255;
    estimators.matrixDefaultPositionUsed = 1;
  }
  if (estimated) {
    peakFound = estimators.matrixDefaultPositionUsed == 0;
    estimate = p;
  }
  bestScanPos = p;
  afMaxScanAngle = matrix && i == 0 ? 0 : GetMaxGravityAngle(scanGravity[0], scanGravity[1], scanGravity[2], gravityCount);
}

// ---- peak tracking ----

void CAFAFE::PeakTrackingStart(u16 current, u32 dir, u32 speed) {
  // A track and a scan share the band peaks, slopes and jitter fields, so starting a track
  // abandons any scan; StartSingleAF does the reverse.
  oneShot = kIdle;
  estimators.faceAssisted = 0;
  TrackHistoryClear();
  peakTracking = kPtStart;
  ptStartPosition = current > 255 ? 255 : current;
  ptStartDirection = dir;
  ptSpeed = speed;
  memset(band2Hist, 0, sizeof band2Hist);
  memset(band3Hist, 0, sizeof band3Hist);
  memset(posHist, 0, sizeof posHist);
  curvatureWarning = slopeZeroCrossing = 0;
  memset(band2Slope, 0, sizeof band2Slope);
  memset(band3Slope, 0, sizeof band3Slope);
  memset(jitterVotes, 0, sizeof jitterVotes);
}

// A new sweep of three positions from ptBest in ptDirection (states 1 to 3).
void CAFAFE::PtNewSweep(u64 score) {
  // Eleven pairs of sweep step and search step, one pair for each speed. The last pair also caps
  // the others: at speed 0 the sweep step is the smaller of 13 and entry 20, which is 18, so 13.
  static u32 const builtIn[22] = {13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 18, 25};
  u32 const* table = speedTable != nullptr ? speedTable : builtIn;
  if (peakTracking == kPtStart) {
    // The adaptive steps come from the tuning's three steps in the frame
    // words: without them the track runs on the speed table alone.
    ptAdaptive = ptFlags.adaptiveStep;
    if (ptAdaptive && (ptFrame.smallStep == 0 || ptFrame.mediumStep == 0 || ptFrame.largeStep == 0)) {
      if (!ptAdaptiveRefusedLogged)
        LUMO_ERROR(10, "CAFAFE: no tuning steps (%u %u %u) for the adaptive track: it takes the speed table's\n",
                   unsigned(ptFrame.smallStep), unsigned(ptFrame.mediumStep), unsigned(ptFrame.largeStep));
      ptAdaptiveRefusedLogged = true;
      ptAdaptive = false;
    } else if (ptAdaptive && !HillTables()) {
      if (!ptAdaptiveRefusedLogged)
        LUMO_ERROR(10, "CAFAFE: no track tables for the adaptive track: it takes the speed table's\n");
      ptAdaptiveRefusedLogged = true;
      ptAdaptive = false;
    }
  }
  bool const adaptive = ptAdaptive;
  u32 const index = adaptive ? 10 : ptSpeed;
  if (peakTracking == kPtStart) {
    ptSweepCount = ptReversals = 0;
    // A speed with any of bits 8 to 11 set carries its search step in the low byte. 0x108 gives an
    // override of 8, hence a sweep step of 4 and a search step of 8.
    if (index & 0xF00u) ptSpeedOverride = index & 0xFFu;
    if (index < 11 && ptSpeedOverride == 0) {
      ptSweepStep = table[2 * index];
      ptSearchStep = table[2 * index + 1];
    } else {
      ptSweepStep = 4;
      ptSearchStep = ptSpeedOverride;
    }
    ptBest = ptStartPosition;
    // An unspecified direction heads for the larger part of the range. The dividing point is 128
    // for the adaptive track with bands and 150 otherwise, so a start at 140 goes down in the
    // first case and up in the second.
    if (ptStartDirection == 1) ptDirection = 1;
    else if (ptStartDirection == 2) ptDirection = -1;
    else if (adaptive && ptFlags.useBands) ptDirection = ptStartPosition < 128 ? 1 : -1;
    else ptDirection = ptStartPosition < 150 ? 1 : -1;
  }
  jitterSampleCount = 3;
  ptStep = ptSweepStep < table[20] ? ptSweepStep : table[20];
  if (adaptive) {
    InitAdaptiveStepSizeParams(ptFrame, index, ptFlags.useBlur, false);
    // frameRate counts 256ths of a frame per second, so the shift compares it with 240 frames per
    // second. A fast sensor can afford larger steps in the same time.
    bool const fast = ptFrame.frameRate >= (240u << 8);
    ptStep = fast || matrixParams.tensorPeakTrackSmallStep == 0 ? stepAfterDecrease : stepMin;
  }
  if (ptStep == 0) ptStep = 1;
  // All three positions must fit. From 245 upwards with step 13 the last would be 271, so the
  // sweep is laid from 255 downwards as 255, 242, 229 and counts as a reversal, which limits how
  // often the track can turn.
  int const end = int(ptBest) + (jitterSampleCount - 1) * ptDirection * int(ptStep);
  if (end < 0 || end > 255) {
    // The sweep would leave the range: it starts at the end and turns.
    ptBest = end < 0 ? 0 : 255;
    ptDirection = end < 0 ? 1 : -1;
    ptSweepCount = 0;
    ptReversals++;
  }
  for (u32 k = 0; k < jitterSampleCount; ++k) ptSweepPositions[k] = u16(int(ptBest) + ptDirection * int(k * ptStep));
  peakMeasurement = score;
  memcpy(bandPeakMeasurement, ptFrameBand, sizeof bandPeakMeasurement);
  memcpy(blurPeakMeasurement, ptFrameBlur, sizeof blurPeakMeasurement);
  // A resweep keeps the extremes of the sweeps before it, so a slow change that no single sweep
  // shows can still add up to a decision.
  if (peakTracking != kPtResweep) {
    sweepMin = ~u64(0);
    sweepMax = 0;
    for (double& v : sweepMinBlur) v = 100.0;
    memset(sweepMaxBlur, 0, sizeof sweepMaxBlur);
  }
  peakTracking = kPtSweep;
  jitterSampleIndex = 0;
  jitterTargetPosition = ptSweepPositions[0];
}

// All bands or none: one missing table detaches the whole set, because the estimators index the
// bands together. The memory stays the caller's, with kHillMax rows of 16 scores in each band.
void CAFAFE::AttachTrackTables(u64* const band[kAFBands]) {
  bool all = band != nullptr;
  for (u32 b = 0; all && b < kAFBands; ++b) all = band[b] != nullptr;
  hillTables = {};
  if (all)
    for (u32 b = 0; b < kAFBands; ++b) hillTables.band[b] = band[b];
}

void CAFAFE::PtHistoryAdd(u64 score, u16 position, u64 const band[kAFBands], u64 const (*windowBand)[16],
                          float const gravity[3]) {
  u32 const n = kHillMax - 1;
  // Each parallel array moves by one entry together. If one were left out, the scores of a row
  // would belong to another row's lens position.
  if (hillTrackCount == kHillMax) {  // full: the oldest goes
    memmove(hillPos, hillPos + 1, n * sizeof hillPos[0]);
    memmove(hillScore, hillScore + 1, n * sizeof hillScore[0]);
    for (u32 b = 0; b < kAFBands; ++b) {
      memmove(hillBand.history[b], hillBand.history[b] + 1, n * sizeof hillBand.history[b][0]);
      if (HillTables()) memmove(hillTables.band[b], hillTables.band[b] + 16, n * 16 * sizeof(u64));
    }
    for (u32 k = 0; k < 3; ++k) memmove(hillGravity[k], hillGravity[k] + 1, n * sizeof hillGravity[k][0]);
    hillTrackCount--;
  }
  u32 const i = hillTrackCount;
  hillPos[i] = position;
  hillScore[i] = score;
  for (u32 b = 0; b < kAFBands; ++b) {
    hillBand.history[b][i] = band[b];
    if (HillTables()) memcpy(hillTables.band[b] + i * 16, windowBand[b], 16 * sizeof(u64));
  }
  for (u32 k = 0; k < 3; ++k) hillGravity[k][i] = gravity[k];
  hillTrackCount++;
}

// Slope and curvature of the last three samples, relative to the newest. Scores 50, 80, 100 at
// intervals of 10 give a slope of 0.025 and a curvature of -0.01: still rising, but bending
// towards a top. Without a newest score or with a zero interval both are NaN, which fails every
// comparison made with it.
void CAFAFE::CurveTerms(double const* a, double h1, double h2, double* slope, double* curv) {
  if (a[2] == 0 || h1 == 0 || h2 == 0) {
    *slope = *curv = double(NAN);
    return;
  }
  double const r1 = a[1] / a[2], r0 = a[0] / a[2];
  *slope = ((1 - r1) / h2 + (r1 - r0) / h1) * 0.5;
  *curv = 1.0 / h2 + r0 / h1 - r1 * (h1 + h2) / (h1 * h2);
}

void CAFAFE::PtCurveTerms() {
  double const h2 = double(s16(posHist[2] - posHist[1])), h1 = double(s16(posHist[1] - posHist[0]));
  CurveTerms(band2Hist, h1, h2, &slope2, &curv2);
  CurveTerms(band3Hist, h1, h2, &slope3, &curv3);
}

void CAFAFE::GetPeakTrackingStepSizeFromFocusCurve(u32) {
  u64 const b3 = ptFrameBand[3];
  band3Current = b3;
  band3Previous = bandPreMeasurement[3];
  band3Max = bandPeakMeasurement[3];
  bool const valid = b3 != 0 && band3Previous != 0;
  if (valid && slopeZeroCrossing == 0) band3Difference = s64(b3 - band3Previous);
  AdaptStep(&stepSize, valid, slopeZeroCrossing != 0, curvatureWarning != 0, slope3);
}

// Adjusts the step by stepDelta within stepMin and stepMax according to the curve. Approaching the
// peak shrinks it, a plain rise or a passed zero crossing lets it grow, and missing scores set it
// to the maximum. From 40 with delta 5 it goes to 45 or 35. The order of the tests matters: a
// crossing overrides a bend, and a bend overrides the slope's sign.
void CAFAFE::AdaptStep(u16* step, bool valid, bool crossing, bool bend, double slope) {
  auto shrink = [&] { *step = *step > stepMin + stepDelta ? u16(*step - stepDelta) : stepMin; };
  auto grow = [&] { *step = *step + stepDelta < stepMax ? u16(*step + stepDelta) : stepMax; };
  if (!valid) {
    *step = stepMax;
    decreaseCount = 0;
    stepShrinking = 0;
  } else if (crossing) {
    grow();
    stepShrinking = 0;
    // Two crossings without a reset of decreaseCount in between are taken as proof that the peak
    // is behind.
    if (++decreaseCount >= 2) peakPassed = 1;
  } else if (bend) {
    shrink();
    stepShrinking = 1;
    decreaseCount = 0;
  } else if (slope > 0 && stepShrinking != 0) {
    shrink();
    decreaseCount = 0;
  } else if (slope < 0) {
    ++decreaseCount;
    if (stepShrinking != 0) shrink();
    // The test is for equality, so the jump to stepAfterDecrease happens once, when the run of
    // falling samples reaches the limit; later falls leave the step alone unless it is shrinking.
    if (decreaseCount == u16(decreaseLimit)) {
      *step = stepAfterDecrease;
      stepShrinking = 0;
    }
  } else {
    grow();
    stepShrinking = 0;
    decreaseCount = 0;
  }
}

void CAFAFE::PtSweepVotes(int i, bool* rising, bool* falling) {
  *rising = *falling = false;
  // A slope needs three samples, so the first two positions of a sweep cannot decide an adaptive
  // track.
  if (i < 2) return;
  jitterStep = s16(ptStep);
  double const J = jitterStep;
  auto slope = [J](u64 a0, u64 a1, u64 a2) {
    // A window without a score at the last sample has no slope.
    if (a2 == 0 || J == 0) return 0.0;
    double const r1 = double(a1) / double(a2), r0 = double(a0) / double(a2);
    return ((1 - r1) / J + (r1 - r0) / J) * 0.5;
  };
  u32 const n = ptSweepWindows < 16 ? ptSweepWindows : 16;
  memset(jitterVotes, 0, sizeof jitterVotes);
  for (u32 w = 0; w < n; ++w) {
    band2Slope[w] = slope(ptSweepWin2[(i - 2) % kSweepVoteSamples][w], ptSweepWin2[(i - 1) % kSweepVoteSamples][w], ptSweepWin2[i % kSweepVoteSamples][w]);
    band3Slope[w] = slope(ptSweepWin3[(i - 2) % kSweepVoteSamples][w], ptSweepWin3[(i - 1) % kSweepVoteSamples][w], ptSweepWin3[i % kSweepVoteSamples][w]);
    // Votes 0 and 1 are falling and rising weight in band 2, votes 2 and 3 the same in band 3. A
    // slope of exactly 0, including that of a window without a score, votes as rising. The bands
    // may disagree, making both outputs true; PeakTrackingStep then tests rising first.
    jitterVotes[band2Slope[w] < 0 ? 0 : 1] += jitterWinWeightBand2[w];
    jitterVotes[band3Slope[w] < 0 ? 2 : 3] += jitterWinWeightBand3[w];
  }
  *rising = jitterVotes[1] > jitterVotes[0] || jitterVotes[3] > jitterVotes[2];
  *falling = jitterVotes[0] > jitterVotes[1] || jitterVotes[2] > jitterVotes[3];
}

// The band-2 or band-3 early-out over the tracking history's windows.
bool CAFAFE::PtEarlyOut() {
  if (!HillTables()) return false;
  return estimators.tensorFocusEarlyOut(&hillTables, 16, hillWeight, hillWindows, hillPos, hillTrackCount, matrixParams,
                                        nullptr, true, false);
}

// States 6 and 7: the search's first step, onwards from ptBest.
void CAFAFE::PtSearchStart(u64 score, u16 position) {
  bool const adaptive = ptAdaptive;
  if (adaptive) {
    // The step histories start again at the search's first position.
    ptSearchStepCount = 0;
    band2Hist[0] = band2Hist[1] = band3Hist[0] = band3Hist[1] = 0;
    posHist[0] = posHist[1] = 0;
    // Only the newest entry is real. The first interval is zero, so the slopes are NaN, and with
    // valid band-3 scores AdaptStep takes its last branch and grows the step.
    band2Hist[2] = double(ptFrameBand[2]);
    band3Hist[2] = double(ptFrameBand[3]);
    posHist[2] = s16(ptBest);
    lastStepDelta = s16(ptBest);
    prevStepDelta = 0;
    curvatureWarning = slopeZeroCrossing = 0;
    if (ptFlags.useBlur) {
      PtBlurSearchStart();
    } else {
      PtCurveTerms();
      GetPeakTrackingStepSizeFromFocusCurve(0);
      ptStep = stepSize;
    }
    ptSearchStepCount = 1;
  } else {
    static u32 const cap = 25;
    u32 const limit = speedTable != nullptr ? speedTable[21] : cap;
    ptStep = ptSearchStep < limit ? ptSearchStep : limit;
  }
  if (ptStep == 0) ptStep = 1;
  hillTrackCount = 0;
  // The number of windows and their weights are fixed for the whole search, so every row of the
  // history is judged by the same weights even if the frame's weights change.
  hillWindows = frameWindows < 16 ? frameWindows : 16;
  memcpy(hillWeight, frameWeight, sizeof hillWeight);
  // After a rising sweep its samples open the history, giving the estimate points on the near side
  // of the peak. A restart from the end of the range begins with the current frame alone.
  if (peakTracking == kPtOnwards) {
    hillWindows = ptSweepWindows < 16 ? ptSweepWindows : 16;
    for (u32 k = 0; k < jitterSampleCount; ++k) {
      if (ptFlags.useBlur) PtHistoryAddBlur(ptSweepBlur[k % kJitterSamples], int(k % kJitterSamples));
      u32 const r = k % kSweepVoteSamples;
      PtHistoryAdd(ptSweepScore[k], ptSweepPositions[k], ptSweepBand[r], ptSweepWinBand[r], ptSweepGravity[r]);
    }
    peakMeasurement = sweepMax;
    memcpy(bandPeakMeasurement, sweepMaxBand, sizeof bandPeakMeasurement);
    memcpy(blurPeakMeasurement, sweepMaxBlur, sizeof blurPeakMeasurement);
  } else {
    if (ptFlags.useBlur) PtHistoryAddBlur(ptFrameBlur, -1);
    PtHistoryAdd(score, position, ptFrameBand, frameBand, ptGravity);
    if (adaptive) {
      peakMeasurement = sweepMax;
      memcpy(bandPeakMeasurement, sweepMaxBand, sizeof bandPeakMeasurement);
      memcpy(blurPeakMeasurement, sweepMaxBlur, sizeof blurPeakMeasurement);
    } else {
      peakMeasurement = score;
      memcpy(blurPeakMeasurement, ptFrameBlur, sizeof blurPeakMeasurement);
    }
  }
  peakTracking = kPtSearch;
  int t = int(ptBest) + int(ptStep) * ptDirection;
  ptBest = u16(t < 0 ? 0 : t > 255 ? 255 : t);
}

// One frame of a move towards ptMoveTarget; the frame that decides the
// move takes its first step without the arrival test.
void CAFAFE::PtMoveStep(bool arrivalTest) {
  u32 const d = ptBest > ptMoveTarget ? ptBest - ptMoveTarget : ptMoveTarget - ptBest;
  u32 const step = MoveStep(d);
  // Within one step of the target the lens lands on it exactly. A first step that already covers
  // the distance still leaves the move state for the next frame, where the distance is 0 and
  // arrival is recorded.
  if (arrivalTest && d <= step) {
    ptBest = ptMoveTarget;
    peakTracking = kPtArrived;
    return;
  }
  u32 const by = step < d ? step : d;
  ptBest = u16(ptBest > ptMoveTarget ? ptBest - by : ptBest + by);
}

// Back to where the last track ended, the first step at once: through
// state 5 the reference stays, through state 9 it is taken anew.
void CAFAFE::PtBackToReference(u32 state) {
  peakTracking = state;
  ptMoveTarget = positionScorePos;
  PtMoveStep(false);
}

// Handles a planned position outside 0-255. With at most two samples there is nothing to estimate
// from: 270 returns 255, turns the direction to -1 and restarts the search. With more, the range's
// end has been reached and the peak is estimated. When the state comes back as kPtMove, the value
// is the target of a move; otherwise it is the next search position.
s16 CAFAFE::CheckForPeakTrackingLimits(bool useBands, bool adaptiveStep, bool useAFTiles, bool useBlur, s16 planned,
                                          u32 count, int* direction, u32* state) {
  if (planned >= 0 && planned <= 255) return planned;
  if (count <= 2) {
    *state = kPtRestart;
    *direction = planned > 255 ? -1 : 1;
    return planned > 255 ? 255 : 0;
  }
  *state = kPtMove;
  return s16(PtEstimate(useBands, adaptiveStep, useAFTiles, useBlur));
}

u16 CAFAFE::PtEstimate(bool useBands, bool adaptiveStep, bool useAFTiles, bool useBlur) {
  (void)useAFTiles;  // no AF tiles: their estimate is not built
  u32 const n = hillTrackCount;
  u16 p;
  if (!useBands) {
    p = afcurve::PeakPredict(hillScore, hillPos, n);
  } else {
    if (!adaptiveStep)
      p = estimators.tensorSingleWinFocusLensPosPeakTracking(&hillBand, hillPos, n, matrixParams, &matrixDebug, false);
    else if (useBlur)
      p = PtBlurEstimate();
    else
      p = PtWindowsEstimate();
    // The Gaussian of a curve that is no cap gives 0, and one far off the
    // history lies outside the range: neither is a target.
    if (p < 1 || p > 255) p = ptBest;
  }
  afMaxScanAngle = GetMaxGravityAngle(hillGravity[0], hillGravity[1], hillGravity[2], n);
  return p;
}

// The region's bands 0-3 over the history; when that is not confident or
// no estimate, the windows' bands.
u16 CAFAFE::PtWindowsEstimate() {
  u32 const n = hillTrackCount;
  u16 p = estimators.tensorSingleWinFocusLensPosPeakTracking(&hillBand, hillPos, n, matrixParams, &matrixDebug, true);
  if (p >= 1 && p <= 255 && estimators.matrixDefaultPositionUsed == 0) return p;
  // The region's estimate is returned here even when it is not confident; PtEstimate replaces it
  // by the current position if it lies outside 1-255.
  if (!HillTables()) {
    if (!ptEstimateTablesLogged)
      LUMO_ERROR(10, "CAFAFE: no track tables: the track's estimate takes the region's bands alone\n");
    ptEstimateTablesLogged = true;
    return p;
  }
  return estimators.tensorFocusLensPosition(&hillTables, 16, hillWeight, hillWindows, hillPos, n, matrixParams,
                                            &matrixDebug, true, false);
}

// Takes one frame of the track: sweep a few positions to find the rising side, search onwards
// until the score passes its peak, move to the estimated peak, settle there. The result says
// whether the target differs from the lens's position, so false does not mean that the track is
// over.
bool CAFAFE::PeakTrackingStep(u64 score, u16 position, u16* target) {
  auto percent = [](u64 a, u64 ref) -> u64 {
    if (ref == 0) return 0;
    u64 const d = a > ref ? a - ref : ref - a;
    return d / ref * 100 + d % ref * 100 / ref;  // no overflow on large scores
  };
  // With the blur metric: its percent change in double, 0 without a reference.
  auto blurPercent = [](double a, double ref) { return ref == 0 ? 0.0 : fabs(a - ref) * 100.0 / ref; };
  // A frame whose blur output belongs to another lens position ends here:
  // the target stands.
  auto hold = [&] {
    u16 const t = PeakTrackingTarget();
    *target = t;
    return t != position;
  };
  bool const blur = ptFlags.useBlur;
  // With useReference the track follows the primary window's score set
  // (while the statistics have a primary window).
  bool const reference = ptFlags.useReference && primaryWindowActive != 0;
  if (reference) score = primarySet.score;
  // Copied before the switch because a new sweep, the search start and the history all read the
  // frame from here, whichever score set it came from.
  memcpy(ptFrameBand, reference ? primarySet.band : frameRegionBand, sizeof ptFrameBand);
  for (u32 k = 0; k < 3; ++k) ptGravity[k] = frameGravityValid ? frameGravity[k] : 0;
  frameGravityValid = false;
  PtBlurFrame(peakTracking == kPtStart);
  switch (peakTracking) {
    case kPtStart:
    case kPtReverse:
    case kPtResweep: PtNewSweep(score); break;
    case kPtSweep: {
      int const i = jitterSampleIndex;
      bool const adaptive = ptAdaptive;
      if (blur && !BlurMDataValidAt(ptFrame.lensPosition)) return hold();
      ptSweepScore[i] = score;
      ptSweepWindows = frameWindows < 16 ? frameWindows : 16;
      memcpy(ptSweepWin2[i % kSweepVoteSamples], frameBand[2], sizeof ptSweepWin2[0]);
      memcpy(ptSweepWin3[i % kSweepVoteSamples], frameBand[3], sizeof ptSweepWin3[0]);
      if (blur) PtSweepBlurSample(i);
      memcpy(ptSweepBand[i % kSweepVoteSamples], ptFrameBand, sizeof ptSweepBand[0]);
      memcpy(ptSweepWinBand[i % kSweepVoteSamples], frameBand, sizeof ptSweepWinBand[0]);
      memcpy(ptSweepGravity[i % kSweepVoteSamples], ptGravity, sizeof ptSweepGravity[0]);
      // The first sample of a new series replaces both extremes outright. Since a reversal sets
      // ptSweepCount to 0, extremes from the other direction are dropped with it.
      bool const first = i == 0 && ptSweepCount == 0;
      // With the blur metric the sweep's extremes are B0's.
      double const b0 = ptFrameBlur[0];
      if (first || (blur ? b0 < sweepMinBlur[0] : score < sweepMin)) {
        sweepMin = score;
        memcpy(sweepMinBlur, ptFrameBlur, sizeof sweepMinBlur);
      }
      if (first || (blur ? b0 > sweepMaxBlur[0] : score > sweepMax)) {
        sweepMax = score;
        memcpy(sweepMaxBand, ptFrameBand, sizeof sweepMaxBand);
        memcpy(sweepMaxBlur, ptFrameBlur, sizeof sweepMaxBlur);
      }
      // Whole percentages, rounded down. Against a minimum of 1000, a score of 1049 counts as 4
      // and decides nothing, while 1050 counts as 5 and is a rise; against a maximum of 1000, 950
      // is a fall.
      u64 const up = percent(score, sweepMin), down = percent(score, sweepMax);
      double const blurUp = blurPercent(b0, sweepMinBlur[0]), blurDown = blurPercent(b0, sweepMaxBlur[0]);
      bool rising = false, falling = false;
      if (adaptive && blur) PtSweepBlurVotes(i, &rising, &falling);
      else if (adaptive) PtSweepVotes(i, &rising, &falling);
      if (adaptive ? ptReversals > 2 : ptFlags.returnToReference) {
        PtBackToReference(kPtBackFromSweep);
      } else if (adaptive ? rising : up > 4) {
        peakTracking = kPtOnwards;
        // The sweep may be decided early; cutting the count makes PtSearchStart copy just the
        // positions that were measured.
        jitterSampleCount = u16(i + 1);
        ptBest = ptSweepPositions[i];
      } else if (adaptive ? falling : blur ? blurDown > 4.0 : down >= 5) {
        peakTracking = kPtReverse;
        ptSweepCount = 0;
        ptReversals++;
        ptDirection = -ptDirection;
        ptBest = ptSweepPositions[i];
      } else if (++jitterSampleIndex < jitterSampleCount) {
        int const t = ptSweepPositions[jitterSampleIndex];
        jitterTargetPosition = t < 0 ? 0 : t > 255 ? 255 : t;
      } else {
        ptBest = ptSweepPositions[i];
        // The limits on reversals and repeated sweeps guarantee an end on a scene without
        // contrast.
        if (ptReversals < 3 && ptSweepCount < 9) {
          peakTracking = blur && !adaptive && blurUp > 4.0 ? kPtOnwards : kPtResweep;
        } else {
          // No decision: back to where the last track ended.
          PtBackToReference(kPtBackFromSweep);
        }
        ptSweepCount++;
      }
      if (!adaptive && peakTracking == kPtReverse && ptReversals > 2) PtBackToReference(kPtBackFromSweep);
      break;
    }
    case kPtBackFromSweep:
      // The reference stays: the move ends without taking it anew.
      ptRestartMark = true;
      peakTracking = kPtMove;
      PtMoveStep(true);
      break;
    case kPtOnwards:
    case kPtRestart: PtSearchStart(score, position); break;
    case kPtSearch: {
      bool const adaptive = ptAdaptive;
      if (adaptive && blur) {
        if (!BlurMDataValidAt(ptFrame.lensPosition)) return hold();
        PtBlurSearchStep();
      } else if (adaptive) {
        // The band curves' shape over the search's last three positions.
        for (u32 k = 0; k < 2; ++k) {
          band2Hist[k] = band2Hist[k + 1];
          band3Hist[k] = band3Hist[k + 1];
          posHist[k] = posHist[k + 1];
        }
        band2Hist[2] = double(ptFrameBand[2]);
        band3Hist[2] = double(ptFrameBand[3]);
        posHist[2] = s16(ptBest);
        lastStepDelta = s16(posHist[2] - posHist[1]);
        prevStepDelta = s16(posHist[1] - posHist[0]);
        PtCurveTerms();
        // On the first search frame the histories still contain the cleared entry; from the second
        // on, all three positions are real and the shape can be trusted to steer.
        bool const late = ptSearchStepCount > 1;
        // Written as a negated test so that an undefined slope or curvature also counts as a bend
        // and leads to smaller steps.
        curvatureWarning = late && !(curv2 >= 0 && curv3 >= 0 && slope3 <= slope2);
        slopeZeroCrossing = late && ((slope2 < 0 && prevSlope2 > 0) || (slope3 < 0 && prevSlope3 > 0));
        GetPeakTrackingStepSizeFromFocusCurve(ptSearchStepCount);
        ptStep = stepSize != 0 ? stepSize : 1;
        ptSearchStepCount++;
      } else {
        // A change of more than 6 percent since the last frame means the curve is steep, so the
        // step shrinks to four fifths: 25, 20, 16, 12, 9, 7 and then the floor of 6.
        if (percent(score, preMeasurement) > 6) ptSearchStep = ptSearchStep * 4 / 5;
        if (ptSearchStep < 6) ptSearchStep = 6;
        ptStep = ptSearchStep;
      }
      if (blur) PtHistoryAddBlur(ptFrameBlur, -1);
      PtHistoryAdd(score, ptBest, ptFrameBand, frameBand, ptGravity);
      // The adaptive search stops on the windows' (the blur object's)
      // early-out or a slope's zero crossing, and only with more than
      // four samples.
      bool const allowed =
          !adaptive || ((blur ? PtBlurEarlyOut() || blurZeroCrossing != 0 : PtEarlyOut() || slopeZeroCrossing != 0) &&
                        hillTrackCount > 4);
      if (adaptive ? ptReversals >= 3 : ptFlags.returnToReference) {
        PtBackToReference(kPtMove);
        break;
      }
      // A new maximum merely raises the peak and the search carries on; the fall is tested against
      // it in later frames.
      if (blur ? ptFrameBlur[0] > blurPeakMeasurement[0] : score > peakMeasurement) {
        peakMeasurement = score;
        memcpy(bandPeakMeasurement, ptFrameBand, sizeof bandPeakMeasurement);
        memcpy(blurPeakMeasurement, ptFrameBlur, sizeof blurPeakMeasurement);
      } else if (allowed && (adaptive || (blur ? blurPercent(ptFrameBlur[0], blurPeakMeasurement[0]) >= 4.0
                                                : percent(score, peakMeasurement) > 3))) {
        // Past the peak: to the peak of the history.
        peakTracking = kPtMove;
        ptMoveTarget = PtEstimate(ptFlags.useBands, adaptive, ptFlags.useAFTiles, ptFlags.useBlur);
        PtMoveStep(false);
        break;
      }
      // Called after the peak test, so an estimate forced by the end of the range already includes
      // this frame's sample in its history.
      int const r = CheckForPeakTrackingLimits(ptFlags.useBands, adaptive, ptFlags.useAFTiles, ptFlags.useBlur,
                                               s16(int(ptBest) + ptDirection * int(ptStep)), hillTrackCount,
                                               &ptDirection, &peakTracking);
      if (peakTracking == kPtMove) {
        ptMoveTarget = u16(r);
        PtMoveStep(false);
      } else {
        ptBest = u16(r);
      }
      break;
    }
    case kPtMove: PtMoveStep(true); break;
    case kPtArrived: peakTracking = kPtSettled; break;
    case kPtSettled:
      // After a return to the old reference the mark is set, and the score just measured there
      // must not replace the one the reference was taken with.
      if (!ptRestartMark) {
        positionScore = score;
        positionScorePos = ptBest;
      }
      ptRestartMark = false;
      peakTracking = kPtIdle;
      break;
    default: return false;
  }
  // Kept for the next frame's comparisons. Frames held back for a stale blur output return earlier
  // and so never become the previous measurement.
  preMeasurement = score;
  if (ptFlags.useBands) memcpy(bandPreMeasurement, ptFrameBand, sizeof bandPreMeasurement);
  if (ptFlags.useBands && blur) memcpy(blurPreMeasurement, ptFrameBlur, sizeof blurPreMeasurement);
  if (ptAdaptive) {
    prevSlope2 = slope2;
    prevSlope3 = slope3;
    prevCurv2 = curv2;
    prevCurv3 = curv3;
    if (blur) {
      blurPrevSlopeD = blurSlopeD;
      blurPrevCurvD = blurCurvD;
    }
  }
  u16 const t = PeakTrackingTarget();
  *target = t;
  return t != position;
}

// Lays positions 16 apart around p, far enough to cover pu above and pl below, with one to six
// steps on each side, so 13 entries suffice. For p 100, pu 140 and pl 70 there are three steps up
// and two down: 68, 84, 100, 116, 132, 148. Near an end the centre moves to 16 or 239, where one
// step reaches 0 or 255 exactly.
u32 CAFAFE::SlaveSearchPositions(int p, int pu, int pl, u8 out[13]) {
  auto clampSteps = [](int n) { return n < 1 ? 1 : n > 6 ? 6 : n; };
  auto ceilDiv16 = [](int d) { return d <= 0 ? 0 : (d + 15) / 16; };
  int above = -1, below = -1;
  if (p < 16) {
    p = 16;
    below = 1;
  } else if (p >= 240) {
    p = 239;
    above = 1;
  }
  if (above < 0) above = clampSteps(ceilDiv16(pu - p));
  if (below < 0) below = clampSteps(ceilDiv16(p - pl));
  u32 n = 0;
  for (int k = -below; k <= above; ++k) {
    int const v = p + 16 * k;
    out[n++] = u8(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return n;
}

// Weights beyond n keep their earlier values. The band-2 and band-3 weights are the votes of both
// the jitter and the track's sweep, so a change affects both.
bool CAFAFE::SetOneShotJitterWinWeights(float const* a, float const* b, u16 n) {
  if (n > 16 || (n != 0 && (a == nullptr || b == nullptr))) {
    LUMO_ERROR(10, "CAFAFE: %u jitter window weights refused (at most 16)\n", (unsigned)n);
    return false;
  }
  for (u32 i = 0; i < n; ++i) {
    jitterWinWeightBand2[i] = a[i];
    jitterWinWeightBand3[i] = b[i];
  }
  return true;
}

// Replaces the tensor words as a whole; a refused table leaves all of them unchanged. Entries past
// n read as 0, and the slope table is always rebuilt from the new positions so the two agree.
// matrixModeConfig is not touched. The threshold, hold value and selection mode may be changed
// again by a later scan, so they are to be set anew before a search that depends on them.
bool CAFAFE::TensorModeConfigSet(float threshold, bool altEnable, float altThreshold, eAFTensorBestPosSelectMode mode,
                                 u16 attemptCount, bool stepFromTuning, u16 restartLimit, u8 const* table, u32 n,
                                 u16 hold, bool peakTrackSmallStep, bool largeStep, u8 blurPoolDisable) {
  if (n > 256 || (n != 0 && table == nullptr)) {
    LUMO_ERROR(10, "CAFAFE: tensor position table of %lu entries refused (at most 256)\n", (unsigned long)n);
    return false;
  }
  MatrixFocusParameters& p = matrixParams;
  p.tensorThreshold = threshold;
  p.tensorAltThresholdEnable = altEnable;
  p.tensorAltThreshold = altThreshold;
  p.tensorBestPosSelectMode = mode;
  p.tensorAttemptCount = attemptCount;
  p.tensorStepFromTuning = stepFromTuning;
  p.tensorRestartLimit = restartLimit;
  p.tensorPositionTableLength = n;
  memset(p.tensorPositionTable, 0, sizeof p.tensorPositionTable);
  memset(p.tensorPositionSlope, 0, sizeof p.tensorPositionSlope);
  if (n != 0) {
    memcpy(p.tensorPositionTable, table, n);
    afcurve::diff1d(p.tensorPositionTable, n, p.tensorPositionSlope);
  }
  p.tensorHoldValue = hold;
  p.tensorPeakTrackSmallStep = peakTrackSmallStep;
  p.tensorLargeStep = largeStep;
  p.tensorBlurPoolDisable = blurPoolDisable;
  return true;
}

// Smooths the phase-detection target, with the confidence as the weight of the past: target 120,
// filtered 100 and confidence 3 give (120 + 300) / 4 = 105. A filtered value of -1 means no
// history, and a confidence of 0 or less restarts from the new target. For statuses 0, 1 and 4 the
// reported position is used directly, so it is only for these that its range is checked.
void CAFAFE::UpdatePDAF(CPDAFResult const& r) {
  bool const holds = r.status == 0 || r.status == 1 || r.status == 4;
  if (!isfinite(r.confidence) || !isfinite(r.lensTarget) || (holds && (r.position < 0 || r.position > 255))) {
    LUMO_ERROR(10, "CAFAFE: phase-detection result refused (status %lu, position %d)\n", (unsigned long)r.status,
             (int)r.position);
    return;
  }
  pdafConfidence = r.confidence;
  pdafTarget = r.lensTarget;
  float const c = r.confidence;
  if (c == -1.0f) {
    // No confidence at all: the filtered target is the lens's best position.
    pdafFiltered = pdafTarget = float(bestScanPos);
  } else if (pdafFiltered == -1.0f || c <= 0) {
    pdafFiltered = pdafTarget;
  } else {
    pdafFiltered = (pdafTarget + pdafFiltered * c) / (c + 1);
  }
  if (holds) {
    pdafPosition = u16(r.position);
  } else {
    float const f = pdafFiltered;
    float const rounded = f >= 0 ? floorf(f + 0.5f) : -floorf(-f + 0.5f);
    pdafPosition = rounded < 0 ? 0 : rounded > 255 ? 255 : u16(rounded);
  }
}

// Blends the phase-detection position with the current best one and limits the move. With P 150, C
// 100 and weight 0.5 the plan is 125; a near step of 30 raises the move to 130, and a maximum step
// of 20 then cuts it to 120. *target is written only when a move results.
bool CAFAFE::ProcessPDAF(CPDAFResult const* r, u64 score, u16* target) {
  if (r == nullptr) return false;
  int const P = pdafPosition, C = bestScanPos, d = C - P;
  float const w = PDAF::EstimateCurve(r->blendCurve, 8, float(d < 0 ? -d : d));
  double const blended = double(w) * P + (1.0 - double(w)) * C;
  int N = isfinite(blended) ? int(blended) : C;
  int const s = r->nearStep < 0 ? -r->nearStep : r->nearStep;
  if (s != 0) {
    int const ad = d < 0 ? -d : d;
    // When already within the near step, the lens goes straight to the detected position instead
    // of a blend.
    if (ad <= s) {
      N = P;
    } else {
      int const step = N - C;
      // Raised to the near step towards the target: a planned step of 0
      // goes towards it too.
      if ((step < 0 ? -step : step) < s) N = C + (P > C ? s : -s);
    }
  }
  // Applied after the near step, so the maximum wins when the two conflict.
  int const m = r->maxStep < 0 ? -r->maxStep : r->maxStep;
  if (m != 0) {
    if (N - C > m) N = C + m;
    if (C - N > m) N = C - m;
  }
  if (N > 254) N = 255;
  pdafTargetPosition = u16(C);
  bool move = false;
  if (r->status < CPDAFResult::kStatusLimit) {
    if (N < 0) N = 0;
    if (r->status == 2 || r->status == 3) {
      bestScanPos = u16(N);
      move = N != C;
    } else {
      // Holding: the reference for peak tracking is taken here.
      positionScore = score;
      positionScorePos = u16(N);
    }
  }
  // OneShotScoreSet tests this word: a non-zero status lets an active primary window supply the
  // scan's scores.
  pdaf = r->status;
  pdafActive = r->activeFlag;
  if (move && target != nullptr) *target = bestScanPos;
  return move;
}

// Gives the stepping state its neutral values. The step sizes here are placeholders until
// InitAdaptiveStepSizeParams derives them from the frame.
void CAFAFE::JitterReset() {
  stepMin = 20;
  stepAfterDecrease = 40;
  stepMax = 60;
  stepDelta = 5;
  scanDirection = 1;
  stepSize = 20;
  blurStepSize = 20;
  decreaseLimit = 2;
  peakPassed = 0;
  lastStepDelta = prevStepDelta = 20;
  curScanPositionIndex = lastValidIndex = -1;
  preMeasurement = 0;
  memset(bandPreMeasurement, 0, sizeof bandPreMeasurement);
  jitterPhase = 0;
  jitterSampleIndex = 0;
  jitterDecided = jitterGoUp = jitterGoDown = jitterContinue = 0;
  jitterStep = jitterStepScaled = 20;
  jitterDirection = 1;
  decreaseCount = 0;
  stepShrinking = 0;
  band3Current = band3Previous = band3Max = 0;
  band3Difference = 0;
  memset(band2Hist, 0, sizeof band2Hist);
  memset(band3Hist, 0, sizeof band3Hist);
  memset(posHist, 0, sizeof posHist);
  slope2 = slope3 = curv2 = curv3 = prevSlope2 = prevSlope3 = prevCurv2 = prevCurv3 = 0;
  curvatureWarning = slopeZeroCrossing = 0;
  memset(band2Slope, 0, sizeof band2Slope);
  memset(band3Slope, 0, sizeof band3Slope);
  memset(jitterVotes, 0, sizeof jitterVotes);
  continuedScan = 0;
}

// Derives the step limits from the frame time, so that a scan of the whole range fits a time
// budget. At 30 frames per second a frame lasts 33.3 ms and each step costs 82.7 ms, so 900 ms
// allows 10 steps and the coarse step is 25. The blur budget of 500 ms allows 5 steps, or 51,
// which the divisor of 7 or 6 caps at 36 or 42. stepMax is the larger of this and largeStep.
void CAFAFE::InitAdaptiveStepSizeParams(sJitterFrame const& f, u32, bool useBlur, bool direct) {
  bool const fromTuning = matrixParams.tensorStepFromTuning != 0;
  // A frame rate of 0 has no frame time: no frame fits the budget.
  u32 frames = 0;
  if (f.frameRate != 0) {
    double const ft = 1000.0 / (f.frameRate * (1.0 / 256));
    double const budget = useBlur && !fromTuning ? 500.0 : 900.0;
    for (u32 k = 0; k < 256; ++k)
      if (ft + (2 * ft + 16) * (k + 1) < budget) frames = k + 1;
  }
  // Keeps the division below defined when even one step exceeds the budget.
  if (frames == 0) frames = 1;
  u32 coarse = 256 / frames;
  u32 divisor = 10;
  if (useBlur && !fromTuning) divisor = f.flag == 1 ? 7 : 6;
  if (256 / divisor < coarse) coarse = 256 / divisor;
  u16 start;
  if (fromTuning) {
    stepMin = f.smallStep;
    stepAfterDecrease = f.mediumStep;
    stepMax = f.largeStep > coarse ? f.largeStep : u16(coarse);
    start = f.mediumStep;
  } else if (direct) {
    stepMin = stepAfterDecrease = stepMax = 10;
    stepDelta = 2;
    start = 10;
  } else {
    stepMin = f.mediumStep;
    stepAfterDecrease = f.largeStep;
    stepMax = f.largeStep > coarse ? f.largeStep : u16(coarse);
    start = f.largeStep;
  }
  if (!direct) {
    int const d = int(stepAfterDecrease) - int(stepMin);
    // A third of the distance between the two steps, so about three changes lead from one to the
    // other: 20 and 40 give 6. Distances below 6 use 2 so the step can still change.
    stepDelta = d < 6 ? 2 : u16(d / 3);
  }
  peakPassed = 0;
  stepSize = start;
  decreaseLimit = 2;
}

void CAFAFE::UpdateOneShotScanData(u32 i, bool useBands, bool) {
  if (i >= kMaxPositions) return;
  // The first sample fixes the scan's window count and weights; all rows of the tables are later
  // evaluated with them.
  if (i == 0) {
    scanWindows = frameWindows;
    memcpy(scanWeight, frameWeight, sizeof scanWeight);
  }
  if (frameGravityValid && i < kHillMax) {
    for (u32 k = 0; k < 3; ++k) scanGravity[k][i] = frameGravity[k];
    if (gravityCount < i + 1) gravityCount = i + 1;
  }
  frameGravityValid = false;
  sAFScoreSet const* set = OneShotScoreSet();
  scanScore[i] = stepScore;
  for (u32 b = 0; b < kAFBands; ++b) bandScore[b][i] = set != nullptr ? set->band[b] : frameRegionBand[b];
  scanBand2[i] = bandScore[2][i];
  scanBand3[i] = bandScore[3][i];
  (void)useBands;
  // The attached tables hold fewer rows than the scalar arrays may need, so samples past
  // kAFMaxScanSteps are kept in scanScore and bandScore alone.
  if (i < kAFMaxScanSteps) {
    if (windowTable != nullptr) memcpy(windowTable + i * 16, frameWindow, sizeof frameWindow);
    for (u32 b = 0; b < kAFBands; ++b)
      if (bandTables.band[b] != nullptr) memcpy(bandTables.band[b] + i * 16, frameBand[b], sizeof frameBand[b]);
    if (regionTable != nullptr)
      for (u32 b = 0; b < kAFBands; ++b) regionTable->bandScore[b][i] = bandScore[b][i];
  }
  // Raised but not lowered, so storing a sample again, as the jitter does with sample 0, keeps the
  // count right.
  if (scanCount < i + 1) scanCount = i + 1;
}

// Moves the lens through three nearby positions over four frames and lets the windows vote on the
// side the peak lies. Phase 0 plans and takes sample 0, phase 1 takes it again over the first,
// phases 2 and 3 take samples 1 and 2, and phase 3 decides. When the decision falls, oneShot
// becomes kScan and the caller continues with the scan.
void CAFAFE::GetScanDirectionFromFocusCurve(sJitterFrame const& f, u32 hint, bool useBands, bool useAFTiles,
                                            bool useBlur, bool direct) {
  lensPosition = f.lensPosition;
  jitterDecided = 0;
  if (jitterPhase > 3) return;
  u32 const n = frameWindows < 16 ? frameWindows : 16;
  // The frame's band-2 and band-3 window scores as jitter sample k.
  auto sample = [&](u32 k) {
    for (u32 w = 0; w < n; ++w) {
      jitterBand2[k * n + w] = frameBand[2][w];
      jitterBand3[k * n + w] = frameBand[3][w];
    }
    jitterSampleIndex = int(k);
    UpdateOneShotScanData(k, useBands, useAFTiles);
    UpdateScanPrevMeasurement(k, useBands);
    GetStepSizeFromFocusCurve(k);
  };
  auto decided = [&]() {
    oneShot = kScan;
    jitterDecided = 1;
    jitterPhase = 0;
  };
  if (jitterPhase == 0) {
    s16 const d = JitterStart(f, hint, useBlur, direct);
    // With lowLight set there is no jitter at all: the direction is simply that towards
    // targetPosition, and the scan is started within this frame.
    if (direct) {
      scanDirection = f.targetPosition > lensPosition ? 1 : -1;
      jitterGoUp = scanDirection == 1;
      jitterGoDown = scanDirection != 1;
      jitterContinue = 0;
      InitScanAfterJitter(f, useAFTiles, useBlur, true);
      decided();
      return;
    }
    // Both jitter steps must stay in range. From 240 with step 20 and a hint to go up the end
    // would be 280, so the jitter is skipped and the scan runs down from 255.
    int const t = jitterStep * d * 2 + lensPosition;
    if (t < 0 || t >= 255) {
      bool const up = t < 0;
      scanPos[0] = up ? 0 : 255;
      jitterGoUp = up;
      jitterGoDown = !up;
      jitterContinue = 0;
      scanDirection = up ? 1 : -1;
      decided();
      InitScanAfterJitter(f, useAFTiles, useBlur, false);
      return;
    }
    sample(0);
    // From 100 upwards with step 20 the two further positions are 120 and 140.
    for (int k = 1; k <= 2; ++k) jitterPositions[k - 1] = Lens255(jitterStartPosition + d * k * jitterStep);
    jitterTargetPosition = jitterLastTargetPosition = jitterStartPosition;
    jitterPhase = 1;
    return;
  }
  if (jitterPhase < 3) {
    sample(jitterPhase - 1);
    jitterTargetPosition = jitterPositions[jitterPhase - 1];
    ++jitterPhase;
    return;
  }
  sample(2);
  double const J = jitterStep;
  auto slope = [J](u64 a0, u64 a1, u64 a2) {
    // A window without a score at the last sample has no slope.
    if (a2 == 0 || J == 0) return 0.0;
    double const r1 = double(a1) / double(a2), r0 = double(a0) / double(a2);
    return ((1 - r1) / J + (r1 - r0) / J) * 0.5;
  };
  memset(jitterVotes, 0, sizeof jitterVotes);
  for (u32 w = 0; w < n; ++w) {
    band2Slope[w] = slope(jitterBand2[w], jitterBand2[n + w], jitterBand2[2 * n + w]);
    band3Slope[w] = slope(jitterBand3[w], jitterBand3[n + w], jitterBand3[2 * n + w]);
    // As in the track's sweep, a slope of 0 counts as rising, so windows without a score vote for
    // going on.
    jitterVotes[band2Slope[w] < 0 ? 0 : 1] += jitterWinWeightBand2[w];
    jitterVotes[band3Slope[w] < 0 ? 2 : 3] += jitterWinWeightBand3[w];
  }
  // Sets the direction and the flags that InitScanAfterJitter turns into a start position, so the
  // two calls cannot be exchanged.
  JitterDecideDirection();
  InitScanAfterJitter(f, useAFTiles, useBlur, direct);
  decided();
}

// Derives the jitter's step and direction from the frame and the hint: 1 is up, 2 is down, and
// otherwise the lens heads away from the nearer end, dividing at 127. InitAdaptiveStepSizeParams
// must come first because the jitter uses the stepMin it computes.
s16 CAFAFE::JitterStart(sJitterFrame const& f, u32 hint, bool useBlur, bool direct) {
  jitterSampleIndex = 0;
  InitAdaptiveStepSizeParams(f, hint, useBlur, direct);
  memset(band2Slope, 0, sizeof band2Slope);
  memset(band3Slope, 0, sizeof band3Slope);
  jitterStep = s16(stepMin);
  // The fastest tracking speed's search step in lens units; without a
  // table or a usable scale the step itself.
  jitterStepScaled = jitterStep;
  if (speedTable != nullptr && f.stepScale > 0 && isfinite(f.stepScale)) {
    double const v = double(s16(speedTable[2 * 10 + 1] & 0xFFFF)) / f.stepScale;
    jitterStepScaled = v > 32767 ? 32767 : v < -32768 ? -32768 : s16(v);
  }
  s16 const d = hint == 1 ? 1 : hint == 2 ? -1 : (lensPosition < 127 ? 1 : -1);
  jitterDirection = d;
  ptDirection = d;
  jitterStartPosition = lensPosition;
  jitterSampleCount = 3;
  return d;
}

void CAFAFE::JitterDecideDirection() {
  // Room for three steps is wanted ahead. With step 20 the margin is 60: a lens at 50 whose peak
  // lies below does not search down from there but starts at 0 and goes up.
  int const margin = 3 * stepSize;
  int const lens = lensPosition;
  jitterGoUp = jitterGoDown = 0;
  // Falling is tested first here, so when bands 2 and 3 disagree the scan turns back.
  if (jitterVotes[0] > jitterVotes[1] || jitterVotes[2] > jitterVotes[3]) {
    // Falling along the jitter: the peak lies behind it.
    if (jitterDirection != 1) {
      scanDirection = lens > 255 - margin ? -1 : 1;
      jitterGoDown = scanDirection == -1;
    } else {
      scanDirection = lens < margin ? 1 : -1;
      jitterGoUp = scanDirection == 1;
    }
    jitterContinue = 0;
  } else if (!(jitterVotes[1] > jitterVotes[0]) && !(jitterVotes[3] > jitterVotes[2])) {
    // A tie (no voters among them): towards the middle of the range.
    scanDirection = lens < 127 ? 1 : -1;
    jitterGoUp = scanDirection == 1;
    jitterGoDown = scanDirection == -1;
    jitterContinue = 0;
  } else {
    // Rising along the jitter: on that way unless its end is within the margin.
    scanDirection = jitterDirection;
    if (jitterDirection == 1 && lens > 255 - margin) {
      scanDirection = -1;
      jitterGoDown = 1;
    } else if (jitterDirection != 1 && lens < margin) {
      scanDirection = 1;
      jitterGoUp = 1;
    }
    // The jitter samples are worth keeping only when the scan goes on in the direction they were
    // taken; otherwise the scan starts afresh from an end.
    jitterContinue = scanDirection == jitterDirection ? 1 : 0;
  }
}

// Places the start of the scan after a decision: at 0 going up, at 255 going down, or onwards from
// the jitter with its three samples kept. In direct mode the start lies 32 before targetPosition
// with step 10, so a target of 100 starts at 68 going up or at 132 going down.
void CAFAFE::InitScanAfterJitter(sJitterFrame const& f, bool, bool useBlur, bool direct) {
  int const limit = estimators.faceAssisted != 0 ? 79 : 100;
  bool giveUp = false;
  if (jitterGoUp != 0) {
    scanPos[0] = direct ? Lens255(int(f.targetPosition) - 32) : 0;
    stepSize = direct ? 10 : f.smallStep;
  } else if (jitterGoDown != 0) {
    scanPos[0] = direct ? Lens255(int(f.targetPosition) + 32) : 255;
    stepSize = direct ? 10 : matrixParams.tensorLargeStep != 0 ? f.mediumStep : f.largeStep;
    giveUp = !direct && scanDirection == -1;
  } else if (jitterContinue != 0) {
    // The jitter positions become scan entries 0 to 2, matching the samples already stored under
    // these indices, and entry 3 is planned here. ProcessSingleAF therefore resumes at index 2 in
    // the same frame.
    u16 const p[3] = {jitterStartPosition, jitterPositions[0], jitterPositions[1]};
    for (u32 k = 0; k < 3; ++k) scanPos[k] = trackPosition[k] = p[k];
    curScanPositionIndex = lastValidIndex = 2;
    trackCount = 3;
    if (useBlur) stepSize = blurStepSize;
    int const next = s16(jitterPositions[1] + stepSize * scanDirection);
    scanPos[3] = u16(next < 0 ? 0 : next > 255 ? 255 : next);
    continuedScan = 1;
    if (scanDirection == -1 && lensPosition >= limit) giveUp = true;
  } else {
    scanPos[0] = jitterPositions[1];
    stepSize = lensPosition < 128 ? f.smallStep : matrixParams.tensorLargeStep != 0 ? f.mediumStep : f.largeStep;
    giveUp = scanDirection == -1 && lensPosition >= limit;
  }
  // For downward scans from the far end, or from a lens position at or above the limit, the
  // estimator is given a different threshold, percentile and selection mode. These stay in
  // matrixParams after the scan.
  if (giveUp) {
    matrixParams.tensorHoldValue = 75;
    matrixParams.tensorThreshold = 20000.0f;
    matrixParams.matrixModeConfig[0] = 50;
    matrixParams.tensorBestPosSelectMode = 2;
  }
  if (jitterContinue != 0 && jitterGoUp == 0 && jitterGoDown == 0) return;
  continuedScan = 0;
  scanCount = 0;
  gravityCount = 0;
  // The jitter wrote into entries 0 to 2. They are cleared so that a scan from a new start does
  // not mix samples taken at other positions into its curve.
  for (u32 k = 0; k < 3; ++k) {
    scanScore[k] = scanBand2[k] = scanBand3[k] = 0;
    for (u32 b = 0; b < kAFBands; ++b) bandScore[b][k] = 0;
    if (windowTable != nullptr) memset(windowTable + k * 16, 0, 16 * sizeof(u64));
    for (u32 b = 0; b < kAFBands; ++b)
      if (bandTables.band[b] != nullptr) memset(bandTables.band[b] + k * 16, 0, 16 * sizeof(u64));
  }
  preMeasurement = 0;
  memset(bandPreMeasurement, 0, sizeof bandPreMeasurement);
  band3Current = band3Previous = band3Max = 0;
  band3Difference = 0;
  memset(band2Hist, 0, sizeof band2Hist);
  memset(band3Hist, 0, sizeof band3Hist);
  memset(posHist, 0, sizeof posHist);
  lastStepDelta = prevStepDelta = 20;
  slope2 = slope3 = curv2 = curv3 = prevSlope2 = prevSlope3 = prevCurv2 = prevCurv3 = 0;
  curvatureWarning = slopeZeroCrossing = 0;
  if (useBlur) {
    InitScanAfterJitterBlurM();
    BlurMStepReset();
  }
}

// Takes sample i into the three-point histories, computes slope and curvature of bands 2 and 3,
// and adapts stepSize from them. It must be called once for each stored sample, in order, since
// each call shifts the histories. The return value is the newest interval between positions.
s16 CAFAFE::GetStepSizeFromFocusCurve(u32 i) {
  if (i >= kMaxPositions) return lastStepDelta;
  u16 const jitterAt[3] = {jitterStartPosition, jitterPositions[0], jitterPositions[1]};
  // During the jitter the sample was taken at a jitter position; scanPos still holds the preset
  // list.
  u16 const at = oneShot == kJitter ? jitterAt[i < 2 ? i : 2] : scanPos[i];
  u64 const b2 = scanBand2[i], b3 = scanBand3[i];
  for (u32 k = 0; k < 2; ++k) {
    band2Hist[k] = band2Hist[k + 1];
    band3Hist[k] = band3Hist[k + 1];
    posHist[k] = posHist[k + 1];
  }
  band2Hist[2] = double(b2);
  band3Hist[2] = double(b3);
  posHist[2] = s16(at);
  s16 const h2 = s16(posHist[2] - posHist[1]), h1 = s16(posHist[1] - posHist[0]);
  prevStepDelta = h1;
  lastStepDelta = h2;
  // A curve with no score at the newest sample or no step has no slope.
  auto terms = [h1, h2](double const* a, double* slope, double* curv) {
    *slope = *curv = 0;
    if (a[2] == 0 || h1 == 0 || h2 == 0) return;
    double const r1 = a[1] / a[2], r0 = a[0] / a[2];
    *slope = ((1 - r1) / h2 + (r1 - r0) / h1) * 0.5;
    *curv = 1.0 / h2 + r0 / h1 - r1 * double(h1 + h2) / (double(h1) * h2);
  };
  terms(band2Hist, &slope2, &curv2);
  terms(band3Hist, &slope3, &curv3);
  band3Current = b3;
  // The first sample has no predecessor. Making it its own prevents a false zero crossing against
  // values of an earlier scan and lets the step logic treat band 3 as valid.
  if (i == 0) {
    prevSlope2 = slope2;
    prevSlope3 = slope3;
    prevCurv2 = curv2;
    prevCurv3 = curv3;
    band3Previous = band3Max = b3;
  }
  curvatureWarning = !(curv2 >= 0 && curv3 >= 0 && slope3 <= slope2);
  slopeZeroCrossing = (slope2 < 0 && prevSlope2 > 0) || (slope3 < 0 && prevSlope3 > 0);
  // A crossing counts from the fourth sample and a bend from the third, because before that the
  // histories still contain cleared entries.
  bool const valid = b3 != 0 && band3Previous != 0, crossing = i >= 3 && slopeZeroCrossing != 0;
  if (valid && !crossing) band3Difference = s64(b3 - band3Previous);
  AdaptStep(&stepSize, valid, crossing, i >= 2 && curvatureWarning != 0, slope3);
  // Updated after AdaptStep, which must see the difference to the sample before this one.
  band3Previous = b3;
  if (b3 > band3Max) band3Max = b3;
  prevSlope2 = slope2;
  prevSlope3 = slope3;
  prevCurv2 = curv2;
  prevCurv3 = curv3;
  return h2;
}

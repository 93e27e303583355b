// The core's frame report: the auto-focus result record and the host's
// focus section, written after each frame's focus step, and the scan
// history in the host's section.
#include <stddef.h>
#include <string.h>

#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "filters/AF/AFResultLayout.h"
#include "filters/AF/CAFAFE.h"

namespace {

// The host focus section's words the writers fill (byte offsets; 64-bit
// values as two 32-bit halves, low first).
enum : u32 {
  kHostFrameScore = 0x000,         // u64
  kHostStatsPosition = 0x008,      // u16, the writer's
  kHostBestScanPos = 0x00A,        // u16
  kHostEarlyOutLimit = 0x00C,      // u64
  kHostEarlyOutEnable = 0x014,     // u16
  kHostOneShotActive = 0x016,      // u16
  kHostPeakTrackingActive = 0x1AA,  // u16
  kHostFocusModeWord = 0x1AC,      // u16
  kHostMatrixConfig = 0x1AE,       // u16[3]
  kHostTrackCount = 0x1B4,         // u32
  kHostTrackPositions = 0x1B8,     // u16[16]
  // The 16 x 16 values of 8 bytes fill 0x800 bytes, so the history ends at 0x9D8, exactly where
  // the peak positions begin. A change to either count would run into them.
  kHostScoreHistory = 0x1D8,       // u64[16][16], window x sample
  kHostPeakPositions = 0x9D8,      // u32[16]
  kHostFinalPosition = 0xA18,      // u16, the window count after it
  kHostFrameScoreHistory = 0xA1C,  // u64[16]
  kHostPdafDriving = 0xAA0,        // u16
  kHostScoresValid = 0xAA2,        // u16
  kHostFocusStatus = 0xAA8,        // u32, written only up to 2
  kHostRestartMark = 0xAAE,        // u8
  kHostFocusMode = 0xAB0,          // u32
  kHostPreviousFocusMode = 0xABC,  // u32, written only up to 5
  kHostPrimaryScore = 0xAC0,       // u64
  kHostPrimaryWindow = 0xAC8,      // u16
  kHostPositionScorePos = 0xACA,   // u16
  kHostPositionScore = 0xACC,      // u64
  kHostManualActive = 0xAD4,       // u16
  kHostSavedSecondary = 0xADC,     // u16[5]
  kHostSelectedWindow = 0xAE8,     // u32
  kHostWindowIndex = 0xAEC,        // u8[16]
  kHostWindowWeight = 0xAFC,       // u8[16]
  kHostWindowValid = 0xB0C,        // u8[16]
  kHostSlaveWindow = 0xC1C,        // u32
  kHostOne = 0xD3C,                // u16, 1
  kHostHistoryWindows = 16,
  kHostHistorySamples = 16,
};

template <class T>
void Put(u8* p, u32 at, T v) {
  // The copy works at any offset, whatever alignment T needs. T also sets how many bytes are
  // written, so callers name it explicitly where a wider argument would overwrite the next field.
  memcpy(p + at, &v, sizeof v);
}
u16 Lens255(int p) { return u16(p < 0 ? 0 : p > 255 ? 255 : p); }
void Put64(u8* p, u32 at, u64 v) {
  // Some of these values start at offsets that are no multiple of 8, such as 0x00C. Writing two
  // halves also fixes the order of the words.
  Put<u32>(p, at, u32(v));
  Put<u32>(p, at + 4, u32(v >> 32));
}

}  // namespace

// Status 1 is a track that is moving, has arrived or has settled, and it wins over a one-shot
// running at the same time. Status 2 is any other activity. With pdaf at 2 or 3 only the
// phase-detection state counts, and driving is set exactly when that reports 2. Other pdaf values
// leave both at 0.
void CAFAFE::FocusStatus(u32* status, u16* pdafDriving) const {
  *status = 0;
  *pdafDriving = 0;
  if (pdaf < 2) {
    if (peakTracking == kPtMove || peakTracking == kPtArrived || peakTracking == kPtSettled)
      *status = 1;
    else if (peakTracking != 0 || oneShot != 0 || manual != 0 || followState != 0)
      *status = 2;
  } else if (pdaf == 2 || pdaf == 3) {
    if (pdafActive == 0 && continuousFocus != 0) {
      *status = 2;
      *pdafDriving = 1;
    }
  }
}

// The order of the tests is the priority: a one-shot hides a track, a track hides phase detection,
// and that hides following. Tracks of type 0 or 2 report 2, other types report 3.
u32 CAFAFE::FocusModeOf(bool pdafDriving) const {
  if (oneShot != 0) return 1;
  if (peakTracking != 0) return peakTrackingType == 0 || peakTrackingType == 2 ? 2 : 3;
  if (pdafDriving) return 4;
  return followState != 0 ? 5 : 0;
}

// Writes the part shared by the four report methods, which add the lens position and their own
// states. The record is filled even without a host section. It must run once per report, since it
// also advances the previous focus mode.
void CAFAFE::GetMetaDataCommon(sAFMetaData* af, u8* host) {
  if (af == nullptr) return;
  // A search that is done is reported once; another state starts afresh.
  if (oneShot != kDone) doneReported = false;
  u64 vectors[3][16];
  WindowVectors(vectors[0], vectors[1], vectors[2]);
  // The three vectors go out as one block of 3 x 16 x 8 = 384 bytes starting at windowScore, so
  // the record must hold them back to back in this order.
  memcpy(af->bytes + AF_RESULT_AT(windowScore), vectors, sizeof vectors);
  memcpy(af->bytes + AF_RESULT_AT(channelMean), channelMean, sizeof channelMean);
  memcpy(af->bytes + AF_RESULT_AT(windowWeight), windowWeight, sizeof windowWeight);
  af->Set<u16>(AF_RESULT_AT(firstSearchPosition), scanPos[0]);
  af->Set<u8>(AF_RESULT_AT(valid), 1);
  af->Set<u32>(AF_RESULT_AT(widestWindow), widestWindow);
  af->Set<u16>(AF_RESULT_AT(primaryWindow), primaryWindow);
  u32 status;
  u16 driving;
  FocusStatus(&status, &driving);
  af->Set<u32>(AF_RESULT_AT(focusStatus), status);
  af->Set<u16>(AF_RESULT_AT(pdafDriving), driving);
  af->Set<u32>(AF_RESULT_AT(pdafState), pdaf);
  af->Set<u8>(AF_RESULT_AT(pdafActive), pdafActive);
  af->Set<float>(AF_RESULT_AT(pdafConfidence), pdafConfidence);
  af->Set<float>(AF_RESULT_AT(pdafTarget), pdafTarget);
  af->Set<float>(AF_RESULT_AT(pdafFiltered), pdafFiltered);
  af->Set<u16>(AF_RESULT_AT(pdafPosition), pdafPosition);
  // Only these three states count as an active one-shot, whereas FocusModeOf reports mode 1 for
  // every state other than 0.
  u16 const oneShotActive = oneShot == kScan || oneShot == kEnded || oneShot == kJitter;
  u16 const trackActive = peakTracking != 0;
  u16 const manualActive = manual != 0;
  af->Set<u16>(AF_RESULT_AT(oneShotActive), oneShotActive);
  af->Set<u16>(AF_RESULT_AT(peakTrackingActive), trackActive);
  af->Set<u16>(AF_RESULT_AT(manualActive), manualActive);
  af->Set<u64>(AF_RESULT_AT(primaryWindowScore), primaryWindowScore);
  u32 const mode = FocusModeOf(driving != 0);
  // The previous mode changes only when the mode does, so it names the last different mode and not
  // the last frame's. Modes 0, 1, 1, 2 in successive frames leave it at 0 during both frames of
  // mode 1 and at 1 in the last.
  if (mode != reportedFocusMode) previousReportedFocusMode = reportedFocusMode;
  reportedFocusMode = mode;
  af->Set<u32>(AF_RESULT_AT(focusMode), mode);
  af->Set<u32>(AF_RESULT_AT(manualRequestId), reportedManualRequestId);
  af->Set<u32>(AF_RESULT_AT(slaveWindow), u32(slaveWindowIDCopy));
  af->Set<u32>(AF_RESULT_AT(reserved), 0xFFFFFFFFu);
  for (u32 k = 0; k < 5; ++k) af->Set<u16>(AF_RESULT_AT(savedSecondaryWindow) + 2 * k, savedSecondaryWindow[k]);
  af->Set<u8>(AF_RESULT_AT(singleShotRestartMark), singleShotRestartMark);
  if (host == nullptr) return;
  Put64(host, kHostFrameScore, frameScore);
  Put<u16>(host, kHostBestScanPos, bestScanPos);
  Put64(host, kHostEarlyOutLimit, earlyOutScoreLimit);
  Put<u16>(host, kHostEarlyOutEnable, earlyOut[0]);
  Put<u16>(host, kHostOneShotActive, oneShotActive);
  Put<u16>(host, kHostPeakTrackingActive, trackActive);
  Put<u16>(host, kHostFocusModeWord, u16(mode));
  for (u32 k = 0; k < 3; ++k) Put<u16>(host, kHostMatrixConfig + 2 * k, u16(matrixParams.matrixModeConfig[k]));
  Put<u16>(host, kHostPdafDriving, driving);
  Put<u16>(host, kHostScoresValid, 1);
  if (status <= 2) Put<u32>(host, kHostFocusStatus, status);
  Put<u8>(host, kHostRestartMark, singleShotRestartMark);
  Put<u32>(host, kHostFocusMode, mode);
  if (previousReportedFocusMode <= 5) Put<u32>(host, kHostPreviousFocusMode, previousReportedFocusMode);
  Put64(host, kHostPrimaryScore, primaryWindowScore);
  Put<u16>(host, kHostPrimaryWindow, primaryWindow);
  Put<u16>(host, kHostPositionScorePos, positionScorePos);
  Put64(host, kHostPositionScore, positionScore);
  Put<u16>(host, kHostManualActive, manualActive);
  for (u32 k = 0; k < 5; ++k) Put<u16>(host, kHostSavedSecondary + 2 * k, savedSecondaryWindow[k]);
  Put<u32>(host, kHostSlaveWindow, u32(slaveWindowIDCopy));
  Put<u16>(host, kHostOne, 1);
}

// Reports the one-shot. The lens position is the jitter target while jittering, else the last
// valid scan position once a scan has started, else the override or the best position.
void CAFAFE::GetMetaData(sAFMetaData* af, u8* host, bool adaptiveScan, bool jitterStart) {
  if (af == nullptr) return;
  bool const jitter = adaptiveScan && jitterStart && oneShot == kJitter;
  // An override of 256 or more lies outside the lens range and means there is none.
  u16 const requested = focusPositionOverride < 256 ? focusPositionOverride : bestScanPos;
  if (host != nullptr) {
    int const i = curScanPositionIndex;
    // The host is told the position the statistics belong to, or 0xFFFF when the scan index lies
    // outside the history.
    u16 const seen = jitter ? Lens255(jitterTargetPosition)
                     : i >= 0 && i < int(kMaxSamples) ? scanPos[i]
                                                      : 0xFFFF;
    Put<u16>(host, kHostStatsPosition, seen);
  }
  GetMetaDataCommon(af, host);
  // The previous position must be written before reportedLensPosition takes the new one below. The
  // other report methods keep the same order.
  af->Set<u16>(AF_RESULT_AT(previousLensPosition), reportedLensPosition);
  u16 position = requested;
  if (jitter) {
    position = Lens255(jitterTargetPosition);
  } else if (scanStarted != 0) {
    int const i = lastValidIndex;
    // An index out of range falls back to the first scan position.
    position = scanPos[i >= 0 && i < int(kMaxSamples) ? i : 0];
  }
  af->Set<u16>(AF_RESULT_AT(lensPosition), position);
  reportedLensPosition = position;
  af->Set<u8>(AF_RESULT_AT(searchEnded), oneShot == kEnded ? 1 : 0);
  bool const done = oneShot == kDone;
  // The flag is 1 only in the first report of a finished search. GetMetaDataCommon clears
  // doneReported as soon as the state is something else, so the next search can be reported again.
  af->Set<u8>(AF_RESULT_AT(searchDone), done && !doneReported ? 1 : 0);
  doneReported = done;
  u32 state = done ? 0u : u32(oneShot);
  // This comes after the done case and overrides it: a started scan whose last valid index is
  // still 0 reports 4.
  if (scanStarted != 0 && lastValidIndex == 0) state = 4;
  af->Set<u32>(AF_RESULT_AT(oneShotState), state);
}

// Reports the track. Unlike the one-shot's single report, searchDone stays 1 in every frame in
// which the track is settled.
void CAFAFE::GetPeakTrackingMetaData(sAFMetaData* af, u8* host) {
  if (af == nullptr) return;
  // The track's position: the sweep's target, else where the track stands
  // (the one-shot's best position while no track has run).
  u16 const v = peakTracking != kPtIdle ? PeakTrackingTarget() : bestScanPos;
  if (host != nullptr) Put<u16>(host, kHostStatsPosition, v);
  GetMetaDataCommon(af, host);
  af->Set<u8>(AF_RESULT_AT(searchEnded), 0);
  af->Set<u16>(AF_RESULT_AT(previousLensPosition), reportedLensPosition);
  af->Set<u16>(AF_RESULT_AT(lensPosition), v);
  reportedLensPosition = v;
  af->Set<u32>(AF_RESULT_AT(oneShotState), oneShot);
  af->Set<u32>(AF_RESULT_AT(peakTrackingState), peakTracking);
  af->Set<u8>(AF_RESULT_AT(searchDone), peakTracking == kPtSettled ? 1 : 0);
  af->Set<u32>(AF_RESULT_AT(manualState), manual);
  // The position is noted at trackCount but the count is not raised here, so reports made at the
  // same count overwrite one another. A full history takes nothing more.
  if (peakTracking != kPtIdle && trackCount < kMaxPositions) trackPosition[trackCount] = v;
}

// Reports phase-detection focus. The host receives the target position while the record receives
// bestScanPos, so the two can differ in the same frame.
void CAFAFE::GetPDAFMetaData(sAFMetaData* af, u8* host) {
  if (af == nullptr) return;
  if (host != nullptr) Put<u16>(host, kHostStatsPosition, pdafTargetPosition);
  GetMetaDataCommon(af, host);
  af->Set<u16>(AF_RESULT_AT(previousLensPosition), reportedLensPosition);
  af->Set<u16>(AF_RESULT_AT(lensPosition), bestScanPos);
  reportedLensPosition = bestScanPos;
  u8 done = 0;
  if (pdaf == 2 || pdaf == 3) {
    // In states 2 and 3 the search counts as done exactly when pdafActive is set; state 4 is
    // always done and the remaining states never.
    done = pdafActive;
    if (trackCount < kMaxPositions) trackPosition[trackCount] = pdafTargetPosition;
  } else if (pdaf == 4) {
    done = 1;
  }
  af->Set<u8>(AF_RESULT_AT(searchDone), done);
  af->Set<u8>(AF_RESULT_AT(searchEnded), 0);
  af->Set<u32>(AF_RESULT_AT(oneShotState), oneShot);
  af->Set<u32>(AF_RESULT_AT(peakTrackingState), peakTracking);
  af->Set<u32>(AF_RESULT_AT(manualState), manual);
}

void CAFAFE::GetManualPositionMetaData(sAFMetaData* af, u8* host) {
  if (af == nullptr) return;
  // The request id must be copied before GetMetaDataCommon, which writes it to the record. Any
  // later and the record would still show the previous request.
  reportedManualRequestId = manualRequestId;
  if (host != nullptr) Put<u16>(host, kHostStatsPosition, manualPosition);
  GetMetaDataCommon(af, host);
  af->Set<u8>(AF_RESULT_AT(searchEnded), 0);
  af->Set<u16>(AF_RESULT_AT(lensPosition), bestScanPos);
  af->Set<u16>(AF_RESULT_AT(previousLensPosition), reportedLensPosition);
  reportedLensPosition = bestScanPos;
  af->Set<u8>(AF_RESULT_AT(searchDone), manual == 2 ? 1 : 0);
  af->Set<u32>(AF_RESULT_AT(oneShotState), oneShot);
  af->Set<u32>(AF_RESULT_AT(peakTrackingState), peakTracking);
  af->Set<u32>(AF_RESULT_AT(manualState), manual);
}

// Fills the host's history with fixed-size tables. Unused entries are written as 0, so nothing
// from an earlier scan remains in the section.
void CAFAFE::GetScanHistoryMetaData(u8* host) const {
  if (host == nullptr) return;
  Put<u32>(host, kHostTrackCount, trackCount);
  for (u32 i = 0; i < kHostHistorySamples; ++i)
    Put<u16>(host, kHostTrackPositions + 2 * i, i < kMaxPositions ? trackPosition[i] : 0);
  u32 const n = trackCount < kHostHistorySamples ? trackCount : kHostHistorySamples;
  // The windows the frame scored, by statistics window.
  bool active[kHostHistoryWindows] = {};
  // frameIndex maps the frame's scoring order to statistics windows. Entries outside the 16
  // reported windows are skipped, as they would index past the array.
  for (u32 k = 0; k < frameWindows && k < 16; ++k)
    if (frameIndex[k] < kHostHistoryWindows) active[frameIndex[k]] = true;
  u32 const kept = windowHistory != nullptr ? windowHistorySamples : 0;
  for (u32 w = 0; w < kHostHistoryWindows; ++w)
    for (u32 i = 0; i < kHostHistorySamples; ++i) {
      // The source is ordered by sample and the host by window, so the indices swap: sample 3 of
      // window 2 is read from entry 50 and written to entry 35, at offset 0x2F0. A sample must lie
      // within the track, the allocated history and the scan, and its window must have scored this
      // frame; otherwise 0 is written.
      u64 const v = active[w] && i < n && i < kept && i < scanCount ? windowHistory[i * 16 + w] : 0;
      Put64(host, kHostScoreHistory + 8 * (w * kHostHistorySamples + i), v);
    }
  for (u32 i = 0; i < kTrackHistory; ++i) Put64(host, kHostFrameScoreHistory + 8 * i, i < n ? trackFrameScore[i] : 0);
  MatrixFocusDebug const& d = matrixDebug;
  // The copy sizes come from the debug arrays themselves, so their element types and lengths must
  // match the host layout above.
  memcpy(host + kHostPeakPositions, d.peakPosition, sizeof d.peakPosition);
  Put<u16>(host, kHostFinalPosition, d.finalPosition);
  Put<u16>(host, kHostFinalPosition + 2, d.windowCount);
  Put<u32>(host, kHostSelectedWindow, d.selectedWindow);
  memcpy(host + kHostWindowIndex, d.windowIndex, sizeof d.windowIndex);
  memcpy(host + kHostWindowWeight, d.windowWeight, sizeof d.windowWeight);
  memcpy(host + kHostWindowValid, d.windowValid, sizeof d.windowValid);
}

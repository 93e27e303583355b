// The AE core's controls: limits of gain and integration time, frame
// geometry and clock, stability bands, exposure bias, target, metering
// inputs, manual exposure; the bias-only and manual result paths; the
// adoption of the settings a frame was actually exposed with; the report.
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFESaturate.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"

namespace {
// A zero divisor yields 0 instead of trapping, so an unset clock, line length, frame height or
// frame rate turns into a zero quotient.
u64 Div(u64 a, u64 b) { return b ? a / b : 0; }

// Clears the one-frame bracketing marks of an outgoing result.
void ClearBracketFields(sAEMetaDataExt* ext) {
  // Both result paths call this just before GetMetaData, so marks left in ext by an earlier frame
  // are gone when the result is filled.
  ext->Set<u16>(0x064, 0);
  ext->bracketValid = 0;
  ext->bracketFlag = 0;
  ext->Set<u8>(0x992, 0);
  ext->Set<u8>(kAEBracketCount, 0);
}

// A total gain as analogue gain, or at the analogue limit with the rest digital.
void SplitTotalGain(u64 t, u16* analog, u16* digital) {
  // t carries 16 fractional bits, so t / 256 is the gain in 8.8. A total of 4x is t = 262144,
  // giving analogue 1024 and digital 256. A total of 512x gives g = 131072, which does not fit 16
  // bits: analogue becomes 65535 and digital 33554432 / 65535 = 512.
  u64 const g = t / 256;
  if (g <= 0xFFFF) {
    *analog = u16(g), *digital = 256;
  } else {
    *analog = 0xFFFF;
    *digital = u16((t & ~u64(0xFF)) / 65535);
  }
}
}  // namespace

void CAEAFE::SetTileWeights(u32 columns, u32 rows, u8 const* weights) {
  // Set even when weights is null, so such a call marks the weights as host-set and leaves the
  // table as it was.
  tileWeightsHostSet = true;
  if (weights == nullptr) return;
  if (rows > 16 || columns > 32)
    LUMO_ERR("%s: tile weights %ux%u cut to 16x32\n", name, unsigned(columns), unsigned(rows));
  // Only the copied area is cut. The source keeps its own row pitch: with 40 columns, row 1 is
  // still read from weights[40], and entries 32 to 39 of each row are skipped.
  u32 const r = rows < 16 ? rows : 16, c = columns < 32 ? columns : 32;
  for (u32 i = 0; i < r; ++i)
    for (u32 j = 0; j < c; ++j) tileWeights[i][j] = weights[i * columns + j];
}

// Both limits of the stability band receive the same value, leaving no gap between them.
void CAEAFE::SetStabilityToUnstable(u32 const* v) { stableRangeGoOut = stableRangeGoIn = *v; }

void CAEAFE::SetGainCap(u32 const* cap) {
  // maxAGC can only fall here, while maxHighAGC follows the cap both ways. From maxAGC 2048, a cap
  // of 1024 sets both to 1024; a later cap of 4096 leaves maxAGC at 1024 and moves maxHighAGC to
  // 4096.
  if (*cap < maxAGC) maxAGC = *cap;
  maxHighAGC = *cap;
  InitExposureModeRanges(&eitModeRanges);
  rangesDirty = true;
  // A settled exposure above the new cap is split again on the next frame.
  paramsChanged = true;
}

void CAEAFE::SetGainCapMin(unsigned long /*channel*/, u32 const* v) {
  u32 const m = *v < maxAGC ? *v : maxAGC;
  // The floor of 256 (1x) is applied after the cut to maxAGC, so it wins even if maxAGC is lower.
  minAG = m > 256 ? m : 256;
  InitExposureModeRanges(&eitModeRanges);
}

void CAEAFE::SetMaxGainCapInIntegration(u32 const* v) {
  // Zero is stored as it is and not raised to the minimum. Any other value is lifted to at least
  // 256 and to the minAG in force at the time of the call, so minAG has to be set first to count.
  if (*v == 0) maxGainCapInIntegration = 0;
  else {
    u32 const m = *v > 256 ? *v : 256;
    maxGainCapInIntegration = m > minAG ? m : minAG;
  }
  InitExposureModeRanges(&eitModeRanges);
}

void CAEAFE::SetMinEITwGainCapInMicroSec(u32 const* v) {
  minEITwGainCapInMicroSec = *v;
  InitExposureModeRanges(&eitModeRanges);
}

void CAEAFE::SetMaxFrameRateGainLimit(u32 const* v) {
  // A plain assignment, so this can raise maxAGC again after SetGainCap has lowered it; maxHighAGC
  // stays untouched.
  maxAGC = *v;
  InitExposureModeRanges(&eitModeRanges);
}

// An absolute bias becomes the new reference with ratio 256 (1x); a relative one is measured
// against the last absolute bias. Absolute 200 followed by relative 300 gives 300 x 256 / 200 =
// 384, or 1.5x. A reference of 0 is taken as 1 to keep the division defined.
void CAEAFE::SetExposureBiasInternal(u16 bias, u32 control, bool relative) {
  exposureBias = bias;
  if (relative) {
    exposureBiasRatio = u32(u64(bias) * 256 / (exposureBiasReference > 1 ? exposureBiasReference : 1));
  } else {
    exposureBiasRatio = 256;
    exposureBiasReference = bias;
  }
  exposureBiasControl = control;
  paramsChanged = true;
}

void CAEAFE::SetExposureBias(u16 bias, u32 control, bool relative) {
  // The host's value is kept apart, because SetExposureBiasInternal overwrites exposureBias but
  // leaves this copy alone.
  hostExposureBias = bias;
  SetExposureBiasInternal(bias, control, relative);
}

void CAEAFE::SetMaxIntegrationTime(u32 const* us) {
  maxIntegrationTimeUs = *us;
  // The time in sensor ticks, widened to 64 bits before the multiplication. At 100 MHz, 150000 us
  // is 15,000,000 ticks. With minEIT 0, lines of 4000 ticks, 2500 lines and at most 5000, one
  // frame holds 10,000,000, so maxEITOfOneFrame is 10,000,000. Stretching the frame allows
  // 20,000,000, so maxIntegrationEIT stays at the requested 15,000,000.
  u64 const t = u64(sensorClockHz) * *us / 1000000u;
  u64 const oneFrame = minEIT + u64(virtFrmWidth) * virtFrmHeight;
  maxEITOfOneFrame = t < oneFrame ? t : oneFrame;
  u64 const extended = Div(maxEITOfOneFrame * maxVirtFrmHeight, virtFrmHeight);
  maxIntegrationEIT = t < extended ? t : extended;
  InitExposureModeRanges(&eitModeRanges);
  rangesDirty = true;
  paramsChanged = true;
  // From now on Configure treats the two limits as ceilings; otherwise the next change of geometry
  // would replace them with the full frame lengths.
  keepLimits = true;
}

// Rounds to the nearest microsecond to undo the truncation in SetMaxIntegrationTime: at 74.25 MHz,
// 33333 us is stored as 2474975 ticks, which is 33332.997 us and reads back as 33333. A zero clock
// gives 0.
void CAEAFE::GetMaxIntegrationTime(u32* out) const {
  *out = u32(Div(maxIntegrationEIT * 1000000u + sensorClockHz / 2, sensorClockHz));
}

// Starts with unity gains, so the exposure in ticks alone makes up the whole EIT.
void CAEAFE::SetInitialEIT(u32 e) {
  currentParams.exposure = e;
  currentParams.eit = e;
  currentEIT = e;
  currentParams.analogGain = currentParams.digitalGain = 256;
  currentParams.vFrameSize = virtFrmHeight;
}

void CAEAFE::SetVirtualFrameSize(u32 width, u32 height, u32 maxHeight, u32 clockHz) {
  // A clock of 0 means keep the present one.
  if (clockHz != 0) sensorClockHz = clockHz, sensorClockMHz = clockHz / 1000000;
  virtFrmWidth = width, virtFrmHeight = height, maxVirtFrmHeight = maxHeight;
  rangesDirty = true;
  if (currentContext < kCSConfigCount) {
    sEITParams& rec = eitParams[currentContext];
    rec.virtFrmWidth = width, rec.virtFrmHeight = height, rec.maxVirtFrmHeight = maxHeight;
    // Takes the member, not the argument, so a call with clock 0 records the clock in force rather
    // than zero.
    rec.sensorClockHz = sensorClockHz;
  }
  // Has to come last, as it derives the limits from the geometry stored above.
  Configure();
}

void CAEAFE::Configure() {
  u64 a = minEIT + u64(virtFrmHeight) * virtFrmWidth;
  u64 b = minEIT + u64(maxVirtFrmHeight) * virtFrmWidth;
  // With limits held by SetMaxIntegrationTime, new geometry can lower them but not raise them; a
  // larger frame gets a longer limit only when that method is called again.
  if (keepLimits) {
    if (maxEITOfOneFrame < a) a = maxEITOfOneFrame;
    if (maxIntegrationEIT < b) b = maxIntegrationEIT;
  }
  maxEITOfOneFrame = a;
  maxIntegrationEIT = b;
  CheckFlickerFrequency();
  InitExposureModeRanges(&eitModeRanges);
  paramsChanged = true;
  // Unlike maxIntegrationEIT, this leaves out minEIT and is not cut by held limits.
  maxFrameArea = u64(maxVirtFrmHeight) * virtFrmWidth;
}

void CAEAFE::SetVirtualFrameOffsets(u32 x, u32 y) {
  virtFrmOffsetX = x, virtFrmOffsetY = y;
  Configure();
}

// Only stores the values; the flicker check and the mode ranges are not run from here but from
// Configure.
void CAEAFE::SetFlickerDetectionData(u32 freq, u32 clockHz) {
  flickerFreq = freq;
  sensorClockHz = clockHz;
  sensorClockMHz = clockHz / 1000000;
}

void CAEAFE::SetLuxCalcParams(sLuxCalcParams const* p) {
  if (p == nullptr) return;
  luxScale = p->scale, luxShift = p->shift;
}

void CAEAFE::SetMeteringMode(MeteringMode m) {
  meteringMode = u32(m);
  // Results gathered under the previous metering mode are dropped, also when the same mode is set
  // again.
  sceneDynamicResults = {};
  sceneDynamicSpare = 0;
}

void CAEAFE::SetCurrentEITUpdateParam(sAEMetaData const* r) {
  if (r == nullptr) return;
  // Product of three 8.8 gains with one division by 256, leaving 16 fractional bits for
  // SplitTotalGain. Gains of 512, 512 and 256 give 262144, so g is 1024, or 4x.
  u64 const t = (u64(r->digitalGain) * r->analogGain / 256) * r->thirdGain;
  u64 const g = t / 256;
  currentParams.exposure = r->exposure;
  currentEIT = ((g * currentParams.exposure) / 256) * r->evMinusRatio / 256;
  SplitTotalGain(t, &currentParams.analogGain, &currentParams.digitalGain);
  // The EIT is also zero when a gain or evMinusRatio is zero, not just the exposure. The fallback
  // exposes for four lines, keeps the gain split made above and leaves evMinusRatio out of the
  // EIT.
  if (currentParams.exposure == 0 || currentEIT == 0) {
    LUMO_WRN("%s: input meta is invalid! Exp (%d)", name, int(r->exposure));
    currentParams.exposure = 4 * virtFrmWidth;
    currentEIT = u64(currentParams.exposure) * g / 256;
  }
  currentParams.eit = currentEIT;
  currentParams.sifrOn = r->sifrOn;
  currentParams.sifrLines = r->sifrLines;
  currentParams.sifrExposure = r->sifrExposure;
  currentParams.sifrTurningOff = 0;
  if (currentParams.sifrOn) {
    u64 const ts = (u64(r->sifrDigitalGain) * r->sifrAnalogGain / 256) * r->sifrThirdGain;
    SplitTotalGain(ts, &currentParams.sifrAnalogGain, &currentParams.sifrDigitalGain);
  }
}

void CAEAFE::SetIntegrationTime(u32 us, bool updateEIT) {
  manualIntegrationTicks = u64(sensorClockHz) * us / 1000000u;
  paramsChanged = true;
  // The EIT is rebuilt with the gains of the last split. Gain and evMinusRatio are both 8.8, hence
  // the division by 65536: 1,000,000 ticks at gain 512 and ratio 256 make 2,000,000.
  if (updateEIT)
    currentEIT = u64(manualIntegrationTicks) * evMinusRatio * (u64(lastSplitAnalogGain) * lastSplitDigitalGain / 256) /
                 65536;
}

void CAEAFE::SetGain(u16 g) {
  // Limited by maxHighAGC, not maxAGC. The gain itself is not stored; it only acts through
  // currentEIT, combined with the exposure and digital gain of the last split.
  u64 const gain = g < maxHighAGC ? g : maxHighAGC;
  currentEIT = u64(evMinusRatio) * lastSplitExposure * (gain * lastSplitDigitalGain / 256) / 65536;
}

void CAEAFE::SetManualMode(eAEManualMode m) {
  // Values other than these two leave exposureMode alone, though paramsChanged is still set.
  if (m == kAEManualOff) exposureMode = 1;
  else if (m == kAEManualOn) exposureMode = 6;
  paramsChanged = true;
}

void CAEAFE::GetMetaDataExpBias(sMetaData const* meta, u64 base, sAEMetaDataExt* ext, sCIspMetaDataSharedAE* host,
                                sCIspMetaDataSharedCTMStats* ctm, bool apply) {
  if (ext == nullptr) return;
  holdExposure = apply;
  // Without apply, both update masks are zeroed and no new split is made, but GetMetaData still
  // runs to fill the result.
  if (!apply) {
    currentParams.updateMask = 0;
    ext->updateMask = 0;
  } else {
    // Done before the clamp, so that minEIT and maxEIT below are the ones in force after the
    // switch.
    if (u32(ext->contextSwitchRequest) != currentContext)
      UpdateEITBoundaries(eContextSwitchConfiguration(u32(ext->contextSwitchRequest)));
    u64 e = u64(exposureBiasRatio) * base;
    // Dividing by evMinusRatio compensates for the factor applied again below. With bias ratio 384
    // and base 1,000,000, e is 1,500,000 with evMinusEnable off. With it on and a ratio of 128, e
    // is 3,000,000, which the later factor of one half brings back to 1,500,000.
    e = evMinusEnable ? Div(e & ~u64(0xFF), evMinusRatio) : e / 256;
    u64 const hi = (maxEIT * maxEITFactor) / 256;
    if (e > hi) e = hi;
    // Tested after the upper limit, so minEIT wins if the two cross; it also catches the 0 from a
    // zero ratio.
    if (e < minEIT) e = minEIT;
    if (expGainTables[4].tableSource != 0) {
      SetParamsToMeetTargetEIT(e, eCAETableType(4), &currentParams, false, false, 0, 0, 0.0f, -1);
    } else {
      SetParamsToMeetTargetEIT(e, &currentParams, 0);
    }
    // Computed back from the split, since whole ticks and 8.8 gains need not hit e exactly.
    currentEIT = ((((u64(currentParams.analogGain) * currentParams.exposure) >> 8) * currentParams.digitalGain >> 8) * evMinusRatio) >> 8;
    currentParams.eit = currentEIT;
    currentParams.updateMask |= 0x5e;
  }
  ClearBracketFields(ext);
  GetMetaData(meta, ext, host, nullptr, ctm);
}

void CAEAFE::GetMetaDataExpManual(sMetaData const* meta, sAEMetaDataExt* ext, CAEManualExposureGainSet* m,
                                  sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* ctm,
                                  SensorConfigParams* cfg) {
  if (ext == nullptr || m == nullptr || cfg == nullptr) {
    LUMO_ERR("%s: manual exposure without its records\n", name);
    return;
  }
  // Precedes the calculation of currentEIT, which would otherwise use the evMinusRatio from before
  // the switch if that changes with it.
  if (u32(ext->contextSwitchRequest) != currentContext)
    UpdateEITBoundaries(eContextSwitchConfiguration(u32(ext->contextSwitchRequest)));

  u32 time = m->timeUs;
  u64 period = 0;  // microseconds
  if (m->frameRate != 0) {
    // The clamped rate is written back to the caller's record. The period follows from the 8.8
    // rate: 30 fps is 7680, giving 256000000 / 7680 = 33333 us, and a longer exposure is cut to
    // that.
    if (m->frameRate < cfg->MinFrameRate()) m->frameRate = cfg->MinFrameRate();
    if (m->frameRate > cfg->MaxFrameRate()) m->frameRate = cfg->MaxFrameRate();
    period = Div(256000000u, m->frameRate);
    if (period && time > period) time = u32(period);
  }
  double const clock = cfg->sensorClock;
  u32 const ticks = AESatU32(double(time) * clock / 1e6 + 0.5);
  u32 sifrTicks = 0, sifrLinesNow = 0;
  // With a fixed rate, the second exposure is used only if 16085 us still fit in the period: at
  // 33333 us, time must be below 17248. It lasts a quarter of the main one, capped at 16085 us,
  // which is reached at 64340 us. A null meta turns it off.
  if (meta != nullptr && meta->sifrOn && (m->frameRate == 0 || u64(time) + 16085 < period)) {
    u32 const shortUs = time < 64340 ? time / 4 : 16085;
    sifrTicks = AESatU32(double(shortUs) * clock / 1e6 + 0.5);
    sifrLinesNow = cfg->LineTimeUs() > 0 ? AESatU32(16085.0 / cfg->LineTimeUs()) : 0;
  }
  u64 lines;
  if (m->frameRate == 0) {
    // At a free rate the frame is made long enough for both exposures. At 100 MHz with 4000-tick
    // lines, 20000 us plus 5000 us need 2,500,000 ticks, or 625 lines. That is raised to the
    // minimum frame length, then cut to the length at the lowest rate, 2500 lines at 10 fps; the
    // cut comes last and wins.
    lines = Div(u64(sifrTicks) + ticks, cfg->LineLengthTicks());
    u64 const most = Div(Div(u64(cfg->sensorClock) * 256, cfg->MinFrameRate()), cfg->LineLengthTicks());
    if (lines < cfg->MinFrameLines()) lines = cfg->MinFrameLines();
    if (lines > most) lines = most;
  } else {
    lines = Div(Div(u64(cfg->sensorClock) * 256, m->frameRate), cfg->LineLengthTicks());
  }
  bool const sifr = sifrTicks != 0;
  currentParams.analogGain = m->analogGain;
  currentParams.digitalGain = m->digitalGain;
  currentParams.exposure = ticks;
  currentParams.sifrExposure = sifrTicks;
  currentParams.vFrameSize = u32(lines);
  // The second exposure shares the main gains, so the two differ only in time; without it they are
  // zeroed, not left from an earlier frame.
  currentParams.sifrAnalogGain = sifr ? m->analogGain : 0;
  currentParams.sifrDigitalGain = sifr ? m->digitalGain : 0;
  currentParams.sifrLines = sifrLinesNow;
  currentParams.sifrTurningOff = 0;
  currentParams.sifrOn = sifr;
  currentParams.updateMask |= 0x5e;
  currentEIT = ((((u64(m->analogGain) * ticks) >> 8) * m->digitalGain >> 8) * evMinusRatio) >> 8;
  currentParams.eit = currentEIT;

  ClearBracketFields(ext);
  // The third gain travels only in ext and is not a factor of currentEIT above.
  ext->thirdGain = m->thirdGain;
  ext->sifrThirdGain = sifr ? m->thirdGain : 0;
  ext->manualResultWord = m->resultWord;
  ext->resultKind = kAEResultNoGainAdjust;  // keeps GetMetaData from arming the pending update
  GetMetaData(meta, ext, host, nullptr, ctm);
}

int CAEAFE::Info() const {
  CObject::Info();
  lumoPrintFn const print = infoOutputter;
  print("  numTilesX=%d, numTilesY=%d, numTilePixels=%d\n", int(numTilesX), int(numTilesY), int(numTilePixels));
  print("  Metering mode: %d, aeMode %d\n", int(meteringMode), int(aeMode));
  print("  floatingWindowEnabled: %d\n", int(floatingWindowEnabled));
  print("  virtFrmWidth=%d,  virtFrmHeight=%d maxVirtFrmHeight=%d\n", int(virtFrmWidth), int(virtFrmHeight),
        int(maxVirtFrmHeight));
  print("  outlierClipCnt=%d, brightnessConvSpeed=%d, flickerFreq=%d, stableRangeGoOut=%d, stableRangeGoIn=%d\n",
        int(outlierClipCnt), int(brightnessConvSpeed), int(flickerFreq), int(stableRangeGoOut), int(stableRangeGoIn));
  print("  isStable: %s, exposureMode = %d, gainConvSpeed = (l2s %d, s2l %d)\n", isStable ? "YES" : "NO",
        int(exposureMode), int(gainConvSpeed[0]), int(gainConvSpeed[1]));
  print("  contextSwitchMode %d\n", int(contextSwitchMode));
  print("  maxAGC=%d, maxHighAGC=%d, maxEITOfOneFrame=%lld\n", int(maxAGC), int(maxHighAGC),
        (long long)maxEITOfOneFrame);
  print("  maxShutterEIT=%lld, maxFlickerEIT=%lld, maxAGCEIT=%lld, maxFrameEIT=%lld\n",
        (long long)eitModeRanges.maxShutterEIT, (long long)eitModeRanges.maxFlickerEIT,
        (long long)eitModeRanges.maxAGCEIT, (long long)eitModeRanges.maxFrameEIT);
  print(" minAG = 0x%x, maxGainCapInIntegration= 0x%x minEITwGainCapInMicroSec %d \n", unsigned(minAG),
        unsigned(maxGainCapInIntegration), int(minEITwGainCapInMicroSec));
  print("  currentEIT=%lld, curSceneBrightnessEstimate=%d, targetSceneBrightness=%d\n", (long long)currentEIT,
        int(curSceneBrightnessEstimate), int(targetSceneBrightness));
  print("  exposure=%d, analogGain=%d, digitalGain=%d, vFrameSize=%d\n", int(currentParams.exposure), int(currentParams.analogGain),
        int(currentParams.digitalGain), int(currentParams.vFrameSize));
  print("  strobeManualOverride=%d, manualITime=%d, manualAnalogGain=%d, manualDigitalGain=%d\n",
        int(strobeManualOverride), int(manualITime), int(manualAnalogGain), int(manualDigitalGain));
  print(" inputTargetBrightness = %d\n", int(inputTargetBrightness));
  // Stays zero when there is no fdExposureState, so the two lines below are printed either way.
  u32 d[12] = {};
  if (fdExposureState != nullptr) memcpy(d, &fdExposureState->debug, sizeof d);
  print(" fdAEDebugParam %d %d %d %d %d %d\n", int(d[0]), int(d[1]), int(d[2]), int(d[3]), int(d[4]), int(d[5]));
  print(" fdAEDebugParam %d %d %d %d %d %d\n", int(d[6]), int(d[7]), int(d[8]), int(d[9]), int(d[10]), int(d[11]));
  print("  tileWeights (%d x %d): \n", int(numTilesX), int(numTilesY));
  u32 const rows = numTilesY < 16 ? numTilesY : 16, cols = numTilesX < 32 ? numTilesX : 32;
  for (u32 r = 0; r < rows; ++r) {
    char row[256];
    char piece[64];
    lumo_snprintf(row, sizeof row, "   %s ", ":");
    size_t len = strlen(row);
    for (u32 c = 0; c < cols; ++c) {
      int const n = lumo_snprintf(piece, sizeof piece, "%04d ", int(tileWeights[r][c]));
      // Stops before the row buffer overflows; using >= keeps room for the terminator, which the
      // copy of n + 1 bytes brings along.
      if (n <= 0 || len + size_t(n) >= sizeof row) break;
      memcpy(row + len, piece, size_t(n) + 1);
      len += size_t(n);
    }
    print("%s \n", row);
  }
  sExposureGainTable const& t = expGainTables[0];
  // Bounded by the table's capacity, so a larger count cannot lead the loop past the entries.
  u32 const entries = t.count < u32(kExposureGainTableMax) ? t.count : u32(kExposureGainTableMax);
  for (u32 i = 0; i < entries; ++i)
    print(" OIS_LONG expGain [%d] (exp %d, gain 0x%x)\n", int(i), int(t.entries[i].ticks), unsigned(t.entries[i].gain));
  return 0;
}

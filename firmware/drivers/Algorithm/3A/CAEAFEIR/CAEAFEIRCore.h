// The infrared auto-exposure core's arithmetic as pure functions: face
// metering on the tile grid, the next exposure under the illuminator rules,
// the frame length that keeps the dark time of lit frames, and the frame plans
// of the infrared bracket and repeat sequences. The core that owns the state
// and talks to the colour core's tables and records calls these.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/lumoTypes.h"

enum : u32 {
  kIrAETarget = 48,
  kIrAEDefaultMinExposureUs = 1800,
  kIrAEMaxIntegrationUs = 16666,
  kIrAEProbeExposureUs = 2940,
  kIrAERepeatPlainMaxUs = 9000,
  kIrAEDarkTimeUs = 16500,
  kIrAEMaxFaces = 10,
  kIrAELevelDefault = 255,
  kIrAEMaxFrames = kAEBktMaxFrames,
  kIrAEMarkerNone = 0xFFFFFFFFu,
  kIrAEMaskBracket = 1118,  // kinds 10-13 and the repeat sequence
  kIrAEMaskDescriptor = 606,  // kind 14: the frame carries a request descriptor
  kIrAEMaskPlain = 94,
};

// The statistics window in sensor pixels.
struct sCAEIRGeometry {
  u32 x, y, width, height;
};

// Sensor clock conversions, rounded; a zero clock gives 0.
u32 IrUsToTicks(u32 clockHz, u32 us);
u32 IrTicksToUs(u32 clockHz, u32 ticks);
// (clock << 8) / (line width x max(arg, 1)): an 8.8 frame rate for a frame
// length, or a frame length for an 8.8 frame rate. A zero width gives 0.
u32 IrVsizeToFrameRate(u32 clockHz, u32 lineWidth, u32 arg);

// First bin at which the running sum of the 256 bins reaches 90 % of the
// total, -1 when none does (an empty histogram) or when there is none.
i32 IrHistogram90Bin(const u32* hist);

// A detected face scaled to statistics coordinates: (v x scale) >> 16, with
// negative x and y taken as 0.
sCIspFDRect IrScaleFaceRect(const sCIspFDRect& face, u32 hScale, u32 vScale);

// Area-weighted mean of the 16 x 16 tile grid over the face rectangle; 0 for
// a zero window or a face that covers no tile.
u32 IrCalculateFaceAverage(const u32 tiles[16][32], const sCIspFDRect& face, const sCAEIRGeometry& window);

// What one frame's face metering gives.
struct sIrMeterResult {
  i32 faceBrightness;  // -1 without a face
  u32 meteredBrightness;
  i32 histogram90Bin;
};
// Meters the first of faceCount faces (none: the scene brightness).
sIrMeterResult IrMeterFrame(const u32 tiles[16][32], const u32* hist, const sCIspFDRect* faces, i32 faceCount,
                            const sCAEIRGeometry& window, u32 sceneBrightness);

// Limits of the next exposure, in microseconds and 8.8 gain.
struct sIrExposureLimits {
  u32 maxExposureL0;      // µs of the maximum integration ticks
  u32 baseLimit;          // the colour core's exposure limit
  u32 sensorMaxExposure;  // the sensor configuration's maximum exposure
  u32 minExposure;
  u32 maxGain;            // maxHighAGC
};

struct sIrExposureSetting {
  u32 exposure;  // µs
  u16 analogGain, digitalGain;
};

// Per-frame state of the next-exposure step: inputs first, then what the
// step writes.
struct sIrAEState {
  u32 aeMode;
  u32 illuminatorKind;  // of the sensor configuration; 3 is flood-lit
  u32 currentExposure;  // µs of the applied frame
  u16 currentGain;      // applied analogue gain, 8.8
  u32 target;
  u32 meteredBrightness;
  u32 projectorLevel, floodLevel;
  u32 frameCounter;
  u32 saturationFrame;
  sIrExposureSetting next;
  u16 illuminatorLevel;
  sIrExposureSetting secondary;  // aeMode 4
  bool secondaryValid;
  bool probePending, probeByte;
};

// Product of exposure and gain in µs x 256 (exposure x 8.8 gain).
u64 IrExposureProduct(u32 exposureUs, u16 gain);
// The exposure for the product Q within limit L: time first, then analogue
// gain up to maxGain once the time reaches L; never below the minimum
// exposure unless L itself is lower.
sIrExposureSetting IrFitExposure(u64 q, u32 limit, const sIrExposureLimits& lim);
// One frame's next exposure and illuminator level by aeMode and illuminator
// kind; advances the frame counter.
void IrCalculateNextSettings(sIrAEState& st, const sIrExposureLimits& lim);

// Line timing of the sensor configuration.
struct sIrFrameTiming {
  u32 clockHz;
  u32 lineWidth;  // virtFrmWidth, ticks a line
  u32 minLines;   // virtFrmHeight
  u32 maxLines;   // maxVirtFrmHeight
};
// Frame lines for the next exposure: long enough for the exposure, at most
// maxLines. With keepDark (a lit frame, or the frame after one) the frame is
// also lengthened so that its time less its exposure is at least the dark
// time; lengthening both keeps the dark time after the lit exposure whether
// a frame's length covers the time before its exposure's end or after it.
// Kept to 16 bits.
u32 IrFrameLines(const sIrFrameTiming& t, u32 nextExposureUs, bool keepDark);

// The infrared limits added to the colour core's exposure ranges.
struct sIrExposureRanges {
  u32 maxExposureL0;         // µs of the maximum integration ticks
  float sensitivityProduct;  // maxHighAGC EIT x L0 / maximum integration ticks
  u32 minExposure;           // µs
  u32 minFrameRate, frameRate;  // 8.8, of the longest and the nominal frame
  u32 probeTicks;
};
// minExposureProperty is 0 when the minimum was never set by property;
// EITs are ticks at unity gain. Zero ticks, clocks or widths give 0.
sIrExposureRanges IrExposureRanges(const sIrFrameTiming& t, u32 maxIntegrationTicks, u64 maxHighAGCEIT, u64 minEIT,
                                   u32 minExposureProperty);
// Sensitivity of the applied frame: maximum integration EIT x current
// exposure / configured exposure ticks, 0 for zero ticks.
float IrSensitivityProduct(u64 maxIntegrationEIT, u32 currentExposure, u32 exposureTicks);

// Illuminator kinds of a bracket batch: S single frames, E and O even and odd
// pairs (E also the probe capture), L a pair frame carrying a level.
struct sIrBktKinds {
  u8 single, even, odd, levelled;
};
sIrBktKinds IrChooseBktKinds(u8 firstSelector, u8 secondSelector, bool allSix, u32 faceSize, bool noKind4);

// One frame of an infrared sequence as the core writes it into the result.
struct sIrBktFrame {
  u32 exposureTicks;
  u32 lines;
  u16 analogGain, digitalGain;
  u8 bracketKind;
  u16 updateMask;
  u8 isFirstFrame, isLastFrame;
  // The four per-frame lists; listsSet bit n set when entry n is written
  // (info, level, second kind, marker). A kind-14 frame writes none: its
  // request descriptor takes the lists' place.
  u32 info, level, secondKind, marker;
  u8 listsSet;
};

// What a batch is planned from.
struct sIrBktContext {
  sIrBktKinds kinds;
  u32 plainKind;           // 3 or 0
  u32 plainExposureTicks;  // the plain setting
  u16 plainGain;
  u32 batchExposureUs;     // the batch's own split
  u16 batchGain;
  u32 sensorMaxExposureUs;
  u32 minIntegrationTicks;
  u32 frameLines;
  sIrFrameTiming timing;
  u32 randomSeed;  // time base at the batch: decides the order-1 pairs
};

// Plans an infrared bracket batch (kinds 10-14 and 100) into out and
// returns its frame count, or -1 for a request the core refuses: another
// kind, or a frame count above the 12 the tables hold. marker is the probe
// sequence number, advanced after each pair and each probe capture.
i32 IrPlanBracket(const sAEBracketingParams& req, const sIrBktContext& ctx, u32* marker, sIrBktFrame out[12]);

// Plans a repeat sequence of count frames of the given illuminator kinds;
// -1 for a count above 12.
i32 IrPlanRepeat(u8 count, const u32 kinds[12], u32 currentExposureUs, u16 analogGain, u16 digitalGain,
                 u32 frameLines, u32 clockHz, sIrBktFrame out[12]);

// The two-frame probe sequence a pending probe turns the result into: the
// fixed probe exposure lit by kind 6, then the result's own exposure lit by
// kind 3, both at unity gains, the result's mask and frame length.
void IrPlanProbeSequence(bool probeByte, u16 updateMask, u32 lines, u32 resultExposureTicks, u32 probeTicks,
                         sIrBktFrame out[2]);

// Update mask of the per-frame split: everything but the integration time
// when nothing moved (or in aeMode 8), else everything.
u16 IrSplitUpdateMask(u32 aeMode, u32 appliedExposureTicks, u32 newExposureTicks, bool paramsChanged);

// Brightness with and without pre-flash, the prediction of the main-flash
// brightness, and the slow-sync flash exposure (ambient light over a long
// integration plus LED light proportional to its on-time).
#include <math.h>
#include <string.h>

#include "bases/CSensorTuningParam.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFESaturate.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/BE/sCIspFDProc.h"
#include "filters/FESTAT/FEStatAWBRecords.h"
#include "filters/IC/sMetaData.h"
#include "common/Unaligned.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CServicesPlatform.h"

namespace {

// Mirrors one 8 x 8 quadrant into the full 16 x 16 table at compile time. Quadrant index 0 lies
// next to the middle: rows 7 and 8 both read quadrant row 0, rows 0 and 15 both read row 7, and
// columns follow the same rule.
struct sCentreTable {
  u16 w[16][16];
  constexpr sCentreTable() : w{} {
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) w[r][c] = kAECentreQuadrant[r >= 8 ? r - 8 : 7 - r][c >= 8 ? c - 8 : 7 - c];
  }
};
constexpr sCentreTable kCentre;

// Host AE section offsets of the flash and slow-sync report.
enum : u32 {
  kHFaceCountDuringFlash = 0x7C8,
  kHFlashOffBrightness = 0x7CC,
  kHAmbient = 0x7D0,
  kHPreflashSceneBrightness = 0x7D4,
  kHPreflash = 0x7D8,
  kHMainFlash = 0x7DC,
  kHBiasedTarget = 0x7E0,
  kHTargetLum = 0x7E4,
  kHFlashOffFaceCount = 0x7E8,
  kHSlowSyncActive = 0xBF8,
  kHSlowSyncRecord = 0xBFC,  // eleven words up to 0xC24
  kHFaceAmbient = 0x1448,
  kHFacePreflash = 0x144C,
  kHPreflashTag = 0x1450,
  kHCentreFlash = 0x145C,
};

// Lux knots of the tile-weight cap and their factors.
constexpr u16 kCapKnots[3] = {100, 500, 1000};
constexpr i32 kCapFactors[3] = {16, 8, 1};

constexpr double kSmoothResetTicks = 72000000.0;
// Relative change of ambient or pre-flash light above which GetSlowSyncParameters drops its
// smoothing and takes the new measurements as they are.
constexpr float kChangeLimit = 0.15f;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// A NaN in a fails the comparison, so b is returned; the order of the arguments matters for such
// input.
float Max(float a, float b) { return a > b ? a : b; }
float Min(float a, float b) { return a < b ? a : b; }

// Cap factor of the tile weights for flash-off lux l.
i32 TileCapFactor(u32 l) {
  if (l <= kCapKnots[0]) return kCapFactors[0];
  if (l >= kCapKnots[2]) return kCapFactors[2];
  u32 j = 1;
  while (j < 2 && kCapKnots[j] < l) ++j;
  // Linear interpolation in 1/256 steps. For 300 lux, j is 1 and frac is 200 * 256 / 400 = 128, so
  // the factor is 16 - 4 = 12. For 750 lux, j is 2, frac is again 128, and the shift rounds -3.5
  // down to -4, giving 4.
  i32 const frac = i32(((l - kCapKnots[j - 1]) * 256) / (kCapKnots[j] - kCapKnots[j - 1]));
  return kCapFactors[j - 1] + (((kCapFactors[j] - kCapFactors[j - 1]) * frac) >> 8);
}

}  // namespace

u16 const centerWeightFDAE[16][16] = {
#define ROW(r) {kCentre.w[r][0], kCentre.w[r][1], kCentre.w[r][2], kCentre.w[r][3], kCentre.w[r][4], kCentre.w[r][5], \
                kCentre.w[r][6], kCentre.w[r][7], kCentre.w[r][8], kCentre.w[r][9], kCentre.w[r][10], kCentre.w[r][11], \
                kCentre.w[r][12], kCentre.w[r][13], kCentre.w[r][14], kCentre.w[r][15]}
    ROW(0), ROW(1), ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),
    ROW(8), ROW(9), ROW(10), ROW(11), ROW(12), ROW(13), ROW(14), ROW(15),
#undef ROW
};

// Turns a raw statistics value v, measured at exposure e with binning factor k (256 is 1.0), into
// luminance, so that frames of different exposure can be compared. Twice the exposure with the
// same raw value gives half the luminance. The scaled value is cut to a whole number before the
// division, zero exposure gives 0, and the result is capped at 65535.
float CAEAFE::FlashLuminance(float v, u64 e, u32 k) const {
  double const den = double(e) * 100000.0;
  if (!(den > 0)) return 0.0f;
  double const lux = AESatU32(ldexp(double(v), int(luxShift > 31 ? 31 : luxShift)) * double(luxScale));
  double const l = (k / 256.0) * double(sensorClockHz) * lux / den;
  return float(l < 65535.0 ? l : 65535.0);
}

// Inverse of FlashLuminance: the exposure at which luminance y reaches raw brightness b. When y is
// already a luminance multiplied by a time, the same formula yields the gain still needed, and
// GetSlowSyncParameters uses it both ways. A y of 0 gets a tiny divisor, so the answer is very
// large but finite.
float CAEAFE::FlashEITForLuminance(float b, float y, u32 k) const {
  double const den = y != 0.0f ? double(y) * 100000.0 : 0.1;
  return float((k / 256.0) * (ldexp(double(b), int(luxShift > 31 ? 31 : luxShift)) * double(luxScale)) *
               double(sensorClockHz) / den);
}

// Reads the metering window from the header of the tile statistics. The outputs are zeroed first,
// so without statistics the caller gets an empty window instead of stale values.
void CAEAFE::FlashAEWindow(i32* x, i32* y, i32* width, i32* height) const {
  *x = *y = *width = *height = 0;
  if (meteringStats == nullptr) return;
  u8 const* h = reinterpret_cast<u8 const*>(meteringStats);
  *x = UnalignedLoad<u16>(h + kFEStatTileStartX);
  *y = UnalignedLoad<u16>(h + kFEStatTileStartY);
  *width = UnalignedLoad<u16>(h + kFEStatTileRegionW);
  *height = UnalignedLoad<u16>(h + kFEStatTileRegionH);
}

// Looks up the sensor tuning by the id in the frame's setup metadata and asks it whether slow sync
// is enabled. Missing metadata, service or tuning all count as disabled, which sends
// GetBrightnessDiff down its plain-flash path.
bool CAEAFE::QuerySlowSyncTuning() const {
  sMetaData const* meta = metaData;
  if (meta == nullptr || CTuningParamService::instance == nullptr) return false;
  sAlgoSetupFrameMeta const* f = reinterpret_cast<sAlgoSetupFrameMeta const*>(
      reinterpret_cast<u8 const*>(meta->owners) + kAlgoSetupFrameMetaOffset);
  u32 const id = UnalignedLoad<u32>(&f->tuningId);
  CSensorTuningParam* tuning = CTuningParamService::instance->TuningParamsByID(id);
  if (tuning == nullptr) return false;
  sSensorTuningFrameMeta tm;
  memset(&tm, 0, sizeof tm);
  return tuning->IsSlowSyncEnabled(&tm);
}

// Lets the exposure table split a target exposure and keeps just the integration time; the caller
// works out the gain itself.
void CAEAFE::SlowSyncSplit(float eit, float* integration) {
  EITUpdateParams split;
  memset(&split, 0, sizeof split);
  // The negated test also catches NaN, and the upper limit lies below 2^64, so the cast stays
  // defined for every input. FlashEITForLuminance can deliver such huge values in a dark scene.
  u64 const target = !(eit > 0) ? 0 : (eit >= 1.8e19f ? ~u64(0) : u64(eit));
  SetParamsToMeetTargetEIT(target, eCAETableType(0), &split, true, true, 0, 0, 0.0f, -1);
  *integration = float(split.exposure);
}

// Predicts the main-flash brightness from the flash-off and pre-flash measurements, then settles
// the flash exposure. Both parameter sets and the flash-off tiles must have been stored before.
// The ratios are kept even when compute is false, and nothing else changes then.
void CAEAFE::GetBrightnessDiff(u32 ratioA, u16 ratioB, bool compute, u8, u32 tag, u32) {
  flashRatioA = ratioA;
  flashRatioB = ratioB;
  if (!compute) return;
  // Main-flash to pre-flash light ratio, from two factors in 1/256 units: 512 and 384 give 2.0 *
  // 1.5 = 3.0.
  float const p = float(ratioA / 256.0 * (ratioB / 256.0));
  sFlashAEParams const& off = flashOffParams;
  sFlashAEParams const& pre = preflashParams;
  // The grid is cut to the 16 x 32 size of the local arrays below.
  u32 const rows = numTilesY < 16 ? numTilesY : 16;
  u32 const cols = numTilesX < 32 ? numTilesX : 32;
  // Zero means no face limits; the mode 3 branch sets them when a face has weight, and the end of
  // this method applies them only if both are positive.
  faceFlashLow = faceFlashHigh = 0.0f;
  auto faceLum = [&](sFlashAEParams const& r, u32 word) {
    return FlashLuminance(float(r.faceWords[word]), r.params.eit, r.binningFactor);
  };
  // Faces that appeared during the pre-flash: the flash-off face mean from the kept tiles.
  auto recalcFace = [&]() {
    // Runs only if faces were found during the pre-flash but not before it. The flash-off tiles
    // are then averaged again over those faces, since ambient and flash light can be compared only
    // on the same area.
    if (flashOffFaceCount != 0 || faceCountDuringFlash == 0) return;
    u32 faceMean = 0;
    sCIspFDProcDescr descr;
    memset(&descr, 0, sizeof descr);
    if (fdExposureState != nullptr) memcpy(&descr, &fdExposureState->descr, sizeof descr);
    i32 wx, wy, ww, wh;
    FlashAEWindow(&wx, &wy, &ww, &wh);
    // off refers to this same record, so later reads of its face words see the recomputed values.
    flashOffParams.faceWords[0] = ReCalculateLODOffAverage(off.faceWords[2], descr, flashOffTiles, wx, wy, ww, wh,
                                                           i32(cols), i32(rows), 1024, &faceMean);
    flashOffParams.faceWords[4] = faceMean;
  };
  u32 const faceWeight = pre.faceWords[6] < 1024 ? pre.faceWords[6] : 1024;

  // Above the threshold the prediction works on the scene lux alone. With p = 3, 20 lux before and
  // 100 lux during the pre-flash, the flash adds 3 * 80 = 240 and the main flash is predicted at
  // 260.
  if (pre.sceneLux > preflashLuxThreshold) {
    float const lOff = float(off.sceneLux);
    float const lPre = Max(float(pre.sceneLux), lOff);
    // Kept in 1/256 lux. Below 16 lux of ambient a bonus fades out linearly: 256 at 0 lux, 16 at
    // 15 lux, none from 16 on.
    preflashBrightness = lPre * 256.0f + (off.sceneLux < 16 ? 256.0f - 16.0f * lOff : 0.0f);
    flashBrightness = p * (preflashBrightness - lOff * 256.0f) / 256.0f;
    mainFlashTarget = mainFlashTargetHost;
    ambientBrightness = lOff;
    mainFlashBrightness = flashBrightness + lOff;
  } else if (meteringMode == 3) {
    // Must come before form, which reads the flash-off face words.
    recalcFace();
    auto form = [&](u32 word, float* a, float* pr, float* m) {
      *a = faceLum(off, word);
      *pr = Max(faceLum(pre, word), *a);
      *m = *a + p * (*pr - *a) + 0.5f;
    };
    if (faceWeight == 0) {
      form(2, &ambientBrightness, &preflashBrightness, &mainFlashBrightness);
    } else {
      float a1, p1, m1, a2, p2, m2;
      form(4, &a1, &p1, &m1);
      form(2, &a2, &p2, &m2);
      // Keeps the second prediction within 0.7 to 2 times the face's own: with m1 = 100 it can add
      // only between 70 and 200 to the blend.
      m2 = Clamp(m2, 0.7f * m1, 2.0f * m1);
      float const w = float(faceWeight), w2 = 1024.0f - w;
      ambientBrightness = (a1 * w + a2 * w2) / 1024.0f;
      preflashBrightness = (p1 * w + p2 * w2) / 1024.0f;
      mainFlashBrightness = (m1 * w + m2 * w2) / 1024.0f;
      // The same limits are kept for the final clamp, because the slow-sync fallback may replace
      // mainFlashBrightness.
      faceFlashLow = 0.7f * m1;
      faceFlashHigh = 2.0f * m1;
    }
    flashBrightness = Max(0.0f, mainFlashBrightness - ambientBrightness);
    mainFlashTarget = inputTargetBrightness;
  } else {
    // These static arrays are shared by all calls, so the method must not run twice at once. They
    // are cleared in full because the weighted sum receives the whole arrays, including tiles
    // outside the current grid.
    static u32 predictions[16][32], weights[16][32];
    float diffs[16][32];
    memset(predictions, 0, sizeof predictions);
    memset(weights, 0, sizeof weights);
    double total = 0;
    for (u32 y = 0; y < rows; ++y)
      for (u32 x = 0; x < cols; ++x) {
        float const a = FlashLuminance(float(flashOffTiles[y][x]), off.params.eit, off.binningFactor);
        // The pre-flash value is raised to at least the ambient one, so no difference, and hence
        // no weight, can be negative.
        float const pr = Max(FlashLuminance(float(tileBrightness[y][x]), pre.params.eit, pre.binningFactor), a);
        diffs[y][x] = pr - a;
        predictions[y][x] = AESatU32(a + p * (pr - a) + 0.5f);
        total += diffs[y][x];
      }
    u32 const tiles = rows * cols;
    // Even share of a tile out of 1024: 4 for 16 x 16 tiles, 2 for 16 x 32. It is the lower limit
    // of each weight, and the cap is a multiple of it: at 100 lux or less, 16 * 4 = 64.
    u32 const base = tiles != 0 ? 1024 / tiles : 0;
    u32 const cap = u32(TileCapFactor(off.sceneLux & 0xFFFF)) * base;
    for (u32 y = 0; y < rows; ++y)
      for (u32 x = 0; x < cols; ++x) {
        // Tiles count by their share of the added flash light, so near objects lead the
        // prediction. The cap stops one close object from taking over, and without any flash light
        // all tiles weigh the same.
        u32 w = total > 0 ? AESatU32(double(diffs[y][x]) * 1024.0 / total) : 0;
        weights[y][x] = w < base ? base : (w > cap ? cap : w);
      }
    mainFlashTarget = mainFlashTargetHost;
    ambientBrightness = float(off.sceneLux);
    preflashBrightness = float(pre.sceneLux);
    mainFlashBrightness = float(ComputedWeightedSum(predictions, weights));
    flashBrightness = Max(0.0f, mainFlashBrightness - ambientBrightness);
  }

  preflashTag = tag;
  slowSyncTuningEnabled = QuerySlowSyncTuning();
  float const f = float(double(ratioA) * ratioB / 65536.0);
  // Plain flash: only the per-tile flash share and the centre prediction are needed, and slow sync
  // is reported as inactive.
  if (!slowSyncFlash || !slowSyncTuningEnabled) {
    slowSyncActive = 0;
    u32 const r16 = rows, c16 = cols < 16 ? cols : 16;
    double sw = 0, sa = 0, sd = 0;
    // Walks the full 16 x 16 maps whatever the grid size, so entries outside the grid become 0
    // rather than keep an earlier frame's values.
    for (u32 y = 0; y < 16; ++y)
      for (u32 x = 0; x < 16; ++x) {
        flashShareMap[y][x] = 0;
        flashTileWeights[y][x] = 0;
        if (y >= r16 || x >= c16) continue;
        float const a = FlashLuminance(float(flashOffTiles[y][x]), off.params.eit, off.binningFactor);
        float const pr = FlashLuminance(float(tileBrightness[y][x]), pre.params.eit, pre.binningFactor);
        float const d = Max(0.0f, pr - a);
        // r is ambient light over main-flash light, and the share is 1024 / (r + 1). Ambient 30
        // with flash 90 gives 768. The 10000 used for a tile without flash rounds to a share of 0.
        float const r = (d > 0 && f > 0) ? a / (f * d) : 10000.0f;
        flashShareMap[y][x] = i16(1024.0f / (r + 1.0f) + 0.5f);
        u32 const w = centerWeightFDAE[y][x];
        flashTileWeights[y][x] = w;
        sw += w;
        sa += double(a) * w;
        sd += double(d) * w;
      }
    centreFlashBrightness = sw > 0 ? float(sa / sw + f * sd / sw) : 0.0f;
    return;
  }

  // The lux and tile branches above have not done this, and the face luminance below needs it.
  recalcFace();
  bool const face = pre.faceWords[6] > 0;
  float faceA = 0.0f, faceP = 0.0f;
  if (face) {
    faceA = faceLum(off, 4);
    faceP = Max(faceLum(pre, 4), faceA);
  }
  sMetaData const* meta = metaData;
  u32 const sensorTimeUs = meta != nullptr ? UnalignedLoad<u32>(&meta->readoutSpanUs) : 0;
  auto ticks = [&](double us) { return float(double(sensorClockHz) * us / 1e6); };
  // A newTarget of -1 means that no fallback prediction was made and the values computed above
  // stand.
  float led = 0, integration = 0, centre = 0, newTarget = -1, newMain = -1;
  i32 gain = 256;
  bool active = false;
  i32 const target = AESatI32(double(inputTargetBrightness));
  GetSlowSyncParameters(f, target, AESatI32(double(inputTargetBrightness) * 1.2), face, faceA, faceP,
                        float(faceWeight) / 1024.0f, ticks(double(sensorTimeUs) + 4600.0), float(mainFlashMaxExposure),
                        ticks(16000.0), ticks(250000.0), &led, &integration, &gain, &active, &centre, &newTarget,
                        &newMain);
  centreFlashBrightness = centre;
  slowSyncFlashTime = led;
  slowSyncIntegration = integration;
  slowSyncGain = gain > 0 ? u32(gain) : 0;
  slowSyncActive = active ? 1 : 0;
  // Only when neither slow sync nor the fallback exposure was accepted does the fallback's
  // prediction replace the main-flash brightness and target.
  if (!active && newTarget >= 0) {
    mainFlashBrightness = newMain;
    mainFlashTarget = AESatU32(newTarget);
    if (faceFlashLow > 0 && faceFlashHigh > 0) mainFlashBrightness = Clamp(mainFlashBrightness, faceFlashLow, faceFlashHigh);
  }
}

void CAEAFE::GetSlowSyncParameters(float s, i32 target, i32 highTarget, bool face, float faceAmbient,
                                   float facePreflash, float faceWeight, float minGap, float maxLedTime,
                                   float refLedTime, float maxIntegration, float* ledTimeOut, float* integrationOut,
                                   i32* gainOut, bool* activeOut, float* centreOut, float* newTargetOut,
                                   float* newMainFlashOut) {
  sSlowSyncRecord& rec = slowSyncRecord;
  memset(&rec, 0, sizeof rec);
  // -1 marks a value that was not computed; the host report passes it on as -1.
  rec.g1 = rec.g2 = -1.0f;
  rec.faceAmbient = face ? faceAmbient : -1.0f;
  rec.facePreflash = face ? facePreflash : -1.0f;
  rec.faceWeight = faceWeight;
  sFlashAEParams const& off = flashOffParams;
  sFlashAEParams const& pre = preflashParams;
  rec.offEit = float(off.params.eit);
  rec.offPrevEit = float(off.params.previousEit);
  rec.preEit = float(pre.params.eit);
  rec.prePrevEit = float(pre.params.previousEit);

  // 1. Targets.
  i32 t0 = target, th0 = highTarget;
  // Both targets are raised by 1.4 as long as the high one stays below 180; otherwise the high one
  // becomes 180 and the other keeps its proportion. 100 and 120 become 140 and 168, while 120 and
  // 144 become 150 and 180.
  if (double(th0) * 1.4 < 180.0) {
    t0 = AESatI32(t0 * 1.4);
    th0 = AESatI32(th0 * 1.4);
  } else if (th0 < 180) {
    t0 = th0 > 0 ? AESatI32(double(i64(t0) * 180 / th0)) : t0;
    th0 = 180;
  }
  ++slowSyncCalls;
  float const T = float(t0), Th = float(th0);

  u32 const rows = numTilesY < 16 ? numTilesY : 16;
  u32 const cols = numTilesX < 16 ? numTilesX : 16;
  // 2. Flash-off tile maximum over 3 x 3 neighbourhoods.
  static u32 vmax[16][16], tmax[16][16];
  // The 3 x 3 maximum is built from a vertical and then a horizontal pass. The full copy comes
  // first because the pass skips the first and last row, which keep their own values.
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) vmax[y][x] = flashOffTiles[y][x];
  for (u32 y = 1; y + 1 < rows; ++y)
    for (u32 x = 0; x < cols; ++x) {
      u32 m = flashOffTiles[y - 1][x];
      if (flashOffTiles[y][x] > m) m = flashOffTiles[y][x];
      if (flashOffTiles[y + 1][x] > m) m = flashOffTiles[y + 1][x];
      vmax[y][x] = m;
    }
  memcpy(tmax, vmax, sizeof tmax);
  for (u32 y = 0; y < rows; ++y)
    for (u32 x = 1; x + 1 < cols; ++x) {
      u32 m = vmax[y][x - 1];
      if (vmax[y][x] > m) m = vmax[y][x];
      if (vmax[y][x + 1] > m) m = vmax[y][x + 1];
      tmax[y][x] = m;
    }

  // 3. Per tile: ambient, flash share, weights.
  static float ratios[16][16];
  u32 const platform = ServicesPlatformID();
  bool const secondGrid = platform == 160 || platform == 161;
  double W = 0, SF = 0, SA = 0, U = 0, UF = 0, UA = 0;
  rec.lowFlashMinAmbient = 0;
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) {
      // Stands for no flash light: the share computed from it at the end rounds to 0 for any r of
      // 1 or more.
      ratios[y][x] = 10000.0f;
      ssAmbientTiles[y][x] = ssPreflashTiles[y][x] = 0.0f;
      flashTileWeights[y][x] = 0;
      if (y >= rows || x >= cols) continue;
      float const A = FlashLuminance(float(flashOffTiles[y][x]), off.params.previousEit, off.binningFactor);
      float const P = FlashLuminance(float(tileBrightness[y][x]), pre.params.previousEit, pre.binningFactor);
      ssAmbientTiles[y][x] = A;
      ssPreflashTiles[y][x] = P;
      float F = P - A;
      if (F <= 0) F = 0;
      else if (s > 0) ratios[y][x] = A / (F * s);
      // Counts tiles the flash barely reaches: less than 8, or less than a tenth of the ambient
      // light. At ambient 200 the limit is 20, at ambient 50 it is 8. The count and the ambient
      // range go only into the record.
      if (F * flashTileCorrection[secondGrid ? 1 : 0][y][x] < Max(8.0f, A / 10.0f)) {
        if (rec.lowFlashTiles == 0 || A > rec.lowFlashMaxAmbient) rec.lowFlashMaxAmbient = A;
        if (rec.lowFlashTiles == 0 || A < rec.lowFlashMinAmbient) rec.lowFlashMinAmbient = A;
        ++rec.lowFlashTiles;
      }
      double const w = centerWeightFDAE[y][x];
      W += w;
      SF += F * w;
      SA += A * w;
      // Flash light counts less in tiles near saturation. A neighbourhood maximum of 850 leaves it
      // unchanged, 900 halves it.
      float const Fp = tmax[y][x] > 850 ? F / ((float(tmax[y][x]) - 850.0f) * 0.02f + 1.0f) : F;
      // This weight favours tiles where flash outshines ambient light; the 5 avoids a division by
      // zero and tames nearly black tiles.
      double const u = w * Fp / (A + 5.0);
      U += u;
      UF += F * u;
      UA += A * u;
      flashTileWeights[y][x] = F > 0 ? AESatU32(u) : 0;
    }

  // 4. Means, with the face blended in.
  float Fm = W > 0 ? float(SF / W) : 0, Am = W > 0 ? float(SA / W) : 0;
  // Am and Fm are centre-weighted means, Au and Fu the means over the flash-lit tiles. The
  // exposure balances these two groups.
  float Au = U > 0 ? float(UA / U) : 0, Fu = U > 0 ? float(UF / U) : 0;
  rec.rawAm = Am;
  rec.rawAu = Au;
  rec.rawFm = Fm;
  rec.rawFu = Fu;
  if (face) {
    float const q = Clamp(faceWeight, 0.0f, 1.0f);
    float const ff = Max(0.0f, facePreflash - faceAmbient);
    // The face pulls the means by its weight and also bounds the flash-lit ones. With face ambient
    // 100, weight 0.5 and Au 400, the blend of 250 is cut to 140.
    Au = Min(faceAmbient * q + (1 - q) * Au, 1.4f * faceAmbient);
    Au = Max(Au, 0.7f * faceAmbient);
    Am = faceAmbient * q + (1 - q) * Am;
    Fm = ff * q + (1 - q) * Fm;
    Fu = ff * q + (1 - q) * Fu;
    if (ff > 0) Fu = Clamp(Fu, 0.7f * ff, 1.4f * ff);
  }

  // 5. Smoothing against the last computation.
  u64 const now = flashTimeSource != nullptr ? flashTimeSource() : 0;
  // Smoothing starts afresh on request, after a long pause, or when a face newly appears, since
  // the old means then say little about the scene.
  bool reset = slowSyncResetRequest || double(now - slowSyncLastTime) >= kSmoothResetTicks || (face && !slowSyncLastFace);
  slowSyncLastFace = face;
  bool smoothed = false;
  float cA = 0, cF = 0;
  if (!reset) {
    double sumA = 0, sumF = 0;
    u32 tiles = 0;
    for (u32 by = 0; by < rows; by += 4)
      for (u32 bx = 0; bx < cols; bx += 4) {
        double ba = 0, bf = 0;
        for (u32 y = by; y < by + 4 && y < rows; ++y)
          for (u32 x = bx; x < bx + 4 && x < cols; ++x) {
            // Signed differences are summed within a 4 x 4 block before taking the magnitude, so
            // noise and small movements largely cancel while a real change of light remains.
            ba += ssPrevAmbientTiles[y][x] - ssAmbientTiles[y][x];
            bf += ssPrevPreflashTiles[y][x] - ssPreflashTiles[y][x];
            ++tiles;
          }
        sumA += fabs(ba);
        sumF += fabs(bf);
      }
    if (tiles != 0) {
      cA = float(sumA / tiles / Max(1.0f, ssAmbient));
      cF = float(sumF / tiles / Max(1.0f, ssAmbient + ssFlash));
    }
    if (cA > kChangeLimit || cF > kChangeLimit) {
      reset = true;
    } else {
      // The means may move by at least 10 percent per call, more when the tiles changed more. A
      // last ambient mean of 200 with dA = 0.1 limits the new one to 180 to 220.
      float const dA = Max(cA, 0.1f), dF = Max(sqrtf(cA * cA + cF * cF), 0.1f);
      Am = Clamp(Am, ssAmbient * (1 - dA), ssAmbient * (1 + dA));
      Au = Clamp(Au, ssAmbientFlashWeighted * (1 - dA), ssAmbientFlashWeighted * (1 + dA));
      Fm = Clamp(Fm, ssFlash * (1 - dF), ssFlash * (1 + dF));
      Fu = Clamp(Fu, ssFlashFlashWeighted * (1 - dF), ssFlashFlashWeighted * (1 + dF));
      smoothed = true;
    }
  }
  rec.cA = cA;
  rec.cF = cF;
  // The limited means are stored, so a slow drift is followed step by step, while the tiles below
  // are stored as measured.
  ssAmbient = Am;
  ssFlash = Fm;
  ssAmbientFlashWeighted = Au;
  ssFlashFlashWeighted = Fu;
  memcpy(ssPrevAmbientTiles, ssAmbientTiles, sizeof ssPrevAmbientTiles);
  memcpy(ssPrevPreflashTiles, ssPreflashTiles, sizeof ssPrevPreflashTiles);
  slowSyncLastTime = now;
  slowSyncResetRequest = false;
  rec.am = Am;
  rec.au = Au;
  rec.fm = Fm;
  rec.fu = Fu;

  // 6. Ambient-only exposure.
  u32 const k = pre.binningFactor;
  float I0 = 0;
  // Integration that would reach the high target from ambient light alone.
  SlowSyncSplit(FlashEITForLuminance(Th, Am, k), &I0);
  if (I0 > maxIntegration) I0 = maxIntegration;
  // One millisecond in clock ticks, the shortest LED time accepted.
  float const tmin = float(sensorClockHz) / 1000.0f;
  float const Fs = Fu * s, Fms = Fm * s;
  // Brightness of luminance-time y at gain g, and its inverse.
  double const lumUnit = (k / 256.0) * double(sensorClockHz) * double(luxScale) *
                         ldexp(1.0, int(luxShift > 31 ? 31 : luxShift)) / 100000.0;
  auto brightnessOf = [&](double y, double g) { return lumUnit > 0 ? floor(g * y / lumUnit + 0.5) : 0.0; };
  auto lumTimeFor = [&](double b, double g) { return g > 0 ? b * lumUnit / g : 0.0; };

  // 8. Scene factors (also used by the fallback).
  float const S = Au + Fu;
  // Very dark scenes get higher targets: factor 1.4 up to S = 3, 1.2 at S = 6, 1.0 from 9 on, with
  // the results capped at 180.
  float const kf = S <= 3 ? 1.4f : (S >= 9 ? 1.0f : 1.4f - 0.4f * (S - 3) / 6);
  float const Thp = Min(180.0f, kf * Th), Tp = Min(180.0f, kf * T);
  // Gain needed when ambient light alone exposes for the reference LED time plus the gap. Below 1
  // the ambient light would already overexpose, so neither slow sync nor the fallback is used.
  float const G = FlashEITForLuminance(Thp, (minGap + refLedTime) * Am, k);
  float const N1 = Am * Thp - Au * Tp;
  float const N2 = (Fu * Tp - Fm * Thp) * s;
  // Rises on a log scale from 0 at ambient 256 to 1 at 1024, with 0.5 at 512.
  float const b = Am >= 1024 ? 1.0f : (Am <= 256 ? 0.0f : float(log(Am / 256.0) / log(4.0)));
  float m = 0;
  if (Am < 15 && Fm > 10 && !face) {
    // For dark scenes with evenly spread flash light, where a long integration gains little. Fm =
    // 15 and Fu = 30 give (15 - 10) / 10 = 0.5, and at Am = 12 this shrinks by 3 / 5 to 0.3.
    m = Clamp(((Fm / Max(1.0f, Fu / Fm - 1)) - 10) / 10, 0.0f, 1.0f);
    if (Am > 10) m *= (15 - Am) / 5;
  }
  rec.n1 = N1;
  rec.n2 = N2;
  rec.m = m;

  bool active = false;
  bool decidedAfterFactors = true;
  i32 code = 0;
  float t = 0, I = 0, g = 1;
  float const refRatio = I0 > 0 ? refLedTime / I0 : 0.0f;
  if (U <= 0) {
    // No tile received flash light, so the fallback uses Th without the dark-scene factor.
    code = kSlowSyncNoFlash;
    decidedAfterFactors = false;
  } else if (G < 1 || b >= 1 || m >= 1 || N2 <= N1 || N2 < 0) {
    code = kSlowSyncNotApplicable;
    rec.g1 = 0;
  } else {
    float const x = (N1 > 0 && N2 > 0) ? N1 / N2 : refRatio;
    // Moves the time ratio towards 1, a plain flash, as b or m grows: x = 0.2, b = 0.5 and m = 0
    // give 0.6.
    float const mp = m + (b + x * (1 - b)) * (1 - m);
    rec.mPrime = mp;
    active = true;
    if (mp <= refRatio || N1 < 0) {
      // Here the LED time stays at its reference and the integration at the ambient-only value,
      // and the gain makes up the rest.
      I = I0;
      t = refLedTime;
      float const g1 = FlashEITForLuminance(Thp, Fs * t + Au * I, k);
      float const g2 = FlashEITForLuminance(Tp, Fms * t + Am * I, k);
      rec.g1 = g1;
      rec.g2 = g2;
      // Mostly the gain for the flash-lit tiles, and at most 1.2 times it, so a dark background
      // cannot burn out the subject.
      g = Min(0.75f * g1 + 0.25f * g2, 1.2f * g1);
      // A gain below 1 is not available, so both times shrink in proportion. If the LED time hits
      // its minimum, the integration is recomputed to supply only the brightness the flash leaves
      // open.
      if (g < 1) {
        t *= g;
        I *= g;
        g = 1;
        if (t < tmin) {
          t = tmin;
          double const left = Thp - brightnessOf(Fs * t, 1.0);
          if (Au > 0) I = float(lumTimeFor(left > 0 ? left : 0, 1.0) / Au);
        }
      }
      if (g > 16) {
        g = 16;
        // With the gain held at 16, the LED time is solved from 16 * (Fs * t + Au * I) reaching
        // Thp.
        if (Fs > 0) t = float((lumTimeFor(Thp, 16.0) - Au * I) / Fs);
        if (t > maxLedTime) {
          active = false;
          code = kSlowSyncLedTooLong;
        }
      }
      if (active && I - t < minGap) {
        active = false;
        code = kSlowSyncGapTooSmall;
      }
    } else {
      float const mpp = Min(mp, 1.0f);
      // Exposure for the scene target when the LED is lit for the fraction mpp of the integration;
      // the gain below covers what the integration could not.
      float const E1 = FlashEITForLuminance(Tp, Am + Fm * mpp * s, k);
      SlowSyncSplit(E1, &I);
      t = mpp * I;
      if (t > maxLedTime) {
        t = maxLedTime;
        g = FlashEITForLuminance(Thp, Fs * t + Au * I, k);
      } else {
        g = I > 0 ? E1 / I : 0;
        // Gains of 16 and above are traded for more LED time first. Only when the LED time reaches
        // its limit may the gain exceed 16 again.
        if (g >= 16 && Fu != 0) {
          double const Q = lumTimeFor(Thp, 1.0);
          if (Fs > 0) t = float((Q / 16 - Au * I) / Fs);
          g = 16;
          if (t > maxLedTime) {
            t = maxLedTime;
            g = FlashEITForLuminance(Thp, Fs * t + Au * I, k);
          }
        }
      }
      if (t < tmin) {
        active = false;
        code = kSlowSyncLedTooShort;
      } else if (I - t < minGap) {
        active = false;
        code = kSlowSyncGapTooSmallLong;
        rec.g1 = 0;
      }
    }
    if (active) {
      if (I > maxIntegration) I = maxIntegration;
      // Runs after the cap on I, so here the gap wins over the integration limit; the final limits
      // below settle the two.
      if (I - t < minGap) I = t + minGap;
      t = Clamp(t, tmin, maxLedTime);
      if (g > 96) g = 96;
    }
  }

  // 11. Fallback: a plain flash exposure when the ambient is not too bright.
  float newTarget = -1, newMain = -1;
  if (!active) {
    float const th = decidedAfterFactors ? Thp : Th;
    // Brightness if the LED were lit for the whole integration, which is what a plain flash
    // exposure delivers.
    newMain = Au + Fs;
    newTarget = th;
    if (G >= 1 && b < 1) {
      SlowSyncSplit(FlashEITForLuminance(th, newMain, k), &I);
      t = Min(I, maxLedTime);
      if (I < t + minGap) I = t + minGap;
      // If this fails, active stays false and the caller receives newTarget and newMain instead of
      // an exposure.
      if (t >= tmin) {
        active = true;
        g = Min(96.0f, FlashEITForLuminance(th, Fs * t + Au * I, k));
      }
    }
  }

  // 12. Hold the last decision across frames of an unchanged scene.
  if (smoothed) {
    // In a smoothed scene the decision cannot flip: the last one is reused with its gain and
    // times, and a change has to wait for a reset. This prevents switching back and forth near a
    // threshold.
    if (active != ssLastActive) {
      active = ssLastActive;
      g = ssLastGain / 256.0f;
      I = ssLastIntegration;
      t = ssLastFlashTime;
    } else {
      float const c = Max(Max(cA, cF), 0.1f);
      g = Clamp(g, ssLastGain / 256.0f * (1 - c), ssLastGain / 256.0f * (1 + c));
      t = Clamp(t, ssLastFlashTime * (1 - c), ssLastFlashTime * (1 + c));
      I = Clamp(I, ssLastIntegration * (1 - c), ssLastIntegration * (1 + c));
      if (I < t + minGap) I = t + minGap;
    }
  }

  // 13. Final limits.
  if (active) {
    t = Clamp(t, tmin, maxLedTime);
    if (I > maxIntegration) I = maxIntegration;
    if (I < t + minGap) {
      bool const fits = t + minGap <= maxIntegration;
      // Lengthens the integration if the gap then still fits, otherwise shortens the LED time.
      // With a gap of 30 and a limit of 250, t = 20 and I = 40 give I = 50, while t = 230 and I =
      // 250 give t = 220.
      if (t + minGap < maxIntegration || (fits && !(I - minGap > tmin && I - minGap < maxLedTime))) I = t + minGap;
      else t = I - minGap;
    }
  }
  i32 const gain = AESatI32(g * 256.0f + 0.5f);

  // 14. The decision and the predicted brightness.
  ssLastActive = active;
  // Saved in 1/256 units and limited to 16 bits, the form the hold step reads back on the next
  // call.
  ssLastGain = u16(gain < 0 ? 0 : (gain > 0xFFFF ? 0xFFFF : gain));
  ssLastIntegration = I;
  ssLastFlashTime = t;
  slowSyncPredictedBrightness = !active ? newTarget : float(brightnessOf(Fs * t + Au * I, g));
  float const r = active && t > 0 ? I / t : 1.0f;

  // 15. Flash share per tile and the centre prediction.
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) flashShareMap[y][x] = i16(1024.0f / (r * ratios[y][x] + 1.0f) + 0.5f);
  // Flash light lasts only t out of I, so over the integration its mean contribution is divided by
  // r.
  float const centre = Am + Fms / r;
  memcpy(ssLastTiles, tileBrightness, sizeof ssLastTiles);
  rec.resultCode = code;
  if (code != 0) rec.g2 = float(code);

  if (ledTimeOut != nullptr) *ledTimeOut = t;
  if (integrationOut != nullptr) *integrationOut = I;
  if (gainOut != nullptr) *gainOut = gain;
  if (activeOut != nullptr) *activeOut = active;
  if (centreOut != nullptr) *centreOut = centre;
  if (newTargetOut != nullptr) *newTargetOut = newTarget;
  if (newMainFlashOut != nullptr) *newMainFlashOut = newMain;
}

// Writes the flash results into the host's AE section as 32-bit words.
void CAEAFE::WriteFlashHostMetaData(u8* hostAE, u32 size, bool flashCapture) const {
  if (hostAE == nullptr) return;
  auto put = [&](u32 off, u32 v) {
    // A word that does not fit completely into the buffer is dropped, so a shorter host section
    // just receives fewer fields.
    if (off + 4 <= size) memcpy(hostAE + off, &v, 4);
  };
  auto puti = [&](u32 off, double v) { put(off, u32(AESatI32(v))); };
  put(kHFaceCountDuringFlash, faceCountDuringFlash);
  put(kHFlashOffBrightness, flashOffParams.sceneBrightness);
  put(kHPreflashSceneBrightness, preflashParams.sceneBrightness);
  put(kHAmbient, AESatU32(ambientBrightness));
  put(kHPreflash, AESatU32(preflashBrightness));
  put(kHMainFlash, AESatU32(mainFlashBrightness));
  put(kHBiasedTarget, mainFlashBiasedTarget);
  put(kHTargetLum, AESatU32(mainFlashTargetLum));
  put(kHFlashOffFaceCount, flashOffFaceCount);
  put(kHCentreFlash, AESatU32(centreFlashBrightness));
  // For a flash capture the word already in the buffer is left as it is.
  if (!flashCapture) put(kHSlowSyncActive, slowSyncActive);
  auto us = [&](float ticks) { return sensorClockHz != 0 ? double(ticks) * 1e6 / double(sensorClockHz) : 0.0; };
  sSlowSyncRecord const& r = slowSyncRecord;
  // Without flash light in any tile the means are reported as -1; otherwise they are sent in
  // thousandths.
  bool const means = r.resultCode != kSlowSyncNoFlash;
  puti(kHSlowSyncRecord + 0, us(slowSyncFlashTime));
  puti(kHSlowSyncRecord + 4, us(slowSyncIntegration));
  put(kHSlowSyncRecord + 8, slowSyncGain);
  puti(kHSlowSyncRecord + 12, means ? r.am * 1000.0 : -1.0);
  puti(kHSlowSyncRecord + 16, means ? r.au * 1000.0 : -1.0);
  puti(kHSlowSyncRecord + 20, means ? r.fm * 1000.0 : -1.0);
  puti(kHSlowSyncRecord + 24, means ? r.fu * 1000.0 : -1.0);
  puti(kHSlowSyncRecord + 28, r.g1 < 0 ? -1.0 : r.g1 * 1000.0);
  // A failure code takes the place of the second gain, so the host must tell the two apart by
  // value.
  puti(kHSlowSyncRecord + 32, r.resultCode != 0 ? double(r.resultCode) : (r.g2 < 0 ? -1.0 : r.g2 * 1000.0));
  puti(kHSlowSyncRecord + 36, r.n1);
  puti(kHSlowSyncRecord + 40, r.n2);
  // A missing face is stored as -1 and therefore appears as -1000 in thousandths.
  puti(kHFaceAmbient, r.faceAmbient < 0 ? -1000.0 : r.faceAmbient * 1000.0);
  puti(kHFacePreflash, r.facePreflash < 0 ? -1000.0 : r.facePreflash * 1000.0);
  put(kHPreflashTag, preflashTag);
}

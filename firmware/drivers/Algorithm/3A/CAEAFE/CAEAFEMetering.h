// Brightness measurement of the auto-exposure core as pure functions on the
// front-end tile statistics: per-tile pseudo-luma, sorted statistics, the
// ranking that leaves the brightest tiles out, the weighted means of the
// metering modes, scene dynamic metering, the zoom-dependent centre weights
// and the lux estimate. CAEAFE binds them to its state once per frame.
//
// Brightness scale: a tile of full-scale pixels meters 1024 (pseudo-luma
// weights sum to 4096 and are applied >> 10 on per-pixel sums up to 256).
#pragma once

#include <string.h>

#include "filters/FESTAT/FEStatAWBRecords.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

enum : u32 {
  kAEGridRows = 16,
  kAEGridCols = 32,
  kAEMaxTiles = kAEGridRows * kAEGridCols,
  kAECentreSize = 16,  // the centre-weight table and the scene region map
  kAEMeterCentreWeighted = 0,
  kAEMeterSceneDynamic = 1,
  kAEMeterFloatingWindows = 2,
  kAEMeterFace = 3,
};

typedef u32 tAETileGrid[kAEGridRows][kAEGridCols];

// The default centre weights (sum 16384) by distance from the centre: cell
// (row, column) of the 16 x 16 table is [d(row)][d(column)], d(i) = i - 8 for
// i >= 8 and 7 - i below. The metering starts from it and the slow sync
// weighs its tiles with it.
constexpr u16 kAECentreQuadrant[8][8] = {
    {103, 100, 95, 88, 80, 71, 61, 51}, {100, 98, 93, 86, 78, 69, 59, 50}, {95, 93, 88, 82, 74, 65, 56, 47},
    {88, 86, 82, 76, 69, 61, 52, 44},   {80, 78, 74, 69, 62, 55, 47, 40}, {71, 69, 65, 61, 55, 48, 42, 35},
    {61, 59, 56, 52, 47, 42, 36, 30},   {51, 50, 47, 44, 40, 35, 30, 25},
};

// Words of the statistics record header, at any alignment.
inline u32 AEStatHdr32(u8 const* h, u32 at) {
  u32 v;
  memcpy(&v, h + at, 4);
  return v;
}
inline u16 AEStatHdr16(u8 const* h, u32 at) {
  u16 v;
  memcpy(&v, h + at, 2);
  return v;
}

// The host's scene dynamic metering configuration (40 bytes).
struct sCAESceneDynamicMeteringParams {
  u32 p0;  // starting centre weight
  u32 p1;  // bright-region weight
  u32 p2;  // normal weight, lower bound of the centre weight
  u32 p3;  // dark-region base weight
  u32 p4;  // centre-weight reduction per dark region
  u32 p5;  // inner-ring reduction
  u32 p6;  // divisor of the upper band
  u32 p7;  // divisor of the lower band
  u32 p8, p9;
};
static_assert(sizeof(sCAESceneDynamicMeteringParams) == 40);

// What scene dynamic metering leaves behind (cleared by its stop).
struct sCAESceneDynamicMeteringResults {
  u32 centreMean;
  u32 brightRegionMask;
  u32 frameMean;
  u32 brightWeight;  // copy of p1
};

// Channel multipliers of the pseudo-luma, from the frame's gains.
struct sAEChannelMultipliers {
  u32 kR, kG, kB;
  u32 norm;  // statistics normalisation, 13 fractional bits
};

// Work arrays of the sorting and ranking (the core's sort buffer, index and
// rank arrays): kept off the filter task's small stack.
struct sAEMeterWork {
  u32 sort[kAEMaxTiles];
  u32 index[kAEMaxTiles];
  u32 rank[kAEMaxTiles];
};

struct sAETileSummary {
  u32 minTile, maxTile, maxChange;
};

struct sAESortedStats {
  float average;  // mean without the brightest min(columns, rows) tiles
  float low;      // 25th percentile
  float high;     // 75th percentile
};

extern u16 const kAEDefaultPseudoYWeights[3];     // 1024, 2560, 512
extern u8 const kAESceneRegionMap[16][16];        // 0 unmetered, 1..8 surround, 9 inner ring, 10 centre
extern sCAESceneDynamicMeteringParams const kAESceneDynamicDefaults;

// Multipliers from the statistics share of the frame record; a null record
// gives unit gains.
sAEChannelMultipliers AEMeterMultipliers(sMetaData const* meta);
// Pseudo-luma of one element (sums r, g, b over n pixels); 0 for n = 0.
u32 AEMeterPseudoY(u32 r, u32 g, u32 b, u32 n, sAEChannelMultipliers const& k, u16 const weights[3]);
// Brightness of every tile of the cols x rows grid into `out`; `previous`
// takes the values afterwards (the largest change is reported).
sAETileSummary AEMeterTileBrightness(_TILE_Stat_Elem const* tiles, u32 cols, u32 rows, sAEChannelMultipliers const& k,
                                     u16 const weights[3], tAETileGrid out, tAETileGrid previous);
sAESortedStats AEMeterSortedStats(tAETileGrid const v, u32 cols, u32 rows, sAEMeterWork& work);
// Rank of each tile by value, 0 the darkest; equal values rank in row order.
void AEMeterRankWindows(tAETileGrid const v, u32 cols, u32 rows, tAETileGrid ranks, sAEMeterWork& work);
// Weighted mean over the tiles left after dropping the `outlierClip`
// brightest (ranks written to `ranks`); the plain mean when the weights sum
// to 0; 0 and *noTiles = true when no tile is left.
u32 AEMeterWeightedSum(tAETileGrid const v, tAETileGrid const w, u32 cols, u32 rows, u32 outlierClip,
                       tAETileGrid ranks, bool* noTiles, sAEMeterWork& work);
// Scene dynamic metering: writes the weights of metered tiles, fills the
// results and returns the bright-region mask.
u32 AEMeterSceneAE(tAETileGrid const v, u32 cols, u32 rows, sCAESceneDynamicMeteringParams const& p,
                   tAETileGrid sceneWeights, sCAESceneDynamicMeteringResults* results);
// Centre weights for zoom ratios ry, rx (each clamped to 1..4); the default
// table at 1 x 1.
void AEMeterCentreWeights(float ry, float rx, u16 out[kAECentreSize][kAECentreSize]);
// (s x a + (255 - s) x b) / 255.
u32 AEMeterIIR(u32 s, u32 a, u32 b);
float AEMeterIIRf(u32 s, float a, float b);
// Lux of a brightness at an EIT (ticks) and binning factor (8.8), capped at
// 65535; 0 for an EIT of 0.
float AEMeterLux(float brightness, u16 factor, u64 eit, u32 clockHz, u32 luxScale, u32 luxShift);
// Brightness that the forced lux gives at an EIT; 0 for a zero clock or scale.
float AEMeterForcedLuxBrightness(u32 forcedLux, u64 eit, u32 clockHz, u32 luxScale, u32 luxShift);

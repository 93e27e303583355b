// The blur-metric engine's output for a frame, as the auto-focus filter
// takes it on a channel's input 3 and keeps a copy of it. The tile table
// comes first: tile w (the statistics window w mapped into the engine's
// window) holds four metrics for each of four objects, metric-major, so
// float 4m + o of the tile is metric m of object o.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

enum : u32 { kBlurMTiles = 16, kBlurMObjects = 4, kBlurMMetrics = 4, kBlurMSets = 3 };

// One set of the engine's object results.
struct sBlurMObjectSet {
  struct {
    double tileCount, scale;  // the object's tiles are the integer part of their product
  } object[kBlurMObjects];
  u32 active[kBlurMObjects];  // 1: the object is active
  u8 reserved[1392];
};

struct sBlurMOutput {
  float tiles[kBlurMTiles][kBlurMMetrics][kBlurMObjects];
  u8 selectedSet;  // 0 to 2
  u8 pad[7];
  sBlurMObjectSet sets[kBlurMSets];
  u32 lensPosition;                  // where the lens was for the statistics
  u16 classPresent[kBlurMSets];      // object-class presence words
  u8 reserved[14];
};

static_assert(sizeof(sBlurMObjectSet) == 1472, "a blur-metric object set is 1472 bytes");
static_assert(sizeof(sBlurMOutput) == 5472, "the blur-metric output is 5472 bytes");
static_assert(offsetof(sBlurMOutput, sets) == 1032, "the object sets follow the tiles and the selector");
static_assert(offsetof(sBlurMOutput, lensPosition) == 5448, "the lens position follows the sets");

// The layout of a camera module's focus-statistics configuration
// (`CSensorTuningParam::GetAfStatsConfig`): the words the processing
// controller's statistics set-up programs the front-end focus filters from.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sAfStatsFilterSet {
  u32 gainLow, gainHigh;
  i16 coeff[4];
  u32 threshold;
};
struct sAfStats2DSet {
  u32 gainLow, gainHigh;
  i16 kernel[2][9];
  u32 bayerThreshold, camThreshold;
};
struct sAfStatsBandPassSet {
  u32 gainLow, gainHigh;
  i16 horiz[8];
  i16 vert[3];
  u32 value;
};
struct sAfStatsIIRSet {
  u32 gainLow, gainHigh;
  i16 coeff[6];
  u32 threshold;
};
struct sAfStatsConfig {
  u32 modeA;
  u32 thresholdMode;
  u32 filterEnable;
  u32 iirBoundary;
  u32 bandPassConfig;
  i16 bayerToLuma[3];
  u32 clip[3];  // horizontal, camera-luma, Bayer-luma
  u32 camOutput;
  u32 bayerOutput;
  u32 lut[257];
  sAfStatsFilterSet horiz;
  sAfStats2DSet twoD;
  sAfStatsBandPassSet bandPass[2][8];
  sAfStatsIIRSet hiir[8];
  sAfStatsIIRSet viir[8];
};
#pragma pack(pop)
static_assert(offsetof(sAfStatsConfig, bayerToLuma) == 20, "the weights sit where the run-time setter writes them");

// The built-in configuration every module without a table of its own uses:
// the two 3 x 3 gradient filters, the band-pass pair and the horizontal and
// vertical IIR sections on, each with a threshold under which the soft
// responses of a defocused edge drop out, one set for every gain.
void AfStatsConfigDefaultFill(sAfStatsConfig* c);

// What the host makes of a picture of the colour chart: how far it is from
// the chart, and its most coloured grey patch.
#pragma once

#include "host_image.h"

namespace hostdrv {

// How far a picture of the colour chart is from the chart: each of the 6 x 4
// patches' mean over its middle half, taken back to linear light through
// the firmware's default tone curve (the BT.709 transfer function to 65280
// of 65535), against the chart's reflectance, both normalised by their mean over
// the patches per channel. The largest difference, as a fraction of that
// mean (0 for a faithful picture at any exposure or white balance gain).
double ChartDifference(host::RgbImage const& picture);

// The chart's most coloured grey patch in a picture of the whole chart: of
// the neutral patches bright enough to measure (green at least 24 of 255,
// the middle half of each), the one whose R/G or B/G is furthest from 1.
// chroma is that largest |R/G - 1|, |B/G - 1| (-1 when no grey patch could
// be measured); r and b are its R/G - 1 and B/G - 1.
struct ChartGrey {
  double chroma = -1, r = 0, b = 0;
};
ChartGrey ChartGreyPatches(host::RgbImage const& picture);

}  // namespace hostdrv

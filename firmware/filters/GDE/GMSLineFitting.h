// Line fitting over the depth engine's GMS points: a vertical offset, a
// scale factor and a coarse step decided from 300 sampled points, the
// working buffers of the fit, its radix sort, and Algo::Lcm.
#pragma once

#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sCIspGMSPoint {
  u16 word[4];
};
#pragma pack(pop)
static_assert(sizeof(sCIspGMSPoint) == 8, "packed GMS point");

struct sUnpackedGMSPoint {
  float x, y, A, B;
};

enum : u32 { kGMSSamples = 300, kGMSKept = 270, kGMSMinPoints = 540 };

// Decodes one packed point.
sUnpackedGMSPoint GMSUnpack(sCIspGMSPoint const& p);

bool GMSLoopInit();
void GMSLoopDeInit();
bool GMSLoopReady();

// Each output is written only when its flag comes back true. No result
// (all flags false) for fewer than 540 points, for samples without spread
// in y, or when the buffers are not allocated.
void GMSLineFittingCalcScaleOffset(u32 n, sCIspGMSPoint const* points, double s, float w, float h, double* coarse,
                                   double* factor, double* offset, bool* coarseValid, bool* factorValid,
                                   bool* offsetValid);

// Sorts points [lo, hi) with their keys, ascending by the key's millionths.
void GMSRadixSort(u32 lo, u32 hi, sUnpackedGMSPoint* points, double* keys, u32 mask);

namespace Algo {
u32 Lcm(u32 a, u32 b);
}

// Small numeric operations on focus curves (one contrast score per scanned
// lens position): smoothing, flipping, percentiles, shape quality and the
// prediction of the peak between samples. Pure functions; most come on
// unsigned 64-bit scores and on doubles (the DBL variants).
#pragma once

#include "lumo/lumoTypes.h"

namespace afcurve {

// Two-tap running mean in place: y[i] = (x[i] + x[i-1]) / 2 with x[-1] = 0.
// The 64-bit variant works in double and truncates.
void focusCurveSmooth(u64* curve, s16 n);
void focusCurveSmoothDBL(double* curve, s16 n);

// Negates the curve and lifts it so its minimum is 0: the largest blur
// becomes 0 and the sharpest sample the largest value.
void blurCurveFlipDBL(double* curve, s16 n);

// Percentile p (0-100) by rank: the first value holds the highest rank; the
// values are not sorted here. -1 when undefined (n <= 0, or p below the
// rank of the last value for n >= 3).
float computePercentile(float const* values, s32 n, float p);
double computePercentileDBL(double const* values, s32 n, double p);

// Central differences; the ends take one-sided differences.
void diff1d(u8 const* values, u32 n, float* out);

// Shape quality 0-10000: the product of the peak's rise over the left and
// the right minimum, each in percent of the peak. 0 for a peak at either
// end, a zero peak or fewer than two samples.
u32 focusCurveQualityCheck(u64 const* curve, u32 n);
double focusCurveQualityCheckDBL(double const* curve, u32 n);

// Peak of the parabola through the best sample and its nearest scanned
// neighbours on either side (the best sample's position without both).
u16 PeakPredict(u64 const* scores, u16 const* positions, u32 n);

// Peak of the Gaussian through the same three points (a missing side is
// the other one mirrored); 0 when no Gaussian fits.
s32 PeakPredictGauss(u64 const* scores, u16 const* positions, u32 n);
s32 PeakPredictGaussDBL(double const* scores, u16 const* positions, u32 n);

}  // namespace afcurve

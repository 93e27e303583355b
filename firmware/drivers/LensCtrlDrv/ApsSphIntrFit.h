// The analysis of the focus-sensor and stabiliser interaction calibration,
// kept apart from the measurement so that it runs on tables: the quadratic
// surface of the focus signal over the nine stabiliser points, and the two
// coefficient sets carried to the focus actuator's end stops.
#pragma once

#include "lumo/lumoTypes.h"

constexpr int kSphIntrPoints = 9;
constexpr int kSphIntrTerms = 6;  // 1, x, x^2, y, x y, y^2

// The least-squares surface z = c0 + c1 x + c2 x^2 + c3 y + c4 x y + c5 y^2
// through the nine points, by the singular-value decomposition of the 9x9
// design matrix (its last three columns zero). Answers 0 with c filled, or
// non-zero with c zeroed when the decomposition fails or the points do not
// fix all six coefficients (a used singular value of 0, or one too small
// against the largest for a finite answer).
int SphIntrSurfaceFit(double const* x, double const* y, double const* z, double* c);

// The focus positions of the two measurements on the span from the first
// end stop (t = 0) to the second (t = 1), and each coefficient carried
// linearly in t to both stops. Answers 0, or non-zero with both sets zeroed
// when the geometry gives no answer: the stops at one position, the two
// measurements at one t, or a result that is not finite.
int SphIntrExtrapolate(double const* cA, double const* cB, double posA, double posB, double p1, double p2,
                       double* first, double* second);

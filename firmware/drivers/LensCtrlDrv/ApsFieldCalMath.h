// The field end-stop calibration's arithmetic, kept apart from the driver so
// that it runs on tables: the edge finder of the raw sweep onto the bottom end
// stop, and the running regression of the end-stop position against gravity
// across calibration runs.
#pragma once

#include "lumo/lumoTypes.h"

// The most samples one sweep takes.
constexpr int kApsFieldCalMaxSamples = 200;

// The index of the sweep sample where the lens came to rest on the end stop:
// a six-tap derivative filter over v (divided by scale), thresholded at a
// quarter of its range. The result always indexes v; an empty or oversized
// sweep gives 0. perSample, when set, is called after each filtered sample
// (the driver yields its task there).
int ApsFieldCalEdge(float const* v, int n, float scale, void (*perSample)(void*) = nullptr, void* context = nullptr);

// Running means of the least-squares fit z = a + c (1 - g) over the runs.
struct sApsFieldRegression {
  float m00, m01, m10, m11;
  float b0, b1;
  i32 count;
};

struct sApsFieldFit {
  float a;     // end-stop position at one g (µm)
  float twoC;  // sag from +1 g to -1 g (µm)
};

// Adds one run (gravity z g, end-stop position zEnd in µm) to the means. With
// no runs yet, the means start from the module's neutral position (µm) and
// its sag (µm) as two runs at 1 g and -1 g. A singular system uses 1e-5 as
// its determinant.
sApsFieldFit ApsFieldRegressionAdd(sApsFieldRegression* r, float neutral, float sag, float g, float zEnd);

/*
 * Finds where a sweep's slope dies away, and folds calibration runs into a two-parameter line fit.
 * The two functions share no state: the edge finder filters into a local array and then scans it
 * twice, for the range and for the crossing. The regression keeps its means in the caller's
 * struct, so calls on one struct build on each other.
 */
#include "drivers/LensCtrlDrv/ApsFieldCalMath.h"

#include <math.h>

namespace {

// The taps sum to zero, so a constant level filters to 0 and a ramp of one per sample to about 1.
constexpr float kEdgeTaps[6] = {0.11873f, 0.11874f, 0.05936f, -0.05937f, -0.11873f, -0.11873f};
constexpr int kEdgeFirst = 10;
constexpr float kMinDeterminant = 0.00001f;

}  // namespace

int ApsFieldCalEdge(float const* v, int n, float scale, void (*perSample)(void*), void* context) {
  if (v == nullptr || n <= 0 || n > kApsFieldCalMaxSamples || scale == 0.0f) return 0;
  float z[kApsFieldCalMaxSamples];
  for (int i = 0; i < n; ++i) {
    int const k = i + 3;
    float y = 0.0f;
    for (int j = 0; j < 6; ++j) {
      if (k - j >= 0 && k - j < n) y += kEdgeTaps[j] * v[k - j];
    }
    z[i] = y / scale;
    if (perSample != nullptr) perSample(context);
  }
  float hi = -2049.0f, lo = 2049.0f;
  for (int i = kEdgeFirst; i < n - 3; ++i) {
    if (z[i] > hi) hi = z[i];
    if (z[i] < lo) lo = z[i];
  }
  // With hi 8 and lo 0 the threshold is 2, and the first value at or below it counts; a negative
  // sum turns the comparison round.
  float const threshold = (hi + lo) * 0.25f;
  int found = kEdgeFirst;
  for (int i = kEdgeFirst; i < n - 3; ++i) {
    if (threshold >= 0.0f ? z[i] <= threshold : z[i] >= threshold) {
      found = i + kEdgeFirst;
      break;
    }
  }
  // The edge lies ten samples past the crossing; near the sweep's end that
  // would be past the last sample, which is where the lens rests then.
  return found < n ? found : n - 1;
}

sApsFieldFit ApsFieldRegressionAdd(sApsFieldRegression* r, float neutral, float sag, float g, float zEnd) {
  if (r->count <= 0) {
    // Means of the points x = 0, z = neutral and x = 2, z = neutral + sag; solved alone they
    // return a = neutral and twoC = sag.
    r->m00 = 1.0f;
    r->m01 = r->m10 = 1.0f;
    r->m11 = 2.0f;
    r->b0 = neutral + sag / 2.0f;
    r->b1 = neutral + sag;
    r->count = 2;
  }
  float const n = static_cast<float>(r->count);
  float const x = 1.0f - g;
  r->m00 = (n * r->m00 + 1.0f) / (n + 1.0f);
  r->m01 = (n * r->m01 + x) / (n + 1.0f);
  r->m10 = (n * r->m10 + x) / (n + 1.0f);
  r->m11 = (n * r->m11 + x * x) / (n + 1.0f);
  r->b0 = (n * r->b0 + zEnd) / (n + 1.0f);
  r->b1 = (n * r->b1 + x * zEnd) / (n + 1.0f);
  r->count += 1;
  // As m00 stays 1, this is the variance of x, which shrinks as runs at one g accumulate.
  float det = r->m00 * r->m11 - r->m01 * r->m10;
  if (fabsf(det) < kMinDeterminant) det = kMinDeterminant;
  sApsFieldFit f;
  f.a = (r->m11 * r->b0 - r->m01 * r->b1) / det;
  f.twoC = 2.0f * (r->m00 * r->b1 - r->m10 * r->b0) / det;
  return f;
}

/*
 * Builds and resets the working state of a local tone mapper: the block grid for an image size,
 * the default tuning and the perception tables. The constructor allocates the grid state and
 * parameters, Init fills them once through LTMInit_LTM5, and that runs LTMReset_LTM5 before
 * computing the tables from the defaults it has set. A later sized Reset redoes geometry and
 * tuning but keeps the tables. The saved copies are separate state, cleared by the Reset without
 * arguments.
 */
#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"

#include <math.h>
#include <string.h>

#include "lumo/lumoHeap.h"

namespace {

// Default field-of-view corners (x, y), normalised.
float const kDefaultFOV[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};

}  // namespace

// Being noexcept, a null return makes the new expression yield null without running the
// constructor, so the creator must test the pointer.
void* CLTMCoreLTM5::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void CLTMCoreLTM5::operator delete(void* p) noexcept { _lumoFree(p); }

CLTMCoreLTM5::CLTMCoreLTM5(char const* n) : name(n) {
  gridState = static_cast<sLTMGridState*>(_lumoCalloc(1, sizeof(sLTMGridState)));
  params = static_cast<LTCParams*>(_lumoCalloc(1, sizeof(LTCParams)));
  memset(anchorIn, 0, sizeof anchorIn);
  memset(anchorOut, 0, sizeof anchorOut);
  memset(colourWeight, 0, sizeof colourWeight);
  sceneAnchorOut = sceneAnchorIn = flareLevel = flareConfidence = 0;
  memset(lumaHist, 0, sizeof lumaHist);
  memset(gainedHist, 0, sizeof gainedHist);
  memset(componentSum, 0, sizeof componentSum);
  memset(brightnessCurve, 0, sizeof brightnessCurve);
  memset(localHist, 0, sizeof localHist);
  memset(oneShotHist, 0, sizeof oneShotHist);
  memset(perceptualSteps, 0, sizeof perceptualSteps);
  memset(highlightSteps, 0, sizeof highlightSteps);
  memset(coverage, 0, sizeof coverage);
  memset(globalSlopes, 0, sizeof globalSlopes);
  memset(darkLimits, 0, sizeof darkLimits);
  memset(meanCurve, 0, sizeof meanCurve);
  memset(blockCurves, 0, sizeof blockCurves);
  memset(gtcSamples, 0, sizeof gtcSamples);
  memset(globalToneCurve, 0, sizeof globalToneCurve);
  memset(scratchSlopes, 0, sizeof scratchSlopes);
  Reset();
  initialised = false;
}

CLTMCoreLTM5::~CLTMCoreLTM5() {
  initialised = false;
  _lumoFree(gridState);
  _lumoFree(params);
  gridState = nullptr;
  params = nullptr;
}

// While initialised, a second call changes nothing, even with another size or mode; DeInit must
// come first, or the sized Reset for a new size alone.
int CLTMCoreLTM5::Init(u16 width, u16 height, eLTMMode mode) {
  if (initialised) return 0;
  LTMInit_LTM5(width, height, mode);
  initialised = true;
  return 0;
}

int CLTMCoreLTM5::Reset(u16 width, u16 height) {
  if (initialised) LTMReset_LTM5(width, height);
  return 0;
}

int CLTMCoreLTM5::Reset() {
  memset(savedAnchorIn, 0, sizeof savedAnchorIn);
  memset(savedAnchorOut, 0, sizeof savedAnchorOut);
  savedSceneAnchorOut = savedSceneAnchorIn = 0;
  memset(savedLumaHist, 0, sizeof savedLumaHist);
  memset(savedGainedHist, 0, sizeof savedGainedHist);
  memset(savedComponentSum, 0, sizeof savedComponentSum);
  memset(savedGlobalToneCurve, 0, sizeof savedGlobalToneCurve);
  savedFlareLevel = savedFlareConfidence = 0;
  return 0;
}

// Only the flag drops: both heap blocks stay until the destructor, and the next Init fills them
// again.
int CLTMCoreLTM5::DeInit() {
  initialised = false;
  return 0;
}

void CLTMCoreLTM5::SetMode(eLTMMode mode) {
  if (gridState != nullptr) gridState->mode = mode;
}

// Copies as many bytes as fov holds, so the caller must pass all the corners. The resets keep
// them, but LTMInit_LTM5 puts the defaults back.
void CLTMCoreLTM5::setFOVCoordinates(float (*corners)[2]) {
  if (corners == nullptr) return;
  memcpy(fov, corners, sizeof fov);
}

void CLTMCoreLTM5::LTMInit_LTM5(u16 width, u16 height, eLTMMode mode) {
  if (gridState == nullptr || params == nullptr) return;
  memset(gridState, 0, sizeof *gridState);
  // The mode goes in after the clear and before the reset, which reads it from gridState.
  gridState->mode = mode;
  LTMReset_LTM5(width, height);
  for (u32 k = 0; k < kCurvePoints; ++k) grid[k] = float(k) / 32.0f;
  // The perception tables: response under the default adaptation, the full
  // scale every allocation divides (kept by the resets), its equal shares.
  float w[kHistBins];
  for (float& x : w) x = 1.0f / 32.0f;
  // Equal weights of 1/32 make the response a plain average over 32 adaptation levels. The
  // adaptation and black level come from the reset above, so this cannot move ahead of it.
  perceptualAdp(params->defaultAdaptation, params->defaultBlackLevel, w, response);
  params->fullScaleResponse = response[kCurvePoints - 1];
  for (u32 k = 0; k < kCurvePoints; ++k) ramp[k] = grid[k] * response[kCurvePoints - 1];
  // Swapping the axes inverts the curve: for each equal share of the full response it finds the
  // normalised luminance that produces it.
  interpLTC(response, grid, ramp, responseInverse);
  memcpy(fov, kDefaultFOV, sizeof fov);
}

// Signed response to luminance L for an eye adapted to S: zero when equal, positive above,
// negative below. L = 305, S = 5 gives about 21.1, and the reverse about -13.7. The 0.39 keeps the
// divisors above zero for luminances of 0.
double CLTMCoreLTM5::BrightnessResponse(double L, double S) {
  double const d = fabs(L - S);
  if (L >= S) return 8.22 * log10(1.0 + 6.58 * d / (S + 0.39));
  return -7.07 * log10(1.0 + 6.58 * 0.945 * d / (L + 0.39 + 0.055 * d));
}

// Piecewise linear lookup of y at each query, with x ascending. The ends are fixed at 0 and 1
// whatever y holds, so it suits normalised curves only; queries outside x take the end values of
// y.
void CLTMCoreLTM5::interpLTC(float const x[33], float const y[33], float const query[33], float out[33]) {
  out[0] = 0.0f, out[32] = 1.0f;
  for (u32 k = 1; k < 32; ++k) {
    float const q = query[k];
    if (q <= x[0]) {
      out[k] = y[0];
    } else if (q >= x[32]) {
      out[k] = y[32];
    } else {
      // Stops at the first x[j] not below q. For x from 2 to 4, y from 0.25 to 0.5 and q = 3 the
      // result is 0.375 less the small offset.
      u32 j = 1;
      while (j < 32 && q > x[j]) ++j;
      float const dx = x[j] - x[j - 1];
      out[k] = y[j - 1] - 0.000001f + (dx != 0.0f ? (q - x[j - 1]) / dx : 0.0f) * (y[j] - y[j - 1]);
    }
  }
}

// Luminance runs from Lb at j = 0 to La + Lb at j = 32. With positive La and non-negative weights
// that are not all zero the curve rises throughout, as interpLTC needs of its x.
void CLTMCoreLTM5::perceptualAdp(float La, float Lb, float const weights[32], float out[33]) {
  for (u32 j = 0; j < 33; ++j) {
    double const L = double(La) * j / 32.0 + Lb;
    double acc = 0.0;
    for (u32 i = 0; i < 32; ++i) acc += double(weights[i]) * BrightnessResponse(L, double(La) * (i + 1) / 32.0 + Lb);
    out[j] = float(acc);
  }
  // Taken before the loop, because the first pass sets out[0] to 0.
  float const base = out[0];
  for (u32 j = 0; j < 33; ++j) out[j] -= base;
}

void CLTMCoreLTM5::LTMReset_LTM5(u16 width, u16 height) {
  if (gridState == nullptr || params == nullptr) return;
  sLTMBlockGeometry const g = GetLTMBlockSize(width, height, gridState->mode);
  sLTMGridState& s = *gridState;
  s.imageWidth = width;
  s.imageHeight = height;
  s.blocksAcross = s.gridBlocksAcross = g.blocksAcross;
  s.blocksDown = s.gridBlocksDown = g.blocksDown;
  s.cellWidth = u16(g.cellWidth);
  s.cellHeight = u16(g.cellHeight);
  s.blockWidth = u16(g.blockWidth);
  s.blockHeight = u16(g.blockHeight);
  s.thumbWidth = g.thumbWidth;
  s.thumbHeight = g.thumbHeight;
  s.scaleX = g.scaleX;
  s.scaleY = g.scaleY;

  LTCParams& p = *params;
  float const fullScale = p.fullScaleResponse;  // set by the models stage, kept across resets
  memset(&p, 0, sizeof p);
  p.imageWidth = width;
  p.imageHeight = height;
  p.thumbHeight = 24;
  p.thumbWidth = 32;
  p.blocksDown = 6;
  p.blocksAcross = 8;
  p.totalGain = 1.0f;
  p.gain = 1.0f;
  p.highlightDesaturation = 0.0f;
  p.localGlobalMix = 0.3f;
  p.allocationExponent = 0.25f;
  p.adaptationLow = 4.0f;
  p.adaptationHigh = 1023.0f;
  p.histogramSmoothPasses = 4;
  p.highlightSpread1 = 1.1f;
  p.highlightSpread2 = 1.5f;
  p.stepCapFactor = 3.0f;
  p.spare = 1.0f;
  p.flareThreshold = 0.02f;
  p.darkSegments = 5.0f;
  p.brightnessReference = 300.0f;
  p.brightnessExponent = 0.6f;
  p.minimumAdaptation = 3.0f;
  p.flareLuminanceCap = 150.0f;
  p.defaultAdaptation = 300.0f;
  p.defaultBlackLevel = 5.0f;
  p.fullScaleResponse = fullScale;
  p.smoothKernel[0] = 0.2872f;
  p.smoothKernel[1] = 0.4256f;
  p.smoothKernel[2] = 0.2872f;
  p.darkRatio = 0.0f;

  // Rounding to 32 and then doubling gives a multiple of 64. With 33 curve points and 8 blocks,
  // 363 becomes 384 and the stride 768.
  s.lutStride = 2u * ComputeLUTOutAlignedWidth(u16(kCurvePoints * (s.blocksAcross + 3u)), 64);
  memset(ccm, 0, sizeof ccm);
  ccm[0] = ccm[4] = ccm[8] = 4096;
  memset(anchorIn, 0, sizeof anchorIn);
  memset(anchorOut, 0, sizeof anchorOut);
  memset(colourWeight, 0, sizeof colourWeight);
  flareLevel = flareConfidence = 0;
  sceneAnchorOut = 0;
  tablesReady = oneShot = previousOneShot = gainTableWritten = false;
}

sLTMBlockGeometry CLTMCoreLTM5::GetLTMBlockSize(u32 W, u32 H, eLTMMode) {
  sLTMBlockGeometry g;
  memset(&g, 0, sizeof g);
  g.blocksAcross = kBlocksAcross;
  g.blocksDown = kBlocksDown;
  float const qx = float(W) * 0.125f * 0.5f * 0.25f;
  float const qy = (float(H) / 6.0f) * 0.5f * 0.25f;
  // An eighth of the width, rounded down to a multiple of 8, so that a quarter-block cell is a
  // whole, even number of pixels. 2688 x 1520 gives blocks of 336 x 248 and cells of 84 x 62.
  u32 bw = 8u * u32(floor(double(qx)));
  u32 bh = 8u * u32(floor(double(qy)));
  u32 cw = bw / 4, ch = bh / 4;
  // A block stays below 512 pixels; the grid then covers less than the image.
  if (bw >= kBlockEdgeLimit) bw = kMaxBlockEdge, cw = kMaxBlockEdge / 4;
  if (bh >= kBlockEdgeLimit) bh = kMaxBlockEdge, ch = kMaxBlockEdge / 4;
  g.blockWidth = bw;
  g.blockHeight = bh;
  g.cellWidth = cw;
  g.cellHeight = ch;
  g.scaleX = g.scaleY = kScale;
  g.originX = g.originY = 0;
  g.gridWidth = g.gridWidthCopy = u16(kBlocksAcross * bw);
  g.gridHeight = g.gridHeightCopy = u16(kBlocksDown * bh);
  g.blockWidthCopy = g.blockWidthCopy2 = u16(bw);
  g.blockHeightCopy = g.blockHeightCopy2 = u16(bh);
  u32 const aw = 32u * cw, ah = 24u * ch;
  g.activeWidth = (u32(u16(aw)) & ~3u) > W ? u16(W) : u16(aw);
  g.activeHeight = (u32(u16(ah)) & ~3u) > H ? u16(H) : u16(ah);
  g.activeWidthCopy = g.activeWidth;
  g.activeHeightCopy = g.activeHeight;
  // Images under 64 pixels wide or 48 high get a cell size of 0, which must not reach the
  // division.
  g.thumbWidth = cw != 0 ? u16(g.activeWidth / cw) : 0;
  g.thumbHeight = ch != 0 ? u16(g.activeHeight / ch) : 0;
  return g;
}

// Rounds n up to a multiple of half the alignment; an alignment of 0 or 1 returns n unchanged. The
// result must fit 16 bits, so with alignment 64 n may not exceed 65504.
u16 CLTMCoreLTM5::ComputeLUTOutAlignedWidth(u16 n, u16 alignment) {
  u32 const half = alignment / 2u;
  if (half == 0) return n;
  return u16(half * ((u32(n) + half - 1u) / half));
}

// The crop and window arithmetic of zoom and statistics, free of the
// controller: one zoom factor (or one factor per output) becomes the sensor
// crop, the front-end scaler (FES) input and crop, the back-end scaler (BES)
// inputs of both outputs and the YCC crop; a zoom window becomes the
// statistics windows. Every division by zero yields 0.
#pragma once

#include "common/controller/target/CDSControllerBase.h"

namespace zoommath {

// The inputs of one mapping, gathered from the channel record.
struct sZoomMapInput {
  u16 factor;          // requested total factor (Q10); the main output's with separate factors
  u16 auxFactor;       // auxiliary output's factor (separate factors only)
  bool reconfigure;
  sCropOption crop;
  u32 inputWidth, inputHeight;  // scaler input (RW, RH)
  sMaxZoomFactor limits;
  bool outputEnabled[2];
  bool fesZoom;        // the FES-zoom path applies
  sCIspRect fes1x;     // 1.0x FES crop
  u32 fesOutWidth, fesOutHeight;  // processing size
  sCIspRect bes1x[2];  // 1.0x BES rectangles
  u32 outWidth[2], outHeight[2];  // configured output sizes
  u32 limitX, limitY;  // largest sensor-crop origin
  sCIspRect hostSensorCrop;
  bool fullHeight;
  sCIspRect ycc;        // window R3
  bool yccInUnion;
  sCIspRect r2;         // 1.0x-only window
  bool r2InUnion;
  sCIspRect r4;         // second extra window
  bool r4InUnion;
  bool yccAlignment;
  u8 preScaleShift;
  bool multiOutput;     // output 1 is cut from output 0's scaled picture
};

struct sZoomMapResult {
  sCIspRect sensorCrop;  // all zero at 1.0x with crop disabled
  sCIspRect fesInput;
  sCIspRect fesCrop;
  sCIspRect besInput[2];
  sCIspRect yccCrop;
  u16 residual[2];       // what each output still has to zoom (Q10)
  // Separate factors only: source sizes and output windows of the outputs,
  // and the factors as achieved.
  sRectSize source[2];
  sCIspRect window[2];
  u16 achieved[4];       // zh0, zv0, zh1, zv1
};

// a / b, 0 when b is 0.
inline u64 Div(u64 a, u64 b) { return b == 0 ? 0 : a / b; }
// Round down (up) to a multiple of a; a 0 alignment leaves v as it is.
inline u32 AlignDown(u32 v, u32 a) { return a == 0 ? v : v - v % a; }
inline u32 AlignUp(u32 v, u32 a) { return a == 0 ? v : AlignDown(v + a - 1, a); }

// One total factor (the mapping of the zoom command).
void MapZoomFactor(sZoomMapInput const& in, sZoomMapResult* out);
// Separate factors of the main and auxiliary outputs.
void MapPerOutputZoomFactor(sZoomMapInput const& in, sZoomMapResult* out);

// The BES stage of both outputs for separate factors: zh/zv are the
// horizontal and vertical factors (achieved factors come back in them in the
// multi-output mode); limit is the processing size under the FES-zoom path.
struct sBESZoomInput {
  sCIspRect l[2];                 // 1.0x BES rectangles
  u32 outWidth[2], outHeight[2];  // configured sizes
  bool limitToProcessing;
  u32 procWidth, procHeight;
  bool multiOutput;
  bool output0Enabled;
};
void ComputeBESZoomParam(sBESZoomInput const& in, u16 zh[2], u16 zv[2], sCIspRect b[2], sRectSize s[2],
                         sCIspRect win[2]);

// The output window of an output zoomed further by `residual` (Q10) inside
// its configured size; the whole output when resize is off or residual <= 1.0.
sCIspRect OutputWindow(u32 width, u32 height, u16 residual, bool resize);

// Statistics coordinates.
struct sStatGeometry {
  sCIspRect fesCrop;
  u32 procWidth, procHeight;
  u8 preScaleShift;
};
// The zoom window (processing coordinates) in the statistics frame.
sCIspRect ZoomWindowToStat(sStatGeometry const& g, sCIspRect const& window);
// A normalised rectangle (thousandths of the zoom window) to statistics
// coordinates and back.
sCIspRect StatWindowMap(sCIspRect const& zoom, sCIspRectNormalized const& n);
sCIspRectNormalized StatWindow2User(sCIspRect const& zoom, sCIspRect const& r);
// A normalised rectangle of the configuration output size.
sCIspRect MapNormalizedRawRect2Stat(u32 width, u32 height, sCIspRectNormalized const& n);

// The AF tile layout inside a zoom window.
struct sAFTileLayout {
  u16 countX, countY;
  sCIspRect area;
};
struct sAFTileParams {
  u16 blockWidth, blockHeight;
  u16 originX, originY;  // thousandths of the zoom window
  u16 sizeW, sizeH;
};
// A channel's tile parameters; a record not set up yet has the defaults
// (16 x 16 blocks over 90% of the window from 5%).
inline sAFTileParams AFTileParamsOf(sDSCChannelInfo const* r) {
  if (r->afTileBlockWidth == 0 || r->afTileBlockHeight == 0) return {16, 16, 50, 50, 900, 900};
  return {r->afTileBlockWidth, r->afTileBlockHeight, r->afTileOrigin[0], r->afTileOrigin[1], r->afTileSize[0],
          r->afTileSize[1]};
}
// clipTo: the statistics frame the area is clipped into after a zoom (null:
// no clipping, the placement at configuration time).
sAFTileLayout AFTileLayout(sCIspRect const& zoom, sAFTileParams const& p, sRectSize const* clipTo);

// The output-statistics record for a maximum frame rate (8.8).
void OutputStatsRecord(u16 maxFrameRate, u8 out[9]);

// The AF linearisation entry of one colour plane for black and white levels
// of an n-bit raw format: the plane's gain and low offset.
struct sAFIBLC {
  u32 gain;
  u32 low;
};
sAFIBLC AFIBLCFor(u32 black, u32 white, u32 bits);

// The local-histogram configuration and region for a zoom window.
struct sLocalHist {
  u16 blockWidth, blockHeight;
  sCIspRect region;
};
sLocalHist LocalHistogramFor(sCIspRect const& zoom, u8 decimationX, u8 decimationY);

// The scale from a multi-camera session's reference camera to a channel's
// field of view by the session's mode word for the channel's role; fov holds
// the (x, y) field-of-view deltas (Q10) of channels 0, 1 and 4.
float RefCamScale(u32 mode, u32 channel, u16 const fov[3][2]);
// A normalised rectangle of the reference camera in the target's field of
// view: a centred rescale by 1/scale, all zero outside it.
sCIspRectNormalized RefCamRectMap(float scale, sCIspRectNormalized const& reference);

// The FES size when the host crops in a shared pipeline: the host's FES
// crop and FES size give the scales hs and vs (sensor pixels per FES output
// pixel).
struct sFESHostCrops {
  sCIspRect hostFesCrop;
  u32 hostFesWidth, hostFesHeight;
  u32 statWidth, statHeight;  // the statistics frame
  u8 preScaleShift;
  bool sbs;
  u32 maxWidth, maxHeight;  // the configurator's largest FES output
  bool cropSet[3];          // BES output 0, BES output 1, YCC
  sCIspRect crops[3];       // in host FES-output coordinates
  bool r2InUnion, r4InUnion;
  sCIspRect r2, r4;
};
// The largest FES output one pipeline needs for the host's crops.
sRectSize SinglePipelineMaxFESOutputSize(sFESHostCrops const& in);
// The FES crop (sensor coordinates) and FES output size that hold every
// host crop; false when the host has set none.
bool OptimizeFESSize(sFESHostCrops const& in, sCIspRect* crop, sRectSize* size);

// The back-end scaler format and packing flag of a host pixel format.
void ScalerFormatFor(u32 hostFormat, u32* format, u8* packing);

}  // namespace zoommath

// The back-end share of the hardware controller's set-ups: the back-end
// scalers' crops and output sizes, the warp configuration and table, the
// vision pipe's feed and the destination mask of each frame's ISP job. The
// frame values they read, the channel state they keep, and their pure
// arithmetic (shared with the tests).
#pragma once

#include <stddef.h>

#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

class CBuffer;
class CISPBESScalerDrvVuno;

// ---- the back end's share of the per-frame metadata record ----

#pragma pack(push, 1)
struct sAlgoBESFrameMeta {
  u64 visionIoConfig;  // bits 0-7, 16-23, 24-31: three fields; 32-35: a 4-bit field; 40: a flag
  u32 visionMode;      // 2: no depth path; 4: the secondary output is decimated
  u16 msOffset[2];     // the master/slave offset copied to the host record
  u8 stillPathFlags;   // bit 0: a multi-pass frame without output
  i32 captureIndex;    // -1 and 1 force the luma output
  u8 bracketType;      // 13 forces the luma output
  // The depth engine's input.
  i32 depthRoi[4];      // x, y, width, height in the sensor's frame
  float gdcCentre[2];   // the distortion centre
  u32 gdcStrength;      // the distortion strength index
  float depthZoom;      // the zoom the depth window follows
  u16 depthWindow[4];   // written: the window given to the depth engine
};
#pragma pack(pop)

enum : u32 { kAlgoBESFrameMetaOffset = 8000 };  // within sMetaData::owners
static_assert(kAlgoVunoFrameMetaOffset + sizeof(sAlgoVunoFrameMeta) <= kAlgoBESFrameMetaOffset);
static_assert(kAlgoBESFrameMetaOffset + sizeof(sAlgoBESFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners));

inline sAlgoBESFrameMeta* AlgoBESFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAlgoBESFrameMeta*>(m->owners + kAlgoBESFrameMetaOffset);
}

// ---- the warp table builder (the channel's distortion object) ----

struct sAlgoWarpRequest {
  u32 useCase;
  u16 outWidth, outHeight;
  u32 cropWidth, cropHeight;
  u8 format, paramA, paramB, paramC;
  u32 scaler;
  u16 lineValue;
};

// Builds a frame's warp table into a buffer; answers its byte count, 0 for
// no table. Not built here: it builds nothing.
class CAlgoWarpEngine {
 public:
  virtual ~CAlgoWarpEngine() = default;
  virtual u32 BuildTable(void* hostRecord, sMetaData* meta, CISPBESScalerDrvVuno* scaler, sAlgoWarpRequest const* req,
                         void* buffer, u32 bufferBytes) {
    (void)hostRecord, (void)meta, (void)scaler, (void)req, (void)buffer, (void)bufferBytes;
    return 0;
  }
};

// ---- per channel ----

struct sAlgoBESRect {
  u32 x, y, width, height;
};

// One back-end output as the host's back-end commands leave it.
struct sAlgoBESOutput {
  u16 width, height;
  u16 lineValue;
  u8 format;  // eBESProcOutputFormat
  u8 paramA, paramB, paramC;
};

// The per-frame "applied" flags of the set-ups.
enum : u32 {
  kApplyLensShading = 1u << 0,
  kApplyLtmStats0 = 1u << 1,
  kApplyLtmStats1 = 1u << 2,
  kApplyLtmGrid = 1u << 3,
  kApplyVision = 1u << 4,
  kApplyHR = 1u << 5,
  kApplyHPP = 1u << 6,
  kApplyWarp = 1u << 7,
  kApplyLtmStats = kApplyLtmStats0 | kApplyLtmStats1,
};

struct sAlgoBESChannel {
  // Outputs (set by the back-end commands).
  u8 outputStreamEnable[3];  // 0 video main, 1 secondary, 2 still
  u8 interleaveRequest;
  u8 secondaryDecimated;
  sAlgoBESRect besCrop[2];  // per use case: 0 video, 1 still
  sAlgoBESRect besStillRect[2];
  sAlgoBESRect besCrop1;
  sAlgoBESOutput out[3];
  u32 ddaStepX[3], ddaStepY[3];  // 16.16, per scaler
  u32 mainWidth, mainHeight, mainRefWidth, mainRefHeight;
  u32 secWidth, secHeight, secRefWidth, secRefHeight;
  u16 zoomMain, zoomSecondary;  // 10 fractional bits
  // Warp.
  u32 warpFlags;  // bit 1: the output window is the warp output size
  u32 warpOutputSize[2];
  u32 warpUseCase;
  CAlgoWarpEngine* warpEngine;
  CBuffer* warpBuffer;  // held until the flow request returns it
  u8 warpApplied;
  u32 warpBytes;
  // What the earlier set-ups of the frame leave for the back end.
  u8 fsclCropValid;
  u32 cropWidth, cropHeight, sourceWidth, sourceHeight;
  u32 clrOutWidth, clrOutHeight;
  u8 sbsActive;
  u8 dualRsclSecond;  // the second dual-raw-scaler flag
  u8 fullRateProcessing;
  sAlgoBESRect ltmRegion;  // in the front-end output domain
  // Vision.
  u8 visionRawMode, visionFixedMode, visionForcePreScale;
  u8 visionLumaCoeff[3];
  u32 visionOutWidth, visionOutHeight;
  u8 visionActive;
  u16 visionOutputs;
  u32 visionRecWidth, visionRecHeight;
  u8 visionFlagA, visionKeyFlag, visionUseMainSize, visionDepthPath;
  u32 dpmSize;
  u8 dpmSizeFixed;
  u8 gdeEnable[2];
  // The depth engine's input: its output size (the height for a main output
  // up to 4:3 and for a wider one), a fixed window, the crop of channel 0,
  // the distortion switch, the path taken and the size recorded.
  u32 gdeOutWidth, gdeOutHeight43, gdeOutHeightWide;
  sAlgoBESRect gdeFixedRect;  // width or height 0: none
  u8 gdeCropOnChannel0, gdeGdcEnable, gdeGdcUsed, gdeScalerPath;
  u32 gdeRecWidth, gdeRecHeight;
  u32 keySubsample;
  // The part-model and key-point inputs.
  u8 dpmEnable, dpmStarted, keyOutput;
  u32 dpmWidth;
  u32 dpmRecWidth, dpmRecHeight;
  sAlgoBESRect keyFixedRect;  // width or height 0: none
  u16 keyThresholds[5][5];
  i8 keyNmsValue;
  u8 keyOutShift, keyParedGrid;
  u32 dpmLastCount;
  // Destination.
  u32 destMask[2];  // video flow, still flow
  u32 applyFlags;
  u8 destForceOutput;
  i32 destState;  // 0 normal, 1 output only, 2 nothing
  u8 destDebugOutput, destDebugHold;
  u8 destFlagA, destFlagB, destFlagC, destFlagD;
  u8 outputColourMode;
  // Outputs refused for a size the scaler cannot reach (each logged).
  u32 refusedOutputs;
};

// The frame's share of the destination decision (gathered by the
// controller from the channel's modes and the frame).
struct sAlgoDestFrame {
  u32 useCase;  // 0 video, 1 still
  u8 hasStillFlow;
  u8 slaveVideo;  // a slave's video frame under master/slave control
  u32 msSlaveState;
  u8 ltmSlaveUpdate, slaveFlag2;
  u8 multiStepActive;
  u32 step;
  u8 multiPass;
  u32 multiPassMode, passMark;
  u8 stillPathFlags;
  u32 visionMode;
  i32 captureIndex;
  u8 bracketType;
};

namespace AlgoBES {
// The scaler's reach: a crop at most kMaxDownscale times its output (the
// driver's largest step, 4.0: it caps a longer one, which would show only
// the crop's top-left part) and no output larger than its crop (the driver
// refuses one).
enum : u32 { kMaxDownscale = 4, kMaxUpscale = 1 };

// The rounded 16.16 step crop / output, in integers.
inline u32 DdaStep(u32 crop, u32 out) { return out ? u32((u64(crop) * 131072 / out + 1) / 2) : 0; }
// Whether a scaler can take crop to out.
bool Reachable(u32 cropW, u32 cropH, u32 outW, u32 outH);
// Whether the scaler takes crop to out each way: a shrink of at most
// kMaxDownscale, an enlargement of at most kMaxUpscale. The host's commands
// judge their outputs and crops by it; an empty crop or output is not
// judged (true).
inline bool ScaleReachable(u32 cropW, u32 cropH, u32 outW, u32 outH) {
  if (cropW == 0 || cropH == 0 || outW == 0 || outH == 0) return true;
  return u64(cropW) <= u64(outW) * kMaxDownscale && u64(cropH) <= u64(outH) * kMaxDownscale &&
         u64(outW) <= u64(cropW) * kMaxUpscale && u64(outH) <= u64(cropH) * kMaxUpscale;
}
// The warp mode of an output width.
inline u32 WarpMode(u32 width) { return width <= 1024 ? 2 : width <= 2048 ? 1 : 0; }
// An output's zoom factor (x 1024) from its sizes and the crop zoom.
u16 Zoom(u32 width, u32 height, u32 refWidth, u32 refHeight, u32 zx, u32 zy);
// The intersection of two rectangles (empty: zero width and height).
sAlgoBESRect Clip(sAlgoBESRect const& a, sAlgoBESRect const& b);

// The resize of the raw frame to the vision output.
struct sVisionResize {
  u32 cropX, cropY, cropW, cropH;  // in the sensor window
  float fx, fy;
  u32 codeX, codeY;  // pre-scale codes
  bool wide;         // W > 4096: halved horizontally
  u32 srcW, srcH;    // after the pre-scale
  u32 resX, resY, resW, resH;  // the crop after the pre-scale
};
u32 PreScaleCode(float factor, bool force);
// False (nothing planned) for a zero output or sensor size.
bool VisionResize(u32 W, u32 H, u32 Wo, u32 Ho, bool force, sVisionResize* out);

// The depth engine's pre-scale shift along one axis for an input of `in`
// pixels and an output of `out`: along rows the input is first brought
// under 2,048 pixels; a further 1, 2 or 3 for a remaining ratio in (4, 8],
// (8, 16] or (16, 32]. 0 for a zero output.
u32 GdePreShift(u32 in, u32 out, bool rows);
// The part-model input's pre-scale: none while both ratios are at most 4;
// else factor 1, or 2 when the output fits a quarter of a wide (> 2048)
// input.
struct sDpmPreScale {
  bool on;
  u32 factor;
};
sDpmPreScale DpmPreScale(u32 W, u32 H, u32 Dw, u32 Dh);
// The part-model input's run: every frame without a decimation service or
// on the first call; else when its slot is due at a rate of 7680 / the
// frame rate (fps x 256) while the depth output is on for video, else at
// the metadata's rate. A frame rate of 0 runs at rate 1.
float DpmRate(bool depthVideo, u16 frameRate, float metadataRate);

// The destination mask of a frame; updates the channel's flags and
// destMask[flow], and answers the mask.
u32 DestSetup(sAlgoBESChannel& b, sAlgoDestFrame const& f);
}  // namespace AlgoBES

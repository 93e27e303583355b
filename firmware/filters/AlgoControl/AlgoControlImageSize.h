// Image sizes of the back end: the frame values image capture gives the
// processing controller for them, and the channel state the size setup keeps
// (settings it reads, sizes and windows it writes for the block setups).
#pragma once

#include <stddef.h>

#include "common/BTRect.h"
#include "filters/Framevault/FramevaultFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

class CBuffer;
struct sFrameExtraInfo;

#pragma pack(push, 1)
struct sAlgoSizeMeta {
  u32 frameWidth, frameHeight;
  u8 besOut0Override;  // the frame dictates back-end scaler output 0's size
  u32 besOut0Width, besOut0Height;
  sBTRect processingCrop;
  struct {
    u16 width, height;
  } fsclOutputSize;
  sBTRect besCropFrame[3];
  sBTRect besCropFrameBase[3];
  sBTRect previewValidWindow, stillValidWindow;
  struct {
    u16 x, y, width, height;
  } sensorWindow;
  sBTRect feCrop;
  u32 beInputWidth, beInputHeight;
  sBTRect sensorCrop;
  u32 frameMode;    // 2 or 3: the valid-picture windows apply
  u32 rawPathMode;  // 1: also sized for the second raw scaler
  u8 groupCameraCount;  // low 4 bits
  u8 captureKind;       // 5: the section-19 word and the LTC flag are kept
  // Reported in the host metadata as they come.
  u32 lateFrameInfo[10];  // [0] 0: not given yet
  u16 lateFrameInfo10;
  u8 altGainFlag;
  float calibration[15];  // section 30
  u16 calibrationWord;
  u8 temporalHint;
  u32 lightSourceType;  // bits 8-11: the kind of light source
};
#pragma pack(pop)

// Within sMetaData::owners: after the words image capture writes at fixed
// places of the record (its two linearisation curves with their scale
// words, record bytes 5236-7303, and its black-level vectors and white
// scale, record bytes 7928-7999), before the white-balance share; the host
// report's frame values follow it. The controller's other shares assert
// that they stay clear of it.
enum : u32 {
  kAlgoSizeMetaOffset = 5392,
  kAlgoCaptureCurvesEnd = 7304 - offsetof(sMetaData, owners),
  kAlgoCaptureBlackEnd = 8000 - offsetof(sMetaData, owners),
};
static_assert(kAlgoSizeMetaOffset >= kFramevaultFrameMetaOffset + sizeof(sFramevaultFrameMeta),
              "after the frame history's share");
static_assert(kAlgoSizeMetaOffset >= kAlgoCaptureCurvesEnd && kAlgoSizeMetaOffset >= kAlgoCaptureBlackEnd,
              "clear of the words image capture writes at fixed places");
static_assert(kAlgoSizeMetaOffset + sizeof(sAlgoSizeMeta) <= 6144, "ends before the white-balance share");

inline sAlgoSizeMeta* AlgoSizeMeta(sMetaData* m) {
  return reinterpret_cast<sAlgoSizeMeta*>(m->owners + kAlgoSizeMetaOffset);
}

struct sAlgoXY16 {
  u16 x, y;
};
struct sAlgoSize16 {
  u16 width, height;
};
struct sAlgoRect16 {
  u16 x, y, width, height;
};
struct sAlgoCorners16 {
  u16 x0, y0, x1, y1;
};
struct sAlgoRegion {
  u32 x, y, width, height;
};
struct sAlgoGrid {
  i32 startX, startY;  // 16.16 block units
  u16 blockW, blockH;
};
struct sAlgoClip {
  i32 dx, dy;
  u32 width, height;
};

// The descriptor's image-size share (sAlgoControlChDescr derives from it).
struct sAlgoControlSizeState {
  // Settings: command handlers and start of frame.
  u8 rnfWidthShift;  // 0 or 1
  u8 dualRsclActive;
  u8 yuvHalfRes;
  u8 fscl;
  u16 outW[3], outH[3];
  u8 En[3];
  u16 outExtraH[3];
  u16 outCanvasW[3], outCanvasH[3];
  u8 bVIOReplay;
  u32 auxSclCascade;
  u8 tileGDC[4];
  u8 forceMasterStillAdjust;
  u8 inputOverride;

  // Written per frame.
  sAlgoXY16 sensorOrigin;
  u16 rawInW, rawInH;
  u16 rsclInW, rsclInH;
  u16 rsclHalfW, rsclHalfH;
  u16 rnfW, rnfH;
  u16 demW, demH;
  u16 yuvW, yuvH;
  sBTRect sensorCropCopy, feCropCopy, procCropCopy;
  u16 fsclOutW, fsclOutH;
  sBTRect besCropWork[3], besCrop[3], besCropBase[3];
  u16 noiW, noiH;
  u16 noiPrevW, noiPrevH;
  u16 clrW, clrH;
  u8 sizeChanged;
  u16 besSrcW, besSrcH;
  u8 stillFullRes;
  sAlgoRegion ltmRegion, slaveLtmRegion;
  sAlgoGrid ltmGrid, slaveLtmGrid;
  u8 slavePreviewLtmValid, slaveStillLtmValid;
  sAlgoCorners16 ltmRect;
  struct {
    i32 x, y;
  } ltmGridStart;
  sAlgoSize16 ltmBlock;
  u32 thumbRegion[4], localHistRegion[4];  // x0, y0, x1, y1
  sAlgoSize16 thumbSize, cellSize;
  sAlgoSize16 blockSizeCopies[2];
  u8 sizesValid;
  sAlgoRect16 stillOutRect;
  sAlgoClip stillCropClip;
  sBTRect validWindow, validWindowVideo, validWindowStill;

  // Reported in the host metadata.
  u8 ltmEnabled;
  u8 visOn;  // video stabilisation on
  u8 sbsEn;
  u8 groupSyncPending;
  u32 groupRequest;  // the channel's multi-camera group request word
  u32 depthMode[3];
  u8 depthTableValid;
  u8 depthTable[512];
  u8 extraData[36];
  u8 luxState[5];
  sBTRect visionWindow;  // in the vision domain
  u8 visionOn;
  u8 yccEn;
  u32 channelWord;
  struct {
    u8 enable;
    u8 flags[2];
    u16 a, b, c, d;  // border x, border y, cell width, cell height
    u8 block[50];
  } dpm;
  u8 pdpInput[2];  // the two phase-detection inputs on
  u8 wbManualMode;  // 2: manual gains and matrix; 0: the frame's white-balance result
  u16 lastWbGains[4];
  i16 lastCcm[9];
  struct {
    u32 gain0;
    u16 gain1, gain2;
  } colourGains;
  u8 ctfManual;
  float ctfManualTable[16];
  u8 noiFlags;  // bit 3: temporal-filter lock
  u8 ltmFlag;
  CBuffer* gammaCurve;  // 257 u16
  u8 gammaCurveId;
  i32 ltmFrame;  // frame of the LTM result in use
  u32 ltmLag;
  u16 hithWeights[6];  // histogram weights
  u32 hithConfig[2];
};

// The records of the global tone curve: the RGB histogram it is computed
// from, the request the processing controller sends with each histogram,
// the result record the tone-curve filter posts, the two host metadata
// sections it fills and the HDR exposure-ratio recommendation. All are byte
// images shared with the controller, the auto-exposure filter and the host:
// packed, with sizes and offsets fixed below.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

enum : u32 { kToneHistBins = 256, kToneCurvePoints = 257 };

// Which histogram the cumulative luma is taken from: the Y histogram, or the
// RGB sum plus green once more (source 2, the one the controller sends).
enum eHistSelSrc : u32 { HIST_SEL_SRC_Y = 0, HIST_SEL_SRC_RGB = 1, HIST_SEL_SRC_RGBG = 2 };

#pragma pack(push, 1)

// Four 256-bin histograms of a processed frame.
struct sRGBHistStats {
  u32 r[kToneHistBins];
  u32 g[kToneHistBins];
  u32 b[kToneHistBins];
  u32 y[kToneHistBins];
};

// Host section 5: the applied curve state and the working parameters.
struct sCIspMetaDataSharedToneCurve {
  u16 changed;
  u16 blackLevelParam;
  u16 black;
  u16 scale;
  u16 slope0;
  u16 slope1;
  u32 hold;  // written by the filter
  u16 whiteWeight;
  u16 linearityWhite;
  u16 maxAdjustment;
  u16 linearityBlack;
};

// The histogram record (host section 1 holds one after an 8-byte header).
struct sCIspHistMetaData {
  u32 header;  // first byte: the histograms are valid
  u32 r[kToneHistBins];
  u32 g[kToneHistBins];
  u32 b[kToneHistBins];
  u32 rgbSum[kToneHistBins];
};

// The tone-curve filter's output payload.
struct sToneCurveMetaData {
  u16 curve[kToneCurvePoints];
  u8 hostSectionValid;
  u8 pad515;
  sCIspMetaDataSharedToneCurve host;
  sCIspHistMetaData hist;
  u32 frameFlags;
};

// The extra bytes of each histogram message from the processing controller.
struct sToneCurveRequest {
  u8 aeSettled;
  u8 aeSecond;
  u8 hold;
  u8 unused3;
  u8 histogramOnly;
  u8 reinitialise;
  u8 pad6[2];
  u32 captureMode;  // 5 and 6: reprocessing
  u32 histSource;   // eHistSelSrc
  u16 curveId;
  u16 sceneLux;
  u16 gain;           // for the black level: the frame's AE bias, 8.8
  u16 exposureRatio;  // tag: the ratio the histogram was taken at, 8.8
  u8 unused24[4];
};

// The recommendation posted on "hdrOut" to auto-exposure.
struct sAEHDRExposureOutputMeta {
  u8 changed;
  u8 held;
  u8 pad2[2];
  u32 mode;  // 1 exposure ratio, 0 AE bias
  u16 value;           // x 256
  u16 filterStrength;  // x 256
  u16 filteredScore;   // x 256
  u16 target;          // x 256
};

#pragma pack(pop)

enum : u32 {
  kToneCurvePayloadSize = 514,   // the payload size of a posted result: the curve alone
  kToneHostHistHeader = 8,       // bytes before the histogram record in host section 1
  kToneHostSectionHist = 1,
  kToneHostSectionCurve = 5,
  kToneCurveMessageExtra = 16,   // extra bytes of "gammaOut" and "hdrOut" messages
};

static_assert(sizeof(sRGBHistStats) == 4096);
static_assert(sizeof(sCIspMetaDataSharedToneCurve) == 24);
static_assert(offsetof(sCIspMetaDataSharedToneCurve, hold) == 0x0C);
static_assert(offsetof(sCIspMetaDataSharedToneCurve, whiteWeight) == 0x10);
static_assert(offsetof(sCIspMetaDataSharedToneCurve, linearityBlack) == 0x16);
static_assert(sizeof(sCIspHistMetaData) == 4100);
static_assert(sizeof(sToneCurveMetaData) == 4644);
static_assert(offsetof(sToneCurveMetaData, hostSectionValid) == 514);
static_assert(offsetof(sToneCurveMetaData, host) == 516);
static_assert(offsetof(sToneCurveMetaData, hist) == 540);
static_assert(offsetof(sToneCurveMetaData, frameFlags) == 4640);
static_assert(sizeof(sToneCurveRequest) == 28);
static_assert(offsetof(sToneCurveRequest, reinitialise) == 5);
static_assert(offsetof(sToneCurveRequest, captureMode) == 8);
static_assert(offsetof(sToneCurveRequest, histSource) == 12);
static_assert(offsetof(sToneCurveRequest, curveId) == 16);
static_assert(offsetof(sToneCurveRequest, sceneLux) == 18);
static_assert(offsetof(sToneCurveRequest, gain) == 20);
static_assert(offsetof(sToneCurveRequest, exposureRatio) == 22);
static_assert(sizeof(sAEHDRExposureOutputMeta) == 16);
static_assert(offsetof(sAEHDRExposureOutputMeta, mode) == 4);
static_assert(offsetof(sAEHDRExposureOutputMeta, value) == 8);
static_assert(offsetof(sAEHDRExposureOutputMeta, target) == 14);

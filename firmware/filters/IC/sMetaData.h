// The per-frame internal metadata record: created by the capture object for
// every frame (from defaults after a start, else as a copy of its
// predecessor), carried with the frame in a buffer of the "ICMeta" pool and
// amended downstream. The record is packed; every field is reached by name.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

#pragma pack(push, 1)

// The white-balance block (912 bytes), copied whole from each white-balance
// result unless the record is locked.
struct sMetaDataWB {
  u32 reserved0;
  u16 flags;  // bits 2-3 cleared per frame
  u16 reserved1;
  u16 gains[4];         // R, Gr, Gb, B in 4.12
  u16 appliedGains[4];  // as applied
  u16 gains2[4];
  u32 reserved2;
  u16 colourTemperature;  // 0x2000 by default
  u32 markers[2];         // 0xdeadbeef
  u8 ccmValid;
  s16 ccm[9];       // 3x3 in 4.12, rows sum to 4096
  u16 ccmScale[2];  // 1.0 in 2.14
  u8 defaultsUsed;
  u8 reserved3;
  u32 reserved4;
  u8 reserved5;
  u32 reserved6;  // -1
  u16 reserved7;
  u8 block392[392];
  u16 reserved8;
  u32 reserved9;
  u8 owner[432];  // the white-balance owner's
};

struct sMetaData {
  // Header and frame identity.
  u8 valid;
  u32 frameNumber;
  u64 frameTimestamp;
  u32 readoutSpanUs;
  u32 imageHeight;
  u32 imageWidth;
  u32 imageRegion[4];  // x, y, width, height; the height is the SIFR height
  u32 inputSource;
  u16 blackLevel;  // pedestal scaled to 16 bits
  u16 rangeGain;
  u16 frameRate;  // fps x 256
  float decimationRatio;
  u8 cameraId;
  u8 firstFrame[2];
  u16 pixelFormatWord;
  u8 sifrFlag;
  u8 skipFlag;
  u32 shadingWords[3];
  u16 wbGains[4];
  u32 pixelFormat;
  u64 formatWord;
  u64 modeWord;  // bits 8-15 the delivered streaming mode
  u8 inUse;

  // Per-frame AF block and its counters.
  u8 afBlock[84];
  u32 afCounters[2];

  // Exposure block.
  u32 exposureClocks;
  u32 exposureUs;
  u32 mainClock;
  u16 gains[4];  // analogue first, 8.8
  u32 frameLengthLines;
  u32 exposureConst60;
  u32 exposureConst180;
  u32 exposureCounters[2];
  u32 exposureWord;  // 0x10000100
  u32 frameType;     // 2: every second frame delivered, 4: flood frame
  u32 exposureConst180b;
  u32 exposureConst200;
  u32 exposureUnity;
  u8 exposureTable[1024];
  u16 pixelMaxValue;
  u16 gainUnity[2];
  u64 exposureMask;  // 0xffffffff00000000
  u64 lensMoveMarker;
  u16 exposureReserved0;
  u32 isoValue;
  u32 exposureReserved1;
  u64 exposureAllOnes;
  float exposureUnityFloat;

  // AE limits block.
  u32 aeLimit0;
  u32 aeProjectorVb;
  u32 aeFrameTimeQuarter;
  u16 aeGains[4];
  u32 aeNonImageSize;
  u8 aeFlags;
  u8 aeNonImage2;
  u32 aeUnity;
  u16 aeReserved;

  // Focus block.
  u8 focusValid;
  u16 focusReserved0;
  u32 focusFlags;  // low three bits cleared each frame
  u16 focusPosition;
  u8 focusReserved1;
  u8 focusReserved2;
  u16 focusMoving;
  u32 lastLensMoveMarker;
  u8 afStatMode;
  u32 afStatConfig[5];
  u32 focusAllOnes0;
  u16 focusReserved3;
  u32 focusAllOnes1;
  u8 focusReserved4;
  u16 focusPosition2;
  float focusSensitivity;
  u32 defaultFocusInfo[3];
  u32 logicalFocusPosition;

  sMetaDataWB wb;

  // Split phase-detection block.
  u8 spdEnable;
  u8 spdStatus;
  u64 spdCaptureTime;
  u32 spdWindow[3];  // start x, start y, size
  u32 spdOffsets[2];
  u32 spdDataType;

  // Sensor and mode block.
  u8 hdr;
  u32 modeAllOnes16;  // 0xffff
  u16 modeReserved0;
  u8 modeReserved1;
  u32 fesCrop[4];
  u16 configIndex;
  u16 crop[4];
  u32 imageLineCount;
  u16 sensorFrameWidth;
  u16 sensorFrameHeight;
  u8 notSifrDma;
  u16 windowScale[2];
  u32 lightingWord;  // 1 suppresses the statistics request
  u8 croppingOn;
  u32 sensorModeId;
  u32 dynamicBlc[4][4];
  u8 blcFlag;
  u16 blcUnity;
  u32 projectorMetaWord;
  u8 projectorSafety;
  u32 captureRequest;
  u64 modeReserved2;
  u32 sensorModeWidth;
  u32 sensorModeHeight;
  u8 modeOne0;
  u8 modeReserved3;
  u32 modeOne1;

  // Tail block.
  u32 projectorStatus;
  u16 tailReserved0;
  u8 tailReserved1;
  u32 tailReserved2;
  float tuning[4];
  u8 sifrOn;
  u8 tailReserved3;
  u8 tailReserved4;
  u8 splitPdOn;
  u8 tailReserved5;
  float tailUnity;
  u16 tailUnity412;
  u8 copied16[16];
  float tailPair[2];
  u8 tailEight;
  u32 tailOne;
  u32 tailReserved6;
  u64 tailReserved7;

  // Capture's per-frame marks that the list above leaves unplaced.
  u32 captureType;  // 2 and 3: full-resolution capture
  u8 fullResolution;
  u8 wbLocked;  // keep the white-balance block of the predecessor
  u8 splitPdFlag;
  u8 frameSent;

  // The parts that the statistics, 3A, processing-control, face, depth and
  // lens subsystems own. Shares in use (offsets within this array): the
  // pair's distortion fields from 640, the back pair's focus estimate from
  // 1472, the set-ups' frame values from 1536, the face-detection set-up's
  // from 1792,
  // the face network's detection request at 2048, the statistics filter's
  // from 2107, the frame history's from 3939, the processing controller's
  // first set-up's from 4944, its frame values from 5120, its image sizes from 5392 (with its
  // host report's values after them), white balance's from 6144,
  // the statistics filter's master table 6603-7630, the tone curve's from
  // 7640, the hardware controller's from 7680, its back end's from 8000.
  // Each share's header asserts
  // that it stays clear of its neighbours.
  u8 owners[10744 - 2613];
};

#pragma pack(pop)

// Size and field offsets, fixed: every user of the record relies on them.
static_assert(sizeof(sMetaDataWB) == 912, "white-balance block is 912 bytes");
static_assert(sizeof(sMetaData) == 10744, "sMetaData is 10,744 bytes");
static_assert(offsetof(sMetaData, valid) == 0);
static_assert(offsetof(sMetaData, frameNumber) == 1);
static_assert(offsetof(sMetaData, frameTimestamp) == 5);
static_assert(offsetof(sMetaData, readoutSpanUs) == 13);
static_assert(offsetof(sMetaData, imageHeight) == 17);
static_assert(offsetof(sMetaData, imageRegion) == 25);
static_assert(offsetof(sMetaData, inputSource) == 41);
static_assert(offsetof(sMetaData, frameRate) == 49);
static_assert(offsetof(sMetaData, cameraId) == 55);
static_assert(offsetof(sMetaData, skipFlag) == 61);
static_assert(offsetof(sMetaData, modeWord) == 94);
static_assert(offsetof(sMetaData, afBlock) == 103);
static_assert(offsetof(sMetaData, exposureClocks) == 195);
static_assert(offsetof(sMetaData, gains) == 207);
static_assert(offsetof(sMetaData, frameType) == 239);
static_assert(offsetof(sMetaData, exposureTable) == 255);
static_assert(offsetof(sMetaData, lensMoveMarker) == 1293);
static_assert(offsetof(sMetaData, focusValid) == 1355);
static_assert(offsetof(sMetaData, focusPosition) == 1362);
static_assert(offsetof(sMetaData, wb) == 1426);
static_assert(offsetof(sMetaData, wb) + offsetof(sMetaDataWB, ccm) == 1473);  // the odd one
static_assert(offsetof(sMetaData, spdEnable) == 2338);
static_assert(offsetof(sMetaData, fesCrop) == 2380);
static_assert(offsetof(sMetaData, configIndex) == 2396);
static_assert(offsetof(sMetaData, lightingWord) == 2419);
static_assert(offsetof(sMetaData, captureRequest) == 2500);
static_assert(offsetof(sMetaData, projectorStatus) == 2526);
static_assert(offsetof(sMetaData, tuning) == 2537);
static_assert(offsetof(sMetaData, captureType) == 2605);
static_assert(offsetof(sMetaData, owners) == 2613);

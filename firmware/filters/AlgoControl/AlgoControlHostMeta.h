// Where the processing controller's fields lie in the host metadata record's
// sections (the record and its section table are sCIspMetaDataShared.h's).
#pragma once

#include <stddef.h>

#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
// Section 0, from byte 0x204 (a part image capture leaves free).
struct sHostMetaAlgoInput {
  u32 late[10];  // late frame information; late[0] 0: not yet given
  u16 late10;
  u16 pad;
  u32 syncCount;  // the multi-camera statistics sync report
  u32 syncRatio;  // unsigned 16.16
  u8 syncFlag;
  u8 yuvHalfRes;
  u8 pdpSecond;
  u8 pad2;
  u16 reportedCrop[2][4];  // x, y, width, height in sensor coordinates
  u16 validWindow[4];
  u16 validSize[2];
  u16 stillCrop[4];
  u16 stillCropSize[2];
  u16 stillRect[2][4];
  u16 stillSize[2];
};

// Section 6: the LTM region, block size and grid start.
struct sHostMetaLTMGeometry {
  u16 x0, x1, y0, y1;
  u32 blockSize;  // width | height << 16
  i32 startX, startY;
  u16 spare;
  u16 pad;
};

// Section 19's head: its first word and the block size in sensor units.
struct sHostMetaLTMHead {
  u32 word0;
  u16 blockW, blockH;
};

// Section 32: the depth mode chosen by the output's aspect ratio.
struct sHostMetaDepth {
  u32 mode[2];  // the first mode word, then the one the aspect ratio picks
  u8 table[512];
};

// One camera's summary in section 34.
struct sHostMetaGroupEntry {
  u16 valid;          // 1
  u16 channelWord;    // section 0's channel
  u32 input[13];      // section 0's first thirteen words
  u8 noGroupRequest;  // 1: the camera's group request word is 0
  u8 pad;
  u16 channel;
  u16 outW, outH;     // back-end output 2 for a still-queue frame, else 0
  u32 exposure[9];    // section 2's first nine words
  u32 masterExposure;  // the group record's section-2 word 0
  u32 colour[5];       // section 3's first five words
  u8 pad2[12];
  u16 pairValue;  // byte 136: the frame history's section-28 value
  u8 pad3[2];
  u8 colourBlock[24];  // section 3's bytes 20 to 43
  u8 rest[kHostMetaGroupEntrySize - 164];
};
// Section 1's head: lux adaptation and the statistics windows.
struct sHostMetaLux {
  u32 luxLevel;
  u32 luxScaled;  // 1: the lux scale is not 0
  u16 luxState[5];
  u8 stillActive;
  u8 pad;
  u16 statWindow[3][4];  // x, y, width, height in sensor coordinates
  u8 visionOn;
  u8 pad2[3];
  u32 channelWord;
};

// Section 27's head: the DPM output description.
struct sHostMetaDPM {
  u32 word0;  // 1
  u8 enable;
  u8 cleared[65];
  u8 flags[2];
  u16 a, b, c, d;
  u16 columns, rows;
  u16 four[2];
  u16 width, height;
  u16 cellsX, cellsY;  // (W - 8) / 5, (H - 8) / 5
  u16 rect[4];         // (0, 0, W, H) in the frame's domain
  u8 block[50];
};

// Section 7's block state.
struct sHostMetaBlocks {
  u8 rnfEnabled, dpcEnabled, fpcEnabled, pdpEnabled, ctfEnabled;
  u8 altGain;  // the alternative gains are in use and the light is not of kind 1
  u8 cleared;
  u8 pad;
  u16 wbGains[3];  // R, Gr, B of the four
  i16 ccm[9];
};

// Section 8: colour gains, temporal filter, block flags, LTM lag, tone curve.
struct sHostMetaColour {
  u32 colourGain0;
  u16 colourGain1, colourGain2;
  i32 ctf[16];  // x 65536
  u8 ltcFlag, clutEnabled, tfLock, ltmFlag, cleared, pad;
  u16 pad2;
  u32 ltmLag;
  u16 toneCurve[257];
  u8 toneCurveId;
  u8 pad3;
};

// The histogram layout a processed frame's record carries to the flow.
struct sAlgoHITHInfo {
  u8 flags;  // bits 0-5 non-zero weights, 6 and 7 the two configuration words
  u16 noiW, noiH;
  u16 thumbW, thumbH;
  u8 cellW, cellH;
  u16 localHistW, localHistH;
  u16 blockSizes[4];
};

// Section 30: calibration values in fixed point.
struct sHostMetaCalibration {
  i32 value[15];  // the first fourteen x 1,000,000, the last x 1,000
  u16 word;
};
#pragma pack(pop)

enum : u32 {
  kHostMetaAlgoInputOffset = 0x204,
  kHostMetaSection8TFLock = 74,  // section 8's temporal-filter lock flag
};
static_assert(offsetof(sHostMetaColour, tfLock) == kHostMetaSection8TFLock);
static_assert(offsetof(sHostMetaColour, ltmLag) == 80 && offsetof(sHostMetaColour, toneCurve) == 84);
static_assert(kHostMetaAlgoInputOffset + sizeof(sHostMetaAlgoInput) <= 0x288, "inside section 0's free part");
static_assert(sizeof(sHostMetaLTMGeometry) == 24);
static_assert(sizeof(sAlgoHITHInfo) == 23, "fits a processed frame's 24-byte histogram record");
static_assert(offsetof(sHostMetaLux, statWindow) == 20 && offsetof(sHostMetaLux, channelWord) == 48);
static_assert(offsetof(sHostMetaDPM, columns) == 80 && offsetof(sHostMetaDPM, rect) == 96);
static_assert(sizeof(sHostMetaGroupEntry) == kHostMetaGroupEntrySize);
static_assert(offsetof(sHostMetaGroupEntry, pairValue) == 136);
// The host reads these places (section-relative): keep them.
static_assert(kHostMetaAlgoInputOffset + offsetof(sHostMetaAlgoInput, syncCount) == 0x230);
static_assert(kHostMetaAlgoInputOffset + offsetof(sHostMetaAlgoInput, reportedCrop) == 0x23C);
static_assert(kHostMetaAlgoInputOffset + offsetof(sHostMetaAlgoInput, validWindow) == 0x24C);
static_assert(kHostMetaAlgoInputOffset + offsetof(sHostMetaAlgoInput, stillCrop) == 0x258);
static_assert(kHostMetaAlgoInputOffset + offsetof(sHostMetaAlgoInput, stillRect) == 0x264);
static_assert(offsetof(sHostMetaGroupEntry, channel) == 58 && offsetof(sHostMetaGroupEntry, outW) == 60);

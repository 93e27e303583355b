// Where the processing controller's fields lie in the host metadata record's
// sections (the record and its section table are sCIspMetaDataShared.h's).
#pragma once

#include <stddef.h>

#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/lumoTypes.h"

class CBuffer;

enum : u32 { kHostMetaAwbSummaryBytes = 24, kHostMetaAwbStatsBytes = 4100 };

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
  u8 awbStats[kHostMetaAwbStatsBytes];  // the white-balance statistics copy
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
  u16 blackLevel;
  struct {
    u8 knob, mode[2];
    u32 word;
    u16 strength[4];  // cut from u32
    u16 radial16[3];
    u32 radial32[2];
  } rnf;
  u8 mbnr[3][16];  // video, still, alternative kind
  u8 procKind;     // 0 video, 1 still, 2 alternative kind
  u8 tuning[2];
  u16 statWindowWord;
  u16 values[2];
  u16 gainSet[2][3];  // first, second and fourth of four
  u8 cleared2;
  u8 pad2[3];
  u32 word;
  u32 row0[4];
  u8 rowGap[20];  // the first two rows lie 36 bytes apart
  u32 row1[4], row2[4], row3[4];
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
  u8 colourData[18];  // the channel's colour data, two blocks
  u8 colourData2[12];
  u16 pad4;
  u32 ltmKey;
  u8 ltmResultFlag;
  u8 ltmBlocks[66];  // the LTM result's per-block data
  u8 pad5;
  u32 awbWord;
  u8 metaByte;  // low byte of the frame's section-8 word
  u8 pad6[3];
};

// Section 4: two frame values and the LTM key.
struct sHostMetaSection4 {
  u32 words[2];
  u16 ltmKey;
  u16 pad;
};

// Section 9: the noise filter's state.
struct sHostMetaNoise {
  u16 a[3];
  u32 b;
  u8 c[3];
  u16 d;
  u32 e[2];
  u8 f;
};

// Section 19: the LTM grid description, the curve grid and the global curve.
struct sHostMetaLTMCurves {
  u32 word0;
  u16 blockW, blockH;
  u8 enable, columns, rows, nodeColumns, nodeRows;
  u16 stride;
  u8 flag;
  u8 format[3];  // 60 or 33, 33, 27 or 0
  u8 constants[4];  // 1, 2, 1, 2
  u8 metaConfig;
  u16 values[2];  // the result's two values x 256
  u32 wide[2];    // a u64 as two words
  u16 half;
  u8 byte;
  u8 pad;
  u32 key;
  u8 pad2[20];
};
enum : u32 {
  kHostMetaSection19Size = 35900,
  kHostMetaLTMGridOffset = 64,
  kHostMetaLTMCurveOffset = kHostMetaSection19Size - 514,
  kHostMetaLTMGridMax = kHostMetaLTMCurveOffset - kHostMetaLTMGridOffset,
  kHostMetaLTMRequiredBit = 19,
};

// What the white-balance result buffer hands the host report.
struct sAlgoAwbHostRecord {
  u8 summaryValid, statsValid;
  u16 pad;
  u8 summary[kHostMetaAwbSummaryBytes];
  u8 stats[kHostMetaAwbStatsBytes];
  u32 word;
};

// What the LTM result buffer hands the host report, after the result
// record the controller reads (sLTMResultRecord).
struct sAlgoLtmHostReport {
  u8 enable, flag;
  u8 columns, rows;  // inner cells
  u16 stride;        // bytes between two node rows of the grid
  u16 half;
  float values[2];
  u64 wide;
  u8 byte;
  u8 pad[3];
  u32 key;
  u16 key16, spare;
  u8 blocks[66];
  u16 pad2;
  u32 gridBytes;     // bytes of the grid that follows this record
};

// The frame values the host report reads from the per-frame metadata.
struct sAlgoHostMetaFrame {
  u32 section4[2];
  u8 bracketFrameType;  // 15 to 17: bracketed
  u8 captureFlag;
  u8 temporalHints[2];
  u8 bracketIndex;  // 0 to 20
  u8 altKindFrame;
  u8 tuningRecord[10];
  u8 tuningBytes[2];
  u16 statWindowWord;
  u16 values[2];
  u16 gainSet[2][4];
  u32 word7;
  u32 rows[4][4];
  u32 word8;
};
#pragma pack(pop)

struct sMetaData;
sAlgoHostMetaFrame* AlgoHostMetaFrame(sMetaData* m);

// The descriptor's share of the host report (sAlgoControlChDescr::hostMeta).
struct sAlgoHostMetaChState {
  u16 blackLevelApplied;
  struct {
    u8 knob, mode[2];
    u32 word;
    u32 strength[4];
    u16 radial16[3];
    u32 radial32[2];
  } rnfFrameParams;
  u8 mbnrState[3][16];
  struct {
    u16 a[3];
    u32 b;
    u8 c[3];
    u16 d;
    u32 e[2];
    u8 f;
  } noiseState;
  u8 ltmMetaConfig;
  u8 colourData[18], colourData2[12];
  CBuffer* awbResult;  // sAlgoAwbHostRecord
  CBuffer* awbInput;   // its first 514 bytes: the curve of an input override
  void* sideband;      // the side-band input's record, null when it has no data
};
#pragma pack(push, 1)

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
static_assert(sizeof(sHostMetaBlocks) <= 396 && offsetof(sHostMetaBlocks, row1) - offsetof(sHostMetaBlocks, row0) == 36);
static_assert(offsetof(sHostMetaBlocks, row2) - offsetof(sHostMetaBlocks, row1) == 16);
static_assert(sizeof(sHostMetaColour) <= 772 && offsetof(sHostMetaColour, colourData) == 600);
static_assert(offsetof(sHostMetaColour, ltmKey) == 632 && offsetof(sHostMetaColour, awbWord) == 704);
static_assert(sizeof(sHostMetaSection4) <= 876 && sizeof(sHostMetaNoise) <= 188);
static_assert(sizeof(sHostMetaLTMCurves) == kHostMetaLTMGridOffset);
static_assert(offsetof(sHostMetaBlocks, blackLevel) == 32 && offsetof(sHostMetaBlocks, mbnr) == 63);
static_assert(offsetof(sHostMetaBlocks, procKind) == 111 && offsetof(sHostMetaBlocks, row0) == 140);
static_assert(offsetof(sHostMetaColour, ctf) == 8 && offsetof(sHostMetaColour, ltmBlocks) == 637);
static_assert(offsetof(sHostMetaLTMCurves, enable) == 8 && offsetof(sHostMetaLTMCurves, stride) == 13);
static_assert(offsetof(sHostMetaLTMCurves, format) == 16 && offsetof(sHostMetaLTMCurves, key) == 40);
static_assert(offsetof(sHostMetaLux, awbStats) == 52 && offsetof(sHostMetaLTMGeometry, spare) == 20);
static_assert(sizeof(sHostMetaLux) <= 4280);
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

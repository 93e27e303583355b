// Where the processing controller's fields lie in the host metadata record's
// sections (the record and its section table are sCIspMetaDataShared.h's).
#pragma once

#include <stddef.h>

#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/lumoTypes.h"

class CBuffer;

enum : u32 { kHostMetaAwbSummaryBytes = 24, kHostMetaAwbStatsBytes = 4100 };
// The processing controller's word in the capture's second-exposure section.
enum : u32 { kHostSecondExposureAltGain = offsetof(sCIspMetaDataSharedSecondExposure, altGainFlag) };

#pragma pack(push, 1)
// Section 0, from byte 0x230 (a part image capture leaves free; the
// back-end set-up owns 0x220-0x223, its master/slave offset).
struct sHostMetaAlgoInput {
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

// Section 0 at 0x296: late frame information (late[0] 0: not yet given),
// between the replay crop selector (0x295) and the zoom factors (0x2C0).
struct sHostMetaLateInfo {
  u32 late[10];
  u16 late10;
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
// Section 1 (4,280 bytes), shared by the back-end set-up (the output head
// and the output record) and the host report (the white-balance statistics
// copy and the lux record).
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
struct sHostMetaSection1 {
  u16 formatClass;  // back end: 1 unless the output format without its low bit is 4
  u16 version;      // back end: 4
  u16 outW, outH;   // back end: the output size
  u8 awbStats[kHostMetaAwbStatsBytes];  // report: the white-balance statistics copy
  u8 pad100C[0x1020 - 0x100C];
  u16 lineValue;    // back end, record version 10 and later
  u16 window[4];    // back end: the output window
  u8 paramA, paramB;
  u32 validRect[3][4];  // back end: main, secondary, still valid rectangles
  u8 rawNoiseStrength;  // 0x105C, the host's
  u8 pad105D[3];
  sHostMetaLux lux;     // report
  u8 pad1094[0x10A8 - 0x1094];
  u32 historyWord;      // 0x10A8, the frame history's
  u8 pad10AC[4280 - 0x10AC];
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

// Section 7's lens record of a focus-pixel frame: the gravity angle of each
// axis in degrees, the focus position (0-255), the stabiliser lens position
// and the focus distance in millimetres (0xFFFF infinity, 0 unknown).
struct sHostMetaPdpLens {
  i16 angle[3];
  i16 position;
  float x, y;
  u16 focusDistance;
  u16 zero;
};
static_assert(sizeof(sHostMetaPdpLens) == 20);

// Section 7 (396 bytes): block state, the raw noise filter's record, gains
// and matrix, MBNR records, the lens record and four rows of frame values.
// Bytes marked "host" are the host's requests for a replayed frame; the
// replay set-ups read the report's fields where the report writes them.
struct sHostMetaBlocks {
  u8 pad0[0x3E];
  u8 rnfEnabled;       // 0x3E
  u8 dpcEnabled;       // 0x3F, the replayed frame's DPC request
  u8 fpcEnabled, pdpEnabled;
  u8 rnfKnob;          // 0x42
  u8 ctfEnabled;
  u8 altGain;          // the alternative gains are in use and the light is not of kind 1
  u8 ctfKeepBypassed;  // 0x45 host
  u8 rnfKeepBypassed;  // 0x46 host
  u8 pdcBypass;        // 0x47 host
  u8 rnfMode0;         // 0x48, the first RNFConfig flag
  u8 cleared;
  u8 procKind;         // 0 video, 1 still, 2 alternative kind
  u8 rnfMode1;         // 0x4B
  u16 rnfSensorGain;   // 0x4C
  u16 rnfIspGain;      // 0x4E
  i16 blackLevel;      // 0x50, the black-level adjustment applied
  u16 statWindowWord;
  u32 rnfReserved;     // 0x54
  u16 wbGains[3];      // 0x58 R, Gr, B of the four
  i16 ccm[9];          // 0x5E
  u16 values[2];       // 0x70
  u16 gainSet[2][3];   // 0x74, 0x7A: first, second and fourth of four
  u16 wbGain4;         // 0x80, read with the second set as four gains
  u8 tuning[2];
  u8 cleared2;
  u8 pad85;
  u16 rnfColour[3];    // 0x86
  u32 rnfNoiseA;       // 0x8C
  u32 word90;
  u32 rnfNoiseB;       // 0x94
  u16 rnfGainA, rnfGainB;  // 0x98
  u32 word;            // 0x9C, the frame's section-7 word
  u8 sensorByte;       // 0xA0
  u8 pdpDisable;       // 0xA1 host
  u8 padA2[0xD8 - 0xA2];
  u16 secondMode;      // 0xD8 the binning factor
  u8 padDA[0xF0 - 0xDA];
  u8 blcOverride;      // 0xF0 host
  u8 padF1[3];
  u8 mbnr[3][16];      // 0xF4 video, still, alternative kind
  sHostMetaPdpLens lens;  // 0x124
  u32 row0[4];         // 0x138
  u8 rowGap[20];       // the first two rows lie 36 bytes apart
  u32 row1[4], row2[4], row3[4];
};

// Section 8 (772 bytes): block flags, the colour data, the tone curve the
// gamma block ran with (a replayed frame's curve), colour gains, temporal
// filter, LTM lag and result, the white-balance word.
struct sHostMetaColour {
  u8 ltcFlag, clutEnabled, tfLock, ltmFlag, cleared, metaByte;  // metaByte: low byte of the frame's section-8 word
  u8 colourData[18];   // 6: the channel's colour data, two blocks
  u8 colourData2[12];  // 24
  u16 toneCurve[257];  // 0x24
  u8 toneCurveId;
  u8 pad227;
  u8 firstFrame;       // 0x228, the host's
  u8 pad229[3];
  u32 colourGain0;     // 0x22C
  u16 colourGain1, colourGain2;
  i32 ctf[16];         // x 65536
  u32 ltmLag;
  u32 ltmKey;          // 632
  u8 ltmResultFlag;    // the LTM colour-matrix flag a replayed frame takes
  u8 ltmBlocks[66];    // the LTM result's per-block data
  u8 pad5;
  u32 awbWord;         // 704
  u8 pad6[772 - 708];
};

// Section 4 from byte 0x160, after what image capture writes there.
struct sHostMetaSection4 {
  u32 words[2];
  u16 ltmKey;
  u16 pad;
};

// Section 9 (188 bytes): the noise filter's and sharpening's record.
struct sHostMetaNoise {
  u8 pad0[2];
  u8 sharpenKnob;  // 0x02
  u8 pad3;
  u8 cnfEnable;    // 0x04, the chroma filter's enable as applied
  u8 cnfKnob;      // 0x05
  u8 pad6[0xA0 - 6];
  u16 level;       // 0xA0
  u8 nfKnob;       // 0xA2
  u8 padA3;
  u16 gainA, gainB, ispGain;  // 0xA4
  u16 padAA;
  u32 reserved;    // 0xAC
  u32 paramA, paramB;  // 0xB0
  u8 padB8[188 - 0xB8];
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
  // The global curve ends before what image capture repairs at 0x8A06
  // and the flash word at 0x8C34.
  kHostMetaLTMCurveOffset = 0x8800,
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

// What the host report takes of the frame's LTM result.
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
  // What the raw noise filter's set-up computed for the frame.
  struct {
    u8 knob, mode[2];
    u32 reserved;
    u32 sensorGain, ispGain, gainA, gainB;  // cut to u16 in the report
    u16 colour[3];
    u32 noiseA, noiseB;
  } rnfFrameParams;
  u8 mbnrState[3][16];
  // What the noise filter's and sharpening's set-ups computed.
  struct {
    u16 gainA, gainB, ispGain;
    u32 reserved;
    u8 nfKnob, cnfKnob, sharpenKnob;
    u16 level;
    u32 paramA, paramB;
    u8 cnfEnable;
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

// Section 0 at 0x28C: the finger-occlusion result processing control took
// last from the filter (valid 0 until one came), and whether it came since
// the channel's previous frame.
struct sHostMetaFingerOcclusion {
  u8 valid;
  u8 fresh;
  u16 probabilityByte;  // the probability x 255
  float probability;
};

// Section 0 from 0x204: what the miscellaneous set-up writes (the relative
// field of view as eight i16 thousandths, the master's shared word, the
// capture flag).
struct sHostMetaMiscInput {
  i16 relativeFov[8];
  u16 shared;
  u8 captureFlag;
};

enum : u32 {
  kHostMetaMiscInputOffset = 0x204,
  kHostMetaBEMasterSlaveOffset = 0x220,  // the back-end set-up's u16 pair
  kHostMetaAlgoInputOffset = 0x230,
  kHostMetaLateInfoOffset = 0x296,
  kHostMetaFingerOcclusionOffset = 0x28C,
  kHostMetaSection4Offset = 0x160,
  kHostMetaSection8TFLock = 2,  // section 8's temporal-filter lock flag
  kHostMetaSection7Bytes = 396,
  kHostMetaSection8Bytes = 772,
  kHostMetaSection9Bytes = 188,
  kHostMetaSection1Bytes = 4280,
};
static_assert(sizeof(sHostMetaBlocks) == kHostMetaSection7Bytes && sizeof(sHostMetaColour) == kHostMetaSection8Bytes);
static_assert(sizeof(sHostMetaNoise) == kHostMetaSection9Bytes && sizeof(sHostMetaSection1) == kHostMetaSection1Bytes);
// Section 7 where the replay set-ups and the host read it.
static_assert(offsetof(sHostMetaBlocks, rnfEnabled) == 0x3E && offsetof(sHostMetaBlocks, dpcEnabled) == 0x3F);
static_assert(offsetof(sHostMetaBlocks, rnfKnob) == 0x42 && offsetof(sHostMetaBlocks, ctfKeepBypassed) == 0x45);
static_assert(offsetof(sHostMetaBlocks, rnfKeepBypassed) == 0x46 && offsetof(sHostMetaBlocks, pdcBypass) == 0x47);
static_assert(offsetof(sHostMetaBlocks, rnfMode0) == 0x48 && offsetof(sHostMetaBlocks, rnfMode1) == 0x4B);
static_assert(offsetof(sHostMetaBlocks, rnfSensorGain) == 0x4C && offsetof(sHostMetaBlocks, rnfIspGain) == 0x4E);
static_assert(offsetof(sHostMetaBlocks, blackLevel) == 0x50 && offsetof(sHostMetaBlocks, rnfReserved) == 0x54);
static_assert(offsetof(sHostMetaBlocks, wbGains) == 0x58 && offsetof(sHostMetaBlocks, ccm) == 0x5E);
static_assert(offsetof(sHostMetaBlocks, values) == 0x70 && offsetof(sHostMetaBlocks, gainSet) == 0x74);
static_assert(offsetof(sHostMetaBlocks, rnfColour) == 0x86 && offsetof(sHostMetaBlocks, rnfNoiseA) == 0x8C);
static_assert(offsetof(sHostMetaBlocks, rnfNoiseB) == 0x94 && offsetof(sHostMetaBlocks, rnfGainA) == 0x98);
static_assert(offsetof(sHostMetaBlocks, pdpDisable) == 0xA1 && offsetof(sHostMetaBlocks, secondMode) == 0xD8);
static_assert(offsetof(sHostMetaBlocks, blcOverride) == 0xF0 && offsetof(sHostMetaBlocks, mbnr) == 0xF4);
static_assert(offsetof(sHostMetaBlocks, lens) == 0x124 && offsetof(sHostMetaBlocks, row0) == 0x138);
static_assert(offsetof(sHostMetaBlocks, row1) == 0x15C && offsetof(sHostMetaBlocks, row2) == 0x16C);
static_assert(offsetof(sHostMetaBlocks, row3) == 0x17C);
// Section 8.
static_assert(offsetof(sHostMetaColour, tfLock) == kHostMetaSection8TFLock);
static_assert(offsetof(sHostMetaColour, colourData) == 6 && offsetof(sHostMetaColour, colourData2) == 24);
static_assert(offsetof(sHostMetaColour, toneCurve) == 0x24 && offsetof(sHostMetaColour, firstFrame) == 0x228);
static_assert(offsetof(sHostMetaColour, ltmKey) == 632 && offsetof(sHostMetaColour, ltmBlocks) == 637);
static_assert(offsetof(sHostMetaColour, awbWord) == 704);
// Section 9.
static_assert(offsetof(sHostMetaNoise, sharpenKnob) == 0x02 && offsetof(sHostMetaNoise, cnfEnable) == 0x04);
static_assert(offsetof(sHostMetaNoise, cnfKnob) == 0x05 && offsetof(sHostMetaNoise, level) == 0xA0);
static_assert(offsetof(sHostMetaNoise, nfKnob) == 0xA2 && offsetof(sHostMetaNoise, gainA) == 0xA4);
static_assert(offsetof(sHostMetaNoise, gainB) == 0xA6 && offsetof(sHostMetaNoise, ispGain) == 0xA8);
static_assert(offsetof(sHostMetaNoise, paramA) == 0xB0 && offsetof(sHostMetaNoise, paramB) == 0xB4);
// Section 1: the back end's fields and the report's do not meet.
static_assert(offsetof(sHostMetaSection1, outW) == 4 && offsetof(sHostMetaSection1, awbStats) == 8);
static_assert(offsetof(sHostMetaSection1, lineValue) == 0x1020 && offsetof(sHostMetaSection1, window) == 0x1022);
static_assert(offsetof(sHostMetaSection1, paramA) == 0x102A && offsetof(sHostMetaSection1, validRect) == 0x102C);
static_assert(offsetof(sHostMetaSection1, rawNoiseStrength) == 0x105C && offsetof(sHostMetaSection1, lux) == 0x1060);
static_assert(offsetof(sHostMetaSection1, historyWord) == 0x10A8);
static_assert(offsetof(sHostMetaLux, statWindow) == 20 && offsetof(sHostMetaLux, channelWord) == 48);
// Section 19.
static_assert(sizeof(sHostMetaLTMCurves) == kHostMetaLTMGridOffset);
static_assert(offsetof(sHostMetaLTMCurves, enable) == 8 && offsetof(sHostMetaLTMCurves, stride) == 13);
static_assert(offsetof(sHostMetaLTMCurves, format) == 16 && offsetof(sHostMetaLTMCurves, key) == 40);
static_assert(kHostMetaLTMCurveOffset + 514 <= 0x8A06 && kHostMetaLTMCurveOffset > kHostMetaLTMGridOffset);
// Sections 0, 4, 6, 27, 34 and the flow's record.
static_assert(kHostMetaAlgoInputOffset + sizeof(sHostMetaAlgoInput) <= 0x288, "inside section 0's free part");
static_assert(kHostMetaMiscInputOffset + sizeof(sHostMetaMiscInput) <= kHostMetaBEMasterSlaveOffset);
static_assert(kHostMetaBEMasterSlaveOffset + 4 <= kHostMetaAlgoInputOffset);
static_assert(kHostMetaLateInfoOffset + sizeof(sHostMetaLateInfo) <= 0x2C0, "before the zoom factors");
static_assert(kHostMetaFingerOcclusionOffset >= offsetof(sCIspMetaDataSharedInput, frameSource) + 4 &&
                  kHostMetaFingerOcclusionOffset + sizeof(sHostMetaFingerOcclusion) <=
                      offsetof(sCIspMetaDataSharedInput, compressed),
              "between the frame source and the compression flag");
static_assert(kHostMetaSection4Offset >= offsetof(sCIspMetaDataSharedWhitePoint, pad15C) + 4);
static_assert(kHostMetaSection4Offset + sizeof(sHostMetaSection4) <= 876);
static_assert(sizeof(sHostMetaLTMGeometry) == 24 && offsetof(sHostMetaLTMGeometry, spare) == 20);
static_assert(sizeof(sAlgoHITHInfo) == 23, "fits a processed frame's 24-byte histogram record");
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

// What the statistics filter reads of a frame and writes about it: its
// share of the per-frame metadata record, the host-metadata sections it
// fills, the statistics header words that lay out the statistics buffer,
// and the pure computations of the buffer layout and of the per-frame gains.
#pragma once

#include <string.h>

#include "IspEngine/driver/Vuno/FE3AStatsVuno.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

// ---- the statistics share of the frame metadata ----

enum : u32 { kFEStatSlinEntries = 257 };

#pragma pack(push, 1)
struct sFEStatFrameMeta {
  u8 inputType;       // 1 read from memory, 2 on the fly, 4 memory on the fly, 5 special
  u8 rawFormat;       // 0-15, the raw input format index
  u8 packType;
  u8 memoryRun;       // a memory-read frame starts its source itself
  u8 alternateInput;  // the block reads the alternate input of the channel
  u8 doublePass;      // the frame passes the block twice
  u8 captureFlag;
  u8 afOverride[2];   // either set: the AF filters are left as they are
  u8 pdMode;          // phase-detection mode; 4 and 5 program the PDP stage last
  u8 afKernelMode;    // 2 selects the diagonal 2D kernels
  u8 bracket;         // a frame of a bracket burst
  u8 bracketIndex;    // 0 on its first frame
  u8 lastBracket;
  u8 ownSettings;     // a channel other than the master programs its own settings
  u8 floatingValid;   // floatingRect holds the floating AF window
  u8 slinPresent[2];  // a linearisation table came with the frame
  u8 builtinSlin;     // with builtinSlinWord: the built-in linearisation applies
  u8 reserved0[2];
  u32 firstPixel;
  u32 dataSource;     // written 18 or 19 for frames read from memory
  u16 doublePassWidth, doublePassHeight;
  u16 statsPreGain;        // 256 = 1.0
  u16 statsPreGainScaled;  // rewritten with the overflow factor
  u16 statsGainR, statsGainB;  // 0x4000 = 1.0
  u16 awbGain[3];              // red, green, blue; 0x1000 = 1.0
  u16 digitalGainMultiplier;   // 256 = 1.0
  u32 digitalGain;             // 0x2000 = 1.0
  u32 builtinSlinWord;
  i16 ccm[9];                  // row-major
  u16 reserved1;
  u32 floatingRect[4];         // x, y, width, height in thousandths
  u32 slinSecondary[kFEStatSlinEntries];
};
#pragma pack(pop)

// Places within sMetaData::owners, clear of the other owners' shares.
enum : u32 {
  kFEStatFrameMetaOffset = 2107,  // the record's byte 4720
  kFEStatSlinMasterOffset = 6603,  // the record's byte 9216
};
static_assert(kFEStatFrameMetaOffset + sizeof(sFEStatFrameMeta) <= 6552 - offsetof(sMetaData, owners),
              "the statistics share ends before the frame history's");
static_assert(kFEStatSlinMasterOffset + 4 * kFEStatSlinEntries <= sizeof(((sMetaData*)nullptr)->owners));

inline sFEStatFrameMeta* FEStatFrameMeta(sMetaData* m) {
  return reinterpret_cast<sFEStatFrameMeta*>(m->owners + kFEStatFrameMetaOffset);
}
// The master channel's table (u32, unaligned).
inline u8* FEStatSlinMaster(sMetaData* m) { return m->owners + kFEStatSlinMasterOffset; }

// ---- host-metadata sections of the statistics filter ----

enum : u32 {
  kFEStatHostStats = 11,      // the statistics, written there by the block
  kFEStatHostLocalHist = 15,  // the local histogram
  kFEStatHostDMAInfo = 23,    // the DMA configuration record
  kFEStatHostFaceAF = 49,     // the face AF window
  kFEStatHostFrameInfo = 50,  // decimation, pre-scale and the bypass mark
  kFEStatHostSpecial = 52,    // what a special pixel-output frame produces
};

#pragma pack(push, 1)
struct sFEStatHostFaceAF {
  u32 index;  // 65535 without a face
  u32 x, y, width, height;
};
struct sFEStatHostFrameInfo {
  u8 bypass;  // 1: the statistics run on the raw input without gains
  u8 shiftX, shiftY;
  u8 reserved;
  u32 scaleX, scaleY;  // 16.16
};
struct sFEStatHostSpecial {
  u32 flag;  // 1: the section applies
  u32 kind;  // 4-12 pixel output 0-8, 14 thumbnails, 15 local histogram
};
struct sFEStatHostLocalHist {
  u16 enable, bins, blockWidth, blockHeight, across, down;
  // the local-histogram block follows
};
#pragma pack(pop)
static_assert(sizeof(sFEStatHostLocalHist) == 12);

// ---- statistics header words ----

enum eFEStatHdrWord : u32 {
  kFEStatHdrThumbRegion = 0x0CC,    // u32 packed
  kFEStatHdrThumbStartX = 0x0D0,    // u16, and y at 0x0D2
  kFEStatHdrThumbEnables = 0x0D4,   // six u8
  kFEStatHdrThumbFactorX = 0x0E0,   // u16, and y at 0x0E2
  kFEStatHdrThumbCount = 0x0E4,     // u32
  kFEStatHdrLocalRegion = 0x0E8,    // u32 packed
  kFEStatHdrLocalEnable = 0x0EC,    // u16
  kFEStatHdrLocalBins = 0x0EE,      // u16
  kFEStatHdrLocalBlockW = 0x0F0,    // u16
  kFEStatHdrLocalBlockH = 0x0F2,    // u16
  kFEStatHdrFPNSRegion = 0x0F4,     // u32 packed
  kFEStatHdrFPNSEnable = 0x0F8,     // u16
  kFEStatHdrFaceIndex = 0x0FA,      // u16, 65535 none
  kFEStatHdrFaceSize = 0x0FC,       // u32 packed
  kFEStatHdrFloatIndex = 0x100,     // u16, all ones none
  kFEStatHdrFloatSize = 0x104,      // u32 packed
  kFEStatHdrFaceX = 0x110,          // u16, and y at 0x112
  kFEStatHdrFaceAFX = 0x114,        // u16, and y at 0x116
  kFEStatHdrFaceAFSize = 0x118,     // u32
  kFEStatHdrCropScaleSize = 0x11C,  // u32 packed
  kFEStatHdrOverlays = 0x120,       // two u32 pairs (kind, value)
  kFEStatHdrAFTileCounts = 0x210,   // u32, columns | rows << 16
  kFEStatHdrScaleX = 0x34C,         // u32 16.16, and y at 0x350
  kFEStatHdrMiscOffset = 0x3E0,
  kFEStatHdrMiscReserve = 0x3E4,
  kFEStatHdrTileOffset = 0x3F0,
  kFEStatHdrTileSize = 0x3F4,
  kFEStatHdrThumbOffset = 0x400,
  kFEStatHdrThumbSize = 0x404,
  kFEStatHdrLocalOffset = 0x410,
  kFEStatHdrLocalSize = 0x414,
  kFEStatHdrFPNSOffset = 0x420,
  kFEStatHdrFPNSSize = 0x424,
  kFEStatHdrAFTileOffset = 0x430,
  kFEStatHdrAFTileSize = 0x434,
  kFEStatHdrMiscSize = 0x438,
  kFEStatHdrColSumEnable = 0x444,   // u16
  kFEStatHdrColSumWidth = 0x446,    // u16
  kFEStatHdrComp14Enable = 0x44A,   // u16
  kFEStatHdrUsed = 1112,
};

inline u32 FEStatHdr32(_FE_3A_Stats_Vuno const* h, u32 at) {
  u32 v;
  memcpy(&v, reinterpret_cast<u8 const*>(h) + at, 4);
  return v;
}
inline u16 FEStatHdr16(_FE_3A_Stats_Vuno const* h, u32 at) {
  u16 v;
  memcpy(&v, reinterpret_cast<u8 const*>(h) + at, 2);
  return v;
}
inline void FEStatHdr32Set(_FE_3A_Stats_Vuno* h, u32 at, u32 v) { memcpy(reinterpret_cast<u8*>(h) + at, &v, 4); }
inline void FEStatHdr16Set(_FE_3A_Stats_Vuno* h, u32 at, u16 v) { memcpy(reinterpret_cast<u8*>(h) + at, &v, 2); }

// ---- buffer layout ----

enum : u32 {
  kFEStatTileBlockOffset = 1152,
  kFEStatMiscReserveExtra = 5248,  // the packed window results and the expanded elements
  kFEStatAlign = 64,
};

// The misc block from the header's enables and masks: writes the misc
// reserve and size and returns the size.
u32 FEStatMiscSizeUpdate(_FE_3A_Stats_Vuno* h);
// The local-histogram block size from the header's region, block and bins.
u32 FEStatLocalHistSize(_FE_3A_Stats_Vuno const* h);
// The whole directory from the header's enables, counts and sizes (FPNS
// size 0): every block offset and size and the total size, which it
// returns.
u32 FEStatLayoutFill(_FE_3A_Stats_Vuno* h);
// The total after the FPNS block's size is known.
u32 FEStatTotalSize(_FE_3A_Stats_Vuno const* h);

// ---- per-frame gains ----

struct sFEStatGains {
  u32 iblcGain;   // the gain of the four IBLC channels
  u32 overflow;   // f, 256 = 1.0
  u32 green, red, blue;  // 0x4000 = 1.0
};
// From the statistics pre-gain (256 = 1.0), the digital gain (0x2000 = 1.0)
// and its multiplier (256 = 1.0), and the red and blue statistics gains.
sFEStatGains FEStatGainsCompute(u16 preGain, u32 digitalGain, u16 multiplier, u32 redGain, u32 blueGain);
// Luma weights from the column sums of a colour matrix; they add up to
// about 2,048, all 0 when no column sum is positive.
void FEStatLTMWeights(i16 const m[9], i16 w[3]);
// The built-in linearisation curve.
u32 const* FEStatBuiltinSlin();

// The pixel output format of a format index and its image size for a frame.
struct sFEStatPixelOut {
  u32 format, width, height;
};
sFEStatPixelOut FEStatPixelOutFormat(u32 k, u32 width, u32 height);
// The raw input DMA format of a raw format index, 0xFFFFFFFF for none.
u32 FEStatRawInputFormat(u32 rawFormat);
// The destination bank of a frame on a channel for its extra's bank.
inline u32 FEStatDestinationBank(u64 channel, u32 bank) {
  return (channel == 0 || channel == 3) ? (bank == 1 ? 1u : 0u) : (bank == 0 ? 1u : 0u);
}

// The white-balance section of the host metadata record (section 4, 876
// bytes): a host-visible layout, so every field sits at a fixed byte offset
// that the asserts below pin down. The core fills its fields, the slave
// matching its own record and the matching entries, the filter the hold word;
// the bytes nobody names stay as the record's writer left them.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

#pragma pack(push, 1)

// One camera's matched white balance as the host reads it.
struct sCIspMetaDataSharedAWBMatch {
  u16 calR, calB;  // 2.14, at the entry's CCT
  u32 cct;
  u32 gains[3];     // R, G, B, 4.12
  u32 calGains[3];  // R', G, B'
  i32 ccm[9];       // 4096 = 1.0
};

struct sCIspMetaDataSharedAWB {
  u16 valid;              // 0x000 1
  u16 tileHistogramMode;  // 0x002
  u16 stable;             // 0x004
  u8 pad006[2];
  u32 cct;              // 0x008
  i16 gains[3];         // 0x00C R, G, B
  i16 gains2[3];        // 0x012
  i16 ccm[9];           // 0x018 after the colour-space conversion
  u16 calR, calB;       // 0x02A
  u16 snowScene;        // 0x02E
  u32 zero030;          // 0x030
  u32 relativeEntropy;  // 0x034 x 4096
  u32 lux;              // 0x038
  u8 pad03C[8];
  u16 insufficient;  // 0x044
  u8 pad046[2];
  u32 holdWord;  // 0x048 the filter's
  u8 pad04C[0x5C - 0x4C];
  u32 flashArg1;          // 0x05C
  u32 rawMeans[4];        // 0x060 8.8
  u16 statsValid;         // 0x070
  i16 darkTileBlend;      // 0x072 x 256
  i16 ccmDesat;           // 0x074 x 256
  i16 faceMode;           // 0x076
  i32 faceValue;          // 0x078 x 256
  u32 faceEntry[4];       // 0x07C
  u16 greyWorldGains[3];  // 0x08C
  u16 one;                // 0x092 1
  u8 pad094[8];
  u32 luxLow, luxHigh;       // 0x09C
  u32 flashArg2, flashArg3;  // 0x0A4
  u16 cctRGB[3];             // 0x0AC
  u8 pad0B2;
  u8 colorSpace;                    // 0x0B3
  u8 faceDiagnostics[0xC8 - 0xB4];  // 0x0B4
  i32 statsWPx, statsWPy;           // 0x0C8 x 4096
  u8 pad0D0[0x114 - 0xD0];
  sCIspMetaDataSharedAWBMatch own;  // 0x114 this camera in the matched form
  u8 pad158[4];
  u16 sceneHistory[32];  // 0x15C
  u16 sceneIndex;        // 0x19C
  u8 pad19E;
  u8 flickerStatus;      // 0x19F
  i32 flickerChroma[3];  // 0x1A0 x 65536
  u8 pad1AC[0x1DC - 0x1AC];
  u32 daylightWeight;  // 0x1DC fraction x 65536
  u8 pad1E0[0x224 - 0x1E0];
  i16 faceWeight;          // 0x224 x 256
  i16 flashWPx, flashWPy;  // 0x226 x 256
  u8 pad22A[2];
  u16 skinGains[3];   // 0x22C
  u16 flashMatched;   // 0x232
  u16 flashGains[3];  // 0x234
  u8 pad23A[0x25C - 0x23A];
  u8 matchChannel[3];                    // 0x25C
  u8 matchCount;                         // 0x25F
  sCIspMetaDataSharedAWBMatch match[3];  // 0x260
  u8 pad32C[876 - 0x32C];
};

#pragma pack(pop)

static_assert(sizeof(sCIspMetaDataSharedAWBMatch) == 68);
static_assert(sizeof(sCIspMetaDataSharedAWB) == 876, "the white-balance section is 876 bytes");
static_assert(offsetof(sCIspMetaDataSharedAWB, cct) == 0x08);
static_assert(offsetof(sCIspMetaDataSharedAWB, gains2) == 0x12);
static_assert(offsetof(sCIspMetaDataSharedAWB, ccm) == 0x18);
static_assert(offsetof(sCIspMetaDataSharedAWB, calR) == 0x2A);
static_assert(offsetof(sCIspMetaDataSharedAWB, snowScene) == 0x2E);
static_assert(offsetof(sCIspMetaDataSharedAWB, relativeEntropy) == 0x34);
static_assert(offsetof(sCIspMetaDataSharedAWB, lux) == 0x38);
static_assert(offsetof(sCIspMetaDataSharedAWB, insufficient) == 0x44);
static_assert(offsetof(sCIspMetaDataSharedAWB, holdWord) == 0x48);
static_assert(offsetof(sCIspMetaDataSharedAWB, flashArg1) == 0x5C);
static_assert(offsetof(sCIspMetaDataSharedAWB, rawMeans) == 0x60);
static_assert(offsetof(sCIspMetaDataSharedAWB, statsValid) == 0x70);
static_assert(offsetof(sCIspMetaDataSharedAWB, faceMode) == 0x76);
static_assert(offsetof(sCIspMetaDataSharedAWB, faceValue) == 0x78);
static_assert(offsetof(sCIspMetaDataSharedAWB, faceEntry) == 0x7C);
static_assert(offsetof(sCIspMetaDataSharedAWB, greyWorldGains) == 0x8C);
static_assert(offsetof(sCIspMetaDataSharedAWB, one) == 0x92);
static_assert(offsetof(sCIspMetaDataSharedAWB, luxLow) == 0x9C);
static_assert(offsetof(sCIspMetaDataSharedAWB, flashArg2) == 0xA4);
static_assert(offsetof(sCIspMetaDataSharedAWB, cctRGB) == 0xAC);
static_assert(offsetof(sCIspMetaDataSharedAWB, colorSpace) == 0xB3);
static_assert(offsetof(sCIspMetaDataSharedAWB, faceDiagnostics) == 0xB4);
static_assert(offsetof(sCIspMetaDataSharedAWB, statsWPx) == 0xC8);
static_assert(offsetof(sCIspMetaDataSharedAWB, own) == 0x114);
static_assert(offsetof(sCIspMetaDataSharedAWB, own.cct) == 0x118);
static_assert(offsetof(sCIspMetaDataSharedAWB, own.gains) == 0x11C);
static_assert(offsetof(sCIspMetaDataSharedAWB, own.calGains) == 0x128);
static_assert(offsetof(sCIspMetaDataSharedAWB, own.ccm) == 0x134);
static_assert(offsetof(sCIspMetaDataSharedAWB, sceneHistory) == 0x15C);
static_assert(offsetof(sCIspMetaDataSharedAWB, sceneIndex) == 0x19C);
static_assert(offsetof(sCIspMetaDataSharedAWB, flickerStatus) == 0x19F);
static_assert(offsetof(sCIspMetaDataSharedAWB, flickerChroma) == 0x1A0);
static_assert(offsetof(sCIspMetaDataSharedAWB, daylightWeight) == 0x1DC);
static_assert(offsetof(sCIspMetaDataSharedAWB, faceWeight) == 0x224);
static_assert(offsetof(sCIspMetaDataSharedAWB, flashWPx) == 0x226);
static_assert(offsetof(sCIspMetaDataSharedAWB, skinGains) == 0x22C);
static_assert(offsetof(sCIspMetaDataSharedAWB, flashMatched) == 0x232);
static_assert(offsetof(sCIspMetaDataSharedAWB, flashGains) == 0x234);
static_assert(offsetof(sCIspMetaDataSharedAWB, matchChannel) == 0x25C);
static_assert(offsetof(sCIspMetaDataSharedAWB, matchCount) == 0x25F);
static_assert(offsetof(sCIspMetaDataSharedAWB, match) == 0x260);
static_assert(offsetof(sCIspMetaDataSharedAWB, match[1]) == 0x260 + 68);

// The reprocessing words: u16 at byte offsets of the host record's section 7.
enum : u32 {
  kHostMetaSectionReprocess = 7,
  kReprocessGains = 0x58,      // R, G, B
  kReprocessCCM = 0x5E,        // 9 values
  kReprocessCal = 0x70,        // calR, calB
  kReprocessCalGains = 0x74,   // R, Gr, B
  kReprocessNormGains = 0x7A,  // R, Gr, B
  kReprocessEnd = 0x80,
};

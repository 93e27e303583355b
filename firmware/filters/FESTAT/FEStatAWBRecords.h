// The front-end statistics records that the white-balance core reads: the
// byte offsets of the header words it needs and the 64-byte tile element.
// The header itself (`_FE_3A_Stats_Vuno`) and the two configuration records
// that define the chroma space belong to the statistics block driver.
#pragma once

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/FE3AStatsVuno.h"
#include "lumo/lumoTypes.h"

// Byte offsets in the statistics header.
enum eFEStatHdrOffset : u32 {
  kFEStatAWBWindow0Size = 0x024,  // u32: width in bits 31:16, height in 15:0
  kFEStatRowSumEnable = 0x0A8,    // u16
  kFEStatRowSumHeight = 0x0AA,    // u16: bytes of row-sum data
  kFEStatColorHistEnable = 0x0AC, // u16: the 64 x 64 chroma histogram
  kFEStatHistEnable = 0x0AE,      // u16: the 3,072-byte histogram
  kFEStatHist1Enable = 0x0B4,     // u16: the raw per-channel histograms
  kFEStatTileRegionW = 0x0BC,     // u16
  kFEStatTileRegionH = 0x0BE,     // u16
  kFEStatTileCols = 0x0C0,        // u16
  kFEStatTileRows = 0x0C2,        // u16
  kFEStatTileStartX = 0x0C4,      // u16: the tile region's origin
  kFEStatTileStartY = 0x0C6,      // u16
  kFEStatDecimationX = 0x0B6,     // u8: decimation shifts
  kFEStatDecimationY = 0x0B7,     // u8
  kFEStatScaleX = 0x34C,          // u32: 16.16 scale of the statistics input
  kFEStatScaleY = 0x350,          // u32
  kFEStatMiscOffset = 0x3E0,      // u32: the histogram area
  kFEStatTileOffset = 0x3F0,      // u32: the tile array
  kFEStatColSumEnable = 0x444,    // u16
  kFEStatColSumWidth = 0x446,     // u16: bytes of column-sum data
  kFEStatComp14Enable = 0x44A,    // u16: the second 3,072-byte block
  kFEStatHeaderSize = 1152,
};

enum : u32 {
  kFEStatColorHistBytes = 16384,  // 64 x 64 u32
  kFEStatHistBytes = 3072,
  kFEStatComp14Bytes = 3072,
  kFEStatRawHistBytes = 4096,     // 4 x 256 u32
  kFEStatPackedWindowBytes = 4864,
};

// One tile (and the AWB window): R sums, second-channel sums (green for
// pixel filter 0, luma for 1 and 2), B sums and pixel counts of filters 0-3.
struct _TILE_Stat_Elem {
  u32 r[4];
  u32 g[4];
  u32 b[4];
  u32 n[4];
};
static_assert(sizeof(_TILE_Stat_Elem) == 64);

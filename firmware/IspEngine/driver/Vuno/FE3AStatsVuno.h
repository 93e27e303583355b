// The front-end statistics record at the start of every statistics buffer:
// the header (settings the block ran with, block layout) and the element
// records of the window results.
#pragma once

#include "lumo/lumoTypes.h"

struct _AEAWB_Stat_Elem {
  u32 w[24];
};
struct _AF_Stat_Elem_Vuno {
  u32 w[63];
};
struct _AF_Stat_Elem_8Bit_Vuno {
  u32 w[35];
};

struct _FE_3A_Stats_Vuno {
  u32 totalSize;            // 0x000
  u32 aeSize[8];            // 0x004: width << 16 | height
  u32 awbSize[8];           // 0x024
  u32 afSize[16];           // 0x044
  u8 aeEnable[8];           // 0x084
  u8 awbEnable[8];          // 0x08C
  u8 afEnable[16];          // 0x094
  u8 aeValid, afValid, awbValid, pad0;  // 0x0A4
  u16 lumaRowSumEnable;     // 0x0A8
  u16 lumaRowSumHeight;     // 0x0AA
  u16 colorHistEnable;      // 0x0AC
  u16 histEnable;           // 0x0AE
  u32 reserved0;            // 0x0B0
  u16 hist1Enable;          // 0x0B4
  u8 decimationShiftX, decimationShiftY;  // 0x0B6
  u32 reserved1;            // 0x0B8
  u16 tileWidth, tileHeight;              // 0x0BC
  u16 tileColumns, tileRows;              // 0x0C0
  u16 tileStartX, tileStartY;             // 0x0C4
  u8 other0[0x108 - 0x0C8];
  u16 aeAwbExtMask;         // 0x108
  u16 afSumMask;            // 0x10A
  u16 afSum2Mask;           // 0x10C
  u16 afCountMask;          // 0x10E
  u8 other1[0x354 - 0x110];
  u32 afStartX[16];         // 0x354
  u32 afStartY[16];         // 0x394
  u8 other2[0x480 - 0x3D4];
};
static_assert(__builtin_offsetof(_FE_3A_Stats_Vuno, afEnable) == 0x094);
static_assert(__builtin_offsetof(_FE_3A_Stats_Vuno, lumaRowSumEnable) == 0x0A8);
static_assert(__builtin_offsetof(_FE_3A_Stats_Vuno, hist1Enable) == 0x0B4);
static_assert(__builtin_offsetof(_FE_3A_Stats_Vuno, tileColumns) == 0x0C0);
static_assert(__builtin_offsetof(_FE_3A_Stats_Vuno, aeAwbExtMask) == 0x108);
static_assert(__builtin_offsetof(_FE_3A_Stats_Vuno, afStartX) == 0x354);
static_assert(__builtin_offsetof(_FE_3A_Stats_Vuno, afStartY) == 0x394);
static_assert(sizeof(_FE_3A_Stats_Vuno) == 1152);

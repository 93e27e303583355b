// The focus-pixel correction block of the phase-detection library: the
// register image a raw scaler's PDC stage is programmed with, the input the
// processing controller fills for it, and its two generators. The bypass
// generator is complete; the generator from a sensor's focus-pixel layout
// needs that layout's description, which is not part of this firmware yet:
// it answers failure and leaves a bypass block.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"
#include "pdaf/PDAFISPPDP.h"

namespace PDAF {
namespace ISP {

#pragma pack(push, 4)
struct PDC {
  enum : u32 { kFixedPattern = 1296, kTables = 2, kRows = 16, kCoeffs = 7 };
  u8 flags;  // bits 0-2 stage enables; bit 6 the frame's PDC flag for the host
  u8 pad0[3];
  u32 fixedPattern[kFixedPattern];  // words 1-1296
  u32 word1297;
  u32 words1298[3];
  u32 control;       // word 1301, byte 0x1454
  u32 table33[33];   // words 1302-1334
  u32 groups[100];   // words 1335-1434: four groups of 25
  u32 words1435[8];  // words 1435-1442
  u32 reserved1443[67];
  u8 mode;  // byte 0x1798
  u8 pad1[3];
  u32 words1511[27];
  u32 table65[65];  // words 1538-1602
  // What the controller reads back: the two table sizes, the two regions
  // (left, top, right, bottom in the window), and per table its geometry and
  // 16 rows of 7 coefficients.
  u32 tableSize[kTables];
  u16 region[2][4];
  struct Table {
    u16 geometry[4];
    u16 coeff[kRows][kCoeffs];
  } table[kTables];
  u8 reserved[40];

  struct Input {
    i32 x = 0, y = 0, width = 0, height = 0;
    u32 scaleX = 1, scaleY = 1;
    u32 firstPixel = 0;
    u32 value = 1000;
    u32 noise[3] = {0x40000, 0x20000, 0x2000};
    u32 analogGain = 0x1000, sensorGain = 0x1000;
    u16 ispGain = 0;
    i16 blackLevel = 0;
    u32 sensorValue = 0;  // x 16
    u16 wb[3] = {0, 0, 0};  // red, green, blue
    // Variant 4, variant 3, three readiness-dependent features, and 1.
    u8 features[6] = {0, 0, 0, 0, 0, 1};
    u32 passThrough[4] = {0, 0, 0, 0};
    u16 passThrough16 = 0;
  };

  // A block that leaves the stage bypassed: 0.
  static int GenBypass(PDC* out);
  // The block for a sensor's focus pixels in the input window: 0, or -1 with
  // a bypass block when it cannot be generated.
  static int Gen(PDC* out, Sensor const& sensor, Input const& input);
};
#pragma pack(pop)
static_assert(offsetof(PDC, fixedPattern) == 4);
static_assert(offsetof(PDC, control) == 0x1454);
static_assert(offsetof(PDC, mode) == 0x1798);
static_assert(offsetof(PDC, table65) == 1538 * 4);
static_assert(sizeof(PDC) == 6940);

}  // namespace ISP
}  // namespace PDAF

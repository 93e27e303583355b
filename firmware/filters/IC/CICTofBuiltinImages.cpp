/*
 * Expands a compact table row into a complete time-of-flight frame configuration in host byte
 * order. TofBuiltinImageBuild clears the output, copies the row's fields to their fixed offsets
 * and has Spots compute the 144 spot positions, which follow a pattern and are therefore not
 * stored. Nothing is kept between calls, so the same kind and bank give the same bytes, and the
 * caller may patch the result freely.
 */
#include "filters/IC/CICTofBuiltinImages.h"

#include <string.h>

#include "bases/sCIspTofRecords.h"

namespace {

using FC = sCIspTofFrameConfig;

struct sImage {
  u8 header[4];
  u16 word4;
  u8 spotByte;  // bytes 294-437
  u8 b438[4];
  bool allTables;  // all four tables 0x0FFF, otherwise only the first
  u32 te, tp;
  u16 w1604;
  u16 w1606[7];
  u8 b1620[4];
  u32 longs[4];
  u8 modN;
  u8 periods[16];    // entries 0..modN
  u8 restPeriod;     // entries beyond n (count 1); 0: all zero
  u8 second[2];      // global 67, 68
  u8 global130[12];  // global 130-141
  u8 group[9];       // global 142-150
  u16 tail;          // global 151
};

// The rows stand in the order of eTofImage, because the kind is used directly as the index. A new
// kind needs its row at the same position and before kTofImages.
constexpr sImage kImages[kTofImages] = {
    // raster A
    {{6, 0, 0, 0}, 0, 54, {0, 138, 1, 1}, true, 187500, 175000, 1403, {50, 0, 255, 0, 255, 255, 8},
     {0xD1, 221, 6, 12}, {0, 4194303, 4194303, 0}, 0, {51}, 51, {0, 0},
     {52, 0, 50, 0, 7, 0, 3, 0, 0, 0, 0, 14}, {0, 3, 3, 3, 3, 1, 0, 0, 0}, 0},
    // raster B
    {{6, 0, 0, 0}, 0, 63, {0, 138, 1, 1}, false, 187500, 175000, 1401, {50, 0, 255, 0, 255, 255, 8},
     {0xD1, 221, 16, 31}, {0, 4194303, 4194303, 0}, 0, {51}, 51, {0, 0},
     {170, 0, 50, 0, 7, 0, 3, 0, 0, 0, 0, 14}, {0, 3, 3, 3, 3, 1, 0, 0, 0}, 0},
    // window
    {{5, 0, 0, 0}, 0, 63, {0, 70, 1, 1}, true, 187500, 175000, 512, {50, 0, 255, 0, 255, 255, 0},
     {0xD1, 221, 0, 31}, {0, 4194303, 4194303, 0}, 0, {51}, 51, {0, 0},
     {170, 0, 50, 0, 7, 0, 3, 0, 0, 0, 0, 14}, {0, 3, 3, 3, 3, 1, 0, 0, 0}, 0},
    // bank tables
    {{5, 0, 0, 0}, 0, 54, {46, 93, 1, 1}, false, 761843, 738757, 1407, {50, 0, 255, 0, 255, 255, 4},
     {0x13, 221, 0, 31}, {0, 4194303, 4194303, 0}, 0, {52}, 48, {0, 0},
     {0, 0, 50, 0, 7, 0, 3, 0, 0, 0, 0, 14}, {0, 3, 3, 3, 3, 1, 0, 0, 0}, 0},
    // bank images
    {{6, 0, 0, 1}, 0, 27, {0, 138, 1, 1}, true, 86206, 79258, 1404, {140, 1, 0, 0, 0, 0, 38},
     {0x13, 221, 1, 16}, {0, 4194303, 180000, 1}, 9, {57, 59, 48, 46, 52, 49, 54, 55, 56, 57}, 48, {2, 1},
     {170, 0, 50, 0, 4, 0, 3, 2, 0, 170, 0, 15}, {0, 0, 0, 0, 0, 1, 0, 0, 0}, 2},
    // compliance
    {{1, 0, 123, 0}, 0x1234, 54, {0, 138, 3, 3}, true, 200000, 187500, 1396, {80, 5, 0, 5, 5, 0, 6},
     {0x13, 220, 5, 10}, {0, 4194303, 0, 0}, 0, {48}, 0, {0, 1},
     {141, 0, 50, 0, 8, 0, 3, 0, 0, 0, 0, 14}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
};

// The raster layouts: even rows x from XA, y = YA[c] + step (r / 2); odd
// rows x from XB, y = YB[c] + step ((r - 1) / 2).
struct sRaster {
  u8 xa[12], xb[12], ya[12], yb[12], step;
};
// For example, row 3, column 4 is an odd row: x = xb[4] = 68 and y = yb[4] + 30 * (3 / 2) = 11 +
// 30 = 41.
constexpr sRaster kRaster = {{0, 0, 18, 18, 36, 36, 54, 54, 68, 86, 104, 122},
                             {0, 18, 36, 54, 68, 68, 86, 86, 104, 104, 122, 122},
                             {1, 11, 1, 11, 1, 11, 1, 11, 1, 1, 1, 1},
                             {21, 21, 21, 21, 11, 21, 11, 21, 11, 21, 11, 21},
                             30};
constexpr sRaster kBankTablesRaster = {{21, 21, 35, 35, 49, 49, 63, 63, 77, 91, 105, 119},
                                       {21, 35, 49, 63, 77, 77, 91, 91, 105, 105, 119, 119},
                                       {14, 23, 14, 23, 14, 23, 14, 23, 14, 14, 14, 14},
                                       {32, 32, 32, 32, 23, 32, 23, 32, 23, 32, 23, 32},
                                       27};

// Writing byte by byte keeps the little-endian order explicit and needs no alignment of the
// target.
void PutLe16(u8* p, u32 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}
void PutLe32(u8* p, u32 v) {
  for (u32 i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}

void Spots(u32 kind, u32 bank, u8* x, u8* y) {
  for (u32 r = 0; r < 12; ++r)
    for (u32 c = 0; c < 12; ++c) {
      u32 const i = 12 * r + c;
      if (kind == kTofImageWindow) {
        x[i] = u8(12 * c);
        y[i] = u8(1 + 14 * r);
      } else if (kind == kTofImageBank) {
        // A near-regular grid per bank, the four grids a few units apart.
        x[i] = u8(8 + 2 * bank + (117 * c) / 11);
        // Multiplying before dividing keeps the rounding from adding up: row 1 lies 13 below row
        // 0, and row 11 exactly 145. Bank 3 ends at 12 + 9 + 145 = 166.
        y[i] = u8(12 + 3 * bank + (145 * r) / 11);
      } else {
        sRaster const& s = kind == kTofImageBankTables ? kBankTablesRaster : kRaster;
        bool const even = r % 2 == 0;
        x[i] = even ? s.xa[c] : s.xb[c];
        y[i] = u8((even ? s.ya[c] : s.yb[c]) + s.step * (r / 2));
      }
    }
}

}  // namespace

void TofBuiltinImageBuild(u32 kind, u32 bank, u8* out) {
  // The clearing comes before the check of the kind, so an unknown kind yields an all-zero image,
  // and fields not written below are zero.
  memset(out, 0, FC::kBytes);
  if (kind >= kTofImages) return;
  sImage const& m = kImages[kind];
  memcpy(out, m.header, 4);
  PutLe16(out + FC::kId, m.word4);
  Spots(kind, bank, out + FC::kSpx, out + FC::kSpy);
  memset(out + 294, m.spotByte, FC::kSpots);
  memcpy(out + FC::kTwoBytes, m.b438, 4);
  // Bank 2 differs from its row in this one byte, 139 in place of 138, so the patch has to follow
  // the copy.
  if (kind == kTofImageBank && bank == 2) out[FC::kTwoBytes + 1] = 139;
  for (u32 t = 0; t < (m.allTables ? 4u : 1u); ++t)
    for (u32 i = 0; i < FC::kTableEntries; ++i) PutLe16(out + FC::kTables + FC::kTableBytes * t + 2 * i, 0x0FFF);
  PutLe32(out + FC::kTE, m.te);
  PutLe32(out + FC::kTP, m.tp);
  PutLe16(out + 1604, m.w1604);
  for (u32 i = 0; i < FC::kWordCount; ++i) PutLe16(out + FC::kWords + 2 * i, m.w1606[i]);
  memcpy(out + 1620, m.b1620, 4);
  for (u32 i = 0; i < FC::kLongCount; ++i) PutLe32(out + FC::kLongs + 4 * i, m.longs[i]);
  u8* g = out + FC::kGlobal;
  g[sCIspTofGlobalConfig::kModCount] = m.modN;
  for (u32 e = 0; e < sCIspTofGlobalConfig::kMaxEntries; ++e) {
    u8* en = g + sCIspTofGlobalConfig::kModEntries + sCIspTofGlobalConfig::kModEntryBytes * e;
    // modN is the index of the last listed entry, not a count. The bank image has modN 9: entries
    // 0 to 9 take their listed periods and later ones take 48. A period of 0 leaves the entry
    // cleared, its count included.
    u8 const period = e <= m.modN ? m.periods[e] : m.restPeriod;
    if (period == 0) continue;
    en[1] = period;
    PutLe16(en + 2, 1);
  }
  g[67] = m.second[0];
  g[68] = m.second[1];
  memcpy(g + sCIspTofGlobalConfig::kIntensity, m.global130, 12);
  memcpy(g + sCIspTofGlobalConfig::kGroup, m.group, 9);
  PutLe16(g + sCIspTofGlobalConfig::kTail, m.tail);
}

// The payloads of the statistics filter's commands: the apply flag, then
// the fields on their natural alignment.
#pragma once

#include "filters/FESTAT/CFEStat.h"

namespace festat {
struct sU32x2 {
  u8 apply;
  u32 a, b;
};
struct sIdxEnable {
  u8 apply;
  i32 index;
  u32 enable;
};
struct sIdxRect {
  u8 apply;
  i32 index;
  sBTRect r;
};
struct sU16x2 {
  u8 apply;
  u16 a, b;
};
struct sU16 {
  u8 apply;
  u16 v;
};
struct sCropScale {
  u8 apply;
  u16 first, second;
  sBTRect r;
};
struct sBlc {
  u8 apply;
  u32 v[8];
};
struct sGamma {
  u8 apply;
  u16 const* table;
  u16 count;
};
struct sU8 {
  u8 apply;
  u8 v;
};
struct sU8x2 {
  u8 apply;
  u8 a, b;
};
struct sMask {
  u8 apply;
  u16 mask;
  u8 mode, second;
};
struct sCoef {
  u8 apply;
  u32 space;
  u16 index;
  i16 c[9];
};
struct sSource {
  u8 apply;
  u8 use;
  u64 source;
};
struct sComponentRect {
  u8 apply;
  u32 component;
  sBTRect r;
};
struct sFPNSSize {
  u8 apply;
  sBTRect r;
  sCFEStatFPNSSize sizes;
};
// The zoom: crop-scale pair, tile intervals, five rectangles of u16 x, y,
// width, height (crop-scale window, tile region, face-AF limit, histogram
// region, thumbnail region), thumbnail counts across and down.
struct sZoom {
  u8 apply;
  u16 a, b, c, d;
  u16 r[5][4];
  u16 e, f;
};
static_assert(__builtin_offsetof(sZoom, r) == 10 && __builtin_offsetof(sZoom, e) == 50);
struct sTileSetup {
  u8 apply;
  u16 horizontal, vertical;
  sBTRect r;
};
struct sU32x3 {
  u8 apply;
  u32 a, b, c;
};
struct sHorzCoef {
  u8 apply;
  i16 c[16];
};
struct sU8x4 {
  u8 apply;
  u8 v[4];
};
struct sU8x6 {
  u8 apply;
  u8 v[6];
};
struct sSumMode {
  u8 apply;
  u16 mode;
  u8 v[4];
};
struct sU16x4 {
  u8 apply;
  u16 v[4];
};
struct sSlin {
  u8 apply;
  u32* table;
  u16 first, second;
};
struct sPreScale {
  u8 apply;
  u32 x, y;
  u16 limitX, limitY;
};
template <typename R>
struct sRec {
  u8 apply;
  R r;
};
template <typename R>
struct sPtr {
  u8 apply;
  R* p;
};
}  // namespace festat

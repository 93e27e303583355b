// The time-of-flight configuration images the firmware holds itself
// (layout sCIspTofFrameConfig), made from read-only field tables.
#pragma once

#include "lumo/lumoTypes.h"

enum eTofImage : u32 {
  kTofImageRasterA,     // built-in 201, 301
  kTofImageRasterB,     // built-in 202, 302
  kTofImageWindow,      // built-in 203, 303
  kTofImageBankTables,  // built-in 204, 304
  kTofImageBank,        // built-in 101, 102: one image per bank
  kTofImageCompliance,  // compliance modes
  kTofImages,
};

// Writes image `kind` (bank 0-3 for kTofImageBank) into 2,048 bytes at `out`.
void TofBuiltinImageBuild(u32 kind, u32 bank, u8* out);

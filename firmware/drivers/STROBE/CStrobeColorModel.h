// The two-LED colour and luminance model the LED flash drivers share: the
// colour table (one entry per colour temperature with its flash and torch
// current words), the luminance table of both LEDs, the mix of the cool and
// warm LED for a wanted colour temperature and the conversions between a
// current word and normalised luminance. Each chip gives its current
// coefficients, its code width and its cap on the reference warm share.
#pragma once

#include "lumo/lumoTypes.h"

// Per current mode (0 flash, 1 torch): mA = slope x code + offset.
struct sStrobeCurrentParams {
  float slope;
  float offset;
  u16 codeLimit1;
  u16 codeLimit2;
  u32 currentLimit;  // mA
};

class CStrobeColorModel {
 public:
  enum : u32 { kColorEntries = 61, kLumaRows = 41, kWords = 7 };
  struct sColorEntry {
    u16 word[kWords];
  };
  struct sLumaRow {
    u16 current, led1, led2;
  };

  CStrobeColorModel(sStrobeCurrentParams const* modes, u32 codeMask, float warmCap);

  // Both return false (and keep the old table) for a null table.
  bool ColorConfig(u16 cctLow, u16 cctHigh, u16 count, void const* table);
  bool LumaConfig(u16 warmFactor, u16 rows, void const* table);

  u32 Current(int mode, u32 code) const;
  u32 Code1(u32 word) const { return (word >> 8) & codeMask; }
  u32 Code2(u32 word) const { return word & codeMask; }
  // Entry index of a colour temperature (signed rounding), not yet limited.
  i32 IndexOf(u16 cct) const;
  void MapCCT(u16 cct, u32 level, u32* torch, u32* flash) const;
  void RegisterToNormalizedLuminance(int mode, u32 word, u16* out) const;
  u32 NormalizedLuminanceToRegister(int mode, u16 const* lum) const;
  u32 FlashLuminanceSum(u32 word) const;
  u32 TorchLuminanceSum(u32 word) const;

  sStrobeCurrentParams const* modes;
  u32 codeMask;
  float warmCap;
  sColorEntry entries[kColorEntries];
  u16 count, cctLow, cctHigh, step, lastCct;
  i32 loFlash, hiFlash, loTorch, hiTorch;
  u32 refFlashWord, refTorchWord;
  u16 refFlashCurrent;
  float warmFlash, warmTorch;
  sLumaRow luma[kLumaRows];
  u16 lumaRows, warmFactor;

 private:
  float WarmShare(int mode, u32 word) const;
  u32 Mix(int mode, u32 word, float weight, u32 limitWord, float refShare) const;
  u16 Interpolate(u16 value, int column) const;
  u16 Inverse(u16 value, int column) const;
};

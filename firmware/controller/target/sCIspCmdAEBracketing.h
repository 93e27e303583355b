// The host's exposure bracket commands (plain, manual, OIS, dual and
// depth-of-field forms): byte offsets from the start of the command buffer,
// shared by the controller's handler and the host side.
#pragma once

#include "lumo/lumoTypes.h"

enum : u32 {
  kBktCmdMaxBrackets = 12,
  // The bracket AF windows: up to 16, each a u32 window id (0-15) and a
  // rectangle in thousandths of the zoom window (u16 x, y, width, height).
  kBktCmdMaxAFWindows = 16,
  kBktCmdAFRectSize = 12,

  // CISP_CMD_CH_AE_BRACKETING_PARAMS_SET (292 bytes)
  kBktCmdCount = 12,        // u16 bracket count
  kBktCmdEvBias = 14,       // s16[12], 1/256 EV from the AE exposure
  kBktCmdAFCount = 38,      // u16 AF window count
  kBktCmdAFRects = 40,      // [16] AF windows
  kBktCmdMaxIntegration = 232,  // u32 longest integration in ms (0 keep)
  kBktCmdMaxGain = 236,     // u16 gain cap, 8.8 (0 keep)
  kBktCmdFramevault = 240,  // u8 frame-history capture enable
  kBktCmdFramevaultBlock = 244,
  kBktCmdLength = 292,

  // CISP_CMD_CH_AE_BRACKETING_MANUAL_SET (336 bytes)
  kBktManCount = 12,       // u16 bracket count
  kBktManExposure = 16,    // u32[12] integration time in us
  kBktManGain = 64,        // u16[12] analogue gain, 8.8
  kBktManAFCount = 88,     // u16 AF window count
  kBktManAFRects = 92,     // [16] AF windows
  kBktManFramevault = 284, // u8 frame-history capture enable
  kBktManFramevaultBlock = 288,
  kBktManLength = 336,

  // The dual layouts: the single-camera layout, then the second camera's
  // list. Plain and OIS (316 bytes): s16[12] EV biases or frame codes.
  kBktCmdEvBiasSecond = 292,
  kBktDualLength = 316,
  // Manual (408 bytes): u32[12] integration times in us, u16[12] gains.
  kBktManExposureSecond = 336,
  kBktManGainSecond = 384,
  kBktDualManLength = 408,

  kBktFramevaultRetain = 12,  // within the frame-history block: u8 retain
  kBktFramevaultFrames = 14,  // u16 frame count
};

// CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET / _DUAL_ carry the AE filter's
// unified request (sAEUnifiedBracketingParams) from +12; the command decides
// the kind (15 one camera, 16 two cameras). CISP_CMD_CH_MULTI_ carries the
// multi-channel request (sAEMultiChUnifiedBracketingParams, kind 17) from +12.
// After the request, each carries its focus block: the time focus must have
// stood still before the burst (u32, ms), the AF window count (u16, 2 bytes
// spare) and the 16 AF windows of the layouts above.
enum : u32 {
  kUBFocusTimeout = 0,
  kUBFocusAFCount = 4,
  kUBFocusAFRects = 8,
  kUBFocusLength = 8 + kBktCmdMaxAFWindows * kBktCmdAFRectSize,

  kUBCmdParams = 12,
  kUBCmdFocus = 12 + 224,
  kUBCmdLength = kUBCmdFocus + kUBFocusLength,
  kMUBCmdParams = 12,
  kMUBCmdFocus = 12 + 1032,
  kMUBCmdLength = kMUBCmdFocus + kUBFocusLength,
};

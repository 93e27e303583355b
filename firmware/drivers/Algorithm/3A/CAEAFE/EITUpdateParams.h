// The exposure settings of one frame as image capture applies them: the
// record travels inside the AE results (current settings, bracket and
// main-flash sequences). 112 bytes with fixed offsets shared with capture.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

struct EITUpdateParams {
  u16 updateMask;  // 0x5e all, 0x5c all but integration, 0 nothing
  u32 vFrameSize;  // lines
  u32 exposure;    // ticks
  u16 analogGain;  // 8.8
  u16 digitalGain;
  u16 reserved16;  // the flash snapshot keeps the EV-minus ratio here
  u64 eit;
  u64 previousEit;
  u8 bracketKind;
  u8 bracketCode;
  u8 frameIndex;
  u8 isFirstFrame;
  u8 isLastFrame;
  u32 eitRatio;
  u32 nextEitRatio;
  i16 evOffset;
  i16 focusPosition;
  u8 focusSettling;
  u32 sifrExposure;
  float sifrBlend;
  u16 sifrAnalogGain;
  u16 sifrDigitalGain;
  u32 sifrLines;
  u8 frameTag;
  u32 sifrOn;
  u8 sifrTurningOff;
  u8 addFocusBlanking;
  u8 reserved90[2];
  u32 reserved92[2];
  u32 requestWords[2];
};
static_assert(sizeof(EITUpdateParams) == 112);
static_assert(offsetof(EITUpdateParams, eit) == 24);
static_assert(offsetof(EITUpdateParams, bracketKind) == 40);
static_assert(offsetof(EITUpdateParams, focusPosition) == 58);
static_assert(offsetof(EITUpdateParams, sifrExposure) == 64);
static_assert(offsetof(EITUpdateParams, sifrLines) == 76);
static_assert(offsetof(EITUpdateParams, sifrOn) == 84);
static_assert(offsetof(EITUpdateParams, requestWords) == 100);

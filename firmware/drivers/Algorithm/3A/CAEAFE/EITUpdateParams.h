// The exposure settings of one frame as the AE core hands them to image
// capture: integration time, gains, frame length, the optional short SIFR
// exposure and the bracketing tags of the request.
#pragma once

#include "lumo/lumoTypes.h"

enum : u16 {
  kEITUpdateAll = 0x5e,         // integration time included
  kEITUpdateNoExposure = 0x5c,  // all but the integration time
  kEITUpdateLensMoved = 0x100,
  kEITUpdateInfrared = 0x400
};

struct EITUpdateParams {
  u16 updateMask;
  u32 vFrameSize;  // lines
  u32 exposure;    // ticks
  u16 analogGain;  // 8.8
  u16 digitalGain;
  u64 eit;
  u64 previousEit;
  u8 bracketKind;
  u8 bracketCode;
  u8 frameIndex;
  u8 isFirstFrame;
  u8 isLastFrame;
  u32 eitRatio;  // base EIT / frame EIT, 8.8
  u32 nextEitRatio;
  i16 evOffset;  // 1/256 EV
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
  u32 requestWords[2];
};

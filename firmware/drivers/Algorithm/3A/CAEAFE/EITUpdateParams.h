// One frame's sensor settings as the AE core decides them and image capture
// applies them; 112 bytes where it travels inside the AE results.
#pragma once

#include "lumo/lumoTypes.h"

struct EITUpdateParams {
  u16 updateMask;  // 0x5e all, 0x5c all but integration, 0 nothing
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
  u32 eitRatio;  // base / frame EIT, 8.8
  u32 nextEitRatio;
  s16 evOffset;  // 1/256 EV
  s16 focusPosition;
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
  u8 reserved[20];
};
static_assert(sizeof(EITUpdateParams) == 112, "EITUpdateParams is 112 bytes");

// The EIT limits of the computed exposure program.
struct EITModeRanges {
  u64 maxShutterEIT, shortExposureEIT, gainCapEIT, minGainIntegrationEIT, maxFlickerEIT, maxAGCEIT, maxFrameEIT,
      maxHighAGCEIT;
};

// One set of sensor settings decided by the auto-exposure core: integration
// time, gains, frame length and the optional short (SIFR) exposure, with the
// bracketing marks of a bracket frame. The record travels inside the AE
// results to image capture; its byte image is the 112-byte bracket entry that
// capture reads (kEIT* offsets of sAEMetaData.h). Also the EIT limits of
// the exposure modes, and the table types and sensor contexts they refer to.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct EITUpdateParams {
  u16 updateMask;  // 0x5e all, 0x5c all but the integration time, 0 nothing
  u16 reserved02;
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
  u8 reserved25[3];
  u32 eitRatio;  // 8.8
  u32 nextEitRatio;
  i16 evOffset;  // 1/256 EV
  i16 focusPosition;
  u8 focusSettling;
  u8 reserved35[11];
  u32 sifrExposure;
  float sifrBlend;
  u16 sifrAnalogGain;
  u16 sifrDigitalGain;
  u32 sifrLines;
  u8 frameTag;
  u8 reserved51[3];
  u32 sifrOn;
  u8 sifrTurningOff;
  u8 addFocusBlanking;
  u8 reserved5A;
  u8 reserved5B;  // cleared on publication
  u8 reserved5C[8];
  u32 requestWords[2];
  u32 reserved6C;
};
#pragma pack(pop)

static_assert(sizeof(EITUpdateParams) == 112, "one bracket entry");
static_assert(offsetof(EITUpdateParams, exposure) == 8 && offsetof(EITUpdateParams, analogGain) == 12);
static_assert(offsetof(EITUpdateParams, eit) == 16 && offsetof(EITUpdateParams, sifrExposure) == 64);
static_assert(offsetof(EITUpdateParams, sifrAnalogGain) == 72 && offsetof(EITUpdateParams, sifrLines) == 76);
static_assert(offsetof(EITUpdateParams, sifrOn) == 84 && offsetof(EITUpdateParams, reserved5B) == 91);
static_assert(offsetof(EITUpdateParams, requestWords) == 100);

// The eight EIT limits of the exposure modes, in order.
struct EITModeRanges {
  u64 eit[8];  // maxShutter, shortExposure, gainCap, minGainIntegration, maxFlicker, maxAGC, maxFrame, maxHighAGC
};

enum eCAETableType : u32 { kCAETableTypeCount = 15, kCAETableNone = 255 };
enum eContextSwitchConfiguration : u32 {
  kContextNormal = 0,
  kContextLowLight = 1,
  kContextHighFrameRate = 2,
  kContextLowLightHighFrameRate = 3,
  kContextQuadFull = 4,
  kContextCount = 5
};
enum eContextSwitchMode : u32 {
  kContextSwitchNone = 0,
  kContextSwitchAuto = 1,
  kContextSwitchForce0 = 2,
  kContextSwitchForce1 = 3
};

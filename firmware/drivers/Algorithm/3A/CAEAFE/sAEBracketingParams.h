// Bracket requests as the AE filter keeps them for the AE core, the per-camera
// sensor description the bracket forms scale by, and the fixed places of the
// bracketing area in the extended AE result posted to image capture.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFEControlTypes.h"
#include "lumo/lumoTypes.h"

enum : u32 {
  kAEBktMaxFrames = 12,      // one batch, and one request, holds at most 12 frames
  kAEBktMaxSlots = 4,        // channel slots of a multi-channel bracket
  kAEBktMaxChannels = 3,     // channels evened out by MultiChBracketingSetFrameTime
  kAEBktKindMultiCh = 17,    // the multi-channel form
  kAEBktKindMainFlash = 101, // the main-flash sequence
  kAEBktMaskNormal = 0x5e,
  kAEBktMaskIR = 0x45e,
  kAEBktMaskFocusMoved = 0x100,
  kAEBktIRExposure = 476280,  // ticks of a fixed infrared frame
};

#pragma pack(push, 1)

// The plain request (kinds 0..9; manual layout when manualExposure is set).
struct sAEBracketingParams {
  u32 bracketKind;
  u8 bracketFlag;
  u8 manualExposure;
  u8 rgbIr;
  u8 reserved0;
  u32 requestWords[2];  // carried, not read by the core
  u8 frameCount;
  u8 reserved1[3];
  union {
    struct {
      s16 evOffsets[12];  // 1/256 EV, or frame codes (kinds 3 and 8)
      s16 evOffsetsSecond[12];
    } ev;
    struct {
      u32 timesUs[12];
      u16 gains[12];  // 8.8
      u32 timesUsSecond[12];
      u16 gainsSecond[12];
    } manual;
    u8 bytes[192];
  } frames;
  s16 focusPositions[12];  // 0 = none
  s16 focusPositionsSecond[12];
  u32 irFrameInfo[12];
  u8 irFrameUnused[48];
};
static_assert(sizeof(sAEBracketingParams) == 20 + 192 + 48 + 96, "legacy request layout");

// The unified request (kinds 15 single camera, 16 two cameras).
struct sAEUnifiedBracketingParams {
  u32 bracketKind;
  u8 bracketFlag;
  u8 irFrames;
  u8 frameCount;
  u8 frameMode[12];  // 0 plain, 1 EIT curve, 3 re-targeted with EIT curve
  u8 frameTag[12];
  u8 sifrRatioGiven[12];
  s16 ev[12];
  s16 sifrEv[12];
  u8 frameModeSecond[12];
  u8 frameTagSecond[12];
  u8 sifrRatioGivenSecond[12];
  s16 evSecond[12];
  s16 sifrEvSecond[12];
  u32 irFrameInfo[12];
  u8 reserved;
};
static_assert(sizeof(sAEUnifiedBracketingParams) == 224, "unified request is 224 bytes");

// One frame entry of one channel of a multi-channel request.
struct sCIspCmdChChannelBracketingEntry {
  s16 ev;
  s16 sifrEv;
  u8 mode;  // 0 plain, 1 EIT curve, 2 time and gain given, 3 re-targeted with EIT curve
  u8 sifrRatioGiven;
  u8 frameTag;
  u8 addFocusBlanking;
  float gain;  // mode 2: total gain, 1.0 = unity
  u32 timeUs;
  u32 flickerSnap;
  u32 requestWords[2];
};
static_assert(sizeof(sCIspCmdChChannelBracketingEntry) == 28, "entry is 28 bytes");

struct sCIspCmdChChannelBracketingParams {
  u32 channelKind;  // 0..2 select the curve and table types; 3 infrared
  sCIspCmdChChannelBracketingEntry frames[12];
};
static_assert(sizeof(sCIspCmdChChannelBracketingParams) == 340, "channel entry is 340 bytes");

// The multi-channel request as command 76 keeps it.
struct sAEMultiChUnifiedBracketingParams {
  u32 bracketKind;
  u16 channelCount;
  u16 frameCount;  // low byte used
  sCIspCmdChChannelBracketingParams channels[3];
  u8 bracketFlag;
  u8 reserved[3];
};
static_assert(sizeof(sAEMultiChUnifiedBracketingParams) == 1032, "multi-channel request is 1,032 bytes");

#pragma pack(pop)

// Fixed offsets of the bracketing area of sAEMetaDataExt (little-endian).
enum eAEBktOffset : u32 {
  kAEBktKind = 0x060,
  kAEBktValid = 0x062,
  kAEBktFlag63 = 0x063,
  kAEBktWord64 = 0x064,
  kAEBktByte66 = 0x066,
  kAEBktFlag = 0x09F,
  kAEBktAllOnes = 0x544,
  kAEBktByte992 = 0x992,
  kAEBktFrameCount = 0x9B4,
  kAEBktFocusSettlingCount = 0x9B5,
  kAEBktFrames = 0x9B8,
  kAEBktFramesSecond = 0xEF8,
  kAEBktFrameSize = 112,
  kAEBktChannelCount = 0x9B8,
  kAEBktSlotBase = 0x9C0,
  kAEBktSlotStride = 0x548,
  kAEBktSlotFrames = 8,  // within a slot: channelKind, a word, then the frames
  kAEBktIRExposureOff = 0x1F58,
  kAEBktIRFrameInfo = 0x1F5C,
  kAEBktIRFrameZero = 0x1F8C,
  kAEBktIRFrameMarker = 0x1FEC,
  kAEBktRecordEnd = 0x201C,
};

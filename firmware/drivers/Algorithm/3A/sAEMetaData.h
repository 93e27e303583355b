// The exposure result the auto-exposure filter posts to image capture on
// "AE2IC", and its infrared variant. The records are byte images with fixed
// offsets shared by the filter and capture: the AE core fills the named
// fields, capture reaches the same bytes through the typed accessors at the
// kAE* offsets.
#pragma once

#include <stddef.h>
#include <string.h>

#include "lumo/lumoTypes.h"

// Fixed-offset field access on a byte record.
template <unsigned long kSize>
struct sRecordBytes {
  u8 bytes[kSize];
  template <class T>
  T Get(unsigned long off) const {
    T v{};
    if (off + sizeof(T) <= kSize) memcpy(&v, bytes + off, sizeof(T));
    return v;
  }
  template <class T>
  void Set(unsigned long off, T v) {
    if (off + sizeof(T) <= kSize) memcpy(bytes + off, &v, sizeof(T));
  }
  u8* At(unsigned long off) { return off < kSize ? bytes + off : nullptr; }
  u8 const* At(unsigned long off) const { return off < kSize ? bytes + off : nullptr; }
};

// Field offsets of sAEMetaData.
enum eAEMetaOffset : u32 {
  kAEFlags = 0,            // u32 update flags (eAEUpdateFlag)
  kAEFrameNumber = 4,      // u16
  kAEExposure = 8,         // u32, pixel clocks
  kAEExposureUs = 12,      // u32, microseconds: a frame's applied record (flicker detection reads it)
  kAEAnalogGain = 20,      // u16, 8.8
  kAEThirdGain = 22,       // u16, 8.8
  kAEDigitalGain = 24,     // u16, 8.8
  kAETotalGain = 28,       // u32 requested total gain, 8.8
  kAEFrameTime = 32,       // u64
  kAETotalVSize = 40,      // u32 frame length, lines
  kAEFlashRequest = 80,    // u8 (2: full-resolution capture)
  kAEPreflashDone = 80,    // the same byte as the AE filter writes it: 1 pre-flash converged, 2 main flash
  kAEContextRequest = 84,  // s32 (-1 none)
  kAEFlashMode = 96,       // u8
  kAEFlashByte97 = 97,
  kAEFlashActive = 98,  // u8
  kAEFlashByte99 = 99,
  kAEPreFlash = 100,  // u8
  kAEFlashQueueMain = 101,
  kAEFlashWord104 = 104,
  kAEFlashWord108 = 108,
  kAEFocusPosition = 112,   // u16
  kAEExposureRegion = 116,  // 40 bytes, taken with flag 0x0001
  kAEHistogram = 172,       // 1,024-byte exposure-programme block
  kAEExposureRatio = 1208,  // u16
  kAEProjectorLog = 1348,
  kAEResultKind = 2420,  // u32 (eAEResultKind)
  kAESecondTotalVSize = 2432,
  kAESecondExposure = 2436,
  kAESecondAnalogGain = 2444,   // u16
  kAESecondThirdGain = 2446,    // u16
  kAESecondDigitalGain = 2448,  // u16
  kAESifrSkipRatio = 2452,      // u32
  kAESplitPd = 2458,            // u8
  kAEMaxGainFactor = 2464,      // float
  kAEBracketCount = 2484,       // u8
  kAEBracketEntries = 2488,     // 12 entries of 112 bytes
  kAEBracketEntrySize = 112,
  kAEBracketMax = 12,
  kAEProjectorMode = 8008,  // 72-byte projector mode block (extended record)
  kAEProjectorBlockSize = 72,
  // The per-entry projector words of a bracket, one word per entry in each
  // of four lists: illuminator kind, level, second kind, probe marker.
  kAEEntryPulseLists = 8028,
  kAEEntryPulseListStride = 48,
  kAEEntryPulseWords = 4,
  // The per-entry 72-byte projector blocks (entries with flag 0x200), in
  // place of the lists from here on.
  kAEEntryProjectorBlocks = 8080,
};

enum eAEUpdateFlag : u32 {
  kAEUpdExposure = 0x0002,
  kAEUpdGain = 0x0004,
  kAEUpdDigitalGain = 0x0008,
  kAEUpdFrameLength = 0x0010,
  kAEUpdSensorDigitalGain = 0x0020,
  kAEUpdGain2 = 0x0080,
  kAEUpdFocus = 0x0100,
  kAEUpdProjectorBlock = 0x0200,
  kAEUpdProjectorPulse = 0x0400,
  kAEUpdFlashSub = 0x1000,
  kAEUpdReduced = 0x2000,
  kAEUpdMetaOnly = 0x4000,
  kAEUpdTotalGainSplit = 0x8000,
};

// The flags of a result saved at a pre-flash (with a projector pulse).
enum : u32 { kAESavedFlags = 0x17E, kAESavedPulseFlags = 0x57E };

enum eAEResultKind : u32 {
  kAEResultRegular = 0,
  kAEResultDropExposure = 3,
  kAEResultTwoCamera = 4,
  kAEResultSequence = 256,
  kAEResultFrameStart = 257,
  kAEResultNoGainAdjust = 258,
};

// Offsets within one bracket entry (EITUpdateParams).
enum eEITOffset : u32 {
  kEITFlags = 0,
  kEITTotalVSize = 4,
  kEITExposure = 8,
  kEITAnalogGain = 12,
  kEITDigitalGain = 14,
  kEITBracketKind = 40,  // u8 (0xFF none)
  kEITFrameIndex = 42,   // u8, 0 on a bracket's first frame
  kEITIsLastFrame = 44,  // u8
  kEITFocusOffset = 58,  // s8
  kEITSecondExposure = 64,
  kEITSecondAnalogGain = 72,
  kEITSecondDigitalGain = 74,
  kEITSecondTotalVSize = 76,
  kEITSifrSkipRatio = 84,
  kEITSplitPd = 91,
};

enum : u32 { kAEMetaDataSize = 8008, kAEMetaDataExtSize = 8944, kAEMetaDataIRSize = 8944 };

// The exposure result. Its head holds the fields the AE core publishes per
// frame, at the offsets capture reads (the kAE* offsets above name the same
// bytes); the bracketing area starts at 0x9B4 (kAEBracketCount) and the
// projector block follows the plain 8,008 bytes. The byte view (bytes, Get,
// Set, At) and the named fields alias one image.
#pragma pack(push, 1)
struct sAEMetaData {
  union {
    u8 bytes[kAEMetaDataExtSize];
    struct {
      u16 updateMask;  // 0x000: ORed settings mask; 0x8000 intermediate gain present
      u16 status;      // 0x002
      u16 aeCounter;   // 0x004: number of this update (kAEFrameNumber)
      u16 reserved006;
      u32 exposure;  // 0x008: ticks
      u8 reserved00C[8];
      u16 analogGain;   // 0x014: 8.8
      u16 thirdGain;    // 0x016: 8.8
      u16 digitalGain;  // 0x018: 8.8
      u16 reserved01A;
      u16 intermediateGain;  // 0x01C: 8.8 (kAETotalGain)
      u16 reserved01E;
      u64 intermediateEIT;  // 0x020
      u32 vFrameSize;       // 0x028: lines
      u8 reserved02C[8];
      u32 flickerFreq;        // 0x034: 16.16 Hz
      u32 averageBrightness;  // 0x038
      u32 reserved03C;
      u16 sceneLux;  // 0x040
      u16 sceneLuxLow;
      u16 sceneLuxHigh;
      u16 flashOffSceneLux;  // 0x046
      u16 flashOffSceneLuxLow;
      u16 flashOffSceneLuxHigh;
      u16 binningFactor;  // 0x04C: 8.8
      u16 maxHighAGC;     // 0x04E: 8.8
      u8 reserved050[4];
      i32 contextSwitchRequest;  // 0x054: -1 none
      u8 reserved058[10];
      u8 bracketValid;  // 0x062
      u8 reserved063[0x07C - 0x063];
      u32 sceneBrightness;  // 0x07C
      u32 mainFlashTarget;  // 0x080
      u8 reserved084[0x09C - 0x084];
      u8 isStable;             // 0x09C
      u8 gainAtCap;            // 0x09D
      u8 contextSwitchActive;  // 0x09E
      u8 bracketFlag;          // 0x09F
      u32 curSceneBrightnessEstimate;  // 0x0A0
      u32 targetBrightness;            // 0x0A4: the target in use
      u16 numTilesX;                   // 0x0A8
      u16 numTilesY;
      u32 tileBrightness[16][16];  // 0x0AC (kAEHistogram)
      u32 maxTileChange;           // 0x4AC
      u64 currentEIT;              // 0x4B0
      u16 hdrExposureRatio;        // 0x4B8: 8.8 (kAEExposureRatio)
      u16 evMinusRatio;            // 0x4BA: 8.8
      u16 hostExposureBias;        // 0x4BC: 8.8
      u16 reserved4BE;
      u32 minTileBrightness;    // 0x4C0
      u32 maxTileBrightness;    // 0x4C4
      u32 exposureBiasControl;  // 0x4C8
      u32 manualResultWord;     // 0x4CC
      u8 reserved4D0[4];
      u32 faceDebug[12];  // 0x4D4
      u16 meteringMode;   // 0x504
      u16 reserved506;
      u32 photometerStatus;   // 0x508
      u16 flickerEntryCount;  // 0x50C
      u16 reserved50E;
      u32 flickerFrequencies[2];  // 0x510
      u16 flickerFirst[2];        // 0x518
      u16 flickerSecond[2];       // 0x51C
      u32 reserved520;
      u32 luxScale;           // 0x524
      u32 luxShift;           // 0x528
      u16 pseudoYWeights[3];  // 0x52C: red, green, blue
      u16 evWindowRatio;      // 0x532: aeMode 1 only
      u8 reserved534[0x54C - 0x534];
      u8 slowSyncActive;  // 0x54C
      u8 reserved54D[3];
      float flashLTMFactor;  // 0x550
      u32 reserved554;
      float streamFactor;              // 0x558
      u32 ambientBrightnessBits;       // 0x55C
      u32 preflashBrightnessBits;      // 0x560
      u16 faceWeights[512];            // 0x564
      u32 centreFlashBrightness;       // 0x964
      u8 reserved968[0x974 - 0x968];
      u32 resultKind;  // 0x974: manual-exposure word (kAEResultKind)
      u8 frameSifrOn;  // 0x978
      u8 reserved979[3];
      float sifrBlend;      // 0x97C
      u32 sifrLines;        // 0x980
      u32 sifrExposure;     // 0x984
      u32 reserved988;
      u16 sifrAnalogGain;   // 0x98C
      u16 sifrThirdGain;    // 0x98E
      u16 sifrDigitalGain;  // 0x990
      u8 reserved992[2];
      u32 sifrOn;           // 0x994
      u8 sifrTurningOff;    // 0x998
      u8 evMinusSettled;    // 0x999
      u8 reserved99A;       // 0x99A: cleared (kAESplitPd)
      u8 reserved99B[5];
      u8 reserved9A0[8];
      u64 reserved9A8;  // 0x9A8: cleared
      u8 reserved9B0[4];
    };
  };

  template <class T>
  T Get(unsigned long off) const {
    T v{};
    if (off + sizeof(T) <= sizeof bytes) memcpy(&v, bytes + off, sizeof(T));
    return v;
  }
  template <class T>
  void Set(unsigned long off, T v) {
    if (off + sizeof(T) <= sizeof bytes) memcpy(bytes + off, &v, sizeof(T));
  }
  u8* At(unsigned long off) { return off < sizeof bytes ? bytes + off : nullptr; }
  u8 const* At(unsigned long off) const { return off < sizeof bytes ? bytes + off : nullptr; }
};
#pragma pack(pop)

// The record posted on "AE2IC": the same image, its tail the bracketing and
// projector areas.
struct sAEMetaDataExt : sAEMetaData {};
struct sAEMetaDataIR : sRecordBytes<kAEMetaDataIRSize> {};

static_assert(sizeof(sAEMetaData) == kAEMetaDataExtSize && sizeof(sAEMetaDataExt) == kAEMetaDataExtSize);
static_assert(kAEProjectorMode + kAEProjectorBlockSize == kAEEntryProjectorBlocks);
static_assert(u32(kAEEntryProjectorBlocks + kAEBracketMax * kAEProjectorBlockSize) <= u32(kAEMetaDataExtSize));
static_assert(u32(kAEEntryPulseLists + kAEEntryPulseWords * kAEEntryPulseListStride) <= u32(kAEMetaDataExtSize));
static_assert(offsetof(sAEMetaData, aeCounter) == kAEFrameNumber && offsetof(sAEMetaData, exposure) == kAEExposure);
static_assert(offsetof(sAEMetaData, analogGain) == kAEAnalogGain && offsetof(sAEMetaData, thirdGain) == kAEThirdGain);
static_assert(offsetof(sAEMetaData, digitalGain) == kAEDigitalGain);
static_assert(offsetof(sAEMetaData, intermediateGain) == kAETotalGain);
static_assert(offsetof(sAEMetaData, intermediateEIT) == kAEFrameTime);
static_assert(offsetof(sAEMetaData, vFrameSize) == kAETotalVSize && offsetof(sAEMetaData, flickerFreq) == 0x34);
static_assert(offsetof(sAEMetaData, sceneLux) == 0x40 && offsetof(sAEMetaData, binningFactor) == 0x4C);
static_assert(offsetof(sAEMetaData, contextSwitchRequest) == kAEContextRequest);
static_assert(offsetof(sAEMetaData, bracketValid) == 0x62 && offsetof(sAEMetaData, sceneBrightness) == 0x7C);
static_assert(offsetof(sAEMetaData, isStable) == 0x9C && offsetof(sAEMetaData, curSceneBrightnessEstimate) == 0xA0);
static_assert(offsetof(sAEMetaData, tileBrightness) == kAEHistogram && offsetof(sAEMetaData, maxTileChange) == 0x4AC);
static_assert(offsetof(sAEMetaData, currentEIT) == 0x4B0 && offsetof(sAEMetaData, hdrExposureRatio) == kAEExposureRatio);
static_assert(offsetof(sAEMetaData, hostExposureBias) == 0x4BC && offsetof(sAEMetaData, exposureBiasControl) == 0x4C8);
static_assert(offsetof(sAEMetaData, faceDebug) == 0x4D4 && offsetof(sAEMetaData, meteringMode) == 0x504);
static_assert(offsetof(sAEMetaData, flickerFrequencies) == 0x510 && offsetof(sAEMetaData, luxScale) == 0x524);
static_assert(offsetof(sAEMetaData, evWindowRatio) == 0x532 && offsetof(sAEMetaData, slowSyncActive) == 0x54C);
static_assert(offsetof(sAEMetaData, flashLTMFactor) == 0x550 && offsetof(sAEMetaData, streamFactor) == 0x558);
static_assert(offsetof(sAEMetaData, faceWeights) == 0x564 && offsetof(sAEMetaData, centreFlashBrightness) == 0x964);
static_assert(offsetof(sAEMetaData, resultKind) == kAEResultKind && offsetof(sAEMetaData, sifrLines) == kAESecondTotalVSize);
static_assert(offsetof(sAEMetaData, sifrExposure) == kAESecondExposure);
static_assert(offsetof(sAEMetaData, sifrAnalogGain) == kAESecondAnalogGain);
static_assert(offsetof(sAEMetaData, sifrThirdGain) == kAESecondThirdGain);
static_assert(offsetof(sAEMetaData, sifrDigitalGain) == kAESecondDigitalGain);
static_assert(offsetof(sAEMetaData, sifrOn) == kAESifrSkipRatio && offsetof(sAEMetaData, sifrTurningOff) == 0x998);
static_assert(offsetof(sAEMetaData, reserved99A) == kAESplitPd && offsetof(sAEMetaData, reserved9A8) == 0x9A8);
static_assert(offsetof(sAEMetaData, reserved9B0) + 4 == kAEBracketCount, "the bracketing area follows the head");

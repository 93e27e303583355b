// The exposure result the auto-exposure filter posts to image capture on
// "AE2IC", and its infrared variant. The records are byte images with fixed
// offsets shared by the filter and capture; the fields capture reads and
// writes are reached through the typed accessors below, at their offsets.
#pragma once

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
  kAEAnalogGain = 20,      // u16, 8.8
  kAEThirdGain = 22,       // u16, 8.8
  kAEDigitalGain = 24,     // u16, 8.8
  kAETotalGain = 28,       // u32 requested total gain, 8.8
  kAEFrameTime = 32,       // u64
  kAETotalVSize = 40,      // u32 frame length, lines
  kAEFlashRequest = 80,    // u8 (2: full-resolution capture)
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
  kEITFocusOffset = 58,  // s8
  kEITSecondExposure = 64,
  kEITSecondAnalogGain = 72,
  kEITSecondDigitalGain = 74,
  kEITSecondTotalVSize = 76,
  kEITSifrSkipRatio = 84,
  kEITSplitPd = 91,
};

enum : u32 { kAEMetaDataSize = 8008, kAEMetaDataExtSize = 8944, kAEMetaDataIRSize = 8944 };

// The plain record (8,008 bytes) and the extended one that carries the
// projector mode block behind it.
struct sAEMetaData : sRecordBytes<kAEMetaDataExtSize> {};
struct sAEMetaDataIR : sRecordBytes<kAEMetaDataIRSize> {};

// The records of defect-pixel correction: the per-frame record the
// processing controller writes behind a defect-statistics buffer, and the
// settings the defect-correction control computes for the raw scalers.
#pragma once

#include <stddef.h>

#include "common/BTRect.h"
#include "lumo/lumoTypes.h"

// At byte 16384 of a defect-statistics buffer, as the processing
// controller's trailer lays it out (60 bytes).
struct sDPCFrameInfo {
  u32 control;         // two u16 of the controller
  u16 lux;
  u16 frameValue0;
  u32 frameValue1;
  u32 exposureTime;    // microseconds
  u32 frameValue2;
  u16 gainA, gainB, gainC;  // x 256
  u16 noiseParamA;
  u32 frameTag;
  u32 defectCount;     // the controller's; not read here
  sBTRGGB16 wbGains;
  u16 noiseParamB;
  u8 noiseFlagA;
  u8 altPattern;
  u8 noiseFlagB;       // always 0
  u8 pad;
  u16 noiseParamC;
  u32 sensorId;
  u32 firstPixelType;  // eFEFirstPixelType
};
static_assert(offsetof(sDPCFrameInfo, gainA) == 20);
static_assert(offsetof(sDPCFrameInfo, frameTag) == 28);
static_assert(offsetof(sDPCFrameInfo, wbGains) == 36);
static_assert(offsetof(sDPCFrameInfo, noiseParamC) == 50);
static_assert(offsetof(sDPCFrameInfo, firstPixelType) == 56);
static_assert(sizeof(sDPCFrameInfo) == 60);

enum : u32 { kDPCStatsBytes = 16384, kDPCNodes = 33, kDPCKernelWeights = 24, kDPCStaticMax = 513 };

// The DPC configuration word and the word after it.
struct sRawProcDPCVicoConfig {
  u32 controlWord;
  u32 reserved;
};

struct sRawProcDPCVicoSettings {
  u32 staticDefectCount;
  u32 controlWord;
  u32 reserved;
  u16 thresholdTables[6][4][kDPCNodes];
  u8 channelFieldA[4];
  u8 channelFieldB[4];
  u8 lightMode[4];
  u16 channelLimit[4];
  s16 replacementKernels[4][kDPCKernelWeights];  // Q8, 12 bits used
  u16 thresholdTable6[4][kDPCNodes];
  u8 registerFields[6];
  u16 finalField;

  sRawProcDPCVicoConfig* Config() { return reinterpret_cast<sRawProcDPCVicoConfig*>(&controlWord); }
  sRawProcDPCVicoConfig const* Config() const {
    return reinterpret_cast<sRawProcDPCVicoConfig const*>(&controlWord);
  }
};
static_assert(offsetof(sRawProcDPCVicoSettings, channelFieldA) == 1596);
static_assert(offsetof(sRawProcDPCVicoSettings, replacementKernels) == 1616);
static_assert(offsetof(sRawProcDPCVicoSettings, registerFields) == 2072);
static_assert(sizeof(sRawProcDPCVicoSettings) == 2080);

// The payload of a DPC settings buffer.
struct sDPCSettingsPayload {
  u32 staticDefects[kDPCStaticMax];
  sRawProcDPCVicoSettings settings;
  u32 frameTag;
};
static_assert(sizeof(sDPCSettingsPayload) == 4136);

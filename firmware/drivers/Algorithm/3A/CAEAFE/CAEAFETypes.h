// Records the auto-exposure core shares with its filter and the camera
// controller: sensor context boundaries, exposure-gain table entries, the
// control-parameter report and the enumerations that index them.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

// Update masks of an EITUpdateParams record.
enum : u16 {
  kEITUpdateAll = 0x5e,         // integration time included
  kEITUpdateNoExposure = 0x5c,  // all but the integration time
  kEITUpdateLensMoved = 0x100,
  kEITUpdateInfrared = 0x400
};

// Sensor contexts: one boundary record each.
enum eContextSwitchConfiguration : u32 {
  kCSConfigNormal = 0,
  kCSConfigLowLight = 1,
  kCSConfigHighFrameRate = 2,
  kCSConfigLowLightHighFrameRate = 3,
  kCSConfigQuadFullResolution = 4,
  kCSConfigCount = 5
};

// 0 none (binning factor only), 1 automatic, 2 force context 0, 3 force context 1.
enum eContextSwitchMode : u32 { kCSModeNone = 0, kCSModeAuto = 1, kCSModeForce0 = 2, kCSModeForce1 = 3 };

// Exposure-gain table types 0..14 (4 and 5 carry a short-exposure pair).
enum eCAETableType : u32 { kCAETableTypeCount = 15, kCAETableNone = 255 };

// Photometer data status of the flicker metadata (default 4; 1 enables the
// flicker-aware short exposure).
enum eAEPhotometerDataStatus : u32 { kPhotometerStatusValid = 1, kPhotometerStatusDefault = 4 };

// Exposure boundaries of one sensor context (76 bytes). The AE core reads
// the first 42 bytes; the filter and the controller carry the rest.
struct sEITParams {
  u32 configuration;     // not read by the core
  u32 virtFrmWidth;      // ticks per line
  u32 virtFrmHeight;     // nominal frame length, lines
  u32 maxVirtFrmHeight;  // longest frame, lines
  u32 minEIT;
  u32 virtFrmOffsetX, virtFrmOffsetY;
  u32 maxAGC;
  u32 maxHighAGC;
  u32 sensorClockHz;
  u16 binningFactor;  // 8.8
  u16 reserved42;
  u16 maxFrameRate, minFrameRate;  // 8.8 fps; the rate word at 44
  u8 flags48[2];
  u16 reserved50;
  u32 sifrAlignment;  // 52
  u16 word56;
  u16 reserved58;
  u32 words60[2];
  u8 sifrEnable;  // 68
  u8 reserved69[7];
};
static_assert(sizeof(sEITParams) == 76, "context record is 76 bytes");
static_assert(offsetof(sEITParams, binningFactor) == 40);
static_assert(offsetof(sEITParams, maxFrameRate) == 44);
static_assert(offsetof(sEITParams, sifrAlignment) == 52);
static_assert(offsetof(sEITParams, sifrEnable) == 68);

// One host table entry: time in nanoseconds and gain 8.8 (16 bytes).
struct sCAEExpGainEntry {
  u64 exposure;  // ns
  u32 gain;      // 8.8
  u32 reserved;
};
static_assert(sizeof(sCAEExpGainEntry) == 16, "host table entry is 16 bytes");

// One stored table entry, with the time also in sensor ticks.
struct sExposureGainLUTEntry {
  u64 timeNs;
  u32 gain;
  u64 ticks;  // (500,000,000 + ns x sensorClockHz) / 1,000,000,000
};

enum : u32 { kExposureGainTableMax = 16 };

// One table block: source 0 built-in by type, 1 host, 2 and 3 special
// built-in pairs of type 4.
struct sExposureGainTable {
  u8 tableSource;
  u16 count;
  sExposureGainLUTEntry entries[kExposureGainTableMax];
};

// The control parameters the camera controller reads (thirteen words).
struct sAEControlParam {
  u32 brightnessConvSpeed;
  u32 stableRangeGoOut;
  u32 outlierClipCnt;
  u32 maxEITOfOneFrameMs;
  u32 virtFrmWidth;
  u32 virtFrmHeight;
  u32 maxVirtFrmHeight;
  u32 maxAGC;
  u32 maxHighAGC;
  u32 flickerFreq;  // 16.16 Hz
  u32 meteringMode;
  u32 luxScale;
  u32 luxShift;
};
static_assert(sizeof(sAEControlParam) == 52, "control parameters are thirteen words");

// EIT limits of the exposure modes of the computed split, in this order.
struct EITModeRanges {
  u64 maxShutterEIT;
  u64 shortExposureEIT;
  u64 gainCapEIT;
  u64 minGainIntegrationEIT;
  u64 maxFlickerEIT;
  u64 maxAGCEIT;
  u64 maxFrameEIT;
  u64 maxHighAGCEIT;
};

// Flicker step table of one light frequency (100 or 120 Hz): whole periods
// up to one frame and the EV slope to the next step.
struct sFlickerStepTable {
  u32 header;  // 0x8001C
  u32 count;
  u32 steps[16];
  u32 slopes[16];
};

// The host's face metering configuration: twelve words p0..p11 (24 bytes).
struct sCAEFDExposureParameters {
  u16 p[12];
};
static_assert(sizeof(sCAEFDExposureParameters) == 24, "face metering parameters are 24 bytes");

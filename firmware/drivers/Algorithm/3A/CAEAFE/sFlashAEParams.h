// A snapshot of the auto-exposure state of one channel: the no-flash state
// kept across a flash capture, and the AE filter's saved record for lock and
// unlock, suspend and resume. 192 bytes.
#pragma once

#include <stddef.h>

#include "drivers/Algorithm/3A/CAEAFE/EITUpdateParams.h"
#include "lumo/lumoTypes.h"

struct sFlashAEParams {
  u32 sceneLux, sceneLuxLow, sceneLuxHigh;  // mean, 25th and 75th percentile
  u32 sceneBrightness;                      // unfiltered scene brightness
  u32 virtFrmWidth;                         // written by the AE filter only
  u32 virtFrmHeight, maxVirtFrmHeight;
  u32 pad28;
  EITUpdateParams params;  // reserved16 carries the EV-minus ratio (low 16 bits)
  u16 binningFactor;
  u32 currentContext;
  u32 inputTargetBrightness;
  u32 faceWords[7];  // face-metering values: 0 blended mean, 2 frame mean, 4 face mean, 6 face weight (of 1024)
  u32 faceDebugWord;
  u32 pad188;
};
static_assert(sizeof(sFlashAEParams) == 192);
static_assert(offsetof(sFlashAEParams, params) == 32);
static_assert(offsetof(sFlashAEParams, binningFactor) == 144);
static_assert(offsetof(sFlashAEParams, faceWords) == 156);

// The host's manual exposure of the main-flash frame (16 bytes).
struct sAEFlashManualExposure {
  u32 strobeManualOverride;
  u32 unused;
  u32 manualITime;  // microseconds
  u16 manualAnalogGain;
  u16 manualDigitalGain;
};
static_assert(sizeof(sAEFlashManualExposure) == 16);

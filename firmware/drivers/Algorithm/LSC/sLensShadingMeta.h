// The lens-shading filter's per-frame record: both hardware gain tables
// with their parameter records, the base and adjusted profiles and the state
// they were made with. One buffer of the filter's pool each.
#pragma once

#include <stddef.h>
#include <string.h>

#include "drivers/Algorithm/LSC/CAdaptiveLS.h"
#include "drivers/Algorithm/LSC/CLensShading.h"

struct sLSCStateBlock {
  u32 active;  // adaptive lens shading
  u32 cct;
  u32 modulationEnabled;
  u32 modulationMode;
  u32 brightness;
  u32 strength;  // 256 = full
  u32 luxStrength;
  u32 modulationSuspended;
  sALS2state als2;
  u8 split;
  u8 reserved[3];
  u32 normSelect;
};
static_assert(sizeof(sLSCStateBlock) == 108);

// Where a frame's state block lies in section 4 of its host-metadata record
// (byte offsets in the section): image capture writes it there and a stored
// frame's reprocessing reads it back.
enum eLSCHostState : u32 {
  kLSCHostActive = 60,
  kLSCHostCct = 64,
  kLSCHostModulationEnabled = 76,
  kLSCHostBrightness = 80,      // u16
  kLSCHostModulationMode = 82,  // u16
  kLSCHostStrength = 84,
  kLSCHostSuspended = 88,
  kLSCHostSplit = 178,          // u8
  kLSCHostHistory = 208,        // 16 u16, then the 16 u16 stamp differences
  kLSCHostMethod = 272,
  kLSCHostNormSelect = 344,
  kLSCHostEnd = 348,
};

// The state block into a section of at least kLSCHostEnd bytes.
inline void LSCStateToHost(sLSCStateBlock const& s, u8* section) {
  auto put32 = [section](u32 at, u32 v) { memcpy(section + at, &v, 4); };
  auto put16 = [section](u32 at, u32 v) {
    u16 const h = u16(v > 0xFFFF ? 0xFFFF : v);
    memcpy(section + at, &h, 2);
  };
  put32(kLSCHostActive, s.active);
  put32(kLSCHostCct, s.cct);
  put32(kLSCHostModulationEnabled, s.modulationEnabled);
  put16(kLSCHostBrightness, s.brightness);
  put16(kLSCHostModulationMode, s.modulationMode);
  put32(kLSCHostStrength, s.strength);
  put32(kLSCHostSuspended, s.modulationSuspended);
  section[kLSCHostSplit] = s.split;
  memcpy(section + kLSCHostHistory, s.als2.history, sizeof s.als2.history);
  memcpy(section + kLSCHostHistory + sizeof s.als2.history, s.als2.stampDiff, sizeof s.als2.stampDiff);
  put32(kLSCHostMethod, s.als2.method);
  put32(kLSCHostNormSelect, s.normSelect);
}

struct sLensShadingMeta {
  u8 baseTable[CLensShading::kTableBytes];
  u8 adjustedTable[CLensShading::kTableBytes];
  sLensShadingProfile base;
  uLensShadingConfiguration baseConfig;
  sLensShadingProfile adjusted;
  uLensShadingConfiguration adjustedConfig;
  sLSCStateBlock state;
  u32 settingsCounter;
  u8 readoutChanged;
  u8 pad[3];
  u32 crop[4];
  u32 selectionX, selectionY;  // written by image capture
  u16 perPoint[CLensShading::kPlanePoints];
  u32 normType;
};
static_assert(offsetof(sLensShadingMeta, baseConfig) == 73840);
static_assert(offsetof(sLensShadingMeta, adjustedConfig) == 98568);
static_assert(offsetof(sLensShadingMeta, state) == 98608);
static_assert(offsetof(sLensShadingMeta, crop) == 98724);
static_assert(offsetof(sLensShadingMeta, perPoint) == 98748);
static_assert(sizeof(sLensShadingMeta) == 104896);

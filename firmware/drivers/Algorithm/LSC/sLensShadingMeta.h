// The lens-shading filter's per-frame record: both hardware gain tables
// with their parameter records, the base and adjusted profiles and the state
// they were made with. One buffer of the filter's pool each.
#pragma once

#include <stddef.h>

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

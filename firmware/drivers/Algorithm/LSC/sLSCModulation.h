// The lens-shading strength tables: by brightness and by lux. The sensor
// tuning's defaults and the lens-shading filter share the layouts.
#pragma once

#include "lumo/lumoTypes.h"

// Strength by brightness: 1-3 nodes of descending brightness.
struct sLSCModulationTable {
  u32 count;
  u32 weight;  // brightness blend weight, of 256
  u32 x[3];
  u32 y[3];  // 256 = full
};
// Strength by lux: nodes of ascending lux.
struct sLSCLuxModulationTable {
  u32 count;
  float lux[3];
  float strength[3];  // 1.0 = full
};

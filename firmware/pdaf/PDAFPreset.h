// The phase-detection presets of the sensor modules: the PDP block's
// register record and its builders. Not built yet: the builders answer
// failure and leave the record as it was.
#pragma once

#include "lumo/lumoTypes.h"
#include "pdaf/PDAFISPPDP.h"

namespace PDAF {

// The preset of the VD56 phase-detection layout from its two module-memory
// sections; -1 (nothing built).
int GetPDPPreset_JU_VD56G0_1x1HV(u8 const* first, u32 a, u8 const* second, u32 b, u32 c, u16* work, ISP::PDP* out);
}  // namespace PDAF

#include "pdaf/PDAFPreset.h"

namespace PDAF {
int GetPDPPreset_JU_VD56G0_1x1HV(u8 const*, u32, u8 const*, u32, u32, u16*, ISP::PDP*) { return -1; }
}  // namespace PDAF

#include "pdaf/PDAFISPPDC.h"

#include <string.h>

namespace PDAF {
namespace ISP {

int PDC::GenBypass(PDC* out) {
  if (out == nullptr) return -1;
  memset(out, 0, sizeof *out);
  return 0;
}

int PDC::Gen(PDC* out, Sensor const&, Input const&) {
  if (out == nullptr) return -1;
  // The focus-pixel layout of a sensor description is not interpreted yet.
  GenBypass(out);
  return -1;
}

}  // namespace ISP
}  // namespace PDAF

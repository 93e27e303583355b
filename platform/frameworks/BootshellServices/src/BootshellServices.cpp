#include "BootshellServices/BootshellServices.h"

#include "Devicedesc/Devicedesc.h"

bool QhbvUtilities::isBootshellActive() {
  auto* n = AsNumber(devdesc::section("bootshellActive"));
  return n && n->boolValue();
}

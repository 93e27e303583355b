// Stand-ins of the pipeline assembly's image flow for tests that need the
// controller's channels to reach set-up and streaming.
#pragma once

#include <cstdint>

namespace fwtest {

// Every flow the controller creates from now on is one whose steps all
// succeed and whose channels in `sensorMask` have sensors; false restores the
// firmware's own flow.
void UseWorkingFlow(bool on = true, uint32_t sensorMask = 0xF);

}  // namespace fwtest

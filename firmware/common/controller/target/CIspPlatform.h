// The platform id as the controller reads it: the platform environment's,
// from the host boot block; without an environment (a test of the
// controller alone), the value stored here.
#pragma once

#include "lumo/lumoTypes.h"

u32 CIspPlatformIDGet();
void CIspPlatformIDSet(u32 platformID);

// Microseconds on the 24 MHz generic counter.
u64 SystemTimeUsGet();

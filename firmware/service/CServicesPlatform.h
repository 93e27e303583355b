// The platform id from the host boot block, 0 before the environment exists.
#pragma once

#include "lumo/rtxc/CEnvironment.h"

inline u32 ServicesPlatformID() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }

// The platform id and build texts as the controller reads them. They come
// from the host boot block through the platform environment; until the
// environment hands them over, the start-up code (or a test) stores the
// platform id here.
#pragma once

#include "lumo/lumoTypes.h"

u32 CIspPlatformIDGet();
void CIspPlatformIDSet(u32 platformID);

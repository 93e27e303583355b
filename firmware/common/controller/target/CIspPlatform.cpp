#include "common/controller/target/CIspPlatform.h"

static u32 s_platformID;

u32 CIspPlatformIDGet() { return s_platformID; }
void CIspPlatformIDSet(u32 platformID) { s_platformID = platformID; }

#include "common/controller/target/CIspPlatform.h"

#include "lumo/lumoArm.h"
#include "lumo/rtxc/CEnvironment.h"

static u32 s_platformID;

// The environment's platform id (from the host boot block) once it exists.
u32 CIspPlatformIDGet() {
  return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : s_platformID;
}
void CIspPlatformIDSet(u32 platformID) { s_platformID = platformID; }

u64 SystemTimeUsGet() { return ArmCounterRead() / 24; }

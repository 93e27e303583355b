// Build record of the image, and the cache descriptions of the core.
#include "lumo/lumoBuildInfo.h"

#include "lumo/lumoArm.h"

#define LUMO_STR2(x) #x
#define LUMO_STR(x) LUMO_STR2(x)

extern "C" const sBuildRecord lumoBuildRecord = {
    "Camera processor firmware - internal build",
    "xtw",
    "release",
    __DATE__,  // "Mmm dd yyyy"
    __TIME__,  // "hh:mm:ss"
    "zorvuza",
    "1.0.0",
    "vunoisp\0lumo64_rtxc\0",
    "",
    "lumo64-sdk",
    LUMO_STR(__GNUC__) "." LUMO_STR(__GNUC_MINOR__) "." LUMO_STR(__GNUC_PATCHLEVEL__),
    "gnu-elf",
};

extern "C" char const* GetDisclaimer(void) { return lumoBuildRecord.disclaimer; }
extern "C" char const* GetApplication(void) { return lumoBuildRecord.application; }
extern "C" char const* GetCompileMode(void) { return lumoBuildRecord.compileMode; }
extern "C" char const* GetLinkDate(void) { return lumoBuildRecord.linkDate; }
extern "C" char const* GetLinkTime(void) { return lumoBuildRecord.linkTime; }
extern "C" char const* GetDeviceName(void) { return lumoBuildRecord.deviceName; }
extern "C" char const* GetRelease(void) { return lumoBuildRecord.release; }
extern "C" char const* GetToolchainName(void) { return lumoBuildRecord.toolchainName; }
extern "C" char const* GetToolchainVersion(void) { return lumoBuildRecord.toolchainVersion; }
extern "C" char const* GetToolchainType(void) { return lumoBuildRecord.toolchainType; }

namespace {

// The index-th entry of a NUL-separated list held in a field of `size`
// bytes; an index beyond the field gives the empty text at its end.
char const* ListEntry(char const* list, unsigned size, int index) {
  unsigned pos = 0;
  for (int i = 0; i < index; ++i) {
    while (pos < size && list[pos] != '\0') ++pos;
    if (pos < size) ++pos;
  }
  return pos < size ? list + pos : list + size - 1;
}

}  // namespace

extern "C" int GetRepositoryInfo(int index, char const** name, char const** version) {
  if (index < 0) index = 32;
  char const* n = ListEntry(lumoBuildRecord.repositoryNames, sizeof lumoBuildRecord.repositoryNames, index);
  char const* v = ListEntry(lumoBuildRecord.repositoryVersions, sizeof lumoBuildRecord.repositoryVersions, index);
  if (name) *name = n;
  if (version) *version = v;
  return (n[0] != '\0' && v[0] != '\0') ? 0 : -1;
}

extern "C" char const* BSP_cacheType(void) {
  static char const* const names[2] = {"WRITEBACK", "UNKNOWN"};
  uint32_t type = ArmCacheType();
  return names[type == 0 ? 0 : 1];
}

extern "C" char const* BSP_cacheArchitectureType(void) {
  static char const* const names[3] = {"UNIFIED", "SEPARATE", "UNKNOWN"};
  uint32_t arch = ArmCacheArchitecture();
  return names[arch < 2 ? arch : 2];
}

extern "C" char const* BSP_processorMode(void) { return ""; }

// Build record of the image, and the cache descriptions of the core.
#ifndef LUMO_BUILD_INFO_H
#define LUMO_BUILD_INFO_H

struct sBuildRecord {
  char disclaimer[48];
  char application[16];
  char compileMode[16];
  char linkDate[12];
  char linkTime[20];
  char deviceName[16];
  char release[16];
  char repositoryNames[32];     // NUL-separated list, ends with an empty entry
  char repositoryVersions[16];  // parallel to the names
  char toolchainName[16];
  char toolchainVersion[16];
  char toolchainType[16];
};

extern "C" {
extern const sBuildRecord lumoBuildRecord;

char const* GetDisclaimer(void);
char const* GetApplication(void);
char const* GetCompileMode(void);
char const* GetLinkDate(void);
char const* GetLinkTime(void);
char const* GetDeviceName(void);
char const* GetRelease(void);
char const* GetToolchainName(void);
char const* GetToolchainVersion(void);
char const* GetToolchainType(void);
// The i-th (0-based) repository name and version; 0 when both are
// non-empty, else -1. Both outputs are set in either case.
int GetRepositoryInfo(int index, char const** name, char const** version);

char const* BSP_cacheType(void);
char const* BSP_cacheArchitectureType(void);
char const* BSP_processorMode(void);
}

#endif

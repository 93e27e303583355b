/*
 * Each of these proxies ignores its arguments and returns -1 at once, so a call through this class
 * changes no setting, queues no command and leaves the values behind the output pointers
 * untouched.
 */
#include "filters/LSC/CLSC2.h"

int CLSC2::LensShadingEnableSet(bool, bool) { return -1; }
int CLSC2::LensShadingModulationTableSet(void const*, void const*, bool) { return -1; }
int CLSC2::ALSCOperationModeSet(u32, bool) { return -1; }
int CLSC2::ALSCCTFilterSet(u32, bool) { return -1; }
int CLSC2::ALSCCTThresholdSet(u32, bool) { return -1; }
int CLSC2::ALSCCTConvSpeedSet(u32, u32, bool) { return -1; }
int CLSC2::ALSEnableSet(bool, u32, bool) { return -1; }
int CLSC2::ConfigRawReprocessLSC(void const*, CBuffer*, void const*, bool) { return -1; }
int CLSC2::LensShadingModulationModeSelect(u32) { return -1; }
int CLSC2::PropertyWrite(u32, u32, int) { return -1; }
int CLSC2::PropertyRead(u32, u32*) { return -1; }

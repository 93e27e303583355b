#include "filters/AE/CAENorrow.h"

// The AE algorithm is not part of this image: its controller proxies fail.
int CAENorrow::EITBoundariesSet(unsigned long, u32, sEITParams const*, bool) { return -1; }
int CAENorrow::EITBoundariesUpdate(unsigned long, u32, bool) { return -1; }
int CAENorrow::ExpGainTableSet(unsigned long, u32, u16, sCAEExpGainEntry const*, u8, bool) { return -1; }
int CAENorrow::ContextSwitchConfig(unsigned long, u32, bool) { return -1; }
int CAENorrow::ControlParamGet(unsigned long, sAEControlParam*) { return -1; }
int CAENorrow::VirtualFrameSizeSet(unsigned long, u32, u32, u32, u32, bool) { return -1; }
int CAENorrow::PropertyWrite(unsigned long, u32, u32, int) { return -1; }
int CAENorrow::StabilityToUnstableSet(unsigned long, u32, bool) { return -1; }
int CAENorrow::EVMinusMinMaxSet(unsigned long, u16, u16, bool) { return -1; }
int CAENorrow::ConvergenceSpeedSet(unsigned long, u8, u8, bool) { return -1; }
int CAENorrow::LuxCalcParamsSet(unsigned long, void const*, bool) { return -1; }
int CAENorrow::FlickerDetectionTuningParamsConfigure(unsigned long, void const*) { return -1; }
int CAENorrow::ContextSwitchTransitionPointSet(unsigned long, u32) { return -1; }
int CAENorrow::MaxDGSet(unsigned long, u32) { return -1; }
int CAENorrow::MainFlashParamsSet(unsigned long, sAEMainFlashParams const*, bool) { return -1; }
int CAENorrow::MainFlashParamsGet(unsigned long, sAEMainFlashParams*) { return -1; }
int CAENorrow::ConfigurationInfoSet(unsigned long, u32, u8, bool) { return -1; }
int CAENorrow::ConvergeAndSaveAEParams(unsigned long, bool, bool) { return -1; }

// Filter-task operations that the sequence actions call and that are not in
// this image yet: weak skeletons that process nothing and post nothing, so
// that the filter task's own definitions take their place when linked.
#include "filters/AE/CAENorrow.h"

__attribute__((weak)) void CAENorrow::Process(unsigned long, bool& skipped, bool, bool, bool) { skipped = true; }
__attribute__((weak)) void CAENorrow::EstimateSceneBrightness(unsigned long) {}
__attribute__((weak)) void CAENorrow::Restore(unsigned long, bool) {}
__attribute__((weak)) void CAENorrow::ProcessMatchingSlave(unsigned long) {}
__attribute__((weak)) void CAENorrow::ProcessMatchingSlaveBracketing(unsigned long, sMetaData*, u32) {}
__attribute__((weak)) int CAENorrow::PostOutput(unsigned long) { return -1; }
__attribute__((weak)) sMetaData* CAENorrow::FrameMeta(unsigned long) const { return nullptr; }
__attribute__((weak)) void CAENorrow::PostEvent(unsigned long, int) {}

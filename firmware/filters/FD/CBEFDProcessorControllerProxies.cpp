#include "filters/FD/CFaceDetection.h"

int CBEFDProcessorVuno::SetDetectionFreq(u32, bool) { return -1; }
int CBEFDProcessorVuno::SetConfigurationFlags(bool, bool, bool, u32, bool) { return -1; }
int CBEFDProcessorVuno::SetImageOrientation(i32, bool) { return -1; }
int CBEFDProcessorVuno::SetDetectionMode(bool, bool) { return -1; }

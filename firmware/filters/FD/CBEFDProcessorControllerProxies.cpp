#include "filters/FD/CFaceDetection.h"

int CBEFDProcessorVuno::SetDetectionFreq(u32, bool) { return -1; }

/*
 * Answers -1 from six CLTM entry points, without reading an argument or touching the filter's
 * state.
 */
#include "filters/LTM/CLTMVodo.h"

int CLTM::EnableRGBToneCurve(bool) { return -1; }
int CLTM::StartRGBToneCurve() { return -1; }
int CLTM::StopRGBToneCurve() { return -1; }
int CLTM::FilterStrengthSet(u32, bool) { return -1; }
int CLTM::PropertyWrite(u32, u32, int) { return -1; }
int CLTM::PropertyRead(u32, u32*) { return -1; }

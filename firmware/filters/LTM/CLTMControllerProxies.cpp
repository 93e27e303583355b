#include "filters/LTM/CLTMVodo.h"

int CLTM::EnableRGBToneCurve(bool) { return -1; }
int CLTM::StartRGBToneCurve() { return -1; }
int CLTM::StopRGBToneCurve() { return -1; }

/*
 * Refuses six controller requests outright: each returns -1 without reading its arguments or
 * touching any state, so a caller must expect failure.
 */
#include "filters/AlgoControl/CAlgoControl.h"

int CAlgoControl::ReProcessingGo(unsigned long) { return -1; }
int CAlgoControl::PropertyWrite(unsigned long, u32, u32) { return -1; }
int CAlgoControl::YUVReplayEnable(unsigned long, bool) { return -1; }
int CAlgoControl::AuxSclPyrConfig(unsigned long, bool, bool, u32) { return -1; }
int CAlgoControl::TileGDCEnable(unsigned long, bool, bool, bool, bool) { return -1; }
int CAlgoControl::LTMRGBToneCurveEnable(unsigned long, bool) { return -1; }

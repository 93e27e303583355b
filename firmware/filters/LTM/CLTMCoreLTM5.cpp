/*
 * Answers a block-size request with a value-initialised record, whatever the arguments: each field
 * is zero.
 */
#include "filters/LTM/CLTMCoreLTM5.h"

sLTMBlockGeometry CLTMCoreLTM5::GetLTMBlockSize(u32, u32, eLTMMode) { return sLTMBlockGeometry{}; }

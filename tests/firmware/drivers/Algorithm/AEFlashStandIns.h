#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"

// Calls into the stand-ins, and what they answer.
struct sAEFlashCalls {
  int estimate, getMetaData, configure, recalc;
  u32 recalcFaceMean;
  u32 weights[16][32];  // the weights of the last weighted sum
};
extern sAEFlashCalls gAEFlashCalls;

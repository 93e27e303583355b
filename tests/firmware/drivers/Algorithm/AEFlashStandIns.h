#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"

// Calls into the stand-ins, and what they answer.
struct sAEFlashCalls {
  int getMetaData, configure;
};
extern sAEFlashCalls gAEFlashCalls;

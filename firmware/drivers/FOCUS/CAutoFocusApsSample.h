// The 14-word position-sensing record that lens control collects with each
// frame's metadata (what each word holds is the driver's own layout).
#pragma once

#include "lumo/lumoTypes.h"

struct CAutoFocusApsMetaDataSample {
  i32 w[14];
};

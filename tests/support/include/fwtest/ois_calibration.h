// The stabiliser calibration of the test modules whose chip model is the
// stabilisation actuator's: Hall gains, coil strengths (twice the focus
// tests' module, so a 0.5 degree shake at 6.6 mm needs about 60 um of
// travel), axis angles, end stops and the stage's resonance as the chip
// model has them.
#pragma once

#include <cmath>
#include <cstring>

#include "drivers/NVMParser/NVMCalData.h"

namespace fwtest {

inline sOisCalData StabiliserCalibration() {
  sOisCalData c;
  std::memset(&c, 0, sizeof c);
  c.hToMicrons[0] = c.hToMicrons[1] = 4000;
  c.emCoupling[0] = c.emCoupling[1] = 61696;
  c.micronsToB[0] = 2165;
  c.micronsToB[1] = 2180;
  c.radiansFromXtoH[0] = 5 * float(M_PI) / 4;
  c.radiansFromXtoH[1] = 7 * float(M_PI) / 4;
  c.radiansFromXtoB[0] = 3 * float(M_PI) / 4;
  c.radiansFromXtoB[1] = 5 * float(M_PI) / 4;
  c.hardStopPX = 30000, c.hardStopNX = -30000, c.hardStopPY = 30000, c.hardStopNY = -30000;
  c.contactHardStopPX = 28000, c.contactHardStopNX = -28000, c.contactHardStopPY = 28000, c.contactHardStopNY = -28000;
  c.calFudgeFactor = 1.0f;
  c.sphResFreqHz[0] = c.sphResFreqHz[1] = 120;
  c.sphResQ[0] = c.sphResQ[1] = 1;
  return c;
}

}  // namespace fwtest

// A stand-in focus actuator that senses its lens position, for the pair's
// focus estimator: its open- and closed-loop positions (Q8 lens codes) are
// what a test sets; its optical focus position (mm, Q16) rises from `base`
// by `perCode` a code, and a drive code is the code of an optical position.
#pragma once

#include <cmath>

#include "bases/CAutoFocusDevice.h"

namespace ictest {

class SensingLens : public CAutoFocusDevice {
 public:
  SensingLens(double base, double perCode)
      : CAutoFocusDevice("SensingLens", nullptr, 0x0C, nullptr), base(base), perCode(perCode) {
    ApsPresentSet(1);
  }
  int MoveToPosition(u16) override { return 0; }
  using CAutoFocusDevice::MoveToPosition;
  using CAutoFocusDevice::APSGetOpticalFocusPosition;
  using CAutoFocusDevice::APSGetObjectDistance;
  using CAutoFocusDevice::APSPositionToDAC;
  i32 ApsZGet() override { return closedLoop; }
  i32 ApsZGcolGet() override { return openLoop; }
  void TempCoefficientSet(float c) { tempCoefficient = c; }
  double Mm(double code) const { return base + code * perCode; }
  i32 APSGetOpticalFocusPosition(i32 z) const override { return (i32)std::lround(Mm(z / 256.0) * 65536.0); }
  i32 APSGetObjectDistance(i32 z) const override { return z > 0 ? (i32)(256000000ll / z) : 0; }
  void APSPositionToDAC(i32 position, i32* dac) override { *dac = (i32)std::lround((position / 65536.0 - base) / perCode); }
  double const base, perCode;
  i32 openLoop = 0, closedLoop = 0;
};

}  // namespace ictest

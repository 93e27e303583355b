// The stabiliser end-stop calibration's lens-control commands and record:
// how far the stabiliser travels on each half-axis, beside the module's
// nominal end stops.
#pragma once

#include "filters/LensController/LensCtrlCmd.h"

enum : u32 {
  LC_CMD_SPH_END_STOP_CALIBRATION = 55,
  LC_CMD_SPH_END_STOP_CALIBRATION_SET = 56,
};

// Half-axes in the record's order.
enum : int { kLCHalfAxisPX = 0, kLCHalfAxisNX = 1, kLCHalfAxisPY = 2, kLCHalfAxisNY = 3 };

struct sLCSphEndStopCalibration {
  u16 version;  // 0
  u8 reserved0[2];
  i32 position[4];  // reached on +X, -X, +Y, -Y (the stabiliser's position units)
  i32 delta[4];     // nominal stop less the position reached, per half-axis
  char serial[18];
  u8 reserved1[2];
  u32 status;  // kLCEndStopCalOff and the plant calibrations' 0x10 and 0x80
};
static_assert(sizeof(sLCSphEndStopCalibration) == 60, "stabiliser end-stop calibration record layout");

enum : u32 {
  kLCEndStopCalOff = 0x8,  // a half-axis more than 25600 from its nominal stop
};

struct sLCCmdChSphEndStopCalibrationP {
  sLCCmdHead head;
  sLCSphEndStopCalibration* cal;
};
struct sLCCmdChSphEndStopCalibration {
  sLCCmdHead head;
  sLCSphEndStopCalibration cal;
};

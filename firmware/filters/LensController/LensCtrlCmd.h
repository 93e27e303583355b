// Lens-control (LC) command ids and their records. Every record starts with
// the same head (channel, flag); the arguments and then the results follow.
// The handler receives a pointer to the head; results are written back into
// the record, which lives in the waiting caller's frame.
#pragma once

#include <stddef.h>

#include "lumo/lumoMsg.h"
#include "lumo/lumoTypes.h"

enum eLCCmd : u32 {
  LC_CMD_RESET = 0,
  LC_CMD_SETUP_LENS_DEVICE = 1,
  LC_CMD_PROPERTY_WRITE = 2,
  LC_CMD_PROPERTY_READ = 3,
  LC_CMD_OIS_RUN_MODE_SET = 10,
  LC_CMD_OIS_RUN_MODE_GET = 11,
  LC_CMD_OIS_POSITION_SET = 12,
  LC_CMD_OIS_POSITION_GET = 13,
  LC_CMD_OIS_ACTUATOR_SET = 14,
  LC_CMD_OIS_ACTUATOR_GET = 15,
  LC_CMD_OIS_BOOST_MODE_SET = 16,
  LC_CMD_OIS_BOOST_MODE_GET = 17,
  LC_CMD_OIS_AFE_ON = 18,
  LC_CMD_OIS_TEMPERATURE_GET = 19,
  LC_CMD_OIS_ENDSTOP_GET = 20,
  LC_CMD_OIS_ACTIVE_PREVIEW_LIMIT = 21,
  LC_CMD_LENS_TEMPERATURE_GET = 22,
  LC_CMD_APS_RUN_MODE_SET = 23,
  LC_CMD_APS_RUN_MODE_GET = 24,
  LC_CMD_APS_RUN_MODE_IN_USE_GET = 25,
  LC_CMD_APS_POSITION_SET = 26,
  LC_CMD_APS_POSITION_GET = 27,
  LC_CMD_APS_ACTUATOR_SET = 28,
  LC_CMD_APS_ACTUATOR_GET = 29,
  LC_CMD_PWM_MODE_SET = 30,
  LC_CMD_APS_AFE_ON = 31,
  LC_CMD_APS_DISTANCE_SET = 32,
  LC_CMD_APS_DISTANCE_GET = 33,
  LC_CMD_APS_GET_EFL = 34,
  LC_CMD_APS_FOCUS_OFFSET_OVERWRITE = 35,
  LC_CMD_APS_RECAL_SET = 36,
  LC_CMD_APS_RAW_OFFSET = 37,
  LC_CMD_AF_SEARCH_LIMITS_SET = 38,
  LC_CMD_APS_FIELD_CALIBRATION = 39,
  LC_CMD_APS_FIELD_CALIBRATION_SET = 40,
  LC_CMD_APS_CLAMPING_MODE_SET = 41,
  LC_CMD_APS_CLAMPING_MODE_GET = 42,
  LC_CMD_APS_OFFSET_EST_CAL_SET = 43,
  LC_CMD_APS_OFFSET_EST_CAL_GET = 44,
  LC_CMD_APS_STARTUP_CAL_STATS_GET = 45,
  LC_CMD_APS_OFFSET_CORR_SCHEME_SET = 46,
  LC_CMD_DYNAMIC_VOLTAGE_ENABLE = 47,
  LC_CMD_DYNAMIC_VOLTAGE_MARGIN_SET = 48,
  LC_CMD_SPH_IDENT_CALIBRATION = 49,
  LC_CMD_SPH_IDENT_CALIBRATION_SET = 50,
  LC_CMD_AF_IDENT_CALIBRATION = 51,
  LC_CMD_AF_IDENT_CALIBRATION_SET = 52,
  LC_CMD_APS_SPH_INTR_CALIBRATION = 53,
  LC_CMD_APS_SPH_INTR_CALIBRATION_SET = 54,
  LC_CMD_CHANNEL_PREPARE_TO_STOP = 59,
  LC_CMD_APS_MOTION_PROCESS_START = 60,
  LC_CMD_OIS_MOTION_PROCESS_START = 61,
  LC_CMD_MOVE_TO_POSITION = 62,
  LC_CMD_PFL_DAC_FIT_GET = 63,
  LC_CMD_AF_RINGING_CONTROL_SET = 64,
  LC_CMD_AF_RINGING_CONTROL_GET = 65,
  LC_CMD_RECOVER = 66,
  LC_CMD_FOCUS_POSITION_SET = 67,
  LC_CMD_SUSPEND = 68,
  LC_CMD_FOCUS_GRAVITY_Z_OVERRIDE = 69,
  LC_CMD_SPECIAL_2 = 70,
  LC_CMD_SPECIAL_1 = 71,
  LC_CMD_LAST = 71,
};

// The handler's result reaches a waiting caller in the last word of the
// command's argument block, past every record.
constexpr u32 kLCResultAt = LUMO_MSG_CMD_ARGS_MAX - 4;

struct sLCCmdHead {
  u64 channel;
  u8 flag;
  u8 pad[7];
};

struct sLCCmdSetupLensDevice {
  sLCCmdHead head;
  void* focus;
  void* stabilisation;
  void* sensor;
  void* focusFsm;
};
struct sLCCmdProperty {
  sLCCmdHead head;
  u32 property;
  u32 value;
};
struct sLCCmdWord {  // one u32 argument or result
  sLCCmdHead head;
  u32 value;
};
struct sLCCmdSigned {  // one i32 argument or result
  sLCCmdHead head;
  i32 value;
};
struct sLCCmdByte {
  sLCCmdHead head;
  u8 value;
};
struct sLCCmdShort {
  sLCCmdHead head;
  i16 value;
};
struct sLCCmdPair16 {
  sLCCmdHead head;
  i16 a, b;
};
struct sLCCmdPair8 {
  sLCCmdHead head;
  i8 a, b;
};
struct sLCCmdPair32 {
  sLCCmdHead head;
  i32 a, b;
};
struct sLCCmdApsFocusOffsetOverwrite {
  sLCCmdHead head;
  i32 offset;
  u8 relative;
};
// The host's raw offsets: W, E, temperature (Q8), a word the handler does
// not read, the drive, then the stabiliser position.
struct sLCCmdApsRawOffset {
  sLCCmdHead head;
  i16 w, e, temperature, unused, drive;
  i32 oisX, oisY;
};
static_assert(offsetof(sLCCmdApsRawOffset, oisX) == 16 + 12, "raw-offset record layout");
struct sLCOisPosition {  // x, y and the loop's third value
  u32 word[3];
};
struct sLCCmdOisPositionGet {
  sLCCmdHead head;
  sLCOisPosition position;
};
struct sLCCmdOisEndstopGet {  // two words, then two more
  sLCCmdHead head;
  u32 word[4];
};
struct sLCCmdGravity {
  sLCCmdHead head;
  u8 enable;
  i16 z;
};
struct sLCCmdFocusPosition {
  sLCCmdHead head;
  u32 position;
  u16 step;
};
struct sLCCmdMoveToPosition {
  sLCCmdHead head;
  u16 position;
  u16 step;
  u8 stepGiven;
};
struct sLCCmdRecal {
  sLCCmdHead head;
  void const* data;
  u64 size;
};
// The focus position of LC 27: nine 32-bit words.
struct sLCApsPosition {
  i32 word[9];
};
struct sLCCmdApsPositionGet {
  sLCCmdHead head;
  sLCApsPosition position;
};
struct sLCPflDacGet {
  u32 word[3];
};
struct sLCCmdPflDacGet {
  sLCCmdHead head;
  sLCPflDacGet fit;
};

// The focus loop's offset-estimation parameters (LC 43 and 44 payload).
struct sLCApsOffsetEstCal {
  u32 scheme;
  u8 forceBackup;
  u8 startEndStopCal;
  u8 reserved[2];
  u32 offsetEstTimeout;     // valid samples
  i32 maxOffset;            // 1/256 units
  i32 satHighMargin;
  i32 satLowMargin;
  u32 esTimeout;            // ticks
  u32 esFirstCommandTick;
  u32 esSettleTicks;
  u32 esRampStep;           // raw units a tick
  u32 esVarianceThreshold;  // 1/256 units
};
static_assert(sizeof(sLCApsOffsetEstCal) == 44, "offset-estimation record layout");
struct sLCCmdChApsOffsetEstCal {
  sLCCmdHead head;
  sLCApsOffsetEstCal cal;
};
struct sLCCmdChApsOffsetEstCalP {
  sLCCmdHead head;
  sLCApsOffsetEstCal* cal;
};

// The start-up calibration's snapshot, taken at the end of every calibration.
struct sLCApsStartupCalStats {
  u8 reserved0[2];
  u8 offsetEstimated;
  u8 reserved1;
  u32 runMode;
  u8 hardSaturation;
  u8 reserved2[3];
  float offsetEst;
  float offsetEstAgain;
  float offsetEst2;
  float offsetEst3;
  float rotationVariance;
  float accelerationVariance;
  float accelerationMax;
  float gravityRange;
  u32 status;
  i32 saturationPeak;
  i32 peakE;
  i32 peakW;
};
static_assert(sizeof(sLCApsStartupCalStats) == 60, "start-up statistics layout");
struct sLCCmdChApsStartupCalStatsP {
  sLCCmdHead head;
  sLCApsStartupCalStats* stats;
};

// The field end-stop calibration's record: the raw sweep's edge, the
// positions it gives with the old and the new offsets, the module it was
// taken on and the running means of the end stop's regression on gravity.
struct sLCApsFieldCalibration {
  u16 version;  // 2
  i16 rawE, rawW, code;
  i16 temperature;  // x 256
  u8 reserved0[2];
  i32 oisX, oisY;
  u32 reserved1;
  i32 zOldOffsets;
  i32 zPreviousReference;
  i32 zNewOffsets;
  u32 reserved2;
  char serial[18];
  u8 reserved3[2];
  u32 flags;
  i32 gravity;  // x 65536
  float m[4];   // M00, M01, M10, M11
  float b[2];
  i32 count;
  float sag;           // over two g, x 256
  float offset;        // at one g, x 256
  float offsetNeutral; // the offset less the neutral position
  i32 zHostRecalibration;
  float commonMode;    // s / 2
  float sagExcess;     // the sag less the module's own, x 256
};
static_assert(sizeof(sLCApsFieldCalibration) == 120, "field calibration record layout");
enum : u32 {
  kLCFieldCalRawBeyond = 0x4,
  kLCFieldCalReferenceMoved = 0x8,
  kLCFieldCalTemperature = 0x10,
  kLCFieldCalCommonMode = 0x100,
};
struct sLCCmdChApsFieldCalibrationP {
  sLCCmdHead head;
  sLCApsFieldCalibration* cal;
};
struct sLCCmdChApsFieldCalibration {
  sLCCmdHead head;
  sLCApsFieldCalibration cal;
};
static_assert(sizeof(sLCCmdChApsFieldCalibration) <= kLCResultAt, "the largest record leaves the result word free");

// The focus plant identification's record: the resonance, its quality and
// the gain against the actuator's, beside the module's nominal figures.
struct sLCAfIdentCalibration {
  u16 gel;  // 1 when the gel fit was run
  u8 reserved0[2];
  float f0;         // Hz, x 256
  float q;          // x 256
  float gainRatio;  // measured µm per code over the actuator's, x 256
  float f0Delta;    // nominal less measured, x 256
  float qDelta;     // nominal less measured, x 256; 0 without a nominal Q
  float gel2, gel3, gel0, gel1;
  char serial[18];
  u8 reserved1[2];
  u32 status;
};
static_assert(sizeof(sLCAfIdentCalibration) == 64, "focus plant identification record layout");
// Status bits of the plant calibrations.
enum : u32 {
  kLCPlantCalQOff = 0x4,             // |nominal Q - Q| > 5
  kLCPlantCalF0Off = 0x8,            // |nominal f0 - f0| > 10
  kLCPlantCalTemperature = 0x10,     // run temperature outside 0..65
  kLCPlantCalMotion = 0x80,          // the device moved: nothing measured
  kLCPlantCalSensorSum = 0x100,      // raw W/E sum outside -10001..10001
  kLCPlantCalGainUnknown = 0x200,    // the actuator gave no gain: no gain ratio
  kLCPlantCalStepUnusable = 0x400,   // the step response gave no peaks: f0 and Q 0
  kLCPlantCalGeometry = 0x800,       // no fit or no span between the two measurements: no coefficients
};
struct sLCCmdChAfIdentCalibrationP {
  sLCCmdHead head;
  sLCAfIdentCalibration* cal;
};
struct sLCCmdChAfIdentCalibration {
  sLCCmdHead head;
  sLCAfIdentCalibration cal;
};

// The focus-sensor and stabiliser interaction record: the coefficients c1..c5
// of the focus signal's surface over the stabiliser position,
// z = c0 + c1 x + c2 x^2 + c3 y + c4 x y + c5 y^2 (x, y and z in 1/256 of
// their units), at the focus actuator's two end stops, and the two focus
// positions measured at with the spread of each over its nine points. The
// status takes the plant calibrations' bits; 0x8 and 0x4 are the spreads'.
struct sLCApsSphIntrCalibration {
  u16 version;  // 0
  u8 reserved0[2];
  float first[5];   // c1..c5 at the first end stop
  float second[5];  // c1..c5 at the second end stop
  float positionA, positionB;  // x 256
  float spreadA, spreadB;      // x 256
  char serial[18];
  u8 reserved1[2];
  u32 status;
};
static_assert(sizeof(sLCApsSphIntrCalibration) == 84, "interaction calibration record layout");
constexpr u32 kLCSphIntrSpreadB = 0x4;  // the spread over the nine points of B above 10
constexpr u32 kLCSphIntrSpreadA = 0x8;  // the spread over the nine points of A above 10
struct sLCCmdChApsSphIntrCalibrationP {
  sLCCmdHead head;
  sLCApsSphIntrCalibration* cal;
};
struct sLCCmdChApsSphIntrCalibration {
  sLCCmdHead head;
  sLCApsSphIntrCalibration cal;
};

// The stabiliser plant identification's record: per axis the resonance,
// its quality and the gain, beside the module's nominal figures. The status
// takes the plant calibrations' bits.
struct sLCSphIdentCalibration {
  u16 version;  // 0
  u8 reserved0[2];
  float f0X, qX, gainX;  // Hz x 256, x 256, position sigma over command sigma x 256
  float f0Y, qY, gainY;
  float f0DeltaX, qDeltaX, f0DeltaY, qDeltaY;  // nominal less measured, x 256
  char serial[18];
  u8 reserved1[2];
  u32 status;
};
static_assert(sizeof(sLCSphIdentCalibration) == 68, "stabiliser plant identification record layout");
struct sLCCmdChSphIdentCalibrationP {
  sLCCmdHead head;
  sLCSphIdentCalibration* cal;
};
struct sLCCmdChSphIdentCalibration {
  sLCCmdHead head;
  sLCSphIdentCalibration cal;
};

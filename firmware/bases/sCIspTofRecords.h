// The host's time-of-flight records as received (little-endian), and the
// offsets capture reads or converts within them.
#pragma once

#include "lumo/lumoTypes.h"

// The bank a frame goes to (0-3; 4 marks a preload slot that is not
// loaded) and five bytes handed to the sensor unchanged.
struct sCIspTofBankCommandParams {
  u8 bank;
  u8 bytes[5];
};
static_assert(sizeof(sCIspTofBankCommandParams) == 6, "bank command layout");

// Signed shift of a bank's spot positions.
struct sCIspTofBankXyShiftParams {
  i8 x, y;
};
static_assert(sizeof(sCIspTofBankXyShiftParams) == 2, "xy shift layout");

// The global configuration (153 bytes): the primary modulation (n, then
// 16 entries of {unused, period, u16 count}), a second block, single fields.
struct sCIspTofGlobalConfig {
  enum : u32 {
    kBytes = 153, kModCount = 0, kModEntries = 1, kModEntryBytes = 4, kMaxEntries = 16, kSecondBlock = 65,
    kIntensity = 130, kRepetitions = 137, kGroup = 142, kTail = 151,
  };
  u8 b[kBytes];
};
static_assert(sizeof(sCIspTofGlobalConfig) == 153, "global configuration layout");

// A frame configuration (2,048 bytes).
struct sCIspTofFrameConfig {
  enum : u32 {
    kBytes = 2048, kId = 4, kSpx = 6, kSpy = 150, kSpots = 144, kTwoBytes = 438, kTables = 442, kTableEntries = 144,
    kTableBytes = 288, kWord1594 = 1594, kTE = 1596, kTP = 1600, kWords = 1606, kWordCount = 7, kES1Tail = 1622,
    kLongs = 1624, kLongCount = 4, kGlobal = 1640,
  };
  u8 b[kBytes];
};
static_assert(sizeof(sCIspTofFrameConfig) == 2048, "frame configuration layout");

// One sequence: frames first..last played `repeat` times.
struct sCIspTofFrameSequence {
  u16 first, last, repeat;
};

// N sequences (1-16) and the bank-cycle length.
struct sCIspTofFrameSequences {
  enum : u32 { kMax = 16 };
  u8 count;
  u8 tbc;
  sCIspTofFrameSequence seq[kMax];
};
static_assert(sizeof(sCIspTofFrameSequence) == 6 && sizeof(sCIspTofFrameSequences) == 98, "sequence set layout");

// An offset frame's durations: flags bit 0 says TE and TP are valid (sensor
// byte order).
struct sCIspTofOffsetDurations {
  u32 flags;
  u32 tp, te;
};

// The host's agile clocking: the modulation PLL (low 16 bits), then two
// pulse periods a bank (ticks), banks 0-3 in order.
struct sCIspTofAgileClockingParams {
  enum : u32 { kWords = 9 };
  u32 pll;
  u32 period[4][2];
};
static_assert(sizeof(sCIspTofAgileClockingParams) == 36, "agile clocking layout");

// The module calibration block the sensor finds in the module memory: the
// laser driver's revision byte (below 64: the laser supply comes from the
// power supply's output 4), the VSET code (low 10 bits), the initial VSPAD
// code (upper 12 bits), the bias loop's parameters and the laser's
// intensity scale.
struct sCIspTofModuleInfo {
  u8 version;
  u8 laserRevision;
  u16 vsetCode;
  u16 vspadCode;
  u16 reserved;
  u32 loop[5];
  u32 loopWord;
  u8 loopByte;
  u8 reserved2[3];
  float intensityScale;
};
static_assert(sizeof(sCIspTofModuleInfo) == 40, "module calibration layout");

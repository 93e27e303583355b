// Time-of-flight timing: a frame's pulse counts as durations at the
// sensor's modulation clock, and the SPAD bias set through the power
// supply from a VSET code and a requested bias voltage.
#pragma once

#include "bases/sCIspTofRecords.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoTypes.h"

class CPowerSupply;

// The primary modulation as the host sends it (65 bytes): n (entries - 1),
// then per entry a byte capture does not use, the pulse period in clock
// ticks and the pulse count (u16, unaligned).
struct sCIspTofPriModulation {
  u8 bytes[65];
  u32 Entries() const { return u32(bytes[0]) + 1 > 16 ? 16 : u32(bytes[0]) + 1; }
  u32 Period(u32 i) const { return bytes[2 + 4 * i]; }
  u32 Count(u32 i) const { return u32(bytes[3 + 4 * i]) | u32(bytes[4 + 4 * i]) << 8; }
};
static_assert(sizeof(sCIspTofPriModulation) == 65, "primary modulation layout");

// One modulation-clock tick at the fixed 1.2 GHz clock (s).
constexpr double kTofFixedTick = 1.0 / 1.2e9;
// The shortest blanking between integration and exposure end (ms).
constexpr double kTofMinBlankingMs = 0.33;

// One tick (s) of the modulation clock: the fixed clock's, or that of a
// sensor running PLL value `pll` (800 / pll of the fixed tick; 0 when the
// PLL value is 0 and the tick is not known).
double TofTick(u32 pll, bool fixedClock);

// The duration (s) of `count` pulses with one tick of `tick` seconds.
// Repetitions 0: a pulse train cycling through the entries; R > 0: the
// count applies to each entry, index 255 summing entries 0 to R - 1 and any
// other index taking that entry alone (0 outside the entries).
float TofFrameDurationAt(u32 count, sCIspTofPriModulation const* modulation, u8 repetitions, u8 index, double tick);

// The pulse count TP that leaves the shortest blanking before TE ends, for
// a mean (or shortest) period of m ticks of `tick` seconds.
u32 TofBlankingCorrectedTP(u32 te, double m, double tick);

// The SPAD bias: VSET from its 10-bit code, the bias output VBD from a DAC
// code or a requested voltage, sent as power-supply output 5 (millivolts).
class CTofVbdCtrlLoop {
 public:
  static void* operator new(size_t size) noexcept { return _lumoMalloc(size); }
  static void operator delete(void* p) noexcept { _lumoFree(p); }
  enum : u8 { kVSetValid = 1, kInitialised = 2 };

  CTofVbdCtrlLoop();
  void PowerSupplySet(CPowerSupply* p) { supply = p; }
  int SetVSet(u32 code);
  // A requested bias VBD (V, negative): the DAC code that gives it nearest.
  int SetVSPAD(float vbd);
  // A 12-bit DAC code straight (the module calibration's, at start).
  int SetVSPADCode(u32 code);
  // The loop from the module calibration: VSET from its code, VSPAD from
  // the upper 12 bits of its code (kept when that code is 0), the loop's
  // parameters and gain 1.0; its run-time state is cleared the first time
  // only. How the loop then follows the bias is the sensor's own rule.
  void Init(sCIspTofModuleInfo const& cal);

  float VSpadGet() const { return vspad; }
  float VbdGet() const { return vbd; }
  float VSetGet() const { return vset; }
  u8 FlagsGet() const { return flags; }
  u32 DacCodeGet() const { return dac; }
  float GainGet() const { return gain; }
  float VSpadCopyGet() const { return vspadCopy; }
  u32 LoopParamGet(u32 i) const { return i < 5 ? loop[i] : 0; }
  u32 LoopWordGet() const { return loopWord; }
  u8 LoopByteGet() const { return loopByte; }
  u32 RunStateGet(u32 i) const { return i < kRunWords ? runState[i] : 0; }
  void RunStateSet(u32 i, u32 v) {
    if (i < kRunWords) runState[i] = v;
  }
  enum : u32 { kRunWords = 4 };

 private:
  CPowerSupply* supply;
  float vspad, vbd, vset;
  u8 flags;
  u32 dac;
  float gain, vspadCopy;
  u32 loop[5];
  u32 loopWord;
  u8 loopByte;
  u32 runState[kRunWords];
};

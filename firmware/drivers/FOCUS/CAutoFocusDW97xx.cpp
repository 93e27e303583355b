/*
 * Drives three open-loop focus chips at one bus address. Each IsAttached checks the module's
 * actuator code and a bus read before it creates a driver; from then on a logical position of 0 to
 * 255 becomes a DAC code in LinearCode and goes out through AutoFocusQueueWrite. The methods share
 * currentDac, the last code recorded, which decides slew mode, whether standby needs a write, and
 * where a ramp continues. The ramp methods do one step per call and return 1 when finished, so the
 * caller repeats them after the reported delay.
 */
#include "drivers/FOCUS/CAutoFocusDW97xx.h"

#include <rtxcapi.h>

namespace {
constexpr u32 kDW9712StepNs = 1000000;
constexpr u32 kDW9718StepNs = 800000;
constexpr u32 kUnparkDelayNs = 30000000;

// The linear map of a logical position onto the limits. Positions past the
// macro end are the macro end, so a code never spills out of the chip's 10
// bits into its power-down or mode bits.
u16 LinearCode(u16 low, u16 high, u16 position) {
  // The product is taken before the shift, and the division by 256 keeps position 255 just short
  // of the high limit: with limits 96 and 496, 255 gives 96 + (401 * 255 >> 8) = 495, and 128
  // gives 296.
  if (position > 255) position = 255;
  return u16(u32(low) + ((u32(high) - u32(low) + 1) * position >> 8));
}

// The three chips answer at the same address, so the read shows only that something is there; the
// actuator code tells them apart. A module code of 0xFFFF passes for any of them, and then the
// order of the probe list decides. The buffer holds two bytes, so length must not exceed 2.
bool ProbePlain(CSMBusController* bus, sCImageSensorInfo const* info, u16 code, u64 length) {
  u16 const codes[2] = {kNoActuatorCode, code};
  if (!AutoFocusCodeAccepted(info, codes, 2)) return false;
  u8 b[2];
  return AutoFocusProbeRead(bus, 0x0C, -1, b, length) == 0;
}
}  // namespace

// ---- DW9712 ----

CAutoFocusDW9712::CAutoFocusDW9712(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus) {
  currentPosition = resetPosition = 0;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  stepSize = 143;
  // A code of 0 stands for an undriven lens, so a Standby before the first move writes nothing.
  currentDac = 0;
}

CAutoFocusDW9712::~CAutoFocusDW9712() {}

CAutoFocusDevice* CAutoFocusDW9712::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, u32) {
  if (!ProbePlain(bus, info, 1, 2)) return nullptr;
  return new CAutoFocusDW9712(name, parent, bus);
}

int CAutoFocusDW9712::MoveToPosition(u16 position) {
  u16 code = LinearCode(focusLow, focusHigh, position);
  u16 word = u16(code << 4);
  // With flag set, the low bits choose a slew mode by distance: from 96 to 296 is 200 codes, more
  // than 127, so the word is 0x1280 | 0xB = 0x128B; a move of 127 or fewer takes 0x5.
  if (flag != 0) {
    u16 d = currentDac > code ? u16(currentDac - code) : u16(code - currentDac);
    word = u16(word | (d > 127 ? 0xB : 0x5));
  }
  int rc = AutoFocusQueueWrite(workingBus, kAddress, -1, word, 2);
  // Position and code are recorded whatever the write returned; the result is the caller's only
  // sign of a failure.
  currentPosition = position > 255 ? 255 : position;
  currentDac = code;
  return rc;
}

int CAutoFocusDW9712::Standby(bool on) {
  if (!on) {
    // Waking sends nothing: bit 15 is clear in the next move word.
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  // currentDac keeps its value here; a ramp that wants it at 0 clears it afterwards.
  if (currentDac != 0) AutoFocusQueueWrite(workingBus, kAddress, -1, kPowerDown, 2);
  powerState = 1;
  return 0;
}

u32 CAutoFocusDW9712::InfinityToStandbyDelayGet() {
  // The whole number of steps is taken first, so a remainder is dropped: 96 codes at a step of 5
  // count as 19 steps, 19 ms. A step of 0 reports no delay.
  return driverWord0 != 0 ? u32(focusLow) / driverWord0 * kDW9712StepNs : 0;
}

int CAutoFocusDW9712::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kDW9712StepNs;
  if (currentDac < driverWord0) {
    // Standby has to run before currentDac is cleared, since it skips the power-down word when the
    // code is already 0.
    Standby(true);
    currentDac = 0;
    return 1;
  }
  // The descent is 2 codes a call, and driverWord0 serves as the threshold for powering down. From
  // 96 the first call sends 94 as 0x5E5.
  currentDac = currentDac > 2 ? u16(currentDac - 2) : 0;
  AutoFocusQueueWrite(workingBus, kAddress, -1, u16(currentDac << 4 | 0x5), 2);
  return currentDac == 0 ? 1 : 0;
}

int CAutoFocusDW9712::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kDW9712StepNs;
  // Only a call that finds the lens already at the low limit returns 1; the step that lands there
  // still returns 0, so the caller gets one more delay to wait out.
  if (currentDac == focusLow) return 1;
  // The sum is formed in 32 bits so that it cannot wrap before it is compared with the limit.
  u32 next = u32(currentDac) + driverWord0;
  // A take-off from above the minimum (or with a step of 0) lands on it at once.
  if (next > focusLow || currentDac > focusLow || driverWord0 == 0) next = focusLow;
  currentDac = u16(next);
  AutoFocusQueueWrite(workingBus, kAddress, -1, u16(currentDac << 4), 2);
  return 0;
}

// ---- DW9717A ----

CAutoFocusDW9717A::CAutoFocusDW9717A(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus) {
  currentPosition = resetPosition = 0;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  stepSize = 143;
  currentDac = 0;
}

CAutoFocusDW9717A::~CAutoFocusDW9717A() {}

CAutoFocusDevice* CAutoFocusDW9717A::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                sCImageSensorInfo const* info, u32) {
  if (!ProbePlain(bus, info, 5, 2)) return nullptr;
  auto* d = new CAutoFocusDW9717A(name, parent, bus);
  // The mode word is sent here and not in the constructor, so it goes out once per driver found.
  AutoFocusQueueWrite(bus, kAddress, -1, kModeWord, 2);
  return d;
}

int CAutoFocusDW9717A::MoveToPosition(u16 position) {
  u16 code = LinearCode(focusLow, focusHigh, position);
  // The chip takes one fixed slew bit, whatever the distance: code 296 is sent as 0x1284 with flag
  // set and as 0x1280 without.
  u16 word = flag != 0 ? u16((code << 4 | 0x4) & 0xFFFC) : u16((code << 4) & 0xFFFC);
  int rc = AutoFocusQueueWrite(workingBus, kAddress, -1, word, 2);
  currentPosition = position > 255 ? 255 : position;
  currentDac = code;
  return rc;
}

int CAutoFocusDW9717A::Standby(bool on) {
  if (!on) {
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  if (currentDac != 0) AutoFocusQueueWrite(workingBus, kAddress, -1, kPowerDown, 2);
  powerState = 1;
  return 0;
}

// ---- DW9718 ----

CAutoFocusDW9718::CAutoFocusDW9718(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus) {
  currentPosition = resetPosition = 0;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  stepSize = 143;
  driverWord0 = 3;
  currentDac = 0;
}

CAutoFocusDW9718::~CAutoFocusDW9718() {}

CAutoFocusDevice* CAutoFocusDW9718::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, u32) {
  if (!ProbePlain(bus, info, 0x84, 1)) return nullptr;
  auto* d = new CAutoFocusDW9718(name, parent, bus);
  // Reset brings the DAC register to 0, which matches the currentDac the constructor has just set.
  d->Reset();
  return d;
}

// The control register is pulsed 1 then 0 before the mode is written, with a wait on either side
// of the mode write; the DAC, timing and period registers follow. Only the last write's result is
// returned.
int CAutoFocusDW9718::Reset() {
  AutoFocusQueueWrite(workingBus, kAddress, kRegControl, 1, 1);
  AutoFocusQueueWrite(workingBus, kAddress, kRegControl, 0, 1);
  KS_delay(0, 1);
  AutoFocusQueueWrite(workingBus, kAddress, kRegMode, 0x31, 1);
  KS_delay(0, 1);
  AutoFocusQueueWrite(workingBus, kAddress, kRegDac, 0, 2);
  AutoFocusQueueWrite(workingBus, kAddress, kRegTiming, 0x30, 1);
  return AutoFocusQueueWrite(workingBus, kAddress, kRegPeriod, 0x60, 1);
}

int CAutoFocusDW9718::MoveToPosition(u16 position) {
  u16 code = LinearCode(focusLow, focusHigh, position);
  // The code goes into its register unshifted, as two bytes and without slew bits; position 255
  // gives 96 + (913 * 255 >> 8) = 1005.
  int rc = AutoFocusQueueWrite(workingBus, kAddress, kRegDac, code, 2);
  currentPosition = position > 255 ? 255 : position;
  currentDac = code;
  return rc;
}

int CAutoFocusDW9718::Standby(bool on) {
  if (!on) {
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  // This chip is parked by a DAC code of 0 instead of a power-down bit.
  if (currentDac != 0) AutoFocusQueueWrite(workingBus, kAddress, kRegDac, 0, 2);
  powerState = 1;
  return 0;
}

u32 CAutoFocusDW9718::InfinityToStandbyDelayGet() {
  return driverWord0 != 0 ? u32(focusLow) / driverWord0 * kDW9718StepNs : 0;
}

int CAutoFocusDW9718::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kDW9718StepNs;
  // A step of 0 would never bring the code down, so it parks at once.
  if (currentDac < driverWord0 || driverWord0 == 0) {
    Standby(true);
    currentDac = 0;
    return 1;
  }
  // With the default step of 3 the descent from 96 takes 32 calls, the last of which writes 0 and
  // returns 1; at 0.8 ms each that is the 25.6 ms InfinityToStandbyDelayGet reports.
  currentDac = u16(currentDac - driverWord0);
  AutoFocusQueueWrite(workingBus, kAddress, kRegDac, currentDac, 2);
  return currentDac == 0 ? 1 : 0;
}

int CAutoFocusDW9718::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kUnparkDelayNs;
  if (currentDac == focusLow) return 1;
  // Take-off is a single jump to the low limit with one 30 ms wait, and the next call returns 1.
  currentDac = focusLow;
  AutoFocusQueueWrite(workingBus, kAddress, kRegDac, currentDac, 2);
  return 0;
}

/*
 * Moves a focus coil by DAC code and lets it down in small steps when parking. MoveToPosition maps
 * 0..255 into focusLow..focusHigh, while InfinityToStandby takes driverWord0 off the code at each
 * call, so the caller repeats it, waiting the returned delay, until it returns 1. Moving, parking
 * and unparking all share currentDac.
 */
#include "drivers/FOCUS/CAutoFocusAD5823.h"

namespace {
constexpr u32 kParkStepNs = 800000;
constexpr u32 kUnparkDelayNs = 30000000;
}  // namespace

CAutoFocusAD5823::CAutoFocusAD5823(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus) {
  currentPosition = 0;
  resetPosition = 0;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  stepSize = 143;
  driverWord0 = 3;
}

CAutoFocusAD5823::~CAutoFocusAD5823() {}

CAutoFocusDevice* CAutoFocusAD5823::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, u32) {
  u16 const codes[2] = {kNoActuatorCode, 4};
  if (!AutoFocusCodeAccepted(info, codes, 2)) return nullptr;
  u8 b = 0;
  if (AutoFocusProbeRead(bus, kAddress, kRegConfig, &b, 1) != 0) return nullptr;
  return new CAutoFocusAD5823(name, parent, bus);
}

int CAutoFocusAD5823::Reset() {
  AutoFocusQueueWrite(workingBus, kAddress, kRegMode, 0x01, 1);
  return AutoFocusQueueWrite(workingBus, kAddress, kRegConfig, 0x0274, 2);
}

int CAutoFocusAD5823::Standby(bool on) {
  if (on && powerState == 1) return 0;
  if (on) {
    if (currentDac != 0) AutoFocusQueueWrite(workingBus, kAddress, kRegDac, 0, 2);
    powerState = 1;
  } else {
    Reset();
    powerState = 2;
  }
  return 0;
}

int CAutoFocusAD5823::MoveToPosition(u16 position) {
  if (position > 255) position = 255;
  u32 dac = u32(focusLow) + ((u32(focusHigh) - u32(focusLow) + 1) * position >> 8);
  currentDac = u16(dac);
  u16 word = u16((dac & 0x3FF) | (flag != 0 ? kRingingBit : 0));
  int rc = AutoFocusQueueWrite(workingBus, kAddress, kRegDac, word, 2);
  currentPosition = position;
  return rc;
}

u32 CAutoFocusAD5823::InfinityToStandbyDelayGet() {
  // The number of steps from focusLow down to zero times the wait per step: 96 / 3 * 800000 ns is
  // 25.6 ms. A zero step gives no delay instead of a division by zero.
  return driverWord0 != 0 ? u32(focusLow) / driverWord0 * kParkStepNs : 0;
}

int CAutoFocusAD5823::InfinityToStandby(u32* delay) {
  int done;
  // Less than one step remains, so the rest is dropped at once. Standby writes the zero only while
  // currentDac is nonzero, so currentDac is cleared after that call, not before.
  if (currentDac < driverWord0) {
    Standby(true);
    currentDac = 0;
    done = 1;
  } else {
    currentDac = u16(currentDac - driverWord0);
    AutoFocusQueueWrite(workingBus, kAddress, kRegDac, currentDac & 0x3FF, 2);
    done = currentDac == 0 ? 1 : 0;
  }
  if (delay != nullptr) *delay = kParkStepNs;
  return done;
}

int CAutoFocusAD5823::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kUnparkDelayNs;
  if (currentDac == focusLow) return 1;
  currentDac = focusLow;
  AutoFocusQueueWrite(workingBus, kAddress, kRegDac, (focusLow & 0x3FF) | kRingingBit, 2);
  return 0;
}

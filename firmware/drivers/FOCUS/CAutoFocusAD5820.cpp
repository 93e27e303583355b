/*
 * Finds, parks and moves a focus coil with bare 16-bit command words. IsAttached builds the object
 * only when the actuator code is accepted and a two-byte read succeeds. MoveToPosition then maps
 * 0..255 into focusLow..focusHigh, and Standby skips the power-down word when the coil is already
 * parked.
 */
#include "drivers/FOCUS/CAutoFocusAD5820.h"

CAutoFocusAD5820::CAutoFocusAD5820(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus) {
  currentPosition = 0;
  resetPosition = 0;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  stepSize = 143;
}

CAutoFocusAD5820::~CAutoFocusAD5820() {}

CAutoFocusDevice* CAutoFocusAD5820::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, u32) {
  u16 const codes[2] = {kNoActuatorCode, 3};
  if (!AutoFocusCodeAccepted(info, codes, 2)) return nullptr;
  u8 b[2];
  if (AutoFocusProbeRead(bus, kAddress, -1, b, 2) != 0) return nullptr;
  return new CAutoFocusAD5820(name, parent, bus);
}

int CAutoFocusAD5820::Standby(bool on) {
  if (on && powerState == 1) return 0;
  if (on) AutoFocusQueueWrite(workingBus, kAddress, -1, kPowerDown, 2);
  powerState = on ? 1 : 2;
  return 0;
}

int CAutoFocusAD5820::MoveToPosition(u16 position) {
  // Positions above the macro end are taken as the macro end.
  if (position > 255) position = 255;
  // Scaled in 256 steps: with limits 96 and 496, position 128 gives 96 + (401 * 128 >> 8) = 296,
  // and 255 gives 495.
  u32 dac = u32(focusLow) + ((u32(focusHigh) - u32(focusLow) + 1) * position >> 8);
  currentDac = u16(dac);
  u16 word = u16((dac & 0xFFF) << 4 | (flag != 0 ? 0xF : 0x1));
  int rc = AutoFocusQueueWrite(workingBus, kAddress, -1, word, 2);
  currentPosition = position;
  return rc;
}

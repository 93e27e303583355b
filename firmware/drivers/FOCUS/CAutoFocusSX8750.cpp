#include "drivers/FOCUS/CAutoFocusSX8750.h"

#include <string.h>

namespace {
constexpr u32 kDelayNs = 33333000;
}  // namespace

CAutoFocusSX8750::CAutoFocusSX8750(char const* name, CObject* parent, CSMBusController* bus, u16 address)
    : CAutoFocusDevice(name, parent, address, bus),
      targetCode(kPark),
      focusEnabled(1),
      fixedFocusPosition(kPark),
      slewModeFlag(1) {
  registerBase = reinterpret_cast<u8*>(uintptr_t(address));
  stepSize = 143;
  currentPosition = resetPosition = kPark;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  currentDac = kPark;
  driverWord0 = 3;
  dacLimiting = 1;
  Reset();
}

CAutoFocusSX8750::~CAutoFocusSX8750() {
  if (powerState != 1 && focusEnabled != 0) {
    if (currentDac != kPark) WriteCode(kPark);
    currentDac = kPark;
  }
  powerState = 1;
}

CAutoFocusDevice* CAutoFocusSX8750::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, u32) {
  u8 id[2] = {0, 0};
  if (AutoFocusProbeRead(bus, kAddress, 0x00, id, 2) != 0) return nullptr;
  if (id[0] != 0x01 || id[1] != 0x40) return nullptr;
  return new CAutoFocusSX8750(name, parent, bus, kAddress);
}

u16 CAutoFocusSX8750::Windowed(u32 code) {
  if (code < kMinDac) code = kMinDac;
  if (code > kMaxDac) code = kMaxDac;
  return u16(code & 0x3FF);
}

int CAutoFocusSX8750::WriteCode(u16 code) { return AutoFocusQueueWrite(workingBus, u16(identifier), 0x00, code, 2); }

int CAutoFocusSX8750::Reset() {
  if (workingBus == nullptr) return 0;
  static u8 const kSetUp[7][2] = {{0x00, 0x01}, {0x01, 0x40}, {0x09, 0x2C}, {0x0A, 0x0D},
                                  {0x0B, 0x07}, {0x0C, 0x00}, {0x02, 0x00}};
  for (auto const& s : kSetUp) workingBus->EnqueueQuickWrite(u16(identifier), s[0], 1, s[1], 2, kFocusTimeout);
  workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  return 0;
}

int CAutoFocusSX8750::Standby(bool on) {
  if (!on) {
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  if (focusEnabled != 0) {
    if (currentDac != kPark) WriteCode(kPark);
    currentDac = kPark;
  }
  powerState = 1;
  return 0;
}

int CAutoFocusSX8750::MoveToPosition(u16 position) {
  // Positions past the macro end are the macro end (the code would wrap in 16 bits).
  if (position > 255) position = 255;
  u16 code = u16(u32(focusLow) + ((u32(focusHigh) - u32(focusLow) + 1) * position >> 8));
  targetCode = currentDac = code;
  int rc = WriteCode(Windowed(code));
  currentPosition = position;
  return rc;
}

void CAutoFocusSX8750::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool towardInfinity) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  r->enable = towardInfinity ? 255 : 0;
  if (slewModeFlag != 0) {
    u32 const w[7] = {1, 16667, towardInfinity ? 0u : 255u, 1, 1000, 1, 170};
    memcpy(r->w, w, sizeof w);
  } else {
    u32 const w[7] = {4, 1900, towardInfinity ? 80u : 200u, 1, 700, 4, 6};
    memcpy(r->w, w, sizeof w);
    r->rest[0] = 1;  // step control on
  }
}

int CAutoFocusSX8750::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kDelayNs;
  if (focusEnabled == 0) {
    WriteCode(Windowed(fixedFocusPosition));
    Standby(true);
  } else if (currentDac == kPark) {
    Standby(true);
    currentDac = targetCode = kPark;
  } else {
    currentDac = targetCode = kPark;
    WriteCode(kPark);
  }
  return 1;
}

int CAutoFocusSX8750::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kDelayNs;
  if (focusEnabled == 0) {
    WriteCode(Windowed(fixedFocusPosition));
    return 1;
  }
  if (targetCode == focusLow) return 1;
  targetCode = currentDac = focusLow;
  WriteCode(Windowed(focusLow));
  return 0;
}

int CAutoFocusSX8750::FocusEnable(bool on, u16 position) {
  focusEnabled = on ? 1 : 0;
  fixedFocusPosition = position;
  if (!on && powerState != 1) WriteCode(Windowed(currentDac));
  return 0;
}

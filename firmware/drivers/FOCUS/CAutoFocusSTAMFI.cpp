#include "drivers/FOCUS/CAutoFocusSTAMFI.h"

#include <rtxcapi.h>
#include <string.h>

#include "lumo/CLogger.h"

namespace {
char const kSource[] = "./vunoisp/drivers/FOCUS/CAutoFocusSTAMFI";
constexpr u32 kDelayNs = 33333000;
u8 const kInit[17][2] = {{0x04, 0x01}, {0x05, 0x02}, {0x09, 0x04}, {0x0B, 0x08}, {0x0C, 0x04}, {0x0D, 0x08},
                         {0x0E, 0x00}, {0x0F, 0x02}, {0x10, 0x00}, {0x14, 0x07}, {0x1D, 0x30}, {0x1E, 0x00},
                         {0x29, 0x5A}, {0x2A, 0x6C}, {0x2B, 0x67}, {0x2C, 0x01}, {0x2D, 0x00}};
}  // namespace

CAutoFocusSTAMFI::CAutoFocusSTAMFI(char const* name, CObject* parent, CSMBusController* bus, u16 address)
    : CAutoFocusDevice(name, parent, address, bus), targetCode(0), focusEnabled(1), fixedFocusPosition(0) {
  registerBase = reinterpret_cast<u8*>(uintptr_t(address));
  stepSize = 143;
  currentPosition = resetPosition = 320;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  currentDac = 0;
  driverWord0 = 3;
  dacLimiting = 1;
}

CAutoFocusSTAMFI::~CAutoFocusSTAMFI() {
  if (powerState != 1) {
    if (focusEnabled != 0) currentDac = 0;
    powerState = 1;
  }
}

CAutoFocusDevice* CAutoFocusSTAMFI::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, u32) {
  u8 id[2] = {0xFF, 0xFF};
  if (AutoFocusProbeRead(bus, kAddress, 0x00, id, 2) != 0) return nullptr;
  if (id[0] != 0x08 || id[1] != 0x00) return nullptr;
  auto* d = new CAutoFocusSTAMFI(name, parent, bus, kAddress);
  if (d->Reset() != 0) LUMO_ERROR_AT(d->DbgLevelGet(), kSource, 131, "%s: Init failed\n", d->Name());
  return d;
}

void CAutoFocusSTAMFI::Put(u8 reg, u8 value) {
  if (workingBus != nullptr) workingBus->EnqueueQuickWrite(u16(identifier), reg, 1, value, 1, kFocusTimeout);
}

int CAutoFocusSTAMFI::Status(u8 reg) {
  if (workingBus == nullptr) return 1;
  u8 b = 0;
  return workingBus->Read(u16(identifier), &reg, 1, &b, 1, kFocusTimeout);
}

int CAutoFocusSTAMFI::Sequence(bool charge, u32 count, u32 period) {
  // Below the fields' origins (10 counts, 100 us) the sequence is the shortest one.
  if (count < 10) count = 10;
  if (period < 100) period = 100;
  u32 c = u32(s32(double((float(count) - 10.0f) / 10.0f) + 0.5));
  u32 n = u32((float(period) - 100.0f) / 100.0f);
  Put(0x11, u8(charge ? (c | 0x80) : (c & 0x7F)));
  Put(0x12, u8(n & 0xFF));
  Put(0x13, n > 255 ? 1 : 0);
  if (charge) KS_delay(0, 1);
  Put(0x0A, 0x00);
  if (workingBus != nullptr) workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  KS_delay(0, TICKS(u32(float(period) / 1000.0f + 3.5f + 0.5f)));
  Status(0x08);
  Status(0x07);
  return Status(0x06);
}

int CAutoFocusSTAMFI::Discharge(u32 count, u32 period) { return Sequence(false, count, period); }
int CAutoFocusSTAMFI::Charge(u32 count, u32 period) { return Sequence(true, count, period); }

int CAutoFocusSTAMFI::Reset() {
  Put(0x07, 0x80);
  if (workingBus != nullptr) workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  KS_delay(0, 20);
  for (auto const& p : kInit) {
    Put(p[0], p[1]);
    if (workingBus != nullptr) workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
    KS_delay(0, 2);
  }
  KS_delay(0, 10);
  KS_delay(0, 10);
  Status(0x2D);
  KS_delay(0, 10);
  for (int i = 0; i < 2; ++i) {
    Put(0x08, 0x01);
    if (workingBus != nullptr) workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
    KS_delay(0, 20);
    Status(0x08);
    Status(0x07);
    Status(0x06);
  }
  Put(0x09, 0x04);
  if (workingBus != nullptr) workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  KS_delay(0, 20);
  int rc = Status(0x09);
  for (int i = 0; i < 10; ++i) {
    Discharge(500, 4000);
    Charge(500, 4000);
  }
  resetFailed = rc != 0 ? 1 : 0;
  return rc;
}

int CAutoFocusSTAMFI::Standby(bool on) {
  if (!on) {
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  if (focusEnabled != 0) currentDac = 0;
  powerState = 1;
  return 0;
}

int CAutoFocusSTAMFI::MoveToPosition(u16 position, u32 fraction) {
  // Logical positions past the macro end are the macro end.
  if (position > 255) position = 255, fraction = 0;
  float p = float(fraction) / 65536.0f + float(position);
  targetCode = u16(s32(focusLow) + s32(p * float(s32(focusHigh) - s32(focusLow) + 1) / 256.0f));
  Discharge(500, 4000);
  float t = (float(position) * 0.00265098f + 0.024f) * 1000000.0f;
  u32 period = 100 * u32(t / 240.0f / 100.0f);
  if (period <= 100) period = 100;
  u32 count = u32(t / float(period));
  int rc = Charge(count, period);
  currentPosition = position;
  currentDac = targetCode;
  return rc;
}

void CAutoFocusSTAMFI::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool towardInfinity) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  r->enable = towardInfinity ? 255 : 0;
  u32 const w[7] = {1, 16666, towardInfinity ? 0u : 255u, 1, 1000, 1, 255};
  memcpy(r->w, w, sizeof w);
}

int CAutoFocusSTAMFI::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kDelayNs;
  if (focusEnabled != 0) {
    if (currentDac == 0) Standby(true);
    currentDac = targetCode = 0;
  } else {
    Standby(true);
  }
  return 1;
}

int CAutoFocusSTAMFI::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kDelayNs;
  if (focusEnabled == 0 || targetCode == focusLow) return 1;
  targetCode = currentDac = focusLow;
  return 0;
}

int CAutoFocusSTAMFI::FocusEnable(bool on, u16 position) {
  focusEnabled = on ? 1 : 0;
  fixedFocusPosition = position;
  return 0;
}

#include "drivers/FOCUS/CAutoFocusROHM642xx.h"

#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "lumo/CLogger.h"

namespace {
constexpr u16 kAddress = 0x0C;
constexpr u32 kStepNs = 1000000;

// Positions past the macro end are the macro end: the code then stays inside
// the chip's 10 bits and cannot reach its command bits.
u16 LinearCode(u16 low, u16 high, u16 position) {
  if (position > 255) position = 255;
  return u16(u32(low) + ((u32(high) - u32(low) + 1) * position >> 8));
}

bool ProbePlain(CSMBusController* bus, sCImageSensorInfo const* info, u16 const* codes, u32 count) {
  if (!AutoFocusCodeAccepted(info, codes, count)) return false;
  u8 b[2];
  return AutoFocusProbeRead(bus, kAddress, -1, b, 2) == 0;
}

void Pairs(CSMBusController* bus, u8 const (*pairs)[2], u32 count) {
  if (bus == nullptr) return;
  for (u32 i = 0; i < count; ++i) bus->Write(kAddress, nullptr, 0, pairs[i], 2, kFocusTimeout);
}
}  // namespace

// ---- ROHM64241 ----

CAutoFocusROHM64241::CAutoFocusROHM64241(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus) {
  currentPosition = resetPosition = 0;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  stepSize = 143;
  driverWord0 = 2;
  currentDac = 0;
}

CAutoFocusROHM64241::~CAutoFocusROHM64241() { Standby(true); }

CAutoFocusDevice* CAutoFocusROHM64241::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const* info, u32) {
  u16 const codes[2] = {kNoActuatorCode, 2};
  if (!ProbePlain(bus, info, codes, 2)) return nullptr;
  return new CAutoFocusROHM64241(name, parent, bus);
}

int CAutoFocusROHM64241::Standby(bool on) {
  if (!on) {
    static u8 const kSetUp[4][2] = {{0xCC, 0x3B}, {0xD4, 0x01}, {0xDC, 0x02}, {0xE4, 0x21}};
    Pairs(workingBus, kSetUp, 4);
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  if (currentDac != 0) {
    static u8 const kOff[1][2] = {{0x40, 0x00}};
    Pairs(workingBus, kOff, 1);
  }
  currentDac = 0;
  powerState = 1;
  return 0;
}

int CAutoFocusROHM64241::MoveToPosition(u16 position) {
  u16 code = LinearCode(focusLow, focusHigh, position);
  int rc = AutoFocusQueueWrite(workingBus, kAddress, -1, u16(code | (flag != 0 ? 0xC400 : 0xC000)), 2);
  currentPosition = position > 255 ? 255 : position;
  currentDac = code;
  return rc;
}

int CAutoFocusROHM64241::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kStepNs;
  if (currentDac >= driverWord0 && driverWord0 != 0) {
    currentDac = u16(currentDac - driverWord0);
    AutoFocusQueueWrite(workingBus, kAddress, -1, u16(currentDac | 0xC000), 2);
    return currentDac == 0 ? 1 : 0;
  }
  Standby(true);
  currentDac = 0;
  return 1;
}

// ---- ROHM64742 ----

CAutoFocusROHM64742::CAutoFocusROHM64742(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus) {
  currentPosition = resetPosition = 0;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  stepSize = 143;
  driverWord0 = 2;
  currentDac = 0;
}

CAutoFocusROHM64742::~CAutoFocusROHM64742() {}

CAutoFocusDevice* CAutoFocusROHM64742::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const* info, u32) {
  u16 const codes[2] = {kNoActuatorCode, 6};
  if (!ProbePlain(bus, info, codes, 2)) return nullptr;
  return new CAutoFocusROHM64742(name, parent, bus);
}

int CAutoFocusROHM64742::Standby(bool on) {
  if (!on) {
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  if (currentDac != 0) AutoFocusQueueWrite(workingBus, kAddress, -1, 0x4000, 2);
  powerState = 1;
  return 0;
}

int CAutoFocusROHM64742::MoveToPosition(u16 position) {
  u16 code = LinearCode(focusLow, focusHigh, position);
  u16 d = currentDac > code ? u16(currentDac - code) : u16(code - currentDac);
  u16 word = u16(code | 0xC000);
  if (flag != 0 && d >= 17) {
    AutoFocusQueueWrite(workingBus, kAddress, -1, d > 128 ? 0xCC0408u : 0xCC1002u, 3);
    word = u16(code | 0xC800);
  }
  int rc = AutoFocusQueueWrite(workingBus, kAddress, -1, word, 2);
  currentPosition = position > 255 ? 255 : position;
  currentDac = code;
  return rc;
}

u32 CAutoFocusROHM64742::InfinityToStandbyDelayGet() {
  return driverWord0 != 0 ? u32(focusLow) / driverWord0 * kStepNs : 0;
}

int CAutoFocusROHM64742::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kStepNs;
  if (currentDac >= driverWord0 && driverWord0 != 0) {
    currentDac = u16(currentDac - driverWord0);
    AutoFocusQueueWrite(workingBus, kAddress, -1, u16(currentDac | 0xC000), 2);
    return currentDac == 0 ? 1 : 0;
  }
  Standby(true);
  currentDac = 0;
  return 1;
}

int CAutoFocusROHM64742::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kStepNs;
  if (currentDac == focusLow) return 1;
  u32 next = u32(currentDac) + 3;
  if (next > focusLow || currentDac > focusLow) next = focusLow;
  currentDac = u16(next);
  AutoFocusQueueWrite(workingBus, kAddress, -1, u16(currentDac | 0xC000), 2);
  return 0;
}

// ---- ROHM64290 ----

CAutoFocusROHM64290::CAutoFocusROHM64290(char const* name, CObject* parent, CSMBusController* bus, u16 address)
    : CAutoFocusDevice(name, parent, address, bus),
      enableISRC(0),
      modeSelect(0),
      sensitivity(0),
      mAPerDac(0),
      sfrChartDistanceInf(0),
      sfrChartDistanceMacro(0),
      dacInfDown(kMinDac),
      dacMacroUp(kMaxDac),
      dacInfDownPeak(kMinDac),
      dacMacroUpPeak(kMaxDac),
      dacLimitInf(kMinDac),
      dacLimitMac(kMaxDac),
      gravityLimitInf(kMinDac),
      gravityLimitMac(kMaxDac),
      GravityZ(0),
      lastTargetDac(0),
      dacLimitMargin(0) {
  currentPosition = resetPosition = 0;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  stepSize = 143;
  driverWord0 = 2;
  currentDac = 0;
}

CAutoFocusROHM64290::~CAutoFocusROHM64290() {
  if (powerState != 1 && currentDac != 0) {
    currentDac = lastTargetDac = 0;
    AutoFocusQueueWrite(workingBus, u16(identifier), -1, 0xC400, 2);
    currentPosition = 0;
  }
  powerState = 1;
}

void CAutoFocusROHM64290::VariantSet(bool limiting) {
  registerBase = reinterpret_cast<u8*>(uintptr_t(kAddress));
  sensitivity = 5.44f;
  mAPerDac = 100.0f / 1023.0f;
  sfrChartDistanceInf = 2000.0f;
  sfrChartDistanceMacro = 100.0f;
  if (limiting) dacLimiting = 1;
  FocusISRCEnableSet(true);
}

int CAutoFocusROHM64290::Info() const {
  CAutoFocusDevice::Info();
  infoOutputter("  enableISRC     = 0x%02x\n", (unsigned)enableISRC);
  infoOutputter("  modeSelect     = 0x%02x\n", (unsigned)modeSelect);
  infoOutputter("  sensitivity    = %f um/mA\n", (double)sensitivity);
  infoOutputter("  sfr chart distance inf, macro: %f, %f\n", (double)sfrChartDistanceInf,
                (double)sfrChartDistanceMacro);
  infoOutputter("  inf down, macro up:            %u, %u\n", (unsigned)dacInfDown, (unsigned)dacMacroUp);
  infoOutputter("  peak inf down, macro up:       %u, %u\n", (unsigned)dacInfDownPeak, (unsigned)dacMacroUpPeak);
  return 0;
}

int CAutoFocusROHM64290::Standby(bool on) {
  if (!on) {
    static u8 const kSetUp[5][2] = {{0xCC, 0x3A}, {0xD4, 0x01}, {0xDC, 0x02}, {0xF4, 0x01}, {0xE4, 0x21}};
    Pairs(workingBus, kSetUp, 5);
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  if (currentDac != 0) {
    currentDac = lastTargetDac = 0;
    MoveToDac(0);
    currentPosition = 0;
  }
  powerState = 1;
  return 0;
}

u16 CAutoFocusROHM64290::applyAFDACLimits(u16 code) {
  if (code < gravityLimitInf) return gravityLimitInf;
  return code < gravityLimitMac ? code : gravityLimitMac;
}

int CAutoFocusROHM64290::MoveToDac(u16 code) {
  return AutoFocusQueueWrite(workingBus, u16(identifier), -1, u16((code & 0x3FF) | 0xC400), 2);
}

u16 CAutoFocusROHM64290::SoftwareSlewRateControl(u16 target) {
  s32 c = currentPosition, t = target > 255 ? 255 : target;
  if (t <= 51) {
    if (c >= 52)
      t = 51;
    else if (t <= 50 && c > t) {
      s32 limit = c >= 26 ? 20 : 10;
      t = c - (c - t < limit ? c - t : limit);
    }
  } else if (t >= 204) {
    if (c <= 203)
      t = 204;
    else if (t >= 205 && c < t) {
      s32 limit = c <= 228 ? 20 : 10;
      t = c + (t - c < limit ? t - c : limit);
    }
  }
  currentPosition = u16(t);
  s32 code = s32(gravityLimitInf) + (s32(gravityLimitMac) - s32(gravityLimitInf)) * t / 255;
  u16 v = applyAFDACLimits(u16(code < 0 ? 0 : code));
  currentDac = lastTargetDac = v;
  return v;
}

int CAutoFocusROHM64290::MoveToPosition(u16 position, u32) {
  SoftwareSlewRateControl(position);
  return MoveToDac(currentDac);
}

void CAutoFocusROHM64290::FocusLimitsSet(u16 low, u16 high) {
  focusLow = gravityLimitInf = low;
  focusHigh = gravityLimitMac = high;
  dacLimitInf = low;
  dacLimitMac = high;
  if (dacLimiting != 0 && mAPerDac > 0 && sensitivity > 0) {
    dacLimitMargin = u16(s32(40.0f / mAPerDac / sensitivity));
    dacLimitInf = u16(low + dacLimitMargin);
    dacLimitMac = u16(high > dacLimitMargin ? high - dacLimitMargin : 0);
  }
}

void CAutoFocusROHM64290::NativeFocusLimitsSet(u16 low, u16 high) {
  FocusLimitsSet(low, high);
  dacInfDown = dacInfDownPeak = focusLow;
  dacMacroUp = dacMacroUpPeak = focusHigh;
}

void CAutoFocusROHM64290::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool towardInfinity) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  r->enable = towardInfinity ? 255 : 0;
  u32 const w[7] = {1, 16667, towardInfinity ? 0u : 255u, 1, 1000, 1, 170};
  memcpy(r->w, w, sizeof w);
}

int CAutoFocusROHM64290::InfinityToStandby(u32* delay) {
  while (currentDac != 0) {
    u16 code = currentDac > 20 ? u16(currentDac - 20) : 0;
    currentDac = lastTargetDac = code;
    MoveToDac(code);
    ISP_delay(0, 1);
  }
  Standby(true);
  currentPosition = 0;
  if (delay != nullptr) *delay = kStepNs;
  return 1;
}

int CAutoFocusROHM64290::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kStepNs;
  if (currentDac == gravityLimitInf) return 1;
  currentDac = gravityLimitInf;
  currentPosition = 0;
  lastTargetDac = applyAFDACLimits(gravityLimitInf);
  MoveToDac(lastTargetDac);
  return 0;
}

int CAutoFocusROHM64290::UpdateZGravity(float g, bool apply) {
  if (g == GravityZ || powerState != 2) return 0;
  gravityLimitInf =
      dacLimitInf >= focusLow
          ? u16(s32((float(dacLimitInf) + float(focusLow)) * 0.5f + (float(dacLimitInf) - float(focusLow)) * 0.5f * g))
          : focusLow;
  gravityLimitMac = focusHigh >= dacLimitMac ? u16(s32((float(dacLimitMac) + float(focusHigh)) * 0.5f +
                                                       (float(focusHigh) - float(dacLimitMac)) * 0.5f * g))
                                             : focusHigh;
  u16 v = applyAFDACLimits(lastTargetDac);
  if (apply && v != currentDac) {
    MoveToDac(v);
    currentDac = v;
  }
  GravityZ = g;
  return 0;
}

int CAutoFocusROHM64290::FocusISRCEnableSet(bool on) {
  enableISRC = on ? 1 : 0;
  modeSelect = on ? 4 : 0;
  return 0;
}

void CAutoFocusROHM64290::GetHyperFocalObjectDistance(u32 efl, float* product, u32* distance) {
  float const coc = 0.005376f;
  if (product != nullptr) *product = coc;
  if (distance != nullptr) {
    float f = float(efl) / 65536.0f;
    float h = f + f * f / coc;
    *distance = u32(s32(double(h) * 0.1)) << 8;
  }
}

void CAutoFocusROHM64290::GetHyperFocalObjectDistance(u32* distance) {
  GetHyperFocalObjectDistance(GetNominalEFL(), nullptr, distance);
}

void CAutoFocusROHM64290::WindowGet(u16* low, u16* high) const {
  if (low != nullptr) *low = gravityLimitInf;
  if (high != nullptr) *high = gravityLimitMac;
}

void CAutoFocusROHM64290::DacLimitsGet(u16* low, u16* high) const {
  if (low != nullptr) *low = dacLimitInf;
  if (high != nullptr) *high = dacLimitMac;
}

CAutoFocusROHM64290IMX149::CAutoFocusROHM64290IMX149(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusROHM64290(name, parent, bus, kAddress) {}

CAutoFocusROHM64290IMX149::~CAutoFocusROHM64290IMX149() {}

CAutoFocusDevice* CAutoFocusROHM64290IMX149::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                        sCImageSensorInfo const* info, u32) {
  u16 const codes[1] = {23};
  if (!ProbePlain(bus, info, codes, 1)) return nullptr;
  auto* d = new CAutoFocusROHM64290IMX149(name, parent, bus);
  d->VariantSet(true);
  CLogger::Print("CAutoFocusROHM64290IMX149::IsAttached: %d\n", 23);
  return d;
}

CAutoFocusROHM64290OV5690::CAutoFocusROHM64290OV5690(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusROHM64290(name, parent, bus, kAddress) {}

CAutoFocusROHM64290OV5690::~CAutoFocusROHM64290OV5690() {}

CAutoFocusDevice* CAutoFocusROHM64290OV5690::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                        sCImageSensorInfo const* info, u32) {
  u16 const codes[1] = {39};
  if (!ProbePlain(bus, info, codes, 1)) return nullptr;
  auto* d = new CAutoFocusROHM64290OV5690(name, parent, bus);
  d->VariantSet(false);
  return d;
}

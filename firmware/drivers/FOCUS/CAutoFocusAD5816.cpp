#include "drivers/FOCUS/CAutoFocusAD5816.h"

#include <rtxcapi.h>

#include "common/misc/IspTimeBase.h"
#include "lumo/CLogger.h"
#include <string.h>

namespace {
char const kSource[] = "./vunoisp/drivers/FOCUS/CAutoFocusAD5816";
constexpr u32 kParkStepNs = 800000;
constexpr u32 kUnparkDelayNs = 30000000;
}  // namespace

CAutoFocusAD5816::CAutoFocusAD5816(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, kAddress, bus),
      revision(0),
      oldSilicon(0),
      limitedMin(kMinDac),
      limitedMax(kMaxDac),
      windowMin(kMinDac),
      windowMax(kMaxDac),
      lastGravity(0),
      umPerMa(0),
      maPerCode(0),
      chartInfinity(0),
      chartMacro(0),
      peakInfinityDown(0),
      peakMacroUp(0),
      infinityDown(0),
      macroUp(0) {
  currentPosition = 0;
  resetPosition = 0;
  focusLow = kMinDac;
  focusHigh = kMaxDac;
  stepSize = 143;
  driverWord0 = 3;
  // A revision that cannot be read is taken as current silicon.
  u8 sub = kRegRevision, rev = 6;
  if (workingBus != nullptr && workingBus->Read(kAddress, &sub, 1, &rev, 1, kProbeTimeout) != 0) rev = 6;
  revision = rev;
  oldSilicon = revision < 6 ? 1 : 0;
  if (Reset() != 0) LUMO_ERROR_AT(DbgLevelGet(), kSource, 69, "%s: Init failed\n", name);
}

CAutoFocusAD5816::~CAutoFocusAD5816() {}

bool CAutoFocusAD5816::Found(CSMBusController* bus, sCImageSensorInfo const* info, u16 variantCode) {
  u16 const codes[3] = {0, kNoActuatorCode, variantCode};
  if (!AutoFocusCodeAccepted(info, codes, 3)) return false;
  u8 id = 0;
  if (AutoFocusProbeRead(bus, kAddress, kRegId, &id, 1) != 0) return false;
  return id == kChipId;
}

CAutoFocusDevice* CAutoFocusAD5816::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, u32) {
  if (!Found(bus, info, 5)) return nullptr;
  return new CAutoFocusAD5816(name, parent, bus);
}

int CAutoFocusAD5816::Info() const {
  CAutoFocusDevice::Info();
  infoOutputter("  sensitivity    = %f um/mA\n", (double)umPerMa);
  infoOutputter("  sfr chart distance inf, macro: %f, %f\n", (double)chartInfinity, (double)chartMacro);
  infoOutputter("  inf down, macro up:            %u, %u\n", (unsigned)infinityDown, (unsigned)macroUp);
  infoOutputter("  peak inf down, macro up:       %u, %u\n", (unsigned)peakInfinityDown, (unsigned)peakMacroUp);
  return 0;
}

int CAutoFocusAD5816::Reset() {
  CSMBusController* bus = workingBus;
  AutoFocusQueueWrite(bus, kAddress, kRegControl, 0x0D, 1);
  KS_delay(0, 2);
  AutoFocusQueueWrite(bus, kAddress, 0x06, 0x02, 1);
  AutoFocusQueueWrite(bus, kAddress, 0x07, 0x43, 1);
  AutoFocusQueueWrite(bus, kAddress, 0x08, 0x08, 1);
  AutoFocusQueueWrite(bus, kAddress, kRegControl, 0x0E, 1);
  if (oldSilicon != 0) {
    AutoFocusQueueWrite(bus, kAddress, 0xC0, 0xB6, 1);
    if (bus != nullptr) {
      // The chip's registers take one address byte.
      u8 const sub = 0xD1, value = 0x07;
      bus->Write(kAddress, &sub, 1, &value, 1, kFocusTimeout);
      bus->WriteNoAck(kAddress, 0xD2, 0x07, kFocusTimeout);
    }
    AutoFocusQueueWrite(bus, kAddress, kRegDac, 0x0002, 2);
    KS_delay(0, 2);
  }
  int rc = 1;
  if (bus != nullptr) {
    u8 sub = kRegDac;
    u8 const code[2] = {0x00, u8(oldSilicon)};
    rc = bus->Write(kAddress, &sub, 1, code, 2, kFocusTimeout);
  }
  resetFailed = rc != 0 ? 1 : 0;
  return rc;
}

int CAutoFocusAD5816::Standby(bool on) {
  if (on && powerState == 1) return 0;
  if (on && currentDac != 0) MoveToDac(u16(oldSilicon));
  powerState = on ? 1 : 2;
  return 0;
}

u16 CAutoFocusAD5816::applyAFDACLimits(u16 code) {
  if (code < windowMin) return windowMin;
  return code < windowMax ? code : windowMax;
}

int CAutoFocusAD5816::MoveToDac(u16 code) {
  int rc = AutoFocusQueueWrite(workingBus, kAddress, kRegDac, code, 2);
  currentDac = code;
  return rc;
}

u16 CAutoFocusAD5816::SoftwareSlewRateControl(u16 target) {
  s32 current = currentPosition, t = target, next = t;
  if (t <= 51) {
    if (current >= 52)
      next = 51;
    else if (t <= 50 && current > t) {
      s32 limit = current < 26 ? 10 : 20;
      next = current - t > limit ? current - limit : t;
    }
  } else if (t >= 204) {
    if (current <= 203)
      next = 204;
    else if (t >= 205 && current < t) {
      s32 limit = current > 228 ? 10 : 20;
      next = t - current > limit ? current + limit : t;
    }
  }
  currentPosition = u16(next);
  s32 dac = s32(windowMin) + (s32(windowMax) - s32(windowMin)) * next / 255;
  u16 code = applyAFDACLimits(u16(dac < 0 ? 0 : dac > 0xFFFF ? 0xFFFF : dac));
  currentDac = code;
  return code;
}

int CAutoFocusAD5816::MoveToPosition(u16 position, u32) {
  // Logical positions above 255 are the macro end.
  if (position > 255) position = 255;
  SoftwareSlewRateControl(position);
  return MoveToDac(currentDac);
}

void CAutoFocusAD5816::FocusLimitsSet(u16 low, u16 high) {
  focusLow = windowMin = low;
  focusHigh = windowMax = high;
  limitedMin = low;
  limitedMax = high;
  if (dacLimiting != 0 && maPerCode > 0 && umPerMa > 0) {
    s32 margin = s32(40.0f / maPerCode / umPerMa);
    limitedMin = u16(s32(low) + margin);
    limitedMax = u16(s32(high) - margin > 0 ? s32(high) - margin : 0);
  }
}

void CAutoFocusAD5816::NativeFocusLimitsSet(u16 low, u16 high) {
  FocusLimitsSet(low, high);
  peakInfinityDown = infinityDown = low;
  peakMacroUp = macroUp = high;
}

void CAutoFocusAD5816::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool towardInfinity) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  r->enable = towardInfinity ? 255 : 0;
  // Soft landing 1 step per 16667 us; slew 1 per 1000 us; rate 1, steps of up to 170.
  u32 const w[7] = {1, 16667, towardInfinity ? 0u : 255u, 1, 1000, 1, 170};
  memcpy(r->w, w, sizeof w);
}

u32 CAutoFocusAD5816::InfinityToStandbyDelayGet() {
  return driverWord0 != 0 ? u32(focusLow) / driverWord0 * kParkStepNs : 0;
}

int CAutoFocusAD5816::InfinityToStandby(u32* delay) {
  while (currentDac != 0) {
    u16 next = currentDac > 20 ? u16(currentDac - 20) : 0;
    MoveToDac(next);
    ISP_delay(0, 1);
  }
  Standby(true);
  currentDac = 0;
  currentPosition = 0;
  if (delay != nullptr) *delay = kParkStepNs;
  return 1;
}

int CAutoFocusAD5816::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kUnparkDelayNs;
  if (currentDac == windowMin) return 1;
  u16 target = oldSilicon > windowMin ? u16(oldSilicon) : windowMin;
  currentDac = applyAFDACLimits(target);
  currentPosition = 0;
  MoveToDac(currentDac);
  return 0;
}

int CAutoFocusAD5816::UpdateZGravity(float g, bool apply) {
  if (g == lastGravity || powerState != 2) return 0;
  if (limitedMin >= focusLow)
    windowMin =
        u16(s32((float(limitedMin) + float(focusLow)) * 0.5f + (float(limitedMin) - float(focusLow)) * 0.5f * g));
  else
    windowMin = focusLow;
  if (focusHigh >= limitedMax)
    windowMax =
        u16(s32((float(limitedMax) + float(focusHigh)) * 0.5f + (float(focusHigh) - float(limitedMax)) * 0.5f * g));
  else
    windowMax = focusHigh;
  u16 clamped = applyAFDACLimits(currentDac);
  if (apply && clamped != currentDac) MoveToDac(clamped);
  lastGravity = g;
  return 0;
}

void CAutoFocusAD5816::GetHyperFocalObjectDistance(u32 focalLength, float* product, u32* distance) {
  float const coc = 0.005376f;
  if (product != nullptr) *product = coc;
  if (distance != nullptr) {
    float f = float(focalLength) / 65536.0f;
    float h = f + f * f / coc;
    *distance = u32(s32(h * 0.1f)) << 8;
  }
}

void CAutoFocusAD5816::GetHyperFocalObjectDistance(u32* distance) {
  GetHyperFocalObjectDistance(GetNominalEFL(), nullptr, distance);
}

void CAutoFocusAD5816::WindowGet(u16* low, u16* high) const {
  if (low != nullptr) *low = windowMin;
  if (high != nullptr) *high = windowMax;
}

void CAutoFocusAD5816::LimitedLimitsGet(u16* low, u16* high) const {
  if (low != nullptr) *low = limitedMin;
  if (high != nullptr) *high = limitedMax;
}

// ---- variants ----

CAutoFocusAD5816IMX149::CAutoFocusAD5816IMX149(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusAD5816(name, parent, bus) {
  registerBase = reinterpret_cast<u8*>(uintptr_t(kAddress));
  umPerMa = 5.44f;
  maPerCode = 0.09775171f;
  chartInfinity = 2000.0f;
  chartMacro = 100.0f;
  dacLimiting = 1;
}

CAutoFocusAD5816IMX149::~CAutoFocusAD5816IMX149() {}

CAutoFocusDevice* CAutoFocusAD5816IMX149::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                     sCImageSensorInfo const* info, u32) {
  if (!Found(bus, info, 21)) return nullptr;
  return new CAutoFocusAD5816IMX149(name, parent, bus);
}

CAutoFocusAD5816OV5690::CAutoFocusAD5816OV5690(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusAD5816(name, parent, bus) {
  registerBase = reinterpret_cast<u8*>(uintptr_t(kAddress));
  umPerMa = 5.44f;
  maPerCode = 0.09775171f;
  chartInfinity = 2000.0f;
  chartMacro = 100.0f;
}

CAutoFocusAD5816OV5690::~CAutoFocusAD5816OV5690() {}

CAutoFocusDevice* CAutoFocusAD5816OV5690::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                     sCImageSensorInfo const* info, u32) {
  if (!Found(bus, info, 37)) return nullptr;
  return new CAutoFocusAD5816OV5690(name, parent, bus);
}

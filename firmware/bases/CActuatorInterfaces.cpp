#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CStrobeDriver.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CLogger.h"

// ---- focus actuators ----

CAutoFocusDevice::CAutoFocusDevice(char const* name, CObject* parent, u32 id, CSMBusController* bus)
    : CDeviceDriverPeripheral(name, parent, id),
      workingBus(bus),
      flag(1),
      positionWord(0),
      currentPosition(0),
      stepSize(10),
      focusLow(0),
      focusHigh(0),
      currentDac(0),
      driverWord0(3),
      dacLimiting(0),
      gravityOverride(0),
      gravityOverrideOn(0),
      gravityPending(0),
      apsPresent(0),
      clampingMode(0),
      gcolEnable(0),
      neutralPosition(kNeutralDefault),
      apsState{0, 0, 0, 0},
      apsHalf{0, 0},
      apsFeedback(0),
      driverWord1(12800),
      searchLimit{0, 0},
      gcolEnds{0, 0},
      sensitivity{0, 0},
      focalLength(0),
      defaultPosition{0, 0},
      tempCoefficient(0),
      deviceInfo{0, 0},
      cookie(0xFFFFFFFFu),
      gain(0),
      floatValue(0),
      context(0),
      resetFailed(0),
      resetPosition(0),
      channel(0xFFFFFFFFu),
      streamCompletion(0) {
  currentBus = defaultBus = bus;
  memset(&rails, 0xFF, sizeof rails);
}

int CAutoFocusDevice::Info() const {
  CDeviceDriver::Info();
  infoOutputter("  Min position = %d, Max = %d, Step = %d\n", (int)focusLow, (int)focusHigh, (int)stepSize);
  infoOutputter("  Slew Rate Control = %s\n", flag != 0 ? "YES" : "NO");
  infoOutputter("  Reset position = %d\n", (int)resetPosition);
  infoOutputter("  Current position = %d\n", (int)currentPosition);
  infoOutputter("  Current DAC = %d\n", (int)currentDac);
  return 0;
}

void CAutoFocusDevice::BusControllerSet(CSMBusController* c) {
  CDeviceDriverPeripheral::BusControllerSet(c);
  workingBus = currentBus;
}

void CAutoFocusDevice::BusControllerRestore() {
  CDeviceDriverPeripheral::BusControllerRestore();
  workingBus = currentBus;
}

void CAutoFocusDevice::PowerRailUpdate(sPowerRailInfo const* r) {
  if (r != nullptr) rails = *r;
}

void CAutoFocusDevice::ApsGetZOffsetEstBesc(i32* a, i32* b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
}

void CAutoFocusDevice::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const {
  if (a != nullptr) *a = 0.0f;
  if (b != nullptr) *b = 0.0f;
  if (c != nullptr) *c = 0.0f;
}

void CAutoFocusDevice::ApsGetZOffsetEst(float* a, float* b, float* c) const {
  if (a != nullptr) *a = 0.0f;
  if (b != nullptr) *b = 0.0f;
  if (c != nullptr) *c = 0.0f;
}

void CAutoFocusDevice::ApsGetZOffsetEst(i32* a, i32* b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
}

void CAutoFocusDevice::FocusLimitsGet(u16* low, u16* high) {
  if (low != nullptr) *low = focusLow;
  if (high != nullptr) *high = focusHigh;
}

void CAutoFocusDevice::NativeFocusLimitsGet(u16* low, u16* high, u16* units) {
  FocusLimitsGet(low, high);
  if (units != nullptr) *units = 10;
}

void CAutoFocusDevice::MoveForward() {
  if (currentPosition == 65535) return;
  currentPosition = u16(currentPosition + stepSize);
  MoveToPosition(currentPosition);
}

void CAutoFocusDevice::MoveBackward() {
  if (currentPosition == 0) return;
  currentPosition = currentPosition > stepSize ? u16(currentPosition - stepSize) : 0;
  MoveToPosition(currentPosition);
}

void CAutoFocusDevice::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool fast) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  r->enable = fast ? 255 : 0;
  u32 const w[7] = {3, 1000, fast ? 80u : 200u, 1, 1000, 1, 3};
  memcpy(r->w, w, sizeof w);
}

int CAutoFocusDevice::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = 0;
  Standby(true);
  return 1;
}

int CAutoFocusDevice::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = 0;
  return 1;
}

int CAutoFocusDevice::UpdateZGravity(float, bool) {
  gravityPending = 0;
  return 0;
}

int CAutoFocusDevice::FocusGravityZOverride(bool on, i16 value) {
  if (value < -256 || value > 256) return 1;
  gravityOverrideOn = on ? 1 : 0;
  gravityOverride = float(value) / 256.0f;
  if (on) gravityPending = 1;
  return 0;
}

void CAutoFocusDevice::AFDeviceInfoGet(u8* info) {
  if (info == nullptr) return;
  info[0] = deviceInfo[0];
  info[1] = deviceInfo[1];
}

u32 CAutoFocusDevice::ApsGetNeutralPositionValue() const {
  return neutralPosition >= 5120 && neutralPosition <= 40960 ? neutralPosition : u32(kNeutralDefault);
}

void CAutoFocusDevice::APSGetZLogicalFocusPosFromObjectDist(u32 distance, u32 mode, u32* result) {
  if (result == nullptr) {
    LUMO_ERR("%s: %s: Invalid NULL param", name, "APSGetZLogicalFocusPosFromObjectDist");
    return;
  }
  u32 q = distance / 256;
  u32 d = q != 0 ? 16777216u / q : 0;
  u32 position = APSGetPositionFromObjectDistance(d);
  u32 low, high;
  if (mode == 1) {
    low = searchLimit[0], high = searchLimit[1];
  } else if (mode == 6) {
    low = gcolEnds[0], high = gcolEnds[1];
  } else {
    *result = 0;
    return;
  }
  *result = high != low ? u32(255 * (s64(position) - s64(low)) / (s64(high) - s64(low))) : 0;
}

void CAutoFocusDevice::GetAFSensitivityUmPerFwDac(u32 mode, float* result) const {
  if (result == nullptr) return;
  if (mode == 0 || mode == 2 || mode == 4 || mode == 9)
    *result = sensitivity[0] * sensitivity[1] * float(s32(focusHigh) - s32(focusLow)) / 256.0f;
  else if (mode == 6)
    *result = float(s64(gcolEnds[0]) - s64(gcolEnds[1])) / 65536.0f;
  else
    *result = float(s64(searchLimit[0]) - s64(searchLimit[1])) / 65536.0f;
}

void CAutoFocusDevice::GetDefaultFocusPositionInfo(i32 distanceQ16, float offset, float scale, i32* out1, i32* out2,
                                                   i32* out3) const {
  float d = float(distanceQ16) / 65536.0f, f = focalLength;
  if (out1 != nullptr) {
    float image = (d != 0 && f != d) ? f * d / (f - d) : 0.0f;
    *out1 = (d != 0 && image != 0 && scale != 0) ? i32((d + offset - image) * 1000.0f / scale) : 0;
  }
  i32* outs[2] = {out2, out3};
  for (int i = 0; i < 2; ++i) {
    if (outs[i] == nullptr) continue;
    s32 span = s32(focusHigh) - s32(focusLow);
    s32 v = span != 0 ? s32(256 * (s64(defaultPosition[i]) - focusLow) / span) : 0;
    *outs[i] = v < 0 ? 0 : v > 255 ? 255 : v;
  }
}

void CAutoFocusDevice::APSGetGCOLLinearEnds(u32* a, u32* b) const {
  if (a != nullptr) *a = gcolEnds[0];
  if (b != nullptr) *b = gcolEnds[1];
}

COisDevice::COisDevice(char const* name, CObject* parent, u32 id, CSMBusController* bus)
    : CAutoFocusDevice(name, parent, id, bus), oisStateA(0), oisStateB(0), oisState{0, 0, 0, 0}, oisContext(0) {}

// ---- strobes ----

u32 CStrobeDriver::strobe_hi_period_frames = 0;

CStrobeDriver::CStrobeDriver(char const* name, CObject* parent, void* base, u16 id, CSMBusController* bus)
    : CDeviceDriverPeripheral(name, parent, base),
      current{0, 0},
      preFlashCCT(0),
      mainFlashLimit(0x10000),
      mainFlashScale(0x10000),
      totalOverride{0, 0},
      powerOn(0),
      ntcEnable(false),
      ntcOverride(0),
      ivfmOverride(0),
      driverWord(0),
      txPinForceDisable(0),
      debugEntry(0),
      lockState(0),
      watchdogReset(0),
      watchdogInterval(0),
      driverWord2(0x10000),
      calibration{},
      option(0),
      cookie(0) {
  identifier = id;
  currentBus = defaultBus = bus;
  strobe_hi_period_frames = 2;
}

void CStrobeDriver::StrobeCurrentGet(u32* a, u32* b) const {
  u32 v = totalOverride[1];
  if (v == 0) {
    if (a != nullptr) *a = current[0];
    if (b != nullptr) *b = current[1];
    return;
  }
  u32 s = (v >> 16) + (v & 0xFFFF);
  if (a != nullptr) *a = (s * 1000) >> 7;
  if (b != nullptr) *b = (s * 1000) >> 8;
}

u32 CStrobeDriver::LEDMainFlashCurrentLimitSet(u32 which, u32 value) {
  if (which == 0) {
    mainFlashLimit = value << 8;
    mainFlashScale = 0x10000;
  } else if (value >= 17) {
    mainFlashScale = value << 8;
  }
  return value & 0xFF;
}

void CStrobeDriver::LEDConvertStrobeRegisterToCurrents(u32, u32* a, u32* b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
}

void CStrobeDriver::LEDTorchCurrentsGet(u32* a, u32* b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
}

bool CStrobeDriver::IsGDECompatible(ProjectorMode const*, eStrobeType* type, u16* pattern, u16* aux) {
  if (type != nullptr) *type = 8;
  if (pattern != nullptr) *pattern = 0;
  if (aux != nullptr) *aux = 0;
  return false;
}

void CStrobeDriver::GetWhitePointProjector(u32* x, u32* y, sStrobeCalibration* cal) {
  if (x != nullptr) *x = 0;
  if (y != nullptr) *y = 0;
  if (cal != nullptr) memset(cal, 0, sizeof *cal);
}

void CStrobeDriver::GetLEDPerModuleCalibData(sStrobeCalibration* out) {
  if (out != nullptr) *out = calibration;
}

void CStrobeDriver::ResetWDTimer() { watchdogReset = IspTimeCodeGet(); }

void CStrobeDriver::SetWDTInterval(u64 ms) {
  u64 const ticksPerMs = IspTimestampFrequency() / 1000u;
  u64 const most = ~u64(0);
  watchdogInterval = ticksPerMs != 0 && ms > most / ticksPerMs ? most : ticksPerMs * ms;
  ResetWDTimer();
}

// Expired once more than the interval has passed since the reset, counted
// from the reset so that a long interval cannot wrap the deadline.
int CStrobeDriver::WDTExpired() {
  if (watchdogInterval == 0) return 0;
  u64 const now = IspTimeCodeGet();
  return now > watchdogReset && now - watchdogReset > watchdogInterval ? 1 : 0;
}

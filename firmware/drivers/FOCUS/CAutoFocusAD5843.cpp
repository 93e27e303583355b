#include "drivers/FOCUS/CAutoFocusAD5843.h"

#include <rtxcapi.h>
#include <string.h>

#include "bases/CPowerSupply.h"
#include "common/misc/IspTimeBase.h"
#include "filters/Flow/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"

namespace {
char const kSource[] = "./vunoisp/drivers/FOCUS/CAutoFocusAD5843";
constexpr u16 kNoLine = 0xFFFF;
constexpr u32 kRailKind = 2;
constexpr u32 kRailGpioField = 5;

void PowerLine(u16 line, bool on) {
  if (line == kNoLine || CSystemConfigurator::instance == nullptr) return;
  CSystemConfigurator::instance->GpioSet(i32(line), on);
}

// The channel's actuator rail, with its power line switched on.
void RailUp(u32 channel, sPowerRailInfo* rails) {
  memset(rails, 0xFF, sizeof *rails);
  CPowerSupply* power = CPowerSupply::instance;
  u32 const* tokens = nullptr;
  if (power != nullptr && power->GetPowerRail(channel, kRailKind, &tokens) != 0) power->PowerRailMapping(tokens, rails);
  if (rails->gpio[kRailGpioField] != kNoLine) {
    PowerLine(rails->gpio[kRailGpioField], true);
    ISP_delay(0, 1);
  }
}
}  // namespace

CAutoFocusAD5843::CAutoFocusAD5843(char const* name, CObject* parent, CSMBusController* bus, u16 address, bool mt)
    : COisDevice(name, parent, address, bus), controlAddress(address), streamAddress(u16(address + 1)),
      thirdAddress(u16(address + 2)), mtVariant(mt ? 1 : 0), hwRevision(0), focusDrive(0), rawDriveRequest(0),
      oisDriveX(0), oisDriveY(0), oisPwmMode(2), focusPwmMode(2), maxHWPosLimited(kFullScale), dacLimitInf(0),
      dacLimitMac(kFullScale), gravityLimitInf(0), gravityLimitMac(kFullScale), targetPosition(kMidScale),
      GravityZ(-1.0f), gravityValid(0), focusEnabled(1), fixedFocusPosition(kMidScale), bEnableFocusDACLimiting(1),
      macroLimitingMode(1), arcValue(0x019F), arcLevel(1), arcBase(0x9F), arcOn(1), arcEnabled(1),
      arcLastRequest(1), coarseMove(0), afeGainReg(0x0900), apsCurrentBiasReg(0x0C0C), afeOffsetReg(0),
      oisBiasReg(0x2121), oisBiasOn(1), apsBiasOn(1), thermalShutdownEnable(1), thermalCounter(0),
      hallOffsetTrim{0x80, 0x80}, module(0), moduleVersion(0), moduleBuild(0), moduleStage(0), measurement{} {
  focusLow = 0;
  focusHigh = kFullScale;
  stepSize = 143;
  driverWord0 = 3;
  driverWord1 = 10;
  currentDac = kMidScale;
  currentPosition = 0;
  resetPosition = 0;
  tempCoefficient = 1.07f;
  if (Reset() != 0) LUMO_ERROR_AT(DbgLevelGet(), kSource, 384, "%s: Init failed\n", name);
}

CAutoFocusAD5843::~CAutoFocusAD5843() {
  if (powerState != 1) {
    if (focusEnabled != 0 && currentDac != kMidScale) sendBiDirPosition(kMidScale);
    currentDac = kMidScale;
    powerState = 1;
  }
}

CAutoFocusDevice* CAutoFocusAD5843::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, u32 channel) {
  if (bus == nullptr) return nullptr;
  sPowerRailInfo rails;
  RailUp(channel, &rails);
  u8 id[2] = {0, 0};
  CAutoFocusAD5843* d = nullptr;
  // A failed read takes back the errors it added (both addresses).
  if (AutoFocusProbeRead(bus, kAddress, kRegId, id, 2) == 0) {
    if (id[1] == kIdentity) {
      d = new CAutoFocusAD5843(name, parent, bus, kAddress, false);
      if (d == nullptr) CLogger::Print("Failed to instantiate CAutoFocusAD5843 line %d rcv: %02x %02x !!!!\n", 512, id[0], id[1]);
    } else {
      CLogger::Print("Failed to instantiate CAutoFocusAD5843 line %d rcv: %02x %02x !!!!\n", 525, id[0], id[1]);
    }
  } else {
    if (AutoFocusProbeRead(bus, kAddressMT, kRegId, id, 2) == 0) {
      if (id[1] == kIdentity) {
        d = new CAutoFocusAD5843(name, parent, bus, kAddressMT, true);
        if (d == nullptr)
          CLogger::Print("Failed to instantiate CAutoFocusAD5843 line %d rcv: %02x %02x !!!!\n", 551, id[0], id[1]);
      }
    } else {
      CLogger::Print("Failed to instantiate CAutoFocusAD5843 for MT line %d rcv: %02x %02x !!!!\n", 561, id[0], id[1]);
    }
  }
  if (d == nullptr) {
    PowerLine(rails.gpio[kRailGpioField], false);
    return nullptr;
  }
  d->ChannelIdSet(channel);
  d->PowerRailUpdate(&rails);
  return d;
}

void CAutoFocusAD5843::ModuleSet(u8 m, u8 version, u8 build, u8 stage) {
  module = m, moduleVersion = version, moduleBuild = build, moduleStage = stage;
}

int CAutoFocusAD5843::Queue(u8 reg, u16 value) {
  if (workingBus == nullptr) return 1;
  return workingBus->EnqueueQuickWrite(controlAddress, reg, 1, value, 2, kFocusTimeout);
}

int CAutoFocusAD5843::Flush() {
  if (workingBus == nullptr) return 1;
  return workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CAutoFocusAD5843::Info() const {
  CAutoFocusDevice::Info();
  infoOutputter("  control address %#x, stream %#x%s\n", (unsigned)controlAddress, (unsigned)streamAddress,
                mtVariant ? " (MT)" : "");
  infoOutputter("  hwRevision = %#06x\n", (unsigned)hwRevision);
  infoOutputter("  minHWPos = %u, maxHWPos = %u, maxHWPosLimited = %u\n", (unsigned)focusLow, (unsigned)focusHigh,
                (unsigned)maxHWPosLimited);
  infoOutputter("  dacLimitInf = %u, dacLimitMac = %u\n", (unsigned)dacLimitInf, (unsigned)dacLimitMac);
  infoOutputter("  gravityLimitInf = %u, gravityLimitMac = %u\n", (unsigned)gravityLimitInf, (unsigned)gravityLimitMac);
  infoOutputter("  GravityZ = %f, override %u (%f)\n", (double)GravityZ, (unsigned)gravityOverrideOn,
                (double)gravityOverride);
  infoOutputter("  focusDrive = %d, targetPosition = %u\n", (int)focusDrive, (unsigned)targetPosition);
  infoOutputter("  bEnableFocusDACLimiting = %u, macroLimitingMode = %u\n", (unsigned)bEnableFocusDACLimiting,
                (unsigned)macroLimitingMode);
  infoOutputter("  arcValue = %#06x, level %u, on %u, enabled %u\n", (unsigned)arcValue, (unsigned)arcLevel,
                (unsigned)arcOn, (unsigned)arcEnabled);
  return 0;
}

int CAutoFocusAD5843::Reset() {
  Queue(kRegControl, 0x0800);
  int rc = Flush();
  u8 sub = kRegRevision, rev[2] = {0, 0};
  // A revision that cannot be read is taken as 0: unsupported.
  if (workingBus == nullptr || workingBus->Read(controlAddress, &sub, 1, rev, 2, kFocusTimeout) != 0) rev[0] = rev[1] = 0;
  hwRevision = u16(rev[0] << 8 | rev[1]);
  if (hwRevision != 0) {
    ControlRegSet(0);
    Queue(kRegOisBias, oisBiasReg);
    Queue(kRegApsBias, apsCurrentBiasReg);
    Queue(14, afeGainReg);
    Queue(kRegAfeOffset, afeOffsetReg);
    Queue(kRegArc, arcValue);
    Flush();
    Queue(12, 0x040F);
    Queue(kRegHallTrim, 0x8080);
    Queue(13, 0x0018);
    Queue(16, 0x12D5);
    Queue(19, 0x11E3);
    Flush();
    KS_delay(0, 2);
    Queue(22, 0x0111);
    Queue(11, 0x0A02);
    rc = Flush();
  } else {
    CLogger::Print("ERROR: deprecated hardware.  This device is not supported \n");
  }
  Queue(kRegHallTrim, u16((hallOffsetTrim[0] & 0xFF) | hallOffsetTrim[1] << 8));
  rc = Flush();
  KS_delay(0, 1);
  if (focusEnabled == 0) rc = sendBiDirPosition(fixedFocusPosition);
  if (oisBiasOn == 0 || apsBiasOn == 0) {
    u8 s = kRegControl, b[2] = {0, 0};
    if (workingBus != nullptr && workingBus->Read(controlAddress, &s, 1, b, 2, kFocusTimeout) == 0) {
      u16 v = u16(b[0] << 8 | b[1]);
      if (apsBiasOn == 0) v &= 0x1EEF;
      if (oisBiasOn == 0) v &= 0x1F5F;
      Queue(kRegControl, v);
      rc = Flush();
    }
  }
  gravityValid = 0;
  thermalCounter = 0;
  resetFailed = rc != 0 ? 1 : 0;
  return rc;
}

int CAutoFocusAD5843::ControlRegSet(u32) {
  Queue(kRegFocus, u16((focusDrive & 0x7FF) | focusPwmMode << 11));
  Queue(kRegOisX, u16((oisDriveX & 0x7FF) | (oisPwmMode & 3) << 11));
  Queue(kRegOisY, u16(oisDriveY & 0x7FF));
  Flush();
  u16 word = (module == 25 && moduleVersion == 17 && thermalShutdownEnable != 0) ? 0x07BF : 0x05BF;
  if (apsBiasOn == 0) word &= 0x06AF;
  if (oisBiasOn == 0) word = u16(word & ~0x00E0);
  if (workingBus != nullptr) {
    u8 sub = kRegControl, value[2] = {u8(word >> 8), u8(word)};
    workingBus->Write(controlAddress, &sub, 1, value, 2, kFocusTimeout);
  }
  CLogger::Print("%s: %s Sending control reg\n", name, "ControlRegSet");
  return 0;
}

int CAutoFocusAD5843::Start() {
  bool early = (module == 23 || module == 24) && moduleStage == 2 && moduleBuild == 0x50;
  Queue(kRegStart, early ? 0x0703 : 0x4F03);
  return Flush();
}

u32 CAutoFocusAD5843::GetThermalShutdownStatus(sAFTSDDetectionVar const* v) {
  if (module != 25 || moduleVersion != 17 || v == nullptr) return 0;
  bool frozen = v->w[0] == v->p[0] && v->w[1] == v->p[1] && v->w[2] == v->p[2] && v->w[3] == v->p[3];
  float change = v->temperature - v->previousTemperature;
  if (change < 0) change = -change;
  bool byCount = thermalCounter > 20;
  ++thermalCounter;
  if (!(frozen || v->temperature > 120.0f || byCount || change > 40.0f)) return 0;
  if (byCount) thermalCounter = 0;
  u8 sub = kRegStatus, b[2] = {0, 0};
  // A status that cannot be read is no shutdown.
  if (workingBus == nullptr || workingBus->Read(controlAddress, &sub, 1, b, 2, kFocusTimeout) != 0) return 0;
  return (b[1] >> 6) & 1;
}

float CAutoFocusAD5843::GetLensTemperture() {
  s32 raw = s32((measurement[7] & 0x0F) << 8 | measurement[8]);
  return float(raw - 1579) / 5.713f;
}

void CAutoFocusAD5843::ArcUpdate(i16 drive) {
  u16 word = arcValue;
  if (coarseMove != 0) {
    coarseMove = 0;
    if (arcValue >= 0x100) word = arcBase;
  } else {
    s32 d = s32(drive) - s32(focusDrive);
    if (d < 0) d = -d;
    u16 level = d < 4 ? 1 : d < 8 ? 2 : 3;
    if ((arcValue >> 8) != level) word = u16(arcBase | level << 8);
  }
  if (word != arcValue) {
    arcValue = word;
    arcLevel = u16(word >> 8);
    Queue(kRegArc, arcValue);
  }
}

int CAutoFocusAD5843::sendBiDirPosition(u16 code) {
  s32 s = s32(code) - kMidScale;
  if (s < -1023) s = -1023;
  if (s > 1023) s = 1023;
  if (arcOn != 0) ArcUpdate(i16(s));
  Queue(kRegFocus, u16((s & 0x7FF) | focusPwmMode << 11));
  focusDrive = i16(s);
  return Flush();
}

u16 CAutoFocusAD5843::TargetFromPosition(u16 position) const {
  // Logical positions past the macro end are the macro end.
  if (position > 255) position = 255;
  return u16(u32(focusLow) + ((u32(maxHWPosLimited) - u32(focusLow) + 1) * position >> 8));
}

u16 CAutoFocusAD5843::Limited(u16 code) const {
  if (code < gravityLimitInf) return gravityLimitInf;
  return code > gravityLimitMac ? gravityLimitMac : code;
}

int CAutoFocusAD5843::MoveToPosition(u16 position) {
  targetPosition = TargetFromPosition(position);
  u16 code = focusEnabled != 0 ? Limited(targetPosition) : fixedFocusPosition;
  currentDac = code;
  int rc = sendBiDirPosition(code);
  currentPosition = position > 255 ? 255 : position;
  return rc;
}

int CAutoFocusAD5843::MoveToPosition(u16 position, u32 fraction) {
  coarseMove = 1;
  if (position > 255) position = 255, fraction = 0;
  double p = double(fraction) / 65536.0 + double(position);
  s32 t = s32(focusLow) + s32(p * double(s32(maxHWPosLimited) - s32(focusLow) + 1) / 256.0);
  targetPosition = u16(t < 0 ? 0 : t > kFullScale ? kFullScale : t);
  u16 code = focusEnabled != 0 ? Limited(targetPosition) : fixedFocusPosition;
  currentDac = code;
  int rc = sendBiDirPosition(code);
  currentPosition = position;
  return rc;
}

void CAutoFocusAD5843::MoveToPositionVelOL(u16 position, u32) {
  targetPosition = TargetFromPosition(position);
  u16 code = focusEnabled != 0 ? Limited(targetPosition) : fixedFocusPosition;
  currentDac = code;
  currentPosition = position > 255 ? 255 : position;
  rawDriveRequest = i16(s32(code) - kMidScale);
}

u32 CAutoFocusAD5843::GetLogicalOLPosFromCurrentDAC() {
  s32 a = s32(focusDrive) + kMidScale;
  if (a < s32(focusLow)) a = focusLow;
  if (a > s32(maxHWPosLimited)) a = maxHWPosLimited;
  s32 w = s32(maxHWPosLimited) - s32(focusLow) + 1;
  return w != 0 ? u32((a - s32(focusLow)) * 256 / w) : 0;
}

u32 CAutoFocusAD5843::DoZtoOLMapping(u32 position) {
  s32 w = s32(maxHWPosLimited) - s32(focusLow) + 1;
  if (w == 0) return 0;
  s32 a = (s32(dacLimitInf) - s32(focusLow)) * 256 / w;
  s32 b = (s32(dacLimitMac) - s32(focusLow)) * 256 / w;
  float g = GravityZ + 1.0f;
  s32 low = s32(g * float(a) * 0.5f);
  if (s32(position) <= low) return 0;
  s32 high = s32(g * float(255 - a) * 0.5f + float(b));
  return s32(position) < high ? u32(s32(position) - low) : 255;
}

void CAutoFocusAD5843::updateAFDACLimits() {
  // The limiting margins come from the module's position-sensing calibration
  // (macro limit distance, sensitivities, linear range); without it the
  // window is the native one.
  dacLimitInf = focusLow;
  dacLimitMac = maxHWPosLimited;
}

void CAutoFocusAD5843::FocusLimitsSet(u16 low, u16 high) {
  NativeFocusLimitsSet(u16((low & 0x7FFF) * 2), u16((high & 0x7FFF) * 2));
  updateAFDACLimits();
}

void CAutoFocusAD5843::FocusLimitsGet(u16* low, u16* high) {
  if (low != nullptr) *low = u16(focusLow / 2);
  if (high != nullptr) *high = u16(focusHigh / 2);
}

void CAutoFocusAD5843::NativeFocusLimitsSet(u16 low, u16 high) {
  // The chip's codes end at 2047; a window past them or upside down is refused.
  if (high > kFullScale) high = kFullScale;
  if (low > high) low = high;
  focusLow = low;
  focusHigh = high;
  maxHWPosLimited = high;
  gravityLimitInf = low;
  gravityLimitMac = high;
  updateAFDACLimits();
}

void CAutoFocusAD5843::NativeFocusLimitsGet(u16* low, u16* high, u16* units) {
  if (low != nullptr) *low = focusLow;
  if (high != nullptr) *high = focusHigh;
  if (units != nullptr) *units = 11;
}

void CAutoFocusAD5843::GravityLimitsGet(u16* low, u16* high) const {
  if (low != nullptr) *low = gravityLimitInf;
  if (high != nullptr) *high = gravityLimitMac;
}

void CAutoFocusAD5843::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool towardInfinity) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  r->enable = towardInfinity ? 255 : 0;
  u32 const w[7] = {1, 16667, towardInfinity ? 0u : 255u, 1, 1000, 1, 255};
  memcpy(r->w, w, sizeof w);
  r->rest[0] = 1;  // step control on
}

int CAutoFocusAD5843::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kParkDelayNs;
  if (focusEnabled == 0) {
    sendBiDirPosition(fixedFocusPosition);
    Standby(true);
  } else if (currentDac != kMidScale) {
    currentDac = targetPosition = kMidScale;
    sendBiDirPosition(kMidScale);
  } else {
    Standby(true);
    currentDac = targetPosition = kMidScale;
  }
  return 1;
}

int CAutoFocusAD5843::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kParkDelayNs;
  if (focusEnabled == 0) {
    sendBiDirPosition(fixedFocusPosition);
    return 1;
  }
  if (targetPosition == focusLow) return 1;
  targetPosition = focusLow;
  currentDac = Limited(focusLow);
  sendBiDirPosition(currentDac);
  return 0;
}

int CAutoFocusAD5843::Standby(bool on) {
  if (!on) {
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  if (focusEnabled != 0 && currentDac != kMidScale) sendBiDirPosition(kMidScale);
  currentDac = kMidScale;
  powerState = 1;
  return 0;
}

void CAutoFocusAD5843::PowerOn() {
  if (rails.gpio[kRailGpioField] == kNoLine) return;
  PowerLine(rails.gpio[kRailGpioField], true);
  ISP_delay(0, 1);
}

void CAutoFocusAD5843::PowerOff() { PowerLine(rails.gpio[kRailGpioField], false); }

int CAutoFocusAD5843::UpdateZGravity(float gravity, bool apply) {
  gravityValid = 1;
  if (gravityOverrideOn != 0) gravity = gravityOverride;
  if (focusEnabled == 0 || (gravity == GravityZ && gravityPending == 0)) return 0;
  gravityPending = 0;
  if (gravity < -1.0f) gravity = -1.0f;
  if (gravity > 1.0f) gravity = 1.0f;
  gravityLimitInf = dacLimitInf >= focusLow
                        ? u16(s32((float(dacLimitInf) + float(focusLow)) / 2 +
                                  gravity * (float(dacLimitInf) - float(focusLow)) / 2))
                        : focusLow;
  gravityLimitMac = maxHWPosLimited >= dacLimitMac
                        ? u16(s32((float(dacLimitMac) + float(maxHWPosLimited)) / 2 +
                                  gravity * (float(maxHWPosLimited) - float(dacLimitMac)) / 2))
                        : maxHWPosLimited;
  u16 code = Limited(targetPosition);
  if (apply && code != currentDac && powerState == 2) {
    sendBiDirPosition(code);
    currentDac = code;
  }
  GravityZ = gravity;
  return 0;
}

void CAutoFocusAD5843::FocusDACLimitingEnable(u8 on) {
  bEnableFocusDACLimiting = on ? 1 : 0;
  dacLimiting = bEnableFocusDACLimiting;
  updateAFDACLimits();
}

void CAutoFocusAD5843::FocusMacroLimitingMode(u32 mode) {
  macroLimitingMode = mode;
  updateAFDACLimits();
}

int CAutoFocusAD5843::FocusARCControlSet(u32 value) {
  arcValue = u16(value);
  return 0;
}

int CAutoFocusAD5843::ARCModeSet(u32 mode) {
  if (arcEnabled == 0 || arcOn == 0) return 0;
  arcLevel = mode <= 1 ? 1 : 3;
  arcValue = u16(arcLevel << 8 | arcBase);
  Queue(kRegArc, arcValue);
  return Flush();
}

int CAutoFocusAD5843::ARCOnOff(bool on) {
  if (arcEnabled != 0) {
    if (on && arcOn == 0) arcLevel = 1, arcValue = u16(arcBase | 0x100);
    if (!on && arcOn != 0) arcLevel = 0, arcValue = 0;
    arcOn = on ? 1 : 0;
  } else {
    arcLevel = 0, arcValue = 0, arcOn = 0;
  }
  arcLastRequest = on ? 1 : 0;
  if (powerState != 2) return 0;
  Queue(kRegArc, arcValue);
  return Flush();
}

int CAutoFocusAD5843::EnableAFRingingControlSet(bool on) {
  arcEnabled = on ? 1 : 0;
  return ARCOnOff(arcLastRequest != 0);
}

int CAutoFocusAD5843::EnableAFRingingControlGet(u8* out) {
  if (out != nullptr) *out = arcEnabled;
  return 0;
}

int CAutoFocusAD5843::FocusEnable(bool on, u16 position) {
  focusEnabled = on ? 1 : 0;
  u32 p = u32(position) * 2;
  fixedFocusPosition = u16(p > u32(kFullScale) ? u32(kFullScale) : p);
  if (!on) {
    currentDac = fixedFocusPosition;
    if (powerState != 1) return sendBiDirPosition(fixedFocusPosition);
  }
  return 0;
}

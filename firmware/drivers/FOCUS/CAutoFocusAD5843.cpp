/*
 * Drives a lens module's focus coil and its two image-stabilisation coils over I2C, and converts
 * between logical positions, chip codes and signed coil drives. Focus requests become a code in
 * the native window, are held inside the gravity-dependent limits and go out as an offset from
 * mid-scale. Stabilisation works the other way round too: packed Hall readings are corrected and
 * turned into positions by matrix H, while wanted positions become drives by matrix P, the inverse
 * of D. Register writes are mostly queued and then triggered together, and the object keeps the
 * last drives so that a reset or mode change can send them again. Module identity and calibration
 * select several variants, so they need to be set before the calls that depend on them.
 */
#include "drivers/FOCUS/CAutoFocusAD5843.h"

#include <rtxcapi.h>
#include <math.h>
#include <string.h>

#include "bases/CPowerSupply.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"

namespace {
char const kSource[] = "./vunoisp/drivers/FOCUS/CAutoFocusAD5843";
constexpr u16 kNoLine = 0xFFFF;
constexpr u32 kRailKind = 2;
constexpr u32 kRailGpioField = 5;
constexpr float kPi = 3.14159265f;

void PowerLine(u16 line, bool on) {
  // A rail without a switchable line, or a board without a configurator, makes this a no-op, so
  // callers need no check of their own.
  if (line == kNoLine || CSystemConfigurator::instance == nullptr) return;
  CSystemConfigurator::instance->GpioSet(i32(line), on);
}

// The channel's actuator rail, with its power line switched on.
void RailUp(u32 channel, sPowerRailInfo* rails) {
  // Filling with 0xFF makes an unmapped 16-bit line field read 0xFFFF, which is kNoLine. If the
  // supply is absent or knows no such rail, the fields stay that way and no GPIO is touched.
  memset(rails, 0xFF, sizeof *rails);
  CPowerSupply* power = CPowerSupply::instance;
  u32 const* tokens = nullptr;
  if (power != nullptr && power->GetPowerRail(channel, kRailKind, &tokens) != 0) power->PowerRailMapping(tokens, rails);
  if (rails->gpio[kRailGpioField] != kNoLine) {
    PowerLine(rails->gpio[kRailGpioField], true);
    // The rail gets time to settle before the first bus access; without a line to switch there is
    // nothing to wait for.
    ISP_delay(0, 1);
  }
}
}  // namespace

// This form resets the chip at the end of construction, so the rail must be up and the bus usable
// before it is called.
CAutoFocusAD5843::CAutoFocusAD5843(char const* name, CObject* parent, CSMBusController* bus, u16 address, bool mt)
    : CAutoFocusAD5843(name, parent, bus, address, mt, true) {}

// With reset false a derived class can finish setting its own defaults and call Reset itself.
// Otherwise the chip would be programmed from the values set here.
CAutoFocusAD5843::CAutoFocusAD5843(char const* name, CObject* parent, CSMBusController* bus, u16 address, bool mt,
                                   bool reset)
    : COisDevice(name, parent, address, bus),
      controlAddress(address),
      streamAddress(u16(address + 1)),
      thirdAddress(u16(address + 2)),
      mtVariant(mt ? 1 : 0),
      hwRevision(0),
      focusDrive(0),
      rawDriveRequest(0),
      oisDriveX(0),
      oisDriveY(0),
      oisPwmMode(2),
      focusPwmMode(2),
      maxHWPosLimited(kFullScale),
      dacLimitInf(0),
      dacLimitMac(kFullScale),
      gravityLimitInf(0),
      gravityLimitMac(kFullScale),
      targetPosition(kMidScale),
      GravityZ(-1.0f),
      gravityValid(0),
      focusEnabled(1),
      fixedFocusPosition(kMidScale),
      bEnableFocusDACLimiting(1),
      macroLimitingMode(1),
      arcValue(0x019F),
      arcLevel(1),
      arcBase(0x9F),
      arcOn(1),
      arcEnabled(1),
      arcLastRequest(1),
      coarseMove(0),
      arcRegister(kRegArc),
      afeGainReg(0x0900),
      apsCurrentBiasReg(0x0C0C),
      afeOffsetReg(0),
      oisBiasReg(0x2121),
      oisBiasOn(1),
      apsBiasOn(1),
      thermalShutdownEnable(1),
      thermalCounter(0),
      hallOffsetTrim{0x80, 0x80},
      module(0),
      moduleVersion(0),
      moduleBuild(0),
      moduleStage(0),
      measurement{},
      oisCal{},
      H{0, 0, 0, 0},
      D{},
      P{},
      detD(0),
      Hbase{},
      Dbase{},
      nonlinear{},
      micronsToBScaled{4330, 4361},
      sphereCurrentTrack{0, 0},
      sphereDriveLimit(2046),
      sphereBoost(0),
      oisExpected{0, 0},
      lastWoFudge{0, 0},
      hardStops{25600, -25600, 25600, -25600},
      innerHardStops{25600, -25600, 25600, -25600},
      neutralOis{0, 0} {
  ApsDefaults();
  // The stabilisation calibration's defaults until the module's record arrives.
  oisCal.emCoupling[0] = oisCal.emCoupling[1] = 61696;
  oisCal.micronsToB[0] = 4330;
  oisCal.micronsToB[1] = 4361;
  oisCal.radiansFromXtoH[0] = 5.0f * kPi / 4.0f;
  oisCal.radiansFromXtoH[1] = 7.0f * kPi / 4.0f;
  oisCal.radiansFromXtoB[0] = 3.0f * kPi / 4.0f;
  oisCal.radiansFromXtoB[1] = 5.0f * kPi / 4.0f;
  oisCal.autofocusDampingGel = 1;
  oisCal.calFudgeFactor = 1.0f;
  {
    float rx = oisCal.radiansFromXtoB[0], ry = oisCal.radiansFromXtoB[1];
    float mx = oisCal.micronsToB[0], my = oisCal.micronsToB[1];
    D[0] = cosf(rx) / mx * 256, D[1] = sinf(rx) / mx * 256, D[2] = cosf(ry) / my * 256, D[3] = sinf(ry) / my * 256;
    float s = (sinf(rx) * cosf(ry) - cosf(rx) * sinf(ry)) * 256;
    P[0] = -sinf(ry) * mx / (256 * s), P[1] = cosf(ry) * mx / (256 * s);
    P[2] = sinf(rx) * my / (256 * s), P[3] = -cosf(rx) * my / (256 * s);
    detD = D[0] * D[3] - D[1] * D[2];
  }
  focusLow = 0;
  focusHigh = kFullScale;
  stepSize = 143;
  driverWord0 = 3;
  driverWord1 = 10;
  currentDac = kMidScale;
  currentPosition = 0;
  resetPosition = 0;
  tempCoefficient = 1.07f;
  // The family senses the lens's position (its two magnetic sensors), as the
  // AD5842 and the ROHM64305 announce at construction: lens control runs its
  // closed focus loop only while this is set.
  apsPresent = 1;
  // A derived chip resets itself once its own defaults are in place.
  if (reset && Reset() != 0) LUMO_ERROR_AT(DbgLevelGet(), kSource, 384, "%s: Init failed\n", name);
}

// Leaves the lens undriven: mid-scale is zero coil drive. Since this writes to the bus, the bus
// controller must still exist when the object is destroyed. Nothing is sent if the device is
// already in standby (powerState 1) or focus is disabled.
CAutoFocusAD5843::~CAutoFocusAD5843() {
  if (powerState != 1) {
    if (focusEnabled != 0 && currentDac != kMidScale) sendBiDirPosition(kMidScale);
    currentDac = kMidScale;
    powerState = 1;
  }
}

// Powers the rail, then looks for the chip at the normal address and, only if that read fails, at
// the MT address. A chip that answers at the first address with another identity ends the search.
// The caller receives a new object, or null with the power line switched off again.
CAutoFocusDevice* CAutoFocusAD5843::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, u32 channel) {
  if (bus == nullptr) return nullptr;
  sPowerRailInfo rails;
  RailUp(channel, &rails);
  u8 id[2] = {0, 0};
  CAutoFocusAD5843* d = nullptr;
  // A failed read takes back the errors it added (both addresses).
  if (AutoFocusProbeRead(bus, kAddress, kRegId, id, 2) == 0) {
    // Only the second byte decides the identity; the first is just logged.
    if (id[1] == kIdentity) {
      d = new CAutoFocusAD5843(name, parent, bus, kAddress, false);
      if (d == nullptr)
        CLogger::Print("Failed to instantiate CAutoFocusAD5843 line %d rcv: %02x %02x !!!!\n", 512, id[0], id[1]);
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
  // The channel and rails are stored after construction, so the constructor's Reset relies on the
  // rail RailUp has already switched on, not on PowerOn.
  d->ChannelIdSet(channel);
  d->PowerRailUpdate(&rails);
  return d;
}

// Start, ControlRegSet, the axis mapping, the DAC limits and the calibration all branch on these
// values. The constructor's own Reset runs while they are still 0, so module-specific words take
// effect at a later reset.
void CAutoFocusAD5843::ModuleSet(u8 m, u8 version, u8 build, u8 stage) {
  module = m, moduleVersion = version, moduleBuild = build, moduleStage = stage;
}

// Adds a 16-bit register write to the bus queue; Flush triggers it. Grouping writes this way lets
// several registers be updated by one trigger. Returns 1 when there is no bus.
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

// Restarts the chip and programs it again from the members, so settings changed since construction
// survive. The revision is read first because 0 means unsupported hardware, for which the main
// register setup is skipped. The result is kept in resetFailed as well as returned.
int CAutoFocusAD5843::Reset() {
  Queue(kRegControl, 0x0800);
  int rc = Flush();
  u8 sub = kRegRevision, rev[2] = {0, 0};
  // A revision that cannot be read is taken as 0: unsupported.
  if (workingBus == nullptr || workingBus->Read(controlAddress, &sub, 1, rev, 2, kFocusTimeout) != 0)
    rev[0] = rev[1] = 0;
  // Registers arrive high byte first: bytes 0x12, 0x34 give 0x1234.
  hwRevision = u16(rev[0] << 8 | rev[1]);
  if (hwRevision != 0) {
    ControlRegSet(0);
    Queue(kRegOisBias, oisBiasReg);
    Queue(kRegApsBias, apsCurrentBiasReg);
    Queue(14, afeGainReg);
    Queue(kRegAfeOffset, afeOffsetReg);
    Queue(arcRegister, arcValue);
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
  // The module's own trims replace the neutral 0x8080 written during setup: the first axis goes in
  // the low byte, the second in the high byte. This is how a new calibration record reaches the
  // chip.
  Queue(kRegHallTrim, u16((hallOffsetTrim[0] & 0xFF) | hallOffsetTrim[1] << 8));
  rc = Flush();
  KS_delay(0, 1);
  // With focus disabled no later move would restore the fixed position, so it is sent again here.
  if (focusEnabled == 0) rc = sendBiDirPosition(fixedFocusPosition);
  // Biases that were switched off must stay off after a reset. The control word is read back and
  // only then masked, which keeps the other low bits: 0x1EEF drops 0x0110 and 0x1F5F drops 0x00A0,
  // the same bits SetAPSBias and SetOISBias set.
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
  // Old gravity and thermal history no longer applies, so both start afresh.
  gravityValid = 0;
  thermalCounter = 0;
  resetFailed = rc != 0 ? 1 : 0;
  return rc;
}

// Sends the remembered drives before the control word, so the drive registers hold known values
// when the control word is written. The argument is not used.
int CAutoFocusAD5843::ControlRegSet(u32) {
  Queue(kRegFocus, u16((focusDrive & 0x7FF) | focusPwmMode << 11));
  Queue(kRegOisX, u16((oisDriveX & 0x7FF) | (oisPwmMode & 3) << 11));
  Queue(kRegOisY, u16(oisDriveY & 0x7FF));
  Flush();
  // Bit 0x0200 is added only for module 25 version 17 with thermal shutdown enabled. With the APS
  // bias off, 0x05BF becomes 0x04AF; with the stabilisation bias off it becomes 0x051F.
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

// Reading the status register costs a bus transfer, so it happens only on a hint of trouble: four
// readings identical to the previous ones, a temperature above 120, a jump of more than 40, or a
// periodic check. Returns bit 6 of the low status byte, and 0 for other modules.
u32 CAutoFocusAD5843::GetThermalShutdownStatus(sAFTSDDetectionVar const* v) {
  if (module != 25 || moduleVersion != 17 || v == nullptr) return 0;
  bool frozen = v->w[0] == v->p[0] && v->w[1] == v->p[1] && v->w[2] == v->p[2] && v->w[3] == v->p[3];
  float change = v->temperature - v->previousTemperature;
  if (change < 0) change = -change;
  // The counter is tested before it is incremented, so starting from 0 the 22nd call sees 21 and
  // forces a read. Only that periodic check restarts the count here; the other triggers leave it
  // running.
  bool byCount = thermalCounter > 20;
  ++thermalCounter;
  if (!(frozen || v->temperature > 120.0f || byCount || change > 40.0f)) return 0;
  if (byCount) thermalCounter = 0;
  u8 sub = kRegStatus, b[2] = {0, 0};
  // A status that cannot be read is no shutdown.
  if (workingBus == nullptr || workingBus->Read(controlAddress, &sub, 1, b, 2, kFocusTimeout) != 0) return 0;
  return (b[1] >> 6) & 1;
}

// Decodes the 12-bit reading left by the last stream read and does no bus access itself. A raw
// value of 1722 gives (1722 - 1579) / 5.713, about 25.0; the zeroed buffer before any read gives
// about -276.
float CAutoFocusAD5843::GetLensTemperture() {
  s32 raw = s32((measurement[7] & 0x0F) << 8 | measurement[8]);
  return float(raw - 1579) / 5.713f;
}

// Picks the ringing-control level from the size of the coming step. It must run before focusDrive
// is overwritten, because the step is measured against the last drive sent.
void CAutoFocusAD5843::ArcUpdate(i16 drive) {
  u16 word = arcValue;
  // The flag set by the fractional MoveToPosition lasts for one move. It drops the level bits, so
  // 0x019F becomes 0x009F; the next ordinary move sees level 0 and puts a level back.
  if (coarseMove != 0) {
    coarseMove = 0;
    if (arcValue >= 0x100) word = arcBase;
  } else {
    s32 d = s32(drive) - s32(focusDrive);
    if (d < 0) d = -d;
    // Steps under 4 use level 1, under 8 level 2, larger ones level 3. With base 0x9F, a step of
    // 10 gives 0x039F.
    u16 level = d < 4 ? 1 : d < 8 ? 2 : 3;
    if ((arcValue >> 8) != level) word = u16(arcBase | level << 8);
  }
  // The register is queued only on a change, ahead of the focus write, and both go out with the
  // caller's Flush.
  if (word != arcValue) {
    arcValue = word;
    arcLevel = u16(word >> 8);
    Queue(arcRegister, arcValue);
  }
}

// The common exit for focus moves. The unsigned code becomes a signed offset from mid-scale,
// clamped to +/-1023 so that it fits 11 bits.
int CAutoFocusAD5843::sendBiDirPosition(u16 code) {
  s32 s = s32(code) - kMidScale;
  if (s < -1023) s = -1023;
  if (s > 1023) s = 1023;
  if (arcOn != 0) ArcUpdate(i16(s));
  // The PWM mode shares the register with the drive. An offset of -1 in mode 2 gives 0x07FF |
  // 0x1000 = 0x17FF.
  Queue(kRegFocus, u16((s & 0x7FF) | focusPwmMode << 11));
  focusDrive = i16(s);
  return Flush();
}

// Spreads logical positions 0 to 255 over the native window. With a window of 0 to 2047, position
// 128 gives 2048 * 128 / 256 = 1024 and position 255 gives 2040, so the last few codes are not
// reached.
u16 CAutoFocusAD5843::TargetFromPosition(u16 position) const {
  // Logical positions past the macro end are the macro end.
  if (position > 255) position = 255;
  return u16(u32(focusLow) + ((u32(maxHWPosLimited) - u32(focusLow) + 1) * position >> 8));
}

// Applies the gravity limits, which UpdateZGravity moves as the device tilts.
u16 CAutoFocusAD5843::Limited(u16 code) const {
  if (code < gravityLimitInf) return gravityLimitInf;
  return code > gravityLimitMac ? gravityLimitMac : code;
}

// targetPosition keeps the wish before limiting and currentDac the code actually sent, so
// UpdateZGravity can apply new limits to the original wish. With focus disabled the fixed position
// is sent whatever was asked.
int CAutoFocusAD5843::MoveToPosition(u16 position) {
  targetPosition = TargetFromPosition(position);
  u16 code = focusEnabled != 0 ? Limited(targetPosition) : fixedFocusPosition;
  currentDac = code;
  int rc = sendBiDirPosition(code);
  currentPosition = position > 255 ? 255 : position;
  return rc;
}

// The fraction counts 1/65536 of a logical step. For a window of 0 to 2047, position 128 with
// fraction 32768 is 128.5 and gives code 1028, where the integer form would give 1024. It also
// marks the move as coarse for ArcUpdate.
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

// Only records the request and the signed drive it needs; nothing goes to the bus. focusDrive
// therefore still shows the last drive sent.
void CAutoFocusAD5843::MoveToPositionVelOL(u16 position, u32) {
  targetPosition = TargetFromPosition(position);
  u16 code = focusEnabled != 0 ? Limited(targetPosition) : fixedFocusPosition;
  currentDac = code;
  currentPosition = position > 255 ? 255 : position;
  rawDriveRequest = i16(s32(code) - kMidScale);
}

// The inverse of TargetFromPosition, based on the last drive sent rather than on the last request.
// In a window of 0 to 2047, code 1028 gives 1028 * 256 / 2048 = 128 after truncation.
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
  // The DAC limits are expressed in the same 0 to 255 scale as the position: limit 160 in a window
  // of 0 to 2047 becomes 20.
  s32 a = (s32(dacLimitInf) - s32(focusLow)) * 256 / w;
  s32 b = (s32(dacLimitMac) - s32(focusLow)) * 256 / w;
  // Gravity from -1 to 1 becomes 0 to 2, and the later factor 0.5 turns it into a weight from 0 to
  // 1. With a = 20 and gravity 0, low is 10: position 10 maps to 0 and position 50 to 40.
  float g = GravityZ + 1.0f;
  s32 low = s32(g * float(a) * 0.5f);
  if (s32(position) <= low) return 0;
  s32 high = s32(g * float(255 - a) * 0.5f + float(b));
  return s32(position) < high ? u32(s32(position) - low) : 255;
}

void CAutoFocusAD5843::updateAFDACLimits() {
  // EFL is in 1/65536 units, so 262144 means 4.0. Zero means it is not known, and a default chosen
  // by module type stands in.
  float e = aps.EFL != 0 ? float(aps.EFL) / 65536.0f : (TeleModule() || module == 26 ? 6.6f : 4.0f);
  DacLimits(e, module == 23 || module == 35);
}

// Takes limits in units of two native codes. The mask keeps the doubled value within 16 bits, and
// the native setter then cuts it to the chip's range: 1024 doubles to 2048, is stored as 2047 and
// reads back as 1023.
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
  // A low end above the high end collapses the window: 1500 and 1000 give 1000 and 1000.
  // TargetFromPosition thus never sees a negative width.
  if (low > high) low = high;
  focusLow = low;
  focusHigh = high;
  maxHWPosLimited = high;
  // Gravity limits from the old window could lie outside the new one, so they open to the whole
  // window before the DAC limits are worked out again.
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

// Clears the record first, so fields not set below read as zero. The two directions differ in
// enable and the third word, which swap 0 and 255.
void CAutoFocusAD5843::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool towardInfinity) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  r->enable = towardInfinity ? 255 : 0;
  u32 const w[7] = {1, 16667, towardInfinity ? 0u : 255u, 1, 1000, 1, 255};
  memcpy(r->w, w, sizeof w);
  r->rest[0] = 1;  // step control on
}

// Parking takes two calls when the lens is away from mid-scale: the first drives it there, and the
// next finds currentDac at mid-scale and enters standby. The delay gives the caller the time to
// wait in between. With focus disabled, the fixed position is sent and standby follows at once.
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

// Returns 0 when a move was started and 1 when there is nothing to wait for. The code sent may lie
// above focusLow, since the gravity limits still apply; targetPosition keeps the unlimited value.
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

// Leaving standby only marks the device active (powerState 2); the lens stays where it is until
// the next move. Entering it releases the coil first, and a repeated request causes no bus
// traffic.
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

// Slides both ends of the allowed focus range with the tilt and, if asked, moves the lens when its
// target now falls under a different limit. An override replaces the measured value before the
// comparison, and unchanged gravity is skipped unless a recalculation is pending.
int CAutoFocusAD5843::UpdateZGravity(float gravity, bool apply) {
  gravityValid = 1;
  if (gravityOverrideOn != 0) gravity = gravityOverride;
  if (focusEnabled == 0 || (gravity == GravityZ && gravityPending == 0)) return 0;
  gravityPending = 0;
  if (gravity < -1.0f) gravity = -1.0f;
  if (gravity > 1.0f) gravity = 1.0f;
  // Gravity -1 gives focusLow and +1 gives dacLimitInf, with a straight line between. For 0 and
  // 200, gravity 0 gives 100. A DAC limit below the window falls back to focusLow.
  gravityLimitInf =
      dacLimitInf >= focusLow
          ? u16(s32((float(dacLimitInf) + float(focusLow)) / 2 + gravity * (float(dacLimitInf) - float(focusLow)) / 2))
          : focusLow;
  // The macro end runs from dacLimitMac at -1 to maxHWPosLimited at +1: for 1800 and 2047, gravity
  // 0 gives 1923 after truncation.
  gravityLimitMac = maxHWPosLimited >= dacLimitMac
                        ? u16(s32((float(dacLimitMac) + float(maxHWPosLimited)) / 2 +
                                  gravity * (float(maxHWPosLimited) - float(dacLimitMac)) / 2))
                        : maxHWPosLimited;
  u16 code = Limited(targetPosition);
  // Only an active device is moved, so a parked lens is not driven by a change of tilt.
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

// Stores the value without a bus write. The chip gets it when a later step queues arcValue, such
// as Reset.
int CAutoFocusAD5843::FocusARCControlSet(u32 value) {
  arcValue = u16(value);
  return 0;
}

// Modes 0 and 1 select level 1, higher ones level 3, so with base 0x9F the word is 0x019F or
// 0x039F. Ignored while ringing control is off or disabled.
int CAutoFocusAD5843::ARCModeSet(u32 mode) {
  if (arcEnabled == 0 || arcOn == 0) return 0;
  arcLevel = mode <= 1 ? 1 : 3;
  arcValue = u16(arcLevel << 8 | arcBase);
  Queue(arcRegister, arcValue);
  return Flush();
}

// The word is rebuilt only on a real off-to-on or on-to-off change, so repeating "on" keeps the
// level ArcUpdate chose. Outside powerState 2 the state is updated without a write.
int CAutoFocusAD5843::ARCOnOff(bool on) {
  if (arcEnabled != 0) {
    if (on && arcOn == 0) arcLevel = 1, arcValue = u16(arcBase | 0x100);
    if (!on && arcOn != 0) arcLevel = 0, arcValue = 0;
    arcOn = on ? 1 : 0;
  } else {
    arcLevel = 0, arcValue = 0, arcOn = 0;
  }
  // Remembered even while the feature is disabled, so that EnableAFRingingControlSet can replay
  // the request once it is enabled again.
  arcLastRequest = on ? 1 : 0;
  if (powerState != 2) return 0;
  Queue(arcRegister, arcValue);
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

// The position is in units of two native codes and is doubled in 32 bits before clamping, because
// 40000 * 2 would wrap in 16. Disabling sends the fixed position at once unless in standby;
// enabling waits for the next move.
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

// ---- stabilisation ----

namespace {
// Keeps the float-to-integer conversion in range. In 1/256 micron, 128000 is 500 microns.
i32 Saturate(float v) {
  if (v >= 128000.0f) return 128000;
  if (v <= -128000.0f) return -128000;
  return i32(v);
}
// Sign-extends a 12-bit value: 0x7FF is 2047, 0x800 is -2048 and 0xFFF is -1.
i32 Sign12(u32 v) { return i32(v & 0x800 ? i32(v) - 4096 : i32(v)); }
// Holds v within a band around base given as ratios. For base -100 and hi 1.1, v = -120 has ratio
// 1.2 and becomes -110. A zero base has no ratio, so v passes unchanged.
float Bounded(float v, float base, float lo, float hi) {
  if (base == 0) return v;
  float r = v / base;
  // The bounds hold for a negative base as well: compare ratios.
  if (r < lo) return base * lo;
  if (r > hi) return base * hi;
  return v;
}
}  // namespace

// Bits 8 and 9 carry the stabilisation mode, bits 0 and 1 the focus mode. The modes share
// registers with the drives, so the current drives are sent along; the Y register holds no mode
// and is left alone.
void CAutoFocusAD5843::SetPWM(u32 modes) {
  oisPwmMode = u16((modes >> 8) & 3);
  focusPwmMode = u16(modes & 3);
  Queue(kRegFocus, u16((focusDrive & 0x7FF) | focusPwmMode << 11));
  Queue(kRegOisX, u16((oisDriveX & 0x7FF) | oisPwmMode << 11));
  Flush();
}

// Turns the bias back on by setting its bits in the control word read from the chip, leaving the
// rest as it was. If the read fails, the flag stays clear and a later call tries again.
void CAutoFocusAD5843::SetOISBias(u32) {
  if (oisBiasOn != 0) return;
  u8 sub = kRegControl, b[2] = {0, 0};
  if (workingBus == nullptr || workingBus->Read(controlAddress, &sub, 1, b, 2, kFocusTimeout) != 0) return;
  Queue(kRegControl, u16((b[0] << 8 | b[1]) | 0x00A0));
  oisBiasOn = 1;
  Flush();
}

void CAutoFocusAD5843::SetAPSBias(u32) {
  if (apsBiasOn != 0) return;
  u8 sub = kRegControl, b[2] = {0, 0};
  if (workingBus == nullptr || workingBus->Read(controlAddress, &sub, 1, b, 2, kFocusTimeout) != 0) return;
  Queue(kRegControl, u16((b[0] << 8 | b[1]) | 0x0110));
  apsBiasOn = 1;
  Flush();
}

// Estimates how far the focus coil's field shifts the two Hall readings. The coupling runs from
// the n to the p coefficient across the drive range: at drive 341, t is 2/3, so n = 0.01 and p =
// 0.04 give k = 0.03 and an offset of 10.23.
void CAutoFocusAD5843::OISGetAFInterOffset(float* off) {
  if (off == nullptr) return;
  // The field window of the focus coil; position sensing narrows it with its
  // calibration, here it is the whole drive range.
  float const low = -1023.0f, high = 1023.0f;
  float d = focusDrive;
  for (int a = 0; a < 2; ++a) {
    float n = oisCal.sph_BzH_emCoupling_n[a], p = oisCal.sph_BzH_emCoupling_p[a], k;
    if (d <= low)
      k = n;
    else if (d >= high)
      k = p;
    else {
      float t = (d - low) / (high - low);
      k = p * t + (1 - t) * n;
      float lo = n < p ? n : p, hi = n < p ? p : n;
      k = k < lo ? lo : k > hi ? hi : k;
    }
    off[a] = k * d;
  }
}

// With read false, decodes the buffer as it stands, which suits data fetched by
// OisTriggerPositionRead. Two 12-bit values are packed in three bytes: 0x12, 0x34, 0x56 give 0x123
// and 0x456.
void CAutoFocusAD5843::OisGetRawSensorMeasurement(i32* x, i32* y, bool read, i32* aps1, i32* aps2) {
  if (read && workingBus != nullptr) workingBus->Read(streamAddress, nullptr, 0, measurement, 9, kFocusTimeout);
  i32 hx = Sign12(u32(measurement[0]) << 4 | measurement[1] >> 4);
  i32 hy = Sign12(u32(measurement[1] & 0x0F) << 8 | measurement[2]);
  // Aligns the sensor axes with the module's mounting: 23 and 35 are turned by a quarter, 24 and
  // 36 have x mirrored.
  if (module == 23 || module == 35) {
    i32 t = hx;
    hx = hy, hy = -t;
  } else if (module == 24 || module == 36) {
    hx = -hx;
  }
  if (x != nullptr) *x = hx;
  if (y != nullptr) *y = hy;
  if (aps1 != nullptr && aps2 != nullptr) {
    *aps1 = Sign12(u32(measurement[3]) << 4 | measurement[4] >> 4);
    *aps2 = Sign12(u32(measurement[4] & 0x0F) << 8 | measurement[5]);
  }
}

// Starts a read into the shared measurement buffer and returns at once. The buffer must not be
// decoded until streamCompletion is signalled; then call OisGetPosition with read false.
void CAutoFocusAD5843::OisTriggerPositionRead() {
  if (workingBus == nullptr) return;
  workingBus->ReadAsync(streamAddress, nullptr, 0, measurement, 9, SEMA(streamCompletion), kFocusTimeout);
}

// Removes from the Hall readings what is not lens movement, then converts them with H. The three
// corrections are the stabilisation coils' own field, the focus coil's field and the neutral
// reading.
void CAutoFocusAD5843::OisGetPosition(i32* x, i32* y, bool read) {
  i32 hx, hy;
  OisGetRawSensorMeasurement(&hx, &hy, read, nullptr, nullptr);
  // The coupling is in 1/65536: the default 61696 is about 0.941, so a drive of 100 removes about
  // 94 counts.
  float fx = float(hx) - float(oisCal.emCoupling[0]) / 65536.0f * float(oisDriveX);
  float fy = float(hy) - float(oisCal.emCoupling[1]) / 65536.0f * float(oisDriveY);
  float off[2];
  OISGetAFInterOffset(off);
  fx = fx - off[0] - float(oisCal.neutralHallPosition[0]) / 256.0f;
  fy = fy - off[1] - float(oisCal.neutralHallPosition[1]) / 256.0f;
  i32 px = Saturate(H[0] * fx + H[2] * fy), py = Saturate(H[1] * fx + H[3] * fy);
  // These modules' gains depend on the position being computed. A first pass with the previous
  // gains gives an estimate, the second uses gains for that estimate, and the final update readies
  // the matrices for the next move.
  if (module == 24 || module == 36) {
    OisUpdateNonlinGains(px, py);
    px = Saturate(H[0] * fx + H[2] * fy), py = Saturate(H[1] * fx + H[3] * fy);
    OisUpdateNonlinGains(px, py);
  }
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  float fudge = oisCal.calFudgeFactor != 0 ? oisCal.calFudgeFactor : 1.0f;
  lastWoFudge[0] = i32(float(px) / fudge);
  lastWoFudge[1] = i32(float(py) / fudge);
}

// Starts from the base matrices on every call, so corrections do not accumulate. Only the cross
// terms change, within 2% for the y-dependent ones and 10% for the x-dependent ones.
void CAutoFocusAD5843::OisUpdateNonlinGains(i32 x, i32 y) {
  float fudge = oisCal.calFudgeFactor != 0 ? oisCal.calFudgeFactor : 1.0f;
  float xs = float(x) / 256.0f / fudge, ys = float(y) / 256.0f / fudge;
  H[0] = Hbase[0], H[3] = Hbase[3], D[0] = Dbase[0], D[3] = Dbase[3];
  H[1] = Bounded(Hbase[1] + ys * nonlinear[2], Hbase[1], 0.98f, 1.02f);
  H[2] = Bounded(Hbase[2] + xs * nonlinear[3], Hbase[2], 0.9f, 1.1f);
  D[1] = Bounded(Dbase[1] + ys * nonlinear[0], Dbase[1], 0.98f, 1.02f);
  D[2] = Bounded(Dbase[2] + xs * nonlinear[1], Dbase[2], 0.9f, 1.1f);
  detD = D[0] * D[3] - D[1] * D[2];
  // P must follow D, or moves would use stale gains. A determinant of zero has no inverse, so the
  // previous P is kept.
  if (detD != 0) P[0] = D[3] / detD, P[1] = -D[2] / detD, P[2] = -D[1] / detD, P[3] = D[0] / detD;
}

int CAutoFocusAD5843::OisMoveToPosition(i32 x, i32 y, i32* outX, i32* outY) {
  i32 dx = i32(P[0] * float(x) + P[1] * float(y)), dy = i32(P[2] * float(x) + P[3] * float(y));
  // Without boost each axis stops at 784 instead of 1023; OisGetActuatorIsSaturated uses the same
  // bounds and must change with them.
  i32 limit = sphereBoost != 0 ? 1023 : 784;
  dx = dx > limit ? limit : dx < -limit ? -limit : dx;
  dy = dy > limit ? limit : dy < -limit ? -limit : dy;
  i32 sum = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
  // Both drives shrink by the same factor, which keeps the direction of the move. If the limit
  // were 1200, drives 800 and -700 would become 640 and -560. At the default 2046 two axes at 1023
  // just fit.
  if (sum > sphereDriveLimit) {
    float s = float(sphereDriveLimit) / float(sum);
    dx = i32(float(dx) * s), dy = i32(float(dy) * s);
  }
  OisSetRawActuatorValue(dx, dy);
  // The expected position comes from the drives after limiting, so the caller sees where the lens
  // should really go rather than what was asked.
  oisExpected[0] = i32(D[0] * float(dx) + D[2] * float(dy));
  oisExpected[1] = i32(D[1] * float(dx) + D[3] * float(dy));
  if (outX != nullptr) *outX = oisExpected[0];
  if (outY != nullptr) *outY = oisExpected[1];
  return 0;
}

void CAutoFocusAD5843::OisSetRawActuatorValue(i32 x, i32 y) {
  // The coils take signed 11-bit drives.
  x = x > 1023 ? 1023 : x < -1023 ? -1023 : x;
  y = y > 1023 ? 1023 : y < -1023 ? -1023 : y;
  oisDriveX = i16(x), oisDriveY = i16(y);
  if (hwRevision != 0) {
    // Packs the mode, the top three bits of both drives and then their low bytes into 24 bits.
    // Mode 2 with x = 300 and y = -1 gives 0x8F2CFF.
    u32 word =
        u32((oisPwmMode & 3) << 6 | ((x >> 8) & 7) << 3 | ((y >> 8) & 7)) << 16 | u32(x & 0xFF) << 8 | u32(y & 0xFF);
    if (workingBus != nullptr) workingBus->EnqueueQuickWrite(streamAddress, 0, 0, word, 3, kFocusTimeout);
  } else {
    CLogger::Print("ERROR: deprecated hardware.  This device is not supported \n");
  }
  Flush();
  i32 const drive[2] = {x, y};
  for (int a = 0; a < 2; ++a) {
    // The track follows eight times the drive's magnitude by one count per call, which smooths it.
    // Its speed therefore depends on how often this method is called.
    i32 want = 8 * (drive[a] < 0 ? -drive[a] : drive[a]);
    if (sphereCurrentTrack[a] < want)
      ++sphereCurrentTrack[a];
    else if (sphereCurrentTrack[a] >= 1)
      --sphereCurrentTrack[a];
  }
}

int CAutoFocusAD5843::OisGetActuatorIsSaturated() {
  i32 ax = oisDriveX < 0 ? -oisDriveX : oisDriveX, ay = oisDriveY < 0 ? -oisDriveY : oisDriveY;
  if (ax >= 1023 || ay >= 1023 || ax + ay >= sphereDriveLimit) return 1;
  if (sphereBoost == 0 && (ax >= 784 || ay >= 784)) return 1;
  return 0;
}

float CAutoFocusAD5843::OisGetMeanSphereCurrent() {
  // The shift undoes the factor of eight: tracks of 4000 and 4000 give 1000, and 1000 * 0.0977
  // truncates to 97.
  return float(i32(float((i32(sphereCurrentTrack[0]) + sphereCurrentTrack[1]) >> 3) * 0.0977f));
}

// Zeroes the coils and the current tracks. With focus disabled the control word is cleared as
// well; ControlRegSet, called from Reset, writes it again.
int CAutoFocusAD5843::OisStandby(bool) {
  OisSetRawActuatorValue(0, 0);
  sphereCurrentTrack[0] = sphereCurrentTrack[1] = 0;
  if (focusEnabled == 0) Queue(kRegControl, 0);
  return Flush();
}

// Returns the position expected from the last limited drives, not the drives themselves;
// OisGetRawActuatorValue gives those.
void CAutoFocusAD5843::OisGetLastDriveValue(i32* x, i32* y) {
  if (x != nullptr) *x = oisExpected[0];
  if (y != nullptr) *y = oisExpected[1];
}

void CAutoFocusAD5843::OisGetLastPositionWoFudge(i32* x, i32* y) {
  if (x != nullptr) *x = lastWoFudge[0];
  if (y != nullptr) *y = lastWoFudge[1];
}

void CAutoFocusAD5843::OisGetPositionWoFudge(i32* xy, i32* out) {
  if (xy == nullptr || out == nullptr) return;
  float fudge = oisCal.calFudgeFactor != 0 ? oisCal.calFudgeFactor : 1.0f;
  out[0] = i32(float(xy[0]) / fudge);
  out[1] = i32(float(xy[1]) / fudge);
}

void CAutoFocusAD5843::OisGetRawActuatorValue(i32* x, i32* y) {
  if (x != nullptr) *x = oisDriveX;
  if (y != nullptr) *y = oisDriveY;
}

void CAutoFocusAD5843::GetNeutralOisPosition(i32* x, i32* y) {
  // In 1/256 micron, as the other positions of this interface.
  if (x != nullptr) *x = i32(neutralOis[0] * 256.0f);
  if (y != nullptr) *y = i32(neutralOis[1] * 256.0f);
}

void CAutoFocusAD5843::OisHardStopsGet(i32* px, i32* nx, i32* py, i32* ny, bool inner) const {
  i32 const* s = inner ? innerHardStops : hardStops;
  if (px != nullptr) *px = s[0];
  if (nx != nullptr) *nx = s[1];
  if (py != nullptr) *py = s[2];
  if (ny != nullptr) *ny = s[3];
}

int CAutoFocusAD5843::OisCalibrationDataGet(void* out) {
  if (out == nullptr) return 1;
  memcpy(out, &oisCal, sizeof oisCal);
  return 0;
}

// Takes over a module's record, rebuilds the matrices and hard stops from it, and restarts the
// chip. A refused record leaves the old calibration untouched, because the check comes before the
// copy.
int CAutoFocusAD5843::OisCalibrationDataSet(void const* in) {
  if (in == nullptr) return 1;
  sOisCalData const& c = *static_cast<sOisCalData const*>(in);
  // Divisors of the conversions: a record without them is refused.
  if (c.micronsToB[0] == 0 || c.micronsToB[1] == 0) return 1;
  memcpy(&oisCal, in, sizeof oisCal);
  float rxH = c.radiansFromXtoH[0], ryH = c.radiansFromXtoH[1];
  float tx = float(c.hToMicrons[0]), ty = float(c.hToMicrons[1]);
  H[0] = cosf(rxH) * tx / 256, H[1] = sinf(rxH) * tx / 256, H[2] = cosf(ryH) * ty / 256, H[3] = sinf(ryH) * ty / 256;
  micronsToBScaled[0] = c.micronsToB[0], micronsToBScaled[1] = c.micronsToB[1];
  float rxB = c.radiansFromXtoB[0], ryB = c.radiansFromXtoB[1];
  float mx = micronsToBScaled[0], my = micronsToBScaled[1];
  D[0] = cosf(rxB) / mx * 65536, D[1] = sinf(rxB) / mx * 65536, D[2] = cosf(ryB) / my * 65536,
  D[3] = sinf(ryB) / my * 65536;
  detD = D[0] * D[3] - D[1] * D[2];
  if (detD != 0) P[0] = D[3] / detD, P[1] = -D[2] / detD, P[2] = -D[1] / detD, P[3] = D[0] / detD;
  // The unmodified matrices are kept as the starting point for OisUpdateNonlinGains.
  memcpy(Hbase, H, sizeof H);
  memcpy(Dbase, D, sizeof D);
  if (module == 24 || module == 36) {
    nonlinear[0] = c.sph_B1_quad_y[0], nonlinear[1] = c.sph_B2_quad_x[0];
    nonlinear[2] = c.sph_H1_quad_y[0], nonlinear[3] = c.sph_H0_quad_x[0];
  }
  if ((c.oisCalFlags & 0x20) == 0) {
    hardStops[0] = c.hardStopPX, hardStops[1] = c.hardStopNX, hardStops[2] = c.hardStopPY, hardStops[3] = c.hardStopNY;
    for (int a = 0; a < 2; ++a) {
      i32 p = hardStops[2 * a], n = hardStops[2 * a + 1];
      // The stop is capped at 210 microns and then pulled in by 35. A stop at 51200 (200 microns)
      // gives 42240 (165 microns).
      innerHardStops[2 * a] = (p < 53760 ? p : 53760) - 8960;
      innerHardStops[2 * a + 1] = (n > -53760 ? n : -53760) + 8960;
    }
  } else {
    hardStops[0] = c.contactHardStopPX, hardStops[1] = c.contactHardStopNX;
    hardStops[2] = c.contactHardStopPY, hardStops[3] = c.contactHardStopNY;
    // The margin is in whole microns. A stop at 51200 with margin 20 gives 46080, which is then
    // capped at 44800 (175 microns).
    i32 m = c.hardStopMargin * 256;
    for (int a = 0; a < 2; ++a) {
      i32 p = hardStops[2 * a] - m, n = hardStops[2 * a + 1] + m;
      innerHardStops[2 * a] = p < 44800 ? p : 44800;
      innerHardStops[2 * a + 1] = n > -44800 ? n : -44800;
    }
  }
  hallOffsetTrim[0] = c.hallOffsetTrim[0], hallOffsetTrim[1] = c.hallOffsetTrim[1];
  // The trims must be stored before this call, since Reset is what writes them to the chip. It
  // also sends the old stabilisation drives again, and the standby that follows brings them to
  // zero.
  Reset();
  int rc = OisStandby(true);
  // The neutral position is what OisGetPosition's conversion gives for a Hall reading of zero with
  // no coil drive, held here in microns.
  float fx = -float(c.neutralHallPosition[0]) / 256.0f, fy = -float(c.neutralHallPosition[1]) / 256.0f;
  neutralOis[0] = float(Saturate(H[0] * fx + H[2] * fy)) / 256.0f;
  neutralOis[1] = float(Saturate(H[1] * fx + H[3] * fy)) / 256.0f;
  return rc;
}

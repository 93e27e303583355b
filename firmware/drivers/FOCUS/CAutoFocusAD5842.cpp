/*
 * Drives a focus voice coil and two stabilisation coils behind one chip that answers at two bus
 * addresses: registers at the first, and a stream without register numbers at the next one up.
 * Register writes are collected by Queue and set going by Flush, while ReadReg goes to the bus
 * directly. A focus request becomes a DAC code within the native window, is held inside limits
 * that shift with gravity, and leaves through FocusWrite as a signed drive. Stabilisation requests
 * are turned from positions into coil drives with the calibration, and the drives last sent are
 * kept because OisGetPosition subtracts their effect from the Hall readings. Reset loads the chip
 * from the cached fields, so those must be set before it runs.
 */
#include "drivers/FOCUS/CAutoFocusAD5842.h"

#include <rtxcapi.h>
#include <math.h>
#include <string.h>

#include "common/math/Trunc.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspUtilities.h"
#include "lumo/CLogger.h"

namespace {
char const kSource[] = "./vunoisp/drivers/FOCUS/CAutoFocusAD5842";
char const kDeprecated[] = "ERROR: deprecated hardware.  This device is not supported \n";
constexpr u16 kUnlock = 0x7C4D;

// To within +-128000, not-a-number to the top.
i32 Saturate128k(double v) {
  // The comparison of v with itself fails only for not-a-number. Both range tests come before the
  // cast because converting such a value, or one too large for i32, is undefined.
  if (!(v == v) || v >= 128000.0) return 128000;
  if (v <= -128000.0) return -128000;
  return i32(v);
}
// Bit 11 is the sign: 0x7FF gives 2047, 0x800 gives -2048 and 0xFFF gives -1. The argument must
// have nothing above bit 11.
i16 Sign12(u32 v) { return i16(v & 0x800 ? i32(v) - 4096 : i32(v)); }
i32 Abs(i32 v) { return v < 0 ? -v : v; }
i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

// The fields start at values that let Reset run before any calibration is loaded. micronsToBScaled
// starts at zero, and OisMoveToPosition sends zero drives while either entry is zero, even though
// oisCal already holds default scales.
CAutoFocusAD5842::CAutoFocusAD5842(char const* name, CObject* parent, CSMBusController* bus, u16 addr)
    : COisDevice(name, parent, addr, bus),
      address(addr),
      streamAddress(u16(addr + 1)),
      hwRevision(0),
      focusDrive(0),
      targetPosition(kCentre),
      gravityLimitInf(0),
      gravityLimitMac(kFullScale),
      dacLimitInf(0),
      dacLimitMac(kFullScale),
      GravityZ(-1.0f),
      focusEnabled(1),
      fixedFocusPosition(kCentre),
      arcOn(1),
      arcValue(900),
      oisBiasOn(0),
      apsBiasOn(0),
      oisPwmMode(2),
      focusPwmMode(2),
      sphereBoost(0),
      sphereDriveLimit(2046),
      oisDriveX(0),
      oisDriveY(0),
      sphereCurrentTrackX(0),
      sphereCurrentTrackY(0),
      oisExpectedX(0),
      oisExpectedY(0),
      hardStops{25600, -25600, 25600, -25600},
      innerHardStops{25600, -25600, 25600, -25600},
      micronsToBScaled{0, 0},
      bAxisDeterminant(0),
      hallGainX(0),
      hallGainY(0),
      emCompX(0),
      emCompY(0),
      neutralOisX(0),
      neutralOisY(0),
      sensorPacket{},
      drivePacket{},
      coilSampleCount(0),
      coilResistance(0),
      coilTemperature(0),
      lensTempCopy(0),
      lensTemperature(0),
      afeGainReg(0),
      apsCurrentBiasReg(0),
      afeOffsetReg(0),
      oisBiasReg(0) {
  memset(&oisCal, 0, sizeof oisCal);
  oisCal.oisCalFlags = 0x04;
  oisCal.emCoupling[0] = oisCal.emCoupling[1] = 61696;
  oisCal.micronsToB[0] = 4330;
  oisCal.micronsToB[1] = 4361;
  oisCal.radiansFromXtoH[0] = 3.9269908f;
  oisCal.radiansFromXtoH[1] = 5.4977871f;
  oisCal.radiansFromXtoB[0] = 2.3561945f;
  oisCal.radiansFromXtoB[1] = 3.9269908f;
  oisCal.autofocusDampingGel = 1;
  oisCal.calFudgeFactor = 1.0f;
  {
    // This is 256 times the sine of the angle between the coil axes. The default angles lie a
    // quarter turn apart, so it comes to about -256.
    float bx = oisCal.radiansFromXtoB[0], by = oisCal.radiansFromXtoB[1];
    bAxisDeterminant = (sinf(bx) * cosf(by) - cosf(bx) * sinf(by)) * 256.0f;
  }
  stepSize = 143;
  focusLow = 0;
  focusHigh = kFullScale;
  currentDac = kCentre;
  currentPosition = 0;
  resetPosition = 0;
  driverWord0 = 3;
  driverWord1 = 10;
  dacLimiting = 1;
  gcolEnable = 1;
  apsPresent = 1;
  oisStateB = 1;
  powerState = 1;
  ApsDefaults();
  // Reset comes last because it writes out the register images, trim and ARC value held in the
  // fields. A failure is only logged, so the object exists even when the chip did not answer.
  if (Reset() != 0) LUMO_ERROR_AT(DbgLevelGet(), kSource, 311, "%s: Init failed\n", name);
}

// Takes the drive off the lens unless the driver is already in standby (powerState 1). With focus
// disabled the fixed position is left driven.
CAutoFocusAD5842::~CAutoFocusAD5842() {
  if (powerState != 1) {
    if (focusEnabled != 0) {
      if (currentDac != kCentre) {
        // A zero drive with only the mode bits set; mode 2 gives 0x1000, the same word Reset
        // writes.
        Queue(kRegFocus, u16(focusPwmMode << 11));
        focusDrive = 0;
        Flush();
      }
      currentDac = kCentre;
    }
    powerState = 1;
  }
}

CAutoFocusDevice* CAutoFocusAD5842::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, u32) {
  // On this chip the bus may be swapped, so the driver is built on the bus that was probed and not
  // always on the one passed in.
  if (ChipIDGet() == 5) {
    CLogger::Print("CAutoFocusAD5842::IsAttached:0 smb:%p\n", (void*)bus);
    // On this chip the actuator sits on controller 0 when the sensor is on 1.
    if (CSystemConfigurator::instance != nullptr && bus == CSystemConfigurator::instance->SMBInstanceGet(1))
      bus = CSystemConfigurator::instance->SMBInstanceGet(0);
    CLogger::Print("CAutoFocusAD5842::IsAttached:1 smb:%p\n", (void*)bus);
  }
  if (bus == nullptr) return nullptr;
  u8 id[2] = {0, 0};
  // A failed read takes back the errors it added to the bus's count.
  if (AutoFocusProbeRead(bus, kAddress, kRegId, id, 2) != 0) return nullptr;
  // Only the second identity byte is checked, and it must be 2, 3 or 4; any other value means the
  // probe goes on without this driver.
  if (id[1] < 2 || id[1] > 4) return nullptr;
  return new CAutoFocusAD5842(name, parent, bus, kAddress);
}

// Adds one 16-bit register write to the bus queue. Callers group several of these and then call
// Flush, which fixes the points where a group must go out before the next step.
int CAutoFocusAD5842::Queue(u8 reg, u16 value) {
  if (workingBus == nullptr) return 1;
  return workingBus->EnqueueQuickWrite(address, reg, 1, value, 2, kFocusTimeout);
}

int CAutoFocusAD5842::Flush() {
  if (workingBus == nullptr) return 1;
  return workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// Fills two bytes, high byte first, as callers join them. The read does not go through the queue,
// so writes it depends on have to be flushed beforehand.
int CAutoFocusAD5842::ReadReg(u8 reg, u8* out) {
  if (workingBus == nullptr) return 1;
  return workingBus->Read(address, &reg, 1, out, 2, kFocusTimeout);
}

// Runs a setup that depends on the revision, then a common tail that applies Hall trim, bias,
// fixed focus and the bias switches. The constructor calls it, and OisCalibrationDataSet calls it
// again so that a new trim and ARC value reach the chip. Errors in the early steps are not
// collected; the result comes from the tail.
int CAutoFocusAD5842::Reset() {
  Queue(kRegControl, 0x0800);
  Flush();
  u8 b[2] = {0, 0};
  // A revision that cannot be read is taken as 0: unsupported hardware.
  if (ReadReg(kRegRevision, b) != 0) b[0] = b[1] = 0;
  hwRevision = u16(b[0] << 8 | b[1]);
  if (hwRevision == 0) {
    CLogger::Print(kDeprecated);
  } else {
    // Only revision 2 gets this write. It sits between the unlock word and a zero in the lock
    // register, so the three must stay in this order.
    if (hwRevision == 2) {
      Queue(kRegLock, kUnlock);
      Queue(0xB0, 0x2000);
      Queue(kRegLock, 0);
      Flush();
    }
    Queue(kRegArc, arcOn != 0 ? arcValue : 0);
    Flush();
    Queue(kRegAfeGain, afeGainReg);
    Queue(kRegApsBias, apsCurrentBiasReg);
    // Registers 0x07 and 0x08 trade places between revisions: from revision 2 on, the offset goes
    // to 0x08 and the Hall trim further down to 0x07, while revision 1 has them the other way
    // round. Both choices must change together, or one value overwrites the other.
    Queue(hwRevision >= 2 ? 0x08 : 0x07, afeOffsetReg);
    Flush();
    // A value for the duration of the setup only; the tail of this method replaces it with
    // oisBiasReg.
    Queue(kRegOisBias, 0x1B1B);
    Queue(0x0D, 0x0019);
    Queue(0x10, 0x1DDB);
    Queue(0x13, 0x1DE7);
    Flush();
    KS_delay(0, 2);
    // This word has both bias groups switched on (bits 0x00A0 and 0x0110). The tail clears the
    // groups whose flags are off.
    Queue(kRegControl, 0x05BF);
    Queue(0x16, 0x0111);
    // 0x1000 is mode 2 in bits 11 and 12 with a zero drive, so neither the stabilisation coil nor
    // the focus coil further down is driven after setup.
    Queue(kRegOisX, 0x1000);
    Queue(kRegSetup5, 0);
    Queue(kRegFocus, 0x1000);
    Queue(0x0B, 0);
    Flush();
    if (hwRevision >= 2) {
      Queue(kRegLock, kUnlock);
      Queue(0xE0, 0x00E5);
      // The unlock has to be flushed before the read of 0xC5, because ReadReg does not wait behind
      // queued writes.
      Flush();
      // Bit 7 of test register 0xC5 is set on what it holds; an unreadable
      // register is left alone.
      u8 t[2] = {0, 0};
      if (ReadReg(0xC5, t) == 0) {
        Queue(0xC5, u16((t[0] << 8 | t[1]) | 0x0080));
        Flush();
      }
      Queue(kRegLock, 0);
      Flush();
    }
  }
  coilSampleCount = 0;
  // The X trim takes the low byte and the Y trim the high byte: 0x12 and 0x34 give 0x3412.
  u16 trim = u16((oisCal.hallOffsetTrim[0] & 0xFF) | (oisCal.hallOffsetTrim[1] & 0xFF) << 8);
  Queue(hwRevision >= 2 ? 0x07 : 0x08, trim);
  Queue(kRegOisBias, oisBiasReg);
  int rc = Flush();
  KS_delay(0, 1);
  // The setup above put the focus drive at zero, so a lens pinned by FocusEnable has to be sent
  // back to its fixed position.
  if (focusEnabled == 0) FocusWrite(fixedFocusPosition);
  // With both biases on there is nothing to clear, and the control word need not be read back.
  if (oisBiasOn != 0 && apsBiasOn != 0) return rc;
  u8 c[2] = {0, 0};
  // A control word that cannot be read is not written back.
  if (ReadReg(kRegControl, c) != 0) return 1;
  u16 v = u16(c[0] << 8 | c[1]);
  // Each mask drops its group's two bits and the top three bits of the word. If 0x05BF is read
  // back and both flags are off, it becomes 0x04AF and then 0x040F.
  if (apsBiasOn == 0) v &= 0x1EEF;
  if (oisBiasOn == 0) v &= 0x1F5F;
  Queue(kRegControl, v);
  return Flush();
}

int CAutoFocusAD5842::Start() {
  Queue(kRegStart, 0x0703);
  return Flush();
}

// Turns a DAC code into a signed drive, two steps per code with zero at 512: 600 gives 176, and 0
// gives -1024, which is held at -1023. The low 11 bits carry the drive and the next two the mode,
// so 600 in mode 2 is sent as 0x10B0. It does not touch currentDac; callers keep that in step.
int CAutoFocusAD5842::FocusWrite(u16 p) {
  i32 code = Clamp(2 * i32(p) - 1024, -1023, 1023);
  focusDrive = i16(code);
  Queue(kRegFocus, u16((code & 0x7FF) | (focusPwmMode & 3) << 11));
  return Flush();
}

u16 CAutoFocusAD5842::ClampToGravity(u16 target) const {
  // The lower bound wins when the window is inverted.
  if (target < gravityLimitInf) return gravityLimitInf;
  return target < gravityLimitMac ? target : gravityLimitMac;
}

int CAutoFocusAD5842::MoveToPosition(u16 logical) {
  // Logical positions end at 255 (the macro end of the window).
  if (logical > 255) logical = 255;
  // Spreads 256 logical steps over the window: for 0 to 1023, 128 gives 512 and 255 gives 1020.
  // The result is stored before the gravity clamp, so UpdateZGravity can go back to the real
  // request when the limits move.
  targetPosition = u16(u32(focusLow) + ((u32(focusHigh) - u32(focusLow) + 1) * logical >> 8));
  // While focus is disabled the request is still remembered, but the lens stays at the fixed
  // position.
  u16 p = focusEnabled != 0 ? ClampToGravity(targetPosition) : fixedFocusPosition;
  currentDac = p;
  int rc = FocusWrite(p);
  currentPosition = logical;
  return rc;
}

// Works out how much of the travel between the two focus peaks is not needed to focus from
// infinity to the macro distance, and takes half of it off each end of the native window. It
// changes only the DAC limits; the gravity limits follow in UpdateZGravity.
void CAutoFocusAD5842::NarrowWindow() {
  float d = aps.macroLimitDistance, s = aps.vcmSensitivity;
  // Without a sensitivity the margin has no meaning: the native window.
  if (dacLimiting != 0 && d != 0.0f && s != 0.0f) {
    // The focal length is held in 1/65536 steps, and 4.0 stands in when none was stored.
    float f = aps.aps_EFL != 0 ? float(aps.aps_EFL) * (1.0f / 65536.0f) : 4.0f;
    // The thin-lens image distance; its difference from the focal length is the stroke the lens
    // needs, which the next line turns into codes through the sensitivity.
    float v = d * f / (d - f);
    // With f 4, d 100 and s 4.45, v is 4.167, the stroke 166.7 um and the need 333 codes. Peaks at
    // 200 and 800 leave 267 codes spare, so the margin is about 133 and a window of 0 to 1023
    // becomes 133 to 890. The last 0.5 is for rounding.
    float m = ((float(aps.mcupPeak) + (-1000.0f * fabsf(f - v)) / (s / 8.9f)) - float(aps.infdPeak)) * 0.5f + 0.5f;
    i32 k = Trunc(m);
    // The margin is negative when the stroke exceeds the distance between the peaks, which pushes
    // the limits outwards. They are held to the chip's range here, and UpdateZGravity falls back
    // to the native limit on that side.
    dacLimitInf = u16(Clamp(i32(focusLow) + k, 0, kFullScale));
    dacLimitMac = u16(Clamp(i32(focusHigh) - k, 0, kFullScale));
  } else {
    dacLimitInf = focusLow;
    dacLimitMac = focusHigh;
  }
}

void CAutoFocusAD5842::FocusLimitsSet(u16 low, u16 high) {
  // The chip's positions end at 1023.
  if (high > kFullScale) high = kFullScale;
  if (low > kFullScale) low = kFullScale;
  focusLow = low;
  focusHigh = high;
  // The gravity window opens to the new native limits, since NarrowWindow sets the DAC limits
  // only.
  gravityLimitInf = low;
  gravityLimitMac = high;
  NarrowWindow();
}

void CAutoFocusAD5842::FocusDACLimitingEnable(u8 on) {
  dacLimiting = on;
  NarrowWindow();
}

void CAutoFocusAD5842::GravityOverrideSet(bool on, float value) {
  gravityOverrideOn = on ? 1 : 0;
  gravityOverride = value;
  // Makes the next UpdateZGravity recompute the limits even if the gravity value is the same as
  // last time. Nothing moves until that call.
  gravityPending = 1;
}

// Shifts the allowed window with the lens's orientation and, if asked, moves the lens when its
// present code no longer fits. With focus disabled, or on a reading that is not a number, it keeps
// the old limits.
int CAutoFocusAD5842::UpdateZGravity(float gravity, bool apply) {
  float g = gravityOverrideOn != 0 ? gravityOverride : gravity;
  if (focusEnabled == 0) return 0;
  // Gravity along the axis lies in -1..1; a reading outside is held at the end.
  if (!(g == g)) return 0;
  if (g < -1.0f) g = -1.0f;
  if (g > 1.0f) g = 1.0f;
  // An unchanged reading costs no work or bus traffic unless an override was just set.
  if (g == GravityZ && gravityPending == 0) return 0;
  gravityPending = 0;
  // Blends linearly between the two limits: g of -1 gives focusLow and g of 1 gives dacLimitInf.
  // With 0 and 133, level gravity gives about 66.
  gravityLimitInf = dacLimitInf < focusLow ? focusLow
                                           : u16(Trunc((float(dacLimitInf) + float(focusLow)) * 0.5f +
                                                       g * (float(dacLimitInf) - float(focusLow)) * 0.5f));
  // The macro side moves the same way: g of -1 gives dacLimitMac and g of 1 gives focusHigh. One
  // end is therefore fully open whenever the other is fully narrowed.
  gravityLimitMac = focusHigh < dacLimitMac ? focusHigh
                                            : u16(Trunc((float(dacLimitMac) + float(focusHigh)) * 0.5f +
                                                        g * (float(focusHigh) - float(dacLimitMac)) * 0.5f));
  // Starts again from the requested target and not from currentDac, so a lens held at a limit
  // returns to its request once the window allows it.
  u16 p = ClampToGravity(targetPosition);
  // Without apply only the limits change, and the next move takes them into account.
  if (apply && p != currentDac) {
    FocusWrite(p);
    currentDac = p;
  }
  GravityZ = g;
  return 0;
}

// Disabling pins the lens at the given position, and later moves and gravity updates leave it
// there. Enabling writes nothing; the lens stays put until the next move.
int CAutoFocusAD5842::FocusEnable(bool on, u16 position) {
  if (position > kFullScale) position = kFullScale;
  focusEnabled = on ? 1 : 0;
  fixedFocusPosition = position;
  if (on) return 0;
  currentDac = position;
  // In standby the position is only stored, and StandbyToInfinity sends it later.
  if (powerState != 1) FocusWrite(position);
  return 0;
}

// Leaving standby only changes powerState; a later move brings the drive back. Entering sends a
// zero drive unless the lens is already at the centre code, and targetPosition survives it.
int CAutoFocusAD5842::Standby(bool enter) {
  if (!enter) {
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  if (focusEnabled != 0) {
    if (currentDac != kCentre) {
      Queue(kRegFocus, u16((focusPwmMode & 3) << 11));
      focusDrive = 0;
      Flush();
    }
    currentDac = kCentre;
  }
  powerState = 1;
  return 0;
}

// With focus enabled, parking takes two calls: the first sends a zero drive and records the
// centre, and the next finds the lens there and enters standby. With focus disabled, the fixed
// position is written again and standby is entered at once.
int CAutoFocusAD5842::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kParkDelayNs;
  if (focusEnabled == 0) {
    FocusWrite(fixedFocusPosition);
    Standby(true);
  } else if (currentDac != kCentre) {
    currentDac = targetPosition = kCentre;
    Queue(kRegFocus, u16((focusPwmMode & 3) << 11));
    focusDrive = 0;
    Flush();
  } else {
    Standby(true);
    currentDac = targetPosition = kCentre;
  }
  return 1;
}

int CAutoFocusAD5842::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kParkDelayNs;
  if (focusEnabled == 0) {
    FocusWrite(fixedFocusPosition);
    return 1;
  }
  // Nothing is written when infinity is already the target. The result is 1 here and for a
  // disabled focus, and 0 when a move was sent.
  if (targetPosition == focusLow) return 1;
  targetPosition = focusLow;
  // The target keeps the plain low end while the lens gets the clamped code, so a later gravity
  // update can bring it closer to infinity.
  u16 p = ClampToGravity(focusLow);
  currentDac = p;
  FocusWrite(p);
  return 0;
}

void CAutoFocusAD5842::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool toward) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  r->enable = toward ? 255 : 0;
  u32 const w[7] = {1, 16667, toward ? 0u : 255u, 1, 1000, 1, 255};
  memcpy(r->w, w, sizeof w);
  r->rest[0] = 0;  // step control off
}

int CAutoFocusAD5842::FocusARCControlSet(u32 value) {
  // Only stored, cut to 16 bits. It reaches the chip when Reset runs with ARC on or ARCOnOff
  // switches ARC on.
  arcValue = u16(value);
  return 0;
}

int CAutoFocusAD5842::ARCOnOff(bool on) {
  u8 o = on ? 1 : 0;
  // The register is written only outside standby and on a real change. In standby the flag alone
  // is kept, and Reset picks it up.
  if (powerState == 2 && o != arcOn) {
    Queue(kRegArc, on ? arcValue : 0);
    int rc = Flush();
    arcOn = o;
    return rc;
  }
  arcOn = o;
  return 0;
}

void CAutoFocusAD5842::SetPWM(i8 oisMode, i8 focusMode) {
  oisPwmMode = u8(oisMode & 3);
  focusPwmMode = u8(focusMode & 3);
  // Mode and drive share a register, so the present drives are sent again along with the new
  // modes. Writing the mode bits alone would set the coils to zero.
  ApsSetRawActuatorValueResult(focusDrive);
  Queue(kRegOisX, u16(oisPwmMode << 11 | (oisDriveX & 0x7FF)));
  Flush();
}

// Switches two bits of the shared control word and leaves the focus group's bits as they were.
// Reset looks at oisBiasOn to decide whether to clear these bits again.
void CAutoFocusAD5842::SetOISBias(u32 onWord) {
  u8 on = onWord != 0 ? 1 : 0;
  if (on == oisBiasOn) return;
  u8 c[2] = {0, 0};
  if (ReadReg(kRegControl, c) != 0) return;  // nothing is written over a word not read
  u16 v = u16(c[0] << 8 | c[1]);
  // Switching on turns 0x040F into 0x04AF. The flag changes only after a successful read, so after
  // a failed read the same call can be made again.
  Queue(kRegControl, on ? u16(v | 0x00A0) : u16(v & 0x1F5F));
  oisBiasOn = on;
  Flush();
}

// Works like SetOISBias but on bits 0x0110; both change the same control word, so the read and the
// write must stay together.
void CAutoFocusAD5842::SetAPSBias(u32 onWord) {
  u8 on = onWord != 0 ? 1 : 0;
  if (on == apsBiasOn) return;
  u8 c[2] = {0, 0};
  if (ReadReg(kRegControl, c) != 0) return;
  u16 v = u16(c[0] << 8 | c[1]);
  Queue(kRegControl, on ? u16(v | 0x0110) : u16(v & 0x1EEF));
  apsBiasOn = on;
  Flush();
}

void CAutoFocusAD5842::GravityLimitsGet(u16* inf, u16* mac) const {
  if (inf != nullptr) *inf = gravityLimitInf;
  if (mac != nullptr) *mac = gravityLimitMac;
}

void CAutoFocusAD5842::DacLimitsGet(u16* inf, u16* mac) const {
  if (inf != nullptr) *inf = dacLimitInf;
  if (mac != nullptr) *mac = dacLimitMac;
}

// ---- stabilisation ----

int CAutoFocusAD5842::OisSetRawActuatorValueResult(i16 x, i16 y) {
  // The coils take signed 11-bit drives.
  x = i16(Clamp(x, -1023, 1023));
  y = i16(Clamp(y, -1023, 1023));
  oisDriveX = x, oisDriveY = y;
  if (hwRevision != 0) {
    // The first byte holds the mode in its top two bits, then the upper three bits of X and of Y;
    // the low bytes follow. In mode 2, X 300 and Y -5 become 0x8F, 0x2C, 0xFB.
    drivePacket[0] = u8((oisPwmMode & 3) << 6 | ((x >> 8) & 7) << 3 | ((y >> 8) & 7));
    drivePacket[1] = u8(x & 0xFF);
    drivePacket[2] = u8(y & 0xFF);
    if (workingBus != nullptr) workingBus->EnqueueWrite(streamAddress, nullptr, 0, drivePacket, 3, kFocusTimeout);
  } else {
    CLogger::Print(kDeprecated);
  }
  int rc = Flush();
  i16* track[2] = {&sphereCurrentTrackX, &sphereCurrentTrackY};
  i32 const drive[2] = {x, y};
  // Each estimate moves one count per call towards eight times the size of its drive. For a drive
  // of 100 it climbs to 800 and then swings between 799 and 800, so its speed depends on how often
  // this is called.
  for (int a = 0; a < 2; ++a) {
    if (*track[a] < 8 * Abs(drive[a]))
      ++*track[a];
    else if (*track[a] >= 1)
      --*track[a];
  }
  return rc;
}

float CAutoFocusAD5842::OisGetMeanSphereCurrent() {
  // The shift removes the factor of eight in the estimates. Two coils at 800 give 200, and times
  // 0.0977 that is 19.54 before truncation.
  return float(Trunc(double((i32(sphereCurrentTrackX) + i32(sphereCurrentTrackY)) >> 3) * 0.0977));
}

int CAutoFocusAD5842::OisStandby(bool) {
  OisSetRawActuatorValue(0, 0);
  // Cleared outright, since with zero drives the estimates would otherwise fall by only one count
  // per call.
  sphereCurrentTrackX = sphereCurrentTrackY = 0;
  if (focusEnabled == 0) Queue(kRegControl, 0);
  return Flush();
}

// Solves for the two coil drives whose pushes along their own axes add up to the requested
// position, limits them, sends them, and works out which position the limited drives stand for.
int CAutoFocusAD5842::OisMoveToPosition(i32 x, i32 y, i32* expX, i32* expY) {
  float bx = oisCal.radiansFromXtoB[0], by = oisCal.radiansFromXtoB[1];
  float mx = micronsToBScaled[0], my = micronsToBScaled[1], D = bAxisDeterminant;
  i32 dx = 0, dy = 0;
  // A calibration that the conversion cannot divide by drives nothing.
  if (D != 0.0f && mx != 0.0f && my != 0.0f) {
    // The two factors of 1/256 remove the fraction bits of the position and of the scale, the
    // first through D, which carries 256. With the default angles and scales 4330 and 4361, x 2560
    // and y 0 give drives of about -119 and -120.
    dx = Trunc(((cosf(by) * float(y) - sinf(by) * float(x)) * mx / D) * (1.0f / 256.0f));
    dy = Trunc(((sinf(bx) * float(x) - cosf(bx) * float(y)) * my / D) * (1.0f / 256.0f));
  }
  // OisGetActuatorIsSaturated uses the same bounds, so the two must be changed together.
  i32 limit = sphereBoost != 0 ? 1023 : 784;
  dx = Clamp(dx, -limit, limit);
  dy = Clamp(dy, -limit, limit);
  i32 sum = Abs(dx) + Abs(dy);
  if (sum > sphereDriveLimit) {
    // Both drives shrink by the same factor, which keeps the direction of the push. At a limit of
    // 1200, two drives of 784 become about 600 each. The initial limit of 2046 is just met by two
    // drives of 1023.
    float k = float(sphereDriveLimit) / float(sum);
    dx = Trunc(k * float(dx)), dy = Trunc(k * float(dy));
  }
  OisSetRawActuatorValue(dx, dy);
  if (mx != 0.0f && my != 0.0f) {
    // Maps the drives back to a position after limiting, so a caller sees how far the request was
    // met. The drives -119 and -120 give about 2549 for a request of 2560.
    oisExpectedX = Trunc((cosf(bx) * (float(dx) / mx) + cosf(by) * (float(dy) / my)) * 65536.0f);
    oisExpectedY = Trunc((sinf(bx) * (float(dx) / mx) + sinf(by) * (float(dy) / my)) * 65536.0f);
  } else {
    oisExpectedX = oisExpectedY = 0;
  }
  if (expX != nullptr) *expX = oisExpectedX;
  if (expY != nullptr) *expY = oisExpectedY;
  return 0;
}

int CAutoFocusAD5842::OisTriggerPositionReadResult() {
  if (workingBus == nullptr) return 1;
  // Starts the transfer into sensorPacket and does not wait for it. It must have finished before a
  // measurement call with read off decodes the packet.
  return workingBus->ReadAsync(streamAddress, nullptr, 0, sensorPacket, 6, SEMA(streamCompletion), kProbeTimeout);
}

void CAutoFocusAD5842::OisGetRawSensorMeasurement(i32* x, i32* y) {
  i16 hx = 0, hy = 0;
  OisGetRawSensorMeasurement(&hx, &hy, true, nullptr, nullptr);
  if (x != nullptr) *x = hx;
  if (y != nullptr) *y = hy;
}

// Decodes the Hall pair, and the second pair on request, from the last packet or from one fetched
// now. It also refreshes the coil resistance and temperature from time to time.
int CAutoFocusAD5842::OisGetRawSensorMeasurement(i16* hallX, i16* hallY, bool read, i16* apsW, i16* apsE) {
  int rc = 0;
  // The coil is measured on each call that asks for a read; otherwise a thousand calls pass
  // between two measurements, which keeps the extra bus traffic low.
  if (coilSampleCount <= 999 && !read) {
    ++coilSampleCount;
  } else {
    coilSampleCount = 0;
    u8 b[2] = {0, 0};
    rc = ReadReg(kRegCoil, b);
    // A coil measurement that did not arrive leaves the last one.
    if (rc == 0) {
      u32 r = u32(b[0] << 8 | b[1]);
      // Kept in 1/65536 ohm: a reading of 1000 is about 33.9 ohm.
      coilResistance = Trunc((2.0f * float(r) / 4095.0f / 14.389051f * 1000.0f) * 65536.0f);
      i16 r0 = aps.coil_res, t0 = aps.coil_init_temp;
      // Both reference values must be positive, as the resistance is divided by one of them.
      // Without them the temperature is reported as 0.
      if (r0 >= 1 && t0 >= 1) {
        float q = float(coilResistance - 256 * i32(r0)) / float(256 * i32(r0));
        // Takes a rise of 0.4 percent in resistance as one degree, so a coil 10 percent above its
        // reference is 25 degrees above the reference temperature. Both terms are in 1/65536
        // degree.
        coilTemperature = Trunc(float(double(q) / 0.004 * 65536.0 + 256.0 * t0));
      } else {
        coilTemperature = 0;
      }
    }
  }
  lensTempCopy = i16(Trunc(lensTemperature));
  // With read set, the result is that of the packet read and replaces the one from the coil read.
  if (read) {
    if (workingBus == nullptr)
      rc = 1;
    else
      rc = workingBus->Read(streamAddress, nullptr, 0, sensorPacket, 6, kProbeTimeout);
  }
  u8 const* b = sensorPacket;
  // Each three bytes hold two signed 12-bit values: 0x12, 0x3F, 0xFE decode to 291 and -2.
  if (hallX != nullptr) *hallX = Sign12(u32(b[0]) << 4 | b[1] >> 4);
  if (hallY != nullptr) *hallY = Sign12(u32(b[1] & 0x0F) << 8 | b[2]);
  if (apsW != nullptr && apsE != nullptr) {
    *apsW = Sign12(u32(b[3]) << 4 | b[4] >> 4);
    *apsE = Sign12(u32(b[4] & 0x0F) << 8 | b[5]);
  }
  return rc;
}

// Takes the coils' own effect and the neutral reading out of the Hall values, scales them, and
// turns the two sensor axes into X and Y. It relies on the drives from the last raw write, so
// these must match what the coils had when the packet was measured.
void CAutoFocusAD5842::OisGetPosition(i32* x, i32* y, bool read) {
  i16 hx = 0, hy = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read, nullptr, nullptr);
  float ax = oisCal.radiansFromXtoH[0], ay = oisCal.radiansFromXtoH[1];
  double X, Y;
  // Flag 0x08 selects the formula. In this branch each sensor is corrected by the drive of the
  // same index: the default coupling of 61696 takes off about 94 counts at a drive of 100.
  if ((oisCal.oisCalFlags & 0x08) != 0) {
    float ux = float(double(hx) - double(oisCal.emCoupling[0]) * (1.0 / 65536.0) * double(oisDriveX)) -
               float(oisCal.neutralHallPosition[0]) / 256.0f;
    float uy = float(double(hy) - double(oisCal.emCoupling[1]) * (1.0 / 65536.0) * double(oisDriveY)) -
               float(oisCal.neutralHallPosition[1]) / 256.0f;
    double gx = double(oisCal.hToMicrons[0]) / 256.0, gy = double(oisCal.hToMicrons[1]) / 256.0;
    X = gx * double(cosf(ax) * ux) + gy * double(cosf(ay) * uy);
    Y = gx * double(sinf(ax) * ux) + gy * double(sinf(ay) * uy);
  } else {
    // In this branch each sensor is corrected by the other coil's drive, with the sign turned for
    // the second. The default coupling gives a factor of 15, which is 256 less 241. The gains come
    // from OisCalibrationDataSet and are zero until a record of this kind is loaded.
    float kx = float(Trunc(256.0 - double(oisCal.emCoupling[0]) / 256.0));
    float ky = float(Trunc(256.0 - double(oisCal.emCoupling[1]) / 256.0));
    float ux = (float(hx) - emCompX * float(oisDriveY) * kx - float(oisCal.neutralHallPosition[0])) * hallGainX;
    float uy = (float(hy) - emCompY * float(-oisDriveX) * ky - float(oisCal.neutralHallPosition[1])) * hallGainY;
    X = ux * cosf(ax) + uy * cosf(ay);
    Y = ux * sinf(ax) + uy * sinf(ay);
  }
  if (x != nullptr) *x = Saturate128k(X);
  if (y != nullptr) *y = Saturate128k(Y);
}

// Gives the position that a raw Hall reading of zero with no drive stands for, using the formula
// of the flag 0x08 branch in OisGetPosition. The limit of 128000 becomes 500 after the division.
void CAutoFocusAD5842::CalculateOisNeutralPosition(float* x, float* y) {
  float ux = -float(oisCal.neutralHallPosition[0]) / 256.0f, uy = -float(oisCal.neutralHallPosition[1]) / 256.0f;
  float ax = oisCal.radiansFromXtoH[0], ay = oisCal.radiansFromXtoH[1];
  double gx = double(oisCal.hToMicrons[0]) / 256.0, gy = double(oisCal.hToMicrons[1]) / 256.0;
  double X = gx * double(cosf(ax) * ux) + gy * double(cosf(ay) * uy);
  double Y = gx * double(sinf(ax) * ux) + gy * double(sinf(ay) * uy);
  if (x != nullptr) *x = float(Saturate128k(X)) / 256.0f;
  if (y != nullptr) *y = float(Saturate128k(Y)) / 256.0f;
}

void CAutoFocusAD5842::OisGetLastDriveValue(i32* x, i32* y) {
  if (x != nullptr) *x = oisExpectedX;
  if (y != nullptr) *y = oisExpectedY;
}

void CAutoFocusAD5842::OisGetRawActuatorValue(i32* x, i32* y) {
  if (x != nullptr) *x = oisDriveX;
  if (y != nullptr) *y = oisDriveY;
}

int CAutoFocusAD5842::OisGetActuatorIsSaturated() {
  i32 ax = Abs(oisDriveX), ay = Abs(oisDriveY);
  // The drives are already limited when stored, so reaching a limit counts as saturated: 1023 on
  // one coil, or a sum at the shared limit.
  if (ax > 1022 || ay > 1022 || ax + ay >= sphereDriveLimit) return 1;
  if (sphereBoost != 0) return 0;
  return (ax > 783 || ay > 783) ? 1 : 0;
}

float CAutoFocusAD5842::OisTemperatureGet() { return float(Trunc(lensTemperature)); }

void CAutoFocusAD5842::GetNeutralOisPosition(i32* x, i32* y) {
  if (x != nullptr) *x = Trunc(neutralOisX * 256.0f);
  if (y != nullptr) *y = Trunc(neutralOisY * 256.0f);
}

void CAutoFocusAD5842::GetNeutralOisPosition(float* x, float* y) const {
  if (x != nullptr) *x = neutralOisX;
  if (y != nullptr) *y = neutralOisY;
}

// The cap of 23040 (90 in units of 256) applies only to the inner stops and only when raw is off.
// It works on a copy, so the stored stops stay as they were.
void CAutoFocusAD5842::OisHardStopsGet(i32* px, i32* nx, i32* py, i32* ny, bool inner, bool raw) const {
  i32 s[4];
  memcpy(s, inner ? innerHardStops : hardStops, sizeof s);
  if (inner && !raw) {
    if (s[0] > 23040) s[0] = 23040;
    if (s[1] < -23040) s[1] = -23040;
    if (s[2] > 23040) s[2] = 23040;
    if (s[3] < -23040) s[3] = -23040;
  }
  if (px != nullptr) *px = s[0];
  if (nx != nullptr) *nx = s[1];
  if (py != nullptr) *py = s[2];
  if (ny != nullptr) *ny = s[3];
}

int CAutoFocusAD5842::OisCalibrationDataGet(void* out) {
  if (out == nullptr) return 1;
  // Copies the whole record, so the caller's buffer must have room for an sOisCalData.
  memcpy(out, &oisCal, sizeof oisCal);
  return 0;
}

// Checks the record completely before copying it, then derives the gains and stops, restarts the
// chip and sets the coils to zero.
int CAutoFocusAD5842::OisCalibrationDataSet(void const* in) {
  if (in == nullptr) return 1;
  sOisCalData const& c = *static_cast<sOisCalData const*>(in);
  float bx = c.radiansFromXtoB[0], by = c.radiansFromXtoB[1];
  // Close to zero when the two coil axes are nearly parallel, in which case no pair of drives
  // could reach every position.
  float det = (sinf(bx) * cosf(by) - cosf(bx) * sinf(by)) * 256.0f;
  bool older = (c.oisCalFlags & 0x08) == 0;
  // The conversions divide by these: a record without them is refused and
  // the driver keeps the calibration it had.
  if (c.micronsToB[0] == 0 || c.micronsToB[1] == 0 || fabsf(det) < 1e-3f ||
      (older && (c.hToMicrons[0] == 0 || c.hToMicrons[1] == 0 || c.emCoupling[0] == 0 || c.emCoupling[1] == 0))) {
    LUMO_ERROR_AT(DbgLevelGet(), kSource, 1380, "%s: stabilisation calibration refused\n", name);
    return 1;
  }
  memcpy(&oisCal, &c, sizeof oisCal);
  if (older) {
    // With hToMicrons at 512 and coupling at 61696 the gain is 512 / 241, about 2.12. Each
    // compensation factor uses the other axis's micronsToB, because OisGetPosition pairs it with
    // the other coil's drive.
    hallGainX = float(double(c.hToMicrons[0]) / (double(c.emCoupling[0]) / 256.0));
    emCompX = float(double(256.0f / float(c.micronsToB[1])) / (double(c.hToMicrons[0]) / 256.0));
    hallGainY = float(double(c.hToMicrons[1]) / (double(c.emCoupling[1]) / 256.0));
    emCompY = float(double(256.0f / float(c.micronsToB[0])) / (double(c.hToMicrons[1]) / 256.0));
  }
  micronsToBScaled[0] = c.micronsToB[0];
  micronsToBScaled[1] = c.micronsToB[1];
  bAxisDeterminant = det;
  hardStops[0] = c.hardStopPX, hardStops[1] = c.hardStopNX, hardStops[2] = c.hardStopPY, hardStops[3] = c.hardStopNY;
  for (int a = 0; a < 2; ++a) {
    i32 p = hardStops[2 * a], n = hardStops[2 * a + 1];
    // Caps each stop at 53760 and then pulls it in by 8960: 25600 gives 16640, and 60000 gives
    // 44800.
    innerHardStops[2 * a] = (p < 53760 ? p : 53760) - 8960;
    innerHardStops[2 * a + 1] = (n > -53760 ? n : -53760) + 8960;
  }
  // The type is the top three bits, so ids from 0x20 to 0x3F are type 1 and from 0x40 to 0x5F type
  // 2. Other types are logged and get an ARC value of 0, but the calibration is still accepted.
  u8 type = u8(c.focusActuatorId >> 5);
  if (type == 1) {
    arcValue = 0x0374;
  } else if (type == 2) {
    arcValue = 0x0384;
  } else {
    LUMO_ERROR_AT(DbgLevelGet(), kSource, 1405, "%s: Invalid Actuator\n", name);
    arcValue = 0;
  }
  NarrowWindow();
  // Must follow the copy and the choice of arcValue, since it writes the Hall trim and ARC value
  // to the chip. If it fails, the new calibration stays in place and the caller gets the error.
  int rc = Reset();
  OisStandby(true);
  CalculateOisNeutralPosition(&neutralOisX, &neutralOisY);
  if ((aps.apsCalibrationOption & 0x01) == 0) APSInteractionEMCoefficientReconstruct();
  return rc;
}

int CAutoFocusAD5842::Info() const {
  CAutoFocusDevice::Info();
  auto um = [this](i32 margin) { return double(margin) * 2.0 * double(aps.vcmSensitivity) / 8.9; };
  // DAC codes are doubled in this report to match the register's steps, as FocusWrite also counts
  // two per code; 1023 prints as 2046.
  infoOutputter(" infinity peak %d, macro peak %d (11-bit codes)\n", int(aps.infdPeak) * 2, int(aps.mcupPeak) * 2);
  infoOutputter(" native window %d %d (11-bit codes)\n", int(focusLow) * 2, int(focusHigh) * 2);
  // Shows how much was cut off each end of the native window, not the limits themselves: limits of
  // 133 and 890 in 0 to 1023 print as 266 and 266.
  infoOutputter(" DAC limiting inf/mac: %d %d (%.2f %.2f um)\n", int(dacLimitInf - focusLow) * 2,
                int(focusHigh - dacLimitMac) * 2, um(i32(dacLimitInf) - focusLow), um(i32(focusHigh) - dacLimitMac));
  infoOutputter(" gravity DAC limits inf/mac: %6d %6d\n", int(gravityLimitInf), int(gravityLimitMac));
  infoOutputter(" Current GravityZ        %8.8f \n", double(GravityZ));
  infoOutputter(" GravityZ Override/Value %8d   %8.8f\n", int(gravityOverrideOn), double(gravityOverride));
  infoOutputter(" VCM start step %u (valid %u), end step %u (valid %u), end-step flag %u\n",
                unsigned(aps.vcmStartStepDAC), unsigned(aps.vcmStartStepDACValid), unsigned(aps.vcmEndStepDAC),
                unsigned(aps.vcmEndStepDACValid), unsigned(aps.vcmEndStepFlag));
  infoOutputter(" hardware revision %#06x\n", unsigned(hwRevision));
  infoOutputter("CAutoFocusAD5842::Ois Calibration Data: \n");
  sOisCalData const& c = oisCal;
  // The divisors in this report undo the fixed-point scales of the stored values, so a micronsToB
  // of 4330 prints as about 16.91. They must follow any change in the record's format.
  infoOutputter(" hToMicrons X/Y: %f %f\n", c.hToMicrons[0] / 256.0, c.hToMicrons[1] / 256.0);
  infoOutputter(" emCoupling X/Y: %f %f\n", c.emCoupling[0] / 256.0, c.emCoupling[1] / 256.0);
  infoOutputter(" neutralHallPosition X/Y: %f %f\n", c.neutralHallPosition[0] / 256.0,
                c.neutralHallPosition[1] / 256.0);
  infoOutputter(" micronsToB X/Y: %f %f\n", c.micronsToB[0] / 256.0, c.micronsToB[1] / 256.0);
  infoOutputter(" radiansFromXtoH X/Y: %f %f\n", double(c.radiansFromXtoH[0]), double(c.radiansFromXtoH[1]));
  infoOutputter(" radiansFromXtoB X/Y: %f %f\n", double(c.radiansFromXtoB[0]), double(c.radiansFromXtoB[1]));
  infoOutputter(" hardStops PX/NX/PY/NY: %f %f %f %f\n", c.hardStopPX / 256.0, c.hardStopNX / 256.0,
                c.hardStopPY / 256.0, c.hardStopNY / 256.0);
  infoOutputter(" hallOffsetTrim X/Y: 0x%x 0x%x\n", unsigned(c.hallOffsetTrim[0]), unsigned(c.hallOffsetTrim[1]));
  infoOutputter(" autofocusDampingGel: %s\n", c.autofocusDampingGel ? "PRESENT" : "NOT PRESENT");
  infoOutputter(" sphereDampingGel: %s\n", c.sphereDampingGel ? "PRESENT" : "NOT PRESENT");
  infoOutputter(" Using new calculation:       %10s\n", (c.oisCalFlags & 0x08) ? "Yes" : "No");
  infoOutputter(" Boost Scaling        %8.8f \n", 1.0);
  infoOutputter(" micronsToBScaled X/Y: %d %d\n", int(micronsToBScaled[0]), int(micronsToBScaled[1]));
  infoOutputter(" sphere drive limit in DAC counts: 0x%x\n", unsigned(sphereDriveLimit));
  infoOutputter(" Focus Actuator ID       0x%02x \n", unsigned(c.focusActuatorId));
  infoOutputter("CAutoFocusAD5842::APS Calibration Data: \n");
  // The pointers name the first coefficient of each group and the rest are reached by index, so C0
  // to C5 and A1 to A5 must stay next to each other and in order in the calibration record.
  struct Sensor {
    char const* name;
    i16 const* c;
    i16 const* a;
    i16 alpha, chi, beta, d2, lambda, rho, t0, chiRef;
  } const sensors[2] = {
      {"West", &aps.APS_West_C0, &aps.APS_West_A1, aps.alpha_W, aps.chi_W, aps.beta_W, aps.d2_W, aps.lambda_W,
       aps.rho_W, aps.ApsInitialTemp_W, aps.chiRef_W},
      {"East", &aps.APS_East_C0, &aps.APS_East_A1, aps.alpha_E, aps.chi_E, aps.beta_E, aps.d2_E, aps.lambda_E,
       aps.rho_E, aps.ApsInitialTemp_E, aps.chiRef_E},
  };
  for (Sensor const& k : sensors) {
    infoOutputter(" APS_%s_C0..C5: %f %g %g %g %d %d\n", k.name, k.c[0] / 64.0, k.c[1] / 16384.0, k.c[2] / 16777216.0,
                  k.c[3] / 4294967296.0, int(k.c[4]), int(k.c[5]));
    infoOutputter(" APS_%s_A1..A5: %g %g %g %d %d\n", k.name, k.a[0] / 1024.0, k.a[1] / 4194304.0,
                  k.a[2] / 1073741824.0, int(k.a[3]), int(k.a[4]));
    infoOutputter(" %s alpha %d chi %d beta %f d2 %f lambda %d rho %g initial temp %f chiRef %f\n", k.name,
                  int(k.alpha), int(k.chi), k.beta / 256.0, k.d2 / 4096.0, int(k.lambda), k.rho / 1048576.0,
                  k.t0 / 256.0, k.chiRef / 256.0);
  }
  // The order must match setNames, because the loop pairs the two by index.
  sApsSphereCalData const sets[4] = {NeutralSet(true), NeutralSet(false), westMacro, eastMacro};
  char const* const setNames[4] = {"W neutral", "E neutral", "W macro", "E macro"};
  for (int i = 0; i < 4; ++i)
    infoOutputter(" ois_inter %s: c0 %f c1 %f c2 %g c3 %f c4 %g c5 %g B1 %g B2 %g\n", setNames[i], sets[i].c0 / 16.0,
                  sets[i].c1 / 256.0, sets[i].c2 / 32768.0, sets[i].c3 / 256.0, sets[i].c4 / 32768.0,
                  sets[i].c5 / 32768.0, sets[i].B1 / 32768.0, sets[i].B2 / 32768.0);
  infoOutputter(" register images: afeGain 0x%04x apsCurrentBias 0x%04x afeOffset 0x%04x oisBias 0x%04x\n",
                unsigned(afeGainReg), unsigned(apsCurrentBiasReg), unsigned(afeOffsetReg), unsigned(oisBiasReg));
  infoOutputter(" vcmSensitivity %f um/mA, EFL %f mm, EFL model temp %f, PFL temp %f\n", double(aps.vcmSensitivity),
                aps.aps_EFL / 65536.0, double(aps.aps_EFL_Model_T), double(aps.aps_PFL_T));
  // A build code below 0x20 is a control character and prints as a question mark, which keeps the
  // log readable.
  infoOutputter(" Camera Module %u, Camera Ver %u, Camera Buil %c, calibration option 0x%02x\n",
                unsigned(aps.cameraModule), unsigned(aps.cameraVer), aps.cameraBuild >= 0x20 ? aps.cameraBuild : '?',
                unsigned(aps.apsCalibrationOption));
  infoOutputter(" coil_res %f coil_init_temp %f, coil %f ohm %f C\n", aps.coil_res / 256.0, aps.coil_init_temp / 256.0,
                coilResistance / 65536.0, coilTemperature / 65536.0);
  infoOutputter(" endstopDacA %d endstopDacB %d, endstop offsets W %d E %d at %f C\n", int(aps.endstopDacA),
                int(aps.endstopDacB), int(aps.endstop_offset_W), int(aps.endstop_offset_E),
                aps.endstop_sensor_temp / 256.0);
  infoOutputter(" Bz emCoupling W p %g n %g, E p %g n %g\n", double(aps.w_Bz_emCoupling_p),
                double(aps.w_Bz_emCoupling_n), double(aps.e_Bz_emCoupling_p), double(aps.e_Bz_emCoupling_n));
  infoOutputter(" APS_Delta_C0..C3: %g %g %g %g, A1..A5: %g %g %g %g %g\n", double(aps.APS_Delta_C0),
                double(aps.APS_Delta_C1), double(aps.APS_Delta_C2), double(aps.APS_Delta_C3), double(aps.APS_Delta_A1),
                double(aps.APS_Delta_A2), double(aps.APS_Delta_A3), double(aps.APS_Delta_A4), double(aps.APS_Delta_A5));
  infoOutputter(" beta_Delta %g d2_Delta %g rho_Delta %g ApsInitialTemp_Delta %f\n", double(aps.beta_Delta),
                double(aps.d2_Delta), double(aps.rho_Delta), double(aps.ApsInitialTemp_Delta));
  infoOutputter(" endstop_MI_Delta %d, endstop_APS_Delta temp %f, PFL chart_distance %f, EFL %f mm\n",
                int(aps.endstop_MI_Delta), double(aps.endstop_APS_DeltaTemp), double(aps.pflChartDistance),
                aps.EFL / 65536.0);
  infoOutputter(" neutral position %f, gravity sag %f, linear range %f %f, dual heights %f %f\n", neutralPos / 256.0,
                gravitySag / 256.0, linearBottom / 256.0, linearTop / 256.0, dualN / 256.0, dualM / 256.0);
  infoOutputter(" PFL %f (delta %f), PFL offset %d (NVM %d), focus offset %d (NVM %d), z_offset %d\n", double(pfl),
                double(pflDelta), int(pflOffset), int(pflOffsetNVM), int(focusOffset), int(focusOffsetNVM),
                int(zOffset));
  infoOutputter(" APS offsets W %d E %d, endstop offset %f, infinity focus %d, bottom end stop %d\n", int(apsOffsetW),
                int(apsOffsetE), double(endstopOffset), int(infinityFocus), int(bottomEndStop));
  infoOutputter(" ois interaction %u, Bz %u, delta calibration %u, new beta %u, new offset %u, raw offset %u\n",
                unsigned(oisInterOn), unsigned(bzOn), unsigned(deltaCal), unsigned(useNewBeta), unsigned(useNewOffset),
                unsigned(useRawOffset));
  infoOutputter(" clamping mode %d\n", int(clamp.mode));
  infoOutputter(" Bottom End-Stop %d\n", int(clamp.bottom));
  infoOutputter(" Bottom End-Stop flag %u\n", unsigned(clamp.learnBottom));
  infoOutputter(" Top End-Stop %d\n", int(clamp.top));
  infoOutputter(" Top End-Stop flag %u\n", unsigned(clamp.learnTop));
  return 0;
}

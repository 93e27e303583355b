/*
 * Drives two related chips, told apart by the ad5841 flag, that move a focus coil both ways about
 * a centre code and shift the lens sideways with two more coils. Focus positions become
 * requestedDac, are held inside a window that follows gravity, and go out through
 * sendBiDirPosition. Sideways targets are turned into two coil drives by the calibration, and Hall
 * readings are turned back into a position by OisGetPosition. Register writes are queued and then
 * triggered by Flush. Loading a calibration recomputes the derived figures and ends in Reset,
 * which sends the trims to the chip.
 */
#include "drivers/FOCUS/CAutoFocusAD5840.h"

#include <rtxcapi.h>
#include <math.h>
#include <string.h>

#include "common/math/Trunc.h"
#include "lumo/CLogger.h"

namespace {
char const kSource5840[] = "./vunoisp/drivers/FOCUS/CAutoFocusAD5840";
char const kSource5841[] = "./vunoisp/drivers/FOCUS/CAutoFocusAD5841";
char const kDeprecated[] = "ERROR: deprecated hardware.  This device is not supported \n";
constexpr float kTwoThirds = 0.6666667f;

// To within +-128000, not-a-number to the top.
i32 Saturate128k(double v) {
  // The range is tested before the cast because converting a double that does not fit an integer
  // is undefined in C++. Not-a-number is the one value that differs from itself.
  if (!(v == v) || v >= 128000.0) return 128000;
  if (v <= -128000.0) return -128000;
  return i32(v);
}
// Twelve-bit two's complement: 0x7FF stays 2047, 0x800 becomes -2048 and 0xFFF becomes -1.
i16 Sign12(u32 v) { return i16(v & 0x800 ? i32(v) - 4096 : i32(v)); }
i32 Abs(i32 v) { return v < 0 ? -v : v; }
i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

CAutoFocusAD5840Family::CAutoFocusAD5840Family(char const* name, CObject* parent, CSMBusController* bus, bool is5841)
    : COisDevice(name, parent, kAddress, bus),
      ad5841(is5841 ? 1 : 0),
      hwVersion(0),
      requestedDac(kCentre),
      windowMin(is5841 ? 0 : 267),
      windowMax(is5841 ? 1023 : 792),
      limitedMin(windowMin),
      limitedMax(windowMax),
      lastGravity(-1.0f),
      determinant(0),
      sphereDriveLimit(2046),
      rawDrive{0, 0},
      currentTrack{0, 0},
      lastPosition{0, 0},
      hardStopsRaw{25600, -25600, 25600, -25600},
      hardStopsLimited{25600, -25600, 25600, -25600},
      readCounter(0),
      measurement{},
      drivePacket{},
      temperature(0),
      modeWord(0x0268),
      focusEnabled(1),
      fixedFocusDac(kCentre),
      arcControl(628),
      boost(0),
      oisPwmMode(2),
      micronsToBScaled{4330, 4361},
      gain{0, 0},
      coupling{0, 0},
      couplingTwoThirds{0, 0} {
  memset(&oisCal, 0, sizeof oisCal);
  float const pi = 3.14159265f;
  oisCal.hToMicrons[0] = oisCal.hToMicrons[1] = is5841 ? 10496 : 41;
  oisCal.emCoupling[0] = oisCal.emCoupling[1] = is5841 ? 61696 : 241;
  oisCal.micronsToB[0] = 4330;
  oisCal.micronsToB[1] = 4361;
  oisCal.radiansFromXtoH[0] = is5841 ? 5 * pi / 4 : 7 * pi / 4;
  oisCal.radiansFromXtoH[1] = is5841 ? 7 * pi / 4 : 5 * pi / 4;
  oisCal.radiansFromXtoB[0] = 3 * pi / 4;
  oisCal.radiansFromXtoB[1] = 5 * pi / 4;
  oisCal.vcmSensitivity = 2.2f;
  oisCal.autofocusDampingGel = 1;
  oisCal.oisCalFlags = is5841 ? 0x04 : 0x00;
  // The figures derived from the default calibration, by the same formulas OisCalibrationDataSet
  // uses, so both places must change together. The drive scale is cut to two thirds: 4330 becomes
  // 2886 and 4361 becomes 2907.
  if (is5841) {
    for (int a = 0; a < 2; ++a) {
      gain[a] = float(double(oisCal.hToMicrons[a]) * 256.0 / double(oisCal.emCoupling[a]));
      coupling[a] = (256.0f / float(oisCal.micronsToB[1 - a])) / (float(oisCal.hToMicrons[a]) / 256.0f);
      couplingTwoThirds[a] = coupling[a] * kTwoThirds;
      micronsToBScaled[a] = i16(Trunc(float(oisCal.micronsToB[a]) * kTwoThirds));
    }
  }
  {
    // This equals 256 * sin(t1 - t2). With the default angles, a quarter turn apart, it is -256;
    // it would be zero for parallel coil axes, where no pair of drives can reach every target.
    float t1 = oisCal.radiansFromXtoB[0], t2 = oisCal.radiansFromXtoB[1];
    determinant = 256.0f * (sinf(t1) * cosf(t2) - cosf(t1) * sinf(t2));
  }
  focusLow = windowMin;
  focusHigh = windowMax;
  currentDac = kCentre;
  currentPosition = 0;
  stepSize = 143;
  driverWord0 = 3;
  dacLimiting = 1;
  oisStateB = 1;
  powerState = 1;
  // Reset reads the trims, arcControl and focusEnabled, so it runs after they are set. A failure
  // is only logged and the object is still built.
  if (Reset() != 0) LUMO_ERROR_AT(DbgLevelGet(), Source(), is5841 ? 238 : 204, "%s: Init failed\n", name);
}

CAutoFocusAD5840Family::~CAutoFocusAD5840Family() {
  if (powerState != 1) {
    // With focus disabled on the AD5841 the coil is left at its fixed code and not sent to the
    // centre, as in Standby.
    if ((ad5841 == 0 || focusEnabled != 0) && currentDac != kCentre) sendBiDirPosition(kCentre);
    currentDac = kCentre;
    powerState = 1;
  }
}

char const* CAutoFocusAD5840Family::Source() const { return ad5841 != 0 ? kSource5841 : kSource5840; }

// Only queues a two-byte value for a one-byte register; callers follow a group of these with
// Flush. Without a bus it returns 1.
int CAutoFocusAD5840Family::Queue(u8 reg, u16 value) {
  if (workingBus == nullptr) return 1;
  return workingBus->EnqueueQuickWrite(kAddress, reg, 1, value, 2, kFocusTimeout);
}

int CAutoFocusAD5840Family::Flush() {
  if (workingBus == nullptr) return 1;
  return workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CAutoFocusAD5840Family::Reset() {
  u8 sub = 0x01, b[2] = {0, 0};
  int rc;
  if (ad5841 == 0) {
    // Register 0x0D is where sendBiDirPosition puts the drive on this chip, so the focus coil is
    // set to zero drive before the rest of the reset.
    Queue(0x0D, 0);
    Flush();
    KS_delay(0, 20);
    Queue(0x02, 0x0100);
    Flush();
    // A version that cannot be read is taken as 0: unsupported hardware.
    if (workingBus == nullptr || workingBus->Read(kAddress, &sub, 1, b, 2, kFocusTimeout) != 0) b[0] = b[1] = 0;
    hwVersion = u16(b[0] << 8 | b[1]);
    if (hwVersion < 2) {
      CLogger::Print(kDeprecated);
    } else {
      static u16 const setup[][2] = {{0x02, 0x0000}, {0x04, 0x0020}, {0x05, 0x0000}, {0x06, 0x0000}, {0x07, 0x1919},
                                     {0x08, 0x7809}, {0x02, 0x00BF}, {0x03, 0xE003}, {0x04, 0x003F}, {0x09, 0xC3CA},
                                     {0x0A, 0x0268}, {0x0B, 0x0000}, {0x0C, 0x0000}, {0x0D, 0x0000}};
      // Table order matters: registers 0x02 and 0x04 appear twice, and the later value is the one
      // that stays.
      for (auto const& w : setup) Queue(u8(w[0]), w[1]);
      Flush();
    }
    modeWord = 0x0268;
    readCounter = 0;
    // The calibration trims replace the value the table has just put in register 0x09, so this
    // must follow it. Axis 0 goes in the low byte: trims 0x12 and 0x34 make 0x3412.
    Queue(0x09, u16((oisCal.hallOffsetTrim[0] & 0xFF) | (oisCal.hallOffsetTrim[1] & 0xFF) << 8));
    rc = Flush();
    KS_delay(0, 1);
    return rc;
  }
  Queue(0x02, 0x0100);
  Flush();
  if (workingBus == nullptr || workingBus->Read(kAddress, &sub, 1, b, 2, kFocusTimeout) != 0) b[0] = b[1] = 0;
  hwVersion = u16(b[0] << 8 | b[1]);
  if (hwVersion == 1) {
    Queue(0x02, 0x0080);
    Queue(0x0C, arcControl);
    Flush();
    static u16 const setup[][2] = {{0x08, 0x1919}, {0x09, 0x009F}, {0x0B, 0x0009}, {0x07, 0x8080}, {0x0D, 0x03E9},
                                   {0x11, 0x1DE3}, {0x12, 0x1010}, {0x02, 0x00BF}, {0x03, 0xE003}};
    for (auto const& w : setup) Queue(u8(w[0]), w[1]);
    Flush();
    KS_delay(0, 2);
    Queue(0x04, 0x1000);
    Queue(0x05, 0x0000);
    Queue(0x06, 0x0000);
    Flush();
  } else {
    CLogger::Print(kDeprecated);
  }
  readCounter = 0;
  // As on the other chip, the trims overwrite the table's value, here in register 0x07, and must
  // come after it. The result returned is that of this flush.
  Queue(0x07, u16((oisCal.hallOffsetTrim[0] & 0xFF) | (oisCal.hallOffsetTrim[1] & 0xFF) << 8));
  rc = Flush();
  KS_delay(0, 1);
  // The setup above has put zero in register 0x06, the focus drive, so a lens held at a fixed code
  // has to be sent there again.
  if (focusEnabled == 0) sendBiDirPosition(fixedFocusDac);
  return rc;
}

int CAutoFocusAD5840Family::sendBiDirPosition(u16 dac) {
  // Turns an unsigned code into a signed drive with zero at 512: 267 gives -490 and 792 gives 560.
  // On the AD5841 code 0 would give -1024 and is held at -1023. The function does not update
  // currentDac; that is left to its callers.
  i32 s = Clamp(2 * i32(dac) - 1024, ad5841 != 0 ? -1023 : -1024, 1023);
  if (ad5841 != 0) {
    if (hwVersion < 2) Queue(0x06, u16(s & 0x7FF));
    return Flush();
  }
  // A stronger focus drive leaves less current for stabilisation.
  i32 limit = Trunc((262.0f - 0.07820137f * float(Abs(s))) * 10.24f);
  // The allowance shrinks only for strong focus drives. Zero drive computes 2682 and a drive of
  // 560 computes 2234, both capped at 2046, while a drive of 1023 leaves 1863. The stabilisation
  // methods apply this limit to the sum of both coil drives.
  sphereDriveLimit = i16(limit < 2046 ? limit : 2046);
  modeWord = u16((Abs(i32(currentDac) - i32(dac)) < 100 ? 0x0200 : 0x0300) | (modeWord & 0xFF));
  Queue(0x0A, modeWord);
  // Versions up to 1 take the sign in register 0x0F and the low ten bits in 0x0D; later ones take
  // eleven bits in one word. A drive of -490 is sent as 0x00FF and 0x216, or as 0x616.
  if (hwVersion <= 1) {
    Queue(0x0F, s < 0 ? 0x00FF : 0x0000);
    Queue(0x0D, u16(s & 0x3FF));
  } else {
    Queue(0x0D, u16(s & 0x7FF));
  }
  return Flush();
}

u16 CAutoFocusAD5840Family::ClampToWindow(u16 dac) const {
  if (dac < windowMin) return windowMin;
  return dac < windowMax ? dac : windowMax;
}

int CAutoFocusAD5840Family::MoveToPosition(u16 p) {
  // Logical positions end at 255 (the macro end of the window).
  if (p > 255) p = 255;
  // Kept before clamping so that UpdateZGravity can fit the same request into a new window. With
  // limits 267 and 792, position 128 gives 267 + (526 * 128 >> 8) = 530, and 255 gives 790.
  requestedDac = u16(u32(focusLow) + ((u32(focusHigh) - u32(focusLow) + 1) * p >> 8));
  u16 target = ClampToWindow(requestedDac);
  if (ad5841 != 0 && focusEnabled == 0) target = fixedFocusDac;
  currentDac = target;
  int rc = sendBiDirPosition(target);
  currentPosition = p;
  return rc;
}

void CAutoFocusAD5840Family::LimitedLimitsUpdate() {
  float s = oisCal.vcmSensitivity;
  // Without a sensitivity the margin has no meaning: the limits stay.
  if (dacLimiting == 0 || !(s > 0.0f)) {
    limitedMin = focusLow, limitedMax = focusHigh;
    return;
  }
  // The margin is inversely proportional to the sensitivity: at 2.2, 512 / 2.2 truncates to 232
  // and halves to 116, so limits 267 and 792 become 383 and 676. When a valid start-step code
  // exists, the lower limit is instead that code plus a smaller margin, 29 at the same
  // sensitivity.
  i32 m = Trunc(512.0f / s) >> 1;
  i32 low =
      oisCal.vcmStartStepDACValid != 0 ? i32(oisCal.vcmStartStepDAC) + (Trunc(128.0f / s) >> 1) : i32(focusLow) + m;
  limitedMin = u16(Clamp(low, 0, kFullScale));
  limitedMax = u16(Clamp(i32(focusHigh) - m, 0, kFullScale));
}

void CAutoFocusAD5840Family::FocusLimitsSet(u16 low, u16 high) {
  if (high > kFullScale) high = kFullScale;
  if (low > kFullScale) low = kFullScale;
  // The caller must keep low at or below high, because only the top of each value is checked here
  // and MoveToPosition multiplies by the unsigned span. The window reopens to the full limits
  // until UpdateZGravity computes it again.
  focusLow = low, focusHigh = high;
  windowMin = low, windowMax = high;
  LimitedLimitsUpdate();
}

void CAutoFocusAD5840Family::FocusDACLimitingEnable(u8 on) {
  dacLimiting = on;
  LimitedLimitsUpdate();
}

void CAutoFocusAD5840Family::LimitedLimitsGet(u16* low, u16* high) const {
  if (low != nullptr) *low = limitedMin;
  if (high != nullptr) *high = limitedMax;
}

void CAutoFocusAD5840Family::GravityLimitsGet(u16* low, u16* high) const {
  if (low != nullptr) *low = windowMin;
  if (high != nullptr) *high = windowMax;
}

void CAutoFocusAD5840Family::GravityOverrideSet(bool on, float value) {
  gravityOverrideOn = on ? 1 : 0;
  gravityOverride = value;
}

int CAutoFocusAD5840Family::UpdateZGravity(float g, bool apply) {
  // The override replaces the reading before the checks below, so it is clamped and compared with
  // lastGravity like a measured value.
  if (gravityOverrideOn != 0) g = gravityOverride;
  if (ad5841 != 0 && focusEnabled == 0) return 0;
  // Gravity along the axis lies in -1..1; a reading outside is held at the end.
  if (!(g == g)) return 0;
  if (g < -1.0f) g = -1.0f;
  if (g > 1.0f) g = 1.0f;
  if (g == lastGravity) return 0;
  // Both window ends slide linearly with gravity, between the full limits and the limited ones.
  // With limits 267 and 792 and limited ones 383 and 676, gravity -1 gives 267..676, 0 gives
  // 325..734 and 1 gives 383..792. A limited value lying outside the full range is ignored in
  // favour of the full limit.
  windowMin =
      limitedMin >= focusLow
          ? u16(Trunc((float(limitedMin) + float(focusLow)) * 0.5f + g * (float(limitedMin) - float(focusLow)) * 0.5f))
          : focusLow;
  windowMax = focusHigh >= limitedMax ? u16(Trunc((float(limitedMax) + float(focusHigh)) * 0.5f +
                                                  g * (float(focusHigh) - float(limitedMax)) * 0.5f))
                                      : focusHigh;
  // Starts from the request, not from currentDac, so a lens pushed aside by a narrow window
  // returns once the window allows it. With apply false only the window changes, and the next move
  // uses it.
  u16 target = ClampToWindow(requestedDac);
  if (apply && target != currentDac) {
    sendBiDirPosition(target);
    currentDac = target;
  }
  lastGravity = g;
  return 0;
}

int CAutoFocusAD5840Family::Standby(bool enter) {
  if (!enter) {
    // Leaving standby sends nothing; the lens stays where it is until the next move.
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  if ((ad5841 == 0 || focusEnabled != 0) && currentDac != kCentre) sendBiDirPosition(kCentre);
  currentDac = kCentre;
  powerState = 1;
  return 0;
}

int CAutoFocusAD5840Family::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kParkDelayNs;
  if (ad5841 != 0 && focusEnabled == 0) {
    sendBiDirPosition(fixedFocusDac);
    Standby(true);
  } else if (currentDac == kCentre) {
    Standby(true);
    currentDac = requestedDac = kCentre;
  } else {
    // This call only sends the coil to the centre. powerState changes on a later call that finds
    // currentDac already there, or through Standby itself.
    currentDac = requestedDac = kCentre;
    sendBiDirPosition(kCentre);
  }
  return 1;
}

int CAutoFocusAD5840Family::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kParkDelayNs;
  if (ad5841 != 0 && focusEnabled == 0) {
    sendBiDirPosition(fixedFocusDac);
    return 1;
  }
  // The request is compared, not currentDac, because the gravity window may hold currentDac above
  // focusLow and the two would then never match. The first call moves and returns 0; a repeat
  // returns 1.
  if (requestedDac == focusLow) return 1;
  requestedDac = focusLow;
  currentDac = ClampToWindow(focusLow);
  sendBiDirPosition(currentDac);
  return 0;
}

void CAutoFocusAD5840Family::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool toward) {
  if (r == nullptr) return;
  memset(r, 0, sizeof *r);
  u32 maxStep = 255;
  if (ad5841 != 0) {
    // The upper four bits of the actuator id select the largest step: 0x12 is type 1 and gives
    // 230, 0x20 is type 2 and gives 170, and other types keep 255.
    u8 type = u8(oisCal.focusActuatorId >> 4);
    maxStep = type == 1 ? 230 : (type == 2 ? 170 : 255);
  }
  r->enable = toward ? 255 : 0;
  u32 const w[7] = {1, 16667, toward ? 0u : 255u, 1, 1000, 1, maxStep};
  memcpy(r->w, w, sizeof w);
}

int CAutoFocusAD5841::FocusARCControlSet(u32 value) {
  // Only stored here: the value reaches register 0x0C at the next Reset. Loading a calibration
  // replaces it according to the actuator type.
  arcControl = u16(value);
  return 0;
}

int CAutoFocusAD5841::FocusEnable(bool on, u16 dac) {
  if (dac > kFullScale) dac = kFullScale;
  focusEnabled = on ? 1 : 0;
  fixedFocusDac = dac;
  // Enabling moves nothing, and the next MoveToPosition takes over from the fixed code. Disabling
  // drives the coil at once unless it is parked, in which case the code is only remembered.
  if (on) return 0;
  currentDac = dac;
  if (powerState != 1) sendBiDirPosition(dac);
  return 0;
}

// ---- stabilisation ----

int CAutoFocusAD5840Family::OisSetRawActuatorValueResult(i16 x, i16 y) {
  // The coils take signed 11-bit drives.
  x = i16(Clamp(x, -1023, 1023));
  y = i16(Clamp(y, -1023, 1023));
  rawDrive[0] = x, rawDrive[1] = y;
  bool supported = ad5841 != 0 ? hwVersion != 0 : hwVersion > 1;
  if (supported) {
    // The first byte holds the top three bits of each signed drive, x in bits 3..5 and y in bits
    // 0..2, with the AD5841's PWM mode above them. For x = -5, y = 300 and mode 2 the packet is
    // 0xB9, 0xFB, 0x2C.
    drivePacket[0] = u8((ad5841 != 0 ? (oisPwmMode & 3) << 6 : 0) | ((x >> 8) & 7) << 3 | ((y >> 8) & 7));
    drivePacket[1] = u8(x & 0xFF);
    drivePacket[2] = u8(y & 0xFF);
    if (workingBus != nullptr) workingBus->EnqueueWrite(kStreamAddress, nullptr, 0, drivePacket, 3, kFocusTimeout);
  } else {
    CLogger::Print(kDeprecated);
  }
  int rc = Flush();
  for (int a = 0; a < 2; ++a) {
    i32 want = 8 * Abs(rawDrive[a]);
    // A slow follower of the drive strength that moves one count per call towards eight times the
    // drive. A steady drive of 100 takes 800 calls to reach 800 from zero, then alternates between
    // 799 and 800, since equality steps down.
    if (currentTrack[a] < want)
      ++currentTrack[a];
    else if (currentTrack[a] >= 1)
      --currentTrack[a];
  }
  return rc;
}

int CAutoFocusAD5840Family::OisStandby(bool) {
  int rc = OisSetRawActuatorValueResult(0, 0);
  // Cleared after the zero drive is sent, because that call by itself lowers each follower by only
  // one count.
  currentTrack[0] = currentTrack[1] = 0;
  return rc;
}

float CAutoFocusAD5840Family::OisGetMeanSphereCurrent() {
  // The shift undoes the factor of eight in currentTrack. Two coils settled at a drive of 100 sum
  // to 1600, which gives 200 and then 19 after scaling and truncation.
  return float(Trunc(float((i32(currentTrack[0]) + i32(currentTrack[1])) >> 3) * 0.0977f));
}

int CAutoFocusAD5840Family::OisGetActuatorIsSaturated() {
  i32 ax = Abs(rawDrive[0]), ay = Abs(rawDrive[1]);
  // The thresholds sit one below the clamps in OisMoveToPosition, 1023 and, without boost on the
  // AD5841, 682, so a drive held at its clamp counts as saturated.
  if (ax > 1022 || ay > 1022 || ax + ay >= sphereDriveLimit) return 1;
  if (ad5841 != 0 && boost == 0 && (ax > 681 || ay > 681)) return 1;
  return 0;
}

void CAutoFocusAD5840Family::OisGetRawActuatorValue(i32* x, i32* y) {
  if (x != nullptr) *x = rawDrive[0];
  if (y != nullptr) *y = rawDrive[1];
}

void CAutoFocusAD5840Family::OisGetLastDriveValue(i32* x, i32* y) {
  // These are the positions computed by the last OisMoveToPosition, not coil drives;
  // OisGetRawActuatorValue returns the drives.
  if (x != nullptr) *x = lastPosition[0];
  if (y != nullptr) *y = lastPosition[1];
}

int CAutoFocusAD5840Family::OisTriggerPositionReadResult() {
  if (workingBus == nullptr) return 1;
  // Three bytes carry both 12-bit Hall values. The two more that hold the temperature are
  // requested only once the counter has reached 1000. The read is asynchronous, so measurement may
  // not be filled yet when this returns.
  u64 length = 3;
  if (readCounter >= 1000) {
    readCounter = 0;
    length = 5;
  } else {
    ++readCounter;
  }
  return workingBus->ReadAsync(kStreamAddress, nullptr, 0, measurement, length, SEMA(streamCompletion), kFocusTimeout);
}

float CAutoFocusAD5840Family::TemperatureFrom(u32 raw) const {
  // A linear fit for each chip: on the AD5841 a raw value of 2128 gives (2128 - 1948) / 7.2 = 25.
  return ad5841 != 0 ? (float(raw) - 1948.0f) / 7.2f : (float(raw) - 1953.76f) / 7.1917f;
}

void CAutoFocusAD5840Family::OisGetRawSensorMeasurement(i16* x, i16* y, bool read) {
  bool fetch = readCounter > 999 || read;
  readCounter = fetch ? 0 : readCounter + 1;
  if (read && workingBus != nullptr) workingBus->Read(kStreamAddress, nullptr, 0, measurement, 5, kFocusTimeout);
  // Two 12-bit values share three bytes, and the middle byte is split between them: 0x12, 0x34,
  // 0x56 gives 0x123 = 291 and 0x456 = 1110. With read false this decodes whatever packet
  // measurement holds.
  if (x != nullptr) *x = Sign12(u32(measurement[0]) << 4 | measurement[1] >> 4);
  if (y != nullptr) *y = Sign12(u32(measurement[1] & 0x0F) << 8 | measurement[2]);
  if (fetch) temperature = i16(Trunc(TemperatureFrom(u32(measurement[3] & 0x0F) << 8 | measurement[4])));
}

void CAutoFocusAD5840Family::OisGetRawSensorMeasurement(i32* x, i32* y) {
  i16 hx = 0, hy = 0;
  OisGetRawSensorMeasurement(&hx, &hy, true);
  if (x != nullptr) *x = hx;
  if (y != nullptr) *y = hy;
}

void CAutoFocusAD5840Family::OisGetRawSensorMeasurement(i32* x, i32* y, bool read, i32* aps1, i32* aps2) {
  if (read) {
    OisGetRawSensorMeasurement(x, y);
  } else {
    // The packet as it stands, without the temperature fetch's count.
    if (x != nullptr) *x = Sign12(u32(measurement[0]) << 4 | measurement[1] >> 4);
    if (y != nullptr) *y = Sign12(u32(measurement[1] & 0x0F) << 8 | measurement[2]);
  }
  if (aps1 != nullptr) *aps1 = 0;
  if (aps2 != nullptr) *aps2 = 0;
}

float CAutoFocusAD5840Family::OisTemperatureGet() {
  u8 sub = ad5841 != 0 ? 0x1C : 0x15, b[2] = {0, 0};
  if (workingBus != nullptr) workingBus->Read(kAddress, &sub, 1, b, 2, kFocusTimeout);
  // Each chip's own conversion of the stream's temperature bits.
  temperature = i16(Trunc(TemperatureFrom(u32(measurement[3] & 0x0F) << 8 | measurement[4])));
  return float(temperature);
}

void CAutoFocusAD5840Family::OisGetPosition(i32* x, i32* y, bool read) {
  i16 hx = 0, hy = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read);
  sOisCalData const& c = oisCal;
  i32 dx = rawDrive[0], dy = rawDrive[1];
  float px, py;
  if (ad5841 == 0) {
    i32 cx, cy;
    // The coil drives themselves disturb the Hall readings, so their share is computed and
    // subtracted. Flag 0x04 tells which drive affects which sensor: each its own when clear, the
    // opposite one when set. The integer divisions truncate in order: at the defaults a drive dx
    // of 100 gives 25600 / 4330 = 5, then -15 * 5 / 41 = -1.
    if ((c.oisCalFlags & 0x04) == 0) {
      cx = ((c.emCoupling[0] - 256) * ((dx * 256) / c.micronsToB[0])) / c.hToMicrons[0];
      cy = (((dy * 256) / c.micronsToB[1]) * (256 - c.emCoupling[1])) / c.hToMicrons[1];
    } else {
      cx = (((dy * 256) / c.micronsToB[1]) * (256 - c.emCoupling[0])) / c.hToMicrons[0];
      cy = ((c.emCoupling[1] - 256) * ((dx * 256) / c.micronsToB[0])) / c.hToMicrons[1];
    }
    i32 X = hx - cx, Y = hy - cy;
    px = float(double(c.hToMicrons[0]) * 256.0 / double(c.emCoupling[0]) * double(X - c.neutralHallPosition[0]));
    py = float(double(c.hToMicrons[1]) * 256.0 / double(c.emCoupling[1]) * double(Y - c.neutralHallPosition[1]));
  } else if ((c.oisCalFlags & 0x08) == 0) {
    // Calibration values carry eight more fraction bits here than on the AD5840: the default 61696
    // / 256 is 241, which leaves a factor of 15.
    float kx = float(Trunc(256.0 - double(c.emCoupling[0]) / 256.0));
    float ky = float(Trunc(256.0 - double(c.emCoupling[1]) / 256.0));
    float X = float(hx) - couplingTwoThirds[0] * float(dy) * kx - float(c.neutralHallPosition[0]);
    float Y = float(hy) + couplingTwoThirds[1] * float(dx) * ky - float(c.neutralHallPosition[1]);
    px = gain[0] * X, py = gain[1] * Y;
  } else {
    // The newer calculation corrects each Hall reading with the other axis's drive.
    float X = (float(hx) - float(c.emCoupling[0]) / 65536.0f * float(dy)) - float(c.neutralHallPosition[0]) / 256.0f;
    float Y = (float(hy) - float(c.emCoupling[1]) / 65536.0f * float(dx)) - float(c.neutralHallPosition[1]) / 256.0f;
    px = float(c.hToMicrons[0]) / 256.0f * X, py = float(c.hToMicrons[1]) / 256.0f * Y;
  }
  // Each Hall axis points at its own angle, so the two distances are projected onto x and y and
  // added. With the AD5840 default angles, 1000 on both axes gives x = 0 and y = -1414.
  float ax = c.radiansFromXtoH[0], ay = c.radiansFromXtoH[1];
  if (x != nullptr) *x = Saturate128k(cosf(ax) * px + cosf(ay) * py);
  if (y != nullptr) *y = Saturate128k(sinf(ax) * px + sinf(ay) * py);
}

int CAutoFocusAD5840Family::OisMoveToPosition(i32 x, i32 y, i32* ax, i32* ay) {
  float t1 = oisCal.radiansFromXtoB[0], t2 = oisCal.radiansFromXtoB[1];
  float sx = ad5841 != 0 ? float(micronsToBScaled[0]) : float(oisCal.micronsToB[0]);
  float sy = ad5841 != 0 ? float(micronsToBScaled[1]) : float(oisCal.micronsToB[1]);
  float D = determinant;
  i32 dx = 0, dy = 0;
  // Solves the two projection equations for the coil drives. With AD5840 defaults, a target of x =
  // 2560, y = 0 gives drives -119 and -120. A zero divisor leaves both drives at zero.
  if (D != 0.0f && sx != 0.0f && sy != 0.0f) {
    dx = Trunc((cosf(t2) * float(y) - sinf(t2) * float(x)) * sx / D / 256.0f);
    dy = Trunc((sinf(t1) * float(x) - cosf(t1) * float(y)) * sy / D / 256.0f);
  }
  i32 limit = (ad5841 != 0 && boost == 0) ? 682 : 1023;
  dx = Clamp(dx, -limit, limit);
  dy = Clamp(dy, -limit, limit);
  i32 sum = Abs(dx) + Abs(dy);
  // Both drives shrink by one factor, so the direction of the shift is kept. With a limit of 1863,
  // drives of 1023 and 1023 become 931 each.
  if (sum > sphereDriveLimit) {
    float k = float(sphereDriveLimit) / float(sum);
    dx = Trunc(float(dx) * k), dy = Trunc(float(dy) * k);
  }
  OisSetRawActuatorValueResult(i16(dx), i16(dy));
  // The position is worked back from the limited, truncated drives, so the caller learns what was
  // really asked of the coils: the target of 2560 above comes back as 2548.
  if (sx != 0.0f && sy != 0.0f) {
    lastPosition[0] = Trunc((cosf(t1) * float(dx) / sx + cosf(t2) * float(dy) / sy) * 65536.0f);
    lastPosition[1] = Trunc((sinf(t1) * float(dx) / sx + sinf(t2) * float(dy) / sy) * 65536.0f);
  }
  if (ax != nullptr) *ax = lastPosition[0];
  if (ay != nullptr) *ay = lastPosition[1];
  return 0;
}

int CAutoFocusAD5840Family::OisPositionConstrained(i32* x, i32* y) {
  if (ad5841 != 0 || x == nullptr || y == nullptr) return 1;
  float t1 = oisCal.radiansFromXtoB[0], t2 = oisCal.radiansFromXtoB[1];
  float sx = oisCal.micronsToB[0], sy = oisCal.micronsToB[1], D = determinant;
  if (D == 0.0f || sx == 0.0f || sy == 0.0f) return 1;
  float dx = (cosf(t2) * float(*y) - sinf(t2) * float(*x)) * sx / D / 256.0f;
  float dy = (sinf(t1) * float(*x) - cosf(t1) * float(*y)) * sy / D / 256.0f;
  bool changed = false;
  // Nothing is sent from here. Unlike the clamps in OisMoveToPosition, each step scales both
  // drives together, so the target moves straight towards the centre. The steps run in turn on the
  // already reduced values.
  if (fabsf(dx) > 1023.0f) {
    float k = 1023.0f / fabsf(dx);
    dx *= k, dy *= k, changed = true;
  }
  if (fabsf(dy) > 1023.0f) {
    float k = 1023.0f / fabsf(dy);
    dx *= k, dy *= k, changed = true;
  }
  float sum = fabsf(dx) + fabsf(dy);
  if (sum > float(sphereDriveLimit)) {
    float k = float(sphereDriveLimit) / sum;
    dx *= k, dy *= k, changed = true;
  }
  // Recomputed only after a reduction, so a reachable target is not altered by rounding.
  if (changed) {
    *x = Trunc((cosf(t1) * dx / sx + cosf(t2) * dy / sy) * 65536.0f);
    *y = Trunc((sinf(t1) * dx / sx + sinf(t2) * dy / sy) * 65536.0f);
  }
  // The upper stop first, then the lower: the lower wins when they cross.
  if (*x > hardStopsLimited[0]) *x = hardStopsLimited[0];
  if (*x < hardStopsLimited[1]) *x = hardStopsLimited[1];
  if (*y > hardStopsLimited[2]) *y = hardStopsLimited[2];
  if (*y < hardStopsLimited[3]) *y = hardStopsLimited[3];
  return 0;
}

void CAutoFocusAD5840Family::OisHardStopsGet(i32* px, i32* nx, i32* py, i32* ny, bool inner, bool raw) const {
  i32 s[4];
  // With inner set, raw chooses the stored limited stops over the tighter ones below; the
  // unreduced stops come back only when inner is false on the AD5841.
  if (ad5841 == 0 || (inner && raw)) {
    memcpy(s, hardStopsLimited, sizeof s);
  } else if (!inner) {
    memcpy(s, hardStopsRaw, sizeof s);
  } else {
    memcpy(s, hardStopsLimited, sizeof s);
    // The limited stops are held within 23040 either way, which is 90 in the units Info prints
    // after dividing by 256.
    s[0] = s[0] < 23040 ? s[0] : 23040, s[1] = s[1] > -23040 ? s[1] : -23040;
    s[2] = s[2] < 23040 ? s[2] : 23040, s[3] = s[3] > -23040 ? s[3] : -23040;
  }
  if (px != nullptr) *px = s[0];
  if (nx != nullptr) *nx = s[1];
  if (py != nullptr) *py = s[2];
  if (ny != nullptr) *ny = s[3];
}

int CAutoFocusAD5840Family::OisCalibrationDataGet(void* out) {
  if (out == nullptr) return 1;
  memcpy(out, &oisCal, sizeof oisCal);
  return 0;
}

int CAutoFocusAD5840Family::OisCalibrationDataSet(void const* in) {
  if (in == nullptr) return 1;
  sOisCalData const& c = *static_cast<sOisCalData const*>(in);
  float t1 = c.radiansFromXtoB[0], t2 = c.radiansFromXtoB[1];
  float det = 256.0f * (sinf(t1) * cosf(t2) - cosf(t1) * sinf(t2));
  // Calibrations with flag 0x08 on the AD5841 only multiply by hToMicrons and emCoupling, so zeros
  // there are refused just for the formulas that divide by them.
  bool gained = ad5841 == 0 || (c.oisCalFlags & 0x08) == 0;
  // The conversions divide by these: a record without them is refused and
  // the driver keeps the calibration it had.
  if (c.micronsToB[0] == 0 || c.micronsToB[1] == 0 || fabsf(det) < 1e-3f ||
      (gained && (c.hToMicrons[0] == 0 || c.hToMicrons[1] == 0 || c.emCoupling[0] == 0 || c.emCoupling[1] == 0))) {
    LUMO_ERROR_AT(DbgLevelGet(), Source(), ad5841 != 0 ? 990 : 890, "%s: stabilisation calibration refused\n", name);
    return 1;
  }
  // The copy waits until the checks have passed. The derived figures below must be refreshed with
  // it, or position and drive would use different calibrations.
  memcpy(&oisCal, &c, sizeof oisCal);
  determinant = det;
  if (ad5841 == 0) {
    hardStopsLimited[0] = c.hardStopPX < 25600 ? c.hardStopPX : 25600;
    hardStopsLimited[1] = c.hardStopNX > -25600 ? c.hardStopNX : -25600;
    hardStopsLimited[2] = c.hardStopPY < 25600 ? c.hardStopPY : 25600;
    hardStopsLimited[3] = c.hardStopNY > -25600 ? c.hardStopNY : -25600;
  } else {
    for (int a = 0; a < 2; ++a) {
      if ((c.oisCalFlags & 0x08) == 0) {
        gain[a] = float(double(c.hToMicrons[a]) * 256.0 / double(c.emCoupling[a]));
        coupling[a] = (256.0f / float(c.micronsToB[1 - a])) / (float(c.hToMicrons[a]) / 256.0f);
        couplingTwoThirds[a] = coupling[a] * kTwoThirds;
        micronsToBScaled[a] = i16(Trunc(float(c.micronsToB[a]) * kTwoThirds));
      } else {
        micronsToBScaled[a] = c.micronsToB[a];
      }
    }
    hardStopsRaw[0] = c.hardStopPX, hardStopsRaw[1] = c.hardStopNX;
    hardStopsRaw[2] = c.hardStopPY, hardStopsRaw[3] = c.hardStopNY;
    for (int a = 0; a < 2; ++a) {
      i32 p = hardStopsRaw[2 * a], n = hardStopsRaw[2 * a + 1];
      // Each stop is capped at 53760 and then pulled in by 8960: 25600 becomes 16640, and 60000
      // becomes 44800.
      hardStopsLimited[2 * a] = (p < 53760 ? p : 53760) - 8960;
      hardStopsLimited[2 * a + 1] = (n > -53760 ? n : -53760) + 8960;
    }
    u8 type = u8(c.focusActuatorId >> 4);
    if (type == 1) {
      arcControl = 671;
    } else if (type == 2) {
      arcControl = 628;
    } else {
      LUMO_ERROR_AT(DbgLevelGet(), kSource5841, 1024, "%s: Invalid Actuator\n", name);
      // An unknown actuator type does not refuse the calibration; it is logged and loading goes on
      // with zero arc control.
      arcControl = 0;
    }
  }
  // The sensitivity and start step may have changed, so the limits are redone; Reset then sends
  // the new trims and, on a supported AD5841, the new arcControl.
  LimitedLimitsUpdate();
  return Reset();
}

int CAutoFocusAD5840Family::Info() const {
  CAutoFocusDevice::Info();
  sOisCalData const& c = oisCal;
  infoOutputter(ad5841 != 0 ? "CAutoFocusAD5841::Ois Calibration Data: \n"
                            : "CAutoFocusAD5840::Ois Calibration Data: \n");
  infoOutputter(" hToMicrons X/Y: %f %f\n", c.hToMicrons[0] / 256.0, c.hToMicrons[1] / 256.0);
  infoOutputter(" emCoupling X/Y: %f %f\n", c.emCoupling[0] / 256.0, c.emCoupling[1] / 256.0);
  infoOutputter(" micronsToB X/Y: %f %f\n", c.micronsToB[0] / 256.0, c.micronsToB[1] / 256.0);
  infoOutputter(" neutralHallPosition X/Y: %d %d\n", int(c.neutralHallPosition[0]), int(c.neutralHallPosition[1]));
  infoOutputter(" radiansFromXtoH X/Y: %f %f\n", double(c.radiansFromXtoH[0]), double(c.radiansFromXtoH[1]));
  infoOutputter(" radiansFromXtoB X/Y: %f %f\n", double(c.radiansFromXtoB[0]), double(c.radiansFromXtoB[1]));
  infoOutputter(" hallOffsetTrim X/Y: 0x%x 0x%x\n", unsigned(c.hallOffsetTrim[0]), unsigned(c.hallOffsetTrim[1]));
  infoOutputter(" autofocusDampingGel: %s\n", c.autofocusDampingGel ? "PRESENT" : "NOT PRESENT");
  infoOutputter(" sphereDampingGel: %s\n", c.sphereDampingGel ? "PRESENT" : "NOT PRESENT");
  infoOutputter(" vcmSensitivity: %f\n", double(c.vcmSensitivity));
  infoOutputter(" vcmStartStepDAC: %u valid %u\n", unsigned(c.vcmStartStepDAC), unsigned(c.vcmStartStepDACValid));
  infoOutputter(" gravity DAC limits inf/mac: %6d %6d\n", int(windowMin), int(windowMax));
  infoOutputter(" sphere drive limit in DAC counts: 0x%x\n", unsigned(sphereDriveLimit));
  infoOutputter(" hardStops PX/NX/PY/NY: %f %f %f %f\n", c.hardStopPX / 256.0, c.hardStopNX / 256.0,
                c.hardStopPY / 256.0, c.hardStopNY / 256.0);
  infoOutputter(ad5841 != 0 ? " SphereVideo hardStop PX/NX/PY/NY: %f %f %f %f\n"
                            : " limited hardStops PX/NX/PY/NY: %f %f %f %f\n",
                hardStopsLimited[0] / 256.0, hardStopsLimited[1] / 256.0, hardStopsLimited[2] / 256.0,
                hardStopsLimited[3] / 256.0);
  infoOutputter(" cal fudge factor: %f\n", double(c.calFudgeFactor));
  infoOutputter(" Current GravityZ        %8.8f \n", double(lastGravity));
  infoOutputter(" GravityZ Override/Value %8d   %8.8f\n", int(gravityOverrideOn), double(gravityOverride));
  if (ad5841 != 0) {
    infoOutputter(" micronsToBScaled X/Y: %d %d\n", int(micronsToBScaled[0]), int(micronsToBScaled[1]));
    infoOutputter(" Boost Scaling        %8.8f \n", double(kTwoThirds));
    infoOutputter(" Using new calculation:       %10s\n", (c.oisCalFlags & 0x08) ? "Yes" : "No");
    infoOutputter(" Focus Actuator ID       0x%02x \n", unsigned(c.focusActuatorId));
  }
  return 0;
}

// ---- the two chips ----

CAutoFocusAD5840::CAutoFocusAD5840(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusAD5840Family(name, parent, bus, false) {}

CAutoFocusAD5841::CAutoFocusAD5841(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusAD5840Family(name, parent, bus, true) {}

CAutoFocusDevice* CAutoFocusAD5840::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, u32) {
  u8 id[2] = {0, 0};
  // Both chips answer at the same address and register, and the second id byte separates them:
  // 0x01 here, 0x02 for the AD5841.
  if (AutoFocusProbeRead(bus, kAddress, 0x00, id, 2) != 0 || id[1] != 0x01) return nullptr;
  return new CAutoFocusAD5840(name, parent, bus);
}

CAutoFocusDevice* CAutoFocusAD5841::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, u32) {
  u8 v[2] = {0, 0}, id[2] = {0, 0};
  // The version read's error stays counted, as the list's contract says.
  if (AutoFocusProbeRead(bus, kAddress, 0x01, v, 2, false) != 0) return nullptr;
  // Only version 0x0001 is accepted, the same one for which Reset runs the AD5841 setup.
  if (v[0] != 0x00 || v[1] != 0x01) return nullptr;
  if (AutoFocusProbeRead(bus, kAddress, 0x00, id, 2) != 0 || id[1] != 0x02) return nullptr;
  return new CAutoFocusAD5841(name, parent, bus);
}

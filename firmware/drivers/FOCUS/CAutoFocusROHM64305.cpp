/*
 * Drives the coil with 11-bit codes and keeps them inside a window that shifts with gravity.
 * IsAttached only identifies the chip, so Reset must follow before moves: it reads the revision
 * that WriteDac checks and loads the registers. Limit changes flow from the native window through
 * updateAFDACLimits to the dacLimit pair, from which UpdateZGravity derives the gravityLimit pair
 * that Limited applies to moves. targetPosition keeps the request before limiting, so a later
 * gravity update can limit it afresh.
 */
#include "drivers/FOCUS/CAutoFocusROHM64305.h"

#include <rtxcapi.h>
#include <math.h>
#include <string.h>

#include "common/math/Trunc.h"
#include "lumo/CLogger.h"

namespace {
constexpr char kDeprecated[] =
    "CAutoFocusROHM64305 line %d ERROR: deprecated hardware.  This device is not supported \n";
}  // namespace

// Sends nothing to the chip. The windows start fully open, and hwRevision stays 0 until Reset, so
// WriteDac sends no codes before then.
CAutoFocusROHM64305::CAutoFocusROHM64305(char const* name, CObject* parent, CSMBusController* bus, u16 variant)
    : CAutoFocusDevice(name, parent, kAddress, bus),
      chipVariant(variant),
      hwRevision(0),
      hwSupported(0),
      focusDrive(kMidScale),
      targetPosition(kMidScale),
      rawDriveRequest(kMidScale),
      maxHWPosLimited(kFullScale),
      dacLimitInf(0),
      dacLimitMac(kFullScale),
      gravityLimitInf(0),
      gravityLimitMac(kFullScale),
      GravityZ(-1.0f),
      focusEnabled(1),
      fixedFocusPosition(kMidScale),
      bEnableFocusDACLimiting(1),
      macroLimitingMode(0),
      DAC_PER_mA(7.3107142f),
      mA_PER_DAC(0.13678554f),
      isrcOn(1),
      ringingControlEnabled(1),
      isrcRequested(1),
      apsCurrentBiasReg(0),
      afeOffsetReg(0),
      afeOffsetRegC(0),
      landing{3, 10},
      focusModel{7800.0f, 400.0f} {
  currentPosition = resetPosition = 0;
  stepSize = 143;
  focusLow = 0;
  focusHigh = kFullScale;
  currentDac = kMidScale;
  driverWord0 = landing[0];
  apsPresent = 1;
  gcolEnable = 1;
  deviceInfo[0] = 0x00, deviceInfo[1] = 0x04;
  // The second entry is mA_PER_DAC, the reciprocal of DAC_PER_mA: 1 / 7.3107142 is about
  // 0.13678554.
  sensitivity[0] = 2.3f, sensitivity[1] = 0.13678554f;
  ApsDefaults();
}

CAutoFocusROHM64305::~CAutoFocusROHM64305() { Standby(true); }

CAutoFocusDevice* CAutoFocusROHM64305::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const*, u32) {
  u8 b[2] = {0, 0};
  if (AutoFocusProbeRead(bus, kStreamAddress, 0x00, b, 2) != 0) return nullptr;
  // The identity read decides on its own bytes: a read that failed leaves
  // nothing to decide on, so it finds no chip (and takes its errors back).
  b[0] = b[1] = 0xFF;
  if (AutoFocusProbeRead(bus, kAddress, 0x00, b, 2) != 0) return nullptr;
  // Two variants, 9 and 5, are accepted; the number is kept because Reset and Standby use
  // different sequences for them.
  if (b[0] != 0x00 || (b[1] != 9 && b[1] != 5)) return nullptr;
  return new CAutoFocusROHM64305(name, parent, bus, b[1]);
}

// Queues without sending, so the related words of a sequence leave together at the next Flush.
// Returns 1 without a bus.
int CAutoFocusROHM64305::Queue(u8 reg, u16 value) {
  if (workingBus == nullptr) return 1;
  return workingBus->EnqueueQuickWrite(kAddress, reg, 1, value, 2, kFocusTimeout);
}

int CAutoFocusROHM64305::Flush() {
  if (workingBus == nullptr) return 1;
  return workingBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// The path for moves: with revision 0 it prints and drops the code, yet still flushes what was
// queued before.
int CAutoFocusROHM64305::WriteDac(u16 code) {
  if (hwRevision == 0)
    CLogger::Print(kDeprecated, 797);
  else
    Queue(kRegDac, u16(code & 0x7FF));
  return Flush();
}

// Sends the code without the revision check in WriteDac; Standby uses it for variant 5.
int CAutoFocusROHM64305::WriteCode(u16 code) {
  Queue(kRegDac, u16(code & 0x7FF));
  return Flush();
}

int CAutoFocusROHM64305::Info() const {
  CAutoFocusDevice::Info();
  // Microns per DAC code: um/mA divided by codes per mA. A sensitivity of 2.3 gives about 0.315 um
  // per code, the factor for the micron figures printed below.
  float k = DAC_PER_mA != 0.0f ? aps.vcmSensitivity / DAC_PER_mA : 0.0f;
  infoOutputter("  infdPeak / mcupPeak (11 bit DAC) = %d / %d\n", int(aps.infdPeak), int(aps.mcupPeak));
  infoOutputter("  minHWPos / maxHWPos / maxHWPosLimited (11 bit DAC) = %d / %d / %d\n", int(focusLow), int(focusHigh),
                int(maxHWPosLimited));
  infoOutputter("  dacLimitInf / dacLimitMac = %d / %d (%f / %f um)\n", int(dacLimitInf), int(dacLimitMac),
                double(float(dacLimitInf) * k), double(float(dacLimitMac) * k));
  infoOutputter("  gravityLimitInf / gravityLimitMac = %d / %d (%f / %f um)\n", int(gravityLimitInf),
                int(gravityLimitMac), double(float(gravityLimitInf) * k), double(float(gravityLimitMac) * k));
  infoOutputter("  GravityZ = %f, override = %f (%s)\n", double(GravityZ), double(gravityOverride),
                gravityOverrideOn != 0 ? "on" : "off");
  infoOutputter("  vcmEndStepDAC = %d (valid %d, flag %d)\n", int(aps.vcmEndStepDAC), int(aps.vcmEndStepDACValid),
                int(aps.vcmEndStepFlag));
  infoOutputter("  bEnableFocusDACLimiting = %d\n", int(bEnableFocusDACLimiting));
  infoOutputter("  macroLimitingMode = %d\n", int(macroLimitingMode));
  infoOutputter("  bottomEndStopZDAC / topEndStopZDAC = %d / %d\n", int(aps.bottomEndStopZDAC),
                int(aps.topEndStopZDAC));
  infoOutputter("CAutoFocusROHM64305::APS Calibration Data: \n");
  infoOutputter("  Camera Module / Ver / Build = %d / %d / %d, option 0x%02x\n", int(aps.cameraModule),
                int(aps.cameraVer), int(aps.cameraBuild), int(aps.apsCalibrationOption));
  infoOutputter("  apsCurrentBiasReg / afeOffsetReg / afeOffsetRegC = 0x%04x / 0x%04x / 0x%04x\n",
                int(apsCurrentBiasReg), int(afeOffsetReg), int(afeOffsetRegC));
  infoOutputter("  focusOffset = %d, PFL_Offset = %d, endstop offset = %f, sysCfg offset = %f\n", int(focusOffset),
                int(pflOffset), double(endstopOffset), double(sysCfgOffset));
  infoOutputter("  VCM sensitivity(um/mA) = %f, higher precision = %f, (mA/um) = %f\n", double(aps.vcmSensitivity),
                double(aps.vcmSensitivityHP), double(aps.vcmSensitivityInv));
  infoOutputter("  Delta Calibration: C0..C3 = %f %f %f %f, Lin = %f %f\n", double(aps.APS_Delta_C0),
                double(aps.APS_Delta_C1), double(aps.APS_Delta_C2), double(aps.APS_Delta_C3), double(aps.APS_Lin_C0),
                double(aps.APS_Lin_C1));
  infoOutputter("  ois_inter c1..c5 = %f %f %f %f %f\n", double(aps.ois_inter_c1), double(aps.ois_inter_c2),
                double(aps.ois_inter_c3), double(aps.ois_inter_c4), double(aps.ois_inter_c5));
  infoOutputter("  tele ois_inter c1..c5 = %f %f %f %f %f\n", double(aps.tele_ois_inter_c1),
                double(aps.tele_ois_inter_c2), double(aps.tele_ois_inter_c3), double(aps.tele_ois_inter_c4),
                double(aps.tele_ois_inter_c5));
  infoOutputter("  Bz p / n = %f / %f, vcm c0..c3 (um/mA) = %f %f %f %f\n", double(aps.Bz_emCoupling_p_Delta),
                double(aps.Bz_emCoupling_n_Delta), double(aps.aps_vcm_c0_ummA), double(aps.aps_vcm_c1_ummA),
                double(aps.aps_vcm_c2_ummA), double(aps.aps_vcm_c3_ummA));
  infoOutputter("  linearBottom / linearTop = %d / %d, GCOL %d / %d\n", int(linearBottom), int(linearTop),
                int(linearGCOLBottom), int(linearGCOLTop));
  infoOutputter("  Endstop Clamp: bottom %d (learn %d), top %d (learn %d)\n", int(clamp.bottom), int(clamp.learnBottom),
                int(clamp.top), int(clamp.learnTop));
  return 0;
}

int CAutoFocusROHM64305::Reset() {
  if (chipVariant == 5) {
    // Standby writes zero to this register on variant 5, so it has to be set again before the
    // version read. isrcOn picks the same two values as FocusISRCEnableSet.
    Queue(kRegControl, isrcOn != 0 ? 0x0301 : 0x0101);
    Flush();
  }
  KS_delay(0, 10);
  u8 reg = kRegVersion, b[2] = {0, 0};
  // The read's result is not used: b starts at zero, so without a bus the revision is 0 and falls
  // into the unsupported branch.
  if (workingBus != nullptr) workingBus->Read(kAddress, &reg, 1, b, 2, kFocusTimeout);
  hwRevision = u16(b[0] << 8 | b[1]);
  if (hwRevision <= 0xB0) {
    CLogger::Print(kDeprecated, 383);
  } else {
    hwSupported = 1;
    if (chipVariant != 5) Queue(0x3D, 0x0400);
    Queue(kRegBias, 0x4000);
    Queue(0x17, 0x4316);
    Queue(0x11, 0x0000);
    Flush();
    Queue(0x13, 0x0505);
    bool both = aps.apsCalibrationOption == 248 && aps.cameraModule != 26;
    // Replaces the 0x4000 written above once the first batch is out. The calibrated bias is merged
    // with bit 14, or with bits 14 and 15: 0x0012 becomes 0x4012 or 0xC012.
    Queue(kRegBias, u16(apsCurrentBiasReg | (both ? 0xC000 : 0x4000)));
    Queue(kRegAfeOffset, afeOffsetReg);
    Queue(kRegAfeOffsetC, afeOffsetRegC);
    Flush();
    // 0x0400 is 1024, mid-scale, so the coil starts from its parking code.
    Queue(kRegDac, 0x0400);
    if (chipVariant == 5) {
      u16 const v5[7][2] = {{0x14, 0x0133}, {0x15, 0x0155}, {0x16, 0x0000}, {0x3E, 0x0000},
                            {0x3F, 0x0005}, {0x40, 0x0003}, {0x41, 0x0428}};
      for (auto const& p : v5) Queue(u8(p[0]), p[1]);
    } else {
      u16 const v9[6][2] = {{0x14, 0x0115}, {0x15, 0x0155}, {0x16, 0x0115},
                            {0x3F, 0x0005}, {0x40, 0x0001}, {0x41, 0x00FF}};
      for (auto const& p : v9) Queue(u8(p[0]), p[1]);
    }
    Queue(0x42, 0x0001);
    Queue(kRegResonance, 0x0275);
    Flush();
    // The frequency becomes a step count, 0.4 per step with 48 at 49.2, and bit 9 is set: 53.3
    // gives 58.25, cut to 58 = 0x3A, so 0x23A is sent. It overrides the 0x0275 already flushed and
    // leaves with the Flush below.
    Queue(kRegResonance, u16(u32(Trunc((aps.afResFrequency - 49.2f) / 0.4f + 48.0f)) | 0x200));
  }
  // Returns the result of this last flush alone; earlier batches do not affect it.
  int rc = Flush();
  KS_delay(0, 1);
  coilSampleCount = 0;
  return rc;
}

int CAutoFocusROHM64305::Standby(bool on) {
  if (!on) {
    powerState = 2;
    return 0;
  }
  if (powerState == 1) return 0;
  // With focus disabled the lens keeps its fixed code and the chip's registers are left alone;
  // only the state changes.
  if (focusEnabled == 0) {
    powerState = 1;
    return 0;
  }
  // The coil goes to mid-scale before the registers are switched off below. targetPosition is not
  // touched, so the last request survives standby.
  if (currentDac != kMidScale) {
    focusDrive = kMidScale;
    WriteDac(kMidScale);
  }
  currentDac = kMidScale;
  powerState = 1;
  if (chipVariant == 5) {
    // Variant 5 gets the mid-scale code even when currentDac already held it, and before its
    // control register is cleared.
    WriteCode(kMidScale);
    Queue(kRegControl, 0x0000);
    Flush();
  }
  Queue(kRegStandby, 0x0000);
  Flush();
  return 0;
}

// Expects gravityLimitInf not to exceed gravityLimitMac; were they crossed, a code below the first
// would be returned above the second.
u16 CAutoFocusROHM64305::Limited(u16 code) const {
  if (code < gravityLimitInf) return gravityLimitInf;
  return code > gravityLimitMac ? gravityLimitMac : code;
}

int CAutoFocusROHM64305::MoveToPosition(u16 position, u32 fraction) {
  // Logical positions past the macro end are the macro end: the code stays
  // inside the chip's 11 bits.
  if (position > 255) position = 255, fraction = 0;
  // The low 16 bits of fraction are 1/65536 parts of a logical step.
  float p = float(fraction & 0xFFFF) * (1.0f / 65536.0f) + float(position);
  // With focusLow 200 and maxHWPosLimited 1000, position 128.5 gives 128.5 * 801 / 256 = 402.07,
  // so code 602. The + 1 lets the largest fraction above 255 reach the upper end, 1000.
  i32 t = i32(focusLow) + Trunc(p * float(i32(maxHWPosLimited) - i32(focusLow) + 1) / 256.0f);
  targetPosition = u16(t < 0 ? 0 : t > kFullScale ? kFullScale : t);
  // targetPosition keeps the unlimited request for UpdateZGravity; what goes to the coil is
  // limited, or the fixed code when focus is disabled.
  u16 code = focusEnabled != 0 ? Limited(targetPosition) : fixedFocusPosition;
  currentDac = focusDrive = code;
  int rc = WriteDac(code);
  // The fraction is not kept: currentPosition holds whole steps.
  currentPosition = position;
  return rc;
}

// Does the mapping and limiting of a move but writes nothing to the chip: the code is left in
// rawDriveRequest, and focusDrive keeps its value. The second argument is ignored.
void CAutoFocusROHM64305::MoveToPositionVelOL(u16 position, u32) {
  if (position > 255) position = 255;
  targetPosition = u16(u32(focusLow) + ((u32(maxHWPosLimited) - u32(focusLow) + 1) * position >> 8));
  u16 code = focusEnabled != 0 ? Limited(targetPosition) : fixedFocusPosition;
  currentDac = rawDriveRequest = code;
  currentPosition = position;
}

// The inverse of the move mapping, cut to whole steps. With the window 200 to 1000, position 128
// gives code 600, which reads back as 400 * 256 / 801 = 127.
u32 CAutoFocusROHM64305::GetLogicalOLPosFromCurrentDAC() {
  i32 a = focusDrive;
  if (a < i32(focusLow)) a = focusLow;
  if (a > i32(maxHWPosLimited)) a = maxHWPosLimited;
  i32 w = i32(maxHWPosLimited) - i32(focusLow) + 1;
  return w > 0 ? u32((a - i32(focusLow)) * 256 / w) : 0;
}

u32 CAutoFocusROHM64305::DoZtoOLMapping(u32 position) {
  i32 w = i32(maxHWPosLimited) - i32(focusLow) + 1;
  if (w <= 0) return 0;
  i32 a = (i32(dacLimitInf) - i32(focusLow)) * 256 / w;
  i32 b = (i32(dacLimitMac) - i32(focusLow)) * 256 / w;
  // At GravityZ = -1 this is 0, so low is 0 and high is b: positions below b pass unchanged and
  // the rest become 255. At GravityZ = 1 it is 2, and low becomes a, which is then subtracted.
  float g = GravityZ + 1.0f;
  i32 low = Trunc(g * float(a) * 0.5f);
  if (i32(position) <= low) return 0;
  i32 high = Trunc(g * float(255 - a) * 0.5f + float(b));
  return i32(position) < high ? u32(i32(position) - low) : 255;
}

void CAutoFocusROHM64305::FocusLimitsSet(u16 low, u16 high) {
  // Doubles 10-bit limits to 11-bit codes, so 100 becomes 200; the mask keeps the doubled value
  // within 16 bits.
  NativeFocusLimitsSet(u16((low & 0x7FFF) * 2), u16((high & 0x7FFF) * 2));
  updateAFDACLimits();
}

void CAutoFocusROHM64305::FocusLimitsGet(u16* low, u16* high) {
  if (low != nullptr) *low = u16(focusLow / 2);
  if (high != nullptr) *high = u16(focusHigh / 2);
}

void CAutoFocusROHM64305::NativeFocusLimitsSet(u16 low, u16 high) {
  // The chip's codes end at 2047; a window past them or upside down is held to them.
  if (high > kFullScale) high = kFullScale;
  if (low > high) low = high;
  focusLow = low;
  focusHigh = maxHWPosLimited = high;
  // The old gravity window may lie outside the new limits, so it opens to the native one until
  // UpdateZGravity computes it again.
  gravityLimitInf = low, gravityLimitMac = high;
  updateAFDACLimits();
}

void CAutoFocusROHM64305::NativeFocusLimitsGet(u16* low, u16* high, u16* units) {
  if (low != nullptr) *low = focusLow;
  if (high != nullptr) *high = focusHigh;
  // The width of the codes in bits, not a third limit.
  if (units != nullptr) *units = 11;
}

void CAutoFocusROHM64305::SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool towardInfinity) {
  if (r == nullptr) return;
  // The record is cleared first, so fields not set below read as zero. The direction affects
  // enable and the third word alone.
  memset(r, 0, sizeof *r);
  r->enable = towardInfinity ? 255 : 0;
  u32 const w[7] = {1, 16667, towardInfinity ? 0u : 255u, 1, 1000, 1, 255};
  memcpy(r->w, w, sizeof w);
  r->rest[0] = 0;  // step control off
}

int CAutoFocusROHM64305::InfinityToStandby(u32* delay) {
  if (delay != nullptr) *delay = kParkDelayNs;
  if (focusEnabled == 0) {
    focusDrive = fixedFocusPosition;
    WriteDac(fixedFocusPosition);
    Standby(true);
    return 1;
  }
  if (currentDac != kMidScale) {
    // First of two calls: the coil goes to mid-scale and the power state stays as it is. The next
    // call finds currentDac there and enters standby.
    currentDac = targetPosition = focusDrive = kMidScale;
    WriteDac(kMidScale);
  } else {
    Standby(true);
    // Standby leaves targetPosition alone, so it is reset here; otherwise a gravity update after
    // waking could send the old target again.
    currentDac = targetPosition = kMidScale;
  }
  return 1;
}

int CAutoFocusROHM64305::StandbyToInfinity(u32* delay) {
  if (delay != nullptr) *delay = kUnparkDelayNs;
  if (focusEnabled == 0) {
    focusDrive = fixedFocusPosition;
    WriteDac(fixedFocusPosition);
    return 1;
  }
  // Returns 1 when the coil is already at the infinity end; 0 is returned only after a move was
  // issued.
  if (currentDac == focusLow) return 1;
  currentDac = focusDrive = focusLow;
  WriteDac(focusLow);
  return 0;
}

int CAutoFocusROHM64305::UpdateZGravity(float g, bool apply) {
  if (gravityOverrideOn != 0) g = gravityOverride;
  // An unchanged value is skipped unless gravityPending asks for a new calculation. The comparison
  // is exact, so the smallest change counts.
  if (focusEnabled == 0 || (g == GravityZ && gravityPending == 0)) return 0;
  gravityPending = 0;
  // Slides the infinity end between focusLow at g = -1 and dacLimitInf at g = 1. With 200 and 300,
  // g = 0 gives 250. If the limit lies below focusLow, focusLow is used.
  gravityLimitInf = dacLimitInf >= focusLow
                        ? u16(Trunc(float(dacLimitInf + focusLow) / 2 + g * float(dacLimitInf - focusLow) / 2))
                        : focusLow;
  // The macro end slides the same way, from dacLimitMac at g = -1 to maxHWPosLimited at g = 1:
  // with 900 and 1000, g = 0 gives 950.
  gravityLimitMac =
      maxHWPosLimited >= dacLimitMac
          ? u16(Trunc(float(dacLimitMac + maxHWPosLimited) / 2 + g * float(maxHWPosLimited - dacLimitMac) / 2))
          : maxHWPosLimited;
  u16 code = Limited(targetPosition);
  // The coil is driven only when the new window changes the code and the chip is awake and
  // supported; otherwise just the limits are updated.
  if (apply && code != currentDac && powerState == 2 && hwSupported != 0) {
    focusDrive = code;
    WriteDac(code);
    currentDac = code;
  }
  GravityZ = g;
  BzWindowUpdate(g);
  return 0;
}

void CAutoFocusROHM64305::FocusDACLimitingEnable(u8 on) {
  bEnableFocusDACLimiting = on;
  updateAFDACLimits();
}

void CAutoFocusROHM64305::FocusMacroLimitingMode(u32 mode) {
  macroLimitingMode = mode;
  updateAFDACLimits();
}

int CAutoFocusROHM64305::FocusISRCEnableSet(bool on) {
  // While ringing control is off the control word is forced to 0x0101, whatever was asked. The
  // request is still stored in isrcRequested, so EnableAFRingingControlSet can restore it later.
  if (ringingControlEnabled == 0) {
    Queue(kRegControl, 0x0101);
    Flush();
    isrcOn = 0;
  } else {
    // The register is written only when the state changes, so repeating a setting causes no bus
    // traffic.
    if (isrcOn != 0 && !on) {
      Queue(kRegControl, 0x0101);
      Flush();
    } else if (isrcOn == 0 && on) {
      Queue(kRegControl, 0x0301);
      Flush();
    }
    isrcOn = on ? 1 : 0;
  }
  isrcRequested = on ? 1 : 0;
  return 0;
}

int CAutoFocusROHM64305::EnableAFRingingControlSet(bool on) {
  ringingControlEnabled = on ? 1 : 0;
  return FocusISRCEnableSet(isrcRequested != 0);
}

int CAutoFocusROHM64305::EnableAFRingingControlGet(u8* out) {
  if (out != nullptr) *out = ringingControlEnabled;
  return 0;
}

int CAutoFocusROHM64305::FocusEnable(bool on, u16 code) {
  // WriteDac masks to 11 bits, so a larger code would wrap round instead of stopping at the end.
  if (code > kFullScale) code = kFullScale;
  focusEnabled = on ? 1 : 0;
  fixedFocusPosition = code;
  if (on) return 0;
  currentDac = code;
  // In standby the fixed code is stored but not sent.
  if (powerState != 1) {
    focusDrive = code;
    WriteDac(code);
  }
  return 0;
}

// Derives the gravity-independent limits from the calibration. It also lowers maxHWPosLimited,
// which MoveToPosition scales by, so a new limit changes the code that a given position produces.
void CAutoFocusROHM64305::updateAFDACLimits() {
  float D = aps.macroLimitDistance;
  if (bEnableFocusDACLimiting == 0 || D == 0.0f) {
    dacLimitInf = focusLow;
    dacLimitMac = maxHWPosLimited;
    return;
  }
  // EFL is 16.16 fixed point, so 262144 means 4.0. Zero means it is absent, and a default is
  // chosen by camera module.
  float e = aps.EFL != 0 ? float(aps.EFL) / 65536.0f : (aps.cameraModule == 23 || aps.cameraModule == 25 ? 4.0f : 6.6f);
  float s = aps.vcmSensitivity;
  // A calibration without a sensitivity or a macro distance at the focal
  // length has no window: the native one stands.
  if (s == 0.0f || D == e || DAC_PER_mA == 0.0f) {
    dacLimitInf = focusLow;
    dacLimitMac = maxHWPosLimited;
    return;
  }
  // Thin-lens equation: with e = 4 and D = 100 the image distance is 400 / 96 = 4.167.
  float v = D * e / (D - e);
  float k = s / DAC_PER_mA;
  // Turns the extra lens travel from millimetres into codes, negated: 0.1667 mm is 166.7 um, and
  // at 0.3146 um per code the shift is about -530.
  float shift = fabsf(e - v) * -1000.0f / k;
  i32 upper;
  if (macroLimitingMode == 1) {
    // Stops 10 um short of the top end stop. At a sensitivity of 2.3 that is 73.1 / 2.3 + 0.5 =
    // 32.3, so 32 codes.
    upper = i32(aps.topEndStopZDAC) - Trunc(DAC_PER_mA * 10.0f / s + 0.5f);
  } else {
    // A valid end step sets the limit, less 60 codes unless its flag is set; without one the
    // native end stands.
    upper = aps.vcmEndStepDACValid != 0 ? i32(aps.vcmEndStepDAC) - (aps.vcmEndStepFlag != 0 ? 0 : 60) : i32(focusHigh);
  }
  if (upper > i32(focusHigh)) upper = focusHigh;
  if (upper < i32(focusLow)) upper = focusLow;
  maxHWPosLimited = u16(upper);
  // The height is stored in 1/256 units with an offset of 25: 7680 gives 30 - 25 = 5. A zero
  // calibration value falls back to linearBottom.
  float z = float(aps.linear_zLaser_BottomLin != 0 ? aps.linear_zLaser_BottomLin : linearBottom) / 256.0f - 25.0f;
  float c = DAC_PER_mA * CurrentAt(z);
  // c counts codes from mid-scale, so 1024 is taken off the calibrated code before it can serve as
  // a cap.
  if (aps.linear_Bottom_Delta_DAC != 0 && c > float(i32(aps.linear_Bottom_Delta_DAC) - 1024))
    c = float(i32(aps.linear_Bottom_Delta_DAC) - 1024);
  // Adding 1024 gives an absolute code: c = -700 gives 324, which is 124 above a focusLow of 200,
  // so inf is 324. A code below focusLow leaves inf at focusLow.
  i32 over = Trunc(c + 0.5f + 1024.0f) - i32(focusLow);
  i32 inf = i32(focusLow) + (over > 0 ? over : 0);
  // shift is negative, so it reduces the distance between the two peaks: 600 codes with a shift of
  // -530 put the limit 70 codes below upper.
  i32 mac = upper - Trunc(float(aps.mcupPeak) + shift - float(aps.infdPeak) + 0.5f);
  // Both ends stay inside the native window and in order.
  if (mac > upper) mac = upper;
  if (mac < i32(focusLow)) mac = focusLow;
  // When the ends cross, the macro end wins and the window shrinks to a single code.
  if (inf > mac) inf = mac;
  dacLimitInf = u16(inf);
  dacLimitMac = u16(mac);
}

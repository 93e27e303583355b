// The AD5844's core: probe, reset and start, the control register, status
// and temperature, and the set-up and control of the chip's inner loop.
#include "drivers/FOCUS/CAutoFocusAD5844.h"

#include <rtxcapi.h>
#include <math.h>
#include <string.h>

#include "bases/CPowerSupply.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"

namespace {
char const kSource[] = "./vunoisp/drivers/FOCUS/CAutoFocusAD5844";
// Equals what the 0xFF fill of the rail record leaves in an unmapped field, so a rail without a
// line needs no separate flag.
constexpr u16 kNoLine = 0xFFFF;
constexpr u32 kRailKind = 2;
constexpr u32 kRailGpioField = 5;
constexpr double kPi = 3.14159265358979323846;
// 19-bit register images in the scales of FilterSet: 0x0F186 is 61830 / 16384, about 3.774, and
// 0x5F63F is negative, -133569 / 262144, about -0.51.
constexpr u32 kPFilterDefault = 0x0F186, kQFilterDefault = 0x5F63F;

// Does nothing without a line or a configurator, so callers can switch a rail on and off without
// testing for either.
void PowerLine(u16 line, bool on) {
  if (line == kNoLine || CSystemConfigurator::instance == nullptr) return;
  CSystemConfigurator::instance->GpioSet(i32(line), on);
}

void DefaultNotch(AD5844NotchConfig* n) {
  n->enable = 0;
  // 0x40000 is 1.0 in the 2^18 scale of the coefficients.
  n->A = 0x40000;
  n->B = n->C = n->D = 0;
}

// The cast goes through i32 so that a negative value keeps its two's-complement bits: -0.5 becomes
// -131072, stored as 0xE0000. The range is -2 up to just under 2; beyond it the mask drops the
// high bits.
u32 Coefficient(float v) { return u32(i32(v * 262144.0f)) & 0xFFFFF; }
}  // namespace

// The members must hold a complete register image before the body ends, because Reset writes the
// geometry, notches, filters, biases and trims straight from them.
CAutoFocusAD5844::CAutoFocusAD5844(char const* name, CObject* parent, CSMBusController* bus, u16 address,
                                   bool variant)
    : CAutoFocusAD5843(name, parent, bus, address, variant, false),
      focusRewrite(1),
      oisRewrite(1),
      oisWritten{0, 0},
      geometry{},
      oisXFilter{kPFilterDefault, kQFilterDefault},
      oisYFilter{kPFilterDefault, kQFilterDefault},
      focusFilter{kPFilterDefault, kQFilterDefault},
      hallSpinBits(0),
      focusLoopParam(0),
      focusInteraction{0, 0, 0},
      apsInnerLoopGain(0),
      apsLoopEnabled(0),
      apsLoopClosed(0),
      oisLoopEnabled(0),
      oisLoopClosed(0),
      micronToField{},
      fieldToMicron{},
      ilGainC0(0),
      ilGainC1(0),
      previousClampTarget(0),
      hwAfInteraction(0),
      gainChangeEnable(0),
      zInfUp(0),
      zFeedback(0),
      hybridReady(0),
      hybridBotAPS(0),
      hybridTopAPS(0),
      hybridBotC0(0),
      hybridBotC1(0),
      hybridTopC0(0),
      hybridTopC1(0),
      oisInteraction{0, 0} {
  for (int i = 0; i < 2; ++i) DefaultNotch(&oisXNotch[i]), DefaultNotch(&oisYNotch[i]), DefaultNotch(&focusNotch[i]);
  arcRegister = kReg44Arc;
  afeGainReg = 0x06E4;
  // No offset image until the calibration brings one: the chip's reset value.
  afeOffsetReg = 0;
  hallOffsetTrim[0] = hallOffsetTrim[1] = 0;
  // The stabilisation record starts cleared, with the Hall signs of the
  // module and the flags it ships with.
  memset(&oisCal, 0, sizeof oisCal);
  // Bit 4 is the Hall swap, so it starts on: ControlRegSet copies it to bit 15 of the loop-open
  // register, and OisCalibrationInnerLoopDataSet exchanges the axis angles by it.
  oisCal.oisCalFlags = 0x14;
  oisCal.autofocusDampingGel = 1;
  oisCal.signHx[0] = 1;
  oisCal.signHx[1] = -1;
  oisCal.calFudgeFactor = 1.0f;
  tempCoefficient = 1.07f;
  // The chip closes the focus loop itself: lens control runs its inner-loop
  // state machine on it.
  innerLoopAvailable = 1;
  // Reset runs as this class's own version here, even for a derived object. A failure is logged
  // and kept in resetFailed; the object still exists, so its creator cannot learn of it from the
  // pointer.
  if (Reset() != 0) LUMO_ERROR_AT(DbgLevelGet(), kSource, 368, "%s: Init failed\n", name);
}

CAutoFocusAD5844::~CAutoFocusAD5844() { Standby(true); }

// Powers the focus rail, then probes the main address, and the other variant's address only if the
// first read fails. A chip that answers at the main address with a different identity therefore
// ends the search. Returns nullptr when no AD5844 is found.
CAutoFocusDevice* CAutoFocusAD5844::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, u32 channel) {
  if (bus == nullptr) return nullptr;
  sPowerRailInfo rails;
  // Filled before the lookup so that a missing supply or rail leaves the GPIO field equal to
  // kNoLine.
  memset(&rails, 0xFF, sizeof rails);
  CPowerSupply* power = CPowerSupply::instance;
  u32 const* tokens = nullptr;
  if (power != nullptr && power->GetPowerRail(channel, kRailKind, &tokens) != 0) power->PowerRailMapping(tokens, &rails);
  u16 line = rails.gpio[kRailGpioField];
  if (line != kNoLine) {
    PowerLine(line, true);
    // The chip needs its supply up before the identity read; without a switched line there is
    // nothing to wait for.
    ISP_delay(0, 1);
  }
  u8 id[2] = {0, 0};
  CAutoFocusAD5844* d = nullptr;
  if (AutoFocusProbeRead(bus, kAddress, kRegId, id, 2) == 0) {
    // Only the low byte of the two-byte identity word is compared.
    if (id[1] == kIdentity5844) {
      d = new CAutoFocusAD5844(name, parent, bus, kAddress, false);
      if (d != nullptr) CLogger::Print("%s: %s AD5844 succeed!\n", name, "IsAttached");
    }
  } else if (AutoFocusProbeRead(bus, kAddressMT, kRegId, id, 2) == 0 && id[1] == kIdentity5844) {
    d = new CAutoFocusAD5844(name, parent, bus, kAddressMT, true);
    if (d != nullptr) CLogger::Print("%s: %s AD5844 succeed\n", name, "IsAttached");
  }
  if (d == nullptr) {
    // No device will take over the line, so the power given for the probe is withdrawn.
    PowerLine(line, false);
    return nullptr;
  }
  d->ChannelIdSet(channel);
  d->PowerRailUpdate(&rails);
  return d;
}

// The write leaves with the next Flush. Where a queued write has to reach the chip before a
// Write44 or Read44, flush in between, as ControlRegSet does before its control word.
int CAutoFocusAD5844::Queue44(u8 reg, u16 value) {
  if (workingBus == nullptr) return 1;
  return workingBus->EnqueueQuickWrite(controlAddress, reg, 1, value, 2, kFocusTimeout);
}

// Registers are 16 bits wide and travel high byte first, the order Read44 reassembles.
int CAutoFocusAD5844::Write44(u8 reg, u16 value) {
  if (workingBus == nullptr) return 1;
  u8 b[2] = {u8(value >> 8), u8(value)};
  return workingBus->Write(controlAddress, &reg, 1, b, 2, kFocusTimeout);
}

// On failure the result is non-zero and the value is set to 0, never left unset; value may be null
// when only the result matters.
int CAutoFocusAD5844::Read44(u8 reg, u16* value) {
  u8 b[2] = {0, 0};
  int rc = workingBus != nullptr ? workingBus->Read(controlAddress, &reg, 1, b, 2, kFocusTimeout) : 1;
  if (value != nullptr) *value = rc == 0 ? u16(b[0] << 8 | b[1]) : 0;
  return rc;
}

// This list and the one in TeleModule share no number. A module in neither answers false to both,
// so a new module number counts as neither wide nor tele until it is listed.
bool CAutoFocusAD5844::WideModule() const {
  switch (module) {
    case 13: case 23: case 25: case 35: case 44: case 49: case 57: case 88: return true;
    default: return false;
  }
}

bool CAutoFocusAD5844::TeleModule() const {
  switch (module) {
    case 14: case 24: case 26: case 36: case 54: case 60: case 63: return true;
    default: return false;
  }
}

int CAutoFocusAD5844::Info() const {
  // The base report comes first; the lines added below print stored members and read nothing from
  // the chip.
  CAutoFocusAD5843::Info();
  infoOutputter("  infdPeak / mcupPeak (11 bit DAC) = %d / %d\n", (int)aps.infdPeak, (int)aps.mcupPeak);
  KS_delay(0, 1);
  infoOutputter("  focus PWM %u, OIS PWM %u\n", (unsigned)focusPwmMode, (unsigned)oisPwmMode);
  KS_delay(0, 1);
  infoOutputter("**********************************************\n");
  infoOutputter("CAutoFocusAD5844::Ois Calibration Data: \n");
  infoOutputter("  Controller Version = %d, Controller Version IL = %d\n", (int)oisCal.controllerVersion,
                (int)oisCal.controllerVersionIL);
  infoOutputter("  hToMicrons = %d, %d\n", (int)oisCal.hToMicrons[0], (int)oisCal.hToMicrons[1]);
  infoOutputter("  micronsToB = %d, %d\n", (int)oisCal.micronsToB[0], (int)oisCal.micronsToB[1]);
  infoOutputter("  damping gel %s\n", oisCal.autofocusDampingGel ? "PRESENT" : "NOT PRESENT");
  infoOutputter("  Using new calculation: %s\n", (oisCal.oisCalFlags & 0x08) ? "Yes" : "No");
  KS_delay(0, 1);
  infoOutputter("CAutoFocusAD5844::Ois Inner Loop Data: \n");
  infoOutputter("  H to B X scaling = %f, H to B Y scaling = %f\n", (double)oisCal.hToBScaling[0],
                (double)oisCal.hToBScaling[1]);
  infoOutputter("  Em X correction = %f, EM Y correction = %f\n", (double)oisCal.emCorrection[0],
                (double)oisCal.emCorrection[1]);
  infoOutputter("  sph_Hall_Spin_Mode = %u, Hall swap = %u, signHx = %d, %d\n", (unsigned)oisCal.sph_Hall_Spin_Mode,
                (unsigned)((oisCal.oisCalFlags >> 4) & 1), (int)oisCal.signHx[0], (int)oisCal.signHx[1]);
  KS_delay(0, 1);
  infoOutputter("CAutoFocusAD5844::APS Calibration Data: \n");
  infoOutputter("  Camera Module = %u\n", (unsigned)module);
  infoOutputter("  Controller Version = %u, IL = %u, ZEMBA = %u\n", (unsigned)aps.controllerVersion,
                (unsigned)aps.controllerVersionIL, (unsigned)aps.controllerVersionZEMBA);
  infoOutputter("  afeGainReg = %#06x, apsCurrentBiasReg = %#06x, afeOffsetReg = %#06x, oisBiasReg = %#06x\n",
                (unsigned)afeGainReg, (unsigned)apsCurrentBiasReg, (unsigned)afeOffsetReg, (unsigned)oisBiasReg);
  infoOutputter("  Inner Loop Gain = %f\n", (double)apsInnerLoopGain);
  infoOutputter("  IL Gain Change:C0 = %f\n", (double)ilGainC0);
  infoOutputter("  IL Gain Change:C1 = %f\n", (double)ilGainC1);
  KS_delay(0, 1);
  infoOutputter("  Bottom End-Stop = %d, %u\n", (int)clamp.bottom, (unsigned)clamp.learnBottom);
  infoOutputter("  Top End-Stop = %d, %u\n", (int)clamp.top, (unsigned)clamp.learnTop);
  return 0;
}

// Brings the chip back to the stored state: control word, revision check, drives and biases, Hall
// trim, then the inner-loop image. It can be called again at any time after settings change, since
// what it sends comes from members and fixed tables.
int CAutoFocusAD5844::Reset() {
  Queue44(kReg44Control, 0x0800);
  int rc = Flush();
  u8 sub = kRegRevision, rev[2] = {0, 0};
  // A revision that cannot be read is taken as 0: unsupported.
  if (workingBus == nullptr || workingBus->Read(controlAddress, &sub, 1, rev, 2, kFocusTimeout) != 0)
    rev[0] = rev[1] = 0;
  hwRevision = u16(rev[0] << 8 | rev[1]);
  if (hwRevision == 0) {
    CLogger::Print("ERROR: deprecated hardware.  This device is not supported \n");
  } else {
    ControlRegSet(0);
    static u8 const regs[] = {kReg44Status, kReg44OisX, kReg44OisY, kReg44Focus, 0x0E, 0x0F, 0x10, 0x13, 0x16, 0x19};
    static u16 const values[] = {0x0000, 0x1000, 0x0000, 0x1000, 0x0A02, 0x040F, 0x0018, 0x75D5, 0x73E5, 0x0111};
    // The bound is a count only because regs holds single bytes; both tables must keep the same
    // length and order. The 0x1000 for the X and focus drives is drive 0 with PWM mode 2 in bits
    // 11 and 12.
    for (u32 i = 0; i < sizeof regs; ++i) Write44(regs[i], values[i]);
    Queue44(kReg44OisBias, oisBiasReg);
    Queue44(kReg44ApsBias, apsCurrentBiasReg);
    Queue44(kReg44AfeGain, afeGainReg);
    Queue44(kReg44AfeOffset, afeOffsetReg);
    Queue44(kReg44Arc, arcValue);
    rc = Flush();
  }
  // Each trim is cut to 8 bits so that it cannot spill into its neighbour: trims 3 and 5 give
  // 0x0503.
  Queue44(kReg44HallTrim, u16((hallOffsetTrim[0] & 0xFF) | (hallOffsetTrim[1] & 0xFF) << 8));
  rc = Flush();
  InitInnerLoop();
  KS_delay(0, 1);
  // The loops are disabled and open after every reset.
  apsLoopEnabled = apsLoopClosed = oisLoopEnabled = oisLoopClosed = 0;
  // Without focus control the lens is held at the fixed position, turned from an unsigned code
  // into a signed one around mid-scale and limited to +/-1023. It must follow the clearing of the
  // loop flags, because ApsDACWrite chooses its register by them.
  if (focusEnabled == 0) {
    s32 c = s32(fixedFocusPosition) - kMidScale;
    rc = ApsDACWrite(i16(c < -1023 ? -1023 : c > 1023 ? 1023 : c), false);
  }
  if (oisBiasOn == 0 || apsBiasOn == 0) {
    u16 v = 0;
    if (Read44(kReg44Control, &v) == 0) {
      // Clears bits 5 and 8, the pair SetAPSBias sets; the next mask clears bits 4 and 7, the pair
      // SetOISBias sets.
      if (apsBiasOn == 0) v &= 0x0EDF;
      if (oisBiasOn == 0) v &= 0x0F6F;
      Queue44(kReg44Control, v);
      rc = Flush();
    }
  }
  gravityValid = 0;
  resetFailed = rc != 0 ? 1 : 0;
  return rc;
}

int CAutoFocusAD5844::ControlRegSet(u32) {
  // Bits 0 and 1 are set in 0x57FF, which leaves the stabilisation and focus loops open; the Close
  // methods clear them.
  Queue44(kReg44LoopOpen, u16(0x57FF | ((oisCal.oisCalFlags >> 4) & 1) << 15));
  // The drive is an 11-bit two's-complement field with the PWM mode above it: drive -1 in mode 2
  // gives 0x17FF.
  Queue44(kReg44Focus, u16((focusDrive & 0x7FF) | focusPwmMode << 11));
  Queue44(kReg44OisX, u16((oisDriveX & 0x7FF) | (oisPwmMode & 3) << 11));
  Queue44(kReg44OisY, u16(oisDriveY & 0x7FF));
  Flush();
  // The drive registers now match the stored drives and modes, so no forced rewrite is pending.
  focusRewrite = oisRewrite = 0;
  // Bit 9 is the thermal shutdown enable. The masks then remove the bias bits of a part that is
  // off: with shutdown enabled, 0x07BF becomes 0x069F without the APS bias and 0x060F without
  // either. The word goes out after the flushed drives, so a bias never precedes them here.
  u16 word = thermalShutdownEnable != 0 ? 0x07BF : 0x05BF;
  if (apsBiasOn == 0) word &= 0x069F;
  if (oisBiasOn == 0) word &= 0x072F;
  Write44(kReg44Control, word);
  CLogger::Print("%s: %s Sending control reg\n", name, "ControlRegSet");
  return 0;
}

// Returns 0 on success, the reverse sense of IsDeviceActive. A null or dummy bus counts as
// started; otherwise the chip gets a second look after a delay before 1 is returned.
int CAutoFocusAD5844::Start() {
  if (workingBus == nullptr || workingBus->IsDummy()) return 0;
  Queue44(kReg44Start, 0x00E3);
  Flush();
  if (IsDeviceActive()) return 0;
  KS_delay(0, 1);
  if (IsDeviceActive()) return 0;
  KS_delay(0, 1);
  CLogger::Print("%s: %s AD5844 device inactive after %u tries\n", name, "Start", 2u);
  return 1;
}

int CAutoFocusAD5844::IsDeviceActive() {
  u8 sub = kReg44Control, b[2] = {0, 0};
  if (workingBus == nullptr || workingBus->Read(controlAddress, &sub, 1, b, 2, kFocusTimeout) != 0) {
    CLogger::Print("%s: %s I2C read failed\n", name, "IsDeviceActive");
    return 0;
  }
  // The top three bits of the control register are ignored; a one in the other thirteen means
  // active. A failed read above counts as inactive.
  return ((b[0] & 0x1F) | b[1]) != 0 ? 1 : 0;
}

u32 CAutoFocusAD5844::GetThermalShutdownStatus(sAFTSDDetectionVar const*) {
  u8 sub = kReg44Status, b[2] = {0, 0};
  // A status that cannot be read is no shutdown.
  if (workingBus == nullptr || workingBus->Read(controlAddress, &sub, 1, b, 2, kFocusTimeout) != 0) return 0;
  CLogger::Print("%s: %s Status %#04x\n", name, "GetThermalShutdownStatus", unsigned(b[0] << 8 | b[1]));
  // The shutdown flag is bit 6 of the status word.
  return (b[1] >> 6) & 1;
}

float CAutoFocusAD5844::GetLensTemperture() {
  // Uses a 12-bit field of the last stored position packet and reads nothing itself, so the result
  // is only as fresh as that packet. Bytes 0x06 and 0xB0 give 1712, and (1712 - 1569) / 5.72 is
  // 25.0.
  s32 raw = s32((measurement[7] & 0x0F) << 8 | measurement[8]);
  return float(raw - 1569) / 5.72f;
}

// For example, 0x0201 selects stabilisation mode 2 and focus mode 1.
void CAutoFocusAD5844::SetPWM(u32 modes) { SetPWM(i8((modes >> 8) & 0xFF), i8(modes & 0xFF)); }

void CAutoFocusAD5844::SetPWM(i8 oisMode, i8 focusMode) {
  oisPwmMode = u16(oisMode & 3);
  focusPwmMode = u16(focusMode & 3);
  // The mode shares a register with the drive, so changing it means sending an unchanged drive
  // again; the flag is raised first to mark that register as out of date.
  focusRewrite = 1;
  ApsSetRawActuatorValue(focusDrive);
  // Only the X register carries the stabilisation mode, so Y needs no rewrite.
  Queue44(kReg44OisX, u16((oisDriveX & 0x7FF) | oisPwmMode << 11));
  Flush();
  oisRewrite = 0;
}

// The argument is ignored. The read keeps the other control bits, and if it fails oisBiasOn stays
// 0, so a later call tries again.
void CAutoFocusAD5844::SetOISBias(u32) {
  if (oisBiasOn != 0) return;
  u16 v = 0;
  if (Read44(kReg44Control, &v) != 0) return;
  Queue44(kReg44Control, u16(v | 0x0090));
  Flush();
  oisBiasOn = 1;
}

void CAutoFocusAD5844::SetAPSBias(u32) {
  if (apsBiasOn != 0) return;
  u16 v = 0;
  if (Read44(kReg44Control, &v) != 0) return;
  // Bits 5 and 8 are the APS bias pair, as opposed to bits 4 and 7 for stabilisation.
  Queue44(kReg44Control, u16(v | 0x0120));
  Flush();
  apsBiasOn = 1;
}

// ---- inner loop ----

void CAutoFocusAD5844::FilterSet(u32* pq, float gain, float second) {
  // Both results are 19-bit two's complement but scaled differently: gain by 2^14 (range -16 to
  // just under 16), second by 2^18 (-1 to just under 1). Gain 1.5 gives 0x06000 and second -0.5
  // gives 0x60000.
  pq[0] = u32(i32(gain * 16384.0f)) & 0x7FFFF;
  pq[1] = u32(i32(second * 262144.0f)) & 0x7FFFF;
}

// Splits two 19-bit values over three registers: the top 16 bits of each, then both low 3-bit
// remainders in bits 15..13 and 7..5. The defaults 0x0F186 and 0x5F63F go out as 0x1E30, 0xBEC7
// and 0xC0E0.
void CAutoFocusAD5844::LoopFilterWrite(u8 r, u32 const* pq) {
  u32 p = pq[0], q = pq[1];
  Write44(r, u16((p >> 11 & 0xFF) << 8 | (p >> 3 & 0xFF)));
  Write44(u8(r + 1), u16((q >> 11 & 0xFF) << 8 | (q >> 3 & 0xFF)));
  Write44(u8(r + 2), u16((p & 7) << 13 | (q & 7) << 5));
  Write44(0x00, 0x0000);
}

// Changes only the stored image; InitInnerLoop sends it. A null pointer on either side leaves the
// image as it was.
void CAutoFocusAD5844::NotchConfigSet(AD5844NotchConfig* out, sInnerLoopNotchParams const* in) {
  if (out == nullptr || in == nullptr) return;
  out->enable = in->enable;
  out->A = Coefficient(in->A);
  out->B = Coefficient(in->B);
  out->C = Coefficient(in->C);
  out->D = Coefficient(in->D);
}

// Takes five registers: the top 16 bits of A to D, then their low nibbles packed with A highest. A
// = 0x12345 puts 0x1234 in the first and 5 in bits 15..12 of the last. The enable flag is not sent
// here; the second notch's flag shapes the loop-enable words instead.
void CAutoFocusAD5844::NotchParamWrite(u16 r, AD5844NotchConfig const* c) {
  if (c == nullptr) return;
  u32 const k[4] = {c->A, c->B, c->C, c->D};
  for (u32 i = 0; i < 4; ++i) Write44(u8(r + i), u16((k[i] >> 12 & 0xFF) << 8 | (k[i] >> 4 & 0xFF)));
  Write44(u8(r + 4), u16(((c->A & 0xF) << 4 | (c->B & 0xF)) << 8 | (c->C & 0xF) << 4 | (c->D & 0xF)));
}

// Sends the whole inner-loop image and leaves both loops disabled, so parameters stored earlier
// take effect here. The queued groups are flushed before the synchronous notch and filter writes
// to keep the register order.
void CAutoFocusAD5844::InitInnerLoop() {
  Write44(kReg44LoopReset, 0x0204);
  Write44(kReg44LoopReset, 0x0000);
  Write44(kReg44FocusLoop, 0x0006);
  for (u32 i = 0; i < 4; ++i) Queue44(u8(kReg44Geometry + i), u16(geometry[i]));
  Flush();
  for (u32 i = 4; i < 12; ++i) Queue44(u8(kReg44Geometry + i), u16(geometry[i]));
  Flush();
  for (u32 i = 0; i < 3; ++i) Queue44(u8(kReg44FocusInteraction + i), u16(focusInteraction[i]));
  Flush();
  NotchParamWrite(kReg44OisXNotch1, &oisXNotch[0]);
  NotchParamWrite(kReg44OisXNotch2, &oisXNotch[1]);
  NotchParamWrite(kReg44OisYNotch1, &oisYNotch[0]);
  NotchParamWrite(kReg44OisYNotch2, &oisYNotch[1]);
  NotchParamWrite(kReg44FocusNotch1, &focusNotch[0]);
  NotchParamWrite(kReg44FocusNotch2, &focusNotch[1]);
  LoopFilterWrite(kReg44OisXFilter, oisXFilter);
  LoopFilterWrite(kReg44OisYFilter, oisYFilter);
  LoopFilterWrite(kReg44FocusFilter, focusFilter);
  // The parameter is a signed 20-bit number: its top 16 bits, then its low 4.
  i32 param = i32(focusLoopParam << 12) >> 12;
  Queue44(kReg44FocusParam, u16(param >> 4));
  // Shares its register with a fixed 0x5 in the low bits: parameter 0x12345 is sent as 0x1234 and
  // then 0x5005.
  Queue44(u8(kReg44FocusParam + 1), u16((focusLoopParam & 0xF) << 12 | 0x5));
  Queue44(kReg44OisLoop, u16(hallSpinBits << 14 | 0x0006));
  Flush();
}

// Updates the image without touching the chip. A notch whose enable is 0 in the input is skipped,
// so the stored notch keeps its coefficients and its enable flag.
void CAutoFocusAD5844::ApsInnerLoopParamSet(sInnerLoopParams const* in) {
  if (in == nullptr) return;
  sInnerLoopParams const& p = *in;
  apsInnerLoopGain = p.gain;
  FilterSet(focusFilter, p.gain, p.second);
  if (p.notch1.enable != 0) NotchConfigSet(&focusNotch[0], &p.notch1);
  if (p.notch2.enable != 0) NotchConfigSet(&focusNotch[1], &p.notch2);
}

// Unlike ApsInnerLoopParamSet this reaches the chip at once, in one six-byte write laid out like
// LoopFilterWrite's three registers. The second coefficient is resent unchanged, and the image is
// updated too, so the gain outlasts a reset.
void CAutoFocusAD5844::ApsInnerLoopGainSet(float g) {
  apsInnerLoopGain = g;
  focusFilter[0] = u32(i32(g * 16384.0f)) & 0x7FFFF;
  u32 p = focusFilter[0], q = focusFilter[1];
  u8 reg = kReg44FocusFilter;
  u8 const b[6] = {u8(p >> 11), u8(p >> 3), u8(q >> 11), u8(q >> 3), u8((p & 7) << 5), u8((q & 7) << 5)};
  if (workingBus != nullptr) workingBus->Write(controlAddress, &reg, 1, b, 6, kFocusTimeout);
}

void CAutoFocusAD5844::OisInnerLoopParamSet(sInnerLoopParams const* x, sInnerLoopParams const* y) {
  // Both axes are required, so one can never be updated without the other.
  if (x == nullptr || y == nullptr) return;
  FilterSet(oisXFilter, x->gain, x->second);
  if (x->notch1.enable != 0) NotchConfigSet(&oisXNotch[0], &x->notch1);
  if (x->notch2.enable != 0) NotchConfigSet(&oisXNotch[1], &x->notch2);
  FilterSet(oisYFilter, y->gain, y->second);
  if (y->notch1.enable != 0) NotchConfigSet(&oisYNotch[0], &y->notch1);
  if (y->notch2.enable != 0) NotchConfigSet(&oisYNotch[1], &y->notch2);
}

// Order is enable, then close; and open, then disable. Disabling a closed loop is refused with 1,
// while asking for the present state returns 0 without bus traffic.
int CAutoFocusAD5844::ApsInnerLoopEnable(bool on) {
  if ((on ? 1 : 0) == apsLoopEnabled) return 0;
  if (apsLoopClosed != 0 && !on) return 1;
  CLogger::Print("%s %s\n", "ApsInnerLoopEnable", on ? "Enable" : "Disable");
  // Bit 1 is dropped when the second notch is enabled: 0x25 with it, 0x27 without.
  Queue44(kReg44FocusLoop, on ? u16(0x27 ^ (focusNotch[1].enable != 0 ? 2 : 0)) : u16(0x06));
  Flush();
  apsLoopEnabled = on ? 1 : 0;
  return 0;
}

int CAutoFocusAD5844::ApsInnerLoopClose(bool close) {
  if ((close ? 1 : 0) == apsLoopClosed) return 0;
  if (close && apsLoopEnabled == 0) return 1;
  CLogger::Print("%s %s\n", "ApsInnerLoopClose", close ? "Close" : "Open");
  u16 open = 0, control = 0;
  // The loop-open register also holds the stabilisation loop's bit 0 and the Hall swap in bit 15,
  // so it is read back and only bit 1 is changed; a set bit means open.
  Read44(kReg44LoopOpen, &open);
  Read44(kReg44FocusLoop, &control);
  Queue44(kReg44FocusLoop, u16(control | 0x0008));
  Queue44(kReg44LoopOpen, close ? u16(open & ~0x0002) : u16(open | 0x0002));
  Flush();
  // From here on ApsDACWrite sends its code as the loop's target instead of as a direct drive.
  apsLoopClosed = close ? 1 : 0;
  return 0;
}

int CAutoFocusAD5844::OisInnerLoopEnable(bool on) {
  if ((on ? 1 : 0) == oisLoopEnabled) return 0;
  if (oisLoopClosed != 0 && !on) return 1;
  CLogger::Print("%s %s\n", "OisInnerLoopEnable", on ? "Enable" : "Disable");
  // Both axes share one bit: it is 2 only when neither axis has its second notch enabled. With
  // zero spin bits the enable word is 0x1017 then, and 0x1015 if either notch is on.
  u16 bypass = oisXNotch[1].enable != 0 ? 0 : u16(((oisYNotch[1].enable != 0 ? 1 : 0) << 1) ^ 2);
  Queue44(kReg44OisLoop, on ? u16(hallSpinBits << 14 | 0x1015 | bypass) : u16(hallSpinBits << 14 | 0x0006));
  Flush();
  oisLoopEnabled = on ? 1 : 0;
  return 0;
}

int CAutoFocusAD5844::OisInnerLoopClose(bool close) {
  if ((close ? 1 : 0) == oisLoopClosed) return 0;
  if (close && oisLoopEnabled == 0) return 1;
  CLogger::Print("%s %s\n", "OisInnerLoopClose", close ? "Close" : "Open");
  u16 open = 0, control = 0;
  Read44(kReg44LoopOpen, &open);
  Read44(kReg44OisLoop, &control);
  Queue44(kReg44OisLoop, u16(control | 0x0008));
  // Stabilisation uses bit 0 of the shared register; focus keeps bit 1.
  Queue44(kReg44LoopOpen, close ? u16(open & ~0x0001) : u16(open | 0x0001));
  Flush();
  oisLoopClosed = close ? 1 : 0;
  return 0;
}

// Turns the calibration record into the twelve geometry words and the micron-to-field matrix with
// its inverse. It sends nothing, so InitInnerLoop must follow for the chip to use the words.
// micronsToB must be non-zero on both axes, since their ratio is used as a factor and as a
// divisor.
void CAutoFocusAD5844::OisCalibrationInnerLoopDataSet() {
  sOisCalData const& c = oisCal;
  // A Hall sign of -1 adds half a turn, which negates both the sine and the cosine taken from the
  // angle.
  double hx = double(c.radiansFromXtoH[0]) + (c.signHx[0] == -1 ? kPi : 0.0);
  double hy = double(c.radiansFromXtoH[1]) + (c.signHx[1] == -1 ? kPi : 0.0);
  float r = float(c.micronsToB[1]) / float(c.micronsToB[0]);
  // The scales differ by group and set the range an i16 can hold: 2^11 here (below 16), 2^14 for
  // words 2 to 7 (below 2), 2^12 for words 8 to 11 (below 8). A scaling of 1.5 is stored as 3072.
  geometry[0] = i16(i32(c.hToBScaling[0] * 2048.0f));
  geometry[1] = i16(i32(c.hToBScaling[1] * 2048.0f));
  geometry[2] = i16(i32(c.emCorrection[0] * 16384.0f));
  geometry[3] = i16(i32(c.emCorrection[1] * 16384.0f));
  bool swap = (c.oisCalFlags & 0x10) != 0;
  // With the swap, the two Hall angles trade places and the ratio r moves to the other terms of
  // the matrix.
  float a = float(swap ? hy : hx), b = float(swap ? hx : hy);
  float m[4];
  if (!swap) {
    m[0] = cosf(a), m[1] = r * sinf(a), m[2] = cosf(b) / r, m[3] = sinf(b);
  } else {
    m[0] = cosf(a) / r, m[1] = sinf(a), m[2] = cosf(b), m[3] = r * sinf(b);
  }
  for (int i = 0; i < 4; ++i) geometry[4 + i] = i16(i32(m[i] * 16384.0f));
  float bx = c.radiansFromXtoB[0], by = c.radiansFromXtoB[1];
  // This equals sin(by - bx): 1 or -1 for perpendicular axes, 0 for parallel ones. With bx = 0 and
  // by a quarter turn, q is 1 and words 8 to 11 become 4096, 0, 0, 4096.
  float q = cosf(bx) * sinf(by) - cosf(by) * sinf(bx);
  float B[4] = {sinf(by) * q, -r * sinf(bx) * q, (-cosf(by) / r) * q, cosf(bx) * q};
  for (int i = 0; i < 4; ++i) geometry[8 + i] = i16(i32(B[i] * 4096.0f));
  float sX = micronsToBScaled[0], sY = micronsToBScaled[1];
  // The off-diagonal terms are crossed on purpose of layout: mb comes from B[2] with the Y scale
  // and mc from B[1] with the X scale.
  float ma = B[0] * sX / 256, mb = B[2] * sY / 256, mc = B[1] * sX / 256, md = B[3] * sY / 256;
  micronToField[0] = ma, micronToField[1] = mb, micronToField[2] = mc, micronToField[3] = md;
  float det = ma * md - mc * mb;
  // A zero determinant has no inverse, so fieldToMicron then keeps its previous values.
  if (det != 0) {
    fieldToMicron[0] = md / det, fieldToMicron[1] = -mb / det;
    fieldToMicron[2] = -mc / det, fieldToMicron[3] = ma / det;
  }
}

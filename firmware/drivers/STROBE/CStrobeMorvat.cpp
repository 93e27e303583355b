/*
 * Runs a laser projector over I2C: probing and bring-up, enable and standby, intensity, converter
 * readings, fault decoding and a thermal cut-out. IsAttached builds the driver and calls Reset,
 * which loads the register table, reads the module's stored settings and finds the safety state
 * that later status calls reuse. Enabling goes through LEDTorchControl or Standby, which keep
 * inStandby and laserState in step with register 0x55. Many methods take the resource lock and
 * call others that take it too, so the lock has to allow nesting by its owner. Boot-time fault
 * bytes are kept as a fallback for when the chip stops answering.
 */
#include "drivers/STROBE/CStrobeMorvat.h"

#include <math.h>
#include <rtxcapi.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

char const kSource[] = "drivers/STROBE/CStrobeMorvat";
u32 const kTimeout = CSMBusController::kDefaultTimeout;

// Register and value pairs for Reset. A first byte of 0xFF ends the list and 0xFE would mean a
// delay, so neither can be used as a register here; the 0xFF values in the second column are plain
// data. Registers 0x54 (intensity) and 0x55 (enable) are zeroed near the top, so the projector is
// off while the rest is written.
u8 const kInitList[][2] = {{0x3E, 0xFF}, {0x54, 0x00}, {0x55, 0x00}, {0x25, 0x7F}, {0x26, 0x7F}, {0x27, 0x7F},
                           {0x28, 0x7F}, {0x29, 0x7F}, {0x2A, 0x00}, {0x2B, 0x00}, {0x2C, 0x00}, {0x2D, 0x00},
                           {0x30, 0x00}, {0x31, 0xFF}, {0x32, 0xFF}, {0x33, 0xFF}, {0x34, 0xFF}, {0x35, 0xFF},
                           {0x36, 0xFF}, {0x37, 0xFF}, {0x38, 0x00}, {0x39, 0x00}, {0x3A, 0x00}, {0x3B, 0x00},
                           {0x3C, 0x60}, {0x3D, 0x00}, {0x3F, 0x00}, {0xFF, 0x00}};
// Maps a two-bit code from the chip to an intensity: code 1 gives 0xB2, code 3 gives 0.
u8 const kBankCodes[4] = {0xAA, 0xB2, 0xA1, 0x00};
// Indexed by the value GetProjectorStatus returns, so the order has to follow the safety state
// enum.
char const* const kStateNames[4] = {"UNARMED", "ARMED", "SOFT BRICKED", "HARD BRICKED"};

bool Read(CSMBusController* bus, u8 address, u8 reg, u8* out, u32 n) {
  return bus != nullptr && bus->Read(address, &reg, 1, out, n, kTimeout) == 0;
}
bool Write(CSMBusController* bus, u8 address, u8 reg, u8 value) {
  return bus != nullptr && bus->Write(address, &reg, 1, &value, 1, kTimeout) == 0;
}
// The 16 is the width of the register number, sent high byte first; the value is one byte.
// Register 0x01EA goes out as 0x01, 0xEA.
bool Write16(CSMBusController* bus, u16 reg, u8 value) {
  u8 const sub[2] = {u8(reg >> 8), u8(reg)};
  return bus != nullptr && bus->Write(CStrobeMorvat::kCompanionAddress, sub, 2, &value, 1, kTimeout) == 0;
}
// Takes back one bus error after a probe that is allowed to fail. Adding u32(-1) subtracts one in
// 32-bit arithmetic; the zero test keeps the counter from wrapping to its maximum.
void UndoCount(CSMBusController* bus) {
  if (bus != nullptr && bus->ErrorCountGet() != 0) bus->ErrorCountAdd(u32(-1));
}

}  // namespace

// Solves the divider for the thermistor, R = v * 15000 / (1.8 - v), then applies the beta equation
// with 10000 ohms at 298.15 K and beta 3350.5; 998951.575 is 3350.5 * 298.15. At 0.72 V, R is
// 10000 and the result is 25 degrees C. Voltages at or beyond either rail, and NaN, give -999
// instead of a bad division or logarithm.
float CStrobeMorvat::NtcTemperature(float v) {
  if (!(v > 0.0f && v < 1.8f)) return -999.0f;
  return float(998951.575 / (log((double(v) * 15000 / (1.8 - double(v))) / 10000) * 298.15 + 3350.5) - 273.15);
}

// Returns 0 on success and 1 on failure. The first read and the over-voltage part are tolerant:
// failures there are uncounted, findings are only logged, and neither changes the result.
int CStrobeMorvat::ResetI2C(CSMBusController* bus, u8* address) {
  u8 a = kAddress;
  if (address != nullptr) *address = a;
  u8 v = 0;
  if (!Read(bus, a, 0x00, &v, 1)) UndoCount(bus);
  u8 state = 0;
  if (Read(bus, kOvpAddress, 0x14, &state, 1)) {
    CLogger::Log("Morvat OVP FSM State: %hhu\n", state);
    // State 3 is the one accepted as good, which is why its slot in the name table is null.
    if (state != 3) {
      static char const* const kNames[5] = {"State Reset", "State OVP CHECK 1", "State Auto BIST", nullptr,
                                            "State OVP Fault"};
      if (state < 5 && kNames[state] != nullptr) CLogger::Log("MORVATOVP Fault Decode 0x14: %s\n", kNames[state]);
      u8 f = 0;
      if (Read(bus, kOvpAddress, 0x10, &f, 1)) {
        CLogger::Log("Morvat OVP FSM State is bad! Fault: %hhu\n", f);
        static char const* const kBits[8] = {"VDDA", "VDDIO", "VDDLASER", "BIST", "CLOCK", "BIST_POR", "BRICK", "NVM"};
        for (u32 b = 0; b < 8; ++b)
          if ((f >> b) & 1) CLogger::Log("MORVATOVP Fault Decode 0x10 bit %u: FAULT_OVP_%s\n", b, kBits[b]);
      }
    }
  } else {
    UndoCount(bus);
  }
  // From here on a failed transfer ends the bring-up. Write16 also fails on a null bus, so the
  // direct bus->Read below never sees one.
  if (!Write16(bus, 0x01EA, 0x02)) return 1;
  ISP_delay(0, 10);
  u8 const sub[2] = {0x01, 0xEA};
  u8 back = 0;
  if (bus->Read(kCompanionAddress, sub, 2, &back, 1, kTimeout) != 0) return 1;
  ISP_delay(0, 10);
  if (!Write(bus, a, 0x60, 0x80)) return 1;
  ISP_delay(0, 10);
  if (!Write16(bus, 0x0116, 0x00)) return 1;
  ISP_delay(0, 10);
  u8 id[2];
  Read(bus, a, 0x00, id, 2);
  return 0;
}

// Returns a new driver that the caller owns, or null. The bring-up has to come before the ID read,
// and the ID must be 0x0E, 0x75. An object that could not get a lock from the pool is deleted,
// because Lock and Unlock silently do nothing without one.
CStrobeDriver* CStrobeMorvat::IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long) {
  if (bus == nullptr) return nullptr;
  u8 address = kAddress;
  u8 id[2] = {0, 0};
  if (ResetI2C(bus, &address) != 0 || !Read(bus, address, 0x00, id, 2)) {
    UndoCount(bus);
    return nullptr;
  }
  CLogger::Log("MORVAT %s (Addr=0x%x) ID=0x%x%x\n", "B0", address, id[0], id[1]);
  if (id[0] != 0x0E || id[1] != 0x75) return nullptr;
  CStrobeMorvat* m = new CStrobeMorvat(name, parent, bus, address);
  if (m == nullptr) return nullptr;
  if (!m->Ready() || m->lock == 0) {
    delete m;
    return nullptr;
  }
  m->Reset();
  return m;
}

// The values are placeholders until Reset runs: the bank intensities come from the chip, and
// bootFaults stays 0xFF until GetSafetyState reads the fault registers. powerOn starts at 1, so
// PowerOn does nothing before a PowerOff.
CStrobeMorvat::CStrobeMorvat(char const* name, CObject* parent, CSMBusController* bus, u8 address)
    : CStrobeDriver(name, parent, nullptr, 0x30, bus),
      thermalOff(0),
      inStandby(0),
      tamperFault(0),
      bypassTemperature(0),
      intensityCode(0),
      lock(0),
      laserState(2),
      savedState(2),
      safetyState(kUnarmed),
      intensityScale(1.0f),
      i2cAddress(address),
      bankIntensity{0xAA, 0xAA, 0xAA, 0xAA},
      laserSupplyVolt(0.0f),
      bootFaults{0xFF, 0xFF, 0xFF, 0xFF},
      moduleRevision(0) {
  currentBus = bus;
  defaultBus = bus;
  if (CResourcePool::instance != nullptr) lock = CResourcePool::instance->ObjectAcquire();
  if (lock != 0) KS_defres(RESOURCE(lock), 1);
  powerOn = 1;
}

CStrobeMorvat::~CStrobeMorvat() {
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
}

// Waits for the resource. Reset holds it while calling TofSetLaserIntensity and ADCMeasurement,
// which lock again, so each Lock needs its own Unlock on every return path.
void CStrobeMorvat::Lock() {
  if (lock != 0) KS_lockw(RESOURCE(lock));
}
void CStrobeMorvat::Unlock() {
  if (lock != 0) KS_unlock(RESOURCE(lock));
}
bool CStrobeMorvat::ReadReg(u8 address, u8 reg, u8* out, u32 n) { return Read(currentBus, address, reg, out, n); }
bool CStrobeMorvat::WriteReg(u8 reg, u8 value) { return Write(currentBus, i2cAddress, reg, value); }

// The order matters: moduleRevision is read before ValidateTamperTrace, which picks its pull-up by
// it, and the table is written before the safety state is sampled. If the bring-up fails, the
// error is returned with the remaining members untouched.
int CStrobeMorvat::Reset() {
  SetWDTInterval(0);
  Lock();
  u8 scratch = 0;
  int const rc = ResetI2C(currentBus, &scratch);
  if (rc != 0) {
    Unlock();
    return rc;
  }
  u8 const sub[2] = {0x00, 0x04};
  if (currentBus->Read(kEepromAddress, sub, 2, &moduleRevision, 1, kTimeout) != 0) moduleRevision = 0;
  laserState = 3;
  TofSetLaserIntensity(0);
  u8 v = 0;
  // Steps of 0.05 V from 4.75 V: a raw 50 is 7.25 V. A failed read keeps the previous value.
  if (ReadReg(i2cAddress, 0x2E, &v)) laserSupplyVolt = float(v) * 0.05f + 4.75f;
  u8 otp[2] = {0, 0};
  if (ReadReg(i2cAddress, 0x2F, otp, 2)) {
    // Four two-bit codes packed over two bytes; the third straddles them, with its high bit in bit
    // 0 of the first byte and its low bit in bit 7 of the second. Bytes 0x25, 0x90 give codes 1,
    // 1, 3, 1, hence intensities 0xB2, 0xB2, 0x00, 0xB2.
    u32 const codes[4] = {u32(otp[0] >> 5) & 3, u32(otp[0] >> 2) & 3, (u32(otp[0] & 1) << 1) | (otp[1] >> 7),
                          u32(otp[1] >> 4) & 3};
    for (u32 b = 0; b < 4; ++b) bankIntensity[b] = kBankCodes[codes[b]];
    CLogger::Log("Morvat OTP Bank intensity: B0=0x%x, B1=0x%x, B2=0x%x, B3=0x%x\n", bankIntensity[0],
                 bankIntensity[1], bankIntensity[2], bankIntensity[3]);
  }
  for (u32 i = 0; i < sizeof kInitList / 2 && kInitList[i][0] != 0xFF; ++i) {
    if (kInitList[i][0] == 0xFE)
      ISP_delay(0, kInitList[i][1]);
    else
      WriteReg(kInitList[i][0], kInitList[i][1]);
  }
  // Standby returns early when the flag already matches, so without this a following
  // Standby(false) would never write the enable.
  inStandby = 1;  // 0x55 is 0 after the list
  // The table has just written 0 to 0x54; the cached code must agree, since TofSetLaserIntensity
  // skips the write when they are equal.
  intensityCode = 0;
  // A state that cannot be determined comes back as 0xFFFFFFFF, which the range test keeps out of
  // the name table.
  u32 const s = GetProjectorStatus(3, false);
  if (s < 4) CLogger::Log("Morvat state: %s\n", kStateNames[s]);
  ValidateTamperTrace(nullptr);
  Unlock();
  return 0;
}

// Register 0x55 has the opposite sense to the argument: entering writes 0, leaving writes 1. The
// state before standby is saved and put back on leaving; a repeated call returns early so that
// savedState is not overwritten with the standby state 1.
int CStrobeMorvat::Standby(bool enter) {
  if (u8(enter) == inStandby) return 0;
  inStandby = enter ? 1 : 0;
  WriteReg(0x55, enter ? 0 : 1);
  if (enter) {
    savedState = laserState;
    laserState = 1;
  } else {
    laserState = savedState;
  }
  return 0;
}

// Modes 0 and 2 enable the projector and 6 puts it in standby; other modes change nothing while
// permitted. An expired watchdog or a lockState below 1 forces standby whatever the mode.
void CStrobeMorvat::LEDTorchControl(u32 mode) {
  Lock();
  // These flags only produce a message. The cool-down path in ProjectorTemperatureReadGet calls
  // with mode 0 while thermalOff is still 1 and relies on getting through.
  if (powerOn == 0 || thermalOff != 0 || tamperFault != 0)
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, __LINE__, "%s: PROJECTOR IS OFF.\n", name);
  bool const expired = WDTExpired() != 0;
  bool const permitted = lockState >= 1;
  if (!expired && mode != 6 && permitted) {
    if (mode == 0 || mode == 2) {
      // A chip that does not take the enable (unpowered, silent) is not
      // firing: the state stays as it was.
      if (WriteReg(0x55, 0x01)) {
        inStandby = 0;
        laserState = 4;
      } else if (dbgLevel >= 10) {
        CLogger::Error("ERR: ", kSource, __LINE__, "%s: PROJECTOR ENABLE NOT TAKEN.\n", name);
      }
    }
  } else {
    Standby(true);
    if (mode == 6 || permitted) {
      if (!expired)
        CLogger::Log("PROJECTOR Standby.\n");
      else if (dbgLevel >= 10)
        CLogger::Error("ERR: ", kSource, __LINE__, "%s: PROJECTOR WDT EXPIRED.\n", name);
    } else if (dbgLevel >= 10) {
      CLogger::Error("ERR: ", kSource, __LINE__, "%s: PROJECTOR ON DENIED.\n", name);
    }
  }
  Unlock();
}

void CStrobeMorvat::PowerOn() {
  if (powerOn != 0) return;
  // Cleared before Reset, because Reset may set tamperFault again from a fresh trace measurement.
  thermalOff = inStandby = tamperFault = bypassTemperature = intensityCode = 0;
  powerOn = 1;
  intensityScale = 1.0f;
  Reset();
  Standby(false);
}

void CStrobeMorvat::PowerOff() {
  Lock();
  // Has to come before laserState is zeroed, since Standby saves the current state for later.
  Standby(true);
  laserState = 0;
  powerOn = 0;
  Write16(currentBus, 0x01EA, 0x00);
  Unlock();
}

// Starts a conversion with bit 7 and the channel from bit 2 up (channel 3 writes 0x8C), then polls
// until bit 6 clears. The result has ten bits, the top two in the first byte, with 1023 meaning
// 1.6 V: bytes 0x02, 0x00 are 512, about 0.80 V. Callers must compare with kNoReading before
// trusting the value as a voltage.
float CStrobeMorvat::ADCMeasurement(eMorvatAdcCh channel) {
  Lock();
  float result = kNoReading;
  if (WriteReg(0x50, u8(0x80 | (u32(channel) << 2)))) {
    // The busy bit is polled a bounded number of times; a converter that
    // never finishes, like a failed read, gives no reading.
    for (u32 poll = 0; poll < kConverterPolls; ++poll) {
      u8 r[2];
      if (!ReadReg(i2cAddress, 0x50, r, 2)) break;
      if ((r[0] & 0x40) == 0) {
        result = float(u32(r[0] & 0x03) << 8 | r[1]) / 1023.0f * 1.6f;
        break;
      }
    }
  }
  Unlock();
  if (result == kNoReading && dbgLevel >= 10)
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: no converter reading on channel %u\n", name, u32(channel));
  return result;
}

float CStrobeMorvat::HeadRoomSamplerMeasurement(u8 channel) {
  static u8 const kCodes[4] = {0xA0, 0xE0, 0xA0, 0xC0};
  if (channel > 3) return 0.0f;
  Lock();
  WriteReg(0x52, kCodes[channel]);
  WriteReg(0x52, kCodes[channel]);
  // The lock is released for the delay so that other users of the chip are not held up while the
  // sampler works.
  Unlock();
  ISP_delay(0, 26);
  Lock();
  u8 r[2];
  bool const ok = ReadReg(i2cAddress, 0x52, r, 2);
  Unlock();
  if (!ok) return 0.0f;
  // Packed the other way round from ADCMeasurement: the first byte holds the low two bits, the
  // second the upper eight. Full scale, 1023, is 1.6 / 0.75, about 2.13 V.
  return (float(u32(r[0] & 0x03) | u32(r[1]) << 2) * 1.6f / 0.75f) / 1023.0f;
}

// Solves a divider from 1.8 V in which v is measured across the fixed resistor: at 0.9 V the trace
// equals that resistor, 60400 ohms, or 25000 from revision 0x40 on. v must be above 0; the callers
// check this before the division.
float CStrobeMorvat::TraceResistance(float v) const {
  float const pullUp = moduleRevision >= 0x40 ? 25000.0f : 60400.0f;
  return (1.8f - v) * (pullUp / v);
}

// The return value is 0 in every case; the verdict is in tamperFault and, if asked for,
// *resistance. This function sets the flag but does not clear it; PowerOn does.
int CStrobeMorvat::ValidateTamperTrace(float* resistance) {
  float const v = ADCMeasurement(kAdcTrace);
  float const r = v > 0.0f ? TraceResistance(v) : 0.0f;
  CLogger::Log("Morvat trace resistance: %f\n", double(r));
  if (r == 0.0f || isnan(r) || isinf(r) || v <= 0.0f) {
    Lock();
    u8 f = 0;
    ReadReg(i2cAddress, 0x44, &f);
    Unlock();
    CLogger::Log("Morvat FAULT_RDF_LO=%d, FAULT_RDF_HI=%d\n", f & 1, (f >> 1) & 1);
    tamperFault = 1;
  }
  if (resistance != nullptr) *resistance = r;
  return 0;
}

// With a scale of 0.5, code 200 is written as 100. Codes from 0x80000000 up turn negative in the
// signed conversion and also end at 255. The register is written only when the result differs from
// the cached intensityCode.
int CStrobeMorvat::TofSetLaserIntensity(u32 code) {
  i32 c = i32(code);
  if (intensityScale != 1.0f) c = i32(intensityScale * float(code));
  // The current code register holds 8 bits: anything above is the top code.
  if (c >= 255 || c < 0) c = 255;
  Lock();
  if (u8(c) != intensityCode) {
    intensityCode = u8(c);
    WriteReg(0x54, intensityCode);
  }
  Unlock();
  return 0;
}

// Gives the cached code after scaling and clamping, which can differ from the one requested.
int CStrobeMorvat::TofGetLaserIntensity(u32* code) {
  if (code == nullptr) return 1;
  *code = intensityCode;
  return 0;
}

int CStrobeMorvat::TofSetLaserIntensityScale(float scale) {
  intensityScale = scale;
  CLogger::Log("MORVAT IntensityScale = %f\n", double(scale));
  if (intensityCode != 0) TofSetLaserIntensity(intensityCode);
  return 0;
}

int CStrobeMorvat::TofSetBankLaserIntensity(u8 bank) {
  if (bank > 3) return 1;
  TofSetLaserIntensity(bankIntensity[bank]);
  return 0;
}

u32 CStrobeMorvat::ProjectorTemperatureReadGet(sProjectorTemperature* t) {
  if (t == nullptr) return 0;
  // These two fields are inputs from the caller and have to survive the clearing.
  u8 const cached = t->cachedOnly, readSensor = t->readSensor;
  memset(t, 0, sizeof *t);
  t->cachedOnly = cached;
  t->readSensor = readSensor;
  // With the bypass on, the caller gets zeroed readings and a return of 1, and neither the
  // converter nor the thermal hold is touched.
  if (bypassTemperature != 0) return 1;
  float const vd = ADCMeasurement(kAdcDie);
  float const vn = ADCMeasurement(kAdcNtc);
  // A converter that gave nothing is no temperature: it neither starts nor
  // ends the hold.
  bool const dieValid = vd != kNoReading;
  float const die = dieValid ? DieTemperature(vd) : -999.0f;
  t->dieActive = die;
  t->ntcActive = vn != kNoReading ? NtcTemperature(vn) : -999.0f;
  // Hysteresis: off at 70 degrees, back on below 60. At 65 the projector stays as it is, which
  // keeps it from toggling around one threshold.
  if (thermalOff == 0) {
    if (dieValid && die >= 70.0f) {
      LEDTorchControl(u32(6));
      thermalOff = 1;
      CLogger::Log("MORVAT thermal (%llu) - DIE overheated %f. Projector is OFF!\n",
                   (unsigned long long)IspTimeCodeGet(), double(die));
    }
  } else if (dieValid && die > -273.0f && die < 60.0f) {
    // Goes through the normal enable path, so the watchdog and lockState can still keep the
    // projector in standby.
    LEDTorchControl(u32(0));
    thermalOff = 0;
    CLogger::Log("MORVAT thermal (%llu) - DIE cool down  %f. Projector back ON.\n",
                 (unsigned long long)IspTimeCodeGet(), double(die));
  }
  // Also true in the very call that switched off. While cooling between 60 and 70 the hold stays,
  // but the flags are no longer reported.
  if (thermalOff != 0 && dieValid && die >= 70.0f) {
    t->overheatFlags = 1;
    t->statusFlags = 1;
  }
  return 1;
}

// Returns 1 and leaves state unchanged when the registers fit no known case. Sampling the faults
// needs 0x55 switched on briefly, and it ends at 0 without updating inStandby or laserState, so
// this belongs where the projector is already in standby, as in Reset.
int CStrobeMorvat::GetSafetyState(eMorvatState& state) {
  Lock();
  u8 arming = 0, type = 0;
  ReadReg(i2cAddress, 0x40, &arming);
  ReadReg(i2cAddress, 0x3D, &type);
  CLogger::Log("Morvat arming status 0x40=0x%x type 0x3D=0x%x\n", arming, type);
  int rc = 0;
  if ((arming & 0x80) == 0) {
    state = kUnarmed;
  } else if (type == 39 || type == 59 || type == 62 || type == 63) {
    WriteReg(0x55, 0x01);
    // Note the rotated layout: entries 0 to 2 hold 0x44 to 0x46, and entry 3 holds 0x43.
    ReadReg(i2cAddress, 0x44, bootFaults, 3);
    WriteReg(0x55, 0x00);
    if ((bootFaults[0] | bootFaults[1] | bootFaults[2]) == 0) {
      state = kArmed;
    } else {
      ReadReg(i2cAddress, 0x43, &bootFaults[3]);
      u8 const f44 = bootFaults[0], f45 = bootFaults[1], f46 = bootFaults[2], f43 = bootFaults[3];
      CLogger::Log("MORVAT fault status: 0x43=0x%x, 0x44=0x%x, 0x45=0x%x, 0x46=0x%x\n", f43, f44, f45, f46);
      // Register 0x43 separates the two: 0x44 = 0x01 with 0x43 clear is a soft brick, 0x44 = 0x40
      // with 0x43 = 0x01 a hard one. 0x44 = 0x40 with 0x43 clear matches neither and is an error.
      if (((f44 & ~0x40) != 0 || f45 != 0 || (f46 & 0x03) != 0) && (f43 & 0x3F) == 0) {
        CLogger::Log("MORVAT soft brick state\n");
        state = kSoftBricked;
      } else if (((f44 & 0x40) != 0 || (f46 & 0x7E) != 0) && (f43 & 0x3F) != 0) {
        CLogger::Log("MORVAT hard brick state\n");
        state = kHardBricked;
      } else {
        CLogger::Log("MORVAT unknown state\n");
        rc = 1;
      }
    }
  } else {
    CLogger::Log("MORVAT error: module has been locked without safety protections\n");
    rc = 1;
  }
  Unlock();
  return rc;
}

// Component 3 is the one supported. A cached call returns the last stored state without bus
// traffic; a fresh one that fails returns 0xFFFFFFFF and keeps the stored state.
u32 CStrobeMorvat::GetProjectorStatus(u32 component, bool cached) {
  if (component != 3) return 0xFFFFFFFFu;
  if (!cached) {
    eMorvatState s = eMorvatState(safetyState);
    if (GetSafetyState(s) != 0) return 0xFFFFFFFFu;
    safetyState = s;
  }
  return safetyState;
}

// Builds a bit mask: 0x8000 faults, 0x1000 bricked, 0x400 or 0x400000 by permission, 0x40000
// thermal hold, 0x20000 tamper. The bricked test uses the stored safetyState.
u32 CStrobeMorvat::ValidateConfig(int) {
  Lock();
  u8 f = 0, flt[4] = {0, 0, 0, 0};
  bool const fsmOk = ReadReg(i2cAddress, 0x57, &f);
  bool const fltOk = ReadReg(i2cAddress, 0x43, flt, 4);
  bool const bricked = safetyState == kSoftBricked || safetyState == kHardBricked;
  bool const allow = lockState > 0;
  if (!fltOk) {
    CLogger::Log("MORVAT I2C error! (%x)\n", 1u);
    // A bricked module may have stopped answering, so its boot-time faults stand in. For other
    // modules a failed read is itself reported as a fault, without the remaining bits.
    if (!bricked) {
      Unlock();
      return 0x8000;
    }
    flt[0] = bootFaults[3];
    flt[1] = bootFaults[0];
    flt[2] = bootFaults[1];
    flt[3] = bootFaults[2];
    if (!fsmOk) f = 0;
    CLogger::Log("MORVAT: *Boot* FLT 0x43=0x%x 0x44=0x%x 0x45=0x%x 0x46=0x%x DAC 0x54=0x%x Stat=%d Safe=%d Allow=%d\n",
                 flt[0], flt[1], flt[2], flt[3], intensityCode, int(laserState), int(safetyState), int(allow));
  } else {
    CLogger::Log(
        "MORVAT (%x): FLT 0x43=0x%x 0x44=0x%x 0x45=0x%x 0x46=0x%x FSM 0x57=0x%x DAC 0x54=0x%x Stat=%d Safe=%d "
        "Allow=%d\n",
        0u, flt[0], flt[1], flt[2], flt[3], f, intensityCode, int(laserState), int(safetyState), int(allow));
  }
  u32 result = bricked ? 0x1000 : 0;
  // With a non-zero intensity, these FSM values yield 0x400 when lockState permits and 0x400000
  // when it does not.
  if (f == 0 || f == 1 || f == 2 || f == 6 || f == 9 || f == 10) {
    if (intensityCode == 0)
      CLogger::Log("MORVAT Intensity=0, Skipping Projector Active and NotAllowed check!\n");
    else
      result |= allow ? 0x400 : 0x400000;
  }
  // FSM value 9 counts as a fault even with clear registers. Bits without a text still count: 0x80
  // in 0x46 sets 0x8000 but logs no decode line.
  if (f == 9 || (flt[0] & 0x3F) != 0 || flt[1] != 0 || flt[2] != 0 || flt[3] != 0) {
    static char const* const kText[4][8] = {
        {"Brick!", "RDF_LO Hard", "RDF_HI Hard", "VF", "BIST_RDF", "BIST_VF", nullptr, nullptr},
        {"RDF_LO (Tamper trace)", "RDF_HI (Tamper trace)", "OCP", "PLM", "TFP_HI (Over Temp)", "TFP_LO (Under Temp)",
         "BIST_RDF", "BIST_OCP"},
        {"VDDA UVLO (Under-voltage)", "VLDO UVLO (Under-voltage)",
         "VDDLASER UVLO (Under-voltage) - Expected on Morvat fault...", "VDDLASER OVLO (Over-voltage)", "Clock",
         "Soft Start", "Slow Discharge", "Current DAC Limit (IDAC_LIM) - Expected on Morvat fault..."},
        {"Input (WILL) - Expected on Morvat fault...", "NVM", "RDF Hard Window Low", "RDF Hard Window High", "VF",
         "VF BIST", "Brick", nullptr}};
    for (u32 r = 0; r < 4; ++r)
      for (u32 b = 0; b < 8; ++b)
        if (((flt[r] >> b) & 1) && kText[r][b] != nullptr)
          CLogger::Log("MORVAT Fault Decode 0x%x bit %u: %s\n", 0x43 + r, b, kText[r][b]);
    result |= 0x8000;
  }
  if (thermalOff != 0) result |= 0x40000;
  if (tamperFault != 0) result |= 0x20000;
  Unlock();
  return result;
}

int CStrobeMorvat::GetProjectorErrors(ProjectorError* e) {
  if (e == nullptr) return 1;
  memset(e, 0, sizeof *e);
  Lock();
  u8 f[4];
  if (ReadReg(i2cAddress, 0x43, f, 4)) {
    e->faults[0] = f[0] & 0x3F;
    e->faults[1] = f[1];
    e->faults[2] = f[2];
    e->faults[3] = f[3];
  } else {
    // bootFaults is turned back into register order, 0x43 first. If GetSafetyState never filled
    // it, the result is 0x3F, 0xFF, 0xFF, 0xFF.
    CLogger::Log("MORVAT I2C error! Getting boot faults... (%x)\n", 1u);
    e->faults[0] = bootFaults[3] & 0x3F;
    e->faults[1] = bootFaults[0];
    e->faults[2] = bootFaults[1];
    e->faults[3] = bootFaults[2];
  }
  Unlock();
  return 0;
}

int CStrobeMorvat::TofGetProjectorCompliance(sCIspTofProjectorCompliance* r) {
  if (r == nullptr) return 1;
  u8 const keep = bypassTemperature;
  // Keeps a concurrent ProjectorTemperatureReadGet from using the converter or switching the
  // projector during this series; the earlier setting is restored at the end.
  bypassTemperature = 1;
  r->laserIntensity = intensityCode;
  r->traceVoltage = ADCMeasurement(kAdcTrace);
  r->traceResistance = r->traceVoltage > 0.0f ? TraceResistance(r->traceVoltage) : 0.0f;
  // headroomChannel is filled in by the caller; 4 means no headroom measurement.
  if (r->headroomChannel != 4) r->headroomVoltage = HeadRoomSamplerMeasurement(r->headroomChannel);
  r->monitor8Voltage = ADCMeasurement(kAdcMonitor8);
  r->monitor8Scaled = r->monitor8Voltage * 5.0f;
  r->monitor3Voltage = ADCMeasurement(kAdcMonitor3);
  r->monitor3Scaled = r->monitor3Voltage * 100.0f / 2250.0f;
  r->ntcVoltage = ADCMeasurement(kAdcNtc);
  float const v = r->ntcVoltage;
  r->ntcTemperature =
      v > 0.0f && v < 1.8f ? float(1.0 / (log((double(v) * 15000 / (1.8 - v)) / 10000) / 3350.5 + 1 / 298.15) - 273.15)
                           : -999.0f;
  r->dieVoltage = ADCMeasurement(kAdcDie);
  r->dieTemperature = DieTemperature(r->dieVoltage);
  Lock();
  ReadReg(i2cAddress, 0x40, &r->armingStatus);
  ReadReg(i2cAddress, 0x44, r->faultStatus, 3);
  ReadReg(i2cAddress, 0x57, &r->fsmState);
  r->fsmState &= 0x1F;
  ReadReg(i2cAddress, 0x3D, &r->moduleType);
  Unlock();
  r->laserSupplySetting = moduleRevision < 0x40 ? laserSupplyVolt : 0.0f;
  bypassTemperature = keep;
  return 0;
}

// Returns 1 only when a value was stored. The supply is given in thousandths of a volt, so 7.25 V
// becomes 7250; revisions from 0x40 on have no value here.
u32 CStrobeMorvat::MiscOutputParamGet(u32 param, float* value) {
  if (param != 0 || moduleRevision >= 0x40 || value == nullptr) return 0;
  *value = laserSupplyVolt * 1000.0f;
  return 1;
}

// After an electrostatic discharge: the chip power-cycled, the supplies set
// up again, the chip reset and 0x55 written both ways.
int CStrobeMorvat::RecoverESDFault() {
  // Makes temperature calls return early while the chip is without power. PowerOn clears the flag
  // too.
  bypassTemperature = 1;
  CLogger::Print("Morvat Fault recovery attempt.\n");
  PowerOff();
  if (CPowerSupply::instance != nullptr) CPowerSupply::instance->Init();
  ISP_delay(0, 10);
  Reset();
  PowerOn();
  // PowerOn leaves inStandby at 0, so this order makes both calls reach the chip. Swapped, the
  // first would return early and the second would leave the projector disabled.
  Standby(true);
  Standby(false);
  bypassTemperature = 0;
  return 0;
}

int CStrobeMorvat::SpecialFn(unsigned long long command, unsigned long long a, unsigned long long, unsigned long long) {
  switch (command) {
    case 0:
      // Pure arithmetic, no chip access: codes 0 to 1008 in steps of 16, the first giving -999.
      for (u32 code = 0; code < 1023; code += 16)
        CLogger::Log("MORVAT NTC test - %04x,  %f.\n", code, double(NtcTemperature(float(code) / 1023.0f * 1.6f)));
      return 0;
    case 2:
      // The mask keeps the channel within four bits, so that it cannot spill into bit 6 or 7 of
      // the start command.
      CLogger::Log("Morvat ADC Measurement: channel %llu, voltage: %f\n", a,
                   double(ADCMeasurement(eMorvatAdcCh(u32(a) & 0x0F))));
      return 0;
    case 3:
      bypassTemperature = a != 0 ? 1 : 0;
      CLogger::Log("Morvat bypassTemperatureRead=%u\n", u32(bypassTemperature));
      return 0;
    case 4:
      // The 32-bit hook gives the resistance (ohms) only.
      return int(u32(SpecialFnWide(4, a, 0, 0)));
    default:
      return 0;
  }
}

u64 CStrobeMorvat::SpecialFnWide(unsigned long long command, unsigned long long a, unsigned long long b,
                                 unsigned long long c) {
  // The two hooks call each other: command 4 is handled here and the rest in SpecialFn. A command
  // forwarded by both would recurse without end.
  if (command != 4) return u64(u32(SpecialFn(command, a, b, c)));
  float r = 0.0f;
  ValidateTamperTrace(&r);
  // A reading past the trace's range saturates; no reading (NaN) is 0.
  u32 const ohms = r >= 4294967040.0f ? 0xFFFFFFFFu : r > 0.0f ? u32(r) : 0u;
  // State in the upper half, ohms in the lower: state value 1 with 10000 ohms is
  // 0x0000000100002710.
  return u64(safetyState) << 32 | ohms;
}

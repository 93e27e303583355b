#include "drivers/CAPACITY/CHollin.h"

#include <math.h>
#include <rtxcapi.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX303/CImageSensorIMX303.h"
#include "lumo/CLogger.h"

namespace {

char const kSource[] = "drivers/CAPACITY/CHollin";
char const kBase34[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
char const* const kRecordsV0[] = {"LHD", "LHS", "LCD", "LCS", "MHD", "MHS", "MCD", "MCS", "HHD", "HHS", "HCD", "HCS"};
char const* const kRecordsV5[] = {"LHD", "LCD", "HHD", "HCD"};

// Where the fields of the two map layouts are (versions 0-4, 5 and up).
struct sHollinLayout {
  u8 veltis, quiblo, sarvent, substrate, calcet, flex, weblin;
  u8 build, serial, ntc, deadSparse, deadDense, records, recordCount;
};
sHollinLayout const kLayoutV0 = {0x03, 0x10, 0x08, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x27, 0x34, 0xA0, 0xA3, 0x3C, 12};
sHollinLayout const kLayoutV5 = {0x03, 0x05, 0x04, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x2E, 0x40, 0x48, 0x4B, 0x50, 4};

u32 BE32(u8 const* b) { return (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3]; }
u32 Digits2(u8 b) { return (b >> 4) * 10u + (b & 15u); }

int BusRead(CSMBusController* bus, u16 reg, u8* out, u64 length) {
  if (bus == nullptr) return -1;
  u8 const sub[2] = {u8(reg >> 8), u8(reg)};
  return bus->Read(CHollin::kAddress, sub, 2, out, length, CSMBusController::kForever);
}

// Undoes the bus's count of a transfer the driver expects may fail.
void EventCountUndo(CSMBusController* bus) {
  if (bus != nullptr && bus->ErrorCountGet() != 0) bus->ErrorCountAdd(u32(-1));
}

}  // namespace

CHollin* CHollin::IsAttached(CSMBusController* bus, char const* name, CObject* parent) {
  if (bus == nullptr) return nullptr;
  u8 id[4] = {0, 0, 0, 0};
  if (BusRead(bus, 0x3FE0, id, 4) == 0) {
    if (id[0] != 0x01 || id[1] != 0x59 || id[2] != 0x52 || id[3] != 0xA0) {
      CLogger::Log("Hollin: invalid chip ID 0x%08x\n", BE32(id));
      return nullptr;
    }
  } else {
    EventCountUndo(bus);
  }
  u32 s = 0;
  if (GetHollinStatus(bus, &s) != 0) {
    EventCountUndo(bus);
    return nullptr;
  }
  u32 const state = (s >> 1) & 7;
  if (((0x47u >> state) & 1u) == 0) return nullptr;
  CHollin* h = new CHollin(name, parent, nullptr, bus, u16(s));
  if (h != nullptr && !h->Ready()) {
    delete h;
    return nullptr;
  }
  return h;
}

int CHollin::GetHollinStatus(CSMBusController* bus, u32* out) {
  u8 b[4];
  for (int tries = 2; tries > 0; --tries) {
    if (BusRead(bus, 0x8860, b, 4) == 0) {
      if (out != nullptr) *out = BE32(b) & 0x3FF;
      return 0;
    }
    ISP_delay(0, 1);
    CLogger::Error("WRN: ", kSource, __LINE__, "Hollin status read failed (%d)\n", tries);
    EventCountUndo(bus);
  }
  return 1;
}

CHollin::CHollin(char const* name, CObject* parent, void*, CSMBusController* bus, u16 s)
    : CDeviceDriverPeripheral(name, parent, u32(kAddress)),
      powered(0),
      status(s),
      thresholds{0, 0, 0, 0},
      otpMap{},
      serialText{},
      ntcA(0.0f),
      ntcB(0.0f),
      ntcC(0.0f) {
  currentBus = bus;
  defaultBus = bus;
  Reset();
  memset(otpMap, 0, sizeof otpMap);
  memset(serialText, 0, sizeof serialText);
  if (State() == 0) GetOTPMap(false);
  if (State() == 0 || (status & 0x8) != 0) CLogger::Print("Hollinb Capacitance: %u\n", Capacitance(kMeasureAndWait));
}

CHollin::~CHollin() {
  powered = 0;
  if (State() == 0) {
    WriteWord(0x88A0, 2);
    WriteWord(0x88C0, 0);
  }
}

int CHollin::ReadWord(u16 reg, u32* value) {
  u8 b[4];
  int const r = BusRead(currentBus, reg, b, 4);
  if (r == 0 && value != nullptr) *value = BE32(b);
  return r;
}

void CHollin::WriteWord(u16 reg, u32 value) {
  if (currentBus == nullptr) return;
  u8 const sub[2] = {u8(reg >> 8), u8(reg)};
  u8 const data[4] = {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
  currentBus->Write(kAddress, sub, 2, data, 4, CSMBusController::kForever);
  currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
}

int CHollin::Info() const { return CDeviceDriver::Info(); }

int CHollin::Reset() {
  CLogger::Print("Hollin %s, status 0x%x\n", State() == 0 ? "unarmed" : "armed", status);
  if ((status & 0x4) != 0) return 0;
  if (State() == 0) WriteWord(0x8880, kConfigWord);
  u32 discard = 0;
  ReadWord(0x3FE0, &discard);
  ReadWord(0x0000, &discard);
  ReadWord(0x0060, &discard);
  ReadWord(0x00E0, &discard);
  u32 v1 = 0, v2 = 0, v3 = 0;
  // Thresholds change only when all three words came from the chip.
  if (ReadWord(0x0080, &v1) == 0 && ReadWord(0x00A0, &v2) == 0 && ReadWord(0x00C0, &v3) == 0) {
    thresholds[0] = v1 & 0xFFFFF;
    thresholds[1] = (v1 >> 20) | ((v2 & 0xFF) << 12);
    thresholds[2] = (v2 >> 8) & 0xFFFFF;
    thresholds[3] = (v2 >> 28) | ((v3 & 0xFFFF) << 4);
  }
  CLogger::Print("Hollin thresholds: %05x %05x %05x %05x\n", thresholds[0], thresholds[1], thresholds[2],
                 thresholds[3]);
  return 0;
}

void CHollin::PowerOn() {
  powered = 1;
  if (State() != 0) return;
  WriteWord(0x8880, kConfigWord);
  WriteWord(0x88A0, 2);
  WriteWord(0x88C0, 2);
}

void CHollin::PowerOff() {
  powered = 0;
  if (State() != 0) return;
  WriteWord(0x88A0, 2);
  WriteWord(0x88C0, 0);
}

u32 CHollin::Status() {
  u32 s = status;
  if (GetHollinStatus(currentBus, &s) != 0) return status;
  return s;
}

bool CHollin::MapEmpty() const {
  for (u32 i = 0; i < 8; ++i)
    if (otpMap[i] != 0) return false;
  return true;
}

void CHollin::GetOTPMap(bool force) {
  if (State() == 0) PowerOn();
  bool readOk = true;
  if (MapEmpty() || force) {
    CLogger::Print("read from EEPROM\n");
    u32 length = kMapSize;
    for (u32 k = 0, start = 0; start < length; ++k) {
      u32 const n = start + kPiece <= kMapSize ? u32(kPiece) : u32(kMapSize) - start;
      if (BusRead(currentBus, u16(0x4000 + 0x200 * k), otpMap + start, n) != 0) {
        readOk = false;
        break;
      }
      if (k == 0) length = otpMap[0] <= 4 ? u32(kMapSize) : 148u;
      start += n;
      if (start >= kMapSize) break;
    }
    // A map the bus did not deliver whole stays empty (and is read again
    // next time) rather than holding what a failed transfer left.
    if (!readOk) {
      memset(otpMap, 0, sizeof otpMap);
      if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, __LINE__, "OTP map read failed\n");
    }
  } else {
    CLogger::Print("read from FDR Build: C%x, Version:%d\n", otpMap[0x0B], otpMap[0]);
  }
  if (readOk && (serialText[0] == 0 || force)) DecodeSerialAndNtc();
}

void CHollin::DecodeSerialAndNtc() {
  sHollinLayout const& l = otpMap[0] <= 4 ? kLayoutV0 : kLayoutV5;
  CImageSensorIMX303::getSensorSerialNumStringUT(serialText, kSerialSize, otpMap + l.serial);
  CLogger::Print("[TARLO] - Serial Number: %s , Build: C%x\n", serialText, GetTarloBuild());
  u8 const* n = otpMap + l.ntc;
  ntcA = NtcCoefficient(n[0], n[1], n[6] >> 4);
  ntcB = NtcCoefficient(n[2], n[3], n[6] & 15);
  ntcC = NtcCoefficient(n[4], n[5], n[7] >> 4);
}

float CHollin::NtcCoefficient(u8 hi, u8 lo, u32 exponent) {
  float m = float((u32(hi & 0x7F) << 7) | (lo >> 1));
  while (m >= 10.0f) m /= 10.0f;
  for (u32 i = 0; i < exponent; ++i) m /= 10.0f;
  return (hi & 0x80) != 0 ? m : -m;
}

void CHollin::NtcGet(float* a, float* b, float* c) const {
  if (a != nullptr) *a = ntcA;
  if (b != nullptr) *b = ntcB;
  if (c != nullptr) *c = ntcC;
}

u8 CHollin::GetTarloBuild() { return otpMap[otpMap[0] <= 4 ? 0x1C : 0x0B]; }

char const* CHollin::GetTarloSN(u64* length) {
  GetOTPMap(false);
  if (length != nullptr) *length = kSerialSize;
  return serialText;
}

void CHollin::SetTarloParams(void const* data, u32 length) {
  if (data != nullptr) memcpy(otpMap, data, length < kMapSize ? length : kMapSize);
  GetOTPMap(false);
}

u8 const* CHollin::OTPDataGet(u64* length) {
  GetOTPMap(false);
  if (otpMap[0] >= 5) return OTPDataGetV6(length);
  PrintFields(false);
  if (length != nullptr) *length = kMapSize;
  return otpMap;
}

u8 const* CHollin::OTPDataGetV6(u64* length) {
  PrintFields(true);
  if (length != nullptr) *length = kMapSize;
  return otpMap;
}

void CHollin::PrintFields(bool v5) {
  u8 const* m = otpMap;
  sHollinLayout const& l = v5 ? kLayoutV5 : kLayoutV0;
  CLogger::Print("[TARLO] - version %x, Integrator %02x, Plat %02x\n", m[0], m[2] >> 3, m[2] & 7);
  struct {
    char const* name;
    u8 at;
  } const parts[] = {{"Veltis", l.veltis},       {"Quiblo", l.quiblo}, {"Sarvent", l.sarvent}, {"Substrate", l.substrate},
                     {"Calcet", l.calcet},       {"Flex", l.flex},     {"Weblin", l.weblin}};
  for (auto const& p : parts)
    CLogger::Print("[TARLO] - %s vendor %02x, %s version %02x, %s variant %02x\n", p.name, m[p.at] >> 5, p.name,
                   (m[p.at] >> 2) & 7, p.name, m[p.at] & 3);
  if (!v5) {
    u32 const v = (u32(m[0xAA]) << 16) | (u32(m[0xAB]) << 8) | m[0xAC];
    char text[5] = {kBase34[(v / (34u * 34u * 34u)) % 34], kBase34[(v / (34u * 34u)) % 34], kBase34[(v / 34u) % 34],
                    kBase34[v % 34], 0};
    CLogger::Print("[TARLO] - FOL Number: %03x%02x%02x%sABCDEF\n", m[0x07], m[0xA8], m[0xA9], text);
  } else if (m[0] == 5) {
    // Thirteen bits of 0x16-0x17 above the sixteen of 0x18-0x19.
    u32 const v = (((u32(m[0x16]) & 0x1F) << 8 | m[0x17]) << 16) | (u32(m[0x18]) << 8) | m[0x19];
    char text[6] = {'0', '0', kBase34[(v / (34u * 34u)) % 34], kBase34[(v / 34u) % 34], kBase34[v % 34], 0};
    CLogger::Print("[TARLO] - FOL Number: %03x%02x%02x%sABCDE\n", m[0x3D], m[0x14], m[0x15], text);
  } else {
    char fol[18] = {};
    if (Base34SNString(m + 0x14, fol, sizeof fol) != 1 && dbgLevel >= 20)
      CLogger::Error("WRN: ", kSource, 398,
                     "[TARLO] folVal incorrect! %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", m[0x14], m[0x15],
                     m[0x16], m[0x17], m[0x18], m[0x19], m[0x1A], m[0x1B], m[0x1C], m[0x1D], m[0x1E]);
    CLogger::Print("[TARLO] - FOL Number: %s\n", fol);
    CLogger::Print("[TARLO] - Station ID: %03x\n", m[0x3D]);
  }
  CLogger::Print("[TARLO] - Serial Number: %s\n", serialText);
  if (!v5) {
    char const rev = m[0x25] == 0 ? ' ' : char(0x40 + m[0x25]);
    CLogger::Print("[TARLO] - Config Name: C%02x%02x%c\n", m[0x1C], m[0x1D], rev);
  } else {
    CLogger::Print("[TARLO] - Config Name: C%02x%02x\n", m[0x0B], m[0x0C]);
  }
  u8 const* s = m + l.deadSparse;
  u8 const* d = m + l.deadDense;
  CLogger::Print("[TARLO] - Dead Emitter Sparse: %02x, %02x, %02x\n", s[0], s[1], s[2]);
  CLogger::Print("[TARLO] - Dead Emitter Dense:  %02x, %02x, %02x\n", d[0], d[1], d[2]);
  CLogger::Print("[TARLO] - NTC Calibration:  a %.12f, b %.12f, c %.12f\n", double(ntcA), double(ntcB),
                 double(ntcC));
  for (u32 i = 0; i < l.recordCount; ++i) {
    u8 const* r = m + l.records + 8 * i;
    CLogger::Print("[TARLO] - %s:  PTOT %04d mW, CWL 9%02d.%02d nm, TEMP %02d.%02d C, SPW %01d.%03d nm\n",
                   v5 ? kRecordsV5[i] : kRecordsV0[i],
                   int(Digits2(r[6]) * 100 + Digits2(r[7])), int(Digits2(r[0])), int(Digits2(r[1])),
                   int(Digits2(r[4])), int(Digits2(r[5])), int(r[2] >> 4),
                   int((r[2] & 15) * 100 + (r[3] >> 4) * 10 + (r[3] & 15)));
  }
}

float CHollin::TemperatureCal(int ohms) {
  if (serialText[0] == 0) GetOTPMap(false);
  float const usable = ntcA == ntcB ? 1.0f : 0.0f;
  if (ntcC != usable) return -1000.0f;
  // No resistance is no reading (the logarithm has no value there).
  if (ohms <= 0) return -1000.0f;
  float const l = float(log(double(float(ohms))));
  float const sum = ntcA + ntcB * l + ntcC * l * l * l;
  float const inv = 1.0f / sum;
  return float(double(inv) - 273.15);
}

float CHollin::TemperatureCal(float nominal) {
  float const kelvin = float(double(nominal) + 273.15);
  float const inv = 1.0f / kelvin;
  float const x = float(3435.0 * (double(inv) - 0.0033540164346805303));
  float const r = float(10000.0 * exp(double(x)));
  // Far below the thermistor's range the resistance passes what an int holds.
  if (!(r < 2147483520.0f)) return TemperatureCal(int(0x7FFFFF80));
  return TemperatureCal(int(r));
}

u32 CHollin::Capacitance(u32 mode) {
  bool const armedMeasure = (status & 0x8) != 0;
  if (State() != 0 && !armedMeasure) return 0;
  bool done = false;
  u32 word = 0;
  if (mode == kMeasureCollect) {
    done = ReadWord(0x88E0, &word) == 0 && (word & 1) != 0;
  } else if (armedMeasure) {
    WriteWord(0x8820, kArmedCommand1);
    WriteWord(0x8840, kArmedCommand2);
    KS_delay(0, 10);
    done = true;
  } else {
    WriteWord(0x88A0, 3);
    WriteWord(0x88C0, 3);
    if (mode == kMeasureStart) return 0;
    KS_delay(0, 3);
    for (u32 poll = 0; poll < 20 && !done; ++poll) {
      done = ReadWord(0x88E0, &word) == 0 && (word & 1) != 0;
      if (!done) KS_delay(0, 1);
    }
  }
  if (!done) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 728, "capacitance measurement timeout. Bricked? %x\n", status);
    return 0;
  }
  u32 count = 0, trims = 0;
  // A count or trim the bus did not deliver is no measurement.
  if (ReadWord(0x1800, &count) != 0 || ReadWord(0x0880, &trims) != 0) return 0;
  double const n = double(count & 0xFFFFF);
  double const x0 = double(trims & 0x3FF), x1 = double((trims >> 10) & 0x3FF);
  double const c = (0.04 * x0 + ((0.989 * x1 - x0) * 0.04 / 600) * 200) * 1.957842912754752 * n;
  return c > 0.0 ? u32(c) : 0;
}

int CHollin::SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                       unsigned long long c) {
  switch (command) {
    case 0:
      Reset();
      CLogger::Print("Hollinb Capacitance: %d\n", int(Capacitance(kMeasureAndWait)));
      break;
    case 1:
      GetOTPMap(false);
      break;
    case 2:
      if (a == 0) {
        float const t[] = {51.0f, 15.0f, 40.0f, 50.0f};
        for (float v : t) CLogger::Print("Example ntc temp cal: %f\n", double(TemperatureCal(v)));
      } else if (a == 1) {
        CLogger::Print("Example ntc R temp cal: %f\n", double(TemperatureCal(int(u32(b)))));
      } else {
        CLogger::Print("Example ntc temp cal: %f\n", double(TemperatureCal(float(u64(b - 10000)) / 100.0f)));
      }
      break;
    case 3:
      ntcA = float(double(i64(a)) / 1e8);
      ntcB = float(double(i64(b)) / 1e8);
      ntcC = float(double(i64(c)) / 1e8);
      CLogger::Print("[TARLO] - NTC Calibration:  a %f, b %f, c %f\n", double(ntcA), double(ntcB), double(ntcC));
      break;
    case 4: {
      u8 bytes[16];
      for (u32 i = 0; i < 8; ++i) {
        bytes[i] = u8(a >> (56 - 8 * i));
        bytes[8 + i] = u8(b >> (56 - 8 * i));
      }
      char text[18] = {};
      if (Base34SNString(bytes, text, sizeof text) != 1 && dbgLevel >= 20)
        CLogger::Error("WRN: ", kSource, 823, "base34 input incorrect! %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n",
                       bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                       bytes[9], bytes[10]);
      CLogger::Print("base34 SN: %s\n", text);
      break;
    }
    default:
      break;
  }
  return 0;
}

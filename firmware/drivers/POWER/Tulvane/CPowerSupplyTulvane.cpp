#include "drivers/POWER/Tulvane/CPowerSupplyTulvane.h"

#include <string.h>

#include "common/framework/CRPCClient.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/GPIO/CGPIODriverTulvane.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupplyAlt.h"
#include "drivers/POWER/Tulvane/CPowerSupplyTulvaneBoards.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {
constexpr i32 kRailTable[4][5] = {
    {0x01, 0x01, -1, 0x20, -1}, {0x02, 0x02, -1, 0x20, -1}, {0x04, 0x04, -1, -1, -1}, {0x08, 0x08, -1, 0x10, -1}};
// The chip's test-mode access code.
constexpr u8 kTestModeCode[4] = {0x56, 0x4E, 0x41, 0x54};
constexpr u64 kBus0Status = 0x21229C014ull, kBus0Command = 0x21229C010ull;

u32 Platform() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }
void KTrace(u32 event) {
  if (CRPCClient::instance != nullptr) CRPCClient::instance->TracePost2Host(8, 8, event, (u32)KS_inqtask(), 0, 0);
}

struct sLdoChannel {
  u32 ldo, current, voltage, factor;
};
constexpr sLdoChannel kMeasured[10] = {
    {4, 0x13, 0x12, 178},  {9, 0x15, 0x14, 248},  {10, 0x17, 0x16, 749}, {15, 0x19, 0x18, 209}, {17, 0x1B, 0x1A, 178},
    {18, 0x1D, 0x1C, 209}, {19, 0x1F, 0x1E, 178}, {20, 0x21, 0x20, 178}, {21, 0x23, 0x22, 178}, {22, 0x25, 0x24, 248}};
}  // namespace

CPowerSupplyTulvane::CPowerSupplyTulvane(char const* name, CObject* parent, CSMBusController* bus)
    : CPowerSupply(name, parent), chipBus(bus), gpio(nullptr), railTable(kRailTable), reserved(0) {
  BusControllerSet(bus);
  gpio = new CGPIODriverTulvane("GPIODrvTulvane", this, bus);
  Run();
}

// Everything queued is done first; then the chip's outputs go off.
CPowerSupplyTulvane::~CPowerSupplyTulvane() {
  WaitHWReady();
  deinit();
  delete gpio;
  gpio = nullptr;
}

CPowerSupply* CPowerSupplyTulvane::IsAttached(CSMBusController* bus, char const* name, CObject* parent) {
  if (bus == nullptr) return nullptr;
  u8 sub[2] = {u8(kChipIdRegister >> 8), u8(kChipIdRegister)};
  u8 id[2] = {0, 0};
  int const rc = bus->Read(kAddress, sub, 2, id, 2, CSMBusController::kForever);
  if (rc != 0 || id[0] != kChipId) {
    bus->ErrorCountAdd((u32)-1);
    return nullptr;
  }
  u32 const p = Platform();
  CPowerSupplyTulvane* d;
  if (p == 194 || p == 195)
    d = new CPowerSupplyTulvaneHaxel(name, parent, bus);
  else if (p == 196)
    d = new CPowerSupplyTulvaneTrusk(name, parent, bus);
  else
    d = new CPowerSupplyTulvane(name, parent, bus);
  if (d != nullptr) d->Init();
  return d;
}

// ---- chip access ----

void CPowerSupplyTulvane::RegWrite(u16 reg, u8 value) {
  if (chipBus == nullptr) return;
  chipBus->Write(kAddress, reg, value, CSMBusController::kForever);
  chipBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

u8 CPowerSupplyTulvane::RegRead(u16 reg) {
  u8 v = 0;
  if (chipBus == nullptr) return 0;
  u8 sub[2] = {u8(reg >> 8), u8(reg)};
  chipBus->Read(kAddress, sub, 2, &v, 1, CSMBusController::kForever);
  return v;
}

int CPowerSupplyTulvane::ManualConversionRead(u16 channel, u16) {
  RegWrite(0x4000, u8(channel));
  u8 b[2] = {0, 0};
  if (chipBus != nullptr) {
    u8 sub[2] = {0x40, 0x01};
    chipBus->Read(kAddress, sub, 2, b, 2, CSMBusController::kForever);
  }
  return (b[0] & 0x0F) | (b[1] << 4);
}

int CPowerSupplyTulvane::ProjectorQuery(i32* value) {
  i32 voltage = -1, current = -1;
  if (value == nullptr || gpio == nullptr || !gpio->GetAdcChannel(ProjectorSupplyLine(), &voltage, &current) ||
      voltage < 0)
    return 0;
  float mv = 0.0f;
  if (!gpio->Measure(u32(voltage), false, &mv)) {
    LUMO_ERR("%s: projector supply not measured (ADC channel %d)\n", name, (int)voltage);
    return 0;
  }
  *value = i32(mv + 0.5f);
  return 1;
}

void CPowerSupplyTulvane::sendInit(u32 count, sInitReg const* table) {
  for (u32 i = 0; table != nullptr && i < count; ++i) RegWrite(table[i].reg, table[i].value);
}
void CPowerSupplyTulvane::readInit(u32 count, u16 const* table) {
  for (u32 i = 0; table != nullptr && i < count; ++i) RegRead(table[i]);
}

void CPowerSupplyTulvane::sendScript(u32 count, sConfigScript const* s) {
  if (s == nullptr) return;
  for (u32 i = 0; i < count && s[i].command != kScriptEnd; ++i) {
    u8 const c = s[i].command;
    if (c == kScriptWrite || c == kScriptWrite1)
      RegWrite(s[i].argument, s[i].value);
    else if (c == kScriptDelay || c == kScriptReset || c == kScriptClock || c == kScriptGpio)
      CPowerSupply::sendScript(1, &s[i]);
    else
      LUMO_ERR("Tulvane: unknown script cmd %x\n", c);
  }
}

u32 CPowerSupplyTulvane::Sd() const {
  u32 const p = Platform();
  return p >= 194 && p <= 196 ? 0x41 : 1;
}

u32 CPowerSupplyTulvane::setCameraEnable(u32 bits, bool) { return bits == 127 || (bits & 3) != 0 ? 1 : 0; }

u32 CPowerSupplyTulvane::ConvertPowerRailBitfields(u64 channel, ePowerRail rail) {
  return PowerRailBits(railTable, channel, rail);
}

// ---- initialisation ----

void CPowerSupplyTulvane::CmdInit(bool full) {
  static constexpr u16 kFirst[13] = {0x0200, 0x0201, 0x0202, 0x0204, 0x0205, 0x0206, 0x0207,
                                     0x0208, 0x0209, 0x020A, 0x0928, 0x0929, 0x0302};
  static constexpr u16 kSecond[42] = {
      0x0800, 0x4001, 0x7002, 0x7003, 0x7004, 0x5005, 0x4006, 0x5007, 0x5008, 0x4009, 0x500A, 0x500B, 0x500C, 0x500D,
      0x500E, 0x500F, 0x5010, 0x5011, 0x5012, 0x5013, 0x5014, 0x4015, 0x4016, 0x4017, 0x5018, 0x4019, 0x401A, 0x401B,
      0x401C, 0x401D, 0x401E, 0x501F, 0x4020, 0x782A, 0x782B, 0x0140, 0x0141, 0x0143, 0x0144, 0x0146, 0x0147, 0x0148};
  static constexpr sInitReg kStart[4] = {{0x0928, 0x1B}, {0x0929, 0xF2}, {0x030E, 0x00}, {0x0302, 0x00}};
  static constexpr sInitReg kOutputs[13] = {
      {0x0302, 0x0F}, {0x0916, 0x40}, {0x0901, 0x1A}, {0x0903, 0x1A}, {0x0905, 0x1A}, {0x0907, 0x1A}, {0x0909, 0x1A},
      {0x090A, 0x81}, {0x090B, 0x1A}, {0x0914, 0x81}, {0x0915, 0x1A}, {0x091C, 0x81}, {0x091D, 0x1A}};
  KTrace(356);  // TULVANE_INIT_START
  readInit(13, kFirst);
  readInit(42, kSecond);
  sendInit(4, kStart);
  for (u32 i = 0; i < 4; ++i) RegWrite(u16(0x7001 + i), kTestModeCode[i]);
  RegWrite(0x1932, 0x40);
  RegWrite(0x190F, 0x52);
  u8 const mode = RegRead(0x7000);
  if (mode != 1) CLogger::Print("Tulvane TESTMODE not enabled!: 0x%x\n", mode);
  sendInit(13, kOutputs);
  Delay(2);
  if (full && Platform() == 162) CmdTurnOnDevicePower(0x1C);
  driverReady = true;
  KTrace(357);  // TULVANE_INIT_DONE
}

void CPowerSupplyTulvane::deinit() {
  for (u32 c = 0; c < 4; ++c) ResetPinSet(c, 0);
  CLogger::Print("%s: TS: %f CAM0_SD=%x,CAM1_SD=%x,CAM2_SD=%x,CAM3_SD=%x\n", "deinit", Seconds(), ResetPinGet(0),
                 ResetPinGet(1), ResetPinGet(2), ResetPinGet(3));
  static constexpr u16 kOutputs[6] = {0x0900, 0x0902, 0x0904, 0x0906, 0x0908, 0x090A};
  for (u16 r : kOutputs) RegWrite(r, 0x80);
  for (u16 r = 0x0303; r <= 0x030C; ++r) RegWrite(r, 0);
  RegWrite(0x030E, 0);
  RegWrite(0x0302, 0);
  driverReady = false;
  Delay(10);
}

// Waits for bus 0's clock line to be released after the tele camera's supplies
// came up, sampling the pins before each look.
void CPowerSupplyTulvane::WaitBusBack() {
  u32 status = 0;
  for (int i = 0; i < 300; ++i) {
    Delay(2);
    lumoRegWrite32(kBus0Command, 0x80000000u);
    status = lumoRegRead32(kBus0Status);
    if (status & (1u << 4)) return;
  }
  LUMO_ERR("%s: SMB1 SCL BUS TIMEOUT! stat: 0x%x\n", name, status);
}

// ---- device power ----

u32 CPowerSupplyTulvane::CmdTurnOnDevicePower(u32 bits) {
  u32 const p = Platform();
  u32 const sd = Sd();
  KTrace(354);  // TULVANE_POWERON_START
  u8 const fl1 = RegRead(0x0240);
  CLogger::Print(" %s Start: TS: %f bitfield: 0x%x, FL1: 0x%x\n", name, Seconds(), bits, fl1);
  if (bits & 3) {
    RegWrite(0x0302, 1);
    RegWrite(0x0309, 1);
    if (p == 164) RegWrite(0x2800, 0xA5);
    RegWrite(0x030B, 1);
    Delay(2);
    RegWrite(0x0900, 0x81);
    cameraPowerBitEnable |= 0x20;
  }
  if (bits & 0xC) {
    RegWrite(0x0309, 0x81);
    if (p == 164) {
      RegWrite(0x2800, 0xA5);
      RegWrite(0x0904, 0x81);
    }
  }
  if (bits & 0x01) {
    if (!(cameraPowerBitEnable & 0x01) && RegRead(0x030A) != 0) {
      CLogger::Print("%s: TS: %f WIDE power sb off: enabling clock cycling, bitfield: 0x%x\n", name, Seconds(), bits);
      RegWrite(0x0902, 0x80);
      ResetPinSet(0, 0);
      Delay(2);
      ClockPinSet(0, 1);
      RegWrite(0x0304, 0);
      RegWrite(0x0308, 0);
      RegWrite(0x030A, 0);
      Delay(2);
    }
    RegWrite(0x0304, 1);
    RegWrite(0x0308, 1);
    RegWrite(0x030A, 1);
    Delay(2);
    ClockPinSet(0, 0);
    RegWrite(0x0902, 0x81);
    ResetPinSet(0, sd);
    CLogger::Print("%s: TS: %f Enable CAM0_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(0));
  }
  if (bits & 0x02) {
    if (!(cameraPowerBitEnable & 0x02) && RegRead(0x0307) != 0 && !(cameraPowerBitEnable & 0x08)) {
      CLogger::Print("%s: TS: %f TELE power sb off: enabling clock cycling, bitfield: 0x%x\n", name, Seconds(), bits);
      if (p == 164) {
        RegWrite(0x0904, 0x80);
        RegWrite(0x0902, 0x80);
      }
      RegWrite(0x0908, 0x80);
      RegWrite(0x0904, 0x80);
      ResetPinSet(1, 0);
      CLogger::Print("%s:sboff TS: %f Disable CAM1_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(1));
      ResetPinSet(3, 0);
      CLogger::Print("%s:snoff TS: %f Disable CAM3_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(3));
      Delay(2);
      ClockPinSet(1, 1);
      RegWrite(0x030C, 0);
      RegWrite(0x0305, 0);
      RegWrite(0x0307, 0);
      Delay(5);
    }
    RegWrite(0x2300, 100);
    RegWrite(0x0916, 0x41);
    RegWrite(0x0305, 1);
    if (p == 164) RegWrite(0x0902, 0x81);
    Delay(2);
    ClockPinSet(1, 0);
    float sum = 0;
    for (int i = 0; i < 3; ++i) sum += float(ManualConversionRead(0x16, 0)) / 4095.0f * 1.5f;
    float const ldo10 = sum / 3.0f;
    if (ldo10 < 0.85f) {
      RegWrite(p == 164 ? 0x0902 : 0x0305, 0x40);
      CLogger::Print("TELE Camera DVDD shorted error: LDO10= %fV\n", (double)ldo10);
    }
    if (p != 196) {
      RegWrite(0x0307, 1);
      RegWrite(0x030C, 1);
    }
    Delay(2);
    RegWrite(0x0904, 0x81);
    ResetPinSet(1, sd);
    CLogger::Print("%s: TS: %f Enable CAM1_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(1));
    ResetPinSet(3, sd);
    CLogger::Print("%s: TS: %f Enable CAM3_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(3));
    WaitBusBack();
  }
  if (bits & 0x04) {
    if (!(cameraPowerBitEnable & 0x04) && RegRead(0x0303) != 0) {
      CLogger::Print("%s: TS: %f FCAM power sb off: enabling clock cycling, bitfield: 0x%x\n", name, Seconds(), bits);
      RegWrite(0x0906, 0x80);
      ResetPinSet(2, 0);
      Delay(2);
      ClockPinSet(2, 1);
      RegWrite(0x0306, 0);
      RegWrite(0x0303, 0);
      Delay(2);
    }
    RegWrite(0x0306, 1);
    RegWrite(0x0303, 1);
    Delay(2);
    ClockPinSet(2, 0);
    RegWrite(0x0906, 0x81);
    ResetPinSet(2, sd);
    CLogger::Print("%s: TS: %f Enable FCAM CAM2_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(2));
  }
  if ((bits & 0x08) && (p == 162 || p == 164 || (p >= 194 && p <= 196))) {
    if (p == 162) RegWrite(0x2300, 0x6C);
    RegWrite(0x0305, 1);
    if (p != 196) RegWrite(0x0307, 1);
    Delay(2);
    RegWrite(0x0908, 0x81);
    if (p == 164 || p == 194 || p == 195) {
      RegWrite(0x2800, 0xA5);
      RegWrite(0x0904, 0x81);
    }
    ClockPinSet(2, 0);
    ResetPinSet(3, sd);
    CLogger::Print("%s: TS: %f Enable FENWA_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(3));
  }
  if (bits & 0x10) {
    RegWrite(0x030B, 1);
    Delay(2);
    RegWrite(0x090A, 0x81);
    ClockPinSet(2, 0);
  }
  if (bits & 0x20) RegWrite(0x0900, 0x81);
  if ((bits & 0x40) && !(cameraPowerBitEnable & 0x20)) RegWrite(0x0309, 0x81);
  cameraPowerBitEnable |= bits & 0x7F;
  if (bits != 0x40) Delay(2);
  TimeCodesSet(bits, IspTimeCodeGet());
  KTrace(355);  // TULVANE_POWERON_DONE
  return 1;
}

u32 CPowerSupplyTulvane::CmdTurnOffDevicePower(u32 bits) {
  u32 const p = Platform();
  bool const haxelBoard = p == 194 || p == 195;
  CLogger::Print(" %s Start: TS: %f bitfield: 0x%x\n", name, Seconds(), bits);
  if (p == 164) bits &= ~0x04u;
  if (bits & 0x40) RegWrite(0x0309, 0);
  if ((bits & 0x20) && !(cameraPowerBitEnable & 0x03)) {
    RegWrite(0x0900, 0x80);
    cameraPowerBitEnable &= ~0x20u;
  }
  if (bits & 0x01) {
    ResetPinSet(0, 0);
    CLogger::Print("%s: TS: %f Disable CAM0_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(0));
    CLogger::Print("Addr: %p\n", (void*)(uintptr_t)kPinBlock);
    ClockPinSet(0, 1);
    RegWrite(0x0902, 0x80);
    RegWrite(0x0304, 0);
    if (!haxelBoard) RegWrite(0x0308, 0);
    RegWrite(0x030A, 0);
    cameraPowerBitEnable &= ~0x01u;
  }
  if (bits & 0x02) {
    ResetPinSet(1, 0);
    CLogger::Print("%s: TS: %f Disble CAM1_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(1));
    if (!haxelBoard) RegWrite(0x0904, 0x80);
    ClockPinSet(1, 1);
    cameraPowerBitEnable &= ~0x02u;
    if (!(cameraPowerBitEnable & 0x08)) {
      RegWrite(0x030C, 0);
      if (!haxelBoard) RegWrite(0x0305, 0);
      RegWrite(0x0307, 0);
    }
  }
  if (bits & 0x04) {
    ResetPinSet(2, 0);
    CLogger::Print("%s: TS: %f Disable FCAM CAM2_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(2));
    if (!(cameraPowerBitEnable & 0x08)) ClockPinSet(2, 1);
    RegWrite(0x0906, 0x80);
    RegWrite(0x0306, 0);
    RegWrite(0x0303, 0);
    cameraPowerBitEnable &= ~0x04u;
  }
  if (bits & 0x08) {
    ResetPinSet(3, 0);
    CLogger::Print("%s: TS: %f Disable FENWA_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(3));
    if (!(cameraPowerBitEnable & 0x04)) ClockPinSet(2, 1);
    RegWrite(0x0908, 0x80);
    cameraPowerBitEnable &= ~0x08u;
    if (!(cameraPowerBitEnable & 0x02)) {
      if (haxelBoard) {
        RegWrite(0x0307, 0x80);
      } else {
        RegWrite(0x0305, 0);
        RegWrite(0x0307, 0);
      }
    }
  }
  // The auxiliary supply's output goes off with its device; its LDO, shared
  // with the rear cameras, follows below once none of them is on.
  if (bits & 0x10) {
    RegWrite(0x090A, 0x80);
    cameraPowerBitEnable &= ~0x10u;
  }
  if ((bits & 3) && !(cameraPowerBitEnable & 3)) {
    RegWrite(0x0900, 0x80);
    RegWrite(0x030E, 0);
    RegWrite(0x0302, 0);
    if (!(cameraPowerBitEnable & 0x0C)) RegWrite(0x0309, 0);
    cameraPowerBitEnable &= ~0x20u;
  }
  if (!(cameraPowerBitEnable & 0x13)) RegWrite(0x030B, 0);
  if (bits != 0x40) {
    Delay(2);
    TimeCodesSet(bits, ~0ull);
  }
  return 1;
}

// ---- measurements and outputs ----

int CPowerSupplyTulvane::MeasurementsReadGet(void* record) {
  if (record == nullptr) return 0;
  u32 first;
  memcpy(&first, record, 4);
  if (first != 0xFFFFFFFFu) return 0;
  CLogger::Print("TULVANE MEASUREMENTS: \n");
  for (sLdoChannel const& l : kMeasured) {
    float const ua = float(ManualConversionRead(u16(l.current), 0)) * float(l.factor);
    float const v = float(ManualConversionRead(u16(l.voltage), 0)) / 4095.0f / 0.705f * 5.0f;
    if (ua >= 1000.0f)
      CLogger::Print("LDO_%02d:  \t%.03f V,  \t%.3f mA\n", (int)l.ldo, (double)v, (double)(ua / 1000.0f));
    else
      CLogger::Print("LDO_%02d:  \t%.03f V,  \t%.0f uA\n", (int)l.ldo, (double)v, (double)ua);
  }
  CLogger::Print("%s: TS: %f CAM0_SD=%x,CAM1_SD=%x,CAM2_SD=%x,CAM3_SD=%x\n", "MeasurementsReadGet", Seconds(),
                 ResetPinGet(0), ResetPinGet(1), ResetPinGet(2), ResetPinGet(3));
  return 1;
}

int CPowerSupplyTulvane::MiscOutputSet(ePowerOutputSrc source, float, int value, u64 select) {
  switch (source) {
    case 3: RegWrite(select == 0 ? 0x2200 : 0x2B00, value == 0 ? 100 : 0x9B); return 0;
    case 2: RegWrite(0x1901, value != 0 ? 0xB0 : 0x60); return 1;
    case 0:
      // The actuator supply code is one byte: a wider value would reach the
      // chip as its low byte (-1 as the top code), so it is refused.
      if (value < 0 || value > 255) {
        LUMO_ERR("%s: actuator supply code %d out of range\n", name, value);
        return 0;
      }
      RegWrite(0x1901, u8(value));
      return 1;
    default: return 0;
  }
}

int CPowerSupplyTulvane::SpecialFn(unsigned long long code, unsigned long long, unsigned long long,
                                   unsigned long long) {
  if (code != 2780) return 0;
  CLogger::Print("%s FENWA DVDD AVDD:\n", name);
  static u32 const kChannels[5] = {10, 22, 23, 26, 27};
  if (gpio != nullptr) gpio->SpecialFn(2780, (unsigned long long)(uintptr_t)kChannels, 5, 0);
  CLogger::Print("   FENWA_SHUTDOWN=%x FENWA_CLK=%x\n", ResetPinGet(3), ClockPinGet(2));
  return 0;
}

int CPowerSupplyTulvane::Info() const {
  CPowerSupply::Info();
  infoOutputter("  Class: CPowerSupplyTulvane\n");
  infoOutputter("   cameraPowerBitEnable = %08x\n", cameraPowerBitEnable);
  return 0;
}

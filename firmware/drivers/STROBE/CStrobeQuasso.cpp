#include "drivers/STROBE/CStrobeQuasso.h"

#include <math.h>
#include <rtxcapi.h>
#include <string.h>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/CAPACITY/CHollin.h"
#include "drivers/CAPACITY/CPemba.h"
#include "drivers/I2C/CSMBusController.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

char const kSource[] = "drivers/STROBE/CStrobeQuasso";
constexpr u16 kWait = 0x1000, kEnd = 0x8000;

// The context list the driver patches for every mode: (register, value).
u16 const kDefaultContextList[][2] = {
    {0x28, 0x00}, {0x4A, 0x00}, {0x4B, 0x00}, {0x4C, 0x09}, {0x4D, 0x00}, {0x4E, 0x00}, {0x4F, 0x00},
    {0x48, 0x00}, {0xE0, 0x00}, {0xE1, 0x00}, {0x54, 0x01}, {0x55, 0x1F}, {0x56, 0x00}, {0x57, 0x00},
    {0x58, 0x00}, {0x59, 0x00}, {0x61, 0x00}, {0x62, 0x00}, {0x63, 0x00}, {0x5F, 0x06}, {0x60, 0x06},
    {kEnd, 0x00},
};
static_assert(sizeof kDefaultContextList <= CStrobeQuasso::kContextListBytes, "context list fits its buffer");

u16 const kCcDisable[][2] = {{0xBC, 0x31}, {0xBF, 0x01}, {0xE4, 0xFF}, {0xE5, 0xFF}, {0xE6, 0xE1}, {0xBF, 0x00}};

u8 const kChannelSelect[8] = {0x00, 0x04, 0x02, 0x05, 0x01, 0x05, 0x03, 0x05};

u64 NowUs() { return IspTimeCodeGet() / 6; }

}  // namespace

// Channel entries {mA, delay, width}: channel 1 (words 3-5), 0 (6-8), 2 (9-11).
ProjectorMode const CStrobeQuasso::kDefaultModeTable[kDefaultModes] = {
    {{0, 0, 1, 0, 0, 2940, 0, 0, 2940, 0, 0, 2940, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 1529, 0, 2940, 0, 0, 2940, 0, 0, 2940, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 1242, 0, 2940, 0, 0, 2940, 0, 0, 2940, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 1529, 0, 2940, 1824, 0, 2940, 0, 0, 2940, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 828, 0, 2940, 986, 0, 2940, 0, 0, 2940, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 1000, 0, 0, 1000, 222, 0, 1000, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 394, 0, 2940, 0, 0, 2940, 0, 0, 2940, 0, 0, 0, 0, 0, 0}},
};

bool CStrobeQuasso::LUTSearch(u32 kind, u32 value, u8* code) {
  // Master clock: 6 MHz (code 48) to 27.5 MHz (code 220) in 0.5 MHz rows;
  // idle voltage: 0 mV (0), then 850 mV (1) to 2350 mV (31) in 50 mV rows.
  u32 const rows = kind == 0 ? 44 : 32;
  auto key = [kind](u32 i) { return kind == 0 ? 6000000u + 500000u * i : (i == 0 ? 0u : 850u + 50u * (i - 1)); };
  auto val = [kind](u32 i) { return u8(kind == 0 ? 48 + 4 * i : i); };
  if (value >= key(rows - 1)) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: %d not exists\n", "LUTSearch", int(value));
    return false;
  }
  u32 i = 0;
  while (i + 1 < rows && key(i + 1) <= value) ++i;
  if (code != nullptr) *code = val(i);
  return true;
}

CStrobeDriver* CStrobeQuasso::IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long) {
  if (bus == nullptr) return nullptr;
  u8 const sub = 0x00;
  u8 id[3] = {0, 0, 0};
  if (bus->Read(kAddress, &sub, 1, id, 3, CSMBusController::kDefaultTimeout) != 0) {
    if (bus->ErrorCountGet() != 0) bus->ErrorCountAdd(u32(-1));
    return nullptr;
  }
  u16 const dev = u16(id[0] << 8 | id[1]);
  if (dev == 0x00B6 && id[2] != 0x10) {
    CLogger::Print("Unsupported Quasso version %02x%02x%02x\n", id[0], id[1], id[2]);
    return nullptr;
  }
  if (dev != 0x01B6 && dev != 0x00B6) {
    CLogger::Print("Unrecognized Quasso DEVID %02x%02x%02x\n", id[0], id[1], id[2]);
    return nullptr;
  }
  CStrobeQuasso* q = new CStrobeQuasso(name, parent, bus, u32(dev) << 16 | u32(id[2]) << 8);
  if (q == nullptr) return nullptr;
  if (!q->Ready() || q->contextList == nullptr) {
    delete q;
    return nullptr;
  }
  u32 const v = q->GetProjectorHWVersion();
  if (v > 0x101) return q;
  CLogger::Print("%s: Unsupported PROJ HW version %x\n", q->Name(), v);
  if (v == 0) return q;
  delete q;
  return nullptr;
}

CStrobeQuasso::CStrobeQuasso(char const* name, CObject* parent, CSMBusController* bus, u32 id)
    : CStrobeDriver(name, parent, nullptr, kAddress, bus),
      mclkHz(12000000),
      idleMillivolt(1100),
      mclkCode(0),
      idleVoltCode(0),
      throttleValue(4),
      moduleBuild(0xFF),
      thermalOff(0),
      armed(0),
      controlLost(0),
      freshReset(0),
      auxSelect(0),
      dieReadPhase(0xFE),
      temperatures{},
      cacheValidLow{},
      cacheValueLow{},
      cacheValidHigh{},
      cacheValueHigh{},
      hwId(id),
      monitor(nullptr),
      tempSensor(nullptr),
      flags(kFlagSkipCcDisable),
      expectedCurrent{},
      channelSelect(0),
      jykyEmitter(0),
      pulseCount(0xFF),
      prevPulseCount(0xFF),
      faultNow{},
      faultLatched{},
      ccState(0),
      statusF0(0),
      chipState(0),
      monitorStatus(0),
      capacitance(0),
      sensorStatus(0),
      throttleA(0),
      throttleB(0),
      otp{},
      serial{},
      specConst{220, 141000, 14882, 7, 200000, 16000, 7},
      calPulseWidth(9000),
      calCurrent2(0),
      maxCurrent{},
      contextList(nullptr),
      context{},
      currentMode{},
      overheatEvent(0),
      protectionMode(0),
      protectionCount(1),
      ledType(4) {
  currentBus = bus;
  defaultBus = bus;
  char child[kNameSize];
  CSMBusController* monitorBus = bus;
  sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(3);
  if (c != nullptr && i32(c->strobeBBus) != -1 && CSystemConfigurator::instance != nullptr) {
    CSMBusController* other = CSystemConfigurator::instance->SMBInstanceGet(c->strobeBBus);
    if (other != nullptr) monitorBus = other;
  }
  monitor = CHollin::IsAttached(monitorBus, NameAppend(child, "ZH"), this);
  if (monitor == nullptr) CLogger::Log("No ZH device detected.\n");
  tempSensor = CPemba::IsAttached(bus, NameAppend(child, "ZP"), this);
  if (tempSensor == nullptr) CLogger::Log("No ZP device detected.\n");
  contextList = static_cast<u16*>(_lumoCalloc(1, kContextListBytes));
  if (contextList != nullptr) memcpy(contextList, kDefaultContextList, sizeof kDefaultContextList);
  ledType = 4;
  LUTSearch(0, mclkHz, &mclkCode);
  LUTSearch(1, idleMillivolt, &idleVoltCode);
  powerOn = 1;
  Reset();
  ChipInit();
  SetContext();
  memset(otp, 0, sizeof otp);
  GetOTPVersion();
  Standby(false);
}

CStrobeQuasso::~CStrobeQuasso() {
  flags |= kFlagBatch;
  if (currentBus != nullptr) {
    currentBus->EnqueueQuickWrite(kAddress, 0x85, 1, 0x40, 1, CSMBusController::kDefaultTimeout);
    currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
  }
  for (u8 r = 0x86; r <= 0x89; ++r) OneByteUpdateQueue(r, 0x00);
  OneByteUpdateQueue(0x29, 0x00);
  flags &= ~kFlagBatch;
  if (contextList != nullptr) _lumoFree(contextList);
  delete tempSensor;
  delete monitor;
}

void CStrobeQuasso::InvalidateCache() {
  memset(cacheValidLow, 0, sizeof cacheValidLow);
  memset(cacheValidHigh, 0, sizeof cacheValidHigh);
}

void CStrobeQuasso::OneByteUpdateQueue(u8 reg, u8 value) {
  u8* valid = nullptr;
  u8* cached = nullptr;
  if (reg >= 0xE0 && reg <= 0xE5) {
    valid = &cacheValidHigh[reg - 0xE0];
    cached = &cacheValueHigh[reg - 0xE0];
  } else if (reg >= 0x28 && reg <= 0x75 && reg != 0x2E && reg != 0x31 && reg != 0x46) {
    valid = &cacheValidLow[reg - 0x28];
    cached = &cacheValueLow[reg - 0x28];
  }
  if (valid != nullptr && *valid != 0 && *cached == value) return;
  int rc = 1;
  if (currentBus != nullptr) {
    rc = currentBus->EnqueueQuickWrite(kAddress, reg, 1, value, 1, CSMBusController::kDefaultTimeout);
    int const sent = currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
    if (rc == 0) rc = sent;
  }
  if (rc != 0) {
    // The chip may not hold what the cache would say: the next write of
    // every register goes to the chip.
    InvalidateCache();
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, __LINE__, "%s: write of %02x failed (%d)\n", name, reg, rc);
  } else if (valid != nullptr) {
    *valid = 1;
    *cached = value;
  }
  if (reg == 0x2E) armed = (rc == 0 && value == 0x69) ? 1 : 0;
}

bool CStrobeQuasso::ReadReg(u8 reg, u8* value, u32 timeoutMs) { return ChipRead(currentBus, reg, value, 1, timeoutMs); }

// Every read of the chip. An armed chip fires on each strobe the sensor
// gives it, and one that no longer answers cannot be disarmed: the driver
// gives it up (not armed in its view; its state bytes read as a released
// bus, all ones) and says so until the next reset, so that capture takes
// its supply away. The queued writes' refusals reach only the bus task;
// the frame's reads (the pulse counter, the converters) find the chip gone.
bool CStrobeQuasso::ChipRead(CSMBusController* bus, u8 reg, u8* out, u64 length, u32 timeoutMs) {
  if (bus == nullptr) return false;
  if (bus->Read(kAddress, &reg, 1, out, length, timeoutMs) == 0) return true;
  if (armed != 0) {
    armed = 0;
    controlLost = 1;
    ccState = statusF0 = chipState = 0xFF;
    if (dbgLevel >= 10)
      CLogger::Error("ERR: ", kSource, __LINE__, "%s: armed chip not answering (read of %02x)\n", name, reg);
  }
  return false;
}

void CStrobeQuasso::WriteList(u16 const* list, u32 pairs) {
  flags |= kFlagBatch;
  for (u32 i = 0; i < pairs && list[2 * i] != kEnd; ++i) {
    u16 const reg = list[2 * i], value = list[2 * i + 1];
    if (reg < 0x100)
      OneByteUpdateQueue(u8(reg), u8(value));
    else if (reg == kWait)
      KS_delay(0, value);
  }
  flags &= ~kFlagBatch;
}

void CStrobeQuasso::ChipInit() {
  if ((flags & kFlagDebugEntry) != 0) SetDebugEntry(1);
  if ((flags & kFlagSkipCcDisable) == 0) {
    KS_delay(0, 1);
    WriteList(&kCcDisable[0][0], sizeof kCcDisable / sizeof kCcDisable[0]);
    KS_delay(0, 1);
    CLogger::Print("QUASSO: %s - CC disabled\n", "ChipInit");
  }
  dieReadPhase = 0xFE;
  for (float& t : temperatures) t = -999.0f;
}

int CStrobeQuasso::Reset() {
  InvalidateCache();
  SetWDTInterval(0);
  if (monitor != nullptr) monitor->PowerOn();
  if (tempSensor != nullptr) tempSensor->PowerOn();
  static u16 const kReset[][2] = {{0x31, 0x10}, {0x32, 0x04}, {0x73, 0x06}, {0x74, 0x00}, {0x49, 0x00}, {0x4A, 0x00},
                                  {0x85, 0x40}, {0x86, 0x00}, {0x87, 0x00}, {0x88, 0x00}, {0x89, 0x00}, {0x29, 0x00}};
  WriteList(&kReset[0][0], sizeof kReset / sizeof kReset[0]);
  // The all-ones state bytes a lost chip left are no reading of the chip.
  if (controlLost != 0) ccState = statusF0 = chipState = 0;
  thermalOff = overheatEvent = protectionMode = armed = auxSelect = controlLost = 0;
  dieReadPhase = 0xFE;
  protectionCount = 1;
  memset(expectedCurrent, 0, sizeof expectedCurrent);
  channelSelect = 0;
  freshReset = 1;
  return 0;
}

void CStrobeQuasso::PowerOn() {
  powerOn = 1;
  Reset();
}

void CStrobeQuasso::PowerOff() {
  if (monitor != nullptr) monitor->PowerOff();
  if (tempSensor != nullptr) tempSensor->PowerOff();
}

void CStrobeQuasso::AllowOn() {
  if (freshReset == 0) Reset();
  CStrobeDriver::AllowOn();
}

void CStrobeQuasso::LockDown() {
  CStrobeDriver::LockDown();
  OneByteUpdateQueue(0x2E, 0x00);
  OneByteUpdateQueue(0x31, 0x10);
}

void CStrobeQuasso::SetErrorRecovery(bool on) {
  if (on)
    flags |= kFlagErrorRecovery;
  else
    flags &= ~kFlagErrorRecovery;
}

int CStrobeQuasso::Standby(bool idle) {
  static ProjectorMode const off = {};
  ProjectorModeControl(&off);
  if (idle) {
    LEDTorchControl(u32(1));
    overheatEvent = 0;
  } else {
    memset(faultLatched, 0, sizeof faultLatched);
    LEDTorchControl(u32(6));
  }
  return 0;
}

void CStrobeQuasso::ClearFiring() {
  currentMode.word[2] = currentMode.word[3] = currentMode.word[6] = currentMode.word[9] = 0;
}

void CStrobeQuasso::LEDTorchControl(u32 mode) {
  if (powerOn == 0 || thermalOff != 0) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, __LINE__, "%s: PROJECTOR IS OFF.\n", name);
  }
  if (mode == 3) {
    OneByteUpdateQueue(0x46, u8(throttleValue));
    return;
  }
  if (mode == 4 || mode == 5) {
    if (currentBus != nullptr) {
      currentBus->EnqueueQuickWrite(kAddress, 0x55, 1, mode == 4 ? 0x00 : 0x1F, 1, CSMBusController::kDefaultTimeout);
      currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
    }
    return;
  }
  bool const expired = WDTExpired() != 0;
  bool const permitted = lockState >= 1;
  if (!expired && mode != 6 && permitted) {
    SetContext();
    WriteList(contextList, kContextListBytes / 4);
    if (mode == 0 || mode == 2 || (flags & kFlagErrorRecovery) != 0) {
      OneByteUpdateQueue(0x2E, 0x69);
    } else {
      channelSelect = kChannelSelect[context.buckBoostConfig & 7];
      OneByteUpdateQueue(0x49, channelSelect);
    }
    if (armed == 0) ClearFiring();
    return;
  }
  if (mode == 6) ProjectorState(true, nullptr);
  OneByteUpdateQueue(0x2E, 0x00);
  OneByteUpdateQueue(0x31, 0x10);
  if (mode == 6 || permitted) {
    if (!expired)
      CLogger::Log("PROJECTOR Standby. %d @%llu\n", int(pulseCount >> 2), (unsigned long long)NowUs());
    else if (dbgLevel >= 10)
      CLogger::Error("ERR: ", kSource, __LINE__, "%s: PROJECTOR WDT EXPIRED.\n", name);
  } else if (dbgLevel >= 10) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: PROJECTOR ON DENIED.\n", name);
  }
  ClearFiring();
}

u32 CStrobeQuasso::ProjectorState(bool dump, u8* raw) {
  u8 v = 0xFF;
  bool const ok = ReadReg(0x07, &v);
  if (raw != nullptr) *raw = v;
  if (!dump) {
    CSystemConfigurator* sc = CSystemConfigurator::instance;
    if ((sc != nullptr && currentBus == sc->DummyInstanceGet()) || lockState < 1) return 3;
    if (!ok) return 0xFFFE;  // no state is known
    u32 const s = v >> 2;
    if (s == 0) return 0;
    if (v >= 0x30 && v <= 0x37) return 2;
    if (v < 0x30 || s == 16) return 1;
    if (s == 14) return 3;
    if (s == 15) return 4;
    return 0xFFFE;
  }
  u8 m[5] = {}, r08 = 0, r29 = 0, r2e = 0;
  for (u8 i = 0; i < 5; ++i) ReadReg(u8(0x85 + i), &m[i]);
  ReadReg(0x08, &r08);
  ReadReg(0x29, &r29);
  ReadReg(0x2E, &r2e);
  CLogger::Log(
      "PROJECTOR State: {st %02x rp %02x pd %02x sd %02x}, lat {%02x %02x %02x %02x %02x}, msk {%02x %02x %02x %02x "
      "%02x} %02x\n",
      chipState, r08, r29, r2e, faultLatched[0], faultLatched[1], faultLatched[2], faultLatched[3], faultLatched[4],
      m[0], m[1], m[2], m[3], m[4], v);
  return 0xFFFE;
}

u32 CStrobeQuasso::StrobePulseCountGet(bool refresh) {
  if (refresh) {
    prevPulseCount = pulseCount;
    u8 v = 0;
    if (ReadReg(0x08, &v)) pulseCount = v;
  }
  return u32(pulseCount >> 2);
}

// ---- OTP, limits and hardware version ----

void CStrobeQuasso::GetOTPVersion() {
  bool empty = true;
  for (u32 i = 0; i < 8; ++i)
    if (otp[i] != 0) empty = false;
  if (empty && currentBus != nullptr) {
    OneByteUpdateQueue(0x24, 0x01);
    u8 buffer[80];
    bool ok = ChipRead(currentBus, 0xB0, buffer, 64, 8);
    ok = ok && ChipRead(currentBus, 0xF0, buffer + 64, 16, 8);
    OneByteUpdateQueue(0x24, 0x00);
    // A failed read leaves zeros (read again next time).
    if (ok)
      memcpy(otp, buffer, sizeof otp);
    else
      memset(otp, 0, sizeof otp);
  }
  auto reg = [this](u32 r) { return otp[r - 0xB0]; };
  u32 const code0 = (reg(0xE5) >> 4) | (reg(0xE6) & 0x0F) << 4;
  u32 const code1 = (reg(0xE6) >> 4) | (reg(0xE7) & 0x0F) << 4;
  u32 const code2 = (reg(0xE7) >> 4) | (reg(0xE8) & 0x0F) << 4;
  maxCurrent[0] = code0 > 40 ? (code0 * 9860 + 990) / 1000 : 395;
  maxCurrent[1] = code1 > 40 ? (code1 * 9860 + 990) / 1000 : 395;
  // Channel 2's step has an offset: codes below it give no current (not a
  // wrapped unsigned difference).
  maxCurrent[2] = code2 * 8297 > 82000 ? (code2 * 8297 - 82000) / 1000 : 0;
  serial[0] = reg(0xBB);
  serial[1] = u8((reg(0xBA) & 0xC0) | (reg(0xC8) & 0x3F));
  for (u32 i = 0; i < 8; ++i) serial[2 + i] = reg(0xC7 - i);
  CLogger::Print("QUASSO - SN: %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", serial[0], serial[1], serial[2],
                 serial[3], serial[4], serial[5], serial[6], serial[7], serial[8], serial[9]);
}

u32 CStrobeQuasso::GetProjectorHWVersion() {
  if (monitor == nullptr) return 0;
  return ((hwId >> 24) & 1 ? 0x200u : 0x100u) | (otp[0xEF - 0xB0] & 0x3F);
}

u32 CStrobeQuasso::ChangeOTPPage(u32 page) {
  if (page > 1) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, __LINE__, "OTP page %u is out of range [0:1].\n", page);
    return 1;
  }
  OneByteUpdateQueue(0x24, u8(page));
  return 0;
}

u32 CStrobeQuasso::EnableTestMode(bool on) {
  OneByteUpdateQueue(0xBC, on ? 0x31 : 0x00);
  return 0;
}

u32 CStrobeQuasso::NVMDataGet(u32 component, u32 offset, u8* buffer, u32 capacity) {
  u8 const* data = nullptr;
  u64 size = 0;
  if (component == 0) {
    data = otp + (0xC0 - 0xB0);
    size = 64;
  } else if (component == 1 && monitor != nullptr) {
    data = monitor->OTPDataGet(&size);
  }
  // In 64 bits: an offset and capacity near 4 GiB do not wrap past the test.
  if (data == nullptr || buffer == nullptr || offset >= size || u64(offset) + capacity < size) return 0;
  u32 const n = u32(size - offset);
  memcpy(buffer, data + offset, n);
  return n;
}

int CStrobeQuasso::GetProjectorSpec(void* out) {
  if (out == nullptr) return 1;
  struct sSpec {
    u16 specClass, hwVersion;
    u32 maxCurrentMa[5], calCurrentMa[5];
    u32 specConstA, reserved, calPulseWidth;
    u32 specConstB[6];
    u16 buildLetter;
  } s = {};
  s.hwVersion = u16(GetProjectorHWVersion());
  moduleBuild = monitor != nullptr ? monitor->GetTarloBuild() : 0xFF;
  s.buildLetter = moduleBuild;
  static struct {
    u16 hw, build;
    u32 width;
    u16 cls;
  } const kClasses[] = {{0x104, 0x42, 9000, 6}, {0x103, 0x53, 7500, 4}, {0x103, 0x51, 3600, 3},
                        {0x102, 0x51, 3600, 2}, {0x102, 0x50, 3600, 1}};
  for (auto const& k : kClasses)
    if (k.hw == s.hwVersion && k.build == moduleBuild && k.width == calPulseWidth) s.specClass = k.cls;
  for (u32 i = 0; i < 3; ++i) s.maxCurrentMa[i] = maxCurrent[i];
  s.calCurrentMa[2] = (calCurrent2 + 990) / 1000;
  s.specConstA = specConst[0];
  s.calPulseWidth = calPulseWidth;
  u32 const order[6] = {3, 1, 2, 6, 4, 5};
  for (u32 i = 0; i < 6; ++i) s.specConstB[i] = specConst[order[i]];
  memcpy(out, &s, sizeof s);
  return 0;
}

// ---- modes, context and pulse budget ----

u32 CStrobeQuasso::GetProjectorDefaultLUT(ProjectorMode* table, int) {
  if (table == nullptr) return 0;
  memcpy(table, kDefaultModeTable, sizeof kDefaultModeTable);
  return kDefaultModes;
}

u8 CStrobeQuasso::GetCurrentCode(u32 ua, u8 channel) {
  if (channel == 2) {
    if (ua > 2032760) ua = 2032760;
    return u8(((ua + 87118) / 8297) & 0xFF);
  }
  if (ua > 2514300) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, __LINE__, "current (%d uA) too high!\n", int(ua));
    ua = 2514300;
  }
  return u8(((ua + 4930) / 9860) & 0xFF);
}

u16* CStrobeQuasso::ContextEntry(u16 reg) {
  if (contextList == nullptr) return nullptr;
  for (u32 i = 0; i < kContextListBytes / 4 && contextList[2 * i] != kEnd; ++i)
    if (contextList[2 * i] == reg) return &contextList[2 * i + 1];
  return nullptr;
}

void CStrobeQuasso::SetContext() {
  auto patch = [this](u16 reg, u32 value) {
    if (u16* e = ContextEntry(reg)) *e = u16(value & 0xFF);
  };
  patch(0x5F, idleVoltCode);
  patch(0x60, idleVoltCode);
  patch(0x54, context.repeat);
  if (context.repeat != 0) {
    u32 const bb = context.buckBoostConfig;
    if ((bb == 3 || bb == 5 || bb == 7) && dbgLevel >= 10)
      CLogger::Error("ERR: ", kSource, __LINE__, "%s: unsupported buck boost configuration on context A! %x\n", name,
                     bb);
    u32 const n = u32((u64(mclkHz / 1000) * context.delayUs) / 1000);
    patch(0x57, n & 0xFF);
    patch(0x58, (n >> 8) & 0xFF);
    if (u16* e = ContextEntry(0x59)) *e = u16((*e & 0xF0) | ((n >> 16) & 0x0F));
    u32 const n2 = u32((u64(mclkHz / 1000) * context.delay2Us) / 1000);
    patch(0x61, n2 & 0xFF);
    patch(0x62, (n2 >> 8) & 0xFF);
    if (u16* e = ContextEntry(0x63)) *e = u16((*e & 0xF0) | ((n2 >> 16) & 0x0F));
    patch(0x4B, GetCurrentCode(context.iout0Ua, 0));
    patch(0x4C, GetCurrentCode(context.iout1Ua, 1));
    patch(0x4D, GetCurrentCode(context.iout2Ua, 2));
    if (context.buckBoostConfig < 2) {
      auxSelect = 0;
    } else {
      auxSelect = 0;
      patch(0xE0, context.iout3Ua != 0 ? (context.iout3Ua + 2627) / 5254 : 0);
      if (context.iout3Ua != 0) auxSelect |= 0x20;
      patch(0xE1, context.iout4Ua != 0 ? (context.iout4Ua + 2627) / 5254 : 0);
      if (context.iout4Ua != 0) auxSelect |= 0x10;
    }
  }
  patch(0x48, auxSelect);
}

u32 CStrobeQuasso::GetPrimaryPulseWidth(ProjectorMode const* m) {
  if (m == nullptr) return 0;
  static u32 const kWidths[] = {5, 8, 11, 14, 17};
  for (u32 w : kWidths)
    if (m->word[w] != 0 && m->word[w] != 0xFFFFFFFFu) return m->word[w];
  return 0;
}

int CStrobeQuasso::ProjectorModeControl(ProjectorMode const* requested) {
  if (requested == nullptr) return 0;
  ProjectorMode const* m = requested;
  if (protectionMode != 0 || thermalOff != 0) {
    u32& c = protectionCount;
    if (c == 0) {
      c = 1;
    } else if (c <= 10) {
      m = &kDefaultModeTable[0];
      ++c;
    } else if (requested->word[3] != 0 || requested->word[6] != 0) {
      m = &kDefaultModeTable[6];
      c = 1;
    } else if (requested->word[9] != 0) {
      m = &kDefaultModeTable[5];
      c = 1;
    } else {
      m = &kDefaultModeTable[0];
      ++c;
    }
  }
  ProjectorMode mode = *m;
  u32 c0 = mode.word[6] & 0xFFFF, c1 = mode.word[3] & 0xFFFF, c2 = mode.word[9] & 0xFFFF;
  context = sContext{};
  context.pulseWidth = mode.word[1] == 0x10000000u ? mode.word[2] : GetPrimaryPulseWidth(&mode);
  // A laser driven past its limits is unsafe: over-limit currents and pulse
  // widths are logged and brought down to the limit.
  auto limit = [this](u32& value, u32 max, char const* format) {
    if (value == 0xFFFF || value <= max) return;
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, __LINE__, format, name, int(value), int(max));
    value = max;
  };
  limit(c0, maxCurrent[0], "%s: iout0 %d - max0 %d\n");
  limit(c1, maxCurrent[1], "%s: iout1 %d - max1 %d\n");
  limit(c2, maxCurrent[2], "%s: iout2 %d - max2 %d\n");
  if (calCurrent2 != 0 && c2 != 0xFFFF && c2 * 1000 > calCurrent2 + 1000) {
    if (dbgLevel >= 10)
      CLogger::Error("ERR: ", kSource, __LINE__, "%s: IOUT2 %d - calI2 %d\n", name, int(c2 * 1000),
                     int(calCurrent2 + 1000));
    c2 = (calCurrent2 + 1000) / 1000;
  }
  if (c2 != 0 && calPulseWidth != 0 && context.pulseWidth > calPulseWidth + 5) {
    if (dbgLevel >= 10)
      CLogger::Error("ERR: ", kSource, __LINE__, "%s: PW %d - calPW %d\n", name, int(context.pulseWidth),
                     int(calPulseWidth));
    context.pulseWidth = calPulseWidth + 5;
  }
  expectedCurrent[0] = c0 * 1000;
  expectedCurrent[1] = c1 * 1000;
  expectedCurrent[2] = c2 * 1000;
  context.repeat = 1;
  context.buckBoostConfig = u32(c0 != 0) << 2 | u32(c1 != 0) << 1 | u32(c2 != 0);
  if (mode.word[4] != 0xFFFFFFFFu) context.delayUs = mode.word[4];
  context.iout0Ua = c0 == 0xFFFF ? 0 : c0 * 1000;
  context.iout1Ua = c1 == 0xFFFF ? 0 : c1 * 1000;
  context.iout2Ua = c2 == 0xFFFF ? 0 : c2 * 1000;
  context.iout3Ua = mode.word[12] > kMaxAuxUa / 1000 ? kMaxAuxUa : mode.word[12] * 1000;
  context.iout4Ua = mode.word[15] > kMaxAuxUa / 1000 ? kMaxAuxUa : mode.word[15] * 1000;
  // What is recorded is what the chip will be given.
  mode.word[6] = (mode.word[6] & 0xFFFF0000u) | c0;
  mode.word[3] = (mode.word[3] & 0xFFFF0000u) | c1;
  mode.word[9] = (mode.word[9] & 0xFFFF0000u) | c2;
  if (mode.word[1] == 0x10000000u) mode.word[2] = context.pulseWidth;
  currentMode = mode;
  return 1;
}

int CStrobeQuasso::ProjectorModeControl(eStrobeType type, u32 aux, u32 level, u32 pulseWidth, ProjectorMode* out) {
  if (level > 255) level = 255;
  ProjectorMode m;
  switch (type) {
    case 0:
      m = kDefaultModeTable[5];
      m.word[9] = 0;
      break;
    case 1:
    case 2:
    case 5:
      m = kDefaultModeTable[1];
      m.word[3] = level * 1529 / 255;
      break;
    case 3:
      m = kDefaultModeTable[5];
      m.word[9] = ((calCurrent2 + 990) / 1000 * level) / 255;
      if (calPulseWidth != 0) m.word[11] = calPulseWidth;
      break;
    case 4:
      m = kDefaultModeTable[3];
      m.word[6] = level * 1824 / 255;
      m.word[3] = level * 1529 / 255;
      break;
    case 6:
      m = kDefaultModeTable[2];
      m.word[3] = level * 1242 / 255;
      break;
    case 7:
      m = kDefaultModeTable[4];
      m.word[6] = level * 986 / 255;
      m.word[3] = level * 828 / 255;
      break;
    case 8:
      m = kDefaultModeTable[0];
      break;
    default:
      m = kDefaultModeTable[0];
      if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, __LINE__, "%s: unsupported projector pattern 0x%x\n", name, type);
      break;
  }
  u32 const auxMa = moduleBuild == 0x51 ? 45 : 58;
  m.word[12] = aux == 1 ? auxMa : 0;
  m.word[15] = aux == 2 ? auxMa : 0;
  if (pulseWidth != 0) {
    m.word[1] = 0x10000000u;
    m.word[2] = pulseWidth;
  }
  ProjectorModeControl(&m);
  if (out != nullptr) *out = m;
  return 1;
}

bool CStrobeQuasso::IsGDECompatible(ProjectorMode const* m, eStrobeType* type, u16* pattern, u16* aux) {
  if (m == nullptr) return false;
  if (aux != nullptr) *aux = u16((m->word[12] != 0 ? 1 : 0) | (m->word[15] != 0 ? 2 : 0));
  if (m->word[6] != 0) {
    if (type != nullptr) *type = 4;
    if (pattern != nullptr) *pattern = m->word[3] < 1301 ? 4 : 2;
    return true;
  }
  if (m->word[3] != 0) {
    if (type != nullptr) *type = 5;
    if (pattern != nullptr) *pattern = m->word[3] < 1301 ? 3 : 1;
    return true;
  }
  if (type != nullptr) *type = m->word[9] != 0 ? 3 : 8;
  if (pattern != nullptr) *pattern = m->word[9] != 0 ? 0x1000 : 0;
  if (aux != nullptr) *aux = 0;
  return false;
}

bool CStrobeQuasso::ProjectorIsFiring(u32 rate, bool* flood, u32* budget) {
  if (WDTExpired() != 0 || lockState < 1 || armed == 0 || context.repeat == 0 || context.pulseWidth == 0 ||
      (context.iout0Ua == 0 && context.iout1Ua == 0 && context.iout2Ua == 0))
    return false;
  if (flood == nullptr && budget == nullptr) return true;
  u32 b = 0;
  if (context.iout2Ua != 0) {
    if (flood != nullptr) *flood = true;
    if (jykyEmitter & 1) {
      b = u32(double(rate) * 1.66 / 256);
      if (budget != nullptr) *budget = b;
      return true;
    }
  } else if (flood != nullptr) {
    *flood = false;
  }
  u32 f = 439;
  if (context.iout2Ua == 0) {
    f = context.iout0Ua == 0 ? 1760 : (context.iout1Ua == 0 ? 2091 : 3914);
    if (context.iout3Ua != 0 || context.iout4Ua != 0) f += 65;
  }
  u64 const x = u64(context.pulseWidth) * rate * f;
  u64 const q = x != 0 ? 77205544554455ull / x : 0;
  float const d = float(pow(double(float(q) / 1000.0f), 4.0 / 3.0));
  b = u32((float(rate) * d + 128.0f) / 256.0f);
  if (budget != nullptr) *budget = b;
  return true;
}

u32 CStrobeQuasso::EnterProtectionMode(bool on, u32) {
  protectionMode = on ? 1 : 0;
  protectionCount = 0;
  return 0;
}

// ---- faults, temperatures and validation ----

u16 CStrobeQuasso::InterruptCheck(CStrobeDriver* drv) {
  if (drv == nullptr) return 0;
  CSMBusController* bus = drv->BusControllerGet();
  u64 const t = IspTimeCodeGet();
  memset(faultNow, 0, sizeof faultNow);
  monitorStatus = sensorStatus = 0;
  static struct {
    u8 reg, ignored;
  } const kStatus[5] = {{0x7C, 0x40}, {0x7E, 0x00}, {0x80, 0x00}, {0x82, 0x00}, {0x84, 0x00}};
  auto read = [this, bus](u8 reg, u8* out, u64 n, u32 timeout) { return ChipRead(bus, reg, out, n, timeout); };
  u16 result = 0;
  bool any = false;
  for (u32 i = 0; i < 5; ++i) {
    u8 v = 0;
    if (!read(kStatus[i].reg, &v, 1, CSMBusController::kDefaultTimeout)) continue;
    u8 const bits = u8(v & ~kStatus[i].ignored);
    if (bits == 0) continue;
    CLogger::Error("Quasso ", "ERR:", 1, " @ %x = %x, timeStamp %llu\n", kStatus[i].reg, bits, (unsigned long long)t);
    armed = 0;
    any = true;
    faultNow[i] = bits;
    if (result == 0) result = u16(kStatus[i].reg << 8 | bits);
    if (i == 1 && (bits & 0x40) != 0 && monitor != nullptr) {
      monitorStatus = monitor->Status();
      capacitance = monitor->Capacitance(CHollin::kMeasureAndWait);
      CLogger::Error("ZH ", "Cap:", 1, " %d\n", int(capacitance));
    }
    if (i == 1 && (bits & 0x80) != 0 && tempSensor != nullptr) sensorStatus = tempSensor->Status();
    u8 w[2] = {0, 0};
    if (i == 1 && (bits & 0x04) != 0 && read(0x0C, w, 2, 2)) throttleB = u16(w[0] | w[1] << 8);
    if (i == 3 && (bits & 0x10) != 0 && read(0x0A, w, 2, 2)) throttleA = u16(w[0] | w[1] << 8);
  }
  if (any) memcpy(faultLatched, faultNow, sizeof faultLatched);
  read(0x1C, &ccState, 1, 2);
  read(0xF0, &statusF0, 1, 2);
  read(0x07, &chipState, 1, 2);
  if (any)
    CLogger::Error("Quasso ", "CC ", 1, "state %02x status %02x HSM %02x\n", ccState, statusF0, chipState);
  else if ((flags & kFlagVerboseIrq) != 0)
    CLogger::Log("No interrupt triggerred.\n");
  return result;
}

int CStrobeQuasso::GetProjectorErrors(ProjectorError* out) {
  if (out == nullptr) return 1;
  memset(out, 0, sizeof *out);
  memcpy(out->faults, faultLatched, sizeof faultLatched);
  out->state[0] = ccState;
  out->state[1] = statusF0;
  out->state[2] = chipState;
  out->monitorStatus = monitorStatus & 0xFFFF;
  out->capacitance = capacitance;
  out->sensorStatus = sensorStatus & 0xFF;
  out->throttleA = throttleA;
  out->throttleB = throttleB;
  return 0;
}

// Image capture's error word: the first four latched fault bytes.
int CStrobeQuasso::GetProjectorErrors(u32* bits) {
  if (bits == nullptr) return 1;
  *bits = u32(faultLatched[0]) | u32(faultLatched[1]) << 8 | u32(faultLatched[2]) << 16 | u32(faultLatched[3]) << 24;
  return 0;
}

u32 CStrobeQuasso::GetProjectorStatus(u32 component, bool) {
  if (component == 0) return 0;
  if (monitor == nullptr) return 0xFFFFFFFFu;
  monitorStatus = monitor->Status();
  return monitorStatus;
}

void CStrobeQuasso::GetADCValue(bool ntc, u8* buf, u8 length) {
  if (buf == nullptr) return;
  flags |= kFlagBatch;
  u8 reg = ntc ? 0x0E : 0x03;
  if (!ChipRead(currentBus, reg, buf, length, 2)) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, __LINE__, "Read temperature failed 0x%02x\n", reg);
    memset(buf, 0, length);
  }
  flags &= ~kFlagBatch;
}

void CStrobeQuasso::GetTemperature(bool ntc, float* idle, float* active, float* standby) {
  u8 b[4];
  GetADCValue(ntc, b, 4);
  if (idle == nullptr) CLogger::Print("QUASSO - %s: %02x %02x %02x %02x\n", "GetTemperature", b[0], b[1], b[2], b[3]);
  u32 const a = b[0] | u32(b[1] & 0x03) << 8;
  u32 const bb = u32(b[1] >> 2) | u32(b[2] & 0x0F) << 6;
  u32 const c = u32(b[2] >> 4) | u32(b[3] & 0x3F) << 4;
  auto convert = [this, ntc](u32 code) -> float {
    if (code == 0) return -999.0f;
    if (!ntc) return float(code - 709.0f) / -2.4213f + 27.0f;
    // The thermistor sits below 8.5 kOhm on the converter's 1.8 V reference:
    // its resistance is 8500 x code / (1024 - code) ohms, the same reading
    // the fixed formula below takes (as r x 10000).
    float t = monitor != nullptr ? monitor->TemperatureCal(int((code * 8500u) / (1024u - code))) : -1000.0f;
    if (t < -273.0f) {
      double const r = (code * 14.941406) / ((code * 1.8 * (-1.0 / 1024) + 1.8) * 10000.0);
      t = float(1.0 / (log(r) / 3400 + 1.0 / 298) - 273.0);
    }
    return t;
  };
  // Die: B standby, C idle, A active; NTC: A standby, B idle, C active.
  u32 const sCode = ntc ? a : bb, iCode = ntc ? bb : c, aCode = ntc ? c : a;
  char const* const labels[2][3] = {{"QUASSO - DIE Temp(STB):", "QUASSO - DIE Temp(IDL):", "QUASSO - DIE Temp(ACT):"},
                                    {"QUASSO - NTC Temp(STB):", "QUASSO - NTC Temp(IDL):", "QUASSO - NTC Temp(ACT):"}};
  float* const outs[3] = {standby, idle, active};
  u32 const codes[3] = {sCode, iCode, aCode};
  for (u32 i = 0; i < 3; ++i) {
    if (outs[i] == nullptr) {
      if (codes[i] == 0)
        CLogger::Print("%s N/A.\n", labels[ntc][i]);
      else
        CLogger::Print("%s %f C.\n", labels[ntc][i], double(convert(codes[i])));
    } else {
      *outs[i] = convert(codes[i]);
    }
  }
  if (dbgLevel >= 250) {
    char const* const names[2][3] = {{"standbyDIE", "idleDIE", "activeDIE"}, {"standbyNTC", "idleNTC", "activeNTC"}};
    for (u32 i = 0; i < 3; ++i)
      if (outs[i] != nullptr) CLogger::Print("QUASSO - %s: %f\n", names[ntc][i], double(*outs[i]));
  }
}

u32 CStrobeQuasso::ProjectorTemperatureReadGet(sProjectorTemperature* t) {
  if (t == nullptr) return 0;
  float* const v = temperatures;
  if (t->cachedOnly == 0) {
    if (dieReadPhase == 0 || dieReadPhase >= 0xF8) GetTemperature(false, &v[kDieIdle], &v[kDieActive], &v[kDieStandby]);
    dieReadPhase = dieReadPhase == 3 ? 0 : u8(dieReadPhase + 1);
    float active = -999.0f;
    GetTemperature(true, &v[kNtcIdle], &active, &v[kNtcStandby]);
    if (t->readSensor != 0 && tempSensor != nullptr) v[kSensor] = float(tempSensor->GetTemperature(true));
    v[kHistory + 2] = v[kHistory + 1];
    v[kHistory + 1] = v[kHistory];
    v[kHistory] = active;
    float sum = active;
    u32 n = 1;
    for (u32 i = 1; i < 3; ++i)
      if (v[kHistory + i] >= -273.0f) {
        sum += v[kHistory + i];
        ++n;
      }
    v[kNtcActive] = sum / float(n);
  }
  if (armed == 0) OneByteUpdateQueue(0x31, 0x10);
  t->ntcStandby = v[kNtcStandby];
  t->ntcIdle = v[kNtcIdle];
  t->ntcActive = v[kNtcActive];
  t->dieStandby = v[kDieStandby];
  t->dieIdle = v[kDieIdle];
  t->dieActive = v[kDieActive];
  t->sensorTemp = v[kSensor];
  t->overheatFlags = 0;
  t->statusFlags = 0;
  if (dbgLevel >= 250)
    CLogger::Print("{%f, %f, %f}, {%f, %f, %f}, %f\n", double(v[kNtcStandby]), double(v[kNtcIdle]),
                   double(v[kNtcActive]), double(v[kDieStandby]), double(v[kDieIdle]), double(v[kDieActive]),
                   double(v[kSensor]));
  auto valid = [](float x) { return x > -273.0f; };
  if (thermalOff == 0) {
    bool const ntcHot = v[kNtcActive] >= 70.0f, sensorHot = v[kSensor] >= 70.0f;
    if (ntcHot || sensorHot) {
      static ProjectorMode const off = {};
      ProjectorModeControl(&off);
      LEDTorchControl(u32(1));
      thermalOff = 1;
      overheatEvent = 1;
      if (ntcHot)
        CLogger::Log("QUASSO thermal (%llu) - NTC overheated %f. Projector is OFF!\n",
                     (unsigned long long)IspTimeCodeGet(), double(v[kNtcActive]));
      else
        CLogger::Log("QUASSO thermal (%llu) - ZP  overheated %f. Projector is OFF!\n",
                     (unsigned long long)IspTimeCodeGet(), double(v[kSensor]));
    }
  } else if (((valid(v[kNtcIdle]) && v[kNtcIdle] < 60.0f) || (valid(v[kNtcActive]) && v[kNtcActive] < 60.0f)) &&
             valid(v[kSensor]) && v[kSensor] < 60.0f) {
    thermalOff = 0;
    CLogger::Log("QUASSO thermal (%llu) - NTC cool down  %f, %f. Projector back ON.\n",
                 (unsigned long long)IspTimeCodeGet(), double(v[kNtcActive]), double(v[kSensor]));
  }
  if (v[kNtcActive] >= -273.0f && v[kNtcActive] <= -10.0f) t->statusFlags |= 2;
  if (thermalOff != 0) {
    if (v[kNtcActive] >= 70.0f) {
      t->overheatFlags |= 2;
      t->statusFlags |= 2;
    }
    if (v[kSensor] >= 70.0f) {
      t->overheatFlags |= 4;
      t->statusFlags |= 4;
    }
  }
  return 1;
}

u32 CStrobeQuasso::ValidateConfig(int countCheck) {
  u8 r[9] = {};
  static u8 const kRegs[9] = {0x4B, 0x4C, 0x4D, 0xE0, 0xE1, 0x49, 0x4A, 0x48, 0x07};
  for (u32 i = 0; i < 9; ++i) ReadReg(kRegs[i], &r[i]);
  r[8] &= 0xF0;
  u32 const e[5] = {GetCurrentCode(expectedCurrent[0], 0), GetCurrentCode(expectedCurrent[1], 1),
                    GetCurrentCode(expectedCurrent[2], 2), (context.iout3Ua + 2627) / 5254,
                    (context.iout4Ua + 2627) / 5254};
  if (monitor != nullptr) monitorStatus = monitor->Status();
  u32 result = 0;
  char const kPrefix[] = "CStrobeQuasso ValidateConfigB0 - ";
  if (tempSensor != nullptr) {
    u32 const s = tempSensor->Status();
    if (s != 0) {
      CLogger::Log("%sFailed ZP Status! (0x%02x)\n", kPrefix, s);
      result |= 0x2000;
    }
  }
  bool latched = false;
  for (u8 b : faultLatched) latched = latched || b != 0;
  if (latched) {
    CLogger::Log("%sFailed Fault State! (0x%02x 0x%02x 0x%02x 0x%02x 0x%02x)\n", kPrefix, faultLatched[0],
                 faultLatched[1], faultLatched[2], faultLatched[3], faultLatched[4]);
    result |= 0x8000;
  }
  if (ccState != 0 || statusF0 != 0) {
    CLogger::Log("%sFailed CC State! (0x%02x 0x%02x)\n", kPrefix, ccState, statusF0);
    result |= 0x4000;
  }
  if (protectionMode != 0) {
    CLogger::Log("%sProjector is in SW protected mode! (%d)\n", kPrefix, 1);
    result |= 0x20000;
  }
  if (overheatEvent != 0) {
    CLogger::Log("%sProjector had an overheat event!\n", kPrefix);
    result |= 0x40000;
  }
  if (countCheck < 1) {
    CLogger::Log("%sSkipping strobe count validation! (%d)\n", kPrefix, countCheck);
  } else if ((pulseCount >> 2) == (prevPulseCount >> 2)) {
    CLogger::Log("%sFailed strobe count validation! (%d %d %d)\n", kPrefix, pulseCount >> 2, prevPulseCount >> 2,
                 countCheck);
    return result | 0x10000;
  }
  if (result != 0) return result;
  struct {
    u32 expected, actual, bit;
    char const* what;
  } const checks[] = {
      {0x30, r[8], 0x400, "Failed Device state validation (Not Active)!"},
      {channelSelect, r[5], 0x4, "Failed Context A Channel Select A/B validation!"},
      {0x80, r[6], 0x8, "Failed Context A Channel Select C validation!"},
      {auxSelect, r[7], 0x10, "Failed Context A Channel Select A/B 34 validation!"},
      {e[0], r[0], 0x20, "Failed Context A IOUT0 validation!"},
      {e[1], r[1], 0x40, "Failed Context A IOUT1 validation!"},
      {e[2], r[2], 0x80, "Failed Context A IOUT2 validation!"},
  };
  for (auto const& k : checks)
    if (k.expected != k.actual) {
      CLogger::Log("%s%s (Expected:%x Actual:%x)\n", kPrefix, k.what, k.expected, k.actual);
      return k.bit;
    }
  if (r[7] != 0) {
    if (e[3] != r[3]) {
      CLogger::Log("%sFailed Context A IOUT3 validation! (Expected:%x Actual:%x Sel34:%d)\n", kPrefix, e[3], r[3], r[7]);
      return 0x100;
    }
    if (e[4] != r[4]) {
      CLogger::Log("%sFailed Context A IOUT4 validation! (Expected:%x Actual:%x Sel34:%d)\n", kPrefix, e[4], r[4], r[7]);
      return 0x200;
    }
  }
  return 0;
}

void CStrobeQuasso::ContinuityCheck(bool readBack) {
  OneByteUpdateQueue(0x2E, 0x00);
  OneByteUpdateQueue(0x46, u8(throttleValue));
  OneByteUpdateQueue(0x5F, idleVoltCode);
  OneByteUpdateQueue(0x60, idleVoltCode);
  OneByteUpdateQueue(0x54, 0x01);
  OneByteUpdateQueue(0x49, 0x01);
  OneByteUpdateQueue(0x4B, 0x00);
  KS_delay(0, 1);
  OneByteUpdateQueue(0x2E, 0x69);
  KS_delay(0, 50);
  if (readBack) {
    u8 a = 0, b = 0;
    ReadReg(0x7C, &a);
    ReadReg(0x1E, &b);
    CLogger::Log("QUASSO - %s: Int %02x, State %02x\n", "ContinuityCheck", a, b);
  } else {
    CLogger::Log("QUASSO - %s\n", "ContinuityCheck");
  }
  OneByteUpdateQueue(0x2E, 0x00);
  OneByteUpdateQueue(0x49, 0x00);
  KS_delay(0, 1);
}

// ---- calibration, serial numbers and debug ----

void CStrobeQuasso::SetMelissSN(char const* sn) {
  if (sn == nullptr) return;
  if (strlen(sn) >= 15 && memcmp(sn + 11, "JYKY", 4) == 0) {
    jykyEmitter |= 1;
    calPulseWidth = 2500;
    calCurrent2 = 1754000;
  }
  CLogger::Log("%s SN: %s, cal current %d uA pw %d uS\n", (jykyEmitter & 1) ? "KORSO" : "MELISS", sn,
               int(calCurrent2), int(calPulseWidth));
}

void CStrobeQuasso::SetCalCurrents(u32 const* currents) {
  if (currents == nullptr) return;
  if ((jykyEmitter & 1) == 0 && currents[2] != 0) calCurrent2 = currents[2] * 25;
  CLogger::Log("update %s: cur %d pw %d\n", (jykyEmitter & 1) ? "KORSO" : "MELISS", int(calCurrent2),
               int(calPulseWidth));
}

void CStrobeQuasso::SetTarloParams(void const* data, u32 size) {
  if (monitor != nullptr) monitor->SetTarloParams(data, size);
}

void CStrobeQuasso::ReloadStrobeSN() {
  if (monitor != nullptr) monitor->GetOTPMap(true);
}

int CStrobeQuasso::GetSerialNumberString(char* buffer, u32 size) {
  if (buffer == nullptr || monitor == nullptr) return 1;
  u64 length = 0;
  char const* text = monitor->GetTarloSN(&length);
  if (text == nullptr || length > size) return 1;
  memcpy(buffer, text, length);
  return 0;
}

void CStrobeQuasso::SetDebugEntry(u32 entry) {
  CLogger::Log("B0 %s\n", "SetDebugEntry");
  if (entry == 0) return;
  OneByteUpdateQueue(0xBC, 0x31);
  OneByteUpdateQueue(0x24, 0x01);
  // The OTP copy back into 0xB0-0xFF in bursts of up to four registers,
  // never across 0xBF.
  for (u32 r = 0xB0; r <= 0xFF;) {
    if (r == 0xBF) {
      ++r;
      continue;
    }
    u32 n = 0;
    u32 value = 0;
    while (n < 4 && r + n <= 0xFF && r + n != 0xBF && ((r + n) & ~3u) == (r & ~3u)) {
      value |= u32(otp[r + n - 0xB0]) << (24 - 8 * n);
      ++n;
    }
    if (currentBus != nullptr) {
      currentBus->EnqueueQuickWrite(kAddress, r, 1, value >> (8 * (4 - n)), n, CSMBusController::kDefaultTimeout);
      currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
    }
    KS_delay(0, 1);
    r += n;
  }
  OneByteUpdateQueue(0x24, 0x00);
  debugEntry = entry;
}

u64 CStrobeQuasso::SpecialFnWide(unsigned long long command, unsigned long long a, unsigned long long b,
                                 unsigned long long c) {
  if (command == 3 && (a == 1 || a == 2)) return ErrorQuery(a == 2);
  return u64(u32(SpecialFn(command, a, b, c)));
}

// Queries 3/1 (check the chip now; a chip found in 0x24 gets its continuity
// checked and is checked again) and 3/2 (the chip state read only when none
// is known): the error print, then the packed bytes.
u64 CStrobeQuasso::ErrorQuery(bool cached) {
  if (!cached) {
    InterruptCheck(this);
    if (chipState == 0x24) {
      ContinuityCheck(false);
      InterruptCheck(this);
    }
  } else if (chipState == 0) {
    ReadReg(0x07, &chipState);
  }
  ProjectorError e;
  GetProjectorErrors(&e);
  CLogger::Log("Fault Status: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n", e.faults[0], e.faults[1], e.faults[2], e.faults[3],
               e.faults[4]);
  CLogger::Log("CC State:     0x%02x 0x%02x\n", e.state[0], e.state[1]);
  CLogger::Log("Quasso State:  0x%02x\n", e.state[2]);
  if (e.sensorStatus != 0 && e.sensorStatus != 0xFF) CLogger::Log("Pemba State:  0x%02x\n", unsigned(e.sensorStatus));
  if ((e.monitorStatus & 0x3E9u) != 0) CLogger::Log("Hollinb State:  0x%04x\n", unsigned(e.monitorStatus));
  if (e.throttleA != 0 || e.throttleB != 0) CLogger::Log("Throttle State:  0x%02x 0x%02x\n", e.throttleA, e.throttleB);
  u64 v = 0;
  for (u32 i = 0; i < 5; ++i) v = v << 8 | e.faults[i];
  return v << 24 | u64(e.state[0]) << 16 | u64(e.state[1]) << 8 | e.state[2];
}

int CStrobeQuasso::SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                             unsigned long long c) {
  switch (command) {
    case 0:
      if (a != 0)
        flags |= kFlagSkipCcDisable;
      else
        flags &= ~kFlagSkipCcDisable;
      return 0;
    case 1:
      switch (a) {
        case 1: SetDebugEntry(1); return 0;
        case 2: {
          static u16 const kCc[][2] = {{0xBC, 0x31}, {0xBF, 0x01}, {0xE4, 0x00}, {0xE5, 0x20}, {0xE6, 0x40}, {0xBF, 0x00}};
          WriteList(&kCc[0][0], sizeof kCc / sizeof kCc[0]);
          KS_delay(0, 1);
          CLogger::Print("QUASSO: %s - CC disabled\n", "SpecialFn");
          return 0;
        }
        case 3: calCurrent2 = u32(b); CLogger::Log("MELISS DL: %d uA.\n", int(calCurrent2)); return 0;
        case 4: calPulseWidth = u32(b); CLogger::Log("MELISS PW: %d uS.\n", int(calPulseWidth)); return 0;
        case 6:
          CLogger::Print("QUASSO - SN: %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", serial[0], serial[1], serial[2],
                         serial[3], serial[4], serial[5], serial[6], serial[7], serial[8], serial[9]);
          return 0;
        case 0xDEADBEEF:
          if (b < 5) maxCurrent[b] = u32(c);
          return 0;
        case 0x20170616:
          if (b < 7) specConst[b] = u32(c);
          return 0;
        case 0xFFFF:
          if (CSystemConfigurator::instance != nullptr) currentBus = CSystemConfigurator::instance->DummyInstanceGet();
          return 0;
        case 0xCAFEBEEF:
          ProjectorModeControl(&kDefaultModeTable[2]);
          LEDTorchControl(u32(0));
          return 0;
        default: return 0;
      }
    case 2:
      if (armed == 0) {
        OneByteUpdateQueue(0x31, 0x10);
        KS_delay(0, b == 0 ? 2 : u32(b));
      }
      if (a != 0xFFFFFFFFull) GetTemperature(a != 0, nullptr, nullptr, nullptr);
      return 0;
    case 3:
      if (a == 0) {
        if (b == 4) ContinuityCheck(false);
        u32 const keep = flags;
        flags |= kFlagVerboseIrq;
        InterruptCheck(this);
        flags = keep;
        return 0;
      }
      if (a == 3) {
        u8 r[3];
        if (!ChipRead(currentBus, 0x12, r, 3, 2)) {
          CLogger::Error("ERR: ", kSource, __LINE__, "Quasso Pulse count I2C read failed.\n");
          return 0;
        }
        return int((r[0] & 0x3F) + (r[1] & 0x3F) + (r[2] & 0x3F));
      }
      if (a == 1 || a == 2) return int(u32(ErrorQuery(a == 2)));
      return 0;
    case 8:
      // The module temperature sensor: forget it, or its temperature
      // (synchronous) or status.
      if (tempSensor == nullptr) {
        CLogger::Log("Pemba not available.\n");
        return 0;
      }
      if (a == 0xBEEFDAED) {
        delete tempSensor;
        tempSensor = nullptr;
        return 0;
      }
      if (a == 5) return tempSensor->SpecialFn(1, 5, 1, 0);
      if (a == 4) return tempSensor->SpecialFn(1, 4, 0, 0);
      return 0;
    case 9:
      // The module monitor: its status, power, reset and capacitance.
      if (a == 4) return int(GetProjectorStatus(1, false));
      if (a > 3) return 0;
      if (monitor == nullptr) {
        CLogger::Log("Hollinb not available.\n");
        return 0;
      }
      if (a == 0) monitor->PowerOff();
      if (a == 1) monitor->PowerOn();
      if (a == 2) monitor->Reset();
      if (a == 3) {
        if (b > 2) {
          CLogger::Error("ERR: ", kSource, __LINE__, "unknown parameter! %llu\n", b);
          return 0;
        }
        u32 const c = monitor->Capacitance(u32(b));
        if (b != 1) CLogger::Log("Hollinb Capacitance: %d\n", int(c));
        return int(c);
      }
      return 0;
    default:
      return 0;
  }
}

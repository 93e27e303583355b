#include "fwtest/tof_sensor.h"

#include <cstring>

#include "drivers/I2C/CSMBusController.h"
#include "lumo/CLogger.h"

namespace fwtest {

namespace {
// The sensor's registers (platform/chips/tof_sensor.h).
constexpr u16 kRegRevision = 0x0002, kRegStream = 0x0100, kRegBankSelect = 0x0108, kRegPll = 0x0110,
              kRegPllStatus = 0x0112, kRegSyncMode = 0x0120, kRegFrameDelay = 0x0124, kRegSyncControl = 0x0128,
              kRegDnl = 0x0140, kRegShift = 0x0160, kRegFrameCount = 0x0180, kRegChanged = 0x0184, kWindow = 0x1000;
constexpr u32 kGlobal = 1640, kES1Tail = 1622, kES1Global = 66, kTE = 1596, kTP = 1600, kId = 4, kChunk = 64;
constexpr u32 kWholeMask = ~0u;
}  // namespace

bool TofSensorDriver::laserFitted = false;

CImageSensor* TofSensorDriver::Probe(CSMBusController* bus, char const* name, CObject* parent,
                                     sSensorModuleDeviceData const*, u8, u64) {
  if (bus == nullptr) return nullptr;
  u8 id[2] = {0, 0};
  bool const answered = ProbeRead(bus, kAddress, 0x0000, id, 2);
  if (!answered || (u16(id[0] << 8 | id[1]) != kChipId)) {
    if (answered) ChipIdRefused(name, "TOF590", id, 2);
    return nullptr;
  }
  return new TofSensorDriver(name, parent, bus);
}

TofSensorDriver::TofSensorDriver(char const* name, CObject* parent, CSMBusController* bus)
    : CImageSensor(name, parent, nullptr, bus, kAddress, nullptr, false) {
  cfg = {};
  cfg.width = 144;
  cfg.height = 3;
  cfg.pixelFormat = 2;  // 12 bits
  cfg.maxFrameRate = 30 * 256;
  cfg.lineLength = 1000;
  cfg.frameLength = 500;
  cfg.mainClock = 15000000;
  configCount = 1;
  lineLength = 1000;
  frameLength = 500;
  mainClock = 15000000;
  lineTime = 66.6f;
  streaming = 0;
}

int TofSensorDriver::Block(u16 reg, u8 const* data, u32 length) {
  for (u32 done = 0; done < length; done += kChunk) {
    u32 const n = length - done < kChunk ? length - done : kChunk;
    u16 const at = u16(reg + done);
    u8 sub[2] = {u8(at >> 8), u8(at)};
    if (currentBus->Write(busAddress, sub, 2, data + done, n, CSMBusController::kForever) != 0) return 1;
  }
  return 0;
}

int TofSensorDriver::Select(u8 bank) {
  if (bank > 3) {
    CLogger::Print("%s: bank %u refused (banks 0-3)\n", Name(), bank);
    return 1;
  }
  if (W8(kRegBankSelect, bank) != 0) return 1;
  shown = bank;
  return 0;
}

int TofSensorDriver::Changed(bool* changed) {
  u8 m = 0;
  if (R(kRegChanged, &m, 1) != 0) return 1;
  bool const c = shown < 4 && ((m >> shown) & 1) != 0;
  if (c) ++banksChanged;
  if (changed != nullptr) *changed = *changed || c;
  return 0;
}

// The frame-sync mode is kept while the sensor has no power and set again
// before each start; a PLL out of lock (the sensor frames only when
// locked) is written again and relocks first.
int TofSensorDriver::StreamingStart() {
  u8 lock = 0;
  if (R(kRegPllStatus, &lock, 1) != 0) return 1;
  if ((lock & 1) == 0) {
    u32 const pll = TofPllGet();
    CLogger::Print("%s: PLL %u out of lock at the start: relocking\n", Name(), (unsigned)pll);
    if (TofPllSet(pll, true) != 0) return 1;
  }
  if (W8(kRegSyncMode, u8(syncMode)) != 0 || W8(kRegStream, 1) != 0) return 1;
  streaming = 1;
  return 0;
}

int TofSensorDriver::StreamingStop() {
  streaming = 0;
  return W8(kRegStream, 0);
}

int TofSensorDriver::SpecialFn(unsigned long long a, unsigned long long, unsigned long long, unsigned long long) {
  if (a == 7) {  // DNL mode
    u8 v = 0;
    return R(kRegDnl, &v, 1) == 0 ? (v & 1) : 0;
  }
  return 0;  // the bias loop's start (2) and the others: nothing on this sensor
}

int TofSensorDriver::TofRevisionGet(u32* r) {
  u8 v = 0;
  if (r == nullptr || R(kRegRevision, &v, 1) != 0) return 1;
  *r = v;
  return 0;
}

int TofSensorDriver::TofBankFrameSet(sCIspTofBankCommandParams const* p, u8 const* config, bool* changed, u16*) {
  if (p == nullptr || config == nullptr || Select(p->bank) != 0) return 1;
  if (Block(kWindow, config, kGlobal) != 0) return 1;
  return Changed(changed);
}

int TofSensorDriver::TofBankFrameSetES1(sCIspTofBankCommandParams const* p, u8 const* config, bool* changed) {
  if (p == nullptr || config == nullptr || Select(p->bank) != 0) return 1;
  if (Block(kWindow, config, kES1Tail) != 0) return 1;
  return Changed(changed);
}

int TofSensorDriver::TofBankOffsetSet(sCIspTofBankCommandParams const* p, bool* changed,
                                      sCIspTofBankXyShiftParams const* shift, u8 const* twoBytes, u32 id, u32 mask,
                                      sCIspTofOffsetDurations const* d) {
  if (p == nullptr || shift == nullptr || twoBytes == nullptr || Select(p->bank) != 0) return 1;
  u8 const regs[7] = {u8(shift->x), u8(shift->y), twoBytes[0], twoBytes[1], u8(mask >> 8), u8(mask), 1};
  if (Block(kRegShift, regs, sizeof regs) != 0) return 1;
  u8 const idBytes[2] = {u8(id >> 8), u8(id)};
  if (Block(u16(kWindow + kId), idBytes, 2) != 0) return 1;
  if (d != nullptr && (d->flags & 1) != 0) {
    // Already in the sensor's byte order.
    u8 tt[8];
    std::memcpy(tt, &d->te, 4);
    std::memcpy(tt + 4, &d->tp, 4);
    if (Block(u16(kWindow + kTE), tt, 4) != 0 || Block(u16(kWindow + kTP), tt + 4, 4) != 0) return 1;
  }
  return Changed(changed);
}

// A whole frame's global configuration, or the fields an offset frame's
// mask selects (the modulation, the second block alone, single fields, the
// nine-byte group).
int TofSensorDriver::TofGlobalConfigSet(u8 const* c, bool* changed, u32 mask) {
  if (c == nullptr || shown > 3) return 1;
  u16 const g = u16(kWindow + kGlobal);
  int rc = 0;
  if (mask == kWholeMask) {
    rc = Block(g, c, sCIspTofGlobalConfig::kBytes);
  } else if ((mask & 1u << 6) != 0) {
    rc = Block(u16(g + 65), c + 65, 65);
  } else {
    if ((mask & 1u << 5) != 0) rc |= Block(g, c, 65);
    if ((mask & 1u << 2) != 0) rc |= Block(u16(g + 130), c + 130, 2);
    if ((mask & 1u << 3) != 0) rc |= Block(u16(g + 132), c + 132, 2);
    if ((mask & 1u << 4) != 0) rc |= Block(u16(g + 134), c + 134, 1);
    for (u32 bit = 7; bit <= 13; ++bit)
      if ((mask & 1u << bit) != 0) rc |= Block(u16(g + 128 + bit), c + 128 + bit, 1);
    if ((mask & 1u << 14) != 0) rc |= Block(u16(g + 142), c + 142, 9);
  }
  if (rc != 0) return 1;
  return Changed(changed);
}

int TofSensorDriver::TofGlobalConfigSetES1(u8 const* c, bool* changed, u32 mask) {
  if (c == nullptr || shown > 3) return 1;
  u16 const g = u16(kWindow + kES1Tail);
  int rc = 0;
  if (mask == kWholeMask) {
    rc = Block(g, c, kES1Global);
  } else {
    if ((mask & 1u << 5) != 0) rc |= Block(u16(g + 12), c + 12, 49);
    if ((mask & 0x1Cu) != 0) rc |= Block(u16(g + 61), c + 61, 5);
  }
  if (rc != 0) return 1;
  return Changed(changed);
}

int TofSensorDriver::FrameSyncModeSet(u32 mode) {
  if (mode != 3 && mode != 4) {
    CLogger::Print("%s: frame-sync mode %u refused\n", Name(), mode);
    return 1;
  }
  syncMode = mode;
  return W8(kRegSyncMode, u8(mode));
}

u32 TofSensorDriver::TofPllGet() {
  u8 v[2] = {0, 0};
  return R(kRegPll, v, 2) == 0 ? u32(v[0] << 8 | v[1]) : 0;
}

// The PLL relocks after each change; the sensor is polled until it says so,
// a bounded number of times.
int TofSensorDriver::TofPllSet(u32 pll, bool) {
  u16 const p = u16(pll);
  if (p == 0) {
    CLogger::Print("%s: PLL value 0 refused\n", Name());
    return 1;
  }
  u8 const b[2] = {u8(p >> 8), u8(p)};
  if (Block(kRegPll, b, 2) != 0) return 1;
  for (u32 i = 0; i < kPllPolls; ++i) {
    u8 s = 0;
    if (R(kRegPllStatus, &s, 1) == 0 && (s & 1) != 0) return 0;
  }
  CLogger::Print("%s: PLL %u not locked after %u polls\n", Name(), (unsigned)p, (unsigned)kPllPolls);
  return 1;
}

int TofSensorDriver::TofSyncRestart(u32 mode, u32) {
  if (FrameSyncModeSet(mode) != 0) return 1;
  return W8(kRegSyncControl, 2);
}

int TofSensorDriver::TofFrameDelaySet(u32 ns) {
  u8 const b[4] = {u8(ns >> 24), u8(ns >> 16), u8(ns >> 8), u8(ns)};
  return Block(kRegFrameDelay, b, 4);
}

int TofSensorDriver::TofModuleNVMSet(u8 const* buffer, u32 size) {
  calValid = false;
  if (buffer == nullptr || size < sizeof cal || buffer[0] == 0 || buffer[0] == 0xFF) {
    CLogger::Print("%s: module memory of %u bytes has no calibration\n", Name(), (unsigned)size);
    return 1;
  }
  std::memcpy(&cal, buffer, sizeof cal);
  calValid = true;
  return 0;
}

int TofSensorDriver::TofModuleInfoGet(sCIspTofModuleInfo* info) {
  if (info == nullptr || !calValid) return 1;
  *info = cal;
  return 0;
}

int TofSensorDriver::TofSensorPropertyAccess(u32 id, u32* value, bool write) {
  if (value == nullptr) return 1;
  if (id == 0x5D6) {
    if (write) return W8(kRegDnl, *value != 0 ? 1 : 0);
    u8 v = 0;
    if (R(kRegDnl, &v, 1) != 0) return 1;
    *value = v & 1;
    return 0;
  }
  if (id == 0x5D7 && !write) {
    u8 v[2] = {0, 0};
    if (R(kRegFrameCount, v, 2) != 0) return 1;
    *value = u32(v[0] << 8 | v[1]);
    return 0;
  }
  return 1;
}

}  // namespace fwtest

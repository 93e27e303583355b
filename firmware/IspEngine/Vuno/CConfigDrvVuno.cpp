#include "IspEngine/Vuno/CConfigDrvVuno.h"

#include <rtxcapi.h>

#include "lumo/rtxc/lumoKernel.h"
#include "lumo/lumoRegs.h"

CConfigDrv* CConfigDrv::instance = nullptr;

namespace {
constexpr u32 kTimerEnable = 0x80000000u;
constexpr u32 kSourceStatus93 = 0x02C, kSourceStatus94 = 0x03C;

u32 Read(u64 offset) { return lumoRegRead32(kIspBlockBase + offset); }
void Write(u64 offset, u32 value) { lumoRegWrite32(kIspBlockBase + offset, value); }

// The timer control word is written only through this driver, so its value
// is kept here after the first read: readers of the rate do not re-read the
// register on every conversion (which would look like a poll to the bus).
struct {
  bool known;
  u32 value;
} gTimerControl;

u32 TimerControlGet() {
  if (!gTimerControl.known) {
    gTimerControl.value = Read(kIspTimerControlReg);
    gTimerControl.known = true;
  }
  return gTimerControl.value;
}
void TimerControlSet(u32 value) {
  Write(kIspTimerControlReg, value);
  gTimerControl.value = value;
  gTimerControl.known = true;
}
}  // namespace

void CConfigDrvVuno::TimerControlForget() { gTimerControl.known = false; }

CConfigDrv* CConfigDrv::Instance(CObject* parent) {
  if (instance == nullptr && !lumoInInterrupt()) {
    instance = new CConfigDrvVuno("VunoConfigDrv", parent != nullptr ? parent : CRoot::Instance());
  }
  return instance;
}

CConfigDrv::CConfigDrv(char const* name, CObject* parent) : CObject(name, parent) {}
CConfigDrv::~CConfigDrv() {
  if (instance == this) instance = nullptr;
}

// Interrupts and routing belong to the ISP engine, not built here.
int CConfigDrv::InterruptRegister(u32, int (*)(void*, u32, u32), void*) { return 0; }
void CConfigDrv::InterruptUnregister(u32) {}
int CConfigDrv::DataDestinationConfig(u32, u32, u32) { return -1; }
int CConfigDrv::Mask(u32) { return -1; }
int CConfigDrv::Unmask(u32) { return -1; }

CConfigDrvVuno::CConfigDrvVuno(char const* name, CObject* parent) : CConfigDrv(name, parent) {
  TimerControlForget();
  Reset();
}

CConfigDrvVuno::~CConfigDrvVuno() { TimerConfig(false, 1); }

void CConfigDrvVuno::Reset() {
  TimerConfig(true, 2);
  Write(0x0008, Read(0x0008) | 1u);
  Write(0x19A60, Read(0x19A60) | 1u);
  Write(kSourceStatus93, 0xFFFFFFFFu);
  Write(kSourceStatus94, 0xFFFFFFFFu);
  Write(0x108, 0);
  Write(0x10C, 1);
  Write(0x188, 0x1A);
}

void CConfigDrvVuno::TimerConfig(bool enable, u32 divider) {
  u32 v = TimerControlGet() & 0x7FFFFFF0u;
  TimerControlSet(v | (divider & 15u) | (enable ? kTimerEnable : 0u));
}

void CConfigDrvVuno::TimeCodeGet(u32* low, u32* high) {
  u32 lo = Read(kIspTimeCodeLowReg);
  u32 hi = Read(kIspTimeCodeHighReg);
  if (low != nullptr) *low = lo;
  if (high != nullptr) *high = hi;
}

u64 CConfigDrvVuno::TimeCodeRead() {
  u32 lo = Read(kIspTimeCodeLowReg);
  u32 hi = Read(kIspTimeCodeHighReg);
  return (u64)hi << 32 | lo;
}

u32 CConfigDrvVuno::TimerDivider() { return TimerControlGet() & 15u; }

// Single precision, as the hardware's users have always converted.
u32 CConfigDrvVuno::TicksToMicroseconds(u32 ticks, u32 divider) {
  float nsPerTick = 1.0e9f / (float)(24000000u >> (divider & 15u));
  float us = nsPerTick * (float)ticks / 1000.0f;
  if (!(us < 18446744073709551616.0f)) return 0xFFFFFFFFu;
  u64 r = (u64)us;
  return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)r;
}

void CConfigDrvVuno::SensorClockEnable(u32 port, bool enable, u32 divider) {
  if (port > 3) return;
  u64 base = kIspSensorLinesBase + 32ull * port;
  u32 clock = (enable ? 1u : 0u) | (divider & 0x7Fu) << 8;
  u32 gate = enable ? 0u : 1u;
  bool changed = false;
  if (lumoRegRead32(base) != clock) {
    lumoRegWrite32(base, clock);
    changed = true;
  }
  if (lumoRegRead32(base + 0x14) != gate) {
    lumoRegWrite32(base + 0x14, gate);
    changed = true;
  }
  if (changed) KS_delay(0, 2);
}

u32 CConfigDrvVuno::IspTimestampFrequency() { return FrequencyForDivider(TimerDivider()); }
void CConfigDrvVuno::TimerOff() { TimerControlSet(TimerControlGet() & ~kTimerEnable); }
void CConfigDrvVuno::IspClockOff() { TimerOff(); }
u32 CConfigDrvVuno::ClockToMicroSecondConvert(u32 ticks) { return TicksToMicroseconds(ticks, TimerDivider()); }
u32 CConfigDrvVuno::IspTimerFrequency() { return 24000000u; }
u32 CConfigDrvVuno::IspSMBFrequency() { return 24000000u; }

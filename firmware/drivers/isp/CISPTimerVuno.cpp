#include "drivers/isp/CISPTimerVuno.h"

#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"

namespace {
enum : u32 { kConfig = 0, kControl = 1, kValue = 2, kTarget = 3, kIntEnable = 4, kIntStatus = 5 };
}

CISPTimer::CISPTimer(char const* name, CObject* parent, u64 registers, u32 l, u32 clk)
    : CDeviceDriver(name, parent, reinterpret_cast<void*>((uintptr_t)registers)),
      base(registers),
      line(l),
      handle(0),
      callback(nullptr),
      user(nullptr),
      remaining(0),
      calls(0),
      started(false),
      interrupts(0),
      clock(clk ? clk : 24000000u) {
  if (CISRManager::instance != nullptr) handle = CISRManager::instance->Register((int)line, &CISPTimer::Handler, this);
  shortest = (u32)((4000000000ull / clock + 2) / 4);
  u64 lng = 1000000000ull * (1ull << 32) / clock;
  longest = lng > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)lng;
  current = 0;
  // The constructor runs the generation's own operations.
}

CISPTimer::~CISPTimer() {
  if (handle != 0 && CISRManager::instance != nullptr) CISRManager::instance->Unregister(handle);
}

u32 CISPTimer::Reg(u32 word) const { return lumoRegRead32(base + 4ull * word); }
void CISPTimer::SetReg(u32 word, u32 value) { lumoRegWrite32(base + 4ull * word, value); }

void CISPTimer::Clear() { SetReg(kControl, Reg(kControl) | 0x10u); }

int CISPTimer::Enable(bool on) {
  if (CISRManager::instance != nullptr) {
    if (on)
      CISRManager::instance->Unmask((int)line);
    else
      CISRManager::instance->Mask((int)line);
  }
  SetReg(kControl, (Reg(kControl) & ~1u) | (on ? 1u : 0u));
  return CISRManager::instance != nullptr ? 0 : -1;
}

void CISPTimer::ModeConfig(eTrigger trigger, eAutoReload reload) {
  u32 v = Reg(kConfig) & ~(1u << 16 | 1u << 8);
  SetReg(kConfig, v | (trigger == 1 ? 1u << 16 : 0u) | (reload == 1 ? 1u << 8 : 0u));
}

void CISPTimer::TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge) {
  u32 v = Reg(kConfig);
  if (source == 0x000000 || source == 0x100000 || source == 0x200000 || source == 0x300000)
    v = (v & ~(3u << 20)) | source;
  if (edge == 1) v |= 1u << 24;
  if (edge == 0) v &= ~(1u << 24);
  SetReg(kConfig, v);
}

void CISPTimer::ClockDivisorSet(u8 divisor) { SetReg(kConfig, (Reg(kConfig) & ~0xFu) | (divisor & 0xFu)); }
u32 CISPTimer::TickGet() { return Reg(kValue); }
void CISPTimer::SetTarget(u32 target) {
  SetReg(kTarget, target);
  Clear();
}
void CISPTimer::InterruptEnable(eTimerInterruptSource source) { SetReg(kIntEnable, Reg(kIntEnable) | source); }
void CISPTimer::InterruptDisable(eTimerInterruptSource source) { SetReg(kIntEnable, Reg(kIntEnable) & ~source); }
void CISPTimer::ClearInt() { SetReg(kIntStatus, Reg(kIntStatus)); }
void CISPTimer::ClearAllInt() { SetReg(kIntStatus, 0x111); }
u32 CISPTimer::Target() const { return Reg(kTarget); }

u32 CISPTimer::Start(u32 periodNs, i32 count, ISPTimerCallback cb, void* u, eTrigger trigger,
                     eExternalTriggerSource source, eExternalTriggerEdge edge) {
  if (count == 0 || started) return 0xFFFFFFFFu;
  callback = cb;
  user = u;
  calls = 0;
  interrupts = 0;
  current = periodNs < shortest ? shortest : periodNs > longest ? longest : periodNs;
  remaining = count;
  ModeConfig(trigger, kTimerAutoReload);
  TriggerSelect(source, edge);
  u64 ticks = ((u64)current * clock / 250000000ull + 2) / 4;
  SetTarget(ticks > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)ticks);
  InterruptEnable(1);
  started = true;
  Enable(true);
  return 0;
}

void CISPTimer::Stop() {
  if (!started) return;
  Enable(false);
  InterruptDisable(273);
  ClearAllInt();
  callback = nullptr;
  remaining = 0;
  started = false;
}

int CISPTimer::Handler(void* timer) {
  auto* self = static_cast<CISPTimer*>(timer);
  self->ClearInt();
  self->interrupts++;
  self->calls++;
  if (self->callback != nullptr) self->callback((unsigned long)self->calls, self->user);
  if (self->remaining > 0) {
    if (--self->remaining == 0 && self->started) self->Stop();
  }
  return 1;
}

int CISPTimer::Info() const {
  CDeviceDriver::Info();
  CLogger::Print("  Interrupt line = %lu [handle = %lu]\n", (unsigned long)line, (unsigned long)handle);
  CLogger::Print("  Interrupt Cnt = %d\n", (int)interrupts);
  if (!started)
    CLogger::Print("  started = NO\n");
  else if (remaining > 0 && callback != nullptr)
    CLogger::Print("  started = YES [%ld to go]\n", (long)remaining);
  else
    CLogger::Print("  started = %s\n", "YES [indefinite]");
  if (callback != nullptr) CLogger::Print("  call-back = %p\n", (void*)callback);
  CLogger::Print("  max period [ns] = %ld\n", (long)longest);
  CLogger::Print("  min period [ns] = %ld\n", (long)shortest);
  CLogger::Print("  cur period [ns] = %ld\n", (long)current);
  return 0;
}

// ---- this generation ----

CISPTimerVuno::CISPTimerVuno(char const* name, CObject* parent, u64 registers, u32 l, u32 clk)
    : CISPTimer(name, parent, registers, l, clk) {
  ClockDivisorSet(0);
  Enable(false);
  InterruptDisable(273);
  ClearAllInt();
}

void CISPTimerVuno::TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge) {
  u32 v = Reg(kConfig);
  int field = -1;
  switch (source) {
    case 0x000000: field = 5; break;
    case 0x100000: field = 4; break;
    case 0x200000: field = 1; break;
    case 0x300000: field = 0; break;
    case 0x300001: field = 2; break;
    case 0x300002: field = 3; break;
    default: break;
  }
  if (field >= 0) v = (v & ~(7u << 20)) | (u32)field << 20;
  if (edge == 1) v |= 1u << 24;
  if (edge == 0) v &= ~(1u << 24);
  SetReg(kConfig, v);
}

namespace {
u32 Bits(eTimerInterruptSource s) {
  switch (s) {
    case 1: return 1u << 4;
    case 16: return 1u << 8;
    case 256: return 1u << 12;
    case 274: return 1u << 0;
    case 273: return 1u << 0 | 1u << 4 | 1u << 8 | 1u << 12;
    default: return 0;
  }
}
}  // namespace

void CISPTimerVuno::InterruptEnable(eTimerInterruptSource source) {
  SetReg(kIntEnable, Reg(kIntEnable) | Bits(source));
}
void CISPTimerVuno::InterruptDisable(eTimerInterruptSource source) {
  SetReg(kIntEnable, Reg(kIntEnable) & ~Bits(source));
}
void CISPTimerVuno::ClearAllInt() { SetReg(kIntStatus, 0x1111); }
void CISPTimerVuno::ClockDivisorSet(u8 divisor) { SetReg(kConfig, (Reg(kConfig) & ~0xFFu) | divisor); }

int CISPTimerVuno::Info() const {
  CISPTimer::Info();
  CLogger::Print("  CONFIG REG = 0x%x\n", Reg(0));
  CLogger::Print("  CONTROL REG = 0x%x\n", Reg(1));
  CLogger::Print("  TIMER VAL REG = 0x%x\n", Reg(2));
  CLogger::Print("  TARGET REG = 0x%x\n", Reg(3));
  CLogger::Print("  INT EN REG = 0x%x\n", Reg(4));
  CLogger::Print("  INT STATUS REG = 0x%x\n", Reg(5));
  return 0;
}

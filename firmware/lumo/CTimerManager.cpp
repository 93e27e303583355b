// Kernel tick and general-purpose timer.
#include "lumo/CTimerManager.h"

#include "board/board.h"
#include "lumo/CISRManager.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoRegs.h"
#include "rtxcapi.h"

CTimerManager* CTimerManager::rtosInstance = nullptr;
u64 CTimerManager::ticksPerSecond = 1000;

namespace {
constexpr u64 kControllerBase = 0x211000000ull;
constexpr u64 kRouting = 0xC00;
constexpr u64 kUnmask = 0xC18;
constexpr u32 kCtlEnable = 1, kCtlMasked = 2;
constexpr u32 kTickLine = 105;
}  // namespace

extern "C" u64 lumoSystemClock(void) { return BOARD_COUNTER_HZ; }

extern "C" u32 RTOSCountInISRTimestamp(void) {
  return CTimerManager::rtosInstance != nullptr ? CTimerManager::rtosInstance->CountInISRGet() : 0;
}

// ---- CTimerManager ----

CTimerManager::CTimerManager(char const* name, CObject* parent, u32 minimumNs, u32 maximumNs, u32 lineNumber, bool tick)
    : CObject(name, parent),
      minPeriod(minimumNs),
      maxPeriod(maximumNs),
      period(0),
      line(lineNumber),
      handle(0),
      remaining(0),
      iterationCount(0),
      callback(nullptr),
      callbackArgument(nullptr),
      accumulator(0),
      started(false),
      isTick(tick) {
  if (CISRManager::instance != nullptr)
    handle = CISRManager::instance->Register(int(line), isTick ? ServiceRoutine : TimerIteration, this);
  if (isTick) rtosInstance = this;
}

CTimerManager::~CTimerManager() {
  if (CISRManager::instance != nullptr && handle != 0) CISRManager::instance->Unregister(handle);
  if (rtosInstance == this) rtosInstance = nullptr;
}

int CTimerManager::PeriodSet(u32 ns) {
  if (started || ns < minPeriod || ns > maxPeriod) return -1;
  period = ns;
  HWReset();
  if (isTick && ns != 0) ticksPerSecond = 1000000000ull / ns;
  return 0;
}

int CTimerManager::Start(u32 ns, int iterations, lumoTimerCallback cb, void* argument) {
  if (iterations == 0 || isTick || started || ns < minPeriod || ns > maxPeriod) return -1;
  period = ns;
  HWReset();
  remaining = iterations;
  iterationCount = 0;
  callback = cb;
  callbackArgument = argument;
  if (CISRManager::instance != nullptr) CISRManager::instance->Unmask(int(line));
  HWStart();
  started = true;
  return 0;
}

int CTimerManager::Start() {
  if (started || period == 0) return -1;
  if (CISRManager::instance != nullptr) CISRManager::instance->Unmask(int(line));
  HWStart();
  started = true;
  return 0;
}

void CTimerManager::Stop() {
  if (!started) return;
  HWStop();
  if (CISRManager::instance != nullptr) CISRManager::instance->Mask(int(line));
  callback = nullptr;
  remaining = 0;
  accumulator = 0;
  started = false;
}

int CTimerManager::ServiceRoutine(void* argument) {
  CTimerManager* timer = static_cast<CTimerManager*>(argument);
  timer->HWClearIRQ();
  KS_ISRtick();
  return 1;
}

int CTimerManager::TimerIteration(void* argument) {
  CTimerManager* timer = static_cast<CTimerManager*>(argument);
  timer->HWClearIRQ();
  timer->iterationCount++;
  if (timer->callback != nullptr) timer->callback(timer->iterationCount, timer->callbackArgument);
  if (timer->remaining >= 1) {
    bool last = timer->remaining == 1;
    timer->remaining--;
    if (last && timer->started) {
      timer->HWStop();
      if (CISRManager::instance != nullptr) CISRManager::instance->Mask(int(timer->line));
      timer->callback = nullptr;
      timer->remaining = 0;
      timer->accumulator = 0;
      timer->started = false;
    }
  }
  return 1;
}

int CTimerManager::Info() const {
  int n = CObject::Info();
  n += infoOutputter("  RTOS timer = %s\n", isTick ? "YES" : "NO");
  n += infoOutputter("  Interrupt line = %lu [handle = %lu]\n", (unsigned long)line, (unsigned long)handle);
  if (started && remaining > 0)
    n += infoOutputter("  started = YES [%ld to go]\n", (long)remaining);
  else if (started)
    n += infoOutputter("  started = %s\n", "YES [indefinite]");
  else
    n += infoOutputter("  started = NO\n");
  n += infoOutputter("  call-back = %p\n", reinterpret_cast<void*>(callback));
  n += infoOutputter("  max period [ns] = %ld\n", (long)maxPeriod);
  n += infoOutputter("  min period [ns] = %ld\n", (long)minPeriod);
  n += infoOutputter("  cur period [ns] = %ld\n", (long)period);
  return n;
}

// ---- CPlatformTimerManager ----

CPlatformTimerManager::CPlatformTimerManager(char const* name, CObject* parent, u32 minimumNs, u32 maximumNs,
                                             u32 lineNumber, bool tick)
    : CTimerManager(name, parent, minimumNs, maximumNs, lineNumber, tick),
      controllerBase(lineNumber == kTickLine ? kControllerBase : kControllerBase + 4),
      reload(1),
      reload256(0),
      physical(lineNumber == kTickLine) {
  int irq = ArmDisableInterrupts();
  ControlSet(kCtlMasked);
  if (irq) ArmEnableInterrupts();
  HWClearIRQ();
  HWReset();
}

CPlatformTimerManager::~CPlatformTimerManager() { HWStop(); }

void CPlatformTimerManager::ControlSet(u32 ctl) {
  if (physical)
    ArmPhysTimerControlSet(ctl);
  else
    ArmVirtTimerControlSet(ctl);
}

void CPlatformTimerManager::ValueSet(u32 value) {
  if (physical)
    ArmPhysTimerValueSet(value);
  else
    ArmVirtTimerValueSet(value);
}

void CPlatformTimerManager::HWReset() {
  HWStop();
  HWClearIRQ();
  u64 clock = lumoSystemClock();
  u64 r = 1;
  if (period != 0) {
    u64 perSecond = 1000000000ull / period;
    r = perSecond != 0 ? clock / perSecond : 1;
    if (r < 1) r = 1;
  }
  reload = u32(r);
  reload256 = (reload + 128) >> 8;
}

void CPlatformTimerManager::HWStart() {
  int irq = ArmDisableInterrupts();
  ControlSet(kCtlMasked);
  lumoRegWrite32(controllerBase + kUnmask, 2);
  u32 routing = lumoRegRead32(controllerBase + kRouting);
  lumoRegWrite32(controllerBase + kRouting, (routing & ~0x3Eu) | (0x7u << 1));
  ValueSet(reload);
  ControlSet(kCtlEnable);
  if (irq) ArmEnableInterrupts();
}

void CPlatformTimerManager::HWStop() {
  int irq = ArmDisableInterrupts();
  ControlSet(kCtlMasked);
  if (irq) ArmEnableInterrupts();
}

void CPlatformTimerManager::HWClearIRQ() {
  int irq = ArmDisableInterrupts();
  accumulator += reload256;
  ValueSet(reload);
  lumoRegWrite32(controllerBase + kUnmask, 2);
  if (irq) ArmEnableInterrupts();
}

u32 CPlatformTimerManager::CountGet() {
  u32 current = ArmPhysTimerValueGet();
  u64 elapsed = current <= reload ? (u64(reload - current) + 128) >> 8 : (u64(reload) + 128) >> 8;
  return u32(accumulator + elapsed);
}

u32 CPlatformTimerManager::CountInISRGet() { return CountGet(); }

u64 CPlatformTimerManager::CountsToMs(u64 counts) {
  u64 clock = lumoSystemClock();
  return clock == 0 ? 0 : counts * 256000ull / clock;
}

int CPlatformTimerManager::Info() const {
  int n = CTimerManager::Info();
  n += infoOutputter("  Base address = %p\n", reinterpret_cast<void*>(uintptr_t(controllerBase)));
  n += infoOutputter("  Reload mechanism = %s\n", "Manual");
  return n;
}

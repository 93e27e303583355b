// Timers on the core's generic timers: the kernel tick "RTOSTimer" (line 105,
// EL1 physical timer) and the general-purpose timer "GPTimer0" (line 106,
// EL1 virtual timer).
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

typedef void (*lumoTimerCallback)(u64 iteration, void* argument);

class CTimerManager : public CObject {
 public:
  using CObject::Info;
  CTimerManager(char const* name, CObject* parent, u32 minimumNs, u32 maximumNs, u32 line, bool isTick);
  ~CTimerManager() override;
  int Info() const override;

  virtual void HWReset() = 0;
  virtual void HWStart() = 0;
  virtual void HWStop() = 0;
  virtual void HWClearIRQ() = 0;
  virtual u32 CountInISRGet() = 0;
  virtual u32 CountGet() = 0;
  virtual u64 CountsToMs(u64 counts) = 0;

  // 0, or -1 when started or outside [minimum, maximum].
  int PeriodSet(u32 ns);
  // 0, or -1 when iterations is 0, on the tick timer, when started or when
  // ns is outside the limits. iterations -1 runs without end.
  int Start(u32 ns, int iterations, lumoTimerCallback callback, void* argument);
  // Restarts with the period set before; -1 when started or without period.
  int Start();
  void Stop();

  bool Started() const { return started; }
  u64 Iterations() const { return iterationCount; }
  u32 Period() const { return period; }

  static int ServiceRoutine(void* timer);
  static int TimerIteration(void* timer);

  static CTimerManager* rtosInstance;
  // Kernel ticks per second set by the tick timer's period.
  static u64 ticksPerSecond;

 protected:
  u32 minPeriod;
  u32 maxPeriod;
  u32 period;
  u32 line;
  u32 handle;
  i32 remaining;
  u64 iterationCount;
  lumoTimerCallback callback;
  void* callbackArgument;
  u64 accumulator;  // units of 256 timer counts
  bool started;
  bool isTick;
};

class CPlatformTimerManager : public CTimerManager {
 public:
  using CObject::Info;
  CPlatformTimerManager(char const* name, CObject* parent, u32 minimumNs, u32 maximumNs, u32 line, bool isTick);
  ~CPlatformTimerManager() override;
  int Info() const override;

  void HWReset() override;
  void HWStart() override;
  void HWStop() override;
  void HWClearIRQ() override;
  u32 CountInISRGet() override;
  u32 CountGet() override;
  u64 CountsToMs(u64 counts) override;

  u32 Reload() const { return reload; }

 private:
  void ControlSet(u32 ctl);
  void ValueSet(u32 value);

  u64 controllerBase;
  u32 reload;
  u32 reload256;
  bool physical;
};

extern "C" {
// Counter frequency of the timers (Hz).
u64 lumoSystemClock(void);
// Time stamp of the kernel logger: the tick timer's running count.
u32 RTOSCountInISRTimestamp(void);
}

// One of the ISP's four hardware timers: runs a callback periodically, a
// given number of times or indefinitely, counting its own clock or the edges
// of an external trigger, with periods in nanoseconds.
#pragma once

#include "bases/CDeviceDriver.h"

typedef void (*ISPTimerCallback)(unsigned long calls, void* user);

enum eTrigger : u32 { kTimerFreeRunning = 0, kTimerTriggered = 1 };
enum eAutoReload : u32 { kTimerOneShot = 0, kTimerAutoReload = 1 };
typedef u32 eExternalTriggerSource;
typedef u32 eExternalTriggerEdge;
typedef u32 eTimerInterruptSource;

class CISPTimer : public CDeviceDriver {
 public:
  CISPTimer(char const* name, CObject* parent, u64 registers, u32 line, u32 clock);
  ~CISPTimer() override;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  virtual void Clear();
  virtual int Enable(bool on);
  virtual void ModeConfig(eTrigger trigger, eAutoReload reload);
  virtual void TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge);
  virtual void ClockDivisorSet(u8 divisor);
  virtual u32 TickGet();
  virtual void SetTarget(u32 target);
  virtual void InterruptEnable(eTimerInterruptSource source);
  virtual void InterruptDisable(eTimerInterruptSource source);
  virtual void ClearInt();
  virtual void ClearAllInt();

  // 0, or 0xFFFFFFFF (nothing changed) for a count of 0 or a started timer.
  u32 Start(u32 periodNs, i32 count, ISPTimerCallback callback, void* user, eTrigger trigger,
            eExternalTriggerSource source, eExternalTriggerEdge edge);
  void Stop();
  using CDeviceDriver::Info;
  int Info() const override;
  static int Handler(void* timer);

  u32 MinPeriod() const { return shortest; }
  u32 MaxPeriod() const { return longest; }
  u32 Period() const { return current; }
  u32 Target() const;
  bool Started() const { return started; }
  u64 Calls() const { return calls; }
  i32 Remaining() const { return remaining; }

 protected:
  u32 Reg(u32 word) const;
  void SetReg(u32 word, u32 value);
  u64 base;
  u32 line, handle;
  ISPTimerCallback callback;
  void* user;
  u32 shortest, longest, current;
  i32 remaining;
  u64 calls;
  bool started;
  u64 interrupts;
  u32 clock;
};

class CISPTimerVuno : public CISPTimer {
 public:
  CISPTimerVuno(char const* name, CObject* parent, u64 registers, u32 line, u32 clock);
  void TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge) override;
  void InterruptEnable(eTimerInterruptSource source) override;
  void InterruptDisable(eTimerInterruptSource source) override;
  void ClearAllInt() override;
  void ClockDivisorSet(u8 divisor) override;
  using CDeviceDriver::Info;
  int Info() const override;
  static constexpr u64 kBase = 0x2122A8000ull;
};

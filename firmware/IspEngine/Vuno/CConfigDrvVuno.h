// The driver of the ISP's top-level configuration block: the ISP timer and
// its time code, the ISP clock and the sensor input clocks. Interrupt
// registration, masking and data routing belong to the ISP engine, which is
// not part of this image yet: those operations answer failure and do nothing.
#pragma once

#include "lumo/CObject.h"

// Physical address of the ISP register space (bank 0) and of the registers
// of the configuration block that this driver owns.
enum : u64 {
  kIspBlockBase = 0x212000000ull,
  kIspChipIdReg = 0x000,        // bits 16-31 family code, bits 0-15 revision code
  kIspTimerControlReg = 0x070,  // bit 31 enable, bits 0-3 divider
  kIspTimeCodeLowReg = 0x074,   // read first: latches the high word
  kIspTimeCodeHighReg = 0x078,
  kIspSensorLinesBase = 0x2122A8200ull,  // 32 bytes per sensor port
};

class CConfigDrv : public CObject {
 public:
  // The driver, created as "VunoConfigDrv" on first use (never from an
  // interrupt handler: there the existing driver or null is returned).
  static CConfigDrv* Instance(CObject* parent);
  static CConfigDrv* instance;

  CConfigDrv(char const* name, CObject* parent);
  ~CConfigDrv() override;

  virtual void Reset() = 0;
  virtual int InterruptRegister(u32 source, int (*callback)(void*, u32, u32), void* context);
  virtual void InterruptUnregister(u32 handle);
  virtual int DataDestinationConfig(u32 source, u32 destination, u32 bank);
  virtual void TimerConfig(bool enable, u32 divider) = 0;
  virtual void TimeCodeGet(u32* low, u32* high) = 0;
  virtual int Mask(u32 source);
  virtual int Unmask(u32 source);
  virtual void SensorClockEnable(u32 port, bool enable, u32 divider) = 0;
  virtual u32 IspTimestampFrequency() = 0;
  virtual void IspClockOff() = 0;
  virtual u32 ClockToMicroSecondConvert(u32 ticks) = 0;
  virtual u32 IspTimerFrequency() = 0;
  virtual u32 IspSMBFrequency() = 0;
};

class CConfigDrvVuno : public CConfigDrv {
 public:
  CConfigDrvVuno(char const* name, CObject* parent);
  ~CConfigDrvVuno() override;

  void Reset() override;
  void TimerConfig(bool enable, u32 divider) override;
  void TimeCodeGet(u32* low, u32* high) override;
  void SensorClockEnable(u32 port, bool enable, u32 divider) override;
  u32 IspTimestampFrequency() override;
  void IspClockOff() override;
  u32 ClockToMicroSecondConvert(u32 ticks) override;
  u32 IspTimerFrequency() override;
  u32 IspSMBFrequency() override;

  // The register reads behind the time base, usable without a driver
  // object (interrupt handlers before the driver exists).
  static u64 TimeCodeRead();
  static u32 TimerDivider();
  static void TimerOff();
  // After a reset of the ISP (warm resume, a new board): the control word
  // is read from the register again.
  static void TimerControlForget();
  static u32 FrequencyForDivider(u32 divider) { return 24000000u >> (divider & 15); }
  static u32 TicksToMicroseconds(u32 ticks, u32 divider);
};

// The STAMFI focus actuator behind its controller at 0x70: no code is
// written; every move discharges the actuator and charges it again for a
// time that grows with the target position.
#pragma once

#include "drivers/FOCUS/CAutoFocusProbe.h"

class CAutoFocusSTAMFI : public CAutoFocusDevice {
 public:
  enum : u16 { kAddress = 0x70, kMinDac = 320, kMaxDac = 620 };
  CAutoFocusSTAMFI(char const* name, CObject* parent, CSMBusController* bus, u16 address);
  ~CAutoFocusSTAMFI() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int IDGet() override { return 0x57AF1; }
  int Reset() override;
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override { return MoveToPosition(position, 0); }
  int MoveToPosition(u16 position, u32 fraction) override;
  u32 SettlingTimeGet() override { return 30000; }
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool towardInfinity) override;
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override { return 33333000; }
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return 33333000; }
  int FocusEnable(bool on) override { return FocusEnable(on, fixedFocusPosition); }
  int FocusEnable(bool on, u16 position);

  virtual int Discharge(u32 count, u32 period);
  virtual int Charge(u32 count, u32 period);
  u16 TargetCodeGet() const { return targetCode; }

 protected:
  int Sequence(bool charge, u32 count, u32 period);
  void Put(u8 reg, u8 value);
  int Status(u8 reg);
  u16 targetCode;
  u8 focusEnabled;
  u16 fixedFocusPosition;
};

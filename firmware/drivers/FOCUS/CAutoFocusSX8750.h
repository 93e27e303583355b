// The SX8750 focus driver at 0x0C: 16-bit registers, the focus code at
// register 0x00 always sent inside the window 320..620 (320 parks the lens),
// a fixed code held while focus is disabled.
#pragma once

#include "drivers/FOCUS/CAutoFocusProbe.h"

class CAutoFocusSX8750 : public CAutoFocusDevice {
 public:
  enum : u16 { kAddress = 0x0C, kMinDac = 320, kMaxDac = 620, kPark = 320 };
  CAutoFocusSX8750(char const* name, CObject* parent, CSMBusController* bus, u16 address);
  ~CAutoFocusSX8750() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int IDGet() override { return 0x8750; }
  int Reset() override;
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override;
  using CAutoFocusDevice::MoveToPosition;
  u32 SettlingTimeGet() override { return 30000; }
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool towardInfinity) override;
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override { return 33333000; }
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return 33333000; }
  int FocusEnable(bool on) override { return FocusEnable(on, fixedFocusPosition); }
  int FocusEnable(bool on, u16 position);
  u16 TargetCodeGet() const { return targetCode; }

 protected:
  static u16 Windowed(u32 code);
  int WriteCode(u16 code);
  u16 targetCode;
  u8 focusEnabled;
  u16 fixedFocusPosition;
  u8 slewModeFlag;
};

// The AD5823 open-loop focus driver at 0x0C: mode register 0x01, the
// configuration word at 0x02 and the DAC code at 0x04 with its ringing-
// control bit 10; parks one soft-landing step per call.
#pragma once

#include "drivers/FOCUS/CAutoFocusProbe.h"

class CAutoFocusAD5823 : public CAutoFocusDevice {
 public:
  enum : u16 { kAddress = 0x0C, kMinDac = 96, kMaxDac = 496, kRingingBit = 0x400 };
  enum : u8 { kRegMode = 0x01, kRegConfig = 0x02, kRegDac = 0x04 };
  CAutoFocusAD5823(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusAD5823() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int IDGet() override { return 0x5823; }
  int Reset() override;
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override;
  using CAutoFocusDevice::MoveToPosition;
  u32 SettlingTimeGet() override { return 30000; }
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override;
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return InfinityToStandbyDelayGet(); }
};

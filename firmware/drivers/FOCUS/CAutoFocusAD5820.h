// The AD5820 open-loop focus driver at 0x0C: one 16-bit command word per
// move (the DAC code in bits 4..15, the slew nibble below), 0x8001 to power
// down.
#pragma once

#include "drivers/FOCUS/CAutoFocusProbe.h"

class CAutoFocusAD5820 : public CAutoFocusDevice {
 public:
  enum : u16 { kAddress = 0x0C, kMinDac = 96, kMaxDac = 496, kPowerDown = 0x8001 };
  CAutoFocusAD5820(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusAD5820() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int IDGet() override { return 0x5820; }
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override;
  using CAutoFocusDevice::MoveToPosition;
};

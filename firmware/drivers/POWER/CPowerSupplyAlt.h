// The camera power supply of boards without the power-management chip:
// cameras are switched only by their clock and shutdown pins.
#pragma once

#include "drivers/POWER/CPowerSupply.h"

class CSMBusController;

class CPowerSupplyAlt : public CPowerSupply {
 public:
  using CObject::Info;
  CPowerSupplyAlt(char const* name, CObject* parent);
  ~CPowerSupplyAlt() override;
  static CPowerSupply* IsAttached(CSMBusController* bus, char const* name, CObject* parent);
  int Info() const override;
  int Standby(bool) override { return 1; }
  void CmdInit(bool full) override;
  u32 CmdTurnOnDevicePower(u32 bits) override;
  u32 CmdTurnOffDevicePower(u32 bits) override;
  u32 ConvertPowerRailBitfields(u64 channel, ePowerRail rail) override;
};

// The rail rule shared by the drivers: rails 0-3 give their entry (or the
// whole channel when the entry is -1), rail 4 the shared LDO, rail 5 the
// whole channel, other rails nothing.
u32 PowerRailBits(i32 const (*table)[5], u64 channel, ePowerRail rail);

// The two board variants of the power-management chip driver: the chip
// handling of the base driver, with the device sequences given as scripts
// and a supply mode chosen from the chip and the boot arguments.
#pragma once

#include "drivers/POWER/Tulvane/CPowerSupplyTulvane.h"

class CPowerSupplyTulvaneBoard : public CPowerSupplyTulvane {
 public:
  using CObject::Info;
  CPowerSupplyTulvaneBoard(char const* name, CObject* parent, CSMBusController* bus, char const* tag);
  int MiscOutputSet(ePowerOutputSrc source, float level, int value, u64 select) override;
  int SpecialFn(unsigned long long code, unsigned long long a, unsigned long long b, unsigned long long c) override;
  u32 SupplyModeGet() const { return supplyMode; }
  bool ChipFlagGet() const { return chipFlag != 0; }
  // In supply mode 2 the auxiliary script feeds the projector from LDO 0x030A.
  u32 ProjectorSupplyLine() const override { return supplyMode == 2 ? kWideLdoLine : kProjectorLdoLine; }

 protected:
  void RunScript(sConfigScript const* script) { sendScript(0xFFFF, script); }
  void TimeCodes(u32 bits, u64 value) { TimeCodesSet(bits, value, 0x3D); }

  char const* tag;
  u8 chipFlag;
  u32 supplyMode;
  sConfigScript const* wideOn;
  sConfigScript const* wideOff;
  sConfigScript const* auxOn;
};

// Platform id 196.
class CPowerSupplyTulvaneTrusk : public CPowerSupplyTulvaneBoard {
 public:
  using CObject::Info;
  CPowerSupplyTulvaneTrusk(char const* name, CObject* parent, CSMBusController* bus);
  void CmdInit(bool full) override;
  u32 CmdTurnOnDevicePower(u32 bits) override;
  u32 CmdTurnOffDevicePower(u32 bits) override;
  int MiscOutputSet(ePowerOutputSrc source, float level, int value, u64 select) override;
};

// Platform ids 194 and 195.
class CPowerSupplyTulvaneHaxel : public CPowerSupplyTulvaneBoard {
 public:
  using CObject::Info;
  CPowerSupplyTulvaneHaxel(char const* name, CObject* parent, CSMBusController* bus);
  void CmdInit(bool full) override;
  u32 CmdTurnOnDevicePower(u32 bits) override;
  u32 CmdTurnOffDevicePower(u32 bits) override;
  int MiscOutputSet(ePowerOutputSrc source, float level, int value, u64 select) override;

 protected:
  sConfigScript const* teleOff;
};

// The camera power supply over the power-management chip at I2C address
// 0x40 (16-bit register addresses, 8-bit values): LDO enables, GPIO outputs
// used as enables and an ADC. Devices are switched in the board's order,
// supplies first, then the sensor's clock and shutdown pins, with their
// delays; a device the chip still powers is first powered down cleanly.
#pragma once

#include "drivers/POWER/CPowerSupply.h"

class CSMBusController;
class CGPIODriverTulvane;

class CPowerSupplyTulvane : public CPowerSupply {
 public:
  using CObject::Info;
  enum : u16 { kAddress = 0x40, kChipIdRegister = 0x0360 };
  enum : u8 { kChipId = 0x42 };
  // GPIO lines of the LDOs 0x030A and 0x030B (Tulvane GPIO driver).
  enum : u32 { kWideLdoLine = 19, kProjectorLdoLine = 20 };

  CPowerSupplyTulvane(char const* name, CObject* parent, CSMBusController* bus);
  ~CPowerSupplyTulvane() override;
  static CPowerSupply* IsAttached(CSMBusController* bus, char const* name, CObject* parent);

  int SpecialFn(unsigned long long code, unsigned long long a, unsigned long long b, unsigned long long c) override;
  int Info() const override;
  int Standby(bool) override { return 1; }
  void sendInit(u32 count, sInitReg const* table) override;
  void readInit(u32 count, u16 const* table) override;
  void sendScript(u32 count, sConfigScript const* script) override;
  void deinit() override;
  u32 setCameraEnable(u32 bits, bool on) override;
  void CmdInit(bool full) override;
  u32 CmdTurnOnDevicePower(u32 bits) override;
  u32 CmdTurnOffDevicePower(u32 bits) override;
  u32 ConvertPowerRailBitfields(u64 channel, ePowerRail rail) override;
  int MeasurementsReadGet(void* record) override;
  int MiscOutputSet(ePowerOutputSrc source, float level, int value, u64 select) override;
  int ManualConversionRead(u16 channel, u16 flag) override;
  // The projector's auxiliary supply measured on its LDO's voltage channel,
  // in mV.
  int ProjectorQuery(i32* value) override;
  // The GPIO line of the LDO that feeds the projector's supply (0x030B).
  virtual u32 ProjectorSupplyLine() const { return kProjectorLdoLine; }

  // Chip access; results are counted by the bus controller, not acted on.
  void RegWrite(u16 reg, u8 value);
  u8 RegRead(u16 reg);
  CGPIODriverTulvane* GpioDriverGet() const { return gpio; }

 protected:
  u32 Sd() const;
  void WaitBusBack();

  CSMBusController* chipBus;
  CGPIODriverTulvane* gpio;
  i32 const (*railTable)[5];
  u64 reserved;
};

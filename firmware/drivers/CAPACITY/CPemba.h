// The projector module's temperature sensor, on a bus of the always-on
// coprocessor (0x33): every register access is a request through the motion
// capture filter's I2C proxy. Identifies the sensor, starts conversions and
// turns their results into degrees Celsius; the projector driver owns it.
#pragma once

#include "bases/CDeviceDriver.h"

class CPemba : public CDeviceDriverPeripheral {
 public:
  using CObject::Info;
  enum : u8 { kDevice = 0x33 };
  enum : i32 { kNoTemperature = -999 };

  static CPemba* IsAttached(CSMBusController* bus, char const* name, CObject* parent);
  CPemba(char const* name, CObject* parent, u32 address);
  ~CPemba() override;

  int SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                unsigned long long c) override;
  int Info() const override;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOn() override {}
  void PowerOff() override {}

  virtual u32 Status();
  virtual u32 Capacitance() { return 0; }
  virtual i32 GetTemperature(bool async);

  bool Present() const { return present != 0; }
  u8 Offset() const { return offset; }
  // Degrees Celsius of a control byte at a zero offset.
  static i32 Temperature(u8 control, u8 offset);
  // The identifier as the sensor reports it (0xFFFF when the read failed).
  static u16 ReadIdentifier();

 private:
  static int Read(u8 reg, u8* data, u8 count);
  static int Write(u8 reg, u8 value);
  int Check();

  u8 present;
  u8 offset;
  u64 lastStart;
};
